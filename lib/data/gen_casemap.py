#!/usr/bin/env python3
"""Prints the case-mapping tables of lib/unicode.cpp from this Python's str.lower/str.upper
applied to single code points. Run by hand when the Unicode version should move; the output
replaces the block between the "case tables" markers."""
import sys
import unicodedata


def mapping(fn):
    single, multi = {}, {}
    for c in range(0x110000):
        if 0xD800 <= c <= 0xDFFF:
            continue
        m = fn(chr(c))
        if m == chr(c):
            continue
        if len(m) == 1:
            single[c] = ord(m) - c
        else:
            multi[c] = [ord(x) for x in m]
    return single, multi


def runs(single):
    out = []  # [first, last, delta, stride]
    for c in sorted(single):
        d = single[c]
        if out:
            r = out[-1]
            stride = c - r[1]
            if r[2] == d and ((r[0] == r[1] and stride in (1, 2)) or stride == r[3]) and (stride == 1 or (c - 1) not in single):
                if r[0] == r[1]:
                    r[3] = stride
                r[1] = c
                continue
        out.append([c, c, d, 1])
    return out


def check(single, multi, table):
    import bisect
    firsts = [r[0] for r in table]
    for c in range(0x110000):
        if 0xD800 <= c <= 0xDFFF:
            continue
        want = single.get(c, 0)
        i = bisect.bisect_right(firsts, c) - 1
        got = 0
        if i >= 0:
            f, l, d, s = table[i]
            if c <= l and (c - f) % s == 0:
                got = d
        if c in multi:
            continue
        assert got == want, hex(c)


def print_table(decl, items):
    print(decl + " = {")
    line = "   "
    for item in items:
        item = " " + item + ","
        if len(line) + len(item) > 116:
            print(line)
            line = "   "
        line += item
    print(line)
    print("};")


def emit(name, fn):
    single, multi = mapping(fn)
    table = runs(single)
    check(single, multi, table)
    print_table(f"constexpr CaseRun {name}_RUNS[]", (f"{{0x{f:X}, 0x{l:X}, {d}, {s}}}" for f, l, d, s in table))
    print_table(f"constexpr CaseSpecial {name}_SPECIAL[]",
                ("{0x%X, {%s}}" % (c, ", ".join(f"0x{x:X}" for x in multi[c])) for c in sorted(multi)))


print(f"// case tables: Unicode {unicodedata.unidata_version}, from lib/data/gen_casemap.py")
emit("LOWER", str.lower)
emit("UPPER", str.upper)
print("// end of case tables")
