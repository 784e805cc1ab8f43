// Forwarding of one exchange: the capture of both bodies, the pauses, mock answers with
// their delay, the upstream round trip and the copy of the response to the client, and the
// watch that notices a client going away while the exchange waits.
#include <fmt/format.h>

#include <charconv>

#include "internal/base/crypto.h"
#include "internal/base/text.h"
#include "internal/platform/capture/decode.h"
#include "internal/proxy/copy_buffer.h"
#include "internal/proxy/engine.h"
#include "internal/proxy/headers.h"
#include "internal/proxy/stub_files.h"
#include "internal/proxy/upstream_error.h"

namespace vantrell::proxy {

namespace capture = platform::capture;

namespace {
constexpr int64_t kStubDiscardLimit = 67108864;
// An exchange still running this long starts watching its client.
constexpr Millis kWatchAfter{50};

// Literals of known length: std::string's own overloads for a C string call strlen.
using namespace std::string_view_literals;
}  // namespace

// While an exchange waits (a pause, a mock's delay, an upstream slower than kWatchAfter), a
// pending read on the client notices a client that goes away; bytes it reads are kept for the
// next request. The read starts once the request body has been read to its end; exchanges
// answered quickly never start one.
void Engine::WatchClientWhileWaiting(ClientSide& cs) {
  cs.watch_wanted = true;
  if (cs.body_pending || cs.watch_started) return;
  cs.watch_started = true;
  if (cs.conn->killed) return;
  cs.watch.emplace(*cs.conn->stream, cs.buf, cs.interrupt);
  cs.watch->Start(cs.conn);
}

void Engine::ClientBodyEnded(ClientSide& cs) {
  cs.body_pending = false;
  if (cs.watch_wanted) WatchClientWhileWaiting(cs);
}

asio::awaitable<void> Engine::StopWatch(ClientSide& cs) {
  if (cs.watch) co_await cs.watch->Stop();
}

Capture Engine::NewCapture(const std::string& id, std::string_view part, bool intercepted,
                           bool spool) const {
  if (!intercepted) return Capture();
  capture::Options o;
  o.name = capture::FileName(id, part);
  o.inline_limit = opts_.max_inline_body;
  o.stored_limit = opts_.max_stored_body;
  if (!spool || !spool_queue_) return Capture(std::move(o));
  auto queued = spool_queue_->ForBody();
  o.spool = queued;
  return Capture(std::move(o), std::move(queued));
}

namespace {

void RecordRequestHead(traffic::Exchange& ex, const std::string& method, const Target& url,
                       const std::string& proto, const Header& headers) {
  ex.request.method = method;
  ex.request.url = url.ToRecord();
  ex.request.proto = proto;
  ex.request.headers = headers;
}

// Fills the record of a body whose file work, if any, is complete.
void FillBody(Capture& cap, traffic::Body& body, bool& truncated, const Header& headers) {
  cap.Fill(body, truncated, FirstValue(headers, "Content-Type"),
           FirstValue(headers, "Content-Encoding"));
}

asio::awaitable<void> RecordBody(Capture& cap, traffic::Body& body, bool& truncated,
                                 const Header& headers) {
  if (cap.FileWork()) {
    auto complete = cap.Complete();
    co_await std::move(complete);
  }
  FillBody(cap, body, truncated, headers);
}

}  // namespace

Header ResponseHeaders(const http::response_header<>& res, bool chunked) {
  Header h;
  for (const auto& f : res) {
    std::string name = CanonicalHeaderName(f.name_string());
    if (name == "Transfer-Encoding"sv) continue;
    if (name == "Content-Length"sv && chunked) continue;
    h[name].push_back(std::string(f.value()));
  }
  return h;
}

asio::awaitable<base::Status> Engine::FinishResponse(ClientSide& cs, ResponseWriter& w,
                                                     bool tunnel) {
  Deadline d;
  if (tunnel) {
    auto c = cs.conn;
    d = Deadline(c->strand, opts_.timeouts.tunnel_finish, [c] { c->CloseSocket(); });
  }
  auto st = co_await w.Finish();
  co_return st;
}

asio::awaitable<void> Engine::ReplyPlain(ClientSide& cs, ResponseWriter& w, int status,
                                         std::string text, bool tunnel) {
  Header h;
  h["Content-Type"] = {"text/plain; charset=utf-8"};
  h["X-Content-Type-Options"] = {"nosniff"};
  h["Content-Length"] = {std::to_string(text.size() + 1)};
  text.push_back('\n');
  auto hs = w.WriteHead(status, h);
  (void)hs;
  auto ws = co_await w.Write(text);
  (void)ws;
  auto fs = co_await FinishResponse(cs, w, tunnel);
  (void)fs;
}

asio::awaitable<void> Engine::AbortExchange(ClientSide& cs, ResponseWriter& w,
                                            std::string_view stage, Clock::time_point start,
                                            nanoseconds paused, traffic::Exchange& ex,
                                            bool tunnel) {
  std::string message = stage == kPauseRequest ? "запрос прерван на точке останова"
                                               : "ответ прерван на точке останова";
  ex.state = std::string(traffic::kStateFailed);
  ex.intervention = std::string(traffic::kInterventionAborted);
  ex.failure = traffic::Failure{std::string(traffic::kStageBreakpoint), message};
  ex.timing.total = std::chrono::duration_cast<nanoseconds>(Clock::now() - start) - paused;
  std::string text = "Vantrell: " + message;
  co_await ReplyPlain(cs, w, 502, std::move(text), tunnel);
}

asio::awaitable<void> Engine::Forward(ClientSide& cs, Incoming& in, std::string scheme,
                                      bool intercepted, ResponseWriter& w, bool tunnel,
                                      ForwardResult& res) {
  const auto start = Clock::now();
  traffic::Exchange& ex = res.exchange;
  ex.id = base::NewUuid();
  ex.origin = std::string(traffic::kOriginProxy);
  ex.scheme = scheme;
  ex.state = std::string(traffic::kStatePending);
  ex.client.address = cs.conn->client;
  ex.started_at = base::Time::Now();
  RecordRequestHead(ex, in.method, in.url, in.proto, in.headers);

  Stages stages;
  if (intercepted && opts_.stages) {
    stages = opts_.stages(in.method, in.url.Hostname(), in.url.EscapedPath());
  }
  nanoseconds paused{0};
  Deadline watch_later(cs.conn->deadlines, cs.conn->strand, kWatchAfter,
                       [this, &cs] { WatchClientWhileWaiting(cs); });

  if (stages.request) {
    PauseOutcome held = co_await PauseRequest(cs, in, ex.id);
    paused += held.waited;
    if (held.paused) ex.intervention = std::string(traffic::kInterventionPaused);
    if (held.abort) {
      co_await AbortExchange(cs, w, kPauseRequest, start, paused, ex, tunnel);
      res.reusable = false;
      co_return;
    }
    RecordRequestHead(ex, in.method, in.url, in.proto, in.headers);
  }

  Capture req_cap = NewCapture(ex.id, "request", intercepted, true);
  std::optional<CapturedBody> captured;
  if (in.body != nullptr) captured.emplace(cs.conn->strand, in.body, &req_cap);

  if (intercepted && opts_.respond) {
    std::optional<Stub> stub = opts_.respond(in.method, in.url.Hostname(), in.url.EscapedPath());
    if (stub) {
      co_await ServeStub(cs, in, ex, req_cap, captured ? &*captured : nullptr, std::move(*stub), w,
                         start, tunnel);
      res.reusable = captured ? captured->Finish() : true;
      co_return;
    }
  }

  OutRequest out;
  out.method = in.method;
  out.url = in.url;
  out.host = in.host;
  if (stages.request) {
    // Names edited at a pause may differ from their canonical form.
    ForwardHeaders(out.headers, in.headers);
  } else {
    // The listener's names are canonical already: the map moves, less its hop-by-hop names.
    out.headers = std::move(in.headers);
    std::erase_if(out.headers, [](const auto& h) { return IsHopByHop(h.first); });
  }
  out.body = captured ? &*captured : nullptr;
  out.length = in.length;
  out.expect_continue = in.expect_continue && out.body != nullptr;
  out.network_client = cs.conn->network;
  auto sent = co_await upstream_->Send(cs.conn->client, out, cs.interrupt);
  bool reusable = true;
  if (captured) reusable = co_await captured->Settle(opts_.timeouts.settle);
  if (req_cap.FileWork()) {
    auto record = RecordBody(req_cap, ex.request.body, ex.request.truncated, ex.request.headers);
    co_await std::move(record);
  } else {
    FillBody(req_cap, ex.request.body, ex.request.truncated, ex.request.headers);
  }

  if (!sent) {
    // A request body that broke its own framing is the client's fault, not the upstream's.
    bool malformed = in.client_body != nullptr && in.client_body->Malformed();
    std::string text =
        malformed ? std::string(kTextMalformedRequestBody) : DescribeUpstreamError(sent.error());
    ex.state = std::string(traffic::kStateFailed);
    ex.failure = traffic::Failure{std::string(traffic::kStageUpstream), text};
    ex.timing.total = std::chrono::duration_cast<nanoseconds>(Clock::now() - start);
    w.SetClose(true);
    std::string reply = malformed ? "Vantrell: " + text : text;
    co_await ReplyPlain(cs, w, malformed ? 400 : 502, std::move(reply), tunnel);
    res.reusable = false;
    co_return;
  }
  std::unique_ptr<Roundtrip> rt = std::move(*sent);
  if (rt->invalid_status || rt->status < 100 || rt->status > 999) {
    std::string text = fmt::format("сервер вернул недопустимый код ответа {}", rt->status);
    ex.state = std::string(traffic::kStateFailed);
    ex.failure = traffic::Failure{std::string(traffic::kStageUpstream), text};
    ex.timing.total = std::chrono::duration_cast<nanoseconds>(Clock::now() - start);
    co_await upstream_->Finish(std::move(rt), false, cs.conn->lowest);
    co_await ReplyPlain(cs, w, 502, text, tunnel);
    res.reusable = false;
    co_return;
  }
  ex.timing.time_to_first_byte =
      std::chrono::duration_cast<nanoseconds>(Clock::now() - start) - paused;

  int status = rt->status;
  const auto& head = rt->parser->get();
  Header headers = ResponseHeaders(head, rt->parser->chunked());
  std::string proto = ProtoText(head.version());
  UpstreamBody upstream_body(*rt);
  BodySource* body = &upstream_body;
  std::unique_ptr<BodySource> replaced;

  if (stages.response) {
    PauseOutcome held = co_await PauseResponse(cs, in, ex.id, status, headers, body, replaced);
    paused += held.waited;
    if (held.paused) ex.intervention = std::string(traffic::kInterventionPaused);
    if (held.abort) {
      co_await upstream_->Finish(std::move(rt), false, cs.conn->lowest);
      co_await AbortExchange(cs, w, kPauseResponse, start, paused, ex, tunnel);
      res.reusable = false;
      co_return;
    }
  }

  traffic::Response response;
  response.status_code = status;
  response.proto = proto;
  Capture resp_cap = NewCapture(ex.id, "response", intercepted, true);
  w.SetClose(!reusable);
  if (stages.response) {
    // Names edited at a pause may differ from their canonical form.
    Header wire;
    ForwardHeaders(wire, headers);
    auto hs = w.WriteHead(status, wire);
    (void)hs;
  } else {
    // The writer leaves out the hop-by-hop names itself.
    auto hs = w.WriteHead(status, headers);
    (void)hs;
  }
  response.headers = std::move(headers);

  bool clean = false;
  bool upstream_malformed = false;
  bool answered_502 = false;  // the client got the proxy's 502 instead of the upstream's answer
  std::optional<base::Error> copy_error;
  {
    // A body of announced length is read straight into the capture's memory, which saves
    // copying each piece there; others go through a copy buffer. Pieces already buffered,
    // and writes that only join the writer's buffer, take no trip through the event loop.
    if (body == &upstream_body && !rt->parser->is_done() && !rt->parser->chunked()) {
      if (auto declared = rt->parser->content_length()) {
        resp_cap.Expect(static_cast<int64_t>(std::min<uint64_t>(*declared, INT64_MAX)));
      }
    }
    // The copy buffer is held even while the capture's memory takes the body: without it,
    // freeing the last exchange's recorded body left enough free memory at the top of the
    // thread's heap for the allocator to hand its pages back, to be faulted in again by the
    // next body (4.6 page faults per 64 KiB exchange measured, 0.2 with the buffer held).
    CopyBuffer chunk;
    for (;;) {
      const std::span<char> kept = resp_cap.Room(kCopyBuffer);
      const asio::mutable_buffer room = kept.empty()
                                            ? asio::mutable_buffer(chunk.get(), kCopyBuffer)
                                            : asio::mutable_buffer(kept.data(), kept.size());
      std::optional<ReadResult> now = body->ReadNow(room);
      ReadResult r;
      if (now) {
        r = std::move(*now);
      } else {
        // The next piece must be waited for: what the client has not been sent yet goes
        // out first, so that a streamed answer is not held back until the buffer fills.
        if (w.Pending()) {
          auto flush = w.Flush();
          base::Status fs = co_await std::move(flush);
          if (!fs) {
            copy_error = fs.error();
            break;
          }
        }
        r = co_await body->Read(room);
      }
      if (r.err) {
        copy_error = *r.err;
        upstream_malformed = r.malformed;
        break;
      }
      if (r.eof) {
        clean = true;
        break;
      }
      std::string_view data(static_cast<const char*>(room.data()), r.n);
      if (!kept.empty()) {
        resp_cap.Commit(r.n);
      } else {
        resp_cap.Write(data);
      }
      if (resp_cap.Backlogged()) {
        auto backlog = resp_cap.Backlog();
        co_await std::move(backlog);
      }
      std::optional<base::Status> st = w.WriteBuffered(data);
      if (!st) {
        auto write = w.Write(data);
        st = co_await std::move(write);
      }
      if (!*st) {
        copy_error = st->error();
        break;
      }
    }
  }
  if (!copy_error) {
    std::optional<base::Status> st = w.FinishNow();
    if (!st) {
      auto finish = FinishResponse(cs, w, tunnel);
      st = co_await std::move(finish);
    }
    if (!*st) copy_error = st->error();
  }
  if (copy_error) {
    std::string text = DescribeUpstreamError(*copy_error);
    // A client that leaves mid-answer is seen by its watch first as often as by the write:
    // the watch's interrupt cancels the upstream read, and the failure is still the client's.
    if (text == kTextCanceled && cs.interrupt.Fired() && !cs.conn->killed) {
      text = fmt::format(fmt::runtime(kTextClientWrite), "клиент закрыл соединение");
    }
    if (upstream_malformed && !w.Flushed()) {
      // A body the upstream framed wrongly, and nothing reached the client yet: it gets a
      // failure instead of a cut body.
      w.Discard();
      co_await ReplyPlain(cs, w, 502, text, tunnel);
      answered_502 = true;
    } else {
      co_await w.Abandon();
    }
    ex.state = std::string(traffic::kStateFailed);
    ex.failure = traffic::Failure{std::string(traffic::kStageBody), text};
    reusable = false;
  } else {
    ex.state = std::string(traffic::kStateCompleted);
  }
  if (resp_cap.FileWork()) {
    auto record = RecordBody(resp_cap, response.body, response.truncated, response.headers);
    co_await std::move(record);
  } else {
    FillBody(resp_cap, response.body, response.truncated, response.headers);
  }
  // The record says what the client got: an answer it never saw is not recorded as one.
  if (!answered_502) ex.response = std::move(response);
  ex.timing.total = std::chrono::duration_cast<nanoseconds>(Clock::now() - start) - paused;
  co_await upstream_->Finish(std::move(rt), clean && !copy_error, cs.conn->lowest);
  res.reusable = reusable;
  co_return;
}

asio::awaitable<bool> Engine::WaitDelay(ClientSide& cs, Millis d) {
  if (d.count() <= 0) co_return true;
  if (cs.interrupt.Fired()) co_return false;
  WatchClientWhileWaiting(cs);
  asio::steady_timer t(cs.conn->strand, d);
  auto hook = cs.interrupt.OnFire([&t] { t.cancel(); });
  auto [ec] = co_await t.async_wait(kUse);
  (void)ec;
  co_return !cs.interrupt.Fired();
}

asio::awaitable<void> Engine::ServeStub(ClientSide& cs, Incoming& in, traffic::Exchange& ex,
                                        Capture& req_cap, CapturedBody* captured, Stub stub,
                                        ResponseWriter& w, Clock::time_point start, bool tunnel) {
  auto since_start = [start] {
    return std::chrono::duration_cast<nanoseconds>(Clock::now() - start);
  };
  CopyBuffer chunk;
  if (captured != nullptr) {
    int64_t total = 0;
    while (total < kStubDiscardLimit) {
      size_t room = static_cast<size_t>(std::min<int64_t>(kCopyBuffer, kStubDiscardLimit - total));
      auto r = co_await captured->Read(asio::buffer(chunk.get(), room));
      if (r.err || r.eof) break;
      total += static_cast<int64_t>(r.n);
    }
    captured->Finish();
  }
  {
    auto record = RecordBody(req_cap, ex.request.body, ex.request.truncated, ex.request.headers);
    co_await std::move(record);
  }
  ex.mock = traffic::MockRef{stub.id, stub.name};

  bool waited = co_await WaitDelay(cs, stub.delay);
  if (!waited) {
    ex.state = std::string(traffic::kStateFailed);
    ex.failure = traffic::Failure{std::string(traffic::kStageMock),
                                  "клиент закрыл соединение, не дождавшись ответа мока"};
    ex.timing.total = since_start();
    w.SetClose(true);
    co_return;
  }

  OpenedStub opened;
  const bool with_body = in.method != "HEAD" && !BodyForbidden(stub.status);
  if (!BodyForbidden(stub.status) && stub.open) {
    auto open = OpenStubBody(std::move(stub.open), with_body ? kCopyBuffer : 0);
    auto r = co_await std::move(open);
    if (!r) {
      ex.state = std::string(traffic::kStateFailed);
      ex.failure = traffic::Failure{std::string(traffic::kStageMock),
                                    "не удалось прочитать файл тела мока: " + r.error().Text()};
      ex.timing.total = since_start();
      std::string text = "Vantrell: файл тела мока недоступен";
      co_await ReplyPlain(cs, w, 500, std::move(text), tunnel);
      co_return;
    }
    opened = std::move(*r);
  }
  Header headers;
  for (const auto& h : stub.headers) headers[CanonicalHeaderName(h.name)].push_back(h.value);
  // A stub's own Content-Encoding stays: its body file holds bytes in that coding (a body
  // drafted from traffic that could not be decoded). Framing is the proxy's own.
  EraseHeader(headers, "Transfer-Encoding");
  EraseHeader(headers, "Content-Length");
  if (!BodyForbidden(stub.status)) headers["Content-Length"] = {std::to_string(opened.opened.size)};

  ex.timing.time_to_first_byte = since_start();
  Capture resp_cap = NewCapture(ex.id, "response", true, false);
  auto hs = w.WriteHead(stub.status, headers);
  (void)hs;
  bool failed = false;
  if (with_body && opened.opened.body) {
    // Exactly the declared length: a file that grew since it was opened is cut there, one
    // that shrank fails the answer (the client must not wait for bytes that never come).
    std::shared_ptr<StubBody> body = std::move(opened.opened.body);
    int64_t left = opened.opened.size;
    std::string chunk = std::move(opened.first);
    while (left > 0) {
      if (chunk.empty()) {
        // Reading the file may wait: what is buffered goes to the client first.
        if (w.Pending()) {
          auto flush = w.Flush();
          if (base::Status fs = co_await std::move(flush); !fs) {
            failed = true;
            break;
          }
        }
        auto read = ReadStubBody(body, static_cast<size_t>(std::min<int64_t>(left, kCopyBuffer)));
        auto r = co_await std::move(read);
        if (!r || r->empty()) {
          failed = true;
          w.SetClose(true);
          break;
        }
        chunk = std::move(*r);
      }
      std::string_view data(chunk);
      if (static_cast<int64_t>(data.size()) > left)
        data = data.substr(0, static_cast<size_t>(left));
      left -= static_cast<int64_t>(data.size());
      resp_cap.Write(data);
      auto st = co_await w.Write(data);
      chunk.clear();
      if (!st) {
        failed = true;
        break;
      }
    }
  }
  if (!failed) {
    auto st = co_await FinishResponse(cs, w, tunnel);
    failed = !st;
  }
  if (failed) {
    ex.state = std::string(traffic::kStateFailed);
    ex.failure = traffic::Failure{std::string(traffic::kStageMock),
                                  "не удалось передать ответ мока клиенту"};
  } else {
    ex.state = std::string(traffic::kStateCompleted);
  }
  traffic::Response response;
  response.status_code = stub.status;
  response.proto = "HTTP/1.1";
  response.headers = headers;
  resp_cap.Fill(response.body, response.truncated, FirstValue(headers, "Content-Type"), "");
  ex.response = std::move(response);
  ex.timing.total = since_start();
}

}  // namespace vantrell::proxy
