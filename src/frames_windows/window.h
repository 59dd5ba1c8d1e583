// Frames and windows: the records, the selected frame and window, and the
// services buffers and the printer use.
#pragma once

#include "buffers/buffer.h"

struct face_cache;
struct glyph_matrix;
struct glyph_pool;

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
  int scroll_bar_width, scroll_bar_height;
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
  // Redisplay's own: the cursor's kind changed; the frame was hscrolled
  // or updated in this cycle; keep its images cached while it is drawn.
  bool cursor_type_changed, already_hscrolled_p, updated_p, inhibit_clear_image_cache;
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

// A window: a live one shows a buffer, with its own point and start.
struct window
{
  vectorlike_header header;
  lisp_value frame;
  lisp_value next, prev, parent;
  lisp_value normal_lines, normal_cols;
  lisp_value new_total, new_normal, new_pixel;
  lisp_value buffer;            // the contents: a buffer when live, nil once deleted
  lisp_value prev_buffers;      // ((BUFFER START-MARKER POINT-MARKER) ...)
  lisp_value next_buffers;      // buffers re-shown by backward cycling
  lisp_value start, pointm, old_pointm;  // markers
  lisp_value vertical_scroll_bar_type, horizontal_scroll_bar_type;
  lisp_value display_table;
  lisp_value dedicated;
  lisp_value combination_limit;
  lisp_value parameters;
  lisp_value old_buffer;        // the buffer shown at the last change run
  lisp_value cursor_type;
  // The record of this window in the configuration saved last, which
  // the next save reuses while nothing in it changed.
  lisp_value saved_record;
  // Not Lisp.
  int64_t sequence_number;
  int64_t use_time;
  int pixel_left, pixel_top;
  int left_col, top_line;
  int pixel_width, pixel_height;
  int old_pixel_width, old_pixel_height;
  int old_body_pixel_width, old_body_pixel_height;
  int total_cols, total_lines;
  // Heights of the mode, header and tab line; -1 until measured.
  int mode_line_height, header_line_height, tab_line_height;
  int left_margin_cols, right_margin_cols;    // 0: no margin
  int left_fringe_width, right_fringe_width;  // pixels; -1: the frame's
  int scroll_bar_width, scroll_bar_height;    // pixels; -1: the frame's
  int64_t hscroll, min_hscroll;
  // The pixel width of the widest line shown, for a horizontal scroll bar.
  int hscroll_whole;
  int vscroll;
  bool mini;
  bool horizontal;
  bool fringes_outside_margins, fringes_persistent, scroll_bars_persistent;
  bool start_at_line_beg, force_start, window_end_valid, suspend_auto_hscroll;
  bool redisplay;
  bool cursor_off_p;            // `internal-show-cursor' turned the cursor off
  bool preserve_vscroll_p;
  bool pseudo_window_p, optional_new_start;
  // The frame's change stamp when this window was last recorded.
  int change_stamp;
  // Characters between the end of the text shown and the buffer's end.
  ptrdiff_t window_end_pos;
  // The same in bytes, and the desired matrix row of the last text line.
  ptrdiff_t window_end_bytepos;
  int window_end_vpos;
  // Raised when layout ran out of rows or columns: the matrices grow.
  int nrows_scale_factor, ncols_scale_factor;
  // What redisplay showed when it last marked the window accurate: the
  // buffer's change counts (0: outdated), point, the active mark (-1:
  // none), whether the mode line showed the buffer modified, the cursor's
  // row and whether it was off.
  modiff_count last_modified, last_overlay_modified;
  ptrdiff_t last_point, last_mark;
  int last_cursor_vpos;
  bool last_had_star, last_cursor_off_p;
  // The mode line must be redrawn (the part of the buffer shown changed).
  bool update_mode_line;
  // The mode line's line-number cache: a known line number and the
  // position of that line's start (-1: line numbers given up here); the
  // line of point counted last, with the start, top line and text state
  // it was counted for; the column %c showed last (-1: none).
  ptrdiff_t base_line_number, base_line_pos;
  ptrdiff_t point_line_start, point_line_byte, point_line_number, point_line_topline;
  modiff_count point_line_modiff;
  ptrdiff_t column_number_displayed;
  // A window's index in the configuration being saved.
  ptrdiff_t scratch_slot;
  // Set while a restore has taken this window down and not yet revived it.
  bool taken_down;
  // Glyph matrices: what the screen shows and what it should show.
  struct glyph_matrix *current_matrix, *desired_matrix;
  // The update writes this window's desired rows.
  bool must_be_updated_p;
  // Where redisplay wants the cursor (glyph index, row, pixels) and where
  // the update writes next.
  struct { int hpos, vpos, x, y; } cursor, output_cursor;
};

