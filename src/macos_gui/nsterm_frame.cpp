// GUI frames on GTK: each frame's GtkWindow holds a box with the frame's
// view, a GtkDrawingArea.  The window's signals become frame state and
// input events; the terminal's frame hooks (showing, hiding, moving,
// resizing, stacking, opacity, focus, the bell, the pointer) act on the
// window; the view's "draw" signal paints the frame.

#include "macos_gui/nsterm.h"
#include "macos_gui/nsmenu.h"
#include "macos_gui/nsmenu_dialog.h"
#include "macos_gui/nsmenu_toolbar.h"
#include "macos_gui/nsterm_draw.h"
#include "macos_gui/nsterm_input.h"
#include "macos_gui/nsterm_scroll_bar.h"

#include <algorithm>
#include <iterator>
#include <cmath>
#include <cstdio>

#include "command_loop/keyboard.h"
#include "command_loop/keyboard_ring.h"
#include "faces_fonts/face.h"
#include "faces_fonts/fontset.h"
#include "faces_fonts/xfaces.h"
#include "frames_windows/frame_parms.h"
#include "lisp_eval/thread.h"
#include "redisplay_output/display.h"
#include "redisplay_output/redisplay.h"
#include "redisplay_output/xdisp_expose.h"
#include "redisplay_output/xdisp_mode.h"
#include "redisplay_output/xdisp_mouse.h"
#include "redisplay_output/xdisp_phys_cursor.h"
#include "terminals/terminal.h"

#include <gtk/gtk.h>

// Windows that exist now: ns_make_frame_window adds one as its last step, and
// ns_free_frame_resources takes it off again once the window is destroyed.
int ns_window_num;

// ---- Helpers ----

static lisp_value
frame_object (struct frame *f)
{
  return make_lisp_ptr (f, Lisp_Vectorlike);
}

// The guard with which the signal handlers start. The last test matters after
// ns_free_frame_resources, which sets output_data to null: such a frame fails here before
// FRAME_NS_OUTPUT is followed.
bool
ns_frame_p (struct frame *f)
{
  return f->output_method == output_ns && FRAME_LIVE_P (f) && f->output_data;
}

// Null also for a widget that is not realized yet, as GTK gives it a GdkWindow only then. Callers
// take null to mean that there is nothing on the screen to ask or change.
static GdkWindow *
gdk_window_of (GtkWidget *widget)
{
  return widget ? gtk_widget_get_window (widget) : nullptr;
}

// Send what GTK asked of the server and wait until it has been done, so
// that what the window system shows agrees with the frame at once.
static void
sync_display (struct frame *f)
{
  gdk_display_sync (FRAME_NS_OUTPUT (f)->display->gdpy);
}

// ---- Geometry ----

// The rectangle that positions of F are relative to: its parent's view
// on the screen, else the first monitor.
static ns_rect
reference_rect (struct frame *f)
{
  lisp_value parent = get_frame_param (f, Qparent_frame);
  if (FRAMEP (parent) && ns_frame_p (XFRAME (parent)))
    {
      ns_output *po = FRAME_NS_OUTPUT (XFRAME (parent));
      GdkWindow *w = gdk_window_of (po->view);
      // With the parent's view not realized there is no origin to add, and positions then count
      // from 0, 0 of the screen.
      if (!w)
        return { 0, 0, 0, 0 };
      int x, y;
      gdk_window_get_origin (w, &x, &y);
      return { x, y, gtk_widget_get_allocated_width (po->view),
               gtk_widget_get_allocated_height (po->view) };
    }
  // A frame without a live GUI parent is placed relative to monitor 0, whichever monitor its
  // window is on.
  GdkDisplay *d = FRAME_NS_OUTPUT (f)->display->gdpy;
  GdkMonitor *m = gdk_display_get_monitor (d, 0);
  if (!m)
    return { 0, 0, 0, 0 };
  GdkRectangle r;
  gdk_monitor_get_geometry (m, &r);
  return { r.x, r.y, r.width, r.height };
}

// Joins two sources: the position is asked from the window system now, the size comes from
// configured_width and configured_height. Code that resizes the window and reads this afterwards
// must therefore have set those two. A window not yet realized gives an empty rectangle.
ns_rect
ns_frame_window_rect (struct frame *f)
{
  ns_output *o = FRAME_NS_OUTPUT (f);
  GdkWindow *w = gdk_window_of (o->window);
  if (!w)
    return { 0, 0, 0, 0 };
  int x, y;
  gdk_window_get_origin (w, &x, &y);
  // GDK learns of a new size only from the loop: the size last given or
  // reported is the window's.
  return { x, y, o->configured_width, o->configured_height };
}

// The most a window may lie off the screen.
constexpr int NS_POSITION_LIMIT = 16000;

// Put the top-left corner of F's window at X, Y of the screen.
static void
move_window (struct frame *f, int x, int y)
{
  ns_output *o = FRAME_NS_OUTPUT (f);
  // Both coordinates are clamped on their own: 20000, 50 becomes 16000, 50.
  x = std::clamp (x, -NS_POSITION_LIMIT, NS_POSITION_LIMIT);
  y = std::clamp (y, -NS_POSITION_LIMIT, NS_POSITION_LIMIT);
  gtk_window_move (GTK_WINDOW (o->window), x, y);
  // GTK moves a shown window only at its next layout; the window system
  // is told now.
  if (GdkWindow *w = gdk_window_of (o->window))
    gdk_window_move (w, x, y);
}

// Give F's window the size WIDTH x HEIGHT now.
static void
resize_window (struct frame *f, int width, int height)
{
  ns_output *o = FRAME_NS_OUTPUT (f);
  // GTK refuses a width or height below 1.
  width = std::max (width, 1);
  height = std::max (height, 1);
  // A log of the sizes asked for, oldest first, which on_configure uses to tell late answers from
  // real changes. When it is full the oldest entry is shifted out and the count stays, so the slot
  // written below is the last one in either case.
  auto &sizes = o->requested_sizes;
  if (o->n_requested_sizes == int (std::size (sizes)))
    std::move (std::begin (sizes) + 1, std::end (sizes), std::begin (sizes));
  else
    o->n_requested_sizes++;
  // The newest request is last, and on_configure leaves it out when it looks for outdated ones.
  // After requests for 800x600 and then 820x600, a late report of 800x600 is ignored, while
  // 820x600 is accepted.
  sizes[o->n_requested_sizes - 1] = { width, height };
  gtk_window_resize (GTK_WINDOW (o->window), width, height);
  if (GdkWindow *w = gdk_window_of (o->window))
    gdk_window_resize (w, width, height);
}

