// The breakpoint screens against the harness: a rule, an edited and an aborted request, the
// banner and "Продолжить все", the sidebar counter and a rule from the inspector.
import { until } from './wait.js';
import { closeServer, startProxy, stopProxy, upstream, viaProxy } from './net.js';

export const breakpointsFlow = [
  'breakpoints: a rule, edit and continue, abort, release all, a rule from the inspector',
  async ({ page, harness, shots }) => {
    const server = await upstream();
    try {
      const { port: proxyPort, state } = await startProxy(page);
      const base = `http://127.0.0.1:${server.address().port}`;
      const button = page.getByTestId('breakpoints');

      // a rule for /bp/** from the rules dialog
      await button.click();
      const rulesDialog = page.getByRole('dialog', { name: 'Точки останова' });
      await rulesDialog.getByText('Точек пока нет.').waitFor();
      await rulesDialog.getByRole('button', { name: 'Добавить точку' }).click();
      const path = rulesDialog.getByRole('textbox', { name: 'Путь' });
      await until(async () => (await path.inputValue()) === '/**', 'the new rule');
      await path.fill('/bp/**');
      await path.press('Tab');
      await until(
        async () => (await harness.call('BreakpointService.Rules')).rules[0]?.path === '/bp/**',
        'the path saved',
      );
      await shots('breakpoint-rules');
      await rulesDialog.getByRole('button', { name: 'Готово' }).click();
      await until(async () => (await button.innerText()) === 'Остановки · 1', 'the button counts one rule');

      // a paused request edited and continued
      const edited = viaProxy(proxyPort, `${base}/bp/original`, { method: 'POST', body: 'исходное' });
      const dialog = page.getByRole('dialog', { name: 'Остановлен запрос' });
      await dialog.waitFor();
      const counter = page.getByTestId('counter-traffic');
      await until(async () => (await counter.innerText()) === '1', 'the sidebar counts one pause');
      if ((await counter.getAttribute('title')) !== 'Остановлено обменов: 1') throw new Error('counter hint');
      await dialog.getByRole('textbox', { name: 'Адрес' }).fill(`${base}/bp/edited`);
      await dialog.getByPlaceholder('Заголовок').last().fill('X-Edited');
      await dialog.locator('[data-row][data-field="value"]').last().fill('yes');
      await dialog.getByRole('textbox', { name: 'Тело' }).fill('правка');
      await shots('breakpoint-paused-request');
      await dialog.getByRole('button', { name: 'Продолжить' }).click();
      const done = await edited;
      if (done.status !== 200) throw new Error(`edited request answered ${done.status}`);
      const got = server.seen.at(-1);
      if (got.url !== '/bp/edited' || got.headers['x-edited'] !== 'yes' || got.body !== 'правка') {
        throw new Error(`the upstream got ${JSON.stringify(got)}`);
      }
      await dialog.waitFor({ state: 'detached' });
      await counter.waitFor({ state: 'detached' });

      // an aborted one
      const aborted = viaProxy(proxyPort, `${base}/bp/abort`);
      await dialog.waitFor();
      await dialog.getByRole('button', { name: 'Прервать' }).click();
      const refused = await aborted;
      if (refused.status !== 502 || refused.body.trim() !== 'Vantrell: запрос прерван на точке останова') {
        throw new Error(`aborted request answered ${refused.status} ${refused.body}`);
      }
      await dialog.waitFor({ state: 'detached' });

      // two waiting at once: the queue, collapsing, the banner and "Продолжить все"
      const first = viaProxy(proxyPort, `${base}/bp/one`);
      await dialog.waitFor();
      const second = viaProxy(proxyPort, `${base}/bp/two`);
      await dialog.getByText('1 из 2 · ').waitFor();
      await shots('breakpoint-queue');
      await dialog.getByRole('button', { name: 'Свернуть' }).click();
      await dialog.waitFor({ state: 'detached' });
      const banner = page.getByRole('status', { name: 'Остановленные обмены' });
      await banner.getByText('Остановлено обменов: 2. Приложение ждёт решения.').waitFor();
      await shots('breakpoint-banner');
      await banner.getByRole('button', { name: 'Продолжить все' }).click();
      const answers = await Promise.all([first, second]);
      if (answers.some((a) => a.status !== 200)) throw new Error(`released: ${JSON.stringify(answers)}`);
      await banner.waitFor({ state: 'detached' });

      // "Остановка" in the inspector adds a rule for that exchange. The two released exchanges
      // are recorded a moment after their answers and land on top of the list: the row is
      // clicked once they are in, so that it does not move between the press and the release.
      const rows = page.locator('.traffic-table__body .traffic-table__row');
      await rows.filter({ hasText: '/bp/one' }).waitFor();
      await rows.filter({ hasText: '/bp/two' }).waitFor();
      await rows.filter({ hasText: '/bp/edited' }).click();
      await page.locator('.exchange-inspector__url', { hasText: '/bp/edited' }).waitFor();
      await page.getByRole('button', { name: 'Остановка', exact: true }).click();
      await page
        .getByTestId('page-notice')
        .getByText(
          `Точка останова добавлена: POST 127.0.0.1:${server.address().port}/bp/edited. Следующий такой запрос остановится перед отправкой, а ответ — перед отдачей приложению.`,
        )
        .or(
          page
            .getByTestId('page-notice')
            .getByText(
              'Точка останова добавлена: POST 127.0.0.1/bp/edited. Следующий такой запрос остановится перед отправкой, а ответ — перед отдачей приложению.',
            ),
        )
        .waitFor();
      await until(async () => (await button.innerText()) === 'Остановки · 2', 'the button counts two rules');
      await shots('breakpoint-from-exchange');
      await page.getByRole('button', { name: 'Закрыть панель' }).click();

      // the rules go again, so later flows pass unpaused
      await button.click();
      for (let n = 2; n > 0; n--) {
        await rulesDialog.getByRole('button', { name: 'Удалить точку' }).first().click();
        await until(async () => (await rulesDialog.getByRole('button', { name: 'Удалить точку' }).count()) === n - 1, 'a rule removed');
      }
      await rulesDialog.getByRole('button', { name: 'Готово' }).click();
      await page.getByRole('button', { name: 'Остановить', exact: true }).click();
      await until(async () => (await state.innerText()) === 'остановлен', 'the proxy stops');
    } finally {
      const left = await harness.call('BreakpointService.Rules').catch(() => null);
      for (const r of left?.rules ?? []) await harness.call('BreakpointService.DeleteRule', [r.id]).catch(() => {});
      await stopProxy(harness);
      await closeServer(server);
    }
  },
];
