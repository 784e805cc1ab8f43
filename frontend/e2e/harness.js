// Starts vantrell-harness with HOME and the XDG folders in a fresh temporary folder, and
// runs its commands (call, dialog, recorded) against the running back end.
import { spawn, execFile } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

const LIMIT_MS = 30000;

export async function startHarness(binary, dist) {
  const root = mkdtempSync(join(tmpdir(), 'vt-frontend-'));
  const env = {
    ...process.env,
    HOME: join(root, 'home'),
    XDG_DATA_HOME: join(root, 'data'),
    XDG_CONFIG_HOME: join(root, 'config'),
    XDG_CACHE_HOME: join(root, 'cache'),
  };
  mkdirSync(env.HOME, { recursive: true });
  const child = spawn(binary, ['serve', '--dist', dist], { env, stdio: ['pipe', 'pipe', 'inherit'] });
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
    configDir: join(env.XDG_CONFIG_HOME, 'vantrell'),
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
