// The mocks page with 5000 rules in the tree view: the time from navigation to the tree shown,
// and the time from one keystroke in the search field to the re-filtered tree painted.
//
//   node bench/frontend_mocks.mjs [runs]
// Needs the built front end and harness (which build: bench/pages_common.mjs);
// VANTRELL_BENCH_MOCKS another number of rules (5000).
import { createRequire } from 'node:module';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startHarness } from '../frontend/e2e/harness.js';
import { methodIds } from '../frontend/src/api/generated.js';
import { benchBuild, launchChromium, loadAverage, openBenchWorkspace } from './pages_common.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const { chromium } = createRequire(join(root, 'frontend/package.json'))('playwright-core');
const runs = Number(process.argv[2] ?? 5);
const total = Number(process.env.VANTRELL_BENCH_MOCKS ?? 5000);
const LIMIT_MS = 120000;
const { harness: binary, dist } = benchBuild();
const METHODS = ['GET', 'POST', 'PUT', 'DELETE', ''];

// 20 hosts (one empty), a few path levels, so that the tree has thousands of rows; written as
// rule files straight into the workspace's folder, as a checkout of a large project holds them.
function writeRules(folder) {
  mkdirSync(folder, { recursive: true });
  for (let i = 0; i < total; i++) {
    const rule = {
      id: `bench-${i}`,
      name: `Мок ${i}`,
      enabled: i % 3 !== 0,
      match: {
        method: METHODS[i % METHODS.length],
        host: i % 20 === 0 ? '' : `h${i % 20}.test`,
        path: `/api/v${i % 4}/res${i % 50}/${i}`,
      },
      response: { status: 200, headers: [{ name: 'Content-Type', value: 'application/json' }], delayMs: 0 },
    };
    writeFileSync(join(folder, `bench ${i}.mock.json`), `${JSON.stringify(rule, null, 2)}\n`);
  }
}

// One List call over the page's own bridge, timed in the page.
const listCall = (page) =>
  page.evaluate(
    (id) =>
      new Promise((done, fail) => {
        const ws = new WebSocket(`ws://${location.host}/bridge`);
        let at = 0;
        ws.onerror = () => fail(new Error('no bridge'));
        ws.onopen = () => {
          at = performance.now();
          ws.send(JSON.stringify({ t: 'call', c: 1, m: id, a: [] }));
        };
        ws.onmessage = (e) => {
          if (JSON.parse(e.data).t !== 'reply') return;
          ws.close();
          done(performance.now() - at);
        };
      }),
    methodIds['MocksService.List'],
  );

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const harness = await startHarness(binary, dist);
const browser = await launchChromium(chromium);
try {
  await openBenchWorkspace(harness);
  writeRules(join((await harness.call('WorkspaceService.Current')).directory, 'mocks'));

  const renders = [];
  const filters = [];
  for (let i = 0; i < runs; i++) {
    const context = await browser.newContext();
    await context.addInitScript(() => localStorage.setItem('vantrell.mocks.view', 'tree'));
    const page = await context.newPage();
    await page.goto(`${harness.page.split('#')[0]}#/mocks`, { waitUntil: 'commit' });
    await page.waitForSelector('[data-node="host:h1.test"]', { state: 'visible', timeout: LIMIT_MS });
    renders.push(await page.evaluate(() => performance.now()));
    const rows = await page.locator('[role="treeitem"]').count();
    // one keystroke: from the input event to the frame after the tree re-rendered
    const ms = await page.evaluate(
      () =>
        new Promise((done) => {
          const input = document.querySelector('input[aria-label="Поиск моков"]');
          const at = performance.now();
          input.value = '7';
          input.dispatchEvent(new Event('input', { bubbles: true }));
          requestAnimationFrame(() => setTimeout(() => done(performance.now() - at), 0));
        }),
    );
    filters.push(ms);
    if (i === 0) {
      console.log(`tree rows shown: ${rows}`);
      console.log(`of the first render, the List call alone: ${(await listCall(page)).toFixed(0)} ms`);
    }
    await context.close();
  }
  console.log(`first render of the tree: ${median(renders).toFixed(0)} ms (median of ${runs})`);
  console.log(`re-filter on a keystroke: ${median(filters).toFixed(1)} ms (median of ${runs})`);
  console.log(`after the run: ${loadAverage()}`);
} finally {
  await browser.close();
  await harness.stop();
}
