// Automatic composition: glyph strings and their cache, the rules of
// `composition-function-table' and their search, the composition iterator
// that the display iterator drives, and point adjustment after commands.
//
// A glyph string is [HEADER ID GLYPH...], HEADER being [FONT CHAR...]:
// FONT is a font object, or on a text terminal the name of its output
// coding system.  A cached glyph string's ID is the index of its entry in
// gstring_hash_table, which keeps entry indexes stable as it grows.

#include <algorithm>
#include <cstring>
#include <vector>

#include "buffers/buffer.h"
#include "buffers/textprop.h"
#include "characters/character.h"
#include "characters/character_width.h"
#include "characters/chartab.h"
#include "coding_systems/coding.h"
#include "coding_systems/coding_internal.h"
#include "coding_systems/coding_utf8_scan.h"
#include "display_layout/display_iter.h"
#include "faces_fonts/composite.h"
#include "faces_fonts/composite_internal.h"
#include "faces_fonts/face.h"
#include "faces_fonts/font.h"
#include "faces_fonts/font_driver.h"
#include "frames_windows/window.h"
#include "lisp_library/fns_string.h"
#include "lisp_library/hash_table.h"
#include "searching/search.h"
#include "terminals/terminal.h"
#include "terminals/term.h"

// HEADER -> glyph string; the id of a glyph string is its entry's index.
static lisp_value gstring_hash_table;
// Headers for texts of 1 to GSTRING_WORK_HEADERS characters, made when
// first needed and reused by every lookup.
static lisp_value gstring_work_headers;
// The glyph string composition-get-gstring answers; shared, so valid only
// until the next call.
static lisp_value gstring_work;
// The glyph vector each glyph slot of gstring_work held last.  A slot that
// a shorter text or a ligature left nil takes its vector back, so that
// shaping run after run allocates no glyphs that are garbage at once.
static lisp_value gstring_work_glyphs;

constexpr ptrdiff_t GSTRING_HASH_SIZE = 311;
constexpr int GSTRING_WORK_HEADERS = 128;
// Rule searches look at most this many characters ahead at a time ...
constexpr ptrdiff_t MAX_AUTO_COMPOSITION_LOOKAHEAD = 500;
// ... and stop this many before the window's end, so that a rule looking
// back from the next window is not missed.
constexpr ptrdiff_t MAX_AUTO_COMPOSITION_LOOKBACK = 3;

// ---- Reading text ----

int
text_char_at (ptrdiff_t charpos, ptrdiff_t *bytepos, lisp_value string)
{
  int len;
  if (STRINGP (string))
    {
      if (*bytepos < 0)
        *bytepos = string_char_to_byte (string, charpos);
      if (!STRING_MULTIBYTE (string))
        return SREF (string, (*bytepos)++);
      int c = string_char (SDATA (string) + *bytepos, &len);
      *bytepos += len;
      return c;
    }
  if (*bytepos < 0)
    *bytepos = CHAR_TO_BYTE (charpos);
  if (NILP (BVAR (current_buffer, enable_multibyte_characters)))
    return FETCH_BYTE ((*bytepos)++);
  int c = string_char (BYTE_POS_ADDR (*bytepos), &len);
  *bytepos += len;
  return c;
}

static int
char_at (ptrdiff_t charpos, lisp_value string)
{
  ptrdiff_t bytepos = -1;
  return text_char_at (charpos, &bytepos, string);
}

static bool
text_multibyte_p (lisp_value string)
{
  return STRINGP (string) ? STRING_MULTIBYTE (string)
                          : !NILP (BVAR (current_buffer, enable_multibyte_characters));
}

bool
auto_composition_active_p (void)
{
  if (!STRINGP (Vauto_composition_mode))
    return !NILP (Vauto_composition_mode);
  // A string names a text-terminal type on which composition stays off.
  if (!FRAMEP (selected_frame) || !FRAME_LIVE_P (XFRAME (selected_frame)))
    return true;
  const char *type = tty_type_name (selected_frame);
  lisp_value mode = Vauto_composition_mode;
  return !(type && size_t (SBYTES (mode)) == strlen (type)
           && memcmp (SDATA (mode), type, SBYTES (mode)) == 0);
}

bool
char_composable_p (int c)
{
  if (c < 32 || c > MAX_CHAR)
    return false;
  if (c == 0x200C || c == 0x200D || (0xE0020 <= c && c <= 0xE007F))
    return true;
  if (!CHAR_TABLE_P (Vunicode_category_table))
    return false;
  // Letters, marks, numbers, punctuation, symbols and spaces.
  lisp_value cat = CHAR_TABLE_REF (Vunicode_category_table, c);
  return FIXNUMP (cat) && XFIXNUM (cat) < 24;
}

// ---- Glyph strings ----

static lisp_value gstring_header (lisp_value g) { return AREF (g, LGSTRING_HEADER); }
static ptrdiff_t gstring_char_len (lisp_value g) { return ASIZE (gstring_header (g)) - 1; }
static ptrdiff_t
gstring_glyph_len (lisp_value g)
{
  return ASIZE (g) - LGSTRING_GLYPH_BASE;
}
static lisp_value
gstring_glyph (lisp_value g, ptrdiff_t i)
{
  return AREF (g, LGSTRING_GLYPH_BASE + i);
}
static ptrdiff_t
glyph_int (lisp_value glyph, int slot)
{
  lisp_value v = AREF (glyph, slot);
  return FIXNUMP (v) ? XFIXNUM (v) : 0;
}

// The number of glyphs: the slots before the first nil.
static ptrdiff_t
gstring_used_glyphs (lisp_value g)
{
  ptrdiff_t n = gstring_glyph_len (g), i = 0;
  while (i < n && !NILP (gstring_glyph (g, i)))
    i++;
  return i;
}

// The cache's keys are headers [FONT CHAR...], compared as `equal' does.
// `equal's own hash looks at only the first few elements, so runs that
// begin alike would share one chain; this hash takes in every character.
static uint32_t
gstring_header_hash (lisp_value header, hash_table *)
{
  uint64_t h = sxhash (AREF (header, 0)) ^ uint64_t (ASIZE (header));
  for (ptrdiff_t i = 1; i < ASIZE (header); i++)
    h = (h ^ uint64_t (XLI (AREF (header, i)))) * UINT64_C (0x100000001b3);
  h ^= h >> 33;
  h *= UINT64_C (0xff51afd7ed558ccd);
  h ^= h >> 33;
  return uint32_t (h);
}

