// The service of the mocks page: the proxy's mock rules of the open workspace, listed,
// saved with their bodies, switched, duplicated and deleted. It sends no events; changes
// made by other programs reach the page as "workspace:files-changed" with the area "mocks".
#pragma once

#include <string>
#include <vector>

#include "internal/api/dispatch.h"
#include "internal/api/dto.h"
#include "internal/api/file_grants.h"
#include "internal/api/mock_draft_dto.h"
#include "internal/api/mock_dto.h"
#include "internal/api/shell.h"

namespace vantrell::app {
class Session;
class Sessions;
}  // namespace vantrell::app

namespace vantrell::api {

class MocksService final : public Service {
 public:
  MocksService(const app::Sessions& sessions, Shell& shell, FileGrants& grants = ProcessGrants());

  std::string_view ServiceName() const override { return "MocksService"; }
  void Bind(Binder& b) override;

  // Rereads the folder, then the cached rules in cache order.
  base::Result<std::vector<MockDTO>> List(const base::Context& ctx);
  // The rule files left out of the list, with their reasons.
  base::Result<std::vector<UnreadableFileDTO>> Unreadable(const base::Context& ctx);
  // The default new rule; nothing is written and no workspace is needed.
  MockDTO New();
  base::Result<MockDTO> Save(const base::Context& ctx, MockDTO mock);
  base::Result<MockDTO> SetEnabled(const base::Context& ctx, std::string id, bool enabled);
  base::Result<std::vector<MockDTO>> SetEnabledMany(const base::Context& ctx,
                                                    std::vector<std::string> ids, bool enabled);
  // A disabled copy named "<name> (копия)" with its own copy of the body file.
  base::Result<MockDTO> Duplicate(const base::Context& ctx, std::string id);
  base::Status Delete(const base::Context& ctx, std::string id);
  base::Result<std::vector<std::string>> DeleteMany(const base::Context& ctx,
                                                    std::vector<std::string> ids);
  // The image preview of the rule's body file; "" without one.
  base::Result<std::string> BodyPreview(std::string id);
  // Shows the rule's body file in the file manager.
  base::Status OpenBody(std::string id);
  // A disabled rule made from a captured exchange, with the warnings of the draft.
  base::Result<MockDraftDTO> FromExchange(const base::Context& ctx, std::string exchange_id);
  // Disabled rules for the picked endpoints that have none yet.
  base::Result<MocksBatchDTO> FromSelection(const base::Context& ctx,
                                            std::vector<EndpointRefDTO> endpoints);

 private:
  // Saves through the open workspace's store and reloads its cache.
  base::Result<MockDTO> Store(const base::Context& ctx, app::Session& session,
                              const domain::mocks::Rule& rule,
                              const domain::mocks::BodyChange& change);
  // The body file path of the first cached rule with `id` (empty when it has none).
  base::Result<std::string> BodyPath(const std::string& id) const;

  const app::Sessions& sessions_;
  Shell& shell_;
  FileGrants& grants_;
};

}  // namespace vantrell::api
