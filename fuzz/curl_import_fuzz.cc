// A curl command as the API client imports it. The reader never crashes and fails only with
// its own errors; a command it accepts, exported as the client exports a request (built,
// then rendered) and imported again, builds the same request: method, address, headers and
// body bytes (a multipart body up to its boundary, which every build draws anew).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "internal/base/context.h"
#include "internal/domain/apiclient/environment.h"
#include "internal/platform/curl/parse.h"
#include "internal/platform/curl/render.h"
#include "internal/requester/build.h"

namespace {

using namespace vantrell;
namespace curl = platform::curl;
namespace apiclient = domain::apiclient;

constexpr std::string_view kUserAgent = "Vantrell/fuzz";

// The request as built, as text, with a multipart boundary replaced by "B".
struct Sent {
  std::string method;
  std::string url;
  std::string host;
  std::string headers;
  std::string body;
  bool operator==(const Sent&) const = default;
};

void ReplaceAll(std::string& text, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  for (size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

Sent Describe(const requester::Built& built) {
  Sent s;
  const auto& rq = built.request;
  s.method = rq.method;
  s.url = rq.url.String();
  s.host = rq.host;
  s.body = built.body;
  for (const auto& [name, values] : rq.headers) {
    // A command never carries these, so an imported one does not come back with them.
    if (curl::OmittedHeader(name, /*client_send=*/false)) continue;
    for (const auto& v : values) s.headers += name + ": " + v + "\n";
  }
  std::string type = rq.headers.Get("Content-Type");
  if (size_t at = type.find("boundary="); at != std::string::npos) {
    std::string boundary = type.substr(at + 9);
    ReplaceAll(s.body, boundary, "B");
    ReplaceAll(s.headers, boundary, "B");
  }
  return s;
}

// The command the client exports for `request`, or nothing when it cannot be built.
std::optional<std::string> Export(const apiclient::Request& request,
                                  std::optional<requester::Built>& built) {
  apiclient::Resolver resolver({}, nullptr);
  auto b = requester::Build(base::Context::Background(), resolver, kUserAgent, request);
  if (!b) return std::nullopt;
  apiclient::Request n = request.Normalize();
  curl::RenderInput in;
  in.method = b->request.method;
  in.url = b->request.url.String();
  for (const auto& [name, values] : b->request.headers) {
    for (const auto& v : values) in.headers.push_back({name, v});
  }
  in.body = b->body;
  in.insecure = n.settings.insecure_tls;
  in.follow_redirects = n.settings.follow_redirects;
  in.seconds = static_cast<double>(n.settings.timeout_ms) / 1000;
  // A zero byte cannot pass through a command line: curl sends the body up to it.
  if (curl::ZeroByteWarning(in)) return std::nullopt;
  built = std::move(*b);
  return curl::Render(in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view command(reinterpret_cast<const char*>(data), size);
  auto first = curl::ParseCurl(command);
  if (!first) {
    const base::Error& e = first.error();
    VT_FUZZ_CHECK(base::Is(e, curl::ErrNotCurl) || base::Is(e, curl::ErrCurlMissingValue) ||
                  base::Is(e, curl::ErrCurlUnclosedQuote) || base::Is(e, curl::ErrCurlNoURL));
    return 0;
  }
  std::optional<requester::Built> built;
  auto exported = Export(first->request, built);
  if (!exported) return 0;
  auto again = curl::ParseCurl(*exported);
  VT_FUZZ_CHECK(again.has_value());
  std::optional<requester::Built> rebuilt;
  auto exported_again = Export(again->request, rebuilt);
  VT_FUZZ_CHECK(exported_again.has_value());
  VT_FUZZ_CHECK(Describe(*built) == Describe(*rebuilt));
  return 0;
}
