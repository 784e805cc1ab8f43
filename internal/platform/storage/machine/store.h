// Machine-local workspace state: the facts about a workspace folder that belong to this
// machine and user rather than to the folder, which may be shared through version control
// (trust, the active environment, the mock servers to run, the breakpoint rules, the values
// of secret variables). One small folder per workspace folder under the per-user data folder
// holds them, named by a digest of the folder's cleaned path.
//
//   machine::Store store(layout.WorkspaceStates());
//   machine::Workspace ws = store.For(directory);
//   machine::State state;
//   ws.Update([](machine::State& s) { s.trusted = true; }, &state);
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/domain/mocks/breakpoint.h"
#include "internal/platform/storage/vault/workspace.h"

namespace vantrell::platform::storage::machine {

using LocalMockServer = vault::LocalMockServer;

inline constexpr std::string_view kStateFile = "state.json";
inline constexpr std::string_view kBreakpointsFile = "breakpoints.json";
// The values of environment variables marked secret; written only with mode 0600.
inline constexpr std::string_view kSecretsFile = "environment-secrets.json";

// "state.json".
struct State {
  // The workspace folder's cleaned path; written for the reader of the file, and on reading
  // always the path the state was looked up for.
  std::string directory;
  // Decided once, at the first activation on this machine; later only ever set to true.
  bool trusted = false;
  std::string active_environment;  // left out of the file when empty
  // Mock-server identifier to its flags; left out when empty, false flags left out.
  std::map<std::string, LocalMockServer> mock_servers;

  friend bool operator==(const State&, const State&) = default;
};

// The state folder's name for a workspace folder: the first 16 bytes of the SHA-256 of its
// cleaned path, as 32 lower-case hex digits. No case folding, no link resolving.
std::string StateKey(std::string_view directory);

// The state of one workspace folder. Cheap to copy; copies share the store's lock.
class Workspace {
 public:
  const std::string& Directory() const { return directory_; }
  const std::string& StateFolder() const { return folder_; }
  // The path of a file in the state folder.
  std::string File(std::string_view name) const;

  // Whether "state.json" exists (following links).
  bool Known() const;

  // The stored state; a missing file gives a state holding only the folder path and no
  // error. On any other failure `out` holds that same state and the error is returned.
  base::Status Read(State* out) const;

  // Reads, applies `change`, creates the state folder (mode 0700) and replaces "state.json",
  // all under the store's lock. A file that was read and is no state (it does not parse, or
  // is too large) is moved aside to "state.json.bad-<unix seconds>" and counts as missing;
  // any other read failure is returned and nothing is changed (`change` is not called, `out`
  // gets the empty state). `out` (may be null) gets the changed state even when writing it
  // failed. `change` must not call Read or Update.
  base::Status Update(const std::function<void(State&)>& change, State* out = nullptr) const;

  // One mock server's flags through Update: `change` gets the current flags (both false when
  // there is no entry) and answers whether to keep the entry; otherwise it is removed.
  base::Status UpdateMockServer(std::string_view id,
                                const std::function<bool(LocalMockServer&)>& change,
                                State* out = nullptr) const;

  // The breakpoint rule set; a missing file gives the defaults (on, no rules) and no error,
  // any other failure the defaults and the error. Not under the store's lock.
  base::Status Breakpoints(domain::mocks::Breakpoints* out) const;
  // Creates the state folder and replaces "breakpoints.json". Not under the store's lock:
  // callers keep their own order.
  base::Status SaveBreakpoints(const domain::mocks::Breakpoints& set) const;

  // Replaces a file of the state folder with `value` as two-space JSON and a final line feed,
  // readable only by the user: the file gets mode 0600 whatever mode an earlier file had.
  base::Status WritePrivateJSON(std::string_view name, const base::json::Value& value) const;

 private:
  friend class Store;
  Workspace(std::shared_ptr<std::mutex> mu, std::string directory, std::string folder)
      : mu_(std::move(mu)), directory_(std::move(directory)), folder_(std::move(folder)) {}

  // `damaged` (may be null) tells a file that was read but holds no state.
  base::Status ReadLocked(State* out, bool* damaged) const;
  base::Status EnsureFolder() const;

  std::shared_ptr<std::mutex> mu_;
  std::string directory_;
  std::string folder_;
};

class Store {
 public:
  // `root` is the "workspaces" folder of the per-user data folder; nothing is created yet.
  explicit Store(std::string root);

  const std::string& Root() const { return root_; }
  // Computes the state folder of a workspace folder; touches no file.
  Workspace For(std::string_view directory) const;

 private:
  std::string root_;
  // One lock for every workspace of the store: two updates of a state never interleave.
  std::shared_ptr<std::mutex> mu_;
};

}  // namespace vantrell::platform::storage::machine
