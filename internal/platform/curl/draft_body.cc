#include "internal/platform/curl/draft_body.h"

#include "internal/base/json.h"
#include "internal/base/query.h"
#include "internal/base/text.h"
#include "internal/base/url.h"

namespace vantrell::platform::curl {

namespace apiclient = domain::apiclient;

namespace {

std::string DecodeOrKeep(std::string_view side) {
  auto decoded = base::QueryUnescape(side);
  return decoded ? std::move(*decoded) : std::string(side);
}

}  // namespace

apiclient::KeyValue Pair(std::string key, std::string value) {
  apiclient::KeyValue kv;
  kv.key = std::move(key);
  kv.value = std::move(value);
  kv.enabled = true;
  return kv;
}

std::vector<apiclient::KeyValue> QueryItems(std::string_view text) {
  std::vector<apiclient::KeyValue> out;
  while (!text.empty()) {
    size_t amp = text.find('&');
    std::string_view piece = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    std::string_view key = piece.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? "" : piece.substr(eq + 1);
    out.push_back(Pair(DecodeOrKeep(key), DecodeOrKeep(value)));
  }
  return out;
}

bool LooksLikeForm(std::string_view data) {
  if (data.empty() || data.find_first_of(" \n{}[]<>\"") != std::string_view::npos) return false;
  size_t start = 0;
  for (;;) {
    size_t amp = data.find('&', start);
    std::string_view piece = data.substr(start, amp - start);
    if (piece.find('=') == std::string_view::npos) return false;
    if (amp == std::string_view::npos) return true;
    start = amp + 1;
  }
}

apiclient::Body BodyFor(std::string_view data, std::string_view content_type) {
  apiclient::Body body;
  auto text = [&](std::string_view mode) {
    body.mode = mode;
    body.text = data;
    return body;
  };
  if (content_type.find("json") != std::string_view::npos) return text(apiclient::kBodyJSON);
  if (content_type.find("xml") != std::string_view::npos) return text(apiclient::kBodyXML);
  if (content_type.find("x-www-form-urlencoded") != std::string_view::npos) {
    return FormOrText(data);
  }
  if (content_type.empty() && LooksLikeForm(data)) {
    body.mode = apiclient::kBodyForm;
    body.form = QueryItems(data);
    return body;
  }
  if (!content_type.empty()) return text(apiclient::kBodyText);
  return text(base::json::Parse(data) ? apiclient::kBodyJSON : apiclient::kBodyText);
}

apiclient::Body FormOrText(std::string_view data) {
  apiclient::Body body;
  std::vector<apiclient::KeyValue> pairs = QueryItems(data);
  std::string again;
  for (const apiclient::KeyValue& kv : pairs) {
    if (!again.empty()) again += '&';
    again += base::QueryEscape(kv.key) + "=" + base::QueryEscape(kv.value);
  }
  if (again == data) {
    body.mode = apiclient::kBodyForm;
    body.form = std::move(pairs);
    return body;
  }
  body.mode = base::json::Parse(data) ? apiclient::kBodyJSON : apiclient::kBodyText;
  body.text = data;
  return body;
}

std::string UrlencodeData(std::string_view value, std::optional<std::string>& file) {
  size_t at = value.find_first_of("=@");
  if (at == std::string_view::npos) return base::QueryEscape(value);
  if (value[at] == '@') {
    file = std::string(value.substr(at + 1));
    return "";
  }
  std::string_view name = value.substr(0, at);
  std::string encoded = base::QueryEscape(value.substr(at + 1));
  if (name.empty()) return encoded;
  return std::string(name) + "=" + encoded;
}

std::string CurlRequestName(std::string_view method, std::string_view url) {
  std::string path(url);
  if (auto parsed = base::ParseUrl(url); parsed && !parsed->host.empty()) path = parsed->path;
  while (!path.empty() && path.back() == '/') path.pop_back();
  size_t slash = path.rfind('/');
  std::string_view part = slash == std::string::npos ? std::string_view(path)
                                                     : std::string_view(path).substr(slash + 1);
  std::string name = std::string(method) + (part.empty() ? " /" : " " + std::string(part));
  return std::string(base::TruncateRunes(name, apiclient::kMaxNameLength));
}

}  // namespace vantrell::platform::curl
