#include "internal/app/mock_responder.h"

#include "internal/app/mock_bodies.h"
#include "internal/app/runtime.h"

namespace vantrell::app {

proxy::Stub StubFor(const domain::mocks::Rule& rule) {
  proxy::Stub stub;
  stub.id = rule.id.String();
  stub.name = rule.name;
  stub.status = static_cast<int>(rule.response.status);
  for (domain::mocks::Header& h : ResponseHeaders(rule.response)) {
    stub.headers.push_back({std::move(h.name), std::move(h.value)});
  }
  stub.open = OpenBodyFile(rule.response.body_file);
  stub.delay = std::chrono::milliseconds(rule.response.delay_ms);
  return stub;
}

std::optional<proxy::Stub> Respond(const Sessions& sessions, std::string_view method,
                                   std::string_view host, std::string_view path) {
  base::Result<std::shared_ptr<Session>> session = sessions.Session();
  if (!session) return std::nullopt;
  std::optional<domain::mocks::Rule> rule = (*session)->Respond(method, host, path);
  if (!rule) return std::nullopt;
  return StubFor(*rule);
}

proxy::Responder MockResponder(const Sessions& sessions) {
  return [&sessions](std::string_view method, std::string_view host, std::string_view path) {
    return Respond(sessions, method, host, path);
  };
}

std::optional<proxy::Stub> Runtime::Respond(std::string_view method, std::string_view host,
                                            std::string_view path) const {
  return app::Respond(*this, method, host, path);
}

}  // namespace vantrell::app
