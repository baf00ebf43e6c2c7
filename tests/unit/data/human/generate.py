#!/usr/bin/python3
"""Builds the expectation tables of human_test.cpp from python3's own % formatting and floats.

Run once by hand (python3 generate.py) and commit the output; the tests never run it.
"""
import json
import math
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))

TEMPLATES = [
    "%(value).1f%(symbol)s", "%(value).0f", "%(value).2f", "%(value).3f", "%(value)f", "%(value).20f",
    "%(value).f", "%(value)#.0f", "%(value)lf", "%(value)F",
    "%(value)e", "%(value).2e", "%(value)#.0e", "%(value)E",
    "%(value)g", "%(value).3g", "%(value).17g", "%(value)#g", "%(value)G",
    "%(value)10.2f|", "%(value)-10.2f|", "%(value)+.1f", "%(value) .1f", "%(value)010.1f", "%(value)-010.1f|",
    "%(value)s", "%(value)r", "%(value)8s|", "%(value).2s",
    "%(value)d", "%(value)i", "%(value)u", "%(value)5d", "%(value)05d", "%(value).3d", "%(value)+d", "%(value) d",
    "%(value)-6d|",
    "%(value)x", "%(value)#x", "%(value)#08X", "%(value)o", "%(value)#o", "%(value)+#6x", "%(value)c",
    "%(symbol)5s|", "%(symbol)-5s|", "%(symbol).1s", "%(symbol)r", "%(symbol)c", "%(symbol)d", "%(symbol)x",
    "%(symbol)f", "%% %(value).1f%%", "<%(value)s %(symbol)s>",
    "%(nothing)s", "%(value)q", "%(value)", "%(value", "%(value)%", "%(value)*d",
]

ERRORS = {OverflowError: "ValueError", ValueError: "ValueError", TypeError: "TypeError", KeyError: "KeyError"}


def float_values():
    vals = [0.0, -0.0, 0.5, 0.25, 0.125, 0.375, 1.25, 1.75, 2.5, 2.675, 9.95, 99.95, 999.95, 1023.95,
            1e-7, 5e-324, 1.5, 3.0, 1024.0, 1048575.0, 123456.789, 1e16, 1e22, 2.0 ** 63, 1e280,
            -0.5, -1.25, -2.5, -1023.95, -1e300, float("nan"), float("inf"), float("-inf")]
    rnd = random.Random(20240330)
    for _ in range(12):
        vals.append(rnd.uniform(0, 1024))
    for _ in range(12):
        vals.append(rnd.randrange(1, 1 << 20) / (1 << rnd.randrange(1, 12)))  # exact binary fractions
    for _ in range(8):
        vals.append(rnd.uniform(1024, 1e12))
    return vals


INT_VALUES = [0, 1, 7, 65, 255, 1023, -1, -42, -255, -9223372036854775808]


def case(n):
    """The input that makes the template's value exactly `n`, and the symbol it comes with."""
    if isinstance(n, int):
        return n, "B"
    if n >= 1024:  # inf included: it stays in the largest unit
        return n * 2.0 ** 80, "YiB"
    return n, "B"


def format_rows():
    rows = []
    for tmpl in TEMPLATES:
        for v in float_values() + INT_VALUES:
            n, symbol = case(v)
            row = {"template": tmpl, "kind": "int" if isinstance(n, int) else "float", "n": repr(n)}
            try:
                row["out"] = tmpl % {"value": v, "symbol": symbol}
            except (OverflowError, ValueError, TypeError, KeyError) as e:
                row["error"] = ERRORS[type(e)]
            rows.append(row)
    return rows


def number2human(n):
    n = float(n)
    index = 0 if n == 0 else min(max(math.floor(math.log10(abs(n)) / 3), 0), 8)
    return "%.1f%s" % (n / float(10 ** (3 * index)), ["", "K", "M", "G", "T", "P", "E", "Z", "Y"][index])


def number_rows():
    rnd = random.Random(1109)
    vals = [999.95, 999.949, 1e3 - 1e-13, 999999.9, 1e24, 1e25, 5e-324, -0.04, -0.05, 0.05, 0.15, 0.25, 0.35]
    vals += [10.0 ** k * m for k in range(0, 27) for m in (1.0, 1.05, 1.25, 9.95, 9.9999)]
    vals += [rnd.uniform(-1e15, 1e15) for _ in range(40)] + [math.ldexp(rnd.random(), rnd.randrange(-40, 90)) for _ in range(40)]
    return [{"n": repr(v), "out": number2human(v)} for v in vals]


def seconds2human(seconds, keep_short, full_name):
    units = [("Y", "years", 31536000), ("M", "months", 2592000), ("W", "weeks", 604800), ("D", "days", 86400),
             ("h", "hours", 3600), ("m", "minutes", 60), ("s", "seconds", 1), ("ms", "millisecs", 0.001),
             ("us", "microsecs", 0.000001), ("ns", "nanosecs", 0.000000001), ("ps", "picosecs", 0.000000000001)]
    rest = float(seconds)
    parts = []
    for symbol, name, factor in units:
        q = rest // factor  # python's float floor division is the quotient the remainder agrees with
        if q == 0:
            continue
        rest = rest - q * factor
        word = name if full_name else symbol
        if full_name and q == 1:
            word = word[:-1]
        parts.append("%d%s" % (int(q), word))
    if keep_short:
        parts = parts[:2]
    return " ".join(parts)


def seconds_rows():
    rnd = random.Random(86400)
    vals = [0.5, 1.5, 0.001, 0.0015, 1e-6, 2.5e-10, 7e-12, 59.999, 3599.5, 86399.999, -0.5, -1.5, -86400.25, 1e15,
            1e20, 1e300, -1e300, 1387775.125, 31536000.0 * 1000 + 0.75]
    vals += [rnd.uniform(0, 1e9) for _ in range(30)] + [rnd.uniform(-1e6, 0) for _ in range(10)]
    vals += [rnd.random() for _ in range(10)] + [float(rnd.randrange(0, 1 << 53)) for _ in range(10)]
    rows = []
    for v in vals:
        for keep_short in (True, False):
            for full_name in (False, True):
                rows.append({"n": repr(v), "keep_short": keep_short, "full_name": full_name,
                             "out": seconds2human(v, keep_short, full_name)})
    return rows


def write(name, rows):
    with open(os.path.join(HERE, name), "w", encoding="utf-8") as f:
        for row in rows:
            f.write(json.dumps(row, ensure_ascii=False) + "\n")


if __name__ == "__main__":
    write("format.jsonl", format_rows())
    write("number2human.jsonl", number_rows())
    write("seconds2human.jsonl", seconds_rows())
