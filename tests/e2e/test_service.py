"""End-to-end runs of service on test data (any platform) and its platform test."""
import os
import unittest

from harness import SOURCE_DIR, main, run

FIXTURES = os.path.join(SOURCE_DIR, 'tests', 'e2e', 'fixtures', 'service')

HEAD = b'Display Name ! Service Name ! Status  ! Startup   \n-------------+--------------+---------+-----------\n'
W32TIME_RUNNING = HEAD + b'Windows Time ! W32Time      ! running ! automatic'
W32TIME_STOPPED = HEAD + b'Windows Time ! W32Time      ! stopped ! automatic'
TWO = (b'Display Name     ! Service Name ! Status  ! Startup   \n'
       b'-----------------+--------------+---------+-----------\n'
       b'Windows Time     ! W32Time      ! running ! automatic \n'
       b'Time Sync Helper ! w32timesync  ! stopped ! automatic')
MIXED_AUTOMATIC = (b'Display Name  ! Service Name ! Status        ! Startup   \n'
                   b'--------------+--------------+---------------+-----------\n'
                   b'Windows Time  ! W32Time      ! running       ! automatic \n'
                   b'Print Spooler ! Spooler      ! stopped       ! automatic \n'
                   b'DHCP Client   ! Dhcp         ! running       ! automatic \n'
                   b'Telephony     ! TapiSrv      ! start_pending ! automatic')
TRACE_NOTE = b' (Traceback for debugging purposes attached)\n\n'
TRACE = b'Traceback (most recent call last):\n'


def test_arg(fixture):
    return ['--test', os.path.join(FIXTURES, fixture) + ',,']


def ok(count, pattern, found, thresholds='1:/None', types="['automatic']", statuses="['running']"):
    return (f'Everything is ok. {count} named r`{pattern}` and start type {types} found, {found} in status '
            f'{statuses} (thresholds {thresholds}).\n\n').encode()


def alert(count, pattern, found, tag, thresholds='1:/None', types="['automatic']", statuses="['running']"):
    return (f'{count} named r`{pattern}` and start type {types} found, {found} in status {statuses} '
            f'(thresholds {thresholds}) {tag}.\n\n').encode()


