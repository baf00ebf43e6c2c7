#!/usr/bin/python3
"""A stand-in for IcingaDB Web's history list (History > Event Overview) as JSON.

usage: icingadb_history.py --spec SPEC.json --log REQUESTS.jsonl

Listens on a free loopback port and prints it as the first line of standard output; exits when
its standard input closes. Every request is logged as one JSON line {"path", "headers"} before
the answer. SPEC.json is read again for every request:
  user, password   the credentials of the Basic authorization that is let in; another
                   authorization gets 401, as IcingaDB Web gives
  path             the path of the history list (default /icingaweb2/icingadb/history)
  query            the filter parameters the request must carry, in any order; other paths or
                   parameters get 404
  events           events to render, see render(); or
  body             a text sent as it stands (UTF-8); or
  file             a file sent as it stands (for large answers)
  status           the status of the answer (default 200)
  chunk            send the body chunked, in pieces of this many bytes
  delay            seconds to wait before answering

The Accept field must be exactly application/json: for anything else IcingaDB Web answers
with its HTML login page (302), and so does this server.
"""
import argparse
import base64
import copy
import hashlib
import json
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl, urlsplit

from recorder import ChildServer

HERE = os.path.dirname(os.path.abspath(__file__))
TEMPLATE = os.path.join(HERE, '..', 'e2e', 'fixtures', 'churnrank', 'icingadb-web-1.0.2-history.json')
DEFAULT_PATH = '/icingaweb2/icingadb/history'

_template = None


def template():
    """The first event of a real answer of IcingaDB Web 1.0: every value is a text, a false
    flag is the empty text and a true one "1"."""
    global _template
    if _template is None:
        with open(TEMPLATE, encoding='utf-8') as f:
            _template = json.load(f)[0]
    return _template


def sha1(text):
    return hashlib.sha1(text.encode()).hexdigest()


def event_time(spec, now):
    """The event time of an event spec: 'ago' seconds before now (negative: in the future),
    written as epoch seconds with milliseconds (IcingaDB Web 1.0) or, with "form": "iso", as
    later releases write it; "time" gives the text (or null) as it stands."""
    if 'time' in spec:
        return spec['time']
    t = now - spec.get('ago', 60)
    if spec.get('form', 'epoch') == 'iso':
        return time.strftime('%Y-%m-%dT%H:%M:%S', time.gmtime(t)) + '.%03d+00:00' % (int(t * 1000) % 1000)
    return '%.3f' % t


def render(spec, now):
    """One event of the history list from a spec {host, service, ago|time, form, object_type,
    in_downtime, host_id, service_id, drop: [member paths]}; the rest as in the real answer."""
    e = copy.deepcopy(template())
    host = spec.get('host', 'h1')
    service = spec.get('service', 'passive1')
    host_id = spec.get('host_id', sha1('host ' + host))
    service_id = spec.get('service_id', sha1('service %s!%s' % (host, service)))
    when = event_time(spec, now)
    e['id'] = e['state_history_id'] = e['state']['id'] = sha1('%s %s %r %s' % (host, service, when, id(spec)))
    e['object_type'] = e['state']['object_type'] = spec.get('object_type', 'service')
    e['host_id'] = e['state']['host_id'] = e['host']['id'] = e['host']['state']['host_id'] = host_id
    e['service_id'] = e['state']['service_id'] = e['service']['id'] = e['service']['state']['service_id'] = service_id
    e['service']['host_id'] = host_id
    e['host']['name'] = e['host']['name_ci'] = e['host']['display_name'] = host
    e['service']['name'] = e['service']['name_ci'] = service
    e['service']['display_name'] = spec.get('display_name', service)
    e['service']['state']['in_downtime'] = spec.get('in_downtime', '')
    e['event_time'] = e['state']['event_time'] = when
    for path in spec.get('drop', []):
        node = e
        *parents, last = path.split('.')
        for p in parents:
            node = node[p]
        del node[last]
    for path, value in spec.get('set', {}).items():
        node = e
        *parents, last = path.split('.')
        for p in parents:
            node = node[p]
        node[last] = value
    return e


def render_answer(events, now=None):
    """The answer's text: a JSON array of rendered events, laid out as IcingaDB Web does."""
    now = time.time() if now is None else now
    return json.dumps([render(s, now) for s in events], indent=1)


