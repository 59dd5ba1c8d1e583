#!/usr/bin/python3
"""The libraries that a run does not need at start-up (libxml2, SQLite and
what they bring: the Unicode library, the shared C++ runtime) are opened on
first use, judged from /proc/self/maps of the running editor; their
results agree with Debian's Python; and a library that cannot be opened
gives a clear Lisp error in a run that otherwise works.

Usage: startup_libraries_checks.py TOLVA
"""
import os
import sqlite3
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import tolva_checks as tc  # noqa: E402

tc.setup(sys.argv[1])

# Which of the libraries of interest the process has mapped, by the
# start of the file name of each mapping.
PRELUDE = r'''
(defun mapped-libraries ()
  (let ((names (list "libasan" "libxml2" "libicuuc" "libsqlite3" "libstdc++"))
        (found nil))
    (set-buffer (get-buffer-create " maps"))
    (erase-buffer)
    (insert-file-contents "/proc/self/maps")
    (dolist (name names)
      (goto-char (point-min))
      (when (search-forward (concat "/" name ".so") nil t)
        (setq found (cons name found))))
    (nreverse found)))
(defun strip-asan (names) (delete "libasan" (delete "libstdc++" names)))
'''

# A plain run maps none of them; using SQLite brings exactly SQLite, and
# parsing XML brings libxml2 and its Unicode library.
rc, out, err = tc.run(r'''
(let* ((at-start (mapped-libraries))
       (asan (member "libasan" at-start))
       (version (sqlite-version))
       (after-sqlite (mapped-libraries))
       (tree (progn (set-buffer (get-buffer-create "x"))
                    (insert "<a x=\"1\">hi<b/><!--c--></a>")
                    (libxml-parse-xml-region (point-min) (point-max))))
       (after-xml (mapped-libraries)))
  (prin1 (list (if asan (strip-asan at-start) at-start)
               (strip-asan after-sqlite)
               (strip-asan after-xml)
               version tree)))
''', prelude=PRELUDE)
tc.check('libraries opened on first use', out,
         '(nil ("libsqlite3") ("libxml2" "libicuuc" "libsqlite3") %s %s)'
         % (tc.lisp_str(sqlite3.sqlite_version),
            '(a ((x . "1")) "hi" (b nil) (comment nil "c"))'))

# SQLite through the forwarders, every column type and a bound blob,
# against Python's own module on the same database file.
db = os.path.join(tc.fresh(), 'd.sqlite')
rc, out, err = tc.run(r'''
(let ((db (sqlite-open %s)))
  (sqlite-execute db "create table t (i integer, r real, s text, b blob, n)")
  (sqlite-execute db "insert into t values (?, ?, ?, ?, ?)"
                  (list 42 2.5 "\u00e9t\u00e9"
                        (propertize (string-to-unibyte "\377\0x") (quote coding-system) (quote binary))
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

# A library that cannot be opened: the run starts and works, the
# availability tests say nil, each use is a clear error (again on a
# second try), and the exit is clean.
bogus = tc.fresh()
for name in ('libsqlite3.so.0', 'libxml2.so.2'):
    with open(os.path.join(bogus, name), 'w') as f:
        f.write('not a library\n')
rc, out, err = tc.run(r'''
(defun error-head (thunk prefix)
  (condition-case e (progn (funcall thunk) 'no-error)
    (error (and (stringp (car (cdr e)))
                (eq t (compare-strings prefix nil nil (car (cdr e)) 0 (length prefix)))))))
(set-buffer (get-buffer-create "x"))
(insert "<a/>")
(prin1 (list (sqlite-available-p) (libxml-available-p)
             (error-head (lambda () (sqlite-open)) "SQLite support is not available: ")
             (error-head (lambda () (sqlite-version)) "SQLite support is not available: ")
             (error-head (lambda () (libxml-parse-xml-region 1 5))
                         "XML support is not available: ")
             (error-head (lambda () (libxml-parse-html-region 1 5))
                         "XML support is not available: ")
             (+ 1 2)))
''', env_extra={'LD_LIBRARY_PATH': bogus})
tc.check('missing libraries: status', rc, 0)
tc.check('missing libraries: errors', out, '(nil nil t t t t 3)')

tc.finish()
