"""Option-value converters through the real option frame: each run of the test program is
compared on stdout, stderr and exit code."""
import os
import subprocess
import sys

PROG = os.path.join(os.environ["ZV_BINARY_DIR"], "tests", "progs", "convcheck")

NONE = "int=None float=None str=None range=None list=None threshold=None test=None\n"


def usage_error(text):
    return "usage: convcheck [OPTIONS]\nconvcheck: error: " + text + "\n"


CASES = [
    # (arguments, stdout, stderr, exit code)
    ([], NONE, "", 0),
    (["--int", "+30"], NONE.replace("int=None", "int=30"), "", 0),
    (["--int", "-5"], NONE.replace("int=None", "int=-5"), "", 0),
    (["--int=-5", "--int", " 7 "], NONE.replace("int=None", "int=7"), "", 0),
    (["--int", "NONE"], NONE, "", 0),
    (["--int", "9.5"], "", usage_error("argument --int: invalid int_or_none value: '9.5'"), 3),
    (["--int", " none"], "", usage_error("argument --int: invalid int_or_none value: ' none'"), 3),
    (["--float", "-1e3"], NONE.replace("float=None", "float=-1000.0"), "", 0),
    (["--float", "None"], NONE, "", 0),
    (["--float", "abc"], "", usage_error("argument --float: invalid float_or_none value: 'abc'"), 3),
    (["--str", "nOnE"], NONE, "", 0),
    (["--str", " none "], NONE.replace("str=None", "str=' none '"), "", 0),
    (["-r", "-10:-5"], NONE.replace("range=None", "range='-10:-5'"), "", 0),
    (["--range", "no:such:range"], NONE.replace("range=None", "range='no:such:range'"), "", 0),
    (["--list", ' a, "b ,c" ,,'], NONE.replace("list=None", "list=['a', '\"b', 'c\"', '', '']"), "", 0),
    (["--list", ""], NONE.replace("list=None", "list=['']"), "", 0),
    (["--test", "out.txt,err.txt,0"], NONE.replace("test=None", "test=['out.txt', 'err.txt', '0']"), "", 0),
    (["--threshold", "9.5gfree"], NONE.replace("threshold=None", "threshold=['9.5', 'G', 'FREE']"), "", 0),
    (["--threshold", "FREE"], NONE.replace("threshold=None", "threshold=['FREE', '%', 'USED']"), "", 0),
]


def main():
    failed = 0
    for argv, out, err, rc in CASES:
        p = subprocess.run([PROG] + argv, capture_output=True, text=True, timeout=10)
        got = (p.stdout, p.stderr, p.returncode)
        if got != (out, err, rc):
            failed += 1
            print("FAIL", argv, "\n  want", (out, err, rc), "\n  got ", got)
    help_text = subprocess.run([PROG, "--help"], capture_output=True, text=True, timeout=10)
    if help_text.returncode != 3 or "--int INT" not in help_text.stdout or "Default: None" not in help_text.stdout:
        failed += 1
        print("FAIL --help", help_text)
    total = len(CASES) + 1
    print(f"{total - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
