#!/usr/bin/env python3
"""The X connection going away, on a private Xvfb: whether the server ends
or the connection alone is killed (xkill), the editor takes the way of a
hang-up: the modified buffer is auto-saved and the process exits.  The GUI
start-up also sets the limit on open descriptors to what the waits handle
(children get the limit the editor was started with).

Usage: gui_connection_checks.py TOLVA"""
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import tolva_checks as tc  # noqa: E402
from xvfb_display import SKIP, xvfb  # noqa: E402

tc.setup(sys.argv[1])

for tool in ('xdotool', 'xkill'):
    if not shutil.which(tool):
        print('SKIP: %s is not installed' % tool)
        sys.exit(SKIP)

# How long a step may take before the check gives up on it: a bound on a
# hang, not a measure of speed.
PATIENCE = 60

# Visit F, change it, show a frame, say where its auto-save goes (the
# file appears whole, so the check never reads half a name), and wait for
# ever.
SESSION = r'''
(x-open-connection (getenv-internal "DISPLAY"))
(x-create-frame '((name . "lost") (width . 40) (height . 10) (left . 0) (top . 0)
                  (menu-bar-lines . 0) (tool-bar-lines . 0)))
(find-file %(file)s)
(auto-save-mode 1)
(goto-char (point-min))
(insert "typed text\n")
(write-region buffer-auto-save-file-name nil (concat %(ready)s ".new"))
(rename-file (concat %(ready)s ".new") %(ready)s)
(while t (sleep-for 10))
'''


def wait_for_file(path, proc):
    """Wait until PATH exists or PROC ended; whether it exists."""
    end = time.monotonic() + PATIENCE
    while time.monotonic() < end and proc.poll() is None:
        if os.path.exists(path):
            return True
        time.sleep(0.05)
    return os.path.exists(path)


def lose_connection(how):
    """Run a session, end its connection HOW ('server' or 'xkill'); the
    exit status (None for a hang) and the auto-save file's text."""
    with xvfb() as name, tempfile.TemporaryDirectory() as work:
        env = dict(os.environ, DISPLAY=name, HOME=work, LANG='C.UTF-8', LC_ALL='C',
                   XDG_CONFIG_HOME=os.path.join(work, 'config'),
                   XDG_DATA_HOME=os.path.join(work, 'data'),
                   XDG_CACHE_HOME=os.path.join(work, 'cache'), XDG_RUNTIME_DIR=work)
        visited = os.path.join(work, 'f.txt')
        with open(visited, 'w') as fh:
            fh.write('original\n')
        ready = os.path.join(work, 'ready')
        script = os.path.join(work, 'session.tl')
        with open(script, 'w') as fh:
            fh.write(SESSION % {'file': tc.lisp_str(visited), 'ready': tc.lisp_str(ready)})
        proc = subprocess.Popen([tc.TOLVA, '--batch', '-l', script], env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            if not wait_for_file(ready, proc):
                out, err = proc.communicate(timeout=PATIENCE)
                return 'no session: %s' % err.decode(errors='replace')[-2000:], None
            with open(ready) as fh:
                auto_save = fh.read()
            if how == 'server':
                name.process.terminate()
                name.process.wait()
            else:
                window = subprocess.run(['xdotool', 'search', '--name', '^lost$'], env=env,
                                        capture_output=True, text=True).stdout.split()
                subprocess.run(['xkill', '-id', window[0]], env=env, capture_output=True)
            try:
                proc.communicate(timeout=PATIENCE)
            except subprocess.TimeoutExpired:
                return None, None
            return proc.returncode, tc.read_file(os.path.dirname(auto_save),
                                                 os.path.basename(auto_save))
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.communicate()


for how in ('server', 'xkill'):
    status, saved = lose_connection(how)
    tc.check('%s: exited' % how, status is not None, True)
    tc.check('%s: auto-saved' % how, saved, 'typed text\noriginal\n')


# The soft limit on open descriptors: raised or lowered to the 10000 that
# the waits handle, within the hard limit.  A child gets the limit the
# editor was started with.
def limits_with(soft, hard):
    def preexec():
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
    with xvfb() as name, tempfile.TemporaryDirectory() as work:
        status, out, err = tc.run(r'''
(x-open-connection (getenv-internal "DISPLAY"))
(defun group (n) (string-to-number (buffer-substring (match-beginning n) (match-end n))))
(defun output-of (fn)
  (save-current-buffer
    (set-buffer (get-buffer-create " out"))
    (erase-buffer)
    (funcall fn)
    (goto-char (point-min))
    (prog1 (and (re-search-forward "^Max open files +\\([0-9]+\\) +\\([0-9]+\\)\\|^\\([0-9]+\\)" nil t)
                (if (match-beginning 3)
                    (group 3)
                  (list (group 1) (group 2))))
      (erase-buffer))))
(prin1 (list (output-of (lambda () (insert-file-contents "/proc/self/limits")))
             (output-of (lambda () (call-process "sh" nil t nil "-c" "ulimit -Sn")))))''',
                                  {'DISPLAY': name, 'HOME': work, 'XDG_RUNTIME_DIR': work},
                                  preexec=preexec)
        return out if status == 0 else 'status %d: %s' % (status, err[-2000:])


hard_limit = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
cases = [(256, 4096, 4096), (256, 12000, 10000)]
if hard_limit == resource.RLIM_INFINITY or hard_limit >= 20000:
    cases.append((20000, 20000, 10000))
for soft, hard, expected in cases:
    tc.check('open files %d/%d' % (soft, hard), limits_with(soft, hard),
             '((%d %d) %d)' % (expected, hard, soft))

tc.finish()
