// The compiled-pattern cache: 20 entries in most-recently-used order,
// keyed on the pattern, translation table, POSIX flag, syntax table and
// whitespace regexp; entries in use by a running match are pinned.

#include "searching/search.h"
#include "searching/search_internal.h"

#include "buffers/buffer.h"
#include "lisp_library/fns.h"

#include <algorithm>
#include <string>
#include <vector>

#include "characters/character.h"
#include "characters/chartab.h"
#include "lisp_objects/startup_state.h"
#include "lisp_library/fns_string.h"
#include "searching/syntax_state.h"
#include "buffers/textprop.h"

using tolva::re_pattern_buffer;
using tolva::re_registers;

// Entries in the cache; 20 nested matches exhaust it.
constexpr int REGEXP_CACHE_SIZE = 20;

static regexp_cache searchbufs[REGEXP_CACHE_SIZE];
static regexp_cache *searchbuf_head;

// ---- Set-up ----

static void
init_regexp_cache (void)
{
  for (int i = 0; i < REGEXP_CACHE_SIZE; i++)
    {
      regexp_cache &e = searchbufs[i];
      e.buf.program = static_cast<unsigned char *> (xmalloc (100));
      e.buf.allocated = 100;
      e.buf.used = 0;
      e.buf.fastmap = e.fastmap;
      e.buf.translate = Qnil;
      e.regexp = Qnil;
      e.f_whitespace_regexp = Qnil;
      e.syntax_table = Qnil;
      e.busy = false;
      e.posix = false;
      e.next = i + 1 < REGEXP_CACHE_SIZE ? &searchbufs[i + 1] : nullptr;
    }
  searchbuf_head = &searchbufs[0];
}

// ---- Maintenance ----

void
shrink_regexp_cache (void)
{
  for (regexp_cache *e = searchbuf_head; e; e = e->next)
    if (!e->busy && e->buf.allocated > e->buf.used && e->buf.used > 0)
      {
        e->buf.program = static_cast<unsigned char *> (xrealloc (e->buf.program, e->buf.used));
        e->buf.allocated = e->buf.used;
      }
}

void
clear_regexp_cache (void)
{
  for (regexp_cache &e : searchbufs)
    if (!e.busy && !EQ (e.syntax_table, Qt))
      e.regexp = Qnil;
}

static void
unfreeze_pattern (void *entry)
{
  static_cast<regexp_cache *> (entry)->busy = false;
}

void
freeze_pattern (regexp_cache *entry)
{
  record_unwind_protect_ptr (unfreeze_pattern, entry);
  entry->busy = true;
}

// ---- Lookup ----

// The unibyte charset in force; every compiled program records it.  Only
// one exists until character sets do.
static int
current_unibyte_charset (void)
{
  return 0;
}

static void
compile_pattern_1 (regexp_cache *cp, lisp_value pattern, lisp_value translate, bool posix)
{
  cp->regexp = Qnil;
  cp->buf.translate = translate;
  cp->posix = posix;
  cp->buf.multibyte = STRING_MULTIBYTE (pattern);
  cp->buf.unibyte_charset = current_unibyte_charset ();
  cp->f_whitespace_regexp = STRINGP (Vsearch_spaces_regexp) ? Vsearch_spaces_regexp : Qnil;
  // The compiler reads only native data; copy what it reads, since string
  // data may move if anything collects.
  std::string text (SSDATA (pattern), size_t (SBYTES (pattern)));
  std::string ws = STRINGP (cp->f_whitespace_regexp)
    ? std::string (SSDATA (cp->f_whitespace_regexp), size_t (SBYTES (cp->f_whitespace_regexp)))
    : std::string ();
  const char *err = rpl_re_compile_pattern (text.data (), text.size (), posix,
                                            STRINGP (cp->f_whitespace_regexp) ? ws.c_str ()
                                            : nullptr,
                                            &cp->buf);
  cp->syntax_table = cp->buf.uses_syntax ? current_buffer->syntax_table : Qt;
  if (err)
    xsignal1 (Qinvalid_regexp, build_string (err));
  cp->regexp = Fcopy_sequence (pattern);
}

regexp_cache *
compile_pattern (lisp_value pattern, re_registers *regs, lisp_value translate, bool posix,
                 bool target_multibyte)
{
  regexp_cache *cp, **cpp, *lru_nonbusy = nullptr;
  for (cpp = &searchbuf_head;; cpp = &cp->next)
    {
      cp = *cpp;
      if (!cp->busy)
        lru_nonbusy = cp;
      if (NILP (cp->regexp))
        goto compile_it;
      if (!cp->busy && SCHARS (cp->regexp) == SCHARS (pattern)
          && STRING_MULTIBYTE (cp->regexp) == STRING_MULTIBYTE (pattern)
          && !NILP (Fstring_equal (cp->regexp, pattern))
          && EQ (cp->buf.translate, translate) && cp->posix == posix
          && (EQ (cp->syntax_table, Qt) || EQ (cp->syntax_table, current_buffer->syntax_table))
          && !NILP (Fequal (cp->f_whitespace_regexp, Vsearch_spaces_regexp))
          && cp->buf.unibyte_charset == current_unibyte_charset ())
        break;
      if (!cp->next)
        {
          if (!lru_nonbusy)
            error ("Too much matching reentrancy");
          cp = lru_nonbusy;
          for (cpp = &searchbuf_head; *cpp != cp; cpp = &(*cpp)->next)
            ;
        compile_it:
          compile_pattern_1 (cp, pattern, translate, posix);
          break;
        }
    }

  // To the front of the list.
  *cpp = cp->next;
  cp->next = searchbuf_head;
  searchbuf_head = cp;

  if (regs)
    rpl_re_set_registers (&cp->buf, regs, regs->num_regs, regs->start, regs->end);
  cp->buf.target_multibyte = target_multibyte;
  return cp;
}


