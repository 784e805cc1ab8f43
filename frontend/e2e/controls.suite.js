// Every control of the request editor, changed one at a time, then sent: the local upstream
// checks that the change arrived (method, each parameter and header row with disable and
// delete, each body mode, each kind and place of authorisation, the time limit, redirects on
// and off, certificate checks off against a certificate nobody vouches for). Then every
// control of the settings page, checked in settings.json.
import http from 'node:http';
import https from 'node:https';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { until } from './wait.js';
import { closeServer } from './net.js';

function check(ok, what) {
  if (!ok) throw new Error(what);
}

const s = { dir: '', plain: null, tls: null, seen: [], held: [] };

// Every request is kept with its body; /redirect answers 302 to /final, /slow never answers.
function record(req, res) {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    const raw = Buffer.concat(chunks);
    s.seen.push({ method: req.method, url: req.url, headers: req.headers, body: raw.toString('utf8'), raw });
    const path = req.url.split('?')[0];
    if (path === '/slow') {
      s.held.push(res);
      return;
    }
    if (path === '/redirect') {
      res.writeHead(302, { Location: '/final', 'Content-Type': 'text/plain' }).end('moved');
      return;
    }
    res.writeHead(200, { 'Content-Type': 'text/plain' }).end(`ok ${path}`);
  });
}

const listen = (server) => new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));

// A certificate for 127.0.0.1 signed by itself: no authority the harness trusts vouches for it.
function selfSigned(root) {
  const dir = join(root, 'self-signed');
  mkdirSync(dir, { recursive: true });
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1',
    '-nodes', '-keyout', join(dir, 'key.pem'), '-out', join(dir, 'cert.pem'), '-days', '2',
    '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1'], { stdio: ['ignore', 'ignore', 'pipe'] });
  return { key: readFileSync(join(dir, 'key.pem')), cert: readFileSync(join(dir, 'cert.pem')) };
}

const base = () => `http://127.0.0.1:${s.plain.address().port}`;
const address = (page) => page.getByRole('textbox', { name: 'Адрес' });
const editor = (page) => page.getByRole('region', { name: 'Запрос' });
const section = (page, name) => editor(page).getByRole('tab', { name: new RegExp(`^${name}`) }).click();
const status = (page) => page.getByTestId('response-status');

// Sends the open request and answers what the upstream received for it.
async function send(page) {
  const before = s.seen.length;
  await editor(page).getByRole('button', { name: 'Отправить' }).click();
  await until(async () => s.seen.length > before && (await status(page).count()) > 0, 'the request at the upstream');
  await until(async () => (await editor(page).getByRole('button', { name: 'Отправить' }).count()) === 1, 'the send over');
  return s.seen.at(-1);
}
// Sends and answers the page's failure text (nothing reaches the upstream).
async function sendFailing(page) {
  await editor(page).getByRole('button', { name: 'Отправить' }).click();
  const alert = page.locator('.response-viewer__error');
  await alert.first().waitFor();
  return alert.first().innerText();
}

const row = (page, i, field) => editor(page).locator(`[data-row="${i}"][data-field="${field}"]`);
// Adds a row through the empty last line of a key-value table.
async function addRow(page, keyPlaceholder, key, value) {
  const ghost = editor(page).locator('.vt-kve__ghost input').first();
  await ghost.fill(key);
  const index = (await editor(page).locator('.vt-kve__row:not(.vt-kve__head):not(.vt-kve__ghost)').count()) - 1;
  await row(page, index, 'value').fill(value);
  check((await row(page, index, 'key').inputValue()) === key, `the new ${keyPlaceholder} row`);
}
const rowToggle = (page, i) =>
  editor(page).locator('.vt-kve__row:not(.vt-kve__head):not(.vt-kve__ghost)').nth(i).locator('input[type="checkbox"]');
const rowDelete = (page, i) =>
  editor(page).locator('.vt-kve__row:not(.vt-kve__head):not(.vt-kve__ghost)').nth(i).getByRole('button', { name: 'Удалить строку' });

const query = (seen) => new URL(seen.url, 'http://x').searchParams;

