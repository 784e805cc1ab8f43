#include "internal/api/mocks_service.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/api/system_service.h"
#include "internal/app/runtime.h"
#include "internal/base/json.h"
#include "internal/testing/files.h"

namespace vantrell::api {
namespace {

namespace fs = std::filesystem;
using vantrell::testing::ReadAll;
using vantrell::testing::WriteAll;

class FakeShell final : public Shell {
 public:
  base::Result<std::string> ChooseDirectory(const DirectoryRequest&) override { return ""; }
  base::Result<std::string> ChooseFile(const FileRequest&) override { return chosen; }
  base::Status OpenURL(std::string_view) override { return base::Ok(); }
  base::Status Reveal(std::string_view path) override {
    revealed.emplace_back(path);
    return base::Ok();
  }
  std::string chosen;
  std::vector<std::string> revealed;
};

// The services as the page calls them: by method identifier, with JSON arguments.
class ApiMocksServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto getenv = [this](std::string_view name) -> std::string {
      if (name == "HOME") return dir_.At("home");
      return "";
    };
    fs::create_directories(dir_.At("home"));
    auto rt = app::Runtime::Bootstrap(false, {}, getenv);
    ASSERT_TRUE(rt) << rt.error().Text();
    runtime_ = *rt;
    mocks_ = std::make_unique<MocksService>(*runtime_, shell_, grants_);
    system_ = std::make_unique<SystemService>(*runtime_, shell_, grants_);
    ASSERT_TRUE(dispatcher_.Register(*mocks_));
    ASSERT_TRUE(dispatcher_.Register(*system_));
  }
  void TearDown() override {
    if (runtime_) {
      EXPECT_TRUE(runtime_->Close());
    }
  }

  void Open() {
    auto ws = runtime_->CreateWorkspace(ctx_, dir_.At("home/ws"), "Demo");
    ASSERT_TRUE(ws) << ws.error().Text();
    folder_ = ws->directory;
  }
  std::string Mocks(std::string_view rel = "") const {
    return folder_ + "/mocks" + (rel.empty() ? "" : "/" + std::string(rel));
  }
  base::Result<json::Value> Call(std::string_view service, std::string_view method,
                                 std::string_view args) {
    auto parsed = json::Parse(args);
    EXPECT_TRUE(parsed && parsed->is_array()) << args;
    return dispatcher_.Call(ctx_, MethodId(service, method), parsed->as_array());
  }
  json::Value Ok(std::string_view method, std::string_view args = "[]") {
    auto r = Call("MocksService", method, args);
    EXPECT_TRUE(r) << method << " " << args << ": " << r.error().Text();
    return r ? *r : json::Value();
  }
  std::string Error(std::string_view method, std::string_view args = "[]") {
    auto r = Call("MocksService", method, args);
    EXPECT_FALSE(r) << method << " " << args;
    return r ? "" : r.error().Text();
  }
  // A record to save: the default new rule with the given changes.
  json::Object Draft(std::string_view name, std::string_view path) {
    json::Object m = Ok("New").as_object();
    m["name"] = name;
    m["path"] = path;
    return m;
  }
  json::Object Save(const json::Object& m) {
    json::Value v = Ok("Save", "[" + json::Write(m, json::Indent::kNone) + "]");
    return v.is_object() ? v.as_object() : json::Object();
  }
  std::string Choose(const std::string& path) {
    shell_.chosen = path;
    auto r = Call("SystemService", "ChooseBodyFile", "[]");
    EXPECT_TRUE(r) << r.error().Text();
    return r && r->is_object() ? std::string(r->as_object().at("path").as_string()) : "";
  }

  vantrell::testing::ScopedUmask umask_{077};
  vantrell::testing::TempDir dir_;
  FakeShell shell_;
  FileGrants::Clock::time_point now_ = FileGrants::Clock::now();
  FileGrants grants_{[this] { return now_; }};
  std::shared_ptr<app::Runtime> runtime_;
  std::unique_ptr<MocksService> mocks_;
  std::unique_ptr<SystemService> system_;
  Dispatcher dispatcher_;
  base::Context ctx_;
  std::string folder_;
};

