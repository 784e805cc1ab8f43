#include "internal/api/notes_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "internal/app/runtime.h"
#include "internal/testing/files.h"

namespace vantrell::api {
namespace {

namespace fs = std::filesystem;
using vantrell::testing::ReadAll;
using vantrell::testing::WriteAll;

// The service as the page calls it: by method identifier, with JSON arguments.
class ApiNotesServiceTest : public ::testing::Test {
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
    service_ = std::make_unique<NotesService>(*runtime_);
    ASSERT_TRUE(dispatcher_.Register(*service_));
  }
  void TearDown() override {
    if (runtime_) {
      EXPECT_TRUE(runtime_->Close());
    }
  }

  std::string Open() {
    auto ws = runtime_->CreateWorkspace(ctx_, dir_.At("home/ws"), "Demo");
    EXPECT_TRUE(ws) << ws.error().Text();
    if (!ws) return "";
    folder_ = ws->directory;
    return ws->id.String();
  }
  std::string Notes(std::string_view rel = "") const {
    return folder_ + "/notes" + (rel.empty() ? "" : "/" + std::string(rel));
  }
  base::Result<json::Value> Call(std::string_view method, std::string_view args = "[]") {
    auto parsed = json::Parse(args);
    EXPECT_TRUE(parsed && parsed->is_array()) << args;
    return dispatcher_.Call(ctx_, MethodId("NotesService", method), parsed->as_array());
  }
  std::string Ok(std::string_view method, std::string_view args = "[]") {
    auto r = Call(method, args);
    EXPECT_TRUE(r) << method << " " << args << ": " << r.error().Text();
    return r ? json::Write(*r, json::Indent::kNone) : "";
  }
  std::string Error(std::string_view method, std::string_view args = "[]") {
    auto r = Call(method, args);
    EXPECT_FALSE(r) << method << " " << args;
    return r ? "" : r.error().Text();
  }

  vantrell::testing::TempDir dir_;
  std::shared_ptr<app::Runtime> runtime_;
  std::unique_ptr<NotesService> service_;
  Dispatcher dispatcher_;
  base::Context ctx_;
  std::string folder_;
};

TEST_F(ApiNotesServiceTest, EveryMethodNeedsAnOpenWorkspace) {
  const std::pair<const char*, const char*> calls[] = {{"Create", R"(["","a"])"},
                                                       {"CreateFolder", R"(["","a"])"},
                                                       {"Delete", R"(["a.md"])"},
                                                       {"DeleteFolder", R"(["a"])"},
                                                       {"Ensure", R"(["","a",""])"},
                                                       {"Move", R"(["a.md",""])"},
                                                       {"Probe", R"(["a.md"])"},
                                                       {"Read", R"(["a.md"])"},
                                                       {"Rename", R"(["a.md","b"])"},
                                                       {"RenameFolder", R"(["a","b"])"},
                                                       {"Save", R"(["w","/w","a.md","",""])"},
                                                       {"Search", R"(["a"])"},
                                                       {"Tree", "[]"}};
  for (const auto& [method, args] : calls) {
    EXPECT_EQ(Error(method, args), "рабочее пространство не открыто") << method;
  }
}

TEST_F(ApiNotesServiceTest, TreeCreateAndProbe) {
  Open();
  fs::remove_all(Notes());
  {
    vantrell::testing::ScopedUmask umask(022);
    EXPECT_EQ(Ok("Tree"), "[]");
    // Reading the tree makes no folder; the first note does.
    EXPECT_FALSE(fs::exists(Notes()));
    Ok("Create", R"(["","Plan"])");
  }
  EXPECT_EQ(vantrell::testing::ModeOf(Notes()), 0755u);
  EXPECT_EQ(
      Ok("Create", R"(["","Plan"])"),
      R"({"path":"Plan 2.md","name":"Plan 2","content":"","revision":"e3b0c44298fc1c149afbf4c8"})");
  fs::create_directories(Notes("b"));
  EXPECT_EQ(Ok("Tree"), R"([{"kind":"folder","name":"b","path":"b","children":[]},)"
                        R"({"kind":"note","name":"Plan","path":"Plan.md","children":[]},)"
                        R"({"kind":"note","name":"Plan 2","path":"Plan 2.md","children":[]}])");
  EXPECT_EQ(Ok("Probe", R"(["gone.md"])"), "null");
  EXPECT_EQ(Error("Probe", R"(["../x.md"])"), "путь выходит за пределы заметок");
  EXPECT_EQ(Error("Read", R"(["b"])"), "заметка не найдена");
  EXPECT_EQ(Error("RenameFolder", R"(["","x"])"), "путь выходит за пределы заметок");
  EXPECT_EQ(Error("Rename", R"(["Plan.md","Plan 2"])"),
            "в этой папке уже есть заметка с таким именем");
  EXPECT_EQ(Ok("Ensure", R"(["Shop: spring/./orders/","List","# h\n\n"])"),
            R"({"note":{"path":"Shop- spring/orders/List.md","name":"List","content":"# h\n\n",)"
            R"("revision":")" +
                domain::notes::RevisionOf("# h\n\n") + R"("},"created":true})");
}

