// The mocks page against the harness: a rule saved with Ctrl+S answering through the proxy,
// the notices, the unsaved-changes guard, the tree with its group delete, a file body served
// as a download, and mocks made from captured traffic.
import http from 'node:http';
import { join } from 'node:path';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { LIMIT_MS, savedBy, until } from './wait.js';
import { closeServer, freePort, startProxy, stopProxy, upstream, viaProxy } from './net.js';

function equal(actual, expected, what) {
  if (JSON.stringify(actual) !== JSON.stringify(expected)) {
    throw new Error(`${what}: got ${JSON.stringify(actual)}, want ${JSON.stringify(expected)}`);
  }
}

// A request in absolute form through the proxy, answering status, headers and the raw bytes.
function rawViaProxy(proxyPort, target) {
  return new Promise((resolve, reject) => {
    const u = new URL(target);
    const req = http.request(
      { host: '127.0.0.1', port: proxyPort, path: target, headers: { Host: u.host }, timeout: LIMIT_MS },
      (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
      },
    );
    req.on('error', reject);
    req.on('timeout', () => req.destroy(new Error('proxy timed out')));
    req.end();
  });
}

// The state shared by the flows: the workspace folder and the proxy's port.
const s = { dir: '', port: 0 };
const mockFile = (name) => join(s.dir, 'mocks', name);
const mockFiles = () => (existsSync(join(s.dir, 'mocks')) ? readdirSync(join(s.dir, 'mocks')).sort() : []);

async function startProxyByCall(harness) {
  const state = await harness.call('ProxyService.Start');
  s.port = Number(String(state.address).split(':').pop());
}

const openMocks = async (page) => {
  await page.getByRole('link', { name: 'Моки' }).click();
  await page.getByRole('complementary', { name: 'Моки' }).waitFor();
};
const nameField = (page) => page.getByRole('textbox', { name: 'Имя', exact: true });
const notice = (page) => page.getByTestId('mock-notice');
const listRow = (page, name) => page.locator('.mocks-list__row', { hasText: name });

