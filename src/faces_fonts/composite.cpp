// Static compositions: the `composition' text property, its registration
// under integer ids, its upkeep across edits, and the Lisp primitives
// that put and find compositions.  Automatic compositions and the glyph
// strings are in composite_auto.cpp; both register in syms_of_composite.
//
// A property value is either unregistered, ((LENGTH . COMPONENTS)
// . MODIFICATION-FUNC), or registered, (ID . (LENGTH . (KEY
// . MODIFICATION-FUNC))): registration rewrites the first cons in place,
// so that every later look at the same stretch finds the id directly.
// Compositions are told apart by the identity of their values: two
// adjacent stretches with different conses are two compositions.

#include "faces_fonts/composite.h"

#include <algorithm>
#include <cmath>

#include "buffers/buffer.h"
#include "buffers/textprop.h"
#include "characters/character.h"
#include "characters/character_width.h"
#include "characters/chartab.h"
#include "faces_fonts/composite_internal.h"
#include "lisp_eval/eval_frames.h"
#include "lisp_library/fns_string.h"
#include "lisp_library/hash_table.h"
#include "lisp_objects/pdumper.h"

composition **composition_table;
ptrdiff_t n_compositions;
static ptrdiff_t composition_table_size;
// KEY -> id.  Its keys are the registered records' keys, so marking the
// table keeps them alive; mark_composite marks them again for safety
// should the table ever be replaced.
lisp_value composition_hash_table;

// The most glyphs one composition may have.
constexpr ptrdiff_t MAX_COMPOSITION_GLYPHS = 1073741823;
// The initial size of the registry's hash tables.
constexpr ptrdiff_t COMPOSITION_HASH_SIZE = 311;

// ---- Reading property values ----

static bool
registered_p (lisp_value prop)
{
  return CONSP (prop) && FIXNUMP (XCAR (prop));
}

ptrdiff_t
composition_length (lisp_value prop)
{
  lisp_value len = registered_p (prop) ? XCAR (XCDR (prop)) : XCAR (XCAR (prop));
  return FIXNUMP (len) ? XFIXNUM (len) : -1;
}

// The modification function: the last cdr of either form.
static lisp_value
composition_modification_func (lisp_value prop)
{
  if (registered_p (prop))
    {
      lisp_value rest = XCDR (prop);
      rest = CONSP (rest) ? XCDR (rest) : Qnil;
      return CONSP (rest) ? XCDR (rest) : Qnil;
    }
  return XCDR (prop);
}

bool
composition_valid_p (ptrdiff_t start, ptrdiff_t end, lisp_value prop)
{
  if (!CONSP (prop))
    return false;
  if (FIXNUMP (XCAR (prop)))
    {
      ptrdiff_t id = XFIXNUM (XCAR (prop));
      if (id < 0 || id >= n_compositions || !CONSP (XCDR (prop)))
        return false;
    }
  else
    {
      lisp_value head = XCAR (prop);
      if (!CONSP (head))
        return false;
      lisp_value components = XCDR (head);
      if (!(NILP (components) || STRINGP (components) || VECTORP (components)
            || FIXNUMP (components) || CONSP (components)))
        return false;
    }
  return composition_length (prop) == end - start;
}

// ---- Widths ----

int
composition_char_width (int c)
{
  if (c == '\t' || (32 <= c && c < 127))
    return 1;
  if (c == '\n')
    return 0;
  if (c < 128)
    {
      lisp_value ctl = find_symbol_value (Qctl_arrow);
      return NILP (ctl) || EQ (ctl, Qunbound) ? 4 : 2;
    }
  lisp_value w = CHAR_TABLE_P (Vchar_width_table) ? CHAR_TABLE_REF (Vchar_width_table, c)
                                                   : make_fixnum (1);
  return FIXNUMP (w) && 0 <= XFIXNUM (w) && XFIXNUM (w) <= MAX_CHAR_WIDTH
           ? int (XFIXNUM (w)) : MAX_CHAR_WIDTH;
}

static int
key_char_width (lisp_value key, ptrdiff_t i)
{
  lisp_value c = AREF (key, i);
  return CHARACTERP (c) ? composition_char_width (int (XFIXNUM (c))) : 0;
}