// Pixels of the window above the view: the bars that are widgets of the
// window's own.
static int
window_bars_height (struct frame *f)
{
  // Window height and frame height differ by this sum: with bars of 50 pixels, a frame 600 high
  // needs a window 650 high. Each conversion between the two must add or subtract it.
  return ns_menu_bar_height (f) + ns_tool_bar_height (f);
}

// R is the whole window, bars included. Unlike place_window this records no configured size and
// leaves the frame's size alone; on_configure brings the frame into line when the new size is
// reported.
void
ns_set_window_rect (struct frame *f, ns_rect r)
{
  move_window (f, r.x, r.y);
  resize_window (f, r.width, r.height);
}

// WIDTH and HEIGHT are those of the frame, without the bars that are widgets of the window:
// on_configure subtracts these before the call and adds them again after it. Both are changed in
// place.
void
ns_constrain_window_size (struct frame *f, int *width, int *height)
{
  int b = frame_internal_border (f);
  int fringes = f->left_fringe_width + f->right_fringe_width;
  int vbar = frame_scroll_bar_area_width (f);
  int hbar = frame_scroll_bar_area_height (f);
  int bars = f->menu_bar_height + f->tab_bar_height + f->tool_bar_height;
  // The division drops the incomplete column. With 16 pixels of fringes, a 14 pixel scroll bar, no
  // border and columns of 8, a width of 700 holds 670 / 8 = 83 columns and becomes 30 + 664 = 694.
  // Below 10 columns, 10 are used.
  int cols = std::max ((*width - fringes - vbar - 2 * b) / f->column_width, 10);
  int rows = std::max ((*height - bars - hbar - 2 * b) / f->line_height, 10);
  // Pixelwise resizing keeps the size as it is, apart from the same minimum of 10 columns and 10
  // lines.
  if (frame_resize_pixelwise)
    {
      *width = std::max (*width, fringes + vbar + 2 * b + 10 * f->column_width);
      *height = std::max (*height, bars + hbar + 2 * b + 10 * f->line_height);
      return;
    }
  *width = fringes + vbar + cols * f->column_width + 2 * b;
  *height = bars + hbar + rows * f->line_height + 2 * b;
}

// ---- The window's signals ----

static void
store_event_now (input_event *event)
{
  // Goes straight to the keyboard queue, without tolva_event and the hand-off. It therefore works
  // when no read is in progress, and does not add to the number of events the read counts.
  kbd_buffer_store_event (event);
}

// The window moved: record the frame's position relative to its
// reference rectangle.
static void
window_did_move (struct frame *f, int x, int y)
{
  // On a monitor that starts at x = 1920, a window at 2000 gets left_pos 80. ns_set_offset and
  // ns_make_frame_window add the same origin back.
  ns_rect ref = reference_rect (f);
  f->left_pos = x - ref.x;
  f->top_pos = y - ref.y;
}

// Takes the position first, then the size. A size gets as far as change_frame_size only if it
// differs from the configured one, answers no outdated request and does not already fit the frame.
// This is what keeps the program's own resizing from coming back as a change made by the user.
static gboolean
on_configure (GtkWidget *, GdkEventConfigure *event, gpointer data)
{
  auto *f = static_cast<struct frame *> (data);
  if (!ns_frame_p (f))
    return FALSE;
  ns_output *o = FRAME_NS_OUTPUT (f);
  int old_left = f->left_pos, old_top = f->top_pos;
  window_did_move (f, event->x, event->y);
  // The position is recorded in any case, but Lisp hears of it only when it really changed and
  // tolva_event is set, as it is while a read runs the loop.
  if ((f->left_pos != old_left || f->top_pos != old_top) && tolva_event)
    {
      input_event e;
      init_input_event (&e);
      e.kind = IEV_MOVE_FRAME;
      e.frame_or_window = frame_object (f);
      e.x = make_fixnum (f->left_pos);
      e.y = make_fixnum (f->top_pos);
      store_event_now (&e);
    }
  // The window already counts as having this size, for instance because ns_set_window_size
  // recorded it. The latest request is thus answered, and the older ones in the log no longer
  // matter.
  if (event->width == o->configured_width && event->height == o->configured_height)
    {
      o->n_requested_sizes = 0;
      return FALSE;
    }
  // A size asked for before the latest request, arriving late.
  for (int i = 0; i < o->n_requested_sizes - 1; i++)
    if (o->requested_sizes[i].width == event->width
        && o->requested_sizes[i].height == event->height)
      return FALSE;
  o->n_requested_sizes = 0;
  // Recorded before the size is corrected below, so that ns_frame_window_rect agrees with what the
  // window system just reported.
  o->configured_width = event->width;
  o->configured_height = event->height;
  int bars = window_bars_height (f);
  if (event->width == f->pixel_width && event->height - bars == f->pixel_height)
    return FALSE;
  // A size from outside: whole characters, at least 10 by 10.
  int width = event->width, height = event->height - bars;
  ns_constrain_window_size (f, &width, &height);
  // A window zoomed in width, height or both is no longer so once its size is changed from
  // outside, and the frame parameter must say the same. Full screen, state 3, is left as it is.
  if (o->fs_state == 1 || o->fs_state == 2 || o->fs_state == 4)
    {
      o->fs_state = 0;
      store_frame_param (frame_object (f), Qfullscreen, Qnil);
    }
  // The window is made to fit the whole characters. The configured size still holds the reported
  // one, so the report of the corrected size passes the first test above and is looked at again.
  if (width != event->width || height + bars != event->height)
    resize_window (f, width, height + bars);
  run_protected ([&] {
    change_frame_size (f, width, height, false, false, false);
    f->garbaged = f->redisplay = true;
    frame_garbaged = true;
  });
  // Nothing was handed off for the new size, so the loop is woken here; otherwise the redisplay
  // the flags ask for could wait for some other event.
  ns_send_appdefined (WAKEUP_INTERRUPTED);
  return FALSE;
}

