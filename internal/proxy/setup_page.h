// The device setup page: the proxy's own answers to origin-form requests and to requests
// for the setup host, offering the root certificate to phones and tablets.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/error.h"

namespace vantrell::proxy {

struct SetupReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in order
  std::string body;
};

struct SetupFields {
  std::string host;
  std::string common_name;
  std::string fingerprint;
};

// The answer for a request path (compared exactly; no query) given the root certificate's
// DER (empty when the authority does not exist yet) and this machine's host name as the
// system reports it (empty when it cannot).
SetupReply ServeSetup(std::string_view path, std::string_view certificate_der,
                      std::string_view system_hostname);

// Renders the page template with the fields, each escaped for HTML.
base::Result<std::string> RenderSetupPage(const SetupFields& fields);

// HTML text escaping: & < > " ' as entities, NUL as U+FFFD.
std::string EscapeHtml(std::string_view text);

}  // namespace vantrell::proxy
