#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzz_input.h"

namespace vantrell::fuzz {

void Fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: invariant does not hold: %s\n", file, line, what);
  std::abort();
}

}  // namespace vantrell::fuzz
