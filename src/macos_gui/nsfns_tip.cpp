// Tooltips.  With `use-system-tooltips' a tip is a small pop-up window of
// its own holding a label; otherwise it is a tooltip frame, a borderless
// pop-up frame whose root window shows the buffer " *tip*", laid out by
// the display engine.  Both are placed near the pointer (compute_tip_xy),
// a tooltip frame is reused while the same tip is shown again, and a timer
// hides the tip.

#include "macos_gui/nsterm.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>

#include "buffers/buffer.h"
#include "command_loop/keyboard.h"
#include "display_layout/display_iter_move.h"
#include "display_layout/display_line.h"
#include "display_layout/glyph_matrix.h"
#include "faces_fonts/xfaces.h"
#include "frames_windows/frame_parms.h"
#include "frames_windows/frame_select.h"
#include "frames_windows/window.h"
#include "redisplay_output/display.h"
#include "redisplay_output/redisplay.h"
#include "terminals/terminal.h"

#include <gtk/gtk.h>

// ---- State ----

// The tooltip frame, the timer that hides it, and what the last
// x-show-tip showed (all collector roots).
static lisp_value tip_frame, tip_timer;
static lisp_value tip_last_frame, tip_last_string, tip_last_parms;
// The offsets from the pointer of the last x-show-tip.
static int tip_dx = 5, tip_dy = -10;
// Where a drag last moved the tip to (INT_MIN: it has not, since the tip
// was placed), so that an unmoved pointer moves nothing: a move makes the
// window system answer, which would wake the drag's loop again.
static int tip_followed_x = INT_MIN, tip_followed_y = INT_MIN;

// The system tooltip: a pop-up window with one label, made on first use.
static struct
{
  GtkWidget *window;
  GtkWidget *label;
  ns_color background;
  guint timer;                  // the source that hides it; 0 when hidden
} system_tip;

static lisp_value
frame_object (struct frame *f)
{
  return make_lisp_ptr (f, Lisp_Vectorlike);
}

// ---- Placement ----

// The monitor holding the point X, Y of the screen; zeros when none does.
static GdkRectangle
monitor_at (ns_display *d, int x, int y)
{
  int n = gdk_display_get_n_monitors (d->gdpy);
  for (int i = 0; i < n; i++)
    {
      GdkRectangle r;
      gdk_monitor_get_geometry (gdk_display_get_monitor (d->gdpy, i), &r);
      if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height)
        return r;
    }
  return { 0, 0, 0, 0 };
}

static void
pointer_position (ns_display *d, int *x, int *y)
{
  GdkDevice *pointer = gdk_seat_get_pointer (gdk_display_get_default_seat (d->gdpy));
  gdk_device_get_position (pointer, nullptr, x, y);
}

// The top-left corner of the screen for a tip of WIDTH x HEIGHT: at the
// position PARMS give (`left' or `right', `top' or `bottom'), else near
// the pointer, DX right of it and DY below it, on the side where the tip
// fits on the pointer's monitor.
static void
compute_tip_xy (ns_display *d, lisp_value parms, int dx, int dy, int width, int height,
                int *root_x, int *root_y)
{
  lisp_value left = Fcdr (Fassq (Qleft, parms)), top = Fcdr (Fassq (Qtop, parms));
  lisp_value right = Fcdr (Fassq (Qright, parms)), bottom = Fcdr (Fassq (Qbottom, parms));
  bool x_given = FIXNUMP (left) || FIXNUMP (right);
  bool y_given = FIXNUMP (top) || FIXNUMP (bottom);
  int px, py;
  if (x_given && y_given)
    {
      px = int (XFIXNUM (FIXNUMP (left) ? left : right));
      py = int (XFIXNUM (FIXNUMP (top) ? top : bottom));
    }
  else
    pointer_position (d, &px, &py);
  GdkRectangle screen = monitor_at (d, px, py);

  if (x_given)
    *root_x = px;
  else if (px + dx <= screen.x)
    *root_x = screen.x;
  else if (px + dx + width <= screen.x + screen.width)
    *root_x = px + dx;
  else if (width + dx <= px)
    *root_x = px - width - dx;
  else
    *root_x = screen.x;

  if (y_given)
    *root_y = py;
  else if (py + dy + height <= screen.y + screen.height)
    *root_y = py + dy;
  else if (py - dy - height >= screen.y)
    *root_y = py - dy - height;
  else
    *root_y = screen.y;
}