# (arguments, exact standard output, exit code); shared with the runs of the Windows build.
REPORTS = [
    # Case-insensitive and unanchored: "time" also finds W32Time; anchors pin the whole name.
    (['--service', 'time'] + test_arg('two.txt'), ok('2 services', 'time', 1) + TWO + b'\n', 0),
    (['--service', '^w32time$'] + test_arg('two.txt'), ok('1 service', '^w32time$', 1) + W32TIME_RUNNING + b'\n', 0),
    (['--service', '^W32TIME$'] + test_arg('two.txt'), ok('1 service', '^W32TIME$', 1) + W32TIME_RUNNING + b'\n', 0),
    # Alternation works; the report shows each "|" as "!".
    (['--service', 'w32time$|SYNC'] + test_arg('two.txt'), ok('2 services', 'w32time$!SYNC', 1) + TWO + b'\n', 0),
    # Defaults: one running service is ok, the same stopped warns.
    (['--service', 'time'] + test_arg('one-running.txt'), ok('1 service', 'time', 1) + W32TIME_RUNNING + b'\n', 0),
    (['--service', 'time'] + test_arg('one-stopped.txt'),
     alert('1 service', 'time', 0, '[WARNING]') + W32TIME_STOPPED + b'\n', 1),
    # Thresholds are ranges: "2:" wants two, "1:" as critical is tested first, "2" is 0 to 2,
    # and "none" never alerts.
    (['--service', 'time', '-w', '2:'] + test_arg('one-running.txt'),
     alert('1 service', 'time', 1, '[WARNING]', thresholds='2:/None') + W32TIME_RUNNING + b'\n', 1),
    (['--service', 'time', '--critical', '1:'] + test_arg('one-stopped.txt'),
     alert('1 service', 'time', 0, '[CRITICAL]', thresholds='1:/1:') + W32TIME_STOPPED + b'\n', 2),
    (['--service', 'time', '--warning', '2'] + test_arg('one-running.txt'),
     ok('1 service', 'time', 1, thresholds='2/None') + W32TIME_RUNNING + b'\n', 0),
    (['--service', 'time', '-w', 'none'] + test_arg('one-stopped.txt'),
     ok('1 service', 'time', 0, thresholds='none/None') + W32TIME_STOPPED + b'\n', 0),
    # Several statuses count; rows keep the order of the lines.
    (['--service', '.', '--status', 'running', '--status', 'start_pending'] + test_arg('mixed.txt'),
     ok('4 services', '.', 3, statuses="['running', 'start_pending']") + MIXED_AUTOMATIC + b'\n', 0),
    # A start type given alone replaces the default; given twice it is listed twice and counts once.
    (['--service', '.', '--starttype', 'manual'] + test_arg('mixed.txt'),
     alert('1 service', '.', 0, '[WARNING]', types="['manual']") +
     b'Display Name ! Service Name  ! Status        ! Startup \n'
     b'-------------+---------------+---------------+---------\n'
     b'Time Broker  ! TimeBrokerSvc ! start_pending ! manual\n', 1),
    (['--service', '.', '--starttype', 'automatic', '--starttype', 'automatic'] + test_arg('mixed.txt'),
     ok('4 services', '.', 2, types="['automatic', 'automatic']") + MIXED_AUTOMATIC + b'\n', 0),
    (['--service', 'Svc|serv', '--starttype', 'disabled', '--starttype', 'manual', '--status', 'paused',
      '--status', 'start_pending', '-w', '2:', '-c', '1:'] + test_arg('mixed.txt'),
     ok('2 services', 'Svc!serv', 2, thresholds='2:/1:', types="['disabled', 'manual']",
        statuses="['paused', 'start_pending']") +
     b'Display Name   ! Service Name  ! Status        ! Startup  \n'
     b'---------------+---------------+---------------+----------\n'
     b'Time Broker    ! TimeBrokerSvc ! start_pending ! manual   \n'
     b'Windows Update ! wuauserv      ! paused        ! disabled\n', 0),
    # Only the service name is searched, never the display name; this line too shows "|" as "!".
    (['--service', 'Print|Client|Telephony'] + test_arg('mixed.txt'),
     b'r`Print!Client!Telephony` does not match any service name.\n', 3),
    # A matching name with an unwanted start type is neither counted nor listed.
    (['--service', 'wuauserv'] + test_arg('mixed.txt'), b'r`wuauserv` does not match any service name.\n', 3),
    (['--service', 'nothing-like-this'] + test_arg('mixed.txt'),
     b'r`nothing-like-this` does not match any service name.\n', 3),
    (['--service', '.'] + test_arg('empty.txt'), b'r`.` does not match any service name.\n', 3),
    # The last line needs no line break.
    (['--service', '.'] + test_arg('unended.txt'),
     ok('2 services', '.', 1) + b'Display Name  ! Service Name ! Status  ! Startup   \n'
     b'--------------+--------------+---------+-----------\n'
     b'Print Spooler ! Spooler      ! stopped ! automatic \n'
     b'Windows Time  ! W32Time      ! running ! automatic\n', 0),
    # Fields are taken as they stand: a trailing blank matches no filter.
    (['--service', '.'] + test_arg('trailing-blank.txt'),
     alert('1 service', '.', 0, '[WARNING]') + W32TIME_RUNNING + b'\n', 1),
    # Widths count characters, and the text passes through as UTF-8.
    (['--service', 'zeit'] + test_arg('utf8.txt'),
     ok('1 service', 'zeit', 1) + 'Display Name        ! Service Name ! Status  ! Startup   \n'
     '--------------------+--------------+---------+-----------\n'
     'Zeitgeber für Uhren ! Zeitgeber    ! running ! automatic\n'.encode(), 0),
    # --always-ok changes the state of the report only.
    (['--service', 'time', '--always-ok'] + test_arg('one-stopped.txt'),
     alert('1 service', 'time', 0, '[WARNING]') + W32TIME_STOPPED + b' (always ok)\n', 0),
    (['--always-ok', '--service', 'none'] + test_arg('one-stopped.txt'),
     b'r`none` does not match any service name.\n', 3),
    (['--service', 'time', '-w', '1:2:3', '--always-ok'] + test_arg('one-running.txt'),
     b'Not using range definition correctly\n', 3),
    (['--service', 'time', '-w', '3:1'] + test_arg('one-running.txt'),
     b'Start 3 must not be greater than end 1\n', 3),
]

