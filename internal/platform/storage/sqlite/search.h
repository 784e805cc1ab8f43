// The full-text search of exchanges: the indexed document and the query of a search text.
#pragma once

#include <string>
#include <string_view>

#include "internal/domain/traffic/exchange.h"

namespace vantrell::platform::storage::sqlite {

// At most this many bytes of each body go into the document.
inline constexpr size_t kSearchBodyLimit = 65536;

// The request line ("METHOD host+path"), the request header lines, the request body text,
// then (with a response) the response header lines and body text.
std::string SearchDocument(const domain::traffic::Exchange& e);

// What a search document is made of, as an exchange's row stores it.
struct DocumentParts {
  std::string_view method;
  std::string_view host;
  std::string_view path;
  const domain::traffic::Header* request_headers = nullptr;
  std::string_view request_body;  // inline bytes
  std::string_view request_kind;  // media kind
  // Null without a response (its body then contributes nothing either).
  const domain::traffic::Header* response_headers = nullptr;
  std::string_view response_body;
  std::string_view response_kind;
};
// The document of SearchDocument from its parts.
std::string SearchDocumentOf(const DocumentParts& parts);

// A letter or a decimal digit.
bool IsWordRune(char32_t r);

// The FTS5 query of a search text: every white-space separated word holding a letter or a
// digit becomes a quoted prefix term ("word"*, inner quotes doubled), joined by spaces so
// that all must match. Empty when no word qualifies. Nothing of the text is ever read as
// query syntax.
std::string MatchQuery(std::string_view text);

// A backslash before every backslash, "%" and "_", for LIKE ... ESCAPE '\'.
std::string EscapeLike(std::string_view text);

}  // namespace vantrell::platform::storage::sqlite
