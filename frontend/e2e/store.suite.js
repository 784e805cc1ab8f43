// The traffic page when the workspace's database cannot take the traffic: a database that
// another program changed so that no batch can be saved, a file made read-only while the
// proxy records, and a database whose pages are damaged, set aside from the page.
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import { mkdirSync, openSync, writeSync, closeSync, statSync, readdirSync } from 'node:fs';
import { until } from './wait.js';
import { closeServer, freePort, startProxy, stopProxy, upstream, viaProxy } from './net.js';

const s = { dir: '', server: null, proxyPort: 0 };
const db = () => join(s.dir, '.vantrell', 'workspace.db');
// The harness writes meanwhile: wait for its lock as the program's own connections do.
const sql = (text) => execFileSync('sqlite3', ['-cmd', '.timeout 5000', db(), text], { encoding: 'utf8' });
const lost = (page) => page.getByText(/^потеряно \d+$/);
const lostCount = async (page) =>
  (await lost(page).count()) === 0 ? 0 : Number((await lost(page).innerText()).split(' ')[1]);

async function send(n, path) {
  for (let i = 0; i < n; i++) {
    const r = await viaProxy(s.proxyPort, `http://127.0.0.1:${s.server.address().port}/page${path}/${i}`);
    if (r.status !== 200) throw new Error(`${path}/${i}: ${r.status}`);
  }
}

export const flows = [
  [
    'store: a workspace of its own and a running proxy',
    async ({ page, harness }) => {
      const parent = join(harness.home, 'projects');
      mkdirSync(parent, { recursive: true });
      const ws = await harness.call('WorkspaceService.Create', [parent, 'База']);
      s.dir = ws.directory;
      const settings = await harness.call('SettingsService.Get');
      settings.proxy.port = await freePort();
      await harness.call('SettingsService.Save', [settings]);
      s.server = await upstream();
      ({ port: s.proxyPort } = await startProxy(page));
      await send(3, '/ok');
      await page.locator('.traffic-table__body .traffic-table__row').nth(2).waitFor();
    },
  ],
  [
    'store: batches that cannot be saved count as lost and the page says why until one is saved',
    async ({ page, shots }) => {
      // Another program removes the row the numbering lives in: every save fails.
      sql('DELETE FROM exchange_sequence');
      const before = await lostCount(page);
      await send(5, '/lost');
      await until(async () => (await lostCount(page)) === before + 5, 'five exchanges lost');
      const reason = page.getByTestId('save-error');
      await reason.waitFor();
      const text = await reason.innerText();
      if (!text.includes('перехваченные запросы не сохраняются') || !text.includes('нет строки счётчика')) {
        throw new Error(`the reason: ${text}`);
      }
      await shots('store-save-error');
      // Put back: the next batch is saved, and the reason goes.
      sql('INSERT INTO exchange_sequence (id, value) VALUES (1, 1000)');
      await send(1, '/back');
      await reason.waitFor({ state: 'detached' });
      if ((await lostCount(page)) !== before + 5) throw new Error('the lost count moved on');
    },
  ],
  [
    'store: a database made read-only while recording loses every exchange sent, and says so',
    async ({ page }) => {
      // the shared-memory index stays writable: SQLite maps it, and a map it cannot grow ends
      // the process with SIGBUS (the file itself, not the store, refuses then)
      const files = ['', '-wal'].map((x) => db() + x).filter((f) => {
        try {
          return statSync(f).isFile();
        } catch {
          return false;
        }
      });
      execFileSync('chattr', ['+i', ...files]);
      try {
        const before = await lostCount(page);
        await send(4, '/frozen');
        await until(async () => (await lostCount(page)) === before + 4, 'four exchanges lost');
        await page.getByTestId('save-error').waitFor();
      } finally {
        execFileSync('chattr', ['-i', ...files]);
      }
      await send(1, '/thawed');
      await page.getByTestId('save-error').waitFor({ state: 'detached' });
    },
  ],
  [
    'store: damaged pages are reported, and the page sets the database aside for an empty one',
    async ({ page, harness, shots }) => {
      await send(300, '/many');
      await until(async () => Number(sql('SELECT count(*) FROM exchanges').trim()) >= 300, 'stored');
      await stopProxy(harness);
      await harness.call('WorkspaceService.Close');
      // Garbage over the pages past the schema and the small tables.
      const size = statSync(db()).size;
      const fd = openSync(db(), 'r+');
      const junk = Buffer.alloc(4096, 0xa5);
      for (let at = 48 * 4096; at + 4096 <= size; at += 4096) writeSync(fd, junk, 0, 4096, at);
      closeSync(fd);
      await harness.call('WorkspaceService.Open', [s.dir]);
      await page.getByRole('link', { name: 'Трафик' }).click();
      const damaged = page.getByTestId('store-damaged');
      await damaged.waitFor();
      await shots('store-damaged');
      await damaged.getByRole('button', { name: 'Отложить базу и начать новую' }).click();
      await damaged.waitFor({ state: 'detached' });
      await page.getByRole('link', { name: 'Трафик' }).click();
      await page.getByText('Запросов пока нет').waitFor();
      const aside = readdirSync(join(s.dir, '.vantrell')).filter((n) => n.startsWith('workspace.db.bad-'));
      if (aside.length !== 1) throw new Error(`kept aside: ${aside}`);
      await closeServer(s.server);
    },
  ],
];
