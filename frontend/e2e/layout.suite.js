// Every page and dialog laid out at the largest and the smallest window, in both themes,
// with long content: a workspace with a long Russian name, long addresses and names
// throughout. A state fails when content runs past its card or the page horizontally, when
// a text is squeezed to a few characters per line, or when a text is cut off without an
// ellipsis and a title. Each state leaves a screenshot.
import { join } from 'node:path';
import { mkdirSync } from 'node:fs';
import { closeServer, freePort, upstream, viaProxy } from './net.js';
import { until } from './wait.js';

const SIZES = [
  [1440, 900],
  [1024, 640],
];
const THEMES = ['light', 'dark'];
const LONG_NAME = 'Платёжный шлюз для международных переводов юридических лиц';
const LONG_HOST = 'api.payments.international-transfers.corporate-clients.example';
const LONG_PATH = `/v2/организации/${'очень-длинный-сегмент-пути/'.repeat(6)}счета?фильтр=${'x'.repeat(80)}`;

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
  return [...new Set(problems)];
}

// The open page in every size and theme: checked and photographed.
async function check(t, state, { open, close } = {}) {
  const { page } = t;
  const failures = [];
  for (const [width, height] of SIZES) {
    await page.setViewportSize({ width, height });
    if (open) await open();
    for (const theme of THEMES) {
      await page.evaluate((v) => document.documentElement.setAttribute('data-theme', v), theme);
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const problems = await page.evaluate(findProblems);
      await page.screenshot({ path: join(t.artifacts, `${state}-${width}x${height}-${theme}.png`), animations: 'disabled' });
      for (const p of problems) failures.push(`${width}×${height} ${theme}: ${p}`);
    }
    if (close) await close();
  }
  await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'light'));
  if (failures.length) throw new Error(`${state}:\n  ${failures.join('\n  ')}`);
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
      await harness.call('SettingsService.Save', [settings]);
      await harness.call('ProxyService.Start');
      s.server = await upstream();
      const base = `http://127.0.0.1:${s.server.address().port}`;
      for (const path of [LONG_PATH, '/api/items?x=1', '/missing']) {
        await viaProxy(settings.proxy.port, `${base}${encodeURI(path)}`);
      }
      await harness.call('ProxyService.SetCaptureRules', [
        { mode: 'exclude', hosts: [LONG_HOST, `*.${LONG_HOST}`, 'telemetry.very-long-vendor-name.example'] },
      ]);
      const request = await harness.call('ClientService.NewRequest', ['']);
      await harness.call('ClientService.SaveRequest', [
        '',
        { ...request, name: `Получить ${LONG_NAME.toLowerCase()}`, url: `https://${LONG_HOST}${LONG_PATH}` },
      ]);
      const mock = await harness.call('MocksService.New');
      await harness.call('MocksService.Save', [
        { ...mock, name: LONG_NAME, host: LONG_HOST, path: '/v2/organizations/very-long-segment/accounts/statements' },
      ]);
      const draft = await harness.call('MonitoringService.Draft');
      draft.name = LONG_NAME;
      draft.request.url = `https://${LONG_HOST}/health`;
      const monitor = await harness.call('MonitoringService.Save', ['', draft]);
      await harness.call('MonitoringService.SetPaused', [[monitor.id], true]);
    },
  ],
  [
    'layout: traffic and its dialogs',
    async (t) => {
      const { page } = t;
      await go(page, 'Трафик');
      const rows = page.locator('.traffic-table__body .traffic-table__row');
      await until(async () => (await rows.count()) === 3, 'three rows');
      await check(t, 'traffic');
      await rows.first().click();
      await check(t, 'traffic-inspector');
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
];
