#include "internal/requester/executor.h"

#include <arpa/inet.h>

#include <algorithm>
#include <optional>

#include "internal/base/crypto.h"
#include "internal/base/format.h"
#include "internal/base/http.h"
#include "internal/base/syserr.h"
#include "internal/base/text.h"
#include "internal/platform/curlerr/curlerr.h"
#include "internal/requester/build.h"
#include "internal/requester/dynamic.h"
#include "internal/requester/gunzip.h"
#include "internal/requester/hop.h"
#include "internal/requester/phase_clock.h"
#include "internal/requester/redirect.h"

namespace vantrell::requester {
namespace {

namespace apiclient = domain::apiclient;
namespace capture = platform::capture;
namespace traffic = domain::traffic;

constexpr std::string_view kCertificateText =
    "сервер предъявил сертификат, которому нельзя доверять. Если это ваш тестовый стенд, "
    "отключите проверку сертификата в настройках запроса";
constexpr int kCurlUnsupportedProtocol = 1;
constexpr int kCurlCouldNotResolve = 6;
constexpr int kCurlCouldNotConnect = 7;
constexpr int kCurlWeirdServerReply = 8;
constexpr int kCurlOutOfMemory = 27;
constexpr int kCurlSendError = 55;
constexpr int kCurlRecvError = 56;
constexpr int kCurlPeerVerification = 60;

bool IsIpLiteral(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// "GET" -> "Get": how a failed call names its method.
std::string OperationName(std::string_view method) {
  std::string out = base::ToLower(method);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 32);
  return out;
}

traffic::Body BodyOf(std::string bytes, std::string_view content_type) {
  traffic::Body b;
  if (bytes.empty()) return b;
  b.size = static_cast<int64_t>(bytes.size());
  b.storage = std::string(traffic::kStorageInline);
  b.media_type = traffic::DetectBodyMediaType(content_type, bytes);
  b.inline_bytes = std::move(bytes);
  return b;
}

// What the user reads about a failed hop: the cases of its own, then libcurl's result code
// by the stage it names.
std::string Describe(const HopResult& hop, int64_t timeout_ms, const base::Target& url) {
  if (hop.cancelled) return "запрос отменён";
  if (hop.head_too_long) return "заголовки ответа длиннее 10 МиБ";
  if (hop.code == kCurlPeerVerification) return std::string(kCertificateText);
  if (hop.code == kCurlCouldNotResolve) return fmt::format("узел {} не найден", url.Hostname());
  if (hop.timed_out) return fmt::format("сервер не ответил за {} мс", timeout_ms);
  if (hop.sink_error) return hop.sink_error->Text();
  // libcurl refuses a head line longer than its own buffer as a lack of memory.
  if (hop.code == kCurlOutOfMemory && !hop.head_done) {
    return "заголовок ответа: строка заголовка длиннее 100 КиБ";
  }
  const bool network =
      hop.code == kCurlCouldNotConnect ||
      (!hop.head_done && (hop.code == kCurlSendError || hop.code == kCurlRecvError));
  if (network && hop.os_errno != 0) {
    // The stage in the user's words: reaching the server, sending the request, reading back.
    std::string_view what = hop.code == kCurlCouldNotConnect ? "соединение"
                            : hop.code == kCurlSendError     ? "отправка запроса"
                                                             : "чтение ответа";
    return fmt::format("не удалось соединиться с сервером: {}: {}", what,
                       base::ErrnoText(static_cast<int>(hop.os_errno)));
  }
  // A reply that is no HTTP at all comes back as an unsupported protocol (HTTP/0.9) once the
  // connection stood: it is the response head that failed, not the address.
  int code = hop.code;
  if (code == kCurlUnsupportedProtocol && hop.connect_us > 0) code = kCurlWeirdServerReply;
  return platform::curlerr::Describe(code, hop.head_done).text;
}

// The phases of one hop on the executor's clock; each point keeps its first occurrence.
void MarkPhases(PhaseClock& clock, const base::Time& hop_start, const HopResult& hop,
                bool ip_literal) {
  auto at = [&hop_start](int64_t us) { return hop_start.Add(std::chrono::microseconds(us)); };
  if (hop.namelookup_us > 0 && !ip_literal) {
    clock.Mark(PhaseClock::kDnsStart, hop_start);
    clock.Mark(PhaseClock::kDnsDone, at(hop.namelookup_us));
  }
  if (hop.connect_us > 0) {
    clock.Mark(PhaseClock::kConnectStart, at(hop.namelookup_us));
    clock.Mark(PhaseClock::kConnectDone, at(hop.connect_us));
  }
  if (hop.appconnect_us > 0) {
    clock.Mark(PhaseClock::kTlsStart, at(hop.connect_us));
    clock.Mark(PhaseClock::kTlsDone, at(hop.appconnect_us));
  } else if (hop.handshake_cut_us > 0) {
    clock.Mark(PhaseClock::kTlsStart, at(hop.connect_us));
    clock.Mark(PhaseClock::kTlsDone, at(hop.handshake_cut_us));
  }
  if (hop.starttransfer_us > 0) clock.Mark(PhaseClock::kFirstByte, at(hop.starttransfer_us));
}

// The header names that stay with the original host on a redirect.
std::vector<std::string> SensitiveHeaders(const apiclient::Auth& auth) {
  std::vector<std::string> names = {"Authorization", "Www-Authenticate", "Cookie", "Cookie2"};
  if (auth.type == apiclient::kAuthAPIKey && auth.in != apiclient::kAPIKeyInQuery) {
    std::string key(base::TrimSpace(auth.key));
    if (!key.empty()) names.push_back(base::CanonicalHeaderName(key));
  }
  return names;
}

// The response body on its way into the capture, decoded when the client asked for gzip.
struct BodyReader {
  capture::Body capture;
  std::optional<Gunzip> gunzip;

