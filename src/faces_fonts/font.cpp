// Font vectors: the property table and its validators, style values and
// the style tables, the extra-property alist, the constructors drivers use,
// and the Lisp primitives that make, read and change fonts.  Names are in
// font_names.cpp.

#include "faces_fonts/font.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "characters/character.h"
#include "faces_fonts/font_driver.h"
#include "faces_fonts/fontset.h"
#include "frames_windows/window.h"
#include "lisp_eval/obarray.h"
#include "lisp_objects/held_bytes.h"
#include "portability/c_strcase.h"

lisp_value font_style_table;

// ---- The property table ----

using font_validator = lisp_value (*) (lisp_value key, lisp_value value);

static lisp_value font_prop_validate_symbol (lisp_value key, lisp_value value);
static lisp_value font_prop_validate_style (lisp_value key, lisp_value value);
static lisp_value font_prop_validate_non_neg (lisp_value key, lisp_value value);
static lisp_value font_prop_validate_spacing (lisp_value key, lisp_value value);
static lisp_value font_prop_validate_otf (lisp_value key, lisp_value value);

constexpr int font_property_count = 15;

// The keyword of property index IDX.
static lisp_value
font_property_key (int idx)
{
  switch (idx)
    {
    case 0: return QCtype;
    case 1: return QCfoundry;
    case 2: return QCfamily;
    case 3: return QCadstyle;
    case 4: return QCregistry;
    case 5: return QCweight;
    case 6: return QCslant;
    case 7: return QCwidth;
    case 8: return QCsize;
    case 9: return QCdpi;
    case 10: return QCspacing;
    case 11: return QCavgwidth;
    case 12: return QClang;
    case 13: return QCscript;
    default: return QCotf;
    }
}

static constexpr font_validator font_validators[font_property_count] = {
  font_prop_validate_symbol, font_prop_validate_symbol, font_prop_validate_symbol,
  font_prop_validate_symbol, font_prop_validate_symbol, font_prop_validate_style,
  font_prop_validate_style, font_prop_validate_style, font_prop_validate_non_neg,
  font_prop_validate_non_neg, font_prop_validate_spacing, font_prop_validate_non_neg,
  font_prop_validate_symbol, font_prop_validate_symbol, font_prop_validate_otf,
};

static font_validator
font_property_validator (int idx)
{
  return font_validators[idx];
}

int
get_font_prop_index (lisp_value key)
{
  for (int i = 0; i < font_property_count; i++)
    if (EQ (key, font_property_key (i)))
      return i;
  return -1;
}

// ---- Validators ----
//
// Each answers the value to store, or the symbol `error'.

static lisp_value
font_prop_validate_symbol (lisp_value key, lisp_value value)
{
  if (STRINGP (value))
    value = Fintern (value, Qnil);
  if (!SYMBOLP (value))
    return Qerror;
  if (EQ (key, QCregistry))
    value = Fintern (Fdowncase (SYMBOL_NAME (value)), Qnil);
  return value;
}

static lisp_value
font_prop_validate_style (lisp_value key, lisp_value value)
{
  int prop = (EQ (key, QCweight) ? FONT_WEIGHT_INDEX
              : EQ (key, QCslant) ? FONT_SLANT_INDEX : FONT_WIDTH_INDEX);
  if (FIXNUMP (value))
    {
      intmax_t n = XFIXNUM (value);
      if (n < 0)
        return Qerror;
      lisp_value table = AREF (font_style_table, prop - FONT_WEIGHT_INDEX);
      intmax_t row = (n >> 4) & 0xF;
      if (row >= ASIZE (table))
        return Qerror;
      lisp_value elt = AREF (table, row);
      if ((n & 0xF) + 1 >= ASIZE (elt) || XFIXNUM (AREF (elt, 0)) != (n >> 8))
        return Qerror;
      return value;
    }
  if (SYMBOLP (value))
    {
      int n = font_style_to_value (prop, value, false);
      return n < 0 ? Qerror : make_fixnum (n);
    }
  return Qerror;
}

static lisp_value
font_prop_validate_non_neg (lisp_value, lisp_value value)
{
  return ((FIXNUMP (value) && XFIXNUM (value) >= 0)
          || (FLOATP (value) && XFLOAT_DATA (value) >= 0) ? value : Qerror);
}

