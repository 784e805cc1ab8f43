// Scratch measurement (not a test): how fast Chromium hands a large message to a local
// socket, by way of a WebSocket text frame, a binary frame, 1 MiB frames one after another,
// and a fetch with the body. The server only counts bytes.
//   node frontend/e2e/measure-ws.mjs [MiB] [kinds: text,binary,chunks,tchunks,fetch]
import http from 'node:http';
import crypto from 'node:crypto';
import { chromium } from 'playwright-core';
const MiB = Number(process.argv[2] ?? 30);
let got = 0, doneAt = 0, want = 0, resolveDone;
const server = http.createServer((q, s) => {
  if (q.method !== 'POST') return s.end('<html><body>x</body></html>');
  q.on('data', (c) => { got += c.length; if (want && got >= want) { doneAt = Date.now(); resolveDone?.(); } });
  q.on('end', () => s.end('ok'));
});
server.on('upgrade', (req, sock) => {
  const key = crypto.createHash('sha1').update(req.headers['sec-websocket-key'] + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');
  sock.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${key}\r\n\r\n`);
  sock.on('data', (c) => { got += c.length; if (want && got >= want) { doneAt = Date.now(); resolveDone?.(); } });
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const port = server.address().port;
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox', '--disable-gpu'] });
const page = await browser.newPage();
await page.goto(`http://127.0.0.1:${port}/`);
await page.evaluate((p) => new Promise((r) => { window.ws = new WebSocket(`ws://127.0.0.1:${p}/`); ws.onopen = r; }), port);
for (const kind of (process.argv[3] ?? 'text,binary,fetch,text,binary,fetch').split(',')) {
  got = 0; want = (MiB << 20);
  const p = new Promise((r) => (resolveDone = r));
  const t0 = Date.now();
  const inPage = await page.evaluate(async ([kind, MiB, port]) => {
    const s = 'x'.repeat(MiB << 20);
    const a = performance.now();
    const msg = JSON.stringify({ t: 'call', a: [s] });
    const b = performance.now();
    if (kind === 'chunks' || kind === 'tchunks') {
      const buf = new Uint8Array(3 << 20);
      const step = 1 << 20;
      for (let i = 0; i < s.length; i += step) {
        if (kind === 'tchunks') { ws.send(s.slice(i, i + step)); continue; }
        const { written } = new TextEncoder().encodeInto(s.slice(i, i + step), buf);
        ws.send(buf.subarray(0, written));
      }
    } else if (kind === 'text') ws.send(msg);
    else if (kind === 'binary') ws.send(new TextEncoder().encode(msg));
    else fetch(`http://127.0.0.1:${port}/up`, { method: 'POST', body: msg });
    const c = performance.now();
    return { stringify: b - a, send: c - b };
  }, [kind, MiB, port]);
  await p;
  console.log(kind, JSON.stringify(inPage), 'all bytes at server after', doneAt - t0, 'ms (incl. string build)');
  await new Promise((r) => setTimeout(r, 300));
}
await browser.close(); server.close();