// ---- Match data ----

#define search_regs (current_thread->m_search_regs)
#define last_thing_searched (current_thread->m_last_thing_searched)

// Inside a process filter or sentinel, move the interrupted code's match
// data aside the first time they would change.
static void
save_search_regs (void)
{
  if (running_asynch_code && current_thread->m_saved_search_regs.num_regs <= 0)
    {
      current_thread->m_saved_search_regs = search_regs;
      current_thread->m_saved_last_thing_searched = last_thing_searched;
      last_thing_searched = Qnil;
      search_regs = { 0, nullptr, nullptr };
    }
}

void
restore_search_regs (void)
{
  if (current_thread->m_saved_search_regs.num_regs > 0)
    {
      if (search_regs.num_regs > 0)
        {
          xfree (search_regs.start);
          xfree (search_regs.end);
        }
      search_regs = current_thread->m_saved_search_regs;
      last_thing_searched = current_thread->m_saved_last_thing_searched;
      current_thread->m_saved_last_thing_searched = Qnil;
      current_thread->m_saved_search_regs = { 0, nullptr, nullptr };
    }
}

[[noreturn]] static void
matcher_overflow (void)
{
  error ("Stack overflow in regexp matcher");
}

// ---- Entry points ----

// The case-folding table per the current buffer, after storing its
// equivalences where the compiler looks for them.
static lisp_value
search_translate (void)
{
  lisp_value canon = current_buffer->case_canon_table;
  if (CHAR_TABLE_P (canon))
    set_char_table_extras (canon, 2, current_buffer->case_eqv_table);
  return !NILP (Vcase_fold_search) ? canon : Qnil;
}

// The accessible text of the current buffer as two parts around the gap.
struct buffer_parts
{
  const char *p1, *p2;
  ptrdiff_t s1, s2;
};

static buffer_parts
split_buffer (void)
{
  buffer_parts b;
  ptrdiff_t begv = BEGV_BYTE (), zv = ZV_BYTE (), gpt = GPT_BYTE ();
  if (gpt <= begv)
    {
      b.p1 = nullptr, b.s1 = 0;
      b.p2 = reinterpret_cast<const char *> (BYTE_POS_ADDR (begv)), b.s2 = zv - begv;
    }
  else if (gpt >= zv)
    {
      b.p1 = reinterpret_cast<const char *> (BYTE_POS_ADDR (begv)), b.s1 = zv - begv;
      b.p2 = nullptr, b.s2 = 0;
    }
  else
    {
      b.p1 = reinterpret_cast<const char *> (BYTE_POS_ADDR (begv)), b.s1 = gpt - begv;
      b.p2 = reinterpret_cast<const char *> (BYTE_POS_ADDR (gpt)), b.s2 = zv - gpt;
    }
  return b;
}

static lisp_value
looking_at_1 (lisp_value string, bool posix, bool modify_data)
{
  save_search_regs ();
  lisp_value translate = search_translate ();
  CHECK_STRING (string);
  bool modify = modify_data && NILP (Vinhibit_changing_match_data);
  regexp_cache *cache = compile_pattern (string, modify ? &search_regs : nullptr, translate, posix,
                                         !NILP (BVAR (current_buffer, enable_multibyte_characters)));
  maybe_quit ();
  specpdl_ref count = SPECPDL_INDEX ();
  freeze_pattern (cache);
  buffer_parts b = split_buffer ();
  re_match_object = Qnil;
  ptrdiff_t i = rpl_re_match_2 (&cache->buf, b.p1, b.s1, b.p2, b.s2, PT_BYTE () - BEGV_BYTE (),
                                modify ? &search_regs : nullptr, ZV_BYTE () - BEGV_BYTE ());
  if (i == -2)
    {
      unbind_to (count, Qnil);
      matcher_overflow ();
    }
  if (i >= 0 && modify)
    {
      for (ptrdiff_t r = 0; r < search_regs.num_regs; r++)
        if (search_regs.start[r] >= 0)
          {
            search_regs.start[r] = BYTE_TO_CHAR (search_regs.start[r] + BEGV_BYTE ());
            search_regs.end[r] = BYTE_TO_CHAR (search_regs.end[r] + BEGV_BYTE ());
          }
      last_thing_searched = make_lisp_buffer (current_buffer);
    }
  return unbind_to (count, i >= 0 ? Qt : Qnil);
}

