#!/usr/bin/env python3
"""service --test on 300 service lines. Not a test.

usage: bench/bench_service.py BUILD_DIR RUNS"""
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import benchlib  # noqa: E402

BUILD = os.path.abspath(sys.argv[1])
RUNS = int(sys.argv[2])
SERVICE = os.path.join(BUILD, 'bin', 'service')
STATUSES = ['running', 'stopped', 'start_pending', 'paused']
START_TYPES = ['automatic', 'manual', 'disabled']


def lines(count=300):
    return ''.join(f'Svc{i:03d}Host, Service number {i} of the host, {STATUSES[i % 4]}, {START_TYPES[i % 3]}\n'
                   for i in range(count))


def main():
    with tempfile.TemporaryDirectory() as tmp:
        data = os.path.join(tmp, 'services.txt')
        with open(data, 'w') as f:
            f.write(lines())
        cases = [
            ('service --test, 300 lines', [SERVICE, '--service', 'svc', '--test', data + ',,']),
            ('service --test, 300 lines, all start types',
             [SERVICE, '--service', '^svc\\d+host$', '--starttype', 'automatic', '--starttype', 'manual',
              '--starttype', 'disabled', '--status', 'running', '--status', 'start_pending', '--test', data + ',,']),
        ]
        for name, argv in cases:
            t, rss = benchlib.measure(BUILD, RUNS, argv)
            print(f'{name}: {t * 1e3:.3f}ms, {rss / 1024:.2f}MiB (budget 5ms, 8MiB)')


if __name__ == '__main__':
    main()
