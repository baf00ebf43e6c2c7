"""End-to-end runs of invoicery-status: canned answers under --test, and live runs against a
recording server that shows exactly what the program sends."""
import json
import os
import re
import shutil
import sys
import tempfile
import time
import unittest

from harness import SOURCE_DIR, main, run

sys.path.insert(0, os.path.join(SOURCE_DIR, 'tests', 'servers'))
from recorder import Recorder  # noqa: E402

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'fixtures', 'invoicery-status')
PROG = 'invoicery-status'
CREDS = ['--identifier', 'ident', '--secret', 'sec']
TRACE = b'Traceback (most recent call last):\n'
API = '/includes/api.php'

# Loopback requests go direct, whatever proxy the machine has.
for _name in ('HTTP_PROXY', 'HTTPS_PROXY', 'ALL_PROXY', 'all_proxy', 'no_proxy', 'NO_PROXY'):
    os.environ.pop(_name, None)

HELP = b"""Returns the health status of a WHMCS server using its HTTP-based API.
Usage: invoicery-status [OPTIONS]

Options:
  -h,--help                   show this help message and exit
  -V,--version                show program's version number and exit
  --identifier IDENTIFIER REQUIRED
                              WHMCS API identifier. Default: None
  --insecure                  This option explicitly allows to perform
                              "insecure" SSL connections. Default: False
  --no-proxy                  Do not use a proxy. Default: False
  -p,--password PASSWORD      HTTP basic auth password.
  --secret SECRET REQUIRED    WHMCS API secret. Default: None
  --test TEST                 For unit tests. Needs
                              "path-to-stdout-file,path-to-stderr-file,expected-retc".
  --timeout TIMEOUT           Network timeout in seconds. Default: 8 (seconds)
  --url URL                   WHMCS API URL. Default: http://127.0.0.1:8080
  --username USERNAME         HTTP basic auth username.

"""


def item(severity, type_, body):
    out = {'body': body}
    if severity is not None:
        out['severityLevel'] = severity
    if type_ is not None:
        out['type'] = type_
    return out


def success(checks):
    return {'result': 'success', 'checks': checks}


class Base(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix='zv-invoicery-')
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def answer_file(self, answer):
        """A file holding `answer`: JSON of a Python value, or the text itself."""
        path = os.path.join(self.tmp, 'answer-%d.json' % len(os.listdir(self.tmp)))
        with open(path, 'w', encoding='utf-8') as f:
            f.write(answer if isinstance(answer, str) else json.dumps(answer))
        return path

    def canned(self, answer, args=()):
        return run([PROG] + CREDS + list(args) + ['--test', self.answer_file(answer) + ',,0'])


