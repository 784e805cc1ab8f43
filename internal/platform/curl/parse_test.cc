#include "internal/platform/curl/parse.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "internal/platform/curl/draft_body.h"

namespace vantrell::platform::curl {
namespace {

namespace apiclient = domain::apiclient;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

apiclient::KeyValue KV(std::string k, std::string v) { return Pair(std::move(k), std::move(v)); }

Imported Parse(std::string_view command) {
  auto r = ParseCurl(command);
  EXPECT_TRUE(r.has_value()) << command << ": " << (r ? "" : r.error().Text());
  return r ? *r : Imported{};
}

std::string Unknown(std::string_view name) {
  return "Параметр " + std::string(name) + " не переносится в запрос и пропущен.";
}

TEST(ParseCurlTest, TheDocumentedExampleBecomesAJsonPost) {
  Imported got = Parse(
      "$ curl -sSLk -XPOST 'https://localhost:8443/v1/items?a=1&b=%20x' -H 'Content-Type: "
      "application/json' --data-raw '{\"n\":1}'");
  const apiclient::Request& r = got.request;
  EXPECT_EQ(r.id, "");
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.url, "https://localhost:8443/v1/items?a=1&b=%20x");
  EXPECT_EQ(r.name, "POST items");
  EXPECT_THAT(r.query, IsEmpty());
  EXPECT_THAT(r.headers, ElementsAre(KV("Content-Type", "application/json")));
  EXPECT_EQ(r.body.mode, "json");
  EXPECT_EQ(r.body.text, "{\"n\":1}");
  EXPECT_EQ(r.auth.type, "none");
  EXPECT_TRUE(r.settings.insecure_tls);
  EXPECT_TRUE(r.settings.follow_redirects);
  EXPECT_EQ(r.settings.timeout_ms, 30000);
  EXPECT_THAT(got.warnings, IsEmpty());
}

TEST(ParseCurlTest, ErrorsStopTheImport) {
  struct Case {
    const char* command;
    const base::Error* error;
    const char* text;
  } cases[] = {
      {"wget x", &ErrNotCurl, "это не команда curl: она должна начинаться со слова curl"},
      {"Curl http://h/", &ErrNotCurl, nullptr},
      {"", &ErrNotCurl, nullptr},
      {"$", &ErrNotCurl, nullptr},
      {"curl -H", &ErrCurlMissingValue, "у параметра команды curl нет значения: -H"},
      {"curl http://h/ --data", &ErrCurlMissingValue,
       "у параметра команды curl нет значения: --data"},
      {"curl 'x", &ErrCurlUnclosedQuote, "в команде curl не закрыта кавычка"},
      {"curl \"x", &ErrCurlUnclosedQuote, nullptr},
      {"curl $'x", &ErrCurlUnclosedQuote, nullptr},
      {"curl -s", &ErrCurlNoURL, "в команде curl нет адреса"},
  };
  for (const auto& c : cases) {
    auto r = ParseCurl(c.command);
    ASSERT_FALSE(r.has_value()) << c.command;
    EXPECT_TRUE(base::Is(r.error(), *c.error)) << c.command << ": " << r.error().Text();
    if (c.text != nullptr) {
      EXPECT_EQ(r.error().Text(), c.text);
    }
  }
}

TEST(ParseCurlTest, MethodOptionsInEveryWriting) {
  for (const char* command :
       {"curl -XPOST http://h/", "curl -X POST http://h/", "curl --request=post http://h/",
        "curl --request ' post ' http://h/", "curl http://h/ -X post"}) {
    EXPECT_EQ(Parse(command).request.method, "POST") << command;
  }
  EXPECT_EQ(Parse("curl -I http://h/").request.method, "HEAD");
  EXPECT_EQ(Parse("curl --head http://h/").request.method, "HEAD");
  // A draft keeps what -X says, even a method the model refuses on saving.
  EXPECT_EQ(Parse("curl -X 'get it' http://h/").request.method, "GET IT");
}

TEST(ParseCurlTest, WarningsComeInTheOrderTheyArose) {
  Imported got = Parse("curl http://localhost/a http://localhost/b -T f.bin -Z");
  EXPECT_EQ(got.request.url, "http://localhost/a");
  EXPECT_THAT(
      got.warnings,
      ElementsAre("Команда содержит несколько адресов — взят первый, "
                  "\"http://localhost/b\" пропущен.",
                  "Загрузка файла f.bin не переносится — вставьте тело вручную.", Unknown("-Z")));
}

TEST(ParseCurlTest, OptionClustersAndUnknownOptions) {
  struct Case {
    const char* command;
    std::vector<std::string> warnings;
  } cases[] = {
      {"curl -sSLk http://h/", {}},
      {"curl --compressed -L -o out.txt -x http://p:1 --retry 3 http://h/", {}},
      // As curl reads them: -sd is -s and -d, whose value is the next word.
      {"curl -sd a=1 http://h/", {}},
      {"curl -Ld'a=1' http://h/", {}},
      {"curl -sXPOST http://h/",
       {"Запрос POST без тела клиент отправляет с заголовком Content-Length: 0, а curl — без "
        "него."}},
      {"curl --frobnicate=secret http://h/", {Unknown("--frobnicate")}},
      {"curl -sZ http://h/", {Unknown("-Z")}},
      {"curl http://h/ --url http://i/",
       {"Команда содержит несколько адресов — взят первый, \"http://i/\" пропущен."}},
      {"curl http://h/ 'a\"\\\x01'",
       {"Команда содержит несколько адресов — взят первый, \"a\\\"\\\\\\x01\" пропущен."}},
  };
  for (const auto& c : cases) {
    Imported got = Parse(c.command);
    EXPECT_EQ(got.request.url, "http://h/") << c.command;
    EXPECT_THAT(got.warnings, ElementsAreArray(c.warnings)) << c.command;
  }
  EXPECT_TRUE(Parse("curl -sSLk http://h/").request.settings.insecure_tls);
  Imported glued = Parse("curl -sd 'a=1' http://h/");
  EXPECT_EQ(glued.request.method, "POST");
  EXPECT_THAT(glued.request.body.form, ElementsAre(KV("a", "1")));
  EXPECT_FALSE(glued.request.settings.follow_redirects);
  Imported located = Parse("curl -Ld a=1 http://h/");
  EXPECT_TRUE(located.request.settings.follow_redirects);
  EXPECT_THAT(located.request.body.form, ElementsAre(KV("a", "1")));
  EXPECT_EQ(Parse("curl -sXPOST http://h/").request.method, "POST");
  EXPECT_EQ(Parse("curl -sSLX PUT http://h/").request.method, "PUT");
  EXPECT_EQ(Parse("curl --url http://h/x").request.url, "http://h/x");
  EXPECT_EQ(Parse("curl -ofile -").request.url, "-");
}

TEST(ParseCurlTest, Headers) {
  Imported got = Parse(
      "curl http://h/ -H 'X-A:  1 ' -H 'X-Empty;' -H 'nothing' -H ': v' -H 'X-B:' "
      "-e http://r/ -A 'ua 1' -b 'a=1; b=2' --header='X-C: c:d'");
  EXPECT_THAT(got.request.headers,
              ElementsAre(KV("X-A", "1"), KV("X-Empty", ""), KV("Referer", "http://r/"),
                          KV("User-Agent", "ua 1"), KV("X-C", "c:d"), KV("Cookie", "a=1; b=2")));
  EXPECT_THAT(got.warnings, IsEmpty());
}

TEST(ParseCurlTest, HeadersRemovedCookiesJoinedAndReferersAsCurlSendsThem) {
  // "Name:" removes the header, an earlier one of any case included.
  Imported got = Parse(
      "curl http://h/ -H 'x-gone: 1' -H 'X-Gone:' -H 'Accept:' -H 'X-Back:' "
      "-H 'X-Back: 2' -b a=1 -b 'b=2' -e 'http://r/;auto' -L");
  EXPECT_THAT(got.request.headers,
              ElementsAre(KV("X-Back", "2"), KV("Referer", "http://r/"), KV("Cookie", "a=1;b=2")));
  EXPECT_THAT(got.warnings,
              ElementsAre("Указание ;auto у Referer не переносится: при перенаправлениях клиент "
                          "не ставит Referer сам."));
  // A header the client always sends cannot be removed: that is said.
  got = Parse("curl http://h/ -H 'User-Agent:'");
  EXPECT_THAT(got.request.headers, IsEmpty());
  EXPECT_THAT(got.warnings,
              ElementsAre("Команда убирает заголовок User-Agent, а клиент отправляет его всегда: "
                          "он уйдёт со значением клиента."));
  EXPECT_THAT(Parse("curl -e ';auto' http://h/").request.headers, IsEmpty());
}

TEST(ParseCurlTest, MethodsTheClientCannotSendAreWarned) {
  Imported purge = Parse("curl -X PURGE http://h/");
  EXPECT_EQ(purge.request.method, "PURGE");
  EXPECT_THAT(purge.warnings,
              ElementsAre("Метод \"PURGE\" клиент отправить не может: он отправляет только GET, "
                          "POST, PUT, PATCH, DELETE, HEAD, OPTIONS, TRACE и CONNECT."));
  Imported lower = Parse("curl -X post -d a=1 http://h/");
  EXPECT_EQ(lower.request.method, "POST");
  EXPECT_THAT(lower.warnings, ElementsAre("curl отправляет метод \"post\" как написано, а клиент "
                                          "— заглавными буквами: POST."));
  EXPECT_THAT(Parse("curl -X POST http://h/").warnings,
              ElementsAre("Запрос POST без тела клиент отправляет с заголовком Content-Length: 0, "
                          "а curl — без него."));
}

TEST(ParseCurlTest, ACookieWithoutEqualsNamesAFile) {
  Imported got = Parse("curl -b cookies.txt -b '' http://h/");
  EXPECT_THAT(got.request.headers, IsEmpty());
  EXPECT_THAT(got.warnings,
              ElementsAre("Cookie из файла cookies.txt не читаются при импорте — добавьте "
                          "заголовок Cookie вручную."));
}

TEST(ParseCurlTest, Authorisation) {
  struct Case {
    const char* command;
    const char* type;
    const char* user;
    const char* password;
    const char* token;
  } cases[] = {
      {"curl -u alice http://h/", "basic", "alice", "", ""},
      {"curl -u 'alice:pa:ss' http://h/", "basic", "alice", "pa:ss", ""},
      {"curl --oauth2-bearer t0k http://h/", "bearer", "", "", "t0k"},
      // A later auth option replaces the earlier one whole.
      {"curl -u a:b --oauth2-bearer t http://h/", "bearer", "", "", "t"},
      {"curl --oauth2-bearer t --user x:y http://h/", "basic", "x", "y", ""},
  };
  for (const auto& c : cases) {
    const apiclient::Auth& a = Parse(c.command).request.auth;
    EXPECT_EQ(a.type, c.type) << c.command;
    EXPECT_EQ(a.username, c.user) << c.command;
    EXPECT_EQ(a.password, c.password) << c.command;
    EXPECT_EQ(a.token, c.token) << c.command;
  }
}

TEST(ParseCurlTest, TimeLimits) {
  struct Case {
    const char* value;
    int64_t ms;
  } cases[] = {
      {"2.5", 2500},    {"0.0019", 1},
      {"32.3", 32300},  {"0.001", 1},
      {"+3", 3000},     {"0", 30000},
      {"-1", 30000},    {"abc", 30000},
      {"inf", 30000},   {"nan", 30000},
      {"1e300", 30000}, {"1e-400", 30000},
      {"2 ", 30000},    {"9e15", 9000000000000000000},
      {"1e16", 30000},
  };
  for (const auto& c : cases) {
    Imported got = Parse(std::string("curl -m '") + c.value + "' http://h/");
    EXPECT_EQ(got.request.settings.timeout_ms, c.ms) << c.value;
    EXPECT_THAT(got.warnings, IsEmpty()) << c.value;
  }
  EXPECT_EQ(Parse("curl --max-time=1.5 http://h/").request.settings.timeout_ms, 1500);
}

struct BodyCase {
  const char* command;
  const char* method;
  const char* mode;
  std::string text;
  std::vector<apiclient::KeyValue> form;
  std::vector<apiclient::KeyValue> query;
};

TEST(ParseCurlTest, DataChoosesTheBodyMode) {
  const BodyCase cases[] = {
      {"curl http://h/ -d a=1 -d b=2", "POST", "form", "", {KV("a", "1"), KV("b", "2")}, {}},
      {"curl http://h/?z=0 -G -d q=x", "GET", "none", "", {}, {}},
      {"curl http://h/ -d '{\"a\": [1]}'", "POST", "json", "{\"a\": [1]}", {}, {}},
      {"curl http://h/ -H 'Content-Type: text/plain' -d '{\"a\":1}'",
       "POST",
       "text",
       "{\"a\":1}",
       {},
       {}},
      {"curl http://h/ -H 'content-type: Application/XML' -d '<a/>'",
       "POST",
       "xml",
       "<a/>",
       {},
       {}},
      // A form whose pairs would be written otherwise goes as the text typed.
      {"curl http://h/ -H 'Content-Type: application/x-www-form-urlencoded' -d 'a b=%2'",
       "POST",
       "text",
       "a b=%2",
       {},
       {}},
      {"curl http://h/ -d 'b=2&a=%40&c=x+y'",
       "POST",
       "form",
       "",
       {KV("b", "2"), KV("a", "@"), KV("c", "x y")},
       {}},
      {"curl http://h/ -d 'email=a@b.c&next=/'", "POST", "text", "email=a@b.c&next=/", {}, {}},
      {"curl http://h/ -d 'hello world'", "POST", "text", "hello world", {}, {}},
      {"curl http://h/ -d 'a=1&&b=2'", "POST", "text", "a=1&&b=2", {}, {}},
      {"curl http://h/ -d @body.json", "POST", "form", "", {}, {}},
      {"curl http://h/ --data-raw @lit", "POST", "text", "@lit", {}, {}},
      // bash ends a $'…' text at a zero byte
      {"curl http://h/ --data-binary $'a\\x00b'", "POST", "text", "a", {}, {}},
      {"curl -X PUT http://h/ -d x=1", "PUT", "form", "", {KV("x", "1")}, {}},
      {"curl http://h/ --data-urlencode 'q=a b&c' --data-urlencode '=x y' --data-urlencode 'p q'",
       "POST",
       "text",
       "q=a+b%26c&x+y&p+q",
       {},
       {}},
      {"curl http://h/ -F a=1 -F 'f=@x.png' -F 'g=<x.txt' -d ignored=1",
       "POST",
       "multipart",
       "",
       {KV("a", "1")},
       {}},
      {"curl http://h/ --form-string 'a=@x' --form-string 'b=<y'",
       "POST",
       "multipart",
       "",
       {KV("a", "@x"), KV("b", "<y")},
       {}},
  };
  for (const auto& c : cases) {
    const apiclient::Request r = Parse(c.command).request;
    // Data that names no type goes as a form, as curl sends it.
    bool typed = std::string_view(c.command).find("-H") != std::string_view::npos;
    bool form_type =
        std::any_of(r.headers.begin(), r.headers.end(), [](const apiclient::KeyValue& h) {
          return h.key == "Content-Type" && h.value == "application/x-www-form-urlencoded";
        });
    if (!typed && (std::string_view(c.mode) == "text" || std::string_view(c.mode) == "json")) {
      EXPECT_TRUE(form_type) << c.command;
    }
    EXPECT_EQ(r.method, c.method) << c.command;
    EXPECT_EQ(r.body.mode, c.mode) << c.command;
    EXPECT_EQ(r.body.text, c.text) << c.command;
    EXPECT_THAT(r.body.form, ElementsAreArray(c.form)) << c.command;
    EXPECT_THAT(r.query, ElementsAreArray(c.query)) << c.command;
  }
}

TEST(ParseCurlTest, FileReferencesWarnAndAddNothing) {
  struct Case {
    const char* command;
    std::vector<std::string> warnings;
  } cases[] = {
      {"curl http://h/ -d @body.json",
       {"Тело из файла body.json не читается при импорте — вставьте его содержимое вручную."}},
      {"curl http://h/ --data-urlencode name@f.txt --data-urlencode @g.txt",
       {"Тело из файла f.txt не читается при импорте — вставьте его содержимое вручную.",
        "Тело из файла g.txt не читается при импорте — вставьте его содержимое вручную."}},
      {"curl http://h/ -F a=1 -F 'f=@x.png'",
       {"Поле формы f ссылается на файл — клиент пока отправляет только текстовые поля, поле "
        "пропущено."}},
  };
  for (const auto& c : cases) {
    Imported got = Parse(c.command);
    EXPECT_THAT(got.warnings, ElementsAreArray(c.warnings)) << c.command;
  }
  // The data was seen, so the method is POST even though nothing was added.
  Imported got = Parse("curl http://h/ --data-urlencode n@f");
  EXPECT_EQ(got.request.method, "POST");
  EXPECT_EQ(got.request.body.mode, "form");
  EXPECT_EQ(got.request.body.text, "");
  // A form whose only field names a file is still a multipart POST.
  got = Parse("curl http://h/ -F 'file=@x.png'");
  EXPECT_EQ(got.request.method, "POST");
  EXPECT_EQ(got.request.body.mode, "multipart");
  EXPECT_THAT(got.request.body.form, IsEmpty());
  EXPECT_EQ(got.warnings.size(), 1u);
}

TEST(ParseCurlTest, JsonOptionSetsDefaultHeaders) {
  Imported got = Parse("curl http://h/ --json '{\"a\":1}'");
  EXPECT_EQ(got.request.body.mode, "json");
  EXPECT_THAT(got.request.headers, ElementsAre(KV("Content-Type", "application/json"),
                                               KV("Accept", "application/json")));
  // A header of the command wins wherever it stands; "@" names a file, as for -d.
  got = Parse("curl http://h/ --json @x -H 'accept: text/plain'");
  EXPECT_EQ(got.request.body.text, "");
  EXPECT_THAT(got.request.headers,
              ElementsAre(KV("accept", "text/plain"), KV("Content-Type", "application/json")));
  EXPECT_THAT(got.warnings, ElementsAre("Тело из файла x не читается при импорте — вставьте его "
                                        "содержимое вручную."));
  // Several --json parts join without a separator.
  EXPECT_EQ(Parse("curl http://h/ --json '{\"a\":1}' --json '{\"b\":2}'").request.body.text,
            "{\"a\":1}{\"b\":2}");
}

TEST(ParseCurlTest, TheQueryStaysAsTypedAndEndsAtTheFragment) {
  struct Case {
    const char* command;
    const char* url;
  } cases[] = {
      {"curl 'http://h/p?b=2&a=1&q=a%20b'", "http://h/p?b=2&a=1&q=a%20b"},
      {"curl 'http://h/p?a=1#frag'", "http://h/p?a=1"},
      {"curl 'http://h/p#x?a=1'", "http://h/p"},
      {"curl -G 'http://h/p?a=1' -d 'q=a b' -d z", "http://h/p?a=1&q=a b&z"},
      {"curl -G http://h/p --data-urlencode 'q=a b'", "http://h/p?q=a+b"},
      {"curl http://h/p --url-query 'q=a*b' --url-query +raw=%zz", "http://h/p?q=a%2ab&raw=%zz"},
  };
  for (const auto& c : cases) {
    const apiclient::Request r = Parse(c.command).request;
    EXPECT_EQ(r.url, c.url) << c.command;
    EXPECT_THAT(r.query, IsEmpty()) << c.command;
  }
}

TEST(ParseCurlTest, RequestNames) {
  struct Case {
    std::string command;
    std::string name;
  } cases[] = {
      {"curl http://h/api/users/", "GET users"},
      {"curl https://h", "GET /"},
      {"curl https://h:8443/", "GET /"},
      {"curl -d x http://h/a/%D0%B6", "POST ж"},
      {"curl h/x/y", "GET y"},
      {"curl -X DELETE 'http://h/a?b=c/d'", "DELETE a"},
      {"curl http://h/" + std::string(200, 'z'), "GET " + std::string(124, 'z')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Parse(c.command).request.name, c.name) << c.command;
  }
}

}  // namespace
}  // namespace vantrell::platform::curl
