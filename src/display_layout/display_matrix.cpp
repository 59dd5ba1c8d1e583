// Glyph matrices in their two regimes: text frames have pools, frame
// matrices and window sub-matrices whose rows point into them; graphical
// frames have matrices per window, each row owning its glyph array.  Also
// the row operations the display code shares.  Glyph storage never moves once allocated for a
// row: making a row current or moving it exchanges pointers.

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "display_layout/glyph_matrix.h"
#include "command_loop/keyboard.h"
#include "display_layout/window_box.h"
#include "faces_fonts/font.h"
#include "faces_fonts/font_driver.h"
#include "frames_windows/window.h"
#include "terminals/terminal.h"

// A space in the default face at no position.
static glyph
make_space_glyph (void)
{
  // With no object and position -1, increment_matrix_positions passes this glyph by, so padding
  // never acquires a buffer position.
  glyph g {};
  g.type = CHAR_GLYPH;
  g.u.ch = ' ';
  g.face_id = 0;
  g.charpos = -1;
  g.object = Qnil;
  g.pixel_width = 1;
  return g;
}

glyph space_glyph = make_space_glyph ();
// While this is set, make_current and mirrored_line_dance carry changes to this frame's current
// matrix over to its windows' matrices. free_glyphs resets it when that frame's matrices go away.
struct frame *frame_matrix_frame;
// Read before the screen's contents are kept across a new layout: unless the last display was
// completed, the current matrix cannot stand for what is on the screen.
bool display_completed;

// Row copies up to this many live on the stack.
constexpr int ROW_COPY_STACK_LIMIT = 64;
// A matrix has at most this many rows.
constexpr int64_t MAX_MATRIX_ROWS = INT32_MAX;

// ---- Walking window trees ----

static bool
leaf_window_p (struct window *w)
{
  // The `buffer' slot of an inner window holds its first child window instead of a buffer, which
  // is also how for_each_leaf descends.
  return !WINDOWP (w->buffer);
}

// Call FN on every leaf window of the tree at W and its following
// siblings, in tree order.
template <typename Fn>
static void
for_each_leaf (lisp_value window, Fn &&fn)
{
  // Since siblings are followed at the top level too, a caller that passes an inner or leaf window
  // also reaches the windows after it on the same chain.
  for (; WINDOWP (window); window = XWINDOW (window)->next)
    {
      struct window *w = XWINDOW (window);
      if (leaf_window_p (w))
        fn (w);
      else
        for_each_leaf (w->buffer, fn);
    }
}

// Every leaf window of F: the root tree and a mini-window of its own.
template <typename Fn>
static void
for_each_frame_leaf (struct frame *f, Fn &&fn)
{
  for_each_leaf (f->root_window, fn);
  if (WINDOWP (f->minibuffer_window) && XWINDOW (f->minibuffer_window)->frame == make_lisp_ptr (f, Lisp_Vectorlike))
    {
      // The mini-window follows the root window as its sibling; walk it
      // only when it is not on that chain.
      bool seen = false;
      for (lisp_value w = f->root_window; WINDOWP (w); w = XWINDOW (w)->next)
        if (EQ (w, f->minibuffer_window))
          seen = true;
      // Visiting a window twice would do harm, not just waste time: mirror_make_current swaps
      // storage, and a second swap would undo the first.
      if (!seen)
        fn (XWINDOW (f->minibuffer_window));
    }
}

// ---- Rows ----

void
clear_glyph_row (glyph_row *row)
{
  // The area pointers are a row's hold on its glyph storage, so they are saved across the wipe.
  // Counts, hash and flags become zero, which leaves the row disabled and empty.
  glyph *start[LAST_AREA + 1];
  memcpy (start, row->area_start, sizeof start);
  memset (static_cast<void *> (row), 0, sizeof *row);
  memcpy (row->area_start, start, sizeof start);
}

// Exchange the storage of A and B: pointers, counts and hashes.
static void
swap_glyph_pointers (glyph_row *a, glyph_row *b)
{
  // The hash describes the glyphs, so it travels with them. No glyph is copied, and each array
  // still has exactly one owner afterwards.
  std::swap (a->area_start, b->area_start);
  std::swap (a->area_used, b->area_used);
  std::swap (a->contents_hash, b->contents_hash);
}

// Copy every field of FROM from `x' on to TO.
static void
copy_row_except_pointers (glyph_row *to, glyph_row *from)
{
  // Relies on the field order of glyph_row: pointers, counts and hash have to come before `x'. A
  // pointer placed after it would be copied, and two rows would then claim the same storage.
  constexpr size_t off = offsetof (glyph_row, x);
  memcpy (reinterpret_cast<char *> (to) + off, reinterpret_cast<char *> (from) + off,
          sizeof *to - off);
}

// TO takes over FROM's glyphs and attributes, while FROM receives TO's old storage in exchange.
// FROM keeps its other fields, which no longer describe the glyphs it now holds, so it must be
// prepared again before it is used for display.
void
assign_row (glyph_row *to, glyph_row *from)
{
  swap_glyph_pointers (to, from);
  copy_row_except_pointers (to, from);
}

void
blank_row (struct window *w, glyph_row *row, int y)
{
  struct frame *f = WINDOW_XFRAME (w);
  clear_glyph_row (row);
  row->y = y;
  row->ascent = row->ink_ascent = 0;
  row->height = row->ink_height = f->line_height;
  row->visible_height = row_visible_height (w, y, row->height);
  row->enabled = true;
}

// The part of a row at Y that lies between the tab and header lines and the bottom of the text.
// With the top at 20, a 16-pixel row at y 10 loses 10 and shows 6. A row wholly outside would come
// out negative and is given 0.
int
row_visible_height (struct window *w, int y, int height)
{
  int top = (window_wants_tab_line (w) ? current_tab_line_height (w) : 0)
            + (window_wants_header_line (w) ? current_header_line_height (w) : 0);
  int bottom = window_text_bottom_y (w);
  int visible = height;
  if (y < top)
    visible -= top - y;
  if (y + height > bottom)
    visible -= y + height - bottom;
  return std::max (visible, 0);
}

// Whether W's matrix row I is a full-width line (mode, tab or header).
static bool
full_width_row_p (struct window *w, glyph_matrix *m, int i, int nrows)
{
  // Rows of a frame matrix (no window) have no margins. In a window the mode line is the last row,
  // the tab line the first, and the header line comes first or, below a tab line, second.
  return !w || (i == nrows - 1 && window_wants_mode_line (w)) || (i == 0 && m->has_tab_line)
         || (i == (m->has_tab_line ? 1 : 0) && m->has_header_line);
}

