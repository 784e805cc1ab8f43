// Scratch measurement (not a test): keystroke cost with an 8 MiB body open, a reload keeping
// the edit, opening the body section, and sending 1 and 30 MiB bodies to a local upstream.
import http from 'node:http';
import { chromium } from 'playwright-core';
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startHarness } from './harness.js';

const here = dirname(fileURLToPath(import.meta.url));
const harness = await startHarness(process.env.VANTRELL_HARNESS, resolve(here, '../dist'));
const server = http.createServer((req, res) => { let n = 0; req.on('data', (c) => (n += c.length)); req.on('end', () => res.end(`got ${n}`)); });
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const base = `http://127.0.0.1:${server.address().port}`;
const context = await chromium.launchPersistentContext(mkdtempSync(join(tmpdir(), 'vt-m-')), { executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox', '--disable-gpu'] });
const page = context.pages()[0];
try {
  const parent = join(harness.home, 'p'); mkdirSync(parent, { recursive: true });
  await harness.call('WorkspaceService.Create', [parent, 'M']);
  await page.goto(harness.page);
  await page.getByRole('link', { name: 'Запросы' }).click();
  await page.getByRole('heading', { name: 'Запросы' }).waitFor();
  const addr = page.getByRole('textbox', { name: 'Адрес' });
  await addr.fill(`${base}/x`);
  await page.getByRole('tab', { name: /^Тело/ }).click();
  await page.getByLabel('Текст', { exact: true }).check();
  for (const mib of [1, 8, 30]) {
    const text = 'x'.repeat(mib << 20);
    let t = Date.now();
    await page.evaluate((v) => {
      const app = document.querySelector('#app').__vue_app__;
      const store = app.config.globalProperties.$pinia._s.get('api-client');
      store.activeTab.definition.body.text = v;
      store.touch(store.activeTab.key);
    }, text);
    await page.getByText(/показано только для чтения/).waitFor();
    console.log(`${mib} MiB: set and shown in ${Date.now() - t} ms`);
    // keystrokes in the address field
    const per = await page.evaluate(async () => {
      const el = document.querySelector('input[aria-label="Адрес"]');
      const times = [];
      for (let i = 0; i < 20; i++) {
        const t0 = performance.now();
        el.value += 'a'; el.dispatchEvent(new Event('input', { bubbles: true }));
        await Promise.resolve(); await Promise.resolve();
        void document.body.offsetHeight; // the layout the change causes
        times.push(performance.now() - t0);
        await new Promise((r) => setTimeout(r, 20));
      }
      times.sort((a, b) => a - b);
      return { median: times[10], max: times[19] };
    });
    console.log(`${mib} MiB: keystroke median ${per.median.toFixed(1)} ms, max ${per.max.toFixed(1)} ms`);
    await addr.fill(`${base}/x`);
    t = Date.now();
    const before = await page.getByTestId('response-status').count();
    await page.getByRole('button', { name: 'Отправить' }).click();
    await page.getByRole('button', { name: 'Отменить' }).waitFor({ state: 'detached', timeout: 120000 });
    console.log(`${mib} MiB: sent and answered in ${Date.now() - t} ms`);
    if (mib === 8) {
      await addr.fill(`${base}/after-reload`);
      await page.waitForTimeout(50);
      await page.reload();
      await page.getByRole('link', { name: 'Запросы' }).click();
      await page.getByRole('heading', { name: 'Запросы' }).waitFor();
      console.log(`after reload: ${await addr.inputValue()}; notices: ${await page.locator('.request-editor__notices').innerText().catch(() => '')}`);
      await addr.fill(`${base}/x`);
      await page.getByRole('tab', { name: /^Тело/ }).click();
      await page.getByLabel('Текст', { exact: true }).check();
    }
  }
} finally {
  await context.close();
  await harness.stop();
  server.close();
}