DEFUN ("looking-at", Flooking_at, Slooking_at, 1, 2, 0,
       doc: /* Return t if text after point matches regular expression REGEXP.
By default, this function modifies the match data that
`match-beginning', `match-end' and `match-data' access.  If
INHIBIT-MODIFY is non-nil, don't modify the match data.  */)
  (lisp_value regexp, lisp_value inhibit_modify)
{
  return looking_at_1 (regexp, false, NILP (inhibit_modify));
}

DEFUN ("posix-looking-at", Fposix_looking_at, Sposix_looking_at, 1, 2, 0,
       doc: /* Return t if text after point matches REGEXP according to Posix rules.
Find the longest match, in accordance with Posix regular expression rules.
If INHIBIT-MODIFY is non-nil, don't modify the match data.  */)
  (lisp_value regexp, lisp_value inhibit_modify)
{
  return looking_at_1 (regexp, true, NILP (inhibit_modify));
}

static lisp_value
string_match_1 (lisp_value regexp, lisp_value string, lisp_value start, bool posix,
                bool modify_data)
{
  bool modify = modify_data && NILP (Vinhibit_changing_match_data);
  save_search_regs ();
  CHECK_STRING (regexp);
  CHECK_STRING (string);
  ptrdiff_t pos = 0, pos_byte = 0;
  if (!NILP (start))
    {
      CHECK_FIXNUM (start);
      intmax_t s = XFIXNUM (start), len = SCHARS (string);
      if (s < 0 && -s <= len)
        s += len;
      else if (s < 0 || s > len)
        args_out_of_range (string, start);
      pos = ptrdiff_t (s);
      pos_byte = string_char_to_byte (string, pos);
    }
  lisp_value translate = search_translate ();
  regexp_cache *cache = compile_pattern (regexp, modify ? &search_regs : nullptr, translate, posix,
                                         STRING_MULTIBYTE (string));
  specpdl_ref count = SPECPDL_INDEX ();
  freeze_pattern (cache);
  re_match_object = string;
  // The matcher calls no Lisp for a string subject, so its data stay put.
  ptrdiff_t val = rpl_re_search (&cache->buf, SSDATA (string), SBYTES (string), pos_byte,
                                 SBYTES (string) - pos_byte, modify ? &search_regs : nullptr);
  unbind_to (count, Qnil);
  if (modify)
    last_thing_searched = Qt;
  if (val == -2)
    matcher_overflow ();
  if (val < 0)
    return Qnil;
  if (modify)
    for (ptrdiff_t i = 0; i < search_regs.num_regs; i++)
      if (search_regs.start[i] >= 0)
        {
          search_regs.start[i] = string_byte_to_char (string, search_regs.start[i]);
          search_regs.end[i] = string_byte_to_char (string, search_regs.end[i]);
        }
  return make_fixnum (string_byte_to_char (string, val));
}

DEFUN ("string-match", Fstring_match, Sstring_match, 2, 4, 0,
       doc: /* Return index of start of first match for REGEXP in STRING, or nil.
Matching ignores case if `case-fold-search' is non-nil.
If third arg START is non-nil, start search at that index in STRING.
If INHIBIT-MODIFY is non-nil, match data is not changed.  */)
  (lisp_value regexp, lisp_value string, lisp_value start, lisp_value inhibit_modify)
{
  return string_match_1 (regexp, string, start, false, NILP (inhibit_modify));
}

DEFUN ("posix-string-match", Fposix_string_match, Sposix_string_match, 2, 4, 0,
       doc: /* Return index of start of first match for Posix REGEXP in STRING, or nil.
Find the longest match, in accord with Posix regular expression rules.
If INHIBIT-MODIFY is non-nil, match data is not changed.  */)
  (lisp_value regexp, lisp_value string, lisp_value start, lisp_value inhibit_modify)
{
  return string_match_1 (regexp, string, start, true, NILP (inhibit_modify));
}

ptrdiff_t
fast_string_match_internal (lisp_value regexp, lisp_value string, lisp_value table)
{
  re_match_object = string;
  regexp_cache *cache = compile_pattern (regexp, nullptr, table, false, STRING_MULTIBYTE (string));
  specpdl_ref count = SPECPDL_INDEX ();
  freeze_pattern (cache);
  ptrdiff_t val = rpl_re_search (&cache->buf, SSDATA (string), SBYTES (string), 0,
                                 SBYTES (string), nullptr);
  unbind_to (count, Qnil);
  return val;
}

ptrdiff_t
fast_c_string_match_internal (lisp_value regexp, const char *string, ptrdiff_t len,
                              lisp_value table)
{
  regexp = string_make_unibyte (regexp);
  regexp_cache *cache = compile_pattern (regexp, nullptr, table, false, false);
  specpdl_ref count = SPECPDL_INDEX ();
  freeze_pattern (cache);
  re_match_object = Qt;
  ptrdiff_t val = rpl_re_search (&cache->buf, string, len, 0, len, nullptr);
  unbind_to (count, Qnil);
  return val;
}

