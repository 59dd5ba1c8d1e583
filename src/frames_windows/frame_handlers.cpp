// The frame-parameter handlers that every window system shares.  Each is
// called as (frame, new value, old value) after the new value is stored,
// and signals on a value it cannot use.

#include "frames_windows/frame_parms.h"
#include "faces_fonts/face.h"
#include "faces_fonts/font.h"
#include "faces_fonts/fontset.h"
#include "lisp_objects/arith.h"
#include "lisp_objects/bignum.h"

#include <climits>
#include <cmath>

// The frame's object.
static lisp_value
frame_value (struct frame *f)
{
  return make_lisp_ptr (f, Lisp_Vectorlike);
}

// Redraw F in full at the next redisplay.
static void
mark_frame_garbaged (struct frame *f)
{
  f->garbaged = f->redisplay = true;
}

// ---- Flags ----

void
gui_set_autoraise (struct frame *f, lisp_value arg, lisp_value)
{
  f->auto_raise = !NILP (arg);
}

void
gui_set_autolower (struct frame *f, lisp_value arg, lisp_value)
{
  f->auto_lower = !NILP (arg);
}

void
gui_set_unsplittable (struct frame *f, lisp_value arg, lisp_value)
{
  f->no_split = !NILP (arg);
}

// The switch is touched just when the new value is a different object from the old one; setting
// the same value again leaves no_special_glyphs as it stands.
void
gui_set_no_special_glyphs (struct frame *f, lisp_value arg, lisp_value old)
{
  if (!EQ (arg, old))
    f->no_special_glyphs = !NILP (arg);
}

// ---- Spacing, gamma, full screen ----

void
gui_set_line_spacing (struct frame *f, lisp_value arg, lisp_value)
{
  // nil means no extra space, a non-negative integer is taken as pixels, and a float is a multiple
  // of the frame's line height. A refused value signals before anything is stored.
  if (NILP (arg))
    f->extra_line_spacing = 0;
  else if (FIXNUMP (arg) && XFIXNUM (arg) >= 0 && XFIXNUM (arg) <= INT_MAX)
    f->extra_line_spacing = int (XFIXNUM (arg));
  else if (FLOATP (arg))
    {
      // Adding 0.5 makes the later truncation round to the nearest pixel: 0.25 on a 22-pixel line
      // gives 5.5 + 0.5 = 6.0, hence 6.
      double pixels = XFLOAT_DATA (arg) * f->line_height + 0.5;
      // A NaN fails both tests and is refused too.
      if (!(pixels >= 0 && pixels <= double (INT_MAX)))
        xsignal2 (Qerror, build_string ("Invalid line-spacing"), arg);
      // The range test has to come first: converting a double that does not fit an int is
      // undefined in C++.
      f->extra_line_spacing = int (pixels);
    }
  else
    xsignal2 (Qerror, build_string ("Invalid line-spacing"), arg);
  if (f->visible)
    mark_frame_garbaged (f);
}

void
gui_set_screen_gamma (struct frame *f, lisp_value arg, lisp_value)
{
  // The stored gamma is the reciprocal of 0.4545 times the value, so 2.2 gives about 1.0001, while
  // nil stores 0. The test for greater than zero keeps the division defined and turns away a NaN.
  if (NILP (arg))
    f->gamma = 0;
  else if (NUMBERP (arg) && extract_float (arg) > 0)
    f->gamma = 1 / (0.4545 * extract_float (arg));
  else
    xsignal2 (Qerror, build_string ("Invalid screen-gamma"), arg);
  // The background colour is applied again under the new gamma.
  lisp_value bgcolor = get_frame_param (f, Qbackground_color);
  struct terminal *t = frame_terminal (f);
  // The row comes from the property that syms_of_frame_parms puts on the name. It is checked
  // against the table size because it indexes the handler vector below, and Lisp can change a
  // symbol's properties.
  lisp_value index = Fget (Qbackground_color, Qx_frame_parameter);
  if (STRINGP (bgcolor) && FIXNUMP (index) && XFIXNUM (index) >= 0
      && XFIXNUM (index) < FRAME_PARMS_COUNT && t->rif && t->rif->frame_parm_handlers)
    {
      frame_parm_handler handler = t->rif->frame_parm_handlers[XFIXNUM (index)];
      if (handler)
        handler (f, bgcolor, Qnil);
    }
  clear_face_cache (true);
  f->redisplay = true;
}

