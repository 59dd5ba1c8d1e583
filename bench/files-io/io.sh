#!/bin/bash
# io.sh SIDE OP TOLVA: time one file operation on 100 MB of UTF-8 text
# (utf-8-unix): OP is read (insert-file-contents / open().read()), write
# (write-region / .write(s)) or revert (a REPLACE revert after a one-line
# change in the buffer; its peer is the plain read).  Prints what the
# operation produced, then the seconds it took.
set -e
side=$1 op=$2 tolva=$3
here=$(dirname "$0")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
/usr/bin/python3 "$here/gen.py" "$dir/f"
if [ "$side" = tolva ]; then
  case $op in
    read) form="(let ((s (float-time))) (insert-file-contents \"$dir/f\") (setq s (- (float-time) s)) (princ (buffer-size)) (terpri) (princ s))" ;;
    write) form="(progn (insert-file-contents \"$dir/f\") (let ((s (float-time))) (write-region nil nil \"$dir/g\") (princ (- (float-time) s))))" ;;
    revert) form="(progn (insert-file-contents \"$dir/f\") (goto-char (/ (buffer-size) 2)) (insert \"a changed line\\n\") (let ((s (float-time))) (insert-file-contents \"$dir/f\" nil nil nil t) (setq s (- (float-time) s)) (princ (buffer-size)) (terpri) (princ s)))" ;;
  esac
  out=$(LC_ALL=C "$tolva" --batch --eval "(let ((coding-system-for-read 'utf-8-unix) (coding-system-for-write 'utf-8-unix)) $form)")
else
  case $op in
    read|revert) code="import time
s = time.time(); t = open('$dir/f', encoding='utf-8').read(); s = time.time() - s
print(len(t)); print(s, end='')" ;;
    write) code="import time
t = open('$dir/f', encoding='utf-8').read()
s = time.time(); open('$dir/g', 'w', encoding='utf-8').write(t); print(time.time() - s, end='')" ;;
  esac
  out=$(/usr/bin/python3 -c "$code")
fi
if [ "$op" = write ]; then
  stat -c %s "$dir/g"
  cmp -s "$dir/f" "$dir/g" && echo same
fi
echo "$out"
