// Every page and dialog laid out at the largest and the smallest window (the window's sizes
// less the menu bar above the page), in both themes, with long content: a workspace with a
// long Russian name, long addresses and names throughout. A state fails when content runs
// past its card or the page horizontally, when a control lies outside the window, its dialog
// or a box that clips it, when a text is squeezed to a few characters per line, when a text
// is cut off without an ellipsis and a title, or when axe-core finds a serious or critical
// fault. Each state leaves a screenshot.
import { join, dirname, resolve } from 'node:path';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import { closeServer, freePort, upstream, viaProxy } from './net.js';
import { until } from './wait.js';
import { startHarness } from './harness.js';
import { exitingBuild, feedKey, publish, serveFeed } from './updateFeed.js';

const SIZES = [
  [1440, 872],
  [1024, 612],
];
const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const THEMES = ['light', 'dark'];
const LONG_NAME = 'Платёжный шлюз для международных переводов юридических лиц';
const LONG_HOST = 'api.payments.international-transfers.corporate-clients.example';
const LONG_PATH = `/v2/организации/${'очень-длинный-сегмент-пути/'.repeat(6)}счета?фильтр=${'x'.repeat(80)}`;
// Answered by a mock rule, so the proxy never looks the name up.
const MOCK_PATH = '/v2/organizations/very-long-segment/accounts/statements';
const LONG_FOLDER = 'Выписки и платёжные поручения юридических лиц за квартал';
// the longest name a request may have, 128 characters
const MAX_NAME = `${'Выгрузка выписок по расчётным счетам юридических лиц за отчётный период '.repeat(2).slice(0, 127)}ы`;
// a valid host pattern with no hyphen to break it at
const LONG_PATTERN = `*.${'statements'.repeat(6)}.${'paymentsgateway'.repeat(4)}.example`;
const LONG_NOTES = [
  '## Что нового',
  '',
  `- Исправлена запись обменов с узлами вроде ${LONG_HOST}, у которых очень длинные имена`,
  `- Ускорено открытие больших ответов: ${'очень '.repeat(12)}больших`,
  `- Адрес ${'https://' + LONG_HOST + '/v2/' + 'x'.repeat(90)}`,
  '',
  '[Все изменения](https://vantrell.dev/changes)',
].join('\n');

