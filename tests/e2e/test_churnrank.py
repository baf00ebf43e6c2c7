"""End-to-end runs of churnrank against a local stand-in of IcingaDB Web's history list.

The answers are built from a real answer of IcingaDB Web 1.0 (fixtures/churnrank), with event
times relative to the moment of the request. Every run has its own temporary directory (so its
own scratch database) and a password file of the test, never the system's.
"""
import base64
import fcntl
import hashlib
import os
import sqlite3
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from harness import SOURCE_DIR, main, own_folder, program, run, run_measured

sys.path.insert(0, os.path.join(SOURCE_DIR, 'tests', 'servers'))
from icingadb_history import HistoryServer, render_answer  # noqa: E402
sys.path.insert(0, os.path.join(SOURCE_DIR, 'bench'))
import benchlib  # noqa: E402

BINARY_DIR = os.environ.get('ZV_BINARY_DIR') or os.path.join(SOURCE_DIR, 'build')

for _name in ('HTTP_PROXY', 'HTTPS_PROXY', 'ALL_PROXY', 'all_proxy'):
    os.environ.pop(_name, None)

USER, PASSWORD = 'icingaweb', 'Pa55-w0rd!'
QUERY = 'limit=250&event_type=state_change&object_type=service'
TRACE = 'Traceback (most recent call last):'


def events(n, host='h1', service='Swap Usage', **more):
    return [dict(host=host, service=service, ago=30 + 60 * i, **more) for i in range(n)]


def ok(rest=''):
    return 'Everything is ok. (lookback=4h warn=5 crit=19)%s\n' % rest


def table(*rows):
    """The report's table: (host, service, count, state tag) rows."""
    head = ('Host', 'Service', 'Cnt', 'State')
    rows = [tuple(str(c) for c in r) for r in rows]
    widths = [max(len(r[i]) for r in [head] + rows) for i in range(4)]
    line = lambda r: ' ! '.join(c.ljust(w) for c, w in zip(r, widths)) + ' '
    lines = [line(head), '-+-'.join('-' * w for w in widths) + '-'] + [line(r) for r in rows]
    return '\n\n' + '\n'.join(lines).rstrip()


