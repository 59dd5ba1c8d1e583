" 10^5 reads of "abc" typed ahead, as the editor side does.
let total = 0
let n = str2nr(empty($MINIBUFFER_READS) ? "100000" : $MINIBUFFER_READS)
for i in range(n)
  call feedkeys("abc\r", "t")
  let total += strlen(input("p: "))
endfor
verbose echo total
qall!
