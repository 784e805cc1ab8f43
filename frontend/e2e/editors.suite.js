// Every control of the mock rule editor, the mock server's endpoint editor and the monitor
// editor, changed once and checked where it takes effect: a request through the proxy that
// the rule answers, a request to the mock server on 127.0.0.1, the monitor's file and its next
// check against a local server.
import http from 'node:http';
import { join } from 'node:path';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { LIMIT_MS, savedBy, until } from './wait.js';
import { closeServer, freePort, stopProxy } from './net.js';

function check(ok, what) {
  if (!ok) throw new Error(what);
}

const s = { dir: '', proxyPort: 0, serverPort: 0, serverId: '', upstream: null, seen: [], answers: new Map() };

// One request; answers status, headers, the body bytes and how long the answer took.
function request(port, path, { method = 'GET', host } = {}) {
  return new Promise((resolve, reject) => {
    const began = Date.now();
    const req = http.request(
      { host: '127.0.0.1', port, method, path, headers: host ? { Host: host } : {}, timeout: LIMIT_MS },
      (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () =>
          resolve({ status: res.statusCode, headers: res.headers, bytes: Buffer.concat(chunks), ms: Date.now() - began }),
        );
      },
    );
    req.on('error', reject);
    req.on('timeout', () => req.destroy(new Error(`${method} ${path} timed out`)));
    req.end();
  });
}

// Every JSON file below `root` whose name ends with `suffix`, with its path. The program's
// writes come and go beside them (a temporary file renamed over the old one, a file deleted),
// so a name that is gone by the time it is read is skipped.
function jsonFiles(root, suffix) {
  if (!existsSync(root)) return [];
  const out = [];
  for (const entry of readdirSync(root, { withFileTypes: true })) {
    const path = join(root, entry.name);
    if (entry.isDirectory()) out.push(...jsonFiles(path, suffix));
    else if (entry.name.endsWith(suffix)) {
      let text;
      try {
        text = readFileSync(path, 'utf8');
      } catch (err) {
        if (err.code === 'ENOENT') continue;
        throw err;
      }
      out.push({ path, json: JSON.parse(text) });
    }
  }
  return out;
}

// The two pages of the shared rule editor: where a rule's file lies and how a request reaches it.
const MOCKS = {
  label: 'mock rule editor',
  enabledLabel: 'Мок включён',
  deleteQuestion: 'Удалить мок?',
  hostEditable: true,
  files: () => jsonFiles(join(s.dir, 'mocks'), '.mock.json'),
  // through the proxy; a request no rule answers goes on to localhost:1, where nothing listens
  hit: (method, path) => request(s.proxyPort, `http://localhost:1${path}`, { method, host: 'localhost:1' }),
  missed: (got) => got.status === 502,
  async open(page) {
    await page.getByRole('link', { name: 'Моки' }).click();
    await page.getByRole('complementary', { name: 'Моки' }).waitFor();
    await page.getByRole('button', { name: 'Новый мок' }).last().click();
  },
  row: (page, name) => page.locator('.mocks-list__row').filter({ has: page.getByText(name, { exact: true }) }),
};
const ENDPOINTS = {
  label: 'endpoint editor',
  enabledLabel: 'Ручка включена',
  deleteQuestion: 'Удалить ручку?',
  hostEditable: false,
  files: () => jsonFiles(join(s.dir, 'mock-servers'), '.endpoint.json'),
  hit: (method, path) => request(s.serverPort, path, { method }),
  missed: (got) => got.status === 404 && got.bytes.toString().includes('endpoint_not_found'),
  async open(page, harness) {
    const server = await harness.call('MockServerService.Create', ['']);
    s.serverId = server.id;
    s.serverPort = await freePort();
    await harness.call('MockServerService.Update', [server.id, 'Стенд', s.serverPort]);
    await harness.call('MockServerService.CreateFolder', [server.id, '', 'Заказы']);
    await harness.call('MockServerService.Start', [server.id]);
    await page.getByRole('link', { name: 'Мок-серверы' }).click();
    await page.getByRole('complementary', { name: 'Мок-серверы' }).waitFor();
    await page.locator('.ms-list__row', { hasText: 'Стенд' }).click();
    await page.getByRole('button', { name: 'Новая ручка' }).first().click();
  },
  row: (page, name) => page.locator('.ms-endpoint').filter({ has: page.getByText(name, { exact: true }) }),
};

