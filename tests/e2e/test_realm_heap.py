"""End-to-end runs of realm-heap against a local Keycloak-like server, and the login it shares
with realm-vitals: the addresses as built, the form body, the bearer field and the password,
which must reach the token endpoint and nothing else."""
import json
import os
import re
import socket
import time

from harness import main, run
from keycloak_case import CLIENT_ID_HELP, SHARED_HELP, TRACE_HEAD, KeycloakCase as _Base, KeycloakServer

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'fixtures', 'realm-heap')
PASSWORD = 'p&ss=w+rd 1 \u00f6\u00df'
# The password in the forms it takes on the wire and in JSON.
PASSWORD_FORMS = [PASSWORD.encode(), b'p%26ss%3Dw%2Brd+1+%C3%B6%C3%9F', json.dumps(PASSWORD).encode()[1:-1]]

DATA_ERROR = b'An error occurred during processing of data from Keycloak: '
HELP = b"""This check plugin monitors the memory usage of a Keycloak server using its
HTTP-based API. Tested with Keycloak 18+.
Usage: realm-heap [OPTIONS]

Options:
  -h,--help                   show this help message and exit
  -V,--version                show program's version number and exit
  --always-ok                 Always returns OK.
""" + CLIENT_ID_HELP + b"""  --critical CRITICAL         Set the critical threshold.
""" + SHARED_HELP + b"""  --warning WARNING           Set the warning threshold.

"""


def load_fixture():
    with open(os.path.join(FIXTURES, 'serverinfo.json'), encoding='utf-8') as f:
        return json.load(f)


def memory(free_percentage, total=2048, used=512, free=1536):
    return {'total': total, 'used': used, 'free': free, 'freePercentage': free_percentage}


def report(pct, tag, sizes, perf_pct, total=2048, used=512, free=1536, suffix=''):
    """The one-line report; perf_pct is the usage_percent item without its label."""
    return ("%s%%%s - total: %s, used: %s, free: %s%s|'usage_percent'=%s 'total'=%sB;;;0;%s 'used'=%sB;;;0;%s "
            "'free'=%sB;;;0;%s\n" % (pct, tag, sizes[0], sizes[1], sizes[2], suffix, perf_pct, total, total, used,
                                     total, free, total)).encode()


SMALL = ('2.0KiB', '512.0B', '1.5KiB')


def free_port():
    """A loopback port that nothing listens on."""
    s = socket.socket()
    s.bind(('127.0.0.1', 0))
    port = s.getsockname()[1]
    s.close()
    return port


class KeycloakCase(_Base):
    """Every test starts from the fixture."""
    PROGRAM = 'realm-heap'
    PASSWORD = PASSWORD

    def serverinfo(self):
        return load_fixture()

    def assert_no_secret(self, out, token_too=True):
        for form in PASSWORD_FORMS:
            self.assertNotIn(form, out)
        if token_too:
            for token in self.kc.tokens:
                self.assertNotIn(token.encode(), out)


