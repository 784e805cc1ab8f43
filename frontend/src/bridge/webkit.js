// The desktop's adapter: messages go to the script-message handler "vantrell", whose reply
// is the answer; events arrive through window.__vantrell.receive(text). Large request
// bodies go beside the calls, uploaded to the app's scheme.
import { createChannel, uploadBody } from './transport.js';

export function available(win = window) {
  return Boolean(win.webkit?.messageHandlers?.vantrell);
}

export function createWebKitTransport(win = window) {
  const handler = win.webkit.messageHandlers.vantrell;
  const channel = createChannel((text) => handler.postMessage(text));
  win.__vantrell = { ...(win.__vantrell ?? {}), receive: channel.receive };
  return { ...channel.transport, upload: (text) => uploadBody(text) };
}
