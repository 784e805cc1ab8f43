// A traffic repository that stores nothing: every read answers empty, every write succeeds.
// Tests and benchmarks derive from it and override only the operations they watch.
#pragma once

#include "internal/domain/traffic/repository.h"

namespace vantrell::domain::traffic {

class StubRepository : public Repository {
 public:
  base::Result<std::vector<std::string>> BodyRefs(const base::Context&, const Origin&) override {
    return {};
  }
  base::Result<std::vector<std::string>> Clear(const base::Context&, const Origin&) override {
    return {};
  }
  base::Result<int64_t> Count(const base::Context&, const Origin&) override { return 0; }
  base::Result<std::vector<Endpoint>> Endpoints(const base::Context&, const Filter&) override {
    return {};
  }
  base::Result<Detail> Get(const base::Context&, const ID&) override {
    return base::Fail(ErrExchangeNotFound);
  }
  base::Result<std::vector<Summary>> List(const base::Context&, const Filter&) override {
    return {};
  }
  base::Result<std::vector<Message>> Messages(const base::Context&, const ID&, int64_t,
                                              int) override {
    return {};
  }
  PruneResult PruneBefore(const base::Context&, const base::Time&) override { return {}; }
  PruneResult PruneOldest(const base::Context&, int64_t) override { return {}; }
  base::Result<std::vector<Record>> SaveBatch(const base::Context&,
                                              const std::vector<Exchange>& exchanges) override {
    return std::vector<Record>(exchanges.size());
  }
  base::Status SaveMessages(const base::Context&, const std::vector<Message>&) override {
    return base::Ok();
  }
  base::Status SaveStream(const base::Context&, const ID&, const Stream&) override {
    return base::Ok();
  }
  base::Result<int64_t> StorageBytes(const base::Context&) override { return 0; }
};

}  // namespace vantrell::domain::traffic
