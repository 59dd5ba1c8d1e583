#!/usr/bin/python3
"""The daemon start: the background daemon's detaching and readiness
report, the foreground daemon, the re-execution value, and the failures
the launching process reports.

Usage: daemon_checks.py TOLVA
"""
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import tolva_checks as tc

tc.setup(sys.argv[1])
TOLVA = sys.argv[1]
ENV = dict(os.environ, LC_ALL='C')


def launch(*args, stdin=subprocess.DEVNULL):
    """Run TOLVA ARGS to its end; (status, stdout, stderr)."""
    p = subprocess.run([TOLVA, *args], stdin=stdin, capture_output=True, env=ENV, timeout=60)
    return p.returncode, p.stdout.decode(errors='replace'), p.stderr.decode(errors='replace')


def wait_for_file(path, limit=30.0):
    """The contents of PATH once the daemon has written it, or None."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if os.path.exists(path):
            with open(path) as f:
                text = f.read()
            if text.endswith(')'):
                return text
        time.sleep(0.05)
    return None


def wait_gone(pid, limit=30.0):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return True
        time.sleep(0.05)
    return False


# ---- The background daemon ----

# The launching process returns 0 with nothing on its output; the daemon
# goes on with its own session, no terminal, and /dev/null for 0 to 2.
d = tc.fresh()
out = os.path.join(d, 'out')
form = ('(write-region (prin1-to-string (list (daemonp) (condition-case e (daemon-initialized)'
        ' (error (car (cdr e)))) (tolva-pid) after-init-time'
        ' (car (member "extra" command-line-args)))) nil %s)' % tc.lisp_str(out))
status, stdout, stderr = launch('--daemon=srv', '--eval', form, 'extra')
tc.check('daemon launcher', (status, stdout, stderr), (0, '', ''))
text = wait_for_file(out)
tc.check('daemon wrote', text is not None, True)
if text:
    pid = int(text.split('initialized" ')[1].split(' ')[0])
    tc.check('daemon state', text.startswith('("srv" "The daemon has already been initialized" '),
             True)
    tc.check('daemon after-init-time and arguments', text.endswith(' "extra")')
             and ' nil ' not in text, True)
    try:
        tc.check('daemon descriptors',
                 [os.readlink('/proc/%d/fd/%d' % (pid, fd)) for fd in (0, 1, 2)],
                 ['/dev/null'] * 3)
        tc.check('daemon session', os.getsid(pid), pid)
        tty = subprocess.run(['ps', '-o', 'tty=', '-p', str(pid)], capture_output=True,
                             text=True).stdout.strip()
        tc.check('daemon terminal', tty, '?')
    finally:
        os.kill(pid, signal.SIGTERM)
    tc.check('daemon ends on SIGTERM', wait_gone(pid), True)

# Without a name, daemonp is t and the element after the option stays an
# ordinary argument.
d = tc.fresh()
out = os.path.join(d, 'out')
status, stdout, stderr = launch(
    '--daemon', 'plain', '--eval',
    '(progn (write-region (prin1-to-string (list (daemonp) (car (member "plain" command-line-args))))'
    ' nil %s) (kill-tolva 0))' % tc.lisp_str(out))
tc.check('unnamed daemon launcher', (status, stdout, stderr), (0, '', ''))
tc.check('unnamed daemon', wait_for_file(out), '(t "plain")')

# A name too long for the re-execution argument ends the forked child;
# the launching process sees the pipe close without a report.
tc.check('name too long', launch('--daemon=' + 'x' * 70),
         (1, '', 'daemon: child name too long\nError: server did not start correctly\n'))

# ---- The re-execution value ----

# Only a value of the launching process's exact form is taken; an over-long
# one, a malformed one and an empty one are refused alike.
refused = (126, '', 'tolva daemon: daemon name absent or too long\n')
for name, value in [('over-long value', '\n3,4\n' + 'x' * 66),
                    ('no descriptors', '\nx'),
                    ('one descriptor', '\n3\nname'),
                    ('negative descriptor', '\n-1,4\nname'),
                    ('descriptor out of range', '\n99999999999,4\nname'),
                    ('missing newline', '\n3,4')]:
    tc.check(name, launch('--bg-daemon=' + value), refused)

# ---- The foreground daemon ----

# It keeps its descriptors, is initialised by the start-up code, and a
# second initialisation is refused.
r, w = os.pipe()
try:
    status, stdout, stderr = launch(
        '--fg-daemon=fg', '--eval',
        '(progn (prin1 (list (daemonp) (condition-case e (daemon-initialized) (error (car (cdr e))))'
        ' (eq 0 (string-match "pipe:" (file-symlink-p "/proc/self/fd/0")))) (quote external-debugging-output))'
        ' (kill-tolva 0))', stdin=r)
finally:
    os.close(r)
    os.close(w)
tc.check('foreground daemon', (status, stdout + stderr),
         (0, '("fg" "The daemon has already been initialized" t)'))
status, stdout, stderr = launch(
    '--fg-daemon', 'fg2', '--eval',
    '(progn (prin1 (list (daemonp) (car (member "fg2" command-line-args)))'
    ' (quote external-debugging-output)) (kill-tolva 0))')
# "fg2" is a file argument, which a daemon visits like any interactive run.
tc.check('foreground daemon without a name', (status, stdout + stderr),
         (0, '(New file)\n(t "fg2")'))

# ---- Not a daemon ----

tc.check('not a daemon',
         tc.run('(prin1 (list (daemonp) (condition-case e (daemon-initialized) (error e))))')[1],
         '(nil (error "This function can only be called if tolva is run as a daemon"))')

tc.finish()
