"""churnrank against a real IcingaDB Web.

The whole IcingaDB stack runs as children of this test (see peers/icingadb.py). The test makes
services flap by submitting passive check results through the Icinga 2 API, with execution
times set so that some state changes lie inside and some outside the look-back windows used
below, waits until IcingaDB Web lists them in its history, and runs the built churnrank on the
history view with the filter a user gives for state changes of services. PHP keeps the web
sessions in the stack's directory: the system's session store gets no file from the run.
"""
import os
import sys
import tempfile
import shutil
import time
import unittest
from collections import Counter

from harness import SOURCE_DIR, main, program, run

sys.path.insert(0, os.path.join(SOURCE_DIR, 'tests'))
from peers.icinga2 import PeerError, dsl  # noqa: E402
from peers.icingadb import IcingaDBStack  # noqa: E402

# (host, service): (host display name, service display name, states submitted, seconds before
# now of the first result, seconds between results). Every result changes the state (the first
# one leaves "pending"), so each gives one state change.
FLAPS = {
    ('web1', 'ping'): ('Web 1', 'Ping', [2, 0, 2, 0, 1, 0, 2], 400, 60),
    ('web2', 'disk'): ('Web 2', 'Disk /var', [1, 0, 1, 0], 7000, 30),
    ('web1', 'swap'): ('Web 1', 'Swap Usage', [2, 0, 1], 7520, 60),
    ('web2', 'load'): ('Web 2', 'Load', [1, 2, 0, 1, 0], 18000, 60),
}
# The filter a user sets in the history view for state changes of services; JSON needs format=json.
QUERY = 'limit=250&event_type=state_change&object_type=service&format=json'
WAIT_EVENTS = 30
# Debian's session.save_path: on a monitoring host, the live front end's sessions.
SYSTEM_SESSIONS = '/var/lib/php/sessions'


def system_sessions():
    try:
        return set(os.listdir(SYSTEM_SESSIONS))
    except FileNotFoundError:
        return set()


def config():
    hosts = {h: d for (h, _), (d, *_rest) in FLAPS.items()}
    text = ['object Host %s { display_name = %s; check_command = "dummy"; enable_active_checks = false }'
            % (dsl(h), dsl(d)) for h, d in sorted(hosts.items())]
    for (h, s), (_, display, *_rest) in FLAPS.items():
        text.append('object Service %s { host_name = %s; display_name = %s; check_command = "dummy"; '
                    'enable_active_checks = false; enable_flapping = false; max_check_attempts = 1 }'
                    % (dsl(s), dsl(h), dsl(display)))
    return '\n'.join(text)


