// What the scratch measurements share: a local upstream that counts what a request brings and
// when, a headless Chromium with a fresh profile, and the two beside the harness.
import http from 'node:http';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { startHarness } from './harness.js';

// `last` is the newest request's { first, last, bytes } (the times of its first and last body
// byte), null until one has ended or after forget().
export async function countingUpstream() {
  const up = { last: null, server: null, base: '' };
  up.server = http.createServer((req, res) => {
    const s = { first: 0, last: 0, bytes: 0 };
    req.on('data', (c) => {
      if (!s.first) s.first = Date.now();
      s.bytes += c.length;
    });
    req.on('end', () => {
      s.last = Date.now();
      up.last = s;
      res.end(`got ${s.bytes}`);
    });
  });
  await new Promise((r) => up.server.listen(0, '127.0.0.1', r));
  up.base = `http://127.0.0.1:${up.server.address().port}`;
  up.forget = () => (up.last = null);
  return up;
}

export const openChromium = () =>
  chromium.launchPersistentContext(mkdtempSync(join(tmpdir(), 'vt-m-')), {
    executablePath: '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1280, height: 800 },
    args: ['--no-sandbox', '--disable-gpu'],
  });

// The harness (VANTRELL_HARNESS, the built page of VANTRELL_DIST or frontend/dist), a counting
// upstream and Chromium's first page; close() ends all three.
export async function openMeasurement() {
  const dist = process.env.VANTRELL_DIST ?? resolve(dirname(fileURLToPath(import.meta.url)), '../dist');
  const harness = await startHarness(process.env.VANTRELL_HARNESS, dist);
  const up = await countingUpstream();
  const context = await openChromium();
  const close = async () => {
    await context.close();
    await harness.stop();
    up.server.close();
  };
  return { harness, up, page: context.pages()[0], close };
}
