// Files a cloned workspace or a damaged per-user folder can hold, read by the program's own
// readers: the workspace manifest, the breakpoints file, the settings file, the recent list,
// saved requests and environments. Beyond not crashing: a manifest refusal names the file,
// and what the settings and recent-list readers accept is written back and read to the same
// record; normalised requests and environments normalise to themselves.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/fuzz_input.h"
#include "internal/base/json.h"
#include "internal/config/config.h"
#include "internal/config/recent.h"
#include "internal/domain/apiclient/environment.h"
#include "internal/domain/apiclient/request.h"
#include "internal/platform/storage/vault/breakpoints.h"
#include "internal/platform/storage/vault/workspace.h"

namespace {

using namespace vantrell;
namespace fs = std::filesystem;

const std::string& Folder() {
  static const std::string dir =
      (fs::temp_directory_path() / ("vt-fuzz-workspace-" + std::to_string(getpid()))).string();
  return dir;
}

void Write(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
}

void Manifest(std::string_view bytes) {
  Write(Folder() + "/.vantrell/workspace.json", bytes);
  auto ws = platform::storage::vault::ReadWorkspace(Folder());
  if (!ws) {
    // A failure names the manifest, except the refusal of a newer format, which names the
    // version instead.
    const std::string text = ws.error().Text();
    VT_FUZZ_CHECK(text.find("workspace.json") != std::string::npos ||
                  text.starts_with("пространство создано более новой версией Vantrell"));
  }
}

void Breakpoints(std::string_view bytes) {
  const std::string path = Folder() + "/breakpoints.json";
  Write(path, bytes);
  domain::mocks::Breakpoints b;
  (void)platform::storage::vault::ReadBreakpointsFile(path, &b);
}

void Settings(std::string_view bytes) {
  auto c = config::Decode(bytes);
  if (!c) return;
  auto again = config::Decode(config::Encode(*c));
  VT_FUZZ_CHECK(again.has_value());
  VT_FUZZ_CHECK(config::Encode(*again) == config::Encode(*c));
}

void Recent(std::string_view bytes) {
  auto r = config::internal::DecodeRecent(bytes);
  if (!r) return;
  auto encoded = config::internal::EncodeRecent(*r);
  if (!encoded) return;  // a time without an RFC 3339 form is refused on writing
  auto again = config::internal::DecodeRecent(*encoded);
  VT_FUZZ_CHECK(again.has_value());
  VT_FUZZ_CHECK(config::internal::EncodeRecent(*again).value_or("") == *encoded);
}

void ApiClient(std::string_view bytes) {
  auto v = base::json::Parse(bytes);
  if (!v) return;
  domain::apiclient::Request r;
  if (domain::apiclient::FromJson(*v, "", r)) {
    domain::apiclient::Request n = r.Normalize();
    VT_FUZZ_CHECK(n.Normalize() == n);
    domain::apiclient::Request back;
    VT_FUZZ_CHECK(domain::apiclient::FromJson(domain::apiclient::ToJson(n), "", back));
    VT_FUZZ_CHECK(back == n);
    (void)n.Validate();
  }
  domain::apiclient::Environment e;
  if (domain::apiclient::FromJson(*v, "", e)) {
    domain::apiclient::Environment n = e.Normalize();
    VT_FUZZ_CHECK(n.Normalize() == n);
    domain::apiclient::Resolver resolver(n.variables, nullptr);
    (void)resolver.Resolve(n.name);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::error_code ec;
  fs::create_directories(Folder() + "/.vantrell", ec);
  Manifest(bytes);
  Breakpoints(bytes);
  Settings(bytes);
  Recent(bytes);
  ApiClient(bytes);
  fs::remove_all(Folder(), ec);
  return 0;
}