static lisp_value
gstring_header_equal (lisp_value a, lisp_value b, hash_table *)
{
  ptrdiff_t n = ASIZE (a);
  if (ASIZE (b) != n)
    return Qnil;
  for (ptrdiff_t i = 1; i < n; i++)
    if (!EQ (AREF (a, i), AREF (b, i)))
      return Qnil;
  return EQ (AREF (a, 0), AREF (b, 0)) ? Qt : Fequal (AREF (a, 0), AREF (b, 0));
}

// Named `equal', which it agrees with on headers, so that a dump keeps the
// table (as an `equal' table: see gstring_cache_after_load).
static const hash_table_test gstring_header_test
  = { gstring_header_hash, gstring_header_equal, Qnil, Qnil, Qequal };

static lisp_value
make_gstring_cache (void)
{
  return make_hash_table (&gstring_header_test, GSTRING_HASH_SIZE, Weak_None, false);
}

// A dumped cache comes back with `equal's own test; give it this one
// again, keeping every entry's index (its glyph string's id).
static void
gstring_cache_after_load (void)
{
  hash_table *h = XHASH_TABLE (gstring_hash_table);
  if (h->test == &gstring_header_test)
    return;
  h->test = &gstring_header_test;
  hash_table_rehash_in_place (h);
}

lisp_value
composition_gstring_lookup_cache (lisp_value header)
{
  hash_table *h = XHASH_TABLE (gstring_hash_table);
  ptrdiff_t i = hash_lookup (h, header);
  return i >= 0 ? HASH_VALUE (h, i) : Qnil;
}

// A fresh vector with V's elements; a header or glyph is copied once for
// every cached glyph string, so without copy-sequence's dispatch.
static lisp_value
copy_vector (lisp_value v)
{
  ptrdiff_t n = ASIZE (v);
  lisp_value copy = make_uninit_vector (n);
  memcpy (XVECTOR (copy)->contents, XVECTOR (v)->contents, n * sizeof (lisp_value));
  return copy;
}

lisp_value
composition_gstring_put_cache (lisp_value gstring, ptrdiff_t len)
{
  if (len < 0)
    len = gstring_used_glyphs (gstring);
  lisp_value header = copy_vector (gstring_header (gstring));
  lisp_value copy = make_uninit_vector (len + 2);
  ASET (copy, LGSTRING_HEADER, header);
  ASET (copy, LGSTRING_ID, Qnil);
  for (ptrdiff_t i = 0; i < len; i++)
    {
      lisp_value glyph = gstring_glyph (gstring, i);
      ASET (copy, LGSTRING_GLYPH_BASE + i, VECTORP (glyph) ? copy_vector (glyph) : glyph);
    }
  hash_table *h = XHASH_TABLE (gstring_hash_table);
  uint32_t hash;
  ptrdiff_t id = hash_lookup_get_hash (h, header, &hash);
  if (id >= 0)
    set_hash_value_slot (h, id, copy);
  else
    id = hash_put (h, header, copy, hash);
  ASET (copy, LGSTRING_ID, make_fixnum (id));
  return copy;
}

lisp_value
composition_gstring_from_id (ptrdiff_t id)
{
  hash_table *h = XHASH_TABLE (gstring_hash_table);
  if (id < 0 || id >= HASH_TABLE_SIZE (h) || hash_unused_entry_key_p (HASH_KEY (h, id)))
    return Qnil;
  return HASH_VALUE (h, id);
}

void
composition_gstring_cache_clear_font (lisp_value font_object)
{
  hash_table *h = XHASH_TABLE (gstring_hash_table);
  for (ptrdiff_t i = 0; i < HASH_TABLE_SIZE (h); i++)
    {
      lisp_value key = HASH_KEY (h, i);
      if (!hash_unused_entry_key_p (key) && EQ (AREF (key, 0), font_object))
        hash_remove_from_table (h, key);
    }
}

bool
composition_gstring_p (lisp_value gstring)
{
  if (!VECTORP (gstring) || ASIZE (gstring) < 2)
    return false;
  lisp_value header = gstring_header (gstring);
  if (!VECTORP (header) || ASIZE (header) < 2)
    return false;
  lisp_value font = AREF (header, 0);
  if (!NILP (font) && !FONT_OBJECT_P (font)
      && !(SYMBOLP (font) && !NILP (Fcoding_system_p (font))))
    return false;
  for (ptrdiff_t i = 1; i < ASIZE (header); i++)
    if (!FIXNATP (AREF (header, i)))
      return false;
  lisp_value id = AREF (gstring, LGSTRING_ID);
  if (!NILP (id) && !FIXNATP (id))
    return false;
  for (ptrdiff_t i = 0; i < gstring_glyph_len (gstring); i++)
    {
      lisp_value glyph = gstring_glyph (gstring, i);
      if (NILP (glyph))
        break;
      if (!VECTORP (glyph) || ASIZE (glyph) != LGLYPH_SIZE)
        return false;
    }
  return true;
}

// The horizontal advance of GLYPH, and its x and y offsets.
static int
glyph_advance (lisp_value glyph, int *dx, int *dy)
{
  lisp_value adj = AREF (glyph, LGLYPH_ADJUSTMENT);
  *dx = *dy = 0;
  if (NILP (adj))
    return int (glyph_int (glyph, LGLYPH_WIDTH));
  if (!VECTORP (adj) || ASIZE (adj) < 3)
    return 0;
  *dx = FIXNUMP (AREF (adj, 0)) ? int (XFIXNUM (AREF (adj, 0))) : 0;
  *dy = FIXNUMP (AREF (adj, 1)) ? int (XFIXNUM (AREF (adj, 1))) : 0;
  return FIXNUMP (AREF (adj, 2)) ? int (XFIXNUM (AREF (adj, 2))) : 0;
}

