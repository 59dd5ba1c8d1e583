// Lisp face definitions: the attribute vector, the global registry
// `face--new-frame-defaults' with its face ids, each frame's own
// definitions, aliases, and the primitives that make, copy, compare and
// read definitions.  Registration of the face primitives and variables.

#include "faces_fonts/xfaces.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "faces_fonts/face.h"
#include "faces_fonts/font.h"
#include "faces_fonts/fontset.h"
#include "redisplay_output/redisplay.h"
#include "frames_windows/window.h"
#include "lisp_library/fns.h"
#include "lisp_library/hash_table.h"
#include "lisp_objects/pdumper.h"

lisp_value face_attr_sym[LFACE_VECTOR_SIZE];
bool face_change;
bool tty_suppress_bold_inverse_default_colors_p;

// The face symbol of each lface id, in a growable array; ids are never
// freed or reused.
static lisp_value *lface_id_to_name;
static ptrdiff_t lface_id_to_name_size;
static int next_lface_id;
// Face ids must fit the 20 bits glyphs keep for them.
constexpr ptrdiff_t MAX_LFACE_ID = 0xFFFFF;

// Change causes recorded for redisplay: a definition made or cleared,
// one copied.
constexpr int CHANGED_BY_MAKE_LISP_FACE = 54;
constexpr int CHANGED_BY_COPY_LISP_FACE = 55;

// ---- Names and aliases ----

// The `face-alias' property of SYMBOL.  Every merge asks it of every
// face it meets, so the property list is read directly while no
// overriding environment is in force.
static inline lisp_value
face_alias_of (lisp_value symbol)
{
  if (!NILP (Voverriding_plist_environment) || symbols_with_pos_enabled)
    return Fget (symbol, Qface_alias);
  // A face symbol has a few properties: the first ones are walked here,
  // and a long list, which might be circular, is left to plist_get's
  // guarded walk from where this one stopped.
  constexpr int SHORT_PLIST_PAIRS = 8;
  lisp_value tail = XSYMBOL (symbol)->plist;
  for (int n = 0; n < SHORT_PLIST_PAIRS; n++, tail = XCDR (XCDR (tail)))
    {
      if (!CONSP (tail) || !CONSP (XCDR (tail)))
        return Qnil;
      if (BASE_EQ (XCAR (tail), Qface_alias))
        return XCAR (XCDR (tail));
    }
  return plist_get (tail, Qface_alias);
}

lisp_value
resolve_face_name (lisp_value name, bool signal_p)
{
  if (STRINGP (name))
    name = Fintern (name, Qnil);
  if (NILP (name) || !SYMBOLP (name))
    return name;
  // Two cursors: the fast one moves two links a step; meeting the slow
  // one means the chain is a cycle.
  lisp_value orig = name, slow = name, fast = name;
  for (;;)
    {
      lisp_value alias = face_alias_of (fast);
      if (NILP (alias) || !SYMBOLP (alias))
        return fast;
      fast = alias;
      alias = face_alias_of (fast);
      if (NILP (alias) || !SYMBOLP (alias))
        return fast;
      fast = alias;
      slow = face_alias_of (slow);
      if (EQ (fast, slow))
        {
          if (signal_p)
            circular_list (orig);
          return Qdefault;
        }
    }
}

// ---- Finding definitions ----

// Where each face symbol was last found in a registry table, by a few
// bits of the symbol's address.  Merging looks up every face of every
// chain each time; the hint spares it the hashing.  A hint is only ever
// trusted when the entry it names still holds the symbol as its key:
// keys are unique, so that entry is the symbol's, whatever changed in
// the table (or whichever table the hint came from) since.
constexpr int LFACE_HINT_BITS = 8;
static thread_local int32_t lface_hints[1 << LFACE_HINT_BITS];

