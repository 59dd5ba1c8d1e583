// Whether a display can show given face attributes distinctly from its
// default face: text terminals answer from their capabilities and colour
// tables, graphical frames from the fonts and colours a face would get.

#include <initializer_list>

#include "faces_fonts/face.h"
#include "faces_fonts/font.h"
#include "faces_fonts/font_driver.h"
#include "faces_fonts/xfaces.h"
#include "frames_windows/window.h"
#include "lisp_objects/lisp.h"
#include "terminals/term.h"

namespace {

bool
unspecified_p (lisp_value v)
{
  return EQ (v, Qunspecified);
}

// Colours closer than this on a terminal's scale look the same.
constexpr int TTY_SAME_COLOR_THRESHOLD = 10000;

// The numeric part of a weight or slant: 100 is normal, -1 when VALUE is
// not in the style table.
int
numeric_style (int prop, lisp_value value)
{
  int v = font_style_to_value (prop, value, false);
  return v < 0 ? -1 : v >> 8;
}

bool
underline_style_known_p (lisp_value style)
{
  return EQ (style, Qline) || EQ (style, Qdouble_line) || EQ (style, Qwave) || EQ (style, Qdots)
         || EQ (style, Qdashes);
}

// Whether F's terminal has a colour for COLOR, filling TTY and STD.  A
// terminal without colours reports no failure for a lookup that found
// nothing; the pixel left unset tells.
bool
tty_color_known (struct frame *f, lisp_value color, color_value *tty, color_value *std)
{
  *tty = *std = color_value { (unsigned long) FACE_TTY_DEFAULT_COLOR, 0, 0, 0 };
  return (STRINGP (color) && tty_lookup_color (f, color, tty, std)
          && tty->pixel != (unsigned long) FACE_TTY_DEFAULT_COLOR);
}

// A requested colour is shown distinctly when the terminal has a colour
// close to it that is not close to the default's.  Fills TTY and STD with
// the terminal's and the standard values of COLOR.
bool
tty_color_distinct_p (struct frame *f, lisp_value color, lisp_value def_color,
                      color_value *tty, color_value *std)
{
  if (face_attr_equal_p (color, def_color))
    return false;
  if (!tty_color_known (f, color, tty, std))
    return false;
  if (color_distance (*tty, *std) > TTY_SAME_COLOR_THRESHOLD)
    return false;
  color_value def_tty, def_std;
  if (tty_color_known (f, def_color, &def_tty, &def_std)
      && color_distance (*tty, def_tty) <= TTY_SAME_COLOR_THRESHOLD)
    return false;
  return true;
}

bool
tty_supports_face_attributes_p (struct frame *f, const lisp_value *attrs, face *def_face)
{
  const lisp_value *def_attrs = def_face->attributes;
  // Fonts and box drawing are not a terminal's.
  for (int idx : { LFACE_FAMILY_INDEX, LFACE_FOUNDRY_INDEX, LFACE_STIPPLE_INDEX,
                   LFACE_HEIGHT_INDEX, LFACE_SWIDTH_INDEX, LFACE_OVERLINE_INDEX,
                   LFACE_BOX_INDEX })
    if (!unspecified_p (attrs[idx]))
      return false;

  unsigned caps = 0;
  lisp_value val = attrs[LFACE_WEIGHT_INDEX];
  if (!unspecified_p (val))
    {
      int weight = numeric_style (FONT_WEIGHT_INDEX, val);
      int def_weight = numeric_style (FONT_WEIGHT_INDEX, def_attrs[LFACE_WEIGHT_INDEX]);
      if (weight > 100)
        {
          if (def_weight > 100)
            return false;
          caps |= TTY_CAP_BOLD;
        }
      else if (weight >= 0 && weight < 100)
        {
          if (def_weight < 100)
            return false;
          caps |= TTY_CAP_DIM;
        }
      else if (weight == 100 && def_weight == 100)
        return false;
    }

  val = attrs[LFACE_SLANT_INDEX];
  if (!unspecified_p (val))
    {
      int slant = numeric_style (FONT_SLANT_INDEX, val);
      if (slant >= 0)
        {
          if (slant == 100
              || slant == numeric_style (FONT_SLANT_INDEX, def_attrs[LFACE_SLANT_INDEX]))
            return false;
          caps |= TTY_CAP_ITALIC;
        }
    }

  val = attrs[LFACE_UNDERLINE_INDEX];
  if (!unspecified_p (val))
    {
      if (STRINGP (val))
        caps |= TTY_CAP_UNDERLINE;
      else if (CONSP (val) && EQ (XCAR (val), QCstyle))
        {
          if (!CONSP (XCDR (val)) || !underline_style_known_p (XCAR (XCDR (val))))
            return false;
          caps |= TTY_CAP_UNDERLINE;
        }
      else if (face_attr_equal_p (val, def_attrs[LFACE_UNDERLINE_INDEX]))
        return false;
      else
        caps |= TTY_CAP_UNDERLINE;
    }

  const struct
  {
    int idx;
    unsigned cap;
  } flags[] = { { LFACE_INVERSE_INDEX, TTY_CAP_INVERSE },
                { LFACE_STRIKE_THROUGH_INDEX, TTY_CAP_STRIKE_THROUGH } };
  for (const auto &flag : flags)
    {
      val = attrs[flag.idx];
      if (unspecified_p (val))
        continue;
      if (face_attr_equal_p (val, def_attrs[flag.idx]))
        return false;
      caps |= flag.cap;
    }

  lisp_value fg = attrs[LFACE_FOREGROUND_INDEX], bg = attrs[LFACE_BACKGROUND_INDEX];
  color_value fg_tty, fg_std, bg_tty, bg_std;
  if (STRINGP (fg)
      && !tty_color_distinct_p (f, fg, def_attrs[LFACE_FOREGROUND_INDEX], &fg_tty, &fg_std))
    return false;
  if (STRINGP (bg)
      && !tty_color_distinct_p (f, bg, def_attrs[LFACE_BACKGROUND_INDEX], &bg_tty, &bg_std))
    return false;
  // The pair must keep roughly the contrast it was asked with.
  if (STRINGP (fg) && STRINGP (bg))
    {
      int delta = color_distance (fg_std, bg_std) - color_distance (fg_tty, bg_tty);
      if (delta > TTY_SAME_COLOR_THRESHOLD || delta < -TTY_SAME_COLOR_THRESHOLD)
        return false;
    }

  return tty_capable_p (FRAME_TTY (f), caps);
}

bool
gui_supports_face_attributes_p (struct frame *f, const lisp_value *attrs, face *def_face)
{
  const lisp_value *def_attrs = def_face->attributes;
  lisp_value merged[LFACE_VECTOR_SIZE];
  for (int i = 0; i < LFACE_VECTOR_SIZE; i++)
    merged[i] = EQ (attrs[i], Qreset) ? def_attrs[i] : attrs[i];

  for (int idx : { LFACE_UNDERLINE_INDEX, LFACE_INVERSE_INDEX, LFACE_EXTEND_INDEX,
                   LFACE_FOREGROUND_INDEX, LFACE_DISTANT_FOREGROUND_INDEX,
                   LFACE_BACKGROUND_INDEX, LFACE_STIPPLE_INDEX, LFACE_OVERLINE_INDEX,
                   LFACE_STRIKE_THROUGH_INDEX, LFACE_BOX_INDEX })
    if (!unspecified_p (merged[idx]) && face_attr_equal_p (merged[idx], def_attrs[idx]))
      return false;

  bool font_attrs = false;
  for (int idx : { LFACE_FAMILY_INDEX, LFACE_FOUNDRY_INDEX, LFACE_HEIGHT_INDEX,
                   LFACE_WEIGHT_INDEX, LFACE_SLANT_INDEX, LFACE_SWIDTH_INDEX })
    font_attrs |= !unspecified_p (merged[idx]);
  if (font_attrs)
    {
      // The fonts decide: the face these attributes make must get a font
      // that differs from the default face's in some property.
      lisp_value full[LFACE_VECTOR_SIZE];
      for (int i = 0; i < LFACE_VECTOR_SIZE; i++)
        full[i] = def_attrs[i];
      merge_face_vectors (nullptr, f, attrs, full, nullptr);
      int id = lookup_face (f, full);
      if (id < 0)
        error ("Cannot make face");
      face *fc = FACE_FROM_ID (f, id);
      if (!fc->font || fc->font == def_face->font)
        return false;
      // A driver that ignores the case of names finds the same font for
      // "dejavu sans" as for "DejaVu Sans": no difference to show.
      const font_driver *driver = fc->font->data.driver;
      bool fold_case = driver && !driver->case_sensitive;
      for (int prop : { FONT_TYPE_INDEX, FONT_FOUNDRY_INDEX, FONT_FAMILY_INDEX,
                        FONT_ADSTYLE_INDEX, FONT_REGISTRY_INDEX, FONT_WEIGHT_INDEX,
                        FONT_SLANT_INDEX, FONT_WIDTH_INDEX, FONT_SIZE_INDEX })
        {
          lisp_value a = fc->font->props[prop], b = def_face->font->props[prop];
          if (EQ (a, b))
            continue;
          bool name_prop = prop == FONT_FOUNDRY_INDEX || prop == FONT_FAMILY_INDEX
                           || prop == FONT_ADSTYLE_INDEX || prop == FONT_REGISTRY_INDEX;
          if (fold_case && name_prop && SYMBOLP (a) && SYMBOLP (b)
              && EQ (Fcompare_strings (SYMBOL_NAME (a), Qnil, Qnil, SYMBOL_NAME (b), Qnil, Qnil,
                                       Qt),
                     Qt))
            continue;
          return true;
        }
      return false;
    }

  lisp_value ul = merged[LFACE_UNDERLINE_INDEX];
  if (CONSP (ul) && EQ (XCAR (ul), QCstyle))
    {
      lisp_value style = CONSP (XCDR (ul)) ? XCAR (XCDR (ul)) : Qnil;
      return EQ (style, Qline) || EQ (style, Qwave);
    }
  return true;
}

// The frame DISPLAY names: the selected one for nil, a frame itself, or
// the first frame whose `display' parameter is DISPLAY.
struct frame *
display_frame (lisp_value display)
{
  lisp_value frame = Qnil;
  if (NILP (display))
    frame = selected_frame;
  else if (FRAMEP (display))
    frame = display;
  else
    for (lisp_value tail = Vframe_list; CONSP (tail); tail = XCDR (tail))
      if (!NILP (Fequal (Fframe_parameter (XCAR (tail), Qdisplay), display)))
        {
          frame = XCAR (tail);
          break;
        }
  CHECK_TYPE (FRAMEP (frame) && FRAME_LIVE_P (XFRAME (frame)), Qframe_live_p, frame);
  return XFRAME (frame);
}

} // namespace

