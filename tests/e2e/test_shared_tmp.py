"""tunnelage and churnrank in a temporary directory shared with another local user.

Run as root: the programs run as an unprivileged "monitoring user", and an "other user" plants
files, links, folders and locks in the shared directory (mode 1777, as /tmp is) first. Both
users are numeric ids only, switched to with setpriv. The monitoring user's runs must give the
report of a clean directory and leave everything of the other user as it was; churnrank alone
ends with one line where its folder cannot be used.
"""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from harness import main, own_folder, program, run

import test_churnrank as cr
import test_tunnelage as tl
# tests/servers is on the path once the two are imported
from eol_server import EolServer
from icingadb_history import HistoryServer

MON, OTHER = 64101, 64102  # ids without passwd entries
SETPRIV = shutil.which('setpriv') or '/usr/bin/setpriv'
# the users' helpers need a python they can run, which one under /root is not
PYTHON = '/usr/bin/python3' if os.path.exists('/usr/bin/python3') else sys.executable
PRODUCT_URL = 'http://127.0.0.1:38971' + tl.PRODUCT
CHURN_DB, CHURN_LOCK = 'zarnivelt-checkvane-churnrank.db', 'zarnivelt-checkvane-churnrank.lock'
FILES = (tl.CACHE_FILE, CHURN_DB, CHURN_LOCK)
# A release list under which OpenVPN 2.5.1 looks up to date.
FORGED = '[{"cycle": "2.5", "eol": false, "latest": "2.5.1"}]'
TUNNELAGE_CLEAN = tl.report('2.5.1', 'full support ended on 2024-07-18; EOL unknown, major 3.0.1 available, '
                                     'minor 2.7.1 available [WARNING], patch 2.5.11 available')
CHURNRANK_CLEAN = cr.ok(cr.table(('h1', 'Swap Usage', 1, '[OK]')))

# Run as a given user with umask 0: applies a JSON list of steps inside a directory.
PLANT = r'''
import json, os, sqlite3, sys, time
os.umask(0)
base, steps = sys.argv[1], json.loads(sys.argv[2])
for step in steps:
    kind, name, rest = step[0], os.path.join(base, step[1]), step[2:]
    if kind == 'dir':
        os.mkdir(name)
        os.chmod(name, rest[0])
    elif kind == 'file':
        with open(name, 'x') as f:
            f.write(rest[0])
        os.chmod(name, 0o666)
    elif kind == 'link':
        os.symlink(os.path.join(base, rest[0]), name)
    elif kind == 'cache':
        with sqlite3.connect(name) as db:
            db.execute('CREATE TABLE cache (key TEXT NOT NULL, value TEXT NOT NULL, timestamp INT NOT NULL)')
            db.execute('INSERT INTO cache VALUES (?, ?, ?)', (rest[0], rest[1], int(time.time()) + 86400))
        db.close()
        os.chmod(name, 0o666)
'''

# Run as the other user: takes and holds the lock until its standard input closes.
HOLD = r'''
import fcntl, os, sys
os.umask(0)
fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT, 0o666)
fcntl.flock(fd, fcntl.LOCK_EX)
print('locked', flush=True)
sys.stdin.read()
'''


def as_user(uid):
    return [SETPRIV, '--reuid=%d' % uid, '--regid=%d' % uid, '--clear-groups', '--']


def snapshot(top):
    """Everything below `top` as lstat and content see it (the top itself left out)."""
    seen = {}
    for d, dirs, files in os.walk(top):
        for name in dirs + files:
            path = os.path.join(d, name)
            st = os.lstat(path)
            entry = (st.st_mode, st.st_uid, st.st_ino, st.st_size, st.st_mtime_ns)
            if os.path.islink(path):
                entry += (os.readlink(path),)
            elif os.path.isfile(path):
                with open(path, 'rb') as f:
                    entry += (hashlib.sha256(f.read()).hexdigest(),)
            seen[os.path.relpath(path, top)] = entry
    return seen