const editor = (page) => page.locator('.rule-editor');
const field = (page, name) => editor(page).getByRole('textbox', { name, exact: true });
const numbers = (page) => editor(page).locator('.rule-editor__number');
const kveRows = (page) => editor(page).locator('.vt-kve__row:not(.vt-kve__head):not(.vt-kve__ghost)');

// Saves and waits for the save to end with nothing left unsaved.
async function save(page) {
  const button = editor(page).getByRole('button', { name: 'Сохранить', exact: true });
  await button.click();
  await until(() => savedBy(button), 'the rule saved');
}
// The one file of the rule named `name`, once it holds what `test` wants.
async function fileOf(e, name, test = () => true, what = 'the rule file') {
  let found = null;
  await until(() => {
    found = e.files().find((f) => f.json.name === name) ?? null;
    return found !== null && test(found.json, found.path);
  }, `${e.label}: ${what}`);
  return found;
}
// Polls the wire until the request gets the answer `test` wants (saved rules reach the proxy
// and the mock server through their reload).
async function answered(e, method, path, test, what) {
  let got = null;
  await until(async () => test((got = await e.hit(method, path))), `${e.label}: ${what}`);
  return got;
}
const ok = (body) => (got) => got.status === 200 && (body === undefined || got.bytes.toString() === body);

