// Colours of the GUI: names to sRGB colours, colours to packed pixels and
// back, and the terminal's defined_color hook.  Names come from the colour
// table read from rgb.txt when the display opens; nothing is saved.

#include "macos_gui/nsterm.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "command_loop/keyboard.h"
#include "faces_fonts/xfaces.h"

// ---- The colour table ----

namespace {

struct color_entry
{
  std::string name;
  unsigned long rgb;            // 0xRRGGBB
};

} // namespace

// The entries in their file's order, and each lower-cased name's index.
static std::vector<color_entry> color_table;
static std::unordered_map<std::string, size_t> color_index;

static std::string
ascii_downcase (std::string_view s)
{
  std::string out (s);
  for (char &c : out)
    if (c >= 'A' && c <= 'Z')
      c = char (c - 'A' + 'a');
  return out;
}

bool
ns_load_color_table (lisp_value alist)
{
  std::vector<color_entry> table;
  // x-load-color-file gives the last line first.
  for (lisp_value tail = Freverse (alist); CONSP (tail); tail = XCDR (tail))
    {
      lisp_value entry = XCAR (tail);
      if (!CONSP (entry) || !STRINGP (XCAR (entry)) || !FIXNUMP (XCDR (entry)))
        continue;
      lisp_value name = XCAR (entry);
      table.push_back ({ std::string (SSDATA (name), size_t (SBYTES (name))),
                         (unsigned long) XFIXNUM (XCDR (entry)) & 0xFFFFFF });
    }
  if (table.empty ())
    return false;
  std::unordered_map<std::string, size_t> index;
  for (size_t i = 0; i < table.size (); i++)
    index.emplace (ascii_downcase (table[i].name), i);
  color_table = std::move (table);
  color_index = std::move (index);
  return true;
}

lisp_value
ns_color_names (void)
{
  lisp_value names = Qnil;
  for (size_t i = color_table.size (); i-- > 0;)
    names = Fcons (make_string (color_table[i].name.data (),
                                ptrdiff_t (color_table[i].name.size ())),
                   names);
  return names;
}

// ---- Packed values ----

unsigned long
ns_color_to_pixel (const ns_color &c)
{
  auto byte = [] (double v) { return (unsigned long) (std::clamp (v, 0.0, 1.0) * 255); };
  return byte (c.alpha) << 24 | byte (c.red) << 16 | byte (c.green) << 8 | byte (c.blue);
}

ns_color
ns_color_from_pixel (unsigned long pixel)
{
  auto part = [pixel] (int shift) { return double ((pixel >> shift) & 0xFF) / 255.0; };
  return { part (16), part (8), part (0), part (24) };
}

// ---- Lookup ----

// Three numbers in [0, 1] at the start of NAME: red, green and blue.
static std::optional<ns_color>
scan_float_color (const char *name)
{
  double v[3];
  const char *p = name;
  for (double &x : v)
    {
      char *end;
      x = strtod (p, &end);
      if (end == p || !(x >= 0 && x <= 1))
        return std::nullopt;
      p = end;
    }
  return ns_color { v[0], v[1], v[2], 1.0 };
}

std::optional<ns_color>
ns_get_color (const char *name)
{
  block_input ();
  std::optional<ns_color> result;
  unsigned short r, g, b;
  if (!strcmp (name, "ns_selection_bg_color"))
    name = "LightGoldenrod2";
  else if (!strcmp (name, "ns_selection_fg_color"))
    name = "Black";
  if (parse_color_spec (name, &r, &g, &b))
    result = ns_color { r / 65535.0, g / 65535.0, b / 65535.0, 1.0 };
  else if (name[0] == '.' || name[0] == '0' || name[0] == '1')
    result = scan_float_color (name);
  if (!result)
    {
      auto it = color_index.find (ascii_downcase (name));
      if (it != color_index.end ())
        result = ns_color_from_pixel (color_table[it->second].rgb | 0xFF000000ul);
    }
  unblock_input ();
  return result;
}

std::optional<ns_color>
ns_lisp_to_color (lisp_value color)
{
  if (SYMBOLP (color))
    color = SYMBOL_NAME (color);
  if (!STRINGP (color))
    return std::nullopt;
  // Copied: the lookup may not hold a pointer into string data.
  std::string name (SSDATA (color), size_t (SBYTES (color)));
  return ns_get_color (name.c_str ());
}

bool
ns_defined_color (struct frame *, const char *name, color_value *color, bool, bool)
{
  std::optional<ns_color> c = ns_get_color (name);
  if (!c)
    return false;
  color->red = (unsigned short) (c->red * 65535);
  color->green = (unsigned short) (c->green * 65535);
  color->blue = (unsigned short) (c->blue * 65535);
  color->pixel = ns_color_to_pixel (*c);
  return true;
}
