#include "internal/api/traffic_service.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <deque>
#include <filesystem>

#include "internal/app/runtime.h"
#include "internal/base/crypto.h"
#include "internal/testing/files.h"

namespace vantrell::api {
namespace {

namespace traffic = domain::traffic;

std::string Gzip(std::string_view data) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

class Dialogs : public api::Dialogs {
 public:
  base::Result<std::string> Open(const OpenDialog&) override { return base::Fail("не ждали"); }
  base::Result<std::string> Save(const SaveDialog& d) override {
    shown.push_back(d.file_name);
    titles.push_back(d.message);
    if (answers.empty()) return base::Fail("не ждали");
    std::string a = answers.front();
    answers.pop_front();
    return a;
  }
  std::deque<std::string> answers;
  std::vector<std::string> shown;
  std::vector<std::string> titles;
};

traffic::Body Inline(std::string bytes, std::string essence, std::string kind) {
  traffic::Body b;
  b.size = static_cast<int64_t>(bytes.size());
  b.media_type.essence = std::move(essence);
  b.media_type.kind = std::move(kind);
  b.storage =
      bytes.empty() ? std::string(traffic::kStorageEmpty) : std::string(traffic::kStorageInline);
  b.inline_bytes = std::move(bytes);
  return b;
}

traffic::Exchange Exchange(std::string origin, std::string path, traffic::Body response_body) {
  traffic::Exchange e;
  e.id = base::NewUuid();
  e.origin = std::move(origin);
  e.scheme = "http";
  e.state = std::string(traffic::kStateCompleted);
  e.client.address = "127.0.0.1:5000";
  e.request.method = "GET";
  e.request.url = traffic::Url{"http", "api.test", std::move(path), ""};
  e.request.proto = "HTTP/1.1";
  e.response = traffic::Response{};
  e.response->status_code = 200;
  e.response->proto = "HTTP/1.1";
  e.response->body = std::move(response_body);
  e.started_at = base::Time::Now();
  return e;
}

class ApiTrafficServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto getenv = [this](std::string_view name) -> std::string {
      if (name == "HOME") return dir_.At("home");
      return "";
    };
    std::filesystem::create_directories(dir_.At("home"));
    auto rt = app::Runtime::Bootstrap(false, {}, getenv);
    ASSERT_TRUE(rt) << rt.error().Text();
    runtime_ = *rt;
    dialogs_ = std::make_shared<Dialogs>();
    saver_.Attach(dialogs_);
    service_ = std::make_unique<TrafficService>(*runtime_, saver_, MimeTypes::FromTable(""));
  }
  void TearDown() override {
    service_.reset();
    if (runtime_) {
      EXPECT_TRUE(runtime_->Close());
    }
  }

  testing::TempDir dir_;
  std::shared_ptr<app::Runtime> runtime_;
  std::shared_ptr<Dialogs> dialogs_;
  DesktopFileSaver saver_;
  std::unique_ptr<TrafficService> service_;
  base::Context ctx_;
};

TEST_F(ApiTrafficServiceTest, WithoutAWorkspace) {
  auto storage = service_->Storage(ctx_);
  ASSERT_TRUE(storage);
  EXPECT_FALSE(storage->has_value());
  EXPECT_TRUE(base::Is(service_->Count(ctx_).error(), app::ErrNoWorkspace));
  EXPECT_TRUE(base::Is(service_->List(ctx_, {}).error(), app::ErrNoWorkspace));
  EXPECT_TRUE(base::Is(service_->SaveBody(ctx_, "x", "response").error(), app::ErrNoWorkspace));
  EXPECT_TRUE(base::Is(service_->Clear(ctx_).error(), app::ErrNoWorkspace));
}

