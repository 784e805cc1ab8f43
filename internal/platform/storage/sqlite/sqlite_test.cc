#include "internal/platform/storage/sqlite/sqlite.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <latch>
#include <thread>

#include "internal/platform/storage/sqlite/migrate.h"
#include "internal/platform/storage/sqlite/test_util.h"

namespace vantrell::platform::storage::sqlite {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::RawDb;
using testing::TempDir;

base::Context Bg() { return base::Context::Background(); }

TEST(Sqlite, LibraryHasContentlessDelete) {
  EXPECT_GE(sqlite3_libversion_number(), 3043000);
  RawDb db(":memory:");
  EXPECT_EQ(db.Exec("CREATE VIRTUAL TABLE t USING fts5(c, content='', contentless_delete=1);"
                    "INSERT INTO t(rowid, c) VALUES (1, 'a b'); DELETE FROM t WHERE rowid = 1;"),
            "");
  EXPECT_EQ(db.Query("SELECT count(*) FROM t WHERE t MATCH 'a'"), "0");
}

TEST(SqliteDatabase, OpenCreatesTheSchemaOnce) {
  TempDir dir;
  std::string path = dir.path() + "/рабочая папка с пробелами.db";
  {
    auto db = Database::Open(Bg(), DefaultOptions(path));
    ASSERT_TRUE(db.has_value()) << db.error().Text();
    EXPECT_EQ((*db)->Path(), path);
  }
  RawDb raw(path);
  const std::string want =
      "1|exchanges\n2|exchange_mock\n3|exchange_body_files\n4|exchange_search\n"
      "5|exchange_intervention\n6|monitoring\n7|exchange_stream\n8|exchange_messages\n"
      "9|exchange_writes\n10|exchange_literal\n11|exchange_counts\n12|exchange_index_behind\n"
      "13|exchange_search_merge\n14|monitor_range_columns\n15|exchange_stream_dropped\n"
      "16|exchange_body_undecoded\n17|exchange_endpoints";
  EXPECT_EQ(raw.Query("SELECT version, name FROM schema_migrations ORDER BY version"), want);
  std::string applied = raw.Query("SELECT group_concat(applied_at) FROM schema_migrations");
  std::string search_sql =
      raw.Query("SELECT sql FROM sqlite_master WHERE name = 'exchange_search'");
  EXPECT_THAT(search_sql, HasSubstr("content = ''"));
  EXPECT_THAT(search_sql, HasSubstr("contentless_delete = 1"));
  EXPECT_THAT(search_sql, HasSubstr("tokenize = 'unicode61 remove_diacritics 2'"));
  // The index merges only in the program's own steps.
  EXPECT_EQ(raw.Query("SELECT group_concat(k || '=' || v) FROM (SELECT k, v FROM "
                      "exchange_search_config WHERE k LIKE '%merge' ORDER BY k)"),
            "automerge=0,crisismerge=64,deletemerge=50,usermerge=16");
  EXPECT_EQ(raw.Query("SELECT count(*) FROM pragma_table_info('exchanges')"), "46");
  EXPECT_EQ(raw.Query("SELECT group_concat(name) FROM (SELECT name FROM sqlite_master WHERE "
                      "type = 'index' AND name LIKE 'idx_%' ORDER BY name)"),
            "idx_exchange_messages_exchange,idx_exchanges_host,idx_exchanges_origin,"
            "idx_exchanges_sequence,"
            "idx_monitor_beats_monitor,idx_monitor_beats_time,idx_monitor_hours_counts,"
            "idx_monitor_incidents_monitor");
  EXPECT_EQ(raw.Query("SELECT id, value, restarts FROM exchange_sequence"), "1|0|0");
  EXPECT_EQ(raw.Query("PRAGMA journal_mode"), "wal");

  auto again = Database::Open(Bg(), DefaultOptions(path));
  ASSERT_TRUE(again.has_value()) << again.error().Text();
  EXPECT_EQ(raw.Query("SELECT version, name FROM schema_migrations ORDER BY version"), want);
  EXPECT_EQ(raw.Query("SELECT group_concat(applied_at) FROM schema_migrations"), applied);
}

TEST(SqliteDatabase, ConnectionSettings) {
  TempDir dir;
  auto db = Database::Open(Bg(), DefaultOptions(dir.path() + "/w.db"));
  ASSERT_TRUE(db.has_value()) << db.error().Text();
  auto st = (*db)->WithConn(Bg(), [](Conn& c) -> base::Status {
    auto one = [&](const char* sql) {
      auto q = c.Prepare(sql);
      EXPECT_TRUE(q.has_value());
      EXPECT_TRUE(q->Step().value_or(false)) << sql;
      return q->Text(0);
    };
    EXPECT_EQ(one("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(one("PRAGMA foreign_keys"), "1");
    EXPECT_EQ(one("PRAGMA synchronous"), "1");  // NORMAL
    EXPECT_EQ(one("PRAGMA trusted_schema"), "0");
    int defensive = -1;
    sqlite3_db_config(c.raw(), SQLITE_DBCONFIG_DEFENSIVE, -1, &defensive);
    EXPECT_EQ(defensive, 1);
    // Defensive mode: the schema cannot be written directly.
    EXPECT_FALSE(c.Exec("PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = '' "
                        "WHERE name = 'exchanges'")
                     .has_value());
    EXPECT_EQ(one("SELECT vt_time_ns('1970-01-01T00:00:01.5Z')"), "1500000000");
    EXPECT_EQ(one("SELECT vt_time_ns('1970-01-01T03:00:01+03:00')"), "1000000000");
    EXPECT_EQ(one("SELECT vt_time_ns('not a time') IS NULL"), "1");
    return base::Ok();
  });
  EXPECT_TRUE(st.has_value());
}

TEST(SqliteDatabase, RefusesASymlinkedFile) {
  TempDir dir;
  ASSERT_TRUE(Database::Open(Bg(), DefaultOptions(dir.path() + "/real.db")).has_value());
  ASSERT_EQ(::symlink((dir.path() + "/real.db").c_str(), (dir.path() + "/link.db").c_str()), 0);
  auto db = Database::Open(Bg(), DefaultOptions(dir.path() + "/link.db"));
  ASSERT_FALSE(db.has_value());
  EXPECT_THAT(db.error().Text(),
              HasSubstr("проверить соединение с базой " + dir.path() + "/link.db"));
}

// A database error reads in Russian, chosen by its result code, whatever SQLite said: a
// file that is not a database made for real, and the table of the other codes.
TEST(SqliteDatabase, ErrorsAreInRussianByTheirCode) {
  TempDir dir;
  const std::string garbage = dir.path() + "/garbage.db";
  {
    std::ofstream out(garbage, std::ios::binary);
    out << std::string(8192, 'x');
  }
  auto not_a_db = Database::Open(Bg(), DefaultOptions(garbage));
  ASSERT_FALSE(not_a_db.has_value());
  EXPECT_EQ(CodeOf(not_a_db.error()) & 0xff, SQLITE_NOTADB);
  EXPECT_THAT(not_a_db.error().Text(), HasSubstr("файл не является базой данных"));
  // What SQLite said, with its code, goes to the log beside the text.
  EXPECT_THAT(
      base::Originals(not_a_db.error()),
      HasSubstr(fmt::format("SQLite {}: {}", SQLITE_NOTADB, sqlite3_errstr(SQLITE_NOTADB))));
  EXPECT_THAT(not_a_db.error().Text(), Not(HasSubstr(sqlite3_errstr(SQLITE_NOTADB))));

  for (const auto& [code, text] : std::vector<std::pair<int, std::string>>{
           {SQLITE_READONLY, "базу данных нельзя изменить: она доступна только для чтения"},
           {SQLITE_CONSTRAINT_UNIQUE, "такая запись в базе данных уже есть"},
           {SQLITE_FULL, "база данных не записана: диск заполнен"},
           {SQLITE_IOERR_WRITE, "ошибка ввода-вывода при работе с файлом базы данных"},
           {999, "ошибка базы данных (код 999)"},
       }) {
    EXPECT_EQ(CodeText(code), text) << code;
  }
  for (int code = 1; code < 30; ++code) {
    const std::string text = CodeText(code);
    EXPECT_EQ(text.find(sqlite3_errstr(code)), std::string::npos) << code;
    EXPECT_NE(text.find_first_of("абвгдежзийклмнопрстуфхцчшщыьэюя"), std::string::npos) << code;
  }
}

std::vector<MigrationFile> FirstMigrations(size_t n) {
  auto all = EmbeddedMigrations();
  return std::vector<MigrationFile>(all.begin(), all.begin() + static_cast<long>(n));
}

TEST(SqliteDatabase, FailingMigrationLeavesNoTrace) {
  TempDir dir;
  std::string path = dir.path() + "/w.db";
  auto files = FirstMigrations(3);
  files.emplace_back("0004_broken.sql", "CREATE TABLE half_done (a); SELECT no_such_function();");
  auto db = Database::OpenWith(Bg(), DefaultOptions(path), files);
  ASSERT_FALSE(db.has_value());
  EXPECT_THAT(db.error().Text(), HasSubstr("выполнить миграцию 4 (broken): "));
  EXPECT_EQ(CodeOf(db.error()) & 0xff, SQLITE_ERROR);
  const SqliteCode* code = base::As<SqliteCode>(db.error());
  ASSERT_NE(code, nullptr);
  EXPECT_THAT(code->original, HasSubstr("no_such_function"));  // kept for the log
  RawDb raw(path);
  EXPECT_EQ(raw.Query("SELECT group_concat(version) FROM schema_migrations"), "1,2,3");
  EXPECT_EQ(raw.Query("SELECT count(*) FROM sqlite_master WHERE name = 'half_done'"), "0");
}

TEST(SqliteMigrations, Names) {
  const struct {
    std::vector<MigrationFile> files;
    std::string error;  // "" for success
    std::string versions;
  } cases[] = {
      {{{"0002_b.sql", "x"}, {"0001_a.sql", "y"}, {"README.md", "z"}, {"sub/0003_c.sql", "w"}},
       "",
       "1:a,2:b"},
      {{{"0001.sql", ""}}, "имя миграции 0001.sql должно иметь вид 0001_описание.sql", ""},
      {{{"x1_y.sql", ""}}, "номер миграции в имени x1_y.sql не является числом: ", ""},
      {{{"_y.sql", ""}}, "номер миграции в имени _y.sql не является числом: ", ""},
      {{{"0001_a.sql", ""}, {"01_b.sql", ""}},
       "номер миграции 1 занят файлами 0001_a.sql и 01_b.sql",
       ""},
      {{{"0010_with_more_words.sql", ""}}, "", "10:with_more_words"},
  };
  for (const auto& c : cases) {
    auto got = LoadMigrations(c.files);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      std::string versions;
      for (const auto& m : *got) {
        versions += (versions.empty() ? "" : ",") + std::to_string(m.version) + ":" + m.name;
      }
      EXPECT_EQ(versions, c.versions);
    } else {
      ASSERT_FALSE(got.has_value()) << c.error;
      EXPECT_THAT(got.error().Text(), HasSubstr(c.error));
    }
  }
}

TEST(SqliteDatabase, RecordedVersionsAreNeverRunAgain) {
  TempDir dir;
  std::string path = dir.path() + "/w.db";
  ASSERT_TRUE(Database::Open(Bg(), DefaultOptions(path)).has_value());
  std::vector<MigrationFile> files(EmbeddedMigrations().begin(), EmbeddedMigrations().end());
  files[0].second = "SELECT this_would_fail();";
  files.emplace_back("0099_extra.sql", "CREATE TABLE extra (a);");
  auto db = Database::OpenWith(Bg(), DefaultOptions(path), files);
  ASSERT_TRUE(db.has_value()) << db.error().Text();
  RawDb raw(path);
  EXPECT_EQ(raw.Query("SELECT max(version) FROM schema_migrations"), "99");
}

// Another connection holds the write lock for the whole test.
class SqliteLockedDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.path() + "/w.db";
    Options o = DefaultOptions(path_);
    o.busy_timeout = std::chrono::milliseconds(300);
    auto db = Database::Open(Bg(), o);
    ASSERT_TRUE(db.has_value()) << db.error().Text();
    db_ = std::move(*db);
    locker_ = std::make_unique<RawDb>(path_);
    ASSERT_EQ(locker_->Exec("BEGIN EXCLUSIVE; UPDATE exchange_sequence SET value = value;"), "");
  }
  TempDir dir_;
  std::string path_;
  std::unique_ptr<Database> db_;
  std::unique_ptr<RawDb> locker_;
};

