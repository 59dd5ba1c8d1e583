#!/usr/bin/python3
"""The dump loader, judged from outside: write a dump with `tolva --batch',
start new processes from it with --dump-file, and compare what they print
with what the dumping process printed; damaged copies of the file, made
with Python's struct module, must be refused with the right reason.

Usage: dump_load_checks.py TOLVA
"""
import os
import re
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import tolva_checks as tc  # noqa: E402

TOLVA = os.path.abspath(sys.argv[1])
tc.setup(TOLVA)
check = tc.check


def run(args, cwd, env_extra=None, timeout=120):
    env = dict(os.environ, LC_ALL='C')
    env.update(env_extra or {})
    p = subprocess.run([TOLVA] + args, cwd=cwd, capture_output=True, env=env,
                       stdin=subprocess.DEVNULL, timeout=timeout)
    return p.returncode, p.stdout.decode('utf-8', 'surrogateescape'), p.stderr.decode(errors='replace')


def from_dump(expr, cwd, dump='t.pdmp', env_extra=None):
    return run(['--dump-file', dump, '--batch', '--eval', expr], cwd, env_extra)


# One object of every kind the dump writes, and what `equal' cannot see
# of them: identity of the uninterned symbol, the alias, buffer-local
# values in and out of their buffer, the indirect buffer's text, point and
# marker.
KINDS = r''';;; -*- lexical-binding: t -*-
(setq u (make-symbol "u"))
(setq f (list u 'kinds-interned))
(setq kinds-target 42)
(defvaralias 'al 'kinds-target)
(defvar kinds-local 'default-local)
(make-variable-buffer-local 'kinds-local)
(set-buffer (get-buffer-create "base"))
(insert "hello world")
(setq kinds-local 'in-base)
(setq mk (copy-marker 3))
(setq ib (make-indirect-buffer "base" "ind"))
(save-current-buffer (set-buffer ib) (goto-char 5))
(set-buffer "*scratch*")
(setq fl (list 1.5 (read "5.0e+NaN") -0.0 1e300))
(setq bn (- (expt 2 70)))
(setq ps (propertize "abc" 'face 'bold))
(put-text-property 1 2 'x 1 ps)
(save-current-buffer
  (set-buffer (get-buffer-create "marked"))
  (insert (make-string 3000 ?m))
  (let ((i 1))
    (while (< i 3000)
      (put-text-property i (1+ i) 'k (% i 7))
      (setq i (+ i 3)))))
(setq rec (record 'foo 1 "two"))
(setq ct (make-char-table 'test nil))
(aset ct ?a 'A)
(aset ct 20000 'han)
(setq icl (let ((n 3)) (lambda (x) (+ x n))))
(setq bcl (make-byte-code 257 "\211T\207" [] 2))
(setq wh (make-hash-table :test 'eq :weakness 'key))
(puthash 'kinds-key 'kinds-value wh)
(setq eh (make-hash-table))
(setq ob (obarray-make))
(intern "zz" ob)
(setq fin (make-finalizer (lambda () (princ "finalized"))))
(defun kinds ()
  (list u f (eq u (car f)) (intern-soft (symbol-name u))
        (indirect-variable 'al) al gc-cons-threshold case-fold-search
        kinds-local (default-value 'kinds-local)
        (save-current-buffer (set-buffer "base") kinds-local)
        (save-current-buffer
          (set-buffer "ind")
          (list (buffer-string) (point) (marker-position mk)
                (buffer-name (buffer-base-buffer (current-buffer)))))
        fl bn ps rec ct (aref ct 20000) icl (funcall icl 1) bcl (funcall bcl 4)
        wh (gethash 'kinds-key wh) eh (hash-table-count eh)
        ob (intern-soft "zz" ob) fin mk ib
        (save-current-buffer
          (set-buffer "marked")
          (let ((runs (object-intervals (current-buffer))))
            (list (length runs) (nth 500 runs) (nth 999 runs))))))
'''

