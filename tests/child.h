// A child process with pipes for tests: standard input kept open for it, standard output and
// standard error read line by line.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/error.h"

namespace vantrell::testing {

class Child {
 public:
  // Starts argv[0] (a path) with the current environment changed by `env` (an empty value
  // removes the variable).
  static base::Result<Child> Start(const std::vector<std::string>& argv,
                                   const std::map<std::string, std::string>& env = {});
  Child(Child&&) noexcept;
  Child& operator=(Child&&) = delete;
  ~Child();  // kills and reaps a child still running

  // The next line of standard output (or error) without its line feed; nothing at the end of
  // the stream or when `limit` passed (a stop for tests that would otherwise hang).
  std::optional<std::string> ReadLine(std::chrono::milliseconds limit = std::chrono::seconds(60));
  std::optional<std::string> ReadErrLine(
      std::chrono::milliseconds limit = std::chrono::seconds(60));
  // Everything left on standard output until it closes.
  std::string ReadRest(std::chrono::milliseconds limit = std::chrono::seconds(60));
  void CloseStdin();
  void Signal(int sig);
  // The exit status (128 + signal when killed); -1 when it did not end within `limit`.
  int Wait(std::chrono::milliseconds limit = std::chrono::seconds(60));
  pid_t pid() const { return pid_; }

 private:
  Child() = default;
  std::optional<std::string> Line(int& fd, std::string& buf, std::chrono::milliseconds limit);
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string out_buf_, err_buf_;
  bool reaped_ = false;
  int status_ = -1;
};

}  // namespace vantrell::testing
