#include "internal/requester/hop.h"

#include <curl/curl.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <mutex>

#include "internal/base/http.h"
#include "internal/base/text.h"

namespace vantrell::requester {
namespace {

using domain::traffic::Header;
using std::chrono::milliseconds;

constexpr milliseconds kLongestPoll{1000};

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// The state the callbacks share with the loop.
struct Transfer {
  const HopRequest* request = nullptr;
  const BodySink* sink = nullptr;
  HopResult result;
  size_t head_bytes = 0;
  std::string last_name;  // of the previous field line, for folded lines
  // The socket of the latest connection attempt, so that the moment the connection stands is
  // known even when a later stage (the TLS handshake) fails: libcurl then reports no connect
  // time at all.
  curl_socket_t socket = CURL_SOCKET_BAD;
};

curl_socket_t OpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
  Transfer& t = *static_cast<Transfer*>(user);
  t.socket = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  return t.socket;
}

// Whether the connection of the latest attempt stands.
bool Connected(curl_socket_t fd) {
  if (fd == CURL_SOCKET_BAD) return false;
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  return ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0;
}

// "HTTP/1.1 200 OK": the status and the protocol of a new head.
void StartHead(std::string_view line, Transfer& t) {
  std::string_view rest = line.substr(5);  // after "HTTP/"
  size_t sp = rest.find(' ');
  std::string_view version = rest.substr(0, sp);
  if (version == "1.0") {
    t.result.proto = "HTTP/1.0";
  } else if (version.starts_with('2')) {
    t.result.proto = "HTTP/2.0";
  } else {
    t.result.proto = "HTTP/1.1";
  }
  rest = sp == std::string_view::npos ? std::string_view() : rest.substr(sp + 1);
  int code = 0;
  for (size_t i = 0; i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9'; ++i) {
    code = code * 10 + (rest[i] - '0');
  }
  t.result.status = code;
  t.result.headers.clear();
  t.result.chunked = false;
  t.last_name.clear();
}

void AddField(std::string_view line, Transfer& t) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) return;
  Header& h = t.result.headers;
  if ((line.front() == ' ' || line.front() == '\t') && !t.last_name.empty()) {
    // An obsolete folded line continues the previous value after a single space.
    auto& values = h[t.last_name];
    if (!values.empty()) {
      std::string_view more = base::TrimSpace(line);
      if (!more.empty()) values.back().append(" ").append(more);
    }
    return;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  std::string name = base::CanonicalHeaderName(line.substr(0, colon));
  std::string value(base::TrimSpace(line.substr(colon + 1)));
  if (name == "Transfer-Encoding" && base::ToLower(value).find("chunked") != std::string::npos) {
    t.result.chunked = true;
  }
  h[name].push_back(std::move(value));
  t.last_name = std::move(name);
}

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  Transfer& t = *static_cast<Transfer*>(user);
  size_t len = size * n;
  if (t.result.head_done) return len;  // trailers
  t.head_bytes += len;
  if (t.head_bytes > kMaxResponseHead) {
    t.result.head_too_long = true;
    return 0;
  }
  std::string_view line(data, len);
  if (line.starts_with("HTTP/")) {
    StartHead(line, t);
    return len;
  }
  if (line != "\r\n" && line != "\n") {
    AddField(line, t);
    return len;
  }
  // The end of one head; an interim (1xx) one is followed by another.
  if (t.result.status >= 100 && t.result.status < 200) return len;
  t.result.head_done = true;
  if (t.request->on_head && t.request->on_head(t.result.status, t.result.headers)) {
    t.result.stopped = true;
    return 0;
  }
  return len;
}

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  Transfer& t = *static_cast<Transfer*>(user);
  size_t len = size * n;
  if (!t.result.head_done) return len;
  if (auto st = (*t.sink)(std::string_view(data, len)); !st) {
    t.result.sink_error = st.error();
    return 0;
  }
  return len;
}

