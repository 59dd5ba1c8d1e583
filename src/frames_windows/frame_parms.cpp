// The frame-parameter table and its application to window-system frames:
// each parameter is stored and handed to the terminal's handler for its
// row, while size, position and full-screen state are gathered and applied
// once at the end, so that a frame changes its geometry in one step.

#include "frames_windows/frame_parms.h"

#include <algorithm>
#include <climits>

// The row numbers are the handler indices of every terminal's handler
// vector and the `x-frame-parameter' property of the names.
const frame_parm_table frame_parms[FRAME_PARMS_COUNT] = {
  { "auto-raise" },
  { "auto-lower" },
  { "background-color" },
  { "border-color" },
  { "border-width" },
  { "cursor-color" },
  { "cursor-type" },
  { "font" },
  { "foreground-color" },
  { "icon-name" },
  { "icon-type" },
  { "child-frame-border-width" },
  { "internal-border-width" },
  { "right-divider-width" },
  { "bottom-divider-width" },
  { "menu-bar-lines" },
  { "mouse-color" },
  { "name" },
  { "scroll-bar-width" },
  { "scroll-bar-height" },
  { "title" },
  { "unsplittable" },
  { "vertical-scroll-bars" },
  { "horizontal-scroll-bars" },
  { "visibility" },
  { "tab-bar-lines" },
  { "tool-bar-lines" },
  { "scroll-bar-foreground" },
  { "scroll-bar-background" },
  { "screen-gamma" },
  { "line-spacing" },
  { "left-fringe" },
  { "right-fringe" },
  { "wait-for-wm" },
  { "fullscreen" },
  { "font-backend" },
  { "alpha" },
  { "sticky" },
  { "tool-bar-position" },
  { "inhibit-double-buffering" },
  { "undecorated" },
  { "parent-frame" },
  { "skip-taskbar" },
  { "no-focus-on-map" },
  { "no-accept-focus" },
  { "z-group" },
  { "override-redirect" },
  { "no-special-glyphs" },
  { "alpha-background" },
  { "use-frame-synchronization" },
  { "ns-appearance" },
  { "ns-transparent-titlebar" },
};

// ---- Fractions of the work area ----

// The reference area and decoration size of the application under way,
// valid while its two states are 1.
static int float_area_left, float_area_top, float_area_width, float_area_height;
// What the outer frame adds around the text area. A fraction describes the outer size, so this is
// subtracted to get a text size.
static int float_outer_width, float_outer_height;

static int
truncate_to_int (double d)
{
  // The limits are tested before the cast, because converting a double outside the int range is
  // undefined.
  return d >= double (INT_MAX) ? INT_MAX : d <= double (INT_MIN) ? INT_MIN : int (d);
}