// The value of SYMBOL in the registry TABLE, or nil.
static inline lisp_value
registry_get (lisp_value table, lisp_value symbol)
{
  if (!BARE_SYMBOL_P (symbol) || !HASH_TABLE_P (table))
    return Fgethash (symbol, table, Qnil);
  hash_table *h = XHASH_TABLE (table);
  int32_t &hint = lface_hints[(uintptr_t (XLI (symbol)) >> 4) & ((1 << LFACE_HINT_BITS) - 1)];
  if (hint < h->capacity && BASE_EQ (HASH_KEY (h, hint), symbol))
    return HASH_VALUE (h, hint);
  ptrdiff_t i = hash_lookup (h, symbol);
  if (i < 0)
    return Qnil;
  hint = int32_t (i);
  return HASH_VALUE (h, i);
}

// Registry entries are Lisp data anyone may change, so their shape is
// checked before native code indexes them.
lisp_value
lookup_lface (struct frame *f, lisp_value symbol)
{
  lisp_value lface;
  if (f)
    lface = registry_get (f->face_hash_table, symbol);
  else
    {
      lisp_value entry = registry_get (Vface_new_frame_defaults, symbol);
      if (!NILP (entry) && !CONSP (entry))
        wrong_type_argument (Qlistp, entry);
      lface = NILP (entry) ? Qnil : XCDR (entry);
    }
  if (!NILP (lface) && !(VECTORP (lface) && ASIZE (lface) == LFACE_VECTOR_SIZE))
    wrong_type_argument (Qvectorp, lface);
  return lface;
}

lisp_value
lookup_lface_by_name (struct frame *f, lisp_value name, lisp_value *symbol)
{
  lisp_value face = BARE_SYMBOL_P (name) && !NILP (name) && NILP (face_alias_of (name))
                      ? name
                      : resolve_face_name (name, false);
  *symbol = face;
  return lookup_lface (f, face);
}

lisp_value
lface_from_face_name (struct frame *f, lisp_value name, bool signal_p)
{
  lisp_value face = resolve_face_name (name, signal_p);
  lisp_value lface = lookup_lface (f, face);
  if (NILP (lface) && signal_p)
    signal_error ("Invalid face", face);
  return lface;
}

bool
get_lface_attributes_no_remap (struct frame *f, lisp_value symbol,
                               lisp_value attrs[LFACE_VECTOR_SIZE], bool signal_p)
{
  lisp_value lface = lookup_lface (f, symbol);
  if (NILP (lface))
    {
      if (signal_p)
        signal_error ("Invalid face", symbol);
      return false;
    }
  for (int i = 0; i < LFACE_VECTOR_SIZE; i++)
    attrs[i] = AREF (lface, i);
  return true;
}

lisp_value
lface_id_to_name_at (ptrdiff_t id)
{
  return id >= 0 && id < next_lface_id ? lface_id_to_name[id] : Qnil;
}

static bool
unspecifiedp (lisp_value v)
{
  return EQ (v, Qunspecified) || EQ (v, QCignore_defface);
}

bool
lface_fully_specified_p (const lisp_value attrs[LFACE_VECTOR_SIZE])
{
  for (int i = 1; i < LFACE_VECTOR_SIZE; i++)
    if (i != LFACE_FONT_INDEX && i != LFACE_INHERIT_INDEX
        && i != LFACE_DISTANT_FOREGROUND_INDEX && unspecifiedp (attrs[i]))
      return false;
  return true;
}

bool
face_attr_equal_p (lisp_value v1, lisp_value v2)
{
  if (XTYPE (v1) != XTYPE (v2))
    return false;
  if (EQ (v1, v2))
    return true;
  switch (XTYPE (v1))
    {
    case Lisp_String:
      // The text alone counts, not its properties nor its multibyteness.
      return SBYTES (v1) == SBYTES (v2) && memcmp (SDATA (v1), SDATA (v2), SBYTES (v1)) == 0;
    case Lisp_Int0:
    case Lisp_Int1:
    case Lisp_Symbol:
      return false;
    default:
      return !NILP (Fequal (v1, v2));
    }
}

// ---- Making and marking definitions ----