  base::Status Write(std::string_view data) {
    if (!gunzip) {
      capture.Write(data);
      return base::Ok();
    }
    return gunzip->Write(data, [this](std::string_view out) { capture.Write(out); });
  }
};

// The recorded form of the response head: every header the server sent, framing ones
// included, except that a body the client decoded loses the coding and the length it no
// longer has (the stored bytes are read by those headers).
traffic::Header RecordedHeaders(traffic::Header h, bool decoded) {
  if (decoded) {
    h.erase("Content-Length");
    h.erase("Content-Encoding");
  }
  return h;
}

}  // namespace

Executor::Executor(std::string user_agent, int64_t max_body, Clock now)
    : user_agent_(std::move(user_agent)),
      max_body_(max_body > 0 ? max_body : kDefaultMaxBody),
      now_(now ? std::move(now) : Clock(&base::Time::Now)) {
  InitCurl();
}

Executor Executor::WithBodyLimit(int64_t max_body) const {
  Executor e = *this;
  e.max_body_ = max_body > 0 ? max_body : kDefaultMaxBody;
  return e;
}

Executor Executor::WithTestAuthority(std::string ca_file) const {
  Executor e = *this;
  e.ca_file_ = std::move(ca_file);
  return e;
}

base::Result<Result> Executor::Execute(const base::Context& ctx, const apiclient::Request& request,
                                       const std::vector<apiclient::Variable>& variables,
                                       std::shared_ptr<capture::Spool> spool) const {
  std::optional<apiclient::Request> normalized;
  const apiclient::Request& r = request.IsNormal() ? request : normalized.emplace(request.Normalize());
  apiclient::Resolver resolver(variables, &Dynamic);
  VT_ASSIGN_OR_RETURN(Built built, Build(ctx, resolver, user_agent_, r));
  return Send(ctx, r, std::move(built), std::move(spool));
}

base::Result<Result> Executor::Execute(const base::Context& ctx, apiclient::Request&& request,
                                       const std::vector<apiclient::Variable>& variables,
                                       std::shared_ptr<capture::Spool> spool) const {
  if (!request.IsNormal()) request = std::move(request).Normalize();
  apiclient::Resolver resolver(variables, &Dynamic);
  // The body's text is taken; what the send reads of the request afterwards (its settings,
  // its authorisation) stays.
  VT_ASSIGN_OR_RETURN(Built built, BuildTakingBody(ctx, resolver, user_agent_, request));
  return Send(ctx, request, std::move(built), std::move(spool));
}

Result Executor::Send(const base::Context& ctx, const apiclient::Request& r, Built built,
                      std::shared_ptr<capture::Spool> spool) const {
  PhaseClock clock;
  const base::Time start = now_();
  Result out;
  out.missing = built.missing;
  traffic::Exchange& ex = out.exchange;
  ex.id = base::NewUuid();
  ex.origin = std::string(traffic::kOriginClient);
  ex.scheme = built.request.url.scheme;
  ex.state = std::string(traffic::kStatePending);
  ex.client.address = "Vantrell";
  ex.started_at = start;
  const base::Target& url = built.request.url;
  ex.request.method = built.request.method;
  ex.request.url = traffic::Url{url.scheme, url.host, url.EscapedPath(), url.raw_query};
  ex.request.proto = "HTTP/1.1";
  ex.request.headers = built.request.headers;
  // The record keeps the one copy of the body; every hop sends from it.
  ex.request.body = BodyOf(std::move(built.body), built.request.headers.ContentType());
  clock.Begin(start);

  // The whole chain shares one deadline; a huge "timeoutMs" saturates instead of wrapping.
  const int64_t timeout_ms = r.settings.timeout_ms;
  std::optional<base::Clock::time_point> deadline =
      base::Clock::now() + std::chrono::milliseconds(std::min(timeout_ms, kLongestTimeoutMs));
  if (auto own = ctx.Deadline(); own && *own < *deadline) deadline = own;

  const std::string op = OperationName(built.request.method);
  const std::vector<std::string> sensitive = SensitiveHeaders(r.auth);
  NextHop current{url, built.request.method, ex.request.body.inline_bytes, built.request.headers};
  // Every failure ends the send: the result moves out, with the body it holds.
  auto fail = [&](std::string_view stage, std::string message) {
    ex.state = std::string(traffic::kStateFailed);
    ex.failure = traffic::Failure{std::string(stage), std::move(message)};
    ex.timing = clock.Timing(now_());
    return std::move(out);
  };

  for (int requests = 1;; ++requests) {
    BodyReader reader{capture::New({capture::FileName(ex.id, "response"), max_body_,
                                    capture::kDefaultStoredLimit, spool}),
                      std::nullopt};
    std::string location;
    const bool asked_gzip = !current.headers.contains("Accept-Encoding") &&
                            !current.headers.contains("Range") && current.method != "HEAD";
    HopRequest hop_request;
    hop_request.url = current.url.String();
    hop_request.method = current.method;
    hop_request.headers = current.headers;
    hop_request.body = current.body;
    hop_request.insecure_tls = r.settings.insecure_tls;
    hop_request.ca_file = ca_file_;
    hop_request.deadline = deadline;
    hop_request.on_head = [&](int status, const traffic::Header& h) {
      if (r.settings.follow_redirects && IsRedirect(status)) {
        location = std::string(base::TrimSpace(h.Get("Location")));
        if (!location.empty()) return true;
      }
      if (asked_gzip && base::AsciiEqualFold(base::TrimSpace(h.Get("Content-Encoding")), "gzip")) {
        reader.gunzip.emplace();
      }
      return false;
    };
    const base::Time hop_start = now_();
    HopResult hop =
        RunHop(ctx, hop_request, [&reader](std::string_view data) { return reader.Write(data); });
    MarkPhases(clock, hop_start, hop, IsIpLiteral(current.url.Hostname()));
    if (hop.Ok() && hop.head_done && reader.gunzip) {
      if (auto st = reader.gunzip->Finish(); !st) hop.sink_error = st.error();
    }

    if (!hop.head_done || hop.head_too_long) {
      return fail(traffic::kStageRequest, Describe(hop, timeout_ms, current.url));
    }
    if (hop.stopped) {
      if (requests >= kMaxRequests) {
        return fail(traffic::kStageRequest,
                    fmt::format("{} {}: превышено число перенаправлений ({})", op,
                                base::Quote(location), kMaxRequests));
      }
      auto target = ResolveLocation(current.url, location);
      if (!target) {
        return fail(traffic::kStageRequest,
                    fmt::format("{} {}: {}", op, base::Quote(location), target.error().Text()));
      }
      bool relative = location.find("://") == std::string::npos && !location.starts_with("//");
      current = FollowRedirect(hop.status, url, current.url, *target, relative, current,
                               built.request.headers, sensitive);
      continue;
    }

    // A response arrived: its body was read to the end or to a failure.
    bool body_failed = !hop.Ok() || hop.sink_error.has_value();
    bool decoded = reader.gunzip.has_value() && !body_failed;
    traffic::Header headers = RecordedHeaders(hop.headers, decoded);
    traffic::Response resp;
    resp.status_code = hop.status;
    resp.proto = hop.proto;
    resp.body = reader.capture.Result(headers.ContentType(),
                                      reader.gunzip ? "" : headers.Get("Content-Encoding"));
    resp.truncated = reader.capture.Truncated();
    resp.headers = std::move(headers);
    ex.response = std::move(resp);
    out.certificate_expires = hop.certificate_expires;
    if (body_failed) {
      return fail(traffic::kStageBody, Describe(hop, timeout_ms, current.url));
    }
    ex.state = std::string(traffic::kStateCompleted);
    ex.timing = clock.Timing(now_());
    return out;
  }
}

}  // namespace vantrell::requester
