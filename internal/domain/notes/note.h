// Markdown notes of a workspace: the records of the notes tree and of search, the store's
// interface and its fixed errors. A note is an ordinary ".md" file under the workspace's
// "notes" folder; the files are the whole record.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"

namespace vantrell::domain::notes {

inline const base::Error ErrNoteNotFound = base::Error::Sentinel("заметка не найдена");
inline const base::Error ErrNoteExists =
    base::Error::Sentinel("в этой папке уже есть заметка с таким именем");
inline const base::Error ErrNoteChanged =
    base::Error::Sentinel("заметка изменилась на диске после открытия");
inline const base::Error ErrNotesFolderExists =
    base::Error::Sentinel("папка с таким именем уже существует");
inline const base::Error ErrNotesFolderNotFound = base::Error::Sentinel("папка не найдена");
inline const base::Error ErrOutsideNotes = base::Error::Sentinel("путь выходит за пределы заметок");
inline const base::Error ErrNameEmpty = base::Error::Sentinel("имя не может быть пустым");
inline constexpr size_t kMaxNameLength = 128;
extern const base::Error ErrNameTooLong;  // "имя длиннее 128 символов"

inline constexpr std::string_view kFolder = "folder";
inline constexpr std::string_view kNote = "note";

// One entry of the notes tree. A folder's name is its name on disk, a note's its file name
// without the ".md"; paths are relative to the notes folder with "/" between segments and
// keep a note's extension.
struct Node {
  std::string kind;  // kFolder or kNote
  std::string name;
  std::string path;
  std::vector<Node> children;  // empty for a note
};

struct Note {
  std::string path;
  std::string name;
  std::string content;  // the file's bytes, unchanged
  std::string revision;
};

struct Ensured {
  Note note;
  bool created = false;  // made by this call
};

struct SearchHit {
  int64_t line = 0;  // from 1
  std::string snippet;
};

struct SearchResult {
  std::string path;
  std::string name;
  bool name_match = false;
  std::vector<SearchHit> hits;  // at most three
};

// The notes of one workspace. Paths and folders are relative to the notes folder; "" is the
// notes folder itself. Only Search looks at the context.
class Store {
 public:
  virtual ~Store() = default;
  virtual const std::string& Root() const = 0;

  virtual base::Result<Note> Create(const base::Context& ctx, std::string_view folder,
                                    std::string_view name) = 0;
  virtual base::Result<std::string> CreateFolder(const base::Context& ctx, std::string_view parent,
                                                 std::string_view name) = 0;
  virtual base::Status Delete(const base::Context& ctx, std::string_view path) = 0;
  virtual base::Status DeleteFolder(const base::Context& ctx, std::string_view path) = 0;
  // The note named `name` in `folder`, made with `content` when there is none.
  virtual base::Result<Ensured> Ensure(const base::Context& ctx, std::string_view folder,
                                       std::string_view name, std::string_view content) = 0;
  virtual base::Result<Note> Move(const base::Context& ctx, std::string_view path,
                                  std::string_view folder) = 0;
  virtual base::Result<Note> Read(const base::Context& ctx, std::string_view path) = 0;
  virtual base::Result<Note> Rename(const base::Context& ctx, std::string_view path,
                                    std::string_view name) = 0;
  virtual base::Result<std::string> RenameFolder(const base::Context& ctx, std::string_view path,
                                                 std::string_view name) = 0;
  // Writes `content` unless the file changed on disk since `base_revision` was read
  // (ErrNoteChanged); an empty base revision writes unconditionally.
  virtual base::Result<Note> Save(const base::Context& ctx, std::string_view path,
                                  std::string_view content, std::string_view base_revision) = 0;
  // Notes whose name or text holds `query`, case-insensitively; `limit` <= 0 means all.
  virtual base::Result<std::vector<SearchResult>> Search(const base::Context& ctx,
                                                         std::string_view query, int limit) = 0;
  virtual base::Result<std::vector<Node>> Tree(const base::Context& ctx) = 0;
};

// The lower-cased name ends in ".md" and is longer than that ending.
bool IsNoteFile(std::string_view name);
// A note's display name: its file name without the last three bytes.
std::string_view NoteName(std::string_view file_name);
// Trimmed, not empty, at most 128 characters.
base::Status ValidateName(std::string_view name);
// The first 12 bytes of the SHA-256 of the content, as 24 lower-case hex digits.
std::string RevisionOf(std::string_view content);

}  // namespace vantrell::domain::notes
