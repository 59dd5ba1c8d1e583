// The GUI display on GTK 3: one display record, its terminal and keyboard,
// the event loop that every wait runs, the hand-off of events made by GTK
// handlers, colours and the display-wide queries.  The Lisp surface keeps
// the window-system name `ns'.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "command_loop/input_event.h"
#include "lisp_objects/lisp.h"
#include "macos_gui/nsterm_wait.h"

struct terminal;
struct frame;
struct color_value;
typedef struct _GdkDisplay GdkDisplay;

// ---- The display record (nsterm.cpp) ----

struct ns_display
{
  ns_display *next;             // on x_display_list; there is only one
  struct terminal *terminal;
  lisp_value name_cell;         // (NAME): the name given to ns_term_init
  int font_count;
  int smallest_char_width, smallest_font_height;
  double resolution_x, resolution_y;
  int grabbed;                  // bit N: mouse button N is down
  int planes;                   // bits per pixel of the system visual
  int color_p;                  // 0 for a grey visual
  int root_window;              // what frames without a parent record as theirs
  struct frame *highlight_frame, *focus_frame;
  struct frame *last_mouse_frame, *last_mouse_motion_frame;
  int last_mouse_motion_x, last_mouse_motion_y;
  int64_t last_mouse_movement_time;
  GdkDisplay *gdpy;             // the open GDK display
};

// The open displays (at most one); null until x-open-connection succeeds.
extern ns_display *x_display_list;

// Open the display named NAME (a Lisp string) with GTK and set up its
// terminal, keyboard and colours.  Once it has succeeded, later calls
// return the same record and change nothing; null when the display cannot
// be opened.
ns_display *ns_term_init (lisp_value name);
// Signal unless the GUI toolkit, opened on first use, can be loaded.
void check_gtk_library (void);

// The monitor list changed: queue one monitors-changed event unless the
// list is what it was, or the newest queued event already is one.
void ns_displays_reconfigured (void);
// The monitor attribute list last reported (a collector root).
extern lisp_value last_known_monitors;

// Width and height of the union of the monitors' rectangles.
int ns_display_pixel_width (ns_display *dpyinfo);
int ns_display_pixel_height (ns_display *dpyinfo);

// ---- State of the loop shared with the handlers (nsterm_wait.cpp) ----

// The record that event handlers fill: non-null only while a wait or a
// read runs the loop.
extern input_event *tolva_event;
// A modal dialog or pop-up runs its own loop: nothing is read meanwhile.
extern int ns_modal_level;
// The value of `ns-use-native-fullscreen' last seen by a wait or a read.
extern bool ns_last_use_native_fullscreen;
// Cleared on the main thread when a wake-up may be posted again.
extern bool send_appdefined;

// ---- Event hand-off and held events (nsterm_events.cpp) ----

// A handler filled tolva_event: queue it during a read, hold it otherwise;
// clear the record and wake the loop.
void ns_hand_off_event (void);
// Keep a copy of EVENT until the next wait or read.
void hold_event (input_event *event);
// Move the held events into the keyboard queue (HOLD_QUIT as for
// kbd_buffer_store_buffered_event); how many there were.
int ns_flush_held_events (input_event *hold_quit);
// The terminal's read_socket hook.
int ns_read_socket (struct terminal *t, input_event *hold_quit);
// The read: held events at once, else one run of the loop that dispatches
// what is queued; the number of events stored, -1 when nothing can be read.
int ns_read_socket_1 (input_event *hold_quit, bool no_release);
// How many events are held, and room for how many (for tests).
int ns_held_event_count (void);
int ns_held_event_capacity (void);
const input_event *ns_held_events (void);
// Mark the Lisp values of the displays and of the held events.
void mark_nsterm (void);

// ---- Colours (nsterm_color.cpp) ----

// A colour as the GUI draws it: sRGB components and alpha, each 0 to 1.
struct ns_color
{
  double red, green, blue, alpha;
};

// Pack C as alpha, red, green, blue bytes (from the high end).
unsigned long ns_color_to_pixel (const ns_color &c);
ns_color ns_color_from_pixel (unsigned long pixel);
// NAME as a colour: "#RGB", "rgb:", "rgbi:", three numbers in [0, 1], or a
// colour-table name in any case.  Nothing when it names no colour.
std::optional<ns_color> ns_get_color (const char *name);
// A string or a symbol as a colour.
std::optional<ns_color> ns_lisp_to_color (lisp_value color);
// The terminal's defined_color hook.
bool ns_defined_color (struct frame *f, const char *name, color_value *color, bool alloc,
                       bool make_index);
// Fill the colour table from ALIST, the (NAME . RGB) pairs that
// x-load-color-file gives; false when it holds no colour.
bool ns_load_color_table (lisp_value alist);
// The names of the colour table, in its order.
lisp_value ns_color_names (void);

// ---- Platform strings (nsterm_string.cpp) ----

// The text of a Lisp string as UTF-8: raw bytes and characters beyond
// Unicode become U+FFFD; nothing when VALUE is not a string.
std::optional<std::string> ns_string_from_lisp (lisp_value value);
// A multibyte Lisp string holding the UTF-8 text S.
lisp_value ns_string_to_lisp (std::string_view s);

// ---- Display lookup (nsfns.cpp) ----

// The display OBJECT designates: nil (the selected frame's, else the first
// open one), a terminal, a display name or a frame.
ns_display *check_ns_display_info (lisp_value object);
