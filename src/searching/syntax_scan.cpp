// Word motion and skipping over characters by set or by syntax class, and
// the syntax lookup that every syntactic scanner shares.

#include "searching/syntax_scan.h"

#include <type_traits>
#include <vector>

#include "buffers/buffer.h"
#include "buffers/textprop.h"
#include "characters/category.h"
#include "characters/character.h"
#include "characters/chartab.h"
#include "searching/regex_tolva.h"

// ---- Lookup under the scanning state ----

int scan_ascii_codes[128];

int
scan_syntax_code_slow (int c)
{
  lisp_value entry;
  if (gl_state.use_global_code)
    entry = gl_state.global_descriptor;
  else if (CHAR_TABLE_P (gl_state.current_table))
    entry = CHAR_TABLE_REF (gl_state.current_table, c);
  else
    entry = syntax_entry (c);
  // Only the class and the flags matter; keeping the code non-negative
  // lets -1 mark an unread slot of the ASCII codes.
  return syntax_entry_code (entry) & 0x00FFFFFF;
}

void
scan_setup (ptrdiff_t from, ptrdiff_t count)
{
  setup_syntax_table (from, count);
  scan_syntax_forget ();
}

void
scan_refresh (ptrdiff_t charpos)
{
  // The refill may have run the propertizing hook, whose own scans reset
  // the state: the codes read so far cannot be trusted either way.
  update_syntax_table_at (charpos);
  scan_syntax_forget ();
}

// ---- Words ----

static bool
word_constituent_p (int code)
{
  syntax_class cls = SYNTAX_FLAGS_CLASS (code);
  return cls == syntax_class::word
         || (words_include_escapes
             && (cls == syntax_class::escape || cls == syntax_class::charquote));
}

// The word-boundary function for words that begin (or end) with C, or nil.
static lisp_value
word_boundary_function (int c)
{
  lisp_value func = CHAR_TABLE_P (Vfind_word_boundary_function_table)
                      ? CHAR_TABLE_REF (Vfind_word_boundary_function_table, c) : Qnil;
  // fboundp accepts only symbols: any other entry is a type error.
  if (NILP (func) || NILP (Ffboundp (func)))
    return Qnil;
  return func;
}

ptrdiff_t
scan_words (ptrdiff_t from, intmax_t count)
{
  ptrdiff_t from_byte = CHAR_TO_BYTE (from);
  unsigned short quit_count = 0;
  scan_setup (from, count);

  for (; count > 0; count--)
    {
      int ch0;
      for (;;)
        {
          if (from >= ZV ())
            return 0;
          UPDATE_SYNTAX_TABLE_FORWARD (from);
          ch0 = fetch_char_as_multibyte (from_byte);
          int code = SYNTAX_WITH_FLAGS (ch0);
          inc_both (&from, &from_byte);
          if (word_constituent_p (code))
            break;
          rarely_quit (&quit_count);
        }
      lisp_value func = word_boundary_function (ch0);
      if (!NILP (func))
        {
          ptrdiff_t zv = ZV ();
          lisp_value pos = call2 (func, make_fixnum (from - 1), make_fixnum (zv));
          if (FIXNUMP (pos) && from < XFIXNUM (pos) && XFIXNUM (pos) <= zv)
            from = XFIXNUM (pos);
          // The function may have narrowed or scanned: start afresh here.
          from = std::clamp (from, BEGV (), ZV ());
          from_byte = CHAR_TO_BYTE (from);
          scan_setup (from, count);
          continue;
        }
      while (from < ZV ())
        {
          UPDATE_SYNTAX_TABLE_FORWARD (from);
          int ch1 = fetch_char_as_multibyte (from_byte);
          if (!word_constituent_p (SYNTAX_WITH_FLAGS (ch1)) || word_boundary_p (ch0, ch1))
            break;
          inc_both (&from, &from_byte);
          ch0 = ch1;
          rarely_quit (&quit_count);
        }
    }

  for (; count < 0; count++)
    {
      int ch1;
      for (;;)
        {
          if (from <= BEGV ())
            return 0;
          dec_both (&from, &from_byte);
          UPDATE_SYNTAX_TABLE_BACKWARD (from);
          ch1 = fetch_char_as_multibyte (from_byte);
          if (word_constituent_p (SYNTAX_WITH_FLAGS (ch1)))
            break;
          rarely_quit (&quit_count);
        }
      lisp_value func = word_boundary_function (ch1);
      if (!NILP (func))
        {
          ptrdiff_t begv = BEGV ();
          lisp_value pos = call2 (func, make_fixnum (from), make_fixnum (begv));
          if (FIXNUMP (pos) && begv <= XFIXNUM (pos) && XFIXNUM (pos) < from)
            from = XFIXNUM (pos);
          from = std::clamp (from, BEGV (), ZV ());
          from_byte = CHAR_TO_BYTE (from);
          scan_setup (from, count);
          continue;
        }
      while (from > BEGV ())
        {
          ptrdiff_t before = from, before_byte = from_byte;
          dec_both (&before, &before_byte);
          UPDATE_SYNTAX_TABLE_BACKWARD (before);
          int ch0 = fetch_char_as_multibyte (before_byte);
          if (!word_constituent_p (SYNTAX_WITH_FLAGS (ch0)) || word_boundary_p (ch0, ch1))
            break;
          from = before;
          from_byte = before_byte;
          ch1 = ch0;
          rarely_quit (&quit_count);
        }
    }
  return from;
}

