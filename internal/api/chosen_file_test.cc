#include "internal/api/chosen_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/api/mime.h"
#include "internal/testing/files.h"

namespace vantrell::api {
namespace {

namespace fs = std::filesystem;

TEST(ApiMime, BuiltInTypesThenTheSystemTable) {
  MimeTypes m = MimeTypes::FromTable(
      "# comment\n"
      "application/json  json map\n"
      "text/plain  txt text conf  # trailing\n"
      "image/png png\n"
      "application/x-thing  zzz aaa\n"
      "broken-line\n");
  EXPECT_EQ(m.TypeByExtension(".PNG"), "image/png");
  EXPECT_EQ(m.TypeByExtension(".json"), "application/json");
  EXPECT_EQ(m.TypeByExtension(".css"), "text/css; charset=utf-8");  // built in
  EXPECT_EQ(m.TypeByExtension(".conf"), "text/plain");
  EXPECT_EQ(m.TypeByExtension(".nope"), "");
  EXPECT_EQ(m.ExtensionsByType("application/x-thing"), (std::vector<std::string>{".aaa", ".zzz"}));
  EXPECT_EQ(m.ExtensionsByType("application/json"), (std::vector<std::string>{".json", ".map"}));
  EXPECT_TRUE(m.ExtensionsByType("text/none").empty());
  EXPECT_EQ(MimeTypes::System().TypeByExtension(".json"), "application/json");
}

TEST(ApiChosenFile, DescribesRegularFilesFollowingLinks) {
  testing::TempDir dir;
  testing::WriteAll(dir.At("logo.body.PNG"), "12345");
  fs::create_symlink("logo.body.PNG", dir.At("link.png"));
  fs::create_directories(dir.At("folder.json"));
  MimeLookup lookup = [](std::string_view ext) {
    return ext == ".png" ? std::string("image/png") : std::string();
  };

  auto f = DescribeChosenFile(dir.At("logo.body.PNG"), lookup);
  ASSERT_TRUE(f) << f.error().Text();
  EXPECT_EQ(f->path, dir.At("logo.body.PNG"));
  EXPECT_EQ(f->name, "logo.body.PNG");
  EXPECT_EQ(f->size, 5);
  EXPECT_EQ(f->content_type, "image/png");

  auto link = DescribeChosenFile(dir.At("link.png"), lookup);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->path, dir.At("link.png"));
  EXPECT_EQ(link->name, "link.png");
  EXPECT_EQ(link->size, 5);

  EXPECT_EQ(DescribeChosenFile(dir.At("folder.json"), lookup).error().Text(),
            "«folder.json» — не файл");
  EXPECT_EQ(DescribeChosenFile(dir.At("gone"), lookup).error().Text(),
            "прочитать выбранный файл: прочитать сведения о " + dir.At("gone") +
                ": нет такого файла или папки");
  EXPECT_EQ(ContentTypeOf("/a.b/noext", lookup), "");
  EXPECT_EQ(ContentTypeOf("/x/y.png", lookup), "image/png");
  EXPECT_EQ(ContentTypeOf("/x/y.png", nullptr), "");
  auto fifo_path = dir.At("fifo");
  ASSERT_EQ(::mkfifo(fifo_path.c_str(), 0600), 0);
  EXPECT_EQ(DescribeChosenFile(fifo_path, lookup).error().Text(), "«fifo» — не файл");
}

}  // namespace
}  // namespace vantrell::api
