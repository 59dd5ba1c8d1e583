#!/usr/bin/python3
"""Terminal input and the terminal's life, driven from outside in a private
tmux server (100x30, tmux-256color, C.UTF-8): multibyte characters typed
arrive whole under the meta mode start-up chose, the input-mode primitives
store and report their modes, a new pane size is drawn without a key,
`suspend-tolva' hands the terminal to the shell and `fg' brings the same
screen back, a second C-g while the first waits offers the emergency
escape, a message over the minibuffer gives it back after
`minibuffer-message-timeout', and keys typed during a command are found
pending until the last.

Usage: tty_input_checks.py TOLVA
"""
import os
import shlex
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
from tolva_checks import check, finish, lisp_str, tmux_server, wait_for  # noqa: E402
from tolva_screen import FIXTURE_LINES, Pane, start_screen_checks  # noqa: E402
TOLVA = start_screen_checks()

work = tempfile.mkdtemp()


def keys_file(d):
    """D/k.tl: keys that report into files of D and run what is checked."""
    path = os.path.join(d, 'k.tl')
    out = lambda name: lisp_str(os.path.join(d, name))  # noqa: E731
    with open(path, 'w') as f:
        f.write(r'''(setq minibuffer-message-timeout 3)
(defun k-report (name value)
  (write-region (format "%%S" value) nil name))
(define-key global-map "\C-cm" (lambda () (interactive) (k-report %(mode)s (current-input-mode))))
(define-key global-map "\C-ct"
  (lambda () (interactive)
    (k-report %(meta)s
              (list (progn (set-input-meta-mode t) (nth 2 (current-input-mode)))
                    (progn (set-input-meta-mode 'encoded) (nth 2 (current-input-mode)))
                    (progn (set-input-meta-mode 8) (nth 2 (current-input-mode)))))))
(define-key global-map "\C-cz" 'suspend-tolva)
(define-key global-map "\C-cl"
  (lambda () (interactive)
    (write-region "" nil %(looping)s)
    (let ((inhibit-quit t)) (while t))))
(define-key global-map "\C-cr" (lambda () (interactive) (read-string "Prompt: ")))
(define-key global-map "\C-cn" (lambda () (interactive) (message "note")))
(defvar k-pending nil)
(define-key global-map "\C-cw"
  (lambda () (interactive)
    (write-region "" nil %(busy)s)
    (while (not (file-exists-p %(go)s)))
    (add-hook 'post-command-hook (lambda () (push (input-pending-p) k-pending)))))
(define-key global-map "\C-ce" (lambda () (interactive) (k-report %(pending)s k-pending)))
''' % {'mode': out('mode'), 'meta': out('meta'), 'looping': out('looping'),
       'busy': out('busy'), 'go': out('go'), 'pending': out('pending')})
    return path


def fixture(name):
    d = os.path.join(work, name)
    os.mkdir(d)
    with open(os.path.join(d, 'f'), 'w') as f:
        f.write(''.join(line + '\n' for line in FIXTURE_LINES))
    keys_file(d)
    return d


def read(path):
    try:
        with open(path, 'rb') as f:
            return f.read()
    except OSError:
        return None


def mode_line(rows):
    """The index of the mode line among ROWS, or None."""
    return next((i for i, r in enumerate(rows) if r.startswith('---  ')), None)


def editor(tmux, name, d, file='f'):
    """The editor on D/FILE with D/k.tl, alone in a 100x30 pane."""
    pane = Pane(tmux, name, [TOLVA, '-l', 'k.tl', file], cwd=d, width=100, height=30,
                before='exec ')
    pane.wait_raw()
    pane.wait_rows(lambda rows: mode_line(rows) is not None)
    return pane


def editor_in_shell(tmux, name, d):
    """An interactive shell with job control in a 100x30 pane, running the
    editor on D/f as a job of its own."""
    pane = Pane(tmux, name, ['bash', '--norc', '--noprofile', '-i'], cwd=d, width=100,
                height=30, env={'PS1': '$ '})
    pane.wait_rows(lambda rows: any(r.startswith('$') for r in rows))
    pane.keys(['-l', 'ulimit -c 0; %s -l k.tl f' % shlex.quote(TOLVA)], ['Enter'])
    pane.wait_rows(lambda rows: rows[1] == FIXTURE_LINES[0] and mode_line(rows) is not None)
    return pane


