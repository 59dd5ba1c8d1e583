// Frame sizes: every change of a frame's size goes through
// adjust_frame_size, which keeps the window tree and the recorded sizes in
// step and can log its decisions in `frame-size-history'; the Lisp
// accessors and setters of frame geometry.

#include "frames_windows/window.h"
#include "lisp_objects/arith.h"
#include "display_layout/glyph_matrix.h"
#include "terminals/terminal.h"
#include "terminals/term.h"

#include <algorithm>
#include <array>

// ---- Derived sizes ----

int
frame_top_margin_lines (struct frame *f)
{
  return f->tab_bar_lines + f->menu_bar_lines
         + (EQ (f->tool_bar_position, Qtop) ? f->tool_bar_lines : 0);
}

int
frame_top_margin_height (struct frame *f)
{
  return f->tab_bar_height + f->menu_bar_height
         + (EQ (f->tool_bar_position, Qtop) ? f->tool_bar_height : 0);
}

static int
bars_height (struct frame *f)
{
  return f->menu_bar_height + f->tab_bar_height + f->tool_bar_height;
}

static int64_t
native_width_from_text (struct frame *f, int64_t text_width)
{
  return text_width + f->left_fringe_width + f->right_fringe_width + frame_scroll_bar_area_width (f)
         + 2 * int64_t (frame_internal_border (f));
}

static int64_t
native_height_from_text (struct frame *f, int64_t text_height)
{
  return text_height + bars_height (f) + frame_scroll_bar_area_height (f)
         + 2 * int64_t (frame_internal_border (f));
}

static int
clamp_int (int64_t v)
{
  return int (std::clamp (v, int64_t (INT_MIN), int64_t (INT_MAX)));
}

// ---- The size history ----

// Push ENTRY on `frame-size-history' while its count allows.
static void
log_frame_size (lisp_value entry)
{
  lisp_value h = Vframe_size_history;
  if (!CONSP (h) || !FIXNUMP (XCAR (h)) || XFIXNUM (XCAR (h)) <= 0)
    return;
  Vframe_size_history = Fcons (make_fixnum (XFIXNUM (XCAR (h)) - 1), Fcons (entry, XCDR (h)));
}

static bool
logging_p (void)
{
  lisp_value h = Vframe_size_history;
  return CONSP (h) && FIXNUMP (XCAR (h)) && XFIXNUM (XCAR (h)) > 0;
}

static lisp_value
ints4 (int64_t a, int64_t b, int64_t c, int64_t d)
{
  return list4 (make_int (a), make_int (b), make_int (c), make_int (d));
}

static lisp_value
frame_object (struct frame *f)
{
  return make_lisp_ptr (f, Lisp_Vectorlike);
}

void
frame_size_history_extra (struct frame *f, lisp_value parameter, int pixel_width,
                          int pixel_height, int width, int height, int min_width, int min_height)
{
  if (!logging_p ())
    return;
  log_frame_size (list3 (list3 (frame_object (f), make_fixnum (2), parameter),
                         ints4 (pixel_width, pixel_height, width, height),
                         list2 (make_fixnum (min_width), make_fixnum (min_height))));
}

// ---- Adjusting ----

bool
frame_inhibit_resize (struct frame *f, bool horizontal, lisp_value parameter)
{
  if (!f->after_make_frame)
    return horizontal ? f->inhibit_horizontal_resize : f->inhibit_vertical_resize;
  lisp_value v = Vframe_inhibit_implied_resize;
  lisp_value fullscreen = get_frame_param (f, Qfullscreen);
  return (EQ (v, Qt) || (CONSP (v) && !NILP (Fmemq (parameter, v)))
          || (horizontal && !NILP (fullscreen) && !EQ (fullscreen, Qfullheight))
          || (!horizontal && !NILP (fullscreen) && !EQ (fullscreen, Qfullwidth))
          || !FRAME_WINDOW_P (f));
}

