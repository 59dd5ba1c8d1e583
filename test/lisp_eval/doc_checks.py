#!/usr/bin/python3
"""Documentation strings in the DOC file and in compiled files, driven
through `tolva --batch' with fixture files, and the generated DOC file
judged against its own records as parsed here.

Usage: doc_checks.py TOLVA
"""
import os
import shutil
import sys
import tempfile

TOLVA = sys.argv[1]
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import tolva_checks  # noqa: E402
from tolva_checks import check, failures, finish, lisp_str, setup  # noqa: E402
setup(TOLVA)
TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
tmp = tempfile.mkdtemp()


def run(expr, env_extra=None):
    return tolva_checks.run(expr, env_extra=env_extra, expect_ok=False)


def fixture(name, data):
    d = tempfile.mkdtemp(dir=tmp)
    with open(os.path.join(d, name), 'wb') as f:
        f.write(data)
    return d


# Scanning: user options, escapes, SKIP records, definitions that cannot
# take a position, positions stored and fetched, and a missing file.
d = fixture('DOC', b'\037Vdv1\n*User option.\037Vdv2\nHas \001_ here.\037Fcar\nFirst element.'
            b'\037Fdf\nFun doc.\037Vdv3\nSKIP me\037Vdv4\nBad \001x here.\037Fff\nNot compiled.'
            b'\037Sx.c\n')
status, out, err = run(r'''
(defvar dv1 1) (defvar dv2 2) (defvar dv3 3) (defvar dv4 4)
(put 'dv3 'variable-documentation "old")
(defalias 'df #[0 "\300\207" [1] 1 0])
(defalias 'ff (lambda () 1))
(Snarf-documentation "DOC")
(prin1 (list (get 'dv1 'variable-documentation) (get 'dv2 'variable-documentation)
             (get 'dv3 'variable-documentation)
             (internal-subr-documentation (symbol-function 'car))
             (aref (symbol-function 'df) 4)
             (documentation-property 'dv1 'variable-documentation t)
             (aref (documentation-property 'dv2 'variable-documentation t) 4)
             (documentation 'df t) (documentation 'car t)
             (condition-case e (documentation-property 'dv4 'variable-documentation t)
               (error (equal e (list 'error (concat "Invalid data in documentation file -- "
                                                    (string 1) " followed by code 170")))))
             (progn (setq internal-doc-file-name "NOPE")
                    (equal (documentation-property 'dv2 'variable-documentation t)
                           "Cannot open doc string file \"NOPE\"\n"))))
''', {'TOLVADOC': d})
check('snarf', out, '(-6 25 "old" 43 62 "*User option." 31 "Fun doc." "First element." t t)')
check('snarf message', 'Ignoring DOC string on non-compilednon-subr: ff' in err.splitlines(), True)

# Fetching from every kind of place: below the first 1,024 bytes, where
# the read starts 1,024 bytes back (8,200) or at a chunk boundary
# (10,000), and a text running to the end of the file.
def build_doc(targets):
    """A DOC file holding a variable whose text starts at each P; the
    names, v<P> padded with x's where a filler record would not fit."""
    data = b''
    texts, names = {}, {}
    for i, p in enumerate(targets):
        names[p] = 'v%d' % p
        pad = p - len(data) - len(b'\037V%s\n' % names[p].encode())
        if 0 < pad <= 20:
            names[p] += 'x' * pad
            pad = 0
        header = b'\037V%s\n' % names[p].encode()
        if pad > 0:
            filler = b'\037Sfill%d.o\n' % i
            data += filler + b'x' * (pad - len(filler))
        data += header
        assert len(data) == p, (len(data), p)
        text = b'text at %d \001_ end' % p
        texts[p] = 'text at %d \037 end' % p
        data += text if i < len(targets) - 1 else text + b' with no separator after it'
    texts[targets[-1]] += ' with no separator after it'
    return data, texts, names


