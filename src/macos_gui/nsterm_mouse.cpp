// The mouse in a GUI frame's view: button presses and releases, wheel and
// touchpad scrolling (acceleration, pixel accumulation, momentum), motion
// (the mouse highlight, help echo, window auto-selection), entering and
// leaving.  Positions are frame pixels; times milliseconds.

#include "macos_gui/nsterm_input.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "command_loop/keyboard.h"
#include "command_loop/keyboard_modifiers.h"
#include "lisp_objects/arith.h"
#include "display_layout/display_line.h"
#include "display_layout/window_box.h"
#include "frames_windows/window.h"
#include "frames_windows/window_coords.h"
#include "lisp_eval/thread.h"
#include "macos_gui/nsmenu.h"
#include "macos_gui/nsterm.h"
#include "macos_gui/nsterm_draw.h"
#include "redisplay_output/mouse_highlight.h"
#include "redisplay_output/xdisp_bars.h"
#include "redisplay_output/xdisp_mouse.h"
#include "terminals/terminal.h"

#include <gtk/gtk.h>

// A momentum phase was seen in the current wheel gesture.
static bool end_flag;
// Touchpad pixels not yet sent as whole lines.
static int total_delta_x, total_delta_y;
// The window under the mouse at the last motion.
static lisp_value last_mouse_window;
// The frame and the glyph under the mouse at the last motion reported
// or position asked for: motion inside that glyph is not reported again.
static struct frame *last_glyph_frame;
static native_rectangle last_mouse_glyph;
// A touchpad gesture is under way: its next step does not begin one.
static bool gesture_open;
// The running scale of the pinch under way, as events report it.
static double last_scale;

static lisp_value
frame_object (struct frame *f)
{
  return make_lisp_ptr (f, Lisp_Vectorlike);
}

static void
fill_place (struct frame *f, double x, double y, uint64_t time)
{
  tolva_event->x = make_fixnum (lround (x));
  tolva_event->y = make_fixnum (lround (y));
  tolva_event->frame_or_window = frame_object (f);
  tolva_event->timestamp = time;
}

// The common start of a button or wheel event: whether to go on.
static bool
begin_click (struct frame *f)
{
  if (!tolva_event || !ns_frame_p (f) || f->tooltip)
    return false;
  FRAME_NS_OUTPUT (f)->display->last_mouse_frame = f;
  f->mouse_moved = false;
  return true;
}