static lisp_value
font_prop_validate_spacing (lisp_value, lisp_value value)
{
  if (NILP (value) || (FIXNUMP (value) && XFIXNUM (value) >= 0 && XFIXNUM (value) <= 110))
    return value;
  if (SYMBOLP (value) && SBYTES (SYMBOL_NAME (value)) == 1)
    switch (SREF (SYMBOL_NAME (value), 0))
      {
      case 'c': case 'C': return make_fixnum (FONT_SPACING_CHARCELL);
      case 'd': case 'D': return make_fixnum (FONT_SPACING_DUAL);
      case 'm': case 'M': return make_fixnum (FONT_SPACING_MONO);
      case 'p': case 'P': return make_fixnum (FONT_SPACING_PROPORTIONAL);
      default: break;
      }
  return Qerror;
}

// Whether LIST is a proper list of symbols.
static bool
symbol_list_p (lisp_value list)
{
  for (; CONSP (list); list = XCDR (list))
    if (!SYMBOLP (XCAR (list)))
      return false;
  return NILP (list);
}

// (SCRIPT [LANGSYS [GSUB-FEATURES [GPOS-FEATURES]]]).
static lisp_value
font_prop_validate_otf (lisp_value, lisp_value value)
{
  if (!CONSP (value) || !SYMBOLP (XCAR (value)))
    return Qerror;
  lisp_value rest = XCDR (value);
  if (NILP (rest))
    return value;
  if (!CONSP (rest) || !SYMBOLP (XCAR (rest)))
    return Qerror;
  rest = XCDR (rest);
  for (int i = 0; i < 2 && !NILP (rest); i++, rest = XCDR (rest))
    if (!CONSP (rest) || !symbol_list_p (XCAR (rest)))
      return Qerror;
  return value;
}

lisp_value
font_prop_validate (int idx, lisp_value key, lisp_value value)
{
  if (NILP (value))
    return value;
  if (NILP (key))
    key = font_property_key (idx);
  else
    {
      idx = get_font_prop_index (key);
      if (idx < 0)
        return value;
    }
  lisp_value validated = font_property_validator (idx) (key, value);
  if (EQ (validated, Qerror))
    signal_error ("invalid font property", Fcons (key, value));
  return validated;
}

// ---- Style values ----

// Whether the names of symbols A and B are equal ignoring ASCII case.
static bool
symbol_names_equal_nocase (lisp_value a, lisp_value b)
{
  lisp_value na = SYMBOL_NAME (a), nb = SYMBOL_NAME (b);
  return (SBYTES (na) == SBYTES (nb)
          && c_strncasecmp (SSDATA (na), SSDATA (nb), size_t (SBYTES (na))) == 0);
}

int
font_style_to_value (int prop, lisp_value value, bool extend)
{
  eassert (prop >= FONT_WEIGHT_INDEX && prop <= FONT_WIDTH_INDEX);
  lisp_value table = AREF (font_style_table, prop - FONT_WEIGHT_INDEX);
  int len = int (ASIZE (table));
  if (SYMBOLP (value))
    {
      for (int pass = 0; pass < 2; pass++)
        for (int i = 0; i < len; i++)
          {
            lisp_value row = AREF (table, i);
            for (int j = 1; j < ASIZE (row); j++)
              if (pass == 0 ? EQ (value, AREF (row, j))
                  : symbol_names_equal_nocase (value, AREF (row, j)))
                return int ((XFIXNUM (AREF (row, 0)) << 8) | (i << 4) | (j - 1));
          }
      // A row index has 4 bits: a full table takes no new names.
      if (!extend || len >= 16)
        return -1;
      lisp_value grown = make_vector (len + 1, Qnil);
      for (int i = 0; i < len; i++)
        ASET (grown, i, AREF (table, i));
      lisp_value row[] = { make_fixnum (100), value };
      ASET (grown, len, Fvector (2, row));
      ASET (font_style_table, prop - FONT_WEIGHT_INDEX, grown);
      return (100 << 8) | (len << 4);
    }
  if (!FIXNUMP (value))
    return -1;
  intmax_t n = XFIXNUM (value);
  intmax_t last = -1;
  for (int i = 0; i < len; i++)
    {
      intmax_t v = XFIXNUM (AREF (AREF (table, i), 0));
      if (v == n)
        return int ((n << 8) | (i << 4));
      if (v > n)
        {
          if (!extend)
            return -1;
          // A tie goes to the lower row.
          if (i == 0 || v - n < n - last)
            return int ((v << 8) | (i << 4));
          return int ((last << 8) | ((i - 1) << 4));
        }
      last = v;
    }
  if (!extend || len == 0)
    return -1;
  return int ((last << 8) | ((len - 1) << 4));
}