DEFUN ("display-supports-face-attributes-p", Fdisplay_supports_face_attributes_p,
       Sdisplay_supports_face_attributes_p, 1, 2, 0,
       doc: /* Return non-nil if all the face attributes in ATTRIBUTES are supported.
The optional argument DISPLAY can be a display name, a frame, or
nil (meaning the selected frame's display).

For each item in ATTRIBUTES, when the attribute is not `unspecified',
the display must be able to show it distinctly from the default face:
a text terminal answers from its capabilities and colours, a graphical
frame from the fonts and colours the face would get.

In batch mode the answer is always nil.  */)
  (lisp_value attributes, lisp_value display)
{
  if (noninteractive_flag || !initialized)
    return Qnil;
  struct frame *f = display_frame (display);

  lisp_value attrs[LFACE_VECTOR_SIZE];
  for (lisp_value &a : attrs)
    a = Qunspecified;
  merge_face_ref (nullptr, f, attributes, attrs, true, nullptr, 0);

  face *def_face = frame_default_face (f);
  if (!def_face)
    error ("Cannot realize default face");

  bool supported = FRAME_TERMCAP_P (f) ? tty_supports_face_attributes_p (f, attrs, def_face)
                                       : gui_supports_face_attributes_p (f, attrs, def_face);
  return supported ? Qt : Qnil;
}

void
syms_of_xfaces_display (void)
{
  defsubr (&Sdisplay_supports_face_attributes_p);
}
