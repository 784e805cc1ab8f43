// Body and header rules shared by the mock rule editor and the mock server's endpoints: the
// chosen body file, the download switch and the JSON check of a text body.

const named = (name) => (h) => h.name.trim().toLowerCase() === name;
const isContentType = named('content-type');
const isDisposition = named('content-disposition');

// The file name a download offers: the body file's name without the ".body" before its last
// extension, with quotes, backslashes and line breaks made harmless.
export function downloadName(fileName) {
  return fileName.replace(/\.body(\.[^./]*)$/, '$1').replace(/["\\\r\n]/g, '_');
}

export function contentDisposition(fileName) {
  const name = downloadName(fileName ?? '');
  return name === '' ? 'attachment' : `attachment; filename="${name}"`;
}

export const isDownload = (headers) =>
  headers.some((h) => isDisposition(h) && h.value.trimStart().toLowerCase().startsWith('attachment'));

// The headers with the download switched on or off: every Content-Disposition goes, and on
// adds one for the file.
export function withDownload(headers, on, fileName) {
  const kept = headers.filter((h) => !isDisposition(h));
  return on ? [...kept, { name: 'Content-Disposition', value: contentDisposition(fileName) }] : kept;
}

// The headers and body of a rule once a chosen file (the system chooser's answer) becomes
// its body. A rule without a usable Content-Type takes the file's media type, and so does one
// whose Content-Type is still `templateType`, the one a new rule was given to start with (not
// a choice of the user's).
export function withChosenFile(rule, file, templateType = '') {
  let headers = rule.headers;
  const chosen = (h) =>
    isContentType(h) && h.value.trim() !== '' && (templateType === '' || h.value.trim() !== templateType);
  if (file.contentType !== '' && !headers.some(chosen)) {
    // an empty Content-Type row would otherwise go out beside the new one
    headers = [...headers.filter((h) => !isContentType(h)), { name: 'Content-Type', value: file.contentType }];
  }
  const body = {
    ...rule.body,
    mode: 'file',
    source: file.path,
    fileName: file.name,
    size: file.size,
    contentType: file.contentType,
    missing: false,
  };
  return { headers, body };
}

// The Content-Type a list of headers sets, or ''.
export const contentTypeOf = (headers) => (headers ?? []).find(isContentType)?.value.trim() ?? '';

export const hasJsonType = (headers) =>
  headers.some((h) => isContentType(h) && h.value.toLowerCase().includes('json'));

// The problem of a JSON text, or '' when it parses.
export function jsonProblem(source) {
  try {
    JSON.parse(source);
    return '';
  } catch (err) {
    return err instanceof Error && err.message ? err.message : 'Некорректный JSON';
  }
}
