#include "internal/platform/reveal/reveal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace vantrell::platform::reveal {
namespace {

namespace fs = std::filesystem;

TEST(Reveal, ShowsTheFolderOfAFileTheFolderItselfAndRefusesMissingPaths) {
  fs::path dir = fs::temp_directory_path() / ("vt-reveal-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "sub");
  std::ofstream(dir / "sub" / "f.txt") << "x";
  fs::create_symlink("nowhere", dir / "dangling");

  std::vector<std::vector<std::string>> started;
  Starter record = [&](const std::vector<std::string>& argv) {
    started.push_back(argv);
    return base::Ok();
  };
  ASSERT_TRUE(InFileManager((dir / "sub" / "f.txt").string(), record));
  ASSERT_TRUE(InFileManager((dir / "sub/").string() + "/./", record));
  ASSERT_TRUE(InFileManager((dir / "dangling").string(), record));  // a link counts
  ASSERT_EQ(started.size(), 3u);
  EXPECT_EQ(started[0], (std::vector<std::string>{"xdg-open", (dir / "sub").string()}));
  EXPECT_EQ(started[1], (std::vector<std::string>{"xdg-open", (dir / "sub").string()}));
  EXPECT_EQ(started[2], (std::vector<std::string>{"xdg-open", dir.string()}));

  auto missing = InFileManager((dir / "gone//x").string(), record);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::Is(missing.error(), ErrPathNotFound));
  EXPECT_EQ(missing.error().Text(), "файл или папка не найдены: " + (dir / "gone/x").string());
  EXPECT_EQ(started.size(), 3u);

  auto broken = InFileManager(dir.string(), [](const std::vector<std::string>&) {
    return base::Fail("exec: \"xdg-open\": executable file not found in $PATH");
  });
  EXPECT_EQ(broken.error().Text(),
            "показать в файловом менеджере: exec: \"xdg-open\": executable file not found in "
            "$PATH");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vantrell::platform::reveal
