"""Debian's IcingaDB stack as children of a test: redis-server, MariaDB, the icingadb daemon,
Icinga 2 with its IcingaDB feature, and icingaweb2 with the icingadb module on PHP's built-in
web server. Each has its data, configuration and log in one private directory and listens on
loopback ports picked free at start; each is stopped by its process id.
"""
import base64
import json
import os
import secrets
import socket
import subprocess
import time
import urllib.error
import urllib.parse
import urllib.request

from .icinga2 import Icinga2, PeerError, StartStop, free_port, spawn, stop_process

ICINGADB_SCHEMA = '/usr/share/icingadb/schema/mysql/schema.sql'
ICINGAWEB = '/usr/share/icingaweb2'
ICINGAWEB_SCHEMA = ICINGAWEB + '/schema/mysql.schema.sql'
ICINGADB_MODULE = ICINGAWEB + '/modules/icingadb'
START_TIMEOUT = 60
ENV = {'PATH': '/usr/sbin:/usr/bin:/sbin:/bin', 'LANG': 'C.UTF-8', 'TZ': 'UTC'}


def ini(sections):
    """An INI text that icingaweb2 reads: every value quoted."""
    out = []
    for name, keys in sections.items():
        out.append('[%s]' % name)
        out += ['%s = "%s"' % (k, str(v).replace('"', '\\"')) for k, v in keys.items()]
        out.append('')
    return '\n'.join(out)


def wait_for(what, probe, proc, log_path, timeout=START_TIMEOUT):
    """Calls probe() until it returns a true value; fails if proc exits or time runs out."""
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        if proc is not None and proc.poll() is not None:
            raise PeerError('%s exited with %d before it was ready:\n%s' % (what, proc.returncode, tail(log_path)))
        try:
            result = probe()
            if result:
                return result
        except Exception as e:  # noqa: BLE001 - any failure of the probe means "not yet"
            last = e
        time.sleep(0.1)
    raise PeerError('%s was not ready within %d s (%s):\n%s' % (what, timeout, last, tail(log_path)))


def tail(path, size=4000):
    try:
        with open(path, 'rb') as f:
            return f.read().decode('utf-8', 'replace')[-size:]
    except OSError:
        return '(no log)'


class _NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None


def need(path, package):
    if not os.path.exists(path):
        raise PeerError('%s is missing: install the package %s (scripts/install-deps)' % (path, package))


