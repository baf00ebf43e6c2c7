"""End-to-end runs of tunnelage: version banners, the end-of-life sources and the one-day cache.

The release data come from a local stand-in of the end-of-life API. The programs under test are
the build whose base address is that stand-in (loopback-bin), so nothing leaves the machine;
the regular build is only run where it makes no request.
"""
import datetime
import fcntl
import json
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest

from harness import SOURCE_DIR, main, own_folder, program, run, run_measured

sys.path.insert(0, os.path.join(SOURCE_DIR, 'tests', 'servers'))
from eol_server import EolServer  # noqa: E402

BINARY_DIR = os.environ.get('ZV_BINARY_DIR') or os.path.join(SOURCE_DIR, 'build')
LOOPBACK = os.path.join(BINARY_DIR, 'loopback-bin', 'tunnelage')
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'fixtures', 'tunnelage')
PRODUCT = '/api/openvpn.json'
CACHE_FILE = 'zarnivelt-lib-version.db'

# Loopback requests go direct, whatever proxy the machine has.
for _name in ('HTTP_PROXY', 'HTTPS_PROXY', 'ALL_PROXY', 'all_proxy'):
    os.environ.pop(_name, None)

TABLE_2_6_12 = 'EOL unknown, patch 2.6.13 available'
ONLINE_2_6_12 = ('full support ended on 2025-06-01; EOL 2099-01-31 -30d, major 3.0.1 available, minor 2.7.1 available, '
                 'patch 2.6.15 available')

HELP = b"""Tracks if OpenVPN is EOL.
Usage: tunnelage [OPTIONS]

Options:
  -h,--help                   show this help message and exit
  -V,--version                show program's version number and exit
  --always-ok                 Always returns OK.
  --check-major               Alert me when there is a new major release
                              available, even if the current version of my
                              product is not EOL. Example: Notify when I run
                              v26 (not yet EOL) and v27 is available. Default:
                              False
  --check-minor               Alert me when there is a new major.minor release
                              available, even if the current version of my
                              product is not EOL. Example: Notify when I run
                              v26.2 (not yet EOL) and v26.3 is available.
                              Default: False
  --check-patch               Alert me when there is a new major.minor.patch
                              release available, even if the current version
                              of my product is not EOL. Example: Notify when I
                              run v26.2.7 (not yet EOL) and v26.2.8 is
                              available. Default: False
  --insecure                  This option explicitly allows to perform
                              "insecure" SSL connections. Default: False
  --no-proxy                  Do not use a proxy. Default: False
  --offset-eol OFFSET_EOL     Alert me n days before ("-30") or after an EOL
                              date ("30" or "+30"). Default: -30 days
  --path PATH                 Local path to your OpenVPN binary. Default:
                              /usr/sbin/openvpn
  --timeout TIMEOUT           Network timeout in seconds. Default: 8 (seconds)

"""


def setUpModule():
    # The loopback build has the server's port compiled in: runs of this module from other
    # checkouts on the same machine take turns on it, by a lock on the temporary directory
    # itself: a lock file would be left behind.
    global _port_lock
    _port_lock = os.open(tempfile.gettempdir(), os.O_RDONLY | os.O_DIRECTORY)
    fcntl.flock(_port_lock, fcntl.LOCK_EX)


def tearDownModule():
    os.close(_port_lock)


def fixture(name):
    with open(os.path.join(FIXTURES, name), 'rb') as f:
        return f.read()


def perf(version):
    major, minor, patch = version.split('.')
    return repr(float('%s.%s%s' % (major, minor, patch)))


def report(version, msg, suffix=''):
    return ("OpenVPN v%s (%s)%s|'tunnelage'=%s;;;0;\n" % (version, msg, suffix, perf(version))).encode()


def not_found(path):
    return ('OpenVPN `%s` not found.\n' % path).encode()


def utc_day(days):
    return (datetime.datetime.now(datetime.timezone.utc).date() + datetime.timedelta(days=days)).isoformat()


