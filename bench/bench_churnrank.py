#!/usr/bin/env python3
"""churnrank against a loopback stand-in of IcingaDB Web with real-sized answers (some 7 KB of
JSON per event, as IcingaDB Web 1.0 writes them): median wall time and peak RSS per answer
size, beside curl fetching the same answer. Not a test.

usage: bench_churnrank.py BUILD_DIR RUNS"""
import json
import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, '..', 'tests', 'servers'))
import benchlib  # noqa: E402
from icingadb_history import HistoryServer, render  # noqa: E402

SIZES = (1000, 10000, 50000)
HOSTS, SERVICES = 50, 20
USER, PASSWORD = 'bench', 'bench-password'


def write_answer(path, n, now):
    """n events spread over HOSTS x SERVICES services, all within the default look-back."""
    # one rendered text per service, the time put in per event: rendering each event anew
    # would make the writing slower than the reading
    marker = '@@TIME@@'
    texts = {}
    with open(path, 'w', encoding='utf-8') as f:
        f.write('[')
        for i in range(n):
            key = (i % HOSTS, (i // HOSTS) % SERVICES)
            if key not in texts:
                e = render({'host': 'host-%02d' % key[0], 'service': 'Service %02d' % key[1], 'time': marker}, now)
                texts[key] = json.dumps(e, indent=1)
            f.write((',\n' if i else '\n') + texts[key].replace(marker, '%.3f' % (now - 1 - i % 7200)))
        f.write('\n]\n')
    return os.path.getsize(path)


def main():
    build = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2])
    prog = os.path.join(build, 'bin', 'churnrank')
    if not os.path.exists(prog):
        sys.exit('bench_churnrank: build first, no ' + prog)
    tmp = tempfile.mkdtemp(prefix='zv-bench-churnrank-')
    shm = tempfile.mkdtemp(prefix='zv-bench-churnrank-', dir='/dev/shm') if os.path.isdir('/dev/shm') else None
    try:
        srv = HistoryServer(tmp, {})
        try:
            print('churnrank, real-sized events on loopback; median wall time, peak RSS')
            base = None
            for n in SIZES:
                body = os.path.join(tmp, 'answer.json')
                size = write_answer(body, n, time.time())
                srv.set({'user': USER, 'password': PASSWORD, 'file': body})
                k = max(3, min(runs, 20 if n <= 10000 else 7))
                argv = [prog, '--pwfile', os.path.join(tmp, 'none'), '--url', srv.url(), '--username', USER,
                        '--password', PASSWORD, '-w', '1000000', '-c', '1000000']
                t, rss = benchlib.measure(build, k, ['/usr/bin/env', 'TMPDIR=' + tmp] + argv)
                # the same with the scratch database in memory: the rest is the disk's syncing
                t_shm = float('nan')
                if shm:
                    t_shm = benchlib.measure(build, k, ['/usr/bin/env', 'TMPDIR=' + shm] + argv)[0]
                curl = shutil.which('curl')
                tc = benchlib.measure(build, k, [curl, '-s', '-o', '/dev/null', '-u', USER + ':' + PASSWORD, '-H',
                                                 'Accept: application/json', srv.url()])[0] if curl else float('nan')
                base = t if n == 10000 else base
                ratio = ' (%.2fx the 10,000-event time)' % (t / base) if n > 10000 and base else ''
                print(f'churnrank {n:>6} events ({size / 1e6:6.1f} MB): {t * 1e3:8.1f}ms, {rss / 1024:6.2f}MiB; '
                      f'database in /dev/shm {t_shm * 1e3:7.1f}ms; curl {tc * 1e3:7.1f}ms{ratio}')
                os.unlink(body)
        finally:
            srv.close()
    finally:
        shutil.rmtree(tmp, True)
        if shm:
            shutil.rmtree(shm, True)


if __name__ == '__main__':
    main()
