// The program's structured log: one JSON object per line, written to standard error (in
// development) and to one log file per start-up day.
//
//   auto log = Logger::New(layout.Logs, ParseLevel(cfg.logLevel), dev);
//   (*log)->Info("ядро запущено", {{"version", version}, {"data", layout.Data}});
//   auto ws = (*log)->With({{"workspace", dir}});
//   ws->Warn("не удалось открыть", {{"error", err}, {"count", 3}});
//
// A line holds "time" (local, exactly three fraction digits, with the offset), "level",
// "source" (only when the logger's level is debug or lower), "msg", then the fixed
// attributes of With and the record's attributes in the order given. Loggers are shared
// (std::shared_ptr) and may be used from any thread: each line is written whole, with one
// write per output, under the logger's lock. A failed write is not reported.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "internal/base/error.h"
#include "internal/base/time.h"

namespace vantrell::platform::logging {

// Levels are whole numbers; the named ones are the usual four.
enum class Level : int { kDebug = -4, kInfo = 0, kWarn = 4, kError = 8 };

// "DEBUG", "INFO", "WARN", "ERROR", or the nearest of these at or below the level with the
// distance: "INFO+2", "DEBUG-1".
std::string LevelText(Level level);

// "debug", "info", "warn" or "error" in any case, optionally followed directly by a signed
// whole number added to it ("warn+1" is 5). Anything else gives info.
Level ParseLevel(std::string_view name);

// One key-value attribute of a record. Text, whole numbers, floating point, booleans, errors
// (written as their text) and times (RFC 3339 with the time's own offset).
class Attr {
 public:
  using Value = std::variant<std::string, int64_t, uint64_t, double, bool, base::Error, base::Time>;

  Attr(std::string key, const char* v) : key_(std::move(key)), value_(std::string(v)) {}
  Attr(std::string key, std::string_view v) : key_(std::move(key)), value_(std::string(v)) {}
  Attr(std::string key, std::string v) : key_(std::move(key)), value_(std::move(v)) {}
  template <std::signed_integral T>
  Attr(std::string key, T v) : key_(std::move(key)), value_(static_cast<int64_t>(v)) {}
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>) Attr(std::string key, T v)
      : key_(std::move(key)), value_(static_cast<uint64_t>(v)) {}
  Attr(std::string key, bool v) : key_(std::move(key)), value_(v) {}
  Attr(std::string key, double v) : key_(std::move(key)), value_(v) {}
  Attr(std::string key, base::Error v) : key_(std::move(key)), value_(std::move(v)) {}
  Attr(std::string key, base::Time v) : key_(std::move(key)), value_(v) {}

  const std::string& key() const { return key_; }
  const Value& value() const { return value_; }

 private:
  std::string key_;
  Value value_;
};

class Logger {
 public:
  // Outputs: standard error first when `dev`; then, when `folder` is not empty, the file
  // "vantrell-YYYY-MM-DD.log" (today's local date) in it, opened for appending and created
  // with mode 0600 less the umask. Without any output records are discarded.
  // A failure: "открыть файл журнала <path>: <cause>".
  static base::Result<std::shared_ptr<Logger>> New(std::string_view folder, Level level, bool dev);
  // A logger without outputs (for tests and for parts that were given none).
  static std::shared_ptr<Logger> Discard();

  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  Level level() const;
  // Whether a record of `level` would be written (at or above the logger's level).
  bool Enabled(Level level) const;
  // The log file's path, empty when there is none.
  const std::string& FilePath() const;

  // A logger on the same outputs that adds `attrs` to every record, before the record's own.
  std::shared_ptr<Logger> With(std::initializer_list<Attr> attrs) const;
  std::shared_ptr<Logger> With(std::span<const Attr> attrs) const;

  void Debug(std::string_view msg, std::initializer_list<Attr> attrs = {},
             std::source_location loc = std::source_location::current()) const {
    Log(Level::kDebug, msg, std::span<const Attr>(attrs.begin(), attrs.size()), loc);
  }
  void Info(std::string_view msg, std::initializer_list<Attr> attrs = {},
            std::source_location loc = std::source_location::current()) const {
    Log(Level::kInfo, msg, std::span<const Attr>(attrs.begin(), attrs.size()), loc);
  }
  void Warn(std::string_view msg, std::initializer_list<Attr> attrs = {},
            std::source_location loc = std::source_location::current()) const {
    Log(Level::kWarn, msg, std::span<const Attr>(attrs.begin(), attrs.size()), loc);
  }
  void Error(std::string_view msg, std::initializer_list<Attr> attrs = {},
             std::source_location loc = std::source_location::current()) const {
    Log(Level::kError, msg, std::span<const Attr>(attrs.begin(), attrs.size()), loc);
  }
  void Log(Level level, std::string_view msg, std::span<const Attr> attrs,
           std::source_location loc = std::source_location::current()) const;

  // Closes the log file (shared with every derived logger). Later records go only to
  // standard error (with dev). Without a file, or once closed, it does nothing.
  base::Status Close();

  struct Sink;  // the shared outputs

 private:
  Logger(std::shared_ptr<Sink> sink, std::string fixed)
      : sink_(std::move(sink)), fixed_(std::move(fixed)) {}

  std::shared_ptr<Sink> sink_;
  std::string fixed_;  // the encoded attributes of With: ,"key":value...
};

}  // namespace vantrell::platform::logging
