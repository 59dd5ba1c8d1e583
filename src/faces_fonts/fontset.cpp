// Fontsets: the table of fontsets, base fontsets and their elements, names
// and aliases, and the Lisp primitives that make, change and read them.
//
// A fontset is a char-table of purpose `fontset' whose element for a
// character is nil or a vector of font_defs [SPEC ENCODING REPERTORY],
// tried in order.  Realized fontsets (one per ASCII face on a frame of a
// window system) are the GUI back end's.

#include "faces_fonts/fontset.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "buffers/casetab.h"
#include "characters/charset.h"
#include "characters/character.h"
#include "characters/chartab.h"
#include "faces_fonts/face.h"
#include "faces_fonts/font.h"
#include "faces_fonts/font_driver.h"
#include "frames_windows/window.h"
#include "frames_windows/window.h"
#include "lisp_library/fns.h"
#include "lisp_objects/held_bytes.h"
#include "portability/c_strcase.h"
#include "searching/search.h"

lisp_value Vfontset_table;
lisp_value Vdefault_fontset;
// Where the search for a free id starts.
static int next_fontset_id;
// The last wildcard pattern converted and its regexp: (PATTERN . REGEXP).
static lisp_value Vcached_fontset_data;
// (FONT-SPEC . FONTSET) for the fontsets made from a frame's font.
static lisp_value auto_fontset_alist;
// How many fontsets were made from fonts.
static int num_auto_fontsets;

constexpr const char *default_fontset_name = "-*-*-*-*-*-*-*-*-*-*-*-*-fontset-default";

// ---- Fontset slots ----

enum fontset_slot : int
{
  fontset_id_slot = 0,
  fontset_name_slot = 1,
  fontset_ascii_slot = 2,
  fontset_base_slot = 3,       // nil in a base fontset
  fontset_frame_slot = 4,
  fontset_nofont_face_slot = 5,
  fontset_default_slot = 6,
  fontset_fallback_slot = 7,
  fontset_slot_count = 8
};

static lisp_value
fontset_slot (lisp_value fontset, int slot)
{
  return XCHAR_TABLE (fontset)->extras[slot];
}

static void
set_fontset_slot (lisp_value fontset, int slot, lisp_value value)
{
  set_char_table_extras (fontset, slot, value);
}

static bool
base_fontset_p (lisp_value fontset)
{
  return NILP (fontset_slot (fontset, fontset_base_slot));
}

static lisp_value
fontset_from_id (int id)
{
  return AREF (Vfontset_table, id);
}

// A new fontset at the first free id: a base one named NAME when BASE is
// nil, else one realizing BASE on FRAME.
static lisp_value
make_fontset (lisp_value frame, lisp_value name, lisp_value base)
{
  ptrdiff_t size = ASIZE (Vfontset_table);
  int id = next_fontset_id;
  while (!NILP (AREF (Vfontset_table, id)))
    id++;
  // The table always keeps a free slot at its end.
  if (id + 1 == size)
    {
      ptrdiff_t grown = size + std::max<ptrdiff_t> (size / 2, 1);
      lisp_value table = make_vector (grown, Qnil);
      for (ptrdiff_t i = 0; i < size; i++)
        ASET (table, i, AREF (Vfontset_table, i));
      Vfontset_table = table;
    }
  lisp_value fontset = Fmake_char_table (Qfontset, Qnil);
  set_fontset_slot (fontset, fontset_id_slot, make_fixnum (id));
  if (NILP (base))
    set_fontset_slot (fontset, fontset_name_slot, name);
  else
    {
      set_fontset_slot (fontset, fontset_frame_slot, frame);
      set_fontset_slot (fontset, fontset_base_slot, base);
    }
  ASET (Vfontset_table, id, fontset);
  next_fontset_id = id + 1;
  return fontset;
}

lisp_value
fontset_name (int id)
{
  return fontset_slot (fontset_from_id (id), fontset_name_slot);
}

lisp_value
fontset_ascii (int id)
{
  lisp_value name = fontset_slot (fontset_from_id (id), fontset_ascii_slot);
  return CONSP (name) ? XCAR (name) : name;
}

lisp_value
fontset_ref (lisp_value fontset, int c)
{
  lisp_value elt = CHAR_TABLE_REF (fontset, c);
  if (NILP (elt) && !EQ (fontset, Vdefault_fontset) && base_fontset_p (fontset))
    elt = CHAR_TABLE_REF (Vdefault_fontset, c);
  return elt;
}

static lisp_value
concat_vectors (lisp_value a, lisp_value b)
{
  lisp_value args[] = { a, b };
  return Fvconcat (2, args);
}

void
fontset_add (lisp_value fontset, lisp_value range, lisp_value font_def, lisp_value add)
{
  lisp_value elt = make_vector (1, font_def);
  bool append = EQ (add, Qappend);
  if (NILP (range))
    {
      lisp_value old = fontset_slot (fontset, fontset_fallback_slot);
      set_fontset_slot (fontset, fontset_fallback_slot,
                        NILP (old) ? elt : append ? concat_vectors (old, elt)
                        : concat_vectors (elt, old));
      return;
    }
  int from = int (XFIXNUM (XCAR (range))), to = int (XFIXNUM (XCDR (range)));
  for (int c = from; c <= to;)
    {
      int run_from = c, run_to = to;
      lisp_value old = char_table_ref_and_range (fontset, c, &run_from, &run_to);
      if (run_to > to)
        run_to = to;
      lisp_value value = (NILP (old) ? elt : append ? concat_vectors (old, elt)
                          : concat_vectors (elt, old));
      char_table_set_range (fontset, c, run_to, value);
      if (run_to == to)
        break;
      c = run_to + 1;
    }
}

void
free_realized_fontsets (lisp_value base)
{
  for (ptrdiff_t id = 0; id < ASIZE (Vfontset_table); id++)
    {
      lisp_value fontset = AREF (Vfontset_table, id);
      if (CHAR_TABLE_P (fontset) && EQ (fontset_slot (fontset, fontset_base_slot), base))
        {
          // The faces that use it are realized again from the changed
          // base.
          if (!NILP (Ffboundp (Qclear_face_cache)))
            call1 (Qclear_face_cache, Qt);
          return;
        }
    }
}

// ---- Realized fontsets ----

// An rfont_def: a font_def of the base with what was opened for it.
enum rfont_def_slot : int
{
  rfont_face = 0,     // nil, the face id made for the font, or -1: no font matches
  rfont_font_def = 1,
  rfont_object = 2,   // nil until opened
  rfont_score = 3,    // lower is preferred
  rfont_def_size = 4
};

// The pieces of a font_def [SPEC ENCODING REPERTORY].
constexpr int font_def_spec = 0, font_def_encoding = 1, font_def_repertory = 2;

static lisp_value
make_rfont_def (lisp_value font_def, lisp_value object, int score)
{
  lisp_value r = make_vector (rfont_def_size, Qnil);
  ASET (r, rfont_font_def, font_def);
  ASET (r, rfont_object, object);
  ASET (r, rfont_score, make_fixnum (score));
  return r;
}

