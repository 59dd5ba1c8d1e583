#!/bin/bash
# Count the lines of the benchmark text in a buffer where FUNCTION ($2)
# finds PATTERN ($3) with case-fold-search FOLD ($4), once with the gap at
# the end of the text and once with it in the middle; self-timed.
set -e
dir=/tmp/tolva-bench-regex
/usr/bin/python3 "$(dirname "$0")/../regex_match_common/gen.py" "$dir"
exec "$1" --batch -l "$dir/text.tl" --eval "
(let ((case-fold-search $4) (elapsed 0.0))
  (set-buffer (get-buffer-create \"bench\"))
  (insert bench-text)
  (setq bench-text nil)
  (dolist (gap (list (point-max) (/ (point-max) 2)))
    (goto-char gap) (insert \"Z\") (delete-region gap (1+ gap))
    (goto-char (point-min))
    (let ((n 0) (t0 (float-time)))
      (while ($2 \"$3\" nil t)
        (setq n (1+ n))
        (forward-line 1))
      (setq elapsed (+ elapsed (- (float-time) t0)))
      (princ (format \"%d\n\" n))))
  (princ (format \"%f\n\" elapsed)))"
