#include "internal/api/calls.h"

#include <mutex>
#include <unordered_map>
#include <vector>

#include "internal/api/registry.h"

namespace vantrell::api {
namespace {

// Calls that wait for another host to answer, as long as it takes: they run on the pool's
// network lane, so that any number of them leaves the interface's calls their threads.
CallPool::Lane LaneOf(uint32_t method) {
  constexpr uint32_t kNetwork[] = {MethodId("ClientService", "Send"),
                                   MethodId("UpdateService", "Check")};
  for (uint32_t id : kNetwork) {
    if (id == method) return CallPool::Lane::kNetwork;
  }
  return CallPool::Lane::kInterface;
}

}  // namespace

struct Calls::State {
  std::mutex mu;
  struct Running {
    base::CancelFunc cancel;
    bool cancelled = false;
  };
  std::unordered_map<std::string, Running> running;
};

Calls::Calls(const Dispatcher& dispatcher, CallPool& pool, base::Context parent)
    : dispatcher_(dispatcher),
      pool_(pool),
      parent_(std::move(parent)),
      state_(std::make_shared<State>()) {}

Calls::~Calls() { CancelAll(); }

void Calls::Start(const std::string& call_id, uint32_t method, json::Array args, Reply reply) {
  auto [ctx, cancel] = base::Context::WithCancel(parent_);
  {
    std::lock_guard lock(state_->mu);
    if (state_->running.contains(call_id)) {
      cancel();
      reply(base::Fail(base::Errorf("вызов {} уже выполняется", call_id)));
      return;
    }
    state_->running.emplace(call_id, State::Running{cancel, false});
  }
  std::shared_ptr<State> state = state_;
  const Dispatcher* dispatcher = &dispatcher_;
  base::Status queued = pool_.Submit(
      [state, dispatcher, ctx = ctx, cancel = cancel, call_id, method, args = std::move(args),
       reply]() mutable {
        // A call whose context ended while it waited for a thread is not started at all.
        base::Result<json::Value> result =
            ctx.Done() ? base::Result<json::Value>(base::Fail(ctx.Err().error()))
                       : dispatcher->Call(ctx, method, args);
        bool cancelled;
        {
          std::lock_guard lock(state->mu);
          auto it = state->running.find(call_id);
          cancelled = it == state->running.end() || it->second.cancelled;
          if (it != state->running.end()) state->running.erase(it);
        }
        cancel();  // releases the context's resources
        if (!cancelled) reply(std::move(result));
      },
      LaneOf(method));
  if (!queued) {
    {
      std::lock_guard lock(state_->mu);
      state_->running.erase(call_id);
    }
    cancel();
    reply(base::Fail(queued.error()));
  }
}

void Calls::Cancel(const std::string& call_id) {
  base::CancelFunc cancel;
  {
    std::lock_guard lock(state_->mu);
    auto it = state_->running.find(call_id);
    if (it == state_->running.end()) return;
    it->second.cancelled = true;
    cancel = it->second.cancel;
  }
  if (cancel) cancel();
}

void Calls::CancelAll() {
  std::vector<base::CancelFunc> cancels;
  {
    std::lock_guard lock(state_->mu);
    for (auto& [id, r] : state_->running) {
      r.cancelled = true;
      cancels.push_back(r.cancel);
    }
  }
  for (auto& c : cancels) c();
}

size_t Calls::running() const {
  std::lock_guard lock(state_->mu);
  return state_->running.size();
}

}  // namespace vantrell::api
