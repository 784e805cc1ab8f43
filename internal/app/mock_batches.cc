#include "internal/app/mock_batches.h"

namespace vantrell::app {

namespace mocks = domain::mocks;

namespace {

// The loop's failure first; the reload's failure only when the loop had none.
base::Status AfterBatch(Session& session, const base::Context& ctx, base::Status loop) {
  base::Status reload = session.ReloadMocks(ctx);
  if (!loop) return loop;
  return reload;
}

}  // namespace

std::pair<std::vector<mocks::Rule>, base::Status> SetMocksEnabled(
    const Sessions& sessions, const base::Context& ctx, const std::vector<std::string>& ids,
    bool enabled) {
  std::vector<mocks::Rule> handled;
  base::Result<std::shared_ptr<Session>> session = sessions.Session();
  if (!session) return {std::move(handled), base::Fail(session.error())};
  mocks::Store& store = *(*session)->Stores().mocks;
  base::Status loop = base::Ok();
  for (const std::string& id : ids) {
    base::Result<mocks::Rule> rule = store.Get(ctx, mocks::ID(id));
    if (!rule) {
      loop = base::Fail(std::move(rule).error());
      break;
    }
    if (rule->enabled == enabled) {
      handled.push_back(std::move(*rule));
      continue;
    }
    rule->enabled = enabled;
    base::Result<mocks::Rule> saved = store.Save(ctx, *rule, mocks::BodyChange{});
    if (!saved) {
      loop = base::Fail(std::move(saved).error());
      break;
    }
    handled.push_back(std::move(*saved));
  }
  return {std::move(handled), AfterBatch(**session, ctx, std::move(loop))};
}

std::pair<std::vector<std::string>, base::Status> DeleteMocks(const Sessions& sessions,
                                                              const base::Context& ctx,
                                                              const std::vector<std::string>& ids) {
  std::vector<std::string> deleted;
  base::Result<std::shared_ptr<Session>> session = sessions.Session();
  if (!session) return {std::move(deleted), base::Fail(session.error())};
  mocks::Store& store = *(*session)->Stores().mocks;
  base::Status loop = base::Ok();
  for (const std::string& id : ids) {
    base::Status st = store.Delete(ctx, mocks::ID(id));
    if (!st && !base::Is(st.error(), mocks::ErrMockNotFound)) {
      loop = std::move(st);
      break;
    }
    deleted.push_back(id);
  }
  return {std::move(deleted), AfterBatch(**session, ctx, std::move(loop))};
}

}  // namespace vantrell::app
