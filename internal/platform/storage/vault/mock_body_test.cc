#include "internal/platform/storage/vault/mock_body.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "internal/base/syserr.h"
#include "internal/testing/files.h"

namespace vantrell::platform::storage::vault {
namespace {

namespace fs = std::filesystem;
using domain::mocks::BodyChange;
using domain::mocks::BodyMode;
using vantrell::testing::ModeOf;
using vantrell::testing::ReadAll;
using vantrell::testing::WriteAll;

// A stream handed over in pieces of at most `piece` bytes, failing after `fail_after`.
class PieceReader final : public domain::mocks::BodyReader {
 public:
  PieceReader(std::string data, size_t piece, size_t fail_after = std::string::npos)
      : data_(std::move(data)), piece_(piece), fail_after_(fail_after) {}
  base::Result<size_t> Read(char* buf, size_t n) override {
    if (pos_ >= fail_after_) return base::Fail("сеть оборвалась");
    size_t k = std::min({n, piece_, data_.size() - pos_});
    std::copy_n(data_.data() + pos_, k, buf);
    pos_ += k;
    return k;
  }

 private:
  std::string data_;
  size_t piece_;
  size_t fail_after_;
  size_t pos_ = 0;
};

class MockBodyTest : public ::testing::Test {
 protected:
  std::string At(std::string_view rel) const { return dir_.At(rel); }
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_.path())) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  base::Result<std::string> Write(std::string_view current, std::string_view type,
                                  const BodyChange& change, std::string_view base = "rule") {
    return WriteBody(dir_.path(), base, current, type, change);
  }

  vantrell::testing::ScopedUmask umask_{077};
  vantrell::testing::TempDir dir_{"vt-mockbody"};
};

BodyChange Bytes(std::string content) {
  BodyChange c;
  c.mode = BodyMode::kBytes;
  c.content = std::move(content);
  return c;
}

TEST(MockBodyNamesTest, ExtensionsFromContentTypes) {
  struct Case {
    std::string_view type, fallback, want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"application/json; charset=utf-8", ".txt", ".json"},
           {"application/vnd.api+json", ".txt", ".json"},
           {"application/atom+xml", ".txt", ".xml"},
           {"image/svg+xml", ".bin", ".svg"},
           {"IMAGE/PNG", ".bin", ".png"},
           {"text/html;", ".txt", ".html"},
           {"text/plain; charset=\"utf-8\"", ".bin", ".txt"},
           {"", ".txt", ".txt"},
           {"application/x-thing", ".bin", ".bin"},
           {"json", ".txt", ".txt"},
           {"text/html; charset", ".bin", ".bin"},                 // malformed parameter
           {"text/html; charset=a; Charset=a", ".bin", ".bin"},    // repeated parameter
           {"text/html; charset=\"unterminated", ".bin", ".bin"},  // open quote
       }) {
    EXPECT_EQ(BodyExtension(c.type, c.fallback), c.want) << c.type;
  }
  EXPECT_EQ(ExtensionOf("/x/Photo.JPG"), ".jpg");
  EXPECT_EQ(ExtensionOf("archive.tar.gz"), ".gz");
  EXPECT_EQ(ExtensionOf("README"), ".bin");
  EXPECT_EQ(ExtensionOf("/a.b/README"), ".bin");
  EXPECT_EQ(BodyBase("/m/get-users.mock.json", ".mock.json"), "get-users");
  EXPECT_EQ(BodyBase("/m/odd.json", ".mock.json"), "odd.json");
}

TEST(MockBodyNamesTest, OnlyBareBodyNamesResolve) {
  EXPECT_EQ(ResolveBody("/w/mocks", "x.body.json"), "/w/mocks/x.body.json");
  for (std::string_view stored : {"../x.body.json", "a/b.body.txt", "a\\b.body.txt", "x.json",
                                  ".body.json", "", "../secret.body.txt"}) {
    EXPECT_EQ(ResolveBody("/w/mocks", stored), "") << stored;
  }
}

TEST(MockBodyNamesTest, CompleteRunesCutsOnlyAnUnfinishedCharacter) {
  EXPECT_EQ(CompleteRunes("ab\xd0"), "ab");
  EXPECT_EQ(CompleteRunes("a\xe2\x82"), "a");
  EXPECT_EQ(CompleteRunes("привет"), "привет");
  EXPECT_EQ(CompleteRunes("\xff\xfe\xfd\xfc\xfb"), "\xff\xfe\xfd\xfc\xfb");
  EXPECT_EQ(CompleteRunes("\xd0"), "");
}

