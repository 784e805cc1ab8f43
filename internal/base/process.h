// Child processes and process probes.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"

namespace vantrell::base {

// The cause when a program name is not found in $PATH: "запустить \"name\": " + this text.
inline const Error ErrExecutableNotFound = Error::Sentinel("программа не найдена в папках $PATH");

// Starts `argv[0]` found through PATH, without a shell, and does not wait for it. A middle
// process starts it and is reaped at once, so the program is never a child of ours and never
// stays our zombie (its new parent, init or the session's subreaper, reaps it). An exec
// failure (program missing) is returned at once ("запустить \"name\": программа не найдена
// в папках $PATH", or "запустить /path: <system text>"). The program gets the current environment,
// standard streams on the null device and no other inherited descriptor.
Status StartDetached(const std::vector<std::string>& argv);

struct RunResult {
  int exit_code = -1;  // -1 when killed by a signal
  std::string output;  // standard output and standard error together
};
// Runs a program to its end (or until ctx ends, when it is killed and the context's error is
// returned) and collects its output. Standard input is the null device. Once the program
// has ended, output still held open by a process it left behind is not waited for.
Result<RunResult> Run(const Context& ctx, const std::vector<std::string>& argv);

// Whether a process exists: kill(pid, 0); only ESRCH means gone (EPERM means alive). An id
// of 0 or below names no single process and counts as gone. A child of ours that ended but
// was not reaped still counts as alive.
bool ProcessAlive(int pid);
// Whether a process has ended: gone, or a zombie that its parent has not reaped yet.
bool ProcessEnded(int pid);
// Waits until `pid` has ended (ProcessEnded), probing every 100 ms for at most 30 s (or `limit`).
// True when it ended, false when the limit passed or ctx ended.
bool WaitForExit(const Context& ctx, int pid,
                 std::chrono::milliseconds limit = std::chrono::seconds(30));

// Raises the soft limit of open descriptors to the hard one, which a process may do
// without privilege; the soft limit in force afterwards.
size_t RaiseDescriptorLimit();
// The soft limit of open descriptors ("unlimited" as the largest size_t).
size_t DescriptorLimitNow();

}  // namespace vantrell::base
