// The pages by keyboard alone: each dialog takes the focus when it opens, keeps Tab and
// Shift+Tab inside itself, closes on Escape and gives the focus back to what opened it; a long
// text in a dialog scrolls by keyboard; menus move by the arrows, choose by Enter and close
// back to their button on Escape, with reduced motion preferred too. Then the page after its
// process died: back at the route it was on, with the editor's unsaved draft (the environments
// dialog's without its secret values, which browser storage never holds); and a route
// chosen while the page still waits for its first answer stays chosen.
import { join } from 'node:path';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { until } from './wait.js';
import { freePort } from './net.js';

function check(ok, what) {
  if (!ok) throw new Error(what);
}

const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return { tag: 'body' };
    return {
      tag: el.tagName.toLowerCase(),
      text: (el.getAttribute('aria-label') || el.innerText || el.placeholder || '').trim().slice(0, 60),
      inDialog: el.closest('[role="dialog"]')?.getAttribute('aria-label') ?? '',
      id: el.dataset.focusProbe ?? '',
    };
  });
const dialog = (page, title) => page.getByRole('dialog', { name: title });

// Opens a dialog from `opener` by Enter, checks that the focus moved into it (onto `first`
// when given), that Tab and Shift+Tab never leave it, that Escape closes it and the opener
// has the focus again.
async function dialogRound(page, opener, title, { first, keys = 'Enter' } = {}) {
  await opener.evaluate((el) => (el.dataset.focusProbe = 'opener'));
  await opener.focus();
  await page.keyboard.press(keys);
  await dialog(page, title).waitFor();
  await until(async () => (await focused(page)).inDialog === title, `the focus in «${title}»`);
  if (first) {
    const f = await focused(page);
    check(first.test(f.text) || first.test(f.tag), `«${title}» opened with the focus on ${JSON.stringify(f)}`);
  }
  for (const key of ['Tab', 'Shift+Tab']) {
    for (let i = 0; i < 25; i++) {
      await page.keyboard.press(key);
      const f = await focused(page);
      check(f.inDialog === title, `«${title}»: ${key} ×${i + 1} took the focus to ${JSON.stringify(f)}`);
    }
  }
  await page.keyboard.press('Escape');
  await dialog(page, title).waitFor({ state: 'detached' });
  await until(async () => (await focused(page)).id === 'opener', `the focus back on the opener of «${title}»`);
}

const s = {};