// The least inner size of F along one axis: its `min-width' or
// `min-height' parameter, else what `frame-windows-min-size' says.
static int64_t
minimum_inner_size (struct frame *f, bool horizontal, int inhibit)
{
  lisp_value param = get_frame_param (f, horizontal ? Qmin_width : Qmin_height);
  int unit = horizontal ? f->column_width : f->line_height;
  if (FIXNUMP (param) && XFIXNUM (param) >= INT_MIN && XFIXNUM (param) <= INT_MAX)
    return std::max (XFIXNUM (param), intmax_t (1)) * unit;
  lisp_value size = call4 (Qframe_windows_min_size, frame_object (f), horizontal ? Qt : Qnil,
                           inhibit == 5 ? Qsafe : Qnil, Qt);
  return FIXNUMP (size) ? XFIXNUM (size) : 0;
}

// The pixel size of F's windows: the root window, and along the height
// its own mini-window too.
static int64_t
windows_height (struct frame *f)
{
  struct window *r = XWINDOW (f->root_window);
  int64_t h = r->pixel_height;
  lisp_value m = f->minibuffer_window;
  if (WINDOWP (m) && !EQ (m, f->root_window) && EQ (XWINDOW (m)->frame, frame_object (f)))
    h += XWINDOW (m)->pixel_height;
  return h;
}

// Child frames that keep their ratio follow their parent F, which grew
// by WF and HF.
static void
keep_ratio (struct frame *f, double wf, double hf, int parent_width, int parent_height)
{
  lisp_value parent = frame_object (f);
  for (lisp_value tail = Vframe_list; CONSP (tail); tail = XCDR (tail))
    {
      struct frame *c = XFRAME (XCAR (tail));
      lisp_value k = get_frame_param (c, Qkeep_ratio);
      if (c == f || !EQ (get_frame_param (c, Qparent_frame), parent) || NILP (k))
        continue;
      lisp_value kcar = CONSP (k) ? XCAR (k) : Qnil, kcdr = CONSP (k) ? XCDR (k) : Qnil;
      if (!(CONSP (k) && NILP (kcdr)))
        {
          int left = c->left_pos, top = c->top_pos;
          if (!(CONSP (k) && EQ (kcdr, Qtop_only)))
            {
              left = int (c->left_pos * wf + 0.5);
              int room = parent_width - c->pixel_width;
              if (CONSP (k) && (NILP (kcar) || EQ (kcar, Qheight_only)) && left > room)
                left = room > 0 ? int (room * wf * 0.5 + 0.5) : 0;
            }
          if (!(CONSP (k) && EQ (kcdr, Qleft_only)))
            {
              top = int (c->top_pos * hf + 0.5);
              int room = parent_height - c->pixel_height;
              if (CONSP (k) && (NILP (kcar) || EQ (kcar, Qwidth_only)) && top > room)
                top = room > 0 ? int (room * hf * 0.5 + 0.5) : 0;
            }
          c->left_pos = left;
          c->top_pos = top;
        }
      if (CONSP (k) && NILP (kcar))
        continue;
      // The dimension that is not scaled keeps the child's present text
      // size; a marker of -1 less the decorations would drop it to its
      // minimum.
      int width = EQ (kcar, Qheight_only)
                  ? c->text_width
                  : clamp_int (int64_t (c->pixel_width * wf + 0.5)
                               - (native_width_from_text (c, 0)));
      int height = EQ (kcar, Qwidth_only)
                   ? c->text_height
                   : clamp_int (int64_t (c->pixel_height * hf + 0.5)
                                - (native_height_from_text (c, 0)));
      adjust_frame_size (c, width, height, 1, false, Qkeep_ratio);
    }
}

// The screen record of F's text terminal, or null when F is not on an
// open text terminal.
static cm_state *
terminal_screen (struct frame *f)
{
  if (!FRAME_TERMCAP_P (f) || !FRAME_LIVE_P (f))
    return nullptr;
  terminal *t = frame_terminal (f);
  if (!t || t->type != output_termcap || !t->display)
    return nullptr;
  return static_cast<tty_display *> (t->display)->Wcm;
}

