// Replacing the text of the last match: back-references in the new text,
// and the new text's letter case adapted to the replaced text's.

#include <algorithm>
#include <string>

#include "buffers/buffer.h"
#include "faces_fonts/composite.h"
#include "buffers/textprop.h"
#include "characters/character.h"
#include "characters/chartab.h"
#include "lisp_library/fns_string.h"
#include "lisp_objects/bignum.h"
#include "searching/search.h"
#include "searching/syntax.h"

#define search_regs (current_thread->m_search_regs)

namespace {

// Compositions around the replacement are re-checked at both borders.
constexpr int CHECK_BOTH_BORDERS = 3;

// The work area for the substituted text starts at twice the new text's
// bytes plus this much.
constexpr ptrdiff_t SUBSTITUTION_SLACK = 100;

enum class case_action { none, all_caps, cap_initial };

// The character of STRING at byte *BYTE, advancing *BYTE past it; a
// unibyte string gives its bytes.  The data are read afresh each time,
// since they move when anything allocates.
int
next_string_char (lisp_value string, ptrdiff_t *byte)
{
  const unsigned char *p = SDATA (string) + *byte;
  if (!STRING_MULTIBYTE (string))
    {
      ++*byte;
      return *p;
    }
  int len;
  int c = string_char (p, &len);
  *byte += len;
  return c;
}

// ---- Case of the replaced text ----

// Whether TABLE maps C to a different non-negative character.
bool
maps_elsewhere (lisp_value table, int c)
{
  lisp_value v = CHAR_TABLE_REF (table, c);
  return FIXNUMP (v) && XFIXNUM (v) >= 0 && XFIXNUM (v) != c;
}

bool
word_char_p (int c)
{
  syntax_class s = SYNTAX (c);
  return s == syntax_class::word || (case_symbols_as_words && s == syntax_class::symbol);
}

// The case action that the characters of the replaced text call for,
// fetched one by one by NEXT (which returns -1 at the end).
template <typename Next>
case_action
decide_case (Next next)
{
  lisp_value down = current_buffer->downcase_table;
  lisp_value up = current_buffer->upcase_table;
  bool some_lower = false, some_upper = false, multiletter_word = false;
  bool nonupper_initial = false;
  int prev = '\n';
  for (int c; (c = next ()) >= 0; prev = c)
    {
      bool prev_word = word_char_p (prev);
      bool upper = maps_elsewhere (down, c);
      if (!upper && maps_elsewhere (up, c))
        {
          some_lower = true;
          if (prev_word)
            multiletter_word = true;
          else
            nonupper_initial = true;
        }
      else if (upper)
        {
          some_upper = true;
          if (prev_word)
            multiletter_word = true;
        }
      else if (!prev_word)
        nonupper_initial = true;
    }
  if (!some_lower && multiletter_word)
    return case_action::all_caps;
  if (!nonupper_initial && multiletter_word)
    return case_action::cap_initial;
  if (!nonupper_initial && some_upper)
    return case_action::all_caps;
  return case_action::none;
}

case_action
buffer_case_action (ptrdiff_t start, ptrdiff_t end)
{
  bool multibyte = !NILP (BVAR (current_buffer, enable_multibyte_characters));
  ptrdiff_t pos_byte = CHAR_TO_BYTE (start), end_byte = CHAR_TO_BYTE (end);
  return decide_case ([&] () {
    if (pos_byte >= end_byte)
      return -1;
    if (!multibyte)
      return UNIBYTE_TO_CHAR (FETCH_BYTE (pos_byte++));
    int len;
    int c = string_char (BYTE_POS_ADDR (pos_byte), &len);
    pos_byte += len;
    return c;
  });
}

case_action
string_case_action (lisp_value string, ptrdiff_t start, ptrdiff_t end)
{
  ptrdiff_t i = start, byte = string_char_to_byte (string, start);
  bool multibyte = STRING_MULTIBYTE (string);
  return decide_case ([&] () {
    if (i >= end)
      return -1;
    i++;
    int c = next_string_char (string, &byte);
    return multibyte ? c : UNIBYTE_TO_CHAR (c);
  });
}

[[noreturn]] void
invalid_backslash (void)
{
  error ("Invalid use of `\\' in replacement text");
}

// ---- Replacing in a string ----

lisp_value
replace_in_string (lisp_value newtext, bool literal, lisp_value string, ptrdiff_t sub,
                   case_action action)
{
  ptrdiff_t sub_start = search_regs.start[sub], sub_end = search_regs.end[sub];
  lisp_value before = Fsubstring (string, make_fixnum (0), make_fixnum (sub_start));
  lisp_value after = Fsubstring (string, make_fixnum (sub_end), Qnil);

  if (!literal)
    {
      // The pieces of the new text, newest first.
      lisp_value pieces = Qnil;
      ptrdiff_t len = SCHARS (newtext), lastpos = 0;
      auto keep_text = [&] (ptrdiff_t upto) {
        if (upto > lastpos)
          pieces = Fcons (Fsubstring (newtext, make_fixnum (lastpos), make_fixnum (upto)),
                          pieces);
      };
      for (ptrdiff_t pos = 0, byte = 0; pos < len;)
        {
          int c = next_string_char (newtext, &byte);
          pos++;
          if (c != '\\')
            continue;
          if (pos >= len)
            invalid_backslash ();
          int d = next_string_char (newtext, &byte);
          pos++;
          ptrdiff_t from = -1, to = -1;
          lisp_value insert_text = Qnil;
          if (d == '&')
            from = sub_start, to = sub_end;
          else if (d >= '1' && d <= '9')
            {
              ptrdiff_t n = d - '0';
              if (n < search_regs.num_regs && search_regs.start[n] >= 0)
                from = search_regs.start[n], to = search_regs.end[n];
            }
          else if (d == '\\')
            insert_text = build_string ("\\");
          else if (d == '?')
            continue;       // stays in the text as it is
          else
            invalid_backslash ();
          keep_text (pos - 2);
          lastpos = pos;
          if (from >= 0 && from <= to && to <= SCHARS (string))
            pieces = Fcons (Fsubstring (string, make_fixnum (from), make_fixnum (to)), pieces);
          else if (STRINGP (insert_text))
            pieces = Fcons (insert_text, pieces);
        }
      keep_text (len);
      newtext = Fmapconcat (Qidentity, Fnreverse (pieces), empty_unibyte_string);
    }

  if (action == case_action::all_caps)
    newtext = Fupcase (newtext);
  else if (action == case_action::cap_initial)
    newtext = Fupcase_initials (newtext);
  lisp_value parts[] = { before, newtext, after };
  return Fconcat (3, parts);
}

// ---- Replacing in the buffer ----

// NEWTEXT with its back-references to group SUB and the others
// substituted, in the buffer's representation.
lisp_value
substitute_in_buffer_text (lisp_value newtext, ptrdiff_t sub)
{
  bool buf_multibyte = !NILP (BVAR (current_buffer, enable_multibyte_characters));
  bool str_multibyte = STRING_MULTIBYTE (newtext);
  std::string work;
  work.reserve (size_t (2 * SBYTES (newtext) + SUBSTITUTION_SLACK));
  ptrdiff_t nchars = 0;

  // Append character C in the buffer's form.
  auto add_char = [&] (int c) {
    if (buf_multibyte)
      {
        unsigned char form[MAX_MULTIBYTE_LENGTH];
        work.append (reinterpret_cast<char *> (form), size_t (CHAR_STRING (c, form)));
      }
    else
      work.push_back (char (CHAR_BYTE8_P (c) ? CHAR_TO_BYTE8 (c) : c & 0xFF));
    nchars++;
  };
  // Append the buffer text of group N.
  auto add_group = [&] (ptrdiff_t n) {
    ptrdiff_t from = search_regs.start[n], to = search_regs.end[n];
    if (from < BEG || to > Z () || from > to)
      return;
    for (ptrdiff_t b = CHAR_TO_BYTE (from), e = CHAR_TO_BYTE (to); b < e; b++)
      work.push_back (char (FETCH_BYTE (b)));
    nchars += to - from;
  };

  ptrdiff_t len = SCHARS (newtext);
  for (ptrdiff_t pos = 0, byte = 0; pos < len;)
    {
      int c = next_string_char (newtext, &byte);
      pos++;
      if (!str_multibyte)
        c = UNIBYTE_TO_CHAR (c);
      if (c != '\\')
        {
          add_char (c);
          continue;
        }
      if (pos >= len)
        invalid_backslash ();
      int d = next_string_char (newtext, &byte);
      pos++;
      if (d == '&')
        add_group (sub);
      else if (d >= '1' && d <= '9' && d - '0' < search_regs.num_regs)
        {
          if (search_regs.start[d - '0'] >= 1)
            add_group (d - '0');
        }
      else if (d == '\\')
        add_char ('\\');
      else
        invalid_backslash ();
    }
  return make_specified_string (work.data (), nchars, ptrdiff_t (work.size ()), buf_multibyte);
}

lisp_value
replace_in_buffer (lisp_value newtext, bool literal, ptrdiff_t sub, case_action action)
{
  ptrdiff_t sub_start = search_regs.start[sub], sub_end = search_regs.end[sub];
  // Where point goes back to: before the match it stays; otherwise it
  // keeps its distance from the end.
  ptrdiff_t opoint = PT () <= sub_start ? PT () : std::max (PT (), sub_end) - ZV ();

  if (!literal)
    newtext = substitute_in_buffer_text (newtext, sub);

  ptrdiff_t newpoint = sub_start + SCHARS (newtext);
  replace_range (sub_start, sub_end, newtext, true, false, true, true, true);
  signal_after_change (sub_start, sub_end - sub_start, SCHARS (newtext));

  if (action != case_action::none)
    {
      // The change hooks may have searched; without the group, the
      // replacement starts where it was put.
      ptrdiff_t start = sub < search_regs.num_regs && search_regs.start[sub] >= 0
        ? search_regs.start[sub] : sub_start;
      lisp_value from = make_fixnum (std::clamp (start, BEGV (), ZV ()));
      lisp_value to = make_fixnum (std::clamp (newpoint, BEGV (), ZV ()));
      if (action == case_action::all_caps)
        Fupcase_region (from, to, Qnil);
      else
        Fupcase_initials_region (from, to, Qnil);
    }

  if (opoint <= 0)
    opoint += ZV ();
  temp_set_point (current_buffer, std::clamp (opoint, BEGV (), ZV ()));
  move_if_not_intangible (newpoint);
  update_compositions (sub_start, newpoint, CHECK_BOTH_BORDERS);
  return Qnil;
}

}  // namespace

