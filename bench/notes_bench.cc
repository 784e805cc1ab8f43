// Notes search and tree on a warm folder, beside GNU grep and ripgrep on the same files:
// 1000 notes of 20 KiB (about 20 MiB) for the search, 5000 notes in 200 folders for the tree.
// ripgrep is for this benchmark only (Debian's `ripgrep`); without it its line is skipped.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "internal/base/process.h"
#include "internal/platform/storage/vault/notes.h"

namespace {

namespace fs = std::filesystem;
using vantrell::platform::storage::vault::Notes;

constexpr const char* kQuery = "quarterly-budget";

const std::string& SearchFolder() {
  static const std::string dir = [] {
    std::string d = (fs::temp_directory_path() / "vt-notes-bench-search").string();
    fs::remove_all(d);
    std::mt19937 rng(7);
    const char* words[] = {"plan",   "meeting", "отчёт",  "release", "budget",
                           "проект", "notes",   "deploy", "идея",    "review"};
    for (int i = 0; i < 1000; ++i) {
      fs::path p =
          fs::path(d) / ("folder" + std::to_string(i % 40)) / ("note" + std::to_string(i) + ".md");
      fs::create_directories(p.parent_path());
      std::ofstream out(p);
      size_t written = 0;
      int line = 0;
      while (written < 20 * 1024) {
        std::string text = "- ";
        for (int w = 0; w < 12; ++w) text += std::string(words[rng() % 10]) + " ";
        if (i % 50 == 0 && line == 100) text += kQuery;
        text += "\n";
        out << text;
        written += text.size();
        ++line;
      }
    }
    return d;
  }();
  return dir;
}

const std::string& TreeFolder() {
  static const std::string dir = [] {
    std::string d = (fs::temp_directory_path() / "vt-notes-bench-tree").string();
    fs::remove_all(d);
    for (int i = 0; i < 5000; ++i) {
      fs::path p = fs::path(d) / ("Folder " + std::to_string(i % 200)) /
                   ("Note " + std::to_string(i) + ".md");
      fs::create_directories(p.parent_path());
      std::ofstream(p) << "# note\n";
    }
    return d;
  }();
  return dir;
}

long MaxRssKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void BM_NotesSearch(benchmark::State& state) {
  Notes store(SearchFolder());
  vantrell::base::Context ctx;
  (void)store.Search(ctx, kQuery, 100);  // warm the page cache
  long before = MaxRssKiB();
  size_t found = 0;
  for (auto _ : state) {
    auto r = store.Search(ctx, kQuery, 100);
    found = r ? r->size() : 0;
  }
  state.counters["results"] = static_cast<double>(found);
  state.counters["max_rss_growth_MiB"] = static_cast<double>(MaxRssKiB() - before) / 1024.0;
}
BENCHMARK(BM_NotesSearch)->Unit(benchmark::kMillisecond)->UseRealTime();

void RunTool(benchmark::State& state, std::vector<std::string> argv) {
  vantrell::base::Context ctx;
  for (auto _ : state) {
    auto r = vantrell::base::Run(ctx, argv);
    if (!r) {
      state.SkipWithError(r.error().Text().c_str());
      return;
    }
  }
}

void BM_GrepSameFolder(benchmark::State& state) {
  RunTool(state, {"grep", "-rniF", "--include=*.md", kQuery, SearchFolder()});
}
BENCHMARK(BM_GrepSameFolder)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RipgrepSameFolder(benchmark::State& state) {
  RunTool(state, {"rg", "-niF", "-g", "*.md", kQuery, SearchFolder()});
}
BENCHMARK(BM_RipgrepSameFolder)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NotesTree(benchmark::State& state) {
  Notes store(TreeFolder());
  vantrell::base::Context ctx;
  for (auto _ : state) benchmark::DoNotOptimize(store.Tree(ctx));
}
BENCHMARK(BM_NotesTree)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
