#include "internal/domain/uptime/store.h"

namespace vantrell::domain::uptime {

MonitorEntry MonitorEntry::Normalize() const {
  MonitorEntry e = *this;
  e.monitor = monitor.Normalize();
  e.request = request.Normalize();
  e.request.name = e.monitor.name;
  return e;
}

base::Status MonitorEntry::Validate() const {
  VT_RETURN_IF_ERROR(monitor.Validate());
  return request.Validate();
}

const std::vector<std::string>& MonitorEntryKeys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> k = {"id",
                                  "name",
                                  "environmentId",
                                  "intervalSeconds",
                                  "retries",
                                  "retryIntervalSeconds",
                                  "slowMs",
                                  "certificateDays",
                                  "assertions",
                                  "paused",
                                  "request"};
    // The assertions: an array whose elements a rewrite matches by what they check.
    for (const char* a : {"[kind,target]", "[].kind", "[].target", "[].operator", "[].value"}) {
      k.push_back(std::string("assertions") + a);
    }
    for (const std::string& r : apiclient::RequestKeys()) k.push_back("request." + r);
    return k;
  }();
  return keys;
}

base::json::Value ToJson(const MonitorEntry& e) {
  base::json::Object o;
  PutJson(e.monitor, o);
  o.emplace("request", apiclient::ToJson(e.request));
  return o;
}

base::Status FromJson(const base::json::Value& v, MonitorEntry& out) {
  VT_RETURN_IF_ERROR(FromJson(v, "", out.monitor));
  VT_ASSIGN_OR_RETURN(base::json::ObjectReader r, base::json::ObjectReader::Of(v));
  if (const base::json::Value* req = r.Find("request"))
    VT_RETURN_IF_ERROR(apiclient::FromJson(*req, "request", out.request));
  return base::Ok();
}

}  // namespace vantrell::domain::uptime
