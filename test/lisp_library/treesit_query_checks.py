#!/usr/bin/python3
"""Tree-sitter queries, predicates, predicate searches and registration,
driven through `tolva --batch' with the test grammar in build/tree-sitter/.

Usage: treesit_query_checks.py TOLVA
"""
import json
import os
import random
import re
import sys

TOLVA = os.path.abspath(sys.argv[1])
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import tolva_checks  # noqa: E402
from tolva_checks import check, finish, lisp_str, setup  # noqa: E402
setup(TOLVA)
GRAMMARS = os.path.join(os.path.dirname(TOLVA), 'tree-sitter')
PRELUDE = ('(setq treesit-extra-load-path (list "%s"))\n'
           '(set-buffer (get-buffer-create "t"))\n' % GRAMMARS)


def run(expr):
    return tolva_checks.run('(prin1 %s)\n' % expr, prelude=PRELUDE)[1]


# ---- The six checks of the feature ----

check('queries', run('''
(let ((n (treesit-parse-string "[1,2]" 'json)))
  (fset 'at4 (lambda (node) (= (treesit-node-start node) 4)))
  (list (treesit-query-expand '((identifier) @id)) (treesit-pattern-expand :anchor)
        (treesit-pattern-expand "a\\"b") (treesit-pattern-expand [(true) (false)])
        (mapcar (lambda (c) (list (car c) (treesit-node-start (cdr c)) (treesit-node-end (cdr c))))
                (treesit-query-capture n '((number) @n)))
        (mapcar (function treesit-node-start)
                (treesit-query-capture n '(((number) @n (:equal @n "2"))) nil nil t))
        (length (treesit-query-capture n '(((number) @n (:pred at4 @n)))))
        (condition-case e (treesit-query-capture n '(((number) @n (:pred at4))))
          (treesit-query-error (cdr e)))
        (condition-case e (treesit-query-capture n ")") (treesit-query-error (cdr e)))
        (treesit-compiled-query-p (treesit-query-compile 'json "(nosuchnode)"))
        (condition-case e (treesit-query-compile 'json "(nosuchnode)" t)
          (treesit-query-error (cdr e)))))'''),
      '("(identifier) @id" "." "\\"a\\\\\\"b\\"" "[(true) (false)]" ((n 2 3) (n 4 5)) (4) 1 '
      '("Predicate `pred\' requires at least two arguments, but only got" 1) '
      '("Syntax error at" 1 ")" "Debug the query with `treesit-query-validate\'") t '
      '("Node type error at" 2 "(nosuchnode)" "Debug the query with `treesit-query-validate\'"))')

check('search, things and sparse trees', run('''
(let* ((n (treesit-parse-string "[1,2]" 'json))
       (one (treesit-node-child (treesit-node-child n 0) 0 t)))
  (list (treesit-node-start (treesit-search-subtree n "number"))
        (treesit-search-subtree n "number" nil nil 0)
        (treesit-node-start (treesit-search-subtree n "number" t))
        (treesit-node-start (treesit-search-forward one "number"))
        (treesit-search-forward one 'nosuchthing)
        (treesit-node-match-p n 'nosuchthing t)
        (let ((treesit-thing-settings '((json (num "number"))))) (treesit-node-match-p one 'num))
        (treesit-induce-sparse-tree n "number" (function treesit-node-start))
        (condition-case e (treesit-search-subtree n '(not "a" "b"))
          (treesit-invalid-predicate (cdr e)))
        (condition-case e (treesit-search-subtree n '(or))
          (treesit-invalid-predicate (car (car (cdr e)))))))'''),
      '(2 nil 4 4 nil nil t (nil (2) (4)) (("`not\' can only have one argument" (not "a" "b"))) '
      '"`or\' must have a list of patterns as arguments ")')

check('query objects', run('''
(let ((q (treesit-query-compile (quote json) (quote ((number) @n)))))
  (list (treesit-query-p q) (treesit-query-p "(x)") (treesit-query-p 5)
        (treesit-query-language q) (eq q (treesit-query-compile (quote other) q))
        (condition-case e (treesit-query-language "x") (wrong-type-argument (cdr e)))
        (condition-case e (treesit-query-compile (quote json) 5) (wrong-type-argument (cdr e)))))'''),
      '(t t nil json t (treesit-compiled-query-p "x") (treesit-query-p 5))')

check('predicate and node errors', run('''
(let ((n (treesit-parse-string "[1,2]" 'json)))
  (list (condition-case e (treesit-query-capture n '(((number) @n (:equal @n))))
          (treesit-query-error (cdr e)))
        (condition-case e (treesit-query-capture 5 '((number) @n)) (wrong-type-argument (cdr e)))))'''),
      '(("Predicate `equal\' requires two arguments but got" 1) '
      '((or treesit-node-p treesit-parser-p symbolp) 5))')

