#include "internal/platform/storage/vault/workspace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "internal/base/crypto.h"
#include "internal/base/syserr.h"
#include "internal/base/time.h"
#include "internal/platform/storage/vault/breakpoints.h"
#include "internal/platform/storage/vault/files.h"

namespace vantrell::platform::storage::vault {
namespace {

namespace fs = std::filesystem;
using domain::workspace::Workspace;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void Put(const std::string& path, std::string_view data) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

unsigned ModeOf(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Every entry below a folder, relative, with a kind letter (d, f, l).
std::set<std::string> Tree(const std::string& root) {
  std::set<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    char kind = it->is_symlink() ? 'l' : it->is_directory() ? 'd' : 'f';
    out.insert(std::string(1, kind) + " " + fs::relative(it->path(), root).string());
  }
  return out;
}

class VaultWorkspaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_umask_ = umask(022);
    char tmpl[] = "/tmp/vt-layout-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ws_ = dir_ + "/ws";
  }
  void TearDown() override {
    fs::remove_all(dir_);
    umask(old_umask_);
  }

  Workspace Record(std::string name = "Demo") const {
    Workspace w;
    w.id = domain::workspace::ID("0b7d8f0e-3c1a-4f7e-9d2b-5a6c7e8f9a0b");
    w.name = std::move(name);
    w.directory = ws_;
    // 2024-05-01T12:34:56.5+03:00 in the local zone of the tests.
    w.created_at = base::Time::FromUnix(1714556096, 500000000, 3 * 3600);
    return w;
  }

  mode_t old_umask_ = 0;
  std::string dir_;
  std::string ws_;
};

TEST_F(VaultWorkspaceTest, WriteMakesServiceFolderIgnoreFileContentFoldersAndManifest) {
  fs::create_directories(ws_);
  Put(ws_ + "/README.md", "mine");
  Put(ws_ + "/notes/old.md", "kept");
  ASSERT_TRUE(WriteWorkspace(Record()).has_value());

  const std::string ignore = Slurp(ws_ + "/.vantrell/.gitignore");
  EXPECT_EQ(ignore.size(), 30u);
  EXPECT_EQ(base::Sha256Hex(ignore),
            "b98cc25b1b541b8dd3079f6d0f0d9267a303404faf1b31e4eb7ae2de94a526aa");
  EXPECT_EQ(Slurp(ws_ + "/.vantrell/workspace.json"),
            "{\n"
            "  \"format\": 1,\n"
            "  \"id\": \"0b7d8f0e-3c1a-4f7e-9d2b-5a6c7e8f9a0b\",\n"
            "  \"name\": \"Demo\",\n"
            "  \"createdAt\": \"2024-05-01T09:34:56.5Z\"\n"
            "}\n");
  EXPECT_EQ(Tree(ws_), (std::set<std::string>{"d .vantrell", "f .vantrell/.gitignore",
                                              "f .vantrell/workspace.json", "d collections",
                                              "d environments", "d mocks", "d mock-servers",
                                              "d notes", "f notes/old.md", "f README.md"}));
  EXPECT_EQ(ModeOf(ws_ + "/.vantrell"), 0700u);  // recorded traffic is its owner's alone
  EXPECT_EQ(ModeOf(ws_ + "/mocks"), 0755u);
  EXPECT_EQ(ModeOf(ws_ + "/.vantrell/.gitignore"), 0644u);
  EXPECT_EQ(ModeOf(ws_ + "/.vantrell/workspace.json"), 0644u);
  EXPECT_TRUE(IsWorkspace(ws_));

  // A hand-edited ignore file is restored on the next write and keeps its permission bits.
  Put(ws_ + "/.vantrell/.gitignore", "changed\n");
  ASSERT_EQ(chmod((ws_ + "/.vantrell/.gitignore").c_str(), 0600), 0);
  ASSERT_TRUE(WriteWorkspace(Record("Renamed")).has_value());
  EXPECT_EQ(Slurp(ws_ + "/.vantrell/.gitignore"), kIgnoreContent);
  EXPECT_EQ(ModeOf(ws_ + "/.vantrell/.gitignore"), 0600u);

  auto read = ReadWorkspace(ws_ + "/./");
  ASSERT_TRUE(read.has_value()) << read.error().Text();
  EXPECT_EQ(read->id.String(), "0b7d8f0e-3c1a-4f7e-9d2b-5a6c7e8f9a0b");
  EXPECT_EQ(read->name, "Renamed");
  EXPECT_EQ(read->directory, ws_);
  EXPECT_EQ(read->created_at, Record().created_at);
  EXPECT_EQ(read->created_at.OffsetSeconds(), 0);
  EXPECT_EQ(read->capture.mode, "all");
  EXPECT_TRUE(read->capture.hosts.empty());
  EXPECT_FALSE(read->trusted);
}

