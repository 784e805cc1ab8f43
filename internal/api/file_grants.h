// Grants for files chosen in a system dialog. The page never handles the real path of such
// a file: it gets a token, and only a token this process granted in the last 30 minutes
// turns back into the path.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace vantrell::api {

inline const base::Error ErrChooseAgain = base::Error::Sentinel(
    "файл нужно выбрать заново: приложение принимает только файлы, выбранные в системном окне");

class FileGrants {
 public:
  using Clock = std::chrono::system_clock;
  using Now = std::function<Clock::time_point()>;
  static constexpr std::chrono::minutes kLifetime{30};
  static constexpr std::string_view kPrefix = "chosen:";

  explicit FileGrants(Now now = nullptr);

  // A new token, "chosen:" and 32 lower-case hexadecimal digits from the system's random
  // source, standing for `path` for the next 30 minutes. Expired grants are dropped here.
  std::string Grant(std::string path);
  // The path of a token granted less than 30 minutes ago (it may be resolved again and
  // again); ErrChooseAgain for any other text.
  base::Result<std::string> Resolve(std::string_view token) const;

  size_t size() const;

 private:
  struct Entry {
    std::string path;
    Clock::time_point expires;
  };
  Now now_;
  mutable std::mutex mu_;
  std::map<std::string, Entry, std::less<>> grants_;
};

// The process-wide table that the services grant from and resolve against.
FileGrants& ProcessGrants();

}  // namespace vantrell::api
