#!/usr/bin/env python3
"""The traffic of the mock-server drafting benchmark (bench/mockserver_draft.sh): a local
upstream that answers every request with a JSON body of a few KiB naming its own address,
and a client that sends N distinct endpoints (five methods, paths with identifiers, JSON
request bodies for the writing methods) once each, over one kept-alive connection, either
through an HTTP proxy or straight to a recording server.

  draft_traffic.py serve PORT                     answers on 127.0.0.1:PORT until killed
  draft_traffic.py send N UPSTREAM [PROXY]        UPSTREAM and PROXY as 127.0.0.1:PORT;
                                                  without PROXY the requests go to UPSTREAM
"""
import http.client
import http.server
import json
import sys
import zlib

RESOURCES = ["users", "orders", "products", "invoices", "carts",
             "reviews", "shipments", "payments", "tickets", "accounts"]


def endpoints(n):
    """N distinct (method, path, request body or None)."""
    out = []
    for i in range(n):
        res, ident = RESOURCES[i % len(RESOURCES)], 1000 + i
        kind = (i // len(RESOURCES)) % 5
        body = json.dumps({"id": ident, "note": "n" * (200 + i % 300)})
        if kind == 0:
            out.append(("GET", f"/api/v1/{res}/{ident}", None))
        elif kind == 1:
            out.append(("POST", f"/api/v1/{res}/{ident}/items", body))
        elif kind == 2:
            out.append(("PUT", f"/api/v1/{res}/{ident}", body))
        elif kind == 3:
            out.append(("PATCH", f"/api/v2/{res}/{ident}/status", body))
        else:
            out.append(("DELETE", f"/api/v1/{res}/{ident}/items/{ident * 7}", None))
    return out


def answer(base, method, path):
    """The status, extra headers and JSON body for one request: 2 to 6 KiB, the size fixed
    by the path, with links to the upstream's own address."""
    size = 2048 + zlib.crc32(path.encode()) % 4096
    doc = {"self": base + path, "method": method, "next": base + path + "/next", "items": []}
    while len(json.dumps(doc)) < size:
        k = len(doc["items"])
        doc["items"].append({"id": k, "href": f"{base}{path}/{k}", "title": "item " * 8})
    status, headers = 200, []
    if method == "POST":
        status = 201
        headers.append(("Location", base + path + "/1"))
    return status, headers, json.dumps(doc).encode()


class Upstream(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        status, headers, body = answer(self.server.base, self.command, self.path)
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = handle_any

    def log_message(self, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A client that drops a kept-alive connection it no longer needs is no fault.
        if not isinstance(sys.exc_info()[1], ConnectionError):
            super().handle_error(request, client_address)


def serve(port):
    server = Server(("127.0.0.1", port), Upstream)
    server.base = f"http://127.0.0.1:{port}"
    server.serve_forever()


def send(n, upstream, proxy):
    host, port = (proxy or upstream).rsplit(":", 1)
    conn = http.client.HTTPConnection(host, int(port), timeout=30)
    failed = 0
    for method, path, body in endpoints(n):
        # Through a proxy the target is in absolute form; http.client then sends the
        # upstream's address as Host.
        target = f"http://{upstream}{path}" if proxy else path
        headers = {"Accept": "application/json"}
        if body is not None:
            headers["Content-Type"] = "application/json"
        conn.request(method, target, body=body, headers=headers)
        resp = conn.getresponse()
        resp.read()
        if resp.status >= 300:
            failed += 1
    conn.close()
    if failed:
        sys.exit(f"{failed} of {n} requests were not answered with 2xx")


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "serve":
        serve(int(sys.argv[2]))
    elif len(sys.argv) in (4, 5) and sys.argv[1] == "send":
        send(int(sys.argv[2]), sys.argv[3], sys.argv[4] if len(sys.argv) == 5 else None)
    else:
        sys.exit(__doc__)