// Lay out ROW's areas from START over WIDTH glyphs.
static void
set_row_areas (struct window *w, glyph_matrix *m, glyph_row *row, glyph *start, int width,
               bool full_width)
{
  // Each area ends where the next one starts, so a margin is emptied by giving it the start of its
  // neighbour; that is how full-width rows get all of WIDTH as text.
  row->area_start[LEFT_MARGIN_AREA] = start;
  row->area_start[LAST_AREA] = start + width;
  if (full_width)
    {
      row->area_start[TEXT_AREA] = start;
      row->area_start[RIGHT_MARGIN_AREA] = start + width;
      return;
    }
  row->area_start[TEXT_AREA] = start + m->left_margin_glyphs;
  // On a text frame a window with another to its right gives up one more glyph of text at its
  // right edge. For width 80 and margins of 2 and 3, text starts at 2 and the right margin at 77,
  // or at 76 in that case.
  glyph *right = start + width - m->right_margin_glyphs;
  if (w && !FRAME_WINDOW_P (WINDOW_XFRAME (w)) && !window_rightmost_p (w)
      && m->right_margin_glyphs > 0)
    right--;
  row->area_start[RIGHT_MARGIN_AREA] = right;
}

// Readies a row of the desired matrix for output. A disabled row is emptied, keeping only its
// storage and its direction; an enabled one keeps what it already shows. The areas are then set
// for the kind of line the row is about to hold.
void
prepare_desired_row (struct window *w, glyph_row *row, bool mode_line_p)
{
  if (!row->enabled)
    {
      bool reversed = row->reversed;
      clear_glyph_row (row);
      row->enabled = true;
      row->reversed = reversed;
    }
  if (mode_line_p)
    {
      if (w->left_margin_cols > 0)
        row->area_start[TEXT_AREA] = row->area_start[LEFT_MARGIN_AREA];
      if (w->right_margin_cols > 0)
        row->area_start[RIGHT_MARGIN_AREA] = row->area_start[LAST_AREA];
      return;
    }
  // The same record may have served as a mode line before, with its margins folded away, so the
  // margins are laid out again. The arithmetic must match set_row_areas.
  glyph_matrix *m = w->desired_matrix;
  glyph *start = row->area_start[LEFT_MARGIN_AREA];
  if (row->area_start[TEXT_AREA] != start + m->left_margin_glyphs)
    row->area_start[TEXT_AREA] = start + m->left_margin_glyphs;
  glyph *right = row->area_start[LAST_AREA] - m->right_margin_glyphs;
  if (m->right_margin_glyphs > 0 && !FRAME_WINDOW_P (WINDOW_XFRAME (w)) && !window_rightmost_p (w))
    right--;
  row->area_start[RIGHT_MARGIN_AREA] = right;
}

// Pads the text area up to UPTO glyphs and does nothing to a row that is already that long. The
// caller must see to it that the area has room for UPTO glyphs, as no limit is checked here.
void
fill_up_frame_row_with_spaces (glyph_row *row, int upto)
{
  int i = row->area_used[TEXT_AREA];
  glyph *g = row->area_start[TEXT_AREA];
  for (; i < upto; i++)
    g[i] = space_glyph;
  row->area_used[TEXT_AREA] = int16_t (std::max<int> (i, row->area_used[TEXT_AREA]));
}

// The glyph fields that show on screen agree.
bool
glyph_equal_p (const glyph &a, const glyph &b)
{
  // Buffer position and object are left out of the comparison, so the same text drawn from another
  // place counts as equal and need not be drawn again. The slices matter only for images and
  // compositions.
  if (a.type != b.type || a.u.val != b.u.val || a.face_id != b.face_id || a.padding_p != b.padding_p
      || a.left_box_line_p != b.left_box_line_p || a.right_box_line_p != b.right_box_line_p
      || a.voffset != b.voffset || a.pixel_width != b.pixel_width)
    return false;
  if (a.type == IMAGE_GLYPH)
    return memcmp (&a.slice.img, &b.slice.img, sizeof a.slice.img) == 0;
  if (a.type == COMPOSITE_GLYPH)
    return a.slice.cmp.from == b.slice.cmp.from && a.slice.cmp.to == b.slice.cmp.to;
  return true;
}

// Whether two rows would look the same on the screen. Different hashes settle it cheaply; equal
// hashes prove nothing, so the glyphs and then the row's own attributes are compared too.
bool
row_equal_p (glyph_row *a, glyph_row *b, bool mouse_face_p)
{
  if (a == b)
    return true;
  if (row_contents_hash (a) != row_contents_hash (b))
    return false;
  if (mouse_face_p && a->mouse_face != b->mouse_face)
    return false;
  for (int area = LEFT_MARGIN_AREA; area < LAST_AREA; area++)
    {
      if (a->area_used[area] != b->area_used[area])
        return false;
      for (int k = 0; k < a->area_used[area]; k++)
        if (!glyph_equal_p (a->area_start[area][k], b->area_start[area][k]))
          return false;
    }
  return a->extends_face == b->extends_face && a->cursor_in_fringe == b->cursor_in_fringe
         && a->left_fringe_bitmap == b->left_fringe_bitmap
         && a->right_fringe_bitmap == b->right_fringe_bitmap
         && a->left_fringe_face == b->left_fringe_face
         && a->right_fringe_face == b->right_fringe_face
         && a->left_fringe_offset == b->left_fringe_offset
         && a->right_fringe_offset == b->right_fringe_offset
         && a->fringe_periodic == b->fringe_periodic
         && a->overlay_arrow_bitmap == b->overlay_arrow_bitmap
         && a->exact_window_width == b->exact_window_width && a->overlapped == b->overlapped
         && (a->continuation_width > 0) == (b->continuation_width > 0)
         && a->reversed == b->reversed && a->x == b->x && a->ascent == b->ascent
         && a->ink_ascent == b->ink_ascent && a->ink_height == b->ink_height
         && a->visible_height == b->visible_height;
}

// ---- Clearing ----

