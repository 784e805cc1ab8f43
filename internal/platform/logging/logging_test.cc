#include "internal/platform/logging/logging.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/syserr.h"
#include "internal/platform/paths/paths.h"
#include "internal/testing/files.h"

namespace vantrell::platform::logging {
namespace {

TEST(LoggingLevelTest, ParseLevel) {
  struct Case {
    std::string_view name;
    int want;
  } cases[] = {
      {"debug", -4}, {"Debug", -4},   {"INFO", 0},     {"info", 0},
      {"warn", 4},   {"wArN", 4},     {"ERROR", 8},    {"error", 8},
      {"warn+1", 5}, {"WARN+1", 5},   {"debug-1", -5}, {"error+0012", 20},
      {"info-0", 0}, {"warning", 0},  {"verbose", 0},  {"", 0},
      {"warn+", 0},  {"warn+1+2", 0}, {"+1", 0},       {"-4", 0},
      {"warn 1", 0}, {" warn", 0},    {"warn+x", 0},   {"error+99999999999999999999", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<int>(ParseLevel(c.name)), c.want) << '"' << c.name << '"';
  }
}

TEST(LoggingLevelTest, LevelText) {
  struct Case {
    int level;
    std::string_view want;
  } cases[] = {{-4, "DEBUG"},   {-5, "DEBUG-1"}, {-3, "DEBUG+1"}, {0, "INFO"},  {2, "INFO+2"},
               {-1, "DEBUG+3"}, {4, "WARN"},     {7, "WARN+3"},   {8, "ERROR"}, {12, "ERROR+4"}};
  for (const Case& c : cases) {
    EXPECT_EQ(LevelText(static_cast<Level>(c.level)), c.want) << c.level;
  }
}

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "Europe/Moscow", 1);
    ::tzset();
  }

  std::shared_ptr<Logger> Open(Level level, bool dev = false) {
    auto log = Logger::New(dir_, level, dev);
    EXPECT_TRUE(log) << log.error().Text();
    return log ? *log : Logger::Discard();
  }
  std::string TodayFile() const { return dir_ + "/" + paths::LogFileName(base::Time::Now()); }
  static std::string Slurp(const std::string& path) { return vantrell::testing::ReadAll(path); }
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  static std::vector<std::string> Keys(const std::string& line) {
    auto v = base::json::Parse(line);
    EXPECT_TRUE(v && v->is_object()) << line;
    std::vector<std::string> keys;
    if (v && v->is_object()) {
      for (const auto& kv : v->as_object()) keys.emplace_back(kv.key());
    }
    return keys;
  }

  vantrell::testing::ScopedUmask umask_{077};
  vantrell::testing::TempDir tmp_{"vt-logging"};
  std::string dir_ = tmp_.path();
};

TEST_F(LoggerTest, RecordLayout) {
  auto log = Open(Level::kInfo);
  EXPECT_EQ(log->FilePath(), TodayFile());
  base::Error cause = base::Error::New("порт <занят> & \"закрыт\"");
  base::Time at = base::Time::FromUnix(1709591400, 5000000, 3 * 3600);
  log->Info("ядро\nзапущено", {{"directory", std::string("/home/u/<a&b>")},
                               {"count", 3},
                               {"size", uint64_t{18446744073709551615u}},
                               {"ratio", 0.25},
                               {"ok", true},
                               {"error", base::Wrap("открыть", cause)},
                               {"at", at},
                               {"view", std::string_view("v\u2028")}});
  log->Log(static_cast<Level>(2), "выше", {});
  ASSERT_TRUE(log->Close());

  auto lines = Lines(Slurp(TodayFile()));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], ::testing::ContainsRegex(
                            "^\\{\"time\":\"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}"
                            "\\.[0-9]{3}\\+03:00\",\"level\":\"INFO\",\"msg\":"));
  size_t msg = lines[0].find(",\"msg\":");
  ASSERT_NE(msg, std::string::npos);
  EXPECT_EQ(lines[0].substr(msg),
            ",\"msg\":\"ядро\\nзапущено\",\"directory\":\"/home/u/\\u003ca\\u0026b\\u003e\","
            "\"count\":3,\"size\":18446744073709551615,\"ratio\":0.25,\"ok\":true,"
            "\"error\":\"открыть: порт \\u003cзанят\\u003e \\u0026 \\\"закрыт\\\"\","
            "\"at\":\"2024-03-05T01:30:00.005+03:00\",\"view\":\"v\\u2028\"}");
  EXPECT_THAT(lines[1], ::testing::HasSubstr("\"level\":\"INFO+2\",\"msg\":\"выше\"}"));
  EXPECT_EQ(Keys(lines[0]),
            (std::vector<std::string>{"time", "level", "msg", "directory", "count", "size", "ratio",
                                      "ok", "error", "at", "view"}));
}

