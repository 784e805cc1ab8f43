#include "internal/mockserver/server.h"

#include <cerrno>

#include "internal/mockserver/engine.h"

namespace vantrell::mockserver {

base::Error ListenError::Make(int port, int errno_value, const base::Error& cause) {
  std::string text;
  if (errno_value == EADDRINUSE) {
    text = fmt::format("порт {} занят другой программой", port);
  } else if (errno_value == EACCES) {
    text = fmt::format("нет прав занять порт {} — выберите порт выше 1024", port);
  } else {
    text = fmt::format("не удалось занять порт {}", port);
  }
  return base::Error::Typed(ListenError{port, errno_value}, std::move(text), {cause});
}

Server::Server(Options options) : options_(std::move(options)) {
  if (!options_.logger) options_.logger = platform::logging::Logger::Discard();
}

Server::~Server() { (void)Stop(base::Context::Background()); }

std::string Server::Address() const {
  std::shared_lock lock(mu_);
  int port = bound_port_ != 0 ? bound_port_ : options_.port;
  if (options_.address.find(':') != std::string::npos) {
    return "[" + options_.address + "]:" + std::to_string(port);
  }
  return options_.address + ":" + std::to_string(port);
}

int Server::BoundPort() const {
  std::shared_lock lock(mu_);
  return bound_port_;
}

bool Server::IsRunning() const {
  std::shared_lock lock(mu_);
  return running_ && engine_ && engine_->Alive();
}

base::Time Server::StartedAt() const {
  std::shared_lock lock(mu_);
  return started_at_;
}

base::Status Server::Start(const base::Context&) {
  if (IsRunning()) return base::Ok();
  auto engine = std::make_unique<Engine>(options_, options_.logger);
  base::Result<int> port = engine->Listen();
  if (!port) {
    options_.logger->Warn("мок-сервер не занял адрес",
                          {{"address", Address()}, {"error", port.error()}});
    return base::Fail(port.error());
  }
  engine->Run();
  {
    std::unique_lock lock(mu_);
    engine_ = std::shared_ptr<Engine>(std::move(engine));
    running_ = true;
    started_at_ = base::Time::Now();
    bound_port_ = *port;
  }
  options_.logger->Info("мок-сервер запущен", {{"address", Address()}});
  return base::Ok();
}

base::Status Server::Stop(const base::Context& ctx) {
  std::shared_ptr<Engine> engine;
  {
    std::unique_lock lock(mu_);
    engine = std::move(engine_);
    running_ = false;
  }
  if (!engine) return base::Ok();
  auto grace = options_.limits.shutdown_grace;
  if (auto deadline = ctx.Deadline()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        *deadline - std::chrono::steady_clock::now());
    grace = std::max(std::chrono::milliseconds(0), std::min(grace, left));
  }
  engine->Shutdown(grace);
  options_.logger->Info("мок-сервер остановлен");
  return base::Ok();
}

}  // namespace vantrell::mockserver
