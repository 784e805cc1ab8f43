// Updates in the title bar, the update dialog and the settings, against harnesses started with
// the environment each case needs: no feed, a signed loopback feed (as an installed AppImage or
// not), and a pending-install record of a rolled-back update.
import {
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  statSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startHarness } from './harness.js';
import { freePort } from './net.js';
import { until } from './wait.js';
import { exitingBuild, feedKey, publish, serveFeed } from './updateFeed.js';

const here = dirname(fileURLToPath(import.meta.url));
const binary = process.env.VANTRELL_HARNESS;
const dist = process.env.VANTRELL_DIST ?? resolve(here, '../dist');

const CHANGES = 'https://vantrell.dev/changes';
const NOTES = `## Что нового\n\n- **Быстрее** открываются большие ответы\n- Исправлен поиск\n\n[Все изменения](${CHANGES})`;
// Slow enough that the download shows its progress for a couple of seconds.
const RATE = '120000';

function equal(actual, expected, what) {
  if (JSON.stringify(actual) !== JSON.stringify(expected)) {
    throw new Error(`${what}: got ${JSON.stringify(actual)}, want ${JSON.stringify(expected)}`);
  }
}

// What the flows share: the release tool's work folder (its key, the published build), the
// folder it publishes into and the feed serving that, and the harnesses started for them.
const run = { work: null, folder: null, key: null, build: null, feed: null, harnesses: [] };

function feedFolder() {
  if (!run.folder) {
    run.work = mkdtempSync(join(tmpdir(), 'vt-update-feed-'));
    run.folder = join(run.work, 'feed');
    mkdirSync(run.folder);
    run.key = feedKey(run.work);
  }
  return run.folder;
}

// A harness of the feed's own, its page open on a new workspace with the given settings.
async function feedHarness(page, options, change = () => {}) {
  const h = await startHarness(binary, dist, {
    ...options,
    env: {
      VANTRELL_UPDATE_FEED: run.feed.address,
      VANTRELL_HARNESS_FEED_KEYS: run.key.publicText,
      ...options.env,
    },
  });
  run.harnesses.push(h);
  const settings = await h.call('SettingsService.Get');
  settings.proxy.port = await freePort();
  settings.updates.autoCheck = false; // no periodic check while the flows run
  change(settings);
  await h.call('SettingsService.Save', [settings]);
  await openWorkspace(page, h);
  return h;
}

async function openWorkspace(page, h) {
  const parent = join(h.home, 'projects');
  mkdirSync(parent, { recursive: true });
  await h.call('WorkspaceService.Create', [parent, 'Updates']);
  await page.goto(h.page);
  await page.getByRole('link', { name: 'Трафик' }).waitFor();
}

const chip = (page) => page.locator('.update-chip');
const dialog = (page) => page.getByRole('dialog');
const settingsOf = (h) => JSON.parse(readFileSync(join(h.configDir, 'settings.json'), 'utf8'));

async function chipReads(page, pattern, what) {
  await until(async () => {
    const texts = await chip(page).allInnerTexts();
    return texts.length === 1 && pattern.test(texts[0].trim());
  }, what);
}

async function openSettings(page) {
  await page.getByRole('link', { name: 'Настройки' }).click();
  await page.getByRole('heading', { name: 'Обновления' }).waitFor();
}

// The settings row's status line under "Версия 0.9.0".
const statusLine = (page) =>
  page.locator('.row', { has: page.getByText('Версия 0.9.0', { exact: true }) }).locator('.row__hint');

let installable = null; // the harness run as an installed AppImage

// Lines of the harness's log that record a failed installation.
function failedInstalls(h) {
  const logs = join(h.dataDir, 'logs');
  return readdirSync(logs)
    .map((f) => readFileSync(join(logs, f), 'utf8'))
    .join('')
    .split('\n')
    .filter((line) => line.includes('установка обновления')).length;
}

// Release notes are rendered as Markdown once the kit has its Markdown view.
const markdownView = existsSync(join(here, '../src/kit/VtMarkdown.vue'));

