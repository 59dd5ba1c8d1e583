// Case conversion of characters, strings, buffer regions and words, with
// the buffer's case tables, Unicode special casing, title case and the
// final sigma.

#include <cstdint>
#include <cstring>
#include <string>

#include "buffers/buffer.h"
#include "lisp_library/treesit.h"
#include "buffers/casetab.h"
#include "faces_fonts/composite.h"
#include "buffers/textprop.h"
#include "characters/character.h"
#include "characters/chartab.h"
#include "lisp_library/fns.h"
#include "searching/syntax.h"

lisp_value make_buffer_string (ptrdiff_t start, ptrdiff_t end, bool props);

enum case_action : int
{
  CASE_UP,
  CASE_DOWN,
  CASE_CAPITALIZE,
  CASE_CAPITALIZE_UP
};

// The effective action for one character (indexes the special tables).
enum effective_case : int
{
  EFFECTIVE_UP,
  EFFECTIVE_DOWN,
  EFFECTIVE_TITLE
};

// Greek capital sigma and its small final form.
constexpr int GREEK_CAPITAL_SIGMA = 0x3A3;
constexpr int GREEK_SMALL_FINAL_SIGMA = 0x3C2;

// Special casing results longer than this are ignored.
constexpr int CASING_MAX_BYTES = 6;

// ---- The casing context ----

struct casing_context
{
  case_action action;
  bool inbuffer;
  bool inword;
  bool downcase_last;
  lisp_value titlecase_table;
  lisp_value special_tables[3];   // by effective_case
};

// The cased form of one character as multibyte text.
struct casing_result
{
  unsigned char data[CASING_MAX_BYTES];
  int len_chars, len_bytes;
};

static void
prepare_casing_context (casing_context *ctx, case_action action, bool inbuffer)
{
  ctx->action = action;
  ctx->inbuffer = inbuffer;
  ctx->inword = false;
  ctx->downcase_last = false;
  bool capitalizing = action >= CASE_CAPITALIZE;
  ctx->titlecase_table = capitalizing ? uniprop_table (Qtitlecase) : Qnil;
  ctx->special_tables[EFFECTIVE_UP]
    = action == CASE_DOWN ? Qnil : uniprop_table (Qspecial_uppercase);
  ctx->special_tables[EFFECTIVE_DOWN]
    = action == CASE_UP ? Qnil : uniprop_table (Qspecial_lowercase);
  ctx->special_tables[EFFECTIVE_TITLE]
    = capitalizing ? uniprop_table (Qspecial_titlecase) : Qnil;

  // A table installed behind our back may lack its derived tables.
  if (!CHAR_TABLE_P (XCHAR_TABLE (current_buffer->downcase_table)->extras[1]))
    Fset_case_table (current_buffer->downcase_table);
}

// Whether C counts as a word character for casing.
static bool
casing_word_char_p (int c)
{
  syntax_class s = SYNTAX (c);
  return s == syntax_class::word || (case_symbols_as_words && s == syntax_class::symbol);
}

// The natural-number entry of TABLE for C, or C.
static int
table_char (lisp_value table, int c)
{
  if (!CHAR_TABLE_P (table))
    return c;
  lisp_value v = CHAR_TABLE_REF (table, c);
  return CHARACTERP (v) ? int (XFIXNUM (v)) : c;
}

