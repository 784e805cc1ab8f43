#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "internal/app/runtime_fixture.h"
#include "internal/base/crypto.h"
#include "internal/platform/storage/vault/workspace.h"

namespace vantrell::app {
namespace {

namespace ws = domain::workspace;
namespace vault = platform::storage::vault;
using ::testing::ElementsAre;
using testing::Exists;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::ReadText;
using testing::WriteText;

class AppWorkspaces : public testing::RuntimeTest {
 protected:
  // The machine-local state folder of a workspace folder.
  std::string StateDir(const std::string& dir) const {
    auto digest = base::Sha256(base::CleanPath(dir));
    std::string hex =
        base::HexEncode(std::string_view(reinterpret_cast<const char*>(digest.data()), 16));
    return rt->Paths().Data + "/workspaces/" + hex;
  }
  base::json::Value State(const std::string& dir) const {
    auto v = base::json::Parse(ReadText(StateDir(dir) + "/state.json"));
    return v ? *v : base::json::Value();
  }
  // A folder holding a workspace manifest, made without the runtime.
  std::string ExistingWorkspace(std::string_view name) {
    std::string dir = Folder(name);
    auto record = ws::New(ws::ID(base::NewUuid()), name, dir, base::Time::Now());
    EXPECT_TRUE(record);
    EXPECT_TRUE(vault::WriteWorkspace(*record));
    return dir;
  }
};

TEST_F(AppWorkspaces, CreateWritesTheFolderRemembersAndTrusts) {
  const std::string parent = Folder("P");
  auto created = rt->CreateWorkspace(base::Context::Background(), parent, " Demo ");
  ASSERT_TRUE(created) << created.error().Text();
  const std::string dir = parent + "/Demo";
  EXPECT_EQ(created->directory, dir);
  EXPECT_EQ(created->name, "Demo");
  EXPECT_TRUE(created->trusted);

  // The folder as the user sees it.
  auto manifest = base::json::Parse(ReadText(dir + "/.vantrell/workspace.json"));
  ASSERT_TRUE(manifest);
  std::vector<std::string> keys;
  for (const auto& kv : manifest->as_object()) keys.emplace_back(kv.key());
  EXPECT_THAT(keys, ElementsAre("format", "id", "name", "createdAt"));
  EXPECT_THAT(std::string(manifest->as_object().at("createdAt").as_string()),
              ::testing::EndsWith("Z"));
  const std::string ignore = ReadText(dir + "/.vantrell/.gitignore");
  EXPECT_EQ(ignore.size(), 30u);
  EXPECT_EQ(base::Sha256Hex(ignore),
            "b98cc25b1b541b8dd3079f6d0f0d9267a303404faf1b31e4eb7ae2de94a526aa");
  for (const char* f : {"collections", "environments", "mocks", "mock-servers", "notes"}) {
    EXPECT_TRUE(Exists(dir + "/" + f)) << f;
  }
  EXPECT_EQ(rt->Config().Current().workspaces_location, parent);
  ASSERT_FALSE(rt->Recent().List().empty());
  EXPECT_EQ(rt->Recent().List()[0].directory, dir);
  EXPECT_TRUE(State(dir).as_object().at("trusted").as_bool());

  // Nothing was running before, so no other session is closed; auto-start is off.
  EXPECT_THAT(
      calls.Take(),
      ElementsAre("mocks.StopAll cur=- top=-", "monitoring.Stop cur=- top=-",
                  "mocks.ResetJournal cur=Demo top=-", "mocks.StopForeign(current) cur=Demo top=-",
                  "mocks.Restore cur=Demo top=Demo", "monitoring.Start(Demo) cur=Demo top=Demo"));
}

TEST_F(AppWorkspaces, SwitchRunsItsStepsInOrderAndAutoStartsOnlyTrusted) {
  SetAutoStart(true);
  const std::string parent = Folder("P");
  ASSERT_TRUE(rt->CreateWorkspace(base::Context::Background(), parent, "A"));
  EXPECT_THAT(calls.Take(), ::testing::Contains("proxy.Start cur=A top=A"));

  // A second trusted workspace while the proxy runs: it keeps running, nothing restarts it.
  calls.watched = *rt->Session();
  ASSERT_TRUE(rt->CreateWorkspace(base::Context::Background(), parent, "B"));
  EXPECT_THAT(calls.Take(), ElementsAre("mocks.StopAll cur=A top=A old=open",
                                        "monitoring.Stop cur=A top=A old=open",
                                        "mocks.ResetJournal cur=B top=A old=open",
                                        "mocks.StopForeign(current) cur=B top=A old=open",
                                        "mocks.Restore cur=B top=B old=closed",
                                        "monitoring.Start(B) cur=B top=B old=closed"));

  // With the proxy stopped, a trusted folder starts it, after the recent list took it.
  proxy->running = false;
  calls.watched.reset();
  ASSERT_TRUE(rt->OpenWorkspace(base::Context::Background(), parent + "/A"));
  EXPECT_THAT(calls.Take(),
              ElementsAre("mocks.StopAll cur=B top=B", "monitoring.Stop cur=B top=B",
                          "mocks.ResetJournal cur=A top=B",
                          "mocks.StopForeign(current) cur=A top=B", "proxy.Start cur=A top=A",
                          "mocks.Restore cur=A top=A", "monitoring.Start(A) cur=A top=A"));

  // An untrusted folder never starts it.
  proxy->running = false;
  ASSERT_TRUE(rt->OpenWorkspace(base::Context::Background(), Folder("plain")));
  for (const auto& line : calls.Take()) EXPECT_THAT(line, Not(HasSubstr("proxy.Start")));
}

TEST_F(AppWorkspaces, PlainFolderIsAdoptedUntrustedWithoutReadingLegacyFiles) {
  SetAutoStart(true);
  const std::string dir = Folder("Плоская папка");
  WriteText(dir + "/.vantrell/local.json", R"({"activeEnvironment": "env-1"})");
  WriteText(dir + "/notes/keep.md", "# keep");
  auto opened = rt->OpenWorkspace(base::Context::Background(), dir + "/");
  ASSERT_TRUE(opened) << opened.error().Text();
  EXPECT_EQ(opened->name, "Плоская папка");
  EXPECT_EQ(opened->directory, dir);
  EXPECT_FALSE(opened->trusted);
  EXPECT_EQ(ReadText(dir + "/notes/keep.md"), "# keep");
  auto state = State(dir).as_object();
  EXPECT_FALSE(state.at("trusted").as_bool());
  EXPECT_FALSE(state.contains("activeEnvironment"));
  auto adopted = LogWith("папка превращена в рабочее пространство");
  ASSERT_EQ(adopted.size(), 1u);
  EXPECT_EQ(adopted[0].Attr("directory"), dir);
  EXPECT_EQ(proxy->running, false);

  // Entering the recent list later does not make it trusted.
  ASSERT_TRUE(rt->CloseWorkspace(base::Context::Background()));
  auto again = rt->OpenWorkspace(base::Context::Background(), dir);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->trusted);
}

TEST_F(AppWorkspaces, ReopeningTheOpenFolderOnlyMovesItToTheTop) {
  const std::string dir = ExistingWorkspace("A");
  auto first = rt->OpenWorkspace(base::Context::Background(), dir);
  ASSERT_TRUE(first);
  auto session = *rt->Session();
  ASSERT_TRUE(rt->Recent().Remember(ws::Recent{Folder("other"), "other", base::Time::Now()}));
  calls.Take();

  auto again = rt->OpenWorkspace(base::Context::Background(), dir + "/./");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, first->id);
  EXPECT_EQ(rt->Session()->get(), session.get());
  EXPECT_EQ(rt->Recent().List()[0].directory, dir);
  EXPECT_THAT(calls.Take(), IsEmpty());
}

