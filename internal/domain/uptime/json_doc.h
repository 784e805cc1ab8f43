// The JSON body of a check answer as the "json" assertions read it: only the first value of
// the body, numbers kept as their literal text, nested at most 10000 levels. Decoding,
// walking and rendering use no recursion, so a deeply nested body cannot exhaust the stack.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrell::domain::uptime {

inline constexpr size_t kMaxJSONDepth = 10000;

// One step of a path: a key, or an index into an array.
struct PathStep {
  std::string key;
  int64_t index = 0;
  bool array = false;
  friend bool operator==(const PathStep&, const PathStep&) = default;
};

// A decimal integer with an optional sign and leading zeros ("+0200" is 200), within
// int64; nullopt otherwise.
std::optional<int64_t> ParseInteger(std::string_view s);

// Parses "$.data.items[0].status"; an empty path (or "$") has no steps. nullopt when the
// path is not written in that form.
std::optional<std::vector<PathStep>> ParsePath(std::string_view path);

class JsonDoc {
 public:
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

  // The first JSON value of `body`; what follows it is ignored. nullopt when the body does
  // not start with a JSON value (an empty body, or one nested too deep).
  static std::optional<JsonDoc> Decode(std::string_view body);

  // The node reached by walking `steps` from the document, or -1.
  int Find(const std::vector<PathStep>& steps) const;
  // The node as text: strings as their content, numbers as written, objects and arrays as
  // compact JSON with sorted keys.
  std::string Render(int node) const;

  struct Node {
    Kind kind = Kind::kNull;
    std::string text;  // literal of a number, content of a string, "true"/"false"
    // Children of an array, or members of an object (the last duplicate key wins on lookup).
    std::vector<std::pair<std::string, int>> children;
  };

 private:
  friend struct JsonDocBuilder;
  std::vector<Node> nodes_;
};

}  // namespace vantrell::domain::uptime