DEFUN ("forward-word", Fforward_word, Sforward_word, 0, 1, "^p",
       doc: /* Move point forward ARG words (backward if ARG is negative).
If ARG is omitted or nil, move point forward one word.
Normally returns t.
If an edge of the buffer or a field boundary is reached, point is
left there and the function returns nil.  */)
  (lisp_value arg)
{
  intmax_t count = 1;
  if (!NILP (arg))
    {
      CHECK_FIXNUM (arg);
      count = XFIXNUM (arg);
    }
  ptrdiff_t orig = PT ();
  ptrdiff_t val = scan_words (orig, count);
  ptrdiff_t target = val != 0 ? val : count > 0 ? ZV () : BEGV ();
  lisp_value tmp = Fconstrain_to_field (make_fixnum (target), make_fixnum (orig), Qnil, Qnil,
                                        Qnil);
  ptrdiff_t pos = XFIXNUM (tmp);
  set_point (pos);
  return pos == val ? Qt : Qnil;
}

// ---- Skipping by characters ----

// The limit of a skip: LIM as a position clamped into the accessible
// region, or the edge in the direction of motion.
static ptrdiff_t
skip_limit (lisp_value lim, bool forwardp)
{
  if (NILP (lim))
    return forwardp ? ZV () : BEGV ();
  return std::clamp (fix_position (lim), BEGV (), ZV ());
}

// Whether the stretch between point and LIM holds a non-ASCII character
// of a multibyte buffer.
static bool
multibyte_region_p (ptrdiff_t lim, ptrdiff_t lim_byte)
{
  return scan_buffer_multibyte ()
         && (PT () < lim ? lim - PT () != lim_byte - PT_BYTE ()
                         : PT () - lim != PT_BYTE () - lim_byte);
}

// The lead byte of C's internal form.
static int
lead_byte (int c)
{
  unsigned char buf[MAX_MULTIBYTE_LENGTH];
  CHAR_STRING (c, buf);
  return buf[0];
}

namespace {

// The set a skip-chars string describes.
struct char_set
{
  bool fastmap[256] = {};
  std::vector<std::pair<int, int>> ranges;   // non-ASCII, inclusive
  unsigned classes = 0;                      // bit N: class number N
  bool negate = false;

  bool in_classes (int c) const
  {
    for (unsigned bits = classes; bits; bits &= bits - 1)
      if (re_iswctype (c, __builtin_ctz (bits)))
        return true;
    return false;
  }
  bool in_ranges (int c) const
  {
    for (const auto &r : ranges)
      if (r.first <= c && c <= r.second)
        return true;
    return false;
  }
  // Add the non-ASCII characters FROM..TO and mark their lead bytes.
  void add_range (int from, int to)
  {
    ranges.emplace_back (from, to);
    // Raw-byte characters sort last but have the lowest lead bytes.
    int raw_lo = std::max (from, BYTE8_TO_CHAR (0x80));
    if (raw_lo <= to)
      for (int b = lead_byte (raw_lo); b <= lead_byte (to); b++)
        fastmap[b] = true;
    int hi = std::min (to, BYTE8_TO_CHAR (0x80) - 1);
    if (from <= hi)
      for (int b = lead_byte (from); b <= lead_byte (hi); b++)
        fastmap[b] = true;
  }
};

}  // namespace

