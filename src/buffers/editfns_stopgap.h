// Stand-ins: the newline searches of the search code that the line
// primitives call, until searching provides them (see src/stopgaps.txt).
#pragma once

#include <cstddef>

// The start of the line K lines from point (K <= 0 searches backward).
ptrdiff_t stopgap_scan_newline_from_point (ptrdiff_t k);
// The end of the line: before the CNT-th newline after point (CNT > 0), or
// at the (1 - CNT)-th newline before point (CNT <= 0).
ptrdiff_t stopgap_find_before_next_newline (ptrdiff_t cnt);
// Search forward for COUNT newlines (COUNT > 0, up to ZV) or backward for
// 1 - COUNT (down to BEGV); store where the search stopped (just after the
// last newline found, or the limit) and return the signed number of
// newlines found (negative backward).
ptrdiff_t stopgap_scan_newline_counted (ptrdiff_t count, ptrdiff_t *pos, ptrdiff_t *pos_byte);
