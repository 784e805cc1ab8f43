// The notes page's search over 1000 notes in headless Chromium: from typing the query to its
// results shown (the field waits 180 ms after the last key before it asks, counted apart),
// and the longest frame while the results render.
//
//   node bench/frontend_notes.mjs [runs]
// Needs the built front end and harness (which build: bench/pages_common.mjs);
// VANTRELL_BENCH_NOTES another number of notes (1000).
import { createRequire } from 'node:module';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startHarness } from '../frontend/e2e/harness.js';
import { benchBuild, launchChromium, loadAverage, openBenchWorkspace } from './pages_common.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const { chromium } = createRequire(join(root, 'frontend/package.json'))('playwright-core');
const runs = Number(process.argv[2] ?? 5);
const total = Number(process.env.VANTRELL_BENCH_NOTES ?? 1000);
const LIMIT_MS = Number(process.env.VANTRELL_BENCH_LIMIT_MS ?? 120000);
const DEBOUNCE_MS = 180;
const { harness: binary, dist } = benchBuild();

// About 2 KB of text a note, in 20 folders; every note mentions an order number, so a query
// of a few digits finds many notes and lines.
function writeNotes(dir) {
  for (let i = 0; i < total; i++) {
    const folder = join(dir, `Раздел ${i % 20}`);
    mkdirSync(folder, { recursive: true });
    const lines = [`# Заметка ${i}`, ''];
    for (let k = 0; k < 30; k++) {
      lines.push(`- Проверить заказ ${(i * 31 + k * 7) % 10000} и ответ сервиса оплаты, строка ${k}.`);
    }
    writeFileSync(join(folder, `Заметка ${i}.md`), lines.join('\n') + '\n');
  }
}

// Counts frames from now on; the longest gap between two is kept.
function watchFrames() {
  window.__longest = 0;
  let last = performance.now();
  const tick = (t) => {
    window.__longest = Math.max(window.__longest, t - last);
    last = t;
    window.__frames = requestAnimationFrame(tick);
  };
  window.__frames = requestAnimationFrame(tick);
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const harness = await startHarness(binary, dist);
const browser = await launchChromium(chromium);
try {
  await openBenchWorkspace(harness);
  const ws = await harness.call('WorkspaceService.Current');
  writeNotes(join(ws.directory, 'notes'));
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  await page.goto(harness.page);
  await page.getByRole('link', { name: 'Заметки' }).click();
  const field = page.getByPlaceholder('Поиск по заметкам');
  await field.waitFor({ timeout: LIMIT_MS });
  const times = [];
  const frames = [];
  for (let i = 0; i < runs; i++) {
    // another query each run, so that no answer is reused
    const query = `заказ ${100 + i}`;
    // Esc empties the search at once: the tree is back before the next query
    await field.press('Escape');
    await page.locator('.notes-results__item').first().waitFor({ state: 'detached', timeout: LIMIT_MS });
    await page.evaluate(watchFrames);
    const began = Date.now();
    await field.fill(query);
    await page
      .locator('.notes-results__item mark')
      .first()
      .waitFor({ timeout: LIMIT_MS });
    times.push(Date.now() - began);
    frames.push(await page.evaluate(() => {
      cancelAnimationFrame(window.__frames);
      return window.__longest;
    }));
  }
  const shown = await page.locator('.notes-results__item').count();
  const t = median(times);
  console.log(
    `notes search over ${total} notes: ${t} ms to results shown (${t - DEBOUNCE_MS} ms after the ` +
      `${DEBOUNCE_MS} ms wait), ${shown} results, longest frame ${median(frames).toFixed(1)} ms ` +
      `(medians of ${runs})`,
  );
  await context.close();
  console.log(`after the run: ${loadAverage()}`);
} finally {
  await browser.close();
  await harness.stop();
}