// ---- The system tooltip ----

// Light yellow, slightly see-through.
constexpr ns_color SYSTEM_TIP_BACKGROUND = { 1.0, 1.0, 0.792, 0.95 };
// The room around the label, in pixels.
constexpr int SYSTEM_TIP_PADDING = 3;

static gboolean
draw_system_tip (GtkWidget *widget, cairo_t *cr, gpointer)
{
  const ns_color &c = system_tip.background;
  cairo_set_source_rgba (cr, c.red, c.green, c.blue, 1.0);
  cairo_paint (cr);
  (void) widget;
  return FALSE;
}

static void
make_system_tip (void)
{
  GtkWidget *window = gtk_window_new (GTK_WINDOW_POPUP);
  gtk_window_set_title (GTK_WINDOW (window), "tooltip");
  gtk_widget_set_app_paintable (window, TRUE);
  gtk_widget_set_opacity (window, SYSTEM_TIP_BACKGROUND.alpha);
  GtkWidget *label = gtk_label_new ("");
  gtk_container_set_border_width (GTK_CONTAINER (window), SYSTEM_TIP_PADDING);
  gtk_container_add (GTK_CONTAINER (window), label);
  g_signal_connect (window, "draw", G_CALLBACK (draw_system_tip), nullptr);
  system_tip.window = window;
  system_tip.label = label;
}

static void
hide_system_tip (void)
{
  if (system_tip.timer)
    g_source_remove (system_tip.timer);
  system_tip.timer = 0;
  gtk_widget_hide (system_tip.window);
  gdk_display_sync (gtk_widget_get_display (system_tip.window));
}

static gboolean
system_tip_timeout (gpointer)
{
  // This source ends by returning: it is not removed again.
  system_tip.timer = 0;
  hide_system_tip ();
  return G_SOURCE_REMOVE;
}

// Show STRING in the system tooltip for SECONDS.
static void
show_system_tip (ns_display *d, lisp_value string, lisp_value parms, int seconds)
{
  system_tip.background = SYSTEM_TIP_BACKGROUND;
  ns_color foreground = { 0, 0, 0, 1 };
  // Colours come from PARMS alone; one that names no colour is ignored.
  if (std::optional<ns_color> c = ns_lisp_to_color (Fcdr (Fassq (Qbackground_color, parms))))
    system_tip.background = *c;
  if (std::optional<ns_color> c = ns_lisp_to_color (Fcdr (Fassq (Qforeground_color, parms))))
    foreground = *c;
  std::string text = ns_string_from_lisp (string).value_or ("");
  gchar *escaped = g_markup_escape_text (text.c_str (), gssize (text.size ()));
  char color[8];
  snprintf (color, sizeof color, "#%06lx", ns_color_to_pixel (foreground) & 0xFFFFFF);
  std::string markup = std::string ("<span foreground=\"") + color + "\">" + escaped + "</span>";
  g_free (escaped);
  gtk_label_set_markup (GTK_LABEL (system_tip.label), markup.c_str ());

  GtkRequisition size;
  gtk_widget_show (system_tip.label);
  gtk_widget_get_preferred_size (system_tip.window, nullptr, &size);
  int x, y;
  compute_tip_xy (d, parms, tip_dx, tip_dy, size.width, size.height, &x, &y);
  gtk_window_move (GTK_WINDOW (system_tip.window), x, y);
  tip_followed_x = tip_followed_y = INT_MIN;
  gtk_window_resize (GTK_WINDOW (system_tip.window), size.width, size.height);
  gtk_widget_show (system_tip.window);
  gtk_widget_queue_draw (system_tip.window);
  gdk_display_sync (d->gdpy);
  system_tip.timer = g_timeout_add_full (G_PRIORITY_DEFAULT, guint (seconds) * 1000,
                                         system_tip_timeout, nullptr, nullptr);
}

// ---- Hiding ----

