"""What the script checks share: running Lisp in `tolva --batch', recording
disagreements, fixture directories, and the report at the end.

A script does `sys.path.insert(0, <test/support>)`, imports this module,
and passes its TOLVA (argv[1]) to `setup'."""
import os
import shutil
import subprocess
import sys
import tempfile

TOLVA = None
failures = []
made_dirs = []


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


def lisp_str(s):
    return '"' + s.replace('\\', '\\\\').replace('"', '\\"') + '"'


def fresh():
    """A new directory, removed by `finish'."""
    d = tempfile.mkdtemp()
    made_dirs.append(d)
    return d


def finish():
    """Remove the fixture directories, print the failures and exit."""
    for d in made_dirs:
        shutil.rmtree(d, ignore_errors=True)
    for f in failures:
        print('FAIL:', *f, sep='\n  ')
    print('%d failures' % len(failures))
    sys.exit(1 if failures else 0)
