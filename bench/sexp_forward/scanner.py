"""The peer of the sexp benchmarks: the same 10 MB of Lisp, scanned with the
same syntax rules (a Lisp syntax table, comments skipped), in plain Python.

Usage: scanner.py forward|parse SNIPPETS.tl
"""
import json
import re
import sys
import time

WS, PUNCT, WORD, SYMBOL, OPEN, CLOSE, PREFIX, STRING, ESCAPE, COMMENT, ENDCOMMENT = range(11)


def syntax_classes():
    cls = [PUNCT] * 32 + [PUNCT] * 96
    for c in ' \t\n\r\f':
        cls[ord(c)] = WS
    for c in range(128):
        ch = chr(c)
        if ch.isascii() and (ch.isalnum() or ch in '$%'):
            cls[c] = WORD
    for c in '_-+*/&|<>=?':
        cls[ord(c)] = SYMBOL
    for c in '([{':
        cls[ord(c)] = OPEN
    for c in ')]}':
        cls[ord(c)] = CLOSE
    cls[ord('"')] = STRING
    cls[ord('\\')] = ESCAPE
    for c in "'`,#":
        cls[ord(c)] = PREFIX
    cls[ord(';')] = COMMENT
    cls[ord('\n')] = ENDCOMMENT
    cls[127] = PUNCT
    return cls


CLS = syntax_classes()


def make_text(snippets_file):
    with open(snippets_file, encoding='utf-8') as f:
        source = f.read()
    body = source[source.index('['):]
    snippets = [json.loads('"' + s + '"') for s in re.findall(r'"((?:[^"\\]|\\.)*)"', body)]
    state, parts, size = 12345, [], 0
    while size < 10000000:
        state = (state * 1103515245 + 12345) % 2147483648
        s = snippets[state % len(snippets)]
        parts.append(s)
        size += len(s.encode('utf-8'))
    return ''.join(parts)


class ScanError(Exception):
    pass


def forward_sexp(text, p, n, cls):
    """The position after the next expression from P, or None at the end."""
    depth = 0
    while p < n:
        c = text[p]
        k = cls[ord(c)] if c < '\x80' else WORD
        p += 1
        if k == ESCAPE:
            if p == n:
                raise ScanError
            p += 1
            k = WORD
        if k == WORD or k == SYMBOL:
            if depth:
                continue
            while p < n:
                c = text[p]
                k = cls[ord(c)] if c < '\x80' else WORD
                if k == ESCAPE:
                    p += 1
                    if p == n:
                        raise ScanError
                elif k != WORD and k != SYMBOL and k != PREFIX:
                    break
                p += 1
            return p
        if k == COMMENT:
            e = text.find('\n', p)
            if e < 0:
                if depth:
                    raise ScanError
                return n
            p = e + 1
        elif k == OPEN:
            depth += 1
        elif k == CLOSE:
            depth -= 1
            if depth == 0:
                return p
            if depth < 0:
                raise ScanError
        elif k == STRING:
            while True:
                if p >= n:
                    raise ScanError
                d = text[p]
                kd = cls[ord(d)] if d < '\x80' else WORD
                if d == c and kd == STRING:
                    break
                if kd == ESCAPE:
                    p += 1
                    if p >= n:
                        raise ScanError
                p += 1
            p += 1
            if depth == 0:
                return p
    if depth:
        raise ScanError
    return None


def parse(text, cls):
    """Elements of a whole parse-partial-sexp of TEXT, printed as a list."""
    n = len(text)
    depth = mindepth = 0
    levels = [[-1, -1]]   # [last, prev] per level
    instring = None
    incomment = False
    quoted = False
    comstr = -1
    p = 0
    while p < n:
        c = text[p]
        k = cls[ord(c)] if c < '\x80' else WORD
        start = p
        p += 1
        if k in (ESCAPE, WORD, SYMBOL):
            levels[-1][0] = start
            if k == ESCAPE:
                if p == n:
                    quoted = True
                    break
                p += 1
            while p < n:
                d = text[p]
                kd = cls[ord(d)] if d < '\x80' else WORD
                if kd == ESCAPE:
                    p += 1
                    if p == n:
                        quoted = True
                        break
                elif kd != WORD and kd != SYMBOL and kd != PREFIX:
                    break
                p += 1
            if quoted:
                break
            levels[-1][1] = levels[-1][0]
        elif k == COMMENT:
            e = text.find('\n', p)
            if e < 0:
                incomment, comstr, p = True, start, n
                break
            p = e + 1
        elif k == OPEN:
            depth += 1
            levels[-1][0] = start
            levels.append([-1, -1])
        elif k == CLOSE:
            depth -= 1
            mindepth = min(mindepth, depth)
            if len(levels) > 1:
                levels.pop()
            levels[-1][1] = levels[-1][0]
        elif k == STRING:
            levels[-1][0] = start
            while True:
                if p >= n:
                    instring, comstr = c, start
                    break
                d = text[p]
                kd = cls[ord(d)] if d < '\x80' else WORD
                if d == c and kd == STRING:
                    break
                if kd == ESCAPE:
                    p += 1
                    if p >= n:
                        instring, comstr, quoted = c, start, True
                        break
                p += 1
            if instring is not None:
                break
            p += 1
            levels[-1][1] = levels[-1][0]

    def pos(x):
        return 'nil' if x < 0 else str(x + 1)
    starts = [lv[0] for lv in levels[:-1]]
    return '(%d %s %s %s %s %s %d nil %s %s nil)' % (
        depth, pos(levels[-2][0]) if len(levels) > 1 else 'nil', pos(levels[-1][1]),
        'nil' if instring is None else str(ord(instring)), 't' if incomment else 'nil',
        't' if quoted else 'nil', mindepth, pos(comstr),
        '(' + ' '.join(str(s + 1) for s in starts) + ')' if starts else 'nil')


def main():
    mode, snippets = sys.argv[1], sys.argv[2]
    text = make_text(snippets)
    if mode == 'forward':
        start = time.perf_counter()
        n, p, count, last = len(text), 0, 0, 0
        while True:
            q = forward_sexp(text, p, n, CLS)
            if q is None:
                break
            count += 1
            p = last = q
        elapsed = time.perf_counter() - start
        print('%d %d' % (count, last + 1))
    else:
        start = time.perf_counter()
        result = parse(text, CLS)
        elapsed = time.perf_counter() - start
        print(result)
    print('%.6f' % elapsed)


main()
