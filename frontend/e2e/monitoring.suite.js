// The monitoring page against the harness and a local upstream whose answers can be switched:
// a request of the API client put under monitoring and checked, a failing monitor with its
// sidebar counter and open incident, "Проверить все" over several monitors, and a check's
// exchange opened in the inspector before and after traffic retention removed it.
import http from 'node:http';
import { join } from 'node:path';
import { mkdirSync } from 'node:fs';
import { until } from './wait.js';
import { closeServer, freePort, startProxy, stopProxy, viaProxy } from './net.js';

function check(ok, what) {
  if (!ok) throw new Error(what);
}

// The shared state of the flows: the workspace, the upstream and the monitor under test.
const s = { dir: '', server: null, base: '', status: new Map(), id: '' };
const BIG = 'x'.repeat(1536 * 1024);

// Each path answers the status it was given (200 by default); /big answers 1.5 MiB.
function startUpstream() {
  const server = http.createServer((req, res) => {
    const path = req.url.split('?')[0];
    if (path === '/big') {
      res.writeHead(200, { 'Content-Type': 'text/plain' }).end(BIG);
      return;
    }
    const code = s.status.get(path) ?? 200;
    res.writeHead(code, { 'Content-Type': 'application/json' }).end(JSON.stringify({ path, code }));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

const openMonitoring = async (page) => {
  await page.getByRole('link', { name: 'Мониторинг' }).click();
  await page.getByRole('heading', { name: 'Мониторинг', exact: true }).waitFor();
};
const statusLine = (page) => page.getByTestId('monitor-status');
const checkButton = (page) => page.getByRole('region', { name: 'Монитор', exact: true }).getByRole('button', { name: 'Проверить', exact: true });
const row = (page, name) => page.locator('.monitor-list__row', { hasText: name });

// One manual check of the shown monitor, waited for until its beat is listed.
async function checkOnce(page) {
  const manual = page.getByTestId('beat').filter({ hasText: 'вручную' });
  const before = await manual.count();
  await until(async () => await checkButton(page).isEnabled(), 'the check button free');
  await checkButton(page).click();
  await until(async () => (await manual.count()) > before, 'the manual check listed');
  await until(async () => await checkButton(page).isEnabled(), 'the check finished');
}

async function saveMonitor(harness, name, path) {
  const draft = await harness.call('MonitoringService.Draft');
  draft.name = name;
  draft.request.url = `${s.base}${path}`;
  return harness.call('MonitoringService.Save', ['', draft]);
}

export const flows = [
  [
    'monitoring: a workspace of its own and an upstream',
    async ({ page, harness }) => {
      const parent = join(harness.home, 'projects');
      mkdirSync(parent, { recursive: true });
      const ws = await harness.call('WorkspaceService.Create', [parent, 'Дозор']);
      s.dir = ws.directory;
      s.server = await startUpstream();
      s.base = `http://127.0.0.1:${s.server.address().port}`;
      await page.getByRole('link', { name: 'Мониторинг' }).waitFor();
    },
  ],
  [
    'monitoring: "В мониторинг" opens the page with the monitor selected; "Проверить" gives "Работает"',
    async ({ page, shots }) => {
      await openMonitoring(page);
      await page.getByRole('heading', { name: 'Мониторинг ручек' }).waitFor();
      await shots('monitoring-empty');
      await page.getByRole('link', { name: 'Запросы' }).click();
      const address = page.getByRole('textbox', { name: 'Адрес' });
      await address.waitFor();
      await address.fill(`${s.base}/health`);
      await page.getByRole('button', { name: 'В мониторинг' }).click();
      await page.getByRole('heading', { name: 'Мониторинг', exact: true }).waitFor();
      await until(async () => (await page.locator('.monitor-list__row.is-selected').count()) === 1, 'the new monitor selected');
      s.id = await page.locator('.monitor-list__row.is-selected').getAttribute('data-node');
      await page.getByRole('region', { name: 'Монитор', exact: true }).getByText(`${s.base}/health`).waitFor();
      await checkOnce(page);
      await until(async () => (await statusLine(page).innerText()).startsWith('Работает'), '"Работает"');
      await page.getByTestId('beat').first().getByText('вручную').waitFor();
      await shots('monitoring-up');
    },
  ],
  [
    'monitoring: a failing upstream turns the monitor down, counts it in the sidebar and opens an incident',
    async ({ page, shots }) => {
      s.status.set('/health', 500);
      // the first failure is retried (one retry by default), the second takes it down
      await checkOnce(page);
      await until(async () => /^(Повторная проверка|Не работает)/.test(await statusLine(page).innerText()), 'the first failure');
      if (!(await statusLine(page).innerText()).startsWith('Не работает')) await checkOnce(page);
      await until(async () => (await statusLine(page).innerText()).startsWith('Не работает'), '"Не работает"');
      const counter = page.getByTestId('counter-monitoring');
      await until(async () => (await counter.count()) === 1 && (await counter.innerText()) === '1', 'the sidebar counter');
      check((await counter.getAttribute('title')) === 'Не работает мониторов: 1', 'the counter tooltip');
      await page.getByTestId('incident').first().getByText('идёт меньше минуты').waitFor();
      await page.getByText('код ответа 500, ожидался 200-299').first().waitFor();
      await shots('monitoring-down');
      // the editor asks for a name before it saves
      await page.getByRole('region', { name: 'Монитор', exact: true }).getByRole('button', { name: 'Изменить' }).click();
      const editor = page.getByRole('dialog', { name: 'Настройки монитора' });
      await editor.getByRole('textbox', { name: 'Имя' }).fill(' ');
      await editor.getByRole('button', { name: 'Сохранить' }).click();
      await editor.getByText('У монитора должно быть имя').waitFor();
      await shots('monitoring-editor');
      await editor.getByRole('button', { name: 'Отмена' }).click();
      await editor.waitFor({ state: 'hidden' });
    },
  ],
  [
    'monitoring: "Проверить все" over three monitors, one failing, reads "2 из 3 работают, 1 с ошибкой"',
    async ({ page, harness, shots }) => {
      await saveMonitor(harness, 'Каталог', '/catalog');
      await saveMonitor(harness, 'Корзина', '/cart');
      // the page follows the monitors folder as it changes on disk
      await row(page, 'Корзина').waitFor();
      await row(page, 'Каталог').waitFor();
      const all = page.getByRole('button', { name: 'Проверить все' });
      await until(async () => await all.isEnabled(), '"Проверить все" free');
      await all.click();
      await page.getByTestId('run-summary').getByText('2 из 3 работают, 1 с ошибкой', { exact: true }).waitFor();
      await shots('monitoring-check-all');
    },
  ],
  [
    'monitoring: a check\'s exchange opens in the inspector, and reads as removed once retention took it',
    async ({ page, harness, shots }) => {
      await page.locator(`.monitor-list__row[data-node="${s.id}"]`).click();
      const failed = page.getByTestId('beat').filter({ hasText: 'Не работает' }).first();
      await failed.getByRole('button', { name: 'Обмен' }).click();
      const inspector = page.getByRole('region', { name: 'Подробности запроса' });
      await inspector.getByText('/health').first().waitFor();
      await shots('monitoring-exchange');
      await inspector.getByRole('button', { name: 'Закрыть панель' }).click();
      await inspector.waitFor({ state: 'hidden' });

      const stats = await harness.call('MonitoringService.Stats', [s.id, 'day']);
      const exchangeId = stats.incidents[0]?.exchangeId ?? '';
      check(exchangeId !== '', 'the incident names its exchange');
      try {
        const settings = await harness.call('SettingsService.Get');
        settings.proxy.port = await freePort();
        await harness.call('SettingsService.Save', [settings]);
        const { port } = await startProxy(page);
        for (let i = 0; i < 4; i++) await viaProxy(port, `${s.base}/big?n=${i}`);
        await until(async () => (await harness.call('TrafficService.Count')) >= 4, 'the proxy traffic stored');
        settings.traffic.maxStorageMB = 1;
        await harness.call('SettingsService.Save', [settings]);
        await until(async () => {
          try {
            await harness.call('TrafficService.Get', [exchangeId]);
            return false;
          } catch {
            return true;
          }
        }, 'retention removed the uptime exchange');
      } finally {
        await stopProxy(harness);
      }
      await openMonitoring(page);
      await page.getByTestId('incident').first().getByRole('button', { name: 'Обмен' }).click();
      await page.getByRole('alert').getByText('Обмен этой проверки уже удалён вместе со старым трафиком').waitFor();
      check((await page.getByRole('region', { name: 'Подробности запроса' }).count()) === 0, 'the inspector closed');
      await shots('monitoring-exchange-gone');
    },
  ],
  [
    'monitoring: the traffic inspector\'s "Мониторинг" and the collection tree\'s button add monitors and show them',
    async ({ page, harness, shots }) => {
      const selected = page.locator('.monitor-list__row.is-selected');
      const shownUrl = (path) => page.getByRole('region', { name: 'Монитор', exact: true }).getByText(`${s.base}${path}`);
      try {
        const { port } = await startProxy(page);
        await viaProxy(port, `${s.base}/orders?from=traffic`);
        const rows = page.locator('.traffic-table__body .traffic-table__row', { hasText: '/orders' });
        await rows.first().waitFor();
        await rows.first().click();
        await page.getByRole('button', { name: 'Мониторинг', exact: true }).click();
        await page.getByRole('heading', { name: 'Мониторинг', exact: true }).waitFor();
        await shownUrl('/orders').waitFor();
        check((await selected.getAttribute('data-node')) !== s.id, 'the new monitor selected');
      } finally {
        await stopProxy(harness);
      }

      const request = await harness.call('ClientService.NewRequest', ['Профиль']);
      request.url = `${s.base}/profile`;
      await harness.call('ClientService.SaveRequest', ['', request]);
      await page.getByRole('link', { name: 'Запросы' }).click();
      const row = page.locator('.collection-tree__row', { hasText: 'Профиль' });
      await row.waitFor();
      await row.hover();
      await row.getByRole('button', { name: 'Проверять запрос в мониторинге' }).click();
      await page.getByRole('heading', { name: 'Мониторинг', exact: true }).waitFor();
      await shownUrl('/profile').waitFor();
      await until(async () => (await selected.innerText()).includes('Профиль'), 'the monitor named after the request');
      await shots('monitoring-from-collection');
      await closeServer(s.server);
    },
  ],
];
