#include "internal/base/context.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vantrell::base {
namespace context_internal {

struct Node;

// Time points far in the future must not overflow when a duration is added.
Clock::time_point SaturatingAdd(Clock::time_point t, Clock::duration d) {
  if (d <= Clock::duration::zero()) return t;
  if (t > Clock::time_point::max() - d) return Clock::time_point::max();
  return t + d;
}

using TimerKey = std::pair<Clock::time_point, std::uint64_t>;

// One thread for all deadlines of the process. It holds only weak references, so a context
// that nobody can observe any more is freed at once and leaves the queue in its destructor.
class DeadlineTimer {
 public:
  DeadlineTimer() : thread_([this] { Run(); }) {}
  ~DeadlineTimer();
  DeadlineTimer(const DeadlineTimer&) = delete;
  DeadlineTimer& operator=(const DeadlineTimer&) = delete;

  TimerKey Add(Clock::time_point at, std::weak_ptr<Node> node) {
    std::lock_guard lock(mu_);
    TimerKey key{at, ++seq_};
    bool earliest = entries_.empty() || key < entries_.begin()->first;
    entries_.emplace(key, std::move(node));
    if (earliest) cv_.notify_one();
    return key;
  }
  void Remove(const TimerKey& key) {
    std::lock_guard lock(mu_);
    entries_.erase(key);
  }

