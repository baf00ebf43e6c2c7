#!/usr/bin/python3
"""Writes the expectation tables of txt_test.cpp from python3's codecs, str and re.

Run once by hand: python3 gen_data.py (in this directory). The tests read the JSON files only.
Text fields that may hold undecodable bytes are hex of the UTF-8 form with carried bytes
(surrogateescape); plain text fields are JSON strings.
"""
import json
import random
import re
import sys

HERE = sys.path[0]


def text_hex(s):
    return s.encode("utf-8", "surrogateescape").hex()


def outcome(fn):
    try:
        r = fn()
    except UnicodeDecodeError:
        return {"raises": "UnicodeDecodeError"}
    except UnicodeEncodeError:
        return {"raises": "UnicodeEncodeError"}
    except LookupError:
        return {"raises": "LookupError"}
    if isinstance(r, bytes):
        return {"hex": r.hex()}
    return {"hex": text_hex(r)}


# The composed modes and the retry of to_bytes, written out on top of the codecs.
COMPOSED = (None, "surrogate_or_replace", "surrogate_or_strict", "surrogate_then_replace")


def to_bytes(text, encoding, errors):
    mode = "surrogateescape" if errors in COMPOSED else errors
    try:
        return text.encode(encoding, mode)
    except UnicodeEncodeError:
        if errors in (None, "surrogate_then_replace"):
            t = text.encode("utf-8", "surrogateescape").decode("utf-8", "replace")
            return t.encode(encoding, "replace")
        raise


def to_text(data, encoding, errors):
    mode = "surrogateescape" if errors in COMPOSED else errors
    return data.decode(encoding, mode)


def codecs_table():
    rng = random.Random(20241115)
    utf8_inputs = [
        b"", b"plain ascii", b"caf\xe9", b"\xef\xbb\xbfBOM", "5 €, ü, 𝄞".encode(),
        b"\x80", b"\xbf\x80", b"\xc0\x80", b"\xc1\xbf", b"\xc2", b"\xc2a", b"\xe0\x80\x80", b"\xe0\xa0",
        b"\xe2\x82", b"\xe2\x82a", b"\xe2\x28\xa1", b"\xed\xa0\x80", b"\xed\x9f\xbf", b"\xef\xbf\xbf",
        b"\xf0\x8f\xbf\xbf", b"\xf0\x90\x80", b"\xf0\x9f\x98", b"\xf0\x9f\x98\x80", b"\xf4\x8f\xbf\xbf",
        b"\xf4\x90\x80\x80", b"\xf5\x80\x80\x80", b"\xf8\x88\x80\x80\x80", b"\xfe\xff", b"a\xffb\xfec",
        b"\x61\xf1\x80\x80\xe1\x80\xc2\x62\x80\x63\x80\xbf\x64",
    ]
    utf8_inputs += [bytes(rng.randrange(256) for _ in range(rng.randrange(1, 24))) for _ in range(40)]
    every_byte = bytes(range(256))
    cases = []

    def add(op, data, encoding, errors, fn):
        cases.append({"op": op, "input": data.hex() if isinstance(data, bytes) else text_hex(data),
                      "encoding": encoding, "errors": errors, **outcome(fn)})

    for data in utf8_inputs:
        for mode in ("strict", "replace", "surrogateescape"):
            add("decode", data, "utf-8", mode, lambda: data.decode("utf-8", mode))
    for enc in ("latin-1", "cp1252", "ascii", "ISO-8859-15", "utf-16-le"):
        for mode in ("strict", "replace", "surrogateescape"):
            data = every_byte if enc != "utf-16-le" else b"a\x00\x00\xd8b\x00\xac\x20\x01"
            add("decode", data, enc, mode, lambda: data.decode(enc, mode))
    texts = ["plain", "caf\udce9", "5 €", "é and ü", "€\udc80x", "‚ƒ„ œ Ÿ", "\x81\x8d", "𝄞", "ÿ\u0100"]
    for enc in ("utf-8", "latin-1", "cp1252", "ascii", "ISO-8859-15", "utf-16-le"):
        for t in texts:
            for mode in ("strict", "replace", "surrogateescape"):
                add("encode", t, enc, mode, lambda: t.encode(enc, mode))
            for errors in COMPOSED + ("strict", "replace"):
                add("to_bytes", t, enc, errors, lambda: to_bytes(t, enc, errors))
    for enc in ("utf8", "UTF-8", "cp1252", "ascii", "latin1"):
        for data in (b"caf\xe9", b"\x81ok\x9d", b"\xef\xbb\xbfx", every_byte):
            for errors in COMPOSED + ("strict", "replace"):
                add("to_text", data, enc, errors, lambda: to_text(data, enc, errors))
    for name in ("no-such-codec", "utf-9"):
        add("decode", b"abc", name, "strict", lambda: b"abc".decode(name))
        add("encode", "abc", name, "strict", lambda: "abc".encode(name))
    return cases


def ranges(cps):
    out = []
    for c in cps:
        if out and out[-1][1] == c - 1:
            out[-1][1] = c
        else:
            out.append([c, c])
    return out


def char_tables():
    every = [c for c in range(0x110000) if not 0xD800 <= c <= 0xDFFF]
    space = [c for c in every if chr(c).isspace()]
    breaks = [c for c in every if len(("a" + chr(c) + "b").splitlines()) == 2]
    return {"space": ranges(space), "linebreak": ranges(breaks)}


def match_entry(m, s):
    if m is None:
        return None

    def bspan(a, b):
        return [len(s[:a].encode()), len(s[:b].encode())] if a >= 0 else None

    return {"span": bspan(*m.span()),
            "groups": [m.group(i) for i in range(1, (m.re.groups or 0) + 1)],
            "named": {k: v for k, v in m.groupdict().items()}}