void
ns_wheel_event (struct frame *f, const ns_wheel_step &step, double x, double y, int modifiers,
                uint64_t time)
{
  if (!begin_click (f))
    return;
  if (!ns_use_mwheel_momentum && !end_flag && step.momentum)
    {
      // The fingers left: say so once, and drop the coasting that follows.
      end_flag = true;
      tolva_event->kind = IEV_TOUCH_END;
      tolva_event->modifiers = 0;
      fill_place (f, x, y, time);
      ns_hand_off_event ();
      return;
    }
  end_flag = step.momentum;
  if (!ns_use_mwheel_momentum && step.momentum)
    return;

  bool coalesce = mwheel_coalesce_scroll_events;
  int lines = 0;
  double dx = 0, dy = 0;
  bool up = false, horizontal = false;
  if (!step.precise)
    {
      double delta = step.dy;
      if (delta == 0)
        {
          delta = step.dx;
          horizontal = true;
        }
      lines = ns_use_mwheel_acceleration ? int (std::ceil (std::fabs (delta))) : 1;
      up = delta > 0;
      dx = std::trunc (f->column_width * step.dx);
      dy = std::trunc (f->line_height * step.dy);
    }
  else
    {
      int line_height = FIXNUMP (Vns_mwheel_line_height)
                          ? int (XFIXNUM (Vns_mwheel_line_height))
                          : default_line_pixel_height (XWINDOW (f->selected_window));
      if (line_height <= 0)
        line_height = 1;
      if (step.began)
        total_delta_x = total_delta_y = 0;
      total_delta_x = int (std::trunc (total_delta_x + step.dx));
      total_delta_y = int (std::trunc (total_delta_y + step.dy));
      int n = 0;
      if (std::abs (total_delta_x) > std::abs (total_delta_y))
        {
          if (!coalesce || std::abs (total_delta_x) > line_height)
            {
              n = std::abs (total_delta_x / line_height);
              dx = total_delta_x;
              up = total_delta_x > 0;
              horizontal = true;
              total_delta_x = coalesce ? total_delta_x % line_height : 0;
              total_delta_y = 0;
            }
        }
      else if (!coalesce || std::abs (total_delta_y) > line_height)
        {
          n = std::abs (total_delta_y / line_height);
          dy = total_delta_y;
          up = total_delta_y > 0;
          total_delta_y = coalesce ? total_delta_y % line_height : 0;
          total_delta_x = 0;
        }
      lines = n < 2 || ns_use_mwheel_acceleration ? n : 1;
    }
  if (lines == 0 && coalesce)
    return;
  if (NUMBERP (Vns_scroll_event_delta_factor))
    {
      double factor = extract_float (Vns_scroll_event_delta_factor);
      dx = std::trunc (dx * factor);
      dy = std::trunc (dy * factor);
    }
  tolva_event->kind = horizontal ? IEV_HORIZ_WHEEL : IEV_WHEEL;
  tolva_event->code = 0;
  tolva_event->modifiers = uint32_t (modifiers | (up ? up_modifier : down_modifier));
  tolva_event->arg = list3 (make_fixnum (lines), make_float (dx), make_float (dy));
  fill_place (f, x, y, time);
  ns_hand_off_event ();
}

void
ns_button_event (struct frame *f, unsigned button, bool down, double x, double y,
                 int modifiers, uint64_t time)
{
  if (!begin_click (f) || button == 0)
    return;
  // X numbers the buttons from 1: left, middle, right.
  int code = int (button) - 1;
  int button_modifiers = modifiers | (down ? down_modifier : up_modifier);
  // A click on the tab bar carries what the tab bar makes of it; one it
  // does not claim makes no event.
  lisp_value arg = Qnil;
  int ix = int (lround (x)), iy = int (lround (y));
  bool on_tab_bar
    = WINDOWP (f->tab_bar_window) && XWINDOW (f->tab_bar_window)->total_lines > 0
      && EQ (window_from_coordinates (f, ix, iy, nullptr, false, true, true), f->tab_bar_window);
  if (on_tab_bar)
    {
      struct click
      {
        struct frame *f;
        int x, y, modifiers;
        bool down;
      } c = { f, ix, iy, button_modifiers, down };
      // The caption is copied and propertied: no exit may leave through GTK.
      arg = internal_catch_all (
        [] (void *data) -> lisp_value {
          auto *c = static_cast<click *> (data);
          return handle_tab_bar_click (c->f, c->x, c->y, c->down, c->modifiers);
        },
        &c, [] (nonlocal_exit, lisp_value) { return Qnil; });
    }
  ns_display *d = FRAME_NS_OUTPUT (f)->display;
  if (down)
    d->grabbed |= 1 << code;
  else
    d->grabbed &= ~(1 << code);
  if (on_tab_bar && NILP (arg))
    {
      init_input_event (tolva_event);
      ns_send_appdefined (WAKEUP_INTERRUPTED);
      return;
    }
  tolva_event->kind = IEV_MOUSE_CLICK;
  tolva_event->code = unsigned (code);
  tolva_event->modifiers = uint32_t (button_modifiers);
  tolva_event->arg = arg;
  fill_place (f, x, y, time);
  ns_hand_off_event ();
}

