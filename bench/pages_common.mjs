// What the page benchmarks share: free ports, mitmweb (Debian package mitmproxy, for
// benchmarking only) beside our page, the headless browser and a workspace in the harness.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const freePort = () =>
  new Promise((ok, fail) => {
    const s = createServer();
    s.once('error', fail);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => ok(port));
    });
  });

// mitmweb with its web page and its proxy on free local ports, HOME in a temporary folder.
export async function startMitmweb() {
  const [web, proxy] = [await freePort(), await freePort()];
  const home = mkdtempSync(join(tmpdir(), 'vt-mitmweb-'));
  const child = spawn(
    'mitmweb',
    ['--no-web-open-browser', '--web-host', '127.0.0.1', '--web-port', String(web),
      '--listen-host', '127.0.0.1', '--listen-port', String(proxy)],
    { env: { ...process.env, HOME: home }, stdio: ['ignore', 'pipe', 'pipe'] },
  );
  await new Promise((ok, fail) => {
    const timer = setTimeout(() => fail(new Error('mitmweb did not start')), 30000);
    const seen = (chunk) => {
      if (String(chunk).includes('Web server listening')) {
        clearTimeout(timer);
        ok();
      }
    };
    child.stdout.on('data', seen);
    child.stderr.on('data', seen);
    child.once('exit', (code) => fail(new Error(`mitmweb ended with ${code}`)));
  });
  return {
    url: `http://127.0.0.1:${web}/`,
    proxyPort: proxy,
    stop() {
      child.kill('SIGTERM');
      rmSync(home, { recursive: true, force: true });
    },
  };
}

export const launchChromium = (chromium) =>
  chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run'],
  });

// Opens a fresh workspace "Bench" in the harness's home folder.
export async function openBenchWorkspace(harness) {
  mkdirSync(join(harness.home, 'bench'), { recursive: true });
  await harness.call('WorkspaceService.Create', [join(harness.home, 'bench'), 'Bench']);
}
