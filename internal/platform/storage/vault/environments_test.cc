#include "internal/platform/storage/vault/environments.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/base/json.h"
#include "internal/platform/storage/vault/files.h"
#include "internal/testing/files.h"

namespace vantrell::platform::storage::vault {
namespace {

namespace fs = std::filesystem;
namespace apiclient = domain::apiclient;
using apiclient::Environment;
using apiclient::Variable;
using vantrell::testing::ReadAll;
using vantrell::testing::WriteAll;

class VaultEnvironmentsTest : public ::testing::Test {
 protected:
  VaultEnvironmentsTest() {
    fs::create_directories(dir_.At("local"));
    secrets_path_ = dir_.At("local/environment-secrets.json");
  }
  std::string At(std::string_view rel) const { return root_ + "/" + std::string(rel); }
  Environments Store() {
    return Environments(root_, PrivateFile{secrets_path_, [this](const base::json::Value& v) {
                                             written_.push_back(base::json::Write(v));
                                             if (fail_writes_)
                                               return base::Status(base::Fail("full"));
                                             return WriteJSON(secrets_path_, v);
                                           }});
  }
  static Environment Env(std::string id, std::string name, std::vector<Variable> vars = {}) {
    return Environment{std::move(id), std::move(name), std::move(vars)};
  }
  std::string Secrets() { return fs::exists(secrets_path_) ? ReadAll(secrets_path_) : ""; }