TEST_F(SqliteLockedDatabase, BusyWaitEndsWithTheBusyError) {
  auto st = db_->WithTransaction(Bg(), [](Conn&) { return base::Ok(); });
  ASSERT_FALSE(st.has_value());
  EXPECT_THAT(st.error().Text(), HasSubstr("начать транзакцию: "));
  EXPECT_TRUE(IsBusy(st.error())) << st.error().Text();
}

TEST_F(SqliteLockedDatabase, BusyWaitEndsWithTheContext) {
  Options o = DefaultOptions(path_);  // the full 5 s busy wait
  auto db = Database::Open(Bg(), o);
  ASSERT_TRUE(db.has_value());
  auto [ctx, cancel] = base::Context::WithTimeout(Bg(), std::chrono::milliseconds(100));
  auto st = (*db)->WithTransaction(ctx, [](Conn&) { return base::Ok(); });
  cancel();
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(base::Is(st.error(), base::ErrDeadlineExceeded)) << st.error().Text();

  auto [ctx2, cancel2] = base::Context::WithCancel(Bg());
  std::thread canceller([&, c = cancel2] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    c();
  });
  auto st2 = (*db)->WithTransaction(ctx2, [](Conn&) { return base::Ok(); });
  canceller.join();
  ASSERT_FALSE(st2.has_value());
  EXPECT_TRUE(base::Is(st2.error(), base::ErrCanceled)) << st2.error().Text();
}