// Runs in the page: the problems of the laid-out document, each one line.
function findProblems() {
  const problems = [];
  const name = (el) => {
    const cls = typeof el.className === 'string' && el.className ? `.${el.className.trim().split(/\s+/).join('.')}` : '';
    const text = (el.innerText ?? '').trim().slice(0, 40).replace(/\s+/g, ' ');
    return `${el.tagName.toLowerCase()}${cls} «${text}»`;
  };
  const visible = (el) => {
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) return false;
    const st = getComputedStyle(el);
    return st.visibility !== 'hidden' && st.display !== 'none' && Number(st.opacity) !== 0;
  };
  const ownText = (el) =>
    [...el.childNodes]
      .filter((n) => n.nodeType === Node.TEXT_NODE)
      .map((n) => n.textContent)
      .join('')
      .trim();
  const scrolls = (st) => /(auto|scroll)/.test(st.overflowX) || /(auto|scroll)/.test(st.overflow);
  const clips = (st) => /(hidden|clip)/.test(st.overflowX);
  const titled = (el) => {
    for (let e = el, i = 0; e && i < 4; e = e.parentElement, i++) if (e.title) return true;
    return false;
  };

  const root = document.scrollingElement ?? document.documentElement;
  if (root.scrollWidth > root.clientWidth + 1) {
    problems.push(`the page scrolls sideways: ${root.scrollWidth} px in ${root.clientWidth} px`);
  }
  // A card: a box of its own, drawn with a border and rounded corners, or a dialog.
  const isCard = (el, st) =>
    el.matches('.vt-dialog, [role="dialog"]') ||
    (parseFloat(st.borderTopWidth) > 0 && parseFloat(st.borderTopLeftRadius) > 0 && el.children.length > 0);

  for (const el of document.body.querySelectorAll('*')) {
    if (el.closest('svg') || el.matches('option, script, style')) continue;
    const st = getComputedStyle(el);
    const text = ownText(el);
    // A text squeezed to nothing has no width left at all: it counts as laid out.
    if (text.length >= 8 && st.display !== 'none' && st.visibility !== 'hidden' && !el.matches('input, textarea, select, button *')) {
      const b = el.getBoundingClientRect();
      const size = parseFloat(st.fontSize) || 14;
      const line = parseFloat(st.lineHeight) || size * 1.4;
      if (b.height > 0 && b.width < size * 4 && (b.height > line * 2.5 || b.width < size)) {
        problems.push(`${name(el)} is squeezed to ${Math.round(b.width)} px per line`);
      }
    }
    if (!visible(el)) continue;
    // A name field (a row renamed in place, say) needs room for a few characters of its text.
    if (el.matches('input:not([type]), input[type="text"], input[type="search"], input[type="number"]') && el.value.length >= 4) {
      const size = parseFloat(st.fontSize) || 14;
      const room = el.clientWidth - parseFloat(st.paddingLeft) - parseFloat(st.paddingRight);
      if (room < size * 4) {
        problems.push(`input «${el.value.slice(0, 40)}» leaves ${Math.round(room)} px for its text`);
      }
      // a short value (a usual header's name, a port) is shown whole
      if (el.value.length <= 16 && el.scrollWidth > el.clientWidth + 1) {
        problems.push(`input «${el.value}» cuts its text (${el.scrollWidth} px in ${el.clientWidth} px)`);
      }
    }
    if (st.position === 'fixed') continue;
    const r = el.getBoundingClientRect();
    // the nearest card above, unless a scrolling box or a floating one comes first
    for (let p = el.parentElement; p && p !== document.body; p = p.parentElement) {
      const ps = getComputedStyle(p);
      if (scrolls(ps) || ps.position === 'fixed' || ps.position === 'absolute') break;
      if (isCard(p, ps)) {
        const c = p.getBoundingClientRect();
        if (st.position !== 'absolute' && (r.right > c.right + 1 || r.left < c.left - 1)) {
          problems.push(`${name(el)} runs past its card ${name(p)} (${Math.round(r.left)}–${Math.round(r.right)} in ${Math.round(c.left)}–${Math.round(c.right)})`);
        }
        break;
      }
    }
    if (text.length > 0 && clips(st) && el.scrollWidth > el.clientWidth + 1 && !el.matches('input, textarea, select')) {
      if (st.textOverflow !== 'ellipsis' || !titled(el)) {
        problems.push(`${name(el)} is cut off without ${st.textOverflow !== 'ellipsis' ? 'an ellipsis' : 'a title'}`);
      }
    }
  }
  // Controls: each one wholly in the window, or in reach by scrolling a box that holds it,
  // and never cut by a box that clips without scrolling (a dialog, a bar, a column).
  // A list's column headings count: a column that cannot be reached is data out of reach.
  const CONTROLS = 'button, input, select, textarea, a[href], [role="tab"], [role="switch"], [role="menuitem"], [tabindex="0"], [role="columnheader"]';
  for (const el of document.body.querySelectorAll(CONTROLS)) {
    if (!visible(el) || el.closest('svg')) continue;
    // controls shown only on hover or focus (a row's actions) are out of sight until then
    let unseen = false;
    for (let p = el; p && p !== document.body; p = p.parentElement) if (getComputedStyle(p).opacity === '0') unseen = true;
    if (unseen) continue;
    const r = el.getBoundingClientRect();
    let reachable = false;
    for (let p = el.parentElement; p && p !== document.body; p = p.parentElement) {
      const ps = getComputedStyle(p);
      const c = p.getBoundingClientRect();
      const outside = r.right > c.right + 1 || r.left < c.left - 1 || r.bottom > c.bottom + 1 || r.top < c.top - 1;
      const scrollsY = /(auto|scroll)/.test(ps.overflowY);
      const scrollsX = /(auto|scroll)/.test(ps.overflowX);
      if (scrollsX || scrollsY) {
        // a box that scrolls one way still clips the other
        const acrossOut = scrollsX ? false : r.right > c.right + 1 || r.left < c.left - 1;
        const downOut = scrollsY ? false : r.bottom > c.bottom + 1 || r.top < c.top - 1;
        if (acrossOut || downOut) problems.push(`${name(el)} is cut off by ${name(p)}`);
        reachable = true;
        break;
      }
      if (outside && (/(hidden|clip)/.test(ps.overflowX) || /(hidden|clip)/.test(ps.overflowY))) {
        problems.push(`${name(el)} is cut off by ${name(p)} (${Math.round(r.left)},${Math.round(r.top)}–${Math.round(r.right)},${Math.round(r.bottom)} in ${Math.round(c.left)},${Math.round(c.top)}–${Math.round(c.right)},${Math.round(c.bottom)})`);
        break;
      }
      if (ps.position === 'fixed') break;
    }
    if (!reachable && (r.left < -1 || r.top < -1 || r.right > innerWidth + 1 || r.bottom > innerHeight + 1)) {
      problems.push(`${name(el)} lies outside the window (${Math.round(r.left)},${Math.round(r.top)}–${Math.round(r.right)},${Math.round(r.bottom)})`);
    }
  }
  return [...new Set(problems)];
}