ptrdiff_t
fast_looking_at (lisp_value regexp, ptrdiff_t pos, ptrdiff_t pos_byte, ptrdiff_t limit,
                 ptrdiff_t limit_byte, lisp_value string)
{
  bool multibyte;
  buffer_parts b;
  if (STRINGP (string))
    {
      if (pos_byte < 0)
        pos_byte = string_char_to_byte (string, pos);
      if (limit_byte < 0)
        limit_byte = string_char_to_byte (string, limit);
      b = { nullptr, SSDATA (string), 0, SBYTES (string) };
      multibyte = STRING_MULTIBYTE (string);
    }
  else
    {
      if (pos_byte < 0)
        pos_byte = CHAR_TO_BYTE (pos);
      if (limit_byte < 0)
        limit_byte = CHAR_TO_BYTE (limit);
      pos_byte -= BEGV_BYTE ();
      limit_byte -= BEGV_BYTE ();
      b = split_buffer ();
      multibyte = !NILP (BVAR (current_buffer, enable_multibyte_characters));
    }
  regexp_cache *cache = compile_pattern (regexp, nullptr, Qnil, false, multibyte);
  specpdl_ref count = SPECPDL_INDEX ();
  freeze_pattern (cache);
  re_match_object = STRINGP (string) ? string : Qnil;
  if (STRINGP (string))
    b.p2 = SSDATA (string);
  ptrdiff_t len = rpl_re_match_2 (&cache->buf, b.p1, b.s1, b.p2, b.s2, pos_byte, nullptr,
                                  limit_byte);
  unbind_to (count, Qnil);
  return len;
}

// The start, or with END the end, of group SUBEXP of the last match; nil
// when that group did not match or the regexp had fewer groups.
static lisp_value
match_position (lisp_value subexp, bool end)
{
  CHECK_FIXNUM (subexp);
  intmax_t n = XFIXNUM (subexp);
  if (n < 0)
    args_out_of_range (subexp, make_fixnum (0));
  if (search_regs.num_regs <= 0)
    error ("No match data, because no search succeeded");
  if (n >= search_regs.num_regs || search_regs.start[n] < 0)
    return Qnil;
  return make_fixnum (end ? search_regs.end[n] : search_regs.start[n]);
}

DEFUN ("match-beginning", Fmatch_beginning, Smatch_beginning, 1, 1, 0,
       doc: /* Return position of start of text matched by last search.
SUBEXP, a number, specifies the parenthesized subexpression in the last
regexp for which to return the start position.
Value is nil if SUBEXPth subexpression didn't match, or there were fewer
than SUBEXP subexpressions.  */)
  (lisp_value subexp)
{
  return match_position (subexp, false);
}

DEFUN ("match-end", Fmatch_end, Smatch_end, 1, 1, 0,
       doc: /* Return position of end of text matched by last search.
SUBEXP, a number, specifies the parenthesized subexpression in the last
regexp for which to return the end position.
Value is nil if SUBEXPth subexpression didn't match, or there were fewer
than SUBEXP subexpressions.  */)
  (lisp_value subexp)
{
  return match_position (subexp, true);
}

// Signal `circular-list' when LIST loops; its conses are walked below.
static void
check_reuse_list (lisp_value list)
{
  lisp_value slow = list;
  for (lisp_value fast = list; CONSP (fast); )
    {
      fast = XCDR (fast);
      if (!CONSP (fast))
        break;
      fast = XCDR (fast);
      slow = XCDR (slow);
      if (EQ (fast, slow))
        xsignal1 (Qcircular_list, list);
    }
}

