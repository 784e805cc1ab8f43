#include "internal/proxy/url.h"

#include <cctype>

#include "internal/base/format.h"
#include "internal/base/hostname.h"
#include "internal/proxy/hostport.h"

namespace vantrell::proxy {

domain::traffic::Url Target::ToRecord() const {
  return domain::traffic::Url{scheme, host, EscapedPath(), raw_query};
}

base::Status CheckConnectAuthority(std::string_view authority) {
  // The longest name, brackets and a port: nothing longer is worth parsing or quoting.
  if (authority.size() > base::kMaxHostNameBytes + 8) {
    return base::Fail(base::Error::New("адрес узла длиннее 253 байт"));
  }
  if (authority.empty() || HostnameOf(authority).empty()) {
    return base::Fail(base::Error::New("в запросе CONNECT не указан узел"));
  }
  VT_RETURN_IF_ERROR(base::CheckUrlHost(authority));
  // A tunnel leads to one TCP port: the authority names it, as a decimal from 1 to 65535.
  const size_t bracket = authority.rfind(']');
  const size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos || (bracket != std::string_view::npos && colon < bracket)) {
    return base::Fail(base::Errorf("в запросе CONNECT не указан порт: {}", base::Quote(authority)));
  }
  std::string_view port = authority.substr(colon + 1);
  int number = 0;
  const bool digits = !port.empty() && port.size() <= 5 &&
                      port.find_first_not_of("0123456789") == std::string_view::npos;
  for (char d : digits ? port : std::string_view()) number = number * 10 + (d - '0');
  if (number < 1 || number > 65535) {
    return base::Fail(base::Errorf("недопустимый порт в {}", base::Quote(authority)));
  }
  if (authority.front() == '[') return base::Ok();
  std::string name = HostnameOf(authority);
  if (ParseIp(name)) return base::Ok();
  return base::CheckHostName(name);
}

TunnelStart ClassifyTunnelStart(std::string_view first) {
  if (first.empty()) return TunnelStart::kUnknown;
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(first[i]); };
  // A TLS handshake record: content type 22, then a protocol version 3.x.
  if (byte(0) == 0x16) {
    if (first.size() < 2) return TunnelStart::kUnknown;
    return byte(1) == 0x03 ? TunnelStart::kTls : TunnelStart::kOther;
  }
  // An HTTP/1.1 request line: a method token, then a space.
  constexpr size_t kLongestMethod = 32;
  for (size_t i = 0; i < first.size(); ++i) {
    const unsigned char b = byte(i);
    if (b == ' ') return i > 0 ? TunnelStart::kHttp : TunnelStart::kOther;
    const bool token =
        std::isalnum(b) != 0 ||
        std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(b)) != std::string_view::npos;
    if (!token || (i == 0 && std::isalpha(b) == 0) || i >= kLongestMethod) {
      return TunnelStart::kOther;
    }
  }
  return TunnelStart::kUnknown;
}

}  // namespace vantrell::proxy