// Turns a fraction from 0.0 to 1.0 into pixels. Kinds 0 and 1 give a text width and height, 2 and
// 3 a left and top position. Each state starts at -1 for not yet asked, becomes 1 once its statics
// are filled and 0 after a failed query, so the callers must pass the same two variables for a
// whole application. DEFAULT_VALUE comes back when the fraction or a query is unusable.
int
frame_float (struct frame *f, lisp_value value, int kind, int *parent_done, int *outer_done,
             int default_value)
{
  double d = XFLOAT_DATA (value);
  if (d < 0.0 || d > 1.0)
    return default_value;
  lisp_value frame = make_lisp_ptr (f, Lisp_Vectorlike);
  lisp_value parent = get_frame_param (f, Qparent_frame);
  bool child = FRAMEP (parent) && FRAME_LIVE_P (XFRAME (parent));
  if (*parent_done != 1)
    {
      // A child frame is measured against its live parent, with the origin at the parent's corner,
      // so no monitor has to be asked.
      if (child)
        {
          struct frame *p = XFRAME (parent);
          float_area_left = float_area_top = 0;
          float_area_width = p->pixel_width;
          float_area_height = p->pixel_height;
        }
      else
        {
          // An earlier query in this application failed; it is not repeated for the next fraction.
          if (*parent_done == 0)
            return default_value;
          lisp_value attributes = call1 (Qframe_monitor_attributes, frame);
          // Both calls run Lisp, which may have deleted the frame.
          CHECK_TYPE (FRAME_LIVE_P (f), Qframe_live_p, frame);
          lisp_value workarea = Fcdr (Fassq (Qworkarea, attributes));
          lisp_value numbers[4];
          // Fcar and Fcdr of nil are nil, so a missing or short work area leaves nil entries,
          // which the fixnum test below turns into a failure.
          for (lisp_value &n : numbers)
            {
              n = Fcar (workarea);
              workarea = Fcdr (workarea);
            }
          if (!std::all_of (numbers, numbers + 4, [] (lisp_value n) { return FIXNUMP (n); }))
            {
              *parent_done = 0;
              return default_value;
            }
          float_area_left = int (std::clamp (XFIXNUM (numbers[0]), intmax_t (INT_MIN),
                                             intmax_t (INT_MAX)));
          float_area_top = int (std::clamp (XFIXNUM (numbers[1]), intmax_t (INT_MIN),
                                            intmax_t (INT_MAX)));
          // A width or height is clamped from 0 up, while the origin above may be negative, as for
          // a monitor left of the main one.
          float_area_width = int (std::clamp (XFIXNUM (numbers[2]), intmax_t (0),
                                              intmax_t (INT_MAX)));
          float_area_height = int (std::clamp (XFIXNUM (numbers[3]), intmax_t (0),
                                               intmax_t (INT_MAX)));
        }
      *parent_done = 1;
    }
  if (*outer_done != 1)
    {
      lisp_value edges = Qnil;
      // For an undecorated frame no edges are asked for, and the frame's own pixel size serves as
      // the outer size below. The same happens when the edges come back as nil.
      if (!f->undecorated)
        {
          if (*outer_done == 0)
            return default_value;
          edges = call2 (Qframe_edges, frame, Qouter_edges);
          CHECK_TYPE (FRAME_LIVE_P (f), Qframe_live_p, frame);
        }
      if (CONSP (edges))
        {
          lisp_value l = Fnth (make_fixnum (0), edges), t = Fnth (make_fixnum (1), edges);
          lisp_value r = Fnth (make_fixnum (2), edges), b = Fnth (make_fixnum (3), edges);
          if (!FIXNUMP (l) || !FIXNUMP (t) || !FIXNUMP (r) || !FIXNUMP (b))
            {
              *outer_done = 0;
              return default_value;
            }
          // Outer edges from 100 to 920 around 800 pixels of text make 820 - 800 = 20 pixels of
          // decoration.
          float_outer_width = truncate_to_int (double (XFIXNUM (r) - XFIXNUM (l)) - f->text_width);
          float_outer_height = truncate_to_int (double (XFIXNUM (b) - XFIXNUM (t))
                                                - f->text_height);
        }
      else
        {
          float_outer_width = f->pixel_width - f->text_width;
          float_outer_height = f->pixel_height - f->text_height;
        }
      *outer_done = 1;
    }
  switch (kind)
    {
    case 0:
      // Half of a 1920-pixel area with 20 pixels of decoration gives 960 - 20 = 940 pixels of
      // text.
      return truncate_to_int (float_area_width * d - float_outer_width);
    case 1:
      return truncate_to_int (float_area_height * d - float_outer_height);
    case 2:
    case 3:
      {
        bool left = kind == 2;
        // The fraction divides the free space, not the area. With 1920 pixels, 800 of text and 20
        // of decoration, 1100 are free: 0.5 puts the frame at 550, centred, and 1.0 at 1100, flush
        // with the far edge. A frame as large as the area or larger goes to the origin.
        double rest = left ? double (float_area_width) - f->text_width - float_outer_width
                           : double (float_area_height) - f->text_height - float_outer_height;
        double origin = child ? 0 : left ? float_area_left : float_area_top;
        return truncate_to_int (rest <= 0 ? origin : origin + d * rest);
      }
    }
  return default_value;
}

// ---- Application ----

// The pixels that a `width' or `height' value asks for, with *CHANGE set
// to whether it asks for a change at all (a bad value cancels one).
static int
requested_size (struct frame *f, lisp_value value, bool horizontal, int current, bool *change,
                int *parent_done, int *outer_done)
{
  int unit = horizontal ? f->column_width : f->line_height;
  if (FIXNUMP (value) && XFIXNUM (value) >= 0 && XFIXNUM (value) <= INT_MAX)
    {
      *change = true;
      // Many columns of a wide font pass INT_MAX: the frame gets the most
      // there is, not a wrapped size.
      return int (std::min (XFIXNUM (value) * intmax_t (unit), intmax_t (INT_MAX)));
    }
  // The form (text-pixels . N) gives the size in pixels, with no multiplication by the cell size.
  if (CONSP (value) && EQ (XCAR (value), Qtext_pixels) && FIXNUMP (XCDR (value))
      && XFIXNUM (XCDR (value)) >= 0 && XFIXNUM (XCDR (value)) <= INT_MAX)
    {
      *change = true;
      return int (XFIXNUM (XCDR (value)));
    }
  if (FLOATP (value))
    {
      *change = true;
      // -1 is the mark for a fraction that could not be worked out; the size then stays at the
      // current one.
      int pixels = frame_float (f, value, horizontal ? 0 : 1, parent_done, outer_done, -1);
      return pixels == -1 ? current : pixels;
    }
  *change = false;
  return current;
}

