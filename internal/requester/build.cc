#include "internal/requester/build.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <set>

#include "internal/base/base64.h"
#include "internal/base/format.h"
#include "internal/base/http.h"
#include "internal/base/multipart.h"
#include "internal/base/query.h"
#include "internal/base/text.h"

namespace vantrell::requester {
namespace {

namespace apiclient = domain::apiclient;
using domain::traffic::Header;

constexpr std::array<std::string_view, 5> kLocalPrefixes = {"localhost", "127.", "0.0.0.0", "[::1]",
                                                            "::1"};

// Every text the builder resolves passes through here, so that the missing names cover
// exactly the fields that were used.
class Collector {
 public:
  explicit Collector(const apiclient::Resolver& resolver) : resolver_(resolver) {}

  base::Result<std::string> Resolve(std::string_view text) { return Take(resolver_.Resolve(text)); }
  base::Result<std::string> ResolveOwned(std::string&& text) {
    return Take(resolver_.ResolveOwned(std::move(text)));
  }
  std::vector<std::string> Missing() const { return {missing_.begin(), missing_.end()}; }

 private:
  base::Result<std::string> Take(apiclient::Resolution r) {
    if (r.too_long) return base::Fail(apiclient::ErrResolvedTooLong);
    missing_.insert(r.missing.begin(), r.missing.end());
    return std::move(r.text);
  }