// The shared editor's controls, each changed once, saved, and checked at the wire and in the file.
async function ruleControls(page, harness, e) {
  await e.open(page, harness);
  await field(page, 'Имя').fill('Контроль');
  if (e.hostEditable) await field(page, 'Узел').fill('localhost');
  await field(page, 'Путь').fill('/ctl/*');
  await save(page);
  await fileOf(e, 'Контроль', (j) => j.match.path === '/ctl/*');
  await answered(e, 'GET', '/ctl/a', ok('{}'), 'the new rule answers');

  // method: a chosen method answers only itself, "Любой" every method
  const method = editor(page).getByRole('combobox', { name: 'Метод' });
  await method.selectOption('POST');
  await save(page);
  await fileOf(e, 'Контроль', (j) => j.match.method === 'POST', 'method POST');
  await answered(e, 'GET', '/ctl/a', e.missed, 'GET no longer answered');
  await answered(e, 'POST', '/ctl/a', ok(), 'POST answered');
  await method.selectOption({ label: 'Любой' });
  await save(page);
  await answered(e, 'DELETE', '/ctl/a', ok(), 'any method answered');

  if (e.hostEditable) {
    await field(page, 'Узел').fill('other.localhost');
    await save(page);
    await fileOf(e, 'Контроль', (j) => j.match.host === 'other.localhost', 'the host');
    await answered(e, 'GET', '/ctl/a', e.missed, 'another host not answered');
    await field(page, 'Узел').fill('');
    await save(page);
    await answered(e, 'GET', '/ctl/a', ok(), 'any host answered');
  } else {
    check((await field(page, 'Узел').count()) === 0, 'an endpoint has no host field');
    // the folder moves the file and changes nothing at the wire
    await editor(page).getByRole('combobox', { name: 'Папка' }).selectOption('Заказы');
    await save(page);
    await fileOf(e, 'Контроль', (j, path) => path.includes('/Заказы/'), 'the file in the folder');
    await answered(e, 'GET', '/ctl/a', ok(), 'answered from its folder');
  }

  // path: * one segment, ** any tail
  await answered(e, 'GET', '/ctl/a/b', e.missed, 'two segments not answered by *');
  await field(page, 'Путь').fill('/ctl/**');
  await save(page);
  await answered(e, 'GET', '/ctl/a/b', ok(), 'any tail answered by **');

  // status and delay
  await numbers(page).nth(0).fill('422');
  await editor(page).locator('.rule-editor__reason', { hasText: 'Unprocessable Entity' }).waitFor();
  await numbers(page).nth(1).fill('700');
  await save(page);
  await fileOf(e, 'Контроль', (j) => j.response.status === 422 && j.response.delayMs === 700, 'status and delay');
  const slow = await answered(e, 'GET', '/ctl/a', (g) => g.status === 422, 'the status');
  check(slow.ms >= 700, `answered after ${slow.ms} ms, the delay is 700`);
  await numbers(page).nth(0).fill('200');
  await numbers(page).nth(1).fill('');
  await save(page);
  await fileOf(e, 'Контроль', (j) => j.response.status === 200 && !j.response.delayMs, 'no delay');
  await answered(e, 'GET', '/ctl/a', (g) => g.status === 200, 'the new status');

  // header rows: added, switched off, switched on, deleted
  await editor(page).locator('.vt-kve__ghost input').first().fill('X-Mock');
  const added = (await kveRows(page).count()) - 1;
  await editor(page).locator(`[data-row="${added}"][data-field="value"]`).fill('one');
  await save(page);
  await answered(e, 'GET', '/ctl/a', (g) => g.headers['x-mock'] === 'one', 'the header');
  await kveRows(page).nth(added).locator('input[type="checkbox"]').uncheck();
  await save(page);
  await fileOf(e, 'Контроль', (j) => !j.response.headers.some((h) => h.name === 'X-Mock'), 'the header off');
  await answered(e, 'GET', '/ctl/a', (g) => g.status === 200 && !('x-mock' in g.headers), 'the header switched off');
  await kveRows(page).nth(added).locator('input[type="checkbox"]').check();
  await save(page);
  await answered(e, 'GET', '/ctl/a', (g) => 'x-mock' in g.headers, 'the header on again');
  await kveRows(page).nth(added).getByRole('button', { name: 'Удалить строку' }).click();
  await save(page);
  await answered(e, 'GET', '/ctl/a', (g) => g.status === 200 && !('x-mock' in g.headers), 'the header deleted');

  // body text, its JSON check and "Форматировать"
  const area = editor(page).getByRole('textbox', { name: 'Тело ответа' });
  const format = editor(page).getByRole('button', { name: 'Форматировать' });
  await area.fill('{"a": [1,');
  await editor(page).getByText('JSON с ошибкой: ', { exact: false }).waitFor();
  check(await format.isDisabled(), 'no formatting of invalid JSON');
  await area.fill('{"a":[1,2],"б":"в"}');
  await format.click();
  const pretty = JSON.stringify({ a: [1, 2], б: 'в' }, null, 2);
  await until(async () => (await area.inputValue()) === pretty, 'the text formatted');
  await save(page);
  await answered(e, 'GET', '/ctl/a', (g) => g.bytes.toString() === pretty, 'the formatted body at the wire');

  // a file body served as a download; back to text, which starts empty
  const fileName = `report-${e.hostEditable ? 'm' : 'e'}.txt`;
  const file = join(harness.home, fileName);
  const bytes = Buffer.from([0x41, 0x0d, 0x0a, 0x00, 0xff, 0x42]);
  writeFileSync(file, bytes);
  await editor(page).getByRole('tab', { name: 'Файл' }).click();
  await harness.dialog({ path: file });
  await editor(page).getByRole('button', { name: /^(Выбрать|Заменить) файл…$/ }).click();
  await editor(page).getByText('Файл скопируется в рабочее пространство при сохранении.').waitFor();
  await editor(page).getByRole('switch', { name: 'Отдавать как файл для скачивания' }).click();
  await save(page);
  const served = await answered(e, 'GET', '/ctl/a', (g) => g.bytes.equals(bytes), 'the file body');
  check(
    served.headers['content-disposition'] === `attachment; filename="${fileName}"`,
    `${e.label}: disposition ${served.headers['content-disposition']}`,
  );
  await editor(page).getByRole('button', { name: 'Показать на диске' }).click();
  const folder = e.hostEditable ? join(s.dir, 'mocks') : join(s.dir, 'mock-servers');
  await until(async () => (await harness.recorded()).reveals.some((p) => p.startsWith(folder)), `${e.label}: revealed`);
  await editor(page).getByRole('switch', { name: 'Отдавать как файл для скачивания' }).click();
  await editor(page).getByRole('tab', { name: 'Текст' }).click();
  check((await area.inputValue()) === '', 'the text starts empty');
  await area.fill('снова текст');
  await save(page);
  await answered(
    e,
    'GET',
    '/ctl/a',
    (g) => g.bytes.toString() === 'снова текст' && !('content-disposition' in g.headers),
    'the text body again',
  );

  // the enabled switch of a saved rule writes at once
  const enabled = editor(page).getByRole('switch', { name: e.enabledLabel });
  await enabled.click();
  await fileOf(e, 'Контроль', (j) => j.enabled === false, 'switched off in the file');
  await answered(e, 'GET', '/ctl/a', e.missed, 'a switched-off rule does not answer');
  await enabled.click();
  await fileOf(e, 'Контроль', (j) => j.enabled === true, 'switched on in the file');
  await answered(e, 'GET', '/ctl/a', ok('снова текст'), 'answers again');

  // "Отменить" brings back the saved rule and writes nothing
  await field(page, 'Имя').fill('Черновик');
  await field(page, 'Путь').fill('/draft');
  await editor(page).getByRole('button', { name: 'Отменить' }).click();
  check((await field(page, 'Имя').inputValue()) === 'Контроль', 'the name reverted');
  check((await field(page, 'Путь').inputValue()) === '/ctl/**', 'the path reverted');
  check(!e.files().some((f) => f.json.name === 'Черновик'), 'nothing written for the reverted edit');

  // "Копия", then the two-click delete of the copy and of the rule
  await editor(page).getByRole('button', { name: 'Копия' }).click();
  // The copy opens once the back end has answered: only then is its name in the field and its
  // "Сохранить" what the check below looks at.
  await until(async () => (await field(page, 'Имя').inputValue()) !== 'Контроль', `${e.label}: the copy open`);
  const copy = page.getByRole('button', { name: 'Сохранить', exact: true });
  if (await copy.isEnabled()) await save(page);
  await until(() => e.files().length === 2, `${e.label}: the copy's file`);
  const copyName = await field(page, 'Имя').inputValue();
  check(copyName !== 'Контроль' && copyName.startsWith('Контроль'), `the copy named ${copyName}`);
  const remove = async () => {
    await editor(page).getByRole('button', { name: 'Удалить', exact: true }).click();
    await editor(page).getByRole('button', { name: e.deleteQuestion }).click();
  };
  await remove();
  await until(() => e.files().length === 1, `${e.label}: the copy deleted`);
  await answered(e, 'GET', '/ctl/a', ok('снова текст'), 'the rule still answers');
  await e.row(page, 'Контроль').click();
  await until(async () => (await field(page, 'Имя').inputValue()) === 'Контроль', 'the rule open');
  await remove();
  await until(() => e.files().length === 0, `${e.label}: the rule deleted`);
  await answered(e, 'GET', '/ctl/a', e.missed, 'nothing answers after the delete');
}

