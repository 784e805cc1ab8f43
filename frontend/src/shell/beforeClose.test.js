import { describe, expect, it } from 'vitest';
import { installBeforeClose, onBeforeClose } from './beforeClose.js';

describe('before the window closes', () => {
  it('the shell waits for every hook, a failing one included, and keeps the page object', async () => {
    const win = { __vantrell: { receive: () => {} } };
    installBeforeClose(win);
    const done = [];
    const offs = [
      onBeforeClose(() => { throw new Error('broken'); }),
      onBeforeClose(async () => {
        await Promise.resolve();
        done.push('notes saved');
      }),
    ];
    await win.__vantrell.beforeClose();
    expect(done).toEqual(['notes saved']);
    expect(typeof win.__vantrell.receive).toBe('function');
    for (const off of offs) off();
    await win.__vantrell.beforeClose();
    expect(done).toEqual(['notes saved']);
  });
});
