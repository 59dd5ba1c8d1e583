#!/bin/bash
# Count the lines of the benchmark text where string-match finds $2.
set -e
dir=/tmp/tolva-bench-regex
/usr/bin/python3 "$(dirname "$0")/gen.py" "$dir"
exec "$1" --batch -l "$dir/text.tl" --eval "
(let ((case-fold-search nil) (s (string-to-unibyte bench-text)) (start 0) (n 0) (t0 (float-time)))
  (while (setq start (string-match \"$2\" s start))
    (setq n (1+ n))
    (setq start (let ((nl (string-search \"\\n\" s (match-end 0)))) (if nl (1+ nl) (length s)))))
  (princ (format \"%d\\n%f\\n\" n (- (float-time) t0))))"
