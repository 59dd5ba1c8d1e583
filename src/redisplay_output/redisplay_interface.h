// The table of drawing operations through which the display engine
// reaches the screen of a graphical back end, the glyph string that the
// engine cuts rows into for drawing, and the engine's generic fillers of
// the table.  A frame is graphical for the engine exactly when its
// terminal has a table; text terminals have none.
#pragma once

#include <cstdint>

#include "display_layout/display_line.h"
#include "display_layout/glyph_matrix.h"
#include "frames_windows/frame.h"
#include "terminals/terminal.h"

struct display_iterator;
struct face;
struct font_object;
struct image;

// A frame-parameter handler: (frame, new value, old value).
using frame_parm_handler = void (*) (struct frame *f, lisp_value new_value, lisp_value old_value);

// How a stretch of glyphs is drawn.
enum draw_mode : int
{
  DRAW_NORMAL_TEXT = 0,
  DRAW_INVERSE_VIDEO = 1,
  DRAW_CURSOR = 2,
  DRAW_MOUSE_FACE = 3,
  DRAW_IMAGE_RAISED = 4,
  DRAW_IMAGE_SUNKEN = 5,
};

// The shapes of the text cursor.
enum cursor_kind : int
{
  DEFAULT_CURSOR = -2,          // only as the unset blink-off kind of a frame
  NO_CURSOR = -1,
  FILLED_BOX_CURSOR = 0,
  HOLLOW_BOX_CURSOR = 1,
  BAR_CURSOR = 2,
  HBAR_CURSOR = 3,
};

// Which neighbouring rows a row's glyphs overlap, for redrawing them.
enum overlap_kind : int
{
  OVERLAP_NONE = 0,
  OVERLAPS_PRED = 1,            // the row above
  OVERLAPS_SUCC = 2,            // the row below
  OVERLAPS_BOTH = 3,
  OVERLAPS_ERASED_CURSOR = 4,   // only within a just-erased cursor's box
};

// A run of rows that moved when a window's matrix was scrolled.  Window
// pixels; the back end reads from_y, to_y and height.
struct row_run
{
  int32_t to_y, from_y;
  int32_t to_row, from_row;
  int32_t height;
  int32_t row_count;
};

// What the back end needs to draw one fringe bitmap of a row.  Frame
// pixels; a negative clear_x means there is no extra rectangle to clear.
struct fringe_bitmap_params
{
  int bitmap;                   // its number
  int width, height;            // of the part drawn
  int skip_rows;                // bitmap rows above the part drawn
  int x, y;
  int clear_x, clear_width, clear_y, clear_height;
  bool is_cursor;               // the cursor drawn in the fringe
  bool is_overlay;              // drawn over what is there, nothing cleared
  struct face *face;
};

// One run of glyphs of one row area that the back end draws in one go
// with one face and font.  Built on the stack of one draw_glyphs call and
// valid only during it.
struct glyph_string
{
  int x;                        // frame pixels of the left edge
  int y;                        // frame pixels of the row's top
  int baseline;                 // y + the row's ascent + the glyphs' vertical offset
  int width;                    // of the glyphs (a composition: the whole glyph)
  int fill_width;               // of the background: width, or to the area's end
  int height;                   // the row's
  int left_overhang, right_overhang;
  struct frame *f;
  struct window *w;
  glyph_row *row;
  row_area area;
  // Font glyph codes; null for stretch, image and glyphless strings.
  // Kept at 32 bits all the way to the back end: fonts have more than
  // 65,535 glyphs.
  uint32_t *codes;
  int ncodes;
  draw_mode mode;
  struct face *face;            // drawn with (possibly the mouse face)
  font_object *font;
  struct composition *cmp;      // a static composition, else null
  int64_t gstring_id;           // an automatic composition's cached vector
  int piece_from, piece_to;     // composition glyphs drawn, piece_to excluded
  bool fills_to_area_end : 1;
  bool background_done : 1;     // draw the foreground only
  bool font_missing : 1;        // the frame's font; the back end draws boxes
  bool stippled : 1;
  unsigned overlap : 3;         // an overlap_kind
  bool padding : 1;             // the first glyph's padding flag
  glyph *first_glyph;
  struct image *img;
  struct { int16_t x, y, width, height; } slice;
  // When set, drawing is clipped to the span from clip_first's left edge
  // to clip_last's right edge, overhangs excluded.
  glyph_string *clip_first, *clip_last;
  native_rectangle clip_rects[2];  // computed by the back end while drawing
  int clip_count;
  int underline_position, underline_thickness;  // as last drawn
  glyph_string *next, *prev;
};