void
ns_pinch_event (struct frame *f, bool began, double magnification, double x, double y,
                int modifiers, uint64_t time)
{
  if (!tolva_event || !ns_frame_p (f) || f->tooltip)
    return;
  // The first event of a gesture says so by a zero step.
  double step = began ? 0.0 : 0.01;
  last_scale = began ? 1.0 + magnification : last_scale + magnification;
  tolva_event->kind = IEV_PINCH;
  tolva_event->code = 0;
  tolva_event->modifiers = uint32_t (modifiers);
  tolva_event->arg = list4 (make_float (step), make_float (0.0), make_float (last_scale),
                            make_float (0.0));
  fill_place (f, x, y, time);
  ns_hand_off_event ();
}

// Select the window under X, Y when `mouse-autoselect-window' asks for it.
static void
autoselect_window (struct frame *f, int x, int y, uint64_t time)
{
  lisp_value window = window_from_coordinates (f, x, y, nullptr, false, false, false);
  lisp_value selected = selected_window;
  if (WINDOWP (window) && !EQ (window, last_mouse_window) && !EQ (window, selected)
      && !XWINDOW (selected)->mini
      && (!NILP (Vfocus_follows_mouse) || EQ (XWINDOW (window)->frame, XWINDOW (selected)->frame))
      && tolva_event)
    {
      tolva_event->kind = IEV_SELECT_WINDOW;
      tolva_event->frame_or_window = window;
      tolva_event->timestamp = time;
      ns_hand_off_event ();
    }
  last_mouse_window = window;
}

// The highlight, the pointer and the help under X, Y of F, drawn as one
// update.  A MOTION reports its help even when unchanged; the report made
// again once F is up to date only help that changed, which a motion over
// a window not yet up to date found none of.  They run Lisp (text
// properties, faces): no exit may leave through GTK.
static void
report_mouse_position (struct frame *f, int x, int y, bool motion)
{
  // An update in progress has the highlight deferred; its end reports
  // the position again.
  if (ns_updating_frame || popup_activated_flag)
    {
      if (mouse_highlight *hl = frame_mouse_highlight (f))
        hl->mouse_frame = f, hl->mouse_x = x, hl->mouse_y = y;
      return;
    }
  struct place
  {
    struct frame *f;
    int x, y;
    bool motion;
  } p = { f, x, y, motion };
  update_begin (f);
  internal_catch_all (
    [] (void *data) -> lisp_value {
      auto *p = static_cast<place *> (data);
      update_mouse_position (p->f, p->x, p->y, p->motion);
      return Qnil;
    },
    &p, [] (nonlocal_exit, lisp_value) { return Qnil; });
  update_end (f);
}

void
ns_mouse_moved (struct frame *f, double x, double y, uint64_t time)
{
  if (!ns_frame_p (f) || f->tooltip)
    return;
  ns_display *d = FRAME_NS_OUTPUT (f)->display;
  d->last_mouse_movement_time = int64_t (time);
  d->last_mouse_motion_x = int (x);
  d->last_mouse_motion_y = int (y);
  // A pointer hidden by typing shows again, and so does the highlight.
  if (f->pointer_invisible)
    {
      f->mouse_moved = true;
      frame_make_pointer_visible (f);
    }
  if (d->mouse_hl.hidden)
    {
      d->mouse_hl.hidden = false;
      clear_mouse_face (&d->mouse_hl);
    }
  if (!NILP (Vmouse_autoselect_window))
    autoselect_window (f, int (x), int (y), time);
  d->last_mouse_motion_frame = f;

  // Within the glyph of the last report nothing under the mouse changed;
  // a left-button drag over a large glyph is followed all the same.
  const native_rectangle &r = last_mouse_glyph;
  bool inside = f == last_glyph_frame && x >= r.x && x < r.x + r.width && y >= r.y
                && y < r.y + r.height;
  bool dragging_large = (d->grabbed & 1) && (r.width > 32 || r.height > 32);
  if (inside && !dragging_large)
    return;
  f->mouse_moved = true;
  report_mouse_position (f, int (x), int (y), true);
  last_glyph_frame = f;
  remember_mouse_glyph (f, int (x), int (y), &last_mouse_glyph);
  ns_send_appdefined (WAKEUP_INTERRUPTED);
}

// ---- Where the mouse is ----