TEST(SqliteDatabase, ContextStopsALongStatement) {
  TempDir dir;
  auto db = Database::Open(Bg(), DefaultOptions(dir.path() + "/w.db"));
  ASSERT_TRUE(db.has_value());
  auto [ctx, cancel] = base::Context::WithTimeout(Bg(), std::chrono::milliseconds(100));
  auto st = (*db)->WithConn(ctx, [](Conn& c) -> base::Status {
    VT_ASSIGN_OR_RETURN(Stmt q, c.Prepare("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                                          "FROM n) SELECT count(*) FROM n"));
    return q.Exec();
  });
  cancel();
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(base::Is(st.error(), base::ErrDeadlineExceeded)) << st.error().Text();
  // The connection is fine for the next user.
  auto ok = (*db)->WithConn(Bg(), [](Conn& c) { return c.Exec("SELECT 1"); });
  EXPECT_TRUE(ok.has_value()) << ok.error().Text();
}

TEST(SqliteDatabase, PoolWaitsForAFreeConnection) {
  TempDir dir;
  auto opened = Database::Open(Bg(), DefaultOptions(dir.path() + "/w.db"));
  ASSERT_TRUE(opened.has_value());
  Database& db = **opened;
  std::latch holding(4);
  std::latch release(1);
  std::vector<std::thread> holders;
  for (int i = 0; i < 4; ++i) {
    holders.emplace_back([&] {
      auto st = db.WithConn(Bg(), [&](Conn&) {
        holding.count_down();
        release.wait();
        return base::Ok();
      });
      EXPECT_TRUE(st.has_value());
    });
  }
  holding.wait();
  EXPECT_EQ(db.OpenConnections(), 4);
  auto [ctx, cancel] = base::Context::WithTimeout(Bg(), std::chrono::milliseconds(50));
  auto st = db.WithConn(ctx, [](Conn&) { return base::Ok(); });
  cancel();
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(base::Is(st.error(), base::ErrDeadlineExceeded));

  std::atomic<bool> got{false};
  std::thread waiter([&] {
    auto st2 = db.WithConn(Bg(), [&](Conn&) {
      got = true;
      return base::Ok();
    });
    EXPECT_TRUE(st2.has_value());
  });
  release.count_down();
  waiter.join();
  for (auto& t : holders) t.join();
  EXPECT_TRUE(got);
  EXPECT_LE(db.OpenConnections(), 4);
}

TEST(SqliteDatabase, FailedWorkRollsBack) {
  TempDir dir;
  auto db = Database::Open(Bg(), DefaultOptions(dir.path() + "/w.db"));
  ASSERT_TRUE(db.has_value());
  const base::Error kWorkFailed = base::Error::Sentinel("работа не удалась");
  auto st = (*db)->WithTransaction(Bg(), [&](Conn& c) -> base::Status {
    VT_RETURN_IF_ERROR(c.Exec("UPDATE exchange_sequence SET value = 42"));
    return base::Fail(kWorkFailed);
  });
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().SameAs(kWorkFailed));
  RawDb raw(dir.path() + "/w.db");
  EXPECT_EQ(raw.Query("SELECT value FROM exchange_sequence"), "0");
}

}  // namespace
}  // namespace vantrell::platform::storage::sqlite

