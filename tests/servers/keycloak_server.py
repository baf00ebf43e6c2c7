#!/usr/bin/python3
"""A small Keycloak-like server on loopback: discovery document, password-grant token endpoint
and "/admin/serverinfo" behind the bearer tokens it issued.

    GET  /realms/<realm>/.well-known/openid-configuration   the discovery document
    POST /realms/<realm>/protocol/openid-connect/token      the password grant
    GET  /admin/serverinfo                                   the server information

<realm> is matched against the request target as sent (nothing is unescaped), so a test can see
how a client built the address. The token endpoint checks grant type, client id, user name and
password and refuses like Keycloak does (400/401 with an OAuth error body); the server
information refuses any bearer token this server did not issue (401). Every request is
recorded, with its raw target, header fields and body bytes.

In-process use by the tests and benchmarks:

    with KeycloakServer(password='s3cret', serverinfo={...}) as kc:
        run(['realm-heap', '--url', kc.url, '-p', 's3cret'])
        kc.requests  # [Request(method, target, headers, body), ...]

Settings (attributes, changeable while the server runs):
    realm, client_id, username, password   what the login must carry
    serverinfo       the answer of /admin/serverinfo: a JSON value, or bytes sent as they stand
    discovery        None for the standard document, else a JSON value or bytes sent instead
    token_endpoint   None for this server's own, else the address the discovery document names
    token_answer     None for a fresh token, else a JSON value or bytes sent instead
    hang             set of endpoint names ("discovery", "token", "serverinfo") that read the
                     request and never answer
    echo             set of endpoint names that answer 500 with the request's target, header
                     fields and body in the reason phrase and in the body, as a careless proxy
                     or debugging server would
    redirect         map of endpoint names to (status, address): answers with that redirect
    base_path        path prefix before "/realms" and "/admin" (as a server behind a proxy has)

Standalone: keycloak_server.py [--password P] [--serverinfo FILE] prints the port, serves until
its standard input closes.
"""
import argparse
import collections
import http.server
import json
import os
import secrets
import sys
import threading
import time
import urllib.parse

from threaded import InProcessServer, ThreadedHTTPServer

Request = collections.namedtuple('Request', 'method target headers body')


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, fmt, *args):
        pass

    def _read(self):
        length = int(self.headers.get('Content-Length') or 0)
        body = self.rfile.read(length) if length else b''
        # The target as sent: the standard handler folds a leading "//" of self.path into one.
        target = self.requestline.split(' ')[1] if self.requestline.count(' ') >= 2 else self.path
        req = Request(self.command, target, list(self.headers.items()), body)
        with self.server.owner.lock:
            self.server.owner.requests.append(req)
        return req

    def do_GET(self):
        self.server.owner.handle(self, self._read())

    do_POST = do_PUT = do_DELETE = do_GET


class _Server(ThreadedHTTPServer):
    def handle_error(self, request, client_address):
        pass  # clients that give up early are part of the tests


def _body(value):
    if isinstance(value, bytes):
        return value
    return json.dumps(value).encode('utf-8')


