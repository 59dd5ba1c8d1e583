#!/usr/bin/python3
"""Directory listing, file attributes, completion, lock files and
auto-save, driven through `tolva --batch' and judged against ls, stat,
getent and the file system.

Usage: dirs_checks.py TOLVA
"""
import os
import random
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time

TOLVA = sys.argv[1]
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import tolva_checks  # noqa: E402
from tolva_checks import check, failures, finish, fresh, lisp_str, made_dirs, run, setup  # noqa: E402
setup(TOLVA)


def run(expr, env_extra=None, cwd=None, expect_ok=True, timeout=120):
    return tolva_checks.run(expr, env_extra=env_extra, cwd=cwd, expect_ok=expect_ok,
                            timeout=timeout)


def sh(cmd, cwd=None):
    """Output of the shell command CMD, run in the C locale."""
    return subprocess.run(cmd, shell=True, capture_output=True, check=True, cwd=cwd,
                          env=dict(os.environ, LC_ALL='C')).stdout.decode('utf-8', 'surrogateescape')


def lisp_list(items):
    return '(' + ' '.join(items) + ')'


def fresh_names(rng, count):
    alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-'
    names = set()
    while len(names) < count:
        n = ''.join(rng.choice(alphabet) for _ in range(rng.randint(1, 12)))
        if n not in ('.', '..'):
            names.add(n)
    return sorted(names)


os.umask(0o022)

# ---- Listing ----

D = fresh()
os.makedirs(D + '/d/sub')
for n in ('foo.c', 'foo.o', 'fob'):
    open(D + '/d/' + n, 'w').close()
dd = lisp_str(D + '/d')
_, out, _ = run('(prin1 (list (directory-files %s) (directory-files %s nil nil nil 0) '
                '(length (directory-files %s nil nil t 1)) (directory-files %s t "o.c") '
                '(directory-files %s nil "fo") '
                '(condition-case e (directory-files %s) (file-missing (nth 1 e)))))'
                % (dd, dd, dd, lisp_str(D + '/d/'), dd, lisp_str(D + '/no')))
check('directory-files', out,
      '(("." ".." "fob" "foo.c" "foo.o" "sub") nil 1 (%s) ("fob" "foo.c" "foo.o") '
      '"Opening directory")' % lisp_str(D + '/d/foo.c'))

# NOSORT gives the reverse of the order the system reads them in.
_, out, _ = run('(dolist (n (directory-files %s nil nil t)) (princ n) (terpri))' % dd)
got = [n for n in reversed(out.split('\n')[:-1]) if n not in ('.', '..')]
check('nosort is reverse directory order', got, os.listdir(D + '/d'))

# 300 random names, against ls.
R = fresh()
rng = random.Random(37)
names = fresh_names(rng, 300)
for i, n in enumerate(names):
    with open(R + '/' + n, 'wb') as f:
        f.write(b'x' * (i % 17))
want = sh('ls -a | LC_ALL=C sort', cwd=R).split('\n')[:-1]
_, out, _ = run('(dolist (n (directory-files %s)) (princ n) (terpri))' % lisp_str(R))
check('300 names vs ls -a', out.split('\n')[:-1], want)

# ---- Attributes ----

A = fresh()
with open(A + '/f', 'wb') as f:
    f.write(b'y' * 1234)
os.chmod(A + '/f', 0o640)
os.mkdir(A + '/sub')
os.symlink('nowhere', A + '/dl')
with open(A + '/s5', 'wb') as f:
    f.truncate(5 * 1024 ** 3)
for n, t in (('f', 'nil'), ('sub', 't'), ('dl', '"nowhere"'), ('s5', 'nil')):
    _, out, _ = run('(prin1 (let ((a (file-attributes %s))) (list (car a) (nth 1 a) (nth 2 a) '
                    '(nth 3 a) (time-convert (nth 5 a) (quote integer)) (nth 7 a) (nth 8 a) '
                    '(nth 10 a) (nth 11 a))))' % lisp_str(A + '/' + n))
    h, u, g, y, s, mode, i, d = sh("stat -c '%%h %%u %%g %%Y %%s %%A %%i %%d' %s" % n, cwd=A).split()
    check('file-attributes ' + n, out, '(%s %s %s %s %s %s "%s" %s %s)' % (t, h, u, g, y, s, mode, i, d))
