// The traffic page's HTTPS, form, search and paging flows.
import http from 'node:http';
import { execFile } from 'node:child_process';
import { LIMIT_MS, until } from './wait.js';
import { closeServer, startProxy, stopProxy, tlsUpstream, upstream, viaProxy } from './net.js';

const PAGED = 1000;

function curl(args) {
  return new Promise((resolve, reject) => {
    execFile('curl', ['-sS', '--max-time', String(LIMIT_MS / 1000), ...args], (err, stdout, stderr) => {
      if (err) reject(new Error(`curl: ${stderr || err.message}`));
      else resolve(stdout);
    });
  });
}

// Sends the requests a few at a time over kept-alive connections.
async function sendMany(proxyPort, urls) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 8 });
  try {
    let next = 0;
    const worker = async () => {
      while (next < urls.length) {
        const url = urls[next++];
        const r = await viaProxy(proxyPort, url, { agent });
        if (r.status !== 200) throw new Error(`${url}: ${r.status}`);
      }
    };
    await Promise.all(Array.from({ length: 8 }, worker));
  } finally {
    agent.destroy();
  }
}

const MULTIPART = [
  '--xyz',
  'Content-Disposition: form-data; name="title"',
  '',
  'отчёт',
  '--xyz',
  'Content-Disposition: form-data; name="file"; filename="report.txt"',
  'Content-Type: text/plain',
  '',
  'hello',
  '--xyz--',
  '',
].join('\r\n');

export const trafficMoreFlow = [
  'traffic: HTTPS through the root, form views, search and paging through 1000 rows',
  async ({ page, harness, shots }) => {
    const plain = await upstream();
    const secure = await tlsUpstream(harness.upstreamTls);
    try {
      const { port: proxyPort, state } = await startProxy(page);
      const rows = page.locator('.traffic-table__body .traffic-table__row');
      const request = page.getByRole('region', { name: 'Запрос', exact: true });
      const response = page.getByRole('region', { name: 'Ответ', exact: true });

      // HTTPS with the proxy's root as the only authority curl trusts
      const cert = await harness.call('ProxyService.Certificate');
      const out = await curl([
        '-x', `http://127.0.0.1:${proxyPort}`,
        '--cacert', cert.filePath,
        `https://127.0.0.1:${secure.address().port}/secure`,
      ]);
      if (out !== '{"secure":true}') throw new Error(`https answer ${out}`);
      const secureRow = rows.filter({ hasText: '/secure' });
      await secureRow.getByTitle('HTTPS').waitFor();
      await secureRow.click();
      await response.getByRole('tab', { name: 'Body' }).click();
      await response.getByText('"secure"').waitFor();
      await shots('traffic-https');

      // form bodies: URL-encoded and multipart
      const base = `http://127.0.0.1:${plain.address().port}`;
      await viaProxy(proxyPort, `${base}/form/urlencoded`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
        body: 'name=%D0%98%D0%B2%D0%B0%D0%BD&city=Moscow',
      });
      await viaProxy(proxyPort, `${base}/form/multipart`, {
        method: 'POST',
        headers: { 'Content-Type': 'multipart/form-data; boundary=xyz' },
        body: MULTIPART,
      });
      await rows.filter({ hasText: '/form/urlencoded' }).click();
      await request.getByRole('tab', { name: /Form/ }).click();
      await request.getByText('Иван', { exact: true }).waitFor();
      await request.getByText('Moscow', { exact: true }).waitFor();
      await rows.filter({ hasText: '/form/multipart' }).click();
      await request.getByRole('tab', { name: /Form/ }).click();
      await request.getByText('отчёт', { exact: true }).waitFor();
      await request.getByText(/report\.txt/).waitFor();
      await shots('traffic-form');
      await page.getByRole('button', { name: 'Закрыть панель' }).click();

      // search: the stored bodies are found by a word's beginning
      const search = page.getByPlaceholder('Адрес, заголовки или тело');
      await search.fill('Mosc');
      await until(async () => (await rows.count()) === 1, 'one row found by its body');
      await rows.filter({ hasText: '/form/urlencoded' }).waitFor();
      await shots('traffic-search');
      await search.fill('');
      await until(async () => (await rows.count()) > 1, 'the search cleared');

      // a thousand rows, then paging down through them from a fresh visit
      const before = await harness.call('TrafficService.Count');
      await sendMany(proxyPort, Array.from({ length: PAGED }, (_, i) => `${base}/page/${i}`));
      const subtitle = page.locator('.vt-page__subtitle');
      await until(
        async () => (await subtitle.innerText()) === `${before + PAGED} запросов`,
        'the heading counts the thousand live rows',
      );
      await page.getByRole('link', { name: 'Настройки' }).click();
      await page.getByRole('heading', { name: 'Настройки' }).waitFor();
      await page.getByRole('link', { name: 'Трафик' }).click();
      const list = page.locator('.traffic-table__body');
      await rows.first().waitFor();
      const oldest = list.getByText('/page/0', { exact: true });
      await until(async () => {
        if ((await oldest.count()) > 0) return true;
        await list.evaluate((el) => el.scrollTo(0, el.scrollHeight));
        return false;
      }, 'the oldest paged row shown');
      await shots('traffic-paged');
      await list.evaluate((el) => el.scrollTo(0, 0));
      await page.getByRole('button', { name: 'Остановить', exact: true }).click();
      await until(async () => (await state.innerText()) === 'остановлен', 'the proxy stops');
    } finally {
      await stopProxy(harness);
      await closeServer(plain);
      await closeServer(secure);
    }
  },
];
