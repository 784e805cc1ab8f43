#include "internal/platform/storage/vault/known_files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/base/json.h"
#include "internal/domain/apiclient/environment.h"
#include "internal/domain/apiclient/request.h"
#include "internal/domain/uptime/store.h"
#include "internal/platform/storage/vault/files.h"
#include "internal/platform/storage/vault/rule_files.h"
#include "internal/testing/files.h"

namespace vantrell::platform::storage::vault {
namespace {

namespace fs = std::filesystem;
namespace json = base::json;
using vantrell::testing::ReadAll;
using vantrell::testing::WriteAll;

class KnownFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_.At("ws/.vantrell"));
    fs::create_directories(root_);
  }
  std::string At(std::string_view name) const { return root_ + "/" + std::string(name); }
  // Which of the files (all holding "A") keeps it.
  std::string Keeper(KnownFiles& known, const std::vector<std::pair<std::string, bool>>& files) {
    std::vector<KnownFiles::Claim> claims;
    for (const auto& [name, own] : files) {
      WriteAll(At(name), "{}");
      claims.push_back({"A", At(name), own});
    }
    std::vector<bool> keeps = known.Settle(claims);
    std::string out;
    for (size_t i = 0; i < keeps.size(); ++i) {
      if (keeps[i]) out += (out.empty() ? "" : ",") + files[i].first;
    }
    return out;
  }

  vantrell::testing::TempDir tmp_{"vt-known"};
  std::string root_ = tmp_.At("ws/mocks");
};

TEST_F(KnownFilesTest, WithNothingRememberedTheOwnNameThenNameOrderKeeps) {
  struct Case {
    std::vector<std::pair<std::string, bool>> files;
    std::string want;
  };
  const Case cases[] = {
      {{{"b.json", false}}, "b.json"},
      {{{"a copy.json", false}, {"b.json", true}}, "b.json"},
      {{{"b.json", true}, {"c.json", false}}, "b.json"},
      {{{"x.json", false}, {"a.json", false}}, "a.json"},
      {{{"b 2.json", false}, {"b.json", true}}, "b.json"},
  };
  for (const Case& c : cases) {
    fs::remove_all(tmp_.At("ws/.vantrell"));
    KnownFiles known(root_);
    EXPECT_EQ(Keeper(known, c.files), c.want) << c.files.front().first;
  }
}

TEST_F(KnownFilesTest, TheRememberedFileKeepsAcrossAReopen) {
  {
    KnownFiles known(root_);
    EXPECT_EQ(Keeper(known, {{"zeta.json", false}}), "zeta.json");
  }
  // The file remembers below the store's own name, outside version control.
  auto doc = json::Parse(ReadAll(tmp_.At("ws/.vantrell/identities.mocks.json")));
  ASSERT_TRUE(doc);
  EXPECT_EQ(json::Write(*doc, json::Indent::kNone), R"({"format":1,"files":{"A":"zeta.json"}})");
  KnownFiles reopened(root_);
  // A copy with the item's own name and one that sorts first do not take it.
  EXPECT_EQ(Keeper(reopened, {{"a.json", true}, {"zeta.json", false}}), "zeta.json");
  const std::vector<KnownFiles::Claim> claims = {{"A", At("a.json"), true},
                                                 {"A", At("zeta.json"), false}};
  EXPECT_EQ(reopened.Keeper("A", claims), 1);
  EXPECT_EQ(reopened.Keeper("B", claims), -1);
}

TEST_F(KnownFilesTest, AnUnreadableRememberedFileKeepsItsIdentifier) {
  KnownFiles known(root_);
  EXPECT_EQ(Keeper(known, {{"rule.json", false}}), "rule.json");
  // rule.json now holds conflict markers: it claims nothing, but it is there.
  WriteAll(At("rule.json"), "<<<<<<< HEAD\n");
  WriteAll(At("copy.json"), "{}");
  EXPECT_EQ(known.Settle({{"A", At("copy.json"), false}}), std::vector<bool>{false});
  // Once it is gone, the only holder keeps it.
  fs::remove(At("rule.json"));
  EXPECT_EQ(known.Settle({{"A", At("copy.json"), false}}), std::vector<bool>{true});
}

