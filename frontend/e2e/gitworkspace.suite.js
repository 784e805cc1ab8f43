// A workspace kept in git, in the pages: real git switches branches under unsaved edits in
// the rule editor, the environments dialog and the monitor dialog; the editor says so at once,
// a save writes nothing over the checked-out file until the user chooses, and either choice
// does what it says. A merge that leaves conflict markers shows the rule file as unreadable,
// with its reason.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { until } from './wait.js';

function equal(actual, expected, what) {
  if (JSON.stringify(actual) !== JSON.stringify(expected)) {
    throw new Error(`${what}: got ${JSON.stringify(actual)}, want ${JSON.stringify(expected)}`);
  }
}

const s = { dir: '' };
const git = (...args) =>
  execFileSync('git', ['-C', s.dir, '-c', 'user.name=Team', '-c', 'user.email=team@example.invalid', ...args], {
    encoding: 'utf8',
    stdio: ['ignore', 'pipe', 'pipe'],
  });
const file = (rel) => join(s.dir, rel);
const json = (rel) => JSON.parse(readFileSync(file(rel), 'utf8'));
const RULE = 'mocks/Заказы.mock.json';
const ENV = 'environments/Стенд.environment.json';
const MONITOR = 'monitors/Витрина.monitor.json';

const openMocks = async (page) => {
  await page.getByRole('link', { name: 'Моки' }).click();
  await page.getByRole('complementary', { name: 'Моки' }).waitFor();
};
const pathField = (page) => page.getByRole('textbox', { name: 'Путь' });
const listRow = (page, name) => page.locator('.mocks-list__row', { hasText: name });

