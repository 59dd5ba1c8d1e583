// Windows: the record, the selected window, and the services buffers and
// the printer use.  A window is on a frame (frame.h).
#pragma once

#include "buffers/buffer.h"
#include "frames_windows/frame.h"

struct glyph_matrix;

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
  // The cursor drawn on a graphical frame: where (in the current matrix),
  // its kind (a cursor_kind), its pixel size and whether it is shown.
  struct { int hpos, vpos, x, y; } phys_cursor;
  int phys_cursor_type;
  int phys_cursor_width, phys_cursor_height, phys_cursor_ascent;
  bool phys_cursor_on_p;
  // The scroll bars a GUI shows beside and below the window: records of
  // its back end, null when it shows none.
  void *vertical_scroll_bar, *horizontal_scroll_bar;
};

inline bool WINDOWP (lisp_value x) { return PSEUDOVECTORP (x, PVEC_WINDOW); }
inline struct window *XWINDOW (lisp_value x)
{
  return XPSEUDO<struct window, PVEC_WINDOW> (x);
}
inline struct frame *WINDOW_XFRAME (struct window *w) { return XFRAME (w->frame); }
inline bool WINDOW_LIVE_P (lisp_value w) { return WINDOWP (w) && BUFFERP (XWINDOW (w)->buffer); }

extern lisp_value selected_window;
// The selected window when the change functions last ran.
extern lisp_value old_selected_window;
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
// Whether W's lines are drawn in the active faces: in the selected
// window, and in the window a minibuffer was entered from while the
// minibuffer window is selected.
bool active_line_faces_p (struct window *w);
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
// Whether W shows a horizontal scroll bar.
bool has_horizontal_scroll_bar (struct window *w);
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

