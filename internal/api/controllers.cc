#include "internal/api/controllers.h"

#include "internal/app/runtime.h"
#include "internal/base/text.h"
#include "internal/platform/netinfo/netinfo.h"

namespace vantrell::api {

json::Value ToJson(const Device& d) {
  json::Object o;
  o.emplace("address", d.address);
  o.emplace("lastSeen", base::FormatRfc3339Nano(d.last_seen));
  return o;
}

json::Value ToJson(const ProxyState& s) {
  json::Object o;
  o.emplace("running", s.running);
  o.emplace("address", s.address);
  o.emplace("startedAt", base::FormatRfc3339Nano(s.started_at));
  o.emplace("dropped", s.dropped);
  o.emplace("skipped", s.skipped);
  o.emplace("network", s.network);
  o.emplace("devices", api::ToJson(s.devices));
  return o;
}

json::Value ToJson(const MockServerState& s) {
  json::Object o;
  o.emplace("id", s.id);
  o.emplace("running", s.running);
  o.emplace("address", s.address);
  o.emplace("port", s.port);
  o.emplace("startedAt", base::FormatRfc3339Nano(s.started_at));
  o.emplace("network", s.network);
  o.emplace("failure", s.failure);
  return o;
}

namespace {

class StoppedProxy final : public ProxyStatus {
 public:
  explicit StoppedProxy(const app::Runtime& rt) : rt_(rt) {}
  ProxyState State() override {
    config::Config c = rt_.Config().Current();
    ProxyState s;
    s.address = fmt::format("{}:{}", c.proxy.listen_address, c.proxy.port);
    s.dropped = rt_.Dropped();
    s.skipped = rt_.Skipped();
    s.network = !platform::netinfo::IsLoopback(c.proxy.listen_address);
    return s;
  }
  base::Status ApplySettings(const config::Proxy&) override { return base::Ok(); }

 private:
  const app::Runtime& rt_;
};

class NoMockServers final : public MockServerStatus {
 public:
  std::vector<MockServerState> States() override { return {}; }
};

}  // namespace

std::unique_ptr<ProxyStatus> NewStoppedProxyStatus(const app::Runtime& runtime) {
  return std::make_unique<StoppedProxy>(runtime);
}

std::unique_ptr<MockServerStatus> NewNoMockServerStatus() {
  return std::make_unique<NoMockServers>();
}

}  // namespace vantrell::api
