" 10^5 reads of "abc" typed ahead, as the editor side does.
let total = 0
let n = 100000
for i in range(n)
  call feedkeys("abc\r", "t")
  let total += strlen(input("p: "))
endfor
call writefile([string(total)], "/dev/stdout")
qall!
