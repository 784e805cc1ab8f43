// Request building: the completed address, headers, authorisation, bodies and refusals.
#include "internal/requester/build.h"

#include <gtest/gtest.h>

#include "internal/requester/dynamic.h"

namespace vantrell::requester {
namespace {

using domain::apiclient::KeyValue;
using domain::apiclient::Request;
using domain::apiclient::Resolver;
using domain::apiclient::Variable;
using Values = std::vector<std::string>;

KeyValue On(std::string key, std::string value) {
  return {std::move(key), std::move(value), true, ""};
}

base::Result<Built> BuildWith(const Request& r, std::vector<Variable> vars = {}) {
  Resolver resolver(vars, &Dynamic);
  return Build(base::Context::Background(), resolver, "Vantrell/0.9.0", r);
}

std::string ErrorOf(const Request& r, std::vector<Variable> vars = {}) {
  auto b = BuildWith(r, std::move(vars));
  return b ? "" : b.error().Text();
}

TEST(Build, SendsTheTypedQueryAsItIsAndAppendsThePairs) {
  Request r;
  r.url = "http://h/p?b=2&a=1&q=a%20b&flag&x=%7e+";
  r.query = {On("z", "a b"), On("a", "&")};
  auto b = BuildWith(r);
  ASSERT_TRUE(b.has_value()) << b.error().Text();
  EXPECT_EQ(b->request.url.RequestUri(), "/p?b=2&a=1&q=a%20b&flag&x=%7e+&z=a+b&a=%26");
  r.query.clear();
  r.url = "http://h/p?";
  EXPECT_EQ(BuildWith(r)->request.url.RequestUri(), "/p");
}

TEST(Build, CompletesTheAddressMergesTheQueryAndFoldsHeaderNames) {
  Request r;
  r.url = "localhost:8080/x?b=2&a=1";
  r.query = {On("a", "3"), {"skip", "{{hidden}}", false, ""}};
  r.headers = {On("x-trace-id", "1"), On("X-TRACE-ID", "2")};
  r.auth.type = "bearer";
  r.auth.token = "  ";
  auto b = BuildWith(r);
  ASSERT_TRUE(b.has_value()) << b.error().Text();
  EXPECT_EQ(b->request.method, "GET");
  EXPECT_EQ(b->request.url.String(), "http://localhost:8080/x?b=2&a=1&a=3");
  EXPECT_EQ(b->request.headers.at("X-Trace-Id"), (Values{"1", "2"}));
  EXPECT_EQ(b->request.headers.at("User-Agent"), (Values{"Vantrell/0.9.0"}));
  EXPECT_FALSE(b->request.headers.contains("Authorization"));
  EXPECT_FALSE(b->request.headers.contains("Content-Type"));
  EXPECT_TRUE(b->body.empty());
  EXPECT_EQ(b->request.content_length, 0);
  EXPECT_TRUE(b->missing.empty());
}

TEST(Build, AddressRules) {
  struct Case {
    std::string url;
    std::string want;  // the address built, or the error
    bool ok;
  } cases[] = {
      {"api.test/x", "https://api.test/x", true},
      {"127.0.0.1/x", "http://127.0.0.1/x", true},
      {"[::1]:9/x", "http://[::1]:9/x", true},
      {"HTTPS://Api.Test/p#frag", "https://Api.Test/p#frag", true},
      {"http://h/a?flag", "http://h/a?flag", true},
      {"ftp://h/x", "поддерживаются только адреса http и https, получено \"ftp\"", false},
      {"https:///p", "в адресе \"https:///p\" не указан узел", false},
      {"{{empty}}", "адрес запроса не указан", false},
      {"http://h:65535/", "http://h:65535/", true},
      {"http://h:99999/", "в адресе \"http://h:99999/\" порт 99999 вне диапазона 1–65535", false},
      {"http://h:0/", "в адресе \"http://h:0/\" порт 0 вне диапазона 1–65535", false},
      {"http://h:65536/", "в адресе \"http://h:65536/\" порт 65536 вне диапазона 1–65535", false},
      {"http://h:0000080/", "в адресе \"http://h:0000080/\" порт 0000080 вне диапазона 1–65535",
       false},
      {"{{spaced}}",
       "адрес \" http://a b/ \" записан неверно: недопустимый символ в имени узла \"a b\"", false},
  };
  for (const auto& c : cases) {
    Request r;
    r.url = c.url;
    auto b = BuildWith(r, {{"empty", "", true, false}, {"spaced", " http://a b/ ", true, false}});
    if (c.ok) {
      ASSERT_TRUE(b.has_value()) << c.url << ": " << b.error().Text();
      EXPECT_EQ(b->request.url.String(), c.want);
    } else {
      ASSERT_FALSE(b.has_value()) << c.url;
      EXPECT_EQ(b.error().Text(), c.want) << c.url;
    }
  }
  Request bad;
  bad.method = "FETCH";
  bad.url = "h";
  EXPECT_EQ(ErrorOf(bad), "метод запроса указан неверно");
}

TEST(Build, ALoginInTheAddressGoesOutAsBasicAuthorisation) {
  Request r;
  r.url = "http://us%40er:p%3Aw@h:8080/x";
  auto b = BuildWith(r);
  ASSERT_TRUE(b.has_value()) << b.error().Text();
  EXPECT_EQ(b->request.url.String(), "http://h:8080/x");
  // "us@er:p:w"
  EXPECT_EQ(b->request.headers.at("Authorization"), (Values{"Basic dXNAZXI6cDp3"}));
  r.url = "http://me@h/x";
  EXPECT_EQ(BuildWith(r)->request.headers.at("Authorization"), (Values{"Basic bWU6"}));
  r.auth.type = "bearer";
  r.auth.token = "t";
  EXPECT_EQ(ErrorOf(r),
            "в адресе указаны логин и пароль, а в запросе уже задана авторизация: оставьте "
            "что-то одно");
}

TEST(Build, Authorisation) {
  Request r;
  r.url = "http://h/p?key=old";
  r.headers = {On("Authorization", "user's")};
  r.auth = {};
  r.auth.type = "basic";
  r.auth.username = "u";
  r.auth.password = " p ";
  auto basic = BuildWith(r);
  ASSERT_TRUE(basic.has_value());
  EXPECT_EQ(basic->request.headers.at("Authorization"), (Values{"Basic dTogcCA="}));

  r.auth = {};
  r.auth.type = "bearer";
  r.auth.token = " {{t}} ";
  auto bearer = BuildWith(r, {{"t", "tok", true, false}});
  ASSERT_TRUE(bearer.has_value());
  EXPECT_EQ(bearer->request.headers.at("Authorization"), (Values{"Bearer tok"}));

  r.auth = {};
  r.auth.type = "apikey";
  r.auth.key = "key";
  r.auth.value = "new";
  r.auth.in = "query";
  auto query = BuildWith(r);
  ASSERT_TRUE(query.has_value());
  EXPECT_EQ(query->request.url.raw_query, "key=old&key=new");

  r.auth = {};
  r.auth.type = "apikey";
  r.auth.key = "x-api-key";
  r.auth.value = "v";
  r.auth.in = "Header";
  auto header = BuildWith(r);
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(header->request.headers.at("X-Api-Key"), (Values{"v"}));

  r.auth = {};
  r.auth.type = "apikey";
  r.auth.key = " ";
  r.auth.value = "{{unused}}";
  r.auth.in = "query";
  auto blank = BuildWith(r);
  ASSERT_TRUE(blank.has_value());
  EXPECT_TRUE(blank->missing.empty());
}

TEST(Build, BodiesAndTheirContentTypes) {
  Request r;
  r.method = "post";
  r.url = "http://h/";
  r.body = {};
  r.body.mode = "form";
  r.body.form = {On("b", "1"), On("a", "2 3")};
  auto form = BuildWith(r);
  ASSERT_TRUE(form.has_value());
  EXPECT_EQ(form->body, "b=1&a=2+3");
  EXPECT_EQ(form->request.content_length, 9);
  EXPECT_EQ(form->request.headers.at("Content-Type"),
            (Values{"application/x-www-form-urlencoded"}));

  r.body = {};
  r.body.mode = "json";
  r.body.text = "{\"a\":1}";
  r.headers = {On("content-type", "application/problem+json"), On("User-Agent", "")};
  auto json = BuildWith(r);
  ASSERT_TRUE(json.has_value());
  EXPECT_EQ(json->request.headers.at("Content-Type"), (Values{"application/problem+json"}));
  EXPECT_EQ(json->request.headers.at("User-Agent"), (Values{"Vantrell/0.9.0"}));

  r.headers = {};
  r.body = {};
  r.body.mode = "multipart";
  r.body.form = {On("n\"1", "v")};
  auto multi = BuildWith(r);
  ASSERT_TRUE(multi.has_value());
  std::string type = multi->request.headers.at("Content-Type").at(0);
  ASSERT_TRUE(type.starts_with("multipart/form-data; boundary="));
  std::string boundary = type.substr(type.find('=') + 1);
  EXPECT_EQ(boundary.size(), 60u);
  EXPECT_EQ(multi->body, "--" + boundary +
                             "\r\nContent-Disposition: form-data; name=\"n%221\"\r\n\r\nv\r\n--" +
                             boundary + "--\r\n");
}

TEST(Build, HostOverrideAndMissingNames) {
  Request r;
  r.url = "http://{{host}}/{{path}}";
  r.headers = {On("Host", "virtual.test"), {"X-Off", "{{off}}", false, ""}};
  r.body = {};
  r.body.mode = "none";
  r.body.text = "{{unsent}}";
  r.auth.type = "bearer";
  r.auth.token = "{{tok}}";
  r.auth.username = "{{unused}}";
  auto b = BuildWith(r, {{"host", "127.0.0.1:1", true, false}});
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->request.url.host, "127.0.0.1:1");
  EXPECT_EQ(b->request.host, "virtual.test");
  EXPECT_EQ(b->missing, (Values{"path", "tok"}));
}

TEST(Build, RefusesHeaderInjection) {
  Request r;
  r.url = "http://h/";
  r.headers = {On("X-Id", "{{id}}")};
  EXPECT_EQ(ErrorOf(r, {{"id", "1\r\nEvil: yes", true, false}}),
            "значение заголовка X-Id содержит управляющие символы");
  EXPECT_EQ(ErrorOf(r, {{"id", "a\tb", true, false}}), "");
  r.headers = {On("Bad Name", "1")};
  EXPECT_EQ(ErrorOf(r), "недопустимое имя заголовка \"Bad Name\"");
  r.headers = {On("Host", "h\x7f")};
  EXPECT_EQ(ErrorOf(r), "значение заголовка Host содержит управляющие символы");
  r.headers = {};
  r.auth = {};
  r.auth.type = "bearer";
  r.auth.token = "a\nb";
  EXPECT_EQ(ErrorOf(r), "значение заголовка Authorization содержит управляющие символы");
}

TEST(Build, SubstitutionBeyondTheLimitFails) {
  Request r;
  r.url = "http://h/{{a}}";
  std::vector<Variable> vars = {{"a", "{{b}}{{b}}{{b}}{{b}}", true, false},
                                {"b", "{{c}}{{c}}{{c}}{{c}}", true, false},
                                {"c", "{{d}}{{d}}{{d}}{{d}}", true, false},
                                {"d", std::string(1 << 20, 'x') + "{{d}}", true, false}};
  EXPECT_EQ(ErrorOf(r, vars), "подстановка переменных дала текст длиннее 64 МиБ");
}

}  // namespace
}  // namespace vantrell::requester