lisp_value
font_style_symbolic (lisp_value font, int prop, bool for_face)
{
  lisp_value value = AREF (font, prop);
  if (NILP (value))
    return Qnil;
  if (!FIXNUMP (value))
    return value;
  lisp_value table = AREF (font_style_table, prop - FONT_WEIGHT_INDEX);
  int row = font_style_row (value), name = font_style_name_index (value);
  eassert (row < ASIZE (table));
  lisp_value elt = AREF (table, row);
  eassert (name + 1 < ASIZE (elt));
  return AREF (elt, for_face ? 1 : name + 1);
}

// ---- Interning property text ----

lisp_value
font_intern_prop (const char *str, ptrdiff_t len, bool force_symbol)
{
  if (len == 1 && str[0] == '*')
    return Qnil;
  if (!force_symbol && len > 0)
    {
      ptrdiff_t i = 0;
      while (i < len && str[i] >= '0' && str[i] <= '9')
        i++;
      if (i == len)
        {
          intmax_t n = 0;
          for (i = 0; i < len; i++)
            if (__builtin_mul_overflow (n, 10, &n) || __builtin_add_overflow (n, str[i] - '0', &n)
                || FIXNUM_OVERFLOW_P (n))
              xsignal1 (Qoverflow_error, make_unibyte_string (str, len));
          return make_fixnum (n);
        }
    }
  // Valid multibyte text with a non-ASCII character names a multibyte
  // symbol; anything else a unibyte one.
  const unsigned char *p = reinterpret_cast<const unsigned char *> (str);
  ptrdiff_t nchars = 0;
  bool multibyte = false, valid = true;
  for (ptrdiff_t i = 0; i < len; nchars++)
    {
      if (p[i] < 0x80)
        {
          i++;
          continue;
        }
      int n = multibyte_length (p + i, p + len);
      if (n == 0)
        {
          valid = false;
          break;
        }
      multibyte = true;
      i += n;
    }
  if (!multibyte || !valid)
    return intern_1 (str, len);
  lisp_value obarray = check_obarray (Vobarray);
  lisp_value found = oblookup (obarray, str, nchars, len);
  if (SYMBOLP (found))
    return found;
  return intern_driver (make_multibyte_string (str, nchars, len), obarray, found);
}

// ---- Extra properties ----

lisp_value
font_put_extra (lisp_value font, lisp_value key, lisp_value value)
{
  lisp_value extra = AREF (font, FONT_EXTRA_INDEX);
  lisp_value slot = NILP (extra) ? Qnil : Fassq (key, extra);
  if (NILP (slot))
    {
      if (BASE_EQ (value, Qunbound))
        return value;
      // Keep the alist sorted by key name; equal names keep their order.
      lisp_value pair = Fcons (key, value);
      lisp_value prev = Qnil;
      for (lisp_value tail = extra; CONSP (tail); prev = tail, tail = XCDR (tail))
        if (!NILP (Fstring_lessp (key, XCAR (XCAR (tail)))))
          break;
      if (NILP (prev))
        ASET (font, FONT_EXTRA_INDEX, Fcons (pair, extra));
      else
        XSETCDR (prev, Fcons (pair, XCDR (prev)));
      return value;
    }
  if (BASE_EQ (value, Qunbound))
    ASET (font, FONT_EXTRA_INDEX, Fdelq (slot, extra));
  else
    XSETCDR (slot, value);
  return value;
}

// ---- Making fonts ----

static lisp_value
make_font_vector (int memlen, int lisplen)
{
  vectorlike_header *h = allocate_pseudovector (memlen, lisplen, memlen, PVEC_FONT);
  lisp_value font = make_lisp_ptr (h, Lisp_Vectorlike);
  for (int i = 0; i < lisplen; i++)
    ASET (font, i, Qnil);
  return font;
}

lisp_value
font_make_spec (void)
{
  return make_font_vector (FONT_SPEC_MAX, FONT_SPEC_MAX);
}

lisp_value
font_make_entity (void)
{
  return make_font_vector (FONT_ENTITY_MAX, FONT_ENTITY_MAX);
}

constexpr int font_object_words
  = int ((sizeof (font_object) - sizeof (vectorlike_header) + 7) / 8);

