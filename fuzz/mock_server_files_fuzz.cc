// Files a cloned or hand-edited workspace can hold under "mock-servers", read by the
// mock-server store: a server manifest, an endpoint file and a server in the older
// single-file format. Beyond not crashing: every listed server passes validation, a second
// listing gives the same servers, and each listed server is found again by its identifier.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/fuzz_input.h"
#include "internal/platform/storage/vault/mock_servers.h"

namespace {

using namespace vantrell;
namespace fs = std::filesystem;

const std::string& Root() {
  static const std::string dir =
      (fs::temp_directory_path() / ("vt-fuzz-mock-servers-" + std::to_string(getpid()))).string();
  return dir;
}

void Write(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const fs::path root = Root();
  std::error_code ec;
  fs::remove_all(root, ec);
  Write(root / "S" / "server.json", in.Next());
  Write(root / "S" / "api" / "e.endpoint.json", in.Next());
  Write(root / "old.server.json", in.Next());

  platform::storage::vault::MockServers store(root.string());
  const base::Context ctx = base::Context::Background();
  auto first = store.List(ctx);
  if (first) {
    auto second = store.List(ctx);
    VT_FUZZ_CHECK(second.has_value());
    VT_FUZZ_CHECK(*second == *first);
    for (const domain::mocks::Server& s : *first) {
      VT_FUZZ_CHECK(s.Validate().has_value());
      auto again = store.Get(ctx, s.id);
      VT_FUZZ_CHECK(again.has_value());
      VT_FUZZ_CHECK(*again == s);
    }
  }
  fs::remove_all(root, ec);
  return 0;
}
