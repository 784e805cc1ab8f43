// The four kinds of success conditions: validation and checking against one observation.
#include <fmt/format.h>

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>

#include "internal/base/http.h"
#include "internal/base/text.h"
#include "internal/domain/uptime/json_doc.h"
#include "internal/domain/uptime/monitor.h"

namespace vantrell::domain::uptime {
namespace {

const base::Error ErrStatusSyntax =
    base::Error::Sentinel("коды ответа записываются как 200-299, 304");
const base::Error ErrPathSyntax =
    base::Error::Sentinel("путь в JSON записывается как data.items[0].status");
const base::Error ErrNoTarget = base::Error::Sentinel("не указано, что проверять");
const base::Error ErrBadOperator = base::Error::Sentinel("это сравнение не подходит для условия");
const base::Error ErrBadKind = base::Error::Sentinel("неизвестный вид условия");
constexpr std::string_view kNotJSON = "тело ответа не JSON";

struct StatusRange {
  int64_t low;
  int64_t high;
};

base::Result<std::vector<StatusRange>> ParseStatusRanges(std::string_view value) {
  std::vector<StatusRange> out;
  while (true) {
    size_t comma = value.find(',');
    std::string_view piece = base::TrimSpace(value.substr(0, comma));
    if (!piece.empty()) {
      size_t dash = piece.find('-');
      // A sign right at the start is part of the number, not the range's dash.
      if (dash == 0) dash = piece.find('-', 1);
      auto low = ParseInteger(base::TrimSpace(piece.substr(0, dash)));
      auto high = dash == std::string_view::npos
                      ? low
                      : ParseInteger(base::TrimSpace(piece.substr(dash + 1)));
      if (!low || !high || *low < 100 || *high > 599 || *low > *high)
        return base::Fail(ErrStatusSyntax);
      out.push_back(StatusRange{*low, *high});
    }
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  if (out.empty()) return base::Fail(ErrStatusSyntax);
  return out;
}

bool OneOf(std::string_view op, std::initializer_list<std::string_view> ops) {
  for (auto o : ops)
    if (o == op) return true;
  return false;
}

const std::initializer_list<std::string_view> kBodyOps = {kOpContains, kOpNotContains, kOpEquals};
const std::initializer_list<std::string_view> kHeaderOps = {kOpExists, kOpNotExists, kOpEquals,
                                                            kOpContains};
const std::initializer_list<std::string_view> kJSONOps = {
    kOpExists, kOpNotExists, kOpEquals, kOpNotEquals, kOpContains, kOpGreater, kOpLess};

// A 64-bit float in the usual program notation: optional sign, decimal or hexadecimal (with
// a "p" exponent), "inf", "infinity" and "nan" in any case; no surrounding space. Overflow
// cannot be compared; underflow reads as the nearest small value. Independent of the
// process locale, which the desktop sets from the user's.
std::optional<double> ParseFloat(std::string_view s) {
  if (s.empty() || base::IsSpace(static_cast<unsigned char>(s.front())) ||
      s.find('(') != std::string_view::npos)
    return std::nullopt;
  std::string_view digits = s;
  if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
  if (digits.size() > 1 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X') &&
      digits.find_first_of("pP") == std::string_view::npos)
    return std::nullopt;
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  std::string text(s);
  char* end = nullptr;
  errno = 0;
  double v = strtod_l(text.c_str(), &end, c_locale);
  if (end != text.c_str() + text.size()) return std::nullopt;
  if (errno == ERANGE && std::isinf(v)) return std::nullopt;
  return v;
}

std::pair<bool, std::string> Pass() { return {true, ""}; }
std::pair<bool, std::string> FailWith(std::string text) { return {false, std::move(text)}; }

std::pair<bool, std::string> CheckStatus(const Assertion& a, const Observation& o) {
  auto ranges = ParseStatusRanges(a.value);
  if (!ranges) return FailWith(ranges.error().Text());
  for (const auto& r : *ranges)
    if (o.status_code >= r.low && o.status_code <= r.high) return Pass();
  return FailWith(fmt::format("код ответа {}, ожидался {}", o.status_code, a.value));
}

std::pair<bool, std::string> CheckBody(const Assertion& a, const Observation& o) {
  if (a.op == kOpContains) {
    if (o.body.find(a.value) != std::string::npos) return Pass();
    return FailWith(fmt::format("в теле ответа нет «{}»", a.value));
  }
  if (a.op == kOpNotContains) {
    if (o.body.find(a.value) == std::string::npos) return Pass();
    return FailWith(fmt::format("в теле ответа есть «{}»", a.value));
  }
  if (a.op == kOpEquals) {
    if (base::TrimSpace(o.body) == base::TrimSpace(a.value)) return Pass();
    return FailWith("тело ответа отличается от ожидаемого");
  }
  return FailWith(ErrBadOperator.Text());
}

std::pair<bool, std::string> CheckHeader(const Assertion& a, const Observation& o) {
  auto it = o.headers.find(base::CanonicalHeaderName(a.target));
  const bool present = it != o.headers.end();
  std::string joined;
  if (present) {
    for (size_t i = 0; i < it->second.size(); ++i) {
      if (i > 0) joined += ", ";
      joined += it->second[i];
    }
  }
  if (a.op == kOpExists) {
    if (present) return Pass();
    return FailWith(fmt::format("нет заголовка {}", a.target));
  }
  if (a.op == kOpNotExists) {
    if (!present) return Pass();
    return FailWith(fmt::format("есть заголовок {}", a.target));
  }
  if (a.op == kOpEquals) {
    if (present && joined == a.value) return Pass();
    return FailWith(
        fmt::format("заголовок {} равен «{}», ожидалось «{}»", a.target, joined, a.value));
  }
  if (a.op == kOpContains) {
    if (joined.find(a.value) != std::string::npos) return Pass();
    return FailWith(fmt::format("заголовок {} не содержит «{}»", a.target, a.value));
  }
  return FailWith(ErrBadOperator.Text());
}

std::pair<bool, std::string> CompareNumbers(const Assertion& a, const std::string& rendered) {
  auto r = ParseFloat(rendered);
  auto v = ParseFloat(base::TrimSpace(a.value));
  if (!r || !v)
    return FailWith(fmt::format("{} = {}, сравнить как числа нельзя", a.target, rendered));
  const bool greater = a.op == kOpGreater;
  if (greater ? *r > *v : *r < *v) return Pass();
  return FailWith(fmt::format("{} = {}, ожидалось {} {}", a.target, rendered,
                              greater ? "больше" : "меньше", a.value));
}

std::pair<bool, std::string> CompareJSON(const Assertion& a, const std::string& r) {
  if (a.op == kOpEquals) {
    if (r == a.value) return Pass();
    return FailWith(fmt::format("{} = {}, ожидалось {}", a.target, r, a.value));
  }
  if (a.op == kOpNotEquals) {
    if (r != a.value) return Pass();
    return FailWith(fmt::format("{} = {}", a.target, r));
  }
  if (a.op == kOpContains) {
    if (r.find(a.value) != std::string::npos) return Pass();
    return FailWith(fmt::format("{} = {}, не содержит {}", a.target, r, a.value));
  }
  if (a.op == kOpGreater || a.op == kOpLess) return CompareNumbers(a, r);
  return FailWith(ErrBadOperator.Text());
}

std::pair<bool, std::string> CheckJSON(const Assertion& a, const Observation& o) {
  auto doc = JsonDoc::Decode(o.body);
  if (!doc) return FailWith(std::string(kNotJSON));
  auto steps = ParsePath(a.target);
  if (!steps) return FailWith(ErrPathSyntax.Text());
  const int found = doc->Find(*steps);
  if (a.op == kOpExists) {
    if (found >= 0) return Pass();
    return FailWith(fmt::format("в JSON нет {}", a.target));
  }
  if (a.op == kOpNotExists) {
    if (found < 0) return Pass();
    return FailWith(fmt::format("в JSON есть {}", a.target));
  }
  if (found < 0) return FailWith(fmt::format("в JSON нет {}", a.target));
  return CompareJSON(a, doc->Render(found));
}

}  // namespace

Assertion Assertion::Normalize() const {
  Assertion a = *this;
  a.target = std::string(base::TrimSpace(target));
  if (a.kind == kKindStatus) {
    a.target.clear();
    a.op.clear();
    a.value = std::string(base::TrimSpace(value));
  }
  return a;
}

base::Status Assertion::Validate() const {
  if (kind == kKindStatus) {
    if (auto r = ParseStatusRanges(value); !r) return base::Fail(r.error());
    return base::Ok();
  }
  if (kind == kKindBody) {
    if (!OneOf(op, kBodyOps)) return base::Fail(ErrBadOperator);
    return base::Ok();
  }
  if (kind == kKindHeader) {
    if (target.empty()) return base::Fail(ErrNoTarget);
    if (!OneOf(op, kHeaderOps)) return base::Fail(ErrBadOperator);
    return base::Ok();
  }
  if (kind == kKindJSON) {
    if (target.empty()) return base::Fail(ErrNoTarget);
    if (!ParsePath(target)) return base::Fail(ErrPathSyntax);
    if (!OneOf(op, kJSONOps)) return base::Fail(ErrBadOperator);
    return base::Ok();
  }
  return base::Fail(ErrBadKind);
}

std::pair<bool, std::string> Assertion::Check(const Observation& o) const {
  if (kind == kKindStatus) return CheckStatus(*this, o);
  if (kind == kKindBody) return CheckBody(*this, o);
  if (kind == kKindHeader) return CheckHeader(*this, o);
  if (kind == kKindJSON) return CheckJSON(*this, o);
  return FailWith(ErrBadKind.Text());
}

}  // namespace vantrell::domain::uptime