void
adjust_frame_size (struct frame *f, int text_width, int text_height, int inhibit,
                   bool internal_only, lisp_value parameter)
{
  lisp_value frame = frame_object (f);
  int b = frame_internal_border (f);
  int old_text_width = f->text_width, old_text_height = f->text_height;
  int old_text_cols = f->text_cols, old_text_lines = f->text_lines;
  int old_native_width = f->pixel_width, old_native_height = f->pixel_height;
  struct window *r = XWINDOW (f->root_window);
  int64_t old_windows_width = r->pixel_width, old_windows_height = windows_height (f);

  int64_t min_inner_width = minimum_inner_size (f, true, inhibit);
  int64_t min_inner_height = minimum_inner_size (f, false, inhibit);
  if (!FRAME_WINDOW_P (f))
    min_inner_height = std::max (min_inner_height,
                                 int64_t (f->tab_bar_lines + f->menu_bar_lines
                                          + f->wants_modeline + 2));

  bool inhibit_horizontal, inhibit_vertical;
  if (inhibit >= 2 && inhibit <= 4)
    {
      if (text_width == -1)
        text_width = f->text_width;
      if (text_height == -1)
        text_height = f->text_height;
      inhibit_horizontal = old_native_width - 2 * int64_t (b) < min_inner_width
                           ? false
                           : inhibit == 4 || frame_inhibit_resize (f, true, parameter);
      inhibit_vertical = old_native_height - bars_height (f) - 2 * int64_t (b) < min_inner_height
                         ? false
                         : inhibit == 4 || frame_inhibit_resize (f, false, parameter);
    }
  else
    inhibit_horizontal = inhibit_vertical = inhibit == 5;

  int64_t native_width = inhibit_horizontal && inhibit <= 4
                         ? old_native_width
                         : std::max (native_width_from_text (f, text_width),
                                     min_inner_width + 2 * int64_t (b));
  int64_t native_height = inhibit_vertical && inhibit <= 4
                          ? old_native_height
                          : std::max (native_height_from_text (f, text_height),
                                      bars_height (f) + min_inner_height + 2 * int64_t (b));
  int new_native_width = clamp_int (native_width), new_native_height = clamp_int (native_height);
  int new_text_width = clamp_int (native_width - f->left_fringe_width - f->right_fringe_width
                                  - frame_scroll_bar_area_width (f) - 2 * int64_t (b));
  int new_text_height = clamp_int (native_height - bars_height (f) - frame_scroll_bar_area_height (f)
                                   - 2 * int64_t (b));
  int new_cols = new_text_width / f->column_width;
  int new_lines = new_text_height / f->line_height;
  int new_windows_width = clamp_int (native_width - 2 * int64_t (b));
  int new_windows_height = clamp_int (native_height - bars_height (f) - 2 * int64_t (b));

  if (logging_p ())
    log_frame_size (
      Flist (6, std::array<lisp_value, 6>{
                  list4 (frame, make_fixnum (5), make_fixnum (inhibit), parameter),
                  ints4 (old_text_width, old_text_height, new_text_width, new_text_height),
                  ints4 (old_text_cols, old_text_lines, new_cols, new_lines),
                  ints4 (old_native_width, old_native_height, new_native_width,
                         new_native_height),
                  ints4 (old_windows_width, old_windows_height, new_windows_width,
                         new_windows_height),
                  list4 (make_int (min_inner_width), make_int (min_inner_height),
                         inhibit_horizontal ? Qt : Qnil, inhibit_vertical ? Qt : Qnil) }
                  .data ()));

  if (r->pixel_top == frame_top_margin_height (f) && new_text_width == old_text_width
      && new_text_height == old_text_height && new_windows_width == old_windows_width
      && new_windows_height == old_windows_height && new_native_width == old_native_width
      && new_native_height == old_native_height && new_cols == old_text_cols
      && new_lines == old_text_lines)
    return;

  // A text terminal's own idea of its screen follows, unless the change
  // is to the frame alone.
  cm_state *screen = internal_only ? nullptr : terminal_screen (f);

  if (new_windows_width != old_windows_width)
    {
      resize_frame_windows (f, new_windows_width, true);
      if (screen)
        screen->cols = new_cols;
    }
  else if (new_cols != old_text_cols)
    call2 (Qwindow__pixel_to_total, frame, Qt);

  if (new_windows_height != old_windows_height
      || XWINDOW (f->root_window)->pixel_top != frame_top_margin_height (f))
    {
      resize_frame_windows (f, new_windows_height, false);
      if (screen)
        screen->rows = new_lines + f->menu_bar_lines + f->tab_bar_lines
                         + (EQ (f->tool_bar_position, Qtop) ? f->tool_bar_lines : 0);
    }
  else if (new_lines != old_text_lines)
    call2 (Qwindow__pixel_to_total, frame, Qnil);

  f->text_cols = new_cols;
  f->text_lines = new_lines;
  f->text_width = new_text_width;
  f->text_height = new_text_height;
  f->pixel_width = new_native_width;
  f->pixel_height = new_native_height;
  f->total_cols = new_native_width / f->column_width;
  f->total_lines = new_native_height / f->line_height;
  f->redisplay = f->resized = f->garbaged = true;
  // A text frame's matrices cover its new size.
  if (f->glyphs_initialized_p)
    adjust_frame_glyphs (f);

  if (old_native_width > 0 && old_native_height > 0)
    keep_ratio (f, double (new_native_width) / old_native_width,
                double (new_native_height) / old_native_height, new_native_width,
                new_native_height);

  // A window-system frame's window follows, unless the change came from
  // the window (inhibit 5) or concerns the frame alone.
  if (FRAME_WINDOW_P (f) && f->can_set_window_size && !internal_only && inhibit < 5
      && (new_native_width != old_native_width || new_native_height != old_native_height))
    if (auto hook = frame_terminal (f)->set_window_size_hook)
      hook (f, false, new_native_width, new_native_height);
}

