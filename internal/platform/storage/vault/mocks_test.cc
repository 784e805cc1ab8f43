#include "internal/platform/storage/vault/mocks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "internal/testing/files.h"

namespace vantrell::platform::storage::vault {
namespace {

namespace fs = std::filesystem;
namespace mocks = domain::mocks;
using ::testing::ElementsAre;
using vantrell::testing::ReadAll;
using vantrell::testing::WriteAll;

base::Context Bg() { return base::Context::Background(); }

mocks::Rule MakeRule(std::string id, std::string name) {
  mocks::Rule r;
  r.id = mocks::ID(std::move(id));
  r.name = std::move(name);
  r.enabled = true;
  r.match = {"get", "LocalHost:8443", "/users/*"};
  r.response.status = 201;
  r.response.headers = {{"Content-Type", "application/json; charset=utf-8"}};
  return r;
}

mocks::BodyChange Text(std::string content) {
  mocks::BodyChange c;
  c.mode = mocks::BodyMode::kBytes;
  c.content = std::move(content);
  return c;
}

std::string RuleJson(std::string_view id, std::string_view name, std::string_view extra = "") {
  return fmt::format(R"({{"id":"{}","name":"{}","enabled":true,"match":{{"path":"/x"}},)"
                     R"("response":{{"status":200{}}}}})",
                     id, name, extra);
}

class MocksStoreTest : public ::testing::Test {
 protected:
  std::string At(std::string_view rel) const { return dir_.At("mocks/" + std::string(rel)); }
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_.At("mocks"))) {
      out.push_back(e.path().filename());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> ListedNames() {
    auto listed = store_.List(Bg());
    EXPECT_TRUE(listed) << listed.error().Text();
    std::vector<std::string> out;
    if (listed) {
      for (const auto& r : *listed) out.push_back(r.name);
    }
    return out;
  }

  vantrell::testing::ScopedUmask umask_{077};
  vantrell::testing::TempDir dir_{"vt-mocks"};
  Mocks store_{dir_.At("mocks")};
};

TEST_F(MocksStoreTest, MissingFolder) {
  auto got = store_.Get(Bg(), mocks::ID("x"));
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), mocks::ErrMockNotFound));
  EXPECT_TRUE(base::Is(store_.Delete(Bg(), mocks::ID("x")), mocks::ErrMockNotFound));
  EXPECT_FALSE(fs::exists(dir_.At("mocks")));
  EXPECT_THAT(ListedNames(), ElementsAre());
  // Listing reads only: the folder comes with the first save.
  EXPECT_FALSE(fs::exists(dir_.At("mocks")));
}

TEST_F(MocksStoreTest, SaveWritesTheRuleFileAndItsBody) {
  auto saved = store_.Save(Bg(), MakeRule("id-1", "Get users"), Text(R"({"a":1})"));
  ASSERT_TRUE(saved) << saved.error().Text();
  EXPECT_EQ(saved->match.method, "GET");
  EXPECT_EQ(saved->match.host, "localhost");
  EXPECT_EQ(saved->response.body_file, At("Get users.body.json"));
  EXPECT_EQ(ReadAll(At("Get users.body.json")), R"({"a":1})");
  EXPECT_EQ(ReadAll(At("Get users.mock.json")), R"({
  "id": "id-1",
  "name": "Get users",
  "enabled": true,
  "match": {
    "method": "GET",
    "host": "localhost",
    "path": "/users/*"
  },
  "response": {
    "status": 201,
    "headers": [
      {
        "name": "Content-Type",
        "value": "application/json; charset=utf-8"
      }
    ],
    "delayMs": 0,
    "bodyFile": "Get users.body.json"
  }
}
)");

  mocks::Rule second = MakeRule("id-2", "Get users");
  second.enabled = false;
  second.response.headers.clear();
  ASSERT_TRUE(store_.Save(Bg(), second, mocks::BodyChange{}));
  EXPECT_THAT(Names(),
              ElementsAre("Get users 2.mock.json", "Get users.body.json", "Get users.mock.json"));
  EXPECT_NE(ReadAll(At("Get users 2.mock.json")).find("\"headers\": [],"), std::string::npos);
  EXPECT_EQ(ReadAll(At("Get users 2.mock.json")).find("bodyFile"), std::string::npos);

  // A new name moves the rule file and its body file along.
  mocks::Rule renamed = *store_.Get(Bg(), mocks::ID("id-1"));
  renamed.name = "List users";
  auto moved = store_.Save(Bg(), renamed, mocks::BodyChange{});
  ASSERT_TRUE(moved) << moved.error().Text();
  EXPECT_EQ(moved->response.body_file, At("List users.body.json"));
  EXPECT_THAT(Names(),
              ElementsAre("Get users 2.mock.json", "List users.body.json", "List users.mock.json"));

  ASSERT_TRUE(store_.Delete(Bg(), mocks::ID("id-1")));
  EXPECT_THAT(Names(), ElementsAre("Get users 2.mock.json"));

  mocks::Rule bad = MakeRule("id-3", "Bad");
  bad.response.status = 700;
  EXPECT_TRUE(base::Is(store_.Save(Bg(), bad, {}), mocks::ErrMockStatusInvalid));
  EXPECT_TRUE(base::Is(store_.Save(Bg(), MakeRule("", "No id"), {}), mocks::ErrMockNoID));
}

