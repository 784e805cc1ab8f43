// The README's picture of the traffic page, made against the harness as a user gets there: a
// new workspace, the proxy started on the traffic page, requests sent through it with curl
// (plain HTTP, and HTTPS trusting the proxy's root certificate), one exchange opened. Run by
// hand, not by ctest:
//   VANTRELL_HARNESS=build/test/internal/harness/vantrell-harness node frontend/e2e/run.js screenshot.js
// VANTRELL_SCREENSHOT names the picture (docs/traffic.png by default).
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { mkdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { until } from './wait.js';
import { closeServer, freePort, startProxy, stopProxy, tlsUpstream, upstream } from './net.js';

const run = promisify(execFile);
const here = dirname(fileURLToPath(import.meta.url));
const target = process.env.VANTRELL_SCREENSHOT ?? resolve(here, '../../docs/traffic.png');

export const flows = [
  [
    'the traffic page for the README',
    async ({ page, harness }) => {
      const plain = await upstream();
      const secure = await tlsUpstream(harness.upstreamTls);
      try {
        await page.setViewportSize({ width: 1200, height: 720 });
        const parent = join(harness.home, 'projects');
        mkdirSync(parent, { recursive: true });
        await harness.call('WorkspaceService.Create', [parent, 'Платёжный шлюз']);
        await page.getByRole('link', { name: 'Трафик' }).waitFor();

        const settings = await harness.call('SettingsService.Get');
        settings.proxy.port = await freePort();
        await harness.call('SettingsService.Save', [settings]);
        const { port } = await startProxy(page);
        const ca = join(harness.dataDir, 'Certificates', 'vantrell-ca.pem');
        // Asynchronous: the upstreams answer from this process's event loop.
        const curl = (...args) =>
          run('curl', ['-sS', '-o', '/dev/null', '-x', `http://127.0.0.1:${port}`, ...args]);
        const http = `http://127.0.0.1:${plain.address().port}`;
        const https = `https://localhost:${secure.address().port}`;
        await curl(`${http}/api/items?page=1`);
        await curl('--cacert', ca, `${https}/secure`);
        await curl('-X', 'POST', '-H', 'Content-Type: application/json', '-d', '{"name":"доставлен"}',
          `${http}/form/orders`);
        await curl(`${http}/img.png`);
        await curl('--cacert', ca, '--compressed', `${https}/gz`);
        await curl(`${http}/missing`);
        const rows = page.locator('.traffic-table__body .traffic-table__row');
        await until(async () => (await rows.count()) === 6, 'six rows');
        await rows.filter({ hasText: '/api/items' }).click();
        const response = page.getByRole('region', { name: 'Ответ', exact: true });
        await response.getByRole('tab', { name: 'Body' }).click();
        await response.getByText('"доставлен"').waitFor();
        await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'light'));
        mkdirSync(dirname(target), { recursive: true });
        await page.screenshot({ path: target, animations: 'disabled' });
        console.log(`     ${target}`);
      } finally {
        await stopProxy(harness);
        await closeServer(plain);
        await closeServer(secure);
      }
    },
  ],
];