TEST_F(AppWorkspaces, RecentFolderWithoutStateIsTrustedAndTakesOverLegacyFilesOnce) {
  const std::string dir = ExistingWorkspace("Legacy");
  WriteText(dir + "/.vantrell/local.json",
            R"({"activeEnvironment": "env-1", "mockServers": {"m1": {"running": true}}})");
  const std::string rule =
      R"({"enabled": true, "rules": [{"id": "b1", "enabled": true, "match": {"path": "/x"}, "request": true}]})";
  WriteText(dir + "/.vantrell/breakpoints.json", rule);
  ASSERT_TRUE(rt->Recent().Remember(ws::Recent{dir, "Legacy", base::Time::Now()}));

  auto opened = rt->OpenWorkspace(base::Context::Background(), dir);
  ASSERT_TRUE(opened) << opened.error().Text();
  EXPECT_TRUE(opened->trusted);
  auto state = State(dir).as_object();
  EXPECT_TRUE(state.at("trusted").as_bool());
  EXPECT_EQ(state.at("activeEnvironment").as_string(), "env-1");
  EXPECT_TRUE(state.at("mockServers").as_object().at("m1").as_object().at("running").as_bool());
  const std::string taken = ReadText(StateDir(dir) + "/breakpoints.json");
  EXPECT_THAT(taken, HasSubstr("\"b1\""));
  EXPECT_EQ((*rt->Session())->BreakpointRules().rules.size(), 1u);
  EXPECT_EQ((*rt->Session())->ActiveEnvironment(), "env-1");

  // The next activation reads the stored decision and takes over nothing.
  ASSERT_TRUE(rt->CloseWorkspace(base::Context::Background()));
  WriteText(dir + "/.vantrell/breakpoints.json", R"({"enabled": false, "rules": []})");
  ASSERT_TRUE(rt->OpenWorkspace(base::Context::Background(), dir));
  EXPECT_EQ(ReadText(StateDir(dir) + "/breakpoints.json"), taken);
}