export const flows = [
  [
    'keyboard: the welcome page dialogs',
    async ({ page }) => {
      await page.getByText('Здесь появятся пространства, с которыми вы работали.').waitFor();
      await dialogRound(page, page.getByRole('button', { name: /Создать пространство/ }), 'Новое рабочее пространство', {
        first: /Например|input/,
      });
      // the licence text: the focus on its scrolling body, which PageDown scrolls
      const licence = page.getByRole('button', { name: 'Лицензионное соглашение' });
      await dialogRound(page, licence, 'Лицензионное соглашение');
      await licence.focus();
      await page.keyboard.press('Enter');
      const body = dialog(page, 'Лицензионное соглашение').locator('.vt-dialog__body');
      await dialog(page, 'Лицензионное соглашение').locator('h1').waitFor();
      await until(() => body.evaluate((el) => el.tabIndex === 0), 'the licence text in the Tab order');
      await body.focus();
      for (let i = 0; i < 3; i++) await page.keyboard.press('PageDown');
      await until(() => body.evaluate((el) => el.scrollTop > 0), 'the licence text scrolled by keyboard');
      await page.keyboard.press('Escape');
      await dialog(page, 'Лицензионное соглашение').waitFor({ state: 'detached' });
    },
  ],
  [
    'keyboard: a workspace',
    async ({ page, harness }) => {
      const parent = join(harness.home, 'projects');
      mkdirSync(parent, { recursive: true });
      s.ws = await harness.call('WorkspaceService.Create', [parent, 'Клавиатура']);
      const settings = await harness.call('SettingsService.Get');
      settings.proxy.port = await freePort();
      await harness.call('SettingsService.Save', [settings]);
      await page.getByRole('link', { name: 'Трафик' }).waitFor();
    },
  ],
  [
    'keyboard: the workspace menu by arrows, with and without reduced motion',
    async ({ page }) => {
      const button = page.locator('.switcher__button');
      for (const motion of ['no-preference', 'reduce']) {
        await page.emulateMedia({ reducedMotion: motion });
        await button.focus();
        await page.keyboard.press('Enter');
        await until(async () => (await focused(page)).text.startsWith('Переименовать'), `the first item focused (${motion})`);
        await page.keyboard.press('ArrowDown');
        check((await focused(page)).text.startsWith('Показать на диске'), `ArrowDown moves (${motion})`);
        await page.keyboard.press('ArrowUp');
        await page.keyboard.press('ArrowUp');
        check((await focused(page)).text.startsWith('Закрыть пространство'), `ArrowUp wraps to the last (${motion})`);
        await page.keyboard.press('Home');
        check((await focused(page)).text.startsWith('Переименовать'), `Home goes to the first (${motion})`);
        await page.keyboard.press('Escape');
        await page.getByRole('menu').waitFor({ state: 'detached' });
        await until(async () => (await button.evaluate((el) => el === document.activeElement)), `Escape back to the button (${motion})`);
      }
      await page.emulateMedia({ reducedMotion: 'no-preference' });
      // Enter chooses: the rename dialog opens on its field and gives the focus back to the
      // menu's button
      await button.evaluate((el) => (el.dataset.focusProbe = 'opener'));
      await button.focus();
      await page.keyboard.press('Enter');
      await until(async () => (await focused(page)).text.startsWith('Переименовать'), 'the first item focused');
      await page.keyboard.press('Enter');
      await dialog(page, 'Переименовать пространство').waitFor();
      await until(async () => (await focused(page)).tag === 'input', 'the rename field focused');
      await page.keyboard.press('Escape');
      await dialog(page, 'Переименовать пространство').waitFor({ state: 'detached' });
      await until(async () => (await focused(page)).id === 'opener', 'the focus back on the workspace button');
    },
  ],
  [
    'keyboard: the traffic page dialogs',
    async ({ page }) => {
      await page.getByRole('link', { name: 'Трафик' }).click();
      await dialogRound(page, page.getByTestId('capture-filter'), 'Фильтр перехвата');
      await dialogRound(page, page.getByRole('button', { name: 'Устройство', exact: true }), 'Подключить устройство');
      await dialogRound(page, page.getByTestId('breakpoints'), 'Точки останова');
      await page.getByRole('link', { name: 'Запросы' }).click();
      await dialogRound(page, page.getByRole('button', { name: 'Импорт cURL' }).first(), 'Импорт из cURL', { first: /textarea|input/ });
      await dialogRound(page, page.getByRole('button', { name: 'Окружения', exact: true }), 'Окружения');
    },
  ],
  [
    // Tab through each page: every stop is a shown control in the window (scrolled into
    // view), never the page's body or something hidden, and Shift+Tab walks back the same way.
    'keyboard: Tab walks every page through shown controls',
    async ({ page }) => {
      const stop = () =>
        page.evaluate(() => {
          const el = document.activeElement;
          if (!el || el === document.body) return { what: 'body' };
          const r = el.getBoundingClientRect();
          const st = getComputedStyle(el);
          const what = `${el.tagName.toLowerCase()}.${String(el.className).split(' ')[0]} «${(el.getAttribute('aria-label') || el.innerText || '').trim().slice(0, 30)}»`;
          const shown = r.width > 0 && r.height > 0 && st.visibility !== 'hidden';
          const inside = r.bottom > 0 && r.right > 0 && r.top < innerHeight && r.left < innerWidth;
          return { what, shown, inside, key: what + Math.round(r.top) + ',' + Math.round(r.left) };
        });
      for (const link of ['Трафик', 'Запросы', 'Моки', 'Мок-серверы', 'Мониторинг', 'Заметки', 'Настройки']) {
        await page.getByRole('link', { name: link, exact: true }).click();
        // the page itself in, the one before it gone
        await until(async () => (await page.getByRole('link', { name: link, exact: true }).getAttribute('aria-current')) === 'page', link);
        await until(() => page.evaluate(() => !document.querySelector('[class*="-leave-"], [class*="-enter-"]')), `the page ${link} in`);
        await page.getByRole('link', { name: link, exact: true }).focus();
        const forth = [];
        for (let i = 0; i < 40; i++) {
          await page.keyboard.press('Tab');
          const f = await stop();
          if (f.what === 'body') {
            // past the page's last control: the next Tab starts from its first again
            await page.keyboard.press('Tab');
            const again = await stop();
            check(again.what !== 'body' && again.shown, `${link}: Tab ×${i + 1} lost the focus (then ${again.what})`);
            break;
          }
          check(f.shown && f.inside, `${link}: Tab ×${i + 1} reached ${f.what}, which is not in view`);
          forth.push(f.what);
        }
        check(forth.length > 5, `${link}: only ${forth.length} stops`);
        await page.getByRole('link', { name: link, exact: true }).focus();
        for (let i = 0; i < Math.min(forth.length, 8); i++) await page.keyboard.press('Tab');
        for (let i = Math.min(forth.length, 8) - 2; i >= 0; i--) {
          await page.keyboard.press('Shift+Tab');
          const f = await stop();
          check(f.what === forth[i], `${link}: Shift+Tab went to ${f.what}, not back to ${forth[i]}`);
        }
      }
    },
  ],
  [
    // a switch's text is its label: a click on the text switches it
    'keyboard: a switch switches from its text',
    async ({ page, harness }) => {
      const server = await harness.call('MockServerService.Create', ['Текст переключателя']);
      await page.getByRole('link', { name: 'Мок-серверы' }).click();
      await page.locator('.ms-list__item, .ms-list__row', { hasText: 'Текст переключателя' }).first().click().catch(() => {});
      const toggle = page.getByRole('switch', { name: 'Доступ из локальной сети' });
      await toggle.waitFor();
      const before = await toggle.getAttribute('aria-checked');
      await page.getByText('Доступ из локальной сети', { exact: true }).click();
      await until(async () => (await toggle.getAttribute('aria-checked')) !== before, 'the switch turned by its text');
      await harness.call('MockServerService.Delete', [server.id]).catch(() => {});
    },
  ],
];

