// Font names: XLFD names (full and shortened), family-size-properties
// names and names of words read into font vectors; XLFD and full names
// written from them; registries mapped to charsets.
//
// Every parser here reads native bytes: interning a field can collect, so
// callers hold a Lisp string's bytes (held_bytes) before parsing them.

#include "faces_fonts/font.h"
#include "faces_fonts/font_driver.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "buffers/casetab.h"
#include "characters/charset.h"
#include "lisp_library/fns.h"
#include "lisp_objects/bignum.h"
#include "lisp_objects/held_bytes.h"
#include "portability/c_strcase.h"
#include "portability/c_strtod.h"
#include "searching/search.h"

// Registries already mapped to charsets: (REGISTRY . (ENCODING-ID
// . REPERTORY-ID)), or (REGISTRY) when it has no usable encoding.
static lisp_value font_charset_alist;

// ---- XLFD fields ----

enum xlfd_field : int
{
  // The order is that of the fields in a name, and code below leans on it: arrays are indexed by
  // these values, bit masks shift by them, and weight, slant and width must stay adjacent so that
  // their offset from XLFD_WEIGHT_INDEX also selects the matching FONT_ property.
  XLFD_FOUNDRY_INDEX,
  XLFD_FAMILY_INDEX,
  XLFD_WEIGHT_INDEX,
  XLFD_SLANT_INDEX,
  XLFD_SWIDTH_INDEX,
  XLFD_ADSTYLE_INDEX,
  XLFD_PIXEL_INDEX,
  XLFD_POINT_INDEX,
  XLFD_RESX_INDEX,
  XLFD_RESY_INDEX,
  XLFD_SPACING_INDEX,
  XLFD_AVGWIDTH_INDEX,
  XLFD_REGISTRY_INDEX,
  XLFD_ENCODING_INDEX,
  // This is the count of fields, 14, rather than a field; it sizes the arrays and bounds the
  // splitting.
  XLFD_LAST_INDEX
};

// One field of a split name: LEN bytes at PTR.
struct name_field
{
  // Points into the caller's bytes with no terminator at LEN, so a field is valid only while that
  // name is held, and must be copied before use with functions that want a C string.
  const char *ptr;
  ptrdiff_t len;
  bool is (const char *text) const
  {
    // The lengths are compared first, which keeps memcmp from reading past the field.
    return ptrdiff_t (strlen (text)) == len && memcmp (ptr, text, size_t (len)) == 0;
  }
};

// Split NAME into at most 14 fields; the last runs to the end.  With
// HINT above 14, that many hyphens were counted: the extra ones belong to
// the family.  Answers the number of fields.
static int
split_xlfd (const char *name, ptrdiff_t len, int hint, name_field *fields)
{
  const char *end = name + len;
  const char *starts[XLFD_LAST_INDEX + 1];
  int n = 0;
  const char *p = name;
  // A leading "*" counts as a field although no hyphen precedes it: "*-courier-*" splits into "*",
  // "courier" and "*". Other fields begin just after a hyphen.
  if (name[0] == '*' && (len == 1 || name[1] == '-'))
    {
      starts[n++] = name;
      p = name + 1;
    }
  // The loop stops once 14 fields have begun, so further hyphens stay inside the last one.
  for (; p < end && n < XLFD_LAST_INDEX; p++)
    if (*p == '-')
      {
        // With foundry and family begun, a hyphen would normally start the weight. For a hint of
        // 15 the first such hyphen is skipped, the hint drops to 14 and the next one starts the
        // weight, so "-misc-foo-bar-medium-..." gets the family "foo-bar".
        if (n == XLFD_WEIGHT_INDEX && hint > XLFD_LAST_INDEX)
          {
            hint--;
            continue;
          }
        starts[n++] = p + 1;
      }
  for (int i = 0; i < n; i++)
    {
      // A field ends at the hyphen before its successor; two hyphens in a row give a field of
      // length 0.
      const char *stop = i + 1 < n ? starts[i + 1] - 1 : end;
      fields[i] = { starts[i], stop - starts[i] };
    }
  return n;
}

// The pixel size of a transformation matrix "[A B C D]": D truncated, or
// -1 unless four numbers were read.
static int
parse_matrix (const char *p, const char *end)
{
  double m[4];
  int i = 0;
  eassert (*p == '[');
  p++;
  // The number reader needs a terminated string and must not run past the field, hence the copy.
  std::string text (p, end);
  const char *q = text.c_str ();
  while (i < 4 && *q && *q != ']')
    {
      while (*q == ' ')
        q++;
      // A "~" stands for the minus sign here, since a hyphen would split the name.
      bool negate = *q == '~';
      if (negate)
        q++;
      char *next;
      double v = c_strtod (q, &next);
      // Nothing was consumed, so going on would loop for ever on the same byte.
      if (next == q)
        break;
      m[i++] = negate ? -v : v;
      q = next;
    }
  // "[12 0 0 12.7]" gives 12. With fewer than four numbers m[3] was never set, so it is not read.
  // A negative D also comes out negative, and callers accept only results of at least 0.
  return i == 4 ? int (m[3]) : -1;
}

// FORCE_SYMBOL is passed where digits must stay text, as in a family name. Without it a numeric
// field can come back as a fixnum, which the callers test for.
static lisp_value
intern_field (const name_field &f, bool force_symbol)
{
  return font_intern_prop (f.ptr, f.len, force_symbol);
}

// Whether F is all decimal digits.
static bool
digits_p (const name_field &f)
{
  // An empty field is not a number, so the caller never converts one to 0.
  if (f.len == 0)
    return false;
  for (ptrdiff_t i = 0; i < f.len; i++)
    if (f.ptr[i] < '0' || f.ptr[i] > '9')
      return false;
  return true;
}