int
check_frame_pixels (lisp_value size, lisp_value pixelwise, int item_size)
{
  CHECK_INTEGER (size);
  int unit = NILP (pixelwise) ? std::max (item_size, 1) : 1;
  if (!FIXNUMP (size) || XFIXNUM (size) < INT_MIN / unit || XFIXNUM (size) > INT_MAX / unit)
    args_out_of_range_3 (size, make_fixnum (INT_MIN / unit), make_fixnum (INT_MAX / unit));
  return int (XFIXNUM (size) * unit);
}

// ---- Lisp ----

// ---- Least sizes ----

// The pixel size of a character of F along one axis, as `frame-char-width'
// and `frame-char-height' report it: 1 on a text terminal.
static int
frame_char_unit (struct frame *f, bool horizontal)
{
  if (!FRAME_WINDOW_P (f))
    return 1;
  return horizontal ? f->column_width : f->line_height;
}

// A + B, A * B and the larger of A and B for sizes, which are fixnums in
// practice; anything else (a bignum option, an overflow) takes the
// general arithmetic so the answer is the same as Lisp's.
static lisp_value
size_plus (lisp_value a, lisp_value b)
{
  if (FIXNUMP (a) && FIXNUMP (b))
    return make_int (XFIXNUM (a) + XFIXNUM (b));
  lisp_value args[] = { a, b };
  return Fplus (2, args);
}

static lisp_value
size_times (int unit, lisp_value n)
{
  intmax_t product;
  if (FIXNUMP (n) && !__builtin_mul_overflow (intmax_t (unit), XFIXNUM (n), &product))
    return make_int (product);
  lisp_value args[] = { make_fixnum (unit), n };
  return Ftimes (2, args);
}

static lisp_value
size_max (lisp_value a, lisp_value b)
{
  if (FIXNUMP (a) && FIXNUMP (b))
    return XFIXNUM (b) > XFIXNUM (a) ? b : a;
  lisp_value args[] = { a, b };
  return Fmax (2, args);
}

// What a walk for least sizes along one axis needs: the option that
// asks for more than the least size, looked up at the first live window
// that asks (no Lisp runs during the walk, so it cannot change).
struct least_size_walk
{
  bool horizontal, by_options;
  lisp_value option = Qunbound;
};

