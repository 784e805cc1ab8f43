#include "internal/app/client_scenarios.h"

#include "internal/app/runtime.h"
#include "internal/app/session.h"
#include "internal/base/base64.h"
#include "internal/base/query.h"
#include "internal/base/text.h"
#include "internal/base/url.h"
#include "internal/requester/dynamic.h"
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

namespace {

// One secret as it may appear on the wire, and what stands for it in the history.
struct SecretForm {
  std::string value;
  std::string placeholder;
};

void ReplaceEvery(std::string& text, const std::vector<SecretForm>& forms) {
  for (const SecretForm& f : forms) {
    if (text.find(f.value) == std::string::npos) continue;
    std::string out;
    out.reserve(text.size());
    size_t from = 0;
    for (size_t at; (at = text.find(f.value, from)) != std::string::npos;
         from = at + f.value.size()) {
      out.append(text, from, at - from);
      out += f.placeholder;
    }
    out.append(text, from, std::string::npos);
    text = std::move(out);
  }
}

// Every secret's resolved value in each encoding a request may carry it in, longest first so
// that a secret holding another is replaced whole.
std::vector<SecretForm> SecretForms(const std::vector<apiclient::Variable>& variables) {
  apiclient::Resolver resolver(variables, &requester::Dynamic);
  std::vector<SecretForm> forms;
  for (const apiclient::Variable& v : variables) {
    std::string key(base::TrimSpace(v.key));
    if (!v.secret || !v.enabled || key.empty()) continue;
    std::string placeholder = "{{" + key + "}}";
    apiclient::Resolution r = resolver.Resolve(placeholder);
    if (r.too_long || r.text.empty() || r.text == placeholder) continue;
    base::Target as_path;
    as_path.path = r.text;
    for (std::string form : {r.text, base::QueryEscape(r.text), as_path.EscapedPath()}) {
      bool seen = std::any_of(forms.begin(), forms.end(),
                              [&form](const SecretForm& f) { return f.value == form; });
      if (!seen) forms.push_back({std::move(form), placeholder});
    }
  }
  std::stable_sort(forms.begin(), forms.end(), [](const SecretForm& a, const SecretForm& b) {
    return a.value.size() > b.value.size();
  });
  return forms;
}

void MaskHeaderValue(const std::string& name, std::string& value,
                     const std::vector<SecretForm>& forms) {
  ReplaceEvery(value, forms);
  // A Basic authorisation carries the secret inside its base64 text.
  constexpr std::string_view kBasic = "Basic ";
  if (!base::AsciiEqualFold(name, "Authorization") || value.size() <= kBasic.size() ||
      !base::AsciiEqualFold(std::string_view(value).substr(0, kBasic.size()), kBasic)) {
    return;
  }
  auto decoded = base::Base64Decode(std::string_view(value).substr(kBasic.size()));
  if (!decoded) return;
  std::string masked = *decoded;
  ReplaceEvery(masked, forms);
  if (masked != *decoded) value = std::string(kBasic) + base::Base64Encode(masked);
}

}  // namespace

void MaskSecrets(traffic::Exchange& exchange, const std::vector<apiclient::Variable>& variables) {
  const std::vector<SecretForm> forms = SecretForms(variables);
  if (forms.empty()) return;
  traffic::Request& req = exchange.request;
  if (req.url) {
    ReplaceEvery(req.url->host, forms);
    ReplaceEvery(req.url->escaped_path, forms);
    ReplaceEvery(req.url->raw_query, forms);
  }
  for (auto& [name, values] : req.headers) {
    for (std::string& value : values) MaskHeaderValue(name, value, forms);
  }
  std::string& body = req.body.inline_bytes;
  if (!body.empty()) {
    ReplaceEvery(body, forms);
    req.body.size = static_cast<int64_t>(body.size());
  }
  if (exchange.failure) ReplaceEvery(exchange.failure->message, forms);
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
  MaskSecrets(sent.exchange, variables);
  const traffic::ID id = sent.exchange.id;
  std::vector<traffic::Exchange> batch;
  batch.push_back(std::move(sent.exchange));
  VT_ASSIGN_OR_RETURN(std::vector<traffic::Record> saved,
                      session->Exchanges()->SavePrepared(keep, batch, {}));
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
