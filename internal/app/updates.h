// The process-wide update controller: the state the user sees, checks on demand and on a
// schedule, background downloads of the offered build, installation in place with a restart,
// and at start-up the confirmation or rollback of a freshly installed build.
//
//   auto updates = NewUpdates(runtime, {.feed_address = ..., .feed_keys = {...}});
//   updates->Recover();            // start-up, before any window
//   updates->SetQuit(quit); updates->Start();
//   updates->MarkStarted();        // once the window is shown
//   updates->Close();              // shutdown, first of all
//
// One mutex guards the state; listeners run outside it. A working flag makes check, download
// and installation mutually exclusive. Background tasks hold the controller's state by
// shared pointer; Close does not wait for them, destruction does.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/app/controllers.h"
#include "internal/base/error.h"
#include "internal/platform/updater/http_client.h"
#include "internal/platform/updater/install.h"

namespace vantrell::app {

class Runtime;

struct UpdatesOptions {
  std::string feed_address;            // the build setting; "VANTRELL_UPDATE_FEED" wins
  std::vector<std::string> feed_keys;  // base64 texts of the public keys
  // Finds the installation (LocateInstallation when empty).
  std::function<base::Result<platform::updater::Installation>()> locate;
  // Starts an installation handing over to it (with "-wait-pid=" and this process's id when
  // empty).
  std::function<base::Status(const platform::updater::Installation&)> launch;
  // HTTP clients of the feed (30 s) and of downloads (no limit); defaults when empty.
  std::shared_ptr<const platform::updater::HttpClient> feed_client;
  std::shared_ptr<const platform::updater::HttpClient> download_client;
  // The environment ("VANTRELL_UPDATE_FEED"); the process's when empty.
  std::function<std::string(const char*)> getenv;
  std::string version;  // the running version; kVersion when empty
  // Fixed by the program; tests shorten them.
  std::chrono::milliseconds first_check{std::chrono::seconds(60)};
  std::chrono::milliseconds period{std::chrono::hours(6)};
  std::chrono::milliseconds confirm_after{std::chrono::seconds(20)};
  std::chrono::milliseconds progress_every{200};
};

std::unique_ptr<UpdateController> NewUpdates(Runtime& runtime, UpdatesOptions options);

// The runtime's factory for the program and the harness.
std::function<std::unique_ptr<UpdateController>(Runtime&)> UpdatesFactory(UpdatesOptions options);

// The first step of a start that goes on to open the window (after the flags), before it
// waits for its predecessor or does anything else that can fail: a start of the build that a
// pending installation put in place is counted in the record at once, and its third
// unconfirmed start puts the previous build back and starts it (kRestarted: the process then
// ends with status 0 at once). The counted start holds a lock until it is confirmed or ends;
// a second instance of the build meanwhile is not counted and leaves the record to the
// first. Recover goes on from the counted record. `version` is the build's own when empty.
Recovery CountStart(std::string_view version = {});

// "a b  c" -> {"a", "b", "c"}.
std::vector<std::string> SplitKeys(std::string_view text);

}  // namespace vantrell::app
