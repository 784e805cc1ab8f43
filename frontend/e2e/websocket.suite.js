// Chromium's ws:// through the proxy: a page on an invented host name (mapped to 127.0.0.1
// for Chromium by --host-resolver-rules and for the proxy by the harness's host map) opens a
// WebSocket to a local echo server, exchanges 100 messages and closes, once from each side.
// The close must be clean for the browser and for the server, and what the proxy recorded
// (the handshake, 100 + 100 messages, both close frames) is read back through the harness.
import http from 'node:http';
import { createHash } from 'node:crypto';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { LIMIT_MS, until } from './wait.js';
import { closeServer, freePort, stopProxy } from './net.js';

const HOST = 'echo.vantrell.test';
const COUNT = 100;

export const harnessOptions = { env: { VANTRELL_HARNESS_HOSTS: `${HOST}=127.0.0.1` } };

function equal(actual, expected, what) {
  if (JSON.stringify(actual) !== JSON.stringify(expected)) {
    throw new Error(`${what}: got ${JSON.stringify(actual)}, want ${JSON.stringify(expected)}`);
  }
}

function frame(opcode, payload) {
  const n = payload.length;
  const head = n < 126 ? Buffer.from([0x80 | opcode, n]) : Buffer.from([0x80 | opcode, 126, n >> 8, n & 255]);
  return Buffer.concat([head, payload]);
}

const closePayload = (code, reason) => {
  const b = Buffer.alloc(2 + Buffer.byteLength(reason));
  b.writeUInt16BE(code, 0);
  b.write(reason, 2);
  return b;
};

// An echo server for text frames. On the path /server-close it sends its own close (1000)
// after the COUNT-th echo and waits for the browser's; otherwise it answers the browser's
// close with the same code. `closes` holds, per connection, the close codes the browser
// sent and whether the TCP connection then ended without an error.
function echoServer() {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' }).end('<!doctype html><title>эхо</title>');
  });
  server.closes = [];
  server.on('upgrade', (req, socket) => {
    const key = req.headers['sec-websocket-key'];
    const accept = createHash('sha1').update(`${key}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`).digest('base64');
    socket.write(
      'HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
        `Sec-WebSocket-Accept: ${accept}\r\n\r\n`,
    );
    const serverCloses = req.url === '/server-close';
    const seen = { codes: [], ended: false, error: null };
    server.closes.push(seen);
    let pending = Buffer.alloc(0);
    let echoed = 0;
    let sentClose = false;
    socket.on('error', (err) => (seen.error = err.message));
    socket.on('close', () => (seen.ended = true));
    socket.on('data', (chunk) => {
      pending = Buffer.concat([pending, chunk]);
      for (;;) {
        if (pending.length < 2) return;
        const opcode = pending[0] & 15;
        let len = pending[1] & 127;
        let at = 2;
        if (len === 126) {
          if (pending.length < 4) return;
          len = pending.readUInt16BE(2);
          at = 4;
        } else if (len === 127) {
          seen.error = 'a frame longer than this server reads';
          socket.destroy();
          return;
        }
        const masked = (pending[1] & 128) !== 0;
        if (pending.length < at + (masked ? 4 : 0) + len) return;
        const mask = masked ? pending.subarray(at, at + 4) : null;
        if (masked) at += 4;
        const payload = Buffer.from(pending.subarray(at, at + len));
        if (mask) for (let i = 0; i < len; i++) payload[i] ^= mask[i % 4];
        pending = pending.subarray(at + len);
        if (opcode === 1) {
          socket.write(frame(1, payload));
          echoed++;
          if (serverCloses && echoed === COUNT) {
            sentClose = true;
            socket.write(frame(8, closePayload(1000, 'server done')));
          }
        } else if (opcode === 9) {
          socket.write(frame(10, payload));
        } else if (opcode === 8) {
          seen.codes.push(payload.length >= 2 ? payload.readUInt16BE(0) : 1005);
          if (!sentClose) socket.write(frame(8, payload.subarray(0, 2)));
          // the server ends the TCP connection once both closes have passed
          socket.end();
          return;
        }
      }
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// In the page: COUNT text messages out, COUNT echoes in, then the page closes (or waits for
// the server's close); answers the close event and the echoes.
function exchange({ url, serverCloses, count }) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url);
    const got = [];
    const timer = setTimeout(() => reject(new Error(`no close after ${got.length} echoes`)), 20000);
    ws.onopen = () => {
      for (let i = 0; i < count; i++) ws.send(`сообщение ${i}`);
    };
    ws.onmessage = (e) => {
      got.push(e.data);
      if (got.length === count && !serverCloses) ws.close(1000, 'page done');
    };
    ws.onclose = (e) => {
      clearTimeout(timer);
      resolve({ wasClean: e.wasClean, code: e.code, got });
    };
  });
}

const s = { port: 0, echo: null, browser: null };

// The recorded exchanges with the echo server (a host is recorded with its port).
const echoRows = async (harness) =>
  (await harness.call('TrafficService.List', [{ limit: 100 }])).items.filter((x) => x.host.startsWith(`${HOST}:`));

