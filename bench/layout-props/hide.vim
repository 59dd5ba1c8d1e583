" The widest line once the second word of each line is hidden and the
" fourth shown as "<>"; the seconds taken last.
let s:start = reltime()
let s:widest = max(map(getline(1, '$'), 'strdisplaywidth(substitute(v:val, ''^\(\S\+ \)\S\+\( \S\+ \)\S\+'', ''\1\2<>'', ''''))'))
let s:secs = reltimefloat(reltime(s:start))
call writefile([string(s:widest), printf('%.6f', s:secs)], '/dev/stdout')
qa!
