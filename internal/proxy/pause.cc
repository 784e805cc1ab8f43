// Breakpoint pauses: the head of the body read for the hook, the wait for its decision
// (ended by the client leaving or the proxy stopping), and the edits applied.
#include "internal/base/text.h"
#include "internal/platform/capture/decode.h"
#include "internal/proxy/engine.h"
#include "internal/proxy/headers.h"

namespace vantrell::proxy {

namespace capture = platform::capture;

namespace {

// What a pause offers for editing: the headers less the hop-by-hop ones, which never cross
// the proxy whatever the edit says.
Header Editable(const Header& h) {
  Header out = h;
  std::erase_if(out, [](const auto& f) { return IsHopByHop(f.first); });
  return out;
}

// The edited headers with the hop-by-hop ones as they were received, so that the record
// still shows them.
Header WithHopByHop(Header edited, const Header& received) {
  std::erase_if(edited, [](const auto& f) { return IsHopByHop(f.first); });
  for (const auto& [name, values] : received) {
    if (IsHopByHop(name)) edited[name] = values;
  }
  return edited;
}

}  // namespace

asio::awaitable<Decision> Engine::CallPause(ClientSide& cs, Paused p) {
  struct Wait {
    explicit Wait(const asio::any_io_executor& ex) : ev(ex) {}
    Event ev;
    std::optional<Decision> decision;
  };
  WatchClientWhileWaiting(cs);
  auto wait = std::make_shared<Wait>(cs.conn->strand);
  // The hook's context ends with the exchange's interrupt: the client leaving or the
  // connection being closed; it keeps the values of the start context.
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::WithoutCancel(lifetime_));
  base::CancelFunc cancel_fn = cancel;
  auto hook = cs.interrupt.OnFire([cancel_fn, wait] {
    cancel_fn();
    wait->ev.Set();
  });
  if (!cs.interrupt.Fired()) {
    auto strand = cs.conn->strand;
    auto gate = gate_;
    // The hook may keep `done` after the exchange and the proxy are gone: it holds no I/O
    // object of theirs, only a way to find the wait while it lasts.
    std::weak_ptr<Wait> weak = wait;
    opts_.pause(ctx, std::move(p), [weak, strand, gate](Decision d) {
      std::lock_guard lock(gate->mu);
      if (!gate->open) return;
      asio::post(strand, [weak, d = std::move(d)]() mutable {
        auto w = weak.lock();
        if (!w) return;
        if (!w->decision) w->decision = std::move(d);
        w->ev.Set();
      });
    });
    co_await wait->ev.Wait();
  }
  cancel_fn();
  if (cs.interrupt.Fired() || !wait->decision) {
    Decision abort;
    abort.abort = true;
    co_return abort;
  }
  co_return std::move(*wait->decision);
}

asio::awaitable<Engine::PauseOutcome> Engine::PauseRequest(ClientSide& cs, Incoming& in,
                                                           std::string id) {
  auto [head, complete] = co_await ReadHead(in.body);
  bool editable = complete && base::ValidUtf8(head) && in.headers.Get("Content-Encoding").empty();
  Paused p;
  p.exchange_id = id;
  p.stage = std::string(kPauseRequest);
  p.method = in.method;
  p.url = in.url.String();
  p.headers = Editable(in.headers);
  if (editable) p.body = head;
  p.body_editable = editable;
  p.body_size = complete ? static_cast<int64_t>(head.size()) : (in.length >= 0 ? in.length : -1);
  auto t0 = Clock::now();
  Decision d = co_await CallPause(cs, std::move(p));
  auto waited = std::chrono::duration_cast<nanoseconds>(Clock::now() - t0);
  PauseOutcome out{d.abort, waited, !d.not_paused};
  if (d.abort) co_return out;
  if (!d.method.empty()) in.method = d.method;
  if (!d.url.empty()) {
    if (auto u = ParseEditedUrl(d.url)) {
      in.url = std::move(*u);
      in.host = in.url.host;
    }
  }
  if (d.headers) in.headers = WithHopByHop(std::move(*d.headers), in.headers);
  if (editable && d.body_changed) {
    in.length = static_cast<int64_t>(d.body.size());
    EraseHeader(in.headers, "Content-Length");
    EraseHeader(in.headers, "Transfer-Encoding");
    in.headers["Content-Length"] = {std::to_string(d.body.size())};
    if (d.body.empty()) {
      in.body = nullptr;
    } else {
      in.replaced = std::make_unique<StringSource>(std::move(d.body));
      in.body = in.replaced.get();
    }
  } else if (in.body != nullptr) {
    auto prefix = std::make_unique<PrefixSource>(std::move(head), complete ? nullptr : in.body,
                                                 std::move(in.replaced));
    in.replaced = std::move(prefix);
    in.body = in.replaced.get();
  }
  co_return out;
}

asio::awaitable<Engine::PauseOutcome> Engine::PauseResponse(ClientSide& cs, Incoming& in,
                                                            std::string id, int& status,
                                                            Header& headers, BodySource*& body,
                                                            std::unique_ptr<BodySource>& owned) {
  auto [head, complete] = co_await ReadHead(body);
  std::string encoding = headers.Get("Content-Encoding");
  std::string decoded;
  bool was_decoded = false;
  if (complete && capture::Decodable(encoding)) {
    auto d = capture::Decode(head, encoding, true, static_cast<int64_t>(kPauseHead));
    if (d && !d->cut) {
      decoded = std::move(d->bytes);
      was_decoded = true;
    }
  }
  const std::string& shown = was_decoded ? decoded : head;
  bool editable = complete && (was_decoded || encoding.empty()) && base::ValidUtf8(shown);
  Paused p;
  p.exchange_id = id;
  p.stage = std::string(kPauseResponse);
  p.method = in.method;
  p.url = in.url.String();
  p.status_code = status;
  p.headers = Editable(headers);
  if (editable) p.body = shown;
  p.body_editable = editable;
  p.body_size = complete ? static_cast<int64_t>(head.size()) : DeclaredLength(headers);
  auto t0 = Clock::now();
  Decision d = co_await CallPause(cs, std::move(p));
  auto waited = std::chrono::duration_cast<nanoseconds>(Clock::now() - t0);
  PauseOutcome out{d.abort, waited, !d.not_paused};
  if (d.abort) co_return out;
  if (d.status_code >= 100 && d.status_code <= 599) status = d.status_code;
  if (d.headers) headers = WithHopByHop(std::move(*d.headers), headers);
  if (editable && d.body_changed) {
    EraseHeader(headers, "Content-Encoding");
    EraseHeader(headers, "Content-Length");
    headers["Content-Length"] = {std::to_string(d.body.size())};
    owned = std::make_unique<StringSource>(std::move(d.body));
  } else {
    owned = std::make_unique<PrefixSource>(std::move(head), complete ? nullptr : body, nullptr);
  }
  body = owned.get();
  co_return out;
}

}  // namespace vantrell::proxy