// Returns TRUE even for a dead frame, because GTK destroys the window itself when a handler of
// "delete-event" returns FALSE.
static gboolean
on_delete (GtkWidget *, GdkEvent *, gpointer data)
{
  auto *f = static_cast<struct frame *> (data);
  if (!ns_frame_p (f))
    return TRUE;
  // Read by on_focus_out, which then spares the closing window the cursor and opacity updates.
  FRAME_NS_OUTPUT (f)->window_closing = true;
  if (tolva_event)
    {
      // The kind has to be set before the hand-off, which asserts it. The hand-off also clears the
      // record for the next handler.
      tolva_event->kind = IEV_DELETE_FRAME;
      tolva_event->frame_or_window = frame_object (f);
      ns_hand_off_event ();
    }
  // The window goes with the frame, when Lisp deletes it.
  return TRUE;
}

static void frame_rehighlight (struct frame *f);

// The focus frame must be set before frame_rehighlight, which derives the highlight frame from it.
// The event is stored directly, so it is not lost when the window gets the focus outside a read.
static gboolean
on_focus_in (GtkWidget *, GdkEventFocus *, gpointer data)
{
  auto *f = static_cast<struct frame *> (data);
  if (!ns_frame_p (f))
    return FALSE;
  ns_display *d = FRAME_NS_OUTPUT (f)->display;
  d->focus_frame = f;
  frame_rehighlight (f);
  input_event e;
  init_input_event (&e);
  e.kind = IEV_FOCUS_IN;
  e.frame_or_window = frame_object (f);
  store_event_now (&e);
  ns_send_appdefined (WAKEUP_INTERRUPTED);
  return FALSE;
}

static void set_frame_alpha (struct frame *f);

static gboolean
on_focus_out (GtkWidget *, GdkEventFocus *, gpointer data)
{
  auto *f = static_cast<struct frame *> (data);
  if (!ns_frame_p (f))
    return FALSE;
  ns_output *o = FRAME_NS_OUTPUT (f);
  ns_display *d = o->display;
  // Noted before the pointer is cleared. If another frame's focus-in came first, focus_frame
  // already names that frame; this late focus-out must then neither clear it nor make an event.
  bool was_focus = d->focus_frame == f;
  if (was_focus)
    d->focus_frame = nullptr;
  f->mouse_moved = false;
  // With no focus frame left, this sets the highlight frame to null and redraws nothing. The lines
  // below therefore update this frame's own cursor and opacity, and must follow the call, since
  // ns_frame_alpha looks at the highlight frame.
  frame_rehighlight (f);
  if (!o->window_closing && f->visible)
    {
      // Its cursor turns hollow.
      gui_update_cursor (f, true);
      set_frame_alpha (f);
    }
  if (was_focus && tolva_event)
    {
      tolva_event->kind = IEV_FOCUS_OUT;
      tolva_event->frame_or_window = frame_object (f);
      ns_hand_off_event ();
    }
  return FALSE;
}

static void
mark_visible (struct frame *f)
{
  // Acts only on the change from hidden to shown. A frame may have been marked garbaged while
  // hidden, and the global flag is raised now so that redisplay takes it up.
  if (!f->visible)
    {
      f->visible = 1;
      redisplay_other_windows ();
      if (f->garbaged)
        frame_garbaged = true;
    }
}

// The window manager's report is what makes these states final: ns_iconify_frame and the native
// branch of toggle_fullscreen only send a request and leave the frame's fields to this handler.
static gboolean
on_window_state (GtkWidget *, GdkEventWindowState *event, gpointer data)
{
  auto *f = static_cast<struct frame *> (data);
  if (!ns_frame_p (f))
    return FALSE;
  ns_output *o = FRAME_NS_OUTPUT (f);
  GdkWindowState changed = event->changed_mask, now = event->new_window_state;
  if (changed & GDK_WINDOW_STATE_ICONIFIED)
    {
      bool iconified = now & GDK_WINDOW_STATE_ICONIFIED;
      f->iconified = iconified;
      if (iconified)
        f->visible = 0;
      else
        mark_visible (f);
      if (tolva_event)
        {
          tolva_event->kind = iconified ? IEV_ICONIFY_FRAME : IEV_MAKE_FRAME_VISIBLE;
          tolva_event->frame_or_window = frame_object (f);
          ns_hand_off_event ();
        }
    }
  // With non-native full screen the state is set by set_fs_value at the moment of the change, so
  // the window manager's flag is ignored here.
  if ((changed & GDK_WINDOW_STATE_FULLSCREEN) && o->fs_is_native)
    {
      bool full = now & GDK_WINDOW_STATE_FULLSCREEN;
      o->fs_state = full ? 3 : 0;
      run_protected ([&] {
        store_frame_param (frame_object (f), Qfullscreen, full ? Qfullboth : Qnil);
      });
    }
  return FALSE;
}

// Newly mapped contents cannot be relied on, so the frame is marked for a full redraw even if
// mark_visible found it visible already, as it does after ns_make_frame_visible.
static gboolean
on_map (GtkWidget *, GdkEvent *, gpointer data)
{
  auto *f = static_cast<struct frame *> (data);
  if (ns_frame_p (f))
    {
      mark_visible (f);
      f->garbaged = f->redisplay = true;
      frame_garbaged = true;
      ns_send_appdefined (WAKEUP_INTERRUPTED);
    }
  return FALSE;
}

static gboolean
on_unmap (GtkWidget *, GdkEvent *, gpointer data)
{
  auto *f = static_cast<struct frame *> (data);
  if (ns_frame_p (f))
    f->visible = 0;
  return FALSE;
}

// ---- The visible bell ----

static struct
{
  int nest_count;               // shows pending
  struct frame *shown_on;       // the frame it is drawn over, or null
} bell;

int
ns_bell_nest_count (void)
{
  return bell.nest_count;
}

struct frame *
ns_bell_frame (void)
{
  return bell.shown_on;
}

static void
bell_remove (void)
{
  // The square is painted over the view and is not in the back buffer, so painting the view again
  // is enough to remove it. GTK only queues the draw here; by the time on_draw runs, shown_on is
  // null.
  if (bell.shown_on && ns_frame_p (bell.shown_on))
    gtk_widget_queue_draw (FRAME_NS_OUTPUT (bell.shown_on)->view);
  bell.shown_on = nullptr;
}

// Each show has its own timer, and only the last one to run out removes the square. With rings at
// 0 and 300 ms the count goes 2, 1 at 500 ms and 0 at 800 ms, when the square disappears. A call
// with nothing pending does nothing.
void
ns_bell_hide (void)
{
  if (bell.nest_count > 0 && --bell.nest_count == 0)
    bell_remove ();
}

static gboolean
bell_timeout (gpointer)
{
  ns_bell_hide ();
  return G_SOURCE_REMOVE;
}