DEFUN ("match-data", Fmatch_data, Smatch_data, 0, 3, 0,
       doc: /* Return a list of positions that record text matched by the last search.
Element 2N of the returned list is the position of the beginning of the
match of the Nth subexpression; element 2N + 1 is the end.  If a
subexpression didn't match, both are nil.
If INTEGERS is non-nil, return integers instead of markers and, after a
buffer search, the buffer as the last element.
If REUSE is a list, store the value in REUSE by destructively modifying it.
If RESEAT is non-nil, make markers on the REUSE list point nowhere.  */)
  (lisp_value integers, lisp_value reuse, lisp_value reseat)
{
  check_reuse_list (reuse);
  if (!NILP (reseat))
    for (lisp_value tail = reuse; CONSP (tail); tail = XCDR (tail))
      if (MARKERP (XCAR (tail)))
        {
          unchain_marker (XMARKER (XCAR (tail)));
          XSETCAR (tail, Qnil);
        }
  if (NILP (last_thing_searched))
    return Qnil;

  std::vector<lisp_value> data;
  ptrdiff_t last_matched = -1;
  for (ptrdiff_t i = 0; i < search_regs.num_regs; i++)
    if (search_regs.start[i] >= 0)
      last_matched = i;
  for (ptrdiff_t i = 0; i <= last_matched; i++)
    {
      ptrdiff_t start = search_regs.start[i];
      if (start < 0)
        {
          data.push_back (Qnil);
          data.push_back (Qnil);
        }
      else if (!NILP (integers) || EQ (last_thing_searched, Qt) || !BUFFERP (last_thing_searched))
        {
          data.push_back (make_fixnum (start));
          data.push_back (make_fixnum (search_regs.end[i]));
        }
      else
        {
          // Markers are allocated one by one; the registers may not move
          // meanwhile, but read them again anyway after each allocation.
          lisp_value m = Fmake_marker ();
          Fset_marker (m, make_fixnum (search_regs.start[i]), last_thing_searched);
          data.push_back (m);
          m = Fmake_marker ();
          Fset_marker (m, make_fixnum (search_regs.end[i]), last_thing_searched);
          data.push_back (m);
        }
    }
  if (BUFFERP (last_thing_searched) && !NILP (integers))
    data.push_back (last_thing_searched);

  if (!CONSP (reuse))
    {
      lisp_value result = Qnil;
      for (ptrdiff_t i = ptrdiff_t (data.size ()); i-- > 0; )
        result = Fcons (data[i], result);
      return result;
    }
  size_t i = 0;
  lisp_value tail = reuse, prev = Qnil;
  for (; CONSP (tail); prev = tail, tail = XCDR (tail))
    XSETCAR (tail, i < data.size () ? data[i++] : Qnil);
  if (i < data.size ())
    {
      lisp_value rest = Qnil;
      for (size_t j = data.size (); j-- > i; )
        rest = Fcons (data[j], rest);
      XSETCDR (prev, rest);
    }
  return reuse;
}

DEFUN ("set-match-data", Fset_match_data, Sset_match_data, 1, 2, 0,
       doc: /* Set internal data on last search match from elements of LIST.
LIST should have been created by calling `match-data' previously.
If optional arg RESEAT is non-nil, make markers on LIST point nowhere.  */)
  (lisp_value list, lisp_value reseat)
{
  save_search_regs ();
  CHECK_LIST (list);
  last_thing_searched = Qt;
  ptrdiff_t length = list_length (list) / 2;
  if (length > search_regs.num_regs)
    {
      search_regs.start = static_cast<ptrdiff_t *> (xrealloc (search_regs.start,
                                                              length * sizeof (ptrdiff_t)));
      search_regs.end = static_cast<ptrdiff_t *> (xrealloc (search_regs.end,
                                                            length * sizeof (ptrdiff_t)));
      for (ptrdiff_t i = search_regs.num_regs; i < length; i++)
        search_regs.start[i] = search_regs.end[i] = -1;
      search_regs.num_regs = length;
    }
  ptrdiff_t i = 0;
  for (; CONSP (list) && i < length; i++)
    {
      lisp_value marker = XCAR (list);
      if (BUFFERP (marker))
        {
          last_thing_searched = marker;
          break;
        }
      if (NILP (marker))
        {
          // An unmatched register was written as two nils: skip both.
          search_regs.start[i] = search_regs.end[i] = -1;
          list = XCDR (list);
          if (CONSP (list))
            list = XCDR (list);
          continue;
        }
      lisp_value from = marker, from_cell = list;
      ptrdiff_t from_pos = 0;
      if (MARKERP (marker))
        {
          if (!XMARKER (marker)->buffer)
            from = make_fixnum (0);
          else
            last_thing_searched = make_lisp_buffer (XMARKER (marker)->buffer);
        }
      from_pos = fix_position (from);
      list = XCDR (list);
      if (!CONSP (list))
        {
          search_regs.start[i] = search_regs.end[i] = -1;
          break;
        }
      lisp_value to = XCAR (list);
      if (MARKERP (to) && !XMARKER (to)->buffer)
        to = make_fixnum (0);
      ptrdiff_t to_pos = fix_position (to);
      search_regs.start[i] = from_pos;
      search_regs.end[i] = to_pos;
      if (!NILP (reseat))
        {
          if (MARKERP (XCAR (from_cell)))
            {
              unchain_marker (XMARKER (XCAR (from_cell)));
              XSETCAR (from_cell, Qnil);
            }
          if (MARKERP (XCAR (list)))
            {
              unchain_marker (XMARKER (XCAR (list)));
              XSETCAR (list, Qnil);
            }
        }
      list = XCDR (list);
    }
  if (CONSP (list) && BUFFERP (XCAR (list)))
    last_thing_searched = XCAR (list);
  for (; i < search_regs.num_regs; i++)
    search_regs.start[i] = search_regs.end[i] = -1;
  return Qnil;
}

DEFUN ("match-data--translate", Fmatch_data__translate, Smatch_data__translate, 1, 1, 0,
       doc: /* Add N to all positions of the match data.  Internal.  */)
  (lisp_value n)
{
  CHECK_FIXNUM (n);
  intmax_t delta = XFIXNUM (n);
  if (!NILP (last_thing_searched))
    for (ptrdiff_t i = 0; i < search_regs.num_regs; i++)
      if (search_regs.start[i] >= 0)
        {
          search_regs.start[i] = std::max (intmax_t (0), search_regs.start[i] + delta);
          search_regs.end[i] = std::max (intmax_t (0), search_regs.end[i] + delta);
        }
  return Qnil;
}