// The frame of D whose view is WINDOW, skipping tooltips while a drag is
// in progress (the frame beneath one counts then); null when none.
static struct frame *
frame_of_gdk_window (ns_display *d, GdkWindow *window)
{
  bool dragging = EQ (Vtrack_mouse, Qdrag_source) || EQ (Vtrack_mouse, Qdropping);
  for (lisp_value tail = Vframe_list; window && CONSP (tail); tail = XCDR (tail))
    {
      struct frame *f = XFRAME (XCAR (tail));
      if (!ns_frame_p (f) || FRAME_NS_OUTPUT (f)->display != d || (dragging && f->tooltip))
        continue;
      GtkWidget *view = FRAME_NS_OUTPUT (f)->view;
      if (view && gtk_widget_get_window (view) == window)
        return f;
    }
  return nullptr;
}

// The terminal's mouse-position hook: the frame the mouse is over (else
// the focus frame, else the selected frame) and the mouse's position in
// its view, asked of the server rather than taken from queued events.
// Every frame of the display forgets that the mouse moved.
void
ns_mouse_position (struct frame **fp, int, lisp_value *bar_window, int *part, lisp_value *x,
                   lisp_value *y, uint64_t *time)
{
  if (!*fp)
    {
      fputs ("Warning: ns_mouse_position () called with null *fp.\n", stderr);
      return;
    }
  if (!ns_frame_p (*fp))
    return;
  ns_display *d = FRAME_NS_OUTPUT (*fp)->display;
  block_input ();
  for (lisp_value tail = Vframe_list; CONSP (tail); tail = XCDR (tail))
    if (ns_frame_p (XFRAME (XCAR (tail))))
      XFRAME (XCAR (tail))->mouse_moved = false;

  GdkDevice *pointer = gdk_seat_get_pointer (gdk_display_get_default_seat (d->gdpy));
  int wx, wy;
  struct frame *f = frame_of_gdk_window (d, gdk_device_get_window_at_position (pointer, &wx, &wy));
  bool drag_source = EQ (Vtrack_mouse, Qdrag_source);
  // Over no frame of ours, a drag from one reports positions relative to
  // the focus frame but no frame.
  bool no_frame = false;
  if (!f)
    {
      f = d->focus_frame ? d->focus_frame : XFRAME (selected_frame);
      no_frame = drag_source;
    }
  if (!ns_frame_p (f))
    f = nullptr;
  else if (f->tooltip)
    f = d->last_mouse_frame;
  if (!f && (drag_source || EQ (Vtrack_mouse, Qdropping)) && d->last_mouse_frame
      && FRAME_LIVE_P (d->last_mouse_frame))
    {
      f = d->last_mouse_frame;
      no_frame = drag_source;
    }
  if (f && ns_frame_p (f))
    {
      GdkWindow *window = gtk_widget_get_window (FRAME_NS_OUTPUT (f)->view);
      int vx = 0, vy = 0;
      if (window)
        gdk_window_get_device_position (window, pointer, &vx, &vy, nullptr);
      last_glyph_frame = f;
      remember_mouse_glyph (f, vx, vy, &last_mouse_glyph);
      *bar_window = Qnil;
      *part = 1;
      *x = make_fixnum (vx);
      *y = make_fixnum (vy);
      *time = uint64_t (d->last_mouse_movement_time);
      *fp = no_frame ? nullptr : f;
    }
  unblock_input ();
}

void
ns_frame_up_to_date (struct frame *f)
{
  mouse_highlight *hl = frame_mouse_highlight (f);
  if (ns_frame_p (f) && hl && hl->mouse_frame == f)
    report_mouse_position (f, hl->mouse_x, hl->mouse_y, false);
}

// ---- Pointer shapes ----

// The GdkCursor name of each pointer shape, in the order of
// pointer_shape.
static constexpr const char *pointer_names[POINTER_SHAPE_COUNT] = {
  "text",      "default",   "default",   "pointer",   "wait",     "col-resize",
  "row-resize", "w-resize", "nw-resize", "n-resize",  "ne-resize", "e-resize",
  "se-resize", "s-resize",  "sw-resize",
};

