// A workspace kept in git, end to end: the harness runs the real back end and real git works
// on its folder as a teammate would (copies, commits, checkouts). After each step: which file
// holds which identifier, what every service lists and what `git status` says.
#include <gmock/gmock.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "internal/base/process.h"
#include "internal/testing/listener.h"
#include "tests/harness_fixture.h"

namespace vantrell::testing {
namespace {

using ::testing::HasSubstr;

std::string Str(const json::Value& v) { return v.is_string() ? std::string(v.as_string()) : ""; }

class GitWorkspaceHarnessTest : public HarnessIntegrationTest {
 protected:
  // A new workspace "Demo" in ~/Projects, opened; its folder.
  std::string CreateWorkspace() {
    fs::create_directories(root_ / "home" / "Projects");
    json::Value ws = Call("WorkspaceService.Create",
                          Args({json::Value((root_ / "home" / "Projects").string()), "Demo"}));
    dir_ = Str(ws.at("directory"));
    return dir_;
  }
  Got Git(std::vector<std::string> args) {
    std::vector<std::string> argv = {"git",
                                     "-C",
                                     dir_,
                                     "-c",
                                     "user.name=Team",
                                     "-c",
                                     "user.email=team@example.invalid",
                                     "-c",
                                     "core.quotepath=off"};
    argv.insert(argv.end(), args.begin(), args.end());
    return Tool(std::move(argv));
  }
  // Tracked files that differ from the last commit (untracked copies are not listed).
  std::string Changed() { return Git({"status", "--porcelain", "--untracked-files=no"}).out; }
  std::string IdIn(const std::string& rel) {
    auto v = json::Parse(ReadFile(fs::path(dir_) / rel));
    return v && v->is_object() && v->as_object().contains("id") ? Str(v->at("id")) : "";
  }
  void Copy(const std::string& from, const std::string& to) {
    fs::copy(fs::path(dir_) / from, fs::path(dir_) / to, fs::copy_options::recursive);
  }
  // Every listing of the stores that read identifiers from files.
  void ListAll() {
    Call("ClientService.Tree");
    Call("ClientService.Environments");
    Call("MocksService.List");
    Call("MockServerService.List");
    Call("MonitoringService.Tree");
  }

