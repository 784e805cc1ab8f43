// The migration runner: numbered scripts, each applied once in its own transaction and
// recorded in "schema_migrations".
#include "internal/platform/storage/sqlite/migrate.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "internal/base/format.h"
#include "internal/platform/storage/sqlite/sqlite.h"

namespace vantrell::platform::storage::sqlite {

base::Result<std::pair<int64_t, std::string>> ParseMigrationName(std::string_view file) {
  std::string_view stem = file;
  if (stem.ends_with(".sql")) stem.remove_suffix(4);
  size_t underscore = stem.find('_');
  if (underscore == std::string_view::npos) {
    return base::Fail(base::Errorf("имя миграции {} должно иметь вид 0001_описание.sql", file));
  }
  std::string_view digits = stem.substr(0, underscore);
  int64_t version = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), version);
  bool all_digits = !digits.empty() && std::all_of(digits.begin(), digits.end(),
                                                   [](char c) { return c >= '0' && c <= '9'; });
  if (!all_digits || ec != std::errc() || end != digits.data() + digits.size()) {
    base::Error cause = ec == std::errc::result_out_of_range && all_digits
                            ? base::Errorf("число {} слишком велико", base::Quote(digits))
                            : base::Errorf("{} не является десятичным числом", base::Quote(digits));
    return base::Fail(base::Wrapf(cause, "номер миграции в имени {} не является числом", file));
  }
  return std::pair<int64_t, std::string>(version, std::string(stem.substr(underscore + 1)));
}

base::Result<std::vector<Migration>> LoadMigrations(std::span<const MigrationFile> files) {
  std::vector<MigrationFile> sorted(files.begin(), files.end());
  std::sort(sorted.begin(), sorted.end());
  std::vector<Migration> out;
  std::map<int64_t, std::string_view> seen;
  for (const auto& [file, script] : sorted) {
    if (file.find('/') != std::string_view::npos || !file.ends_with(".sql")) continue;
    VT_ASSIGN_OR_RETURN(auto parsed, ParseMigrationName(file));
    if (auto it = seen.find(parsed.first); it != seen.end()) {
      return base::Fail(
          base::Errorf("номер миграции {} занят файлами {} и {}", parsed.first, it->second, file));
    }
    seen.emplace(parsed.first, file);
    out.push_back(Migration{parsed.first, std::move(parsed.second), script});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Migration& a, const Migration& b) { return a.version < b.version; });
  return out;
}

base::Status Database::Migrate(const base::Context& ctx) {
  return MigrateWith(ctx, EmbeddedMigrations());
}

base::Status Database::MigrateWith(const base::Context& ctx, std::span<const MigrationFile> files) {
  std::set<int64_t> applied;
  // Outside a write transaction: the table is there in all but a new file, and then this
  // reads only, so a workspace opens while another program writes to it.
  VT_RETURN_IF_ERROR(WithConn(ctx, [&](Conn& c) -> base::Status {
    if (auto st =
            c.Exec("CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY, "
                   "name TEXT NOT NULL, applied_at TEXT NOT NULL DEFAULT (datetime('now')))");
        !st) {
      return base::Fail(base::Wrap("создать таблицу версий схемы", st.error()));
    }
    auto q = c.Prepare("SELECT version FROM schema_migrations");
    if (!q) return base::Fail(base::Wrap("прочитать применённые миграции", q.error()));
    while (true) {
      auto row = q->Step();
      if (!row) return base::Fail(base::Wrap("перебрать применённые миграции", row.error()));
      if (!*row) break;
      applied.insert(q->Int(0));
    }
    return base::Ok();
  }));

  VT_ASSIGN_OR_RETURN(auto migrations, LoadMigrations(files));
  for (const Migration& m : migrations) {
    if (applied.count(m.version)) continue;
    VT_RETURN_IF_ERROR(Apply(ctx, m));
  }
  return base::Ok();
}

base::Status Database::Apply(const base::Context& ctx, const Migration& m) {
  auto tx = Begin(ctx);
  if (!tx) return base::Fail(base::Wrapf(tx.error(), "начать миграцию {}", m.version));
  Conn& c = tx->conn();
  auto fail = [&](base::Error err) -> base::Status {
    if (auto rb = tx->Rollback(); !rb) {
      return base::Fail(base::Error::Joined({std::move(err), rb.error()}));
    }
    return base::Fail(std::move(err));
  };
  // Another program instance may have applied it since the versions were read.
  {
    auto q = c.Prepare("SELECT 1 FROM schema_migrations WHERE version = ?");
    if (!q) return fail(base::Wrapf(q.error(), "начать миграцию {}", m.version));
    q->Bind(1, m.version);
    auto row = q->Step();
    if (!row) return fail(base::Wrapf(row.error(), "начать миграцию {}", m.version));
    if (*row) return base::Ok();  // the scope rolls back
  }
  if (auto st = c.Exec(m.script); !st) {
    return fail(base::Wrapf(st.error(), "выполнить миграцию {} ({})", m.version, m.name));
  }
  {
    auto ins = c.Prepare("INSERT INTO schema_migrations (version, name) VALUES (?, ?)");
    if (!ins) return fail(base::Wrapf(ins.error(), "записать применение миграции {}", m.version));
    ins->Bind(1, m.version).Bind(2, std::string_view(m.name));
    if (auto st = ins->Exec(); !st) {
      return fail(base::Wrapf(st.error(), "записать применение миграции {}", m.version));
    }
  }
  if (auto st = tx->Commit(); !st) {
    return base::Fail(base::Wrapf(st.error(), "зафиксировать миграцию {}", m.version));
  }
  return base::Ok();
}

}  // namespace vantrell::platform::storage::sqlite