int
composition_gstring_width (lisp_value gstring, ptrdiff_t from, ptrdiff_t to,
                           font_metrics *metrics)
{
  int x = 0;
  if (metrics)
    {
      lisp_value font = AREF (gstring_header (gstring), 0);
      *metrics = {};
      if (FONT_OBJECT_P (font))
        {
          metrics->ascent = int16_t (XFONT_OBJECT (font)->data.ascent);
          metrics->descent = int16_t (XFONT_OBJECT (font)->data.descent);
        }
      else
        metrics->ascent = 1;
    }
  for (ptrdiff_t i = from; i < to; i++)
    {
      lisp_value glyph = gstring_glyph (gstring, i);
      int dx, dy;
      int advance = glyph_advance (glyph, &dx, &dy);
      if (metrics)
        {
          metrics->lbearing = int16_t (std::min<ptrdiff_t> (
            metrics->lbearing, x + glyph_int (glyph, LGLYPH_LBEARING) + dx));
          metrics->rbearing = int16_t (std::max<ptrdiff_t> (
            metrics->rbearing, x + glyph_int (glyph, LGLYPH_RBEARING) + dx));
          metrics->width = int16_t (x + advance);
          metrics->ascent = int16_t (std::max<ptrdiff_t> (
            metrics->ascent, glyph_int (glyph, LGLYPH_ASCENT) - dy));
          metrics->descent = int16_t (std::max<ptrdiff_t> (
            metrics->descent, glyph_int (glyph, LGLYPH_DESCENT) + dy));
        }
      x += advance;
    }
  return x;
}

void
composition_gstring_adjust_zero_width (lisp_value gstring)
{
  ptrdiff_t n = gstring_used_glyphs (gstring);
  for (ptrdiff_t i = 0; i < n;)
    {
      lisp_value from = AREF (gstring_glyph (gstring, i), LGLYPH_FROM);
      ptrdiff_t j = i;
      int total = 0;
      for (; j < n && EQ (AREF (gstring_glyph (gstring, j), LGLYPH_FROM), from); j++)
        {
          int dx, dy;
          total += glyph_advance (gstring_glyph (gstring, j), &dx, &dy);
        }
      if (total == 0)
        {
          lisp_value last = gstring_glyph (gstring, j - 1);
          lisp_value adj = AREF (last, LGLYPH_ADJUSTMENT);
          if (VECTORP (adj) && ASIZE (adj) >= 3)
            {
              lisp_value w = AREF (adj, 2);
              ASET (adj, 2, make_fixnum ((FIXNUMP (w) ? XFIXNUM (w) : 0) + 1));
            }
          else
            {
              lisp_value fresh = make_vector (3, make_fixnum (0));
              ASET (fresh, 2, make_fixnum (glyph_int (last, LGLYPH_WIDTH) + 1));
              ASET (last, LGLYPH_ADJUSTMENT, fresh);
            }
        }
      i = j;
    }
}

// The header's FONT for FONT_OBJECT: itself, or for a terminal designator
// the name of the coding that terminal's output goes through.
static lisp_value
gstring_font (lisp_value font_object)
{
  if (FONT_OBJECT_P (font_object))
    return font_object;
  terminal *t = decode_live_terminal (font_object);
  const coding_system *coding = t->terminal_coding;
  if (!coding || !(coding->common_flags & CODING_REQUIRE_ENCODING_MASK))
    coding = &safe_terminal_coding;
  return coding_id_name (coding->id);
}

// The column widths of the characters of one text, each distinct one
// looked up once: characters repeat within a text, and a lookup in the
// width table costs more than this.  Valid while no Lisp runs.
class char_width_memo
{
public:
  int width (int c)
  {
    slot &s = slots_[unsigned (c) % SLOTS];
    if (s.c != c)
      s = { c, composition_char_width (c) };
    return s.width;
  }

private:
  // Enough that the letters of one script rarely share a slot.
  static constexpr unsigned SLOTS = 64;
  struct slot
  {
    int c = -1, width = 0;
  };
  slot slots_[SLOTS];
};

// Put a glyph vector in each of the first N glyph slots of gstring_work
// that lacks one: the vector that slot held last, unless that is in
// another of those slots now (Lisp code may move glyphs); else a new one.
// A vector in slot J has J as its FROM on the way, which the check reads.
static void
fill_work_glyph_slots (ptrdiff_t n)
{
  eassert (n <= ASIZE (gstring_work_glyphs) && n + LGSTRING_GLYPH_BASE <= ASIZE (gstring_work));
  auto glyph_p = [] (lisp_value g) { return VECTORP (g) && ASIZE (g) == LGLYPH_SIZE; };
  for (ptrdiff_t i = 0; i < n; i++)
    if (lisp_value glyph = gstring_glyph (gstring_work, i); glyph_p (glyph))
      ASET (glyph, LGLYPH_FROM, make_fixnum (i));
  for (ptrdiff_t i = 0; i < n; i++)
    {
      if (glyph_p (gstring_glyph (gstring_work, i)))
        continue;
      lisp_value glyph = AREF (gstring_work_glyphs, i);
      lisp_value from = glyph_p (glyph) ? AREF (glyph, LGLYPH_FROM) : Qnil;
      if (!glyph_p (glyph)
          || (FIXNUMP (from) && 0 <= XFIXNUM (from) && XFIXNUM (from) < n
              && EQ (gstring_glyph (gstring_work, XFIXNUM (from)), glyph)))
        glyph = make_vector (LGLYPH_SIZE, Qnil);
      ASET (glyph, LGLYPH_FROM, make_fixnum (i));
      ASET (gstring_work, LGSTRING_GLYPH_BASE + i, glyph);
      ASET (gstring_work_glyphs, i, glyph);
    }
}

