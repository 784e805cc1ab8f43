// The desktop program's start as a user sees it, watched on the X display by first_frame:
// the time from launch to the window mapped and to the page's first drawn frame, and the
// colours on the way (the window's background before the page draws, the page's own and the
// menu bar's), with a fresh HOME and with one used before, in the light and in the dark
// theme. Then the memory of every process once idle (RSS and PSS summed over the program and
// WebKit's processes) and the round trip of a null call page -> back end -> page
// (desktop_bridge_bench). Run through bench/desktop_start.sh, which provides the display and
// the session bus.
//
//   node desktop_start.mjs [runs of each case] [null calls]
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const program = process.env.VANTRELL_BIN ?? join(root, 'build/release/vantrell');
const bench = process.env.VANTRELL_BENCH_DIR ?? join(root, 'build/release/bench');
const settleMs = Number(process.env.SETTLE_MS ?? 5000);
const runs = Number(process.argv[2] ?? 5);
const calls = Number(process.argv[3] ?? 1000);
const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

// RSS and PSS in KiB summed over `pid` and all its descendants.
function treeMemory(pid) {
  const parent = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      parent.set(Number(d), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {}
  }
  const tree = new Set([pid]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const [p, pp] of parent) {
      if (tree.has(pp) && !tree.has(p)) {
        tree.add(p);
        grew = true;
      }
    }
  }
  let rss = 0, pss = 0;
  for (const p of tree) {
    try {
      const text = readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      rss += Number(/^Rss:\s+(\d+)/m.exec(text)[1]);
      pss += Number(/^Pss:\s+(\d+)/m.exec(text)[1]);
    } catch {}
  }
  return { rss, pss, processes: tree.size };
}

// A HOME of its own, with the theme set in its settings when one is asked for.
function newHome(theme) {
  const home = mkdtempSync(join(tmpdir(), 'vt-desktop-'));
  if (theme) {
    mkdirSync(join(home, '.config/vantrell'), { recursive: true });
    writeFileSync(join(home, '.config/vantrell/settings.json'), JSON.stringify({ appearance: theme }));
  }
  return home;
}

// One start in `home`: first_frame's figures, and the memory `settle` ms after the page drew.
async function start(home, settle = 0) {
  const env = { ...process.env, HOME: home };
  for (const k of ['XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME']) delete env[k];
  const watch = spawn(join(bench, 'first_frame'), ['-timeout', '60000', '--', program], {
    env,
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const lines = createInterface({ input: watch.stdout });
  let pid = 0;
  let result = null;
  const ended = new Promise((ok) => watch.once('exit', ok));
  for await (const line of lines) {
    if (line.startsWith('pid=')) pid = Number(line.slice(4));
    if (line.startsWith('mapped_ms=')) {
      result = Object.fromEntries(line.split(' ').map((kv) => kv.split('=')));
      break;
    }
  }
  if (!result) throw new Error('the page was not drawn (see first_frame above)');
  let mem = null;
  if (settle > 0) {
    await sleep(settle);
    mem = treeMemory(pid);
  }
  watch.stdin.end();
  const status = await ended;
  if (status !== 0) throw new Error(`the program ended with ${status}`);
  return { mapped: Number(result.mapped_ms), drawn: Number(result.drawn_ms), ...result, mem };
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

console.log(`${runs} runs of each case under Xvfb; the sandbox is ${
  process.env.WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS ? 'OFF' : 'on'}`);
console.log(
  `${'case'.padEnd(18)} ${'mapped ms'.padStart(10)} ${'drawn ms'.padStart(10)} ${'min'.padStart(7)} ${'max'.padStart(7)}  colours (before page, page, menu bar; frames before the page light/dark)`,
);
let memory = null;
for (const theme of ['light', 'dark']) {
  for (const kind of ['fresh', 'reused']) {
    const got = [];
    const reused = kind === 'reused' ? newHome(theme) : null;
    if (reused) await start(reused); // the first start makes its folders and caches
    for (let i = 0; i < runs; i++) {
      const home = reused ?? newHome(theme);
      const last = theme === 'light' && kind === 'reused' && i === runs - 1;
      got.push(await start(home, last ? settleMs : 0));
      if (last) memory = got.at(-1).mem;
      if (!reused) rmSync(home, { recursive: true, force: true });
    }
    if (reused) rmSync(reused, { recursive: true, force: true });
    const drawn = got.map((g) => g.drawn);
    const tail = got.at(-1);
    console.log(
      `${`${theme}, ${kind} HOME`.padEnd(18)} ${median(got.map((g) => g.mapped)).toFixed(0).padStart(10)} ${median(drawn).toFixed(0).padStart(10)} ${Math.min(...drawn).toFixed(0).padStart(7)} ${Math.max(...drawn).toFixed(0).padStart(7)}  ${tail.first_bg} ${tail.drawn_bg} ${tail.menu_bg}; ${got.map((g) => `${g.light}/${g.dark}`).join(' ')}`,
    );
  }
}
const mib = (kb) => (kb / 1024).toFixed(1);
console.log(
  `idle memory ${settleMs / 1000} s after the page drew: RSS ${mib(memory.rss)} MiB, PSS ${mib(memory.pss)} MiB over ${memory.processes} processes`,
);
const bridgeBench = join(bench, 'desktop_bridge_bench');
if (existsSync(bridgeBench)) {
  const out = execFileSync(bridgeBench, [String(calls)], { encoding: 'utf8' });
  console.log(`null call, mean of ${calls}: ${Number(/mean_ms=(\S+)/.exec(out)[1]).toFixed(3)} ms`);
}
