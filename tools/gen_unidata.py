#!/usr/bin/env python3
"""Generate the Unicode property tables from the Unicode Character Database.

Usage: gen_unidata.py UCD-DIRECTORY OUTPUT.cpp

Reads UnicodeData.txt, SpecialCasing.txt, extracted/DerivedBidiClass.txt,
BidiMirroring.txt, BidiBrackets.txt, EastAsianWidth.txt, PropList.txt and
NameAliases.txt
and writes, for each property,
the stretches of characters that share one value and the compressed leaves
(128 characters each) of the blocks whose values differ.  The leaves use the
two forms that the char-table code expands on first use:

  form 1: 1, START, V(START), V(START+1), ...       (0 stands for nil)
  form 2: 2, then groups V [128+N]                  (N characters of value V)

where every number is written as one character in the internal multibyte
form.  init_unicode_property_tables builds the char-tables from this data.

It also writes the stretches of characters from U+00A0 whose display width
on a text terminal is not 1 (unidata_width_runs), for char-width-table, and
the character names (from UnicodeData.txt and NameAliases.txt) sorted for
a binary search, with the ranges whose names are a prefix and the code in
hexadecimal (unidata_names, unidata_name_ranges).
"""
import os
import sys

MAX_UNICODE = 0x10FFFF
MAX_CHAR = 0x3FFFFF
LEAF = 128

# The bidi classes in the order the display engine numbers them (L is 1).
BIDI_CLASSES = ['L', 'R', 'EN', 'AN', 'BN', 'B', 'AL', 'LRE', 'LRO', 'RLE', 'RLO',
                'PDF', 'LRI', 'RLI', 'FSI', 'PDI', 'ES', 'ET', 'CS', 'NSM', 'S',
                'WS', 'ON']
BIDI_LONG_NAMES = {
    'Left_To_Right': 'L', 'Right_To_Left': 'R', 'European_Number': 'EN',
    'Arabic_Number': 'AN', 'Boundary_Neutral': 'BN', 'Paragraph_Separator': 'B',
    'Arabic_Letter': 'AL', 'Left_To_Right_Embedding': 'LRE',
    'Left_To_Right_Override': 'LRO', 'Right_To_Left_Embedding': 'RLE',
    'Right_To_Left_Override': 'RLO', 'Pop_Directional_Format': 'PDF',
    'Left_To_Right_Isolate': 'LRI', 'Right_To_Left_Isolate': 'RLI',
    'First_Strong_Isolate': 'FSI', 'Pop_Directional_Isolate': 'PDI',
    'European_Separator': 'ES', 'European_Terminator': 'ET',
    'Common_Separator': 'CS', 'Nonspacing_Mark': 'NSM', 'Segment_Separator': 'S',
    'White_Space': 'WS', 'Other_Neutral': 'ON'}
# Kinds of the bracket-type table: 1 none, 2 opening, 3 closing.
BRACKET_KINDS = ['n', 'o', 'c']

CATEGORIES = ['Lu', 'Ll', 'Lt', 'Lm', 'Lo', 'Mn', 'Mc', 'Me', 'Nd', 'Nl', 'No',
              'Pc', 'Pd', 'Ps', 'Pe', 'Pi', 'Pf', 'Po', 'Sm', 'Sc', 'Sk', 'So',
              'Zs', 'Zl', 'Zp', 'Cc', 'Cf', 'Cs', 'Co', 'Cn']


def read_unicode_data(path):
    """Yield (code point, fields) for every assigned character, ranges expanded."""
    first = None
    with open(path, encoding='utf-8') as f:
        for line in f:
            fields = line.rstrip('\n').split(';')
            if len(fields) < 15:
                continue
            cp = int(fields[0], 16)
            name = fields[1]
            if name.endswith(', First>'):
                first = cp
                continue
            if name.endswith(', Last>'):
                for c in range(first, cp + 1):
                    yield c, fields
                first = None
                continue
            yield cp, fields


def read_special_casing(path):
    """Unconditional full case mappings: {cp: (lower, title, upper)} as strings."""
    out = {}
    with open(path, encoding='utf-8') as f:
        for line in f:
            line = line.split('#', 1)[0].strip()
            if not line:
                continue
            fields = [x.strip() for x in line.split(';')]
            if len(fields) > 4 and fields[4]:
                continue   # conditional (language or context)
            cp = int(fields[0], 16)
            conv = [''.join(chr(int(h, 16)) for h in x.split()) for x in fields[1:4]]
            out[cp] = tuple(conv)
    return out


