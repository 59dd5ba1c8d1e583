#!/usr/bin/python3
"""Synchronous subprocesses and the process environment, driven through
`tolva --batch' and judged against Python's own view of the system
(signal texts, the environment a child sees, the process table, the
open-files limit).

Usage: callproc_checks.py TOLVA
"""
import os
import resource
import signal
import subprocess
import sys

TOLVA = sys.argv[1]
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import tolva_checks  # noqa: E402
from tolva_checks import check, finish, fresh, lisp_str, setup  # noqa: E402
setup(TOLVA)

TOP = os.getcwd()
# Run as the checks name it, relative to the top when it is inside: a
# child's exec failure is reported with the name tolva was started by.
TOLVA_RUN = os.path.relpath(TOLVA, TOP) if os.path.abspath(TOLVA).startswith(TOP + '/') else TOLVA
BASE_ENV = {k: v for k, v in os.environ.items() if k not in ('DISPLAY',)}


def value(expr, env=None, cwd=None):
    """The printed value of EXPR, evaluated in a fresh buffer "o"."""
    prog = ('(progn (setq print-escape-newlines t) (set-buffer (get-buffer-create "o")) '
            '(prin1 %s))' % expr)
    full = dict(BASE_ENV, LC_ALL='C')
    full.update(env or {})
    path = os.path.join(fresh(), 'f.tl')
    with open(path, 'w') as f:
        f.write(prog)
    p = subprocess.run([TOLVA_RUN, '--batch', '-l', path], capture_output=True, env=full,
                       cwd=cwd or TOP, preexec_fn=lambda: resource.setrlimit(
                           resource.RLIMIT_CORE, (0, 0)))
    if p.returncode != 0:
        tolva_checks.failures.append(('run failed', expr, p.returncode,
                                      p.stderr.decode(errors='replace')))
    return p.stdout.decode('utf-8', 'surrogateescape')


def fixture():
    d = fresh()
    with open(d + '/in', 'w') as f:
        f.write('in')
    with open(d + '/noexec', 'w') as f:
        f.write('#!/bin/sh\n')
    os.chmod(d + '/noexec', 0o644)
    with open(d + '/bad', 'w') as f:
        f.write('#!/no/such/interp\n')
    os.chmod(d + '/bad', 0o755)
    with open(d + '/junk', 'wb') as f:
        f.write(b'\x01\x02')
    os.chmod(d + '/junk', 0o755)
    return d


def q(s):
    return lisp_str(s)


# ---- Exit status and signals ----

D = fixture()
out = value('(list (call-process "true") (call-process "sh" nil nil nil "-c" "exit 3") '
            '(call-process "sh" nil nil nil "-c" "kill -9 $$") '
            '(call-process "sh" nil nil nil "-c" "kill -SEGV $$") '
            '(call-process "sleep" nil 0 nil "5"))')
check('status and signals', out, '(0 3 %s %s nil)' % (
    q(signal.strsignal(signal.SIGKILL)), q(signal.strsignal(signal.SIGSEGV))))

# ---- Destinations ----

out = value('(list (call-process "sh" nil t nil "-c" "echo a; echo b >&2") '
            '(call-process "sh" nil \'(t nil) nil "-c" "echo c; echo d >&2") '
            '(call-process "sh" nil \'(t %s) nil "-c" "echo f; echo g >&2") '
            '(let ((default-directory %s)) (call-process "echo" nil \'(:file "h") nil "h")) '
            '(call-process "cat" %s t) (buffer-string))'
            % (q(D + '/e'), q(D + '/'), q(D + '/in')))
check('destinations', out, '(0 0 0 0 0 "a\\nb\\nc\\nf\\nin")')
check('stderr file', open(D + '/e').read(), 'g\n')
check(':file output', open(D + '/h').read(), 'h\n')

# An existing standard-error file is truncated; a named buffer is made.
with open(D + '/e', 'w') as f:
    f.write('old contents, longer than the new\n')
out = value('(list (call-process "sh" nil \'("x" %s) nil "-c" "echo out; echo err >&2") '
            '(save-current-buffer (set-buffer "x") (buffer-string)))' % q(D + '/e'))
check('named buffer and truncated stderr file', out, '(0 "out\\n")')
check('stderr file truncated', open(D + '/e').read(), 'err\n')

# ---- Finding and executing ----

out = value('(list (condition-case e (call-process "no-such-prog-xyz") (file-missing (cdr e))) '
            '(condition-case e (call-process %s) (file-error (list (car e) (nth 1 e)))) '
            '(let ((default-directory "/no/such/")) '
            '(condition-case e (call-process "true") (file-error (nth 1 e)))) '
            '(call-process %s nil t) (call-process %s nil t) (buffer-string))'
            % (q(D + '/noexec'), q(D + '/bad'), q(D + '/junk')))
