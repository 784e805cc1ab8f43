#include "internal/platform/updater/http_client.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include "internal/base/http.h"
#include "internal/base/text.h"
#include "internal/platform/curlerr/curlerr.h"

namespace vantrell::platform::updater {
namespace {

// Loopback is never sent through a proxy; what the user lists in no_proxy is kept.
constexpr std::string_view kNoProxy = "localhost,127.0.0.0/8,::1";
constexpr long kBufferSize = 256 * 1024;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string NoProxyList() {
  std::string list(kNoProxy);
  const char* env = std::getenv("no_proxy");
  if (env == nullptr || *env == '\0') env = std::getenv("NO_PROXY");
  if (env != nullptr && *env != '\0') list.append(",").append(env);
  return list;
}

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One hop: the state the callbacks share with the loop.
struct Hop {
  const base::Context* ctx = nullptr;
  const ResponseHandler* on_response = nullptr;
  const BodySink* sink = nullptr;
  Response response;
  bool http2 = false;
  bool has_location = false;
  bool head_done = false;  // the final response's head has arrived
  bool redirect = false;   // the final response is a redirect to follow
  bool stopped = false;    // we ended the transfer on purpose
  std::optional<HttpError> failure;
};

// "HTTP/1.1 404 Not Found": the code and the line as the server wrote it.
void ParseStatusLine(std::string_view line, Hop& hop) {
  std::string_view rest = line.substr(5);  // after "HTTP/"
  size_t sp = rest.find(' ');
  std::string_view version = rest.substr(0, sp);
  rest = sp == std::string_view::npos ? std::string_view() : rest.substr(sp + 1);
  hop.http2 = !version.starts_with('1') && !version.starts_with('0');
  int code = 0;
  size_t digits = 0;
  while (digits < rest.size() && digits < 3 && rest[digits] >= '0' && rest[digits] <= '9') {
    code = code * 10 + (rest[digits] - '0');
    ++digits;
  }
  std::string_view reason = digits < rest.size() ? rest.substr(digits + 1) : std::string_view();
  while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n' ||
                             reason.back() == ' ' || reason.back() == '\t')) {
    reason.remove_suffix(1);
  }
  hop.response.status = code;
  std::string text = std::to_string(code);
  if (hop.http2) reason = base::ReasonPhrase(code);
  if (!reason.empty()) text.append(" ").append(reason);
  hop.response.status_line = std::move(text);
  hop.has_location = false;
}

// What a callback returns to libcurl after the caller's answer: `len` to go on, 0 to end the
// transfer (a failure is kept for the loop; a plain "enough" is a normal end).
size_t Continue(Hop& hop, const base::Result<bool>& more, FailedAt at, size_t len) {
  if (!more) hop.failure = HttpError{at, more.error()};
  if (!more || !*more) {
    hop.stopped = true;
    return 0;
  }
  return len;
}

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  Hop& hop = *static_cast<Hop*>(user);
  size_t len = size * n;
  std::string_view line(data, len);
  if (line.starts_with("HTTP/")) {
    ParseStatusLine(line, hop);
    return len;
  }
  if (line != "\r\n" && line != "\n") {
    if (line.size() > 9 && base::AsciiEqualFold(line.substr(0, 9), "location:")) {
      hop.has_location = !base::TrimSpace(line.substr(9)).empty();
    }
    return len;
  }
  // The end of one head; an interim (1xx) response is followed by another.
  if (hop.response.status >= 100 && hop.response.status < 200) return len;
  hop.head_done = true;
  if (IsRedirect(hop.response.status) && hop.has_location) {
    // Its body is not wanted: the first byte of it ends the transfer. The head is complete
    // then, so libcurl knows the target.
    hop.redirect = true;
    return len;
  }
  return Continue(hop, (*hop.on_response)(hop.response), FailedAt::kAccept, len);
}

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  Hop& hop = *static_cast<Hop*>(user);
  size_t len = size * n;
  if (!hop.head_done || hop.redirect) {
    hop.stopped = true;
    return 0;
  }
  return Continue(hop, (*hop.sink)(std::string_view(data, len)), FailedAt::kBody, len);
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const Hop& hop = *static_cast<const Hop*>(user);
  return hop.ctx->Done() ? 1 : 0;
}

