// Colours: the numeric colour syntaxes, colour lookup on a text terminal
// through the colour tables the Lisp side keeps, grey and support tests,
// the distance between two colours, colour-name files and bitmap
// specifications.

#include "faces_fonts/xfaces.h"
#include "faces_fonts/face.h"
#include "portability/c_strcase.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "frames_windows/window.h"
#include "lisp_library/fns.h"
#include "lisp_objects/held_bytes.h"
#include "redisplay_output/messages.h"
#include "os_services/fileio.h"
#include "portability/c_ctype.h"
#include "portability/c_strtod.h"
#include "terminals/terminal.h"

// ---- Numeric colour specifications ----

// The 1 to 4 hex digits of PART scaled to 16 bits, or -1.
static long
parse_hex_color_component (std::string_view part)
{
  if (part.empty () || part.size () > 4)
    return -1;
  unsigned long value = 0;
  for (char c : part)
    {
      int d = c_hex_digit_value (c);
      if (d < 0)
        return -1;
      value = value * 16 + unsigned (d);
    }
  // Full scale of N digits (16^N - 1) maps to 65535.
  unsigned long max = (1ul << (4 * part.size ())) - 1;
  return long (value * 65535 / max);
}

// The decimal number in [0, 1] of PART scaled to 16 bits, or -1.  An
// empty part reads as 0.
static long
parse_float_color_component (std::string_view part)
{
  if (part.empty ())
    return 0;
  for (char c : part)
    if (!(('0' <= c && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E'))
      return -1;
  std::string text (part);
  char *end;
  double x = c_strtod (text.c_str (), &end);
  if (end != text.c_str () + text.size () || !(0 <= x && x <= 1))
    return -1;
  // The nearest integer, halves to the even neighbour.
  return long (std::nearbyint (x * 65535));
}

// Split "A/B/C" into its three parts; the third runs to the end.
static bool
split_color_parts (std::string_view s, std::string_view parts[3])
{
  size_t slash1 = s.find ('/');
  if (slash1 == std::string_view::npos)
    return false;
  size_t slash2 = s.find ('/', slash1 + 1);
  if (slash2 == std::string_view::npos)
    return false;
  parts[0] = s.substr (0, slash1);
  parts[1] = s.substr (slash1 + 1, slash2 - slash1 - 1);
  parts[2] = s.substr (slash2 + 1);
  return true;
}

static bool
parse_color_spec_1 (std::string_view spec, unsigned short rgb[3])
{
  long values[3];
  if (spec.starts_with ("#"))
    {
      std::string_view digits = spec.substr (1);
      size_t n = digits.size () / 3;
      if (digits.size () % 3 != 0 || n < 1 || n > 4)
        return false;
      for (int i = 0; i < 3; i++)
        values[i] = parse_hex_color_component (digits.substr (i * n, n));
    }
  else if (spec.starts_with ("rgb:") || spec.starts_with ("rgbi:"))
    {
      bool floats = spec[3] == 'i';
      std::string_view parts[3];
      if (!split_color_parts (spec.substr (floats ? 5 : 4), parts))
        return false;
      for (int i = 0; i < 3; i++)
        values[i] = (floats ? parse_float_color_component (parts[i])
                            : parse_hex_color_component (parts[i]));
    }
  else
    return false;
  for (int i = 0; i < 3; i++)
    {
      if (values[i] < 0)
        return false;
      rgb[i] = (unsigned short) values[i];
    }
  return true;
}

bool
parse_color_spec (const char *spec, unsigned short *r, unsigned short *g, unsigned short *b)
{
  unsigned short rgb[3];
  if (!parse_color_spec_1 (spec, rgb))
    return false;
  *r = rgb[0];
  *g = rgb[1];
  *b = rgb[2];
  return true;
}

bool
parse_rgb_list (lisp_value list, color_value *color)
{
  unsigned short *slots[3] = { &color->red, &color->green, &color->blue };
  for (unsigned short *slot : slots)
    {
      if (!CONSP (list) || !FIXNUMP (XCAR (list)))
        return false;
      *slot = (unsigned short) (XFIXNUM (XCAR (list)) & 0xFFFF);
      list = XCDR (list);
    }
  return true;
}

int
color_distance (const color_value &x, const color_value &y)
{
  // A weighted Euclidean distance that approximates how far apart the
  // eye sees two colours, cheaply: red and blue weigh by the mean red.
  int64_t r = int64_t (x.red) - y.red;
  int64_t g = int64_t (x.green) - y.green;
  int64_t b = int64_t (x.blue) - y.blue;
  int64_t m = (int64_t (x.red) + y.red) >> 1;
  return int (((((131072 + m) * r * r) >> 16) + 4 * g * g + (((196607 - m) * b * b) >> 16))
              >> 16);
}

// ---- Text-terminal colours ----

bool
tty_lookup_color (struct frame *f, lisp_value color, color_value *tty_color,
                  color_value *std_color)
{
  if (!STRINGP (color) || NILP (Ffboundp (Qtty_color_desc)))
    return false;
  lisp_value frame = make_lisp_ptr (f, Lisp_Vectorlike);
  lisp_value desc = call2 (Qtty_color_desc, color, frame);
  if (CONSP (desc) && CONSP (XCDR (desc)))
    {
      lisp_value index = XCAR (XCDR (desc));
      // The index is stored only with good components: a description
      // without them is no colour, not a black one.
      color_value found = *tty_color;
      if (!FIXNUMP (index) || !parse_rgb_list (XCDR (XCDR (desc)), &found))
        return false;
      found.pixel = (unsigned long) XFIXNUM (index);
      *tty_color = found;
      if (std_color)
        {
          *std_color = *tty_color;
          // A colour the terminal has itself is its own standard colour.
          if (STRINGP (XCAR (desc)) && !NILP (Fstring_equal (XCAR (desc), color)))
            return true;
          if (!NILP (Ffboundp (Qtty_color_standard_values))
              && !parse_rgb_list (call1 (Qtty_color_standard_values, color), std_color))
            return false;
        }
      return true;
    }
  // Before the terminal's colours are set up no colour is known, and no
  // failure is reported either.
  return NILP (Vtty_defined_color_alist);
}

bool
tty_defined_color (struct frame *f, const char *color_name, color_value *color, bool alloc,
                   bool make_index)
{
  (void) alloc;
  (void) make_index;
  color->pixel = (unsigned long) FACE_TTY_DEFAULT_COLOR;
  color->red = color->green = color->blue = 0;
  if (!*color_name)
    return true;
  bool status = tty_lookup_color (f, build_string (color_name), color, nullptr);
  if (color->pixel == (unsigned long) FACE_TTY_DEFAULT_COLOR)
    {
      if (strcmp (color_name, "unspecified-fg") == 0)
        color->pixel = (unsigned long) FACE_TTY_DEFAULT_FG_COLOR;
      else if (strcmp (color_name, "unspecified-bg") == 0)
        color->pixel = (unsigned long) FACE_TTY_DEFAULT_BG_COLOR;
    }
  return color->pixel != (unsigned long) FACE_TTY_DEFAULT_COLOR || status;
}

lisp_value
tty_color_name (struct frame *f, int idx)
{
  if (idx >= 0 && !NILP (Ffboundp (Qtty_color_by_index)))
    {
      lisp_value desc = call2 (Qtty_color_by_index, make_fixnum (idx),
                               make_lisp_ptr (f, Lisp_Vectorlike));
      if (!NILP (desc))
        return Fcar (desc);
    }
  if (idx == FACE_TTY_DEFAULT_FG_COLOR)
    return build_string ("unspecified-fg");
  if (idx == FACE_TTY_DEFAULT_BG_COLOR)
    return build_string ("unspecified-bg");
  return Qunspecified;
}

// ---- Colours of realized faces ----

// The frame's own colours, which a colour that fails to load falls back
// to: on a window-system frame the pixel of its colour parameter, on a
// text terminal the terminal's default colour.
static unsigned long
frame_color_pixel (struct frame *f, lisp_value param, int tty_default)
{
  lisp_value name = FRAME_WINDOW_P (f) ? get_frame_param (f, param) : Qnil;
  if (STRINGP (name))
    {
      color_value c {};
      held_bytes bytes (name);
      if (frame_terminal (f)->defined_color_hook (f, bytes.c_str (), &c, true, true))
        return c.pixel;
    }
  return (unsigned long) tty_default;
}

static unsigned long
frame_foreground_pixel (struct frame *f)
{
  return frame_color_pixel (f, Qforeground_color, FACE_TTY_DEFAULT_FG_COLOR);
}

static unsigned long
frame_background_pixel (struct frame *f)
{
  return frame_color_pixel (f, Qbackground_color, FACE_TTY_DEFAULT_BG_COLOR);
}

unsigned long
load_color2 (struct frame *f, face *fc, lisp_value color, int idx, color_value *out)
{
  bool ok;
  {
    held_bytes name (color);
    ok = frame_terminal (f)->defined_color_hook (f, name.c_str (), out, true, true);
  }
  if (ok)
    return out->pixel;
  add_to_log ("Unable to load color \"%s\"", color);
  switch (idx)
    {
    case LFACE_FOREGROUND_INDEX:
      fc->foreground_defaulted_p = true;
      out->pixel = frame_foreground_pixel (f);
      break;
    case LFACE_BACKGROUND_INDEX:
      fc->background_defaulted_p = true;
      out->pixel = frame_background_pixel (f);
      break;
    case LFACE_UNDERLINE_INDEX:
      fc->underline_defaulted_p = true;
      out->pixel = frame_foreground_pixel (f);
      break;
    case LFACE_OVERLINE_INDEX:
      fc->overline_color_defaulted_p = true;
      out->pixel = frame_foreground_pixel (f);
      break;
    case LFACE_STRIKE_THROUGH_INDEX:
      fc->strike_through_color_defaulted_p = true;
      out->pixel = frame_foreground_pixel (f);
      break;
    case LFACE_BOX_INDEX:
      fc->box_color_defaulted_p = true;
      out->pixel = frame_foreground_pixel (f);
      break;
    default:
      tolva_abort ();
    }
  return out->pixel;
}

void
map_tty_color (struct frame *f, face *fc, lisp_value color, int idx)
{
  eassert (idx == LFACE_UNDERLINE_INDEX || idx == LFACE_FOREGROUND_INDEX
           || idx == LFACE_BACKGROUND_INDEX);
  unsigned long dflt = (unsigned long) (idx == LFACE_BACKGROUND_INDEX ? FACE_TTY_DEFAULT_BG_COLOR
                                                                      : FACE_TTY_DEFAULT_FG_COLOR);
  unsigned long pixel = dflt;
  if (STRINGP (color) && SCHARS (color) > 0 && CONSP (Vtty_defined_color_alist)
      && !NILP (Ffboundp (Qtty_color_alist)))
    {
      lisp_value entry = assoc_no_quit (color, call1 (Qtty_color_alist,
                                                      make_lisp_ptr (f, Lisp_Vectorlike)));
      if (CONSP (entry) && CONSP (XCDR (entry)) && FIXNUMP (XCAR (XCDR (entry))))
        pixel = (unsigned long) XFIXNUM (XCAR (XCDR (entry)));
    }
  if (STRINGP (color) && pixel == dflt)
    {
      color_value scratch {};
      pixel = load_color2 (f, fc, color, idx, &scratch);
    }
  if (idx == LFACE_UNDERLINE_INDEX)
    fc->underline_color = pixel;
  else if (idx == LFACE_FOREGROUND_INDEX)
    fc->foreground = pixel;
  else
    fc->background = pixel;
}

// ---- Grey and supported colours ----

// COLOR (a string) looked up through F's terminal; its bytes are held,
// since the lookup may run Lisp.
static bool
defined_color (struct frame *f, lisp_value color, color_value *out)
{
  held_bytes name (color);
  return frame_terminal (f)->defined_color_hook (f, name.c_str (), out, false, true);
}

// Grey: all components dark, or each pair within a twentieth of the
// larger of the two.
static bool
color_gray_p (struct frame *f, lisp_value color)
{
  color_value c;
  if (!defined_color (f, color, &c))
    return false;
  long r = c.red, g = c.green, b = c.blue;
  if (r < 5000 && g < 5000 && b < 5000)
    return true;
  return (std::abs (r - g) < std::max (r, g) / 20 && std::abs (g - b) < std::max (g, b) / 20
          && std::abs (b - r) < std::max (b, r) / 20);
}

bool
face_color_supported_p (struct frame *f, const char *name, bool background_p)
{
  if (!FRAME_WINDOW_P (f))
    {
      color_value scratch;
      return tty_defined_color (f, name, &scratch, false, false);
    }
  lisp_value frame = make_lisp_ptr (f, Lisp_Vectorlike);
  if (!NILP (Fxw_display_color_p (frame)) || c_strcasecmp (name, "black") == 0
      || c_strcasecmp (name, "white") == 0)
    return true;
  lisp_value color = build_string (name);
  return (background_p || !NILP (Fx_display_grayscale_p (frame))) && color_gray_p (f, color);
}

// The live frame FRAME names.  A deleted frame has no terminal to ask.
static struct frame *
color_frame (lisp_value frame)
{
  return decode_live_frame (frame);
}

DEFUN ("color-gray-p", Fcolor_gray_p, Scolor_gray_p, 1, 2, 0,
       doc: /* Whether COLOR, a colour name, is a grey (black and white included).
FRAME (nil: the selected frame) says whose display looks it up.  */)
  (lisp_value color, lisp_value frame)
{
  CHECK_STRING (color);
  return color_gray_p (color_frame (frame), color) ? Qt : Qnil;
}

DEFUN ("color-supported-p", Fcolor_supported_p, Scolor_supported_p, 1, 3, 0,
       doc: /* Whether FRAME's display can show COLOR, a colour name.
BACKGROUND-P non-nil asks about COLOR as a background.  FRAME nil is
the selected frame.  */)
  (lisp_value color, lisp_value frame, lisp_value background_p)
{
  CHECK_STRING (color);
  struct frame *f = color_frame (frame);
  held_bytes name (color);
  return face_color_supported_p (f, name.c_str (), !NILP (background_p)) ? Qt : Qnil;
}

// ---- Distance ----

// COLOR as components: a list (R G B) or a colour name F's terminal knows.
static color_value
color_components (struct frame *f, lisp_value color)
{
  color_value c {};
  bool ok = (CONSP (color) ? parse_rgb_list (color, &c)
             : STRINGP (color) ? defined_color (f, color, &c) : false);
  if (!ok)
    signal_error ("Invalid color", color);
  return c;
}

DEFUN ("color-distance", Fcolor_distance, Scolor_distance, 2, 4, 0,
       doc: /* How far apart COLOR1 and COLOR2 look, as an integer.
Each colour is a name or a list (RED GREEN BLUE) of 16-bit components.
FRAME (nil: the selected frame) looks names up.  With METRIC, the value
is METRIC called with the two colours as component lists.  */)
  (lisp_value color1, lisp_value color2, lisp_value frame, lisp_value metric)
{
  struct frame *f = decode_live_frame (frame);
  color_value c1 = color_components (f, color1);
  color_value c2 = color_components (f, color2);
  if (NILP (metric))
    return make_fixnum (color_distance (c1, c2));
  return call2 (metric, list3 (make_fixnum (c1.red), make_fixnum (c1.green), make_fixnum (c1.blue)),
                list3 (make_fixnum (c2.red), make_fixnum (c2.green), make_fixnum (c2.blue)));
}

DEFUN ("color-values-from-color-spec", Fcolor_values_from_color_spec,
       Scolor_values_from_color_spec, 1, 1, 0,
       doc: /* The components (RED GREEN BLUE), each 0 to 65535, of SPEC, or nil.
SPEC is "#RGB" with 1 to 4 hex digits a component, "rgb:R/G/B" with 1
to 4 hex digits each, or "rgbi:R/G/B" with numbers from 0 to 1.  */)
  (lisp_value spec)
{
  CHECK_STRING (spec);
  unsigned short rgb[3];
  std::string_view text (SSDATA (spec), size_t (SBYTES (spec)));
  if (!parse_color_spec_1 (text, rgb))
    return Qnil;
  return list3 (make_fixnum (rgb[0]), make_fixnum (rgb[1]), make_fixnum (rgb[2]));
}

// ---- Colour files ----

// Read a decimal int as sscanf's "%d" would, from *P on (leading white
// space skipped), clamped to the int range; false when there is none.
static bool
scan_int (const char **p, int *out)
{
  const char *s = *p;
  while (*s == ' ' || (*s >= '\t' && *s <= '\r'))
    s++;
  bool negative = *s == '-';
  if (*s == '-' || *s == '+')
    s++;
  if (!('0' <= *s && *s <= '9'))
    return false;
  int64_t value = 0;
  for (; '0' <= *s && *s <= '9'; s++)
    value = std::min<int64_t> (value * 10 + (*s - '0'), int64_t (INT32_MAX) + 1);
  value = negative ? -value : value;
  *out = int (std::clamp<int64_t> (value, INT32_MIN, INT32_MAX));
  *p = s;
  return true;
}

DEFUN ("x-load-color-file", Fx_load_color_file, Sx_load_color_file, 1, 1, 0,
       doc: /* The colours of the file FILENAME as (NAME . VALUE) pairs, or nil.
Each line "R G B NAME" gives VALUE R * 65536 + G * 256 + B; other
lines are skipped.  The last line comes first.  */)
  (lisp_value filename)
{
  CHECK_STRING (filename);
  lisp_value encoded = encode_file_name (Fexpand_file_name (filename, Qnil));
  std::string name (SSDATA (encoded), size_t (SBYTES (encoded)));
  std::unique_ptr<FILE, int (*) (FILE *)> fp (fopen (name.c_str (), "re"), fclose);
  if (!fp)
    return Qnil;

  // Lines longer than the buffer go on as the next line.
  constexpr int LINE_BUFFER_SIZE = 512;
  char buf[LINE_BUFFER_SIZE];
  lisp_value result = Qnil;
  while (fgets (buf, sizeof buf, fp.get ()))
    {
      const char *p = buf;
      int red, green, blue;
      if (!scan_int (&p, &red) || !scan_int (&p, &green) || !scan_int (&p, &blue))
        continue;
      while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        p++;
      size_t len = strlen (p);
      if (len > 0 && p[len - 1] == '\n')
        len--;
      // Components beyond 255 are not masked; 64 bits keep every int a
      // file may hold.
      int64_t value = int64_t (red) * 65536 | int64_t (green) * 256 | int64_t (blue);
      result = Fcons (Fcons (make_string (p, ptrdiff_t (len)), make_int (value)), result);
    }
  return result;
}

// ---- Bitmap specifications ----

DEFUN ("bitmap-spec-p", Fbitmap_spec_p, Sbitmap_spec_p, 1, 1, 0,
       doc: /* Whether OBJECT describes a bitmap.
A string names a bitmap file; a list (WIDTH HEIGHT DATA) holds HEIGHT
rows of (WIDTH + 7) / 8 bytes each in the string DATA.  */)
  (lisp_value object)
{
  if (STRINGP (object))
    return Qt;
  if (!CONSP (object))
    return Qnil;
  lisp_value width = XCAR (object), height = Qnil, data = Qnil;
  lisp_value tail = XCDR (object);
  if (CONSP (tail))
    {
      height = XCAR (tail);
      tail = XCDR (tail);
      if (CONSP (tail))
        data = XCAR (tail);
    }
  auto in_range = [] (lisp_value n) {
    return FIXNUMP (n) && 1 <= XFIXNUM (n) && XFIXNUM (n) <= INT32_MAX;
  };
  if (!STRINGP (data) || !in_range (width) || !in_range (height))
    return Qnil;
  // In 64 bits: a width near the int limit would overflow the rounding.
  int64_t bytes_per_row = (XFIXNUM (width) + int64_t (7)) / 8;
  return SBYTES (data) / bytes_per_row >= XFIXNUM (height) ? Qt : Qnil;
}

void
defsubr_xfaces_color (void)
{
  DEFSYM (Qtty_color_desc, "tty-color-desc");
  DEFSYM (Qtty_color_standard_values, "tty-color-standard-values");
  DEFSYM (Qtty_color_by_index, "tty-color-by-index");

  defsubr (&Scolor_gray_p);
  defsubr (&Scolor_supported_p);
  defsubr (&Sx_load_color_file);
  defsubr (&Scolor_distance);
  defsubr (&Sbitmap_spec_p);
  defsubr (&Scolor_values_from_color_spec);
}