TEST_F(LoggerTest, ALibrarysOwnWordsAreLoggedBesideOurText) {
  auto log = Open(Level::kInfo);
  base::Error translated =
      base::Error::New("файл базы данных повреждён").WithOriginal("SQLite 11: malformed");
  log->Warn("прочитать",
            {{"error", base::Wrap("открыть", translated)}, {"plain", base::Error::New("x")}});
  ASSERT_TRUE(log->Close());
  auto lines = Lines(Slurp(TodayFile()));
  ASSERT_EQ(lines.size(), 1u);
  auto v = base::json::Parse(lines[0]);
  ASSERT_TRUE(v) << lines[0];
  EXPECT_EQ(v->at("error").as_string(), "открыть: файл базы данных повреждён");
  EXPECT_EQ(v->at("errorOriginal").as_string(), "SQLite 11: malformed");
  EXPECT_EQ(Keys(lines[0]),
            (std::vector<std::string>{"time", "level", "msg", "error", "errorOriginal", "plain"}));
}

TEST_F(LoggerTest, LevelsFilterAndSource) {
  {
    auto info = Open(Level::kInfo);
    info->Debug("не видно");
    info->Log(static_cast<Level>(-1), "тоже не видно", {});
    info->Warn("предупреждение");
    info->Error("ошибка", {{"n", -7}});
    EXPECT_FALSE(info->Enabled(Level::kDebug));
    EXPECT_TRUE(info->Enabled(Level::kInfo));
  }
  auto lines = Lines(Slurp(TodayFile()));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], ::testing::HasSubstr("\"level\":\"WARN\",\"msg\":\"предупреждение\"}"));
  EXPECT_THAT(lines[1], ::testing::HasSubstr("\"level\":\"ERROR\",\"msg\":\"ошибка\",\"n\":-7}"));
  for (const auto& l : lines) EXPECT_EQ(l.find("source"), std::string::npos);

  // At debug every line gets the calling function, file and line.
  auto debug = Open(Level::kDebug);
  const int line = __LINE__ + 1;
  debug->Debug("отладка", {{"k", "v"}});
  debug->Log(static_cast<Level>(-5), "ниже отладки", {});
  ASSERT_TRUE(debug->Close());
  lines = Lines(Slurp(TodayFile()));
  ASSERT_EQ(lines.size(), 3u);  // appended to the same file
  EXPECT_EQ(Keys(lines[2]), (std::vector<std::string>{"time", "level", "source", "msg", "k"}));
  auto v = base::json::Parse(lines[2]);
  ASSERT_TRUE(v);
  const auto& src = v->as_object().at("source").as_object();
  EXPECT_THAT(std::string(src.at("function").as_string()),
              ::testing::HasSubstr("LevelsFilterAndSource"));
  EXPECT_THAT(std::string(src.at("file").as_string()), ::testing::EndsWith("logging_test.cc"));
  EXPECT_EQ(src.at("line").as_int64(), line);
  EXPECT_EQ(std::string(v->as_object().at("level").as_string()), "DEBUG");
  EXPECT_EQ(lines.size(), 3u) << "the record below the debug level was written";
}

