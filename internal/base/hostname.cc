#include "internal/base/hostname.h"

#include <arpa/inet.h>

#include <string>

#include "internal/base/format.h"

namespace vantrell::base {
namespace {

// Error texts quote at most this much of a name, so that a huge one does not travel on in
// every message that carries the error.
constexpr size_t kQuotedBytes = 64;

std::string Shown(std::string_view host) {
  if (host.size() <= kQuotedBytes) return Quote(host);
  return Quote(std::string(host.substr(0, kQuotedBytes)) + "…");
}

bool IsAddressLiteral(std::string_view host) {
  if (host.size() > 64) return false;
  std::string text(host);
  unsigned char buf[16];
  return inet_pton(AF_INET, text.c_str(), buf) == 1 || inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

}  // namespace

bool IsSubDelim(unsigned char c) {
  switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
      return true;
    default:
      return false;
  }
}

bool IsHostNameByte(unsigned char c) {
  if (c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
    return true;
  }
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
      return true;
    default:
      return IsSubDelim(c);
  }
}

Status CheckHostName(std::string_view host) {
  if (host.empty()) return Fail(Errorf("пустое имя узла"));
  if (IsAddressLiteral(host)) return Ok();
  std::string_view name = host;
  if (name.back() == '.') name.remove_suffix(1);
  if (name.size() > kMaxHostNameBytes) {
    return Fail(Errorf("имя узла {} длиннее {} байт", Shown(host), kMaxHostNameBytes));
  }
  for (unsigned char c : name) {
    if (!IsHostNameByte(c)) {
      return Fail(Errorf("недопустимый символ в имени узла {}", Shown(host)));
    }
  }
  for (size_t from = 0; from <= name.size();) {
    size_t dot = name.find('.', from);
    size_t to = dot == std::string_view::npos ? name.size() : dot;
    if (to == from) return Fail(Errorf("в имени узла {} пустая часть", Shown(host)));
    if (to - from > kMaxHostLabelBytes) {
      return Fail(Errorf("часть имени узла {} длиннее {} байт", Shown(host), kMaxHostLabelBytes));
    }
    if (dot == std::string_view::npos) break;
    from = dot + 1;
  }
  return Ok();
}

}  // namespace vantrell::base