class IcingaDBWebPeer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sessions_before = system_sessions()
        cls.tmp = tempfile.mkdtemp(prefix='zv-icingadb-')
        cls.stack = IcingaDBStack(os.path.join(cls.tmp, 'stack'), config())
        try:
            started = time.monotonic()
            cls.stack.start()
            sys.stderr.write('stack up in %.1f s (%s)\n' % (time.monotonic() - started, ', '.join(
                '%s %.1f' % kv for kv in cls.stack.timings.items())))
            cls.submit()
            cls.events = cls.wait_for_events()
        except BaseException:
            cls.fail_with_diagnostics()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.stack.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)
        # After every request of the run. Only new files count: Debian's session cleaner may
        # remove old ones meanwhile.
        if not getattr(cls, 'failed', False):
            left = sorted(system_sessions() - cls.sessions_before)
            if left:
                raise AssertionError('the run left files in %s: %s' % (SYSTEM_SESSIONS, left))

    @classmethod
    def fail_with_diagnostics(cls):
        sys.stderr.write('\n--- IcingaDB stack ---\n' + cls.stack.diagnostics() + '\n')
        cls.failed = True
        cls.tearDownClass()

    @classmethod
    def submit(cls):
        icinga = cls.stack.icinga
        cls.now = time.time()
        cls.times = {}
        for (host, service), (_, _, states, ago, step) in FLAPS.items():
            cls.times[host, service] = []
            for i, state in enumerate(states):
                end = cls.now - ago + i * step
                icinga.process_check_result(host, service, state, 'flap %d of %s' % (i, service),
                                            execution_start=end - 0.5, execution_end=end)
                cls.times[host, service].append(end)
        # Events the filter leaves out: a comment, and a state change of a host.
        icinga.api('POST', '/v1/actions/add-comment', {
            'type': 'Service', 'filter': 'host.name == "web2" && service.name == "disk"',
            'author': 'zv-test', 'comment': 'not a state change'})
        icinga.api('POST', '/v1/actions/process-check-result', {
            'type': 'Host', 'filter': 'host.name == "web1"', 'exit_status': 1, 'plugin_output': 'host down'})

    @classmethod
    def wait_for_events(cls):
        """The filtered history once every event submitted is listed (they arrive through redis
        and icingadb, about a second after the result): the state changes, the comment and the
        host's state change."""
        want = sum(len(f[2]) for f in FLAPS.values()) + 2
        deadline = time.monotonic() + WAIT_EVENTS
        while True:
            listed = len(cls.stack.history('limit=250&format=json'))
            if listed >= want:
                return cls.stack.history(QUERY)
            if time.monotonic() > deadline:
                raise PeerError('IcingaDB Web listed %d of %d events within %d s' % (listed, want, WAIT_EVENTS))
            time.sleep(0.2)

    def test_history_lists_the_state_changes_as_submitted(self):
        self.assertEqual(sorted(set((e['event_type'], e['object_type']) for e in self.events)),
                         [('state_change', 'service')])
        got = Counter((e['host']['name'], e['service']['name']) for e in self.events)
        self.assertEqual(dict(got), {k: len(f[2]) for k, f in FLAPS.items()})
        for e in self.events:
            key = (e['host']['name'], e['service']['name'])
            with self.subTest(event=key):
                self.assertEqual((e['host']['display_name'], e['service']['display_name']), FLAPS[key][:2])
                self.assertEqual(e['host']['id'], e['host_id'])
                self.assertEqual(e['service']['id'], e['service_id'])
                # This release writes event times as texts of epoch seconds with milliseconds.
                self.assertRegex(e['state']['event_time'], r'^\d+(\.\d{1,3})?$')
                self.assertEqual(e['service']['state']['in_downtime'], '')
        # Each at the execution end of its result, to the millisecond.
        for key, submitted in self.times.items():
            listed = sorted(float(e['state']['event_time']) for e in self.events
                            if (e['host']['name'], e['service']['name']) == key)
            self.assertEqual(len(listed), len(submitted), key)
            for t, want in zip(listed, submitted):
                self.assertAlmostEqual(t, want, delta=0.002, msg=key)
        # Without the filter the comment and the host's state change are listed too.
        kinds = Counter((e['event_type'], e['object_type']) for e in self.stack.history('limit=250&format=json'))
        self.assertEqual((kinds['comment_add', 'service'], kinds['state_change', 'host']), (1, 1))

    def test_history_answers_json_only_when_asked_for_it(self):
        path = '/icingadb/history?' + QUERY
        status, headers, _ = self.stack.web_request(path)
        self.assertEqual((status, headers['Content-Type']), (200, 'application/json'))
        # Without format=json the page itself comes back.
        status, headers, _ = self.stack.web_request('/icingadb/history?limit=250')
        self.assertEqual(status, 200)
        self.assertTrue(headers['Content-Type'].startswith('text/html'), headers['Content-Type'])
        # Basic authentication counts only for an Accept of exactly application/json.
        for accept in ('application/json, text/plain', '*/*', None):
            with self.subTest(accept=accept):
                status, headers, _ = self.stack.web_request(path, accept=accept)
                self.assertEqual(status, 302)
                self.assertIn('/authentication/login', headers['Location'])
        status, _, _ = self.stack.web_request(path, auth=False)
        self.assertEqual(status, 401)

    def test_web_sessions_are_kept_in_the_stack(self):
        # The history page itself (no format=json) opens a session for its view mode: the file is
        # in the stack's own session directory and not in the system's.
        ids = set()
        for path in ('/icingadb/history?limit=250', '/icingadb/history?' + QUERY):
            _, headers, _ = self.stack.web_request(path)
            for cookie in headers.get_all('Set-Cookie') or []:
                name, _, value = cookie.split(';', 1)[0].partition('=')
                if name == 'Icingaweb2' and value not in ('', 'deleted'):
                    ids.add(value)
        self.assertTrue(ids, 'no session was handed out')
        for sid in ids:
            self.assertTrue(os.path.isfile(os.path.join(self.stack.web_sessions, 'sess_' + sid)), sid)
        self.assertEqual(sorted(system_sessions() - self.sessions_before), [])

    # -- churnrank -------------------------------------------------------------------------

    def churnrank(self, *args, pwfile=None):
        """stdout, stderr and exit code of churnrank with a private temporary directory, and a
        password file of the test (by default none there, never the system's)."""
        if not os.access(program('churnrank'), os.X_OK):
            self.skipTest('churnrank is not built')
        tmp = tempfile.mkdtemp(dir=self.tmp)
        out, err, rc = run(['churnrank', '--pwfile', pwfile or os.path.join(tmp, 'none')] + list(args),
                           env={'TMPDIR': tmp}, timeout=30)
        return out.decode(), err.decode(), rc

    def url(self):
        return self.stack.web_base + '/icingadb/history?' + QUERY

    def test_churnrank_with_options(self):
        # A two-hour window: the disk's changes just inside, the swap's just outside.
        out, err, rc = self.churnrank('--url', self.url(), '--username', self.stack.web_user,
                                      '--password', self.stack.web_password, '--lookback', '7200',
                                      '-w', '3', '-c', '6')
        self.assertEqual((out, err, rc), (
            'There are critical errors. (lookback=2h warn=3 crit=6)\n'
            '\n'
            'Host  ! Service   ! Cnt ! State      \n'
            '------+-----------+-----+------------\n'
            'Web 1 ! Ping      ! 7   ! [CRITICAL] \n'
            'Web 2 ! Disk /var ! 4   ! [WARNING]\n', '', 2))

    def test_churnrank_with_a_password_file(self):
        path = os.path.join(self.tmp, 'icingaweb.ini')
        with open(path, 'w') as f:
            f.write('[icingaweb]\nurl = %s\nusername = %s\npassword = %s\n'
                    % (self.url(), self.stack.web_user, self.stack.web_password.replace('%', '%%')))
        # The default window of four hours takes in the swap's changes too; the load's stay out.
        out, err, rc = self.churnrank(pwfile=path)
        self.assertEqual((out, err, rc), (
            'There are warnings. (lookback=4h warn=5 crit=19)\n'
            '\n'
            'Host  ! Service    ! Cnt ! State     \n'
            '------+------------+-----+-----------\n'
            'Web 1 ! Ping       ! 7   ! [WARNING] \n'
            'Web 2 ! Disk /var  ! 4   ! [OK]      \n'
            'Web 1 ! Swap Usage ! 3   ! [OK]\n', '', 1))
        # A wrong password in the file is turned away by the web server.
        with open(path, 'w') as f:
            f.write('[icingaweb]\nurl = %s\nusername = %s\npassword = wrong\n' % (self.url(), self.stack.web_user))
        out, err, rc = self.churnrank(pwfile=path)
        self.assertEqual(rc, 3, out)


if __name__ == '__main__':
    main()
