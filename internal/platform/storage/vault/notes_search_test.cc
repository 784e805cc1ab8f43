#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "internal/platform/storage/vault/notes.h"
#include "internal/testing/files.h"

namespace vantrell::platform::storage::vault {
namespace {

namespace fs = std::filesystem;
namespace notes = domain::notes;

class VaultNotesSearchTest : public ::testing::Test {
 protected:
  void Write(std::string_view rel, std::string_view content) {
    fs::path p = fs::path(root_) / rel;
    fs::create_directories(p.parent_path());
    vantrell::testing::WriteAll(p.string(), content);
  }
  std::vector<notes::SearchResult> Search(std::string_view q, int limit = 100) {
    auto r = store_.Search(ctx_, q, limit);
    EXPECT_TRUE(r) << r.error().Text();
    return r ? *r : std::vector<notes::SearchResult>{};
  }

  vantrell::testing::TempDir dir_;
  std::string root_ = dir_.At("notes");
  Notes store_{root_};
  base::Context ctx_;
};

TEST_F(VaultNotesSearchTest, NameMatchesComeFirstThenLowerCasedPaths) {
  EXPECT_TRUE(Search("budget").empty());  // no notes folder: no error
  Write("a/x.md", "plan\nthe budget for May\n");
  Write("z/Budget.md", "");
  Write("B/y.md", "BUDGET");
  Write(".hidden/budget.md", "budget");
  Write("a/.budget.md", "budget");
  Write("budget.txt", "budget");
  auto found = Search("  BUDGET ");
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].path, "z/Budget.md");
  EXPECT_TRUE(found[0].name_match);
  EXPECT_TRUE(found[0].hits.empty());
  EXPECT_EQ(found[1].path, "a/x.md");
  ASSERT_EQ(found[1].hits.size(), 1u);
  EXPECT_EQ(found[1].hits[0].line, 2);
  EXPECT_EQ(found[1].hits[0].snippet, "the budget for May");
  EXPECT_EQ(found[2].path, "B/y.md");
}

TEST_F(VaultNotesSearchTest, QueriesAreTrimmedAndBounded) {
  Write("n.md", std::string(200, 'q'));
  EXPECT_TRUE(Search(" \t ").empty());
  EXPECT_EQ(Search(std::string(200, 'q')).size(), 1u);
  EXPECT_TRUE(Search(std::string(201, 'q')).empty());
}

TEST_F(VaultNotesSearchTest, AtMostThreeHitsAFirstOccurrenceALineAndTheLimitAfterTheWalk) {
  Write("five.md", "x1 x\nx2\nx3\nx4\nx5");
  auto five = Search("x");
  ASSERT_EQ(five.size(), 1u);
  ASSERT_EQ(five[0].hits.size(), 3u);
  EXPECT_EQ(five[0].hits[0].line, 1);
  EXPECT_EQ(five[0].hits[0].snippet, "x1 x");
  EXPECT_EQ(five[0].hits[2].line, 3);

  for (int i = 0; i < 150; ++i) Write("many/" + std::to_string(1000 + i) + ".md", "match");
  Write("many/zz-match.md", "");  // a name match, found last in the walk
  auto limited = Search("match", 100);
  ASSERT_EQ(limited.size(), 100u);
  EXPECT_EQ(limited[0].path, "many/zz-match.md");
  EXPECT_EQ(Search("match", 0).size(), 151u);
}

TEST_F(VaultNotesSearchTest, CaseFoldingOfOtherScripts) {
  // "İ" lowers to a shorter "i": positions are counted in characters, not bytes.
  Write("tr.md", "İİİ word Ünïcode ПРИВЕТ\r\n");
  auto found = Search("привет");
  ASSERT_EQ(found.size(), 1u);
  ASSERT_EQ(found[0].hits.size(), 1u);
  EXPECT_EQ(found[0].hits[0].snippet, "İİİ word Ünïcode ПРИВЕТ");
  EXPECT_EQ(Search("ünï").size(), 1u);
}

TEST_F(VaultNotesSearchTest, YoAndYeAreOneLetter) {
  Write("Ёжик.md", "В тумане ёжик и Ёлка\n");
  Write("other.md", "ежевика\n");
  // Either spelling of the query finds either spelling in names and lines.
  for (const std::string q : {"Ежик", "ёжик", "ЁЖИК", "ежик"}) {
    SCOPED_TRACE(q);
    auto found = Search(q);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0].name_match);
    ASSERT_EQ(found[0].hits.size(), 1u);
    EXPECT_EQ(found[0].hits[0].snippet, "В тумане ёжик и Ёлка");
  }
  EXPECT_EQ(Search("елка").size(), 1u);
  EXPECT_EQ(Search("ёжев").size(), 1u);
}