TEST_F(MocksStoreTest, ListLeavesOutWhatItCannotUse) {
  fs::create_directories(At("c.mock.json"));
  fs::create_directories(At("sub"));
  WriteAll(At("sub/deep.mock.json"), RuleJson("deep", "Deep"));
  WriteAll(At("a.mock.json"), RuleJson("a", "beta"));
  WriteAll(At("b.MOCK.JSON"), RuleJson("b", "Upper"));
  WriteAll(At("unknown-key.mock.json"), RuleJson("s", "Status", R"(,"delayMs":0,"x":1)"));
  WriteAll(At("status700.mock.json"), R"({"id":"s7","name":"S","match":{"path":"/"},)"
                                      R"("response":{"status":700}})");
  WriteAll(At("fraction.mock.json"), R"({"id":"f","name":"F","match":{"path":"/"},)"
                                     R"("response":{"status":200.5}})");
  WriteAll(At("string.mock.json"), R"({"id":"g","name":"G","match":{"path":"/"},)"
                                   R"("response":{"status":"200"}})");
  WriteAll(At("no-json.mock.json"), "not json");
  WriteAll(At("no-id.mock.json"), RuleJson("", "Nobody"));
  WriteAll(At("informational.mock.json"), R"({"id":"i","name":"I","match":{"path":"/"},)"
                                          R"("response":{"status":101}})");
  WriteAll(At("merged.mock.json"), "<<<<<<< HEAD\n" + RuleJson("m", "Mine") + "\n=======\n" +
                                       RuleJson("m", "Theirs") + "\n>>>>>>> other\n");
  WriteAll(At("z-copy.mock.json"), RuleJson("a", "Alpha copy"));  // a taken "id"
  WriteAll(At("Zeta.mock.json"), RuleJson("z", "Alpha"));
  fs::create_symlink(At("a.mock.json"), At("link.mock.json"));
  // A copy of a file (a taken "id") is listed as a rule of its own, under a new "id"
  // written into it; the first file of an "id" is the one the other calls act on.
  EXPECT_THAT(ListedNames(), ElementsAre("Alpha", "Alpha copy", "beta", "Status"));
  EXPECT_EQ(ReadAll(At("z-copy.mock.json")).find(R"("id": "a")"), std::string::npos);
  EXPECT_THAT(ListedNames(), ElementsAre("Alpha", "Alpha copy", "beta", "Status"));
  auto got = store_.Get(Bg(), mocks::ID("a"));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->name, "beta");
  // What is left out is listed with its reason, in file-name order.
  std::vector<std::string> files;
  for (const auto& f : store_.Unreadable()) {
    files.push_back(f.file);
    EXPECT_FALSE(f.problem.empty()) << f.file;
    if (f.file == "informational.mock.json") {
      EXPECT_EQ(f.problem, mocks::ErrMockStatusInformational.Text());
    }
    if (f.file == "merged.mock.json")
      EXPECT_THAT(f.problem, ::testing::HasSubstr("merged.mock.json"));
  }
  EXPECT_THAT(files, ElementsAre("fraction.mock.json", "informational.mock.json", "link.mock.json",
                                 "merged.mock.json", "no-id.mock.json", "no-json.mock.json",
                                 "status700.mock.json", "string.mock.json"));
}