TEST_F(LoggerTest, WithAddsFixedAttributes) {
  auto log = Open(Level::kInfo);
  auto ws = log->With({{"workspace", "/w"}});
  auto deeper = ws->With({{"session", 2}});
  deeper->Info("открыто", {{"n", 1}});
  ws->Info("второе");
  log->Info("третье");
  ASSERT_TRUE(deeper->Close());  // the file is shared
  log->Info("после закрытия");
  auto lines = Lines(Slurp(TodayFile()));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[0], ::testing::EndsWith(
                            "\"msg\":\"открыто\",\"workspace\":\"/w\",\"session\":2,\"n\":1}"));
  EXPECT_THAT(lines[1], ::testing::EndsWith("\"msg\":\"второе\",\"workspace\":\"/w\"}"));
  EXPECT_THAT(lines[2], ::testing::EndsWith("\"msg\":\"третье\"}"));
  EXPECT_TRUE(log->Close());
}

TEST_F(LoggerTest, FileModeAndFailure) {
  ::umask(0277);  // created 0600 less the mask
  auto log = Open(Level::kInfo);
  struct stat st;
  ASSERT_EQ(::stat(TodayFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0400u);
  ::umask(077);

  std::string blocker = dir_ + "/file";
  std::ofstream(blocker) << "x";
  auto bad = Logger::New(blocker, Level::kInfo, false);
  ASSERT_FALSE(bad);
  std::string path = blocker + "/" + paths::LogFileName(base::Time::Now());
  EXPECT_EQ(bad.error().Text(),
            "открыть файл журнала " + path + ": открыть " + path + ": это не папка");
}

TEST_F(LoggerTest, DevWritesTheSameLineToStandardError) {
  std::string err_path = dir_ + "/stderr";
  int captured = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(captured, 0);
  int saved = ::dup(STDERR_FILENO);
  ::dup2(captured, STDERR_FILENO);
  {
    auto log = Open(Level::kInfo, /*dev=*/true);
    log->Info("в оба места");
    ASSERT_TRUE(log->Close());
    log->Info("только в stderr");
    auto only_err = Logger::New("", Level::kInfo, true);
    ASSERT_TRUE(only_err);
    EXPECT_EQ((*only_err)->FilePath(), "");
    (*only_err)->Warn("без файла");
    EXPECT_TRUE((*only_err)->Close());
  }
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(captured);

  auto file_lines = Lines(Slurp(TodayFile()));
  auto err_lines = Lines(Slurp(err_path));
  ASSERT_EQ(file_lines.size(), 1u);
  ASSERT_EQ(err_lines.size(), 3u);
  EXPECT_EQ(err_lines[0], file_lines[0]);
  EXPECT_THAT(err_lines[1], ::testing::HasSubstr("только в stderr"));
  EXPECT_THAT(err_lines[2], ::testing::HasSubstr("без файла"));
}

TEST_F(LoggerTest, DiscardWritesNothing) {
  auto log = Logger::Discard();
  log->Error("никуда", {{"x", 1}});
  log->With({{"a", "b"}})->Info("и это");
  EXPECT_TRUE(log->Close());
  EXPECT_EQ(log->FilePath(), "");
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

TEST_F(LoggerTest, ConcurrentLinesAreNeverTorn) {
  constexpr int kThreads = 8;
  constexpr int kRecords = 500;
  auto log = Open(Level::kInfo);
  // Long lines (well above the size of one pipe buffer) make a torn write visible.
  const std::string filler(5000, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto mine = log->With({{"thread", t}});
      for (int i = 0; i < kRecords; ++i) mine->Info("запись", {{"seq", i}, {"filler", filler}});
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_TRUE(log->Close());

  auto lines = Lines(Slurp(TodayFile()));
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kRecords));
  std::vector<int64_t> next(kThreads, 0);
  for (const std::string& l : lines) {
    auto v = base::json::Parse(l);
    ASSERT_TRUE(v && v->is_object()) << l.substr(0, 200);
    const auto& o = v->as_object();
    int64_t t = o.at("thread").as_int64();
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    EXPECT_EQ(o.at("seq").as_int64(), next[t]++);  // each thread's records in its own order
    EXPECT_EQ(o.at("filler").as_string().size(), filler.size());
  }
}

}  // namespace
}  // namespace vantrell::platform::logging
