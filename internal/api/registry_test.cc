#include "internal/api/registry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "internal/api/wrappers.h"

namespace vantrell::api {
namespace {

TEST(ApiRegistry, IdentifiersFollowTheHashOfTheQualifiedName) {
  EXPECT_EQ(MethodId("SystemService", "Info"), 3368322434u);
  EXPECT_EQ(MethodId("SettingsService", "Get"), 1611384514u);
  EXPECT_EQ(MethodId("WorkspaceService", "Open"), 1185359030u);
  EXPECT_EQ(MethodId("TrafficService", "List"), 3653202382u);
  EXPECT_EQ(Fnv1a32(""), 2166136261u);
  for (const MethodSpec& m : Methods()) {
    EXPECT_EQ(m.id, Fnv1a32(std::string(kMethodPrefix) + m.QualifiedName())) << m.QualifiedName();
  }
}

TEST(ApiRegistry, EveryServiceAndMethodOnceWithDistinctIds) {
  std::map<std::string_view, size_t> per_service;
  std::set<uint32_t> ids;
  std::set<std::string> names;
  for (const MethodSpec& m : Methods()) {
    ++per_service[m.service];
    EXPECT_TRUE(ids.insert(m.id).second) << "id of " << m.QualifiedName() << " repeats";
    EXPECT_TRUE(names.insert(m.QualifiedName()).second) << m.QualifiedName();
    EXPECT_NE(m.method, "ServiceName");
    EXPECT_EQ(FindMethod(m.id), &m);
    EXPECT_EQ(FindMethod(m.QualifiedName()), &m);
  }
  EXPECT_EQ(Methods().size(), 154u);
  const std::map<std::string_view, size_t> want = {
      {"SystemService", 7},     {"SettingsService", 3}, {"WorkspaceService", 13},
      {"ProxyService", 10},     {"TrafficService", 8},  {"ClientService", 24},
      {"NotesService", 13},     {"MocksService", 13},   {"MockServerService", 27},
      {"BreakpointService", 8}, {"UpdateService", 7},   {"MonitoringService", 21},
  };
  EXPECT_EQ(per_service, want);
  ASSERT_EQ(ServiceNames().size(), 12u);
  EXPECT_EQ(ServiceNames().front(), "SystemService");
  EXPECT_EQ(ServiceNames().back(), "MonitoringService");
  EXPECT_EQ(FindMethod("SystemService.Nope"), nullptr);
  EXPECT_EQ(FindMethod("SystemService"), nullptr);
  EXPECT_EQ(FindMethod(12345u), nullptr);
}

TEST(ApiRegistry, ParamsSplitOnCommas) {
  const MethodSpec* m = FindMethod("NotesService.Save");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Params(), (std::vector<std::string_view>{"workspaceId", "workspaceFolder", "path",
                                                        "content", "baseRevision"}));
  EXPECT_TRUE(FindMethod("SystemService.Info")->Params().empty());
}

// The wrappers in the source tree must be the ones the registry writes; regenerate them with
// `vantrell-harness wrappers > frontend/src/api/generated.js`.
TEST(ApiRegistry, CheckedInWrappersMatchTheRegistry) {
  std::ifstream in(std::string(VANTRELL_SOURCE_DIR) + "/" + kWrappersPath);
  ASSERT_TRUE(in) << kWrappersPath << " is missing";
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), GenerateWrappers());
  // Every identifier appears in the module as the registry computes it.
  for (const MethodSpec& m : Methods()) {
    std::string line = "'" + m.QualifiedName() + "': " + std::to_string(m.id) + ",";
    EXPECT_NE(text.str().find(line), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace vantrell::api