check('subtree statistics', run('''
(let ((n (treesit-parse-string "[1,2]" 'json)))
  (list (treesit-subtree-stat (treesit-node-child n 0))
        (treesit-subtree-stat (treesit-node-child (treesit-node-child n 0) 1))))'''),
      '((1 5 6) (1 0 1))')

check('registration', run('''
(let ((k 0))
  (mapatoms (lambda (s) (when (and (eq 0 (string-search "treesit-" (symbol-name s)))
                                   (subrp (symbol-function s)))
                          (setq k (1+ k)))))
  (list k (get (quote treesit-query-error) (quote error-conditions))
        (get (quote treesit-error) (quote error-message))
        (local-variable-if-set-p (quote treesit-language-remap-alist))))'''),
      '(48 (treesit-query-error treesit-error error) "Generic tree-sitter error" t)')

# ---- Queries ----

# Query string literals: each escaped byte, multibyte characters counted
# as characters, unibyte strings kept unibyte; other atoms printed with
# the default settings whatever the caller binds.
check('pattern expansion', run('''
(list (treesit-pattern-expand (string ?a 0 ?\\t ?\\n ?\\r ?\\\\ ?b))
      (length (treesit-pattern-expand "é\\n")) (multibyte-string-p (treesit-pattern-expand "é"))
      (multibyte-string-p (treesit-pattern-expand (string-to-unibyte "ab")))
      (mapcar (function treesit-pattern-expand) '(:? :* :+ :equal :match :pred _ @x 12))
      (let ((print-escape-newlines t) (print-length 1))
        (treesit-query-expand '((a (b) (c) (d)) "x\\ny" [e f])))
      (condition-case e (treesit-query-expand '(a . b)) (wrong-type-argument (car e))))'''),
      '("\\"a\\\\0\\\\t\\\\n\\\\r\\\\\\\\b\\"" 5 t nil ("?" "*" "+" "#equal" "#match" "#pred" '
      '"_" "@x" "12") "(a (b) (c) (d)) \\"x\\\\ny\\" [e f]" wrong-type-argument)')

# A lazily compiled bad query only signals when used, every time; a good
# one keeps working.  NODE as a parser or as a language symbol (a parser
# is made in the current buffer); BEG and END restrict a compiled query's
# cursor only for that call.
check('compiled queries, nodes, ranges', run('''
(progn
  (insert "[10, 20, 30]")
  (let ((bad (treesit-query-compile 'json "((number) @n"))
        (q (treesit-query-compile 'json '((number) @n)))
        (starts (lambda (l) (mapcar (lambda (c) (treesit-node-start (cdr c))) l))))
    (list (condition-case e (treesit-query-capture 'json bad) (treesit-query-error (cdr e)))
          (condition-case e (treesit-query-capture 'json bad) (treesit-query-error (nth 2 e)))
          (length (treesit-parser-list))
          (funcall starts (treesit-query-capture 'json q))
          (funcall starts (treesit-query-capture (car (treesit-parser-list)) q 5 9))
          (funcall starts (treesit-query-capture 'json q))
          (condition-case e (treesit-query-capture 'json q 1 100) (args-out-of-range (cdr e)))
          (condition-case e (treesit-query-capture 'json '((number) @n) nil nil nil)
            (error 'bad))
          (condition-case e (treesit-query-capture 'nosuchlang '((number) @n))
            (treesit-load-language-error (car e)))
          (treesit-query-language (treesit-query-compile 'nosuchlang "(x)")))))'''),
      '(("Syntax error at" 13 "((number) @n" "Debug the query with `treesit-query-validate\'") 13 1 '
      '(2 6 10) (6) (2 6 10) (100) ((n . #<treesit-node number in 2-4>) '
      '(n . #<treesit-node number in 6-8>) (n . #<treesit-node number in 10-12>)) '
      'treesit-load-language-error nosuchlang)')

