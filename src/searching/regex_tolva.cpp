// The regular-expression compiler: pattern text to the byte program that
// the matcher interprets, in one pass; plus the character classes and the
// analysis walk that decides empty loops and loop exclusivity.

#include "searching/regex_tolva.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "buffers/buffer.h"
#include "characters/category.h"
#include "characters/character.h"
#include "characters/chartab.h"
#include "searching/syntax.h"

using tolva::re_pattern_buffer;
using tolva::re_registers;

// ---- Error texts ----

enum reg_errcode
{
  // The values index re_error_msgid, so both lists must keep the same order and length: REG_EBRACK
  // is 7 and picks the eighth text, "Unmatched [ or [^". REG_BADBR and REG_ESIZEBR are distinct
  // codes that share one wording.
  REG_NOERROR, REG_NOMATCH, REG_BADPAT, REG_ECOLLATE, REG_ECTYPE, REG_EESCAPE,
  REG_ESUBREG, REG_EBRACK, REG_EPAREN, REG_EBRACE, REG_BADBR, REG_ERANGE, REG_ESPACE,
  REG_BADRPT, REG_EEND, REG_ESIZE, REG_ERPAREN, REG_ERANGEX, REG_ESIZEBR,
};

static const char *const re_error_msgid[] = {
  "Success",
  "No match",
  "Invalid regular expression",
  "Invalid collation character",
  "Invalid character class name",
  "Trailing backslash",
  "Invalid back reference",
  "Unmatched [ or [^",
  "Unmatched ( or \\(",
  "Unmatched \\{",
  "Invalid content of \\{\\}",
  "Invalid range end",
  "Memory exhausted",
  "Invalid preceding regular expression",
  "Premature end of regular expression",
  "Regular expression too big",
  "Unmatched ) or \\)",
  "Range striding over charsets",
  "Invalid content of \\{\\}",
};

// ---- Character classes ----

