// The pointer over a frame: which stretch of a window's current matrix is
// drawn in its `mouse-face', the help text under the pointer, the shape
// of the pointer, and the hot spots of image maps.  Text terminals draw
// the stretch through their row redraw, graphical frames with glyph
// strings.

#include "redisplay_output/xdisp_mouse.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "buffers/buffer.h"
#include "buffers/overlay.h"
#include "buffers/textprop.h"
#include "command_loop/keyboard.h"
#include "command_loop/keyboard_menu.h"
#include "command_loop/keyboard_ring.h"
#include "command_loop/minibuf.h"
#include "display_layout/display_line.h"
#include "display_layout/glyph_matrix.h"
#include "display_layout/window_box.h"
#include "faces_fonts/face.h"
#include "frames_windows/frame_select.h"
#include "frames_windows/window.h"
#include "images/image.h"
#include "lisp_library/fns.h"
#include "lisp_objects/arith.h"
#include "redisplay_output/pointer_shape.h"
#include "redisplay_output/xdisp_bars.h"
#include "redisplay_output/xdisp_redisplay.h"
#include "terminals/term.h"

// These four travel as one record of the help found under the pointer: set_help fills them and
// update_mouse_position hands them to gen_help_event. A nil help_echo_string means nothing has
// been found in this report. The property lookups in note_text_glyph and
// note_mode_line_or_margin_highlight run only while it is nil, so help from an image's hot spot,
// set earlier, wins over them.
lisp_value help_echo_string, help_echo_window, help_echo_object;
ptrdiff_t help_echo_pos;
// The help of the report before the last, to tell whether it changed.
static lisp_value previous_help_echo_string;

// On a text terminal the record is part of the tty, so the frames on that tty share one; otherwise
// it belongs to the frame's terminal, and a dead frame or a terminal without a record gives null.
// Because of the sharing, a user must check that the recorded stretch is on its own frame before
// acting on it.
mouse_highlight *
frame_mouse_highlight (struct frame *f)
{
  if (FRAME_TERMCAP_P (f))
    return &FRAME_TTY (f)->mouse_hl;
  terminal *t = FRAME_LIVE_P (f) ? frame_terminal (f) : nullptr;
  return t ? t->mouse_hl : nullptr;
}

// ---- Pointer shapes ----

// The shape a Lisp pointer name (a `pointer' property, an image's
// `:pointer', a hot spot's `pointer') selects.
static pointer_shape
pointer_shape_from_name (lisp_value name)
{
  // The table holds symbol indexes, and builtin_lisp_symbol turns each into the object to compare
  // with. `nhdrag' selects the vdrag shape, so the two names do not match literally.
  static const struct
  {
    int name;                   // the symbol's index
    pointer_shape shape;
  } names[] = {
    { iQarrow, pointer_shape::nontext },     { iQhand, pointer_shape::hand },
    { iQtext, pointer_shape::text },         { iQhdrag, pointer_shape::hdrag },
    { iQnhdrag, pointer_shape::vdrag },      { iQhourglass, pointer_shape::hourglass },
    { iQmodeline, pointer_shape::modeline },
  };
  for (const auto &n : names)
    if (EQ (name, builtin_lisp_symbol (n.name)))
      return n.shape;
  // A name that is not in the table still gives a definite shape, never pointer_shape::none, so a
  // non-nil name always asks for some pointer.
  return pointer_shape::nontext;
}

// Show SHAPE over F through the back end.
static void
define_frame_cursor (struct frame *f, pointer_shape shape)
{
  // The shape none means "leave the pointer as it is" and has to be stopped here, before it could
  // serve as an index into the cursor table.
  gui_frame_pointers *pointers = frame_pointers (f);
  redisplay_interface *rif = FRAME_RIF (f);
  if (shape != pointer_shape::none && pointers && rif && rif->define_frame_cursor)
    rif->define_frame_cursor (f, pointers->cursor[int (shape)]);
}

// A non-nil POINTER replaces SHAPE altogether. Thus shape none with a nil name leaves the pointer
// alone, while none with the name `hand' still shows the hand. Callers rely on this when they set
// the shape to none after a highlight was drawn or erased.
void
define_frame_cursor1 (struct frame *f, pointer_shape shape, lisp_value pointer)
{
  // A drag shows the pointer its source chose.
  if (!FRAME_WINDOW_P (f) || EQ (Vtrack_mouse, Qdragging) || EQ (Vtrack_mouse, Qdropping)
      || EQ (Vtrack_mouse, Qdrag_source))
    return;
  if (!NILP (pointer))
    shape = pointer_shape_from_name (pointer);
  define_frame_cursor (f, shape);
}

// ---- Rows of a window ----

// The index of W's first text row: past the tab and header lines.
static int
first_text_row (glyph_matrix *m)
{
  // The tab line comes before the header line in the matrix. With both present they take rows 0
  // and 1 and text starts at row 2; with neither it starts at row 0.
  return int (m->has_tab_line) + int (m->has_header_line);
}

// Whether ROW of W may hold text of the highlight: an enabled text row
// whose bottom is not below the text area.
static bool
text_row_p (struct window *w, glyph_row *row)
{
  return row->enabled && !row->mode_line && MATRIX_ROW_BOTTOM_Y (row) <= window_text_bottom_y (w);
}

// The sum of the widths of glyphs [FROM, TO) of ROW's text area.
static int
glyphs_width (glyph_row *row, int from, int to)
{
  int x = 0;
  for (int k = from; k < to; k++)
    x += row->area_start[TEXT_AREA][k].pixel_width;
  return x;
}

// ---- Drawing and forgetting the stretch ----

// How far right of its place in the matrix the glyph at HPOS of ROW of W
// is drawn when glyphs START .. END - 1, drawn from the left, are in the
// mouse face: the box lines of that face may be wider or narrower than
// those of the glyphs' own faces, and the text inside follows them.
static int
mouse_face_shift (struct window *w, glyph_row *row, int start, int end, int hpos)
{
  // The result is the sum of the width changes of the glyphs between START and HPOS, the one at
  // HPOS not included. With START 3 and HPOS 5, glyphs 3 and 4 count; if each gets one pixel
  // narrower, the result is -2 and the glyph is drawn two pixels to the left. Outside the stretch
  // nothing moves and the result is 0.
  struct frame *f = WINDOW_XFRAME (w);
  mouse_highlight *hl = frame_mouse_highlight (f);
  const face *mouse = hl ? FACE_FROM_ID_OR_NULL (f, hl->face_id) : nullptr;
  // The highlight's own face may no longer be available by its id; the frame's standard mouse face
  // then stands in for it.
  if (!mouse)
    mouse = FACE_FROM_ID_OR_NULL (f, MOUSE_FACE_ID);
  if (!mouse || hpos < start || hpos >= end)
    return 0;
  int shift = 0;
  for (int k = start; k < hpos; k++)
    {
      const glyph *g = row->area_start[TEXT_AREA] + k;
      if (const face *own = FACE_FROM_ID_OR_NULL (f, int (g->face_id)))
        shift += adjust_glyph_width_for_mouse_face (g, row, w, own, mouse);
    }
  return shift;
}

// Draw W's cursor again where it was, as it was, SHIFT pixels right of
// its place: drawing the stretch over its glyph took it away.
static void
redraw_phys_cursor (struct window *w, int shift)
{
  glyph_matrix *m = w->current_matrix;
  redisplay_interface *rif = FRAME_RIF (WINDOW_XFRAME (w));
  int vpos = w->phys_cursor.vpos;
  if (!m || !rif || !rif->draw_window_cursor || vpos < 0 || vpos >= m->nrows)
    return;
  glyph_row *row = MATRIX_ROW (m, vpos);
  if (!row->enabled)
    return;
  // The cursor is drawn where its glyph is drawn now; it stays at its
  // place in the matrix for everything else.
  int x = w->phys_cursor.x;
  // The back end receives the shifted place both as an argument and through the window, so the
  // field itself has to change for the length of the call.
  w->phys_cursor.x = x + shift;
  block_input ();
  rif->draw_window_cursor (w, row, w->phys_cursor.x, w->phys_cursor.y,
                           cursor_kind (w->phys_cursor_type), w->phys_cursor_width, true,
                           EQ (make_lisp_ptr (w, Lisp_Vectorlike), selected_window));
  unblock_input ();
  w->phys_cursor.x = x;
}