# `match': not anchored, ^ and $ at the node's ends, the node's text only;
# the narrowing, the current buffer and the point are put back, also when
# a predicate signals; argument errors.
check('match predicate', run('''
(progn
  (insert "[12, 21, 112] ")
  (narrow-to-region 1 14)
  (goto-char 3)
  (let* ((n (lambda (q) (mapcar (function treesit-node-start)
                                (treesit-query-capture 'json q nil nil t))))
         (other (get-buffer-create "other"))
         (r (list (funcall n '(((number) @n (:match "2" @n))))
                  (funcall n '(((number) @n (:match "^1" @n))))
                  (funcall n '(((number) @n (:match "2$" @n))))
                  (funcall n '(((number) @n (:match "^12$" @n))))
                  (funcall n '(((number) @n (:match "," @n))))
                  (condition-case e (treesit-query-capture 'json '(((number) @n (:match @n "x"))))
                    (treesit-query-error (cdr e)))
                  (condition-case e (treesit-query-capture 'json '(((number) @n (:match "x" "y"))))
                    (treesit-query-error (cdr e)))
                  (condition-case e (treesit-query-capture 'json '(((number) @n (:match "x"))))
                    (treesit-query-error (cdr e))))))
    (fset 'boom (lambda (_) (error "boom")))
    (let ((root (treesit-parser-root-node (car (treesit-parser-list)))))
      (save-current-buffer
        (set-buffer other)
        (condition-case nil
            (treesit-query-capture root '(((number) @n (:match "1" @n) (:pred boom @n))))
          (error nil))
        (setq r (cons (buffer-name) r))))
    (append r (list (point-min) (point-max) (point)))))'''),
      '("other" (2 6 10) (2 10) (2 10) (2) nil '
      '("The first argument to `match\' should be a regexp string, not a capture name") '
      '("The second argument to `match\' should be a capture name, not a string") '
      '("Predicate `match\' requires two arguments but got" 1) 1 14 3)')

# `equal' with two captures, `pred' with several, a capture the pattern
# lacks, a string where a capture must be, an unknown predicate; a failing
# predicate drops only its own match.
check('equal and pred', run('''
(let ((n (treesit-parse-string "[[1,1],[1,2],[3,3]]" (quote json))))
  (fset 'same-end-p (lambda (a b) (= (1+ (treesit-node-end a)) (treesit-node-start b))))
  (list (mapcar (function treesit-node-start)
                (treesit-query-capture n '(((array (number) @a (number) @b)
                                            (:equal @a @b))) nil nil t))
        (length (treesit-query-capture n '(((array (number) @a (number) @b)
                                            (:pred same-end-p @a @b)))))
        (condition-case e (treesit-query-capture (treesit-parse-string "[1,true]" 'json)
                                                 '(((number) @a) ((true) @t (:equal @a "1"))))
          (treesit-query-error (cdr e)))
        (condition-case e (treesit-query-capture n '(((number) @a (:pred same-end-p "x"))))
          (treesit-query-error (car (cdr e))))
        (condition-case e (treesit-query-capture n "((number) @a (#nope @a))")
          (treesit-query-error (cdr e)))))'''),
      '((3 5 15 17) 6 ("Cannot find captured node" a "A predicate can only refer to captured '
      'nodes in the same pattern") "Cannot find captured node" ("Invalid predicate" "nope" '
      '"Currently Tolva only supports `equal\', `match\', and `pred\' predicates"))')

# A predicate function may capture again with the same compiled query
# without disturbing the outer walk; one that makes the parser reparse
# stops the capture with an error instead of reading a freed tree.
check('nested captures and reparses', run('''
(progn
  (insert "[1,2,3]")
  (let* ((q (treesit-query-compile 'json '(((number) @n (:pred inner @n)))))
         (q2 (treesit-query-compile 'json '((number) @n)))
         (inner-count 0))
    (fset 'inner (lambda (node)
                   (setq inner-count (+ inner-count (length (treesit-query-capture 'json q2))))
                   t))
    (setq q2 q)
    (fset 'inner (lambda (node)
                   (when (< inner-count 3)
                     (setq inner-count (1+ inner-count))
                     (treesit-query-capture 'json q))
                   t))
    (let ((outer (length (treesit-query-capture 'json q))))
      (fset 'editing (lambda (node) (goto-char (point-max)) (insert " ")
                       (treesit-parser-root-node (car (treesit-parser-list))) t))
      (list outer
            (condition-case e (treesit-query-capture 'json '(((number) @n (:pred editing @n))))
              (treesit-node-outdated 'outdated))
            (condition-case e (treesit-search-subtree (treesit-parser-root-node
                                                      (car (treesit-parser-list)))
                                                     'editing)
              (treesit-node-outdated 'outdated))))))'''),
      '(3 outdated outdated)')

# Every string node of a random JSON document, against Python's reading
# of the same text.
random.seed(55)


def value(depth):
    k = random.random()
    if depth > 3 or k < 0.3:
        return random.choice([1, 2.5, True, None, ''.join(
            random.choice('ab"\\\n é') for _ in range(random.randint(0, 6)))])
    if k < 0.65:
        return [value(depth + 1) for _ in range(random.randint(0, 4))]
    return {'k%d' % i: value(depth + 1) for i in range(random.randint(0, 4))}


