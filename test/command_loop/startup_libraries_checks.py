#!/usr/bin/python3
"""The libraries that a run does not need at start-up (libxml2, SQLite,
tree-sitter, zlib, the ACL library, fontconfig and FreeType, the image
decoders, terminfo, and what they bring: the Unicode library, the shared C++
runtime, libpng) are opened on first use (the font libraries with the first
window-system frame's fonts, terminfo with the first text terminal), judged from
/proc/self/maps of the running editor; their results agree with Debian's
Python; and a library that cannot be opened gives a clear Lisp error (for
ACLs, "not supported") in a run that otherwise works.

Usage: startup_libraries_checks.py TOLVA
"""
import gzip
import os
import sqlite3
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import tolva_checks as tc  # noqa: E402

tc.setup(sys.argv[1])
GRAMMARS = os.path.join(os.path.dirname(os.path.abspath(sys.argv[1])), 'tree-sitter')

LIBRARIES = ['libasan', 'libxml2', 'libicuuc', 'libsqlite3', 'libtree-sitter', 'libz',
             'libacl', 'libstdc++', 'libfontconfig', 'libfreetype', 'libharfbuzz',
             # The image decoders.
             'libpng16', 'libjpeg', 'libtiff', 'libwebp', 'librsvg-2',
             # Terminfo, opened with the first text terminal.
             'libtinfo']

# Which of LIBRARIES the process has mapped, by the start of the file name
# of each mapping.
PRELUDE = r'''
(defun mapped-libraries ()
  (let ((found nil))
    (set-buffer (get-buffer-create " maps"))
    (erase-buffer)
    (insert-file-contents "/proc/self/maps")
    (dolist (name (list %s))
      (goto-char (point-min))
      (when (search-forward (concat "/" name ".so") nil t)
        (setq found (cons name found))))
    (nreverse found)))
''' % ' '.join(tc.lisp_str(n) for n in LIBRARIES)

d = tc.fresh()
TEXT = b'gzip text, decompressed in place\n' * 50
# The gzip data as a unibyte Lisp string: every byte an octal escape.
GZ = '"' + ''.join('\\%03o' % b for b in gzip.compress(TEXT)) + '"'
plain = os.path.join(d, 'plain')
with open(plain, 'w') as f:
    f.write('x\n')

# A plain run maps none of them (a sanitized build maps the shared C++
# runtime for the sanitizer); each use brings in its own library.  One
# line per step: the step's value, then what is mapped after it.
rc, out, err = tc.run(r'''
(setq treesit-extra-load-path (list %s))
(prin1 (mapped-libraries)) (terpri)
(prin1 (sqlite-version)) (terpri)
(prin1 (mapped-libraries)) (terpri)
(set-buffer (get-buffer-create "x"))
(insert "<a x=\"1\">hi<b/><!--c--></a>")
(prin1 (libxml-parse-xml-region (point-min) (point-max))) (terpri)
(prin1 (mapped-libraries)) (terpri)
(erase-buffer)
(insert "[1, {\"k\": null}]")
(prin1 (treesit-node-type (treesit-parser-root-node (treesit-parser-create 'json)))) (terpri)
(prin1 (mapped-libraries)) (terpri)
(set-buffer (get-buffer-create "z"))
(set-buffer-multibyte nil)
(insert %s)
(prin1 (list (zlib-decompress-region (point-min) (point-max))
             (string-equal (buffer-string) %s)))
(terpri)
(prin1 (mapped-libraries)) (terpri)
(prin1 (file-acl %s)) (terpri)
(prin1 (mapped-libraries)) (terpri)
''' % (tc.lisp_str(GRAMMARS), GZ, tc.lisp_str(TEXT.decode()), tc.lisp_str(plain)),
    prelude=PRELUDE)
lines = out.split('\n')
asan = '"libasan"' in (lines[0] if lines else '')


def mapped(i):
    """The libraries of interest mapped on line I, leaving out the
    sanitizer's own."""
    got = set(n for n in LIBRARIES if i < len(lines) and '"%s"' % n in lines[i])
    return got - {'libasan', 'libstdc++'} if asan else got


# What the executable links brings its own needs from the start (were
# FreeType linked, its PNG support would bring zlib).
ldd = subprocess.run(['ldd', sys.argv[1]], capture_output=True, text=True).stdout
linked = set(n for n in LIBRARIES if '/%s.so' % n in ldd) - {'libstdc++'}

tc.check('font libraries not linked', linked & {'libfontconfig', 'libfreetype', 'libharfbuzz', 'libpng16'},
         set())
