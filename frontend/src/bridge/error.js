// The one error record every failed bridge call turns into, and the guard that makes it.
export const FALLBACK_MESSAGE = 'Ядро приложения не ответило на запрос';

function messageOf(cause) {
  if (cause instanceof Error) {
    return typeof cause.message === 'string' && cause.message.trim() !== ''
      ? cause.message
      : FALLBACK_MESSAGE;
  }
  if (typeof cause === 'string' && cause.trim() !== '') return cause;
  return FALLBACK_MESSAGE;
}

export class BridgeError extends Error {
  constructor(operation, cause) {
    super(messageOf(cause));
    this.name = 'BridgeError';
    this.operation = operation;
    this.cause = cause;
  }
}

// Runs `call` (a function returning a promise) and normalises its answer with `normalize`;
// a rejection becomes a BridgeError carrying `label`.
export async function guard(label, call, normalize) {
  let result;
  try {
    result = await call();
  } catch (cause) {
    throw new BridgeError(label, cause);
  }
  return normalize ? normalize(result) : result;
}

// The text a store keeps for a caught failure.
export function errorText(err) {
  if (err instanceof Error) return err.message;
  return String(err);
}
