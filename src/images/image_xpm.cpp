// The XPM 3 reader: colour pixmaps written as a source-code array of
// strings: a header string (width, height, colours, characters per
// pixel), one string per colour (keys s, m, g4, g, c with their values)
// and one string per row.

#include <climits>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "faces_fonts/xfaces.h"
#include "images/image_loaders.h"
#include "images/native_image.h"
#include "lisp_library/fns.h"
#include "portability/c_ctype.h"
#include "portability/c_strcase.h"

namespace {

enum xpm_token : int
{
  XPM_TK_EOF = 0,
  // Below 256: the character itself.
  XPM_TK_IDENT = 256,
  XPM_TK_STRING,
};

// The colour keys in index order; a later key is a better match for a
// colour display.
enum xpm_color_key : int
{
  XPM_COLOR_KEY_S,   // a symbolic name
  XPM_COLOR_KEY_M,   // monochrome
  XPM_COLOR_KEY_G4,  // four-level grey
  XPM_COLOR_KEY_G,   // grey
  XPM_COLOR_KEY_C,   // colour
};
constexpr std::string_view xpm_color_key_strings[] = { "s", "m", "g4", "g", "c" };

// Strings longer than this (the header, a colour line) make the file
// invalid.
constexpr size_t XPM_MAX_LINE = 1024;

bool
xpm_ident_char_p (unsigned char c, bool first)
{
  return c_isalpha (c) || c == '_' || c == '+' || c == '-' || (!first && c_isdigit (c));
}

// A scanner over the text of an XPM file.
struct xpm_scanner
{
  const char *s, *end;
  std::string_view text;  // an identifier's or a string's bytes

  int
  next ()
  {
    s = skip_c_blanks (s, end);
    if (s == end)
      return XPM_TK_EOF;
    const char *start = s;
    if (xpm_ident_char_p (*s, true))
      {
        while (s < end && xpm_ident_char_p (*s, false))
          s++;
        text = std::string_view (start, size_t (s - start));
        return XPM_TK_IDENT;
      }
    if (*s == '"')
      {
        // No escapes; an unterminated string runs to the end.
        const char *close = static_cast<const char *> (memchr (s + 1, '"', size_t (end - s - 1)));
        text = std::string_view (s + 1, size_t ((close ? close : end) - s - 1));
        s = close ? close + 1 : end;
        return XPM_TK_STRING;
      }
    return (unsigned char) *s++;
  }

  bool ident (const char *word) { return next () == XPM_TK_IDENT && text == word; }
  bool chars (const char *cs)
  {
    for (; *cs; cs++)
      if (next () != (unsigned char) *cs)
        return false;
    return true;
  }
};

// The next decimal integer of S from *POS: optional blanks and sign, at
// least one digit, within 32 bits, followed by the end or a blank.  -1
// when there is none (and *POS stays).
int
xpm_str_to_int (std::string_view s, size_t *pos)
{
  size_t i = *pos;
  while (i < s.size () && (s[i] == ' ' || ('\t' <= s[i] && s[i] <= '\r')))
    i++;
  bool negative = false;
  if (i < s.size () && (s[i] == '+' || s[i] == '-'))
    negative = s[i++] == '-';
  size_t digits = i;
  intmax_t value = 0;
  for (; i < s.size () && c_isdigit (s[i]); i++)
    {
      value = value * 10 + (s[i] - '0');
      if (value > intmax_t (INT_MAX) + 1)
        return -1;
    }
  if (i == digits || (i < s.size () && !(s[i] == ' ' || ('\t' <= s[i] && s[i] <= '\r'))))
    return -1;
  value = negative ? -value : value;
  if (value > INT_MAX || value < INT_MIN)
    return -1;
  *pos = i;
  return int (value);
}

// The key that S names, or -1.
int
xpm_color_key (std::string_view s)
{
  for (int i = 0; i < int (std::size (xpm_color_key_strings)); i++)
    if (s == xpm_color_key_strings[i])
      return i;
  return -1;
}

// A colour table entry: a pixel (0xRRGGBB), or transparent.
struct xpm_color
{
  unsigned long pixel = 0;
  bool transparent = false;
};

// The colours by their pixel characters: indexed directly with one
// character a pixel, hashed otherwise.
class xpm_color_table
{
public:
  explicit xpm_color_table (int chars_per_pixel) : direct_ (chars_per_pixel == 1) {}

