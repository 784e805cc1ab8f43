// The file stores of a workspace's content folders, as the session holds them. The session
// itself reads only the mock rules and the mock-server definitions (into its caches); the
// other stores are held for the services of their subsystems. Until a subsystem's own store
// exists, a stand-in rooted in its folder that lists nothing takes its place.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/domain/apiclient/store.h"
#include "internal/domain/mocks/rule.h"
#include "internal/domain/mocks/server_store.h"
#include "internal/domain/mocks/store.h"
#include "internal/domain/notes/note.h"
#include "internal/platform/storage/machine/store.h"

namespace vantrell::domain::uptime {
class Store;  // the monitor files, internal/domain/uptime/store.h
}  // namespace vantrell::domain::uptime

namespace vantrell::app {

struct ContentStores {
  std::shared_ptr<domain::apiclient::CollectionStore> collections;    // "collections"
  std::shared_ptr<domain::apiclient::EnvironmentStore> environments;  // "environments"
  std::shared_ptr<domain::notes::Store> notes;                        // "notes"
  std::shared_ptr<domain::mocks::Store> mocks;                        // "mocks"
  std::shared_ptr<domain::mocks::ServerStore> mock_servers;           // "mock-servers"
  std::shared_ptr<domain::uptime::Store> monitors;                    // "monitors"
};

// Makes the stores of a workspace from its cleaned folder and its machine-local state; nothing
// is read then. A store left empty by a factory is replaced by its stand-in.
using ContentStoreFactory = std::function<ContentStores(
    const std::string& directory, const platform::storage::machine::Workspace& local)>;

// The stores of `directory`, rooted in their folders: the real ones where they exist, else
// stand-ins.
ContentStores StandInStores(const std::string& directory,
                            const platform::storage::machine::Workspace& local);
// Fills every empty store of `stores` with its default.
void FillStandIns(ContentStores& stores, const std::string& directory,
                  const platform::storage::machine::Workspace& local);

}  // namespace vantrell::app