inline bool FRAMEP (lisp_value x) { return PSEUDOVECTORP (x, PVEC_FRAME); }
inline bool WINDOWP (lisp_value x) { return PSEUDOVECTORP (x, PVEC_WINDOW); }
inline struct frame *XFRAME (lisp_value x)
{
  return XPSEUDO<struct frame, PVEC_FRAME> (x);
}
inline struct window *XWINDOW (lisp_value x)
{
  return XPSEUDO<struct window, PVEC_WINDOW> (x);
}
inline bool FRAME_LIVE_P (struct frame *f) { return !NILP (f->terminal); }
// Only window-system frames (output methods 2 and up) have pixels of their
// own; no back end makes one yet, only tests do.
inline bool FRAME_WINDOW_P (struct frame *f) { return f->output_method >= 2; }
// A frame of a text terminal (not the initial terminal's).
inline bool FRAME_TERMCAP_P (struct frame *f) { return f->output_method == 1; }
inline struct frame *WINDOW_XFRAME (struct window *w) { return XFRAME (w->frame); }
// The effective internal border: a child frame's own when it has one.
int frame_internal_border (struct frame *f);
inline bool WINDOW_LIVE_P (lisp_value w) { return WINDOWP (w) && BUFFERP (XWINDOW (w)->buffer); }

extern lisp_value selected_window;
extern lisp_value selected_frame;
// The selected window and frame when the change functions last ran.
extern lisp_value old_selected_window;
extern lisp_value old_selected_frame;
// The window selected when the outermost active minibuffer was entered.
extern lisp_value minibuf_selected_window;
// The mini-window in use.
extern lisp_value minibuf_window;

// WINDOW, or the selected window for nil; signals unless it is live.
struct window *decode_live_window (lisp_value window);
// WINDOW, or the selected window for nil; signals unless it is valid:
// live or internal (its contents are not nil).
struct window *decode_valid_window (lisp_value window);
lisp_value check_live_window (lisp_value window);
// The window shows BUFFER (a live buffer or nil); its markers follow.
void wset_buffer (struct window *w, lisp_value buffer);
// The window's point: the buffer's point when it is selected and current.
ptrdiff_t window_point (struct window *w);

lisp_value make_window (void);
// Forget the cached window list after the set of windows changed.
void clear_window_list_cache (void);
// Select WINDOW (recording it unless NORECORD) and return it.
lisp_value select_window (lisp_value window, lisp_value norecord, bool inhibit_point_swap);
// Select WINDOW without recording it, when it is still live; an unwind
// action.
void select_window_norecord (lisp_value window);
// Show BUFFER in WINDOW, its display state starting over unless
// KEEP_MARGINS; with RUN_HOOKS `window-scroll-functions' hear of it.
void set_window_buffer (lisp_value window, lisp_value buffer, bool run_hooks, bool keep_margins);
// Take W's buffer out of W, which hands its point and start to the buffer.
void unshow_buffer (struct window *w);
// Show BUF, a temporary output buffer, from its start, unmodified and
// widened: through `temp-buffer-show-function' when set, else in the
// window `display-buffer' picks, then run `temp-buffer-show-hook' there.
void temp_output_buffer_show (lisp_value buf);
// The live windows of all frames in their cyclic order.
lisp_value window_list (void);
// Check that no live window shows a killed buffer and that its markers
// point into its buffer; abort otherwise.
void check_all_windows (void);
// Drop BUFFER from W's lists of buffers shown before and after; with
// FIX, also from its quit-restore parameters.
void window_discard_buffer_from_window (lisp_value buffer, lisp_value window, bool fix);
void window_discard_buffer_from_dead_windows (lisp_value buffer);
// An insertion or deletion between FROM and TO touched the selected
// window's point: automatic horizontal scrolling may move again.
void window_note_change_at_point (ptrdiff_t from, ptrdiff_t to);
// After two buffers swapped their text, every window on either starts
// over at its buffer's beginning.
void windows_follow_swapped_text (struct buffer *a, struct buffer *b);