TEST_F(VaultWorkspaceTest, CaptureRulesInTheManifest) {
  Workspace w = Record();
  w.capture.mode = "exclude";
  ASSERT_TRUE(WriteWorkspace(w).has_value());
  const std::string manifest = Slurp(ws_ + "/.vantrell/workspace.json");
  EXPECT_NE(manifest.find("  \"capture\": {\n    \"mode\": \"exclude\",\n    \"hosts\": []\n  }\n"),
            std::string::npos)
      << manifest;
  auto read = ReadWorkspace(ws_);
  ASSERT_TRUE(read.has_value()) << read.error().Text();
  EXPECT_EQ(read->capture.mode, "exclude");

  w.capture.mode = "include";
  w.capture.hosts = {"api.example.com", "*.example.org"};
  ASSERT_TRUE(WriteWorkspace(w).has_value());
  read = ReadWorkspace(ws_);
  ASSERT_TRUE(read.has_value()) << read.error().Text();
  EXPECT_EQ(read->capture.hosts, (std::vector<std::string>{"api.example.com", "*.example.org"}));

  // Keys added by hand, at the top and inside the rules, stay where they were on a rewrite.
  const std::string manifest_path = ws_ + "/.vantrell/workspace.json";
  std::string hand = Slurp(manifest_path);
  hand.replace(hand.find("\"mode\""), 0, "\"x-why\": \"staging only\",\n    ");
  hand.replace(hand.find("\"id\""), 0, "\"comment\": \"team\",\n  ");
  Put(manifest_path, hand);
  w.capture.hosts = {"api.example.com"};
  ASSERT_TRUE(WriteWorkspace(w).has_value());
  const std::string kept = Slurp(manifest_path);
  EXPECT_NE(kept.find("\"comment\": \"team\",\n  \"id\""), std::string::npos) << kept;
  EXPECT_NE(
      kept.find("\"capture\": {\n    \"x-why\": \"staging only\",\n    \"mode\": \"include\",\n"
                "    \"hosts\": [\n      \"api.example.com\"\n    ]\n  }"),
      std::string::npos)
      << kept;

  w.capture = {};
  ASSERT_TRUE(WriteWorkspace(w).has_value());
  EXPECT_EQ(Slurp(ws_ + "/.vantrell/workspace.json").find("capture"), std::string::npos);

  // Rules stored in a rough form are normalised; a bad mode names the manifest.
  const std::string path = ws_ + "/.vantrell/workspace.json";
  Put(path,
      R"({"id":"x","name":"n","capture":{"mode":"include","hosts":["API.Example.com:443"]}})");
  read = ReadWorkspace(ws_);
  ASSERT_TRUE(read.has_value()) << read.error().Text();
  EXPECT_EQ(read->capture.hosts, (std::vector<std::string>{"api.example.com"}));
  Put(path, R"({"id":"x","name":"n","capture":{"mode":"some"}})");
  read = ReadWorkspace(ws_);
  ASSERT_FALSE(read.has_value());
  EXPECT_TRUE(base::Is(read.error(), domain::workspace::ErrCaptureMode));
  EXPECT_EQ(read.error().Text(),
            "фильтр перехвата в " + path + ": " + domain::workspace::ErrCaptureMode.Text());
  Put(path, R"({"id":"x","name":"n","capture":null})");
  read = ReadWorkspace(ws_);
  ASSERT_TRUE(read.has_value()) << read.error().Text();
  EXPECT_EQ(read->capture.mode, "all");
}

