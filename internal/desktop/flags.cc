#include "internal/desktop/flags.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

namespace vantrell::desktop {
namespace {

std::optional<bool> ParseBool(std::string_view v) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (v == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (v == f) return false;
  }
  return std::nullopt;
}

// An integer with an optional sign and a base prefix (0x, 0o, 0b, or a leading 0 for octal).
std::optional<long long> ParseInt(std::string_view v) {
  std::string s(v);
  bool negative = false;
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  std::string digits = s.substr(i);
  int base = 10;
  if (digits.size() > 1 && digits[0] == '0') {
    char p = digits[1];
    if (p == 'x' || p == 'X') {
      base = 16, digits = digits.substr(2);
    } else if (p == 'o' || p == 'O') {
      base = 8, digits = digits.substr(2);
    } else if (p == 'b' || p == 'B') {
      base = 2, digits = digits.substr(2);
    } else {
      base = 8, digits = digits.substr(1);
    }
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c == '+' || c == '-' || c == ' ') return std::nullopt;
  }
  errno = 0;
  char* end = nullptr;
  unsigned long long u = std::strtoull(digits.c_str(), &end, base);
  if (errno != 0 || end == nullptr || *end != '\0') return std::nullopt;
  if (negative) {
    if (u > static_cast<unsigned long long>(INT64_MAX) + 1) return std::nullopt;
    return static_cast<long long>(0 - u);
  }
  if (u > static_cast<unsigned long long>(INT64_MAX)) return std::nullopt;
  return static_cast<long long>(u);
}

ParsedFlags Bad(std::string_view program, std::string problem) {
  ParsedFlags p;
  p.outcome = ParsedFlags::Outcome::kBad;
  p.message = problem + "\n" + Usage(program);
  return p;
}

}  // namespace

std::string Usage(std::string_view program) {
  return fmt::format(
      "Запуск {}:\n"
      "  -dev\n"
      "    \tрежим разработки: журнал в консоль\n"
      "  -wait-pid число\n"
      "    \tдождаться завершения прежней версии после обновления\n",
      program);
}

ParsedFlags ParseFlags(std::string_view program, const std::vector<std::string_view>& args) {
  ParsedFlags out;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // the first argument that is not a flag
    size_t dashes = arg[1] == '-' ? 2 : 1;
    if (dashes == 2 && arg.size() == 2) break;  // "--" ends the flags
    std::string_view body = arg.substr(dashes);
    if (body.empty() || body[0] == '-' || body[0] == '=') {
      return Bad(program, fmt::format("неверная запись флага: {}", arg));
    }
    std::string_view name = body;
    std::optional<std::string_view> value;
    if (size_t eq = body.find('='); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
    }
    if (name == "h" || name == "help") {
      out.outcome = ParsedFlags::Outcome::kHelp;
      out.message = Usage(program);
      return out;
    }
    if (name == "dev") {
      if (!value) {
        out.flags.dev = true;
        continue;
      }
      auto b = ParseBool(*value);
      if (!b) {
        return Bad(
            program,
            fmt::format("неверное значение \"{}\" флага -dev: ожидается true или false", *value));
      }
      out.flags.dev = *b;
      continue;
    }
    if (name == "wait-pid") {
      if (!value) {
        if (i + 1 >= args.size()) return Bad(program, "флагу -wait-pid нужно значение");
        value = args[++i];
      }
      auto n = ParseInt(*value);
      if (!n) {
        return Bad(
            program,
            fmt::format("неверное значение \"{}\" флага -wait-pid: ожидается целое число", *value));
      }
      out.flags.wait_pid = *n;
      continue;
    }
    return Bad(program, fmt::format("неизвестный флаг: -{}", name));
  }
  return out;
}

}  // namespace vantrell::desktop
