#!/usr/bin/python3
"""File names, single-file operations and file errors, driven through
`tolva --batch' and judged against the file system and Python's posixpath.

Usage: files_checks.py TOLVA
"""
import os
import posixpath
import random
import shutil
import subprocess
import sys
import tempfile

TOLVA = sys.argv[1]
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
from tolva_checks import check, failures, finish, fresh, lisp_str, made_dirs, run, setup  # noqa: E402
setup(TOLVA)


os.umask(0o022)

# ---- Names ----

_, out, _ = run('(prin1 (list (file-name-directory "a/b/") (file-name-nondirectory "a/b/") '
                '(file-name-directory "ab") (directory-file-name "//") (directory-file-name "///") '
                '(file-name-as-directory "") (file-name-concat "a" "b/" "" nil "c") '
                '(substitute-in-file-name "/x/y//c/d")))')
check('name syntax', out, '("a/b/" "" nil "//" "/" "./" "a/b/c" "/c/d")')

_, out, _ = run('(prin1 (list (expand-file-name "../../../a" "/b/") (expand-file-name "/../a") '
                '(expand-file-name "/a/../..") (expand-file-name "//h/x") (expand-file-name "///x") '
                '(expand-file-name "~nosuchuser9/x" "/d/") (expand-file-name "~/x")))',
                {'HOME': '/h/me'})
check('expand edge cases', out, '("/a" "/../a" "/.." "//h/x" "/x" "/d/~nosuchuser9/x" "/h/me/x")')


def random_name(rng):
    """A relative or absolute name that never climbs above "/"."""
    while True:
        parts = [rng.choice(['a', 'c.d', '.a', '.', '..', '']) for _ in range(rng.randint(1, 8))]
        n = '/'.join(parts)
        if n.startswith('//') or n.endswith('/'):
            continue
        full = posixpath.join('/r/s/t/', n)
        depth, ok = 0, True
        for comp in full.split('/'):
            if comp == '..':
                depth -= 1
                if depth < 0:
                    ok = False
            elif comp not in ('', '.'):
                depth += 1
        if ok:
            return n


rng = random.Random(35)
names = [random_name(rng) for _ in range(1000)]
expr = '(dolist (n (list %s)) (princ (expand-file-name n "/r/s/t/")) (terpri))' % ' '.join(
    lisp_str(n) for n in names)
_, out, _ = run(expr)
for n, got in zip(names, out.split('\n')):
    want = posixpath.normpath(posixpath.join('/r/s/t/', n))
    if got != want:
        failures.append(('expand vs normpath', n, got, want))
        break
check('expand count', len(out.split('\n')) - 1, len(names))

_, out, _ = run("""(prin1 (progn
  (defun h1 (o &rest a) (if (eq o 'expand-file-name) (car a) (list 'h1 o)))
  (defun h2 (o &rest a) (list 'h2 o))
  (put 'h2 'operations '(file-exists-p))
  (let ((file-name-handler-alist '(("b" . h1) ("a" . h2))))
    (list (find-file-name-handler "/a/b" 'file-exists-p)
          (find-file-name-handler "/b/a" 'file-exists-p)
          (find-file-name-handler "/b/a" 'copy-file)
          (file-exists-p "/b/a")
          (let ((inhibit-file-name-handlers '(h2)) (inhibit-file-name-operation 'file-exists-p))
            (find-file-name-handler "/b/a" 'file-exists-p))
          (condition-case e (file-name-nondirectory "/b") (error (cdr e)))
          (file-name-directory "/b/x")))))""")
check('handlers', out,
      "(h1 h2 h1 (h2 file-exists-p) h1 (\"Invalid handler in `file-name-handler-alist'\") nil)")

# ---- NULs and encoded names ----

D = fresh()
with open(D + '/s', 'wb') as f:
    f.write(b'\x00\x01any bytes\xff')
_, out, _ = run("""(let ((file-name-coding-system 'utf-8) (n (concat %s (string #x3FFFFF #xe9 10 ?z))))
  (prin1 (list (condition-case e (copy-file %s %s) (wrong-type-argument (nth 1 e)))
               (condition-case e (make-symbolic-link "x\\0y" %s) (wrong-type-argument (nth 1 e)))
               (file-exists-p %s)
               (progn (copy-file %s n) (file-regular-p n)))))"""
                % (lisp_str(D + '/'), lisp_str(D + '/s'), lisp_str(D + '/a')[:-1] + '\\0b"',
                   lisp_str(D + '/l'), lisp_str(D + '/a'), lisp_str(D + '/s')))
