#!/usr/bin/python3
"""The byte-code machine seen from outside: hand-assembled compiled
functions run through `tolva --batch --eval '(prin1 EXPR)'`, with standard
output (and, for the frame counts, standard error) compared exactly.

Usage: bytecode_checks.py TOLVA
"""
import os
import subprocess
import sys

TOLVA = sys.argv[1]
failures = []


def run(expr):
    env = dict(os.environ, LC_ALL='C')
    p = subprocess.run([TOLVA, '--batch', '--eval', expr], capture_output=True, env=env,
                       timeout=240)
    return p.returncode, p.stdout.decode('utf-8', 'surrogateescape'), \
        p.stderr.decode('utf-8', 'replace')


def check(name, expr, expected_out, expected_err_lines=None):
    status, out, err = run(expr)
    if status != 0:
        failures.append((name, 'exit status', status, err))
        return
    if out != expected_out:
        failures.append((name, 'stdout', out, expected_out))
    if expected_err_lines is not None:
        lines = [l for l in err.splitlines() if l.endswith(' runs')]
        if lines != expected_err_lines:
            failures.append((name, 'stderr', lines, expected_err_lines))


# Arity descriptors: mandatory, optional and rest arguments.
check('arity',
      r'''(prin1 (list (funcall #[257 "\211_\207" [] 2] 7)
              (condition-case e (funcall #[257 "\211_\207" [] 2]) (error e))
              (condition-case e (funcall #[641 "E\207" [] 3]) (error e))
              (funcall #[641 "E\207" [] 3] 1)
              (funcall #[641 "E\207" [] 3] 1 2 3 4)))''',
      '(49 (wrong-number-of-arguments (1 . 1) 0) (wrong-number-of-arguments (1 . 2) 0)'
      ' (1 nil nil) (1 2 (3 4)))')

# Undefined opcodes signal with their offset; byte-code checks its arguments.
check('invalid opcodes and byte-code',
      r'''(prin1 (list (condition-case e (funcall #[0 "\3003" [1] 1]) (error e))
              (condition-case e (funcall #[0 "\0" [] 0]) (error e))
              (byte-code "\300\207" [42] 1)
              (condition-case e (byte-code "\300\207" [42] -1) (error e))))''',
      '((error "Invalid byte opcode: op=51, ptr=1") (error "Invalid byte opcode: op=0, ptr=0")'
      ' 42 (error "Invalid byte-code"))')

# Fast paths give the primitives' values and errors.
check('fast paths',
      r'''(prin1 (list (funcall #[514 "\\\207" [] 2] most-positive-fixnum 1)
              (funcall #[514 "8\207" [] 2] 200 (quote (a b)))
              (condition-case e (funcall #[514 "8\207" [] 2] 1 (quote (1 . 2))) (error e))
              (condition-case e (funcall #[514 "H\207" [] 2] (make-record (quote r) 3 nil) 4)
                (error e))))''',
      '(2305843009213693952 nil (wrong-type-argument listp 2)'
      ' (args-out-of-range #s(r nil nil nil) 4))')

# Handlers pushed by byte code, and inline frames: a throw from two inline
# frames deep lands in the outer frame, and the frame counts show the
# inline frames (and nothing left over after the exits).
check('handlers and inline frames',
      r'''(progn (internal-stack-stats)
       (prin1 (list (funcall #[0 "\300\061\010\000\301@0\207\207" [(error) 1] 2])
                    (funcall #[0 "\300\062\010\000\301 0\207\207"
                                 [done #[0 "\300 \207" [#[0 "\300\301\302\"\207" [throw done 42] 3]] 1]] 2])
                    (funcall #[0 "\300 \207" [#[0 "\300 \207" [internal-stack-stats] 1]] 1])))
       (internal-stack-stats))''',
      '((wrong-type-argument listp 1) 42 nil)',
      ['1 stack frames, 1 runs', '3 stack frames, 2 runs', '1 stack frames, 1 runs'])

# Dynamic binding, both switch paths (a scanned eq table of up to 5
# entries, a hashed one beyond, an equal table) and buffer opcodes.
check('bindings, switch and buffers',
      r'''(prin1 (progn (defvar v 1) (defalias (quote g) (lambda () v))
              (set-buffer (get-buffer-create "bc"))
              (list (funcall #[0 "\301\030\302 )\207" [v 5 g] 2]) v
                    (mapcar #[257 "\300\267\301\207\302\207\303\207"
                                [#s(hash-table test eq data (a 4 b 6)) none one two] 2]
                            (quote (a b c)))
                    (mapcar #[257 "\300\267\301\207\302\207\303\207"
                                [#s(hash-table test eq data (a 4 b 6 c 6 d 6 e 6 f 4)) none one two] 2]
                            (quote (a f z)))
                    (funcall #[257 "\300\267\301\207\302\207"
                                 [#s(hash-table test equal data ("k" 4)) none one] 2]
                             (concat "k"))
                    (funcall #[0 "\300c\210\301b\210\140dD\207" ["hello" 3] 2])
                    (buffer-string))))''',
      '(5 1 (one two none) (one one none) one (3 6) "hello")')

# Deep recursion costs no native stack: 70,000 inline frames fit, 100,000
# overflow the 4 MiB area, and the nesting limit signals like the
# interpreter's.
check('deep recursion',
      r'''(prin1 (progn (defalias (quote r) #[257 "\211\203\012\000\300\001A!T\207\301\207" [r 0] 3])
              (list (let ((max-lisp-eval-depth 100000)) (r (make-list 70000 (quote x))))
                    (condition-case e (let ((max-lisp-eval-depth 200000))
                                        (r (make-list 100000 (quote x))))
                      (error e))
                    (condition-case e (let ((max-lisp-eval-depth 500))
                                        (r (make-list 1000 (quote x))))
                      (excessive-lisp-nesting (car e))))))''',
      '(70000 (error "Bytecode stack overflow") excessive-lisp-nesting)')

# A 5,000,000-element list held only in stack slots survives the
# collections that backward branches run; a quit is seen within 255
# iterations of a loop without calls.
check('collection and quit at backward branches',
      r'''(prin1 (list (funcall #[257 "\010\301\002\303U\204\024\000\302\001B\262\001\002S\262\003\202\002\000G\010\002VD\207"
                           [gcs-done nil x 0] 5] 5000000)
              (condition-case nil
                  (funcall #[257 "\301\020\211\302U\204\014\000S\202\002\000\207" [quit-flag t 0] 3]
                           1000000000)
                (quit (quote quit)))))''',
      '((5000000 t) quit)')

# Unsound code is refused before it runs.
check('code check',
      r'''(prin1 (list (condition-case e (funcall (make-byte-code 0 "\301\207" [] 1)) (error e))
              (condition-case e (funcall (make-byte-code 0 "\202\377\000" [] 0)) (error e))))''',
      '((error "Invalid byte-code object") (error "Invalid byte-code object"))')

# The frame counts of a thread that runs no byte code: the sentinel alone.
check('idle stack', '(internal-stack-stats)', '', ['1 stack frames, 1 runs'])

# native-comp-available-p is nil in this build.
check('no native compiler', '(prin1 (native-comp-available-p))', 'nil')

for f in failures:
    print('FAIL:', *f, sep='\n  ')
print(f'{len(failures)} failed')
sys.exit(1 if failures else 0)
