"""A program run in a pane of a private tmux server, driven and read from
outside: the screen checks and the screen benchmarks share it.

    with tmux_server('stem') as tmux:
        pane = Pane(tmux, 'edit', ['build/tolva', '-nw', 'f'], cwd=d)
        pane.wait_raw()
        pane.keys(['C-n'], ['-l', 'text'])
        rows = pane.rows()

The pane's terminal is always tmux-256color and its locale C.UTF-8, set
here, so nothing of the caller's terminal or locale reaches the program.
"""
import os
import shlex
import shutil
import subprocess
import sys
import time

from tolva_checks import SKIP, lisp_str, setup

# What every pane's program sees, whatever the caller's environment holds.
PANE_ENV = {'TERM': 'tmux-256color', 'LC_ALL': 'C.UTF-8', 'LANG': 'C.UTF-8'}


class Pane:
    """One tmux session NAME of WIDTH x HEIGHT running ARGV (a list) in CWD.
    With AFTER (shell text), the shell runs it once the program exits and
    then sleeps, so the pane stays readable."""

    def __init__(self, tmux, name, argv, cwd=None, width=80, height=24, env=None,
                 before='', after=None):
        self.tmux, self.name = tmux, name
        settings = dict(PANE_ENV, **(env or {}))
        script = ''
        if cwd:
            script += 'cd %s; ' % shlex.quote(cwd)
        script += before
        script += ' '.join(shlex.quote(a) for a in argv)
        if after is not None:
            script += '; %s; sleep 30' % after
        command = 'env %s sh -c %s' % (
            ' '.join('%s=%s' % (k, shlex.quote(v)) for k, v in settings.items()),
            shlex.quote(script))
        tmux('new-session', '-d', '-s', name, '-x', str(width), '-y', str(height), command)

    def display(self, fmt):
        return self.tmux('display', '-p', '-t', self.name, fmt).stdout.decode().strip()

    def wait_raw(self, seconds=30):
        """Wait until the program has put the pane's terminal in raw mode:
        keys sent before that would meet the line discipline (DEL erasing,
        C-c interrupting) instead of the program.  Whether it came."""
        tty = self.display('#{pane_tty}')
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            modes = subprocess.run(['stty', '-F', tty, '-a'], capture_output=True).stdout
            if b'-icanon' in modes.split():
                return True
            time.sleep(0.05)
        return False

    def keys(self, *sequence, pause=0.15):
        """Send each element of SEQUENCE (a list of send-keys arguments),
        PAUSE seconds apart."""
        for k in sequence:
            self.tmux('send-keys', '-t', self.name, *k)
            if pause:
                time.sleep(pause)

    def capture(self, attributes=False):
        """The pane's rows now; with ATTRIBUTES, with their SGR sequences."""
        args = ['capture-pane', '-p', '-t', self.name] + (['-e'] if attributes else [])
        return self.tmux(*args).stdout.decode(errors='replace').split('\n')

    def rows(self, attributes=False, quiet=0.5, limit=30.0):
        """The pane's rows once they have stayed the same for QUIET seconds
        (a loaded machine may take long to draw); LIMIT bounds a hung run."""
        last, since = None, time.monotonic()
        end = since + limit
        while True:
            time.sleep(0.05)
            rows = self.capture(attributes)
            now = time.monotonic()
            if rows != last:
                last, since = rows, now
            elif now - since >= quiet or now > end:
                return last

    def wait_rows(self, predicate, limit=60.0, pause=0.02):
        """Poll the rows, PAUSE seconds apart, until PREDICATE holds of
        them; the last rows."""
        end = time.monotonic() + limit
        while True:
            rows = self.capture()
            if predicate(rows) or time.monotonic() > end:
                return rows
            time.sleep(pause)

    def program_pid(self, program):
        """The process id of PROGRAM (a path) running under the pane's
        shell, or None while it has not started."""
        return program_pid(int(self.display('#{pane_pid}')), program)

    def cursor(self):
        return self.display('#{cursor_x},#{cursor_y}')

    def resize(self, width, height):
        self.tmux('resize-window', '-t', self.name, '-x', str(width), '-y', str(height))

    def count_output(self, path):
        """From now on, append what the program writes to the pane to PATH."""
        open(path, 'wb').close()
        self.tmux('pipe-pane', '-o', '-t', self.name, 'cat >> %s' % shlex.quote(path))

    def output_quiet(self, path, quiet=0.2, limit=30.0):
        """Wait until PATH (see count_output) has not grown for QUIET
        seconds; its size."""
        last, since = -1, time.monotonic()
        end = since + limit
        while True:
            time.sleep(0.02)
            size = os.path.getsize(path)
            now = time.monotonic()
            if size != last:
                last, since = size, now
            elif now - since >= quiet or now > end:
                return size


