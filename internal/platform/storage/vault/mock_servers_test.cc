#include "internal/platform/storage/vault/mock_servers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "internal/testing/files.h"

namespace vantrell::platform::storage::vault {
namespace {

namespace fs = std::filesystem;
namespace mocks = domain::mocks;
using ::testing::ElementsAre;
using vantrell::testing::ReadAll;

// Writes a file, creating its folders.
void WriteAll(const std::string& path, std::string_view data) {
  fs::create_directories(fs::path(path).parent_path());
  vantrell::testing::WriteAll(path, data);
}

base::Context Bg() { return base::Context::Background(); }

mocks::Endpoint Ep(std::string id, std::string name, std::string path, std::string folder = "") {
  mocks::Endpoint e;
  e.id = mocks::ID(std::move(id));
  e.name = std::move(name);
  e.enabled = true;
  e.match.path = std::move(path);
  e.match.host = "example.com";
  e.response.status = 200;
  e.response.headers = {{"Content-Type", "application/json"}};
  e.folder = std::move(folder);
  return e;
}

mocks::BodyChange Text(std::string content) {
  mocks::BodyChange c;
  c.mode = mocks::BodyMode::kBytes;
  c.content = std::move(content);
  return c;
}

std::vector<std::string> Names(const std::vector<mocks::Server>& servers) {
  std::vector<std::string> out;
  for (const auto& s : servers) out.push_back(s.name);
  return out;
}

class MockServersStore : public ::testing::Test {
 protected:
  vantrell::testing::TempDir dir{"vt-mock-servers"};
  std::string root = dir.At("mock-servers");
  MockServers store{root};
  const mocks::ServerID id{"srv-1"};
};

TEST_F(MockServersStore, SavesAManifestAndEndpointFilesInFolders) {
  auto s = store.SaveServer(Bg(), id, "  Новый мок-сервер ", 9091);
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_EQ(ReadAll(root + "/Новый мок-сервер/server.json"),
            "{\n  \"id\": \"srv-1\",\n  \"name\": \"Новый мок-сервер\",\n  \"port\": 9091\n}\n");

  auto saved = store.SaveEndpoint(Bg(), id, Ep("e1", "users", "/api/v1/users", "api/v1"),
                                  Text(R"({"next":"{{baseUrl}}/x"})"));
  ASSERT_TRUE(saved) << saved.error().Text();
  const std::string ep = root + "/Новый мок-сервер/api/v1/users.endpoint.json";
  ASSERT_TRUE(fs::exists(ep));
  EXPECT_TRUE(fs::exists(root + "/Новый мок-сервер/api/v1/users.body.json"));
  EXPECT_THAT(ReadAll(ep), ::testing::HasSubstr("\"host\": \"\""));
  EXPECT_THAT(saved->folders, ElementsAre("api", "api/v1"));
  ASSERT_EQ(saved->endpoints.size(), 1u);
  EXPECT_EQ(saved->endpoints[0].folder, "api/v1");

  // A rename moves the file and its body; a new folder moves both again.
  auto renamed = store.SaveEndpoint(Bg(), id, Ep("e1", "people", "/p", "x"), {});
  ASSERT_TRUE(renamed) << renamed.error().Text();
  EXPECT_FALSE(fs::exists(ep));
  EXPECT_TRUE(fs::exists(root + "/Новый мок-сервер/x/people.endpoint.json"));
  EXPECT_TRUE(fs::exists(root + "/Новый мок-сервер/x/people.body.json"));

  auto outside = store.SaveEndpoint(Bg(), id, Ep("e2", "n", "/n", "../x"), {});
  ASSERT_FALSE(outside);
  EXPECT_TRUE(base::Is(outside.error(), mocks::ErrOutsideServer));
}

TEST_F(MockServersStore, AddsNewEndpointsBesideEachOtherWithTheirBodies) {
  ASSERT_TRUE(store.SaveServer(Bg(), id, "Drafted", 9091));
  ASSERT_TRUE(store.AddEndpoint(Bg(), id, Ep("e1", "users", "/v1/users", "v1"), Text("one")));
  ASSERT_TRUE(store.AddEndpoint(Bg(), id, Ep("e2", "users", "/v2/users", "v1"), Text("two")));
  auto s = store.Get(Bg(), id);
  ASSERT_TRUE(s) << s.error().Text();
  ASSERT_EQ(s->endpoints.size(), 2u);
  std::map<std::string, std::string> bodies;  // path -> body
  for (const mocks::Endpoint& e : s->endpoints) {
    EXPECT_EQ(e.folder, "v1");
    bodies[e.match.path] = ReadAll(e.response.body_file);
  }
  EXPECT_EQ(bodies,
            (std::map<std::string, std::string>{{"/v1/users", "one"}, {"/v2/users", "two"}}));

  struct Case {
    mocks::ServerID server;
    mocks::Endpoint endpoint;
    base::Error want;
  } cases[] = {
      {mocks::ServerID("none"), Ep("e3", "n", "/n"), mocks::ErrServerNotFound},
      {id, Ep("", "n", "/n"), ErrEndpointNoID},
      {id, Ep("e3", "n", "/n", "../x"), mocks::ErrOutsideServer},
  };
  for (const Case& c : cases) {
    base::Status st = store.AddEndpoint(Bg(), c.server, c.endpoint, Text("x"));
    ASSERT_FALSE(st) << c.endpoint.id.String();
    EXPECT_TRUE(base::Is(st.error(), c.want)) << st.error().Text();
  }
  EXPECT_EQ(store.Get(Bg(), id)->endpoints.size(), 2u);
}

// Every file below a server's folder but its manifest, by relative path, with its content.
std::map<std::string, std::string> FilesOf(const std::string& folder) {
  std::map<std::string, std::string> out;
  for (const auto& f : fs::recursive_directory_iterator(folder)) {
    if (!f.is_regular_file() || f.path().filename() == "server.json") continue;
    out[fs::relative(f.path(), folder).string()] = ReadAll(f.path().string());
  }
  return out;
}

TEST_F(MockServersStore, SavesManyEndpointsAsSavingThemOneByOneWould) {
  // Two like servers; in each, one endpoint file was renamed by hand and two swapped names.
  const mocks::ServerID one("srv-1"), many("srv-2");
  std::vector<mocks::Endpoint> endpoints = {
      Ep("e1", "users", "/users"), Ep("e2", "a", "/a", "api"), Ep("e3", "b", "/b", "api"),
      Ep("e4", "deep", "/api/v1/deep", "api/v1"), Ep("e5", "apix", "/apix", "apix")};
  for (const auto& [server, folder] : {std::pair{one, "one"}, std::pair{many, "many"}}) {
    ASSERT_TRUE(store.SaveServer(Bg(), server, folder, 9091));
    for (const mocks::Endpoint& e : endpoints) {
      ASSERT_TRUE(store.AddEndpoint(Bg(), server, e, Text("body of " + e.name)));
    }
    const std::string dir = root + "/" + folder;
    fs::rename(dir + "/users.endpoint.json", dir + "/custom.endpoint.json");
    fs::rename(dir + "/api/a.endpoint.json", dir + "/api/tmp.endpoint.json");
    fs::rename(dir + "/api/b.endpoint.json", dir + "/api/a.endpoint.json");
    fs::rename(dir + "/api/tmp.endpoint.json", dir + "/api/b.endpoint.json");
  }
  ASSERT_EQ(FilesOf(root + "/one"), FilesOf(root + "/many"));

  std::vector<mocks::Endpoint> off = {endpoints[0], endpoints[1], endpoints[2], endpoints[3]};
  for (mocks::Endpoint& e : off) e.enabled = false;
  for (const mocks::Endpoint& e : off) ASSERT_TRUE(store.SaveEndpoint(Bg(), one, e, {}));
  auto saved = store.SaveEndpoints(Bg(), many, off);
  ASSERT_TRUE(saved) << saved.error().Text();
  EXPECT_EQ(FilesOf(root + "/one"), FilesOf(root + "/many"));
  std::map<std::string, bool> flags;
  for (const mocks::Endpoint& e : saved->endpoints) {
    flags[e.id.String()] = e.enabled;
    EXPECT_EQ(ReadAll(e.response.body_file), "body of " + e.name);
  }
  EXPECT_EQ(flags, (std::map<std::string, bool>{
                       {"e1", false}, {"e2", false}, {"e3", false}, {"e4", false}, {"e5", true}}));

  // The first failure ends the call; what was written before it stays.
  std::vector<mocks::Endpoint> on = {endpoints[0], Ep("e2", "a", "/a", "../out"), endpoints[3]};
  base::Result<mocks::Server> failed = store.SaveEndpoints(Bg(), many, on);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(base::Is(failed.error(), mocks::ErrOutsideServer));
  flags.clear();
  auto after = store.Get(Bg(), many);
  ASSERT_TRUE(after) << after.error().Text();
  for (const mocks::Endpoint& e : after->endpoints) flags[e.id.String()] = e.enabled;
  EXPECT_EQ(flags, (std::map<std::string, bool>{
                       {"e1", true}, {"e2", false}, {"e3", false}, {"e4", false}, {"e5", true}}));
  auto missing = store.SaveEndpoints(Bg(), mocks::ServerID("none"), on);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::Is(missing.error(), mocks::ErrServerNotFound));
}

TEST_F(MockServersStore, NamesFoldersUniquelyAndKeepsThemWhileTheSlugStays) {
  ASSERT_TRUE(store.SaveServer(Bg(), id, "Orders", 9091));
  ASSERT_TRUE(store.SaveServer(Bg(), mocks::ServerID("srv-2"), "Orders", 9092));
  EXPECT_TRUE(fs::exists(root + "/Orders 2/server.json"));
  ASSERT_TRUE(store.SaveServer(Bg(), mocks::ServerID("srv-2"), "Orders", 9093));
  EXPECT_TRUE(fs::exists(root + "/Orders 2/server.json"));
  ASSERT_TRUE(store.SaveServer(Bg(), id, " orders ", 9091));
  EXPECT_TRUE(fs::exists(root + "/orders/server.json"));
  EXPECT_FALSE(fs::exists(root + "/Orders"));
  auto bad = store.SaveServer(Bg(), id, "x", 0);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(base::Is(bad.error(), mocks::ErrPortOutOfRange));
}

TEST_F(MockServersStore, ListsReadableServersOnceAndSkipsHiddenEntries) {
  ASSERT_TRUE(store.SaveServer(Bg(), id, "B", 9091));
  ASSERT_TRUE(store.SaveEndpoint(Bg(), id, Ep("e1", "one", "/one"), {}));
  // A copy of the folder made by hand: same "id", later in name order.
  fs::copy(root + "/B", root + "/C", fs::copy_options::recursive);
  WriteAll(root + "/A no id/server.json", R"({"name":"A","port":1})");
  WriteAll(root + "/Bad port/server.json", R"({"id":"srv-9","name":"Bad","port":0})");
  WriteAll(root + "/.hidden/server.json", R"({"id":"srv-8","name":"H","port":2})");
  WriteAll(root + "/B/.old/copy.endpoint.json",
           R"({"id":"e1","name":"old","enabled":true,"match":{"path":"/old"}})");
  WriteAll(root + "/B/bad.endpoint.json",
           R"({"id":"e3","name":"bad","enabled":true,"match":{"path":"no-slash"}})");
  WriteAll(root + "/B/sub/server.json", R"({"id":"srv-7","name":"S","port":3})");

  auto list = store.List(Bg());
  ASSERT_TRUE(list) << list.error().Text();
  // The copy is a server of its own: a new "id" was written into its folder.
  EXPECT_THAT(Names(*list), ElementsAre("B", "B"));
  ASSERT_EQ(list->size(), 2u);
  EXPECT_NE((*list)[0].id, (*list)[1].id);
  EXPECT_EQ(ReadAll(root + "/C/server.json").find("\"" + id.String() + "\""), std::string::npos);
  if ((*list)[0].id != id) std::swap((*list)[0], (*list)[1]);
  EXPECT_EQ((*list)[0].id, id);
  ASSERT_EQ((*list)[0].endpoints.size(), 1u);
  EXPECT_EQ((*list)[0].endpoints[0].name, "one");
  EXPECT_THAT((*list)[0].folders, ElementsAre("sub"));
  auto invalid = store.Get(Bg(), mocks::ServerID("srv-9"));
  ASSERT_FALSE(invalid);
  EXPECT_TRUE(base::Is(invalid.error(), mocks::ErrPortOutOfRange));

  // The hidden copy under ".old" does not stand in for the visible file.
  auto deleted = store.DeleteEndpoint(Bg(), id, mocks::ID("e1"));
  ASSERT_TRUE(deleted) << deleted.error().Text();
  EXPECT_TRUE(deleted->endpoints.empty());
  EXPECT_FALSE(fs::exists(root + "/B/one.endpoint.json"));
  EXPECT_TRUE(fs::exists(root + "/B/.old/copy.endpoint.json"));
  // Deleting the server removes the first folder, the listed one.
  ASSERT_TRUE(store.Delete(Bg(), id));
  EXPECT_FALSE(fs::exists(root + "/B"));
  EXPECT_TRUE(fs::exists(root + "/C"));
}

// An endpoint file copied beside the original, named to sort first: the original keeps its
// identifier and its bytes, the copy is an endpoint of its own; what cannot be used is listed.
TEST_F(MockServersStore, ACopiedEndpointFileBecomesAnEndpointOfItsOwn) {
  ASSERT_TRUE(store.SaveServer(Bg(), id, "B", 9091));
  ASSERT_TRUE(store.SaveEndpoint(Bg(), id, Ep("e1", "one", "/one"), {}));
  const std::string original = ReadAll(root + "/B/one.endpoint.json");
  fs::copy(root + "/B/one.endpoint.json", root + "/B/0 copy.endpoint.json");
  WriteAll(root + "/B/merged.endpoint.json", "<<<<<<< HEAD\n{}\n>>>>>>> theirs\n");
  auto got = store.Get(Bg(), id);
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(got->endpoints.size(), 2u);
  EXPECT_NE(got->endpoints[0].id, got->endpoints[1].id);
  EXPECT_EQ(ReadAll(root + "/B/one.endpoint.json"), original);
  EXPECT_EQ(ReadAll(root + "/B/0 copy.endpoint.json").find("\"e1\""), std::string::npos);
  ASSERT_TRUE(store.List(Bg()));
  std::vector<std::string> files;
  for (const auto& f : store.Unreadable()) files.push_back(f.file);
  EXPECT_THAT(files, ElementsAre("B/merged.endpoint.json"));
}

TEST_F(MockServersStore, MigratesTheOlderSingleFileFormat) {
  WriteAll(root + "/old.server.json", R"({"id":"srv-old","name":"Old","port":9095,"endpoints":[
    {"id":"a","name":"users","enabled":true,"match":{"path":"/users"},
     "response":{"status":200,"headers":[{"name":"Content-Type","value":"application/json"}],
                 "body":"{\"a\":1}"}},
    {"id":"b","name":"health","enabled":true,"match":{"path":"/health"},"response":{"status":204}},
    {"name":"no id","match":{"path":"/x"}}]})");
  auto list = store.List(Bg());
  ASSERT_TRUE(list) << list.error().Text();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].id.String(), "srv-old");
  EXPECT_EQ((*list)[0].endpoints.size(), 2u);
  EXPECT_FALSE(fs::exists(root + "/old.server.json"));
  EXPECT_TRUE(fs::exists(root + "/Old/server.json"));
  EXPECT_TRUE(fs::exists(root + "/Old/users.endpoint.json"));
  EXPECT_TRUE(fs::exists(root + "/Old/health.endpoint.json"));
  EXPECT_EQ(ReadAll(root + "/Old/users.body.json"), "{\"a\":1}");
}

