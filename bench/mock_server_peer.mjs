// Requests per second of one mock server endpoint under wrk (16 connections), with the mock
// servers page closed and with its journal open and live in headless Chromium, beside
// @mockoon/cli serving the same endpoint; printed as figures and ratios. The aim: the live
// journal costs under 10 %.
//
//   node bench/mock_server_peer.mjs [seconds] [rounds]
// Needs the built front end and harness, wrk (Debian package), and @mockoon/cli 9.9.0
// installed with npm into a folder outside the repository (for benchmarking only); its
// mockoon-cli is named by VANTRELL_MOCKOON. Which build: bench/pages_common.mjs.
import { createRequire } from 'node:module';
import { execFile, spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startHarness } from '../frontend/e2e/harness.js';
import {
  benchBuild, freePort, launchChromium, loadAverage, openBenchWorkspace,
} from './pages_common.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const { chromium } = createRequire(join(root, 'frontend/package.json'))('playwright-core');
const seconds = Number(process.argv[2] ?? 10);
const rounds = Number(process.argv[3] ?? 3);
const LIMIT_MS = 60000;
const { harness: binary, dist } = benchBuild();
const mockoon = process.env.VANTRELL_MOCKOON;
if (!mockoon) {
  console.error('VANTRELL_MOCKOON is not set (the mockoon-cli of @mockoon/cli 9.9.0)');
  process.exit(2);
}
const BODY = '{"ok":true}';
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// Processor time (ms) used so far by the harness and the browser with all their children:
// a figure the other work on a shared machine leaves alone, unlike the requests per second.
const TICK_MS = 10; // Linux's USER_HZ of 100
function processTree(roots) {
  const parents = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parents.set(Number(name), { ppid: Number(f[1]), ticks: Number(f[11]) + Number(f[12]) });
    } catch {
      // the process ended meanwhile
    }
  }
  const wanted = new Set(roots);
  for (let grew = true; grew; ) {
    grew = false;
    for (const [pid, p] of parents) {
      if (!wanted.has(pid) && wanted.has(p.ppid)) {
        wanted.add(pid);
        grew = true;
      }
    }
  }
  return { wanted, parents };
}
function cpuMs(roots) {
  const { wanted, parents } = processTree(roots);
  let ticks = 0;
  for (const pid of wanted) ticks += parents.get(pid)?.ticks ?? 0;
  return ticks * TICK_MS;
}
// The children of this process whose names begin so (the harness, the browser).
function children(...names) {
  const { parents } = processTree([]);
  const found = [];
  for (const [pid, p] of parents) {
    if (p.ppid !== process.pid) continue;
    let comm = '';
    try {
      comm = readFileSync(`/proc/${pid}/comm`, 'utf8');
    } catch {
      continue;
    }
    if (names.some((n) => comm.startsWith(n))) found.push(pid);
  }
  return found;
}

// wrk's requests per second against one address.
function wrk(url) {
  return new Promise((ok, fail) => {
    execFile('wrk', ['-t2', '-c16', `-d${seconds}s`, url], { timeout: (seconds + 30) * 1000 }, (err, out) => {
      if (err) return fail(err);
      const m = /Requests\/sec:\s+([\d.]+)/.exec(out);
      if (!m) return fail(new Error(`no figure from wrk:\n${out}`));
      ok(Number(m[1]));
    });
  });
}

function listening(port) {
  const end = Date.now() + LIMIT_MS;
  return new Promise((ok, fail) => {
    const attempt = () => {
      const s = net.connect(port, '127.0.0.1');
      s.once('connect', () => s.end(ok));
      s.once('error', () => {
        if (Date.now() > end) fail(new Error(`nothing listens on ${port}`));
        else setTimeout(attempt, 100);
      });
    };
    attempt();
  });
}

// The same endpoint for Mockoon: GET /hello answering the JSON body.
function mockoonEnvironment(port) {
  const response = {
    uuid: 'b0000000-0000-4000-8000-000000000002', body: BODY, latency: 0, statusCode: 200,
    label: '', headers: [{ key: 'Content-Type', value: 'application/json' }], bodyType: 'INLINE',
    filePath: '', databucketID: '', sendFileAsBody: false, rules: [], rulesOperator: 'OR',
    disableTemplating: true, fallbackTo404: false, default: true, crudKey: 'id', callbacks: [],
  };
  const route = {
    uuid: 'b0000000-0000-4000-8000-000000000001', type: 'http', documentation: '', method: 'get',
    endpoint: 'hello', responses: [response], responseMode: null, streamingMode: null,
    streamingInterval: 0,
  };
  return {
    uuid: 'b0000000-0000-4000-8000-000000000000', lastMigration: 32, name: 'bench',
    endpointPrefix: '', latency: 0, port, hostname: '127.0.0.1', folders: [], routes: [route],
    rootChildren: [{ type: 'route', uuid: route.uuid }], proxyMode: false, proxyHost: '',
    proxyRemovePrefix: false, cors: false, headers: [], proxyReqHeaders: [], proxyResHeaders: [],
    data: [], callbacks: [],
    tlsOptions: { enabled: false, type: 'CERT', pfxPath: '', certPath: '', keyPath: '', caPath: '', passphrase: '' },
  };
}