// The full form: all 14 fields.
static int
parse_full_xlfd (const name_field *f, const char *end, lisp_value font)
{
  // Fields are stored as they are read, so a return of -1 leaves the earlier ones set in FONT.
  // Position alone decides what a field means here, and text fields are therefore interned as
  // symbols even when they look numeric.
  ASET (font, FONT_FOUNDRY_INDEX, intern_field (f[XLFD_FOUNDRY_INDEX], true));
  ASET (font, FONT_FAMILY_INDEX, intern_field (f[XLFD_FAMILY_INDEX], true));
  for (int i = XLFD_WEIGHT_INDEX; i <= XLFD_SWIDTH_INDEX; i++)
    {
      lisp_value v = intern_field (f[i], true);
      if (NILP (v))
        continue;
      // The offset works because both enumerations list weight, slant and width in the same order.
      int prop = FONT_WEIGHT_INDEX + (i - XLFD_WEIGHT_INDEX);
      // The last argument keeps an unknown word from being added to the style table; the whole
      // name fails instead. That failure is what lets font_parse_xlfd notice a family containing
      // hyphens and try again.
      int style = font_style_to_value (prop, v, false);
      if (style < 0)
        return -1;
      ASET (font, prop, make_fixnum (style));
    }
  ASET (font, FONT_ADSTYLE_INDEX, intern_field (f[XLFD_ADSTYLE_INDEX], true));
  const name_field &reg = f[XLFD_REGISTRY_INDEX];
  // The registry runs from its own field to the end of the name, taking in the encoding and the
  // hyphen between them, as in "iso8859-1". Both parts are kept as one symbol.
  name_field registry = { reg.ptr, end - reg.ptr };
  ASET (font, FONT_REGISTRY_INDEX,
        registry.is ("*-*") ? Qnil : intern_field (registry, true));

  const name_field &pixel = f[XLFD_PIXEL_INDEX];
  lisp_value size = Qnil;
  // A size is either a matrix in brackets or a plain number. What is neither leaves the size nil,
  // and the point size is tried next.
  if (pixel.len > 0 && pixel.ptr[0] == '[')
    {
      int px = parse_matrix (pixel.ptr, pixel.ptr + pixel.len);
      if (px >= 0)
        size = make_fixnum (px);
    }
  else
    {
      lisp_value v = intern_field (pixel, false);
      if (FIXNUMP (v))
        size = v;
    }
  if (NILP (size))
    {
      // An entity must come with a pixel size; a spec may fall back on points.
      if (FONT_ENTITY_P (font))
        return -1;
      const name_field &point = f[XLFD_POINT_INDEX];
      int pt = -1;
      if (point.len > 0 && point.ptr[0] == '[')
        pt = parse_matrix (point.ptr, point.ptr + point.len);
      else if (digits_p (point))
        pt = atoi (std::string (point.ptr, size_t (point.len)).c_str ());
      // Fixnum sizes are pixels and float sizes are points. A plain field counts tenths, so "120"
      // becomes 12.0, while the value from a matrix is taken undivided.
      if (pt >= 0)
        size = make_float (point.ptr[0] == '[' ? pt : pt / 10.0);
    }
  ASET (font, FONT_SIZE_INDEX, size);

  // The vertical resolution alone serves as the DPI; the horizontal one is not looked at in the
  // full form. A nil value means unspecified and is accepted, but other text fails the name.
  lisp_value dpi = intern_field (f[XLFD_RESY_INDEX], false);
  if (!NILP (dpi) && !FIXNUMP (dpi))
    return -1;
  ASET (font, FONT_DPI_INDEX, dpi);
  // A wildcard leaves the spacing unset. Anything else goes through validation, which has to turn
  // it into a number for the name to be accepted.
  if (!f[XLFD_SPACING_INDEX].is ("*"))
    {
      lisp_value v = font_prop_validate (FONT_SPACING_INDEX, Qnil,
                                         intern_field (f[XLFD_SPACING_INDEX], false));
      if (!FIXNUMP (v))
        return -1;
      ASET (font, FONT_SPACING_INDEX, v);
    }
  name_field avg = f[XLFD_AVGWIDTH_INDEX];
  // The "~" marks a negative width; only the magnitude is kept, so "~70" is stored as 70.
  if (avg.len > 0 && avg.ptr[0] == '~')
    avg = { avg.ptr + 1, avg.len - 1 };
  lisp_value avgwidth = intern_field (avg, false);
  if (!NILP (avgwidth) && !FIXNUMP (avgwidth))
    return -1;
  ASET (font, FONT_AVGWIDTH_INDEX, avgwidth);
  return 0;
}

// The set of XLFD fields FROM..TO, as a bit mask.
constexpr unsigned
field_bits (int from, int to)
{
  // For 2..4 this is 31 & ~3 = 28, bits 2, 3 and 4. The ends are field numbers, at most 13, so the
  // shifts stay within 32 bits.
  return ((1u << (to + 1)) - 1) & ~((1u << from) - 1);
}
constexpr unsigned bit (int i) { return 1u << i; }

// Narrow the range [*FROM, *TO] of MASK to its bits inside it; false when
// none is left.
static bool
narrow_range (unsigned *mask, int *from, int *to)
{
  *mask &= field_bits (*from, *to);
  // Besides reporting failure, this guards the bit counts below, which are undefined for 0. As an
  // example, bits 0, 1, 5 and 12 narrowed to the range 2..8 leave bit 5, and the range becomes
  // 5..5.
  if (*mask == 0)
    return false;
  *from = __builtin_ctz (*mask);
  *to = 31 - __builtin_clz (*mask);
  return true;
}