// Whether a live window shows B (or BUFFER).
bool buffer_shown_in_window_p (const buffer *b);
bool buffer_visible_in_window_p (lisp_value buffer);
// Every window on BUFFER shows another buffer instead; the safe form runs
// no Lisp, for a buffer already out of the buffer list.
void replace_buffer_in_windows (lisp_value buffer);
void replace_buffer_in_windows_safely (lisp_value buffer);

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
// Bare start-up: make the initial frame now and again in every run from
// a dump, once the run's Lisp state exists.
void init_window_once (void);

// ---- Geometry (window_geometry.cpp) ----

enum window_body_unit
{
  UNIT_CHARS,       // canonical frame characters
  UNIT_PIXELS,
  UNIT_REMAPPED,    // characters of the remapped default face
};

bool window_wants_mode_line (struct window *w);
bool window_wants_header_line (struct window *w);
bool window_wants_tab_line (struct window *w);
int current_mode_line_height (struct window *w);
int current_header_line_height (struct window *w);
int current_tab_line_height (struct window *w);
int window_body_width (struct window *w, window_body_unit unit);
int window_body_height (struct window *w, window_body_unit unit);
// Whether W touches the left (right) edge of its frame's root window.
bool window_leftmost_p (struct window *w);
bool window_rightmost_p (struct window *w);
// The side of W's vertical scroll bar: 0 none, 1 left, 2 right.
int vertical_scroll_bar_side (struct window *w);
int window_right_divider_width (struct window *w);
int window_bottom_divider_width (struct window *w);
int window_scroll_bar_area_width (struct window *w);
int window_scroll_bar_area_height (struct window *w);
int window_left_fringe_width (struct window *w);
int window_right_fringe_width (struct window *w);
// The pixel width of W's text area, and its height.
int window_text_area_width (struct window *w);
int window_text_area_height (struct window *w);
// W's total lines less its mode, header and tab lines.
int window_internal_height (struct window *w);
// What line motion needs of WINDOW (nil: the selected window): its body
// width in columns, its height in lines, its horizontal scroll and its
// frame's width in columns.  Before any frame exists: 80 by 24, unscrolled.
struct motion_geometry
{
  ptrdiff_t body_cols, lines, hscroll, frame_cols;
};
motion_geometry window_motion_geometry (lisp_value window);

// ---- Resizing, splitting, deleting (window_resize.cpp) ----

// Whether W's proposed pixel size (its tree's) can be applied.
bool window_resize_check (struct window *w, bool horizontal);
void window_resize_apply (struct window *w, bool horizontal);
// Give the tree of F's root window and its mini-window SIZE pixels.
void resize_frame_windows (struct frame *f, int size, bool horizontal);
void grow_mini_window (struct window *w, int delta);
void shrink_mini_window (struct window *w);
void replace_window (lisp_value old, lisp_value new_window, bool copy_geometry);
void delete_all_child_windows (lisp_value window);

// ---- Per-window state, change functions, configurations ----

// The display table in effect for W, or nil.
lisp_value window_display_table (struct window *w);
// Compare every frame's windows with the last snapshot and run the
// change functions; called once per redisplay.
void run_window_change_functions (void);
void run_window_configuration_change_hook (struct frame *f);
// The scroll margin of W in lines (PIXELS false) or pixels.
int window_scroll_margin (struct window *w, bool pixels);
// The unwind action that restores a saved configuration: (CONFIG . REST)
// or a bare configuration.
void restore_window_configuration (lisp_value data);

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
