// The traffic page's browser flow: a local upstream, requests sent through the proxy.
import { join } from 'node:path';
import { existsSync, readFileSync } from 'node:fs';
import { until } from './wait.js';
import { JSON_BODY, closeServer, startProxy, stopProxy, freePort, upstream, viaProxy } from './net.js';

export const trafficFlow = [
  'traffic: start the proxy, list live requests, filter and inspect them, save, copy, clear',
  async ({ page, harness, shots }) => {
    const server = await upstream();
    try {
      const settings = await harness.call('SettingsService.Get');
      settings.proxy.port = await freePort();
      await harness.call('SettingsService.Save', [settings]);
      await page.getByRole('link', { name: 'Трафик' }).click();
      await page.getByRole('heading', { name: 'Трафик' }).waitFor();
      await page.getByText('Запустите прокси, чтобы начать перехват трафика.').waitFor();
      await page.getByRole('button', { name: 'Запустить', exact: true }).click();
      const state = page.getByTestId('proxy-state');
      await until(async () => /^слушает 127\.0\.0\.1:\d+$/.test(await state.innerText()), 'the listening label');
      const proxyPort = Number((await state.innerText()).split(':').pop());
      if (proxyPort !== settings.proxy.port) throw new Error(`proxy on ${proxyPort}`);

      const base = `http://127.0.0.1:${server.address().port}`;
      await viaProxy(proxyPort, `${base}/api/items?x=1&q=%D1%8F`);
      await viaProxy(proxyPort, `${base}/img.png`);
      await viaProxy(proxyPort, `${base}/gz`);
      await viaProxy(proxyPort, `${base}/missing`);
      const rows = page.locator('.traffic-table__body .traffic-table__row');
      await until(async () => (await rows.count()) === 4, 'four live rows');
      await page.locator('.vt-page__subtitle', { hasText: '4 запросов' }).waitFor();
      await shots('traffic-list');

      // status class and a method node of the tree
      await page.getByRole('button', { name: '4xx', exact: true }).click();
      await until(async () => (await rows.count()) === 1, 'only the 404 row');
      await page.getByRole('button', { name: 'Сбросить', exact: true }).click();
      await until(async () => (await rows.count()) === 4, 'all rows back');
      // the tree answers on its own, after the list: expand it once it holds the branch
      const hostNode = `127.0.0.1:${server.address().port}`;
      await page.locator(`[data-node="${hostNode}/api"]`).waitFor();
      await page.getByRole('button', { name: 'Развернуть все ветви' }).click();
      await page.locator(`[data-node="${hostNode}/api/items#GET"]`).click();
      await until(async () => (await rows.count()) === 1, 'the method node filters');
      await page.locator('[data-node="127.0.0.1:' + server.address().port + '/api/items#GET"]').click();
      await until(async () => (await rows.count()) === 4, 'the node cleared');

      // a JSON body with headers, query and raw views
      await rows.filter({ hasText: '/api/items' }).click();
      const request = page.getByRole('region', { name: 'Запрос', exact: true });
      const response = page.getByRole('region', { name: 'Ответ', exact: true });
      await request.getByText('Accept-Encoding', { exact: true }).waitFor();
      await request.getByRole('tab', { name: /Query/ }).click();
      await request.getByText('я', { exact: true }).waitFor();
      await request.getByRole('tab', { name: 'Raw' }).click();
      await request.getByText(/GET \/api\/items\?x=1/).waitFor();
      await response.getByRole('tab', { name: 'Body' }).click();
      await response.getByText('"доставлен"').waitFor();
      await shots('traffic-json');
      await response.getByRole('button', { name: 'Копировать' }).click();
      await until(
        async () => (await harness.recorded()).clipboard.some((c) => c.includes('"доставлен"')),
        'the copied body',
      );
      const target = join(harness.home, 'body.json');
      await harness.dialog({ path: target });
      await response.getByRole('button', { name: 'Скачать' }).click();
      await response.getByText(`Сохранено: ${target}`).waitFor();
      if (!existsSync(target) || readFileSync(target, 'utf8') !== JSON_BODY) {
        throw new Error('the saved body differs');
      }

      // an image body as a picture, a gzip body as its text
      await rows.filter({ hasText: '/img.png' }).click();
      await response.getByRole('tab', { name: 'Body' }).click();
      await until(
        async () => ((await response.locator('img').getAttribute('src')) ?? '').startsWith('data:image/png;base64,'),
        'the picture from a data URL',
      );
      await response.getByText(/1×1/).waitFor();
      await rows.filter({ hasText: '/gz' }).click();
      await response.getByRole('tab', { name: 'Body' }).click();
      await response.getByText('сжатый ответ').waitFor();
      await shots('traffic-gzip');
      await page.getByRole('button', { name: 'Закрыть панель' }).click();

      // clearing empties the list and the store
      await page.getByRole('button', { name: 'Очистить', exact: true }).click();
      const confirm = page.getByRole('dialog', { name: 'Очистить трафик' });
      await confirm.getByText(/Будут удалены все 4\s+перехваченных запроса/).waitFor();
      await confirm.getByRole('button', { name: 'Очистить' }).click();
      await page.getByText('Запросов пока нет').waitFor();
      if ((await harness.call('TrafficService.Count')) !== 0) throw new Error('the store was not cleared');
      await page.getByRole('button', { name: 'Остановить', exact: true }).click();
      await until(async () => (await state.innerText()) === 'остановлен', 'the proxy stops');
      await page.getByRole('link', { name: 'Настройки' }).click();
    } finally {
      await stopProxy(harness);
      await closeServer(server);
    }
  },
];

