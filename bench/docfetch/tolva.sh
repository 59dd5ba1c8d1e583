#!/bin/bash
# 10^5 `documentation' fetches of primitives spread over a 1 MB DOC file:
# prints the characters fetched, then the seconds the fetches took.
set -e
tolva=$1 top=$2
d=$(mktemp -d /tmp/docfetch-XXXXXX)
trap 'rm -rf "$d"' EXIT
/usr/bin/python3 "$(dirname "$0")/gen.py" "$top" "$d"
TOLVADOC=$d "$tolva" --batch -l "$d/names.tl" --eval '
(let* ((names docfetch-names) (chars 0) (start (float-time)))
  (dotimes (_ 100000)
    (setq chars (+ chars (length (documentation (car names) t))))
    (setq names (or (cdr names) docfetch-names)))
  (let ((elapsed (- (float-time) start)))
    (princ (format "%d\n%.6f\n" chars elapsed))))'
