#include "internal/desktop/notifier.h"

namespace vantrell::desktop {

std::string EscapeMarkup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

SystemNotifier::SystemNotifier(std::shared_ptr<platform::logging::Logger> logger,
                               std::unique_ptr<NotificationService> service)
    : logger_(std::move(logger)), service_(std::move(service)) {
  worker_ = std::thread([this] { Work(); });
}

SystemNotifier::~SystemNotifier() { Close(); }

void SystemNotifier::Notify(std::string title, std::string body) {
  std::lock_guard lock(mu_);
  if (closed_) return;
  queue_.emplace_back(std::move(title), std::move(body));
  cv_.notify_all();
}

void SystemNotifier::Close() {
  {
    std::lock_guard lock(mu_);
    if (closed_ && !worker_.joinable()) return;
    closed_ = true;
    queue_.clear();
    cv_.notify_all();
  }
  service_->Cancel();
  if (worker_.joinable()) worker_.join();
}

void SystemNotifier::Flush() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return closed_ || (queue_.empty() && !busy_); });
}

void SystemNotifier::Prepare() {
  prepared_ = true;
  if (auto started = service_->Start(); !started) {
    logger_->Info("системные уведомления недоступны", {{"error", started.error()}});
    return;
  }
  auto permission = service_->RequestPermission();
  if (!permission) {
    logger_->Info("разрешение на уведомления не получено", {{"error", permission.error()}});
    return;
  }
  allowed_ = *permission;
  if (allowed_) markup_ = service_->BodyMarkup();
}

void SystemNotifier::Work() {
  for (;;) {
    std::pair<std::string, std::string> next;
    {
      std::unique_lock lock(mu_);
      busy_ = false;
      cv_.notify_all();
      cv_.wait(lock, [&] { return closed_ || !queue_.empty(); });
      if (closed_) return;
      next = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
    }
    if (!prepared_) Prepare();
    if (!allowed_) continue;
    std::string body = markup_ ? EscapeMarkup(next.second) : next.second;
    if (auto sent = service_->Send(next.first, body); !sent) {
      logger_->Warn("показать системное уведомление", {{"error", sent.error()}});
    }
  }
}

}  // namespace vantrell::desktop