// A `left' or `top' value as a position; *NEGATIVE tells whether it
// counts from the right or bottom edge.
static int
requested_position (struct frame *f, lisp_value value, int kind, bool *negative,
                    int *parent_done, int *outer_done)
{
  *negative = false;
  // A bare minus sign means flush with the right or bottom edge: offset 0, counted from there.
  if (EQ (value, Qminus))
    {
      *negative = true;
      return 0;
    }
  if (FIXNUMP (value) && XFIXNUM (value) >= INT_MIN && XFIXNUM (value) <= INT_MAX)
    {
      *negative = XFIXNUM (value) < 0;
      return int (XFIXNUM (value));
    }
  // (- 10) gives -10 counted from the far edge, while (+ -10) gives -10 counted from the near one,
  // which is ten pixels outside it. The two share a number and differ in *NEGATIVE.
  if (CONSP (value) && CONSP (XCDR (value)) && FIXNUMP (XCAR (XCDR (value))))
    {
      intmax_t n = XFIXNUM (XCAR (XCDR (value)));
      // INT_MIN is left out of the range because its negation would not fit an int.
      if (EQ (XCAR (value), Qminus) && n >= -INT_MAX && n <= INT_MAX)
        {
          *negative = true;
          return int (-n);
        }
      if (EQ (XCAR (value), Qplus) && n >= INT_MIN && n <= INT_MAX)
        return int (n);
    }
  if (FLOATP (value))
    return frame_float (f, value, kind, parent_done, outer_done, 0);
  return 0;
}

// The current position as a parameter value: a negative one as (+ N).
static lisp_value
position_value (int pos)
{
  // A plain -5 would be read back by requested_position as counted from the far edge; (+ -5) keeps
  // it on the near one.
  return pos < 0 ? list2 (Qplus, make_fixnum (pos)) : make_fixnum (pos);
}