class Canned(Base):
    def test_fixtures(self):
        cases = [
            ('healthy.json', b'Everyhing is ok.\n', 0),
            ('one-info.json', b'There is 1 message.\n\n* Updates: A new version is available. (info)\n', 0),
            ('mixed.json', b'There are 4 messages, ordered by severity.\n\n'
             b'* Cron Status: The cron has not run for 3 days.Check it &amp; restart. (error) [WARNING]\n'
             b'* Curl: Version 7 ! outdated (warning) [WARNING]\n'
             b'* SSL: *2* domains have no certificate: a.example.  b.example.  (warning) [WARNING]\n'
             b'* Updates: Version 9.1 is available. Plan your upgrade. (info)\n', 1),
            ('refused.json', b"Error: {'result': 'error', 'message': 'Invalid IP 192.0.2.7', 'extra': {'code': 3, "
             b"'allowed': ['10.0.0.1'], 'ok': False, 'rate': 0.5, 'note': None}}\n", 3),
        ]
        for name, out, rc in cases:
            with self.subTest(fixture=name):
                got = run([PROG] + CREDS + ['--test', os.path.join(FIXTURES, name) + ',,0'])
                self.assertEqual(got, (out, b'', rc))

    def test_severity_mixes_and_order(self):
        header1 = 'There is 1 message.\n\n'
        header = 'There are %d messages, ordered by severity.\n\n'
        cases = [
            # no checks at all
            ({'result': 'success'}, 'Everyhing is ok.', 0),
            (success({}), 'Everyhing is ok.', 0),
            (success({'a': None, 'b': []}), 'Everyhing is ok.', 0),
            # a PHP server writes an empty map as [], and a missing one may come as null
            (success([]), 'Everyhing is ok.', 0),
            (success(None), 'Everyhing is ok.', 0),
            (success({'a': [item('notice', 'N', 'x'), item('notice', 'M', 'y')]}), 'Everyhing is ok.', 0),
            # info alone is listed without a tag and stays OK
            (success({'a': [item('info', 'I', 'b')]}), header1 + '* I: b (info)', 0),
            # error and warning both warn; the error comes first whatever the input order
            (success({'w': [item('warning', 'W', 'w')], 'e': [item('error', 'E', 'e')]}),
             header % 2 + '* E: e (error) [WARNING]\n* W: w (warning) [WARNING]', 1),
            (success({'a': [item('warning', 'W', 'w')]}), header1 + '* W: w (warning) [WARNING]', 1),
            (success({'a': [item('info', 'I', 'i'), item('notice', 'N', 'n'), item('error', 'E', 'e')]}),
             header % 2 + '* E: e (error) [WARNING]\n* I: i (info)', 1),
            # within a severity by type, then body; the group plays no part
            (success({'z': [item('warning', 'b', '2'), item('warning', 'a', '9')],
                      'a': [item('warning', 'b', '1'), item('warning', 'B', '0')]}),
             header % 4 + '* B: 0 (warning) [WARNING]\n* a: 9 (warning) [WARNING]\n'
             '* b: 1 (warning) [WARNING]\n* b: 2 (warning) [WARNING]', 1),
            # code-point order of the texts
            (success({'a': [item('info', '\u00e9', 'x'), item('info', 'z', 'x'), item('info', '\u20ac', 'x')]}),
             header % 3 + '* z: x (info)\n* \u00e9: x (info)\n* \u20ac: x (info)', 0),
            # an item without a type shows None and sorts before typed items of its severity
            (success({'a': [item('warning', None, 'untyped')]}), header1 + '* None: untyped (warning) [WARNING]', 1),
            (success({'a': [item('warning', 'T', 'typed'), item('warning', None, 'untyped'),
                            item('error', 'E', 'e'), item('error', None, 'x')]}),
             header % 4 + '* None: x (error) [WARNING]\n* E: e (error) [WARNING]\n'
             '* None: untyped (warning) [WARNING]\n* T: typed (warning) [WARNING]', 1),
            (success({'a': [item('info', None, 'b'), item('info', None, 'a')]}),
             header % 2 + '* None: a (info)\n* None: b (info)', 0),
            # a type that is a number shows in decimal, and numbers sort by value, not as texts
            (success({'a': [item('error', 7, 'b')]}), header1 + '* 7: b (error) [WARNING]', 1),
            (success({'a': [item('info', 10, 'x'), item('info', 9, 'x'), item('info', 2.5, 'x'),
                            item('info', None, 'x')]}),
             header % 4 + '* None: x (info)\n* 2.5: x (info)\n* 9: x (info)\n* 10: x (info)', 0),
            (success({'a': [item('warning', 'W', 'w'), item('error', 7, 'e')]}),
             header % 2 + '* 7: e (error) [WARNING]\n* W: w (warning) [WARNING]', 1),
        ]
        for answer, out, rc in cases:
            with self.subTest(answer=answer):
                self.assertEqual(self.canned(answer), ((out + '\n').encode(), b'', rc))

    def test_body_to_text(self):
        cases = [
            ('<strong>bold</strong> word<br>next <a href="x">link</a>', '*bold* word next link'),
            ('<li>one</li><li>two</li>', ' one.  two. '),
            ('<ul><li>a</li></ul>', ' a. '),
            ('<STRONG>up</STRONG> and<br/>self-closed<BR>', 'up andself-closed'),
            ('a | b', 'a ! b'),
            ('&lt;kept&gt; &amp; entities', '&lt;kept&gt; &amp; entities'),
            ('x < y > z', 'x  z'),
            ('line one\nline two  ', 'line one\nline two  '),
            ('', ''),
        ]
        for body, text in cases:
            with self.subTest(body=body):
                answer = success({'g': [item('info', 'T', body), item('info', 'U', 'end')]})
                want = 'There are 2 messages, ordered by severity.\n\n* T: %s (info)\n* U: end (info)\n' % text
                self.assertEqual(self.canned(answer), (want.encode(), b'', 0))

    def test_answers_that_are_not_success(self):
        cases = [
            ({'result': 'error', 'message': 'Authentication Failed'},
             "Error: {'result': 'error', 'message': 'Authentication Failed'}"),
            ({'message': 'x', 'result': 'Success'}, "Error: {'message': 'x', 'result': 'Success'}"),
            ({'result': None}, "Error: {'result': None}"),
            ({'result': 1, 'checks': {}}, "Error: {'result': 1, 'checks': {}}"),
            ({'result': 'error', 'message': 'it\'s "quoted"\n'},
             "Error: {'result': 'error', 'message': 'it\\'s \"quoted\"\\n'}"),
        ]
        for answer, out in cases:
            with self.subTest(answer=answer):
                self.assertEqual(self.canned(answer), ((out + '\n').encode(), b'', 3))

    def test_malformed_answers_end_with_a_trace(self):
        cases = [
            ('not json', b'ValueError: '),
            ('', b'ValueError: '),
            ('[{"result": "success"}]', b'TypeError: '),
            ('"success"', b'TypeError: '),
            ({'checks': {}}, b"KeyError: 'result'"),
            (success([item('error', 'E', 'e')]), b'TypeError: '),
            (success('none'), b'TypeError: '),
            (success({'g': {'type': 'E'}}), b'TypeError: '),
            (success({'g': ['text']}), b'TypeError: '),
            (success({'g': [item('error', 'E', None)]}), b'TypeError: '),
            (success({'g': [{'severityLevel': 'error', 'type': 'E'}]}), b"KeyError: 'body'"),
            (success({'g': [item('error', 'E', 5)]}), b'TypeError: '),
            # a number and a text as types of one severity have no order
            (success({'g': [item('error', 7, 'b'), item('error', 'E', 'e')]}), b'TypeError: '),
            # severities without a rank, also for a lone item
            (success({'g': [item('Notice', 'N', 'b')]}), b"KeyError: 'Notice'"),
            (success({'g': [item('critical', 'C', 'b'), item('error', 'E', 'e')]}), b"KeyError: 'critical'"),
            (success({'g': [item(None, 'T', 'b')]}), b'KeyError: None'),
            (success({'g': [item(2, 'T', 'b')]}), b'KeyError: 2'),
        ]
        for answer, last in cases:
            with self.subTest(answer=answer):
                out, err, rc = self.canned(answer)
                self.assertEqual((err, rc), (b'', 3))
                # the first line names the error
                self.assertTrue(out.startswith(last), out)
                self.assertIn(b'\n' + TRACE, out)
                self.assertIn(b'\n' + last, out)

    def test_usage(self):
        self.assertEqual(run([PROG, '--help']), (HELP, b'', 3))
        self.assertEqual(run([PROG, '-V']), (b'invoicery-status: v2025021501 by Zarnivelt Checkvane Team\n', b'', 3))
        for args in (['--secret', 's'], ['--identifier', 'i'], CREDS + ['--always-ok'], CREDS + ['--timeout', 'x']):
            with self.subTest(args=args):
                out, err, rc = run([PROG] + args)
                self.assertEqual((out, rc), (b'', 3))
                self.assertTrue(err.startswith(b'usage: invoicery-status [OPTIONS]\ninvoicery-status: error: '), err)
        out, err, rc = run([PROG] + CREDS + ['--test', 'only,two'])
        self.assertEqual((err, rc), (b'', 3))
        self.assertTrue(out.startswith(b'ValueError: --test needs three comma-separated items (stdout,stderr,retc), '
                                       b'got 2\n' + TRACE), out)


