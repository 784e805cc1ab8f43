#include "internal/domain/mocks/rule.h"

#include <re2/re2.h>

#include <algorithm>
#include <memory>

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

bool MatchSegments(const std::vector<std::string_view>& pattern,
                   const std::vector<std::string_view>& segments) {
  const size_t n = segments.size();
  // prev[j]: the pattern segments consumed so far match the first j request segments.
  std::vector<char> prev(n + 1, 0);
  std::vector<char> cur(n + 1, 0);
  prev[0] = 1;
  for (std::string_view p : pattern) {
    std::fill(cur.begin(), cur.end(), 0);
    if (p == "**") {
      bool any = false;
      for (size_t j = 0; j <= n; ++j) {
        any = any || prev[j];
        cur[j] = any;
      }
    } else if (p == "*") {
      for (size_t j = 1; j <= n; ++j) cur[j] = prev[j - 1];
    } else {
      for (size_t j = 1; j <= n; ++j) cur[j] = prev[j - 1] && p == segments[j - 1];
    }
    std::swap(prev, cur);
  }
  return prev[n] != 0;
}

bool MatchPath(std::string_view pattern, std::string_view path) {
  return MatchSegments(SplitPath(pattern), SplitPath(path));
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
  const std::string& path = match.path;
  if (path.empty() || path.front() != '/' || path.find_first_of(" ?#") != std::string::npos) {
    return base::Fail(ErrMockPathInvalid);
  }
  if (response.status < 100 || response.status > 599) return base::Fail(ErrMockStatusInvalid);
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
  return MatchSegments(SplitPath(r.match.path), segments);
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
  for (std::string_view segment : SplitPath(match.path)) {
    if (segment == "**") continue;
    rank += segment == "*" ? 4 : 8;
  }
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
  std::vector<const Rule*> matching;
  for (size_t i = 0; i < n; ++i) {
    const Rule& r = at(i);
    if (MatchesPrepared(r, method, normalized_host, segments)) matching.push_back(&r);
  }
  if (matching.empty()) return std::nullopt;
  std::stable_sort(matching.begin(), matching.end(), [](const Rule* a, const Rule* b) {
    const int sa = a->Specificity();
    const int sb = b->Specificity();
    if (sa != sb) return sa > sb;
    return base::ToLower(a->name) < base::ToLower(b->name);
  });
  return *matching.front();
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