// Draws the recorded stretch row by row in MODE; DRAW_NORMAL_TEXT takes the highlight off again.
// The window, rows, columns, x positions and face of HL must be filled in before the call. A nil
// or dead window, or a start row of -1 as clear_mouse_face leaves it, makes the call do nothing.
void
show_mouse_face (mouse_highlight *hl, draw_mode mode)
{
  if (!WINDOW_LIVE_P (hl->window))
    return;
  struct window *w = XWINDOW (hl->window);
  struct frame *f = WINDOW_XFRAME (w);
  // A shared record can describe a stretch on one frame while the pointer was last reported on
  // another; such a stretch is not drawn.
  if (f != hl->mouse_frame)
    return;
  glyph_matrix *m = w->current_matrix;
  // A stretch left below a window that shrank is not drawn.
  if (!m || (mode == DRAW_MOUSE_FACE && hl->hidden) || hl->end_row >= m->nrows
      || hl->start_row < 0)
    return;
  tty_display *tty = FRAME_TERMCAP_P (f) ? FRAME_TTY (f) : nullptr;
  // The row redraw hides the cursor; no update follows to show it again.
  bool cursor_was_hidden = tty && tty->cursor_hidden;
  // Glyph strings drawn over the cursor's glyph take it away.
  bool cursor_was_on = FRAME_WINDOW_P (f) && w->phys_cursor_on_p;
  int cursor_shift = 0;
  // Only the first and last rows are cut by a column. Take rows of 10 glyphs, start row 2 at
  // column 5 and end row 4 at column 3. Left to right, the pieces are [5, 10), [0, 10) and [0, 3).
  // In reversed rows the text starts at the right, so they are [0, 5), [0, 10) and [3, 10).
  for (int r = hl->start_row; r <= hl->end_row; r++)
    {
      glyph_row *row = MATRIX_ROW (m, r);
      if (!row->enabled)
        break;
      int start = 0, end = row->area_used[TEXT_AREA];
      // This stays true on a row whose piece runs on to the last glyph instead of stopping at a
      // recorded column. Taking the highlight off such a row also marks it extends_face.
      bool whole_end = true;
      if (!row->reversed)
        {
          if (r == hl->start_row)
            start = hl->start_col;
          if (r == hl->end_row)
            end = hl->end_col, whole_end = false;
        }
      else
        {
          if (r == hl->end_row)
            start = hl->end_col;
          if (r == hl->start_row)
            end = hl->start_col, whole_end = false;
        }
      // The text-area x of the first glyph drawn.
      int x = 0;
      // Only the row holding the stretch's left cut starts away from the text area's left edge:
      // the first row when text runs left to right, the last when it is reversed. Pieces of the
      // other rows begin at glyph 0 and so at x 0.
      if (!row->reversed && r == hl->start_row)
        x = hl->start_x;
      else if (row->reversed && r == hl->end_row)
        x = hl->end_x;
      // The columns were recorded earlier and the row may hold fewer glyphs now, so they are held
      // to the glyphs in use. An empty piece is then skipped, and the row's mouse_face flag stays
      // as it was.
      start = std::max (start, 0);
      end = std::min<int> (end, row->area_used[TEXT_AREA]);
      if (whole_end && mode == DRAW_NORMAL_TEXT)
        row->extends_face = true;
      if (end > start)
        {
          if (FRAME_TERMCAP_P (f))
            tty_draw_row_with_mouse_face (w, row, start, end, mode);
          else if (FRAME_WINDOW_P (f))
            draw_glyphs (w, x, row, TEXT_AREA, start, end, mode, OVERLAP_NONE);
          // The flag follows what was drawn last: set by a highlight or a raised image, reset when
          // the row is drawn as normal text.
          row->mouse_face = mode == DRAW_MOUSE_FACE || mode == DRAW_IMAGE_RAISED;
          // The shift matters only if the cursor's own row was just drawn in the mouse face. On
          // every other path it stays 0 and the cursor comes back at its plain place.
          if (FRAME_WINDOW_P (f) && mode == DRAW_MOUSE_FACE && r == w->phys_cursor.vpos
              && !w->pseudo_window_p && !row->mode_line)
            cursor_shift = mouse_face_shift (w, row, start, end, w->phys_cursor.hpos);
        }
    }
  if (FRAME_WINDOW_P (f))
    {
      // A cursor that was off before is left off; only one that the drawing itself removed is put
      // back.
      if (cursor_was_on && !w->phys_cursor_on_p)
        redraw_phys_cursor (w, cursor_shift);
      // The pointer says what a click there would do.
      if (NILP (Vtrack_mouse))
        {
          // While Lisp code tracks the mouse the pointer is left alone. Otherwise a new highlight
          // shows the hand, and removing one shows the text pointer, except on the tab bar, which
          // gets the nontext shape.
          pointer_shape shape = pointer_shape::nontext;
          if (mode == DRAW_MOUSE_FACE)
            shape = pointer_shape::hand;
          else if (mode == DRAW_NORMAL_TEXT && !EQ (hl->window, f->tab_bar_window))
            shape = pointer_shape::text;
          define_frame_cursor (f, shape);
        }
      return;
    }
  // The drawing goes out now: no update may follow to flush it.
  if (tty)
    {
      // A cursor that was already hidden when the call began stays hidden.
      if (!cursor_was_hidden && tty->cursor_hidden)
        tty_show_cursor (tty);
      if (tty->termscript)
        fflush (tty->termscript);
      if (tty->output)
        fflush (tty->output);
    }
}

// Returns true only if a visible stretch was erased, and forgets the stretch in either case.
// Callers react to true by choosing shape none, because show_mouse_face has already dealt with the
// pointer while erasing.
bool
clear_mouse_face (mouse_highlight *hl)
{
  bool cleared = false;
  if (!hl->hidden && !NILP (hl->window))
    {
      // This must come before the fields are reset, since show_mouse_face reads the window, rows
      // and columns from HL.
      show_mouse_face (hl, DRAW_NORMAL_TEXT);
      cleared = true;
    }
  hl->start_row = hl->start_col = hl->end_row = hl->end_col = -1;
  hl->window = hl->overlay = Qnil;
  return cleared;
}

// The record may describe a stretch in another window, which has to stay, so the window is
// compared before anything is cleared.
void
gui_clear_window_mouse_face (struct window *w)
{
  mouse_highlight *hl = frame_mouse_highlight (WINDOW_XFRAME (w));
  if (hl && EQ (hl->window, make_lisp_ptr (w, Lisp_Vectorlike)))
    clear_mouse_face (hl);
}

// The stretch is dropped only if its window is on F. A record shared by several frames may belong
// to another of them, and that frame's highlight must survive.
void
cancel_mouse_face (struct frame *f)
{
  mouse_highlight *hl = frame_mouse_highlight (f);
  if (hl && WINDOWP (hl->window) && XFRAME (XWINDOW (hl->window)->frame) == f)
    reset_mouse_highlight (hl);
}

// Rows strictly between the first and the last are covered over their whole width, whichever way
// they run. In a left-to-right row the stretch is half open: with start column 5 and end column 8
// on one row, columns 5, 6 and 7 are inside and 8 is not.
bool
coords_in_mouse_face_p (struct window *w, int hpos, int vpos)
{
  mouse_highlight *hl = frame_mouse_highlight (WINDOW_XFRAME (w));
  if (!hl || !EQ (hl->window, make_lisp_ptr (w, Lisp_Vectorlike)) || vpos < hl->start_row
      || vpos > hl->end_row)
    return false;
  if (vpos > hl->start_row && vpos < hl->end_row)
    return true;
  glyph_matrix *m = w->current_matrix;
  // The row is looked up only when the matrix exists and reaches VPOS; otherwise the row counts as
  // left to right.
  bool reversed = m && vpos < m->nrows && MATRIX_ROW (m, vpos)->reversed;
  if (!reversed)
    {
      if (hl->start_row == hl->end_row)
        return hl->start_col <= hpos && hpos < hl->end_col;
      return (vpos == hl->start_row && hpos >= hl->start_col)
             || (vpos == hl->end_row && hpos < hl->end_col);
    }
  if (hl->start_row == hl->end_row)
    return hl->end_col < hpos && hpos <= hl->start_col;
  return (vpos == hl->start_row && hpos <= hl->start_col)
         || (vpos == hl->end_row && hpos > hl->end_col);
}

bool
cursor_in_mouse_face_p (struct window *w)
{
  glyph_matrix *m = w->current_matrix;
  int vpos = w->cursor.vpos, hpos = w->cursor.hpos;
  if (!m || vpos < 0 || vpos >= m->nrows)
    return false;
  glyph_row *row = MATRIX_ROW (m, vpos);
  // The cursor may stand beyond the glyphs at the start of a line: at -1 in a left-to-right row,
  // or past the last glyph in a reversed one. It is judged by the nearest glyph, so position 10 in
  // a reversed row of 10 glyphs is tested as 9.
  if (!row->reversed && hpos < 0)
    hpos = 0;
  if (row->reversed && hpos >= row->area_used[TEXT_AREA])
    hpos = row->area_used[TEXT_AREA] - 1;
  return coords_in_mouse_face_p (w, hpos, vpos);
}

// ---- The stretch of a string ----

// Whether glyph G shows OBJECT at a position in [START, END).
static bool
glyph_in_string_run_p (const glyph &g, lisp_value object, ptrdiff_t start, ptrdiff_t end)
{
  // Objects are compared by identity, so two strings with the same text are told apart.
  return EQ (g.object, object) && g.charpos >= start && g.charpos < end;
}