_, out, _ = run('(princ (nth 2 (file-attributes %s (quote string))))' % lisp_str(A + '/f'))
check('owner name', out, sh("stat -c %%U %s" % lisp_str(A + '/f')).strip())
_, out, _ = run('(prin1 (list (file-attributes %s) (car (file-attributes %s (quote integer)))))'
                % (lisp_str(A + '/missing'), lisp_str(A + '/sub')))
check('missing file and integer ids', out, '(nil t)')

_, out, _ = run('(dolist (e (directory-files-and-attributes %s)) '
                '(princ (format "%%s %%s %%s %%s\\n" (car e) (nth 8 e) (nth 11 e) (nth 9 e))))'
                % lisp_str(R))
want = sh("ls -a | LC_ALL=C sort | while read -r n; do stat -c '%n %s %i %A' -- \"./$n\"; done | sed 's|^[.]/||'", cwd=R)
check('directory-files-and-attributes vs stat', out, want)

# ---- Encoded names ----

E = fresh()
os.mkdir(E + '/e')
for n, size in ((b'bad\xff', 4), (b'caf\xc3\xa9', 3), (b'nl\nx', 5)):
    with open(E.encode() + b'/e/' + n, 'wb') as f:
        f.write(b'z' * size)
_, out, _ = run('(prin1 (let ((file-name-coding-system (quote utf-8))) (list (mapcar (lambda (n) '
                '(list (append n nil) (nth 7 (file-attributes (concat %s n))))) '
                '(nthcdr 2 (directory-files %s))) (condition-case e (directory-files %s) '
                '(wrong-type-argument (nth 1 e))) (file-attributes %s))))'
                % (lisp_str(E + '/e/'), lisp_str(E + '/e'), lisp_str(E + '/e')[:-1] + '\\0x"',
                   lisp_str(E + '/a')[:-1] + '\\0b"'))
check('encoded names', out,
      '((((98 97 100 4194303) 4) ((99 97 102 233) 3) ((110 108 10 120) 5)) filenamep nil)')

# ---- Completion ----

C = fresh()
os.makedirs(C + '/c/dir1')
for n in ('foo.c', 'foo.o', 'only.o', 'subway'):
    open(C + '/c/' + n, 'w').close()
cc = lisp_str(C + '/c')
_, out, _ = run('(prin1 (let ((completion-ignored-extensions (quote (".o")))) (list '
                '(file-name-completion "fo" %s) (file-name-completion "on" %s) '
                '(file-name-completion "foo.c" %s) (file-name-completion "d" %s) '
                '(sort (file-name-all-completions "" %s) (quote string-lessp)))))'
                % (cc, cc, cc, cc, cc))
ls = sh('ls -ap | LC_ALL=C sort', cwd=C + '/c').split('\n')[:-1]
check('completion', out, '("foo.c" "only.o" t "dir1/" %s)' % lisp_list(lisp_str(n) for n in ls))

# Case folding, the regexp list, a predicate, a link to a directory and a
# directory excluded by a "/" entry.
os.symlink('dir1', C + '/c/dlink')
os.mkdir(C + '/c/skip.d')
_, out, _ = run('(prin1 (list (let ((completion-ignore-case t)) (file-name-completion "FOO.C" %s)) '
                '(let ((completion-regexp-list (quote ("y$")))) (file-name-all-completions "" %s)) '
                '(file-name-completion "f" %s (lambda (n) (string-match "c$" n))) '
                '(file-name-completion "dl" %s) '
                '(let ((completion-ignored-extensions (quote (".d/")))) (file-name-completion "s" %s)) '
                '(file-name-completion "zz" %s)))' % (cc, cc, cc, cc, cc, cc))
check('completion variants', out, '("foo.c" ("subway") "foo.c" "dlink/" "subway" nil)')

# ---- Users and groups ----

_, out, _ = run('(dolist (u (sort (system-users) (quote string-lessp))) (princ u) (terpri))')
check('system-users', out.split('\n')[:-1], sorted(l.split(':')[0] for l in sh('getent passwd').split('\n')[:-1]))
_, out, _ = run('(dolist (u (sort (system-groups) (quote string-lessp))) (princ u) (terpri))')
check('system-groups', out.split('\n')[:-1], sorted(l.split(':')[0] for l in sh('getent group').split('\n')[:-1]))

# ---- Lock files ----

def btime():
    with open('/proc/stat') as f:
        for line in f:
            if line.startswith('btime '):
                return line.split()[1]


