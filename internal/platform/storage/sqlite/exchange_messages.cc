// The WebSocket messages of the exchange repository.
#include "internal/platform/storage/sqlite/exchange_repository.h"

namespace vantrell::platform::storage::sqlite {

namespace traffic = domain::traffic;

base::Status ExchangeRepository::SaveMessages(const base::Context& ctx,
                                              const std::vector<traffic::Message>& messages) {
  if (messages.empty()) return base::Ok();
  return db_.WithTransaction(ctx, [&](Conn& c) -> base::Status {
    auto q = c.Prepare(
        "INSERT INTO exchange_messages (exchange_id, sequence, direction, kind, size, "
        "offset_ms, body, truncated) VALUES (?, ?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT (exchange_id, sequence) DO NOTHING");
    if (!q) return base::Fail(base::Wrap("подготовить запись сообщений", q.error()));
    for (const traffic::Message& m : messages) {
      q->Bind(1, std::string_view(m.exchange_id))
          .Bind(2, m.sequence)
          .Bind(3, std::string_view(m.direction))
          .Bind(4, std::string_view(m.kind))
          .Bind(5, m.size)
          .Bind(6, traffic::ToMs(m.offset));
      if (m.body.empty()) {
        q->BindNull(7);
      } else {
        q->BindBlob(7, m.body);
      }
      q->Bind(8, static_cast<int64_t>(m.truncated ? 1 : 0));
      auto st = q->Exec();
      q->Reset();
      if (!st) {
        return base::Fail(
            base::Wrapf(st.error(), "записать сообщение {} обмена {}", m.sequence, m.exchange_id));
      }
    }
    return base::Ok();
  });
}

base::Result<std::vector<traffic::Message>> ExchangeRepository::Messages(const base::Context& ctx,
                                                                         const traffic::ID& id,
                                                                         int64_t after, int limit) {
  if (limit < 1 || limit > 1000) limit = 200;
  std::vector<traffic::Message> out;
  VT_RETURN_IF_ERROR(db_.WithConn(ctx, [&](Conn& c) -> base::Status {
    auto q = c.Prepare(
        "SELECT exchange_id, sequence, direction, kind, size, offset_ms, body, truncated "
        "FROM exchange_messages WHERE exchange_id = ? AND sequence > ? ORDER BY sequence "
        "LIMIT ?");
    if (!q) return base::Fail(base::Wrapf(q.error(), "получить сообщения обмена {}", id));
    q->Bind(1, std::string_view(id)).Bind(2, after).Bind(3, static_cast<int64_t>(limit));
    bool first_step = true;
    while (true) {
      auto row = q->Step();
      if (!row) {
        if (first_step) {
          return base::Fail(base::Wrapf(row.error(), "получить сообщения обмена {}", id));
        }
        return base::Fail(base::Wrapf(row.error(), "перебрать сообщения обмена {}", id));
      }
      first_step = false;
      if (!*row) break;
      traffic::Message m;
      m.exchange_id = q->Text(0);
      m.sequence = q->Int(1);
      m.direction = q->Text(2);
      m.kind = q->Text(3);
      m.size = q->Int(4);
      m.offset = traffic::FromMs(q->Real(5));
      m.body = q->Blob(6);
      m.truncated = q->Int(7) != 0;
      out.push_back(std::move(m));
    }
    return base::Ok();
  }));
  return out;
}

}  // namespace vantrell::platform::storage::sqlite
