// The desktop program beside mitmweb shown in headless Chromium, one run each: the time from
// launch to the shown window (ours: the window "Vantrell" mapped, by xdotool; mitmweb: its
// page drawn), the memory of every process once idle (RSS and PSS summed over the process
// tree: ours with WebKit's processes, mitmweb with Chromium's), and the round trip of a null
// call page -> back end -> page (ours by desktop_bridge_bench; mitmweb a GET /flows from its
// page). Run through bench/desktop_start.sh, which provides the display and session bus.
import { createRequire } from 'node:module';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const { chromium } = createRequire(join(root, 'frontend/package.json'))('playwright-core');
const program = process.env.VANTRELL_BIN ?? join(root, 'build/release/vantrell');
const bridgeBench =
  process.env.DESKTOP_BRIDGE_BENCH ?? join(root, 'build/release/bench/desktop_bridge_bench');
const settleMs = Number(process.env.SETTLE_MS ?? 5000);
const calls = Number(process.argv[2] ?? 1000);
const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

const freePort = () =>
  new Promise((ok, fail) => {
    const s = createServer();
    s.once('error', fail);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => ok(port));
    });
  });

// RSS and PSS in KiB summed over `pids` and all their descendants (with `children`, over
// the descendants of `pids` only).
function treeMemory(pids, children = false) {
  const parent = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      parent.set(Number(d), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {}
  }
  const tree = new Set(pids);
  for (let grew = true; grew; ) {
    grew = false;
    for (const [pid, ppid] of parent) {
      if (tree.has(ppid) && !tree.has(pid)) {
        tree.add(pid);
        grew = true;
      }
    }
  }
  if (children) for (const pid of pids) tree.delete(pid);
  let rss = 0, pss = 0;
  for (const pid of tree) {
    try {
      const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      rss += Number(/^Rss:\s+(\d+)/m.exec(text)[1]);
      pss += Number(/^Pss:\s+(\d+)/m.exec(text)[1]);
    } catch {}
  }
  return { rss, pss, processes: tree.size };
}

function windowShown() {
  try {
    execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Vantrell$'], { stdio: 'pipe' });
    return true;
  } catch {
    return false;
  }
}

async function ours() {
  const home = mkdtempSync(join(tmpdir(), 'vt-desktop-'));
  const t0 = performance.now();
  const child = spawn(program, [], { env: { ...process.env, HOME: home }, stdio: 'ignore' });
  let start = null;
  while (start === null && performance.now() - t0 < 60000) {
    if (windowShown()) start = performance.now() - t0;
    else await sleep(10);
  }
  if (start === null) throw new Error('the window "Vantrell" did not show');
  await sleep(settleMs);
  const mem = treeMemory([child.pid]);
  const ended = new Promise((ok) => child.once('exit', ok));
  child.kill('SIGTERM');
  await ended;
  rmSync(home, { recursive: true, force: true });
  const out = execFileSync(bridgeBench, [String(calls)], { encoding: 'utf8' });
  const rtt = Number(/mean_ms=(\S+)/.exec(out)[1]);
  return { start, mem, rtt };
}

async function mitmweb() {
  const [web, proxy] = [await freePort(), await freePort()];
  const home = mkdtempSync(join(tmpdir(), 'vt-mitmweb-'));
  const t0 = performance.now();
  const child = spawn(
    'mitmweb',
    ['--no-web-open-browser', '--web-host', '127.0.0.1', '--web-port', String(web),
      '--listen-host', '127.0.0.1', '--listen-port', String(proxy)],
    { env: { ...process.env, HOME: home }, stdio: ['ignore', 'pipe', 'pipe'] },
  );
  const listening = new Promise((ok, fail) => {
    const timer = setTimeout(() => fail(new Error('mitmweb did not start')), 30000);
    const seen = (chunk) => {
      if (String(chunk).includes('Web server listening')) {
        clearTimeout(timer);
        ok();
      }
    };
    child.stdout.on('data', seen);
    child.stderr.on('data', seen);
  });
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
  const page = await browser.newPage();
  await listening;
  await page.goto(`http://127.0.0.1:${web}/`, { waitUntil: 'commit' });
  await page.waitForSelector('#mitmproxy header, #mitmproxy nav', { state: 'visible' });
  const start = performance.now() - t0;
  await sleep(settleMs);
  // By now this script's only children are mitmweb and Chromium.
  const mem = treeMemory([process.pid], true);
  const rtt = await page.evaluate(async (n) => {
    for (let i = 0; i < 20; i++) await (await fetch('/flows')).text();
    const t0 = performance.now();
    for (let i = 0; i < n; i++) await (await fetch('/flows')).text();
    return (performance.now() - t0) / n;
  }, calls);
  await browser.close();
  const ended = new Promise((ok) => child.once('exit', ok));
  child.kill('SIGTERM');
  await ended;
  rmSync(home, { recursive: true, force: true });
  return { start, mem, rtt };
}

const a = await ours();
const b = await mitmweb();
const mib = (kb) => (kb / 1024).toFixed(1);
const ratio = (x, y) => (x / y).toFixed(2);
console.log(`one run each under Xvfb; memory ${settleMs / 1000} s after the window/page showed`);
console.log(`${''.padEnd(30)} ${'vantrell'.padStart(10)} ${'mitmweb'.padStart(10)} ${'ratio'.padStart(7)}`);
const row = (name, x, y, f) =>
  console.log(`${name.padEnd(30)} ${f(x).padStart(10)} ${f(y).padStart(10)} ${ratio(x, y).padStart(7)}`);
const ms = (x) => x.toFixed(1);
row('start to shown, ms', a.start, b.start, ms);
row('idle RSS, all processes, MiB', a.mem.rss, b.mem.rss, mib);
row('idle PSS, all processes, MiB', a.mem.pss, b.mem.pss, mib);
row(`null call, mean of ${calls}, ms`, a.rtt, b.rtt, (x) => x.toFixed(3));
console.log(`processes: vantrell ${a.mem.processes}, mitmweb with Chromium ${b.mem.processes}`);