TEST_F(MockServersStore, DuplicatesWithNewIdentifiersAndWithoutHiddenFiles) {
  ASSERT_TRUE(store.SaveServer(Bg(), id, "Orders", 9091));
  ASSERT_TRUE(store.SaveEndpoint(Bg(), id, Ep("e1", "one", "/one", "a"), Text("body")));
  ASSERT_TRUE(store.SaveServer(Bg(), mocks::ServerID("other"), "Orders (копия)", 9092));
  WriteAll(root + "/Orders/.secret", "x");
  fs::create_symlink("/etc/hostname", root + "/Orders/link.endpoint.json");
  int n = 0;
  auto copy = store.Duplicate(Bg(), id, mocks::ServerID("copy"), 9093,
                              [&n] { return mocks::ID("new-" + std::to_string(++n)); });
  ASSERT_TRUE(copy) << copy.error().Text();
  EXPECT_EQ(copy->name, "Orders (копия)");
  EXPECT_TRUE(fs::exists(root + "/Orders (копия) 2/server.json"));
  ASSERT_EQ(copy->endpoints.size(), 1u);
  EXPECT_EQ(copy->endpoints[0].id.String(), "new-1");
  const std::string& body = copy->endpoints[0].response.body_file;
  EXPECT_TRUE(body.starts_with(root + "/Orders (копия) 2/a/one.body")) << body;
  EXPECT_EQ(ReadAll(body), "body");
  EXPECT_FALSE(fs::exists(root + "/Orders (копия) 2/.secret"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root + "/Orders (копия) 2/link.endpoint.json")));
  EXPECT_FALSE(store.Duplicate(Bg(), mocks::ServerID("none"), mocks::ServerID("c"), 1,
                               [] { return mocks::ID("x"); }));
}