lisp_value
font_make_object (int size, lisp_value entity, int pixel_size)
{
  if (size < font_object_words)
    size = font_object_words;
  lisp_value font = make_font_vector (size, FONT_OBJECT_MAX);
  font_object *f = XFONT_OBJECT (font);
  f->data.driver = nullptr;
  if (!NILP (entity))
    {
      for (int i = 1; i < FONT_EXTRA_INDEX; i++)
        ASET (font, i, AREF (entity, i));
      ASET (font, FONT_EXTRA_INDEX, Fcopy_alist (AREF (entity, FONT_EXTRA_INDEX)));
    }
  ASET (font, FONT_SIZE_INDEX, make_fixnum (pixel_size));
  f->data.pixel_size = pixel_size;
  return font;
}

lisp_value
font_build_object (int size, lisp_value type, lisp_value entity, double pixel_size)
{
  int pixels = int (pixel_size);
  lisp_value font = font_make_object (size, entity, pixels);
  ASET (font, FONT_TYPE_INDEX, type);
  char *xlfd = font_dynamic_unparse_xlfd (entity, pixels);
  lisp_value name = build_string (xlfd);
  xfree (xlfd);
  ASET (font, FONT_NAME_INDEX, name);
  char full[256];
  int len = font_unparse_fcname (entity, pixels, full, sizeof full);
  ASET (font, FONT_FULLNAME_INDEX, len > 0 ? make_string (full, len) : name);
  return font;
}

// A copy of the extra alist ALIST, pair by pair, without `:font-entity'.
static lisp_value
copy_extra_alist (lisp_value alist)
{
  lisp_value head = Qnil, tail = Qnil;
  for (; CONSP (alist); alist = XCDR (alist))
    {
      lisp_value pair = XCAR (alist);
      if (CONSP (pair) && EQ (XCAR (pair), QCfont_entity))
        continue;
      lisp_value cell = list1 (CONSP (pair) ? Fcons (XCAR (pair), XCDR (pair)) : pair);
      if (NILP (tail))
        head = cell;
      else
        XSETCDR (tail, cell);
      tail = cell;
    }
  return head;
}

lisp_value
copy_font_spec (lisp_value font)
{
  CHECK_FONT (font);
  lisp_value spec = font_make_spec ();
  for (int i = 1; i < FONT_EXTRA_INDEX; i++)
    ASET (spec, i, AREF (font, i));
  ASET (spec, FONT_EXTRA_INDEX, copy_extra_alist (AREF (font, FONT_EXTRA_INDEX)));
  return spec;
}

lisp_value
merge_font_spec (lisp_value from, lisp_value to)
{
  CHECK_FONT (from);
  CHECK_FONT (to);
  lisp_value spec = copy_font_spec (to);
  for (int i = 0; i < FONT_EXTRA_INDEX; i++)
    ASET (spec, i, AREF (from, i));
  lisp_value extra = AREF (spec, FONT_EXTRA_INDEX);
  for (lisp_value tail = AREF (from, FONT_EXTRA_INDEX); CONSP (tail); tail = XCDR (tail))
    {
      lisp_value pair = XCAR (tail);
      if (!CONSP (pair) || EQ (XCAR (pair), QCfont_entity))
        continue;
      lisp_value slot = Fassq (XCAR (pair), extra);
      if (CONSP (slot))
        XSETCDR (slot, XCDR (pair));
      else
        extra = Fcons (Fcons (XCAR (pair), XCDR (pair)), extra);
    }
  ASET (spec, FONT_EXTRA_INDEX, extra);
  return spec;
}

