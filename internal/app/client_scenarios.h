// The API client's use cases that need more than one store: sending a request with an
// environment and keeping the exchange in the history, requests drafted from captured traffic,
// and curl commands in both directions. One instance lives as long as the runtime and asks
// for the open session on every call.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/app/controllers.h"
#include "internal/domain/apiclient/environment.h"
#include "internal/requester/executor.h"

namespace vantrell::app {

class Sessions;

inline const base::Error ErrNoBranchHost =
    base::Error::Sentinel("не указан узел, из которого создаётся коллекция");

// The user agent of every request the client sends or renders: "Vantrell/" and the version.
std::string ClientUserAgent();
// Bodies of client responses kept inline up to this size.
inline constexpr int64_t kClientMaxBody = 5242880;

// The variables of an environment of the session (none for an empty identifier), secret
// values included; the store's error otherwise.
base::Result<std::vector<domain::apiclient::Variable>> EnvironmentVariables(
    const base::Context& ctx, const Session& session, const std::string& environment_id);

class ApiClient final : public ClientScenarios {
 public:
  ApiClient(const Sessions& sessions, requester::Executor executor);

  base::Result<SendOutcome> Send(const base::Context& ctx, domain::apiclient::Request request,
                                 const std::string& environment_id) override;
  base::Result<RequestImport> FromExchange(const base::Context& ctx,
                                           const std::string& exchange_id) override;
  // Only rows inside the branch count: the path equals the prefix without its trailing "/"
  // or goes on below it, compared exactly.
  base::Result<BranchImport> SaveBranch(const base::Context& ctx, const std::string& host,
                                        const std::string& prefix) override;
  base::Result<CurlCommand> CurlFor(const base::Context& ctx,
                                    const domain::apiclient::Request& request,
                                    const std::string& environment_id) override;
  base::Result<CurlCommand> CurlForExchange(const base::Context& ctx,
                                            const std::string& exchange_id) override;
  base::Result<CurlImport> FromCurl(const std::string& command) override;

 private:
  const Sessions& sessions_;
  requester::Executor executor_;
};

// The factory the runtime takes: the client's executor with the program's user agent, body
// limit and the system clock. `tune` (may be empty) adjusts the executor (tests).
std::function<std::unique_ptr<ClientScenarios>(Runtime&)> ClientScenariosFactory(
    std::function<requester::Executor(requester::Executor)> tune = nullptr);

}  // namespace vantrell::app
