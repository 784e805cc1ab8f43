// Actions of the traffic page that lead into other areas (API client, mocks, mock servers,
// monitoring, notes). Each area registers its handlers when its pages land; the page offers
// only the actions that have a handler.
//
// A handler answers the page's notice, {tone: 'success' | 'danger', text, link?: {label, run}},
// or null when it has moved on by itself (for instance to its own page); a thrown error is
// shown as a danger notice.
import { shallowReactive } from 'vue';

const handlers = shallowReactive(new Map());

export const AREA_ACTIONS = Object.freeze([
  'openInClient', // (exchange summary)
  'copyCurl', // (exchange summary)
  'makeMock', // (exchange summary)
  'openMock', // (mock reference {id, name})
  'addMonitor', // (exchange summary)
  'saveBranch', // (tree node)
  'noteOfNode', // (tree node)
  'mocksFromNodes', // (method nodes)
  'mockServerFromBranch', // (tree node)
  'mockServerFromSelection', // (method nodes)
]);

// Registers handlers by name; answers their removal.
export function registerAreaActions(table) {
  const names = Object.keys(table);
  for (const name of names) {
    if (!AREA_ACTIONS.includes(name)) throw new Error(`неизвестное действие ${name}`);
    handlers.set(name, table[name]);
  }
  return () => {
    for (const name of names) if (handlers.get(name) === table[name]) handlers.delete(name);
  };
}

export const hasAreaAction = (name) => handlers.has(name);

// Runs an action and answers the notice to show, or null.
export async function runAreaAction(name, ...args) {
  const handler = handlers.get(name);
  if (!handler) return null;
  try {
    return (await handler(...args)) ?? null;
  } catch (err) {
    return { tone: 'danger', text: err instanceof Error ? err.message : String(err) };
  }
}