export const proxyScreensFlow = [
  'traffic: the certificate banner falls back to the manual command; the capture filter',
  async ({ page, harness, shots, readJson }) => {
    const server = await upstream();
    try {
      await page.getByRole('link', { name: 'Трафик' }).click();
      const banner = page.getByRole('status').filter({ hasText: 'Защищённый трафик пока не читается.' });
      await banner.getByRole('button', { name: 'Установить сертификат' }).click();
      await page
        .getByRole('alert')
        .getByText('хранилище доверенных сертификатов системы не найдено: сертификат нужно установить вручную')
        .waitFor();
      const manual = page.getByRole('status', { name: 'Ручная установка сертификата' });
      await manual.getByText(/sudo cp/).waitFor();
      await shots('traffic-certificate-manual');
      const log = existsSync(harness.toolsLog) ? readFileSync(harness.toolsLog, 'utf8') : '';
      // "-A" (add) as an argument of its own: a temporary folder's name may hold "-A" too.
      if (/^certutil\b.*\s-A(\s|$)|update-ca|^trust /m.test(log)) throw new Error(`a trust tool was asked to change: ${log}`);

      await page.getByTestId('capture-filter').click();
      const dialog = page.getByRole('dialog', { name: 'Фильтр перехвата' });
      await dialog.getByText('Только выбранные').click();
      const field = dialog.getByRole('textbox', { name: 'Узел' });
      await field.fill('https://API.Example.test/x');
      await field.press('Enter');
      await field.fill('*.other.test');
      await dialog.getByRole('button', { name: 'Добавить' }).click();
      await dialog.getByText('api.example.test', { exact: true }).waitFor();
      await shots('traffic-capture-dialog');
      await dialog.getByRole('button', { name: 'Сохранить' }).click();
      await dialog.waitFor({ state: 'detached' });
      await page.getByTestId('capture-filter').getByText('Только 2 узла').waitFor();
      const manifest = readJson(join(harness.home, 'projects', 'Demo', '.vantrell', 'workspace.json'));
      if (JSON.stringify(manifest.capture?.hosts) !== JSON.stringify(['api.example.test', '*.other.test'])) {
        throw new Error(`manifest capture: ${JSON.stringify(manifest.capture)}`);
      }

      const { port: proxyPort, state } = await startProxy(page);
      await viaProxy(proxyPort, `http://127.0.0.1:${server.address().port}/passes-by`);
      await page.getByTestId('capture-filter').getByText('Только 2 узла · мимо 1').waitFor();
      await shots('traffic-capture-skipped');

      // the device setup dialog: network access on, the QR code of the setup page
      await page.getByRole('button', { name: 'Устройство', exact: true }).click();
      const device = page.getByRole('dialog', { name: 'Подключить устройство' });
      await device.getByRole('switch', { name: 'Подключения из локальной сети' }).click();
      await device.getByText('Прокси доступен в локальной сети').waitFor();
      await device.getByLabel('Адрес страницы сертификата').waitFor();
      const shown = await device.getByTestId('device-server').innerText();
      if (!/^[0-9a-f.:]+$/.test(shown)) throw new Error(`device server address ${shown}`);
      await device.getByText(`http://${shown}:${proxyPort}/`).waitFor();
      await shots('traffic-device');
      await device.getByRole('switch', { name: 'Подключения из локальной сети' }).click();
      await device.getByText('Прокси доступен только этому компьютеру').waitFor();
      await device.getByRole('button', { name: 'Готово' }).click();
      await device.waitFor({ state: 'detached' });
      await page.getByRole('button', { name: 'Остановить', exact: true }).click();
      await until(async () => (await state.innerText()) === 'остановлен', 'the proxy stops');

      // the settings page's network switch and root certificate section
      await page.getByRole('link', { name: 'Настройки' }).click();
      await page.getByRole('heading', { name: 'Корневой сертификат' }).waitFor();
      await page.getByText('Не установлен', { exact: true }).waitFor();
      const listen = page.locator('.row', { hasText: 'Адрес прослушивания' });
      await page.getByRole('switch', { name: 'Подключения из локальной сети' }).click();
      await listen.getByText('0.0.0.0').waitFor();
      await shots('settings-network-on');
      await page.getByRole('switch', { name: 'Подключения из локальной сети' }).click();
      await listen.getByText('127.0.0.1').waitFor();
    } finally {
      await stopProxy(harness);
      await closeServer(server);
    }
  },
];
