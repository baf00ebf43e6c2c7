#!/usr/bin/env python3
"""realm-heap and realm-vitals against the loopback Keycloak stand-in, beside one curl process
making the same three requests (discovery, login, server information). Not a test.

usage: bench/bench_keycloak.py BUILD_DIR RUNS"""
import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), 'tests', 'servers'))
import benchlib  # noqa: E402
from keycloak_server import KeycloakServer  # noqa: E402

PASSWORD = 'bench-password'
TOKEN = 'bench-token'
SERVERINFO = {
    'systemInfo': {'uptimeMillis': 93630000, 'userName': 'keycloak', 'javaVersion': '21.0.5',
                   'javaVm': 'OpenJDK 64-Bit Server VM', 'javaHome': '/opt/java/openjdk'},
    'memoryInfo': {'total': 1073741824, 'used': 268435456, 'free': 805306368, 'freePercentage': 75},
    'features': [{'name': 'F%02d' % i, 'type': 'DEFAULT', 'enabled': i % 3 != 0} for i in range(40)],
}


def main():
    build = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(os.path.dirname(HERE), 'build')
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    curl = shutil.which('curl')
    if not curl:
        sys.exit('bench_keycloak: needs curl')
    for var in ('http_proxy', 'https_proxy', 'HTTP_PROXY', 'HTTPS_PROXY', 'ALL_PROXY', 'all_proxy'):
        os.environ.pop(var, None)
    with KeycloakServer(password=PASSWORD, serverinfo=SERVERINFO) as kc:
        kc.tokens.add(TOKEN)  # curl cannot carry the issued token over; it uses one issued before
        discovery = kc.url + '/realms/master/.well-known/openid-configuration'
        login = 'grant_type=password&client_id=admin-cli&username=admin&password=' + PASSWORD
        reference = [curl, '-sf', '-o', '/dev/null', discovery,
                     '--next', '-sf', '-o', '/dev/null', '--data', login, kc.own_token_endpoint(),
                     '--next', '-sf', '-o', '/dev/null', '-H', 'Authorization: Bearer ' + TOKEN,
                     kc.url + '/admin/serverinfo']
        t_ref, rss_ref = benchlib.measure(build, runs, reference)
        print(f'keycloak loopback, {runs} runs: curl (3 requests) {t_ref * 1e3:.3f}ms, {rss_ref / 1024:.2f}MiB')
        for prog in ('realm-heap', 'realm-vitals'):
            path = os.path.join(build, 'bin', prog)
            if not os.path.exists(path):
                print(f'{prog}: not built')
                continue
            t, rss = benchlib.measure(build, runs, [path, '--url', kc.url, '-p', PASSWORD])
            print(f'{prog} loopback: {t * 1e3:.3f}ms, {rss / 1024:.2f}MiB, ratio to curl {t / t_ref:.2f}')


if __name__ == '__main__':
    main()