void
update_search_regs (ptrdiff_t oldstart, ptrdiff_t oldend, ptrdiff_t newend)
{
  // Positions after the replaced text move with it; those inside it
  // collapse to its start.
  ptrdiff_t change = newend - oldend;
  for (ptrdiff_t i = 0; i < search_regs.num_regs; i++)
    {
      ptrdiff_t *pos[2] = { &search_regs.start[i], &search_regs.end[i] };
      for (ptrdiff_t *p : pos)
        if (*p >= oldend)
          *p += change;
        else if (*p > oldstart)
          *p = oldstart;
    }
}

static void
unwind_set_match_data (lisp_value list)
{
  Fset_match_data (list, Qt);
}

void
record_unwind_save_match_data (void)
{
  record_unwind_protect (unwind_set_match_data, Fmatch_data (Qnil, Qnil, Qnil));
}

DEFUN ("regexp-quote", Fregexp_quote, Sregexp_quote, 1, 1, 0,
       doc: /* Return a regexp string which matches exactly STRING and nothing else.  */)
  (lisp_value string)
{
  CHECK_STRING (string);
  std::string out;
  ptrdiff_t added = 0;
  const char *p = SSDATA (string);
  for (ptrdiff_t i = 0; i < SBYTES (string); i++)
    {
      char c = p[i];
      if (c == '$' || c == '*' || c == '+' || c == '.' || c == '?' || c == '[' || c == '^'
          || c == '\\')
        {
          out.push_back ('\\');
          added++;
        }
      out.push_back (c);
    }
  if (added == 0)
    return string;
  return make_specified_string (out.data (), SCHARS (string) + added, ptrdiff_t (out.size ()),
                                STRING_MULTIBYTE (string));
}


// ---- Buffer search ----

// Registers that searches fill while `inhibit-changing-match-data' is set.
static tolva::re_registers search_regs_1;

// Search the accessible text from POS towards LIM for the COUNT-th match
// of the regexp STRING (forward when COUNT > 0).  Returns point after the
// last match forward, at its start backward; else minus the matches still
// missing.
static ptrdiff_t
search_buffer_re (lisp_value string, ptrdiff_t pos, ptrdiff_t pos_byte, ptrdiff_t lim,
                  ptrdiff_t lim_byte, intmax_t count, lisp_value trt, bool posix)
{
  bool preserve = NILP (Vinhibit_changing_match_data);
  tolva::re_registers *regs = preserve ? &search_regs : &search_regs_1;
  regexp_cache *cache = compile_pattern (string, regs, trt, posix,
                                         !NILP (BVAR (current_buffer, enable_multibyte_characters)));
  maybe_quit ();
  specpdl_ref specount = SPECPDL_INDEX ();
  freeze_pattern (cache);
  buffer_parts b = split_buffer ();
  ptrdiff_t begv_byte = BEGV_BYTE ();
  while (count != 0)
    {
      re_match_object = Qnil;
      bool back = count < 0;
      ptrdiff_t val = rpl_re_search_2 (&cache->buf, b.p1, b.s1, b.p2, b.s2, pos_byte - begv_byte,
                                       lim_byte - pos_byte, regs,
                                       (back ? pos_byte : lim_byte) - begv_byte);
      if (val == -2)
        {
          unbind_to (specount, Qnil);
          matcher_overflow ();
        }
      if (val < 0)
        {
          unbind_to (specount, Qnil);
          return -(back ? -count : count);
        }
      pos_byte = (back ? regs->start[0] : regs->end[0]) + begv_byte;
      for (ptrdiff_t i = 0; i < regs->num_regs; i++)
        if (regs->start[i] >= 0)
          {
            regs->start[i] = BYTE_TO_CHAR (regs->start[i] + begv_byte);
            regs->end[i] = BYTE_TO_CHAR (regs->end[i] + begv_byte);
          }
      if (preserve)
        last_thing_searched = make_lisp_buffer (current_buffer);
      pos = BYTE_TO_CHAR (pos_byte);
      count += back ? 1 : -1;
    }
  unbind_to (specount, Qnil);
  return pos;
}

void
set_search_regs (ptrdiff_t beg_byte, ptrdiff_t nbytes)
{
  if (!NILP (Vinhibit_changing_match_data))
    return;
  if (search_regs.num_regs == 0)
    {
      search_regs.start = static_cast<ptrdiff_t *> (xmalloc (2 * sizeof (ptrdiff_t)));
      search_regs.end = static_cast<ptrdiff_t *> (xmalloc (2 * sizeof (ptrdiff_t)));
      search_regs.num_regs = 2;
    }
  for (ptrdiff_t i = 1; i < search_regs.num_regs; i++)
    search_regs.start[i] = search_regs.end[i] = -1;
  search_regs.start[0] = BYTE_TO_CHAR (beg_byte);
  search_regs.end[0] = BYTE_TO_CHAR (beg_byte + nbytes);
  last_thing_searched = make_lisp_buffer (current_buffer);
}

