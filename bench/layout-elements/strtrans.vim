" Every line of the buffer in its printable form, written out; the
" seconds taken last.
let s:start = reltime()
call writefile(map(getline(1, '$'), 'strtrans(v:val)'), '/dev/stdout')
let s:secs = reltimefloat(reltime(s:start))
call writefile([printf('%.6f', s:secs)], '/dev/stdout', 'a')
qa!
