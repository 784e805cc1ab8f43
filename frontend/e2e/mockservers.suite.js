// The mock servers page against the harness: a server on a free port answering 404 and then
// an endpoint made from its journal, a start that fails on a busy port, moves by drag and
// drop, a folder's endpoints switched in one call, and a server drafted from a branch of
// captured traffic.
import http from 'node:http';
import net from 'node:net';
import { join } from 'node:path';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { LIMIT_MS, until } from './wait.js';
import { closeServer, freePort, startProxy, stopProxy, upstream, viaProxy } from './net.js';
import { methodIds } from '../src/api/generated.js';

function equal(actual, expected, what) {
  if (JSON.stringify(actual) !== JSON.stringify(expected)) {
    throw new Error(`${what}: got ${JSON.stringify(actual)}, want ${JSON.stringify(expected)}`);
  }
}

// A plain request straight to a mock server; answers the status and the body text.
function fetchText(port, path) {
  return new Promise((resolve, reject) => {
    const req = http.get({ host: '127.0.0.1', port, path, timeout: LIMIT_MS }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, body: Buffer.concat(chunks).toString('utf8') }));
    });
    req.on('error', reject);
    req.on('timeout', () => req.destroy(new Error('the mock server timed out')));
  });
}

// A port held by another listener, for the failed start.
function holdPort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => resolve(s));
  });
}

const s = { dir: '', port: 0 };
const serverDir = () => join(s.dir, 'mock-servers', 'Новый мок-сервер');

const openPage = async (page) => {
  await page.getByRole('link', { name: 'Мок-серверы' }).click();
  await page.getByRole('complementary', { name: 'Мок-серверы' }).waitFor();
};
const header = (page) => page.locator('.ms-header');
const listRow = (page, name) => page.locator('.ms-list__row', { hasText: name });
const banner = (page) => page.locator('.ms-page__banner--danger');
const tab = (page, name) => page.getByRole('tab', { name: new RegExp(`^${name}`) });

async function setPort(page, port) {
  const field = header(page).getByRole('spinbutton', { name: 'Порт' });
  await field.fill(String(port));
  await field.press('Enter');
  // saved once the header no longer offers to undo the edit
  await header(page).getByRole('button', { name: 'Отменить' }).waitFor({ state: 'detached' });
}

