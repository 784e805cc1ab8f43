#include "internal/domain/mocks/endpoint_batch.h"

namespace vantrell::domain::mocks {

base::Result<Server> SaveEndpoints(ServerStore& store, const base::Context& ctx, const ServerID& id,
                                   const std::vector<Endpoint>& endpoints) {
  if (auto* batch = dynamic_cast<EndpointBatch*>(&store)) {
    return batch->SaveEndpoints(ctx, id, endpoints);
  }
  for (const Endpoint& e : endpoints) VT_RETURN_IF_ERROR(store.SaveEndpoint(ctx, id, e, {}));
  return store.Get(ctx, id);
}

}  // namespace vantrell::domain::mocks