class Reports(KeycloakCase):
    def heap(self, mem, args=()):
        self.kc.serverinfo['memoryInfo'] = mem
        return self.prog(args)

    def test_states_and_thresholds(self):
        cases = [
            # freePercentage, options, report, exit code
            (75, [], report(25, '', SMALL, '25%;80;90;0;100'), 0),
            (15, [], report(85, ' [WARNING]', SMALL, '85%;80;90;0;100'), 1),
            (20, [], report(80, ' [WARNING]', SMALL, '80%;80;90;0;100'), 1),
            (10, [], report(90, ' [CRITICAL]', SMALL, '90%;80;90;0;100'), 2),
            (21, [], report(79, '', SMALL, '79%;80;90;0;100'), 0),
            (0, [], report(100, ' [CRITICAL]', SMALL, '100%;80;90;0;100'), 2),
            (100, [], report(0, '', SMALL, '0%;80;90;0;100'), 0),
            (120, [], report(-20, '', SMALL, '-20%;80;90;0;100'), 0),
            # a decimal threshold, compared and shown as typed
            (14.5, ['--warning', '85.5'], report(85.5, ' [WARNING]', SMALL, '85.5%;85.5;90;0;100'), 1),
            (15, ['--warning', '85.5'], report(85, '', SMALL, '85%;85.5;90;0;100'), 0),
            (15, ['--warning', '8.5e1'], report(85, ' [WARNING]', SMALL, '85%;8.5e1;90;0;100'), 1),
            (15, ['--warning', '085', '--critical', '90.0'], report(85, ' [WARNING]', SMALL, '85%;085;90.0;0;100'), 1),
            # critical below warning: the critical test comes first
            (40, ['--warning', '80', '--critical', '50'], report(60, ' [CRITICAL]', SMALL, '60%;80;50;0;100'), 2),
            (55, ['--warning', '80', '--critical', '50'], report(45, '', SMALL, '45%;80;50;0;100'), 0),
            (15, ['--always-ok'], report(85, ' [WARNING]', SMALL, '85%;80;90;0;100', suffix=' (always ok)'), 0),
            (5, ['--always-ok'], report(95, ' [CRITICAL]', SMALL, '95%;80;90;0;100', suffix=' (always ok)'), 0),
            (75, ['--always-ok'], report(25, '', SMALL, '25%;80;90;0;100', suffix=' (always ok)'), 0),
            # a decimal free percentage gives a decimal used percentage, in its shortest form
            (24.3, [], report(75.7, '', SMALL, '75.7%;80;90;0;100'), 0),
            (33.333, [], report(66.667, '', SMALL, '66.667%;80;90;0;100'), 0),
            (99.99, [], report('0.010000000000005116', '', SMALL, '0.010000000000005116%;80;90;0;100'), 0),
            (25.0, [], report(75.0, '', SMALL, '75.0%;80;90;0;100'), 0),
        ]
        for free_percentage, args, out, rc in cases:
            with self.subTest(free_percentage=free_percentage, args=args):
                self.assertEqual(self.heap(memory(free_percentage), args), (out, rc))

    def test_sizes_as_sent(self):
        gib = 1 << 30
        cases = [
            (memory(50, 16 * gib, 8 * gib, 8 * gib), report(50, '', ('16.0GiB', '8.0GiB', '8.0GiB'), '50%;80;90;0;100',
                                                            16 * gib, 8 * gib, 8 * gib)),
            (memory(50, 2048.0, 1023, 0), report(50, '', ('2.0KiB', '1023.0B', '0.0B'), '50%;80;90;0;100', '2048.0',
                                                 1023, 0)),
            (memory(50, 1536, 1048575, 5 << 40), report(50, '', ('1.5KiB', '1024.0KiB', '5.0TiB'), '50%;80;90;0;100',
                                                        1536, 1048575, 5 << 40)),
        ]
        for mem, out in cases:
            with self.subTest(mem=mem):
                self.assertEqual(self.heap(mem), (out, 0))

    def test_other_keys_are_never_read(self):
        info = self.kc.serverinfo
        info['memoryInfo'] = dict(memory(15), usedFormated=None, freePercentage=15, extra=[1, 2])
        info['systemInfo'] = 'not read'
        del info['features']
        self.assertEqual(self.prog([]), (report(85, ' [WARNING]', SMALL, '85%;80;90;0;100'), 1))

    def test_data_errors_are_handled_with_their_trace(self):
        cases = [
            ([], b'the server information is not a JSON object but list', b'TypeError'),
            ('memory', b'the server information is not a JSON object but str', b'TypeError'),
            ({'systemInfo': {}}, b'the server information has no "memoryInfo"', b'KeyError'),
            ({'memoryInfo': None}, b'"memoryInfo" is not a JSON object but NoneType', b'TypeError'),
            ({'memoryInfo': [memory(75)]}, b'"memoryInfo" is not a JSON object but list', b'TypeError'),
            ({'memoryInfo': {'total': 1, 'used': 1, 'free': 1}},
             b'cannot compute 100 - "freePercentage": it is missing', b'KeyError'),
            ({'memoryInfo': memory(None)}, b'cannot compute 100 - "freePercentage": it is NoneType, not a number',
             b'TypeError'),
            ({'memoryInfo': memory('25')}, b'cannot compute 100 - "freePercentage": it is str, not a number',
             b'TypeError'),
            ({'memoryInfo': memory(True)}, b'cannot compute 100 - "freePercentage": it is bool, not a number',
             b'TypeError'),
            ({'memoryInfo': memory(-(1 << 63))}, b'cannot compute 100 - "freePercentage": out of range',
             b'ValueError'),
        ]
        for info, text, kind in cases:
            with self.subTest(info=info):
                self.kc.serverinfo = info
                out, rc = self.prog(['--always-ok'])
                self.assertEqual(rc, 3)
                head = DATA_ERROR + text + b' (Traceback for debugging purposes attached)\n\n'
                self.assertTrue(out.startswith(head + kind + b': ' + text + b'\n' + TRACE_HEAD), out)
                self.assertTrue(out.endswith(b'\n' + kind + b': ' + text + b'\n'), out)
                self.assertNotIn(b'<', out)
                self.assertNotIn(b'>', out)

    def test_missing_sizes_and_bad_thresholds_end_in_the_guard(self):
        none_ge = b"TypeError: ''=' not supported between instances of 'NoneType' and 'int'"
        cases = [
            ({'memoryInfo': {'used': 1, 'free': 1, 'freePercentage': 50}}, [], none_ge),
            ({'memoryInfo': {'total': 1, 'free': 1, 'freePercentage': 50}}, [], none_ge),
            ({'memoryInfo': {'total': 1, 'used': 1, 'freePercentage': 50}}, [], none_ge),
            ({'memoryInfo': dict(memory(50), total='2048')}, [],
             b"TypeError: ''=' not supported between instances of 'str' and 'int'"),
            ({'memoryInfo': memory(50)}, ['--warning', '80:'], b"ValueError: could not convert string to float: '80:'"),
            ({'memoryInfo': memory(50)}, ['--critical', '~:90'],
             b"ValueError: could not convert string to float: '~:90'"),
            ({'memoryInfo': memory(50)}, ['--warning', ''], b"ValueError: could not convert string to float: ''"),
        ]
        for info, args, what in cases:
            with self.subTest(info=info, args=args):
                self.kc.serverinfo = info
                out, rc = self.prog(args)
                self.assertEqual(rc, 3)
                # the first line names the error, the last repeats it under the chain of calls
                self.assertTrue(out.startswith(what + b'\n' + TRACE_HEAD), out)
                self.assertTrue(out.endswith(b'\n' + what + b'\n'), out)
                self.assertNotIn(DATA_ERROR, out)

    def test_options(self):
        self.assertEqual(run(['realm-heap', '--help']), (HELP, b'', 3))
        self.assertEqual(run(['realm-heap', '-V']), (b'realm-heap: v2025010501 by Zarnivelt Checkvane Team\n', b'', 3))
        out, err, rc = run(['realm-heap', '--url', self.kc.url])
        self.assertEqual((out, err, rc), (b'', b'usage: realm-heap [OPTIONS]\nrealm-heap: error: --password is required\n', 3))
        out, err, rc = run(['realm-heap', '-p', PASSWORD, '-w', '80'])
        self.assertEqual((out, rc), (b'', 3))
        self.assertIn(b'-w', err)
        self.assertEqual(self.kc.targets(), [])


