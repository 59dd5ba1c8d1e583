#!/usr/bin/python3
"""File-change watches (`kqueue-add-watch' and its kin) driven through
`tolva --batch': files are changed by a shell the editor runs, and the
file-notify events are read back with `read-event'.  Standard input is a
pipe kept open, so that a read waits for events instead of ending at the
end of input.

Usage: kqueue_checks.py TOLVA
"""
import os
import resource
import subprocess
import sys
import tempfile

TOLVA = os.path.abspath(sys.argv[1])
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
from tolva_checks import check, failures, finish, fresh, lisp_str, setup  # noqa: E402
setup(TOLVA)

# (drain) reads events until none comes for half a second and returns
# the (ACTIONS FILE [FILE1]) part of each; (sh CMD) runs CMD in the
# shell and waits for it.
PRELUDE = '''
(setq print-escape-newlines t special-event-map (list 'keymap))
(defun sh (cmd) (call-process "sh" nil nil nil "-c" cmd))
(defun drain (&optional secs)
  (let (e r)
    (while (setq e (read-event nil nil (or secs 0.5)))
      (setq r (cons (cdr (nth 1 e)) r)))
    (nreverse r)))
'''


def run_in(d, expr, preexec=None):
    """The printed value of EXPR, with D/ in it naming the directory D."""
    expr = expr.replace('"D"', lisp_str(d)).replace('D/', d + '/')
    with tempfile.NamedTemporaryFile('w', suffix='.tl', delete=False) as f:
        f.write(PRELUDE + '(prin1 %s)\n' % expr)
        path = f.name
    # The write end stays open here while the editor runs.
    r, w = os.pipe()
    try:
        p = subprocess.run([TOLVA, '--batch', '-l', path], stdin=r,
                           capture_output=True, cwd=d, preexec_fn=preexec, timeout=300,
                           env=dict(os.environ, LC_ALL='C'))
    finally:
        os.close(r)
        os.close(w)
        os.unlink(path)
    if p.returncode != 0:
        failures.append(('run failed', expr, p.returncode, p.stderr.decode(errors='replace')))
    return p.stdout.decode('utf-8', 'surrogateescape')


def case(name, setup_sh, expr, expected, preexec=None):
    d = fresh()
    subprocess.run(['sh', '-c', setup_sh], cwd=d, check=True)
    check(name, run_in(d, expr, preexec), expected.replace('D/', d + '/').replace('"D"', lisp_str(d)))


# ---- The issue's own checks ----

case('file: merged notes, watch ends with the file', ': > f',
     '''(let* ((w (kqueue-add-watch "D/f" '(write extend delete) 'ignore))
             (e (progn (sh "printf x >> D/f; rm D/f") (read-event nil nil 2))))
        (list (car e) (eq (car (nth 1 e)) w) (cdr (nth 1 e)) (nth 2 e) (kqueue-valid-p w)))''',
     '(file-notify t ((extend write delete) "D/f") ignore nil)')

case('directory: rename, delete, create', 'touch a c',
     '''(progn (kqueue-add-watch "D" '(create delete rename write) 'ignore)
             (sh "touch D/new; mv D/a D/b; rm D/c")
             (drain 2))''',
     '(((rename) "D/a" "D/b") ((delete) "D/c") ((create) "D/new"))')

case('errors; an action without notes never reports', '',
     '''(list (condition-case e (kqueue-rm-watch 99999) (file-notify-error (cdr e)))
             (condition-case e (kqueue-add-watch "D/none" '(write) 'ignore) (file-error (nth 1 e)))
             (condition-case e (kqueue-add-watch "D" nil 5) (error e))
             (progn (kqueue-add-watch "D" '(change) 'ignore)
                    (call-process "touch" nil nil nil "D/g")
                    (read-event nil nil 0.5)))''',
     '(("Not a watch descriptor" 99999) "File does not exist" (invalid-function 5) nil)')

# ---- Regular files ----

# A write in place is no extension; an append is both.
case('write without growth, then with', 'printf abc > f',
     '''(progn (kqueue-add-watch "D/f" '(write extend) 'ignore)
             (list (progn (sh "printf z 1<> D/f") (drain))
                   (progn (sh "printf yy >> D/f") (drain))))''',
     '((((write) "D/f")) (((extend write) "D/f")))')

# Only the actions asked for are reported; a link count change is `link',
# any other attribute change `attrib'; the last link gone is `delete'.
case('attributes and links', ': > f',
     '''(let ((w (kqueue-add-watch "D/f" '(attrib link delete) 'ignore)))
        (list (progn (sh "printf x >> D/f") (drain))
              (progn (sh "chmod 600 D/f") (drain))
              (progn (sh "ln D/f D/g") (drain))
              (progn (sh "rm D/g") (drain))
              (progn (sh "rm D/f") (drain))
              (kqueue-valid-p w)))''',
     '(nil (((attrib) "D/f")) (((link) "D/f")) (((link) "D/f")) (((delete) "D/f")) nil)')

case('the watched file renamed', ': > f',
     '''(let ((w (kqueue-add-watch "D/f" '(rename write) 'ignore)))
        (list (progn (sh "mv D/f D/g") (drain)) (kqueue-valid-p w)
              (progn (sh "printf x >> D/g") (drain))))''',
     '((((rename) "D/f")) nil nil)')