SETUP = ('(progn (setq x (list 1 2.5 "s" (expt 2 100) [a b] '
         '(propertize "p" (quote face) (quote bold)) (make-bool-vector 16 t))) '
         '(setq h (make-hash-table :test (quote equal))) (puthash "k" 1 h) '
         '(setq gc-cons-threshold 1234567) (setq-default fill-column 33) '
         '(setq s1 (concat "ab" "c") s2 (concat "de" "f")) '
         '(prin1 (kinds)) '
         '(dump-tolva-portable "t.pdmp"))')

work = tc.fresh()
with open(os.path.join(work, 'kinds.tl'), 'w') as f:
    f.write(KINDS)
rc, before, err = run(['--batch', '-l', 'kinds.tl', '--eval', SETUP], work)
check('dump written', (rc, 'Dump complete' in err), (0, True))
m = re.search(r'^Dumping fingerprint: ([0-9a-f]{64})$', err, re.M)
digits = m.group(1) if m else None
dump = os.path.join(work, 't.pdmp')
data = open(dump, 'rb').read() if os.path.exists(dump) else b''

# 1. The round trip.
rc, out, err = from_dump(
    '(prin1 (list x (gethash (concat "k") h) gc-cons-threshold '
    '(default-value (quote fill-column)) (car (pdumper-stats)) '
    '(equal (cdr (assq (quote dump-file-name) (pdumper-stats))) (expand-file-name "t.pdmp")) '
    '(floatp (cdr (assq (quote load-time) (pdumper-stats))))))', work)
check('round trip', (rc, out),
      (0, '((1 2.5 "s" 1267650600228229401496703205376 [a b] #("p" 0 1 (face bold)) '
          '#&16"\\377\\377") 1 1234567 33 (dumped-with-pdumper . t) t t)'))
# A bare run has no statistics.
bare = subprocess.run(
    [os.environ.get('TOLVA_BARE') or os.path.join(os.path.dirname(TOLVA), 'bare', 'tolva'),
     '--batch', '--eval', '(prin1 (pdumper-stats))'],
    cwd=work, capture_output=True, stdin=subprocess.DEVNULL,
    env=dict(os.environ, LC_ALL='C', TOLVALOADPATH=os.path.join(os.getcwd(), 'lisp')))
check('no statistics in a bare run', bare.stdout.decode(), 'nil')
# The file name given relative to another directory is made absolute
# against the directory the run started in.
os.mkdir(os.path.join(work, 'sub'))
rc, out, _ = from_dump('(princ (cdr (assq (quote dump-file-name) (pdumper-stats))))',
                       os.path.join(work, 'sub'), dump='../t.pdmp')
check('dump file name absolute', out, dump)

# Without --dump-file, a dump beside the executable named after it is
# found and loaded; one that cannot be loaded stops the run.
import shutil  # noqa: E402
bindir = os.path.join(work, 'bin')
os.mkdir(bindir)
shutil.copy(TOLVA, os.path.join(bindir, 'tolva'))
shutil.copy(dump, os.path.join(bindir, 'tolva.pdmp'))
p = subprocess.run([os.path.join(bindir, 'tolva'), '--batch', '--eval',
                    '(prin1 (list (car (pdumper-stats)) (gethash "k" h)))'],
                   cwd=work, capture_output=True, stdin=subprocess.DEVNULL, timeout=120)
check('implicit candidate', (p.returncode, p.stdout.decode ()), (0, '((dumped-with-pdumper . t) 1)'))
with open(os.path.join(bindir, 'tolva.pdmp'), 'wb') as f:
    f.write(data[:5000])
p = subprocess.run([os.path.join(bindir, 'tolva'), '--batch', '--eval', '1'],
                   cwd=work, capture_output=True, stdin=subprocess.DEVNULL, timeout=120)