TEST_F(ApiMocksServiceTest, NewNeedsNoWorkspaceButSaveDoes) {
  json::Object m = Ok("New").as_object();
  EXPECT_EQ(m.at("id").as_string().size(), 36u);
  m["id"] = "";
  EXPECT_EQ(
      json::Write(m, json::Indent::kNone),
      R"({"id":"","name":"Новый мок","enabled":true,"method":"","host":"","path":"/","folder":"",)"
      R"("status":200,"headers":[{"name":"Content-Type","value":"application/json"}],)"
      R"("body":{"mode":"text","text":"{}","fileName":"","size":0,"contentType":"",)"
      R"("missing":false,"source":""},"delayMs":0})");
  EXPECT_EQ(Error("Save", "[" + json::Write(Ok("New"), json::Indent::kNone) + "]"),
            "рабочее пространство не открыто");
  for (auto [method, args] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {"List", "[]"},
           {"Delete", R"(["x"])"},
           {"Duplicate", R"(["x"])"},
           {"BodyPreview", R"(["x"])"},
           {"SetEnabledMany", R"([["x"], true])"},
           {"FromExchange", R"(["e"])"},
           {"FromSelection", R"([[{"host":"h","method":"GET","path":"/"}]])"}}) {
    EXPECT_EQ(Error(method, args), "рабочее пространство не открыто") << method;
  }
}

TEST_F(ApiMocksServiceTest, TextAndFileBodies) {
  Open();
  json::Object m = Draft("Data", "/data");
  m["body"].as_object()["text"] = "0123456789";
  json::Object saved = Save(m);
  EXPECT_EQ(saved.at("body").at("mode").as_string(), "text");
  EXPECT_EQ(saved.at("body").at("text").as_string(), "0123456789");
  EXPECT_EQ(saved.at("body").at("fileName").as_string(), "Data.body.json");
  const std::string id(saved.at("id").as_string());

  // A large body comes back as a file; a file-mode record without a source keeps it, also
  // across a new name.
  WriteAll(Mocks("Data.body.json"), std::string(2 * 1024 * 1024, ' '));
  json::Object listed = Ok("List").as_array().at(0).as_object();
  EXPECT_EQ(listed.at("body").at("mode").as_string(), "file");
  EXPECT_EQ(listed.at("body").at("size").as_int64(), 2 * 1024 * 1024);
  listed["name"] = "Renamed";
  json::Object kept = Save(listed);
  EXPECT_EQ(kept.at("body").at("fileName").as_string(), "Renamed.body.json");
  EXPECT_EQ(fs::file_size(Mocks("Renamed.body.json")), 2u * 1024 * 1024);

  // An empty text removes the body file.
  kept["body"].as_object()["mode"] = "text";
  kept["body"].as_object()["text"] = "";
  json::Object cleared = Save(kept);
  EXPECT_EQ(cleared.at("body").at("fileName").as_string(), "");
  EXPECT_FALSE(fs::exists(Mocks("Renamed.body.json")));
  EXPECT_EQ(Ok("BodyPreview", "[\"" + id + "\"]").as_string(), "");
  EXPECT_EQ(Error("OpenBody", "[\"" + id + "\"]"), "мок не найден");

  // A file added by hand is listed without waiting for the watcher.
  WriteAll(Mocks("hand.mock.json"), R"({"id":"hand","name":"Hand","match":{"path":"/h"}})");
  EXPECT_EQ(Ok("List").as_array().size(), 2u);
}

TEST_F(ApiMocksServiceTest, ChosenFilesAreCopiedOnlyWithAValidGrant) {
  Open();
  WriteAll(dir_.At("Photo.JPG"), "jpeg!");
  fs::create_symlink(dir_.At("Photo.JPG"), dir_.At("link-to-photo"));
  for (std::string chosen : {dir_.At("Photo.JPG"), dir_.At("link-to-photo")}) {
    json::Object m = Draft("Photo", "/photo");
    m["body"].as_object()["mode"] = "file";
    m["body"].as_object()["source"] = Choose(chosen);
    json::Object saved = Save(m);
    EXPECT_EQ(saved.at("body").at("fileName").as_string(), "Photo.body.jpg") << chosen;
    EXPECT_EQ(saved.at("body").at("contentType").as_string(), "image/jpeg");
    EXPECT_EQ(saved.at("body").at("source").as_string(), "");
    EXPECT_EQ(ReadAll(Mocks("Photo.body.jpg")), "jpeg!");
    ASSERT_TRUE(fs::remove(Mocks("Photo.mock.json")));
  }

  json::Object forged = Draft("Forged", "/f");
  forged["body"].as_object()["mode"] = "file";
  forged["body"].as_object()["source"] = "chosen:" + std::string(32, '0');
  EXPECT_EQ(Error("Save", "[" + json::Write(forged, json::Indent::kNone) + "]"),
            ErrChooseAgain.Text());
  forged["body"].as_object()["source"] = Choose(dir_.At("Photo.JPG"));
  now_ += std::chrono::minutes(31);
  EXPECT_EQ(Error("Save", "[" + json::Write(forged, json::Indent::kNone) + "]"),
            ErrChooseAgain.Text());
  EXPECT_FALSE(fs::exists(Mocks("Forged.mock.json")));
}

