#include "internal/app/client_drafts.h"

#include <array>
#include <map>

#include "internal/app/traffic_samples.h"
#include "internal/base/crypto.h"
#include "internal/base/query.h"
#include "internal/base/text.h"

namespace vantrell::app {
namespace {

namespace apiclient = domain::apiclient;
namespace traffic = domain::traffic;

constexpr std::array<std::string_view, 10> kImportSkippedHeaders = {"host",
                                                                    "content-length",
                                                                    "connection",
                                                                    "proxy-connection",
                                                                    "proxy-authorization",
                                                                    "keep-alive",
                                                                    "transfer-encoding",
                                                                    "accept-encoding",
                                                                    "te",
                                                                    "upgrade"};

}  // namespace

bool ImportSkipsHeader(std::string_view name) {
  const std::string lower = base::ToLower(name);
  for (std::string_view skipped : kImportSkippedHeaders) {
    if (lower == skipped) return true;
  }
  return false;
}

std::vector<apiclient::KeyValue> QueryPairs(std::string_view raw_query) {
  std::vector<apiclient::KeyValue> out;
  if (raw_query.empty()) return out;
  base::ParsedQuery parsed = base::ParseQuery(raw_query);
  if (parsed.error) return out;
  std::map<std::string, size_t> used;
  size_t start = 0;
  while (start <= raw_query.size()) {
    size_t end = raw_query.find('&', start);
    if (end == std::string_view::npos) end = raw_query.size();
    std::string_view piece = raw_query.substr(start, end - start);
    start = end + 1;
    base::Result<std::string> name = base::QueryUnescape(piece.substr(0, piece.find('=')));
    if (!name || name->empty()) continue;
    auto values = parsed.values.find(*name);
    if (values == parsed.values.end()) continue;
    size_t& next = used[*name];
    if (next >= values->second.size()) continue;
    out.push_back({*name, values->second[next++], true, ""});
  }
  return out;
}

void SortPairs(std::vector<apiclient::KeyValue>& pairs) {
  for (size_t i = 1; i < pairs.size(); ++i) {
    apiclient::KeyValue moving = std::move(pairs[i]);
    const std::string key = base::ToLower(moving.key);
    size_t j = i;
    while (j > 0 && key < base::ToLower(pairs[j - 1].key)) {
      pairs[j] = std::move(pairs[j - 1]);
      --j;
    }
    pairs[j] = std::move(moving);
  }
}

std::vector<apiclient::KeyValue> ImportHeaders(const traffic::Header& headers) {
  std::vector<apiclient::KeyValue> out;
  for (const auto& [name, values] : headers) {
    if (ImportSkipsHeader(name)) continue;
    for (const std::string& v : values) out.push_back({name, v, true, ""});
  }
  SortPairs(out);
  return out;
}

apiclient::Body ImportBody(std::string_view bytes, std::string_view kind,
                           std::string_view content_type) {
  apiclient::Body body;
  body.mode = apiclient::kBodyNone;
  if (bytes.empty()) return body;
  if (kind == traffic::kKindJson) {
    body.mode = apiclient::kBodyJSON;
  } else if (kind == traffic::kKindXml) {
    body.mode = apiclient::kBodyXML;
  } else if (kind == traffic::kKindText || kind == traffic::kKindHtml) {
    body.mode = apiclient::kBodyText;
  } else if (kind == traffic::kKindForm) {
    if (base::ToLower(content_type).find("urlencoded") != std::string::npos) {
      body.mode = apiclient::kBodyForm;
      body.form = QueryPairs(bytes);
      return body;
    }
    body.mode = apiclient::kBodyText;
  } else {
    return body;
  }
  body.text = std::string(bytes);
  return body;
}

apiclient::Request RequestFromDetail(const traffic::Detail& detail) {
  PathAndQuery split = SplitQuery(detail.path);
  apiclient::Request r;
  r.id = base::NewUuid();
  r.name = RequestName(detail.method, split.path);
  r.method = detail.method;
  r.url = fmt::format("{}://{}{}", detail.scheme, detail.host, split.path);
  r.query = QueryPairs(split.query);
  r.headers = ImportHeaders(detail.request_headers);
  r.body = ImportBody(detail.request_body, detail.request_kind,
                      detail.request_headers.Get("Content-Type"));
  r.auth.type = apiclient::kAuthNone;
  r.settings = {apiclient::kDefaultTimeoutMs, true, false};
  return r;
}

base::Result<std::string> EnsureFolders(const FolderEnsurer& ensure, const std::string& base,
                                        std::string_view path) {
  std::vector<std::string> segments = PathSegments(path);
  std::string folder = base;
  for (size_t i = 0; i + 1 < segments.size(); ++i) {
    VT_ASSIGN_OR_RETURN(folder, ensure(folder, segments[i]));
  }
  return folder;
}

}  // namespace vantrell::app