void
font_clear_prop (lisp_value *attrs, int prop)
{
  lisp_value font = attrs[lface_font_slot];
  if (!FONTP (font))
    return;
  if (!NILP (Fassq (QCname, AREF (font, FONT_EXTRA_INDEX))))
    {
      font = copy_font_spec (font);
      font_put_extra (font, QCname, Qunbound);
    }
  if (NILP (AREF (font, prop)) && prop != FONT_FOUNDRY_INDEX && prop != FONT_FAMILY_INDEX
      && prop != FONT_WIDTH_INDEX && prop != FONT_SIZE_INDEX)
    return;
  // The face's old font vector may be shared: change a copy.
  if (EQ (font, attrs[lface_font_slot]))
    font = copy_font_spec (font);
  ASET (font, prop, Qnil);
  if (prop == FONT_FAMILY_INDEX || prop == FONT_FOUNDRY_INDEX)
    {
      if (prop == FONT_FAMILY_INDEX)
        {
          ASET (font, FONT_FOUNDRY_INDEX, Qnil);
          ASET (font, FONT_WIDTH_INDEX, Qnil);
        }
      for (int i : { FONT_ADSTYLE_INDEX, FONT_REGISTRY_INDEX, FONT_SIZE_INDEX, FONT_DPI_INDEX,
                     FONT_SPACING_INDEX, FONT_AVGWIDTH_INDEX })
        ASET (font, i, Qnil);
    }
  else if (prop == FONT_SIZE_INDEX)
    {
      ASET (font, FONT_DPI_INDEX, Qnil);
      ASET (font, FONT_SPACING_INDEX, Qnil);
      ASET (font, FONT_AVGWIDTH_INDEX, Qnil);
    }
  else if (prop == FONT_WIDTH_INDEX)
    ASET (font, FONT_AVGWIDTH_INDEX, Qnil);
  attrs[lface_font_slot] = font;
}

double
font_frame_resolution (lisp_value frame)
{
  return frame_font_resolution_of (XFRAME (frame));
}

// The font caches of the GUI displays that are open, which their
// records, outside the Lisp heap, cannot keep from the collector.
static lisp_value display_font_caches;

void
font_display_start (font_display_info *display)
{
  display->font_cache = Fcons (Qnil, Qnil);
  display_font_caches = Fcons (display->font_cache, display_font_caches);
}

void
font_display_end (font_display_info *display)
{
  display_font_caches = Fdelq (display->font_cache, display_font_caches);
  display->font_cache = Qnil;
}

// ---- Lisp primitives ----

void
signal_formatted_error (const char *format, lisp_value arg)
{
  lisp_value args[] = { build_string (format), arg };
  xsignal1 (Qerror, Fformat_message (2, args));
}

DEFUN ("font-spec", Ffont_spec, Sfont_spec, 0, MANY, 0,
       doc: /* Return a newly created font-spec with arguments as properties.

ARGS must come in pairs KEY VALUE of font properties.  KEY must be a
valid font property name listed below:

`:family', `:weight', `:slant', `:width'

They are the same as face attributes of the same name.  See
`set-face-attribute'.

`:foundry'

VALUE must be a string or a symbol specifying the font foundry, e.g. `misc'.

`:adstyle'

VALUE must be a string or a symbol specifying the additional
typographic style information of a font, e.g. `sans'.

`:registry'

VALUE must be a string or a symbol specifying the charset registry and
encoding of a font, e.g. `iso8859-1'.

`:size'

VALUE must be a non-negative integer or a floating point number
specifying the font size.  It specifies the font size in pixels (if
VALUE is an integer), or in points (if VALUE is a float).

`:dpi'

VALUE must be a non-negative number giving the resolution in dots per inch.

`:spacing'

VALUE specifies the spacing of the font: mono, proportional, charcell,
or dual.  It can be either a number (0 for proportional, 90 for dual,
100 for mono, 110 for charcell) or a 1-letter symbol: `P', `D', `M',
or `C' (lower-case variants are also accepted).

`:avgwidth'

VALUE must be a non-negative integer specifying the average width of
the font in 1/10 pixel units.

`:name'

VALUE must be a string of XLFD-style or fontconfig-style font name.

`:script'

VALUE must be a symbol representing a script that the font must
support.

`:lang'

VALUE must be a symbol whose name is a two-letter ISO-639 language
name, e.g. `ja'.

`:otf'

VALUE must be a list (SCRIPT-TAG LANGSYS-TAG GSUB [ GPOS ]) to specify
required OpenType features.
usage: (font-spec ARGS...)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  lisp_value spec = font_make_spec ();
  for (ptrdiff_t i = 0; i < nargs; i += 2)
    {
      lisp_value key = args[i];
      CHECK_SYMBOL (key);
      if (i + 1 >= nargs)
        signal_formatted_error ("No value for key `%s'", SYMBOL_NAME (key));
      lisp_value value = args[i + 1];
      if (EQ (key, QCname))
        {
          CHECK_STRING (value);
          held_bytes name (value);
          if (font_parse_name (name.c_str (), name.size (), spec) < 0)
            signal_formatted_error ("Invalid font name: %s", value);
          font_put_extra (spec, key, value);
          continue;
        }
      int idx = get_font_prop_index (key);
      if (idx < 0)
        {
          font_put_extra (spec, key, value);
          continue;
        }
      value = font_prop_validate (idx, Qnil, value);
      if (idx < FONT_EXTRA_INDEX)
        ASET (spec, idx, value);
      else
        font_put_extra (spec, key, value);
    }
  return spec;
}

DEFUN ("font-get", Ffont_get, Sfont_get, 2, 2, 0,
       doc: /* Return the value of FONT's property KEY.
FONT is a font-spec, a font-entity, or a font-object.
KEY can be any symbol, but these are reserved for specific meanings:
  :foundry, :family, :adstyle, :registry, :weight, :slant, :width,
  :size, :dpi, :spacing, :avgwidth, :script, :lang, :otf
See the documentation of `font-spec' for their meanings.  */)
  (lisp_value font, lisp_value key)
{
  CHECK_FONT (font);
  CHECK_SYMBOL (key);
  int idx = get_font_prop_index (key);
  if (idx >= FONT_WEIGHT_INDEX && idx <= FONT_WIDTH_INDEX)
    return font_style_symbolic (font, idx, false);
  if (idx >= 0 && idx < FONT_EXTRA_INDEX)
    return AREF (font, idx);
  lisp_value pair = Fassq (key, AREF (font, FONT_EXTRA_INDEX));
  if (!NILP (pair) || !FONT_OBJECT_P (font))
    return Fcdr (pair);
  // An opened font answers for its driver; no driver here reports a
  // combining capability.
  if (EQ (key, QCotf))
    {
      const font_driver *driver = XFONT_OBJECT (font)->data.driver;
      return driver && driver->otf_capability ? font_otf_capability (XFONT_OBJECT (font))
                                              : Fcons (Qnil, Qnil);
    }
  return Qnil;
}