// Fills in only the rows, columns and x positions of HL; the caller sets the window, the face and
// past_end and then draws. If no row shows the string, HL is left alone. After clear_mouse_face
// its start row is then still -1, and show_mouse_face draws nothing.
void
mouse_face_from_string_pos (struct window *w, mouse_highlight *hl, lisp_value object,
                            ptrdiff_t startpos, ptrdiff_t endpos)
{
  glyph_matrix *m = w->current_matrix;
  if (!m)
    return;
  int bottom = window_text_bottom_y (w);
  // A last row that is partly cut off by the bottom of the text area counts here, because only its
  // top is compared. text_row_p, used for buffer ranges, refuses such a row.
  auto usable = [&] (int r) {
    glyph_row *row = MATRIX_ROW (m, r);
    return r < m->nrows && row->enabled && !row->mode_line && row->y < bottom;
  };
  auto holds = [&] (glyph_row *row) {
    for (int k = 0; k < row->area_used[TEXT_AREA]; k++)
      if (glyph_in_string_run_p (row->area_start[TEXT_AREA][k], object, startpos, endpos))
        return true;
    return false;
  };

  int r = first_text_row (m);
  for (; r < m->nrows && usable (r); r++)
    if (holds (MATRIX_ROW (m, r)))
      break;
  if (r >= m->nrows || !usable (r))
    return;
  glyph_row *row = MATRIX_ROW (m, r);
  glyph *g = row->area_start[TEXT_AREA];
  int n = row->area_used[TEXT_AREA];
  hl->start_row = r;
  if (!row->reversed)
    {
      int k = 0;
      // The loop needs no bound, since holds has just found a matching glyph in this row. The same
      // is true of the three similar loops below.
      while (!glyph_in_string_run_p (g[k], object, startpos, endpos))
        k++;
      hl->start_col = k;
      hl->start_x = row->x + glyphs_width (row, 0, k);
    }
  else
    {
      // A reversed row is searched from the right, where its text begins, and the start column is
      // one past the glyph found. With the string on glyphs 4 to 6, a left-to-right row gets start
      // 4 and end 7, a reversed row start 7 and end 4.
      int k = n - 1;
      while (!glyph_in_string_run_p (g[k], object, startpos, endpos))
        k--;
      hl->start_col = k + 1;
      hl->start_x = row->x + glyphs_width (row, 0, k + 1);
    }

  int end_r = r;
  // The stretch grows only over adjoining rows; the first row without a glyph of the run ends it,
  // even if the string shows again further down.
  while (end_r + 1 < m->nrows && usable (end_r + 1) && holds (MATRIX_ROW (m, end_r + 1)))
    end_r++;
  hl->end_row = end_r;
  row = MATRIX_ROW (m, end_r);
  g = row->area_start[TEXT_AREA];
  n = row->area_used[TEXT_AREA];
  if (!row->reversed)
    {
      int k = n - 1;
      while (!glyph_in_string_run_p (g[k], object, startpos, endpos))
        k--;
      hl->end_col = k + 1;
      hl->end_x = row->x + glyphs_width (row, 0, k + 1);
    }
  else
    {
      int k = 0;
      while (!glyph_in_string_run_p (g[k], object, startpos, endpos))
        k++;
      hl->end_col = k;
      hl->end_x = row->x + glyphs_width (row, 0, k);
    }
}

// ---- The stretch of a buffer range ----

// Whether ROW may show part of [START, END).
static bool
row_may_hold_range_p (glyph_row *row, ptrdiff_t start, ptrdiff_t end)
{
  // A quick test on positions alone, which may say yes too often; the caller then looks at the
  // glyphs. Take a row from 100 to 120. The range [120, 130) is refused, since position 120 is
  // normally shown on the next row, unless the row stops at the buffer's end, inside a character,
  // or within a display vector or overlay string. The range [90, 100) is let through.
  ptrdiff_t row_start = row->start.pos.charpos, row_end = row->end.pos.charpos;
  if (start < row_start && end < row_start)
    return false;
  bool ends_inside = row->ends_at_zv || row->ends_mid_char || row->end.dpvec_index > 0
                     || row->end.overlay_string_index >= 0;
  if (start > row_end && end > row_end)
    return false;
  return ends_inside || start < row_end || end < row_end;
}

namespace {

// What makes a glyph part of a buffer range's highlight.
struct range_test
{
  lisp_value buffer;
  ptrdiff_t start, end;
  // Strings that are highlighted along with the text: the overlay's before-string and
  // after-string, and the string under the pointer that covers buffer text. Each is nil when there
  // is none.
  lisp_value before, after, cover;
  ptrdiff_t before_pos, after_pos;    // buffer positions under the strings, 0: unknown

  // Decides which glyphs end up inside the columns. Buffer glyphs need a position in the half-open
  // range, and the cover string always belongs. A before- or after-string belongs if its buffer
  // position is in the range or unknown; 0 can mean unknown because buffer positions start at 1.
  bool
  belongs (const glyph &g) const
  {
    if (!NILP (cover) && EQ (g.object, cover))
      return true;
    if (EQ (g.object, buffer))
      return start <= g.charpos && g.charpos < end;
    if (!NILP (before) && EQ (g.object, before))
      return before_pos == 0 || (start <= before_pos && before_pos < end);
    if (!NILP (after) && EQ (g.object, after))
      return after_pos == 0 || (start <= after_pos && after_pos < end);
    return false;
  }

  // A glyph that counts when looking for the rows of the range.
  bool
  counts (const glyph &g) const
  {
    return ((EQ (g.object, buffer) || NILP (g.object)) && start <= g.charpos && g.charpos < end)
           || (!NILP (cover) && EQ (g.object, cover));
  }
};

} // namespace

