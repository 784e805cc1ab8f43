#include "internal/platform/storage/vault/notes.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "internal/base/dir.h"
#include "internal/base/path.h"
#include "internal/base/syserr.h"
#include "internal/base/text.h"
#include "internal/platform/safefs/safefs.h"
#include "internal/platform/storage/vault/files.h"

namespace vantrell::platform::storage::vault {

namespace notes = domain::notes;

namespace {

// The folder text of Ensure made safe: empty, blank and "." segments dropped, the rest
// replaced by their slugs. A ".." keeps the text as it is, so that resolving it is refused.
std::string SafeFolderPath(std::string_view folder) {
  std::string out;
  std::string_view rest = folder;
  while (true) {
    size_t slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    if (seg == "..") return std::string(folder);
    if (!base::TrimSpace(seg).empty() && seg != ".") {
      if (!out.empty()) out.push_back('/');
      out += Slugify(seg);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return out;
}

base::Status NotesFolderRule(std::string_view name) { return notes::ValidateName(name); }

// Lists `abs` as tree nodes: hidden entries skipped, folders (never through a link) first,
// each group sorted by its lower-cased name.
base::Result<std::vector<notes::Node>> ListTree(const std::string& abs, const std::string& rel) {
  base::Result<std::vector<base::DirEntry>> entries = base::ReadDir(abs, false);
  if (!entries) return base::Fail(base::Wrapf(entries.error(), "прочитать каталог {}", rel));
  std::vector<notes::Node> folders;
  std::vector<notes::Node> files;
  for (const base::DirEntry& e : *entries) {
    const std::string& name = e.name;
    if (IsHidden(name)) continue;
    std::string child_abs = base::JoinPath(abs, name);
    std::string child_rel = rel.empty() ? name : rel + "/" + name;
    if (e.folder) {
      VT_ASSIGN_OR_RETURN(std::vector<notes::Node> children, ListTree(child_abs, child_rel));
      folders.push_back({std::string(notes::kFolder), name, child_rel, std::move(children)});
    } else if (notes::IsNoteFile(name)) {
      files.push_back(
          {std::string(notes::kNote), std::string(notes::NoteName(name)), child_rel, {}});
    }
  }
  auto by_lower_name = [](const notes::Node& a, const notes::Node& b) {
    return base::ToLower(a.name) < base::ToLower(b.name);
  };
  std::stable_sort(folders.begin(), folders.end(), by_lower_name);
  std::stable_sort(files.begin(), files.end(), by_lower_name);
  for (notes::Node& n : files) folders.push_back(std::move(n));
  return folders;
}

// A note the store could not read back once written is refused before anything is written.
base::Status CheckNoteSize(const std::string& abs, std::string_view content) {
  if (static_cast<int64_t>(content.size()) <= kMaxNoteFile) return base::Ok();
  return base::Fail(base::Wrap(
      "сохранить заметку",
      base::Error::Wrapping(fmt::format("{}: {}", base::BaseName(abs), safefs::ErrTooLarge.Text()),
                            safefs::ErrTooLarge)));
}

}  // namespace

Notes::Notes(std::string root)
    : root_(base::CleanPath(root)),
      folders_{root_,
               NotesFolderRule,
               notes::ErrNotesFolderExists,
               notes::ErrNotesFolderNotFound,
               notes::ErrOutsideNotes,
               std::nullopt} {}

base::Result<std::string> Notes::Resolve(std::string_view rel) const {
  base::Result<std::string> abs = Within(root_, rel);
  if (!abs) return base::Fail(notes::ErrOutsideNotes);
  return abs;
}

base::Result<std::string> Notes::NotePath(std::string_view rel) const {
  VT_ASSIGN_OR_RETURN(std::string abs, Resolve(rel));
  if (abs == root_ || !notes::IsNoteFile(base::BaseName(abs))) {
    return base::Fail(notes::ErrNoteNotFound);
  }
  return abs;
}

base::Result<std::string> Notes::ExistingNote(std::string_view rel) const {
  VT_ASSIGN_OR_RETURN(std::string abs, NotePath(rel));
  struct stat st;
  if (stat(abs.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return base::Fail(notes::ErrNoteNotFound);
  }
  return abs;
}

base::Result<notes::Note> Notes::ReadNote(const std::string& abs) const {
  base::Result<std::string> content = safefs::ReadFile(abs, kMaxNoteFile);
  if (!content) {
    if (base::IsNotExist(content.error())) return base::Fail(notes::ErrNoteNotFound);
    return base::Fail(base::Wrap("прочитать заметку", content.error()));
  }
  std::string base_name = base::BaseName(abs);
  notes::Note n;
  n.path = RelativeTo(root_, abs);
  n.name = std::string(notes::NoteName(base_name));
  n.revision = notes::RevisionOf(*content);
  n.content = std::move(*content);
  return n;
}

base::Result<std::vector<notes::Node>> Notes::Tree(const base::Context&) {
  // Listing makes nothing: the folder appears with the first saved note.
  struct stat st;
  if (::lstat(root_.c_str(), &st) != 0 && errno == ENOENT) return std::vector<notes::Node>{};
  return ListTree(root_, "");
}

base::Result<notes::Note> Notes::Read(const base::Context&, std::string_view path) {
  VT_ASSIGN_OR_RETURN(std::string abs, NotePath(path));
  return ReadNote(abs);
}

base::Result<notes::Note> Notes::Create(const base::Context&, std::string_view folder,
                                        std::string_view name) {
  VT_RETURN_IF_ERROR(notes::ValidateName(name));
  VT_ASSIGN_OR_RETURN(std::string dir, Resolve(folder));
  std::lock_guard lock(mu_);
  VT_RETURN_IF_ERROR(PrepareStoreFolder(root_));
  VT_ASSIGN_OR_RETURN(std::string abs, UniquePath(dir, Slugify(name), ".md", FileIsFree));
  VT_RETURN_IF_ERROR(WriteFileAtomic(abs, ""));
  return ReadNote(abs);
}

base::Result<notes::Ensured> Notes::Ensure(const base::Context&, std::string_view folder,
                                           std::string_view name, std::string_view content) {
  VT_RETURN_IF_ERROR(notes::ValidateName(name));
  VT_ASSIGN_OR_RETURN(std::string dir, Resolve(SafeFolderPath(folder)));
  std::lock_guard lock(mu_);
  std::string abs = base::JoinPath(dir, Slugify(name) + ".md");
  VT_RETURN_IF_ERROR(CheckNoteSize(abs, content));
  base::Result<notes::Note> existing = ReadNote(abs);
  if (existing) return notes::Ensured{std::move(*existing), false};
  if (!base::Is(existing.error(), notes::ErrNoteNotFound)) return base::Fail(existing.error());
  VT_RETURN_IF_ERROR(PrepareStoreFolder(root_));
  VT_RETURN_IF_ERROR(WriteFileAtomic(abs, content));
  VT_ASSIGN_OR_RETURN(notes::Note made, ReadNote(abs));
  return notes::Ensured{std::move(made), true};
}

base::Result<notes::Note> Notes::Save(const base::Context&, std::string_view path,
                                      std::string_view content, std::string_view base_revision) {
  VT_ASSIGN_OR_RETURN(std::string abs, NotePath(path));
  VT_RETURN_IF_ERROR(CheckNoteSize(abs, content));
  std::lock_guard lock(mu_);
  VT_RETURN_IF_ERROR(PrepareStoreFolder(root_));
  base::Result<std::string> current = safefs::ReadFile(abs, kMaxNoteFile);
  if (!current && !base::IsNotExist(current.error())) {
    return base::Fail(base::Wrap("прочитать заметку перед сохранением", current.error()));
  }
  if (!base_revision.empty()) {
    if (!current) return base::Fail(notes::ErrNoteNotFound);
    // Text that is not UTF-8 reached the page with its bad bytes replaced, so a save based
    // on it would destroy the original bytes; only an explicit overwrite replaces it.
    if (!base::ValidUtf8(*current)) return base::Fail(notes::ErrNoteChanged);
    if (notes::RevisionOf(*current) != base_revision && *current != content) {
      return base::Fail(notes::ErrNoteChanged);
    }
  }
  VT_RETURN_IF_ERROR(WriteFileAtomic(abs, content));
  return ReadNote(abs);
}

base::Result<notes::Note> Notes::Rename(const base::Context&, std::string_view path,
                                        std::string_view name) {
  VT_RETURN_IF_ERROR(notes::ValidateName(name));
  VT_ASSIGN_OR_RETURN(std::string abs, ExistingNote(path));
  return Relocate(abs, base::JoinPath(base::DirName(abs), Slugify(name) + ".md"));
}

base::Result<notes::Note> Notes::Move(const base::Context&, std::string_view path,
                                      std::string_view folder) {
  VT_ASSIGN_OR_RETURN(std::string abs, ExistingNote(path));
  VT_ASSIGN_OR_RETURN(std::string dir, Resolve(folder));
  return Relocate(abs, base::JoinPath(dir, base::BaseName(abs)));
}

base::Result<notes::Note> Notes::Relocate(const std::string& from, const std::string& to) {
  std::lock_guard lock(mu_);
  if (from == to) return ReadNote(from);
  bool same_file = false;
  struct stat target;
  if (lstat(to.c_str(), &target) == 0) {
    struct stat source;
    same_file = stat(from.c_str(), &source) == 0 && source.st_dev == target.st_dev &&
                source.st_ino == target.st_ino;
    if (!same_file) return base::Fail(notes::ErrNoteExists);
  }
  VT_RETURN_IF_ERROR(PrepareStoreFolder(root_));
  if (base::Status st = base::MkdirAll(base::DirName(to), 0755); !st) {
    return base::Fail(base::Wrap("создать папку", st.error()));
  }
  // A file that appears at the target after the check is never replaced; the same file
  // under another spelling (a hard link, a case-insensitive file system) is renamed as is.
  base::Status moved = base::Ok();
  if (same_file) {
    if (rename(from.c_str(), to.c_str()) != 0) {
      moved = base::Fail(base::LinkError("rename", from, to, errno));
    }
  } else {
    moved = RenameNoReplace(from, to);
    if (!moved && base::IsExist(moved.error())) return base::Fail(notes::ErrNoteExists);
  }
  if (!moved) return base::Fail(base::Wrap("переместить заметку", moved.error()));
  return ReadNote(to);
}

base::Status Notes::Delete(const base::Context&, std::string_view path) {
  VT_ASSIGN_OR_RETURN(std::string abs, ExistingNote(path));
  if (unlink(abs.c_str()) != 0) {
    return base::Fail(base::Wrap("удалить заметку", base::PathError("unlink", abs, errno)));
  }
  return base::Ok();
}

base::Result<std::string> Notes::CreateFolder(const base::Context&, std::string_view parent,
                                              std::string_view name) {
  return folders_.Create(parent, name);
}

base::Result<std::string> Notes::RenameFolder(const base::Context&, std::string_view path,
                                              std::string_view name) {
  return folders_.Rename(path, name);
}

base::Status Notes::DeleteFolder(const base::Context&, std::string_view path) {
  return folders_.Remove(path);
}

}  // namespace vantrell::platform::storage::vault