void
clear_glyph_matrix_rows (glyph_matrix *m, int start, int end)
{
  // Disabling a row marks its contents as not valid but leaves glyphs, counts and hash where they
  // are, which makes clearing cheap. The check is against the allocated rows, as rows beyond those
  // in use may be cleared as well.
  eassert (0 <= start && start <= end && end <= m->rows_allocated);
  for (int i = start; i < end; i++)
    m->rows[i].enabled = false;
}

void
clear_glyph_matrix (glyph_matrix *m)
{
  if (!m)
    return;
  clear_glyph_matrix_rows (m, 0, m->nrows);
  m->no_scrolling = false;
}

// Forgets what the screen shows, for the frame matrix, the tab bar and each window. The tab-bar
// window is not part of the window tree and so needs a step of its own, here as elsewhere.
void
clear_current_matrices (struct frame *f)
{
  clear_glyph_matrix (f->current_matrix);
  if (WINDOWP (f->tab_bar_window))
    clear_glyph_matrix (XWINDOW (f->tab_bar_window)->current_matrix);
  for_each_frame_leaf (f, [] (struct window *w) {
    clear_glyph_matrix (w->current_matrix);
    // The recorded window end was derived from the rows just cleared.
    w->window_end_valid = false;
  });
}

void
clear_desired_matrices (struct frame *f)
{
  clear_glyph_matrix (f->desired_matrix);
  if (WINDOWP (f->tab_bar_window))
    clear_glyph_matrix (XWINDOW (f->tab_bar_window)->desired_matrix);
  for_each_frame_leaf (f, [] (struct window *w) { clear_glyph_matrix (w->desired_matrix); });
}

// ---- Row and matrix operations ----

// Reverse the row records [FIRST, LAST) in place.
static void
reverse_rows (glyph_matrix *m, int first, int last)
{
  std::reverse (m->rows + first, m->rows + last);
}

// Moves the rows [FIRST, LAST) round by BY places, up when negative, with three reversals and no
// scratch space. For A B C D and -1: reversing A alone and then B C D gives A D C B, and reversing
// the whole gives B C D A. Rows that leave at one end come back at the other, so no glyph storage
// is lost.
void
rotate_matrix (glyph_matrix *m, int first, int last, int by)
{
  eassert (0 <= first && first <= last && last <= m->nrows);
  if (by < 0)
    {
      int k = -by;
      eassert (k <= last - first);
      reverse_rows (m, first, first + k);
      reverse_rows (m, first + k, last);
      reverse_rows (m, first, last);
    }
  else if (by > 0)
    {
      eassert (by <= last - first);
      reverse_rows (m, last - by, last);
      reverse_rows (m, first, last - by);
      reverse_rows (m, first, last);
    }
}

static void
shift_display_position (display_position *p, ptrdiff_t delta, ptrdiff_t delta_bytes)
{
  p->pos.charpos += delta;
  p->pos.bytepos += delta_bytes;
}

// Adjusts rows for text inserted or deleted before them. The row positions move even in disabled
// rows; the glyph positions move only in enabled ones, where the counts can be relied on.
void
increment_matrix_positions (glyph_matrix *m, int start, int end, ptrdiff_t delta,
                            ptrdiff_t delta_bytes)
{
  eassert (0 <= start && start <= end && end <= m->nrows);
  for (int i = start; i < end; i++)
    {
      glyph_row *row = m->rows + i;
      shift_display_position (&row->start, delta, delta_bytes);
      shift_display_position (&row->end, delta, delta_bytes);
      row->min_pos.charpos += delta;
      row->min_pos.bytepos += delta_bytes;
      row->max_pos.charpos += delta;
      row->max_pos.bytepos += delta_bytes;
      if (!row->enabled)
        continue;
      for (int area = LEFT_MARGIN_AREA; area < LAST_AREA; area++)
        for (int k = 0; k < row->area_used[area]; k++)
          {
            glyph &g = row->area_start[area][k];
            // Glyphs from strings hold positions in their string, and padding has none above zero;
            // neither moves with the buffer text.
            if (BUFFERP (g.object) && g.charpos > 0)
              g.charpos += delta;
          }
      // The line-end glyph of an empty line.
      if (row->area_used[TEXT_AREA] == 0 && row->displays_text)
        {
          glyph &g = row->area_start[TEXT_AREA][0];
          if (BUFFERP (g.object) && g.charpos > 0)
            g.charpos += delta;
        }
    }
}

void
shift_glyph_matrix (struct window *w, glyph_matrix *m, int start, int end, int dy)
{
  eassert (0 <= start && start <= end && end <= m->nrows);
  for (int i = start; i < end; i++)
    {
      glyph_row *row = m->rows + i;
      // The visible height depends on y, so it is worked out again after the move and in this
      // order.
      row->y += dy;
      row->visible_height = row_visible_height (w, row->y, row->height);
      if (row->fringe_periodic)
        row->redraw_fringes = true;
    }
}

// Frame row R of F was made current: its windows' current rows follow.
static void
mirror_make_current (struct frame *f, int r)
{
  // The frame rows have just exchanged storage between the desired and the current pool. Window
  // rows point into the same storage, so they have to make the same exchange or they would show
  // the other matrix's glyphs.
  for_each_frame_leaf (f, [r] (struct window *w) {
    glyph_matrix *d = w->desired_matrix, *c = w->current_matrix;
    if (!d || !c || r < d->matrix_y || r >= d->matrix_y + d->matrix_h)
      return;
    // Frame row R as a row of this window: with the window's matrix starting at 10, row 12 is its
    // row 2.
    int k = r - d->matrix_y;
    if (k >= c->nrows || k >= d->nrows)
      return;
    glyph_row *dr = d->rows + k, *cr = c->rows + k;
    // A disabled desired row has no attributes worth copying, but the pointers must still change
    // places.
    if (dr->enabled)
      assign_row (cr, dr);
    else
      swap_glyph_pointers (cr, dr);
    cr->enabled = true;
    if (cr->mode_line)
      cr->y = k;
  });
}

// Makes desired row INDEX the current one after it has been written to the screen. The storage is
// exchanged, so the desired row is left holding the old glyphs. When the matrix is that of
// frame_matrix_frame, its windows follow.
void
make_current (glyph_matrix *desired, glyph_matrix *current, int index)
{
  glyph_row *d = desired->rows + index, *c = current->rows + index;
  // Hashed now, while the row holds what the screen will show.
  row_contents_hash (d);
  // assign_row would overwrite this flag. It tells of the highlight on the current row and so is
  // kept from there.
  bool mouse_face = c->mouse_face;
  assign_row (c, d);
  c->enabled = true;
  c->mouse_face = mouse_face;
  if (frame_matrix_frame && current == frame_matrix_frame->current_matrix)
    mirror_make_current (frame_matrix_frame, index);
}

