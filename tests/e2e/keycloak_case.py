"""What the end-to-end tests of the Keycloak checks share: one loopback Keycloak stand-in per
test class, reset before every test, and the help lines of the options both checks take."""
import os
import sys
import unittest

from harness import SOURCE_DIR, run

sys.path.insert(0, os.path.join(SOURCE_DIR, 'tests', 'servers'))
from keycloak_server import KeycloakServer  # noqa: E402,F401

for _name in ('HTTP_PROXY', 'HTTPS_PROXY', 'ALL_PROXY', 'all_proxy', 'http_proxy', 'https_proxy'):
    os.environ.pop(_name, None)

TRACE_HEAD = b'Traceback (most recent call last):\n  File "'

CLIENT_ID_HELP = b"""  --client-id CLIENT_ID       Keycloak API Client-ID. Default: admin-cli
"""
# --insecure to --username, as both checks list them.
SHARED_HELP = b"""  --insecure                  This option explicitly allows to perform
                              "insecure" SSL connections. Default: False
  --no-proxy                  Do not use a proxy. Default: False
  -p,--password PASSWORD REQUIRED
                              Keycloak API password.
  --realm REALM               Keycloak API Realm. Default: master
  --timeout TIMEOUT           Network timeout in seconds. Default: 8 (seconds)
  --url URL                   Keycloak API URL. Default: http://127.0.0.1:8080
  --username USERNAME         Keycloak API username. Default: admin
"""


class KeycloakCase(unittest.TestCase):
    """One server for the class, logged in to with PASSWORD; every test starts from
    serverinfo() and a fresh request log."""
    PROGRAM = None
    PASSWORD = None

    @classmethod
    def setUpClass(cls):
        cls.kc = KeycloakServer(password=cls.PASSWORD).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.kc.__exit__()

    def serverinfo(self):
        return {}

    def setUp(self):
        kc = self.kc
        kc.realm, kc.client_id, kc.username, kc.password = 'master', 'admin-cli', 'admin', self.PASSWORD
        kc.serverinfo = self.serverinfo()
        kc.discovery = kc.token_endpoint = kc.token_answer = None
        kc.hang, kc.echo, kc.redirect, kc.base_path = set(), set(), {}, ''
        kc.tokens = set()
        kc.reset()

    def prog(self, args, url=None, timeout=30):
        """Runs PROGRAM with PASSWORD against the server (or `url`); returns (stdout, exit
        code) and requires an empty standard error."""
        argv = [self.PROGRAM, '--url', self.kc.url if url is None else url, '-p', self.PASSWORD]
        out, err, rc = run(argv + list(args), timeout=timeout)
        self.assertEqual(err, b'', argv)
        return out, rc