DEFUN ("replace-match", Freplace_match, Sreplace_match, 1, 5, 0,
       doc: /* Replace text matched by last search with NEWTEXT.
Leave point at the end of the replacement text.

If optional second arg FIXEDCASE is non-nil, do not alter the case of
the replacement text.  Otherwise, maybe capitalize the whole text, or
maybe just word initials, based on the replaced text.  If the replaced
text has only capital letters and has at least one multiletter word,
convert NEWTEXT to all caps.  Otherwise if all words are capitalized
in the replaced text, capitalize each word in NEWTEXT.

If optional third arg LITERAL is non-nil, insert NEWTEXT literally.
Otherwise treat `\\' as special:
  `\\&' in NEWTEXT means substitute original matched text.
  `\\N' means substitute what matched the Nth `\\(...\\)'.
       If Nth parens didn't match, substitute nothing.
  `\\\\' means insert one `\\'.
  `\\?' is treated literally when replacing in a string, and is an
       error in the buffer.

The optional fourth argument STRING can be a string to modify; in that
case, this function returns a new string; the match data must then
come from a match against STRING.

The optional fifth argument SUBEXP specifies a subexpression; the text
replaced is that matched by subexpression number SUBEXP instead of the
whole match.  */)
  (lisp_value newtext, lisp_value fixedcase, lisp_value literal, lisp_value string,
   lisp_value subexp)
{
  CHECK_STRING (newtext);
  if (!NILP (string))
    CHECK_STRING (string);

  // Without a backslash there is nothing to substitute.
  if (NILP (literal) && !memchr (SDATA (newtext), '\\', size_t (SBYTES (newtext))))
    literal = Qt;

  if (search_regs.num_regs <= 0)
    error ("`replace-match' called before any match found");

  ptrdiff_t sub = NILP (subexp) ? 0
    : ptrdiff_t (check_integer_range (subexp, 0, search_regs.num_regs - 1));
  ptrdiff_t sub_start = search_regs.start[sub], sub_end = search_regs.end[sub];
  bool exists = NILP (string) ? BEGV () <= sub_start && sub_start <= sub_end && sub_end <= ZV ()
    : 0 <= sub_start && sub_start <= sub_end && sub_end <= SCHARS (string);
  if (!exists)
    {
      if (sub_start < 0)
        xsignal2 (Qerror, build_string ("replace-match subexpression does not exist"), subexp);
      args_out_of_range (make_fixnum (sub_start), make_fixnum (sub_end));
    }

  case_action action = case_action::none;
  if (NILP (fixedcase) && sub_start < sub_end)
    action = NILP (string) ? buffer_case_action (sub_start, sub_end)
                           : string_case_action (string, sub_start, sub_end);

  if (!NILP (string))
    return replace_in_string (newtext, !NILP (literal), string, sub, action);
  return replace_in_buffer (newtext, !NILP (literal), sub, action);
}
