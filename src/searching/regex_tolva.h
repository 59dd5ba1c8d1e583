// Compiled regular expressions: the program format, the compiler and the
// analysis walk over a program.
#pragma once

#include <cstddef>

#include "lisp_objects/lisp.h"
#include "searching/re_registers.h"

// ---- The program format ----

enum re_opcode : unsigned char
{
  op_no_op,
  op_succeed,
  op_exact,
  op_any_char,
  op_charset,
  op_charset_not,
  op_group_start,
  op_group_end,
  op_back_ref,
  op_line_start,
  op_line_end,
  op_text_start,
  op_text_end,
  op_jump,
  op_fork,
  op_fork_keep_pos,
  op_fork_loop,
  op_fork_lazy_loop,
  op_fork_auto,
  op_min_count,
  op_count_jump,
  op_set_count,
  op_word_start,
  op_word_end,
  op_word_boundary,
  op_not_word_boundary,
  op_symbol_start,
  op_symbol_end,
  op_syntax,
  op_not_syntax,
  op_at_point,
  op_category,
  op_not_category,
};

// A program never grows past this many bytes, so 16-bit jumps reach
// everywhere in it.
constexpr size_t RE_MAX_PROGRAM = 0x8000;

// Bits of a charset's range-table class word: the named classes whose
// members outside the bitmap are tested at match time.
enum re_class_bit : unsigned
{
  BIT_WORD = 0x001, BIT_LOWER = 0x002, BIT_PUNCT = 0x004, BIT_SPACE = 0x008,
  BIT_UPPER = 0x010, BIT_MULTIBYTE = 0x020, BIT_ALPHA = 0x040, BIT_ALNUM = 0x080,
  BIT_GRAPH = 0x100, BIT_PRINT = 0x200, BIT_BLANK = 0x400,
};

// After the class word comes a 16-bit count of ranges, then the ranges,
// each two 24-bit little-endian codes.  The Ith range of the table at T
// (T points at the class word).
struct re_char_range
{
  int lo, hi;
};

inline re_char_range
re_charset_range (const unsigned char *t, int i)
{
  const unsigned char *r = t + 4 + 6 * i;
  return { r[0] | (r[1] << 8) | (r[2] << 16), r[3] | (r[4] << 8) | (r[5] << 16) };
}

// Whether C falls in one of the ranges of the table at T.
inline bool
re_charset_ranges_contain (const unsigned char *t, int c)
{
  int n = t[2] | (t[3] << 8);
  for (int i = 0; i < n; i++)
    {
      re_char_range r = re_charset_range (t, i);
      if (r.lo <= c && c <= r.hi)
        return true;
    }
  return false;
}

enum re_register_mode : unsigned
{
  registers_unallocated,
  registers_growable,
  registers_fixed,
};

// The two records live in their own namespace: the C library's regex.h,
// which other headers pull in, has records of the same names.
namespace tolva {

struct re_pattern_buffer
{
  unsigned char *program;
  size_t allocated;
  size_t used;
  int unibyte_charset;
  unsigned char *fastmap;
  lisp_value translate;
  size_t group_count;
  unsigned can_be_empty : 1;
  unsigned register_mode : 2;
  unsigned fastmap_valid : 1;
  unsigned uses_syntax : 1;
  unsigned multibyte : 1;
  unsigned target_multibyte : 1;
  // Whether no match can hold a newline.
  unsigned within_line : 1;
  // ASCII bytes that every match holds in a row (REQUIRED_LEN of them,
  // none when 0): a forward search finds them before trying to match.
  unsigned char required_len;
  unsigned char required[32];
};

}   // namespace tolva

// ---- The compiler ----

// Compile the LENGTH bytes of PATTERN into BUFP (whose translate and
// multibyte fields the caller set).  WHITESPACE, when not null, is the
// NUL-terminated regexp that every run of spaces stands for.  Returns
// null on success, else the error text.
const char *rpl_re_compile_pattern (const char *pattern, size_t length, bool posix,
                                    const char *whitespace, tolva::re_pattern_buffer *bufp);

// Install or drop the register arrays that matches fill.
void rpl_re_set_registers (tolva::re_pattern_buffer *bufp, tolva::re_registers *regs, ptrdiff_t num_regs,
                           ptrdiff_t *starts, ptrdiff_t *ends);

// Character classes inside brackets: the class named at *P (which moves
// past it) as a number 1..17, 0 for an unknown name, -1 when no "[:...:]"
// starts there.
int re_wctype_parse (const unsigned char **p, ptrdiff_t len);
// Whether character C belongs to class number CLASS.
bool re_iswctype (int c, int cls);

// ---- Analysis ----

// Whether the item from B to E of BUFP's program can match the empty string.
bool re_item_can_be_empty (const tolva::re_pattern_buffer *bufp, ptrdiff_t b, ptrdiff_t e);

// Whether nothing that may follow the single-character loop whose body is
// at BODY and whose exit is at EXIT can match a character the body
// matches, so that the loop need not backtrack.
bool re_loop_exclusive_p (const tolva::re_pattern_buffer *bufp, ptrdiff_t body, ptrdiff_t exit);

// Whether the analysis walk remembers answers (tests compare both ways).
extern bool re_analysis_memo;

// ---- The fastmap, the matcher and the search driver ----

// Fill BUFP's fastmap from its program; set can_be_empty when the map
// cannot exclude a starting position.
void re_compile_fastmap (tolva::re_pattern_buffer *bufp);

// Failure points the matcher may keep (20 words of failure stack each);
// the stack limit is raised at start-up to make room for them.
extern intmax_t tolva_re_max_failures;

// The object being matched, for syntax-table properties: nil for the
// current buffer (text counted from BEGV), a string, or t.
extern lisp_value re_match_object;

// Match BUFP at byte offset POS of the text STRING1 (SIZE1 bytes) then
// STRING2 (SIZE2 bytes), reading nothing at or after STOP.  Returns the
// length of the match, -1 for none, -2 when the failure stack overflowed.
ptrdiff_t rpl_re_match_2 (tolva::re_pattern_buffer *bufp, const char *string1, ptrdiff_t size1,
                          const char *string2, ptrdiff_t size2, ptrdiff_t pos,
                          tolva::re_registers *regs, ptrdiff_t stop);

// Search for BUFP from START towards START + RANGE: the offset where the
// first match begins, -1 for none, -2 on overflow.
ptrdiff_t rpl_re_search_2 (tolva::re_pattern_buffer *bufp, const char *string1, ptrdiff_t size1,
                           const char *string2, ptrdiff_t size2, ptrdiff_t start,
                           ptrdiff_t range, tolva::re_registers *regs, ptrdiff_t stop);
ptrdiff_t rpl_re_search (tolva::re_pattern_buffer *bufp, const char *string, ptrdiff_t size,
                         ptrdiff_t start, ptrdiff_t range, tolva::re_registers *regs);