class IcingaDBStack(StartStop):
    """The whole stack in `root`. `icinga_config` is DSL text for Icinga 2 (hosts, services);
    the web user is `web_user` with the password `web_password`."""

    web_user = 'zv-web'

    def __init__(self, root, icinga_config):
        self.root = root
        self.icinga_config = icinga_config
        self.web_password = 'pw-' + secrets.token_hex(8) + '%;"'
        self.db_password = secrets.token_hex(12)
        self.procs = []   # (name, Popen), in start order
        self.icinga = None
        self.icinga_stopped = False
        self.logs = {}
        self.timings = {}   # seconds each part took to come up
        os.makedirs(root, exist_ok=True)

    # -- the parts ---------------------------------------------------------------------------

    def _start(self, name, argv, cwd=None, env=None):
        log = os.path.join(self.root, name + '.log')
        self.logs[name] = log
        proc = spawn(argv, log, env or ENV, cwd=cwd)
        self.procs.append((name, proc))
        return proc

    def start_redis(self):
        need('/usr/bin/redis-server', 'redis-server')
        d = os.path.join(self.root, 'redis')
        os.makedirs(d)
        self.redis_port = free_port()
        proc = self._start('redis', ['/usr/bin/redis-server', '--port', str(self.redis_port), '--bind', '127.0.0.1',
                                     '--dir', d, '--save', '', '--appendonly', 'no', '--daemonize', 'no',
                                     '--supervised', 'no', '--logfile', ''])

        def ping():
            with socket.create_connection(('127.0.0.1', self.redis_port), timeout=2) as s:
                s.sendall(b'PING\r\n')
                return s.recv(64).startswith(b'+PONG')
        wait_for('redis-server on port %d' % self.redis_port, ping, proc, self.logs['redis'])

    def mysql(self, sql=None, database=None, stdin=None):
        argv = ['/usr/bin/mariadb', '--no-defaults', '--socket=' + self.db_socket, '--user=root', '--batch',
                '--skip-column-names']
        if database:
            argv.append(database)
        if sql is not None:
            argv += ['-e', sql]
        p = subprocess.run(argv, stdin=stdin if stdin is not None else subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, env=ENV, timeout=60)
        if p.returncode:
            raise PeerError('mariadb %s: %s' % (sql or database, p.stderr.decode(errors='replace')))
        return p.stdout.decode()

    def start_mariadb(self):
        need('/usr/sbin/mariadbd', 'mariadb-server')
        d = os.path.join(self.root, 'mariadb')
        self.db_socket = os.path.join(self.root, 'mariadb.sock')
        self.db_port = free_port()
        # --force: without it, it looks the host name up and stops where nothing resolves it (a
        # root without /etc/hosts); the stack reaches the server by socket and 127.0.0.1 only.
        p = subprocess.run(['/usr/bin/mysql_install_db', '--no-defaults', '--datadir=' + d, '--user=root',
                            '--auth-root-authentication-method=socket', '--skip-test-db', '--force'],
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=ENV,
                           timeout=120)
        if p.returncode:
            raise PeerError('mysql_install_db failed:\n' + p.stdout.decode(errors='replace')[-3000:])
        proc = self._start('mariadb', ['/usr/sbin/mariadbd', '--no-defaults', '--datadir=' + d,
                                       '--socket=' + self.db_socket, '--port=%d' % self.db_port,
                                       '--bind-address=127.0.0.1', '--user=root', '--skip-name-resolve',
                                       '--pid-file=' + os.path.join(self.root, 'mariadb.pid'),
                                       '--innodb-buffer-pool-size=64M', '--skip-log-bin'])
        wait_for('mariadbd on port %d' % self.db_port, lambda: self.mysql('SELECT 1') == '1\n', proc,
                 self.logs['mariadb'])
        for db in ('icingadb', 'icingaweb2'):
            self.mysql("CREATE DATABASE %s; CREATE USER '%s'@'127.0.0.1' IDENTIFIED BY '%s'; "
                       "GRANT ALL ON %s.* TO '%s'@'127.0.0.1'" % (db, db, self.db_password, db, db))
        for db, schema in (('icingadb', ICINGADB_SCHEMA), ('icingaweb2', ICINGAWEB_SCHEMA)):
            need(schema, db)
            with open(schema, 'rb') as f:
                self.mysql(database=db, stdin=f)
        hashed = subprocess.run(['/usr/bin/php', '-r', 'echo password_hash($argv[1], PASSWORD_DEFAULT);',
                                 self.web_password], stdout=subprocess.PIPE, check=True, timeout=30).stdout.decode()
        self.mysql("INSERT INTO icingaweb_user (name, active, password_hash) VALUES ('%s', 1, '%s')"
                   % (self.web_user, hashed), database='icingaweb2')

    def start_icinga2(self):
        config = ('object IcingaDB "icingadb" { host = "127.0.0.1"; port = %d }\n' % self.redis_port
                  + self.icinga_config)
        self.icinga = Icinga2(os.path.join(self.root, 'icinga2'), config, env=dict(ENV), graphite=False)
        self.icinga.start()

    def start_icingadb(self):
        need('/usr/sbin/icingadb', 'icingadb')
        path = os.path.join(self.root, 'icingadb.yml')
        with open(path, 'w') as f:
            json.dump({  # JSON is YAML too
                'database': {'type': 'mysql', 'host': '127.0.0.1', 'port': self.db_port, 'database': 'icingadb',
                             'user': 'icingadb', 'password': self.db_password},
                'redis': {'host': '127.0.0.1', 'port': self.redis_port},
                'logging': {'level': 'info', 'output': 'console'},
            }, f)
        proc = self._start('icingadb', ['/usr/sbin/icingadb', '--config', path])
        # Up once it has taken the configuration of Icinga 2 into the database.
        wait_for('icingadb (config sync into the database)',
                 lambda: self.mysql('SELECT COUNT(*) FROM service', 'icingadb').strip() not in ('', '0'),
                 proc, self.logs['icingadb'])

    def start_web(self):
        need(ICINGADB_MODULE, 'icingadb-web')
        need('/usr/bin/php', 'php-cli')
        conf = os.path.join(self.root, 'icingaweb2')
        os.makedirs(os.path.join(conf, 'enabledModules'))
        os.makedirs(os.path.join(conf, 'modules', 'icingadb'))
        os.symlink(ICINGADB_MODULE, os.path.join(conf, 'enabledModules', 'icingadb'))
        files = {
            'config.ini': {'global': {'config_resource': 'icingaweb_db', 'module_path': ICINGAWEB + '/modules'},
                           'logging': {'log': 'file', 'level': 'WARNING',
                                       'file': os.path.join(self.root, 'icingaweb2-app.log')}},
            'resources.ini': {
                'icingaweb_db': {'type': 'db', 'db': 'mysql', 'host': '127.0.0.1', 'port': self.db_port,
                                 'dbname': 'icingaweb2', 'username': 'icingaweb2', 'password': self.db_password,
                                 'charset': 'utf8mb4'},
                'icingadb': {'type': 'db', 'db': 'mysql', 'host': '127.0.0.1', 'port': self.db_port,
                             'dbname': 'icingadb', 'username': 'icingadb', 'password': self.db_password,
                             'charset': 'utf8mb4'}},
            'authentication.ini': {'icingaweb2': {'backend': 'db', 'resource': 'icingaweb_db'}},
            'roles.ini': {'admins': {'users': self.web_user, 'permissions': '*'}},
            'modules/icingadb/config.ini': {'icingadb': {'resource': 'icingadb'}},
            'modules/icingadb/redis.ini': {'redis1': {'host': '127.0.0.1', 'port': self.redis_port}},
        }
        for name, sections in files.items():
            with open(os.path.join(conf, name), 'w') as f:
                f.write(ini(sections))
        self.web_port = free_port()
        public = ICINGAWEB + '/public'
        # Its file cache goes to PHP's temporary directory and its sessions to session.save_path
        # (Debian's is the live front end's /var/lib/php/sessions): private ones, gone with the root.
        tmp = os.path.join(self.root, 'icingaweb2-tmp')
        self.web_sessions = os.path.join(self.root, 'php-sessions')
        os.makedirs(tmp)
        os.makedirs(self.web_sessions, mode=0o700)
        proc = self._start('icingaweb2', ['/usr/bin/php', '-d', 'session.save_path=' + self.web_sessions,
                                          '-d', 'sys_temp_dir=' + tmp, '-d', 'upload_tmp_dir=' + tmp,
                                          '-S', '127.0.0.1:%d' % self.web_port, '-t', public, public + '/index.php'],
                           cwd=self.root, env=dict(ENV, ICINGAWEB_CONFIGDIR=conf, TMPDIR=tmp))
        self.web_base = 'http://127.0.0.1:%d' % self.web_port
        wait_for('icingaweb2 on port %d' % self.web_port,
                 lambda: self.web_get('/icingadb/history?format=json&limit=1') is not None,
                 proc, self.logs['icingaweb2'])

    # -- whole stack -------------------------------------------------------------------------

    def start(self):
        for part in (self.start_redis, self.start_mariadb, self.start_icinga2, self.start_icingadb, self.start_web):
            started = time.monotonic()
            part()
            self.timings[part.__name__[len('start_'):]] = time.monotonic() - started
        return self

    def stop(self):
        # Front to back: the web server and icingadb, then Icinga 2, then the stores they write to.
        # Each once: a second signal to a reaped process group could reach someone else's.
        procs, self.procs = self.procs, []
        for name, proc in reversed(procs):
            if name == 'mariadb':
                self._stop_icinga()
            stop_process(proc)
        self._stop_icinga()

    def _stop_icinga(self):
        if self.icinga and not self.icinga_stopped:
            self.icinga_stopped = True
            self.icinga.stop()

    # -- IcingaDB Web ------------------------------------------------------------------------

    def web_request(self, path, accept='application/json', auth=True, timeout=10):
        """(status, headers, body) of a GET of icingaweb2, by default as the web user with HTTP
        Basic authentication; redirects are not followed (the login page is one)."""
        headers = {}
        if accept is not None:
            headers['Accept'] = accept
        if auth:
            token = base64.b64encode(('%s:%s' % (self.web_user, self.web_password)).encode()).decode()
            headers['Authorization'] = 'Basic ' + token
        opener = urllib.request.build_opener(_NoRedirect)
        try:
            with opener.open(urllib.request.Request(self.web_base + path, headers=headers), timeout=timeout) as r:
                return r.status, r.headers, r.read()
        except urllib.error.HTTPError as e:
            return e.code, e.headers, e.read()

    def web_get(self, path, timeout=10):
        """The JSON answer of a GET of icingaweb2 as the web user."""
        status, headers, body = self.web_request(path, timeout=timeout)
        if status != 200 or not (headers.get('Content-Type') or '').startswith('application/json'):
            raise PeerError('icingaweb2 GET %s: %d %s %s %r' % (path, status, headers.get('Content-Type'),
                                                               headers.get('Location') or '', body[:1000]))
        return json.loads(body)

    def history(self, query):
        """The events of IcingaDB Web's history list for the query text (filter parameters)."""
        return self.web_get('/icingadb/history?' + query)

    def diagnostics(self):
        parts = ['%s:\n%s' % (name, tail(log, 2000)) for name, log in self.logs.items()]
        if self.icinga:
            parts.append('icinga2:\n' + self.icinga.daemon_output()[-2000:])
        return '\n\n'.join(parts)
