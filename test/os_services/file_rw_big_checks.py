#!/usr/bin/python3
"""Large writes through `tolva --batch': a save killed part-way or cut off
by the file-size limit never leaves the old file half overwritten, and one
write of more than 2 GiB arrives whole.

Usage: file_rw_big_checks.py TOLVA
"""
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time

TOLVA = sys.argv[1]
failures = []
made_dirs = []


def check(name, got, expected):
    if got != expected:
        failures.append((name, got, expected))


def fresh():
    d = tempfile.mkdtemp()
    made_dirs.append(d)
    return d


def tolva_args(expr, D):
    return [TOLVA, '--batch', '--eval', expr.replace('"D/', '"' + D + '/')]


def read(path):
    with open(path, 'rb') as f:
        return f.read()


os.umask(0o022)
T0 = time.time()


def phase(name):
    print('%s: %.1f s' % (name, time.time() - T0), flush=True)


ENV = dict(os.environ, LC_ALL='C')

# ---- A save killed part-way ----
# The driver kills the run as soon as D/old changes or another file in D
# grows: D/old then holds its old bytes or the new ones, never a mix.

D = fresh()
line = b'the quick brown fox jumps over the lazy dog 0123456789\n'
with open(D + '/new', 'wb') as f:
    chunk = line * (1024 * 1024 // len(line) + 1)
    chunk = chunk[:1024 * 1024]
    for _ in range(256):
        f.write(chunk)
new_size = os.path.getsize(D + '/new')
old = (b'old contents, line by line\n' * 40000)[:1024 * 1024]
with open(D + '/old', 'wb') as f:
    f.write(old)


def snapshot():
    """Sizes of the regular files in D other than new and old, and old's stat."""
    others = {}
    for n in os.listdir(D):
        if n in ('new', 'old'):
            continue
        try:
            st = os.lstat(D + '/' + n)
        except FileNotFoundError:
            continue
        if os.path.isfile(D + '/' + n):
            others[n] = st.st_size
    st = os.stat(D + '/old')
    return others, (st.st_ino, st.st_size, st.st_mtime_ns)


for attempt in range(1):
    with open(D + '/old', 'wb') as f:
        f.write(old)
    others0, old0 = snapshot()
    p = subprocess.Popen(tolva_args('(progn (insert-file-contents "D/new") (write-region nil nil "D/old"))', D),
                         env=ENV, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    killed = False
    while p.poll() is None:
        others, old_now = snapshot()
        if old_now != old0 or any(size > others0.get(n, 0) for n, size in others.items()):
            p.send_signal(signal.SIGKILL)
            killed = True
            break
        time.sleep(0.0005)
    p.wait()
    data = read(D + '/old')
    if not killed:
        check('save that ended: new contents', len(data) == new_size and data == read(D + '/new'), True)
    else:
        check('killed save: old or new, never a mix',
              data == old or (len(data) == new_size and data == read(D + '/new')), True)
    for n in os.listdir(D):
        if n not in ('new', 'old'):
            os.unlink(D + '/' + n)


phase('killed save')


def small_file_limit():
    resource.setrlimit(resource.RLIMIT_FSIZE, (1000 * 1024, 1000 * 1024))


with open(D + '/old', 'wb') as f:
    f.write(old)
p = subprocess.run(tolva_args('(progn (insert-file-contents "D/new") (write-region nil nil "D/old"))', D),
                   env=ENV, capture_output=True, preexec_fn=small_file_limit)
# Killed by SIGXFSZ (a shell shows 153), or the write fails with EFBIG.
err = p.stderr.decode(errors='replace')
check('file-size limit: the run fails',
      p.returncode in (153, -signal.SIGXFSZ) or (p.returncode == 255 and 'File too large' in err), True)
check('file-size limit: old bytes kept', read(D + '/old') == old, True)
phase('file-size limit')
shutil.rmtree(D, ignore_errors=True)

# ---- More than 2 GiB in one write ----

# The source is sparse; the copy takes real blocks.  A disk without room
# for it cannot show anything about the write, so that case is skipped
# and said, never counted as a pass or a fault.
BIG = 2200 * 1024 * 1024
D = fresh()
room = shutil.disk_usage(D).free
if room < BIG + 512 * 1024 * 1024:
    print('2 GiB write: skipped, only %d MiB free in %s' % (room // (1024 * 1024), D))
else:
    with open(D + '/g', 'wb') as f:
        f.truncate(BIG)
    p = subprocess.run(tolva_args('(prin1 (progn (set-buffer-multibyte nil) (insert-file-contents "D/g") '
                                  '(write-region nil nil "D/g2") (buffer-size)))', D),
                       env=ENV, capture_output=True)
    check('2 GiB write: size', p.stdout.decode(), str(BIG))
    if p.returncode != 0:
        print('tolva exited %d: %s' % (p.returncode, p.stderr.decode(errors='replace')[-2000:]))
    phase('2 GiB write')
    check('2 GiB write: cmp', subprocess.run(['cmp', D + '/g', D + '/g2']).returncode, 0)
shutil.rmtree(D, ignore_errors=True)

for d in made_dirs:
    shutil.rmtree(d, ignore_errors=True)
for f in failures:
    print('FAIL:', *f)
print('%d failed' % len(failures))
sys.exit(1 if failures else 0)
