#include "internal/platform/httpserve/io_threads.h"

#include <algorithm>

namespace vantrell::platform::httpserve {

IoThreads::IoThreads(size_t n) {
  for (size_t i = 0; i < std::max<size_t>(1, n); ++i) {
    contexts_.push_back(std::make_unique<boost::asio::io_context>(1));
  }
}

IoThreads::~IoThreads() { Stop(); }

void IoThreads::Run() {
  if (!threads_.empty()) return;
  for (auto& io : contexts_) {
    work_.emplace_back(io->get_executor());
    threads_.emplace_back([ctx = io.get()] { ctx->run(); });
  }
}

void IoThreads::Stop() {
  work_.clear();
  for (auto& io : contexts_) io->stop();
  for (auto& t : threads_) t.join();
  threads_.clear();
}

boost::asio::io_context& IoThreads::Next() { return *contexts_[next_++ % contexts_.size()]; }

}  // namespace vantrell::platform::httpserve
