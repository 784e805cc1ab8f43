// A file of a workspace store that its listing could not take (conflict markers left by a
// merge, a value of the wrong type, a rule that breaks the rules): shown with its reason, so
// that nobody recreates what is only hidden.
#pragma once

#include <string>

namespace vantrell::domain::workspace {

struct UnreadableFile {
  std::string file;     // relative to the store's folder
  std::string problem;  // why it was not taken
  friend bool operator==(const UnreadableFile&, const UnreadableFile&) = default;
};

}  // namespace vantrell::domain::workspace
