"""Shared helpers of the end-to-end tests: run a built program as a monitoring server would
and compare its standard output, standard error and exit code exactly."""
import os
import subprocess
import sys
import unittest

BIN = os.path.abspath(os.environ.get('ZV_BIN') or os.path.join(os.path.dirname(__file__), '..', '..', 'build', 'bin'))
SOURCE_DIR = os.environ.get('ZV_SOURCE_DIR') or os.path.join(os.path.dirname(__file__), '..', '..')


def program(name):
    return os.path.join(BIN, name)


def own_folder(tmpdir, uid=None):
    """The folder in which the programs keep their files, in `tmpdir`, for the user `uid`
    (default: this process's effective user)."""
    return os.path.join(tmpdir, 'zarnivelt-checkvane-%d' % (os.geteuid() if uid is None else uid))


def run(argv, env=None, stdout=subprocess.PIPE, timeout=60, **kwargs):
    """Runs argv (argv[0] a program name in BIN or a path); returns (stdout, stderr, rc) as bytes."""
    argv = list(argv)
    if os.sep not in argv[0]:
        argv[0] = program(argv[0])
    full_env = dict(os.environ)
    full_env.pop('http_proxy', None)
    full_env.pop('https_proxy', None)
    # help is laid out for the terminal; without COLUMNS and with stdout a pipe it is 80 wide
    full_env.pop('COLUMNS', None)
    if env:
        full_env.update(env)
    p = subprocess.run(argv, stdout=stdout, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, env=full_env,
                       timeout=timeout, **kwargs)
    return p.stdout, p.stderr, p.returncode


class Measured(tuple):
    """(stdout, stderr, rc, seconds, peak RSS in bytes); `cpu` is the CPU time in seconds, user
    and system, of the child and of the children it waited for. Load on the machine stretches
    the seconds, hardly the CPU time, so a bound on the work a run does is a bound on `cpu`."""
    cpu = 0.0


def run_measured(argv, env=None, timeout=30):
    """Runs argv like run(); returns a Measured (stdout, stderr, rc, seconds, peak RSS in bytes)
    of that process (wait4 reports the child's peak, not that of every child of the test). Linux
    keeps the peak of the process a child was started from, this one, so a bound on the peak is
    over this process's own peak or a baseline run; bench/benchlib.measure starts from a small one."""
    import tempfile
    import time
    argv = list(argv)
    if os.sep not in argv[0]:
        argv[0] = program(argv[0])
    full_env = dict(os.environ)
    for name in ('http_proxy', 'https_proxy', 'HTTP_PROXY', 'HTTPS_PROXY', 'ALL_PROXY', 'all_proxy', 'COLUMNS'):
        full_env.pop(name, None)
    if env:
        full_env.update(env)
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        start = time.monotonic()
        # the Popen object is kept: once dropped, its finaliser would poll and so reap the child
        proc = subprocess.Popen(argv, stdout=out, stderr=err, stdin=subprocess.DEVNULL, env=full_env)
        pid = proc.pid
        while True:
            done, status, usage = os.wait4(pid, os.WNOHANG)
            if done:
                break
            if time.monotonic() - start > timeout:
                os.kill(pid, 9)
                os.wait4(pid, 0)
                proc.returncode = -9
                raise subprocess.TimeoutExpired(argv, timeout)
            time.sleep(0.01)
        elapsed = time.monotonic() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        got = Measured((out.read(), err.read(), proc.returncode, elapsed, usage.ru_maxrss * 1024))
        got.cpu = usage.ru_utime + usage.ru_stime
        return got


def main():
    result = unittest.main(exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() else 1)