void
gui_set_fullscreen (struct frame *f, lisp_value arg, lisp_value)
{
  // Width is 1, height is 2 and both together are 3; maximized is a separate 4. A value outside
  // these names leaves want_fullscreen as it was, and the hook still runs.
  if (NILP (arg))
    f->want_fullscreen = 0;
  else if (EQ (arg, Qfullboth) || EQ (arg, Qfullscreen))
    f->want_fullscreen = 3;
  else if (EQ (arg, Qfullwidth))
    f->want_fullscreen = 1;
  else if (EQ (arg, Qfullheight))
    f->want_fullscreen = 2;
  else if (EQ (arg, Qmaximized))
    f->want_fullscreen = 4;
  struct terminal *t = frame_terminal (f);
  // The hook is handed just the frame, so want_fullscreen has to be set before this call.
  if (t->fullscreen_hook)
    t->fullscreen_hook (f);
}

// ---- Fonts ----

void
gui_set_font (struct frame *f, lisp_value arg, lisp_value old)
{
  lisp_value frame = frame_value (f);
  // A failure below leaves the old value in place.
  store_frame_param (frame, Qfont, old);

  // Each branch below either sets font_object or signals, so it is not read unset.
  lisp_value font_object;
  int fontset = -1;
  if (STRINGP (arg))
    {
      // A negative answer means the string names no fontset and is opened as a font name. 0 is the
      // default fontset, which is refused. A positive one is opened through the name of its ASCII
      // font.
      fontset = fs_query_fontset (arg, 0);
      if (fontset < 0)
        font_object = font_open_by_name (f, arg);
      else if (fontset == 0)
        error ("The default fontset can't be used for a frame font");
      else
        font_object = font_open_by_name (f, fontset_ascii (fontset));
      if (NILP (font_object))
        error ("Font `%s' is not defined", SSDATA (arg));
    }
  else if (CONSP (arg) && STRINGP (XCAR (arg)) && FONT_OBJECT_P (XCDR (arg)))
    {
      // The pair holds a fontset name and a font already opened: the name must belong to a known
      // fontset, and the font is used as given.
      fontset = fs_query_fontset (XCAR (arg), 0);
      if (fontset < 0)
        error ("Unknown fontset: %s", SSDATA (XCAR (arg)));
      font_object = XCDR (arg);
    }
  else if (FONT_OBJECT_P (arg))
    {
      font_object = arg;
      fontset = -1;
      // A bare font object names no fontset. The frame's present one is kept if the font matches
      // the spec made from its ASCII font name; otherwise -1 goes on to the back end.
      if (f->fontset >= 0)
        {
          lisp_value ascii = fontset_ascii (f->fontset);
          lisp_value wanted = STRINGP (ascii) ? font_spec_from_name (ascii) : Qnil;
          if (!NILP (wanted) && font_match_p (wanted, font_object))
            fontset = f->fontset;
        }
    }
  else
    xsignal2 (Qerror, build_string ("Invalid font"), arg);

  // For an equal font the frame is left alone, and the parameter holds the old value put back
  // above.
  if (!NILP (Fequal (font_object, old)))
    return;
  // The back end may give the frame a fontset of its own making.
  f->fontset = fontset;
  struct terminal *t = frame_terminal (f);
  if (t->new_font_hook)
    t->new_font_hook (f, font_object, fontset);
  f->font = font_object;
  // The parameter gets the name of the font that was opened, which can differ from the value asked
  // for.
  store_frame_param (frame, Qfont, font_get_name (font_object));
  f->tab_bar_lines = f->tool_bar_lines = 0;
  mark_frame_garbaged (f);
  f->fonts_changed = true;
  recompute_basic_faces (f);
}