DEFUN ("composition-get-gstring", Fcomposition_get_gstring, Scomposition_get_gstring, 4, 4, 0,
       doc: /* The glyph string of the text from FROM to TO, to be shaped with FONT-OBJECT.
The text is that of STRING when non-nil, else of the current buffer.
FONT-OBJECT that is no font object names a terminal (nil: the selected
frame's), whose output coding system stands for the font.  A glyph
string already cached for the same font and characters is answered;
otherwise one glyph per character, in a vector that the next call
reuses.  */)
  (lisp_value from, lisp_value to, lisp_value font_object, lisp_value string)
{
  lisp_value font = gstring_font (font_object);
  ptrdiff_t frompos, topos, frombyte;
  if (!NILP (string))
    {
      CHECK_STRING (string);
      validate_subarray (string, from, to, SCHARS (string), &frompos, &topos);
      if (!STRING_MULTIBYTE (string))
        {
          if (SCHARS (string) != SBYTES (string)
              || std::any_of (SDATA (string), SDATA (string) + SBYTES (string),
                              [] (unsigned char b) { return b >= 0x80; }))
            error ("Attempt to shape unibyte text");
          string = Fstring_to_multibyte (string);
        }
      frombyte = string_char_to_byte (string, frompos);
    }
  else
    {
      if (NILP (BVAR (current_buffer, enable_multibyte_characters)))
        error ("Attempt to shape unibyte text");
      validate_region (&from, &to);
      frompos = XFIXNUM (from);
      topos = XFIXNUM (to);
      frombyte = CHAR_TO_BYTE (frompos);
    }
  ptrdiff_t n = topos - frompos;
  if (n == 0)
    error ("Attempt to shape zero-length text");

  lisp_value header = n <= GSTRING_WORK_HEADERS ? AREF (gstring_work_headers, n - 1) : Qnil;
  if (NILP (header))
    {
      header = make_vector (n + 1, Qnil);
      if (n <= GSTRING_WORK_HEADERS)
        ASET (gstring_work_headers, n - 1, header);
    }
  ASET (header, 0, font);
  ptrdiff_t bytepos = frombyte;
  for (ptrdiff_t i = 0; i < n; i++)
    ASET (header, i + 1, make_fixnum (text_char_at (frompos + i, &bytepos, string)));
  lisp_value cached = composition_gstring_lookup_cache (header);
  if (!NILP (cached))
    return cached;

  if (ASIZE (gstring_work) < n + 2)
    gstring_work = make_vector (n + 2, Qnil);
  if (ASIZE (gstring_work_glyphs) < n)
    {
      lisp_value larger = make_vector (n, Qnil);
      for (ptrdiff_t i = 0; i < ASIZE (gstring_work_glyphs); i++)
        ASET (larger, i, AREF (gstring_work_glyphs, i));
      gstring_work_glyphs = larger;
    }
  ASET (gstring_work, LGSTRING_HEADER, header);
  ASET (gstring_work, LGSTRING_ID, Qnil);
  fill_work_glyph_slots (n);
  char_width_memo widths;
  for (ptrdiff_t i = 0; i < n; i++)
    {
      lisp_value glyph = gstring_glyph (gstring_work, i);
      ASET (gstring_work_glyphs, i, glyph);
      lisp_value c = AREF (header, i + 1);
      // No font driver draws yet: every glyph is the character itself,
      // measured in columns.
      int width = widths.width (int (XFIXNUM (c)));
      ASET (glyph, LGLYPH_FROM, make_fixnum (i));
      ASET (glyph, LGLYPH_TO, make_fixnum (i));
      ASET (glyph, LGLYPH_CHAR, c);
      ASET (glyph, LGLYPH_CODE, c);
      ASET (glyph, LGLYPH_WIDTH, make_fixnum (width));
      ASET (glyph, LGLYPH_LBEARING, make_fixnum (0));
      ASET (glyph, LGLYPH_RBEARING, make_fixnum (width));
      ASET (glyph, LGLYPH_ASCENT, make_fixnum (1));
      ASET (glyph, LGLYPH_DESCENT, make_fixnum (0));
      ASET (glyph, LGLYPH_ADJUSTMENT, Qnil);
    }
  for (ptrdiff_t i = n + LGSTRING_GLYPH_BASE; i < ASIZE (gstring_work); i++)
    ASET (gstring_work, i, Qnil);
  return gstring_work;
}

DEFUN ("clear-composition-cache", Fclear_composition_cache, Sclear_composition_cache, 0, 0, 0,
       doc: /* Forget every cached glyph string, and clear the face caches.
Glyphs that refer to the old glyph strings must be laid out again.  */)
  (void)
{
  gstring_hash_table = make_gstring_cache ();
  if (NILP (Ffboundp (Qclear_face_cache)))
    return Qnil;
  return call1 (Qclear_face_cache, Qt);
}

// Whether RULE is [PATTERN LOOK-BACK FUNCTION] with a usable LOOK-BACK.
static bool
rule_valid_p (lisp_value rule)
{
  return VECTORP (rule) && ASIZE (rule) == 3 && FIXNATP (AREF (rule, 1));
}

static ptrdiff_t
rule_look_back (lisp_value rule)
{
  return XFIXNUM (AREF (rule, 1));
}

DEFUN ("composition-sort-rules", Fcomposition_sort_rules, Scomposition_sort_rules, 1, 1, 0,
       doc: /* A new list of the composition RULES, sorted by look-back, largest first.
Each rule is a vector [PATTERN LOOK-BACK FUNCTION].  */)
  (lisp_value rules)
{
  CHECK_LIST (rules);
  if (NILP (rules) || NILP (XCDR (rules)))
    return rules;
  std::vector<lisp_value> v;
  for (lisp_value tail = rules; CONSP (tail); tail = XCDR (tail))
    {
      if (!rule_valid_p (XCAR (tail)))
        error ("Invalid composition rule in RULES argument");
      v.push_back (XCAR (tail));
    }
  std::stable_sort (v.begin (), v.end (), [] (lisp_value a, lisp_value b) {
    return rule_look_back (a) > rule_look_back (b);
  });
  return Flist (ptrdiff_t (v.size ()), v.data ());
}

// ---- Composing one run ----

// The rules for C in composition-function-table.
static lisp_value
char_rules (int c)
{
  if (!CHAR_TABLE_P (Vcomposition_function_table) || c < 0 || c > MAX_CHAR)
    return Qnil;
  return CHAR_TABLE_REF (Vcomposition_function_table, c);
}

// Whether no ASCII character has rules in composition-function-table (nor
// in a table it inherits from): the usual case, in which a forward search
// passes ASCII text by its bytes.
static bool
ascii_without_rules_p (void)
{
  for (lisp_value ct = Vcomposition_function_table; CHAR_TABLE_P (ct);
       ct = XCHAR_TABLE (ct)->parent)
    {
      const lisp_char_table *tbl = XCHAR_TABLE (ct);
      if (!NILP (tbl->defalt))
        return false;
      if (SUB_CHAR_TABLE_P (tbl->ascii))
        {
          const lisp_sub_char_table *node = XSUB_CHAR_TABLE (tbl->ascii);
          for (int c = 0; c < 128; c++)
            if (!NILP (node->contents[c]))
              return false;
        }
      else if (!NILP (tbl->ascii))
        return false;
    }
  return true;
}