// Width of a key of characters alternating with rules: each rule places
// the next component against the glyphs so far, horizontally by the
// left/centre/right part of its two reference points.
static int
rule_based_width (lisp_value key)
{
  ptrdiff_t n = ASIZE (key);
  double leftmost = 0, rightmost = key_char_width (key, 0);
  for (ptrdiff_t i = 1; i + 1 < n; i += 2)
    {
      int w = key_char_width (key, i + 1);
      lisp_value rule = AREF (key, i);
      int code = FIXNUMP (rule) ? int (XFIXNUM (rule) & 0xFF) : 0;
      int gref = code / 12, nref = code % 12;
      if (gref > 12)
        gref = 11;
      int gx = gref % 3, nx = nref % 3;
      double left = leftmost + (rightmost - leftmost) * gx / 2 - double (w) * nx / 2;
      leftmost = std::min (leftmost, left);
      rightmost = std::max (rightmost, left + w);
    }
  return int (std::ceil (rightmost - leftmost));
}

// ---- Registration ----

// The lookup key of COMPONENTS for NCHARS characters from CHARPOS of
// STRING: a fresh vector unless COMPONENTS is one already; nil when
// COMPONENTS has no usable form.
static lisp_value
composition_key (lisp_value components, ptrdiff_t charpos, ptrdiff_t bytepos, ptrdiff_t nchars,
                 lisp_value string)
{
  if (FIXNUMP (components))
    return make_vector (1, components);
  if (STRINGP (components) || CONSP (components))
    return Fvconcat (1, &components);
  if (VECTORP (components))
    return components;
  if (!NILP (components))
    return Qnil;
  lisp_value key = make_vector (nchars, Qnil);
  for (ptrdiff_t i = 0; i < nchars; i++)
    ASET (key, i, make_fixnum (text_char_at (charpos + i, &bytepos, string)));
  return key;
}

// Whether KEY holds acceptable components for COMPONENTS.
static bool
components_acceptable_p (lisp_value components, lisp_value key)
{
  if (NILP (components) || FIXNUMP (components) || STRINGP (components))
    return true;
  ptrdiff_t n = ASIZE (key);
  if (VECTORP (components) && n >= 2 && VECTORP (AREF (key, 0)))
    {
      for (ptrdiff_t i = 0; i < n; i++)
        if (!VECTORP (AREF (key, i)))
          return false;
      return true;
    }
  if (n % 2 == 0)
    return false;
  for (ptrdiff_t i = 0; i < n; i++)
    if (!FIXNUMP (AREF (key, i)))
      return false;
  return true;
}

static void
rewrite_registered (lisp_value prop, ptrdiff_t id, ptrdiff_t nchars, lisp_value key,
                    lisp_value func)
{
  XSETCDR (prop, Fcons (make_fixnum (nchars), Fcons (key, func)));
  XSETCAR (prop, make_fixnum (id));
}

ptrdiff_t
get_composition_id (ptrdiff_t charpos, ptrdiff_t bytepos, ptrdiff_t nchars, lisp_value prop,
                    lisp_value string)
{
  if (nchars == 0 || !CONSP (prop))
    return -1;
  if (registered_p (prop))
    {
      ptrdiff_t id = XFIXNUM (XCAR (prop));
      return 0 <= id && id < n_compositions ? id : -1;
    }
  lisp_value head = XCAR (prop);
  if (!CONSP (head) || !FIXNUMP (XCAR (head)) || XFIXNUM (XCAR (head)) != nchars)
    return -1;
  lisp_value components = XCDR (head);
  lisp_value func = XCDR (prop);
  lisp_value key = composition_key (components, charpos, bytepos, nchars, string);
  if (NILP (key))
    return -1;

  hash_table *h = XHASH_TABLE (composition_hash_table);
  uint32_t hash;
  ptrdiff_t i = hash_lookup_get_hash (h, key, &hash);
  if (i >= 0)
    {
      ptrdiff_t id = XFIXNUM (HASH_VALUE (h, i));
      if (id < n_compositions)
        {
          rewrite_registered (prop, id, nchars, HASH_KEY (h, i), func);
          return id;
        }
      // An entry without its record (a dumped table): register afresh.
      hash_remove_from_table (h, key);
    }
  if (!components_acceptable_p (components, key))
    return -1;

  ptrdiff_t n = ASIZE (key);
  composition_method method = NILP (components) ? COMPOSITION_RELATIVE
                              : FIXNUMP (components) || STRINGP (components)
                                ? COMPOSITION_WITH_ALTCHARS
                                : COMPOSITION_WITH_RULE_ALTCHARS;
  ptrdiff_t glyph_len = method == COMPOSITION_WITH_RULE_ALTCHARS ? (n + 1) / 2 : n;
  if (glyph_len > MAX_COMPOSITION_GLYPHS)
    memory_full (SIZE_MAX);

  // Allocate everything before the registry changes.
  if (n_compositions == composition_table_size)
    composition_table = static_cast<composition **> (
      xpalloc (composition_table, &composition_table_size, 1, -1, sizeof *composition_table));
  auto *cmp = static_cast<composition *> (xzalloc (sizeof (composition)));
  cmp->offsets = static_cast<int16_t *> (xzalloc (2 * glyph_len * sizeof (int16_t)));

  ptrdiff_t id = n_compositions;
  rewrite_registered (prop, id, nchars, key, func);
  hash_put (h, key, make_fixnum (id), hash);

  cmp->method = method;
  cmp->glyph_len = int32_t (glyph_len);
  cmp->key = key;
  cmp->font = nullptr;
  if (method == COMPOSITION_WITH_RULE_ALTCHARS)
    cmp->width = VECTORP (AREF (key, 0)) ? 1 : rule_based_width (key);
  else
    {
      int width = 0;
      for (ptrdiff_t k = 0; k < n; k++)
        width = std::max (width, key_char_width (key, k));
      cmp->width = width;
    }
  composition_table[id] = cmp;
  n_compositions++;
  return id;
}

