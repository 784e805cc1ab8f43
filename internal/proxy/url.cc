#include "internal/proxy/url.h"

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
  std::string_view port =
      authority.substr(authority.rfind(']') == std::string_view::npos ? 0 : authority.rfind(']'));
  if (size_t colon = port.rfind(':'); colon != std::string_view::npos) {
    port.remove_prefix(colon + 1);
    if (port.size() > 5 || (port.size() == 5 && port > "65535")) {
      return base::Fail(base::Errorf("недопустимый порт в {}", base::Quote(authority)));
    }
  }
  if (authority.front() == '[') return base::Ok();
  std::string name = HostnameOf(authority);
  if (ParseIp(name)) return base::Ok();
  return base::CheckHostName(name);
}

}  // namespace vantrell::proxy