// Works out the rows first, then the columns within the first and last of them, and finally sets
// the window and face and draws. MOUSE_CHARPOS serves only to choose the face. The caller must
// have cleared the old stretch, because its columns are overwritten here and could no longer be
// erased.
void
mouse_face_from_buffer_pos (lisp_value window, mouse_highlight *hl, ptrdiff_t mouse_charpos,
                            ptrdiff_t start_charpos, ptrdiff_t end_charpos,
                            lisp_value before_string, lisp_value after_string,
                            lisp_value cover_string)
{
  struct window *w = XWINDOW (window);
  glyph_matrix *m = w->current_matrix;
  if (!m)
    return;
  range_test t{w->buffer,    start_charpos, end_charpos, before_string, after_string,
               cover_string, 0,             0};
  // Each string is looked for near the end of the range it is attached to. For a nil string the
  // position stays 0.
  if (STRINGP (before_string))
    t.before_pos = string_buffer_position (before_string, start_charpos);
  if (STRINGP (after_string))
    t.after_pos = string_buffer_position (after_string, end_charpos);

  int first = first_text_row (m);
  int last = m->nrows - 1;    // the mode-line row, or past the text rows
  auto candidate = [&] (int r) { return r < last && text_row_p (w, MATRIX_ROW (m, r)); };
  auto row_counts = [&] (glyph_row *row) {
    for (int k = 0; k < row->area_used[TEXT_AREA]; k++)
      if (t.counts (row->area_start[TEXT_AREA][k]))
        return true;
    return false;
  };

  // 1. The first row showing part of the range.
  int start_r = -1;
  for (int r = first; r < last; r++)
    {
      glyph_row *row = MATRIX_ROW (m, r);
      // A disabled row is passed over here, whereas the search for the last row stops at one.
      if (!row->enabled)
        continue;
      if (MATRIX_ROW_BOTTOM_Y (row) > window_text_bottom_y (w))
        break;
      if (row_may_hold_range_p (row, start_charpos, end_charpos) && row_counts (row))
        {
          start_r = r;
          break;
        }
    }

  // 2. The last row showing it.
  int end_r = -1;
  // The walk starts at the first row found and looks one row ahead each time, moving on while the
  // next row still shows part of the range. If its very first row is not a usable text row, end_r
  // stays -1 and the fallback below applies.
  int r = start_r >= 0 ? start_r : first;
  if (r < m->nrows)
    while (candidate (r))
      {
        glyph_row *row = MATRIX_ROW (m, r);
        int next = r + 1;
        if (!candidate (next))
          {
            end_r = r;
            break;
          }
        glyph_row *nrow = MATRIX_ROW (m, next);
        bool more = row_may_hold_range_p (nrow, start_charpos, end_charpos);
        if (more)
          {
            more = false;
            int n = nrow->area_used[TEXT_AREA];
            glyph *g = nrow->area_start[TEXT_AREA];
            for (int k = 0; k < n && !more; k++)
              {
                // A next row that begins exactly at the end of the range is taken in as well. With
                // the range [100, 150) and a plain left-to-right row starting at 150, that row
                // gets end column 0 and shows no highlight. The row above is then no longer the
                // last one and is drawn through to its final glyph.
                bool visual_first = nrow->reversed ? k == n - 1 : k == 0;
                more = t.counts (g[k]) || (visual_first && g[k].charpos == end_charpos)
                       || (g[k].charpos == -1 && !row->ends_at_zv
                           && nrow->start.pos.charpos == end_charpos);
              }
          }
        if (!more)
          {
            end_r = r;
            break;
          }
        // No buffer text follows a row that reaches the end of the accessible part, so the search
        // ends there.
        if (nrow->ends_at_zv)
          {
            end_r = next;
            break;
          }
        r = next;
      }
  // The fallback for a row that was not found. The upper bound is raised to at least FIRST because
  // std::clamp needs its bounds in order. With one header line and two rows in all, FIRST is 1 and
  // last - 1 is 0, so both bounds become 1.
  int window_end_row = std::clamp (w->window_end_vpos, first, std::max (first, last - 1));
  if (start_r < 0)
    start_r = window_end_row;
  hl->past_end = false;
  if (end_r < 0)
    {
      // With no end row found the stretch is taken to run beyond the window. past_end records this
      // and keeps step 3 from adding rows below.
      end_r = window_end_row;
      hl->past_end = true;
    }

  // 3. Rows showing only the overlay's strings.
  if (STRINGP (before_string) || STRINGP (cover_string))
    while (start_r > first)
      {
        // A before-string or cover string with several lines can fill rows above the first buffer
        // glyph. Such a row ends at start_charpos and its last glyph with an object comes from the
        // string. Glyphs without an object are skipped first, so a nil string can never match
        // here.
        glyph_row *prev = MATRIX_ROW (m, start_r - 1);
        if (!text_row_p (w, prev) || prev->end.pos.charpos != start_charpos
            || prev->area_used[TEXT_AREA] == 0)
          break;
        glyph *g = prev->area_start[TEXT_AREA];
        int k = prev->area_used[TEXT_AREA] - 1;
        while (k >= 0 && NILP (g[k].object))
          k--;
        if (k < 0 || !(EQ (g[k].object, before_string) || EQ (g[k].object, cover_string)))
          break;
        start_r--;
      }
  if (STRINGP (after_string) && !hl->past_end)
    while (end_r + 1 <= window_end_row && end_r + 1 < last)
      {
        // Downwards it is enough to look at the first glyph of the next row, which must come from
        // the after-string. The walk does not go past the window's last displayed row.
        glyph_row *next = MATRIX_ROW (m, end_r + 1);
        if (next->area_used[TEXT_AREA] == 0
            || !EQ (next->area_start[TEXT_AREA][0].object, after_string))
          break;
        end_r++;
      }

  // 4. In screen order.
  if (start_r > end_r)
    std::swap (start_r, end_r);
  hl->start_row = start_r;
  hl->end_row = end_r;

  // 6. The start column.
  glyph_row *row = MATRIX_ROW (m, start_r);
  glyph *g = row->area_start[TEXT_AREA];
  int n = row->area_used[TEXT_AREA];
  int start_k;
  if (!row->reversed)
    {
      // Leading glyphs with no object and a negative position are passed over, then everything up
      // to the first glyph that belongs, adding up the widths on the way. With glyphs 8 pixels
      // wide, row x 0 and the first match at glyph 5, the start column is 5 and its x is 40.
      int x = row->x, k = 0;
      if (row->displays_text)
        for (; k < n && NILP (g[k].object) && g[k].charpos < 0; k++)
          x += g[k].pixel_width;
      for (; k < n && !t.belongs (g[k]) && !NILP (g[k].object); k++)
        x += g[k].pixel_width;
      hl->start_col = start_k = k;
      hl->start_x = x;
    }
  else
    {
      int k = n - 1;
      if (row->displays_text)
        for (; k >= 0 && NILP (g[k].object) && g[k].charpos < 0; k--)
          ;
      for (; k >= 0 && !t.belongs (g[k]) && !NILP (g[k].object); k--)
        ;
      hl->start_col = k + 1;
      hl->start_x = row->x + glyphs_width (row, 0, k + 1);
      // start_k is the glyph itself, one less than start_col, unlike in the left-to-right branch,
      // where the two are equal. Step 7 adds the one back when it sets its limit.
      start_k = k;
    }

  // 7. The end column.
  row = MATRIX_ROW (m, end_r);
  g = row->area_start[TEXT_AREA];
  n = row->area_used[TEXT_AREA];
  bool same_row = end_r == start_r;
  if (!row->reversed)
    {
      // When the stretch lies on one row, the scan from the right must not pass the start column.
      // With start column 3 and the last matching glyph at 7, the end column is 8 and end_x is
      // start_x plus the widths of glyphs 3 to 7. If nothing matches, the end equals the start and
      // the stretch is empty.
      int limit = same_row ? hl->start_col : 0;
      int limit_x = same_row ? hl->start_x : row->x;
      int k = n - 1;
      while (k >= limit && NILP (g[k].object))
        k--;
      while (k >= limit && !t.belongs (g[k]) && !NILP (g[k].object))
        k--;
      hl->end_col = std::max (k + 1, limit);
      hl->end_x = limit_x + glyphs_width (row, limit, hl->end_col);
    }
  else
    {
      // The mirror image: scanning from the left finds the glyph furthest from the start of the
      // text, and the end column is that glyph itself, not one past it.
      int limit = same_row ? start_k + 1 : n - 1;
      int x = row->x, k = 0;
      for (; k < n && NILP (g[k].object); k++)
        x += g[k].pixel_width;
      for (; k < limit && !t.belongs (g[k]) && !NILP (g[k].object); k++)
        x += g[k].pixel_width;
      // The scan stops at the limit without testing the glyph there. If that glyph is buffer text
      // outside the range, it is stepped over. In a row of 10 glyphs that is not also the start
      // row, the limit is 9 and the end column becomes 10, so nothing of the row is drawn.
      if (k == limit && k < n && EQ (g[k].object, w->buffer)
          && (g[k].charpos < start_charpos || g[k].charpos >= end_charpos))
        x += g[k++].pixel_width;
      hl->end_col = k;
      hl->end_x = x;
    }

  // 8. The face, and the drawing.
  hl->window = window;
  ptrdiff_t ignore;
  // The face comes from the text under the pointer and not from the start of the range; the whole
  // stretch is then drawn with this one face.
  hl->face_id = face_at_buffer_position (w, mouse_charpos, &ignore, mouse_charpos + 1,
                                         !hl->hidden, -1, 0);
  show_mouse_face (hl, DRAW_MOUSE_FACE);
}

ptrdiff_t
string_buffer_position (lisp_value string, ptrdiff_t around)
{
  // How far around the given position the property or overlay is sought.
  constexpr ptrdiff_t MAX_DISTANCE = 1000;
  // The search goes forwards first and backwards only if that fails, so a string shown on both
  // sides is reported at the later place. The result is 0 when neither finds it, and callers test
  // for more than 0.
  ptrdiff_t found = string_buffer_position_lim (string, around, around + MAX_DISTANCE, false);
  if (found == 0)
    found = string_buffer_position_lim (string, around, around - MAX_DISTANCE, true);
  return found;
}

// ---- Help and highlight under the pointer ----

// The overlays at POS of the current buffer, by increasing priority for
// WINDOW.  Room for the usual few is kept; more grows on the heap.
namespace {
struct overlays_here
{
  lisp_value *vec;
  // LEN is the room in VEC and N the number of overlays held. The starting value 40 must agree
  // with the size allocated in the constructor, because overlays_at is told the room through LEN.
  ptrdiff_t len = 40, n = 0;
  overlays_here (ptrdiff_t pos, lisp_value window)
    : vec (static_cast<lisp_value *> (xmalloc (40 * sizeof (lisp_value))))
  {
    // overlays_at gets the addresses of VEC and LEN, so it can replace the array by a larger one;
    // the destructor frees whichever is in VEC at the end. The count is taken again from
    // sort_overlays.
    n = overlays_at (pos, true, &vec, &len, nullptr);
    n = sort_overlays (vec, n, window);
  }
  ~overlays_here () { xfree (vec); }
  // The array has one owner. A copy would hold the same pointer, and it would be freed twice.
  overlays_here (const overlays_here &) = delete;
  overlays_here &operator= (const overlays_here &) = delete;

  // The highest-priority overlay with PROP, or nil.
  lisp_value
  top_with (lisp_value prop) const
  {
    // The overlays are sorted by increasing priority, so the search starts from the end and the
    // first hit is the winner. An overlay whose PROP is nil does not hide a lower one that has it.
    for (ptrdiff_t i = n - 1; i >= 0; i--)
      if (!NILP (Foverlay_get (vec[i], prop)))
        return vec[i];
    return Qnil;
  }
};
} // namespace

static void
set_help (lisp_value help, lisp_value window, lisp_value object, ptrdiff_t pos)
{
  help_echo_string = help;
  help_echo_window = window;
  help_echo_object = object;
  help_echo_pos = pos;
}

namespace {
// The pointer that tracking chose: a shape, and a Lisp pointer name that
// overrides it when non-nil.
struct pointer_choice
{
  pointer_shape shape = pointer_shape::none;
  lisp_value name = Qnil;
};
} // namespace

// The pointer name and help of an image glyph G whose image map or
// `:pointer' says so, DX and DY being the pointer's offsets inside it;
// help from the map is that of OBJECT at POS in WINDOW.  Whether G showed
// an image.
static bool
note_image_glyph (struct frame *f, const glyph *g, int dx, int dy, pointer_choice *choice,
                  lisp_value window, lisp_value object, ptrdiff_t pos)
{
  if (g->type != IMAGE_GLYPH)
    return false;
  image *img = image_from_id (f, ptrdiff_t (g->u.img_id));
  if (!img || !CONSP (img->spec) || !EQ (XCAR (img->spec), Qimage))
    return false;
  lisp_value props = XCDR (img->spec);
  lisp_value map = plist_get (props, QCmap);
  // The glyph may show only a slice of the image, while hot spots are given in coordinates of the
  // whole image. For a slice starting at x 20 and a pointer 5 pixels inside it, the map is
  // searched at x 25.
  lisp_value spot = CONSP (map) ? find_hot_spot (map, g->slice.img.x + dx, g->slice.img.y + dy)
                                : Qnil;
  // (AREA ID PLIST)
  if (CONSP (spot) && CONSP (XCDR (spot)) && CONSP (XCDR (XCDR (spot)))
      && CONSP (XCAR (XCDR (XCDR (spot)))))
    {
      // A hot spot always yields a pointer name, the hand if it gives none, so the image's own
      // `:pointer' is consulted only when no spot was hit. Help set here also stops the later
      // lookups in the text from replacing it.
      lisp_value plist = XCAR (XCDR (XCDR (spot)));
      choice->name = plist_get (plist, Qpointer);
      if (NILP (choice->name))
        choice->name = Qhand;
      lisp_value help = plist_get (plist, Qhelp_echo);
      if (!NILP (help))
        set_help (help, window, object, pos);
    }
  else if (NILP (choice->name))
    choice->name = plist_get (props, QCpointer);
  return true;
}