// ---- Finding compositions ----

// Whether POS lies in the text of OBJECT (nil: the current buffer).
static bool
position_in_text_p (ptrdiff_t pos, lisp_value object)
{
  if (STRINGP (object))
    return 0 <= pos && pos < SCHARS (object);
  buffer *b = BUFFERP (object) ? XBUFFER (object) : current_buffer;
  return BEG <= pos && pos < BUF_Z (b);
}

static bool
composition_at (ptrdiff_t pos, ptrdiff_t *start, ptrdiff_t *end, lisp_value *prop,
                lisp_value object)
{
  return position_in_text_p (pos, object)
         && get_property_and_range (pos, Qcomposition, prop, start, end, object);
}

// The stretch of a buffer's text last found to hold no `composition'
// property.  Layout asks at every stop of every line whether a
// composition follows, up to the end of the text: without this, each ask
// walks the intervals from there to the end, and a screen of many faces
// costs the square of its intervals.  Any change to the text or its
// properties moves the buffer's modification count, which ends the
// stretch's use.
static struct
{
  buffer *b;
  interval *tree;
  modiff_count modiff;
  ptrdiff_t from, to;
} no_composition;

bool
find_composition (ptrdiff_t pos, ptrdiff_t limit, ptrdiff_t *start, ptrdiff_t *end,
                  lisp_value *prop, lisp_value object)
{
  // Text without properties holds no composition: the lookups below would
  // each find no interval.
  if ((STRINGP (object) && !string_intervals (object))
      || ((NILP (object) || BUFFERP (object))
          && !buffer_intervals (NILP (object) ? current_buffer : XBUFFER (object))))
    return false;
  if (composition_at (pos, start, end, prop, object))
    return true;
  if (limit < 0 || limit == pos)
    return false;
  if (limit > pos)
    {
      buffer *b = NILP (object) ? current_buffer : BUFFERP (object) ? XBUFFER (object) : nullptr;
      ptrdiff_t from = pos, free_from = pos;
      if (b && no_composition.b == b && no_composition.tree == buffer_intervals (b)
          && no_composition.modiff == BUF_MODIFF (b) && no_composition.from <= pos
          && pos < no_composition.to)
        {
          if (limit <= no_composition.to)
            return false;
          from = no_composition.to;
          free_from = no_composition.from;
          if (composition_at (from, start, end, prop, object))
            return true;
        }
      lisp_value next = Fnext_single_property_change (make_fixnum (from), Qcomposition, object,
                                                      make_fixnum (limit));
      ptrdiff_t change = FIXNUMP (next) ? std::min (XFIXNUM (next), limit) : limit;
      if (b)
        no_composition = { b, buffer_intervals (b), BUF_MODIFF (b), free_from, change };
      if (change >= limit)
        return false;
      return composition_at (change, start, end, prop, object);
    }
  if (composition_at (pos - 1, start, end, prop, object))
    return true;
  lisp_value prev = Fprevious_single_property_change (make_fixnum (pos), Qcomposition, object,
                                                      make_fixnum (limit));
  if (!FIXNUMP (prev) || XFIXNUM (prev) <= limit)
    return false;
  return composition_at (XFIXNUM (prev) - 1, start, end, prop, object);
}