TEST_F(KnownFilesTest, NothingIsMadeWithoutTheServiceFolder) {
  fs::remove_all(tmp_.At("ws/.vantrell"));
  KnownFiles known(root_);
  known.Remember("A", At("a.json"));
  EXPECT_FALSE(fs::exists(tmp_.At("ws/.vantrell")));
  // Still remembered for as long as the store lives.
  WriteAll(At("a.json"), "{}");
  WriteAll(At("0.json"), "{}");
  EXPECT_EQ(known.Keeper("A", {{"A", At("0.json"), false}, {"A", At("a.json"), false}}), 1);
}

TEST(KeepUnknownKeysTest, HandAddedKeysStayInPlace) {
  static const std::vector<std::string> known = {
      "id", "paused", "request", "request.url", "request.body", "request.body.text"};
  struct Case {
    std::string old, fresh, want;
  };
  const Case cases[] = {
      // Unknown keys keep their place, at the top and after the key they followed.
      {R"({"comment":"c","id":"1","x":1,"paused":true})", R"({"id":"1"})",
       R"({"comment":"c","id":"1","x":1})"},
      // Nested known objects keep theirs; a known key dropped by the writer is gone.
      {R"({"id":"1","request":{"url":"u","x-note":"n","body":{"text":"t","y":2}}})",
       R"({"id":"1","request":{"url":"v","body":{}}})",
       R"({"id":"1","request":{"url":"v","x-note":"n","body":{"y":2}}})"},
      // An array or a value that is not an object on either side is the fresh one.
      {R"({"id":[1],"request":"text"})", R"({"id":"2","request":{"url":"u"}})",
       R"({"id":"2","request":{"url":"u"}})"},
      {R"([1])", R"({"id":"2"})", R"({"id":"2"})"},
  };
  for (const Case& c : cases) {
    auto old = json::Parse(c.old);
    auto fresh = json::Parse(c.fresh);
    ASSERT_TRUE(old && fresh);
    EXPECT_EQ(json::Write(KeepUnknownKeys(*old, *fresh, known), json::Indent::kNone), c.want)
        << c.old;
  }
}

