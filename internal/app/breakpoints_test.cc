// The breakpoint controller: pauses and their endings (decision, release, time-out, client
// gone, the 33rd refused), the decisions the proxy applies, the rule set of the open
// workspace, and pauses of the real proxy engine.
#include "internal/app/breakpoints.h"

#include <gtest/gtest.h>

#include <future>

#include "internal/app/runtime_fixture.h"
#include "internal/proxy/proxy_testing.h"

namespace vantrell::app {
namespace {

using namespace testing;  // NOLINT
namespace mocks = domain::mocks;
using namespace std::chrono_literals;

// What the listeners heard, in order: "paused <exchange>" or "resolved <pause id>".
struct Heard {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> lines;
  std::vector<PausedExchange> paused;
  BreakpointListener Listener() {
    return [this](const std::optional<PausedExchange>& p, const std::string& id) {
      std::lock_guard lock(mu);
      if (p) {
        lines.push_back("paused " + p->exchange_id);
        paused.push_back(*p);
      } else {
        lines.push_back("resolved " + id);
      }
      cv.notify_all();
    };
  }
  bool WaitLines(size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s, [&] { return lines.size() >= n; });
  }
  PausedExchange Paused(size_t i) {
    std::lock_guard lock(mu);
    return paused.at(i);
  }
};

proxy::Paused RequestPause(std::string exchange_id, std::string body = "hello") {
  proxy::Paused p;
  p.exchange_id = std::move(exchange_id);
  p.stage = "request";
  p.method = "POST";
  p.url = "http://localhost/api/x";
  p.headers["Content-Type"] = {"text/plain"};
  p.headers["Accept"] = {"a", "b"};
  p.body = body;
  p.body_editable = true;
  p.body_size = static_cast<int64_t>(body.size());
  return p;
}

// Decisions as the page sends them.
PauseDecision AbortDecision() {
  PauseDecision d;
  d.abort = true;
  return d;
}
PauseDecision Decision(std::string method, std::string body, bool changed,
                       std::optional<std::vector<HeaderPair>> headers = std::nullopt) {
  PauseDecision d;
  d.method = std::move(method);
  d.body = std::move(body);
  d.body_changed = changed;
  d.headers = std::move(headers);
  return d;
}

// A decision the proxy hands back, seen from the test.
struct Answer {
  std::promise<proxy::Decision> promise;
  std::future<proxy::Decision> future = promise.get_future();
  std::function<void(proxy::Decision)> Done() {
    return [this](proxy::Decision d) { promise.set_value(std::move(d)); };
  }
  bool Ready() { return future.wait_for(0s) == std::future_status::ready; }
  proxy::Decision Get() {
    EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
    return future.get();
  }
};

class BreakpointsTest : public RuntimeTest {
 protected:
  void SetUp() override {
    options.controllers.breakpoints = [this](Runtime& r) {
      return NewBreakpointController(r, {timeout});
    };
    RuntimeTest::SetUp();
    rt->Breakpoints().Subscribe(heard.Listener());
  }
  BreakpointController& bp() { return rt->Breakpoints(); }
  void OpenWorkspace() {
    ASSERT_TRUE(rt->OpenWorkspace(base::Context::Background(), Folder("api")));
  }