// Hide the tooltip: delete the tooltip frame when DELETE (or with system
// tooltips), else make it invisible for reuse.  t when a tip was shown.
static lisp_value
x_hide_tip (bool delete_frame_p)
{
  if (!NILP (tip_timer))
    {
      call1 (Qcancel_timer, tip_timer);
      tip_timer = Qnil;
    }
  if (system_tip.window && system_tip.timer)
    {
      hide_system_tip ();
      tip_last_frame = Qnil;
      return Qt;
    }
  if (NILP (tip_last_frame) && NILP (tip_frame))
    return Qnil;
  if (!use_system_tooltips && !delete_frame_p && FRAMEP (tip_frame)
      && FRAME_LIVE_P (XFRAME (tip_frame)) && !XFRAME (tip_frame)->visible)
    return Qnil;

  specpdl_ref count = SPECPDL_INDEX ();
  specbind (Qinhibit_redisplay, Qt);
  specbind (Qinhibit_quit, Qt);
  lisp_value was_shown = Qnil;
  if (FRAMEP (tip_frame) && FRAME_LIVE_P (XFRAME (tip_frame)))
    {
      if (delete_frame_p || use_system_tooltips)
        {
          lisp_value frame = tip_frame;
          tip_frame = Qnil;
          delete_frame (frame, Qt);
        }
      else
        ns_make_frame_invisible (XFRAME (tip_frame));
      was_shown = Qt;
    }
  else
    tip_frame = Qnil;
  return unbind_to (count, was_shown);
}

// ---- Following the pointer ----

void
ns_move_tooltip_to_mouse_location (void)
{
  ns_display *d = x_display_list;
  if (!d)
    return;
  int x, y;
  if (system_tip.window && system_tip.timer)
    {
      int width, height;
      gtk_window_get_size (GTK_WINDOW (system_tip.window), &width, &height);
      compute_tip_xy (d, Qnil, tip_dx, tip_dy, width, height, &x, &y);
      if (x != tip_followed_x || y != tip_followed_y)
        gtk_window_move (GTK_WINDOW (system_tip.window), x, y);
    }
  else if (FRAMEP (tip_frame) && FRAME_LIVE_P (XFRAME (tip_frame))
           && XFRAME (tip_frame)->visible)
    {
      struct frame *f = XFRAME (tip_frame);
      compute_tip_xy (d, Qnil, tip_dx, tip_dy, f->pixel_width, f->pixel_height, &x, &y);
      if (x != tip_followed_x || y != tip_followed_y)
        ns_set_window_rect (f, { x, y, f->pixel_width, f->pixel_height });
    }
  else
    return;
  tip_followed_x = x;
  tip_followed_y = y;
}

// ---- Making the tooltip frame ----

static void
unwind_create_tip_frame (lisp_value frame)
{
  struct frame *f = XFRAME (frame);
  if (!FRAME_LIVE_P (f) || NILP (f->terminal) || !NILP (Fmemq (frame, Vframe_list)))
    return;
  ns_free_frame_resources (f);
  free_glyphs (f);
  f->terminal = Qnil;
  tip_frame = Qnil;
}

static void
default_parameter (struct frame *f, lisp_value parms, lisp_value param, lisp_value deflt,
                   const char *attribute, const char *cls, resource_types type)
{
  gui_default_parameter (f, parms, param, deflt, attribute, cls, type);
}

