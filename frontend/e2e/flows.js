// The browser flows, run in order on one page against one harness.
import { join } from 'node:path';
import { mkdirSync } from 'node:fs';
import { proxyScreensFlow, trafficFlow } from './traffic.js';
import { trafficMoreFlow } from './trafficMore.js';
import { breakpointsFlow } from './breakpoints.js';
import { until } from './wait.js';

function equal(actual, expected, what) {
  if (JSON.stringify(actual) !== JSON.stringify(expected)) {
    throw new Error(`${what}: got ${JSON.stringify(actual)}, want ${JSON.stringify(expected)}`);
  }
}

const theme = (page) => page.evaluate(() => document.documentElement.getAttribute('data-theme'));

export const flows = [
  [
    'welcome page shows the version and the empty recent list',
    async ({ page, shot }) => {
      await page.getByText('Версия 0.9.0').waitFor();
      await page.getByText('Здесь появятся пространства, с которыми вы работали.').waitFor();
      await shot('welcome-light');
    },
  ],
  [
    'the harness records clipboard writes sent over the bridge',
    async ({ page, harness }) => {
      // No page of this build copies yet: speak the protocol from the page's own origin.
      const reply = await page.evaluate(
        () =>
          new Promise((resolve, reject) => {
            const ws = new WebSocket(`ws://${location.host}/bridge`);
            ws.onerror = () => reject(new Error('no bridge'));
            ws.onopen = () => ws.send(JSON.stringify({ t: 'clipboard', c: 1, text: 'curl -x' }));
            ws.onmessage = (e) => {
              const m = JSON.parse(e.data);
              if (m.t !== 'reply') return;
              ws.close();
              resolve(m);
            };
          }),
      );
      equal(reply, { t: 'reply', c: 1, ok: true, result: null }, 'reply');
      equal((await harness.recorded()).clipboard, ['curl -x'], 'recorded clipboard');
    },
  ],
  [
    'create a workspace with a chosen location',
    async ({ page, harness, shot, readJson, exists }) => {
      const parent = join(harness.home, 'projects');
      mkdirSync(parent, { recursive: true });
      await page.getByRole('button', { name: /Создать пространство/ }).click();
      const dialog = page.getByRole('dialog', { name: 'Новое рабочее пространство' });
      await dialog.getByPlaceholder('Например, Платёжный шлюз').fill('Demo');
      await harness.dialog({ path: parent });
      await dialog.getByRole('button', { name: 'Изменить…' }).click();
      await dialog.getByText('Будет создана папка ~/projects/Demo').waitFor();
      await shot('create-dialog-light');
      await dialog.getByRole('button', { name: 'Создать' }).click();
      await page.getByRole('link', { name: 'Трафик' }).waitFor();
      for (const title of ['Запросы', 'Моки', 'Мок-серверы', 'Мониторинг', 'Заметки', 'Настройки']) {
        await page.getByRole('link', { name: title }).waitFor();
      }
      const manifest = join(parent, 'Demo', '.vantrell', 'workspace.json');
      equal(exists(manifest), true, 'manifest exists');
      equal(readJson(manifest).name, 'Demo', 'manifest name');
      await until(
        async () => (await harness.recorded()).titles.includes('Demo — Vantrell'),
        'the window title "Demo — Vantrell"',
      );
      const recorded = await harness.recorded();
      equal(recorded.dialogs.at(-1).title, 'Где создать рабочее пространство', 'dialog title');
      await until(
        async () =>
          (await page.locator('.titlebar__center').innerText()).replace(/\s+/g, ' ') === 'Трафик · Demo',
        'the title bar "Трафик · Demo"',
      );
      await shot('shell-light');
    },
  ],
  [
    'closing from the switcher returns to the welcome page',
    async ({ page, harness, shot }) => {
      await page.getByRole('button', { name: /Demo/ }).first().click();
      await page.getByRole('menuitem', { name: 'Закрыть пространство' }).click();
      await page.getByText('Версия 0.9.0').waitFor();
      await page.locator('.recent__name', { hasText: 'Demo' }).waitFor();
      await until(
        async () => (await harness.recorded()).titles.at(-1) === 'Vantrell',
        'the window title back to "Vantrell"',
      );
      await shot('welcome-recent-light');
    },
  ],
  [
    'settings: theme, a refused port and a change from elsewhere',
    async ({ page, harness, shot, settingsFile }) => {
      await page.locator('.recent__name', { hasText: 'Demo' }).click();
      await page.getByRole('link', { name: 'Настройки' }).click();
      await page.getByRole('heading', { name: 'Настройки' }).waitFor();
      await page.getByRole('heading', { name: 'О приложении' }).waitFor();
      await shot('settings-light');

      await page.getByRole('button', { name: 'Тёмная', exact: true }).click();
      await until(async () => (await theme(page)) === 'dark', 'data-theme dark');
      await until(() => settingsFile().appearance === 'dark', 'appearance saved');
      await shot('settings-dark');

      const port = page.getByRole('spinbutton', { name: 'Порт прокси' });
      await port.fill('0');
      await port.blur();
      await page.getByRole('alert').getByText('порт прокси 0 вне допустимого диапазона 1–65535').waitFor();
      equal(settingsFile().proxy.port, 9090, 'stored port');
      await shot('settings-port-refused-dark');

      const current = await harness.call('SettingsService.Get');
      current.proxy.port = 8181;
      await harness.call('SettingsService.Save', [current]);
      await until(async () => (await port.inputValue()) === '8181', 'the port field follows');
    },
  ],
  [
    'licence and open-source dialogs open',
    async ({ page, shot }) => {
      const rows = page.locator('.row', { hasText: 'Лицензионное соглашение' });
      await rows.getByRole('button', { name: 'Открыть' }).click();
      const agreement = page.getByRole('dialog', { name: 'Лицензионное соглашение' });
      await agreement.locator('article h1, article p').first().waitFor();
      await shot('license-dark');
      await page.keyboard.press('Escape');
      await agreement.waitFor({ state: 'detached' });

      const notices = page.locator('.row', { hasText: 'Лицензии открытого ПО' });
      await notices.getByRole('button', { name: 'Открыть' }).click();
      const dialog = page.getByRole('dialog', { name: 'Лицензии открытого ПО' });
      await dialog.locator('.entry__row').first().waitFor();
      await dialog.getByPlaceholder('Компонент или лицензия').fill('vue');
      // the packages the bundle pulls in are named too, not only the direct dependencies
      await dialog.locator('.entry__row', { hasText: '@vue/runtime-core' }).waitFor();
      await dialog.locator('.entry__row', { hasText: 'vue' }).first().click();
      await dialog.locator('.entry__texts pre').first().waitFor();
      await shot('third-party-dark');
      await dialog.getByRole('button', { name: 'Закрыть' }).click();
      await dialog.waitFor({ state: 'detached' });
    },
  ],
  [
    'rename from the switcher; a folder opened from disk asks for trust',
    async ({ page, harness, shot }) => {
      await page.getByRole('button', { name: /Demo/ }).first().click();
      await page.getByRole('menuitem', { name: 'Переименовать…' }).waitFor();
      await shot('switcher-dark');
      await page.getByRole('menuitem', { name: 'Переименовать…' }).click();
      const dialog = page.getByRole('dialog', { name: 'Переименовать пространство' });
      await dialog.getByRole('textbox').fill('Demo 2');
      await shot('rename-dark');
      await dialog.getByRole('button', { name: 'Переименовать' }).click();
      await dialog.waitFor({ state: 'detached' });
      await until(
        async () => (await harness.recorded()).titles.at(-1) === 'Demo 2 — Vantrell',
        'the window title follows the new name',
      );

      const other = join(harness.home, 'checkout');
      mkdirSync(other, { recursive: true });
      await page.getByRole('button', { name: /Demo 2/ }).first().click();
      await harness.dialog({ path: other });
      await page.getByRole('menuitem', { name: 'Открыть папку…' }).click();
      const banner = page.getByRole('status').filter({ hasText: 'Пространство открыто на этом компьютере впервые.' });
      await banner.waitFor();
      await page.locator('.titlebar__name', { hasText: 'checkout' }).waitFor();
      await shot('trust-banner-dark');
      await banner.getByRole('button', { name: 'Доверять' }).click();
      await banner.waitFor({ state: 'detached' });

      // back to the renamed workspace through the switcher's recent list
      await page.getByRole('button', { name: /checkout/ }).first().click();
      await page.getByRole('menuitem', { name: /Demo 2/ }).click();
      await page.locator('.titlebar__name', { hasText: 'Demo 2' }).waitFor();
      await page.getByRole('link', { name: 'Настройки' }).click();
    },
  ],
  trafficFlow,
  trafficMoreFlow,
  breakpointsFlow,
  proxyScreensFlow,
  [
    'light theme again, welcome page in the dark theme',
    async ({ page, shot, settingsFile }) => {
      await page.getByRole('button', { name: 'Светлая', exact: true }).click();
      await until(async () => (await theme(page)) === 'light', 'data-theme light');
      await page.getByRole('button', { name: 'Тёмная тема' }).click();
      await until(async () => (await theme(page)) === 'dark', 'title bar switches to dark');
      await shot('shell-dark');
      await page.getByRole('button', { name: /Demo 2/ }).first().click();
      await page.getByRole('menuitem', { name: 'Закрыть пространство' }).click();
      await page.getByText('Версия 0.9.0').waitFor();
      await shot('welcome-dark');
      await page.getByRole('button', { name: /Создать пространство/ }).click();
      await page.getByRole('dialog', { name: 'Новое рабочее пространство' }).waitFor();
      await shot('create-dialog-dark');
      await page.keyboard.press('Escape');
      equal(settingsFile().appearance, 'dark', 'appearance');
    },
  ],
];