const current = (page) => page.evaluate(() => [location.hash, document.querySelector('.sidebar [aria-current="page"]')?.textContent?.trim() ?? '']);
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
// The address of the page without its route.
const bare = (harness) => harness.page.replace(/#.*$/, '');

// The page's process killed: Chromium's renderer crashed through the debugging protocol.
// A crashed tab cannot be driven again, so the page is loaded again, at the address it
// showed, in a new tab of the same profile (the same storage), as the window loads it again
// in a new process; the flows after this one use that tab.
async function crashAndReload(t) {
  const address = t.page.url();
  const cdp = await t.page.context().newCDPSession(t.page);
  const crashed = new Promise((resolve) => t.page.once('crash', resolve));
  cdp.send('Page.crash').catch(() => {});
  await crashed;
  const fresh = await t.page.context().newPage();
  await fresh.goto(address);
  await t.page.close().catch(() => {});
  t.page = fresh;
  return fresh;
}

flows.push(
  [
    'early route: a route in the address at load is kept',
    async ({ page, harness }) => {
      await page.goto(`${bare(harness)}#/mocks`);
      await page.getByRole('link', { name: 'Моки' }).waitFor();
      await until(async () => (await current(page))[1] === 'Моки', 'the mocks page');
      await pause(1000);
      const [hash, shown] = await current(page);
      check(hash === '#/mocks' && shown === 'Моки', `the page moved to ${hash} (${shown})`);
    },
  ],
  [
    'early route: a sidebar click while the first page still loads is kept',
    async ({ page, harness }) => {
      // the traffic page's code held back, so the first navigation is still under way when
      // the user picks another page
      const held = [];
      await page.route('**/assets/TrafficPage.js', async (route) => {
        held.push(route);
        await pause(1500);
        await route.continue();
      });
      try {
        await page.goto(bare(harness));
        await page.getByRole('link', { name: 'Заметки' }).click();
        await until(() => held.length > 0, 'the traffic page asked for');
        await pause(2500);
        const [hash, shown] = await current(page);
        check(hash === '#/notes' && shown === 'Заметки', `the page moved to ${hash} (${shown})`);
      } finally {
        await page.unroute('**/assets/TrafficPage.js');
      }
    },
  ],
  [
    'early route: a route put in the address before the first answer is kept',
    async ({ page, harness }) => {
      // every message from the back end arrives 600 ms late while the flag is set
      await page.addInitScript(() => {
        if (sessionStorage.getItem('vt-late-bridge') !== '1') return;
        const Real = window.WebSocket;
        window.WebSocket = class extends Real {
          constructor(...args) {
            super(...args);
            const add = this.addEventListener.bind(this);
            this.addEventListener = (type, fn, ...rest) =>
              add(type, type === 'message' ? (e) => setTimeout(() => fn(e), 600) : fn, ...rest);
          }
          set onmessage(fn) {
            this.addEventListener('message', fn);
          }
        };
      });
      await page.evaluate(() => sessionStorage.setItem('vt-late-bridge', '1'));
      try {
        await page.goto(bare(harness));
        await page.waitForFunction(() => !!document.querySelector('#app'));
        await page.evaluate(() => (location.hash = '#/notes'));
        await page.getByRole('link', { name: 'Заметки' }).waitFor();
        await pause(2000);
        const [hash, shown] = await current(page);
        check(hash === '#/notes' && shown === 'Заметки', `the page moved to ${hash} (${shown})`);
      } finally {
        await page.evaluate(() => sessionStorage.removeItem('vt-late-bridge'));
        await page.goto(bare(harness));
      }
    },
  ],
  [
    'after a crash: the page comes back at its route with the unsaved mock rule, endpoint, note and monitor form',
    async (t) => {
      const { harness } = t;
      let { page } = t;
      const mock = await harness.call('MocksService.New');
      await harness.call('MocksService.Save', [{ ...mock, name: 'Сохранённое имя', host: 'localhost', path: '/kept' }]);
      const server = await harness.call('MockServerService.Create', ['Сервер черновика']);
      const endpoint = await harness.call('MockServerService.NewEndpoint');
      await harness.call('MockServerService.SaveEndpoint', [server.id, { ...endpoint, name: 'ручка', path: '/kept', folder: '' }]);
      const name = () => page.locator('.rule-editor').getByRole('textbox', { name: 'Имя', exact: true });

      await page.getByRole('link', { name: 'Моки' }).click();
      await page.getByText('Сохранённое имя').first().click();
      await name().fill('Несохранённая правка');
      page = await crashAndReload(t);
      check(page.url().endsWith('#/mocks'), `the page came back at ${page.url()}`);
      await until(async () => (await name().count()) === 1 && (await name().inputValue()) === 'Несохранённая правка', 'the unsaved name back in the mock editor');
      // the draft is still unsaved: the file keeps the saved name
      const rules = await harness.call('MocksService.List');
      check(rules.some((r) => r.name === 'Сохранённое имя'), 'the saved rule untouched');

      await page.getByRole('link', { name: 'Мок-серверы' }).click();
      await page.locator('.ms-endpoints__row', { hasText: 'ручка' }).first().click();
      await name().fill('ручка с правкой');
      page = await crashAndReload(t);
      check(page.url().endsWith('#/mock-servers'), `the page came back at ${page.url()}`);
      await until(async () => (await name().count()) === 1 && (await name().inputValue()) === 'ручка с правкой', 'the unsaved name back in the endpoint editor');
      // saved, nothing is kept any more
      await page.keyboard.press('Control+s');
      await until(async () => {
        const [s] = (await harness.call('MockServerService.List')).filter((x) => x.id === server.id);
        return s?.endpoints.some((e) => e.name === 'ручка с правкой');
      }, 'the endpoint saved');
      await until(() => page.evaluate(() => !Object.keys(localStorage).some((k) => k.startsWith('vantrell.draft.mock-servers'))), 'no draft kept once saved');

      // a note typed into and the page gone before its pause for saving is over
      await harness.call('NotesService.Create', ['', 'Черновик']);
      await page.getByRole('link', { name: 'Заметки' }).click();
      await page.locator('.notes-tree__row[data-kind="note"]', { hasText: 'Черновик' }).click();
      const text = () => page.getByRole('textbox', { name: 'Текст заметки' });
      if ((await text().count()) === 0) await page.getByRole('tab', { name: 'Правка' }).click();
      await text().fill('Текст, который ещё не сохранён');
      page = await crashAndReload(t);
      check(page.url().endsWith('#/notes'), `the page came back at ${page.url()}`);
      await until(async () => (await text().count()) === 1 && (await text().inputValue()) === 'Текст, который ещё не сохранён', 'the typed text back in the note');

      // the monitor form, a dialog: open again with its edits
      await page.getByRole('link', { name: 'Мониторинг' }).click();
      await page.getByRole('button', { name: 'Монитор', exact: true }).click();
      const form = () => dialog(page, 'Новый монитор');
      await form().getByRole('textbox', { name: 'Имя', exact: true }).fill('Монитор из черновика');
      page = await crashAndReload(t);
      check(page.url().endsWith('#/monitoring'), `the page came back at ${page.url()}`);
      await until(
        async () => (await form().count()) === 1 && (await form().getByRole('textbox', { name: 'Имя', exact: true }).inputValue()) === 'Монитор из черновика',
        'the monitor form back with its edits',
      );
      await page.keyboard.press('Escape');
      await form().waitFor({ state: 'detached' });
      await until(() => page.evaluate(() => !Object.keys(localStorage).some((k) => k.startsWith('vantrell.draft.monitor-editor'))), 'no draft kept once the form is closed');
    },
  ],
  [
    'after a crash: the API client comes back with the environments dialog and its unsaved draft, no secret value in browser storage',
    async (t) => {
      const { harness } = t;
      let { page } = t;
      const SAVED_SECRET = 'СЕКРЕТ-сохранённый-7f3a';
      const TYPED_SECRET = 'СЕКРЕТ-введённый-91c2';
      const LOGIN = 'ЛОГИН-из-файла-5d0e';
      const variable = (key, value, secret = false) => ({ key, value, enabled: true, secret });
      const env = await harness.call('ClientService.SaveEnvironment', [
        { id: '', name: 'Стенд черновика', variables: [variable('host', 'http://saved.example'), variable('token', SAVED_SECRET, true), variable('user', LOGIN)] },
      ]);
      const folder = join(s.ws.directory, 'environments');
      const before = join(folder, 'Стенд черновика.environment.json');
      check(existsSync(before), 'the environment file written');
      const storage = () => page.evaluate(() => Object.entries(localStorage).map(([k, v]) => `${k}=${v}`).join('\n'));
      const kept = () => page.evaluate((key) => JSON.parse(localStorage.getItem(key) ?? 'null'), `vantrell.draft.environments.${s.ws.id}`);
      const noSecrets = async (when) => {
        const text = await storage();
        for (const secret of [SAVED_SECRET, TYPED_SECRET, LOGIN]) check(!text.includes(secret), `${when}: ${secret} in browser storage`);
      };
      const envs = () => dialog(page, 'Окружения');
      const name = () => envs().getByRole('textbox', { name: 'Имя окружения' });
      const cell = (row) => envs().locator(`[data-row="${row}"][data-field="value"]`);

      await page.getByRole('link', { name: 'Запросы' }).click();
      await page.getByRole('button', { name: 'Окружения', exact: true }).click();
      await envs().locator('.env-editor__item', { hasText: 'Стенд черновика' }).click();
      await until(async () => (await name().inputValue()) === 'Стенд черновика', 'the environment in the dialog');
      await name().fill('Стенд после сбоя');
      await cell(0).fill('http://draft.example');
      // a secret typed over the saved one, and a plain variable marked secret
      await cell(1).fill(TYPED_SECRET);
      await cell(2).locator('xpath=following-sibling::button').click();
      await until(async () => (await kept())?.draft?.variables?.[2]?.secret === true, 'the draft kept with the flag');
      await noSecrets('before the crash');

      page = await crashAndReload(t);
      check(page.url().endsWith('#/api-client'), `the page came back at ${page.url()}`);
      await until(
        async () => (await envs().count()) === 1 && (await name().count()) === 1 && (await name().inputValue()) === 'Стенд после сбоя',
        'the environments dialog back with the unsaved name',
      );
      check((await cell(0).inputValue()) === 'http://draft.example', 'the unsaved value back');
      // the typed secret was never kept: the saved one stays in its field, and the dialog says so
      check((await cell(1).inputValue()) === SAVED_SECRET, 'the saved secret in its field');
      check((await cell(1).getAttribute('type')) === 'password', 'the secret masked');
      check((await cell(2).inputValue()) === LOGIN && (await cell(2).getAttribute('type')) === 'password', 'the variable marked secret, with its value');
      await envs().getByTestId('lost-secrets').getByText(/секрета «token» не восстановлено/).waitFor();
      await noSecrets('after the reload');
      // the file still holds the saved version
      check(JSON.parse(readFileSync(before, 'utf8')).name === 'Стенд черновика', 'the file untouched before the save');

      await envs().getByRole('button', { name: 'Сохранить', exact: true }).click();
      const after = join(folder, 'Стенд после сбоя.environment.json');
      await until(() => existsSync(after) && !existsSync(before), 'the environment saved under its new name');
      const file = JSON.parse(readFileSync(after, 'utf8'));
      check(file.id === env.id && file.name === 'Стенд после сбоя', `the saved file ${JSON.stringify(file)}`);
      const [host, token, user] = file.variables;
      check(host.key === 'host' && host.value === 'http://draft.example' && !host.secret, `host ${JSON.stringify(host)}`);
      check(token.key === 'token' && token.secret && token.value === '', `token ${JSON.stringify(token)}`);
      check(user.key === 'user' && user.secret && user.value === '', `user ${JSON.stringify(user)}`);
      const listed = (await harness.call('ClientService.Environments')).find((e) => e.id === env.id);
      check(listed.variables[1].value === SAVED_SECRET && listed.variables[2].value === LOGIN, 'the secret values kept on the machine');
      await until(async () => (await kept()) === null, 'no draft kept once saved');
      await noSecrets('after the save');
      await envs().getByRole('button', { name: 'Закрыть' }).click();
      await envs().waitFor({ state: 'detached' });
    },
  ],
);