static lisp_value
font_object_value (struct font_object *font)
{
  return font ? make_lisp_ptr (font, Lisp_Vectorlike) : Qnil;
}

static int
fontset_id_of (lisp_value fontset)
{
  return int (XFIXNUM (fontset_slot (fontset, fontset_id_slot)));
}

// Give ID back to the table.
static void
free_fontset_id (int id)
{
  ASET (Vfontset_table, id, Qnil);
  if (id < next_fontset_id)
    next_fontset_id = id;
}

int
make_fontset_for_ascii_face (struct frame *f, int base_fontset_id)
{
  lisp_value base = Vdefault_fontset;
  if (base_fontset_id >= 0)
    {
      base = fontset_from_id (base_fontset_id);
      if (!base_fontset_p (base))
        base = fontset_slot (base, fontset_base_slot);
    }
  return fontset_id_of (make_fontset (make_lisp_ptr (f, Lisp_Vectorlike), Qnil, base));
}

void
free_face_fontset (struct frame *, face *fc)
{
  lisp_value fontset = AREF (Vfontset_table, fc->fontset);
  if (!NILP (fontset))
    {
      free_fontset_id (fc->fontset);
      lisp_value companion = fontset_slot (fontset, fontset_default_slot);
      if (CHAR_TABLE_P (companion))
        free_fontset_id (fontset_id_of (companion));
    }
  fc->fontset = -1;
}

// The font group of realized FONTSET for C (C < 0: its fallback group),
// made from the base fontset's element on first use: 0 when the base has
// nothing for C, t when nothing was found before, else (TICK . VECTOR).
static lisp_value
fontset_font_group (lisp_value fontset, int c)
{
  lisp_value group = c < 0 ? fontset_slot (fontset, fontset_fallback_slot)
                           : CHAR_TABLE_REF (fontset, c);
  if (!NILP (group))
    return group;
  lisp_value base = fontset_slot (fontset, fontset_base_slot);
  int from = 0, to = MAX_CHAR;
  lisp_value elt = c < 0 ? fontset_slot (base, fontset_fallback_slot)
                         : char_table_ref_and_range (base, c, &from, &to);
  if (NILP (elt))
    {
      group = make_fixnum (0);
      if (c >= 0)
        char_table_set_range (fontset, from, to, group);
      return group;
    }
  if (!VECTORP (elt))
    return elt;
  lisp_value defs = Fcopy_sequence (elt);
  for (ptrdiff_t i = 0; i < ASIZE (defs); i++)
    if (!NILP (AREF (defs, i)))
      ASET (defs, i, make_rfont_def (AREF (defs, i), Qnil, int (i)));
  group = Fcons (make_fixnum (-1), defs);
  if (c < 0)
    set_fontset_slot (fontset, fontset_fallback_slot, group);
  else
    char_table_set_range (fontset, from, to, group);
  return group;
}

static bool
rfont_def_before (lisp_value a, lisp_value b)
{
  if (NILP (a) || NILP (b))
    return NILP (a) && !NILP (b);
  return XFIXNUM (AREF (a, rfont_score)) < XFIXNUM (AREF (b, rfont_score));
}

// Score the fonts of GROUP again after the charset priorities changed:
// fonts whose spec the ASCII font does not match fall behind in the order
// of their encodings' priority, or of their language.
static void
reorder_font_group (lisp_value group, lisp_value ascii_font)
{
  lisp_value vec = XCDR (group);
  ptrdiff_t n = ASIZE (vec);
  if (n > 0 && NILP (AREF (vec, n - 1)))
    n--;
  bool changed = false;
  for (ptrdiff_t i = 0; i < n; i++)
    {
      lisp_value r = AREF (vec, i);
      if (NILP (r))
        continue;
      intmax_t score = XFIXNUM (AREF (r, rfont_score)) & 0xFF;
      lisp_value font_def = AREF (r, rfont_font_def);
      lisp_value spec = AREF (font_def, font_def_spec);
      lisp_value extra = AREF (spec, FONT_EXTRA_INDEX);
      if (NILP (Fassq (QCotf, extra)) && !(FONT_OBJECT_P (ascii_font) && font_match_p (spec, ascii_font)))
        {
          lisp_value encoding = AREF (font_def, font_def_encoding);
          if (FIXNUMP (encoding))
            {
              for (lisp_value tail = Vcharset_ordered_list;
                   CONSP (tail) && !EQ (tail, Vcharset_non_preferred_head)
                   && !EQ (XCAR (tail), encoding) && score < 0x7FFFFF00;
                   tail = XCDR (tail))
                score += 0x100;
            }
          else
            {
              lisp_value lang = Fassq (QClang, extra);
              lang = CONSP (lang) ? XCDR (lang) : Qnil;
              if (!NILP (lang) && !EQ (lang, Vcurrent_iso639_language)
                  && !(CONSP (Vcurrent_iso639_language)
                       && !NILP (Fmemq (lang, Vcurrent_iso639_language))))
                score |= 0x100;
            }
        }
      if (score != XFIXNUM (AREF (r, rfont_score)))
        {
          ASET (r, rfont_score, make_fixnum (score));
          changed = true;
        }
    }
  if (changed)
    {
      std::vector<lisp_value> defs (static_cast<size_t> (n));
      for (ptrdiff_t i = 0; i < n; i++)
        defs[size_t (i)] = AREF (vec, i);
      std::stable_sort (defs.begin (), defs.end (), rfont_def_before);
      for (ptrdiff_t i = 0; i < n; i++)
        ASET (vec, i, defs[size_t (i)]);
    }
  XSETCAR (group, make_fixnum (charset_ordered_list_tick));
}

// Insert R into GROUP's vector at AT.
static void
insert_rfont_def (lisp_value group, ptrdiff_t at, lisp_value r)
{
  lisp_value old = XCDR (group);
  ptrdiff_t n = ASIZE (old);
  lisp_value vec = make_vector (n + 1, Qnil);
  for (ptrdiff_t i = 0, j = 0; i <= n; i++)
    ASET (vec, i, i == at ? r : AREF (old, j++));
  XSETCDR (group, vec);
}

