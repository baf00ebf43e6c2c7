"""Usage errors of the checks that take passwords and secrets: a word of the command line that
may hold one never reaches either stream, and long command lines cost linear work."""
import unittest

from harness import main, run, run_measured

STRAY = b'The following argument was not expected: '
STRAYS = b'The following arguments were not expected: '


def usage(prog, message):
    return b'usage: %s [OPTIONS]\n%s: error: %s\n' % (prog.encode(), prog.encode(), message)


def run_cpu(argv):
    """Runs argv; returns (stdout, stderr, rc, CPU seconds of the child from its resource usage)."""
    got = run_measured(argv, timeout=120)
    return got[0], got[1], got[2], got.cpu


# (program, words, the message after "error: ")
CASES = [
    ('churnrank', ['--password=', 'S3cr3tPw'], STRAY + b'********'),
    ('churnrank', ['--password=S3cr3tPw', 'S3cr3tPw'], STRAY + b'********'),
    ('churnrank', ['--passw', 'S3cr3tPw'], STRAYS + b'--passw ********'),
    ('churnrank', ['--passw=S3cr3tPw'], STRAY + b'--passw'),
    ('churnrank', ['-p', 'S3cr3tPw'], STRAYS + b'-p ********'),
    ('churnrank', ['-pS3cr3tPw'], STRAY + b'-p********'),
    ('churnrank', ['--', '--password=S3cr3tPw'], STRAYS + b'-- --password'),
    ('churnrank', ['--', '-pS3cr3tPw'], STRAYS + b'-- -p********'),
    ('churnrank', ['--url', 'http://127.0.0.1:9', 'S3cr3tPw', '-x', 'S3cr3tPw'],
     STRAYS + b'******** -x ********'),
    ('churnrank', ['--password'], b'--password: 1 required PASSWORD missing'),
    ('churnrank', ['--password', '--passw=S3cr3tPw'], b'--password: 1 required PASSWORD missing'),
    # an empty typed value is refused before the stray word is reached
    ('churnrank', ['--timeout=', 'S3cr3tPw'], b"argument --timeout: invalid int value: ''"),
    ('invoicery-status', ['--identifier', 'id', '--secret=', 'S3cr3tPw'], STRAY + b'********'),
    ('invoicery-status', ['--identifier', 'id', '--secret=S3cr3tPw', 'S3cr3tPw'], STRAY + b'********'),
    ('invoicery-status', ['--identifier', 'id', '--secret=S3cr3tPw', '--secre', 'S3cr3tPw'],
     STRAYS + b'--secre ********'),
    ('invoicery-status', ['--identifier', 'id', '--secret=S3cr3tPw', '-s', 'S3cr3tPw'], STRAYS + b'-s ********'),
    ('invoicery-status', ['--identifier', 'id', '--secret=S3cr3tPw', '--', '--secret=S3cr3tPw'],
     STRAYS + b'-- --secret'),
    ('invoicery-status', ['--identifier', 'id', '--secret', 'S3cr3tPw', '--', '-pS3cr3tPw'],
     STRAYS + b'-- -p********'),
    ('invoicery-status', ['--identifier', 'id', '--secret=S3cr3tPw', '--password=', 'S3cr3tPw'],
     STRAY + b'********'),
    ('invoicery-status', ['--secret=', 'S3cr3tPw'], b'--identifier is required'),
    ('realm-heap', ['--password=', 'S3cr3tPw'], STRAY + b'********'),
    ('realm-heap', ['--password=S3cr3tPw', 'S3cr3tPw'], STRAY + b'********'),
    ('realm-heap', ['-pS3cr3tPw', '--passw', 'S3cr3tPw'], STRAYS + b'--passw ********'),
    ('realm-heap', ['-p', 'S3cr3tPw', '--', '--password=S3cr3tPw'], STRAYS + b'-- --password'),
    ('realm-heap', ['-p', 'S3cr3tPw', '--', '-pS3cr3tPw'], STRAYS + b'-- -p********'),
    ('realm-heap', ['--passw', 'S3cr3tPw'], b'--password is required'),
]


class UsageErrors(unittest.TestCase):
    def test_no_secret_on_either_stream(self):
        for prog, words, message in CASES:
            with self.subTest(prog=prog, words=words):
                out, err, rc = run([prog] + words)
                self.assertEqual((out, rc), (b'', 3))
                self.assertNotIn(b'3cr3t', err)
                self.assertEqual(err, usage(prog, message))

    def test_masking_and_parsing_are_linear(self):
        # once quadratic: 30 s of CPU for this command line
        words = ['-p', 'S'] * 60000 + ['x'] * 60000
        cases = [
            ('churnrank', [], b'-p ******** ' * 60000 + b'******** ' * 59999 + b'********'),
            ('realm-heap', [], b'******** ' * 59999 + b'********'),
            ('invoicery-status', ['--identifier', 'i', '--secret', 'S'], b'******** ' * 59999 + b'********'),
        ]
        for prog, head, strays in cases:
            with self.subTest(prog=prog):
                out, err, rc, cpu = run_cpu([prog] + head + words)
                self.assertLess(cpu, 1.0)
                self.assertEqual((out, rc), (b'', 3))
                self.assertEqual(err, usage(prog, STRAYS + strays))
        # a command line as long that parses: flags, empty values given with "=", the last value kept
        out, err, rc, cpu = run_cpu(['dummy'] + ['--always-ok', '--message=', '--message', 'm'] * 30000)
        self.assertEqual((out, err, rc), (b'm (always ok)\n', b'', 0))
        self.assertLess(cpu, 1.0)


if __name__ == '__main__':
    main()
