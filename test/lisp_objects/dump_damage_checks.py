#!/usr/bin/python3
"""Damaged dump files are refused, never followed: copies of the standard
dump (or of one written here when the build makes none) with one to four
random bits flipped, each given with --dump-file, must all end with the
load error, none by a signal or an internal abort.

Usage: dump_damage_checks.py TOLVA
"""
import os
import random
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import tolva_checks as tc  # noqa: E402

TOLVA = os.path.abspath(sys.argv[1])
tc.setup(TOLVA)
COPIES = 300
# Fixed, so that a failure names a copy that can be made again.
SEED = 66

work = tc.fresh()
dump = os.path.join(os.path.dirname(TOLVA), 'tolva.pdmp')
if os.environ.get('TOLVA_DUMP') in ('0', '') or not os.path.exists(dump):
    dump = os.path.join(work, 'standard.pdmp')
    p = subprocess.run([TOLVA, '--batch', '--eval', '(dump-tolva-portable "%s")' % dump],
                       capture_output=True, stdin=subprocess.DEVNULL, cwd=work, timeout=300)
    tc.check('dump written', p.returncode, 0)
data = open(dump, 'rb').read()

rng = random.Random(SEED)
bad = os.path.join(work, 'bad.pdmp')
outcomes = {}
for i in range(COPIES):
    # Distinct bits: a bit flipped twice would be no change.
    bits = rng.sample(range(8 * len(data)), rng.randint(1, 4))
    copy = bytearray(data)
    for b in bits:
        copy[b // 8] ^= 1 << (b % 8)
    with open(bad, 'wb') as f:
        f.write(copy)
    p = subprocess.run([TOLVA, '--dump-file', bad, '--batch', '--eval', '(princ "ran")'],
                       capture_output=True, stdin=subprocess.DEVNULL, cwd=work, timeout=120,
                       env=dict(os.environ, LC_ALL='C'))
    err = p.stderr.decode(errors='replace')
    last = err.rstrip('\n').split('\n')[-1]
    refused = (p.returncode == 1 and p.stdout == b''
               and last.startswith('tolva: could not load dump file "%s": ' % bad))
    if not refused:
        tc.failures.append(('copy %d, bits %s (byte offsets %s)' % (i, bits, [b // 8 for b in bits]),
                            'status %d' % p.returncode, err[-500:]))
    reason = last.split('": ', 1)[-1]
    outcomes[reason] = outcomes.get(reason, 0) + 1

# Nearly every flip lands after the header, where only the checksum can
# see it.
tc.check('most refused as damaged',
         outcomes.get('dump file is damaged (its contents do not match its checksum)', 0)
         > COPIES * 9 // 10, True)
tc.finish()
