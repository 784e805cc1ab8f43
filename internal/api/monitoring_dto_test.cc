#include "internal/api/monitoring_dto.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace vantrell::api {
namespace {

namespace uptime = domain::uptime;
using std::chrono::microseconds;
using std::chrono::milliseconds;

std::string Text(const json::Value& v) { return json::Write(v, json::Indent::kNone); }

// Runs the test body in the zone MSK-3, then puts the process's zone back.
class MonitoringDTOTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    ::setenv("TZ", "MSK-3", 1);
    ::tzset();
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  std::optional<std::string> saved_;
};

TEST_F(MonitoringDTOTest, MonitorWritesEveryKeyAndReadsTheFileKeys) {
  MonitorDTO d;
  ASSERT_TRUE(FromJson(*json::Parse(R"({"id":"m1","name":"Shop","folder":"a/b","retries":3,
      "assertions":[{"kind":"status","value":"200"}],"paused":true,
      "request":{"url":"http://127.0.0.1:1/ok","query":null}})"),
                       "", d));
  EXPECT_EQ(d.entry.folder, "a/b");
  EXPECT_EQ(d.entry.request.url, "http://127.0.0.1:1/ok");
  d.entry = d.entry.Normalize();
  EXPECT_EQ(Text(ToJson(d)),
            R"({"id":"m1","name":"Shop","folder":"a/b","environmentId":"","intervalSeconds":60,)"
            R"("retries":3,"retryIntervalSeconds":20,"slowMs":0,"certificateDays":0,)"
            R"("assertions":[{"kind":"status","target":"","operator":"","value":"200"}],)"
            R"("paused":true,"request":{"id":"","name":"Shop","method":"GET",)"
            R"("url":"http://127.0.0.1:1/ok","query":[],"headers":[],"body":{"mode":"none",)"
            R"("text":"","form":[]},"auth":{"type":"none","token":"","username":"","password":"",)"
            R"("key":"","value":"","in":""},"settings":{"timeoutMs":30000,)"
            R"("followRedirects":false,"insecureTls":false},"notes":""}})");

  MonitorDTO wrong;
  auto st = FromJson(*json::Parse(R"({"retries":"x"})"), "", wrong);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Text().find("retries"), std::string::npos) << st.error().Text();
  auto req = FromJson(*json::Parse(R"({"request":{"headers":"x"}})"), "", wrong);
  ASSERT_FALSE(req);
  EXPECT_NE(req.error().Text().find("request.headers"), std::string::npos) << req.error().Text();
}

TEST_F(MonitoringDTOTest, NodesNestWithEveryKey) {
  uptime::Node folder{"folder:a", "folder", "a", "a", "", "", false, {}};
  folder.children.push_back({"m", "monitor", "M", "a", "GET", "u", true, {}});
  EXPECT_EQ(Text(ToJson(ToMonitorNodeDTOs({folder}))),
            R"([{"id":"folder:a","kind":"folder","name":"a","path":"a","method":"","url":"",)"
            R"("paused":false,"children":[{"id":"m","kind":"monitor","name":"M","path":"a",)"
            R"("method":"GET","url":"u","paused":true,"children":[]}]}])");
}

