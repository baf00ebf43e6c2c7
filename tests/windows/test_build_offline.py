"""scripts/build-windows without network, in a network namespace of its own: after one build has
filled the checkout's source cache, a build into a new directory needs no download, and a fetch
of the source has nothing to do; with an empty cache the fetch ends with one line that says so."""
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


def pcre2_version():
    return subprocess.run(['dpkg-query', '-W', '-f=${source:Version}', 'libpcre2-dev'], capture_output=True, text=True,
                          check=True).stdout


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

    def assert_cached(self):
        version = pcre2_version()
        cached = glob.glob(os.path.join(SOURCE_DIR, '.cache', 'build-windows', '*-' + version, '.complete'))
        self.assertTrue(cached, 'no cached source of PCRE2 %s: run scripts/build-windows once first' % version)

    def test_fetch_only_with_the_cache_does_nothing(self):
        self.assert_cached()
        out = os.path.join(self.tmp, 'build')
        p = subprocess.run(['unshare', '--net', SCRIPT, '--fetch-only', out], stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=120)
        self.assertEqual((p.returncode, p.stderr, p.stdout), (0, b'', b''))
        self.assertFalse(os.path.exists(out))

    def test_fetch_only_without_the_cache_says_so_in_one_line(self):
        # A checkout of its own, with nothing cached: the fetch needs only the script.
        checkout = os.path.join(self.tmp, 'checkout')
        os.makedirs(os.path.join(checkout, 'scripts'))
        shutil.copy(SCRIPT, os.path.join(checkout, 'scripts'))
        out = os.path.join(self.tmp, 'build')
        p = subprocess.run(['unshare', '--net', os.path.join(checkout, 'scripts', 'build-windows'), '--fetch-only',
                            out], stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        err = p.stderr.decode(errors='replace')
        cache = os.path.join(checkout, '.cache', 'build-windows')
        self.assertEqual(p.returncode, 1, err)
        self.assertEqual(err, 'build-windows: could not download the source package pcre2 %s (no network? apt\'s '
                         'output is in %s/deps/apt.log); run scripts/build-windows once with network access: it '
                         'keeps the source in %s for later builds\n' % (pcre2_version(), out, cache))
        self.assertEqual(glob.glob(os.path.join(cache, '*', '.complete')), [])

    def test_builds_from_the_cache(self):
        self.assert_cached()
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