// The least pixel size of the tree of W: a live window takes two columns
// and one line, a mini-window one line, and with by_options other live
// windows `window-min-width' columns or `window-min-height' lines when
// those ask for more.  Children side by side along the axis add up;
// stacked across it, the largest counts.
static lisp_value
window_min_pixel_size (struct window *w, least_size_walk &walk)
{
  if (!WINDOWP (w->buffer))
    {
      lisp_value n = make_fixnum (walk.horizontal && !w->mini ? 2 : 1);
      if (walk.by_options && !w->mini)
        {
          if (BASE_EQ (walk.option, Qunbound))
            walk.option = Fsymbol_value (walk.horizontal ? Qwindow_min_width : Qwindow_min_height);
          lisp_value o = walk.option;
          if (FIXNUMP (o) ? XFIXNUM (o) > XFIXNUM (n)
                          : BIGNUMP (o) && (arithcompare (o, n) & CMP_GREATER))
            n = o;
        }
      return size_times (frame_char_unit (XFRAME (w->frame), walk.horizontal), n);
    }
  bool add = w->horizontal == walk.horizontal;
  lisp_value size = Qnil;
  for (lisp_value c = w->buffer; WINDOWP (c); c = XWINDOW (c)->next)
    {
      lisp_value s = window_min_pixel_size (XWINDOW (c), walk);
      size = NILP (size) ? s : add ? size_plus (size, s) : size_max (size, s);
    }
  return size;
}

static lisp_value
window_min_pixel_size (struct window *w, bool horizontal, bool by_options)
{
  least_size_walk walk = { horizontal, by_options };
  return window_min_pixel_size (w, walk);
}

DEFUN ("window--min-pixel-size", Fwindow__min_pixel_size, Swindow__min_pixel_size, 2, 3, 0,
       doc: /* The least pixel size WINDOW's tree can take along HORIZONTAL's axis.
A live window takes two columns and one line, a mini-window one line.
With BY-OPTIONS, other live windows take `window-min-width' columns or
`window-min-height' lines when those ask for more.  */)
  (lisp_value window, lisp_value horizontal, lisp_value by_options)
{
  return window_min_pixel_size (decode_valid_window (window), !NILP (horizontal),
                                !NILP (by_options));
}

DEFUN ("frame-windows-min-size", Fframe_windows_min_size, Sframe_windows_min_size, 0, 4, 0,
       doc: /* Return the least width (HORIZONTAL non-nil) or height of FRAME's windows.
That is the least size of the root window's tree, and for the height,
one line more for the frame's own mini-window.  Unless IGNORE, live
windows keep to `window-min-width' and `window-min-height'.  The size
is in pixels with PIXELWISE, else in columns or lines.  FRAME defaults
to the selected frame.  The frame's size never goes below this.  */)
  (lisp_value frame, lisp_value horizontal, lisp_value ignore, lisp_value pixelwise)
{
  struct frame *f = decode_live_frame (frame);
  bool across = !NILP (horizontal);
  lisp_value mini = f->minibuffer_window;
  int unit = frame_char_unit (f, across);
  lisp_value size = window_min_pixel_size (XWINDOW (f->root_window), across, NILP (ignore));
  if (!across && !NILP (mini) && !EQ (mini, f->root_window)
      && EQ (decode_valid_window (mini)->frame, frame_object (f)))
    size = size_plus (size, make_fixnum (unit));
  if (!NILP (pixelwise))
    return size;
  lisp_value args[] = { size, make_fixnum (unit) };
  return Fquo (2, args);
}

DEFUN ("set-frame-height", Fset_frame_height, Sset_frame_height, 2, 4,
       "(set-frame-property--interactive \"Frame height: \" (frame-height))",
       doc: /* Set text height of frame FRAME to HEIGHT lines, pixels with PIXELWISE.
INTERNAL-ONLY non-nil leaves the terminal's own screen size alone.  */)
  (lisp_value frame, lisp_value height, lisp_value internal_only, lisp_value pixelwise)
{
  struct frame *f = decode_live_frame (frame);
  int h = check_frame_pixels (height, pixelwise, f->line_height);
  adjust_frame_size (f, f->text_width, h, 1, !NILP (internal_only), Qheight);
  return Qnil;
}

