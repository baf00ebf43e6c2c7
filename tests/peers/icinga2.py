"""Debian's Icinga 2 as a child process of a test.

Everything the daemon reads or writes lives in one private directory; it listens on loopback
ports picked free at start, and it is stopped by its process id. `Icinga2` writes the
configuration (one API user, a checker, a GraphiteWriter to a listener of the test, and what
the caller adds), starts `icinga2 daemon` in the foreground and talks to its REST API.
"""
import base64
import ctypes
import json
import os
import re
import shutil
import signal
import socket
import ssl
import subprocess
import threading
import time
import urllib.error
import urllib.request

ICINGA2 = '/usr/sbin/icinga2'
NODE = 'zv-node'
API_USER = 'zv-test'
START_TIMEOUT = 60   # first start includes creating the certificates
CHECK_TIMEOUT = 60
STOP_TIMEOUT = 20


class PeerError(Exception):
    """A component that could not be started or did not answer in time."""


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def dsl(value):
    """An Icinga 2 DSL literal of a str, number, bool, list or dict. '$' is doubled: the
    daemon would read it as the start of a macro."""
    if isinstance(value, bool):
        return 'true' if value else 'false'
    if isinstance(value, (int, float)):
        return repr(value)
    if isinstance(value, (list, tuple)):
        return '[ ' + ', '.join(dsl(v) for v in value) + ' ]'
    if isinstance(value, dict):
        return '{ ' + '; '.join('%s = %s' % (dsl(k), dsl(v)) for k, v in value.items()) + ' }'
    text = str(value)
    for a, b in (('\\', '\\\\'), ('"', '\\"'), ('\n', '\\n'), ('\t', '\\t'), ('\r', '\\r'), ('$', '$$')):
        text = text.replace(a, b)
    return '"' + text + '"'


def checkvane_config(conf_path, plugin_dir):
    """The lines that take in the suite's installed CheckCommands: the programs' directory as
    CheckvanePluginDir (PluginDir stays the standard plugins'), then the file."""
    return 'const CheckvanePluginDir = %s\ninclude %s\n' % (dsl(plugin_dir), dsl(conf_path))


def _die_with_parent():
    # A test killed by its time-out takes the daemon along: it gets SIGTERM when we go.
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def spawn(argv, log_path, env, cwd=None):
    """Starts a daemon in the foreground as the leader of its own session, its output to log_path."""
    with open(log_path, 'ab') as log:
        return subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, env=env,
                                cwd=cwd, start_new_session=True, preexec_fn=_die_with_parent)


def stop_process(proc, timeout=STOP_TIMEOUT):
    """SIGTERM to the process, then SIGKILL to its process group (it was started as the leader
    of its own session) once `timeout` has passed or it has exited, so no child outlives it."""
    if proc is None:
        return
    if proc.poll() is None:
        try:
            proc.send_signal(signal.SIGTERM)
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            pass
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass
    try:
        proc.wait(5)
    except subprocess.TimeoutExpired:
        pass


