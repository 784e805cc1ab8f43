#include "internal/api/monitoring_dto.h"

#include <boost/json/monotonic_resource.hpp>

namespace vantrell::api {

namespace uptime = domain::uptime;

namespace {

// A list as a JSON array, each element written by `write`.
template <typename T, typename Write>
json::Value ListJson(const std::vector<T>& list, Write write, boost::json::storage_ptr sp = {}) {
  json::Array a(sp);
  a.reserve(list.size());
  for (const T& item : list) a.push_back(write(item));
  return a;
}

}  // namespace

std::string MonitoringTime(const base::Time& t) {
  if (t.IsZero()) return "";
  return base::FormatRfc3339Nano(t.Local());
}

double Milliseconds(std::chrono::nanoseconds d) { return static_cast<double>(d.count()) / 1e6; }

json::Value NodeJson(const uptime::Node& n) {
  json::Object o;
  o.emplace("id", n.id);
  o.emplace("kind", n.kind);
  o.emplace("name", n.name);
  o.emplace("path", n.path);
  o.emplace("method", n.method);
  o.emplace("url", n.url);
  o.emplace("paused", n.paused);
  o.emplace("children", ListJson(n.children, NodeJson));
  if (!n.problem.empty()) o.emplace("problem", n.problem);
  return o;
}

json::Value ToJson(const MonitorNodeDTO& d) { return NodeJson(d.node); }

json::Value AssertionJson(const uptime::Assertion& a) {
  json::Object o;
  o.emplace("kind", a.kind);
  o.emplace("target", a.target);
  o.emplace("operator", a.op);
  o.emplace("value", a.value);
  return o;
}

json::Value ToJson(const MonitorDTO& d) {
  const uptime::Monitor& m = d.entry.monitor;
  json::Object o;
  o.emplace("id", m.id);
  o.emplace("name", m.name);
  o.emplace("folder", d.entry.folder);
  o.emplace("environmentId", m.environment_id);
  o.emplace("intervalSeconds", m.interval_seconds);
  o.emplace("retries", m.retries);
  o.emplace("retryIntervalSeconds", m.retry_interval_seconds);
  o.emplace("slowMs", m.slow_ms);
  o.emplace("certificateDays", m.certificate_days);
  o.emplace("assertions", ListJson(m.assertions, AssertionJson));
  o.emplace("paused", m.paused);
  o.emplace("request", ToJson(RequestDTO{d.entry.request}));
  if (!d.withheld.empty()) o.emplace("withheld", d.withheld);
  return o;
}

// The monitor's keys as the files spell them, then "folder" and "request".
base::Status FromJson(const json::Value& v, std::string_view path, MonitorDTO& out) {
  VT_RETURN_IF_ERROR(uptime::FromJson(v, path, out.entry.monitor));
  VT_ASSIGN_OR_RETURN(json::ObjectReader r, json::ObjectReader::Of(v, std::string(path)));
  VT_RETURN_IF_ERROR(r.Read("folder", out.entry.folder));
  if (const json::Value* req = r.Find("request")) {
    VT_RETURN_IF_ERROR(domain::apiclient::FromJson(*req, r.KeyPath("request"), out.entry.request));
  }
  return base::Ok();
}

json::Value BeatJson(const uptime::Beat& b, boost::json::storage_ptr sp) {
  json::Object o(std::move(sp));
  o.reserve(13);
  o.emplace("id", b.id);
  o.emplace("monitorId", b.monitor_id);
  o.emplace("at", MonitoringTime(b.at));
  o.emplace("status", b.status);
  o.emplace("statusCode", b.status_code);
  o.emplace("totalMs", Milliseconds(b.timing.total));
  o.emplace("dnsMs", Milliseconds(b.timing.dns));
  o.emplace("connectMs", Milliseconds(b.timing.connect));
  o.emplace("tlsMs", Milliseconds(b.timing.tls));
  o.emplace("ttfbMs", Milliseconds(b.timing.time_to_first_byte));
  o.emplace("message", b.message);
  o.emplace("exchangeId", b.exchange_id);
  o.emplace("manual", b.manual);
  return o;
}

json::Value ToJson(const BeatDTO& d) { return BeatJson(d.beat); }

json::Value ToJson(const IncidentDTO& d) {
  const uptime::Incident& i = d.incident;
  json::Object o;
  o.emplace("id", i.id);
  o.emplace("startedAt", MonitoringTime(i.started_at));
  o.emplace("endedAt", MonitoringTime(i.ended_at));
  o.emplace("durationMs", Milliseconds(i.Duration(d.now)));
  o.emplace("message", i.message);
  o.emplace("statusCode", i.status_code);
  o.emplace("exchangeId", i.exchange_id);
  return o;
}

json::Value ToJson(const PointDTO& d) {
  const uptime::Point& p = d.point;
  json::Object o;
  o.emplace("at", MonitoringTime(p.at));
  o.emplace("checks", p.checks);
  o.emplace("down", p.down);
  o.emplace("averageMs", p.average);
  o.emplace("maximumMs", p.maximum);
  o.emplace("dnsMs", p.dns);
  o.emplace("connectMs", p.connect);
  o.emplace("tlsMs", p.tls);
  o.emplace("waitingMs", p.waiting);
  o.emplace("transferMs", p.transfer);
  return o;
}

json::Value ToJson(const FolderImportDTO& d) {
  json::Object o;
  o.emplace("folder", d.folder);
  o.emplace("created", d.created);
  return o;
}

json::Value StateJson(const uptime::MonitorState& s) {
  json::Object o;
  o.emplace("id", s.id);
  o.emplace("status", s.status);
  o.emplace("since", MonitoringTime(s.since));
  o.emplace("message", s.message);
  o.emplace("checking", s.checking);
  o.emplace("checkedAt", MonitoringTime(s.checked_at));
  o.emplace("nextAt", MonitoringTime(s.next_at));
  return o;
}

json::Value ToJson(const MonitorStateDTO& d) { return StateJson(d.state); }

namespace {

json::Value Ratio(const std::optional<double>& r) {
  if (!r) return nullptr;
  return json::Value(*r);
}

}  // namespace

json::Value ToJson(const MonitorStatsDTO& d) {
  const app::Monitoring::MonitorStats& s = d.stats;
  json::Object o;
  o.emplace("uptimeDay", Ratio(s.uptime.day));
  o.emplace("uptimeWeek", Ratio(s.uptime.week));
  o.emplace("uptimeMonth", Ratio(s.uptime.month));
  o.emplace("uptimeYear", Ratio(s.uptime.year));
  o.emplace("averageMs", s.latency.average);
  o.emplace("p95Ms", s.latency.p95);
  o.emplace("samples", s.latency.samples);
  o.emplace("series",
            ListJson(s.series, [](const uptime::Point& p) { return ToJson(PointDTO{p}); }));
  o.emplace("incidents", ListJson(s.incidents, [&d](const uptime::Incident& i) {
              return ToJson(IncidentDTO{i, d.now});
            }));
  return o;
}

json::Value OverviewJson(const app::Monitoring::MonitorOverview& ov) {
  // Forty beats of each of a thousand monitors are half a million small values: they are
  // allocated from one growing arena that the reply frees at once.
  boost::json::storage_ptr sp =
      boost::json::make_shared_resource<boost::json::monotonic_resource>();
  json::Object recent(sp);
  recent.reserve(ov.recent.size());
  for (const auto& [id, beats] : ov.recent) {
    recent.emplace(id, ListJson(
                           beats, [&sp](const uptime::Beat& b) { return BeatJson(b, sp); }, sp));
  }
  json::Object uptime(sp);
  uptime.reserve(ov.uptime.size());
  for (const auto& [id, ratio] : ov.uptime) uptime.emplace(id, ratio);
  json::Object latency(sp);
  latency.reserve(ov.latency.size());
  for (const auto& [id, ms] : ov.latency) latency.emplace(id, ms);
  json::Object o(sp);
  o.emplace("states", ListJson(ov.states, StateJson));
  o.emplace("recent", std::move(recent));
  o.emplace("uptime", std::move(uptime));
  o.emplace("latency", std::move(latency));
  return o;
}

json::Value UpdateJson(const app::MonitoringUpdate& u) {
  json::Object o;
  o.emplace("workspaceId", u.workspace_id);
  o.emplace("beats", ListJson(u.beats, [](const uptime::Beat& b) { return BeatJson(b); }));
  o.emplace("states", ListJson(u.states, StateJson));
  return o;
}

std::vector<MonitorNodeDTO> ToMonitorNodeDTOs(std::vector<uptime::Node> nodes) {
  std::vector<MonitorNodeDTO> out;
  out.reserve(nodes.size());
  for (uptime::Node& n : nodes) out.push_back({std::move(n)});
  return out;
}

std::vector<BeatDTO> ToBeatDTOs(std::vector<uptime::Beat> beats) {
  std::vector<BeatDTO> out;
  out.reserve(beats.size());
  for (uptime::Beat& b : beats) out.push_back({std::move(b)});
  return out;
}

}  // namespace vantrell::api