DEFUN ("set-frame-width", Fset_frame_width, Sset_frame_width, 2, 4,
       "(set-frame-property--interactive \"Frame width: \" (frame-width))",
       doc: /* Set text width of frame FRAME to WIDTH columns, pixels with PIXELWISE.
INTERNAL-ONLY non-nil leaves the terminal's own screen size alone.  */)
  (lisp_value frame, lisp_value width, lisp_value internal_only, lisp_value pixelwise)
{
  struct frame *f = decode_live_frame (frame);
  int w = check_frame_pixels (width, pixelwise, f->column_width);
  adjust_frame_size (f, w, f->text_height, 1, !NILP (internal_only), Qwidth);
  return Qnil;
}

DEFUN ("set-frame-size", Fset_frame_size, Sset_frame_size, 3, 4, 0,
       doc: /* Set text size of FRAME to WIDTH by HEIGHT, in characters or, with PIXELWISE, pixels.  */)
  (lisp_value frame, lisp_value width, lisp_value height, lisp_value pixelwise)
{
  struct frame *f = decode_live_frame (frame);
  int w = check_frame_pixels (width, pixelwise, f->column_width);
  int h = check_frame_pixels (height, pixelwise, f->line_height);
  adjust_frame_size (f, w, h, 1, false, Qsize);
  return Qnil;
}

DEFUN ("frame-position", Fframe_position, Sframe_position, 0, 1, 0,
       doc: /* Return the position of FRAME's top left corner as (LEFT . TOP), in pixels.  */)
  (lisp_value frame)
{
  struct frame *f = decode_live_frame (frame);
  return Fcons (make_fixnum (f->left_pos), make_fixnum (f->top_pos));
}

DEFUN ("set-frame-position", Fset_frame_position, Sset_frame_position, 3, 3, 0,
       doc: /* Move FRAME's top left corner to X, Y pixels.
Only window-system frames move; return t.  */)
  (lisp_value frame, lisp_value x, lisp_value y)
{
  decode_live_frame (frame);
  for (lisp_value v : { x, y })
    {
      CHECK_INTEGER (v);
      if (!FIXNUMP (v) || XFIXNUM (v) < INT_MIN || XFIXNUM (v) > INT_MAX)
        args_out_of_range_3 (v, make_fixnum (INT_MIN), make_fixnum (INT_MAX));
    }
  return Qt;
}

DEFUN ("frame-window-state-change", Fframe_window_state_change, Sframe_window_state_change,
       0, 1, 0,
       doc: /* Return t if FRAME's window state changed since window change functions last ran.  */)
  (lisp_value frame)
{
  return decode_live_frame (frame)->window_state_change ? Qt : Qnil;
}

DEFUN ("set-frame-window-state-change", Fset_frame_window_state_change,
       Sset_frame_window_state_change, 0, 2, 0,
       doc: /* Set FRAME's window state change flag according to ARG; return it.  */)
  (lisp_value frame, lisp_value arg)
{
  struct frame *f = decode_live_frame (frame);
  f->window_state_change = !NILP (arg);
  return f->window_state_change ? Qt : Qnil;
}

DEFUN ("frame-scale-factor", Fframe_scale_factor, Sframe_scale_factor, 0, 1, 0,
       doc: /* Return FRAME's scale factor: 1.0 but on a scaled window-system display.  */)
  (lisp_value frame)
{
  decode_live_frame (frame);
  return make_float (1.0);
}

DEFUN ("frame-char-height", Fframe_char_height, Sframe_char_height, 0, 1, 0,
       doc: /* Height in pixels of a line in the font of FRAME.  */)
  (lisp_value frame)
{
  return make_fixnum (frame_char_unit (decode_any_frame (frame), false));
}

DEFUN ("frame-char-width", Fframe_char_width, Sframe_char_width, 0, 1, 0,
       doc: /* Width in pixels of characters in the font of FRAME.  */)
  (lisp_value frame)
{
  return make_fixnum (frame_char_unit (decode_any_frame (frame), true));
}

DEFUN ("frame-native-width", Fframe_native_width, Sframe_native_width, 0, 1, 0,
       doc: /* Return FRAME's native width: pixels on a window system or columns.  */)
  (lisp_value frame)
{
  struct frame *f = decode_any_frame (frame);
  return make_int (FRAME_WINDOW_P (f) ? f->pixel_width : f->total_cols);
}