check('NUL names', out, '(filenamep filenamep nil t)')
check('no link made', os.path.lexists(D + '/l'), False)
check('encoded name on disk', b'\xff\xc3\xa9\nz' in os.listdir(D.encode()), True)

# ---- File errors ----

D = fresh()
for n in ('s', 't'):
    open(D + '/' + n, 'w').close()
_, out, _ = run("""(prin1 (list (condition-case e (copy-file "/no-dir/x" %s) (file-error e))
  (condition-case e (make-directory-internal "/") (file-error e))
  (condition-case e (copy-file %s %s) (file-error (cdr e)))
  (condition-case e (copy-file %s %s) (file-error (nth 2 e)))
  (condition-case e (copy-file %s %s t) (file-error (nth 1 e)))))"""
                % (lisp_str(D + '/y'), lisp_str(D + '/s'), lisp_str(D + '/t'), lisp_str(D),
                   lisp_str(D + '/z'), lisp_str(D + '/s'), lisp_str(D + '/s')))
check('file errors', out,
      '((file-missing "Opening input file" "No such file or directory" "/no-dir/x") '
      '(file-already-exists "File exists" "/") ("File already exists" %s) "Is a directory" '
      '"Input and output files are the same")' % lisp_str(D + '/t'))
status, _, err = run('(copy-file "/no-dir/x" %s)' % lisp_str(D + '/y'), expect_ok=False)
check('uncaught status', status, 255)
check('uncaught message', err.rstrip('\n').split('\n')[-1],
      'Opening input file: No such file or directory, /no-dir/x')

# ---- Copying, renaming, linking ----

D = fresh()
data = bytes(random.Random(6).randrange(256) for _ in range(1000))
with open(D + '/s', 'wb') as f:
    f.write(data)
os.chmod(D + '/s', 0o640)
os.utime(D + '/s', (981158400, 981158400))   # 2001-02-03
with open(D + '/long', 'wb') as f:
    f.write(b'x' * 5000)
with open(D + '/a', 'w') as f:
    f.write('A')
with open(D + '/b', 'w') as f:
    f.write('B')
os.mkdir(D + '/sub')
q = lambda n: lisp_str(D + '/' + n)
_, out, _ = run("""(prin1 (list (copy-file %s %s t) (copy-file %s %s nil t nil t) (copy-file %s %s)
  (condition-case e (rename-file %s %s) (file-already-exists (nth 1 e)))
  (rename-file %s %s t) (make-symbolic-link "k" %s) (file-symlink-p %s)
  (file-newer-than-file-p %s %s)))"""
                % (q('s'), q('long'), q('s'), q('k'), q('s'), q('sub/'), q('a'), q('b'),
                   q('a'), q('b'), q('ln'), q('ln'), q('b'), q('s')))
check('copy and rename', out, '(nil nil nil "File already exists" nil nil "k" t)')
for n in ('long', 'k', 'sub/s'):
    with open(D + '/' + n, 'rb') as f:
        check('copy contents ' + n, f.read() == data, True)
for n in ('k', 'sub/s'):
    check('copy mode ' + n, oct(os.stat(D + '/' + n).st_mode & 0o7777), '0o640')
check('kept time', os.stat(D + '/k').st_mtime, os.stat(D + '/s').st_mtime)
with open(D + '/b') as f:
    check('renamed over', f.read(), 'A')
check('renamed away', os.path.exists(D + '/a'), False)

# ---- Modes, times and access ----

D = fresh()
open(D + '/s', 'w').close()
os.chmod(D + '/s', 0o640)
_, out, _ = run("""(prin1 (list (file-writable-p %s) (file-modes %s) (file-modes %s)
  (condition-case e (set-file-modes %s "644") (wrong-type-argument (cdr e)))
  (file-executable-p %s) (set-file-times %s 1000000000)
  (progn (set-default-file-modes 420) (default-file-modes))))"""
                % (q('no'), q('no'), q('s'), q('s'), q('s'), q('s')))
check('modes', out, '(t nil 416 (fixnump "644") nil t 420)')
check('set time', int(os.stat(D + '/s').st_mtime), 1000000000)

os.chmod(D, 0o755)
os.mkdir(D + '/p', 0o755)
open(D + '/p/s', 'w').close()
os.chmod(D + '/p/s', 0)


