#!/usr/bin/env python3
"""invoicery-status and beaconboard: --test fixtures, and live runs against loopback servers
beside curl making the same requests. Not a test.

usage: bench/bench_webapi.py BUILD_DIR RUNS"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, 'tests', 'servers'))
import benchlib  # noqa: E402
from recorder import Recorder, make_ca  # noqa: E402

BUILD = os.path.abspath(sys.argv[1])
RUNS = int(sys.argv[2])
CURL = '/usr/bin/curl'
FIXTURES = os.path.join(ROOT, 'tests', 'e2e', 'fixtures')
INVOICERY = os.path.join(BUILD, 'bin', 'invoicery-status')
BEACONBOARD = os.path.join(BUILD, 'bin', 'beaconboard')
FORM = 'identifier=ident&secret=s3cr3t&action=GetHealthStatus&fetchStatus=true&responsetype=json'


def fixture(*path):
    with open(os.path.join(FIXTURES, *path), encoding='utf-8') as f:
        return f.read()


def offline():
    cases = [
        ('invoicery-status --test', [INVOICERY, '--identifier', 'i', '--secret', 's', '--test',
                                     os.path.join(FIXTURES, 'invoicery-status', 'mixed.json') + ',,0']),
        ('beaconboard --test', [BEACONBOARD, '--test', os.path.join(FIXTURES, 'beaconboard', 'one-down.json') + ',,0']),
    ]
    for name, argv in cases:
        t, rss = benchlib.measure(BUILD, RUNS, argv)
        print(f'{name}: {t * 1e3:.3f}ms, {rss / 1024:.2f}MiB (budget 5ms, 8MiB)')


def alternating(ours, ref, rounds=5):
    """Medians of both commands over rounds taken in turn, so that a busy spell of the machine
    weighs on both alike; returns (ours, largest RSS of ours, ref)."""
    t_ours, t_ref, rss = [], [], 0
    for _ in range(rounds):
        t, r = benchlib.measure(BUILD, max(1, RUNS // rounds), ours)
        t_ours.append(t)
        rss = max(rss, r)
        t_ref.append(benchlib.measure(BUILD, max(1, RUNS // rounds), ref)[0])
    return statistics.median(t_ours), rss, statistics.median(t_ref)


def live(tmp):
    for name in ('http_proxy', 'https_proxy', 'HTTP_PROXY', 'HTTPS_PROXY', 'all_proxy', 'ALL_PROXY'):
        os.environ.pop(name, None)
    ca, cert, key = make_ca(tmp)
    os.environ['SSL_CERT_FILE'] = ca
    api = Recorder(tmp, {'/api/list': {'body_utf8': fixture('beaconboard', 'one-down.json')}}, cert=cert, key=key)
    page = Recorder(tmp, {'/status': {'body_utf8': fixture('beaconboard', 'page.html').replace(
        '{api}', '127.0.0.1:%d/api/list' % api.port)},
                          '/includes/api.php': {'body_utf8': fixture('invoicery-status', 'mixed.json')}})
    try:
        invoicery_url = page.url('')
        cases = [
            ('invoicery-status (http POST)',
             [INVOICERY, '--url', invoicery_url, '--identifier', 'ident', '--secret', 's3cr3t',
              '--username', 'u', '--password', 'p'],
             [CURL, '-s', '-o', '/dev/null', '--cacert', ca, '-u', 'u:p', '-d', FORM,
              invoicery_url + '/includes/api.php']),
            ('beaconboard (http page, https API)',
             [BEACONBOARD, '--url', page.url('/status')],
             [CURL, '-s', '-o', '/dev/null', '-o', '/dev/null', '--cacert', ca, page.url('/status'),
              api.url('/api/list')]),
        ]
        for name, ours, ref in cases:
            # a run that fails early would look fast
            p = subprocess.run(ours, capture_output=True, timeout=30)
            if p.returncode != 1:
                sys.exit('bench: %s did not get its answer: %r' % (name, p.stdout))
            t_ours, rss_ours, t_ref = alternating(ours, ref)
            print(f'{name}: {t_ours * 1e3:.3f}ms, curl {t_ref * 1e3:.3f}ms, ratio {t_ours / t_ref:.2f} '
                  f'(budget 1.3), {rss_ours / 1024:.2f}MiB')
    finally:
        page.close()
        api.close()


def main():
    print(f'webapi: {RUNS} runs each; median wall time, peak RSS')
    offline()
    tmp = tempfile.mkdtemp(prefix='zv-bench-webapi-')
    try:
        live(tmp)
    finally:
        shutil.rmtree(tmp, True)


if __name__ == '__main__':
    main()