class KeycloakServer(InProcessServer):
    server_class = _Server

    def __init__(self, realm='master', client_id='admin-cli', username='admin', password='admin',
                 serverinfo=None, host='127.0.0.1'):
        self.realm = realm
        self.client_id = client_id
        self.username = username
        self.password = password
        self.serverinfo = serverinfo if serverinfo is not None else {}
        self.discovery = None
        self.token_endpoint = None
        self.token_answer = None
        self.hang = set()
        self.echo = set()
        self.redirect = {}
        self.base_path = ''
        self.lock = threading.Lock()
        self.requests = []
        self.tokens = set()
        self.listen(host, 0, _Handler)
        self.origin = 'http://%s:%d' % (host, self.port)

    @property
    def url(self):
        return self.origin + self.base_path

    def reset(self):
        with self.lock:
            self.requests.clear()

    # -- answers ---------------------------------------------------------------------------------

    def own_token_endpoint(self):
        return '%s/realms/%s/protocol/openid-connect/token' % (self.url, self.realm)

    def discovery_document(self):
        issuer = '%s/realms/%s' % (self.url, self.realm)
        return {
            'issuer': issuer,
            'authorization_endpoint': issuer + '/protocol/openid-connect/auth',
            'token_endpoint': self.token_endpoint or self.own_token_endpoint(),
            'userinfo_endpoint': issuer + '/protocol/openid-connect/userinfo',
            'jwks_uri': issuer + '/protocol/openid-connect/certs',
            'grant_types_supported': ['authorization_code', 'refresh_token', 'password', 'client_credentials'],
            'response_types_supported': ['code', 'none', 'id_token', 'token'],
            'subject_types_supported': ['public', 'pairwise'],
            'id_token_signing_alg_values_supported': ['RS256'],
        }

    def endpoint(self, target):
        prefix = self.base_path + '/realms/' + self.realm
        if target == prefix + '/.well-known/openid-configuration':
            return 'discovery'
        if target == prefix + '/protocol/openid-connect/token':
            return 'token'
        if target == self.base_path + '/admin/serverinfo':
            return 'serverinfo'
        return None

    def handle(self, h, req):
        name = self.endpoint(req.target)
        if name in self.hang:
            time.sleep(60)
            return
        if name in self.redirect:
            status, location = self.redirect[name]
            h.send_response_only(status, 'Redirect')
            h.send_header('Location', location)
            h.send_header('Content-Length', '0')
            h.send_header('Connection', 'close')
            h.end_headers()
            h.close_connection = True
            return
        if name in self.echo:
            echoed = '%s %s %r %r' % (req.method, req.target, req.headers, req.body)
            return self.send(h, 500, {'error': 'internal', 'request': echoed}, reason='Internal Server Error ' + echoed)
        if name == 'discovery' and req.method == 'GET':
            return self.send(h, 200, self.discovery if self.discovery is not None else self.discovery_document())
        if name == 'token' and req.method == 'POST':
            return self.login(h, req)
        if name == 'serverinfo' and req.method == 'GET':
            auth = dict((k.lower(), v) for k, v in req.headers).get('authorization', '')
            with self.lock:
                known = auth.startswith('Bearer ') and auth[len('Bearer '):] in self.tokens
            if not known:
                return self.send(h, 401, {'error': 'HTTP 401 Unauthorized'}, reason='Unauthorized')
            return self.send(h, 200, self.serverinfo)
        return self.send(h, 404, {'error': 'Unable to find matching target resource method'}, reason='Not Found')

    def login(self, h, req):
        ctype = dict((k.lower(), v) for k, v in req.headers).get('content-type', '')
        if ctype.split(';')[0].strip() != 'application/x-www-form-urlencoded':
            return self.send(h, 415, {'error': 'RESTEASY003065: Cannot consume content type'},
                             reason='Unsupported Media Type')
        try:
            fields = urllib.parse.parse_qs(req.body.decode('ascii'), keep_blank_values=True, strict_parsing=True,
                                           encoding='utf-8', errors='strict')
        except (UnicodeDecodeError, ValueError):
            fields = {}
        one = {k: v[0] for k, v in fields.items() if len(v) == 1}
        if one.get('grant_type') != 'password':
            return self.send(h, 400, {'error': 'unsupported_grant_type', 'error_description': 'Unsupported grant_type'},
                             reason='Bad Request')
        if one.get('client_id') != self.client_id:
            return self.send(h, 401, {'error': 'invalid_client', 'error_description': 'Invalid client or Invalid '
                                      'client credentials'}, reason='Unauthorized')
        if one.get('username') != self.username or one.get('password') != self.password:
            return self.send(h, 401, {'error': 'invalid_grant', 'error_description': 'Invalid user credentials'},
                             reason='Unauthorized')
        if self.token_answer is not None:
            return self.send(h, 200, self.token_answer)
        token = secrets.token_urlsafe(32)
        with self.lock:
            self.tokens.add(token)
        return self.send(h, 200, {
            'access_token': token, 'expires_in': 60, 'refresh_expires_in': 1800, 'refresh_token': 'r' + token,
            'token_type': 'Bearer', 'not-before-policy': 0, 'session_state': secrets.token_hex(8), 'scope': 'email profile',
        })

    def send(self, h, status, value, reason='OK'):
        body = _body(value)
        h.send_response_only(status, reason)
        h.send_header('Content-Type', 'application/json')
        h.send_header('Content-Length', str(len(body)))
        h.send_header('Connection', 'close')
        h.end_headers()
        h.wfile.write(body)
        h.close_connection = True

    # -- what was asked --------------------------------------------------------------------------

    def targets(self):
        with self.lock:
            return [(r.method, r.target) for r in self.requests]

    def bodies(self):
        with self.lock:
            return [r.body for r in self.requests if r.method == 'POST']


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('--password', default='admin')
    ap.add_argument('--serverinfo', help='file with the answer of /admin/serverinfo')
    args = ap.parse_args()
    info = {}
    if args.serverinfo:
        with open(args.serverinfo, 'rb') as f:
            info = f.read()
    with KeycloakServer(password=args.password, serverinfo=info) as kc:
        print(kc.port, flush=True)
        sys.stdin.buffer.read()
    os._exit(0)


if __name__ == '__main__':
    main()
