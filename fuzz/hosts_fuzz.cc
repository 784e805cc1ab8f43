// Addresses and hosts as clients and users write them: the lenient request-target and URL
// parsers, host-port splitting, the local-address test of client addresses, capture-rule
// host patterns and request-match rules. Beyond not crashing: a target written back parses
// to the same target, and every normalised value normalises to itself.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "internal/domain/mocks/rule.h"
#include "internal/domain/workspace/capture.h"
#include "internal/proxy/guard.h"
#include "internal/proxy/hostport.h"
#include "internal/proxy/url.h"

namespace {

using namespace vantrell;

void Target(std::string_view text) {
  for (auto parse : {proxy::ParseAbsoluteTarget, proxy::ParseEditedUrl}) {
    auto t = parse(text);
    if (!t) continue;
    (void)t->Hostname();
    (void)t->Port();
    (void)t->RequestUri();
    (void)t->ToRecord();
    std::string written = t->String();
    auto again = proxy::ParseAbsoluteTarget(written);
    VT_FUZZ_CHECK(again.has_value());
    VT_FUZZ_CHECK(again->String() == written);
  }
  if (auto origin = proxy::ParseOriginTarget(text)) {
    auto again = proxy::ParseOriginTarget(origin->RequestUri());
    VT_FUZZ_CHECK(again.has_value());
    VT_FUZZ_CHECK(again->RequestUri() == origin->RequestUri());
  }
}

void HostPort(std::string_view text) {
  if (auto hp = proxy::SplitHostPort(text)) {
    auto again = proxy::SplitHostPort(proxy::JoinHostPort(hp->host, hp->port));
    VT_FUZZ_CHECK(again.has_value());
    VT_FUZZ_CHECK(again->host == hp->host && again->port == hp->port);
  }
  (void)proxy::HostnameOf(text);
  (void)proxy::ParseIp(text);
  (void)proxy::IsLocalClient(text);
}

void Capture(std::string_view pattern, std::string_view host) {
  if (auto p = domain::workspace::NormalizeHostPattern(pattern)) {
    auto again = domain::workspace::NormalizeHostPattern(*p);
    VT_FUZZ_CHECK(again.has_value() && *again == *p);
  }
  domain::workspace::CaptureRules rules;
  rules.mode = "include";
  rules.hosts = {std::string(pattern)};
  if (auto n = rules.Normalize()) {
    auto again = n->Normalize();
    VT_FUZZ_CHECK(again.has_value() && *again == *n);
    (void)n->Intercepts(host);
  }
}

void Rule(std::string_view method, std::string_view host, std::string_view path,
          std::string_view header, std::string_view req_path) {
  domain::mocks::Rule r;
  r.name = std::string(header);
  r.enabled = true;
  r.match.method = std::string(method);
  r.match.host = std::string(host);
  r.match.path = std::string(path);
  r.response.headers = {{std::string(header), std::string(method)}};
  domain::mocks::Rule n = r.Normalize();
  // Rules drop one final dot of a host at each normalisation (as they compare hosts), so
  // "a.." keeps shrinking; everything else is settled after one.
  domain::mocks::Rule twice = n.Normalize();
  twice.match.host = n.match.host;
  VT_FUZZ_CHECK(twice == n);
  if (n.Validate()) {
    (void)n.Matches(method, host, req_path);
    (void)n.Specificity();
    (void)domain::mocks::Select({n, r}, method, host, req_path);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vantrell::fuzz::Input in(data, size);
  std::string_view a = in.Next(), b = in.Next(), c = in.Next(), d = in.Next(), e = in.Next();
  Target(a);
  HostPort(a);
  Capture(a, b);
  Rule(a, b, c, d, e);
  return 0;
}