// ---- Upkeep after changes ----

static void
run_composition_function (ptrdiff_t from, ptrdiff_t to, lisp_value prop)
{
  lisp_value func = composition_modification_func (prop);
  ptrdiff_t start, end;
  lisp_value p;
  if (from > BEGV () && find_composition (from - 1, -1, &start, &end, &p, Qnil)
      && !composition_valid_p (start, end, p))
    from = start;
  if (to < ZV () && find_composition (to, -1, &start, &end, &p, Qnil)
      && !composition_valid_p (start, end, p))
    to = end;
  if (NILP (func))
    return;
  if (SYMBOLP (func) && NILP (Ffboundp (func)))
    return;
  call2 (func, make_fixnum (from), make_fixnum (to));
}

// Put a copy of PROP (a new cons, same car and cdr) on [FROM, TO): the
// stretch becomes a composition of its own.
static void
split_composition (ptrdiff_t from, ptrdiff_t to, lisp_value prop)
{
  Fput_text_property (make_fixnum (from), make_fixnum (to), Qcomposition,
                      Fcons (XCAR (prop), XCDR (prop)), Qnil);
}

void
update_compositions (ptrdiff_t from, ptrdiff_t to, int check_mask)
{
  if (!NILP (Vinhibit_modification_hooks) || to < from || from < BEGV () || to > ZV ())
    return;
  // Nothing to look at in text without properties.
  if (!buffer_intervals (current_buffer))
    return;
  ptrdiff_t min_pos = from, max_pos = to;
  ptrdiff_t start, end;
  lisp_value prop;

  if (check_mask & CHECK_HEAD_BORDER)
    {
      if (from > BEGV () && find_composition (from - 1, -1, &start, &end, &prop, Qnil)
          && composition_valid_p (start, end, prop))
        {
          min_pos = start;
          if (end > from)
            split_composition (from, end, prop);
          run_composition_function (start, end, prop);
          max_pos = std::max (max_pos, end);
          from = end;
        }
      else if (from < ZV () && find_composition (from, -1, &start, &end, &prop, Qnil))
        {
          from = end;
          if (composition_valid_p (start, end, prop))
            {
              max_pos = std::max (max_pos, end);
              run_composition_function (start, end, prop);
            }
        }
    }

  if (check_mask & CHECK_INSIDE)
    while (from < to - 1 && find_composition (from, to, &start, &end, &prop, Qnil)
           && composition_valid_p (start, end, prop) && end < to - 1)
      {
        run_composition_function (start, end, prop);
        from = end;
      }

  if ((check_mask & CHECK_TAIL_BORDER) && from < to)
    {
      if (find_composition (to - 1, -1, &start, &end, &prop, Qnil)
          && composition_valid_p (start, end, prop))
        {
          if (end > to)
            {
              split_composition (start, to, prop);
              max_pos = end;
            }
          run_composition_function (start, end, prop);
        }
      else if (to < ZV () && find_composition (to, -1, &start, &end, &prop, Qnil)
               && composition_valid_p (start, end, prop))
        {
          run_composition_function (start, end, prop);
          max_pos = end;
        }
    }

  if (min_pos < max_pos)
    {
      specpdl_ref count = SPECPDL_INDEX ();
      specbind (Qinhibit_read_only, Qt);
      specbind (Qinhibit_modification_hooks, Qt);
      specbind (Qinhibit_point_motion_hooks, Qt);
      Fremove_text_properties (make_fixnum (min_pos), make_fixnum (max_pos),
                               list2 (Qauto_composed, Qnil), Qnil);
      unbind_to (count, Qnil);
    }
}

void
make_composition_value_copy (lisp_value list)
{
  for (; CONSP (list); list = XCDR (list))
    {
      lisp_value plist_cell = XCDR (XCDR (XCAR (list)));
      bool has_composition = false;
      for (lisp_value p = XCAR (plist_cell); CONSP (p) && CONSP (XCDR (p)); p = XCDR (XCDR (p)))
        has_composition |= EQ (XCAR (p), Qcomposition);
      if (!has_composition)
        continue;
      // The plist may be the source's own: copy it before changing it.
      lisp_value plist = Fcopy_sequence (XCAR (plist_cell));
      XSETCAR (plist_cell, plist);
      for (; CONSP (plist) && CONSP (XCDR (plist)); plist = XCDR (XCDR (plist)))
        {
          lisp_value val = XCAR (XCDR (plist));
          if (EQ (XCAR (plist), Qcomposition) && CONSP (val))
            XSETCAR (XCDR (plist), Fcons (XCAR (val), XCDR (val)));
        }
    }
}

