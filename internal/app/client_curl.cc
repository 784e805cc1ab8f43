// The curl side of the API client's scenarios: a request rendered as it would be sent, a
// captured request rendered to repeat it, and a command read into a new request.
#include "internal/app/client_scenarios.h"
#include "internal/app/exchange_bodies.h"
#include "internal/app/session.h"
#include "internal/base/crypto.h"
#include "internal/base/text.h"
#include "internal/platform/curl/parse.h"
#include "internal/platform/curl/render.h"
#include "internal/requester/build.h"
#include "internal/requester/dynamic.h"

namespace vantrell::app {
namespace {

namespace apiclient = domain::apiclient;
namespace curl = platform::curl;
namespace traffic = domain::traffic;

constexpr std::string_view kMissingWarning =
    "Переменные не найдены и остались в команде как есть: ";
constexpr std::string_view kBodyFileWarning =
    "Тело запроса большое, поэтому команда читает его из файла тела на этом компьютере.";
constexpr std::string_view kTruncatedWarning =
    "Тело запроса было сохранено не полностью — в команду попало только его начало.";

// Every value of every header, names in byte order; `skip` leaves a name out.
std::vector<curl::Header> HeaderList(const traffic::Header& headers,
                                     const std::function<bool(std::string_view)>& skip) {
  std::vector<curl::Header> out;
  for (const auto& [name, values] : headers) {
    if (skip && skip(name)) continue;
    for (const std::string& v : values) out.push_back({name, v});
  }
  return out;
}

CurlCommand Rendered(const curl::RenderInput& in, std::vector<std::string> warnings) {
  if (std::optional<std::string> zero = curl::ZeroByteWarning(in)) {
    warnings.push_back(std::move(*zero));
  }
  return CurlCommand{curl::Render(in), std::move(warnings)};
}

}  // namespace

base::Result<CurlCommand> ApiClient::CurlFor(const base::Context& ctx,
                                             const apiclient::Request& request,
                                             const std::string& environment_id) {
  VT_ASSIGN_OR_RETURN(std::shared_ptr<Session> session, sessions_.Session());
  VT_ASSIGN_OR_RETURN(std::vector<apiclient::Variable> variables,
                      EnvironmentVariables(ctx, *session, environment_id));
  const apiclient::Resolver resolver(variables, &requester::Dynamic);
  VT_ASSIGN_OR_RETURN(requester::Built built,
                      requester::Build(ctx, resolver, executor_.user_agent(), request));
  const apiclient::Settings settings = request.Normalize().settings;

  curl::RenderInput in;
  in.method = built.request.method;
  in.url = built.request.url.String();
  in.headers = HeaderList(built.request.headers, nullptr);
  if (built.multipart && !built.form_fields.empty()) {
    for (requester::FormField& f : built.form_fields) {
      in.form.push_back({std::move(f.name), std::move(f.value)});
    }
    in.form_type = std::move(built.body_type);
  } else {
    in.body = std::move(built.body);
  }
  in.insecure = settings.insecure_tls;
  in.follow_redirects = settings.follow_redirects;
  in.seconds = static_cast<double>(settings.timeout_ms) / 1000.0;
  in.client_send = true;
  std::vector<std::string> warnings;
  if (!built.missing.empty()) {
    warnings.push_back(fmt::format("{}{}.", kMissingWarning, fmt::join(built.missing, ", ")));
  }
  return Rendered(in, std::move(warnings));
}

base::Result<CurlCommand> ApiClient::CurlForExchange(const base::Context& ctx,
                                                     const std::string& exchange_id) {
  VT_ASSIGN_OR_RETURN(std::shared_ptr<Session> session, sessions_.Session());
  VT_ASSIGN_OR_RETURN(traffic::Detail detail, session->Exchanges()->Get(ctx, exchange_id));
  VT_ASSIGN_OR_RETURN(BodySource body, BodyOf("request", detail));

  curl::RenderInput in;
  in.method = detail.method;
  in.url = fmt::format("{}://{}{}", detail.scheme, detail.host, detail.path);
  // The kept bytes are stored decoded; a body file holds them as they travelled.
  const bool file = !body.ref.empty();
  in.headers = HeaderList(detail.request_headers, [file](std::string_view name) {
    return !file && base::EqualFold(name, "Content-Encoding");
  });
  std::vector<std::string> warnings;
  if (file) {
    VT_ASSIGN_OR_RETURN(in.body_file, session->Bodies()->Path(body.ref));
    warnings.emplace_back(kBodyFileWarning);
  } else {
    in.body = std::move(body.inline_bytes);
  }
  if (body.truncated) warnings.emplace_back(kTruncatedWarning);
  return Rendered(in, std::move(warnings));
}

base::Result<CurlImport> ApiClient::FromCurl(const std::string& command) {
  VT_ASSIGN_OR_RETURN(curl::Imported imported, curl::ParseCurl(command));
  imported.request.id = base::NewUuid();
  return CurlImport{std::move(imported.request), std::move(imported.warnings)};
}

}  // namespace vantrell::app
