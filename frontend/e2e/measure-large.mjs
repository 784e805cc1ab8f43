// Scratch measurement (not a test): with a large body open in the request editor, what a
// keystroke in the address field costs up to the next frame, how long the page is held when
// the body section opens, whether a reload keeps the edit, and how long a send takes from the
// click until the upstream has the whole body and until the answer is shown.
//   VANTRELL_HARNESS=build/release/internal/harness/vantrell-harness node frontend/e2e/measure-large.mjs [MiB...]
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { openMeasurement } from './measure-kit.mjs';

const sizes = process.argv.slice(2).map(Number).filter((n) => n > 0);
const { harness, up, page, close } = await openMeasurement();
const base = up.base;
// Long tasks (over 50 ms) seen by the page, summed from a mark on.
await page.addInitScript(() => {
  window.__long = [];
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__long.push({ start: e.startTime, ms: e.duration });
  }).observe({ type: 'longtask', buffered: true });
});
const longSince = (t0) =>
  page.evaluate((t) => {
    const l = window.__long.filter((e) => e.start >= t);
    return { count: l.length, total: l.reduce((a, e) => a + e.ms, 0), max: Math.max(0, ...l.map((e) => e.ms)) };
  }, t0);
const now = () => page.evaluate(() => performance.now());

// Trusted key presses in the address field, each timed from keydown to the frame after it.
async function keystrokes(count) {
  await page.evaluate(() => {
    window.__keys = [];
    const el = document.querySelector('input[aria-label="Адрес"]');
    if (el.__timed) return;
    el.__timed = true;
    el.addEventListener('keydown', () => {
      const t0 = performance.now();
      requestAnimationFrame(() => setTimeout(() => window.__keys.push(performance.now() - t0), 0));
    });
  });
  const addr = page.getByRole('textbox', { name: 'Адрес' });
  await addr.click();
  await page.keyboard.press('End');
  for (let i = 0; i < count; i++) {
    await page.keyboard.press('a');
    await page.waitForTimeout(30);
  }
  await page.waitForTimeout(100);
  const times = await page.evaluate(() => window.__keys.slice().sort((a, b) => a - b));
  return { median: times[Math.floor(times.length / 2)], max: times.at(-1), n: times.length };
}

try {
  const parent = join(harness.home, 'p');
  mkdirSync(parent, { recursive: true });
  await harness.call('WorkspaceService.Create', [parent, 'M']);
  await page.goto(harness.page);
  await page.getByRole('link', { name: 'Запросы' }).click();
  await page.getByRole('heading', { name: 'Запросы' }).waitFor();
  const addr = page.getByRole('textbox', { name: 'Адрес' });
  const bodyTab = page.getByRole('tab', { name: /^Тело/ });
  const paramsTab = page.getByRole('tab', { name: /^Параметры/ });
  await addr.fill(`${base}/x`);
  await bodyTab.click();
  await page.getByLabel('Текст', { exact: true }).check();
  for (const mib of sizes.length ? sizes : [1, 8, 30]) {
    const text = 'x'.repeat(mib << 20);
    await paramsTab.click();
    await page.evaluate((v) => {
      const app = document.querySelector('#app').__vue_app__;
      const store = app.config.globalProperties.$pinia._s.get('api-client');
      store.activeTab.definition.body.text = v;
      store.touch(store.activeTab.key);
    }, text);
    // opening the body section
    let t0 = await now();
    let t = Date.now();
    await bodyTab.click();
    await page.getByText(/показано только для чтения/).waitFor();
    await page.waitForTimeout(1500);
    const open = await longSince(t0);
    console.log(
      `${mib} MiB: body section shown in ${Date.now() - t - 1500} ms; long tasks in the 1.5 s after: ${open.count}, ${open.total.toFixed(0)} ms in all, longest ${open.max.toFixed(0)} ms`,
    );
    const k = await keystrokes(20);
    console.log(`${mib} MiB: keystroke to next frame (body section open) median ${k.median.toFixed(1)} ms, max ${k.max.toFixed(1)} ms (${k.n})`);
    // the work alone: the input event, the render it queues and the layout it causes
    const work = await page.evaluate(async () => {
      const el = document.querySelector('input[aria-label="Адрес"]');
      const times = [];
      for (let i = 0; i < 20; i++) {
        const t0 = performance.now();
        el.value += 'b';
        el.dispatchEvent(new Event('input', { bubbles: true }));
        await Promise.resolve();
        await Promise.resolve();
        void document.body.offsetHeight;
        times.push(performance.now() - t0);
        await new Promise((r) => setTimeout(r, 20));
      }
      times.sort((a, b) => a - b);
      return { median: times[10], max: times[19] };
    });
    console.log(`${mib} MiB: keystroke work (body section open) median ${work.median.toFixed(1)} ms, max ${work.max.toFixed(1)} ms`);
    await paramsTab.click();
    const k2 = await keystrokes(20);
    console.log(`${mib} MiB: keystroke to next frame (parameters open) median ${k2.median.toFixed(1)} ms, max ${k2.max.toFixed(1)} ms (${k2.n})`);

    await addr.fill(`${base}/x`);
    up.forget();
    t0 = await now();
    t = Date.now();
    await page.getByRole('button', { name: 'Отправить' }).click();
    await page.getByRole('button', { name: 'Отменить' }).waitFor({ state: 'detached', timeout: 120000 });
    const shown = Date.now() - t;
    const send = await longSince(t0);
    console.log(
      `${mib} MiB: whole body at the upstream ${(up.last?.last ?? 0) - t} ms after the click (${up.last?.bytes ?? 0} bytes), answer shown after ${shown} ms; long tasks ${send.count}, ${send.total.toFixed(0)} ms`,
    );
    if (mib === 8) {
      await addr.fill(`${base}/after-reload`);
      await page.waitForTimeout(50);
      await page.reload();
      await page.getByRole('heading', { name: 'Запросы' }).waitFor();
      await page.waitForTimeout(300);
      console.log(
        `after reload: ${await addr.inputValue()}; notices: ${await page.locator('.request-editor__notices').innerText().catch(() => '')}`,
      );
      await addr.fill(`${base}/x`);
      await bodyTab.click();
      await page.getByLabel('Текст', { exact: true }).check();
    }
  }
} finally {
  await close();
}