TEST_F(MocksStoreTest, ListingsSeeEveryChangeMadeBetweenThem) {
  // Files count as settled at once, so the second listing takes what the first one read.
  Mocks store(dir_.At("mocks"), std::chrono::nanoseconds(0));
  fs::create_directories(dir_.At("mocks"));
  WriteAll(At("a.mock.json"), RuleJson("a", "Alpha"));
  WriteAll(At("b.mock.json"), RuleJson("b", "Beta"));
  WriteAll(At("c.mock.json"), RuleJson("c", "Gamma"));
  auto names = [&store] {
    std::vector<std::string> out;
    auto listed = store.List(Bg());
    EXPECT_TRUE(listed) << listed.error().Text();
    if (listed) {
      for (const auto& r : *listed) out.push_back(r.name + (r.enabled ? "" : " (off)"));
    }
    return out;
  };
  EXPECT_THAT(names(), ElementsAre("Alpha", "Beta", "Gamma"));
  EXPECT_THAT(names(), ElementsAre("Alpha", "Beta", "Gamma"));

  WriteAll(At("a.mock.json"), RuleJson("a", "Alpha renamed by hand"));
  fs::remove(At("b.mock.json"));
  WriteAll(At("z-copy.mock.json"), RuleJson("c", "Gamma copy"));  // a taken "id"
  WriteAll(At("e.mock.json"), "not json yet");
  mocks::Rule off = MakeRule("c", "Gamma");
  off.enabled = false;
  ASSERT_TRUE(store.Save(Bg(), off, {}));
  EXPECT_THAT(names(), ElementsAre("Alpha renamed by hand", "Gamma (off)", "Gamma copy"));
  WriteAll(At("e.mock.json"), RuleJson("e", "Epsilon"));
  EXPECT_THAT(names(),
              ElementsAre("Alpha renamed by hand", "Epsilon", "Gamma (off)", "Gamma copy"));
}

TEST_F(MocksStoreTest, ReadingConvertsInlineBodiesAndIgnoresForeignBodyNames) {
  const std::string legacy =
      R"({"id":"l","name":"Legacy","enabled":true,"match":{"method":"get","path":"/k"},)"
      R"("response":{"status":200,"headers":[{"name":"Content-Type","value":"application/json"}],)"
      R"("body":"{\"k\":1}"}})";
  fs::create_directories(dir_.At("mocks"));
  WriteAll(At("legacy.mock.json"), legacy);
  WriteAll(dir_.At("secret.body.txt"), "secret");
  WriteAll(At("foreign.mock.json"),
           RuleJson("f", "Foreign", R"(,"bodyFile":"../secret.body.txt")"));

  auto listed = store_.List(Bg());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[1].name, "Legacy");
  EXPECT_EQ((*listed)[1].response.body_file, At("legacy.body.json"));
  EXPECT_EQ((*listed)[0].response.body_file, "");
  EXPECT_EQ(ReadAll(At("legacy.body.json")), R"({"k":1})");
  std::string rewritten = ReadAll(At("legacy.mock.json"));
  EXPECT_NE(rewritten.find(R"("bodyFile": "legacy.body.json")"), std::string::npos);
  EXPECT_EQ(rewritten.find(R"("body":)"), std::string::npos);
  EXPECT_NE(rewritten.find(R"("method": "get")"), std::string::npos);  // stored as it was

  // Get normalises without rewriting the file.
  WriteAll(At("lower.mock.json"),
           R"({"id":"m","name":"Lower","match":{"method":"get","path":"/"}})");
  const std::string before = ReadAll(At("lower.mock.json"));
  auto got = store_.Get(Bg(), mocks::ID("m"));
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->match.method, "GET");
  EXPECT_EQ(ReadAll(At("lower.mock.json")), before);
}

TEST_F(MocksStoreTest, DuplicateTakesItsOwnCopyOfTheBody) {
  ASSERT_TRUE(store_.Save(Bg(), MakeRule("u", "Users"), Text("[1,2]")));
  mocks::Rule copy = *store_.Get(Bg(), mocks::ID("u"));
  copy.id = mocks::ID("u2");
  copy.name = "Users (копия)";
  auto saved = store_.Save(Bg(), copy, mocks::BodyChange{});
  ASSERT_TRUE(saved) << saved.error().Text();
  EXPECT_EQ(ReadAll(At("Users (копия).body.json")), "[1,2]");
  EXPECT_EQ(ReadAll(At("Users.body.json")), "[1,2]");

  ASSERT_TRUE(fs::remove(At("Users.body.json")));
  copy.id = mocks::ID("u3");
  copy.name = "Third";
  copy.response.body_file = At("Users.body.json");
  auto failed = store_.Save(Bg(), copy, mocks::BodyChange{});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Text().starts_with("открыть файл тела: "));
  EXPECT_FALSE(fs::exists(At("Third.mock.json")));
}

}  // namespace
}  // namespace vantrell::platform::storage::vault
