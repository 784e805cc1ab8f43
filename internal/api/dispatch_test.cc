#include "internal/api/dispatch.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vantrell::api {
namespace {

struct Query {
  std::string search;
  std::vector<std::string> methods;
  int32_t limit = 200;
};

json::Value ToJson(const Query& q) {
  json::Object o;
  o.emplace("search", api::ToJson(q.search));
  o.emplace("methods", api::ToJson(q.methods));
  o.emplace("limit", api::ToJson(q.limit));
  return o;
}

base::Status FromJson(const json::Value& v, std::string_view path, Query& out) {
  VT_ASSIGN_OR_RETURN(auto r, json::ObjectReader::Of(v, std::string(path)));
  VT_RETURN_IF_ERROR(ReadField(r, "search", out.search));
  VT_RETURN_IF_ERROR(ReadField(r, "methods", out.methods));
  VT_RETURN_IF_ERROR(ReadField(r, "limit", out.limit));
  return base::Ok();
}

// Binds the traffic service's names to methods of every shape the bridge supports.
class FakeTraffic : public Service {
 public:
  std::string_view ServiceName() const override { return "TrafficService"; }
  void Bind(Binder& b) override {
    VT_BIND(b, FakeTraffic, Clear);
    VT_BIND(b, FakeTraffic, Count);
    VT_BIND(b, FakeTraffic, Endpoints);
    VT_BIND(b, FakeTraffic, Get);
    VT_BIND(b, FakeTraffic, List);
    VT_BIND(b, FakeTraffic, Messages);
    VT_BIND(b, FakeTraffic, SaveBody);
    VT_BIND(b, FakeTraffic, Storage);
  }

  void Clear() { ++cleared; }
  int64_t Count() const { return 42; }
  std::vector<int64_t> Endpoints(std::vector<int64_t> list) { return list; }
  base::Status Get(const base::Context&, std::string id) {
    if (id == "gone") return base::Fail("перехваченный обмен не найден");
    return base::Ok();
  }
  Query List(Query q) { return q; }
  base::Result<std::string> Messages(const base::Context& ctx, std::string id, int64_t after,
                                     int32_t limit) {
    seen_ctx_done = ctx.Done();
    return fmt::format("{}/{}/{}", id, after, limit);
  }
  std::optional<std::string> SaveBody(std::string id, std::string part) {
    if (part == "throw") throw std::runtime_error("boom");
    if (id.empty()) return std::nullopt;
    return id + ":" + part;
  }
  base::Result<std::optional<bool>> Storage() { return std::optional<bool>{}; }

  int cleared = 0;
  bool seen_ctx_done = false;
};

class ApiDispatchTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(d_.Register(svc_)); }

  base::Result<json::Value> Call(std::string_view method, std::string_view args,
                                 base::Context ctx = base::Context::Background()) {
    auto parsed = json::Parse(args);
    EXPECT_TRUE(parsed) << args;
    return d_.Call(ctx, MethodId("TrafficService", method), parsed->as_array());
  }
  std::string Ok(std::string_view method, std::string_view args) {
    auto r = Call(method, args);
    if (!r) return "error: " + r.error().Text();
    return json::Write(*r, json::Indent::kNone);
  }
  std::string Err(std::string_view method, std::string_view args) {
    auto r = Call(method, args);
    if (r) return "ok: " + json::Write(*r, json::Indent::kNone);
    return r.error().Text();
  }

  FakeTraffic svc_;
  Dispatcher d_;
};

TEST_F(ApiDispatchTest, DecodesArgumentsAndEncodesResults) {
  EXPECT_EQ(Ok("Clear", "[]"), "null");
  EXPECT_EQ(svc_.cleared, 1);
  EXPECT_EQ(Ok("Count", "[]"), "42");
  EXPECT_EQ(Ok("Endpoints", "[[3,1,2]]"), "[3,1,2]");
  EXPECT_EQ(Ok("Endpoints", "[null]"), "[]");  // null keeps the default
  EXPECT_EQ(Ok("Get", R"(["x"])"), "null");
  EXPECT_EQ(Ok("Messages", R"(["ex", 9007199254740993, 5])"), R"("ex/9007199254740993/5")");
  EXPECT_EQ(Ok("List", R"([{"SEARCH": "a", "methods": ["GET"], "extra": 1}])"),
            R"({"search":"a","methods":["GET"],"limit":200})");
  EXPECT_EQ(Ok("List", "[null]"), R"({"search":"","methods":[],"limit":200})");
  EXPECT_EQ(Ok("SaveBody", R"(["", "response"])"), "null");
  EXPECT_EQ(Ok("SaveBody", R"(["id", "response"])"), R"("id:response")");
  EXPECT_EQ(Ok("Storage", "[]"), "null");
  EXPECT_EQ(d_.size(), 8u);
  EXPECT_EQ(d_.Services(), std::vector<std::string>{"TrafficService"});
}