// Step 11 of the pointer's tracking on the text of W: the highlight, the
// help and the pointer name of glyph G at HPOS, VPOS of ROW.
static void
note_text_glyph (lisp_value window, mouse_highlight *hl, glyph *g, glyph_row *row, int hpos,
                 int vpos, pointer_choice *choice)
{
  struct window *w = XWINDOW (window);
  struct frame *f = WINDOW_XFRAME (w);
  ptrdiff_t pos = g->charpos;
  lisp_value object = g->object;
  if (!STRINGP (object) && !BUFFERP (object))
    return;
  // The property and overlay lookups below need a position that exists in the buffer.
  if (BUFFERP (object) && pos > BUF_Z (XBUFFER (object)))
    return;

  // The lookups run in the window's buffer with its narrowing lifted, so that properties outside
  // the accessible part are seen as well. The restriction is saved after the buffer is switched,
  // because it belongs to the current buffer. Both are undone by unbind_to at the end, so the code
  // from here on must not return early.
  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_current_buffer ();
  set_buffer_internal (XBUFFER (w->buffer));
  record_unwind_protect (save_restriction_restore, save_restriction_save ());
  Fwiden ();

  std::unique_ptr<overlays_here> ovs;
  // Only a glyph of buffer text has overlays to look through. For a string ovs stays null and
  // top_overlay gives nil.
  if (BUFFERP (object))
    ovs = std::make_unique<overlays_here> (pos, window);
  auto top_overlay = [&] (lisp_value prop) { return ovs ? ovs->top_with (prop) : Qnil; };

  // The buffer position under a string that shows buffer text.
  ptrdiff_t string_bufpos = -1;
  auto under_string = [&] () {
    if (string_bufpos < 0)
      string_bufpos = string_buffer_position (object, row->start.pos.charpos);
    return string_bufpos;
  };

  if (NILP (Vmouse_highlight))
    clear_mouse_face (hl);
  else
    {
      // Inside the stretch already shown there is normally nothing to draw, and the pointer stays
      // as it is.
      bool same_region = coords_in_mouse_face_p (w, hpos, vpos);
      if (same_region)
        choice->shape = pointer_shape::none;
      // The exception is a highlight from an overlay that others with `mouse-face' overlap: the
      // pointer may have moved onto one with a higher priority without leaving the stretch, so the
      // choice is made again.
      if (!same_region
          || (!hl->hidden && OVERLAYP (hl->overlay) && XOVERLAY (hl->overlay)->buffer
              && mouse_face_overlay_overlaps (hl->overlay)))
        {
          lisp_value overlay = top_overlay (Qmouse_face);
          // The same overlay still decides, so the highlight stays. The jump skips the drawing but
          // not the help, the pointer or the unwinding.
          if (!NILP (overlay) && EQ (overlay, hl->overlay))
            goto help;
          if (clear_mouse_face (hl))
            choice->shape = pointer_shape::none;
          // This must follow clear_mouse_face, which resets the recorded overlay to nil.
          hl->overlay = overlay;
          lisp_value mouse_face = !NILP (overlay) ? Foverlay_get (overlay, Qmouse_face)
                                                  : Fget_text_property (make_fixnum (pos),
                                                                        Qmouse_face, object);
          if (!NILP (mouse_face) && STRINGP (object))
            {
              // The backward search starts one past the character so that the character itself is
              // included. For a run [3, 8) and the pointer at 3 it starts from 4 and returns 3. A
              // nil result means the run reaches that end of the string.
              lisp_value b = Fprevious_single_property_change (make_fixnum (pos + 1), Qmouse_face,
                                                               object, Qnil);
              lisp_value e = Fnext_single_property_change (make_fixnum (pos), Qmouse_face, object,
                                                           Qnil);
              mouse_face_from_string_pos (w, hl, object, NILP (b) ? 0 : XFIXNUM (b),
                                          NILP (e) ? SCHARS (object) : XFIXNUM (e));
              hl->past_end = false;
              hl->window = window;
              ptrdiff_t ignore;
              hl->face_id = face_at_string_position (w, object, pos, 0, &ignore, g->face_id, true,
                                                     0);
              show_mouse_face (hl, DRAW_MOUSE_FACE);
              choice->shape = pointer_shape::none;
            }
          else
            {
              lisp_value buffer = object, cover = Qnil;
              ptrdiff_t mpos = pos;
              if (STRINGP (object))
                {
                  // The string has no `mouse-face' of its own, so the buffer text it is shown over
                  // is asked instead. If that has one, the string becomes the cover string and is
                  // highlighted together with the text around it. If no position is found, buffer
                  // stays nil and nothing is highlighted.
                  buffer = Qnil;
                  if (under_string () > 0)
                    {
                      mpos = string_bufpos;
                      mouse_face = get_char_property_and_overlay (make_fixnum (mpos), Qmouse_face,
                                                                  w->buffer, &overlay);
                      hl->overlay = overlay;
                      buffer = w->buffer;
                      cover = object;
                    }
                }
              if (!NILP (mouse_face) && BUFFERP (buffer))
                {
                  ptrdiff_t start, end;
                  lisp_value before = Qnil, after = Qnil;
                  if (!NILP (overlay))
                    {
                      // An overlay is highlighted over its full extent, along with its before- and
                      // after-strings. A text property gives only the run of equal values around
                      // the position, and no strings.
                      start = overlay_start (XOVERLAY (overlay));
                      end = overlay_end (XOVERLAY (overlay));
                      before = Foverlay_get (overlay, Qbefore_string);
                      after = Foverlay_get (overlay, Qafter_string);
                      if (!STRINGP (before))
                        before = Qnil;
                      if (!STRINGP (after))
                        after = Qnil;
                    }
                  else
                    {
                      // Without reordering the range cannot reach outside
                      // what the window shows.
                      bool reorder = !NILP (BVAR (XBUFFER (buffer), bidi_display_reordering));
                      lisp_value lo = reorder ? Qnil : make_fixnum (marker_position (w->start));
                      lisp_value hi = reorder ? Qnil : make_fixnum (BUF_Z (XBUFFER (buffer))
                                                                    - w->window_end_pos);
                      lisp_value b = Fprevious_single_char_property_change (
                        make_fixnum (mpos + 1), Qmouse_face, buffer, lo);
                      lisp_value e = Fnext_single_char_property_change (make_fixnum (mpos),
                                                                        Qmouse_face, buffer, hi);
                      // A result that is no number falls back to that end of the buffer: position
                      // 1 at the start, BUF_Z at the end.
                      start = FIXNUMP (b) ? XFIXNUM (b) : 1;
                      end = FIXNUMP (e) ? XFIXNUM (e) : BUF_Z (XBUFFER (buffer));
                    }
                  mouse_face_from_buffer_pos (window, hl, mpos, start, end, before, after, cover);
                  choice->shape = pointer_shape::none;
                }
            }
        }
    }

help:
  // The order of sources is the highest overlay, then the property of the string or text itself,
  // then, for a string, the buffer text under it. The recorded object and position are those of
  // the source that supplied the help.
  if (NILP (help_echo_string))
    {
      lisp_value overlay = top_overlay (Qhelp_echo);
      if (!NILP (overlay))
        set_help (Foverlay_get (overlay, Qhelp_echo), window, overlay, pos);
      else if (STRINGP (object))
        {
          lisp_value help = Qnil;
          if (pos >= 0 && pos < SCHARS (object))
            help = Fget_text_property (make_fixnum (pos), Qhelp_echo, object);
          if (!NILP (help))
            set_help (help, window, object, pos);
          else if (under_string () > 0)
            {
              help = Fget_char_property (make_fixnum (string_bufpos), Qhelp_echo, w->buffer);
              if (!NILP (help))
                set_help (help, window, w->buffer, string_bufpos);
            }
        }
      else if (pos >= BEGV () && pos < ZV ())
        {
          lisp_value help = Fget_text_property (make_fixnum (pos), Qhelp_echo, object);
          if (!NILP (help))
            set_help (help, window, object, pos);
        }
    }

  // Only graphical frames change the pointer. A name already chosen by an image is kept; otherwise
  // the same order of sources applies as for the help.
  if (FRAME_WINDOW_P (f) && NILP (choice->name))
    {
      lisp_value overlay = top_overlay (Qpointer);
      if (!NILP (overlay))
        choice->name = Foverlay_get (overlay, Qpointer);
      else if (STRINGP (object))
        {
          if (pos >= 0 && pos < SCHARS (object))
            choice->name = Fget_text_property (make_fixnum (pos), Qpointer, object);
          if (NILP (choice->name) && under_string () > 0)
            choice->name = Fget_char_property (make_fixnum (string_bufpos), Qpointer, w->buffer);
        }
      else if (pos >= BEGV () && pos < ZV ())
        choice->name = Fget_text_property (make_fixnum (pos), Qpointer, object);
    }
  unbind_to (count, Qnil);
}