tc.check('terminfo not linked', 'libtinfo' in linked, False)
tc.check('nothing at start', mapped(0) - linked, set())
tc.check('sqlite version, as Python links it', lines[1:2], [tc.lisp_str(sqlite3.sqlite_version)])
tc.check('after SQLite', mapped(2) - linked, {'libsqlite3'})
tc.check('xml tree', lines[3:4], ['(a ((x . "1")) "hi" (b nil) (comment nil "c"))'])
tc.check('after XML: the parser and what it needs',
         mapped(4) >= {'libsqlite3', 'libxml2', 'libicuuc'}
         and not mapped(4) & {'libtree-sitter', 'libacl'}, True)
tc.check('json root node', lines[5:6], ['"document"'])
tc.check('after tree-sitter', 'libtree-sitter' in mapped(6) and 'libacl' not in mapped(6), True)
tc.check('gzip data decompressed in place', lines[7:8], ['(t t)'])
tc.check('after decompression', 'libz' in mapped(8) and 'libacl' not in mapped(8), True)
tc.check('plain file has no ACL', lines[9:10], ['nil'])
tc.check('after an ACL query', 'libacl' in mapped(10), True)

# SQLite through the forwarders, every column type and a bound blob,
# against Python's own module on the same database file.
db = os.path.join(d, 'd.sqlite')
rc, out, err = tc.run(r'''
(let ((db (sqlite-open %s)))
  (sqlite-execute db "create table t (i integer, r real, s text, b blob, n)")
  (sqlite-execute db "insert into t values (?, ?, ?, ?, ?)"
                  (list 42 2.5 "\u00e9t\u00e9"
                        (propertize (string-to-unibyte "\377\0x") 'coding-system 'binary)
                        nil))
  (prin1 (list (sqlite-select db "select i, r, s, length(b), n from t")
               (sqlite-select db "select count(*) from t")))
  (sqlite-close db))
''' % tc.lisp_str(db))
con = sqlite3.connect(db)
row = con.execute('select i, r, s, b, n from t').fetchone()
con.close()
tc.check('sqlite values seen by python', row, (42, 2.5, '\u00e9t\u00e9', b'\xff\x00x', None))
tc.check('sqlite values seen by tolva', out, '(((42 2.5 "\u00e9t\u00e9" 3 nil)) ((1)))')

# Libraries that cannot be opened: the run starts and works, the
# availability tests say nil, each use is a clear error (again on a second
# try), ACLs count as not supported, and the exit is clean.
bogus = tc.fresh()
# A library the executable links cannot be replaced: the run would not
# start.
for name in ('libsqlite3.so.0', 'libxml2.so.2', 'libtree-sitter.so.0', 'libz.so.1',
             'libacl.so.1'):
    if name.split('.so')[0] in linked:
        continue
    with open(os.path.join(bogus, name), 'w') as f:
        f.write('not a library\n')
rc, out, err = tc.run(r'''
(defun error-head (thunk prefix)
  (condition-case e (progn (funcall thunk) 'no-error)
    (error (and (stringp (car (cdr e)))
                (eq t (compare-strings prefix nil nil (car (cdr e)) 0 (length prefix)))))))
(setq treesit-extra-load-path (list %s))
(set-buffer (get-buffer-create "x"))
(insert "<a/>")
(prin1 (list (sqlite-available-p) (libxml-available-p) (treesit-available-p)
             (zlib-available-p)
             (error-head (lambda () (sqlite-open)) "SQLite support is not available: ")
             (error-head (lambda () (sqlite-version)) "SQLite support is not available: ")
             (error-head (lambda () (libxml-parse-xml-region 1 5))
                         "XML support is not available: ")
             (error-head (lambda () (libxml-parse-html-region 1 5))
                         "XML support is not available: ")
             (error-head (lambda () (treesit-parser-create 'json))
                         "Tree-sitter support is not available: ")
             (error-head (lambda () (treesit-parser-create 'json))
                         "Tree-sitter support is not available: ")
             (progn (set-buffer (get-buffer-create "z"))
                    (set-buffer-multibyte nil)
                    (insert %s)
                    (error-head (lambda () (zlib-decompress-region (point-min) (point-max)))
                                "zlib is not available: "))
             (file-acl %s)
             (set-file-acl %s "user::rw-\ngroup::r--\nother::r--\n")
             (+ 1 2)))
''' % (tc.lisp_str(GRAMMARS), GZ, tc.lisp_str(plain), tc.lisp_str(plain)),
    env_extra={'LD_LIBRARY_PATH': bogus})
tc.check('missing libraries: status', rc, 0)
# zlib, when linked, stays usable: available, and decompressing works.
zlib_linked = 'libz' in linked
tc.check('missing libraries: errors', out,
         '(nil nil nil %s t t t t t t %s nil nil 3)'
         % ('t' if zlib_linked else 'nil', 'no-error' if zlib_linked else 't'))

tc.finish()
