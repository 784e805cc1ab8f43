#include "internal/base/time.h"

#include <time.h>

#include <limits>

#include "internal/base/format.h"

namespace vantrell::base {
namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kSecondsPerDay = 86'400;

// Floor division and the matching non-negative remainder.
constexpr int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
constexpr int64_t FloorMod(int64_t a, int64_t b) {
  const int64_t r = a % b;  // never overflows, unlike a - FloorDiv(a, b) * b at the ends
  return (r != 0 && ((r < 0) != (b < 0))) ? r + b : r;
}

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12, day 1..31).
constexpr int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;                                    // [0, 399]
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;  // [0, 365]
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;            // [0, 146096]
  return era * 146097 + doe - 719468;
}

struct Civil {
  int64_t year;
  int month;  // 1..12
  int day;    // 1..31
  int hour;
  int minute;
  int second;
};

constexpr Civil CivilFromLocalSeconds(int64_t local) {
  const int64_t days = FloorDiv(local, kSecondsPerDay);
  const int64_t sod = FloorMod(local, kSecondsPerDay);
  const int64_t z = days + 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;                                       // [0, 146096]
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
  const int64_t mp = (5 * doy + 2) / 153;                                     // [0, 11]
  Civil c{};
  c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  c.year = yoe + era * 400 + (c.month <= 2);
  c.hour = static_cast<int>(sod / 3600);
  c.minute = static_cast<int>(sod / 60 % 60);
  c.second = static_cast<int>(sod % 60);
  return c;
}

static_assert(DaysFromCivil(1970, 1, 1) == 0);
static_assert(DaysFromCivil(1, 1, 1) * kSecondsPerDay == -62135596800);

constexpr bool IsLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

constexpr int DaysIn(int64_t year, int month) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// The offset of the machine's local zone at `sec`; 0 when the C library cannot say.
int32_t LocalOffsetAt(int64_t sec) {
  const time_t t = static_cast<time_t>(sec);
  struct tm tm {};
  if (localtime_r(&t, &tm) == nullptr) return 0;
  return static_cast<int32_t>(tm.tm_gmtoff);
}

// LocalOffsetAt for the current second, asked once a second per thread: localtime_r takes
// the C library's process-wide zone lock, which every recorded exchange would otherwise
// contend for. A zone set anew (tzset) changes the library's zone names or offset, which
// the cached answer is checked against.
int32_t LocalOffsetNow(int64_t sec) {
  struct Cached {
    int64_t sec = std::numeric_limits<int64_t>::min();
    const char* name0 = nullptr;
    const char* name1 = nullptr;
    long zone = 0;
    int32_t offset = 0;
  };
  thread_local Cached cached;
  if (cached.sec == sec && cached.name0 == tzname[0] && cached.name1 == tzname[1] &&
      cached.zone == timezone) {
    return cached.offset;
  }
  const int32_t offset = LocalOffsetAt(sec);
  // Read after localtime_r, which sets the zone up on its first call.
  cached = Cached{sec, tzname[0], tzname[1], timezone, offset};
  return offset;
}

void AppendDigits(std::string& out, int64_t v, int width) {
  char buf[24];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  for (int i = n; i < width; ++i) out.push_back('0');
  while (n > 0) out.push_back(buf[--n]);
}

// Years 0..9999 as four digits; a negative year as '-' and its four-digit magnitude; a
// year above 9999 with all its digits. Only the first is valid RFC 3339.
void AppendYear(std::string& out, int64_t year) {
  if (year < 0) {
    out.push_back('-');
    // The magnitude of an int64 year derived from int64 seconds never reaches INT64_MIN.
    AppendDigits(out, -year, 4);
  } else {
    AppendDigits(out, year, 4);
  }
}

void AppendDate(std::string& out, const Civil& c) {
  AppendYear(out, c.year);
  out.push_back('-');
  AppendDigits(out, c.month, 2);
  out.push_back('-');
  AppendDigits(out, c.day, 2);
}

void AppendOffset(std::string& out, int32_t offset) {
  if (offset == 0) {
    out.push_back('Z');
    return;
  }
  out.push_back(offset < 0 ? '-' : '+');
  const int64_t abs = offset < 0 ? -static_cast<int64_t>(offset) : offset;
  // Seconds of an offset that is not a whole minute are not shown (RFC 3339 has none).
  AppendDigits(out, abs / 3600, 2);
  out.push_back(':');
  AppendDigits(out, abs / 60 % 60, 2);
}