check('damaged implicit candidate', (p.returncode, p.stderr.decode ()),
      (1, 'tolva: could not load dump file "%s/tolva.pdmp": not a dump file\n' % bindir))

# 2. The fingerprint of a run from the dump.
rc, out, _ = run(['--dump-file', 't.pdmp', '--fingerprint'], work)
check('fingerprint from a dump', (rc, out), (0, '%s\n' % digits))

# 3. Damaged files are refused before anything is mapped or patched.
disc_start, cold_start, hash_list = struct.unpack_from('<iii', data, 88)


def patched(offset, fmt, value):
    b = bytearray(data)
    struct.pack_into(fmt, b, offset, value)
    return bytes(b)


flipped = bytearray(data)
flipped[16] ^= 0x5a


def bit_flipped(offset, bit=0):
    b = bytearray(data)
    b[offset] ^= 1 << bit
    return bytes(b)


DAMAGED = 'dump file is damaged (its contents do not match its checksum)'
resealed = tc.dump_resealed
relocs_at = struct.unpack_from('<i', data, 48)[0]


def first_reloc(kinds):
    """The offset of the first entry of the first relocation table whose kind is in KINDS."""
    at = relocs_at
    while struct.unpack_from('<I', data, at)[0] >> 27 not in kinds:
        at += 4
    return at