class Live(Base):
    OK_ANSWER = {'body': json.dumps(success({'g': [item('info', 'I', 'i')]})),
                 'headers': [['Content-Type', 'application/json']]}
    BODY = 'identifier=ident&secret=sec&action=GetHealthStatus&fetchStatus=true&responsetype=json'
    OK_OUT = b'There is 1 message.\n\n* I: i (info)\n'

    def server(self, routes=None):
        srv = Recorder(self.tmp, routes or {API: self.OK_ANSWER})
        self.addCleanup(srv.close)
        return srv

    def test_request_as_sent(self):
        srv = self.server()
        got = run([PROG, '--url', srv.url(''), '--identifier', 'id &=+\u00fc/', '--secret', 'p%s\u00df',
                   '--username', 'user', '--password', 'pa:ss'])
        self.assertEqual(got, (self.OK_OUT, b'', 0))
        [req] = srv.requests()
        self.assertEqual((req['method'], req['path']), ('POST', API))
        # the form in its order, byte for byte (the body is recorded as latin-1)
        self.assertEqual(req['body'].encode('latin-1'),
                         b'identifier=id+%26%3D%2B%C3%BC%2F&secret=p%25s%C3%9F&action=GetHealthStatus'
                         b'&fetchStatus=true&responsetype=json')
        self.assertEqual([name for name, _ in req['headers']],
                         ['Host', 'Authorization', 'Connection', 'User-Agent', 'Content-Type', 'Content-Length'])
        headers = dict(req['headers'])
        self.assertEqual(headers['Authorization'], 'Basic dXNlcjpwYTpzcw==')
        self.assertEqual(headers['Content-Type'], 'application/x-www-form-urlencoded')
        self.assertEqual(headers['Connection'], 'close')
        self.assertEqual(headers['User-Agent'], 'Zarnivelt Checkvane')

    def test_basic_authorization_needs_both_credentials(self):
        srv = self.server()
        cases = [
            ([], None),
            (['--username', 'u'], None),
            (['--password', 'p'], None),
            (['--username', 'u', '--password', ''], None),
            (['--username', '', '-p', 'p'], None),
            (['--username', 'u', '-p', 'p'], 'Basic dTpw'),
            # the UTF-8 bytes of the credentials
            (['--username', 'j\u00f6rg', '-p', '\u20ac'], 'Basic asO2cmc64oKs'),
        ]
        for args, auth in cases:
            with self.subTest(args=args):
                self.assertEqual(run([PROG, '--url', srv.url('')] + CREDS + args), (self.OK_OUT, b'', 0))
                req = srv.requests()[-1]
                self.assertEqual(req['body'], self.BODY)
                self.assertEqual(dict(req['headers']).get('Authorization'), auth)

    def test_address_is_plain_concatenation(self):
        srv = self.server({'/whmcs' + API: self.OK_ANSWER, '*': {'status': 503, 'reason': 'Unavailable'}})
        self.assertEqual(run([PROG, '--url', srv.url('/whmcs')] + CREDS), (self.OK_OUT, b'', 0))
        # a trailing "/" stays (the message shows the address as requested)
        self.assertEqual(run([PROG, '--url', srv.url('/')] + CREDS),
                         (('HTTP error "503 Unavailable" while fetching %s//includes/api.php\n' % srv.url('')).encode(),
                          b'', 3))
        self.assertEqual(srv.requests()[0]['path'], '/whmcs' + API)

    def test_failures_of_the_request(self):
        srv = self.server({API: {'status': 500, 'reason': 'Internal Server Error'},
                           '/bad/includes/api.php': {'body': '<html>maintenance</html>'},
                           '/refused/includes/api.php': {'body': '{"result": "error", "message": "Invalid IP"}'}})
        url = srv.url('')
        cases = [
            ([], 'HTTP error "500 Internal Server Error" while fetching %s%s' % (url, API)),
            # user information and password parameters stay hidden in messages
            (['--url', url.replace('://', '://admin:hunter2@') + '/x?password=hunter2&a=1'],
             'HTTP error "404 Not Found" while fetching http://********@127.0.0.1:%d/x?password********&a=1%s'
             % (srv.port, API)),
            (['--url', url + '/bad'], None),
            (['--url', url + '/refused'], "Error: {'result': 'error', 'message': 'Invalid IP'}"),
            (['--url', 'http://127.0.0.1:1'],
             re.compile(r'URL error "Failed to connect to 127\.0\.0\.1 port 1 after \d+ ms: '
                        r'Couldn\'t connect to server" for http://127\.0\.0\.1:1/includes/api\.php')),
        ]
        for args, msg in cases:
            with self.subTest(args=args):
                out, err, rc = run([PROG, '--url', url] + CREDS + args)
                self.assertEqual((err, rc), (b'', 3))
                if msg is None:
                    self.assertTrue(out.endswith(b'. No JSON object could be decoded.\n'), out)
                    self.assertNotIn(TRACE, out)
                elif isinstance(msg, re.Pattern):
                    self.assertRegex(out.decode(), '^' + msg.pattern + '\n$')
                else:
                    self.assertEqual(out.decode(), msg + '\n')

    def test_credentials_never_show_in_the_report(self):
        echo = json.dumps({'result': 'error', 'message': 'secret s3cr3t-key refused',
                           'seen': ['jdoe:pa55word', 'Basic amRvZTpwYTU1d29yZA==', 'pa55word']})
        srv = self.server({API: {'body': echo}, '/ok' + API: {'body': json.dumps(success({'g': [
            item('warning', 'pa55word', 'key s3cr3t-key')]}))}})
        args = ['--identifier', 'ident', '--secret', 's3cr3t-key', '--username', 'jdoe', '--password', 'pa55word']
        self.assertEqual(run([PROG, '--url', srv.url('')] + args),
                         (b"Error: {'result': 'error', 'message': 'secret ******** refused', "
                          b"'seen': ['********', 'Basic ********', '********']}\n", b'', 3))
        self.assertEqual(run([PROG, '--url', srv.url('/ok')] + args),
                         (b'There is 1 message.\n\n* ********: key ******** (warning) [WARNING]\n', b'', 1))
        # the password alone is still a secret
        self.assertEqual(run([PROG, '--url', srv.url('/ok'), '--identifier', 'i', '--secret', 's', '-p', 'pa55word']),
                         (b'There is 1 message.\n\n* ********: key s3cr3t-key (warning) [WARNING]\n', b'', 1))
        self.assertNotIn('Authorization', dict(srv.requests()[-1]['headers']))

    def test_time_out_against_a_server_that_never_answers(self):
        srv = self.server({API: {'mode': 'hang'}})
        start = time.monotonic()
        out, err, rc = run([PROG, '--url', srv.url(''), '--timeout', '1'] + CREDS, timeout=20)
        took = time.monotonic() - start
        self.assertEqual((err, rc), (b'', 3))
        self.assertRegex(out.decode(), r'^Operation timed out after \d+ milliseconds with 0 bytes received while '
                         r'fetching http://127\.0\.0\.1:%d/includes/api\.php\n$' % srv.port)
        self.assertLess(took, 5)  # twice the time-out and 3 s: the server waits a minute


if __name__ == '__main__':
    main()
