// The API client page against curl: from a click on "Отправить" to a 5 MiB JSON answer of a
// loopback upstream shown in the response viewer, beside `curl` fetching the same address,
// as our figure over curl's; and the longest frame the page took in the meantime. Then the
// answer's "Body" tab: from the click to the beginning of the text shown and to the whole
// preview laid out (the code block is no longer aria-busy), with the longest frame.
//
//   node bench/frontend_client.mjs [runs]
// Needs the built front end and harness (which build: bench/pages_common.mjs) and curl.
// VANTRELL_BENCH_BODY_MB another body size in MiB (5).
import { createRequire } from 'node:module';
import { execFile } from 'node:child_process';
import http from 'node:http';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startHarness } from '../frontend/e2e/harness.js';
import { benchBuild, launchChromium, loadAverage, openBenchWorkspace } from './pages_common.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const { chromium } = createRequire(join(root, 'frontend/package.json'))('playwright-core');
const runs = Number(process.argv[2] ?? 5);
const megabytes = Number(process.env.VANTRELL_BENCH_BODY_MB ?? 5);
const LIMIT_MS = Number(process.env.VANTRELL_BENCH_LIMIT_MS ?? 120000);
const { harness: binary, dist } = benchBuild();

// A JSON array of records filling the wanted size.
function bigJson(bytes) {
  const item = (i) => JSON.stringify({ id: i, name: `запись ${i}`, tags: ['a', 'b'], ok: i % 2 === 0 });
  const parts = [];
  let size = 2;
  for (let i = 0; size < bytes; i++) {
    const s = item(i);
    parts.push(s);
    size += Buffer.byteLength(s) + 1;
  }
  return Buffer.from(`[${parts.join(',')}]`);
}

function upstream(body) {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': body.length }).end(body);
  });
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok(server)));
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function curlOnce(url) {
  return new Promise((ok, fail) => {
    const began = process.hrtime.bigint();
    execFile('curl', ['-s', '-o', '/dev/null', url], { timeout: LIMIT_MS }, (err) => {
      if (err) fail(err);
      else ok(Number(process.hrtime.bigint() - began) / 1e6);
    });
  });
}

// Frame gaps measured in the page while a send runs, and the largest bridge message.
function watchFrames() {
  window.__frames = { longest: 0, on: false, message: 0 };
  const Native = window.WebSocket;
  window.WebSocket = class extends Native {
    constructor(...args) {
      super(...args);
      this.addEventListener('message', (e) => {
        if (typeof e.data !== 'string' || e.data.length < window.__frames.message) return;
        window.__frames.message = e.data.length;
        window.__frames.arrived = performance.now();
      });
    }
  };
  let last = performance.now();
  const tick = (now) => {
    if (window.__frames.on) window.__frames.longest = Math.max(window.__frames.longest, now - last);
    last = now;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
}

const body = bigJson(megabytes * 1024 * 1024);
const server = await upstream(body);
const url = `http://127.0.0.1:${server.address().port}/big`;
const harness = await startHarness(binary, dist);
const browser = await launchChromium(chromium);
try {
  await openBenchWorkspace(harness);
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.addInitScript(watchFrames);
  const page = await context.newPage();
  await page.goto(harness.page);
  await page.getByRole('link', { name: 'Запросы' }).click();
  await page.getByRole('textbox', { name: 'Адрес' }).fill(url);
  const ours = [];
  const frames = [];
  const pageShare = [];
  const bodyFirst = [];
  const bodyWhole = [];
  const bodyFrames = [];
  for (let i = 0; i < runs; i++) {
    await page.evaluate(() => {
      window.__frames.longest = 0;
      window.__frames.message = 0;
      window.__frames.on = true;
    });
    const began = Date.now();
    const clicked = await page.evaluate(() => performance.now());
    await page.getByRole('button', { name: 'Отправить' }).click();
    await page.waitForFunction(
      () =>
        document.querySelector('[data-testid="response-status"]')?.textContent.trim() === '200 OK' &&
        document.querySelector('section.exchange-side') !== null &&
        !document.body.innerText.includes('Запрос выполняется…'),
      null,
      { timeout: LIMIT_MS, polling: 'raf' },
    );
    ours.push(Date.now() - began);
    const shown = await page.evaluate(() => performance.now());
    const arrived = await page.evaluate(() => window.__frames.arrived);
    pageShare.push(Math.max(0, shown - arrived) / Math.max(1, shown - clicked));
    frames.push(await page.evaluate(() => window.__frames.longest));
    await page.evaluate(() => (window.__frames.longest = 0));
    const opened = Date.now();
    await page.getByRole('tab', { name: 'Body' }).click();
    const code = 'section.exchange-side pre.vt-code';
    await page.waitForFunction((sel) => document.querySelector(sel)?.textContent.length > 0, code, {
      timeout: LIMIT_MS,
      polling: 'raf',
    });
    bodyFirst.push(Date.now() - opened);
    await page.waitForFunction(
      (sel) => document.querySelector(sel)?.getAttribute('aria-busy') !== 'true',
      code,
      { timeout: LIMIT_MS, polling: 'raf' },
    );
    bodyWhole.push(Date.now() - opened);
    bodyFrames.push(await page.evaluate(() => ((window.__frames.on = false), window.__frames.longest)));
    // back to the headers, as the first run starts: the next send begins on the same page
    await page.locator('section.exchange-side [role="tab"]', { hasText: 'Headers' }).click();
    await page.waitForFunction((sel) => !document.querySelector(sel), code, { timeout: LIMIT_MS });
  }
  const theirs = [];
  for (let i = 0; i < runs; i++) theirs.push(await curlOnce(url));
  const a = median(ours);
  const b = median(theirs);
  console.log(`${megabytes} MiB JSON from a loopback upstream, median of ${runs} runs, headless Chromium`);
  console.log(`"Отправить" to the answer shown  ours ${a.toFixed(0)} ms  curl ${b.toFixed(0)} ms  ratio ${(a / b).toFixed(2)}`);
  const message = await page.evaluate(() => window.__frames.message);
  console.log(`share of the time after the answer reached the page: ${(median(pageShare) * 100).toFixed(0)} %`);
  console.log(`longest frame while sending: ${Math.max(...frames).toFixed(1)} ms; the answer's bridge message ${(message / 1048576).toFixed(1)} MiB`);
  console.log(
    `"Body" tab to the text shown ${median(bodyFirst).toFixed(0)} ms, to the whole preview laid out ${median(bodyWhole).toFixed(0)} ms; longest frame ${Math.max(...bodyFrames).toFixed(1)} ms`,
  );
  console.log(`after the run: ${loadAverage()}`);
} finally {
  await browser.close();
  await new Promise((ok) => server.close(ok));
  await harness.stop();
}