// The rfont_def of realized FONTSET (or of its fallback group) whose font
// shows C for FC, opening fonts as needed; nil when none does, t when a
// nil entry says to look no further.  CHARSET_ID >= 0 prefers the font
// whose repertory is that charset.
static lisp_value
fontset_find_font (lisp_value fontset, int c, face *fc, int charset_id, bool fallback)
{
  lisp_value frame = fontset_slot (fontset, fontset_frame_slot);
  struct frame *f = FRAMEP (frame) ? XFRAME (frame) : XFRAME (selected_frame);
  lisp_value group = fontset_font_group (fontset, fallback ? -1 : c);
  if (!CONSP (group))
    return group;
  if (ASIZE (XCDR (group)) == 0)
    return Qnil;

  ptrdiff_t preferred = 0;
  if (ASIZE (XCDR (group)) > 1)
    {
      if (XFIXNUM (XCAR (group)) != charset_ordered_list_tick)
        reorder_font_group (group, font_object_value (fc->ascii_face->font));
      if (charset_id >= 0)
        {
          lisp_value vec = XCDR (group);
          for (ptrdiff_t i = 0; i < ASIZE (vec) && !NILP (AREF (vec, i)); i++)
            if (EQ (AREF (AREF (AREF (vec, i), rfont_font_def), font_def_repertory),
                    make_fixnum (charset_id)))
              {
                preferred = i;
                break;
              }
        }
    }

  lisp_value *attrs = fc->attributes;
  auto usable = [&] (lisp_value object) { return font_has_char (f, object, c) != 0; };
  // The element found, -1 to go on, -2 to stop (a nil entry).
  ptrdiff_t found = -1, next = 0;
  bool out_of_order = preferred > 0;
  ptrdiff_t i = out_of_order ? preferred : 0;
  while (found < 0)
    {
      lisp_value vec = XCDR (group);
      if (i >= ASIZE (vec))
        break;
      lisp_value r = AREF (vec, i);
      next = i + 1;
      if (NILP (r))
        {
          if (!out_of_order)
            return Qt;
        }
      else if (!(FIXNUMP (AREF (r, rfont_face)) && XFIXNUM (AREF (r, rfont_face)) < 0))
        {
          lisp_value font_def = AREF (r, rfont_font_def);
          lisp_value spec = AREF (font_def, font_def_spec);
          lisp_value object = AREF (r, rfont_object);
          if (NILP (object))
            {
              lisp_value entity = font_find_for_lface (f, attrs, spec, -1);
              if (!NILP (entity))
                object = font_open_for_lface (f, entity, attrs, spec);
              if (NILP (object))
                ASET (r, rfont_face, make_fixnum (-1));
              else
                ASET (r, rfont_object, object);
            }
          if (!NILP (object))
            {
              if (usable (object))
                found = i;
              else
                {
                  // Another size or style of the same spec opened before.
                  ptrdiff_t last = i;
                  for (ptrdiff_t j = i + 1; j < ASIZE (vec); j++)
                    {
                      lisp_value rj = AREF (vec, j);
                      if (NILP (rj) || !EQ (AREF (rj, rfont_font_def), font_def))
                        break;
                      last = j;
                      if (!NILP (AREF (rj, rfont_object)) && usable (AREF (rj, rfont_object)))
                        {
                          found = j;
                          break;
                        }
                    }
                  if (found < 0)
                    {
                      // A font of the same spec that has C.
                      lisp_value entity = font_find_for_lface (f, attrs, spec, c);
                      if (NILP (entity))
                        next = last + 1;
                      else if (lisp_value other = font_open_for_lface (f, entity, attrs, spec);
                               !NILP (other))
                        {
                          insert_rfont_def (group, last + 1, make_rfont_def (font_def, other, 0));
                          found = last + 1;
                        }
                    }
                }
            }
        }
      if (out_of_order)
        {
          out_of_order = false;
          next = 0;
        }
      else if (preferred > 0 && next == preferred)
        {
          // The preferred element and its kin were tried first.
          lisp_value vec2 = XCDR (group);
          lisp_value def = AREF (AREF (vec2, preferred), rfont_font_def);
          while (next < ASIZE (vec2) && !NILP (AREF (vec2, next))
                 && EQ (AREF (AREF (vec2, next), rfont_font_def), def))
            next++;
        }
      i = next;
    }
  if (found < 0)
    {
      char_table_set (fontset, c, make_fixnum (0));
      return Qnil;
    }
  lisp_value vec = XCDR (group);
  lisp_value r = AREF (vec, found);
  if (fallback && found > 0)
    {
      // The next search in the fallback group starts with this font.
      for (ptrdiff_t j = found; j > 0; j--)
        ASET (vec, j, AREF (vec, j - 1));
      ASET (vec, 0, r);
    }
  return r;
}

// The rfont_def that shows C in realized FONTSET: its own fonts, those
// of the default fontset, then the fallback groups; nil when none.
static lisp_value
fontset_font (lisp_value fontset, int c, face *fc, int charset_id)
{
  bool log = !EQ (Vfont_log, Qt);
  lisp_value r = fontset_find_font (fontset, c, fc, charset_id, false);
  if (log)
    font_deferred_log ("current fontset: font for", make_fixnum (c), r);
  if (VECTORP (r))
    return r;
  if (NILP (r))
    char_table_set (fontset, c, make_fixnum (0));

  lisp_value companion = Qnil, d = Qnil;
  if (!EQ (fontset_slot (fontset, fontset_base_slot), Vdefault_fontset))
    {
      companion = fontset_slot (fontset, fontset_default_slot);
      if (NILP (companion))
        {
          companion = make_fontset (fontset_slot (fontset, fontset_frame_slot), Qnil,
                                    Vdefault_fontset);
          set_fontset_slot (fontset, fontset_default_slot, companion);
        }
      d = fontset_find_font (companion, c, fc, charset_id, false);
      if (log)
        font_deferred_log ("default fontset: font for", make_fixnum (c), d);
      if (VECTORP (d))
        return d;
      if (NILP (d))
        char_table_set (companion, c, make_fixnum (0));
    }
  if (!EQ (r, Qt))
    {
      r = fontset_find_font (fontset, c, fc, charset_id, true);
      if (log)
        font_deferred_log ("current fallback: font for", make_fixnum (c), r);
      if (VECTORP (r))
        return r;
      char_table_set (fontset, c, Qt);
    }
  if (!NILP (companion) && !EQ (d, Qt))
    {
      d = fontset_find_font (companion, c, fc, charset_id, true);
      if (log)
        font_deferred_log ("default fallback: font for", make_fixnum (c), d);
      if (VECTORP (d))
        return d;
      char_table_set (companion, c, Qt);
    }
  return Qnil;
}

// The id of the charset the `charset' property at POS of OBJECT names
// (through `font-encoding-charset-alist'), or -1.
static int
charset_hint (ptrdiff_t pos, lisp_value object)
{
  if (pos < 0)
    return -1;
  lisp_value name = Fget_char_property (make_fixnum (pos), Qcharset, object);
  if (NILP (name) || !SYMBOLP (name) || NILP (charset_symbol_attributes (name)))
    return -1;
  lisp_value entry = Fassq (name, Vfont_encoding_charset_alist);
  if (CONSP (entry) && SYMBOLP (XCDR (entry)) && !NILP (charset_symbol_attributes (XCDR (entry))))
    name = XCDR (entry);
  return check_charset_get_id (name);
}

