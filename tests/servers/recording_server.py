#!/usr/bin/python3
"""HTTP(S) test server: records every request and answers from a route table.

usage: recording_server.py --routes ROUTES.json --log REQUESTS.jsonl [--cert PEM --key PEM]
                           [--tunnel-cert PEM --tunnel-key PEM]

Listens on a free loopback port and prints it as the first line of standard output. Exits when
its standard input closes, so it never outlives the test that started it.

Each request is appended to the log as one JSON line before the answer is sent:
{"method", "path", "headers": [[name, value], ...] (as received, in order), "body" (latin-1)}.

With --tunnel-cert it also acts as an HTTPS proxy that plays the destination itself: a CONNECT
is recorded, answered with 200, and the tunnel is served with TLS under that certificate and
the same route table (so a client can be shown any host name without leaving loopback).

ROUTES.json is read again for every request, so a test may rewrite it while the server runs.
It maps a path (without query) to an answer; "*" is the fallback:
  status       number (default 200)
  reason       reason phrase; null sends a status line without one (default "OK")
  headers      [[name, value], ...]; "{port}" in a value becomes this server's port
  body         text, sent as latin-1 bytes (so "\u00e4" is the single byte 0xE4)
  body_utf8    text, sent as UTF-8
  length       Content-Length to announce instead of the body's (then the server closes)
  mode         "hang": read the request, never answer; "drip": send the answer one byte at
               a time, `interval` seconds apart (default 0.2); "drip-body": the head at once,
               then the body that way
"""
import argparse
import json
import os
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def handle_one(self):
        length = int(self.headers.get("Content-Length") or 0)
        self.record(self.rfile.read(length) if length else b"")
        self.answer()

    def record(self, body):
        record = {
            "method": self.command,
            "path": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": body.decode("latin-1"),
        }
        with self.server.log_lock, open(self.server.log_path, "a", encoding="utf-8") as log:
            log.write(json.dumps(record) + "\n")

    def answer(self):
        with open(self.server.routes_path, encoding="utf-8") as f:
            routes = json.load(f)
        route = routes.get(self.path.split("?", 1)[0], routes.get("*", {"status": 404, "reason": "Not Found"}))
        mode = route.get("mode")
        if mode == "hang":
            time.sleep(60)
            return

        port = str(self.server.server_address[1])
        status = route.get("status", 200)
        reason = route.get("reason", "OK")
        if "body_utf8" in route:
            payload = route["body_utf8"].encode("utf-8")
        else:
            payload = route.get("body", "").encode("latin-1")
        head = "HTTP/1.1 %d%s\r\n" % (status, "" if reason is None else " " + reason)
        for name, value in route.get("headers", []):
            head += "%s: %s\r\n" % (name, value.replace("{port}", port))
        head += "Content-Length: %d\r\nConnection: close\r\n\r\n" % route.get("length", len(payload))
        data = head.encode("latin-1") + payload
        if mode in ("drip", "drip-body"):
            interval = route.get("interval", 0.2)
            start = 0
            if mode == "drip-body":
                self.wfile.write(head.encode("latin-1"))
                start = len(head)
            for i in range(start, len(data)):
                self.wfile.write(data[i : i + 1])
                self.wfile.flush()
                time.sleep(interval)
        else:
            self.wfile.write(data)
        self.close_connection = True

    do_GET = do_POST = do_PUT = do_DELETE = handle_one

    def do_CONNECT(self):
        self.record(b"")
        if not self.server.tunnel_ctx:
            self.send_error(405)
            return
        self.wfile.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
        self.wfile.flush()
        inner = self.server.tunnel_ctx.wrap_socket(self.connection, server_side=True)
        Handler(inner, self.client_address, self.server)
        self.close_connection = True


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass  # clients that give up early are part of the tests


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--routes", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--tunnel-cert")
    ap.add_argument("--tunnel-key")
    args = ap.parse_args()

    server = Server(("127.0.0.1", 0), Handler)
    server.routes_path = args.routes
    server.log_path = args.log
    server.log_lock = threading.Lock()
    server.tunnel_ctx = None
    if args.tunnel_cert:
        server.tunnel_ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        server.tunnel_ctx.load_cert_chain(args.tunnel_cert, args.tunnel_key)
    if args.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)

    def watch_stdin():
        sys.stdin.buffer.read()
        os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
