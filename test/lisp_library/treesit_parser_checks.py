#!/usr/bin/python3
"""Tree-sitter parsers and nodes, driven through `tolva --batch' with the
test grammar the build makes in build/tree-sitter/: nodes and navigation,
parsers and their lists, lazy reparsing with notifiers and outdated
nodes, included ranges, swapped texts, unibyte buffers, the order of
change records and after-change hooks, and string parsers collected in
bulk.

Usage: treesit_parser_checks.py TOLVA
"""
import os
import sys

TOLVA = os.path.abspath(sys.argv[1])
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import tolva_checks  # noqa: E402
from tolva_checks import check, finish, setup  # noqa: E402
setup(TOLVA)
GRAMMARS = os.path.join(os.path.dirname(TOLVA), 'tree-sitter')
PRELUDE = ('(setq treesit-extra-load-path (list "%s"))\n'
           '(set-buffer (get-buffer-create "t"))\n' % GRAMMARS)


def run(expr):
    return tolva_checks.run('(prin1 %s)\n' % expr, prelude=PRELUDE)[1]


# Nodes: type, printed tree, positions, children counted all and named,
# a negative index, the root's parent, identity of a node reached twice,
# fields.
check('nodes', run(r'''
(let ((n (treesit-parse-string "[1,2]" 'json)))
  (list (treesit-node-type n) (treesit-node-string n) (treesit-node-start n) (treesit-node-end n)
        (treesit-node-child-count (treesit-node-child n 0))
        (treesit-node-child-count (treesit-node-child n 0) t)
        (treesit-node-type (treesit-node-child (treesit-node-child n 0) -1))
        (treesit-node-parent n)
        (treesit-node-eq (treesit-node-parent (treesit-node-child n 0)) n)
        (let ((p (treesit-node-child (treesit-node-child (treesit-parse-string "{\"a\": 1}" 'json) 0) 0 t)))
          (list (treesit-node-type p) (treesit-node-field-name-for-child p 0)
                (treesit-node-type (treesit-node-child-by-field-name p "value"))))))'''),
      '("document" "(document (array (number) (number)))" 1 6 5 2 "]" nil t ("pair" "key" "number"))')

# Parsers: reuse, NO-REUSE, tags, lists, TAG t refused, a missing grammar.
check('parsers', run('''
(progn (insert "[1]")
  (let ((a (treesit-parser-create 'json)) (b (treesit-parser-create 'json))
        (c (treesit-parser-create 'json nil t)) (d (treesit-parser-create 'json nil nil 'x)))
    (list (eq a b) (eq a c) (length (treesit-parser-list)) (length (treesit-parser-list nil nil t))
          (eq (car (treesit-parser-list nil nil 'x)) d) (treesit-parser-language a)
          (treesit-parser-tag d) (eq (treesit-parser-buffer a) (current-buffer))
          (condition-case e (treesit-parser-create 'json nil nil t) (wrong-type-argument (cdr e)))
          (condition-case e (treesit-parser-create 'nosuch)
            (treesit-load-language-error (car (cdr e)))))))'''),
      '(t nil 2 3 t json x t ((not t) t) not-found)')

# Reparsing: a node stays up to date until the next reparse; notifiers
# hear of the first parse and of each reparse; a deleted parser signals
# and its buffer edits quietly.
check('reparse', run('''
(progn (insert "[1]")
  (let* ((p (treesit-parser-create 'json)) (log nil) (n nil))
    (fset 'my-notifier (lambda (ranges parser) (push ranges log)))
    (treesit-parser-add-notifier p 'my-notifier)
    (setq n (treesit-parser-root-node p))
    (goto-char (point-max)) (insert " ")
    (list (treesit-node-check n 'outdated)
          (progn (treesit-parser-root-node p) (treesit-node-check n 'outdated))
          (condition-case e (treesit-node-type n) (treesit-node-outdated (car e)))
          (length log) (nth (1- (length log)) log)
          (progn (treesit-parser-delete p)
                 (list (condition-case e (treesit-parser-buffer p) (treesit-parser-deleted (car e)))
                       (treesit-parser-p p) (progn (insert "x") 'edited))))))'''),
      '(nil t treesit-node-outdated 2 ((1 . 4)) (treesit-parser-deleted t edited))')

# Ranges; buffer-swap-text drops both buffers' trees; a unibyte buffer
# with a byte above #x7F is read one byte at a time, never past the text.
check('ranges, swapped text, unibyte', run(r'''
(list (progn (insert "[1,2,3,4,5]")
        (let ((p (treesit-parser-create 'json)))
          (list (condition-case e (treesit-parser-set-included-ranges p '((1 . 5) (3 . 9)))
                  (treesit-range-invalid (cdr e)))
                (progn (treesit-parser-set-included-ranges p '((1 . 4))) (treesit-parser-root-node p)
                       (treesit-parser-included-ranges p))
                (progn (narrow-to-region 2 3) (treesit-parser-included-ranges p)))))
      (let ((a (get-buffer-create "a")) (b (get-buffer-create "b")) (pa nil) (pb nil))
        (set-buffer b) (insert "[\"x\"]") (setq pb (treesit-parser-create 'json))
        (treesit-parser-root-node pb)
        (set-buffer a) (insert "[1,2]") (setq pa (treesit-parser-create 'json))
        (treesit-parser-root-node pa)
        (buffer-swap-text b)
        (list (treesit-node-string (treesit-parser-root-node pa))
              (treesit-node-string (treesit-parser-root-node pb))))
      (progn (set-buffer (get-buffer-create "ub")) (set-buffer-multibyte nil) (insert "[1]" 255)
        (let ((r (treesit-parser-root-node (treesit-parser-create 'json))))
          (list (treesit-node-end r) (treesit-node-string r)))))'''),
      '((("RANGE is either overlapping, out-of-order or out-of-range" ((1 . 5) (3 . 9)))'
      ' ((1 . 4)) ((2 . 3))) ("(document (array (string (string_content))))"'
      ' "(document (array (number) (number)))") (5 "(document (array (number)) (ERROR (UNEXPECTED INVALID)))"))')

# The tree hears of an edit before the after-change hooks run: an
# insertion from another buffer and a case conversion.
check('record before hooks', run('''
(list (progn (insert "[1]")
        (let ((p (treesit-parser-create 'json)) (src (get-buffer-create "src")) (log nil))
          (treesit-parser-root-node p)
          (save-current-buffer (set-buffer src) (insert ",2"))
          (let ((after-change-functions
                 (list (lambda (b e l) (push (treesit-node-string (treesit-parser-root-node p)) log)))))
            (goto-char 3) (insert-buffer-substring src))
          log))
      (progn (set-buffer (get-buffer-create "u")) (insert "[true]")
        (let ((p (treesit-parser-create 'json)) (log nil))
          (treesit-parser-root-node p)
          (let ((after-change-functions
                 (list (lambda (b e l)
                         (push (treesit-node-check (treesit-parser-root-node p) 'has-error) log)))))
            (upcase-region 2 6))
          log)))'''),
      '(("(document (array (number) (number)))") (t))')

finish()
