#!/usr/bin/python3
"""The legacy coding systems judged by iconv, both ways.

Usage: legacy_codings_checks.py TOLVA

Fixtures are made by iconv -c from seeded samples: ASCII words (without
backslash or tilde, which Shift_JIS reads as yen and overline), kana, and
cells of every row of JIS X 0208, JIS X 0212, KS C 5601, GB 2312 and Big5,
with newlines.  Decoding a fixture with NAME-unix must give the code points
iconv gives, and encoding them must give the fixture's bytes back.  For
ISO-8859-N the fixture is every byte 20-7E and A0-FF: a byte that iconv
drops must decode to #x3FFF00 + the byte, and encoding must give all the
bytes back; so too for the Windows code pages and KOI8, bytes 80-9F
included.  UTF-16 in each byte order, with and without a signature, must
decode text with surrogate pairs as iconv does and encode it back.
"""
import os
import random
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import tolva_checks as tc  # noqa: E402

TOLVA = sys.argv[1]
tc.setup(TOLVA)
failures = []
rng = random.Random(2812)


def iconv(args, data):
    p = subprocess.run(['iconv'] + args, input=data, capture_output=True)
    return p.returncode, p.stdout


def code_points(utf32):
    return [int.from_bytes(utf32[i:i + 4], 'big') for i in range(0, len(utf32), 4)]


def ascii_words(n):
    alphabet = [chr(c) for c in range(0x21, 0x7F) if chr(c) not in '\\~']
    return ' '.join(''.join(rng.choice(alphabet) for _ in range(rng.randint(1, 8)))
                    for _ in range(n))


def cells(rows, lead=b'', count=6, lo=0xA1, hi=0xFE, trail=None):
    """EUC-style byte pairs: COUNT random cells of each of ROWS."""
    out = []
    for row in rows:
        for _ in range(count):
            cell = rng.choice(trail) if trail else rng.randint(lo, hi)
            out.append(lead + bytes([row, cell]))
    rng.shuffle(out)
    return out


def mixed(pieces, encoding):
    """PIECES (byte strings in ENCODING) interleaved with ASCII and
    newlines, made valid by iconv -c; the text as UTF-8."""
    chunks = []
    for i in range(0, len(pieces), 7):
        chunks.append(ascii_words(2).encode() + b' ' + b''.join(pieces[i:i + 7]))
        if i % 21 == 0:
            chunks.append(b'\n')
    chunks.append(b'\n')
    _, utf8 = iconv(['-c', '-f', encoding, '-t', 'UTF-8'], b''.join(chunks))
    return utf8


def tolva_round_trip(name, data):
    """Code points of DATA decoded with NAME-unix, and the bytes of those
    encoded again."""
    lit = '"' + ''.join('\\%03o' % b for b in data) + '"'
    prog = ('(let* ((s (decode-coding-string %s \'%s-unix))'
            '       (e (encode-coding-string s \'%s-unix)))'
            '  (prin1 (append s nil)) (terpri) (prin1 (append e nil)) (terpri))'
            % (lit, name, name))
    status, out, err = tc.run(prog, expect_ok=False)
    if status != 0:
        failures.append((name, 'tolva failed', err[:400]))
        return None, None
    lines = out.split('\n')
    parse = lambda s: [int(x) for x in s.strip('()').split()] if s.strip('()') else []
    return parse(lines[0]), bytes(parse(lines[1]))


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return i, x, y
    return min(len(a), len(b)), len(a), len(b)


def check(name, encoding, fixture, expected=None):
    if expected is None:
        rc, out = iconv(['-f', encoding, '-t', 'UTF-32BE'], fixture)
        if rc != 0:
            failures.append((name, 'iconv refused its own fixture'))
            return
        expected = code_points(out)
    decoded, encoded = tolva_round_trip(name, fixture)
    if decoded is None:
        return
    if decoded != expected:
        failures.append((name, 'decoding differs at', first_difference(decoded, expected)))
    if encoded != fixture:
        failures.append((name, 'encoding differs at', first_difference(list(encoded),
                                                                      list(fixture))))


# ---- The CJK encodings ----

jis0208 = cells(range(0xA1, 0xFF))
jis0212 = cells(range(0xA1, 0xFF), lead=b'\x8f', count=3)
kana = [bytes([0x8E, c]) for c in rng.sample(range(0xA1, 0xE0), 40)]
japanese = mixed(jis0208 + jis0212 + kana, 'EUC-JP')
japanese_0208 = mixed(jis0208, 'EUC-JP')

