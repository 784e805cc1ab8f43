// Saving many endpoints of one server together: a store that can find their files in one
// pass offers it as EndpointBatch; SaveEndpoints falls back to saving them one by one.
#pragma once

#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/domain/mocks/server.h"
#include "internal/domain/mocks/server_store.h"

namespace vantrell::domain::mocks {

class EndpointBatch {
 public:
  virtual ~EndpointBatch() = default;
  // Saves endpoints the server holds, in order and each with its body kept, as SaveEndpoint
  // does one at a time, and reads the server back once. The first failure ends the call; the
  // endpoints saved before it stay saved.
  virtual base::Result<Server> SaveEndpoints(const base::Context& ctx, const ServerID& id,
                                             const std::vector<Endpoint>& endpoints) = 0;
};

// The same through `store`, in one pass when it is an EndpointBatch.
base::Result<Server> SaveEndpoints(ServerStore& store, const base::Context& ctx, const ServerID& id,
                                   const std::vector<Endpoint>& endpoints);

}  // namespace vantrell::domain::mocks