TEST_F(ApiDispatchTest, BadCallsAreErrorTexts) {
  struct Case {
    std::string_view method, args, want;
  };
  const Case cases[] = {
      {"Count", "[1]", "неверное число аргументов: ожидается 0, получено 1"},
      {"Messages", R"(["ex", 1])", "неверное число аргументов: ожидается 3, получено 2"},
      {"Get", "[5]", "аргумент 1: неверный тип (ожидается строка, получено целое число)"},
      {"Messages", R"(["ex", 1.5, 1])",
       "аргумент 2: неверный тип (ожидается целое число, получено число с плавающей точкой)"},
      {"Messages", R"(["ex", 1, 4294967296])", "аргумент 3: число 4294967296 вне диапазона"},
      {"List", R"([{"limit": "x"}])",
       "аргумент 1: поле «limit»: неверный тип (ожидается целое число, получена строка)"},
      {"List", R"([{"methods": ["GET", 1]}])",
       "аргумент 1: поле «methods[1]»: неверный тип (ожидается строка, получено целое число)"},
      {"List", "[[]]", "аргумент 1: неверный тип (ожидается объект, получен массив)"},
      {"Endpoints", R"(["x"])", "аргумент 1: неверный тип (ожидается массив, получена строка)"},
      {"Get", R"(["gone"])", "перехваченный обмен не найден"},
      {"SaveBody", R"(["a", "throw"])", "TrafficService.SaveBody: внутренняя ошибка: boom"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Err(c.method, c.args), c.want) << c.method << " " << c.args;
  }
  EXPECT_EQ(
      d_.Call(base::Context::Background(), MethodId("SystemService", "Info"), {}).error().Text(),
      "метод SystemService.Info недоступен");
  EXPECT_EQ(d_.Call(base::Context::Background(), 7, {}).error().Text(), "неизвестный метод 7");
}

TEST_F(ApiDispatchTest, MethodsTakingAContextGetTheCallsContext) {
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  cancel();
  ASSERT_TRUE(Call("Messages", R"(["a", 0, 0])", ctx));
  EXPECT_TRUE(svc_.seen_ctx_done);
}

class Partial : public Service {
 public:
  explicit Partial(int variant) : variant_(variant) {}
  std::string_view ServiceName() const override {
    return variant_ == 3 ? "NoSuchService" : "SettingsService";
  }
  void Bind(Binder& b) override {
    VT_BIND(b, Partial, Get);
    if (variant_ != 0) VT_BIND(b, Partial, Reset);
    if (variant_ == 1) VT_BIND(b, Partial, Save);
    if (variant_ == 2) b.Bind("Save", this, &Partial::SaveTwo);
    if (variant_ == 4) {
      b.Bind("Save", this, &Partial::Save);
      b.Bind("Extra", this, &Partial::Get);
    }
  }
  int Get() { return 1; }
  int Reset() { return 2; }
  int Save(std::string) { return 3; }
  int SaveTwo(std::string, std::string) { return 4; }

 private:
  int variant_;
};

TEST(ApiDispatcher, RegisterRefusesServicesThatDoNotMatchTheRegistry) {
  const std::pair<int, std::string_view> cases[] = {
      {0,
       "служба SettingsService: SettingsService.Reset не привязан; SettingsService.Save не "
       "привязан"},
      {2,
       "служба SettingsService: SettingsService.Save: в перечне 1 параметров, у метода 2; "
       "SettingsService.Save не привязан"},
      {3, "служба NoSuchService не входит в перечень служб"},
      {4, "служба SettingsService: SettingsService.Extra нет в перечне методов"},
  };
  for (const auto& [variant, want] : cases) {
    Dispatcher d;
    Partial p(variant);
    auto s = d.Register(p);
    ASSERT_FALSE(s) << variant;
    EXPECT_EQ(s.error().Text(), want);
    EXPECT_EQ(d.size(), 0u);
  }
  Dispatcher d;
  Partial good(1);
  ASSERT_TRUE(d.Register(good));
  EXPECT_EQ(d.size(), 3u);
  EXPECT_EQ(d.Register(good).error().Text(), "служба SettingsService уже зарегистрирована");
}

}  // namespace
}  // namespace vantrell::api