void
compose_text (ptrdiff_t start, ptrdiff_t end, lisp_value components,
              lisp_value modification_func, lisp_value object)
{
  lisp_value prop = Fcons (Fcons (make_fixnum (end - start), components), modification_func);
  Fput_text_property (make_fixnum (start), make_fixnum (end), Qcomposition, prop, object);
}

// ---- Primitives ----

static void
check_components (lisp_value components)
{
  if (!(NILP (components) || FIXNUMP (components) || CONSP (components)
        || STRINGP (components) || VECTORP (components)))
    wrong_type_argument (Qvectorp, components);
}

DEFUN ("compose-region-internal", Fcompose_region_internal, Scompose_region_internal, 2, 4, 0,
       doc: /* Compose the text from START to END of the current buffer.
COMPONENTS (nil, a character, a string, or a vector or list of
characters and rules) says how; MODIFICATION-FUNC is called when the
text changes.  */)
  (lisp_value start, lisp_value end, lisp_value components, lisp_value modification_func)
{
  validate_region (&start, &end);
  check_components (components);
  compose_text (XFIXNUM (start), XFIXNUM (end), components, modification_func, Qnil);
  return Qnil;
}

DEFUN ("compose-string-internal", Fcompose_string_internal, Scompose_string_internal, 3, 5, 0,
       doc: /* Compose the characters START to END of STRING; return STRING.
START and END are taken as by `substring'; COMPONENTS and
MODIFICATION-FUNC as by `compose-region-internal'.  */)
  (lisp_value string, lisp_value start, lisp_value end, lisp_value components,
   lisp_value modification_func)
{
  CHECK_STRING (string);
  ptrdiff_t from, to;
  validate_subarray (string, start, end, SCHARS (string), &from, &to);
  check_components (components);
  compose_text (from, to, components, modification_func, string);
  return string;
}

// The details of the valid static composition PROP over [START, END).
static lisp_value
composition_details (ptrdiff_t start, ptrdiff_t end, lisp_value prop, lisp_value string)
{
  ptrdiff_t bytepos = STRINGP (string) ? string_char_to_byte (string, start)
                                       : CHAR_TO_BYTE (start);
  ptrdiff_t id = get_composition_id (start, bytepos, end - start, prop, string);
  if (id < 0)
    return list2 (make_fixnum (start), make_fixnum (end));
  composition *cmp = composition_table[id];
  lisp_value components = Fcopy_sequence (cmp->key);
  lisp_value relative_p = cmp->method == COMPOSITION_WITH_RULE_ALTCHARS ? Qnil : Qt;
  lisp_value func = composition_modification_func (prop);
  lisp_value items[] = { make_fixnum (start), make_fixnum (end), components, relative_p,
                         func, make_fixnum (cmp->width) };
  return Flist (6, items);
}