DEFUN ("font-put", Ffont_put, Sfont_put, 3, 3, 0,
       doc: /* Set one property of FONT: give property KEY value VAL.
FONT is a font-spec, a font-entity, or a font-object.

If FONT is a font-spec, KEY can be any symbol.  But if KEY is the one
accepted by the function `font-spec' (which see), VAL must be what
allowed in `font-spec'.

If FONT is a font-entity or a font-object, KEY must not be the one
accepted by `font-spec'.

See also `font-get' for KEYs that have special meanings.  */)
  (lisp_value font, lisp_value prop, lisp_value val)
{
  int idx = get_font_prop_index (prop);
  if (idx >= 0 && idx < FONT_EXTRA_INDEX)
    {
      CHECK_FONT_SPEC (font);
      ASET (font, idx, font_prop_validate (idx, Qnil, val));
      return val;
    }
  if (EQ (prop, QCname) || EQ (prop, QCscript) || EQ (prop, QClang) || EQ (prop, QCotf))
    CHECK_FONT_SPEC (font);
  else
    CHECK_FONT (font);
  font_put_extra (font, prop, font_prop_validate (0, prop, val));
  return val;
}

DEFUN ("fontp", Ffontp, Sfontp, 1, 2, 0,
       doc: /* Return t if OBJECT is a font-spec, font-entity, or font-object.
Return nil otherwise.
Optional 2nd argument EXTRA-TYPE, if non-nil, specifies to check
which kind of font it is.  It must be one of `font-spec', `font-entity',
`font-object'.  */)
  (lisp_value object, lisp_value extra_type)
{
  if (NILP (extra_type))
    return FONTP (object) ? Qt : Qnil;
  if (EQ (extra_type, Qfont_spec))
    return FONT_SPEC_P (object) ? Qt : Qnil;
  if (EQ (extra_type, Qfont_entity))
    return FONT_ENTITY_P (object) ? Qt : Qnil;
  if (EQ (extra_type, Qfont_object))
    return FONT_OBJECT_P (object) ? Qt : Qnil;
  wrong_type_argument (Qfont_extra_type, extra_type);
}