// axe-core over the document as shown: the faults of impact serious or critical, one line each.
async function accessibilityFaults(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(AXE);
  return page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    const lines = [];
    for (const v of result.violations) {
      if (v.impact !== 'serious' && v.impact !== 'critical') continue;
      for (const n of v.nodes.slice(0, 6)) {
        lines.push(`axe ${v.id} (${v.impact}): ${n.target.join(' ')} — ${(n.failureSummary ?? '').split('\n').slice(1, 2).join('').trim()}`);
      }
      if (v.nodes.length > 6) lines.push(`axe ${v.id}: and ${v.nodes.length - 6} more`);
    }
    return lines;
  });
}

// The open page in every size and theme: checked and photographed.
async function check(t, state, { open, close } = {}) {
  const { page } = t;
  const failures = [];
  // no transitions: each theme is read as it settles, not half-way from the other
  await page.emulateMedia({ reducedMotion: 'reduce' });
  for (const [width, height] of SIZES) {
    await page.setViewportSize({ width, height });
    if (open) await open();
    for (const theme of THEMES) {
      await page.evaluate((v) => document.documentElement.setAttribute('data-theme', v), theme);
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const problems = await page.evaluate(findProblems);
      problems.push(...(await accessibilityFaults(page)));
      await page.screenshot({ path: join(t.artifacts, `${state}-${width}x${height}-${theme}.png`), animations: 'disabled' });
      for (const p of problems) failures.push(`${width}×${height} ${theme}: ${p}`);
    }
    if (close) await close();
  }
  await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'light'));
  if (!failures.length) return;
  // VANTRELL_LAYOUT_ALL lists every state's faults in one run instead of stopping at the first.
  if (process.env.VANTRELL_LAYOUT_ALL) console.log(`FAULTS ${state}:\n  ${failures.join('\n  ')}`);
  else throw new Error(`${state}:\n  ${failures.join('\n  ')}`);
}

const go = async (page, link) => {
  const to = page.getByRole('link', { name: link, exact: true });
  await to.click();
  await until(async () => (await to.getAttribute('aria-current')) === 'page', `the page ${link}`);
};
const dialog = (page, title) => page.getByRole('dialog', { name: title });
const escape = (page, title) => async () => {
  await page.keyboard.press('Escape');
  await dialog(page, title).waitFor({ state: 'detached' });
};

const s = {};

