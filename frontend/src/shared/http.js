// The request methods and status reason phrases every page offers, worded as the back end's
// own table.
export const METHODS = Object.freeze([
  'GET',
  'POST',
  'PUT',
  'PATCH',
  'DELETE',
  'HEAD',
  'OPTIONS',
  'TRACE',
  'CONNECT',
]);

// The methods as a select's options; rules that may match any method lead with "Любой".
export const METHOD_OPTIONS = Object.freeze(METHODS.map((m) => ({ value: m, label: m })));
export const ANY_METHOD_OPTIONS = Object.freeze([{ value: '', label: 'Любой' }, ...METHOD_OPTIONS]);

const REASONS = new Map([
  [200, 'OK'],
  [201, 'Created'],
  [202, 'Accepted'],
  [204, 'No Content'],
  [301, 'Moved Permanently'],
  [302, 'Found'],
  [304, 'Not Modified'],
  [307, 'Temporary Redirect'],
  [308, 'Permanent Redirect'],
  [400, 'Bad Request'],
  [401, 'Unauthorized'],
  [403, 'Forbidden'],
  [404, 'Not Found'],
  [405, 'Method Not Allowed'],
  [409, 'Conflict'],
  [410, 'Gone'],
  [413, 'Request Entity Too Large'],
  [415, 'Unsupported Media Type'],
  [422, 'Unprocessable Entity'],
  [429, 'Too Many Requests'],
  [500, 'Internal Server Error'],
  [501, 'Not Implemented'],
  [502, 'Bad Gateway'],
  [503, 'Service Unavailable'],
  [504, 'Gateway Timeout'],
]);

// The phrase of a common status code, empty for any other.
export const reasonPhrase = (code) => REASONS.get(Number(code)) ?? '';
