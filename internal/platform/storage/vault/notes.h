// The notes store: Markdown files under a workspace's "notes" folder, in folders of any
// depth. Nothing is cached or indexed, so notes edited by other programs show up at the next
// call. Writes replace files atomically; creating, ensuring, saving and relocating hold one
// lock so that the check and the write of two such calls never interleave.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/notes/note.h"
#include "internal/platform/storage/vault/folder_tree.h"

namespace vantrell::platform::storage::vault {

// Notes larger than this are refused by the safe file layer.
inline constexpr int64_t kMaxNoteFile = 16 * 1024 * 1024;

class Notes final : public domain::notes::Store {
 public:
  // Nothing is read or created until the first call.
  explicit Notes(std::string root);

  const std::string& Root() const override { return root_; }

  base::Result<domain::notes::Note> Create(const base::Context& ctx, std::string_view folder,
                                           std::string_view name) override;
  base::Result<std::string> CreateFolder(const base::Context& ctx, std::string_view parent,
                                         std::string_view name) override;
  base::Status Delete(const base::Context& ctx, std::string_view path) override;
  base::Status DeleteFolder(const base::Context& ctx, std::string_view path) override;
  base::Result<domain::notes::Ensured> Ensure(const base::Context& ctx, std::string_view folder,
                                              std::string_view name,
                                              std::string_view content) override;
  base::Result<domain::notes::Note> Move(const base::Context& ctx, std::string_view path,
                                         std::string_view folder) override;
  base::Result<domain::notes::Note> Read(const base::Context& ctx, std::string_view path) override;
  base::Result<domain::notes::Note> Rename(const base::Context& ctx, std::string_view path,
                                           std::string_view name) override;
  base::Result<std::string> RenameFolder(const base::Context& ctx, std::string_view path,
                                         std::string_view name) override;
  base::Result<domain::notes::Note> Save(const base::Context& ctx, std::string_view path,
                                         std::string_view content,
                                         std::string_view base_revision) override;
  base::Result<std::vector<domain::notes::SearchResult>> Search(const base::Context& ctx,
                                                                std::string_view query,
                                                                int limit) override;
  base::Result<std::vector<domain::notes::Node>> Tree(const base::Context& ctx) override;

 private:
  // The absolute path of `rel` below the root; every refusal is ErrOutsideNotes.
  base::Result<std::string> Resolve(std::string_view rel) const;
  // Resolve, and the last segment must name a note file (the root itself never does).
  base::Result<std::string> NotePath(std::string_view rel) const;
  // NotePath, and a regular file must be there.
  base::Result<std::string> ExistingNote(std::string_view rel) const;
  // The note at an absolute path; a missing file is ErrNoteNotFound.
  base::Result<domain::notes::Note> ReadNote(const std::string& abs) const;
  base::Result<domain::notes::Note> Relocate(const std::string& from, const std::string& to);

  std::string root_;
  FolderTree folders_;
  std::mutex mu_;
};

// The snippet of one match in `line`: up to 60 characters either side of the match (which
// starts at character `start` and is `length` characters long), trimmed, with "…" where the
// line goes on. Invalid bytes come out as U+FFFD.
std::string NoteSnippet(std::string_view line, size_t start, size_t length);

}  // namespace vantrell::platform::storage::vault
