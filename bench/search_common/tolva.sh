#!/bin/bash
# Count the lines of the benchmark text in a buffer where FUNCTION ($3)
# finds PATTERN ($4) with case-fold-search FOLD ($5), with the gap at the
# end of the text and then in the middle; self-timed.  MODE ($2) "search"
# reads the file once, untimed, and times ROUNDS passes of the search at
# each gap position (what a user waits for in an open buffer); "open"
# times ROUNDS passes at each position, each from reading the file, as
# the peer's grep reads it.  $6 "unibyte" reads the file's bytes as they
# are, for the regexp matcher over raw text; anything else ("multibyte")
# decodes them.  ROUNDS ($7) is 3 for "search" and 1 for "open" when left
# out; the peer runs as many.
set -e
dir=/tmp/tolva-bench-regex
/usr/bin/python3 "$(dirname "$0")/../regex_match_common/gen.py" "$dir"
rounds=${7:-$(if [ "$2" = search ]; then echo 3; else echo 1; fi)}
open=$(if [ "$2" = open ]; then echo t; else echo nil; fi)
unibyte=$(if [ "$6" = unibyte ]; then echo t; else echo nil; fi)
exec "$1" --batch --eval "
(let ((case-fold-search $5) (elapsed 0.0) (open $open) (rounds $rounds))
  (set-buffer (get-buffer-create \"bench\"))
  (when $unibyte (set-buffer-multibyte nil))
  (let ((coding-system-for-read (if $unibyte 'binary coding-system-for-read)))
    (dolist (middle '(nil t))
      (let ((n 0))
        (dotimes (round rounds)
          (let ((t0 (float-time)))
            (when (or open (and (not middle) (= round 0)))
              (erase-buffer)
              (insert-file-contents \"$dir/text.txt\"))
            (when (or open (= round 0))
              (let ((gap (if middle (/ (point-max) 2) (point-max))))
                (goto-char gap) (insert \"Z\") (delete-region gap (1+ gap))))
            (unless open (setq t0 (float-time)))
            (goto-char (point-min))
            (while ($3 \"$4\" nil t)
              (setq n (1+ n))
              (forward-line 1))
            (setq elapsed (+ elapsed (- (float-time) t0)))))
        (princ (format \"%d\n\" (/ n rounds))))))
  (princ (format \"%f\n\" elapsed)))"