// A new definition: every attribute unspecified.
static lisp_value
make_lface (void)
{
  lisp_value lface = make_vector (LFACE_VECTOR_SIZE, Qunspecified);
  ASET (lface, 0, Qface);
  return lface;
}

static void
clear_lface (lisp_value lface)
{
  for (int i = 1; i < LFACE_VECTOR_SIZE; i++)
    ASET (lface, i, Qunspecified);
}

// Record that the definition of FACE changed, on F or (F null) globally
// with CAUSE, unless FACE asks not to be followed.
static void
note_face_change (struct frame *f, lisp_value face, int cause)
{
  if (!NILP (Fget (face, Qface_no_inherit)))
    return;
  if (f)
    {
      f->face_change = true;
      f->redisplay = true;
    }
  else
    {
      face_change = true;
      windows_or_buffers_changed = cause;
    }
}

// Room for one more face id, or `memory-full' past the last id.
static void
reserve_lface_id (void)
{
  if (next_lface_id < lface_id_to_name_size)
    return;
  if (lface_id_to_name_size >= MAX_LFACE_ID)
    memory_full (SIZE_MAX);
  ptrdiff_t size = std::min<ptrdiff_t> (MAX_LFACE_ID, std::max<ptrdiff_t> (
                                          lface_id_to_name_size * 2, lface_id_to_name_size + 1));
  lface_id_to_name = static_cast<lisp_value *> (
    xrealloc (lface_id_to_name, size * sizeof *lface_id_to_name));
  lface_id_to_name_size = size;
}

static void
check_live_frame (lisp_value frame)
{
  CHECK_TYPE (FRAMEP (frame) && FRAME_LIVE_P (XFRAME (frame)), Qframe_live_p, frame);
}

// The frame FRAME names where t means the global definitions (null) and
// nil the selected frame.
static struct frame *
frame_or_global (lisp_value frame)
{
  return EQ (frame, Qt) ? nullptr : decode_live_frame (frame);
}

// ---- Lisp primitives ----

DEFUN ("internal-make-lisp-face", Finternal_make_lisp_face, Sinternal_make_lisp_face, 1, 2, 0,
       doc: /* Make or clear the definition of FACE, a symbol.
Every attribute becomes unspecified.  A new face gets the next face id.
With FRAME, a live frame, the definition is FRAME's own; otherwise the
global one.  The value is the definition vector.  */)
  (lisp_value face, lisp_value frame)
{
  CHECK_SYMBOL (face);
  lisp_value global_lface = lface_from_face_name (nullptr, face, false);
  struct frame *f = nullptr;
  lisp_value lface = Qnil;
  if (!NILP (frame))
    {
      check_live_frame (frame);
      f = XFRAME (frame);
      lface = lface_from_face_name (f, face, false);
    }

  if (NILP (global_lface))
    {
      // Everything that can fail comes before the face is recorded.
      reserve_lface_id ();
      global_lface = make_lface ();
      lisp_value entry = Fcons (make_fixnum (next_lface_id), global_lface);
      Fputhash (face, entry, Vface_new_frame_defaults);
      lface_id_to_name[next_lface_id] = face;
      Fput (face, Qface, make_fixnum (next_lface_id));
      next_lface_id++;
    }
  else if (!f)
    clear_lface (global_lface);

  if (f)
    {
      if (NILP (lface))
        {
          lface = make_lface ();
          Fputhash (face, lface, f->face_hash_table);
        }
      else
        clear_lface (lface);
    }
  else
    lface = global_lface;

  note_face_change (f, face, CHANGED_BY_MAKE_LISP_FACE);
  return lface;
}

DEFUN ("internal-lisp-face-p", Finternal_lisp_face_p, Sinternal_lisp_face_p, 1, 2, 0,
       doc: /* The definition vector of FACE (a symbol or its name), or nil.
With FRAME, a live frame, FRAME's own definition; otherwise the global
one.  Aliases are followed; a circular alias chain signals.  */)
  (lisp_value face, lisp_value frame)
{
  face = resolve_face_name (face, true);
  if (NILP (frame))
    return lface_from_face_name (nullptr, face, false);
  check_live_frame (frame);
  return lface_from_face_name (XFRAME (frame), face, false);
}

