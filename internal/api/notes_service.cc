#include "internal/api/notes_service.h"

#include "internal/app/session.h"
#include "internal/base/path.h"

namespace vantrell::api {

namespace notes = domain::notes;

namespace {

constexpr int kSearchLimit = 100;

NoteDTO ToDTO(notes::Note n) {
  return {std::move(n.path), std::move(n.name), std::move(n.content), std::move(n.revision)};
}

NoteNodeDTO ToDTO(notes::Node n) {
  NoteNodeDTO d{std::move(n.kind), std::move(n.name), std::move(n.path), {}};
  d.children.reserve(n.children.size());
  for (notes::Node& c : n.children) d.children.push_back(ToDTO(std::move(c)));
  return d;
}

base::Result<NoteDTO> ToDTO(base::Result<notes::Note> n) {
  if (!n) return base::Fail(std::move(n).error());
  return ToDTO(std::move(*n));
}

}  // namespace

json::Value ToJson(const NoteDTO& d) {
  json::Object o;
  o.emplace("path", d.path);
  o.emplace("name", d.name);
  o.emplace("content", d.content);
  o.emplace("revision", d.revision);
  return o;
}

json::Value ToJson(const NoteNodeDTO& d) {
  json::Object o;
  o.emplace("kind", d.kind);
  o.emplace("name", d.name);
  o.emplace("path", d.path);
  o.emplace("children", ToJson(d.children));
  return o;
}

json::Value ToJson(const NoteSearchHitDTO& d) {
  json::Object o;
  o.emplace("line", d.line);
  o.emplace("snippet", d.snippet);
  return o;
}

json::Value ToJson(const NoteSearchResultDTO& d) {
  json::Object o;
  o.emplace("path", d.path);
  o.emplace("name", d.name);
  o.emplace("nameMatch", d.name_match);
  o.emplace("hits", ToJson(d.hits));
  return o;
}

json::Value ToJson(const NoteSaveDTO& d) {
  json::Object o;
  o.emplace("note", ToJson(d.note));
  o.emplace("conflict", d.conflict);
  return o;
}

json::Value ToJson(const NoteEnsureDTO& d) {
  json::Object o;
  o.emplace("note", ToJson(d.note));
  o.emplace("created", d.created);
  return o;
}

NotesService::NotesService(const app::Sessions& sessions) : sessions_(sessions) {}

void NotesService::Bind(Binder& b) {
  VT_BIND(b, NotesService, Create);
  VT_BIND(b, NotesService, CreateFolder);
  VT_BIND(b, NotesService, Delete);
  VT_BIND(b, NotesService, DeleteFolder);
  VT_BIND(b, NotesService, Ensure);
  VT_BIND(b, NotesService, Move);
  VT_BIND(b, NotesService, Probe);
  VT_BIND(b, NotesService, Read);
  VT_BIND(b, NotesService, Rename);
  VT_BIND(b, NotesService, RenameFolder);
  VT_BIND(b, NotesService, Save);
  VT_BIND(b, NotesService, Search);
  VT_BIND(b, NotesService, Tree);
}

base::Result<std::shared_ptr<notes::Store>> NotesService::Store() const {
  VT_ASSIGN_OR_RETURN(auto session, sessions_.Session());
  return session->Stores().notes;
}

base::Result<NoteDTO> NotesService::Create(const base::Context& ctx, std::string folder,
                                           std::string name) {
  VT_ASSIGN_OR_RETURN(auto store, Store());
  return ToDTO(store->Create(ctx, folder, name));
}

base::Result<std::string> NotesService::CreateFolder(const base::Context& ctx, std::string parent,
                                                     std::string name) {
  VT_ASSIGN_OR_RETURN(auto store, Store());
  return store->CreateFolder(ctx, parent, name);
}

base::Status NotesService::Delete(const base::Context& ctx, std::string path) {
  VT_ASSIGN_OR_RETURN(auto store, Store());
  return store->Delete(ctx, path);
}

base::Status NotesService::DeleteFolder(const base::Context& ctx, std::string path) {
  VT_ASSIGN_OR_RETURN(auto store, Store());
  return store->DeleteFolder(ctx, path);
}

base::Result<NoteEnsureDTO> NotesService::Ensure(const base::Context& ctx, std::string folder,
                                                 std::string name, std::string content) {
  VT_ASSIGN_OR_RETURN(auto store, Store());
  VT_ASSIGN_OR_RETURN(notes::Ensured e, store->Ensure(ctx, folder, name, content));
  return NoteEnsureDTO{ToDTO(std::move(e.note)), e.created};
}

base::Result<NoteDTO> NotesService::Move(const base::Context& ctx, std::string path,
                                         std::string folder) {
  VT_ASSIGN_OR_RETURN(auto store, Store());
  return ToDTO(store->Move(ctx, path, folder));
}

base::Result<std::optional<NoteDTO>> NotesService::Probe(const base::Context& ctx,
                                                         std::string path) {
  VT_ASSIGN_OR_RETURN(auto store, Store());
  base::Result<notes::Note> n = store->Read(ctx, path);
  if (!n) {
    if (base::Is(n.error(), notes::ErrNoteNotFound)) return std::optional<NoteDTO>();
    return base::Fail(std::move(n).error());
  }
  return std::optional<NoteDTO>(ToDTO(std::move(*n)));
}

base::Result<NoteDTO> NotesService::Read(const base::Context& ctx, std::string path) {
  VT_ASSIGN_OR_RETURN(auto store, Store());
  return ToDTO(store->Read(ctx, path));
}

base::Result<NoteDTO> NotesService::Rename(const base::Context& ctx, std::string path,
                                           std::string name) {
  VT_ASSIGN_OR_RETURN(auto store, Store());
  return ToDTO(store->Rename(ctx, path, name));
}

base::Result<std::string> NotesService::RenameFolder(const base::Context& ctx, std::string path,
                                                     std::string name) {
  VT_ASSIGN_OR_RETURN(auto store, Store());
  return store->RenameFolder(ctx, path, name);
}

base::Result<NoteSaveDTO> NotesService::Save(const base::Context& ctx, std::string workspace_id,
                                             std::string workspace_folder, std::string path,
                                             std::string content, std::string base_revision) {
  VT_ASSIGN_OR_RETURN(auto session, sessions_.Session());
  const domain::workspace::Workspace& open = session->Workspace();
  if (open.id.String() != workspace_id ||
      base::CleanPath(open.directory) != base::CleanPath(workspace_folder)) {
    return base::Fail(ErrOtherWorkspace);
  }
  base::Result<notes::Note> saved = session->Stores().notes->Save(base::Context::WithoutCancel(ctx),
                                                                  path, content, base_revision);
  if (saved) return NoteSaveDTO{ToDTO(std::move(*saved)), ""};
  if (base::Is(saved.error(), notes::ErrNoteChanged)) return NoteSaveDTO{std::nullopt, "changed"};
  if (base::Is(saved.error(), notes::ErrNoteNotFound) && !base_revision.empty()) {
    return NoteSaveDTO{std::nullopt, "deleted"};
  }
  return base::Fail(std::move(saved).error());
}

base::Result<std::vector<NoteSearchResultDTO>> NotesService::Search(const base::Context& ctx,
                                                                    std::string query) {
  VT_ASSIGN_OR_RETURN(auto store, Store());
  VT_ASSIGN_OR_RETURN(std::vector<notes::SearchResult> found,
                      store->Search(ctx, query, kSearchLimit));
  std::vector<NoteSearchResultDTO> out;
  out.reserve(found.size());
  for (notes::SearchResult& r : found) {
    NoteSearchResultDTO d{std::move(r.path), std::move(r.name), r.name_match, {}};
    for (notes::SearchHit& h : r.hits) d.hits.push_back({h.line, std::move(h.snippet)});
    out.push_back(std::move(d));
  }
  return out;
}

base::Result<std::vector<NoteNodeDTO>> NotesService::Tree(const base::Context& ctx) {
  VT_ASSIGN_OR_RETURN(auto store, Store());
  VT_ASSIGN_OR_RETURN(std::vector<notes::Node> tree, store->Tree(ctx));
  std::vector<NoteNodeDTO> out;
  out.reserve(tree.size());
  for (notes::Node& n : tree) out.push_back(ToDTO(std::move(n)));
  return out;
}

}  // namespace vantrell::api