// How long one show of the bell lasts, in milliseconds.
constexpr guint NS_BELL_MS = 500;

static void
bell_show (struct frame *f)
{
  // A ring during another one only prolongs it: the square stays on the frame where the first ring
  // put it.
  if (bell.nest_count == 0)
    {
      bell.shown_on = f;
      gtk_widget_queue_draw (FRAME_NS_OUTPUT (f)->view);
    }
  bell.nest_count++;
  g_timeout_add_full (G_PRIORITY_DEFAULT, NS_BELL_MS, bell_timeout, nullptr, nullptr);
}

static void
ns_ring_bell (struct frame *f)
{
  if (!visible_bell)
    {
      gdk_display_beep (FRAME_NS_OUTPUT (f)->display->gdpy);
      return;
    }
  // The square goes on the selected frame, where the user is likely to look, and on F only if the
  // selected frame is not a GUI frame.
  struct frame *sf = XFRAME (selected_frame);
  bell_show (ns_frame_p (sf) ? sf : f);
}

// ---- Drawing ----

static void
set_source (cairo_t *cr, const ns_color &c)
{
  cairo_set_source_rgba (cr, c.red, c.green, c.blue, c.alpha);
}

// Normally only copies the back buffer to the view, so it can run at any time without laying out
// text. TRUE keeps GTK from drawing anything more for the widget.
static gboolean
on_draw (GtkWidget *, cairo_t *cr, gpointer data)
{
  auto *f = static_cast<struct frame *> (data);
  if (!ns_frame_p (f))
    return FALSE;
  ns_output *o = FRAME_NS_OUTPUT (f);
  // The matrices cannot be drawn without faces, so a frame that has no face cache yet falls
  // through to the plain background below.
  if (!o->back_buffer && f->face_cache && ns_back_buffer (f))
    {
      // The view lost what was drawn (or never had it): the current
      // matrices are drawn into a new back buffer, nothing laid out.
      struct frame *updating = ns_updating_frame;
      // The signal may come while another frame's update is under way, so the old value is put
      // back afterwards. Input stays blocked while the matrices are being drawn.
      ns_updating_frame = f;
      block_input ();
      expose_frame (f, 0, 0, 0, 0);
      unblock_input ();
      ns_updating_frame = updating;
      // The paint that follows shows the buffer, so no drawn area is left over for a later flush.
      o->drawn = { 0, 0, 0, 0 };
    }
  if (!ns_paint_back_buffer (f, cr))
    {
      set_source (cr, o->background_color);
      // SOURCE replaces the pixels instead of blending, so a translucent background gets exactly
      // its own alpha.
      cairo_set_operator (cr, CAIRO_OPERATOR_SOURCE);
      cairo_paint (cr);
    }
  if (bell.shown_on == f)
    {
      // A framed square in the middle of the view, in the text's colour.
      int w = gtk_widget_get_allocated_width (o->view);
      int h = gtk_widget_get_allocated_height (o->view);
      // At most 80 pixels, less in a small view. In a view of 200x100 the side is 80 and the path
      // starts at 62, 12; the line, 4 wide, reaches 2 pixels to either side of it and so covers x
      // from 60 to 140.
      int side = std::min ({ w, h, 80 });
      // The plain background above leaves the operator at SOURCE, so it is set again here.
      cairo_set_operator (cr, CAIRO_OPERATOR_OVER);
      set_source (cr, o->foreground_color);
      cairo_set_line_width (cr, 4);
      cairo_rectangle (cr, (w - side) / 2.0 + 2, (h - side) / 2.0 + 2, side - 4, side - 4);
      cairo_stroke (cr);
    }
  return TRUE;
}

void
ns_clear_frame (struct frame *f)
{
  if (ns_frame_p (f) && FRAME_NS_OUTPUT (f)->view)
    ns_clear_frame_area (f, 0, 0, f->pixel_width, f->pixel_height);
}

void
ns_update_window_background (struct frame *f)
{
  ns_output *o = FRAME_NS_OUTPUT (f);
  if (!o->view)
    return;
  // For a translucent background GTK must not paint the theme's opaque one beneath the view.
  gtk_widget_set_app_paintable (o->window, o->background_color.alpha < 1.0);
  gtk_widget_queue_draw (o->view);
}

// ---- Making the window ----

