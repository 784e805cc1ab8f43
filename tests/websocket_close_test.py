#!/usr/bin/env python3
"""python-websockets through the harness's proxy: both ends see close code 1000.

Usage: websocket_close_test.py HARNESS

A python-websockets echo server on 127.0.0.1 and a python-websockets client that reaches it
through a CONNECT tunnel of the proxy (how clients carry ws:// through an HTTP proxy). For
each case the client sends a few messages and then the client or the server closes; both
must see the peer's close code 1000, never 1006. The tunnel is intercepted (capture "all",
plain WebSocket read inside the tunnel, both close frames recorded) or relayed raw (the host
excluded from capture). The same exchange without the proxy is the baseline.
"""
import asyncio
import json
import os
import socket
import subprocess
import sys
import tempfile
import time

import websockets

MESSAGES = 5
LIMIT = 20


class Harness:
    def __init__(self, binary, root):
        self.binary = binary
        self.env = dict(os.environ)
        for name in ("http_proxy", "https_proxy", "all_proxy", "no_proxy",
                     "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"):
            self.env.pop(name, None)
        for var, sub in (("HOME", "home"), ("XDG_DATA_HOME", "data"),
                         ("XDG_CONFIG_HOME", "config"), ("XDG_CACHE_HOME", "cache"),
                         ("VANTRELL_HARNESS_TRUST_ROOT", "trust")):
            self.env[var] = os.path.join(root, sub)
            os.makedirs(self.env[var], exist_ok=True)
        self.proc = subprocess.Popen([binary, "serve"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, env=self.env)
        ready = self.proc.stdout.readline()
        if not ready:
            raise SystemExit("the harness did not start")
        self.bridge = json.loads(ready)["bridge"]

    def call(self, method, *args):
        r = subprocess.run([self.binary, "call", self.bridge, method, json.dumps(list(args))],
                           env=self.env, capture_output=True, text=True, timeout=LIMIT)
        if r.returncode != 0:
            raise AssertionError(f"{method}: {r.stdout.strip()} {r.stderr.strip()}")
        return json.loads(r.stdout)

    def stop(self):
        self.proc.stdin.close()
        try:
            return self.proc.wait(timeout=LIMIT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            return -9


def tunnel(proxy_port, target):
    """A socket to the proxy with an established CONNECT tunnel to target."""
    s = socket.create_connection(("127.0.0.1", proxy_port), timeout=LIMIT)
    s.sendall(f"CONNECT {target} HTTP/1.1\r\nHost: {target}\r\n\r\n".encode())
    head = b""
    while b"\r\n\r\n" not in head:
        got = s.recv(1)
        if not got:
            raise AssertionError("the proxy closed the CONNECT")
        head += got
    status = head.split(b"\r\n", 1)[0]
    if b" 200 " not in status + b" ":
        raise AssertionError(f"CONNECT answered {status!r}")
    s.setblocking(False)
    return s


async def run_case(echo_port, proxy_port, closer, server_seen):
    uri = f"ws://127.0.0.1:{echo_port}/{closer}"
    kwargs = {"close_timeout": 10, "ping_interval": None, "compression": None}
    if proxy_port:
        kwargs["sock"] = tunnel(proxy_port, f"127.0.0.1:{echo_port}")
    async with websockets.connect(uri, **kwargs) as ws:
        for i in range(MESSAGES):
            await ws.send(f"сообщение {i}")
            echo = await asyncio.wait_for(ws.recv(), LIMIT)
            assert echo == f"сообщение {i}", echo
        if closer == "client":
            await asyncio.wait_for(ws.close(1000, "client done"), LIMIT)
        else:
            await ws.send("close please")
            try:
                await asyncio.wait_for(ws.recv(), LIMIT)
                raise AssertionError("the server sent a message instead of its close")
            except websockets.ConnectionClosed:
                pass
            await asyncio.wait_for(ws.wait_closed(), LIMIT)
        client_code = ws.close_code
    end = time.monotonic() + LIMIT
    while not server_seen and time.monotonic() < end:
        await asyncio.sleep(0.1)
    return client_code, server_seen.pop() if server_seen else None


async def main_async(harness):
    server_seen = []

    async def handler(ws, path=None):
        try:
            async for message in ws:
                if message == "close please":
                    await ws.close(1000, "server done")
                    break
                await ws.send(message)
        except websockets.ConnectionClosed:
            pass
        await ws.wait_closed()
        server_seen.append(ws.close_code)

    server = await websockets.serve(handler, "127.0.0.1", 0, ping_interval=None,
                                    compression=None, close_timeout=10)
    echo_port = server.sockets[0].getsockname()[1]

    state = harness.call("ProxyService.Start")
    proxy_port = int(str(state["address"]).rsplit(":", 1)[1])

    failures = []
    cases = [
        ("direct", None, "client"),
        ("direct", None, "server"),
        ("intercepted", {"mode": "all", "hosts": []}, "client"),
        ("intercepted", {"mode": "all", "hosts": []}, "server"),
        ("raw tunnel", {"mode": "exclude", "hosts": ["127.0.0.1"]}, "client"),
        ("raw tunnel", {"mode": "exclude", "hosts": ["127.0.0.1"]}, "server"),
    ]
    for road, rules, closer in cases:
        name = f"{road}, {closer} closes"
        if rules is not None:
            harness.call("ProxyService.SetCaptureRules", rules)
            harness.call("TrafficService.Clear")
        began = time.monotonic()
        try:
            client_code, server_code = await asyncio.wait_for(
                run_case(echo_port, proxy_port if rules else None, closer, server_seen), LIMIT * 2)
        except Exception as err:  # one case failing does not hide the others
            failures.append(f"{name}: {type(err).__name__}: {err}")
            continue
        took = time.monotonic() - began
        if (client_code, server_code) != (1000, 1000):
            failures.append(f"{name}: client saw {client_code}, server saw {server_code}")
            continue
        if road == "intercepted":
            problem = recorded_closes(harness, closer)
            if problem:
                failures.append(f"{name}: {problem}")
                continue
        print(f"ok   {name} ({took:.1f} s)")
    server.close()
    await server.wait_closed()
    return failures


def recorded_closes(harness, closer):
    """Both close frames of the intercepted connection, in the order they passed."""
    want = ["out", "in"] if closer == "client" else ["in", "out"]
    got = None
    end = time.monotonic() + LIMIT
    while time.monotonic() < end:
        page = harness.call("TrafficService.List", {"limit": 10})
        rows = [r for r in page["items"] if r.get("stream")]
        if rows:
            messages = harness.call("TrafficService.Messages", rows[0]["id"], 0, 1000)
            got = [m["direction"] for m in messages if m["kind"] == "close"]
            texts = [m for m in messages if m["kind"] == "text"]
            if got == want and rows[0]["scheme"] == "http" and len(texts) >= 2 * MESSAGES:
                return None
        time.sleep(0.1)
    return f"recorded close frames {got}, want {want}"


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    with tempfile.TemporaryDirectory(prefix="vt-ws-close-") as root:
        harness = Harness(sys.argv[1], root)
        try:
            projects = os.path.join(root, "home", "projects")
            os.makedirs(projects)
            harness.call("WorkspaceService.Create", projects, "Закрытия")
            settings = harness.call("SettingsService.Get")
            with socket.socket() as s:
                s.bind(("127.0.0.1", 0))
                settings["proxy"]["port"] = s.getsockname()[1]
            harness.call("SettingsService.Save", settings)
            failures = asyncio.run(main_async(harness))
        finally:
            code = harness.stop()
        if code != 0:
            failures.append(f"the harness ended with {code}")
    for f in failures:
        print(f"FAIL {f}")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