export const flows = [
  [
    'mock servers: a workspace of its own',
    async ({ page, harness }) => {
      const parent = join(harness.home, 'projects');
      mkdirSync(parent, { recursive: true });
      const ws = await harness.call('WorkspaceService.Create', [parent, 'Стенд']);
      s.dir = ws.directory;
      await page.getByRole('link', { name: 'Мок-серверы' }).waitFor();
    },
  ],
  [
    'mock servers: a new server answers 404, an endpoint made from its journal answers 200',
    async ({ page, harness, shots, exists }) => {
      await openPage(page);
      await page.getByRole('heading', { name: 'Мок-серверов пока нет' }).waitFor();
      await shots('mock-servers-empty');
      await page.getByRole('button', { name: 'Новый мок-сервер' }).last().click();
      const name = header(page).getByRole('textbox', { name: 'Имя мок-сервера' });
      await until(async () => (await name.inputValue()) === 'Новый мок-сервер', 'the new server');
      s.port = await freePort();
      await setPort(page, s.port);
      await header(page).getByRole('switch', { name: 'Остановлен' }).click();
      await header(page).getByText('Работает', { exact: true }).waitFor();

      const miss = await fetchText(s.port, '/x');
      equal(miss.status, 404, 'the miss status');
      equal(
        miss.body,
        '{"error":"endpoint_not_found","message":"У мок-сервера нет включённой ручки для GET /x","method":"GET","path":"/x"}',
        'the miss body',
      );
      await tab(page, 'Журнал').click();
      const rows = page.locator('.ms-journal__row');
      await rows.filter({ hasText: 'нет ручки' }).waitFor();
      await shots('mock-servers-journal-miss');
      await rows.first().getByRole('button', { name: 'Создать ручку' }).click();
      await page.getByText('новая ручка — не сохранена').waitFor();
      await until(
        async () => (await page.getByRole('textbox', { name: 'Имя', exact: true }).inputValue()) === 'x',
        'the endpoint named after the path',
      );
      await shots('mock-servers-new-endpoint');
      await page.getByRole('button', { name: 'Сохранить', exact: true }).last().click();
      const file = join(serverDir(), 'x.endpoint.json');
      await until(() => exists(file), 'x.endpoint.json');
      await page.locator('.ms-endpoint', { hasText: '/x' }).waitFor();
      const hitAgain = await fetchText(s.port, '/x');
      equal([hitAgain.status, hitAgain.body], [200, '{}'], 'the endpoint answer');

      await tab(page, 'Журнал').click();
      const open = page.getByRole('button', { name: 'x', exact: true }).and(page.getByTitle('Открыть ручку «x»'));
      await open.waitFor();
      await header(page).getByRole('button', { name: `Копировать http://127.0.0.1:${s.port}` }).click();
      await until(
        async () => (await harness.recorded()).clipboard.includes(`http://127.0.0.1:${s.port}`),
        'the copied address',
      );
      await shots('mock-servers-journal');
      await open.click();
      await page.locator('.ms-endpoint--selected', { hasText: '/x' }).waitFor();
    },
  ],
  [
    'mock servers: a busy port shows the failure bar, then the banner; moves by drag and drop',
    async ({ page, harness, shots, exists }) => {
      await openPage(page);
      await header(page).getByRole('switch', { name: 'Работает' }).click();
      await header(page).getByText('Остановлен', { exact: true }).waitFor();
      const held = await holdPort();
      try {
        const busy = held.address().port;
        await setPort(page, busy);
        await header(page).getByRole('switch', { name: 'Остановлен' }).click();
        await listRow(page, 'Новый мок-сервер')
          .getByText(`не запустился: порт ${busy} занят другой программой`, { exact: false })
          .waitFor();
        await page.getByTestId('failure-bar').waitFor();
        equal(await banner(page).count(), 0, 'no banner for a new failure');
        await shots('mock-servers-failure');
        await page.getByTestId('failure-bar').getByRole('button', { name: 'Повторить' }).click();
        await banner(page).waitFor();
        await shots('mock-servers-failure-repeated');
        await banner(page).getByRole('button', { name: 'Скрыть' }).click();
      } finally {
        await closeServer(held);
      }
      await setPort(page, s.port);

      await tab(page, 'Ручки').click();
      await page.getByRole('button', { name: 'Новая папка', exact: true }).click();
      let dialog = page.getByRole('dialog', { name: 'Новая папка' });
      await dialog.getByRole('textbox', { name: 'Имя папки' }).fill('v1');
      await dialog.getByRole('button', { name: 'Создать' }).click();
      const v1 = page.locator('[data-folder="v1"]');
      await v1.waitFor();
      await v1.getByRole('button', { name: 'Новая папка внутри' }).click();
      dialog = page.getByRole('dialog', { name: 'Новая папка' });
      await dialog.getByText('Внутри папки «v1».').waitFor();
      await dialog.getByRole('textbox', { name: 'Имя папки' }).fill('inner');
      await dialog.getByRole('button', { name: 'Создать' }).click();
      const inner = page.locator('[data-folder="v1/inner"]');
      await inner.waitFor();

      const endpointRow = page.locator('.ms-endpoint', { hasText: '/x' });
      await endpointRow.dragTo(v1);
      const moved = join(serverDir(), 'v1', 'x.endpoint.json');
      await until(() => exists(moved) && !exists(join(serverDir(), 'x.endpoint.json')), 'the endpoint file in v1');
      await shots('mock-servers-moved');

      // a folder never goes below itself: no call, no banner, nothing moves
      await v1.dragTo(inner);
      equal(await banner(page).count(), 0, 'no banner after the refused drop');
      equal([exists(moved), exists(join(serverDir(), 'v1', 'inner'))], [true, true], 'the folders stay');
      equal(await page.locator('[data-folder="v1/inner/v1"]').count(), 0, 'no folder below itself');

      await header(page).getByRole('tab', { name: 'HTTPS' }).click();
      await header(page)
        .getByText('Тот же порт принимает HTTPS с сертификатом Vantrell — устройство должно ему доверять.')
        .waitFor();
      await header(page).getByText(`https://127.0.0.1:${s.port}`).waitFor();
      await shots('mock-servers-https');
      await harness.call('MockServerService.Stop', [(await harness.call('MockServerService.List'))[0].id]);
    },
  ],
  [
    'mock servers: a folder switch is one call, and every endpoint below the folder follows it',
    async ({ page, harness, shots }) => {
      const [{ id }] = await harness.call('MockServerService.List');
      for (const [name, folder] of [['y', 'v1/inner'], ['z', '']]) {
        const e = await harness.call('MockServerService.NewEndpoint');
        await harness.call('MockServerService.SaveEndpoint', [id, { ...e, name, path: `/${name}`, folder }]);
      }
      await openPage(page);
      await tab(page, 'Ручки').click();
      const endpointSwitch = (name, on) =>
        page.getByRole('switch', { name: `${on ? 'Выключить' : 'Включить'} ${name}`, exact: true });
      await endpointSwitch('y', true).waitFor();
      // the bridge's calls from here on, by method
      await page.evaluate(() => {
        window.sentCalls = [];
        const send = WebSocket.prototype.send;
        WebSocket.prototype.send = function sendCounted(data) {
          try {
            const m = JSON.parse(data);
            if (m.t === 'call') window.sentCalls.push(m.m);
          } catch {
            // not a call
          }
          return send.call(this, data);
        };
      });
      const switchFolder = (name) =>
        page.locator('[data-folder="v1"]').getByRole('button', { name }).click();
      await switchFolder('Выключить все ручки в папке');
      await endpointSwitch('x', false).waitFor();
      await endpointSwitch('y', false).waitFor();
      await endpointSwitch('z', true).waitFor();
      const sent = await page.evaluate(() => window.sentCalls);
      const count = (name) => sent.filter((m) => m === methodIds[name]).length;
      equal(
        [count('MockServerService.SetFolderEnabled'), count('MockServerService.SetEndpointEnabled')],
        [1, 0],
        'calls of the folder switch',
      );
      const flag = (rel) => JSON.parse(readFileSync(join(serverDir(), rel), 'utf8')).enabled;
      equal(
        [flag('v1/x.endpoint.json'), flag('v1/inner/y.endpoint.json'), flag('z.endpoint.json')],
        [false, false, true],
        'the flags on disk',
      );
      await shots('mock-servers-folder-off');
      await switchFolder('Включить все ручки в папке');
      await endpointSwitch('x', true).waitFor();
      await endpointSwitch('y', true).waitFor();
    },
  ],
  [
    'mock servers: "Создать мок-сервер из ветки" on the host node selects the drafted server',
    async ({ page, harness, shots }) => {
      const server = await upstream();
      try {
        const settings = await harness.call('SettingsService.Get');
        settings.proxy.port = await freePort();
        await harness.call('SettingsService.Save', [settings]);
        const { port } = await startProxy(page);
        const host = `127.0.0.1:${server.address().port}`;
        await viaProxy(port, `http://${host}/api/items`);
        const node = page.locator(`[data-node="${host}"]`);
        await node.waitFor();
        await node.getByRole('button', { name: 'Действия узла' }).click();
        // a real click: the menu of the narrow tree must open where nothing covers it
        await page.getByRole('menuitem', { name: 'Создать мок-сервер из ветки' }).click();
        await page.getByRole('complementary', { name: 'Мок-серверы' }).waitFor();
        await until(
          async () => (await header(page).getByRole('textbox', { name: 'Имя мок-сервера' }).inputValue()) === host,
          `the server "${host}" selected`,
        );
        await page.locator('.ms-list__row--selected', { hasText: host }).waitFor();
        await shots('mock-servers-from-branch');
      } finally {
        await stopProxy(harness);
        await closeServer(server);
      }
    },
  ],
];
