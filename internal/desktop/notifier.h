// System notifications for monitoring's alerts. Notify returns at once; one worker thread
// sends, one notification after another, so nothing of it outlives Close. The first send
// prepares the desktop's notification service: when it cannot start, "системные уведомления
// недоступны" is logged once and every later notification is dropped silently.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "internal/base/error.h"
#include "internal/platform/logging/logging.h"

namespace vantrell::desktop {

// The desktop's notification server, as the notifier uses it (from its worker thread).
class NotificationService {
 public:
  virtual ~NotificationService() = default;
  // Connects to the server.
  virtual base::Status Start() = 0;
  // Whether notifications may be shown.
  virtual base::Result<bool> RequestPermission() = 0;
  // Whether the server reads the body as markup (then the notifier escapes it).
  virtual bool BodyMarkup() = 0;
  virtual base::Status Send(const std::string& title, const std::string& body) = 0;
  // Ends a call in progress (Close of the notifier); later calls fail.
  virtual void Cancel() = 0;
};

// "&", "<" and ">" as markup entities, so a body is shown as the plain text it is.
std::string EscapeMarkup(std::string_view text);

class SystemNotifier {
 public:
  SystemNotifier(std::shared_ptr<platform::logging::Logger> logger,
                 std::unique_ptr<NotificationService> service);
  ~SystemNotifier();  // Close
  SystemNotifier(const SystemNotifier&) = delete;
  SystemNotifier& operator=(const SystemNotifier&) = delete;

  // Queues one notification; never blocks on the service.
  void Notify(std::string title, std::string body);
  // Stops the worker: the send in progress is cancelled, queued ones are dropped. Later
  // notifications are dropped.
  void Close();
  // Waits until the queue is empty and nothing is being sent (for tests).
  void Flush();

 private:
  void Work();
  void Prepare();

  std::shared_ptr<platform::logging::Logger> logger_;
  std::unique_ptr<NotificationService> service_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::pair<std::string, std::string>> queue_;
  bool busy_ = false;
  bool closed_ = false;
  // Touched by the worker only.
  bool prepared_ = false;
  bool allowed_ = false;
  bool markup_ = false;
  std::thread worker_;
};

}  // namespace vantrell::desktop
