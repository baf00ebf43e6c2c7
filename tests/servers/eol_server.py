#!/usr/bin/python3
"""A small stand-in for the end-of-life data API on loopback.

GET /api/<product>.json answers with what the test has set for that path (see EolServer.serve),
404 for anything else. Every request is counted per path.

Used in-process by the tests (EolServer), or standalone:
    eol_server.py [--port 38971] PATH=FILE ...
"""
import argparse
import http.server
import sys
import threading
import time

from threaded import InProcessServer


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, fmt, *args):
        pass

    def do_GET(self):
        srv = self.server.owner
        with srv.lock:
            srv.requests[self.path] = srv.requests.get(self.path, 0) + 1
            answer = srv.answers.get(self.path)
        if answer is None:
            status, body, ctype, delay = 404, b'{"error": "not found"}', 'application/json', 0
        else:
            status, body, ctype, delay = answer
        if delay:
            time.sleep(delay)
        self.send_response(status)
        self.send_header('Content-Type', ctype)
        self.send_header('Content-Length', str(len(body)))
        self.send_header('Connection', 'close')
        self.end_headers()
        self.wfile.write(body)


class EolServer(InProcessServer):
    def __init__(self, port=38971, host='127.0.0.1'):
        self.lock = threading.Lock()
        self.answers = {}
        self.requests = {}
        try:
            self.listen(host, port, _Handler)
        except OSError as e:
            raise SystemExit('eol_server: cannot listen on %s:%d (%s); the end-of-life tests need this port free'
                             % (host, port, e.strerror))

    def serve(self, path, body, status=200, ctype='application/json', delay=0):
        """Sets the answer for `path`; body is bytes or text."""
        if isinstance(body, str):
            body = body.encode('utf-8')
        with self.lock:
            self.answers[path] = (status, body, ctype, delay)

    def reset(self):
        with self.lock:
            self.answers.clear()
            self.requests.clear()

    def count(self, path):
        with self.lock:
            return self.requests.get(path, 0)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('--port', type=int, default=38971)
    ap.add_argument('routes', nargs='*', metavar='PATH=FILE')
    args = ap.parse_args()
    with EolServer(args.port) as srv:
        for route in args.routes:
            path, _, name = route.partition('=')
            with open(name, 'rb') as f:
                srv.serve(path, f.read())
        print('listening on 127.0.0.1:%d' % args.port, flush=True)
        try:
            srv.thread.join()
        except KeyboardInterrupt:
            pass


if __name__ == '__main__':
    sys.exit(main())
