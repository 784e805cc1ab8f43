// Tells the open session when files inside the workspace folder change, so that the program
// and the front end reload what the user edited elsewhere (an editor, a checkout).
//
// The whole tree is watched through inotify, one watch per folder. Every path with a
// component beginning with "." is left out (the service folder, version-control folders,
// the temporary files of safe writes). Changed paths are collected until the tree has been
// quiet for the given time; then one Change goes to the listener.
//
//   auto w = watch::Watcher::Start(dir, std::chrono::milliseconds(250), logger,
//                                  [](const watch::Change& c) { ... });
//   ...
//   (*w)->Close();
//
// The listener runs on the watcher's own delivery thread, one call at a time, never on the
// thread that reads events; events keep being collected while it runs. It must not throw.
// Calling Close from inside the listener does not wait for that delivery.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/platform/logging/logging.h"

namespace vantrell::platform::watch {

// One delivered batch.
struct Change {
  // The distinct non-empty first components of the paths (the touched top-level entries of
  // the folder), sorted by bytes. After the system lost events, every top-level entry.
  std::vector<std::string> areas;
  // Every changed path relative to the root, "/" between components, each once, sorted by
  // bytes; the root folder itself is the empty path.
  std::vector<std::string> paths;

  // Whether `areas` holds exactly `area`.
  bool Touches(std::string_view area) const;
};

using Listener = std::function<void(const Change&)>;

class Watcher {
 public:
  // Watches `root` (cleaned) and every folder below it that is not hidden. Failures:
  // "запустить наблюдение за файлами: <cause>"; a root that cannot be read, or a folder that
  // cannot get a watch ("наблюдать за <folder>: <cause>"), ends the start with no watcher.
  static base::Result<std::unique_ptr<Watcher>> Start(std::string_view root,
                                                      std::chrono::nanoseconds quiet,
                                                      std::shared_ptr<logging::Logger> logger,
                                                      Listener listener);

  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;
  // Closes (and ignores the result).
  ~Watcher();

  // Stops watching. A delivery in progress finishes first; none starts afterwards; paths not
  // yet delivered are dropped. The first call answers the result of closing the system
  // handle, later ones success.
  base::Status Close();

  // For tests: handles an event-queue overflow as the system would report one.
  void SimulateQueueOverflow();

  struct State;

 private:
  explicit Watcher(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace vantrell::platform::watch
