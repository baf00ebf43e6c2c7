"""The installed programs, run by a real Icinga 2 through the installed CheckCommands.

`cmake --install` puts the programs into a plugin directory and the CheckCommands into
share/zarnivelt-checkvane/icinga2/checkvane.conf under a temporary prefix. An Icinga 2 daemon
(a child of this test, in its own temporary directory) includes that file as an administrator
does, defining CheckvanePluginDir, and gets one service per case below whose custom variables
give the case's options. It runs each through its REST API and parses the output and the
performance data as it does for any plugin (a GraphiteWriter to a listener of the test parses
every item). The command line Icinga builds must be the case's, and state, output and
performance data must equal what the program prints when run directly with that command line;
the daemon's log must hold no warning.

Adding a program is one entry in CASES: its cases, each a name and the options (with {tmp},
{fixtures} and the ports of the servers it names filled in), and where needed a `prepare` that
writes files or starts a server for it (see Program). The options become the service's
variables by the file's naming rule: checkvane_<program>_<long option>, dashes as underscores.
A case may give some variables as an administrator writes them in the configuration, "$$" for
each "$" (a "$" alone starts a macro), to show they reach the program as the options typed.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

from harness import SOURCE_DIR, main

sys.path.insert(0, os.path.join(SOURCE_DIR, 'tests'))
from peers.icinga2 import Icinga2, PeerError, checkvane_config, dsl  # noqa: E402
sys.path.insert(0, os.path.join(SOURCE_DIR, 'tests', 'servers'))
from icingadb_history import HistoryServer  # noqa: E402
from keycloak_server import KeycloakServer  # noqa: E402

BINARY_DIR = os.environ.get('ZV_BINARY_DIR') or os.path.join(SOURCE_DIR, 'build')
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'fixtures')
PLUGIN_DIR = os.path.join('lib', 'nagios', 'plugins')
CONF = os.path.join('share', 'zarnivelt-checkvane', 'icinga2', 'checkvane.conf')
HOST = 'zv-host'
KEYCLOAK_PASSWORD = 'kc&pass=w|rd'
# A password with "$" in it, as a constant; written with a single "$" it would be read as the
# macro $host.name$.
DOLLAR_PASSWORD = 'my$host.name$pw'
CONSTANTS = 'const ZvDollarPassword = "my$$host.name$$pw"'
CHURNRANK_PASSWORD = 'cr%pass;w|rd'


class Program:
    """The cases of one program: `cases` is a list of (service name, options after the program,
    as typed on a command line[, {variable: its value as DSL text}]); `prepare(ctx)` may write
    files, start servers (registering their stop with ctx['cleanup']) and add names to ctx for
    the options."""

    def __init__(self, cases, prepare=None):
        self.cases, self.prepare = cases, prepare


def fake_command(path, stdout):
    with open(path, 'w') as f:
        f.write('#!/bin/sh\ncat <<"EOF"\n%sEOF\n' % stdout)
    os.chmod(path, 0o755)


def prepare_tunnelage(ctx):
    fake_command(os.path.join(ctx['tmp'], 'openvpn'), 'OpenVPN 2.6.12 x86_64-pc-linux-gnu [SSL]\n')
    fake_command(os.path.join(ctx['tmp'], 'openvpn-old'), 'OpenVPN 2.4.7 x86_64\n')
    os.makedirs(os.path.join(ctx['tmp'], 'ovpn|bin'))
    fake_command(os.path.join(ctx['tmp'], 'ovpn|bin', 'openvpn'), 'OpenVPN 2.6.12 x86_64-pc-linux-gnu [SSL]\n')


def write_json(path, value):
    with open(path, 'w', encoding='utf-8') as f:
        json.dump(value, f)


def prepare_beaconboard(ctx):
    write_json(os.path.join(ctx['tmp'], 'pipe.json'), {
        'status': 'ok', 'statistics': {'counts': {'up': 1, 'down': 1, 'paused': 0}},
        'psp': {'perPage': 30, 'totalMonitors': 2, 'monitors': [
            {'monitorId': 1, 'statusClass': 'success', 'name': 'shop|api', 'url': None, 'type': 'HTTP(s)'},
            {'monitorId': 2, 'statusClass': 'danger', 'name': 'db', 'url': None, 'type': 'Port'}]}})
    write_json(os.path.join(ctx['tmp'], 'malformed.json'), [])


def keycloak(ctx, name, serverinfo, password=KEYCLOAK_PASSWORD):
    """A Keycloak-like server of the test for the cases, its address as ctx[name]."""
    kc = KeycloakServer(password=password, serverinfo=serverinfo).__enter__()
    ctx['cleanup'].append(kc.__exit__)
    ctx[name] = kc.url


def prepare_realm_heap(ctx):
    with open(os.path.join(ctx['fixtures'], 'serverinfo.json'), encoding='utf-8') as f:
        info = json.load(f)
    keycloak(ctx, 'kc', info)
    keycloak(ctx, 'kc_bad', dict(info, memoryInfo=[]))
    keycloak(ctx, 'kc_dollar', info, password=DOLLAR_PASSWORD)


def prepare_realm_vitals(ctx):
    with open(os.path.join(ctx['fixtures'], 'serverinfo-features.json'), encoding='utf-8') as f:
        info = json.load(f)
    keycloak(ctx, 'kc', info)
    keycloak(ctx, 'kc_pipe', dict(info, systemInfo=dict(info['systemInfo'], javaVersion='21|LTS')))
    keycloak(ctx, 'kc_bad', dict(info, systemInfo=None))


def write_text(path, text):
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text)


def prepare_feedwarden(ctx):
    write_text(os.path.join(ctx['tmp'], 'pipe.xml'),
               '<?xml version="1.0" encoding="UTF-8"?><rss version="2.0"><channel><title>S</title>'
               '<item><title>Mail | SMTP - Major Outage</title><pubDate>Sat, 08 Mar 2025 10:15:00 +0000</pubDate>'
               '</item></channel></rss>')
    write_text(os.path.join(ctx['tmp'], 'not-xml.xml'), 'not xml <')


def prepare_medrelay(ctx):
    write_text(os.path.join(ctx['tmp'], 'empty.html'), '')


def prepare_churnrank(ctx):
    query = 'limit=250&event_type=state_change&object_type=service'
    flaps = [{'host': 'web1', 'service': 'Swap Usage', 'ago': 30 + 60 * i} for i in range(7)]
    flaps += [{'host': 'web2', 'service': 'Disk | /var', 'ago': 45 + 60 * i} for i in range(2)]
    history = HistoryServer(ctx['tmp'], {'user': 'icingaweb', 'password': CHURNRANK_PASSWORD, 'query': query,
                                         'events': flaps})
    ctx['cleanup'].append(history.close)
    ctx['history'] = history.url(query)
    write_text(os.path.join(ctx['tmp'], 'icingaweb.ini'), '[icingaweb]\nurl = %s\nuser = icingaweb\npassword = %s\n'
               % (ctx['history'], CHURNRANK_PASSWORD.replace('%', '%%')))
    write_text(os.path.join(ctx['tmp'], 'bad.ini'), '[icingaweb]\npassword = 100%\n')


CASES = {
    'dummy': Program([
        ('dummy-pipe-in-message', ['--state', 'warn', '--message', 'disk a|b full',
                                   '--perfdata', "'used space'=91%;80;90;0;100 'load'=0.5;1;2;0; 'rtt'=1.5ms;;;; "]),
        ('dummy-no-perfdata', ['--state', 'crit', '--message', 'head\n\nrow 1\nrow 2 $HOME$']),
        ('dummy-ok', ['--perfdata', "'a'=1;;;; 'b'=2c;;;; 'size'=10KB;;;0;100 'odd unit'=7furlongs;;;;"]),
        ('dummy-unknown', ['--state', 'unk', '--message', 'caf\u00e9', '--always-ok']),
        # a value that begins with "-" reaches the program as the option's own value
        ('dummy-dash-message', ['--state', 'warn', '--message', '-disk-full']),
    ]),
    'tunnelage': Program([
        ('tunnelage-patch', ['--path', '{tmp}/openvpn', '--check-patch', '--timeout', '2']),
        ('tunnelage-eol', ['--path', '{tmp}/openvpn-old', '--timeout', '2', '--offset-eol', '+30']),
        # The path is run by a shell, where "|" is a pipe: not found, and the message shows it as "!".
        ('tunnelage-pipe-in-path', ['--path', '{tmp}/ovpn|bin/openvpn']),
    ], prepare=prepare_tunnelage),
    'invoicery-status': Program([
        ('invoicery-healthy', ['--identifier', 'id', '--secret', 's', '--test', '{fixtures}/healthy.json,,0']),
        # a message with "|" in it
        ('invoicery-mixed', ['--identifier', 'id', '--secret', 's', '--test', '{fixtures}/mixed.json,,0']),
        ('invoicery-refused', ['--identifier', 'id', '--secret', 's', '--test', '{fixtures}/refused.json,,0']),
    ]),
    'beaconboard': Program([
        ('beaconboard-all-up', ['--test', '{fixtures}/all-up.json,,0']),
        ('beaconboard-one-down', ['--always-ok', '--test', '{fixtures}/one-down.json,,0']),
        ('beaconboard-pipe-in-name', ['--test', '{tmp}/pipe.json,,0']),
        # a call trace, without performance data
        ('beaconboard-malformed', ['--test', '{tmp}/malformed.json,,0']),
    ], prepare=prepare_beaconboard),
    'realm-heap': Program([
        ('realm-heap-ok', ['--url', '{kc}', '-p', KEYCLOAK_PASSWORD]),
        ('realm-heap-warn', ['--url', '{kc}', '-p', KEYCLOAK_PASSWORD, '--warning', '20', '--critical', '95.5']),
        # A failure message shows its "|" as "!", so no performance data begin there.
        ('realm-heap-pipe-in-realm', ['--url', '{kc}', '-p', KEYCLOAK_PASSWORD, '--realm', 'a|b']),
        ('realm-heap-malformed', ['--url', '{kc_bad}', '-p', KEYCLOAK_PASSWORD]),
        ('realm-heap-dollar-password', ['--url', '{kc_dollar}', '-p', DOLLAR_PASSWORD],
         {'checkvane_realm_heap_password': 'ZvDollarPassword'}),
    ], prepare=prepare_realm_heap),
    'realm-vitals': Program([
        ('realm-vitals-ok', ['--url', '{kc}', '-p', KEYCLOAK_PASSWORD]),
        ('realm-vitals-pipe-in-version', ['--url', '{kc_pipe}', '-p', KEYCLOAK_PASSWORD]),
        ('realm-vitals-refused', ['--url', '{kc}', '-p', 'wrong']),
        ('realm-vitals-malformed', ['--url', '{kc_bad}', '-p', KEYCLOAK_PASSWORD]),
    ], prepare=prepare_realm_vitals),
    'churnrank': Program([
        # "|" in a service's name
        ('churnrank-options', ['--pwfile', '{tmp}/none.ini', '--url', '{history}', '--username', 'icingaweb',
                               '--password', CHURNRANK_PASSWORD]),
        ('churnrank-password-file', ['--pwfile', '{tmp}/icingaweb.ini', '-w', '1', '-c', '6']),
        ('churnrank-bad-password-file', ['--pwfile', '{tmp}/bad.ini', '--always-ok']),
    ], prepare=prepare_churnrank),
    'feedwarden': Program([
        ('feedwarden-ten-items', ['--test', '{fixtures}/ten-items.xml,,0']),
        ('feedwarden-pipe-in-title', ['--test', '{tmp}/pipe.xml,,0']),
        # the parser's message, without performance data
        ('feedwarden-not-xml', ['--test', '{tmp}/not-xml.xml,,0']),
    ], prepare=prepare_feedwarden),
    'medrelay-status': Program([
        ('medrelay-all-ok', ['--test', '{fixtures}/all-ok.html,,0']),
        # several lines, and a "|" in an incident
        ('medrelay-incidents', ['--test', '{fixtures}/incidents.html,,0']),
        ('medrelay-empty-page', ['--always-ok', '--test', '{tmp}/empty.html,,0']),
    ], prepare=prepare_medrelay),
    'service': Program([
        ('service-pipe-in-pattern', ['--service', 'w32time$|SYNC', '--test', '{fixtures}/two.txt,,']),
        ('service-anchored-pattern', ['--service', '^w32time$', '--test', '{fixtures}/two.txt,,'],
         {'checkvane_service_service': '"^w32time$$"'}),
        ('service-stopped', ['--service', 'time', '--test', '{fixtures}/one-stopped.txt,,']),
        ('service-utf8', ['--service', 'zeit', '-w', '2:', '--test', '{fixtures}/utf8.txt,,']),
        ('service-no-match', ['--service', 'nothing', '--test', '{fixtures}/mixed.txt,,']),
        # repeatable options, as arrays
        ('service-repeated', ['--service', 'e', '--status', 'running', '--status', 'stopped',
                              '--starttype', 'automatic', '--starttype', 'manual', '--test', '{fixtures}/mixed.txt,,']),
    ]),
}

# A dummy whose performance data Icinga 2 cannot parse: the log must show it, so that a clean
# log means something.
INVALID = ('invalid-perfdata', 'dummy', ['--perfdata', "'bad'=abc;;;;"])
# The options that may be given more than once.
REPEATABLE = {('service', '--starttype'), ('service', '--status')}
# A required option whose variable is unset: Icinga names the variable instead of running the program.
MISSING = ('realm-vitals-no-password', 'realm-vitals', ['--url', 'http://127.0.0.1:9'], 'checkvane_realm_vitals_password')


def program_options(path):
    """{long option: (short option or None, takes a value, required)} of a program's --help,
    without --help and --version."""
    out = subprocess.run([path, '--help'], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, timeout=30).stdout
    options = {}
    for m in re.finditer(r'^  (?:(-\w),)?(--[\w-]+)( [A-Z_]+| \{[^}]*\}|\n +\{[^}]*\})?( REQUIRED)?', out.decode(), re.M):
        if m.group(2) not in ('--help', '--version'):
            options[m.group(2)] = (m.group(1), bool(m.group(3)), bool(m.group(4)))
    return options


def variable(program, option):
    return 'checkvane_%s_%s' % (program.replace('-', '_'), option[2:].replace('-', '_'))


def as_variables(program, args, options):
    """(custom variables, the command line Icinga 2 builds from them) of a program's options as
    typed: switches are true, options given more than once arrays; Icinga 2 puts the arguments
    in the order of their keys, each repeated value after its own key."""
    short = {s: long for long, (s, *_) in options.items() if s}
    given = {}
    i = 0
    while i < len(args):
        opt = short.get(args[i], args[i])
        if opt not in options:
            raise ValueError('%s has no option %s' % (program, args[i]))
        if options[opt][1]:
            given.setdefault(opt, []).append(args[i + 1])
            i += 2
        else:
            given[opt] = True
            i += 1
    variables, argv = {}, []
    for opt in sorted(given):
        values = given[opt]
        if values is True:
            variables[variable(program, opt)] = True
            argv.append(opt)
        else:
            variables[variable(program, opt)] = values if len(values) > 1 else values[0]
            if (program, opt) in REPEATABLE:
                for v in values:
                    argv += [opt, v]
            else:
                argv += ['%s=%s' % (opt, v) for v in values]
    return variables, argv

# Icinga 2 scales these units to their base (decimal prefixes); others pass unscaled.
UNIT_FACTORS = {'ms': 1e-3, 'us': 1e-6, 'kb': 1e3, 'mb': 1e6, 'gb': 1e9, 'tb': 1e12}
NUMBER = r'[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?'


def split_report(stdout):
    """(output, performance data items) of a plugin's report as a monitoring server reads it."""
    text = stdout.decode('utf-8').strip()
    msg, bar, perf = text.rpartition('|')
    if not bar or '=' not in perf:
        return text, []
    return msg, perf_items(perf)


