#include "internal/platform/logging/logging.h"

#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>

#include "internal/base/json.h"
#include "internal/base/path.h"
#include "internal/base/syserr.h"
#include "internal/base/text.h"
#include "internal/platform/paths/paths.h"
#include "internal/platform/safefs/safefs.h"

namespace vantrell::platform::logging {

struct Logger::Sink {
  Level level = Level::kInfo;
  bool dev = false;
  bool add_source = false;
  std::string file_path;  // empty: no file was opened

  std::mutex mu;
  int file_fd = -1;  // guarded by mu

  ~Sink() {
    if (file_fd >= 0) ::close(file_fd);
  }
  // No output at all, now and later: nothing needs to be formatted.
  bool Discards() const { return !dev && file_path.empty(); }
};

namespace {

// Writes the whole line with as few calls as the system allows (one, unless interrupted or
// cut short); errors are dropped.
void WriteAll(int fd, std::string_view line) {
  while (!line.empty()) {
    ssize_t n = ::write(fd, line.data(), line.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (n == 0) return;
    line.remove_prefix(static_cast<size_t>(n));
  }
}

void AppendKey(std::string& out, std::string_view key) {
  out += ',';
  base::json::WriteString(out, key);
  out += ':';
}

void AppendValue(std::string& out, const Attr::Value& value) {
  struct Visitor {
    std::string& out;
    void operator()(const std::string& s) const { base::json::WriteString(out, s); }
    void operator()(int64_t v) const { out += fmt::format_int(v).c_str(); }
    void operator()(uint64_t v) const { out += fmt::format_int(v).c_str(); }
    void operator()(double v) const {
      if (std::isnan(v)) {
        out += "\"NaN\"";
      } else if (std::isinf(v)) {
        out += v > 0 ? "\"+Inf\"" : "\"-Inf\"";
      } else {
        base::json::WriteTo(out, base::json::Value(v), base::json::Indent::kNone);
      }
    }
    void operator()(bool v) const { out += v ? "true" : "false"; }
    void operator()(const base::Error& e) const { base::json::WriteString(out, e.Text()); }
    void operator()(const base::Time& t) const {
      base::json::WriteString(out, base::FormatRfc3339Nano(t));
    }
  };
  std::visit(Visitor{out}, value);
}

void AppendAttrs(std::string& out, std::span<const Attr> attrs) {
  for (const Attr& a : attrs) {
    AppendKey(out, a.key());
    AppendValue(out, a.value());
    // What a library or the system said in its own words, beside the text we show.
    if (const auto* e = std::get_if<base::Error>(&a.value())) {
      if (std::string original = base::Originals(*e); !original.empty()) {
        AppendKey(out, a.key() + "Original");
        base::json::WriteString(out, original);
      }
    }
  }
}

// strconv.Atoi-like: an optional sign and at least one decimal digit, nothing else.
bool ParseOffset(std::string_view s, int64_t* out) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  if (ec != std::errc() || end != s.data() + s.size()) return false;
  const uint64_t max = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (magnitude > max + (negative ? 1 : 0)) return false;
  *out = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

}  // namespace

std::string LevelText(Level level) {
  const int l = static_cast<int>(level);
  auto with = [](const char* name, int64_t distance) {
    if (distance == 0) return std::string(name);
    return fmt::format("{}{:+d}", name, distance);
  };
  if (l < static_cast<int>(Level::kInfo)) return with("DEBUG", int64_t{l} + 4);
  if (l < static_cast<int>(Level::kWarn)) return with("INFO", l);
  if (l < static_cast<int>(Level::kError)) return with("WARN", l - 4);
  return with("ERROR", int64_t{l} - 8);
}

Level ParseLevel(std::string_view name) {
  std::string_view word = name;
  int64_t offset = 0;
  if (size_t i = name.find_first_of("+-"); i != std::string_view::npos) {
    word = name.substr(0, i);
    if (!ParseOffset(name.substr(i), &offset)) return Level::kInfo;
  }
  const std::string upper = base::ToUpper(word);
  int64_t level;
  if (upper == "DEBUG") {
    level = -4;
  } else if (upper == "INFO") {
    level = 0;
  } else if (upper == "WARN") {
    level = 4;
  } else if (upper == "ERROR") {
    level = 8;
  } else {
    return Level::kInfo;
  }
  // Levels are ints here; an offset that leaves their range is not a level.
  if (offset < std::numeric_limits<int>::min() - level ||
      offset > std::numeric_limits<int>::max() - level) {
    return Level::kInfo;
  }
  return static_cast<Level>(level + offset);
}

base::Result<std::shared_ptr<Logger>> Logger::New(std::string_view folder, Level level, bool dev) {
  auto sink = std::make_shared<Sink>();
  sink->level = level;
  sink->dev = dev;
  sink->add_source = static_cast<int>(level) <= static_cast<int>(Level::kDebug);
  if (!folder.empty()) {
    std::string path = base::JoinPath(folder, paths::LogFileName(base::Time::Now()));
    // Opened without waiting: a named pipe in the log's place must not hold the start up
    // (with nobody reading it the open fails at once, with a reader the check below refuses).
    const auto not_regular = [&path] {
      return base::Fail(
          base::Wrapf(base::Error::Wrapping(
                          fmt::format("{}: {}", base::BaseName(path), safefs::ErrNotRegular.Text()),
                          safefs::ErrNotRegular),
                      "открыть файл журнала {}", path));
    };
    int fd = ::open(path.c_str(), O_APPEND | O_CREAT | O_WRONLY | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
      const int err = errno;
      struct stat st;
      if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return not_regular();
      return base::Fail(
          base::Wrapf(base::PathError("open", path, err), "открыть файл журнала {}", path));
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return not_regular();
    }
    (void)::fcntl(fd, F_SETFL, O_APPEND);
    sink->file_fd = fd;
    sink->file_path = std::move(path);
  }
  return std::shared_ptr<Logger>(new Logger(std::move(sink), {}));
}

std::shared_ptr<Logger> Logger::Discard() {
  return std::shared_ptr<Logger>(new Logger(std::make_shared<Sink>(), {}));
}

Level Logger::level() const { return sink_->level; }

bool Logger::Enabled(Level level) const {
  return static_cast<int>(level) >= static_cast<int>(sink_->level);
}

const std::string& Logger::FilePath() const { return sink_->file_path; }

std::shared_ptr<Logger> Logger::With(std::initializer_list<Attr> attrs) const {
  return With(std::span<const Attr>(attrs.begin(), attrs.size()));
}

std::shared_ptr<Logger> Logger::With(std::span<const Attr> attrs) const {
  std::string fixed = fixed_;
  AppendAttrs(fixed, attrs);
  return std::shared_ptr<Logger>(new Logger(sink_, std::move(fixed)));
}

void Logger::Log(Level level, std::string_view msg, std::span<const Attr> attrs,
                 std::source_location loc) const {
  if (!Enabled(level) || sink_->Discards()) return;
  const base::Time now = base::Time::Now();

  std::string line;
  line.reserve(160 + msg.size() + fixed_.size() + attrs.size() * 32);
  line += "{\"time\":\"";
  line += base::FormatRfc3339Milli(now);
  line += "\",\"level\":\"";
  line += LevelText(level);
  line += '"';
  if (sink_->add_source) {
    line += ",\"source\":{\"function\":";
    base::json::WriteString(line, loc.function_name());
    line += ",\"file\":";
    base::json::WriteString(line, loc.file_name());
    line += ",\"line\":";
    line += fmt::format_int(loc.line()).c_str();
    line += '}';
  }
  line += ",\"msg\":";
  base::json::WriteString(line, msg);
  line += fixed_;
  AppendAttrs(line, attrs);
  line += "}\n";

  std::lock_guard lock(sink_->mu);
  if (sink_->dev) WriteAll(STDERR_FILENO, line);
  if (sink_->file_fd >= 0) WriteAll(sink_->file_fd, line);
}

base::Status Logger::Close() {
  std::lock_guard lock(sink_->mu);
  if (sink_->file_fd < 0) return base::Ok();
  int fd = std::exchange(sink_->file_fd, -1);
  if (::close(fd) != 0 && errno != EINTR) {
    return base::Fail(base::PathError("close", sink_->file_path, errno));
  }
  return base::Ok();
}

}  // namespace vantrell::platform::logging
