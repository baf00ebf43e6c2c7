"""End-to-end runs of dummy, and of the option frame that every check shares."""
import os
import shutil
import tempfile
import unittest

from harness import SOURCE_DIR, main, program, run

USAGE_ERROR = b'usage: dummy [OPTIONS]\ndummy: error: '
HELP = b"""This check just returns the given message, state and perfdata.
Usage: dummy [OPTIONS]

Options:
  -h,--help                   show this help message and exit
  -V,--version                show program's version number and exit
  --always-ok                 Always returns OK.
  --message MESSAGE           The message to return. Default: Everything is
                              ok.
  --perfdata PERFDATA         The perfdata to return, formatted according to
                              the nagios guidelines. Default: None
  --state {ok,warn,crit,unk}  The state to return (ok, warn, crit, unk).
                              Default: ok

"""


class Dummy(unittest.TestCase):
    def check(self, args, out, rc, err=b''):
        got = run(['dummy'] + args)
        self.assertEqual(got, (out, err, rc), args)

    def test_reports(self):
        cases = [
            ([], b'Everything is ok.\n', 0),
            (['--state', 'ok'], b'Everything is ok.\n', 0),
            (['--state', 'warn'], b'Everything is ok.\n', 1),
            (['--state', 'crit'], b'Everything is ok.\n', 2),
            (['--state', 'unk'], b'Everything is ok.\n', 3),
            (['--state=crit'], b'Everything is ok.\n', 2),
            (['--state', 'ok', '--state', 'warn'], b'Everything is ok.\n', 1),
            (['--message', 'disk a|b full', '--state', 'crit'], b'disk a!b full\n', 2),
            (['--message', 'm', '--perfdata', "'load'=0.5;1;2;0; "], b"m|'load'=0.5;1;2;0;\n", 0),
            (['--message', 'm', '--perfdata', "'a'=1;;;; 'b'=2;;;; "], b"m|'a'=1;;;; 'b'=2;;;;\n", 0),
            (['--message', 'm', '--perfdata', ''], b'm\n', 0),
            (['--message', 'm', '--perfdata', '   '], b'm|\n', 0),
            (['--message', ''], b'\n', 0),
            (['--message', '  \n two lines \n\n  '], b'two lines\n', 0),
            (['--message', 'head\n\nrow 1\nrow 2  ', '--perfdata', "'x'=1;;;; "], b"head\n\nrow 1\nrow 2|'x'=1;;;;\n", 0),
            (['--always-ok', '--state', 'crit'], b'Everything is ok. (always ok)\n', 0),
            (['--always-ok', '--state', 'warn', '--perfdata', "'x'=1;;;;"], b"Everything is ok. (always ok)|'x'=1;;;;\n", 0),
            (['--message', '-5'], b'-5\n', 0),
            # words that no option parser reads as an option are values, even with a "-" in front
            (['--message', '- disk full'], b'- disk full\n', 0),
            (['--message', '-'], b'-\n', 0),
            (['--message', '-1.5', '--perfdata', '-.5'], b'-1.5|-.5\n', 0),
            (['--message', '-10:-5'], b'-10:-5\n', 0),
            (['--message=--always-ok'], b'--always-ok\n', 0),
            (['--perfdata=--message', '--message', 'm'], b'm|--message\n', 0),
            # an empty value given with "=" never takes the next word
            (['--perfdata=', '--state=crit'], b'Everything is ok.\n', 2),
            (['--message=', '--state', 'crit'], b'\n', 2),
            (['--message=-x', '--state=warn'], b'-x\n', 1),
            (['--message', 'caf\xc3\xa9 \xff'.encode('latin-1').decode('utf-8', 'surrogateescape')],
             'caf\xc3\xa9 \xff\n'.encode('latin-1'), 0),
        ]
        for args, out, rc in cases:
            with self.subTest(args=args):
                self.check(args, out, rc)

    def test_usage_errors_go_to_stderr_and_exit_3(self):
        cases = [
            (['--state', 'OK'], b"argument --state: invalid choice: 'OK' (choose from 'ok', 'warn', 'crit', 'unk')\n"),
            (['--state', 'Warn'], b"argument --state: invalid choice: 'Warn' (choose from 'ok', 'warn', 'crit', 'unk')\n"),
            (['--state', 'unkn'], b"argument --state: invalid choice: 'unkn' (choose from 'ok', 'warn', 'crit', 'unk')\n"),
            (['--bogus'], b'The following argument was not expected: --bogus\n'),
            (['extra'], b'The following argument was not expected: ********\n'),
            (['--message'], b'--message: 1 required MESSAGE missing\n'),
            (['--always-ok=yes'], None),
            (['--state='], b"argument --state: invalid choice: '' (choose from 'ok', 'warn', 'crit', 'unk')\n"),
            (['--message=', 'crit'], b'The following argument was not expected: ********\n'),
            # a word that looks like an option is never the value of the option before it
            (['--message', '--always-ok'], b'--message: 1 required MESSAGE missing\n'),
            (['--perfdata', '--message'], b'--perfdata: 1 required PERFDATA missing\n'),
            (['--message', '-x'], b'--message: 1 required MESSAGE missing\n'),
            (['--message', '--'], b'--message: 1 required MESSAGE missing\n'),
            (['--state', '--state', 'crit'], b'--state: 1 required STATE missing\n'),
            (['--message', 'm', '--state'], b'--state: 1 required STATE missing\n'),
            (['one', 'two', '--three', '4'],
             b'The following arguments were not expected: ******** ******** --three ********\n'),
        ]
        for args, msg in cases:
            with self.subTest(args=args):
                out, err, rc = run(['dummy'] + args)
                self.assertEqual((out, rc), (b'', 3))
                self.assertTrue(err.startswith(USAGE_ERROR), err)
                if msg is not None:
                    self.assertEqual(err, USAGE_ERROR + msg)

    def test_version_and_help_on_stdout_exit_3(self):
        out, err, rc = run(['dummy', '-V'])
        self.assertEqual((out, err, rc), (b'dummy: v2023112901 by Zarnivelt Checkvane Team\n', b'', 3))
        self.assertEqual(run(['dummy', '--version']), (out, b'', 3))
        self.assertEqual(run(['dummy', '--help']), (HELP, b'', 3))
        self.assertEqual(run(['dummy', '-h', '--state', 'crit']), (HELP, b'', 3))

    def test_program_name_is_the_executable_file_name(self):
        with tempfile.TemporaryDirectory() as tmp:
            link = os.path.join(tmp, 'other-name')
            os.symlink(program('dummy'), link)
            self.assertEqual(run([link, '-V'])[0], b'dummy: v2023112901 by Zarnivelt Checkvane Team\n')
            copy = os.path.join(tmp, 'check_copy.exe')
            shutil.copy(program('dummy'), copy)
            self.assertEqual(run([copy, '-V'])[0], b'check_copy.exe: v2023112901 by Zarnivelt Checkvane Team\n')
            out, err, rc = run([copy, '--state', 'no'])
            self.assertTrue(err.startswith(b'usage: check_copy.exe [OPTIONS]\ncheck_copy.exe: error: '), err)

    def test_help_choices_in_the_placeholder(self):
        out = run(['dummy', '--help'], env={'COLUMNS': '1000'})[0]
        self.assertIn(b'\n  --state {ok,warn,crit,unk}  The state to return (ok, warn, crit, unk). Default: ok\n', out)

    def test_report_to_a_full_device_exits_120(self):
        with open('/dev/full', 'wb') as full:
            _, err, rc = run(['dummy', '--state', 'warn'], stdout=full)
        self.assertEqual(rc, 120)
        with open('/dev/full', 'wb') as full:
            self.assertEqual(run(['dummy', '-V'], stdout=full)[2], 120)