// Whether regexp PATTERN has no special construct, so that a literal
// search (dropping its quoting backslashes) finds the same matches.
static bool
trivial_regexp_p (lisp_value pattern)
{
  const unsigned char *s = SDATA (pattern);
  ptrdiff_t len = SBYTES (pattern);
  for (ptrdiff_t i = 0; i < len; i++)
    switch (s[i])
      {
      case '$': case '*': case '+': case '.': case '?': case '[': case '^':
        return false;
      case '\\':
        if (++i == len)
          return false;
        switch (s[i])
          {
          case '\'': case '(': case ')': case '<': case '=': case '>': case 'B': case 'C':
          case 'S': case 'W': case '_': case '`': case 'b': case 'c': case 's': case 'w':
          case '{': case '|': case '}':
            return false;
          default:
            if ('1' <= s[i] && s[i] <= '9')
              return false;
          }
        break;
      }
  return true;
}

ptrdiff_t
search_buffer (lisp_value string, ptrdiff_t pos, ptrdiff_t pos_byte, ptrdiff_t lim,
               ptrdiff_t lim_byte, intmax_t count, bool re, lisp_value trt,
               lisp_value inverse_trt, bool posix)
{
  save_search_regs ();
  if (count == 0 || SCHARS (string) == 0)
    {
      set_search_regs (pos_byte, 0);
      return pos;
    }
  if (re && (!trivial_regexp_p (string) || !NILP (Vsearch_spaces_regexp)))
    return search_buffer_re (string, pos, pos_byte, lim, lim_byte, count, trt, posix);
  return search_buffer_non_re (string, pos, pos_byte, lim, lim_byte, count, re, trt,
                               inverse_trt);
}

static lisp_value
search_command (lisp_value string, lisp_value bound, lisp_value noerror, lisp_value count,
                int direction, bool re, bool posix)
{
  intmax_t n = direction;
  if (!NILP (count))
    {
      CHECK_FIXNUM (count);
      n *= XFIXNUM (count);
    }
  CHECK_STRING (string);
  ptrdiff_t lim, lim_byte;
  if (NILP (bound))
    {
      lim = n > 0 ? ZV () : BEGV ();
      lim_byte = n > 0 ? ZV_BYTE () : BEGV_BYTE ();
    }
  else
    {
      lim = fix_position (bound);
      if (n > 0 ? lim < PT () : lim > PT ())
        error ("Invalid search bound (wrong side of point)");
      lim = std::clamp (lim, BEGV (), ZV ());
      lim_byte = CHAR_TO_BYTE (lim);
    }
  lisp_value trt = search_translate ();
  lisp_value inverse_trt = NILP (trt) ? Qnil : current_buffer->case_eqv_table;
  ptrdiff_t np = search_buffer (string, PT (), PT_BYTE (), lim, lim_byte, n, re, trt,
                                inverse_trt, posix);
  if (np <= 0)
    {
      if (NILP (noerror))
        xsignal1 (Qsearch_failed, string);
      if (!EQ (noerror, Qt))
        set_point (lim);
      return Qnil;
    }
  set_point (np);
  return make_fixnum (np);
}

DEFUN ("search-backward", Fsearch_backward, Ssearch_backward, 1, 4, "MSearch backward: ",
       doc: /* Search backward from point for STRING.
Set point to the beginning of the occurrence found, and return point.
An optional second argument bounds the search; NOERROR nil signals
`search-failed' on failure, t returns nil, anything else moves to the
bound and returns nil.  COUNT searches for the COUNTth occurrence.  */)
  (lisp_value string, lisp_value bound, lisp_value noerror, lisp_value count)
{
  return search_command (string, bound, noerror, count, -1, false, false);
}

DEFUN ("search-forward", Fsearch_forward, Ssearch_forward, 1, 4, "MSearch: ",
       doc: /* Search forward from point for STRING.
Set point to the end of the occurrence found, and return point.
BOUND, NOERROR and COUNT are as for `search-backward'.  */)
  (lisp_value string, lisp_value bound, lisp_value noerror, lisp_value count)
{
  return search_command (string, bound, noerror, count, 1, false, false);
}

DEFUN ("re-search-backward", Fre_search_backward, Sre_search_backward, 1, 4,
       "sRE search backward: ",
       doc: /* Search backward from point for regular expression REGEXP.
Set point to the beginning of the match found, and return point.
BOUND, NOERROR and COUNT are as for `search-backward'.  */)
  (lisp_value regexp, lisp_value bound, lisp_value noerror, lisp_value count)
{
  return search_command (regexp, bound, noerror, count, -1, true, false);
}

