#include "internal/domain/mocks/rule.h"

#include <re2/re2.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>

#include "internal/base/names.h"
#include "internal/base/text.h"

namespace vantrell::domain::mocks {
namespace {

// The host part of "host:port" or "[host]:port"; nullopt when the text is not in that form
// (no port, too many colons, stray brackets), in which case the whole text is the host.
std::optional<std::string_view> SplitHostPort(std::string_view hostport) {
  const size_t colon = hostport.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host;
  size_t no_open_from = 0;
  size_t no_close_from = 0;
  if (hostport.front() == '[') {
    const size_t end = hostport.find(']');
    if (end == std::string_view::npos) return std::nullopt;
    if (end + 1 != colon) return std::nullopt;  // "]" not directly before the last ":"
    host = hostport.substr(1, end - 1);
    no_open_from = 1;
    no_close_from = end + 1;
  } else {
    host = hostport.substr(0, colon);
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  if (hostport.find('[', no_open_from) != std::string_view::npos) return std::nullopt;
  if (hostport.find(']', no_close_from) != std::string_view::npos) return std::nullopt;
  return host;
}

bool IsHostNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '-';
}

}  // namespace

std::string NormalizeHost(std::string_view host) {
  std::string lower = base::ToLower(base::TrimSpace(host));
  std::string_view h = lower;
  if (auto split = SplitHostPort(h)) h = *split;
  while (!h.empty() && (h.front() == '[' || h.front() == ']')) h.remove_prefix(1);
  while (!h.empty() && (h.back() == '[' || h.back() == ']')) h.remove_suffix(1);
  if (!h.empty() && h.back() == '.') h.remove_suffix(1);
  return std::string(h);
}

std::vector<std::string_view> SplitPath(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::vector<std::string_view> segments;
  if (path.empty()) return segments;
  size_t start = 0;
  while (true) {
    const size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      segments.push_back(path.substr(start));
      break;
    }
    segments.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return segments;
}

namespace {

// Calls `f` with each segment of `path` as SplitPath gives them, without building the list;
// stops early when `f` returns false.
template <typename F>
void ForEachSegment(std::string_view path, F&& f) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return;
  size_t start = 0;
  while (true) {
    const size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      f(path.substr(start));
      return;
    }
    if (!f(path.substr(start, slash - start))) return;
    start = slash + 1;
  }
}

// The matcher over pattern segments handed in one at a time. Bit j of the state says that
// the pattern segments seen so far match the first j request segments; requests of up to 63
// segments (all real ones) keep it in one word, longer ones in a vector.
class SegmentMatcher {
 public:
  explicit SegmentMatcher(const std::vector<std::string_view>& segments)
      : segments_(segments), n_(segments.size()) {
    if (n_ < 64) {
      mask_ = n_ == 63 ? ~uint64_t{0} : (uint64_t{1} << (n_ + 1)) - 1;
    } else {
      prev_.assign(n_ + 1, 0);
      cur_.assign(n_ + 1, 0);
      prev_[0] = 1;
    }
  }

  // Takes the next pattern segment; false once nothing can match any more.
  bool Step(std::string_view p) {
    if (n_ < 64) return StepWord(p);
    return StepVector(p);
  }

  bool Matched() const { return n_ < 64 ? ((word_ >> n_) & 1) != 0 : prev_[n_] != 0; }

 private:
  bool StepWord(std::string_view p) {
    if (p == "**") {
      const uint64_t lowest = word_ & (~word_ + 1);
      word_ = ~(lowest - 1) & mask_;
    } else if (p == "*") {
      word_ = (word_ << 1) & mask_;
    } else {
      uint64_t candidates = (word_ << 1) & mask_;
      uint64_t next = 0;
      while (candidates != 0) {
        const int j = std::countr_zero(candidates);
        candidates &= candidates - 1;
        if (segments_[j - 1] == p) next |= uint64_t{1} << j;
      }
      word_ = next;
    }
    return word_ != 0;
  }

