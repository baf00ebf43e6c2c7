"""End-to-end runs of realm-vitals against a local Keycloak-like server. The login itself is
covered with realm-heap, which makes the same requests."""
import copy
import json
import os
import time

from harness import main, run
from keycloak_case import CLIENT_ID_HELP, SHARED_HELP, TRACE_HEAD, KeycloakCase

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'fixtures', 'realm-vitals')
PASSWORD = 'vitals&pass=\u00e9 x'

NEWER_FIRST = 'Up 1D 2h, running under user `keycloak`; Java v21.0.5, OpenJDK 64-Bit Server VM, /opt/java/openjdk\n'
OLDER_FIRST = ('Up 2W 2D, running under user `jboss`; Java v11.0.16, OpenJDK 64-Bit Server VM, '
               '/usr/lib/jvm/java-11-openjdk-11.0.16.0.8-2.el8.x86_64\n')
HELP = b"""Returns some useful information about a Keycloak server using its HTTP-based
API. Tested with Keycloak 18+.
Usage: realm-vitals [OPTIONS]

Options:
  -h,--help                   show this help message and exit
  -V,--version                show program's version number and exit
""" + CLIENT_ID_HELP + SHARED_HELP + b"""
"""


def fixture(name):
    with open(os.path.join(FIXTURES, name), encoding='utf-8') as f:
        return json.load(f)


def feature(name, type_, enabled):
    return {'name': name, 'type': type_, 'enabled': enabled}


def report(first, blocks, uptime):
    return (first + blocks + "|'uptime'=%s;;;0;\n" % uptime).encode()


