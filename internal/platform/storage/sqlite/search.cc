#include "internal/platform/storage/sqlite/search.h"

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

std::string MatchQuery(std::string_view text) {
  std::string query;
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
    if (!query.empty()) query.push_back(' ');
    query.push_back('"');
    for (char c : text.substr(start, pos - start)) {
      if (c == '"') query.push_back('"');
      query.push_back(c);
    }
    query.append("\"*");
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
