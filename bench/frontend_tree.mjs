// The endpoint tree of the traffic page in headless Chromium: the frame times while a tree of
// about 10,000 nodes (one host, 2,500 paths of /api/vN/itemN/detail, two methods each: 5,000
// groups, the most the back end sends, all expanded) scrolls from top to bottom, and while
// live traffic arrives: paced by wrk at VANTRELL_BENCH_RATE requests/s (10,000) for
// VANTRELL_BENCH_SECONDS (10) when wrk is installed (Debian's wrk; benchmarking only),
// otherwise VANTRELL_BENCH_LIVE requests (20000) as fast as 32 connections of this process
// send them. The live paths are 500 new ones (/live/N), so that the tree changes as it reloads.
//
//   node bench/frontend_tree.mjs
// Needs the built front end and harness (bench/pages_common.mjs says which build).
// VANTRELL_BENCH_PATHS another number of paths (2500); VANTRELL_BENCH_CPUS sets the load and
// the browser apart on the processors (bench/pages_common.mjs).
import { createRequire } from 'node:module';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import http from 'node:http';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startHarness } from '../frontend/e2e/harness.js';
import {
  benchBuild, frameFigures, launchChromium, loadAverage, pinBenchProcesses, pinnedCommand, quantile,
  startBenchProxy, startFrames, stopFrames,
} from './pages_common.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const { chromium } = createRequire(join(root, 'frontend/package.json'))('playwright-core');
const paths = Number(process.env.VANTRELL_BENCH_PATHS ?? 2500);
const live = Number(process.env.VANTRELL_BENCH_LIVE ?? 20000);
const rate = Number(process.env.VANTRELL_BENCH_RATE ?? 10000);
const seconds = Number(process.env.VANTRELL_BENCH_SECONDS ?? 10);
const LIMIT_MS = 180000;
const { harness: binary, dist } = benchBuild();

function upstream() {
  const server = http.createServer((req, res) => {
    req.resume();
    res.writeHead(200, { 'Content-Type': 'text/plain' }).end('ok');
  });
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok(server)));
}

// Sends [method, path] pairs through the proxy, 32 at a time over kept-alive connections;
// answers the requests per second.
async function send(proxyPort, origin, requests) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 32 });
  let next = 0;
  const one = ([method, path]) =>
    new Promise((ok, fail) => {
      const req = http.request(
        { host: '127.0.0.1', port: proxyPort, path: origin + path, method, agent, timeout: LIMIT_MS,
          headers: { Host: new URL(origin).host } },
        (res) => res.resume().on('end', ok),
      );
      req.on('error', fail);
      req.end();
    });
  const worker = async () => {
    while (next < requests.length) await one(requests[next++]);
  };
  const started = performance.now();
  try {
    await Promise.all(Array.from({ length: 32 }, worker));
  } finally {
    agent.destroy();
  }
  return (requests.length * 1000) / (performance.now() - started);
}

function hasWrk() {
  try {
    execFileSync('wrk', ['--version'], { stdio: 'ignore' });
    return true;
  } catch (err) {
    return err.code !== 'ENOENT'; // wrk --version exits 1
  }
}

// wrk paced at `rate` requests/s in all: each of its connections waits its share between
// requests, 25 ms (long beside a request's own round trip, so that the pace is near the one
// asked for). Answers the requests per second wrk reports.
function paced(proxyPort, origin) {
  const dir = mkdtempSync(join(tmpdir(), 'vt-tree-'));
  const conns = Math.min(512, Math.max(16, Math.round((rate * 25) / 1000)));
  const script = join(dir, 'paced.lua');
  writeFileSync(
    script,
    `local n = 0\n` +
      `request = function() n = n + 1; return wrk.format("GET", "${origin}/live/" .. (n % 500), ` +
      `{ Host = "${new URL(origin).host}" }) end\n` +
      `function delay() return ${Math.max(1, Math.round((conns * 1000) / rate))} end\n`,
  );
  return new Promise((ok, fail) => {
    const child = spawn(...pinnedCommand('wrk', ['-t2', `-c${conns}`, `-d${seconds}s`, '-s', script,
      `http://127.0.0.1:${proxyPort}`]));
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    child.on('error', fail);
    child.on('close', (code) => {
      rmSync(dir, { recursive: true, force: true });
      const served = /Requests\/sec:\s*([\d.]+)/.exec(out);
      if (code !== 0 || !served) fail(new Error(`wrk failed (${code}): ${out}`));
      else ok(Number(served[1]));
    });
  });
}