class SharedTmp(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest('needs root to run the programs as two unprivileged users')
        for uid in (MON, OTHER):
            try:
                probe = 'test -x "$0" && test -x "$1" && "$2" -c "import sqlite3"'
                p = subprocess.run(as_user(uid) + ['/bin/sh', '-c', probe, program('churnrank'), tl.LOOPBACK, PYTHON],
                                   capture_output=True, timeout=30)
            except OSError as e:
                raise unittest.SkipTest('setpriv cannot be started: %s' % e)
            if p.returncode != 0:
                raise unittest.SkipTest('setpriv cannot switch to uid %d, or the built programs or %s cannot be run '
                                        'by it: %s' % (uid, PYTHON, p.stderr.decode(errors='replace').strip()))

    def setUp(self):
        # readable by the two users: the fake openvpn, the password file's directory
        self.tmp = tempfile.mkdtemp(prefix='zv-shared-tmp-')
        self.addCleanup(shutil.rmtree, self.tmp, True)
        os.chmod(self.tmp, 0o755)
        self.eol = EolServer()
        self.eol.__enter__()
        self.addCleanup(self.eol.__exit__)
        self.eol.serve(tl.PRODUCT, tl.fixture('openvpn-online.json'))
        self.history = HistoryServer(self.tmp, {})
        self.addCleanup(self.history.close)
        self.history.set({'user': cr.USER, 'password': cr.PASSWORD, 'query': cr.QUERY, 'events': cr.events(1)})
        self.openvpn = tl.Tunnelage.fake_openvpn(self, 'OpenVPN 2.5.1 x86_64-pc-linux-gnu\n')
        os.chmod(os.path.dirname(self.openvpn), 0o755)

    def shared(self):
        """A fresh directory shared by everyone, as /tmp is."""
        d = tempfile.mkdtemp(dir=self.tmp)
        os.chmod(d, 0o1777)
        return d

    def tunnelage(self, shared, uid=MON):
        prefix = as_user(uid) if uid else []
        out, err, rc = run(prefix + [tl.LOOPBACK, '--path', self.openvpn, '--check-minor'],
                           env={'TMPDIR': shared, 'TZ': 'UTC', 'no_proxy': '127.0.0.1'}, timeout=30)
        return out, err, rc

    def churnrank(self, shared, uid=MON):
        prefix = as_user(uid) if uid else []
        argv = [program('churnrank'), '--pwfile', os.path.join(self.tmp, 'no-password-file'),
                '--url', self.history.url(cr.QUERY), '--username', cr.USER, '--password', cr.PASSWORD]
        out, err, rc = run(prefix + argv, env={'TMPDIR': shared, 'TZ': 'Europe/Berlin', 'no_proxy': '127.0.0.1'},
                           timeout=60)
        return out.decode(), err.decode(), rc

    def plant(self, shared, uid, steps):
        p = subprocess.run(as_user(uid) + [PYTHON, '-c', PLANT, shared, json.dumps(steps)],
                           capture_output=True, timeout=30)
        self.assertEqual(p.returncode, 0, p.stderr.decode())

    def hold_lock(self, path):
        holder = subprocess.Popen(as_user(OTHER) + [PYTHON, '-c', HOLD, path], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE)

        def release():
            holder.stdin.close()
            holder.wait(timeout=30)
        self.addCleanup(release)
        self.assertEqual(holder.stdout.readline(), b'locked\n')

    def refusal(self, shared, described):
        return ('Cannot use the folder %s (%s): it must be a directory that only uid %d can write. Remove it and '
                'run again.\n' % (own_folder(shared, MON), described, MON))

    def test_a_clean_directory_and_what_the_forged_cache_would_do(self):
        shared = self.shared()
        for _ in range(2):  # the second run answers from the cache
            self.assertEqual(self.tunnelage(shared), (TUNNELAGE_CLEAN, b'', 1))
            self.assertEqual(self.churnrank(shared), (CHURNRANK_CLEAN, '', 0))
        self.assertEqual(self.eol.count(tl.PRODUCT), 1)
        folder = own_folder(shared, MON)
        st = os.lstat(folder)
        self.assertEqual((st.st_mode & 0o7777, st.st_uid), (0o700, MON))
        self.assertEqual(sorted(os.listdir(folder)), sorted(FILES))
        # the other user cannot put anything beside the monitoring user's databases
        for name in FILES:
            p = subprocess.run(as_user(OTHER) + [PYTHON, '-c', PLANT, folder,
                                                 json.dumps([['file', name + '-journal', 'x']])],
                               capture_output=True, timeout=30)
            self.assertIn(b'PermissionError', p.stderr, name)
        # the forged cache decides the report where the monitoring user reads it
        os.unlink(os.path.join(folder, tl.CACHE_FILE))
        self.plant(folder, MON, [['cache', tl.CACHE_FILE, PRODUCT_URL, FORGED]])
        self.assertEqual(self.tunnelage(shared), (tl.report('2.5.1', 'EOL unknown'), b'', 0))

    def test_what_another_user_plants_is_neither_used_nor_changed(self):
        own = os.path.basename(own_folder('', MON))
        junk = 'planted by the other user\n'
        at_old_places = [['file', n, junk] for n in FILES]
        forged_old = [['cache', tl.CACHE_FILE, PRODUCT_URL, FORGED]]
        journals_old = forged_old + [['file', tl.CACHE_FILE + '-journal', junk], ['cache', CHURN_DB, 'k', 'v'],
                                     ['file', CHURN_DB + '-journal', junk]]
        links_old = [['file', 'target', junk], ['link', tl.CACHE_FILE, 'target'], ['link', CHURN_DB, 'target'],
                     ['link', CHURN_LOCK, 'nowhere']]
        inside = [['cache', own + '/' + tl.CACHE_FILE, PRODUCT_URL, FORGED],
                  ['file', own + '/' + tl.CACHE_FILE + '-journal', junk], ['link', own + '/' + CHURN_DB, 'nowhere'],
                  ['file', own + '/' + CHURN_DB + '-journal', junk]]
        cases = [
            # name, steps of the other user, churnrank's lock held by the other user, how the
            # refused folder is described (none: the folder is the monitoring user's own)
            ('world-writable files at the old names', at_old_places, None, None),
            ('a forged cache at the old name', forged_old, None, None),
            ('journals beside databases at the old names', journals_old, None, None),
            ('links at the old names', links_old, None, None),
            ('the old lock held', at_old_places, CHURN_LOCK, None),
            ('the folder made first', [['dir', own, 0o700]], None, 'directory, owner uid %d, mode 0700' % OTHER),
            ('the folder made first with mode 0777, files in it', [['dir', own, 0o777]] + inside,
             own + '/' + CHURN_LOCK, 'directory, owner uid %d, mode 0777' % OTHER),
            ('a link at the folder name', [['dir', 'theirs', 0o777], ['link', own, 'theirs']], None,
             'symbolic link, owner uid %d, mode 0777' % OTHER),
        ]
        for name, steps, lock, described in cases:
            with self.subTest(name):
                shared = self.shared()
                self.plant(shared, OTHER, steps)
                if lock:
                    self.hold_lock(os.path.join(shared, lock))
                before = snapshot(shared)
                for _ in range(2):
                    self.assertEqual(self.tunnelage(shared), (TUNNELAGE_CLEAN, b'', 1))
                    self.assertEqual(self.churnrank(shared), (self.refusal(shared, described) if described
                                                              else CHURNRANK_CLEAN, '', 3 if described else 0))
                after = snapshot(shared)
                for path in set(after) - set(before):
                    self.assertTrue(path == own or path.startswith(own + '/'), path)
                    self.assertEqual(after[path][1], MON, path)
                self.assertEqual({p: after.get(p) for p in before}, before)

    def test_a_folder_the_monitoring_user_left_open_is_not_used(self):
        shared = self.shared()
        own = os.path.basename(own_folder('', MON))
        self.plant(shared, MON, [['dir', own, 0o777]])
        self.plant(shared, OTHER, [['cache', own + '/' + tl.CACHE_FILE, PRODUCT_URL, FORGED],
                                   ['file', own + '/' + CHURN_DB, 'x']])
        before = snapshot(shared)
        self.assertEqual(self.tunnelage(shared), (TUNNELAGE_CLEAN, b'', 1))
        self.assertEqual(self.tunnelage(shared), (TUNNELAGE_CLEAN, b'', 1))
        self.assertEqual(self.eol.count(tl.PRODUCT), 2)  # never cached
        self.assertEqual(self.churnrank(shared),
                         (self.refusal(shared, 'directory, owner uid %d, mode 0777' % MON), '', 3))
        self.assertEqual(snapshot(shared), before)

    def test_runs_of_root_and_of_other_users_leave_the_monitoring_user_alone(self):
        for first in (0, OTHER):
            with self.subTest(first=first):
                shared = self.shared()
                self.assertEqual(self.tunnelage(shared, first), (TUNNELAGE_CLEAN, b'', 1))
                self.assertEqual(self.churnrank(shared, first), (CHURNRANK_CLEAN, '', 0))
                self.assertEqual(self.tunnelage(shared), (TUNNELAGE_CLEAN, b'', 1))
                self.assertEqual(self.churnrank(shared), (CHURNRANK_CLEAN, '', 0))
                for uid in (first, MON):
                    st = os.lstat(own_folder(shared, uid))
                    self.assertEqual((st.st_mode & 0o7777, st.st_uid), (0o700, uid))
                    self.assertEqual(sorted(os.listdir(own_folder(shared, uid))), sorted(FILES))
                self.assertEqual(sorted(os.listdir(shared)), sorted(os.path.basename(own_folder(shared, u))
                                                                    for u in (first, MON)))


setUpModule = tl.setUpModule
tearDownModule = tl.tearDownModule

if __name__ == '__main__':
    main()