// The window among W, its subtree and its later siblings whose lines include frame row ROW. Null
// when none does, as for the lines above the windows, or when the window there has no current
// matrix yet.
struct window *
frame_row_to_window (struct window *w, int row)
{
  struct window *found = nullptr;
  for_each_leaf (make_lisp_ptr (w, Lisp_Vectorlike), [&] (struct window *leaf) {
    glyph_matrix *m = leaf->current_matrix;
    if (!found && m && row >= leaf->top_line && row < leaf->top_line + leaf->total_lines)
      found = leaf;
  });
  return found;
}

// Looks at W's subtree and at the siblings after W, so passing the root window covers all windows
// on its chain.
bool
showing_window_margins_p (struct window *w)
{
  bool shown = false;
  for_each_leaf (make_lisp_ptr (w, Lisp_Vectorlike), [&] (struct window *leaf) {
    if (leaf->left_margin_cols > 0 || leaf->right_margin_cols > 0)
      shown = true;
  });
  return shown;
}

// Scratch copies of rows: on the stack when few, else on the heap (a
// signal that unwinds through the user frees it with the frame).
class row_copy
{
public:
  explicit row_copy (int n)
  {
    // 64 rows still fit in the stack array and 65 go to the heap. Only row records are held, not
    // glyphs: a copy shares its glyph pointers with the original.
    if (n > ROW_COPY_STACK_LIMIT)
      heap_.reset (new glyph_row[n]);
  }
  glyph_row *rows () { return heap_ ? heap_.get () : stack_; }
  bool on_heap () const { return heap_ != nullptr; }

private:
  glyph_row stack_[ROW_COPY_STACK_LIMIT];
  std::unique_ptr<glyph_row[]> heap_;
};

// Point each current row of W back at its frame row.
static void
sync_window_with_frame_matrix_rows (struct window *w)
{
  // After rows have moved between windows their pointers lead to storage laid out for another
  // column range. They are rebuilt from the frame row at the same height plus this window's
  // column, with its own margins.
  struct frame *f = WINDOW_XFRAME (w);
  glyph_matrix *m = w->current_matrix;
  for (int i = 0; i < m->nrows; i++)
    {
      glyph_row *frow = f->current_matrix->rows + m->matrix_y + i;
      set_row_areas (w, m, m->rows + i, frow->area_start[LEFT_MARGIN_AREA] + m->matrix_x,
                     m->matrix_w, full_width_row_p (w, m, i, m->nrows));
    }
}

// Test seam: called once the frame rows are permuted, before the windows
// follow; a hook that signals shows that the scratch rows are released.
void (*mirrored_line_dance_hook) (void);

void
mirrored_line_dance (glyph_matrix *m, int unchanged_at_top, int nlines, int *copy_from,
                     char *retained)
{
  eassert (unchanged_at_top >= 0 && unchanged_at_top + nlines <= m->nrows);
  {
    // All old rows are saved first, because a row is often overwritten before it is needed as a
    // source. The inner block releases this copy before the windows are dealt with.
    row_copy old (nlines);
    memcpy (static_cast<void *> (old.rows ()), m->rows + unchanged_at_top,
            nlines * sizeof (glyph_row));
    for (int i = 0; i < nlines; i++)
      {
        glyph_row *to = m->rows + unchanged_at_top + i;
        bool enabled = to->enabled;
        *to = old.rows ()[copy_from[i]];
        // The destination keeps its own enabled state; the source only decides whether that may
        // stay on.
        to->enabled = enabled;
        if (!retained[copy_from[i]])
          to->enabled = false;
      }
    if (mirrored_line_dance_hook)
      mirrored_line_dance_hook ();
  }

  struct frame *f = frame_matrix_frame;
  if (!f || m != f->current_matrix)
    return;
  for_each_frame_leaf (f, [&] (struct window *w) {
    glyph_matrix *wm = w->current_matrix;
    if (!wm)
      return;
    row_copy old (wm->nrows);
    memcpy (static_cast<void *> (old.rows ()), wm->rows, wm->nrows * sizeof (glyph_row));
    bool sync = false;
    for (int i = 0; i < nlines; i++)
      {
        // Both ends of the move are turned into row numbers of this window, and either may lie
        // outside it. Three cases need work: a move within the window, a row coming in, and a row
        // going out.
        int to = unchanged_at_top + i - wm->matrix_y;
        int from = unchanged_at_top + copy_from[i] - wm->matrix_y;
        bool to_inside = to >= 0 && to < wm->matrix_h && to < wm->nrows;
        bool from_inside = from >= 0 && from < wm->matrix_h && from < wm->nrows;
        if (to_inside && from_inside)
          {
            // Within one window the whole record can move, pointers included, since the frame row
            // and its storage made the same move.
            glyph_row *dst = wm->rows + to;
            bool enabled = dst->enabled;
            *dst = old.rows ()[from];
            dst->enabled = enabled && retained[copy_from[i]];
          }
        else if (to_inside)
          {
            // The row comes from another window. Only its attributes are taken over; its area
            // pointers fit that window's columns and margins, and the sync below supplies the
            // right ones.
            struct window *other
              = frame_row_to_window (XWINDOW (f->root_window), unchanged_at_top + copy_from[i]);
            // A mini-window that is not on the root window's chain is not found from the root, so
            // it is tried separately.
            if (!other && WINDOWP (f->minibuffer_window))
              other = frame_row_to_window (XWINDOW (f->minibuffer_window),
                                           unchanged_at_top + copy_from[i]);
            if (other && other->current_matrix)
              {
                glyph_row *src = other->current_matrix->rows
                                 + (unchanged_at_top + copy_from[i] - other->current_matrix->matrix_y);
                copy_row_except_pointers (wm->rows + to, src);
              }
            if (!retained[copy_from[i]])
              wm->rows[to].enabled = false;
            sync = true;
          }
        else if (from_inside)
          sync = true;
      }
    // The sync waits until the loop is done, as it lays out all rows of the window anew.
    if (sync)
      sync_window_with_frame_matrix_rows (w);
  });
}

// ---- Allocation ----

