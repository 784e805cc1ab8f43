// The flat records of mock rules and mock-server endpoints, shared by both areas: a rule or
// an endpoint with its headers and body, and a picked endpoint of captured traffic.
import { bool, list, mockBodyMode, num, text } from './normalize.js';

export const mockHeaderRecord = (h) => ({ name: text(h?.name), value: text(h?.value) });

export const mockBodyRecord = (b) => ({
  mode: mockBodyMode(b?.mode),
  text: text(b?.text),
  fileName: text(b?.fileName),
  size: num(b?.size),
  contentType: text(b?.contentType),
  missing: bool(b?.missing),
  source: text(b?.source),
});

export const mockRecord = (m) => ({
  id: text(m?.id),
  name: text(m?.name),
  enabled: bool(m?.enabled),
  method: text(m?.method),
  host: text(m?.host),
  path: text(m?.path),
  folder: text(m?.folder),
  status: num(m?.status),
  headers: list(m?.headers, mockHeaderRecord),
  body: mockBodyRecord(m?.body ?? {}),
  delayMs: num(m?.delayMs),
});

// A captured endpoint picked in the traffic tree, as the back end takes it.
export const endpointRef = (n) => ({
  host: text(n?.host),
  method: text(n?.method),
  path: text(n?.path),
});