export const flows = [
  [
    'layout: the welcome page',
    async (t) => {
      await t.page.getByText('Здесь появятся пространства, с которыми вы работали.').waitFor();
      await check(t, 'welcome');
      await check(t, 'create-dialog', {
        open: async () => {
          await t.page.getByRole('button', { name: /Создать пространство/ }).click();
          await dialog(t.page, 'Новое рабочее пространство').getByPlaceholder('Например, Платёжный шлюз').fill(LONG_NAME);
        },
        close: escape(t.page, 'Новое рабочее пространство'),
      });
      await check(t, 'agreement', {
        open: async () => {
          await t.page.getByRole('button', { name: 'Лицензионное соглашение' }).click();
          await dialog(t.page, 'Лицензионное соглашение').locator('h1').waitFor();
        },
        close: escape(t.page, 'Лицензионное соглашение'),
      });
    },
  ],
  [
    'layout: a workspace with long content',
    async ({ page, harness }) => {
      const parent = join(harness.home, 'Проекты с очень длинным названием папки для проверки');
      mkdirSync(parent, { recursive: true });
      await harness.call('WorkspaceService.Create', [parent, LONG_NAME]);
      await page.getByRole('link', { name: 'Трафик' }).waitFor();
      const settings = await harness.call('SettingsService.Get');
      settings.proxy.port = await freePort();
      s.proxyPort = settings.proxy.port;
      await harness.call('SettingsService.Save', [settings]);
      await harness.call('ProxyService.Start');
      s.server = await upstream();
      const base = `http://127.0.0.1:${s.server.address().port}`;
      for (const path of [LONG_PATH, '/api/items?x=1', '/missing']) {
        await viaProxy(settings.proxy.port, `${base}${encodeURI(path)}`);
      }
      const mock = await harness.call('MocksService.New');
      await harness.call('MocksService.Save', [{ ...mock, name: LONG_NAME, host: LONG_HOST, path: MOCK_PATH }]);
      const mocked = await viaProxy(settings.proxy.port, `http://${LONG_HOST}${MOCK_PATH}`);
      if (mocked.status !== 200) throw new Error(`the mock answered ${mocked.status}`);
      await harness.call('ProxyService.SetCaptureRules', [
        // the long host itself stays captured: the traffic flow pauses an exchange of it
        { mode: 'exclude', hosts: [`metrics.${LONG_HOST}`, `*.static.${LONG_HOST}`, 'telemetry.very-long-vendor-name.example', LONG_PATTERN] },
      ]);
      const request = await harness.call('ClientService.NewRequest', ['']);
      await harness.call('ClientService.SaveRequest', [
        '',
        { ...request, name: `Получить ${LONG_NAME.toLowerCase()}`, url: `https://${LONG_HOST}${LONG_PATH}` },
      ]);
      const longest = await harness.call('ClientService.NewRequest', ['']);
      await harness.call('ClientService.SaveRequest', ['', { ...longest, name: MAX_NAME, url: `https://${LONG_HOST}/v2/statements` }]);
      const server = await harness.call('MockServerService.Create', [LONG_NAME]);
      await harness.call('MockServerService.CreateFolder', [server.id, '', LONG_FOLDER]);
      const endpoint = await harness.call('MockServerService.NewEndpoint');
      await harness.call('MockServerService.SaveEndpoint', [
        server.id,
        {
          ...endpoint,
          name: `Выписка ${LONG_NAME.toLowerCase()}`,
          path: MOCK_PATH,
          folder: '',
          headers: [
            { name: 'Content-Type', value: 'application/json; charset=utf-8' },
            { name: 'X-Correlation-Identifier', value: `${'a1b2c3d4-'.repeat(8)}end` },
          ],
        },
      ]);
      const draft = await harness.call('MonitoringService.Draft');
      draft.name = LONG_NAME;
      draft.request.url = `https://${LONG_HOST}/health`;
      const monitor = await harness.call('MonitoringService.Save', ['', draft]);
      await harness.call('MonitoringService.SetPaused', [[monitor.id], true]);
      // folders and a note to be renamed in place in their trees
      await harness.call('ClientService.CreateFolder', ['', LONG_FOLDER]);
      await harness.call('MonitoringService.CreateFolder', ['', LONG_FOLDER]);
      await harness.call('NotesService.CreateFolder', ['', LONG_FOLDER]);
      await harness.call('NotesService.Create', ['', LONG_NAME]);
    },
  ],
  [
    'layout: traffic and its dialogs',
    async (t) => {
      const { page, harness } = t;
      await go(page, 'Трафик');
      const rows = page.locator('.traffic-table__body .traffic-table__row');
      await until(async () => (await rows.count()) === 4, 'four rows');
      await check(t, 'traffic');
      await rows.first().click();
      await check(t, 'traffic-inspector');
      // the long host in the list, its branch in the tree and the inspector
      await page.getByRole('button', { name: 'Развернуть все ветви' }).click();
      await rows.filter({ hasText: LONG_HOST }).click();
      await check(t, 'traffic-long-host');
      // the response's body tab, with its find, copy and download actions beside the tabs
      await page.getByRole('region', { name: 'Ответ' }).getByRole('tab', { name: /^Body/ }).click();
      await check(t, 'traffic-response-body');
      // the pause editor with long content: a request to the long host (its mock answers, so
      // only the request stops), then an exchange with the upstream, stopped at both stages
      const pause = async (row, target, stages) => {
        // the row in reach: the widest window, no panel over the list
        await page.setViewportSize({ width: SIZES[0][0], height: SIZES[0][1] });
        const close = page.getByRole('button', { name: 'Закрыть панель' });
        if (await close.count()) await close.click();
        await rows.filter({ hasText: row }).first().click();
        await page.getByRole('button', { name: 'Остановка', exact: true }).click();
        await page.getByTestId('page-notice').getByText(/^Точка останова добавлена/).first().waitFor();
        const answered = viaProxy(s.proxyPort, target, {
          headers: { 'X-Correlation-Id': `${'a1b2c3d4-'.repeat(20)}end`, 'X-Organization': encodeURIComponent(LONG_NAME) },
        });
        for (const [title, state] of stages) {
          await dialog(page, title).waitFor();
          await check(t, state);
          await dialog(page, title).getByRole('button', { name: 'Продолжить', exact: true }).click();
          await dialog(page, title).waitFor({ state: 'detached' });
        }
        if ((await answered).status !== 200) throw new Error(`${target} did not go on`);
      };
      await pause(LONG_HOST, `http://${LONG_HOST}${MOCK_PATH}`, [['Остановлен запрос', 'paused-request']]);
      await pause('/api/items', `http://127.0.0.1:${s.server.address().port}/api/items?x=1`, [
        ['Остановлен запрос', 'paused-request-upstream'],
        ['Остановлен ответ', 'paused-response'],
      ]);
      for (const r of (await harness.call('BreakpointService.Rules')).rules) {
        await harness.call('BreakpointService.DeleteRule', [r.id]);
      }
      await page.getByRole('button', { name: 'Закрыть панель' }).click();
      await check(t, 'capture-filter', {
        open: async () => {
          await page.getByTestId('capture-filter').click();
          await dialog(page, 'Фильтр перехвата').waitFor();
        },
        close: escape(page, 'Фильтр перехвата'),
      });
      await check(t, 'device-setup', {
        open: async () => {
          await page.getByRole('button', { name: 'Устройство', exact: true }).click();
          await dialog(page, 'Подключить устройство').waitFor();
        },
        close: escape(page, 'Подключить устройство'),
      });
    },
  ],
  [
    'layout: the other pages',
    async (t) => {
      const { page } = t;
      await check(t, 'rename-workspace', {
        open: async () => {
          await page.locator('.switcher__button').click();
          await page.getByRole('menuitem', { name: 'Переименовать…' }).click();
          await dialog(page, 'Переименовать пространство').getByRole('textbox').waitFor();
        },
        close: escape(page, 'Переименовать пространство'),
      });
      await go(page, 'Мок-серверы');
      const folder = page.locator('.ms-endpoints__row--folder', { hasText: LONG_FOLDER });
      await check(t, 'rename-folder', {
        open: async () => {
          await folder.hover();
          await folder.getByRole('button', { name: 'Переименовать папку' }).click();
          await dialog(page, 'Переименовать папку').getByRole('textbox').waitFor();
        },
        close: escape(page, 'Переименовать папку'),
      });
      for (const [link, state] of [
        ['Запросы', 'client'],
        ['Моки', 'mocks'],
        ['Мок-серверы', 'mock-servers'],
        ['Мониторинг', 'monitoring'],
        ['Заметки', 'notes'],
      ]) {
        await go(page, link);
        await check(t, state);
      }
      // the other dialogs, opened from their pages
      const dialogs = [
        ['Трафик', () => page.getByTestId('breakpoints').click(), 'Точки останова', 'breakpoint-rules'],
        ['Запросы', () => page.getByRole('button', { name: 'Импорт cURL' }).first().click(), 'Импорт из cURL', 'curl-import'],
        ['Запросы', () => page.getByRole('button', { name: 'Окружения', exact: true }).click(), 'Окружения', 'environments'],
        ['Мониторинг', () => page.getByRole('button', { name: 'Монитор', exact: true }).click(), 'Новый монитор', 'monitor-editor'],
      ];
      for (const [link, open, title, state] of dialogs) {
        await go(page, link);
        await check(t, state, {
          open: async () => {
            await open();
            await dialog(page, title).waitFor();
          },
          close: escape(page, title),
        });
      }
      // the endpoint editor beside the servers' list and the endpoints' tree
      await go(page, 'Мок-серверы');
      await page.locator('.ms-endpoints__row', { hasText: 'Выписка' }).first().click();
      await page.locator('.rule-editor').first().waitFor();
      await check(t, 'mock-server-endpoint');
    },
  ],
  [
    // The row's field with its name, with the row's buttons beside it as the user sees them
    // while the field has the focus.
    'layout: renaming in place in the trees',
    async (t) => {
      const { page } = t;
      const rename = (state, row, field) =>
        check(t, state, {
          open: async () => {
            await row.hover();
            await row.getByRole('button', { name: 'Переименовать', exact: true }).click();
            await until(() => field.evaluate((el) => el === document.activeElement).catch(() => false), `the field of ${state}`);
          },
          close: async () => {
            await page.keyboard.press('Escape');
            await field.waitFor({ state: 'detached' });
          },
        });
      const request = `Получить ${LONG_NAME.toLowerCase()}`;
      await go(page, 'Запросы');
      await rename('rename-request', page.locator('.collection-tree__row', { hasText: request }), page.locator('.collection-tree [data-rename]'));
      await rename('rename-collection-folder', page.locator('.collection-tree__row', { hasText: LONG_FOLDER }), page.locator('.collection-tree [data-rename]'));
      await go(page, 'Мониторинг');
      await rename('rename-monitor-folder', page.locator('.monitor-list__row', { hasText: LONG_FOLDER }), page.locator('.monitor-list [data-rename]'));
      await go(page, 'Заметки');
      await rename('rename-note', page.locator('.notes-tree__row[data-kind="note"]', { hasText: LONG_NAME }), page.locator('[data-notes-rename]'));
      await rename('rename-notes-folder', page.locator('.notes-tree__row[data-kind="folder"]', { hasText: LONG_FOLDER }), page.locator('[data-notes-rename]'));
    },
  ],
  [
    'layout: settings with the certificate and the notices',
    async (t) => {
      const { page } = t;
      await go(page, 'Настройки');
      await page.getByText('Отпечаток', { exact: true }).waitFor({ state: 'attached' });
      await check(t, 'settings');
      await check(t, 'notices', {
        open: async () => {
          await page.locator('.row', { hasText: 'Лицензии открытого ПО' }).getByRole('button', { name: 'Открыть' }).click();
          await dialog(page, 'Лицензии открытого ПО').waitFor();
        },
        close: escape(page, 'Лицензии открытого ПО'),
      });
      await closeServer(s.server);
    },
  ],
  [
    // Last: the page moves to a harness of its own, one that an update feed offers a release.
    'layout: the update dialog with long release notes',
    async (t) => {
      const { page } = t;
      const folder = mkdtempSync(join(tmpdir(), 'vt-layout-feed-'));
      // The key and the build stay outside the folder the feed serves.
      const work = mkdtempSync(join(tmpdir(), 'vt-layout-release-'));
      const key = feedKey(work);
      publish(folder, key, { version: '0.9.1', program: exitingBuild(work, 1000), notes: LONG_NOTES });
      const feed = await serveFeed(folder);
      const here = dirname(fileURLToPath(import.meta.url));
      const h = await startHarness(process.env.VANTRELL_HARNESS, process.env.VANTRELL_DIST ?? resolve(here, '../dist'), {
        env: { VANTRELL_UPDATE_FEED: feed.address, VANTRELL_HARNESS_FEED_KEYS: key.publicText },
      });
      try {
        const settings = await h.call('SettingsService.Get');
        settings.proxy.port = await freePort();
        settings.updates.autoCheck = false;
        settings.updates.autoDownload = false;
        await h.call('SettingsService.Save', [settings]);
        const parent = join(h.home, 'Проекты');
        mkdirSync(parent, { recursive: true });
        await h.call('WorkspaceService.Create', [parent, LONG_NAME]);
        await page.goto(h.page);
        await page.getByRole('link', { name: 'Трафик' }).waitFor();
        await h.call('UpdateService.Check');
        const chip = page.locator('.update-chip');
        await until(async () => /0\.9\.1/.test((await chip.allInnerTexts()).join(' ')), 'the offer in the title bar');
        await check(t, 'update', {
          open: async () => {
            await chip.click();
            await dialog(page, 'Vantrell 0.9.1').getByText('Что нового').waitFor();
          },
          close: escape(page, 'Vantrell 0.9.1'),
        });
      } finally {
        await page.goto(t.harness.page);
        await h.stop();
        await feed.stop();
        rmSync(folder, { recursive: true, force: true });
        rmSync(work, { recursive: true, force: true });
      }
    },
  ],
];
