// Helpers of the application layer's tests: temporary folders, exchanges, the log's lines.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/crypto.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/domain/traffic/exchange.h"
#include "internal/platform/logging/logging.h"
#include "internal/testing/files.h"

namespace vantrell::app::testing {

// A fresh temporary folder, removed with everything in it; `dir / "a/b"` names a path in it.
class TempDir : public vantrell::testing::TempDir {
 public:
  TempDir() : vantrell::testing::TempDir("vt-app") {}
};

// Writes a file, creating its folders first.
inline void WriteText(const std::string& path, std::string_view text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  vantrell::testing::WriteAll(path, text);
}

inline std::string ReadText(const std::string& path) { return vantrell::testing::ReadAll(path); }

inline bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Sets a file's modification time `age` into the past.
inline void Age(const std::string& path, std::chrono::seconds age) {
  auto t = std::filesystem::file_time_type::clock::now() - age;
  std::filesystem::last_write_time(path, t);
}

// A finished proxy exchange with a fresh identifier.
inline domain::traffic::Exchange NewExchange(std::string_view path = "/a",
                                             base::Time started = base::Time::Now()) {
  domain::traffic::Exchange e;
  e.id = base::NewUuid();
  e.origin = std::string(domain::traffic::kOriginProxy);
  e.scheme = "http";
  e.state = std::string(domain::traffic::kStateCompleted);
  e.client.address = "127.0.0.1:5000";
  e.request.method = "GET";
  e.request.url = domain::traffic::Url{"http", "example.test", std::string(path), ""};
  e.request.proto = "HTTP/1.1";
  domain::traffic::Response r;
  r.status_code = 200;
  r.proto = "HTTP/1.1";
  e.response = r;
  e.started_at = started;
  return e;
}

// Gives the exchange's response a body of `type` stored inline.
inline void InlineResponseBody(domain::traffic::Exchange& e, std::string type, std::string bytes) {
  e.response->headers["Content-Type"] = {type};
  e.response->body.size = static_cast<int64_t>(bytes.size());
  e.response->body.storage = "inline";
  e.response->body.media_type.essence = type;
  e.response->body.inline_bytes = std::move(bytes);
}

struct LogLine {
  std::string level;
  std::string msg;
  base::json::Value attrs;  // the whole record
  std::string Attr(const char* key) const {
    const auto* o = attrs.if_object();
    if (o == nullptr) return "";
    auto it = o->find(key);
    if (it == o->end()) return "";
    if (it->value().is_string()) return std::string(it->value().as_string());
    return base::json::Write(it->value(), base::json::Indent::kNone);
  }
};

// A logger writing into a file of `dir`, and a reader of what it wrote.
class LogCapture {
 public:
  explicit LogCapture(const std::string& dir) {
    auto l = platform::logging::Logger::New(dir, platform::logging::Level::kInfo, false);
    if (l) logger_ = *l;
  }
  const std::shared_ptr<platform::logging::Logger>& logger() const { return logger_; }
  std::vector<LogLine> Lines() const {
    std::vector<LogLine> out;
    std::istringstream in(ReadText(logger_->FilePath()));
    std::string line;
    while (std::getline(in, line)) {
      auto v = base::json::Parse(line);
      if (!v || !v->is_object()) continue;
      LogLine l;
      l.level = std::string(v->as_object().at("level").as_string());
      l.msg = std::string(v->as_object().at("msg").as_string());
      l.attrs = *v;
      out.push_back(std::move(l));
    }
    return out;
  }
  std::vector<LogLine> With(std::string_view msg) const {
    std::vector<LogLine> out;
    for (auto& l : Lines()) {
      if (l.msg == msg) out.push_back(l);
    }
    return out;
  }

 private:
  std::shared_ptr<platform::logging::Logger> logger_;
};

// Waits until `done` holds, checking every few milliseconds, for at most `limit` (a bound
// against hanging, not a timing assertion).
inline bool Eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Rows of the exchanges table of a workspace's database (its own connection), or -1.
inline int StoredExchanges(const std::string& dir) {
  sqlite3* db = nullptr;
  int n = -1;
  if (sqlite3_open_v2((dir + "/.vantrell/workspace.db").c_str(), &db, SQLITE_OPEN_READONLY,
                      nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM exchanges", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      n = sqlite3_column_int(stmt, 0);
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return n;
}

// A gate that blocks callers until it is opened.
class Gate {
 public:
  static constexpr std::chrono::seconds kBound{20};
  void Open() {
    {
      std::lock_guard l(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  // Each wait is bounded, so that a regression fails the test instead of hanging it.
  void Wait() {
    std::unique_lock l(mu_);
    ++waiting_;
    cv_.notify_all();
    if (!cv_.wait_for(l, kBound, [&] { return open_; })) ADD_FAILURE() << "gate never opened";
  }
  // Blocks until someone waits at the gate.
  void AwaitWaiter() {
    std::unique_lock l(mu_);
    if (!cv_.wait_for(l, kBound, [&] { return waiting_ > 0; })) {
      ADD_FAILURE() << "nobody came to the gate";
    }
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  int waiting_ = 0;
};

}  // namespace vantrell::app::testing
