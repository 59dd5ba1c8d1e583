// The regular-expression matcher, a backtracking interpreter of compiled
// programs over text given in two parts (a buffer's text around its gap),
// and the search driver that tries it at the positions the fastmap admits.

#include "searching/regex_tolva.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "buffers/buffer.h"
#include "characters/category.h"
#include "characters/character.h"
#include "characters/chartab.h"
#include "lisp_library/fns_string.h"
#include "redisplay_output/redisplay.h"
#include "searching/syntax_state.h"

using tolva::re_pattern_buffer;
using tolva::re_registers;

// Runs a compiled pattern at one position, or looks forward or backward for a start where it
// matches, all in byte offsets that run on across both parts of the text. The search narrows the
// candidate starts by a required byte run, line starts and the fastmap, then hands each to the
// same internal matcher that the plain match entry uses. One stack keeps the places to go back to
// together with old group positions and loop counts, so a failure undoes what was done since.
// Counts and loop decisions are written into the program itself, which therefore changes as it
// runs. Callers get -1 for no match and -2 when that stack is full.
intmax_t tolva_re_max_failures = 40000;
// The object the byte offsets refer to when syntax is looked up: a string, or nil for the
// accessible part of the current buffer. It has to be set before a match or search starts, since
// both set up the syntax table from it.
lisp_value re_match_object;

namespace {

// ---- Program access ----

inline int
extract_number (const unsigned char *p)
{
  // The cast to 16 bits gives the sign: bytes F8 FF make 0xFFF8, which becomes -8, a backward
  // jump.
  return int16_t (uint16_t (p[0] | (p[1] << 8)));
}

// Counts are unsigned: an interval bound may be as large as 65535.
inline unsigned
extract_count (const unsigned char *p)
{
  return unsigned (p[0] | (p[1] << 8));
}

// Counts live in the program, so a caller going forward first pushes the old value with tag -1;
// the failure routine then writes it back through this same function.
inline void
store_count (unsigned char *p, unsigned n)
{
  p[0] = (unsigned char) (n & 0xFF);
  p[1] = (unsigned char) ((n >> 8) & 0xFF);
}

inline ptrdiff_t
jump_target (const unsigned char *prog, ptrdiff_t pc)
{
  // Offsets count from the byte after the offset field: a jump at 10 with offset -8 goes to 5. The
  // five-byte counting instructions use the same base, pc + 3, although a count follows their
  // offset.
  return pc + 3 + extract_number (prog + pc + 1);
}

inline bool
ascii_letter (int c)
{
  // Setting bit 0x20 folds upper case onto lower: 'A' (0x41) becomes 0x61, while '[' (0x5B)
  // becomes 0x7B and falls outside the range.
  return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}

// A character is lower case only if it is its own downcase and has a different upcase, so digits
// and other caseless characters are neither lower nor upper. A table that is not a char-table
// changes nothing.
bool
lowercasep (int c)
{
  lisp_value down = current_buffer->downcase_table, up = current_buffer->upcase_table;
  int d = CHAR_TABLE_P (down) ? char_table_translate (down, c) : c;
  int u = CHAR_TABLE_P (up) ? char_table_translate (up, c) : c;
  return d == c && u != c;
}

bool
uppercasep (int c)
{
  lisp_value down = current_buffer->downcase_table;
  return (CHAR_TABLE_P (down) ? char_table_translate (down, c) : c) != c;
}

// Whether the charset instruction at P accepts X (XORIG before
// translation); UNIBYTE means X is a byte value the bitmap decides.
bool
execute_charset (const unsigned char *p, int x, int xorig, bool unibyte, lisp_value translate)
{
  // The instruction is the opcode, a byte with the bitmap length in its low 7 bits, then the
  // bitmap. The high bit of that byte tells that class bits and a range table follow.
  bool not_p = p[0] == op_charset_not;
  int l = p[1] & 0x7F;
  bool found = false;
  // Bit X % 8 of byte X / 8 decides: 'A' (65) is bit 1 of byte 8. The bitmap may be cut short, so
  // a value at or beyond 8 * l counts as absent, and reading further would run into the next
  // instruction.
  if (unibyte && x < 256)
    found = x < 8 * l && ((p[2 + x / 8] >> (x % 8)) & 1);
  else if (p[1] & 0x80)
    {
      const unsigned char *t = p + 2 + l;
      unsigned bits = t[0] | (t[1] << 8);
      // With a translation, upper and lower each accept both cases. They test XORIG because X has
      // already been translated and may have lost its case.
      bool tr = !NILP (translate);
      if ((bits & BIT_MULTIBYTE)
          || (bits & BIT_ALNUM && (x < 128 ? ascii_letter (x) || (x >= '0' && x <= '9')
                                           : alphanumericp (x)))
          || (bits & BIT_ALPHA && (x < 128 ? ascii_letter (x) : alphabeticp (x)))
          || (bits & BIT_SPACE && SYNTAX (x) == syntax_class::whitespace)
          || (bits & BIT_BLANK && (x < 128 ? x == ' ' || x == '\t' : blankp (x)))
          || (bits & BIT_WORD && SYNTAX (x) == syntax_class::word)
          || (bits & BIT_UPPER && (uppercasep (xorig) || (tr && lowercasep (xorig))))
          || (bits & BIT_LOWER && (lowercasep (xorig) || (tr && uppercasep (xorig))))
          || (bits & BIT_PUNCT && (x < 128 ? x >= 33 && x <= 126 && !ascii_letter (x)
                                               && !(x >= '0' && x <= '9')
                                           : SYNTAX (x) != syntax_class::word))
          || (bits & BIT_GRAPH && (x < 256 ? (x >= 33 && x <= 126) || x >= 161 : graphicp (x)))
          || (bits & BIT_PRINT && (x < 256 ? (x >= 32 && x <= 126) || x >= 160
                                           : printablep (x))))
        found = true;
      else
        found = re_charset_ranges_contain (t, x);
    }
  // Inversion comes last and covers all paths, so a character outside the bitmap of an
  // op_charset_not without a range table is accepted.
  return found != not_p;
}

// ---- The subject ----

struct subject
{
  // Offsets 0 to size1 - 1 lie in s1 and the rest, up to total, in s2. Characters may be consumed
  // only up to stop, while the zero-width tests look as far as total, so text after stop still
  // counts as context.
  const unsigned char *s1, *s2;
  ptrdiff_t size1, size2, total, stop;
  bool mb;

