// Tells the open session when files inside the workspace folder change, so that the program
// and the front end reload what the user edited elsewhere (an editor, a checkout).
//
// The whole tree is watched through inotify, one watch per folder. Every path with a
// component beginning with "." is left out (the service folder, version-control folders,
// the temporary files of safe writes). Changed paths are collected until the tree has been
// quiet for the given time, or for at most kMaxWait after the first of them when changes
// never pause (a log being written, a build); then one Change goes to the listener.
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

// The longest a change waits for the tree to become quiet before it is delivered anyway.
inline constexpr std::chrono::milliseconds kMaxWait{1000};
// The most paths one Change lists; the areas always name every touched entry.
inline constexpr size_t kMaxPaths = 1000;

// One delivered batch.
struct Change {
  // The distinct non-empty first components of the paths (the touched top-level entries of
  // the folder), sorted by bytes. After the system lost events, every top-level entry.
  std::vector<std::string> areas;
  // Every changed path relative to the root, "/" between components, each once, sorted by
  // bytes; the root folder itself is the empty path. At most kMaxPaths: the first ones in
  // byte order, `omitted` telling how many more there were.
  std::vector<std::string> paths;
  size_t omitted = 0;
  // The watched folder itself was removed or moved away (or replaced by another folder of
  // its name): nothing below the old path belongs to what was watched any more.
  bool root_gone = false;

  // Whether `areas` holds exactly `area`.
  bool Touches(std::string_view area) const;
};

using Listener = std::function<void(const Change&)>;

class Watcher {
 public:
  // Watches `root` (cleaned) and every folder below it that is not hidden. Failures:
  // "запустить наблюдение за файлами: <cause>"; a root that cannot be read, or a folder that
  // cannot get a watch ("наблюдать за <folder>: <cause>"), ends the start with no watcher.
  // `hidden_files`: files below hidden folders that are watched all the same (relative,
  // "/" between components, such as ".vantrell/workspace.json"); their folder gets a watch
  // of its own when it is there at the start, and only those files of it are delivered.
  static base::Result<std::unique_ptr<Watcher>> Start(std::string_view root,
                                                      std::chrono::nanoseconds quiet,
                                                      std::shared_ptr<logging::Logger> logger,
                                                      Listener listener,
                                                      std::vector<std::string> hidden_files = {});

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