DEFUN ("font-face-attributes", Ffont_face_attributes, Sfont_face_attributes, 1, 2, 0,
       doc: /* Return a plist of face attributes generated by FONT.
FONT is a font name, a font-spec, a font-entity, or a font-object.
The return value is a list of the form

(:family FAMILY :height HEIGHT :weight WEIGHT :slant SLANT :width WIDTH)

where FAMILY, HEIGHT, WEIGHT, SLANT, and WIDTH are face attribute values
compatible with `set-face-attribute'.  Some of these key-attribute pairs
may be omitted from the list if they are not specified by FONT.

The optional argument FRAME specifies the frame that the face attributes
are to be displayed on.  If omitted, the selected frame is used.  */)
  (lisp_value font, lisp_value frame)
{
  frame = make_lisp_ptr (decode_live_frame (frame), Lisp_Vectorlike);
  if (STRINGP (font))
    {
      lisp_value name = font;
      int id = fs_query_fontset (font, 0);
      if (id >= 0)
        name = fontset_ascii (id);
      font = font_spec_from_name (name);
      if (!FONTP (font))
        signal_error ("Invalid font name", name);
    }
  else if (!FONTP (font))
    signal_error ("Invalid font object", font);

  lisp_value plist[10];
  int n = 0;
  lisp_value family = AREF (font, FONT_FAMILY_INDEX);
  if (SYMBOLP (family) && !NILP (family))
    {
      plist[n++] = QCfamily;
      plist[n++] = SYMBOL_NAME (family);
    }
  lisp_value size = AREF (font, FONT_SIZE_INDEX);
  if (FIXNUMP (size))
    {
      lisp_value dpi = AREF (font, FONT_DPI_INDEX);
      double resolution = FIXNUMP (dpi) ? double (XFIXNUM (dpi)) : font_frame_resolution (frame);
      double height = double (XFIXNUM (size)) * 10 * 72.27 / resolution + 0.5;
      plist[n++] = QCheight;
      plist[n++] = make_int (intmax_t (height));
    }
  else if (FLOATP (size))
    {
      plist[n++] = QCheight;
      plist[n++] = make_int (intmax_t (10 * XFLOAT_DATA (size)));
    }
  static const lisp_value style_keys[3] = { QCweight, QCslant, QCwidth };
  for (int prop = FONT_WEIGHT_INDEX; prop <= FONT_WIDTH_INDEX; prop++)
    {
      lisp_value style = font_style_symbolic (font, prop, true);
      if (!NILP (style))
        {
          plist[n++] = style_keys[prop - FONT_WEIGHT_INDEX];
          plist[n++] = style;
        }
    }
  return Flist (n, plist);
}

// ---- Start-up ----

// A style table built from ROWS, each a numeric value and its names.
struct style_row
{
  int numeric;
  const char *names[6];
};

template <size_t N>
static lisp_value
build_style_table (const style_row (&rows)[N])
{
  lisp_value table = make_vector (N, Qnil);
  for (size_t i = 0; i < N; i++)
    {
      int count = 0;
      while (count < 6 && rows[i].names[count])
        count++;
      lisp_value row = make_vector (count + 1, Qnil);
      ASET (row, 0, make_fixnum (rows[i].numeric));
      for (int j = 0; j < count; j++)
        ASET (row, j + 1, intern_c_string (rows[i].names[j]));
      ASET (table, i, row);
    }
  return table;
}

static const style_row weight_rows[] = {
  { 0, { "thin" } },
  { 40, { "ultra-light", "ultralight", "extra-light", "extralight" } },
  { 50, { "light" } },
  { 55, { "semi-light", "semilight", "demilight" } },
  { 80, { "regular", "normal", "unspecified", "book" } },
  { 100, { "medium" } },
  { 180, { "semi-bold", "semibold", "demibold", "demi-bold", "demi" } },
  { 200, { "bold" } },
  { 205, { "extra-bold", "extrabold", "ultra-bold", "ultrabold" } },
  { 210, { "black", "heavy" } },
  { 250, { "ultra-heavy", "ultraheavy" } },
};

static const style_row slant_rows[] = {
  { 0, { "reverse-oblique", "ro" } },
  { 10, { "reverse-italic", "ri" } },
  { 100, { "normal", "r", "unspecified" } },
  { 200, { "italic", "i", "ot" } },
  { 210, { "oblique", "o" } },
};

static const style_row width_rows[] = {
  { 50, { "ultra-condensed", "ultracondensed" } },
  { 63, { "extra-condensed", "extracondensed" } },
  { 75, { "condensed", "compressed", "narrow" } },
  { 87, { "semi-condensed", "semicondensed", "demicondensed" } },
  { 100, { "normal", "medium", "regular", "unspecified" } },
  { 113, { "semi-expanded", "semiexpanded", "demiexpanded" } },
  { 125, { "expanded" } },
  { 150, { "extra-expanded", "extraexpanded" } },
  { 200, { "ultra-expanded", "ultraexpanded", "wide" } },
};

