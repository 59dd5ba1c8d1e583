#!/bin/bash
# Count the lines of the benchmark text where string-match finds $2;
# self-timed from reading the file's bytes, as grep reads them.
set -e
dir=/tmp/tolva-bench-regex
/usr/bin/python3 "$(dirname "$0")/gen.py" "$dir"
exec "$1" --batch --eval "
(let ((case-fold-search nil) (start 0) (n 0) (t0 (float-time)) s)
  (set-buffer (get-buffer-create \"text\"))
  (set-buffer-multibyte nil)
  (let ((coding-system-for-read 'binary))
    (insert-file-contents \"$dir/text.txt\"))
  (setq s (buffer-string))
  (erase-buffer)
  (while (setq start (string-match \"$2\" s start))
    (setq n (1+ n))
    (setq start (let ((nl (string-search \"\\n\" s (match-end 0)))) (if nl (1+ nl) (length s)))))
  (princ (format \"%d\\n%f\\n\" n (- (float-time) t0))))"
