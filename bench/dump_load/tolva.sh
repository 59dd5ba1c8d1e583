#!/bin/bash
# Write the benchmark's dump once per build (its name carries the build's
# fingerprint), then start from it and print the counts of the dumped
# pairs and strings and the seconds the load took.
set -e
tolva=$1
here=$(dirname "$0")
fp=$("$tolva" --batch --eval '(princ pdumper-fingerprint)')
dump=${TMPDIR:-/tmp}/tolva-bench-load-$fp.pdmp
if [ ! -f "$dump" ]; then
  # The dumps of earlier builds are of no use any more.
  rm -f "${TMPDIR:-/tmp}"/tolva-bench-load-*.pdmp
  "$tolva" --batch -l "$here/make.tl" --eval "(dump-tolva-portable \"$dump\")" > /dev/null 2>&1
fi
exec "$tolva" --dump-file "$dump" --batch --eval \
  '(progn (princ (format "%d %d\n" (length bench-pairs) (length bench-strings)))
          (princ (format "%.6f\n" (cdr (assq (quote load-time) (pdumper-stats))))))'
