// Frames: the record of a frame, a set of windows on a terminal, and the
// services that make, find and size frames.
#pragma once

#include <cstdint>

#include "lisp_objects/lisp.h"

struct face_cache;
struct glyph_matrix;
struct glyph_pool;
struct kboard;

// A frame: a set of windows on a terminal.  Lisp slots come first so the
// collector marks them.
struct frame
{
  vectorlike_header header;
  lisp_value name;              // a string
  lisp_value param_alist;       // parameters without a slot of their own
  lisp_value root_window;
  lisp_value selected_window;
  lisp_value minibuffer_window;
  lisp_value buffer_list;
  lisp_value buried_buffer_list;
  lisp_value buffer_predicate;
  lisp_value focus_frame;
  lisp_value tool_bar_position; // `top' or another place
  lisp_value old_selected_window;  // its selected window at the last change run
  lisp_value font;              // the font object of a window-system frame, or nil
  lisp_value face_hash_table;   // face symbol -> the frame's own face definition
  lisp_value terminal;          // nil once the frame is deleted
  // The menu-bar items shown, four slots each: key, label, definition,
  // column; nil before the menu bar is first made.
  lisp_value menu_bar_items;
  // The tab-bar and tool-bar items, six and twelve slots each, of which
  // the first n_tab_bar_items and n_tool_bar_items groups are used.
  lisp_value tab_bar_items, tool_bar_items;
  // The tab bar's captions joined, each carrying its slot base as
  // `menu-item': the one to show next and the one on the screen.
  lisp_value desired_tab_bar_string, current_tab_bar_string;
  // The pseudo window the tab bar of a graphical frame is laid out in,
  // with matrices of its own; nil until first needed.
  lisp_value tab_bar_window;
  // Not Lisp.  Sizes: text area in cells and pixels, the whole frame in
  // cells, the native size in pixels.
  int text_cols, text_lines, text_width, text_height;
  int total_cols, total_lines, pixel_width, pixel_height;
  int new_width, new_height;    // a pending native size, -1 when none
  int left_pos, top_pos;
  int border_width, child_frame_border_width, internal_border_width;
  int right_divider_width, bottom_divider_width;
  int left_fringe_width, right_fringe_width;
  int menu_bar_lines, menu_bar_height;
  int tab_bar_lines, tab_bar_height;
  int tool_bar_lines, tool_bar_height;
  int column_width, line_height;
  int extra_line_spacing;
  int output_method;            // 0 the initial terminal, 1 a text terminal
  int vertical_scroll_bar_type; // 0 none, 1 left, 2 right
  int visible;                  // 0 invisible, 1 visible, 2 obscured
  bool iconified;
  bool horizontal_scroll_bars;
  bool explicit_name;
  bool new_size_pending;
  bool wants_modeline, no_split;
  bool resized, garbaged, redisplay;
  bool window_change, window_state_change;
  bool frozen_window_starts;
  bool can_set_window_size, after_make_frame;
  bool inhibit_horizontal_resize, inhibit_vertical_resize;
  bool tooltip;                 // a tooltip frame: never selected nor listed
  bool select_mini_window_flag; // its mini-window was selected when it lost selection
  bool face_change;             // a face definition of this frame changed
  // The default face took the frame's font; until then only what it
  // leaves unspecified comes from the font.
  bool default_face_done_p;
  // Redisplay's own: the cursor's kind changed; the frame was hscrolled
  // or updated in this cycle; keep its images cached while it is drawn.
  bool cursor_type_changed, already_hscrolled_p, updated_p, inhibit_clear_image_cache;
  // The text cursor of a graphical frame, from its `cursor-type': its
  // kind and width (a cursor_kind), and those it blinks off to (-2: the
  // frame's default blink-off rule).
  int desired_cursor, cursor_width, blink_off_cursor, blink_off_cursor_width;
  struct face_cache *face_cache;  // its realized faces; null until first needed
  // The change functions' snapshot: a stamp (1 when made, never 0) and
  // the number of live windows it recorded.
  int change_stamp;
  int64_t number_of_windows;
  // Window-system state.  The size-hint flags are those of a geometry
  // (user position 1, user size 2, program position 4, program size 8,
  // X negative 16, Y negative 32); gravity 1 north-west, 3 north-east,
  // 7 south-west, 9 south-east.
  int size_hint_flags, win_gravity;
  int fontset;                  // the frame's fontset id, -1 for none
  int fringe_cols;
  int config_scroll_bar_width, config_scroll_bar_cols;
  int config_scroll_bar_height, config_scroll_bar_lines;
  int want_fullscreen;          // 0 none, 1 width, 2 height, 3 both, 4 maximized
  int default_tab_bar_height;   // 0 until the back end records one
  int n_tab_bar_items, n_tool_bar_items;
  int n_tab_bar_rows;           // 0 until the tab bar is first measured
  int last_tab_bar_item;        // the item pressed last, -1 when none
  // The back end shows a native menu bar or tool bar of its own.
  bool external_menu_bar, external_tool_bar;
  bool tab_bar_redisplayed, tab_bar_resized, minimize_tab_bar_window;
  double gamma;                 // 0 for none
  double alpha[2];              // active and inactive; -1 unset
  double alpha_background;
  bool auto_raise, auto_lower, no_special_glyphs;
  bool pointer_invisible, mouse_moved, was_invisible;
  bool fonts_changed, undecorated;
  bool native_window;           // the back end has made the frame's window
  void *output_data;            // the window-system back end's record of the frame
  // Glyphs of a text frame (the frame-based regime): two pools and the
  // frame matrices over them; the glyphs are initialized once
  // `adjust_frame_glyphs' has run.
  struct glyph_pool *desired_pool, *current_pool;
  struct glyph_matrix *desired_matrix, *current_matrix;
  bool glyphs_initialized_p;
  // Costs of inserting and deleting lines, one per frame line, and the
  // baud rate they were computed for.
  int *insert_line_cost, *delete_line_cost;
  int *insert_n_lines_cost, *delete_n_lines_cost;
  int cost_calculation_baud_rate;
};