// The cause of a failed transfer, in Russian and by the stage where it broke off, from the
// code; libcurl's own English message is left out of what the user sees and kept for the log.
base::Error CurlError(CURLcode rc, bool head_received) {
  return base::Error::New(curlerr::Describe(rc, head_received).text)
      .WithOriginal(fmt::format("libcurl {}: {}", static_cast<int>(rc), curl_easy_strerror(rc)));
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

std::expected<Response, HttpError> HttpClient::Get(const base::Context& ctx, const std::string& url,
                                                   const Headers& headers,
                                                   const RedirectCheck& check,
                                                   const ResponseHandler& on_response,
                                                   const BodySink& sink) const {
  GlobalInit();
  auto fail = [](FailedAt at, base::Error e) {
    return std::unexpected(HttpError{at, std::move(e)});
  };
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return fail(FailedAt::kRequest, base::Error::New("не удалось подготовить запрос"));
  curl_slist* raw_list = curl_slist_append(nullptr, "Accept:");
  for (const auto& [name, value] : headers) {
    if (raw_list == nullptr) break;
    raw_list = curl_slist_append(raw_list, (name + ": " + value).c_str());
  }
  std::unique_ptr<curl_slist, ListDeleter> list(raw_list);
  if (!list) return fail(FailedAt::kRequest, base::Error::New("curl_slist_append failed"));

  const std::string no_proxy = NoProxyList();
  std::optional<base::Clock::time_point> deadline;
  if (options_.timeout.count() > 0) deadline = base::Clock::now() + options_.timeout;

  std::string current = url;
  for (int redirects = 0;; ++redirects) {
    Hop hop;
    hop.ctx = &ctx;
    hop.on_response = &on_response;
    hop.sink = &sink;
    CURL* h = easy.get();
    curl_easy_reset(h);
    curl_easy_setopt(h, CURLOPT_URL, current.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_NOPROXY, no_proxy.c_str());
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kBufferSize);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &hop);
    if (options_.stall.count() > 0) {
      auto seconds = std::chrono::ceil<std::chrono::seconds>(options_.stall).count();
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(seconds));
    }
    if (!options_.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options_.ca_file.c_str());
    if (deadline) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - base::Clock::now());
      if (left.count() <= 0) {
        return fail(FailedAt::kResponse,
                    base::Errorf("ответа нет дольше {} мс", options_.timeout.count()));
      }
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    }
    if (auto st = ctx.Err(); !st) return fail(FailedAt::kResponse, st.error());

    CURLcode rc = curl_easy_perform(h);
    if (hop.failure) return std::unexpected(std::move(*hop.failure));
    bool ended_well = rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && hop.stopped);
    if (!ended_well) {
      FailedAt at = hop.head_done ? FailedAt::kBody : FailedAt::kResponse;
      if (rc == CURLE_ABORTED_BY_CALLBACK && ctx.Done()) return fail(at, ctx.Err().error());
      return fail(at, CurlError(rc, hop.head_done));
    }
    if (!hop.head_done) {
      return fail(FailedAt::kResponse, base::Error::New("сервер не прислал ответа"));
    }
    if (!hop.redirect) {
      hop.response.url = current;
      return hop.response;
    }
    char* target = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &target);
    if (target == nullptr || *target == '\0') {
      return fail(FailedAt::kResponse, base::Errorf("{}: в перенаправлении нет пригодного адреса",
                                                    hop.response.status_line));
    }
    std::string next = target;
    if (redirects + 1 > kMaxRedirects) {
      return fail(FailedAt::kResponse,
                  base::Errorf("больше {} перенаправлений подряд", kMaxRedirects));
    }
    if (auto st = check(next); !st) return fail(FailedAt::kRedirect, st.error());
    current = std::move(next);
  }
}

}  // namespace vantrell::platform::updater
