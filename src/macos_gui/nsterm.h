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
#include "faces_fonts/font.h"
#include "images/bitmap.h"
#include "frames_windows/frame.h"
#include "lisp_eval/thread.h"
#include "lisp_objects/lisp.h"
#include "macos_gui/nsterm_wait.h"
#include "redisplay_output/mouse_highlight.h"
#include "redisplay_output/pointer_shape.h"

struct terminal;
struct frame;
struct color_value;
typedef struct _GdkDisplay GdkDisplay;
typedef struct _GtkWidget GtkWidget;

// ---- The display record (nsterm.cpp) ----

// The font layer's part (resolution, font cache) and the bitmaps come
// first: the display layer finds them through the terminal's display
// pointer.
struct ns_display : bitmap_display_info
{
  ns_display *next;             // on x_display_list; there is only one
  struct terminal *terminal;
  lisp_value name_cell;         // (NAME): the name given to ns_term_init
  int grabbed;                  // bit N: mouse button N is down
  int planes;                   // bits per pixel of the system visual
  int color_p;                  // 0 for a grey visual
  int root_window;              // what frames without a parent record as theirs
  struct frame *highlight_frame, *focus_frame;
  struct frame *last_mouse_frame, *last_mouse_motion_frame;
  int last_mouse_motion_x, last_mouse_motion_y;
  int64_t last_mouse_movement_time;
  GdkDisplay *gdpy;             // the open GDK display
  mouse_highlight mouse_hl;     // the stretch shown in `mouse-face'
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

// Run BODY, a handler's work that may run Lisp, so that no Lisp exit
// leaves through GTK's frames: an error ends it quietly.
template <typename F>
void
run_protected (F &&body)
{
  auto call = [] (void *p) -> lisp_value {
    (*static_cast<F *> (p)) ();
    return Qnil;
  };
  internal_catch_all (call, &body, [] (nonlocal_exit, lisp_value) { return Qnil; });
}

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

// ---- Resources (nsfns_services.cpp) ----

// The terminal's get_string_resource hook: the user's resource NAME
// (without a leading "Tolva."), "true" for one that begins with yes and
// "false" for no, in any case; null when unset or resources are inhibited.
const char *ns_get_string_resource (void *rdb, const char *name, const char *class_name);

// ---- Tooltips (nsfns_tip.cpp) ----

// Move the tooltip shown, if any, to the pointer at the offsets of the
// last x-show-tip (during a drag that takes it along).  Runs no Lisp.
void ns_move_tooltip_to_mouse_location (void);
// Hide the tooltip as x-hide-tip does; t when one was shown.
lisp_value ns_hide_tip (void);

// ---- GUI frames (nsterm_frame.cpp, nsfns_frame.cpp) ----

// A rectangle of the screen, in pixels.
struct ns_rect
{
  int x, y, width, height;
};

// The back end's record of one frame: its window, the view that shows
// its contents, its colours and its full-screen state.  Its first part
// holds the frame's pointers, a GdkCursor for each shape.
struct ns_output : gui_frame_pointers
{
  GtkWidget *window;            // the GtkWindow
  GtkWidget *box;               // holds the bars and the view
  GtkWidget *view;              // the GtkDrawingArea the frame draws in
  ns_color foreground_color, background_color, cursor_color;
  int window_number;            // unique per process, from 1; reported as `window-id'
  int parent_window_number;
  bool parent_given;            // made with `parent-id': never shown by creation
  int baseline_offset;
  int fontset_id;
  ns_display *display;
  // Full screen: 0 none, 1 full width, 2 full height, 3 both, 4 maximised.
  int fs_state;
  int next_maximized;           // the state the next zoom makes; -1 from the size
  ns_rect user_rect;            // the window before it was maximised; empty when none
  ns_rect nonfs_rect;           // the window before an own full screen
  bool nonfs_decorated;
  bool fs_is_native;
  bool window_closing;
  int configured_width, configured_height;  // the window's size last reported
  // The sizes last asked of the window, newest last: a configure event
  // still bringing one of them after a newer request is no resize from
  // outside.
  struct { int width, height; } requested_sizes[16];
  int n_requested_sizes;
  double opacity;               // what the window was last given; -1 none
  // Window-manager wishes the frame's parameters make.
  bool no_focus_on_map, no_accept_focus;
  int z_group;                  // 0 none, 1 above, 2 below, 3 above but suspended
  int appearance;               // 0 the system's, 1 light, 2 dark
  bool transparent_titlebar;
  struct ns_view_input *input;  // the view's input method (nsterm_keys.cpp)
  // What the frame draws into, and the part of it drawn since the view
  // last showed it (nsterm_draw.cpp).
  struct _cairo_surface *back_buffer;
  int back_width, back_height;
  struct { int x0, y0, x1, y1; } drawn;   // empty when x0 >= x1
  // The context every outermost focus on the frame saves and restores
  // (nsterm_draw.cpp); null until the first, or made for an earlier
  // buffer.  FOCUSED while a focus holds it.
  struct _cairo *context;
  bool focused;
  // The colour reliefs were last drawn from and the light and dark
  // colours made from it (nsterm_draw_glyphs.cpp); none before the first.
  bool relief_known;
  unsigned long relief_base, relief_light, relief_dark;
  void *current_cursor;         // the GdkCursor shown over the view; null: the default
  struct ns_tool_bar *tool_bar; // the tool bar under the menu bar; null when none
  // The GtkLayout in the box that holds the view and the scroll bars over
  // it (nsterm_scroll_bar.cpp), and how many bar updates are still to
  // place their bars again though their values are unchanged.
  GtkWidget *layout;
  int scroll_bars_needing_update;
  struct ns_menu_bar *menu_bar; // the window's menu bar (nsmenu_bar.cpp); null when none
};
// Make F a frame of display D (whose terminal is T) with a fresh
// back-end record, which ns_free_frame_resources frees.
ns_output *ns_attach_output (struct frame *f, struct terminal *t, ns_display *d);
// Whether F is a live frame of the GUI display.
bool ns_frame_p (struct frame *f);

// The redisplay interface of the GUI (nsterm_draw.cpp) and its
// frame-parameter handlers, index-parallel to the frame-parameter table.
extern struct redisplay_interface ns_redisplay_interface;
extern void (*ns_frame_parm_handlers[]) (struct frame *f, lisp_value new_value,
                                         lisp_value old_value);
// Install the frame hooks on the display's terminal T.
void ns_install_frame_hooks (struct terminal *t);

// Give F the font driver of GUI frames.
// A new frame's font driver, `font-backend', `fontsize' and `font'
// parameters; signals when no font opens.
void ns_frame_font_parameters (struct frame *f, lisp_value parms);
// Choose F's font again from PARAMS, or the user's fixed-pitch font.
void ns_default_font_parameter (struct frame *f, lisp_value params);
// Make F's window and view, sized from F; false when GTK could not.
void ns_make_frame_window (struct frame *f);
// Give F's window the frame's native size.
void ns_sync_window_size (struct frame *f);
// The frame operations.
void ns_make_frame_visible (struct frame *f);
void ns_make_frame_invisible (struct frame *f);
void ns_iconify_frame (struct frame *f);
void ns_set_offset (struct frame *f, int xoff, int yoff, int change_gravity);
void ns_free_frame_resources (struct frame *f);
void ns_clear_frame (struct frame *f);
// The window title shows NAME (a string).
void ns_set_name_internal (struct frame *f, lisp_value name);
// The name redisplay computed from `frame-title-format', unless the frame
// was named explicitly.
void ns_implicitly_set_name (struct frame *f, lisp_value arg, lisp_value oldval);
// Give F's tab bar HEIGHT pixels (the lines it makes, at least one when
// HEIGHT is not 0) and resize the frame around it: the terminal's
// change-tab-bar-height hook.
void ns_change_tab_bar_height (struct frame *f, int height);
// The window's background follows the frame's background colour.
void ns_update_window_background (struct frame *f);
// The opacity F's window gets: its active or inactive alpha under
// `frame-alpha-lower-limit'; negative when it has none.
double ns_frame_alpha (struct frame *f);
// Restack F's window directly above (or below) OTHER's; false when the two
// have different parents.
bool ns_restack_frame (struct frame *f, struct frame *other, bool above);
// The window's rectangle on the screen (outer, without decorations).
ns_rect ns_frame_window_rect (struct frame *f);
// Put F's window at R of the screen now.
void ns_set_window_rect (struct frame *f, ns_rect r);
// A size proposed for F's window from outside, as the frame takes it: at
// least 10 columns and 10 lines, whole characters unless
// `frame-resize-pixelwise'.
void ns_constrain_window_size (struct frame *f, int *width, int *height);
// The text a key code has as a name: its decimal digits.
const char *get_keysym_name (int keysym);

// The visible bell: how many shows are pending; hide one.
int ns_bell_nest_count (void);
// The frame the visible bell is drawn over; null when none.
struct frame *ns_bell_frame (void);
void ns_bell_hide (void);
// Process-wide count of frame windows.
extern int ns_window_num;

// Frame-parameter setters of the GUI.
void ns_set_undecorated (struct frame *f, lisp_value new_value, lisp_value old_value);
void ns_set_parent_frame (struct frame *f, lisp_value new_value, lisp_value old_value);
void ns_set_no_focus_on_map (struct frame *f, lisp_value new_value, lisp_value old_value);
void ns_set_no_accept_focus (struct frame *f, lisp_value new_value, lisp_value old_value);
void ns_set_z_group (struct frame *f, lisp_value new_value, lisp_value old_value);
void ns_set_appearance (struct frame *f, lisp_value new_value, lisp_value old_value);
void ns_set_transparent_titlebar (struct frame *f, lisp_value new_value, lisp_value old_value);

// The frame's output_data points to the record's first part, which the
// display layer reads.
inline ns_output *
FRAME_NS_OUTPUT (struct frame *f)
{
  return static_cast<ns_output *> (static_cast<gui_frame_pointers *> (f->output_data));
}
