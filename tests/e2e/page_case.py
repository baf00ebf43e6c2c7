"""What the end-to-end tests of the checks that read one page at --url share: the help lines
of their common options, and a run against a server that never answers."""
import re
import time

# From the header to --timeout, as the checks list them; --url follows with each one's own text.
OPTIONS_HELP = b"""Options:
  -h,--help                   show this help message and exit
  -V,--version                show program's version number and exit
  --always-ok                 Always returns OK.
  --insecure                  This option explicitly allows to perform
                              "insecure" SSL connections. Default: False
  --no-proxy                  Do not use a proxy. Default: False
  --test TEST                 For unit tests. Needs
                              "path-to-stdout-file,path-to-stderr-file,expected-retc".
  --timeout TIMEOUT           Network timeout in seconds. Default: 8 (seconds)
"""


def assert_times_out(test, live, fetched):
    """live() runs the check with --timeout 1 against a server that never answers: it must end
    within twice the time-out and 3 s, however busy the machine, with curl's message for the
    address `fetched`."""
    started = time.monotonic()
    out, err, rc = live()
    test.assertLess(time.monotonic() - started, 5)
    # curl counts the milliseconds it waited, which can come out one short of the second
    test.assertEqual((err, rc), (b'', 3))
    test.assertRegex(out, b'^Operation timed out after (?:99[0-9]|1[0-9]{3}) milliseconds with 0 bytes received while '
                          b'fetching ' + re.escape(fetched.encode() + b'\n') + b'$')
