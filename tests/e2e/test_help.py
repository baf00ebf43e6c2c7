"""The help of every check laid out for the terminal: COLUMNS, else the terminal on standard
output, else 80, less a margin of 2; only white space may change with the width."""
import fcntl
import os
import pty
import struct
import subprocess
import termios
import unittest

from harness import BIN, main, program, run

PROGRAMS = sorted(os.listdir(BIN))


def help_text(prog, columns=None):
    env = {} if columns is None else {'COLUMNS': columns}
    out, err, rc = run([prog, '--help'], env=env)
    if (err, rc) != (b'', 3):
        raise AssertionError((prog, columns, err, rc))
    return out.decode('utf-8')


class Help(unittest.TestCase):
    def assert_fits(self, text, width, what):
        for line in text.split('\n'):
            if len(line) > width:
                # only a word longer than the line (an address) may pass it, on a line of its own
                self.assertNotIn(' ', line.strip(), f'{what}: {line!r} is over {width}')

    def test_every_program_fits_and_keeps_its_words(self):
        self.assertEqual(len(PROGRAMS), 10, PROGRAMS)
        for prog in PROGRAMS:
            wide = help_text(prog, '1000')
            for columns, width in (('60', 58), ('80', 78), ('120', 118), (None, 78)):
                with self.subTest(prog=prog, columns=columns):
                    text = help_text(prog, columns)
                    self.assert_fits(text, width, prog)
                    self.assertEqual(text.split(), wide.split())
                    self.assertTrue(text.endswith('\n\n'))

    def test_columns_that_are_no_width_are_ignored(self):
        plain = help_text('dummy')
        for columns in ('', '0', 'abc', '-5', '70x'):
            with self.subTest(columns=columns):
                self.assertEqual(help_text('dummy', columns), plain)

    def test_layout(self):
        self.assertEqual(help_text('dummy', '60'), """\
This check just returns the given message, state and
perfdata.
Usage: dummy [OPTIONS]

Options:
  -h,--help                   show this help message and
                              exit
  -V,--version                show program's version
                              number and exit
  --always-ok                 Always returns OK.
  --message MESSAGE           The message to return.
                              Default: Everything is ok.
  --perfdata PERFDATA         The perfdata to return,
                              formatted according to the
                              nagios guidelines. Default:
                              None
  --state {ok,warn,crit,unk}  The state to return (ok,
                              warn, crit, unk). Default:
                              ok

""")
        # a narrow line leaves the help a share of it; names that reach its column put it below
        self.assertEqual(help_text('realm-vitals', '40').split('\n')[:12], [
            'Returns some useful information about',
            'a Keycloak server using its HTTP-based',
            'API. Tested with Keycloak 18+.',
            'Usage: realm-vitals [OPTIONS]',
            '',
            'Options:',
            '  -h,--help       show this help',
            '                  message and exit',
            '  -V,--version    show program\'s',
            '                  version number and',
            '                  exit',
            '  --client-id CLIENT_ID',
        ])

    def test_choices_are_the_placeholder(self):
        wide = help_text('service', '1000')
        self.assertIn('\n  --starttype {automatic,disabled,manual}\n' + ' ' * 30 + 'Filter for service start type.', wide)
        self.assertIn('\n  --status {continue_pending,pause_pending,paused,running,start_pending,stop_pending,stopped}'
                      '\n' + ' ' * 30 + 'At least one expected service status (repeating). Default: running\n', wide)
        # a placeholder longer than the line hangs below its option
        self.assertIn('\n  --status\n      {continue_pending,', help_text('service', '80'))

    def test_width_of_the_terminal(self):
        leader, follower = pty.openpty()
        try:
            fcntl.ioctl(follower, termios.TIOCSWINSZ, struct.pack('HHHH', 24, 50, 0, 0))
            env = {k: v for k, v in os.environ.items() if k != 'COLUMNS'}
            p = subprocess.Popen([program('dummy'), '--help'], stdout=follower, stderr=subprocess.DEVNULL,
                                 stdin=subprocess.DEVNULL, env=env)
            os.close(follower)
            follower = None
            chunks = []
            while True:
                try:
                    chunk = os.read(leader, 4096)
                except OSError:  # the terminal is gone once the program ended
                    break
                if not chunk:
                    break
                chunks.append(chunk)
            self.assertEqual(p.wait(timeout=10), 3)
        finally:
            os.close(leader)
            if follower is not None:
                os.close(follower)
        text = b''.join(chunks).decode().replace('\r\n', '\n')
        self.assert_fits(text, 48, 'terminal')
        self.assertIn('\n  --perfdata PERFDATA       The perfdata to\n' + ' ' * 28 + 'return, formatted\n', text)
        self.assertEqual(text.split(), help_text('dummy', '1000').split())


if __name__ == '__main__':
    main()