  unsigned char
  at (ptrdiff_t d) const
  {
    eassert (0 <= d && d < total);
    return d < size1 ? s1[d] : s2[d - size1];
  }
  const unsigned char *
  addr (ptrdiff_t d) const
  {
    eassert (0 <= d && d < total);
    return d < size1 ? s1 + d : s2 + (d - size1);
  }

  // The character at D (D < total) and its length.
  int fetch (ptrdiff_t d, int *len) const
  {
    if (!mb)
      {
        *len = 1;
        return at (d);
      }
    // The bytes are read straight from one address, so a multibyte character must lie wholly
    // within one part.
    return string_char (addr (d), len);
  }

  // The start of the character before D (D > 0), not before its part.
  ptrdiff_t prev_start (ptrdiff_t d) const
  {
    ptrdiff_t p = d - 1;
    if (mb)
      {
        // The walk back ends at the start of the part holding the previous byte. With size1 = 5
        // and d = 7 it looks at offsets 6 and 5 and never steps into s1.
        ptrdiff_t part = p < size1 ? 0 : size1;
        while (p > part && !CHAR_HEAD_P (at (p)))
          p--;
      }
    return p;
  }

  // The character as the matcher compares it with character data: a
  // unibyte byte 0x80-0xFF stands for its raw-byte character.
  int fetch_char (ptrdiff_t d, int *len) const
  {
    int c = fetch (d, len);
    return mb ? c : UNIBYTE_TO_CHAR (c);
  }
};

inline int
re_translate (lisp_value translate, int c)
{
  return NILP (translate) ? c : char_table_translate (translate, c);
}

// The character position of byte offset D of the matched object, for the
// syntax state.
ptrdiff_t
syntax_charpos (ptrdiff_t d)
{
  if (STRINGP (re_match_object))
    return string_byte_to_char (re_match_object, d);
  // Buffer offsets start at the beginning of the accessible part, not of the buffer, hence the
  // added BEGV_BYTE.
  if (NILP (re_match_object))
    return BYTE_TO_CHAR (BEGV_BYTE () + d);
  return d;
}

// ---- The matcher ----

struct matcher
{
  // State of one match attempt; it must be filled in before run is called and is not reused. Group
  // vectors have ngroups + 1 elements so that group numbers index them directly, and -1 means not
  // set.
  re_pattern_buffer *bufp;
  subject s;
  ptrdiff_t pos;
  unsigned char *prog;
  ptrdiff_t pend;
  lisp_value translate;
  bool posix;
  ptrdiff_t ngroups;
  std::vector<ptrdiff_t> gstart, gend, best_start, best_end;
  // Each entry takes three slots. A failure point is (previous frame, resume offset, instruction),
  // a saved group is (start, end, group number), and a saved count is (value, its place in the
  // program, -1). The last slot tells the latter two apart.
  std::vector<intptr_t> fs;   // the failure stack
  size_t capacity = 20;
  // The stack size just after the newest failure point, or 0 when there is none. The point itself
  // is in the three slots below, and entries above it are the changes to undo before going back to
  // it.
  ptrdiff_t frame = 0;

  // The longest end found so far by a program that runs off its end, with the groups that belong
  // to it in best_start and best_end.
  bool best_recorded = false;
  ptrdiff_t best_d = 0;

  // The work done, in text bytes gone over plus one per failure, less the
  // distance from the start to where the match ended (added at the end):
  // redisplay charges it against its limit.
  ptrdiff_t steps = 0;

  // Make room for one more entry; false when the stack is full.
  bool reserve ()
  {
    if (fs.size () + 4 <= capacity)
      return true;
    // Twenty slots are allowed for each permitted failure, so 40000 gives a ceiling of 800000.
    // Capacity goes 20, 80, 320 and so on, with the last step cut to the ceiling.
    size_t cap_max = size_t (tolva_re_max_failures) * 20;
    if (capacity >= cap_max)
      return false;
    capacity = std::min (capacity * 4, cap_max);
    fs.reserve (capacity);
    return fs.size () + 4 <= capacity;
  }
  bool push3 (intptr_t a, intptr_t b, intptr_t c)
  {
    if (!reserve ())
      return false;
    fs.push_back (a);
    fs.push_back (b);
    fs.push_back (c);
    return true;
  }
  bool push_failure (ptrdiff_t resume, ptrdiff_t instr)
  {
    // The old frame is stored in the entry, which links the failure points into a chain from
    // newest to oldest. A resume of -1 means that the text position is left as it is on failure.
    if (!push3 (frame, resume, instr))
      return false;
    frame = ptrdiff_t (fs.size ());
    return true;
  }

  // Whether the loop whose failure points are marked MARKER has just gone
  // round without consuming anything: a failure point of it lies among
  // the newest ones that resume at D or nowhere.
  bool iteration_empty (ptrdiff_t marker, ptrdiff_t d) const
  {
    // Points are visited newest first. One that resumes elsewhere proves that text was consumed
    // since, so the search can stop there; -1 says nothing about the position and is passed over.
    for (ptrdiff_t f = frame; f > 0; f = fs[f - 3])
      {
        intptr_t resume = fs[f - 2];
        if (resume != d && resume != -1)
          return false;
        if (fs[f - 1] == marker)
          return true;
      }
    return false;
  }