# (arguments, the output up to the call trace, the line that names the error: the trace's first
# and last); the trace's place in the code is not compared.
TRACED = [
    (['--service', '('] + test_arg('one-running.txt'),
     b'Invalid regex "(": missing closing parenthesis at position 1' + TRACE_NOTE,
     b'RegexError: missing closing parenthesis at position 1'),
    (['--service', 'a{2,1}', '--always-ok'] + test_arg('one-running.txt'),
     b'Invalid regex "a{2,1}": numbers out of order in {} quantifier at position 5' + TRACE_NOTE,
     b'RegexError: numbers out of order in {} quantifier at position 5'),
    # \C would match one byte of a character: refused like any malformed pattern.
    (['--service', '\\C'] + test_arg('utf8.txt'),
     b'Invalid regex "\\C": using \\C is disabled by the application at position 2' + TRACE_NOTE,
     b'RegexError: using \\C is disabled by the application at position 2'),
    # The pattern is prepared before the test data are read.
    (['--service', '('] + test_arg('five-fields.txt'),
     b'Invalid regex "(": missing closing parenthesis at position 1' + TRACE_NOTE,
     b'RegexError: missing closing parenthesis at position 1'),
    (['--service', 'time'] + test_arg('five-fields.txt'), b'',
     b'ValueError: a service line needs 4 fields separated by ", ", got 5: '
     b"'Dnscache, DNS Client, Cache, running, automatic'"),
    (['--service', 'time'] + test_arg('empty-line.txt'), b'',
     b"ValueError: a service line needs 4 fields separated by \", \", got 1: ''"),
    (['--service', 'time', '-w', 'abc'] + test_arg('one-running.txt'), b'',
     b"ValueError: invalid literal for int() with base 10: 'abc'"),
]

WINDOWS_ONLY = [
    ['--service', 'time'],
    ['--service', '(', '--starttype', 'manual'],
    ['--service', 'time', '-w', '1:2:3', '--always-ok'],
]


def check_traced(test, got, head, last):
    out, err, rc = got
    test.assertEqual((err, rc), (b'', 3))
    test.assertTrue(out.startswith(head + last + b'\n' + TRACE), out)
    test.assertTrue(out.endswith(b'\n') and out.count(b'\n') == head.count(b'\n') + 4, out)
    test.assertEqual(out.rstrip(b'\n').rsplit(b'\n', 1)[1], last)


class Service(unittest.TestCase):
    def test_reports(self):
        for args, out, rc in REPORTS:
            with self.subTest(args=args):
                self.assertEqual(run(['service'] + args), (out, b'', rc))

    def test_failures_with_call_trace(self):
        for args, head, last in TRACED:
            with self.subTest(args=args):
                check_traced(self, run(['service'] + args), head, last)

    def test_runs_on_windows_only_without_test_data(self):
        for args in WINDOWS_ONLY:
            with self.subTest(args=args):
                self.assertEqual(run(['service'] + args), (b'This check runs on Windows only.\n', b'', 3))

    def test_parser_ends(self):
        out, err, rc = run(['service', '--service', 'x', '--starttype', 'Manual'])
        self.assertEqual((out, rc), (b'', 3))
        self.assertEqual(err, b"usage: service [OPTIONS]\nservice: error: argument --starttype: invalid choice: "
                              b"'Manual' (choose from 'automatic', 'disabled', 'manual')\n")
        out, err, rc = run(['service'] + test_arg('one-running.txt'))
        self.assertEqual((out, rc), (b'', 3))
        self.assertIn(b'--service', err)
        self.assertEqual(run(['service', '-V']), (b'service: v2025021501 by Zarnivelt Checkvane Team\n', b'', 3))
        out, err, rc = run(['service', '--help'])
        self.assertEqual((err, rc), (b'', 3))
        self.assertIn(b'  -w,--warning WARNING        Set the WARN threshold. Accepts ranges. Default:\n'
                      b'                              "1:"\n', out)
        self.assertIn(b'  -c,--critical CRITICAL      Set the CRIT threshold. Accepts ranges. Default:\n'
                      b'                              "None"\n', out)


if __name__ == '__main__':
    main()
