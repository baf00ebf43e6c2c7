"""scripts/install-deps on a host that runs services, with stand-ins for the package and service
tools on PATH that log their calls: the plain form asks for the build's packages only, no form
touches a service, and policy-rc.d refuses every start during apt-get and is back as it was
afterwards, whatever ends the script."""
import os
import shutil
import signal
import stat
import subprocess
import tempfile
import time
import unittest

from harness import SOURCE_DIR, main

SCRIPT = os.path.join(SOURCE_DIR, 'scripts', 'install-deps')
BUILD = {'build-essential', 'cmake', 'ninja-build', 'pkg-config', 'python3', 'libcli11-dev', 'libcurl4-openssl-dev',
         'nlohmann-json3-dev', 'libsqlite3-dev', 'libpcre2-dev', 'libxml2-dev', 'libgtest-dev', 'libgmock-dev',
         'ca-certificates'}
TEST_ONLY = {'sqlite3', 'openssl', 'lighttpd', 'tinyproxy', 'openvpn', 'clang-19', 'libclang-rt-19-dev',
             'g++-mingw-w64-x86-64-posix', 'mingw-w64-tools', 'dpkg-dev', 'wine64', 'icinga2', 'redis-server',
             'mariadb-server', 'icingadb', 'icingaweb2', 'icingadb-web', 'php-cli', 'php-mysql',
             'monitoring-plugins-basic'}
SERVICE_TOOLS = ('systemctl', 'service', 'invoke-rc.d', 'deb-systemd-invoke', 'deb-systemd-helper', 'update-rc.d',
                 'start-stop-daemon')

LOG = 'printf "%s" "${0##*/}" >>"$ZV_STUB_LOG"; printf " %s" "$@" >>"$ZV_STUB_LOG"; echo >>"$ZV_STUB_LOG"\n'
STUBS = {
    'dpkg-query': LOG + 'for p; do :; done\n'
                        'if grep -qx -- "$p" "$ZV_STUB_INSTALLED" 2>/dev/null; then printf "install ok installed"; '
                        'else echo "dpkg-query: no packages found matching $p" >&2; exit 1; fi\n',
    # What a package's maintainer script would hear from policy-rc.d when it starts its daemon.
    'apt-get': LOG + 'rc=0; "$ZV_POLICY_RC_DIR/policy-rc.d" mariadb start || rc=$?\n'
                     'echo "policy-rc.d mariadb start: $rc" >>"$ZV_STUB_LOG"\n'
                     'if [ -n "${ZV_STUB_APT_HANG:-}" ]; then : >"$ZV_STUB_APT_HANG"; sleep 60; fi\n'
                     'exit "${ZV_STUB_APT_RC:-0}"\n',
    'id': LOG + '[ "$1" = -u ] && echo "${ZV_STUB_UID:-0}"\n',
}
for tool in SERVICE_TOOLS:
    STUBS[tool] = LOG