const harness = await startHarness(binary, dist);
const browser = await launchChromium(chromium);
const scratch = mkdtempSync(join(tmpdir(), 'vt-mockoon-'));
let peer = null;
try {
  await openBenchWorkspace(harness);
  const server = await harness.call('MockServerService.Create', ['Bench']);
  const port = await freePort();
  await harness.call('MockServerService.Update', [server.id, server.name, port]);
  const endpoint = await harness.call('MockServerService.NewEndpoint');
  Object.assign(endpoint, { name: 'hello', method: 'GET', path: '/hello' });
  endpoint.body.text = BODY;
  await harness.call('MockServerService.SaveEndpoint', [server.id, endpoint]);
  await harness.call('MockServerService.Start', [server.id]);
  const url = `http://127.0.0.1:${port}/hello`;

  const peerPort = await freePort();
  const data = join(scratch, 'environment.json');
  writeFileSync(data, JSON.stringify(mockoonEnvironment(peerPort)));
  peer = spawn(mockoon, ['start', '--data', data, '--disable-log-to-file'], { stdio: 'ignore' });
  await listening(peerPort);

  // Rounds of the three side by side, so that a change of the machine's load between them
  // touches every figure of a round alike; the cost is taken within each round.
  const closed = [];
  const live = [];
  const theirs = [];
  const costs = [];
  let shown = '';
  const ours = { harness: children('vantrell-harnes'), browser: children('chrom') };
  const perRequest = { closed: [], live: [], browser: [] };
  const measured = async (list, cpu) => {
    const before = [cpuMs(ours.harness), cpuMs(ours.browser)];
    const rate = await wrk(url);
    list.push(rate);
    const harnessMs = cpuMs(ours.harness) - before[0];
    const browserMs = cpuMs(ours.browser) - before[1];
    cpu.push((harnessMs + browserMs) / (rate * seconds));
    if (cpu === perRequest.live) perRequest.browser.push(browserMs / (rate * seconds));
  };
  for (let r = 0; r < rounds; r++) {
    await measured(closed, perRequest.closed);
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await page.goto(`${harness.page}#/mock-servers`);
    await page.getByRole('tab', { name: /^Журнал/ }).click({ timeout: LIMIT_MS });
    await measured(live, perRequest.live);
    shown = await page.locator('.ms-journal__count').innerText();
    await page.close();
    theirs.push(await wrk(`http://127.0.0.1:${peerPort}/hello`));
    costs.push(1 - live[r] / closed[r]);
  }
  await harness.call('MockServerService.Stop', [server.id]);

  const f = (x) => x.toFixed(0).padStart(8);
  const m = { closed: median(closed), live: median(live), theirs: median(theirs) };
  console.log(`wrk, 16 connections, ${seconds} s each, GET /hello answering ${BODY}, medians of ${rounds} rounds`);
  console.log(`page closed    ${f(m.closed)} req/s   ours/mockoon ${(m.closed / m.theirs).toFixed(2)}`);
  console.log(`journal live   ${f(m.live)} req/s   ours/mockoon ${(m.live / m.theirs).toFixed(2)}   (journal showed ${shown})`);
  console.log(`mockoon 9.9.0  ${f(m.theirs)} req/s`);
  console.log(
    `the live journal costs ${(median(costs) * 100).toFixed(1)} % (aim: under 10 %; rounds: ` +
      `${costs.map((c) => (c * 100).toFixed(1)).join(', ')})`,
  );
  const us = (xs) => (median(xs) * 1000).toFixed(1);
  console.log(
    `processor time of the harness and the browser per request: page closed ${us(perRequest.closed)} µs, ` +
      `journal live ${us(perRequest.live)} µs (${us(perRequest.browser)} µs of it the browser's)`,
  );
  console.log(`after the run: ${loadAverage()}`);
} finally {
  peer?.kill('SIGTERM');
  await browser.close();
  await harness.stop();
  rmSync(scratch, { recursive: true, force: true });
}
