"""scripts/test in a copy of the checkout whose stage commands are stand-ins: the stages run in
order, a failing one ends the run with a line that names it and the stages that did not run, the
Windows build's source is fetched into its cache in the first stage, and that cache survives the
fresh start."""
import os
import shutil
import subprocess
import tempfile
import unittest

from harness import SOURCE_DIR, main

STAGES = ['install-deps', 'build', 'tests', 'build-san', 'tests-san', 'build-windows', 'tests-windows']
# What the stand-ins log, in order: the fetch of the Windows build's source is part of the first stage.
RUNS = ['install-deps', 'fetch-windows-source'] + STAGES[1:]
STAGE_OF = dict({r: r for r in STAGES}, **{'fetch-windows-source': 'install-deps'})
CACHED = os.path.join('.cache', 'build-windows', 'pcre2-1.0-1', '.complete')
# Each stand-in logs its stage and fails when it is the one named in ZV_STUB_FAIL.
STAND_IN = ('#!/bin/sh\necho "{stage}" >>"$ZV_STUB_LOG"\n'
            '[ "$ZV_STUB_FAIL" != "{stage}" ] || exit 7\n')
BY_DIR = ('#!/bin/sh\ncase "{arg}" in build) s={a};; build-san) s={b};; build-windows) s={c};; {more}*) s=unknown;; esac\n'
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
        self.write('scripts/build', BY_DIR.format(arg='$1', a='build', b='build-san', c='x', more='',
                                                  extra='mkdir -p "$1"\n'))
        # --fetch-only DIR fills the source cache; DIR alone builds into DIR.
        self.write('scripts/build-windows', BY_DIR.format(
            arg='$1', a='x', b='x', c='build-windows', more='--fetch-only) s=fetch-windows-source;; ',
            extra='if [ "$1" = --fetch-only ]; then mkdir -p %s && : >%s; else mkdir -p "$1"; fi\n'
                  % (os.path.dirname(CACHED), CACHED)))
        self.write('../bin/ctest', BY_DIR.format(arg='${PWD##*/}', a='tests', b='tests-san', c='tests-windows',
                                                 more='', extra=''))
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
        self.assertEqual((rc, ran), (0, RUNS))
        self.assertEqual(err, ['scripts/test: ' + s for s in STAGES])

    def test_a_failing_stage_is_named_with_the_stages_not_run(self):
        for i, step in enumerate(RUNS):
            with self.subTest(step=step):
                shutil.rmtree(os.path.join(self.root, '.cache'), ignore_errors=True)
                rc, err, ran = self.run_test(step)
                self.assertEqual((rc, ran), (7, RUNS[:i + 1]))
                stage = STAGE_OF[step]
                rest = ' '.join(STAGES[STAGES.index(stage) + 1:]) or 'none'
                self.assertEqual(err[-1], 'scripts/test: stage %s failed (exit 7); not run: %s' % (stage, rest))
                # Whatever fails after the fetch, the source is cached for a run without network.
                self.assertEqual(os.path.exists(os.path.join(self.root, CACHED)), i > 1, step)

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