void
syms_of_font (void)
{
  DEFSYM (Qfont, "font");
  DEFSYM (Qfont_extra_type, "font-extra-type");
  DEFSYM (Qframe_live_p, "frame-live-p");
  DEFSYM (QCtype, ":type");
  DEFSYM (QCfoundry, ":foundry");
  DEFSYM (QCfamily, ":family");
  DEFSYM (QCadstyle, ":adstyle");
  DEFSYM (QCregistry, ":registry");
  DEFSYM (QCweight, ":weight");
  DEFSYM (QCslant, ":slant");
  DEFSYM (QCwidth, ":width");
  DEFSYM (QCsize, ":size");
  DEFSYM (QCdpi, ":dpi");
  DEFSYM (QCspacing, ":spacing");
  DEFSYM (QCavgwidth, ":avgwidth");
  DEFSYM (QClang, ":lang");
  DEFSYM (QCscript, ":script");
  DEFSYM (QCotf, ":otf");
  DEFSYM (QCname, ":name");
  DEFSYM (QCuser_spec, ":user-spec");
  DEFSYM (QCfont_entity, ":font-entity");
  DEFSYM (QCheight, ":height");
  // `set-fontset-font' signals it for a font-spec it cannot use.
  define_error (Qfont, "Invalid font", Qerror);

  staticpro (&font_style_table);
  staticpro (&display_font_caches);
  display_font_caches = Qnil;
  font_style_table = make_vector (3, Qnil);
  ASET (font_style_table, 0, build_style_table (weight_rows));
  ASET (font_style_table, 1, build_style_table (slant_rows));
  ASET (font_style_table, 2, build_style_table (width_rows));

  DEFVAR_LISP ("font-weight-table", Vfont_weight_table,
               doc: /* Vector of valid font weight values.
Each element has the form:
    [NUMERIC-VALUE SYMBOLIC-NAME ALIAS-NAME ...]
NUMERIC-VALUE is an integer, and SYMBOLIC-NAME and ALIAS-NAME are symbols.
This variable cannot be set; trying to do so will signal an error.  */);
  Vfont_weight_table = AREF (font_style_table, 0);
  XSYMBOL (intern_c_string ("font-weight-table"))->trapped_write = SYMBOL_NOWRITE;
  DEFVAR_LISP ("font-slant-table", Vfont_slant_table,
               doc: /* Vector of font slant symbols vs the corresponding numeric values.
See `font-weight-table' for the format of the vector.
This variable cannot be set; trying to do so will signal an error.  */);
  Vfont_slant_table = AREF (font_style_table, 1);
  XSYMBOL (intern_c_string ("font-slant-table"))->trapped_write = SYMBOL_NOWRITE;
  DEFVAR_LISP ("font-width-table", Vfont_width_table,
               doc: /* Alist of font width symbols vs the corresponding numeric values.
See `font-weight-table' for the format of the vector.
This variable cannot be set; trying to do so will signal an error.  */);
  Vfont_width_table = AREF (font_style_table, 2);
  XSYMBOL (intern_c_string ("font-width-table"))->trapped_write = SYMBOL_NOWRITE;

  DEFVAR_LISP ("font-encoding-alist", Vfont_encoding_alist,
               doc: /* Alist of fontname patterns vs the corresponding encoding and repertory info.
Each element looks like (REGEXP . (ENCODING . REPERTORY)),
where ENCODING is a charset or a char-table,
and REPERTORY is a charset, a char-table, or nil.

If ENCODING and REPERTORY are the same, the element can have the form
\(REGEXP . ENCODING).

ENCODING is for converting a character to a glyph code of the font.
If ENCODING is a charset, encoding a character by the charset gives
the glyph code.  If ENCODING is a char-table, looking up the table by
a character gives the glyph code.

REPERTORY specifies a repertory of characters supported by the font.
If REPERTORY is a charset, all characters belonging to the charset are
supported.  If REPERTORY is a char-table, all characters who have a
non-nil value in the table are supported.  If REPERTORY is nil, Tolva
gets the repertory information by an opened font and ENCODING.  */);
  Vfont_encoding_alist = Qnil;

  register_font_name_primitives ();

  defsubr (&Sfont_spec);
  defsubr (&Sfont_get);
  defsubr (&Sfont_put);
  defsubr (&Sfontp);
  defsubr (&Sfont_face_attributes);
}
