// The request-match model: a pattern over method, host and path with a canned response,
// and the rules by which such a pattern is cleaned, validated and matched against a live
// request. Mock rules, mock-server endpoints and breakpoints all select requests through
// it. Everything here is pure computation over values and may run on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace vantrell::domain::mocks {

inline constexpr size_t kMaxRuleNameLength = 128;
inline constexpr int64_t kMaxDelayMs = 60000;

// The methods a rule may name, in this order.
inline constexpr std::array<std::string_view, 9> kRuleMethods = {
    "GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS", "TRACE", "CONNECT"};

inline const base::Error ErrMockNotFound = base::Error::Sentinel("мок не найден");
inline const base::Error ErrMockNameEmpty = base::Error::Sentinel("имя мока не может быть пустым");
inline const base::Error ErrMockNameTooLong =
    base::Error::Sentinel(fmt::format("имя мока длиннее {} символов", kMaxRuleNameLength));
inline const base::Error ErrMockPathInvalid = base::Error::Sentinel(
    "путь должен начинаться с «/», например /api/v1/users или /api/*/profile");
inline const base::Error ErrMockStatusInvalid =
    base::Error::Sentinel("код ответа должен быть числом от 100 до 599");
// An informational status (1xx) is no final answer: a client would wait on for one.
inline const base::Error ErrMockStatusInformational =
    base::Error::Sentinel("код 1xx не может быть ответом мока: выберите код от 200 до 599");
inline const base::Error ErrMockDelayInvalid =
    base::Error::Sentinel(fmt::format("задержка ответа должна быть от 0 до {} мс", kMaxDelayMs));
inline const base::Error ErrMockMethodInvalid = base::Error::Sentinel("метод указан неверно");

// The identifier of a mock rule or endpoint: a random UUID for new ones, any text when read.
class ID {
 public:
  ID() = default;
  explicit ID(std::string value) : value_(std::move(value)) {}
  const std::string& String() const { return value_; }
  bool Empty() const { return value_.empty(); }
  friend bool operator==(const ID&, const ID&) = default;
  friend auto operator<=>(const ID&, const ID&) = default;

 private:
  std::string value_;
};

// One response header as the user wrote it.
struct Header {
  std::string name;
  std::string value;
  friend bool operator==(const Header&, const Header&) = default;
};

// Which requests a rule answers. Empty method or host: any.
struct Match {
  std::string method;  // upper case
  std::string host;    // normalised, without port
  std::string path;    // a pattern beginning with "/"; segments "*" and "**" are wildcards
  friend bool operator==(const Match&, const Match&) = default;
};

struct Response {
  int64_t status = 0;
  std::vector<Header> headers;  // in order; a name may repeat
  int64_t delay_ms = 0;
  // Empty: no body. The bare file name in a rule file, the full path in memory.
  std::string body_file;

  // The value of the first header named "Content-Type" in any case, or "".
  std::string ContentType() const;
  friend bool operator==(const Response&, const Response&) = default;
};

struct Rule {
  ID id;
  std::string name;
  bool enabled = false;
  Match match;
  Response response;

  // The cleaned copy: trimmed name, method trimmed and upper-cased, host normalised, path
  // trimmed, status 0 taken as 200, header names trimmed and headers without a name dropped.
  // The identifier, the switch, the delay and the body file stay.
  Rule Normalize() const;
  // The first failing check, in the order name, path, status, delay, method. Only the name
  // is trimmed here; everything else is judged as it stands.
  base::Status Validate() const;
  // Whether the rule answers a request (the path without its query).
  bool Matches(std::string_view method, std::string_view host, std::string_view path) const;
  // The rank among matching rules; higher is more exact.
  int Specificity() const;

  friend bool operator==(const Rule&, const Rule&) = default;
};

// A copy of the winning rule among those that match, or nothing. The most specific wins,
// then the one whose lower-cased name sorts first, then the earlier one. `rules` is not
// reordered, so a list shared under a read lock may be passed.
std::optional<Rule> Select(const std::vector<Rule>& rules, std::string_view method,
                           std::string_view host, std::string_view path);
// The same over `n` rules reached through `at`, for lists of records that hold a rule.
std::optional<Rule> SelectAt(size_t n, const std::function<const Rule&(size_t)>& at,
                             std::string_view method, std::string_view host, std::string_view path);

// Absolute "http(s)://" addresses of the given hosts (also with JSON-escaped slashes)
// replaced by "{{baseUrl}}"; a host followed by a letter, digit, "_", "." or "-" is part of a
// longer name and stays, and one followed by ":" names another port of that host and stays
// too (a base with its port, "api.test:8443", replaces that address). Everything after the
// host stays.
std::string RewriteBaseURLs(std::string_view text, const std::vector<std::string>& bases);

// A host compared the way rules compare it: trimmed, lower case, without a port, without
// surrounding brackets and without one final dot ("[::1]:8080" and "Example.COM." give
// "::1" and "example.com").
std::string NormalizeHost(std::string_view host);
// The segments between "/" after dropping every "/" at both ends; inner empty segments stay.
std::vector<std::string_view> SplitPath(std::string_view path);
// Whether a request path fits a pattern path, segment by segment.
bool MatchPath(std::string_view pattern, std::string_view path);
// "**" takes any number of segments, "*" exactly one, anything else must be equal byte for
// byte. Linear in pattern segments times request segments, never backtracking.
bool MatchSegments(const std::vector<std::string_view>& pattern,
                   const std::vector<std::string_view>& segments);

}  // namespace vantrell::domain::mocks