// The driver names of STRING: the runs between whitespace and commas.
static lisp_value
font_backend_names (lisp_value string)
{
  // In "ab, c" the comma at 2 ends the run 0 to 2, the space at 3 ends an empty run that is
  // skipped, and the end at 5 closes the run 4 to 5, giving (ab c). The loop runs to i == n so
  // that a last name without a separator is taken, and that test comes first so that no byte past
  // the end is read.
  lisp_value names = Qnil;
  ptrdiff_t n = SBYTES (string), start = 0;
  auto separator = [] (unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ',';
  };
  // Each byte is read from the string anew: the substrings made between
  // the reads may collect, and the string's data move.
  for (ptrdiff_t i = 0; i <= n; i++)
    if (i == n || separator (SREF (string, i)))
      {
        if (i > start)
          names = Fcons (Fintern (Fsubstring (string, make_fixnum (start), make_fixnum (i)), Qnil),
                         names);
        start = i + 1;
      }
  return Fnreverse (names);
}

void
gui_set_font_backend (struct frame *f, lisp_value new_value, lisp_value old_value)
{
  // A string is split into a list of symbols; a list or nil is used as it is.
  if (!NILP (new_value) && !CONSP (new_value))
    {
      CHECK_STRING (new_value);
      new_value = font_backend_names (new_value);
    }
  // The comparison is skipped for a nil old value, so a first setting goes through even when the
  // new value is nil too.
  if (!NILP (old_value) && !NILP (Fequal (old_value, new_value)))
    return;
  lisp_value frame = frame_value (f);
  if (!NILP (f->font))
    free_all_realized_faces (frame);
  lisp_value active = font_update_drivers (f, NILP (new_value) ? Qt : new_value);
  // A nil result means that no requested driver could be used. The old drivers are then switched
  // on again before the error, so that the frame is not left without one; with no old value there
  // is nothing to go back to.
  if (NILP (active))
    {
      if (NILP (old_value))
        error ("No font backend available");
      font_update_drivers (f, old_value);
      error ("None of specified font backends are available");
    }
  // What is recorded is the set of drivers that became active, not the list that was asked for.
  store_frame_param (frame, Qfont_backend, active);
  if (!NILP (f->font))
    {
      struct terminal *t = frame_terminal (f);
      if (t->rif && t->rif->default_font_parameter)
        t->rif->default_font_parameter (f, Qnil);
      f->redisplay = true;
    }
}

// ---- Fringes, borders, dividers ----

// A count of UNIT-wide cells covering PIXELS, rounded up without passing
// through an int.
static int
cells_covering (int64_t pixels, int unit)
{
  // With 8-pixel cells, 16 pixels give 23 / 8 = 2 and 17 give 24 / 8 = 3. A unit of zero or less
  // counts as 1, which keeps the division defined.
  unit = unit > 0 ? unit : 1;
  return int ((pixels + unit - 1) / unit);
}

static void
set_fringe (struct frame *f, lisp_value arg, bool left, lisp_value parameter)
{
  // A negative width counts by its size, and nil or any other unusable value means 8 pixels. The
  // lower bound is -INT_MAX because the absolute value of INT_MIN does not fit an int.
  int width = FIXNUMP (arg) && XFIXNUM (arg) >= -INT_MAX && XFIXNUM (arg) <= INT_MAX
              ? int (std::abs (XFIXNUM (arg))) : 8;
  int &slot = left ? f->left_fringe_width : f->right_fringe_width;
  if (width == slot)
    return;
  slot = width;
  // The columns are counted from the sum of both fringes, not from each one rounded up: 8 + 8
  // pixels in 10-pixel columns make 2. The sum is taken in 64 bits since two large widths can pass
  // INT_MAX.
  f->fringe_cols = cells_covering (int64_t (f->left_fringe_width) + f->right_fringe_width,
                                   f->column_width);
  if (f->native_window)
    adjust_frame_size (f, -1, -1, 3, false, parameter);
  mark_frame_garbaged (f);
}

void
gui_set_left_fringe (struct frame *f, lisp_value arg, lisp_value)
{
  set_fringe (f, arg, true, Qleft_fringe);
}

void
gui_set_right_fringe (struct frame *f, lisp_value arg, lisp_value)
{
  set_fringe (f, arg, false, Qright_fringe);
}

void
gui_set_border_width (struct frame *f, lisp_value arg, lisp_value)
{
  int width = int (check_integer_range (arg, INT_MIN, INT_MAX));
  // This test stands before the window test, so giving a frame that has a native window its
  // present width again is no error.
  if (width == f->border_width)
    return;
  if (f->native_window)
    error ("Cannot change the border width of a frame");
  f->border_width = width;
}