TEST_F(AppWorkspaces, TrustStoresItStartsMockServersAndReloadsMonitoringButNotTheProxy) {
  SetAutoStart(true);
  EXPECT_TRUE(base::Is(rt->TrustWorkspace(base::Context::Background()), ErrNoWorkspace));
  const std::string dir = Folder("plain");
  ASSERT_TRUE(rt->OpenWorkspace(base::Context::Background(), dir));
  calls.Take();
  auto trusted = rt->TrustWorkspace(base::Context::Background());
  ASSERT_TRUE(trusted);
  EXPECT_TRUE(trusted->trusted);
  EXPECT_TRUE((*rt->Session())->Trusted());
  EXPECT_TRUE(State(dir).as_object().at("trusted").as_bool());
  EXPECT_THAT(calls.Take(), ElementsAre("mocks.Restore cur=plain top=plain",
                                        "monitoring.Reload cur=plain top=plain"));
  EXPECT_FALSE(proxy->running);
}

TEST_F(AppWorkspaces, CloseStopsInOrderAndAStopFailureKeepsTheWorkspaceOpen) {
  EXPECT_TRUE(rt->CloseWorkspace(base::Context::Background()));
  EXPECT_THAT(calls.Take(), IsEmpty());

  ASSERT_TRUE(rt->OpenWorkspace(base::Context::Background(), ExistingWorkspace("A")));
  calls.Take();
  proxy->fail_stop = base::Error::New("прокси занят");
  auto st = rt->CloseWorkspace(base::Context::Background());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "остановить прокси перед закрытием пространства: прокси занят");
  EXPECT_TRUE(rt->Current());

  proxy->fail_stop.reset();
  mocks->fail_stop_all = base::Error::New("порт занят");
  st = rt->CloseWorkspace(base::Context::Background());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "остановить мок-серверы перед закрытием пространства: порт занят");
  EXPECT_TRUE(rt->Current());
  calls.Take();

  mocks->fail_stop_all.reset();
  auto session = *rt->Session();
  EXPECT_TRUE(rt->CloseWorkspace(base::Context::Background()));
  EXPECT_THAT(calls.Take(),
              ElementsAre("proxy.Stop cur=A top=A", "mocks.StopAll cur=A top=A",
                          "mocks.ResetJournal cur=A top=A", "monitoring.Stop cur=A top=A",
                          "mocks.StopForeign(none) cur=- top=A"));
  EXPECT_FALSE(rt->Current());
  EXPECT_TRUE(session->Closed());
  EXPECT_EQ(rt->Session().error().Text(), "рабочее пространство не открыто");
  EXPECT_EQ(rt->Recent().List()[0].directory, session->Workspace().directory);
}

