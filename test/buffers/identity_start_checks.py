#!/usr/bin/python3
"""The user's identity as start-up records it (user-login-name,
user-real-login-name, user-full-name), with and without LOGNAME and USER,
judged by Python's password-file module.

Usage: identity_start_checks.py TOLVA
"""
import os
import pwd
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import tolva_checks as tc  # noqa: E402

tc.setup(os.path.abspath(sys.argv[1]))

EXPR = '(prin1 (list user-login-name user-real-login-name user-full-name))'


def full_name(entry):
    """The personal-information field up to its first comma, with "&"
    standing for the capitalised login name."""
    full = entry.pw_gecos.split(',')[0]
    return full.replace('&', entry.pw_name[:1].upper() + entry.pw_name[1:], 1)


real = pwd.getpwuid(os.getuid())
eff = pwd.getpwuid(os.geteuid())
other = next((e for e in pwd.getpwall() if e.pw_uid != real.pw_uid), None)
saved = {k: os.environ.pop(k, None) for k in ('LOGNAME', 'USER', 'NAME')}
cases = [({}, '(%s %s %s)' % (tc.lisp_str(eff.pw_name), tc.lisp_str(real.pw_name),
                               tc.lisp_str(full_name(real))))]
if other:
    # A login name from the environment that is not the real user's: the
    # full name is the effective user's.
    cases.append(({'USER': other.pw_name},
                  '(%s %s %s)' % (tc.lisp_str(other.pw_name), tc.lisp_str(real.pw_name),
                                  tc.lisp_str(full_name(eff)))))
for env, expected in cases:
    rc, out, err = tc.run(EXPR, env_extra=env)
    tc.check('identity with %s' % (env or 'no LOGNAME or USER'), (rc, out), (0, expected))
for k, v in saved.items():
    if v is not None:
        os.environ[k] = v
tc.finish()
