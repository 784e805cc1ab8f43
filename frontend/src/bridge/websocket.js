// The browser adapter for the test harness: the same messages over a WebSocket at the
// page's own host, "/bridge" (the cookie set with the page carries the run's key); large
// request bodies go beside the calls, uploaded to the same host.
import { createChannel, uploadBody } from './transport.js';

const CLOSED = 'Соединение с ядром приложения закрыто';

export function createWebSocketTransport(url) {
  const socket = new WebSocket(url);
  const queue = [];
  let open = false;
  let closed = false;
  const channel = createChannel((text) => {
    if (closed) throw new Error(CLOSED);
    if (open) socket.send(text);
    else queue.push(text);
  });
  socket.addEventListener('open', () => {
    open = true;
    for (const text of queue.splice(0)) socket.send(text);
  });
  socket.addEventListener('message', (e) => channel.receive(String(e.data)));
  socket.addEventListener('close', () => {
    closed = true;
    channel.failAll(CLOSED);
  });
  return { ...channel.transport, upload: (text) => uploadBody(text) };
}

export function bridgeUrl(loc = window.location) {
  const scheme = loc.protocol === 'https:' ? 'wss:' : 'ws:';
  return `${scheme}//${loc.host}/bridge`;
}
