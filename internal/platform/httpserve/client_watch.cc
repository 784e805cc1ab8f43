#include "internal/platform/httpserve/client_watch.h"

namespace vantrell::platform::httpserve {

bool ClientWatch::Start(std::shared_ptr<void> owner) {
  if (started_ || buf_.size() > 0) return false;
  started_ = true;
  running_ = true;
  asio::co_spawn(s_.get_executor(), Run(this, std::move(owner)), asio::detached);
  return true;
}

asio::awaitable<void> ClientWatch::Run(ClientWatch* self, std::shared_ptr<void> owner) {
  (void)owner;
  auto mb = self->buf_.prepare(1024);
  auto [ec, n] = co_await self->s_.async_read_some(mb, kUse);
  if (!ec) {
    self->buf_.commit(n);
  } else if (!self->stopping_) {
    self->gone_.Fire();
  }
  self->running_ = false;
  self->done_.Set();
}

asio::awaitable<void> ClientWatch::Stop() {
  if (!running_) co_return;
  stopping_ = true;
  error_code ec;
  s_.Socket().cancel(ec);
  co_await done_.Wait();
}

}  // namespace vantrell::platform::httpserve