DEFUN ("frame-native-height", Fframe_native_height, Sframe_native_height, 0, 1, 0,
       doc: /* Return FRAME's native height: pixels on a window system or lines.  */)
  (lisp_value frame)
{
  struct frame *f = decode_any_frame (frame);
  return make_int (FRAME_WINDOW_P (f) ? f->pixel_height : f->total_lines);
}

DEFUN ("frame-text-cols", Fframe_text_cols, Sframe_text_cols, 0, 1, 0,
       doc: /* Return width in columns of FRAME's text area.  */)
  (lisp_value frame)
{
  struct frame *f = decode_any_frame (frame);
  return make_int (f->text_cols);
}

DEFUN ("frame-text-lines", Fframe_text_lines, Sframe_text_lines, 0, 1, 0,
       doc: /* Return height in lines of FRAME's text area.  */)
  (lisp_value frame)
{
  struct frame *f = decode_any_frame (frame);
  return make_int (f->text_lines);
}

DEFUN ("frame-total-cols", Fframe_total_cols, Sframe_total_cols, 0, 1, 0,
       doc: /* Return number of total columns of FRAME.  */)
  (lisp_value frame)
{
  struct frame *f = decode_any_frame (frame);
  return make_int (f->total_cols);
}

DEFUN ("frame-total-lines", Fframe_total_lines, Sframe_total_lines, 0, 1, 0,
       doc: /* Return number of total lines of FRAME.  */)
  (lisp_value frame)
{
  struct frame *f = decode_any_frame (frame);
  return make_int (f->total_lines);
}

DEFUN ("frame-text-width", Fframe_text_width, Sframe_text_width, 0, 1, 0,
       doc: /* Return text area width of FRAME in pixels.  */)
  (lisp_value frame)
{
  struct frame *f = decode_any_frame (frame);
  return make_int (f->text_width);
}

DEFUN ("frame-text-height", Fframe_text_height, Sframe_text_height, 0, 1, 0,
       doc: /* Return text area height of FRAME in pixels.  */)
  (lisp_value frame)
{
  struct frame *f = decode_any_frame (frame);
  return make_int (f->text_height);
}

DEFUN ("frame-scroll-bar-width", Fframe_scroll_bar_width, Sframe_scroll_bar_width, 0, 1, 0,
       doc: /* Return scroll bar width of FRAME in pixels.  */)
  (lisp_value frame)
{
  struct frame *f = decode_any_frame (frame);
  return make_int (frame_scroll_bar_area_width (f));
}

DEFUN ("frame-scroll-bar-height", Fframe_scroll_bar_height, Sframe_scroll_bar_height, 0, 1, 0,
       doc: /* Return scroll bar height of FRAME in pixels.  */)
  (lisp_value frame)
{
  struct frame *f = decode_any_frame (frame);
  return make_int (frame_scroll_bar_area_height (f));
}

DEFUN ("frame-fringe-width", Fframe_fringe_width, Sframe_fringe_width, 0, 1, 0,
       doc: /* Return fringe width of FRAME in pixels.  */)
  (lisp_value frame)
{
  struct frame *f = decode_any_frame (frame);
  return make_int (int64_t (f->left_fringe_width) + f->right_fringe_width);
}

DEFUN ("frame-child-frame-border-width", Fframe_child_frame_border_width, Sframe_child_frame_border_width, 0, 1, 0,
       doc: /* Return width of FRAME's child-frame border in pixels.  */)
  (lisp_value frame)
{
  struct frame *f = decode_any_frame (frame);
  return make_int (f->child_frame_border_width >= 0 ? f->child_frame_border_width : f->internal_border_width);
}

DEFUN ("frame-internal-border-width", Fframe_internal_border_width, Sframe_internal_border_width, 0, 1, 0,
       doc: /* Return width of FRAME's internal border in pixels.  */)
  (lisp_value frame)
{
  struct frame *f = decode_any_frame (frame);
  return make_int (frame_internal_border (f));
}

DEFUN ("frame-right-divider-width", Fframe_right_divider_width, Sframe_right_divider_width, 0, 1, 0,
       doc: /* Return width (in pixels) of vertical window dividers on FRAME.  */)
  (lisp_value frame)
{
  struct frame *f = decode_any_frame (frame);
  return make_int (f->right_divider_width);
}