int
face_for_char (struct frame *f, face *fc, int c, ptrdiff_t pos, lisp_value object)
{
  face *ascii = fc->ascii_face;
  if (c < 128 || c > MAX_5_BYTE_CHAR)
    return ascii->id;
  if (use_default_font_for_symbols && c > 0 && CHAR_TABLE_P (Vchar_script_table)
      && EQ (CHAR_TABLE_REF (Vchar_script_table, c), Qsymbol) && ascii->font
      && font_has_char (f, font_object_value (ascii->font), c) != 0)
    return ascii->id;
  if (fc->fontset < 0)
    return fc->id;

  lisp_value fontset = fontset_from_id (fc->fontset);
  lisp_value r = fontset_font (fontset, c, fc, charset_hint (pos, object));
  if (VECTORP (r))
    {
      if (FIXNUMP (AREF (r, rfont_face)))
        return int (XFIXNUM (AREF (r, rfont_face)));
      int id = face_for_font (f, AREF (r, rfont_object), fc);
      ASET (r, rfont_face, make_fixnum (id));
      return id;
    }
  lisp_value nofont = fontset_slot (fontset, fontset_nofont_face_slot);
  if (FIXNUMP (nofont))
    return int (XFIXNUM (nofont));
  int id = face_for_font (f, Qnil, fc);
  set_fontset_slot (fontset, fontset_nofont_face_slot, make_fixnum (id));
  return id;
}

lisp_value
font_for_char (face *fc, int c, ptrdiff_t pos, lisp_value object)
{
  if (c < 128)
    return font_object_value (fc->ascii_face->font);
  if (fc->fontset < 0)
    return Qnil;
  lisp_value r = fontset_font (fontset_from_id (fc->fontset), c, fc, charset_hint (pos, object));
  return VECTORP (r) ? AREF (r, rfont_object) : Qnil;
}

int
fontset_from_font (lisp_value font_object)
{
  lisp_value spec = copy_font_spec (font_object);
  lisp_value registry = AREF (spec, FONT_REGISTRY_INDEX);
  lisp_value known = Fassoc (spec, auto_fontset_alist, Qnil);
  if (CONSP (known))
    return fontset_id_of (XCDR (known));

  lisp_value alias;
  if (num_auto_fontsets == 0)
    alias = intern ("fontset-startup");
  else
    {
      char buf[sizeof "fontset-auto" + 12];
      alias = Fintern (make_formatted_string (buf, "fontset-auto%d", num_auto_fontsets), Qnil);
    }
  num_auto_fontsets++;
  lisp_value named = copy_font_spec (spec);
  ASET (named, FONT_REGISTRY_INDEX, alias);
  lisp_value name = Ffont_xlfd_name (named, Qnil, Qt);
  lisp_value fontset = make_fontset (Qnil, name, Qnil);
  Vfontset_alias_alist = Fcons (Fcons (name, SYMBOL_NAME (alias)), Vfontset_alias_alist);
  Vfontset_alias_alist = Fcons (Fcons (name, Fdowncase (font_get_name (font_object))),
                                Vfontset_alias_alist);
  auto_fontset_alist = Fcons (Fcons (spec, fontset), auto_fontset_alist);

  lisp_value font_spec = font_make_spec ();
  ASET (font_spec, FONT_REGISTRY_INDEX, registry);
  lisp_value target = Qnil;
  if (SYMBOLP (registry) && !NILP (registry))
    {
      target = find_font_encoding (SYMBOL_NAME (registry));
      if (CONSP (target))
        target = XCDR (target);
    }
  if (!SYMBOLP (target) || NILP (target) || NILP (charset_symbol_attributes (target)))
    {
      // Without the script table (a bare start) ASCII stands for Latin.
      lisp_value scripts = CHAR_TABLE_P (Vchar_script_table)
                           && CHAR_TABLE_EXTRA_SLOTS (XCHAR_TABLE (Vchar_script_table)) > 0
                           ? XCHAR_TABLE (Vchar_script_table)->extras[0] : Qnil;
      target = !NILP (Fmemq (Qlatin, scripts)) ? Qlatin : Fcons (make_fixnum (0), make_fixnum (127));
    }
  Fset_fontset_font (name, target, font_spec, Qnil, Qnil);
  Fset_fontset_font (name, Qnil, font_spec, Qnil, Qnil);
  set_fontset_slot (fontset, fontset_ascii_slot, font_get_name (font_object));
  return fontset_id_of (fontset);
}

// ---- Names ----

lisp_value
fontset_pattern_regexp (lisp_value pattern)
{
  const char *p0 = SSDATA (pattern);
  ptrdiff_t len = SBYTES (pattern);
  if (!memchr (p0, '*', size_t (len)) && !memchr (p0, '?', size_t (len)))
    return Qnil;
  if (CONSP (Vcached_fontset_data))
    {
      lisp_value cached = XCAR (Vcached_fontset_data);
      if (SBYTES (cached) == len && memcmp (SSDATA (cached), p0, size_t (len)) == 0)
        return XCDR (Vcached_fontset_data);
    }
  ptrdiff_t dashes = 0;
  for (ptrdiff_t i = 0; i < len; i++)
    dashes += p0[i] == '-';
  // In a full XLFD name a star stands for part of one field only.
  const char *star = dashes >= 14 ? "[^-]*" : ".*";
  std::string regexp = "^";
  for (ptrdiff_t i = 0; i < len; i++)
    switch (char c = p0[i])
      {
      case '*': regexp += star; break;
      case '?': regexp += '.'; break;
      case '$': case '+': case '.': case '[': case '^': case '\\':
        regexp += '\\';
        regexp += c;
        break;
      default: regexp += c; break;
      }
  regexp += '$';
  lisp_value result = make_specified_string (regexp.data (), -1, ptrdiff_t (regexp.size ()),
                                             STRING_MULTIBYTE (pattern));
  Vcached_fontset_data = Fcons (Fcopy_sequence (pattern), result);
  return result;
}

// Whether fontset NAME matches WANTED, a regular expression when REGEXP
// is true, else a name; either way ignoring case.
static bool
fontset_name_matches (lisp_value name, lisp_value wanted, bool regexp)
{
  if (regexp)
    return fast_string_match_internal (wanted, name, standard_canon_table ()) >= 0;
  return SBYTES (wanted) == SBYTES (name)
         && c_strncasecmp (SSDATA (wanted), SSDATA (name), size_t (SBYTES (name))) == 0;
}

int
fs_query_fontset (lisp_value name, int mode)
{
  name = Fdowncase (name);
  if (mode != 1)
    {
      lisp_value entry = Frassoc (name, Vfontset_alias_alist);
      if (NILP (entry))
        entry = Fassoc (name, Vfontset_alias_alist, Qnil);
      if (CONSP (entry) && STRINGP (XCAR (entry)))
        name = XCAR (entry);
      else if (mode == 0)
        {
          lisp_value regexp = fontset_pattern_regexp (name);
          if (STRINGP (regexp))
            {
              name = regexp;
              mode = 1;
            }
        }
    }
  for (ptrdiff_t id = 0; id < ASIZE (Vfontset_table); id++)
    {
      lisp_value fontset = AREF (Vfontset_table, id);
      if (!NILP (fontset) && base_fontset_p (fontset)
          && fontset_name_matches (fontset_slot (fontset, fontset_name_slot), name, mode == 1))
        return int (id);
    }
  return -1;
}

