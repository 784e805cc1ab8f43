#include "internal/platform/storage/sqlite/search.h"

#include <gtest/gtest.h>

namespace vantrell::platform::storage::sqlite {
namespace {

namespace traffic = domain::traffic;

traffic::Body TextBody(std::string bytes, std::string kind = "json") {
  traffic::Body b;
  b.size = static_cast<int64_t>(bytes.size());
  b.inline_bytes = std::move(bytes);
  b.media_type.kind = std::move(kind);
  return b;
}

TEST(SqliteSearchDocument, Layout) {
  traffic::Exchange e;
  e.request.method = "POST";
  e.request.url = traffic::Url{"https", "api.test:8443", "/v1/x", "q=1"};
  e.request.headers["X-B"] = {"2", "3"};
  e.request.headers["Accept"] = {"*/*"};
  e.request.headers["Empty"] = {};
  e.request.body = TextBody("{\"a\":1}");
  EXPECT_EQ(SearchDocument(e),
            "POST api.test:8443/v1/x?q=1\nAccept: */*\nX-B: 2\nX-B: 3\n{\"a\":1}\n");

  e.response.emplace();
  e.response->status_code = 200;
  e.response->headers["Content-Type"] = {"image/png"};
  e.response->body = TextBody("PNG...", "image");
  EXPECT_EQ(SearchDocument(e),
            "POST api.test:8443/v1/x?q=1\nAccept: */*\nX-B: 2\nX-B: 3\n{\"a\":1}\n"
            "Content-Type: image/png\n");

  traffic::Exchange bare;
  bare.request.method = "GET";
  EXPECT_EQ(SearchDocument(bare), "GET \n");
}

TEST(SqliteSearchDocument, BodyText) {
  auto doc_of = [](traffic::Body body) {
    traffic::Exchange e;
    e.request.method = "GET";
    e.request.body = std::move(body);
    std::string doc = SearchDocument(e);
    return doc.substr(5);  // after "GET \n"
  };
  EXPECT_EQ(doc_of(TextBody(std::string(100000, 'x'))), std::string(65536, 'x') + "\n");
  // Byte 65536 is the second byte of a two-byte character: the document ends before it.
  std::string straddle = std::string(65535, 'x') + "я" + "tail";
  EXPECT_EQ(doc_of(TextBody(straddle)), std::string(65535, 'x') + "\n");
  // Each run of invalid bytes becomes one space.
  EXPECT_EQ(doc_of(TextBody("ok\xff\xfe\xfdok\x80 end", "text")), "ok ok  end\n");
  EXPECT_EQ(doc_of(TextBody("", "text")), "");
  EXPECT_EQ(doc_of(TextBody("\x01\x02", "binary")), "");
  for (const char* kind : {"xml", "html", "text", "form"}) {
    EXPECT_EQ(doc_of(TextBody("w", kind)), "w\n") << kind;
  }
}

TEST(SqliteMatchQuery, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"auth", "\"auth\"*"},
      {"  two   words ", "\"two\"* \"words\"*"},
      {"a\"b", "\"a\"\"b\"*"},
      {"NEAR(a", "\"NEAR(a\"*"},
      {"!!! ... -", ""},
      {"   ", ""},
      {"", ""},
      {"50%", "\"50%\"*"},
      {"x*", "\"x*\"*"},
      {"Привет\u00a0мир", "(\"Привет\"* OR \"Привёт\"*) AND \"мир\"*"},  // no-break space
      // "е" and "ё" either way, whichever was typed
      {"Ёж", "(\"еж\"* OR \"ёж\"*)"},
      {"её", "(\"ее\"* OR \"ёе\"* OR \"её\"* OR \"ёё\"*)"},
      {"¹²", ""},       // numbers that are not decimal digits
      {"٣", "\"٣\"*"},  // an Arabic-Indic decimal digit
      {std::string("a\0b", 3), "\"a\"* \"b\"*"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(MatchQuery(text), want) << text;
}

TEST(SqliteEscapeLike, Escapes) { EXPECT_EQ(EscapeLike("a%b_c\\d"), "a\\%b\\_c\\\\d"); }

}  // namespace
}  // namespace vantrell::platform::storage::sqlite