// Case CH in CTX.  Without RESULT return the cased character; with RESULT
// fill it and return whether the result differs from CH.
static int
case_character_impl (casing_result *result, casing_context *ctx, int ch)
{
  bool was_inword = ctx->inword;
  ctx->inword = (casing_word_char_p (ch)
                 && (!ctx->inbuffer || was_inword || !syntax_prefix_flag_p (ch)));

  effective_case effective;
  int cased;
  switch (ctx->action)
    {
    case CASE_UP:
      effective = EFFECTIVE_UP;
      break;
    case CASE_DOWN:
      effective = EFFECTIVE_DOWN;
      break;
    case CASE_CAPITALIZE:
      effective = was_inword ? EFFECTIVE_DOWN : EFFECTIVE_TITLE;
      break;
    default:
      if (was_inword)
        {
          cased = ch;
          goto done;
        }
      effective = EFFECTIVE_TITLE;
      break;
    }

  if (result && !NILP (ctx->special_tables[effective]))
    {
      lisp_value s = get_unicode_property (ctx->special_tables[effective], ch);
      if (STRINGP (s) && SBYTES (s) <= CASING_MAX_BYTES)
        {
          result->len_chars = int (SCHARS (s));
          result->len_bytes = int (SBYTES (s));
          memcpy (result->data, SDATA (s), SBYTES (s));
          return true;
        }
    }

  if (effective == EFFECTIVE_DOWN)
    {
      cased = table_char (current_buffer->downcase_table, ch);
      ctx->downcase_last = true;
    }
  else
    {
      ctx->downcase_last = false;
      cased = -1;
      if (!NILP (ctx->titlecase_table))
        {
          lisp_value t = CHAR_TABLE_REF (ctx->titlecase_table, ch);
          if (CHARACTERP (t))
            cased = int (XFIXNUM (t));
        }
      if (cased < 0)
        cased = table_char (current_buffer->upcase_table, ch);
    }

 done:
  if (!result)
    return cased;
  result->len_chars = 1;
  result->len_bytes = CHAR_STRING (cased, result->data);
  return cased != ch;
}

// Case CH into RESULT, applying the final-sigma rule with NEXT, the
// following character (-1 when CH is the last).  Returns whether it changed.
static bool
case_character (casing_result *result, casing_context *ctx, int ch, int next)
{
  bool was_inword = ctx->inword;
  bool changed = case_character_impl (result, ctx, ch);
  if (changed && was_inword && ch == GREEK_CAPITAL_SIGMA
      && (next < 0 || !casing_word_char_p (next)))
    {
      result->len_chars = 1;
      result->len_bytes = CHAR_STRING (GREEK_SMALL_FINAL_SIGMA, result->data);
    }
  return changed;
}

// ---- Objects ----

static lisp_value
casify_character (casing_context *ctx, lisp_value obj)
{
  intmax_t code = XFIXNUM (obj);
  if (code > CHAR_MODIFIER_MASK)
    return obj;
  intmax_t flags = code & CHAR_MODIFIER_MASK;
  int ch = int (code & ~CHAR_MODIFIER_MASK);
  bool multibyte = ch >= 256 || !NILP (BVAR (current_buffer, enable_multibyte_characters));
  if (!multibyte)
    ch = UNIBYTE_TO_CHAR (ch);
  int cased = case_character_impl (nullptr, ctx, ch);
  if (cased == ch)
    return obj;
  if (!multibyte)
    cased = CHAR_BYTE8_P (cased) ? CHAR_TO_BYTE8 (cased) : cased & 0xFF;
  return make_fixnum (cased | flags);
}

static lisp_value
do_casify_unibyte_string (casing_context *ctx, lisp_value obj)
{
  lisp_value copy = Fcopy_sequence (obj);
  for (ptrdiff_t i = 0; i < SBYTES (copy); i++)
    {
      int byte = SREF (copy, i);
      int ch = UNIBYTE_TO_CHAR (byte);
      int cased = case_character_impl (nullptr, ctx, ch);
      if (cased == ch)
        continue;
      if (ASCII_CHAR_P (ch) && cased > 255)
        {
          // No byte holds the result: fall back on the simple Unicode
          // mapping of the byte, when that fits.
          lisp_value table = uniprop_table (ctx->downcase_last ? Qlowercase : Quppercase);
          lisp_value m = CHAR_TABLE_P (table) ? CHAR_TABLE_REF (table, ch) : Qnil;
          if (!FIXNATP (m))
            continue;
          cased = int (XFIXNUM (m));
        }
      SSET (copy, i, (unsigned char) (cased & 0xFF));
    }
  return copy;
}