TEST_F(AppWorkspaces, RefusedFoldersOpenNothing) {
  const std::string file = home / "work/file.txt";
  WriteText(file, "x");
  const std::string linked = ExistingWorkspace("linked");
  std::filesystem::create_symlink(home / "elsewhere", linked + "/.vantrell/workspace.db-shm");
  const std::string linked_service = Folder("linked-service");
  std::filesystem::create_directories(home / "outside");
  std::filesystem::create_directory_symlink(home / "outside", linked_service + "/.vantrell");

  struct Case {
    std::string folder;
    std::optional<base::Error> sentinel;
    std::string text;
  } cases[] = {
      {file, ErrNotAFolder, "выбран файл, а не папка"},
      {home / "work/gone", ErrFolderGone, ""},
      {home.path(), ws::ErrWorkspaceDirectoryForbidden, ""},
      {"/", ws::ErrWorkspaceDirectoryForbidden, ""},
      {" . ", ws::ErrWorkspaceDirectoryForbidden, ""},
      {linked, vault::ErrUnsafeLayout,
       "в пространстве есть символическая ссылка там, где должна быть папка или файл Vantrell. "
       "Такое пространство не открывается: через ссылку приложение могло бы читать, "
       "перезаписывать или удалять файлы за его пределами (.vantrell/workspace.db-shm)"},
      {linked_service, vault::ErrUnsafeLayout, ""},
  };
  for (const auto& c : cases) {
    auto opened = rt->OpenWorkspace(base::Context::Background(), c.folder);
    ASSERT_FALSE(opened) << c.folder;
    EXPECT_TRUE(base::Is(opened.error(), *c.sentinel)) << c.folder << ": " << opened.error().Text();
    if (!c.text.empty()) {
      EXPECT_EQ(opened.error().Text(), c.text);
    }
  }
  EXPECT_FALSE(Exists(linked + "/.vantrell/workspace.db"));
  EXPECT_FALSE(Exists(home / "outside/workspace.json"));
  EXPECT_FALSE(Exists(home / "outside/workspace.db"));
  EXPECT_FALSE(rt->Current());
  EXPECT_THAT(calls.Take(), IsEmpty());
}

TEST_F(AppWorkspaces, FolderReachedThroughALinkIsAFolderOfItsOwn) {
  const std::string target = ExistingWorkspace("target");
  ASSERT_TRUE(rt->OpenWorkspace(base::Context::Background(), target));
  const std::string link = home / "work/link";
  std::filesystem::create_directory_symlink(target, link);
  auto opened = rt->OpenWorkspace(base::Context::Background(), link);
  ASSERT_TRUE(opened) << opened.error().Text();
  EXPECT_EQ(opened->directory, link);
  EXPECT_NE(StateDir(link), StateDir(target));
  EXPECT_TRUE(Exists(StateDir(link) + "/state.json"));
  ASSERT_EQ(rt->Recent().List().size(), 2u);
  EXPECT_EQ(rt->Recent().List()[0].directory, link);
  EXPECT_EQ(rt->Recent().List()[1].directory, target);
}