  std::chrono::milliseconds timeout{600'000};
  Heard heard;
};

TEST_F(BreakpointsTest, PauseWaitsForItsDecisionWhichIsTakenOnce) {
  Answer answer;
  bp().Pause(base::Context::Background(), RequestPause("ex-1"), answer.Done());
  ASSERT_TRUE(heard.WaitLines(1));
  EXPECT_FALSE(answer.Ready());
  auto pending = bp().Pending();
  ASSERT_EQ(pending.size(), 1u);
  const PausedExchange& p = pending[0];
  EXPECT_EQ(p.exchange_id, "ex-1");
  EXPECT_EQ(p.body, "hello");
  EXPECT_EQ(p.body_size, 5);
  EXPECT_EQ(p.id.size(), 36u);
  EXPECT_EQ(p.deadline - p.paused_at, 600s);
  // Names sorted, values of one name in their order.
  EXPECT_EQ(p.headers, (std::vector<HeaderPair>{
                           {"Accept", "a"}, {"Accept", "b"}, {"Content-Type", "text/plain"}}));

  PauseDecision edit;
  edit.headers = std::vector<HeaderPair>{{"x-added", "1"}, {"", "skipped"}};
  edit.body = "changed!";
  edit.body_changed = true;
  ASSERT_TRUE(bp().Resolve(p.id, edit));
  proxy::Decision d = answer.Get();
  EXPECT_FALSE(d.abort);
  EXPECT_EQ(d.method, "POST");
  ASSERT_TRUE(d.headers.has_value());
  EXPECT_EQ(*d.headers, (domain::traffic::Header{{"X-Added", {"1"}}}));
  EXPECT_TRUE(d.body_changed);
  EXPECT_EQ(d.body, "changed!");

  auto again = bp().Resolve(p.id, edit);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), "остановленный обмен уже продолжен или прерван");
  ASSERT_TRUE(heard.WaitLines(2));
  EXPECT_EQ(heard.lines, (std::vector<std::string>{"paused ex-1", "resolved " + p.id}));
  EXPECT_TRUE(bp().Pending().empty());
}

TEST(ToProxyDecision, EditsApplyOnlyWhatTheyName) {
  proxy::Paused editable = RequestPause("e");
  proxy::Paused shown = editable;
  shown.body_editable = false;
  struct Case {
    const char* name;
    const proxy::Paused& paused;
    PauseDecision decision;
    bool headers_kept, body_changed;
    std::string method;
  } cases[] = {
      {"empty decision", editable, Decision("", "", false), true, false, "POST"},
      {"a changed body alone is no edit", editable, Decision("", "x", true), true, false, "POST"},
      {"an empty header list removes every header", editable,
       Decision("", "", false, std::vector<HeaderPair>{}), false, false, "POST"},
      {"method and body", editable, Decision("PUT", "x", true), true, true, "PUT"},
      {"a body that was not editable", shown, Decision("PUT", "x", true), true, false, "PUT"},
  };
  for (const auto& c : cases) {
    proxy::Decision d = ToProxyDecision(c.paused, c.decision);
    EXPECT_FALSE(d.abort) << c.name;
    EXPECT_EQ(d.method, c.method) << c.name;
    EXPECT_EQ(d.url, c.paused.url) << c.name;
    ASSERT_TRUE(d.headers.has_value()) << c.name;
    EXPECT_EQ(d.headers->empty(), !c.headers_kept) << c.name;
    EXPECT_EQ(d.body_changed, c.body_changed) << c.name;
  }
  proxy::Decision abort = ToProxyDecision(editable, [] {
    PauseDecision d = Decision("PUT", "", false);
    d.abort = true;
    return d;
  }());
  EXPECT_TRUE(abort.abort);
  EXPECT_TRUE(abort.method.empty());
  EXPECT_FALSE(abort.headers.has_value());
}

TEST_F(BreakpointsTest, The33rdPauseIsRefusedAndReleasingContinuesEveryone) {
  OpenWorkspace();
  std::vector<std::unique_ptr<Answer>> answers;
  for (int i = 0; i < 33; ++i) {
    answers.push_back(std::make_unique<Answer>());
    bp().Pause(base::Context::Background(), RequestPause("ex-" + std::to_string(i)),
               answers.back()->Done());
  }
  // The refused one answers at once, unchanged and marked as never held.
  ASSERT_TRUE(answers[32]->Ready());
  proxy::Decision refused = answers[32]->Get();
  EXPECT_TRUE(refused.not_paused);
  EXPECT_FALSE(refused.abort);
  EXPECT_EQ(bp().Pending().size(), 32u);
  EXPECT_EQ(heard.lines.size(), 32u);  // no event for the refused one
  EXPECT_EQ(LogWith("слишком много остановленных обменов, обмен продолжен без остановки").size(),
            1u);

  // Turning the switch on releases nothing; turning it off releases everyone unchanged.
  ASSERT_TRUE(bp().SetEnabled(true));
  EXPECT_EQ(bp().Pending().size(), 32u);
  ASSERT_TRUE(bp().SetEnabled(false));
  for (int i = 0; i < 32; ++i) {
    proxy::Decision d = answers[i]->Get();
    EXPECT_FALSE(d.abort);
    EXPECT_FALSE(d.not_paused);
    EXPECT_EQ(d.method, "POST");
  }
  EXPECT_TRUE(bp().Pending().empty());
  ASSERT_TRUE(heard.WaitLines(64));
}

