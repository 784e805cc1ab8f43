#include "internal/app/traffic_samples.h"

#include <gtest/gtest.h>

#include "internal/app/runtime_fixture.h"
#include "internal/base/text.h"

namespace vantrell::app {
namespace {

namespace traffic = domain::traffic;

traffic::Endpoint Row(std::string host, std::string path, std::string method) {
  traffic::Endpoint e;
  e.host = std::move(host);
  e.path = std::move(path);
  e.method = std::move(method);
  return e;
}

TEST(AppTrafficSamples, NamesSegmentsAndQueries) {
  struct Case {
    std::string path;
    std::vector<std::string> segments;
    PathAndQuery split;
    std::string name;  // of GET
  } cases[] = {
      {"/", {}, {"/", ""}, "GET /"},
      {"", {}, {"/", ""}, "GET /"},
      {"?a=1", {}, {"/", "a=1"}, "GET /"},
      {"/api/items?page=2", {"api", "items"}, {"/api/items", "page=2"}, "GET items"},
      {"//a///b/", {"a", "b"}, {"//a///b/", ""}, "GET b"},
      {"/a?x=/b/c?d", {"a"}, {"/a", "x=/b/c?d"}, "GET a"},
      {"/v1/users/%D0%AF", {"v1", "users", "%D0%AF"}, {"/v1/users/%D0%AF", ""}, "GET %D0%AF"},
      {"/x?", {"x"}, {"/x", ""}, "GET x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PathSegments(c.path), c.segments) << c.path;
    EXPECT_EQ(SplitQuery(c.path), c.split) << c.path;
    EXPECT_EQ(RequestName("GET", c.path), c.name) << c.path;
  }
}

TEST(AppTrafficSamples, NamesAreCutAtCodePoints) {
  // 200 two-byte letters: the cut falls between code points, never inside one.
  std::string letters;
  for (int i = 0; i < 200; ++i) letters += "я";
  std::string name = RequestName("POST", "/a/" + letters + "?q=1");
  EXPECT_EQ(base::RuneCount(name), kMaxDraftName);
  EXPECT_TRUE(base::ValidUtf8(name));
  EXPECT_TRUE(name.starts_with("POST яя"));
  EXPECT_EQ(RequestName("GET", "/" + std::string(119, 'a')).size(), 120u);
}

TEST(AppTrafficSamples, BranchHoldsThePrefixAndWhatLiesBelowIt) {
  struct Case {
    std::string prefix, path;
    bool inside;
  } cases[] = {
      {"", "/anything", true},    {"/", "/anything", true},    {"/", "/", true},
      {"//", "/x", true},         {"/v1", "/v1", true},        {"/v1", "/v1/", true},
      {"/v1", "/v1/users", true}, {"/v1/", "/v1", true},       {"/v1/", "/v1/orders/42", true},
      {"/v1", "/v1?x=1", true},   {"/v1", "/v10/x", false},    {"/v1", "/v1beta/x", false},
      {"/v1", "/V1/y", false},    {"/v1", "/", false},         {"/v1", "/health", false},
      {"/v1", "/v", false},       {"/v1/users", "/v1", false}, {"/a%2F", "/a%2F/b", true},
      {"/a_b", "/aXb", false},    {"/v1", "/v1?/x", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InBranch(c.path, c.prefix), c.inside) << c.prefix << " " << c.path;
  }
}

// A stored proxy exchange of 127.0.0.1:8080 with its own status, so the sample is known.
traffic::Exchange Captured(std::string method, std::string path, std::string query, int status) {
  traffic::Exchange e = testing::NewExchange();
  e.request.method = std::move(method);
  e.request.url = traffic::Url{"http", "127.0.0.1:8080", std::move(path), std::move(query)};
  e.response->status_code = status;
  return e;
}

class AppTrafficSamplesStore : public testing::RuntimeTest {
 protected:
  void SetUp() override {
    Boot();
    ASSERT_TRUE(rt->OpenWorkspace(ctx, Folder("ws")));
    session = *rt->Session();
  }
  void Save(const std::vector<traffic::Exchange>& batch) {
    auto saved = session->Exchanges()->SaveBatch(ctx, batch);
    ASSERT_TRUE(saved) << saved.error().Text();
  }
  base::Result<traffic::Detail> Sample(std::string method, std::string path) {
    return SampleFor(ctx, *session->Exchanges(), Row("127.0.0.1:8080", std::move(path), method));
  }
  base::Context ctx = base::Context::Background();
  std::shared_ptr<Session> session;
};

TEST_F(AppTrafficSamplesStore, TakesTheNewestExactPathBehindBusierLongerOnes) {
  traffic::Exchange older = Captured("GET", "/api", "", 201);
  traffic::Exchange newest = Captured("GET", "/api", "v=2", 202);
  traffic::Exchange other_origin = Captured("GET", "/api", "", 500);
  other_origin.origin = std::string(traffic::kOriginClient);
  traffic::Exchange other_method = Captured("POST", "/api", "", 500);
  Save({older, newest, other_origin, other_method});
  // 1100 newer exchanges below "/api", and some that the case-blind prefix match also finds,
  // push both "/api" exchanges past the first two pages.
  std::vector<traffic::Exchange> busy;
  for (int i = 0; i < 1100; ++i) {
    busy.push_back(
        Captured("GET", i % 3 == 0 ? "/API" : "/api/items/" + std::to_string(i), "", 299));
  }
  Save(busy);

  auto got = Sample("GET", "/api");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->id, newest.id);
  EXPECT_EQ(got->status_code, 202);
  EXPECT_EQ(got->path, "/api?v=2");
  auto upper = Sample("GET", "/API");
  ASSERT_TRUE(upper);
  EXPECT_EQ(upper->status_code, 299);
  EXPECT_EQ(upper->path, "/API");
}

TEST_F(AppTrafficSamplesStore, MakesUpABareHttpsDetailWhenNoExchangeHasThePath) {
  Save({Captured("GET", "/a/b", "", 200), Captured("GET", "/a", "", 200)});
  for (const char* path : {"/a/", "/nothing", "/A"}) {
    auto got = Sample("GET", path);
    ASSERT_TRUE(got) << path;
    traffic::Detail want;
    want.scheme = "https";
    want.method = "GET";
    want.host = "127.0.0.1:8080";
    want.path = path;
    EXPECT_EQ(*got, want) << path;
  }
}

// Answers List with endless pages of non-matching summaries and counts what it gave out.
class EndlessExchanges final : public traffic::Repository {
 public:
  int listed = 0;
  int calls = 0;
  std::vector<traffic::Filter> filters;

