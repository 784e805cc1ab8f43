// The notes page against the harness: autosave into the workspace's notes folder, a change
// made on disk while the note has unsaved edits, request links, the note of a traffic-tree
// node, links that cannot be opened, and the last note reopened after a reload.
import { join } from 'node:path';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { until } from './wait.js';
import { closeServer, freePort, startProxy, stopProxy, upstream, viaProxy } from './net.js';

function equal(actual, expected, what) {
  if (JSON.stringify(actual) !== JSON.stringify(expected)) {
    throw new Error(`${what}: got ${JSON.stringify(actual)}, want ${JSON.stringify(expected)}`);
  }
}

// The state shared by the flows: the workspace folder.
const s = { dir: '' };
const noteFile = (path) => join(s.dir, 'notes', path);
const readNote = (path) => (existsSync(noteFile(path)) ? readFileSync(noteFile(path), 'utf8') : null);

const openNotes = async (page) => {
  await page.getByRole('link', { name: 'Заметки' }).click();
  await page.getByRole('complementary', { name: 'Дерево заметок' }).waitFor();
};
const editor = (page) => page.getByRole('textbox', { name: 'Текст заметки' });
const saveState = (page) => page.getByTestId('save-state');
const treeRow = (page, path) => page.locator(`.notes-tree__row[data-path="${path}"]`);