# Two watches of one inode share the kernel's watch: each hears what it
# asked for, and removing one leaves the other's events intact.
case('one inode, two watches', ': > f',
     '''(let* ((w1 (kqueue-add-watch "D/f" '(write) 'ignore))
              (w2 (kqueue-add-watch "D/f" '(attrib) 'ignore))
              (tag (lambda (e) (list (if (eq (car (nth 1 e)) w1) 'w1 'w2) (nth 1 (nth 1 e)))))
              (read (lambda () (let (e r) (while (setq e (read-event nil nil 0.5))
                                           (setq r (cons (funcall tag e) r)))
                                 (sort (nreverse r) (lambda (a b) (eq (car a) 'w1)))))))
        (list (progn (sh "printf x >> D/f; chmod 600 D/f") (funcall read))
              (progn (kqueue-rm-watch w2) (sh "printf x >> D/f; chmod 644 D/f") (funcall read))
              (progn (kqueue-add-watch "D/f" '(attrib) 'ignore) (kqueue-rm-watch w1)
                     (sh "printf x >> D/f; chmod 600 D/f") (drain))))''',
     '(((w1 (write)) (w2 (attrib))) ((w1 (write))) (((attrib) "D/f")))')

# A symbolic link is watched itself, not the file it points to.
case('a link is not followed', ': > f; ln -s f l',
     '''(progn (kqueue-add-watch "D/l" '(write) 'ignore)
             (kqueue-add-watch "D/f" '(write) 'ignore)
             (sh "printf x >> D/f")
             (drain))''',
     '(((write) "D/f"))')

# ---- Directories ----

case('created entries, empty and not', '',
     '''(progn (kqueue-add-watch "D" '(create write) 'ignore)
             (sh "touch D/a; printf x > D/b")
             (drain))''',
     '(((create) "D/a") ((create) "D/b") ((write) "D/b"))')

# A new file t renamed over f: seen in two comparisons it is one rename;
# seen in one, f was written.
case('a rename over an entry, in two passes', 'printf old > f',
     '''(progn (kqueue-add-watch "D" '(create delete rename write) 'ignore)
             (list (progn (sh "printf new > D/t") (drain))
                   (progn (sh "mv D/t D/f") (drain))))''',
     '((((create) "D/t") ((write) "D/t")) (((rename) "D/t" "D/f")))')
case('a rename over an entry, in one pass', 'printf old > f',
     '''(progn (kqueue-add-watch "D" '(create delete rename write) 'ignore)
             (sh "printf new > D/t; mv D/t D/f")
             (drain))''',
     '(((write) "D/f"))')

# Removing a directory sends nothing to the directory itself while it is
# watched; its watch still hears `delete' and ends, and the parent's
# watch sees the entry go.
case('a watched directory removed', 'mkdir s',
     '''(let ((w (kqueue-add-watch "D/s" '(delete write) 'ignore))
             (v (kqueue-add-watch "D" '(delete write) 'ignore)))
        (sh "rmdir D/s")
        (list (sort (drain) (lambda (a b) (string-lessp (format "%S" a) (format "%S" b))))
              (kqueue-valid-p w) (kqueue-valid-p v)))''',
     '((((delete) "D/s") ((delete) "D/s")) nil t)')

# Entry names come back as the directory listing decodes them.
case('non-ASCII entry names', '',
     '''(progn (kqueue-add-watch "D" '(create write) 'ignore)
             (sh "printf '\\\\303\\\\251' | xargs -I N touch D/N")
             (let ((e (drain)))
               (list (length e) (car (car e))
                     (equal (nth 1 (car e))
                            (expand-file-name (car (directory-files "D" nil "^[^.]")) "D")))))''',
     '(1 (create) t)')

# Past the kernel's queue, events are lost: the comparison that follows
# still finds every entry, once.
queued = int(open('/proc/sys/fs/inotify/max_queued_events').read())
if queued <= 100000:
    n = queued + 1000
    case('queue overflow', '',
         '''(progn (kqueue-add-watch "D" '(create write) 'ignore)
                 (call-process "python3" nil nil nil "-c"
                   "import os\\nfor i in range(%d): open('D/%%d' %% i, 'w').close()")
                 (let ((h (make-hash-table :test 'equal)) (count 0))
                   (dolist (e (drain 2))
                     (setq count (1+ count))
                     (puthash (nth 1 e) t h))
                   (list count (hash-table-count h))))''' % n,
         '(%d %d)' % (n, n))

# ---- Descriptors and limits ----

# Watches, failed or removed, leave no descriptor behind, the last one
# taking the inotify instance with it.
case('no descriptor kept', ': > f; mkdir s',
     '''(let ((open (lambda () (length (directory-files "/proc/self/fd"))))
             before ws)
        (setq before (funcall open))
        (dolist (f '("D/f" "D/s" "D" "D/f"))
          (setq ws (cons (kqueue-add-watch f '(write delete attrib) 'ignore) ws)))
        (condition-case nil (kqueue-add-watch "D/none" '(write) 'ignore) (file-error nil))
        (list (- (funcall open) before)
              (progn (mapc #'kqueue-rm-watch ws) (- (funcall open) before))
              (mapcar #'kqueue-valid-p ws)
              (let ((w (car ws)))
                (condition-case e (kqueue-rm-watch w)
                  (file-notify-error (equal (cdr e) (list "Not a watch descriptor" w)))))
              (featurep 'kqueue)))''',
     '(5 0 (nil nil nil nil) t t)')


def low_nofile():
    resource.setrlimit(resource.RLIMIT_NOFILE, (60, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))


# The soft limit of 60 descriptors leaves room for 60 - 50 watches.
case('watch limit', ': > f',
     '''(let ((n 0))
        (list (condition-case e
                  (while t (kqueue-add-watch "D/f" '(write) 'ignore) (setq n (1+ n)))
                (file-notify-error e))
              n))''',
     '((file-notify-error "File watching not possible, no file descriptor left" 11) 11)',
     preexec=low_nofile)

finish()