  int syntax_at (ptrdiff_t d)
  {
    // With syntax properties in the text, the table in force depends on the position, so it is
    // brought up to date before the class is looked up.
    int len;
    int c = s.fetch_char (d, &len);
    if (parse_sexp_lookup_properties)
      update_syntax_table_at (syntax_charpos (d));
    return int (syntax_class_via_state (c));
  }
  int syntax_before (ptrdiff_t d)
  {
    int len;
    int c = s.fetch_char (s.prev_start (d), &len);
    // The character before D is one character position back, however many bytes it takes, so the
    // subtraction is done after the conversion to characters.
    if (parse_sexp_lookup_properties)
      update_syntax_table_at (syntax_charpos (d) - 1);
    return int (syntax_class_via_state (c));
  }
  int char_at (ptrdiff_t d)
  {
    int len;
    return s.fetch_char (d, &len);
  }
  int char_before (ptrdiff_t d)
  {
    int len;
    return s.fetch_char (s.prev_start (d), &len);
  }

  ptrdiff_t run (re_registers *regs);
  bool exact (ptrdiff_t pc, ptrdiff_t &d);
  bool back_ref (int n, ptrdiff_t &d);
  bool assertion (int op, ptrdiff_t d);
};

constexpr int WORD = int (syntax_class::word);
constexpr int SYMBOL = int (syntax_class::symbol);

// Match the op_exact at PC at D, advancing D.
bool
matcher::exact (ptrdiff_t pc, ptrdiff_t &d)
{
  // The length byte counts bytes, not characters. Only the text is translated below, so the
  // pattern's characters must already be in translated form.
  int n = prog[pc + 1];
  const unsigned char *p = prog + pc + 2, *pe = p + n;
  while (p < pe)
    {
      int pc_char, plen;
      if (bufp->multibyte)
        pc_char = string_char (p, &plen);
      else
        pc_char = *p, plen = 1;
      if (d >= s.stop)
        return false;
      if (s.mb)
        {
          // Against multibyte text, a pattern byte from 0x80 up is compared as its raw-byte
          // character, not as the character with that code.
          int pch = bufp->multibyte ? pc_char : UNIBYTE_TO_CHAR (pc_char);
          int len;
          int c = re_translate (translate, s.fetch (d, &len));
          if (c != pch)
            return false;
          d += len;
        }
      else
        {
          int b = s.at (d);
          // In unibyte text only ASCII bytes are translated, and a result that is neither ASCII
          // nor a raw byte is dropped, leaving the original byte.
          if (b < 0x80 && !NILP (translate))
            {
              int t = char_table_translate (translate, b);
              if (t < 0x80)
                b = t;
              else if (CHAR_BYTE8_P (t))
                b = CHAR_TO_BYTE8 (t);
            }
          // A multibyte pattern character that no single byte can stand for becomes -1, which no
          // text byte equals, so the match fails here.
          int want = bufp->multibyte ? (pc_char < 0x80 ? pc_char
                                        : CHAR_BYTE8_P (pc_char) ? CHAR_TO_BYTE8 (pc_char)
                                        : -1)
                                     : pc_char;
          if (b != want)
            return false;
          d += 1;
        }
      p += plen;
    }
  return true;
}

// Match a copy of group N's text at D, advancing D.
bool
matcher::back_ref (int n, ptrdiff_t &d)
{
  // A group that has not taken part in the match makes the reference fail, whereas a group that
  // matched empty text succeeds without moving D.
  if (n > ngroups || gend[n] < 0 || gstart[n] < 0)
    return false;
  ptrdiff_t a = gstart[n], ae = gend[n];
  if (NILP (translate))
    {
      // Without translation equal characters have equal bytes in the same text, so bytes are
      // compared without decoding, and at finds the right part for each side.
      for (; a < ae; a++, d++)
        if (d >= s.stop || s.at (d) != s.at (a))
          return false;
      return true;
    }
  while (a < ae)
    {
      if (d >= s.stop)
        return false;
      // Two characters that translate alike may differ in length, so each side advances by its
      // own.
      int la, ld;
      int ca = re_translate (translate, s.fetch_char (a, &la));
      int cd = re_translate (translate, s.fetch_char (d, &ld));
      if (ca != cd)
        return false;
      a += la;
      d += ld;
    }
  return a == ae;
}

// The zero-width tests of words and symbols at D.
bool
matcher::assertion (int op, ptrdiff_t d)
{
  // The limit here is total, not stop: a word running on past stop does not end at stop.
  ptrdiff_t total = s.total;
  switch (op)
    {
    case op_word_start:
      {
        if (d >= total || syntax_at (d) != WORD)
          return false;
        if (d == 0)
          return true;
        int c2 = char_at (d);
        int c1 = char_before (d);
        // Between two word characters there is normally no boundary. Only when one of them is
        // above 255 is word_boundary_p asked, so the inside of "ab" never counts as a word start.
        return syntax_before (d) != WORD || ((c1 > 255 || c2 > 255) && word_boundary_p (c1, c2));
      }
    case op_word_end:
      {
        if (d == 0 || total == 0 || syntax_before (d) != WORD)
          return false;
        if (d >= total)
          return true;
        int c1 = char_before (d);
        int c2 = char_at (d);
        return syntax_at (d) != WORD || ((c1 > 255 || c2 > 255) && word_boundary_p (c1, c2));
      }
    case op_word_boundary:
    case op_not_word_boundary:
      {
        bool boundary;
        // Both ends of the text count as boundaries whatever stands there, so op_word_boundary
        // succeeds even in empty text and op_not_word_boundary fails.
        if (d == 0 || d >= total)
          boundary = true;
        else
          {
            bool w1 = syntax_before (d) == WORD;
            bool w2 = syntax_at (d) == WORD;
            if (w1 != w2)
              boundary = true;
            else if (w1)
              {
                int c1 = char_before (d), c2 = char_at (d);
                boundary = (c1 > 255 || c2 > 255) && word_boundary_p (c1, c2);
              }
            else
              boundary = false;
          }
        return boundary == (op == op_word_boundary);
      }
    case op_symbol_start:
      {
        if (d >= total)
          return false;
        // Symbol edges treat word and symbol constituents as one class, so in "a_b", with the
        // underscore a symbol constituent, the only start is at the a.
        int c = syntax_at (d);
        if (c != WORD && c != SYMBOL)
          return false;
        if (d == 0)
          return true;
        int b = syntax_before (d);
        return b != WORD && b != SYMBOL;
      }
    case op_symbol_end:
      {
        if (d == 0 || total == 0)
          return false;
        int b = syntax_before (d);
        if (b != WORD && b != SYMBOL)
          return false;
        if (d >= total)
          return true;
        int c = syntax_at (d);
        return c != WORD && c != SYMBOL;
      }
    default:
      return false;
    }
}

// Interprets the program from pos and returns the length matched, -1 for no match or -2 when the
// failure stack is full. Each instruction either moves pc and perhaps d, or sets fail, which sends
// control to the failure routine after the switch. The registers are written only on success.
ptrdiff_t
matcher::run (re_registers *regs)
{
  ptrdiff_t d = pos;
  ptrdiff_t pc = 0;
  fs.reserve (capacity);
  // Moving D back means the text from there to D was gone over once.
  auto move_to = [&] (ptrdiff_t to) {
    steps += d - to;
    d = to;
  };

  for (;;)
    {
      // Inside the program and the text, and the failure stack made of
      // whole entries with its newest frame among them.
      eassert (0 <= pc && pc <= pend);
      eassert (pos <= d && d <= s.total);
      eassert (fs.size () % 3 == 0 && frame % 3 == 0 && size_t (frame) <= fs.size ()
               && fs.size () <= capacity);
      bool fail = false;
      if (pc == pend)
        {
          // Only a POSIX program reaches its end: keep looking for a
          // longer match while alternatives remain.
          if (d != s.stop)
            {
              // Only a strictly longer end replaces the best, so among equal lengths the first
              // found wins. An end at stop skips all this, since nothing can be longer.
              bool better = !best_recorded || d > best_d;
              if (frame > 0)
                {
                  if (better)
                    {
                      best_recorded = true;
                      best_d = d;
                      best_start = gstart;
                      best_end = gend;
                    }
                  fail = true;
                }
              else if (best_recorded && !better)
                {
                  // The last alternative ended no further than the recorded one, so the position
                  // and both group vectors go back to that match together.
                  move_to (best_d);
                  gstart = best_start;
                  gend = best_end;
                }
            }
          if (!fail)
            goto succeed;
        }
      else
        {
          int op = prog[pc];
          switch (op)
            {
            case op_no_op:
              pc += 1;
              break;
            case op_succeed:
              goto succeed;
            case op_exact:
              if (exact (pc, d))
                pc += 2 + prog[pc + 1];
              else
                fail = true;
              break;
            case op_any_char:
              {
                int len;
                // A newline is refused after translation, so a character that translates to
                // newline is refused too.
                if (d >= s.stop
                    || re_translate (translate, s.fetch_char (d, &len)) == '\n')
                  fail = true;
                else
                  d += len, pc += 1;
                break;
              }
            case op_charset:
            case op_charset_not:
              {
                if (d >= s.stop)
                  {
                    fail = true;
                    break;
                  }
                int len, x, xorig;
                bool unibyte;
                if (s.mb)
                  {
                    xorig = s.fetch (d, &len);
                    x = re_translate (translate, xorig);
                    // ASCII and raw bytes are looked up in the bitmap; other characters go to the
                    // class bits and the range table. A raw-byte character is first reduced to its
                    // byte so that it can index the bitmap.
                    unibyte = x < 0x80 || CHAR_BYTE8_P (x);
                    if (CHAR_BYTE8_P (x))
                      x = CHAR_TO_BYTE8 (x);
                  }
                else
                  {
                    len = 1;
                    xorig = x = s.at (d);
                    unibyte = true;
                    if (x < 0x80 && !NILP (translate))
                      {
                        int t = char_table_translate (translate, x);
                        if (t < 0x80)
                          x = t;
                      }
                  }
                const unsigned char *p = prog + pc;
                int l = p[1] & 0x7F;
                // With a range table the instruction holds two header bytes, the bitmap, two bytes
                // of class bits, a two-byte range count and six bytes a range: a 16-byte bitmap
                // and 2 ranges make 6 + 16 + 12 = 34.
                ptrdiff_t ilen = (p[1] & 0x80) ? 6 + l + 6 * (p[2 + l + 2] | (p[2 + l + 3] << 8))
                                               : 2 + l;
                if (execute_charset (p, x, xorig, unibyte, translate))
                  d += len, pc += ilen;
                else
                  fail = true;
                break;
              }
            case op_group_start:
              {
                int n = prog[pc + 1];
                // Both ends are saved before the start is overwritten. This is why op_group_end
                // pushes nothing: the entry made here already holds the end from the previous
                // pass.
                if (!push3 (gstart[n], gend[n], n))
                  return -2;
                gstart[n] = d;
                pc += 2;
                break;
              }
            case op_group_end:
              gend[prog[pc + 1]] = d;
              pc += 2;
              break;
            case op_back_ref:
              if (back_ref (prog[pc + 1], d))
                pc += 2;
              else
                fail = true;
              break;
            case op_line_start:
              // The test for d == 0 comes before the look at the previous byte, which would
              // otherwise be at offset -1. A newline is one byte in multibyte text too, so no
              // decoding is needed.
              if (s.total == 0 || d == 0 || s.at (d - 1) == '\n')
                pc += 1;
              else
                fail = true;
              break;
            case op_line_end:
              if (d >= s.total || s.at (d) == '\n')
                pc += 1;
              else
                fail = true;
              break;
            case op_text_start:
              if (d == 0)
                pc += 1;
              else
                fail = true;
              break;
            case op_text_end:
              if (d >= s.total)
                pc += 1;
              else
                fail = true;
              break;
            case op_jump:
              // Backward jumps go through here, so a loop that runs for long can still be
              // interrupted by the user.
              maybe_quit ();
              pc = jump_target (prog, pc);
              break;
            case op_fork:
              if (!push_failure (d, pc))
                return -2;
              pc += 3;
              break;
            case op_fork_keep_pos:
              // No position is kept, so on failure the match goes on at the jump target from
              // wherever the text position then is.
              if (!push_failure (-1, pc))
                return -2;
              pc += 3;
              break;
            case op_fork_loop:
            case op_fork_lazy_loop:
              {
                // Did the last iteration consume nothing?
                bool empty = iteration_empty (op == op_fork_loop ? pc : pc - 1, d);
                if (op == op_fork_loop)
                  {
                    // Leaving after an empty pass, and without a new failure point, is what ends a
                    // loop whose body can match nothing; otherwise it would go round at the same
                    // position forever.
                    if (empty)
                      pc = jump_target (prog, pc);
                    else if (!push_failure (d, pc))
                      return -2;
                    else
                      pc += 3;
                  }
                else
                  {
                    // A lazy loop goes on to what follows first and enters its body only on
                    // failure. After an empty pass no point is pushed, so the body is not tried
                    // again from the same place.
                    if (!empty && !push_failure (d, pc))
                      return -2;
                    pc += 3;
                  }
                break;
              }
            case op_fork_auto:
              {
                // Decided on first execution and written over the opcode, so later passes and
                // later matches skip the analysis. pc stays put, and the next turn of the main
                // loop runs the new opcode.
                ptrdiff_t exit = jump_target (prog, pc);
                if (re_loop_exclusive_p (bufp, pc + 3, exit))
                  {
                    prog[pc] = op_fork_keep_pos;
                    // The loop's closing jump now returns to the body.
                    unsigned char *j = prog + exit - 3;
                    // Adding 3 makes the jump skip the fork: with the fork at 0 and the jump at 5,
                    // offset -8 led to 0 and -5 leads to 3. The single failure point pushed on
                    // entry then serves the whole loop.
                    int off = extract_number (j + 1) + 3;
                    j[1] = (unsigned char) (off & 0xFF);
                    j[2] = (unsigned char) ((off >> 8) & 0xFF);
                  }
                else
                  prog[pc] = op_fork;
                break;
              }
            case op_min_count:
              {
                // While the count is above zero the body is compulsory and no way out is pushed.
                // From zero on this acts like op_fork_loop: a count of 2 gives passes with 2 and
                // 1, then optional ones.
                unsigned n = extract_count (prog + pc + 3);
                if (n == 0)
                  {
                    if (iteration_empty (pc, d))
                      pc = jump_target (prog, pc);
                    else if (!push_failure (d, pc))
                      return -2;
                    else
                      pc += 5;
                  }
                else
                  {
                    // The old count goes on the stack before it is lowered, so that backing up to
                    // a point before this pass also gives the pass back.
                    if (!push3 (n, pc + 3, -1))
                      return -2;
                    store_count (prog + pc + 3, n - 1);
                    pc += 5;
                  }
                break;
              }
            case op_count_jump:
              {
                // Jumps back as many times as the count says, then falls through: with a count of
                // 2 it jumps twice, leaving 0, and the third arrival goes on at pc + 5.
                unsigned n = extract_count (prog + pc + 3);
                if (n > 0)
                  {
                    if (!push3 (n, pc + 3, -1))
                      return -2;
                    store_count (prog + pc + 3, n - 1);
                    maybe_quit ();
                    pc = jump_target (prog, pc);
                  }
                else
                  pc += 5;
                break;
              }
            case op_set_count:
              {
                // The offset leads to the count field of another instruction, not to an
                // instruction to run. Setting it on entry matters because an earlier match or pass
                // leaves its used-up count in the program.
                ptrdiff_t field = jump_target (prog, pc);
                if (!push3 (extract_count (prog + field), field, -1))
                  return -2;
                store_count (prog + field, extract_count (prog + pc + 3));
                pc += 5;
                break;
              }
            case op_word_start:
            case op_word_end:
            case op_word_boundary:
            case op_not_word_boundary:
            case op_symbol_start:
            case op_symbol_end:
              if (assertion (op, d))
                pc += 1;
              else
                fail = true;
              break;
            case op_syntax:
            case op_not_syntax:
              {
                if (d >= s.stop)
                  {
                    fail = true;
                    break;
                  }
                // The class is looked up before the length is fetched, and D moves only if the
                // test succeeds, so a failing test leaves the position unchanged.
                bool is = syntax_at (d) == prog[pc + 1];
                if (is == (op == op_syntax))
                  {
                    int len;
                    s.fetch (d, &len);
                    d += len;
                    pc += 2;
                  }
                else
                  fail = true;
                break;
              }
            case op_category:
            case op_not_category:
              {
                if (d >= s.stop)
                  {
                    fail = true;
                    break;
                  }
                int len;
                int c = s.fetch_char (d, &len);
                if (char_has_category (c, prog[pc + 1]) == (op == op_category))
                  d += len, pc += 2;
                else
                  fail = true;
                break;
              }
            case op_at_point:
              if (BEGV_BYTE () + d == PT_BYTE ())
                pc += 1;
              else
                fail = true;
              break;
            default:
              eassert (false);
              fail = true;
              break;
            }
        }

      if (!fail)
        continue;

      // The failure routine: back to the latest failure point.
      steps++;
      for (;;)
        {
          maybe_quit ();
          // No alternatives remain. If a longest end was recorded the match still succeeds with
          // it; if not, the text gone over is added to the work count before giving up.
          if (frame == 0)
            {
              if (!best_recorded)
                {
                  steps += d - pos;
                  return -1;
                }
              move_to (best_d);
              gstart = best_start;
              gend = best_end;
              goto succeed;
            }
          // Changes made after the failure point are undone newest first, so the oldest value is
          // written last: a count lowered from 3 to 2 to 1 is set to 2 and then back to 3.
          while (ptrdiff_t (fs.size ()) > frame)
            {
              intptr_t tag = fs.back ();
              intptr_t b = fs[fs.size () - 2];
              intptr_t a = fs[fs.size () - 3];
              fs.resize (fs.size () - 3);
              if (tag == -1)
                store_count (prog + b, unsigned (a));
              else
                gstart[tag] = a, gend[tag] = b;
            }
          eassert (frame >= 3 && size_t (frame) == fs.size ());
          intptr_t instr = fs[frame - 1];
          intptr_t resume = fs[frame - 2];
          ptrdiff_t prev = fs[frame - 3];
          eassert (0 <= instr && instr < pend && prev < frame && resume >= -1);
          fs.resize (frame - 3);
          frame = prev;
          int iop = prog[instr];
          // This entry is only the marker left by a lazy loop for iteration_empty, not an
          // alternative, so the next older point is tried instead.
          if (iop == op_no_op)
            continue;
          if (iop == op_fork_lazy_loop)
            {
              // The marker is pushed before the body runs so that the next arrival at the lazy
              // fork can tell whether anything was consumed. The byte at instr - 1 has to be
              // op_no_op for the entry to be passed over later.
              if (!push_failure (resume, instr - 1))
                return -2;
              move_to (resume);
              pc = jump_target (prog, instr);
              break;
            }
          if (resume != -1)
            move_to (resume);
          pc = jump_target (prog, instr);
          break;
        }
    }

 succeed:
  // The moves back, added up so far, plus the final distance give the bytes gone over going
  // forward: 10 ahead, back to 4 and on to 6 makes 6 + 6 = 12, plus one for the failure.
  steps += d - pos;
  if (regs)
    {
      ptrdiff_t need = ngroups + 1;
      // Unallocated registers get at least 30 slots and become growable. Growable ones grow by
      // half or to the need, whichever is larger: 30 slots with 40 needed become 45. In any other
      // mode the arrays keep their size and groups that do not fit are left out.
      if (bufp->register_mode == registers_unallocated)
        {
          regs->num_regs = std::max (ptrdiff_t (30), need);
          regs->start = static_cast<ptrdiff_t *> (xmalloc (regs->num_regs * sizeof (ptrdiff_t)));
          regs->end = static_cast<ptrdiff_t *> (xmalloc (regs->num_regs * sizeof (ptrdiff_t)));
          bufp->register_mode = registers_growable;
        }
      else if (bufp->register_mode == registers_growable && regs->num_regs < need)
        {
          ptrdiff_t n = std::max (need, regs->num_regs + regs->num_regs / 2);
          regs->start = static_cast<ptrdiff_t *> (xrealloc (regs->start, n * sizeof (ptrdiff_t)));
          regs->end = static_cast<ptrdiff_t *> (xrealloc (regs->end, n * sizeof (ptrdiff_t)));
          regs->num_regs = n;
        }
      if (regs->num_regs > 0)
        {
          regs->start[0] = pos;
          regs->end[0] = d;
          ptrdiff_t g = 1;
          for (; g <= ngroups && g < regs->num_regs; g++)
            {
              // A group counts as matched only when both ends are set. Otherwise both its
              // registers get -1, as do the slots beyond the last group, so that no values of an
              // earlier match remain.
              bool matched = gend[g] >= 0 && gstart[g] >= 0;
              regs->start[g] = matched ? gstart[g] : -1;
              regs->end[g] = matched ? gend[g] : -1;
            }
          for (; g < regs->num_regs; g++)
            regs->start[g] = regs->end[g] = -1;
        }
    }
  return d - pos;
}

// Works on the buffer passed when the unwind was recorded, since another buffer may be current by
// the time it runs.
void
unwind_re_match (void *arg)
{
  static_cast<buffer *> (arg)->text->inhibit_shrinking = false;
}

// Set up the subject from the caller's two parts.
subject
make_subject (const re_pattern_buffer *bufp, const char *string1, ptrdiff_t size1,
              const char *string2, ptrdiff_t size2, ptrdiff_t stop)
{
  // Text given only as a first part is moved to the second, so that size1 is 0 and one-part text
  // always lies in s2.
  if (string1 && size2 == 0)
    {
      string2 = string1;
      size2 = size1;
      string1 = nullptr;
      size1 = 0;
    }
  subject s;
  s.s1 = reinterpret_cast<const unsigned char *> (string1);
  s.s2 = reinterpret_cast<const unsigned char *> (string2);
  s.size1 = size1;
  s.size2 = size2;
  s.total = size1 + size2;
  s.stop = stop;
  s.mb = bufp->target_multibyte;
  return s;
}

// Makes one attempt at POS and returns what run returned. Search and match both come through here,
// so keeping the text in place and charging redisplay happen for each attempt.
ptrdiff_t
re_match_2_internal (re_pattern_buffer *bufp, const subject &s, ptrdiff_t pos,
                     re_registers *regs)
{
  specpdl_ref count = SPECPDL_INDEX ();
  // The matcher holds positions into the buffer text: keep it in place.
  if (!current_buffer->text->inhibit_shrinking)
    {
      // Only a match that finds the flag clear sets it and records its removal. A nested match
      // leaves it alone, or it would release the text while the outer one still runs.
      current_buffer->text->inhibit_shrinking = true;
      record_unwind_protect_ptr (unwind_re_match, current_buffer);
    }
  matcher m;
  m.bufp = bufp;
  m.s = s;
  m.pos = pos;
  m.prog = bufp->program;
  m.pend = ptrdiff_t (bufp->used);
  m.translate = bufp->translate;
  m.ngroups = ptrdiff_t (bufp->group_count);
  m.gstart.assign (m.ngroups + 1, -1);
  m.gend.assign (m.ngroups + 1, -1);
  ptrdiff_t r = m.run (regs);
  unbind_to (count, Qnil);
  // A long match run by redisplay (from a hook or a display property)
  // counts against the window's work limit.
  if (max_redisplay_ticks > 0 && r != -2 && m.steps > 0)
    update_redisplay_ticks (int (std::min<ptrdiff_t> (m.steps / 50 + 1, INT_MAX)), nullptr);
  return r;
}

}   // namespace

