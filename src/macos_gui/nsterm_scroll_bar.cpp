// Scroll bars of GUI frames.  Each bar a window shows is a GtkScrollbar on
// an adjustment of range 0 to 1 (its page size is the knob's share of the
// slot), inside an event box that has its own window, so that it sits
// above the frame's view in the layout that holds both and takes the
// pointer's presses there.  Redisplay places the bars and sets their
// knobs through the terminal's scroll-bar hooks, and runs a condemn /
// redeem / judge cycle per frame that removes the bars of windows that no
// longer want them.  A press on the knob and its drags, a press that
// places the knob, and a held press on a page area (repeated after 0.5 s,
// then every 1/15 s) become scroll-bar events.

#include "macos_gui/nsterm_scroll_bar.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "command_loop/keyboard.h"
#include "command_loop/keyboard_modifiers.h"
#include "display_layout/window_box.h"
#include "frames_windows/window.h"
#include "macos_gui/nsterm_draw.h"
#include "macos_gui/nsterm_input.h"
#include "redisplay_output/redisplay.h"
#include "terminals/terminal.h"

#include <gtk/gtk.h>

// Every bar of every frame, oldest first.
static std::vector<ns_scroller *> scrollers;

// A window of fewer lines than this shows no vertical bar.
constexpr int MIN_LINES_FOR_VERTICAL_BAR = 5;
// What events report as a vertical bar's whole, less than its length by
// this much.
constexpr int SCROLL_BAR_EVENT_SLACK = 20;
// The knob is never shorter than this many pixels' share of the whole.
constexpr int MIN_KNOB_PIXELS = 20;
// A held page press repeats first after this many seconds, then at the
// second rate.
constexpr double FIRST_REPEAT = 0.5;
constexpr double LATER_REPEAT = 1.0 / 15;

// ---- The window's slots ----

static ns_scroller *
window_bar (struct window *w, bool horizontal)
{
  return static_cast<ns_scroller *> (horizontal ? w->horizontal_scroll_bar
                                                : w->vertical_scroll_bar);
}

static void
set_window_bar (struct window *w, bool horizontal, ns_scroller *bar)
{
  (horizontal ? w->horizontal_scroll_bar : w->vertical_scroll_bar) = bar;
}

static lisp_value
window_object (struct window *w)
{
  return make_lisp_ptr (w, Lisp_Vectorlike);
}

// ---- The layout that holds the view and the bars ----

// The layout places its children at their own sizes: the view takes the
// whole of it, each bar its rectangle.
static void
on_layout_allocate (GtkWidget *, GdkRectangle *allocation, gpointer data)
{
  auto *f = static_cast<struct frame *> (data);
  if (!ns_frame_p (f))
    return;
  GtkAllocation view = { 0, 0, allocation->width, allocation->height };
  gtk_widget_size_allocate (FRAME_NS_OUTPUT (f)->view, &view);
  for (ns_scroller *bar : scrollers)
    if (bar->frame == f)
      {
        // A rectangle smaller than the theme's least bar gets the least.
        int least_width, least_height, natural;
        gtk_widget_get_preferred_width (bar->box, &least_width, &natural);
        gtk_widget_get_preferred_height (bar->box, &least_height, &natural);
        GtkAllocation a = { bar->rect.x, bar->rect.y, std::max (bar->rect.width, least_width),
                            std::max (bar->rect.height, least_height) };
        gtk_widget_size_allocate (bar->box, &a);
      }
}

GtkWidget *
ns_make_view_layout (struct frame *f)
{
  ns_output *o = FRAME_NS_OUTPUT (f);
  GtkWidget *layout = gtk_layout_new (nullptr, nullptr);
  gtk_widget_set_hexpand (layout, TRUE);
  gtk_widget_set_vexpand (layout, TRUE);
  gtk_layout_put (GTK_LAYOUT (layout), o->view, 0, 0);
  g_signal_connect_after (layout, "size-allocate", G_CALLBACK (on_layout_allocate), f);
  o->layout = layout;
  return layout;
}

// ---- Knob values ----

bool
ns_scroller_same_position (ns_scroller *bar, int position, int portion, int whole)
{
  return position == bar->shown_position && portion == bar->shown_portion
         && whole == bar->shown_whole && portion != whole;
}

