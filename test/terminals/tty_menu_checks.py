#!/usr/bin/python3
"""The text terminal end to end, read off the screen of an interactive run
in a private tmux server: a file with a tab, wide and accented characters
and its inverse mode line; a face of bold red text; pop-up menus of one and
of two panes driven from the keyboard, and the screen they leave behind.

Usage: tty_menu_checks.py TOLVA
"""
import os
import re
import sys
import unicodedata

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
from tolva_checks import check, finish, fresh, tmux_server  # noqa: E402
from tolva_screen import Pane, start_screen_checks  # noqa: E402
TOLVA = start_screen_checks()

SGR = re.compile(r'\x1b\[([0-9;]*)m')


def cells(row):
    """The characters of ROW (a `capture-pane -e' line) with what they are
    drawn in: (char, bold, reverse, foreground), foreground None for the
    default.  tmux may say the same thing with other sequences, so the
    attributes are compared, not the bytes."""
    out = []
    bold = reverse = False
    fg = None
    pos = 0
    for m in list(SGR.finditer(row)) + [None]:
        end = m.start() if m else len(row)
        out += [(c, bold, reverse, fg) for c in row[pos:end]]
        if not m:
            break
        pos = m.end()
        codes = [int(c) if c else 0 for c in m.group(1).split(';')]
        i = 0
        while i < len(codes):
            c = codes[i]
            if c == 0:
                bold = reverse = False
                fg = None
            elif c == 1:
                bold = True
            elif c == 22:
                bold = False
            elif c == 7:
                reverse = True
            elif c == 27:
                reverse = False
            elif 30 <= c <= 37:
                fg = c - 30
            elif c == 39:
                fg = None
            elif 90 <= c <= 97:
                fg = c - 90 + 8
            elif c in (38, 48):
                # An extended colour: 5;N or 2;R;G;B.
                if codes[i + 1:i + 2] == [5]:
                    colour, i = codes[i + 2] if i + 2 < len(codes) else None, i + 2
                else:
                    colour, i = tuple(codes[i + 2:i + 5]), i + 4
                if c == 38:
                    fg = colour
            i += 1
    return out


def plain(row):
    return ''.join(c for c, *_ in cells(row))


def attrs_of(row, text):
    """The set of (bold, reverse, foreground) TEXT is drawn in on ROW,
    None when ROW does not show it."""
    cs = cells(row)
    s = ''.join(c for c, *_ in cs)
    i = s.find(text)
    if i < 0:
        return None
    return {tuple(a) for _, *a in cs[i:i + len(text)]}


def width(c):
    return 2 if unicodedata.east_asian_width(c) in 'WF' else 1


def overlay(row, col, text):
    """ROW as a terminal shows it with TEXT written from column COL over
    it: a wide character cut by either edge leaves a blank."""
    grid = []
    for c in row:
        grid.append(c)
        if width(c) == 2:
            grid.append(None)               # its right half
    grid += [' '] * (col + len(text) - len(grid))
    if col > 0 and grid[col] is None:
        grid[col - 1] = ' '
    end = col + len(text)
    if end < len(grid) and grid[end] is None:
        grid[end] = ' '
    grid[col:end] = list(text)
    return ''.join(c for c in grid if c is not None).rstrip()


def popup_expr(menu):
    return ('(message "%%S" (condition-case nil (x-popup-menu (list (list 10 5)'
            ' (selected-window)) (quote %s)) (quit (quote q))))' % menu)


