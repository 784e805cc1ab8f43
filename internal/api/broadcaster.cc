#include "internal/api/broadcaster.h"

#include <mutex>

namespace vantrell::api {

void DesktopBroadcaster::Attach(std::shared_ptr<EventSink> sink) {
  std::unique_lock lock(mu_);
  sink_ = std::move(sink);
}

void DesktopBroadcaster::Emit(std::string_view event, std::vector<base::json::Value> values) {
  std::shared_ptr<EventSink> sink;
  {
    std::shared_lock lock(mu_);
    sink = sink_;
  }
  if (!sink) return;
  base::json::Value data;
  if (values.size() == 1) {
    data = std::move(values.front());
  } else if (!values.empty()) {
    base::json::Array list;
    for (auto& v : values) list.push_back(std::move(v));
    data = std::move(list);
  }
  sink->Deliver(event, data);
}

}  // namespace vantrell::api