class Handler(BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, *args):
        pass

    def do_GET(self):
        with self.server.log_lock, open(self.server.log_path, 'a', encoding='utf-8') as log:
            log.write(json.dumps({'path': self.path, 'headers': [[k, v] for k, v in self.headers.items()]}) + '\n')
        with open(self.server.spec_path, encoding='utf-8') as f:
            spec = json.load(f)
        if spec.get('delay'):
            time.sleep(spec['delay'])
        url = urlsplit(self.path)
        want_query = sorted(parse_qsl(spec.get('query', ''), keep_blank_values=True))
        if url.path != spec.get('path', DEFAULT_PATH) or sorted(parse_qsl(url.query, keep_blank_values=True)) != want_query:
            return self.send(404, b'<html>Not found</html>', 'text/html')
        if self.headers.get('Accept') != 'application/json':
            return self.send(302, b'', 'text/html', [('Location', '/icingaweb2/authentication/login')])
        creds = '%s:%s' % (spec.get('user'), spec.get('password'))
        if self.headers.get('Authorization') != 'Basic ' + base64.b64encode(creds.encode()).decode():
            return self.send(401, b'<html>Unauthorized</html>', 'text/html',
                             [('WWW-Authenticate', 'Basic realm="Icinga Web 2"')])
        status = spec.get('status', 200)
        if 'file' in spec:
            return self.send_file(status, spec['file'])
        if 'body' in spec:
            body = spec['body'].encode('utf-8', 'surrogateescape')
        else:
            body = render_answer(spec.get('events', [])).encode()
        self.send(status, body, 'application/json', chunk=spec.get('chunk'))

    def send(self, status, body, ctype, headers=(), chunk=None):
        self.send_response(status)
        self.send_header('Content-Type', ctype)
        for k, v in headers:
            self.send_header(k, v)
        if chunk:
            self.send_header('Transfer-Encoding', 'chunked')
        else:
            self.send_header('Content-Length', str(len(body)))
        self.send_header('Connection', 'close')
        self.end_headers()
        if not chunk:
            self.wfile.write(body)
            return
        for i in range(0, len(body), chunk):
            piece = body[i:i + chunk]
            self.wfile.write(b'%x\r\n%s\r\n' % (len(piece), piece))
            self.wfile.flush()
        self.wfile.write(b'0\r\n\r\n')

    def send_file(self, status, path):
        size = os.path.getsize(path)
        self.send_response(status)
        self.send_header('Content-Type', 'application/json')
        self.send_header('Content-Length', str(size))
        self.send_header('Connection', 'close')
        self.end_headers()
        self.wfile.flush()
        with open(path, 'rb') as f:
            self.connection.sendfile(f)


class HistoryServer(ChildServer):
    """Test-side handle: the server as a child process on a free loopback port.

        with HistoryServer(tmpdir, {'user': 'u', 'password': 'p', 'events': [...]}) as srv:
            srv.url('limit=250'), srv.set(spec), srv.requests()
    """
    def __init__(self, tmpdir, spec):
        base = os.path.join(tmpdir, 'history-%d' % id(self))
        self.spec_path, self.log_path = base + '-spec.json', base + '-log.jsonl'
        self.set(spec)
        open(self.log_path, 'w').close()
        self._start([sys.executable, os.path.abspath(__file__), '--spec', self.spec_path, '--log', self.log_path],
                    'history server')

    def set(self, spec):
        with open(self.spec_path + '.new', 'w', encoding='utf-8') as f:
            json.dump(spec, f)
        os.replace(self.spec_path + '.new', self.spec_path)

    def url(self, query='', path=DEFAULT_PATH):
        return 'http://127.0.0.1:%d%s%s' % (self.port, path, '?' + query if query else '')


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--spec', required=True)
    ap.add_argument('--log', required=True)
    a = ap.parse_args()
    srv = ThreadingHTTPServer(('127.0.0.1', 0), Handler)
    srv.daemon_threads = True
    srv.spec_path, srv.log_path, srv.log_lock = a.spec, a.log, threading.Lock()
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    print(srv.server_address[1], flush=True)
    sys.stdin.read()  # until the test closes it
    srv.shutdown()


if __name__ == '__main__':
    main()
