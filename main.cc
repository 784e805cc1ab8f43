// Vantrell: the entry point. For now a placeholder that prepares the per-user folders and
// the log and records the start.
#include <cstdio>
#include <string_view>

#include "internal/config/recent.h"
#include "internal/config/store.h"
#include "internal/platform/logging/logging.h"
#include "internal/platform/paths/paths.h"

namespace {

constexpr const char* kUsage =
    "Usage of vantrell:\n  -dev\n    \tdevelopment mode: log to standard error too\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace vantrell::platform;
  bool dev = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "-dev" || arg == "--dev") {
      dev = true;
    } else if (arg == "-h" || arg == "-help" || arg == "--h" || arg == "--help") {
      std::fputs(kUsage, stderr);
      return 0;
    } else {
      std::fprintf(stderr, "flag provided but not defined: %s\n%s", argv[i], kUsage);
      return 2;
    }
  }

  auto layout = paths::Resolve();
  if (!layout) {
    std::fprintf(stderr, "Vantrell не запустился: %s\n", layout.error().Text().c_str());
    return 1;
  }
  auto settings = vantrell::config::Load(layout->ConfigFile());
  if (!settings.store) {
    std::fprintf(stderr, "Vantrell не запустился: %s\n", settings.error->Text().c_str());
    return 1;
  }
  auto log = logging::Logger::New(
      layout->Logs, logging::ParseLevel(settings.store->Current().log_level), dev);
  if (!log) {
    std::fprintf(stderr, "Vantrell не запустился: %s\n", log.error().Text().c_str());
    return 1;
  }
  if (settings.error) {
    (*log)->Warn("настройки восстановлены", {{"error", *settings.error}});
  }
  auto recent = vantrell::config::LoadRecent(layout->RecentWorkspacesFile());
  if (!recent.store) {
    std::fprintf(stderr, "Vantrell не запустился: %s\n", recent.error->Text().c_str());
    return 1;
  }
  if (recent.error) {
    (*log)->Warn("настройки восстановлены", {{"error", *recent.error}});
  }
  (*log)->Info("ядро запущено", {{"data", layout->Data}});
  if (auto closed = (*log)->Close(); !closed) {
    std::fprintf(stderr, "Vantrell: ошибка при завершении: закрыть журнал: %s\n",
                 closed.error().Text().c_str());
    return 1;
  }
  return 0;
}