def encode_number(n):
    """N in the internal multibyte form (as UTF-8 up to 0x1FFFFF)."""
    if n < 0x80:
        return bytes([n])
    if n < 0x800:
        return bytes([0xC0 | (n >> 6), 0x80 | (n & 0x3F)])
    if n < 0x10000:
        return bytes([0xE0 | (n >> 12), 0x80 | ((n >> 6) & 0x3F), 0x80 | (n & 0x3F)])
    return bytes([0xF0 | (n >> 18), 0x80 | ((n >> 12) & 0x3F),
                  0x80 | ((n >> 6) & 0x3F), 0x80 | (n & 0x3F)])


def leaf_form1(vals):
    """Values are characters or None (nil)."""
    idx = [i for i, v in enumerate(vals) if v is not None]
    start, last = idx[0], idx[-1]
    out = bytearray([1]) + encode_number(start)
    for v in vals[start:last + 1]:
        out += encode_number(0 if v is None else v)
    return bytes(out)


def leaf_form2(vals):
    """Values are non-negative integers (None is not allowed)."""
    groups = []
    for v in vals:
        if groups and groups[-1][0] == v:
            groups[-1][1] += 1
        else:
            groups.append([v, 1])
    out = bytearray([2])
    for k, (v, n) in enumerate(groups):
        out += encode_number(v)
        # A number of 128 or more after a value is a count, so a group
        # followed by a value that large needs an explicit count.
        nxt = groups[k + 1][0] if k + 1 < len(groups) else None
        if n > 1 or (nxt is not None and nxt >= 128):
            out += encode_number(128 + n)
    return bytes(out)


def ranges(path):
    """Yield (first, last, fields) for each data line of a UCD file."""
    with open(path, encoding='utf-8') as f:
        for line in f:
            line = line.split('#', 1)[0].strip()
            if not line:
                continue
            fields = [x.strip() for x in line.split(';')]
            a, _, b = fields[0].partition('..')
            yield int(a, 16), int(b or a, 16), fields[1:]


def display_widths(gc, ucd):
    """The terminal width of every character from U+00A0 to U+10FFFF, as a
    dict of the ones that are not 1: 0 for non-spacing and enclosing marks
    and for format characters (but not the soft hyphen nor the prepended
    concatenation marks, which show), and for the conjoining Hangul vowels
    and final consonants; 2 for wide and full-width characters."""
    zero_cats = {CATEGORIES.index(c) + 1 for c in ('Mn', 'Me', 'Cf')}
    shown = {0xAD}
    for a, b, fields in ranges(os.path.join(ucd, 'PropList.txt')):
        if fields[0] == 'Prepended_Concatenation_Mark':
            shown.update(range(a, b + 1))
    widths = {}
    for a, b, fields in ranges(os.path.join(ucd, 'EastAsianWidth.txt')):
        if fields[0] in ('W', 'F'):
            for c in range(max(a, 0xA0), b + 1):
                widths[c] = 2
    for c in range(0xA0, MAX_UNICODE + 1):
        if (gc[c] in zero_cats and c not in shown) or 0x1160 <= c <= 0x11FF \
                or 0xD7B0 <= c <= 0xD7FF:
            widths[c] = 0
    return widths


def width_runs(widths):
    """Stretches (FIRST, LAST, WIDTH) of equal width in WIDTHS."""
    runs = []
    for c in sorted(widths):
        w = widths[c]
        if runs and runs[-1][1] == c - 1 and runs[-1][2] == w:
            runs[-1][1] = c
        else:
            runs.append([c, c, w])
    return runs


def read_bidi_classes(path):
    """The bidi class of every character up to MAX_CHAR: the listed ones,
    the @missing defaults of the unlisted ones, and L above Unicode."""
    classes = ['L'] * (MAX_CHAR + 1)
    with open(path, encoding='utf-8') as f:
        for line in f:
            if line.startswith('# @missing:'):
                rng, name = [x.strip() for x in line[len('# @missing:'):].split(';')]
                a, _, b = rng.partition('..')
                cls = BIDI_LONG_NAMES[name]
                for c in range(int(a, 16), int(b or a, 16) + 1):
                    classes[c] = cls
    for a, b, fields in ranges(path):
        for c in range(a, b + 1):
            classes[c] = fields[0]
    return classes