static glyph_matrix *
new_glyph_matrix (glyph_pool *pool)
{
  auto *m = static_cast<glyph_matrix *> (xzalloc (sizeof (glyph_matrix)));
  // The pool also tells the two kinds of matrix apart: a null pool means that the rows own their
  // glyph arrays. It has to be right from the start, since freeing and layout both go by it.
  m->pool = pool;
  return m;
}

static void
free_glyph_matrix (glyph_matrix *m)
{
  // Null is accepted, so callers need not know whether a window ever got its matrices. The loop
  // runs over the allocated rows, because rows no longer in use still own their arrays.
  if (!m)
    return;
  // A window-based matrix owns its rows' glyphs; a frame-based one only
  // points into its pool.
  if (!m->pool)
    for (int64_t i = 0; i < m->rows_allocated; i++)
      xfree (m->rows[i].area_start[LEFT_MARGIN_AREA]);
  xfree (m->rows);
  xfree (m);
}

static glyph_pool *
new_glyph_pool (void)
{
  return static_cast<glyph_pool *> (xzalloc (sizeof (glyph_pool)));
}

static void
free_glyph_pool (glyph_pool *pool)
{
  if (!pool)
    return;
  xfree (pool->glyphs);
  xfree (pool);
}

// Make POOL serve a matrix of DIM; true when its size changed.  Glyph
// storage only grows.
static bool
realloc_glyph_pool (glyph_pool *pool, matrix_dim dim)
{
  // The storage grows only when the dimensions do, so a true result covers each case in which the
  // glyphs may have moved. The caller then has to lay out the matrices again, as the old row
  // pointers may be stale.
  bool changed = !pool->glyphs || pool->nrows != dim.height || pool->ncolumns != dim.width;
  int64_t needed = int64_t (dim.width) * dim.height;
  if (needed > pool->allocated)
    {
      glyph *g = static_cast<glyph *> (xnrealloc (pool->glyphs, needed, sizeof (glyph)));
      // Only the added part is cleared; the glyphs already there survive the growth.
      memset (static_cast<void *> (g + pool->allocated), 0,
              (needed - pool->allocated) * sizeof (glyph));
      pool->glyphs = g;
      pool->allocated = needed;
    }
  pool->nrows = dim.height;
  pool->ncolumns = dim.width;
  return changed;
}

// Turns a margin in columns into glyphs in proportion to the row: 2 columns of 80 in a 164-glyph
// row give 4. The margin is held below half the window, so 8 columns in a window of 10 count as 4.
// A margin that was asked for gets at least one glyph.
static int
margin_glyphs_to_reserve (struct window *w, int total_glyphs, int margin)
{
  if (margin <= 0)
    return 0;
  int ncols = w->total_cols;
  if (ncols <= 0)
    return 1;
  double d = std::min (ncols / 2 - 1, margin);
  return std::max (1, int (double (total_glyphs) / ncols * d));
}

// Lay out the areas of every allocated row of window-based matrix M of W,
// each row's glyph array reallocated to WIDTH glyphs.
static void
realloc_window_rows (struct window *w, glyph_matrix *m, int width)
{
  // Rows beyond those in use are resized as well, so that they can be taken into use later without
  // another allocation. A new row starts with a null pointer, which the reallocation treats as
  // nothing allocated yet.
  int64_t nrows = m->rows_allocated;
  for (int64_t i = 0; i < nrows; i++)
    {
      glyph_row *row = m->rows + i;
      auto *g = static_cast<glyph *> (xnrealloc (row->area_start[LEFT_MARGIN_AREA], width,
                                                 sizeof (glyph)));
      set_row_areas (w, m, row, g, width, full_width_row_p (w, m, int (i), m->nrows));
    }
}

