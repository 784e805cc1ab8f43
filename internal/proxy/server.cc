// The facade of the proxy engine (engine.h).
#include "internal/proxy/server.h"

#include "internal/base/text.h"
#include "internal/proxy/engine.h"

namespace vantrell::proxy {

bool IsSetupHost(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  return base::AsciiEqualFold(host, kSetupHost);
}

Server::Server(Options options) : engine_(std::make_unique<Engine>(std::move(options))) {}
Server::~Server() = default;
std::string Server::Address() const { return engine_->Address(); }
int Server::BoundPort() const { return engine_->BoundPort(); }
bool Server::IsRunning() const { return engine_->IsRunning(); }
base::Time Server::StartedAt() const { return engine_->StartedAt(); }
uint64_t Server::UnrecordedRefusals() const { return engine_->UnrecordedRefusals(); }
base::Status Server::StartContext(const base::Context& ctx) { return engine_->Start(ctx); }
base::Status Server::Start() { return engine_->Start(base::Context::Background()); }
base::Status Server::Stop(const base::Context& ctx) { return engine_->Stop(ctx); }

std::unique_ptr<Server> New(Options options) {
  return std::make_unique<Server>(std::move(options));
}

}  // namespace vantrell::proxy