void
ns_scroller_set_position (ns_scroller *bar, int position, int portion, int whole)
{
  bar->shown_position = position;
  bar->shown_portion = portion;
  bar->shown_whole = whole;
  if (portion >= whole)
    bar->knob_proportion = bar->knob_value = 1.0;
  else
    {
      // The knob keeps at least the share of MIN_KNOB_PIXELS.
      double least = double (whole) * bar->min_portion / bar->pixel_length;
      int shown = int (std::max (least, double (portion)));
      bar->knob_proportion = double (shown) / whole;
      bar->knob_value = shown < whole ? double (position) / (whole - shown) : 1.0;
    }
  double page = std::clamp (bar->knob_proportion, 0.0, 1.0);
  double value = std::clamp (bar->knob_value, 0.0, 1.0) * (1.0 - page);
  gtk_adjustment_configure (bar->adjustment, value, 0.0, 1.0, page / 10, page, page);
}

// ---- Making, moving and removing bars ----

// Take BAR's length from its rectangle.
static void
measure (ns_scroller *bar)
{
  bar->pixel_length = std::max (bar->horizontal ? bar->rect.width : bar->rect.height, 1);
  bar->min_portion = MIN_KNOB_PIXELS / bar->pixel_length;
}

static void forget_repeat_of (ns_scroller *bar);

// BAR's widgets are gone, with its frame or by a judgement: so is the
// record, and the window's hold on it.
static void
on_bar_destroy (GtkWidget *, gpointer data)
{
  auto *bar = static_cast<ns_scroller *> (data);
  forget_repeat_of (bar);
  if (WINDOWP (bar->window))
    {
      struct window *w = XWINDOW (bar->window);
      if (window_bar (w, bar->horizontal) == bar)
        set_window_bar (w, bar->horizontal, nullptr);
    }
  scrollers.erase (std::find (scrollers.begin (), scrollers.end (), bar));
  delete bar;
}

static gboolean on_bar_button (GtkWidget *, GdkEventButton *event, gpointer data);
static gboolean on_bar_motion (GtkWidget *, GdkEventMotion *event, gpointer data);
static gboolean on_bar_scroll (GtkWidget *, GdkEventScroll *event, gpointer data);

ns_scroller *
ns_make_scroller (struct frame *f, ns_rect r, lisp_value window)
{
  ns_output *o = FRAME_NS_OUTPUT (f);
  auto *bar = new ns_scroller {};
  bar->window = window;
  bar->frame = f;
  bar->rect = r;
  bar->horizontal = r.width > r.height;
  bar->last_mouse_offset = 0;
  bar->last_hit_part = NS_PART_ABOVE_HANDLE;
  measure (bar);

  bar->adjustment = gtk_adjustment_new (0.0, 0.0, 1.0, 0.1, 1.0, 1.0);
  bar->bar = gtk_scrollbar_new (bar->horizontal ? GTK_ORIENTATION_HORIZONTAL
                                                : GTK_ORIENTATION_VERTICAL,
                                bar->adjustment);
  bar->knob_proportion = bar->knob_value = 1.0;
  bar->box = gtk_event_box_new ();
  // Its own window keeps it above the view's; the window above the bar
  // takes every press, so that the bar itself only shows the knob.
  gtk_event_box_set_visible_window (GTK_EVENT_BOX (bar->box), TRUE);
  gtk_event_box_set_above_child (GTK_EVENT_BOX (bar->box), TRUE);
  gtk_container_add (GTK_CONTAINER (bar->box), bar->bar);
  gtk_widget_add_events (bar->box, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK
                                     | GDK_POINTER_MOTION_MASK | GDK_SCROLL_MASK
                                     | GDK_SMOOTH_SCROLL_MASK);
  g_signal_connect (bar->box, "button-press-event", G_CALLBACK (on_bar_button), bar);
  g_signal_connect (bar->box, "button-release-event", G_CALLBACK (on_bar_button), bar);
  g_signal_connect (bar->box, "motion-notify-event", G_CALLBACK (on_bar_motion), bar);
  g_signal_connect (bar->box, "scroll-event", G_CALLBACK (on_bar_scroll), bar);
  g_signal_connect (bar->box, "destroy", G_CALLBACK (on_bar_destroy), bar);
  gtk_widget_set_size_request (bar->box, r.width, r.height);

  // A bar more or fewer moves the others: each is placed again once.
  o->scroll_bars_needing_update = ns_scroller_count (f);
  scrollers.push_back (bar);
  gtk_layout_put (GTK_LAYOUT (o->layout), bar->box, r.x, r.y);
  gtk_widget_show_all (bar->box);
  return bar;
}

