#include "internal/api/mocks_service.h"

#include "internal/app/mock_batches.h"
#include "internal/app/mock_bodies.h"
#include "internal/app/mocks_from_traffic.h"
#include "internal/app/session.h"
#include "internal/base/crypto.h"

namespace vantrell::api {

namespace mocks = domain::mocks;

namespace {

std::vector<MockDTO> ToDTOs(const std::vector<mocks::Rule>& rules) {
  std::vector<MockDTO> out;
  out.reserve(rules.size());
  for (const mocks::Rule& r : rules) out.push_back(ToMockDTO(r));
  return out;
}

}  // namespace

MocksService::MocksService(const app::Sessions& sessions, Shell& shell, FileGrants& grants)
    : sessions_(sessions), shell_(shell), grants_(grants) {}

void MocksService::Bind(Binder& b) {
  VT_BIND(b, MocksService, BodyPreview);
  VT_BIND(b, MocksService, Delete);
  VT_BIND(b, MocksService, DeleteMany);
  VT_BIND(b, MocksService, Duplicate);
  VT_BIND(b, MocksService, FromExchange);
  VT_BIND(b, MocksService, FromSelection);
  VT_BIND(b, MocksService, List);
  VT_BIND(b, MocksService, New);
  VT_BIND(b, MocksService, OpenBody);
  VT_BIND(b, MocksService, Save);
  VT_BIND(b, MocksService, SetEnabled);
  VT_BIND(b, MocksService, SetEnabledMany);
  VT_BIND(b, MocksService, Unreadable);
}

base::Result<std::vector<UnreadableFileDTO>> MocksService::Unreadable(const base::Context& ctx) {
  VT_ASSIGN_OR_RETURN(auto session, sessions_.Session());
  VT_RETURN_IF_ERROR(session->ReloadMocks(ctx));
  return UnreadableDTOs(session->Stores().mocks->Unreadable());
}

base::Result<std::vector<MockDTO>> MocksService::List(const base::Context& ctx) {
  VT_ASSIGN_OR_RETURN(auto session, sessions_.Session());
  VT_RETURN_IF_ERROR(session->ReloadMocks(ctx));
  return ToDTOs(session->MockRules());
}

MockDTO MocksService::New() { return NewMockDTO("Новый мок"); }

base::Result<MockDTO> MocksService::Store(const base::Context& ctx, app::Session& session,
                                          const mocks::Rule& rule,
                                          const mocks::BodyChange& change) {
  VT_ASSIGN_OR_RETURN(mocks::Rule saved, session.Stores().mocks->Save(ctx, rule, change));
  VT_RETURN_IF_ERROR(session.ReloadMocks(ctx));
  return ToMockDTO(saved);
}

base::Result<MockDTO> MocksService::Save(const base::Context& ctx, MockDTO mock) {
  VT_ASSIGN_OR_RETURN(mocks::BodyChange change, BodyChangeFrom(mock.body, grants_));
  VT_ASSIGN_OR_RETURN(auto session, sessions_.Session());
  return Store(ctx, *session, RuleFromDTO(mock), change);
}

base::Result<MockDTO> MocksService::SetEnabled(const base::Context& ctx, std::string id,
                                               bool enabled) {
  VT_ASSIGN_OR_RETURN(auto session, sessions_.Session());
  VT_ASSIGN_OR_RETURN(mocks::Rule rule, session->Stores().mocks->Get(ctx, mocks::ID(id)));
  rule.enabled = enabled;
  return Store(ctx, *session, rule, mocks::BodyChange{});
}

base::Result<std::vector<MockDTO>> MocksService::SetEnabledMany(const base::Context& ctx,
                                                                std::vector<std::string> ids,
                                                                bool enabled) {
  auto [rules, st] = app::SetMocksEnabled(sessions_, ctx, ids, enabled);
  if (!st) return base::Fail(std::move(st).error());
  return ToDTOs(rules);
}

base::Result<MockDTO> MocksService::Duplicate(const base::Context& ctx, std::string id) {
  VT_ASSIGN_OR_RETURN(auto session, sessions_.Session());
  VT_ASSIGN_OR_RETURN(mocks::Rule rule, session->Stores().mocks->Get(ctx, mocks::ID(id)));
  rule.id = mocks::ID(base::NewUuid());
  rule.name += " (копия)";
  rule.enabled = false;
  // The copy still names the source's body file: the store copies it for the new file.
  return Store(ctx, *session, rule, mocks::BodyChange{});
}

base::Status MocksService::Delete(const base::Context& ctx, std::string id) {
  VT_ASSIGN_OR_RETURN(auto session, sessions_.Session());
  VT_RETURN_IF_ERROR(session->Stores().mocks->Delete(ctx, mocks::ID(id)));
  return session->ReloadMocks(ctx);
}

base::Result<std::vector<std::string>> MocksService::DeleteMany(const base::Context& ctx,
                                                                std::vector<std::string> ids) {
  auto [deleted, st] = app::DeleteMocks(sessions_, ctx, ids);
  if (!st) return base::Fail(std::move(st).error());
  return deleted;
}

base::Result<std::string> MocksService::BodyPath(const std::string& id) const {
  VT_ASSIGN_OR_RETURN(auto session, sessions_.Session());
  for (const mocks::Rule& r : session->MockRules()) {
    if (r.id.String() == id) return r.response.body_file;
  }
  return base::Fail(mocks::ErrMockNotFound);
}

base::Result<std::string> MocksService::BodyPreview(std::string id) {
  VT_ASSIGN_OR_RETURN(std::string path, BodyPath(id));
  if (path.empty()) return std::string();
  return app::BodyPreview(path);
}

base::Status MocksService::OpenBody(std::string id) {
  VT_ASSIGN_OR_RETURN(std::string path, BodyPath(id));
  if (path.empty()) return base::Fail(mocks::ErrMockNotFound);
  return shell_.Reveal(path);
}

base::Result<MockDraftDTO> MocksService::FromExchange(const base::Context& ctx,
                                                      std::string exchange_id) {
  VT_ASSIGN_OR_RETURN(app::MockDraft draft, app::MockFromExchange(sessions_, ctx, exchange_id));
  return ToMockDraftDTO(draft);
}

base::Result<MocksBatchDTO> MocksService::FromSelection(const base::Context& ctx,
                                                        std::vector<EndpointRefDTO> endpoints) {
  auto [batch, st] = app::MocksFromSelection(sessions_, ctx, ToEndpointRefs(endpoints));
  if (!st) return base::Fail(std::move(st).error());
  return ToMocksBatchDTO(batch);
}

}  // namespace vantrell::api