// A note the restart would lose is only given up with consent. Runs once the build has the
// notes page.
const notesPage = existsSync(join(here, '../src/pages/notes/NotesPage.vue'));
const noteInConflictFlow = [
  'updates: a note in conflict makes the restart ask first, and "Отмена" installs nothing',
  async ({ page, shots }) => {
    await page.getByRole('dialog', { name: 'Vantrell 0.9.2' }).getByRole('button', { name: 'Позже' }).click();
    await page.getByRole('link', { name: 'Заметки' }).click();
    await page.getByRole('button', { name: 'Новая заметка', exact: true }).click();
    const text = page.getByRole('textbox', { name: 'Текст заметки' });
    await text.fill('план релиза');
    const file = join(installable.home, 'projects', 'Updates', 'notes', 'Новая заметка.md');
    await until(() => existsSync(file) && readFileSync(file, 'utf8') === 'план релиза', 'the note saved');
    await text.press('End');
    await text.pressSequentially(' и правка');
    writeFileSync(file, 'чужая правка');
    await page.getByTestId('conflict-changed').waitFor();

    const before = failedInstalls(installable);
    await chip(page).click();
    const update = page.getByRole('dialog', { name: 'Vantrell 0.9.2' });
    await update.getByRole('button', { name: 'Перезапустить и обновить' }).click();
    const question = page.getByRole('dialog', { name: 'Несохранённая заметка' });
    await question
      .getByText('Правки заметки «Новая заметка» не сохранены и пропадут при перезапуске.')
      .waitFor();
    await shots('updates-unsaved-note');
    await question.getByRole('button', { name: 'Отмена' }).click();
    await question.waitFor({ state: 'detached' });
    await until(
      () => update.getByRole('button', { name: 'Перезапустить и обновить' }).isEnabled(),
      'the restart button free again',
    );
    equal(failedInstalls(installable), before, 'installations tried');
    equal((await installable.call('UpdateService.State')).status, 'ready', 'status');
    await update.getByRole('button', { name: 'Позже' }).click();
    equal(await text.inputValue(), 'план релиза и правка', 'the editor keeps the edit');
  },
];

