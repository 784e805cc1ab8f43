// Body edits shared by the mock rule editor and the mock-server endpoint editor.

const isContentType = (h) => h.name.trim().toLowerCase() === 'content-type';

// A rule or endpoint with the chosen body file (from the system's body-file dialog): a
// missing or empty Content-Type takes the file's media type, and the body becomes the file,
// named by its grant token until the next save copies it in.
export function withChosenFile(draft, file) {
  const typed = draft.headers.some((h) => isContentType(h) && h.value.trim() !== '');
  const headers =
    !typed && file.contentType
      ? [...draft.headers, { name: 'Content-Type', value: file.contentType }]
      : [...draft.headers];
  return {
    ...draft,
    headers,
    body: {
      mode: 'file',
      text: '',
      fileName: file.name,
      size: file.size,
      contentType: file.contentType,
      missing: false,
      source: file.path,
    },
  };
}
