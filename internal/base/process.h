// Child processes and process probes.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"

namespace vantrell::base {

// Starts `argv[0]` found through PATH, without a shell, and does not wait for it; the child
// is reaped in the background so it never stays a zombie. An exec failure (program missing)
// is returned at once ("exec: \"name\": executable file not found in $PATH" style text).
Status StartDetached(const std::vector<std::string>& argv);

struct RunResult {
  int exit_code = -1;  // -1 when killed by a signal
  std::string output;  // standard output and standard error together
};
// Runs a program to its end (or until ctx ends, when it is killed) and collects its output.
Result<RunResult> Run(const Context& ctx, const std::vector<std::string>& argv);

// Whether a process exists: kill(pid, 0); only ESRCH means gone (EPERM means alive).
bool ProcessAlive(int pid);
// Waits until `pid` is gone, probing every 100 ms for at most 30 s (or `limit`). True when
// it ended, false when the limit passed or ctx ended.
bool WaitForExit(const Context& ctx, int pid,
                 std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace vantrell::base
