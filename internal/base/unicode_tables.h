// Unicode property and case tables (generated into unicode_tables.cc).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vantrell::base::unicode {

// An inclusive range of code points.
struct RuneRange {
  uint32_t lo;
  uint32_t hi;
};

// Code points lo, lo + stride, ... up to hi map to themselves plus delta; the code points a
// stride of 2 skips map to themselves.
struct CaseRun {
  uint32_t lo;
  uint32_t hi;
  uint8_t stride;
  int32_t delta;
};

extern const char kUnicodeVersion[];

// Sorted, non-overlapping ranges.
extern const RuneRange kLetterRanges[];  // L*
extern const size_t kLetterRangesSize;
extern const RuneRange kDigitRanges[];  // Nd
extern const size_t kDigitRangesSize;
extern const RuneRange kNumberRanges[];  // Nd, Nl, No
extern const size_t kNumberRangesSize;
extern const RuneRange kGraphicRanges[];  // L, M, N, P, S
extern const size_t kGraphicRangesSize;

// Sorted, non-overlapping runs of the simple mappings.
extern const CaseRun kLowerRuns[];
extern const size_t kLowerRunsSize;
extern const CaseRun kUpperRuns[];
extern const size_t kUpperRunsSize;
extern const CaseRun kFoldRuns[];  // simple case folding
extern const size_t kFoldRunsSize;

inline bool InRanges(const RuneRange* table, size_t size, char32_t r) {
  size_t lo = 0;
  size_t hi = size;
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (r < table[mid].lo) {
      hi = mid;
    } else if (r > table[mid].hi) {
      lo = mid + 1;
    } else {
      return true;
    }
  }
  return false;
}

inline char32_t MapRune(const CaseRun* table, size_t size, char32_t r) {
  size_t lo = 0;
  size_t hi = size;
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    const CaseRun& run = table[mid];
    if (r < run.lo) {
      hi = mid;
    } else if (r > run.hi) {
      lo = mid + 1;
    } else {
      if ((r - run.lo) % run.stride != 0) return r;
      return static_cast<char32_t>(static_cast<int64_t>(r) + run.delta);
    }
  }
  return r;
}

}  // namespace vantrell::base::unicode
