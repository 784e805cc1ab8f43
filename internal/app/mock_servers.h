// The one controller of running mock servers for the whole process: it starts an engine per
// definition the user switches on, answers the engines' requests from the open session's
// cached definitions, keeps on this machine which servers the user left running or open to
// the network, brings them back when a trusted workspace opens, stops them when the
// workspace changes or closes, and owns the hit journal. It also edits the definitions
// (mock_server_editing.cc).
//
// Lock order: `lifecycle_` before `mu_`; `mu_` before an engine's own lock. `mu_` is never
// held while an engine starts or stops.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/app/controllers.h"
#include "internal/app/mock_journal.h"
#include "internal/mockserver/server.h"
#include "internal/platform/safefs/small_files.h"

namespace vantrell::app {

inline constexpr int64_t kFirstMockServerPort = 9091;
inline constexpr std::string_view kNewMockServerName = "Новый мок-сервер";
// The definitions cannot be consulted: no workspace, or the server left the cache.
inline const base::Error ErrMocksUnavailable = base::Error::Sentinel("моки недоступны");

struct MockServersOptions {
  std::chrono::milliseconds journal_delay{150};
  mockserver::Limits limits;  // of every engine
  // How old a body file's last change must be before its bytes are kept in memory.
  std::chrono::milliseconds body_settle{2000};
};

class MockServers final : public MockServerController {
 public:
  void FollowDefinitions(const base::Context& ctx) override;
  MockServers(Runtime& runtime, MockServersOptions options = {});
  ~MockServers() override;

  MockServerCall Start(const base::Context& ctx, const std::string& id) override;
  MockServerCall Stop(const base::Context& ctx, const std::string& id) override;
  MockServerCall SetNetworkAccess(const base::Context& ctx, const std::string& id,
                                  bool on) override;
  std::vector<MockServerState> States() const override;
  MockServerState State(const std::string& id) const;
  std::vector<MockHit> Hits() const override { return journal_.List(); }
  void ClearHits(const std::string& id) override { journal_.Reset(id); }
  void Subscribe(MockHitsListener listener) override { journal_.Subscribe(std::move(listener)); }
  int64_t RunningCount() const override;

  base::Status Shutdown(const base::Context& ctx) override;
  base::Status StopAll(const base::Context& ctx) override;
  void StopForeign(const base::Context& ctx, const Session* keep) override;
  void Restore(const base::Context& ctx) override;
  void ResetJournal() override { journal_.Reset(""); }

  // --- editing (mock_server_editing.cc)
  base::Result<std::vector<Server>> List(const base::Context& ctx) override;
  base::Result<std::vector<Server>> Definitions() const override;
  base::Result<Server> Create(const base::Context& ctx, std::string_view name) override;
  base::Result<Server> Update(const base::Context& ctx, const std::string& id,
                              std::string_view name, int64_t port) override;
  base::Result<Server> Duplicate(const base::Context& ctx, const std::string& id) override;
  base::Status Delete(const base::Context& ctx, const std::string& id) override;
  base::Result<Server> SaveEndpoint(const base::Context& ctx, const std::string& id,
                                    domain::mocks::Endpoint endpoint,
                                    const domain::mocks::BodyChange& change) override;
  base::Result<Server> SetEndpointEnabled(const base::Context& ctx, const std::string& id,
                                          const std::string& endpoint, bool enabled) override;
  base::Result<Server> MoveEndpoint(const base::Context& ctx, const std::string& id,
                                    const std::string& endpoint, std::string_view folder) override;
  base::Result<Server> DeleteEndpoint(const base::Context& ctx, const std::string& id,
                                      const std::string& endpoint) override;
  base::Result<Server> SetFolderEnabled(const base::Context& ctx, const std::string& id,
                                        std::string_view folder, bool enabled) override;
  base::Result<Server> CreateFolder(const base::Context& ctx, const std::string& id,
                                    std::string_view parent, std::string_view name) override;
  base::Result<Server> RenameFolder(const base::Context& ctx, const std::string& id,
                                    std::string_view folder, std::string_view name) override;
  base::Result<Server> MoveFolder(const base::Context& ctx, const std::string& id,
                                  std::string_view folder, std::string_view parent) override;
  base::Result<Server> DeleteFolder(const base::Context& ctx, const std::string& id,
                                    std::string_view folder) override;

  // The first port from 9091 that neither the proxy's setting nor a cached definition takes.
  base::Result<int64_t> FreePort(const Session& session) const;
  // Stops the server when it runs and forgets its run records.
  base::Status StopServer(const base::Context& ctx, const std::string& id);
  // Stops and starts a running server again from its definition; others stay stopped.
  base::Status Restart(const base::Context& ctx, const std::shared_ptr<Session>& session,
                       const std::string& id);

 private:
  base::Status StartLocked(const base::Context& ctx, const std::shared_ptr<Session>& session,
                           const std::string& id);
  base::Status Launch(const base::Context& ctx, const std::shared_ptr<Session>& session,
                      const std::string& id);
  void Remember(const std::string& id, const base::Status& st);
  base::Status StopLocked(const base::Context& ctx, const std::string& id);
  bool IsRunning(const std::string& id) const;
  std::vector<std::string> LocalNames() const;
  base::Result<mockserver::Reply> Respond(const std::string& id, std::string_view method,
                                          std::string_view path) const;
  // The common end of an edit: the session's cache is reread; its failure is the result.
  base::Result<Server> Reread(const base::Context& ctx, Session& session,
                              base::Result<Server> changed);

  Runtime& runtime_;
  const MockServersOptions options_;
  std::mutex lifecycle_;
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<mockserver::Server>> running_;
  std::map<std::string, std::weak_ptr<Session>> owners_;
  // The name each running server had when it started: what a port clash calls it when its
  // definition no longer reads (its file edited by hand into something unusable).
  std::map<std::string, std::string> names_;
  std::map<std::string, std::string> failures_;
  MockJournal journal_;
  // Small body files of the endpoints, read again only when changed on disk; shared with
  // the engines' requests.
  std::shared_ptr<platform::safefs::SmallFiles> bodies_;
};

// The runtime's factory of the controller.
std::function<std::unique_ptr<MockServerController>(Runtime&)> MockServersFactory(
    MockServersOptions options = {});

}  // namespace vantrell::app
