#include "internal/desktop/notifier.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "internal/desktop/dbus_notifications.h"
#include "internal/testing/files.h"

namespace vantrell::desktop {
namespace {

struct Sent {
  std::string title, body;
};

class FakeService final : public NotificationService {
 public:
  FakeService(base::Status start, bool markup, std::vector<Sent>* sent, int* starts)
      : start_(std::move(start)), markup_(markup), sent_(sent), starts_(starts) {}
  base::Status Start() override {
    ++*starts_;
    return start_;
  }
  base::Result<bool> RequestPermission() override { return true; }
  bool BodyMarkup() override { return markup_; }
  base::Status Send(const std::string& title, const std::string& body) override {
    sent_->push_back({title, body});
    return base::Ok();
  }
  void Cancel() override {}

 private:
  base::Status start_;
  bool markup_;
  std::vector<Sent>* sent_;
  int* starts_;
};

std::string ReadAll(const std::string& folder) {
  std::string all;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(e.path());
    std::stringstream ss;
    ss << in.rdbuf();
    all += ss.str();
  }
  return all;
}

size_t Count(const std::string& text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(NotifierTest, EscapesTheBodyOnlyForAMarkupServer) {
  EXPECT_EQ(EscapeMarkup("a & <b> \"c\""), "a &amp; &lt;b&gt; \"c\"");
  for (bool markup : {true, false}) {
    testing::TempDir dir;
    auto log = platform::logging::Logger::New(dir.path(), platform::logging::Level::kInfo, false);
    ASSERT_TRUE(log);
    std::vector<Sent> sent;
    int starts = 0;
    SystemNotifier n(*log, std::make_unique<FakeService>(base::Ok(), markup, &sent, &starts));
    n.Notify("down & <out>", "a & <b>");
    n.Notify("second", "x");
    n.Flush();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].title, "down & <out>");  // the title is never markup
    EXPECT_EQ(sent[0].body, markup ? "a &amp; &lt;b&gt;" : "a & <b>");
    EXPECT_EQ(starts, 1);
  }
}

TEST(NotifierTest, AnUnavailableServiceIsLoggedOnceAndSilencesTheRest) {
  testing::TempDir dir;
  auto log = platform::logging::Logger::New(dir.path(), platform::logging::Level::kInfo, false);
  ASSERT_TRUE(log);
  std::vector<Sent> sent;
  int starts = 0;
  {
    SystemNotifier n(*log,
                     std::make_unique<FakeService>(base::Fail("нет шины"), true, &sent, &starts));
    for (int i = 0; i < 3; ++i) n.Notify("t", "b");
    n.Flush();
  }
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(starts, 1);
  std::string logged = ReadAll(dir.path());
  EXPECT_EQ(Count(logged, "системные уведомления недоступны"), 1u) << logged;
  EXPECT_EQ(Count(logged, "нет шины"), 1u);
}

TEST(NotifierTest, NotificationsAfterCloseAreDropped) {
  testing::TempDir dir;
  auto log = platform::logging::Logger::New(dir.path(), platform::logging::Level::kInfo, false);
  ASSERT_TRUE(log);
  std::vector<Sent> sent;
  int starts = 0;
  SystemNotifier n(*log, std::make_unique<FakeService>(base::Ok(), false, &sent, &starts));
  n.Close();
  n.Notify("t", "b");
  n.Flush();
  n.Close();
  EXPECT_TRUE(sent.empty());
}

}  // namespace
}  // namespace vantrell::desktop

namespace vantrell::desktop {
namespace {

TEST(NotifierTest, WithoutASessionBusTheRealServiceIsUnavailableOnce) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vantrell-test-bus", 1);
  testing::TempDir dir;
  auto log = platform::logging::Logger::New(dir.path(), platform::logging::Level::kInfo, false);
  ASSERT_TRUE(log);
  {
    SystemNotifier n(*log, NewDbusNotifications());
    n.Notify("t", "b");
    n.Notify("t", "b");
    n.Flush();
  }
  std::string logged = ReadAll(dir.path());
  EXPECT_EQ(Count(logged, "системные уведомления недоступны"), 1u) << logged;
  EXPECT_EQ(Count(logged, "показать системное уведомление"), 0u);
}

}  // namespace
}  // namespace vantrell::desktop
