// Files a cloned or hand-edited workspace holds in its content folders, read by the stores the
// program opens on them: a saved request under "collections", an environment under
// "environments" (and the machine's private file of secret values), a mock rule under
// "mocks", a monitor under "monitors" and a note under "notes". Beyond not crashing: what a listing
// shows is found again by its identifier as the same record, and a note reads back byte for byte.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/fuzz_input.h"
#include "internal/platform/storage/vault/collections.h"
#include "internal/platform/storage/vault/environments.h"
#include "internal/platform/storage/vault/mocks.h"
#include "internal/platform/storage/vault/monitors.h"
#include "internal/platform/storage/vault/notes.h"
#include "internal/platform/storage/vault/rule_files.h"

namespace {

using namespace vantrell;
namespace fs = std::filesystem;
namespace vault = platform::storage::vault;

const std::string& Root() {
  static const std::string dir =
      (fs::temp_directory_path() / ("vt-fuzz-content-" + std::to_string(getpid()))).string();
  return dir;
}

void Write(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
}

void Collections(const base::Context& ctx, const fs::path& root, std::string_view bytes) {
  Write(root / "F" / ("a" + std::string(vault::kRequestSuffix)), bytes);
  vault::Collections store(root.string());
  auto tree = store.Tree(ctx);
  if (!tree) return;
  std::vector<const domain::apiclient::Node*> todo;
  for (const auto& n : *tree) todo.push_back(&n);
  while (!todo.empty()) {
    const domain::apiclient::Node* n = todo.back();
    todo.pop_back();
    for (const auto& c : n->children) todo.push_back(&c);
    if (n->kind != domain::apiclient::kNodeRequest) continue;
    auto got = store.Get(ctx, n->id);
    if (got) VT_FUZZ_CHECK(got->id == n->id);
  }
}

void Environments(const base::Context& ctx, const fs::path& root, std::string_view bytes,
                  std::string_view secrets) {
  const fs::path secrets_path = root.parent_path() / "secrets.json";
  Write(root / ("e" + std::string(vault::kEnvironmentSuffix)), bytes);
  Write(secrets_path, secrets);
  vault::Environments store(
      root.string(), vault::PrivateFile{secrets_path.string(),
                                        [](const base::json::Value&) { return base::Status(); }});
  auto list = store.List(ctx);
  if (!list) return;
  for (const auto& e : *list) {
    auto got = store.Get(ctx, e.id);
    VT_FUZZ_CHECK(got.has_value());
    VT_FUZZ_CHECK(*got == e);
  }
}

void Mocks(const base::Context& ctx, const fs::path& root, std::string_view bytes) {
  Write(root / ("r" + std::string(vault::kMockSuffix)), bytes);
  vault::Mocks store(root.string());
  auto list = store.List(ctx);
  if (!list) return;
  for (const auto& r : *list) {
    auto got = store.Get(ctx, r.id);
    VT_FUZZ_CHECK(got.has_value());
    VT_FUZZ_CHECK(*got == r);
  }
}

void Monitors(const base::Context& ctx, const fs::path& root, std::string_view bytes) {
  Write(root / "F" / ("m" + std::string(vault::kMonitorSuffix)), bytes);
  vault::Monitors store(root.string());
  (void)store.Tree(ctx);
  auto list = store.List(ctx);
  if (!list) return;
  for (const auto& m : *list) {
    auto got = store.Get(ctx, m.monitor.id);
    VT_FUZZ_CHECK(got.has_value());
    VT_FUZZ_CHECK(*got == m);
  }
}

void Notes(const base::Context& ctx, const fs::path& root, std::string_view bytes,
           std::string_view query) {
  Write(root / "F" / "n.md", bytes);
  vault::Notes store(root.string());
  (void)store.Tree(ctx);
  auto note = store.Read(ctx, "F/n.md");
  VT_FUZZ_CHECK(note.has_value());
  VT_FUZZ_CHECK(note->content == bytes);
  (void)store.Search(ctx, query, 10);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const fs::path root = Root();
  std::error_code ec;
  fs::remove_all(root, ec);
  const base::Context ctx = base::Context::Background();
  Collections(ctx, root / "collections", in.Next());
  std::string_view env = in.Next();
  Environments(ctx, root / "environments", env, in.Next());
  Monitors(ctx, root / "monitors", in.Next());
  Mocks(ctx, root / "mocks", in.Next());
  std::string_view note = in.Next();
  Notes(ctx, root / "notes", note, in.Next());
  fs::remove_all(root, ec);
  return 0;
}