  const apiclient::Resolver& resolver_;
  std::set<std::string> missing_;
};

// The "name=value" pairs joined by "&" in the given order, both sides escaped for a query.
void AppendPair(std::string& encoded, std::string_view name, std::string_view value) {
  if (!encoded.empty()) encoded.push_back('&');
  encoded += base::QueryEscape(name);
  encoded.push_back('=');
  encoded += base::QueryEscape(value);
}

struct EncodedBody {
  std::string bytes;
  std::string content_type;
  std::vector<FormField> fields;  // of a multipart body
};

base::Result<EncodedBody> BuildMultipart(const std::vector<apiclient::KeyValue>& form,
                                         Collector& c) {
  base::MultipartWriter writer;
  std::vector<FormField> fields;
  for (const apiclient::KeyValue& kv : apiclient::EnabledPairs(form)) {
    auto key = c.Resolve(kv.key);
    if (!key) return base::Fail(base::Wrap("собрать составное тело", key.error()));
    auto value = c.Resolve(kv.value);
    if (!value) return base::Fail(base::Wrap("собрать составное тело", value.error()));
    writer.AddField(*key, *value);
    fields.push_back({std::move(*key), std::move(*value)});
  }
  std::string content_type = writer.ContentType();
  return EncodedBody{writer.Finish(), std::move(content_type), std::move(fields)};
}

// `text`, when given, is the body's text to take instead of copying it.
base::Result<EncodedBody> BuildBody(const apiclient::Body& body, std::string* text, Collector& c) {
  const std::string& mode = body.mode;
  std::string_view type;
  if (mode == apiclient::kBodyJSON) {
    type = "application/json";
  } else if (mode == apiclient::kBodyXML) {
    type = "application/xml";
  } else if (mode == apiclient::kBodyText) {
    type = "text/plain; charset=utf-8";
  } else if (mode == apiclient::kBodyForm) {
    // The pairs in the order the user gave them: a server may read them in order.
    std::string encoded;
    for (const apiclient::KeyValue& kv : apiclient::EnabledPairs(body.form)) {
      VT_ASSIGN_OR_RETURN(std::string key, c.Resolve(kv.key));
      VT_ASSIGN_OR_RETURN(std::string value, c.Resolve(kv.value));
      AppendPair(encoded, key, value);
    }
    return EncodedBody{std::move(encoded), "application/x-www-form-urlencoded", {}};
  } else if (mode == apiclient::kBodyMultipart) {
    return BuildMultipart(body.form, c);
  } else {
    return EncodedBody{};
  }
  VT_ASSIGN_OR_RETURN(std::string resolved,
                      text != nullptr ? c.ResolveOwned(std::move(*text)) : c.Resolve(body.text));
  return EncodedBody{std::move(resolved), std::string(type), {}};
}

base::Status ApplyAuth(Collector& c, Header& headers, std::string& query,
                       const apiclient::Auth& auth) {
  if (auth.type == apiclient::kAuthBasic) {
    VT_ASSIGN_OR_RETURN(std::string user, c.Resolve(auth.username));
    VT_ASSIGN_OR_RETURN(std::string password, c.Resolve(auth.password));
    headers["Authorization"] = {"Basic " + base::Base64Encode(user + ":" + password)};
  } else if (auth.type == apiclient::kAuthBearer) {
    VT_ASSIGN_OR_RETURN(std::string token, c.Resolve(auth.token));
    std::string_view trimmed = base::TrimSpace(token);
    if (!trimmed.empty()) headers["Authorization"] = {"Bearer " + std::string(trimmed)};
  } else if (auth.type == apiclient::kAuthAPIKey) {
    VT_ASSIGN_OR_RETURN(std::string resolved_key, c.Resolve(auth.key));
    std::string key(base::TrimSpace(resolved_key));
    if (key.empty()) return base::Ok();
    VT_ASSIGN_OR_RETURN(std::string value, c.Resolve(auth.value));
    if (auth.in == apiclient::kAPIKeyInQuery) {
      AppendPair(query, key, value);
    } else {
      headers[base::CanonicalHeaderName(key)] = {std::move(value)};
    }
  }
  return base::Ok();
}

bool HasControlBytes(std::string_view value) {
  return std::any_of(value.begin(), value.end(), [](char ch) {
    auto b = static_cast<unsigned char>(ch);
    return (b < 0x20 && b != '\t') || b == 0x7f;
  });
}

// The "user:password" before the host of an address, percent-escapes decoded; nothing when
// the address names no user.
std::optional<std::pair<std::string, std::string>> UserInfo(std::string_view address) {
  size_t start = address.find("://");
  if (start == std::string_view::npos) return std::nullopt;
  std::string_view rest = address.substr(start + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  auto decode = [](std::string_view in) {
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
      if (in[i] == '%' && i + 2 < in.size() &&
          std::isxdigit(static_cast<unsigned char>(in[i + 1])) &&
          std::isxdigit(static_cast<unsigned char>(in[i + 2]))) {
        out.push_back(static_cast<char>(std::stoi(std::string(in.substr(i + 1, 2)), nullptr, 16)));
        i += 2;
      } else {
        out.push_back(in[i]);
      }
    }
    return out;
  };
  std::string_view info = authority.substr(0, at);
  size_t colon = info.find(':');
  std::string user = decode(info.substr(0, colon));
  std::string password = colon == std::string_view::npos ? "" : decode(info.substr(colon + 1));
  return std::pair{std::move(user), std::move(password)};
}

}  // namespace

std::string DefaultScheme(std::string_view address) {
  std::string lower = base::ToLower(address);
  for (std::string_view prefix : kLocalPrefixes) {
    if (std::string_view(lower).starts_with(prefix)) return "http";
  }
  return "https";
}

base::Result<base::Target> ParseAddress(std::string_view text) {
  std::string address(base::TrimSpace(text));
  if (address.empty()) return base::Fail(apiclient::ErrNoURL);
  if (address.find("://") == std::string::npos) address = DefaultScheme(address) + "://" + address;
  auto parsed = base::ParseUrl(address);
  if (!parsed) {
    return base::Fail(
        base::Wrap(fmt::format("адрес {} записан неверно", base::Quote(text)), parsed.error()));
  }
  VT_RETURN_IF_ERROR(CheckTarget(*parsed, text));
  return std::move(*parsed);
}

base::Status CheckTarget(const base::Target& target, std::string_view as_written) {
  if (target.scheme != "http" && target.scheme != "https") {
    return base::Fail(base::Errorf("поддерживаются только адреса http и https, получено {}",
                                   base::Quote(target.scheme)));
  }
  if (target.Hostname().empty()) {
    return base::Fail(base::Errorf("в адресе {} не указан узел", base::Quote(as_written)));
  }
  // Checked here rather than left to the sender, which would refuse it with its own words.
  const std::string port = target.Port();
  if (!port.empty()) {
    bool digits = port.size() <= 5 && std::all_of(port.begin(), port.end(),
                                                  [](char ch) { return ch >= '0' && ch <= '9'; });
    int value = digits ? std::stoi(port) : 0;
    if (value < 1 || value > 65535) {
      return base::Fail(
          base::Errorf("в адресе {} порт {} вне диапазона 1–65535", base::Quote(as_written), port));
    }
  }
  return base::Ok();
}

base::Status CheckHeaders(const Header& headers) {
  for (const auto& [name, values] : headers) {
    if (!base::IsToken(name)) {
      return base::Fail(base::Errorf("недопустимое имя заголовка {}", base::Quote(name)));
    }
    for (const std::string& value : values) {
      // Only the name is shown: the value may be a secret.
      if (HasControlBytes(value)) {
        return base::Fail(base::Errorf("значение заголовка {} содержит управляющие символы", name));
      }
    }
  }
  return base::Ok();
}

namespace {

// Builds the normal request `r`; `text`, when given, is its body text to take.
base::Result<Built> BuildNormal(const apiclient::Resolver& resolver, std::string_view user_agent,
                                const apiclient::Request& r, std::string* text) {
  VT_RETURN_IF_ERROR(r.ValidateForSending());
  Collector c(resolver);

  VT_ASSIGN_OR_RETURN(std::string address, c.Resolve(r.url));
  VT_ASSIGN_OR_RETURN(base::Target url, ParseAddress(address));

  // The address's query goes out as typed, in its order and its encoding (signed addresses
  // depend on both); the enabled pairs and an API key in the query come after it.
  std::string query = std::move(url.raw_query);
  for (const apiclient::KeyValue& kv : apiclient::EnabledPairs(r.query)) {
    VT_ASSIGN_OR_RETURN(std::string key, c.Resolve(kv.key));
    VT_ASSIGN_OR_RETURN(std::string value, c.Resolve(kv.value));
    AppendPair(query, key, value);
  }

  Header headers;
  for (const apiclient::KeyValue& kv : apiclient::EnabledPairs(r.headers)) {
    VT_ASSIGN_OR_RETURN(std::string key, c.Resolve(kv.key));
    VT_ASSIGN_OR_RETURN(std::string value, c.Resolve(kv.value));
    headers[base::CanonicalHeaderName(key)].push_back(std::move(value));
  }
  VT_RETURN_IF_ERROR(ApplyAuth(c, headers, query, r.auth));
  // A login in the address goes out as Basic authorisation, as browsers and curl send it;
  // it never overrides an authorisation the request sets itself.
  if (auto login = UserInfo(address)) {
    if (!headers.Get("Authorization").empty()) {
      return base::Fail(base::Errorf(
          "в адресе указаны логин и пароль, а в запросе уже задана авторизация: оставьте "
          "что-то одно"));
    }
    headers["Authorization"] = {"Basic " + base::Base64Encode(login->first + ":" + login->second)};
  }
  url.raw_query = std::move(query);

  VT_ASSIGN_OR_RETURN(EncodedBody body, BuildBody(r.body, text, c));
  const bool own_type = !body.content_type.empty() && headers.Get("Content-Type").empty();
  if (own_type) headers["Content-Type"] = {body.content_type};
  if (!user_agent.empty() && headers.Get("User-Agent").empty()) {
    headers["User-Agent"] = {std::string(user_agent)};
  }
  VT_RETURN_IF_ERROR(CheckHeaders(headers));

  Built out;
  out.request.method = r.method;
  out.request.url = std::move(url);
  out.request.host = headers.Get("Host");
  out.request.headers = std::move(headers);
  out.request.content_length = static_cast<int64_t>(body.bytes.size());
  out.body = std::move(body.bytes);
  out.multipart = r.body.mode == apiclient::kBodyMultipart;
  out.form_fields = std::move(body.fields);
  if (own_type) out.body_type = std::move(body.content_type);
  out.missing = c.Missing();
  return out;
}

}  // namespace

// The context travels with the request to its sender; building itself never waits.
base::Result<Built> Build(const base::Context& /*ctx*/, const apiclient::Resolver& resolver,
                          std::string_view user_agent, const apiclient::Request& request) {
  // A request that is normal already is used as it is: no copy of its body.
  if (request.IsNormal()) return BuildNormal(resolver, user_agent, request, nullptr);
  apiclient::Request normalized = request.Normalize();
  return BuildNormal(resolver, user_agent, normalized, &normalized.body.text);
}

base::Result<Built> BuildTakingBody(const base::Context& /*ctx*/,
                                    const apiclient::Resolver& resolver,
                                    std::string_view user_agent, apiclient::Request& request) {
  if (!request.IsNormal()) request = std::move(request).Normalize();
  return BuildNormal(resolver, user_agent, request, &request.body.text);
}

}  // namespace vantrell::requester
