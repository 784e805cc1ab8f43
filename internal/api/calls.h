// Front-end calls of one page connection: each runs on the call pool with a context of its
// own that the page can cancel; closing the connection cancels what is still running.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "internal/api/call_pool.h"
#include "internal/api/dispatch.h"
#include "internal/base/context.h"
#include "internal/base/error.h"

namespace vantrell::api {

class Calls {
 public:
  using Reply = std::function<void(base::Result<json::Value>)>;

  // `parent` is the context every call's context derives from (values reach the methods).
  Calls(const Dispatcher& dispatcher, CallPool& pool,
        base::Context parent = base::Context::Background());
  ~Calls();  // CancelAll
  Calls(const Calls&) = delete;
  Calls& operator=(const Calls&) = delete;

  // Starts the call `call_id` (the page's own key) of method `method`. `reply` runs on a
  // pool thread with the result, unless the call was cancelled before it ended: a cancelled
  // call's late result is dropped, since the page has already given up on it. A key still
  // in use, a pool that no longer runs calls or has no thread left, is answered at once with
  // an error. A call cancelled before a thread takes it never runs.
  void Start(const std::string& call_id, uint32_t method, json::Array args, Reply reply);
  // Ends the context of a running call; an unknown key is ignored.
  void Cancel(const std::string& call_id);
  // Cancels every running call (the page went away).
  void CancelAll();
  size_t running() const;

 private:
  struct State;
  const Dispatcher& dispatcher_;
  CallPool& pool_;
  base::Context parent_;
  std::shared_ptr<State> state_;
};

}  // namespace vantrell::api