// The row of W's current matrix for PART (a mode, header or tab line).
static glyph_row *
line_row (struct window *w, window_part_code part)
{
  glyph_matrix *m = w->current_matrix;
  if (!m || m->nrows == 0)
    return nullptr;
  // The mode line is the last row. The tab line is row 0, and the header line is row 1 below a tab
  // line or else row 0. The caller still has to check that the row is enabled and really is a
  // mode-line row.
  int r = part == PART_MODE_LINE ? m->nrows - 1
          : part == PART_TAB_LINE ? 0
                                  : int (m->has_tab_line);
  return MATRIX_ROW (m, r);
}

// Whether W's bottom is the bottom of its frame's root window.
static bool
window_bottommost_p (struct window *w)
{
  struct window *root = XWINDOW (WINDOW_XFRAME (w)->root_window);
  return w->pixel_top + w->pixel_height >= root->pixel_top + root->pixel_height;
}

// The pointer over PART (a mode, header or tab line, or a margin) of W
// showing STRING (nil when none) at CHARPOS: what a drag there would do.
// NAME is the pointer an image there chose, or nil.
static pointer_choice
line_pointer (struct window *w, window_part_code part, lisp_value string, ptrdiff_t charpos,
              lisp_value name)
{
  struct frame *f = WINDOW_XFRAME (w);
  // Dragging a mode line resizes its window, unless the mini-window
  // below resizes itself.
  bool draggable = part == PART_MODE_LINE
                   && (!window_bottommost_p (w) || minibuf_level > 0
                       || NILP (Vresize_mini_windows));
  bool line_p = part == PART_MODE_LINE || part == PART_HEADER_LINE || part == PART_TAB_LINE;
  pointer_choice choice;
  choice.shape = pointer_shape::nontext;
  choice.name = name;
  if (STRINGP (string))
    {
      if (NILP (choice.name) && charpos >= 0 && charpos < SCHARS (string))
        choice.name = Fget_text_property (make_fixnum (charpos), Qpointer, string);
      // Text with a keymap of its own does something else when clicked, so it does not get the
      // drag pointer.
      bool keymap = charpos >= 0 && charpos < SCHARS (string)
                    && (!NILP (Fget_text_property (make_fixnum (charpos), Qlocal_map, string))
                        || !NILP (Fget_text_property (make_fixnum (charpos), Qkeymap, string)));
      if (line_p && NILP (choice.name) && !keymap && draggable)
        choice.shape = pointer_shape::vdrag;
      return choice;
    }
  // What remains is a place with no string. If the line cannot resize its window, it may still
  // serve to drag the frame: the lowest mode line of a frame without its own mini-window, or a
  // header or tab line at the very top, each only if its frame parameter is set. The hand shows
  // that.
  bool own_mini = WINDOWP (f->minibuffer_window)
                  && XFRAME (XWINDOW (f->minibuffer_window)->frame) == f;
  bool at_top = w->pixel_top == XWINDOW (f->root_window)->pixel_top;
  if (draggable)
    choice.shape = pointer_shape::vdrag;
  else if ((part == PART_MODE_LINE && window_bottommost_p (w) && !own_mini
            && !NILP (get_frame_param (f, Qdrag_with_mode_line)))
           || (part == PART_HEADER_LINE && at_top
               && !NILP (get_frame_param (f, Qdrag_with_header_line)))
           || (part == PART_TAB_LINE && at_top
               && !NILP (get_frame_param (f, Qdrag_with_tab_line))))
    choice.shape = pointer_shape::hand;
  return choice;
}

// X and Y are relative to the window. After finding the glyph it settles the help and then the
// pointer; a margin is finished at that point, and only the mode, header and tab lines go on to a
// highlight.
void
note_mode_line_or_margin_highlight (lisp_value window, int x, int y, window_part_code part)
{
  struct window *w = XWINDOW (window);
  mouse_highlight *hl = frame_mouse_highlight (WINDOW_XFRAME (w));
  bool line_p = part == PART_MODE_LINE || part == PART_HEADER_LINE || part == PART_TAB_LINE;
  glyph_row *row = nullptr;
  glyph *g = nullptr;
  int hpos = 0, glyph_dx = 0, glyph_dy = 0;

  if (line_p)
    {
      row = line_row (w, part);
      if (row && row->mode_line && row->enabled)
        {
          glyph *p = row->area_start[TEXT_AREA], *end = p + row->area_used[TEXT_AREA];
          // Widths are taken off until the rest falls inside a glyph. With glyphs 10 pixels wide
          // and x 25 this is glyph 2, with 5 pixels left over as the offset inside it. Past the
          // last glyph g stays null.
          int rest = x;
          while (p < end && rest >= p->pixel_width)
            rest -= p->pixel_width, p++;
          if (p < end)
            {
              g = p, hpos = int (p - row->area_start[TEXT_AREA]), glyph_dx = rest;
              // The glyph's top lies at the row's baseline less the glyph's own ascent. With row y
              // 0, row ascent 12 and glyph ascent 10 it is at 2, so y 7 is 5 pixels into the
              // glyph.
              glyph_dy = y - (row->y + row->ascent - g->ascent);
            }
        }
    }
  else
    {
      int vpos, area;
      g = x_y_to_hpos_vpos (w, x, y, &hpos, &vpos, &glyph_dx, &glyph_dy, &area);
      if (g && area == TEXT_AREA)
        g = nullptr;
      if (g)
        row = MATRIX_ROW (w->current_matrix, vpos);
    }

  struct frame *f = WINDOW_XFRAME (w);
  // An image there may have a hot spot under the pointer, or a pointer of
  // its own.
  pointer_choice image_choice;
  if (g && FRAME_WINDOW_P (f))
    note_image_glyph (f, g, glyph_dx, glyph_dy, &image_choice, window, w->buffer,
                      ptrdiff_t (g->charpos));

  lisp_value string = g && STRINGP (g->object) ? g->object : Qnil;
  ptrdiff_t charpos = g ? g->charpos : -1;
  // A glyph's position may lie past the end of its string, and the last character then speaks for
  // it. An empty string gives -1, which the tests for charpos >= 0 below turn away.
  if (STRINGP (string))
    charpos = std::min<ptrdiff_t> (charpos, SCHARS (string) - 1);

  if (NILP (help_echo_string))
    {
      lisp_value help = Qnil;
      if (STRINGP (string) && charpos >= 0)
        help = Fget_text_property (make_fixnum (charpos), Qhelp_echo, string);
      if (!NILP (help))
        set_help (help, window, string, charpos);
      else if (part == PART_MODE_LINE && !STRINGP (string))
        {
          // The buffer's default help applies only to parts of the mode line that show no string,
          // never to header lines, tab lines or margins.
          lisp_value dflt = buffer_local_value (Qmode_line_default_help_echo, w->buffer);
          if (STRINGP (dflt))
            set_help (dflt, window, Qnil, -1);
        }
    }

  pointer_choice choice;
  if (FRAME_WINDOW_P (f))
    choice = line_pointer (w, part, string, charpos, image_choice.name);
  if (!line_p || !hl)
    {
      define_frame_cursor1 (f, choice.shape, choice.name);
      return;
    }
  lisp_value mouse_face = STRINGP (string) && charpos >= 0
                            ? Fget_text_property (make_fixnum (charpos), Qmouse_face, string)
                            : Qnil;
  if (NILP (Vmouse_highlight) || NILP (mouse_face) || !g)
    {
      clear_mouse_face (hl);
      define_frame_cursor1 (f, choice.shape, choice.name);
      return;
    }

  // The run of the string that shares this `mouse-face', and its glyphs
  // around the pointer's.
  lisp_value b = Fprevious_single_property_change (make_fixnum (charpos + 1), Qmouse_face,
                                                   string, Qnil);
  lisp_value e = Fnext_single_property_change (make_fixnum (charpos), Qmouse_face, string, Qnil);
  ptrdiff_t run_start = NILP (b) ? 0 : XFIXNUM (b);
  ptrdiff_t run_end = NILP (e) ? SCHARS (string) : XFIXNUM (e);
  glyph *base = row->area_start[TEXT_AREA];
  int n = row->area_used[TEXT_AREA];
  int first = hpos, last = hpos;
  // The highlight covers only the unbroken run of glyphs around the pointer, so another showing of
  // the same string elsewhere in the line is left out.
  while (first > 0 && glyph_in_string_run_p (base[first - 1], string, run_start, run_end))
    first--;
  while (last + 1 < n && glyph_in_string_run_p (base[last + 1], string, run_start, run_end))
    last++;
  int sum = glyphs_width (row, first, hpos);
  int vpos = int (row - w->current_matrix->rows);
  int start_col = first, end_col = last + 1;

  // The pointer is still inside the stretch drawn last time, so neither the highlight nor the
  // pointer shape is touched.
  if (EQ (hl->window, window) && hl->start_row == vpos
      && (row->reversed ? hl->end_col <= hpos && hpos < hl->start_col
                        : hl->start_col <= hpos && hpos < hl->end_col))
    return;
  if (clear_mouse_face (hl))
    choice.shape = pointer_shape::none;
  if (!row->reversed)
    {
      // The left edge is the pointer's x less its offset in the glyph and less the glyphs before
      // it: x 57, offset 1 and 16 pixels of glyphs give 40. The other x can be 0, because for a
      // stretch on one row show_mouse_face reads only start_x, or only end_x if the row is
      // reversed.
      hl->start_col = start_col;
      hl->start_x = x - sum - glyph_dx;
      hl->end_col = end_col;
      hl->end_x = 0;
    }
  else
    {
      hl->end_col = start_col;
      hl->end_x = x - sum - glyph_dx;
      hl->start_col = end_col;
      hl->start_x = 0;
    }
  hl->start_row = hl->end_row = vpos;
  hl->past_end = false;
  hl->window = window;
  ptrdiff_t ignore;
  hl->face_id = face_at_string_position (w, string, charpos, 0, &ignore, g->face_id, true, 0);
  show_mouse_face (hl, DRAW_MOUSE_FACE);
  // A highlighted part gets the hand unless its text or image names another pointer. The name
  // takes effect even when the shape was set to none above.
  if (NILP (choice.name))
    choice.name = Qhand;
  define_frame_cursor1 (f, choice.shape, choice.name);
}

