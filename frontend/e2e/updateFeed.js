// The update server of the browser tests: releases published by scripts/release.sh (the tool
// `make release` runs) with an Ed25519 key made on the spot, and `vantrell-test-feed serve`
// over its output folder. What the page is tested against is what the tool publishes.
import { spawn, execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';
import { LIMIT_MS } from './wait.js';

const releaseTool = resolve(dirname(fileURLToPath(import.meta.url)), '../../scripts/release.sh');

// A fresh signing key in `dir`. `publicText`, what the harness takes in
// VANTRELL_HARNESS_FEED_KEYS, is set by the first publish from what the release tool derives.
export function feedKey(dir) {
  const path = join(dir, 'release-key.pem');
  execFileSync('openssl', ['genpkey', '-algorithm', 'ed25519', '-out', path]);
  return { path, publicText: '' };
}

// A build that ends as soon as it starts (so an installation of it is taken back), followed
// by `padding` random bytes that it never reads, so that its download takes a while.
export function exitingBuild(dir, padding) {
  const build = process.env.VANTRELL_EXITS_AT_ONCE;
  if (!build) throw new Error('VANTRELL_EXITS_AT_ONCE is not set');
  const path = join(dir, 'exits');
  writeFileSync(path, Buffer.concat([readFileSync(build), randomBytes(padding)]), { mode: 0o755 });
  return path;
}

// Publishes `program` as `version` into `dir` with the release tool: the archive, then the
// signed stable.json.
export function publish(dir, key, { version, program, notes = '', critical = false }) {
  const work = mkdtempSync(join(tmpdir(), 'vt-release-notes-'));
  try {
    const runtime = process.env.VANTRELL_APPIMAGE_RUNTIME;
    if (!runtime) throw new Error('VANTRELL_APPIMAGE_RUNTIME is not set');
    // One build published under every version a test needs.
    const args = [releaseTool, '--program', program, '--version', version, '--restamp', '--runtime', runtime];
    args.push('--key', key.path, '--out', dir);
    if (notes) {
      writeFileSync(join(work, 'notes.md'), notes);
      args.push('--notes', join(work, 'notes.md'));
    }
    if (critical) args.push('--critical');
    const out = execFileSync('bash', args, { encoding: 'utf8', env: { ...process.env, GZIP_LEVEL: '1' } });
    const derived = /^public key: (\S+)$/m.exec(out);
    if (!derived) throw new Error(`the release tool named no public key:\n${out}`);
    if (key.publicText && key.publicText !== derived[1]) throw new Error('the release tool derived another key');
    key.publicText = derived[1];
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

// `vantrell-test-feed serve DIR ...flags` until stop(); `address` is the feed's folder.
export async function serveFeed(dir, flags = []) {
  const binary = process.env.VANTRELL_TEST_FEED;
  if (!binary) throw new Error('VANTRELL_TEST_FEED is not set');
  const child = spawn(binary, ['serve', dir, ...flags], { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the test feed printed no port')), LIMIT_MS);
    lines.once('line', (line) => {
      clearTimeout(timer);
      resolve(JSON.parse(line).port);
    });
    child.once('exit', (code) => reject(new Error(`the test feed ended with ${code}`)));
  });
  return {
    address: `http://127.0.0.1:${port}/`,
    async stop() {
      if (child.exitCode !== null) return;
      const ended = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      await ended;
    },
  };
}