def login_name():
    return os.environ.get('LOGNAME') or os.environ.get('USER') or sh('id -un').strip()


HOST = socket.gethostname()
L = fresh()
with open(L + '/.#g', 'w') as f:
    f.write('someone@other-host.1')
_, out, _ = run('''(prin1 (let ((f %s) (l %s)) (list (lock-file f) (file-locked-p f)
  (progn (unlock-file f) (file-symlink-p l))
  (progn (make-symbolic-link "someone@other-host.1:1" l)
         (list (file-locked-p f) (unlock-file f) (file-symlink-p l)
               (condition-case e (lock-file f) (file-locked (cdr e)))))
  (progn (delete-file l) (make-symbolic-link (format "%%s@%%s.999999999" (user-login-name) (system-name)) l)
         (lock-file f) (file-locked-p f))
  (progn (unlock-file f) (make-symbolic-link (format "%%s@%%s.1:1000" (user-login-name) (system-name)) l)
         (lock-file f) (file-locked-p f))
  (file-locked-p %s))))''' % (lisp_str(L + '/f'), lisp_str(L + '/.#f'), lisp_str(L + '/g')))
check('lock files', out, '(nil t nil ("someone" nil "someone@other-host.1:1" (%s "someone@other-host (pid 1)")) t t "someone")'
      % lisp_str(L + '/f'))

# The lock's own text, a host with "@", no lock without `create-lockfiles',
# and a lock written as a regular file read like a link.
with open(L + '/.#r', 'w') as f:
    f.write('%s@%s.1:%s' % (login_name(), HOST, btime()))
_, out, _ = run('''(prin1 (list (progn (lock-file %s) (tolva-pid))
  (let ((system-name "h@x")) (lock-file %s) (list (file-symlink-p %s) (file-locked-p %s)))
  (let ((create-lockfiles nil)) (lock-file %s) (file-exists-p %s))
  (file-locked-p %s)))''' % (lisp_str(L + '/m'), lisp_str(L + '/h'), lisp_str(L + '/.#h'),
                            lisp_str(L + '/h'), lisp_str(L + '/k'), lisp_str(L + '/.#k'),
                            lisp_str(L + '/r')))
pid = out[1:out.index(' ')]
check('lock text', os.readlink(L + '/.#m'), '%s@%s.%s:%s' % (login_name(), HOST, pid, btime()))
check('lock variants', out[out.index(' '):],
      ' ("%s@h-x.%s:%s" t) nil "%s")' % (login_name(), pid, btime(), login_name()))
check('a regular-file lock stays', os.path.lexists(L + '/.#r'), True)

# Owner texts read from regular-file locks: (contents, file-locked-p's
# answer, whether the lock is still there afterwards).
K = fresh()
bt = btime()
owner_cases = [
    (b'', 'nil', False),
    (('u@%s.1\xef\x80\xa2%s' % (HOST, bt)).encode('latin-1'), '"u"', True),
    (('a@b@%s.1:%s' % (HOST, bt)).encode(), '"a@b"', True),
    (('u@%s.1:1000' % HOST).encode(), 'nil', False),
    (('u@%s.-5' % HOST).encode(), 'nil', False),
    (('u@%s.99999999999999999999999' % HOST).encode(), 'nil', False),
    (b'u@other-host.999999999', '"u"', True),
    (b'u@other-host.1:1', '"u"', True),
    (('u@%s.x' % HOST).encode(), '"Invalid argument"', True),
    (('u@%s.1:' % HOST).encode(), '"Invalid argument"', True),
    (('u@%s.1:5x' % HOST).encode(), '"Invalid argument"', True),
    (('u@%s.1;5' % HOST).encode(), '"Invalid argument"', True),
    (b'no-at-sign.1', '"Invalid argument"', True),
    (b'u@' + b'h' * 9000 + b'.1', '"File name too long"', True),
]
for i, (contents, _, _) in enumerate(owner_cases):
    with open('%s/.#k%d' % (K, i), 'wb') as f:
        f.write(contents)
_, out, _ = run('(dolist (i (quote (%s))) (prin1 (condition-case e (file-locked-p (format "%s/k%%d" i)) '
                '(file-error (nth 2 e)))) (terpri))' % (' '.join(str(i) for i in range(len(owner_cases))), K))
for (contents, want, stays), got in zip(owner_cases, out.split('\n')):
    check('owner text %r' % contents[:40], got, want)
