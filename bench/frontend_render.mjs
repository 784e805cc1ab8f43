// First render of the page in headless Chromium: the time from navigation to the first drawn
// screen with a workspace open, and the gzipped size of the main script.
//
//   node bench/frontend_render.mjs [runs]
// Needs the built front end and harness (make bench builds both). Which build:
// bench/pages_common.mjs.
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync } from 'node:zlib';
import { startHarness } from '../frontend/e2e/harness.js';
import {
  benchBuild, launchChromium, loadAverage, openBenchWorkspace,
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


const harness = await startHarness(binary, dist);
const browser = await launchChromium(chromium);
try {
  await openBenchWorkspace(harness);
  const ours = await firstRender(browser, harness.page, '.shell .sidebar');
  const oursSize = gzipSync(readFileSync(join(dist, 'assets/index.js')), { level: 9 }).length;
  const row = (name, a, unit) => console.log(`${name.padEnd(26)} ${a.toFixed(1)} ${unit}`);
  console.log(`median of ${runs} runs, headless Chromium`);
  row('first render', ours, 'ms');
  row('main script, gzip', oursSize / 1024, 'KB');
  console.log(`after the run: ${loadAverage()}`);
} finally {
  await browser.close();
  await harness.stop();
}