  vantrell::testing::TempDir dir_;
  bool workspace_ = fs::create_directories(dir_.At("ws"));  // the workspace folder is there
  std::string root_ = dir_.At("ws/environments");
  std::string secrets_path_;
  std::vector<std::string> written_;
  bool fail_writes_ = false;
  base::Context ctx_;
};

TEST_F(VaultEnvironmentsTest, ListSkipsWhatItCannotUseAndSortsByLowerCasedName) {
  Environments store = Store();
  auto empty = store.List(ctx_);
  ASSERT_TRUE(empty) << empty.error().Text();
  EXPECT_TRUE(empty->empty());
  EXPECT_FALSE(fs::exists(root_));  // listing makes nothing
  fs::create_directories(root_);

  WriteAll(At("b.environment.json"), R"({"id":"3","name":"beta"})");
  WriteAll(At("a.environment.json"), R"({"id":"1","name":" alpha "})");
  WriteAll(At("A.environment.json"), R"({"id":"2","name":"Alpha"})");
  WriteAll(At(".environment.json"), R"({"id":"4","name":"zeta"})");
  WriteAll(At("noid.environment.json"), R"({"name":"No id"})");
  WriteAll(At("broken.environment.json"), "{");
  WriteAll(At("other.json"), R"({"id":"5","name":"Other"})");
  fs::create_directories(At("sub.environment.json"));
  auto list = store.List(ctx_);
  ASSERT_TRUE(list) << list.error().Text();
  std::vector<std::string> names;
  for (const auto& e : *list) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha", "beta", "zeta"}));

  for (const char* id : {"nope", "5"}) {
    EXPECT_TRUE(base::Is(store.Get(ctx_, id).error(), apiclient::ErrEnvironmentNotFound));
    EXPECT_TRUE(base::Is(store.Delete(ctx_, id).error(), apiclient::ErrEnvironmentNotFound));
  }
}

TEST_F(VaultEnvironmentsTest, AnyIDIsNotFoundWithoutTheFolder) {
  Environments store = Store();
  EXPECT_TRUE(base::Is(store.Get(ctx_, "x").error(), apiclient::ErrEnvironmentNotFound));
  EXPECT_FALSE(fs::exists(root_));
}

TEST_F(VaultEnvironmentsTest, SecretValuesLiveInThePrivateFileOnly) {
  Environments store = Store();
  auto saved = store.Save(
      ctx_, Env("e1", "Прод", {{"token", "s3", true, true}, {" user ", "bob", true, false}}));
  ASSERT_TRUE(saved) << saved.error().Text();
  EXPECT_EQ(saved->variables[0].value, "s3");
  std::string file = ReadAll(At("Прод.environment.json"));
  EXPECT_NE(file.find(R"("value": "")"), std::string::npos) << file;
  EXPECT_EQ(file.find("s3"), std::string::npos) << file;
  EXPECT_NE(file.find(R"("secret": true)"), std::string::npos) << file;
  EXPECT_EQ(Secrets(),
            "{\n  \"version\": 1,\n  \"environments\": {\n    \"e1\": {\n"
            "      \"token\": \"s3\"\n    }\n  }\n}\n");
  EXPECT_EQ(store.Get(ctx_, "e1")->variables[0].value, "s3");
  EXPECT_EQ(store.List(ctx_)->at(0).variables[0].value, "s3");

  // Another machine: no value, an empty text.
  fs::remove(secrets_path_);
  EXPECT_EQ(store.Get(ctx_, "e1")->variables[0].value, "");
  WriteAll(secrets_path_, "{damaged");
  EXPECT_EQ(store.Get(ctx_, "e1")->variables[0].value, "");
  // A damaged private file is set aside and the save goes on (the next test looks closer).
  auto resaved = store.Save(ctx_, Env("e1", "Стенд", {{"token", "s4", true, true}}));
  ASSERT_TRUE(resaved) << resaved.error().Text();
  EXPECT_EQ(store.Get(ctx_, "e1")->variables[0].value, "s4");
}

TEST_F(VaultEnvironmentsTest, UnmarkingMovesTheValueBackAndAHandWrittenValueMovesOut) {
  Environments store = Store();
  fs::create_directories(root_);
  WriteAll(
      At("x.environment.json"),
      R"({"id":"e1","name":"Dev","variables":[{"key":"k","value":"v1","enabled":true,"secret":true}]})");
  EXPECT_EQ(store.Get(ctx_, "e1")->variables[0].value, "v1");
  ASSERT_TRUE(store.Save(ctx_, *store.Get(ctx_, "e1")));
  EXPECT_EQ(ReadAll(At("Dev.environment.json")).find("v1"), std::string::npos);
  EXPECT_FALSE(fs::exists(At("x.environment.json")));
  EXPECT_NE(Secrets().find("v1"), std::string::npos);

  ASSERT_TRUE(store.Save(ctx_, Env("e1", "Dev", {{"k", "v1", true, false}})));
  EXPECT_NE(ReadAll(At("Dev.environment.json")).find("v1"), std::string::npos);
  EXPECT_EQ(Secrets().find("e1"), std::string::npos) << Secrets();
}

TEST_F(VaultEnvironmentsTest, AFailedWriteLosesNoSecret) {
  Environments store = Store();
  ASSERT_TRUE(store.Save(ctx_, Env("e1", "Dev", {{"k", "v1", true, true}})));
  // Until the environment file is written, the private file holds the old value beside the
  // new one; the old one goes only afterwards.
  written_.clear();
  ASSERT_TRUE(
      store.Save(ctx_, Env("e1", "Dev", {{"k", "v1", true, false}, {"n", "v2", true, true}})));
  ASSERT_EQ(written_.size(), 2u);
  EXPECT_NE(written_[0].find("v1"), std::string::npos);
  EXPECT_NE(written_[0].find("v2"), std::string::npos);
  EXPECT_EQ(written_[1].find("v1"), std::string::npos);
  EXPECT_NE(written_[1].find("v2"), std::string::npos);

  // The private file cannot be written: the environment file is left as it was.
  std::string before = ReadAll(At("Dev.environment.json"));
  fail_writes_ = true;
  ASSERT_FALSE(store.Save(ctx_, Env("e1", "Dev", {{"n", "v9", true, false}})));
  EXPECT_EQ(ReadAll(At("Dev.environment.json")), before);
}

TEST_F(VaultEnvironmentsTest, ADamagedSecretsFileIsSetAsideAndSavingGoesOn) {
  Environments store = Store();
  WriteAll(secrets_path_, "{\"version\": 1, \"environments\": {\"old\": {\"k\": ");
  const std::string damaged = ReadAll(secrets_path_);
  auto saved = store.Save(ctx_, Env("e1", "Dev", {{"token", "t1", true, true}}));
  ASSERT_TRUE(saved) << saved.error().Text();
  EXPECT_NE(Secrets().find("t1"), std::string::npos);
  // the damaged bytes stay beside it, for whoever wants them back
  int aside = 0;
  for (const auto& e : fs::directory_iterator(dir_.At("local"))) {
    if (e.path().filename().string().starts_with("environment-secrets.json.damaged-")) {
      EXPECT_EQ(ReadAll(e.path().string()), damaged);
      ++aside;
    }
  }
  EXPECT_EQ(aside, 1);
  auto got = store.Get(ctx_, "e1");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->variables[0].value, "t1");
  WriteAll(secrets_path_, "[");
  EXPECT_TRUE(store.Delete(ctx_, "e1").has_value());
}

TEST_F(VaultEnvironmentsTest, NamesFilesUniquelyRenamesAndDeletes) {
  Environments store = Store();
  ASSERT_TRUE(store.Save(ctx_, Env("e1", "Прод")));
  ASSERT_TRUE(store.Save(ctx_, Env("e2", "Прод", {{"s", "x", true, true}})));
  EXPECT_TRUE(fs::exists(At("Прод 2.environment.json")));
  ASSERT_TRUE(store.Save(ctx_, Env("e1", "Стенд")));
  EXPECT_FALSE(fs::exists(At("Прод.environment.json")));
  ASSERT_TRUE(store.Save(ctx_, Env("e1", "Стенд")));
  EXPECT_TRUE(fs::exists(At("Стенд.environment.json")));

  EXPECT_TRUE(base::Is(store.Save(ctx_, Env("e3", " ")).error(), apiclient::ErrNameEmpty));
  EXPECT_TRUE(base::Is(store.Save(ctx_, Env("", "N")).error(), apiclient::ErrEnvironmentNoID));

  ASSERT_TRUE(store.Delete(ctx_, "e2"));
  EXPECT_FALSE(fs::exists(At("Прод 2.environment.json")));
  EXPECT_EQ(Secrets().find("e2"), std::string::npos) << Secrets();
}

}  // namespace
}  // namespace vantrell::platform::storage::vault
