// What a restart for an update would interrupt, as the running application reports it: the
// proxy intercepting, mock servers serving and requests waiting at breakpoints, each counted
// from the real controllers.
#include <future>

#include "internal/proxy/proxy_testing.h"
#include "internal/testing/listener.h"
#include "tests/harness_fixture.h"

namespace vantrell::testing {
namespace {

using proxy::testing::Curl;


class ActivityHarnessTest : public HarnessIntegrationTest {
 protected:
  // A new mock server moved to a free port; its id.
  std::string ServerOnFreePort() {
    json::Value created = Call("MockServerService.Create", "[\"\"]");
    const json::Value& id = created.at("id");
    Call("MockServerService.Update", "[" + Compact(id) + "," + Compact(created.at("name")) + "," +
                                         std::to_string(FreeLoopbackPort()) + "]");
    return std::string(id.as_string());
  }
  std::string Activity() { return Compact(Call("UpdateService.Activity")); }
};

TEST_F(ActivityHarnessTest, NamesTheProxyRunningMockServersAndPausedExchangesInOrder) {
  Upstream up;
  const int port = FreeLoopbackPort();
  json::Value settings = Call("SettingsService.Get");
  settings.as_object()["proxy"].as_object()["port"] = port;
  Call("SettingsService.Save", "[" + Compact(settings) + "]");
  fs::create_directories(root_ / "home" / "Projects");
  Call("WorkspaceService.Create",
       "[" + Compact(json::Value((root_ / "home" / "Projects").string())) + ", \"Activity\"]");
  EXPECT_EQ(Activity(), "[]");

  std::vector<std::string> servers = {ServerOnFreePort(), ServerOnFreePort(), ServerOnFreePort()};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(
        Call("MockServerService.Start", "[\"" + servers[i] + "\"]").at("running").as_bool());
  }
  EXPECT_EQ(Activity(), R"(["работают мок-серверы: 2"])");

  Child events = Events();
  Call("ProxyService.Start");
  json::Object rule{{"id", ""},        {"enabled", true}, {"method", ""},     {"host", ""},
                    {"path", "/wait"}, {"request", true}, {"response", false}};
  Call("BreakpointService.SaveRule", "[" + Compact(rule) + "]");
  const std::string proxy = "http://127.0.0.1:" + std::to_string(port);
  auto curl = std::async(std::launch::async, [&] {
    return Curl({"-x", proxy, up.Base() + "/wait"}).code;
  });
  std::string paused(Until(events, "breakpoint:paused").at("id").as_string());
  EXPECT_EQ(Activity(), R"(["прокси перехватывает трафик","работают мок-серверы: 2",)"
                        R"("на точках останова ждут запросы: 1"])");

  Call("BreakpointService.Resolve", "[\"" + paused + "\",{\"abort\":true}]");
  EXPECT_EQ(curl.get(), 0);
  Call("ProxyService.Stop");
  Call("MockServerService.Stop", "[\"" + servers[0] + "\"]");
  EXPECT_EQ(Activity(), R"(["работают мок-серверы: 1"])");
}

}  // namespace
}  // namespace vantrell::testing
