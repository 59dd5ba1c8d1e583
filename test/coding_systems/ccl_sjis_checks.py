#!/usr/bin/python3
"""The CCL machine's Shift-JIS operations judged by Python's codecs.

Usage: ccl_sjis_checks.py TOLVA

For every row and cell 0x21-0x7E of JIS X 0208, `ccl-execute' of
[0 3 379002 22] (r3 := r0 SJIS_ENCODE r1) with the row in r0 and the cell
in r1 must leave the Shift-JIS bytes S1 in r3 and S2 in r7 that Python
gives for the same character (EUC-JP bytes row|80 cell|80 decoded, then
encoded as Shift_JIS), wherever Python maps the code.  [0 3 362618 22]
(SJIS_DECODE) must take those bytes back to the row and cell.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import tolva_checks as tc  # noqa: E402

tc.setup(sys.argv[1])

# The machine over every code, both ways: encoding each row and cell, and
# decoding the byte pairs of the same range that encoding gives.
status, out, err = tc.run("""
(let ((r (make-vector 8 0)))
  (dotimes (j1 94)
    (dotimes (j2 94)
      (fillarray r 0)
      (aset r 0 (+ j1 33))
      (aset r 1 (+ j2 33))
      (ccl-execute [0 3 379002 22] r)
      (let ((s1 (aref r 3)) (s2 (aref r 7)))
        (fillarray r 0)
        (aset r 0 s1)
        (aset r 1 s2)
        (ccl-execute [0 3 362618 22] r)
        (princ (format "%d %d %d %d %d %d\\n" (+ j1 33) (+ j2 33) s1 s2 (aref r 3) (aref r 7)))))))
""")
rows = {}
for line in out.splitlines():
    j1, j2, s1, s2, d1, d2 = map(int, line.split())
    rows[(j1, j2)] = (s1, s2, d1, d2)
tc.check('codes run', len(rows), 94 * 94)

mapped = 0
for (j1, j2), (s1, s2, d1, d2) in sorted(rows.items()):
    try:
        sjis = bytes([j1 | 0x80, j2 | 0x80]).decode('euc_jp').encode('shift_jis')
    except (UnicodeDecodeError, UnicodeEncodeError):
        sjis = None
    if sjis is not None and len(sjis) == 2:
        mapped += 1
        tc.check('encode %02X%02X' % (j1, j2), (s1, s2), (sjis[0], sjis[1]))
    # Decoding gives the row and cell back for every code, mapped or not.
    tc.check('decode %02X%02X' % (s1, s2), (d1, d2), (j1, j2))

# The oracle must have had something to say.
if mapped < 6000:
    tc.failures.append(('python maps too few codes', mapped))
print('%d codes compared with python' % mapped)
tc.finish()
