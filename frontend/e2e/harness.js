// Starts vantrell-harness with HOME and the XDG folders in a fresh temporary folder, and
// runs its commands (call, dialog, recorded) against the running back end.
import { spawn, execFile, execFileSync } from 'node:child_process';
import {
  chmodSync,
  copyFileSync,
  linkSync,
  mkdtempSync,
  mkdirSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

import { LIMIT_MS } from './wait.js';
const TRUST_TOOLS = ['certutil', 'update-ca-certificates', 'update-ca-trust', 'trust'];

// Stand-ins for the system's trust tools, first on PATH: each records its arguments in
// tools.log and succeeds, so no test ever touches the machine's trust store.
function fakeTrustTools(root) {
  const bin = join(root, 'bin');
  mkdirSync(bin, { recursive: true });
  const log = join(root, 'tools.log');
  for (const name of TRUST_TOOLS) {
    const path = join(bin, name);
    writeFileSync(path, `#!/bin/sh\necho "${name} $*" >> '${log}'\n`);
    chmodSync(path, 0o755);
  }
  return { bin, log };
}

// An authority and a certificate for 127.0.0.1 that the test's HTTPS upstream presents; the
// harness trusts the authority through SSL_CERT_FILE, never through the machine's store.
function upstreamTls(root) {
  const dir = join(root, 'upstream-tls');
  mkdirSync(dir, { recursive: true });
  const f = (name) => join(dir, name);
  const ssl = (...args) => execFileSync('openssl', args, { stdio: ['ignore', 'ignore', 'pipe'] });
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  ssl('req', '-x509', ...ec, '-keyout', f('ca.key'), '-out', f('ca.pem'), '-days', '2',
    '-subj', '/CN=Vantrell test upstream authority');
  ssl('req', ...ec, '-keyout', f('leaf.key'), '-out', f('leaf.csr'), '-subj', '/CN=127.0.0.1');
  writeFileSync(f('leaf.ext'), 'subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n');
  ssl('x509', '-req', '-in', f('leaf.csr'), '-CA', f('ca.pem'), '-CAkey', f('ca.key'),
    '-CAcreateserial', '-days', '2', '-extfile', f('leaf.ext'), '-out', f('leaf.pem'));
  return {
    caFile: f('ca.pem'),
    key: readFileSync(f('leaf.key')),
    cert: readFileSync(f('leaf.pem')),
  };
}

// The harness as an installed AppImage: a link to (or, across file systems, a copy of) the
// binary, named by APPIMAGE, so the update controller finds an installation it may replace.
function appImage(binary, root) {
  const dir = join(root, 'app');
  mkdirSync(dir, { recursive: true });
  const path = join(dir, 'Vantrell.AppImage');
  try {
    linkSync(binary, path);
  } catch {
    copyFileSync(binary, path);
    chmodSync(path, 0o755);
  }
  return path;
}

// Options: `env`, variables added to the harness's environment; `appImage`, run it as an
// installed AppImage; `prepare(env)`, called before the start (to write files the start
// reads, below env.XDG_DATA_HOME or env.XDG_CONFIG_HOME).
export async function startHarness(binary, dist, options = {}) {
  const root = mkdtempSync(join(tmpdir(), 'vt-frontend-'));
  const tools = fakeTrustTools(root);
  const trustRoot = join(root, 'trust');
  mkdirSync(trustRoot, { recursive: true });
  const tls = upstreamTls(root);
  const env = {
    ...process.env,
    SSL_CERT_FILE: tls.caFile,
    PATH: `${tools.bin}:${process.env.PATH ?? ''}`,
    VANTRELL_HARNESS_TRUST_ROOT: trustRoot,
    HOME: join(root, 'home'),
    XDG_DATA_HOME: join(root, 'data'),
    XDG_CONFIG_HOME: join(root, 'config'),
    XDG_CACHE_HOME: join(root, 'cache'),
  };
  Object.assign(env, options.env ?? {});
  let program = binary;
  if (options.appImage) {
    program = appImage(binary, root);
    Object.assign(env, { APPIMAGE: program, APPDIR: '' });
  }
  mkdirSync(env.HOME, { recursive: true });
  await options.prepare?.(env);
  const child = spawn(program, ['serve', '--dist', dist], { env, stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const ready = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the harness did not start')), LIMIT_MS);
    lines.once('line', (line) => {
      clearTimeout(timer);
      resolve(JSON.parse(line));
    });
    child.once('exit', (code) => reject(new Error(`the harness ended with ${code}`)));
  });

  function run(args) {
    return new Promise((resolve, reject) => {
      execFile(binary, args, { env, timeout: LIMIT_MS }, (err, stdout) => {
        if (err && err.code !== 1) reject(err);
        else resolve({ code: err ? err.code : 0, out: stdout.trim() });
      });
    });
  }

  return {
    root,
    home: env.HOME,
    toolsLog: tools.log,
    upstreamTls: tls,
    configDir: join(env.XDG_CONFIG_HOME, 'vantrell'),
    dataDir: join(env.XDG_DATA_HOME, 'vantrell'),
    page: ready.page,
    bridge: ready.bridge,
    async call(method, args = []) {
      const r = await run(['call', ready.bridge, method, JSON.stringify(args)]);
      if (r.code !== 0) throw new Error(`${method}: ${r.out}`);
      return JSON.parse(r.out);
    },
    async dialog(answer) {
      const r = await run(['dialog', ready.bridge, JSON.stringify(answer)]);
      if (r.code !== 0) throw new Error(`dialog: ${r.out}`);
    },
    async recorded() {
      const r = await run(['recorded', ready.bridge]);
      if (r.code !== 0) throw new Error(`recorded: ${r.out}`);
      return JSON.parse(r.out);
    },
    async stop() {
      const ended = new Promise((resolve) => child.once('exit', resolve));
      child.stdin.end();
      const timer = setTimeout(() => child.kill('SIGKILL'), LIMIT_MS);
      const code = await ended;
      clearTimeout(timer);
      rmSync(root, { recursive: true, force: true });
      return code;
    },
  };
}