DEFUN ("find-composition-internal", Ffind_composition_internal, Sfind_composition_internal, 3, 4,
       0,
       doc: /* The composition at POS, or the nearest one towards LIMIT.
In STRING when non-nil, else in the current buffer.  The value is
(START END t) for a static composition, (START END GSTRING) for an
automatic one, (START END nil) for a malformed one, or with DETAIL-P
\(START END COMPONENTS RELATIVE-P MODIFICATION-FUNC WIDTH).  */)
  (lisp_value pos, lisp_value limit, lisp_value string, lisp_value detail_p)
{
  ptrdiff_t from = fix_position (pos);
  ptrdiff_t to = -1;
  if (!NILP (limit))
    to = std::min (fix_position (limit), ZV ());
  if (!NILP (string))
    {
      CHECK_STRING (string);
      if (from < 0 || from > SCHARS (string))
        args_out_of_range (string, pos);
    }
  else if (from < BEGV () || from > ZV ())
    args_out_of_range (Fcurrent_buffer (), pos);

  ptrdiff_t start, end;
  lisp_value prop;
  bool found = find_composition (from, to, &start, &end, &prop, string);
  bool multibyte = STRINGP (string) ? STRING_MULTIBYTE (string)
                                    : !NILP (BVAR (current_buffer, enable_multibyte_characters));
  bool auto_ok = multibyte && auto_composition_active_p ();
  if (found && !(start <= from && from < end) && auto_ok)
    {
      ptrdiff_t astart, aend;
      lisp_value gstring;
      if (find_automatic_composition (from, to, -1, &astart, &aend, &gstring, string)
          && (from >= aend ? end < aend : astart < start))
        return list3 (make_fixnum (astart), make_fixnum (aend), gstring);
    }
  if (!found)
    {
      ptrdiff_t astart, aend;
      lisp_value gstring;
      if (auto_ok && find_automatic_composition (from, to, -1, &astart, &aend, &gstring, string))
        return list3 (make_fixnum (astart), make_fixnum (aend), gstring);
      return Qnil;
    }
  if (registered_p (prop))
    {
      ptrdiff_t id = XFIXNUM (XCAR (prop));
      if (id < 0 || id >= n_compositions)
        return list3 (make_fixnum (start), make_fixnum (end), Qnil);
    }
  if (!composition_valid_p (start, end, prop))
    return list3 (make_fixnum (start), make_fixnum (end), Qnil);
  if (NILP (detail_p))
    return list3 (make_fixnum (start), make_fixnum (end), Qt);
  return composition_details (start, end, prop, string);
}

// ---- Registration ----

static void
mark_composite (void)
{
  for (ptrdiff_t i = 0; i < n_compositions; i++)
    mark_object (composition_table[i]->key);
}

// Every run: the records are native and not in the dump, so a dumped
// registry starts empty again.
static void
init_composite (void)
{
  register_gc_mark_function (mark_composite);
  if (pdumper_loaded_p () && n_compositions == 0)
    composition_hash_table = make_hash_table (&hashtest_equal, COMPOSITION_HASH_SIZE,
                                              Weak_None, false);
}

void
syms_of_composite (void)
{
  DEFSYM (Qcomposition, "composition");
  DEFSYM (Qauto_composed, "auto-composed");
  DEFSYM (Qauto_composition_function, "auto-composition-function");
  DEFSYM (QL2R, "L2R");
  DEFSYM (QR2L, "R2L");

  composition_hash_table = make_hash_table (&hashtest_equal, COMPOSITION_HASH_SIZE, Weak_None,
                                            false);
  staticpro (&composition_hash_table);

  DEFVAR_LISP ("compose-chars-after-function", Vcompose_chars_after_function,
               doc: /* Function Lisp calls to compose the characters after a position.
It receives FROM, TO and OBJECT (a string holding the text, or nil for
the current buffer).  */);
  Vcompose_chars_after_function = intern_c_string ("compose-chars-after");

  DEFVAR_LISP ("auto-composition-mode", Vauto_composition_mode,
               doc: /* Non-nil means characters are composed automatically for display.
A string turns automatic composition off on text terminals of that type.  */);
  Vauto_composition_mode = Qt;

  DEFVAR_LISP ("auto-composition-function", Vauto_composition_function,
               doc: /* Function that makes one automatic composition.
Display calls it with FUNC (from the matching rule of
`composition-function-table'), FROM, TO, FONT-OBJECT (a font object, or
the frame on a text terminal), STRING (nil for buffer text) and
DIRECTION (L2R, R2L or nil).  It returns a glyph string or nil.  */);
  Vauto_composition_function = Qnil;

  DEFVAR_LISP ("composition-function-table", Vcomposition_function_table,
               doc: /* Char-table of the rules of automatic composition.
The value for a character is a list of rules [PATTERN LOOK-BACK FUNC]:
PATTERN, a regexp (or nil for the character alone), must match from
LOOK-BACK characters before the character; FUNC is passed on to
`auto-composition-function'.  */);
  Vcomposition_function_table = Fmake_char_table (Qnil, Qnil);

  DEFVAR_LISP ("auto-composition-emoji-eligible-codepoints",
               Vauto_composition_emoji_eligible_codepoints,
               doc: /* Characters that Lisp may compose with an emoji font.  */);
  Vauto_composition_emoji_eligible_codepoints = Qnil;

  defsubr (&Scompose_region_internal);
  defsubr (&Scompose_string_internal);
  defsubr (&Sfind_composition_internal);

  pdumper_do_now_and_after_late_load_impl (init_composite);
}
