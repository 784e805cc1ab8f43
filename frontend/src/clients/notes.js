// The notes service: the notes tree, note files with their revisions, folders and search.
import { api } from '../bridge/index.js';
import { guard } from '../bridge/error.js';
import { bool, list, noteConflict, notesNodeKind, num, record, text } from './normalize.js';

export const noteNode = (n) => ({
  kind: notesNodeKind(n?.kind),
  name: text(n?.name),
  path: text(n?.path),
  children: list(n?.children, noteNode),
});

export const noteRecord = (n) => ({
  path: text(n.path),
  name: text(n.name),
  content: text(n.content),
  revision: text(n.revision),
});

export const searchResult = (r) => ({
  path: text(r?.path),
  name: text(r?.name),
  nameMatch: bool(r?.nameMatch),
  hits: list(r?.hits, (h) => ({ line: num(h?.line), snippet: text(h?.snippet) })),
});

// A save that did not happen names its conflict; a saved one carries the note as written.
export function saveOutcome(v) {
  const note = record(v?.note, noteRecord);
  if (note === null) return { note: null, conflict: noteConflict(v?.conflict) };
  return { note, conflict: null };
}

const s = () => api().NotesService;
const note = (v) => record(v, noteRecord) ?? noteRecord({});
const nothing = () => undefined;

export const notes = {
  tree: () => guard('Дерево заметок', () => s().Tree(), (v) => list(v, noteNode)),
  search: (query) => guard('Поиск по заметкам', () => s().Search(query), (v) => list(v, searchResult)),
  read: (path) => guard('Чтение заметки', () => s().Read(path), note),
  probe: (path) => guard('Проверка заметки', () => s().Probe(path), (v) => record(v, noteRecord)),
  create: (folder, name) => guard('Создание заметки', () => s().Create(folder, name), note),
  ensure: (folder, name, content) =>
    guard('Заметка к эндпоинту', () => s().Ensure(folder, name, content), (v) => ({
      note: note(v?.note),
      created: bool(v?.created),
    })),
  save: (workspaceId, workspaceFolder, path, content, revision) =>
    guard(
      'Сохранение заметки',
      () => s().Save(workspaceId, workspaceFolder, path, content, revision),
      saveOutcome,
    ),
  rename: (path, name) => guard('Переименование заметки', () => s().Rename(path, name), note),
  move: (path, folder) => guard('Перенос заметки', () => s().Move(path, folder), note),
  remove: (path) => guard('Удаление заметки', () => s().Delete(path), nothing),
  createFolder: (parent, name) =>
    guard('Создание папки', () => s().CreateFolder(parent, name), text),
  renameFolder: (path, name) =>
    guard('Переименование папки', () => s().RenameFolder(path, name), text),
  removeFolder: (path) => guard('Удаление папки', () => s().DeleteFolder(path), nothing),
};
