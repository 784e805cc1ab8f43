// Writes bundled-packages.json: every npm package whose code ends up in the built bundle,
// so that the open-source notices name all of them, not only the direct dependencies.
import { readFileSync, writeFileSync } from 'node:fs';
import { join, relative, resolve } from 'node:path';

// The package a module path belongs to, the last "node_modules/<name>" (or "@scope/name"):
// {name, dir}, or null for our own modules.
export function packageOf(id) {
  const clean = id.replace(/\\/g, '/').replace(/^\0/, '').split('?')[0];
  const at = clean.lastIndexOf('/node_modules/');
  if (at < 0) return null;
  const base = at + '/node_modules/'.length;
  const parts = clean.slice(base).split('/');
  const name = parts[0].startsWith('@') ? (parts.length > 1 ? `${parts[0]}/${parts[1]}` : '') : parts[0];
  if (!name) return null;
  return { name, dir: clean.slice(0, base) + name };
}

export function bundledPackages() {
  let root = process.cwd();
  return {
    name: 'vantrell-bundled-packages',
    apply: 'build',
    configResolved(config) {
      root = config.root;
    },
    generateBundle(_options, bundle) {
      const found = new Map(); // "name@version" -> entry
      for (const item of Object.values(bundle)) {
        if (item.type !== 'chunk') continue;
        const ids = item.moduleIds ?? Object.keys(item.modules ?? {});
        for (const id of ids) {
          const pkg = packageOf(id);
          if (!pkg) continue;
          const meta = JSON.parse(readFileSync(join(pkg.dir, 'package.json'), 'utf8'));
          const dir = relative(root, pkg.dir).replace(/\\/g, '/');
          found.set(`${pkg.name}@${meta.version}`, { name: pkg.name, version: meta.version ?? '', dir });
        }
      }
      const list = [...found.values()].sort((a, b) => (a.dir < b.dir ? -1 : a.dir > b.dir ? 1 : 0));
      const text = JSON.stringify(list, null, 2) + '\n';
      const target = resolve(root, 'bundled-packages.json');
      let old = '';
      try {
        old = readFileSync(target, 'utf8');
      } catch {
        // first build
      }
      if (old !== text) writeFileSync(target, text);
    },
  };
}