DEFUN ("internal-copy-lisp-face", Finternal_copy_lisp_face, Sinternal_copy_lisp_face, 4, 4, 0,
       doc: /* Copy the definition of face FROM into face TO, and return TO.
With FRAME t the global definitions; otherwise FROM's definition on
FRAME goes to TO's on NEW-FRAME (FRAME when nil).  The attribute
values themselves are shared.  */)
  (lisp_value from, lisp_value to, lisp_value frame, lisp_value new_frame)
{
  CHECK_SYMBOL (from);
  CHECK_SYMBOL (to);
  lisp_value lface, copy;
  struct frame *f = nullptr;
  if (EQ (frame, Qt))
    {
      lface = lface_from_face_name (nullptr, from, true);
      copy = Finternal_make_lisp_face (to, Qnil);
    }
  else
    {
      check_live_frame (frame);
      if (NILP (new_frame))
        new_frame = frame;
      check_live_frame (new_frame);
      f = XFRAME (new_frame);
      lface = lface_from_face_name (XFRAME (frame), from, true);
      copy = Finternal_make_lisp_face (to, new_frame);
    }
  for (int i = 0; i < LFACE_VECTOR_SIZE; i++)
    ASET (copy, i, AREF (lface, i));
  note_face_change (f, to, CHANGED_BY_COPY_LISP_FACE);
  return to;
}

DEFUN ("internal-get-lisp-face-attribute", Finternal_get_lisp_face_attribute,
       Sinternal_get_lisp_face_attribute, 2, 3, 0,
       doc: /* The value of attribute KEYWORD in the definition of face SYMBOL.
FRAME t reads the global definition, nil the selected frame's, else
FRAME's.  An unknown face or keyword signals.  */)
  (lisp_value symbol, lisp_value keyword, lisp_value frame)
{
  lisp_value lface = lface_from_face_name (frame_or_global (frame), symbol, true);
  CHECK_SYMBOL (symbol);
  CHECK_SYMBOL (keyword);
  for (int i = 1; i < LFACE_VECTOR_SIZE; i++)
    if (EQ (keyword, face_attr_sym[i]))
      {
        lisp_value value = AREF (lface, i);
        return EQ (value, QCignore_defface) ? Qunspecified : value;
      }
  signal_error ("Invalid face attribute name", keyword);
}

DEFUN ("internal-lisp-face-attribute-values", Finternal_lisp_face_attribute_values,
       Sinternal_lisp_face_attribute_values, 1, 1, 0,
       doc: /* The fixed set of values attribute ATTR takes, or nil when it has none.  */)
  (lisp_value attr)
{
  CHECK_SYMBOL (attr);
  if (EQ (attr, QCunderline) || EQ (attr, QCoverline) || EQ (attr, QCstrike_through)
      || EQ (attr, QCinverse_video) || EQ (attr, QCextend))
    return list2 (Qt, Qnil);
  return Qnil;
}

DEFUN ("internal-lisp-face-equal-p", Finternal_lisp_face_equal_p, Sinternal_lisp_face_equal_p,
       2, 3, 0,
       doc: /* t when every attribute of FACE1 and FACE2 is equal.
FRAME t compares the global definitions, nil the selected frame's, else
FRAME's.  */)
  (lisp_value face1, lisp_value face2, lisp_value frame)
{
  struct frame *f = frame_or_global (frame);
  lisp_value lface1 = lface_from_face_name (f, face1, true);
  lisp_value lface2 = lface_from_face_name (f, face2, true);
  for (int i = 1; i < LFACE_VECTOR_SIZE; i++)
    if (!face_attr_equal_p (AREF (lface1, i), AREF (lface2, i)))
      return Qnil;
  return Qt;
}

