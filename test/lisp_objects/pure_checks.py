#!/usr/bin/python3
"""Pure copying seen from outside: hash consing through "purify-flag", the
refusal text, pure hash tables and the dropping of text properties, each
judged on the exact standard output and standard error of a batch run.

Usage: pure_checks.py TOLVA
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import tolva_checks as tc  # noqa: E402

tc.setup(os.path.abspath(sys.argv[1]))

# (name, expression printed with prin1, expected standard output)
CASES = [
    ('refusal text and hash consing',
     '(let ((text-quoting-style (quote grave))) (list (let ((b (get-buffer-create "pb")))'
     ' (let ((purify-flag t)) (condition-case e (purecopy b) (error e))))'
     ' (let ((purify-flag (make-hash-table :test (quote equal))))'
     ' (eq (purecopy (list 1 "a")) (purecopy (list 1 "a"))))'
     ' (let ((purify-flag (make-hash-table :test (quote equal))))'
     ' (let ((a (purecopy (list 1 2)))) (eq a (gethash a purify-flag))))))',
     '((error "Don\'t know how to purify: #<buffer pb>") t t)'),
    ('pure hash tables',
     '(let ((purify-flag t) (h (make-hash-table :purecopy t))'
     ' (w (make-hash-table :purecopy t :weakness t))) (puthash 1 2 h)'
     ' (let ((c (purecopy h))) (list (eq h c) (gethash 1 c) (hash-table-count c)'
     ' (eq w (purecopy w)))))',
     '(nil 2 1 t)'),
    # Without hash consing, equal lists stay distinct copies; an `eq' table
    # keyed by strings still finds its entries through the copied keys.
    ('no consing without a table',
     '(let ((purify-flag t)) (eq (purecopy (list 1 "a")) (purecopy (list 1 "a"))))',
     'nil'),
    ('eq table with copied keys',
     '(let* ((purify-flag t) (k (list "k")) (h (make-hash-table :test (quote eq) :purecopy t)))'
     ' (puthash k 7 h) (puthash "s" 8 h) (let ((c (purecopy h)))'
     ' (let (keys) (maphash (lambda (key v) (push (cons (gethash key c) v) keys)) c) keys)))',
     '((8 . 8) (7 . 7))'),
    ('pure table refuses changes',
     '(let* ((purify-flag t) (h (make-hash-table :purecopy t))) (puthash 1 2 h)'
     ' (let ((c (purecopy h))) (list (car (cdr (condition-case e (puthash 3 4 c) (error e))))'
     ' (car (cdr (condition-case e (remhash 1 c) (error e))))'
     ' (car (cdr (condition-case e (clrhash c) (error e)))) (hash-table-count c))))',
     '("Attempt to modify read-only object" "Attempt to modify read-only object"'
     ' "Attempt to modify read-only object" 1)'),
]

for name, expr, expected in CASES:
    rc, out, err = tc.run('(prin1 %s)' % expr)
    tc.check(name, out, expected)

# Text properties are dropped, with a message naming the string.
rc, out, err = tc.run('(prin1 (let ((purify-flag t) (text-quoting-style (quote grave)))'
                      ' (text-properties-at 0 (purecopy (propertize "ab" (quote face)'
                      ' (quote bold))))))')
tc.check('properties dropped', out, 'nil')
tc.check('dropping message',
         "Dropping text-properties while making string `ab' pure" in err.split('\n'), True)
# The message follows the quoting style; a string without properties gets none.
rc, out, err = tc.run('(let ((purify-flag t) (text-quoting-style (quote curve)))'
                      ' (purecopy (propertize "cd" (quote face) (quote bold)))'
                      ' (purecopy "plain"))')
tc.check('curved quotes', err.split('\n'),
         ['Dropping text-properties while making string \u2018cd\u2019 pure', ''])

tc.finish()