// (Re)lay out matrix M of W (null: a frame matrix) over DIM: at (X, Y) of
// its pool when M is frame-based, in rows of its own when window-based.
static void
adjust_glyph_matrix (struct window *w, glyph_matrix *m, int x, int y, matrix_dim dim)
{
  // A frame matrix has no window to take box sizes and margins from, so it must have a pool. A
  // window's matrix may be of either kind.
  bool window_based = !m->pool;
  eassert (w || !window_based);
  bool header_changed = false, tab_changed = false;
  int box_width = 0, box_height = 0;
  if (w)
    {
      box_width = window_box_width (w, ANY_AREA);
      box_height = window_box_height (w);
      bool tab = window_wants_tab_line (w), header = window_wants_header_line (w);
      // The old flags are compared before they are replaced. They must hold the new state by the
      // time full_width_row_p reads them for the row layout below.
      tab_changed = m->has_tab_line != tab;
      header_changed = m->has_header_line != header;
      m->has_tab_line = tab;
      m->has_header_line = header;
    }
  int left = w ? margin_glyphs_to_reserve (w, dim.width, w->left_margin_cols) : 0;
  int right = w ? margin_glyphs_to_reserve (w, dim.width, w->right_margin_cols) : 0;
  bool margins_changed = left != m->left_margin_glyphs || right != m->right_margin_glyphs;

  // A graphical window that neither moved nor changed keeps its rows and
  // what they show.
  if (window_based && m->rows && !margins_changed && !tab_changed && !header_changed
      && !WINDOW_XFRAME (w)->fonts_changed && m->nrows == dim.height && m->matrix_w == dim.width
      && m->window_pixel_left == w->pixel_left && m->window_pixel_top == w->pixel_top
      && m->window_height == box_height && m->window_width == box_width
      && m->window_vscroll == w->vscroll)
    return;

  int64_t old_allocated = m->rows_allocated;
  int old_nrows = m->nrows;
  if (dim.height > m->rows_allocated)
    {
      if (dim.height > MAX_MATRIX_ROWS)
        memory_full (SIZE_MAX);
      // The row array only grows. Zeroed new rows are disabled and have null glyph pointers, which
      // both the reallocation and the freeing of their glyphs depend on.
      m->rows = static_cast<glyph_row *> (xnrealloc (m->rows, dim.height, sizeof (glyph_row)));
      memset (static_cast<void *> (m->rows + m->rows_allocated), 0,
              (dim.height - m->rows_allocated) * sizeof (glyph_row));
      m->rows_allocated = dim.height;
    }
  bool rows_added = m->rows_allocated != old_allocated;

  // Stored before any row is laid out, because set_row_areas reads the margins from the matrix.
  m->left_margin_glyphs = left;
  m->right_margin_glyphs = right;
  if (window_based)
    {
      // A graphical window that only got narrower keeps its wider glyph arrays, which spares a
      // reallocation of each row.
      if (rows_added || tab_changed || header_changed || margins_changed
          || dim.width > m->matrix_w)
        {
          // The full-width rows follow the number of rows in use.
          m->nrows = dim.height;
          realloc_window_rows (w, m, dim.width);
        }
      // When the number of rows changes, the former last row may become a text row and must not go
      // on being taken for the mode line.
      if (m == w->current_matrix && old_nrows != dim.height && old_nrows > 0
          && old_nrows - 1 < m->rows_allocated)
        m->rows[old_nrows - 1].mode_line = false;
    }
  else
    for (int i = 0; i < dim.height; i++)
      {
        glyph *start = m->pool->glyphs + int64_t (y + i) * m->pool->ncolumns + x;
        set_row_areas (w, m, m->rows + i, start, dim.width, full_width_row_p (w, m, i, dim.height));
      }
  m->nrows = dim.height;
  if (!w)
    {
      m->matrix_x = x, m->matrix_y = y, m->matrix_w = dim.width, m->matrix_h = dim.height;
      return;
    }

  if (m == w->current_matrix)
    {
      // With the same width, place and special lines, a change of height alone leaves the upper
      // rows valid. Any other change clears the whole current matrix.
      if (!margins_changed && !tab_changed && !header_changed && !rows_added
          && m->matrix_w == dim.width && m->window_pixel_left == w->pixel_left
          && m->window_pixel_top == w->pixel_top && m->window_width == box_width)
        {
          // Rows above the window's new bottom still show what they did.
          int i = 0;
          for (; i < m->nrows; i++)
            {
              glyph_row *row = m->rows + i;
              if (!row->enabled)
                break;
              // The row that reaches the bottom is kept and those after it are cleared. In a box
              // of 100 pixels with rows of 16, row 6 ends at 112, so rows 0 to 6 stay and clearing
              // starts at 7.
              if (MATRIX_ROW_BOTTOM_Y (row) >= box_height)
                {
                  i++;
                  break;
                }
            }
          // Some rows are about to be cleared, and the recorded window end may have been on one of
          // them.
          if (i < m->nrows)
            w->window_end_valid = false;
          clear_glyph_matrix_rows (m, i, m->nrows);
        }
      else
        clear_glyph_matrix_rows (m, 0, m->nrows);
      if (window_based && window_wants_mode_line (w))
        w->update_mode_line = true;
    }
  else
    clear_glyph_matrix_rows (m, 0, m->nrows);

  // Recorded last, after the comparisons with the old values above. The next call compares against
  // these to tell whether it can return early.
  m->matrix_x = x, m->matrix_y = y, m->matrix_w = dim.width, m->matrix_h = dim.height;
  m->window_pixel_left = w->pixel_left;
  m->window_pixel_top = w->pixel_top;
  m->window_height = box_height;
  m->window_width = box_width;
  m->window_vscroll = w->vscroll;
}

// Lays out the windows of one sibling chain from (X, Y) and returns the size they take together.
// With dim_only it measures and reports but lays nothing out, so that the pools can be sized
// first. CHANGE gathers bit 1 when matrices were created and bit 2 when a place, size or margin
// differs from what the matrix has recorded.
matrix_dim
allocate_matrices_for_frame_redisplay (lisp_value window, int x, int y, bool dim_only,
                                       int *change)
{
  int x0 = x, y0 = y;
  matrix_dim total = { 0, 0 };
  // Siblings lie side by side when their parent is horizontal. A chain without a parent, such as
  // root window and mini-window, is stacked.
  bool horizontal = false;
  if (WINDOWP (window) && WINDOWP (XWINDOW (window)->parent))
    horizontal = XWINDOW (XWINDOW (window)->parent)->horizontal;
  for (; WINDOWP (window); window = XWINDOW (window)->next)
    {
      struct window *w = XWINDOW (window);
      struct frame *f = WINDOW_XFRAME (w);
      matrix_dim dim;
      if (leaf_window_p (w))
        {
          if (!w->desired_matrix)
            {
              // The frame's pools must exist by now: a matrix made with a null pool would be taken
              // for one that owns its glyphs.
              w->desired_matrix = new_glyph_matrix (f->desired_pool);
              w->current_matrix = new_glyph_matrix (f->current_pool);
              *change |= 1;
            }
          dim = { w->total_cols, w->total_lines };
          glyph_matrix *d = w->desired_matrix;
          if (d->matrix_x != x || d->matrix_y != y || d->matrix_w != dim.width
              || d->matrix_h != dim.height
              || d->left_margin_glyphs != margin_glyphs_to_reserve (w, dim.width, w->left_margin_cols)
              || d->right_margin_glyphs != margin_glyphs_to_reserve (w, dim.width, w->right_margin_cols))
            *change |= 2;
          if (!dim_only)
            {
              adjust_glyph_matrix (w, w->desired_matrix, x, y, dim);
              adjust_glyph_matrix (w, w->current_matrix, x, y, dim);
            }
        }
      else
        dim = allocate_matrices_for_frame_redisplay (w->buffer, x, y, dim_only, change);

      // Along the direction of the chain the sizes add up, across it the largest counts. Two
      // windows of 40 by 20 take 80 by 20 side by side and 40 by 40 when stacked.
      if (horizontal)
        {
          x += dim.width;
          total.width += dim.width;
          total.height = std::max (total.height, dim.height);
        }
      else
        {
          y += dim.height;
          total.height += dim.height;
          total.width = std::max (total.width, dim.width);
        }
    }
  (void) x0, (void) y0;
  return total;
}

// The top-level windows of F: its root tree, then a mini-window of its
// own when that is not on the root's chain.
static matrix_dim
frame_windows_dim (struct frame *f, int top, bool dim_only, int *change)
{
  // The walk follows siblings, so a mini-window on the root's chain is already included; measuring
  // it again would count its lines twice. One off the chain goes directly below the rest.
  matrix_dim dim = allocate_matrices_for_frame_redisplay (f->root_window, 0, top, dim_only, change);
  bool chained = false;
  for (lisp_value w = f->root_window; WINDOWP (w); w = XWINDOW (w)->next)
    chained |= EQ (w, f->minibuffer_window);
  if (!chained && WINDOWP (f->minibuffer_window)
      && XWINDOW (f->minibuffer_window)->frame == make_lisp_ptr (f, Lisp_Vectorlike))
    {
      matrix_dim m = allocate_matrices_for_frame_redisplay (f->minibuffer_window, 0, top + dim.height,
                                                            dim_only, change);
      dim.height += m.height;
      dim.width = std::max (dim.width, m.width);
    }
  return dim;
}