  base::Result<std::vector<traffic::Summary>> List(const base::Context&,
                                                   const traffic::Filter& f) override {
    ++calls;
    filters.push_back(f);
    std::vector<traffic::Summary> page(static_cast<size_t>(f.limit));
    for (traffic::Summary& s : page) {
      s.path = "/a/b";
      s.sequence = 1000000 - ++listed;
    }
    return page;
  }
  base::Result<traffic::Detail> Get(const base::Context&, const traffic::ID&) override {
    return base::Fail(traffic::ErrExchangeNotFound);
  }
  base::Result<std::vector<std::string>> BodyRefs(const base::Context&,
                                                  const traffic::Origin&) override {
    return {};
  }
  base::Result<std::vector<std::string>> Clear(const base::Context&,
                                               const traffic::Origin&) override {
    return {};
  }
  base::Result<int64_t> Count(const base::Context&, const traffic::Origin&) override { return 0; }
  base::Result<std::vector<traffic::Endpoint>> Endpoints(const base::Context&,
                                                         const traffic::Filter&) override {
    return {};
  }
  base::Result<std::vector<traffic::Message>> Messages(const base::Context&, const traffic::ID&,
                                                       int64_t, int) override {
    return {};
  }
  traffic::PruneResult PruneBefore(const base::Context&, const base::Time&) override { return {}; }
  traffic::PruneResult PruneOldest(const base::Context&, int64_t) override { return {}; }
  base::Result<std::vector<traffic::Record>> SaveBatch(
      const base::Context&, const std::vector<traffic::Exchange>&) override {
    return {};
  }
  base::Status SaveMessages(const base::Context&, const std::vector<traffic::Message>&) override {
    return base::Ok();
  }
  base::Status SaveStream(const base::Context&, const traffic::ID&,
                          const traffic::Stream&) override {
    return base::Ok();
  }
  base::Result<int64_t> StorageBytes(const base::Context&) override { return 0; }
};

TEST(AppTrafficSamples, LooksAtABoundedNumberOfOlderPages) {
  EndlessExchanges repo;
  auto got = SampleFor(base::Context::Background(), repo, Row("h", "/a", "GET"));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->scheme, "https");
  EXPECT_EQ(repo.listed, kSampleLookLimit);
  ASSERT_GE(repo.filters.size(), 2u);
  EXPECT_EQ(repo.filters[0].limit, kSampleFirstPage);
  EXPECT_EQ(repo.filters[0].before_sequence, 0);
  EXPECT_EQ(repo.filters[0].origin, "proxy");
  EXPECT_EQ(repo.filters[0].host, "h");
  EXPECT_EQ(repo.filters[0].path_prefix, "/a");
  EXPECT_EQ(repo.filters[0].methods, std::vector<std::string>{"GET"});
  EXPECT_EQ(repo.filters[1].limit, kSamplePage);
  EXPECT_EQ(repo.filters[1].before_sequence, 1000000 - kSampleFirstPage);
}

}  // namespace
}  // namespace vantrell::app
