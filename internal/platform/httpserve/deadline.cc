#include "internal/platform/httpserve/deadline.h"

#include <algorithm>

namespace vantrell::platform::httpserve {

namespace asio = boost::asio;

namespace {
// A deadline armed this little before the timer's expiry leaves the timer as it is.
constexpr auto kSlack = std::chrono::milliseconds(5);
// Lists left empty beyond this many are dropped when the timer fires.
constexpr size_t kKeptLists = 16;
}  // namespace

Deadline::Deadline(const asio::any_io_executor& ex, std::chrono::milliseconds d, InlineAction fn)
    : Deadline(DeadlineQueue::Of(ex), ex, d, std::move(fn)) {}

Deadline::Deadline(DeadlineQueue& queue, const asio::any_io_executor& ex,
                   std::chrono::milliseconds d, InlineAction fn) {
  if (d.count() <= 0) return;
  fn_ = std::move(fn);
  at_ = Clock::now() + d;
  queue.Link(*this, d, ex);
}

DeadlineQueue& DeadlineQueue::Of(const asio::any_io_executor& ex) {
  return asio::use_service<DeadlineQueue>(asio::query(ex, asio::execution::context));
}

Deadline::Deadline(Deadline&& o) noexcept
    : at_(o.at_), fn_(std::move(o.fn_)), expired_(o.expired_) {
  TakeOver(o);
}

Deadline& Deadline::operator=(Deadline&& o) noexcept {
  if (this != &o) {
    Cancel();
    at_ = o.at_;
    fn_ = std::move(o.fn_);
    expired_ = o.expired_;
    TakeOver(o);
  }
  return *this;
}

void Deadline::TakeOver(Deadline& o) noexcept {
  if (o.queue_ == nullptr) return;
  queue_ = std::exchange(o.queue_, nullptr);
  prev_ = std::exchange(o.prev_, nullptr);
  next_ = std::exchange(o.next_, nullptr);
  prev_->next_ = this;
  next_->prev_ = this;
}

void Deadline::Cancel() {
  if (queue_ != nullptr) queue_->Unlink(*this);
  fn_.Reset();
}

void DeadlineQueue::Link(Deadline& d, std::chrono::milliseconds duration,
                         const asio::any_io_executor& ex) {
  if (shut_) return;
  List* list = nullptr;
  for (auto& l : lists_) {
    if (l->duration == duration) {
      list = l.get();
      break;
    }
  }
  if (list == nullptr) list = lists_.emplace_back(std::make_unique<List>(duration)).get();
  Deadline& head = list->head;
  d.prev_ = head.prev_;
  d.next_ = &head;
  head.prev_->next_ = &d;
  head.prev_ = &d;
  d.queue_ = this;
  ++size_;
  if (!timer_) timer_.emplace(ex);
  if (armed_at_ == Clock::time_point::max() || d.at_ + kSlack < armed_at_) Arm(d.at_);
}

void DeadlineQueue::Unlink(Deadline& d) {
  d.prev_->next_ = d.next_;
  d.next_->prev_ = d.prev_;
  d.prev_ = d.next_ = nullptr;
  d.queue_ = nullptr;
  --size_;
}

void DeadlineQueue::Arm(Clock::time_point at) {
  armed_at_ = at;
  uint64_t generation = ++generation_;
  timer_->expires_at(at);
  timer_->async_wait([this, generation](const boost::system::error_code& ec) {
    if (ec || generation != generation_) return;
    armed_at_ = Clock::time_point::max();
    Sweep();
  });
}

void DeadlineQueue::Sweep() {
  const auto now = Clock::now();
  // Actions may arm new deadlines, which can add lists: index, do not iterate.
  for (size_t i = 0; i < lists_.size(); ++i) {
    Deadline& head = lists_[i]->head;
    while (head.next_ != &head && head.next_->at_ <= now) {
      Deadline& d = *head.next_;
      Unlink(d);
      d.expired_ = true;
      // The action may end what owns the deadline.
      InlineAction fn = std::move(d.fn_);
      if (fn) fn();
    }
  }
  if (lists_.size() > kKeptLists) {
    std::erase_if(lists_, [](const auto& l) { return l->head.next_ == &l->head; });
  }
  auto earliest = Clock::time_point::max();
  for (const auto& l : lists_) {
    if (l->head.next_ != &l->head) earliest = std::min(earliest, l->head.next_->at_);
  }
  if (earliest != Clock::time_point::max() && earliest < armed_at_) Arm(earliest);
}

void DeadlineQueue::shutdown() {
  shut_ = true;
  for (auto& l : lists_) {
    while (l->head.next_ != &l->head) Unlink(*l->head.next_);
  }
  timer_.reset();
}

}  // namespace vantrell::platform::httpserve
