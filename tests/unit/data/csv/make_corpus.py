#!/usr/bin/python3
"""Writes the CSV corpus and, with python3's csv module as the oracle, expected.json.

Run from anywhere; the C++ test only reads the committed files. File names in the expected
messages are relative to tests/unit, the working directory of the unit tests.
"""
import csv
import json
import os

HERE = os.path.dirname(os.path.abspath(__file__))
PREFIX = 'data/csv/'

CORPUS = {
    'basic.csv': b'a,b,c\r\n1,2,3\r\n4,5,6',
    'quoted.csv': b'name,note\n"x, y","say ""hi"""\n"multi\r\nline","lone\rcr\nlf"\n',
    'stray.csv': b'a"b,"c"d,"e"""\n "sp", x"\n"q""\n',
    'blank.csv': b'h1,h2\n\n , \n,\n\t,x\n\r\n,\xe2\x80\x83\n',
    'newlines.csv': b'a,b\rc,d\r\ne,f\ng',
    'eof_in_quote.csv': b'a,"open\nstill',
    'header_only.csv': b'h1,h2\n',
    'ragged.csv': b'a,b,a\n1\n1,2,3,4\n',
    'other_dialect.csv': "k\u00a7v\n'a\u00a7b'\u00a7'it''s'\n\u00e4\u00a7'x\ny'\n".encode(),
    'nul.csv': b'a\x00b,c\n',
    'empty.csv': b'',
}
DIALECT = {'other_dialect.csv': ('\u00a7', "'")}
NEWLINES = [None, '', '\n', '\r', '\r\n']


def cells_blank(cells):
    return all(not c.strip() for c in cells)


class Recording:
    """Wraps a csv reader and keeps the cells of the last record it gave."""

    def __init__(self, reader):
        self.reader = reader
        self.last = None

    def __iter__(self):
        return self

    def __next__(self):
        self.last = next(self.reader)
        return self.last

    @property
    def line_num(self):
        return self.reader.line_num


def read_csv(filename, delimiter, quotechar, newline, as_dict, skip_empty_rows):
    reader = None
    try:
        with open(filename, newline=newline, encoding='utf-8') as f:
            if as_dict:
                dr = csv.DictReader(f, delimiter=delimiter, quotechar=quotechar)
                reader = dr.reader = Recording(dr.reader)
                out = []
                for d in dr:
                    # Blankness is judged on the cells as read, not on the dict.
                    if skip_empty_rows and cells_blank(reader.last):
                        continue
                    # Surplus cells go under the key "".
                    out.append([[('' if k is None else k), v] for k, v in d.items()])
                return {'ok': True, 'value': out}
            reader = csv.reader(f, delimiter=delimiter, quotechar=quotechar)
            out = [row for row in reader if not (skip_empty_rows and cells_blank(row))]
            return {'ok': True, 'value': out}
    except csv.Error as e:
        return {'ok': False, 'message': 'CSV error in file {}, line {}: {}'.format(filename, reader.line_num, e)}


def main():
    cases = []
    for name, data in CORPUS.items():
        with open(os.path.join(HERE, name), 'wb') as f:
            f.write(data)
    cwd = os.getcwd()
    os.chdir(os.path.dirname(HERE))  # tests/unit/data
    os.chdir('..')
    try:
        for name in CORPUS:
            delimiter, quotechar = DIALECT.get(name, (',', '"'))
            for newline in NEWLINES:
                for as_dict in (False, True):
                    for skip in (False, True):
                        r = read_csv(PREFIX + name, delimiter, quotechar, newline, as_dict, skip)
                        r.update(file=PREFIX + name, delimiter=delimiter, quotechar=quotechar, newline=newline,
                                 as_dict=as_dict, skip_empty_rows=skip)
                        cases.append(r)
    finally:
        os.chdir(cwd)
    with open(os.path.join(HERE, 'expected.json'), 'w', encoding='utf-8') as f:
        json.dump(cases, f, ensure_ascii=True, indent=0)
        f.write('\n')


if __name__ == '__main__':
    main()
