// Scratch measurement (not a test): where a large body's send spends its time, from the
// click on "Отправить" to the whole body at a local upstream and to the answer on the page.
// The page's share (the call's JSON and the bridge send) is timed inside the page; the rest
// is the bridge's transfer, the back end and libcurl, up to the upstream's first and last
// byte.
//   VANTRELL_HARNESS=build/release/internal/harness/vantrell-harness \
//     node frontend/e2e/measure-send.mjs [MiB] [runs] [ascii|cyrillic]
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { openMeasurement } from './measure-kit.mjs';

const mib = Number(process.argv[2] ?? 30);
const runs = Number(process.argv[3] ?? 3);
const kind = process.argv[4] ?? 'ascii';
const { harness, up, page, close } = await openMeasurement();
const base = up.base;
// The page's share: JSON.stringify of the long call and WebSocket.send, in wall-clock ms.
await page.addInitScript(() => {
  window.__send = [];
  const stringify = JSON.stringify;
  JSON.stringify = function (...a) {
    const t0 = Date.now();
    const out = stringify.apply(this, a);
    if (typeof out === 'string' && out.length > 1 << 20) window.__send.push({ what: 'stringify', at: t0, ms: Date.now() - t0 });
    return out;
  };
  // The upload of a large body beside the call, and the moment the page drops its
  // "Отменить" (the answer shown), by the page's own clock: a driver polling the page sees
  // it seconds later while the browser still carries the body.
  const upload = window.fetch;
  window.fetch = async (...a) => {
    const t0 = Date.now();
    const r = await upload(...a);
    window.__send.push({ what: 'upload', at: t0, ms: Date.now() - t0 });
    return r;
  };
  new MutationObserver(() => {
    const sending = [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Отменить');
    if (window.__sending && !sending) window.__send.push({ what: 'shown', at: Date.now(), ms: 0 });
    window.__sending = sending;
  }).observe(document, { subtree: true, childList: true, characterData: true });
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (data) {
    const t0 = Date.now();
    const r = send.call(this, data);
    const n = data?.length ?? data?.byteLength ?? 0;
    if (n > 1 << 20) window.__send.push({ what: 'ws.send', at: t0, ms: Date.now() - t0 });
    return r;
  };
});
try {
  const parent = join(harness.home, 'p');
  mkdirSync(parent, { recursive: true });
  await harness.call('WorkspaceService.Create', [parent, 'M']);
  await page.goto(harness.page);
  await page.getByRole('link', { name: 'Запросы' }).click();
  await page.getByRole('heading', { name: 'Запросы' }).waitFor();
  await page.getByRole('textbox', { name: 'Адрес' }).fill(`${base}/x`);
  await page.getByRole('tab', { name: /^Тело/ }).click();
  await page.getByLabel('Текст', { exact: true }).check();
  await page.getByRole('tab', { name: /^Параметры/ }).click();
  await page.evaluate(
    ([n, kind]) => {
      const unit = kind === 'cyrillic' ? 'тело запроса ' : 'x';
      const bytes = new TextEncoder().encode(unit).length;
      const text = unit.repeat(Math.ceil(n / bytes)).slice(0, kind === 'cyrillic' ? undefined : n);
      const app = document.querySelector('#app').__vue_app__;
      const store = app.config.globalProperties.$pinia._s.get('api-client');
      store.activeTab.definition.body.text = text;
      store.touch(store.activeTab.key);
    },
    [mib << 20, kind],
  );
  for (let i = 0; i < runs; i++) {
    up.forget();
    await page.evaluate(() => (window.__send = []));
    const t = Date.now();
    await page.getByRole('button', { name: 'Отправить' }).click({ timeout: 300000 });
    await page.getByRole('button', { name: 'Отменить' }).waitFor({ state: 'detached', timeout: 300000 });
    const shown = Date.now() - t;
    const parts = await page.evaluate(() => window.__send);
    const part = (w) => parts.find((p) => p.what === w);
    const str = part('stringify');
    const ws = part('ws.send');
    const sent = part('upload');
    const onPage = part('shown');
    console.log(
      `${mib} MiB ${kind} run ${i + 1}: upload ${sent ? `${sent.ms} ms` : '-'}, stringify ${str ? `${str.ms} ms (from ${str.at - t})` : '-'}, ws.send ${ws ? `${ws.ms} ms (returned at ${ws.at + ws.ms - t})` : '-'}, ` +
        `upstream first byte ${up.last ? up.last.first - t : '-'} ms, whole body ${up.last ? up.last.last - t : '-'} ms (${up.last?.bytes ?? 0} bytes), ` +
        `answer shown ${onPage ? onPage.at - t : '-'} ms (seen by the driver ${shown} ms)`,
    );
    await page.waitForTimeout(500);
  }
} finally {
  await close();
}
