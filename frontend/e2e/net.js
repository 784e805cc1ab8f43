// The browser flows' network: a local upstream (plain or TLS) and requests sent through the
// proxy.
import http from 'node:http';
import https from 'node:https';
import net from 'node:net';
import { readFileSync } from 'node:fs';
import { gzipSync } from 'node:zlib';
import { LIMIT_MS, until } from './wait.js';

// A 1×1 PNG.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  'base64',
);
export const JSON_BODY = JSON.stringify({ items: [{ id: 1, name: 'доставлен' }] });

// Answers by path; every request it received is kept in `seen` (method, url, headers, body).
function answer(seen) {
  return (req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks).toString('utf8');
      seen.push({ method: req.method, url: req.url, headers: req.headers, body });
      const path = req.url.split('?')[0];
      if (path === '/api/items') {
        res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON_BODY);
      } else if (path === '/img.png') {
        res.writeHead(200, { 'Content-Type': 'image/png' }).end(PNG);
      } else if (path === '/gz') {
        res.writeHead(200, { 'Content-Type': 'text/plain', 'Content-Encoding': 'gzip' });
        res.end(gzipSync('сжатый ответ'));
      } else if (path.startsWith('/page/') || path.startsWith('/bp/') || path.startsWith('/form')) {
        res.writeHead(200, { 'Content-Type': 'text/plain' }).end(`ok ${path}`);
      } else if (path === '/secure') {
        res.writeHead(200, { 'Content-Type': 'application/json' }).end('{"secure":true}');
      } else {
        res.writeHead(404, { 'Content-Type': 'text/plain' }).end('нет');
      }
    });
  };
}

function listen(server) {
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

export function upstream() {
  const seen = [];
  const server = http.createServer(answer(seen));
  server.seen = seen;
  return listen(server);
}

// `tls` holds the key and certificate the harness's SSL_CERT_FILE vouches for.
export function tlsUpstream(tls) {
  const seen = [];
  const server = https.createServer({ key: tls.key, cert: tls.cert }, answer(seen));
  server.seen = seen;
  return listen(server);
}

export const closeServer = (server) =>
  new Promise((resolve) => {
    server.closeAllConnections?.();
    server.close(() => resolve());
  });

const tryPort = (wanted) =>
  new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', (err) => (err.code === 'EADDRINUSE' ? resolve(null) : reject(err)));
    s.listen(wanted, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });

// The first port of the range the system hands out for port 0 and outgoing connections.
function ephemeralStart() {
  try {
    return Number(readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8').trim().split(/\s+/)[0]);
  } catch {
    return 32768;
  }
}

// A port free now that a flow may keep using across stops and starts (the proxy's, a mock
// server's). It lies below the system's ephemeral range, so no other test binding port 0 or
// connecting out is handed it while its owner is stopped.
export async function freePort() {
  const top = ephemeralStart();
  const bottom = Math.min(10000, top - 1000);
  for (let i = 0; i < 50; i++) {
    const port = await tryPort(bottom + Math.floor(Math.random() * (top - bottom)));
    if (port) return port;
  }
  return tryPort(0);
}

// One request in absolute form, as a client configured with the proxy sends it; answers the
// status and the body text.
export function viaProxy(proxyPort, target, { method = 'GET', body = '', headers = {}, agent } = {}) {
  return new Promise((resolve, reject) => {
    const u = new URL(target);
    const req = http.request(
      {
        host: '127.0.0.1',
        port: proxyPort,
        method,
        path: target,
        headers: { Host: u.host, 'Accept-Encoding': 'gzip', ...headers },
        timeout: LIMIT_MS * 2,
        agent,
      },
      (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () =>
          resolve({ status: res.statusCode, body: Buffer.concat(chunks).toString('utf8') }),
        );
      },
    );
    req.on('error', reject);
    req.on('timeout', () => req.destroy(new Error('proxy timed out')));
    req.end(body);
  });
}

// A flow that failed half-way leaves no running proxy (or paused exchange) to the next one.
export async function stopProxy(harness) {
  await harness.call('BreakpointService.ReleaseAll').catch(() => {});
  await harness.call('ProxyService.Stop').catch(() => {});
}

// Opens the traffic page and starts the proxy from it; answers the port it listens on and
// the state label.
export async function startProxy(page) {
  await page.getByRole('link', { name: 'Трафик' }).click();
  await page.getByRole('heading', { name: 'Трафик' }).waitFor();
  await page.getByRole('button', { name: 'Запустить', exact: true }).click();
  const state = page.getByTestId('proxy-state');
  await until(async () => /^слушает 127\.0\.0\.1:\d+$/.test(await state.innerText()), 'the proxy runs');
  return { port: Number((await state.innerText()).split(':').pop()), state };
}