// Keep the screen's contents across a re-layout of F's frame matrices to
// DIM: save the current frame rows, adjust, restore, and let the window
// rows follow.
static void
adjust_frame_matrices_keeping_contents (struct frame *f, matrix_dim dim)
{
  // The glyphs are copied out because the new layout may point the rows at other places in the
  // pool. Rows of a frame matrix have no margins, so the text area is the whole row.
  glyph_matrix *cur = f->current_matrix;
  struct saved_row
  {
    std::unique_ptr<glyph[]> text;
    int16_t used;
    bool enabled;
  };
  std::vector<saved_row> saved (cur->nrows);
  for (int i = 0; i < cur->nrows; i++)
    {
      glyph_row *row = cur->rows + i;
      int16_t n = row->area_used[TEXT_AREA];
      saved[i].used = n;
      saved[i].enabled = row->enabled;
      saved[i].text.reset (new glyph[std::max<int> (n, 1)]);
      memcpy (static_cast<void *> (saved[i].text.get ()), row->area_start[TEXT_AREA],
              n * sizeof (glyph));
    }
  adjust_glyph_matrix (nullptr, f->desired_matrix, 0, 0, dim);
  adjust_glyph_matrix (nullptr, cur, 0, 0, dim);
  for (int i = 0; i < cur->nrows && i < int (saved.size ()); i++)
    {
      glyph_row *row = cur->rows + i;
      // No more is put back than the row can hold after the new layout.
      int n = std::min<int> (saved[i].used, int (row->area_start[LAST_AREA] - row->area_start[TEXT_AREA]));
      memcpy (static_cast<void *> (row->area_start[TEXT_AREA]), saved[i].text.get (),
              n * sizeof (glyph));
      row->area_used[TEXT_AREA] = int16_t (n);
      row->area_used[LEFT_MARGIN_AREA] = row->area_used[RIGHT_MARGIN_AREA] = 0;
    }
  for_each_frame_leaf (f, [cur] (struct window *w) {
    glyph_matrix *m = w->current_matrix;
    for (int i = 0; i < m->nrows; i++)
      {
        glyph_row *frow = cur->rows + m->matrix_y + i, *row = m->rows + i;
        // A window row is valid when the frame row under it is. Its counts are then set to fill
        // its whole width, since the frame row was: width 80 with margins 2 and 3 leaves 75 for
        // text.
        row->enabled = frow->enabled;
        if (row->enabled)
          {
            row->area_used[LEFT_MARGIN_AREA] = int16_t (m->left_margin_glyphs);
            row->area_used[TEXT_AREA]
              = int16_t (m->matrix_w - m->left_margin_glyphs - m->right_margin_glyphs);
            row->area_used[RIGHT_MARGIN_AREA] = int16_t (m->right_margin_glyphs);
            row->mode_line = row->tab_line = false;
          }
      }
  });
}

// Works in two passes. The first only measures the window tree, since the pools must have their
// size before rows can point into them. The second, made when the pool or a window changed, lays
// out the windows' matrices, and the frame matrices follow. Pools are created first, as new
// matrices take them from the frame.
static void
adjust_frame_glyphs_for_frame_redisplay (struct frame *f)
{
  int top = frame_top_margin_lines (f);
  if (!f->desired_pool)
    {
      f->desired_pool = new_glyph_pool ();
      f->current_pool = new_glyph_pool ();
    }
  if (!f->desired_matrix)
    {
      f->desired_matrix = new_glyph_matrix (f->desired_pool);
      f->current_matrix = new_glyph_matrix (f->current_pool);
    }
  int change = 0;
  matrix_dim dim = frame_windows_dim (f, top, true, &change);
  dim.height += top;
  // Both pools are given the same dimensions each time, so the answer for one holds for the other.
  bool pool_changed = realloc_glyph_pool (f->desired_pool, dim);
  realloc_glyph_pool (f->current_pool, dim);

  if (pool_changed || change)
    {
      frame_windows_dim (f, top, false, &change);
      // The windows do not add up to the size of the frame at this point, so the frame matrices
      // are not laid out over these dimensions. If the pool changed, a full redraw is requested.
      if (dim.width != f->total_cols || dim.height != f->total_lines)
        {
          if (pool_changed)
            f->garbaged = f->redisplay = true;
          return;
        }
      glyph_matrix *cur = f->current_matrix;
      // The old contents are worth keeping only when the screen is known to show them, the size is
      // unchanged and no window has margins. Otherwise the layout starts over and the frame is
      // redrawn in full.
      if (display_completed && !f->garbaged && dim.width == cur->matrix_w
          && dim.height == cur->matrix_h && !showing_window_margins_p (XWINDOW (f->root_window)))
        adjust_frame_matrices_keeping_contents (f, dim);
      else
        {
          adjust_glyph_matrix (nullptr, f->desired_matrix, 0, 0, dim);
          adjust_glyph_matrix (nullptr, f->current_matrix, 0, 0, dim);
          f->garbaged = f->redisplay = true;
        }
    }
  else if (f->output_method != output_initial && !noninteractive_flag
           && (!f->current_matrix->rows || f->current_matrix->nrows == 0
               || !f->desired_matrix->rows || f->desired_matrix->nrows == 0))
    {
      // Nothing changed in the windows, yet the frame matrices have no rows; that can follow from
      // the early return above. They get their layout here.
      adjust_glyph_matrix (nullptr, f->desired_matrix, 0, 0, dim);
      adjust_glyph_matrix (nullptr, f->current_matrix, 0, 0, dim);
      f->garbaged = true;
    }
}

// ---- Window-based matrices (graphical frames) ----

