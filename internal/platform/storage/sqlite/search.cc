#include "internal/platform/storage/sqlite/search.h"

#include <vector>

#include "internal/base/text.h"

namespace vantrell::platform::storage::sqlite {
namespace {

namespace traffic = domain::traffic;

void WriteHeaders(std::string& out, const traffic::Header& headers) {
  for (const auto& [name, values] : headers) {  // names in byte order
    for (const auto& value : values) {
      out.append(name).append(": ").append(value).push_back('\n');
    }
  }
}

// `s` with every run of invalid UTF-8 replaced by one space.
void AppendValidOrSpaced(std::string& out, std::string_view s) {
  size_t pos = 0;
  bool in_invalid = false;
  while (pos < s.size()) {
    char32_t r;
    size_t w = base::DecodeRune(s, pos, &r);
    bool invalid = r == base::kReplacementChar && w == 1;
    if (invalid) {
      if (!in_invalid) out.push_back(' ');
      in_invalid = true;
    } else {
      out.append(s.substr(pos, w));
      in_invalid = false;
    }
    pos += w;
  }
}

void WriteBody(std::string& out, std::string_view bytes, std::string_view kind) {
  if (!traffic::IsTextualKind(kind) || bytes.empty()) return;
  if (bytes.size() > kSearchBodyLimit) {
    size_t n = kSearchBodyLimit;
    // Do not split a character: move back while the first byte left out continues one.
    for (int i = 0; i < 4 && n > 0 && (static_cast<unsigned char>(bytes[n]) & 0xC0) == 0x80; ++i) {
      --n;
    }
    bytes = bytes.substr(0, n);
  }
  if (base::ValidUtf8(bytes)) {
    out.append(bytes);
  } else {
    AppendValidOrSpaced(out, bytes);
  }
  out.push_back('\n');
}

}  // namespace

std::string SearchDocumentOf(const DocumentParts& p) {
  std::string out;
  out.append(p.method).push_back(' ');
  out.append(p.host).append(p.path).push_back('\n');
  if (p.request_headers != nullptr) WriteHeaders(out, *p.request_headers);
  WriteBody(out, p.request_body, p.request_kind);
  if (p.response_headers != nullptr) {
    WriteHeaders(out, *p.response_headers);
    WriteBody(out, p.response_body, p.response_kind);
  }
  return out;
}

std::string SearchDocument(const traffic::Exchange& e) {
  const std::string host = e.Host(), path = e.Path();
  DocumentParts p;
  p.method = e.request.method;
  p.host = host;
  p.path = path;
  p.request_headers = &e.request.headers;
  p.request_body = e.request.body.inline_bytes;
  p.request_kind = e.request.body.media_type.kind;
  if (e.response) {
    p.response_headers = &e.response->headers;
    p.response_body = e.response->body.inline_bytes;
    p.response_kind = e.response->body.media_type.kind;
  }
  return SearchDocumentOf(p);
}

bool IsWordRune(char32_t r) { return base::IsLetter(r) || base::IsDigit(r); }

namespace {

// "word"* with the word's quotes doubled.
void AppendQuoted(std::string& query, std::string_view word) {
  query.push_back('"');
  for (char c : word) {
    if (c == '"') query.push_back('"');
    query.push_back(c);
  }
  query.append("\"*");
}

// At most this many letters "е" and "ё" of one word are taken either way (2^6 spellings).
constexpr size_t kMaxFoldedLetters = 6;

// A Russian reader writes "е" for "ё" as often as not, and the index keeps the letters as
// they were written: a word holding either letter matches every spelling of it with "е" or
// "ё" in those places.
void AppendTerm(std::string& query, std::string_view word) {
  // Byte offsets of "е", "Е", "ё" and "Ё" (two bytes each in UTF-8).
  std::vector<size_t> at;
  for (size_t i = 0; i + 1 < word.size() && at.size() < kMaxFoldedLetters; ++i) {
    const auto a = static_cast<unsigned char>(word[i]);
    const auto b = static_cast<unsigned char>(word[i + 1]);
    if ((a == 0xD0 && (b == 0xB5 || b == 0x95 || b == 0x81)) || (a == 0xD1 && b == 0x91)) {
      at.push_back(i);
      ++i;
    }
  }
  if (at.empty()) {
    AppendQuoted(query, word);
    return;
  }
  query.push_back('(');
  std::string spelling(word);
  for (size_t mask = 0; mask < (size_t{1} << at.size()); ++mask) {
    for (size_t k = 0; k < at.size(); ++k) {
      const bool yo = (mask >> k & 1) != 0;
      spelling[at[k]] = static_cast<char>(yo ? 0xD1 : 0xD0);
      spelling[at[k] + 1] = static_cast<char>(yo ? 0x91 : 0xB5);
    }
    if (mask > 0) query.append(" OR ");
    AppendQuoted(query, spelling);
  }
  query.push_back(')');
}

}  // namespace

std::string MatchQuery(std::string_view text) {
  std::vector<std::string> terms;
  size_t pos = 0;
  while (pos < text.size()) {
    // Skip white space (a NUL byte separates words too: SQLite would end the text there).
    char32_t r;
    size_t w = base::DecodeRune(text, pos, &r);
    if (base::IsSpace(r) || r == 0) {
      pos += w;
      continue;
    }
    size_t start = pos;
    bool has_word_rune = false;
    while (pos < text.size()) {
      w = base::DecodeRune(text, pos, &r);
      if (base::IsSpace(r) || r == 0) break;
      if (IsWordRune(r)) has_word_rune = true;
      pos += w;
    }
    if (!has_word_rune) continue;
    AppendTerm(terms.emplace_back(), text.substr(start, pos - start));
  }
  // FTS5 reads terms side by side as all of them, but not a parenthesised group beside
  // another term: then the terms are joined with AND.
  bool grouped = false;
  for (const std::string& t : terms) grouped = grouped || t.front() == '(';
  std::string query;
  for (const std::string& t : terms) {
    if (!query.empty()) query += grouped ? " AND " : " ";
    query += t;
  }
  return query;
}

std::string EscapeLike(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\' || c == '%' || c == '_') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace vantrell::platform::storage::sqlite