targets = [6, 600, 8200, 10000, 20000]
data, texts, var_names = build_doc(targets)
d = fixture('DOC', data)
names = ' '.join(var_names[p] for p in targets)
status, out, err = run('''
(dolist (v '(%s)) (set v t))
(Snarf-documentation "DOC")
(prin1 (mapcar (lambda (v) (list (get v 'variable-documentation)
                                 (documentation-property v 'variable-documentation t)))
               '(%s)))
''' % (names, names), {'TOLVADOC': d})
check('fetch positions', out,
      '(' + ' '.join('(%d %s)' % (p, lisp_str(texts[p])) for p in targets) + ')')

# A stale position (the bytes in front are not a record's header) reads
# as nil after one re-scan, not as the wrong text.
status, out, err = run('''
(defvar v600 t)
(Snarf-documentation "DOC")
(put 'v600 'variable-documentation 603)
(prin1 (list (documentation-property 'v600 'variable-documentation t)
             (get 'v600 'variable-documentation)))
''', {'TOLVADOC': d})
check('stale position', out, '(%s 600)' % lisp_str(texts[600]))

# Texts in compiled files, absolute and relative to lisp-directory.
d = fixture('f.tlc', b'#@9 Hello doc\037rest')
status, out, err = run('''
(prin1 (list (progn (put 'v 'variable-documentation (cons %s 4))
                    (documentation-property 'v 'variable-documentation t))
             (let ((lisp-directory %s))
               (put 'w 'variable-documentation (cons "f.tlc" 4))
               (documentation-property 'w 'variable-documentation t))))
''' % (lisp_str(d + '/f.tlc'), lisp_str(d + '/')))
check('compiled file', out, '("Hello doc" "Hello doc")')

# Errors of the scan.
d = fixture('BAD', b'\037Xcar\nbar')
status, out, err = run('''
(prin1 (list (condition-case e (Snarf-documentation 5) (error e))
             (condition-case e (Snarf-documentation "nosuch") (file-error (car (cdr e))))
             (condition-case e (Snarf-documentation "BAD") (error e))))
''', {'TOLVADOC': d})
check('scan errors', out,
      '((wrong-type-argument stringp 5) "Opening doc string file" (error "DOC file invalid at position 0"))')

# The generated DOC file: every record the build wrote for a primitive or
# variable comes back through `documentation' or `documentation-property'
# (for a primitive, while its name holds it: the library replaces a few).
doc_path = os.path.join(TOP, 'etc', 'DOC')
records = {}
with open(doc_path, 'rb') as f:
    for rec in f.read().split(b'\037')[1:]:
        head, _, text = rec.partition(b'\n')
        kind, name = head[:1], head[1:].decode()
        if kind in (b'F', b'V'):
            text = (text.replace(b'\001\001', b'\000\001').replace(b'\0010', b'\000\000')
                    .replace(b'\001_', b'\000\037'))
            text = text.replace(b'\000', b'')
            records[(kind, name)] = text.decode('utf-8')
funs = sorted(n for k, n in records if k == b'F')
vars_ = sorted(n for k, n in records if k == b'V')
status, out, err = run('''
(defvar doc-expected-f '(%s))
(defvar doc-expected-v '(%s))
(let ((bad nil))
  (dolist (e doc-expected-f)
    (let ((f (intern (car e))))
      (when (and (fboundp f) (subrp (symbol-function f)))
        (unless (equal (documentation f t) (cdr e)) (push (car e) bad)))))
  (dolist (e doc-expected-v)
    (let ((v (intern (car e))))
      (when (boundp v)
        (unless (equal (documentation-property v 'variable-documentation t) (cdr e))
          (push (car e) bad)))))
  (prin1 bad))
''' % (' '.join('(%s . %s)' % (lisp_str(n), lisp_str(records[(b'F', n)])) for n in funs),
       ' '.join('(%s . %s)' % (lisp_str(n), lisp_str(records[(b'V', n)])) for n in vars_)))
check('generated DOC', out, 'nil')

shutil.rmtree(tmp)
finish()
