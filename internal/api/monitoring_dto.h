// The records of the monitoring page as the front end exchanges them. Every key is always
// written and lists are arrays, never null; only the four uptime ratios of the statistics
// are null for a period without counted checks. Times are RFC 3339 in the local offset with
// up to nine fraction digits, "" for the zero time; durations are milliseconds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/api/client_dto.h"
#include "internal/api/codec.h"
#include "internal/app/monitoring.h"
#include "internal/base/time.h"
#include "internal/domain/uptime/plan.h"
#include "internal/domain/uptime/repository.h"
#include "internal/domain/uptime/store.h"
#include "internal/domain/uptime/verdict.h"

namespace vantrell::api {

// One node of the monitors tree, children included.
struct MonitorNodeDTO {
  domain::uptime::Node node;
};

// One monitor with its request and folder. Read leniently; the service normalises it.
struct MonitorDTO {
  domain::uptime::MonitorEntry entry;
  // Written only: which credentials a monitor made from traffic kept out of its file, and
  // why ("withheld", left out when empty).
  std::string withheld = {};
};

struct BeatDTO {
  domain::uptime::Beat beat;
};

// An incident with the time its open duration is measured to.
struct IncidentDTO {
  domain::uptime::Incident incident;
  base::Time now;
};

struct PointDTO {
  domain::uptime::Point point;
};

struct FolderImportDTO {
  std::string folder;
  int64_t created = 0;
};

struct MonitorStateDTO {
  domain::uptime::MonitorState state;
};

// The statistics of one monitor, open incidents measured to `now`.
struct MonitorStatsDTO {
  app::Monitoring::MonitorStats stats;
  base::Time now;
};

json::Value ToJson(const MonitorNodeDTO& d);
json::Value ToJson(const MonitorDTO& d);
json::Value ToJson(const BeatDTO& d);
json::Value ToJson(const IncidentDTO& d);
json::Value ToJson(const PointDTO& d);
json::Value ToJson(const FolderImportDTO& d);
json::Value ToJson(const MonitorStateDTO& d);
json::Value ToJson(const MonitorStatsDTO& d);
base::Status FromJson(const json::Value& v, std::string_view path, MonitorDTO& out);

// The same records written straight from the domain values (no record copies).
json::Value NodeJson(const domain::uptime::Node& n);
json::Value BeatJson(const domain::uptime::Beat& b, boost::json::storage_ptr sp = {});
json::Value AssertionJson(const domain::uptime::Assertion& a);
json::Value StateJson(const domain::uptime::MonitorState& s);
// The overview {"states", "recent", "uptime", "latency"} in one pass over its maps.
json::Value OverviewJson(const app::Monitoring::MonitorOverview& o);
// The payload of "monitoring:update": {"workspaceId", "beats", "states"}.
json::Value UpdateJson(const app::MonitoringUpdate& u);
// A monitoring time: "" for the zero time, else RFC 3339 in the local offset.
std::string MonitoringTime(const base::Time& t);
// Nanoseconds as floating-point milliseconds.
double Milliseconds(std::chrono::nanoseconds d);

std::vector<MonitorNodeDTO> ToMonitorNodeDTOs(std::vector<domain::uptime::Node> nodes);
std::vector<BeatDTO> ToBeatDTOs(std::vector<domain::uptime::Beat> beats);

}  // namespace vantrell::api
