// The update server of the browser tests: channel documents signed with an Ed25519 pair made
// on the spot, release archives, and `vantrell-test-feed serve` over the folder.
import { spawn, execFileSync } from 'node:child_process';
import { createHash, generateKeyPairSync, randomBytes, sign } from 'node:crypto';
import { mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { LIMIT_MS } from './wait.js';

export const PLATFORM = 'linux-amd64';

// A fresh pair: `publicText` is what the harness takes in VANTRELL_HARNESS_FEED_KEYS (the 32
// raw bytes in base64); the private half never leaves the test.
export function feedKey() {
  const { publicKey, privateKey } = generateKeyPairSync('ed25519');
  const der = publicKey.export({ format: 'der', type: 'spki' });
  return {
    publicText: der.subarray(der.length - 32).toString('base64'),
    sign: (payload) => sign(null, Buffer.from(payload), privateKey),
  };
}

// A release archive holding `files` (name -> size in random bytes), written to `dir`.
export function archive(dir, name, files) {
  const stage = join(dir, `stage-${name}`);
  mkdirSync(stage, { recursive: true });
  for (const [file, size] of Object.entries(files)) writeFileSync(join(stage, file), randomBytes(size));
  const path = join(dir, name);
  execFileSync('tar', ['-C', stage, '-czf', path, ...Object.keys(files)]);
  return path;
}

// Writes DIR/stable.json offering `version` with the archive at `archivePath` (copied into
// DIR under the release's file name).
export function publish(dir, key, { version, archivePath, notes = '', critical = false }) {
  const file = `Vantrell-${version}-${PLATFORM}.tar.gz`;
  const data = readFileSync(archivePath);
  writeFileSync(join(dir, file), data);
  const payload = JSON.stringify({
    product: 'vantrell',
    channel: 'stable',
    version,
    publishedAt: '2026-12-01T10:00:00Z',
    notes,
    critical,
    artifacts: {
      [PLATFORM]: {
        url: file,
        size: statSync(join(dir, file)).size,
        sha256: createHash('sha256').update(data).digest('hex'),
      },
    },
  });
  const envelope = {
    payload: Buffer.from(payload).toString('base64'),
    signature: key.sign(payload).toString('base64'),
  };
  writeFileSync(join(dir, 'stable.json'), JSON.stringify(envelope));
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