lisp_value
list_fontsets (struct frame *f, lisp_value pattern)
{
  if (!FRAME_WINDOW_P (f))
    return Qnil;
  lisp_value regexp = fontset_pattern_regexp (pattern);
  lisp_value wanted = STRINGP (regexp) ? regexp : pattern;
  lisp_value names = Qnil;
  for (ptrdiff_t id = 0; id < ASIZE (Vfontset_table); id++)
    {
      lisp_value fontset = AREF (Vfontset_table, id);
      if (NILP (fontset) || !base_fontset_p (fontset))
        continue;
      lisp_value name = fontset_slot (fontset, fontset_name_slot);
      if (fontset_name_matches (name, wanted, STRINGP (regexp)))
        names = Fcons (Fcopy_sequence (name), names);
    }
  return Fnreverse (names);
}

// The base fontset NAME names (t: the default; nil: the frame's own).
// *FRAME becomes the live frame it decodes to.
static lisp_value
check_fontset_name (lisp_value name, lisp_value *frame)
{
  *frame = make_lisp_ptr (decode_live_frame (*frame), Lisp_Vectorlike);
  if (EQ (name, Qt))
    return Vdefault_fontset;
  // Only a frame on a window system has a fontset of its own.
  if (NILP (name))
    {
      struct frame *f = XFRAME (*frame);
      if (!FRAME_WINDOW_P (f))
        error ("Can't use fontsets in non-GUI frames");
      return f->fontset >= 0 ? fontset_from_id (f->fontset) : Vdefault_fontset;
    }
  CHECK_STRING (name);
  int id = fs_query_fontset (name, 2);
  if (id < 0)
    id = fs_query_fontset (name, 0);
  if (id < 0)
    signal_formatted_error ("Fontset `%s' does not exist", name);
  return fontset_from_id (id);
}

// ---- Lisp primitives ----

DEFUN ("query-fontset", Fquery_fontset, Squery_fontset, 1, 2, 0,
       doc: /* Return the name of a fontset that matches PATTERN.
The value is nil if there is no matching fontset.
PATTERN can contain `*' or `?' as a wildcard
just as X font name matching algorithm allows.
If REGEXPP is non-nil, PATTERN is a regular expression.  */)
  (lisp_value pattern, lisp_value regexpp)
{
  check_window_system (nullptr);
  CHECK_STRING (pattern);
  if (SCHARS (pattern) == 0)
    return Qnil;
  int id = fs_query_fontset (pattern, NILP (regexpp) ? 0 : 1);
  return id < 0 ? Qnil : fontset_name (id);
}

// map-char-table callback: push the runs of the script in the car of ARG
// onto its cdr.
static void
accumulate_script_ranges (lisp_value arg, lisp_value range, lisp_value value)
{
  if (EQ (value, XCAR (arg)))
    {
      lisp_value run = CONSP (range) ? Fcons (XCAR (range), XCDR (range))
                                     : Fcons (range, range);
      XSETCDR (arg, Fcons (run, XCDR (arg)));
    }
}

// Give RANGE of FONTSET the font FONT_DEF: in place of what is there with
// ADD nil, else through fontset_add.
static void
set_fontset_range (lisp_value fontset, lisp_value range, lisp_value font_def, lisp_value add)
{
  if (!NILP (add))
    {
      fontset_add (fontset, range, font_def, add);
      return;
    }
  lisp_value elt = make_vector (1, font_def);
  if (NILP (range))
    set_fontset_slot (fontset, fontset_fallback_slot, elt);
  else
    char_table_set_range (fontset, int (XFIXNUM (XCAR (range))), int (XFIXNUM (XCDR (range))),
                          elt);
}

// The slots of the vector a charset walk carries.
enum charset_walk_slot : int
{
  walk_fontset,
  walk_font_def,
  walk_add,
  walk_ascii_changes,
  walk_ranges,
  walk_slot_count
};

// map_charset_chars callback: give the run RANGE of the charset's
// characters the font, merging in the script ranges that remain.
static void
set_fontset_font_for_run (lisp_value arg, lisp_value range)
{
  lisp_value fontset = AREF (arg, walk_fontset), font_def = AREF (arg, walk_font_def);
  lisp_value add = AREF (arg, walk_add);
  intmax_t from = XFIXNUM (XCAR (range)), to = XFIXNUM (XCDR (range));
  if (NILP (AREF (arg, walk_ascii_changes)) && from < 128)
    {
      if (to < 128)
        return;
      from = 128;
    }
  lisp_value ranges = AREF (arg, walk_ranges);
  while (CONSP (ranges) && XFIXNUM (XCDR (XCAR (ranges))) < from)
    {
      set_fontset_range (fontset, XCAR (ranges), font_def, add);
      ranges = XCDR (ranges);
    }
  if (CONSP (ranges))
    {
      if (XFIXNUM (XCAR (XCAR (ranges))) < from)
        from = XFIXNUM (XCAR (XCAR (ranges)));
      while (CONSP (ranges) && XFIXNUM (XCDR (XCAR (ranges))) <= to)
        ranges = XCDR (ranges);
      if (CONSP (ranges) && XFIXNUM (XCAR (XCAR (ranges))) <= to)
        XSETCAR (XCAR (ranges), make_fixnum (to + 1));
    }
  set_fontset_range (fontset, Fcons (make_fixnum (from), make_fixnum (to)), font_def, add);
  ASET (arg, walk_ranges, ranges);
}

// The id of charset symbol NAME; wrong-type-argument `charsetp' otherwise.
static lisp_value
charset_id_of (lisp_value name)
{
  return make_fixnum (check_charset_get_id (name));
}

