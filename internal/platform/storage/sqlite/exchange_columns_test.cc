#include "internal/platform/storage/sqlite/exchange_columns.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "internal/platform/storage/sqlite/test_util.h"

namespace vantrell::platform::storage::sqlite {
namespace {

std::set<std::string> Split(const std::string& list, char sep) {
  std::set<std::string> out;
  std::stringstream in(list);
  for (std::string item; std::getline(in, item, sep);) {
    while (!item.empty() && item.front() == ' ') item.erase(0, 1);
    out.insert(item);
  }
  return out;
}

// The table knows every column the migrations make: a column added to "exchanges" and not
// here would never be written or read back.
TEST(ExchangeColumns, CoverEveryColumnOfTheTable) {
  testing::TempDir dir;
  const std::string path = dir.path() + "/workspace.db";
  {
    auto db = Database::Open(base::Context::Background(), DefaultOptions(path));
    ASSERT_TRUE(db.has_value()) << db.error().Text();
  }
  testing::RawDb raw(path);
  const auto table =
      Split(raw.Query("SELECT group_concat(name, ',') FROM pragma_table_info('exchanges')"), ',');
  EXPECT_EQ(Split(DetailColumnsSql(), ','), table);

  const std::string& insert = InsertExchangeSql();
  const auto open = insert.find('('), close = insert.find(')');
  auto written = Split(insert.substr(open + 1, close - open - 1), ',');
  for (const char* later : {"stream_messages_in", "stream_messages_out", "stream_bytes_in",
                            "stream_bytes_out", "stream_duration_ms", "stream_dropped",
                            "request_body_undecoded", "response_body_undecoded"}) {
    EXPECT_EQ(written.count(later), 0u) << later;  // written after the insert only
    written.insert(later);
  }
  EXPECT_EQ(written, table);
}

}  // namespace
}  // namespace vantrell::platform::storage::sqlite
