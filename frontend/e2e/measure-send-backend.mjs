// Scratch measurement (not a test): the back end's share of a large body's send, without a
// browser. The call the page would make goes to the harness's bridge as one WebSocket text
// frame written at once; times from the write to the upstream's first and last byte and to
// the reply's last byte.
//   VANTRELL_HARNESS=build/release/internal/harness/vantrell-harness \
//     node frontend/e2e/measure-send-backend.mjs [MiB] [runs] [ascii|cyrillic]
import net from 'node:net';
import crypto from 'node:crypto';
import { mkdirSync } from 'node:fs';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startHarness } from './harness.js';
import { countingUpstream } from './measure-kit.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const mib = Number(process.argv[2] ?? 30);
const runs = Number(process.argv[3] ?? 3);
const kind = process.argv[4] ?? 'ascii';
const SEND = 1613520746; // ClientService.Send
const harness = await startHarness(process.env.VANTRELL_HARNESS, process.env.VANTRELL_DIST ?? resolve(here, '../dist'));
const up = await countingUpstream();
const server = up.server;

// A client frame: FIN, text, masked with a zero key (the payload as it is).
function frame(payload) {
  const n = payload.length;
  const head = n < 126 ? Buffer.alloc(2) : n < 65536 ? Buffer.alloc(4) : Buffer.alloc(10);
  head[0] = 0x81;
  if (n < 126) head[1] = 0x80 | n;
  else if (n < 65536) {
    head[1] = 0x80 | 126;
    head.writeUInt16BE(n, 2);
  } else {
    head[1] = 0x80 | 127;
    head.writeBigUInt64BE(BigInt(n), 2);
  }
  return Buffer.concat([head, Buffer.alloc(4), payload]);
}

async function connect(url) {
  const u = new URL(url);
  const sock = net.connect(Number(u.port), u.hostname);
  await new Promise((r) => sock.once('connect', r));
  const key = crypto.randomBytes(16).toString('base64');
  sock.write(`GET ${u.pathname}${u.search} HTTP/1.1\r\nHost: ${u.host}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ${key}\r\nSec-WebSocket-Version: 13\r\nOrigin: http://${u.host}\r\n\r\n`);
  let buf = Buffer.alloc(0);
  await new Promise((r) => {
    const on = (c) => {
      buf = Buffer.concat([buf, c]);
      const end = buf.indexOf('\r\n\r\n');
      if (end < 0) return;
      if (!buf.subarray(0, 12).toString().includes('101')) throw new Error(buf.toString());
      buf = buf.subarray(end + 4);
      sock.off('data', on);
      r();
    };
    sock.on('data', on);
  });
  return { sock, rest: buf };
}

try {
  const parent = join(harness.home, 'p');
  mkdirSync(parent, { recursive: true });
  await harness.call('WorkspaceService.Create', [parent, 'M']);
  const request = await harness.call('ClientService.NewRequest', ['']);
  const unit = kind === 'cyrillic' ? 'тело запроса ' : 'x';
  request.url = `http://127.0.0.1:${server.address().port}/x`;
  request.method = 'POST';
  request.body = { mode: 'text', text: unit.repeat(Math.ceil((mib << 20) / Buffer.byteLength(unit))), form: [] };
  for (let i = 0; i < runs; i++) {
    const { sock } = await connect(harness.bridge);
    const payload = Buffer.from(JSON.stringify({ t: 'call', c: i + 1, m: SEND, a: [request, ''] }));
    const bytes = frame(payload);
    let got = 0;
    let want = -1;
    let header = Buffer.alloc(0);
    up.forget();
    const replied = new Promise((r) => {
      sock.on('data', (c) => {
        got += c.length;
        if (want < 0) {
          header = Buffer.concat([header, c]);
          if (header.length >= 10) {
            const len = header[1] & 0x7f;
            want = len < 126 ? 2 + len : len === 126 ? 4 + header.readUInt16BE(2) : 10 + Number(header.readBigUInt64BE(2));
          }
        }
        if (want >= 0 && got >= want) r(Date.now());
      });
    });
    const t = Date.now();
    sock.write(bytes);
    const done = await replied;
    console.log(
      `${mib} MiB ${kind} run ${i + 1} (call of ${payload.length} bytes): upstream first byte ${up.last ? up.last.first - t : '-'} ms, whole body ${up.last ? up.last.last - t : '-'} ms (${up.last?.bytes ?? 0} bytes), reply begins ${done - t} ms`,
    );
    sock.destroy();
    await new Promise((r) => setTimeout(r, 500));
  }
} finally {
  await harness.stop();
  server.close();
}