// The size in glyphs of graphical window W's matrices: enough of the
// display's narrowest and lowest glyphs to fill the window, with room for
// the special lines and partly visible glyphs, times the window's scale
// factors, which layout raises when it runs out.
static matrix_dim
window_matrix_dim (struct window *w)
{
  // Dividing by the smallest glyph gives an upper bound on how many fit, rounded up. At 800 pixels
  // and 7 per character that is 115 columns, plus 4 makes 119. The fallback and the lower bound of
  // 1 guard the divisions.
  font_display_info *display = frame_font_display (WINDOW_XFRAME (w));
  int64_t ch_w = std::max (display ? display->smallest_char_width : 1, 1);
  int64_t ch_h = std::max (display ? display->smallest_font_height : 1, 1);
  int64_t pixel_w = std::max (w->pixel_width, 0);
  // Text scrolled out of view by vscroll still needs rows, whichever way it was scrolled.
  int64_t pixel_h = std::max (w->pixel_height, 0) + std::abs (int64_t (w->vscroll));
  int64_t cols = (pixel_w + ch_w - 1) / ch_w * std::max (w->ncols_scale_factor, 1) + 4;
  int64_t rows = (pixel_h + ch_h - 1) / ch_h * std::max (w->nrows_scale_factor, 1) + 5;
  // A row's glyph counts are 16-bit.
  if (cols > INT16_MAX || rows > MAX_MATRIX_ROWS)
    memory_full (SIZE_MAX);
  return { int (cols), int (rows) };
}

// Give leaf window W its two window-based matrices, sized to it now.
static void
allocate_leaf_window_matrices (struct window *w)
{
  // The two matrices are created and freed as a pair, so testing one is enough.
  if (!w->desired_matrix)
    {
      w->desired_matrix = new_glyph_matrix (nullptr);
      w->current_matrix = new_glyph_matrix (nullptr);
    }
  matrix_dim dim = window_matrix_dim (w);
  adjust_glyph_matrix (w, w->desired_matrix, 0, 0, dim);
  adjust_glyph_matrix (w, w->current_matrix, 0, 0, dim);
}

void
allocate_matrices_for_window_redisplay (struct window *w)
{
  // Includes the siblings after W, so a call on the root window reaches the whole chain.
  for_each_leaf (make_lisp_ptr (w, Lisp_Vectorlike), allocate_leaf_window_matrices);
}

// Place F's tab-bar pseudo window over the tab bar and size its matrices;
// the window is made on first use.
static void
adjust_tab_bar_window_glyphs (struct frame *f)
{
  if (!WINDOWP (f->tab_bar_window))
    {
      f->tab_bar_window = make_window ();
      struct window *w = XWINDOW (f->tab_bar_window);
      // The frame has to be set before the matrices are sized, because the sizing looks up the
      // frame through the window.
      w->frame = make_lisp_ptr (f, Lisp_Vectorlike);
      w->pseudo_window_p = true;
    }
  struct window *w = XWINDOW (f->tab_bar_window);
  bool below_tool_bar = !NILP (Vtab_bar_position) && EQ (f->tool_bar_position, Qtop);
  w->pixel_left = 0;
  w->left_col = 0;
  w->pixel_top = f->menu_bar_height + (below_tool_bar ? f->tool_bar_height : 0);
  w->top_line = f->menu_bar_lines + (below_tool_bar ? f->tool_bar_lines : 0);
  w->total_cols = f->total_cols;
  // The bar spans the frame between its inner borders; a frame narrower than those gives 0 instead
  // of a negative width.
  w->pixel_width = std::max (f->pixel_width - 2 * frame_internal_border (f), 0);
  w->total_lines = f->tab_bar_lines;
  w->pixel_height = f->tab_bar_height;
  // Comes last because the matrix dimensions are computed from the pixel sizes set above.
  allocate_leaf_window_matrices (w);
}

// Every window of graphical frame F: its root tree, a mini-window of its
// own off the root's chain, and the tab-bar window.
static void
adjust_frame_glyphs_for_window_redisplay (struct frame *f)
{
  allocate_matrices_for_window_redisplay (XWINDOW (f->root_window));
  for_each_frame_leaf (f, [] (struct window *w) {
    if (!w->desired_matrix)
      allocate_leaf_window_matrices (w);
  });
  adjust_tab_bar_window_glyphs (f);
}

void
adjust_frame_glyphs (struct frame *f)
{
  // Input is held off while rows may point at storage that has just been moved or freed.
  block_input ();
  if (FRAME_WINDOW_P (f))
    adjust_frame_glyphs_for_window_redisplay (f);
  else
    adjust_frame_glyphs_for_frame_redisplay (f);
  // Without this flag free_glyphs passes the frame by, so it is set for both kinds of frame.
  f->glyphs_initialized_p = true;
  unblock_input ();
}

void
free_leaf_window_matrices (struct window *w)
{
  free_glyph_matrix (w->current_matrix);
  free_glyph_matrix (w->desired_matrix);
  // Null pointers make a second call harmless and tell the allocation code to create the pair
  // again.
  w->current_matrix = w->desired_matrix = nullptr;
}

void
free_window_matrices (struct window *w)
{
  // Frees the matrices in W's subtree and also those of the siblings that follow W.
  for_each_leaf (make_lisp_ptr (w, Lisp_Vectorlike), free_leaf_window_matrices);
}

void
free_glyphs (struct frame *f)
{
  // Null and frames without matrices are passed over. The flag is reset first, so a repeated call
  // does nothing.
  if (!f || !f->glyphs_initialized_p)
    return;
  block_input ();
  f->glyphs_initialized_p = false;
  for_each_frame_leaf (f, free_leaf_window_matrices);
  if (WINDOWP (f->tab_bar_window))
    free_leaf_window_matrices (XWINDOW (f->tab_bar_window));
  // The matrices go before the pools, as frame-based rows point into pool storage. On a frame that
  // never had frame matrices or pools these pointers are null, which the freeing functions accept.
  free_glyph_matrix (f->desired_matrix);
  free_glyph_matrix (f->current_matrix);
  f->desired_matrix = f->current_matrix = nullptr;
  free_glyph_pool (f->desired_pool);
  free_glyph_pool (f->current_pool);
  f->desired_pool = f->current_pool = nullptr;
  // Otherwise make_current would go on reading the matrix pointer of a frame that no longer has
  // one.
  if (frame_matrix_frame == f)
    frame_matrix_frame = nullptr;
  unblock_input ();
}

// Releases the glyph storage of each frame on Vframe_list; nothing is counted or reported.
void
check_glyph_memory (void)
{
  for (lisp_value tail = Vframe_list; CONSP (tail); tail = XCDR (tail))
    free_glyphs (XFRAME (XCAR (tail)));
}
