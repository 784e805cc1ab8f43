// Refused request heads (431, 400, 501), on the listener and inside intercepted tunnels: each
// gets its status with the plain text "Vantrell: " and the reason, and becomes a failed
// exchange at the stage "request" holding what could be read of the request. A flood of bad
// heads cannot fill the store: a connection leaves at most one record, and records beyond the
// rate cap are only counted.
#include "internal/base/crypto.h"
#include "internal/proxy/engine.h"
#include "internal/proxy/hostport.h"

namespace vantrell::proxy {

asio::awaitable<void> Engine::RefuseHead(std::shared_ptr<Conn> c, const HeadOutcome& refused,
                                         std::string_view scheme, std::string_view default_host) {
  RecordRefusal(*c, refused, scheme, default_host);
  auto r = co_await WriteAll(*c->stream, HeadRefusal(refused));
  (void)r;
  c->linger = true;
}

void Engine::RecordRefusal(Conn& c, const HeadOutcome& refused, std::string_view scheme,
                           std::string_view default_host) {
  if (!opts_.sink || c.refusal_recorded) return;
  traffic::Exchange ex;
  ex.request.method = refused.method;
  // The target as the store keeps URLs, when it reads as one; else its bytes as the path.
  const std::string& target = refused.target;
  base::Result<Target> url =
      target.starts_with('/') ? ParseOriginTarget(target) : ParseAbsoluteTarget(target);
  traffic::Url rec;
  if (url) {
    rec = url->ToRecord();
  } else {
    rec.escaped_path = target;
  }
  if (rec.host.empty()) rec.host = !refused.host.empty() ? refused.host : std::string(default_host);
  if (rec.scheme.empty()) rec.scheme = std::string(scheme);
  // A host outside the capture leaves no record; one that cannot be known is recorded.
  if (!rec.host.empty() && opts_.intercept && !opts_.intercept(HostnameOf(rec.host))) return;
  c.refusal_recorded = true;
  if (!refusals_.Take()) return;
  if (!rec.host.empty() || !rec.escaped_path.empty()) ex.request.url = std::move(rec);
  ex.id = base::NewUuid();
  ex.origin = std::string(traffic::kOriginProxy);
  ex.scheme = ex.request.url ? ex.request.url->scheme : std::string(scheme);
  ex.state = std::string(traffic::kStateFailed);
  ex.client.address = c.client;
  ex.started_at = base::Time::Now();
  ex.request.proto = "HTTP/1.1";
  ex.failure =
      traffic::Failure{std::string(traffic::kStageRequest), std::string(RefusalReason(refused))};
  opts_.sink(std::move(ex));
}

}  // namespace vantrell::proxy
