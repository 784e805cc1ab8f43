// The I/O threads of a server: one single-threaded context per thread, so that a
// connection, living on one of them, never waits for another thread, and the deadline queue
// of each context belongs to one thread. The first context also runs the acceptor.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <thread>
#include <vector>

namespace vantrell::platform::httpserve {

class IoThreads {
 public:
  // `n` contexts (at least one), not yet running.
  explicit IoThreads(size_t n);
  ~IoThreads();  // Stop
  IoThreads(const IoThreads&) = delete;
  IoThreads& operator=(const IoThreads&) = delete;

  // Starts one thread per context; each runs until Stop.
  void Run();
  // Stops every context and joins its thread; handlers not run yet stay queued until the
  // contexts are destroyed.
  void Stop();

  boost::asio::io_context& First() { return *contexts_.front(); }
  // The contexts in turn, for new connections.
  boost::asio::io_context& Next();
  const std::vector<std::unique_ptr<boost::asio::io_context>>& Contexts() const {
    return contexts_;
  }

 private:
  std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
  std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
  size_t next_ = 0;  // used by the acceptor's thread only
};

}  // namespace vantrell::platform::httpserve
