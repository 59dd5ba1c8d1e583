#!/usr/bin/python3
"""Write the docfetch benchmark's DOC file into DIR: the function records
of the build's etc/DOC, spread over about 1 MB by filler records, and
DIR/names.tl setting docfetch-names to the functions in file order.
Primitives with C names (internal watchers, not reachable by name) are
left out, and so are those that the Lisp library defines again (their
documentation is then the Lisp definition's).

Usage: gen.py TOP DIR"""
import glob
import re
import sys

top, out = sys.argv[1], sys.argv[2]
with open(top + '/etc/DOC', 'rb') as f:
    recs = [r for r in f.read().split(b'\037')[1:] if r[:1] == b'F']
redefined = set()
for path in glob.glob(top + '/lisp/**/*.tl', recursive=True):
    with open(path, 'rb') as f:
        redefined.update(re.findall(rb"\((?:defun|defsubst|defmacro|defalias ')\s*([^\s()']+)", f.read()))
recs = [r for r in recs if b'_' not in r.split(b'\n', 1)[0]
        and r.split(b'\n', 1)[0][1:] not in redefined]
target = 1 << 20
pad = max(0, (target - sum(len(r) + 1 for r in recs)) // len(recs))
data = b''.join(b'\037' + r + b'\037Sfiller.o\n' + b'.' * max(0, pad - 12) for r in recs)
with open(out + '/DOC', 'wb') as f:
    f.write(data)
with open(out + '/names.tl', 'w') as f:
    f.write("(setq docfetch-names '(" + ' '.join(r.split(b'\n', 1)[0][1:].decode() for r in recs)
            + '))\n')
