// The service of the notes page: the Markdown notes of the open workspace, through its
// session's notes store. It sends no events; changes made by other programs reach the page
// as "workspace:files-changed" with the area "notes".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "internal/api/dispatch.h"
#include "internal/domain/notes/note.h"

namespace vantrell::app {
class Sessions;
}

namespace vantrell::api {

inline const base::Error ErrOtherWorkspace =
    base::Error::Sentinel("заметка относится к другому рабочему пространству — оно уже закрыто");

struct NoteDTO {
  std::string path;
  std::string name;
  std::string content;
  std::string revision;
};

struct NoteNodeDTO {
  std::string kind;
  std::string name;
  std::string path;
  std::vector<NoteNodeDTO> children;  // always a list
};

struct NoteSearchHitDTO {
  int64_t line = 0;
  std::string snippet;
};

struct NoteSearchResultDTO {
  std::string path;
  std::string name;
  bool name_match = false;  // "nameMatch"
  std::vector<NoteSearchHitDTO> hits;
};

// "note" is null and "conflict" says why when the save did not happen.
struct NoteSaveDTO {
  std::optional<NoteDTO> note;
  std::string conflict;  // "changed", "deleted" or ""
};

struct NoteEnsureDTO {
  NoteDTO note;
  bool created = false;
};

json::Value ToJson(const NoteDTO& d);
json::Value ToJson(const NoteNodeDTO& d);
json::Value ToJson(const NoteSearchHitDTO& d);
json::Value ToJson(const NoteSearchResultDTO& d);
json::Value ToJson(const NoteSaveDTO& d);
json::Value ToJson(const NoteEnsureDTO& d);

class NotesService final : public Service {
 public:
  explicit NotesService(const app::Sessions& sessions);

  std::string_view ServiceName() const override { return "NotesService"; }
  void Bind(Binder& b) override;

  base::Result<NoteDTO> Create(const base::Context& ctx, std::string folder, std::string name);
  base::Result<std::string> CreateFolder(const base::Context& ctx, std::string parent,
                                         std::string name);
  base::Status Delete(const base::Context& ctx, std::string path);
  base::Status DeleteFolder(const base::Context& ctx, std::string path);
  base::Result<NoteEnsureDTO> Ensure(const base::Context& ctx, std::string folder, std::string name,
                                     std::string content);
  base::Result<NoteDTO> Move(const base::Context& ctx, std::string path, std::string folder);
  // Null when no note is at the path.
  base::Result<std::optional<NoteDTO>> Probe(const base::Context& ctx, std::string path);
  base::Result<NoteDTO> Read(const base::Context& ctx, std::string path);
  base::Result<NoteDTO> Rename(const base::Context& ctx, std::string path, std::string name);
  base::Result<std::string> RenameFolder(const base::Context& ctx, std::string path,
                                         std::string name);
  // Refuses a workspace other than the open one, by identifier and folder (a copied folder
  // keeps its manifest's identifier); a started save completes even when the page abandons
  // the call.
  base::Result<NoteSaveDTO> Save(const base::Context& ctx, std::string workspace_id,
                                 std::string workspace_folder, std::string path,
                                 std::string content, std::string base_revision);
  // At most 100 results.
  base::Result<std::vector<NoteSearchResultDTO>> Search(const base::Context& ctx,
                                                        std::string query);
  base::Result<std::vector<NoteNodeDTO>> Tree(const base::Context& ctx);

 private:
  base::Result<std::shared_ptr<domain::notes::Store>> Store() const;

  const app::Sessions& sessions_;
};

}  // namespace vantrell::api
