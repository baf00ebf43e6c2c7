"""End-to-end runs of beaconboard: canned API answers under --test, and live runs of the page
(HTTP) and its JSON API (HTTPS under a test CA) on recording servers."""
import json
import os
import re
import shutil
import socket
import sys
import tempfile
import time
import unittest

from harness import SOURCE_DIR, main, run
from page_case import OPTIONS_HELP

sys.path.insert(0, os.path.join(SOURCE_DIR, 'tests', 'servers'))
from recorder import Recorder, make_ca  # noqa: E402

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'fixtures', 'beaconboard')
PROG = 'beaconboard'
TRACE = b'Traceback (most recent call last):\n'

# Loopback requests go direct unless a test sets a proxy itself.
for _name in ('HTTP_PROXY', 'HTTPS_PROXY', 'ALL_PROXY', 'all_proxy', 'no_proxy', 'NO_PROXY',
              'SSL_CERT_FILE', 'SSL_CERT_DIR'):
    os.environ.pop(_name, None)

HELP = b"""Alerts on all monitors in down or unknown status on a given Beaconboard status
page.
Usage: beaconboard [OPTIONS]

""" + OPTIONS_HELP + b"""  --url URL                   Beaconboard Status Page URL. Default:
                              https://status.zarnivelt.example

"""

ALL_UP = (b"0/0/3 of 3 monitors are down/paused/up, 24h uptime: 99.981%\n\n"
          b"Name                   ! Type    ! State \n"
          b"-----------------------+---------+-------\n"
          b"www.example.org        ! HTTP(s) ! [OK]  \n"
          b"api.example.org/health ! HTTP(s) ! [OK]  \n"
          b"mail.example.org       ! Port    ! [OK]|'cnt_down'=0;;;0;3 'cnt_paused'=0;;;0;3 'cnt_up'=3;;;0;3\n")
ONE_DOWN = (b"1/2/37 of 40 monitors are down/paused/up [WARNING], 24h uptime: 98.5%\n\n"
            b"Name               ! Type    ! State     \n"
            b"-------------------+---------+-----------\n"
            b"www.example.org    ! HTTP(s) ! [OK]      \n"
            b"db.example.org     ! Port    ! [WARNING] \n"
            b"backup.example.org ! Keyword ! [UNKNOWN]{note}|'cnt_down'=1;;;0;40 'cnt_paused'=2;;;0;40 'cnt_up'=37;;;0;40\n")


def monitor(name, status, type_='HTTP(s)'):
    return {'monitorId': 1, 'statusClass': status, 'name': name, 'url': None, 'type': type_}


def answer(monitors=(), up=0, down=0, paused=0, total=None, uptime=None, single=None):
    """An API answer; total None means the answer has no "psp", uptime None no "uptime"."""
    out = {'status': 'ok'}
    if total is not None:
        out['psp'] = {'perPage': 30, 'totalMonitors': total, 'monitors': list(monitors)}
    if single is not None:
        out['monitor'] = single
    out['statistics'] = {'counts': {'up': up, 'down': down, 'paused': paused}}
    if uptime is not None:
        out['statistics']['uptime'] = uptime
    return out


def ratio(value):
    return {'l1': {'label': 'success', 'ratio': value}, 'l7': {'label': 'success', 'ratio': '1.0'}}


def table(*rows):
    """The report's table of (name, type, state tag) rows, as the fixtures show it laid out."""
    rows = [('Name', 'Type', 'State')] + list(rows)
    widths = [max(len(r[i]) for r in rows) for i in range(3)]
    lines = [' ! '.join(c.ljust(w) for c, w in zip(r, widths)) + ' ' for r in rows]
    lines.insert(1, '+'.join('-' * (w + (1 if i == 0 else 2)) for i, w in enumerate(widths)))
    return '\n\n' + '\n'.join(lines).rstrip()


def perf(down, paused, up, total):
    return "|'cnt_down'=%d;;;0;%d 'cnt_paused'=%d;;;0;%d 'cnt_up'=%d;;;0;%d" % (
        down, total, paused, total, up, total)


class Base(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix='zv-beaconboard-')
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def answer_file(self, data):
        path = os.path.join(self.tmp, 'answer-%d.json' % len(os.listdir(self.tmp)))
        with open(path, 'w', encoding='utf-8') as f:
            f.write(data if isinstance(data, str) else json.dumps(data))
        return path

    def canned(self, data, args=()):
        return run([PROG] + list(args) + ['--test', self.answer_file(data) + ',,0'])