namespace vantrell::platform::storage::sqlite {
namespace {

TEST(SqliteDatabase, OldSchemaIsMigratedAndIndexed) {
  TempDir dir;
  std::string path = dir.path() + "/w.db";
  {
    auto db = Database::OpenWith(Bg(), DefaultOptions(path), FirstMigrations(3));
    ASSERT_TRUE(db.has_value()) << db.error().Text();
  }
  {
    RawDb raw(path);
    ASSERT_EQ(
        raw.Exec("INSERT INTO exchanges (id, sequence, origin, scheme, state, method, host, path, "
                 "status_class, request_headers, request_body, request_media_kind, started_at, "
                 "response_body, response_media_kind) VALUES "
                 "('old-1', 1, 'proxy', 'http', 'completed', 'GET', 'old.test', '/one', 'success', "
                 "'{\"Accept\":[\"*/*\"]}', CAST('{\"needle\":1}' AS BLOB), 'json', "
                 "'2024-01-01T00:00:00Z', NULL, 'empty'),"
                 "('old-2', 2, 'proxy', 'http', 'completed', 'GET', 'old.test', '/two', 'success', "
                 "'{}', NULL, 'empty', '2024-01-01T00:00:01Z', CAST('haystack' AS BLOB), 'text');"
                 "UPDATE exchange_sequence SET value = 2;"),
        "");
  }
  auto db = Database::Open(Bg(), DefaultOptions(path));
  ASSERT_TRUE(db.has_value()) << db.error().Text();
  RawDb raw(path);
  EXPECT_EQ(raw.Query("SELECT max(version), count(*) FROM schema_migrations"), "17|17");
  auto count = [&](const char* q) {
    return raw.Query(
        std::string("SELECT count(*) FROM exchange_search WHERE exchange_search MATCH '") + q +
        "'");
  };
  EXPECT_EQ(count("GET"), "2");
  EXPECT_EQ(count("needle"), "1");
  EXPECT_EQ(count("haystack"), "1");
  EXPECT_EQ(count("accept"), "1");
  EXPECT_EQ(raw.Query("SELECT mock_id, intervention, stream_messages_in FROM exchanges WHERE "
                      "id = 'old-1'"),
            "||0");
}

}  // namespace
}  // namespace vantrell::platform::storage::sqlite

