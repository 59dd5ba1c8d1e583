// The XBM reader: monochrome bitmaps written as a source-code array
// declaration (bytes, or the older layout of 16-bit values), or given from
// Lisp as raw bits with `:data-width' and `:data-height'.  Bits are
// stored least significant first: bit 0 of a byte is its leftmost pixel.

#include <climits>
#include <cstring>
#include <string>
#include <string_view>

#include "portability/c_ctype.h"
#include "images/image_loaders.h"
#include "images/native_image.h"

namespace {

// ---- Tokens ----

enum xbm_token : int
{
  XBM_TK_EOF = 0,
  // Below 256: the character itself.
  XBM_TK_IDENT = 256,
  XBM_TK_NUMBER,
  XBM_TK_OVERFLOW,   // a number beyond a signed 32-bit integer
};

// Identifiers longer than this are cut (the rest is still read).
constexpr size_t XBM_MAX_IDENT = 1023;

bool
xbm_blank_p (unsigned char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A scanner over the text of an XBM file.
struct xbm_scanner
{
  const char *s, *end;
  std::string ident;   // the last identifier
  intmax_t value = 0;  // the last number

  // Skip blanks and comments; then the next token.
  int
  next ()
  {
    s = skip_c_blanks (s, end);
    if (s == end)
      return XBM_TK_EOF;
    unsigned char c = *s;
    if (c_isalpha (c) || c == '_')
      {
        const char *start = s;
        while (s < end && (c_isalnum (*s) || *s == '_'))
          s++;
        ident.assign (start, std::min (size_t (s - start), XBM_MAX_IDENT));
        return XBM_TK_IDENT;
      }
    if (c_isdigit (c))
      return number ();
    if (c == '\'')
      return char_literal ();
    s++;
    return c;
  }

private:
  // Accumulate DIGIT in BASE; false once the value leaves 32 bits.
  bool
  accumulate (int base, int digit)
  {
    value = value * base + digit;
    return value <= INT_MAX;
  }

  int
  number ()
  {
    int base = 10;
    value = 0;
    if (*s == '0')
      {
        s++;
        base = 8;
        if (s < end && (*s == 'x' || *s == 'X'))
          {
            s++;
            base = 16;
          }
      }
    bool fits = true;
    for (; s < end; s++)
      {
        int d = c_hex_digit_value (*s);
        if (d < 0 || d >= base)
          break;
        if (fits)
          fits = accumulate (base, d);
      }
    return fits ? XBM_TK_NUMBER : XBM_TK_OVERFLOW;
  }

  // 'x' with a backslash and hexadecimal digits: '\xHH'.  Any other use
  // of a quote ends the input.
  int
  char_literal ()
  {
    if (end - s < 4 || s[1] != '\\' || s[2] != 'x')
      {
        s = end;
        return XBM_TK_EOF;
      }
    s += 3;
    value = 0;
    bool fits = true;
    const char *digits = s;
    for (; s < end && c_hex_digit_value (*s) >= 0 && c_hex_digit_value (*s) < 16; s++)
      if (fits)
        fits = accumulate (16, c_hex_digit_value (*s));
    if (s == digits || s == end || *s != '\'')
      {
        s = end;
        return XBM_TK_EOF;
      }
    s++;
    return fits ? XBM_TK_NUMBER : XBM_TK_OVERFLOW;
  }
};

// The define lines: "#define NAME_width W" and "#define NAME_height H",
// read into *WIDTH and *HEIGHT (-1 when missing).  Leaves the scanner on
// the first token after them, in *TOKEN.
bool
xbm_read_header (xbm_scanner &sc, int *token, int *width, int *height)
{
  *width = *height = -1;
  int t = sc.next ();
  while (t == '#')
    {
      if (sc.next () != XBM_TK_IDENT || sc.ident != "define" || sc.next () != XBM_TK_IDENT)
        return false;
      std::string name = sc.ident;
      if (sc.next () != XBM_TK_NUMBER)
        return false;
      size_t underscore = name.rfind ('_');
      std::string_view key = underscore == std::string::npos
                               ? std::string_view (name)
                               : std::string_view (name).substr (underscore + 1);
      if (key == "width")
        *width = int (sc.value);
      else if (key == "height")
        *height = int (sc.value);
      t = sc.next ();
    }
  *token = t;
  return true;
}

} // namespace

const char *
skip_c_blanks (const char *s, const char *end)
{
  for (;;)
    {
      while (s < end && xbm_blank_p (*s))
        s++;
      if (end - s < 2 || s[0] != '/' || s[1] != '*')
        return s;
      const char *close = static_cast<const char *> (memmem (s + 2, size_t (end - s - 2), "*/", 2));
      s = close ? close + 2 : end;
    }
}

bool
xbm_read_bitmap_data (struct frame *f, std::string_view text, int *width, int *height,
                      std::string *bits, bool suppress)
{
  xbm_scanner sc { text.data (), text.data () + text.size (), {}, 0 };
  int t;
  if (!xbm_read_header (sc, &t, width, height))
    return false;
  if (*width < 1 || *height < 1 || !check_image_size (f, *width, *height))
    {
      if (!suppress)
        image_error (invalid_image_size_message);
      return false;
    }
  if (!bits)
    return true;

  // static [unsigned] char NAME[] = {  or  static short NAME[] = {
  auto ident = [&] (const char *word) { return t == XBM_TK_IDENT && sc.ident == word; };
  if (!ident ("static"))
    return false;
  t = sc.next ();
  bool x10 = false;
  if (ident ("unsigned"))
    {
      t = sc.next ();
      if (!ident ("char"))
        return false;
    }
  else if (ident ("short"))
    x10 = true;
  else if (!ident ("char"))
    return false;
  if (sc.next () != XBM_TK_IDENT || sc.next () != '[' || sc.next () != ']'
      || sc.next () != '=' || sc.next () != '{')
    return false;

  ptrdiff_t row_bytes = (*width + 7) / 8;
  bits->assign (size_t (row_bytes) * size_t (*height), '\0');
  unsigned char *out = reinterpret_cast<unsigned char *> (bits->data ());
  // Each value is followed by a comma or, after the last, a brace.
  auto value_then_separator = [&] () {
    if (sc.next () != XBM_TK_NUMBER)
      return false;
    int sep = sc.next ();
    return sep == ',' || sep == '}';
  };
  if (x10)
    {
      // Each row is whole 16-bit values, low byte first; the high byte
      // of a row's last value is padding when the width ends in its low
      // byte.
      for (int y = 0; y < *height; y++)
        for (ptrdiff_t i = 0; i < row_bytes; i += 2)
          {
            if (!value_then_separator ())
              return false;
            out[y * row_bytes + i] = (unsigned char) (sc.value & 0xFF);
            if (i + 1 < row_bytes)
              out[y * row_bytes + i + 1] = (unsigned char) ((sc.value >> 8) & 0xFF);
          }
    }
  else
    for (size_t i = 0; i < bits->size (); i++)
      {
        if (!value_then_separator ())
          return false;
        out[i] = (unsigned char) (sc.value & 0xFF);
      }
  return true;
}

bool
xbm_header_p (std::string_view text)
{
  int width, height;
  return xbm_read_bitmap_data (nullptr, text, &width, &height, nullptr, true);
}

// ---- Loading ----

// Make IMG's pixels of BITS (rows of (width + 7) / 8 bytes) in its
// foreground and background: the face's, or the spec's colours.  With
// SETS_BACKGROUND a `:background' also becomes the image's background.
static bool
xbm_make_pixmap (struct frame *f, image *img, const unsigned char *bits,
                 bool sets_background)
{
  unsigned long foreground, background;
  image_spec_colors (f, img, &foreground, &background, sets_background);
  img->pixmap = ns_image_from_XBM (bits, img->width, img->height, foreground, background);
  return img->pixmap != nullptr;
}

// Load the XBM file TEXT into IMG.
static bool
xbm_load_image (struct frame *f, image *img, std::string_view text)
{
  std::string bits;
  if (!xbm_read_bitmap_data (f, text, &img->width, &img->height, &bits, false))
    {
      image_error ("Error loading XBM image `%s'", img->spec);
      return false;
    }
  if (!xbm_make_pixmap (f, img, reinterpret_cast<const unsigned char *> (bits.data ()), true))
    {
      image_clear_image (f, img);
      image_error ("Unable to create X pixmap for `%s'", img->spec);
      return false;
    }
  return true;
}

// The raw bits of DATA for WIDTH x HEIGHT into *BITS, rows of
// (WIDTH + 7) / 8 bytes; false when DATA holds fewer (a `:stride' smaller
// than the rounded width passes validation with too few bytes).
static bool
xbm_raw_bits (lisp_value data, int width, int height, std::string *bits)
{
  size_t row_bytes = size_t (width + 7) / 8;
  size_t total = row_bytes * size_t (height);
  if (VECTORP (data))
    {
      if (ASIZE (data) < height)
        return false;
      bits->clear ();
      bits->reserve (total);
      for (int y = 0; y < height; y++)
        {
          lisp_value row = AREF (data, y);
          const char *p;
          size_t n;
          if (STRINGP (row))
            p = SSDATA (row), n = size_t (SBYTES (row));
          else if (BOOL_VECTOR_P (row))
            p = reinterpret_cast<const char *> (bool_vector_uchar_data (row)),
            n = size_t (bool_vector_size (row) + 7) / 8;
          else
            return false;
          if (n < row_bytes)
            return false;
          bits->append (p, row_bytes);
        }
      return true;
    }
  const char *p;
  size_t n;
  if (STRINGP (data))
    p = SSDATA (data), n = size_t (SBYTES (data));
  else if (BOOL_VECTOR_P (data))
    p = reinterpret_cast<const char *> (bool_vector_uchar_data (data)),
    n = size_t (bool_vector_size (data) + 7) / 8;
  else
    return false;
  if (n < total)
    return false;
  bits->assign (p, total);
  return true;
}

bool
xbm_load (struct frame *f, image *img)
{
  lisp_value file = image_spec_value (img->spec, QCfile);
  if (STRINGP (file))
    {
      image_bytes contents;
      return slurp_image (file, &contents, "XBM") && xbm_load_image (f, img, contents);
    }

  lisp_value data = image_spec_value (img->spec, QCdata);
  if (STRINGP (data)
      && xbm_header_p (std::string_view (SSDATA (data), size_t (SBYTES (data)))))
    {
      std::string text (SSDATA (data), size_t (SBYTES (data)));
      return xbm_load_image (f, img, text);
    }

  // Raw bits, copied before colours are looked up (which may run Lisp).
  lisp_value w = image_spec_value (img->spec, QCdata_width);
  lisp_value h = image_spec_value (img->spec, QCdata_height);
  img->width = FIXNUMP (w) ? int (XFIXNUM (w)) : 0;
  img->height = FIXNUMP (h) ? int (XFIXNUM (h)) : 0;
  std::string bits;
  if (!check_image_size (f, img->width, img->height)
      || !xbm_raw_bits (data, img->width, img->height, &bits))
    {
      image_error (invalid_image_size_message);
      return false;
    }
  if (!xbm_make_pixmap (f, img, reinterpret_cast<const unsigned char *> (bits.data ()), false))
    {
      image_error ("Unable to create pixmap for XBM image `%s'", img->spec);
      image_clear_image (f, img);
      return false;
    }
  return true;
}

void
syms_of_image_xbm (void)
{
  DEFSYM (QCforeground, ":foreground");
  DEFSYM (QCbackground, ":background");
  DEFSYM (QCdata_width, ":data-width");
  DEFSYM (QCdata_height, ":data-height");
}