  void
  put (std::string_view key, xpm_color c)
  {
    if (direct_)
      {
        by_byte_[(unsigned char) key[0]] = c;
        known_[(unsigned char) key[0]] = true;
      }
    else
      by_name_[std::string (key)] = c;
  }
  // The colour of KEY, or null when it has none.
  const xpm_color *
  get (std::string_view key) const
  {
    if (direct_)
      return known_[(unsigned char) key[0]] ? &by_byte_[(unsigned char) key[0]] : nullptr;
    auto it = by_name_.find (std::string (key));
    return it == by_name_.end () ? nullptr : &it->second;
  }

private:
  bool direct_;
  xpm_color by_byte_[256];
  bool known_[256] = {};
  std::unordered_map<std::string, xpm_color> by_name_;
};

// COLOR looked up as a colour name: "None" in any case is transparent.
bool
xpm_lookup_color (struct frame *f, const std::string &color, xpm_color *out)
{
  if (c_strcasecmp (color.c_str (), "None") == 0)
    {
      out->transparent = true;
      return true;
    }
  color_value c;
  if (!image_defined_color (f, color.c_str (), &c))
    return false;
  out->pixel = (unsigned long) (c.red >> 8) << 16 | (c.green >> 8) << 8 | c.blue >> 8;
  return true;
}

// The best colour key for F's display: every frame that shows images
// here shows colour.
int
xpm_best_key (struct frame *)
{
  return XPM_COLOR_KEY_C;
}

// The words of LINE separated by blanks and tabs.
std::vector<std::string_view>
xpm_words (std::string_view line)
{
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size ())
    {
      while (i < line.size () && (line[i] == ' ' || line[i] == '\t'))
        i++;
      size_t start = i;
      while (i < line.size () && line[i] != ' ' && line[i] != '\t')
        i++;
      if (i > start)
        words.push_back (line.substr (start, i - start));
    }
  return words;
}