// Keys added by hand inside the elements of a declared array stay with the element they were
// written into, wherever the rewrite puts it; the elements' order and content are the fresh
// array's.
TEST(KeepUnknownKeysTest, HandAddedKeysInsideArrayElementsFollowTheirElement) {
  static const std::vector<std::string> known = {"h",
                                                 "h[name]",
                                                 "h[].name",
                                                 "h[].value",
                                                 "checks",
                                                 "checks[kind,target]",
                                                 "checks[].kind",
                                                 "checks[].target",
                                                 "checks[].value",
                                                 "plain",
                                                 "obj",
                                                 "obj.list",
                                                 "obj.list[]",
                                                 "obj.list[].v"};
  struct Case {
    std::string name, old, fresh, want;
  };
  const Case cases[] = {
      {"unchanged", R"({"h":[{"note":0,"name":"A","x":1,"value":"1"},{"name":"B","value":"2"}]})",
       R"({"h":[{"name":"A","value":"1"},{"name":"B","value":"2"}]})",
       R"({"h":[{"note":0,"name":"A","x":1,"value":"1"},{"name":"B","value":"2"}]})"},
      {"a value edited in place",
       R"({"h":[{"name":"A","x":1,"value":"1"},{"name":"B","y":2,"value":"2"}]})",
       R"({"h":[{"name":"A","value":"one"},{"name":"B","value":"2"}]})",
       R"({"h":[{"name":"A","x":1,"value":"one"},{"name":"B","y":2,"value":"2"}]})"},
      {"reordered", R"({"h":[{"name":"A","x":1,"value":"1"},{"name":"B","y":2,"value":"2"}]})",
       R"({"h":[{"name":"B","value":"2"},{"name":"A","value":"1"}]})",
       R"({"h":[{"name":"B","y":2,"value":"2"},{"name":"A","x":1,"value":"1"}]})"},
      {"removed", R"({"h":[{"name":"A","x":1,"value":"1"},{"name":"B","y":2,"value":"2"}]})",
       R"({"h":[{"name":"B","value":"2"}]})", R"({"h":[{"name":"B","y":2,"value":"2"}]})"},
      {"added in a removed one's place",
       R"({"h":[{"name":"A","x":1,"value":"1"},{"name":"B","y":2,"value":"2"}]})",
       R"({"h":[{"name":"C","value":"1"},{"name":"B","value":"2"}]})",
       R"({"h":[{"name":"C","value":"1"},{"name":"B","y":2,"value":"2"}]})"},
      {"added", R"({"h":[{"name":"A","x":1,"value":"1"}]})",
       R"({"h":[{"name":"A","value":"1"},{"name":"A","value":"1"}]})",
       R"({"h":[{"name":"A","x":1,"value":"1"},{"name":"A","value":"1"}]})"},
      {"emptied", R"({"h":[{"name":"A","x":1,"value":"1"}],"k":1})", R"({"h":[]})",
       R"({"h":[],"k":1})"},
      // Of equal names the unchanged element keeps its own keys, the others go in order.
      {"the first of two equal names removed",
       R"({"h":[{"name":"A","x":1,"value":"1"},{"name":"A","y":2,"value":"2"}]})",
       R"({"h":[{"name":"A","value":"2"}]})", R"({"h":[{"name":"A","y":2,"value":"2"}]})"},
      {"equal names edited",
       R"({"h":[{"name":"A","x":1,"value":"1"},{"name":"A","y":2,"value":"2"}]})",
       R"({"h":[{"name":"A","value":"9"},{"name":"A","value":"1"}]})",
       R"({"h":[{"name":"A","y":2,"value":"9"},{"name":"A","x":1,"value":"1"}]})"},
      // Identity keys compare as a whole: a missing one equals only a missing one.
      {"two identity keys",
       R"({"checks":[{"kind":"status","x":1,"value":"200"},{"kind":"header","target":"A","y":2},{"kind":"header","target":"B","z":3}]})",
       R"({"checks":[{"kind":"header","target":"B","value":"v"},{"kind":"status","target":"T"},{"kind":"header","target":"C"}]})",
       R"({"checks":[{"kind":"header","target":"B","z":3,"value":"v"},{"kind":"status","target":"T"},{"kind":"header","target":"C"}]})"},
      // A known key inside an element that the fresh one leaves out is gone.
      {"a known key dropped", R"({"h":[{"name":"A","value":"1","x":1}]})",
       R"({"h":[{"name":"A"}]})", R"({"h":[{"name":"A","x":1}]})"},
      // Arrays that are not declared, and elements that are not objects, are the fresh ones.
      {"not declared", R"({"plain":[{"a":1,"x":1}]})", R"({"plain":[{"a":1}]})",
       R"({"plain":[{"a":1}]})"},
      {"not objects", R"({"h":[null,{"name":"A","x":1},"A"]})", R"({"h":["A",{"name":"A"},null]})",
       R"({"h":["A",{"name":"A","x":1},null]})"},
      {"not an array before", R"({"h":{"name":"A","x":1}})", R"({"h":[{"name":"A"}]})",
       R"({"h":[{"name":"A"}]})"},
      // Without identity keys the elements go in order; arrays inside known objects count.
      {"no identity keys", R"({"obj":{"list":[{"v":1,"x":1},{"v":2,"y":2}],"o":1}})",
       R"({"obj":{"list":[{"v":3}]}})", R"({"obj":{"list":[{"v":3,"x":1}],"o":1}})"},
  };
  for (const Case& c : cases) {
    auto old = json::Parse(c.old);
    auto fresh = json::Parse(c.fresh);
    ASSERT_TRUE(old && fresh) << c.name;
    EXPECT_EQ(json::Write(KeepUnknownKeys(*old, *fresh, known), json::Indent::kNone), c.want)
        << c.name;
  }
}