void
ns_make_frame_pointers (struct frame *f)
{
  ns_output *o = FRAME_NS_OUTPUT (f);
  GdkDisplay *display = o->display->gdpy;
  for (int i = 0; i < POINTER_SHAPE_COUNT; i++)
    o->cursor[i] = gdk_cursor_new_from_name (display, pointer_names[i]);
  // Over text from the start.
  o->current_cursor = nullptr;
  ns_define_frame_cursor (f, o->cursor[int (pointer_shape::text)]);
}

void
ns_free_frame_pointers (struct frame *f)
{
  ns_output *o = FRAME_NS_OUTPUT (f);
  if (GdkWindow *window = o->view ? gtk_widget_get_window (o->view) : nullptr)
    gdk_window_set_cursor (window, nullptr);
  o->current_cursor = nullptr;
  for (void *&cursor : o->cursor)
    if (cursor)
      {
        g_object_unref (cursor);
        cursor = nullptr;
      }
}

void
ns_toggle_invisible_pointer (struct frame *f, bool invisible)
{
  ns_output *o = FRAME_NS_OUTPUT (f);
  GdkWindow *window = o && o->view ? gtk_widget_get_window (o->view) : nullptr;
  if (!window)
    return;
  if (!invisible)
    {
      gdk_window_set_cursor (window, static_cast<GdkCursor *> (o->current_cursor));
      return;
    }
  GdkCursor *blank = gdk_cursor_new_from_name (o->display->gdpy, "none");
  gdk_window_set_cursor (window, blank);
  if (blank)
    g_object_unref (blank);
}

void
ns_forget_mouse_frame (struct frame *f)
{
  if (last_glyph_frame == f)
    last_glyph_frame = nullptr;
  if (WINDOWP (last_mouse_window) && EQ (XWINDOW (last_mouse_window)->frame, frame_object (f)))
    last_mouse_window = Qnil;
}

// ---- GTK's signals ----

static struct frame *
frame_of (gpointer data)
{
  return static_cast<struct frame *> (data);
}

static int
mouse_modifiers (unsigned state)
{
  return ns_event_modifiers (ns_flags_of_state (state), QCmouse);
}

static gboolean
on_button (GtkWidget *, GdkEventButton *event, gpointer data)
{
  // The double and triple presses GTK adds are the reader's to find.
  if (event->type == GDK_BUTTON_PRESS || event->type == GDK_BUTTON_RELEASE)
    ns_button_event (frame_of (data), event->button, event->type == GDK_BUTTON_PRESS, event->x,
                     event->y, mouse_modifiers (event->state), event->time);
  return TRUE;
}

static gboolean
on_scroll (GtkWidget *, GdkEventScroll *event, gpointer data)
{
  struct frame *f = frame_of (data);
  if (!ns_frame_p (f))
    return TRUE;
  ns_wheel_step step {};
  switch (event->direction)
    {
    case GDK_SCROLL_UP: step.dy = 1; break;
    case GDK_SCROLL_DOWN: step.dy = -1; break;
    case GDK_SCROLL_LEFT: step.dx = 1; break;
    case GDK_SCROLL_RIGHT: step.dx = -1; break;
    case GDK_SCROLL_SMOOTH:
      {
        GdkDevice *device = gdk_event_get_source_device (reinterpret_cast<GdkEvent *> (event));
        step.precise = device && gdk_device_get_source (device) == GDK_SOURCE_TOUCHPAD;
        // GTK's deltas count steps, positive down and right.
        double scale = step.precise ? f->line_height : 1;
        step.dx = -event->delta_x * scale;
        step.dy = -event->delta_y * scale;
        if (step.precise)
          {
            step.began = !gesture_open;
            gesture_open = !event->is_stop;
          }
        else if (step.dx == 0 && step.dy == 0)
          return TRUE;
        break;
      }
    }
  ns_wheel_event (f, step, event->x, event->y, mouse_modifiers (event->state), event->time);
  return TRUE;
}