class Churnrank(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix='zv-churnrank-')
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.pwfile = os.path.join(self.tmp, 'no-password-file')
        self.server = HistoryServer(self.tmp, {})
        self.addCleanup(self.server.close)
        self.serve([])

    def serve(self, evs=None, **spec):
        base = {'user': USER, 'password': PASSWORD, 'query': QUERY}
        if evs is not None:
            base['events'] = evs
        base.update(spec)
        self.server.set(base)

    def url(self):
        return self.server.url(QUERY)

    def churnrank(self, args, credentials=True, tmpdir=None):
        argv = ['churnrank', '--pwfile', self.pwfile]
        if credentials:
            argv += ['--url', self.url(), '--username', USER, '--password', PASSWORD]
        out, err, rc = run(argv + list(args), env={'TMPDIR': tmpdir or self.tmp, 'TZ': 'Europe/Berlin',
                                                   'no_proxy': '127.0.0.1'}, timeout=60)
        out, err = out.decode(), err.decode()
        self.assertNotIn(PASSWORD, out + err)
        return out, err, rc

    def check(self, args, out, rc, **kw):
        self.assertEqual(self.churnrank(args, **kw), (out, '', rc), args)

    def check_trace(self, args, last_line, **kw):
        """The trace names the error on its first line and again under the chain of calls."""
        out, err, rc = self.churnrank(args, **kw)
        lines = out.splitlines()
        self.assertEqual((lines[0], lines[1], lines[-1], err, rc), (last_line, TRACE, last_line, '', 3), out)

    # -- reports ------------------------------------------------------------------------------

    def test_reports(self):
        seven_two = events(7) + events(2, 'h2', 'Load')
        cases = [
            ([], [], ok(), 0),
            (seven_two, [], 'There are warnings. (lookback=4h warn=5 crit=19)' +
             table(('h1', 'Swap Usage', 7, '[WARNING]'), ('h2', 'Load', 2, '[OK]')) + '\n', 1),
            (seven_two, ['--always-ok'], 'There are warnings. (lookback=4h warn=5 crit=19)' +
             table(('h1', 'Swap Usage', 7, '[WARNING]'), ('h2', 'Load', 2, '[OK]')) + ' (always ok)\n', 0),
            (events(20), [], 'There are critical errors. (lookback=4h warn=5 crit=19)' +
             table(('h1', 'Swap Usage', 20, '[CRITICAL]')) + '\n', 2),
            (events(19), [], 'There are warnings. (lookback=4h warn=5 crit=19)' +
             table(('h1', 'Swap Usage', 19, '[WARNING]')) + '\n', 1),
            (events(5), [], ok(table(('h1', 'Swap Usage', 5, '[OK]'))), 0),
            # thresholds are ranges from 0: -w 0 rates every listed service
            (events(1), ['-w', '0', '-c', '+3'], 'There are warnings. (lookback=4h warn=0 crit=3)' +
             table(('h1', 'Swap Usage', 1, '[WARNING]')) + '\n', 1),
            # services count apart per host and service identity, whatever their names
            (events(3, 'h1', 'Ping') + events(3, 'h2', 'Ping') + events(2, 'h1', 'Ping', service_id='other'),
             ['-w', '2'], 'There are warnings. (lookback=4h warn=2 crit=19)' +
             table(('h1', 'Ping', 3, '[WARNING]'), ('h2', 'Ping', 3, '[WARNING]'), ('h1', 'Ping', 2, '[OK]')) + '\n',
             1),
            ([], ['--lookback', '0'], 'Everything is ok. (lookback= warn=5 crit=19)\n', 0),
            (events(2), ['--lookback', '90'], 'Everything is ok. (lookback=1m 30s warn=5 crit=19)' +
             table(('h1', 'Swap Usage', 2, '[OK]')) + '\n', 0),
            # a negative threshold fails with the first rated row, and only then
            (events(1), ['-w', '-1'], 'Start 0 must not be greater than end -1\n', 3),
            ([], ['-c', '-1'], 'Everything is ok. (lookback=4h warn=5 crit=-1)\n', 0),
        ]
        for evs, args, out, rc in cases:
            with self.subTest(args=args, events=len(evs)):
                self.serve(evs)
                got = self.churnrank(args)
                if len(evs) == 8 and args == ['-w', '2']:  # equal counts come in SQLite's order
                    rows = got[0].split('\n')
                    want = out.split('\n')
                    self.assertEqual((rows[:4], sorted(rows[4:6]), rows[6:], got[1:]),
                                     (want[:4], sorted(want[4:6]), want[6:], ('', rc)))
                else:
                    self.assertEqual(got, (out, '', rc))

    def test_events_that_do_not_count(self):
        uncounted = [
            {'object_type': 'host'},
            {'object_type': 'Service'},
            {'in_downtime': '1'},
            {'time': None},
            {'time': ''},
            {'drop': ['state.event_time']},
            {'service': 'Top Flap'},
            {'service': 'flapping-top-x'},
            {'service': 'TOPFLAP'},
        ]
        counted = [
            {'service': 'x', 'in_downtime': ''},  # how IcingaDB Web 1.0 writes false
            {'service': 'Topology'},
            {'service': 'Flapper'},
        ]
        self.serve([dict(e, host='h1', ago=60) for e in uncounted] + [dict(e, host='h2', ago=60) for e in counted])
        out, err, rc = self.churnrank([])
        self.assertEqual((out.split('\n')[0], err, rc), (ok().strip(), '', 0))
        self.assertEqual(sorted(r.rstrip() for r in out.splitlines()[4:]), [
            'h2   ! Flapper  ! 1   ! [OK]', 'h2   ! Topology ! 1   ! [OK]', 'h2   ! x        ! 1   ! [OK]'])

    def window_run(self, lookback, offsets, form):
        """Runs with events `offsets` seconds before the run's clock reading; None when the clock
        moved to the next second during the run (the test then tries again)."""
        before = int(time.time())
        evs = []
        for i, off in enumerate(offsets):
            t = before - off
            text = ('%d.999' % t if form == 'epoch' else
                    time.strftime('%Y-%m-%dT%H:%M:%S', time.gmtime(t)) + '.999+05:00')
            evs.append({'service': 's%d' % i, 'time': text})
        self.serve(evs)
        got = self.churnrank(['--lookback', str(lookback)])
        return got if int(time.time()) == before else None

    def test_window_boundaries(self):
        lookback = 600
        # exactly the look-back counts, a second more does not, on both sides of now
        offsets = [lookback, lookback + 1, -lookback, -lookback - 1, 0]
        want_rows = ['s0', 's2', 's4']
        for form in ('epoch', 'iso'):
            with self.subTest(form=form):
                for _ in range(5):
                    got = self.window_run(lookback, offsets, form)
                    if got:
                        break
                self.assertTrue(got, 'the clock never stood still for a run')
                out, err, rc = got
                self.assertEqual((err, rc), ('', 0))
                self.assertEqual(out.split('\n')[0], 'Everything is ok. (lookback=10m warn=5 crit=19)')
                self.assertEqual(sorted(r.split(' ! ')[1].strip() for r in out.splitlines()[4:]), want_rows, out)

    def test_event_time_forms(self):
        now = time.time()
        iso = lambda t, rest: time.strftime('%Y-%m-%dT%H:%M:%S', time.gmtime(t)) + rest
        evs = [
            {'service': 'epoch-ms', 'time': '%.3f' % (now - 60)},
            {'service': 'epoch', 'time': '%d' % (now - 60)},
            {'service': 'iso-utc', 'time': iso(now - 60, '.123+00:00')},
            # the fields count as UTC whatever the offset says (five hours would be outside)
            {'service': 'iso-offset', 'time': iso(now - 60, '.123+05:00')},
            {'service': 'iso-plain', 'time': iso(now - 60, '')},
            {'service': 'iso-old', 'time': iso(now - 3 * 3600, '-05:00')},
            {'service': 'epoch-old', 'time': '%.3f' % (now - 86400)},
        ]
        self.serve(evs)
        out, err, rc = self.churnrank(['--lookback', '3600'])
        self.assertEqual((err, rc), ('', 0))
        self.assertEqual(sorted(r.split(' ! ')[1].strip() for r in out.splitlines()[4:]),
                         ['epoch', 'epoch-ms', 'iso-offset', 'iso-plain', 'iso-utc'])

    def test_the_real_answer(self):
        # ten state changes of one service, written by IcingaDB Web 1.0 at its own time
        with open(os.path.join(SOURCE_DIR, 'tests', 'e2e', 'fixtures', 'churnrank',
                               'icingadb-web-1.0.2-history.json'), encoding='utf-8') as f:
            body = f.read()
        first = 1798715638
        self.serve(body=body)
        lookback = str(max(0, int(time.time()) - first) + 86400 * 365 * 100)
        out, err, rc = self.churnrank(['--lookback', lookback])
        self.assertEqual((out.split('\n')[0].split(' (')[0], out.splitlines()[4:], err, rc),
                         ('There are warnings.', ['h1   ! passive1 ! 10  ! [WARNING]'], '', 1))

    def test_scratch_table(self):
        db_path = os.path.join(own_folder(self.tmp), 'zarnivelt-checkvane-churnrank.db')
        now = int(time.time())
        self.serve([{'host': 'h1', 'service': 'a', 'time': '%d.250' % (now - 100)},
                    {'host': 'h1', 'service': 'a', 'time': time.strftime('%Y-%m-%dT%H:%M:%S', time.gmtime(now - 200))
                     + '.999+01:00'}])
        self.assertEqual(self.churnrank([])[2], 0)
        with sqlite3.connect(db_path) as db:
            schema = db.execute("SELECT type, name, sql FROM sqlite_master ORDER BY type DESC").fetchall()
            rows = db.execute('SELECT * FROM perfdata ORDER BY rowid').fetchall()
        db.close()
        index = 'idx_' + hashlib.sha1(b'perfdatahost_id, service_id').hexdigest()
        self.assertEqual(schema, [
            ('table', 'perfdata', 'CREATE TABLE "perfdata" (host_id TEXT NOT NULL,\nhost_display_name TEXT NOT NULL,\n'
                                  'service_id TEXT NOT NULL,\nservice_display_name TEXT NOT NULL,\n'
                                  'state_event_time TEXT NOT NULL)'),
            ('index', index, 'CREATE INDEX %s ON "perfdata" (host_id, service_id)' % index)])
        host_id, service_id = hashlib.sha1(b'host h1').hexdigest(), hashlib.sha1(b'service h1!a').hexdigest()
        self.assertEqual(rows, [(host_id, 'h1', service_id, 'a', '%d.0' % (now - 100)),
                                (host_id, 'h1', service_id, 'a', '%d.0' % (now - 200))])
        # every run starts on an empty table; one that ends before the commit leaves it empty
        self.serve(status=500)
        self.assertEqual(self.churnrank([])[2], 3)
        with sqlite3.connect(db_path) as db:
            self.assertEqual(db.execute('SELECT count(*) FROM perfdata').fetchone(), (0,))
        db.close()

    def test_waits_for_the_turn_within_the_busy_timeout(self):
        folder = own_folder(self.tmp)
        lock_path = os.path.join(folder, 'zarnivelt-checkvane-churnrank.lock')
        db_path = os.path.join(folder, 'zarnivelt-checkvane-churnrank.db')
        self.serve(events(1))
        os.mkdir(folder, 0o700)
        with open(lock_path, 'w') as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            started = time.monotonic()
            self.check([], 'Connecting to DB %s failed, Error: database is locked\n' % db_path, 3)
            self.assertTrue(4.5 < time.monotonic() - started < 15)
            # a turn given up within the wait is taken
            releaser = threading.Timer(1.0, fcntl.flock, (held, fcntl.LOCK_UN))
            releaser.start()
            self.check([], ok(table(('h1', 'Swap Usage', 1, '[OK]'))), 0)
            releaser.join()
        # a link planted under the lock file's name is not followed
        os.unlink(lock_path)
        os.symlink(os.path.join(self.tmp, 'elsewhere'), lock_path)
        self.check([], 'Connecting to DB %s failed, Error: Too many levels of symbolic links\n' % db_path, 3)
        self.assertFalse(os.path.exists(os.path.join(self.tmp, 'elsewhere')))

    # -- failures -----------------------------------------------------------------------------

    def test_null_identities_break_the_constraint(self):
        for member in ('host.id', 'host.display_name', 'service.id'):
            with self.subTest(member=member):
                self.serve([{'set': {member: None}}])
                out, err, rc = self.churnrank([])
                column = member.replace('.', '_')
                self.assertEqual((err, rc), ('', 3))
                self.assertTrue(out.startswith('Query failed: INSERT INTO "perfdata" (state_event_time,'
                                               'service_display_name,host_id,host_display_name,service_id) VALUES '
                                               '(:state_event_time,:service_display_name,:host_id,'
                                               ':host_display_name,:service_id);, Error: NOT NULL constraint '
                                               'failed: perfdata.%s, Data: {' % column), out)
                self.assertEqual(out.count('\n'), 1)
                # a constraint failure leaves the database file in place
                self.assertTrue(os.path.exists(os.path.join(own_folder(self.tmp), 'zarnivelt-checkvane-churnrank.db')))

    def test_malformed_answers(self):
        cases = [
            ('', 'parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; '
                 "expected '[', '{', or a literal. No JSON object could be decoded.\n"),
            ('[{}', "parse error at line 1, column 4: syntax error while parsing array - unexpected end of input; "
                    "expected ']'. No JSON object could be decoded.\n"),
            ('[{"a": 1}, {"b": tru}]', "parse error at line 1, column 21: syntax error while parsing value - "
                                       "invalid literal. No JSON object could be decoded.\n"),
            ('[\n {},\n {}\n]\nx', "parse error at line 5, column 1: syntax error while parsing value - invalid "
                                   "literal; expected end of input. No JSON object could be decoded.\n"),
        ]
        for body, out in cases:
            with self.subTest(body=body):
                self.serve(body=body)
                self.check([], out, 3)
        # a broken event after good ones: the answer is judged whole, so no count and no trace
        good = render_answer(events(3))
        self.serve(body=good[:-2] + ', {"object_type": "service", "x": }]')
        out, _, rc = self.churnrank([])
        self.assertEqual((out.endswith('. No JSON object could be decoded.\n'), out.count('\n'), rc), (True, 1, 3), out)
        # the same when the broken part comes after an event of the wrong shape
        self.serve(body='[{"object_type": "service"}, {"x": ]')
        out, _, rc = self.churnrank([])
        self.assertEqual((out.endswith('. No JSON object could be decoded.\n'), rc), (True, 3), out)

    def test_answers_of_an_unexpected_shape(self):
        cases = [
            ({'body': '{"data": []}'}, 'TypeError: expected a list of events, got dict'),
            ({'body': '[1]'}, "TypeError: expected an object holding 'object_type', got int"),
            ({'events': [{'drop': ['service']}]}, "KeyError: 'service'"),
            ({'events': [{'drop': ['service.state']}]}, "KeyError: 'state'"),
            ({'events': [{'drop': ['state']}]}, "KeyError: 'state'"),
            ({'events': [{'drop': ['host']}]}, "KeyError: 'host'"),
            ({'events': [{'set': {'service': 'x'}}]}, "TypeError: expected an object holding 'state', got str"),
            ({'events': [{'time': 1798715724}]}, 'TypeError: event_time must be text, not int'),
            ({'events': [{'time': '2025-03-03 10:15:30'}]},
             "ValueError: time data '2025-03-03 10:15:30' does not match format '%Y-%m-%dT%H:%M:%S'"),
            ({'events': [{'time': '1798715724.'}]},
             "ValueError: time data '1798715724.' does not match format '%Y-%m-%dT%H:%M:%S'"),
            ({'events': [{'set': {'service.display_name': 7}}]}, 'TypeError: display_name must be text, not int'),
        ]
        for spec, last in cases:
            with self.subTest(spec=spec):
                self.serve(**spec)
                self.check_trace([], last)

    def test_requests(self):
        self.serve(events(1))
        self.check([], ok(table(('h1', 'Swap Usage', 1, '[OK]'))), 0)
        req = self.server.requests()[-1]
        self.assertEqual(req['path'], '/icingaweb2/icingadb/history?' + QUERY)
        headers = req['headers']
        self.assertEqual([h for h in headers if h[0] in ('Authorization', 'Accept')], [
            ['Authorization', 'Basic ' + base64.b64encode(('%s:%s' % (USER, PASSWORD)).encode()).decode()],
            ['Accept', 'application/json']])
        # the server's refusals and failures end with the HTTP layer's message
        self.serve(events(1), password='other')
        self.check([], 'HTTP error "401 Unauthorized" while fetching %s\n' % self.url(), 3)
        self.serve(events(1), query='limit=250')
        self.check([], 'HTTP error "404 Not Found" while fetching %s\n' % self.url(), 3)
        self.serve(events(1), status=500)
        self.check(['--always-ok'], 'HTTP error "500 Internal Server Error" while fetching %s\n' % self.url(), 3)
        # no URL from anywhere: an error that reaches the guard
        self.check_trace([], 'TypeError: the URL must be text, not NoneType', credentials=False)

    def test_options(self):
        for args in (['-w', '5.5'], ['-c', '1:2'], ['--lookback', 'x'], ['--password-file', 'x']):
            with self.subTest(args=args):
                out, err, rc = self.churnrank(args)
                self.assertEqual((out, rc), ('', 3))
                self.assertTrue(err)
        out, err, rc = self.churnrank(['--help'], credentials=False)
        self.assertEqual((err, rc), ('', 3))
        for text in ('over setting in `--password-file`.Something like\n' + ' ' * 30 + '`https://',
                     '/icingaweb2/icingadb/history?limit=250\n', '--pwfile PWFILE', 'Default: /var/spool/icinga2/.icingaweb',
                     'Default: 14400', 'Default: 19', 'Default: 5'):
            self.assertIn(text, out)
        self.assertEqual(self.churnrank(['-V'], credentials=False)[0].split(' by ')[0], 'churnrank: v2025030301')

    # -- the password file --------------------------------------------------------------------

    def write_pwfile(self, text):
        self.pwfile = os.path.join(self.tmp, 'icingaweb')
        with open(self.pwfile, 'w', encoding='utf-8') as f:
            f.write(text)

    def authorization(self):
        header = dict(self.server.requests()[-1]['headers'])['Authorization']
        return base64.b64decode(header[len('Basic '):]).decode()

    def test_password_file(self):
        self.serve(events(1))
        url = self.url()
        report = ok(table(('h1', 'Swap Usage', 1, '[OK]')))
        cases = [
            # (file, options, the credentials sent)
            ('[icingaweb]\nusername = %s\npassword = %s\nurl = %s\n' % (USER, PASSWORD, url), [], (USER, PASSWORD)),
            ('[a]\nUser = %s\n[b]\nuser = other\npassword: %s\nurl=%s\n' % (USER, PASSWORD, url), [], (USER, PASSWORD)),
            ('[a]\nuser_name = %s\nPASSWORD = %s\n  \n[b]\nurl = %s\n' % (USER, PASSWORD, url), [], (USER, PASSWORD)),
            ('[DEFAULT]\nurl = %s\n[x]\nusername = %s\npassword = %s\n' % (url, USER, PASSWORD), [], (USER, PASSWORD)),
            ('# comment\n[x]\n; comment\nuser = %s\npassword = %s\nurl = %s\n' % (USER, PASSWORD, url), [],
             (USER, PASSWORD)),
            # options win over the file, also when empty
            ('[x]\nusername = nobody\npassword = %s\nurl = %s\n' % (PASSWORD, url), ['--username', USER],
             (USER, PASSWORD)),
            ('[x]\nusername = %s\npassword = %s\nurl = http://127.0.0.1:9/\n' % (USER, PASSWORD), ['--url', url],
             (USER, PASSWORD)),
        ]
        for text, args, creds in cases:
            with self.subTest(text=text, args=args):
                self.write_pwfile(text)
                self.check(args, report, 0, credentials=False)
                self.assertEqual(self.authorization(), '%s:%s' % creds)

    def test_password_file_values(self):
        self.serve(events(1), password='50%' + PASSWORD)
        url = self.url()
        report = ok(table(('h1', 'Swap Usage', 1, '[OK]')))
        self.write_pwfile('[x]\nuser = %s\npassword = 50%%%%%s\nurl = %s\n' % (USER, PASSWORD, url))
        self.check([], report, 0, credentials=False)
        self.assertEqual(self.authorization(), '%s:50%%%s' % (USER, PASSWORD))
        # an empty password option wins over the file
        self.serve(events(1), password='')
        self.check(['--password', ''], report, 0, credentials=False)
        self.assertEqual(self.authorization(), '%s:' % USER)
        # a missing file and no options: None for both
        self.pwfile = os.path.join(self.tmp, 'missing')
        self.serve(events(1), user=None, password=None)
        self.check(['--url', url], report, 0, credentials=False)
        self.assertEqual(dict(self.server.requests()[-1]['headers'])['Authorization'], 'Basic Tm9uZTpOb25l')
        # a directory is no file to read
        self.pwfile = self.tmp
        self.check(['--url', url], report, 0, credentials=False)

    def test_password_file_errors(self):
        self.serve(events(1))
        path = os.path.join(self.tmp, 'icingaweb')
        cases = [
            ('[x]\nuser = u\npassword = 50%' + PASSWORD + '\n',
             "line 3: key 'password' in section 'x': a '%' that is followed by neither '%' nor '('"),
            ('[x]\npassword = %(' + PASSWORD + ')s\n',
             "line 2: key 'password' in section 'x': a reference to a key that does not exist"),
            ('[x]\npassword = %(password)s\n',
             "line 2: key 'password' in section 'x': references nested deeper than 10 levels (a reference cycle?)"),
            ('password = ' + PASSWORD + '\n[x]\n', "line 1: key 'password' before the first section header"),
            ('[x]\n' + PASSWORD + '\n', 'line 2: neither a section header, a key line nor a comment'),
            ('[x]\npassword = a\n[y]\n[x]\n', "line 4: section 'x' given twice"),
            ('[x]\npassword = a\nPassword = b\n', "line 3: key 'password' given twice in section 'x'"),
        ]
        for text, what in cases:
            with self.subTest(text=text):
                self.write_pwfile(text)
                for args in ([], ['--always-ok'], ['--username', USER, '--password', PASSWORD]):
                    self.check(args, 'Error in `%s`, %s\n' % (path, what), 3, credentials=False)
        self.assertEqual(len(self.server.requests()), 0)
        # text that is not UTF-8 reaches the guard
        with open(path, 'wb') as f:
            f.write(b'[x]\npassword = \xff' + PASSWORD.encode() + b'\n')
        self.check_trace([], 'UnicodeDecodeError: Error in `%s`, line 2: the text is not valid UTF-8' % path)

    def test_password_file_references_that_fan_out(self):
        # k1 to k6 each name the one before 40 times: some 1.6 KB that would expand to 40^6
        # copies of k0, or read as many empty values
        self.serve(events(1))
        over = "in section 'icingaweb': references that expand to more than 1 MiB (all values of the file together)"
        cases = [(PASSWORD + 'x' * 90, "line 5: key 'k3' " + over), ('', "line 6: key 'k4' " + over)]
        for k0, what in cases:
            with self.subTest(k0=k0):
                self.write_pwfile('[icingaweb]\nk0 = %s\n' % k0 + ''.join(
                    'k%d = %s\n' % (i, '%%(k%d)s' % (i - 1) * 40) for i in range(1, 7)))
                argv = [program('churnrank'), '--pwfile', self.pwfile, '--url', self.url()]
                got = run_measured(argv, env={'TMPDIR': self.tmp})
                self.assertEqual((got[0].decode(), got[1], got[2]),
                                 ('Error in `%s`, %s\n' % (self.pwfile, what), b'', 3))
                self.assertLess(got.cpu, 1)
                # the peak as a small process sees it: a child of this one starts at its peak
                peak = benchlib.measure(BINARY_DIR, 1, ['/usr/bin/env', 'TMPDIR=' + self.tmp] + argv)[1]
                self.assertLess(peak, 64 * 1024)
        self.assertEqual(len(self.server.requests()), 0)

    def test_password_files_with_many_sections_or_keys(self):
        # DEFAULT values are kept once, not copied into each of 20,000 sections, and keys are
        # found without a walk over those before them
        self.serve(events(1))
        head = '[icingaweb]\nurl = %s\nusername = %s\npassword = %s\n' % (self.url(), USER, PASSWORD)
        empty = ''.join('[s%d]\n' % i for i in range(20000))
        refs = '%(e)s' * 20000
        report = ok(table(('h1', 'Swap Usage', 1, '[OK]')))
        over = ("Error in `%s`, line 3: key 'v' in section 's9': references that expand to more than 1 MiB (all values "
                "of the file together)\n" % os.path.join(self.tmp, 'icingaweb'))
        cases = [
            ('[DEFAULT]\nk = %s\n' % ('x' * 100000) + head + empty, report),
            ('[DEFAULT]\n' + ''.join('k%d = v\n' % i for i in range(20000)) + head + empty, report),
            ('[DEFAULT]\ne =\nv = %s\n' % refs + head + empty, report),
            (head + ''.join('k%d = v\n' % i for i in range(60000)), report),
            # sections that set what a DEFAULT value names read it each for itself: counted
            ('[DEFAULT]\ne =\nv = %s\n' % refs + head + ''.join('[s%d]\ne =\n' % i for i in range(20000)),
             over),
        ]
        for text, want in cases:
            with self.subTest(text=text[:30], size=len(text)):
                self.write_pwfile(text)
                argv = [program('churnrank'), '--pwfile', self.pwfile]
                got = run_measured(argv, env={'TMPDIR': self.tmp, 'no_proxy': '127.0.0.1'}, timeout=60)
                out, err, rc, cpu = got[0].decode(), got[1].decode(), got[2], got.cpu
                self.assertEqual((out, err, rc), (want, '', 3 if want == over else 0))
                self.assertLess(cpu, 1)
                # the peak as a small process sees it: a child of this one starts at its peak
                peak = benchlib.measure(BINARY_DIR, 1, ['/usr/bin/env', 'TMPDIR=' + self.tmp] + argv)[1]
                self.assertLess(peak, 64 * 1024)
        self.assertEqual(self.authorization(), '%s:%s' % (USER, PASSWORD))

    # -- runs that overlap --------------------------------------------------------------------

    def overlapping_runs(self, shared, ns):
        """Runs churnrank at the same moment on one temporary directory, one run per answer
        of n events (each answer takes half a second); their (stdout, stderr, exit code)."""
        servers = {}
        for n in ns:
            srv = HistoryServer(self.tmp, {'user': USER, 'password': PASSWORD, 'query': QUERY, 'delay': 0.5,
                                           'events': events(n, 'h%d' % n, 'svc%d' % n)})
            self.addCleanup(srv.close)
            servers[n] = srv
        results = {}
        start = threading.Barrier(len(ns))

        def one(n):
            argv = ['churnrank', '--pwfile', self.pwfile, '--url', servers[n].url(QUERY), '--username', USER,
                    '--password', PASSWORD]
            start.wait(timeout=10)
            out, err, rc = run(argv, env={'TMPDIR': shared}, timeout=60)
            results[n] = (out.decode(), err.decode(), rc)

        threads = [threading.Thread(target=one, args=(n,)) for n in ns]
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=60)
        return results

    @staticmethod
    def own_counts(n):
        head = 'There are warnings.' if n > 5 else 'Everything is ok.'
        return ('%s (lookback=4h warn=5 crit=19)' % head + table(('h%d' % n, 'svc%d' % n, n, '[WARNING]' if n > 5 else '[OK]'))
                + '\n', '', int(n > 5))

    def test_overlapping_runs_keep_their_rows_apart(self):
        shared = tempfile.mkdtemp(dir=self.tmp)
        for _ in range(3):
            results = self.overlapping_runs(shared, (3, 8))
            self.assertEqual(results, {n: self.own_counts(n) for n in (3, 8)})

    def test_self_healing_keeps_overlapping_runs_apart(self):
        # A database in which the index cannot be made: the run that comes first deletes the
        # file; the runs waiting meanwhile still take their turns on the new one.
        shared = tempfile.mkdtemp(dir=self.tmp)
        index = 'idx_' + hashlib.sha1(b'perfdatahost_id, service_id').hexdigest()
        os.mkdir(own_folder(shared), 0o700)
        with sqlite3.connect(os.path.join(own_folder(shared), 'zarnivelt-checkvane-churnrank.db')) as db:
            db.execute('CREATE TABLE %s (x)' % index)
        db.close()
        results = self.overlapping_runs(shared, (3, 6, 8))
        healed = 'Operational Error: there is already a table named %s\n' % index
        failed = [n for n, r in results.items() if r == (healed, '', 3)]
        self.assertEqual(len(failed), 1, results)
        self.assertEqual({n: r for n, r in results.items() if n not in failed},
                         {n: self.own_counts(n) for n in (3, 6, 8) if n not in failed})

    # -- memory -------------------------------------------------------------------------------

    def test_memory_stays_flat(self):
        try:
            with open(os.path.join(BINARY_DIR, 'CMakeCache.txt'), encoding='utf-8') as f:
                if 'ZV_SANITIZE:BOOL=ON' in f.read():
                    self.skipTest('the sanitizers hold freed memory back')
        except OSError:
            pass
        peaks = {}
        for n in (300, 3000):
            body = os.path.join(self.tmp, 'answer-%d.json' % n)
            with open(body, 'w', encoding='utf-8') as f:
                f.write(render_answer([{'host': 'h%d' % (i % 3), 'service': 's', 'ago': 60} for i in range(n)]))
            self.serve(file=body)
            argv = ['/usr/bin/env', 'TMPDIR=' + self.tmp, program('churnrank'), '--pwfile', self.pwfile,
                    '--url', self.url(), '--username', USER, '--password', PASSWORD]
            self.assertEqual(run(argv[2:], env={'TMPDIR': self.tmp})[2], 2)
            peaks[n] = benchlib.measure(BINARY_DIR, 1, argv)[1]
        # some 21 MB of answer against 2 MB: the peak does not follow
        self.assertLess(peaks[3000] - peaks[300], 2 * 1024, peaks)
        self.assertLess(peaks[3000], 32 * 1024, peaks)


if __name__ == '__main__':
    main()