// Read the set STR describes (MULTIBYTE: its bytes are the internal form)
// for a skip over a region that is multibyte when REGION_MULTIBYTE.
static void
parse_char_set (const std::vector<unsigned char> &str, bool multibyte, bool region_multibyte,
                char_set *set)
{
  const ptrdiff_t n = ptrdiff_t (str.size ());
  const unsigned char *s = str.data ();
  ptrdiff_t i = 0;
  auto next_char = [&] () {
    if (!multibyte)
      return int (s[i++]);
    int len;
    int c = string_char (s + i, &len);
    i += len;
    return c;
  };
  if (n > 0 && s[0] == '^')
    {
      set->negate = true;
      i = 1;
    }
  while (i < n)
    {
      const unsigned char *p = s + i;
      int cls = re_wctype_parse (&p, n - i);
      if (cls == 0)
        error ("Invalid ISO C character class");
      if (cls > 0)
        {
          set->classes |= 1u << cls;
          i = p - s;
          continue;
        }
      int c = next_char ();
      if (c == '\\')
        {
          if (i == n)
            break;
          c = next_char ();
        }
      int c2 = c;
      if (i + 1 < n && s[i] == '-')
        {
          i++;
          c2 = next_char ();
          if (c2 == '\\' && i < n)
            c2 = next_char ();
        }
      if (c2 < c)
        continue;
      if (!multibyte)
        {
          for (int k = c; k <= c2; k++)
            set->fastmap[k] = true;
          continue;
        }
      for (int k = c; k <= std::min (c2, 127); k++)
        set->fastmap[k] = true;
      if (c2 >= 128)
        set->add_range (std::max (c, 128), c2);
    }

  if (!multibyte && region_multibyte)
    {
      // Bytes of a unibyte set stand for raw bytes in multibyte text.
      for (int b = 0x80; b < 256;)
        {
          if (!set->fastmap[b])
            {
              b++;
              continue;
            }
          int e = b;
          while (e + 1 < 256 && set->fastmap[e + 1])
            e++;
          for (int k = b; k <= e; k++)
            set->fastmap[k] = false;
          set->ranges.emplace_back (BYTE8_TO_CHAR (b), BYTE8_TO_CHAR (e));
          b = e + 1;
        }
      for (const auto &r : set->ranges)
        for (int b = lead_byte (r.first); b <= lead_byte (r.second); b++)
          set->fastmap[b] = true;
    }
  else if (multibyte && !region_multibyte && !set->ranges.empty ())
    {
      // Unibyte text holds only ASCII and raw bytes.
      for (int b = 0x80; b < 256; b++)
        set->fastmap[b] = false;
      for (const auto &r : set->ranges)
        for (int b = 0x80; b < 256; b++)
          if (r.first <= BYTE8_TO_CHAR (b) && BYTE8_TO_CHAR (b) <= r.second)
            set->fastmap[b] = true;
    }

  if (set->negate)
    {
      if (region_multibyte)
        {
          for (int b = 0; b < 128; b++)
            set->fastmap[b] = !set->fastmap[b];
          for (int b = 128; b < 256; b++)
            set->fastmap[b] = true;
        }
      else
        for (auto &f : set->fastmap)
          f = !f;
    }
}

// Move point from where it is towards LIMIT over the characters MEMBER
// (called with the character and its lead byte) accepts; return the signed
// distance moved.  BEFORE sees the direction (a std::bool_constant, known
// when compiling) and the position of each character before it is read, so
// that a caller can bring its syntax table up to date at no cost per
// character to one that need not.
template <typename Before, typename Member>
static lisp_value
skip_run (bool forwardp, ptrdiff_t limit, bool region_multibyte, Before before, Member member)
{
  const ptrdiff_t start = PT ();
  ptrdiff_t pos = start, pos_byte = PT_BYTE ();
  unsigned short quit_count = 0;
  if (forwardp)
    while (pos < limit)
      {
        before (std::true_type {}, pos);
        const unsigned char *p = BYTE_POS_ADDR (pos_byte);
        int len = 1;
        int c = region_multibyte ? string_char (p, &len) : *p;
        if (!member (c, *p))
          break;
        pos++;
        pos_byte += len;
        rarely_quit (&quit_count);
      }
  else
    while (pos > limit)
      {
        before (std::false_type {}, pos - 1);
        ptrdiff_t prev_byte = region_multibyte ? dec_bytepos (pos_byte) : pos_byte - 1;
        const unsigned char *p = BYTE_POS_ADDR (prev_byte);
        int c = region_multibyte ? STRING_CHAR (p) : *p;
        if (!member (c, *p))
          break;
        pos--;
        pos_byte = prev_byte;
        rarely_quit (&quit_count);
      }
  set_point_both (pos, pos_byte);
  return make_fixnum (pos - start);
}