  bool StepVector(std::string_view p) {
    std::fill(cur_.begin(), cur_.end(), 0);
    bool alive = false;
    if (p == "**") {
      bool any = false;
      for (size_t j = 0; j <= n_; ++j) {
        any = any || prev_[j];
        cur_[j] = any;
      }
      alive = any;
    } else {
      const bool wildcard = p == "*";
      for (size_t j = 1; j <= n_; ++j) {
        cur_[j] = prev_[j - 1] && (wildcard || p == segments_[j - 1]);
        alive = alive || cur_[j];
      }
    }
    std::swap(prev_, cur_);
    return alive;
  }

  const std::vector<std::string_view>& segments_;
  size_t n_;
  uint64_t word_ = 1;
  uint64_t mask_ = 0;
  std::vector<char> prev_;
  std::vector<char> cur_;
};

// Whether the pattern text fits the request's segments, reading the pattern in place.
bool MatchPatternText(std::string_view pattern, const std::vector<std::string_view>& segments) {
  SegmentMatcher m(segments);
  bool alive = true;
  ForEachSegment(pattern, [&](std::string_view p) { return alive = m.Step(p); });
  return alive && m.Matched();
}

}  // namespace

bool MatchSegments(const std::vector<std::string_view>& pattern,
                   const std::vector<std::string_view>& segments) {
  SegmentMatcher m(segments);
  for (std::string_view p : pattern) {
    if (!m.Step(p)) return false;
  }
  return m.Matched();
}

bool MatchPath(std::string_view pattern, std::string_view path) {
  return MatchPatternText(pattern, SplitPath(path));
}

std::string Response::ContentType() const {
  for (const Header& h : headers) {
    if (base::EqualFold(h.name, "Content-Type")) return h.value;
  }
  return "";
}

Rule Rule::Normalize() const {
  Rule r = *this;
  r.name = std::string(base::TrimSpace(name));
  r.match.method = base::ToUpper(base::TrimSpace(match.method));
  r.match.host = NormalizeHost(match.host);
  r.match.path = std::string(base::TrimSpace(match.path));
  if (r.response.status == 0) r.response.status = 200;
  r.response.headers.clear();
  for (const Header& h : response.headers) {
    std::string_view header_name = base::TrimSpace(h.name);
    if (header_name.empty()) continue;
    r.response.headers.push_back(Header{std::string(header_name), h.value});
  }
  return r;
}

base::Status Rule::Validate() const {
  std::string_view trimmed = base::TrimSpace(name);
  if (trimmed.empty()) return base::Fail(ErrMockNameEmpty);
  if (base::RuneCount(trimmed) > kMaxRuleNameLength) return base::Fail(ErrMockNameTooLong);
  VT_RETURN_IF_ERROR(base::CheckNameCharacters(trimmed));
  const std::string& path = match.path;
  if (path.empty() || path.front() != '/' || path.find_first_of(" ?#") != std::string::npos) {
    return base::Fail(ErrMockPathInvalid);
  }
  if (response.status < 100 || response.status > 599) return base::Fail(ErrMockStatusInvalid);
  if (response.status < 200) return base::Fail(ErrMockStatusInformational);
  if (response.delay_ms < 0 || response.delay_ms > kMaxDelayMs) {
    return base::Fail(ErrMockDelayInvalid);
  }
  if (!match.method.empty() &&
      std::find(kRuleMethods.begin(), kRuleMethods.end(), match.method) == kRuleMethods.end()) {
    return base::Fail(ErrMockMethodInvalid);
  }
  return base::Ok();
}