static lisp_value
do_casify_multibyte_string (casing_context *ctx, lisp_value obj)
{
  ptrdiff_t size = SCHARS (obj);
  if (size > (PTRDIFF_MAX - 8) / 5)
    string_overflow ();
  std::string out;
  out.reserve (size_t (SBYTES (obj)) + 8);
  ptrdiff_t nchars = 0;
  ptrdiff_t i = 0, n = SBYTES (obj);
  while (i < n)
    {
      // Casing may build Lisp objects, so string data is re-read each time.
      int len;
      int ch = string_char (SDATA (obj) + i, &len);
      int next = i + len < n ? STRING_CHAR (SDATA (obj) + i + len) : -1;
      casing_result r;
      case_character (&r, ctx, ch, next);
      out.append (reinterpret_cast<const char *> (r.data), size_t (r.len_bytes));
      nchars += r.len_chars;
      i += len;
    }
  return make_multibyte_string (out.data (), nchars, ptrdiff_t (out.size ()));
}

static lisp_value
casify_object (case_action action, lisp_value obj)
{
  casing_context ctx;
  prepare_casing_context (&ctx, action, false);
  if (FIXNATP (obj))
    return casify_character (&ctx, obj);
  if (BIGNUMP (obj) && !NILP (Fnatnump (obj)))
    return obj;
  if (!STRINGP (obj))
    wrong_type_argument (Qchar_or_string_p, obj);
  if (SCHARS (obj) == 0)
    return obj;
  if (!STRING_MULTIBYTE (obj))
    return do_casify_unibyte_string (&ctx, obj);
  return do_casify_multibyte_string (&ctx, obj);
}

DEFUN ("upcase", Fupcase, Supcase, 1, 1, 0,
       doc: /* Convert argument to upper case and return that.
The argument may be a character or string.  The result has the same type.
The argument object is not altered--the value is a copy.  If argument
is a character, characters which map to multiple code points when
cased, e.g. ﬁ, are returned unchanged.
See also `capitalize', `downcase' and `upcase-initials'.  */)
  (lisp_value obj)
{
  return casify_object (CASE_UP, obj);
}

DEFUN ("downcase", Fdowncase, Sdowncase, 1, 1, 0,
       doc: /* Convert argument to lower case and return that.
The argument may be a character or string.  The result has the same type.
The argument object is not altered--the value is a copy.  */)
  (lisp_value obj)
{
  return casify_object (CASE_DOWN, obj);
}

DEFUN ("capitalize", Fcapitalize, Scapitalize, 1, 1, 0,
       doc: /* Convert argument to capitalized form and return that.
This means that each word's first character is converted to either
title case or upper case, and the rest to lower case.
The argument may be a character or string.  The result has the same type.
The argument object is not altered--the value is a copy.  If argument
is a character, characters which map to multiple code points when
cased, e.g. ﬁ, are returned unchanged.  */)
  (lisp_value obj)
{
  return casify_object (CASE_CAPITALIZE, obj);
}

DEFUN ("upcase-initials", Fupcase_initials, Supcase_initials, 1, 1, 0,
       doc: /* Convert the initial of each word in the argument to upper case.
This means that each word's first character is converted to either
title case or upper case, and the rest are left unchanged.
The argument may be a character or string.  The result has the same type.
The argument object is not altered--the value is a copy.  */)
  (lisp_value obj)
{
  return casify_object (CASE_CAPITALIZE_UP, obj);
}

// ---- Regions ----

// A map from bytes to their cased form for the in-place fast path of
// upcasing and downcasing: an ASCII byte whose cased form is one ASCII
// byte that plain table lookups give maps to it; every other byte
// (non-ASCII, or needing the full path) maps to NEEDS_FULL_PATH.
struct ascii_case_map
{
  static constexpr unsigned char NEEDS_FULL_PATH = 0xFF;
  unsigned char to[256];
  bool word[128];
  bool prefix[128];
  bool any_prefix;
  // The map moves only the 26 letters FROM..FROM+25 by DELTA (the usual
  // tables); 0 when it does anything else.
  unsigned char letters_from;
  int delta;
};