export const flows = [
  [
    'mocks: a workspace of its own',
    async ({ page, harness }) => {
      const parent = join(harness.home, 'projects');
      mkdirSync(parent, { recursive: true });
      const ws = await harness.call('WorkspaceService.Create', [parent, 'Стенд']);
      s.dir = ws.directory;
      // a port of its own, so that suites running side by side never meet on the default one
      const settings = await harness.call('SettingsService.Get');
      settings.proxy.port = await freePort();
      await harness.call('SettingsService.Save', [settings]);
      await page.getByRole('link', { name: 'Моки' }).waitFor();
    },
  ],
  [
    'mocks: a new rule, saved with Ctrl+S from the name field, answers through the proxy',
    async ({ page, harness, shots, readJson }) => {
      await stopProxy(harness);
      await openMocks(page);
      await page.getByRole('heading', { name: 'Моков пока нет' }).waitFor();
      await shots('mocks-empty');
      await page.getByRole('button', { name: 'Новый мок' }).last().click();
      await until(async () => (await nameField(page).inputValue()) === 'Новый мок', 'the new rule');
      equal(await page.getByRole('textbox', { name: 'Тело ответа' }).inputValue(), '{}', 'the new body');
      await notice(page)
        .getByText('Прокси остановлен: моки отвечают только на запросы, которые идут через запущенный прокси Vantrell.')
        .waitFor();
      await page.getByRole('textbox', { name: 'Узел' }).fill('localhost');
      await page.getByRole('textbox', { name: 'Путь' }).fill('/api/users/*');
      await page.getByRole('textbox', { name: 'Тело ответа' }).fill('{"ok":true}');
      await shots('mocks-new-rule');
      await nameField(page).focus();
      await page.keyboard.press('Control+s');
      await until(
        () => existsSync(mockFile('Новый мок.mock.json')) && existsSync(mockFile('Новый мок.body.json')),
        'the rule and body files',
      );
      equal(readJson(mockFile('Новый мок.mock.json')).enabled, true, 'the rule is on');
      await until(() => savedBy(page.getByRole('button', { name: 'Сохранить' })), 'saved');

      await startProxyByCall(harness);
      await notice(page).waitFor({ state: 'detached' });
      const got = await viaProxy(s.port, 'http://localhost:1/api/users/7');
      equal([got.status, got.body], [200, '{"ok":true}'], 'the mock answer');
      await shots('mocks-saved');
    },
  ],
  [
    'mocks: the host notice under a capture filter, the proxy notice when it stops',
    async ({ page, harness, shots }) => {
      await harness.call('ProxyService.SetCaptureRules', [{ mode: 'include', hosts: ['127.0.0.1'] }]);
      try {
        // the page reads the capture rules on entry
        await page.getByRole('link', { name: 'Трафик' }).click();
        await page.getByRole('heading', { name: 'Трафик' }).waitFor();
        await openMocks(page);
        await listRow(page, 'Новый мок').click();
        await notice(page).getByText('Узел localhost не перехватывается фильтром пространства — ', { exact: false }).waitFor();
        await shots('mocks-host-notice');
        await notice(page).getByRole('button', { name: 'Открыть трафик' }).click();
        await page.getByRole('heading', { name: 'Трафик' }).waitFor();
        await openMocks(page);
        await harness.call('ProxyService.Stop');
        await notice(page).getByText('Прокси остановлен: ', { exact: false }).waitFor();
        await shots('mocks-proxy-notice');
      } finally {
        await harness.call('ProxyService.SetCaptureRules', [{ mode: 'all', hosts: [] }]);
      }
    },
  ],
  [
    'mocks: the unsaved-changes guard, the tree, the stored view and the group delete',
    async ({ page, harness, shots }) => {
      const fresh = await harness.call('MocksService.New');
      await harness.call('MocksService.Save', [{ ...fresh, name: 'Заказы', host: 'localhost', path: '/api/orders' }]);
      const other = await harness.call('MocksService.New');
      await harness.call('MocksService.Save', [{ ...other, name: 'Без узла', host: '', path: '/api/users/42' }]);
      // the folder watcher tells the page
      await listRow(page, 'Без узла').waitFor();
      await listRow(page, 'Заказы').waitFor();

      await listRow(page, 'Новый мок').click();
      await nameField(page).fill('Пользователи');
      await listRow(page, 'Заказы').click();
      const dialog = page.getByRole('dialog', { name: 'Несохранённые изменения' });
      await dialog.getByText('В моке «Пользователи» есть несохранённые изменения. Они ещё не действуют в прокси.').waitFor();
      await shots('mocks-guard');
      await dialog.getByRole('button', { name: 'Сохранить' }).click();
      await dialog.waitFor({ state: 'detached' });
      await until(async () => (await nameField(page).inputValue()) === 'Заказы', 'switched to the other rule');
      await until(() => existsSync(mockFile('Пользователи.mock.json')), 'the renamed rule file');

      await page.getByRole('button', { name: 'Деревом по узлам и путям' }).click();
      const nodes = page.getByRole('treeitem');
      await page.locator('[data-node="host:/api/users/42"]').waitFor();
      const ids = await nodes.evaluateAll((els) => els.map((e) => e.dataset.node));
      const hosts = ids.filter((id) => !id.includes('/') && id.startsWith('host:'));
      equal(hosts, ['host:localhost', 'host:'], 'named hosts before Любой узел');
      const chain = ['host:', 'host:/api', 'host:/api/users', 'host:/api/users/42'].map((id) => ids.indexOf(id));
      if (chain.some((i, k) => i < 0 || (k > 0 && i <= chain[k - 1]))) throw new Error(`tree order ${ids}`);
      await page.locator('[data-node="host:"]').getByText('Любой узел').waitFor();
      await shots('mocks-tree');
      // a folder closes and opens again without the tree being rebuilt
      const folderRow = page.locator('[data-node="host:/api"]');
      await folderRow.click();
      await page.locator('[data-node="host:/api/users"]').waitFor({ state: 'detached' });
      equal(await folderRow.getAttribute('aria-expanded'), 'false', 'the closed folder');
      await folderRow.click();
      await page.locator('[data-node="host:/api/users/42"]').waitFor();

      await page.reload();
      await page.locator('[data-node="host:localhost"]').waitFor();
      equal(await page.evaluate(() => localStorage.getItem('vantrell.mocks.view')), 'tree', 'the stored view');

      await page
        .locator('[data-node="host:localhost"]')
        .getByRole('button', { name: 'Удалить все моки внутри' })
        .click();
      const confirm = page.getByRole('dialog', { name: 'Удалить моки' });
      await confirm
        .getByText(
          'Будут удалены все моки внутри localhost: 2 мока. Их файлы и тела ответов удалятся из папки пространства.',
        )
        .waitFor();
      await shots('mocks-group-delete');
      await confirm.getByRole('button', { name: 'Удалить' }).click();
      await confirm.waitFor({ state: 'detached' });
      await until(
        () => !existsSync(mockFile('Пользователи.mock.json')) && !existsSync(mockFile('Заказы.mock.json')),
        'both rule files removed',
      );
      await page.locator('[data-node="host:localhost"]').waitFor({ state: 'detached' });
      equal(mockFiles().filter((f) => f.endsWith('.mock.json')), ['Без узла.mock.json'], 'the rule left');
    },
  ],
  [
    'mocks: a PDF body served as a download, shown on disk',
    async ({ page, harness, shots }) => {
      const pdf = join(harness.home, 'report.pdf');
      const bytes = Buffer.concat([Buffer.from('%PDF-1.4\n'), Buffer.from([0, 1, 2, 250, 251, 252]), Buffer.from('\n%%EOF\n')]);
      writeFileSync(pdf, bytes);
      await page.locator('[data-node^="mock:"]', { hasText: 'Без узла' }).click();
      await until(async () => (await nameField(page).inputValue()) === 'Без узла', 'the host-less rule');
      await page.getByRole('tab', { name: 'Файл' }).click();
      // the text body's own file is shown until another one is chosen
      await page.getByText('Без узла.body.json').waitFor();
      // the only header row is Content-Type
      await page.getByRole('button', { name: 'Удалить строку' }).first().click();
      await harness.dialog({ path: pdf });
      await page.getByRole('button', { name: 'Заменить файл…' }).click();
      await page.getByText('Файл скопируется в рабочее пространство при сохранении.').waitFor();
      const keys = page.locator('[data-field="key"]');
      await until(async () => (await keys.count()) === 1, 'one header row');
      equal(await keys.first().inputValue(), 'Content-Type', 'the added header');
      equal(await page.locator('[data-field="value"]').first().inputValue(), 'application/pdf', 'its type');
      await page.getByRole('switch', { name: 'Отдавать как файл для скачивания' }).click();
      await until(async () => (await keys.count()) === 2, 'the disposition row');
      equal(
        await page.locator('[data-field="value"]').nth(1).inputValue(),
        'attachment; filename="report.pdf"',
        'the disposition',
      );
      await shots('mocks-file-chosen');
      await page.getByRole('button', { name: 'Сохранить' }).click();
      await page.getByRole('button', { name: 'Показать на диске' }).waitFor();
      await until(() => existsSync(mockFile('Без узла.body.pdf')), 'the copied body file');

      await startProxyByCall(harness);
      const got = await rawViaProxy(s.port, 'http://localhost:1/api/users/42');
      equal(got.status, 200, 'status');
      equal(got.headers['content-type'], 'application/pdf', 'content type');
      equal(got.headers['content-disposition'], 'attachment; filename="report.pdf"', 'disposition');
      if (!got.body.equals(bytes)) throw new Error('the body differs from the chosen file');
      equal(readFileSync(mockFile('Без узла.body.pdf')).equals(bytes), true, 'the stored copy');

      await page.getByRole('button', { name: 'Показать на диске' }).click();
      await until(
        async () => (await harness.recorded()).reveals.some((p) => p.startsWith(join(s.dir, 'mocks'))),
        'the body file revealed under mocks',
      );
      await shots('mocks-file-saved');
      await stopProxy(harness);
    },
  ],
  [
    'mocks: a mock from a captured exchange, and the mock that answered one',
    async ({ page, harness, shots, readJson }) => {
      const server = await upstream();
      try {
        const { port } = await startProxy(page);
        const base = `http://127.0.0.1:${server.address().port}`;
        await viaProxy(port, `${base}/items`);
        const answered = await viaProxy(port, `${base}/api/users/42`);
        equal(answered.status, 200, 'the file mock answered');

        const row = (path) => page.getByRole('row').filter({ hasText: path }).first();
        await row('/items').click();
        await page.getByRole('button', { name: 'Сделать мок' }).click();
        await page
          .getByText('Мок создан из перехваченного обмена и пока выключен — проверьте ответ и включите его.')
          .waitFor();
        await until(async () => (await nameField(page).inputValue()) === 'GET items', 'the drafted rule');
        equal(readJson(mockFile('GET items.mock.json')).enabled, false, 'the drafted rule is off');
        await shots('mocks-from-exchange');

        await page.getByRole('link', { name: 'Трафик' }).click();
        await row('/api/users/42').click();
        await page.getByRole('button', { name: 'Мок «Без узла»' }).click();
        await until(async () => (await nameField(page).inputValue()) === 'Без узла', 'the answering mock open');
        await shots('mocks-answering');
      } finally {
        await stopProxy(harness);
        await closeServer(server);
      }
    },
  ],
];