// "Expire date:Mar 14 12:00:00 2027 GMT" of the first certificate.
base::Time CertificateExpiry(CURL* h) {
  curl_certinfo* info = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_CERTINFO, &info) != CURLE_OK || info == nullptr ||
      info->num_of_certs < 1) {
    return {};
  }
  for (curl_slist* s = info->certinfo[0]; s != nullptr; s = s->next) {
    std::string_view line(s->data);
    constexpr std::string_view kKey = "Expire date:";
    if (!line.starts_with(kKey)) continue;
    std::string text(base::TrimSpace(line.substr(kKey.size())));
    struct tm tm = {};
    const char* end = strptime(text.c_str(), "%b %d %H:%M:%S %Y", &tm);
    if (end == nullptr) return {};
    return base::Time::FromUnix(timegm(&tm));
  }
  return {};
}

// The request's header lines, and the suppression of what libcurl would add by itself.
curl_slist* HeaderList(const HopRequest& r, bool with_body) {
  curl_slist* list = nullptr;
  auto add = [&list](const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next != nullptr) list = next;
  };
  for (const auto& [name, values] : r.headers) {
    for (const std::string& value : values) {
      // "Name:" would ask libcurl to remove the header; "Name;" sends it empty.
      add(value.empty() ? name + ";" : name + ": " + value);
    }
  }
  auto user_set = [&r](std::string_view name) { return r.headers.contains(std::string(name)); };
  if (!user_set("Accept")) add("Accept:");
  if (!user_set("Expect")) add("Expect:");
  if (with_body && !user_set("Content-Type")) add("Content-Type:");
  if (!user_set("Accept-Encoding") && !user_set("Range") && r.method != "HEAD") {
    add("Accept-Encoding: gzip");
  }
  return list;
}

void SetMethodAndBody(CURL* h, const HopRequest& r, bool* with_body) {
  const std::string& m = r.method;
  bool posts_empty = m == "POST" || m == "PUT" || m == "PATCH";
  *with_body = !r.body.empty() || posts_empty;
  if (m == "HEAD") {
    // A bare custom HEAD would make libcurl wait for a body.
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    *with_body = false;
    return;
  }
  if (m == "GET" && r.body.empty()) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    return;
  }
  if (*with_body) {
    // Never a null pointer: libcurl would read the body from a callback instead.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, r.body.empty() ? "" : r.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
  }
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
}

int64_t InfoUs(CURL* h, CURLINFO what) {
  curl_off_t v = 0;
  curl_easy_getinfo(h, what, &v);
  return static_cast<int64_t>(v);
}

// Milliseconds from now to `at`, at least 0 and at most LONG_MAX.
long MsUntil(base::Clock::time_point at, base::Clock::time_point now) {
  if (at <= now) return 0;
  auto ms = std::chrono::ceil<milliseconds>(at - now).count();
  return ms > LONG_MAX ? LONG_MAX : static_cast<long>(ms);
}

}  // namespace

void InitCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HopResult RunHop(const base::Context& ctx, const HopRequest& r, const BodySink& sink) {
  InitCurl();
  Transfer t;
  t.request = &r;
  t.sink = &sink;
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) {
    t.result.code = CURLE_FAILED_INIT;
    t.result.curl_text = curl_easy_strerror(CURLE_FAILED_INIT);
    return t.result;
  }
  CURL* h = easy.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  bool with_body = false;
  SetMethodAndBody(h, r, &with_body);
  std::unique_ptr<curl_slist, ListDeleter> list(HeaderList(r, with_body));
  curl_easy_setopt(h, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, r.insecure_tls ? 0L : 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, r.insecure_tls ? 0L : 2L);
  if (!r.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, r.ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_CERTINFO, 1L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, 30L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, 30L);
  curl_easy_setopt(h, CURLOPT_EXPECT_100_TIMEOUT_MS, 1000L);
  curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &OpenSocket);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &t);
  const base::Clock::time_point started = base::Clock::now();
  if (r.deadline) {
    long left = MsUntil(*r.deadline, started);
    if (left == 0) {
      t.result.timed_out = true;
      t.result.code = CURLE_OPERATION_TIMEDOUT;
      return t.result;
    }
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, left);
  }

  curl_multi_add_handle(multi.get(), h);
  CURLM* m = multi.get();
  // A cancel or the caller's deadline wakes the poll at once, even during a name lookup.
  base::Context::Registration woken = ctx.OnDone([m] { curl_multi_wakeup(m); });
  int running = 1;
  bool aborted = false;
  int64_t seen_connected_us = 0;
  for (;;) {
    CURLMcode mc = curl_multi_perform(m, &running);
    if (seen_connected_us == 0 && Connected(t.socket)) {
      seen_connected_us = std::max<int64_t>(
          1, std::chrono::duration_cast<std::chrono::microseconds>(base::Clock::now() - started)
                 .count());
    }
    if (mc != CURLM_OK) {
      t.result.code = CURLE_FAILED_INIT;
      t.result.curl_text = curl_multi_strerror(mc);
      aborted = true;
      break;
    }
    if (running == 0) break;
    base::Clock::time_point now = base::Clock::now();
    if (ctx.Done()) {
      (base::Is(ctx.Err().error(), base::ErrDeadlineExceeded) ? t.result.timed_out
                                                              : t.result.cancelled) = true;
      aborted = true;
      break;
    }
    // The connect limit runs until the connection stands, the handshake limit from then on.
    base::Clock::time_point limit = started + kConnectLimit;
    int64_t connected_us = InfoUs(h, CURLINFO_CONNECT_TIME_T);
    if (connected_us == 0) connected_us = seen_connected_us;
    if (connected_us > 0) {
      limit = InfoUs(h, CURLINFO_APPCONNECT_TIME_T) > 0 || r.url.starts_with("http:")
                  ? base::Clock::time_point::max()
                  : started + std::chrono::microseconds(connected_us) + kHandshakeLimit;
    }
    if (r.deadline) limit = std::min(limit, *r.deadline);
    if (now >= limit) {
      t.result.timed_out = true;
      aborted = true;
      break;
    }
    long wait = std::min<long>(MsUntil(limit, now), kLongestPoll.count());
    curl_multi_poll(m, nullptr, 0, static_cast<int>(std::max(wait, 1L)), nullptr);
  }
  woken.Reset();
  if (!aborted) {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
      if (msg->msg == CURLMSG_DONE) t.result.code = msg->data.result;
    }
  } else if (t.result.code == 0) {
    t.result.code = t.result.timed_out ? CURLE_OPERATION_TIMEDOUT : CURLE_ABORTED_BY_CALLBACK;
  }
  if (t.result.code == CURLE_OPERATION_TIMEDOUT) t.result.timed_out = true;
  if (t.result.curl_text.empty()) {
    t.result.curl_text = errbuf[0] != '\0'
                             ? std::string(errbuf)
                             : curl_easy_strerror(static_cast<CURLcode>(t.result.code));
  }
  while (!t.result.curl_text.empty() &&
         (t.result.curl_text.back() == '\n' || t.result.curl_text.back() == ' ')) {
    t.result.curl_text.pop_back();
  }
  // libcurl has a head limit of its own, below ours; its refusal is the same failure.
  if (!t.result.head_done && t.result.curl_text.starts_with("Too large response headers")) {
    t.result.head_too_long = true;
  }
  curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &t.result.os_errno);
  t.result.namelookup_us = InfoUs(h, CURLINFO_NAMELOOKUP_TIME_T);
  t.result.connect_us = InfoUs(h, CURLINFO_CONNECT_TIME_T);
  t.result.appconnect_us = InfoUs(h, CURLINFO_APPCONNECT_TIME_T);
  t.result.starttransfer_us = InfoUs(h, CURLINFO_STARTTRANSFER_TIME_T);
  // The connection stood, but a later stage failed: libcurl reports no connect time then.
  // Over https the handshake ran from the connection up to the failure.
  if (t.result.connect_us == 0 && seen_connected_us > 0) {
    t.result.connect_us = std::max(seen_connected_us, t.result.namelookup_us + 1);
    if (r.url.starts_with("https:") && t.result.appconnect_us == 0) {
      t.result.handshake_cut_us = std::max<int64_t>(
          t.result.connect_us + 1,
          std::chrono::duration_cast<std::chrono::microseconds>(base::Clock::now() - started)
              .count());
    }
  }
  if (t.result.head_done && r.url.starts_with("https:")) {
    t.result.certificate_expires = CertificateExpiry(h);
  }
  curl_multi_remove_handle(m, h);
  return t.result;
}

}  // namespace vantrell::requester