class RealmVitals(KeycloakCase):
    PROGRAM = 'realm-vitals'
    PASSWORD = PASSWORD

    def vitals(self, info, args=()):
        self.kc.serverinfo = info
        return self.prog(args)

    def test_newer_server(self):
        blocks = ('\nEnabled Features: \n* ACCOUNT_API (default)\n* ACCOUNT_V3 (default)\n* ORGANIZATION (default)\n'
                  '* Persistent_User_Sessions (experimental)\n'
                  '\nDisabled Features: \n* SCRIPTS (deprecated)\n* SCRIPTS (preview)\n* TOKEN_EXCHANGE (preview)\n'
                  '* admin-fine-grained-authz (preview)\n* docker (disabled_by_default)')
        self.assertEqual(self.vitals(fixture('serverinfo-features.json')), (report(NEWER_FIRST, blocks, '93630.0s'), 0))

    def test_older_server(self):
        blocks = '\nDisabled Features: \n* ADMIN_FINE_GRAINED_AUTHZ\n* DOCKER\n* TOKEN_EXCHANGE\n* UPLOAD_SCRIPTS\n* account2'
        info = fixture('serverinfo-profile.json')
        self.assertEqual(self.vitals(info), (report(OLDER_FIRST, blocks, '1382400.0s'), 0))
        for empty in ([], None):
            with self.subTest(features=empty):
                info['features'] = empty  # nothing in "features": the older shape is read
                self.assertEqual(self.vitals(info), (report(OLDER_FIRST, blocks, '1382400.0s'), 0))

    def test_feature_blocks(self):
        base = fixture('serverinfo-features.json')
        newer = lambda features: dict(base, features=features)
        older = lambda disabled: dict(base, features=[], profileInfo={'disabledFeatures': disabled})
        cases = [
            ('every feature enabled', newer([feature('B', 'DEFAULT', True), feature('a', 'PREVIEW', True)]),
             '\nEnabled Features: \n* B (default)\n* a (preview)\n\nDisabled Features: None'),
            ('no feature enabled', newer([feature('B', 'DEFAULT', False), feature('a', 'PREVIEW', None)]),
             '\nEnabled Features: None\n\nDisabled Features: \n* B (default)\n* a (preview)'),
            ('same name sorts by type', newer([feature('X', 'PREVIEW', 1), feature('X', 'DEPRECATED', 1),
                                               feature('X', 'Default', 1)]),
             '\nEnabled Features: \n* X (default)\n* X (deprecated)\n* X (preview)\n\nDisabled Features: None'),
            ('code-point order', newer([feature(n, 'T', True) for n in ('b', '_a', 'Z', '\u00e4', 'a', 'A', '1')]),
             '\nEnabled Features: \n* 1 (t)\n* A (t)\n* Z (t)\n* _a (t)\n* a (t)\n* b (t)\n* \u00e4 (t)'
             '\n\nDisabled Features: None'),
            ('enabled as a dynamic truth', newer([
                feature('on1', 'T', 1), feature('on2', 'T', 'false'), feature('on3', 'T', [0]), feature('on4', 'T', 0.5),
                feature('off1', 'T', 0), feature('off2', 'T', ''), feature('off3', 'T', []), feature('off4', 'T', {}),
                feature('off5', 'T', 0.0), {'name': 'off6', 'type': 'T'}]),
             '\nEnabled Features: \n* on1 (t)\n* on2 (t)\n* on3 (t)\n* on4 (t)\n\nDisabled Features: \n* off1 (t)\n'
             '* off2 (t)\n* off3 (t)\n* off4 (t)\n* off5 (t)\n* off6 (t)'),
            ('names missing, null or no text', newer([{'type': 'DEFAULT', 'enabled': True},
                                                      feature(None, 'PREVIEW', False), feature(7, 'X', True)]),
             '\nEnabled Features: \n* 7 (x)\n* None (default)\n\nDisabled Features: \n* None (preview)'),
            ('types lowered beyond ASCII', newer([feature('K', '\u00c9TAT', True), feature('L', 'MA\u00df', True)]),
             '\nEnabled Features: \n* K (\u00e9tat)\n* L (ma\u00df)\n\nDisabled Features: None'),
            ('docker', newer([feature('docker', 'DISABLED_BY_DEFAULT', False)]),
             '\nEnabled Features: None\n\nDisabled Features: \n* docker (disabled_by_default)'),
            ('older, nothing disabled', older([]), '\nDisabled Features: None'),
            ('older, sorted as they stand', older(['b', 'B', 'a b', 'a']),
             '\nDisabled Features: \n* B\n* a\n* a b\n* b'),
        ]
        for name, info, blocks in cases:
            with self.subTest(name):
                self.assertEqual(self.vitals(info), (report(NEWER_FIRST, blocks, '93630.0s'), 0))

    def test_first_line(self):
        base = fixture('serverinfo-profile.json')
        blocks = '\nDisabled Features: \n* ADMIN_FINE_GRAINED_AUTHZ\n* DOCKER\n* TOKEN_EXCHANGE\n* UPLOAD_SCRIPTS\n* account2'
        java = ', running under user `jboss`; Java v11.0.16, OpenJDK 64-Bit Server VM, ' \
               '/usr/lib/jvm/java-11-openjdk-11.0.16.0.8-2.el8.x86_64\n'
        cases = [
            ({'uptimeMillis': 0}, 'Up ' + java, '0.0s'),
            ({'uptimeMillis': 3600000}, 'Up 1h' + java, '3600.0s'),
            # the sub-second part is floor-divided in binary floating point: 0.5 // 0.001 is 499
            ({'uptimeMillis': 1500}, 'Up 1s 499ms' + java, '1.5s'),
            ({'uptimeMillis': 1234.5}, 'Up 1s 234ms' + java, '1.2345s'),
            ({'uptimeMillis': 86400000 * 16 + 5}, 'Up 2W 2D' + java, '1382400.005s'),
            ({'userName': None, 'javaVm': 5}, 'Up 2W 2D, running under user `None`; Java v11.0.16, 5, '
             '/usr/lib/jvm/java-11-openjdk-11.0.16.0.8-2.el8.x86_64\n', '1382400.0s'),
            ({'javaVersion': 'a|b', 'javaHome': ['x']}, 'Up 2W 2D, running under user `jboss`; Java va!b, '
             "OpenJDK 64-Bit Server VM, ['x']\n", '1382400.0s'),
        ]
        for changes, first, uptime in cases:
            with self.subTest(changes=changes):
                info = copy.deepcopy(base)
                info['systemInfo'].update(changes)
                self.assertEqual(self.vitals(info), (report(first, blocks, uptime), 0))
        info = copy.deepcopy(base)
        info['systemInfo'] = {'uptimeMillis': 60000}
        self.assertEqual(self.vitals(info), (report('Up 1m, running under user `None`; Java vNone, None, None\n',
                                                    blocks, '60.0s'), 0))

    def test_malformed_server_information_ends_in_the_guard(self):
        base = fixture('serverinfo-features.json')
        older = dict(base, features=None)
        profiled = dict(base, profileInfo={'disabledFeatures': ['DOCKER']})
        system = lambda **kw: dict(base, systemInfo=dict(base['systemInfo'], **kw))
        cases = [
            ([], b'TypeError: the server information is not a JSON object but list'),
            (dict(base, systemInfo=None), b'TypeError: "systemInfo" is not a JSON object but NoneType'),
            ({k: v for k, v in base.items() if k != 'systemInfo'}, b'KeyError: the server information has no "systemInfo"'),
            (system(uptimeMillis=None), b'TypeError: "uptimeMillis" is not a number but NoneType'),
            (system(uptimeMillis='1000'), b'TypeError: "uptimeMillis" is not a number but str'),
            (dict(base, systemInfo={'userName': 'x'}), b'KeyError: "systemInfo" has no "uptimeMillis"'),
            (dict(base, features='DOCKER'), b'TypeError: "features" is not a JSON array but str'),
            (dict(base, features={'DOCKER': {}}), b'TypeError: "features" is not a JSON array but dict'),
            # present and not null: no fallback to the older shape, even when empty or false
            (dict(profiled, features={}), b'TypeError: "features" is not a JSON array but dict'),
            (dict(profiled, features=False), b'TypeError: "features" is not a JSON array but bool'),
            (dict(profiled, features=0), b'TypeError: "features" is not a JSON array but int'),
            (dict(profiled, features=''), b'TypeError: "features" is not a JSON array but str'),
            (dict(base, features=['DOCKER']), b'TypeError: a feature is not a JSON object but str'),
            (dict(base, features=[{'name': 'A', 'enabled': True}]), b'TypeError: feature A: "type" is not a text but missing'),
            (dict(base, features=[feature('A', None, True)]), b'TypeError: feature A: "type" is not a text but NoneType'),
            (dict(base, features=[feature('A', 3, True)]), b'TypeError: feature A: "type" is not a text but int'),
            (older, b'KeyError: the server information has no "profileInfo"'),
            (dict(older, profileInfo=['DOCKER']), b'TypeError: "profileInfo" is not a JSON object but list'),
            (dict(older, profileInfo={}), b'KeyError: "profileInfo" has no "disabledFeatures"'),
            (dict(older, profileInfo={'disabledFeatures': None}), b'TypeError: "disabledFeatures" is not a JSON array but NoneType'),
            (dict(older, profileInfo={'disabledFeatures': 'DOCKER'}), b'TypeError: "disabledFeatures" is not a JSON array but str'),
            (dict(older, profileInfo={'disabledFeatures': ['A', 1]}), b'TypeError: a disabled feature is not a text but int'),
        ]
        for info, last in cases:
            with self.subTest(last=last):
                out, rc = self.vitals(info)
                self.assertEqual(rc, 3)
                self.assertTrue(out.startswith(last + b'\n' + TRACE_HEAD), out)
                self.assertTrue(out.endswith(b'\n' + last + b'\n'), out)

    def test_failures(self):
        self.assertEqual(self.vitals({}, ['-p', 'nope']),
                         (('HTTP error "401 Unauthorized" while fetching %s\n' % self.kc.own_token_endpoint()).encode(), 3))
        self.kc.serverinfo = b'[1, 2'
        out, err, rc = run(['realm-vitals', '--url', self.kc.url, '-p', PASSWORD])
        self.assertEqual((out, err, rc), (b'parse error at line 1, column 6: syntax error while parsing array - '
                                          b"unexpected end of input; expected ']'. No JSON object could be decoded.\n",
                                          b'', 3))
        self.kc.hang = {'serverinfo'}
        start = time.monotonic()
        out, err, rc = run(['realm-vitals', '--url', self.kc.url, '-p', PASSWORD, '--timeout', '1'])
        self.assertLess(time.monotonic() - start, 5)  # twice the time-out and 3 s
        self.assertEqual((err, rc), (b'', 3))
        self.assertTrue(out.startswith(b'Operation timed out after '), out)

    def test_options(self):
        self.assertEqual(run(['realm-vitals', '--help']), (HELP, b'', 3))
        self.assertEqual(run(['realm-vitals', '--version']),
                         (b'realm-vitals: v2025011201 by Zarnivelt Checkvane Team\n', b'', 3))
        self.assertEqual(run(['realm-vitals', '--url', self.kc.url]),
                         (b'', b'usage: realm-vitals [OPTIONS]\nrealm-vitals: error: --password is required\n', 3))
        out, err, rc = run(['realm-vitals', '-p', PASSWORD, '--always-ok'])
        self.assertEqual((out, rc), (b'', 3))
        self.assertIn(b'--always-ok', err)


if __name__ == '__main__':
    main()