// Help over a fringe of W at window-relative X, Y: the first
// `left-fringe-help' or `right-fringe-help' (by PART) of the text of the
// row there.
static void
note_fringe_highlight (struct frame *f, lisp_value window, int x, int y, window_part_code part)
{
  struct window *w = XWINDOW (window);
  // The glyphs are of use only while the matrix still matches the buffer, and help that was found
  // earlier is kept.
  if (!NILP (help_echo_string) || !f->glyphs_initialized_p || !w->window_end_valid
      || window_outdated (w))
    return;
  int hpos, vpos, dx, dy, area;
  if (!x_y_to_hpos_vpos (w, x, y, &hpos, &vpos, &dx, &dy, &area))
    return;
  glyph_row *row = MATRIX_ROW (w->current_matrix, vpos);
  if (!row->displays_text)
    return;
  lisp_value prop = part == PART_LEFT_FRINGE ? Qleft_fringe_help : Qright_fringe_help;
  for (int k = 0; k < row->area_used[TEXT_AREA]; k++)
    {
      const glyph &g = row->area_start[TEXT_AREA][k];
      // Positions run from 0 to one less than the length in a string, but from 1 to BUF_Z in a
      // buffer. Glyphs with another kind of object are skipped.
      bool inside = STRINGP (g.object) ? g.charpos >= 0 && g.charpos < SCHARS (g.object)
                    : BUFFERP (g.object)
                      ? g.charpos >= 1
                          && g.charpos <= BUF_Z (XBUFFER (g.object))
                      : false;
      if (!inside)
        continue;
      lisp_value help = Fget_char_property (make_fixnum (g.charpos), prop, g.object);
      if (STRINGP (help))
        {
          help_echo_string = help;
          return;
        }
    }
}

// Help for a drag that resizes something.
static void
set_resize_help (const char *text)
{
  set_help (build_string (text), Qnil, Qnil, -1);
}

// The entry point for a pointer report, with X and Y in frame coordinates. It finds the window and
// the part of it under the pointer, drops a highlight that cannot apply there, and hands over to
// the function for that part. The help is left in the help_echo variables for the caller to send.
void
note_mouse_highlight (struct frame *f, int x, int y)
{
  mouse_highlight *hl = frame_mouse_highlight (f);
  if (!hl || !f->glyphs_initialized_p || f->pointer_invisible
      || (FRAME_TERMCAP_P (f) && FRAME_TTY (f)->menu_showing))
    return;
  // The place is recorded before the test for a deferred highlight, so HL has the latest position
  // even when nothing is drawn now.
  hl->mouse_x = x;
  hl->mouse_y = y;
  hl->mouse_frame = f;
  if (hl->deferred)
    return;

  window_part_code part = PART_NOTHING;
  lisp_value window = window_from_coordinates (f, x, y, &part, false, true, false);
  // A highlight is dropped at once when the pointer leaves its window or moves to a part that
  // never has one. Over text and the mode, header and tab lines it is kept for now, because the
  // functions for those parts compare it with the new stretch first.
  if (!EQ (window, hl->window))
    clear_mouse_face (hl);
  else if (WINDOWP (window) && part != PART_TEXT && part != PART_MODE_LINE
           && part != PART_HEADER_LINE && part != PART_TAB_LINE)
    clear_mouse_face (hl);

  help_echo_string = Qnil;
  pointer_choice choice;
  bool gui = FRAME_WINDOW_P (f);

  // A text terminal's tab bar is rows of the frame, below the menu bar.
  if (FRAME_TERMCAP_P (f) && y >= f->menu_bar_lines && y < f->menu_bar_lines + f->tab_bar_lines)
    {
      int item = -1;
      bool close_p = false;
      lisp_value caption = tty_get_tab_bar_item (f, x, &item, &close_p);
      if (!NILP (caption) && item >= 0
          && (item + 1) * TAB_BAR_ITEM_NSLOTS <= ASIZE (f->tab_bar_items))
        {
          // Each item takes TAB_BAR_ITEM_NSLOTS consecutive slots, and the test above makes sure
          // that all slots of this one are inside the vector. An item without help shows its
          // caption.
          lisp_value help = AREF (f->tab_bar_items, item * TAB_BAR_ITEM_NSLOTS + TAB_BAR_ITEM_HELP);
          set_help (NILP (help) ? caption : help, Qnil, Qnil, -1);
        }
    }

  // The internal border of a frame the mouse resizes.
  if (gui && frame_internal_border (f) > 0 && !NILP (get_frame_param (f, Qdrag_internal_border)))
    {
      internal_border_part border = frame_internal_border_part (f, x, y);
      if (border != INTERNAL_BORDER_NONE)
        {
          set_resize_help ("drag-mouse-1: resize frame");
          // The border parts and the shapes from left_edge onwards must stay in the same order:
          // part 1 gives left_edge, and each next part the next shape.
          define_frame_cursor1 (
            f, pointer_shape (int (pointer_shape::left_edge) + int (border) - 1), Qnil);
          return;
        }
      choice.shape = pointer_shape::nontext;
    }

  if (!WINDOWP (window))
    return;
  struct window *w = XWINDOW (window);
  bool tab_bar_p = EQ (window, f->tab_bar_window);
  // From here on the coordinates are relative to the window. With a border of 2 and the window's
  // left edge at 100, frame x 150 becomes 48. A pseudo window adds no left edge, and the tab bar
  // has no border above it.
  x -= frame_internal_border (f) + (w->pseudo_window_p ? 0 : w->pixel_left);
  y -= (tab_bar_p ? 0 : frame_internal_border (f)) + w->pixel_top;

  if (tab_bar_p)
    {
      note_tab_bar_highlight (f, x, y);
      choice.shape = tab_bar__dragging_in_progress ? pointer_shape::hand : pointer_shape::nontext;
      define_frame_cursor1 (f, choice.shape, choice.name);
      return;
    }
  // The tab bar has returned already, so the pointer is elsewhere and no item is the last one
  // visited.
  f->last_tab_bar_item = -1;

  switch (part)
    {
    case PART_MODE_LINE:
    case PART_HEADER_LINE:
    case PART_TAB_LINE:
      note_mode_line_or_margin_highlight (window, x, y, part);
      return;
    case PART_LEFT_MARGIN:
    case PART_RIGHT_MARGIN:
      note_mode_line_or_margin_highlight (window, x, y, part);
      return;
    case PART_VERTICAL_BORDER:
    case PART_RIGHT_DIVIDER:
      set_resize_help ("drag-mouse-1: resize");
      define_frame_cursor1 (f, pointer_shape::hdrag, Qnil);
      return;
    case PART_BOTTOM_DIVIDER:
      // The divider cannot be dragged when it lies at the bottom of the root window, next to a
      // mini-window that resizes itself, unless a minibuffer is active. line_pointer applies the
      // same condition to mode lines.
      if (!window_bottommost_p (w) || minibuf_level > 0 || NILP (Vresize_mini_windows))
        {
          set_resize_help ("drag-mouse-1: resize");
          define_frame_cursor1 (f, pointer_shape::vdrag, Qnil);
          return;
        }
      choice.shape = pointer_shape::nontext;
      break;
    case PART_LEFT_FRINGE:
    case PART_RIGHT_FRINGE:
      choice.shape = pointer_shape::nontext;
      note_fringe_highlight (f, window, x, y, part);
      break;
    case PART_VERTICAL_SCROLL_BAR:
    case PART_HORIZONTAL_SCROLL_BAR:
      choice.shape = pointer_shape::nontext;
      break;
    default:
      choice.shape = pointer_shape::text;
      break;
    }

  // Glyph positions mean something only while the matrix shows the buffer as it is now. Until then
  // only the shape is set and the highlight is left alone.
  if (part == PART_TEXT && w->window_end_valid && !window_outdated (w))
    {
      int hpos = 0, vpos = 0, dx = 0, dy = 0, area = TEXT_AREA;
      glyph *g = x_y_to_hpos_vpos (w, x, y, &hpos, &vpos, &dx, &dy, &area);
      glyph_row *row = g ? MATRIX_ROW (w->current_matrix, vpos) : nullptr;
      if (g && gui)
        note_image_glyph (f, g, dx, dy, &choice, window, g->object, ptrdiff_t (g->charpos));
      // These are the places without text: outside the text area, rows without text, glyphs with
      // no object, and the stretch glyph that fills the empty left side of a reversed row. A
      // highlight ends there.
      if (!g || area != TEXT_AREA || !row->displays_text || NILP (g->object)
          || (row->reversed && g == row->area_start[TEXT_AREA] && g->type == STRETCH_GLYPH
              && g->avoid_cursor_p))
        {
          if (clear_mouse_face (hl))
            choice.shape = pointer_shape::none;
          if (gui && NILP (choice.name))
            {
              if (area != TEXT_AREA)
                choice.shape = pointer_shape::nontext;
              else
                choice.name = Vvoid_text_area_pointer;
            }
        }
      else
        note_text_glyph (window, hl, g, row, hpos, vpos, &choice);
    }
  define_frame_cursor1 (f, choice.shape, choice.name);
}