class Canned(Base):
    def test_fixtures(self):
        cases = [
            ('all-up.json', [], ALL_UP, 0),
            ('one-down.json', [], ONE_DOWN.replace(b'{note}', b''), 1),
            # the tag stays in the first line; the note goes after the last table line
            ('one-down.json', ['--always-ok'], ONE_DOWN.replace(b'{note}', b' (always ok)'), 0),
            ('empty.json', [], b"0/0/0 of 0 monitors are down/paused/up" + perf(0, 0, 0, 0).encode() + b'\n', 0),
            ('empty.json', ['--always-ok'],
             b"0/0/0 of 0 monitors are down/paused/up (always ok)" + perf(0, 0, 0, 0).encode() + b'\n', 0),
            ('single-monitor.json', [],
             b"0/0/1 of 1 monitors are down/paused/up, 24h uptime: 100.000%\n\n"
             b"Name             ! Type    ! State \n"
             b"-----------------+---------+-------\n"
             b"shop.example.org ! HTTP(s) ! [OK]" + perf(0, 0, 1, 1).encode() + b'\n', 0),
        ]
        for name, args, out, rc in cases:
            with self.subTest(fixture=name, args=args):
                got = run([PROG] + args + ['--test', os.path.join(FIXTURES, name) + ',,0'])
                self.assertEqual(got, (out, b'', rc))

    def test_states_and_totals(self):
        head = '%s of %d monitors are down/paused/up'
        cases = [
            # an unknown status class alone is UNKNOWN; "danger" ranks above it
            (answer([monitor('a', 'black')], up=1, total=1),
             head % ('0/0/1', 1) + ' [UNKNOWN]' + table(('a', 'HTTP(s)', '[UNKNOWN]')) + perf(0, 0, 1, 1), 3),
            (answer([monitor('a', 'black'), monitor('b', 'danger')], up=1, down=1, total=2),
             head % ('1/0/1', 2) + ' [WARNING]' + table(('a', 'HTTP(s)', '[UNKNOWN]'), ('b', 'HTTP(s)', '[WARNING]'))
             + perf(1, 0, 1, 2), 1),
            # status classes compare exactly; a missing or odd value is unknown
            (answer([monitor('a', 'Success'), monitor('b', None), monitor('c', 1)], up=3, total=3),
             head % ('0/0/3', 3) + ' [UNKNOWN]'
             + table(('a', 'HTTP(s)', '[UNKNOWN]'), ('b', 'HTTP(s)', '[UNKNOWN]'), ('c', 'HTTP(s)', '[UNKNOWN]'))
             + perf(0, 0, 3, 3), 3),
            # both keys: the single monitor is the row, the total comes from "psp"
            (answer([monitor('a', 'danger'), monitor('b', 'danger')], up=5, total=9, single=monitor('s', 'success')),
             head % ('0/0/5', 9) + table(('s', 'HTTP(s)', '[OK]')) + perf(0, 0, 5, 9), 0),
            # the total need not match the rows or the counts; the rows keep the answer's order
            (answer([monitor('z', 'success', 'Port'), monitor('a', 'success', 5)], up=1, down=2, paused=3, total=100),
             head % ('2/3/1', 100) + table(('z', 'Port', '[OK]'), ('a', '5', '[OK]')) + perf(2, 3, 1, 100), 0),
            # without "psp" the total is the sum of the counts
            (answer(up=4, down=2, paused=1, single=monitor('s', 'danger', 'Keyword')),
             head % ('2/1/4', 7) + ' [WARNING]' + table(('s', 'Keyword', '[WARNING]')) + perf(2, 1, 4, 7), 1),
            # a "|" in the report would start the performance data
            (answer([monitor('a|b', 'success')], up=1, total=1),
             head % ('0/0/1', 1) + table(('a!b', 'HTTP(s)', '[OK]')) + perf(0, 0, 1, 1), 0),
        ]
        for data, out, rc in cases:
            with self.subTest(answer=data):
                self.assertEqual(self.canned(data), ((out + '\n').encode(), b'', rc))

    def test_control_characters_of_a_peer_are_not_written(self):
        # a name and a type as a hostile status page may send them
        name = 'Mail\x1b[2J\x1b]0;owned\x07\x00X\r\nnext\x7f'
        data = answer([monitor(name, 'danger', 'Port\x1b[0m'), monitor('Caf\u00e9\tW\u20acb', 'success')],
                      up=1, down=1, total=2)
        R = '\ufffd'
        want = ('1/0/1 of 2 monitors are down/paused/up [WARNING]\n\n'
                'Name                        ! Type     ! State     \n'
                '----------------------------+----------+-----------\n'
                'Mail' + R + '[2J' + R + ']0;owned' + R + R + 'X\nnext' + R + ' ! Port' + R + '[0m ! [WARNING] \n'
                'Caf\u00e9\tW\u20acb                    ! HTTP(s)  ! [OK]' + perf(1, 0, 1, 2) + '\n')
        out, err, rc = self.canned(data)
        self.assertEqual((out.decode(), err, rc), (want, b'', 1))
        self.assertIsNone(re.search(rb'[\x00-\x08\x0b-\x1f\x7f]', out), out)
        # the same answer without them comes out as it was sent
        data = answer([monitor('Mail [2J]0;owned X next', 'danger', 'Port'),
                       monitor('Caf\u00e9\tW\u20acb', 'success')], up=1, down=1, total=2)
        want = ('1/0/1 of 2 monitors are down/paused/up [WARNING]' +
                table(('Mail [2J]0;owned X next', 'Port', '[WARNING]'), ('Caf\u00e9\tW\u20acb', 'HTTP(s)', '[OK]')) +
                perf(1, 0, 1, 2) + '\n')
        self.assertEqual(self.canned(data), (want.encode(), b'', 1))

    def test_uptime_forms(self):
        cases = [
            (None, ''),
            ({}, ''),
            ([], ''),
            (0, ''),
            ('', ''),
            (False, ''),
            (ratio('99.443'), ', 24h uptime: 99.443%'),
            (ratio(100), ', 24h uptime: 100%'),
            (ratio(99.5), ', 24h uptime: 99.5%'),
            (ratio(100.0), ', 24h uptime: 100.0%'),
            (ratio('n/a'), ', 24h uptime: n/a%'),
        ]
        for uptime, part in cases:
            with self.subTest(uptime=uptime):
                data = answer(up=0, total=0)
                data['statistics']['uptime'] = uptime
                want = '0/0/0 of 0 monitors are down/paused/up%s%s\n' % (part, perf(0, 0, 0, 0))
                self.assertEqual(self.canned(data), (want.encode(), b'', 0))
        # and no "uptime" key at all
        data = answer(up=0, total=0)
        self.assertNotIn('uptime', data['statistics'])
        self.assertEqual(self.canned(data), (('0/0/0 of 0 monitors are down/paused/up%s\n'
                                              % perf(0, 0, 0, 0)).encode(), b'', 0))

    def test_malformed_answers_end_with_a_trace(self):
        def without(path):
            data = answer([monitor('a', 'success')], up=1, total=1, uptime=ratio('1'))
            *parents, last = path
            node = data
            for key in parents:
                node = node[key]
            del node[last]
            return data

        cases = [
            ('not json', b'ValueError: '),
            ('', b'ValueError: '),
            ('[]', b'TypeError: '),
            ('{"statistics": 5}', b'TypeError: '),
            (without(['statistics']), b"KeyError: 'statistics'"),
            (without(['statistics', 'counts']), b"KeyError: 'counts'"),
            (without(['statistics', 'counts', 'up']), b"KeyError: 'up'"),
            (without(['statistics', 'counts', 'down']), b"KeyError: 'down'"),
            (without(['statistics', 'counts', 'paused']), b"KeyError: 'paused'"),
            (without(['psp']), b"KeyError: 'psp'"),
            (without(['psp', 'monitors']), b"KeyError: 'monitors'"),
            (without(['psp', 'totalMonitors']), b"KeyError: 'totalMonitors'"),
            (without(['psp', 'monitors', 0, 'statusClass']), b"KeyError: 'statusClass'"),
            (without(['psp', 'monitors', 0, 'name']), b"KeyError: 'name'"),
            (without(['psp', 'monitors', 0, 'type']), b"KeyError: 'type'"),
            (without(['statistics', 'uptime', 'l1']), b"KeyError: 'l1'"),
            (without(['statistics', 'uptime', 'l1', 'ratio']), b"KeyError: 'ratio'"),
            # wrong kinds
            (answer(up='1', total=1), b'TypeError: '),
            (answer(up=1.0, total=1), b'TypeError: '),
            (answer(up=1, total='1'), b'TypeError: '),
            (answer(['x'], up=1, total=1), b'TypeError: '),
            (dict(answer(up=1, total=1), psp={'totalMonitors': 1, 'monitors': {}}), b'TypeError: '),
            (answer(up=1, uptime=ratio(None), single=monitor('a', 'success')), b'TypeError: '),
            (answer(up=1, uptime=[1], single=monitor('a', 'success')), b'TypeError: '),
            # counts whose sum leaves the number range
            (answer(up=2 ** 63 - 1, down=1, single=monitor('a', 'success')), b'ValueError: '),
        ]
        for data, last in cases:
            with self.subTest(answer=data):
                out, err, rc = self.canned(data, ['--always-ok'])
                self.assertEqual((err, rc), (b'', 3))
                # the first line names the error
                self.assertTrue(out.startswith(last), out)
                self.assertIn(b'\n' + TRACE, out)
                self.assertIn(b'\n' + last, out)

    def test_usage(self):
        self.assertEqual(run([PROG, '--help']), (HELP, b'', 3))
        self.assertEqual(run([PROG, '-V']), (b'beaconboard: v2025030801 by Zarnivelt Checkvane Team\n', b'', 3))
        for args in (['--timeout', 'x'], ['--username', 'u'], ['--url']):
            with self.subTest(args=args):
                out, err, rc = run([PROG] + args)
                self.assertEqual((out, rc), (b'', 3))
                self.assertTrue(err.startswith(b'usage: beaconboard [OPTIONS]\nbeaconboard: error: '), err)
        out, err, rc = run([PROG, '--test', 'only,two'])
        self.assertEqual((err, rc), (b'', 3))
        self.assertTrue(out.startswith(b'ValueError: --test needs three comma-separated items (stdout,stderr,retc), '
                                       b'got 2\n' + TRACE), out)


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