// The 28 slots, in the order every back end fills them.  A slot marked
// "may be null" is tested by every caller.
struct redisplay_interface
{
  // Index-parallel to the frame-parameter table; a null entry only stores
  // the value.
  frame_parm_handler *frame_parm_handlers;
  // Measure and append the iterator's current element in pixels.
  void (*produce_glyphs) (display_iterator *it);
  // Draw LEN glyphs from START of ROW's AREA at W's output cursor and
  // advance it.
  void (*write_glyphs) (struct window *w, glyph_row *row, glyph *start, row_area area, int len);
  // Shift the rest of the line right and draw the glyphs there.
  void (*insert_glyphs) (struct window *w, glyph_row *row, glyph *start, row_area area, int len);
  // Clear from the output cursor to area-relative X (negative: the end).
  void (*clear_end_of_line) (struct window *w, glyph_row *row, row_area area, int x);
  // Move the pixels of RUN within W's text area; the cursor is erased first.
  void (*scroll_run) (struct window *w, row_run *run);
  // Finish a row just written.
  void (*after_update_window_line) (struct window *w, glyph_row *desired_row);
  void (*update_window_begin) (struct window *w);                          // may be null
  void (*update_window_end) (struct window *w, bool cursor_on, bool mouse_face_overwritten);  // may be null
  // Make everything drawn so far visible.
  void (*flush_display) (struct frame *f);                                 // may be null
  // Remove the mouse highlight if it lies in W.
  void (*clear_window_mouse_face) (struct window *w);
  void (*get_glyph_overhangs) (const glyph *g, struct frame *f, int *left, int *right);
  // Redraw the foreground of the row's glyphs that overlap a neighbour.
  void (*fix_overlapping_area) (struct window *w, glyph_row *row, row_area area,
                                overlap_kind overlaps);                    // may be null
  void (*draw_fringe_bitmap) (struct window *w, glyph_row *row, fringe_bitmap_params *p);
  // BITS: one 16-bit word per row.
  void (*define_fringe_bitmap) (int which, unsigned short *bits, int h, int wd);  // may be null
  void (*destroy_fringe_bitmap) (int which);                               // may be null
  void (*compute_glyph_string_overhangs) (glyph_string *s);                // may be null
  void (*draw_glyph_string) (glyph_string *s);
  // Make CURSOR (the back end's own pointer object) F's mouse pointer.
  void (*define_frame_cursor) (struct frame *f, void *cursor);
  // Fill the rectangle with F's background.
  void (*clear_frame_area) (struct frame *f, int x, int y, int width, int height);
  void (*clear_under_internal_border) (struct frame *f);                   // may be null
  // With ON: draw the cursor of KIND and WIDTH at frame pixel X, Y of
  // ROW and record it in W as shown; ACTIVE: W is selected on the focused
  // frame.
  void (*draw_window_cursor) (struct window *w, glyph_row *row, int x, int y, cursor_kind kind,
                              int cursor_width, bool on, bool active);
  void (*draw_vertical_window_border) (struct window *w, int x, int y0, int y1);
  void (*draw_window_divider) (struct window *w, int x0, int x1, int y0, int y1);
  // Copy the rectangle SHIFT_BY pixels to the right.
  void (*shift_glyphs_for_insert) (struct frame *f, int x, int y, int width, int height,
                                   int shift_by);
  void (*show_hourglass) (struct frame *f);
  void (*hide_hourglass) (struct frame *f);
  // Choose F's default font again from PARAMS after a font back-end change.
  void (*default_font_parameter) (struct frame *f, lisp_value params);
};

// F's table; null on a text terminal.
inline redisplay_interface *
FRAME_RIF (struct frame *f)
{
  terminal *t = frame_terminal (f);
  return t ? t->rif : nullptr;
}

// ---- The engine's drawing of rows (xdisp_glyph_strings.cpp) ----

// Draw glyphs START .. END - 1 of ROW's AREA of W in MODE, cut into glyph
// strings, from area-relative X; OVERLAPS redraws only what overlaps a
// neighbouring row.  The area-relative x reached.
int draw_glyphs (struct window *w, int x, glyph_row *row, row_area area, int start, int end,
                 draw_mode mode, overlap_kind overlaps);
// How much wider glyph G of ROW of W, drawn with box lines in its own face
// OWN, is in the mouse face MOUSE, whose box lines may differ.
int adjust_glyph_width_for_mouse_face (const glyph *g, const glyph_row *row, struct window *w,
                                       const face *own, const face *mouse);
// The generic fillers of the table.
void gui_write_glyphs (struct window *w, glyph_row *row, glyph *start, row_area area, int len);
void gui_insert_glyphs (struct window *w, glyph_row *row, glyph *start, row_area area, int len);
void gui_clear_end_of_line (struct window *w, glyph_row *row, row_area area, int to_x);
void gui_fix_overlapping_area (struct window *w, glyph_row *row, row_area area,
                               overlap_kind overlaps);
// Output to AREA of W covered X0 .. X1 (area-relative; X1 < 0: to the
// end) and window-relative pixel rows Y0 .. Y1 - 1: forget the cursor
// drawn there.
void notice_overwritten_cursor (struct window *w, row_area area, int x0, int x1, int y0, int y1);
// The clipping rectangles of S (at most N, frame pixels); how many.
int get_glyph_string_clip_rects (glyph_string *s, native_rectangle *rects, int n);
void get_glyph_string_clip_rect (glyph_string *s, native_rectangle *r);