// Parse the XPM text into IMG; false at the first thing out of place.
bool
xpm_parse (struct frame *f, image *img, std::string_view text, lisp_value color_symbols)
{
  constexpr std::string_view magic = "/* XPM */";
  if (text.size () < magic.size () || text.substr (0, magic.size ()) != magic)
    return false;
  xpm_scanner sc { text.data () + magic.size (), text.data () + text.size (), {} };
  // "static char *NAME[] = {", or "static const char" as some writers put it.
  if (!sc.ident ("static"))
    return false;
  int t = sc.next ();
  if (t == XPM_TK_IDENT && sc.text == "const")
    t = sc.next ();
  if (t != XPM_TK_IDENT || sc.text != "char" || !sc.chars ("*")
      || sc.next () != XPM_TK_IDENT || !sc.chars ("[]={") || sc.next () != XPM_TK_STRING
      || sc.text.size () >= XPM_MAX_LINE)
    return false;

  size_t pos = 0;
  std::string_view header = sc.text;
  int width = xpm_str_to_int (header, &pos);
  int height = xpm_str_to_int (header, &pos);
  int num_colors = xpm_str_to_int (header, &pos);
  int chars_per_pixel = xpm_str_to_int (header, &pos);
  if (width < 1 || height < 1 || num_colors < 1 || chars_per_pixel < 1)
    return false;
  if (!check_image_size (f, width, height))
    {
      image_error (invalid_image_size_message);
      return false;
    }
  img->pixmap = ns_image_for_XPM (width, height, 0);
  if (!img->pixmap)
    {
      image_error ("Unable to allocate NSImage for XPM pixmap");
      image_error ("Image too large");
      return false;
    }
  if (sc.next () != ',')
    return false;

  int best_key = xpm_best_key (f);
  xpm_color_table table (chars_per_pixel);
  size_t cpp = size_t (chars_per_pixel);
  for (int i = 0; i < num_colors; i++)
    {
      if (sc.next () != XPM_TK_STRING || sc.text.size () <= cpp
          || sc.text.size () >= XPM_MAX_LINE + cpp)
        return false;
      std::string_view line = sc.text;
      std::vector<std::string_view> words = xpm_words (line.substr (cpp));
      if (words.empty () || xpm_color_key (words[0]) < 0)
        return false;
      // KEY COLOR [more words of the colour] KEY COLOR ...
      std::string symbolic, remembered;
      bool have_symbolic = false;
      int remembered_key = -1;
      for (size_t w = 0; w < words.size ();)
        {
          int key = xpm_color_key (words[w++]);
          if (w == words.size ())
            return false;
          std::string color (words[w++]);
          for (; w < words.size () && xpm_color_key (words[w]) < 0; w++)
            color.append (" ").append (words[w]);
          if (key == XPM_COLOR_KEY_S)
            {
              if (!have_symbolic)
                symbolic = color, have_symbolic = true;
            }
          else if (key > remembered_key && key <= best_key)
            remembered = color, remembered_key = key;
        }

      xpm_color value;
      bool found = false;
      if (have_symbolic && CONSP (color_symbols))
        {
          lisp_value pair = Fassoc (make_unibyte_string (symbolic.data (),
                                                         ptrdiff_t (symbolic.size ())),
                                    color_symbols, Qnil);
          if (CONSP (pair) && STRINGP (XCDR (pair)))
            {
              std::string name (SSDATA (XCDR (pair)), size_t (SBYTES (XCDR (pair))));
              found = xpm_lookup_color (f, name, &value);
            }
        }
      if (!found && remembered_key >= 0)
        found = xpm_lookup_color (f, remembered, &value);
      if (found)
        table.put (line.substr (0, cpp), value);
      if (sc.next () != ',')
        return false;
    }

  // Pixels whose characters have no colour get the frame's foreground.
  uint32_t foreground = TolvaImage::opaque_if_no_alpha (img->key_foreground);
  for (int y = 0; y < height; y++)
    {
      if (sc.next () != XPM_TK_STRING || sc.text.size () < size_t (width) * cpp)
        return false;
      std::string_view row = sc.text;
      uint32_t *out = img->pixmap->row (y);
      for (int x = 0; x < width; x++)
        {
          const xpm_color *c = table.get (row.substr (size_t (x) * cpp, cpp));
          if (!c || c->transparent)
            out[x] = c ? foreground & 0xFFFFFFu : foreground;
          else
            out[x] = TolvaImage::opaque_if_no_alpha (c->pixel);
        }
      if (y + 1 < height && sc.next () != ',')
        return false;
    }

  img->width = width;
  img->height = height;
  if (NILP (image_spec_value (img->spec, QCbackground)))
    image_background (img);
  return true;
}

} // namespace

// Load the XPM text TEXT into IMG.
static bool
xpm_load_image (struct frame *f, image *img, std::string_view text)
{
  if (xpm_parse (f, img, text, image_spec_value (img->spec, QCcolor_symbols)))
    return true;
  image_error ("Invalid XPM3 file (%s)", img->spec);
  image_clear_image (f, img);
  return false;
}

bool
xpm_load (struct frame *f, image *img)
{
  image_bytes contents;
  return image_source_bytes (img, &contents, "XPM") && xpm_load_image (f, img, contents);
}

void
syms_of_image_xpm (void)
{
  DEFSYM (QCcolor_symbols, ":color-symbols");
}
