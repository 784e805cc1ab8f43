#include "internal/app/client_scenarios.h"

#include <gtest/gtest.h>

#include "internal/app/runtime_fixture.h"
#include "internal/app/session.h"
#include "internal/testing/upstream.h"

namespace vantrell::app {
namespace {

namespace apiclient = domain::apiclient;
namespace traffic = domain::traffic;

class AppClientScenarios : public testing::RuntimeTest {
 protected:
  void SetUp() override {
    options.controllers.client = ClientScenariosFactory();
    Boot();
    auto ws = rt->CreateWorkspace(ctx, Folder("ws"), "API");
    ASSERT_TRUE(ws) << ws.error().Text();
    auto s = rt->Session();
    ASSERT_TRUE(s);
    session = *s;
  }
  apiclient::Request Req(std::string url, std::string method = "GET") {
    apiclient::Request r;
    r.id = "r1";
    r.name = "R";
    r.method = std::move(method);
    r.url = std::move(url);
    return r;
  }
  // Stores a captured exchange with a request body and gives its identifier.
  std::string Captured(std::string body, std::string ref = "", bool truncated = false,
                       traffic::Header headers = {}) {
    traffic::Exchange e = testing::NewExchange("/up?x=1");
    e.request.method = "POST";
    e.request.headers = std::move(headers);
    e.request.body.size = static_cast<int64_t>(body.size());
    e.request.body.storage = ref.empty() ? "inline" : "file";
    e.request.body.inline_bytes = std::move(body);
    e.request.body.ref = std::move(ref);
    e.request.truncated = truncated;
    auto saved = session->Exchanges()->SaveBatch(ctx, {e});
    EXPECT_TRUE(saved) << saved.error().Text();
    return e.id;
  }