void
ns_make_frame_window (struct frame *f)
{
  // Builds and realizes the window but does not show it; ns_make_frame_visible does that. The
  // output must be attached before, and the frame must already have its pixel size, position and
  // name.
  ns_output *o = FRAME_NS_OUTPUT (f);
  GtkWidget *window = gtk_window_new (f->tooltip ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
  o->window = window;
  gtk_window_set_wmclass (GTK_WINDOW (window), "tolva", "Tolva");
  gtk_window_set_decorated (GTK_WINDOW (window), !f->undecorated);
  o->box = gtk_box_new (GTK_ORIENTATION_VERTICAL, 0);
  o->view = gtk_drawing_area_new ();
  gtk_widget_set_hexpand (o->view, TRUE);
  gtk_widget_set_vexpand (o->view, TRUE);
  gtk_widget_set_can_focus (o->view, TRUE);
  // Packed from the end of the box, so that bars packed from its start stand above the view.
  gtk_box_pack_end (GTK_BOX (o->box), ns_make_view_layout (f), TRUE, TRUE, 0);
  gtk_container_add (GTK_CONTAINER (window), o->box);
  update_frame_tool_bar (f);
  gtk_widget_add_events (window, GDK_STRUCTURE_MASK | GDK_FOCUS_CHANGE_MASK);
  // Computed after update_frame_tool_bar, so that the tool bar's height is included.
  int window_height = f->pixel_height + window_bars_height (f);
  gtk_window_set_default_size (GTK_WINDOW (window), f->pixel_width, window_height);
  gtk_window_resize (GTK_WINDOW (window), f->pixel_width, window_height);

  // F is the data of each handler, and ns_free_frame_resources finds the handlers to disconnect by
  // this pointer. Another value here would leave them connected to a freed frame.
  g_signal_connect (o->view, "draw", G_CALLBACK (on_draw), f);
  g_signal_connect (window, "configure-event", G_CALLBACK (on_configure), f);
  g_signal_connect (window, "delete-event", G_CALLBACK (on_delete), f);
  g_signal_connect (window, "focus-in-event", G_CALLBACK (on_focus_in), f);
  g_signal_connect (window, "focus-out-event", G_CALLBACK (on_focus_out), f);
  g_signal_connect (window, "window-state-event", G_CALLBACK (on_window_state), f);
  g_signal_connect (window, "map-event", G_CALLBACK (on_map), f);
  g_signal_connect (window, "unmap-event", G_CALLBACK (on_unmap), f);

  lisp_value title = get_frame_param (f, Qtitle);
  ns_set_name_internal (f, STRINGP (title) ? title : f->name);

  lisp_value parent = get_frame_param (f, Qparent_frame);
  if (FRAMEP (parent) && ns_frame_p (XFRAME (parent)))
    gtk_window_set_transient_for (GTK_WINDOW (window),
                                  GTK_WINDOW (FRAME_NS_OUTPUT (XFRAME (parent))->window));
  if (o->z_group)
    gtk_window_set_keep_above (GTK_WINDOW (window), o->z_group != 2);
  // Shows the box and what is in it, while the window itself stays hidden. Realizing the window
  // then creates the GdkWindow that the steps below need.
  gtk_widget_show_all (o->box);
  gtk_widget_realize (window);
  ns_setup_view_input (f);
  // With the initial size recorded, the first configure event that reports it is not taken for a
  // change from outside.
  o->configured_width = f->pixel_width;
  o->configured_height = window_height;
  ns_rect ref = reference_rect (f);
  move_window (f, f->left_pos + ref.x, f->top_pos + ref.y);
  ns_update_window_background (f);
  ns_window_num++;
}

void
ns_set_name_internal (struct frame *f, lisp_value name)
{
  ns_output *o = FRAME_NS_OUTPUT (f);
  if (!o->window)
    return;
  std::optional<std::string> text = ns_string_from_lisp (name);
  const char *now = gtk_window_get_title (GTK_WINDOW (o->window));
  std::string wanted = text ? *text : "Tolva";
  // An unchanged title is not set again. A name that gives no text falls back to "Tolva".
  if (!now || wanted != now)
    gtk_window_set_title (GTK_WINDOW (o->window), wanted.c_str ());
}

// ---- Frame operations ----

void
ns_set_offset (struct frame *f, int xoff, int yoff, int)
{
  ns_output *o = FRAME_NS_OUTPUT (f);
  if (!o->window)
    return;
  ns_rect ref = reference_rect (f);
  ns_rect win = ns_frame_window_rect (f);
  // A negative offset counts from the far edge. On a monitor 1920 wide at 0, a window 800 wide
  // with xoff -20 goes to 1920 - 800 - 20 = 1100.
  int x = f->size_hint_flags & XNegative ? ref.x + ref.width - win.width + xoff : ref.x + xoff;
  int y = f->size_hint_flags & YNegative ? ref.y + ref.height - win.height + yoff
                                         : ref.y + yoff;
  move_window (f, x, y);
  // The flags apply to one placement. Left set, they would make the next plain offset count from
  // the right or bottom edge.
  f->size_hint_flags &= ~(XNegative | YNegative);
  sync_display (f);
}

static void handle_fullscreen (struct frame *f);

void
ns_make_frame_visible (struct frame *f)
{
  if (f->visible)
    return;
  ns_output *o = FRAME_NS_OUTPUT (f);
  // Set before the window is shown, so on_map finds the frame visible already and does not repeat
  // these steps.
  f->visible = 1;
  f->iconified = false;
  redisplay_other_windows ();
  if (f->garbaged)
    frame_garbaged = true;
  gtk_widget_show (o->window);
  if (!o->no_focus_on_map && !o->no_accept_focus)
    gtk_window_present (GTK_WINDOW (o->window));
  // ns_fullscreen_hook ignores hidden frames, so a state asked for while the frame was hidden is
  // applied here. A window already in native full screen is left alone.
  if (!(o->fs_is_native && o->fs_state == 3) && f->want_fullscreen != o->fs_state)
    handle_fullscreen (f);
  sync_display (f);
}

void
ns_make_frame_invisible (struct frame *f)
{
  ns_output *o = FRAME_NS_OUTPUT (f);
  gtk_widget_hide (o->window);
  f->visible = 0;
  f->iconified = false;
  sync_display (f);
}

void
ns_iconify_frame (struct frame *f)
{
  ns_output *o = FRAME_NS_OUTPUT (f);
  // The frame's visible and iconified fields are not touched here; on_window_state sets them when
  // the window manager has acted.
  if (o->display->highlight_frame == f)
    o->display->highlight_frame = nullptr;
  gtk_window_iconify (GTK_WINDOW (o->window));
  sync_display (f);
}

static void
ns_frame_visible_invisible (struct frame *f, bool visible)
{
  if (visible)
    ns_make_frame_visible (f);
  else
    ns_make_frame_invisible (f);
}

ns_output *
ns_attach_output (struct frame *f, struct terminal *t, ns_display *d)
{
  f->terminal = make_lisp_terminal (t);
  f->output_method = output_ns;
  auto *o = new ns_output {};
  f->output_data = static_cast<gui_frame_pointers *> (o);
  // A fontset and an opacity can both be 0, so -1 marks them as not set. The other fields start
  // out zeroed by the braces above.
  o->fontset_id = -1;
  o->display = d;
  o->opacity = -1;
  o->next_maximized = -1;
  return o;
}

// The order matters: first the display, which outlives the frame, lets go of its pointers to it;
// then the parts that still need the output or the widgets are freed; then the window goes, and
// the output last. A second call finds no output and returns.
void
ns_free_frame_resources (struct frame *f)
{
  ns_output *o = FRAME_NS_OUTPUT (f);
  if (!o)
    return;
  ns_display *d = o->display;
  if (d->focus_frame == f)
    d->focus_frame = nullptr;
  if (d->highlight_frame == f)
    d->highlight_frame = nullptr;
  if (d->last_mouse_frame == f)
    d->last_mouse_frame = nullptr;
  if (d->last_mouse_motion_frame == f)
    d->last_mouse_motion_frame = nullptr;
  // Timers still pending go on counting down; bell_remove accepts a null frame.
  if (bell.shown_on == f)
    bell.shown_on = nullptr;
  free_frame_faces (f);
  free_frame_menubar (f);
  ns_free_back_buffer (f);
  ns_free_view_input (f);
  ns_forget_mouse_frame (f);
  free_frame_tool_bar (f);
  // A highlight in the frame goes with it.
  if (d->mouse_hl.mouse_frame == f
      || (WINDOWP (d->mouse_hl.window) && XWINDOW (d->mouse_hl.window)->frame
                                             == make_lisp_ptr (f, Lisp_Vectorlike)))
    reset_mouse_highlight (&d->mouse_hl);
  if (o->view)
    ns_free_frame_pointers (f);
  if (o->window)
    {
      // Destroying the window emits signals such as "unmap-event", and the handlers must not run
      // on a frame that is half taken apart.
      g_signal_handlers_disconnect_matched (o->window, G_SIGNAL_MATCH_DATA, 0, 0, nullptr,
                                            nullptr, f);
      g_signal_handlers_disconnect_matched (o->view, G_SIGNAL_MATCH_DATA, 0, 0, nullptr,
                                            nullptr, f);
      gtk_widget_destroy (o->window);
      gdk_display_sync (d->gdpy);
      ns_window_num--;
    }
  delete o;
  f->output_data = nullptr;
}

// X and Y count from the view's top-left corner; the view's origin on the screen is added before
// the pointer is moved.
void
frame_set_mouse_pixel_position (struct frame *f, int x, int y)
{
  if (!ns_frame_p (f))
    return;
  ns_output *o = FRAME_NS_OUTPUT (f);
  GdkWindow *view = gdk_window_of (o->view);
  if (!view)
    return;
  int vx, vy;
  gdk_window_get_origin (view, &vx, &vy);
  GdkSeat *seat = gdk_display_get_default_seat (o->display->gdpy);
  GdkDevice *pointer = seat ? gdk_seat_get_pointer (seat) : nullptr;
  if (!pointer)
    return;
  gdk_device_warp (pointer, gdk_window_get_screen (view), vx + x, vy + y);
  sync_display (f);
}

// ---- Size ----

static void
ns_set_window_size (struct frame *f, bool, int width, int height)
{
  ns_output *o = FRAME_NS_OUTPUT (f);
  if (!o || !o->view)
    return;
  // The top edge stays where it is.
  int bars = window_bars_height (f);
  resize_window (f, width, height + bars);
  // Recorded along with the request, so that on_configure recognises the answer and does not treat
  // it as a size chosen by the user.
  o->configured_width = width;
  o->configured_height = height + bars;
  if (width != f->pixel_width || height != f->pixel_height)
    change_frame_size (f, width, height, false, false, false);
  sync_display (f);
}

// The reverse of on_configure: the frame's size stands and the window follows, for instance after
// a bar changed its height. The frame itself is not resized.
void
ns_sync_window_size (struct frame *f)
{
  ns_output *o = FRAME_NS_OUTPUT (f);
  int bars = window_bars_height (f);
  resize_window (f, f->pixel_width, f->pixel_height + bars);
  o->configured_width = f->pixel_width;
  o->configured_height = f->pixel_height + bars;
}

// ---- Full screen ----

static lisp_value
fullscreen_value (int state)
{
  switch (state)
    {
    case 1: return Qfullwidth;
    case 2: return Qfullheight;
    case 3: return Qfullboth;
    case 4: return Qmaximized;
    default: return Qnil;
    }
}

static void
set_fs_value (struct frame *f, int state)
{
  // State and frame parameter are changed together, so that Lisp reads what the window really
  // shows.
  FRAME_NS_OUTPUT (f)->fs_state = state;
  store_frame_param (frame_object (f), Qfullscreen, fullscreen_value (state));
}

// The rectangle of the monitor F's window is on; its work area with WORK.
static ns_rect
monitor_rect (struct frame *f, bool work)
{
  // The work area leaves out the space that panels and docks reserve. Before the window is
  // realized, monitor 0 stands in for the one it will be on.
  ns_output *o = FRAME_NS_OUTPUT (f);
  GdkWindow *w = gdk_window_of (o->window);
  GdkMonitor *m = w ? gdk_display_get_monitor_at_window (o->display->gdpy, w)
                    : gdk_display_get_monitor (o->display->gdpy, 0);
  if (!m)
    return { 0, 0, 0, 0 };
  GdkRectangle r;
  if (work)
    gdk_monitor_get_workarea (m, &r);
  else
    gdk_monitor_get_geometry (m, &r);
  return { r.x, r.y, r.width, r.height };
}

// Give F's window the rectangle R and the frame the size that goes with it.
static void
place_window (struct frame *f, ns_rect r)
{
  // R includes the window's bars: 1080 pixels with bars of 60 leave the frame 1020. Size and
  // position are recorded here and not left to the configure event, so a caller can read them
  // right after.
  ns_output *o = FRAME_NS_OUTPUT (f);
  move_window (f, r.x, r.y);
  resize_window (f, r.width, r.height);
  o->configured_width = r.width;
  o->configured_height = r.height;
  change_frame_size (f, r.width, std::max (r.height - window_bars_height (f), 1), false, false,
                     false);
  window_did_move (f, r.x, r.y);
}

static void
toggle_fullscreen (struct frame *f)
{
  ns_output *o = FRAME_NS_OUTPUT (f);
  // The way is chosen on entering and kept until the frame has left, so changing the option in
  // between does not make it leave by the other way.
  if (o->fs_state != 3)
    o->fs_is_native = ns_use_native_fullscreen;
  if (o->fs_is_native)
    {
      // Only a request to the window manager: fs_state keeps its old value until on_window_state
      // hears of the change.
      if (o->fs_state == 3)
        gtk_window_unfullscreen (GTK_WINDOW (o->window));
      else
        gtk_window_fullscreen (GTK_WINDOW (o->window));
      return;
    }
  if (o->fs_state == 3)
    {
      gtk_window_set_decorated (GTK_WINDOW (o->window), o->nonfs_decorated);
      set_fs_value (f, 0);
      place_window (f, o->nonfs_rect);
      return;
    }
  // Rectangle and decoration are saved before either is changed, as leaving full screen restores
  // them from here.
  o->nonfs_rect = ns_frame_window_rect (f);
  o->nonfs_decorated = gtk_window_get_decorated (GTK_WINDOW (o->window));
  gtk_window_set_decorated (GTK_WINDOW (o->window), FALSE);
  set_fs_value (f, 3);
  place_window (f, monitor_rect (f, false));
}

// Maximise F's window in the dimensions of STATE (1 width, 2 height, 4
// both) within the work area, or restore what was before (0).
static void
zoom (struct frame *f, int state)
{
  ns_output *o = FRAME_NS_OUTPUT (f);
  ns_rect now = ns_frame_window_rect (f);
  if (state == 0)
    {
      // A width of 0 means that no rectangle was saved; the window then keeps its place.
      if (o->user_rect.width > 0)
        place_window (f, o->user_rect);
      o->user_rect = { 0, 0, 0, 0 };
      set_fs_value (f, 0);
      return;
    }
  // Saved only when coming from the normal state. Going from full width to maximised keeps the
  // first rectangle, and restoring returns to that one.
  if (o->fs_state == 0)
    o->user_rect = now;
  ns_rect work = monitor_rect (f, true);
  ns_rect r = now;
  // With a work area of 1920x1050 at 0, 30, a window of 800x600 at 100, 100 becomes 1920x600 at 0,
  // 100 in state 1, 800x1050 at 100, 30 in state 2, and the whole area in state 4.
  if (state != 2)
    r.x = work.x, r.width = work.width;
  if (state != 1)
    r.y = work.y, r.height = work.height;
  set_fs_value (f, state);
  place_window (f, r);
}

static void
handle_fullscreen (struct frame *f)
{
  ns_output *o = FRAME_NS_OUTPUT (f);
  int want = f->want_fullscreen;
  if (want == o->fs_state)
    return;
  // Full screen is left before another state is entered. After a non-native exit the state is 0
  // and zoom starts from the restored rectangle. A native exit is still awaited at that point,
  // with the state still 3, so zoom is not run on a window that covers the monitor.
  if (o->fs_state == 3)
    toggle_fullscreen (f);
  if (want == 3)
    toggle_fullscreen (f);
  else if (o->fs_state != 3)
    zoom (f, want);
}

static void
ns_fullscreen_hook (struct frame *f)
{
  if (f->visible && ns_frame_p (f))
    {
      handle_fullscreen (f);
      sync_display (f);
    }
}

// ---- Focus, highlight and opacity ----

double
ns_frame_alpha (struct frame *f)
{
  // Uses the first alpha for the highlight frame and the second for the others; -1 means that no
  // opacity is set. The lower limit is a fraction as a float or a percentage as an integer: 20
  // gives 0.2 and raises an alpha of 0.1 to 0.2. A limit above 1.0 is ignored, and one of another
  // type counts as 1.0.
  ns_display *d = FRAME_NS_OUTPUT (f)->display;
  double alpha = d->highlight_frame == f ? f->alpha[0] : f->alpha[1];
  if (alpha < 0)
    return -1;
  double limit = 1.0;
  if (FLOATP (Vframe_alpha_lower_limit))
    limit = XFLOAT_DATA (Vframe_alpha_lower_limit);
  else if (FIXNUMP (Vframe_alpha_lower_limit))
    limit = XFIXNUM (Vframe_alpha_lower_limit) / 100.0;
  if (alpha > 1.0)
    return 1.0;
  if (alpha < limit && limit <= 1.0)
    return limit;
  return alpha;
}

static void
set_frame_alpha (struct frame *f)
{
  ns_output *o = FRAME_NS_OUTPUT (f);
  double alpha = ns_frame_alpha (f);
  if (alpha < 0 || !o->window)
    return;
  o->opacity = alpha;
  GdkWindow *w = gdk_window_of (o->window);
  if (!w)
    return;
  // The window manager's property, a fraction of 0xffffffff: the
  // toolkit's own setting keeps only 8 bits of it.
  GdkAtom property = gdk_atom_intern_static_string ("_NET_WM_WINDOW_OPACITY");
  // A window without the property is opaque, so full opacity removes it.
  if (alpha >= 1.0)
    gdk_property_delete (w, property);
  else
    {
      // GDK takes data of format 32 as an array of long, even where a long has 64 bits, so the
      // value must have that type. An alpha of 0.5 gives 2147483647.
      long value = long (alpha * 0xffffffffu);
      gdk_property_change (w, property, gdk_atom_intern_static_string ("CARDINAL"), 32,
                           GDK_PROP_MODE_REPLACE, reinterpret_cast<const guchar *> (&value), 1);
    }
  sync_display (f);
}

static void
frame_rehighlight (struct frame *f)
{
  ns_display *d = FRAME_NS_OUTPUT (f)->display;
  struct frame *old = d->highlight_frame;
  struct frame *focus = d->focus_frame;
  struct frame *now = nullptr;
  if (focus)
    {
      // The focus frame may redirect its keys to another frame, which is then the one highlighted.
      // A redirection to a dead frame is dropped, and the focus frame itself is used.
      lisp_value redirect = focus->focus_frame;
      now = FRAMEP (redirect) ? XFRAME (redirect) : focus;
      if (!FRAME_LIVE_P (now))
        {
          focus->focus_frame = Qnil;
          now = focus;
        }
    }
  // Set before the updates below, since ns_frame_alpha compares with it. Both the old and the new
  // frame need their cursor and opacity renewed.
  d->highlight_frame = now;
  if (now && now != old)
    {
      // The selected window's cursor is a filled box only on the
      // highlight frame.
      if (old && ns_frame_p (old))
        {
          gui_update_cursor (old, true);
          set_frame_alpha (old);
        }
      if (ns_frame_p (now))
        {
          gui_update_cursor (now, true);
          set_frame_alpha (now);
        }
    }
}

static void
ns_frame_rehighlight (struct frame *f)
{
  frame_rehighlight (f);
}

static lisp_value
ns_get_focus_frame (struct frame *f)
{
  struct frame *focus = FRAME_NS_OUTPUT (f)->display->focus_frame;
  return focus ? frame_object (focus) : Qnil;
}

static void
ns_focus_frame (struct frame *f, bool)
{
  ns_output *o = FRAME_NS_OUTPUT (f);
  if (o->display->focus_frame != f)
    gtk_window_present (GTK_WINDOW (o->window));
}

// Lowering works on any realized window, raising only on a visible frame. Presenting a window also
// asks for the focus, so a frame that does not accept it is raised without that.
static void
ns_frame_raise_lower (struct frame *f, bool raise)
{
  ns_output *o = FRAME_NS_OUTPUT (f);
  GdkWindow *w = gdk_window_of (o->window);
  if (!w)
    return;
  if (!raise)
    gdk_window_lower (w);
  else if (f->visible)
    {
      gdk_window_raise (w);
      if (!o->no_accept_focus)
        gtk_window_present (GTK_WINDOW (o->window));
    }
  sync_display (f);
}

// Only windows with the same transient parent, or both with none, can be ordered against each
// other; for others the result is false and nothing moves.
bool
ns_restack_frame (struct frame *f, struct frame *other, bool above)
{
  GtkWindow *fw = GTK_WINDOW (FRAME_NS_OUTPUT (f)->window);
  GtkWindow *ow = GTK_WINDOW (FRAME_NS_OUTPUT (other)->window);
  if (gtk_window_get_transient_for (fw) != gtk_window_get_transient_for (ow))
    return false;
  GdkWindow *a = gdk_window_of (GTK_WIDGET (fw)), *b = gdk_window_of (GTK_WIDGET (ow));
  if (a && b)
    gdk_window_restack (a, b, above);
  sync_display (f);
  return true;
}

// ---- Updates ----

// All drawing of an update goes into F's back buffer without being shown
// piecemeal; its end shows what was drawn at once.
static void
ns_update_begin (struct frame *f)
{
  ns_updating_frame = f;
}

static void
ns_update_end (struct frame *f)
{
  if (mouse_highlight *hl = frame_mouse_highlight (f))
    hl->deferred = false;
  block_input ();
  // A frame cleared to be drawn again in full is shown once it is
  // drawn: shown blank it would only flash.
  if (!f->garbaged)
    ns_flush_drawn_area (f);
  unblock_input ();
  // Cleared after the flush, which still belongs to the update.
  ns_updating_frame = nullptr;
}

static void
ns_query_frame_background_color (struct frame *f, color_value *out)
{
  ns_color c = FRAME_NS_OUTPUT (f)->background_color;
  // Scales 0 to 1 up to 16 bits and cuts off the fraction: 0.5 becomes 32767.
  out->red = uint16_t (c.red * 65535);
  out->green = uint16_t (c.green * 65535);
  out->blue = uint16_t (c.blue * 65535);
  out->pixel = ns_color_to_pixel (c);
}

static void
ns_destroy_window (struct frame *f)
{
  check_window_system (f);
  ns_free_frame_resources (f);
}

// ---- The new font ----

static lisp_value
ns_new_font (struct frame *f, lisp_value font_object, int fontset)
{
  ns_output *o = FRAME_NS_OUTPUT (f);
  if (fontset < 0)
    fontset = fontset_from_font (font_object);
  // Set before the test for an unchanged font, so that a new fontset takes effect even when the
  // font stays the same.
  o->fontset_id = f->fontset = fontset;
  // The same font opened again is no change.
  if (EQ (f->font, font_object)
      || (FONT_OBJECT_P (f->font)
          && !NILP (Fequal (font_get_name (f->font), font_get_name (font_object)))))
    return font_object;
  const font_object_data &font = XFONT_OBJECT (font_object)->data;
  o->baseline_offset = font.baseline_offset;
  // At least 1, as is the line height, because sizes are divided by both here and in
  // ns_constrain_window_size.
  f->column_width = std::max (font.average_width > 0 ? font.average_width : font.space_width, 1);
  f->line_height = std::max (font.ascent + font.descent, 1);
  int sbw = f->config_scroll_bar_width > 0 ? f->config_scroll_bar_width : 14;
  // Rounded up to whole columns: a scroll bar 14 pixels wide with columns of 8 takes (14 + 7) / 8
  // = 2.
  f->config_scroll_bar_cols = (sbw + f->column_width - 1) / f->column_width;
  int sbh = f->config_scroll_bar_height > 0 ? f->config_scroll_bar_height : 14;
  f->config_scroll_bar_lines = (sbh + f->line_height - 1) / f->line_height;
  // The frame keeps its columns and lines and changes its pixels: 80 columns going from 8 to 10
  // pixels need 800 instead of 640. In full screen the window's size is fixed, so nothing is
  // adjusted.
  if (o->window && o->fs_state != 3)
    adjust_frame_size (f, f->column_width * f->text_cols, f->line_height * f->text_lines, 3,
                       false, Qfont);
  return font_object;
}

// ---- Names ----

const char *
get_keysym_name (int keysym)
{
  // The result is the number in decimal, in a buffer that the next call overwrites; a caller that
  // keeps it must copy it. The 16 bytes hold the longest 32-bit number, 11 characters with its
  // sign.
  static char value[16];
  snprintf (value, sizeof value, "%d", keysym);
  return value;
}

// Whether a mouse button is held down on display D.
static bool
ns_mouse_grabbed_p (void *d)
{
  // The terminal keeps the display as its font-display base.
  return static_cast<ns_display *> (static_cast<font_display_info *> (d))->grabbed != 0;
}

// Makes the functions above reachable for the rest of the program, which calls them through the
// terminal. Freeing a frame goes through ns_destroy_window, which checks the window system before
// it releases anything.
void
ns_install_frame_hooks (struct terminal *t)
{
  t->rif = &ns_redisplay_interface;
  t->update_begin_hook = ns_update_begin;
  t->update_end_hook = ns_update_end;
  t->ring_bell_hook = ns_ring_bell;
  t->query_frame_background_color_hook = ns_query_frame_background_color;
  t->get_focus_frame_hook = ns_get_focus_frame;
  t->focus_frame_hook = ns_focus_frame;
  t->frame_rehighlight_hook = ns_frame_rehighlight;
  t->frame_raise_lower_hook = ns_frame_raise_lower;
  t->frame_visible_invisible_hook = ns_frame_visible_invisible;
  t->fullscreen_hook = ns_fullscreen_hook;
  t->iconify_frame_hook = ns_iconify_frame;
  t->set_window_size_hook = ns_set_window_size;
  t->set_offset_hook = ns_set_offset;
  t->set_frame_alpha_hook = set_frame_alpha;
  t->new_font_hook = ns_new_font;
  t->implicit_set_name_hook = ns_implicitly_set_name;
  t->change_tab_bar_height_hook = ns_change_tab_bar_height;
  t->mouse_grab_query_hook = ns_mouse_grabbed_p;
  t->clear_frame_hook = ns_clear_frame;
  t->free_frame_resources_hook = ns_destroy_window;
  t->popup_dialog_hook = ns_popup_dialog;
  t->menu_show_hook = ns_menu_show;
  t->mouse_position_hook = ns_mouse_position;
  t->update_frame_tool_bar_hook = update_frame_tool_bar;
  ns_install_scroll_bar_hooks (t);
  t->set_frame_menubar_hook = set_frame_menubar;
  t->frame_up_to_date_hook = ns_frame_up_to_date;
  t->pointer_visibility_hook = ns_toggle_invisible_pointer;
}