SERVICE_RUNNING = ['--service', 'W32Time', '--test',
                   os.path.join(SOURCE_DIR, 'tests', 'e2e', 'fixtures', 'service', 'one-running.txt') + ',,']
SERVICE_TABLE = (b'\n\nDisplay Name ! Service Name ! Status  ! Startup   \n'
                 b'-------------+--------------+---------+-----------\n'
                 b'Windows Time ! W32Time      ! running ! automatic\n')


class OtherChecks(unittest.TestCase):
    """The same frame in the checks with thresholds and passwords."""

    def test_negative_thresholds_are_values(self):
        head = b"1 service named r`W32Time` and start type ['automatic'] found, 1 in status ['running'] "
        cases = [
            (['-w', '-10:-5'], head + b'(thresholds -10:-5/None) [WARNING].' + SERVICE_TABLE, 1),
            (['--warning=-10:-5', '-c', '-5:-1'], head + b'(thresholds -10:-5/-5:-1) [CRITICAL].' + SERVICE_TABLE, 2),
            (['-w', '-1:', '-c', '@-5:-1'], b'Everything is ok. ' + head + b'(thresholds -1:/@-5:-1).' + SERVICE_TABLE, 0),
        ]
        for args, out, rc in cases:
            with self.subTest(args=args):
                self.assertEqual(run(['service'] + SERVICE_RUNNING + args), (out, b'', rc))

    def test_no_secret_in_usage_errors(self):
        usage = b'usage: realm-heap [OPTIONS]\nrealm-heap: error: '
        cases = [
            (['-p', '-p', 'S3cr3tPw', '--url', 'http://127.0.0.1:9'], b'--password: 1 required PASSWORD missing\n'),
            (['--url', 'http://127.0.0.1:9', '-p', '-S3cr3tPw'], b'--password: 1 required PASSWORD missing\n'),
            (['-p', 'S3cr3tPw', '--', '-p', 'S3cr3tPw', 'x'],
             b'The following arguments were not expected: -- -p ******** ********\n'),
        ]
        for args, err in cases:
            with self.subTest(args=args):
                self.assertEqual(run(['realm-heap'] + args), (b'', usage + err, 3))


if __name__ == '__main__':
    main()