TEST_F(VaultNotesSearchTest, SnippetsAreCutInCharacters) {
  std::string line;
  for (int i = 0; i < 300; ++i) line += static_cast<char>('a' + i % 26);
  struct Case {
    size_t start, length;
    std::string want;
  } cases[] = {
      {150, 5, "…" + line.substr(90, 125) + "…"},
      {60, 5, line.substr(0, 125) + "…"},
      {61, 5, "…" + line.substr(1, 125) + "…"},
      {235, 5, "…" + line.substr(175)},
      {0, 300, line},
  };
  for (const auto& c : cases) EXPECT_EQ(NoteSnippet(line, c.start, c.length), c.want) << c.start;
  EXPECT_EQ(NoteSnippet("  padded  match  ", 9, 5), "padded  match");
  EXPECT_EQ(NoteSnippet("ж\xffж match", 4, 5), "ж\uFFFDж match");
  std::string cyr;
  for (int i = 0; i < 130; ++i) cyr += "я";
  EXPECT_EQ(NoteSnippet(cyr, 65, 1), "…" + cyr.substr(5 * 2, 121 * 2) + "…");
}

TEST_F(VaultNotesSearchTest, UnreadableAndSpecialFilesArePassedOver) {
  Write("ok.md", "needle");
  fs::create_directories(root_);
  ASSERT_EQ(mkfifo((fs::path(root_) / "pipe-needle.md").c_str(), 0644), 0);
  fs::create_symlink(fs::path(root_) / "ok.md", fs::path(root_) / "link-needle.md");
  Write("big-needle.md", std::string(kMaxNoteFile + 1, 'n'));
  auto found = Search("needle");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, "ok.md");
}

TEST_F(VaultNotesSearchTest, ACancelledSearchReturnsTheContextsError) {
  Write("a.md", "x");
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  cancel();
  auto r = store_.Search(ctx, "x", 100);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), ctx.Err().error().Text());
}

// What a user who cannot read some entries gets: the search passes over them, the tree
// fails naming the folder. Returns "" or what went wrong.
std::string UnreadableEntries() {
  char tmpl[] = "/tmp/vt-notes-unreadable-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return "mkdtemp failed";
  const std::string root = std::string(tmpl) + "/notes";
  fs::create_directories(root + "/locked");
  vantrell::testing::WriteAll(root + "/locked/x.md", "needle");
  vantrell::testing::WriteAll(root + "/open.md", "needle");
  vantrell::testing::WriteAll(root + "/secret.md", "needle");
  chmod((root + "/locked").c_str(), 0);
  chmod((root + "/secret.md").c_str(), 0);
  Notes store(root);
  base::Context ctx;
  std::string problem;
  auto found = store.Search(ctx, "needle", 100);
  if (!found || found->size() != 1 || (*found)[0].path != "open.md") {
    problem =
        "search: " + (found ? std::to_string(found->size()) + " results" : found.error().Text());
  }
  auto tree = store.Tree(ctx);
  if (problem.empty() &&
      (tree || tree.error().Text().rfind("прочитать каталог locked: ", 0) != 0)) {
    problem = "tree: " + (tree ? std::string("no error") : tree.error().Text());
  }
  chmod((root + "/locked").c_str(), 0755);
  fs::remove_all(tmpl);
  return problem;
}

TEST(VaultNotesUnreadable, EntriesThatCannotBeReadArePassedOverBySearch) {
  if (geteuid() != 0) {
    EXPECT_EQ(UnreadableEntries(), "");
    return;
  }
  // Root reads everything: the checks run in a child that gave up its privileges.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    umask(022);
    std::string problem;
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
        setresuid(65534, 65534, 65534) != 0) {
      problem = "could not drop privileges";
    } else {
      problem = UnreadableEntries();
    }
    (void)!write(fds[1], problem.data(), problem.size());
    _exit(problem.empty() ? 0 : 1);
  }
  close(fds[1]);
  std::string problem;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
    problem.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(problem, "");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace vantrell::platform::storage::vault
