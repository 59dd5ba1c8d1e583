#!/usr/bin/env python3
"""Write the DOC file: the documentation of primitives and native variables.

Usage: make_doc.py SRCDIR OUTFILE

Collects the `doc: /* ... */' texts of every DEFUN and DEFVAR_* under
SRCDIR and writes them as records: the byte 0x1F, "F" (a function) or "V"
(a variable), the name, a newline, then the text.  Each source file starts
with an "S" record naming it.  Inside a text the bytes 0x01, 0x00 and 0x1F
are written as 0x01 0x01, 0x01 "0" and 0x01 "_".  The file is rewritten
only when its contents change.
"""
import os
import re
import sys

NAME = r'"((?:[^"\\]|\\.)*)"'
DOC = r'doc:\s*/\*(.*?)\*/'
DEFUN = re.compile(r'\bDEFUN\s*\(\s*' + NAME + r'\s*,.*?' + DOC, re.S)
DEFVAR = re.compile(r'\bDEFVAR_(?:LISP|LISP_NOPRO|INT|BOOL|PER_BUFFER|KBOARD)\s*\(\s*' + NAME
                    + r'\s*,[^;]*?' + DOC, re.S)


def c_string(text):
    return bytes(text, 'utf-8').decode('unicode_escape').encode('latin-1')


def escape(data):
    return (data.replace(b'\x01', b'\x01\x01').replace(b'\x00', b'\x010')
            .replace(b'\x1f', b'\x01_'))


def records(srcdir):
    paths = []
    for root, _, names in os.walk(srcdir):
        paths += [os.path.join(root, n) for n in names if n.endswith('.cpp')]
    for path in sorted(paths):
        with open(path, encoding='utf-8') as f:
            text = f.read()
        found = []
        for kind, pattern in (('F', DEFUN), ('V', DEFVAR)):
            for m in pattern.finditer(text):
                found.append((m.start(), kind, m.group(1), m.group(2)))
        if not found:
            continue
        stem = os.path.splitext(os.path.basename(path))[0]
        yield b'\x1fS' + stem.encode() + b'.o\n'
        for _, kind, name, doc in sorted(found):
            # The comment opener is followed by one space before the text.
            body = doc[1:] if doc.startswith(' ') else doc
            body = body.rstrip()
            yield (b'\x1f' + kind.encode() + c_string(name) + b'\n'
                   + escape(body.encode('utf-8')))


def main():
    srcdir, out = sys.argv[1], sys.argv[2]
    data = b''.join(records(srcdir))
    try:
        with open(out, 'rb') as f:
            if f.read() == data:
                return
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(out) or '.', exist_ok=True)
    tmp = out + '.tmp'
    with open(tmp, 'wb') as f:
        f.write(data)
    os.replace(tmp, out)


if __name__ == '__main__':
    main()