static void
set_divider_width (struct frame *f, lisp_value arg, bool right, lisp_value parameter)
{
  CHECK_INTEGER (arg);
  // A negative integer becomes 0, one above INT_MAX signals, and a value that is no integer has
  // already signalled above.
  int width = NILP (Fnatnump (arg)) ? 0 : int (check_integer_range (arg, 0, INT_MAX));
  int &slot = right ? f->right_divider_width : f->bottom_divider_width;
  if (width == slot)
    return;
  slot = width;
  adjust_frame_size (f, -1, -1, 4, false, parameter);
  mark_frame_garbaged (f);
}

void
gui_set_right_divider_width (struct frame *f, lisp_value arg, lisp_value)
{
  set_divider_width (f, arg, true, Qright_divider_width);
}

void
gui_set_bottom_divider_width (struct frame *f, lisp_value arg, lisp_value)
{
  set_divider_width (f, arg, false, Qbottom_divider_width);
}

// ---- Visibility and scroll bars ----

void
gui_set_visibility (struct frame *f, lisp_value arg, lisp_value)
{
  lisp_value frame = frame_value (f);
  CHECK_TYPE (FRAME_LIVE_P (f), Qframe_live_p, frame);
  struct terminal *t = frame_terminal (f);
  if (EQ (arg, Qicon))
    {
      Ficonify_frame (frame);
      if (t->iconify_frame_hook)
        t->iconify_frame_hook (f);
      return;
    }
  // Hiding is forced: even the only visible frame goes.  Showing asks
  // the terminal through make-frame-visible.
  if (!NILP (arg))
    Fmake_frame_visible (frame);
  else if (t->frame_visible_invisible_hook)
    t->frame_visible_invisible_hook (f, false);
}

void
gui_set_vertical_scroll_bars (struct frame *f, lisp_value arg, lisp_value)
{
  int type = f->vertical_scroll_bar_type;
  // The type is 0 for none, 1 for left and 2 for right. Work is done just when the side or the
  // presence changes; another non-nil value such as t, given while bars are shown, keeps their
  // present side.
  if (!((EQ (arg, Qleft) && type == 2) || (EQ (arg, Qright) && type == 1)
        || (NILP (arg) && type != 0) || (!NILP (arg) && type == 0)))
    return;
  // A non-nil value that names no side is reached here with the bars off, and takes the side from
  // default-frame-scroll-bars. If that is nil too, the type stays 0.
  if (NILP (arg))
    type = 0;
  else if (EQ (arg, Qleft))
    type = 1;
  else if (EQ (arg, Qright))
    type = 2;
  else
    type = EQ (Vdefault_frame_scroll_bars, Qleft) ? 1
           : EQ (Vdefault_frame_scroll_bars, Qright) ? 2 : 0;
  f->vertical_scroll_bar_type = type;
  if (f->native_window)
    adjust_frame_size (f, -1, -1, 3, false, Qvertical_scroll_bars);
  mark_frame_garbaged (f);
}

void
gui_set_horizontal_scroll_bars (struct frame *f, lisp_value arg, lisp_value)
{
  // Compares the wanted state with the present one, so that a second non-nil value causes no
  // resize or redraw.
  if (NILP (arg) != !f->horizontal_scroll_bars)
    {
      f->horizontal_scroll_bars = !NILP (arg);
      if (f->native_window)
        adjust_frame_size (f, -1, -1, 3, false, Qhorizontal_scroll_bars);
      mark_frame_garbaged (f);
    }
}

static void
set_scroll_bar_size (struct frame *f, lisp_value arg, bool width)
{
  int &config = width ? f->config_scroll_bar_width : f->config_scroll_bar_height;
  // An integer from 1 up is a size in pixels. Anything else, nil and 0 included, asks the terminal
  // for its default through the hook.
  if (FIXNUMP (arg) && XFIXNUM (arg) >= 1 && XFIXNUM (arg) <= INT_MAX)
    {
      if (XFIXNUM (arg) == config)
        return;
      config = int (XFIXNUM (arg));
      // The size in cells is kept in step with the pixels: a 15-pixel bar over 8-pixel columns
      // takes 22 / 8 = 2 columns.
      int cells = cells_covering (config, width ? f->column_width : f->line_height);
      (width ? f->config_scroll_bar_cols : f->config_scroll_bar_lines) = cells;
    }
  else
    {
      struct terminal *t = frame_terminal (f);
      auto hook = width ? t->set_scroll_bar_default_width_hook
                        : t->set_scroll_bar_default_height_hook;
      if (hook)
        hook (f);
    }
  if (f->native_window)
    adjust_frame_size (f, -1, -1, 3, false, width ? Qscroll_bar_width : Qscroll_bar_height);
  mark_frame_garbaged (f);
}

