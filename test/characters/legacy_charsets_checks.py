#!/usr/bin/python3
"""Every code of the generated legacy charsets, judged by iconv.

Usage: legacy_charsets_checks.py TOLVA

For each charset, tolva prints for every code of its code space the
character `decode-char' gives and the code `encode-char' gives back for that
character.  iconv converts the same codes (as the bytes of the encoding they
come from, one per line) to UTF-32BE: a code must decode to iconv's
character, to nil exactly where iconv refuses it, and the character must
encode to the code that iconv writes for it.
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import tolva_checks as tc  # noqa: E402

TOLVA = sys.argv[1]
tc.setup(TOLVA)
failures = []

# charset -> (iconv encoding, codes, bytes of a code, expected count or None)
def rows94(lo=0x21, hi=0x7E):
    return [(r << 8) | c for r in range(lo, hi + 1) for c in range(0x21, 0x7F)]


CHARSETS = [
    ('jisx0208', 'EUC-JP', rows94(), lambda c: bytes([(c >> 8) | 0x80, (c & 0xFF) | 0x80]), 6879),
    ('ksc5601', 'EUC-KR', rows94(), lambda c: bytes([(c >> 8) | 0x80, (c & 0xFF) | 0x80]), 8227),
    ('gb2312', 'EUC-CN', rows94(), lambda c: bytes([(c >> 8) | 0x80, (c & 0xFF) | 0x80]), 7445),
    ('jisx0212', 'EUC-JP', rows94(),
     lambda c: bytes([0x8F, (c >> 8) | 0x80, (c & 0xFF) | 0x80]), None),
    ('jisx0201-kana', 'EUC-JP', list(range(0x21, 0x60)), lambda c: bytes([0x8E, c | 0x80]), 63),
    ('big5', 'BIG5', [(h << 8) | l for h in range(0xA1, 0xFF) for l in range(0x40, 0xFF)
                      if l <= 0x7E or l >= 0xA1],
     lambda c: bytes([c >> 8, c & 0xFF]), None),
] + [('iso-8859-%d' % n, 'ISO-8859-%d' % n, list(range(256)), lambda c: bytes([c]), None)
     for n in range(2, 17) if n != 12]


def iconv(args, data):
    p = subprocess.run(['iconv'] + args, input=data, capture_output=True)
    return p.returncode, p.stdout


def iconv_char(enc, raw):
    """The character iconv makes of RAW in ENC, or None when it refuses."""
    rc, out = iconv(['-f', enc, '-t', 'UTF-32BE'], raw)
    if rc != 0 or len(out) != 4:
        return None
    return int.from_bytes(out, 'big')


def iconv_decode_all(enc, codes, to_bytes):
    """Character per code, by one iconv run over the codes one per line."""
    data = b''.join(to_bytes(c) + b'\n' for c in codes if to_bytes(c) != b'\n')
    rc, out = iconv(['-c', '-f', enc, '-t', 'UTF-32BE'], data)
    chars = [int.from_bytes(out[i:i + 4], 'big') for i in range(0, len(out), 4)]
    lines, cur = [], []
    for ch in chars:
        if ch == 0x0A:
            lines.append(cur)
            cur = []
        else:
            cur.append(ch)
    result = {}
    pending = []
    it = iter(lines)
    for c in codes:
        raw = to_bytes(c)
        if raw == b'\n':
            result[c] = 0x0A
            continue
        line = next(it, None)
        if line is not None and len(line) == 1 and len(raw) == 1:
            result[c] = line[0]
        elif line is not None and len(line) == 1:
            pending.append((c, raw, line[0]))
        elif line == []:
            result[c] = None
        else:
            # A skipped lead byte may leave a trail byte standing: ask
            # iconv about this code alone.
            result[c] = iconv_char(enc, raw)
    # A character may also stand for a skipped lead byte's trail: it counts
    # when iconv writes it back as these very bytes, or converts these bytes
    # alone to it.
    if pending:
        data = ''.join(chr(ch) + '\n' for _, _, ch in pending).encode('utf-32-be')
        rc, out = iconv(['-c', '-f', 'UTF-32BE', '-t', enc], data)
        back = out.split(b'\n') if rc in (0, 1) else []
        for k, (c, raw, ch) in enumerate(pending):
            result[c] = ch if k < len(back) and back[k] == raw else iconv_char(enc, raw)
    return result


def tolva_table(name, codes):
    """(decoded, encoded back) per code, from tolva."""
    prog = ('(dolist (code \'(%s))'
            '  (let ((ch (decode-char \'%s code)))'
            '    (princ (format "%%d %%s %%s\\n" code ch (and ch (encode-char ch \'%s))))))'
            % (' '.join(str(c) for c in codes), name, name))
    status, out, err = tc.run(prog, expect_ok=False)
    if status != 0:
        failures.append((name, 'tolva failed', err[:500]))
        return {}
    table = {}
    for line in out.splitlines():
        code, ch, back = line.split()
        table[int(code)] = (None if ch == 'nil' else int(ch), None if back == 'nil' else int(back))
    return table


for name, enc, codes, to_bytes, expected_count in CHARSETS:
    want = iconv_decode_all(enc, codes, to_bytes)
    got = tolva_table(name, codes)
    if not got:
        continue
    decoded = 0
    mismatches = []
    chars = []
    for c in codes:
        ch, back = got.get(c, (None, None))
        if ch != want[c]:
            mismatches.append(('decode', hex(c), ch, want[c]))
        if ch is not None:
            decoded += 1
            chars.append((c, ch, back))
    if expected_count is not None and decoded != expected_count:
        failures.append((name, 'decoded codes', decoded, expected_count))
    # Encoding back gives the code again, unless iconv writes another code
    # of this same set for the character (two codes for one character: the
    # map keeps the first).
    single = all(len(to_bytes(c)) == 1 for c in codes)
    sep = '' if single else '\n'
    data = ''.join(chr(ch) + sep for _, ch, _ in chars).encode('utf-32-be')
    rc, out = iconv(['-f', 'UTF-32BE', '-t', enc], data)
    if rc != 0:
        failures.append((name, 'iconv refused to encode the decoded characters'))
        continue
    written = list(out) if single else out.split(b'\n')[:-1]
    by_bytes = {to_bytes(c): c for c in codes}
    for (c, ch, back), raw in zip(chars, written):
        raw = bytes([raw]) if single else raw
        expected = by_bytes.get(raw, c)
        if back != expected:
            mismatches.append(('encode', hex(c), hex(ch), back, expected, raw.hex()))
    if mismatches:
        failures.append((name, len(mismatches), mismatches[:5]))

for f in failures:
    print('FAIL', *f)
sys.exit(1 if failures else 0)
