// The mock-server journal live in headless Chromium: a mock server takes bursts of 50
// requests every 150 ms, so the journal receives one batch per burst and soon holds its
// full 500 rows; the page's frame times while the batches keep coming (median, 95th
// percentile and worst), and the time to render each batch; and what the hit events
// brought: their number, the largest batch and their bytes.
//
//   node bench/frontend_journal.mjs [bursts]
// Needs the built front end and harness (which build: bench/pages_common.mjs);
// VANTRELL_BENCH_BURST another burst size (50), say 2000 for a flood the page keeps 500 of.
import { createRequire } from 'node:module';
import http from 'node:http';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startHarness } from '../frontend/e2e/harness.js';
import {
  benchBuild, frameFigures, freePort, launchChromium, loadAverage, openBenchWorkspace, startFrames,
  stopFrames,
} from './pages_common.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const { chromium } = createRequire(join(root, 'frontend/package.json'))('playwright-core');
const bursts = Number(process.argv[2] ?? 40);
const BURST = Number(process.env.VANTRELL_BENCH_BURST ?? 50);
const EVERY_MS = 150;
const LIMIT_MS = 60000;
const { harness: binary, dist } = benchBuild();

const agent = new http.Agent({ keepAlive: true, maxSockets: 16 });
const hit = (port, i) =>
  new Promise((ok, fail) => {
    const req = http.get({ host: '127.0.0.1', port, path: `/miss/${i}`, agent, timeout: LIMIT_MS }, (res) =>
      res.resume().on('end', ok),
    );
    req.on('error', fail);
    req.on('timeout', () => req.destroy(new Error('the mock server timed out')));
  });

const harness = await startHarness(binary, dist);
const browser = await launchChromium(chromium);
try {
  await openBenchWorkspace(harness);
  const server = await harness.call('MockServerService.Create', ['Журнал']);
  const port = await freePort();
  await harness.call('MockServerService.Update', [server.id, server.name, port]);
  await harness.call('MockServerService.Start', [server.id]);

  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  const events = { count: 0, largest: 0, bytes: 0 };
  page.on('websocket', (ws) =>
    ws.on('framereceived', ({ payload }) => {
      const text = String(payload);
      if (!text.includes('"mock-server:hits"')) return;
      const message = JSON.parse(text);
      events.count++;
      events.largest = Math.max(events.largest, message.data?.length ?? 0);
      events.bytes += Buffer.byteLength(text);
    }),
  );
  await page.goto(`${harness.page}#/mock-servers`);
  await page.getByRole('tab', { name: /^Журнал/ }).click({ timeout: LIMIT_MS });
  await startFrames(page);

  let sent = 0;
  const started = Date.now();
  for (let b = 0; b < bursts; b++) {
    const due = started + b * EVERY_MS;
    if (Date.now() < due) await new Promise((r) => setTimeout(r, due - Date.now()));
    await Promise.all(Array.from({ length: BURST }, () => hit(port, sent++)));
  }
  await page.waitForFunction(
    (n) => document.querySelector('.ms-journal__count')?.textContent === String(Math.min(n, 500)),
    sent,
    { timeout: LIMIT_MS },
  );
  const frames = await stopFrames(page);
  console.log(`${bursts} bursts of ${BURST} hits every ${EVERY_MS} ms, journal kept at 500 rows`);
  console.log(frameFigures(frames));
  console.log(
    `hit events: ${events.count}, the largest ${events.largest} hits, ${(events.bytes / 1024).toFixed(0)} KiB in all`,
  );
  await harness.call('MockServerService.Stop', [server.id]);
  console.log(`after the run: ${loadAverage()}`);
} finally {
  agent.destroy();
  await browser.close();
  await harness.stop();
}