class InstallDeps(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix='zv-install-deps-')
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.bin = os.path.join(self.tmp, 'bin')
        self.policy_dir = os.path.join(self.tmp, 'sbin')
        os.mkdir(self.bin)
        os.mkdir(self.policy_dir)
        for name, body in STUBS.items():
            path = os.path.join(self.bin, name)
            with open(path, 'w') as f:
                f.write('#!/bin/sh\n' + body)
            os.chmod(path, 0o755)
        self.log = os.path.join(self.tmp, 'calls.log')
        self.installed = os.path.join(self.tmp, 'installed')
        self.policy = os.path.join(self.policy_dir, 'policy-rc.d')

    def env(self, **extra):
        env = {k: v for k, v in os.environ.items() if not k.startswith('ZV_STUB_')}
        env.update(PATH=self.bin + os.pathsep + os.environ['PATH'], ZV_STUB_LOG=self.log,
                   ZV_STUB_INSTALLED=self.installed, ZV_POLICY_RC_DIR=self.policy_dir)
        env.update(extra)
        return env

    def run_script(self, *args, **extra):
        p = subprocess.run([SCRIPT, *args], env=self.env(**extra), stdin=subprocess.DEVNULL, capture_output=True,
                           timeout=60)
        return p.returncode, p.stderr.decode()

    def calls(self):
        try:
            with open(self.log) as f:
                return [line.split() for line in f.read().splitlines()]
        except FileNotFoundError:
            return []

    def apt_calls(self):
        return [c[1:] for c in self.calls() if c[0] == 'apt-get']

    def requested(self):
        installs = [c for c in self.apt_calls() if 'install' in c]
        self.assertEqual(len(installs), 1, self.calls())
        return {a for a in installs[0][installs[0].index('install') + 1:] if not a.startswith('-')}

    def assert_left_services_alone(self):
        calls = self.calls()
        self.assertEqual([c for c in calls if c[0] in SERVICE_TOOLS], [])
        for c in self.apt_calls():
            self.assertFalse({'remove', 'purge', 'autoremove', 'autopurge'} & set(c), c)
            if 'install' in c:
                self.assertIn('--no-remove', c)
        # Every apt-get call ran with starts refused.
        refusals = [line for line in calls if line[:3] == ['policy-rc.d', 'mariadb', 'start:']]
        self.assertEqual(len(refusals), len(self.apt_calls()))
        self.assertEqual({r[3] for r in refusals}, {'101'})

    # What may stand at the place of policy-rc.d before the run, and how to check it is back.
    def make_policy(self, kind):
        if kind == 'file':
            with open(self.policy, 'w') as f:
                f.write('#!/bin/sh\n# the site\'s own\nexit 0\n')
            os.chmod(self.policy, 0o700)
            os.utime(self.policy, (1_600_000_000, 1_600_000_000))
        elif kind == 'symlink':
            os.symlink('/bin/true', self.policy)
        return self.policy_state()

    def policy_state(self):
        try:
            st = os.lstat(self.policy)
        except FileNotFoundError:
            return None
        if stat.S_ISLNK(st.st_mode):
            return ('symlink', os.readlink(self.policy))
        with open(self.policy, 'rb') as f:
            return ('file', f.read(), stat.S_IMODE(st.st_mode), st.st_mtime)

    def assert_no_leftovers(self):
        self.assertEqual(sorted(os.listdir(self.policy_dir)), ['policy-rc.d'] if self.policy_state() else [])

    def test_plain_form_asks_for_the_build_only(self):
        rc, err = self.run_script()
        self.assertEqual((rc, err), (0, ''))
        self.assertEqual([c[0] for c in self.apt_calls()], ['update', 'install'])
        self.assertEqual(self.requested(), BUILD)
        self.assert_left_services_alone()

    def test_test_form_adds_what_the_tests_need(self):
        rc, err = self.run_script('--test')
        self.assertEqual((rc, err), (0, ''))
        self.assertEqual(self.requested(), BUILD | TEST_ONLY)
        self.assert_left_services_alone()

    def test_policy_rc_d_is_back_as_it_was(self):
        ends = {'done': {}, 'apt-get fails': {'ZV_STUB_APT_RC': '100'}}
        for kind in ('none', 'file', 'symlink'):
            for end, extra in ends.items():
                for args in ([], ['--test']):
                    with self.subTest(policy=kind, end=end, args=args):
                        if os.path.exists(self.log):
                            os.remove(self.log)
                        before = self.make_policy(kind)
                        rc, _ = self.run_script(*args, **extra)
                        self.assertEqual(rc, 100 if extra else 0)
                        self.assertEqual(self.policy_state(), before)
                        self.assert_no_leftovers()
                        self.assert_left_services_alone()
                        if before:
                            os.remove(self.policy)

    def test_policy_rc_d_is_back_after_a_signal(self):
        for kind in ('none', 'file'):
            with self.subTest(policy=kind):
                before = self.make_policy(kind)
                hung = os.path.join(self.tmp, 'apt-hangs')
                p = subprocess.Popen([SCRIPT, '--test'], env=self.env(ZV_STUB_APT_HANG=hung), stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
                try:
                    deadline = time.monotonic() + 30
                    while not os.path.exists(hung) and time.monotonic() < deadline:
                        time.sleep(0.02)
                    self.assertTrue(os.path.exists(hung))
                    self.assertEqual(self.policy_state()[:2], ('file', b'#!/bin/sh\n# scripts/install-deps: no daemon '
                                                                       b'starts while it installs\nexit 101\n'))
                    os.killpg(p.pid, signal.SIGTERM)
                    self.assertNotEqual(p.wait(timeout=30), 0)
                finally:
                    if p.poll() is None:
                        os.killpg(p.pid, signal.SIGKILL)
                        p.wait()
                self.assertEqual(self.policy_state(), before)
                self.assert_no_leftovers()
                os.remove(hung)
                if before:
                    os.remove(self.policy)

    def test_nothing_to_do_when_all_is_present(self):
        with open(self.installed, 'w') as f:
            f.write('\n'.join(sorted(BUILD | TEST_ONLY)) + '\n')
        before = self.make_policy('file')
        for args in ([], ['--test']):
            with self.subTest(args=args):
                # Not even root is needed then.
                self.assertEqual(self.run_script(*args, ZV_STUB_UID='1000'), (0, ''))
                self.assertEqual(self.apt_calls(), [])
                self.assertEqual(self.policy_state(), before)

    def test_only_the_missing_packages_are_asked_for(self):
        with open(self.installed, 'w') as f:
            f.write('\n'.join(sorted(BUILD - {'cmake', 'libpcre2-dev'})) + '\n')
        self.assertEqual(self.run_script(), (0, ''))
        self.assertEqual(self.requested(), {'cmake', 'libpcre2-dev'})

    def test_not_root(self):
        with open(self.installed, 'w') as f:
            f.write('\n'.join(sorted(BUILD - {'cmake'})) + '\n')
        before = self.make_policy('file')
        self.assertEqual(self.run_script(ZV_STUB_UID='1000'), (1, 'install-deps: must run as root to install: cmake\n'))
        self.assertEqual(self.apt_calls(), [])
        self.assertEqual(self.policy_state(), before)

    def test_bad_arguments(self):
        for args in (['--tests'], ['--test', '--test'], ['-t']):
            with self.subTest(args=args):
                self.assertEqual(self.run_script(*args), (2, 'usage: scripts/install-deps [--test]\n'))
        self.assertEqual(self.calls(), [])


if __name__ == '__main__':
    main()