class Login(KeycloakCase):
    """What the three requests carry; realm-vitals makes the same ones."""

    def run_ok(self, args=(), url=None):
        out, rc = self.prog(args, url=url)
        self.assertEqual((out, rc), (report(25, '', SMALL, '25%;80;90;0;100'), 0))

    def test_requests_as_built(self):
        self.run_ok()
        reqs = self.kc.requests
        self.assertEqual([(r.method, r.target) for r in reqs], [
            ('GET', '/realms/master/.well-known/openid-configuration'),
            ('POST', '/realms/master/protocol/openid-connect/token'),
            ('GET', '/admin/serverinfo'),
        ])
        host = '127.0.0.1:%d' % self.kc.port
        self.assertEqual(reqs[0].headers, [('Host', host), ('Connection', 'close'), ('User-Agent', 'Zarnivelt Checkvane')])
        self.assertEqual(reqs[0].body, b'')
        body = b'grant_type=password&client_id=admin-cli&username=admin&password=p%26ss%3Dw%2Brd+1+%C3%B6%C3%9F'
        self.assertEqual(reqs[1].body, body)
        self.assertEqual(reqs[1].headers, [
            ('Host', host), ('Connection', 'close'), ('User-Agent', 'Zarnivelt Checkvane'),
            ('Content-Type', 'application/x-www-form-urlencoded'), ('Content-Length', str(len(body)))])
        (token,) = self.kc.tokens
        self.assertEqual(reqs[2].headers, [('Host', host), ('Authorization', 'Bearer ' + token), ('Connection', 'close'),
                                           ('User-Agent', 'Zarnivelt Checkvane')])
        self.assertEqual(reqs[2].body, b'')

    def test_names_with_reserved_characters(self):
        kc = self.kc
        kc.realm = "r+b&c=d;e,f!g$h'(i)*j:k@l%41"
        kc.client_id = 'my client&=+'
        kc.username = 'adm\u00efn@example.org'
        self.run_ok(['--realm', kc.realm, '--client-id', kc.client_id, '--username', kc.username])
        self.assertEqual(kc.targets()[:2], [
            ('GET', "/realms/r+b&c=d;e,f!g$h'(i)*j:k@l%41/.well-known/openid-configuration"),
            ('POST', "/realms/r+b&c=d;e,f!g$h'(i)*j:k@l%41/protocol/openid-connect/token")])
        self.assertEqual(kc.bodies(), [b'grant_type=password&client_id=my+client%26%3D%2B&username=adm%C3%AFn%40example.org'
                                       b'&password=p%26ss%3Dw%2Brd+1+%C3%B6%C3%9F'])

    def test_base_address_used_as_given(self):
        self.kc.base_path = '/'  # a --url ending in "/": every joined path gets "//"
        self.run_ok()
        self.assertEqual(self.kc.targets(), [
            ('GET', '//realms/master/.well-known/openid-configuration'),
            ('POST', '//realms/master/protocol/openid-connect/token'),
            ('GET', '//admin/serverinfo')])
        self.kc.reset()
        self.kc.base_path = '/auth'
        self.run_ok()
        self.assertEqual(self.kc.targets()[0], ('GET', '/auth/realms/master/.well-known/openid-configuration'))
        self.assertEqual(self.kc.targets()[2], ('GET', '/auth/admin/serverinfo'))

    def test_default_address(self):
        out, err, rc = run(['realm-heap', '-p', PASSWORD, '--timeout', '2'])
        self.assertEqual(rc, 3)
        self.assertIn(b' http://127.0.0.1:8080/realms/master/.well-known/openid-configuration\n', out)

    def test_token_endpoint_of_another_origin(self):
        with KeycloakServer(password=PASSWORD) as other:
            other.tokens = self.kc.tokens  # one cluster: either node accepts the tokens
            self.kc.token_endpoint = other.own_token_endpoint()
            self.run_ok()
            self.assertEqual(self.kc.targets(), [('GET', '/realms/master/.well-known/openid-configuration'),
                                                 ('GET', '/admin/serverinfo')])
            self.assertEqual(other.targets(), [('POST', '/realms/master/protocol/openid-connect/token')])

    def test_refused_logins(self):
        token_url = self.kc.own_token_endpoint()
        refused = ('HTTP error "401 Unauthorized" while fetching %s\n' % token_url).encode()
        cases = [
            (['-p', 'wrong'], refused),
            (['-p', PASSWORD[:-1]], refused),
            (['-p', PASSWORD, '--username', 'root'], refused),
            (['-p', PASSWORD, '--client-id', 'account'], refused),
        ]
        for args, out in cases:
            with self.subTest(args=args):
                self.kc.reset()
                got = run(['realm-heap', '--url', self.kc.url, '--always-ok'] + args)
                self.assertEqual(got, (out, b'', 3))
                self.assertEqual(len(self.kc.targets()), 2)

    def test_request_failures(self):
        kc = self.kc
        serverinfo_url = kc.url + '/admin/serverinfo'
        cases = [
            ('discovery missing', lambda: setattr(kc, 'realm', 'other'),
             'HTTP error "404 Not Found" while fetching %s/realms/master/.well-known/openid-configuration\n' % kc.url),
            ('no token endpoint', lambda: setattr(kc, 'discovery', {'issuer': kc.url}),
             "unknown url type: '' while fetching \n"),
            ('no access token', lambda: setattr(kc, 'token_answer', {'token_type': 'Bearer'}),
             'HTTP error "401 Unauthorized" while fetching %s\n' % serverinfo_url),
            ('foreign token', lambda: setattr(kc, 'token_answer', {'access_token': 'forged'}),
             'HTTP error "401 Unauthorized" while fetching %s\n' % serverinfo_url),
            ('malformed server information', lambda: setattr(kc, 'serverinfo', b'{"memoryInfo": {"used": 5,}}'),
             'parse error at line 1, column 27: syntax error while parsing object key - unexpected \'}\'; expected '
             'string literal. No JSON object could be decoded.\n'),
            ('empty server information', lambda: setattr(kc, 'serverinfo', b''),
             'parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; expected '
             "'[', '{', or a literal. No JSON object could be decoded.\n"),
            ('malformed discovery document', lambda: setattr(kc, 'discovery', b'<html>'),
             "parse error at line 1, column 1: syntax error while parsing value - invalid literal. "
             'No JSON object could be decoded.\n'),
        ]
        for name, prepare, out in cases:
            with self.subTest(name):
                self.setUp()
                prepare()
                self.assertEqual(self.prog([]), (out.encode(), 3))

    def test_token_answer_without_token_sends_a_bare_bearer(self):
        self.kc.token_answer = {'token_type': 'Bearer', 'expires_in': 60}
        self.assertEqual(self.prog([]), (('HTTP error "401 Unauthorized" while fetching %s/admin/serverinfo\n'
                                          % self.kc.url).encode(), 3))
        auth = [v for k, v in self.kc.requests[2].headers if k == 'Authorization']
        self.assertEqual(auth, ['Bearer '])

    def test_unreachable_server(self):
        url = 'http://127.0.0.1:%d' % free_port()
        out, rc = self.prog([], url=url)
        self.assertEqual(rc, 3)
        self.assertRegex(out.decode(), r'^URL error "Failed to connect to 127\.0\.0\.1 port \d+ after \d+ ms: '
                         r'Couldn\'t connect to server" for %s/realms/master/\.well-known/openid-configuration\n$'
                         % re.escape(url))
        self.assert_no_secret(out)

    def test_answers_that_are_no_json_object(self):
        cases = [
            ('discovery', [{'token_endpoint': 'x'}], b"the discovery document is not a JSON object but list, cannot read 'token_endpoint'"),
            ('discovery', 'http://x/token', b"the discovery document is not a JSON object but str, cannot read 'token_endpoint'"),
            ('discovery', None, b"the discovery document is not a JSON object but NoneType, cannot read 'token_endpoint'"),
            ('discovery', {'token_endpoint': 5}, b'the discovery document: \'token_endpoint\' is not a text but int'),
            ('token', [], b"the token answer is not a JSON object but list, cannot read 'access_token'"),
            ('token', 42, b"the token answer is not a JSON object but int, cannot read 'access_token'"),
            ('token', {'access_token': None}, b'the token answer: \'access_token\' is not a text but NoneType'),
        ]
        for where, answer, text in cases:
            with self.subTest(where=where, answer=answer):
                self.setUp()
                if where == 'discovery':
                    self.kc.discovery = json.dumps(answer).encode()
                else:
                    self.kc.token_answer = json.dumps(answer).encode()
                out, rc = self.prog(['--always-ok'])
                self.assertEqual(rc, 3)
                self.assertTrue(out.startswith(b'TypeError: ' + text + b'\n' + TRACE_HEAD), out)
                self.assertTrue(out.endswith(b'\nTypeError: ' + text + b'\n'), out)
                self.assertNotIn(DATA_ERROR, out)

    def test_timeouts(self):
        for where, count in (('discovery', 1), ('token', 2), ('serverinfo', 3)):
            with self.subTest(where=where):
                self.setUp()
                self.kc.hang = {where}
                start = time.monotonic()
                out, rc = self.prog(['--timeout', '1'])
                elapsed = time.monotonic() - start
                self.assertEqual(rc, 3)
                self.assertRegex(out.decode(), r'^Operation timed out after \d+ milliseconds with 0 bytes received '
                                 r'while fetching http://127\.0\.0\.1:\d+/\S+\n$')
                # twice the time-out and 3 s; the requests before the hanging one are counted
                self.assertLess(elapsed, 5)
                self.assertEqual(len(self.kc.targets()), count)


