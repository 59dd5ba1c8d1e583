#!/usr/bin/python3
"""The dump writer, judged from outside: run `tolva --batch' to write a dump
file, then read its header and tables with Python's struct module and
compare them with the report, the executable and each other.

Usage: dump_checks.py TOLVA
"""
import hashlib
import os
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile

TOLVA = os.path.abspath(sys.argv[1])
failures = []


def check(name, got, expected):
    if got != expected:
        failures.append((name, got, expected))


def run(expr, cwd, batch=True, timeout=60):
    args = [TOLVA] + (['--batch'] if batch else []) + ['--eval', expr]
    p = subprocess.run(args, cwd=cwd, capture_output=True, timeout=timeout,
                       stdin=subprocess.DEVNULL, env=dict(os.environ, LC_ALL='C'))
    return p.returncode, p.stdout.decode(errors='replace'), p.stderr.decode(errors='replace')


WORLD = ('(progn (setq x (list 1 2.5 "s" (expt 2 100) [a b] '
         '(propertize "p" (quote face) (quote bold)) (make-bool-vector 16 t))) '
         '(setq h (make-hash-table :test (quote equal))) (puthash "k" 1 h) '
         '(dump-tolva-portable "t.pdmp"))')

work = tempfile.mkdtemp()
try:
    rc, out, err = run(WORLD, work)
    check('dump exit status', rc, 0)
    with open(os.path.join(work, 'err'), 'w') as f:
        f.write(err)
    lines = err.rstrip('\n').split('\n')[-4:]

    # 1. The report.
    m0 = re.fullmatch(r'Dumping fingerprint: ([0-9a-f]{64})', lines[0])
    check('fingerprint line', bool(m0), True)
    check('complete line', lines[1], 'Dump complete')
    m2 = re.fullmatch(r'Byte counts: header=100 hot=(\d+) discardable=(\d+) cold=(\d+)', lines[2])
    m3 = re.fullmatch(r'Reloc counts: hot=(\d+) discardable=(\d+)', lines[3])
    check('byte counts line', bool(m2), True)
    check('reloc counts line', bool(m3), True)
    digits = m0.group(1) if m0 else ''
    hot, disc, cold = (int(g) for g in m2.groups()) if m2 else (0, 0, 0)
    r1, r2 = (int(g) for g in m3.groups()) if m3 else (0, 0)
    check('report numbers positive', all(n > 0 for n in (hot, disc, cold, r1, r2)), True)

    # 2. The header.
    data = open(os.path.join(work, 't.pdmp'), 'rb').read()
    size = len(data)
    check('magic', data[:16], b'DUMPEDWYXTOLVA\0\0')
    check('fingerprint bytes', data[16:48].hex(), digits)
    refs = [struct.unpack_from('<ii', data, 48 + 8 * i) for i in range(5)]
    disc_start, cold_start, hash_list = struct.unpack_from('<iii', data, 88)
    check('cold_start aligned', cold_start % 65536, 0)
    check('discardable_start', disc_start, 100 + hot)
    check('cold size', size - cold_start, cold)
    for i, (off, count) in enumerate(refs):
        width = 16 if i == 4 else 4
        check('table %d inside the cold section' % i,
              cold_start <= off and off + count * width <= size, True)
    check('hash_list set', hash_list != 0, True)

    # 3. The tables.
    drelocs = {}
    for phase in range(3):
        off, count = refs[phase]
        for i in range(count):
            word, = struct.unpack_from('<I', data, off + 4 * i)
            kind, target = word >> 27, (word & ((1 << 27) - 1)) * 4
            if kind not in {0, 1, 4, 5, 8, 9, 10, 12, 13, 16, 17, 18, 20}:
                failures.append(('dump relocation kind', kind))
            if not target + 8 <= size:
                failures.append(('dump relocation target', target))
            drelocs[target] = kind
    check('hot relocations counted', sum(1 for t in drelocs if t < disc_start), r1)
    off, count = refs[3]
    starts = []
    for i in range(count):
        word, = struct.unpack_from('<I', data, off + 4 * i)
        starts.append(((word & ((1 << 27) - 1)) * 4, word >> 27))
    check('object starts ascending',
          all(a[0] < b[0] for a, b in zip(starts, starts[1:])), True)
    check('object start tags', {t for _, t in starts} <= {0, 3, 4, 5, 7}, True)
    check('no object start in the discardable section',
          [o for o, _ in starts if disc_start <= o < cold_start], [])
    off, count = refs[4]
    execs = []
    for i in range(count):
        head, exec_offset = struct.unpack_from('<Ii', data, off + 16 * i)
        if head & 7 > 5:
            failures.append(('tolva relocation type', head & 7))
        execs.append(exec_offset)
    check('tolva relocations sorted', execs == sorted(execs), True)

    # The hash list leads to the frozen table: one live pair, test `equal',
    # its key the string "k" whose bytes lie in the cold section.
    def word_at(o):
        return struct.unpack_from('<q', data, o)[0]
    ntables = word_at(hash_list)
    check('hash list slots relocated as vectorlikes',
          [drelocs.get(hash_list + 8 + 8 * i) for i in range(ntables)], [5 + 5] * ntables)

    def key_text(table):
        count, = struct.unpack_from('<i', data, table + 48)
        if count != 1:
            return None
        key = word_at(word_at(table + 24))
        return data[word_at(key + 24):word_at(key + 24) + 2]
    tables = [word_at(hash_list + 8 + 8 * i) for i in range(ntables)]
    mine = [t for t in tables if key_text(t) == b'k\0']
    check('the table of "k" is listed', len(mine), 1)
    table = mine[0] if mine else tables[0]
    count_field, = struct.unpack_from('<i', data, table + 48)
    check('frozen table count', count_field, 1)
    check('frozen table index absent', [word_at(table + o) for o in (8, 16, 32, 40)], [0, 0, 0, 0])
    check('frozen test is equal', (data[table + 61] >> 3) & 3, 2)
    pairs = word_at(table + 24)
    check('pairs pointer relocated', drelocs.get(table + 24), 1)
    key, value = word_at(pairs), word_at(pairs + 8)
    check('value is the fixnum 1', value, (1 << 2) | 2)
    check('key relocated as a string', drelocs.get(pairs), 5 + 4)
    key_data = word_at(key + 24)
    check('key data relocated', drelocs.get(key + 24), 1)
    check('key data in the cold section', key_data >= cold_start, True)
    check('key bytes', data[key_data:key_data + 2], b'k\0')
    check('bignum relocation present', 4 in drelocs.values(), True)

    # 4. The fingerprint of the executable.
    rc, out, _ = run('(princ pdumper-fingerprint)', work)
    check('pdumper-fingerprint', out, digits)
    exe = bytearray(open(TOLVA, 'rb').read())
    raw = bytes.fromhex(digits) if digits else b'-'
    check('fingerprint occurs once', exe.count(raw), 1)
    at = exe.find(raw)
    exe[at:at + 32] = bytes(32)
    check('fingerprint is the digest', hashlib.sha256(exe).hexdigest(), digits)

    # 5. Refusals leave the previous file and no temporary behind.
    shutil.copy(os.path.join(work, 't.pdmp'), os.path.join(work, 'keep.pdmp'))
    refusals = [
        ('(progn (define-hash-table-test (quote my-test) (quote equal) (quote sxhash-equal)) '
         '(setq bad (make-hash-table :test (quote my-test))) '
         '(prin1 (condition-case e (dump-tolva-portable "t.pdmp") (error e))))',
         '(error "cannot dump hash tables with user-defined tests")'),
        ('(progn (setq bad (position-symbol (quote a) 5)) '
         '(prin1 (condition-case e (dump-tolva-portable "t.pdmp") (error e))))',
         '(error "unsupported object type in dump: pseudovector type 6")'),
        ('(prin1 (condition-case e (dump-tolva-portable 5) (error e)))',
         '(wrong-type-argument stringp 5)'),
        ('(progn (set-buffer (get-buffer-create "o")) (insert "abc") '
         '(make-overlay 1 2) '
         '(prin1 (condition-case e (dump-tolva-portable "t.pdmp") (error e))))',
         '(error "dumping overlays is not yet implemented")'),
    ]
    for expr, expected in refusals:
        rc, out, _ = run(expr, work)
        check('refusal ' + expected, out, expected)
        check('previous file kept after ' + expected,
              open(os.path.join(work, 't.pdmp'), 'rb').read() == data, True)
        check('no temporary after ' + expected, sorted(os.listdir(work)),
              ['err', 'keep.pdmp', 't.pdmp'])

    # A write that fails part way (the file grows past the process's limit,
    # as on a full disk) is a Lisp error, and the previous file stays.
    def limit_file_size():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (256 << 10, 256 << 10))
    p = subprocess.run([TOLVA, '--batch', '--eval',
                        '(prin1 (condition-case e (dump-tolva-portable "t.pdmp") (file-error e)))'],
                       cwd=work, capture_output=True, stdin=subprocess.DEVNULL, timeout=60,
                       preexec_fn=limit_file_size, env=dict(os.environ, LC_ALL='C'))
    check('failed write is a file error', p.stdout.decode(errors='replace'),
          '(file-error "Could not write to dump file" "File too large" "%s")'
          % os.path.join(os.path.realpath(work), 't.pdmp'))
    check('previous file kept after a failed write',
          open(os.path.join(work, 't.pdmp'), 'rb').read() == data, True)
    check('no temporary after a failed write', sorted(os.listdir(work)),
          ['err', 'keep.pdmp', 't.pdmp'])

    # 6. Referrers on a cycle: printed once each, and the walk ends.
    rc, out, err = run('(progn (setq c (list (position-symbol (quote a) 5))) (setcdr c c) '
                       '(prin1 (condition-case e (dump-tolva-portable "u.pdmp" t) '
                       '(error (car (cdr e))))))', work, timeout=10)
    check('cycle message', out, '"unsupported object type in dump: pseudovector type 6"')
    referrer_lines = [l.strip() for l in err.split('\n')[1:] if l.strip()]
    check('each referrer once', len(referrer_lines), len(set(referrer_lines)))
    check('referrers reach a root', any('tolva root @' in l for l in referrer_lines), True)
    check('the cyclic cons is named', any('#0' in l or '(#<symbol a at 5>' in l
                                          for l in referrer_lines), True)
    check('no u.pdmp', os.path.exists(os.path.join(work, 'u.pdmp')), False)

    # 7. Batch mode only.  An interactive run needs a terminal: it gets a
    # pseudo-terminal, and writes its answer to a file.
    import pty
    master, slave = pty.openpty()
    expr = ("(let ((text-quoting-style (quote grave))) (write-region (prin1-to-string "
            "(condition-case e (dump-tolva-portable \"v.pdmp\") (error e))) nil \"refusal\") "
            "(kill-tolva 0))")
    import fcntl
    import termios

    def become_leader():
        # The pseudo-terminal becomes the run's controlling terminal.
        os.setsid()
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    try:
        p = subprocess.Popen([TOLVA, '-nw', '--eval', expr], cwd=work, stdin=slave,
                             stdout=slave, stderr=slave, preexec_fn=become_leader,
                             env=dict(os.environ, LC_ALL='C', TERM='xterm'))
        os.close(slave)
        while True:
            try:
                if not os.read(master, 4096):
                    break
            except OSError:
                break
        p.wait(timeout=60)
    finally:
        os.close(master)
    refusal = os.path.join(work, 'refusal')
    out = open(refusal).read() if os.path.exists(refusal) else ''
    check('interactive refusal', out,
          "(error \"Dumping Tolva currently works only in batch mode.  If you'd like it to "
          "work interactively, please consider contributing a patch to Tolva.\")")
    check('no v.pdmp', os.path.exists(os.path.join(work, 'v.pdmp')), False)

    # Every kind of record the world can hold so far is written.
    rc, out, err = run('(progn (set-buffer (get-buffer-create "o")) (insert "abc") '
                       '(setq ov (make-overlay 1 2)) (overlay-put ov (quote face) (quote bold)) '
                       '(delete-overlay ov) (setq m (copy-marker 2)) '
                       '(setq ib (make-indirect-buffer "o" "o2")) '
                       '(setq fin (make-finalizer (lambda () 1))) '
                       '(setq ct (make-char-table nil)) (aset ct 20000 t) '
                       '(setq cl (lambda (x) x)) (setq r (record (quote foo) 1)) '
                       '(prin1 (condition-case e (dump-tolva-portable "w.pdmp") (error e))))', work)
    check('every record kind', (out, 'Dump complete' in err), ('nil', True))
    if os.path.exists(os.path.join(work, 'w.pdmp')):
        os.unlink(os.path.join(work, 'w.pdmp'))

    # A process with little address space still dumps: the writer's tables
    # grow as they fill instead of reserving room up front.  (A sanitized
    # build reserves its shadow memory and cannot run so limited.)
    if b'__asan_init' not in exe and b'__tsan_init' not in exe:
        def limit_address_space():
            resource.setrlimit(resource.RLIMIT_AS, (200 << 20, 200 << 20))
        p = subprocess.run([TOLVA, '--batch', '--eval', '(dump-tolva-portable "as.pdmp")'],
                           cwd=work, capture_output=True, stdin=subprocess.DEVNULL, timeout=60,
                           preexec_fn=limit_address_space, env=dict(os.environ, LC_ALL='C'))
        check('dump in 200 MiB of address space',
              (p.returncode, b'Dump complete' in p.stderr), (0, True))
        if os.path.exists(os.path.join(work, 'as.pdmp')):
            os.unlink(os.path.join(work, 'as.pdmp'))

    # 8. The sort predicates.
    rc, out, _ = run('(prin1 (list (dump-tolva-portable--sort-predicate (list 0 -1) (list 9 5)) '
                     '(dump-tolva-portable--sort-predicate (list 0 5) (list 0 5)) '
                     '(dump-tolva-portable--sort-predicate-copied 1 nil) '
                     '(dump-tolva-portable--sort-predicate-copied nil 1) '
                     '(dump-tolva-portable--sort-predicate-copied nil t)))', work)
    check('sort predicates', out[:7], '(t nil ')
    # An object with no executable address counts as address 0; nil is the
    # first built-in symbol.
    check('copied predicate', out[7:], 't nil t)')
finally:
    shutil.rmtree(work)

for f in failures:
    print('FAIL:', *f, sep='\n  ')
sys.exit(1 if failures else 0)
