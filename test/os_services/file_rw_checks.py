#!/usr/bin/python3
"""Reading, writing and reverting files, driven through `tolva --batch' and
judged against the file system, wc, stat and Python.

Usage: file_rw_checks.py TOLVA

Checks that need root (another user, a tmpfs mount) run only as root and
say so when they are skipped.
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

TOLVA = sys.argv[1]
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import tolva_checks  # noqa: E402
from tolva_checks import check, failures, finish, fresh, lisp_str, made_dirs, run, setup  # noqa: E402
setup(TOLVA)


def run(expr, D, preexec=None, expect_ok=True):
    """Evaluate EXPR in a new buffer "t", with "D/" naming directory D."""
    return tolva_checks.run(expr.replace('"D/', '"' + D + '/'), preexec=preexec,
                            expect_ok=expect_ok, prelude='(set-buffer (get-buffer-create "t"))\n')


def write(path, data, mode=None):
    with open(path, 'wb') as f:
        f.write(data)
    if mode is not None:
        os.chmod(path, mode)


def read(path):
    with open(path, 'rb') as f:
        return f.read()


def skip(what):
    print('SKIP:', what)


os.umask(0o022)
is_root = os.geteuid() == 0

# ---- Reading whole files and byte ranges ----

D = fresh()
_, out, _ = run('''(prin1 (list (progn (write-region "hello world" nil "D/f") (nth 1 (insert-file-contents "D/f")))
  (buffer-string)
  (progn (erase-buffer) (insert-file-contents "D/f" nil 6 9) (buffer-string))
  (condition-case e (insert-file-contents "D/f" nil -1) (wrong-type-argument (nth 1 e)))
  (condition-case e (insert-file-contents "D/no") (file-missing (cdr e)))))''', D)
check('read and ranges', out,
      '(11 "hello world" "wor" file-offset ("Opening input file" "No such file or directory" "%s/no"))' % D)

# Offsets: what counts as one, and what a range does at the file's edges.
_, out, _ = run('''(prin1 (mapcar (lambda (range)
    (condition-case e (progn (erase-buffer) (insert-file-contents "D/f" nil (car range) (cdr range))
                             (buffer-string))
      (error (list (car e) (nth 1 e)))))
  (list '(0 . 5) '(6 . nil) '(9 . 100) '(100 . nil) '(5 . 2) '(2.0 . 4.0) '(1.5 . 3)
        '(0 . -3) (cons (expt 2 63) nil) (cons 0 1e300) '("0" . 1))))''', D)
check('offset table', out,
      '("hello" "world" "ld" "" "" "ll" (wrong-type-argument file-offset) '
      '(wrong-type-argument file-offset) (wrong-type-argument file-offset) '
      '(wrong-type-argument file-offset) (wrong-type-argument file-offset))')

# ---- Decoding on the way in, encoding on the way out ----

D = fresh()
write(D + '/u', b'caf\303\251\n\377x\n')
_, out, _ = run('''(prin1 (let ((coding-system-for-read 'utf-8-unix) (coding-system-for-write 'utf-8-unix))
  (list (nth 1 (insert-file-contents "D/u")) (append (buffer-string) nil) last-coding-system-used
        (write-region nil nil "D/u2")
        (progn (set-buffer (get-buffer-create "b")) (set-buffer-multibyte nil)
               (nth 1 (insert-file-contents "D/u"))))))''', D)
check('decode and encode', out, '(8 (99 97 102 233 10 4194303 120 10) utf-8-unix nil 9)')
check('round trip by cmp', subprocess.run(['cmp', D + '/u', D + '/u2']).returncode, 0)

# Text above U+FFFF and a signature-free UTF-8 file, judged by Python.
text = 'a\u00e9\u4e9c\U0001F600z\n' * 1000
write(D + '/wide', text.encode('utf-8'))
_, out, _ = run('''(let ((coding-system-for-read 'utf-8-unix))
  (insert-file-contents "D/wide")
  (prin1 (list (buffer-size) (char-after 4) (char-after 5))))''', D)
check('wide characters', out, '(%d %d %d)' % (len(text), 0x1F600, ord('z')))

# `set-auto-coding-function' sees the file's bytes as unibyte text: all of
# them in an empty buffer, a sample in a non-empty one.
write(D + '/ac', b'X\303\251\n')
_, out, _ = run('''(defvar seen nil)
(setq set-auto-coding-function
      (lambda (name size)
        (push (list (buffer-size) size enable-multibyte-characters (buffer-substring 1 2)) seen)
        (if (eq (char-after) ?X) 'utf-8-unix 'no-conversion)))
(prin1 (list (nth 1 (insert-file-contents "D/ac")) (append (buffer-string) nil) last-coding-system-used
  enable-multibyte-characters
  (progn (goto-char 1) (insert "Y") (nth 1 (insert-file-contents "D/ac")))
  (append (buffer-string) nil) seen))''', D)
check('auto coding', out, '(3 (88 233 10) utf-8-unix t 3 (89 88 233 10 88 233 10) ((4 4 nil "X") (4 4 nil "X")))')

# ---- Visiting and the recorded modification time ----

D = fresh()
_, out, _ = run('''(prin1 (let ((m "D/m"))
  (list (condition-case e (insert-file-contents m t) (file-missing (nth 1 e)))
        (equal buffer-file-name m) (visited-file-modtime) (verify-visited-file-modtime)
        (buffer-modified-p)
        (progn (write-region "x" nil m) (verify-visited-file-modtime))
        (progn (set-visited-file-modtime) (verify-visited-file-modtime))
        (condition-case e (progn (insert "a") (insert-file-contents m t)) (error (cdr e))))))
(terpri)
(prin1 (time-convert (visited-file-modtime) 'integer))''', D)
lines = out.split('\n')
check('visit', lines[0], '("Opening input file" t -1 t nil nil t ("Cannot do file visiting in a non-empty buffer"))')
stat_y = subprocess.run(['stat', '-c', '%Y', D + '/m'], capture_output=True, text=True).stdout.strip()
check('recorded time is the file\'s', lines[1] if len(lines) > 1 else None, stat_y)

# Visiting an existing file, then saving it with VISIT: the record follows
# the file, and a change behind the buffer's back is noticed.
write(D + '/v', b'one\n')
_, out, _ = run('''(insert-file-contents "D/v" t)
(prin1 (list (buffer-modified-p) (verify-visited-file-modtime)
  (progn (insert "zero\\n") (buffer-modified-p))
  (progn (write-region nil nil "D/v" nil t) (buffer-modified-p))
  (verify-visited-file-modtime)
  (progn (set-file-times "D/v" 1000000000) (verify-visited-file-modtime))
  (progn (set-visited-file-modtime -1) (visited-file-modtime))
  (condition-case e (set-visited-file-modtime 3) (args-out-of-range (car e)))
  (condition-case e (insert-file-contents "D/v" t 1) (error (cdr e)))))''', D)
check('visit and save', out,
      '(nil t t nil t nil -1 args-out-of-range ("Attempt to visit less than an entire file"))')
check('saved text', read(D + '/v'), b'zero\none\n')

# Reverting a visited buffer (VISIT with REPLACE) leaves it unmodified and
# in step with the file; hooks may change the inserted length but must
# return one; a read-only buffer refuses; handlers take over both
# primitives.
write(D + '/rv', b'line one\nline two\n')
_, out, _ = run('''(insert-file-contents "D/rv" t)
(goto-char (point-max)) (insert "more\n")
(prin1 (list (buffer-modified-p)
  (nth 1 (insert-file-contents "D/rv" t nil nil t)) (buffer-modified-p) (verify-visited-file-modtime)
  (buffer-string)
  (let ((after-insert-file-functions (list (lambda (n) "x"))) (format-decode-defined (fboundp 'format-decode)))
    (fset 'format-decode (lambda (fmt n visit) n))
    (prog1 (condition-case e (progn (erase-buffer) (insert-file-contents "D/rv")) (wrong-type-argument (cdr e)))
      (fmakunbound 'format-decode)))
  (let ((after-insert-file-functions (list (lambda (n) 4))))
    (fset 'format-decode (lambda (fmt n visit) n))
    (prog1 (progn (erase-buffer) (nth 1 (insert-file-contents "D/rv")))
      (fmakunbound 'format-decode)))
  (let ((buffer-read-only t)) (condition-case e (insert-file-contents "D/rv") (buffer-read-only (car e))))
  (condition-case e (verify-visited-file-modtime 'x) (wrong-type-argument (cdr e)))
  (progn (set-visited-file-modtime '(1000 0)) (visited-file-modtime))))''', D)
check('revert, hooks, refusals', out,
      '(t 0 nil t "line one\nline two\n" (inserted-chars "x") 4 buffer-read-only (bufferp x) (1000 0 0 0))')

_, out, _ = run('''(defun my-handler (op &rest args) (list 'handled op (car args)))
(put 'my-handler 'operations '(insert-file-contents write-region))
(prin1 (let ((file-name-handler-alist '(("^/special:" . my-handler))))
  (list (insert-file-contents "/special:x") (write-region "t" nil "/special:y")
        (buffer-size))))''', D)
check('handlers', out, '((handled insert-file-contents "/special:x") (handled write-region "t") 0)')

_, out, _ = run('''(insert "text")
(prin1 (list (write-region nil nil "D/out" nil "D/shown") (equal buffer-file-name "D/shown")
  (buffer-modified-p) (write-region "more" nil "D/app" t) (write-region "+" nil "D/app" t)
  (write-region "" nil "D/quiet" nil 'quietly) buffer-file-name))''', D)
check('visit another name, append', out.replace(D, 'D'), '(nil t nil nil nil nil "D/shown")')
check('visit another name: file', read(D + '/out'), b'text')
check('append to a new file', read(D + '/app'), b'more+')

# ---- Writing: offsets, appending, exclusive creation, annotations ----

D = fresh()
write(D + '/w1', b'0123456789')
write(D + '/w2', b'old')
write(D + '/w4', b'old')
_, out, _ = run('''(insert "abcdef")
(prin1 (list (write-region "AB" nil "D/w1" 3) (write-region "Z" nil "D/w1" t)
  (condition-case e (write-region "x" nil "D/w2" nil nil nil 'excl) (file-already-exists (cdr e)))
  (write-region "new" nil "D/w3" nil nil nil 'excl) (write-region "hi" 99 "D/w5")
  (write-region 3 3 "D/w4")
  (let ((write-region-annotate-functions (list (lambda (s e) (list (cons 2 "<") (cons 4 ">"))))))
    (write-region nil nil "D/w6"))))''', D)
check('write options', out, '(nil nil ("File exists" "%s/w2") nil nil nil nil)' % D)
for name, want in (('w1', b'012AB56789Z'), ('w2', b'old'), ('w3', b'new'), ('w4', b''),
                   ('w5', b'hi'), ('w6', b'a<bc>def')):
    check('written ' + name, read(D + '/' + name), want)

# Annotations: those of two functions are merged by position, one at END
# is written, one before START never is, an empty region still gets those
# at END, and a function that switches buffers writes that buffer.
_, out, _ = run('''(insert "abcdef") (defvar posted nil)
(prin1 (list
  (let ((write-region-annotate-functions
         (list (lambda (s e) (list (cons 6 "]"))) (lambda (s e) (list (cons 4 "|"))))))
    (write-region 2 6 "D/a1"))
  (let ((write-region-annotate-functions (list (lambda (s e) (list (cons 1 "["))))))
    (write-region 2 6 "D/a0"))
  (let ((write-region-annotate-functions (list (lambda (s e) (list (cons 3 "@"))))))
    (write-region 3 3 "D/a2"))
  (let ((write-region-annotate-functions
         (list (lambda (s e) (set-buffer (get-buffer-create "other")) (erase-buffer)
                 (insert "other text") nil)))
        (write-region-post-annotation-function
         (lambda () (setq posted (cons (buffer-name) posted)))))
    (write-region nil nil "D/a3"))
  (car-less-than-car '(1) '(2.5)) (car-less-than-car '(3) '(3))
  (condition-case e (car-less-than-car '(a) '(1)) (wrong-type-argument (car e)))
  posted (buffer-name)))''', D)
check('annotations', out, '(nil nil nil nil t nil wrong-type-argument ("t" "other") "t")')
for name, want in (('a1', b'bc|de]'), ('a0', b'bcde'), ('a2', b'@'), ('a3', b'other text')):
    check('annotated ' + name, read(D + '/' + name), want)

# The coding system for writing: the buffer's own choice (with its line
# ends), then what `select-safe-coding-system-function' says; a bad one
# is refused before any file is made.
_, out, _ = run('''(insert (string #xe9 10))
(prin1 (list
  (progn (set (make-local-variable 'buffer-file-coding-system) 'utf-8-dos)
         (write-region nil nil "D/c1") last-coding-system-used)
  (let ((select-safe-coding-system-function (lambda (s e c f n) 'utf-8-unix)))
    (write-region nil nil "D/c2") last-coding-system-used)
  (let ((coding-system-for-write 'bogus))
    (condition-case e (write-region nil nil "D/c3") (error (car e))))))''', D)
check('write coding', out, '(utf-8-dos utf-8-unix coding-system-error)')
check('dos line ends', read(D + '/c1'), b'\303\251\r\n')
check('chosen by function', read(D + '/c2'), b'\303\251\n')
check('refused before opening', os.path.exists(D + '/c3'), False)

# ---- Replacing a buffer's text with a file's ----

D = fresh()
write(D + '/r', b'HEAD-newer-TAIL')
write(D + '/ab', b'ab')
write(D + '/e', b'abcdef')
write(D + '/e2', b'\303\2511\303\2512')
_, out, _ = run('''(prin1 (list
  (progn (insert "HEAD-old-TAIL")
    (let* ((m1 (copy-marker 3)) (m2 (copy-marker 11))
           (n (nth 1 (insert-file-contents "D/r" nil nil nil t))))
      (list n (buffer-string) (marker-position m1) (marker-position m2)
            (nth 1 (insert-file-contents "D/r" nil nil nil t)))))
  (progn (erase-buffer) (insert "aab") (insert-file-contents "D/ab" nil nil nil t) (buffer-string))
  (progn (erase-buffer) (insert #xe9 "1XX")
    (let ((coding-system-for-read 'utf-8-unix)) (insert-file-contents "D/e2" nil 0 3 t))
    (append (buffer-string) nil))
  (progn (set-buffer (get-buffer-create "u")) (set-buffer-multibyte nil) (insert "abcdXX")
    (let ((coding-system-for-read 'no-conversion)) (insert-file-contents "D/e" nil 0 3 t))
    (buffer-string))))''', D)
check('replace', out, '((5 "HEAD-newer-TAIL" 3 13 0) "ab" (233 49) "abc")')

# Both methods against a table of buffer and file texts: the result is
# always the file's text, and a marker in the unchanged head stays.
cases = [('abc', 'abc'), ('abcdef', 'abc'), ('abc', 'abcdef'), ('abXcd', 'abYYcd'),
         ('', 'new'), ('old', ''), ('aaaa', 'aa'), ('xaaay', 'xay'), ('caf\u00e9!', 'caf\u00e9?'),
         ('\u00e9\u00e9\u00e9', '\u00e9\u00e8\u00e9'), ('abab', 'ab')]
for i, (_, f) in enumerate(cases):
    write('%s/c%d' % (D, i), f.encode('utf-8'))
exprs = []
for i, (b, _) in enumerate(cases):
    for unibyte in ('nil', 't'):
        if unibyte == 't' and any(ord(c) > 127 for c in b + cases[i][1]):
            continue
        exprs.append('''(progn (set-buffer (get-buffer-create (generate-new-buffer-name "r")))
  (when %s (set-buffer-multibyte nil))
  (insert %s)
  (let ((coding-system-for-read (if %s 'no-conversion 'utf-8-unix)))
    (insert-file-contents "D/c%d" nil nil nil t))
  (buffer-string))''' % (unibyte, '"' + b + '"', unibyte, i))
_, out, _ = run('(let ((coding-system-for-write (quote utf-8-unix))) (dolist (s (list %s)) (prin1 s) (terpri)))'
                % ' '.join(exprs), D)
got = out.split('\n')[:-1]
want = []
for i, (b, f) in enumerate(cases):
    want.append('"%s"' % f)
    if not any(ord(c) > 127 for c in b + f):
        want.append('"%s"' % f)
check('replace table', got, want)

# Random buffers and files over a small alphabet (so that heads and tails
# agree often and overlap): whichever method runs, the accessible text
# ends up equal to the file's, judged by Python's decoder.
import random
rng = random.Random(3602)
alphabet_mb = ['a', 'b', '\n', '\u00e9', '\U0001F600']
alphabet_ub = [b'a', b'b', b'\n', b'\xe9', b'\xff']
exprs, want = [], []
for i in range(150):
    multibyte = i % 2 == 0
    alpha = alphabet_mb if multibyte else alphabet_ub
    base = [rng.choice(alpha) for _ in range(rng.randint(0, 12))]
    f = list(base)
    for _ in range(rng.randint(0, 3)):
        pos = rng.randint(0, len(f))
        if f and rng.random() < 0.5:
            del f[pos - 1 if pos else 0]
        else:
            f.insert(pos, rng.choice(alpha))
    if multibyte:
        write('%s/z%d' % (D, i), ''.join(f).encode('utf-8'))
        btext = '(string %s)' % ' '.join(str(ord(c)) for c in base)
        want.append([ord(c) for c in ''.join(f)])
    else:
        write('%s/z%d' % (D, i), b''.join(f))
        btext = '(unibyte-string %s)' % ' '.join(str(c[0]) for c in base)
        want.append([c[0] for c in f])
    exprs.append('''(progn (set-buffer (get-buffer-create (generate-new-buffer-name "z")))
  (set-buffer-multibyte %s) (insert %s)
  (let ((coding-system-for-read (if %s 'utf-8-unix 'no-conversion)))
    (insert-file-contents "D/z%d" nil nil nil t))
  (append (buffer-string) nil))''' % ('t' if multibyte else 'nil', btext,
                                       't' if multibyte else 'nil', i))
_, out, _ = run('(dolist (s (list %s)) (prin1 s) (terpri))' % ' '.join(exprs), D)
got = out.split('\n')[:-1]
want_s = ['(' + ' '.join(str(c) for c in w) + ')' if w else 'nil' for w in want]
bad = [(i, g, w) for i, (g, w) in enumerate(zip(got, want_s)) if g != w]
check('random replacements', (len(got), bad[:3]), (len(want_s), []))

# Point and window points inside the replaced middle move in proportion;
# one after it keeps its place in the text.  The window layer is stood in
# for by three functions.
write(D + '/wp', b'HEAD-newer-TAIL')
_, out, _ = run('''(defvar log nil)
(defun get-buffer-window-list (&rest _) '(w1 w2))
(defun window-point (w) (if (eq w 'w1) 7 14))
(defun set-window-point (w p) (push (cons w (if (markerp p) (marker-position p) p)) log))
(insert "HEAD-old-TAIL") (goto-char 9)
(insert-file-contents "D/wp" nil nil nil t)
(prin1 (list (buffer-string) (point) log))''', D)
check('window points', out, '("HEAD-newer-TAIL" 11 ((w1 . 7) (w2 . 16)))')

# A narrowed buffer: only the accessible portion is replaced.
write(D + '/n', b'MID')
_, out, _ = run('''(insert "aaa[mid]zzz") (narrow-to-region 4 9)
(insert-file-contents "D/n" nil nil nil t) (widen) (prin1 (buffer-string))''', D)
check('replace narrowed', out, '"aaaMIDzzz"')

# ---- Files without a size, sparse files, offsets past 4 GiB ----

D = fresh()
kallsyms = subprocess.run('wc -c < /proc/kallsyms', shell=True, capture_output=True,
                          text=True).stdout.strip()
_, out, _ = run('(prin1 (nth 1 (insert-file-contents "/proc/kallsyms")))', D)
check('size-less file read to its end', out, kallsyms)

# END far past a file's end, or on a file without a size, reads what is
# there without sizing anything for END; a directory cannot be read.
_, out, _ = run('''(prin1 (list (nth 1 (insert-file-contents "/proc/self/status" nil 0 10))
  (progn (erase-buffer) (write-region "four" nil "D/4") (nth 1 (insert-file-contents "D/4" nil 1 1000000000000)))
  (progn (erase-buffer) (nth 1 (insert-file-contents "/dev/zero" nil nil 100000)))
  (condition-case e (insert-file-contents "D/") (file-error (nth 1 e)))))''', D)
check('ends past the data', out, '(10 3 100000 "Read error")')

with open(D + '/s', 'wb') as f:
    f.seek(3 * 1024 ** 3)
    f.write(b'XYZ')
open(D + '/z', 'wb').close()
_, out, _ = run('''(prin1 (list (progn (insert-file-contents "D/s" nil 3221225472 3221225475) (buffer-string))
  (progn (erase-buffer) (insert-file-contents "D/s" nil 3221225473.0) (buffer-string))
  (write-region "Q" nil "D/z" 4294967296)))''', D)
check('sparse and large offsets', out, '("XYZ" "YZ" nil)')
check('written past 4 GiB', os.path.getsize(D + '/z'), 4294967297)
with open(D + '/z', 'rb') as f:
    f.seek(4294967296)
    check('written past 4 GiB ends in Q', f.read(), b'Q')

# Special files: REPLACE needs if-regular, BEG cannot be used, and a pipe
# is read to its end.
D = fresh()
os.mkfifo(D + '/fifo')


def feed_fifo():
    with open(D + '/fifo', 'wb') as f:
        f.write(b'piped\n' * 5000)


import threading
feeder = threading.Thread(target=feed_fifo)
feeder.start()
_, out, _ = run('''(insert "old")
(prin1 (list (condition-case e (insert-file-contents "/dev/null" nil nil nil t) (file-error (cdr e)))
  (condition-case e (insert-file-contents "/dev/null" nil 1) (file-error (cdr e)))
  (progn (insert-file-contents "D/fifo" nil nil nil 'if-regular) (buffer-size))
  (progn (goto-char 7) (buffer-substring 1 13))))''', D)
feeder.join()
check('special files', out, '(("not a regular file" "/dev/null") '
      '("cannot use a start position in a non-seekable file/device" "/dev/null") 30000 "piped\npiped\n")')

# ---- Where the bytes go: links, second names, new files ----

D = fresh()
write(D + '/p', b'old', 0o640)
os.symlink('p', D + '/pl')
write(D + '/h', b'old')
os.link(D + '/h', D + '/h2')
h_ino = os.stat(D + '/h').st_ino
_, out, _ = run('(prin1 (progn (write-region "new" nil "D/pl") (write-region "new" nil "D/h") '
                '(write-region "new" nil "D/q")))', D)
check('links: result', out, 'nil')
check('link still a link', os.readlink(D + '/pl'), 'p')
check('link target written', read(D + '/p'), b'new')
check('link target mode', oct(os.stat(D + '/p').st_mode & 0o7777), '0o640')
check('second name: inode kept', os.stat(D + '/h').st_ino, h_ino)
check('second name reads new', read(D + '/h2'), b'new')
check('new file mode', oct(os.stat(D + '/q').st_mode & 0o7777), '0o644')
check('nothing else appears', sorted(os.listdir(D)), ['h', 'h2', 'p', 'pl', 'q'])
# Written in place, a file is cut to its new length or grows to it; so
# is one that copy-file writes over.
for name, new in (('shorter', b'n'), ('longer', b'a much longer text than before\n' * 100)):
    _, out, _ = run('(prin1 (list (write-region %s nil "D/h") (copy-file "D/h" "D/q" t)))'
                    % lisp_str(new.decode()), D)
    check('in place, %s: result' % name, out, '(nil nil)')
    check('in place, %s: both names' % name, (read(D + '/h'), read(D + '/h2')), (new, new))
    check('in place, %s: inode kept' % name, os.stat(D + '/h').st_ino, h_ino)
    check('copy over a file, %s' % name, read(D + '/q'), new)

# A name that cannot be replaced (a file mounted on it) is written in
# place after all, with its annotations.
if is_root:
    D = fresh()
    write(D + '/src', b'old contents')
    write(D + '/bm', b'')
    r = subprocess.run(['mount', '--bind', D + '/src', D + '/bm'], capture_output=True, text=True)
    if r.returncode != 0:
        skip('bind mount failed: ' + r.stderr.strip())
    else:
        try:
            _, out, _ = run('''(insert "new")
(prin1 (let ((write-region-annotate-functions (list (lambda (s e) (list (cons 2 "|"))))))
  (write-region nil nil "D/bm" nil t)
  (list (verify-visited-file-modtime) (buffer-modified-p))))''', D)
            check('mounted name: result', out, '(t nil)')
            check('mounted name: written in place', read(D + '/bm'), b'n|ew')
        finally:
            subprocess.run(['umount', D + '/bm'])
        check('mounted name: the mounted file holds it', read(D + '/src'), b'n|ew')
        check('mounted name: nothing left beside', sorted(os.listdir(D)), ['bm', 'src'])
else:
    skip('writing to a mounted file needs root to mount it')

# ---- Replacement files that killed runs left ----

# The names carry host and process id; the next write into the directory
# removes those of dead processes of this host, and only those.
host = ''.join(c if c.isascii() and (c.isalnum() or c in '.-_') else '_'
               for c in socket.gethostname()) or '_'
# No process has the id pid_max: the first id never handed out.
with open('/proc/sys/kernel/pid_max') as f:
    dead = int(f.read())
D = fresh()
write(D + '/f', b'old')
planted = {'dead': '.#-tolva.%s.%d.Ab3dE9' % (host, dead),
           'alive': '.#-tolva.%s.%d.Ab3dE9' % (host, os.getpid()),
           'other host': '.#-tolva.%s.x.%d.Ab3dE9' % (host, dead),
           'a lock file': '.#f',
           'a lock fallback': '.#-tolvaAb3dE9'}
for name in planted.values():
    write(D + '/' + name, b'x' * 1000)
run('(write-region "new" nil "D/f")', D)
check('dead replacement removed', sorted(n for n in os.listdir(D)),
      sorted(['f'] + [n for k, n in planted.items() if k != 'dead']))
check('dead replacement: target written', read(D + '/f'), b'new')
os.unlink(D + '/' + planted['alive'])
write(D + '/' + planted['dead'], b'x')
run('(write-region "new file" nil "D/g")', D)
check('removed by a write to a new name too', planted['dead'] in os.listdir(D), False)

# A run killed while it writes a replacement: the file it leaves names it,
# and the next run's write clears it.
D = fresh()
write(D + '/f', b'old')
BIG = 20000000
caught = None
for attempt in range(20):
    p = subprocess.Popen([TOLVA, '--batch', '--eval',
                          '(let ((s (make-string %d ?x))) (while t (write-region s nil "%s/f")))'
                          % (BIG, D)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for poll in range(5000):
            left = [n for n in os.listdir(D) if n.startswith('.#-tolva')]
            if left or p.poll() is not None:
                break
            time.sleep(0.005)
    finally:
        p.kill()
        p.wait()
    left = [n for n in os.listdir(D) if n.startswith('.#-tolva')]
    if left:
        caught = (p.pid, left)
        break
if caught is None:
    skip('no run was caught while writing a replacement')
else:
    pid, left = caught
    check('a killed run: its replacement names host and pid',
          left, ['.#-tolva.%s.%d.%s' % (host, pid, left[0][-6:])])
    check('a killed run: the target whole', read(D + '/f') in (b'old', b'x' * BIG), True)
    run('(write-region "next" nil "D/f")', D)
    check('a killed run: the next write clears its replacement', sorted(os.listdir(D)), ['f'])

# ---- Another user, extended attributes, a full file system ----


def as_nobody():
    os.setgid(65534)
    os.setgroups([])
    os.setuid(65534)


D = fresh()
os.chmod(D, 0o755)
if is_root:
    os.mkdir(D + '/ro', 0o755)
    write(D + '/ro/f', b'old')
    os.chown(D + '/ro/f', 65534, 65534)
    os.mkdir(D + '/u', 0o755)
    os.chown(D + '/u', 65534, 65534)
    write(D + '/u/w', b'old', 0o444)
    os.chown(D + '/u/w', 65534, 65534)
    _, out, _ = run('(prin1 (list (write-region "new" nil "D/ro/f") '
                    '(condition-case e (write-region "x" nil "D/u/w") (file-error (car e)))))',
                    D, preexec=as_nobody)
    check('as another user', out, '(nil permission-denied)')
    check('unwritable directory: written in place', read(D + '/ro/f'), b'new')
    check('write-protected file unchanged', read(D + '/u/w'), b'old')
    check('nothing left in u', sorted(os.listdir(D + '/u')), ['w'])
else:
    skip('writing as another user needs root')

write(D + '/x', b'old')
try:
    os.setxattr(D + '/x', 'user.k', b'v')
    has_xattr = True
except OSError as e:
    has_xattr = False
    skip('user extended attributes: %s' % e)
if has_xattr:
    run('(write-region "new" nil "D/x")', D)
    check('xattr kept', os.getxattr(D + '/x', 'user.k'), b'v')
    check('xattr file written', read(D + '/x'), b'new')

if is_root:
    os.mkdir(D + '/t')
    r = subprocess.run(['mount', '-t', 'tmpfs', '-o', 'size=1m', 'tmpfs', D + '/t'],
                       capture_output=True, text=True)
    if r.returncode != 0:
        skip('tmpfs mount failed: ' + r.stderr.strip())
    else:
        try:
            old = os.urandom(50000).hex().encode()[:100000]
            write(D + '/t/old', old)
            write(D + '/big', b'0123456789abcde\n' * (4 * 1024 * 1024 // 16))
            _, out, _ = run('''(insert-file-contents "D/t/old" t)
(insert-file-contents "D/big")
(prin1 (condition-case e (write-region nil nil "D/t/old" nil t)
  (file-error (list (nth 1 e) (verify-visited-file-modtime) (buffer-modified-p)))))''', D)
            check('full file system', out, '("Write error" t t)')
            check('full file system: file unchanged', read(D + '/t/old') == old, True)
            check('full file system: nothing else', os.listdir(D + '/t'), ['old'])
            # A file with a second name is written in place: its new size
            # is reserved before anything of the old contents is touched.
            # The same for copy-file; and a new file that cannot be
            # written is not left behind, empty or in part.
            os.link(D + '/t/old', D + '/t/old2')
            _, out, _ = run('''(insert-file-contents "D/big")
(prin1 (list (condition-case e (write-region nil nil "D/t/old") (file-error (nth 1 e)))
             (condition-case e (copy-file "D/big" "D/t/old" t) (file-error (nth 1 e)))
             (condition-case e (write-region nil nil "D/t/new") (file-error (nth 1 e)))
             (condition-case e (copy-file "D/big" "D/t/copy") (file-error (nth 1 e)))
             (condition-case e (write-region nil nil "D/t/excl" nil nil nil 'excl)
               (file-error (nth 1 e)))
             (condition-case e (write-region nil nil "D/t/app" t) (file-error (nth 1 e)))))''', D)
            check('full file system, in place', out,
                  '("Write error" "Write error" "Write error" "Write error" "Write error" '
                  '"Write error")')
            check('full file system, in place: both names unchanged',
                  (read(D + '/t/old') == old, read(D + '/t/old2') == old), (True, True))
            check('full file system: no new file left', sorted(os.listdir(D + '/t')),
                  ['old', 'old2'])
        finally:
            subprocess.run(['umount', D + '/t'])
else:
    skip('the full file system check mounts a tmpfs, which needs root')

# ---- A coding system with shift states ----

D = fresh()
run("(let ((coding-system-for-write 'iso-2022-jp-unix)) (write-region (string #x4e9c) nil \"D/j\"))", D)
check('iso-2022-jp bytes', list(read(D + '/j')), [27, 36, 66, 48, 33, 27, 40, 66])

finish()
