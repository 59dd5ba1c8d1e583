// Newline scanning in the current buffer, with the newline cache that lets
// repeated scans skip stretches already known to hold no newline.
#pragma once

#include <cstddef>

// Scan from START towards END for COUNT newlines (forward when COUNT > 0,
// backward when COUNT < 0; COUNT 0 stays at START).  END 0 is the
// accessible limit in that direction; a byte position of -1 is computed.  Returns the position
// just after the COUNT-th newline forward, the start of the line after the
// (-COUNT)-th newline backward, or END when fewer exist.  COUNTED (may be
// null) gets the signed number found; BYTEPOS (may be null) the result's
// byte position.  ALLOW_QUIT takes a pending quit between newlines.
ptrdiff_t find_newline (ptrdiff_t start, ptrdiff_t start_byte, ptrdiff_t end, ptrdiff_t end_byte,
                        ptrdiff_t count, ptrdiff_t *counted, ptrdiff_t *bytepos,
                        bool allow_quit);

// The same, forward only and never through the cache; COUNT <= 0 scans
// nothing.
ptrdiff_t find_newline1 (ptrdiff_t start, ptrdiff_t start_byte, ptrdiff_t end,
                         ptrdiff_t end_byte, ptrdiff_t count, ptrdiff_t *counted,
                         ptrdiff_t *bytepos, bool allow_quit);

// The byte position just after the last newline before BYTEPOS, or
// BEGV_BYTE when none lies between: the start of the line holding the
// byte before BYTEPOS.  A plain scan, without the cache or character
// positions, for searches that step back over many short lines.
ptrdiff_t line_start_byte_before (ptrdiff_t bytepos);

// find_newline to the accessible limit, without quitting.
ptrdiff_t find_newline_no_quit (ptrdiff_t from, ptrdiff_t frombyte, ptrdiff_t count,
                                ptrdiff_t *bytepos);

// Move point (no hooks) after the COUNT-th newline from START, or to LIMIT
// when there are fewer.
void scan_newline (ptrdiff_t start, ptrdiff_t start_byte, ptrdiff_t limit, ptrdiff_t limit_byte,
                   ptrdiff_t count, bool allow_quit);

// From point: COUNT > 0 scans forward for COUNT newlines up to ZV; COUNT
// <= 0 backward for 1 - COUNT newlines down to BEGV (0 reaches the start
// of point's line).  Stores the line start reached (or the limit) and
// returns the signed number of newlines found.
ptrdiff_t scan_newline_from_point (ptrdiff_t count, ptrdiff_t *charpos, ptrdiff_t *bytepos);
// The same, returning only the position reached.
ptrdiff_t scan_newline_from_point (ptrdiff_t count);

// The position of the COUNT-th newline itself from FROM towards TO (TO 0:
// the accessible limit; backward when COUNT < 0), or the limit when there
// are fewer.  Quitting allowed.
ptrdiff_t find_before_next_newline (ptrdiff_t from, ptrdiff_t to, ptrdiff_t count,
                                    ptrdiff_t *bytepos);
// The same from point to the accessible limit: the end of a line.
ptrdiff_t find_before_next_newline (ptrdiff_t count);