// The shortened form: N fields, at least one a "*" standing for any
// number of fields.  Each field gets the range of XLFD fields it can be,
// from where it stands and from what it looks like; the ranges are then
// narrowed so that they keep the fields in order, and each field goes to
// the start of its range.
static int
parse_short_xlfd (const name_field *f, int n, lisp_value font)
{
  // An entity is accepted only from the full form, as a shortened name leaves fields open.
  if (FONT_ENTITY_P (font))
    return -1;
  lisp_value value[XLFD_LAST_INDEX];
  bool wild[XLFD_LAST_INDEX];
  bool any_wild = false;
  for (int i = 0; i < n; i++)
    {
      value[i] = Qnil;
      // A lone "*" is a wildcard and keeps a nil value. A longer field that begins with "*" is
      // refused, whereas one ending in "*" is kept as text and may be a registry.
      wild[i] = f[i].is ("*");
      if (wild[i])
        any_wild = true;
      else if (f[i].len > 0 && f[i].ptr[0] == '*')
        return -1;
      else
        value[i] = intern_field (f[i], false);
    }
  // Fewer than 14 fields with nothing to stand for the absent ones cannot be placed.
  if (!any_wild)
    return -1;

  int from_of[XLFD_LAST_INDEX], to_of[XLFD_LAST_INDEX];
  unsigned mask_of[XLFD_LAST_INDEX];
  int from = 0, to = XLFD_LAST_INDEX - n;
  for (int i = 0; i < n; i++, from++, to++)
    {
      unsigned position = field_bits (from, to);
      int rf = from, rt = to;
      unsigned mask = position;
      if (!wild[i])
        {
          lisp_value v = value[i];
          // Numbers are sorted by place and size. The last field of the name is the encoding, so
          // the 1 of "iso8859-1" is not taken for a size. Elsewhere 0 may be any of the numeric
          // fields, up to 48 is a pixel size, and a larger number is a point size, a resolution or
          // an average width.
          if (FIXNUMP (v))
            {
              intmax_t k = XFIXNUM (v);
              if (i + 1 == n)
                rf = rt = XLFD_ENCODING_INDEX, mask = bit (XLFD_ENCODING_INDEX);
              else if (k == 0)
                rf = XLFD_PIXEL_INDEX, rt = XLFD_AVGWIDTH_INDEX,
                mask = (bit (XLFD_PIXEL_INDEX) | bit (XLFD_POINT_INDEX) | bit (XLFD_RESX_INDEX)
                        | bit (XLFD_RESY_INDEX) | bit (XLFD_AVGWIDTH_INDEX));
              else if (k <= 48)
                rf = rt = XLFD_PIXEL_INDEX, mask = bit (XLFD_PIXEL_INDEX);
              else
                rf = XLFD_POINT_INDEX, rt = XLFD_AVGWIDTH_INDEX,
                mask = (bit (XLFD_POINT_INDEX) | bit (XLFD_RESX_INDEX) | bit (XLFD_RESY_INDEX)
                        | bit (XLFD_AVGWIDTH_INDEX));
            }
          else if (SBYTES (SYMBOL_NAME (v)) == 0)
            rf = XLFD_FOUNDRY_INDEX, rt = XLFD_ADSTYLE_INDEX,
            mask = bit (XLFD_FOUNDRY_INDEX) | bit (XLFD_ADSTYLE_INDEX);
          else if (i == 0)
            rf = rt = XLFD_FOUNDRY_INDEX, mask = bit (XLFD_FOUNDRY_INDEX);
          else if (i + 1 == n)
            {
              lisp_value name = SYMBOL_NAME (v);
              // The empty symbol was handled above, so there is a last byte to look at. A trailing
              // "*" may cover the encoding as well, which is why such a field can also be the
              // registry.
              if (SREF (name, SBYTES (name) - 1) == '*')
                rf = XLFD_REGISTRY_INDEX, rt = XLFD_ENCODING_INDEX,
                mask = bit (XLFD_REGISTRY_INDEX) | bit (XLFD_ENCODING_INDEX);
              else
                rf = rt = XLFD_ENCODING_INDEX, mask = bit (XLFD_ENCODING_INDEX);
            }
          else if (from <= XLFD_WEIGHT_INDEX && XLFD_WEIGHT_INDEX <= to
                   && font_style_to_value (FONT_WEIGHT_INDEX, v, false) >= 0)
            rf = rt = XLFD_WEIGHT_INDEX, mask = bit (XLFD_WEIGHT_INDEX);
          else if (from <= XLFD_SLANT_INDEX && XLFD_SLANT_INDEX <= to
                   && font_style_to_value (FONT_SLANT_INDEX, v, false) >= 0)
            rf = rt = XLFD_SLANT_INDEX, mask = bit (XLFD_SLANT_INDEX);
          else if (from <= XLFD_SWIDTH_INDEX && XLFD_SWIDTH_INDEX <= to
                   && font_style_to_value (FONT_WIDTH_INDEX, v, false) >= 0)
            rf = rt = XLFD_SWIDTH_INDEX, mask = bit (XLFD_SWIDTH_INDEX);
          else if (SBYTES (SYMBOL_NAME (v)) == 1
                   && memchr ("cmpd", SREF (SYMBOL_NAME (v), 0), 4))
            rf = rt = XLFD_SPACING_INDEX, mask = bit (XLFD_SPACING_INDEX);
          else
            rf = XLFD_FOUNDRY_INDEX, rt = XLFD_ENCODING_INDEX,
            mask = (bit (XLFD_FOUNDRY_INDEX) | bit (XLFD_FAMILY_INDEX) | bit (XLFD_ADSTYLE_INDEX)
                    | bit (XLFD_REGISTRY_INDEX));
          // What the field looks like and where it stands must agree; if no XLFD field satisfies
          // both, the name is refused.
          mask &= position;
          if (rf < from)
            rf = from;
          if (rt > to)
            rt = to;
          if (rf > rt || !narrow_range (&mask, &rf, &rt))
            return -1;
        }
      from_of[i] = rf, to_of[i] = rt, mask_of[i] = mask;
      // The field was pinned down more tightly than its position alone allowed, so later fields
      // start after its new lower end, and the ranges of earlier ones are pulled in by the loop
      // below.
      if (rf > from || rt < to)
        {
          from = rf;
          // Earlier fields must end before this one, and a field that is
          // not a wildcard must touch the field after it.
          int start_bound = rf - 1, end_bound = rt - 1;
          // Take "-*-courier-*-12-*", courier being no style word. It first gets family or
          // adstyle, 1..5. Then 12 is fixed at pixel size, 6, so the wildcard before it must end
          // by 5 and courier by 4, which rules out adstyle and leaves family.
          for (int j = i - 1; j >= 0; j--, start_bound--, end_bound--)
            {
              // A wildcard may stretch, so fields before it need only precede its start and are no
              // longer tied to the field being placed.
              if (wild[j])
                start_bound = from_of[j];
              else if (from_of[j] < start_bound)
                from_of[j] = start_bound;
              if (to_of[j] > end_bound)
                to_of[j] = end_bound;
              // The order of the two tests matters: narrow_range expects a range that is not
              // empty.
              if (from_of[j] > to_of[j] || !narrow_range (&mask_of[j], &from_of[j], &to_of[j]))
                return -1;
            }
        }
    }

  // Place each field at the start of its range.
  lisp_value prop[XLFD_LAST_INDEX];
  // XLFD fields that no field of the name reaches stay nil, meaning unspecified.
  for (int k = 0; k < XLFD_LAST_INDEX; k++)
    prop[k] = Qnil;
  int last = -1;
  for (int i = 0; i < n; i++)
    {
      int at = from_of[i];
      // Two fields may not share a place or run backwards.
      if (at <= last)
        return -1;
      // A gap is allowed only after a wildcard, which absorbs the skipped fields. A first field
      // that is not at the foundry fails too: "-12-*" would put 12 at the pixel size with nothing
      // to cover the six fields before it.
      if (at > last + 1 && (i == 0 || !wild[i - 1]))
        return -1;
      prop[at] = value[i];
      last = at;
    }
  // The name stops at its last field, so unless that is a wildcard it has to be the registry or
  // the encoding.
  if (!wild[n - 1] && last < XLFD_REGISTRY_INDEX)
    return -1;
  // The encoding is joined to the registry as text below, so a number is turned back into a
  // symbol.
  if (FIXNUMP (prop[XLFD_ENCODING_INDEX]))
    {
      char digits[32];
      int len = snprintf (digits, sizeof digits, "%jd", XFIXNUM (prop[XLFD_ENCODING_INDEX]));
      prop[XLFD_ENCODING_INDEX] = font_intern_prop (digits, len, true);
    }

  ASET (font, FONT_FOUNDRY_INDEX, prop[XLFD_FOUNDRY_INDEX]);
  ASET (font, FONT_FAMILY_INDEX, prop[XLFD_FAMILY_INDEX]);
  // A word reaches one of these three places only after font_style_to_value accepted it above;
  // wildcards left nil there and are skipped.
  for (int i = XLFD_WEIGHT_INDEX; i <= XLFD_SWIDTH_INDEX; i++)
    if (SYMBOLP (prop[i]) && !NILP (prop[i]))
      {
        int fprop = FONT_WEIGHT_INDEX + (i - XLFD_WEIGHT_INDEX);
        int style = font_style_to_value (fprop, prop[i], true);
        if (style >= 0)
          ASET (font, fprop, make_fixnum (style));
      }
  ASET (font, FONT_ADSTYLE_INDEX, prop[XLFD_ADSTYLE_INDEX]);
  lisp_value reg = prop[XLFD_REGISTRY_INDEX], enc = prop[XLFD_ENCODING_INDEX];
  if (!NILP (reg) || !NILP (enc))
    {
      // Either half may be absent and is then written as "*": a registry of "iso8859" alone gives
      // "iso8859-*".
      std::string text = NILP (reg) ? "*" : SSDATA (SYMBOL_NAME (reg));
      text += '-';
      text += NILP (enc) ? "*" : SSDATA (SYMBOL_NAME (enc));
      ASET (font, FONT_REGISTRY_INDEX, font_intern_prop (text.data (), ptrdiff_t (text.size ()),
                                                         true));
    }
  // Pixels win over points when both are present. Points arrive in tenths, so 120 is stored as the
  // float 12.0.
  if (FIXNUMP (prop[XLFD_PIXEL_INDEX]))
    ASET (font, FONT_SIZE_INDEX, prop[XLFD_PIXEL_INDEX]);
  else if (FIXNUMP (prop[XLFD_POINT_INDEX]))
    ASET (font, FONT_SIZE_INDEX, make_float (double (XFIXNUM (prop[XLFD_POINT_INDEX])) / 10.0));
  // The DPI is set only when both resolutions were placed, though the vertical one is what gets
  // stored.
  if (FIXNUMP (prop[XLFD_RESX_INDEX]) && FIXNUMP (prop[XLFD_RESY_INDEX]))
    ASET (font, FONT_DPI_INDEX, prop[XLFD_RESY_INDEX]);
  if (!NILP (prop[XLFD_SPACING_INDEX]))
    {
      lisp_value v = font_prop_validate (FONT_SPACING_INDEX, Qnil, prop[XLFD_SPACING_INDEX]);
      if (!FIXNUMP (v))
        return -1;
      ASET (font, FONT_SPACING_INDEX, v);
    }
  if (FIXNUMP (prop[XLFD_AVGWIDTH_INDEX]))
    ASET (font, FONT_AVGWIDTH_INDEX, prop[XLFD_AVGWIDTH_INDEX]);
  return 0;
}