def as_nobody():
    os.setgid(65534)
    os.setgroups([])
    os.setuid(65534)


if os.geteuid() == 0:
    _, out, _ = run('(prin1 (condition-case e (access-file %s "Reading it") '
                    '(file-error (list (car e) (nth 1 e)))))' % q('p/s'), preexec=as_nobody)
    check('access as another user', out, '(permission-denied "Reading it")')

# ---- Replacement write ----

D = fresh()
old = os.urandom(100000)
big = os.urandom(4 * 1024 * 1024)
with open(D + '/old', 'wb') as f:
    f.write(old)
os.chmod(D + '/old', 0o600)
with open(D + '/big', 'wb') as f:
    f.write(big)


def small_file_limit():
    import resource
    resource.setrlimit(resource.RLIMIT_FSIZE, (1000 * 1024, 1000 * 1024))


status, _, err = run('(copy-file %s %s t)' % (q('big'), q('old')), preexec=small_file_limit,
                     expect_ok=False)
# Killed by SIGXFSZ (a shell shows 153), or the write fails.
check('limited copy fails', status in (153, -25) or (status == 255 and 'File too large' in err), True)
with open(D + '/old', 'rb') as f:
    check('target unchanged after failure', f.read() == old, True)

D = fresh()
with open(D + '/old', 'wb') as f:
    f.write(old)
os.chmod(D + '/old', 0o600)
with open(D + '/big', 'wb') as f:
    f.write(big)
run('(copy-file %s %s t)' % (q('big'), q('old')))
with open(D + '/old', 'rb') as f:
    check('target replaced', f.read() == big, True)
check('replaced mode', oct(os.stat(D + '/old').st_mode & 0o7777), '0o600')
check('nothing left beside', sorted(os.listdir(D)), ['big', 'old'])

os.link(D + '/old', D + '/second')
ino = os.stat(D + '/old').st_ino
with open(D + '/old', 'wb') as f:
    f.write(old)
run('(copy-file %s %s t)' % (q('big'), q('old')))
check('linked target keeps inode', os.stat(D + '/old').st_ino, ino)
for n in ('old', 'second'):
    with open(D + '/' + n, 'rb') as f:
        check('linked contents ' + n, f.read() == big, True)

# ---- Temporary files and file systems ----

D = fresh()
_, out, _ = run("""(prin1 (list (length (file-name-nondirectory (make-temp-file-internal %s nil ".txt" nil)))
  (file-modes (make-temp-file-internal %s t "" nil))
  (file-exists-p (make-temp-file-internal %s 0 "" nil))
  (car (file-system-info %s))))""" % (q('t-'), q('d-'), q('n-'), lisp_str(D)))
sv = os.statvfs(D)
check('temp files', out, '(12 448 nil %d)' % (sv.f_frsize * sv.f_blocks))
made = [n for n in os.listdir(D) if n.startswith('t-')]
check('temp file made', len(made), 1)
if made:
    check('temp file mode', oct(os.stat(D + '/' + made[0]).st_mode & 0o777), '0o600')

# ---- Lisp entry points ----

D = fresh()
_, out, _ = run("""(prin1 (list (make-directory %s t) (file-directory-p %s) (make-directory %s t)
  (progn (copy-file %s %s) (delete-file %s) (file-exists-p %s)) (delete-file %s)))"""
                % (q('x/y/z'), q('x/y/z'), q('x/y'), '"/etc/hostname"', q('h'), q('h'),
                   q('h'), q('h')))
check('make-directory and delete-file', out, '(nil t t nil nil)')

# ---- Renaming across file systems ----

if os.path.isdir('/dev/shm') and os.stat('/dev/shm').st_dev != os.stat(tempfile.gettempdir()).st_dev:
    D = fresh()
    src = tempfile.mkdtemp(dir='/dev/shm')
    made_dirs.append(src)
    with open(src + '/f', 'wb') as f:
        f.write(data)
    os.chmod(src + '/f', 0o640)
    _, out, _ = run('(prin1 (rename-file %s %s))' % (lisp_str(src + '/f'), q('g')))
    check('cross-device rename', out, 'nil')
    check('cross-device source gone', os.path.exists(src + '/f'), False)
    with open(D + '/g', 'rb') as f:
        check('cross-device contents', f.read() == data, True)
    check('cross-device mode', oct(os.stat(D + '/g').st_mode & 0o7777), '0o640')

finish()