DEFUN ("re-search-forward", Fre_search_forward, Sre_search_forward, 1, 4, "sRE search: ",
       doc: /* Search forward from point for regular expression REGEXP.
Set point to the end of the match found, and return point.
BOUND, NOERROR and COUNT are as for `search-backward'.  */)
  (lisp_value regexp, lisp_value bound, lisp_value noerror, lisp_value count)
{
  return search_command (regexp, bound, noerror, count, 1, true, false);
}

DEFUN ("posix-search-backward", Fposix_search_backward, Sposix_search_backward, 1, 4,
       "sPosix search backward: ",
       doc: /* Search backward from point for match for REGEXP according to Posix rules.
Find the longest match in accord with Posix regular expression rules.  */)
  (lisp_value regexp, lisp_value bound, lisp_value noerror, lisp_value count)
{
  return search_command (regexp, bound, noerror, count, -1, true, true);
}

DEFUN ("posix-search-forward", Fposix_search_forward, Sposix_search_forward, 1, 4,
       "sPosix search: ",
       doc: /* Search forward from point for REGEXP according to Posix rules.
Find the longest match in accord with Posix regular expression rules.  */)
  (lisp_value regexp, lisp_value bound, lisp_value noerror, lisp_value count)
{
  return search_command (regexp, bound, noerror, count, 1, true, true);
}

// ---- Primitives ----

DEFUN ("re--describe-compiled", Fre__describe_compiled, Sre__describe_compiled, 1, 2, 0,
       doc: /* Return a string describing the compiled form of REGEXP.
If RAW is non-nil, just return the actual bytecode.  */)
  (lisp_value regexp, lisp_value raw)
{
  CHECK_STRING (regexp);
  lisp_value translate = !NILP (Vcase_fold_search)
    ? current_buffer->case_canon_table : Qnil;
  specpdl_ref count = SPECPDL_INDEX ();
  regexp_cache *cp = compile_pattern (regexp, nullptr, translate, false,
                                      !NILP (BVAR (current_buffer,
                                                   enable_multibyte_characters)));
  freeze_pattern (cp);
  if (NILP (raw))
    error ("Not available: rebuild with --enable-checking");
  lisp_value result = make_unibyte_string (reinterpret_cast<const char *> (cp->buf.program),
                                           ptrdiff_t (cp->buf.used));
  return unbind_to (count, result);
}

void
syms_of_search (void)
{
  DEFSYM (Qinvalid_regexp, "invalid-regexp");
  DEFSYM (Qsearch_failed, "search-failed");
  DEFSYM (Quser_search_failed, "user-search-failed");
  define_error (Qsearch_failed, "Search failed", Qerror);
  // Both a user error and a search failure.
  Fput (Quser_search_failed, Qerror_conditions,
        list4 (Quser_search_failed, Quser_error, Qsearch_failed, Qerror));
  Fput (Quser_search_failed, Qerror_message, build_string ("Search failed"));
  current_thread->m_last_thing_searched = Qnil;
  current_thread->m_saved_last_thing_searched = Qnil;
  re_match_object = Qnil;
  staticpro (&re_match_object);
  define_error (Qinvalid_regexp, "Invalid regexp", Qerror);

  for (regexp_cache &e : searchbufs)
    {
      staticpro (&e.regexp);
      staticpro (&e.f_whitespace_regexp);
      staticpro (&e.syntax_table);
      staticpro (&e.buf.translate);
    }
  pdumper_do_now_and_after_load_impl (init_regexp_cache);

  DEFVAR_LISP ("search-spaces-regexp", Vsearch_spaces_regexp,
               doc: /* Regexp to substitute for bunches of spaces in regexp search.
Some commands use this for user-specified regexps.
Spaces that occur inside character classes or repetition operators
or other such regexp constructs are not replaced with this.
A value of nil (which is the normal value) means treat spaces
literally.  Note that a value with capturing groups can change the
numbering of existing capture groups in unexpected ways.  */);
  Vsearch_spaces_regexp = Qnil;

  DEFVAR_LISP ("inhibit-changing-match-data", Vinhibit_changing_match_data,
               doc: /* Internal use only.
If non-nil, the primitive searching and matching functions
such as `looking-at', `string-match', `re-search-forward', etc.,
do not set the match data.  The proper way to use this variable
is to bind it with `let' around a small expression.  */);
  Vinhibit_changing_match_data = Qnil;

  defsubr (&Sre__describe_compiled);
  defsubr (&Slooking_at);
  defsubr (&Sposix_looking_at);
  defsubr (&Sstring_match);
  defsubr (&Sposix_string_match);
  defsubr (&Smatch_beginning);
  defsubr (&Smatch_end);
  defsubr (&Smatch_data);
  defsubr (&Sset_match_data);
  defsubr (&Smatch_data__translate);
  defsubr (&Sregexp_quote);
  defsubr (&Ssearch_forward);
  defsubr (&Ssearch_backward);
  defsubr (&Sre_search_forward);
  defsubr (&Sre_search_backward);
  defsubr (&Sposix_search_forward);
  defsubr (&Sposix_search_backward);
  defsubr (&Snewline_cache_check);
  defsubr (&Sreplace_match);
}
