// Splitting one fuzzer input into the several values a target needs. Each value runs up to
// the next NUL byte (or the end), so a seed file is readable text with "\0" between fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vantrell::fuzz {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}

  // The next field; empty once the input is used up.
  std::string_view Next() {
    size_t nul = rest_.find('\0');
    std::string_view field = rest_.substr(0, nul);
    rest_.remove_prefix(nul == std::string_view::npos ? rest_.size() : nul + 1);
    return field;
  }
  // One byte of choice (0 once the input is used up).
  uint8_t Byte() {
    if (rest_.empty()) return 0;
    auto b = static_cast<uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }
  std::string_view Rest() const { return rest_; }

 private:
  std::string_view rest_;
};

// Stops the run when an invariant does not hold: abort() is what the fuzzer and the replay
// driver both report with the input that caused it.
#define VT_FUZZ_CHECK(cond)                              \
  do {                                                   \
    if (!(cond)) {                                       \
      ::vantrell::fuzz::Fail(#cond, __FILE__, __LINE__); \
    }                                                    \
  } while (false)

[[noreturn]] void Fail(const char* what, const char* file, int line);

}  // namespace vantrell::fuzz