// A tooltip frame on display D, made from PARMS.
static lisp_value
x_create_tip_frame (ns_display *d, lisp_value parms)
{
  terminal *t = d->terminal;
  if (!t->name)
    error ("Terminal is not live, can't create new frames on it");
  bool face_change_before = face_change;
  parms = Fcopy_alist (parms);
  lisp_value name = gui_display_get_arg (t, parms, Qname, "name", "Name", RES_TYPE_STRING);
  if (!STRINGP (name) && !BASE_EQ (name, Qunbound) && !NILP (name))
    error ("Invalid frame name--not a string or nil");

  specpdl_ref count = SPECPDL_INDEX ();
  lisp_value frame = make_frame (false);
  struct frame *f = XFRAME (frame);
  f->wants_modeline = false;
  ns_output *o = ns_attach_output (f, t, d);
  f->tooltip = true;
  record_unwind_protect (unwind_create_tip_frame, frame);
  f->name = STRINGP (name) ? name : build_string ("tooltip");
  f->explicit_name = STRINGP (name);

  ns_frame_font_parameters (f, parms);

  default_parameter (f, parms, Qborder_width, make_fixnum (0), "borderWidth", "BorderWidth",
                     RES_TYPE_NUMBER);
  if (NILP (Fassq (Qinternal_border_width, parms)))
    {
      lisp_value value = gui_display_get_arg (t, parms, Qinternal_border_width, "internalBorder",
                                              "internalBorder", RES_TYPE_NUMBER);
      if (!BASE_EQ (value, Qunbound))
        parms = Fcons (Fcons (Qinternal_border_width, value), parms);
    }
  default_parameter (f, parms, Qinternal_border_width, make_fixnum (1), "internalBorderWidth",
                     "internalBorderWidth", RES_TYPE_NUMBER);
  default_parameter (f, parms, Qright_divider_width, make_fixnum (0), nullptr, nullptr,
                     RES_TYPE_NUMBER);
  default_parameter (f, parms, Qbottom_divider_width, make_fixnum (0), nullptr, nullptr,
                     RES_TYPE_NUMBER);
  default_parameter (f, parms, Qforeground_color, build_string ("black"), "foreground",
                     "Foreground", RES_TYPE_STRING);
  default_parameter (f, parms, Qbackground_color, build_string ("white"), "background",
                     "Background", RES_TYPE_STRING);
  default_parameter (f, parms, Qmouse_color, build_string ("black"), "pointerColor",
                     "Foreground", RES_TYPE_STRING);
  default_parameter (f, parms, Qcursor_color, build_string ("black"), "cursorColor",
                     "Foreground", RES_TYPE_STRING);
  default_parameter (f, parms, Qborder_color, build_string ("black"), "borderColor",
                     "BorderColor", RES_TYPE_STRING);
  default_parameter (f, parms, Qno_special_glyphs, Qnil, nullptr, nullptr, RES_TYPE_BOOLEAN);

  init_frame_faces (f);
  o->parent_window_number = d->root_window;
  default_parameter (f, parms, Qinhibit_double_buffering, Qnil, "inhibitDoubleBuffering",
                     "InhibitDoubleBuffering", RES_TYPE_BOOLEAN);
  gui_figure_window_size (f, parms, false, false);

  block_input ();
  ns_make_frame_window (f);
  unblock_input ();

  default_parameter (f, parms, Qauto_raise, Qnil, "autoRaise", "AutoRaiseLower",
                     RES_TYPE_BOOLEAN);
  default_parameter (f, parms, Qauto_lower, Qnil, "autoLower", "AutoRaiseLower",
                     RES_TYPE_BOOLEAN);
  default_parameter (f, parms, Qcursor_type, Qbox, "cursorType", "CursorType",
                     RES_TYPE_SYMBOL);
  default_parameter (f, parms, Qalpha, Qnil, "alpha", "Alpha", RES_TYPE_NUMBER);

  if (NILP (Fframe_parameter (frame, Qtooltip)))
    Fmodify_frame_parameters (frame, list1 (Fcons (Qtooltip, Qt)));
  if (NILP (Fframe_parameter (frame, Qdisplay_type)))
    Fmodify_frame_parameters (frame, list1 (Fcons (Qdisplay_type, Qcolor)));
  // The faces' defaults must not change the tip's background.
  lisp_value background = Fframe_parameter (frame, Qbackground_color);
  if (!NILP (Ffboundp (Qface_set_after_frame_default)))
    call2 (Qface_set_after_frame_default, frame, Qnil);
  if (NILP (Fequal (Fframe_parameter (frame, Qbackground_color), background)))
    Fmodify_frame_parameters (frame, list1 (Fcons (Qbackground_color, background)));

  f->no_split = true;
  t->frame_count++;
  Vframe_list = Fcons (frame, Vframe_list);
  f->can_set_window_size = true;
  adjust_frame_size (f, f->text_width, f->text_height, 0, true, Qtip_frame);
  // Making the tip's faces is no reason to redisplay every frame.
  face_change = face_change_before;
  return unbind_to (count, frame);
}

