// First render of our page against mitmweb's, in one headless Chromium run: the time from
// navigation to the first drawn screen (ours with a workspace open) and the gzipped size of
// each main script, with our figure over theirs as the ratio.
//
//   node bench/frontend_render.mjs [runs]
// Needs the built front end and harness (make bench builds both) and mitmweb (Debian package
// mitmproxy; for benchmarking only). Which build: bench/pages_common.mjs.
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync } from 'node:zlib';
import { startHarness } from '../frontend/e2e/harness.js';
import {
  benchBuild, launchChromium, loadAverage, openBenchWorkspace, startMitmweb,
} from './pages_common.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const { chromium } = createRequire(join(root, 'frontend/package.json'))('playwright-core');
const runs = Number(process.argv[2] ?? 10);
const { harness: binary, dist } = benchBuild();

// Milliseconds from navigation start until `selector` is on the screen, over fresh contexts.
async function firstRender(browser, url, selector) {
  const times = [];
  for (let i = 0; i < runs; i++) {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(url, { waitUntil: 'commit' });
    await page.waitForSelector(selector, { state: 'visible', timeout: 30000 });
    times.push(await page.evaluate(() => performance.now()));
    await context.close();
  }
  times.sort((a, b) => a - b);
  return times[Math.floor(times.length / 2)];
}

async function mainScriptSize(browser, url) {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(url);
  const src = await page.evaluate(() => {
    const scripts = [...document.querySelectorAll('script[src]')].map((s) => s.src);
    return scripts.find((s) => /app|index|main/.test(s)) ?? scripts[0];
  });
  const body = await (await context.request.get(src)).body();
  await context.close();
  return gzipSync(body, { level: 9 }).length;
}

const harness = await startHarness(binary, dist);
const mitm = await startMitmweb();
const browser = await launchChromium(chromium);
try {
  await openBenchWorkspace(harness);
  const ours = await firstRender(browser, harness.page, '.shell .sidebar');
  const theirs = await firstRender(browser, mitm.url, '#mitmproxy header, #mitmproxy nav');
  const oursSize = gzipSync(readFileSync(join(dist, 'assets/index.js')), { level: 9 }).length;
  const theirsSize = await mainScriptSize(browser, mitm.url);
  const row = (name, a, b, unit) =>
    console.log(`${name.padEnd(26)} ours ${a.toFixed(1)} ${unit}  mitmweb ${b.toFixed(1)} ${unit}  ratio ${(a / b).toFixed(2)}`);
  console.log(`median of ${runs} runs, headless Chromium`);
  row('first render', ours, theirs, 'ms');
  row('main script, gzip', oursSize / 1024, theirsSize / 1024, 'KB');
  console.log(`after the run: ${loadAverage()}`);
} finally {
  await browser.close();
  mitm.stop();
  await harness.stop();
}