export const flows = [
  [
    'updates: without a feed there is no chip and the settings show the check as off',
    async ({ page, harness, shots }) => {
      await openWorkspace(page, harness);
      await openSettings(page);
      await page.getByText('Проверка обновлений', { exact: true }).waitFor();
      await page.getByText('Отключена', { exact: true }).waitFor();
      equal(await page.getByRole('button', { name: 'Проверить сейчас' }).count(), 0, 'check button');
      equal(await page.getByText('Проверять автоматически').count(), 0, 'auto-check row');
      equal(await chip(page).count(), 0, 'chips');
      await page.getByRole('heading', { name: 'Обновления' }).scrollIntoViewIfNeeded();
      await shots('updates-disabled');
    },
  ],
  [
    'updates: a check offers 0.9.1, a slow download shows its progress, then the restart',
    async ({ page, shots }) => {
      const folder = feedFolder();
      run.build = exitingBuild(run.work, 400000);
      publish(folder, run.key, { version: '0.9.1', program: run.build, notes: NOTES });
      run.feed = await serveFeed(folder, ['--rate', RATE]);
      installable = await feedHarness(page, { appImage: true });

      await openSettings(page);
      await statusLine(page).getByText('Проверка ещё не выполнялась').waitFor();
      await page.getByRole('switch', { name: 'Скачивать обновления в фоне' }).click();
      await until(() => settingsOf(installable).updates.autoDownload === false, 'autoDownload off');
      await page.getByRole('button', { name: 'Проверить сейчас' }).click();
      await chipReads(page, /^Доступна 0\.9\.1$/, 'the chip "Доступна 0.9.1"');
      await until(
        async () => /^Доступна версия 0\.9\.1\. Проверено .+\.$/.test(await statusLine(page).innerText()),
        'the status line of the offer',
      );
      await shots('updates-available');

      await chip(page).click();
      await dialog(page).getByRole('heading', { name: 'Vantrell 0.9.1' }).waitFor();
      await dialog(page).getByRole('button', { name: 'Скачать' }).click();
      await chipReads(page, /^Скачивается 0\.9\.1 · \d+%$/, 'the chip of the download');
      await dialog(page).getByRole('progressbar').waitFor();
      await shots('updates-downloading');
      await chipReads(page, /^Обновить до 0\.9\.1$/, 'the chip "Обновить до 0.9.1"');
      await dialog(page).getByRole('button', { name: 'Перезапустить и обновить' }).waitFor();
    },
  ],
  [
    'updates: the dialog shows the notes and the running proxy a restart would stop',
    async ({ page, shots }) => {
      const d = dialog(page);
      await d.getByText('Что нового').waitFor();
      await d.getByText('Исправлен поиск').waitFor();
      if (markdownView) {
        await d.getByRole('heading', { name: 'Что нового' }).waitFor();
        await d.getByRole('link', { name: 'Все изменения' }).click();
        await until(async () => (await installable.recorded()).links.includes(CHANGES), 'the link opened');
        await d.getByRole('heading', { name: 'Vantrell 0.9.1' }).waitFor(); // no navigation
      }
      await d.getByRole('button', { name: 'Позже' }).click();
      await d.waitFor({ state: 'detached' });
      await installable.call('ProxyService.Start');
      await chip(page).click();
      await d.getByText('Перезапуск прервёт текущую работу:').waitFor();
      await d.getByText('прокси перехватывает трафик').waitFor();
      await shots('updates-ready');
      await installable.call('ProxyService.Stop');
    },
  ],
  [
    'updates: skipping the version removes the chip and the settings name the skipped version',
    async ({ page, shots }) => {
      await dialog(page).getByRole('button', { name: 'Пропустить версию' }).click();
      await dialog(page).waitFor({ state: 'detached' });
      equal(await chip(page).count(), 0, 'chips after the skip');
      equal(settingsOf(installable).updates.skippedVersion, '0.9.1', 'skippedVersion');
      await until(
        async () => /^Версия 0\.9\.1 пропущена\. Проверено .+\.$/.test(await statusLine(page).innerText()),
        'the status line of the skipped version',
      );
      await page.getByRole('button', { name: 'Подробнее' }).waitFor();
      await shots('updates-skipped');
    },
  ],
  [
    'updates: a build that cannot update itself advises the site',
    async ({ page, shots }) => {
      const h = await feedHarness(page, {}, (s) => (s.updates.autoDownload = false));
      await openSettings(page);
      await page.getByRole('button', { name: 'Проверить сейчас' }).click();
      await chipReads(page, /^Доступна 0\.9\.1$/, 'the chip of the offer');
      await chip(page).click();
      const d = dialog(page);
      await d.getByText('на месте обновляется только AppImage').waitFor();
      await d.getByText('. Скачайте новую версию с сайта и установите её вручную.').waitFor();
      equal(await d.getByRole('button', { name: 'Скачать' }).count(), 0, 'download button');
      await shots('updates-manual');
      const website = (await h.call('SystemService.Info')).website;
      await d.getByRole('button', { name: 'Открыть сайт' }).click();
      await until(async () => (await h.recorded()).links.includes(website), 'the website opened');
    },
  ],
  [
    'updates: a critical release that is ready opens the dialog by itself',
    async ({ page, shots }) => {
      await page.goto(installable.page);
      await openSettings(page);
      publish(run.folder, run.key, {
        version: '0.9.2',
        program: run.build,
        notes: 'Закрыта уязвимость',
        critical: true,
      });
      await page.getByRole('switch', { name: 'Скачивать обновления в фоне' }).click();
      await until(() => settingsOf(installable).updates.autoDownload === true, 'autoDownload on');
      await page.getByRole('button', { name: 'Проверить сейчас' }).click();
      const d = dialog(page);
      await d.getByRole('heading', { name: 'Vantrell 0.9.2' }).waitFor();
      await d.getByText('Важное обновление').waitFor();
      await d.getByRole('button', { name: 'Перезапустить и обновить' }).waitFor();
      equal(await d.getByRole('button', { name: 'Пропустить версию' }).count(), 0, 'skip button');
      await shots('updates-critical');
    },
  ],
  [
    'updates: a build that ends at once is taken back, and the button is free again',
    async ({ page, shots }) => {
      const d = dialog(page);
      const restart = d.getByRole('button', { name: 'Перезапустить и обновить' });
      await restart.click();
      await d.getByText('приложение завершилось сразу после запуска').waitFor();
      await until(() => restart.isEnabled(), 'the button is not busy');
      equal(await restart.getAttribute('aria-busy'), null, 'aria-busy');
      await shots('updates-install-failed');
      const app = join(installable.root, 'app');
      equal(readdirSync(app), ['Vantrell.AppImage'], 'the application folder');
      equal(statSync(join(app, 'Vantrell.AppImage')).size, statSync(binary).size, 'the installed build');
      equal(failedInstalls(installable), 1, 'failed installations logged');
    },
  ],
  ...(notesPage ? [noteInConflictFlow] : []),
  [
    'updates: a rolled-back update shows a warning chip that "Понятно" removes',
    async ({ page, shots }) => {
      const h = await feedHarness(page, {
        prepare(env) {
          const data = join(env.XDG_DATA_HOME, 'vantrell');
          mkdirSync(data, { recursive: true, mode: 0o700 });
          const record = {
            from: '0.9.0',
            to: '0.9.1',
            installation: join(env.HOME, 'Vantrell.AppImage'),
            backup: join(env.HOME, '.Vantrell.AppImage.previous'),
            launches: 2,
            installedAt: '2026-12-01T10:00:00Z',
          };
          writeFileSync(join(data, 'update-pending.json'), JSON.stringify(record, null, 2), { mode: 0o600 });
        },
      });
      await chipReads(page, /^Обновление не удалось$/, 'the rollback chip');
      equal(await chip(page).getAttribute('class'), 'update-chip update-chip--warning', 'chip style');
      await shots('updates-rolled-back');
      await chip(page).click();
      const d = dialog(page);
      await d.getByText('Версия 0.9.1 не запустилась, поэтому вернулась 0.9.0.', { exact: false }).waitFor();
      await shots('updates-rolled-back-dialog');
      await d.getByRole('button', { name: 'Понятно' }).click();
      equal(await chip(page).count(), 0, 'chips right after "Понятно"');
      await d.waitFor({ state: 'detached' });
      await until(async () => (await h.call('UpdateService.State')).outcome === null, 'the outcome dismissed');
    },
  ],
  [
    'updates: the extra harnesses and the feed stop',
    async ({ page, harness }) => {
      await page.goto(harness.page);
      const codes = [];
      for (const h of run.harnesses.splice(0)) codes.push(await h.stop());
      await run.feed?.stop();
      if (run.work) rmSync(run.work, { recursive: true, force: true });
      equal(codes.filter((c) => c !== 0), [], 'harness exit codes');
    },
  ],
];
