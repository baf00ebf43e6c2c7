"""Test-side handles of child servers (recording_server.py and the others), and a throw-away
certificate authority.

    with Recorder(tmpdir, {'*': {'body': 'x'}}) as srv:   # HTTP; cert=/key= for HTTPS
        srv.url('/path'), srv.set_routes({...}), srv.requests()

The server is a child process on an ephemeral loopback port; it ends when its standard input
closes, and is killed by its process id if it does not. Every wait here is bounded.
"""
import json
import os
import select
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
START_TIMEOUT = 10


class ChildServer:
    """A server script run as a child process: it prints its loopback port as its first line,
    logs each request as one JSON line to log_path and ends when its standard input closes."""

    def _start(self, argv, what):
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        ready, _, _ = select.select([self.proc.stdout], [], [], START_TIMEOUT)
        line = self.proc.stdout.readline() if ready else b''
        if not line.strip().isdigit():
            self.close()
            raise RuntimeError(what + ' did not start')
        self.port = int(line)

    def requests(self):
        with open(self.log_path, encoding='utf-8') as f:
            return [json.loads(line) for line in f if line.strip()]

    def close(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
                self.proc.wait(timeout=5)
            except (OSError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait(timeout=5)
        self.proc.stdout.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Recorder(ChildServer):
    def __init__(self, tmpdir, routes, cert=None, key=None):
        self.dir = tmpdir
        self.scheme = 'https' if cert else 'http'
        name = 'recorder-%s-%d' % (self.scheme, id(self))
        self.routes_path = os.path.join(tmpdir, name + '-routes.json')
        self.log_path = os.path.join(tmpdir, name + '-log.jsonl')
        self.set_routes(routes)
        open(self.log_path, 'w').close()
        argv = [sys.executable, os.path.join(HERE, 'recording_server.py'), '--routes', self.routes_path,
                '--log', self.log_path]
        if cert:
            argv += ['--cert', cert, '--key', key]
        self._start(argv, 'recording server')

    def url(self, path='/'):
        return '%s://127.0.0.1:%d%s' % (self.scheme, self.port, path)

    def set_routes(self, routes):
        tmp = self.routes_path + '.new'
        with open(tmp, 'w', encoding='utf-8') as f:
            json.dump(routes, f)
        os.replace(tmp, self.routes_path)


def make_ca(tmpdir):
    """A CA and a server certificate it signed for 127.0.0.1 and localhost.

    Returns (ca.pem, server.pem, server.key)."""
    def openssl(*args):
        subprocess.run(['openssl'] + list(args), cwd=tmpdir, check=True, timeout=60,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    openssl('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '2',
            '-subj', '/CN=Zarnivelt Test CA')
    openssl('req', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'server.key', '-out', 'server.csr', '-subj',
            '/CN=127.0.0.1')
    with open(os.path.join(tmpdir, 'server.ext'), 'w') as f:
        f.write('subjectAltName=IP:127.0.0.1,DNS:localhost\n')
    openssl('x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-out',
            'server.pem', '-days', '2', '-extfile', 'server.ext')
    return tuple(os.path.join(tmpdir, n) for n in ('ca.pem', 'server.pem', 'server.key'))
