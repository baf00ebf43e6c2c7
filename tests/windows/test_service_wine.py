"""The Windows build of service under wine: the test-data runs give the same bytes and exit
codes as on Linux, and live runs read wine's own service manager. What a live run must show is
read from the prefix at test time (the registry and the running services), turned into service
lines and fed to the Linux build, so both sources go through one selection loop and one report."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from xml.sax.saxutils import escape as xml_escape

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'e2e'))

import test_service as linux  # noqa: E402
from harness import main, program, run  # noqa: E402

WINDOWS_BIN = os.environ.get('ZV_WINDOWS_BIN') or os.path.join(linux.SOURCE_DIR, 'build-windows', 'bin')
EXE = os.path.join(WINDOWS_BIN, 'service.exe')
SOURCE_TEST = os.path.join(os.environ.get('ZV_WINDOWS_TESTS') or os.path.join(WINDOWS_BIN, '..', 'tests'),
                           'service_source_test.exe')
WINE = shutil.which('wine64') or '/usr/lib/wine/wine64'
WINESERVER = shutil.which('wineserver64') or '/usr/lib/wine/wineserver64'
OBJDUMP = 'x86_64-w64-mingw32-objdump'
SERVICES_KEY = r'HKLM\System\CurrentControlSet\Services'
START_TYPES = {2: 'automatic', 3: 'manual', 4: 'disabled'}
SERVICE_WIN32 = 0x30
SYSTEM_DLLS = {'kernel32.dll', 'msvcrt.dll', 'advapi32.dll', 'ntdll.dll', 'user32.dll', 'shell32.dll'}
# Made by the test: a display name and a service name outside ASCII.
CREATED = [('ZvZeitgeber', 'Zeitgeber für Uhren', 'disabled'), ('Zählwerk', 'Zähler', 'demand')]


def windows_path(path):
    return 'Z:' + os.path.abspath(path).replace('/', '\\')


def for_windows(args):
    # wine maps the Unix root to drive Z:; the program gets the paths as Windows writes them.
    out = list(args)
    for i, a in enumerate(out):
        if a.startswith(linux.FIXTURES):
            out[i] = windows_path(a)
    return out


def registry_services(text):
    """(name, display name, start type) of the Win32 services in a .reg export, in its order."""
    services, current = [], None
    prefix = '[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\'
    for line in text.splitlines():
        if line.startswith('['):
            current = None
            key = line[len(prefix):-1] if line.startswith(prefix) else ''
            if key and '\\' not in key:
                current = {'name': key}
                services.append(current)
        elif current is not None:
            m = re.match(r'"(DisplayName|Start|Type)"=(?:"((?:[^"\\]|\\.)*)"|dword:([0-9a-f]{8}))$', line)
            if m:
                value = re.sub(r'\\(.)', r'\1', m.group(2)) if m.group(2) is not None else int(m.group(3), 16)
                current[m.group(1)] = value
    return [(s['name'], s.get('DisplayName', s['name']), START_TYPES.get(s['Start'], 'other'))
            for s in services if s.get('Type', 0) & SERVICE_WIN32 and 'Start' in s]


class WindowsBuild(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix='zv-wine-')
        cls.server = None
        env = {k: v for k, v in os.environ.items() if k not in ('DISPLAY', 'WAYLAND_DISPLAY')}
        env.update(WINEPREFIX=os.path.join(cls.tmp, 'prefix'), WINEDEBUG='-all', WINEARCH='win64',
                   WINEDLLOVERRIDES='mscoree,mshtml=', HOME=cls.tmp, XDG_CACHE_HOME=os.path.join(cls.tmp, 'cache'),
                   LANG='C.UTF-8', LC_ALL='C.UTF-8',
                   # Debian's wineserver makes its socket directory in TMPDIR
                   TMPDIR=cls.tmp, FONTCONFIG_FILE=os.path.join(cls.tmp, 'fonts.conf'))
        os.mkdir(env['WINEPREFIX'])
        # Fontconfig writes a font cache it finds stale into the first cache directory it can
        # write, for root the system's /var/cache/fontconfig: a private one comes first.
        with open(env['FONTCONFIG_FILE'], 'w') as f:
            f.write('<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">\n<fontconfig>\n'
                    '  <cachedir>%s</cachedir>\n  <include>/etc/fonts/fonts.conf</include>\n</fontconfig>\n'
                    % xml_escape(os.path.join(cls.tmp, 'fontconfig')))
        cls.env = env
        try:
            cls.start_wine()
            cls.wine('wineboot', '-i', timeout=180)
            for name, display, start in CREATED:
                cls.wine('sc', 'create', name, 'binpath=', r'C:\windows\system32\notepad.exe',
                         'DisplayName=', display, 'start=', start)
            # A fresh service manager loads the services in the registry's order.
            cls.stop_wine()
            cls.start_wine()
            # The first command brings the prefix's services up; they keep its handles.
            cls.wine('net', 'start')
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.stop_wine()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def start_wine(cls):
        # One server for the whole class, kept up between runs: otherwise every run starts the
        # prefix's services anew and the statuses move under the test.
        cls.server = subprocess.Popen([WINESERVER, '--foreground', '--persistent'], env=cls.env,
                                      stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    @classmethod
    def stop_wine(cls):
        if cls.server is None:
            return
        # Ends the processes of this prefix, then its server, our child.
        subprocess.run([WINESERVER, '--kill'], env=cls.env, stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=60)
        try:
            cls.server.wait(timeout=30)
        except subprocess.TimeoutExpired:
            cls.server.kill()
            cls.server.wait(timeout=30)
        cls.server = None

    @classmethod
    def wine(cls, *argv, timeout=60):
        # Output goes through files: services that a command starts live on with its handles,
        # and a pipe would never reach its end.
        with tempfile.TemporaryFile(dir=cls.tmp) as out, tempfile.TemporaryFile(dir=cls.tmp) as err:
            p = subprocess.run([WINE, *argv], env=cls.env, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                               timeout=timeout)
            out.seek(0)
            err.seek(0)
            if p.returncode != 0:
                raise AssertionError(f'wine {argv} ended with {p.returncode}: {out.read()!r} {err.read()!r}')
            return out.read()

    def service(self, args):
        return run([WINE, EXE] + args, env=self.env)

    def live_lines(self):
        """The prefix's services as test-data lines: the registry gives names, display names and
        start types, `net start` the running ones (by display name)."""
        reg = os.path.join(self.tmp, 'services.reg')
        self.wine('reg', 'export', SERVICES_KEY, windows_path(reg), '/y')
        with open(reg, 'rb') as f:
            services = registry_services(f.read().decode('utf-16'))
        # The console's code page differs from UTF-8; the running names compared here are ASCII.
        running = {line.strip() for line in self.wine('net', 'start').decode('cp437').splitlines()
                   if line.startswith('    ')}
        lines = []
        for name, display, start in services:
            self.assertNotIn(', ', display)  # would not fit a service line
            lines.append(f'{name}, {display}, {"running" if display in running else "stopped"}, {start}\n')
        return services, ''.join(lines)

    def expected_live(self, args, lines):
        data = os.path.join(self.tmp, 'live.txt')
        with open(data, 'w', encoding='utf-8') as f:
            f.write(lines)
        return run(['service'] + args + ['--test', data + ',,'])

    def assert_live(self, args):
        _, lines = self.live_lines()
        self.assertEqual(self.service(args), self.expected_live(args, lines))

    def test_imports_only_system_dlls(self):
        out = subprocess.run([OBJDUMP, '-p', EXE], capture_output=True, text=True, check=True).stdout
        dlls = {d.lower() for d in re.findall(r'DLL Name: (\S+)', out)}
        self.assertTrue(dlls)
        self.assertLessEqual(dlls, SYSTEM_DLLS)

    def test_reports_on_test_data_as_on_linux(self):
        for args, out, rc in linux.REPORTS:
            with self.subTest(args=args):
                self.assertEqual(self.service(for_windows(args)), (out, b'', rc))

    def test_test_data_file_named_outside_ascii(self):
        data = os.path.join(self.tmp, 'Dienste für Zeit.txt')
        shutil.copy(os.path.join(linux.FIXTURES, 'one-running.txt'), data)
        args = ['--service', 'time', '--test']
        expected = run(['service'] + args + [data + ',,'])
        self.assertEqual(expected[2], 0)
        self.assertEqual(self.service(args + [windows_path(data) + ',,']), expected)

    def test_failures_with_call_trace_as_on_linux(self):
        for args, head, last in linux.TRACED:
            with self.subTest(args=args):
                linux.check_traced(self, self.service(for_windows(args)), head, last)

    def test_parser_ends_as_on_linux(self):
        # The texts name the program by its file name, extension included: the Linux build
        # under the same file name gives the expected bytes.
        linux_exe = os.path.join(self.tmp, 'service.exe')
        shutil.copy(program('service'), linux_exe)
        out, err, rc = self.service(['-V'])
        self.assertEqual((err, rc), (b'', 3))
        self.assertTrue(out.startswith(b'service.exe: v2025021501 by '), out)
        for args in (['-V'], ['--help'], ['--service', 'x', '--starttype', 'Manual'], ['--starttype', 'manual']):
            with self.subTest(args=args):
                self.assertEqual(self.service(args), run([linux_exe] + args))

    def test_live_services(self):
        services, _ = self.live_lines()
        names = [s[0] for s in services]
        for name, _, _ in CREATED:
            self.assertIn(name, names)
        self.assertIn('automatic', {s[2] for s in services})
        # Wine also runs services of its own that the registry does not hold; the pattern
        # names exactly the registry's.
        every = '^(' + '|'.join(re.escape(n) for n in names) + ')$'
        all_types = ['--starttype', 'automatic', '--starttype', 'manual', '--starttype', 'disabled']
        cases = [
            ['--service', every] + all_types,
            ['--service', every],
            ['--service', every, '--status', 'stopped'] + all_types,
            # A pattern outside ASCII reaches the engine as UTF-8, in any letter case.
            ['--service', 'ZÄHL', '--starttype', 'manual'],
            ['--service', 'zvzeit', '--starttype', 'disabled'],
        ]
        for args in cases:
            with self.subTest(args=args):
                self.assert_live(args)

    def test_live_pattern_without_match(self):
        for args in (['--service', '^zv-no-such-service$'], ['--service', 'ZvZeitgeber']):
            with self.subTest(args=args):
                pattern = args[1].encode()
                self.assertEqual(self.service(args),
                                 (b'r`' + pattern + b'` does not match any service name.\n', b'', 3))

    def test_service_deleted_after_listing(self):
        # Reading it then is the no-such-service error that the check reports as no match.
        self.wine('sc', 'create', 'ZvGone', 'binpath=', r'C:\windows\system32\notepad.exe', 'start=', 'demand')
        out = self.wine(SOURCE_TEST, 'ZvGone').decode().splitlines()
        self.assertEqual(out[0], 'listed: manual, stopped')
        self.assertEqual(len(out), 3)
        for line, what in zip(out[1:], ('start type', 'status')):
            self.assertTrue(line.startswith(f"{what}: NoSuchService: OpenServiceW for 'ZvGone' failed: error 1060"),
                            line)


if __name__ == '__main__':
    if not os.path.exists(program('service')):
        sys.exit(f'the Linux build of service is missing at {program("service")}')
    main()
