// The endpoint tree of the traffic page in headless Chromium: the frame times while a tree of
// about 10,000 nodes (one host, 3,400 paths, two methods each, all expanded) scrolls from top
// to bottom, and while live traffic arrives as fast as the proxy takes it.
//
//   node bench/frontend_tree.mjs
// Needs the built front end and harness (bench/pages_common.mjs says which build).
// VANTRELL_BENCH_PATHS another number of paths (3400), VANTRELL_BENCH_LIVE the number of
// requests sent during the live part (20000).
import { createRequire } from 'node:module';
import http from 'node:http';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startHarness } from '../frontend/e2e/harness.js';
import {
  benchBuild, frameFigures, launchChromium, loadAverage, startBenchProxy,
  startFrames, stopFrames,
} from './pages_common.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const { chromium } = createRequire(join(root, 'frontend/package.json'))('playwright-core');
const paths = Number(process.env.VANTRELL_BENCH_PATHS ?? 3400);
const live = Number(process.env.VANTRELL_BENCH_LIVE ?? 20000);
const LIMIT_MS = 180000;
const { harness: binary, dist } = benchBuild();

function upstream() {
  const server = http.createServer((req, res) => {
    req.resume();
    res.writeHead(200, { 'Content-Type': 'text/plain' }).end('ok');
  });
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok(server)));
}

// Sends [method, path] pairs through the proxy, 32 at a time over kept-alive connections;
// answers the requests per second.
async function send(proxyPort, origin, requests) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 32 });
  let next = 0;
  const one = ([method, path]) =>
    new Promise((ok, fail) => {
      const req = http.request(
        { host: '127.0.0.1', port: proxyPort, path: origin + path, method, agent, timeout: LIMIT_MS,
          headers: { Host: new URL(origin).host } },
        (res) => res.resume().on('end', ok),
      );
      req.on('error', fail);
      req.end();
    });
  const worker = async () => {
    while (next < requests.length) await one(requests[next++]);
  };
  const started = performance.now();
  try {
    await Promise.all(Array.from({ length: 32 }, worker));
  } finally {
    agent.destroy();
  }
  return (requests.length * 1000) / (performance.now() - started);
}

const harness = await startHarness(binary, dist);
const server = await upstream();
const origin = `http://127.0.0.1:${server.address().port}`;
const browser = await launchChromium(chromium);
try {
  const port = await startBenchProxy(harness);
  const requests = [];
  for (let i = 0; i < paths; i++) {
    for (const m of ['GET', 'POST']) requests.push([m, `/api/v${i % 5}/item${i}`]);
  }
  await send(port, origin, requests);

  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  await page.goto(harness.page);
  await page.getByRole('link', { name: 'Трафик' }).click({ timeout: LIMIT_MS });
  const tree = page.locator('.endpoint-tree__list');
  const loaded = performance.now();
  await page.locator('[data-node$="/item0#GET"], [data-node$="/api"]').first().waitFor({ timeout: LIMIT_MS });
  await page.getByRole('button', { name: 'Развернуть все ветви' }).click();
  await page.locator('[data-node$="/item0"]').waitFor({ timeout: LIMIT_MS });
  const shownMs = performance.now() - loaded;
  const nodes = await tree.evaluate((el) => Math.round(el.scrollHeight / 26));

  await startFrames(page);
  await tree.evaluate(
    (el) =>
      new Promise((done) => {
        const step = () => {
          el.scrollTop += 120;
          if (el.scrollTop + el.clientHeight >= el.scrollHeight) done();
          else requestAnimationFrame(step);
        };
        requestAnimationFrame(step);
      }),
  );
  const scroll = await stopFrames(page);

  await tree.evaluate((el) => (el.scrollTop = 0));
  await startFrames(page);
  const liveRequests = Array.from({ length: live }, (_, k) => ['GET', `/live/${k % 500}`]);
  const rate = await send(port, origin, liveRequests);
  await page.waitForTimeout(4000); // the last batches and the tree's reload after them
  const during = await stopFrames(page);

  console.log(`endpoint tree of ~${nodes} rows (${paths} paths, 2 methods), headless Chromium`);
  console.log(`tree shown and expanded after ${shownMs.toFixed(0)} ms`);
  console.log(`scrolling top to bottom: ${frameFigures(scroll)}`);
  console.log(`live traffic at ${rate.toFixed(0)} requests/s for ${live} requests: ${frameFigures(during)}`);
  console.log(`after the run: ${loadAverage()}`);
} finally {
  await browser.close();
  await new Promise((ok) => server.close(ok));
  await harness.stop();
}