 private:
  void Run();

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<TimerKey, std::weak_ptr<Node>> entries_;
  std::uint64_t seq_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

// Set once the timer is destroyed at exit; later deadlines simply do not fire. Constant
// initialised and trivially destructible, so it is usable during static destruction.
std::atomic<bool> g_timer_down{false};

DeadlineTimer* Timer() {
  if (g_timer_down.load(std::memory_order_acquire)) return nullptr;
  static DeadlineTimer timer;
  return &timer;
}

DeadlineTimer::~DeadlineTimer() {
  g_timer_down.store(true, std::memory_order_release);
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

struct Registration;

struct Node {
  ~Node();

  // Strong upwards (a parent stays able to propagate while a child lives), weak downwards.
  std::shared_ptr<Node> parent;
  std::uint64_t id_in_parent = 0;
  std::optional<Clock::time_point> deadline;

  std::atomic<bool> done{false};
  std::mutex mu;
  std::condition_variable cv;
  // Guarded by mu until done is set; never changes afterwards.
  std::optional<Error> err;
  std::optional<TimerKey> timer_key;
  std::uint64_t next_id = 1;
  std::unordered_map<std::uint64_t, std::weak_ptr<Node>> children;
  std::map<std::uint64_t, std::shared_ptr<Registration>> callbacks;
};

struct Registration {
  std::mutex mu;
  std::condition_variable cv;
  std::function<void()> fn;
  // Keeps the context alive while registered; cleared when the registration ends.
  std::shared_ptr<Node> node;
  std::uint64_t id = 0;
  bool cancelled = false;
  bool running = false;
  std::thread::id runner;

  void Run() {
    {
      std::lock_guard lock(mu);
      if (cancelled) return;
      cancelled = true;  // runs once
      running = true;
      runner = std::this_thread::get_id();
    }
    fn();
    {
      std::lock_guard lock(mu);
      running = false;
    }
    cv.notify_all();
  }
};

Node::~Node() {
  if (parent) {
    std::lock_guard lock(parent->mu);
    parent->children.erase(id_in_parent);
  }
  if (timer_key) {
    if (DeadlineTimer* t = Timer()) t->Remove(*timer_key);
  }
}

// Marks `n` done with `err` unless it already is; hands out its live children and callbacks.
bool Finish(Node& n, const Error& err, std::vector<std::shared_ptr<Node>>& kids,
            std::vector<std::shared_ptr<Registration>>& regs) {
  std::optional<TimerKey> key;
  {
    std::lock_guard lock(n.mu);
    if (n.done.load(std::memory_order_relaxed)) return false;
    n.err = err;
    n.done.store(true, std::memory_order_release);
    for (auto& [id, weak] : n.children) {
      if (auto c = weak.lock()) kids.push_back(std::move(c));
    }
    n.children.clear();
    for (auto& [id, reg] : n.callbacks) regs.push_back(std::move(reg));
    n.callbacks.clear();
    key = std::exchange(n.timer_key, std::nullopt);
  }
  n.cv.notify_all();
  if (key) {
    if (DeadlineTimer* t = Timer()) t->Remove(*key);
  }
  return true;
}

// Ends `self` and all its descendants with `err`; the first error of a context stays.
// Every context of the subtree is done before the first callback runs.
void Cancel(const std::shared_ptr<Node>& self, const Error& err) {
  std::vector<std::shared_ptr<Node>> pending;
  std::vector<std::shared_ptr<Registration>> regs;
  if (!Finish(*self, err, pending, regs)) return;
  if (self->parent) {
    // Ended on its own: a long-lived parent must not keep the entry.
    std::lock_guard lock(self->parent->mu);
    self->parent->children.erase(self->id_in_parent);
  }
  for (std::size_t i = 0; i < pending.size(); ++i) {
    std::shared_ptr<Node> n = pending[i];
    Finish(*n, err, pending, regs);
  }
  pending.clear();
  for (auto& reg : regs) {
    reg->Run();
    std::shared_ptr<Node> keep;
    std::function<void()> fn;
    {
      std::lock_guard lock(reg->mu);
      keep = std::move(reg->node);
      fn = std::move(reg->fn);
    }
    // Both are released here, outside the registration's lock.
  }
}

void DeadlineTimer::Run() {
  std::unique_lock lock(mu_);
  std::vector<std::shared_ptr<Node>> due;
  while (!stop_) {
    if (entries_.empty()) {
      cv_.wait(lock);
      continue;
    }
    Clock::time_point first = entries_.begin()->first.first;
    if (Clock::now() < first) {
      cv_.wait_until(lock, first);
      continue;
    }
    Clock::time_point now = Clock::now();
    while (!entries_.empty() && entries_.begin()->first.first <= now) {
      if (auto n = entries_.begin()->second.lock()) due.push_back(std::move(n));
      entries_.erase(entries_.begin());
    }
    lock.unlock();
    for (auto& n : due) Cancel(n, ErrDeadlineExceeded);
    // Dropping the last reference runs a destructor that takes mu_, so not under the lock.
    due.clear();
    lock.lock();
  }
}

std::shared_ptr<Node> NewChild(const std::shared_ptr<Node>& parent,
                               std::optional<Clock::time_point> deadline) {
  auto n = std::make_shared<Node>();
  n->deadline = deadline;
  if (!parent) return n;
  std::optional<Error> parent_err;
  {
    std::lock_guard lock(parent->mu);
    if (parent->done.load(std::memory_order_relaxed)) {
      parent_err = parent->err;
    } else {
      n->parent = parent;
      n->id_in_parent = parent->next_id++;
      parent->children.emplace(n->id_in_parent, n);
    }
  }
  if (parent_err) Cancel(n, *parent_err);
  return n;
}

CancelFunc MakeCancel(const std::shared_ptr<Node>& n) {
  // Weak: a context that nobody holds any more cannot be observed, so it may go.
  return [weak = std::weak_ptr<Node>(n)] {
    if (auto n = weak.lock()) Cancel(n, ErrCanceled);
  };
}

}  // namespace context_internal

using context_internal::Node;

struct Context::State {
  std::shared_ptr<Node> node;  // null: never done
  std::shared_ptr<const State> parent;
  const void* key = nullptr;
  std::any value;
};

struct Context::Registration::Impl : context_internal::Registration {};

namespace {

const std::shared_ptr<Context::State>& BackgroundState() {
  static const std::shared_ptr<Context::State> state = std::make_shared<Context::State>();
  return state;
}

}  // namespace

Context::Context() : state_(BackgroundState()) {}

Context Context::Background() { return Context(BackgroundState()); }

std::pair<Context, CancelFunc> Context::WithCancel(const Context& parent) {
  auto state = std::make_shared<State>();
  state->parent = parent.state_;
  state->node = context_internal::NewChild(parent.state_->node, parent.Deadline());
  CancelFunc cancel = context_internal::MakeCancel(state->node);
  return {Context(std::move(state)), std::move(cancel)};
}

std::pair<Context, CancelFunc> Context::WithDeadline(const Context& parent,
                                                     Clock::time_point at) {
  std::optional<Clock::time_point> inherited = parent.Deadline();
  if (inherited && *inherited <= at) return WithCancel(parent);
  auto state = std::make_shared<State>();
  state->parent = parent.state_;
  std::shared_ptr<Node> n = context_internal::NewChild(parent.state_->node, at);
  state->node = n;
  if (at <= Clock::now()) {
    context_internal::Cancel(n, ErrDeadlineExceeded);
  } else {
    std::lock_guard lock(n->mu);
    if (!n->done.load(std::memory_order_relaxed)) {
      if (auto* timer = context_internal::Timer()) n->timer_key = timer->Add(at, n);
    }
  }
  CancelFunc cancel = context_internal::MakeCancel(n);
  return {Context(std::move(state)), std::move(cancel)};
}

std::pair<Context, CancelFunc> Context::WithTimeout(const Context& parent, Clock::duration d) {
  return WithDeadline(parent, context_internal::SaturatingAdd(Clock::now(), d));
}

Context Context::WithoutCancel(const Context& parent) {
  auto state = std::make_shared<State>();
  state->parent = parent.state_;
  return Context(std::move(state));
}

Context Context::WithValue(const Context& parent, const void* key, std::any value) {
  auto state = std::make_shared<State>();
  state->node = parent.state_->node;
  state->parent = parent.state_;
  state->key = key;
  state->value = std::move(value);
  return Context(std::move(state));
}

bool Context::Done() const {
  const Node* n = state_->node.get();
  return n != nullptr && n->done.load(std::memory_order_acquire);
}

Status Context::Err() const {
  if (!Done()) return Ok();
  return Fail(*state_->node->err);
}

std::optional<Clock::time_point> Context::Deadline() const {
  const Node* n = state_->node.get();
  if (n == nullptr) return std::nullopt;
  return n->deadline;
}

const std::any* Context::Value(const void* key) const {
  if (key == nullptr) return nullptr;
  for (const State* s = state_.get(); s != nullptr; s = s->parent.get()) {
    if (s->key == key) return &s->value;
  }
  return nullptr;
}

Error Context::Wait() const {
  Node* n = state_->node.get();
  if (n == nullptr) {
    // Never done: block for good, as the caller asked.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  std::unique_lock lock(n->mu);
  n->cv.wait(lock, [n] { return n->done.load(std::memory_order_relaxed); });
  return *n->err;
}

bool Context::WaitFor(Clock::duration d) const {
  Node* n = state_->node.get();
  if (n == nullptr) {
    if (d > Clock::duration::zero()) std::this_thread::sleep_for(d);
    return false;
  }
  Clock::time_point until = context_internal::SaturatingAdd(Clock::now(), d);
  std::unique_lock lock(n->mu);
  return n->cv.wait_until(lock, until, [n] { return n->done.load(std::memory_order_relaxed); });
}

Status Context::Sleep(Clock::duration d) const {
  if (Done()) return Err();
  if (WaitFor(d)) return Err();
  return Ok();
}

Context::Registration Context::OnDone(std::function<void()> fn) const {
  Registration handle;
  const std::shared_ptr<Node>& n = state_->node;
  if (n == nullptr) return handle;  // never done: never called
  {
    std::lock_guard lock(n->mu);
    if (!n->done.load(std::memory_order_relaxed)) {
      auto reg = std::make_shared<Registration::Impl>();
      reg->fn = std::move(fn);
      reg->node = n;
      reg->id = n->next_id++;
      n->callbacks.emplace(reg->id, reg);
      handle.impl_ = std::move(reg);
      return handle;
    }
  }
  fn();
  return handle;
}

Context::Registration::Registration(Registration&& other) noexcept
    : impl_(std::move(other.impl_)) {}

Context::Registration& Context::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    Reset();
    impl_ = std::move(other.impl_);
  }
  return *this;
}

Context::Registration::~Registration() { Reset(); }

void Context::Registration::Reset() {
  if (!impl_) return;
  std::shared_ptr<context_internal::Registration> reg = std::move(impl_);
  std::shared_ptr<Node> n;
  {
    std::lock_guard lock(reg->mu);
    n = reg->node;
  }
  if (n) {
    std::lock_guard lock(n->mu);
    n->callbacks.erase(reg->id);
  }
  std::function<void()> fn;
  {
    std::unique_lock lock(reg->mu);
    reg->cancelled = true;
    bool inside = reg->running && reg->runner == std::this_thread::get_id();
    if (!inside) {
      reg->cv.wait(lock, [&] { return !reg->running; });
      // Released below, outside the lock. From inside the callback the function is still
      // executing and is released by the thread running it.
      fn = std::move(reg->fn);
    }
    n = std::move(reg->node);
  }
}

}  // namespace vantrell::base
