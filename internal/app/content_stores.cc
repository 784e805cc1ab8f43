#include "internal/app/content_stores.h"

#include "internal/base/path.h"
#include "internal/platform/storage/vault/collections.h"
#include "internal/platform/storage/vault/environments.h"
#include "internal/platform/storage/vault/mock_servers.h"
#include "internal/platform/storage/vault/mocks.h"
#include "internal/platform/storage/vault/monitors.h"
#include "internal/platform/storage/vault/notes.h"

namespace vantrell::app {
void FillStandIns(ContentStores& s, const std::string& directory,
                  const platform::storage::machine::Workspace& local) {
  namespace vault = platform::storage::vault;
  namespace machine = platform::storage::machine;
  const std::string dir = base::CleanPath(directory);
  if (!s.collections)
    s.collections = std::make_shared<vault::Collections>(base::JoinPath(dir, "collections"));
  if (!s.environments) {
    vault::PrivateFile secrets{local.File(machine::kSecretsFile),
                               [local](const base::json::Value& v) {
                                 return local.WritePrivateJSON(machine::kSecretsFile, v);
                               }};
    s.environments = std::make_shared<vault::Environments>(base::JoinPath(dir, "environments"),
                                                           std::move(secrets));
  }
  if (!s.notes)
    s.notes = std::make_shared<platform::storage::vault::Notes>(base::JoinPath(dir, "notes"));
  if (!s.mocks)
    s.mocks = std::make_shared<platform::storage::vault::Mocks>(base::JoinPath(dir, "mocks"));
  if (!s.mock_servers)
    s.mock_servers = std::make_shared<platform::storage::vault::MockServers>(
        base::JoinPath(dir, "mock-servers"));
  if (!s.monitors)
    s.monitors =
        std::make_shared<platform::storage::vault::Monitors>(base::JoinPath(dir, "monitors"));
}

ContentStores StandInStores(const std::string& directory,
                            const platform::storage::machine::Workspace& local) {
  ContentStores s;
  FillStandIns(s, directory, local);
  return s;
}

}  // namespace vantrell::app