TEST_F(ApiTrafficServiceTest, ListsProxyTrafficAndSavesDecodedBodies) {
  auto ws = runtime_->CreateWorkspace(ctx_, dir_.At("home"), "Demo");
  ASSERT_TRUE(ws) << ws.error().Text();
  auto session = *runtime_->Session();

  // A gzip-encoded response body kept in a body file.
  std::string plain = R"({"users":[1,2,3]})";
  std::string gz = Gzip(plain);
  {
    auto file = session->Bodies()->Create("spilled.body");
    ASSERT_TRUE(file);
    ASSERT_TRUE((*file)->Write(gz));
    ASSERT_TRUE((*file)->Close());
  }
  traffic::Body spilled;
  spilled.size = static_cast<int64_t>(gz.size());
  spilled.media_type = {"application/json", "", "json"};
  spilled.storage = std::string(traffic::kStorageFile);
  spilled.ref = "spilled.body";
  auto proxy_file = Exchange("proxy", "/api/users/42", spilled);
  proxy_file.response->headers["Content-Encoding"] = {"gzip"};
  auto proxy_inline = Exchange("proxy", "/", Inline("hi", "text/plain", "text"));
  auto client = Exchange("client", "/client", Inline("c", "text/plain", "text"));
  ASSERT_TRUE(session->Exchanges()->SaveBatch(ctx_, {proxy_file, proxy_inline, client}));

  auto page = service_->List(ctx_, {});
  ASSERT_TRUE(page) << page.error().Text();
  ASSERT_EQ(page->items.size(), 2u);
  EXPECT_EQ(page->total, 2);
  EXPECT_EQ(page->items[0].id, proxy_inline.id);  // highest number first
  ExchangeQuery nothing;
  nothing.search = "no-such-word";
  auto empty = service_->List(ctx_, nothing);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->items.empty());
  EXPECT_EQ(empty->total, 2);
  EXPECT_EQ(*service_->Count(ctx_), 2);

  auto detail = service_->Get(ctx_, client.id);
  ASSERT_TRUE(detail) << detail.error().Text();
  EXPECT_EQ(detail->origin, "client");
  auto file_detail = service_->Get(ctx_, proxy_file.id);
  ASSERT_TRUE(file_detail);
  EXPECT_EQ(file_detail->response_body.text, plain);
  EXPECT_TRUE(base::Is(service_->Get(ctx_, "missing").error(), traffic::ErrExchangeNotFound));

  EXPECT_TRUE(
      base::Is(service_->SaveBody(ctx_, proxy_file.id, "body").error(), app::ErrUnknownPart));
  EXPECT_EQ(service_->SaveBody(ctx_, proxy_file.id, "request").error().Text(),
            "сохранять нечего: тело пустое");
  EXPECT_TRUE(dialogs_->shown.empty());  // refused before any dialog

  dialogs_->answers = {dir_.At("saved.json"), ""};
  auto saved = service_->SaveBody(ctx_, proxy_file.id, "response");
  ASSERT_TRUE(saved) << saved.error().Text();
  ASSERT_TRUE(saved->has_value());
  EXPECT_EQ((*saved)->path, dir_.At("saved.json"));
  EXPECT_EQ((*saved)->bytes, static_cast<int64_t>(plain.size()));
  EXPECT_FALSE((*saved)->truncated);
  EXPECT_EQ(testing::ReadAll(dir_.At("saved.json")), plain);
  EXPECT_EQ(dialogs_->shown, std::vector<std::string>{"api_users_42.json"});
  auto cancelled = service_->SaveBody(ctx_, proxy_inline.id, "response");
  ASSERT_TRUE(cancelled);
  EXPECT_FALSE(cancelled->has_value());
  EXPECT_EQ(dialogs_->shown.back(), "body.txt");
  EXPECT_EQ(dialogs_->titles.back(), "Сохранить тело ответа");

  // A request body is saved under its own title.
  traffic::Exchange posted = Exchange("proxy", "/form", Inline("", "", "empty"));
  posted.request.body = Inline("a=1", "application/x-www-form-urlencoded", "form");
  ASSERT_TRUE(session->Exchanges()->SaveBatch(ctx_, {posted}));
  dialogs_->answers = {dir_.At("form.txt")};
  auto request = service_->SaveBody(ctx_, posted.id, "request");
  ASSERT_TRUE(request && request->has_value()) << (request ? "" : request.error().Text());
  EXPECT_EQ(testing::ReadAll(dir_.At("form.txt")), "a=1");
  EXPECT_EQ(dialogs_->titles.back(), "Сохранить тело запроса");

  ASSERT_TRUE(service_->Clear(ctx_));
  EXPECT_EQ(*service_->Count(ctx_), 0);
  EXPECT_FALSE(std::filesystem::exists(session->Bodies()->Root() + "/spilled.body"));
  EXPECT_TRUE(service_->Get(ctx_, client.id));  // other origins are not cleared
  auto storage = service_->Storage(ctx_);
  ASSERT_TRUE(storage && storage->has_value());
  EXPECT_EQ((*storage)->at("exchanges").as_int64(), 1);
}

}  // namespace
}  // namespace vantrell::api
