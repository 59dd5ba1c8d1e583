// The syntactic scanners' shared reading of the current buffer: stepping
// over characters, looking up their syntax under the scanning state, the
// comment skippers and the partial parser that the motions build on.
#pragma once

#include <algorithm>
#include <cstring>

#include "buffers/buffer.h"
#include "characters/character.h"
#include "lisp_objects/lisp.h"
#include "searching/syntax.h"
#include "searching/syntax_state.h"

// The "no syntax" value: one past the last class, with no flags, so that a
// character already used as half of a two-character delimiter cannot pair
// with its neighbour.
constexpr int SYNTAX_NONE = SYNTAX_CLASS_COUNT;
// Comment style of a comment opened by a comment fence, and string style
// of a string opened by a string fence: outside 0-3, so only a fence of
// the same class closes them.
constexpr int ST_COMMENT_STYLE = 256 + 1;
constexpr int ST_STRING_STYLE = 256 + 2;

// ---- Stepping over the current buffer ----

// Whether the current buffer holds multibyte text; scanners set it up once.
inline bool scan_buffer_multibyte (void)
{
  return !NILP (BVAR (current_buffer, enable_multibyte_characters));
}

// The character at BYTEPOS; raw bytes of unibyte text read as raw-byte
// characters.
inline int fetch_char_as_multibyte (ptrdiff_t bytepos)
{
  const unsigned char *p = BYTE_POS_ADDR (bytepos);
  if (*p < 0x80)
    return *p;
  if (!scan_buffer_multibyte ())
    return BYTE8_TO_CHAR (*p);
  return STRING_CHAR (p);
}

inline void inc_both (ptrdiff_t *charpos, ptrdiff_t *bytepos)
{
  unsigned char b = FETCH_BYTE (*bytepos);
  *bytepos += (b < 0x80 || !scan_buffer_multibyte ()) ? 1 : BYTES_BY_CHAR_HEAD (b);
  ++*charpos;
}

inline ptrdiff_t dec_bytepos (ptrdiff_t bytepos)
{
  if (!scan_buffer_multibyte ())
    return bytepos - 1;
  do
    bytepos--;
  while (bytepos > BEG_BYTE && !CHAR_HEAD_P (FETCH_BYTE (bytepos)));
  return bytepos;
}

inline void dec_both (ptrdiff_t *charpos, ptrdiff_t *bytepos)
{
  *bytepos = dec_bytepos (*bytepos);
  --*charpos;
}

// ---- Syntax under the scanning state ----

// Codes of the ASCII characters under the table in force, read once per
// state and -1 until then: the common case costs one array load.
extern int scan_ascii_codes[128];

// The guarded code of C under the scanning state, read from the table.
int scan_syntax_code_slow (int c);

// Forget the ASCII codes: the table in force may have changed.
inline void scan_syntax_forget (void)
{
  std::memset (scan_ascii_codes, 0xFF, sizeof scan_ascii_codes);
}

// The code (class in bits 0-7, flags in bits 16-23) of C under the
// scanning state.  A malformed entry reads as whitespace without flags.
inline int SYNTAX_WITH_FLAGS (int c)
{
  if (c < 128)
    {
      int v = scan_ascii_codes[c];
      return v >= 0 ? v : (scan_ascii_codes[c] = scan_syntax_code_slow (c));
    }
  return scan_syntax_code_slow (c);
}

inline syntax_class SYNTAX_FLAGS_CLASS (int code) { return syntax_class (code & 0xFF); }
inline bool SYNTAX_FLAGS_COMSTART_FIRST (int code) { return code & SYNTAX_FLAG_COMSTART_FIRST; }
inline bool SYNTAX_FLAGS_COMSTART_SECOND (int code) { return code & SYNTAX_FLAG_COMSTART_SECOND; }
inline bool SYNTAX_FLAGS_COMEND_FIRST (int code) { return code & SYNTAX_FLAG_COMEND_FIRST; }
inline bool SYNTAX_FLAGS_COMEND_SECOND (int code) { return code & SYNTAX_FLAG_COMEND_SECOND; }
inline bool SYNTAX_FLAGS_PREFIX (int code) { return code & SYNTAX_FLAG_PREFIX; }
inline bool SYNTAX_FLAGS_COMMENT_NESTED (int code) { return code & SYNTAX_FLAG_NESTED; }
// Style of a delimiter: bit 0 from CODE's flag b, bit 1 from flag c of
// CODE or OTHER (0 for a single character).
inline int SYNTAX_FLAGS_COMMENT_STYLE (int code, int other)
{
  return ((code & SYNTAX_FLAG_STYLE_B) ? 1 : 0)
         | (((code | other) & SYNTAX_FLAG_STYLE_C) ? 2 : 0);
}

// Set the scanning state up for a scan from FROM (forward when COUNT > 0).
void scan_setup (ptrdiff_t from, ptrdiff_t count);
// Refill the state for CHARPOS (any direction).
void scan_refresh (ptrdiff_t charpos);