// The first position from CHARPOS/*BYTEPOS, not beyond ENDPOS, of the
// current buffer that holds a newline or a character beyond ASCII;
// *BYTEPOS follows.
static ptrdiff_t
skip_plain_ascii (ptrdiff_t charpos, ptrdiff_t *bytepos, ptrdiff_t endpos)
{
  ptrdiff_t byte = *bytepos;
  while (charpos < endpos)
    {
      // One stretch of bytes on one side of the gap at a time.
      ptrdiff_t seg_end = byte < GPT_BYTE () ? GPT_BYTE () : ZV_BYTE ();
      ptrdiff_t n = std::min (endpos - charpos, seg_end - byte);
      if (n <= 0)
        break;
      // The line's end bounds the look for a byte of 80 or more.
      const unsigned char *s = BYTE_POS_ADDR (byte);
      const void *newline = memchr (s, '\n', size_t (n));
      const unsigned char *stop = newline ? static_cast<const unsigned char *> (newline) : s + n;
      ptrdiff_t k = skip_ascii_run<false> (s, stop, nullptr) - s;
      charpos += k;
      byte += k;
      if (k < n)
        break;
    }
  *bytepos = byte;
  return charpos;
}

// Where PATTERN (nil: any one character) matched at CHARPOS of STRING,
// not beyond LIMIT, ends; -1 for no match or an empty one.
static ptrdiff_t
pattern_match_end (lisp_value pattern, ptrdiff_t charpos, ptrdiff_t bytepos, ptrdiff_t limit,
                   lisp_value string)
{
  if (NILP (pattern))
    return charpos + 1 <= limit ? charpos + 1 : -1;
  ptrdiff_t bytes = fast_looking_at (pattern, charpos, bytepos, limit, -1, string);
  if (bytes <= 0)
    return -1;
  ptrdiff_t end = STRINGP (string) ? string_byte_to_char (string, bytepos + bytes)
                                   : BYTE_TO_CHAR (bytepos + bytes);
  return end > charpos ? end : -1;
}

// The glyph string RULE makes from CHARPOS (not beyond LIMIT) of STRING,
// shaped by auto-composition-function in window W; nil for none.
static lisp_value
autocmp_chars (lisp_value rule, ptrdiff_t charpos, ptrdiff_t bytepos, ptrdiff_t limit,
               struct window *w, face *fc, lisp_value string, lisp_value direction, int c)
{
  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_save_match_data ();
  lisp_value pattern = AREF (rule, 0);
  if (!NILP (pattern) && !STRINGP (pattern))
    return unbind_to (count, Qnil);
  if (bytepos < 0)
    bytepos = STRINGP (string) ? string_char_to_byte (string, charpos) : CHAR_TO_BYTE (charpos);
  ptrdiff_t to = pattern_match_end (pattern, charpos, bytepos, limit, string);
  if (to < 0)
    return unbind_to (count, Qnil);
  lisp_value font = w->frame;
  if (FRAME_WINDOW_P (WINDOW_XFRAME (w)))
    {
      // The run is shaped in one font: where that font lacks a character,
      // the run stops there, and the rule must still match what is left.
      ptrdiff_t end = to;
      font = font_range (charpos, bytepos, &end, w, fc, string, c);
      if (!FONT_OBJECT_P (font))
        return unbind_to (count, Qnil);
      if (end < to)
        {
          to = pattern_match_end (pattern, charpos, bytepos, end, string);
          if (to < 0)
            return unbind_to (count, Qnil);
        }
    }
  lisp_value gstring = Fcomposition_get_gstring (make_fixnum (charpos), make_fixnum (to), font,
                                                 string);
  if (NILP (AREF (gstring, LGSTRING_ID)))
    {
      if (NILP (string))
        record_unwind_protect_excursion ();
      lisp_value args[] = { Vauto_composition_function, AREF (rule, 2), make_fixnum (charpos),
                            make_fixnum (to), font, string, direction };
      gstring = safe_funcall (7, args);
    }
  return unbind_to (count, gstring);
}

// ---- Searching around a position ----

// The window of the selected frame showing the current buffer, or null.
static struct window *
composing_window (void)
{
  // Most buffers asked are shown nowhere: no need to walk the windows.
  if (current_buffer->window_count == 0)
    return nullptr;
  lisp_value w = Fget_buffer_window (Fcurrent_buffer (), Qnil);
  return WINDOWP (w) ? XWINDOW (w) : nullptr;
}

static ptrdiff_t
line_start (ptrdiff_t pos)
{
  ptrdiff_t bytepos = CHAR_TO_BYTE (pos);
  while (bytepos > BEGV_BYTE () && FETCH_BYTE (bytepos - 1) != '\n')
    bytepos--;
  return BYTE_TO_CHAR (bytepos);
}