class GraphiteListener:
    """Collects the metric lines a GraphiteWriter sends ("path value timestamp")."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(('127.0.0.1', 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.lock = threading.Lock()
        self.lines = []
        self.connections = 0
        self.closed = False
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while not self.closed:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with self.lock:
                self.connections += 1
            threading.Thread(target=self._read, args=(conn,), daemon=True).start()

    def _read(self, conn):
        buf = b''
        with conn:
            while True:
                try:
                    data = conn.recv(65536)
                except OSError:
                    return
                if not data:
                    return
                buf += data
                *done, buf = buf.split(b'\n')
                with self.lock:
                    self.lines.extend(line.decode('utf-8', 'replace') for line in done if line)

    def metrics(self, prefix):
        """{rest of the path: float value} of the lines under `prefix` (the last value wins)."""
        out = {}
        with self.lock:
            for line in self.lines:
                parts = line.split(' ')
                if len(parts) == 3 and parts[0].startswith(prefix):
                    out[parts[0][len(prefix):]] = float(parts[1])
        return out

    def close(self):
        self.closed = True
        self.sock.close()


class StartStop:
    """`with` runs start() and, at the end, stop(); a start that fails stops what it began."""

    def __enter__(self):
        try:
            return self.start()
        except BaseException:
            self.stop()
            raise

    def __exit__(self, *exc):
        self.stop()


class Icinga2(StartStop):
    """One daemon in `root` (a private directory that the caller removes).

    `config` is DSL text added to the main file (hosts, services, commands, features).
    `env` is the daemon's whole environment; the plugins it starts inherit it."""

    def __init__(self, root, config, env=None, graphite=True):
        self.root = root
        self.config = config
        self.env = env if env is not None else {'PATH': '/usr/sbin:/usr/bin:/sbin:/bin', 'LANG': 'C.UTF-8', 'TZ': 'UTC'}
        self.password = base64.b16encode(os.urandom(12)).decode()
        self.proc = None
        self.graphite = GraphiteListener() if graphite else None
        self.api_port = None
        self.dirs = {k: os.path.join(root, k) for k in ('etc', 'data', 'log', 'cache', 'spool', 'run')}
        self.log_path = os.path.join(self.dirs['log'], 'icinga2.log')
        self.out_path = os.path.join(root, 'daemon.out')

    # -- start and stop ---------------------------------------------------------------------

    def defines(self):
        d = self.dirs
        paths = {
            'ConfigDir': d['etc'], 'DataDir': d['data'], 'LogDir': d['log'], 'CacheDir': d['cache'],
            'SpoolDir': d['spool'], 'InitRunDir': d['run'], 'PidPath': os.path.join(d['run'], 'icinga2.pid'),
            'VarsPath': os.path.join(d['cache'], 'icinga2.vars'),
            'ObjectsPath': os.path.join(d['cache'], 'icinga2.debug'),
            'StatePath': os.path.join(d['data'], 'icinga2.state'),
            'ModAttrPath': os.path.join(d['data'], 'modified-attributes.conf'),
            'ZonesDir': os.path.join(d['etc'], 'zones.d'),
            'RunAsUser': 'root', 'RunAsGroup': 'root',
        }
        return ['-DConfiguration.%s=%s' % kv for kv in paths.items()]

    def _certificates(self):
        if os.path.exists(os.path.join(self.dirs['data'], 'certs', NODE + '.crt')):
            return
        # `api setup` also edits files in ConfigDir; they are written anew below.
        p = subprocess.run([ICINGA2, 'api', 'setup', '--cn', NODE] + self.defines(), stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=self.env, timeout=START_TIMEOUT)
        if not os.path.exists(os.path.join(self.dirs['data'], 'certs', NODE + '.crt')):
            raise PeerError('icinga2 api setup made no certificate (exit %d):\n%s'
                            % (p.returncode, p.stdout.decode(errors='replace')[-3000:]))

    def _write_config(self):
        main = [
            'const NodeName = %s' % dsl(NODE),
            'const ZoneName = NodeName',
            'include <itl>',
            'object Endpoint NodeName {}',
            'object Zone ZoneName { endpoints = [ NodeName ] }',
            'object FileLogger "main-log" { path = %s; severity = "information" }' % dsl(self.log_path),
            'object ApiListener "api" { bind_host = "127.0.0.1"; bind_port = %d; accept_commands = true }'
            % self.api_port,
            'object ApiUser %s { password = %s; permissions = [ "*" ] }' % (dsl(API_USER), dsl(self.password)),
            'object CheckerComponent "checker" {}',
        ]
        if self.graphite:
            main.append('object GraphiteWriter "graphite" { host = "127.0.0.1"; port = %d; '
                        'enable_send_thresholds = true }' % self.graphite.port)
        shutil.rmtree(self.dirs['etc'], ignore_errors=True)
        os.makedirs(os.path.join(self.dirs['etc'], 'zones.d'))
        with open(os.path.join(self.dirs['etc'], 'icinga2.conf'), 'w') as f:
            f.write('\n'.join(main) + '\n\n' + self.config + '\n')

    def start(self):
        if not os.access(ICINGA2, os.X_OK):
            raise PeerError('%s is missing: install the package icinga2 (scripts/install-deps)' % ICINGA2)
        for d in self.dirs.values():
            os.makedirs(d, exist_ok=True)
        self._certificates()
        # A port picked free may be taken by someone else before the daemon binds it: try again.
        for attempt in range(3):
            self.api_port = free_port()
            self._write_config()
            self.proc = spawn([ICINGA2, 'daemon', '-c', os.path.join(self.dirs['etc'], 'icinga2.conf')]
                              + self.defines(), self.out_path, self.env)
            try:
                self._wait_for_api()
                self._wait_for_graphite()
                return self
            except PeerError:
                if attempt < 2 and 'Cannot bind' in self.daemon_output():
                    stop_process(self.proc)
                    continue
                raise

    def _wait_for_api(self):
        deadline = time.monotonic() + START_TIMEOUT
        last = None
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise PeerError('icinga2 daemon exited with %d before its API answered:\n%s'
                                % (self.proc.returncode, self.daemon_output()[-4000:]))
            try:
                self.api('GET', '/v1/status/IcingaApplication', timeout=2)
                return
            except (OSError, PeerError) as e:
                last = e
            time.sleep(0.1)
        raise PeerError('the Icinga 2 API on port %d did not answer within %d s (%s):\n%s'
                        % (self.api_port, START_TIMEOUT, last, self.daemon_output()[-4000:]))

    def _wait_for_graphite(self):
        # The writer drops the metrics of results that come before it has connected.
        if not self.graphite:
            return
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline:
            with self.graphite.lock:
                if self.graphite.connections:
                    return
            time.sleep(0.05)
        raise PeerError('the GraphiteWriter did not connect to port %d within %d s:\n%s'
                        % (self.graphite.port, START_TIMEOUT, self.daemon_output()[-4000:]))

    def stop(self):
        stop_process(self.proc)
        if self.graphite:
            self.graphite.close()

    # -- logs --------------------------------------------------------------------------------

    def daemon_output(self):
        try:
            with open(self.out_path, 'rb') as f:
                return f.read().decode('utf-8', 'replace')
        except OSError:
            return ''

    def log(self):
        try:
            with open(self.log_path, 'rb') as f:
                return f.read().decode('utf-8', 'replace')
        except OSError:
            return ''

    def problems(self):
        """The warning and critical lines of the daemon's log and its own output."""
        lines = (self.daemon_output() + '\n' + self.log()).splitlines()
        return sorted(set(line for line in lines if re.search(r'\] (warning|critical)/', line)))

    # -- the REST API ------------------------------------------------------------------------

    def api(self, method, path, body=None, timeout=10):
        ctx = ssl.create_default_context(cafile=os.path.join(self.dirs['data'], 'certs', 'ca.crt'))
        ctx.check_hostname = False  # the certificate names the node, not 127.0.0.1
        auth = base64.b64encode(('%s:%s' % (API_USER, self.password)).encode()).decode()
        req = urllib.request.Request('https://127.0.0.1:%d%s' % (self.api_port, path), method=method,
                                     data=None if body is None else json.dumps(body).encode(),
                                     headers={'Accept': 'application/json', 'Authorization': 'Basic ' + auth})
        try:
            with urllib.request.urlopen(req, timeout=timeout, context=ctx) as r:
                return json.loads(r.read())
        except urllib.error.HTTPError as e:
            raise PeerError('Icinga 2 API %s %s: %d %s' % (method, path, e.code, e.read()[:2000]))

    def service(self, host, service, attrs=('last_check_result',)):
        name = '%s!%s' % (host, service)
        query = '&'.join('attrs=' + a for a in attrs)
        res = self.api('GET', '/v1/objects/services/%s?%s' % (urllib.request.quote(name, safe=''), query))
        return res['results'][0]['attrs']

    def check_now(self, host, service, timeout=CHECK_TIMEOUT):
        """Forces a check of the service and returns its new check result."""
        before = (self.service(host, service)['last_check_result'] or {}).get('execution_end', 0)
        self.api('POST', '/v1/actions/reschedule-check', {
            'type': 'Service', 'force': True,
            'filter': 'host.name == hn && service.name == sn', 'filter_vars': {'hn': host, 'sn': service}})
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            cr = self.service(host, service)['last_check_result']
            if cr and cr.get('execution_end', 0) > before:
                return cr
            if self.proc.poll() is not None:
                raise PeerError('icinga2 daemon exited with %d:\n%s' % (self.proc.returncode, self.daemon_output()[-4000:]))
            time.sleep(0.05)
        raise PeerError('no check result for %s!%s within %d s' % (host, service, timeout))

    def process_check_result(self, host, service, exit_status, output, performance_data=None, **extra):
        body = {'type': 'Service', 'filter': 'host.name == hn && service.name == sn',
                'filter_vars': {'hn': host, 'sn': service}, 'exit_status': exit_status, 'plugin_output': output}
        if performance_data is not None:
            body['performance_data'] = performance_data
        body.update(extra)
        res = self.api('POST', '/v1/actions/process-check-result', body)['results']
        if len(res) != 1 or res[0].get('code') != 200:
            raise PeerError('process-check-result for %s!%s: %r' % (host, service, res))
        return res[0]