for name, encoding, text in [('euc-jp', 'EUC-JP', japanese),
                             ('shift_jis', 'SHIFT_JIS', japanese),
                             ('iso-2022-jp', 'ISO-2022-JP', japanese_0208)]:
    _, fixture = iconv(['-c', '-f', 'UTF-8', '-t', encoding], text)
    check(name, encoding, fixture)

korean = mixed(cells(range(0xA1, 0xFF)), 'EUC-KR')
_, fixture = iconv(['-c', '-f', 'UTF-8', '-t', 'EUC-KR'], korean)
check('euc-kr', 'EUC-KR', fixture)

chinese = mixed(cells(range(0xA1, 0xFF)), 'EUC-CN')
_, fixture = iconv(['-c', '-f', 'UTF-8', '-t', 'EUC-CN'], chinese)
check('euc-cn', 'EUC-CN', fixture)

big5_trail = list(range(0x40, 0x7F)) + list(range(0xA1, 0xFF))
taiwanese = mixed(cells(range(0xA1, 0xFA), trail=big5_trail), 'BIG5')
_, fixture = iconv(['-c', '-f', 'UTF-8', '-t', 'BIG5'], taiwanese)
check('big5', 'BIG5', fixture)

# ---- Single-byte sets ----


def single_bytes(name, encoding, all_bytes):
    """Decode ALL_BYTES with NAME as iconv does ENCODING, one byte at a
    time (so that nothing combines): a byte iconv drops must decode to
    #x3FFF00 + the byte; encoding must give all the bytes back."""
    # One byte per line: an empty line is a byte iconv drops.
    _, out = iconv(['-c', '-f', encoding, '-t', 'UTF-32BE'],
                   b''.join(bytes([b]) + b'\n' for b in all_bytes))
    lines, cur = [], []
    for cp in code_points(out):
        if cp == 0x0A:
            lines.append(cur)
            cur = []
        else:
            cur.append(cp)
    expected = [line[0] if line else 0x3FFF00 + b for b, line in zip(all_bytes, lines)]
    check(name, encoding, all_bytes, expected)


latin_bytes = bytes(list(range(0x20, 0x7F)) + list(range(0xA0, 0x100)))
for n in [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15, 16]:
    single_bytes('iso-8859-%d' % n, 'ISO-8859-%d' % n, latin_bytes)
# The Latin-N names of the Latin parts.
for latin, part in [(1, 1), (2, 2), (5, 9), (9, 15), (10, 16)]:
    single_bytes('iso-latin-%d' % latin, 'ISO-8859-%d' % part, latin_bytes)

# The Windows code pages and KOI8 assign bytes 80-9F too.
high_bytes = bytes(list(range(0x20, 0x7F)) + list(range(0x80, 0x100)))
for n in range(1250, 1259):
    single_bytes('windows-%d' % n, 'CP%d' % n, high_bytes)
    single_bytes('cp%d' % n, 'CP%d' % n, high_bytes)
for name in ['koi8-r', 'koi8-u']:
    single_bytes(name, name.upper(), high_bytes)

# ---- UTF-16 ----

# Text of every plane's kind (ASCII, Latin, CJK, astral characters that
# take surrogate pairs) in each byte order, with and without a signature.
utf16_text = ('Caf\u00e9 \u4e2d\u6587 \U0001F600\U00010348 \uFFFD\n' * 3).encode('utf-8')
for name, encoding, signature in [('utf-16le', 'UTF-16LE', b''),
                                  ('utf-16be', 'UTF-16BE', b''),
                                  ('utf-16le-with-signature', 'UTF-16LE', b'\xff\xfe'),
                                  ('utf-16be-with-signature', 'UTF-16BE', b'\xfe\xff'),
                                  ('utf-16-le', 'UTF-16LE', b'\xff\xfe'),
                                  ('utf-16-be', 'UTF-16BE', b'\xfe\xff')]:
    _, body = iconv(['-f', 'UTF-8', '-t', encoding], utf16_text)
    check(name, encoding, signature + body, code_points(iconv(['-f', 'UTF-8', '-t', 'UTF-32BE'],
                                                               utf16_text)[1]))

for f in failures:
    print('FAIL', *f)
sys.exit(1 if failures else 0)