static void
build_ascii_case_map (ascii_case_map *m, casing_context *ctx)
{
  effective_case effective = ctx->action == CASE_UP ? EFFECTIVE_UP : EFFECTIVE_DOWN;
  lisp_value table = (effective == EFFECTIVE_UP ? current_buffer->upcase_table
                      : current_buffer->downcase_table);
  lisp_value special = ctx->special_tables[effective];
  memset (m->to, ascii_case_map::NEEDS_FULL_PATH, sizeof m->to);
  m->any_prefix = false;
  for (int c = 0; c < 128; c++)
    {
      int cased = table_char (table, c);
      bool special_p = (!NILP (special)
                        && STRINGP (get_unicode_property (special, c)));
      if (!special_p && cased < 128)
        m->to[c] = (unsigned char) cased;
      m->word[c] = casing_word_char_p (c);
      m->prefix[c] = syntax_prefix_flag_p (c);
      m->any_prefix |= m->prefix[c];
    }
  unsigned char from = effective == EFFECTIVE_UP ? 'a' : 'A';
  int delta = effective == EFFECTIVE_UP ? 'A' - 'a' : 'a' - 'A';
  bool plain = true;
  for (int c = 0; c < 128 && plain; c++)
    plain = m->to[c] == (c >= from && c < from + 26 ? c + delta : c);
  m->letters_from = plain ? from : 0;
  m->delta = plain ? delta : 0;
}

// The eight ASCII bytes of W cased by MAP's letter shift: each byte in
// FROM..FROM+25 moved by DELTA, in parallel.  Bytes are below 0x80, so
// the per-byte sums below never carry into the next byte.
static inline uint64_t
shift_ascii_letters (uint64_t w, unsigned char from, int delta)
{
  constexpr uint64_t ONES = 0x0101010101010101u, HIGH_BITS = 0x8080808080808080u;
  uint64_t at_least_from = w + ONES * (0x80 - from);     // high bit: byte >= FROM
  uint64_t beyond = w + ONES * (0x80 - (from + 26));     // high bit: byte > FROM+25
  uint64_t letters = (at_least_from & ~beyond & HIGH_BITS) >> 2;  // 0x20 per letter
  return delta > 0 ? w + letters : w - letters;
}

// Case in place the run of fast-path bytes from P up to PEND; returns the
// end of the run and sets *FIRST and *LAST to the first changed byte and
// the one after the last (both null when nothing changed).
static unsigned char *
case_ascii_run (const ascii_case_map &map, unsigned char *p, unsigned char *pend,
                unsigned char **first, unsigned char **last)
{
  unsigned char *f = nullptr, *l = nullptr;
  // Eight bytes at a time while they are all ASCII with a fast-path form:
  // independent lookups keep many loads of a large region in flight.
  constexpr uint64_t HIGH_BITS = 0x8080808080808080u;
  static_assert (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "byte K is bits 8K..8K+7");
  // With the usual letter tables a word is cased by arithmetic, no look-ups.
  if (map.delta != 0)
    {
      eassert (map.delta == 0x20 || map.delta == -0x20);
      while (pend - p >= 8)
        {
          uint64_t w;
          memcpy (&w, p, 8);
          if (w & HIGH_BITS)
            break;
          if (uint64_t diff = shift_ascii_letters (w, map.letters_from, map.delta) ^ w)
            {
              if (!f)
                f = p + __builtin_ctzll (diff) / 8;
              l = p + 8 - __builtin_clzll (diff) / 8;
              w ^= diff;
              memcpy (p, &w, 8);
            }
          p += 8;
        }
    }
  while (pend - p >= 8)
    {
      uint64_t w;
      memcpy (&w, p, 8);
      if (w & HIGH_BITS)
        break;
      unsigned char out[8];
      unsigned char bad = 0;
      for (int k = 0; k < 8; k++)
        {
          out[k] = map.to[p[k]];
          bad |= out[k] == ascii_case_map::NEEDS_FULL_PATH;
        }
      if (bad)
        break;
      uint64_t o;
      memcpy (&o, out, 8);
      if (uint64_t diff = o ^ w)
        {
          // Little-endian: byte K of the word is bits 8K..8K+7.
          if (!f)
            f = p + __builtin_ctzll (diff) / 8;
          l = p + 8 - __builtin_clzll (diff) / 8;
          memcpy (p, &o, 8);
        }
      p += 8;
    }
  for (; p < pend; p++)
    {
      unsigned char c = *p, t = map.to[c];
      if (t == ascii_case_map::NEEDS_FULL_PATH)
        break;
      *p = t;
      // Selects rather than branches: whether a byte changes is as
      // unpredictable as the text.
      bool changed = t != c;
      l = changed ? p + 1 : l;
      f = changed && !f ? p : f;
    }
  *first = f;
  *last = l;
  return p;
}

