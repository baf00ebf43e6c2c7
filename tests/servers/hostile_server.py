"""A loopback HTTP server that answers every request in one hostile way, for runs that must
stay bounded in time and memory and never show a secret, whatever a server sends.

    with HostileServer() as srv:
        srv.mode = 'endless'
        run(['prog', '--url', srv.url('/x')])

Modes (MODES): huge, endless, drip, drip_head, gzip_bomb, many_fields, long_line, garbage,
echo, perfdata. "echo" sends the request back, in the reason phrase, in a 500 page and in a JSON
text, as a careless server does. "perfdata" answers 500 with the reason phrase PERFDATA_REASON,
which holds a "|" and a performance-data item. The server runs in a thread of the test on an ephemeral port; writes
to a client that went away end that connection quietly.
"""
import http.server
import json
import time
import zlib

from threaded import InProcessServer

MODES = ('huge', 'endless', 'drip', 'drip_head', 'gzip_bomb', 'many_fields', 'long_line', 'garbage', 'echo',
         'perfdata')
PERFDATA_REASON = "Broken|'fake'=99;1;2"

_bomb = None


def gzip_bomb():
    """A gzip stream that inflates to 1 GiB of zeros (about 1 MB on the wire), built once."""
    global _bomb
    if _bomb is None:
        c = zlib.compressobj(9, zlib.DEFLATED, 31)
        block = bytes(1 << 20)
        parts = [c.compress(block) for _ in range(1024)]
        parts.append(c.flush())
        _bomb = b''.join(parts)
    return _bomb


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, *args):
        pass

    def handle_one_request(self):
        try:
            super().handle_one_request()
        except (BrokenPipeError, ConnectionResetError, TimeoutError):
            self.close_connection = True

    def do_GET(self):
        self.answer()

    def do_POST(self):
        self.answer()

    def raw(self, data):
        self.wfile.write(data)
        self.wfile.flush()

    def until_gone(self, piece, pause=0.0):
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            self.raw(piece)
            if pause:
                time.sleep(pause)

    def answer(self):
        length = int(self.headers.get('Content-Length') or 0)
        body = self.rfile.read(length) if length else b''
        self.close_connection = True
        mode = self.server.owner.mode
        self.server.owner.requests += 1
        if mode == 'huge':
            self.raw(b'HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 300000000\r\n\r\n[')
            self.until_gone(b' ' * 65536)
        elif mode == 'endless':
            self.raw(b'HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n')
            self.until_gone(b'10000\r\n' + b'<p>' * 21845 + b'x\r\n')
        elif mode == 'drip':
            self.raw(b'HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n')
            self.until_gone(b' ', 0.05)
        elif mode == 'drip_head':
            self.raw(b'HTTP/1.1 200 OK\r\n')
            self.until_gone(b'X-Drip: 1\r\n', 0.05)
        elif mode == 'gzip_bomb':
            bomb = gzip_bomb()
            self.raw(b'HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Encoding: gzip\r\n'
                     b'Content-Length: %d\r\n\r\n' % len(bomb))
            self.raw(bomb)
        elif mode == 'many_fields':
            self.raw(b'HTTP/1.1 200 OK\r\n' + b''.join(b'X-Field-%d: value\r\n' % i for i in range(100000)) +
                     b'Content-Length: 2\r\n\r\n{}')
        elif mode == 'long_line':
            self.raw(b'HTTP/1.1 200 OK\r\nX-Long: ' + b'a' * (10 << 20) + b'\r\nContent-Length: 2\r\n\r\n{}')
        elif mode == 'garbage':
            self.raw(b'\x00\xffGARBAGE 200 nonsense\r\nwhat: ever\r\n\r\n{}')
        elif mode == 'echo':
            echoed = self.requestline + ' ' + ' '.join('%s: %s' % kv for kv in self.headers.items())
            echoed += ' ' + body.decode('latin-1')
            reason = ''.join(c if ' ' <= c <= '~' else ' ' for c in echoed)
            page = json.dumps({'error': echoed, 'message': echoed, 'access_token': echoed,
                               'username': echoed}).encode()
            self.raw(b'HTTP/1.1 500 ' + reason.encode('latin-1') + b'\r\nContent-Type: application/json\r\n' +
                     b'Content-Length: %d\r\n\r\n' % len(page) + page)
        elif mode == 'perfdata':
            page = json.dumps({'error': PERFDATA_REASON, 'message': PERFDATA_REASON}).encode()
            self.raw(b'HTTP/1.1 500 ' + PERFDATA_REASON.encode() + b'\r\nContent-Type: application/json\r\n' +
                     b'Content-Length: %d\r\n\r\n' % len(page) + page)


class HostileServer(InProcessServer):
    def __init__(self, mode='garbage', port=0):
        self.mode = mode
        self.requests = 0
        self.listen('127.0.0.1', port, _Handler, poll_interval=0.05)

    def url(self, path='/'):
        return 'http://127.0.0.1:%d%s' % (self.port, path)