DEFUN ("set-fontset-font", Fset_fontset_font, Sset_fontset_font, 3, 5, 0,
       doc: /* Modify FONTSET to use font specification FONT-SPEC for characters CHARACTERS.

FONTSET should be a fontset name (a string); or nil, meaning the
fontset of FRAME; or t, meaning the default fontset.

CHARACTERS may be a single character to use FONT-SPEC for.

CHARACTERS may be a cons (FROM . TO), where FROM and TO are characters.
In that case, use FONT-SPEC for all the characters in the range
between FROM and TO (inclusive).

CHARACTERS may be a script symbol.  In that case, use FONT-SPEC for
all the characters that belong to the script.

CHARACTERS may be a charset symbol.  In that case, use FONT-SPEC for
all the characters in the charset.

CHARACTERS may be nil.  In that case, use FONT-SPEC for any
character for which no font-spec is specified in FONTSET.

FONT-SPEC may one of these:
 * A font-spec object made by the function `font-spec' (which see).
 * A cons (FAMILY . REGISTRY), where FAMILY is a font family name and
   REGISTRY is a font registry name.  FAMILY may contain foundry
   name, and REGISTRY may contain encoding name.
 * A font name string.
 * nil, which explicitly specifies that there's no font for CHARACTERS.

Optional 4th argument FRAME is a frame, or nil for the selected frame,
to be considered in the case that FONTSET is nil.

Optional 5th argument ADD, if non-nil, specifies how to add FONT-SPEC
to the previously set font specifications for CHARACTERS.  If it is
`prepend', FONT-SPEC is prepended to the existing font specifications.
If it is `append', FONT-SPEC is appended.  By default, FONT-SPEC
overrides the previous settings.  */)
  (lisp_value name, lisp_value target, lisp_value font_spec, lisp_value frame, lisp_value add)
{
  lisp_value fontset = check_fontset_name (name, &frame);

  lisp_value spec = Qnil, fontname = Qnil;
  if (CONSP (font_spec))
    {
      spec = font_make_spec ();
      font_parse_family_registry (XCAR (font_spec), XCDR (font_spec), spec);
      fontname = Ffont_xlfd_name (spec, Qnil, Qt);
    }
  else if (STRINGP (font_spec))
    {
      fontname = font_spec;
      lisp_value args[] = { QCname, font_spec };
      spec = Ffont_spec (2, args);
    }
  else if (FONT_SPEC_P (font_spec))
    {
      spec = font_spec;
      fontname = Ffont_xlfd_name (spec, Qnil, Qt);
    }
  else if (!NILP (font_spec))
    xsignal (Qfont, list2 (build_string ("Invalid font-spec"), font_spec));

  lisp_value font_def = Qnil;
  if (!NILP (spec))
    {
      lisp_value family = AREF (spec, FONT_FAMILY_INDEX);
      lisp_value registry = AREF (spec, FONT_REGISTRY_INDEX);
      lisp_value parts[] = {
        SYMBOLP (family) && !NILP (family) ? SYMBOL_NAME (family) : empty_unibyte_string,
        build_string ("-"),
        SYMBOLP (registry) && !NILP (registry) ? Fdowncase (SYMBOL_NAME (registry))
                                               : empty_unibyte_string,
      };
      lisp_value encoding = find_font_encoding (Fconcat (3, parts));
      if (NILP (encoding))
        encoding = Qascii;
      lisp_value enc_id, rep;
      if (SYMBOLP (encoding))
        enc_id = rep = charset_id_of (encoding);
      else
        {
          enc_id = charset_id_of (XCAR (encoding));
          rep = XCDR (encoding);
          if (SYMBOLP (rep) && !NILP (rep) && !NILP (charset_symbol_attributes (rep)))
            rep = charset_id_of (rep);
        }
      lisp_value def[] = { spec, enc_id, rep };
      font_def = Fvector (3, def);
    }

  lisp_value range_list = Qnil;
  charset *target_charset = nullptr;
  bool ascii_changes = false;
  if (CHARACTERP (target))
    {
      if (XFIXNAT (target) < 128)
        error ("Can't set a font for partial ASCII range");
      range_list = list1 (Fcons (target, target));
    }
  else if (CONSP (target))
    {
      lisp_value from = XCAR (target), to = XCDR (target);
      CHECK_CHARACTER (from);
      CHECK_CHARACTER (to);
      if (XFIXNAT (from) < 128)
        {
          if (XFIXNAT (from) != 0 || XFIXNAT (to) < 127)
            error ("Can't set a font for partial ASCII range");
          ascii_changes = true;
        }
      range_list = list1 (target);
    }
  else if (SYMBOLP (target) && !NILP (target))
    {
      lisp_value scripts = CHAR_TABLE_P (Vchar_script_table)
                           && CHAR_TABLE_EXTRA_SLOTS (XCHAR_TABLE (Vchar_script_table)) > 0
                           ? XCHAR_TABLE (Vchar_script_table)->extras[0] : Qnil;
      if (!NILP (Fmemq (target, scripts)))
        {
          ascii_changes = EQ (target, Qlatin);
          lisp_value acc = Fcons (target, Qnil);
          map_char_table (accumulate_script_ranges, Qnil, Vchar_script_table, acc);
          range_list = Fnreverse (XCDR (acc));
        }
      else if (!NILP (charset_symbol_attributes (target)))
        {
          target_charset = check_charset_get_charset (target);
          ascii_changes = target_charset->ascii_compatible_p;
        }
      else
        signal_formatted_error ("Invalid script or charset name: %s", SYMBOL_NAME (target));
    }
  else if (NILP (target))
    range_list = list1 (Qnil);
  else
    error ("Invalid second argument for setting a font in a fontset");

  if (ascii_changes)
    {
      if (NILP (font_def))
        error ("Can't set ASCII font to nil");
      if (!NILP (char_table_ref (fontset, 0)) && EQ (add, Qappend))
        ascii_changes = false;
    }

  if (target_charset)
    {
      lisp_value walk = make_vector (walk_slot_count, Qnil);
      ASET (walk, walk_fontset, fontset);
      ASET (walk, walk_font_def, font_def);
      ASET (walk, walk_add, add);
      ASET (walk, walk_ascii_changes, ascii_changes ? Qt : Qnil);
      ASET (walk, walk_ranges, range_list);
      map_charset_chars (set_fontset_font_for_run, Qnil, walk, target_charset,
                         target_charset->min_code, target_charset->max_code);
      range_list = AREF (walk, walk_ranges);
    }
  for (; CONSP (range_list); range_list = XCDR (range_list))
    set_fontset_range (fontset, XCAR (range_list), font_def, add);

  if (ascii_changes)
    {
      set_fontset_slot (fontset, fontset_ascii_slot, fontname);
      // The frames drawing with this fontset take its new ASCII font.
      int id = fontset_id_of (fontset);
      for (lisp_value tail = Vframe_list; CONSP (tail); tail = XCDR (tail))
        {
          struct frame *f = XFRAME (XCAR (tail));
          if (!FRAME_WINDOW_P (f) || f->fontset != id)
            continue;
          lisp_value font_object;
          if (face *dflt = FACE_FROM_ID_OR_NULL (f, DEFAULT_FACE_ID))
            {
              lisp_value attrs[LFACE_VECTOR_SIZE];
              std::copy (dflt->attributes, dflt->attributes + LFACE_VECTOR_SIZE, attrs);
              font_object = font_load_for_lface (f, attrs, spec);
            }
          else
            font_object = font_open_by_spec (f, spec);
          if (NILP (font_object))
            continue;
          auto_fontset_alist = Fdelq (Frassq (fontset, auto_fontset_alist), auto_fontset_alist);
          Fmodify_frame_parameters (XCAR (tail),
                                    list1 (Fcons (Qfont, Fcons (fontset_slot (fontset,
                                                                              fontset_name_slot),
                                                                font_object))));
        }
    }
  free_realized_fontsets (fontset);
  return Qnil;
}