TEST_F(AppWorkspaces, FailedOpeningKeepsThePreviousWorkspaceRunning) {
  ASSERT_TRUE(rt->OpenWorkspace(base::Context::Background(), ExistingWorkspace("A")));
  auto previous = *rt->Session();
  calls.Take();
  const std::string broken = ExistingWorkspace("Broken");
  // A real database that this build cannot use: its table of applied migrations has another
  // shape. (A file that holds no database at all is set aside and replaced instead.)
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((broken + "/.vantrell/workspace.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(db, "CREATE TABLE schema_migrations (other TEXT)", nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(db);

  auto opened = rt->OpenWorkspace(base::Context::Background(), broken);
  ASSERT_FALSE(opened);
  EXPECT_THAT(opened.error().Text(), ::testing::StartsWith("открыть базу пространства «Broken»: "));
  EXPECT_EQ(rt->Session()->get(), previous.get());
  EXPECT_FALSE(previous->Closed());
  EXPECT_THAT(calls.Take(), IsEmpty());  // its mock servers and monitoring were left alone
  EXPECT_EQ(rt->Recent().List()[0].directory, previous->Workspace().directory);
}

TEST_F(AppWorkspaces, RelativeFolderIsTakenAgainstTheWorkingFolder) {
  rt->Close();
  options.working_directory = home / "work";
  Boot();
  Folder("rel");
  auto opened = rt->OpenWorkspace(base::Context::Background(), "rel/");
  ASSERT_TRUE(opened) << opened.error().Text();
  EXPECT_EQ(opened->directory, home / "work/rel");
  EXPECT_EQ(rt->Recent().List()[0].directory, home / "work/rel");
  EXPECT_TRUE(Exists(StateDir(home / "work/rel") + "/state.json"));

  auto plan = rt->PlanWorkspace(".", "New");
  EXPECT_TRUE(plan.status);
  EXPECT_EQ(plan.directory, home / "work/New");
}

TEST_F(AppWorkspaces, PlanTellsWhyAFolderCannotBeCreated) {
  const std::string parent = Folder("P");
  WriteText(parent + "/mac/.DS_Store", "");
  WriteText(parent + "/busy/readme.txt", "x");
  WriteText(parent + "/hidden/.x", "");
  WriteText(parent + "/afile", "x");
  ExistingWorkspace("P/taken");

  struct Case {
    std::string parent, name, directory;
    std::optional<base::Error> sentinel;
  } cases[] = {
      {parent, "mac", parent + "/mac", std::nullopt},
      {parent, "fresh", parent + "/fresh", std::nullopt},
      {parent, "busy", parent + "/busy", ErrFolderNotEmpty},
      {parent, "hidden", parent + "/hidden", ErrFolderNotEmpty},
      {parent, "taken", parent + "/taken", ErrWorkspaceExists},
      {"", "", "", ws::ErrWorkspaceNameEmpty},
      {"  ", "x", "", ws::ErrWorkspaceDirectoryMissing},
      {parent, "a/b:c", parent + "/a-b-c", std::nullopt},
  };
  for (const auto& c : cases) {
    auto plan = rt->PlanWorkspace(c.parent, c.name);
    EXPECT_EQ(plan.directory, c.directory) << c.name;
    if (c.sentinel) {
      ASSERT_FALSE(plan.status) << c.name;
      EXPECT_TRUE(base::Is(plan.status.error(), *c.sentinel)) << plan.status.error().Text();
    } else {
      EXPECT_TRUE(plan.status) << c.name << ": " << plan.status.error().Text();
    }
  }
  auto file = rt->PlanWorkspace(parent, "afile");
  ASSERT_FALSE(file.status);
  EXPECT_THAT(file.status.error().Text(),
              ::testing::StartsWith("прочитать папку " + parent + "/afile: "));
}

TEST_F(AppWorkspaces, RenameChangesManifestAndRecentEntryNotTheFolder) {
  const std::string dir = ExistingWorkspace("Old");
  ASSERT_TRUE(rt->OpenWorkspace(base::Context::Background(), dir));
  const std::string manifest = ReadText(dir + "/.vantrell/workspace.json");

  auto blank = rt->RenameWorkspace("   ");
  EXPECT_TRUE(base::Is(blank, ws::ErrWorkspaceNameEmpty));
  EXPECT_EQ(ReadText(dir + "/.vantrell/workspace.json"), manifest);
  EXPECT_EQ(rt->Current()->name, "Old");

  auto renamed = rt->RenameWorkspace(" Новое ");
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->name, "Новое");
  EXPECT_EQ(renamed->directory, dir);
  EXPECT_THAT(ReadText(dir + "/.vantrell/workspace.json"), HasSubstr("\"Новое\""));
  EXPECT_EQ(rt->Recent().List()[0].name, "Новое");
  EXPECT_EQ(rt->Current()->name, "Новое");
}

TEST_F(AppWorkspaces, ForgetAndRestoreLast) {
  const std::string a = ExistingWorkspace("A");
  const std::string b = ExistingWorkspace("B");
  ASSERT_TRUE(rt->OpenWorkspace(base::Context::Background(), a));
  ASSERT_TRUE(rt->OpenWorkspace(base::Context::Background(), b));
  std::filesystem::remove_all(a + "/.vantrell");
  auto recent = rt->RecentWorkspaces();
  ASSERT_EQ(recent.size(), 2u);
  EXPECT_EQ(recent[0].entry.directory, b);
  EXPECT_TRUE(recent[0].available);
  EXPECT_FALSE(recent[1].available);

  // The open workspace may be forgotten; it stays open.
  ASSERT_TRUE(rt->ForgetWorkspace(b));
  EXPECT_TRUE(rt->Current());
  rt->Close();

  // The start-up reopens the newest entry (now A, no longer a workspace: it is adopted).
  Boot();
  rt->RestoreLastWorkspace(base::Context::Background());
  ASSERT_TRUE(rt->Current());
  EXPECT_EQ(rt->Current()->directory, a);
  rt->Close();

  // A vanished folder is logged and nothing opens.
  std::filesystem::remove_all(a);
  Boot();
  rt->RestoreLastWorkspace(base::Context::Background());
  EXPECT_FALSE(rt->Current());
  auto warned = LogWith("не удалось открыть последнее пространство");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].Attr("directory"), a);
}