TEST(MockBodyNamesTest, ContentTypesByExtension) {
  EXPECT_EQ(BodyContentType("/m/logo.body.png"), "image/png");
  EXPECT_EQ(BodyContentType("/m/a.body.JSON"), "application/json");
  EXPECT_EQ(BodyContentType("/m/a.body.jpeg"), "image/jpeg");
  EXPECT_EQ(BodyContentType("/m/a.body.md"), "text/markdown; charset=utf-8");
  EXPECT_EQ(BodyContentType("/m/a.body.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(BodyContentType("/m/a.body.xml"), "application/xml");
  EXPECT_EQ(BodyContentType("/m/a.body.weird"), "");
  EXPECT_EQ(BodyContentType("/m.d/README"), "");
}

TEST_F(MockBodyTest, BytesChooseTheirExtensionAndReplaceTheOldFile) {
  auto json = Write("", "application/json; charset=utf-8", Bytes("{}"));
  ASSERT_TRUE(json) << json.error().Text();
  EXPECT_EQ(*json, "rule.body.json");
  EXPECT_EQ(ModeOf(At("rule.body.json")), 0644u);  // not reduced by the umask

  auto txt = Write(At("rule.body.json"), "", Bytes("hello"));
  ASSERT_TRUE(txt);
  EXPECT_EQ(*txt, "rule.body.txt");
  EXPECT_EQ(Names(), std::vector<std::string>{"rule.body.txt"});

  auto bin = Write(At("rule.body.txt"), "", Bytes(std::string("\x00\xff", 2)));
  ASSERT_TRUE(bin);
  EXPECT_EQ(*bin, "rule.body.bin");
  EXPECT_EQ(Names(), std::vector<std::string>{"rule.body.bin"});

  // An existing file keeps its permission bits.
  ASSERT_EQ(::chmod(At("rule.body.bin").c_str(), 0755), 0);
  ASSERT_TRUE(Write(At("rule.body.bin"), "", Bytes(std::string("\x01\xfe", 2))));
  EXPECT_EQ(ModeOf(At("rule.body.bin")), 0755u);
}

TEST_F(MockBodyTest, CopiesTakeTheSourceExtensionAndRefuseLinks) {
  fs::create_directories(At("src"));
  WriteAll(At("src/Photo.JPG"), "jpeg-bytes");
  WriteAll(At("src/README"), "plain");
  BodyChange copy;
  copy.mode = BodyMode::kCopy;
  copy.source = At("src/Photo.JPG");
  auto jpg = Write("", "application/json", copy);
  ASSERT_TRUE(jpg) << jpg.error().Text();
  EXPECT_EQ(*jpg, "rule.body.jpg");
  EXPECT_EQ(ReadAll(At("rule.body.jpg")), "jpeg-bytes");

  copy.source = At("src/README");
  auto typed = Write(At("rule.body.jpg"), "image/png", copy);
  ASSERT_TRUE(typed);
  EXPECT_EQ(*typed, "rule.body.png");
  EXPECT_FALSE(fs::exists(At("rule.body.jpg")));
  auto untyped = Write("", "", copy, "other");
  ASSERT_TRUE(untyped);
  EXPECT_EQ(*untyped, "other.body.bin");

  fs::create_symlink(At("src/Photo.JPG"), At("src/link.jpg"));
  fs::create_hard_link(At("src/Photo.JPG"), At("src/hard.jpg"));
  ASSERT_EQ(::mkfifo(At("src/pipe.txt").c_str(), 0644), 0);
  for (std::string_view bad : {"src/link.jpg", "src/hard.jpg", "src/pipe.txt", "src/missing.txt"}) {
    copy.source = At(bad);
    auto r = Write(At("rule.body.png"), "", copy);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().Text().starts_with("открыть файл тела: ")) << r.error().Text();
  }
  EXPECT_EQ(ReadAll(At("rule.body.png")), "plain");  // a failed copy leaves the old body
}

TEST_F(MockBodyTest, KeepMovesTheFileAlongWithANewRuleName) {
  WriteAll(At("old.body.JSON"), "{\"a\":1}");
  auto moved = Write(At("old.body.JSON"), "text/plain", BodyChange{}, "new");
  ASSERT_TRUE(moved) << moved.error().Text();
  EXPECT_EQ(*moved, "new.body.json");
  EXPECT_EQ(Names(), std::vector<std::string>{"new.body.json"});
  EXPECT_EQ(*Write("", "", BodyChange{}), "");

  auto gone = Write(At("vanished.body.txt"), "", BodyChange{}, "new2");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().Text().starts_with("переименовать файл тела: "));

  BodyChange odd;
  odd.mode = static_cast<BodyMode>(42);  // unknown modes keep the file
  EXPECT_EQ(*Write(At("new.body.json"), "", odd, "new"), "new.body.json");
}