DEFUN ("new-fontset", Fnew_fontset, Snew_fontset, 2, 2, 0,
       doc: /* Create a new fontset NAME from font information in FONTLIST.

FONTLIST is an alist of scripts vs the corresponding font specification list.
Each element of FONTLIST has the form (SCRIPT FONT-SPEC ...), where a
character of SCRIPT is displayed by a font that matches one of
FONT-SPEC.

SCRIPT is a symbol that appears in the first extra slot of the
char-table `char-script-table'.

FONT-SPEC is a vector, a cons, or a string.  See the documentation of
`set-fontset-font' for the meaning.  */)
  (lisp_value name, lisp_value fontlist)
{
  CHECK_STRING (name);
  name = Fdowncase (name);
  int id = fs_query_fontset (name, 0);
  if (id < 0)
    {
      lisp_value spec = font_make_spec ();
      {
        held_bytes bytes (name);
        if (font_parse_xlfd (bytes.c_str (), bytes.size (), spec) < 0)
          error ("Fontset name must be in XLFD format");
      }
      lisp_value registry = AREF (spec, FONT_REGISTRY_INDEX);
      lisp_value reg_name = SYMBOLP (registry) && !NILP (registry) ? SYMBOL_NAME (registry) : Qnil;
      if (NILP (reg_name) || SBYTES (reg_name) < 9
          || memcmp (SSDATA (reg_name), "fontset-", 8) != 0)
        error ("Registry field of fontset name must be \"fontset-*\"");
      Vfontset_alias_alist = Fcons (Fcons (name, reg_name), Vfontset_alias_alist);
      ASET (spec, FONT_REGISTRY_INDEX, Qiso8859_1);
      lisp_value fontset = make_fontset (Qnil, name, Qnil);
      char *xlfd = font_dynamic_unparse_xlfd (spec, 0);
      set_fontset_slot (fontset, fontset_ascii_slot, build_unibyte_string (xlfd));
      xfree (xlfd);
    }
  else
    {
      lisp_value fontset = fontset_from_id (id);
      free_realized_fontsets (fontset);
      Fset_char_table_range (fontset, Qt, Qnil);
    }

  lisp_value tail = fontlist;
  for (; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value elt = XCAR (tail);
      lisp_value script = Fcar (elt);
      lisp_value specs = Fcdr (elt);
      if (CONSP (specs) && (NILP (XCDR (specs)) || CONSP (XCDR (specs))))
        for (; CONSP (specs); specs = XCDR (specs))
          Fset_fontset_font (name, script, XCAR (specs), Qnil, Qappend);
      else
        Fset_fontset_font (name, script, specs, Qnil, Qappend);
    }
  CHECK_LIST_END (tail, fontlist);
  return name;
}

// The entry of `fontset-info' for the element ELT of a base fontset:
// ((SPEC OPENED-NAME ...) ...) in the order of ELT's font_defs, the names
// being those of the fonts opened for it in GROUPS, the font groups the
// realized fontsets hold there; nil when ELT has no font_defs.
static lisp_value
fontset_info_entry (lisp_value elt, lisp_value groups)
{
  if (!VECTORP (elt))
    return Qnil;
  lisp_value entry = Qnil;
  for (ptrdiff_t i = ASIZE (elt) - 1; i >= 0; i--)
    if (!NILP (AREF (elt, i)))
      entry = Fcons (list1 (AREF (AREF (elt, i), font_def_spec)), entry);
  for (; CONSP (groups); groups = XCDR (groups))
    {
      lisp_value group = XCAR (groups);
      if (!CONSP (group) || !VECTORP (XCDR (group)))
        continue;
      lisp_value defs = XCDR (group);
      for (ptrdiff_t i = 0; i < ASIZE (defs); i++)
        {
          lisp_value r = AREF (defs, i);
          if (NILP (r) || !FONT_OBJECT_P (AREF (r, rfont_object)))
            continue;
          lisp_value slot = Fassq (AREF (AREF (r, rfont_font_def), font_def_spec), entry);
          lisp_value name = AREF (AREF (r, rfont_object), FONT_NAME_INDEX);
          if (CONSP (slot) && NILP (Fmember (name, XCDR (slot))))
            nconc2 (slot, list1 (name));
        }
    }
  for (lisp_value tail = entry; CONSP (tail); tail = XCDR (tail))
    XSETCAR (XCAR (tail), Ffont_xlfd_name (XCAR (XCAR (tail)), Qnil, Qt));
  return entry;
}

// Fill TABLE with what `fontset-info' says of base fontset BASE realized as
// the fontsets in REALIZED: per run of characters, then (as the table's
// default) for the raw bytes, which take BASE's fallback fonts.
static void
fontset_info_fill (lisp_value table, lisp_value base, lisp_value realized)
{
  for (int c = 0; c <= MAX_5_BYTE_CHAR;)
    {
      int from = c, to = MAX_5_BYTE_CHAR;
      lisp_value elt = char_table_ref_and_range (base, c, &from, &to);
      if (VECTORP (elt))
        {
          lisp_value groups = Qnil;
          for (lisp_value tail = realized; CONSP (tail); tail = XCDR (tail))
            groups = Fcons (CHAR_TABLE_REF (XCAR (tail), c), groups);
          lisp_value entry = fontset_info_entry (elt, Fnreverse (groups));
          if (!NILP (entry))
            char_table_set_range (table, c, std::min (to, MAX_5_BYTE_CHAR), entry);
        }
      c = to + 1;
    }
  lisp_value groups = Qnil;
  for (lisp_value tail = realized; CONSP (tail); tail = XCDR (tail))
    groups = Fcons (fontset_slot (XCAR (tail), fontset_fallback_slot), groups);
  lisp_value entry = fontset_info_entry (fontset_slot (base, fontset_fallback_slot),
                                         Fnreverse (groups));
  if (!NILP (entry))
    set_char_table_defalt (table, entry);
}

DEFUN ("fontset-info", Ffontset_info, Sfontset_info, 1, 2, 0,
       doc: /* Return information about a fontset FONTSET on frame FRAME.

FONTSET is a fontset name string, nil for the fontset of FRAME, or t
for the default fontset.  FRAME nil means the selected frame.

The value is a char-table whose elements have this form:

    ((FONT OPENED-FONT ...) ...)

FONT is a name of font specified for a range of characters.

OPENED-FONT is a name of a font actually opened.

The char-table has one extra slot.  If FONTSET is not the default
fontset, the value the extra slot is a char-table containing the
information about the derived fonts from the default fontset.  The
format is the same as above.  */)
  (lisp_value fontset, lisp_value frame)
{
  check_window_system (nullptr);
  lisp_value base = check_fontset_name (fontset, &frame);
  // The fontsets realizing BASE on FRAME, and their default companions.
  lisp_value realized = Qnil, companions = Qnil;
  for (ptrdiff_t id = ASIZE (Vfontset_table) - 1; id >= 0; id--)
    {
      lisp_value elt = AREF (Vfontset_table, id);
      if (NILP (elt) || !EQ (fontset_slot (elt, fontset_base_slot), base)
          || !EQ (fontset_slot (elt, fontset_frame_slot), frame))
        continue;
      realized = Fcons (elt, realized);
      lisp_value companion = fontset_slot (elt, fontset_default_slot);
      if (CHAR_TABLE_P (companion))
        companions = Fcons (companion, companions);
    }
  lisp_value info = Fmake_char_table (Qfontset_info, Qnil);
  fontset_info_fill (info, base, realized);
  if (!EQ (base, Vdefault_fontset))
    {
      lisp_value defaults = Fmake_char_table (Qnil, Qnil);
      set_char_table_extras (info, 0, defaults);
      fontset_info_fill (defaults, Vdefault_fontset, companions);
    }
  return info;
}