// A body text whose UTF-8 form is `size` bytes: Cyrillic, an emoji (a surrogate pair), quotes,
// a backslash, tabs and line breaks, control characters, a lone surrogate (which every
// encoder writes as U+FFFD), optionally a placeholder nobody resolves; ASCII pads the end.
// An ASCII body is only the padding (its length in characters is its size).
// The page makes the same text from these parts, so megabytes never cross the test's wire.
function bodyParts(size, placeholder = false, ascii = false) {
  if (ascii) return { piece: '', times: 0, pad: size };
  const piece = `Тело "запроса" \\ 😀\t\n\u0001\u001f\u007f<lone> ascii ${placeholder ? '{{nope}} ' : ''}`;
  const bytes = new TextEncoder().encode(bodyText({ piece, times: 1, pad: 0 })).length;
  return { piece, times: Math.floor(size / bytes), pad: size % bytes };
}
// The text of `bodyParts` (the page makes it the same way).
const bodyText = ({ piece, times, pad }) =>
  piece.replaceAll('<lone>', String.fromCharCode(0xd800)).repeat(times) + 'x'.repeat(pad);

const firstDifference = (a, b) => {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; i++) if (a[i] !== b[i]) return i;
  return a.length === b.length ? -1 : n;
};

export const flows = [
  [
    'controls: a workspace, a plain and a self-signed upstream, a fresh request',
    async ({ page, harness }) => {
      const parent = join(harness.home, 'projects');
      mkdirSync(parent, { recursive: true });
      s.dir = (await harness.call('WorkspaceService.Create', [parent, 'Элементы'])).directory;
      s.plain = await listen(http.createServer(record));
      s.tls = await listen(https.createServer(selfSigned(harness.root), record));
      await page.getByRole('link', { name: 'Запросы' }).click();
      await page.getByRole('heading', { name: 'Запросы' }).waitFor();
      await address(page).fill(`${base()}/plain`);
      const got = await send(page);
      check(got.method === 'GET' && got.url === '/plain', `first send ${JSON.stringify(got)}`);
    },
  ],
  [
    'controls: the method select changes the method sent and the tab',
    async ({ page }) => {
      for (const method of ['DELETE', 'PUT', 'PATCH', 'OPTIONS', 'GET']) {
        await editor(page).getByRole('combobox', { name: 'Метод' }).selectOption(method);
        const got = await send(page);
        check(got.method === method, `sent ${got.method}, chose ${method}`);
        await page.locator('.api-client__method', { hasText: new RegExp(`^${method}$`) }).first().waitFor();
      }
      await editor(page).getByRole('combobox', { name: 'Метод' }).selectOption('HEAD');
      check((await send(page)).method === 'HEAD', 'HEAD');
      await editor(page).getByRole('combobox', { name: 'Метод' }).selectOption('POST');
      check((await send(page)).method === 'POST', 'POST');
    },
  ],
  [
    'controls: parameter rows are sent, a disabled row is not, a deleted row is gone',
    async ({ page }) => {
      await section(page, 'Параметры');
      await addRow(page, 'Параметр', 'a', '1');
      await addRow(page, 'Параметр', 'b', 'два');
      let q = query(await send(page));
      check(q.get('a') === '1' && q.get('b') === 'два', `query ${q}`);
      await rowToggle(page, 0).uncheck();
      q = query(await send(page));
      check(!q.has('a') && q.get('b') === 'два', `a disabled: ${q}`);
      await row(page, 1, 'value').fill('3');
      q = query(await send(page));
      check(q.get('b') === '3', `b edited: ${q}`);
      await rowDelete(page, 1).click();
      q = query(await send(page));
      check(!q.has('b') && !q.has('a'), `b deleted: ${q}`);
      await rowToggle(page, 0).check();
      check(query(await send(page)).get('a') === '1', 'a enabled again');
      await rowDelete(page, 0).click();
      check([...query(await send(page)).keys()].length === 0, 'no parameters left');
    },
  ],
  [
    'controls: header rows are sent, a disabled row is not, a deleted row is gone',
    async ({ page }) => {
      await section(page, 'Заголовки');
      await addRow(page, 'Заголовок', 'X-One', '1');
      await addRow(page, 'Заголовок', 'X-Two', '2');
      let h = (await send(page)).headers;
      check(h['x-one'] === '1' && h['x-two'] === '2', `headers ${JSON.stringify(h)}`);
      await rowToggle(page, 1).uncheck();
      h = (await send(page)).headers;
      check(h['x-one'] === '1' && !('x-two' in h), `X-Two disabled: ${JSON.stringify(h)}`);
      // "Включить все" turns every row on again
      await editor(page).getByRole('checkbox', { name: 'Включить все' }).check();
      h = (await send(page)).headers;
      check(h['x-two'] === '2', `all on: ${JSON.stringify(h)}`);
      await rowDelete(page, 0).click();
      await rowDelete(page, 0).click();
      h = (await send(page)).headers;
      check(!('x-one' in h) && !('x-two' in h), `deleted: ${JSON.stringify(h)}`);
    },
  ],
  [
    'controls: every body mode sends its body and type',
    async ({ page }) => {
      await section(page, 'Тело');
      const mode = (label) => editor(page).getByRole('radiogroup', { name: 'Тело' }).getByLabel(label, { exact: true }).check();
      const text = () => editor(page).getByRole('textbox', { name: 'Текст тела' });
      for (const [label, body, type] of [
        ['JSON', '{"a":1}', 'application/json'],
        ['Текст', 'просто текст', 'text/plain; charset=utf-8'],
        ['XML', '<a>1</a>', 'application/xml'],
      ]) {
        await mode(label);
        await text().fill(body);
        const got = await send(page);
        check(got.body === body && got.headers['content-type'] === type, `${label}: ${JSON.stringify(got)}`);
      }
      await mode('Форма');
      await addRow(page, 'Поле', 'f', 'a b&c');
      let got = await send(page);
      check(got.body === 'f=a+b%26c' && got.headers['content-type'] === 'application/x-www-form-urlencoded', `form: ${JSON.stringify(got)}`);
      await mode('Составная форма');
      got = await send(page);
      check(
        got.headers['content-type'].startsWith('multipart/form-data; boundary=') &&
          got.body.includes('name="f"') &&
          got.body.includes('a b&c'),
        `multipart: ${JSON.stringify(got)}`,
      );
      await mode('Нет');
      await editor(page).getByText('Запрос уходит без тела.').waitFor();
      got = await send(page);
      check(got.body === '' && !('content-type' in got.headers), `none: ${JSON.stringify(got)}`);
    },
  ],
  [
    'controls: each kind of authorisation and the place of an API key',
    async ({ page }) => {
      await section(page, 'Авторизация');
      const kind = (label) => editor(page).getByRole('combobox', { name: 'Способ' }).selectOption({ label });
      await kind('Bearer-токен');
      await editor(page).getByPlaceholder('{{token}}').fill('t-123');
      check((await send(page)).headers.authorization === 'Bearer t-123', 'bearer');
      await kind('Логин и пароль');
      await editor(page).getByLabel('Логин').fill('alice');
      await editor(page).getByLabel('Пароль').fill('p:w');
      check((await send(page)).headers.authorization === `Basic ${Buffer.from('alice:p:w').toString('base64')}`, 'basic');
      await kind('Ключ API');
      await editor(page).getByPlaceholder('X-Api-Key').fill('X-Key');
      await editor(page).getByPlaceholder('{{apiKey}}').fill('k v');
      let got = await send(page);
      check(got.headers['x-key'] === 'k v' && !('authorization' in got.headers), `api key in a header: ${JSON.stringify(got)}`);
      await editor(page).getByRole('combobox', { name: 'Куда' }).selectOption({ label: 'В адресе' });
      got = await send(page);
      check(query(got).get('X-Key') === 'k v' && !('x-key' in got.headers), `api key in the address: ${got.url}`);
      await kind('Без авторизации');
      got = await send(page);
      check(!('authorization' in got.headers) && !query(got).has('X-Key'), `none: ${JSON.stringify(got)}`);
    },
  ],
  [
    'controls: the time limit, redirects on and off, certificate checks off',
    async ({ page }) => {
      await section(page, 'Настройки');
      const limit = editor(page).getByLabel('Ожидание ответа, мс');
      await limit.fill('300');
      await limit.press('Tab');
      await address(page).fill(`${base()}/slow`);
      check((await sendFailing(page)) === 'сервер не ответил за 300 мс', 'the time limit');
      await limit.fill('30000');
      await limit.press('Tab');

      await address(page).fill(`${base()}/redirect`);
      const before = s.seen.length;
      await send(page);
      await until(() => s.seen.length >= before + 2, 'the redirect followed');
      check(s.seen.at(-1).url === '/final', `followed to ${s.seen.at(-1).url}`);
      check((await status(page).innerText()).startsWith('200'), 'the final answer shown');
      const follow = editor(page).getByRole('switch', { name: 'Следовать перенаправлениям' });
      await follow.click();
      check((await follow.getAttribute('aria-checked')) === 'false', 'the switch off');
      const got = await send(page);
      check(got.url === '/redirect', `not followed: ${got.url}`);
      await until(async () => (await status(page).innerText()).startsWith('302'), 'the redirect shown');
      check(s.seen.at(-1).url === '/redirect', 'nothing after the redirect');
      await follow.click();

      await address(page).fill(`https://127.0.0.1:${s.tls.address().port}/secure`);
      const refused = await sendFailing(page);
      check(refused.startsWith('сервер предъявил сертификат, которому нельзя доверять'), `refused: ${refused}`);
      await editor(page).getByRole('switch', { name: 'Не проверять сертификат сервера' }).click();
      await editor(page).getByText('Проверка сертификата отключена только для этого запроса.', { exact: false }).waitFor();
      const secure = await send(page);
      check(secure.url === '/secure', `insecure send: ${secure.url}`);
      check((await status(page).innerText()).startsWith('200'), 'the self-signed server reached');
    },
  ],
  [
    'controls: a large body is shown in parts, sent whole, and a reload keeps the edits and names the body it could not keep',
    async ({ page }) => {
      await address(page).fill(`${base()}/large`);
      await section(page, 'Тело');
      await editor(page).getByRole('radiogroup', { name: 'Тело' }).getByLabel('Текст', { exact: true }).check();
      // above the limits of the text area and of browser storage (512 Ki characters)
      const big = 'б'.repeat(600 * 1024);
      await editor(page).getByRole('textbox', { name: 'Текст тела' }).evaluate((el, v) => {
        el.value = v;
        el.dispatchEvent(new Event('input', { bubbles: true }));
      }, big);
      await editor(page).getByText('показано только для чтения', { exact: false }).waitFor();
      await editor(page).getByText('не хранится в браузере', { exact: false }).waitFor();
      check((await editor(page).locator('textarea').count()) === 0, 'no text area laid out for the large body');
      const got = await send(page);
      check(got.body === big, `sent ${got.body.length} characters of ${big.length}`);
      await address(page).fill(`${base()}/large?after`);
      await page.reload();
      await page.getByRole('heading', { name: 'Запросы' }).waitFor();
      await until(async () => (await address(page).inputValue()) === `${base()}/large?after`, 'the address edit kept');
      await editor(page).getByText('не восстановлено', { exact: false }).waitFor();
      await editor(page).getByRole('button', { name: 'Скрыть' }).click();
      await section(page, 'Тело');
      await editor(page).getByRole('radiogroup', { name: 'Тело' }).getByLabel('Нет', { exact: true }).check();
    },
  ],
  [
    'controls: text bodies from empty to 30 MiB, in several scripts and with escapes, arrive byte for byte',
    async ({ page }) => {
      // 64 KiB characters and more go as an upload beside the call: ASCII bodies on both sides
      // of that size, and the large ones in several scripts
      const cases = [[0], [1], [65535], [65536], [65537, true], [65535, false, true], [65536, false, true],
        [65537, true, true], [8 << 20], [30 << 20]];
      let uploads = 0;
      const counted = (r) => {
        if (new URL(r.url()).pathname === '/upload') uploads++;
      };
      page.on('request', counted);
      for (const [size, placeholder, ascii] of cases) {
        const parts = bodyParts(size, placeholder, ascii);
        const uploadsBefore = uploads;
        await page.getByRole('button', { name: 'Новый запрос', exact: true }).first().click();
        // the new tab's address is empty: filled before it shows, the text would go to the last tab
        await until(async () => (await address(page).inputValue()) === '', 'the new tab open');
        await address(page).fill(`${base()}/bytes/${size}`);
        await section(page, 'Тело');
        await editor(page).getByRole('radiogroup', { name: 'Тело' }).getByLabel('Текст', { exact: true }).check();
        await editor(page).getByRole('textbox', { name: 'Текст тела' }).evaluate((el, { piece, times, pad }) => {
          el.value = piece.replaceAll('<lone>', String.fromCharCode(0xd800)).repeat(times) + 'x'.repeat(pad);
          el.dispatchEvent(new Event('input', { bubbles: true }));
        }, parts);
        const before = s.seen.length;
        // 30 MiB hold the page and the bridge for seconds on a loaded machine: these waits
        // have a bound of their own
        const long = 300000;
        await editor(page).getByRole('button', { name: 'Отправить' }).click({ timeout: long });
        await until(() => s.seen.length > before, `the ${size}-byte body at the upstream`, long);
        await until(
          async () => (await editor(page).getByRole('button', { name: 'Отправить' }).count()) === 1,
          `the send of ${size} bytes over`,
          long,
        );
        const got = s.seen.at(-1);
        const want = Buffer.from(new TextEncoder().encode(bodyText(parts)));
        check(got.url === `/bytes/${size}`, `sent to ${got.url}`);
        check(want.length === size && got.raw.equals(want), `${size} bytes wanted, ${got.raw.length} arrived, the first difference at ${firstDifference(got.raw, want)}`);
        const uploaded = bodyText(parts).length >= 64 * 1024;
        check(uploads - uploadsBefore === (uploaded ? 1 : 0), `${size} bytes: ${uploads - uploadsBefore} uploads, ${uploaded ? 'one' : 'none'} wanted`);
        await until(async () => (await status(page).count()) > 0 && (await status(page).innerText()).startsWith('200'), `the answer to the ${size}-byte body`);
      }
      page.off('request', counted);
    },
  ],
  [
    'controls: every control of the settings page lands in settings.json',
    async ({ page, settingsFile }) => {
      await page.getByRole('link', { name: 'Настройки' }).click();
      await page.getByRole('heading', { name: 'Настройки' }).waitFor();
      for (const [label, value] of [['Системная', 'system'], ['Тёмная', 'dark'], ['Светлая', 'light']]) {
        await page.getByRole('button', { name: label, exact: true }).click();
        await until(() => settingsFile().appearance === value, `appearance ${value}`);
      }
      const flip = async (label, read) => {
        const before = read(settingsFile());
        await page.getByRole('switch', { name: label }).click();
        await until(() => read(settingsFile()) === !before, `${label} turned to ${!before}`);
      };
      await flip('Открывать последнее пространство при запуске', (f) => f.reopenLastWorkspace);
      await flip('Перехват веб-сокетов', (f) => f.proxy.captureWebSocket);
      await flip('Запускать прокси при открытии пространства', (f) => f.proxy.autoStart);
      await flip('Запускать прокси при открытии пространства', (f) => f.proxy.autoStart);
      const address = () => settingsFile().proxy.listenAddress;
      const local = address();
      await page.getByRole('switch', { name: 'Подключения из локальной сети' }).click();
      await until(() => address() !== local, 'listening on the network');
      await page.getByRole('switch', { name: 'Подключения из локальной сети' }).click();
      await until(() => address() === local, 'listening on this machine again');

      const port = page.getByRole('spinbutton', { name: 'Порт прокси' });
      await port.fill('18181');
      await port.press('Enter');
      await until(() => settingsFile().proxy.port === 18181, 'the port saved');

      for (const days of ['7', '0', '30']) {
        await page.getByRole('combobox', { name: 'Срок хранения трафика' }).selectOption(days);
        await until(() => settingsFile().traffic.retentionDays === Number(days), `retention ${days}`);
      }
      for (const mb of ['512', '0', '1024']) {
        await page.getByRole('combobox', { name: 'Предел объёма трафика' }).selectOption(mb);
        await until(() => settingsFile().traffic.maxStorageMB === Number(mb), `storage limit ${mb}`);
      }
      // present only when the build names an update server
      if ((await page.getByRole('switch', { name: 'Проверять обновления автоматически' }).count()) > 0) {
        await flip('Проверять обновления автоматически', (f) => f.updates.autoCheck);
        await flip('Скачивать обновления в фоне', (f) => f.updates.autoDownload);
      }
    },
  ],
  [
    'controls: the upstreams stop',
    async () => {
      for (const res of s.held.splice(0)) res.destroy();
      await closeServer(s.plain);
      await closeServer(s.tls);
    },
  ],
];