for i, (contents, _, stays) in enumerate(owner_cases):
    check('owner text %r left in place' % contents[:40], os.path.exists('%s/.#k%d' % (K, i)), stays)

# Fault 1: what is planted at the lock's name is never waited on.
P = fresh()
os.mkfifo(P + '/.#p')
os.mkfifo(P + '/fifo')
os.symlink(P + '/fifo', P + '/.#q')
try:
    _, out, _ = run('''(prin1 (list (condition-case e (file-locked-p %s) (file-error (nth 1 e)))
      (lock-file %s) (condition-case e (file-locked-p %s) (file-error (nth 1 e))) (lock-file %s)))'''
                    % (lisp_str(P + '/p'), lisp_str(P + '/p'), lisp_str(P + '/q'), lisp_str(P + '/q')),
                    timeout=20)
except subprocess.TimeoutExpired:
    out = 'timed out'
check('FIFO at the lock name', out, '("Testing file lock" nil "Testing file lock" nil)')
check('FIFO entries remain', (stat.S_ISFIFO(os.lstat(P + '/.#p').st_mode), os.path.islink(P + '/.#q')),
      (True, True))

# A changed buffer visiting a file holds its lock until it is killed.
_, out, _ = run('''(set-buffer (get-buffer-create "v"))
(setq buffer-file-name %s buffer-file-truename %s)
(prin1 (list (file-locked-p %s) (progn (insert "x") (file-locked-p %s))
             (progn (kill-buffer "v") (file-locked-p %s))))''' % ((lisp_str(L + '/v'),) * 5))
check('buffer lock', out, '(nil t nil)')

# ---- Auto-save ----

V = fresh()
with open(V + '/v', 'w') as f:
    f.write('abc')
# The lock follows the buffer's changes and its saves.
_, out, _ = run('''(prin1 (progn (insert-file-contents %s t) (setq buffer-file-truename %s)
  (list (file-locked-p %s) (progn (insert "x") (file-locked-p %s))
        (progn (write-region nil nil %s nil t) (file-locked-p %s)) (buffer-modified-p))))'''
                % ((lisp_str(V + '/v'),) * 6))
check('lock across a save', out, '(nil t nil nil)')

S = fresh()
with open(S + '/a', 'w') as f:
    f.write('on disk')
os.chmod(S + '/a', 0o640)
with open(S + '/victim', 'w') as f:
    f.write('victim')
os.symlink(S + '/victim', S + '/#w#')
_, out, err = run('''(defun mk (name file auto)
  (set-buffer (get-buffer-create name))
  (setq buffer-file-name file buffer-file-truename file buffer-auto-save-file-name auto)
  (insert "text of " name))
(mk "a" %s %s)
(mk "b" nil %s)
(mk "c" %s %s)
(mk "w" %s %s)
(set-buffer "b")
(prin1 (let ((auto-save-list-file-name %s)) (do-auto-save t)
  (list (progn (set-buffer "a") (recent-auto-save-p)) (file-exists-p %s)
        (progn (delete-file %s) (do-auto-save t) (file-exists-p %s)))))'''
              % (lisp_str(S + '/a'), lisp_str(S + '/#a#'), lisp_str(S + '/#b#'),
                 lisp_str(S + '/n\nl'), lisp_str(S + '/#c#'), lisp_str(S + '/w'),
                 lisp_str(S + '/#w#'), lisp_str(S + '/list'), lisp_str(S + '/#c#'),
                 lisp_str(S + '/#c#'), lisp_str(S + '/#c#')))
check('do-auto-save', out, '(t t nil)')
check('no messages with NO-MESSAGE', err, '')
with open(S + '/list') as f:
    check('list file', f.read(), '%s/a\n%s/#a#\n\n%s/#b#\n%s/w\n%s/#w#\n' % (S, S, S, S, S))
with open(S + '/#a#') as f:
    check('auto-save text', f.read(), 'text of a')
check('auto-save modes', (stat.S_IMODE(os.stat(S + '/#a#').st_mode), stat.S_IMODE(os.stat(S + '/#b#').st_mode)),
      (0o640, 0o644))
with open(S + '/victim') as f:
    check('a link at the auto-save name is not followed', f.read(), 'victim')
check('the link is replaced by a file', stat.S_ISREG(os.lstat(S + '/#w#').st_mode), True)
check('locks released at exit', sorted(n for n in os.listdir(S) if n.startswith('.#')), [])