DEFUN ("fontset-font", Ffontset_font, Sfontset_font, 2, 3, 0,
       doc: /* Return a font name pattern for character CH in fontset NAME.
If NAME is t, find a pattern in the default fontset.
If NAME is nil, find a pattern in the fontset of the selected frame.

The value has the form (FAMILY . REGISTRY), where FAMILY is a font
family name and REGISTRY is a font registry name.  This is actually
the first font name pattern for CH in the fontset or in the default
fontset.

If the 2nd optional arg ALL is non-nil, return a list of all font name
patterns.  */)
  (lisp_value name, lisp_value ch, lisp_value all)
{
  lisp_value frame = Qnil;
  lisp_value fontset = check_fontset_name (name, &frame);
  CHECK_CHARACTER (ch);
  int c = int (XFIXNUM (ch));
  lisp_value found = Qnil;
  for (int pass = 0; pass < 2; pass++)
    {
      if (pass == 1)
        {
          if (EQ (fontset, Vdefault_fontset))
            break;
          fontset = Vdefault_fontset;
        }
      lisp_value groups[2] = {
        EQ (fontset, Vdefault_fontset) ? char_table_ref (fontset, c) : fontset_ref (fontset, c),
        fontset_slot (fontset, fontset_fallback_slot),
      };
      for (lisp_value group : groups)
        {
          if (!VECTORP (group))
            continue;
          for (ptrdiff_t i = 0; i < ASIZE (group); i++)
            {
              lisp_value def = AREF (group, i);
              if (NILP (def))
                return Qnil;
              lisp_value encoding = AREF (def, 1);
              if (FIXNUMP (encoding)
                  && !char_charset_p (CHARSET_FROM_ID (int (XFIXNUM (encoding))), c))
                continue;
              if (CHAR_TABLE_P (encoding) && NILP (CHAR_TABLE_REF (encoding, c)))
                continue;
              lisp_value spec = AREF (def, 0);
              lisp_value family = AREF (spec, FONT_FAMILY_INDEX);
              lisp_value registry = AREF (spec, FONT_REGISTRY_INDEX);
              lisp_value pair = Fcons (SYMBOLP (family) && !NILP (family)
                                       ? SYMBOL_NAME (family) : Qnil,
                                       SYMBOLP (registry) && !NILP (registry)
                                       ? SYMBOL_NAME (registry) : Qnil);
              if (NILP (all))
                return pair;
              found = Fcons (pair, found);
            }
        }
    }
  return Fnreverse (found);
}

DEFUN ("fontset-list", Ffontset_list, Sfontset_list, 0, 0, 0,
       doc: /* Return a list of all defined fontset names.  */)
  (void)
{
  lisp_value list = Qnil;
  for (ptrdiff_t id = 0; id < ASIZE (Vfontset_table); id++)
    {
      lisp_value fontset = AREF (Vfontset_table, id);
      if (CHAR_TABLE_P (fontset) && base_fontset_p (fontset))
        list = Fcons (fontset_slot (fontset, fontset_name_slot), list);
    }
  return list;
}

void
syms_of_fontset (void)
{
  DEFSYM (Qfontset, "fontset");
  DEFSYM (Qfontset_info, "fontset-info");
  DEFSYM (Qchar_table_extra_slots, "char-table-extra-slots");
  DEFSYM (Qclear_face_cache, "clear-face-cache");
  DEFSYM (Qappend, "append");
  DEFSYM (Qprepend, "prepend");
  DEFSYM (Qlatin, "latin");
  DEFSYM (Qascii, "ascii");
  DEFSYM (Qiso8859_1, "iso8859-1");
  Fput (Qfontset, Qchar_table_extra_slots, make_fixnum (fontset_slot_count));
  Fput (Qfontset_info, Qchar_table_extra_slots, make_fixnum (1));

  staticpro (&Vcached_fontset_data);
  Vcached_fontset_data = Qnil;
  staticpro (&Vfontset_table);
  Vfontset_table = make_vector (32, Qnil);
  staticpro (&Vdefault_fontset);
  next_fontset_id = 0;
  Vdefault_fontset = make_fontset (Qnil, build_pure_c_string (default_fontset_name), Qnil);
  eassert (EQ (AREF (Vfontset_table, 0), Vdefault_fontset));
  pdumper_remember_scalar_impl (&next_fontset_id, sizeof next_fontset_id);
  staticpro (&auto_fontset_alist);
  auto_fontset_alist = Qnil;

  DEFVAR_LISP ("font-encoding-charset-alist", Vfont_encoding_charset_alist,
               doc: /* Alist of charsets vs the charsets to determine the preferred font encoding.
Each element looks like (CHARSET . ENCODING-CHARSET),
where ENCODING-CHARSET is a charset registered in the variable
`font-encoding-alist' as ENCODING.

When a text has a property `charset' and the value is CHARSET, a font
whose encoding corresponds to ENCODING-CHARSET is preferred.  */);
  Vfont_encoding_charset_alist = Qnil;

  DEFVAR_LISP ("use-default-ascent", Vuse_default_ascent,
               doc: /* Char table of characters whose ascent values should be ignored.
If an entry for a character is non-nil, the ascent value of the glyph
is assumed to be specified by _MULE_DEFAULT_ASCENT property of a font.  */);
  Vuse_default_ascent = Qnil;

  DEFVAR_BOOL ("use-default-font-for-symbols", use_default_font_for_symbols,
               doc: /* If non-nil, use the default face's font for symbols and punctuation.

By default, Tolva will try to use the default face's font for
displaying symbol and punctuation characters, disregarding the
fontsets, if the default font can display the character.
Set this to nil to make Tolva honor the fontsets instead.  */);
  use_default_font_for_symbols = true;

  DEFVAR_LISP ("ignore-relative-composition", Vignore_relative_composition,
               doc: /* Char table of characters which are not composed relatively.
If an entry for a character is non-nil, a composition sequence
which contains that character is displayed so that
the glyph of that character is put without considering
an ascent and descent value of a previous character.  */);
  Vignore_relative_composition = Qnil;

  DEFVAR_LISP ("alternate-fontname-alist", Valternate_fontname_alist,
               doc: /* Alist of fontname vs list of the alternate fontnames.
When a specified font name is not found, the corresponding
alternate fontnames (if any) are tried instead.  */);
  Valternate_fontname_alist = Qnil;

  DEFVAR_LISP ("fontset-alias-alist", Vfontset_alias_alist,
               doc: /* Alist of fontset names vs the aliases.  */);
  Vfontset_alias_alist = list1 (Fcons (fontset_name (0),
                                       build_pure_c_string ("fontset-default")));

  DEFVAR_LISP ("vertical-centering-font-regexp", Vvertical_centering_font_regexp,
               doc: /* Regexp matching font names that require vertical centering on display.
When a character is displayed with such fonts, the character is displayed
at the vertical center of lines.  */);
  Vvertical_centering_font_regexp = Qnil;

  DEFVAR_LISP ("otf-script-alist", Votf_script_alist,
               doc: /* Alist of OpenType script tags vs the corresponding script names.  */);
  Votf_script_alist = Qnil;

  defsubr (&Squery_fontset);
  defsubr (&Snew_fontset);
  defsubr (&Sset_fontset_font);
  defsubr (&Sfontset_info);
  defsubr (&Sfontset_font);
  defsubr (&Sfontset_list);
}