// Chooses the form by the number of fields: 14 means the full form, fewer the shortened one, and
// none (no hyphen and no leading "*") is a failure.
static int
parse_xlfd_with_hint (const char *name, ptrdiff_t len, lisp_value font, int hint)
{
  name_field fields[XLFD_LAST_INDEX];
  int n = split_xlfd (name, len, hint, fields);
  if (n == XLFD_LAST_INDEX)
    return parse_full_xlfd (fields, name + len, font);
  if (n == 0)
    return -1;
  return parse_short_xlfd (fields, n, font);
}

int
font_parse_xlfd (const char *name, ptrdiff_t len, lisp_value font)
{
  if (len == 0)
    return -1;
  // The plain reading comes first. When the family has a hyphen, part of it lands in the weight
  // field, is no known style there and makes this fail; the hyphens are then counted and the
  // surplus is given to the family.
  if (parse_xlfd_with_hint (name, len, font, 0) == 0)
    return 0;
  int hyphens = 0;
  for (ptrdiff_t i = 0; i < len; i++)
    hyphens += name[i] == '-';
  // Up to 14 hyphens the hint would change nothing, so a second attempt would fail the same way.
  if (hyphens <= XLFD_LAST_INDEX)
    return -1;
  return parse_xlfd_with_hint (name, len, font, hyphens);
}

// ---- Writing XLFD names ----

// Append the name of symbol V to OUT, or "*" when V is nil or no symbol.
static void
append_name (std::string &out, lisp_value v)
{
  if (SYMBOLP (v) && !NILP (v))
    {
      lisp_value name = SYMBOL_NAME (v);
      out.append (SSDATA (name), size_t (SBYTES (name)));
    }
  else
    out += '*';
}

// Append "-" and the decimal digits of V.  Names are written often (every
// face realized asks for one), and the formatted output of the C library
// costs more than all the rest of a name.
static void
append_number (std::string &out, intmax_t v)
{
  char buf[24];
  // The buffer holds the hyphen and any 64-bit number with its sign. to_chars writes no
  // terminator, so the pointer it returns marks the end of the text.
  buf[0] = '-';
  out.append (buf, std::to_chars (buf + 1, buf + sizeof buf, v).ptr);
}

