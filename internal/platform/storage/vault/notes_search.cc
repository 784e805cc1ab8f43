// Search of the notes store: every note file under the notes folder is read and scanned on
// each call (no index), one file at a time. Names and lines are compared lower-cased by the
// simple per-code-point mapping, with "ё" read as "е", which maps one code point to one, so a
// match's position counted in code points of the lowered line is its position in the line as
// written.
#include <algorithm>

#include "internal/base/dir.h"
#include "internal/base/path.h"
#include "internal/base/text.h"
#include "internal/platform/safefs/safefs.h"
#include "internal/platform/storage/vault/files.h"
#include "internal/platform/storage/vault/notes.h"

namespace vantrell::platform::storage::vault {

namespace notes = domain::notes;

namespace {

constexpr size_t kMaxQuery = 200;
constexpr size_t kMaxHits = 3;
constexpr size_t kSnippetContext = 60;
constexpr std::string_view kEllipsis = "…";

// Byte offsets of every code point of `s` (an invalid byte counts as one), and s.size().
std::vector<size_t> RuneOffsets(std::string_view s) {
  std::vector<size_t> out;
  out.reserve(s.size() + 1);
  size_t pos = 0;
  while (pos < s.size()) {
    out.push_back(pos);
    pos += base::DecodeRune(s, pos, nullptr);
  }
  out.push_back(s.size());
  return out;
}

struct Walk {
  const base::Context& ctx;
  const std::string& query;
  size_t query_runes;
  std::vector<notes::SearchResult> results;
};

// The note is lowered once; a match is looked for in the lowered text and mapped back to its
// line: line feeds are kept by lowering, so the n-th line of both texts is the same line.
void SearchFile(Walk& w, const std::string& abs, std::string rel, std::string_view file_name) {
  base::Result<std::string> content = safefs::ReadFile(abs, kMaxNoteFile);
  if (!content) return;  // gone, too large, a link or not a regular file: left out
  notes::SearchResult r;
  r.name = std::string(notes::NoteName(file_name));
  r.name_match = base::SearchFold(r.name).find(w.query) != std::string::npos;
  const std::string_view text = *content;
  const std::string lowered_text = base::SearchFold(text);
  const std::string_view lowered = lowered_text;
  int64_t number = 1;
  size_t line_start = 0;     // in `text`
  size_t lowered_start = 0;  // the same line in `lowered`
  size_t from = 0;
  while (r.hits.size() < kMaxHits) {
    const size_t at = lowered.find(w.query, from);
    if (at == std::string_view::npos) break;
    // Walk both texts forward to the line holding the match.
    for (size_t nl;
         (nl = lowered.find('\n', lowered_start)) != std::string_view::npos && nl < at;) {
      lowered_start = nl + 1;
      line_start = text.find('\n', line_start) + 1;
      ++number;
    }
    const size_t lowered_end = std::min(lowered.find('\n', lowered_start), lowered.size());
    if (at + w.query.size() <= lowered_end) {
      const size_t line_end = std::min(text.find('\n', line_start), text.size());
      const size_t start = base::RuneCount(lowered.substr(lowered_start, at - lowered_start));
      r.hits.push_back({number, NoteSnippet(text.substr(line_start, line_end - line_start), start,
                                            w.query_runes)});
      // Only the first match of a line counts.
      if (lowered_end == lowered.size()) break;
      from = lowered_end + 1;
    } else {
      // The match runs over a line feed: look again from the next line.
      from = lowered_end + 1;
    }
  }
  if (r.name_match || !r.hits.empty()) {
    r.path = std::move(rel);
    w.results.push_back(std::move(r));
  }
}

// Depth first in lexical order, never through a link; hidden entries are skipped whole and
// what cannot be read is passed over.
base::Status WalkFolder(Walk& w, const std::string& abs, const std::string& rel) {
  base::Result<std::vector<base::DirEntry>> entries = base::ReadDir(abs, false);
  if (!entries) return base::Ok();
  for (const base::DirEntry& e : *entries) {
    VT_RETURN_IF_ERROR(w.ctx.Err());
    if (IsHidden(e.name)) continue;
    std::string child_abs = base::JoinPath(abs, e.name);
    std::string child_rel = rel.empty() ? e.name : rel + "/" + e.name;
    if (e.folder) {
      VT_RETURN_IF_ERROR(WalkFolder(w, child_abs, child_rel));
    } else if (notes::IsNoteFile(e.name)) {
      SearchFile(w, child_abs, std::move(child_rel), e.name);
    }
  }
  return base::Ok();
}

}  // namespace

std::string NoteSnippet(std::string_view line, size_t start, size_t length) {
  std::vector<size_t> at = RuneOffsets(line);
  const size_t runes = at.size() - 1;
  const size_t from = start > kSnippetContext ? start - kSnippetContext : 0;
  const size_t to = std::min(runes, start + length + kSnippetContext);
  std::string window = base::ToValidUtf8(line.substr(at[from], at[to] - at[from]));
  std::string out;
  if (from > 0) out += kEllipsis;
  out += base::TrimSpace(window);
  if (to < runes) out += kEllipsis;
  return out;
}

base::Result<std::vector<notes::SearchResult>> Notes::Search(const base::Context& ctx,
                                                             std::string_view query, int limit) {
  const std::string q = base::SearchFold(base::TrimSpace(query));
  const size_t q_runes = base::RuneCount(q);
  if (q.empty() || q_runes > kMaxQuery) return std::vector<notes::SearchResult>{};
  VT_RETURN_IF_ERROR(ctx.Err());
  Walk w{ctx, q, q_runes, {}};
  VT_RETURN_IF_ERROR(WalkFolder(w, root_, ""));
  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(w.results.size());
  for (size_t i = 0; i < w.results.size(); ++i)
    keys.emplace_back(base::ToLower(w.results[i].path), i);
  std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    bool am = w.results[a.second].name_match, bm = w.results[b.second].name_match;
    if (am != bm) return am;
    return a.first < b.first;
  });
  std::vector<notes::SearchResult> out;
  size_t keep = keys.size();
  if (limit > 0 && static_cast<size_t>(limit) < keep) keep = static_cast<size_t>(limit);
  out.reserve(keep);
  for (size_t i = 0; i < keep; ++i) out.push_back(std::move(w.results[keys[i].second]));
  return out;
}

}  // namespace vantrell::platform::storage::vault
