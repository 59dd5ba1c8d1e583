#!/usr/bin/python3
"""The locale the editor takes from the environment at start-up: character
types (the codeset, curved quotes), time names and system error texts
follow the environment, numbers are always read and printed with a full
stop.  Python, setting the same environment's locale, is the judge.

Usage: startup_locale_checks.py TOLVA
"""
import errno
import locale
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import tolva_checks as tc  # noqa: E402

tc.setup(os.path.abspath(sys.argv[1]))

EXPR = ('(prin1 (list (locale-info (quote codeset)) internal--text-quoting-flag'
        ' (format "%.1f" 1.5) (string-to-number "2.5")'
        ' (format-time-string "%a %b %p" 0 t)'
        ' (condition-case e (make-directory "/nonexistent/a/b")'
        '   (file-missing (nth 2 e)))))')


def expected(env):
    """What the editor should print under ENV, from Python's view of the
    same locale (LC_ALL=C: no locale is taken from the environment)."""
    saved = {k: os.environ.get(k) for k in ('LC_ALL', 'LANG')}
    os.environ.update(env)
    try:
        locale.setlocale(locale.LC_ALL, '')
        codeset = locale.nl_langinfo(locale.CODESET)
        stamp = time.strftime('%a %b %p', time.gmtime(0))
        missing = os.strerror(errno.ENOENT)
    finally:
        for k, v in saved.items():
            if v is None:
                os.environ.pop(k, None)
            else:
                os.environ[k] = v
        locale.setlocale(locale.LC_ALL, 'C')
    return '(%s %s "1.5" 2.5 %s %s)' % (
        tc.lisp_str(codeset), 't' if codeset == 'UTF-8' else 'nil',
        tc.lisp_str(stamp), tc.lisp_str(missing))


for env in ({'LC_ALL': '', 'LANG': 'C.UTF-8'},
            {'LC_ALL': 'C.UTF-8', 'LANG': 'C'},
            {'LC_ALL': 'C', 'LANG': 'C.UTF-8'}):
    rc, out, err = tc.run(EXPR, env_extra=env)
    tc.check('locale under %s' % env, (rc, out), (0, expected(env)))

tc.finish()