TEST_F(MockServersStore, FolderOperationsUseTheServersErrors) {
  ASSERT_TRUE(store.SaveServer(Bg(), id, "S", 9091));
  ASSERT_TRUE(store.CreateFolder(Bg(), id, "", "a"));
  ASSERT_TRUE(store.CreateFolder(Bg(), id, "a", "b"));
  struct Case {
    base::Result<mocks::Server> got;
    const base::Error& want;
  };
  Case cases[] = {
      {store.CreateFolder(Bg(), id, "", "  "), mocks::ErrFolderNameEmpty},
      {store.CreateFolder(Bg(), id, "", "a"), mocks::ErrFolderExists},
      {store.RenameFolder(Bg(), id, "", "x"), mocks::ErrOutsideServer},
      {store.DeleteFolder(Bg(), id, ""), mocks::ErrOutsideServer},
      {store.MoveFolder(Bg(), id, "a", "a/b"), mocks::ErrFolderIntoItself},
      {store.MoveFolder(Bg(), id, "a", "missing"), mocks::ErrFolderNotFound},
      {store.CreateFolder(Bg(), mocks::ServerID("none"), "", "x"), mocks::ErrServerNotFound},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.got);
    EXPECT_TRUE(base::Is(c.got.error(), c.want)) << c.got.error().Text();
  }
  auto renamed = store.RenameFolder(Bg(), id, "a", "c");
  ASSERT_TRUE(renamed);
  EXPECT_THAT(renamed->folders, ElementsAre("c", "c/b"));
  auto ensured = store.EnsureFolder(Bg(), id, "c", "b");
  ASSERT_TRUE(ensured);
  EXPECT_EQ(*ensured, "c/b");
  auto removed = store.DeleteFolder(Bg(), id, "c");
  ASSERT_TRUE(removed);
  EXPECT_TRUE(removed->folders.empty());
}

}  // namespace
}  // namespace vantrell::platform::storage::vault