// The XLFD name of FONT at PIXEL_SIZE.
static std::string
unparse_xlfd (lisp_value font, int pixel_size)
{
  // Each branch below must write as many fields as its alternatives, with "*" for what is unknown;
  // otherwise the name would no longer have 14 fields and later ones would shift. Size and
  // resolution each account for two fields.
  std::string out;
  out.reserve (96);
  out += '-';
  append_name (out, AREF (font, FONT_FOUNDRY_INDEX));
  out += '-';
  append_name (out, AREF (font, FONT_FAMILY_INDEX));
  for (int prop = FONT_WEIGHT_INDEX; prop <= FONT_WIDTH_INDEX; prop++)
    {
      out += '-';
      lisp_value style = font_style_symbolic (font, prop, false);
      if (!SYMBOLP (style) || NILP (style))
        {
          out += '*';
          continue;
        }
      // These characters would break the name's syntax.
      lisp_value name = SYMBOL_NAME (style);
      for (ptrdiff_t i = 0; i < SBYTES (name); i++)
        if (char c = SSDATA (name)[i]; c != '-' && c != '?' && c != ',' && c != '"')
          out += c;
    }
  out += '-';
  append_name (out, AREF (font, FONT_ADSTYLE_INDEX));

  lisp_value size = AREF (font, FONT_SIZE_INDEX);
  if (INTEGERP (size))
    {
      // An integer size is in pixels. Zero, a negative number or a bignum too large for intmax_t
      // falls back on PIXEL_SIZE: size 0 with a pixel size of 13 is written "-13-*", the point
      // size being left open.
      intmax_t s = FIXNUMP (size) ? XFIXNUM (size) : 0;
      if (BIGNUMP (size) && !mpz_to_intmax (XBIGNUM (size)->value, &s))
        s = 0;
      if (s < 1)
        s = pixel_size;
      if (s >= 1)
        {
          append_number (out, s);
          out += "-*";
        }
      else
        out += "-*-*";
    }
  else if (FLOATP (size))
    {
      // Decipoints; a whole number (the usual case) is written directly,
      // anything else rounded as printf rounds.
      double tenths = XFLOAT_DATA (size) * 10;
      // Sizes in points leave the pixel field open, so 12.0 becomes "-*-120".
      out += "-*";
      // Negative zero passes the comparison with 0 but printf writes it with a sign, so it is sent
      // the slow way to keep the same text.
      if (tenths >= 0 && tenths < 1e15 && tenths == std::floor (tenths) && !std::signbit (tenths))
        append_number (out, intmax_t (tenths));
      else
        {
          // The largest double has 309 digits before the point, so the buffer cannot be overrun.
          char buf[400];
          snprintf (buf, sizeof buf, "-%.0f", tenths);
          out += buf;
        }
    }
  else
    out += "-*-*";

  lisp_value dpi = AREF (font, FONT_DPI_INDEX);
  if (FIXNUMP (dpi))
    {
      // One DPI is kept per font, and it is written for both the horizontal and the vertical
      // resolution.
      append_number (out, XFIXNUM (dpi));
      append_number (out, XFIXNUM (dpi));
    }
  else
    out += "-*-*";

  lisp_value spacing = AREF (font, FONT_SPACING_INDEX);
  if (FIXNUMP (spacing))
    {
      intmax_t v = XFIXNUM (spacing);
      // The named spacings act as upper bounds, tested in rising order: a number between two of
      // them takes the letter of the higher one, and anything above mono is written as "c".
      out += (v <= FONT_SPACING_PROPORTIONAL ? "-p" : v <= FONT_SPACING_DUAL ? "-d"
              : v <= FONT_SPACING_MONO ? "-m" : "-c");
    }
  else
    out += "-*";

  lisp_value avgwidth = AREF (font, FONT_AVGWIDTH_INDEX);
  if (FIXNUMP (avgwidth))
    append_number (out, XFIXNUM (avgwidth));
  else
    out += "-*";

  out += '-';
  lisp_value registry = AREF (font, FONT_REGISTRY_INDEX);
  if (SYMBOLP (registry) && !NILP (registry))
    {
      // Only the text added from here on is searched for a hyphen, since the earlier fields are
      // full of them. A registry without one is completed: "iso8859" and "iso8859*" both become
      // "iso8859*-*", and an empty one becomes "*-*".
      size_t at = out.size ();
      append_name (out, registry);
      if (out.find ('-', at) == std::string::npos)
        out += out.size () > at && out.back () == '*' ? "-*" : "*-*";
    }
  else
    out += "*-*";
  return out;
}

ptrdiff_t
font_unparse_xlfd (lisp_value font, int pixel_size, char *buf, ptrdiff_t size)
{
  std::string name = unparse_xlfd (font, pixel_size);
  // SIZE has to leave room for the terminator, so a name of 255 bytes needs 256. When it does not
  // fit, BUF is left untouched.
  if (ptrdiff_t (name.size ()) >= size)
    return -1;
  memcpy (buf, name.c_str (), name.size () + 1);
  return ptrdiff_t (name.size ());
}

char *
font_dynamic_unparse_xlfd (lisp_value font, int pixel_size)
{
  std::string name = unparse_xlfd (font, pixel_size);
  // The copy belongs to the caller, who must free it with xfree.
  char *p = static_cast<char *> (xmalloc (name.size () + 1));
  memcpy (p, name.c_str (), name.size () + 1);
  return p;
}

int
font_unparse_fcname (lisp_value font, int pixel_size, char *buf, int size)
{
  std::string name;
  char num[64];
  lisp_value family = AREF (font, FONT_FAMILY_INDEX);
  if (SYMBOLP (family) && !NILP (family))
    name.append (SSDATA (SYMBOL_NAME (family)), size_t (SBYTES (SYMBOL_NAME (family))));
  lisp_value sz = AREF (font, FONT_SIZE_INDEX);
  // An integer size counts only when positive, otherwise PIXEL_SIZE stands in. A float size is
  // handled first below, unless it truncates to 0 or less.
  int pixels = FIXNUMP (sz) && XFIXNUM (sz) > 0 ? int (XFIXNUM (sz)) : pixel_size;
  if (FLOATP (sz) && int (XFLOAT_DATA (sz)) > 0)
    {
      // Points are truncated, so 12.5 is written as 12. The hyphen separates the size from the
      // family and is dropped when there is no family.
      snprintf (num, sizeof num, name.empty () ? "%d" : "-%d", int (XFLOAT_DATA (sz)));
      name += num;
    }
  else if (pixels > 0)
    {
      snprintf (num, sizeof num, ":pixelsize=%d", pixels);
      name += num;
    }
  lisp_value foundry = AREF (font, FONT_FOUNDRY_INDEX);
  if (SYMBOLP (foundry) && !NILP (foundry))
    {
      name += ":foundry=";
      name.append (SSDATA (SYMBOL_NAME (foundry)), size_t (SBYTES (SYMBOL_NAME (foundry))));
    }
  // Indexed by the distance from FONT_WEIGHT_INDEX, so the order must match that of the
  // properties.
  static const char *const style_names[] = { "weight", "slant", "width" };
  for (int prop = FONT_WEIGHT_INDEX; prop <= FONT_WIDTH_INDEX; prop++)
    {
      lisp_value style = font_style_symbolic (font, prop, false);
      if (NILP (style))
        continue;
      name += ':';
      name += style_names[prop - FONT_WEIGHT_INDEX];
      name += '=';
      name.append (SSDATA (SYMBOL_NAME (style)), size_t (SBYTES (SYMBOL_NAME (style))));
    }
  if (FIXNUMP (AREF (font, FONT_DPI_INDEX)))
    {
      snprintf (num, sizeof num, ":dpi=%jd", XFIXNUM (AREF (font, FONT_DPI_INDEX)));
      name += num;
    }
  if (FIXNUMP (AREF (font, FONT_SPACING_INDEX)))
    {
      snprintf (num, sizeof num, ":spacing=%jd", XFIXNUM (AREF (font, FONT_SPACING_INDEX)));
      name += num;
    }
  // An average width of 0 marks a scalable font; an unset width writes nothing.
  if (FIXNUMP (AREF (font, FONT_AVGWIDTH_INDEX)))
    name += XFIXNUM (AREF (font, FONT_AVGWIDTH_INDEX)) == 0 ? ":scalable=true"
                                                            : ":scalable=false";
  // As with XLFD names, the terminator must fit too, and BUF is not touched on failure.
  if (int (name.size ()) >= size)
    return -1;
  memcpy (buf, name.c_str (), name.size () + 1);
  return int (name.size ());
}