enum class Fraction { kNone, kTrimmed, kMillis };

std::string Format(const Time& t, Fraction fraction) {
  const Civil c = CivilFromLocalSeconds(t.Unix() + t.OffsetSeconds());
  std::string out;
  out.reserve(36);
  AppendDate(out, c);
  out.push_back('T');
  AppendDigits(out, c.hour, 2);
  out.push_back(':');
  AppendDigits(out, c.minute, 2);
  out.push_back(':');
  AppendDigits(out, c.second, 2);
  if (fraction == Fraction::kMillis) {
    out.push_back('.');
    AppendDigits(out, t.Nanosecond() / 1'000'000, 3);
  } else if (fraction == Fraction::kTrimmed && t.Nanosecond() != 0) {
    int64_t ns = t.Nanosecond();
    int digits = 9;
    while (ns % 10 == 0) {
      ns /= 10;
      --digits;
    }
    out.push_back('.');
    AppendDigits(out, ns, digits);
  }
  AppendOffset(out, t.OffsetSeconds());
  return out;
}

// Saturating a + b for nanosecond counts.
int64_t SatAdd(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) {
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return r;
}

}  // namespace

Time Time::Now() {
  Time t = NowUtc();
  t.offset_ = LocalOffsetNow(t.sec_);
  return t;
}

Time Time::NowUtc() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  return FromUnix(ts.tv_sec, ts.tv_nsec);
}

Time Time::FromUnix(int64_t sec, int64_t nsec, int32_t offset_seconds) {
  Time t;
  t.sec_ = sec + FloorDiv(nsec, kNanosPerSecond);
  t.nsec_ = static_cast<int32_t>(FloorMod(nsec, kNanosPerSecond));
  t.offset_ = offset_seconds;
  return t;
}

Time Time::FromUnixMilli(int64_t ms) {
  return FromUnix(FloorDiv(ms, 1000), FloorMod(ms, 1000) * 1'000'000);
}

Time Time::FromSystem(std::chrono::system_clock::time_point tp) {
  const int64_t ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
  return FromUnix(0, ns);
}

int64_t Time::UnixMilli() const { return sec_ * 1000 + nsec_ / 1'000'000; }

std::chrono::system_clock::time_point Time::ToSystem() const {
  // The system clock counts nanoseconds in 64 bits (about years 1678..2262); instants
  // outside that span, the zero time among them, saturate to its ends.
  using std::chrono::system_clock;
  int64_t ns;
  if (__builtin_mul_overflow(sec_, kNanosPerSecond, &ns) ||
      __builtin_add_overflow(ns, static_cast<int64_t>(nsec_), &ns)) {
    return sec_ < 0 ? system_clock::time_point::min() : system_clock::time_point::max();
  }
  return system_clock::time_point(
      std::chrono::duration_cast<system_clock::duration>(std::chrono::nanoseconds(ns)));
}

Time Time::Local() const { return In(LocalOffsetAt(sec_)); }

Time Time::In(int32_t offset_seconds) const {
  Time t = *this;
  t.offset_ = offset_seconds;
  return t;
}

Time Time::Add(std::chrono::nanoseconds d) const {
  const int64_t ns = d.count();
  Time t = *this;
  t.sec_ += FloorDiv(ns, kNanosPerSecond);
  int64_t n = static_cast<int64_t>(t.nsec_) + FloorMod(ns, kNanosPerSecond);
  if (n >= kNanosPerSecond) {
    n -= kNanosPerSecond;
    ++t.sec_;
  }
  t.nsec_ = static_cast<int32_t>(n);
  return t;
}

std::chrono::nanoseconds operator-(const Time& a, const Time& b) {
  // Differences beyond about 292 years saturate, as a 64-bit nanosecond count must.
  int64_t ds;
  int64_t ns;
  if (__builtin_sub_overflow(a.sec_, b.sec_, &ds) ||
      __builtin_mul_overflow(ds, kNanosPerSecond, &ns)) {
    return std::chrono::nanoseconds(a.sec_ > b.sec_ ? std::numeric_limits<int64_t>::max()
                                                    : std::numeric_limits<int64_t>::min());
  }
  return std::chrono::nanoseconds(SatAdd(ns, static_cast<int64_t>(a.nsec_) - b.nsec_));
}