doc = json.dumps([value(0) for _ in range(30)], ensure_ascii=False)
expected = [(m.start() + 1, m.end() + 1) for m in re.finditer(r'"(?:[^"\\]|\\.)*"', doc)]
got = run('''
(let ((n (treesit-parse-string %s 'json)))
  (mapcar (lambda (c) (cons (treesit-node-start c) (treesit-node-end c)))
          (treesit-query-capture n "(string) @s" nil nil t)))''' % lisp_str(doc))
check('every string node', got,
      '(%s)' % ' '.join('(%d . %d)' % se for se in expected) if expected else 'nil')

# ---- Searches ----

# "[[1,[2]],3]": document > array > (array > (1, array > (2))), 3.
check('searches', run('''
(let* ((root (treesit-parse-string "[[1,[2]],3]" 'json))
       (top (treesit-node-child root 0))
       (close (treesit-node-child top -1))
       (start (lambda (n) (and n (treesit-node-start n))))
       (treesit-thing-settings '((json (num "number") (loop loop) (either (or num "string"))))))
  (list (treesit-subtree-stat root)
        (funcall start (treesit-search-subtree top "array"))
        (funcall start (treesit-search-subtree top "number" nil nil 1))
        (funcall start (treesit-search-subtree top "number" nil nil 2))
        (funcall start (treesit-search-subtree top "number" t))
        (funcall start (treesit-search-subtree top "\\\\`\\\\]\\\\'" t t))
        (funcall start (treesit-search-subtree top "\\\\`\\\\]\\\\'" t))
        (funcall start (treesit-search-subtree top '("number" . (lambda (n) (> (treesit-node-start n) 4)))))
        (funcall start (treesit-search-subtree top '(not "array")))
        (funcall start (treesit-search-forward close "array"))
        (funcall start (treesit-search-forward close "number" t))
        (funcall start (treesit-search-forward (treesit-search-subtree top "number") 'either))
        (treesit-node-type (treesit-search-forward (treesit-search-subtree top "number") "" nil t))
        (condition-case e (treesit-node-match-p top 'loop) (treesit-invalid-predicate (cdr e)))
        (condition-case e (treesit-node-match-p top 'nothing) (t e))
        (condition-case e (treesit-search-subtree top 5) (treesit-invalid-predicate (cdr e)))
        (condition-case e (treesit-search-subtree top "x" nil 5) (wrong-type-argument (cdr e)))
        (condition-case e (treesit-search-subtree top "x" nil nil 1.5) (wrong-type-argument (cdr e)))
        (condition-case e (treesit-induce-sparse-tree top "x" 5) (wrong-type-argument (cdr e)))
        (treesit-induce-sparse-tree top "nothing")
        (treesit-induce-sparse-tree top "\\\\`array" (function treesit-node-start))
        (treesit-induce-sparse-tree top "\\\\`array" (function treesit-node-start) 1)
        (treesit-node-match-p nil "x")))'''),
      '((4 5 15) 1 10 3 10 11 nil 6 3 1 10 6 "," '
      '(("Predicate recursion level exceeded: it must not exceed 100 levels")) '
      '(treesit-predicate-not-found ("Cannot find the definition of the predicate in '
      '`treesit-thing-settings\'" nothing)) '
      '(("Invalid predicate, see `treesit-thing-settings\' for valid forms of predicate" 5)) '
      '(symbolp 5) (fixnump 1.5) (functionp 5) nil (nil (1 (2 (5)))) (nil (1 (2))) nil)')

# An outdated node is not found in the new tree: the searches give nil,
# the checked primitives signal.
check('outdated nodes', run('''
(progn
  (insert "[1,2]")
  (let* ((parser (treesit-parser-create 'json))
         (old (treesit-node-child (treesit-parser-root-node parser) 0)))
    (goto-char (point-max))
    (insert " ")
    (treesit-parser-root-node parser)
    (list (treesit-search-subtree old "number") (treesit-search-forward old "number")
          (condition-case e (treesit-node-match-p old "array") (treesit-node-outdated (car e)))
          (condition-case e (treesit-subtree-stat old) (treesit-node-outdated (car e)))
          (condition-case e (treesit-induce-sparse-tree old "array") (treesit-node-outdated (car e)))
          (condition-case e (treesit-query-capture old "(number) @n") (treesit-node-outdated (car e))))))'''),
      '(nil nil treesit-node-outdated treesit-node-outdated treesit-node-outdated '
      'treesit-node-outdated)')

finish()