TEST_F(BreakpointsTest, ClientGoneAbortsAndTimeOutContinues) {
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  Answer gone;
  bp().Pause(ctx, RequestPause("ex-gone"), gone.Done());
  ASSERT_TRUE(heard.WaitLines(1));
  cancel();
  EXPECT_TRUE(gone.Get().abort);
  ASSERT_TRUE(heard.WaitLines(2));

  // A context that has already ended aborts at once.
  Answer early;
  bp().Pause(ctx, RequestPause("ex-early"), early.Done());
  EXPECT_TRUE(early.Get().abort);
  EXPECT_TRUE(bp().Pending().empty());
}

TEST_F(BreakpointsTest, UnansweredPauseContinuesUnchangedAfterItsTimeOut) {
  (void)rt->Close();
  timeout = 50ms;
  Boot();
  rt->Breakpoints().Subscribe(heard.Listener());
  Answer answer;
  bp().Pause(base::Context::Background(), RequestPause("ex-late"), answer.Done());
  proxy::Decision d = answer.Get();
  EXPECT_FALSE(d.abort);
  EXPECT_EQ(d.url, "http://localhost/api/x");
  ASSERT_TRUE(heard.WaitLines(2));
  EXPECT_EQ(heard.lines[1].rfind("resolved ", 0), 0u);
  auto logged = LogWith("остановленный обмен продолжен по истечении времени");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, "INFO");
}

TEST_F(BreakpointsTest, RulesBelongToTheOpenWorkspace) {
  auto none = bp().Rules();
  ASSERT_FALSE(none);
  EXPECT_TRUE(base::Is(none.error(), ErrNoWorkspace));
  EXPECT_FALSE(bp().SaveRule({}));
  EXPECT_EQ(rt->BreakpointStages("GET", "localhost", "/api/x").request, false);

  OpenWorkspace();
  mocks::Breakpoint rule;
  rule.enabled = true;
  rule.match.method = " post ";
  rule.match.host = "[LocalHost]:8080.";
  rule.match.path = "/api/**";
  rule.request = true;
  auto saved = bp().SaveRule(rule);
  ASSERT_TRUE(saved) << saved.error().Text();
  ASSERT_EQ(saved->rules.size(), 1u);
  mocks::Breakpoint kept = saved->rules[0];
  EXPECT_EQ(kept.id.String().size(), 36u);
  EXPECT_EQ(kept.match.method, "POST");
  EXPECT_EQ(kept.match.host, "localhost");
  auto stages = rt->BreakpointStages("POST", "localhost", "/api/x");
  EXPECT_TRUE(stages.request);
  EXPECT_FALSE(stages.response);

  // The same identifier replaces the rule in its place.
  kept.response = true;
  mocks::Breakpoint second = rule;
  second.match.path = "/other";
  ASSERT_TRUE(bp().SaveRule(second));
  auto replaced = bp().SaveRule(kept);
  ASSERT_TRUE(replaced);
  ASSERT_EQ(replaced->rules.size(), 2u);
  EXPECT_TRUE(replaced->rules[0].response);

  mocks::Breakpoint no_stage = rule;
  no_stage.request = false;
  auto refused = bp().SaveRule(no_stage);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(base::Is(refused.error(), mocks::ErrBreakpointStage));
  EXPECT_TRUE(
      base::Is(bp().DeleteRule(mocks::BreakpointID("nope")).error(), mocks::ErrBreakpointNotFound));
  auto after = bp().Rules();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->rules.size(), 2u);
}

