// Requests per second of one mock server endpoint under wrk (16 connections), with the mock
// servers page closed and with its journal open and live in headless Chromium, beside
// @mockoon/cli serving the same endpoint; printed as figures and ratios. The aim: the live
// journal costs under 10 %.
//
//   node bench/mock_server_peer.mjs [seconds]
// Needs the built front end and harness, wrk (Debian package), and @mockoon/cli 9.9.0
// installed with npm into a folder outside the repository (for benchmarking only); its
// mockoon-cli is named by VANTRELL_MOCKOON. Which build: bench/pages_common.mjs.
import { createRequire } from 'node:module';
import { execFile, spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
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
const LIMIT_MS = 60000;
const { harness: binary, dist } = benchBuild();
const mockoon = process.env.VANTRELL_MOCKOON;
if (!mockoon) {
  console.error('VANTRELL_MOCKOON is not set (the mockoon-cli of @mockoon/cli 9.9.0)');
  process.exit(2);
}
const BODY = '{"ok":true}';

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

  const closed = await wrk(url);
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(`${harness.page}#/mock-servers`);
  await page.getByRole('tab', { name: /^Журнал/ }).click({ timeout: LIMIT_MS });
  const live = await wrk(url);
  const shown = await page.locator('.ms-journal__count').innerText();
  await page.close();
  await harness.call('MockServerService.Stop', [server.id]);

  const peerPort = await freePort();
  const data = join(scratch, 'environment.json');
  writeFileSync(data, JSON.stringify(mockoonEnvironment(peerPort)));
  peer = spawn(mockoon, ['start', '--data', data, '--disable-log-to-file'], { stdio: 'ignore' });
  await listening(peerPort);
  const theirs = await wrk(`http://127.0.0.1:${peerPort}/hello`);

  const f = (x) => x.toFixed(0).padStart(8);
  console.log(`wrk, 16 connections, ${seconds} s each, GET /hello answering ${BODY}`);
  console.log(`page closed    ${f(closed)} req/s   ours/mockoon ${(closed / theirs).toFixed(2)}`);
  console.log(`journal live   ${f(live)} req/s   ours/mockoon ${(live / theirs).toFixed(2)}   (journal showed ${shown})`);
  console.log(`mockoon 9.9.0  ${f(theirs)} req/s`);
  console.log(`the live journal costs ${((1 - live / closed) * 100).toFixed(1)} % (aim: under 10 %)`);
  console.log(`after the run: ${loadAverage()}`);
} finally {
  peer?.kill('SIGTERM');
  await browser.close();
  await harness.stop();
  rmSync(scratch, { recursive: true, force: true });
}
