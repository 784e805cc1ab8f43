// Browser tests: the built front end in Debian's Chromium against the real back end of
// vantrell-harness. Screenshots of every flow go to VANTRELL_ARTIFACTS.
import { chromium } from 'playwright-core';
import { mkdirSync, mkdtempSync, readFileSync, existsSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startHarness } from './harness.js';
import { LIMIT_MS } from './wait.js';

const here = dirname(fileURLToPath(import.meta.url));
// A suite is a module exporting `flows`: flows.js by default, e2e/NAME.suite.js for
// `run.js NAME`, or e2e/NAME.js for `run.js NAME.js` (one that ctest does not run). Each suite
// gets its own harness and browser, so suites run side by side; a suite's `harnessOptions`
// go to startHarness.
const suite = process.argv[2];
const module = !suite ? './flows.js' : suite.endsWith('.js') ? `./${suite}` : `./${suite}.suite.js`;
const { flows, harnessOptions } = await import(module);
const binary = process.env.VANTRELL_HARNESS;
const dist = process.env.VANTRELL_DIST ?? resolve(here, '../dist');
const artifacts = process.env.VANTRELL_ARTIFACTS ?? resolve(here, '../../build/artifacts/frontend');
if (!binary) {
  console.error('VANTRELL_HARNESS is not set');
  process.exit(2);
}
if (!existsSync(join(dist, 'index.html'))) {
  console.error(`no built front end in ${dist}`);
  process.exit(2);
}
mkdirSync(artifacts, { recursive: true });

const profile = mkdtempSync(join(tmpdir(), 'vt-chromium-'));
const harness = await startHarness(binary, dist, harnessOptions);
// A fresh profile folder per run.
const context = await chromium.launchPersistentContext(profile, {
  executablePath: '/usr/bin/chromium',
  headless: true,
  timeout: 60000,
  viewport: { width: 1280, height: 800 },
  args: [
    '--no-sandbox',
    '--disable-gpu',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--no-first-run',
  ],
});
context.setDefaultTimeout(LIMIT_MS);
const page = context.pages()[0] ?? (await context.newPage());
const problems = [];
page.on('pageerror', (err) => problems.push(`script error: ${err.message}`));
page.on('console', (msg) => {
  if (msg.type() === 'error') problems.push(`console: ${msg.text()}`);
});

const setTheme = (theme) =>
  page.evaluate((v) => {
    if (v === null) document.documentElement.removeAttribute('data-theme');
    else document.documentElement.setAttribute('data-theme', v);
  }, theme);

const t = {
  page,
  harness,
  artifacts,
  shot: (name) => page.screenshot({ path: join(artifacts, `${name}.png`), animations: 'disabled' }),
  // The same screen in both themes, the page's own theme restored afterwards.
  async shots(name) {
    const own = await page.evaluate(() => document.documentElement.getAttribute('data-theme'));
    for (const theme of ['light', 'dark']) {
      await setTheme(theme);
      await page.screenshot({ path: join(artifacts, `${name}-${theme}.png`), animations: 'disabled' });
    }
    await setTheme(own);
  },
  settingsFile: () => JSON.parse(readFileSync(join(harness.configDir, 'settings.json'), 'utf8')),
  readJson: (path) => JSON.parse(readFileSync(path, 'utf8')),
  exists: existsSync,
};

let failed = 0;
try {
  await page.goto(harness.page);
  // VANTRELL_FLOWS narrows a local run to the flows whose names match (with those they need).
  const only = process.env.VANTRELL_FLOWS ? new RegExp(process.env.VANTRELL_FLOWS) : null;
  for (const [name, flow] of flows) {
    if (only && !only.test(name)) continue;
    const began = Date.now();
    try {
      await flow(t);
      console.log(`ok   ${name} (${((Date.now() - began) / 1000).toFixed(1)} s)`);
    } catch (err) {
      failed++;
      console.log(`FAIL ${name}\n${err.stack ?? err}`);
      await t.shot(`failed-${name.replace(/\W+/g, '-')}`).catch(() => {});
    }
  }
  if (problems.length) {
    failed++;
    console.log(`FAIL the page reported problems:\n  ${problems.join('\n  ')}`);
  }
} finally {
  await context.close();
  const code = await harness.stop();
  rmSync(profile, { recursive: true, force: true });
  if (code !== 0) {
    failed++;
    console.log(`FAIL the harness ended with ${code}`);
  }
}
process.exit(failed ? 1 : 0);