export const flows = [
  [
    'git: a workspace with a rule and an environment on two branches',
    async ({ page, harness }) => {
      const parent = join(harness.home, 'team');
      mkdirSync(parent, { recursive: true });
      const ws = await harness.call('WorkspaceService.Create', [parent, 'Команда']);
      s.dir = ws.directory;
      const rule = await harness.call('MocksService.New');
      await harness.call('MocksService.Save', [{ ...rule, name: 'Заказы', host: '', path: '/api/orders' }]);
      await harness.call('ClientService.SaveEnvironment', [
        { id: '', name: 'Стенд', variables: [{ key: 'base', value: 'http://main', enabled: true, secret: false }] },
      ]);
      git('init', '-q', '-b', 'main');
      git('add', '-A');
      git('commit', '-q', '-m', 'main');
      git('checkout', '-q', '-b', 'other');
      await harness.call('MocksService.Save', [{ ...(await ruleRecord(harness)), path: '/api/other' }]);
      const env = (await harness.call('ClientService.Environments'))[0];
      await harness.call('ClientService.SaveEnvironment', [
        { ...env, variables: [{ key: 'base', value: 'http://other', enabled: true, secret: false }] },
      ]);
      git('commit', '-q', '-am', 'other');
      git('checkout', '-q', 'main');
      await page.getByRole('link', { name: 'Моки' }).waitFor();
    },
  ],
  [
    'git: a checkout under an unsaved rule edit is announced, and Ctrl+S waits for a choice',
    async ({ page, shots }) => {
      await openMocks(page);
      await listRow(page, 'Заказы').click();
      await until(async () => (await pathField(page).inputValue()) === '/api/orders', 'the rule as on main');
      await pathField(page).fill('/api/mine');
      git('checkout', '-q', 'other');
      const banner = page.getByTestId('file-conflict-changed');
      await banner.waitFor();
      await shots('git-rule-conflict');
      await pathField(page).focus();
      await page.keyboard.press('Control+s');
      // nothing is written over the checked-out file, and the choice is still asked for
      await banner.waitFor();
      equal(json(RULE).match.path, '/api/other', 'the checked-out rule after Ctrl+S');
      equal(git('status', '--porcelain', '--untracked-files=no'), '', 'git status');
      // taking the file's version drops the edit
      await banner.getByRole('button', { name: 'Взять версию из файла' }).click();
      await until(async () => (await pathField(page).inputValue()) === '/api/other', 'the file version');
      await banner.waitFor({ state: 'detached' });

      // once more, keeping mine: the save then writes it over the file
      await pathField(page).fill('/api/mine');
      git('checkout', '-q', 'main');
      await banner.waitFor();
      await banner.getByRole('button', { name: 'Оставить мою версию' }).click();
      await pathField(page).focus();
      await page.keyboard.press('Control+s');
      await until(() => json(RULE).match.path === '/api/mine', 'my version saved');
      git('checkout', '-q', '--', RULE);
    },
  ],
  [
    'git: a checkout under an unsaved environment edit is announced in the dialog',
    async ({ page, shots }) => {
      await page.getByRole('link', { name: 'Запросы' }).click();
      await page.getByRole('button', { name: 'Окружения' }).click();
      const dialog = page.getByRole('dialog', { name: 'Окружения' });
      const name = dialog.getByRole('textbox', { name: 'Имя окружения' });
      await until(async () => (await name.inputValue()) === 'Стенд', 'the environment');
      await name.fill('Стенд мой');
      git('checkout', '-q', 'other');
      const banner = dialog.getByTestId('file-conflict-changed');
      await banner.waitFor();
      await shots('git-environment-conflict');
      await dialog.getByRole('button', { name: 'Сохранить' }).click();
      await banner.waitFor();
      equal(json(ENV).name, 'Стенд', 'the checked-out environment after a save');
      equal(json(ENV).variables[0].value, 'http://other', 'its variable');
      await banner.getByRole('button', { name: 'Оставить мою версию' }).click();
      await dialog.getByRole('button', { name: 'Сохранить' }).click();
      await until(() => {
        try {
          return json('environments/Стенд мой.environment.json').name === 'Стенд мой';
        } catch {
          return false;
        }
      }, 'my version saved');
      await dialog.getByRole('button', { name: 'Закрыть' }).first().click();
      git('checkout', '-q', '-f', 'main');
      git('clean', '-q', '-f', 'environments');
    },
  ],
  [
    'git: a checkout under unsaved monitor edits is announced in the dialog at once',
    async ({ page, harness, shots }) => {
      // the monitor on main and, changed, on a branch of its own; paused, so nothing is checked
      const draft = await harness.call('MonitoringService.Draft');
      await harness.call('MonitoringService.Save', [
        '',
        { ...draft, name: 'Витрина', paused: true, request: { ...draft.request, url: 'http://127.0.0.1:1/main' } },
      ]);
      git('add', '-A');
      git('commit', '-q', '-m', 'monitor');
      git('checkout', '-q', '-b', 'monitor-other');
      const saved = (await harness.call('MonitoringService.Tree')).find((n) => n.name === 'Витрина');
      const record = await harness.call('MonitoringService.Get', [saved.id]);
      await harness.call('MonitoringService.Save', ['', { ...record, request: { ...record.request, url: 'http://127.0.0.1:1/other' } }]);
      git('commit', '-q', '-am', 'monitor other');
      git('checkout', '-q', 'main');

      await page.getByRole('link', { name: 'Мониторинг' }).click();
      await page.getByRole('heading', { name: 'Мониторинг', exact: true }).waitFor();
      await page.locator('.monitor-list__row', { hasText: 'Витрина' }).click();
      const details = page.getByRole('region', { name: 'Монитор', exact: true });
      await details.getByText('http://127.0.0.1:1/main').waitFor();
      await details.getByRole('button', { name: 'Изменить' }).click();
      const dialog = page.getByRole('dialog', { name: 'Настройки монитора' });
      const address = dialog.getByRole('textbox', { name: 'Адрес' });
      const banner = dialog.getByTestId('file-conflict-changed');
      await until(async () => (await address.inputValue()) === 'http://127.0.0.1:1/main', 'the monitor as on main');
      await address.fill('http://127.0.0.1:1/mine');
      // the notice comes with the watcher's, before any save
      git('checkout', '-q', 'monitor-other');
      await banner.waitFor();
      await shots('git-monitor-conflict');
      await dialog.getByRole('button', { name: 'Сохранить' }).click();
      // nothing is written over the checked-out file, and the choice is still asked for
      await banner.waitFor();
      equal(json(MONITOR).request.url, 'http://127.0.0.1:1/other', 'the checked-out monitor after a save');
      equal(git('status', '--porcelain', '--untracked-files=no'), '', 'git status');
      // taking the file's version drops the edit
      await banner.getByRole('button', { name: 'Взять версию из файла' }).click();
      await until(async () => (await address.inputValue()) === 'http://127.0.0.1:1/other', 'the file version');
      await banner.waitFor({ state: 'detached' });
      // without edits the form follows the file
      git('checkout', '-q', 'main');
      await until(async () => (await address.inputValue()) === 'http://127.0.0.1:1/main', 'the form following main');
      equal(await banner.count(), 0, 'a notice without edits');

      // once more, keeping mine: the save then writes it over the file
      await address.fill('http://127.0.0.1:1/mine');
      git('checkout', '-q', 'monitor-other');
      await banner.waitFor();
      await banner.getByRole('button', { name: 'Оставить мою версию' }).click();
      await dialog.getByRole('button', { name: 'Сохранить' }).click();
      await dialog.waitFor({ state: 'detached' });
      equal(json(MONITOR).request.url, 'http://127.0.0.1:1/mine', 'my version saved');
      equal(json(MONITOR).name, 'Витрина', 'its name');
      git('checkout', '-q', '-f', 'main');
    },
  ],
  [
    'git: a merge that leaves conflict markers in a rule lists the file as unreadable',
    async ({ page, shots }) => {
      git('checkout', '-q', '-B', 'theirs', 'main');
      const rule = json(RULE);
      execFileSync('sh', ['-c', `sed -i 's#/api/orders#/api/theirs#' "${file(RULE)}"`]);
      git('commit', '-q', '-am', 'theirs');
      git('checkout', '-q', 'main');
      execFileSync('sh', ['-c', `sed -i 's#/api/orders#/api/ours#' "${file(RULE)}"`]);
      git('commit', '-q', '-am', 'ours');
      try {
        git('merge', '-q', 'theirs');
      } catch {
        // the conflict is the point
      }
      equal(readFileSync(file(RULE), 'utf8').includes('<<<<<<<'), true, 'conflict markers');
      await openMocks(page);
      const unreadable = page.getByRole('region', { name: 'Файлы моков, которые не читаются' });
      await unreadable.waitFor();
      await unreadable.getByText('Заказы.mock.json', { exact: true }).waitFor();
      await unreadable.getByText('разобрать Заказы.mock.json:', { exact: false }).waitFor();
      await listRow(page, 'Заказы').waitFor({ state: 'detached' });
      await shots('git-rule-unreadable');
      equal(rule.name, 'Заказы', 'the rule before the merge');
    },
  ],
];

// The listed record of the only rule.
async function ruleRecord(harness) {
  const list = await harness.call('MocksService.List');
  return list[0];
}
