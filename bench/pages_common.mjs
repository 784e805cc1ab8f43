// What the page benchmarks share: the build they run against, free ports, the headless browser
// and a workspace in the harness.
//
// The build: by default the release build in build/release, made with
//   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTRELL_BENCH=OFF
//   cmake --build build/release --target vantrell-harness vantrell-frontend
// VANTRELL_BENCH_BUILD names another build folder (build/test for the sanitizer build);
// VANTRELL_HARNESS a harness binary and VANTRELL_DIST a built front end, each taking the place
// of the folder's. Every benchmark prints the build, the time and the load average first.
import { existsSync, mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:net';
import { cpus, loadavg } from 'node:os';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');

// The kind of build a folder holds, from its CMake cache: "Release", or "Debug with
// sanitizers" and the like; "unknown" when the binary lies outside a build folder.
function buildKind(binary) {
  for (let dir = dirname(binary); dir !== dirname(dir); dir = dirname(dir)) {
    const cache = join(dir, 'CMakeCache.txt');
    if (!existsSync(cache)) continue;
    const text = readFileSync(cache, 'utf8');
    const value = (name) => new RegExp(`^${name}:[A-Z]+=(.*)$`, 'm').exec(text)?.[1] ?? '';
    const type = value('CMAKE_BUILD_TYPE') || 'no build type';
    return /^(ON|TRUE|1)$/i.test(value('VANTRELL_SANITIZE')) ? `${type} with sanitizers` : type;
  }
  return 'unknown';
}

export const loadAverage = () =>
  `load average ${loadavg().map((x) => x.toFixed(2)).join(' ')} on ${cpus().length} cores`;

// The harness and front end the benchmarks run (see the top of this file); prints what it
// chose with the time and the load average, and stops with a hint when the harness is missing.
export function benchBuild() {
  const folder = resolve(root, process.env.VANTRELL_BENCH_BUILD ?? 'build/release');
  const harness = resolve(
    process.env.VANTRELL_HARNESS ?? join(folder, 'internal/harness/vantrell-harness'),
  );
  const dist = resolve(process.env.VANTRELL_DIST ?? join(root, 'frontend/dist'));
  if (!existsSync(harness) || !existsSync(join(dist, 'index.html'))) {
    console.error(
      `no harness at ${harness} or no front end in ${dist}: build them with\n` +
        `  cmake --build ${relative(root, folder) || '.'} --target vantrell-harness vantrell-frontend`,
    );
    process.exit(2);
  }
  const kind = buildKind(harness);
  console.log(
    `build: ${kind} (${relative(root, harness)}); ${new Date().toISOString().slice(0, 16)} UTC, ${loadAverage()}`,
  );
  return { harness, dist, kind };
}

export const freePort = () =>
  new Promise((ok, fail) => {
    const s = createServer();
    s.once('error', fail);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => ok(port));
    });
  });


export const launchChromium = (chromium) =>
  chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run'],
  });

// VANTRELL_BENCH_CPUS="A:B" (taskset lists, e.g. "0-3:4-7") keeps the load apart from the page
// measured: this process and its children other than Chromium (the harness, a load tool
// spawned through `pinnedCommand`) on the processors A, Chromium's processes on B. Without it,
// nothing is pinned.
export const benchCpus = (() => {
  const v = process.env.VANTRELL_BENCH_CPUS ?? '';
  const [load, browser] = v.split(':');
  return load && browser ? { load, browser } : null;
})();

// Every descendant of `pid` as [pid, command line].
function descendants(pid) {
  const children = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(name));
    } catch {
      // gone meanwhile
    }
  }
  const out = [];
  const walk = (p) => {
    for (const c of children.get(p) ?? []) {
      let cmd = '';
      try {
        cmd = readFileSync(`/proc/${c}/cmdline`, 'utf8');
      } catch {
        continue;
      }
      out.push([c, cmd]);
      walk(c);
    }
  };
  walk(pid);
  return out;
}

// Pins this process's tree as `benchCpus` says (every thread of each process); answers a line
// for the report, or '' when nothing is pinned.
export function pinBenchProcesses() {
  if (!benchCpus) return '';
  const pin = (pid, cpus) => {
    try {
      execFileSync('taskset', ['-a', '-p', '-c', cpus, String(pid)], { stdio: 'ignore' });
    } catch {
      // a process gone meanwhile
    }
  };
  pin(process.pid, benchCpus.load);
  for (const [pid, cmd] of descendants(process.pid)) {
    pin(pid, /chrom/.test(cmd) ? benchCpus.browser : benchCpus.load);
  }
  return `processors: load and harness ${benchCpus.load}, Chromium ${benchCpus.browser}`;
}

// A command and its arguments, run on the load's processors when they are set apart.
export const pinnedCommand = (command, args) =>
  benchCpus ? ['taskset', ['-c', benchCpus.load, command, ...args]] : [command, args];

// Opens a fresh workspace "Bench" in the harness's home folder.
export async function openBenchWorkspace(harness) {
  mkdirSync(join(harness.home, 'bench'), { recursive: true });
  await harness.call('WorkspaceService.Create', [join(harness.home, 'bench'), 'Bench']);
}

// A fresh workspace "Bench" with the proxy started on a free port; answers that port.
export async function startBenchProxy(harness) {
  await openBenchWorkspace(harness);
  const settings = await harness.call('SettingsService.Get');
  settings.proxy.port = await freePort();
  await harness.call('SettingsService.Save', [settings]);
  const state = await harness.call('ProxyService.Start');
  return Number(state.address.split(':').pop());
}

// The page's frame times: `startFrames` begins keeping the gap between animation frames,
// `stopFrames` ends it and answers the gaps; `frameFigures` prints them.
export const startFrames = (page) =>
  page.evaluate(() => {
    window.__frames = [];
    window.__stop = false;
    let last = performance.now();
    const tick = (t) => {
      window.__frames.push(t - last);
      last = t;
      if (!window.__stop) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });

export const stopFrames = (page) =>
  page.evaluate(() => {
    window.__stop = true;
    return window.__frames.slice(1);
  });

export const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))] ?? 0;
};

export const frameFigures = (frames) =>
  `frame time: median ${quantile(frames, 0.5).toFixed(1)} ms, p95 ${quantile(frames, 0.95).toFixed(1)} ms, ` +
  `worst ${Math.max(...frames).toFixed(1)} ms over ${frames.length} frames`;