bool
find_automatic_composition (ptrdiff_t pos, ptrdiff_t limit, ptrdiff_t backlim,
                            ptrdiff_t *start, ptrdiff_t *end, lisp_value *gstring,
                            lisp_value string)
{
  struct window *w = composing_window ();
  if (!w)
    return false;
  ptrdiff_t tail = STRINGP (string) ? SCHARS (string) : ZV ();
  if (STRINGP (string))
    backlim = std::max<ptrdiff_t> (backlim, 0);
  else if (backlim < 0)
    {
      backlim = line_start (pos);
      if (current_buffer->long_line_optimizations_p)
        {
          ptrdiff_t narrow = get_small_narrowing_begv (w, window_point (w));
          if (narrow < pos)
            backlim = std::max (backlim, narrow);
        }
    }
  if (limit < 0)
    limit = pos;
  bool forward = pos < limit;
  ptrdiff_t scan_end = std::min (forward ? limit + MAX_AUTO_COMPOSITION_LOOKBACK : pos + 4, tail);

  ptrdiff_t cur = pos;
  if (pos >= tail || !char_composable_p (char_at (pos, string)))
    {
      if (!forward)
        {
          ptrdiff_t p = pos - 1;
          while (p > limit && p >= backlim && !char_composable_p (char_at (p, string)))
            p--;
          if (p <= limit || p < backlim)
            return false;
          cur = p;
        }
    }
  while (cur > backlim && char_composable_p (char_at (cur - 1, string)))
    cur--;

  for (;;)
    {
      lisp_value last = Qnil;
      ptrdiff_t last_start = 0, last_end = 0;
      for (ptrdiff_t p = cur; p < scan_end;)
        {
          ptrdiff_t next = p + 1;
          int c = char_at (p, string);
          for (lisp_value rules = char_rules (c); CONSP (rules);
               rules = XCDR (rules))
            {
              lisp_value rule = XCAR (rules);
              if (!rule_valid_p (rule))
                continue;
              ptrdiff_t s = p - rule_look_back (rule);
              if (s < backlim || (forward ? s >= limit : s > pos))
                continue;
              lisp_value gs = autocmp_chars (rule, s, -1, tail, w, nullptr, string, Qnil, c);
              if (!composition_gstring_p (gs))
                continue;
              ptrdiff_t e = s + gstring_char_len (gs);
              if (forward ? e > pos : s <= pos && pos < e)
                {
                  *start = s, *end = e, *gstring = gs;
                  return true;
                }
              last = gs, last_start = s, last_end = e;
              next = std::max (next, e);
              break;
            }
          p = next;
        }
      if (forward)
        return false;
      if (!NILP (last) && last_end <= pos)
        {
          *start = last_start, *end = last_end, *gstring = last;
          return true;
        }
      if (cur <= backlim)
        return false;
      cur--;
    }
}

// ---- The composition iterator ----

static struct window *
cmp_it_window (const composition_iterator *cmp_it)
{
  return cmp_it->display_it ? cmp_it->display_it->w : nullptr;
}

void
composition_compute_stop_pos (composition_iterator *cmp_it, ptrdiff_t charpos, ptrdiff_t bytepos,
                              ptrdiff_t endpos, lisp_value string, bool include_static)
{
  if (charpos < endpos)
    endpos = std::min (endpos, charpos + MAX_AUTO_COMPOSITION_LOOKAHEAD);
  else if (endpos < 0)
    {
      if (STRINGP (string))
        endpos = -1;
      else
        {
          endpos = BEGV () - 1;
          struct window *w = cmp_it_window (cmp_it);
          if (w && current_buffer->long_line_optimizations_p)
            endpos = get_small_narrowing_begv (w, charpos);
        }
    }
  cmp_it->id = -1;
  cmp_it->trigger_char = -2;
  cmp_it->backwards = false;
  cmp_it->stop_position = endpos;
  if (charpos == endpos)
    return;

  bool forward = charpos < endpos;
  ptrdiff_t start, end;
  lisp_value prop;
  if (include_static && forward
      && find_composition (charpos, endpos, &start, &end, &prop, string) && start >= charpos
      && composition_valid_p (start, end, prop))
    {
      cmp_it->stop_position = endpos = start;
      cmp_it->trigger_char = -1;
    }
  if (!text_multibyte_p (string) || !auto_composition_active_p ())
    return;

  if (forward)
    {
      ptrdiff_t text_end = STRINGP (string) ? SCHARS (string) : ZV ();
      if (bytepos < 0)
        bytepos = STRINGP (string) ? string_char_to_byte (string, charpos)
                                   : CHAR_TO_BYTE (charpos);
      bool skip_ascii = !STRINGP (string) && ascii_without_rules_p ();
      for (ptrdiff_t p = charpos; p < endpos; p++)
        {
          if (skip_ascii)
            {
              p = skip_plain_ascii (p, &bytepos, endpos);
              if (p >= endpos)
                break;
            }
          int c = text_char_at (p, &bytepos, string);
          if (c == '\n')
            {
              if (p + 1 < endpos)
                {
                  cmp_it->trigger_char = -2;
                  cmp_it->stop_position = p + 1;
                  return;
                }
              break;
            }
          ptrdiff_t idx = 0;
          for (lisp_value rules = char_rules (c); CONSP (rules); rules = XCDR (rules), idx++)
            {
              lisp_value rule = XCAR (rules);
              if (!rule_valid_p (rule) || p - rule_look_back (rule) < charpos)
                continue;
              cmp_it->rule_index = idx;
              cmp_it->look_back = rule_look_back (rule);
              cmp_it->stop_position = p - cmp_it->look_back;
              cmp_it->trigger_char = c;
              return;
            }
        }
      if (cmp_it->trigger_char == -1)
        return;
      // Nothing in this window: look again a little before its end, unless
      // the text ends there.
      cmp_it->stop_position = endpos >= text_end
                                ? endpos
                                : std::max (charpos, endpos - MAX_AUTO_COMPOSITION_LOOKBACK);
      return;
    }

  // Backwards: the nearest composition ending at or before CHARPOS.
  ptrdiff_t limit = charpos + 1;
  ptrdiff_t p = charpos;
  ptrdiff_t text_end = STRINGP (string) ? SCHARS (string) : ZV ();
  bool found = false;
  cmp_it->stop_position = -1;
  while (p > endpos && p < text_end)
    {
      int c = char_at (p, string);
      if (!char_composable_p (c))
        break;
      ptrdiff_t idx = 0;
      for (lisp_value rules = char_rules (c); CONSP (rules); rules = XCDR (rules), idx++)
        {
          lisp_value rule = XCAR (rules);
          if (!rule_valid_p (rule))
            continue;
          ptrdiff_t s = p - rule_look_back (rule);
          if (s <= endpos)
            continue;
          lisp_value pattern = AREF (rule, 0);
          ptrdiff_t last_char = s;
          if (STRINGP (pattern))
            {
              ptrdiff_t sbyte = STRINGP (string) ? string_char_to_byte (string, s)
                                                 : CHAR_TO_BYTE (s);
              ptrdiff_t bytes = fast_looking_at (pattern, s, sbyte, limit, -1, string);
              if (bytes <= 0)
                continue;
              ptrdiff_t e = STRINGP (string) ? string_byte_to_char (string, sbyte + bytes)
                                             : BYTE_TO_CHAR (sbyte + bytes);
              last_char = e - 1;
            }
          else if (!NILP (pattern))
            continue;
          ptrdiff_t look_back = rule_look_back (rule) + (last_char - p);
          if (!found || last_char > cmp_it->stop_position
              || (last_char == cmp_it->stop_position && look_back > cmp_it->look_back))
            {
              found = true;
              cmp_it->stop_position = last_char;
              cmp_it->rule_index = idx;
              cmp_it->trigger_char = c;
              cmp_it->look_back = look_back;
              cmp_it->cluster_chars = int (look_back + 1);
            }
        }
      p--;
    }
  if (found)
    return;
  // No rule matched: stop at the nearest composable character before the
  // scan's end.
  for (p = std::min (charpos, text_end - 1); p > endpos; p--)
    if (char_composable_p (char_at (p, string)))
      {
        cmp_it->stop_position = p;
        return;
      }
  cmp_it->stop_position = endpos + 1;
}

