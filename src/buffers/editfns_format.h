// The Lisp string formatter behind `format', `format-message' and
// `message'.
#pragma once

#include <cstddef>

#include "lisp_objects/lisp.h"

// Format ARGS[1..NARGS) by the format string ARGS[0].  MESSAGE asks for the
// grave accents and apostrophes of the format string to become the quotes
// of text-quoting-style.
lisp_value styled_format (ptrdiff_t nargs, lisp_value *args, bool message);

// ---- Carrying text properties into the result ----

// Where the output of a directive that consumed an argument landed, as the
// property step needs it.  (The converted arguments themselves are kept
// apart, in an array the collector sees.)
struct format_directive
{
  ptrdiff_t start;       // result character position where its output begins
  ptrdiff_t end;         // and where it ends
  ptrdiff_t fbeg;        // byte offset of its '%' in the format string
  bool intervals;        // the argument carries text properties to copy
};

// What each byte of the format string became.
enum format_discard : unsigned char
{
  FORMAT_COPIED = 0,       // copied (or translated) to the result
  FORMAT_DIRECTIVE = 1,    // part of a directive
  FORMAT_CONTINUATION = 2, // a non-first byte of a multibyte character
};

// Walks the format string once, translating nondecreasing format character
// positions into result character positions.  A position inside or at the
// end of a directive maps to the directive's end, so that a property over a
// whole directive covers that directive's output.
class format_position_map
{
public:
  format_position_map (const unsigned char *discard, ptrdiff_t nbytes,
                       const format_directive *dirs, ptrdiff_t ndirs)
    : discard_ (discard), nbytes_ (nbytes), dirs_ (dirs), ndirs_ (ndirs) {}

  ptrdiff_t translate (ptrdiff_t position);

private:
  const unsigned char *discard_;
  ptrdiff_t nbytes_;
  const format_directive *dirs_;
  ptrdiff_t ndirs_;
  ptrdiff_t byte_ = 0;        // next format byte
  ptrdiff_t position_ = 0;    // format character position reached
  ptrdiff_t translated_ = 0;  // the result position it maps to
  ptrdiff_t dir_ = 0;         // next directive
};
