#include "internal/platform/storage/sqlite/message_sweep.h"

#include "internal/base/json.h"

namespace vantrell::platform::storage::sqlite {

base::Result<int64_t> DeleteOrphanMessages(
    const base::Context& ctx, Database& db,
    const std::function<std::vector<std::string>()>& spared) {
  int64_t deleted = 0;
  auto st = db.WithTransaction(ctx, [&](Conn& c) -> base::Status {
    base::json::Array ids;
    if (spared) {
      for (const std::string& id : spared()) ids.emplace_back(id);
    }
    auto stmt = c.Prepare(
        "DELETE FROM exchange_messages WHERE exchange_id NOT IN (SELECT id FROM exchanges) "
        "AND exchange_id NOT IN (SELECT value FROM json_each(?1))");
    if (!stmt) return base::Fail(stmt.error());
    stmt->Bind(1, base::json::Write(ids, base::json::Indent::kNone));
    VT_RETURN_IF_ERROR(stmt->Exec());
    deleted = c.Changes();
    return base::Ok();
  });
  if (!st) return base::Fail(base::Wrap("удалить сообщения без обменов", st.error()));
  return deleted;
}

}  // namespace vantrell::platform::storage::sqlite
