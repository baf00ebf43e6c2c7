"""Shared measuring for bench/bench_*.py: median whole-process wall time and peak RSS."""
import os
import subprocess

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def launcher(build):
    """The small C launcher that starts a command RUNS times and prints median ns and peak KiB."""
    out = os.path.join(build, 'bench-spawn')
    src = os.path.join(ROOT, 'bench', 'spawn.c')
    if not os.path.exists(out) or os.path.getmtime(out) < os.path.getmtime(src):
        subprocess.run(['cc', '-O2', '-o', out, src], check=True)
    return out


def measure(build, runs, argv):
    """Median wall seconds and the largest peak RSS (KiB) over `runs` runs of argv."""
    out = subprocess.run([launcher(build), str(runs)] + argv, check=True, capture_output=True, text=True).stdout.split()
    return int(out[0]) / 1e9, int(out[1])