FLAGS = {"": 0, "i": re.I, "m": re.M, "s": re.S, "x": re.X}


def regex_table():
    rows = [
        # pattern, flags, op, subject[, repl]
        ("(token|password)=([^&]+)", "", "sub", "https://h/x?access_token=abc&password=a=b&c&Token=z&token=", r"\1********"),
        ("(token|password)=([^&]+)", "", "search", "u?x=1&password=s3cr3t"),
        ("<[^<]+?>", "", "sub", "a <b>bold</b> <<x> <a\nhref='>'>t</a> <>", ""),
        (r"[^0-9\.-]", "", "sub", "1.2.3alpha-rc1", ""),
        (r"[^0-9\.]", "", "sub", "2.6.12rc1-x", ""),
        (r"N (\d+\.\d+\.\d+)", "", "search", "OpenVPN 2.6.12 x86_64-pc-linux-gnu"),
        (r"N (\d+\.\d+\.\d+)", "", "search", "OpenVPN  2.6.12"),
        (r"(?P<number>\d*\.?\d*)(?P<unit>%|K|M|G|T|P)?(?P<method>USED|FREE)?", "i", "match", "80%free"),
        (r"(?P<number>\d*\.?\d*)(?P<unit>%|K|M|G|T|P)?(?P<method>USED|FREE)?", "i", "match", "12.5Gused"),
        (r"(?P<number>\d*\.?\d*)(?P<unit>%|K|M|G|T|P)?(?P<method>USED|FREE)?", "i", "match", "xyz"),
        ("(?i)example", "", "search", "An EXAMPLE line"),
        ("^(?!.*example).*$", "", "match", "a line without it"),
        ("^(?!.*example).*$", "", "match", "an example line"),
        ("(?: ab)*", "", "match", " ab abx"),
        ("time", "i", "search", "W32Time"),
        ("time", "", "search", "W32Time"),
        ("^b", "", "search", "abc"),
        ("b", "", "search", "abc"),
        ("b", "", "match", "abc"),
        ("a", "", "match", "abc"),
        ("", "", "match", "abc"),
        ("abc$", "", "search", "abc\n"),
        ("abc$", "", "search", "abc\n\n"),
        (r"abc\Z", "", "search", "abc\n"),
        (r"abc\Z", "", "search", "abc"),
        (r"\Aabc", "", "search", "xabc"),
        ("^b$", "m", "search", "a\nb\nc"),
        ("^", "m", "findall", "a\nb\n"),
        ("$", "", "findall", "a\nb\n"),
        ("a.c", "", "search", "a\nc"),
        ("a.c", "s", "search", "a\nc"),
        ("x*", "", "findall", "abxd"),
        ("x*", "", "sub", "abxd", "-"),
        (r"\w+", "", "findall", "héllo wörld_1 ĳ 42"),
        (r"\d+", "", "findall", "a12 ٣٤ 5"),
        (r"\bfoo\b", "", "findall", "foo foobar föo foo."),
        (r"\s+", "", "sub", "a \t\x1c\x1fb\u00a0\u2028c\x85d", "_"),
        (r"\S+", "", "findall", "a \x1e b\u3000c"),
        (r"[\s,]+", "", "sub", "a, b\x1dc", "|"),
        (r"(?P<y>\d{4})-(?P<m>\d\d)-(?P<d>\d\d)", "", "match", "2025-03-08 10:15"),
        (r"(?P<y>\d{4})-(?P=y)", "", "search", "x 2024-2024"),
        (r"(?P<w>\w+) (?P=w)", "", "sub", "hello hello world", r"\g<w>"),
        (r"(\w+)@(\w+)", "", "sub", "a@b c@d", r"\2 at \1\n"),
        (r"(\w+)@(\w+)", "", "sub", "a@b", r"\g<0>|\g<2>"),
        ("a{,2}b", "", "findall", "aaab b ab"),
        (r"\u00e9+", "", "search", "caféé!"),
        (r"\U0001d11e", "", "search", "clef 𝄞"),
        (r"[]a]+", "", "search", "x]a]y"),
        (r"[^]a]+", "", "search", "]a]xy"),
        ("CAFÉ", "i", "search", "café"),
        ("(a)|(b)", "", "match", "b"),
        ("a  b # comment", "x", "search", "xab"),
        ("a # [not a class\n \\s b", "x", "search", "xa b"),
        (r"(\d+)\.(\d+)", "", "findall", "1.2 3.45 6."),
    ]
    out = []
    for row in rows:
        pat, fl, op, subj = row[:4]
        rx = re.compile(pat, FLAGS[fl])
        e = {"pattern": pat, "flags": fl, "op": op, "subject": subj}
        if op == "match":
            e["expect"] = match_entry(rx.match(subj), subj)
        elif op == "search":
            e["expect"] = match_entry(rx.search(subj), subj)
        elif op == "findall":
            e["expect"] = [match_entry(m, subj)["span"] for m in rx.finditer(subj)]
        else:
            e["repl"] = row[4]
            e["expect"] = rx.sub(row[4], subj)
        out.append(e)
    bad = ["(", "a)", "[a", "*a", "a{2,1}", "(?P<n>a)(?P<n>b)", r"(?P=x)", "a**"]
    for pat in bad:
        try:
            re.compile(pat)
            raise SystemExit("expected an error: " + pat)
        except re.error:
            out.append({"pattern": pat, "flags": "", "op": "error"})
    return out


def main():
    for name, data in (("codecs.json", codecs_table()), ("chars.json", char_tables()),
                       ("regex.json", regex_table())):
        with open(f"{HERE}/{name}", "w", encoding="utf-8") as f:
            json.dump(data, f, ensure_ascii=False, indent=0)
            f.write("\n")


main()