// Applies ALIST to F. The entries are first sorted into two arrays; the loop then stores and hands
// on the ordinary parameters and just remembers the geometry, which follows as size, position and
// full-screen state. DEFAULT_PARAMETER keeps a font from being recorded as font-parameter.
void
gui_set_frame_parameters_1 (struct frame *f, lisp_value alist, bool default_parameter)
{
  lisp_value frame = make_lisp_ptr (f, Lisp_Vectorlike);
  ptrdiff_t n = 0;
  lisp_value tail = alist;
  for (; CONSP (tail); tail = XCDR (tail))
    n++;
  // A list with a dotted end signals here, before the frame has been touched.
  CHECK_LIST_END (tail, alist);

  // Colours and fonts go first, in their order (a later font is the one
  // that stays); the rest last to first, so that the earlier entry of a
  // key is applied last and wins.
  lisp_value parms = make_vector (n, Qnil), values = make_vector (n, Qnil);
  ptrdiff_t front = 0, back = n;
  for (tail = alist; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value elt = XCAR (tail);
      lisp_value key = Fcar (elt), value = Fcdr (elt);
      // For the keys width, font, height, font the slots are 3, 0, 2, 1: the two fonts in their
      // order, then height, then width.
      ptrdiff_t i = EQ (key, Qforeground_color) || EQ (key, Qbackground_color) || EQ (key, Qfont)
                    ? front++ : --back;
      ASET (parms, i, key);
      ASET (values, i, value);
    }
  // Each element landed once; the others, placed from the end down,
  // stand last to first.
  eassert (front == back);

  // Shared by all the fractions of this call, so the work area and the outer edges are asked for
  // at most once each.
  int parent_done = -1, outer_done = -1;
  bool width_change = false, height_change = false;
  int width = f->text_width, height = f->text_height;
  // Qunbound marks a key that was not given, since nil is a value that a caller may pass.
  lisp_value left = Qunbound, top = Qunbound, fullscreen = Qunbound;
  for (ptrdiff_t i = 0; i < n; i++)
    {
      lisp_value key = AREF (parms, i), value = AREF (values, i);
      // Fonts have been applied by now, so a size in columns or lines is multiplied by the cell
      // size of the new font.
      if (EQ (key, Qwidth))
        width = requested_size (f, value, true, width, &width_change, &parent_done,
                                &outer_done);
      else if (EQ (key, Qheight))
        height = requested_size (f, value, false, height, &height_change, &parent_done,
                                 &outer_done);
      else if (EQ (key, Qtop))
        top = value;
      else if (EQ (key, Qleft))
        left = value;
      else if (EQ (key, Qicon_left) || EQ (key, Qicon_top))
        ;  // no icon of this platform has a position
      else if (EQ (key, Qfullscreen))
        fullscreen = value;
      else
        {
          // Read before the store below overwrites it, because the handler is given both values.
          lisp_value old_value = get_frame_param (f, key);
          store_frame_param (frame, key, value);
          // A key without the row property, such as a user's own parameter, is stored and has no
          // handler to call.
          lisp_value index = SYMBOLP (key) ? Fget (key, Qx_frame_parameter) : Qnil;
          struct terminal *t = frame_terminal (f);
          if (FIXNUMP (index) && XFIXNUM (index) >= 0 && XFIXNUM (index) < FRAME_PARMS_COUNT
              && t->rif && t->rif->frame_parm_handlers)
            {
              frame_parm_handler handler = t->rif->frame_parm_handlers[XFIXNUM (index)];
              if (handler)
                handler (f, value, old_value);
            }
          // gui_set_font replaces the font parameter with the name of the opened font, so the
          // value asked for is kept under a key of its own. A handler that signals prevents this
          // line from running.
          if (!default_parameter && EQ (key, Qfont))
            store_frame_param (frame, Qfont_parameter, value);
        }
    }

  // Has to be worked out before the missing coordinate is filled in below, after which neither is
  // unbound.
  bool position_given = !BASE_EQ (left, Qunbound) || !BASE_EQ (top, Qunbound);
  if (BASE_EQ (left, Qunbound))
    left = position_value (f->left_pos);
  if (BASE_EQ (top, Qunbound))
    top = position_value (f->top_pos);

  // The dimension not asked for is read from the frame again, since a handler in the loop may have
  // changed it.
  if (width_change || height_change)
    adjust_frame_size (f, width_change ? width : f->text_width,
                       height_change ? height : f->text_height, 1, false,
                       width_change && height_change ? Qsize : width_change ? Qwidth : Qheight);

  // Nothing moves if both values are nil or both are plain integers equal to the present position.
  // Other forms go on, since a fraction or a list has to be worked out first.
  if (position_given && (!NILP (left) || !NILP (top))
      && !(FIXNUMP (left) && XFIXNUM (left) == f->left_pos && FIXNUMP (top)
           && XFIXNUM (top) == f->top_pos))
    {
      f->size_hint_flags &= ~(XNegative | YNegative);
      bool left_negative, top_negative;
      // This comes after the resize, so that a fraction divides the space left by the new text
      // size.
      int left_pos = requested_position (f, left, 2, &left_negative, &parent_done, &outer_done);
      int top_pos = requested_position (f, top, 3, &top_negative, &parent_done, &outer_done);
      if (left_negative)
        f->size_hint_flags |= XNegative;
      if (top_negative)
        f->size_hint_flags |= YNegative;
      // Stored after both coordinates are known: working out a fraction can run Lisp and signal.
      f->left_pos = left_pos;
      f->top_pos = top_pos;
      f->win_gravity = 1;
      struct terminal *t = frame_terminal (f);
      if (t->set_offset_hook)
        t->set_offset_hook (f, left_pos, top_pos, -1);
    }

  if (!BASE_EQ (fullscreen, Qunbound))
    {
      // Full-screen state comes last, after size and position have been applied. The handler is
      // called directly, not through the terminal's vector, and is skipped when the value is the
      // same object as before.
      lisp_value old_value = get_frame_param (f, Qfullscreen);
      store_frame_param (frame, Qfullscreen, fullscreen);
      if (!EQ (fullscreen, old_value))
        gui_set_fullscreen (f, fullscreen, old_value);
    }
}

void
syms_of_frame_parms (void)
{
  DEFSYM (Qx_frame_parameter, "x-frame-parameter");
  DEFSYM (Qforeground_color, "foreground-color");
  DEFSYM (Qbackground_color, "background-color");
  DEFSYM (Qfont_parameter, "font-parameter");
  DEFSYM (Qtext_pixels, "text-pixels");
  DEFSYM (Qleft, "left");
  DEFSYM (Qicon_left, "icon-left");
  DEFSYM (Qicon_top, "icon-top");
  DEFSYM (Qminus, "-");
  DEFSYM (Qplus, "+");
  DEFSYM (Qworkarea, "workarea");
  DEFSYM (Qouter_edges, "outer-edges");
  DEFSYM (Qframe_monitor_attributes, "frame-monitor-attributes");
  DEFSYM (Qframe_edges, "frame-edges");

  // Each name learns its row, 0 for auto-raise and 4 for border-width, and both the loop above and
  // gui_set_screen_gamma find handlers by it. A row put in the middle of the table shifts the
  // later numbers, so the handler vectors must be changed with it.
  for (int i = 0; i < FRAME_PARMS_COUNT; i++)
    Fput (intern_c_string_1 (frame_parms[i].name, strlen (frame_parms[i].name)),
          Qx_frame_parameter, make_fixnum (i));
}
