#!/usr/bin/python3
"""Finding and loading tree-sitter grammars, driven through `tolva --batch'
with the test grammar the build makes in build/tree-sitter/.

Usage: treesit_checks.py TOLVA
"""
import os
import sys

TOLVA = os.path.abspath(sys.argv[1])
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import tolva_checks  # noqa: E402
from tolva_checks import check, failures, finish, setup  # noqa: E402
setup(TOLVA)
run = tolva_checks.treesit_run


# Versions, loading, overrides, a missing entry symbol, argument types.
check('versions and loading', run('''
(list (treesit-library-abi-version) (treesit-library-abi-version t) (treesit-available-p)
      (treesit-language-abi-version 'json) (treesit-language-available-p 'json t)
      (let ((treesit-load-name-override-list
             '((myjson "libtree-sitter-json" "tree_sitter_json"))))
        (treesit-language-available-p 'myjson))
      (let ((treesit-load-name-override-list '((j2 "libtree-sitter-json" "nope"))))
        (car (cdr (treesit-language-available-p 'j2 t))))
      (treesit-language-abi-version 'nosuch)
      (condition-case e (treesit-language-available-p "json") (wrong-type-argument (cdr e))))'''),
      '(14 13 t 14 (t) t symbol-error nil (symbolp "json"))')

# Every candidate, in the order tried: each extra directory, the user's
# tree-sitter directory, then the bare name, each as .so, .so.0, .so.0.0.
out = run('''
(let ((treesit-extra-load-path (list "/a" "/b")))
  (setq user-tolva-directory "/nonexistent/")
  (let ((r (treesit-language-available-p 'nosuch t)))
    (list (car r) (car (cdr r))
          (mapcar (lambda (m) (substring m 0 (string-search ":" m))) (cdr (cdr r))))))''')
names = [base + 'libtree-sitter-nosuch.so' + s
         for base in ('/a/', '/b/', '/nonexistent/tree-sitter/', '')
         for s in ('', '.0', '.0.0')]
check('candidate order', out, '(nil not-found (%s))' % ' '.join('"%s"' % n for n in names))
check('not-found message', run('''
(let ((treesit-extra-load-path (list "/a")))
  (car (cdr (cdr (treesit-language-available-p 'nosuch t)))))'''),
      '"/a/libtree-sitter-nosuch.so: cannot open shared object file: No such file or directory"')

# Where a grammar came from; a hyphenated name maps to its entry symbol.
check('location', run('''
(list (equal (treesit-grammar-location 'json)
             (concat (car treesit-extra-load-path) "/libtree-sitter-json.so"))
      (treesit-grammar-location 'nosuch)
      (let ((treesit-load-name-override-list
             '((j3 "libtree-sitter-json" "tree_sitter_json"))))
        (treesit-language-abi-version 'j3)))'''), '(t nil 14)')

# Malformed variables signal; a missing grammar and a name with a slash do
# not, and the slash opens nothing.
check('errors', run('''
(list (let ((treesit-extra-load-path 5))
        (condition-case e (treesit-language-available-p 'json) (wrong-type-argument (cdr e))))
      (let ((treesit-load-name-override-list '((json 5 "x"))))
        (condition-case e (treesit-language-available-p 'json) (wrong-type-argument (cdr e))))
      (let ((treesit-load-name-override-list '(5)))
        (condition-case e (treesit-language-available-p 'json) (wrong-type-argument (cdr e))))
      (treesit-language-available-p 'nosuch)
      (treesit-language-available-p (intern "../../tmp/x") t)
      (let ((treesit-extra-load-path (list "/tmp")))
        (treesit-language-available-p (intern "../tree-sitter/json") t))
      (progn (makunbound 'user-tolva-directory)
             (condition-case e (treesit-language-available-p 'nosuch)
               (void-variable (cdr e)))))'''),
      '((listp 5) (stringp 5) (listp 5) nil (nil not-found) (nil not-found) (user-tolva-directory))')

# The error conditions and their parents.
check('errors registered', run('''
(list (get 'treesit-load-language-error 'error-message)
      (memq 'treesit-error (get 'treesit-load-language-error 'error-conditions))
      (memq 'error (get 'treesit-error 'error-conditions))
      (local-variable-if-set-p 'treesit-language-remap-alist))'''),
      '("Cannot load language definition" (treesit-error error) (error) t)')

finish()