static gboolean
on_motion (GtkWidget *, GdkEventMotion *event, gpointer data)
{
  ns_mouse_moved (frame_of (data), event->x, event->y, event->time);
  return TRUE;
}

static gboolean
on_crossing (GtkWidget *, GdkEventCrossing *event, gpointer data)
{
  struct frame *f = frame_of (data);
  if (!ns_frame_p (f))
    return FALSE;
  ns_display *d = FRAME_NS_OUTPUT (f)->display;
  d->last_mouse_movement_time = int64_t (event->time);
  if (event->type == GDK_LEAVE_NOTIFY)
    {
      mouse_highlight *hl = frame_mouse_highlight (f);
      if (hl && hl->mouse_frame == f)
        {
          clear_mouse_face (hl);
          hl->mouse_frame = nullptr;
        }
      last_glyph_frame = nullptr;
    }
  return FALSE;
}

// GTK's pinch reports the scale since the gesture began; events carry
// its growth since the step before.
struct pinch_state
{
  struct frame *f;
  double scale;
  bool began;
};

static void
on_pinch_begin (GtkGesture *, GdkEventSequence *, gpointer data)
{
  auto *p = static_cast<pinch_state *> (data);
  p->scale = 1.0;
  p->began = true;
}

static void
on_pinch_scale (GtkGestureZoom *gesture, gdouble scale, gpointer data)
{
  auto *p = static_cast<pinch_state *> (data);
  // Between the fingers; GTK has no centre without touches.
  double x = 0, y = 0;
  if (gtk_gesture_is_active (GTK_GESTURE (gesture)))
    gtk_gesture_get_bounding_box_center (GTK_GESTURE (gesture), &x, &y);
  GdkModifierType state {};
  gtk_get_current_event_state (&state);
  ns_pinch_event (p->f, p->began, scale - p->scale, x, y, mouse_modifiers (state),
                  gtk_get_current_event_time ());
  p->scale = scale;
  p->began = false;
}

void
ns_setup_view_mouse (struct frame *f)
{
  GtkWidget *view = FRAME_NS_OUTPUT (f)->view;
  ns_make_frame_pointers (f);
  gtk_widget_add_events (view, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_SCROLL_MASK
                                 | GDK_SMOOTH_SCROLL_MASK | GDK_POINTER_MOTION_MASK
                                 | GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
  g_signal_connect (view, "button-press-event", G_CALLBACK (on_button), f);
  g_signal_connect (view, "button-release-event", G_CALLBACK (on_button), f);
  g_signal_connect (view, "scroll-event", G_CALLBACK (on_scroll), f);
  g_signal_connect (view, "motion-notify-event", G_CALLBACK (on_motion), f);
  g_signal_connect (view, "enter-notify-event", G_CALLBACK (on_crossing), f);
  g_signal_connect (view, "leave-notify-event", G_CALLBACK (on_crossing), f);

  // Touch screens only: GTK makes no pinch of a touchpad on X.  The view
  // owns the gesture and its state.
  gtk_widget_add_events (view, GDK_TOUCH_MASK);
  GtkGesture *pinch = gtk_gesture_zoom_new (view);
  auto *state = new pinch_state { f, 1.0, false };
  g_object_set_data_full (G_OBJECT (view), "tolva-pinch", pinch, g_object_unref);
  g_object_set_data_full (G_OBJECT (view), "tolva-pinch-state", state,
                          [] (gpointer p) { delete static_cast<pinch_state *> (p); });
  g_signal_connect (pinch, "begin", G_CALLBACK (on_pinch_begin), state);
  g_signal_connect (pinch, "scale-changed", G_CALLBACK (on_pinch_scale), state);
}

void
syms_of_nsterm_mouse (void)
{
  last_mouse_window = Qnil;
  staticpro (&last_mouse_window);
}