class Property:
    def __init__(self, name, kind, values=None, size=MAX_UNICODE + 1):
        self.name = name
        self.kind = kind          # 'index' (run-length, decoded), 'number', 'char'
        self.values = values      # value vector (for 'index'): names or strings
        self.data = [None] * size

    def layout(self):
        """Split into uniform stretches and compressed leaves."""
        runs, leaves = [], []
        for b in range(0, len(self.data), LEAF):
            block = self.data[b:b + LEAF]
            if all(v == block[0] for v in block):
                v = block[0]
                if runs and runs[-1][1] == b - 1 and runs[-1][2] == v:
                    runs[-1][1] = b + LEAF - 1
                else:
                    runs.append([b, b + LEAF - 1, v])
            else:
                if self.kind == 'char':
                    leaves.append((b, leaf_form1(block)))
                else:
                    leaves.append((b, leaf_form2([0 if v is None else v for v in block])))
        return [r for r in runs if r[2] is not None], leaves


def c_string(data):
    return '"' + ''.join('\\x%02x' % b for b in data) + '"'


def c_lisp_string(s):
    return '"' + ''.join('\\x%02x' % b for b in s.encode('utf-8')) + '"'


# Ranges of UnicodeData.txt ("<LABEL, First>") whose characters are named
# by a prefix and their code in hexadecimal; Hangul syllables are named
# by their jamo, which the reader of the table composes itself.
NAME_RANGE_PREFIXES = [('CJK Ideograph', 'CJK UNIFIED IDEOGRAPH-'),
                       ('Tangut Ideograph', 'TANGUT IDEOGRAPH-')]


def read_names(ucd):
    """(names, ranges): NAME -> code point for every named character and
    name alias, and (prefix, first, last) for the ranges named by code."""
    names, ranges, first = {}, [], None
    with open(os.path.join(ucd, 'UnicodeData.txt'), encoding='utf-8') as f:
        for line in f:
            fields = line.split(';')
            if len(fields) < 15:
                continue
            cp, name = int(fields[0], 16), fields[1]
            if name.endswith(', First>'):
                first = cp
            elif name.endswith(', Last>'):
                label = name[1:-len(', Last>')]
                for start, prefix in NAME_RANGE_PREFIXES:
                    if label.startswith(start):
                        ranges.append((prefix, first, cp))
            elif not name.startswith('<'):
                names[name] = cp
    with open(os.path.join(ucd, 'NameAliases.txt'), encoding='utf-8') as f:
        for line in f:
            fields = line.split('#', 1)[0].strip().split(';')
            if len(fields) == 3:
                names.setdefault(fields[1], int(fields[0], 16))
    return names, ranges


def names_output(ucd):
    """The C++ lines of the name tables."""
    names, ranges = read_names(ucd)
    out = ['// Character names, sorted as strcmp orders them; each ends with a NUL.',
           'static const char name_text[] =']
    entries, offset = [], 0
    for name in sorted(names, key=lambda n: n.encode('ascii')):
        out.append('  "%s\\0"' % name)
        entries.append('  { %d, %d },' % (offset, names[name]))
        offset += len(name) + 1
    out.append(';')
    out.append('const char *const unidata_name_text = name_text;')
    out.append('const unidata_name unidata_names[] = {')
    out += entries
    out.append('};')
    out.append('const int unidata_nnames = %d;' % len(entries))
    out.append('const unidata_name_range unidata_name_ranges[] = {')
    for prefix, a, b in ranges:
        out.append('  { "%s", %d, %d },' % (prefix, a, b))
    out.append('};')
    out.append('const int unidata_nname_ranges = %d;' % len(ranges))
    return out