def start_screen_checks():
    """The editor named on a screen check's command line, set up for the
    checks; when tmux is missing, the check ends as skipped."""
    tolva = os.path.abspath(sys.argv[1])
    setup(tolva)
    if not shutil.which('tmux'):
        print('tmux is missing: skipped')
        sys.exit(SKIP)
    return tolva


# The lines of the usual screen fixture's file: a number and 65 letters.
FIXTURE_LINES = ['%03d ' % k + ''.join(chr(97 + (7 * k + i) % 26) for i in range(65))
                 for k in range(1, 101)]


def screen_fixture(d, extra=''):
    """Fill directory D with the usual screen fixture: D/f, 100 lines of a
    number and 65 letters, and D/k.tl, which sets up a bare editor (no menu
    bar, a mode line of dashes, left-to-right paragraphs, a few keys) on
    D/f, with EXTRA (Lisp) evaluated after the key map is made."""
    with open(os.path.join(d, 'f'), 'w') as f:
        f.write(''.join(line + '\n' for line in FIXTURE_LINES))
    with open(os.path.join(d, 'k.tl'), 'w') as f:
        f.write(r'''(modify-frame-parameters nil '((menu-bar-lines . 0)))
(setq-default mode-line-format "%%-")
(setq scroll-conservatively 101)
(setq-default bidi-paragraph-direction 'left-to-right)
(setq m (make-keymap))
(let ((c 32)) (while (< c 127) (define-key m (string c) 'self-insert-command) (setq c (1+ c))))
(define-key m "\C-n" (lambda () (interactive) (forward-line 1)))
(define-key m "\C-f" (lambda () (interactive) (forward-char 1)))
(define-key m "\r" (lambda () (interactive) (insert "\n")))
(define-key m "\C-k" (lambda () (interactive) (delete-region (pos-bol) (pos-bol 2))))
(define-key m "\C-t" (lambda () (interactive) (save-excursion (goto-char 1) (insert "x\n"))))
(define-key m "\C-o" (lambda () (interactive)))
(define-key m "\C-l" (lambda () (interactive) (redraw-frame)))
(define-key m "\C-w" (lambda () (interactive) (redisplay)
                       (write-region (format "%%d" (frame-width)) nil %(w)s)))
(define-key m "\C-y" (lambda () (interactive) (send-string-to-terminal "\e]2;T\a")))
%(extra)s
(use-global-map m)
(insert-file-contents %(f)s)
(open-termscript %(ts)s)
''' % {'w': lisp_str(os.path.join(d, 'w')), 'f': lisp_str(os.path.join(d, 'f')),
       'ts': lisp_str(os.path.join(d, 'ts')), 'extra': extra})


def fixture_ready(pane, d, limit=30.0):
    """Wait until the editor in PANE on the screen fixture in D takes keys:
    its terminal is raw, and D/k.tl has run to its end (the termscript,
    opened last, exists); the terminal goes raw before the init file runs.
    Return the pane's still screen."""
    pane.wait_raw()
    end = time.monotonic() + limit
    while not os.path.exists(os.path.join(d, 'ts')) and time.monotonic() < end:
        time.sleep(0.02)
    return pane.rows()


def program_pid(root, program):
    """The process id of PROGRAM (a path) among process ROOT and its
    descendants, or None."""
    target = os.path.realpath(shutil.which(program) or program)
    children = {}
    for entry in os.listdir('/proc'):
        if entry.isdigit():
            try:
                with open('/proc/%s/stat' % entry) as f:
                    ppid = int(f.read().rsplit(')', 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            children.setdefault(ppid, []).append(int(entry))
    todo = [root]
    while todo:
        pid = todo.pop()
        try:
            if os.path.realpath('/proc/%d/exe' % pid) == target:
                return pid
        except OSError:
            pass
        todo.extend(children.get(pid, []))
    return None


def cpu_seconds(pid):
    """The processor time process PID has run, to the nanosecond."""
    with open('/proc/%d/schedstat' % pid) as f:
        return int(f.read().split()[0]) / 1e9


def peak_kib(pid):
    """The peak resident set size of process PID in KiB (its VmHWM); 0 once
    it has gone."""
    try:
        with open('/proc/%d/status' % pid) as f:
            for line in f:
                if line.startswith('VmHWM:'):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0