async function recordedStream(harness, path) {
  let row = null;
  await until(async () => {
    row = (await echoRows(harness)).find((x) => x.path === path && x.stream && x.stream.messagesIn === COUNT);
    return row !== undefined;
  }, `the recorded exchange of ${path} with its summary`);
  return row;
}

async function recordedMessages(harness, id) {
  let messages = [];
  await until(async () => {
    messages = await harness.call('TrafficService.Messages', [id, 0, 1000]);
    return messages.length >= 2 * COUNT + 2;
  }, 'the recorded messages');
  return messages;
}

const cases = [
  // [capture rules, who closes, whether the proxy records the connection]
  [{ mode: 'all', hosts: [] }, 'page', true],
  [{ mode: 'all', hosts: [] }, 'server', true],
  [{ mode: 'include', hosts: [HOST] }, 'page', true],
  [{ mode: 'exclude', hosts: [HOST] }, 'server', false],
];

export const flows = [
  [
    'websocket: a workspace, the proxy on a port of its own, the echo server and a browser that uses the proxy',
    async ({ harness }) => {
      const parent = join(harness.home, 'projects');
      mkdirSync(parent, { recursive: true });
      await harness.call('WorkspaceService.Create', [parent, 'Эхо']);
      const settings = await harness.call('SettingsService.Get');
      settings.proxy.port = await freePort();
      await harness.call('SettingsService.Save', [settings]);
      const state = await harness.call('ProxyService.Start');
      s.port = Number(String(state.address).split(':').pop());
      s.echo = await echoServer();
      s.browser = await chromium.launch({
        executablePath: '/usr/bin/chromium',
        headless: true,
        timeout: 60000,
        args: [
          '--no-sandbox',
          '--disable-gpu',
          '--disable-background-networking',
          `--proxy-server=http://127.0.0.1:${s.port}`,
          // loopback names would otherwise bypass the proxy; the invented name never
          // reaches the system's resolver
          '--proxy-bypass-list=<-loopback>',
          `--host-resolver-rules=MAP ${HOST} 127.0.0.1`,
        ],
      });
    },
  ],
  ...cases.map(([rules, closer, recorded]) => [
    `websocket: ${COUNT} messages and a clean close by the ${closer}, capture ${rules.mode}${
      rules.hosts.length ? ` ${rules.hosts.join(' ')}` : ''
    }`,
    async ({ harness }) => {
      await harness.call('ProxyService.SetCaptureRules', [rules]);
      await harness.call('TrafficService.Clear');
      const origin = `http://${HOST}:${s.echo.address().port}`;
      const path = closer === 'server' ? '/server-close' : '/page-close';
      const context = await s.browser.newContext();
      try {
        const page = await context.newPage();
        page.setDefaultTimeout(LIMIT_MS);
        await page.goto(`${origin}/`);
        const before = s.echo.closes.length;
        const got = await page.evaluate(exchange, {
          url: `ws://${HOST}:${s.echo.address().port}${path}`,
          serverCloses: closer === 'server',
          count: COUNT,
        });
        equal([got.wasClean, got.code], [true, 1000], 'the browser saw a clean close');
        equal(got.got, Array.from({ length: COUNT }, (_, i) => `сообщение ${i}`), 'the echoes');
        await until(() => s.echo.closes.length > before && s.echo.closes.at(-1).ended, 'the server connection ended');
        const seen = s.echo.closes.at(-1);
        equal([seen.codes, seen.error], [[1000], null], 'the server got the close of the browser');
      } finally {
        await context.close();
      }
      if (!recorded) {
        // relayed raw: the page load is recorded, the tunnel is not
        await new Promise((r) => setTimeout(r, 500));
        equal((await echoRows(harness)).filter((x) => x.stream).length, 0, 'recorded WebSocket connections');
        return;
      }
      const row = await recordedStream(harness, path);
      equal(
        [row.scheme, row.statusCode, row.stream.messagesOut, row.stream.messagesIn, row.stream.dropped],
        ['http', 101, COUNT, COUNT, 0],
        'the recorded exchange',
      );
      const messages = await recordedMessages(harness, row.id);
      const texts = (dir) => messages.filter((m) => m.direction === dir && m.kind === 'text').map((m) => m.body);
      const expected = Array.from({ length: COUNT }, (_, i) => `сообщение ${i}`);
      equal(texts('out'), expected, 'the recorded messages out');
      equal(texts('in'), expected, 'the recorded messages in');
      const closes = messages.filter((m) => m.kind === 'close').map((m) => m.direction);
      // the side that closes first sends the first close frame
      equal(closes, closer === 'server' ? ['in', 'out'] : ['out', 'in'], 'the recorded close frames');
      equal(messages.length, 2 * COUNT + 2, 'nothing else recorded');
      const seq = messages.map((m) => m.sequence);
      equal(seq, Array.from({ length: seq.length }, (_, i) => i + 1), 'one sequence across both directions');
    },
  ]),
  [
    'websocket: the browser and the servers stop',
    async ({ harness }) => {
      await s.browser?.close();
      if (s.echo) await closeServer(s.echo);
      await stopProxy(harness);
    },
  ],
];