// ---- Showing ----

// The parameters whose change makes a hidden tooltip frame unusable: any
// but the position.
static bool
position_parameter_p (lisp_value param)
{
  return EQ (param, Qleft) || EQ (param, Qtop) || EQ (param, Qright) || EQ (param, Qbottom);
}

// Whether the hidden tooltip frame, made with the last PARMS, cannot show
// a tip with PARMS.
static bool
tip_frame_differs (lisp_value parms)
{
  lisp_value last = Fcopy_alist (tip_last_parms);
  for (lisp_value tail = parms; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value elt = XCAR (tail);
      if (!CONSP (elt) || position_parameter_p (XCAR (elt)))
        continue;
      if (NILP (Fequal (XCDR (elt), Fcdr (Fassq (XCAR (elt), last)))))
        return true;
      last = call2 (Qassq_delete_all, XCAR (elt), last);
    }
  for (lisp_value tail = last; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value elt = XCAR (tail);
      if (CONSP (elt) && !position_parameter_p (XCAR (elt)) && !NILP (XCDR (elt)))
        return true;
    }
  return false;
}

// The size of the root window of a tooltip frame in columns and lines.
static void
tip_window_size (int *cols, int *lines)
{
  *cols = 80;
  *lines = 40;
  lisp_value size = Vx_max_tooltip_size;
  if (CONSP (size) && FIXNUMP (XCAR (size)) && FIXNUMP (XCDR (size))
      && XFIXNUM (XCAR (size)) >= 1 && XFIXNUM (XCAR (size)) <= INT_MAX
      && XFIXNUM (XCDR (size)) >= 1 && XFIXNUM (XCDR (size)) <= INT_MAX)
    {
      *cols = int (XFIXNUM (XCAR (size)));
      *lines = int (XFIXNUM (XCDR (size)));
    }
}

// Put the tooltip frame F at X, Y with the size WIDTH x HEIGHT, in front,
// and count it visible.
static void
show_tip_frame (struct frame *f, int x, int y, int width, int height)
{
  block_input ();
  ns_set_window_rect (f, { x, y, width, height });
  tip_followed_x = tip_followed_y = INT_MIN;
  GtkWidget *window = FRAME_NS_OUTPUT (f)->window;
  gtk_widget_show (window);
  if (GdkWindow *w = gtk_widget_get_window (window))
    {
      gdk_window_show (w);
      gdk_window_raise (w);
    }
  gdk_display_sync (FRAME_NS_OUTPUT (f)->display->gdpy);
  unblock_input ();
  if (f->visible != 1)
    redisplay_other_windows ();
  if (f->garbaged)
    frame_garbaged = true;
  f->visible = 1;
}

