"""Start-up cost: what the built programs load before their first line of code runs."""
import os
import re
import subprocess
import unittest

from harness import BIN, main, program

C_RUNTIME = {'libc.so.6', 'libm.so.6', 'ld-linux-x86-64.so.2'}


def needed(path):
    out = subprocess.run(['readelf', '-d', path], capture_output=True, text=True, check=True).stdout
    libs = set(re.findall(r'\(NEEDED\)\s+Shared library: \[([^\]]+)\]', out))
    return {n for n in libs if not n.startswith(('libasan', 'libubsan'))}  # sanitizer builds


class Linking(unittest.TestCase):
    def test_dummy_loads_only_the_c_runtime(self):
        self.assertLessEqual(needed(program('dummy')), C_RUNTIME)

    def test_no_program_loads_libcurl_at_start(self):
        # the HTTP client is loaded on the first request only
        for name in sorted(os.listdir(BIN)):
            with self.subTest(program=name):
                self.assertFalse(any(n.startswith('libcurl') for n in needed(program(name))))


if __name__ == '__main__':
    main()