TEST_F(AppWorkspaces, ShutdownJoinsFailuresRunsOnceAndKeepsAcceptedTraffic) {
  const std::string dir = ExistingWorkspace("A");
  ASSERT_TRUE(rt->OpenWorkspace(base::Context::Background(), dir));
  auto session = *rt->Session();
  calls.Take();
  proxy->fail_stop = base::Error::New("p");
  mocks->fail_shutdown = base::Error::New("m");
  for (int i = 0; i < 100; ++i) rt->Accept(testing::NewExchange());

  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  cancel();
  auto st = rt->CloseContext(ctx);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "остановить прокси: p\nm");
  EXPECT_EQ(proxy->stop_seconds_left, 5);
  EXPECT_FALSE(proxy->stop_cancelled);
  EXPECT_EQ(mocks->shutdown_seconds_left, 5);
  EXPECT_THAT(calls.Take(),
              ElementsAre("updates.Close cur=A top=A", "proxy.Stop cur=A top=A",
                          "mocks.Shutdown cur=A top=A", "monitoring.Stop cur=A top=A"));
  EXPECT_TRUE(session->Closed());
  EXPECT_TRUE(base::Is(rt->Session(), ErrNoWorkspace));
  const std::string log_file = rt->Logger()->FilePath();
  const size_t logged = ReadText(log_file).size();
  rt->Logger()->Warn("после закрытия");
  EXPECT_EQ(ReadText(log_file).size(), logged);  // the log file is closed

  // Every later close returns the same result and stops nothing again.
  auto again = rt->Close();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), st.error().Text());
  EXPECT_THAT(calls.Take(), IsEmpty());
  rt->Accept(testing::NewExchange());  // discarded

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir + "/.vantrell/workspace.db").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM exchanges", -1, &stmt, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(stmt, 0), 100);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

TEST_F(AppWorkspaces, AReloadRightAfterASwitchLeavesWhatItStartedRunning) {
  SetAutoStart(true);
  const std::string parent = Folder("P");
  // The page reloads while the switch is under way: the call's context ends after the swap.
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  mocks->on_stop_foreign = cancel;
  auto created = rt->CreateWorkspace(ctx, parent, "A");
  ASSERT_TRUE(created) << created.error().Text();
  EXPECT_TRUE(ctx.Done());
  EXPECT_TRUE(proxy->running);
  ASSERT_TRUE(proxy->start_ctx && mocks->restore_ctx);
  EXPECT_FALSE(proxy->start_ctx->Done());
  EXPECT_FALSE(mocks->restore_ctx->Done());
  // They last as long as the runtime, no longer.
  ASSERT_TRUE(rt->Close());
  EXPECT_TRUE(proxy->start_ctx->Done());
}

TEST_F(AppWorkspaces, AfterShutdownNothingOpensOrStarts) {
  SetAutoStart(true);
  const std::string parent = Folder("P");
  const std::string existing = ExistingWorkspace("E");
  ASSERT_TRUE(rt->Close());
  calls.Take();

  auto created = rt->CreateWorkspace(base::Context::Background(), parent, "A");
  ASSERT_FALSE(created);
  EXPECT_TRUE(base::Is(created.error(), ErrShuttingDown)) << created.error().Text();
  EXPECT_FALSE(Exists(parent + "/A"));
  auto opened = rt->OpenWorkspace(base::Context::Background(), existing);
  ASSERT_FALSE(opened);
  EXPECT_TRUE(base::Is(opened.error(), ErrShuttingDown)) << opened.error().Text();
  auto trusted = rt->TrustWorkspace(base::Context::Background());
  ASSERT_FALSE(trusted);
  EXPECT_TRUE(base::Is(trusted.error(), ErrShuttingDown)) << trusted.error().Text();
  rt->RestoreLastWorkspace(base::Context::Background());

  EXPECT_FALSE(rt->Current());
  EXPECT_FALSE(proxy->running);
  EXPECT_THAT(calls.Take(), IsEmpty());
}

}  // namespace
}  // namespace vantrell::app
