// Credentials of recorded requests kept out of the files meant for git. A request, a branch
// of requests or a monitor made from captured traffic would otherwise write the cookies,
// tokens and keys the client sent into the workspace, and so into every clone of it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/domain/apiclient/request.h"

namespace vantrell::app {

class Session;

// Whether the request header carries credentials: Authorization, Proxy-Authorization,
// Cookie and the usual key headers X-Api-Key, Api-Key and X-Auth-Token (any case).
bool IsCredentialHeader(std::string_view name);

// Takes the credential headers' values out of requests made from recorded traffic. With an
// active environment each value moves into a secret variable of it (kept on this machine
// only), made for it or one that already holds that value, and the header holds its
// placeholder; without one those headers are left out. Returns the sentence that tells the
// user which headers and why, empty when the requests carried none.
base::Result<std::string> WithholdCredentials(
    const base::Context& ctx, const Session& session,
    const std::vector<domain::apiclient::Request*>& requests);

}  // namespace vantrell::app
