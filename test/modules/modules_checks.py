#!/usr/bin/python3
"""Dynamic modules, driven through `tolva --batch' with the test modules
that the build makes in build/test/modules/ (sources in test/modules/).

Run from the checkout's top.  Usage: modules_checks.py TOLVA
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

TOLVA = os.path.abspath(sys.argv[1])
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
from tolva_checks import check, failures, finish, setup  # noqa: E402
setup(TOLVA)
BUILD = os.path.dirname(TOLVA)
MODULES = os.path.join(BUILD, 'test', 'modules')
# The module names as the checks write them: relative to the top.
REL = os.path.relpath(MODULES)
TM = REL + '/tm.so'


def tolva(*args):
    p = subprocess.run([TOLVA, *args], capture_output=True, env=dict(os.environ, LC_ALL='C'),
                       timeout=600)
    return p.returncode, p.stdout.decode('utf-8', 'surrogateescape'), p.stderr.decode(
        errors='replace')


def with_tm(expr, *options):
    """Standard output of EXPR printed after loading tm.so; a failing run
    is a failure."""
    status, out, err = tolva(*options, '--batch', '--eval',
                             '(progn (module-load "%s") (prin1 %s))' % (TM, expr))
    if status != 0:
        failures.append(('run failed', expr, status, err[-2000:]))
    return out


# 1. Module functions: calls, arities, type, a wrong argument count.
check('module functions', with_tm(
    '(list (tm-square 7) (func-arity (quote tm-square)) (func-arity (quote tm-any)) '
    '(tm-any 1 2 3) (type-of (symbol-function (quote tm-square))) '
    '(condition-case e (tm-square 1 2) (error (car e))))'),
    '(49 (1 . 1) (0 . many) 3 module-function wrong-number-of-arguments)')

# 2. `load' hands a module found on the load path to module-load.
check('load', tolva('--batch', '-L', MODULES, '--eval',
                    '(prin1 (list (load "tm" nil t) (tm-square 3)))')[1], '(t 9)')

# 3. Load failures, caught and uncaught.
status, out, err = tolva('--batch', '--eval', '''(prin1 (list
  (condition-case e (module-load "{0}/nosuch.so") (error (list (car e) (car (cdr e)))))
  (condition-case e (module-load "{0}/noinit.so") (error e))
  (condition-case e (module-load "{0}/bad.so") (error e))
  (condition-case e (module-load "{0}/sig.so") (error e))
  (condition-case e (module-load 1) (error e))))'''.format(REL))
check('load failures', out,
      '((module-open-failed "{0}/nosuch.so") (missing-module-init-function "{0}/noinit.so") '
      '(module-init-failed "{0}/bad.so" 7) (error "init") (wrong-type-argument stringp 1))'
      .format(REL))
status, out, err = tolva('--batch', '--eval', '(module-load "%s/bad.so")' % REL)
check('uncaught init failure: status', status, 255)
check('uncaught init failure: message',
      'Module initialization failed: "%s/bad.so", 7' % REL in err.splitlines(), True)
# The loader's reason comes with an open failure; a NUL in the name opens
# nothing.
check('open failure reasons', with_tm(
    '(list (let ((e (condition-case e (module-load "/nonexistent/x.so") (error e)))) '
    '(list (car e) (car (cdr e)) (and (string-search "No such file" (car (cdr (cdr e)))) t))) '
    '(car (condition-case e (module-load (concat "%s" (string 0) "x")) (error e))))' % TM),
    '((module-open-failed "/nonexistent/x.so" t) module-open-failed)')

# 4. Signals and throws across native code.
check('signals and throws', with_tm(
    '(list (catch (quote tag) (tm-call (lambda () (throw (quote tag) 5)))) '
    '(condition-case e (tm-call (lambda () (car 1))) (error e)) '
    '(tm-call-catch (lambda () (car 1))) (tm-call-catch (lambda () (throw (quote tag) 6))))'),
    '(5 (wrong-type-argument listp 1) (wrong-type-argument listp 1) (tag . 6))')

# 5. Errors inside environment functions become pending exits.
check('environment errors', with_tm(
    '(list (condition-case e (tm-bad-arity) (error e)) (condition-case e (tm-bad-arity2) (error e)) '
    '(condition-case e (tm-square (expt 2 63)) (error (car e))) '
    '(condition-case e (tm-square "x") (error e)) '
    '(condition-case e (tm-bad-utf8) (error (list (car e) (car (cdr e))))) '
    '(condition-case e (tm-vec-get (make-record (quote r) 1 nil) 0) (error (list (car e) (car (cdr e))))))'),
    '((invalid-arity 2 1) (invalid-arity 0 -1) overflow-error (wrong-type-argument integerp "x") '
    '(wrong-type-argument utf-8-string-p) (wrong-type-argument vectorp))')

# 6. Handles over two blocks, global references, strings, big integers,
# values kept by handle over collections.
check('handles, strings, big integers', with_tm(
    '(list (tm-sum-handles 600) (tm-global-ref) (tm-copy-len "abc") (tm-copy-len (string #x3bb)) '
    '(condition-case e (tm-copy-len (string #x3fff80)) (error (list (car e) (car (cdr e))))) '
    '(tm-big (expt 2 100)) (tm-big -5) (tm-gc-keep))'),
    '(179700 t 4 3 (wrong-type-argument unicode-string-p) 1267650600228229401496703205376 -5 (1 2 3))')
# Big integers both ways, against Python's own arithmetic.
values = [0, 1, -1, 2**61 - 1, 2**61, -2**61 - 1, 2**63, -2**64 + 1, 3**200, -(7**90)]
check('big integer round trips', with_tm(
    '(mapcar (function tm-big) (list %s))' % ' '.join(str(v) for v in values)),
    '(%s)' % ' '.join(str(v) for v in values))

# 7. Finalisers of collected module functions run.
FINALISERS = ('(progn (dotimes (_ 1000) (tm-make-finalized)) '
              '(dotimes (_ 3) (make-list 100000 nil) (garbage-collect)) '
              '(let ((n (tm-finalized-count))) (and (>= n 900) (<= n 1000))))')
check('finalisers', with_tm(FINALISERS), 't')

# ... and in a process started from a dump, whose collector hooks are set
# again after the load.
DUMP_DIR = tempfile.mkdtemp()
DUMP = os.path.join(DUMP_DIR, 'm.pdmp')
status, _, err = tolva('--batch', '--eval', '(dump-tolva-portable "%s")' % DUMP)
check('dump for the finalisers', (status, err.count('Dump complete')), (0, 1))
check('finalisers from a dump', with_tm(FINALISERS, '--dump-file', DUMP), 't')
shutil.rmtree(DUMP_DIR, ignore_errors=True)


# 8. Module assertions: misuse aborts with a message; valid use passes.
def assertions(expr):
    return tolva('--module-assertions', '--batch', '--eval',
                 '(progn (module-load "%s") %s)' % (TM, expr))


status, out, err = assertions('(tm-other-thread)')
check('assertions: other thread: status', status, -signal.SIGABRT)
check('assertions: other thread: message',
      'Tolva module assertion: Module function called from outside the current Lisp thread'
      in err.splitlines(), True)
status, out, err = assertions('(tm-keep 5) (tm-use-kept)')
check('assertions: stale handle: status', status, -signal.SIGABRT)
check('assertions: stale handle: message',
      any(line.startswith('Tolva module assertion: Tolva value not found in')
          for line in err.splitlines()), True)
status, out, err = assertions('(prin1 (list (tm-square 7) (tm-sum-handles 600)))')
check('assertions: valid use', (status, out), (0, '(49 179700)'))
status, out, err = assertions(
    '(prin1 (list (tm-global-ref) (tm-gc-keep) (tm-call-catch (lambda () (throw (quote tag) 6))) '
    '(catch (quote tag) (tm-call (lambda () (throw (quote tag) 5)))) (tm-copy-into "abc" 4)))')
check('assertions: references, exits, collections', (status, out),
      (0, '(t (1 2 3) (tag . 6) 5 (t 4 "abc"))'))

status, out, err = assertions('(tm-free-unmade 5)')
check('assertions: release of a reference never made', (status, err.splitlines()[:1]),
      (-signal.SIGABRT, ['Tolva module assertion: Global value was not found in list of 0 globals']))
check('release of a reference never made', with_tm('(tm-free-unmade 5)'), '5')
# Not while dumping.
status, out, err = tolva('--ttolva=pdump', '--module-assertions', '--batch', '--eval', '(princ 1)')
check('assertions refused while dumping', (status, out, err),
      (1, '', 'Module assertions are not supported during dumping\n'))

# The other environment functions: string copies into short and long
# buffers, empty strings, extract_big_integer of 0, user pointers,
# vectors, floats, times, eq, interactive forms, many arguments, quitting.
check('string copies', with_tm(
    '(list (tm-copy-into "abc" 3) (tm-copy-into "abc" 4) '
    '(let ((r (tm-copy-into (string #x3bb ?x) 9))) (list (car r) (car (cdr r)) (append (car (cdr (cdr r))) nil))) '
    '(condition-case e (tm-copy-len 5) (error e)))'),
    '((nil 4 args-out-of-range) (t 4 "abc") (t 4 (%d %d 120)) (wrong-type-argument stringp 5))'
    % tuple('λ'.encode()))
check('empty strings, zero', with_tm(
    '(let ((r (tm-zeros))) (list (multibyte-string-p (car r)) (multibyte-string-p (car (cdr r))) '
    '(car r) (cdr (cdr r))))'), '(t nil "" (0 7 5))')
check('user pointers', with_tm(
    '(let ((u (tm-user-ptr 4660))) (list (user-ptrp u) (tm-user-ptr-get u) '
    '(condition-case e (tm-user-ptr-get 5) (error e))))'),
    '(t 4660 (wrong-type-argument user-ptrp 5))')
check('vectors', with_tm(
    '(let ((v (vector 1 2 3))) (list (tm-vec-set v 1 (quote x)) v '
    '(condition-case e (tm-vec-set v 3 nil) (error e)) (condition-case e (tm-vec-set v -1 nil) (error e)) '
    '(condition-case e (tm-vec-set (list 1) 0 nil) (error e))))'),
    '(3 [1 x 3] (args-out-of-range 3 0 2) (args-out-of-range -1 0 2) (wrong-type-argument vectorp (1)))')
check('floats, times, eq', with_tm(
    '(list (tm-float 1.5) (condition-case e (tm-float 1) (error e)) '
    '(time-equal-p (tm-time (quote (1 2 3))) (quote (1 2 3))) (time-equal-p (tm-time 1.5) 1.5) '
    '(tm-eq (quote a) (quote a)) (tm-eq nil 1) (tm-eq "x" "x"))'),
    '(3.0 (wrong-type-argument floatp 1) t t (t t symbol) (nil nil symbol) (nil t string))')
check('interactive module functions', with_tm(
    '(let ((f (tm-make-finalized))) (list (commandp f) (commandp (tm-interactive f "p")) '
    '(interactive-form f) (interactive-form (tm-interactive f nil)) (command-modes f) '
    '(condition-case e (tm-interactive 1 nil) (error e))))'),
    '(nil t (interactive "p") (interactive) nil (wrong-type-argument module-function-p 1))')
check('many arguments', with_tm(
    '(list (length (tm-funcall-many 3000)) (apply (quote +) (tm-funcall-many 3000)) '
    '(apply (function tm-any) (make-list 3000 1)))'), '(3000 4498500 3000)')
check('negative counts', with_tm('(tm-negative-counts)'),
      '(args-out-of-range args-out-of-range)')
check('quitting', with_tm('(condition-case e (tm-quit) (quit (list (car e) (tm-quit-seen))))'),
      '(quit (1 1))')

# Documentation and the printed form.
check('documentation', with_tm('(documentation (quote tm-square))'), '"A test function."')
out = with_tm('(list (symbol-function (quote tm-exported)) (tm-exported) (symbol-function (quote tm-square)))')
check('printed forms', re.fullmatch(
    r'\(#<module function tm_exported with data 0x2a from \S*tm\.so> 42 '
    r'#<module function at 0x[0-9a-f]+>\)', out) is not None, True)

finish()
