// The traffic page in headless Chromium after 20000 requests went through the proxy: the time
// from navigation to the first rows shown, from a burst of 64 proxied requests to their rows
// shown (with the list filtered to the burst), and the time to apply one live batch to the
// full list (from the batch's arrival until the page has rendered it).
//
//   node bench/frontend_traffic.mjs [runs]
// Needs the built front end and harness; which build: bench/pages_common.mjs.
// VANTRELL_BENCH_REQUESTS another number of requests (20000).
import { createRequire } from 'node:module';
import http from 'node:http';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startHarness } from '../frontend/e2e/harness.js';
import {
  benchBuild, launchChromium, loadAverage, startBenchProxy,
} from './pages_common.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const { chromium } = createRequire(join(root, 'frontend/package.json'))('playwright-core');
const runs = Number(process.argv[2] ?? 5);
const total = Number(process.env.VANTRELL_BENCH_REQUESTS ?? 20000);
const BURST = 64;
const LIMIT_MS = Number(process.env.VANTRELL_BENCH_LIMIT_MS ?? 120000);
const { harness: binary, dist } = benchBuild();

const ours = {
  rows: '.traffic-table__body .traffic-table__row',
  search: 'input[placeholder="Адрес, заголовки или тело"]',
};

function upstream() {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/plain' }).end('ok');
  });
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok(server)));
}

// Sends the paths through the proxy, 32 at a time over kept-alive connections.
async function send(proxyPort, origin, paths) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 32 });
  let next = 0;
  const one = (path) =>
    new Promise((ok, fail) => {
      const req = http.request(
        { host: '127.0.0.1', port: proxyPort, path: origin + path, agent, timeout: LIMIT_MS,
          headers: { Host: new URL(origin).host } },
        (res) => res.resume().on('end', ok),
      );
      req.on('error', fail);
      req.on('timeout', () => req.destroy(new Error('proxy timed out')));
      req.end();
    });
  const worker = async () => {
    while (next < paths.length) await one(paths[next++]);
  };
  try {
    await Promise.all(Array.from({ length: 32 }, worker));
  } finally {
    agent.destroy();
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function firstRows(browser, url, selector) {
  const times = [];
  for (let i = 0; i < runs; i++) {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(url, { waitUntil: 'commit' });
    await page.waitForSelector(selector, { state: 'visible', timeout: LIMIT_MS });
    times.push(await page.evaluate(() => performance.now()));
    await context.close();
  }
  return median(times);
}

// A page tall enough to show the whole burst, filtered to it; each run sends a burst and
// waits for its last row.
async function burstToRows(browser, url, ui, proxyPort, origin, tag) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 4200 } });
  const page = await context.newPage();
  await page.goto(url);
  await page.waitForSelector(ui.rows, { state: 'visible', timeout: LIMIT_MS });
  await page.fill(ui.search, 'burst');
  const times = [];
  for (let i = 0; i < runs; i++) {
    const mark = `/burst-${tag}-${i}`;
    const paths = Array.from({ length: BURST }, (_, k) => `${mark}/${k}`);
    const began = Date.now();
    await send(proxyPort, origin, paths.slice(0, -1));
    await send(proxyPort, origin, paths.slice(-1));
    await page
      .waitForFunction((text) => document.body.innerText.includes(text), `${mark}/${BURST - 1}`, {
        timeout: LIMIT_MS,
        polling: 'raf',
      })
      .catch(async (err) => {
        const shown = await page.evaluate(() => document.body.innerText.slice(0, 3000));
        throw new Error(`${err.message}\n${shown}`);
      });
    times.push(Date.now() - began);
  }
  await context.close();
  return median(times);
}

// Times every traffic batch the page receives: from the message's arrival until the task
// after the next frame, by which the store has taken the rows (it takes a frame's batches
// together) and the list has rendered them.
function timeBatches() {
  const Native = window.WebSocket;
  window.__batches = [];
  window.__sockets = [];
  window.WebSocket = class extends Native {
    constructor(...args) {
      super(...args);
      window.__sockets.push(this);
      this.addEventListener('message', (e) => {
        if (typeof e.data !== 'string' || !e.data.includes('proxy:exchanges')) return;
        const at = performance.now();
        requestAnimationFrame(() =>
          setTimeout(() => window.__batches.push({ ms: performance.now() - at, bytes: e.data.length }), 0),
        );
      });
    }
  };
}

const harness = await startHarness(binary, dist);
const server = await upstream();
const origin = `http://127.0.0.1:${server.address().port}`;
const browser = await launchChromium(chromium);
try {
  const ourPort = await startBenchProxy(harness);

  // our page stays open while the requests arrive, so that its list fills to 20000 live
  const live = await browser.newContext();
  await live.addInitScript(timeBatches);
  const livePage = await live.newPage();
  await livePage.goto(harness.page);
  await livePage.getByText('Трафик', { exact: true }).first().waitFor({ timeout: LIMIT_MS });
  const paths = Array.from({ length: total }, (_, i) => `/load/${i}`);
  await send(ourPort, origin, paths);
  await livePage.waitForFunction(
    (n) => Number(document.querySelector('.vt-page__subtitle')?.textContent.replace(/\D/g, '')) >= n,
    total,
    { timeout: LIMIT_MS },
  );
  await livePage.evaluate(() => (window.__batches = []));
  await send(ourPort, origin, Array.from({ length: BURST }, (_, k) => `/live/${k}`));
  await livePage
    .waitForFunction(() => window.__batches.length > 0, null, { timeout: LIMIT_MS })
    .catch(async (err) => {
      const seen = await livePage.evaluate(() => ({
        heading: document.querySelector('.vt-page__subtitle')?.textContent,
        sockets: window.__sockets.map((w) => w.readyState),
      }));
      throw new Error(`${err.message}: no live batch arrived (${JSON.stringify(seen)})`);
    });
  await livePage.waitForTimeout(1500); // the monitor's last batch of the burst
  const batches = await livePage.evaluate(() => window.__batches);
  await live.close();

  const render = await firstRows(browser, harness.page, ours.rows);
  const burst = await burstToRows(browser, harness.page, ours, ourPort, origin, 'ours');
  const row = (name, a) => console.log(`${name.padEnd(28)} ${a.toFixed(0)} ms`);
  console.log(`${total} requests through the proxy, median of ${runs} runs, headless Chromium`);
  row('navigation to first rows', render);
  row(`burst of ${BURST} to its rows`, burst);
  const applied = batches.map((b) => b.ms);
  console.log(
    `live batches of the ${BURST}-row burst on a list of ${total}: ${batches.length}, ` +
      `${applied.reduce((a, b) => a + b, 0).toFixed(1)} ms in all, the longest ${Math.max(...applied).toFixed(1)} ms`,
  );
  console.log(`after the run: ${loadAverage()}`);
} finally {
  await browser.close();
  await new Promise((ok) => server.close(ok));
  await harness.stop();
}