// ---- Family-size-properties names and names of words ----

// Property words of the family-size-properties form.
static const char *const weight_words[] = {
  "thin", "ultra-light", "light", "semi-light", "book", "medium", "normal", "semibold",
  "demibold", "bold", "ultra-bold", "black", "heavy", "ultra-heavy",
};
static const char *const slant_words[] = { "roman", "italic", "oblique" };

// An exact match, case included: "bold" is found and "Bold" is not.
static bool
word_in (const name_field &w, const char *const *words, size_t count)
{
  for (size_t i = 0; i < count; i++)
    if (w.is (words[i]))
      return true;
  return false;
}

// Store style PROP named by the LEN bytes at TEXT, joining the table.
static void
set_style_word (lisp_value font, int prop, const char *text, ptrdiff_t len)
{
  // Unlike the check in the full XLFD form, this may add a word the style table does not have. A
  // negative answer leaves the property as it was.
  int style = font_style_to_value (prop, font_intern_prop (text, len, true), true);
  if (style >= 0)
    ASET (font, prop, make_fixnum (style));
}

// FAMILY-SIZE:PROP...: the family ends at FAMILY_END, the size (when
// SIZE_BEG) runs from there, and properties begin at the first ':'.
static int
parse_fcname (const char *name, const char *end, const char *family_end, const char *size_beg,
              lisp_value font)
{
  // "Courier-12:bold:antialias=false" sets the family Courier, the size 12.0 and the weight bold,
  // and leaves antialias for the extra properties. An empty family stays unset.
  if (family_end > name)
    ASET (font, FONT_FAMILY_INDEX, font_intern_prop (name, family_end - name, true));
  const char *p = family_end;
  if (size_beg)
    {
      const char *size_end = size_beg;
      while (size_end < end && *size_end != ':')
        size_end++;
      std::string text (size_beg, size_end);
      // The size is stored as a float and therefore means points, even when written as a whole
      // number.
      ASET (font, FONT_SIZE_INDEX, make_float (c_strtod (text.c_str (), nullptr)));
      p = size_end;
    }
  lisp_value extra = Qnil, extra_tail = Qnil;
  while (p < end && *p == ':')
    {
      const char *beg = p + 1;
      const char *stop = beg;
      while (stop < end && *stop != ':')
        stop++;
      // The search ends at the next ":", so an "=" of a later property is not mistaken for this
      // one's. A property without "=" must be one of the words known below, and others are
      // ignored.
      const char *eq = static_cast<const char *> (memchr (beg, '=', size_t (stop - beg)));
      if (!eq)
        {
          name_field w = { beg, stop - beg };
          if (word_in (w, weight_words, std::size (weight_words)))
            set_style_word (font, FONT_WEIGHT_INDEX, w.ptr, w.len);
          else if (word_in (w, slant_words, std::size (slant_words)))
            set_style_word (font, FONT_SLANT_INDEX, w.ptr, w.len);
          else if (w.is ("charcell"))
            ASET (font, FONT_SPACING_INDEX, make_fixnum (FONT_SPACING_CHARCELL));
          else if (w.is ("mono"))
            ASET (font, FONT_SPACING_INDEX, make_fixnum (FONT_SPACING_MONO));
          else if (w.is ("proportional"))
            ASET (font, FONT_SPACING_INDEX, make_fixnum (FONT_SPACING_PROPORTIONAL));
        }
      else
        {
          name_field keytext = { beg, eq - beg };
          lisp_value key;
          int idx;
          // Stored as the ordinary size: a numeric value is interned as an integer, which is what
          // marks a size as pixels.
          if (keytext.is ("pixelsize"))
            key = QCsize, idx = FONT_SIZE_INDEX;
          else
            {
              // The text starts one byte early, at the ":" that introduced the property, so the
              // symbol is spelled like a keyword, ":antialias" for "antialias=".
              key = font_intern_prop (beg - 1, eq - beg + 1, true);
              idx = get_font_prop_index (key);
            }
          lisp_value value = font_intern_prop (eq + 1, stop - eq - 1, false);
          if (idx >= FONT_FOUNDRY_INDEX && idx <= FONT_AVGWIDTH_INDEX)
            ASET (font, idx, font_prop_validate (idx, Qnil, value));
          else
            {
              // Keys without a slot of their own are gathered in the order written. The tail is
              // remembered so that each new cell is added at the end without walking the list.
              lisp_value cell = list1 (Fcons (key, value));
              if (NILP (extra_tail))
                extra = cell;
              else
                XSETCDR (extra_tail, cell);
              extra_tail = cell;
            }
        }
      // This is either the next ":" or the end of the name, so the loop goes on or stops there.
      p = stop;
    }
  // Each back end keeps the extra properties it knows.
  if (!NILP (extra))
    for (font_driver_list *l = global_font_drivers; l; l = l->next)
      if (l->driver->filter_properties)
        l->driver->filter_properties (font, extra);
  return 0;
}

// One row of the words form: WORD is the spelling looked for in the name, STYLE the spelling
// handed to set_style_word, and PROP the property it belongs to.
struct style_word
{
  const char *word;
  int prop;
  const char *style;
};

// Words of the words form, matched exactly.
static const style_word style_words[] = {
  { "Ultra-Light", FONT_WEIGHT_INDEX, "ultra-light" },
  { "Light", FONT_WEIGHT_INDEX, "light" },
  { "Book", FONT_WEIGHT_INDEX, "book" },
  { "Medium", FONT_WEIGHT_INDEX, "medium" },
  { "Semi-Bold", FONT_WEIGHT_INDEX, "semi-bold" },
  { "Bold", FONT_WEIGHT_INDEX, "bold" },
  { "Italic", FONT_SLANT_INDEX, "italic" },
  { "Oblique", FONT_SLANT_INDEX, "oblique" },
  { "Semi-Condensed", FONT_WIDTH_INDEX, "semi-condensed" },
  { "Condensed", FONT_WIDTH_INDEX, "condensed" },
};