// Lay STRING out in the tooltip frame F and show it near the pointer.
static void
fill_and_show_tip_frame (struct frame *f, ns_display *d, lisp_value string, lisp_value parms)
{
  lisp_value frame = frame_object (f);
  lisp_value window = f->root_window;
  struct window *w = XWINDOW (window);
  lisp_value buffer = Fget_buffer_create (build_string (" *tip*"), Qnil);
  BVAR (XBUFFER (buffer), left_margin_cols) = make_fixnum (0);
  BVAR (XBUFFER (buffer), right_margin_cols) = make_fixnum (0);
  set_window_buffer (window, buffer, false, false);
  w->pseudo_window_p = true;
  Fset_window_parameter (window, Qno_other_window, Qt);
  int cols, lines;
  tip_window_size (&cols, &lines);
  w->left_col = w->top_line = 0;
  w->pixel_left = w->pixel_top = 0;
  w->total_cols = cols;
  w->total_lines = lines;
  w->pixel_width = cols * f->column_width;
  w->pixel_height = lines * f->line_height;
  f->total_cols = cols;
  adjust_frame_glyphs (f);

  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_current_buffer ();
  set_buffer_internal (XBUFFER (buffer));
  specbind (Qinhibit_read_only, Qt);
  specbind (Qinhibit_modification_hooks, Qt);
  specbind (Qinhibit_point_motion_hooks, Qt);
  BVAR (current_buffer, truncate_lines) = Qnil;
  Ferase_buffer ();
  Finsert (1, &string);
  // The window is laid out where the frame has its window matrices;
  // measuring needs none.
  if (w->desired_matrix && w->current_matrix)
    {
      clear_glyph_matrix (w->desired_matrix);
      clear_glyph_matrix (w->current_matrix);
      text_pos start = { BEGV (), BEGV_BYTE () };
      try_window (window, start, TRY_WINDOW_IGNORE_FONTS_CHANGE);
    }

  // No tip is wider than its window (which `x-max-tooltip-size' sizes)
  // or the monitor, however long its lines: they wrap there, as the
  // window shows them.
  int px, py;
  pointer_position (d, &px, &py);
  GdkRectangle monitor = monitor_at (d, px, py);
  if (monitor.width <= 0)
    monitor.width = ns_display_pixel_width (d);
  int border = frame_internal_border (f);
  int x_limit = std::max (std::min (monitor.width - 2 * border, w->pixel_width), 1);
  lisp_value size = window_text_pixel_size (window, Qnil, Qnil, make_fixnum (x_limit),
                                            make_fixnum (w->pixel_height), Qnil, Qnil);
  int width = std::min (int (XFIXNUM (XCAR (size))), x_limit) + 2 * border;
  int height = int (XFIXNUM (XCDR (size))) + 2 * border;
  width = std::max (width, 1);
  height = std::max (height, 1);
  int x, y;
  compute_tip_xy (d, parms, tip_dx, tip_dy, width, height, &x, &y);
  show_tip_frame (f, x, y, width, height);
  f->pixel_width = width;
  f->pixel_height = height;
  // The tip's rows are drawn now: no general redisplay follows a tip.
  ns_clear_frame (f);
  w->must_be_updated_p = true;
  update_single_window (w);
  if (redisplay_interface *rif = FRAME_RIF (f); rif && rif->flush_display)
    rif->flush_display (f);
  unbind_to (count, Qnil);
  (void) frame;
}