// Matches at POS only, without searching, and returns the number of bytes matched. The syntax
// table has to be set up for this position before the matcher asks for syntax classes.
ptrdiff_t
rpl_re_match_2 (re_pattern_buffer *bufp, const char *string1, ptrdiff_t size1,
                const char *string2, ptrdiff_t size2, ptrdiff_t pos, re_registers *regs,
                ptrdiff_t stop)
{
  re_setup_syntax_table_for_object (re_match_object, pos);
  subject s = make_subject (bufp, string1, size1, string2, size2, stop);
  return re_match_2_internal (bufp, s, pos, regs);
}

// ---- The search driver ----

namespace {

// The fastmap byte of the character at D, translated.
inline bool
fastmap_admits (const re_pattern_buffer *bufp, const subject &s, ptrdiff_t d, int *len)
{
  const unsigned char *fastmap = bufp->fastmap;
  if (!s.mb)
    {
      *len = 1;
      // A byte from 0x80 up is translated as its raw-byte character, and a result that is not a
      // single byte leaves the byte as it was.
      int b = s.at (d);
      if (!NILP (bufp->translate))
        {
          int t = char_table_translate (bufp->translate, UNIBYTE_TO_CHAR (b));
          if (t < 0x80)
            b = t;
          else if (CHAR_BYTE8_P (t))
            b = CHAR_TO_BYTE8 (t);
        }
      return fastmap[b];
    }
  int c = s.fetch (d, len);
  if (!NILP (bufp->translate))
    {
      // The fastmap is indexed by first bytes, so the translated character is encoded again and
      // its leading byte is looked up. D must be before total, as a character is read there.
      c = char_table_translate (bufp->translate, c);
      unsigned char buf[MAX_MULTIBYTE_LENGTH];
      CHAR_STRING (c, buf);
      return fastmap[buf[0]];
    }
  return fastmap[*s.addr (d)];
}

// The first byte at or after P before END that is one of the N bytes
// in SET, or END.
const unsigned char *
scan_bytes (const unsigned char *p, const unsigned char *end, const unsigned char *set, int n)
{
  if (n == 1)
    {
      const void *r = memchr (p, set[0], size_t (end - p));
      return r ? static_cast<const unsigned char *> (r) : end;
    }
  // With two bytes sought, the second is used twice, so the same three comparisons serve for two
  // and for three.
  unsigned char a = set[0], b = set[1], c = n == 3 ? set[2] : set[1];
#ifdef __SSE2__
  // Sixteen bytes at a time: the bytes sought are usually rare, so the
  // scan is bound by memory as memchr is.
  __m128i va = _mm_set1_epi8 (static_cast<char> (a));
  __m128i vb = _mm_set1_epi8 (static_cast<char> (b));
  __m128i vc = _mm_set1_epi8 (static_cast<char> (c));
  for (; end - p >= 16; p += 16)
    {
      __m128i x = _mm_loadu_si128 (reinterpret_cast<const __m128i *> (p));
      __m128i hit = _mm_or_si128 (_mm_or_si128 (_mm_cmpeq_epi8 (x, va), _mm_cmpeq_epi8 (x, vb)),
                                  _mm_cmpeq_epi8 (x, vc));
      // Bit i of the mask stands for byte i of the block, so the lowest set bit is the first hit.
      // Fewer than 16 remaining bytes are left to the plain loop, which keeps the load from
      // reading past END.
      if (unsigned mask = unsigned (_mm_movemask_epi8 (hit)))
        return p + __builtin_ctz (mask);
    }
#endif
  for (; p < end; p++)
    if (*p == a || *p == b || *p == c)
      break;
  return p;
}

// The first place at or after FROM where the N bytes at LIT stand in S
// (across the join of its two parts too), or -1.
ptrdiff_t
find_bytes (const subject &s, ptrdiff_t from, const unsigned char *lit, size_t n)
{
  if (from < s.size1)
    {
      // The order first part, join, second part makes the result the earliest place at or after
      // FROM.
      const void *r = memmem (s.s1 + from, size_t (s.size1 - from), lit, n);
      if (r)
        return static_cast<const unsigned char *> (r) - s.s1;
      // Across the join: the last bytes of the first part and the first
      // of the second.
      ptrdiff_t a = std::max (from, s.size1 - ptrdiff_t (n) + 1);
      // The window holds at most n - 1 bytes from each side, so any hit in it crosses the join:
      // with size1 = 10 and n = 4 it covers offsets 7 to 12. N must not exceed the size of the
      // required array.
      unsigned char join[2 * sizeof re_pattern_buffer::required];
      ptrdiff_t k = 0;
      for (ptrdiff_t d = a; d < std::min (s.total, s.size1 + ptrdiff_t (n) - 1); d++)
        join[k++] = s.at (d);
      if ((r = memmem (join, size_t (k), lit, n)))
        return a + (static_cast<const unsigned char *> (r) - join);
      from = s.size1;
    }
  const void *r = memmem (s.s2 + (from - s.size1), size_t (s.total - from), lit, n);
  return r ? s.size1 + (static_cast<const unsigned char *> (r) - s.s2) : -1;
}

// The start of the line holding D, not before FLOOR.
ptrdiff_t
line_beginning (const subject &s, ptrdiff_t d, ptrdiff_t floor)
{
  while (d > floor)
    {
      // Each part is searched backward by itself, and base is set so that base plus an offset is
      // the byte's address. The byte at D is not looked at, so a newline there belongs to the line
      // it ends.
      ptrdiff_t part = d > s.size1 ? std::max (floor, s.size1) : floor;
      const unsigned char *base = d > s.size1 ? s.s2 - s.size1 : s.s1;
      const void *r = memrchr (base + part, '\n', size_t (d - part));
      // The result is one past the newline: for "ab\ncd" with d = 4 and floor 0 the newline is at
      // 2 and the line starts at 3.
      if (r)
        return static_cast<const unsigned char *> (r) - base + 1;
      d = part;
    }
  return floor;
}

}   // namespace

