// The program's command line: "-dev" and "-wait-pid N", one dash or two, "-f=v" or "-f v"
// for the number, "-dev=false" for the switch. Parsing stops at the first argument that is
// not a flag, or after "--".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantrell::desktop {

struct Flags {
  bool dev = false;
  long long wait_pid = 0;
};

struct ParsedFlags {
  enum class Outcome { kRun, kHelp, kBad };
  Outcome outcome = Outcome::kRun;
  Flags flags;
  // For kHelp and kBad: what goes to standard error (the problem, then the usage).
  std::string message;
};

// `args` without the program's name; `program` names it in the usage.
ParsedFlags ParseFlags(std::string_view program, const std::vector<std::string_view>& args);

// "Usage of PROGRAM:" and both flags with their texts.
std::string Usage(std::string_view program);

}  // namespace vantrell::desktop
