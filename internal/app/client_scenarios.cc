#include "internal/app/client_scenarios.h"

#include "internal/app/runtime.h"
#include "internal/app/sent_exchanges.h"
#include "internal/app/session.h"
#include "internal/version/version.h"

namespace vantrell::app {

namespace apiclient = domain::apiclient;
namespace traffic = domain::traffic;

std::string ClientUserAgent() { return fmt::format("Vantrell/{}", version::kVersion); }

base::Result<std::vector<apiclient::Variable>> EnvironmentVariables(
    const base::Context& ctx, const Session& session, const std::string& environment_id) {
  if (environment_id.empty()) return std::vector<apiclient::Variable>{};
  VT_ASSIGN_OR_RETURN(apiclient::Environment env,
                      session.Stores().environments->Get(ctx, environment_id));
  return std::move(env.variables);
}

ApiClient::ApiClient(const Sessions& sessions, requester::Executor executor)
    : sessions_(sessions), executor_(std::move(executor)) {}

base::Result<SendOutcome> ApiClient::Send(const base::Context& ctx, apiclient::Request request,
                                          const std::string& environment_id) {
  VT_ASSIGN_OR_RETURN(std::shared_ptr<Session> session, sessions_.Session());
  VT_ASSIGN_OR_RETURN(std::vector<apiclient::Variable> variables,
                      EnvironmentVariables(ctx, *session, environment_id));
  VT_ASSIGN_OR_RETURN(requester::Result sent,
                      executor_.Execute(ctx, std::move(request), variables, session->Bodies()));
  // A send the user cancelled is still recorded: saving and reading back never end early.
  const base::Context keep = base::Context::WithoutCancel(ctx);
  // The exchange moves into the batch and on into the stored record: a list written in
  // braces, or a record copied from the batch, would copy a body of up to 5 MiB with it.
  const traffic::ID id = sent.exchange.id;
  std::vector<traffic::Exchange> batch;
  batch.push_back(std::move(sent.exchange));
  VT_ASSIGN_OR_RETURN(std::vector<traffic::Record> saved,
                      SaveSent(keep, *session, batch, SecretMask(variables)));
  // Read back as stored, but for the inline bodies: they are the bytes just written, so
  // they move over from the record rather than coming back through the database.
  VT_ASSIGN_OR_RETURN(traffic::Detail detail, session->Exchanges()->GetWithoutBodies(keep, id));
  if (detail.sequence != saved.front().sequence) {
    // An older exchange under that identifier kept its row: that row is the answer.
    VT_ASSIGN_OR_RETURN(detail, session->Exchanges()->Get(keep, id));
    return SendOutcome{std::move(detail), std::move(sent.missing)};
  }
  traffic::Exchange& stored = saved.front().exchange;
  detail.request_body = std::move(stored.request.body.inline_bytes);
  if (stored.response) detail.response_body = std::move(stored.response->body.inline_bytes);
  return SendOutcome{std::move(detail), std::move(sent.missing)};
}

std::function<std::unique_ptr<ClientScenarios>(Runtime&)> ClientScenariosFactory(
    std::function<requester::Executor(requester::Executor)> tune) {
  return [tune = std::move(tune)](Runtime& runtime) -> std::unique_ptr<ClientScenarios> {
    requester::Executor executor(ClientUserAgent(), kClientMaxBody);
    if (tune) executor = tune(std::move(executor));
    return std::make_unique<ApiClient>(runtime, std::move(executor));
  };
}

}  // namespace vantrell::app