check('finding and executing', out,
      '(("Searching for program" "No such file or directory" "no-such-prog-xyz") '
      '(permission-denied "Searching for program") "Setting current directory" 127 126 '
      '"%s: %s: No such file or directory\\n%s: %s: Exec format error\\n")'
      % (TOLVA_RUN, D + '/bad', TOLVA_RUN, D + '/junk'))

# Wrong arguments are Lisp errors, before any child starts.
out = value('(list (condition-case e (call-process \'true) (error e)) '
            '(condition-case e (call-process "true" nil nil nil 3) (error e)) '
            '(condition-case e (call-process "true" 5) (error e)) '
            '(condition-case e (call-process "true" %s) (file-error (nth 1 e))) '
            '(condition-case e (call-process "true" nil \'(:file 7)) (error e)))'
            % q(D + '/missing'))
check('argument errors', out,
      '((wrong-type-argument stringp true) (wrong-type-argument stringp 3) '
      '(wrong-type-argument stringp 5) "Opening process input file" '
      '(wrong-type-argument stringp 7))')

# ---- The environment ----

p = subprocess.run(['env', '-i', 'A=1', 'B=2', TOLVA, '--batch', '--eval',
                    '(prin1 (list process-environment '
                    '(equal initial-environment process-environment)))'],
                   capture_output=True, cwd=TOP)
check('initial environment', p.stdout.decode(), '(("B=2" "A=1") t)')

out = value('(list (let ((default-directory %s) (process-environment '
            '\'("FOO" "FOO=1" "BAR=2" "BAR=3" "PWD=/x" "Z=1"))) (call-process "env" nil t)) '
            '(let ((process-environment \'("A=1"))) (call-process "env" nil t)) '
            '(buffer-string) (getenv-internal "X" \'("X")) (getenv-internal "X" \'("X=")) '
            '(getenv-internal "X" \'("Y=1")) '
            '(let ((process-environment \'("X" "X=2"))) (getenv-internal "X")) '
            '(condition-case e (getenv-internal \'X) (error e)))' % q(D + '/'))
check('environment block', out,
      '(0 0 "PWD=%s\\nBAR=2\\nZ=1\\nA=1\\n" t "" nil nil (wrong-type-argument stringp X))' % D)

# The child's environment is what Python's env view of the same list
# gives: every variable inherited, the first definition winning.
out = value('(progn (setq process-environment (append \'("CPX=first" "CPX=second" "HOME") '
            'process-environment)) (call-process "python3" nil t nil "-c" '
            '"import os; print(os.environ.get(\'CPX\'), \'HOME\' in os.environ, '
            'os.environ.get(\'CPINHERITED\'))") (buffer-string))',
            env={'CPINHERITED': 'yes'})
check('child sees the list', out, '"first False yes\\n"')

# DISPLAY comes from the inherited environment unless the list sets it.
out = value('(list (progn (call-process "sh" nil t nil "-c" "echo $DISPLAY") (buffer-string)) '
            '(let ((process-environment (cons "DISPLAY" process-environment))) '
            '(erase-buffer) (call-process "sh" nil t nil "-c" "echo ${DISPLAY-unset}") '
            '(buffer-string)))', env={'DISPLAY': ':7'})
check('display', out, '(":7\\n" "unset\\n")')

# ---- Regions and coding ----

out = value('(list (progn (insert "hello\\nworld\\n") '
            '(call-process-region 1 7 "tr" t t nil "a-z" "A-Z")) (buffer-string) '
            '(progn (erase-buffer) (call-process-region (string #xe9) nil "od" nil t nil '
            '"-An" "-tx1") (buffer-string)) '
            '(let ((coding-system-for-read \'utf-8)) (erase-buffer) '
            '(call-process "printf" nil t nil "\\\\303\\\\251") (append (buffer-string) nil)) '
            '(progn (erase-buffer) (call-process "printf" nil t nil "\\\\303\\\\251") '
            '(append (buffer-string) nil)) (call-process-region 1 1 "cat" t t))',
            env={'TMPDIR': D})
check('regions and coding', out, '(0 "world\\nHELLO\\n" " c3 a9\\n" (233) (4194243 4194217) 0)')
check('no temporary file left', [n for n in os.listdir(D) if n.startswith('tolva')], [])