def main():
    ucd, output = sys.argv[1], sys.argv[2]
    chars = list(read_unicode_data(os.path.join(ucd, 'UnicodeData.txt')))
    special = read_special_casing(os.path.join(ucd, 'SpecialCasing.txt'))

    # Index 0 of the value vector is what nil decodes to.
    gc = Property('general-category', 'index', ['Cn'] + CATEGORIES)
    ccc = Property('canonical-combining-class', 'number')
    # Every character has a class, so that the display engine never meets
    # one without; the stored numbers are the engine's.
    bidi = Property('bidi-class', 'index', [None] + BIDI_CLASSES, MAX_CHAR + 1)
    bidi_classes = read_bidi_classes(os.path.join(ucd, 'extracted', 'DerivedBidiClass.txt'))
    for c, cls in enumerate(bidi_classes):
        bidi.data[c] = BIDI_CLASSES.index(cls) + 1
    mirroring = Property('mirroring', 'char')
    for a, _, fields in ranges(os.path.join(ucd, 'BidiMirroring.txt')):
        mirroring.data[a] = int(fields[0], 16)
    brackets = Property('bracket-type', 'index', [None] + BRACKET_KINDS)
    for c in range(MAX_UNICODE + 1):
        brackets.data[c] = 1
    for a, _, fields in ranges(os.path.join(ucd, 'BidiBrackets.txt')):
        brackets.data[a] = BRACKET_KINDS.index(fields[1]) + 1
    mirrored = Property('mirrored', 'index', [None, 'N', 'Y'])
    upper = Property('uppercase', 'char')
    lower = Property('lowercase', 'char')
    title = Property('titlecase', 'char')

    for c in range(MAX_UNICODE + 1):
        gc.data[c] = CATEGORIES.index('Cn') + 1
    for c, f in chars:
        gc.data[c] = CATEGORIES.index(f[2]) + 1
        ccc.data[c] = int(f[3])
        mirrored.data[c] = mirrored.values.index(f[9])
        u = int(f[12], 16) if f[12] else None
        lo = int(f[13], 16) if f[13] else None
        t = int(f[14], 16) if f[14] else u
        upper.data[c] = u if u != c else None
        lower.data[c] = lo if lo != c else None
        title.data[c] = t if t != c else None

    props = [gc, ccc, bidi, mirrored, mirroring, brackets, upper, lower, title]
    for i, name in enumerate(['special-lowercase', 'special-titlecase', 'special-uppercase']):
        strings = sorted({v[i] for v in special.values()})
        p = Property(name, 'index', [None] + strings)
        for c, v in special.items():
            if v[i] != chr(c):
                p.data[c] = p.values.index(v[i])
        props.append(p)

    out = ['// Generated by tools/gen_unidata.py from the Unicode Character Database.',
           '// Do not edit.', '', '#include "characters/unidata.h"', '']
    entries = []
    # The bytes of the leaves and the texts of the values are offsets into
    # one string rather than pointers: the dynamic loader patches none of
    # them at start.
    text = bytearray()

    def add_text(data):
        offset = len(text)
        text.extend(data)
        return offset

    for n, p in enumerate(props):
        runs, leaves = p.layout()
        out.append('static const unidata_run runs_%d[] = {' % n)
        for a, b, v in runs:
            out.append('  { %d, %d, %d },' % (a, b, v))
        out.append('  { 0, -1, 0 }\n};')
        out.append('static const unidata_leaf leaves_%d[] = {' % n)
        for b, data in leaves:
            out.append('  { %d, %d, %d },' % (b, len(data), add_text(data)))
        out.append('  { -1, 0, 0 }\n};')
        if p.values:
            out.append('static const unidata_value values_%d[] = {' % n)
            for v in p.values:
                if v is None:
                    out.append('  { UNIDATA_NIL, 0 },')
                else:
                    kind = 'UNIDATA_STRING' if p.name.startswith('special-') else 'UNIDATA_SYMBOL'
                    out.append('  { %s, %d },' % (kind, add_text(v.encode('utf-8') + b'\0')))
            out.append('};')
            vals, nvals = 'values_%d' % n, len(p.values)
        else:
            vals, nvals = 'nullptr', 0
        kind = {'index': 'UNIDATA_INDEX', 'number': 'UNIDATA_NUMBER',
                'char': 'UNIDATA_CHAR'}[p.kind]
        entries.append('  { "%s", %s, %s, %d, runs_%d, %d, leaves_%d, %d },'
                       % (p.name, kind, vals, nvals, n, len(runs), n, len(leaves)))
    out.append('const char unidata_text[] =')
    for i in range(0, len(text), 32):
        out.append('  ' + c_string(text[i:i + 32]))
    out[-1] += ';'
    out.append('static_assert (sizeof unidata_text == %d + 1);' % len(text))
    out.append('const unidata_property unidata_properties[] = {')
    out += entries
    out.append('};')
    out.append('const int unidata_nproperties = %d;' % len(props))
    runs = width_runs(display_widths(gc.data, ucd))
    out.append('const unidata_run unidata_width_runs[] = {')
    for a, b, w in runs:
        out.append('  { %d, %d, %d },' % (a, b, w))
    out.append('};')
    out.append('const int unidata_nwidth_runs = %d;' % len(runs))
    out += names_output(ucd)

    text = '\n'.join(out) + '\n'
    try:
        with open(output, encoding='utf-8') as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(output), exist_ok=True)
    with open(output, 'w', encoding='utf-8') as f:
        f.write(text)


if __name__ == '__main__':
    main()
