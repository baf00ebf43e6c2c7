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


def run(argv, env=None, stdout=subprocess.PIPE, timeout=60, **kwargs):
    """Runs argv (argv[0] a program name in BIN or a path); returns (stdout, stderr, rc) as bytes."""
    argv = list(argv)
    if os.sep not in argv[0]:
        argv[0] = program(argv[0])
    full_env = dict(os.environ)
    full_env.pop('http_proxy', None)
    full_env.pop('https_proxy', None)
    if env:
        full_env.update(env)
    p = subprocess.run(argv, stdout=stdout, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, env=full_env,
                       timeout=timeout, **kwargs)
    return p.stdout, p.stderr, p.returncode


def main():
    result = unittest.main(exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() else 1)