DEFUN ("internal-lisp-face-empty-p", Finternal_lisp_face_empty_p, Sinternal_lisp_face_empty_p,
       1, 2, 0,
       doc: /* t when no attribute of FACE is specified.
FRAME t looks at the global definition, nil at the selected frame's,
else at FRAME's.  */)
  (lisp_value face, lisp_value frame)
{
  lisp_value lface = lface_from_face_name (frame_or_global (frame), face, true);
  for (int i = 1; i < LFACE_VECTOR_SIZE; i++)
    if (!EQ (AREF (lface, i), Qunspecified))
      return Qnil;
  return Qt;
}

DEFUN ("frame--face-hash-table", Fframe__face_hash_table, Sframe__face_hash_table, 0, 1, 0,
       doc: /* The table of FRAME's own face definitions (nil: the selected frame).
Internal.  */)
  (lisp_value frame)
{
  return decode_live_frame (frame)->face_hash_table;
}

DEFUN ("face-font", Fface_font, Sface_font, 1, 3, 0,
       doc: /* The font of FACE on FRAME.
With FRAME t, the styles the global definition asks for: a list of
`italic' and `bold', or nil.  Otherwise the name of the font of FACE on
FRAME (nil: the selected frame), or nil when it has none.  CHARACTER
asks for the font that displays it.  */)
  (lisp_value face, lisp_value frame, lisp_value character)
{
  if (EQ (frame, Qt))
    {
      lisp_value lface = lface_from_face_name (nullptr, face, true);
      lisp_value result = Qnil;
      lisp_value weight = AREF (lface, LFACE_WEIGHT_INDEX);
      lisp_value slant = AREF (lface, LFACE_SLANT_INDEX);
      if (!EQ (weight, Qunspecified) && !EQ (weight, Qnormal))
        result = Fcons (Qbold, result);
      if (!EQ (slant, Qunspecified) && !EQ (slant, Qnormal))
        result = Fcons (Qitalic, result);
      return result;
    }
  struct frame *f = decode_live_frame (frame);
  int id = lookup_named_face (nullptr, f, face, true);
  struct face *fc = FACE_FROM_ID_OR_NULL (f, id);
  if (!fc)
    return Qnil;
  if (FRAME_WINDOW_P (f) && !NILP (character))
    {
      CHECK_CHARACTER (character);
      fc = FACE_FROM_ID (f, face_for_char (f, fc, int (XFIXNUM (character)), -1, Qnil));
    }
  return fc->font ? font_get_name (make_lisp_ptr (fc->font, Lisp_Vectorlike)) : Qnil;
}

DEFUN ("tty-suppress-bold-inverse-default-colors", Ftty_suppress_bold_inverse_default_colors,
       Stty_suppress_bold_inverse_default_colors, 1, 1, 0,
       doc: /* Non-nil SUPPRESS: text terminals show bold inverse faces in the
default colours without bold.  Returns SUPPRESS.  */)
  (lisp_value suppress)
{
  tty_suppress_bold_inverse_default_colors_p = !NILP (suppress);
  face_change = true;
  return suppress;
}

// ---- Start-up and registration ----

static void
mark_lface_names (void)
{
  mark_objects (lface_id_to_name, next_lface_id);
}