// Pauses of the real engine: a request held, shown and aborted; and an exchange that the
// controller lets go because 32 already wait is not stored as paused.
class EnginePauseTest : public BreakpointsTest {
 protected:
  void StartProxy() {
    proxy::Options o;
    o.address = "127.0.0.1";
    o.stages = [this](std::string_view m, std::string_view h, std::string_view p) {
      return rt->BreakpointStages(m, h, p);
    };
    o.pause = [this](const base::Context& ctx, proxy::Paused p,
                     std::function<void(proxy::Decision)> done) {
      bp().Pause(ctx, std::move(p), std::move(done));
    };
    o.sink = recorder.Sink();
    o.resolver = proxy::testing::MapResolver({{"localhost", "127.0.0.1"}});
    o.io_threads = 2;
    server = proxy::New(std::move(o));
    ASSERT_TRUE(server->Start());
  }
  void TearDown() override {
    if (server) {
      EXPECT_TRUE(server->Stop(base::Context::Background()));
    }
    BreakpointsTest::TearDown();
  }
  void PauseRequestsOf(std::string_view path) {
    mocks::Breakpoint rule;
    rule.enabled = true;
    rule.match.path = std::string(path);
    rule.request = true;
    ASSERT_TRUE(bp().SaveRule(rule));
  }
  std::string ProxyUrl() const { return "http://127.0.0.1:" + std::to_string(server->BoundPort()); }

  proxy::testing::Upstream up;
  proxy::testing::Recorder recorder;
  std::unique_ptr<proxy::Server> server;
};

TEST_F(EnginePauseTest, AbortedRequestIsAnsweredAndStoredAsAborted) {
  OpenWorkspace();
  PauseRequestsOf("/api/x");
  StartProxy();
  auto curl = std::async(std::launch::async, [&] {
    return proxy::testing::Curl({"-w", " %{http_code}", "-x", ProxyUrl(), "-d", "hello",
                                 "http://localhost:" + std::to_string(up.port()) + "/api/x"});
  });
  ASSERT_TRUE(heard.WaitLines(1));
  PausedExchange p = heard.Paused(0);
  EXPECT_EQ(p.stage, "request");
  EXPECT_EQ(p.body, "hello");
  EXPECT_TRUE(p.body_editable);
  EXPECT_EQ(p.body_size, 5);
  ASSERT_TRUE(bp().Resolve(p.id, AbortDecision()));
  EXPECT_EQ(curl.get().out, "Vantrell: запрос прерван на точке останова\n 502");
  auto list = recorder.WaitFor(1);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].intervention, "aborted");
  ASSERT_TRUE(list[0].failure.has_value());
  EXPECT_EQ(list[0].failure->stage, "breakpoint");
  EXPECT_EQ(up.Requests().size(), 0u);
}

TEST_F(EnginePauseTest, ExchangeLetGoBecause32WaitIsNotMarkedPaused) {
  OpenWorkspace();
  PauseRequestsOf("/hello");
  StartProxy();
  std::vector<std::unique_ptr<Answer>> held;
  for (int i = 0; i < 32; ++i) {
    held.push_back(std::make_unique<Answer>());
    bp().Pause(base::Context::Background(), RequestPause("held"), held.back()->Done());
  }
  auto r = proxy::testing::Curl(
      {"-x", ProxyUrl(), "http://localhost:" + std::to_string(up.port()) + "/hello"});
  EXPECT_EQ(r.out, "hello");
  auto list = recorder.WaitFor(1);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].intervention, "");
  bp().ReleaseAll();
}

}  // namespace
}  // namespace vantrell::app