TEST_F(VaultWorkspaceTest, ManifestReading) {
  const std::string path = ws_ + "/.vantrell/workspace.json";
  struct Case {
    std::string what;
    std::string manifest;  // empty: no manifest file
    std::function<void(const base::Result<Workspace>&)> check;
  };
  const std::vector<Case> cases = {
      {"no manifest", "",
       [](const base::Result<Workspace>& r) {
         ASSERT_FALSE(r.has_value());
         EXPECT_TRUE(r.error().SameAs(ErrNotWorkspace));
       }},
      {"newer format", R"({"format":2,"id":"x","name":"n"})",
       [](const base::Result<Workspace>& r) {
         ASSERT_FALSE(r.has_value());
         EXPECT_EQ(r.error().Text(),
                   "пространство создано более новой версией Vantrell (формат 2) — обновите "
                   "приложение");
       }},
      {"no format, unknown keys, local time",
       R"({"id":"x","name":" Demo ","createdAt":"2024-05-01T12:00:00+03:00","extra":[1]})",
       [this](const base::Result<Workspace>& r) {
         ASSERT_TRUE(r.has_value()) << r.error().Text();
         EXPECT_EQ(r->name, " Demo ");  // not trimmed when read
         EXPECT_EQ(base::FormatRfc3339Nano(r->created_at), "2024-05-01T09:00:00Z");
         EXPECT_EQ(r->directory, ws_);
       }},
      {"format 0 and no time", R"({"format":0,"id":"x","name":"n"})",
       [](const base::Result<Workspace>& r) {
         ASSERT_TRUE(r.has_value()) << r.error().Text();
         EXPECT_TRUE(r->created_at.IsZero());
       }},
      {"negative format", R"({"format":-3,"id":"x","name":"n"})",
       [](const base::Result<Workspace>& r) { EXPECT_TRUE(r.has_value()); }},
      {"blank name", R"({"id":"x","name":"  "})",
       [path](const base::Result<Workspace>& r) {
         ASSERT_FALSE(r.has_value());
         EXPECT_TRUE(base::Is(r.error(), domain::workspace::ErrWorkspaceNameEmpty));
         EXPECT_EQ(r.error().Text(), "описание пространства " + path +
                                         ": имя рабочего пространства не может быть пустым");
       }},
      {"hidden characters written by an earlier build",
       R"({"id":"x","name":"Demo\u202e\u2067 \u0007x"})",
       [](const base::Result<Workspace>& r) {
         ASSERT_TRUE(r.has_value()) << r.error().Text();
         EXPECT_EQ(r->name, "Demo x");
       }},
      {"no identifier", R"({"name":"n"})",
       [path](const base::Result<Workspace>& r) {
         ASSERT_FALSE(r.has_value());
         EXPECT_EQ(r.error().Text(), "в описании пространства " + path + " нет идентификатора");
       }},
      {"not JSON", "{",
       [](const base::Result<Workspace>& r) {
         ASSERT_FALSE(r.has_value());
         EXPECT_TRUE(r.error().Text().starts_with("разобрать workspace.json: "))
             << r.error().Text();
       }},
      {"wrong type", R"({"id":"x","name":5})",
       [](const base::Result<Workspace>& r) {
         ASSERT_FALSE(r.has_value());
         EXPECT_NE(r.error().Text().find("name"), std::string::npos) << r.error().Text();
       }},
      {"bad time", R"({"id":"x","name":"n","createdAt":"yesterday"})",
       [](const base::Result<Workspace>& r) {
         ASSERT_FALSE(r.has_value());
         EXPECT_TRUE(r.error().Text().starts_with("разобрать workspace.json: поле «createdAt»"))
             << r.error().Text();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(ws_);
    fs::create_directories(ws_ + "/.vantrell");
    if (!c.manifest.empty()) Put(path, c.manifest);
    c.check(ReadWorkspace(ws_));
    EXPECT_EQ(IsWorkspace(ws_), !c.manifest.empty());
  }
}

TEST_F(VaultWorkspaceTest, LinksAndWrongKindsRefuseTheFolderAndWriteNothing) {
  // Eight folders, then seven files of the service folder, in the order they are checked.
  const std::vector<std::pair<std::string, bool>> entries = {{".vantrell", true},
                                                             {".vantrell/bodies", true},
                                                             {"collections", true},
                                                             {"environments", true},
                                                             {"notes", true},
                                                             {"mocks", true},
                                                             {"mock-servers", true},
                                                             {"monitors", true},
                                                             {".vantrell/workspace.json", false},
                                                             {".vantrell/workspace.db", false},
                                                             {".vantrell/workspace.db-wal", false},
                                                             {".vantrell/workspace.db-shm", false},
                                                             {".vantrell/local.json", false},
                                                             {".vantrell/breakpoints.json", false},
                                                             {".vantrell/.gitignore", false}};
  fs::create_directories(dir_ + "/outside");
  Put(dir_ + "/outside/file", "x");
  for (const auto& [rel, is_folder] : entries) {
    SCOPED_TRACE(rel);
    fs::remove_all(ws_);
    fs::create_directories(ws_ + "/" + fs::path(rel).parent_path().string());
    fs::create_symlink(is_folder ? dir_ + "/outside" : dir_ + "/outside/file", ws_ + "/" + rel);
    const std::set<std::string> before = Tree(ws_);

    auto read = ReadWorkspace(ws_);
    ASSERT_FALSE(read.has_value());
    EXPECT_TRUE(base::Is(read.error(), ErrUnsafeLayout));
    EXPECT_EQ(read.error().Text(), ErrUnsafeLayout.Text() + " (" + rel + ")");
    auto written = WriteWorkspace(Record());
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().Text(), ErrUnsafeLayout.Text() + " (" + rel + ")");
    EXPECT_EQ(Tree(ws_), before);
    EXPECT_EQ(Tree(dir_ + "/outside"), (std::set<std::string>{"f file"}));
  }

  EXPECT_EQ(ErrUnsafeLayout.Text() + " (.vantrell/workspace.db-shm)",
            "в пространстве есть символическая ссылка там, где должна быть папка или файл "
            "Vantrell. Такое пространство не открывается: через ссылку приложение могло бы "
            "читать, перезаписывать или удалять файлы за его пределами "
            "(.vantrell/workspace.db-shm)");

  // Entries of the wrong kind are refused too, and named for what they are, not as links.
  struct WrongKind {
    std::string rel;
    std::function<void(const std::string&)> make;
    std::string_view text;
  };
  const std::vector<WrongKind> wrong = {
      {"notes", [](const std::string& p) { Put(p, "a file where a folder belongs"); },
       kLayoutNotFolder},
      {".vantrell/workspace.json", [](const std::string& p) { fs::create_directories(p); },
       kLayoutNotFile},
      {".vantrell/workspace.db", [](const std::string& p) { fs::create_directories(p); },
       kLayoutNotFile},
      {".vantrell/workspace.db-wal",
       [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, kLayoutNotFile},
  };
  base::Status st = base::Ok();
  for (const WrongKind& w : wrong) {
    SCOPED_TRACE(w.rel);
    fs::remove_all(ws_);
    fs::create_directories(ws_ + "/.vantrell");
    w.make(ws_ + "/" + w.rel);
    st = CheckLayout(ws_);
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(base::Is(st.error(), ErrUnsafeLayout));
    EXPECT_EQ(st.error().Text(), std::string(w.text) + " (" + w.rel + ")");
    EXPECT_EQ(st.error().Text().find("символическая"), std::string::npos);
  }
  EXPECT_FALSE(IsWorkspace(ws_));

  // A folder whose entries cannot be examined is reported as that, with the system's cause.
  if (geteuid() != 0) {
    fs::remove_all(ws_);
    fs::create_directories(ws_ + "/inner");
    ASSERT_EQ(chmod(ws_.c_str(), 0), 0);
    st = CheckLayout(ws_);
    ASSERT_EQ(chmod(ws_.c_str(), 0755), 0);
    ASSERT_FALSE(st.has_value());
    EXPECT_FALSE(base::Is(st.error(), ErrUnsafeLayout));
    EXPECT_EQ(base::Errno(st.error()), EACCES);
  }

  // The first failing entry is named: the service folder before the content folders.
  fs::remove_all(ws_);
  fs::create_directories(ws_);
  fs::create_symlink(dir_ + "/outside", ws_ + "/monitors");
  fs::create_symlink(dir_ + "/outside", ws_ + "/.vantrell");
  st = CheckLayout(ws_);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), ErrUnsafeLayout.Text() + " (.vantrell)");
}