DEFUN ("x-show-tip", Fx_show_tip, Sx_show_tip, 1, 6, 0,
       doc: /* Show STRING as a tooltip near the mouse pointer on FRAME.
PARMS is an alist of frame parameters for the tooltip: colours, font,
and `left', `top', `right' or `bottom' to place it on the screen.
TIMEOUT is the seconds it stays (nil: `x-show-tooltip-timeout'); DX and
DY its offset from the pointer in pixels (nil: 5 and -10).  */)
  (lisp_value string, lisp_value frame, lisp_value parms, lisp_value timeout, lisp_value dx,
   lisp_value dy)
{
  specpdl_ref count = SPECPDL_INDEX ();
  specbind (Qinhibit_redisplay, Qt);
  int old_windows_or_buffers_changed = windows_or_buffers_changed;

  CHECK_STRING (string);
  struct frame *f = decode_live_frame (frame);
  check_window_system (f);
  frame = frame_object (f);
  ns_display *d = FRAME_NS_OUTPUT (f)->display;
  if (NILP (timeout))
    timeout = Vx_show_tooltip_timeout;
  CHECK_FIXNAT (timeout);
  if (!NILP (dx))
    CHECK_FIXNUM (dx);
  if (!NILP (dy))
    CHECK_FIXNUM (dy);
  tip_dx = NILP (dx) ? 5 : int (XFIXNUM (dx));
  tip_dy = NILP (dy) ? -10 : int (XFIXNUM (dy));

  if (use_system_tooltips)
    {
      block_input ();
      if (!system_tip.window)
        make_system_tip ();
      unblock_input ();
      x_hide_tip (!tooltip_reuse_hidden_frame);
      block_input ();
      show_system_tip (d, string, parms, int (XFIXNUM (timeout)));
      unblock_input ();
      return unbind_to (count, Qnil);
    }

  if (FRAMEP (tip_frame) && FRAME_LIVE_P (XFRAME (tip_frame)))
    {
      struct frame *tf = XFRAME (tip_frame);
      if (tf->visible && !NILP (Fequal_including_properties (string, tip_last_string))
          && !NILP (Fequal (parms, tip_last_parms)))
        {
          // The same tip again: only move it.
          if (!NILP (tip_timer))
            {
              call1 (Qcancel_timer, tip_timer);
              tip_timer = Qnil;
            }
          int x, y;
          compute_tip_xy (d, parms, tip_dx, tip_dy, tf->pixel_width, tf->pixel_height, &x, &y);
          show_tip_frame (tf, x, y, tf->pixel_width, tf->pixel_height);
          tip_timer = call3 (Qrun_at_time, timeout, Qnil, Qx_hide_tip);
          return unbind_to (count, Qnil);
        }
      bool delete_p = true;
      if (tooltip_reuse_hidden_frame && EQ (frame, tip_last_frame))
        delete_p = tip_frame_differs (parms);
      x_hide_tip (delete_p);
    }
  else
    x_hide_tip (true);

  tip_last_frame = frame;
  tip_last_string = string;
  tip_last_parms = parms;

  if (!FRAMEP (tip_frame) || !FRAME_LIVE_P (XFRAME (tip_frame)))
    {
      lisp_value defaults[][2] = {
        { Qname, build_string ("tooltip") },
        { Qinternal_border_width, make_fixnum (3) },
        { Qborder_width, make_fixnum (1) },
        { Qborder_color, build_string ("lightyellow") },
        { Qbackground_color, build_string ("lightyellow") },
      };
      lisp_value tip_parms = parms;
      for (auto &dflt : defaults)
        if (NILP (Fassq (dflt[0], tip_parms)))
          tip_parms = Fcons (Fcons (dflt[0], dflt[1]), tip_parms);
      tip_frame = x_create_tip_frame (d, tip_parms);
      if (NILP (tip_frame))
        return unbind_to (count, Qnil);
    }

  fill_and_show_tip_frame (XFRAME (tip_frame), d, string, parms);
  windows_or_buffers_changed = old_windows_or_buffers_changed;
  tip_timer = call3 (Qrun_at_time, timeout, Qnil, Qx_hide_tip);
  return unbind_to (count, Qnil);
}

DEFUN ("x-hide-tip", Fx_hide_tip, Sx_hide_tip, 0, 0, 0,
       doc: /* Hide the tooltip, if one is shown.
Returns t when one was, nil otherwise.  A tooltip frame is kept for the
next tip when `tooltip-reuse-hidden-frame' is non-nil.  */)
  (void)
{
  return ns_hide_tip ();
}

lisp_value
ns_hide_tip (void)
{
  return x_hide_tip (!tooltip_reuse_hidden_frame);
}

void
syms_of_nsfns_tip (void)
{
  DEFSYM (Qcancel_timer, "cancel-timer");
  DEFSYM (Qrun_at_time, "run-at-time");
  DEFSYM (Qx_hide_tip, "x-hide-tip");
  DEFSYM (Qtip_frame, "tip_frame");
  DEFSYM (Qtooltip, "tooltip");
  DEFSYM (Qdisplay_type, "display-type");
  DEFSYM (Qcolor, "color");
  DEFSYM (Qno_other_window, "no-other-window");
  DEFSYM (Qassq_delete_all, "assq-delete-all");
  DEFSYM (Qinhibit_double_buffering, "inhibit-double-buffering");
  DEFSYM (Qinhibit_point_motion_hooks, "inhibit-point-motion-hooks");

  defsubr (&Sx_show_tip);
  defsubr (&Sx_hide_tip);

  DEFVAR_LISP ("x-max-tooltip-size", Vx_max_tooltip_size,
               doc: /* The largest tooltip frame as (COLUMNS . LINES); nil for 80 by 40.  */);
  Vx_max_tooltip_size = Qnil;

  tip_frame = tip_timer = Qnil;
  tip_last_frame = tip_last_string = tip_last_parms = Qnil;
  staticpro (&tip_frame);
  staticpro (&tip_timer);
  staticpro (&tip_last_frame);
  staticpro (&tip_last_string);
  staticpro (&tip_last_parms);
}