namespace vantrell::platform::storage::sqlite {
namespace {

// Another program deleted the file (git clean) or put another in its place (a second
// instance's reset): the database sees it at one stat, goes over to the file at the path,
// and nothing written afterwards goes into the old one.
TEST(SqliteDatabase, AFileDeletedOrReplacedUnderTheDatabaseIsLeftForTheOneAtThePath) {
  TempDir dir;
  const std::string path = dir.path() + "/w.db";
  auto db = Database::Open(Bg(), DefaultOptions(path));
  ASSERT_TRUE(db.has_value()) << db.error().Text();
  auto insert = [&](const std::string& key) {
    return (*db)->WithTransaction(Bg(), [&](Conn& c) -> base::Status {
      VT_ASSIGN_OR_RETURN(Stmt s, c.Prepare("INSERT INTO exchange_messages (exchange_id, "
                                            "sequence, direction, kind, body) VALUES (?, 1, "
                                            "'in', 'text', 'x')"));
      s.Bind(1, key);
      return s.Exec();
    });
  };
  ASSERT_TRUE(insert("before").has_value());
  EXPECT_FALSE((*db)->FileReplaced());

  for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((path + suffix).c_str());
  EXPECT_TRUE((*db)->FileReplaced());
  ASSERT_TRUE((*db)->Reopen(Bg()).has_value());
  EXPECT_FALSE((*db)->FileReplaced());
  ASSERT_TRUE(insert("after-delete").has_value());
  EXPECT_FALSE((*db)->FileReplaced());  // as before each batch
  {
    RawDb raw(path);
    EXPECT_EQ(raw.Query("SELECT group_concat(exchange_id) FROM exchange_messages"), "after-delete");
  }

  // Replaced by a database made elsewhere, the old one's log left beside it: that one is
  // used, migrated as any other, and the old log is not read with it.
  const std::string other = dir.path() + "/other.db";
  {
    RawDb raw(other);
    EXPECT_EQ(raw.Exec("CREATE TABLE t (x)"), "");
  }
  ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
  EXPECT_TRUE((*db)->FileReplaced());
  ASSERT_TRUE((*db)->Reopen(Bg()).has_value());
  ASSERT_TRUE(insert("after-replace").has_value());
  RawDb raw(path);
  EXPECT_EQ(raw.Query("SELECT group_concat(exchange_id) FROM exchange_messages"), "after-replace");
  EXPECT_EQ(raw.Query("SELECT count(*) FROM sqlite_schema WHERE name = 't'"), "1");
}

}  // namespace
}  // namespace vantrell::platform::storage::sqlite
