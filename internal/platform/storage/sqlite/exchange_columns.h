// The columns of "exchanges" in one table: each column's name, how the insert binds it from
// an Exchange and how a row read back fills a Detail and a Summary. The insert statement, its
// binds, the column lists and the scans are all made from this table, so they cannot drift
// apart.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/domain/traffic/exchange.h"
#include "internal/domain/traffic/repository.h"
#include "internal/platform/storage/sqlite/sqlite.h"

namespace vantrell::platform::storage::sqlite {

// The columns of an exchange that take work to make (encoded headers, host, path, start
// time), made ahead of the insert.
struct ExchangeRow final : domain::traffic::PreparedRow {
  std::string host;
  std::string path;
  std::string request_headers;
  std::string response_headers;
  std::string started_at;
};
ExchangeRow PrepareExchangeRow(const domain::traffic::Exchange& e);

// "INSERT INTO exchanges (...) VALUES (...) ON CONFLICT (id) DO NOTHING" over every column
// a new exchange sets (all but the stream summary, which SaveStream writes later).
const std::string& InsertExchangeSql();
// Binds the parameters of InsertExchangeSql for `e` numbered `sequence`, with its prepared
// columns when given (made here otherwise).
void BindExchange(Stmt& s, const domain::traffic::Exchange& e, int64_t sequence,
                  const ExchangeRow* row = nullptr);

// The column list of a detail ("id, sequence, ..."), in the order ScanDetail reads it;
// without bodies, the two inline body columns are read as empty blobs.
const std::string& DetailColumnsSql(bool with_bodies = true);
// The detail of the current row of a statement that selected DetailColumnsSql().
base::Result<domain::traffic::Detail> ScanDetail(const Stmt& s);

// The column list of a summary of the exchange list, in the order ScanSummary reads it.
const std::string& SummaryColumnsSql();
// The summary of the current row of a statement that selected SummaryColumnsSql().
base::Result<domain::traffic::Summary> ScanSummary(const Stmt& s);

// A stored start time read back; the error names the exchange.
base::Result<base::Time> ParseStoredTime(const std::string& text, const std::string& id);

}  // namespace vantrell::platform::storage::sqlite
