#!/usr/bin/env python3
"""Builds float_repr.tsv: hex form and Python's repr of doubles, the oracle for the shortest
round-trip text form. Run once by hand; the table is committed."""
import math
import random
import struct

random.seed(20261231)
values = [0.0, -0.0, 1.0, -1.0, 0.1, 0.5, 2.5, 45.3, 80.0, 2.612, 100000.0, 1e15, 1e16, 1.5e16, 123456789012345678.0,
          1e-4, 1e-5, 0.00012345, 1.2345e-5, 5e-324, 1.7976931348623157e308, 2.2250738585072014e-308, 1 / 3, 2 / 3,
          9.999999999999999e15, 1e22, 1e23, 0.3, 1.1, 2.675, 99.99, 1234.5678, 4.35, 0.001, 12345678.9]
for _ in range(300):
    values.append(struct.unpack('<d', struct.pack('<Q', random.getrandbits(64)))[0])
for _ in range(300):
    values.append(round(random.uniform(-1e6, 1e6), random.randint(0, 6)))
for e in range(-8, 20):
    values.append(10.0 ** e)
    values.append(1.5 * 10.0 ** e)
with open('float_repr.tsv', 'w') as out:
    for v in values:
        if math.isnan(v) or math.isinf(v):
            continue
        out.write(f'{v.hex()}\t{v!r}\n')