// Refresh before reading CHARPOS while moving forward.
inline void UPDATE_SYNTAX_TABLE_FORWARD (ptrdiff_t charpos)
{
  if (parse_sexp_lookup_properties && charpos >= gl_state.valid_end)
    scan_refresh (charpos);
}
// Refresh after stepping back onto CHARPOS.
inline void UPDATE_SYNTAX_TABLE_BACKWARD (ptrdiff_t charpos)
{
  if (parse_sexp_lookup_properties && charpos < gl_state.valid_begin)
    scan_refresh (charpos);
}
inline void UPDATE_SYNTAX_TABLE (ptrdiff_t charpos)
{
  UPDATE_SYNTAX_TABLE_BACKWARD (charpos);
  UPDATE_SYNTAX_TABLE_FORWARD (charpos);
}

// Quit test for the scanners' loops: every 65536 passes.
inline void rarely_quit (unsigned short *counter)
{
  if (!++*counter)
    maybe_quit ();
}

// ---- Comments ----

// Moving forward, just past a character of syntax SYNTAX: when it may open
// a two-character comment starter and the character at *FROM (before STOP)
// completes one, step over that one too and make the pair a comment start,
// its style and nesting from both.
inline void
take_two_char_comment_start (ptrdiff_t *from, ptrdiff_t *from_byte, ptrdiff_t stop, int syntax,
                             syntax_class *code, int *comstyle, bool *comnested)
{
  if (*from >= stop || !SYNTAX_FLAGS_COMSTART_FIRST (syntax))
    return;
  int other = SYNTAX_WITH_FLAGS (fetch_char_as_multibyte (*from_byte));
  if (!SYNTAX_FLAGS_COMSTART_SECOND (other))
    return;
  *code = syntax_class::comment;
  *comstyle = SYNTAX_FLAGS_COMMENT_STYLE (other, syntax);
  *comnested = *comnested || SYNTAX_FLAGS_COMMENT_NESTED (other);
  inc_both (from, from_byte);
  UPDATE_SYNTAX_TABLE_FORWARD (*from);
}

// Moving backward, on a character of syntax SYNTAX that ends a comment
// second when the one before it (the caller has checked) ends one first:
// step back onto that one and make the pair a comment end, its style and
// nesting from both.
inline void
take_two_char_comment_end (ptrdiff_t *from, ptrdiff_t *from_byte, int syntax, syntax_class *code,
                           int *comstyle, bool *comnested)
{
  dec_both (from, from_byte);
  UPDATE_SYNTAX_TABLE_BACKWARD (*from);
  int other = SYNTAX_WITH_FLAGS (fetch_char_as_multibyte (*from_byte));
  *code = syntax_class::endcomment;
  *comstyle = SYNTAX_FLAGS_COMMENT_STYLE (other, syntax);
  *comnested = *comnested || SYNTAX_FLAGS_COMMENT_NESTED (other);
}

// Whether the character at CHARPOS is quoted by an odd number of escape or
// character-quote characters before it.
bool char_quoted (ptrdiff_t charpos, ptrdiff_t bytepos);

// Whether the character before POS is the first character of a
// two-character comment ender.
bool prev_char_comend_first (ptrdiff_t pos, ptrdiff_t pos_byte);

// Skip forward over the rest of a comment from FROM (just inside it) up to
// STOP; see syntax_comment.cpp.
bool forw_comment (ptrdiff_t from, ptrdiff_t from_byte, ptrdiff_t stop, intmax_t nesting,
                   int style, int prev_syntax, ptrdiff_t *charpos_ptr, ptrdiff_t *bytepos_ptr,
                   intmax_t *incomment_ptr, int *last_syntax_ptr);

// Find the start of the comment of COMSTYLE that ends at FROM.
bool back_comment (ptrdiff_t from, ptrdiff_t from_byte, ptrdiff_t stop, bool comnested,
                   int comstyle, ptrdiff_t *charpos_ptr, ptrdiff_t *bytepos_ptr);

// ---- Partial parsing ----

struct partial_parse_state
{
  intmax_t depth;
  int instring;           // -1, the terminator, or ST_STRING_STYLE
  intmax_t incomment;     // 0, -1 (not nestable) or the nesting level
  int comstyle;           // 0-3 or ST_COMMENT_STYLE
  bool quoted;
  intmax_t mindepth;
  ptrdiff_t thislevelstart;
  ptrdiff_t prevlevelstart;
  ptrdiff_t location;
  ptrdiff_t location_byte;
  ptrdiff_t comstr_start;
  lisp_value levelstarts;
  int prev_syntax;
};

// Whether the character before FROM_BYTE (at PREV_FROM, with syntax
// PREV_FROM_SYNTAX) and the one at FROM_BYTE start a comment; if so STATE
// becomes inside it.
bool in_2char_comment_start (partial_parse_state *state, int prev_from_syntax,
                             ptrdiff_t prev_from, ptrdiff_t from_byte);

// Parse from FROM to END; COMMENTSTOP 0 never stops for comments, 1 stops
// after a comment start, -1 after every comment or string boundary.
void scan_sexps_forward (partial_parse_state *state, ptrdiff_t from, ptrdiff_t from_byte,
                         ptrdiff_t end, intmax_t targetdepth, bool stopbefore, int commentstop);

// Register the primitives of each scanner file, in start-up order.
void defsubr_syntax_motion (void);
void defsubr_syntax_comment (void);
void defsubr_syntax_lists (void);
void defsubr_syntax_parse (void);