static lisp_value
skip_chars (bool forwardp, lisp_value string, lisp_value lim)
{
  CHECK_STRING (string);
  ptrdiff_t limit = skip_limit (lim, forwardp);
  ptrdiff_t limit_byte = CHAR_TO_BYTE (limit);
  bool region_multibyte = multibyte_region_p (limit, limit_byte);
  // Copied: the class tests below may look up case tables.
  std::vector<unsigned char> str (SDATA (string), SDATA (string) + SBYTES (string));
  char_set set;
  parse_char_set (str, STRING_MULTIBYTE (string) && SBYTES (string) > SCHARS (string),
                  region_multibyte, &set);

  // Whether character C (lead byte B) is skipped.
  auto member = [&] (int c, unsigned char b) {
    if (set.classes && set.in_classes (c))
      return !set.negate;
    if (!set.fastmap[b])
      return false;
    if (region_multibyte && c >= 128)
      return set.in_ranges (c) != set.negate;
    return true;
  };
  return skip_run (forwardp, limit, region_multibyte, [] (auto, ptrdiff_t) {}, member);
}

DEFUN ("skip-chars-forward", Fskip_chars_forward, Sskip_chars_forward, 1, 2, 0,
       doc: /* Move point forward, stopping before a char not in STRING, or at pos LIM.
STRING is like the inside of a `[...]' in a regular expression
except that `]' is never special and `\\' quotes `^', `-' or `\\' (but
not at the end of a range; quoting is never needed there).
Thus, with arg "a-zA-Z", this skips letters stopping before first nonletter.
With arg "^a-zA-Z", skips nonletters stopping before first letter.
Char classes, e.g. `[:alpha:]', are supported.
Returns the distance traveled, either zero or positive.  */)
  (lisp_value string, lisp_value lim)
{
  return skip_chars (true, string, lim);
}

DEFUN ("skip-chars-backward", Fskip_chars_backward, Sskip_chars_backward, 1, 2, 0,
       doc: /* Move point backward, stopping after a char not in STRING, or at pos LIM.
See `skip-chars-forward' for details.
Returns the distance traveled, either zero or negative.  */)
  (lisp_value string, lisp_value lim)
{
  return skip_chars (false, string, lim);
}

// ---- Skipping by syntax ----

static lisp_value
skip_syntaxes (bool forwardp, lisp_value string, lisp_value lim)
{
  CHECK_STRING (string);
  ptrdiff_t limit = skip_limit (lim, forwardp);
  bool marked[256] = {};
  bool negate = false;
  {
    // Non-ASCII bytes designate whitespace, as the unibyte form's would.
    const unsigned char *s = SDATA (string);
    ptrdiff_t n = SBYTES (string), i = 0;
    if (n > 0 && s[0] == '^')
      {
        negate = true;
        i = 1;
      }
    for (; i < n; i++)
      marked[syntax_spec_code[s[i]]] = true;
  }
  if (negate)
    for (auto &m : marked)
      m = !m;
  if (forwardp ? PT () >= limit : PT () <= limit)
    return make_fixnum (0);

  ptrdiff_t limit_byte = CHAR_TO_BYTE (limit);
  bool region_multibyte = multibyte_region_p (limit, limit_byte);
  scan_setup (PT (), forwardp ? 1 : -1);
  auto update_syntax = [] (auto forward, ptrdiff_t next) {
    if constexpr (forward)
      UPDATE_SYNTAX_TABLE_FORWARD (next);
    else
      UPDATE_SYNTAX_TABLE_BACKWARD (next);
  };
  return skip_run (forwardp, limit, region_multibyte, update_syntax,
                   [&marked] (int c, unsigned char) { return marked[SYNTAX_WITH_FLAGS (c) & 0xFF]; });
}

DEFUN ("skip-syntax-forward", Fskip_syntax_forward, Sskip_syntax_forward, 1, 2, 0,
       doc: /* Move point forward across chars in specified syntax classes.
SYNTAX is a string of syntax code characters.
Stop before a char whose syntax is not in SYNTAX, or at position LIM.
If SYNTAX starts with ^, skip characters whose syntax is NOT in SYNTAX.
This function returns either zero or a positive number, and the absolute value
of this is the distance traveled.  */)
  (lisp_value syntax, lisp_value lim)
{
  return skip_syntaxes (true, syntax, lim);
}

DEFUN ("skip-syntax-backward", Fskip_syntax_backward, Sskip_syntax_backward, 1, 2, 0,
       doc: /* Move point backward across chars in specified syntax classes.
SYNTAX is a string of syntax code characters.
Stop on reaching a char whose syntax is not in SYNTAX, or at position LIM.
If SYNTAX starts with ^, skip characters whose syntax is NOT in SYNTAX.
This function returns either zero or a negative number, and the absolute value
of this is the distance traveled.  */)
  (lisp_value syntax, lisp_value lim)
{
  return skip_syntaxes (false, syntax, lim);
}

void
defsubr_syntax_motion (void)
{
  defsubr (&Sforward_word);
  defsubr (&Sskip_chars_forward);
  defsubr (&Sskip_chars_backward);
  defsubr (&Sskip_syntax_forward);
  defsubr (&Sskip_syntax_backward);
}
