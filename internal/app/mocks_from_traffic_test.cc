#include "internal/app/mocks_from_traffic.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/app/captured_body_saves.h"
#include "internal/app/runtime_fixture.h"
#include "internal/platform/capture/zlib_test_util.h"

namespace vantrell::app {
namespace {

namespace mocks = domain::mocks;
namespace traffic = domain::traffic;
using ::testing::ElementsAre;
using testing::ReadText;
using testing::WriteText;

constexpr const char* kHost = "127.0.0.1:8080";

traffic::Exchange Captured(std::string method, std::string path, std::string query = "") {
  traffic::Exchange e = testing::NewExchange();
  e.request.method = std::move(method);
  e.request.url = traffic::Url{"http", kHost, std::move(path), std::move(query)};
  return e;
}

mocks::Rule RuleFor(std::string method, std::string host, std::string path, bool enabled) {
  mocks::Rule r;
  r.match = {std::move(method), std::move(host), std::move(path)};
  r.enabled = enabled;
  return r;
}

TEST(AppMocksFromTraffic, HeadersLeaveOutFramingAndKeepRepeatsInOrder) {
  traffic::Header h = {{"Content-Type", {"application/json"}},
                       {"Link", {"<a>; rel=next", "<b>; rel=last"}},
                       {"Content-Encoding", {"gzip"}},
                       {"content-length", {"12"}},
                       {"Transfer-Encoding", {"chunked"}},
                       {"Connection", {"keep-alive"}},
                       {"KEEP-ALIVE", {"timeout=5"}},
                       {"Date", {"Wed, 16 Dec 2026 09:00:00 GMT"}},
                       {"X-Empty", {}},
                       {"a-lower", {"1"}}};
  EXPECT_THAT(MockHeaders(h),
              ElementsAre(mocks::Header{"Content-Type", "application/json"},
                          mocks::Header{"Link", "<a>; rel=next"},
                          mocks::Header{"Link", "<b>; rel=last"}, mocks::Header{"a-lower", "1"}));
  EXPECT_TRUE(MockHeaders({}).empty());
}

TEST(AppMocksFromTraffic, DraftOfAnUnansweredExchange) {
  traffic::Detail d;
  d.method = "get";
  d.host = "Api.Test:8443";
  d.path = "/api/items?page=2";
  d.request_headers = {{"Accept", {"*/*"}}};
  MockDraft draft = MockFromDetail(d);
  EXPECT_FALSE(draft.rule.id.Empty());
  EXPECT_EQ(draft.rule.name, "get items");
  EXPECT_FALSE(draft.rule.enabled);
  EXPECT_EQ(draft.rule.match, (mocks::Match{"get", "Api.Test:8443", "/api/items"}));
  EXPECT_EQ(draft.rule.response.status, 200);
  EXPECT_TRUE(draft.rule.response.headers.empty());
  EXPECT_TRUE(draft.rule.response.body_file.empty());
  EXPECT_THAT(draft.warnings, ElementsAre(std::string(kWarningNoResponse)));
  EXPECT_EQ(draft.body, BodySource{});
  EXPECT_NE(MockFromDetail(d).rule.id, draft.rule.id);

  d.status_code = 206;
  d.response_truncated = true;
  d.response_body = "head";
  d.response_body_ref = "x.response";
  d.response_headers = {{"Content-Encoding", {"gzip"}}};
  draft = MockFromDetail(d);
  EXPECT_EQ(draft.rule.response.status, 206);
  EXPECT_THAT(draft.warnings, ElementsAre(std::string(kWarningTruncatedBody)));
  EXPECT_EQ(draft.body, (BodySource{"head", "x.response", "gzip", true}));
}

TEST(AppMocksFromTraffic, ExistingMockIsOneForTheSameMethodHostAndPath) {
  traffic::Endpoint endpoint;
  endpoint.host = "Api.Test:8443";
  endpoint.path = "/v1/users";
  endpoint.method = "GET";
  struct Case {
    mocks::Rule rule;
    bool found;
  } cases[] = {
      {RuleFor("GET", "api.test", "/v1/users", false), true},
      {RuleFor("get", "API.TEST", "/v1/users", true), true},
      {RuleFor("GET", "", "/v1/users", true), false},
      {RuleFor("", "api.test", "/v1/users", true), false},
      {RuleFor("GET", "api.test", "/v1/Users", true), false},
      {RuleFor("GET", "api.test", "/v1/users/", true), false},
      {RuleFor("POST", "api.test", "/v1/users", true), false},
      {RuleFor("GET", "other.test", "/v1/users", true), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HasMockFor({c.rule}, endpoint), c.found)
        << c.rule.match.method << " " << c.rule.match.host << c.rule.match.path;
  }
  traffic::Endpoint bare;
  bare.path = "/x";
  bare.method = "GET";
  EXPECT_TRUE(HasMockFor({RuleFor("GET", "", "/x", false)}, bare));
  EXPECT_FALSE(HasMockFor({}, endpoint));
}

// Gives its bytes in small pieces, then ends or fails.
class PiecesReader final : public platform::capture::Reader {
 public:
  PiecesReader(std::string data, bool fail) : data_(std::move(data)), fail_(fail) {}
  base::Result<size_t> Read(char* buf, size_t n) override {
    if (pos_ == data_.size()) {
      if (fail_) return base::Fail("обрыв чтения");
      return size_t{0};
    }
    size_t k = std::min({n, data_.size() - pos_, size_t{7000}});
    std::memcpy(buf, data_.data() + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  std::string data_;
  size_t pos_ = 0;
  bool fail_;
};

// Everything a reader gives, and the failure that ended it ("" at a clean end).
std::pair<std::string, std::string> Drain(platform::capture::Reader& r) {
  std::string out;
  char buf[65536];
  for (;;) {
    auto n = r.Read(buf, sizeof buf);
    if (!n) return {out, n.error().Text()};
    if (*n == 0) return {out, ""};
    out.append(buf, *n);
  }
}

TEST(AppMocksFromTraffic, RewritingReaderRewritesOnlySmallValidText) {
  const std::vector<std::string> bases = {"127.0.0.1:8080"};
  const std::string link = "http://127.0.0.1:8080/login";
  // Exactly at the limit the text is still rewritten; one byte more and it passes as it is.
  std::string at_limit = link + std::string(kMaxRewrittenBody - link.size(), 'x');
  std::string nine_mib = link + std::string(9 << 20, 'y');
  std::string not_utf8 = link + "\xff\xfe";
  struct Case {
    std::string name, in;
    bool fail;
    std::string want, error;
  } cases[] = {
      {"small", "a " + link + " b", false, "a {{baseUrl}}/login b", ""},
      {"empty", "", false, "", ""},
      {"at limit", at_limit, false, "{{baseUrl}}/login" + at_limit.substr(link.size()), ""},
      {"over limit", at_limit + "z", false, at_limit + "z", ""},
      {"9 MiB", nine_mib, false, nine_mib, ""},
      {"not UTF-8", not_utf8, false, not_utf8, ""},
      {"failed read", link, true, link, "обрыв чтения"},
  };
  for (const Case& c : cases) {
    PiecesReader in(c.in, c.fail);
    auto r = RewritingReader(in, bases);
    auto [out, error] = Drain(*r);
    EXPECT_TRUE(out == c.want) << c.name << ": " << out.size() << " bytes";
    EXPECT_EQ(error, c.error) << c.name;
  }
}

class AppMocksFromTrafficStore : public testing::RuntimeTest {
 protected:
  void SetUp() override {
    Boot();
    dir = Folder("ws");
    ASSERT_TRUE(rt->OpenWorkspace(ctx, dir));
    session = *rt->Session();
  }
  void Save(const std::vector<traffic::Exchange>& batch) {
    auto saved = session->Exchanges()->SaveBatch(ctx, batch);
    ASSERT_TRUE(saved) << saved.error().Text();
  }
  std::vector<std::string> MockFiles() const {
    std::vector<std::string> out;
    if (!std::filesystem::exists(dir + "/mocks")) return out;
    for (const auto& e : std::filesystem::directory_iterator(dir + "/mocks")) {
      out.push_back(e.path().filename().string());
    }
    std::ranges::sort(out);
    return out;
  }
  base::Context ctx = base::Context::Background();
  std::string dir;
  std::shared_ptr<Session> session;
};

TEST_F(AppMocksFromTrafficStore, ExchangeWithASpilledGzipBodyBecomesADecodedBodyFile) {
  const std::string json = R"({"items":[1,2,3],"next":"http://127.0.0.1:8080/api/items?page=3"})";
  traffic::Exchange e = Captured("GET", "/api/items", "page=2");
  e.response->headers = {{"Content-Type", {"application/json"}},
                         {"Content-Encoding", {"gzip"}},
                         {"Content-Length", {"77"}},
                         {"Date", {"Wed, 16 Dec 2026 09:00:00 GMT"}},
                         {"Link", {"<p1>; rel=prev", "<p3>; rel=next"}}};
  e.response->body.size = 77;
  e.response->body.storage = "file";
  e.response->body.ref = e.id + ".response";
  e.response->body.media_type.essence = "application/json";
  e.response->body.inline_bytes = json.substr(0, 10);
  WriteText(dir + "/.vantrell/bodies/" + e.id + ".response",
            platform::capture::testing::Gzip(json));
  Save({e});

  auto draft = MockFromExchange(*rt, ctx, e.id);
  ASSERT_TRUE(draft) << draft.error().Text();
  const mocks::Rule& r = draft->rule;
  EXPECT_EQ(r.name, "GET items");
  EXPECT_FALSE(r.enabled);
  EXPECT_EQ(r.match, (mocks::Match{"GET", "127.0.0.1", "/api/items"}));
  EXPECT_EQ(r.response.status, 200);
  EXPECT_THAT(r.response.headers, ElementsAre(mocks::Header{"Content-Type", "application/json"},
                                              mocks::Header{"Link", "<p1>; rel=prev"},
                                              mocks::Header{"Link", "<p3>; rel=next"}));
  EXPECT_EQ(r.response.body_file, dir + "/mocks/GET items.body.json");
  // Drafts for the proxy keep the captured addresses as they are.
  EXPECT_EQ(ReadText(r.response.body_file), json);
  EXPECT_TRUE(draft->warnings.empty());
  ASSERT_EQ(session->MockRules().size(), 1u);
  EXPECT_EQ(session->MockRules()[0], r);
}

TEST_F(AppMocksFromTrafficStore, ExchangeDraftFailures) {
  traffic::Exchange unanswered = Captured("GET", "/gone");
  unanswered.response.reset();
  unanswered.state = "failed";
  traffic::Exchange cut = Captured("GET", "/cut");
  testing::InlineResponseBody(cut, "text/plain", "the beginning");
  cut.response->truncated = true;
  traffic::Exchange lost = Captured("GET", "/lost");
  lost.response->body = {5, {"text/plain", "", "text"}, "file", "lost.response", "hello"};
  traffic::Exchange spaced = Captured("GET", "/a%20b c");
  Save({unanswered, cut, lost, spaced});

  auto none = MockFromExchange(*rt, ctx, unanswered.id);
  ASSERT_TRUE(none) << none.error().Text();
  EXPECT_EQ(none->rule.response.status, 200);
  EXPECT_TRUE(none->rule.response.body_file.empty());
  EXPECT_THAT(none->warnings, ElementsAre(std::string(kWarningNoResponse)));

  auto head = MockFromExchange(*rt, ctx, cut.id);
  ASSERT_TRUE(head) << head.error().Text();
  EXPECT_EQ(ReadText(head->rule.response.body_file), "the beginning");
  EXPECT_THAT(head->warnings, ElementsAre(std::string(kWarningTruncatedBody)));

  // A body file that is gone fails before anything is written.
  const auto before = MockFiles();
  auto missing = MockFromExchange(*rt, ctx, lost.id);
  ASSERT_FALSE(missing);
  EXPECT_EQ(MockFiles(), before);
  // A captured path that no rule may hold fails the save.
  auto invalid = MockFromExchange(*rt, ctx, spaced.id);
  ASSERT_FALSE(invalid);
  EXPECT_TRUE(base::Is(invalid.error(), mocks::ErrMockPathInvalid)) << invalid.error().Text();

  auto unknown = MockFromExchange(*rt, ctx, "nope");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(base::Is(unknown.error(), traffic::ErrExchangeNotFound));
  ASSERT_TRUE(rt->CloseWorkspace(ctx));
  EXPECT_TRUE(base::Is(MockFromExchange(*rt, ctx, cut.id).error(), ErrNoWorkspace));
}

TEST_F(AppMocksFromTrafficStore, SelectionSkipsMockedEndpointsAndSamplesExactPaths) {
  traffic::Exchange api = Captured("GET", "/api");
  testing::InlineResponseBody(api, "application/json", R"({"root":true})");
  traffic::Exchange users = Captured("POST", "/users", "x=1");
  testing::InlineResponseBody(users, "text/plain", "made");
  users.response->status_code = 201;
  traffic::Exchange gone = Captured("GET", "/gone");
  gone.response.reset();
  Save({api, users, gone});
  std::vector<traffic::Exchange> busy;
  for (int i = 0; i < 60; ++i) {
    traffic::Exchange e = Captured("GET", "/api/items/" + std::to_string(i));
    e.response->status_code = 404;
    busy.push_back(e);
  }
  Save(busy);
  mocks::Rule mocked = RuleFor("GET", "127.0.0.1", "/api/items/7", false);
  mocked.id = mocks::ID("already");
  mocked.name = "already";
  mocked.response.status = 200;
  ASSERT_TRUE(session->Stores().mocks->Save(ctx, mocked, {}));
  ASSERT_TRUE(session->ReloadMocks(ctx));

  const std::vector<EndpointRef> refs = {
      {kHost, "get", "/api"},  {kHost, "POST", "/users"},       {kHost, "GET", "/api/items/7"},
      {kHost, "GET", "/gone"}, {kHost, "GET", "/not-captured"}, {"other.test", "GET", "/api"}};
  auto [batch, st] = MocksFromSelection(*rt, ctx, refs);
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(batch.skipped, 1);
  ASSERT_EQ(batch.created.size(), 3u);
  std::map<std::string, mocks::Rule> by_path;
  for (const mocks::Rule& r : batch.created) {
    EXPECT_FALSE(r.enabled);
    by_path[r.match.path] = r;
  }
  EXPECT_EQ(by_path["/api"].response.status, 200);
  EXPECT_EQ(ReadText(by_path["/api"].response.body_file), R"({"root":true})");
  EXPECT_EQ(by_path["/users"].response.status, 201);
  EXPECT_EQ(by_path["/users"].match.method, "POST");
  EXPECT_EQ(by_path["/gone"].response.status, 200);
  EXPECT_THAT(batch.warnings,
              ElementsAre("GET 127.0.0.1:8080/gone: " + std::string(kWarningNoResponse)));
  EXPECT_EQ(session->MockRules().size(), 4u);

  auto [again, st2] = MocksFromSelection(*rt, ctx, refs);
  ASSERT_TRUE(st2) << st2.error().Text();
  EXPECT_TRUE(again.created.empty());
  EXPECT_EQ(again.skipped, 4);
  EXPECT_TRUE(again.warnings.empty());
}

TEST_F(AppMocksFromTrafficStore, RewrittenSaveReplacesTheCapturedHostsAddresses) {
  mocks::Rule rule = RuleFor("GET", "", "/login", false);
  rule.id = mocks::ID("r1");
  rule.name = "login";
  rule.response.headers = {{"Content-Type", "application/json"}};
  mocks::Store& store = *session->Stores().mocks;
  auto save = [&](const mocks::BodyChange& change) { return store.Save(ctx, rule, change); };
  BodySource body;
  body.inline_bytes = R"({"next":"http://127.0.0.1:8080/a","other":"http://127.0.0.1:9/b"})";
  auto saved = SaveRewrittenBody(*session, {kHost}, save, body);
  ASSERT_TRUE(saved) << saved.error().Text();
  EXPECT_EQ(ReadText(saved->response.body_file),
            R"({"next":"{{baseUrl}}/a","other":"http://127.0.0.1:9/b"})");
  auto plain = SaveWithBody(*session, save, body);
  ASSERT_TRUE(plain) << plain.error().Text();
  EXPECT_EQ(ReadText(plain->response.body_file), body.inline_bytes);
  // An empty body leaves the rule without a body file.
  auto empty = SaveRewrittenBody(*session, {kHost}, save, BodySource{});
  ASSERT_TRUE(empty) << empty.error().Text();
  EXPECT_TRUE(empty->response.body_file.empty());
}

TEST_F(AppMocksFromTrafficStore, SelectionErrors) {
  traffic::Exchange client = Captured("GET", "/mine");
  client.origin = "client";
  Save({Captured("GET", "/a"), client});
  struct Case {
    std::vector<EndpointRef> refs;
    base::Error want;
  } cases[] = {
      {{}, mocks::ErrNoEndpointsChosen},
      {{{kHost, "GET", "/a"}, {" \t", "GET", "/a"}}, mocks::ErrNoBranchHost},
      {{{kHost, "GET", "/b"}, {kHost, "POST", "/a"}}, mocks::ErrNoEndpointsChosen},
      {{{kHost, "GET", "/mine"}}, mocks::ErrNoEndpointsChosen},
      {{{"127.0.0.1", "GET", "/a"}}, mocks::ErrNoEndpointsChosen},
  };
  for (const Case& c : cases) {
    auto got = SelectEndpoints(*session, ctx, c.refs);
    ASSERT_FALSE(got);
    EXPECT_TRUE(base::Is(got.error(), c.want)) << got.error().Text();
    auto [batch, st] = MocksFromSelection(*rt, ctx, c.refs);
    EXPECT_TRUE(base::Is(st.error(), c.want)) << st.error().Text();
  }
  auto picked = SelectEndpoints(
      *session, ctx, {{"none.test", "GET", "/a"}, {kHost, "get", "/a"}, {kHost, "GET", "/a"}});
  ASSERT_TRUE(picked) << picked.error().Text();
  EXPECT_THAT(picked->hosts, ElementsAre("none.test", kHost));
  ASSERT_EQ(picked->endpoints.size(), 1u);
  EXPECT_EQ(picked->endpoints[0].path, "/a");
}

// Samples that cannot be mocks are skipped with a warning naming them; a failure takes back
// every rule the selection saved before it; a body kept encoded keeps its Content-Encoding.
TEST_F(AppMocksFromTrafficStore, SelectionIsWholeOrNothingAndSkipsWhatCannotBeAMock) {
  traffic::Exchange ws = Captured("GET", "/ws");
  ws.response->status_code = 101;
  traffic::Exchange first = Captured("GET", "/first");
  testing::InlineResponseBody(first, "text/plain", "first");
  traffic::Exchange raw = Captured("GET", "/raw");
  raw.response->headers = {{"Content-Type", {"text/plain"}}, {"Content-Encoding", {"gzip, gzip"}}};
  raw.response->body = {4,        {"text/plain", "", "text"},
                        "inline", std::string("\x1f\x8b\x08\x00", 4),
                        "",       "несколько кодирований содержимого подряд: \"gzip, gzip\""};
  traffic::Exchange spaced = Captured("GET", "/a b");
  Save({ws, first, raw, spaced});

  const auto before = MockFiles();
  auto [failed, st] = MocksFromSelection(
      *rt, ctx, {{kHost, "GET", "/first"}, {kHost, "GET", "/raw"}, {kHost, "GET", "/a b"}});
  ASSERT_FALSE(st);
  EXPECT_TRUE(base::Is(st.error(), mocks::ErrMockPathInvalid)) << st.error().Text();
  EXPECT_TRUE(failed.created.empty());
  EXPECT_EQ(MockFiles(), before);
  EXPECT_TRUE(session->MockRules().empty());

  auto [batch, ok] = MocksFromSelection(
      *rt, ctx, {{kHost, "GET", "/ws"}, {kHost, "GET", "/first"}, {kHost, "GET", "/raw"}});
  ASSERT_TRUE(ok) << ok.error().Text();
  ASSERT_EQ(batch.created.size(), 2u);
  EXPECT_THAT(batch.warnings,
              ::testing::UnorderedElementsAre(
                  "GET 127.0.0.1:8080/ws: ответ с кодом 101 не окончательный (например, "
                  "переход на WebSocket), мок из этого обмена не сделать — пропущено.",
                  "GET 127.0.0.1:8080/raw: Тело ответа не удалось распаковать (несколько "
                  "кодирований содержимого подряд: \"gzip, gzip\"), поэтому в мок оно "
                  "попало как есть, с заголовком Content-Encoding."));
  const mocks::Rule& kept =
      batch.created[0].match.path == "/raw" ? batch.created[0] : batch.created[1];
  EXPECT_EQ(kept.match.path, "/raw");
  EXPECT_THAT(kept.response.headers,
              ::testing::Contains(mocks::Header{"Content-Encoding", "gzip, gzip"}));
  EXPECT_EQ(ReadText(kept.response.body_file), std::string("\x1f\x8b\x08\x00", 4));

  // One exchange that cannot be a mock is refused whole.
  auto upgrade = MockFromExchange(*rt, ctx, ws.id);
  ASSERT_FALSE(upgrade);
  EXPECT_THAT(upgrade.error().Text(), ::testing::HasSubstr("ответ с кодом 101"));
}

}  // namespace
}  // namespace vantrell::app