// Whether the byte at P (after NAME) is a separating space: one that no
// backslash escapes.
static bool
separator_at (const char *name, const char *p)
{
  return *p == ' ' && !(p > name && p[-1] == '\\');
}

// FAMILY STYLE-WORD... SIZE.
static int
parse_words (const char *name, const char *end, lisp_value font)
{
  // The name is read from its right end. In "DejaVu Sans Bold Italic 12" the digits give the size
  // 12.0, Italic and Bold give slant and weight, and Sans, being no style word, ends the family
  // "DejaVu Sans".
  const char *p = end;
  while (p > name && p[-1] >= '0' && p[-1] <= '9')
    p--;
  lisp_value size = Qnil;
  // Digits are a size only when they stand alone; in "Foo12" they remain part of the family.
  if (p < end && (p == name || p[-1] == ' '))
    {
      std::string text (p, end);
      size = make_float (c_strtod (text.c_str (), nullptr));
      end = p;
    }
  const char *style[3] = { nullptr, nullptr, nullptr };
  const char *q = end;
  const char *family_end = nullptr;
  while (q > name)
    {
      while (q > name && separator_at (name, q - 1))
        q--;
      if (q == name)
        break;
      const char *word_end = q;
      while (q > name && !separator_at (name, q - 1))
        q--;
      name_field w = { q, word_end - q };
      const style_word *hit = nullptr;
      for (const style_word &sw : style_words)
        if (w.is (sw.word))
          {
            hit = &sw;
            break;
          }
      // The first word from the right that is no style word closes the family. Whatever is to its
      // left belongs to the family as well, even a style word: "Bold Foo" is a family.
      if (!hit)
        {
          family_end = word_end;
          break;
        }
      // Since the scan runs backwards, keeping the first hit means the rightmost word wins: "Light
      // Bold" is bold.
      if (!style[hit->prop - FONT_WEIGHT_INDEX])
        style[hit->prop - FONT_WEIGHT_INDEX] = hit->style;
    }
  // Still null when the name held nothing but style words and a size; the family is then left
  // unset.
  if (family_end)
    ASET (font, FONT_FAMILY_INDEX, font_intern_prop (name, family_end - name, true));
  if (!NILP (size))
    ASET (font, FONT_SIZE_INDEX, size);
  for (int i = 0; i < 3; i++)
    if (style[i])
      set_style_word (font, FONT_WEIGHT_INDEX + i, style[i], ptrdiff_t (strlen (style[i])));
  return 0;
}

int
font_parse_name (const char *name, ptrdiff_t len, lisp_value font)
{
  if (len == 0)
    return -1;
  // A leading hyphen or a wildcard anywhere selects the XLFD parser, with no fallback to the other
  // forms if that fails.
  if (name[0] == '-' || memchr (name, '*', size_t (len)) || memchr (name, '?', size_t (len)))
    return font_parse_xlfd (name, len, font);
  const char *end = name + len;
  for (const char *p = name; p < end; p++)
    {
      // The escaped byte is stepped over, so a ":" or "-" after a backslash does not end the
      // family.
      if (*p == '\\')
        {
          p++;
          continue;
        }
      if (*p == ':')
        return parse_fcname (name, end, p, nullptr, font);
      if (*p == '-')
        {
          // A hyphen starts the size only if digits, with at most one point, run from it to a ":"
          // or the end. In "Foo-Bar-12" the first hyphen fails this test and stays in the family,
          // and the second one ends it.
          const char *q = p + 1;
          bool point = false;
          for (; q < end && *q != ':'; q++)
            if (*q == '.' && !point)
              point = true;
            else if (*q < '0' || *q > '9')
              break;
          if (q == end || *q == ':')
            return parse_fcname (name, end, p, p + 1, font);
        }
    }
  return parse_words (name, end, font);
}

lisp_value
font_spec_from_name (lisp_value name)
{
  CHECK_STRING (name);
  lisp_value spec = font_make_spec ();
  held_bytes bytes (name);
  // A name that cannot be parsed answers nil instead of signalling; the half-filled spec is
  // dropped.
  if (font_parse_name (bytes.c_str (), bytes.size (), spec) < 0)
    return Qnil;
  // The name as given is recorded beside the parsed fields, under both keys.
  font_put_extra (spec, QCname, name);
  font_put_extra (spec, QCuser_spec, name);
  return spec;
}

lisp_value
font_get_name (lisp_value font_object)
{
  eassert (FONT_OBJECT_P (font_object));
  return AREF (font_object, FONT_NAME_INDEX);
}

int
font_parse_family_registry (lisp_value family, lisp_value registry, lisp_value spec)
{
  // A family already in SPEC is kept and the FAMILY argument is then ignored, whereas a REGISTRY
  // argument replaces the one in SPEC.
  if (!NILP (family) && NILP (AREF (spec, FONT_FAMILY_INDEX)))
    {
      CHECK_STRING (family);
      held_bytes f (family);
      const char *p0 = f.c_str ();
      const char *dash = static_cast<const char *> (memchr (p0, '-', size_t (f.size ())));
      if (dash)
        {
          // "adobe-courier" gives the foundry adobe and the family courier. A foundry already in
          // SPEC is kept, and one beginning with "*" is treated as unspecified. Only the first
          // hyphen splits, so later ones stay in the family.
          if (dash > p0 && *p0 != '*' && NILP (AREF (spec, FONT_FOUNDRY_INDEX)))
            Ffont_put (spec, QCfoundry, font_intern_prop (p0, dash - p0, true));
          const char *rest = dash + 1;
          Ffont_put (spec, QCfamily, font_intern_prop (rest, p0 + f.size () - rest, true));
        }
      else
        ASET (spec, FONT_FAMILY_INDEX, Fintern (family, Qnil));
    }
  if (!NILP (registry))
    {
      CHECK_STRING (registry);
      std::string r (SSDATA (registry), size_t (SBYTES (registry)));
      // Completed as unparse_xlfd does it: "iso8859" becomes "iso8859*-*" and an empty string
      // "*-*". Downcasing before interning makes spellings that differ in case share one symbol.
      if (r.find ('-') == std::string::npos)
        r += !r.empty () && r.back () == '*' ? "-*" : "*-*";
      lisp_value text = Fdowncase (make_string (r.data (), ptrdiff_t (r.size ())));
      ASET (spec, FONT_REGISTRY_INDEX, Fintern (text, Qnil));
    }
  return 0;
}