TEST_F(ApiNotesServiceTest, SaveReportsConflictsAsResults) {
  std::string w = Open();
  Ok("Create", R"(["","Plan"])");
  std::string rev = domain::notes::RevisionOf("");
  WriteAll(Notes("Plan.md"), "x");
  auto save = [&](std::string_view content, std::string_view base, std::string_view id = "") {
    return R"([")" + std::string(id.empty() ? w : id) + R"(",")" + folder_ + R"(","Plan.md",")" +
           std::string(content) + R"(",")" + std::string(base) + R"("])";
  };
  EXPECT_EQ(Ok("Save", save("mine", rev)), R"({"note":null,"conflict":"changed"})");
  EXPECT_EQ(ReadAll(Notes("Plan.md")), "x");
  EXPECT_EQ(Ok("Save", save("x", rev)), R"({"note":{"path":"Plan.md","name":"Plan","content":"x",)"
                                        R"("revision":"2d711642b726b04401627ca9"},"conflict":""})");
  fs::remove(Notes("Plan.md"));
  EXPECT_EQ(Ok("Save", save("y", "2d711642b726b04401627ca9")),
            R"({"note":null,"conflict":"deleted"})");
  EXPECT_EQ(Ok("Save", save("y", "")), R"({"note":{"path":"Plan.md","name":"Plan","content":"y",)"
                                       R"("revision":"a1fce4363854ff888cff4b8e"},"conflict":""})");
  EXPECT_EQ(Error("Save", save("z", "", "other-workspace")),
            "заметка относится к другому рабочему пространству — оно уже закрыто");
  EXPECT_EQ(ReadAll(Notes("Plan.md")), "y");

  // Text that is not UTF-8 reaches the page with U+FFFD and is never saved over by revision.
  WriteAll(Notes("old.md"), "\xcf\xf0\xe8");
  auto read = Call("Read", R"(["old.md"])");
  ASSERT_TRUE(read);
  EXPECT_EQ(json::Write(read->at("content"), json::Indent::kNone), R"("\ufffd\ufffd\ufffd")");
  std::string old_rev(read->at("revision").as_string());
  EXPECT_EQ(
      Ok("Save", R"([")" + w + R"(",")" + folder_ + R"(","old.md","edited",")" + old_rev + R"("])"),
      R"({"note":null,"conflict":"changed"})");
  EXPECT_EQ(ReadAll(Notes("old.md")), "\xcf\xf0\xe8");
  Ok("Save", R"([")" + w + R"(",")" + folder_ + R"(","old.md","edited",""])");
  EXPECT_EQ(ReadAll(Notes("old.md")), "edited");
}

// A copied workspace folder carries the manifest's identifier: a save meant for the original
// never lands in the copy that is open now.
TEST_F(ApiNotesServiceTest, SaveForACopiedFolderIsRefused) {
  std::string w = Open();
  const std::string original = folder_;
  Ok("Create", R"(["","Plan"])");
  ASSERT_TRUE(runtime_->CloseWorkspace(ctx_));
  const std::string copy = original + "-copy";
  fs::copy(original, copy, fs::copy_options::recursive);
  auto reopened = runtime_->OpenWorkspace(ctx_, copy);
  ASSERT_TRUE(reopened) << reopened.error().Text();
  ASSERT_EQ(reopened->id.String(), w);
  folder_ = copy;
  const std::string rev = domain::notes::RevisionOf("");
  EXPECT_EQ(
      Error("Save", R"([")" + w + R"(",")" + original + R"(","Plan.md","mine",")" + rev + R"("])"),
      "заметка относится к другому рабочему пространству — оно уже закрыто");
  EXPECT_EQ(ReadAll(Notes("Plan.md")), "");
  // The same folder spelt with a trailing slash is the open one.
  Ok("Save", R"([")" + w + R"(",")" + copy + R"(/","Plan.md","mine",")" + rev + R"("])");
  EXPECT_EQ(ReadAll(Notes("Plan.md")), "mine");
}

TEST_F(ApiNotesServiceTest, SearchKeepsAHundredResults) {
  Open();
  for (int i = 0; i < 150; ++i) WriteAll(Notes("n" + std::to_string(i) + ".md"), "needle");
  auto found = Call("Search", R"(["NEEDLE"])");
  ASSERT_TRUE(found);
  ASSERT_EQ(found->as_array().size(), 100u);
  EXPECT_EQ(
      json::Write(found->as_array()[0], json::Indent::kNone),
      R"({"path":"n0.md","name":"n0","nameMatch":false,"hits":[{"line":1,"snippet":"needle"}]})");
}

}  // namespace
}  // namespace vantrell::api
