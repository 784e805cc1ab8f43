// The program's start-up and shutdown: waits for a previous version, starts the back end,
// wires it to the desktop shell (GTK 4 with WebKitGTK), shows the main window, runs the
// event loop until the application quits, then closes the runtime (once, on every path
// past the bootstrap). SIGTERM, SIGINT and SIGHUP quit as closing the window does.
#pragma once

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/desktop/assets.h"

namespace vantrell::desktop {

inline constexpr const char* kAppName = "Vantrell";
inline constexpr const char* kAppDescription =
    "Инспекция трафика, работа с API и рабочее пространство в одном приложении";
// The program's name on the desktop: the installed desktop entry (vantrell.desktop) and icon,
// the window's class (StartupWMClass) and the notifications' desktop-entry hint.
inline constexpr const char* kDesktopId = "vantrell";

// Returns an error only when the start failed; a failing shutdown is printed here.
base::Status Run(const base::Context& ctx, FileTable frontend, bool dev, long long wait_pid);

}  // namespace vantrell::desktop
