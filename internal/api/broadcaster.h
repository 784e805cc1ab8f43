// Events to the page. The broadcaster is created before the window exists and connected
// once, when it does; events emitted before that are dropped without an error.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string_view>
#include <vector>

#include "internal/base/json.h"

namespace vantrell::api {

class Broadcaster {
 public:
  virtual ~Broadcaster() = default;
  // One event: without a value the page receives null, with one value that value, with
  // several a list of them. No reply, no delivery guarantee.
  virtual void Emit(std::string_view event, std::vector<base::json::Value> values) = 0;

  void Emit(std::string_view event) { Emit(event, std::vector<base::json::Value>{}); }
  void Emit(std::string_view event, base::json::Value value) {
    std::vector<base::json::Value> values;
    values.push_back(std::move(value));
    Emit(event, std::move(values));
  }
};

// The shell's side of events: hands one event with its data to the page.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void Deliver(std::string_view event, const base::json::Value& data) = 0;
};

class DesktopBroadcaster final : public Broadcaster {
 public:
  using Broadcaster::Emit;
  // Connects the broadcaster to the shell's event manager; called once.
  void Attach(std::shared_ptr<EventSink> sink);
  void Emit(std::string_view event, std::vector<base::json::Value> values) override;

 private:
  std::shared_mutex mu_;
  std::shared_ptr<EventSink> sink_;
};

}  // namespace vantrell::api
