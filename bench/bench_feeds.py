#!/usr/bin/env python3
"""feedwarden and medrelay-status: --test fixtures (a 10-item feed, the status pages and a
1,000-item feed), and live runs against a loopback server beside curl fetching the same
address. Not a test.

usage: bench/bench_feeds.py BUILD_DIR RUNS"""
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, 'tests', 'servers'))
import benchlib  # noqa: E402
from recorder import Recorder  # noqa: E402

BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(ROOT, 'build')
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 200
FIXTURES = os.path.join(ROOT, 'tests', 'e2e', 'fixtures')
FEEDWARDEN = os.path.join(BUILD, 'bin', 'feedwarden')
MEDRELAY = os.path.join(BUILD, 'bin', 'medrelay-status')
ENDINGS = ['Operational', 'Degraded Performance', 'Operational', 'Under Maintenance', 'Informational',
           'Partial Outage', 'Operational', 'Operational', 'Major Outage', 'Operational']
OFFSETS = ['+0000', '+0100', '-0500', '+0530', '-0930']


def big_feed(items):
    parts = ['<?xml version="1.0" encoding="UTF-8"?><rss version="2.0"><channel><title>Status</title>']
    for i in range(items):
        parts.append('<item><title>Component %d - %s</title><link>https://status.example/#c%d</link>'
                     '<pubDate>Sat, %02d Mar 2025 %02d:%02d:00 %s</pubDate><description>Component %d is fine'
                     '</description></item>' % (i, ENDINGS[i % 10], i, 1 + i % 28, i % 24, i % 60, OFFSETS[i % 5], i))
    parts.append('</channel></rss>')
    return ''.join(parts)


def line(name, t, rss, budget=None, ref=None):
    text = f'{name}: {t * 1e3:.3f}ms, {rss / 1024:.2f}MiB'
    if ref:
        text += f', ratio to curl {t / ref:.2f} (budget 1.3)'
    if budget:
        text += ' (budget %s)' % budget
    print(text)


def main():
    for prog in (FEEDWARDEN, MEDRELAY):
        if not os.path.exists(prog):
            sys.exit('bench_feeds: build first, no ' + prog)
    for var in ('http_proxy', 'https_proxy', 'HTTP_PROXY', 'HTTPS_PROXY', 'ALL_PROXY', 'all_proxy'):
        os.environ.pop(var, None)
    tmp = tempfile.mkdtemp(prefix='zv-bench-feeds-')
    try:
        feed_1000 = os.path.join(tmp, 'feed-1000.xml')
        with open(feed_1000, 'w', encoding='utf-8') as f:
            f.write(big_feed(1000))
        print(f'feeds, {RUNS} runs each; median wall time, peak RSS')
        cases = [
            ('feedwarden --test 10-item feed', [FEEDWARDEN, '--test', os.path.join(FIXTURES, 'feedwarden',
                                                                                  'ten-items.xml') + ',,0'], '5ms, 8MiB'),
            ('feedwarden --test 1000-item feed', [FEEDWARDEN, '--test', feed_1000 + ',,0'], '20ms'),
            ('medrelay-status --test incident page', [MEDRELAY, '--test', os.path.join(
                FIXTURES, 'medrelay-status', 'incidents.html') + ',,0'], '5ms, 8MiB'),
            ('medrelay-status --test all-ok page', [MEDRELAY, '--test', os.path.join(
                FIXTURES, 'medrelay-status', 'all-ok.html') + ',,0'], '5ms, 8MiB'),
        ]
        for name, argv, budget in cases:
            t, rss = benchlib.measure(BUILD, RUNS, argv)
            line(name, t, rss, budget)

        curl = shutil.which('curl')
        with open(os.path.join(FIXTURES, 'feedwarden', 'ten-items.xml'), encoding='utf-8') as f:
            feed = f.read()
        with open(os.path.join(FIXTURES, 'medrelay-status', 'incidents.html'), encoding='utf-8') as f:
            html = f.read()
        with Recorder(tmp, {'/status/rss': {'body_utf8': feed}, '/de/': {'body_utf8': html}}) as srv:
            for name, argv, fetched in (('feedwarden loopback', [FEEDWARDEN, '--url', srv.url('/status')],
                                         srv.url('/status/rss')),
                                        ('medrelay-status loopback', [MEDRELAY, '--url', srv.url('/de/')],
                                         srv.url('/de/'))):
                t_ref = None
                if curl:
                    t_ref, _ = benchlib.measure(BUILD, RUNS, [curl, '-sf', '-o', '/dev/null', fetched])
                t, rss = benchlib.measure(BUILD, RUNS, argv)
                line(name, t, rss, ref=t_ref)
    finally:
        shutil.rmtree(tmp, True)


if __name__ == '__main__':
    main()
