"""scripts/test in a copy of the checkout whose stage commands are stand-ins: the stages run in
order, a failing one ends the run with a line that names it and the stages that did not run, and
the Windows build's source cache survives the fresh start."""
import os
import shutil
import subprocess
import tempfile
import unittest

from harness import SOURCE_DIR, main

STAGES = ['install-deps', 'build', 'tests', 'build-san', 'tests-san', 'build-windows', 'tests-windows']
# Each stand-in logs its stage and fails when it is the one named in ZV_STUB_FAIL.
STAND_IN = ('#!/bin/sh\necho "{stage}" >>"$ZV_STUB_LOG"\n'
            '[ "$ZV_STUB_FAIL" != "{stage}" ] || exit 7\n')
BY_DIR = ('#!/bin/sh\ncase "{arg}" in build) s={a};; build-san) s={b};; build-windows) s={c};; *) s=unknown;; esac\n'
          'echo "$s" >>"$ZV_STUB_LOG"\n[ "$ZV_STUB_FAIL" != "$s" ] || exit 7\n{extra}')


class ScriptsTest(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix='zv-scripts-test-')
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.root = os.path.join(self.tmp, 'checkout')
        self.bin = os.path.join(self.tmp, 'bin')
        os.makedirs(os.path.join(self.root, 'scripts'))
        os.makedirs(self.bin)
        shutil.copy(os.path.join(SOURCE_DIR, 'scripts', 'test'), os.path.join(self.root, 'scripts', 'test'))
        self.write('scripts/install-deps', '#!/bin/sh\n[ "$1" = --test ] || exit 9\n'
                   + STAND_IN.format(stage='install-deps').split('\n', 1)[1])
        self.write('scripts/build', BY_DIR.format(arg='$1', a='build', b='build-san', c='x',
                                                  extra='mkdir -p "$1"\n'))
        self.write('scripts/build-windows', BY_DIR.format(arg='$1', a='x', b='x', c='build-windows',
                                                          extra='mkdir -p "$1"\n'))
        self.write('../bin/ctest', BY_DIR.format(arg='${PWD##*/}', a='tests', b='tests-san', c='tests-windows',
                                                 extra=''))
        self.log = os.path.join(self.tmp, 'stages.log')

    def write(self, name, text):
        path = os.path.join(self.root, name)
        with open(path, 'w') as f:
            f.write(text)
        os.chmod(path, 0o755)

    def run_test(self, fail=''):
        if os.path.exists(self.log):
            os.remove(self.log)
        env = dict(os.environ, PATH=self.bin + os.pathsep + os.environ['PATH'], ZV_STUB_LOG=self.log,
                   ZV_STUB_FAIL=fail)
        p = subprocess.run([os.path.join(self.root, 'scripts', 'test')], env=env, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=60)
        with open(self.log) as f:
            ran = f.read().split()
        return p.returncode, p.stderr.decode().splitlines(), ran

    def test_all_stages_in_order(self):
        rc, err, ran = self.run_test()
        self.assertEqual((rc, ran), (0, STAGES))
        self.assertEqual(err, ['scripts/test: ' + s for s in STAGES])

    def test_a_failing_stage_is_named_with_the_stages_not_run(self):
        for i, stage in enumerate(STAGES):
            with self.subTest(stage=stage):
                rc, err, ran = self.run_test(stage)
                self.assertEqual((rc, ran), (7, STAGES[:i + 1]))
                rest = ' '.join(STAGES[i + 1:]) or 'none'
                self.assertEqual(err[-1], 'scripts/test: stage %s failed (exit 7); not run: %s' % (stage, rest))

    def test_fresh_start_keeps_the_source_cache(self):
        cached = os.path.join(self.root, '.cache', 'build-windows', 'pcre2-1.0-1', 'pcre2_1.0.orig.tar.gz')
        old = os.path.join(self.root, 'build-windows', 'old-output')
        for path in (cached, old):
            os.makedirs(os.path.dirname(path), exist_ok=True)
            open(path, 'w').close()
        self.assertEqual(self.run_test()[0], 0)
        self.assertTrue(os.path.exists(cached))
        self.assertFalse(os.path.exists(old))


if __name__ == '__main__':
    main()