namespace {

// Matches with the request's host already normalised and its path already split, so that a
// choice among many rules does that work once.
bool MatchesPrepared(const Rule& r, std::string_view method, std::string_view normalized_host,
                     const std::vector<std::string_view>& segments) {
  if (!r.enabled) return false;
  if (!r.match.method.empty() && !base::EqualFold(r.match.method, method)) return false;
  if (!r.match.host.empty() && normalized_host != r.match.host) return false;
  return MatchPatternText(r.match.path, segments);
}

}  // namespace

bool Rule::Matches(std::string_view method, std::string_view host, std::string_view path) const {
  if (!enabled) return false;
  return MatchesPrepared(*this, method, match.host.empty() ? "" : NormalizeHost(host),
                         SplitPath(path));
}

int Rule::Specificity() const {
  int rank = 0;
  if (!match.host.empty()) rank += 2;
  if (!match.method.empty()) rank += 1;
  ForEachSegment(match.path, [&rank](std::string_view segment) {
    if (segment != "**") rank += segment == "*" ? 4 : 8;
    return true;
  });
  if (match.path.find('*') == std::string::npos) rank += 1000;
  return rank;
}

std::optional<Rule> Select(const std::vector<Rule>& rules, std::string_view method,
                           std::string_view host, std::string_view path) {
  return SelectAt(
      rules.size(), [&rules](size_t i) -> const Rule& { return rules[i]; }, method, host, path);
}

std::optional<Rule> SelectAt(size_t n, const std::function<const Rule&(size_t)>& at,
                             std::string_view method, std::string_view host,
                             std::string_view path) {
  const std::string normalized_host = NormalizeHost(host);
  const std::vector<std::string_view> segments = SplitPath(path);
  // The winner in one pass: a later rule takes the place only when it ranks strictly
  // higher, so among equals the earlier one stays.
  const Rule* best = nullptr;
  int best_rank = 0;
  std::string best_name;
  for (size_t i = 0; i < n; ++i) {
    const Rule& r = at(i);
    if (!MatchesPrepared(r, method, normalized_host, segments)) continue;
    const int rank = r.Specificity();
    if (best != nullptr && rank < best_rank) continue;
    if (best != nullptr && rank == best_rank) {
      std::string name = base::FoldFull(r.name);
      if (!(name < best_name)) continue;
      best_name = std::move(name);
    } else {
      best_name = base::FoldFull(r.name);
    }
    best = &r;
    best_rank = rank;
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

std::string RewriteBaseURLs(std::string_view text, const std::vector<std::string>& bases) {
  std::string current(text);
  for (const std::string& raw : bases) {
    std::string_view base_host = base::TrimSpace(raw);
    if (base_host.empty()) continue;
    RE2::Options options;
    options.set_case_sensitive(false);
    options.set_log_errors(false);
    // The scheme, two slashes that may each be JSON-escaped, then the host literally.
    const RE2 re("https?:\\\\?/\\\\?/" + RE2::QuoteMeta(re2::StringPiece(base_host)), options);
    if (!re.ok()) continue;  // a host that is not valid UTF-8 cannot occur in a valid text
    const re2::StringPiece input(current);
    std::string out;
    size_t copied = 0;
    size_t pos = 0;
    re2::StringPiece m;
    while (pos <= current.size() && re.Match(input, pos, current.size(), RE2::UNANCHORED, &m, 1)) {
      const size_t start = static_cast<size_t>(m.data() - current.data());
      const size_t end = start + m.size();
      // The host must end here: at the end of the text or before a character that cannot
      // continue a host name. A ":" after it starts a port, so the address names another
      // server of that host (a base that needs its port carries it).
      if (end < current.size() && (IsHostNameByte(current[end]) || current[end] == ':')) {
        pos = start + 1;
        continue;
      }
      out.append(current, copied, start - copied);
      out += "{{baseUrl}}";
      copied = end;
      pos = end;
    }
    if (copied == 0 && out.empty()) continue;
    out.append(current, copied, std::string::npos);
    current = std::move(out);
  }
  return current;
}

}  // namespace vantrell::domain::mocks