DEFUN ("frame-bottom-divider-width", Fframe_bottom_divider_width, Sframe_bottom_divider_width, 0, 1, 0,
       doc: /* Return width (in pixels) of horizontal window dividers on FRAME.  */)
  (lisp_value frame)
{
  struct frame *f = decode_any_frame (frame);
  return make_int (f->bottom_divider_width);
}

DEFUN ("tool-bar-pixel-width", Ftool_bar_pixel_width, Stool_bar_pixel_width, 0, 1, 0,
       doc: /* Return the width in pixels of FRAME's tool bar: 0, as tool bars lie across.  */)
  (lisp_value)
{
  return make_fixnum (0);
}

void
syms_of_frame_size (void)
{
  DEFSYM (Qfullscreen, "fullscreen");
  DEFSYM (Qfullheight, "fullheight");
  DEFSYM (Qfullwidth, "fullwidth");
  DEFSYM (Qmin_width, "min-width");
  DEFSYM (Qmin_height, "min-height");
  DEFSYM (Qsafe, "safe");
  DEFSYM (Qsize, "size");
  DEFSYM (Qkeep_ratio, "keep-ratio");
  DEFSYM (Qtop_only, "top-only");
  DEFSYM (Qleft_only, "left-only");
  DEFSYM (Qheight_only, "height-only");
  DEFSYM (Qwidth_only, "width-only");
  DEFSYM (Qframe_windows_min_size, "frame-windows-min-size");
  DEFSYM (Qwindow_min_width, "window-min-width");
  DEFSYM (Qwindow_min_height, "window-min-height");
  DEFSYM (Qchange_frame_size, "change_frame_size");

  DEFVAR_LISP ("frame-inhibit-implied-resize", Vframe_inhibit_implied_resize,
               doc: /* Whether frames keep their outer size when fonts, bars or decorations change.
t for all changes, or a list of the frame parameters whose changes do.  */);
  Vframe_inhibit_implied_resize = list1 (Qtab_bar_lines);
  DEFVAR_LISP ("frame-size-history", Vframe_size_history,
               doc: /* History of frame size adjustments.
A cons (COUNT . ENTRIES) logs while COUNT is positive, latest first.  */);
  Vframe_size_history = Qnil;
  DEFVAR_LISP ("window-min-height", Vwindow_min_height,
               doc: /* The least height, in lines, that splitting leaves a window.
The mode line counts; a window always keeps at least one line of text
besides its mode line.  */);
  Vwindow_min_height = make_fixnum (4);
  DEFVAR_LISP ("window-min-width", Vwindow_min_width,
               doc: /* The least width, in columns, that splitting leaves a window.
A window always keeps at least two columns.  */);
  Vwindow_min_width = make_fixnum (10);

  defsubr (&Sframe_windows_min_size);
  defsubr (&Swindow__min_pixel_size);
  defsubr (&Sframe_char_height);
  defsubr (&Sframe_char_width);
  defsubr (&Sframe_native_height);
  defsubr (&Sframe_native_width);
  defsubr (&Sframe_text_cols);
  defsubr (&Sframe_text_lines);
  defsubr (&Sframe_total_cols);
  defsubr (&Sframe_total_lines);
  defsubr (&Sframe_text_width);
  defsubr (&Sframe_text_height);
  defsubr (&Sframe_scroll_bar_width);
  defsubr (&Sframe_scroll_bar_height);
  defsubr (&Sframe_fringe_width);
  defsubr (&Sframe_child_frame_border_width);
  defsubr (&Sframe_internal_border_width);
  defsubr (&Sframe_right_divider_width);
  defsubr (&Sframe_bottom_divider_width);
  defsubr (&Stool_bar_pixel_width);
  defsubr (&Sset_frame_height);
  defsubr (&Sset_frame_width);
  defsubr (&Sset_frame_size);
  defsubr (&Sframe_position);
  defsubr (&Sset_frame_position);
  defsubr (&Sframe_window_state_change);
  defsubr (&Sset_frame_window_state_change);
  defsubr (&Sframe_scale_factor);
}
