// Scroll bars of GUI frames (nsterm_scroll_bar.cpp): one GtkScrollbar per
// bar that a window shows, placed over the frame's view by the terminal's
// scroll-bar hooks, whose presses, knob drags and held page presses become
// scroll-bar events.
#pragma once

#include <cairo.h>

#include <cstdint>

#include "lisp_objects/lisp.h"
#include "macos_gui/nsterm.h"

struct frame;
struct terminal;
struct window;
typedef struct _GtkAdjustment GtkAdjustment;

// One bar of one window.
struct ns_scroller
{
  lisp_value window;            // the window it belongs to; nil once judged
  struct frame *frame;
  GtkWidget *box;               // an event box over the view holding the bar
  GtkWidget *bar;               // the GtkScrollbar it shows
  GtkAdjustment *adjustment;    // range 0 to 1: page size = knob proportion
  ns_rect rect;                 // where it is, in view pixels
  // Where the knob was grabbed, in pixels along the bar; -0.5 or 0.5 for a
  // press at the slot's start or end.
  double last_mouse_offset;
  int min_portion;              // 20 / pixel_length, integer quotient
  int pixel_length;             // its length in pixels, at least 1
  int last_hit_part;            // the part code of the current press
  bool pressed;                 // a button is down on it
  bool condemned;               // removed by the next judgement
  bool horizontal;              // made wider than tall
  int shown_position, shown_portion, shown_whole;
  // What the knob shows: its share of the slot, and its place (0 at the
  // start, 1 at the end).
  double knob_proportion, knob_value;
  // The pointer as the last press or motion reported it, in bar pixels,
  // with that event's modifier state and time.
  double pointer_x, pointer_y;
  unsigned pointer_state;
  uint32_t pointer_time;
};

// Scroll-bar part codes: what a press hit.
enum ns_scroll_bar_part : int
{
  NS_PART_ABOVE_HANDLE = 1,
  NS_PART_HANDLE = 2,
  NS_PART_BELOW_HANDLE = 3,
  NS_PART_RATIO = 9,
  NS_PART_BEFORE_HANDLE = 10,
  NS_PART_HORIZONTAL_HANDLE = 11,
  NS_PART_AFTER_HANDLE = 12,
};

// The container that holds F's view and its scroll bars, with the view
// put in it and always given the container's whole size.
GtkWidget *ns_make_view_layout (struct frame *f);
// Give the display's terminal T the scroll-bar hooks.
void ns_install_scroll_bar_hooks (struct terminal *t);

// A new bar at R of F's view for WINDOW (a live window of F).
ns_scroller *ns_make_scroller (struct frame *f, ns_rect r, lisp_value window);
// Show POSITION, PORTION and WHOLE in BAR's knob.
void ns_scroller_set_position (ns_scroller *bar, int position, int portion, int whole);
// Whether BAR already shows those values (a full knob never counts).
bool ns_scroller_same_position (ns_scroller *bar, int position, int portion, int whole);

// What a button press, a motion and a release at X, Y of BAR do
// (coordinates in the bar's pixels, STATE GDK's modifier state, TIME in
// milliseconds).  BUTTON 2 places the knob where it is pressed.
void ns_scroller_press (ns_scroller *bar, double x, double y, unsigned button, unsigned state,
                        uint32_t time);
void ns_scroller_motion (ns_scroller *bar, double x, double y, unsigned state, uint32_t time);
void ns_scroller_release (ns_scroller *bar);

// The repeat of a held page press: the interval its timer runs at, in
// seconds (0 when no press is held), and one firing of it.
double ns_scroll_repeat_interval (void);
void ns_scroll_repeat_fire (void);

// How many bars F has.
int ns_scroller_count (struct frame *f);
// Take the places of F's bars shown over its view out of REGION (view
// pixels).
void ns_subtract_scroll_bars (struct frame *f, cairo_region_t *region);
// Mark the windows of every bar.
void ns_mark_scroll_bars (void);