export const flows = [
  [
    'notes: a workspace of its own',
    async ({ page, harness }) => {
      const parent = join(harness.home, 'projects');
      mkdirSync(parent, { recursive: true });
      const ws = await harness.call('WorkspaceService.Create', [parent, 'Записи']);
      s.dir = ws.directory;
      const settings = await harness.call('SettingsService.Get');
      settings.proxy.port = await freePort();
      await harness.call('SettingsService.Save', [settings]);
      await page.getByRole('link', { name: 'Заметки' }).waitFor();
    },
  ],
  [
    'notes: a new note saves itself after a pause',
    async ({ page, shots }) => {
      await openNotes(page);
      await page.getByRole('heading', { name: 'Заметка не выбрана' }).waitFor();
      await page.getByText('Заметок пока нет.', { exact: false }).waitFor();
      await shots('notes-empty');
      await page.getByRole('button', { name: 'Новая заметка', exact: true }).click();
      await until(async () => (await editor(page).count()) === 1, 'the editor in "edit"');
      await editor(page).pressSequentially('# План\n\nПроверить **оплату**.');
      await until(async () => (await saveState(page).innerText()) === 'Сохранено', 'the header says saved');
      equal(readNote('Новая заметка.md'), '# План\n\nПроверить **оплату**.', 'the note file');
      await shots('notes-edit');
    },
  ],
  [
    'notes: an outside edit while dirty shows the "changed" banner; my version wins',
    async ({ page, shots }) => {
      // edits typed and not saved yet, then the file changes on disk
      await editor(page).press('End');
      await editor(page).pressSequentially(' Моя правка.');
      writeFileSync(noteFile('Новая заметка.md'), 'Чужая правка\n');
      // the watcher's report, or coming back to the window, checks the note
      await page.evaluate(() => window.dispatchEvent(new Event('focus')));
      const banner = page.getByTestId('conflict-changed');
      await banner.waitFor();
      await banner.getByText('Файл заметки изменили вне Vantrell, пока вы его правили.', { exact: false }).waitFor();
      equal(await saveState(page).innerText(), 'Не сохранено', 'the state during the conflict');
      await shots('notes-conflict');
      await banner.getByRole('button', { name: 'Оставить мою версию' }).click();
      await banner.waitFor({ state: 'detached' });
      const mine = '# План\n\nПроверить **оплату**. Моя правка.';
      await until(() => readNote('Новая заметка.md') === mine, 'my version on disk');
      await until(async () => (await saveState(page).innerText()) === 'Сохранено', 'saved again');
    },
  ],
  [
    'notes: Ctrl+Shift+K links a saved request, and the link opens the API client',
    async ({ page, harness, shots }) => {
      const fresh = await harness.call('ClientService.NewRequest', ['Список заказов']);
      const saved = await harness.call('ClientService.SaveRequest', ['', { ...fresh, method: 'GET', url: 'http://127.0.0.1:1/orders' }]);
      const id = saved.id ?? fresh.id;
      await editor(page).press('Control+End');
      await editor(page).press('Enter');
      await editor(page).press('Control+Shift+K');
      const dialog = page.getByRole('dialog', { name: 'Ссылка на запрос' });
      await dialog.getByRole('option', { name: /Список заказов/ }).waitFor();
      await shots('notes-request-link');
      await dialog.getByPlaceholder('Метод, имя или папка').fill('заказ');
      await dialog.getByPlaceholder('Метод, имя или папка').press('Enter');
      const link = `[GET Список заказов](request:${encodeURIComponent(id)})`;
      await until(async () => (await editor(page).inputValue()).endsWith(`\n${link}`), 'the link in the text');
      await until(() => (readNote('Новая заметка.md') ?? '').endsWith(link), 'the link saved');
      await page.getByRole('tab', { name: 'Чтение' }).click();
      await page.locator('.vt-markdown').getByRole('link', { name: 'GET Список заказов' }).click();
      await until(async () => page.url().endsWith('#/api-client'), 'the API client page');
      await page.getByRole('tab', { name: /Список заказов/, selected: true }).waitFor();
      await shots('notes-request-opened');
    },
  ],
  [
    'notes: "Заметка к этому узлу" on a traffic-tree node opens its note in "edit"',
    async ({ page, harness, shots }) => {
      const server = await upstream();
      try {
        const { port } = await startProxy(page);
        const up = server.address().port;
        await viaProxy(port, `http://127.0.0.1:${up}/api/orders?x=1`);
        const node = page.locator(`[data-node="127.0.0.1:${up}/api/orders"]`);
        await page.locator(`[data-node="127.0.0.1:${up}/api"]`).waitFor();
        await page.getByRole('button', { name: 'Развернуть все ветви' }).click();
        await node.hover();
        await node.getByRole('button', { name: 'Действия узла' }).click();
        await page.getByRole('menuitem', { name: 'Заметка к этому узлу' }).click();
        await until(async () => page.url().endsWith('#/notes'), 'the notes page');
        await until(async () => (await editor(page).count()) === 1, 'the note in "edit"');
        equal(readNote(`127.0.0.1-${up}/api/orders.md`), `# 127.0.0.1:${up}/api/orders\n\n`, 'the endpoint note');
        await treeRow(page, `127.0.0.1-${up}/api/orders.md`).waitFor();
        await shots('notes-endpoint');
      } finally {
        await stopProxy(harness);
        await closeServer(server);
      }
    },
  ],
  [
    'notes: a link to a file that is no note cannot be opened; a mail link goes to the shell',
    async ({ page, harness, shots }) => {
      await editor(page).press('Control+End');
      await editor(page).pressSequentially('\n[x](plan.txt), [соседняя](../api.md) и [почта](mailto:team@example.test)');
      await page.getByRole('tab', { name: 'Чтение' }).click();
      const view = page.locator('.vt-markdown');
      await view.getByRole('link', { name: 'x', exact: true }).click();
      await page
        .getByText('Ссылку «plan.txt» открыть нельзя: поддерживаются адреса http, https, mailto, ссылки на другие заметки .md и на запросы коллекций')
        .waitFor();
      await shots('notes-link-refused');
      // a note link from here climbs one folder: a missing note shows the store's error
      await view.getByRole('link', { name: 'соседняя' }).click();
      await page.getByText('заметка не найдена').waitFor();
      await page.getByRole('button', { name: 'Скрыть' }).first().click();
      // mail and web addresses go to the system's programs
      await view.getByRole('link', { name: 'почта' }).click();
      await until(
        async () => (await harness.recorded()).links.includes('mailto:team@example.test'),
        'the mail link handed to the shell',
      );
    },
  ],
  [
    'notes: folders, moving a note by drag and drop, search with highlights, deleting a folder',
    async ({ page, shots }) => {
      const tree = page.getByRole('complementary', { name: 'Дерево заметок' });
      await tree.getByRole('button', { name: 'Папка', exact: true }).click();
      await tree.getByPlaceholder('Имя папки').fill('Проекты');
      await tree.getByPlaceholder('Имя папки').press('Enter');
      const folder = treeRow(page, 'Проекты');
      await folder.waitFor();
      await folder.hover();
      await folder.getByRole('button', { name: 'Новая заметка в папке' }).click();
      await tree.getByPlaceholder('Имя заметки').fill('Идеи');
      await tree.getByPlaceholder('Имя заметки').press('Enter');
      await treeRow(page, 'Проекты/Идеи.md').waitFor();
      equal(readNote('Проекты/Идеи.md'), '', 'the new note in the folder');
      await treeRow(page, 'Новая заметка.md').dragTo(folder);
      await treeRow(page, 'Проекты/Новая заметка.md').waitFor();
      equal([readNote('Новая заметка.md'), (readNote('Проекты/Новая заметка.md') ?? '').startsWith('# План')], [null, true], 'the moved note');
      await shots('notes-tree');

      const search = tree.getByPlaceholder('Поиск по заметкам');
      await search.fill('оплат');
      const results = page.getByLabel('Результаты поиска');
      await results.getByText('Проекты', { exact: true }).waitFor();
      equal(await results.locator('mark').allInnerTexts(), ['оплат'], 'the marked query');
      await shots('notes-search');
      await search.press('Escape');
      await folder.waitFor();

      await folder.hover();
      await folder.getByRole('button', { name: 'Удалить' }).click();
      const dialog = page.getByRole('dialog', { name: 'Удалить папку' });
      await dialog.getByText('Папка Проекты будет удалена со всем содержимым: 2 заметки.').waitFor();
      await dialog.getByText('Файлы удаляются с диска, отменить удаление нельзя.').waitFor();
      await shots('notes-delete-folder');
      await dialog.getByRole('button', { name: 'Удалить' }).click();
      await folder.waitFor({ state: 'detached' });
      equal(existsSync(noteFile('Проекты')), false, 'the folder is gone');
      // back to the endpoint note for the next flow
      await page.locator('.notes-tree__row[data-path$="/api/orders.md"]').click();
      await page.locator('.note-editor__name', { hasText: 'orders' }).waitFor();
    },
  ],
  [
    'notes: a reload reopens the last note in its mode',
    async ({ page }) => {
      await until(async () => (await saveState(page).innerText()) === 'Сохранено', 'everything saved');
      const name = await page.locator('.note-editor__name').innerText();
      await page.getByRole('tab', { name: 'Чтение' }).click();
      await page.reload();
      await page.getByRole('complementary', { name: 'Дерево заметок' }).waitFor();
      await until(async () => (await page.locator('.note-editor__name').count()) === 1, 'a note open');
      equal(await page.locator('.note-editor__name').innerText(), name, 'the note after a reload');
      equal(await page.getByRole('tab', { name: 'Чтение' }).getAttribute('aria-selected'), 'true', 'the mode');
      await page.locator('.vt-markdown').waitFor();
    },
  ],
];
