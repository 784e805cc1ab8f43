// The capture rules of the open workspace: the proxy's interception hook, the skipped count
// and changing the rules.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/app/runtime_fixture.h"
#include "internal/platform/storage/vault/workspace.h"

namespace vantrell::app {
namespace {

namespace ws = domain::workspace;
using testing::ReadText;

class CaptureRulesTest : public testing::RuntimeTest {
 protected:
  void Open() {
    auto created = rt->CreateWorkspace(base::Context::Background(), Folder("p"), "Demo");
    ASSERT_TRUE(created) << created.error().Text();
    manifest_ = created->directory + "/.vantrell/workspace.json";
  }
  std::string manifest_;
};

TEST_F(CaptureRulesTest, WithoutAWorkspaceNothingIsInterceptedOrCounted) {
  EXPECT_FALSE(rt->Intercepts("api.test"));
  EXPECT_EQ(rt->Skipped(), 0);
  EXPECT_TRUE(base::Is(rt->CaptureRules(), ErrNoWorkspace));
  EXPECT_TRUE(base::Is(rt->SetCaptureRules(ws::CaptureRules{}), ErrNoWorkspace));
}

TEST_F(CaptureRulesTest, ChecksCountSkippedHostsUntilTheRulesAreSetAgain) {
  Open();
  EXPECT_TRUE(rt->Intercepts(""));  // "all"
  auto set = rt->SetCaptureRules(ws::CaptureRules{"include", {"API.test:443", "*.example.test"}});
  ASSERT_TRUE(set) << set.error().Text();
  EXPECT_EQ(set->hosts, (std::vector<std::string>{"api.test", "*.example.test"}));
  EXPECT_EQ(rt->CaptureRules()->hosts, set->hosts);

  EXPECT_TRUE(rt->Intercepts("api.test"));
  EXPECT_TRUE(rt->Intercepts("a.b.example.test"));
  EXPECT_FALSE(rt->Intercepts("other.test"));
  EXPECT_FALSE(rt->Intercepts(""));
  EXPECT_EQ(rt->Skipped(), 2);
  EXPECT_NE(ReadText(manifest_).find("\"*.example.test\""), std::string::npos);
  ASSERT_EQ(LogWith("обновлён фильтр перехвата").size(), 1u);
  EXPECT_EQ(LogWith("обновлён фильтр перехвата")[0].attrs.as_object().at("hosts").as_int64(), 2);

  // The same rules again still start the count anew.
  ASSERT_TRUE(rt->SetCaptureRules(*set));
  EXPECT_EQ(rt->Skipped(), 0);

  ASSERT_TRUE(rt->SetCaptureRules(ws::CaptureRules{"exclude", {}}));
  EXPECT_TRUE(rt->Intercepts(""));
}

TEST_F(CaptureRulesTest, ARefusedChangeKeepsRulesCountAndManifest) {
  Open();
  ASSERT_TRUE(rt->SetCaptureRules(ws::CaptureRules{"include", {"api.test"}}));
  EXPECT_FALSE(rt->Intercepts("other.test"));
  const std::string before = ReadText(manifest_);

  EXPECT_TRUE(base::Is(rt->SetCaptureRules(ws::CaptureRules{"All", {}}), ws::ErrCaptureMode));
  EXPECT_TRUE(base::Is(rt->SetCaptureRules(ws::CaptureRules{"include", {" "}}),
                       ws::ErrCaptureIncludeEmpty));
  EXPECT_EQ(rt->SetCaptureRules(ws::CaptureRules{"exclude", {"a_b.test"}})
                .error()
                .Text()
                .rfind("«a_b.test» не похож на узел", 0),
            0u);
  if (::geteuid() != 0) {  // permissions do not hold back root
    const std::string dir = rt->Current()->directory;
    ASSERT_EQ(::chmod(dir.c_str(), 0500), 0);
    EXPECT_FALSE(rt->SetCaptureRules(ws::CaptureRules{"exclude", {}}));
    ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
  }
  EXPECT_EQ(ReadText(manifest_), before);
  EXPECT_EQ(rt->CaptureRules()->mode, "include");
  EXPECT_EQ(rt->Skipped(), 1);
}

TEST_F(CaptureRulesTest, HostsOfModeAllLastUntilTheWorkspaceIsReopened) {
  Open();
  ASSERT_TRUE(rt->SetCaptureRules(ws::CaptureRules{"all", {"api.test"}}));
  EXPECT_EQ(rt->CaptureRules()->hosts, std::vector<std::string>{"api.test"});
  const std::string dir = rt->Current()->directory;
  ASSERT_TRUE(rt->CloseWorkspace(base::Context::Background()));
  ASSERT_TRUE(rt->OpenWorkspace(base::Context::Background(), dir));
  EXPECT_TRUE(rt->CaptureRules()->hosts.empty());
}

}  // namespace
}  // namespace vantrell::app