class Live(Base):
    """The page on plain HTTP, the API on HTTPS with a certificate of a CA made here."""
    API_PATH = '/api/getMonitorList/Ab12Cd?page=1&_=1706000000'

    @classmethod
    def setUpClass(cls):
        cls.ca_dir = tempfile.mkdtemp(prefix='zv-beaconboard-ca-')
        cls.ca, cls.cert, cls.key = make_ca(cls.ca_dir)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.ca_dir, True)

    def setUp(self):
        super().setUp()
        with open(os.path.join(FIXTURES, 'all-up.json'), encoding='utf-8') as f:
            body = f.read()
        self.api = Recorder(self.tmp, {'/api/getMonitorList/Ab12Cd': {
            'body_utf8': body,
            'headers': [['Content-Type', 'application/json']]}}, cert=self.cert, key=self.key)
        self.addCleanup(self.api.close)
        self.page = Recorder(self.tmp, {})
        self.addCleanup(self.page.close)
        self.serve_page('127.0.0.1:%d%s' % (self.api.port, self.API_PATH))
        self.trusted = {'SSL_CERT_FILE': self.ca}

    def serve_page(self, api=None, text=None, path='/status/example'):
        if text is None:
            with open(os.path.join(FIXTURES, 'page.html'), encoding='utf-8') as f:
                text = f.read().replace('{api}', api)
        self.page.set_routes({path: {'body_utf8': text, 'headers': [['Content-Type', 'text/html; charset=utf-8']]}})

    def check(self, args, out, rc, env=None):
        got = run([PROG, '--url', self.page.url('/status/example')] + args, env=env or self.trusted)
        self.assertEqual(got, (out, b'', rc), args)

    def test_page_then_api_as_requested(self):
        self.check([], ALL_UP, 0)
        [page] = self.page.requests()
        [api] = self.api.requests()
        self.assertEqual((page['method'], page['path'], page['body']), ('GET', '/status/example', ''))
        # the cut-out keeps path and query as the page gives them
        self.assertEqual((api['method'], api['path'], api['body']), ('GET', self.API_PATH, ''))
        for req, host in ((page, self.page.port), (api, self.api.port)):
            self.assertEqual(req['headers'], [['Host', '127.0.0.1:%d' % host], ['Connection', 'close'],
                                              ['User-Agent', 'Zarnivelt Checkvane']])

    def test_api_certificate_is_checked(self):
        out, err, rc = run([PROG, '--url', self.page.url('/status/example')])
        self.assertEqual((err, rc), (b'', 3))
        self.assertEqual(out.decode(), 'URL error "SSL certificate problem: unable to get local issuer certificate" '
                         'for https://127.0.0.1:%d%s\n' % (self.api.port, self.API_PATH))
        self.assertEqual(len(self.api.requests()), 0)
        self.check(['--insecure'], ALL_UP, 0, env={'PATH': os.environ.get('PATH', '')})

    def test_pages_without_the_markers(self):
        api = '127.0.0.1:%d%s' % (self.api.port, self.API_PATH)
        pages = [
            '<script>window.pspApiPath = "https://%s";</script>' % api,
            "<script>window.pspApiPath='https://%s';</script>" % api,
            "<script>window.pspApiPath = 'http://%s';</script>" % api,
            "<script>window.pspApiPath = 'https://%s'</script>" % api,
            "<script>window.pspApiPath = 'https://';</script>",
            '',
        ]
        url = self.page.url('/status/example')
        for text in pages:
            with self.subTest(page=text):
                self.serve_page(text=text)
                for args in ([], ['--always-ok']):
                    self.check(args, ('Cannot parse html at %s\n' % url).encode(), 3)
        self.assertEqual(self.api.requests(), [])
        # the address is shown as the HTTP layer shows addresses
        self.serve_page(text='no script', path='/s')
        secret_url = self.page.url('/s?token=abc123&password=hunter2&x=1').replace('://', '://admin:pw@')
        got = run([PROG, '--url', secret_url], env=self.trusted)
        self.assertEqual(got, (('Cannot parse html at http://********@127.0.0.1:%d/s?token********&password********&x=1\n'
                                % self.page.port).encode(), b'', 3))

    def test_failures_of_the_fetches(self):
        self.page.set_routes({'/status/example': {'status': 404, 'reason': 'Not Found'}})
        self.check([], ('HTTP error "404 Not Found" while fetching %s\n'
                        % self.page.url('/status/example')).encode(), 3)
        cases = [
            ({'status': 500, 'reason': 'Internal Server Error'},
             'HTTP error "500 Internal Server Error" while fetching https://127.0.0.1:%d%s'
             % (self.api.port, self.API_PATH)),
            ({'body': '<html>maintenance</html>'}, None),
        ]
        self.serve_page('127.0.0.1:%d%s' % (self.api.port, self.API_PATH))
        for route, msg in cases:
            with self.subTest(route=route):
                self.api.set_routes({'/api/getMonitorList/Ab12Cd': route})
                out, err, rc = run([PROG, '--url', self.page.url('/status/example'), '--always-ok'],
                                   env=self.trusted)
                self.assertEqual((err, rc), (b'', 3))
                if msg is None:
                    self.assertTrue(out.endswith(b'. No JSON object could be decoded.\n'), out)
                    self.assertNotIn(TRACE, out)
                else:
                    self.assertEqual(out.decode(), msg + '\n')
        self.serve_page('127.0.0.1:1/api')
        out, err, rc = run([PROG, '--url', self.page.url('/status/example')], env=self.trusted)
        self.assertEqual((err, rc), (b'', 3))
        self.assertRegex(out.decode(), r'^URL error "Failed to connect to 127\.0\.0\.1 port 1 after \d+ ms: '
                         r'Couldn\'t connect to server" for https://127\.0\.0\.1:1/api\n$')

    def test_no_proxy_with_a_dead_proxy(self):
        dead = 'http://127.0.0.1:%d' % free_port()
        env = dict(self.trusted, http_proxy=dead, https_proxy=dead)
        out, err, rc = run([PROG, '--url', self.page.url('/status/example')], env=env)
        self.assertEqual((err, rc), (b'', 3))
        self.assertTrue(out.startswith(b'URL error "Failed to connect to 127.0.0.1 port '), out)
        self.assertEqual(self.page.requests(), [])
        self.check(['--no-proxy'], ALL_UP, 0, env=env)

    def test_time_out_against_a_server_that_never_answers(self):
        for server in ('page', 'api'):
            with self.subTest(server=server):
                if server == 'page':
                    self.page.set_routes({'*': {'mode': 'hang'}})
                    url = self.page.url('/status/example')
                else:
                    self.serve_page('127.0.0.1:%d%s' % (self.api.port, self.API_PATH))
                    self.api.set_routes({'*': {'mode': 'hang'}})
                    url = 'https://127.0.0.1:%d%s' % (self.api.port, self.API_PATH)
                start = time.monotonic()
                out, err, rc = run([PROG, '--url', self.page.url('/status/example'), '--timeout', '1'],
                                   env=self.trusted, timeout=20)
                took = time.monotonic() - start
                self.assertEqual((err, rc), (b'', 3))
                self.assertRegex(out.decode(), r'^Operation timed out after \d+ milliseconds with 0 bytes received '
                                 r'while fetching %s\n$' % re.escape(url))
                self.assertLess(took, 5)  # twice the time-out and 3 s: the server waits a minute


if __name__ == '__main__':
    main()