// Put BAR at R.
static void
move_scroller (ns_scroller *bar, ns_rect r)
{
  bar->rect = r;
  measure (bar);
  gtk_widget_set_size_request (bar->box, r.width, r.height);
  gtk_layout_move (GTK_LAYOUT (FRAME_NS_OUTPUT (bar->frame)->layout), bar->box, r.x, r.y);
}

// Take BAR away from its window and off the screen.
static void
remove_scroller (ns_scroller *bar)
{
  if (WINDOWP (bar->window))
    set_window_bar (XWINDOW (bar->window), bar->horizontal, nullptr);
  bar->window = Qnil;
  gtk_widget_destroy (bar->box);
}

int
ns_scroller_count (struct frame *f)
{
  return int (std::count_if (scrollers.begin (), scrollers.end (),
                             [f] (ns_scroller *bar) { return bar->frame == f; }));
}

void
ns_subtract_scroll_bars (struct frame *f, cairo_region_t *region)
{
  for (ns_scroller *bar : scrollers)
    if (bar->frame == f && gtk_widget_get_mapped (bar->box))
      {
        GtkAllocation a;
        gtk_widget_get_allocation (bar->box, &a);
        cairo_region_subtract_rectangle (region, &a);
      }
}

void
ns_mark_scroll_bars (void)
{
  for (ns_scroller *bar : scrollers)
    mark_object (bar->window);
}

// ---- Events ----

// Queue a scroll-bar event of BAR's current press at LOC pixels along it.
static void
send_scroll_event (ns_scroller *bar, double loc)
{
  if (!tolva_event || !WINDOWP (bar->window))
    return;
  input_event *e = tolva_event;
  e->kind = bar->horizontal ? IEV_HSCROLL_BAR_CLICK : IEV_VSCROLL_BAR_CLICK;
  e->part = uint16_t (bar->last_hit_part);
  e->code = 0;
  e->modifiers = uint32_t (ns_event_modifiers (ns_flags_of_state (bar->pointer_state), QCmouse))
                 | down_modifier;
  e->frame_or_window = bar->window;
  e->timestamp = bar->pointer_time;
  e->arg = Qnil;
  if (bar->horizontal)
    {
      e->x = make_int (int64_t (bar->shown_whole * loc / bar->pixel_length));
      e->y = make_fixnum (bar->shown_whole);
    }
  else
    {
      e->x = make_int (int64_t (loc));
      e->y = make_fixnum (bar->pixel_length - SCROLL_BAR_EVENT_SLACK);
    }
  ns_hand_off_event ();
}

// The slot the knob moves in and the knob, along BAR.
struct knob_geometry
{
  int slot_start, slot_length;
  int knob_start, knob_end;
};

static knob_geometry
knob_geometry_of (ns_scroller *bar)
{
  GdkRectangle slot;
  gtk_range_get_range_rect (GTK_RANGE (bar->bar), &slot);
  knob_geometry g;
  g.slot_start = bar->horizontal ? slot.x : slot.y;
  g.slot_length = bar->horizontal ? slot.width : slot.height;
  gtk_range_get_slider_range (GTK_RANGE (bar->bar), &g.knob_start, &g.knob_end);
  return g;
}

// A place along the slot of length LENGTH as a place along the whole bar.
static double
scaled (ns_scroller *bar, double pos, int length)
{
  if (length > 0 && length != bar->pixel_length)
    return pos * bar->pixel_length / length;
  return pos;
}

static bool
knob_part_p (int part)
{
  return part == NS_PART_HANDLE || part == NS_PART_HORIZONTAL_HANDLE || part == NS_PART_RATIO;
}

static void
note_pointer (ns_scroller *bar, double x, double y, unsigned state, uint32_t time)
{
  bar->pointer_x = x;
  bar->pointer_y = y;
  bar->pointer_state = state;
  bar->pointer_time = time;
}

// ---- The repeat of a held page press ----

static struct
{
  guint source;                 // the timer; 0 when none runs
  ns_scroller *bar;
  double interval;              // seconds
} repeat;