TEST_F(VaultWorkspaceTest, IsWorkspaceFollowsLinks) {
  fs::create_directories(ws_ + "/.vantrell");
  Put(dir_ + "/real.json", "{}");
  fs::create_symlink(dir_ + "/real.json", ws_ + "/.vantrell/workspace.json");
  EXPECT_TRUE(IsWorkspace(ws_));
  EXPECT_FALSE(IsWorkspace(dir_ + "/missing"));
}

// The answer of IsEmptyDirectory as text: "true", "false" or the error.
std::string Empty(const std::string& path) {
  auto r = IsEmptyDirectory(path);
  if (!r) return r.error().Text();
  return *r ? "true" : "false";
}

TEST_F(VaultWorkspaceTest, EmptyFolders) {
  EXPECT_EQ(Empty(dir_ + "/missing"), "true");
  fs::create_directories(ws_);
  EXPECT_EQ(Empty(ws_), "true");
  Put(ws_ + "/.DS_Store", "");
  EXPECT_EQ(Empty(ws_), "true");
  Put(ws_ + "/.x", "");
  EXPECT_EQ(Empty(ws_), "false");
  fs::remove(ws_ + "/.x");
  fs::create_directories(ws_ + "/sub");
  EXPECT_EQ(Empty(ws_), "false");

  Put(dir_ + "/file", "x");
  EXPECT_EQ(Empty(dir_ + "/file"),
            "прочитать папку " + dir_ + "/file: открыть " + dir_ + "/file: это не папка");
}

