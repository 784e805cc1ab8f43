#include "internal/domain/update/version.h"

#include <optional>
#include <vector>

#include "internal/base/format.h"
#include "internal/base/text.h"

namespace vantrell::domain::update {
namespace {

// A decimal integer with an optional leading "+" or "-" that fits 64 bits.
std::optional<int64_t> ParseInt(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  uint64_t magnitude = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    unsigned d = static_cast<unsigned>(c - '0');
    if (magnitude > (UINT64_MAX - d) / 10) return std::nullopt;
    magnitude = magnitude * 10 + d;
  }
  if (negative) {
    if (magnitude > static_cast<uint64_t>(INT64_MAX) + 1) return std::nullopt;
    return static_cast<int64_t>(0 - magnitude);
  }
  if (magnitude > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

// A pre-release as Semantic Versioning writes it: dot-separated identifiers of ASCII letters,
// digits and "-", none empty. Nothing else may reach a file name or the screen.
bool ValidPrerelease(std::string_view s) {
  for (std::string_view id : Split(s, '.')) {
    if (id.empty()) return false;
    for (char c : id) {
      bool ok =
          (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
    }
  }
  return true;
}

// A core number: decimal digits only, no sign, no leading zero, within 64 bits.
std::optional<int64_t> ParseCoreNumber(std::string_view s) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return ParseInt(s);
}

template <typename T>
int Sign(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

int CompareIdentifiers(std::string_view a, std::string_view b) {
  std::optional<int64_t> na = ParseInt(a), nb = ParseInt(b);
  if (na && nb) return Sign(*na, *nb);
  if (na) return -1;  // numeric ranks below non-numeric
  if (nb) return 1;
  return Sign(a, b);
}

}  // namespace

std::string Version::String() const {
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  if (!prerelease.empty()) out += "-" + prerelease;
  return out;
}

int Version::Compare(const Version& other) const {
  if (int c = Sign(major, other.major)) return c;
  if (int c = Sign(minor, other.minor)) return c;
  if (int c = Sign(patch, other.patch)) return c;
  if (prerelease == other.prerelease) return 0;
  if (prerelease.empty()) return 1;
  if (other.prerelease.empty()) return -1;
  std::vector<std::string_view> a = Split(prerelease, '.'), b = Split(other.prerelease, '.');
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (int c = CompareIdentifiers(a[i], b[i])) return c;
  }
  return Sign(a.size(), b.size());
}

base::Result<Version> ParseVersion(std::string_view text) {
  auto bad = [&] {
    return base::Fail(base::Error::Wrapping(
        fmt::format("{}: {}", ErrBadVersion.Text(), base::Quote(text)), ErrBadVersion));
  };
  std::string_view s = base::TrimSpace(text);
  if (s.starts_with('v')) s.remove_prefix(1);
  Version v;
  std::string_view core = s;
  if (size_t dash = s.find('-'); dash != std::string_view::npos) {
    core = s.substr(0, dash);
    v.prerelease = std::string(s.substr(dash + 1));
    if (v.prerelease.empty() || !ValidPrerelease(v.prerelease)) return bad();
  }
  std::vector<std::string_view> parts = Split(core, '.');
  if (parts.size() != 3) return bad();
  int64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (size_t i = 0; i < 3; ++i) {
    std::optional<int64_t> n = ParseCoreNumber(parts[i]);
    if (!n) return bad();
    *fields[i] = *n;
  }
  return v;
}

}  // namespace vantrell::domain::update