// Tries starts from START to START + RANGE, both included, going backward when RANGE is negative,
// and returns the start that matched, -1 for none or -2 when the failure stack is full. START plus
// RANGE stays fixed as both change, so RANGE is always the distance left.
ptrdiff_t
rpl_re_search_2 (re_pattern_buffer *bufp, const char *string1, ptrdiff_t size1,
                 const char *string2, ptrdiff_t size2, ptrdiff_t start, ptrdiff_t range,
                 re_registers *regs, ptrdiff_t stop)
{
  subject s = make_subject (bufp, string1, size1, string2, size2, stop);
  ptrdiff_t total = s.total;
  if (start < 0 || start > total)
    return -1;
  if (start + range < 0)
    range = -start;
  else if (start + range > total)
    range = total - start;

  const unsigned char *prog = bufp->program;
  if (bufp->used > 0 && prog[0] == op_text_start && range > 0)
    {
      // Such a program can match only at offset 0, so a forward search makes at most one attempt.
      if (start > 0)
        return -1;
      range = 0;
    }
  if (bufp->used > 0 && prog[0] == op_at_point && range > 0)
    {
      // No start after point can match, so the search ends at point, and fails at once if point
      // lies before START.
      range = PT_BYTE () - (BEGV_BYTE () + start);
      if (range < 0)
        return -1;
    }

  unsigned char *fastmap = bufp->fastmap;
  // The fastmap is computed when first needed. Without one, candidates are not filtered by first
  // byte.
  if (fastmap && !bufp->fastmap_valid)
    re_compile_fastmap (bufp);

  // The bytes a plain byte scan looks for, when there are few.  Multibyte
  // text qualifies when the fastmap admits no continuation byte: every
  // byte the scan stops at then starts a character.
  unsigned char set[3];
  int nset = 0;
  // A translation rules out the scan, because the fastmap then describes translated characters and
  // not the bytes in the text.
  bool byte_scan = fastmap && NILP (bufp->translate);
  if (byte_scan && s.mb)
    for (int b = 0x80; b < 0xC0; b++)
      if (fastmap[b])
        {
          byte_scan = false;
          break;
        }
  if (byte_scan)
    {
      for (int b = 0; b < 256; b++)
        if (fastmap[b])
          {
            if (nset == 3)
              {
                // Four stands for too many: the three-byte scan is then skipped and a loop over
                // the fastmap is used.
                nset = 4;
                break;
              }
            set[nset++] = (unsigned char) b;
          }
    }

  re_setup_syntax_table_for_object (re_match_object, start);
  bool line_start = bufp->used > 0 && prog[0] == op_line_start;
  // Going forward, a run of bytes every match holds is found first: past
  // its last place nothing can match, and a match within one line cannot
  // start before that line.
  bool required = bufp->required_len > 0 && range > 0 && NILP (bufp->translate);
  ptrdiff_t required_at = -1;

  for (;;)
    {
      if (required && range > 0)
        {
          // The place found stays good until START passes it, so the text is not searched again
          // for each candidate.
          if (required_at < start)
            {
              required_at = find_bytes (s, start, bufp->required, bufp->required_len);
              if (required_at < 0)
                return -1;
            }
          if (bufp->within_line)
            {
              // In "aaa\nbbb foo" with "foo" required and start 0, the run is at 8 and its line
              // begins at 4, so start moves to 4 and range shrinks by 4. If that passes the end of
              // the range, no allowed start is left.
              ptrdiff_t from = line_beginning (s, required_at, start);
              if (from - start > range)
                return -1;
              range -= from - start;
              start = from;
            }
        }
      bool try_here = true;
      if (line_start && start > 0 && s.at (start - 1) != '\n')
        try_here = false;
      else if (fastmap && start < total && !bufp->can_be_empty)
        {
          if (range > 0)
            {
              ptrdiff_t limit = start + range;
              // The scans use plain pointers, which are good within one part only, so they stop at
              // the join and a later turn of the loop goes on from there.
              if (start < s.size1 && limit > s.size1)
                limit = s.size1;
              ptrdiff_t d = start;
              if (nset >= 1 && nset <= 3)
                {
                  const unsigned char *p = s.addr (d);
                  const unsigned char *r = scan_bytes (p, p + (limit - d), set, nset);
                  d += r - p;
                }
              else if (byte_scan)
                {
                  const unsigned char *p = s.addr (d), *r = p, *end = p + (limit - d);
                  while (r < end && !fastmap[*r])
                    r++;
                  d += r - p;
                }
              else
                while (d < limit)
                  {
                    int len;
                    if (fastmap_admits (bufp, s, d, &len))
                      break;
                    d += len;
                  }
              range -= d - start;
              start = d;
              int len;
              // The scan may have stopped at its limit and not at a hit, so the position is tested
              // again before a full attempt is spent on it.
              if (start < total && !fastmap_admits (bufp, s, start, &len))
                try_here = false;
            }
          else
            {
              int len;
              if (!fastmap_admits (bufp, s, start, &len))
                try_here = false;
            }
        }
      // At the end of the text a pattern that cannot match empty has nothing to consume. Only a
      // backward search, with range still negative, goes on from there.
      if (range >= 0 && fastmap && !bufp->can_be_empty && start == total)
        return -1;
      if (try_here)
        {
          ptrdiff_t r = re_match_2_internal (bufp, s, start, regs);
          if (r >= 0)
            return start;
          if (r == -2)
            return -2;
        }
      if (range == 0)
        return -1;
      if (range > 0)
        {
          // Moves on by a whole character so that no attempt starts inside one. If that would pass
          // the end of the range, the search is over.
          int len = 1;
          if (s.mb && start < total)
            len = BYTES_BY_CHAR_HEAD (s.at (start));
          if (range - len < 0)
            return -1;
          start += len;
          range -= len;
        }
      else
        {
          // Steps back one byte and then on to a character head. Passing the bound makes range
          // positive: with -1 left and a three-byte character before, it becomes 2 and the search
          // ends.
          start -= 1;
          range += 1;
          if (s.mb)
            while (start > 0 && !CHAR_HEAD_P (s.at (start)))
              {
                start -= 1;
                range += 1;
              }
          if (range > 0)
            return -1;
        }
    }
}

// Searches one contiguous string, passed as the second part with an empty first, and lets matches
// run to its end.
ptrdiff_t
rpl_re_search (re_pattern_buffer *bufp, const char *string, ptrdiff_t size, ptrdiff_t start,
               ptrdiff_t range, re_registers *regs)
{
  return rpl_re_search_2 (bufp, nullptr, 0, string, size, start, range, regs, size);
}