// Whether the glyph string GS made for the run from START ends at LAST.
static bool
gstring_ends_at_p (lisp_value gs, ptrdiff_t start, ptrdiff_t last)
{
  return start + gstring_char_len (gs) - 1 == last;
}

bool
composition_reseat_it (composition_iterator *cmp_it, ptrdiff_t charpos, ptrdiff_t bytepos,
                       ptrdiff_t endpos, struct window *w, int level, int face_id, lisp_value string)
{
  if (cmp_it->trigger_char == -2)
    {
      composition_compute_stop_pos (cmp_it, charpos, bytepos, endpos, string, true);
      if (cmp_it->stop_position != charpos || cmp_it->trigger_char == -2)
        return false;
    }
  if (endpos < 0)
    endpos = STRINGP (string) ? 0 : BEGV ();

  if (cmp_it->trigger_char == -1)
    {
      ptrdiff_t start, end;
      lisp_value prop;
      if (find_composition (charpos, -1, &start, &end, &prop, string))
        {
          if (bytepos < 0 || start != charpos)
            bytepos = STRINGP (string) ? string_char_to_byte (string, start)
                                       : CHAR_TO_BYTE (start);
          ptrdiff_t id = get_composition_id (start, bytepos, end - start, prop, string);
          if (id >= 0)
            {
              cmp_it->id = id;
              cmp_it->cluster_chars = int (end - start);
              cmp_it->glyph_count = composition_table[id]->glyph_len;
              return true;
            }
        }
    }
  else if (w)
    {
      lisp_value direction = level < 0 ? Qnil : (level & 1) ? QR2L : QL2R;
      struct frame *f = WINDOW_XFRAME (w);
      face *fc = FRAME_WINDOW_P (f) ? FACE_FROM_ID_OR_NULL (f, face_id) : nullptr;
      lisp_value rules = char_rules (cmp_it->trigger_char);
      for (ptrdiff_t i = 0; i < cmp_it->rule_index && CONSP (rules); i++)
        rules = XCDR (rules);
      lisp_value gs = Qnil;
      // Text laid out right to left is walked from its end.
      cmp_it->backwards = endpos < charpos;
      if (!cmp_it->backwards)
        {
          for (; CONSP (rules); rules = XCDR (rules))
            {
              lisp_value rule = XCAR (rules);
              if (!rule_valid_p (rule))
                continue;
              if (rule_look_back (rule) != cmp_it->look_back)
                break;
              gs = autocmp_chars (rule, charpos, bytepos, endpos, w, fc, string, direction,
                                 cmp_it->trigger_char);
              if (composition_gstring_p (gs))
                break;
              gs = Qnil;
            }
        }
      else if (CONSP (rules) && rule_valid_p (XCAR (rules)))
        {
          ptrdiff_t start = charpos - cmp_it->look_back;
          if (start >= endpos)
            {
              gs = autocmp_chars (XCAR (rules), start, -1, charpos + 1, w, fc, string, direction,
                                 cmp_it->trigger_char);
              if (!composition_gstring_p (gs) || !gstring_ends_at_p (gs, start, charpos))
                gs = Qnil;
            }
        }
      if (!NILP (gs))
        {
          if (NILP (AREF (gs, LGSTRING_ID)))
            gs = composition_gstring_put_cache (gs, -1);
          cmp_it->id = XFIXNUM (AREF (gs, LGSTRING_ID));
          cmp_it->glyph_count = int (gstring_used_glyphs (gs));
          cmp_it->first_glyph = 0;
          cmp_it->end_glyph = cmp_it->glyph_count;
          return true;
        }
    }

  // Nothing composed here: look for the next stop past this character.
  if (cmp_it->backwards || (endpos < charpos))
    {
      composition_compute_stop_pos (cmp_it, charpos - 1, -1, -1, string, true);
      cmp_it->backwards = true;
    }
  else
    {
      if (bytepos < 0)
        bytepos = STRINGP (string) ? string_char_to_byte (string, charpos)
                                   : CHAR_TO_BYTE (charpos);
      text_char_at (charpos, &bytepos, string);
      composition_compute_stop_pos (cmp_it, charpos + 1, bytepos, endpos, string, true);
    }
  return false;
}

// Bytes of C in the internal multibyte form.
static int
multibyte_length_of (int c)
{
  return CHAR_BYTE8_P (c) ? 2 : CHAR_BYTES (c);
}

static int
cluster_char_width (int c)
{
  if (c != '\t')
    return composition_char_width (c);
  lisp_value tw = find_symbol_value (Qtab_width);
  return FIXNUMP (tw) && 0 < XFIXNUM (tw) && XFIXNUM (tw) <= 1000 ? int (XFIXNUM (tw)) : 8;
}