  std::string dir_;
};

// The originals and where their copies go, by store: the copies are named to sort before and
// after the original.
struct Item {
  std::string original;  // relative to the workspace
  std::string id_file;   // the file that holds the identifier, relative to the item
  std::string before, after;
};

TEST_F(GitWorkspaceHarnessTest, CopiesOpenOrClosedNeverTakeTheOriginalsIdentity) {
  CreateWorkspace();
  Call("WorkspaceService.Trust");
  const int port = FreeLoopbackPort();
  json::Value request = Call("ClientService.NewRequest", Args({json::Value("")}));
  request.as_object()["name"] = "Контрольный запрос";
  request.as_object()["url"] = "http://127.0.0.1:1/";
  const std::string request_id =
      Str(Call("ClientService.SaveRequest", Args({json::Value(""), request})).at("id"));
  json::Value mock = Call("MocksService.New");
  mock.as_object()["name"] = "users";
  const std::string mock_id = Str(Call("MocksService.Save", Args({mock})).at("id"));
  const std::string env_id =
      Str(Call("ClientService.SaveEnvironment",
               Args({json::Object{{"id", ""}, {"name", "dev"}, {"variables", json::Array()}}}))
              .at("id"));
  json::Value draft = Call("MonitoringService.Draft");
  draft.as_object()["name"] = "shop";
  draft.as_object()["paused"] = true;
  draft.as_object()["request"].as_object()["url"] = "http://127.0.0.1:1/";
  const std::string monitor_id =
      Str(Call("MonitoringService.Save", Args({json::Value(""), draft})).at("id"));
  const std::string server_id = Str(Call("MockServerService.Create", Args({"b.test"})).at("id"));
  Call("MockServerService.Update", Args({json::Value(server_id), "b.test", port}));
  Call("MockServerService.Start", Args({json::Value(server_id)}));
  Call("MockServerService.SetNetworkAccess", Args({json::Value(server_id), false}));

  const std::vector<Item> items = {
      {"collections/Контрольный запрос.request.json", "", "collections/0 copy.request.json",
       "collections/zz copy.request.json"},
      {"mocks/users.mock.json", "", "mocks/0 copy.mock.json", "mocks/zz copy.mock.json"},
      {"environments/dev.environment.json", "", "environments/0 copy.environment.json",
       "environments/zz copy.environment.json"},
      {"monitors/shop.monitor.json", "", "monitors/0 copy.monitor.json",
       "monitors/zz copy.monitor.json"},
      {"mock-servers/b.test", "/server.json", "mock-servers/0 copy", "mock-servers/zz copy"},
  };
  const std::vector<std::string> ids = {request_id, mock_id, env_id, monitor_id, server_id};
  for (size_t i = 0; i < items.size(); ++i) {
    ASSERT_EQ(IdIn(items[i].original + items[i].id_file), ids[i]) << items[i].original;
  }
  ASSERT_EQ(Git({"init", "-q"}).code, 0);
  ASSERT_EQ(Git({"add", "-A"}).code, 0);
  ASSERT_EQ(Git({"commit", "-q", "-m", "workspace"}).code, 0);

  // Every copy has an identifier of its own, and no original file is rewritten.
  auto check = [&](const std::string& when) {
    ListAll();
    EXPECT_EQ(Changed(), "") << when;
    std::set<std::string> seen;
    for (size_t i = 0; i < items.size(); ++i) {
      const Item& it = items[i];
      EXPECT_EQ(IdIn(it.original + it.id_file), ids[i]) << when << ": " << it.original;
      for (const std::string& rel : {it.before, it.after}) {
        const std::string id = IdIn(rel + it.id_file);
        EXPECT_FALSE(id.empty()) << when << ": " << rel;
        EXPECT_NE(id, ids[i]) << when << ": " << rel;
        EXPECT_TRUE(seen.insert(id).second) << when << ": " << rel;
      }
    }
    // The running server, its flags and its port stay with the original.
    json::Value states = Call("MockServerService.States");
    int running = 0;
    for (const json::Value& s : states.as_array()) {
      if (s.at("running") == json::Value(true)) {
        ++running;
        EXPECT_EQ(Str(s.at("id")), server_id) << when;
      }
    }
    EXPECT_EQ(running, 1) << when << ": " << Compact(states);
    Got got = Tool({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "20",
                    "http://127.0.0.1:" + std::to_string(port) + "/nothing"});
    EXPECT_EQ(got.out, "404") << when;
  };

  // While open: copies made beside the originals.
  for (const Item& it : items) {
    Copy(it.original, it.before);
    Copy(it.original, it.after);
  }
  check("open");

  // While closed (a pull that brings copies): the originals are remembered across the close;
  // then once more with nothing remembered (a fresh clone), where the file named after its
  // item keeps the identifier.
  for (const std::string when : {"closed", "fresh clone"}) {
    Call("WorkspaceService.Close");
    for (const Item& it : items) {
      fs::remove_all(fs::path(dir_) / it.before);
      fs::remove_all(fs::path(dir_) / it.after);
      Copy(it.original, it.before);
      Copy(it.original, it.after);
    }
    if (when == "fresh clone") {
      for (const auto& e : fs::directory_iterator(fs::path(dir_) / ".vantrell")) {
        if (e.path().filename().string().starts_with("identities.")) fs::remove(e.path());
      }
    }
    Call("WorkspaceService.Open", Args({json::Value(dir_)}));
    check(when);
  }
}

// Waits (generously) until `done` holds; whether it did.
bool Within(const std::function<bool()>& done) {
  for (int i = 0; i < 1200; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

std::vector<std::string> Files(const json::Value& unreadable) {
  std::vector<std::string> out;
  for (const json::Value& f : unreadable.as_array()) {
    out.push_back(Str(f.at("file")));
    EXPECT_FALSE(Str(f.at("problem")).empty()) << Compact(f);
  }
  return out;
}

// Two teammates edit one rule, one environment and one server on two branches; the merge
// leaves conflict markers in all three, and each is listed with its reason, none dropped.
TEST_F(GitWorkspaceHarnessTest, AMergeWithConflictsListsEveryConflictedFile) {
  CreateWorkspace();
  json::Value mock = Call("MocksService.New");
  mock.as_object()["name"] = "users";
  Call("MocksService.Save", Args({mock}));
  const std::string env_id =
      Str(Call("ClientService.SaveEnvironment",
               Args({json::Object{{"id", ""}, {"name", "dev"}, {"variables", json::Array()}}}))
              .at("id"));
  Call("ClientService.SetActiveEnvironment", Args({json::Value(env_id)}));
  const std::string server_id = Str(Call("MockServerService.Create", Args({"shop"})).at("id"));
  Call("NotesService.Create", Args({"", "План"}));
  std::ofstream(fs::path(dir_) / "notes" / "План.md") << "base\n";
  ASSERT_EQ(Git({"init", "-q", "-b", "main"}).code, 0);
  ASSERT_EQ(Git({"add", "-A"}).code, 0);
  ASSERT_EQ(Git({"commit", "-q", "-m", "base"}).code, 0);
  const std::vector<std::string> conflicted = {"mocks/users.mock.json",
                                               "environments/dev.environment.json",
                                               "mock-servers/shop/server.json"};
  // Each side changes the same line: the name.
  auto edit = [&](const std::string& branch, const std::string& name) {
    ASSERT_EQ(Git({"checkout", "-q", "-B", branch, "main"}).code, 0);
    for (const std::string& rel : conflicted) {
      std::string text = ReadFile(fs::path(dir_) / rel);
      const std::string old = rel.starts_with("mocks/")          ? "\"users\""
                              : rel.starts_with("environments/") ? "\"dev\""
                                                                 : "\"shop\"";
      text.replace(text.find(old), old.size(), "\"" + name + "\"");
      std::ofstream(fs::path(dir_) / rel, std::ios::trunc) << text;
    }
    std::ofstream(fs::path(dir_) / "notes" / "План.md", std::ios::trunc) << name << "\n";
    ASSERT_EQ(Git({"commit", "-q", "-am", name}).code, 0);
  };
  edit("mine", "mine");
  edit("theirs", "theirs");
  ASSERT_EQ(Git({"checkout", "-q", "mine"}).code, 0);
  EXPECT_NE(Git({"merge", "-q", "theirs"}).code, 0);
  for (const std::string& rel : conflicted) {
    ASSERT_THAT(ReadFile(fs::path(dir_) / rel), HasSubstr("<<<<<<<")) << rel;
  }
  EXPECT_EQ(Call("MocksService.List").as_array().size(), 0u);
  EXPECT_EQ(Files(Call("MocksService.Unreadable")), std::vector<std::string>{"users.mock.json"});
  EXPECT_EQ(Files(Call("ClientService.UnreadableEnvironments")),
            std::vector<std::string>{"dev.environment.json"});
  EXPECT_EQ(Files(Call("MockServerService.Unreadable")),
            std::vector<std::string>{"shop/server.json"});
  // A note is text: it stays in the tree and opens with the markers, to be resolved there.
  EXPECT_EQ(Str(Call("NotesService.Tree").as_array().at(0).at("name")), "План");
  EXPECT_THAT(Str(Call("NotesService.Read", Args({"План.md"})).at("content")),
              HasSubstr("<<<<<<<"));
  // The active environment stays chosen while its file does not read.
  EXPECT_EQ(Str(Call("ClientService.ActiveEnvironment")), env_id);
  // Nothing the program did touched the conflicted files.
  for (const std::string& rel : conflicted) {
    EXPECT_THAT(ReadFile(fs::path(dir_) / rel), HasSubstr(">>>>>>> theirs")) << rel;
  }
  // Resolved, each comes back under its own identifier.
  ASSERT_EQ(Git({"checkout", "-q", "--theirs", "--", "."}).code, 0);
  EXPECT_EQ(Call("MocksService.List").as_array().size(), 1u);
  EXPECT_EQ(Call("MocksService.Unreadable"), json::Array());
  EXPECT_EQ(Str(Call("MockServerService.List").as_array().at(0).at("id")), server_id);
  EXPECT_EQ(Call("ClientService.UnreadableEnvironments"), json::Array());
  EXPECT_EQ(IdIn("environments/dev.environment.json"), env_id);
}

// A checkout of a branch without a running server's folder stops that server: its port is
// released and a server of the branch starts on it.
TEST_F(GitWorkspaceHarnessTest, ACheckoutWithoutARunningServersFolderReleasesItsPort) {
  CreateWorkspace();
  Call("WorkspaceService.Trust");
  const int port = FreeLoopbackPort();
  ASSERT_EQ(Git({"init", "-q", "-b", "main"}).code, 0);
  ASSERT_EQ(Git({"commit", "-q", "--allow-empty", "-m", "empty"}).code, 0);
  ASSERT_EQ(Git({"checkout", "-q", "-b", "with-server"}).code, 0);
  const std::string id = Str(Call("MockServerService.Create", Args({"b.test"})).at("id"));
  Call("MockServerService.Update", Args({json::Value(id), "b.test", port}));
  Call("MockServerService.Start", Args({json::Value(id)}));
  ASSERT_EQ(Git({"add", "-A"}).code, 0);
  ASSERT_EQ(Git({"commit", "-q", "-m", "server"}).code, 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/x";
  auto answers = [&] {
    return Tool({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "20", url})
        .out;
  };
  ASSERT_EQ(answers(), "404");
  ASSERT_EQ(Git({"checkout", "-q", "main"}).code, 0);
  ASSERT_FALSE(fs::exists(fs::path(dir_) / "mock-servers" / "b.test"));
  // Until the engine stops a request gets the unavailable problem; then nothing answers.
  EXPECT_TRUE(Within([&] { return answers() == "000"; })) << answers();
  EXPECT_EQ(Call("MockServerService.States"), json::Array());
  const std::string other = Str(Call("MockServerService.Create", Args({"c.test"})).at("id"));
  Call("MockServerService.Update", Args({json::Value(other), "c.test", port}));
  json::Value started = Call("MockServerService.Start", Args({json::Value(other)}));
  EXPECT_EQ(started.at("running"), json::Value(true)) << Compact(started);
  EXPECT_EQ(answers(), "404");
}

// git keeps no empty folders, so a fresh clone or a `git clean -fdx` leaves a workspace
// without its empty content folders: every store lists them as empty and makes its folder
// again with the first save.
TEST_F(GitWorkspaceHarnessTest, MissingContentFoldersAreEmptyAndComeBackWithTheFirstSave) {
  CreateWorkspace();
  const std::vector<std::string> folders = {"collections",  "environments", "mocks",
                                            "mock-servers", "notes",        "monitors"};
  for (const std::string& f : folders) fs::remove(fs::path(dir_) / f);  // empty: a clean takes it
  EXPECT_EQ(Call("ClientService.Tree"), json::Array());
  EXPECT_EQ(Call("ClientService.Environments"), json::Array());
  EXPECT_EQ(Call("MocksService.List"), json::Array());
  EXPECT_EQ(Call("MockServerService.List"), json::Array());
  EXPECT_EQ(Call("NotesService.Tree"), json::Array());
  EXPECT_EQ(Call("MonitoringService.Tree"), json::Array());
  for (const std::string& f : folders) {
    EXPECT_FALSE(fs::exists(fs::path(dir_) / f)) << "a listing made " << f;
  }
  json::Value request = Call("ClientService.NewRequest", Args({json::Value("")}));
  Call("ClientService.SaveRequest", Args({json::Value(""), request}));
  Call("ClientService.SaveEnvironment",
       Args({json::Object{{"id", ""}, {"name", "dev"}, {"variables", json::Array()}}}));
  Call("MocksService.Save", Args({Call("MocksService.New")}));
  Call("MockServerService.Create", Args({"shop"}));
  Call("NotesService.Create", Args({"", "План"}));
  json::Value draft = Call("MonitoringService.Draft");
  draft.as_object()["paused"] = true;
  draft.as_object()["request"].as_object()["url"] = "http://127.0.0.1:1/";
  Call("MonitoringService.Save", Args({json::Value(""), draft}));
  for (const std::string& f : folders) {
    EXPECT_TRUE(fs::is_directory(fs::path(dir_) / f)) << f;
    EXPECT_FALSE(fs::is_empty(fs::path(dir_) / f)) << f;
  }
}

}  // namespace
}  // namespace vantrell::testing
