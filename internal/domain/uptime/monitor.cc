#include "internal/domain/uptime/monitor.h"

#include <algorithm>

#include "internal/base/names.h"
#include "internal/base/text.h"

namespace vantrell::domain::uptime {
namespace json = base::json;
namespace {

int64_t Clamp(int64_t v, int64_t lo, int64_t hi) { return std::clamp(v, lo, hi); }

int64_t Interval(int64_t v, int64_t fallback) { return v <= 0 ? fallback : Clamp(v, 20, 86400); }

void PutIfNotEmpty(json::Object& o, std::string_view key, const std::string& v) {
  if (!v.empty()) o.emplace(key, v);
}

}  // namespace

Monitor Monitor::Normalize() const {
  Monitor m = *this;
  m.name = std::string(base::TrimSpace(name));
  m.interval_seconds = Interval(interval_seconds, 60);
  m.retry_interval_seconds = Interval(retry_interval_seconds, 20);
  m.retries = Clamp(retries, 0, 10);
  m.slow_ms = Clamp(slow_ms, 0, 600000);
  m.certificate_days = Clamp(certificate_days, 0, 365);
  m.assertions.clear();
  for (const auto& a : assertions) m.assertions.push_back(a.Normalize());
  return m;
}

base::Status Monitor::Validate() const {
  VT_RETURN_IF_ERROR(ValidateName(name));
  for (size_t i = 0; i < assertions.size(); ++i) {
    if (auto st = assertions[i].Validate(); !st)
      return base::Fail(base::Wrapf(st.error(), "условие {}", i + 1));
  }
  return base::Ok();
}

int64_t Monitor::NextDelaySeconds(std::string_view status) const {
  return status == "pending" ? retry_interval_seconds : interval_seconds;
}

base::Status ValidateName(std::string_view name) {
  std::string_view trimmed = base::TrimSpace(name);
  if (trimmed.empty()) return base::Fail(ErrNoName);
  if (base::RuneCount(trimmed) > kMaxNameLength) return base::Fail(ErrNameTooLong);
  // Monitor names reach notification titles: the shared check, under the monitors' own text.
  if (!base::CheckNameCharacters(trimmed)) return base::Fail(ErrNameControl);
  return base::Ok();
}

json::Value ToJson(const Assertion& a) {
  json::Object o;
  o.emplace("kind", a.kind);
  PutIfNotEmpty(o, "target", a.target);
  PutIfNotEmpty(o, "operator", a.op);
  PutIfNotEmpty(o, "value", a.value);
  return o;
}

void PutJson(const Monitor& m, json::Object& o) {
  o.emplace("id", m.id);
  o.emplace("name", m.name);
  PutIfNotEmpty(o, "environmentId", m.environment_id);
  o.emplace("intervalSeconds", m.interval_seconds);
  o.emplace("retries", m.retries);
  o.emplace("retryIntervalSeconds", m.retry_interval_seconds);
  if (m.slow_ms != 0) o.emplace("slowMs", m.slow_ms);
  if (m.certificate_days != 0) o.emplace("certificateDays", m.certificate_days);
  json::Array list;
  for (const auto& a : m.assertions) list.push_back(ToJson(a));
  o.emplace("assertions", std::move(list));
  if (m.paused) o.emplace("paused", true);
}

base::Status FromJson(const json::Value& v, std::string_view path, Monitor& out) {
  VT_ASSIGN_OR_RETURN(json::ObjectReader r, json::ObjectReader::Of(v, std::string(path)));
  VT_RETURN_IF_ERROR(r.Read("id", out.id));
  VT_RETURN_IF_ERROR(r.Read("name", out.name));
  VT_RETURN_IF_ERROR(r.Read("environmentId", out.environment_id));
  VT_RETURN_IF_ERROR(r.Read("intervalSeconds", out.interval_seconds));
  VT_RETURN_IF_ERROR(r.Read("retries", out.retries));
  VT_RETURN_IF_ERROR(r.Read("retryIntervalSeconds", out.retry_interval_seconds));
  VT_RETURN_IF_ERROR(r.Read("slowMs", out.slow_ms));
  VT_RETURN_IF_ERROR(r.Read("certificateDays", out.certificate_days));
  bool present = false;
  VT_ASSIGN_OR_RETURN(auto items, r.Array("assertions", &present));
  if (present) {
    out.assertions.clear();
    for (size_t i = 0; i < items.size(); ++i) {
      Assertion a;
      if (items[i] != nullptr && !items[i]->is_null()) {
        VT_ASSIGN_OR_RETURN(json::ObjectReader ar,
                            json::ObjectReader::Of(*items[i], r.KeyPath("assertions") + "[" +
                                                                  std::to_string(i) + "]"));
        VT_RETURN_IF_ERROR(ar.Read("kind", a.kind));
        VT_RETURN_IF_ERROR(ar.Read("target", a.target));
        VT_RETURN_IF_ERROR(ar.Read("operator", a.op));
        VT_RETURN_IF_ERROR(ar.Read("value", a.value));
      }
      out.assertions.push_back(std::move(a));
    }
  }
  VT_RETURN_IF_ERROR(r.Read("paused", out.paused));
  return base::Ok();
}

}  // namespace vantrell::domain::uptime