TEST_F(MonitoringDTOTest, BeatsIncidentsAndPointsInLocalTimeAndMilliseconds) {
  uptime::Beat b;
  b.id = 7;
  b.monitor_id = "m";
  b.at = base::Time::FromUnix(1700000000, 250000000);  // UTC: shown at +03:00
  b.status = "down";
  b.status_code = 500;
  b.timing = {microseconds(1500), milliseconds(2), {}, milliseconds(10), microseconds(12345)};
  b.message = "код ответа 500";
  EXPECT_EQ(Text(ToJson(BeatDTO{b})),
            R"({"id":7,"monitorId":"m","at":"2023-11-15T01:13:20.25+03:00","status":"down",)"
            R"("statusCode":500,"totalMs":12.345,"dnsMs":1.5,"connectMs":2,"tlsMs":0,)"
            R"("ttfbMs":10,"message":"код ответа 500","exchangeId":"","manual":false})");

  uptime::Incident open{"i", "m", base::Time::FromUnix(1000), {}, "x", 500, "e"};
  json::Value v = ToJson(IncidentDTO{open, base::Time::FromUnix(1002, 500000)});
  EXPECT_EQ(v.at("endedAt"), json::Value(""));
  EXPECT_EQ(v.at("startedAt"), json::Value("1970-01-01T03:16:40+03:00"));
  EXPECT_DOUBLE_EQ(v.at("durationMs").to_number<double>(), 2000.5);
  uptime::Incident closed = open;
  closed.ended_at = base::Time::FromUnix(1060);
  EXPECT_DOUBLE_EQ(
      ToJson(IncidentDTO{closed, base::Time::FromUnix(99999)}).at("durationMs").to_number<double>(),
      60000);

  uptime::Point p{base::Time::FromUnix(900), 4, 1, 12.5, 30, 1, 2, 3, 4, 5};
  EXPECT_EQ(Text(ToJson(PointDTO{p})),
            R"({"at":"1970-01-01T03:15:00+03:00","checks":4,"down":1,"averageMs":12.5,)"
            R"("maximumMs":30,"dnsMs":1,"connectMs":2,"tlsMs":3,"waitingMs":4,)"
            R"("transferMs":5})");
  EXPECT_EQ(MonitoringTime(base::Time()), "");
}

TEST_F(MonitoringDTOTest, StatesStatisticsOverviewAndUpdates) {
  uptime::MonitorState never{"m", "unknown", {}, "", false, {}, base::Time::FromUnix(60)};
  EXPECT_EQ(Text(ToJson(MonitorStateDTO{never})),
            R"({"id":"m","status":"unknown","since":"","message":"","checking":false,)"
            R"("checkedAt":"","nextAt":"1970-01-01T03:01:00+03:00"})");

  app::Monitoring::MonitorStats empty;
  EXPECT_EQ(Text(ToJson(MonitorStatsDTO{empty, base::Time::FromUnix(0)})),
            R"({"uptimeDay":null,"uptimeWeek":null,"uptimeMonth":null,"uptimeYear":null,)"
            R"("averageMs":0,"p95Ms":0,"samples":0,"series":[],"incidents":[]})");
  app::Monitoring::MonitorStats some;
  some.uptime.day = 1;
  some.uptime.year = 0.5;
  some.incidents.push_back({"i", "m", base::Time::FromUnix(10), {}, "x", 0, ""});
  json::Value stats = ToJson(MonitorStatsDTO{some, base::Time::FromUnix(12)});
  EXPECT_EQ(stats.at("uptimeDay").to_number<double>(), 1);
  EXPECT_TRUE(stats.at("uptimeWeek").is_null());
  EXPECT_EQ(stats.at("uptimeYear").to_number<double>(), 0.5);
  EXPECT_EQ(stats.at("incidents").as_array()[0].at("durationMs").to_number<double>(), 2000);

  EXPECT_EQ(Text(OverviewJson({})), R"({"states":[],"recent":{},"uptime":{},"latency":{}})");
  app::Monitoring::MonitorOverview ov;
  ov.recent["m"] = {uptime::Beat{}};
  ov.uptime["m"] = 0.25;
  ov.latency["m"] = 12.5;
  json::Value o = OverviewJson(ov);
  EXPECT_EQ(o.at("recent").at("m").as_array()[0].at("at"), json::Value(""));
  EXPECT_EQ(Text(o.at("uptime")), R"({"m":0.25})");
  EXPECT_EQ(Text(o.at("latency")), R"({"m":12.5})");

  app::MonitoringUpdate start{"w", {}, {never}};
  EXPECT_EQ(
      Text(UpdateJson(start)),
      R"({"workspaceId":"w","beats":[],"states":[{"id":"m","status":"unknown","since":"",)"
      R"("message":"","checking":false,"checkedAt":"","nextAt":"1970-01-01T03:01:00+03:00"}]})");
}

}  // namespace
}  // namespace vantrell::api