std::string FormatRfc3339Nano(const Time& t) { return Format(t, Fraction::kTrimmed); }
std::string FormatRfc3339(const Time& t) { return Format(t, Fraction::kNone); }
std::string FormatRfc3339Milli(const Time& t) { return Format(t, Fraction::kMillis); }

std::string FormatDate(const Time& t) {
  std::string out;
  AppendDate(out, CivilFromLocalSeconds(t.Unix() + t.OffsetSeconds()));
  return out;
}

Status CheckRfc3339Year(const Time& t) {
  const int64_t year = CivilFromLocalSeconds(t.Unix() + t.OffsetSeconds()).year;
  if (year < 0 || year > 9999) return Fail("год вне диапазона 0–9999");
  return Ok();
}

namespace {

// Reads exactly `n` decimal digits at `pos`.
bool ReadDigits(std::string_view s, size_t& pos, size_t n, int64_t& value) {
  if (pos + n > s.size()) return false;
  value = 0;
  for (size_t i = 0; i < n; ++i) {
    const char ch = s[pos + i];
    if (ch < '0' || ch > '9') return false;
    value = value * 10 + (ch - '0');
  }
  pos += n;
  return true;
}

bool Expect(std::string_view s, size_t& pos, char ch) {
  if (pos >= s.size() || s[pos] != ch) return false;
  ++pos;
  return true;
}

Result<Time> ParseFields(std::string_view s) {
  const auto layout = [] { return Fail("ожидается вид ГГГГ-ММ-ДДTчч:мм:сс[.доли](Z|±чч:мм)"); };
  size_t pos = 0;
  int64_t year, month, day, hour, minute, second;
  if (!ReadDigits(s, pos, 4, year) || !Expect(s, pos, '-') || !ReadDigits(s, pos, 2, month) ||
      !Expect(s, pos, '-') || !ReadDigits(s, pos, 2, day)) {
    return layout();
  }
  if (pos >= s.size() || (s[pos] != 'T' && s[pos] != 't')) return layout();
  ++pos;
  if (!ReadDigits(s, pos, 2, hour) || !Expect(s, pos, ':') || !ReadDigits(s, pos, 2, minute) ||
      !Expect(s, pos, ':') || !ReadDigits(s, pos, 2, second)) {
    return layout();
  }
  int64_t nsec = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    int digits = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (++digits > 9) return Fail("больше девяти цифр в долях секунды");
      nsec = nsec * 10 + (s[pos] - '0');
      ++pos;
    }
    if (digits == 0) return layout();
    for (int i = digits; i < 9; ++i) nsec *= 10;
  }
  int64_t offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    const bool negative = s[pos] == '-';
    ++pos;
    int64_t oh, om;
    if (!ReadDigits(s, pos, 2, oh) || !Expect(s, pos, ':') || !ReadDigits(s, pos, 2, om)) {
      return layout();
    }
    if (oh > 23 || om > 59) return Fail("смещение пояса вне диапазона");
    offset = (oh * 3600 + om * 60) * (negative ? -1 : 1);
  } else {
    return layout();
  }
  if (pos != s.size()) return Fail("лишние символы после времени");

  if (month < 1 || month > 12) return Fail("месяц вне диапазона");
  if (day < 1 || day > DaysIn(year, static_cast<int>(month))) return Fail("день вне диапазона");
  if (hour > 23) return Fail("час вне диапазона");
  if (minute > 59) return Fail("минута вне диапазона");
  if (second > 59) return Fail("секунда вне диапазона");

  const int64_t local =
      DaysFromCivil(year, static_cast<int>(month), static_cast<int>(day)) * kSecondsPerDay +
      hour * 3600 + minute * 60 + second;
  return Time::FromUnix(local - offset, nsec, static_cast<int32_t>(offset));
}

}  // namespace

Result<Time> ParseRfc3339(std::string_view s) {
  Result<Time> t = ParseFields(s);
  if (!t) return Fail(Wrap("разобрать время " + Quote(s), t.error()));
  return t;
}

}  // namespace vantrell::base