// Case the multibyte text START..*END of the current buffer (bytes from
// START_BYTE); *END moves by the characters added.  FIRST and LAST get
// the bounds of the changed text (FIRST stays -1 when nothing changed).
static void
do_casify_multibyte_region (casing_context *ctx, ptrdiff_t start, ptrdiff_t start_byte,
                            ptrdiff_t *end, ptrdiff_t *first, ptrdiff_t *last)
{
  ptrdiff_t opoint = PT (), opoint_byte = PT_BYTE ();
  ptrdiff_t pos = start, pos_byte = start_byte;
  bool fast = ctx->action == CASE_UP || ctx->action == CASE_DOWN;
  ascii_case_map map;
  if (fast)
    build_ascii_case_map (&map, ctx);

  while (pos < *end)
    {
      if (fast)
        {
          // Runs of ASCII in one half of the gapped text, cased in place.
          buffer_text *t = current_buffer->text;
          ptrdiff_t limit_byte = pos_byte + (*end - pos);
          if (pos_byte < t->gpt_byte && limit_byte > t->gpt_byte)
            limit_byte = t->gpt_byte;
          unsigned char *p = BYTE_POS_ADDR (pos_byte);
          unsigned char *f, *l;
          unsigned char *q = case_ascii_run (map, p, p + (limit_byte - pos_byte), &f, &l);
          ptrdiff_t n = q - p;
          if (n > 0)
            {
              // The in-word state after the run: with no prefix flags it
              // depends on the last byte alone.
              if (!map.any_prefix)
                ctx->inword = map.word[q[-1]];
              else
                for (unsigned char *r = p; r < q; r++)
                  ctx->inword = map.word[*r] && (ctx->inword || !map.prefix[*r]);
              ctx->downcase_last = ctx->action == CASE_DOWN;
              if (f)
                {
                  if (*first < 0)
                    *first = pos + (f - p);
                  *last = pos + (l - p);
                }
              pos += n;
              pos_byte += n;
              continue;
            }
        }

      int len;
      int ch = string_char (BYTE_POS_ADDR (pos_byte), &len);
      int next = -1;
      if (ch == GREEK_CAPITAL_SIGMA && pos + 1 < *end)
        next = STRING_CHAR (BYTE_POS_ADDR (pos_byte + len));
      casing_result r;
      if (!case_character (&r, ctx, ch, next))
        {
          pos++;
          pos_byte += len;
          continue;
        }
      if (r.len_chars == 1 && r.len_bytes == len)
        memcpy (BYTE_POS_ADDR (pos_byte), r.data, size_t (len));
      else
        {
          replace_range_2 (pos, pos_byte, pos + 1, pos_byte + len,
                           reinterpret_cast<const char *> (r.data), r.len_chars,
                           r.len_bytes, false);
          *end += r.len_chars - 1;
          if (opoint > pos)
            {
              opoint += r.len_chars - 1;
              opoint_byte += r.len_bytes - len;
            }
        }
      if (*first < 0)
        *first = pos;
      pos += r.len_chars;
      pos_byte += r.len_bytes;
      *last = pos;
    }
  if (PT () != opoint)
    temp_set_point_both (current_buffer, opoint, opoint_byte);
}

// Case the unibyte text START..END in place.
static void
do_casify_unibyte_region (casing_context *ctx, ptrdiff_t start, ptrdiff_t end,
                          ptrdiff_t *first, ptrdiff_t *last)
{
  for (ptrdiff_t pos = start; pos < end; pos++)
    {
      int byte = FETCH_BYTE (pos);
      int ch = UNIBYTE_TO_CHAR (byte);
      int cased = case_character_impl (nullptr, ctx, ch);
      if (cased == ch)
        continue;
      *BYTE_POS_ADDR (pos) = (unsigned char) (CHAR_BYTE8_P (cased) ? CHAR_TO_BYTE8 (cased)
                                              : cased & 0xFF);
      if (*first < 0)
        *first = pos;
      *last = pos + 1;
    }
}

