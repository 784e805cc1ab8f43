#include "internal/api/filename.h"

#include <gtest/gtest.h>

namespace vantrell::api {
namespace {

TEST(ApiFilename, ProposedNames) {
  MimeTypes none = MimeTypes::FromTable("");
  MimeTypes system = MimeTypes::FromTable("application/vnd.test  zeta alpha\n");
  struct Case {
    std::string_view path, media_type, kind, want;
  };
  const Case cases[] = {
      {"/api/users/42", "application/json", "json", "api_users_42.json"},
      {"/", "image/png", "image", "body.png"},
      {"/download/report.pdf?x=1", "", "binary", "download_report.pdf"},
      {"/files/data.txt", "application/json", "json", "files_data.json"},
      {"/rest/2.0/items", "application/json", "json", "rest_2.json"},
      {"/api/items", "application/json; charset=utf-8", "json", "api_items.json"},
      {"/notes", "не тип", "text", "notes.txt"},
      {"/page.HTML", "text/html", "html", "page.HTML"},
      {"/x/", "application/vnd.test", "binary", "x.alpha"},
      {"//Привет мир!!/ok", "", "", "Привет-мир-_ok.bin"},
      {"/a\xff\xfe"
       "b",
       "", "binary", "a-b.bin"},
      {"/..hidden.", "", "binary", "hidden.bin"},
      {"?only=query", "text/plain", "text", "body.txt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SuggestFileName(c.path, c.media_type, c.kind, system), c.want) << c.path;
  }
  EXPECT_EQ(ExtensionFor("application/vnd.test", "binary", none), ".bin");
  EXPECT_EQ(ExtensionFor("image/x-icon", "", none), ".ico");
  EXPECT_EQ(ExtensionFor("", "form", none), ".txt");
  EXPECT_EQ(ExtensionFor("", "empty", none), ".bin");
}

TEST(ApiFilename, LongPathsKeepTheirEnds) {
  std::string letters;
  for (int i = 0; i < 300; ++i) letters += static_cast<char>('a' + i % 26);
  std::string flat = FlattenPath("/" + letters);
  EXPECT_EQ(flat, letters.substr(0, 59) + "_" + letters.substr(240));
  std::string cyrillic;
  for (int i = 0; i < 130; ++i) cyrillic += "я";
  std::string cut = FlattenPath("/" + cyrillic);
  std::string want;
  for (int i = 0; i < 59; ++i) want += "я";
  want += "_";
  for (int i = 0; i < 60; ++i) want += "я";
  EXPECT_EQ(cut, want);
  EXPECT_EQ(FlattenPath("///"), "");
}

}  // namespace
}  // namespace vantrell::api