  base::Context ctx;
  std::shared_ptr<Session> session;
};

TEST_F(AppClientScenarios, SendUsesTheEnvironmentAndStoresTheExchange) {
  vantrell::testing::Upstream up;
  apiclient::Environment env{"e1", "Прод", {{"token", "s3", true, true}}};
  ASSERT_TRUE(session->Stores().environments->Save(ctx, env));
  apiclient::Request r = Req(up.Base() + "/echo?{{missing}}");
  r.auth.type = "bearer";
  r.auth.token = "{{token}}";
  auto sent = rt->Client().Send(ctx, r, "e1");
  ASSERT_TRUE(sent) << sent.error().Text();
  EXPECT_EQ(sent->missing, (std::vector<std::string>{"missing"}));
  EXPECT_EQ(sent->detail.origin, traffic::kOriginClient);
  EXPECT_EQ(sent->detail.status_code, 200);
  ASSERT_TRUE(up.WaitForRequests(1));
  EXPECT_EQ(up.Requests()[0].Header("Authorization"), "Bearer s3");
  EXPECT_EQ(up.Requests()[0].Header("User-Agent"), ClientUserAgent());

  auto unknown = rt->Client().Send(ctx, r, "nope");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(base::Is(unknown.error(), apiclient::ErrEnvironmentNotFound));
  auto no_url = rt->Client().Send(ctx, Req(""), "");
  ASSERT_FALSE(no_url);
  EXPECT_TRUE(base::Is(no_url.error(), apiclient::ErrNoURL));
  traffic::Filter client;
  client.origin = std::string(traffic::kOriginClient);
  EXPECT_EQ(session->Exchanges()->List(ctx, client)->size(), 1u);
}

// The outcome holds the stored exchange exactly as reading it back gives it, bodies too,
// whether the answer stayed inline or went into a body file.
TEST_F(AppClientScenarios, SendGivesTheExchangeAsStored) {
  vantrell::testing::Upstream up;
  struct Case {
    std::string path;
    std::string method;
    std::string body;
    const char* storage;
  };
  const Case cases[] = {
      {"/echo", "POST", R"({"a":1})", "inline"},
      {"/big/4194304", "GET", "", "inline"},
      {"/big/6291456", "GET", "", "file"},
      {"/status/204", "GET", "", "empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    apiclient::Request r = Req(up.Base() + c.path, c.method);
    if (!c.body.empty()) {
      r.body.mode = "json";
      r.body.text = c.body;
    }
    auto sent = rt->Client().Send(ctx, r, "");
    ASSERT_TRUE(sent) << sent.error().Text();
    auto stored = session->Exchanges()->Get(ctx, sent->detail.id);
    ASSERT_TRUE(stored) << stored.error().Text();
    EXPECT_EQ(sent->detail, *stored);
    EXPECT_EQ(sent->detail.request_body, c.body);
    EXPECT_EQ(sent->detail.response_body_ref.empty(), std::string(c.storage) != "file");
    if (c.path == "/big/4194304") {
      EXPECT_EQ(sent->detail.response_body, std::string(4194304, 'x'));
    }
  }
}

TEST_F(AppClientScenarios, ASendCancelledOnTheWayIsStillStored) {
  vantrell::testing::Upstream up;
  auto [call, cancel] = base::Context::WithCancel(ctx);
  std::thread stopper([&up, cancel = cancel] {
    up.WaitForRequests(1);
    cancel();
  });
  auto sent = rt->Client().Send(call, Req(up.Base() + "/stall"), "");
  stopper.join();
  ASSERT_TRUE(sent) << sent.error().Text();
  EXPECT_EQ(sent->detail.state, traffic::kStateFailed);
  EXPECT_EQ(sent->detail.failure_message, "запрос отменён");
}

TEST_F(AppClientScenarios, CurlForRendersTheBuiltRequest) {
  apiclient::Request r = Req("http://localhost:8080/a?q={{q}}", "post");
  r.headers = {{"X", "{{x}}", true, ""}};
  r.body = {"text", std::string("a\0b", 3), {}};
  auto cmd = rt->Client().CurlFor(ctx, r, "");
  ASSERT_TRUE(cmd) << cmd.error().Text();
  EXPECT_NE(cmd->text.find("'http://localhost:8080/a?q=%7B%7Bq%7D%7D'"), std::string::npos)
      << cmd->text;
  EXPECT_NE(cmd->text.find("-H 'X: {{x}}'"), std::string::npos) << cmd->text;
  EXPECT_NE(cmd->text.find("--data-binary $'a\\x00b'"), std::string::npos) << cmd->text;
  EXPECT_NE(cmd->text.find("--max-time 30"), std::string::npos) << cmd->text;
  ASSERT_EQ(cmd->warnings.size(), 2u);
  EXPECT_EQ(cmd->warnings[0], "Переменные не найдены и остались в команде как есть: q, x.");
  EXPECT_EQ(cmd->warnings[1],
            "Тело запроса содержит нулевые байты — команда передаёт его только до первого из них.");
  EXPECT_TRUE(
      base::Is(rt->Client().CurlFor(ctx, r, "nope").error(), apiclient::ErrEnvironmentNotFound));
}

TEST_F(AppClientScenarios, CurlForExchangeRepeatsTheCapturedRequest) {
  traffic::Header headers{{"Content-Encoding", {"gzip"}},
                          {"Content-Length", {"4"}},
                          {"Host", {"example.test"}},
                          {"X-B", {"1", "2"}}};
  auto binary = rt->Client().CurlForExchange(ctx, Captured("a\x01\xff"
                                                           "b",
                                                           "", false, headers));
  ASSERT_TRUE(binary) << binary.error().Text();
  EXPECT_EQ(binary->text,
            "curl 'http://example.test/up?x=1' \\\n  -H 'X-B: 1' \\\n  -H 'X-B: 2' \\\n"
            "  --data-binary $'a\\x01\\xffb'");
  EXPECT_TRUE(binary->warnings.empty());

  auto spilled = rt->Client().CurlForExchange(ctx, Captured("head", "body-1", true, headers));
  ASSERT_TRUE(spilled) << spilled.error().Text();
  auto path = session->Bodies()->Path("body-1");
  ASSERT_TRUE(path);
  EXPECT_NE(spilled->text.find("--data-binary @'" + *path + "'"), std::string::npos)
      << spilled->text;
  EXPECT_NE(spilled->text.find("Content-Encoding: gzip"), std::string::npos);
  EXPECT_EQ(
      spilled->warnings,
      (std::vector<std::string>{
          "Тело запроса большое, поэтому команда читает его из файла тела на этом компьютере.",
          "Тело запроса было сохранено не полностью — в команду попало только его начало."}));

  auto missing = rt->Client().CurlForExchange(ctx, "nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::Is(missing.error(), traffic::ErrExchangeNotFound));
}

TEST_F(AppClientScenarios, FromCurlGivesAFreshIdentifier) {
  auto a = rt->Client().FromCurl("curl http://localhost/x");
  auto b = rt->Client().FromCurl("curl http://localhost/x");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->request.id.size(), 36u);
  EXPECT_NE(a->request.id, b->request.id);
  EXPECT_FALSE(rt->Client().FromCurl("wget x"));
}

TEST_F(AppClientScenarios, SaveBranchKeepsOnlyTheRowsInsideTheBranch) {
  std::vector<traffic::Exchange> captured;
  for (const char* path : {"/v1/users/42", "/health", "/v10/x", "/V1/y", "/v1"}) {
    captured.push_back(testing::NewExchange(path));
  }
  ASSERT_TRUE(session->Exchanges()->SaveBatch(ctx, captured));
  auto branch = rt->Client().SaveBranch(ctx, "example.test", "/v1/");
  ASSERT_TRUE(branch) << branch.error().Text();
  EXPECT_EQ(branch->folder_path, "example.test");
  EXPECT_EQ(branch->created, 2);
  auto& collections = *session->Stores().collections;
  auto tree = collections.Tree(ctx);
  ASSERT_TRUE(tree);
  ASSERT_EQ(tree->size(), 1u);
  const apiclient::Node& host = (*tree)[0];
  ASSERT_EQ(host.children.size(), 2u);
  EXPECT_EQ(host.children[0].path, "example.test/v1");  // the folder for /v1/users/42
  EXPECT_EQ(host.children[1].name, "GET v1");
  auto all = rt->Client().SaveBranch(ctx, "example.test", "");
  ASSERT_TRUE(all);
  EXPECT_EQ(all->created, 5);

  auto empty = rt->Client().SaveBranch(ctx, "other.test", "");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->created, 0);
  EXPECT_TRUE(std::filesystem::is_directory(collections.Root() + "/other.test"));
  EXPECT_TRUE(base::Is(rt->Client().SaveBranch(ctx, " ", "").error(), ErrNoBranchHost));
}

TEST_F(AppClientScenarios, NothingWithoutAWorkspace) {
  ASSERT_TRUE(rt->CloseWorkspace(ctx));
  EXPECT_TRUE(base::Is(rt->Client().Send(ctx, Req("http://x/"), "").error(), ErrNoWorkspace));
  EXPECT_TRUE(base::Is(rt->Client().CurlFor(ctx, Req("http://x/"), "").error(), ErrNoWorkspace));
  EXPECT_TRUE(rt->Client().FromCurl("curl http://x/"));
}

}  // namespace
}  // namespace vantrell::app