TEST_F(MockBodyTest, RemoveAndStreams) {
  WriteAll(At("rule.body.txt"), "x");
  BodyChange remove;
  remove.mode = BodyMode::kRemove;
  EXPECT_EQ(*Write(At("rule.body.txt"), "", remove), "");
  EXPECT_TRUE(Names().empty());
  EXPECT_TRUE(RemoveBody(At("rule.body.txt")));  // already gone
  EXPECT_TRUE(RemoveBody(""));

  // An empty captured body writes nothing and drops the previous body.
  WriteAll(At("rule.body.json"), "{}");
  PieceReader empty("", 7);
  EXPECT_EQ(*WriteStream(dir_.path(), "rule", At("rule.body.json"), "", empty), "");
  EXPECT_TRUE(Names().empty());

  // 511 ASCII bytes and a two-byte character split by the 512-byte peek: still text.
  std::string text = std::string(511, 'a') + "ж" + std::string(3000, 'b');
  PieceReader pieces(text, 100);
  auto txt = WriteStream(dir_.path(), "rule", "", "", pieces);
  ASSERT_TRUE(txt) << txt.error().Text();
  EXPECT_EQ(*txt, "rule.body.txt");
  EXPECT_EQ(ReadAll(At("rule.body.txt")), text);

  PieceReader broken("abc", 1, 2);
  auto failed = WriteStream(dir_.path(), "rule", At("rule.body.txt"), "", broken);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "прочитать тело: сеть оборвалась");
  EXPECT_EQ(ReadAll(At("rule.body.txt")), text);
}

TEST_F(MockBodyTest, ReadBodyLoadsOnlySmallValidText) {
  WriteAll(At("a.body.json"), std::string(kMaxTextBody, 'x'));
  WriteAll(At("b.body.json"), std::string(kMaxTextBody + 1, 'x'));
  WriteAll(At("c.body.json"), "\xff\xfe");
  WriteAll(At("d.body.png"), "png");
  WriteAll(At("e.body.bin"), "text");
  auto a = ReadBody(At("a.body.json"));
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->is_text);
  EXPECT_EQ(a->text.size(), static_cast<size_t>(kMaxTextBody));
  EXPECT_EQ(a->content_type, "application/json");
  for (std::string_view name : {"b.body.json", "c.body.json", "d.body.png", "e.body.bin"}) {
    auto r = ReadBody(At(name));
    ASSERT_TRUE(r) << name;
    EXPECT_FALSE(r->is_text) << name;
    EXPECT_EQ(r->text, "") << name;
    EXPECT_EQ(r->name, name);
  }
  EXPECT_EQ(ReadBody(At("d.body.png"))->size, 3);
  EXPECT_EQ(ReadBody("")->name, "");

  fs::create_symlink(At("a.body.json"), At("l.body.json"));
  auto link = ReadBody(At("l.body.json"));
  ASSERT_FALSE(link);
  EXPECT_TRUE(link.error().Text().starts_with("открыть файл тела: "));
  // A second hard link is refused as a symbolic link is, by the same message, and both of
  // its names are refused.
  fs::create_hard_link(At("b.body.json"), At("h.body.json"));
  for (std::string_view name : {"h.body.json", "b.body.json"}) {
    auto hard = OpenBody(At(name));
    ASSERT_FALSE(hard) << name;
    EXPECT_TRUE(base::Is(hard.error(), safefs::ErrSymlink)) << hard.error().Text();
    EXPECT_EQ(hard.error().Text(),
              fmt::format("открыть файл тела: {}: {}", name, safefs::ErrSymlink.Text()));
  }
  auto missing = OpenBody(At("none.body.txt"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::IsNotExist(missing.error()));
}

}  // namespace
}  // namespace vantrell::platform::storage::vault