namespace {

// RECC_ERROR has to stay 0. re_wctype_parse returns it for an unknown name and -1 when there is no
// class syntax at all, and bracket takes only positive results as real classes.
enum re_wctype
{
  RECC_ERROR, RECC_ALNUM, RECC_ALPHA, RECC_WORD, RECC_GRAPH, RECC_PRINT, RECC_LOWER,
  RECC_UPPER, RECC_PUNCT, RECC_CNTRL, RECC_DIGIT, RECC_XDIGIT, RECC_BLANK, RECC_SPACE,
  RECC_MULTIBYTE, RECC_NONASCII, RECC_ASCII, RECC_UNIBYTE,
};

struct class_name
{
  const char *name;
  int number;
  // Stored in a charset instruction so that charset_contains can test characters its bitmap does
  // not cover. Zero means the class adds nothing beyond the bitmap, as for digit; multibyte and
  // nonascii share one bit.
  unsigned bit;
};

constexpr class_name class_names[] = {
  { "alnum", RECC_ALNUM, BIT_ALNUM }, { "alpha", RECC_ALPHA, BIT_ALPHA },
  { "word", RECC_WORD, BIT_WORD }, { "graph", RECC_GRAPH, BIT_GRAPH },
  { "print", RECC_PRINT, BIT_PRINT }, { "lower", RECC_LOWER, BIT_LOWER },
  { "upper", RECC_UPPER, BIT_UPPER }, { "punct", RECC_PUNCT, BIT_PUNCT },
  { "cntrl", RECC_CNTRL, 0 }, { "digit", RECC_DIGIT, 0 }, { "xdigit", RECC_XDIGIT, 0 },
  { "blank", RECC_BLANK, BIT_BLANK }, { "space", RECC_SPACE, BIT_SPACE },
  { "multibyte", RECC_MULTIBYTE, BIT_MULTIBYTE }, { "nonascii", RECC_NONASCII, BIT_MULTIBYTE },
  { "ascii", RECC_ASCII, 0 }, { "unibyte", RECC_UNIBYTE, 0 },
};

unsigned
class_bit (int cls)
{
  for (const class_name &n : class_names)
    if (n.number == cls)
      return n.bit;
  return 0;
}

// Setting bit 0x20 folds the two cases together, and the neighbours of the letters still fall
// outside: `@' becomes 0x60, just below `a', and `[' becomes 0x7B, just above `z'.
bool ascii_letter (int c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool ascii_digit (int c) { return c >= '0' && c <= '9'; }

}   // namespace

// Recognises "[:name:]" at *P within LEN bytes. Without the opening or the closing pair it returns
// -1 and leaves *P alone, so the caller can read the `[' as an ordinary member. Otherwise *P moves
// past the closing "]" even if the name is unknown and the answer is RECC_ERROR. For "[:digit:]"
// the scan stops at i = 7, the name is 5 bytes long and *P advances by 9.
int
re_wctype_parse (const unsigned char **p, ptrdiff_t len)
{
  const unsigned char *s = *p;
  if (len < 4 || s[0] != '[' || s[1] != ':')
    return -1;
  ptrdiff_t i = 2;
  for (; i + 1 < len; i++)
    if (s[i] == ':' && s[i + 1] == ']')
      break;
  if (i + 1 >= len)
    return -1;
  *p = s + i + 2;
  size_t namelen = size_t (i - 2);
  for (const class_name &n : class_names)
    if (strlen (n.name) == namelen && !memcmp (n.name, s + 2, namelen))
      return n.number;
  return RECC_ERROR;
}

// Case tests through the current buffer's case tables.
static bool
lowercasep (int c)
{
  lisp_value down = current_buffer->downcase_table, up = current_buffer->upcase_table;
  int d = CHAR_TABLE_P (down) ? char_table_translate (down, c) : c;
  int u = CHAR_TABLE_P (up) ? char_table_translate (up, c) : c;
  // Both tests are needed: a digit is also unchanged by downcasing, and only the existence of a
  // different upper-case form tells a lower-case letter from a caseless character.
  return d == c && u != c;
}

// One table is enough here, since a character that downcasing changes is upper case by that fact.
// With no case table the character maps to itself and the answer is false.
static bool
uppercasep (int c)
{
  lisp_value down = current_buffer->downcase_table;
  return (CHAR_TABLE_P (down) ? char_table_translate (down, c) : c) != c;
}

// Codes below 128, or up to 255 for graph and print, are mostly decided by arithmetic, the rest by
// the character tables. Word, space and non-ASCII punct go through SYNTAX, and lower and upper
// through the current buffer, so the same C and CLS can give another answer in another buffer.
bool
re_iswctype (int c, int cls)
{
  switch (cls)
    {
    case RECC_ALNUM: return c < 128 ? ascii_letter (c) || ascii_digit (c) : alphanumericp (c);
    case RECC_ALPHA: return c < 128 ? ascii_letter (c) : alphabeticp (c);
    case RECC_WORD: return SYNTAX (c) == syntax_class::word;
    case RECC_GRAPH: return c <= 255 ? (c >= 33 && c <= 126) || c >= 161 : graphicp (c);
    case RECC_PRINT: return c <= 255 ? (c >= 32 && c <= 126) || c >= 160 : printablep (c);
    case RECC_LOWER: return lowercasep (c);
    case RECC_UPPER: return uppercasep (c);
    case RECC_PUNCT:
      return c < 128 ? c >= 33 && c <= 126 && !ascii_letter (c) && !ascii_digit (c)
                     : SYNTAX (c) != syntax_class::word;
    case RECC_CNTRL: return c < 32;
    case RECC_DIGIT: return ascii_digit (c);
    case RECC_XDIGIT:
      return c <= 255 && (ascii_digit (c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'));
    case RECC_BLANK: return c < 128 ? c == ' ' || c == '\t' : blankp (c);
    case RECC_SPACE: return SYNTAX (c) == syntax_class::whitespace;
    case RECC_MULTIBYTE: return c > 255;
    case RECC_NONASCII: return c >= 128;
    case RECC_ASCII: return c < 128;
    case RECC_UNIBYTE: return c < 256;
    default: return false;
    }
}

// ---- Program access ----

static inline int
extract_number (const unsigned char *p)
{
  // Numbers in the program are 16 bits, low byte first, and signed so that jumps can go backward:
  // the bytes FD FF read as -3. The narrowing to int16_t does the sign extension.
  return int16_t (uint16_t (p[0] | (p[1] << 8)));
}

static inline void
store_number (unsigned char *p, int n)
{
  p[0] = (unsigned char) (n & 0xFF);
  p[1] = (unsigned char) ((n >> 8) & 0xFF);
}

// Length of a charset instruction at P.
static ptrdiff_t
charset_length (const unsigned char *p)
{
  // The second byte holds the bitmap length in its low 7 bits and, in its top bit, whether a table
  // follows: two bytes of class bits, two of range count, then six per range. With a 4-byte bitmap
  // and one range that makes 2 + 4 + 4 + 6 = 16 bytes.
  int l = p[1] & 0x7F;
  if (!(p[1] & 0x80))
    return 2 + l;
  int nranges = p[2 + l + 2] | (p[2 + l + 3] << 8);
  return 6 + l + 6 * ptrdiff_t (nranges);
}

// Whether the charset instruction P contains C (its untranslated form
// too), as the matcher tests it.
static bool
charset_contains (const unsigned char *p, int c, bool unibyte)
{
  bool not_p = p[0] == op_charset_not;
  int l = p[1] & 0x7F;
  bool found = false;
  // The bitmap answers for ASCII, for anything in unibyte matching and for raw bytes, which are
  // looked up under their byte value. Other characters get -1 and can only be found through the
  // class bits or the ranges.
  int bitpos = c < 128 || unibyte ? c : CHAR_BYTE8_P (c) ? CHAR_TO_BYTE8 (c) : -1;
  if (bitpos >= 0 && bitpos < 256 && (c < 128 || unibyte || CHAR_BYTE8_P (c)))
    found = bitpos / 8 < l && (p[2 + bitpos / 8] >> (bitpos % 8)) & 1;
  else if (p[1] & 0x80)
    {
      // Without the table flag there are no bytes here to read. The class bits are tried first and
      // the ranges only if none of them accepts C.
      const unsigned char *t = p + 2 + l;
      unsigned bits = t[0] | (t[1] << 8);
      if ((bits & BIT_WORD && re_iswctype (c, RECC_WORD))
          || (bits & BIT_LOWER && re_iswctype (c, RECC_LOWER))
          || (bits & BIT_PUNCT && re_iswctype (c, RECC_PUNCT))
          || (bits & BIT_SPACE && re_iswctype (c, RECC_SPACE))
          || (bits & BIT_UPPER && re_iswctype (c, RECC_UPPER))
          || (bits & BIT_MULTIBYTE && re_iswctype (c, RECC_NONASCII))
          || (bits & BIT_ALPHA && re_iswctype (c, RECC_ALPHA))
          || (bits & BIT_ALNUM && re_iswctype (c, RECC_ALNUM))
          || (bits & BIT_GRAPH && re_iswctype (c, RECC_GRAPH))
          || (bits & BIT_PRINT && re_iswctype (c, RECC_PRINT))
          || (bits & BIT_BLANK && re_iswctype (c, RECC_BLANK)))
        found = true;
      else
        found = re_charset_ranges_contain (t, c);
    }
  // Membership is worked out for the listed set, and the complement is applied once at the end, so
  // a character the bitmap or table does not mention belongs to an op_charset_not.
  return found != not_p;
}

// ---- The compiler ----

namespace {

// Raised inside the compiler to stop at the first error.
struct compile_error
{
  reg_errcode code;
};

// What the compiler must remember of the surroundings while it reads the inside of a group.
// open_group pushes one, close_group pops it, and the entries still on the stack are the groups
// not yet closed, which is how back references and reused numbers are checked.
struct group_entry
{
  ptrdiff_t begalt;
  ptrdiff_t fixup_alt_jump;   // -1 for none
  ptrdiff_t laststart;        // -1 for none
  ptrdiff_t start;            // the group's first instruction
  intmax_t regnum;            // 0 for a shy group
};

// State of one compilation. compile reads the pattern and appends instructions at b, while
// operators that come after their operand reach back: repetition and interval rework the code from
// laststart, alternation the code from begalt. A method that emits an instruction must keep
// laststart and pending_exact in step, or a later operator would repeat the wrong bytes.
struct compiler
{
  re_pattern_buffer *bufp;
  bool multibyte, posix;
  lisp_value translate;
  // The text being read and its end. They point into the whitespace regexp while that is being
  // compiled, with the outer position kept in the main_ fields.
  const unsigned char *p, *pend, *pattern_start;
  // The outer pattern while the whitespace regexp is being read.
  const unsigned char *main_p = nullptr, *main_pend = nullptr, *main_start = nullptr;
  // Replaces runs of spaces in the pattern; null when a space is an ordinary character.
  const unsigned char *whitespace;
  ptrdiff_t b = 0;                 // end of the program so far
  // Offset of the item a following repetition applies to, or -1 when there is none, in which case
  // `*', `+' and `?' are ordinary characters.
  ptrdiff_t laststart = -1;
  ptrdiff_t pending_exact = -1;    // offset of the open literal's count byte
  // Where the current alternative starts. alternation opens a gap here for the fork that leads to
  // the next one.
  ptrdiff_t begalt = 0;
  // Offset of the three bytes left for the jump at the end of the previous alternative, or -1.
  // They hold no valid instruction until the target is known.
  ptrdiff_t fixup_alt_jump = -1;
  bool begline_context = true;     // a `^' here would be an anchor
  std::vector<group_entry> groups;
  std::vector<int> ranges;         // (first, last) pairs of a bracket expression
  unsigned class_bits = 0;

  // Read this afresh after anything that calls ensure: growing the program may move it, which is
  // why the compiler keeps offsets and not pointers.
  unsigned char *prog () { return bufp->program; }

  // Room for N more bytes of program.
  void ensure (ptrdiff_t n)
  {
    // The limit is tested before growing, so the size computed below cannot exceed it. Doubling
    // keeps reallocations few, and the larger of the two wins: with 32 bytes allocated and 35
    // needed, the new size is 64.
    size_t need = size_t (b + n);
    if (need > RE_MAX_PROGRAM)
      throw compile_error { REG_ESIZE };
    if (need <= bufp->allocated)
      return;
    size_t size = std::max (need, std::min (RE_MAX_PROGRAM, bufp->allocated * 2));
    bufp->program = static_cast<unsigned char *> (xrealloc (bufp->program, size));
    bufp->allocated = size;
  }

  void emit (unsigned char c)
  {
    ensure (1);
    prog ()[b++] = c;
  }
  // Writes a three-byte jump whose offset counts from the byte after it: at 10 with target 4 it
  // stores 4 - 13 = -9. No room is made here, so the bytes must already be reserved.
  void emit_jump (re_opcode op, ptrdiff_t at, ptrdiff_t target)
  {
    prog ()[at] = op;
    store_number (prog () + at + 1, int (target - (at + 3)));
  }
  // A five-byte instruction: a jump followed by a count. The offset still counts from AT + 3, not
  // from the end. For op_set_count the target is not code but the count field of another
  // instruction.
  void emit_count (re_opcode op, ptrdiff_t at, ptrdiff_t target, int count)
  {
    emit_jump (op, at, target);
    store_number (prog () + at + 3, count);
  }
  // Open a gap of N bytes at AT; positions after AT move.
  void insert_gap (ptrdiff_t at, ptrdiff_t n)
  {
    // Offsets are relative, so jumps lying wholly inside the moved part stay right, but one that
    // crosses AT is not adjusted. The callers therefore open gaps only at the start of an item or
    // an alternative, and write the surrounding jumps afterwards.
    ensure (n);
    memmove (prog () + at + n, prog () + at, size_t (b - at));
    b += n;
  }

  bool at_end () const { return p >= pend; }

  int fetch ()
  {
    if (at_end ())
      throw compile_error { REG_EEND };
    // A byte that begins no valid multibyte sequence is returned as it stands, one byte at a time,
    // so the cursor moves forward in each case.
    if (!multibyte)
      return *p++;
    int len = multibyte_length (p, pend);
    if (len <= 0)
      return *p++;
    int c = STRING_CHAR (p);
    p += len;
    return c;
  }

  int translate_char (int c)
  {
    return NILP (translate) ? c : char_table_translate (translate, c);
  }

  void compile ();
  void literal (int c);
  void repetition (int c);
  void interval ();
  void bracket ();
  void open_group ();
  void close_group ();
  void alternation ();
  // Works on the bracket expression under construction, whose bitmap starts two bytes after
  // laststart and must still have its full 32 bytes. Character `a', 97, is bit 1 of byte 12.
  void set_bit (int i) { prog ()[laststart + 2 + i / 8] |= (unsigned char) (1 << (i % 8)); }
  void add_range (int lo, int hi)
  {
    ranges.push_back (lo);
    ranges.push_back (hi);
  }
};

// Append C to the open literal, or start a new one.
void
compiler::literal (int c)
{
  unsigned char buf[MAX_MULTIBYTE_LENGTH];
  int len;
  if (multibyte)
    len = CHAR_STRING (translate_char (c), buf);
  else
    {
      // In a unibyte program a literal is one byte, so a translation is taken only if it is ASCII
      // or a raw byte; otherwise the original character stays.
      int t = c;
      if (c < 128)
        {
          int tr = translate_char (c);
          if (tr < 128)
            t = tr;
          else if (CHAR_BYTE8_P (tr))
            t = CHAR_TO_BYTE8 (tr);
        }
      buf[0] = (unsigned char) t;
      len = 1;
    }
  // A character with a repetition behind it needs an op_exact of its own, or the operator would
  // repeat the whole literal. In "ab*" the `b' starts a second one, and laststart points at it.
  bool repeat_next = (!at_end () && (*p == '*' || *p == '+' || *p == '?'))
                     || (pend - p >= 2 && p[0] == '\\' && p[1] == '{');
  // The open literal can grow only while it is the last thing in the program. The limit of 250
  // keeps its one-byte count from overflowing when a character of several bytes is added.
  if (pending_exact < 0 || pending_exact + 1 + prog ()[pending_exact] != b
      || prog ()[pending_exact] > 250 || repeat_next)
    {
      laststart = b;
      ensure (2);
      emit (op_exact);
      emit (0);
      pending_exact = b - 1;
    }
  ensure (len);
  memcpy (prog () + b, buf, size_t (len));
  b += len;
  prog ()[pending_exact] = (unsigned char) (prog ()[pending_exact] + len);
}

// Whether the item at B..E is one instruction that matches exactly one
// character.  A longer literal is not: looping it with op_fork_auto would
// resume after a partial iteration.
static bool
simple_item_p (const re_pattern_buffer *bufp, const unsigned char *prog, ptrdiff_t b,
               ptrdiff_t e)
{
  const unsigned char *q = prog + b;
  switch (q[0])
    {
    case op_exact:
      {
        if (b + 2 + q[1] != e || q[1] == 0)
          return false;
        // In a multibyte program the first byte tells how long the character is, so the literal is
        // simple only if its count equals that length.
        int one = bufp->multibyte ? BYTES_BY_CHAR_HEAD (q[2]) : 1;
        return q[1] == one;
      }
    case op_any_char:
      return b + 1 == e;
    case op_charset:
    case op_charset_not:
      return b + charset_length (q) == e;
    case op_syntax:
    case op_not_syntax:
    case op_category:
    case op_not_category:
      return b + 2 == e;
    default:
      return false;
    }
}

// A repetition operator C (`*', `+' or `?') and any that follow it.
void
compiler::repetition (int c)
{
  bool zero = false, many = false, greedy = true;
  for (;;)
    {
      if (c == '?' && (zero || many))
        greedy = false;
      else
        {
          zero |= c == '*' || c == '?';
          many |= c == '*' || c == '+';
        }
      if (at_end () || (*p != '*' && *p != '+' && *p != '?'))
        break;
      c = *p++;
    }
  pending_exact = -1;
  // The item produced no code, as with an empty shy group, so there is nothing to repeat and a
  // loop around it could make no progress.
  if (laststart == b)
    return;
  ptrdiff_t start = laststart;
  bool simple = simple_item_p (bufp, prog (), start, b);
  // The analysis treats offsets from used onward as outside the program, so used has to reach the
  // current end before the item is examined.
  bufp->used = size_t (b);
  bool empty = re_item_can_be_empty (bufp, start, b);

  if (greedy && many)
    {
      // Only an item that may match the empty string gets op_fork_loop; for others each round
      // consumes something and a plain op_fork is enough.
      re_opcode fork = simple || !empty ? op_fork : op_fork_loop;
      if (!zero && simple)
        {
          // P+ becomes PP*.
          ptrdiff_t len = b - start;
          // op_fork_auto is emitted only in the form with the fork ahead of the item, so one
          // mandatory copy is put first. For "a+" the literal at 0..2 is copied to 3..5 and the
          // copy becomes the loop: fork at 3 with exit 12, literal at 6, jump at 9 back to 3.
          ensure (len);
          memcpy (prog () + b, prog () + start, size_t (len));
          start = b;
          b += len;
          zero = true;
        }
      if (zero)
        {
          // Layout with the test at the top: fork to the exit, item, jump back to the fork. The
          // gap must come first, because it shifts the end from which the closing jump is placed.
          insert_gap (start, 3);
          ensure (3);
          ptrdiff_t jump = b;
          b += 3;
          emit_jump (simple ? op_fork_auto : fork, start, b);
          emit_jump (op_jump, jump, start);
        }
      else
        {
          // Here one pass is compulsory, so the test sits at the bottom: item, fork to the exit,
          // then a jump back to the item.
          ensure (6);
          ptrdiff_t f = b;
          b += 6;
          emit_jump (fork, f, b);
          emit_jump (op_jump, f + 3, start);
        }
    }
  else if (greedy)
    {
      insert_gap (start, 3);
      emit_jump (op_fork, start, b);
    }
  else if (many)
    {
      // In the lazy loops the fork's target is the item and its fall-through the exit, the reverse
      // of the greedy ones. When none are allowed, a jump in front goes straight to the fork:
      // "a*?" gives a jump at 0 to 6, the literal at 3 and a fork at 6 back to 3.
      ptrdiff_t len = b - start;
      int extra = empty ? 1 : 0;
      if (zero)
        {
          insert_gap (start, 3);
          ensure (3 + extra);
          ptrdiff_t fork = start + 3 + len + extra;
          if (empty)
            prog ()[fork - 1] = op_no_op;
          b = fork + 3;
          emit_jump (empty ? op_fork_lazy_loop : op_fork, fork, start + 3);
          emit_jump (op_jump, start, fork);
        }
      else
        {
          ensure (3 + extra);
          if (empty)
            prog ()[b++] = op_no_op;
          ptrdiff_t fork = b;
          b += 3;
          emit_jump (empty ? op_fork_lazy_loop : op_fork, fork, start);
        }
    }
  else
    {
      ptrdiff_t len = b - start;
      insert_gap (start, 6);
      emit_jump (op_fork, start, start + 6);
      emit_jump (op_jump, start + 3, start + 6 + len);
    }
  laststart = start;
}

// An interval \{M,N\}; the cursor is after the `{'.
void
compiler::interval ()
{
  const unsigned char *open_brace = p - 1;
  if (at_end ())
    throw compile_error { REG_EBRACE };
  // Returns -1 when there are no digits, which the two calls read differently: a missing lower
  // bound becomes 0, a missing upper one means unlimited. It throws at the end of the pattern, so
  // the caller may look at *p without a test.
  auto read_bound = [&] () {
    int n = -1;
    while (!at_end () && ascii_digit (*p))
      {
        int d = *p - '0';
        // Checked before multiplying, this caps a bound at 65535: after 6553 a final digit of 5
        // passes and a 6 is refused.
        if (n > 6553 || (n == 6553 && d > 5))
          throw compile_error { REG_ESIZEBR };
        n = (n < 0 ? 0 : n * 10) + d;
        p++;
      }
    if (at_end ())
      throw compile_error { REG_EBRACE };
    return n;
  };
  int lower = read_bound ();
  int upper;
  if (lower < 0)
    lower = 0;
  if (*p == ',')
    {
      p++;
      upper = read_bound ();   // -1: unlimited
    }
  else
    upper = lower;
  if (*p != '\\')
    throw compile_error { REG_BADBR };
  p++;
  if (at_end ())
    throw compile_error { REG_EESCAPE };
  if (*p != '}')
    throw compile_error { REG_BADBR };
  p++;
  if (upper >= 0 && upper < lower)
    throw compile_error { REG_BADBR };

  // The interval has been fully parsed by now, so a malformed one is an error even where the brace
  // would be ordinary.
  if (laststart < 0)
    {
      // No item to repeat: the brace is an ordinary character.
      p = open_brace + 1;
      literal ('{');
      return;
    }
  pending_exact = -1;
  ptrdiff_t start = laststart;
  if (upper == 0)
    {
      // At most zero copies means the item's code is dropped. Nothing is left to repeat, so a
      // following `*' is an ordinary character.
      b = start;
      laststart = -1;
      return;
    }
  if (lower == 1 && upper == 1)
    return;
  ptrdiff_t len = b - start;
  bool unlimited = upper < 0;
  // Up to three parts go in front: a set of the upper counter, a set of the lower one, and the
  // loop test. At the back goes a plain jump if unlimited, a counted jump if the upper bound
  // exceeds 1, and nothing for 0 to 1.
  int closing = unlimited ? 3 : upper > 1 ? 5 : 0;
  int head = (lower == 0 ? 3 : 10) + (!unlimited && upper > 1 ? 5 : 0);
  insert_gap (start, head);
  ensure (closing);
  // For "a\{2,3\}" head is 15: the counters are set at 0 and 5, the test op_min_count is at 10
  // with exit 23, the item at 15 and op_count_jump at 18 returns to 10.
  ptrdiff_t loop = start + head - (lower == 0 ? 3 : 5);   // fork_loop or min_count
  ptrdiff_t item = start + head;
  ptrdiff_t close = item + len;
  ptrdiff_t after = close + closing;
  b = after;
  if (lower == 0)
    emit_jump (op_fork_loop, loop, after);
  else
    {
      emit_count (op_set_count, loop - 5, loop + 3, lower);
      emit_count (op_min_count, loop, after, lower);
    }
  if (unlimited)
    emit_jump (op_jump, close, loop);
  else if (upper > 1)
    {
      // The jump back is taken once less than the item is matched, hence upper - 1: three passes
      // need two returns. The op_set_count at the front targets close + 3, the count field of this
      // jump, so the counter starts anew each time the interval is entered.
      emit_count (op_count_jump, close, loop, upper - 1);
      emit_count (op_set_count, start, close + 3, upper - 1);
    }
  laststart = start;
}

// A bracket expression; the cursor is after the `['.
void
compiler::bracket ()
{
  if (at_end ())
    throw compile_error { REG_EBRACK };
  laststart = b;
  pending_exact = -1;
  // The whole 32-byte bitmap is reserved at once, since set_bit writes into it without checking
  // for room. It is shortened when the expression is complete.
  ensure (34);
  bool negate = *p == '^';
  if (negate)
    p++;
  emit (negate ? op_charset_not : op_charset);
  emit (32);
  memset (prog () + b, 0, 32);
  b += 32;
  ranges.clear ();
  class_bits = 0;
  // A `]' in this place, also after `^', is a member and not the end, as in "[]a]".
  const unsigned char *first = p;

  for (;;)
    {
      if (at_end ())
        throw compile_error { REG_EBRACK };
      int cls = re_wctype_parse (&p, pend - p);
      if (cls == RECC_ERROR)
        throw compile_error { REG_ECTYPE };
      if (cls > 0)
        {
          // Only the ASCII members, with their translations, go into the bitmap. Others are
          // recognised during matching through class_bits.
          for (int ch = 0; ch < 128; ch++)
            if (re_iswctype (ch, cls))
              {
                set_bit (ch);
                int t = translate_char (ch);
                if (t < 128)
                  set_bit (t);
                else if (CHAR_BYTE8_P (t))
                  set_bit (CHAR_TO_BYTE8 (t));
              }
          class_bits |= class_bit (cls);
          // The ASCII bits for these two classes were just filled in from SYNTAX, so the compiled
          // program is tied to the syntax in force now.
          if (cls == RECC_WORD || cls == RECC_SPACE)
            bufp->uses_syntax = true;
          if (at_end ())
            throw compile_error { REG_EBRACK };
          continue;
        }
      const unsigned char *here = p;
      int c = fetch ();
      if (c == ']' && here != first)
        break;
      int c1 = c;
      // A `-' right before the closing `]' is an ordinary member, so "[a-]" holds two characters.
      if (!at_end () && *p == '-' && (pend - p < 2 || p[1] != ']'))
        {
          p++;
          c1 = fetch ();
        }
      // A range from a multibyte character to a raw byte counts as empty, and so does a reversed
      // one such as "[z-a]": neither is an error, they just add nothing.
      if (CHAR_BYTE8_P (c1) && !ASCII_CHAR_P (c) && !CHAR_BYTE8_P (c))
        continue;
      if (c1 < c)
        continue;
      // The ASCII part goes into the bitmap character by character, translated. What is left
      // starts at 128, or at the first raw byte if the range ends in one, so the characters
      // between are not taken in. For "[a-z]" the rest starts beyond its end and is dropped.
      if (c < 128)
        {
          for (int k = c; k <= std::min (c1, 127); k++)
            {
              int t = translate_char (k);
              if (t < 128)
                set_bit (t);
              else
                {
                  add_range (t, t);
                  set_bit (CHAR_BYTE8_P (t) ? CHAR_TO_BYTE8 (t) : k);
                }
            }
          c = CHAR_BYTE8_P (c1) ? 0x3FFF80 : 128;
        }
      if (c > c1)
        continue;
      if (multibyte && CHAR_BYTE8_P (c))
        {
          for (int k = c; k <= c1; k++)
            set_bit (CHAR_TO_BYTE8 (k));
          continue;
        }
      // In a unibyte pattern the codes up to 255 have their own bits, so no range table is needed.
      if (!multibyte)
        {
          for (int k = c; k <= c1 && k < 256; k++)
            set_bit (k);
          continue;
        }
      add_range (c, c1);
      if (!NILP (translate))
        for (int k = c; k <= c1; k++)
          {
            int t = translate_char (k);
            if (t < 128)
              set_bit (t);
            else if (CHAR_BYTE8_P (t))
              set_bit (CHAR_TO_BYTE8 (t));
            // A translation inside the range just added is already covered. Any other is joined to
            // a pair it touches, so that a run of translations makes one range: with (200, 205)
            // listed, 206 turns it into (200, 206).
            if (t >= c && t <= c1)
              continue;
            bool merged = false;
            for (size_t i = ranges.size (); i >= 2 && !merged; i -= 2)
              if (ranges[i - 2] - 1 <= t && t <= ranges[i - 1] + 1)
                {
                  ranges[i - 2] = std::min (ranges[i - 2], t);
                  ranges[i - 1] = std::max (ranges[i - 1], t);
                  merged = true;
                }
            if (!merged)
              add_range (t, t);
          }
    }

  // Drop trailing zero bytes of the bitmap.
  int l = 32;
  // Offset laststart + 1 + l is the last byte still counted. For "[a-z]" the highest member is
  // 122, in byte 15, so 16 bytes remain; readers treat the missing ones as zero.
  while (l > 0 && prog ()[laststart + 1 + l] == 0)
    l--;
  prog ()[laststart + 1] = (unsigned char) l;
  b = laststart + 2 + l;
  // The table follows the shortened bitmap directly. Its presence is flagged in the top bit of the
  // length byte, free because the length is at most 32. Range ends take three bytes each, low byte
  // first.
  if (!ranges.empty () || class_bits)
    {
      prog ()[laststart + 1] |= 0x80;
      size_t n = ranges.size () / 2;
      ensure (4 + 6 * ptrdiff_t (n));
      store_number (prog () + b, int (class_bits));
      store_number (prog () + b + 2, int (n));
      b += 4;
      for (int v : ranges)
        {
          prog ()[b++] = (unsigned char) (v & 0xFF);
          prog ()[b++] = (unsigned char) ((v >> 8) & 0xFF);
          prog ()[b++] = (unsigned char) ((v >> 16) & 0xFF);
        }
    }
}

// `\(', `\(?:' or `\(?N:'; the cursor is after the `('.
void
compiler::open_group ()
{
  intmax_t regnum = -1;
  if (!at_end () && *p == '?' && pend - p >= 2)
    {
      p++;
      intmax_t n = 0;
      for (;;)
        {
          if (at_end ())
            throw compile_error { REG_EEND };
          int c = *p++;
          if (c == ':')
            break;
          // A zero is accepted only after another digit, so "\(?0:" and "\(?01:" are bad patterns,
          // while no digit at all leaves 0, the shy group.
          if ((c >= '1' && c <= '9') || (c == '0' && n > 0))
            {
              // Tested before the multiplication so that n stays within INT32_MAX: 214748364 may
              // be followed by 7 but not by 8.
              if (n > (INT32_MAX - (c - '0')) / 10)
                throw compile_error { REG_ESIZE };
              n = n * 10 + (c - '0');
            }
          else
            throw compile_error { REG_BADPAT };
        }
      regnum = n;
      if (n > 0)
        {
          // A number above the count raises it, so after "\(?5:" the next plain group is 6. A
          // lower number may be used again, but not while a group with it is still open.
          if (size_t (n) > bufp->group_count)
            bufp->group_count = size_t (n);
          else
            for (const group_entry &g : groups)
              if (g.regnum == n)
                throw compile_error { REG_BADPAT };
        }
    }
  else
    regnum = intmax_t (++bufp->group_count);

  // The start is recorded before op_group_start is emitted, so a repetition of the group also
  // covers the instructions that record its registers.
  groups.push_back ({ begalt, fixup_alt_jump, laststart, b, regnum });
  // The operand is a single byte, so a group numbered above 255 is compiled without register
  // instructions. close_group makes the same test, which keeps the pair matched.
  if (regnum > 0 && regnum <= 255)
    {
      ensure (2);
      emit (op_group_start);
      emit ((unsigned char) regnum);
    }
  laststart = -1;
  pending_exact = -1;
  fixup_alt_jump = -1;
  // Set after op_group_start, so the forks of alternatives inside the group land behind it.
  begalt = b;
  begline_context = true;
}

void
compiler::close_group ()
{
  if (groups.empty ())
    throw compile_error { REG_ERPAREN };
  // This jump must be aimed before op_group_end is emitted, so that each alternative passes
  // through that instruction.
  if (fixup_alt_jump >= 0)
    emit_jump (op_jump, fixup_alt_jump, b);
  group_entry g = groups.back ();
  groups.pop_back ();
  begalt = g.begalt;
  fixup_alt_jump = g.fixup_alt_jump;
  // The whole group becomes the item for a following repetition.
  laststart = g.start;
  if (g.regnum > 0 && g.regnum <= 255)
    {
      ensure (2);
      emit (op_group_end);
      emit ((unsigned char) g.regnum);
    }
  pending_exact = -1;
}

// Turns what has been read since begalt into one branch of a choice. For "a\|b\|c" the result is:
// fork at 0 to 9, `a' at 3, jump at 6 to 15; fork at 9 to 18, `b' at 12, jump at 15 to 21; `c' at
// 18. The first jump lands on the second, which goes on to the end. The earlier fork needs no
// change, as its target is the very spot where the new fork is inserted.
void
compiler::alternation ()
{
  insert_gap (begalt, 3);
  if (fixup_alt_jump >= 0)
    emit_jump (op_jump, fixup_alt_jump, b);
  ensure (3);
  fixup_alt_jump = b;
  b += 3;
  emit_jump (op_fork, begalt, b);
  laststart = -1;
  pending_exact = -1;
  begalt = b;
  begline_context = true;
}

void
compiler::compile ()
{
  for (;;)
    {
      if (at_end ())
        {
          // Spaces met while the whitespace regexp is read stay ordinary, because main_p is set;
          // this also keeps it from being entered twice.
          if (main_p)
            {
              // The whitespace regexp is done: back to the pattern.
              p = main_p;
              pend = main_pend;
              pattern_start = main_start;
              main_p = nullptr;
              continue;
            }
          break;
        }
      // The flag holds for one item only: it is taken and cleared here, and set again by the
      // constructs after which a `^' is an anchor.
      bool begline = begline_context;
      begline_context = false;

      if (whitespace && !main_p && *p == ' ')
        {
          // A run of spaces counts as one unit, but if a repetition follows it, the spaces are
          // compiled literally and the operator applies to the last of them. Spaces in a bracket
          // expression do not get here, since bracket reads them itself.
          const unsigned char *q = p;
          while (q < pend && *q == ' ')
            q++;
          bool operator_next = (q < pend && (*q == '*' || *q == '+' || *q == '?'))
                               || (pend - q >= 2 && q[0] == '\\' && q[1] == '{');
          if (!operator_next)
            {
              main_p = q;
              main_pend = pend;
              main_start = pattern_start;
              p = pattern_start = whitespace;
              pend = whitespace + strlen (reinterpret_cast<const char *> (whitespace));
              begline_context = true;
              continue;
            }
        }

      int c = fetch ();
      switch (c)
        {
        case '^':
          if (!begline)
            goto normal_char;
          // An anchor is no item to repeat, so in "^*" the star is an ordinary character.
          laststart = -1;
          pending_exact = -1;
          emit (op_line_start);
          continue;
        case '$':
          // An anchor only at the end of the text being read or before "\|" or "\)"; elsewhere `$'
          // stands for itself.
          if (!(at_end () || (pend - p >= 2 && p[0] == '\\' && (p[1] == '|' || p[1] == ')'))))
            goto normal_char;
          laststart = b;
          pending_exact = -1;
          emit (op_line_end);
          continue;
        case '*':
        case '+':
        case '?':
          if (laststart < 0)
            goto normal_char;
          repetition (c);
          continue;
        case '.':
          laststart = b;
          pending_exact = -1;
          emit (op_any_char);
          continue;
        case '[':
          bracket ();
          continue;
        case '\\':
          break;
        default:
          goto normal_char;
        }

      // A backslash construct.
      if (at_end ())
        throw compile_error { REG_EESCAPE };
      c = fetch ();
      switch (c)
        {
        case '(':
          open_group ();
          continue;
        case ')':
          close_group ();
          continue;
        case '|':
          alternation ();
          continue;
        case '{':
          interval ();
          continue;
        case '`':
          laststart = -1;
          pending_exact = -1;
          emit (op_text_start);
          continue;
        case '\'':
        case '=':
        case 'b':
        case 'B':
        case '<':
        case '>':
          {
            laststart = b;
            pending_exact = -1;
            re_opcode op = (c == '\'' ? op_text_end : c == '=' ? op_at_point
                            : c == 'b' ? op_word_boundary : c == 'B' ? op_not_word_boundary
                            : c == '<' ? op_word_start : op_word_end);
            emit (op);
            continue;
          }
        case '_':
          {
            if (at_end ())
              throw compile_error { REG_EEND };
            int d = fetch ();
            if (d != '<' && d != '>')
              throw compile_error { REG_BADPAT };
            laststart = b;
            pending_exact = -1;
            emit (d == '<' ? op_symbol_start : op_symbol_end);
            continue;
          }
        case 'w':
        case 'W':
        case 's':
        case 'S':
        case 'c':
        case 'C':
          {
            int operand;
            if (c == 'w' || c == 'W')
              operand = int (syntax_class::word);
            else
              {
                if (at_end ())
                  throw compile_error { REG_EEND };
                int d = fetch ();
                // A designator above 255 names no class.
                operand = (c == 's' || c == 'S') ? (d < 256 ? syntax_spec_code[d] : 0xFF)
                                                 : (d & 0xFF);
              }
            laststart = b;
            pending_exact = -1;
            ensure (2);
            emit (c == 'w' || c == 's' ? op_syntax
                  : c == 'W' || c == 'S' ? op_not_syntax
                  : c == 'c' ? op_category : op_not_category);
            emit ((unsigned char) operand);
            continue;
          }
        case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8':
        case '9':
          {
            // The group must exist and be closed already. In "\(a\1\)" group 1 is still on the
            // stack, so the reference is refused.
            size_t n = size_t (c - '0');
            if (n > bufp->group_count)
              throw compile_error { REG_ESUBREG };
            for (const group_entry &g : groups)
              if (g.regnum == intmax_t (n))
                throw compile_error { REG_ESUBREG };
            laststart = b;
            pending_exact = -1;
            ensure (2);
            emit (op_back_ref);
            emit ((unsigned char) n);
            continue;
          }
        default:
          goto normal_char;
        }

    normal_char:
      literal (c);
    }

  // The last alternative has just ended, so the waiting jump can be aimed at the end, ahead of
  // op_succeed. With posix set no op_succeed is added, and the walks below must cope with a
  // program that just stops.
  if (fixup_alt_jump >= 0)
    emit_jump (op_jump, fixup_alt_jump, b);
  if (!groups.empty ())
    throw compile_error { REG_EPAREN };
  if (!posix)
    emit (op_succeed);
}

// Find in the LENGTH bytes of PATTERN the longest run of ASCII characters
// outside groups and alternatives that every match holds, and whether a
// match can hold a newline; store both in BUFP.  Anything not plainly a
// literal character ends a run, and anything that might match a newline
// counts as doing so: a run missed or a newline assumed costs speed only.
void
note_required_literal (const unsigned char *p, const unsigned char *pend,
                       const unsigned char *whitespace, re_pattern_buffer *bufp)
{
  // A second, independent pass over the pattern text. run collects adjacent plain characters and
  // best keeps the longest, copied only in end_run, so a character that turns out to be optional
  // can still be taken off.
  std::string best, run;
  bool newline = false, alternatives = false;
  int depth = 0;
  auto end_run = [&] {
    if (run.size () > best.size ())
      best = run;
    run.clear ();
  };
  // Whether the last item was the last character of RUN, which a
  // following repetition makes optional.
  bool last_in_run = false;
  while (p < pend)
    {
      unsigned char c = *p++;
      bool literal = false;
      if (c == '[')
        {
          // A set: only one without a complement, a class or a range that
          // could take in a newline keeps within the line.
          if (p < pend && *p == '^')
            newline = true, p++;
          if (p < pend && *p == ']')
            p++;
          unsigned char prev = 0;
          while (p < pend && *p != ']')
            {
              if (*p == '[' && pend - p >= 2 && p[1] == ':')
                {
                  newline = true;
                  const unsigned char *q = p + 2;
                  while (q + 1 < pend && !(q[0] == ':' && q[1] == ']'))
                    q++;
                  p = q + 2 <= pend ? q + 2 : pend;
                  continue;
                }
              // A `-' after a member no greater than newline may span it: in a set from tab to `a'
              // the first code is 9 and the newline, 10, lies inside.
              if (*p == '\n' || (*p == '-' && prev != 0 && prev <= '\n' && p + 1 < pend
                                   && p[1] != ']'))
                newline = true;
              prev = *p++;
            }
          p = p < pend ? p + 1 : pend;
        }
      else if (c == '\\' && p < pend)
        {
          unsigned char d = *p++;
          switch (d)
            {
            case '(':
              depth++;
              break;
            case ')':
              depth--;
              break;
            case '|':
              // Alternatives inside a group do no harm, as its characters are left out of runs
              // anyway. At the top level no run is sure to occur, so the result is discarded
              // below.
              if (depth == 0)
                alternatives = true;
              break;
            case '{':
              // A repetition count, up to its closing brace.
              while (p < pend && !(p[0] == '\\' && p + 1 < pend && p[1] == '}'))
                p++;
              p = p + 2 <= pend ? p + 2 : pend;
              if (last_in_run && !run.empty ())
                run.pop_back ();
              break;
            case 'w': case 'W': case 's': case 'S': case 'c': case 'C':
              // Syntax and category classes: the tables decide.
              newline = true;
              if (d != 'w' && d != 'W' && p < pend)
                p++;
              break;
            case '_':
              if (p < pend)
                p++;
              break;
            case '`': case '\'': case '=': case 'b': case 'B': case '<': case '>': case '}':
            case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8':
            case '9':
              break;
            default:
              literal = d < 0x80;
              c = d;
            }
        }
      else if (c == '*' || c == '+' || c == '?')
        {
          // The operator may allow zero copies, so the character before it leaves the run: "abc*d"
          // yields "ab" and "d".
          if (last_in_run && !run.empty ())
            run.pop_back ();
        }
      else if (c == ' ' && whitespace)
        newline = true;
      else if (c == '\n')
        newline = true, literal = true;
      else
        literal = c < 0x80 && c != '.' && c != '^' && c != '$';
      if (literal && depth == 0)
        run += char (c);
      else if (!literal || depth != 0)
        end_run ();
      last_in_run = literal && depth == 0;
    }
  end_run ();
  bufp->within_line = !newline;
  bufp->required_len = 0;
  // A run of one byte is not recorded. A longer one is cut to the size of the field, and its
  // beginning is still required of a match.
  if (!alternatives && best.size () >= 2)
    {
      size_t n = std::min (best.size (), sizeof bufp->required);
      memcpy (bufp->required, best.data (), n);
      bufp->required_len = (unsigned char) n;
    }
}

}   // namespace

// Compiles LENGTH bytes of PATTERN into BUFP, whose multibyte and translate fields must be set
// beforehand. Returns null on success, else a static message that is not to be freed. The program
// buffer stays allocated in either case and is used again by the next call; after an error used is
// 0.
const char *
rpl_re_compile_pattern (const char *pattern, size_t length, bool posix,
                        const char *whitespace, re_pattern_buffer *bufp)
{
  bufp->register_mode = registers_unallocated;
  bufp->fastmap_valid = false;
  bufp->uses_syntax = false;
  bufp->used = 0;
  bufp->group_count = 0;
  if (bufp->allocated == 0)
    {
      bufp->program = static_cast<unsigned char *> (xmalloc (32));
      bufp->allocated = 32;
    }
  compiler c;
  c.bufp = bufp;
  c.multibyte = bufp->multibyte;
  c.posix = posix;
  c.translate = bufp->translate;
  c.p = c.pattern_start = reinterpret_cast<const unsigned char *> (pattern);
  c.pend = c.p + length;
  c.whitespace = reinterpret_cast<const unsigned char *> (whitespace);
  try
    {
      c.compile ();
    }
  catch (const compile_error &e)
    {
      bufp->used = 0;
      return re_error_msgid[e.code];
    }
  bufp->used = size_t (c.b);
  // Run only once compilation has succeeded, since this scan does not report malformed patterns
  // itself.
  note_required_literal (reinterpret_cast<const unsigned char *> (pattern),
                         reinterpret_cast<const unsigned char *> (pattern) + length,
                         reinterpret_cast<const unsigned char *> (whitespace), bufp);
  return nullptr;
}

// Hands the caller's arrays to REGS without copying them. With NUM_REGS zero, STARTS and ENDS are
// ignored and REGS is emptied.
void
rpl_re_set_registers (re_pattern_buffer *bufp, re_registers *regs, ptrdiff_t num_regs,
                      ptrdiff_t *starts, ptrdiff_t *ends)
{
  if (num_regs)
    {
      bufp->register_mode = registers_growable;
      regs->num_regs = num_regs;
      regs->start = starts;
      regs->end = ends;
    }
  else
    {
      bufp->register_mode = registers_unallocated;
      regs->num_regs = 0;
      regs->start = regs->end = nullptr;
    }
}

// ---- Analysis ----

bool re_analysis_memo = true;

namespace {

// Per-instruction answer of a walk: whether the instruction at Q covers
// the path that reached it.
struct first_char_walk
{
  // The walk over all paths of a program, shared by three questions: can an item be empty, is a
  // loop exclusive, which bytes can begin a match. The callback supplies the question; walk
  // follows the jumps and combines the answers.
  const re_pattern_buffer *bufp;
  bool (*callback) (first_char_walk *w, ptrdiff_t q);
  ptrdiff_t body = -1;        // the loop body, for exclusivity
  bool unconstrained = true;  // cleared at an undecidable assertion
  // Memoized results from a position, block and flag state.
  struct key
  {
    // The unconstrained flag belongs to the key because it can change a callback's answer, as it
    // does for op_succeed in mutually_exclusive_one. The answer stores the flag's value afterwards
    // too, so a remembered result has the same effect as a fresh walk.
    ptrdiff_t p, lb, le;
    bool unconstrained;
    bool operator== (const key &o) const
    {
      return p == o.p && lb == o.lb && le == o.le && unconstrained == o.unconstrained;
    }
  };
  struct key_hash
  {
    size_t operator() (const key &k) const
    {
      return size_t (k.p) * 1000003u ^ size_t (k.lb) * 9176u ^ size_t (k.le) * 31u
             ^ size_t (k.unconstrained);
    }
  };
  struct answer
  {
    bool result, unconstrained;
  };
  std::unordered_map<key, answer, key_hash> memo;

  const unsigned char *prog () const { return bufp->program; }
  // The byte at Q, or -1 past the end of the program, where a fork's
  // fall-through or a jump may lead.
  int
  op_at (ptrdiff_t q) const
  {
    return q >= 0 && q < ptrdiff_t (bufp->used) ? bufp->program[q] : -1;
  }
  bool walk (ptrdiff_t p, ptrdiff_t end, ptrdiff_t lb, ptrdiff_t le);
};

// True if each path from P is covered by the callback before it reaches END. LB and LE bound the
// loop being walked: coming back to LB or arriving at LE counts as covered, since that part is
// examined elsewhere, while leaving the block in another way is not.
bool
first_char_walk::walk (ptrdiff_t p, ptrdiff_t end, ptrdiff_t lb, ptrdiff_t le)
{
  // States passed on the way to the answer: each has the same answer.
  std::vector<key> pending;
  auto finish = [&] (bool r) {
    for (const key &k : pending)
      memo[k] = { r, unconstrained };
    return r;
  };
  const unsigned char *code = prog ();
  for (;;)
    {
      // Tested before LE, because re_item_can_be_empty passes the same offset for both and
      // arriving there must then mean uncovered.
      if (p == end)
        return finish (false);
      if (p == le)
        return finish (true);
      if (p > le)
        return finish (false);
      ptrdiff_t s1, s2;
      bool single = false;
      switch (op_at (p))
        {
        case op_no_op:
          p += 1;
          continue;
        case op_group_start:
        case op_group_end:
          p += 2;
          continue;
        case op_succeed:
        case op_exact:
        case op_any_char:
        case op_charset:
        case op_charset_not:
        case op_syntax:
        case op_not_syntax:
        case op_category:
        case op_not_category:
          return finish (callback (this, p));
        case op_back_ref:
          // A reference may match the empty string, so even an accepted one does not end the path:
          // what follows has to be covered as well.
          if (!callback (this, p))
            return finish (false);
          p += 2;
          continue;
        case op_line_start:
        case op_line_end:
        case op_text_start:
        case op_text_end:
        case op_word_start:
        case op_word_end:
        case op_word_boundary:
        case op_not_word_boundary:
        case op_symbol_start:
        case op_symbol_end:
        case op_at_point:
          // Assertions consume nothing. Unless the callback settles the path at this point, the
          // walk goes on behind them.
          if (callback (this, p))
            return finish (true);
          p += 1;
          continue;
        case op_jump:
        case op_count_jump:
          {
            ptrdiff_t t = p + 3 + extract_number (code + p + 1);
            if (t > p)
              {
                p = t;
                continue;
              }
            // A jump backward closes a loop. If it leads to a fork or count test, that
            // instruction's target is the way out, and both ways are examined. The range test
            // relies on the order of the opcodes from op_fork to op_min_count.
            int op = op_at (t);
            s1 = t;
            if (op >= op_fork && op <= op_min_count)
              s2 = t + 3 + extract_number (code + t + 1);
            else
              {
                // A loop closed by a plain jump: only its start goes on.
                s2 = le;
                single = true;
              }
            break;
          }
        case op_fork:
        case op_fork_keep_pos:
        case op_fork_loop:
        case op_fork_lazy_loop:
        case op_fork_auto:
          {
            s1 = p + 3 + extract_number (code + p + 1);
            s2 = p + 3;
            // A jump right after the fork is followed at once, as in a greedy loop tested at the
            // bottom. At least one way must lead forward, or the walk could circle.
            if (op_at (s2) == op_jump)
              {
                ptrdiff_t jt = s2 + 3 + extract_number (code + s2 + 1);
                if (s1 > p || jt > p)
                  s2 = jt;
              }
            break;
          }
        case op_min_count:
          s1 = p + 3 + extract_number (code + p + 1);
          s2 = p + 5;
          break;
        case op_set_count:
          // When the counter being set is that of the op_min_count right behind, the offset is 5
          // and both are skipped: the lower bound is then at least 1, so the first pass cannot
          // bypass the item. For other counters only this instruction is passed.
          p += (extract_number (code + p + 1) == 5 && op_at (p + 5) == op_min_count) ? 10 : 5;
          continue;
        default:
          return finish (false);
        }

      // A branch: the later successor by recursion, then the earlier.
      key k { p, lb, le, unconstrained };
      if (re_analysis_memo)
        {
          auto it = memo.find (k);
          if (it != memo.end ())
            {
              unconstrained = it->second.unconstrained;
              return finish (it->second.result);
            }
          pending.push_back (k);
        }
      ptrdiff_t hi = std::max (s1, s2), lo = std::min (s1, s2);
      if (!single)
        {
          // With no way forward from here the path cannot be shown to be covered.
          if (hi <= p)
            return finish (false);
          if (!walk (hi, end, lb, le))
            return finish (false);
        }
      if (lo > p)
        {
          p = lo;
          continue;
        }
      // The earlier way leads back. Reaching the start of the current block closes the circle, and
      // going before it is given up; anything in between becomes the new, smaller block, whose
      // inside is then walked from its start.
      if (lo < lb)
        return finish (false);
      if (lo == lb)
        return finish (true);
      lb = lo;
      le = hi;
      p = lo;
    }
}

// The empty-match answer: a path is covered when it reaches an instruction
// that consumes a character (or the match's end); assertions do not cover.
bool
analyze_first_null (first_char_walk *w, ptrdiff_t q)
{
  // op_back_ref is accepted here, yet walk still continues behind it, so a reference alone does
  // not make an item non-empty.
  switch (w->prog ()[q])
    {
    case op_succeed: case op_exact: case op_any_char: case op_charset:
    case op_charset_not: case op_back_ref: case op_syntax: case op_not_syntax:
    case op_category: case op_not_category:
      return true;
    default:
      return false;
    }
}

}   // namespace

// The item lies from B to E, and bufp->used must be at least E. A walk that gives up also yields
// true, so the answer errs toward "can be empty", which makes repetition choose the loop forms for
// such items.
bool
re_item_can_be_empty (const re_pattern_buffer *bufp, ptrdiff_t b, ptrdiff_t e)
{
  first_char_walk w;
  w.bufp = bufp;
  w.callback = analyze_first_null;
  return !w.walk (b, e, b, e);
}

// ---- Loop exclusivity ----

namespace {

// The first character of the op_exact at Q, or newline for op_line_end.
int
first_exact_char (const re_pattern_buffer *bufp, const unsigned char *q)
{
  if (q[0] == op_line_end)
    return '\n';
  return bufp->multibyte ? STRING_CHAR (q + 2) : q[2];
}

// Whether what P matches cannot begin with the character of Q, an op_exact or op_line_end. For
// "[a-z]*$" the character is a newline, which the set lacks, so they exclude each other.
// Instructions not handled here give false.
bool
mutually_exclusive_exactn (const re_pattern_buffer *bufp, const unsigned char *p,
                           const unsigned char *q)
{
  int x = first_exact_char (bufp, q);
  switch (p[0])
    {
    case op_charset:
    case op_charset_not:
      return !charset_contains (p, x, x < 128 || !bufp->multibyte);
    case op_exact:
      return first_exact_char (bufp, p) != x;
    case op_any_char:
      return x == '\n';
    default:
      return false;
    }
}

bool
mutually_exclusive_charset (const re_pattern_buffer *bufp, const unsigned char *p,
                            const unsigned char *q)
{
  // Q's bitmap alone has to decide. With a table in a multibyte program Q may also hold characters
  // the bitmap does not show, so no claim is made.
  if (bufp->multibyte && (q[1] & 0x80))
    return false;
  int lp = p[1] & 0x7F, lq = q[1] & 0x7F;
  // Two plain sets are exclusive if no byte of their bitmaps shares a bit. Comparing up to the
  // shorter length suffices, since the longer one faces only zeros beyond.
  if (p[0] == op_charset)
    {
      for (int i = 0; i < std::min (lp, lq); i++)
        if (p[2 + i] & q[2 + i])
          return false;
      return true;
    }
  if (p[0] == op_charset_not)
    {
      // P is a complement, so each member of Q must be among the characters P leaves out. Bytes
      // missing from P's bitmap leave out nothing, and a bit of Q there decides against it.
      for (int i = 0; i < lq; i++)
        if (q[2 + i] & ~(i < lp ? p[2 + i] : 0))
          return false;
      return true;
    }
  return false;
}

// Asks whether the instruction at QPOS, reached after the loop, rules out any character the loop
// body could still take. If this holds on each path, giving characters back cannot help the match.
bool
mutually_exclusive_one (first_char_walk *w, ptrdiff_t qpos)
{
  const re_pattern_buffer *bufp = w->bufp;
  const unsigned char *q = w->prog () + qpos;
  const unsigned char *body = w->prog () + w->body;
  switch (q[0])
    {
    case op_succeed:
      // At the end of the program the longest run is as good as a shorter one, unless an assertion
      // on the way could hold only after fewer rounds.
      return w->unconstrained;
    case op_exact:
      return mutually_exclusive_exactn (bufp, body, q);
    case op_line_end:
      if (mutually_exclusive_exactn (bufp, body, q))
        return true;
      w->unconstrained = false;
      return false;
    // Where the body can still match a character the text has not ended, so the two cannot both
    // apply.
    case op_text_end:
      return true;
    case op_charset:
      return body[0] == op_exact ? mutually_exclusive_exactn (bufp, q, body)
                                 : mutually_exclusive_charset (bufp, body, q);
    case op_charset_not:
      if (body[0] == op_charset)
        return mutually_exclusive_charset (bufp, q, body);
      if (body[0] == op_exact)
        return mutually_exclusive_exactn (bufp, q, body);
      return false;
    case op_line_start:
    case op_text_start:
    case op_word_boundary:
    case op_not_word_boundary:
    case op_at_point:
      // The body does not tell whether these hold. The walk goes on past them, but the cleared
      // flag stops a later op_succeed from counting as exclusive.
      w->unconstrained = false;
      return false;
    case op_word_start:
    case op_word_end:
    case op_symbol_start:
    case op_symbol_end:
      {
        bool start = q[0] == op_word_start || q[0] == op_symbol_start;
        bool symbol = q[0] == op_symbol_start || q[0] == op_symbol_end;
        // The start assertions need a word or symbol character next, which a body of "\W" cannot
        // match; the end assertions need the opposite. So "\w*\>" is decided here.
        bool ok = (body[0] == (start ? op_not_syntax : op_syntax)
                   && (body[1] == int (syntax_class::word)
                       || (symbol && body[1] == int (syntax_class::symbol))));
        if (!ok)
          w->unconstrained = false;
        return ok;
      }
    case op_syntax:
      return body[0] == op_not_syntax && body[1] == q[1];
    case op_not_syntax:
      return body[0] == op_syntax && body[1] == q[1];
    case op_category:
      return body[0] == op_not_category && body[1] == q[1];
    case op_not_category:
      return body[0] == op_category && body[1] == q[1];
    default:
      return false;
    }
}

}   // namespace

bool
re_loop_exclusive_p (const re_pattern_buffer *bufp, ptrdiff_t body, ptrdiff_t exit)
{
  first_char_walk w;
  w.bufp = bufp;
  w.body = body;
  w.callback = mutually_exclusive_one;
  // A path that runs off the end of a program without a final op_succeed
  // has nothing to examine: not exclusive.  Nor has a body that is the
  // end of the program.
  if (body >= ptrdiff_t (bufp->used))
    return false;
  // The block bounds -1 and used + 1 lie outside the program, so at first no position matches them
  // and only the callback can cover a path.
  return w.walk (exit, ptrdiff_t (bufp->used), -1, ptrdiff_t (bufp->used) + 1);
}

// ---- The fastmap ----

namespace {

// The lead byte of character X's internal encoding.
int
lead_byte (int x)
{
  // Codes that share a lead byte are adjacent, so dividing finds it: 0x3B1 is 945, 945 / 64 is 14,
  // and the byte is 0xCE. Raw bytes are taken out first, as their encoding starts with 0xC0 or
  // 0xC1.
  if (x < 0x80)
    return x;
  if (CHAR_BYTE8_P (x))
    return CHAR_TO_BYTE8 (x) < 0xC0 ? 0xC0 : 0xC1;
  if (x < 0x800)
    return x / 64 + 0xC0;
  if (x < 0x10000)
    return x / 4096 + 0xE0;
  if (x < 0x200000)
    return x / 262144 + 0xF0;
  return 0xF8;
}

struct fastmap_walk : first_char_walk
{
  unsigned char *fastmap;
  bool all_multibyte = false;
  // Marks the lead bytes of all multibyte characters, for instructions whose members are not worth
  // listing. The flag saves doing it again.
  void set_all_multibyte ()
  {
    if (!all_multibyte)
      for (int b = 0xC0; b <= 0xF8; b++)
        fastmap[b] = 1;
    all_multibyte = true;
  }
};

// Mark the bytes a match can start with at instruction Q; answer whether
// Q covers the path (false for what the map cannot summarise).
bool
analyze_first_fastmap (first_char_walk *w0, ptrdiff_t qpos)
{
  // The cast holds because this callback is installed only by re_compile_fastmap, on a
  // fastmap_walk.
  fastmap_walk *w = static_cast<fastmap_walk *> (w0);
  const re_pattern_buffer *bufp = w->bufp;
  const unsigned char *q = w->prog () + qpos;
  unsigned char *fastmap = w->fastmap;
  switch (q[0])
    {
    case op_exact:
      fastmap[q[2]] = 1;
      // The map serves text in either form: a raw byte is marked both as the single byte and as
      // the lead byte of its multibyte encoding, whichever of the two the program holds.
      if (!bufp->multibyte && q[2] >= 0x80)
        fastmap[lead_byte (BYTE8_TO_CHAR (q[2]))] = 1;
      else if (bufp->multibyte && (q[2] == 0xC0 || q[2] == 0xC1))
        fastmap[CHAR_TO_BYTE8 (STRING_CHAR (q + 2))] = 1;
      return true;
    case op_charset:
    case op_charset_not:
      {
        bool not_p = q[0] == op_charset_not;
        int l = q[1] & 0x7F;
        for (int k = 0; k < 8 * l; k++)
          if (bool ((q[2 + k / 8] >> (k % 8)) & 1) != not_p)
            {
              fastmap[k] = 1;
              if (l > 16 && k >= 128)
                fastmap[k < 192 ? 0xC0 : 0xC1] = 1;
            }
        // Beyond the shortened bitmap no character is listed, so the complement contains them all.
        if (not_p && l < 32)
          for (int k = 8 * l; k < 256; k++)
            fastmap[k] = 1;
        if (!not_p && !(q[1] & 0x80))
          return true;
        const unsigned char *t = q + 2 + l;
        // Ranges without class bits can be listed: each lead byte from that of the first character
        // to that of the last is marked. With class bits, or in a complement, any multibyte
        // character might belong, and all lead bytes are set.
        if (!not_p && (t[0] | (t[1] << 8)) == 0)
          {
            if (!w->all_multibyte)
              {
                int n = t[2] | (t[3] << 8);
                for (int i = 0; i < n; i++)
                  {
                    re_char_range r = re_charset_range (t, i);
                    for (int b = lead_byte (r.lo); b <= lead_byte (r.hi); b++)
                      fastmap[b] = 1;
                  }
              }
            return true;
          }
        w->set_all_multibyte ();
        return true;
      }
    case op_back_ref:
      // Marks nothing itself; walk continues behind it, so the following instructions decide the
      // path.
      return true;
    case op_category:
    case op_not_category:
      for (int j = 0; j < 256; j++)
        if (char_has_category (j, q[1]) == (q[0] == op_category))
          fastmap[j] = 1;
      w->set_all_multibyte ();
      return true;
    default:
      // op_succeed and the syntax instructions end up here. Their path stays uncovered, and
      // re_compile_fastmap then sets can_be_empty.
      return false;
    }
}

}   // namespace

// Fills the 256-entry map with the bytes a match can start with. One uncovered path is enough to
// set can_be_empty, and the walk may stop there with the map only partly filled; fastmap_valid is
// set either way, so the map has to be read together with can_be_empty.
void
re_compile_fastmap (re_pattern_buffer *bufp)
{
  fastmap_walk w;
  w.bufp = bufp;
  w.fastmap = bufp->fastmap;
  w.callback = analyze_first_fastmap;
  memset (bufp->fastmap, 0, 256);
  bufp->fastmap_valid = 1;
  ptrdiff_t end = ptrdiff_t (bufp->used);
  // An empty program is walked with its start equal to its end, which yields false and thus
  // can_be_empty. Otherwise the bounds lie outside the program, as in re_loop_exclusive_p.
  bool covered = end == 0 ? w.walk (0, 0, 0, 0) : w.walk (0, end, -1, end + 1);
  bufp->can_be_empty = !covered;
}