// The monitor editor against a local server that records what each check sent.
function monitorUpstream() {
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const path = req.url.split('?')[0];
      s.seen.push({ method: req.method, url: req.url, headers: req.headers, body: Buffer.concat(chunks).toString() });
      const [status, delay] = s.answers.get(path) ?? [200, 0];
      setTimeout(() => {
        res.writeHead(status, { 'Content-Type': 'application/json', 'X-Env': 'stand' });
        res.end(JSON.stringify({ data: { status: 'ok', count: 5 }, path }));
      }, delay);
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

const dialog = (page) => page.getByRole('dialog', { name: /^(Новый монитор|Настройки монитора)$/ });
const monitorFile = () => jsonFiles(join(s.dir, 'monitors'), '.monitor.json');
const statusLine = (page) => page.getByTestId('monitor-status');
const detail = (page) => page.getByRole('region', { name: 'Монитор', exact: true });

// "Проверить" on the shown monitor; answers what the server received for it.
async function checkNow(page) {
  const before = s.seen.length;
  const button = detail(page).getByRole('button', { name: 'Проверить', exact: true });
  await until(async () => await button.isEnabled(), 'the check button free');
  await button.click();
  await until(() => s.seen.length > before, 'the check at the server');
  await until(async () => await button.isEnabled(), 'the check over');
  return s.seen.at(-1);
}
async function saveDialog(page, test, what) {
  await dialog(page).getByRole('button', { name: 'Сохранить' }).click();
  await dialog(page).waitFor({ state: 'detached' });
  let f = null;
  await until(() => (f = monitorFile()[0]?.json) !== undefined && test(f), `the monitor file: ${what}`);
  return f;
}
const edit = async (page) => {
  await detail(page).getByRole('button', { name: 'Изменить' }).click();
  await dialog(page).waitFor();
};
const statusIs = (page, re, what) => until(async () => re.test(await statusLine(page).innerText()), what);

async function monitorControls(page, harness) {
  s.upstream = await monitorUpstream();
  const base = `http://127.0.0.1:${s.upstream.address().port}`;
  const env = await harness.call('ClientService.SaveEnvironment', [
    { id: '', name: 'Стенд', variables: [{ key: 'base', value: base, enabled: true, secret: false }] },
  ]);
  await page.getByRole('link', { name: 'Мониторинг' }).click();
  await page.getByRole('heading', { name: 'Мониторинг', exact: true }).waitFor();
  await page.getByRole('button', { name: 'Новый монитор' }).last().click();
  const d = dialog(page);
  await d.waitFor();

  // empty name and address are refused in the dialog
  await d.getByRole('textbox', { name: 'Имя' }).fill(' ');
  await d.getByRole('button', { name: 'Сохранить' }).click();
  await d.getByText('У монитора должно быть имя').waitFor();
  await d.getByRole('textbox', { name: 'Имя' }).fill('Здоровье');
  await d.getByRole('button', { name: 'Сохранить' }).click();
  await d.getByText('Укажите адрес запроса').waitFor();

  await d.getByRole('combobox', { name: 'Метод' }).selectOption('POST');
  await d.getByRole('textbox', { name: 'Адрес' }).fill('{{base}}/health');
  await d.getByRole('combobox', { name: 'Окружение' }).selectOption({ label: 'Стенд' });
  const ghost = () => d.locator('.vt-kve__ghost input').first();
  const rows = () => d.locator('.vt-kve__row:not(.vt-kve__head):not(.vt-kve__ghost)');
  await ghost().fill('X-Check');
  await d.locator('[data-row="0"][data-field="value"]').fill('yes');
  await d.getByRole('tab', { name: 'Параметры' }).click();
  await ghost().fill('p');
  await d.locator('[data-row="0"][data-field="value"]').fill('1 2');
  await d.getByRole('tab', { name: 'Тело' }).click();
  await d.getByRole('combobox', { name: 'Вид тела' }).selectOption({ label: 'JSON' });
  await d.getByRole('textbox', { name: 'Текст тела' }).fill('{"ping":true}');
  // schedule
  await d.getByRole('combobox', { name: 'Проверять каждые' }).selectOption('300');
  const timeout = d.getByRole('spinbutton', { name: 'Ждать ответ, мс' });
  await timeout.fill('4000');
  await timeout.press('Tab');
  await d.getByRole('combobox', { name: 'Повторов до падения' }).selectOption('2');
  await d.getByRole('combobox', { name: 'Повтор через' }).selectOption('30');
  // conditions: the draft's status range, plus JSON, header and body
  await d.getByRole('button', { name: 'Добавить условие' }).click();
  const cond = (i) => d.locator(`[data-assertion="${i}"]`);
  await cond(1).getByRole('textbox', { name: 'Что именно' }).fill('data.count');
  await cond(1).getByRole('combobox', { name: 'Сравнение' }).selectOption('greater');
  await cond(1).getByRole('textbox', { name: 'Значение' }).fill('4');
  await d.getByRole('button', { name: 'Добавить условие' }).click();
  await cond(2).getByRole('combobox', { name: 'Что проверять' }).selectOption('header');
  await cond(2).getByRole('textbox', { name: 'Что именно' }).fill('X-Env');
  await cond(2).getByRole('combobox', { name: 'Сравнение' }).selectOption('equals');
  await cond(2).getByRole('textbox', { name: 'Значение' }).fill('stand');
  await d.getByRole('button', { name: 'Добавить условие' }).click();
  await cond(3).getByRole('combobox', { name: 'Что проверять' }).selectOption('body');
  await cond(3).getByRole('combobox', { name: 'Сравнение' }).selectOption('contains');
  await cond(3).getByRole('textbox', { name: 'Значение' }).fill('"ok"');
  const slowField = d.getByRole('spinbutton', { name: 'Замечание, если ответ дольше, мс' });
  await slowField.fill('250');
  await slowField.press('Tab');
  const certField = d.getByRole('spinbutton', { name: 'Замечание, если сертификату осталось дней' });
  await certField.fill('14');
  await certField.press('Tab');
  const saved = await saveDialog(page, (f) => f.name === 'Здоровье', 'the new monitor');
  const want = {
    environmentId: env.id,
    intervalSeconds: 300,
    retries: 2,
    retryIntervalSeconds: 30,
    slowMs: 250,
    certificateDays: 14,
    method: 'POST',
    url: '{{base}}/health',
    timeoutMs: 4000,
    body: ['json', '{"ping":true}'],
    assertions: [
      ['status', '', '', '200-299'],
      ['json', 'data.count', 'greater', '4'],
      ['header', 'X-Env', 'equals', 'stand'],
      ['body', '', 'contains', '"ok"'],
    ],
  };
  const got = {
    environmentId: saved.environmentId,
    intervalSeconds: saved.intervalSeconds,
    retries: saved.retries,
    retryIntervalSeconds: saved.retryIntervalSeconds,
    slowMs: saved.slowMs,
    certificateDays: saved.certificateDays,
    method: saved.request.method,
    url: saved.request.url,
    timeoutMs: saved.request.settings.timeoutMs,
    body: [saved.request.body.mode, saved.request.body.text],
    assertions: saved.assertions.map((a) => [a.kind, a.target ?? '', a.operator ?? '', a.value ?? '']),
  };
  check(JSON.stringify(got) === JSON.stringify(want), `the file: ${JSON.stringify(got)}`);

  // the check sends what the editor set, through the chosen environment, and passes
  await page.locator('.monitor-list__row', { hasText: 'Здоровье' }).click();
  let sent = await checkNow(page);
  check(sent.method === 'POST' && sent.url === '/health?p=1+2', `sent ${sent.method} ${sent.url}`);
  check(sent.headers['x-check'] === 'yes', `header ${sent.headers['x-check']}`);
  check(sent.body === '{"ping":true}' && sent.headers['content-type'] === 'application/json', `body ${sent.body}`);
  await statusIs(page, /^Работает/, 'up');

  // a slow answer is a remark, a wrong JSON value a failure, a removed condition passes again
  s.answers.set('/health', [200, 400]);
  await checkNow(page);
  await statusIs(page, /^С замечаниями/, 'degraded by the slow answer');
  s.answers.delete('/health');
  await edit(page);
  await cond(1).getByRole('combobox', { name: 'Сравнение' }).selectOption('less');
  await saveDialog(page, (f) => f.assertions[1].operator === 'less', 'the operator');
  await checkNow(page);
  await statusIs(page, /^(Повторная проверка|Не работает)/, 'the JSON condition fails');
  await edit(page);
  await d.locator('[data-assertion="1"]').getByRole('button', { name: 'Убрать условие' }).click();
  // a changed kind starts over: header → status gives the status range and no target
  await cond(1).getByRole('combobox', { name: 'Что проверять' }).selectOption('status');
  check((await cond(1).getByRole('textbox', { name: 'Значение' }).inputValue()) === '200-299', 'the status range');
  await cond(1).getByRole('textbox', { name: 'Значение' }).fill('201');
  await saveDialog(page, (f) => f.assertions.length === 3 && f.assertions[1].value === '201', 'the conditions');
  await checkNow(page);
  await until(async () => (await page.getByText('ожидался 201', { exact: false }).count()) > 0, 'the status condition fails');
  await edit(page);
  await cond(1).getByRole('button', { name: 'Убрать условие' }).click();
  await slowField.fill('');
  await slowField.press('Tab');
  await certField.fill('0');
  await certField.press('Tab');
  const cleared = await saveDialog(page, (f) => f.assertions.length === 2, 'a condition removed');
  check(!cleared.slowMs && !cleared.certificateDays, `the remarks off: ${cleared.slowMs} ${cleared.certificateDays}`);
  await checkNow(page);
  await statusIs(page, /^Работает/, 'up again');

  // body kinds, the query and header rows switched off, the method, the time limit
  await edit(page);
  await rows().nth(0).locator('input[type="checkbox"]').uncheck();
  await d.getByRole('tab', { name: 'Параметры' }).click();
  await rows().nth(0).getByRole('button', { name: 'Удалить строку' }).click();
  await d.getByRole('tab', { name: 'Тело' }).click();
  await d.getByRole('combobox', { name: 'Вид тела' }).selectOption({ label: 'Форма' });
  await ghost().fill('f');
  await d.locator('[data-row="0"][data-field="value"]').fill('a b&c');
  await d.getByRole('combobox', { name: 'Метод' }).selectOption('PUT');
  await saveDialog(page, (f) => f.request.method === 'PUT', 'the form body');
  sent = await checkNow(page);
  check(sent.method === 'PUT' && sent.url === '/health', `sent ${sent.method} ${sent.url}`);
  check(!('x-check' in sent.headers), 'the header switched off');
  check(sent.body === 'f=a+b%26c' && sent.headers['content-type'] === 'application/x-www-form-urlencoded', `form ${sent.body}`);
  for (const [label, type] of [['Текст', 'text/plain; charset=utf-8'], ['XML', 'application/xml']]) {
    await edit(page);
    await d.getByRole('tab', { name: 'Тело' }).click();
    await d.getByRole('combobox', { name: 'Вид тела' }).selectOption({ label });
    await d.getByRole('textbox', { name: 'Текст тела' }).fill(`<${label}/>`);
    await saveDialog(page, (f) => f.request.body.text === `<${label}/>`, label);
    sent = await checkNow(page);
    check(sent.body === `<${label}/>` && sent.headers['content-type'] === type, `${label}: ${JSON.stringify(sent)}`);
  }
  await edit(page);
  await d.getByRole('tab', { name: 'Тело' }).click();
  await d.getByRole('combobox', { name: 'Вид тела' }).selectOption({ label: 'Нет' });
  check((await d.getByRole('textbox', { name: 'Текст тела' }).count()) === 0, 'no body field for "Нет"');
  await timeout.fill('1000');
  await timeout.press('Tab');
  await d.getByRole('combobox', { name: 'Повторов до падения' }).selectOption('0');
  check((await d.getByRole('combobox', { name: 'Повтор через' }).count()) === 0, 'no retry interval without retries');
  await saveDialog(page, (f) => f.request.settings.timeoutMs === 1000 && f.retries === 0, 'the time limit');
  s.answers.set('/health', [200, 2500]);
  sent = await checkNow(page);
  check(sent.body === '' && !('content-type' in sent.headers), `no body: ${JSON.stringify(sent)}`);
  await statusIs(page, /^Не работает/, 'down on the time limit, with no retry');
  s.answers.delete('/health');

  // "Без окружения": the placeholder stays unresolved, so the check fails without a request
  await edit(page);
  await d.getByRole('combobox', { name: 'Окружение' }).selectOption({ label: 'Без окружения' });
  await saveDialog(page, (f) => !f.environmentId, 'no environment');
  // "Отмена" keeps the file as it was
  const before = readFileSync(monitorFile()[0].path, 'utf8');
  await edit(page);
  await d.getByRole('textbox', { name: 'Имя' }).fill('Не сохранять');
  await d.getByRole('button', { name: 'Отмена' }).click();
  await d.waitFor({ state: 'detached' });
  check(readFileSync(monitorFile()[0].path, 'utf8') === before, 'the file unchanged after "Отмена"');
  const count = s.seen.length;
  await detail(page).getByRole('button', { name: 'Проверить', exact: true }).click();
  await statusIs(page, /^(Повторная проверка|Не работает)/, 'the unresolved address fails');
  check(s.seen.length === count, 'nothing sent for the unresolved address');
}

export const flows = [
  [
    'editors: a workspace, the proxy on a port of its own',
    async ({ page, harness }) => {
      const parent = join(harness.home, 'projects');
      mkdirSync(parent, { recursive: true });
      s.dir = (await harness.call('WorkspaceService.Create', [parent, 'Редакторы'])).directory;
      const settings = await harness.call('SettingsService.Get');
      settings.proxy.port = await freePort();
      await harness.call('SettingsService.Save', [settings]);
      const state = await harness.call('ProxyService.Start');
      s.proxyPort = Number(String(state.address).split(':').pop());
      await page.getByRole('link', { name: 'Моки' }).waitFor();
    },
  ],
  ['editors: every control of the mock rule editor, at the proxy', ({ page, harness }) => ruleControls(page, harness, MOCKS)],
  ['editors: every control of the endpoint editor, at the mock server', ({ page, harness }) => ruleControls(page, harness, ENDPOINTS)],
  ['editors: every control of the monitor editor, in its file and its next check', ({ page, harness }) => monitorControls(page, harness)],
  [
    'editors: the servers stop',
    async ({ harness }) => {
      await stopProxy(harness);
      if (s.serverId) await harness.call('MockServerService.Stop', [s.serverId]).catch(() => {});
      if (s.upstream) await closeServer(s.upstream);
    },
  ],
];
