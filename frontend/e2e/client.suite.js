// The API client page against the harness and a local upstream: the first visit, an
// environment aimed at the upstream, a send with its phases and a missing variable, the curl
// copy, a large answer's body laid out in full, a cancelled slow send kept in the history
// across a reload, a curl pasted into a saved request, and the traffic page's ways into the
// client.
import http from 'node:http';
import { join } from 'node:path';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { until } from './wait.js';
import { closeServer, freePort, startProxy, stopProxy, viaProxy } from './net.js';

function check(ok, what) {
  if (!ok) throw new Error(what);
}

// The shared state of the flows: the workspace and the upstream.
const s = { dir: '', id: '', server: null, held: [], base: '' };

// A JSON array of about 290 KB in ASCII: a first line of 40 KB, then indented records.
const BIG = `[${JSON.stringify(Array.from({ length: 8000 }, (_, i) => i))},\n${JSON.stringify(
  Array.from({ length: 3500 }, (_, i) => ({ id: i, name: `row ${i}`, ok: true })),
  null,
  2,
).slice(1)}`;

// /users, /big and /x answer at once; /slow holds its answer until the suite ends.
function startUpstream() {
  const server = http.createServer((req, res) => {
    const path = req.url.split('?')[0];
    if (path === '/slow') {
      s.held.push(res);
      return;
    }
    if (path === '/big') {
      res.writeHead(200, { 'Content-Type': 'application/json' }).end(BIG);
      return;
    }
    if (path === '/users') {
      res.writeHead(200, { 'Content-Type': 'application/json' }).end('{"users":[{"id":1}]}');
      return;
    }
    res.writeHead(200, { 'Content-Type': 'text/plain' }).end(`ok ${path}`);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

const openClient = async (page) => {
  await page.getByRole('link', { name: 'Запросы' }).click();
  await page.getByRole('heading', { name: 'Запросы' }).waitFor();
};
const address = (page) => page.getByRole('textbox', { name: 'Адрес' });
const status = (page) => page.getByTestId('response-status');

async function typeAddress(page, text) {
  await address(page).fill(text);
}

async function paste(page, text) {
  await address(page).evaluate((el, value) => {
    const data = new DataTransfer();
    data.setData('text/plain', value);
    el.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  }, text);
}

export const flows = [
  [
    'client: a workspace of its own and an upstream',
    async ({ page, harness }) => {
      const parent = join(harness.home, 'projects');
      mkdirSync(parent, { recursive: true });
      const ws = await harness.call('WorkspaceService.Create', [parent, 'Клиент']);
      s.dir = ws.directory;
      s.id = ws.id;
      s.server = await startUpstream();
      s.base = `http://127.0.0.1:${s.server.address().port}`;
      await page.getByRole('link', { name: 'Запросы' }).waitFor();
    },
  ],
  [
    'client: the first visit opens "Новый запрос"; a new environment is written with baseUrl',
    async ({ page, shots, readJson }) => {
      await openClient(page);
      await page.getByRole('tab', { name: /Новый запрос/ }).waitFor();
      await page.getByText('Ответа пока нет').waitFor();
      await shots('client-first');
      await page.getByRole('button', { name: 'Окружения', exact: true }).click();
      const dialog = page.getByRole('dialog', { name: 'Окружения' });
      await dialog.getByRole('button', { name: 'Создать окружение' }).click();
      const file = join(s.dir, 'environments', 'Окружение 1.environment.json');
      await until(() => existsSync(file), 'the environment file');
      const env = readJson(file);
      const base = env.variables.find((v) => v.key === 'baseUrl');
      check(base && base.value === 'https://', `baseUrl ${JSON.stringify(env.variables)}`);
      await dialog.locator('[data-row="0"][data-field="value"]').fill(s.base);
      await dialog.getByRole('button', { name: 'Сохранить', exact: true }).click();
      await until(() => readJson(file).variables[0].value === s.base, 'the environment saved');
      await dialog.getByText('Активное окружение', { exact: false }).count();
      await shots('client-environments');
      await dialog.getByRole('button', { name: 'Закрыть' }).click();
      await until(
        async () => (await page.getByRole('combobox', { name: 'Окружение' }).inputValue()) !== '',
        'the new environment active',
      );
    },
  ],
  [
    'client: a send with a missing variable shows 200 OK, the phases and the missing line; cURL is copied',
    async ({ page, harness, shots }) => {
      await typeAddress(page, '{{baseUrl}}/users?id={{nope}}');
      await page.getByRole('button', { name: 'Отправить' }).click();
      await until(async () => (await status(page).count()) > 0 && (await status(page).innerText()) === '200 OK', '200 OK');
      await page.getByTestId('phases').waitFor();
      await page
        .getByText('Не найдены переменные: nope — они ушли в запрос как есть. Проверьте выбранное окружение.')
        .waitFor();
      await page.getByRole('region', { name: 'Ответ', exact: true }).getByRole('tab', { name: 'Body' }).click();
      await page.getByText('"users"').first().waitFor();
      await shots('client-response');
      await page.getByRole('button', { name: 'Копировать cURL' }).click();
      await page.getByRole('button', { name: 'Скопировано' }).waitFor();
      const copied = (await harness.recorded()).clipboard.at(-1) ?? '';
      check(copied.startsWith(`curl '${s.base}/users`), `curl command: ${copied}`);
      check(copied.includes("-H 'User-Agent: Vantrell/0.9.0'"), `user agent in: ${copied}`);
      await page.getByText(/Переменные не найдены и остались в команде как есть: nope/).waitFor();
    },
  ],
  [
    'client: a long answer shows the beginning of its body at once and then all of it',
    async ({ page, shots }) => {
      await typeAddress(page, '{{baseUrl}}/big');
      await page.getByRole('button', { name: 'Отправить' }).click();
      await until(async () => (await status(page).count()) > 0 && (await status(page).innerText()) === '200 OK', '200 OK');
      const side = page.getByRole('region', { name: 'Ответ', exact: true });
      await side.getByRole('tab', { name: 'Body' }).click();
      // as it came: one long line, then short ones
      await side.getByRole('checkbox').uncheck();
      // a plain CSS locator: finding by role walks every span of the body at each poll
      const code = page.locator('section.exchange-side pre.vt-code');
      await code.waitFor();
      await until(async () => (await code.getAttribute('aria-busy')) === null, 'the whole body laid out');
      const shown = await code.evaluate((el) => el.textContent);
      check(shown === BIG, `shown ${shown.length} characters, ending ${shown.slice(-20)}`);
      const keys = await code.evaluate((el) => el.querySelectorAll('.vt-code__key').length);
      const want = shown.match(/"(id|name|ok)":/g).length;
      check(keys === want, `keys coloured to the end: ${keys} of ${want}`);
      check((await code.locator('.vt-code__part').count()) > 10, 'the body laid out in parts');
      const copied = await code.evaluate((el) => {
        const range = document.createRange();
        range.selectNodeContents(el);
        window.getSelection().removeAllRanges();
        window.getSelection().addRange(range);
        const data = new DataTransfer();
        el.dispatchEvent(new ClipboardEvent('copy', { clipboardData: data, bubbles: true, cancelable: true }));
        window.getSelection().removeAllRanges();
        return data.getData('text/plain');
      });
      check(copied === shown, `a copied selection of ${copied.length} characters, not ${shown.length}`);
      await shots('client-large-answer');
    },
  ],
  [
    'client: "Отменить" ends a slow send at once as "Запрос отменён"; the history keeps it across a reload',
    async ({ page, harness, shots }) => {
      await typeAddress(page, '{{baseUrl}}/slow');
      await page.getByRole('button', { name: 'Отправить' }).click();
      await page.getByText('Запрос выполняется…').waitFor();
      await until(() => s.held.length === 1, 'the upstream holds the request');
      await page.getByRole('button', { name: 'Отменить' }).click();
      await page.getByText('Запрос отменён').waitFor();
      await shots('client-cancelled');
      let rows = [];
      await until(async () => {
        rows = await harness.call('ClientService.History', [0, 100]);
        return rows.some((r) => r.path === '/slow');
      }, 'the cancelled send in the history');
      const row = rows.find((r) => r.path === '/slow');
      check(row.statusClass === 'failed' && row.failureMessage === 'запрос отменён', `history row ${JSON.stringify(row)}`);

      const stored = await page.evaluate((k) => window.localStorage.getItem(k), `vantrell.client.tabs.${s.id}`);
      check(stored && JSON.parse(stored).tabs.length === 1, `stored tabs ${stored}`);
      // an edit made just before the reload is written as the page goes
      await typeAddress(page, '{{baseUrl}}/slow?edited');
      await page.reload();
      await openClient(page);
      await until(async () => (await address(page).inputValue()) === '{{baseUrl}}/slow?edited', 'the tab restored');
      await page.getByRole('tab', { name: 'История' }).click();
      const historyRow = page.locator('.client-history__row', { hasText: '/slow' });
      await historyRow.getByText('сбой', { exact: true }).waitFor();
      await shots('client-history');
      await page.getByRole('tab', { name: 'Коллекции' }).click();
    },
  ],
  [
    'client: a saved request keeps its name when a curl command is pasted into its address',
    async ({ page, shots, readJson }) => {
      await page.getByRole('button', { name: 'Сохранить •' }).click();
      const dialog = page.getByRole('dialog', { name: 'Сохранить в коллекцию' });
      await dialog.getByPlaceholder('Например, Получить профиль').fill('Профиль');
      await shots('client-save-dialog');
      await dialog.getByRole('button', { name: 'Сохранить', exact: true }).click();
      await dialog.waitFor({ state: 'hidden' });
      const file = join(s.dir, 'collections', 'Профиль.request.json');
      await until(() => existsSync(file), 'the request file');
      check(readJson(file).name === 'Профиль', 'saved name');
      await page.getByRole('button', { name: 'Сохранить', exact: true }).waitFor();
      await page.locator('.collection-tree__row', { hasText: 'Профиль' }).waitFor();

      await paste(page, `curl -H 'A: b' ${s.base}/x`);
      await until(async () => (await address(page).inputValue()) === `${s.base}/x`, 'the pasted address');
      await page.getByRole('button', { name: 'Сохранить •' }).waitFor();
      await page.getByRole('tab', { name: /Профиль/ }).waitFor();
      await page.getByRole('tab', { name: /Заголовки\s*1/ }).click();
      await page.locator('[data-row="0"][data-field="key"]').evaluate((el) => el.value === 'A' || Promise.reject(new Error(el.value)));
      await shots('client-curl-paste');
      await page.keyboard.press('Control+s');
      await until(() => readJson(file).headers?.some((h) => h.key === 'A' && h.value === 'b'), 'header A saved');
      check(readFileSync(file, 'utf8').includes(`${s.base}/x`), 'saved address');
    },
  ],
  [
    'client: a request dragged into a new folder moves there; deleting the folder leaves its tab unsaved',
    async ({ page, shots }) => {
      await page.getByRole('button', { name: 'Папка', exact: true }).click();
      const field = page.getByPlaceholder('Имя папки');
      await field.fill('Профили');
      await field.press('Enter');
      const folderRow = page.locator('.collection-tree__row', { hasText: 'Профили' });
      await folderRow.waitFor();
      await until(() => existsSync(join(s.dir, 'collections', 'Профили')), 'the folder on disk');
      const requestRow = page.locator('.collection-tree__row', { hasText: /^GET\s*Профиль$/ });
      await requestRow.dragTo(folderRow);
      const moved = join(s.dir, 'collections', 'Профили', 'Профиль.request.json');
      await until(() => existsSync(moved), 'the request moved into the folder');
      // The page records the tab's new folder once the move's answer is back, which can be
      // after the file is already in place.
      const tabFolder = async () =>
        JSON.parse(await page.evaluate((k) => window.localStorage.getItem(k), `vantrell.client.tabs.${s.id}`))
          ?.tabs?.[0]?.folderPath;
      await until(async () => (await tabFolder()) === 'Профили', 'the tab in the folder');
      check((await tabFolder()) === 'Профили', `tab folder ${await tabFolder()}`);

      await folderRow.hover();
      await folderRow.getByRole('button', { name: 'Удалить папку' }).click();
      const confirm = page.getByRole('dialog', { name: 'Удалить папку' });
      await confirm.getByText('Папка Профили будет удалена со всем содержимым: 1 запрос. Отменить удаление нельзя.').waitFor();
      await shots('client-folder-delete');
      await confirm.getByRole('button', { name: 'Удалить' }).click();
      await until(() => !existsSync(moved), 'the folder deleted');
      await page.getByRole('button', { name: 'Сохранить •' }).click();
      const dialog = page.getByRole('dialog', { name: 'Сохранить в коллекцию' });
      await dialog.waitFor();
      await dialog.getByRole('button', { name: 'Отмена' }).click();
      await dialog.waitFor({ state: 'hidden' });
    },
  ],
  [
    'client: the traffic page opens an exchange in the client, copies it as curl and saves a branch',
    async ({ page, harness, shots }) => {
      try {
        const settings = await harness.call('SettingsService.Get');
        settings.proxy.port = await freePort();
        await harness.call('SettingsService.Save', [settings]);
        const { port } = await startProxy(page);
        await viaProxy(port, `${s.base}/api/orders?x=1`);
        const rows = page.locator('.traffic-table__body .traffic-table__row');
        await until(async () => (await rows.count()) >= 1, 'the captured row');
        await rows.first().click();
        await page.getByRole('button', { name: 'cURL', exact: true }).click();
        await page.getByTestId('page-notice').getByText('Команда cURL скопирована.').waitFor();
        const copied = (await harness.recorded()).clipboard.at(-1) ?? '';
        check(copied.startsWith(`curl '${s.base}/api/orders?x=1'`), `exchange curl: ${copied}`);

        const host = `127.0.0.1:${s.server.address().port}`;
        const node = page.locator(`[data-node="${host}/api"]`);
        await node.waitFor();
        await node.hover();
        await node.getByRole('button', { name: 'Действия узла' }).click();
        // a real click: the menu must open where nothing covers it
        await page.getByRole('menuitem', { name: 'Сохранить ветку в коллекцию запросов' }).click();
        await page.getByTestId('page-notice').getByText(`Ветка ${host}/api сохранена в коллекцию: 1 запрос`).waitFor();
        await shots('client-branch-notice');

        await page.getByRole('button', { name: 'В запросы' }).click();
        await page.getByRole('heading', { name: 'Запросы' }).waitFor();
        await until(async () => (await address(page).inputValue()) === `${s.base}/api/orders`, 'the exchange as a request');
        await page.locator('.collection-tree__row', { hasText: 'api' }).first().waitFor();
        await shots('client-from-traffic');
        // the tabs are written shortly after a change
        const storedTabs = async () =>
          JSON.parse(await page.evaluate((k) => window.localStorage.getItem(k), `vantrell.client.tabs.${s.id}`));
        await until(async () => (await storedTabs()).tabs.length === 2, 'both tabs stored');
      } finally {
        await stopProxy(harness);
        for (const res of s.held.splice(0)) res.destroy();
        await closeServer(s.server);
      }
    },
  ],
];