static gboolean
on_repeat (gpointer)
{
  guint self = repeat.source;
  ns_scroll_repeat_fire ();
  // A firing that changed the rate started another timer.
  return repeat.source == self ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

static void
stop_repeat (void)
{
  if (repeat.source)
    g_source_remove (repeat.source);
  repeat.source = 0;
  repeat.bar = nullptr;
  repeat.interval = 0;
}

static void
start_repeat (ns_scroller *bar, double interval)
{
  stop_repeat ();
  repeat.bar = bar;
  repeat.interval = interval;
  repeat.source = g_timeout_add_full (G_PRIORITY_DEFAULT, guint (std::lround (interval * 1000)),
                                      on_repeat, nullptr, nullptr);
}

static void
forget_repeat_of (ns_scroller *bar)
{
  if (repeat.bar == bar)
    stop_repeat ();
}

double
ns_scroll_repeat_interval (void)
{
  return repeat.bar ? repeat.interval : 0;
}

void
ns_scroll_repeat_fire (void)
{
  ns_scroller *bar = repeat.bar;
  if (!bar)
    return;
  // The pages went by until the knob reached the pointer: done.
  knob_geometry g = knob_geometry_of (bar);
  double along = bar->horizontal ? bar->pointer_x : bar->pointer_y;
  if (along >= g.knob_start && along < g.knob_end)
    {
      stop_repeat ();
      return;
    }
  if (repeat.interval == FIRST_REPEAT)
    start_repeat (bar, LATER_REPEAT);
  send_scroll_event (bar, 0);
}

// ---- Presses, drags and releases ----

void
ns_scroller_press (ns_scroller *bar, double x, double y, unsigned button, unsigned state,
                   uint32_t time)
{
  note_pointer (bar, x, y, state, time);
  knob_geometry g = knob_geometry_of (bar);
  double along = bar->horizontal ? x : y;
  int part;
  if (button == 2)
    part = NS_PART_RATIO;
  else if (along < g.knob_start)
    part = bar->horizontal ? NS_PART_BEFORE_HANDLE : NS_PART_ABOVE_HANDLE;
  else if (along < g.knob_end)
    part = bar->horizontal ? NS_PART_HORIZONTAL_HANDLE : NS_PART_HANDLE;
  else
    part = bar->horizontal ? NS_PART_AFTER_HANDLE : NS_PART_BELOW_HANDLE;
  bar->last_hit_part = part;
  bar->pressed = true;

  if (!knob_part_p (part))
    {
      start_repeat (bar, FIRST_REPEAT);
      send_scroll_event (bar, 0);
      return;
    }
  double loc = along - g.slot_start;
  if (loc <= 0)
    {
      loc = 0;
      bar->last_mouse_offset = -0.5;
    }
  else if (loc >= g.slot_length)
    {
      loc = g.slot_length;
      bar->last_mouse_offset = 0.5;
    }
  else
    bar->last_mouse_offset = along - g.knob_start;
  // The knob itself sends nothing until it is dragged; a press that places
  // it sends where.
  if (part == NS_PART_RATIO)
    send_scroll_event (bar, scaled (bar, loc, g.slot_length));
}

void
ns_scroller_motion (ns_scroller *bar, double x, double y, unsigned state, uint32_t time)
{
  note_pointer (bar, x, y, state, time);
  // A held page press goes on by its timer alone: moving the pointer
  // over the page area turns no more pages.
  if (!bar->pressed || !knob_part_p (bar->last_hit_part))
    return;
  knob_geometry g = knob_geometry_of (bar);
  double loc = (bar->horizontal ? x : y) - g.slot_start;
  double offset = bar->last_mouse_offset;
  if (loc <= 0)
    loc = 0;
  else if (loc >= g.slot_length + offset)
    loc = g.slot_length + offset;
  send_scroll_event (bar, scaled (bar, loc - offset, g.slot_length));
}

void
ns_scroller_release (ns_scroller *bar)
{
  forget_repeat_of (bar);
  bar->pressed = false;
  bar->last_hit_part = NS_PART_ABOVE_HANDLE;
}

// ---- GTK's signals ----

static gboolean
on_bar_button (GtkWidget *, GdkEventButton *event, gpointer data)
{
  auto *bar = static_cast<ns_scroller *> (data);
  // The first button pages and drags, the second places the knob.
  if (event->button != 1 && event->button != 2)
    return TRUE;
  if (event->type == GDK_BUTTON_PRESS)
    ns_scroller_press (bar, event->x, event->y, event->button, event->state, event->time);
  else if (event->type == GDK_BUTTON_RELEASE)
    ns_scroller_release (bar);
  return TRUE;
}

static gboolean
on_bar_motion (GtkWidget *, GdkEventMotion *event, gpointer data)
{
  ns_scroller_motion (static_cast<ns_scroller *> (data), event->x, event->y, event->state,
                      event->time);
  return TRUE;
}

// The wheel over a bar scrolls as it does over the view there.
static gboolean
on_bar_scroll (GtkWidget *, GdkEventScroll *event, gpointer data)
{
  auto *bar = static_cast<ns_scroller *> (data);
  if (!ns_frame_p (bar->frame))
    return TRUE;
  GdkEvent *copy = gdk_event_copy (reinterpret_cast<GdkEvent *> (event));
  copy->scroll.x += bar->rect.x;
  copy->scroll.y += bar->rect.y;
  gtk_widget_event (FRAME_NS_OUTPUT (bar->frame)->view, copy);
  gdk_event_free (copy);
  return TRUE;
}

// ---- The terminal's hooks ----

// What a setter is to do with a bar's values.
enum class bar_update
{
  values,       // show the new values
  place_only,   // place the bar again; its values stand
  nothing,      // leave it as it is
};

static bar_update
update_wanted (ns_scroller *bar, int portion, int whole, int position)
{
  if (!bar || !ns_scroller_same_position (bar, position, portion, whole))
    return bar_update::values;
  ns_output *o = FRAME_NS_OUTPUT (bar->frame);
  if (o->scroll_bars_needing_update > 0)
    {
      o->scroll_bars_needing_update--;
      return bar_update::place_only;
    }
  return windows_or_buffers_changed ? bar_update::place_only : bar_update::nothing;
}

static bool
same_rect (const ns_rect &a, const ns_rect &b)
{
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

static void
clear_area (struct frame *f, const ns_rect &r)
{
  ns_clear_frame_area (f, r.x, r.y, r.width, r.height);
}

// Where W's vertical bar goes: beside its text and fringes, from below its
// header line to above its mode line; no wider than 0 when it wants none.
static ns_rect
vertical_bar_rect (struct window *w)
{
  struct frame *f = WINDOW_XFRAME (w);
  int top, height;
  window_box (w, ANY_AREA, nullptr, &top, nullptr, &height);
  int side = vertical_scroll_bar_side (w);
  int width = side ? window_scroll_bar_area_width (w) : 0;
  int border = frame_internal_border (f);
  int left = side == 2 ? border + w->pixel_left + w->pixel_width - window_right_divider_width (w)
                           - width
                       : border + w->pixel_left;
  return { left, top, width, height };
}

// Where W's horizontal bar goes: under its text, above its mode line.
static ns_rect
horizontal_bar_rect (struct window *w)
{
  struct frame *f = WINDOW_XFRAME (w);
  int height = has_horizontal_scroll_bar (w) ? window_scroll_bar_area_height (w) : 0;
  int mode_line = window_wants_mode_line (w) ? current_mode_line_height (w) : 0;
  int top = frame_internal_border (f) + w->pixel_top + w->pixel_height
            - window_bottom_divider_width (w) - height - mode_line;
  return { window_box_left (w, ANY_AREA), top, window_box_width (w, ANY_AREA), height };
}

static void
ns_set_vertical_scroll_bar (struct window *w, int portion, int whole, int position)
{
  struct frame *f = WINDOW_XFRAME (w);
  if (!ns_frame_p (f))
    return;
  ns_scroller *bar = window_bar (w, false);
  bar_update update = update_wanted (bar, portion, whole, position);
  if (update == bar_update::nothing)
    return;
  ns_rect r = vertical_bar_rect (w);
  block_input ();
  if (w->total_lines < MIN_LINES_FOR_VERTICAL_BAR)
    {
      if (bar)
        {
          remove_scroller (bar);
          clear_area (f, r);
        }
      unblock_input ();
      return;
    }
  if (bar)
    {
      if (!same_rect (bar->rect, r))
        {
          clear_area (f, r);
          move_scroller (bar, r);
        }
    }
  else
    {
      clear_area (f, r);
      bar = ns_make_scroller (f, r, window_object (w));
      set_window_bar (w, false, bar);
    }
  if (update == bar_update::values)
    ns_scroller_set_position (bar, position, portion, whole);
  unblock_input ();
}

static void
ns_set_horizontal_scroll_bar (struct window *w, int portion, int whole, int position)
{
  struct frame *f = WINDOW_XFRAME (w);
  if (!ns_frame_p (f))
    return;
  ns_scroller *bar = window_bar (w, true);
  bar_update update = update_wanted (bar, portion, whole, position);
  if (update == bar_update::nothing)
    return;
  ns_rect r = horizontal_bar_rect (w);
  block_input ();
  bool placed = false;
  if (!bar)
    {
      clear_area (f, r);
      bar = ns_make_scroller (f, r, window_object (w));
      set_window_bar (w, true, bar);
      placed = true;
    }
  else if (!same_rect (bar->rect, r))
    {
      clear_area (f, r);
      move_scroller (bar, r);
      placed = true;
    }
  // The square where the two bars meet belongs to neither.
  if (window_bar (w, false))
    {
      ns_rect v = vertical_bar_rect (w);
      clear_area (f, { v.x, r.y, v.width, r.height });
    }
  if (update == bar_update::values || placed)
    ns_scroller_set_position (bar, position, portion, whole);
  unblock_input ();
}

static void
ns_condemn_scroll_bars (struct frame *f)
{
  for (ns_scroller *bar : scrollers)
    if (bar->frame == f)
      bar->condemned = true;
}

static void
ns_redeem_scroll_bar (struct window *w)
{
  if (vertical_scroll_bar_side (w))
    if (ns_scroller *bar = window_bar (w, false))
      bar->condemned = false;
  if (has_horizontal_scroll_bar (w))
    if (ns_scroller *bar = window_bar (w, true))
      bar->condemned = false;
}

static void
ns_judge_scroll_bars (struct frame *f)
{
  std::vector<ns_scroller *> doomed;
  for (ns_scroller *bar : scrollers)
    if (bar->frame == f && bar->condemned)
      doomed.push_back (bar);
  if (doomed.empty ())
    return;
  block_input ();
  for (ns_scroller *bar : doomed)
    {
      if (ns_frame_p (f))
        FRAME_NS_OUTPUT (f)->scroll_bars_needing_update++;
      remove_scroller (bar);
    }
  unblock_input ();
}

// The width of a bar as the toolkit's theme draws it.
static int
scroller_width (void)
{
  static int width;
  if (width == 0)
    {
      // Measured once on a bar that is put nowhere; a hidden widget
      // measures 0.
      GtkWidget *probe = gtk_scrollbar_new (GTK_ORIENTATION_VERTICAL, nullptr);
      gtk_widget_show (probe);
      int least, natural;
      gtk_widget_get_preferred_width (probe, &least, &natural);
      gtk_widget_destroy (probe);
      width = std::max (natural, 1);
    }
  return width;
}

static void
ns_set_scroll_bar_default_width (struct frame *f)
{
  int width = scroller_width ();
  f->config_scroll_bar_width = width;
  f->config_scroll_bar_cols = (width + std::max (f->column_width, 1) - 1)
                              / std::max (f->column_width, 1);
}

static void
ns_set_scroll_bar_default_height (struct frame *f)
{
  int height = scroller_width ();
  f->config_scroll_bar_height = height;
  f->config_scroll_bar_lines = (height + std::max (f->line_height, 1) - 1)
                               / std::max (f->line_height, 1);
}

void
ns_install_scroll_bar_hooks (struct terminal *t)
{
  t->set_vertical_scroll_bar_hook = ns_set_vertical_scroll_bar;
  t->set_horizontal_scroll_bar_hook = ns_set_horizontal_scroll_bar;
  t->condemn_scroll_bars_hook = ns_condemn_scroll_bars;
  t->redeem_scroll_bar_hook = ns_redeem_scroll_bar;
  t->judge_scroll_bars_hook = ns_judge_scroll_bars;
  t->set_scroll_bar_default_width_hook = ns_set_scroll_bar_default_width;
  t->set_scroll_bar_default_height_hook = ns_set_scroll_bar_default_height;
}