# The shrink rule, messages, a second run with nothing new, an indirect
# buffer, and a small buffer that shrank.
with open(S + '/s', 'w') as f:
    f.write('x' * 6000)
visit_s = '(insert-file-contents %s t)' % lisp_str(S + '/s')
_, out, err = run('''(set-buffer (get-buffer-create "s"))
%s
(setq buffer-auto-save-file-name %s)
(delete-region 1 5001)
(set-buffer (get-buffer-create "t"))
(setq buffer-file-name %s buffer-auto-save-file-name %s)
(insert (make-string 5000 ?y))
(setq buffer-saved-size 5000)
(delete-region 1 4001)
(make-indirect-buffer "t" "t2")
(save-excursion (set-buffer "t2") (setq buffer-auto-save-file-name %s))
(do-auto-save)
(message "--")
(do-auto-save)
(prin1 (list (file-exists-p %s) (save-excursion (set-buffer "s") buffer-saved-size)
             (file-exists-p %s) (file-exists-p %s)))'''
              % (visit_s, lisp_str(S + '/#s#'), lisp_str(S + '/t'), lisp_str(S + '/#t#'),
                 lisp_str(S + '/#t2#'), lisp_str(S + '/#s#'), lisp_str(S + '/#t#'),
                 lisp_str(S + '/#t2#')))
check('shrink rule', out, '(nil -1 t nil)')
check('shrink and progress messages', err,
      'Buffer s has shrunk a lot; auto save disabled in that buffer until next real save\n'
      'Auto-saving...\nAuto-saving...done\n--\n')

# A failing auto-save is a warning, and the run goes on.
_, out, err = run('''(set-buffer (get-buffer-create "f"))
(setq buffer-auto-save-file-name %s)
(insert "x")
(set-buffer (get-buffer-create "g"))
(setq buffer-auto-save-file-name %s)
(insert "y")
(do-auto-save)
(prin1 (list (file-exists-p %s) (save-excursion (set-buffer "f") (recent-auto-save-p))))'''
                  % (lisp_str(S + '/no-dir/#f#'), lisp_str(S + '/#g#'), lisp_str(S + '/#g#')))
check('failing auto-save', out, '(t t)')
check('failing auto-save warning', err.split('\n')[1].startswith('Error (auto-save): Auto-saving f: '), True)

# The list file's directory is made, private; unlock errors are warnings.
_, out, err = run('''(set-buffer (get-buffer-create "m"))
(setq buffer-auto-save-file-name %s)
(insert "m")
(let ((auto-save-list-file-name %s)) (do-auto-save t))
(userlock--handle-unlock-error (list (quote file-error) "Unlocking file" "Permission denied" "/x"))'''
                  % (lisp_str(S + '/#m#'), lisp_str(S + '/new/deeper/list')))
check('list file directory', (stat.S_IMODE(os.stat(S + '/new/deeper').st_mode),
                              open(S + '/new/deeper/list').read()), (0o700, '\n%s/#m#\n' % S))
check('unlock error warning', err, 'Warning (unlock-file): Unlocking file: Permission denied, /x\n')

# SIGTERM: the orderly exit auto-saves and releases the lock.
T = fresh()
with open(T + '/v', 'w') as f:
    f.write('abc')
visit = '(insert-file-contents %s t) (setq buffer-file-truename %s)' % (lisp_str(T + '/v'), lisp_str(T + '/v'))
with tempfile.NamedTemporaryFile('w', suffix='.tl', delete=False) as f:
    f.write('%s (setq buffer-auto-save-file-name %s) (goto-char (point-max)) (insert "term") (while t)'
            % (visit, lisp_str(T + '/#v#')))
    script = f.name
p = subprocess.Popen([TOLVA, '--batch', '-l', script], stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL, env=dict(os.environ, LC_ALL='C'))
deadline = time.time() + 20
while not os.path.lexists(T + '/.#v') and time.time() < deadline:
    time.sleep(0.05)
p.send_signal(signal.SIGTERM)
try:
    status = p.wait(timeout=20)
except subprocess.TimeoutExpired:
    p.kill()
    status = 'hung'
os.unlink(script)
check('SIGTERM status', status, 15)
check('SIGTERM releases the lock', os.path.lexists(T + '/.#v'), False)
with open(T + '/#v#') if os.path.exists(T + '/#v#') else open(os.devnull) as f:
    check('SIGTERM auto-saves', f.read(), 'abcterm')

# ---- End ----

finish()