// Case the region BEG..END of the current buffer; returns the end of the
// region after the change.
static ptrdiff_t
casify_region (case_action action, lisp_value beg, lisp_value end)
{
  validate_region (&beg, &end);
  ptrdiff_t start = XFIXNUM (beg), stop = XFIXNUM (end);
  if (start == stop)
    return stop;
  modify_text (start, stop);
  casing_context ctx;
  prepare_casing_context (&ctx, action, true);
  ptrdiff_t start_byte = CHAR_TO_BYTE (start), end_byte = CHAR_TO_BYTE (stop);

  // The string is only built when undo records it.
  if (!EQ (BVAR (current_buffer, undo_list), Qt))
    record_delete (start, make_buffer_string (start, stop, true), false);

  ptrdiff_t first = -1, last = -1, added = 0;
  if (!NILP (BVAR (current_buffer, enable_multibyte_characters)))
    {
      ptrdiff_t new_end = stop;
      do_casify_multibyte_region (&ctx, start, start_byte, &new_end, &first, &last);
      added = new_end - stop;
      record_insert (start, stop - start + added);
    }
  else
    {
      record_insert (start, stop - start);
      do_casify_unibyte_region (&ctx, start, stop, &first, &last);
    }

  // The tree-sitter record must hear of the change before any after-change
  // hook can edit the buffer again.
  treesit_record_change (start_byte, end_byte, CHAR_TO_BYTE (stop + added));
  if (first >= 0)
    {
      signal_after_change (first, last - first - added, last - first);
      update_compositions (first, last, CHECK_BOTH_BORDERS);
    }
  return stop + added;
}

// Case BEG..END, or with REGION_NONCONTIGUOUS_P every piece of the region
// that `region-extract-function' reports.
static void
casify_pnc_region (case_action action, lisp_value beg, lisp_value end,
                   lisp_value region_noncontiguous_p)
{
  if (NILP (region_noncontiguous_p))
    {
      casify_region (action, beg, end);
      return;
    }
  lisp_value bounds = call1 (Vregion_extract_function, Qbounds);
  lisp_value tail = bounds;
  FOR_EACH_TAIL (tail)
    {
      lisp_value elt = XCAR (tail);
      CHECK_CONS (elt);
      casify_region (action, XCAR (elt), XCDR (elt));
    }
  CHECK_LIST_END (tail, bounds);
}

DEFUN ("upcase-region", Fupcase_region, Supcase_region, 2, 3,
       "(list (region-beginning) (region-end) (region-noncontiguous-p))",
       doc: /* Convert the region to upper case.  In programs, wants two arguments.
These arguments specify the starting and ending character numbers of
the region to operate on.  When used as a command, the text between
point and the mark is operated on.
See also `capitalize-region'.  */)
  (lisp_value beg, lisp_value end, lisp_value region_noncontiguous_p)
{
  casify_pnc_region (CASE_UP, beg, end, region_noncontiguous_p);
  return Qnil;
}

DEFUN ("downcase-region", Fdowncase_region, Sdowncase_region, 2, 3,
       "(list (region-beginning) (region-end) (region-noncontiguous-p))",
       doc: /* Convert the region to lower case.  In programs, wants two arguments.
These arguments specify the starting and ending character numbers of
the region to operate on.  When used as a command, the text between
point and the mark is operated on.  */)
  (lisp_value beg, lisp_value end, lisp_value region_noncontiguous_p)
{
  casify_pnc_region (CASE_DOWN, beg, end, region_noncontiguous_p);
  return Qnil;
}

DEFUN ("capitalize-region", Fcapitalize_region, Scapitalize_region, 2, 3,
       "(list (region-beginning) (region-end) (region-noncontiguous-p))",
       doc: /* Convert the region to capitalized form.
This means that each word's first character is converted to either
title case or upper case, and the rest to lower case.
In programs, give two arguments, the starting and ending
character positions to operate on.  */)
  (lisp_value beg, lisp_value end, lisp_value region_noncontiguous_p)
{
  casify_pnc_region (CASE_CAPITALIZE, beg, end, region_noncontiguous_p);
  return Qnil;
}