int
composition_update_it (composition_iterator *cmp_it, ptrdiff_t charpos, ptrdiff_t bytepos,
                       lisp_value string)
{
  if (cmp_it->trigger_char < 0)
    {
      composition *cmp = composition_table[cmp_it->id];
      cmp_it->cluster_pos = charpos;
      cmp_it->end_glyph = cmp_it->glyph_count;
      cmp_it->cluster_width = cmp->width;
      ptrdiff_t b = bytepos;
      if (b < 0)
        b = STRINGP (string) ? string_char_to_byte (string, charpos) : CHAR_TO_BYTE (charpos);
      ptrdiff_t first = b;
      for (int i = 0; i < cmp_it->cluster_chars; i++)
        text_char_at (charpos + i, &b, string);
      cmp_it->cluster_bytes = int (b - first);
      if (cmp_it->glyph_count == 0)
        return -1;
      ptrdiff_t step = cmp->method == COMPOSITION_WITH_RULE_ALTCHARS ? 2 : 1;
      for (ptrdiff_t i = 0; i < ASIZE (cmp->key); i += step)
        {
          lisp_value c = AREF (cmp->key, i);
          if (FIXNUMP (c) && XFIXNUM (c) != '\t')
            return int (XFIXNUM (c));
        }
      return ' ';
    }

  lisp_value gstring = composition_gstring_from_id (cmp_it->id);
  if (!VECTORP (gstring))
    {
      // The cache was cleared under the iterator: show the character as
      // it is.
      ptrdiff_t b = bytepos;
      if (b < 0)
        b = STRINGP (string) ? string_char_to_byte (string, charpos) : CHAR_TO_BYTE (charpos);
      ptrdiff_t first = b;
      text_char_at (charpos, &b, string);
      cmp_it->glyph_count = 0;
      cmp_it->cluster_chars = 1;
      cmp_it->cluster_bytes = int (b - first);
      cmp_it->cluster_width = 0;
      cmp_it->first_glyph = cmp_it->end_glyph = 0;
      return -1;
    }
  lisp_value header = gstring_header (gstring);
  if (cmp_it->glyph_count == 0)
    {
      cmp_it->cluster_chars = int (gstring_char_len (gstring));
      cmp_it->cluster_width = 0;
      cmp_it->first_glyph = cmp_it->end_glyph = 0;
      int bytes = 0;
      for (ptrdiff_t i = 1; i < ASIZE (header); i++)
        bytes += multibyte_length_of (int (XFIXNUM (AREF (header, i))));
      cmp_it->cluster_bytes = bytes;
      return -1;
    }
  ptrdiff_t from, to;
  if (!cmp_it->backwards)
    {
      lisp_value glyph = gstring_glyph (gstring, cmp_it->first_glyph);
      from = glyph_int (glyph, LGLYPH_FROM);
      to = glyph_int (glyph, LGLYPH_TO);
      cmp_it->end_glyph = cmp_it->first_glyph + 1;
      while (cmp_it->end_glyph < cmp_it->glyph_count
             && glyph_int (gstring_glyph (gstring, cmp_it->end_glyph), LGLYPH_FROM) == from)
        cmp_it->end_glyph++;
      cmp_it->cluster_pos = charpos;
    }
  else
    {
      lisp_value glyph = gstring_glyph (gstring, cmp_it->end_glyph - 1);
      from = glyph_int (glyph, LGLYPH_FROM);
      to = glyph_int (glyph, LGLYPH_TO);
      cmp_it->cluster_pos = charpos + from - to;
      cmp_it->first_glyph = cmp_it->end_glyph - 1;
      while (cmp_it->first_glyph > 0
             && glyph_int (gstring_glyph (gstring, cmp_it->first_glyph - 1), LGLYPH_FROM) == from)
        cmp_it->first_glyph--;
    }
  cmp_it->cluster_chars = int (to - from + 1);
  int bytes = 0, width = 0;
  for (ptrdiff_t i = from; i <= to && i + 1 < ASIZE (header); i++)
    {
      int c = int (XFIXNUM (AREF (header, i + 1)));
      bytes += multibyte_length_of (c);
      width += cluster_char_width (c);
    }
  cmp_it->cluster_bytes = bytes;
  // A text terminal's glyph string is laid out in columns: its glyphs'
  // advances are the cluster's width on the screen, which column
  // counting must agree with (characters joined into one cell take none).
  cmp_it->cluster_width = FONT_OBJECT_P (AREF (header, 0))
                            ? width
                            : composition_gstring_width (gstring, cmp_it->first_glyph,
                                                         cmp_it->end_glyph, nullptr);
  return int (XFIXNUM (AREF (header, from + 1)));
}

// ---- Point ----

ptrdiff_t
composition_adjust_point (ptrdiff_t last_pt, ptrdiff_t new_pt)
{
  if (new_pt <= BEGV () || new_pt >= ZV ())
    return new_pt;
  ptrdiff_t start, end;
  lisp_value prop;
  if (find_composition (new_pt, -1, &start, &end, &prop, Qnil)
      && composition_valid_p (start, end, prop))
    {
      if (start < new_pt && (last_pt <= start || last_pt >= end))
        return new_pt < last_pt ? start : end;
      return new_pt;
    }
  if (NILP (BVAR (current_buffer, enable_multibyte_characters)) || !auto_composition_active_p ())
    return new_pt;
  lisp_value gstring;
  if (!find_automatic_composition (new_pt, -1, -1, &start, &end, &gstring, Qnil)
      || start >= new_pt || end <= new_pt)
    return new_pt;
  ptrdiff_t n = gstring_used_glyphs (gstring);
  for (ptrdiff_t i = 0; i < n; i++)
    {
      lisp_value glyph = gstring_glyph (gstring, i);
      ptrdiff_t gfrom = start + glyph_int (glyph, LGLYPH_FROM);
      ptrdiff_t gto = start + glyph_int (glyph, LGLYPH_TO);
      if (gfrom == new_pt)
        return new_pt;
      if (gto >= new_pt)
        return new_pt < last_pt ? gfrom : gto + 1;
    }
  return new_pt;
}

// ---- Registration ----

void
syms_of_composite_auto (void)
{
  gstring_hash_table = make_gstring_cache ();
  staticpro (&gstring_hash_table);
  pdumper_do_now_and_after_late_load_impl (gstring_cache_after_load);
  gstring_work_headers = make_vector (GSTRING_WORK_HEADERS, Qnil);
  staticpro (&gstring_work_headers);
  gstring_work = make_vector (10, Qnil);
  staticpro (&gstring_work);
  gstring_work_glyphs = make_vector (8, Qnil);
  staticpro (&gstring_work_glyphs);

  defsubr (&Scomposition_get_gstring);
  defsubr (&Sclear_composition_cache);
  defsubr (&Scomposition_sort_rules);
}
