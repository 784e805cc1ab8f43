#include "internal/base/path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantrell::base {
namespace {

struct Case {
  std::string in;
  std::string want;
};

TEST(PathTest, CleanPath) {
  const std::vector<Case> cases = {
      // Already clean.
      {"abc", "abc"}, {"abc/def", "abc/def"}, {".", "."}, {"..", ".."}, {"../..", "../.."},
      {"../../abc", "../../abc"}, {"/abc", "/abc"}, {"/", "/"},
      // Empty is the current folder.
      {"", "."},
      // Trailing slashes go.
      {"abc/", "abc"}, {"a/b/c/", "a/b/c"}, {"./", "."}, {"../", ".."}, {"/abc/", "/abc"},
      // Repeated slashes collapse.
      {"abc//def//ghi", "abc/def/ghi"}, {"//abc", "/abc"}, {"///abc", "/abc"},
      {"//abc//", "/abc"}, {"abc//", "abc"}, {"//", "/"},
      // "." elements go.
      {"abc/./def", "abc/def"}, {"/./abc/def", "/abc/def"}, {"abc/.", "abc"}, {"./abc", "abc"},
      // ".." folds, is dropped above the root and kept at the front of a relative path.
      {"abc/def/ghi/../jkl", "abc/def/jkl"}, {"abc/def/../ghi/../jkl", "abc/jkl"},
      {"abc/def/..", "abc"}, {"abc/def/../..", "."}, {"/abc/def/../..", "/"},
      {"abc/def/../../..", ".."}, {"/abc/def/../../..", "/"}, {"/..", "/"}, {"/../abc", "/abc"},
      {"abc/def/../../../ghi/jkl/../../../mno", "../../mno"}, {"a/../b:/../../c", "../c"},
      {"abc/./../def", "def"}, {"abc//./../def", "def"}, {"abc/../../././../def", "../../def"},
      // Names that only look like dots stay.
      {"a/.../b", "a/.../b"}, {"a/..b/.c", "a/..b/.c"}, {"a/b../c.", "a/b../c."},
      // Bytes are kept as they are.
      {"/папка//файл/", "/папка/файл"},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << "CleanPath(\"" << c.in << "\")";
}

TEST(PathTest, JoinPath) {
  EXPECT_EQ(JoinPath({}), "");
  EXPECT_EQ(JoinPath({"", ""}), "");
  EXPECT_EQ(JoinPath({"a"}), "a");
  EXPECT_EQ(JoinPath("a", "b"), "a/b");
  EXPECT_EQ(JoinPath("a", ""), "a");
  EXPECT_EQ(JoinPath("", "b"), "b");
  EXPECT_EQ(JoinPath("/", "a"), "/a");
  EXPECT_EQ(JoinPath("/", ""), "/");
  EXPECT_EQ(JoinPath("a/", "b"), "a/b");
  EXPECT_EQ(JoinPath("a", "/b"), "a/b");
  EXPECT_EQ(JoinPath({"/", "a", "", "b/"}), "/a/b");
  EXPECT_EQ(JoinPath({"/x", "..", "..", "y"}), "/y");
  EXPECT_EQ(JoinPath("", "."), ".");
}

TEST(PathTest, BaseDirExt) {
  struct Row {
    std::string in, base, dir, ext;
  };
  const std::vector<Row> rows = {
      {"", ".", ".", ""},
      {".", ".", ".", "."},
      {"/.", ".", "/", "."},
      {"/", "/", "/", ""},
      {"////", "/", "/", ""},
      {"/foo", "foo", "/", ""},
      {"x/", "x", "x", ""},
      {"abc", "abc", ".", ""},
      {"abc/def", "def", "abc", ""},
      {"a/b/.x", ".x", "a/b", ".x"},
      {"a/b/c.", "c.", "a/b", "."},
      {"a/b/c.x", "c.x", "a/b", ".x"},
      {"a.tar.gz", "a.tar.gz", ".", ".gz"},
      {"a.dir/b", "b", "a.dir", ""},
      {"a.dir/", "a.dir", "a.dir", ""},
      {"/a//b//", "b", "/a/b", ""},
      {"a/../b/c", "c", "b", ""},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(BaseName(r.in), r.base) << "BaseName(\"" << r.in << "\")";
    EXPECT_EQ(DirName(r.in), r.dir) << "DirName(\"" << r.in << "\")";
    EXPECT_EQ(Ext(r.in), r.ext) << "Ext(\"" << r.in << "\")";
  }
  // Only "/" and "." are their own parent.
  for (std::string p : {"/", "."}) EXPECT_EQ(DirName(p), p);
  EXPECT_TRUE(IsAbsPath("/"));
  EXPECT_TRUE(IsAbsPath("/a/.."));
  EXPECT_FALSE(IsAbsPath(""));
  EXPECT_FALSE(IsAbsPath("a/b"));
  EXPECT_FALSE(IsAbsPath("./a"));
}

TEST(PathTest, RelPath) {
  struct Row {
    std::string base, target, want;  // want "" means an error
  };
  const std::vector<Row> rows = {
      {"a/b", "a/b", "."},
      {"a/b/.", "a/b", "."},
      {"./a/b", "a/b", "."},
      {"ab/cd", "ab/cde", "../cde"},
      {"ab/cd", "ab/c", "../c"},
      {"a/b", "a/b/c/d", "c/d"},
      {"a/b", "a/b/../c", "../c"},
      {"a/b/../c", "a/b", "../b"},
      {"a/b/c", "a/c/d", "../../c/d"},
      {"a/b", "c/d", "../../c/d"},
      {"a/b/c/d/", "a/b", "../.."},
      {"../../a/b", "../../a/b/c/d", "c/d"},
      {"/a/b", "/a/b/.", "."},
      {"/ab/cd", "/ab/cde", "../cde"},
      {"/a/b", "/a/b/c/d", "c/d"},
      {"/a/b/c", "/a/c/d", "../../c/d"},
      {"/a/b", "/c/d", "../../c/d"},
      {"/a/b/c/d", "/a/b/", "../.."},
      {"/../../a/b", "/../../a/b/c/d", "c/d"},
      {"/", "/a/b", "a/b"},
      {"/a/b", "/", "../.."},
      {".", "a/b", "a/b"},
      {".", "..", ".."},
      {"..", ".", ""},
      {"..", "a", ""},
      {"../..", "..", ""},
      {"a", "/a", ""},
      {"/a", "a", ""},
  };
  for (const Row& r : rows) {
    Result<std::string> got = RelPath(r.base, r.target);
    if (r.want.empty()) {
      ASSERT_FALSE(got) << r.base << " " << r.target << " gave " << *got;
      EXPECT_EQ(got.error().Text(), "Rel: can't make " + r.target + " relative to " + r.base);
    } else {
      ASSERT_TRUE(got) << r.base << " " << r.target << ": " << got.error().Text();
      EXPECT_EQ(*got, r.want) << "RelPath(\"" << r.base << "\", \"" << r.target << "\")";
    }
  }
}

}  // namespace
}  // namespace vantrell::base