bool
update_mouse_position (struct frame *f, int x, int y, bool unchanged_help_too)
{
  // The old help is kept so that a change can be seen. An event is also sent when help was shown
  // before and there is none now, so that the old text can be taken away; if both are nil, none is
  // sent. The comparison is by identity, not by contents.
  previous_help_echo_string = help_echo_string;
  help_echo_string = Qnil;
  note_mouse_highlight (f, x, y);
  if (NILP (help_echo_string) && NILP (previous_help_echo_string))
    return false;
  if (!unchanged_help_too && EQ (help_echo_string, previous_help_echo_string))
    return false;
  gen_help_event (help_echo_string, make_lisp_ptr (f, Lisp_Vectorlike), help_echo_window,
                  help_echo_object, help_echo_pos);
  return true;
}

DEFUN ("display--update-for-mouse-movement", Fdisplay__update_for_mouse_movement,
       Sdisplay__update_for_mouse_movement, 2, 2, 0,
       doc: /* Redo the mouse highlight and help text for the pointer at MOUSE-X, MOUSE-Y.
The coordinates are pixels of the selected frame.  */)
  (lisp_value mouse_x, lisp_value mouse_y)
{
  CHECK_FIXNUM (mouse_x);
  CHECK_FIXNUM (mouse_y);
  // A fixnum can be wider than an int, so a large value is held at the limit instead of wrapping
  // round to a place on the frame.
  auto clamp = [] (lisp_value v) {
    return int (std::clamp<int64_t> (XFIXNUM (v), INT32_MIN, INT32_MAX));
  };
  update_mouse_position (XFRAME (selected_frame), clamp (mouse_x), clamp (mouse_y));
  return Qnil;
}

// ---- Image maps ----

// A coordinate of an outside map, brought into the 32-bit range that the
// polygon test is exact over.
static int64_t
clamp32 (int64_t v)
{
  return std::clamp<int64_t> (v, INT32_MIN, INT32_MAX);
}

// Whether AREA, the car of a hot spot, contains X, Y.  Malformed areas
// contain nothing.
static bool
hot_spot_contains_p (lisp_value area, int x, int y)
{
  if (!CONSP (area))
    return false;
  lisp_value kind = XCAR (area), data = XCDR (area);
  if (EQ (kind, Qrect))
    {
      // ((X0 . Y0) . (X1 . Y1))
      if (!CONSP (data) || !CONSP (XCAR (data)) || !CONSP (XCDR (data)))
        return false;
      lisp_value x0 = XCAR (XCAR (data)), y0 = XCDR (XCAR (data));
      lisp_value x1 = XCAR (XCDR (data)), y1 = XCDR (XCDR (data));
      if (!FIXNUMP (x0) || !FIXNUMP (y0) || !FIXNUMP (x1) || !FIXNUMP (y1))
        return false;
      // All four edges belong to the rectangle, so ((0 . 0) . (10 . 10)) contains both 0 and 10 in
      // each direction.
      return XFIXNUM (x0) <= x && x <= XFIXNUM (x1) && XFIXNUM (y0) <= y && y <= XFIXNUM (y1);
    }
  if (EQ (kind, Qcircle))
    {
      // ((X0 . Y0) . R)
      if (!CONSP (data) || !CONSP (XCAR (data)))
        return false;
      lisp_value x0 = XCAR (XCAR (data)), y0 = XCDR (XCAR (data)), r = XCDR (data);
      if (!FIXNUMP (x0) || !FIXNUMP (y0) || !NUMBERP (r))
        return false;
      // The radius may be a float, and squares of large fixnums would overflow in integers, so the
      // sum is done in doubles. A point exactly on the circle is inside.
      double dx = double (XFIXNUM (x0)) - x, dy = double (XFIXNUM (y0)) - y;
      double radius = extract_float (r);
      return dx * dx + dy * dy <= radius * radius;
    }
  if (EQ (kind, Qpoly))
    {
      // [X0 Y0 X1 Y1 ...], at least three vertices.
      if (!VECTORP (data))
        return false;
      int64_t n = ASIZE (data);
      if (n < 6 || n % 2 != 0)
        return false;
      for (int64_t i = 0; i < n; i++)
        if (!FIXNUMP (AREF (data, i)))
          return false;
      auto at = [&] (int64_t i) { return clamp32 (XFIXNUM (AREF (data, i))); };
      // Count the edges above the point that span its x.  With 32-bit
      // coordinates each factor below takes 33 bits, so the product needs
      // more than 64.
      bool inside = false;
      // Starting with the last vertex as the previous one closes the polygon, so the edge from the
      // last vertex back to the first is tested too.
      int64_t x1 = at (n - 2), y1 = at (n - 1);
      for (int64_t i = 0; i < n; i += 2)
        {
          int64_t x0 = at (i), y0 = at (i + 1);
          // An edge spans x only if one end is left of it and the other is at or right of it. A
          // shared vertex is therefore not counted twice, and x1 - x0 is never 0 in the division.
          // For the square [0 0 10 0 10 10 0 10] and the point 5, 5, the edge at y 0 and both
          // upright edges are skipped. The edge at y 10 counts once, so the point is inside.
          bool skip = (x0 >= x && x1 >= x) || (x0 < x && x1 < x) || (y > y0 && y > y1);
          if (!skip)
            {
              __int128 edge_y
                = y0 + __int128 (y1 - y0) * (x - x0) / (x1 - x0);
              if (y < edge_y)
                inside = !inside;
            }
          x1 = x0, y1 = y0;
        }
      return inside;
    }
  return false;
}

lisp_value
find_hot_spot (lisp_value map, int x, int y)
{
  // The first matching spot wins, so where spots overlap the order of the list decides. Elements
  // that are no conses are passed over.
  for (; CONSP (map); map = XCDR (map))
    {
      lisp_value spot = XCAR (map);
      if (CONSP (spot) && hot_spot_contains_p (XCAR (spot), x, y))
        return spot;
    }
  return Qnil;
}

DEFUN ("lookup-image-map", Flookup_image_map, Slookup_image_map, 3, 3, 0,
       doc: /* Return the first hot spot of image map MAP that contains X, Y.
MAP is a list of hot spots (AREA ID PLIST), AREA being
\(rect . ((X0 . Y0) . (X1 . Y1))), (circle . ((X0 . Y0) . R)) or
\(poly . [X0 Y0 X1 Y1 ...]).  Return nil when none contains the point.  */)
  (lisp_value map, lisp_value x, lisp_value y)
{
  // An empty map answers nil before the coordinates are checked, so they may be of any type in
  // that case.
  if (NILP (map))
    return Qnil;
  CHECK_FIXNUM (x);
  CHECK_FIXNUM (y);
  return find_hot_spot (map, int (clamp32 (XFIXNUM (x))), int (clamp32 (XFIXNUM (y))));
}

// ---- Registration ----

void
xdisp_register_mouse (void)
{
  DEFSYM (Qrect, "rect");
  DEFSYM (Qcircle, "circle");
  DEFSYM (Qpoly, "poly");
  DEFSYM (Qmouse_face, "mouse-face");
  DEFSYM (Qhelp_echo, "help-echo");
  DEFSYM (Qbefore_string, "before-string");
  DEFSYM (Qafter_string, "after-string");
  DEFSYM (Qpointer, "pointer");
  DEFSYM (QCpointer, ":pointer");
  DEFSYM (QCmap, ":map");
  DEFSYM (Qhand, "hand");
  DEFSYM (Qhdrag, "hdrag");
  DEFSYM (Qnhdrag, "nhdrag");
  DEFSYM (Qhourglass, "hourglass");
  DEFSYM (Qdragging, "dragging");
  DEFSYM (Qdropping, "dropping");
  DEFSYM (Qleft_fringe_help, "left-fringe-help");
  DEFSYM (Qright_fringe_help, "right-fringe-help");
  DEFSYM (Qdrag_with_mode_line, "drag-with-mode-line");
  DEFSYM (Qdrag_with_header_line, "drag-with-header-line");
  DEFSYM (Qdrag_with_tab_line, "drag-with-tab-line");
  // The variables get valid objects before staticpro makes them known to the garbage collector.
  // Without staticpro, a string held only by one of them could be freed while it is still needed
  // as help or for the comparison in update_mouse_position.
  help_echo_string = help_echo_window = help_echo_object = Qnil;
  previous_help_echo_string = Qnil;
  help_echo_pos = -1;
  staticpro (&help_echo_string);
  staticpro (&help_echo_window);
  staticpro (&help_echo_object);
  staticpro (&previous_help_echo_string);
  defsubr (&Sdisplay__update_for_mouse_movement);
  defsubr (&Slookup_image_map);
}