// Every run: the slot keywords, and in a run from a dump the face ids
// the dumped registry assigned, so that they stay valid.
static void
init_xfaces (void)
{
  lisp_value syms[LFACE_VECTOR_SIZE] = {
    Qface, QCfamily, QCfoundry, QCwidth, QCheight, QCweight, QCslant, QCunderline,
    QCinverse_video, QCforeground, QCbackground, QCstipple, QCoverline,
    QCstrike_through, QCbox, QCfont, QCinherit, QCfontset, QCdistant_foreground, QCextend,
  };
  std::copy (std::begin (syms), std::end (syms), face_attr_sym);

  register_gc_mark_function (mark_lface_names);
  init_xfaces_realize ();
  if (!pdumper_loaded_p ())
    return;
  xfree (lface_id_to_name);
  lface_id_to_name = nullptr;
  lface_id_to_name_size = next_lface_id = 0;
  hash_table *h = XHASH_TABLE (Vface_new_frame_defaults);
  ptrdiff_t n = h->count;
  if (n <= 0)
    return;
  lface_id_to_name = static_cast<lisp_value *> (xzalloc (n * sizeof *lface_id_to_name));
  lface_id_to_name_size = next_lface_id = int (n);
  for (ptrdiff_t i = 0; i < HASH_TABLE_SIZE (h); i++)
    {
      lisp_value key = HASH_KEY (h, i);
      if (hash_unused_entry_key_p (key))
        continue;
      lisp_value entry = HASH_VALUE (h, i);
      if (!NILP (entry) && !CONSP (entry))
        wrong_type_argument (Qlistp, entry);
      lisp_value id = NILP (entry) ? Qnil : XCAR (entry);
      if (FIXNUMP (id) && XFIXNUM (id) >= 0 && XFIXNUM (id) < n)
        lface_id_to_name[XFIXNUM (id)] = key;
    }
}

void
syms_of_xfaces (void)
{
  DEFSYM (Qface, "face");
  DEFSYM (Qface_alias, "face-alias");
  DEFSYM (Qface_no_inherit, "face-no-inherit");
  DEFSYM (Qdefault, "default");
  DEFSYM (Qunspecified, "unspecified");
  DEFSYM (QCignore_defface, ":ignore-defface");
  DEFSYM (Qreset, "reset");
  DEFSYM (Qframe_live_p, "frame-live-p");
  DEFSYM (QCfamily, ":family");
  DEFSYM (QCfoundry, ":foundry");
  DEFSYM (QCwidth, ":width");
  DEFSYM (QCheight, ":height");
  DEFSYM (QCweight, ":weight");
  DEFSYM (QCslant, ":slant");
  DEFSYM (QCunderline, ":underline");
  DEFSYM (QCinverse_video, ":inverse-video");
  DEFSYM (QCforeground, ":foreground");
  DEFSYM (QCbackground, ":background");
  DEFSYM (QCstipple, ":stipple");
  DEFSYM (QCoverline, ":overline");
  DEFSYM (QCstrike_through, ":strike-through");
  DEFSYM (QCbox, ":box");
  DEFSYM (QCfont, ":font");
  DEFSYM (QCinherit, ":inherit");
  DEFSYM (QCfontset, ":fontset");
  DEFSYM (QCdistant_foreground, ":distant-foreground");
  DEFSYM (QCextend, ":extend");

  defsubr (&Sinternal_make_lisp_face);
  defsubr (&Sinternal_lisp_face_p);
  defsubr (&Sinternal_get_lisp_face_attribute);
  defsubr (&Sinternal_lisp_face_attribute_values);
  defsubr (&Sinternal_lisp_face_equal_p);
  defsubr (&Sinternal_lisp_face_empty_p);
  defsubr (&Sinternal_copy_lisp_face);
  defsubr (&Sframe__face_hash_table);
  defsubr (&Sface_font);
  defsubr (&Stty_suppress_bold_inverse_default_colors);
  defsubr_xfaces_color ();
  defsubr_xfaces_merge ();
  defsubr_xfaces_attrs ();
  defsubr_xfaces_realize ();

  DEFVAR_LISP ("face--new-frame-defaults", Vface_new_frame_defaults,
               doc: /* The global face definitions: face symbol -> (ID . VECTOR).  Internal.  */);
  Vface_new_frame_defaults = make_hash_table (&hashtest_eq, 33, Weak_None, false);
  DEFVAR_LISP ("tty-defined-color-alist", Vtty_defined_color_alist,
               doc: /* The colours of the text terminal once they are set up, or nil.
Each element is (NAME INDEX RED GREEN BLUE).  */);
  Vtty_defined_color_alist = Qnil;

  pdumper_do_now_and_after_late_load_impl (init_xfaces);
}
