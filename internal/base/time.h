// Times with an offset: an instant plus the UTC offset it was taken or written in.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace vantrell::base {

class Time {
 public:
  // The zero time, 0001-01-01T00:00:00Z.
  Time() = default;
  // Now with the machine's local offset at this instant (localtime_r, tm_gmtoff).
  static Time Now();
  static Time NowUtc();
  static Time FromUnix(int64_t sec, int64_t nsec = 0, int32_t offset_seconds = 0);
  static Time FromUnixMilli(int64_t ms);
  static Time FromSystem(std::chrono::system_clock::time_point tp);  // UTC

  bool IsZero() const { return sec_ == kZeroSec && nsec_ == 0; }
  int64_t Unix() const { return sec_; }
  int32_t Nanosecond() const { return nsec_; }
  int64_t UnixMilli() const;
  int32_t OffsetSeconds() const { return offset_; }
  // Saturates outside the system clock's span (about 1678..2262), the zero time included.
  std::chrono::system_clock::time_point ToSystem() const;

  Time Utc() const { return In(0); }
  // The same instant in the machine's local offset at that instant.
  Time Local() const;
  Time In(int32_t offset_seconds) const;
  Time Add(std::chrono::nanoseconds d) const;
  // a - b, saturating beyond about 292 years.
  friend std::chrono::nanoseconds operator-(const Time& a, const Time& b);

  // Comparisons are of the instant only.
  friend bool operator==(const Time& a, const Time& b) {
    return a.sec_ == b.sec_ && a.nsec_ == b.nsec_;
  }
  friend std::strong_ordering operator<=>(const Time& a, const Time& b) {
    if (auto c = a.sec_ <=> b.sec_; c != 0) return c;
    return a.nsec_ <=> b.nsec_;
  }

 private:
  static constexpr int64_t kZeroSec = -62135596800;  // 0001-01-01T00:00:00Z
  int64_t sec_ = kZeroSec;
  int32_t nsec_ = 0;
  int32_t offset_ = 0;
};

// The formats below write the date in the time's own offset. RFC 3339 covers the years 0 to
// 9999; a year before 0 is written as '-' and at least four digits, a year after 9999 with
// all its digits (use CheckRfc3339Year where such a text must not be stored).

// RFC 3339 with up to nine fraction digits, trailing zeros trimmed (none when zero); "Z"
// for a zero offset, else ±hh:mm.
std::string FormatRfc3339Nano(const Time& t);
// RFC 3339 in whole seconds.
std::string FormatRfc3339(const Time& t);
// RFC 3339 with exactly three fraction digits (the log's form).
std::string FormatRfc3339Milli(const Time& t);
// YYYY-MM-DD in the time's own offset.
std::string FormatDate(const Time& t);
// Fails with "year outside of range [0,9999]" when the year, in the time's own offset, has no
// RFC 3339 form.
Status CheckRfc3339Year(const Time& t);
// Parses RFC 3339 (with or without a fraction of up to nine digits), keeping the offset.
// 'T' and 'Z' may be lower case; errors read "разобрать время \"text\": reason".
Result<Time> ParseRfc3339(std::string_view s);

}  // namespace vantrell::base
