"""scripts/build-windows without network, in a network namespace of its own: after one build has
filled the checkout's source cache, a build into a new directory needs no download."""
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'e2e'))

from harness import SOURCE_DIR, main  # noqa: E402

SCRIPT = os.path.join(SOURCE_DIR, 'scripts', 'build-windows')


def no_network_reason():
    if os.geteuid() != 0:
        return 'a network namespace of its own needs root (unshare --net)'
    try:
        p = subprocess.run(['unshare', '--net', 'true'], capture_output=True, timeout=30)
    except (OSError, subprocess.TimeoutExpired) as e:
        return 'unshare --net cannot run here: %s' % e
    if p.returncode:
        return 'unshare --net is not permitted here: %s' % p.stderr.decode(errors='replace').strip()
    return None


class BuildOffline(unittest.TestCase):
    def setUp(self):
        reason = no_network_reason()
        if reason:
            self.skipTest(reason)
        self.tmp = tempfile.mkdtemp(prefix='zv-build-offline-')
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)

    def test_builds_from_the_cache(self):
        version = subprocess.run(['dpkg-query', '-W', '-f=${source:Version}', 'libpcre2-dev'], capture_output=True,
                                 text=True, check=True).stdout
        cached = glob.glob(os.path.join(SOURCE_DIR, '.cache', 'build-windows', '*-' + version, '.complete'))
        self.assertTrue(cached, 'no cached source of PCRE2 %s: run scripts/build-windows once first' % version)
        out = os.path.join(self.tmp, 'build')
        started = time.monotonic()
        p = subprocess.run(['unshare', '--net', SCRIPT, out], stdin=subprocess.DEVNULL, capture_output=True,
                           timeout=540)
        took = time.monotonic() - started
        self.assertEqual(p.returncode, 0, p.stderr.decode(errors='replace'))
        self.assertEqual(p.stderr, b'')
        self.assertTrue(os.path.isfile(os.path.join(out, 'bin', 'service.exe')))
        # It never asked apt: the private lists are made only for a download.
        self.assertFalse(os.path.exists(os.path.join(out, 'deps', 'apt')))
        print('offline build took %.1f s' % took, file=sys.stderr)


if __name__ == '__main__':
    main()