void
gui_set_scroll_bar_width (struct frame *f, lisp_value arg, lisp_value)
{
  set_scroll_bar_size (f, arg, true);
}

void
gui_set_scroll_bar_height (struct frame *f, lisp_value arg, lisp_value)
{
  set_scroll_bar_size (f, arg, false);
}

// ---- Transparency ----

// One alpha item: nil unset, a fraction, or a percentage.
static double
alpha_value (lisp_value item)
{
  // -1.0 lies outside the range 0.0 to 1.0 that the other branches return, so unset can be told
  // from a real opacity.
  if (NILP (item))
    return -1.0;
  if (FLOATP (item))
    {
      double d = XFLOAT_DATA (item);
      // Written as a negated range test so that a NaN is refused as well.
      if (!(d >= 0.0 && d <= 1.0))
        args_out_of_range (make_float (0.0), make_float (1.0));
      return d;
    }
  if (FIXNUMP (item))
    {
      // Integers are percentages and floats are fractions, so 1 gives 0.01 while 1.0 gives full
      // opacity.
      if (XFIXNUM (item) < 0 || XFIXNUM (item) > 100)
        args_out_of_range (make_fixnum (0), make_fixnum (100));
      return XFIXNUM (item) / 100.0;
    }
  wrong_type_argument (Qnumberp, item);
}

void
gui_set_alpha (struct frame *f, lisp_value arg, lisp_value)
{
  // Both items are checked before either is stored, so a bad second one leaves the frame's alpha
  // as it was.
  double alpha[2];
  lisp_value rest = arg;
  for (double &a : alpha)
    {
      // A value that is no cons serves for both passes: 80 gives 0.8 twice. (90 50) and (90 . 50)
      // both give 0.9 and 0.5, and (90) leaves nil for the second pass, hence -1.0.
      lisp_value item = rest;
      if (CONSP (rest))
        {
          item = XCAR (rest);
          rest = XCDR (rest);
        }
      a = alpha_value (item);
    }
  f->alpha[0] = alpha[0];
  f->alpha[1] = alpha[1];
  struct terminal *t = frame_terminal (f);
  if (t->set_frame_alpha_hook)
    t->set_frame_alpha_hook (f);
}

void
gui_set_alpha_background (struct frame *f, lisp_value arg, lisp_value)
{
  // nil means opaque here, so it is caught before alpha_value can turn it into -1.0.
  f->alpha_background = NILP (arg) ? 1.0 : alpha_value (arg);
  recompute_basic_faces (f);
  mark_frame_garbaged (f);
}

void
syms_of_frame_handlers (void)
{
  DEFSYM (Qfullboth, "fullboth");
  DEFSYM (Qmaximized, "maximized");
  DEFSYM (Qfont_backend, "font-backend");
  DEFSYM (Qleft_fringe, "left-fringe");
  DEFSYM (Qright_fringe, "right-fringe");
  DEFSYM (Qright_divider_width, "right-divider-width");
  DEFSYM (Qbottom_divider_width, "bottom-divider-width");
  DEFSYM (Qvertical_scroll_bars, "vertical-scroll-bars");
  DEFSYM (Qhorizontal_scroll_bars, "horizontal-scroll-bars");
  DEFSYM (Qright, "right");

  DEFVAR_LISP ("default-frame-scroll-bars", Vdefault_frame_scroll_bars,
               doc: /* The side of new frames' vertical scroll bars: `left', `right' or nil.  */);
  // The default that gui_set_vertical_scroll_bars falls back on: unless Lisp changes it, a plain t
  // puts the bars on the right.
  Vdefault_frame_scroll_bars = Qright;
}