TEST_F(VaultWorkspaceTest, LegacyLocalState) {
  LegacyLocalState state;
  state.active_environment = "stale";
  ASSERT_TRUE(ReadLegacyLocalState(ws_, &state).has_value());
  EXPECT_EQ(state.active_environment, "");
  EXPECT_TRUE(state.mock_servers.empty());

  Put(ws_ + "/.vantrell/local.json",
      R"({"activeEnvironment":"env-1","mockServers":{"b":{"running":true},"a":{"network":true,"running":null}},"x":1})");
  ASSERT_TRUE(ReadLegacyLocalState(ws_, &state).has_value());
  EXPECT_EQ(state.active_environment, "env-1");
  EXPECT_EQ(state.mock_servers,
            (std::map<std::string, LocalMockServer>{{"a", {false, true}}, {"b", {true, false}}}));

  Put(ws_ + "/.vantrell/local.json", R"({"activeEnvironment":"env-2","mockServers":[]})");
  auto st = ReadLegacyLocalState(ws_, &state);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Text().starts_with("разобрать local.json: ")) << st.error().Text();
  EXPECT_EQ(state.active_environment, "env-2");  // what was read before the failure
}

TEST_F(VaultWorkspaceTest, BreakpointFiles) {
  const std::string path = ws_ + "/.vantrell/breakpoints.json";
  domain::mocks::Breakpoints set;
  set.enabled = false;
  auto st = ReadLegacyBreakpoints(ws_, &set);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(base::IsNotExist(st.error()));
  EXPECT_TRUE(set.enabled);
  EXPECT_TRUE(set.rules.empty());

  Put(path, "not json");
  st = ReadBreakpointsFile(path, &set);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Text().starts_with("разобрать breakpoints.json: ")) << st.error().Text();
  EXPECT_TRUE(set.enabled);

  Put(path, R"({"rules":[{"id":"a","enabled":true,"match":{"path":"/x"},"request":"yes"}]})");
  set.rules.push_back({});
  st = ReadBreakpointsFile(path, &set);
  ASSERT_FALSE(st.has_value());
  EXPECT_NE(st.error().Text().find("rules[0].request"), std::string::npos) << st.error().Text();
  EXPECT_TRUE(set.rules.empty());

  // Rules are normalised; those without an identifier or invalid ones are dropped.
  Put(path, R"({"enabled":false,"rules":[
    {"id":"bad-path","enabled":true,"match":{"path":"x"},"request":true},
    {"id":"ok","enabled":true,"match":{"method":" get ","host":"[API.Example.COM.]:8443","path":" /api/** "},"request":true},
    {"id":"","enabled":true,"match":{"path":"/y"},"request":true},
    {"id":"no-stage","enabled":true,"match":{"path":"/z"}},
    null,
    {"id":"off","match":{"path":"/w"},"response":true}]})");
  ASSERT_TRUE(ReadBreakpointsFile(path, &set).has_value());
  EXPECT_FALSE(set.enabled);
  ASSERT_EQ(set.rules.size(), 2u);
  EXPECT_EQ(set.rules[0].id.String(), "ok");
  EXPECT_EQ(set.rules[0].match, (domain::mocks::Match{"GET", "api.example.com", "/api/**"}));
  EXPECT_EQ(set.rules[1].id.String(), "off");
  EXPECT_FALSE(set.rules[1].enabled);

  Put(path, R"({"rules":[]})");
  ASSERT_TRUE(ReadBreakpointsFile(path, &set).has_value());
  EXPECT_TRUE(set.enabled);

  // A link in place of the file is refused, never followed.
  fs::remove(path);
  Put(dir_ + "/elsewhere.json", R"({"enabled":false})");
  fs::create_symlink(dir_ + "/elsewhere.json", path);
  st = ReadBreakpointsFile(path, &set);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(set.enabled);
}

TEST(VaultBreakpointEncoding, KeysInOrderAndEmptyList) {
  EXPECT_EQ(base::json::Write(EncodeBreakpoints({})),
            "{\n  \"enabled\": true,\n  \"rules\": []\n}");
  domain::mocks::Breakpoints set{false, {}};
  domain::mocks::Breakpoint b;
  b.id = domain::mocks::BreakpointID("id<1>");
  b.enabled = true;
  b.match = {"GET", "h", "/p"};
  b.response = true;
  set.rules.push_back(b);
  EXPECT_EQ(base::json::Write(EncodeBreakpoints(set)),
            "{\n"
            "  \"enabled\": false,\n"
            "  \"rules\": [\n"
            "    {\n"
            "      \"id\": \"id\\u003c1\\u003e\",\n"
            "      \"enabled\": true,\n"
            "      \"match\": {\n"
            "        \"method\": \"GET\",\n"
            "        \"host\": \"h\",\n"
            "        \"path\": \"/p\"\n"
            "      },\n"
            "      \"request\": false,\n"
            "      \"response\": true\n"
            "    }\n"
            "  ]\n"
            "}");
}

}  // namespace
}  // namespace vantrell::platform::storage::vault
