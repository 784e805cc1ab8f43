// The monitoring page live in headless Chromium: 200 monitors of a loopback upstream, each
// checked every 20 s, so that the scheduler starts ten checks a second and the page receives
// about 20 "monitoring:update" events a second (each check announces its start and its
// end); the page's frame times while they keep coming (median, 95th percentile, worst), with
// the list of all monitors shown and one monitor's detail open.
//
//   node bench/frontend_monitoring.mjs [seconds]
// Needs the built front end and harness (which build: bench/pages_common.mjs).
// VANTRELL_BENCH_MONITORS another number of monitors (200).
//
// The monitors are saved one every 20 s / N: each save schedules its monitor's first check
// 2 s later, so the checks are spread evenly over the interval from the start.
import { createRequire } from 'node:module';
import http from 'node:http';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startHarness } from '../frontend/e2e/harness.js';
import { methodIds } from '../frontend/src/api/generated.js';
import {
  benchBuild, frameFigures, launchChromium, loadAverage, openBenchWorkspace, startFrames, stopFrames,
} from './pages_common.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const { chromium } = createRequire(join(root, 'frontend/package.json'))('playwright-core');
const seconds = Number(process.argv[2] ?? 20);
const total = Number(process.env.VANTRELL_BENCH_MONITORS ?? 200);
const INTERVAL_S = 20;
const LIMIT_MS = 120000;
const { harness: binary, dist } = benchBuild();

function upstream() {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'application/json' }).end('{"status":"ok"}');
  });
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok(server)));
}

// Before the page's scripts: a count of the "monitoring:update" events its bridge receives.
function countUpdates() {
  window.__updates = 0;
  const Native = window.WebSocket;
  window.__NativeWebSocket = Native;
  window.WebSocket = class extends Native {
    constructor(...args) {
      super(...args);
      this.addEventListener('message', (e) => {
        if (typeof e.data === 'string' && e.data.includes('"monitoring:update"')) window.__updates++;
      });
    }
  };
}

// Calls of the back end over a second bridge connection of the page (the harness's cookie
// admits it), uncounted, and closed once the monitors are saved: the harness sends every
// event to each connection.
function openBridge() {
  return new Promise((done, fail) => {
    const ws = new window.__NativeWebSocket(`ws://${location.host}/bridge`);
    window.__closeBridge = () => ws.close();
    const waiting = new Map();
    let next = 1;
    ws.onerror = () => fail(new Error('no bridge'));
    ws.onmessage = (e) => {
      const m = JSON.parse(e.data);
      if (m.t !== 'reply' || !waiting.has(m.c)) return;
      const [ok, ko] = waiting.get(m.c);
      waiting.delete(m.c);
      if (m.ok) ok(m.result);
      else ko(new Error(m.error));
    };
    ws.onopen = () => {
      window.__call = (m, a) =>
        new Promise((ok, ko) => {
          const c = next++;
          waiting.set(c, [ok, ko]);
          ws.send(JSON.stringify({ t: 'call', c, m, a }));
        });
      done();
    };
  });
}

// Saves the monitors `gap` ms apart, measured from the start, so slow saves do not stretch
// the spread.
function saveMonitors({ ids, total, gap, base }) {
  const began = performance.now();
  const one = async (i) => {
    const monitor = await window.__call(ids.draft, []);
    monitor.name = `Монитор ${String(i + 1).padStart(3, '0')}`;
    monitor.intervalSeconds = 20;
    monitor.retries = 0;
    monitor.request.method = 'GET';
    monitor.request.url = `${base}/health/${i + 1}`;
    await window.__call(ids.save, ['', monitor]);
  };
  // each save starts at its time, whether or not the one before has answered
  const saves = [];
  return (async () => {
    for (let i = 0; i < total; i++) {
      const due = began + i * gap;
      const now = performance.now();
      if (now < due) await new Promise((r) => setTimeout(r, due - now));
      saves.push(one(i));
    }
    await Promise.all(saves);
  })();
}

// The monitoring store in the page, for the waits below (the page's markup may change; the
// store's fields are what its Part names): monitors in the tree, monitors checked.
function installStoreState() {
  const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia;
  const count = (nodes) =>
    nodes.reduce((n, x) => n + (x.kind === 'monitor' ? 1 : count(x.children ?? [])), 0);
  window.__monitoring = () => {
    const s = pinia._s.get('monitoring');
    return { monitors: count(s.tree), checked: Object.values(s.states).filter((x) => x.checkedAt).length };
  };
}

const server = await upstream();
const base = `http://127.0.0.1:${server.address().port}`;
const harness = await startHarness(binary, dist);
const browser = await launchChromium(chromium);
try {
  await openBenchWorkspace(harness);
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  await context.addInitScript(countUpdates);
  const page = await context.newPage();
  await page.goto(`${harness.page}#/monitoring`);
  await page.getByRole('button', { name: 'Новый монитор' }).first().waitFor({ timeout: LIMIT_MS });
  await page.evaluate(openBridge);

  const ids = { draft: methodIds['MonitoringService.Draft'], save: methodIds['MonitoringService.Save'] };
  const began = Date.now();
  await page.evaluate(saveMonitors, { ids, total, gap: (INTERVAL_S * 1000) / total, base });
  await page.evaluate(() => window.__closeBridge());
  console.log(`${total} monitors saved in ${((Date.now() - began) / 1000).toFixed(1)} s`);
  await page.evaluate(installStoreState);
  await page.waitForFunction((n) => window.__monitoring().monitors === n, total, { timeout: LIMIT_MS });
  // every monitor checked once: the schedule runs at its full rate from here on
  await page.waitForFunction((n) => window.__monitoring().checked >= n, total, {
    timeout: LIMIT_MS,
    polling: 500,
  });
  // the detail of one monitor open beside the list
  await page.getByText('Монитор 001', { exact: true }).first().click();
  await page.getByRole('button', { name: 'Проверить', exact: true }).waitFor({ timeout: LIMIT_MS });

  const from = await page.evaluate(() => window.__updates);
  await startFrames(page);
  await new Promise((r) => setTimeout(r, seconds * 1000));
  const frames = await stopFrames(page);
  const updates = (await page.evaluate(() => window.__updates)) - from;
  const state = await page.evaluate(() => window.__monitoring());
  console.log(
    `${state.monitors} monitors every ${INTERVAL_S} s, ${(updates / seconds).toFixed(1)} ` +
      `"monitoring:update" a second over ${seconds} s, list and one monitor's detail shown`,
  );
  console.log(frameFigures(frames));
  console.log(`after the run: ${loadAverage()}`);
  await context.close();
} finally {
  await browser.close();
  await new Promise((ok) => server.close(ok));
  await harness.stop();
}
