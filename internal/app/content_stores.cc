#include "internal/app/content_stores.h"

#include "internal/base/path.h"
#include "internal/platform/storage/vault/mock_servers.h"
#include "internal/platform/storage/vault/mocks.h"
#include "internal/platform/storage/vault/monitors.h"
#include "internal/platform/storage/vault/notes.h"

namespace vantrell::app {
namespace {

template <typename Base>
class Rooted : public Base {
 public:
  explicit Rooted(std::string root) : root_(std::move(root)) {}
  const std::string& Root() const override { return root_; }

 private:
  std::string root_;
};

}  // namespace

void FillStandIns(ContentStores& s, const std::string& directory) {
  const std::string dir = base::CleanPath(directory);
  if (!s.collections)
    s.collections = std::make_shared<Rooted<CollectionStore>>(base::JoinPath(dir, "collections"));
  if (!s.environments)
    s.environments =
        std::make_shared<Rooted<EnvironmentStore>>(base::JoinPath(dir, "environments"));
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

ContentStores StandInStores(const std::string& directory) {
  ContentStores s;
  FillStandIns(s, directory);
  return s;
}

}  // namespace vantrell::app
