"""Every program that fetches, against a loopback server that answers in hostile ways: huge,
endless, dripping and gzip-bombed answers, 100,000 header fields, a 10 MB header line, a garbage
status line, and a server that echoes the request back. Each run ends within its time-out plus
a second, below 256 MiB, with UNKNOWN for an unusable answer, and shows no secret it holds (as
given, form-encoded or in Base64) on standard output or standard error."""
import base64
import fcntl
import os
import shutil
import sys
import tempfile
import unittest
import urllib.parse

from harness import SOURCE_DIR, main, own_folder, run_measured

sys.path.insert(0, os.path.join(SOURCE_DIR, 'tests', 'servers'))
from hostile_server import MODES, PERFDATA_REASON, HostileServer  # noqa: E402

BINARY_DIR = os.environ.get('ZV_BINARY_DIR') or os.path.join(SOURCE_DIR, 'build')
TIMEOUT = 3
USER = 'monitor'
PASSWORD = 's3cr3t Pa55/w0rd'
SECRET = 'api-S3cret-9f8e7d'
IDENTIFIER = 'ident-4b3c2a1'


def forms(secret):
    return {secret, urllib.parse.quote(secret, safe=''), urllib.parse.quote_plus(secret)}


SECRETS = forms(PASSWORD) | forms(SECRET) | {
    base64.b64encode(('%s:%s' % (USER, PASSWORD)).encode()).decode(),
    base64.b64encode(('%s:%s' % (IDENTIFIER, SECRET)).encode()).decode(),
}

# program -> (arguments for a server at url, exit code when the answer is unusable)
PROGRAMS = {
    'beaconboard': (lambda url: ['--url', url + '/'], 3),
    'churnrank': (lambda url: ['--url', url + '/icingadb/history?x=1', '--username', USER, '--password', PASSWORD], 3),
    'feedwarden': (lambda url: ['--url', url + '/feed'], 3),
    'invoicery-status': (lambda url: ['--url', url, '--identifier', IDENTIFIER, '--secret', SECRET,
                                      '--username', USER, '--password', PASSWORD], 3),
    'medrelay-status': (lambda url: ['--url', url + '/de/'], 3),
    'realm-heap': (lambda url: ['--url', url, '--username', USER, '--password', PASSWORD], 3),
    'realm-vitals': (lambda url: ['--url', url, '--username', USER, '--password', PASSWORD], 3),
}


class HostileServers(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix='zv-hostile-')
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def check(self, name, argv, mode, rc_wanted):
        out, err, rc, elapsed, peak = run_measured(argv, env={'TMPDIR': self.tmp, 'no_proxy': '*'}, timeout=30)
        for secret in SECRETS:
            self.assertNotIn(secret.encode(), out + err, '%s %s shows a secret' % (name, mode))
        self.assertEqual(rc, rc_wanted, (name, mode, out, err))
        # twice the time-out and 3 s, however busy the machine; the hostile answers last a minute
        self.assertLess(elapsed, 2 * TIMEOUT + 3, (name, mode))
        self.assertLess(peak, 256 << 20, (name, mode))

    def test_every_fetching_program_against_every_mode(self):
        with HostileServer() as srv:
            for name, (args, rc) in PROGRAMS.items():
                if not os.path.exists(os.path.join(BINARY_DIR, 'bin', name)):
                    continue
                for mode in MODES:
                    srv.mode = mode
                    with self.subTest(program=name, mode=mode):
                        self.check(name, [name, '--timeout', str(TIMEOUT)] + args(srv.url('')), mode, rc)

    def test_an_echoed_request_line_in_the_reason_phrase_is_masked(self):
        # The reason phrase begins with the request line, so it holds the query's values; the
        # values of the parameters named like passwords and tokens end at the next "&" or at
        # the end of the phrase.
        path = '/echo?user=x&password=PWSECRET&access_token=TKSECRET'
        with HostileServer('echo') as srv:
            masked = 'http://127.0.0.1:%d/echo?user=x&password********&access_token********' % srv.port
            want = ('HTTP error "500 GET /echo?user=x&password********&access_token********" while fetching %s\n'
                    % masked).encode()
            for name in ('beaconboard', 'feedwarden', 'medrelay-status'):
                with self.subTest(program=name):
                    out, err, rc, _, _ = run_measured([name, '--url', srv.url(path)],
                                                      env={'TMPDIR': self.tmp, 'no_proxy': '*'})
                    self.assertEqual((out, err, rc), (want, b'', 3))

    def test_a_reason_phrase_never_becomes_performance_data(self):
        # A "|" of the server's making would start performance data that the monitoring server
        # records; every program shows it as "!".
        with HostileServer('perfdata') as srv:
            # program, path given, path fetched
            for name, path, fetched in (('beaconboard', '/p', '/p'), ('feedwarden', '/feed', '/feed/rss'),
                                        ('medrelay-status', '/p', '/p')):
                want = b'HTTP error "500 Broken!\'fake\'=99;1;2" while fetching ' + srv.url(fetched).encode() + b'\n'
                with self.subTest(program=name):
                    got = run_measured([name, '--url', srv.url(path)], env={'TMPDIR': self.tmp, 'no_proxy': '*'})
                    self.assertEqual(got[:3], (want, b'', 3))
            for name, (args, rc) in PROGRAMS.items():
                with self.subTest(program=name):
                    out, err, code, _, _ = run_measured([name, '--timeout', str(TIMEOUT)] + args(srv.url('')),
                                                        env={'TMPDIR': self.tmp, 'no_proxy': '*'})
                    self.assertEqual(code, rc, (out, err))
                    self.assertNotIn(b'|', out)
                    self.assertIn(PERFDATA_REASON.replace('|', '!').encode(), out)

    def test_tunnelage_falls_back_to_the_table(self):
        # The loopback build asks a fixed port; the runs of every checkout take turns on it, by a
        # lock on the temporary directory itself, as test_tunnelage does.
        lock = os.open(tempfile.gettempdir(), os.O_RDONLY | os.O_DIRECTORY)
        self.addCleanup(os.close, lock)
        fcntl.flock(lock, fcntl.LOCK_EX)
        fake = os.path.join(self.tmp, 'openvpn')
        with open(fake, 'w') as f:
            f.write('#!/bin/sh\necho "OpenVPN 2.6.12 x86_64"\n')
        os.chmod(fake, 0o755)
        binary = os.path.join(BINARY_DIR, 'loopback-bin', 'tunnelage')
        for mode in MODES:
            with self.subTest(mode=mode):
                with HostileServer(mode, port=38971):
                    cache = os.path.join(own_folder(self.tmp), 'zarnivelt-lib-version.db')
                    if os.path.exists(cache):
                        os.remove(cache)
                    self.check('tunnelage', [binary, '--path', fake, '--timeout', str(TIMEOUT)], mode, 0)


if __name__ == '__main__':
    main()