TEST_F(ApiMocksServiceTest, DuplicatesSwitchesAndDeletes) {
  Open();
  json::Object users = Draft("Users", "/users");
  users["body"].as_object()["text"] = R"([{"id":1}])";
  const std::string id(Save(users).at("id").as_string());

  json::Object copy = Ok("Duplicate", "[\"" + id + "\"]").as_object();
  EXPECT_EQ(copy.at("name").as_string(), "Users (копия)");
  EXPECT_FALSE(copy.at("enabled").as_bool());
  EXPECT_NE(copy.at("id").as_string(), id);
  EXPECT_EQ(ReadAll(Mocks("Users (копия).body.json")), ReadAll(Mocks("Users.body.json")));

  ASSERT_TRUE(fs::remove(Mocks("Users.body.json")));
  EXPECT_TRUE(Error("Duplicate", "[\"" + id + "\"]").starts_with("открыть файл тела: "));
  EXPECT_EQ(Ok("List").as_array().size(), 2u);  // nothing written
  // Switching a rule whose body is gone still works and keeps the name.
  json::Object off = Ok("SetEnabled", "[\"" + id + "\", false]").as_object();
  EXPECT_TRUE(off.at("body").at("missing").as_bool());
  EXPECT_EQ(off.at("body").at("fileName").as_string(), "Users.body.json");
  ASSERT_TRUE(Ok("SetEnabled", "[\"" + id + "\", true]").is_object());

  const std::string before = ReadAll(Mocks("Users.mock.json"));
  EXPECT_EQ(Error("SetEnabledMany", "[[\"" + id + "\", \"nope\"], true]"), "мок не найден");
  EXPECT_EQ(ReadAll(Mocks("Users.mock.json")), before);  // already enabled: not rewritten
  EXPECT_NE(before.find("\"enabled\": true"), std::string::npos);

  const std::string copy_id(copy.at("id").as_string());
  json::Value deleted = Ok("DeleteMany", "[[\"" + copy_id + "\", \"gone\"]]");
  EXPECT_EQ(json::Write(deleted, json::Indent::kNone), "[\"" + copy_id + "\",\"gone\"]");
  EXPECT_FALSE(fs::exists(Mocks("Users (копия).body.json")));
  EXPECT_EQ(Error("Delete", R"(["gone"])"), "мок не найден");
}

TEST_F(ApiMocksServiceTest, PreviewsAndReveals) {
  Open();
  fs::create_directories(Mocks());
  WriteAll(Mocks("logo.png"), "PNGDATA");
  WriteAll(Mocks("big.png"), std::string(6 * 1024 * 1024, 'x'));
  for (auto [name, file] : {std::pair{"Logo", "logo.png"}, std::pair{"Big", "big.png"}}) {
    json::Object m = Draft(name, std::string("/") + file);
    m["body"].as_object()["mode"] = "file";
    m["body"].as_object()["source"] = Choose(Mocks(file));
    Save(m);
  }
  json::Array list = Ok("List").as_array();
  ASSERT_EQ(list.size(), 2u);
  const std::string big(list[0].at("id").as_string()), logo(list[1].at("id").as_string());
  EXPECT_EQ(Ok("BodyPreview", "[\"" + logo + "\"]").as_string(),
            "data:image/png;base64,UE5HREFUQQ==");
  EXPECT_EQ(Ok("BodyPreview", "[\"" + big + "\"]").as_string(), "");
  Ok("OpenBody", "[\"" + logo + "\"]");
  ASSERT_EQ(shell_.revealed.size(), 1u);
  EXPECT_EQ(shell_.revealed[0], Mocks("Logo.body.png"));
  EXPECT_EQ(Error("BodyPreview", R"(["nope"])"), "мок не найден");
}

}  // namespace
}  // namespace vantrell::api