try:
    with tmux_server('tolva-input') as tmux:
        # Characters of two, three and four bytes typed into a new file
        # are saved as they were typed.
        d = fixture('utf8')
        pane = editor(tmux, 'utf8', d, 'new')
        text = 'a é 漢字 😀 b'
        pane.keys(['-l', text], ['C-x', 'C-s'])
        wait_for(lambda: read(os.path.join(d, 'new')) is not None, 20)
        pane.rows()
        check('typed text saved', read(os.path.join(d, 'new')), text.encode())

        # Start-up gave the UTF-8 keyboard all 8 bits of each byte (0);
        # the meta mode primitives store what they are asked for.
        pane.keys(['C-c', 'm'], ['C-c', 't'])
        wait_for(lambda: read(os.path.join(d, 'meta')), 20)
        check('input mode at start-up', read(os.path.join(d, 'mode')), b'(t nil 0 7)')
        check('meta modes set', read(os.path.join(d, 'meta')), b'(t encoded 0)')

        # A new size is drawn at once, with no key: under the menu-bar row
        # the text, cut at 60 columns, and the mode line on the 14th of 15
        # lines; then the full picture.
        d = fixture('resize')
        pane = editor(tmux, 'resize', d)
        pane.resize(60, 15)
        rows = pane.wait_rows(lambda rows: mode_line(rows) == 13)
        check('small mode line', rows[13], '---  f   Top  L1  ' + '-' * 42)
        check('cut at 60 columns', max(len(r) for r in rows), 60)
        check('small text', rows[1], FIXTURE_LINES[0][:59] + '\\')
        pane.resize(100, 30)
        rows = pane.wait_rows(lambda rows: mode_line(rows) == 28)
        check('full mode line', rows[28], '---  f   Top  L1  ' + '-' * 82)
        check('full text', rows[1:28], FIXTURE_LINES[:27])

        # suspend-tolva returns to the shell; fg brings the same screen.
        d = fixture('suspend')
        pane = editor_in_shell(tmux, 'suspend', d)
        pane.keys(['C-n'], ['-l', 'xyz'])
        before = pane.rows()
        pane.keys(['C-c', 'z'])
        rows = pane.wait_rows(lambda rows: any('Stopped' in r for r in rows))
        check('suspended to the shell', any('Stopped' in r for r in rows), True)
        pane.keys(['-l', 'fg'], ['Enter'])
        rows = pane.wait_rows(lambda rows: rows == before)
        check('same screen after fg', rows, before)
        pane.keys(['-l', 'w'])
        rows = pane.rows()
        check('editing after fg', rows[2], 'xyzw' + FIXTURE_LINES[1])

        # Two C-g while a loop ignores the first: the escape stops the
        # editor; resumed, it asks about auto-saving and aborting.
        d = fixture('escape')
        pane = editor_in_shell(tmux, 'escape', d)
        pane.keys(['C-c', 'l'])
        wait_for(lambda: os.path.exists(os.path.join(d, 'looping')), 60)

        def stopped():
            # Interrupts that come together may reach the editor as one:
            # each try sends one more, and every one after the first
            # finds the first still waiting.
            pane.keys(['C-g'])
            return any('Stopped' in r for r in pane.capture())
        wait_for(stopped, 60)
        rows = pane.rows()
        check('escape stops the editor', any('Stopped' in r for r in rows), True)
        pane.keys(['-l', 'fg'], ['Enter'])
        rows = pane.wait_rows(lambda rows: any('Auto-save? (y or n)' in r for r in rows))
        check('resuming note', any(r == 'Tolva is resuming after an emergency escape.'
                                   for r in rows), True)
        pane.keys(['-l', 'no'], ['Enter'])
        rows = pane.wait_rows(lambda rows: any('Abort (and dump core)?' in r for r in rows))
        check('abort asked', any(r.startswith('Abort (and dump core)? (y or n)') for r in rows),
              True)
        pane.keys(['-l', 'y'], ['Enter'])
        pane.keys(['-l', 'echo status=$?'], ['Enter'])
        rows = pane.wait_rows(lambda rows: any(r.startswith('status=') for r in rows))
        check('aborted', [r for r in rows if r.startswith('status=')], ['status=134'])

        # A message over the minibuffer goes after the timeout, with no
        # key, and the prompt shows again.
        d = fixture('minibuffer')
        pane = editor(tmux, 'minibuffer', d)
        pane.keys(['C-c', 'r'])
        pane.wait_rows(lambda rows: rows[29] == 'Prompt:')
        pane.keys(['-l', 'ab'], ['C-c', 'n'])
        rows = pane.wait_rows(lambda rows: rows[29] == 'note')
        check('message over the minibuffer', rows[29], 'note')
        rows = pane.wait_rows(lambda rows: rows[29] == 'Prompt: ab')
        check('minibuffer back', rows[29], 'Prompt: ab')

        # Keys typed while a command runs wait on the terminal, not in the
        # event ring: input-pending-p counts them, after that command and
        # after each key but the last (else the screen would be updated
        # between keys as though typing had stopped).  All of them fit in
        # the terminal's buffer, and are there before the command ends.
        d = fixture('pending')
        pane = editor(tmux, 'pending', d)
        pane.keys(['C-c', 'w'])
        wait_for(lambda: os.path.exists(os.path.join(d, 'busy')), 20)
        pane.keys(['-l', 'a' * 1500], ['-l', 'b' * 2500], ['C-c', 'e'], pause=0.5)
        open(os.path.join(d, 'go'), 'w').close()
        wait_for(lambda: read(os.path.join(d, 'pending')), 60)
        pending = read(os.path.join(d, 'pending')) or b''
        check('keys pending after each command',
              (pending.count(b't'), pending.count(b'nil')), (4001, 0))
finally:
    shutil.rmtree(work, ignore_errors=True)

finish()