// The page's main-thread tasks in a trace: each task's processor time (its time on the
// thread, which a loaded machine does not stretch the way it stretches the frame gaps).
function taskTimes(trace) {
  const events = JSON.parse(trace.toString()).traceEvents;
  const main = new Set(
    events
      .filter((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain')
      .map((e) => `${e.pid}:${e.tid}`),
  );
  const tasks = events
    .filter((e) => e.ph === 'X' && e.name === 'ThreadControllerImpl::RunTask' && main.has(`${e.pid}:${e.tid}`))
    .sort((a, b) => a.ts - b.ts);
  // a task run inside another (a nested loop) counts with the outer one only
  const outer = [];
  for (const e of tasks) {
    const last = outer.at(-1);
    if (last && e.ts < last.ts + last.dur) continue;
    outer.push(e);
  }
  return outer.map((e) => (e.tdur ?? e.dur) / 1000);
}

const taskFigures = (tasks) =>
  `main-thread tasks: p95 ${quantile(tasks, 0.95).toFixed(1)} ms, longest ${Math.max(...tasks).toFixed(1)} ms ` +
  `of processor time, ${tasks.filter((t) => t > 50).length} over 50 ms, ${tasks.reduce((a, b) => a + b, 0).toFixed(0)} ms in all`;

const shownTotal = (page) =>
  page.evaluate(() =>
    Number(document.querySelector('.vt-page__subtitle')?.textContent.replace(/\D/g, '') ?? 0),
  );

const harness = await startHarness(binary, dist);
const server = await upstream();
const origin = `http://127.0.0.1:${server.address().port}`;
const browser = await launchChromium(chromium);
try {
  const port = await startBenchProxy(harness);
  const requests = [];
  for (let i = 0; i < paths; i++) {
    for (const m of ['GET', 'POST']) requests.push([m, `/api/v${i % 5}/item${i}/detail`]);
  }
  await send(port, origin, requests);

  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  await page.goto(harness.page);
  await page.getByRole('link', { name: 'Трафик' }).click({ timeout: LIMIT_MS });
  const tree = page.locator('.endpoint-tree__list');
  const loaded = performance.now();
  await page.locator('[data-node$="/api"]').first().waitFor({ timeout: LIMIT_MS });
  await page.getByRole('button', { name: 'Развернуть все ветви' }).click();
  await page.locator('[data-node$="/item0"]').waitFor({ timeout: LIMIT_MS });
  const shownMs = performance.now() - loaded;
  const nodes = await tree.evaluate((el) => Math.round(el.scrollHeight / 26));
  const pinned = pinBenchProcesses();

  await browser.startTracing(page, { categories: ['toplevel', 'disabled-by-default-devtools.timeline'] });
  await startFrames(page);
  await tree.evaluate(
    (el) =>
      new Promise((done) => {
        const step = () => {
          el.scrollTop += 120;
          if (el.scrollTop + el.clientHeight >= el.scrollHeight) done();
          else requestAnimationFrame(step);
        };
        requestAnimationFrame(step);
      }),
  );
  const scroll = await stopFrames(page);
  const scrollTasks = taskTimes(await browser.stopTracing());

  await tree.evaluate((el) => (el.scrollTop = 0));
  // Chromium's long animation frames of the live run: what a slow frame spent on scripts and
  // on its rendering.
  await page.evaluate(() => {
    window.__longFrames = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) {
        const scripts = e.scripts.map((x) => `${x.invoker} ${Math.round(x.duration)} ms${x.sourceFunctionName ? ` (${x.sourceFunctionName} at ${x.sourceURL.split("/").pop()}:${x.sourceCharPosition})` : ""}`);
        const render = e.renderStart ? e.startTime + e.duration - e.renderStart : 0;
        window.__longFrames.push({ ms: e.duration, render, scripts });
      }
    }).observe({ type: 'long-animation-frame' });
  });
  const before = await shownTotal(page);
  await browser.startTracing(page, { categories: ['toplevel', 'disabled-by-default-devtools.timeline'] });
  await startFrames(page);
  const began = performance.now();
  const wrk = hasWrk();
  const served = wrk
    ? await paced(port, origin)
    : await send(port, origin, Array.from({ length: live }, (_, k) => ['GET', `/live/${k % 500}`]));
  const sentMs = performance.now() - began;
  const arrived = (await shownTotal(page)) - before;
  await page.waitForTimeout(4000); // the last batches and the tree's reload after them
  const during = await stopFrames(page);
  const liveTasks = taskTimes(await browser.stopTracing());

  console.log(`endpoint tree of ~${nodes} rows (${paths} paths, 2 methods), headless Chromium`);
  console.log(`tree shown and expanded after ${shownMs.toFixed(0)} ms`);
  if (pinned) console.log(pinned);
  console.log(`scrolling top to bottom: ${frameFigures(scroll)}`);
  console.log(`  ${taskFigures(scrollTasks)}`);
  const how = wrk ? `wrk paced at ${rate}/s for ${seconds} s` : `${live} requests from 32 connections`;
  console.log(
    `live traffic (${how}): served ${served.toFixed(0)}/s, shown ${((arrived * 1000) / sentMs).toFixed(0)}/s; ` +
      `${frameFigures(during)}`,
  );
  console.log(`  ${taskFigures(liveTasks)}`);
  const longFrames = await page.evaluate(() => window.__longFrames.sort((a, b) => b.ms - a.ms));
  console.log(`  long animation frames: ${longFrames.length}`);
  for (const f of longFrames.slice(0, 3)) {
    console.log(
      `    ${f.ms.toFixed(0)} ms, rendering ${f.render.toFixed(0)} ms; scripts: ${f.scripts.join(', ') || 'none'}`,
    );
  }
  console.log(`after the run: ${loadAverage()}`);
} finally {
  await browser.close();
  await new Promise((ok) => server.close(ok));
  await harness.stop();
}