DEFUN ("upcase-initials-region", Fupcase_initials_region, Supcase_initials_region, 2, 3,
       "(list (region-beginning) (region-end) (region-noncontiguous-p))",
       doc: /* Upcase the initial of each word in the region.
This means that each word's first character is converted to either
title case or upper case, and the rest are left unchanged.
In programs, give two arguments, the starting and ending
character positions to operate on.  */)
  (lisp_value beg, lisp_value end, lisp_value region_noncontiguous_p)
{
  casify_pnc_region (CASE_CAPITALIZE_UP, beg, end, region_noncontiguous_p);
  return Qnil;
}

// ---- Words ----

static void
casify_word (case_action action, lisp_value arg)
{
  CHECK_FIXNUM (arg);
  ptrdiff_t farend = scan_words (PT (), XFIXNUM (arg));
  if (!farend)
    farend = XFIXNUM (arg) <= 0 ? BEGV () : ZV ();
  set_point (casify_region (action, make_fixnum (PT ()), make_fixnum (farend)));
}

DEFUN ("upcase-word", Fupcase_word, Supcase_word, 1, 1, "p",
       doc: /* Convert to upper case from point to end of word, moving over.
With negative argument, convert previous words but do not move.
See also `capitalize-word'.  */)
  (lisp_value arg)
{
  casify_word (CASE_UP, arg);
  return Qnil;
}

DEFUN ("downcase-word", Fdowncase_word, Sdowncase_word, 1, 1, "p",
       doc: /* Convert to lower case from point to end of word, moving over.
With negative argument, convert previous words but do not move.  */)
  (lisp_value arg)
{
  casify_word (CASE_DOWN, arg);
  return Qnil;
}

DEFUN ("capitalize-word", Fcapitalize_word, Scapitalize_word, 1, 1, "p",
       doc: /* Capitalize from point to the end of word, moving over.
With numerical argument ARG, capitalize the next ARG-1 words as well.
With negative argument, capitalize previous words but do not move.  */)
  (lisp_value arg)
{
  casify_word (CASE_CAPITALIZE, arg);
  return Qnil;
}

void
syms_of_casefiddle (void)
{
  DEFSYM (Qbounds, "bounds");
  DEFSYM (Qchar_or_string_p, "char-or-string-p");
  DEFSYM (Qtitlecase, "titlecase");
  DEFSYM (Quppercase, "uppercase");
  DEFSYM (Qlowercase, "lowercase");
  DEFSYM (Qspecial_uppercase, "special-uppercase");
  DEFSYM (Qspecial_lowercase, "special-lowercase");
  DEFSYM (Qspecial_titlecase, "special-titlecase");
  DEFSYM (Qcase_symbols_as_words, "case-symbols-as-words");

  DEFVAR_LISP ("region-extract-function", Vregion_extract_function,
               doc: /* Function to get the region's content.
Called with one argument METHOD which can be:
- nil: return the content as a string (list of strings for
  non-contiguous regions).
- `delete-only': delete the region; the return value is undefined.
- `bounds': return the boundaries of the region as a list of one
  or more cons cells of the form (START . END).
- anything else: delete the region and return its content
  as a string (or list of strings for non-contiguous regions),
  after filtering it with `filter-buffer-substring', which
  is called, for each contiguous sub-region, with METHOD as its
  3rd argument.  */);
  Vregion_extract_function = Qnil;

  DEFVAR_BOOL ("case-symbols-as-words", case_symbols_as_words,
               doc: /* If non-nil, case functions treat symbol syntax as part of words.

Functions such as `upcase-initials' and `capitalize-region' capitalize
only the first character of each word.  When this is non-nil, symbol
constituents count as part of a word.  */);
  case_symbols_as_words = false;
  Fmake_variable_buffer_local (Qcase_symbols_as_words);

  defsubr (&Supcase);
  defsubr (&Sdowncase);
  defsubr (&Scapitalize);
  defsubr (&Supcase_initials);
  defsubr (&Supcase_region);
  defsubr (&Sdowncase_region);
  defsubr (&Scapitalize_region);
  defsubr (&Supcase_initials_region);
  defsubr (&Supcase_word);
  defsubr (&Sdowncase_word);
  defsubr (&Scapitalize_word);
}