with tmux_server('tolva-menu') as tmux:
    # Panes run the editor directly, with no shell waiting behind it: the
    # editor makes C-g its interrupt character, and a shell in the same
    # process group would be interrupted by it.
    def start(name, args, d=None):
        pane = Pane(tmux, name, [TOLVA] + args, cwd=d or fresh())
        pane.wait_raw()
        return pane

    def screen(pane, text, attributes=False):
        """PANE's rows once TEXT shows on them and they have settled."""
        pane.wait_rows(lambda rows: any(text in r for r in rows))
        return pane.rows(attributes=attributes)

    # 1. Tab stops, double-width and accented characters, one a row, and
    # the mode line below them in inverse video.
    d = fresh()
    with open(os.path.join(d, 'F'), 'w', encoding='utf-8') as f:
        f.write('a\tb\n中文x\né\n')
    rows = screen(start('file', ['F'], d), 'All', True)
    check('file rows', [plain(r) for r in rows[1:5]], ['a       b', '中文x', 'é', ''])
    check('file rows in the default face', [attrs_of(r, plain(r)) for r in rows[1:4]],
          [{(False, False, None)}] * 3)
    check('mode line', plain(rows[22])[:18], '---  F   All  L1  ')
    check('mode line in inverse video', attrs_of(rows[22], plain(rows[22])),
          {(False, True, None)})

    # 2. A face from a text property: bold and red, and the text after it
    # in neither.
    rows = screen(start('face', ['--eval', '(progn (erase-buffer) (insert "hello world")'
                          ' (put-text-property 1 6 (quote face)'
                          ' (quote (:weight bold :foreground "red"))))']), 'world', True)
    check('face row', plain(rows[1]), 'hello world')
    check('bold red', attrs_of(rows[1], 'hello'), {(True, False, 1)})
    check('plain after it', attrs_of(rows[1], ' world'), {(False, False, None)})

    # 3. A menu of one pane: its items on consecutive rows, the first one
    # selected; keys move and choose, C-g cancels, an inactive item
    # chooses nothing.
    abc = '("T" ("P" ("Alpha" . a) ("Beta" . b) ("Gamma" . c)))'
    for name, menu, keys, answer in [
            ('pick', abc, [['Down'], ['Down'], ['Enter']], 'c'),
            ('cancel', abc, [['C-g']], 'q'),
            ('inactive', '("T" ("P" ("Alpha" . a) "Beta" ("Gamma" . c)))',
             [['Down'], ['Enter']], 'nil')]:
        pane = start(name, ['--eval', popup_expr(menu)])
        rows = screen(pane, 'Gamma', True)
        at = next((i for i, r in enumerate(rows) if 'Alpha' in plain(r)), None)
        if at is None:
            check(name + ': menu shown', [plain(r) for r in rows], 'Alpha among the rows')
            continue
        check(name + ': items', [plain(r).strip() for r in rows[at:at + 3]],
              ['Alpha', 'Beta', 'Gamma'])
        check(name + ': Alpha selected', attrs_of(rows[at], 'Alpha'), {(False, True, None)})
        check(name + ': Beta not', attrs_of(rows[at + 1], 'Beta'), {(False, False, None)})
        if name == 'pick':
            pane.keys(['Down'])
            rows = pane.rows(attributes=True)
            check('Down selects Beta', [attrs_of(rows[at + i], w)
                                        for i, w in enumerate(['Alpha', 'Beta'])],
                  [{(False, False, None)}, {(False, True, None)}])
            keys = keys[1:]
        pane.keys(*keys)
        rows = pane.wait_rows(lambda rs: rs[23] != '')
        check(name + ': answer', rows[23], answer)
        check(name + ': menu gone', [r for r in rows if 'Gamma' in r], [])

    # 4. Two panes: the panes in one box, the first pane's items in a
    # second box to its right; Down opens the second pane's box instead;
    # C-g closes both.
    pane = start('panes', ['--eval', popup_expr(
        '("T" ("P1" ("One" . 1) ("Two" . 2)) ("P2" ("Three" . 3)))')])
    rows = screen(pane, 'One')
    at = next((i for i, r in enumerate(rows) if 'One' in r), None)
    if at is None:
        check('panes shown', rows, 'One among the rows')
    else:
        check('panes and first box', [rows[at].split(), rows[at + 1].split()],
              [['P1', 'One'], ['P2', 'Two']])
        check('boxes side by side', 0 <= rows[at].find('P1') < rows[at].find('One'), True)
        pane.keys(['Down'])
        rows = [plain(r) for r in pane.rows()]
        check('second box', [rows[at].split(), rows[at + 1].split()],
              [['P1', '>'], ['P2', 'Three']])
        check('second box to the right',
              0 <= rows[at + 1].find('P2') < rows[at + 1].find('Three'), True)
        check('first box gone', [r for r in rows if 'One' in r or 'Two' in r], [])
        pane.keys(['C-g'])
        rows = pane.wait_rows(lambda rs: rs[23] != '')
        check('panes: answer', rows[23], 'q')
        check('panes: boxes gone', [r for r in rows if re.search('P1|P2|One|Two|Three', r)], [])
        check('panes: buffer shown', rows[22][:26], '---  *scratch*   All  L1  ')

    # The same menu opened by a key over a file's text: the boxes cover
    # exactly their cells (a wide character they cut shows blank), closing
    # a box shows the text it covered, and C-g gives back every row.
    d = fresh()
    with open(os.path.join(d, 'f'), 'w', encoding='utf-8') as f:
        for i in range(30):
            f.write('line %02d %s\n' % (i, '中文' * 6 if i % 2 else 'abcdefghij' * 3))
    pane = start('over', ['--eval', '(define-key global-map [f5] (lambda () (interactive) %s))'
                          % popup_expr('("T" ("P1" ("One" . 1) ("Two" . 2))'
                                       ' ("P2" ("Three" . 3)))'), 'f'], d)
    before = screen(pane, 'L1')
    pane.keys(['F5'])
    rows = screen(pane, 'One')
    # The title row, then the panes' box at column 9, six columns wide;
    # the first pane's box opens over its arrow at column 13.
    top = next((i for i, r in enumerate(rows) if 'One' in r), 1) - 1
    panes = [overlay(before[top], 9, ' P1 > '),
             overlay(before[top + 1], 9, ' P1 > '),
             overlay(before[top + 2], 9, ' P2 > ')]
    check('boxes over text', rows[top:top + 3],
          [panes[0], overlay(panes[1], 13, ' One '), overlay(panes[2], 13, ' Two ')])
    check('rows outside the boxes', rows[:top] + rows[top + 3:23],
          before[:top] + before[top + 3:23])
    pane.keys(['Down'])
    rows = pane.rows()
    check('box moved over text', rows[top:top + 3],
          [panes[0], panes[1], overlay(panes[2], 13, ' Three ')])
    pane.keys(['C-g'])
    rows = pane.wait_rows(lambda rs: rs[23] == 'q')
    check('text back', rows[:23], before[:23])

finish()