// Every key a file kind may write is listed as known, inside the arrays' elements too: a
// record with every optional key written, rewritten as one that leaves them out, leaves
// nothing of them behind (a key missing from the list would be kept as the user's).
TEST(KeepUnknownKeysTest, EveryKeyAFileKindWritesIsKnown) {
  namespace apiclient = domain::apiclient;
  auto full_request = [] {
    apiclient::Request r;
    r.id = "r1";
    r.name = "n";
    r.method = "POST";
    r.url = "http://x/";
    const apiclient::KeyValue pair{"a", "1", true, "d"};
    r.query = {pair};
    r.headers = {pair};
    r.body = {"form", "text", {pair}};
    r.auth = {"apikey", "t", "u", "p", "k", "v", "header"};
    r.notes = "notes";
    return r;
  };
  auto bare_request = [](apiclient::Request r) {
    for (auto* pairs : {&r.query, &r.headers, &r.body.form}) {
      for (apiclient::KeyValue& kv : *pairs) kv.description.clear();
    }
    r.body.text.clear();
    r.auth = {"none", "", "", "", "", "", ""};
    r.notes.clear();
    return r;
  };
  const apiclient::Request request = full_request();

  domain::uptime::MonitorEntry monitor;
  monitor.monitor.id = "m1";
  monitor.monitor.name = "m";
  monitor.monitor.environment_id = "e1";
  monitor.monitor.slow_ms = 100;
  monitor.monitor.certificate_days = 5;
  monitor.monitor.paused = true;
  monitor.monitor.assertions = {{"header", "A", "equals", "v"}};
  monitor.request = request;
  domain::uptime::MonitorEntry bare_monitor = monitor;
  bare_monitor.monitor.environment_id.clear();
  bare_monitor.monitor.slow_ms = 0;
  bare_monitor.monitor.certificate_days = 0;
  bare_monitor.monitor.paused = false;
  bare_monitor.monitor.assertions = {{"header", "A", "", ""}};
  bare_monitor.request = bare_request(request);

  apiclient::Environment env;
  env.id = "e1";
  env.name = "dev";
  env.variables = {{"k", "", true, true}};
  apiclient::Environment bare_env = env;
  bare_env.variables[0].secret = false;

  domain::mocks::Rule rule;
  rule.id = domain::mocks::ID("x1");
  rule.name = "r";
  rule.response.headers = {{"A", "1"}};
  rule.response.body_file = "r.body.json";
  domain::mocks::Rule bare_rule = rule;
  bare_rule.response.body_file.clear();

  struct Case {
    std::string kind;
    json::Value full, bare;
    const std::vector<std::string>& known;
  };
  const Case cases[] = {
      {"request", apiclient::ToJson(request), apiclient::ToJson(bare_request(request)),
       apiclient::RequestKeys()},
      {"monitor", domain::uptime::ToJson(monitor), domain::uptime::ToJson(bare_monitor),
       domain::uptime::MonitorEntryKeys()},
      {"environment", apiclient::ToJson(env), apiclient::ToJson(bare_env),
       apiclient::EnvironmentKeys()},
      {"rule", EncodeRuleFile(rule), EncodeRuleFile(bare_rule), RuleFileKeys()},
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.full, c.bare) << c.kind;
    EXPECT_EQ(json::Write(KeepUnknownKeys(c.full, c.bare, c.known), json::Indent::kNone),
              json::Write(c.bare, json::Indent::kNone))
        << c.kind;
  }
}

}  // namespace
}  // namespace vantrell::platform::storage::vault