// ---- Registries and charsets ----

lisp_value
find_font_encoding (lisp_value name)
{
  for (lisp_value tail = Vfont_encoding_alist; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value elt = XCAR (tail);
      if (!CONSP (elt) || !STRINGP (XCAR (elt)))
        continue;
      lisp_value enc = XCDR (elt);
      // The value is a charset symbol or a cons starting with one. Entries whose charset is not
      // defined are passed over, so a later pattern can still match; the first usable match wins.
      bool usable = (SYMBOLP (enc) && !NILP (charset_symbol_attributes (enc)))
                    || (CONSP (enc) && SYMBOLP (XCAR (enc))
                        && !NILP (charset_symbol_attributes (XCAR (enc))));
      if (usable && fast_string_match_internal (XCAR (elt), name, standard_canon_table ()) >= 0)
        return enc;
    }
  return Qnil;
}

int
font_registry_charsets (lisp_value registry, charset **encoding, charset **repertory)
{
  lisp_value registry_name = SYMBOL_NAME (registry);
  for (lisp_value tail = font_charset_alist; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value entry = XCAR (tail);
      lisp_value key = SYMBOL_NAME (XCAR (entry));
      // Case is ignored in the comparison, and the lengths must agree so that a key is not matched
      // by a mere prefix.
      if (SBYTES (key) != SBYTES (registry_name)
          || c_strncasecmp (SSDATA (key), SSDATA (registry_name), size_t (SBYTES (key))) != 0)
        continue;
      lisp_value ids = XCDR (entry);
      // An entry with no ids records an earlier failure, which saves searching the patterns again.
      // ENCODING and REPERTORY are not set in that case.
      if (NILP (ids))
        return -1;
      *encoding = CHARSET_FROM_ID (int (XFIXNUM (XCAR (ids))));
      // REPERTORY may be null when the caller does not want it. A negative id means that no
      // repertory is known and is answered as a null pointer.
      if (repertory)
        {
          intmax_t rep = XFIXNUM (XCDR (ids));
          *repertory = rep < 0 ? nullptr : CHARSET_FROM_ID (int (rep));
        }
      return 0;
    }

  // Answers -1 for anything that does not name a charset; real ids are taken to be 0 or more.
  auto id_of = [] (lisp_value symbol) {
    return SYMBOLP (symbol) && !NILP (charset_symbol_attributes (symbol))
           ? int (XFIXNUM (AREF (charset_symbol_attributes (symbol), charset_id))) : -1;
  };
  lisp_value val = find_font_encoding (registry_name);
  int encoding_id = -1, repertory_id = -1;
  bool ok = false;
  if (SYMBOLP (val) && id_of (val) >= 0)
    {
      // A bare symbol serves as both encoding and repertory.
      encoding_id = repertory_id = id_of (val);
      ok = true;
    }
  else if (CONSP (val) && id_of (XCAR (val)) >= 0)
    {
      encoding_id = id_of (XCAR (val));
      // (ENCODING) alone is usable without a repertory. If a second element is present it must
      // name a charset too, or the whole entry counts as unusable.
      if (NILP (XCDR (val)))
        ok = true;
      else if (id_of (XCDR (val)) >= 0)
        repertory_id = id_of (XCDR (val)), ok = true;
    }
  // Failures are recorded as well as hits. A registry is thus looked up once, and a later change
  // to Vfont_encoding_alist does not alter the answer for it.
  lisp_value entry = Fcons (registry, ok ? Fcons (make_fixnum (encoding_id),
                                                   make_fixnum (repertory_id)) : Qnil);
  font_charset_alist = nconc2 (font_charset_alist, list1 (entry));
  if (!ok)
    return -1;
  *encoding = CHARSET_FROM_ID (encoding_id);
  if (repertory)
    *repertory = repertory_id < 0 ? nullptr : CHARSET_FROM_ID (repertory_id);
  return 0;
}

// ---- font-xlfd-name ----

// NAME with every run of wildcard fields "-*-*..." folded to one "-*".
static std::string
fold_wildcards (std::string name)
{
  // AT is not moved past a match, so a run of any length shrinks in place: "-*-*-*-r" becomes
  // "-*-*-r" and then "-*-r".
  size_t at = 0;
  while ((at = name.find ("-*-*", at)) != std::string::npos)
    name.erase (at + 2, 2);
  return name;
}

DEFUN ("font-xlfd-name", Ffont_xlfd_name, Sfont_xlfd_name, 1, 3, 0,
       doc: /* Return XLFD name of FONT.
FONT is a font-spec, font-entity, or font-object.
If the name is too long for XLFD (maximum 255 chars), return nil.
If the 2nd optional arg FOLD-WILDCARDS is non-nil,
the consecutive wildcards are folded into one.
If the 3rd optional arg LONGEST-NAME is non-nil,
the name is not limited to the XLFD maximum length.  */)
  (lisp_value font, lisp_value fold_wildcards_arg, lisp_value longest_name)
{
  CHECK_FONT (font);
  int pixel_size = 0;
  if (FONT_OBJECT_P (font))
    {
      lisp_value name = AREF (font, FONT_NAME_INDEX);
      // A font object that already carries an XLFD name answers with it, and the length limit is
      // not applied. Other names are replaced by one built from the properties.
      if (STRINGP (name) && SBYTES (name) > 0 && SREF (name, 0) == '-')
        {
          if (NILP (fold_wildcards_arg))
            return name;
          std::string folded = fold_wildcards (std::string (SSDATA (name),
                                                            size_t (SBYTES (name))));
          // The folded copy keeps the multibyte flag of the original, so its bytes are read the
          // same way.
          return make_specified_string (folded.data (), -1, ptrdiff_t (folded.size ()),
                                        STRING_MULTIBYTE (name));
        }
      // Used by unparse_xlfd when the size property is below 1.
      pixel_size = XFONT_OBJECT (font)->data.pixel_size;
    }
  std::string name = unparse_xlfd (font, pixel_size);
  // A name as long as the XLFD allows, unless the caller asks for any.
  if (NILP (longest_name) && name.size () >= 256)
    return Qnil;
  // Folding comes after the length test, so a name that is too long answers nil even if folding
  // would have shortened it.
  if (!NILP (fold_wildcards_arg))
    name = fold_wildcards (std::move (name));
  return make_string (name.data (), ptrdiff_t (name.size ()));
}

void
register_font_name_primitives (void)
{
  // The cache is reachable only through this static variable, so the collector has to be told of
  // it before any entries are added.
  staticpro (&font_charset_alist);
  font_charset_alist = Qnil;
  defsubr (&Sfont_xlfd_name);
}