inline bool FRAMEP (lisp_value x) { return PSEUDOVECTORP (x, PVEC_FRAME); }
inline struct frame *XFRAME (lisp_value x)
{
  return XPSEUDO<struct frame, PVEC_FRAME> (x);
}
inline bool FRAME_LIVE_P (struct frame *f) { return !NILP (f->terminal); }
// Only window-system frames (output methods 2 and up) have pixels of their
// own.
inline bool FRAME_WINDOW_P (struct frame *f) { return f->output_method >= 2; }
// A frame of a text terminal (not the initial terminal's).
inline bool FRAME_TERMCAP_P (struct frame *f) { return f->output_method == 1; }
// The effective internal border: a child frame's own when it has one.
int frame_internal_border (struct frame *f);
// The width of the frame's vertical scroll bars and the height of its
// horizontal ones, in pixels: 0 when it has none.
inline int
frame_scroll_bar_area_width (struct frame *f)
{
  return f->vertical_scroll_bar_type ? f->config_scroll_bar_width : 0;
}
inline int
frame_scroll_bar_area_height (struct frame *f)
{
  return f->horizontal_scroll_bars ? f->config_scroll_bar_height : 0;
}

extern lisp_value selected_frame;
// The selected frame when the change functions last ran.
extern lisp_value old_selected_frame;

// Frames: every live frame, newest first; one stored parameter.
extern lisp_value Vframe_list;
// FRAME, or the selected frame for nil; signals unless it is live.
struct frame *decode_live_frame (lisp_value frame);
// The same for any frame, live or deleted.
struct frame *decode_any_frame (lisp_value frame);
lisp_value get_frame_param (struct frame *f, lisp_value prop);
void store_frame_param (lisp_value frame, lisp_value prop, lisp_value val);
// Whether a window-system display is open.
bool display_available (void);
// Signal unless F is a window-system frame (F null: unless a window-system
// display is open).
void check_window_system (struct frame *f);
// Move the pointer to frame pixel X, Y of F, a window-system frame (the
// window-system back end's).
void frame_set_mouse_pixel_position (struct frame *f, int x, int y);
// Hide F's mouse pointer while the user types (when
// `make-pointer-invisible' says so); show it again once the mouse moved.
void frame_make_pointer_invisible (struct frame *f);
void frame_make_pointer_visible (struct frame *f);
// A killed BUFFER leaves every frame's buffer lists.
void frames_discard_buffer (lisp_value buffer);

// Bare start-up: arrange for the frame globals to be reset after a dump
// is loaded.
void init_frame_once (void);
// A new frame of 80 x 25 cells, not yet listed or live, whose root window
// shows the current buffer; WITH_MINI_WINDOW gives it a one-line
// mini-window of its own.
lisp_value make_frame (bool with_mini_window);
// A new frame like make_frame's without a mini-window, which uses
// MINI_WINDOW (a live mini-window of a frame of keyboard KB) instead.
lisp_value make_frame_without_minibuffer (lisp_value mini_window, struct kboard *kb,
                                          lisp_value display);
// Make the initial frame F1 with its root and mini-window, select it and
// return it.
lisp_value make_initial_frame (void);

// ---- Frame sizes (frame_size.cpp) ----

// Give F a text area of TEXT_WIDTH x TEXT_HEIGHT pixels (-1: the present
// one, for inhibit 2 to 4); PARAMETER names the cause.
void adjust_frame_size (struct frame *f, int text_width, int text_height, int inhibit,
                        bool internal_only, lisp_value parameter);
bool frame_inhibit_resize (struct frame *f, bool horizontal, lisp_value parameter);
int check_frame_pixels (lisp_value size, lisp_value pixelwise, int item_size);
void frame_size_history_extra (struct frame *f, lisp_value parameter, int pixel_width,
                               int pixel_height, int width, int height, int min_width,
                               int min_height);
// The top of F's window area: the bars above it.
int frame_top_margin_lines (struct frame *f);
int frame_top_margin_height (struct frame *f);