class Tunnelage(unittest.TestCase):
    """Each test has its own temporary directory (so its own cache) and its own server."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix='zv-tunnelage-')
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.server = None

    def start_server(self):
        self.server = EolServer()
        self.server.__enter__()
        self.addCleanup(self.server.__exit__)
        return self.server

    def fake_openvpn(self, out, err='', rc=0, name='openvpn'):
        """A program that prints `out` and `err` and exits with `rc`, whatever its arguments."""
        d = tempfile.mkdtemp(dir=self.tmp)
        for stream, text in (('out', out), ('err', err)):
            with open(os.path.join(d, stream), 'w') as f:
                f.write(text)
        path = os.path.join(d, name)
        with open(path, 'w') as f:
            f.write('#!/bin/sh\ncat %s/out\ncat %s/err >&2\nexit %d\n' % (d, d, rc))
        os.chmod(path, 0o755)
        return path

    def tunnelage(self, args, binary=LOOPBACK):
        env = {'TMPDIR': self.tmp, 'TZ': 'UTC', 'no_proxy': '127.0.0.1', 'NO_PROXY': '127.0.0.1'}
        return run([binary] + list(args), env=env, timeout=30)

    def check(self, args, out, rc, binary=LOOPBACK):
        got = self.tunnelage(args, binary)
        self.assertEqual(got, (out, b'', rc), args)

    def count(self):
        return self.server.count(PRODUCT) if self.server else 0

    # -- the version banner -------------------------------------------------------------------

    def test_banners(self):
        self.start_server()  # answers 404: the built-in table decides
        table_247 = ('full support ended on 2022-03-17; EOL 2023-03-31 -30d [WARNING], minor 2.6.13 available, '
                     'patch 2.4.12 available')
        cases = [
            # (stdout, stderr, exit code of the program), options, report, exit code
            (('OpenVPN 2.6.12 x86_64-pc-linux-gnu [SSL (OpenSSL)] [LZO]\nlibrary versions: OpenSSL 3.0.15\n', '', 1),
             [], report('2.6.12', TABLE_2_6_12), 0),
            (('\n\n   \tOpenVPN 2.6.12 [x]\n', '', 0), [], report('2.6.12', TABLE_2_6_12), 0),
            (('OpenVPN 2.6.12.1 x86_64\n', '', 0), [], report('2.6.12', TABLE_2_6_12), 0),
            (('OpenVPN 2.6.12\n', '', 0), ['--check-patch'], report('2.6.12', TABLE_2_6_12 + ' [WARNING]'), 1),
            (('OpenVPN 2.6.12\n', '', 0), ['--always-ok', '--check-patch'],
             report('2.6.12', TABLE_2_6_12 + ' [WARNING]', ' (always ok)'), 0),
            (('OpenVPN 2.4.7 x86_64\n', '', 0), [], report('2.4.7', table_247), 1),
            (('OpenVPN 2.4.7 x86_64\n', '', 0), ['--offset-eol', '+30'],
             report('2.4.7', table_247.replace('-30d', '+30d')), 1),
            (('OpenVPN 2.5.11\n', '', 0), [],
             report('2.5.11', 'full support ended on 2024-07-18; EOL unknown, minor 2.6.13 available'), 0),
            (('OpenVPN 2.5.11\n', '', 0), ['--check-minor'],
             report('2.5.11', 'full support ended on 2024-07-18; EOL unknown, minor 2.6.13 available [WARNING]'), 1),
            (('OpenVPN 2.5.11\n', '', 0), ['--check-major', '--check-patch'],
             report('2.5.11', 'full support ended on 2024-07-18; EOL unknown, minor 2.6.13 available'), 0),
            (('OpenVPN 2.6.1\n', '', 0), [], report('2.6.1', TABLE_2_6_12), 0),
            (('OpenVPN 2.6.10\n', '', 0), [], report('2.6.10', TABLE_2_6_12), 0),
            (('OpenVPN 2.7.0\n', '', 0), [], report('2.7.0', 'version 2.7.0 unknown'), 3),
            (('OpenVPN 2.7.0\n', '', 0), ['--always-ok'], report('2.7.0', 'version 2.7.0 unknown', ' (always ok)'), 0),
            (('OpenVPN 10.0.0\n', '', 0), [], report('10.0.0', 'version 10.0.0 unknown'), 3),
        ]
        for (out, err, prc), args, want, rc in cases:
            with self.subTest(banner=out, args=args):
                self.check(['--path', self.fake_openvpn(out, err, prc)] + args, want, rc)
        self.assertEqual(b'2.61', perf('2.6.10').encode())

    def test_no_version_found(self):
        self.start_server()
        banners = [
            ('OpenVPN 2.6 x86_64\n', ''),     # two parts only
            ('OpenVPN  2.6.12\n', ''),        # two blanks
            ('openvpn 2.6.12\n', ''),         # no upper-case N before the blank
            ('OpenVPn 2.6.12\n', ''),
            ('', 'OpenVPN 2.6.12 x86_64\n'),  # on standard error only
            ('', ''),
        ]
        for out, err in banners:
            with self.subTest(out=out, err=err):
                path = self.fake_openvpn(out, err)
                self.check(['--path', path], not_found(path), 3)
                self.check(['--path', path, '--always-ok'], not_found(path), 3)
        missing = os.path.join(self.tmp, 'no-such-openvpn')
        self.check(['--path', missing], not_found(missing), 3)
        self.check(['--path', missing, '--always-ok'], not_found(missing), 3)
        self.assertEqual(self.count(), 0)

    def test_hanging_version_command_is_cut_off_by_the_timeout(self):
        d = tempfile.mkdtemp(dir=self.tmp)
        path = os.path.join(d, 'openvpn')
        with open(path, 'w') as f:
            f.write('#!/bin/sh\necho "OpenVPN 2.6.12 x86_64"\nexec sleep 60\n')
        os.chmod(path, 0o755)
        start = time.monotonic()
        self.check(['--path', path, '--timeout', '1'], not_found(path), 3)
        self.assertLess(time.monotonic() - start, 10)

    def test_flooding_version_command_is_bounded_in_time_and_memory(self):
        line = 'x' * 200
        for name, body in (('stdout', 'exec yes %s' % line), ('stderr', 'exec yes %s >&2' % line),
                           ('both', 'yes %s >&2 & exec yes %s' % (line, line))):
            with self.subTest(stream=name):
                d = tempfile.mkdtemp(dir=self.tmp)
                path = os.path.join(d, 'openvpn')
                with open(path, 'w') as f:
                    f.write('#!/bin/sh\necho "OpenVPN 2.6.12 x86_64"\n%s\n' % body)
                os.chmod(path, 0o755)
                out, err, rc, elapsed, peak = run_measured([LOOPBACK, '--path', path, '--timeout', '2'],
                                                           env={'TMPDIR': self.tmp, 'TZ': 'UTC'})
                self.assertEqual((out, err, rc), (not_found(path), b'', 3))
                self.assertLess(elapsed, 7)  # twice the time-out and 3 s: the flood goes on
                self.assertLess(peak, 64 * 1024 * 1024)

    def test_real_openvpn_at_default_path(self):
        if not os.access('/usr/sbin/openvpn', os.X_OK):
            self.skipTest('openvpn is not installed')
        pkg = subprocess.run(['dpkg-query', '-W', '-f=${Version}', 'openvpn'], capture_output=True, text=True)
        m = re.match(r'(?:\d+:)?(\d+)\.(\d+)\.(\d+)', pkg.stdout)
        self.assertTrue(m, 'cannot read the openvpn package version: %r' % pkg.stdout)
        installed = '.'.join(m.groups())
        srv = self.start_server()
        srv.serve(PRODUCT, json.dumps([
            {'cycle': '%s.%s' % m.groups()[:2], 'eol': '2099-12-31', 'latest': installed, 'support': '2099-01-01'},
        ]))
        self.check([], report(installed, 'EOL 2099-12-31 -30d'), 0)
        self.check(['--always-ok', '--offset-eol', '+0'], report(installed, 'EOL 2099-12-31 +0d', ' (always ok)'), 0)
        self.assertEqual(self.count(), 1)

    # -- options ------------------------------------------------------------------------------

    def test_offset_around_today(self):
        past, future = utc_day(-10), utc_day(10)
        srv = self.start_server()
        srv.serve(PRODUCT, json.dumps([
            {'cycle': '2.6', 'eol': past, 'latest': '2.6.12'},
            {'cycle': '2.5', 'eol': future, 'latest': '2.5.11'},
        ]))
        v26, v25 = self.fake_openvpn('OpenVPN 2.6.12\n'), self.fake_openvpn('OpenVPN 2.5.11\n')
        cases = [
            (v26, '2.6.12', past, [], '-30d', True),
            (v26, '2.6.12', past, ['--offset-eol', '+0'], '+0d', True),
            (v26, '2.6.12', past, ['--offset-eol', '9'], '+9d', True),
            (v26, '2.6.12', past, ['--offset-eol', '11'], '+11d', False),
            (v26, '2.6.12', past, ['--offset-eol', '+30'], '+30d', False),
            (v25, '2.5.11', future, [], '-30d', True),
            (v25, '2.5.11', future, ['--offset-eol=-11'], '-11d', True),
            (v25, '2.5.11', future, ['--offset-eol', '-5'], '-5d', False),
            (v25, '2.5.11', future, ['--offset-eol', '0'], '+0d', False),
        ]
        for path, version, date, args, shown, warns in cases:
            with self.subTest(version=version, args=args):
                msg = 'EOL %s %s%s' % (date, shown, ' [WARNING]' if warns else '')
                if version == '2.5.11':
                    msg += ', minor 2.6.12 available'
                self.check(['--path', path] + args, report(version, msg), 1 if warns else 0)
        self.assertEqual(self.count(), 1)

    def test_usage(self):
        path = self.fake_openvpn('OpenVPN 2.6.12\n')
        for args in (['--offset-eol', 'abc'], ['--offset-eol', '1.5'], ['--offset-eol'], ['--timeout', 'x'],
                     ['--unknown']):
            with self.subTest(args=args):
                out, err, rc = self.tunnelage(['--path', path] + args)
                self.assertEqual((out, rc), (b'', 3))
                self.assertTrue(err.startswith(b'usage: tunnelage [OPTIONS]\ntunnelage: error: '), err)
        self.assertEqual(self.tunnelage(['--help']), (HELP, b'', 3))
        for binary in (LOOPBACK, program('tunnelage')):
            out, err, rc = self.tunnelage(['-V'], binary)
            self.assertTrue(out.startswith(b'tunnelage: v2025022301 by '), out)
            self.assertEqual((err, rc), (b'', 3))
            # the regular build stops before any request here
            missing = os.path.join(self.tmp, 'missing')
            self.check(['--path', missing], not_found(missing), 3, binary)

    # -- sources and the cache ----------------------------------------------------------------

    def test_online_answer_is_cached_for_a_day(self):
        srv = self.start_server()
        srv.serve(PRODUCT, fixture('openvpn-online.json'))
        path = self.fake_openvpn('OpenVPN 2.6.12\n')
        self.check(['--path', path], report('2.6.12', ONLINE_2_6_12), 0)
        self.assertEqual(self.count(), 1)
        self.assertTrue(os.path.exists(os.path.join(own_folder(self.tmp), CACHE_FILE)))
        srv.serve(PRODUCT, '[]', status=404)
        self.check(['--path', path, '--check-minor'], report('2.6.12', ONLINE_2_6_12.replace(
            'minor 2.7.1 available', 'minor 2.7.1 available [WARNING]')), 1)
        self.assertEqual(self.count(), 1)
        cases = [
            # in full support, newer releases only
            ('2.7.0', [], 'EOL 2099-12-31 -30d, major 3.0.1 available, patch 2.7.1 available', 0),
            ('2.7.0', ['--check-major'],
             'EOL 2099-12-31 -30d, major 3.0.1 available [WARNING], patch 2.7.1 available', 1),
            ('2.7.1', ['--check-minor', '--check-patch'], 'EOL 2099-12-31 -30d, major 3.0.1 available', 0),
            ('3.0.1', ['--check-major', '--check-minor', '--check-patch'], 'EOL unknown', 0),
            # end-of-life, and all three notes
            ('2.4.7', ['--check-major', '--check-minor', '--check-patch'],
             'full support ended on 2022-03-17; EOL 2023-03-31 -30d [WARNING], major 3.0.1 available [WARNING], '
             'minor 2.7.1 available [WARNING], patch 2.4.12 available [WARNING]', 1),
        ]
        for version, args, msg, rc in cases:
            with self.subTest(version=version, args=args):
                self.check(['--path', self.fake_openvpn('OpenVPN %s x86_64\n' % version)] + args, report(version, msg), rc)
        self.assertEqual(self.count(), 1)

        # an entry past its expiry counts as missing: the next run asks again
        with sqlite3.connect(os.path.join(own_folder(self.tmp), CACHE_FILE)) as db:
            db.execute('UPDATE cache SET timestamp = ?', (int(time.time()) - 1,))
        self.check(['--path', path], report('2.6.12', TABLE_2_6_12), 0)
        self.assertEqual(self.count(), 2)

    def test_table_fallbacks_are_cached_too(self):
        path = self.fake_openvpn('OpenVPN 2.6.12\n')
        answers = [
            ('404', dict(body='{"error": "not found"}', status=404)),
            ('500', dict(body='oops', status=500, ctype='text/plain')),
            ('malformed', dict(body='[{"cycle": "2.6", ')),
            ('html', dict(body='<html>maintenance</html>', ctype='text/html')),
            ('empty list', dict(body='[]')),
            ('null', dict(body='null')),
            ('false', dict(body='false')),
        ]
        for name, answer in answers:
            with self.subTest(answer=name), EolServer() as srv:
                self.tmp = tempfile.mkdtemp(dir=self.tmp)  # a fresh cache
                srv.serve(PRODUCT, **answer)
                self.check(['--path', path], report('2.6.12', TABLE_2_6_12), 0)
                srv.serve(PRODUCT, fixture('openvpn-online.json'))
                self.check(['--path', path], report('2.6.12', TABLE_2_6_12), 0)
                self.assertEqual(srv.count(PRODUCT), 1)

    def test_no_server_gives_the_table(self):
        path = self.fake_openvpn('OpenVPN 2.4.7\n')
        out, err, rc = self.tunnelage(['--path', path, '--offset-eol', '-5'])
        self.assertEqual((out, err, rc), (report('2.4.7', (
            'full support ended on 2022-03-17; EOL 2023-03-31 -5d [WARNING], minor 2.6.13 available, '
            'patch 2.4.12 available')), b'', 1))

    def test_slow_server_is_cut_off_by_the_timeout(self):
        srv = self.start_server()
        srv.serve(PRODUCT, fixture('openvpn-online.json'), delay=30)
        path = self.fake_openvpn('OpenVPN 2.6.12\n')
        start = time.monotonic()
        self.check(['--path', path, '--timeout', '1'], report('2.6.12', TABLE_2_6_12), 0)
        self.assertLess(time.monotonic() - start, 5)  # twice the time-out and 3 s

    def test_object_answer_is_cached_and_knows_no_version(self):
        srv = self.start_server()
        srv.serve(PRODUCT, '{"cycle": "2.6", "latest": "2.6.15"}')
        path = self.fake_openvpn('OpenVPN 2.6.12\n')
        for _ in range(2):
            self.check(['--path', path], report('2.6.12', 'version 2.6.12 unknown'), 3)
        self.check(['--path', path, '--always-ok'], report('2.6.12', 'version 2.6.12 unknown', ' (always ok)'), 0)
        self.assertEqual(self.count(), 1)

    def test_malformed_release_data_end_with_a_trace(self):
        srv = self.start_server()
        srv.serve(PRODUCT, fixture('openvpn-bad-date.json'))
        out, err, rc = self.tunnelage(['--path', self.fake_openvpn('OpenVPN 2.6.12\n')])
        self.assertEqual((err, rc), (b'', 3))
        self.assertEqual(out.split(b'\n')[1], b'Traceback (most recent call last):', out)
        self.assertIn(b'31.01.2099', out.split(b'\n')[0])
        self.assertNotIn(b'<', out)

    def test_unreadable_cache_file_is_replaced(self):
        os.mkdir(own_folder(self.tmp), 0o700)
        with open(os.path.join(own_folder(self.tmp), CACHE_FILE), 'wb') as f:
            f.write(b'this is not a database' * 100)
        srv = self.start_server()
        srv.serve(PRODUCT, fixture('openvpn-online.json'))
        path = self.fake_openvpn('OpenVPN 2.6.12\n')
        self.check(['--path', path], report('2.6.12', ONLINE_2_6_12), 0)
        self.check(['--path', path], report('2.6.12', ONLINE_2_6_12), 0)
        self.assertLessEqual(self.count(), 2)


if __name__ == '__main__':
    main()
