#!/usr/bin/python3
"""Writes the built-in end-of-life table as constant C++ data.

Usage: gen_eolcatalog.py INPUT.json OUTPUT.inc

The keys are emitted as ZV_EOL_BASE_URL "/<name>.json" (the setting is the API's address, which
ends in "/api"), so the including translation unit decides the base address.
"""
import json
import sys


def cstr(text):
    out = []
    for ch in text.encode("utf-8"):
        if ch in (0x22, 0x5C):
            out.append("\\" + chr(ch))
        elif 0x20 <= ch < 0x7F and ch != 0x3F:  # no '?' so no trigraph surprises
            out.append(chr(ch))
        else:
            out.append("\\%03o" % ch)
    return '"' + "".join(out) + '"'


def field(name, value):
    if value is None:
        return "{%s, Kind::null, false, {}}" % cstr(name)
    if isinstance(value, bool):
        return "{%s, Kind::boolean, %s, {}}" % (cstr(name), "true" if value else "false")
    if isinstance(value, str):
        return "{%s, Kind::text, false, %s}" % (cstr(name), cstr(value))
    raise SystemExit("unsupported value for %r: %r" % (name, value))


def main():
    src, dst = sys.argv[1], sys.argv[2]
    with open(src, encoding="utf-8") as f:
        data = json.load(f)
    if not isinstance(data, dict):
        raise SystemExit("top level must be an object of product lists")
    lines = ["// Generated from %s; do not edit." % src.rsplit("/", 1)[-1], ""]
    products = []
    for pi, (name, records) in enumerate(data.items()):
        if not isinstance(records, list) or not records:
            raise SystemExit("product %r needs a non-empty list" % name)
        recs = []
        for ri, rec in enumerate(records):
            ident = "f%d_%d" % (pi, ri)
            body = ",\n    ".join(field(k, v) for k, v in rec.items())
            lines.append("constexpr Field %s[] = {\n    %s};" % (ident, body))
            recs.append("Record{%s}" % ident)
        lines.append("constexpr Record r%d[] = {%s};" % (pi, ", ".join(recs)))
        products.append('Product{ZV_EOL_BASE_URL "/" %s ".json", r%d}' % (cstr(name), pi))
    lines.append("constexpr Product products[] = {\n    %s};" % ",\n    ".join(products))
    text = "\n".join(lines) + "\n"
    try:
        with open(dst, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(dst, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
