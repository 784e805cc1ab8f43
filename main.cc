// Vantrell: the entry point. Reads the flags, takes the embedded front end and hands over to
// the desktop shell.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "internal/app/updates.h"
#include "internal/base/context.h"
#include "internal/base/process.h"
#include "internal/desktop/assets.h"
#include "internal/desktop/flags.h"
#include "internal/desktop/run.h"

int main(int argc, char** argv) {
  using namespace vantrell;
  // Every connection, workspace file and listener takes a descriptor.
  (void)base::RaiseDescriptorLimit();
  std::vector<std::string_view> args(argv + 1, argv + argc);
  desktop::ParsedFlags parsed = desktop::ParseFlags(argc > 0 ? argv[0] : "vantrell", args);
  if (parsed.outcome != desktop::ParsedFlags::Outcome::kRun) {
    std::fputs(parsed.message.c_str(), stderr);
    return parsed.outcome == desktop::ParsedFlags::Outcome::kHelp ? 0 : 2;
  }
  // Only a start that goes on to open the window counts, and it counts before anything that
  // can fail: a new build that keeps crashing is still counted, and its third start puts the
  // previous build back. Help and bad flags never reach this.
  if (app::CountStart() == app::Recovery::kRestarted) return 0;
  desktop::FileTable frontend = desktop::FrontendFiles();
  base::Status started = base::Ok();
  if (!desktop::Assets(frontend).Find("/")) {
    started = base::Fail(base::Wrap("подключить ресурсы интерфейса",
                                    base::Error::New("в программе нет index.html")));
  } else {
    started = desktop::Run(base::Context::Background(), frontend, parsed.flags.dev,
                           parsed.flags.wait_pid);
  }
  if (!started) {
    std::fprintf(stderr, "Vantrell не запустился: %s\n", started.error().Text().c_str());
    return 1;
  }
  return 0;
}
