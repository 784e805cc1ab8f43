// Mock servers drafted from captured traffic: a whole branch of the traffic tree (one host,
// optionally below a path prefix) or a hand-picked set of captured endpoints becomes a new,
// stopped mock server on the first free port, with one enabled endpoint per captured method
// and path, filed into folders that follow the path. Addresses of the captured hosts in
// response headers and text bodies become "{{baseUrl}}", which the server fills with its
// own address.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/app/mocks_from_traffic.h"
#include "internal/app/session.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/domain/mocks/server.h"

namespace vantrell::app {

class MockServerController;

struct MockServerDraft {
  domain::mocks::Server server;       // as read back after all endpoints were saved
  std::vector<std::string> warnings;  // in the order they arose
};

// The host followed by the prefix without trailing "/", at most kMaxDraftName code points.
std::string BranchServerName(std::string_view host, std::string_view prefix);
// The hosts joined by ", ", at most kMaxDraftName code points.
std::string SelectionServerName(const std::vector<std::string>& hosts);
// The last path segment, or the last two when the last looks like a version, a number or a
// long identifier; "/" for a path without segments. At most kMaxDraftName code points.
std::string EndpointName(std::string_view path);

// A server of every captured proxy endpoint of `host` inside the branch `prefix`. A blank
// host is ErrNoBranchHost, checked before the workspace.
base::Result<MockServerDraft> MockServerFromBranch(const Sessions& sessions,
                                                   MockServerController& servers,
                                                   const base::Context& ctx, std::string_view host,
                                                   std::string_view prefix);
// A server of the picked captured endpoints; the first host in row order wins a method and
// path picked on several hosts.
base::Result<MockServerDraft> MockServerFromSelection(const Sessions& sessions,
                                                      MockServerController& servers,
                                                      const base::Context& ctx,
                                                      const std::vector<EndpointRef>& refs);

}  // namespace vantrell::app