# Kind 1 and 5 to 12 name a place in the image; 2 and 3 no dump holds.
image_reloc = struct.unpack_from('<I', data, first_reloc(range(5, 13)))[0]
image_word = (image_reloc & (2 ** 27 - 1)) * 4
damaged = [
    ('truncated', data[:70000], 'not a dump file'),
    ('cold_start lowered', patched(92, '<i', cold_start - 8), 'not a dump file'),
    ('hash_list past the hot section', patched(96, '<i', disc_start + 64), 'not a dump file'),
    ('discardable_start past cold_start', patched(88, '<i', cold_start + 8), 'not a dump file'),
    ('discardable_start inside the header', patched(88, '<i', 50), 'not a dump file'),
    ('cold_start past the end', patched(92, '<i', (len(data) // 65536 + 1) * 65536),
     'not a dump file'),
    ('a table off its alignment', patched(48, '<i', struct.unpack_from('<i', data, 48)[0] + 4),
     'not a dump file'),
    ('a table before the cold section', patched(72, '<i', cold_start - 8), 'not a dump file'),
    ('a negative count', patched(84, '<i', -1), 'not a dump file'),
    # Tables whose checksum was made to agree: the loader's own checks of
    # every entry still stop them.
    ('a relocation past the end',
     resealed(patched(struct.unpack_from('<i', data, 48)[0], '<I',
                      (5 + 3) << 27 | ((len(data) - 8) // 4))),
     'not a dump file'),
    ('a relocation of a kind no dump holds',
     resealed(patched(relocs_at, '<I', 2 << 27 | (image_reloc & (2 ** 27 - 1)))),
     'not a dump file'),
    ('a value of the image pointing past its end',
     resealed(patched(image_word, '<Q', len(data))), 'not a dump file'),
    ('a copy into the executable outside its data',
     resealed(patched(struct.unpack_from('<i', data, 80)[0] + 4, '<i', 2 ** 31 - 100)),
     'not a dump file'),
    # Any changed byte that keeps the shape of the header.
    ('a bit of the hot section', bit_flipped(100 + 4096, 3), DAMAGED),
    ('a bit of the cold section', bit_flipped(cold_start + 16, 7), DAMAGED),
    ('a bit of a relocation table', bit_flipped(struct.unpack_from('<i', data, 48)[0] + 5, 2),
     DAMAGED),
    ('a bit of the checksum', bit_flipped(len(data) - 1, 0), DAMAGED),
    ('the hash list moved by a word', patched(96, '<i', hash_list + 8), DAMAGED),
    ('the checksum cut off', data[:-8], 'not a dump file'),
    ('too short', data[:99], 'not a dump file'),
    ('empty', b'', 'not a dump file'),
    ('remains of a failed dump', b'!' + data[1:], 'dump file is result of failed dump attempt'),
    ('another magic', b'X' + data[1:], 'not a dump file'),
    ('another build', bytes(flipped), 'not built for this Tolva executable'),
]
for name, content, reason in damaged:
    path = os.path.join(work, 'bad.pdmp')
    with open(path, 'wb') as f:
        f.write(content)
    rc, out, err = run(['--dump-file', 'bad.pdmp', '--batch', '--eval', '1'], work)
    expected = 'tolva: could not load dump file "bad.pdmp": %s\n' % reason
    if name == 'another build':
        expected = ('desired fingerprint: %s\nfound fingerprint: %s\n' % (digits, flipped[16:48].hex())
                    + expected)
    check('damaged: ' + name, (rc, err), (1, expected))
rc, out, err = run(['--dump-file', 'missing.pdmp', '--batch', '--eval', '1'], work)
check('missing file', (rc, err), (1, 'tolva: could not load dump file "missing.pdmp": '
                                     'could not open file\n'))

# 4. The collector and dumped objects: dumped conses reached only from new
# ones, and new ones reached only from dumped ones, survive collections.
rc, out, err = from_dump(
    '(progn (setcar (cdr x) (list 7 8)) (setq y (make-list 100000 x)) '
    '(dotimes (_ 3) (make-list 1000000 nil) (garbage-collect)) '
    '(prin1 (list (nth 1 x) (length y) (eq (car y) x) (gethash "k" h))))', work)
check('collections in a loaded world', (rc, out), (0, '((7 8) 100000 t 1)'))
# Weak tables of the dump lose keys that only they hold; dumped keys
# stay.
# (A stale stack word may keep one or two of the new keys.)
rc, out, err = from_dump(
    '(progn (dotimes (i 1000) (puthash (list i) i wh)) (garbage-collect) (garbage-collect) '
    '(prin1 (list (< (hash-table-count wh) 10) (gethash (quote kinds-key) wh))))', work)
check('weak table of the dump', (rc, out), (0, '(t kinds-value)'))

# 5. Dumped string data and literal names.
rc, out, err = from_dump(
    '(progn (aset s1 0 #x3bb) (garbage-collect) '
    '(prin1 (list (aref s1 0) (string-bytes s1) s2 '
    '(condition-case e (aset (symbol-name (quote car)) 0 ?x) (error e)) '
    '(symbol-name (quote car)))))', work)
check('dumped strings', (rc, out),
      (0, '(955 4 "def" (error "Attempt to modify read-only object" "car") "car")'))

# 6. Every kind round-trips.
rc, after, err = from_dump('(prin1 (kinds))', work)
check('kinds round trip', (rc, after), (0, before))
# The dumped property trees are the loaded process's own: they take
# changes, survive collections and are freed with their owners, as the
# trees of a process that built them itself.
CHANGE = ('(progn (garbage-collect) '
          '(put-text-property 1 2 (quote y) 2 ps) '
          '(remove-text-properties 0 3 (quote (face nil)) ps) '
          '(prin1 (save-current-buffer (set-buffer "marked") '
          '(put-text-property 10 2000 (quote k) 0) (goto-char 5) (insert "new") '
          '(garbage-collect) '
          '(list (length (object-intervals (current-buffer))) (get-text-property 2004 (quote k)) '
          '(get-text-property 2005 (quote k)) (get-text-property 6 (quote k))))) '
          '(kill-buffer "marked") (garbage-collect) '
          '(prin1 (list ps (get-text-property 1 (quote y) ps) '
          '(save-current-buffer (set-buffer (get-buffer-create "marked")) (buffer-size)))))')
rc, out, err = from_dump(CHANGE, work)
rc2, fresh, _ = run(['--batch', '-l', 'kinds.tl', '--eval', CHANGE], work)
check('dumped property trees change', (rc, out), (rc2, fresh))
check('property change expected', fresh, '(2001 nil 0 nil)(#("abc" 1 2 (y 2 x 1)) 2 0)')
# And works on: the dumped buffers take insertions, the finalizer runs
# once it is dropped.
rc, out, err = from_dump(
    '(progn (set-buffer "ind") (goto-char (point-max)) (insert "!") '
    '(setq fin nil) (garbage-collect) (garbage-collect) '
    '(prin1 (list (buffer-string) (save-current-buffer (set-buffer "base") (buffer-string)) '
    '(marker-position mk))))', work)
check('dumped buffers and finalizer', (rc, out), (0, 'finalized("hello world!" "hello world!" 3)'))

# 8. Per-run state comes from this run, not from the dump.
sub = os.path.join(work, 'sub')
rc, out, err = from_dump(
    '(prin1 (list default-directory doc-directory internal--text-quoting-flag))', sub,
    dump='../t.pdmp', env_extra={'LC_ALL': 'C', 'TOLVADOC': '/nowhere'})
check('per-run state', (rc, out), (0, '("%s/" "/nowhere/" nil)' % sub))
rc, out, err = from_dump('(prin1 internal--text-quoting-flag)', sub, dump='../t.pdmp',
                         env_extra={'LC_ALL': 'C.UTF-8'})
check('text quoting under UTF-8', out, 't')
rc, out, err = from_dump('1', sub, dump='../t.pdmp', env_extra={'TOLVADATA': sub})
check('charset maps checked', (rc, err.split('\n')[0]),
      (1, 'Error: %s/charsets: No such file or directory' % sub))

# 9. A large world: many records waiting for the same targets (a pool of
# strings shared by pairs, floats waiting for the cold section), a cycle,
# and long relocation tables; the loaded process sees the same values and
# the same sharing.
BIG = r''';;; -*- lexical-binding: t -*-
(setq big-pool (let (v) (dotimes (i 1000) (push (format "s%d" i) v)) (vconcat (nreverse v))))
(setq big (let (l) (dotimes (i 200000)
                     (push (cons (aref big-pool (% i 1000)) (if (= 0 (% i 7)) (* 1.5 i) i)) l))
            l))
(setq big-ring (let ((c (list 1 2 3))) (setcdr (cdr (cdr c)) c) c))
(defun big-summary ()
  (let ((sum 0) (n 0) (shared 0) (i 199999))
    (dolist (p big)
      (setq n (1+ n) sum (+ sum (cdr p)))
      (when (eq (car p) (aref big-pool (% i 1000)))
        (setq shared (1+ shared)))
      (setq i (1- i)))
    (list n shared sum (nth 100 big-ring) (aref big-pool 999) (nth 7 big))))
'''
with open(os.path.join(work, 'big.tl'), 'w') as f:
    f.write(BIG)
rc, before, err = run(['--batch', '-l', 'big.tl', '--eval',
                       '(progn (prin1 (big-summary)) (dump-tolva-portable "big.pdmp"))'], work)
check('large world dumped', (rc, 'Dump complete' in err), (0, True))
rc, after, err = from_dump('(prin1 (big-summary))', work, dump='big.pdmp')
check('large world round trip', (rc, after), (0, before))
# The counts and the sharing, judged independently: every pair holds its
# pool string, and the summed numbers agree with Python's float sum.
total = 0
for i in range(199999, -1, -1):
    total = total + (1.5 * i if i % 7 == 0 else i)
m = re.match(r'\((\d+) (\d+) ([0-9.e+]+) (\d) "(s\d+)" \("(s\d+)" \. (\d+)\)\)$', after)
check('large world summary', m and (int(m.group(1)), int(m.group(2)), float(m.group(3)),
                                    m.group(4), m.group(5), m.group(6), m.group(7)),
      (200000, 200000, total, '2', 's999', 's992', '199992'))

tc.finish()
