#include "internal/app/traffic_samples.h"

#include <algorithm>

#include "internal/base/text.h"

namespace vantrell::app {

namespace traffic = domain::traffic;

namespace {

std::string_view BeforeQuery(std::string_view path) { return path.substr(0, path.find('?')); }

// The made-up detail of an endpoint that no stored exchange stands for.
traffic::Detail BareDetail(const traffic::Endpoint& endpoint) {
  traffic::Detail d;
  d.scheme = std::string(traffic::kSchemeHttps);
  d.method = endpoint.method;
  d.host = endpoint.host;
  d.path = endpoint.path;
  return d;
}

}  // namespace

base::Result<traffic::Detail> SampleFor(const base::Context& ctx, traffic::Repository& exchanges,
                                        const traffic::Endpoint& endpoint) {
  traffic::Filter filter;
  filter.origin = std::string(traffic::kOriginProxy);
  filter.host = endpoint.host;
  filter.path_prefix = endpoint.path;
  filter.methods = {endpoint.method};
  filter.limit = kSampleFirstPage;
  int looked = 0;
  while (looked < kSampleLookLimit) {
    filter.limit = std::min(filter.limit, kSampleLookLimit - looked);
    base::Result<std::vector<traffic::Summary>> page = exchanges.List(ctx, filter);
    if (!page) return base::Fail(std::move(page).error());
    for (const traffic::Summary& s : *page) {
      if (BeforeQuery(s.path) == endpoint.path) return exchanges.Get(ctx, s.id);
    }
    looked += static_cast<int>(page->size());
    if (static_cast<int>(page->size()) < filter.limit) break;
    filter.before_sequence = page->back().sequence;
    filter.limit = kSamplePage;
  }
  return BareDetail(endpoint);
}

std::string RequestName(std::string_view method, std::string_view path) {
  std::vector<std::string> segments = PathSegments(path);
  std::string name(method);
  name += segments.empty() ? std::string(" /") : " " + segments.back();
  return std::string(base::TruncateRunes(name, kMaxDraftName));
}

std::vector<std::string> PathSegments(std::string_view path) {
  std::vector<std::string> out;
  std::string_view rest = BeforeQuery(path);
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view piece = rest.substr(0, slash);
    if (!piece.empty()) out.emplace_back(piece);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return out;
}

PathAndQuery SplitQuery(std::string_view path) {
  PathAndQuery out;
  size_t q = path.find('?');
  out.path = std::string(path.substr(0, q));
  if (out.path.empty()) out.path = "/";
  if (q != std::string_view::npos) out.query = std::string(path.substr(q + 1));
  return out;
}

bool InBranch(std::string_view path, std::string_view prefix) {
  while (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
  if (prefix.empty()) return true;
  path = BeforeQuery(path);
  if (!path.starts_with(prefix)) return false;
  return path.size() == prefix.size() || path[prefix.size()] == '/';
}

}  // namespace vantrell::app