# START nil sends the whole buffer, and with DELETE replaces it; an empty
# region with DELETE deletes nothing.
out = value('(list (progn (insert "b\\na\\n") (narrow-to-region 1 2) '
            '(call-process-region nil nil "sort" t t)) (progn (widen) (buffer-string)) '
            '(progn (goto-char 1) (call-process-region 2 2 "echo" t t nil "x")) '
            '(buffer-string))', env={'TMPDIR': D})
check('whole buffer region', out, '(0 "a\\nb\\n" 0 "x\\na\\nb\\n")')

# Output split across reads, in a multibyte coding, arrives whole.
out = value('(let ((coding-system-for-read \'utf-8)) '
            '(call-process "python3" nil t nil "-c" '
            '"import sys; sys.stdout.buffer.write(\'\\u00e9\'.encode() * 100000)") '
            '(list (buffer-size) (equal (buffer-string) (make-string 100000 #xe9))))')
check('output across reads', out, '(100000 t)')

# ---- Reaping ----

out = value('(progn (let ((temporary-file-directory %s)) '
            '(call-process-region "x" nil "sh" nil 0 nil "-c" "sleep 0.3")) '
            '(call-process "sleep" nil 0 nil "0.1") (sleep-for 1) '
            '(call-process "sh" nil t nil "-c" "ps -o s= --ppid $PPID") (buffer-string))'
            % q(D + '/'))
check('reaping', out, '"S\\n"')
check('reaped child\'s input file deleted', os.listdir(D + '/') and
      [n for n in os.listdir(D) if n.startswith('tolva')], [])

# ---- Descriptors ----

# The child gets its three standard descriptors and nothing else, while
# a temporary input file, an output pipe, an error file and the
# child-exit pipe of ours are open.
out = value('(progn (call-process "true") (call-process-region "x" nil "python3" nil '
            '\'(t %s) nil "-c" '
            '"import os; print(sorted(int(n) for n in os.listdir(\'/proc/self/fd\')))") '
            '(buffer-string))' % q(D + '/fds-err'), env={'TMPDIR': D})
check('no descriptor leaks to the child', out, '"[0, 1, 2, 3]\\n"')

# ---- Open-files limit ----

soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
if hard == resource.RLIM_INFINITY or hard >= 20000:
    with open(D + '/l.sh', 'w') as f:
        f.write("ulimit -Sn; awk '/open files/ {print $4}' /proc/$PPID/limits\n")

    def raise_limit():
        resource.setrlimit(resource.RLIMIT_NOFILE, (20000, hard))
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    path = os.path.join(fresh(), 'l.tl')
    with open(path, 'w') as f:
        f.write('(progn (set-buffer (get-buffer-create "o")) (setq print-escape-newlines t) '
                '(call-process "sh" nil t nil %s) (prin1 (buffer-string)))' % q(D + '/l.sh'))
    p = subprocess.run([TOLVA, '--batch', '-l', path], capture_output=True,
                       env=dict(BASE_ENV, LC_ALL='C'), preexec_fn=raise_limit, cwd=TOP)
    check('open-files limit', p.stdout.decode(), '"20000\\n10000\\n"')

# ---- Start-up ----

START_ENV = {k: v for k, v in BASE_ENV.items()
             if k not in ('TOLVADATA', 'TOLVADOC', 'TOLVAPATH', 'SHELL')}


def startup_value(expr, extra=None):
    env = dict(START_ENV, LC_ALL='C')
    env.update(extra or {})
    p = subprocess.run([TOLVA, '--batch', '--eval', '(prin1 %s)' % expr], capture_output=True,
                       env=env, cwd=TOP)
    return p.stdout.decode()


check('start-up directories',
      startup_value('(list data-directory doc-directory exec-directory shell-file-name)'),
      '(%s %s %s "/bin/sh")' % (q(TOP + '/etc/'), q(TOP + '/etc/'), q(TOP + '/lib-src/')))
check('TOLVADOC', startup_value('(list data-directory doc-directory)',
                                {'TOLVADATA': TOP + '/etc', 'TOLVADOC': D}),
      '(%s %s)' % (q(TOP + '/etc/'), q(D + '/')))
# An explicit TOLVADOC alone wins over the build tree's etc/.
check('TOLVADOC alone', startup_value('(list data-directory doc-directory)', {'TOLVADOC': D}),
      '(%s %s)' % (q(TOP + '/etc/'), q(D + '/')))
check('SHELL', startup_value('shell-file-name', {'SHELL': '/bin/dash'}), '"/bin/dash"')
check('exec-path follows PATH', startup_value('exec-path', {'PATH': '/bin:/usr/bin'}),
      '("/bin" "/usr/bin" %s)' % q(TOP + '/lib-src'))

finish()
