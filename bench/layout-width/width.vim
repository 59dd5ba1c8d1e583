" The widest line of the buffer in display columns, then the seconds
" the measurement took.
let s:start = reltime()
let s:widest = max(map(getline(1, '$'), 'strdisplaywidth(v:val)'))
let s:secs = reltimefloat(reltime(s:start))
call writefile([s:widest, printf('%.6f', s:secs)], '/dev/stdout')
qa!