class Password(KeycloakCase):
    """The password (and the token issued for it) appear nowhere but in the token request."""

    def test_only_the_token_request_carries_the_password(self):
        out, rc = self.prog([])
        self.assertEqual(rc, 0)
        for req in self.kc.requests:
            wire = req.target.encode('latin-1') + repr(req.headers).encode() + req.body
            holds = any(form in wire for form in PASSWORD_FORMS)
            self.assertEqual(holds, req.method == 'POST', req)

    def test_login_redirected_to_another_origin_is_not_sent_again(self):
        with KeycloakServer(password=PASSWORD) as other:
            for status in (307, 308):
                with self.subTest(status=status):
                    other.reset()
                    self.kc.redirect = {'token': (status, other.own_token_endpoint())}
                    self.assertEqual(self.prog([]), (('HTTP error "%d Redirect" while fetching %s\n' % (
                        status, self.kc.own_token_endpoint())).encode(), 3))
                    self.assertEqual(other.requests, [])

    def test_never_in_any_output(self):
        kc = self.kc
        cases = [
            # a reason phrase is masked like an address: the rest after "password=" goes
            ('login echoed', lambda: kc.echo.add('token'), b'&username=admin&password********" while fetching '),
            ('bearer echoed', lambda: kc.echo.add('serverinfo'), b"'Bearer ********'"),
            ('token answer echoes the body', lambda: setattr(
                kc, 'token_answer', b'{"access_token": "grant_type=password&password=' + PASSWORD_FORMS[1])),
            ('server information unparseable', lambda: setattr(kc, 'serverinfo', b'"' + PASSWORD.encode()),
             b"syntax error while parsing value - invalid string: missing closing quote. No JSON"),
            ('token answer echoes the password', lambda: setattr(
                kc, 'token_answer', b'{"error": "' + PASSWORD_FORMS[2] + b'", ')),
            ('server information echoes the password', lambda: setattr(
                kc, 'serverinfo', b'{"memoryInfo": "' + PASSWORD_FORMS[2] + b'"}')),
            ('refused', lambda: setattr(kc, 'password', 'other')),
            ('login hangs', lambda: kc.hang.add('token')),
            ('server information hangs', lambda: kc.hang.add('serverinfo')),
        ]
        for name, prepare, *masked in cases:
            with self.subTest(name):
                self.setUp()
                prepare()
                out, rc = self.prog(['--timeout', '1'])
                self.assertEqual(rc, 3, out)
                self.assert_no_secret(out)
                for fragment in masked:  # the message keeps its place, the secret is replaced
                    self.assertIn(fragment, out)


if __name__ == '__main__':
    main()
