"""What the script checks share: running Lisp in `tolva --batch', recording
disagreements, fixture directories, and the report at the end.

A script does `sys.path.insert(0, <test/support>)`, imports this module,
and passes its TOLVA (argv[1]) to `setup'."""
import contextlib
import os
import struct
import shutil
import subprocess
import sys
import tempfile
import time

TOLVA = None
failures = []
made_dirs = []
# The judges (programs) a check needs that are missing: the checks they
# judge did not run, so the run counts as skipped, not passed.
missing_oracles = []


def setup(tolva):
    global TOLVA
    TOLVA = tolva


def run(expr, env_extra=None, preexec=None, cwd=None, timeout=None, expect_ok=True,
        prelude=''):
    """Evaluate EXPR (Lisp text, after PRELUDE) from a file in batch mode;
    return (status, stdout, stderr).  A failing run is itself a failure
    unless EXPECT_OK is false."""
    with tempfile.NamedTemporaryFile('w', suffix='.tl', delete=False) as f:
        f.write(prelude + expr)
        path = f.name
    # Readable by another user, for the checks that drop privileges.
    os.chmod(path, 0o644)
    env = dict(os.environ, LC_ALL='C')
    env.update(env_extra or {})
    try:
        p = subprocess.run([TOLVA, '--batch', '-l', path], capture_output=True, env=env,
                           preexec_fn=preexec, cwd=cwd, timeout=timeout)
    finally:
        os.unlink(path)
    if expect_ok and p.returncode != 0:
        failures.append(('run failed', expr, p.returncode, p.stderr.decode(errors='replace')))
    return (p.returncode, p.stdout.decode('utf-8', 'surrogateescape'),
            p.stderr.decode(errors='replace'))


def treesit_run(expr):
    """The printed value of EXPR, evaluated in a buffer "t" with the test
    grammars the build makes in build/tree-sitter/ on the load path."""
    grammars = os.path.join(os.path.dirname(TOLVA), 'tree-sitter')
    prelude = ('(setq treesit-extra-load-path (list "%s"))\n'
               '(set-buffer (get-buffer-create "t"))\n' % grammars)
    return run('(prin1 %s)\n' % expr, prelude=prelude)[1]


def check(name, got, expected):
    if got != expected:
        if isinstance(got, (str, list)) and len(got) > 40 and len(expected) > 40:
            # Long results: show where they part.
            i = next((k for k, (a, b) in enumerate(zip(got, expected)) if a != b),
                     min(len(got), len(expected)))
            got, expected = got[max(0, i - 20):i + 40], expected[max(0, i - 20):i + 40]
        failures.append((name, got, expected))


def read_file(d, name):
    """The text of the file NAME in directory D, or None when there is none
    (yet)."""
    try:
        with open(os.path.join(d, name)) as f:
            return f.read()
    except OSError:
        return None


def lisp_str(s):
    return '"' + s.replace('\\', '\\\\').replace('"', '\\"') + '"'


def fresh():
    """A new directory, removed by `finish'."""
    d = tempfile.mkdtemp()
    made_dirs.append(d)
    return d


def oracle(program):
    """Whether PROGRAM, which judges some of the checks, is on the path.
    When it is not, those checks are left out and `finish' ends the run
    as skipped (unless something failed)."""
    if shutil.which(program):
        return True
    if program not in missing_oracles:
        missing_oracles.append(program)
        print('%s is missing: the checks it judges are skipped' % program)
    return False


# The status that CTest counts as a skip (SKIP_RETURN_CODE).
SKIP = 77


def finish():
    """Remove the fixture directories, print the failures and exit: 1 on a
    failure, else SKIP when a judge was missing, else 0."""
    for d in made_dirs:
        shutil.rmtree(d, ignore_errors=True)
    for f in failures:
        print('FAIL:', *f, sep='\n  ')
    print('%d failures' % len(failures))
    if missing_oracles and not failures:
        print('skipped: %s missing' % ', '.join(missing_oracles))
    sys.exit(1 if failures else SKIP if missing_oracles else 0)


# ---- Screens ----


class Tmux:
    """Commands to a private tmux server on socket NAME."""

    def __init__(self, name):
        self.name = name

    def __call__(self, *args):
        return subprocess.run(['tmux', '-L', self.name, '-f', '/dev/null'] + list(args),
                              capture_output=True, timeout=60)


@contextlib.contextmanager
def tmux_server(stem):
    """A private tmux server (its socket named after STEM and this
    process), killed on leaving, even on failure."""
    server = Tmux('%s-%d' % (stem, os.getpid()))
    try:
        yield server
    finally:
        server('kill-server')


def wait_for(predicate, limit=60.0):
    """Poll PREDICATE until it holds or LIMIT seconds pass; its last value.
    The limit only bounds a hung run; nothing is judged by the time."""
    end = time.monotonic() + limit
    while True:
        value = predicate()
        if value or time.monotonic() > end:
            return value
        time.sleep(0.05)


# ---- Dump files ----

_M64 = (1 << 64) - 1
_K1 = 0x9e3779b97f4a7c15
_K2 = 0xc2b2ae3d27d4eb4f


def _round(acc, w):
    acc = (acc + w * _K2) & _M64
    return ((acc << 31) | (acc >> 33)) & _M64


def dump_checksum(data):
    """The checksum a dump file ends with, of DATA (the bytes before it),
    computed here independently of the editor: 32 lanes of
    multiply-add-rotate rounds over little-endian 8-byte words, the words of
    each 256-byte block to the lanes in turn, the last bytes padded with
    zeros, folded with the length."""
    lanes = [(_K1 + i * _K2) & _M64 for i in range(32)]
    nwords = len(data) // 8
    words = struct.unpack_from('<%dQ' % nwords, data)
    if len(data) % 8:
        words += struct.unpack('<Q', data[8 * nwords:].ljust(8, b'\0'))
    for i, w in enumerate(words):
        lanes[i % 32] = _round(lanes[i % 32], w)
    h = len(data) * _K1 & _M64
    for lane in lanes:
        h = (h ^ _round(0, lane)) * _K1 & _M64
        h = (((h << 27) | (h >> 37)) + _K2) & _M64
    h ^= h >> 33
    h = h * _K2 & _M64
    h ^= h >> 29
    h = h * _K1 & _M64
    h ^= h >> 32
    return h


def dump_resealed(data):
    """The dump file DATA, its bytes changed after it was written, with its
    checksum made to agree again."""
    body = bytes(data[:-8])
    return body + struct.pack('<Q', dump_checksum(body))