def perf_items(perf):
    """[(label, fields)] of a performance data text; labels may be quoted and hold blanks."""
    items = []
    for m in re.finditer(r"\s*('(?:[^']|'')*'|[^'=\s][^=]*)=(\S*)", perf):
        label = m.group(1)
        if len(label) > 2 and label[0] == "'" and label[-1] == "'":
            label = label[1:-1]
        items.append((label, m.group(2)))
    return items


def graphite_metrics(items):
    """The metrics a GraphiteWriter sends for the items: value, and the numeric thresholds and
    bounds, all scaled to the unit's base."""
    out = {}
    for label, fields in items:
        parts = fields.split(';')
        m = re.fullmatch('(%s)(.*)' % NUMBER, parts[0])
        factor = UNIT_FACTORS.get(m.group(2).lower(), 1)
        key = re.sub(r'[ ./\\]', '_', label)
        out[key + '.value'] = float(m.group(1)) * factor
        for name, text in zip(('warn', 'crit', 'min', 'max'), parts[1:5]):
            if re.fullmatch(NUMBER, text):
                out['%s.%s' % (key, name)] = float(text) * factor
    return out


class Icinga2Peer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix='zv-icinga2-')
        cls.cleanups = []
        try:
            cls.prefix = os.path.join(cls.tmp, 'prefix')
            p = subprocess.run(['cmake', '--install', BINARY_DIR, '--prefix', cls.prefix], stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
            if p.returncode:
                raise PeerError('cmake --install failed:\n' + p.stdout.decode(errors='replace'))
            cls.plugins = os.path.join(cls.prefix, PLUGIN_DIR)
            cls.options = {name: program_options(os.path.join(cls.plugins, name)) for name in cls.installed()}
            cls.env = {'PATH': '/usr/sbin:/usr/bin:/sbin:/bin', 'LANG': 'C.UTF-8', 'TZ': 'UTC',
                       'TMPDIR': os.path.join(cls.tmp, 'plugin-tmp')}
            os.makedirs(cls.env['TMPDIR'])
            cls.services = cls.configure()
            cls.icinga = Icinga2(os.path.join(cls.tmp, 'icinga2'), cls.config(), env=dict(cls.env)).start()
            cls.cleanups.append(cls.icinga.stop)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for stop in reversed(cls.cleanups):
            stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def installed(cls):
        return sorted(os.listdir(cls.plugins)) if os.path.isdir(cls.plugins) else []

    @classmethod
    def configure(cls):
        """{service: (program, argv, variables)} of the installed programs that have cases."""
        services = {}

        def add(service, name, args, written=None):
            variables, argv = as_variables(name, args, cls.options[name])
            # The DSL text of each variable: an administrator's where the case gives it.
            text = {k: dsl(v) for k, v in variables.items()}
            if written:
                assert set(written) <= set(text), (service, written)
                text.update(written)
            services[service] = (name, [os.path.join(cls.plugins, name)] + argv, text)

        for name, prog in CASES.items():
            if name not in cls.installed():
                continue
            ctx = {'tmp': os.path.join(cls.tmp, 'case-' + name), 'fixtures': os.path.join(FIXTURES, name),
                   'cleanup': cls.cleanups}
            os.makedirs(ctx['tmp'])
            if prog.prepare:
                prog.prepare(ctx)
            for service, args, *written in prog.cases:
                add(service, name, [a.format(**ctx) for a in args], *written)
        for service, name, args, *_ in (INVALID, MISSING):
            add(service, name, args)
        return services

    @classmethod
    def config(cls):
        text = [checkvane_config(os.path.join(cls.prefix, CONF), cls.plugins), CONSTANTS,
                'object Host %s { check_command = "dummy"; enable_active_checks = false }' % dsl(HOST)]
        for service, (name, _, variables) in cls.services.items():
            text.append('object Service %s {\n  host_name = %s\n  check_command = %s\n  enable_active_checks = false\n'
                        '  max_check_attempts = 1\n%s}'
                        % (dsl(service), dsl(HOST), dsl('checkvane-' + name),
                           ''.join('  vars.%s = %s\n' % kv for kv in sorted(variables.items()))))
        return '\n'.join(text)

    def run_direct(self, argv):
        p = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           env=self.env, timeout=60)
        return p.stdout, p.returncode

    def wait_for_metrics(self, service, want, timeout=60):
        prefix = 'icinga2.%s.services.%s.checkvane-%s.perfdata.' % (HOST, service, self.services[service][0])
        deadline = time.monotonic() + timeout
        while True:
            got = self.icinga.graphite.metrics(prefix)
            if set(got) >= set(want) or time.monotonic() > deadline:
                return got
            time.sleep(0.05)

    def test_install_gives_one_plugin_directory_and_the_check_commands(self):
        tree = []
        for root, dirs, files in os.walk(self.prefix):
            tree += [os.path.relpath(os.path.join(root, n), self.prefix) for n in dirs + files]
        programs = sorted(d for d in os.listdir(os.path.join(SOURCE_DIR, 'programs'))
                          if os.path.exists(os.path.join(SOURCE_DIR, 'programs', d, 'main.cpp')))
        share = os.path.dirname(os.path.dirname(CONF))
        self.assertEqual(sorted(tree), sorted(
            ['lib', os.path.join('lib', 'nagios'), PLUGIN_DIR] + [os.path.join(PLUGIN_DIR, p) for p in programs]
            + ['share', share, os.path.dirname(CONF), CONF]))
        for p in programs:
            self.assertTrue(os.access(os.path.join(self.plugins, p), os.X_OK), p)
        out = subprocess.run([os.path.join(self.plugins, 'dummy'), '--message', 'installed'],
                             stdout=subprocess.PIPE, timeout=30)
        self.assertEqual((out.stdout, out.returncode), (b'installed\n', 0))

    def test_every_program_has_cases(self):
        self.assertEqual([p for p in self.installed() if p not in CASES], [])

    def test_each_option_has_an_argument_fed_by_its_variable(self):
        # Every option of --help, and nothing else: a switch set by its variable, an option
        # given the value of its variable and never a value written in the file.
        for name in self.installed():
            with self.subTest(program=name):
                res = self.icinga.api('GET', '/v1/objects/checkcommands/' + urllib.parse.quote('checkvane-' + name))
                attrs = res['results'][0]['attrs']
                self.assertEqual(attrs['command'], [os.path.join(self.plugins, name)])
                arguments = attrs['arguments']
                self.assertEqual(sorted(arguments), sorted(self.options[name]))
                for opt, (_, takes_value, required) in self.options[name].items():
                    arg = {k: v for k, v in arguments[opt].items() if k not in ('description', 'required', 'repeat_key')}
                    macro = '$%s$' % variable(name, opt)
                    if not takes_value:
                        want = {'set_if': macro}
                    elif (name, opt) in REPEATABLE:
                        want = {'value': macro}
                    else:
                        # option and value as one word, so a value beginning with "-" stays a value
                        want = {'value': '%s=%s' % (opt, macro), 'skip_key': True}
                    self.assertEqual(arg, want, opt)
                    self.assertEqual(arguments[opt].get('required', False), required, opt)
                    # Icinga repeats the key for each item of an array anyway; said here for the reader
                    self.assertEqual(arguments[opt].get('repeat_key', False), (name, opt) in REPEATABLE, opt)

    def test_an_unset_required_variable_is_named_and_nothing_runs(self):
        service, _, _, var = MISSING
        cr = self.icinga.check_now(HOST, service)
        self.assertEqual(cr['exit_status'], 3)
        self.assertIn("'%s'" % var, cr['output'])

    def test_icinga2_reads_every_report_as_the_program_prints_it(self):
        warned = re.compile(r"invalid perfdata for checkable '%s!%s'" % (HOST, INVALID[0]), re.I)
        for service, (name, argv, _) in self.services.items():
            if service == MISSING[0]:
                continue
            with self.subTest(service=service):
                out, rc = self.run_direct(argv)
                cr = self.icinga.check_now(HOST, service)
                msg, items = split_report(out)
                self.assertEqual(cr['command'], argv)
                self.assertEqual((cr['exit_status'], cr['state']), (rc, rc))
                self.assertEqual(cr['output'], msg)
                self.assertEqual([i for p in cr['performance_data'] for i in perf_items(p)], items)
                if service == INVALID[0]:
                    continue
                want = graphite_metrics(items)
                got = self.wait_for_metrics(service, want)
                self.assertEqual(set(got), set(want))
                for key, value in want.items():
                    self.assertAlmostEqual(got[key], value, delta=1e-6 + abs(value) * 1e-6, msg=key)
        # Each result is handed to the writer before the check returns; give its queue a moment.
        deadline = time.monotonic() + 60
        while not any(warned.search(line) for line in self.icinga.problems()) and time.monotonic() < deadline:
            time.sleep(0.1)
        problems = self.icinga.problems()
        self.assertTrue(any(warned.search(line) for line in problems), problems)
        # The unset required variable of MISSING is the other warning there may be.
        missing = re.compile(r"Non-optional macro '%s' used in argument" % MISSING[3])
        self.assertEqual([line for line in problems if not warned.search(line) and not missing.search(line)], [])


if __name__ == '__main__':
    main()
