#!/bin/bash
# Count the lines of the benchmark text in a buffer where FUNCTION ($2)
# finds PATTERN ($3) with case-fold-search FOLD ($4), once with the gap at
# the end of the text and once with it in the middle; self-timed, each
# round from reading the file, as each of the peer's two greps reads it.
set -e
dir=/tmp/tolva-bench-regex
/usr/bin/python3 "$(dirname "$0")/../regex_match_common/gen.py" "$dir"
exec "$1" --batch --eval "
(let ((case-fold-search $4) (elapsed 0.0))
  (set-buffer (get-buffer-create \"bench\"))
  (dolist (middle '(nil t))
    (erase-buffer)
    (let ((n 0) (t0 (float-time)))
      (insert-file-contents \"$dir/text.txt\")
      (let ((gap (if middle (/ (point-max) 2) (point-max))))
        (goto-char gap) (insert \"Z\") (delete-region gap (1+ gap)))
      (goto-char (point-min))
      (while ($2 \"$3\" nil t)
        (setq n (1+ n))
        (forward-line 1))
      (setq elapsed (+ elapsed (- (float-time) t0)))
      (princ (format \"%d\n\" n))))
  (princ (format \"%f\n\" elapsed)))"
