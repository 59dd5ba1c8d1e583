// Fringe bitmaps: the 24 built-in ones and those defined from Lisp, their
// numbers, names and faces.

#include <algorithm>
#include <iterator>
#include <vector>

#include "redisplay_output/fringe.h"
#include "display_layout/display_line.h"
#include "display_layout/glyph_matrix.h"
#include "frames_windows/window.h"
#include "redisplay_output/redisplay_interface.h"

// ---- The built-in bitmaps ----

// Rows as drawn, top first; all are 8 pixels wide.
static unsigned short question_mark_bits[]
  = { 0x3c, 0x7e, 0xc3, 0xc3, 0x0c, 0x18, 0x18, 0x00, 0x18, 0x18 };
static unsigned short exclamation_mark_bits[]
  = { 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x00, 0x18, 0x18 };
static unsigned short left_arrow_bits[] = { 0x18, 0x30, 0x60, 0xfc, 0xfc, 0x60, 0x30, 0x18 };
static unsigned short right_arrow_bits[] = { 0x18, 0x0c, 0x06, 0x3f, 0x3f, 0x06, 0x0c, 0x18 };
static unsigned short up_arrow_bits[] = { 0x18, 0x3c, 0x7e, 0xff, 0x18, 0x18, 0x18, 0x18 };
static unsigned short down_arrow_bits[] = { 0x18, 0x18, 0x18, 0x18, 0xff, 0x7e, 0x3c, 0x18 };
static unsigned short left_curly_arrow_bits[]
  = { 0x3c, 0x7c, 0xc0, 0xe4, 0xfc, 0x7c, 0x3c, 0x7c };
static unsigned short right_curly_arrow_bits[]
  = { 0x3c, 0x3e, 0x03, 0x27, 0x3f, 0x3e, 0x3c, 0x3e };
static unsigned short large_circle_bits[] = { 0x3c, 0x7e, 0xff, 0xff, 0xff, 0xff, 0x7e, 0x3c };
static unsigned short left_triangle_bits[] = { 0x03, 0x0f, 0x1f, 0x3f, 0x3f, 0x1f, 0x0f, 0x03 };
static unsigned short right_triangle_bits[] = { 0xc0, 0xf0, 0xf8, 0xfc, 0xfc, 0xf8, 0xf0, 0xc0 };
static unsigned short top_left_angle_bits[] = { 0xfc, 0xfc, 0xc0, 0xc0, 0xc0, 0xc0, 0xc0, 0x00 };
static unsigned short top_right_angle_bits[] = { 0x3f, 0x3f, 0x03, 0x03, 0x03, 0x03, 0x03, 0x00 };
static unsigned short bottom_left_angle_bits[]
  = { 0x00, 0xc0, 0xc0, 0xc0, 0xc0, 0xc0, 0xfc, 0xfc };
static unsigned short bottom_right_angle_bits[]
  = { 0x00, 0x03, 0x03, 0x03, 0x03, 0x03, 0x3f, 0x3f };
static unsigned short left_bracket_bits[]
  = { 0xfc, 0xfc, 0xc0, 0xc0, 0xc0, 0xc0, 0xc0, 0xc0, 0xfc, 0xfc };
static unsigned short right_bracket_bits[]
  = { 0x3f, 0x3f, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x3f, 0x3f };
static unsigned short filled_rectangle_bits[]
  = { 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe };
static unsigned short hollow_rectangle_bits[]
  = { 0xfe, 0x82, 0x82, 0x82, 0x82, 0x82, 0x82, 0x82, 0x82, 0x82, 0x82, 0x82, 0xfe };
static unsigned short filled_square_bits[] = { 0x7e, 0x7e, 0x7e, 0x7e, 0x7e, 0x7e };
static unsigned short hollow_square_bits[] = { 0x7e, 0x42, 0x42, 0x42, 0x42, 0x7e };
static unsigned short vertical_bar_bits[]
  = { 0xc0, 0xc0, 0xc0, 0xc0, 0xc0, 0xc0, 0xc0, 0xc0, 0xc0, 0xc0, 0xc0, 0xc0, 0xc0 };
static unsigned short horizontal_bar_bits[] = { 0xfe, 0xfe };
// Three rows repeated down the fringe: a dash every third row.
static unsigned short empty_line_bits[] = {
  0x00, 0x3c, 0x00, 0x00, 0x3c, 0x00, 0x00, 0x3c, 0x00, 0x00, 0x3c, 0x00,
  0x00, 0x3c, 0x00, 0x00, 0x3c, 0x00, 0x00, 0x3c, 0x00, 0x00, 0x3c, 0x00,
  0x00, 0x3c, 0x00, 0x00, 0x3c, 0x00, 0x00, 0x3c, 0x00, 0x00, 0x3c, 0x00,
  0x00, 0x3c, 0x00, 0x00, 0x3c, 0x00, 0x00, 0x3c, 0x00, 0x00, 0x3c, 0x00,
  0x00, 0x3c, 0x00, 0x00, 0x3c, 0x00, 0x00, 0x3c, 0x00, 0x00, 0x3c, 0x00,
  0x00, 0x3c, 0x00, 0x00, 0x3c, 0x00, 0x00, 0x3c, 0x00, 0x00, 0x3c, 0x00,
};
static_assert (std::size (empty_line_bits) == 72);

template <size_t N>
constexpr fringe_bitmap
standard_bitmap (unsigned short (&bits)[N], fringe_bitmap_align align, unsigned period = 0)
{
  static_assert (N <= 255);
  return { bits, N, 8, period, align, 0 };
}

// Indexed by number; entry 0 stands for no bitmap.
static const fringe_bitmap standard_bitmaps[MAX_STANDARD_FRINGE_BITMAPS] = {
  { nullptr, 0, 0, 0, 0, 0 },
  standard_bitmap (question_mark_bits, ALIGN_BITMAP_CENTER),
  standard_bitmap (exclamation_mark_bits, ALIGN_BITMAP_CENTER),
  standard_bitmap (left_arrow_bits, ALIGN_BITMAP_CENTER),
  standard_bitmap (right_arrow_bits, ALIGN_BITMAP_CENTER),
  standard_bitmap (up_arrow_bits, ALIGN_BITMAP_TOP),
  standard_bitmap (down_arrow_bits, ALIGN_BITMAP_BOTTOM),
  standard_bitmap (left_curly_arrow_bits, ALIGN_BITMAP_CENTER),
  standard_bitmap (right_curly_arrow_bits, ALIGN_BITMAP_CENTER),
  standard_bitmap (large_circle_bits, ALIGN_BITMAP_CENTER),
  standard_bitmap (left_triangle_bits, ALIGN_BITMAP_CENTER),
  standard_bitmap (right_triangle_bits, ALIGN_BITMAP_CENTER),
  standard_bitmap (top_left_angle_bits, ALIGN_BITMAP_TOP),
  standard_bitmap (top_right_angle_bits, ALIGN_BITMAP_TOP),
  standard_bitmap (bottom_left_angle_bits, ALIGN_BITMAP_BOTTOM),
  standard_bitmap (bottom_right_angle_bits, ALIGN_BITMAP_BOTTOM),
  standard_bitmap (left_bracket_bits, ALIGN_BITMAP_CENTER),
  standard_bitmap (right_bracket_bits, ALIGN_BITMAP_CENTER),
  standard_bitmap (filled_rectangle_bits, ALIGN_BITMAP_CENTER),
  standard_bitmap (hollow_rectangle_bits, ALIGN_BITMAP_CENTER),
  standard_bitmap (filled_square_bits, ALIGN_BITMAP_CENTER),
  standard_bitmap (hollow_square_bits, ALIGN_BITMAP_CENTER),
  standard_bitmap (vertical_bar_bits, ALIGN_BITMAP_CENTER),
  standard_bitmap (horizontal_bar_bits, ALIGN_BITMAP_BOTTOM),
  standard_bitmap (empty_line_bits, ALIGN_BITMAP_TOP, 3),
};

// ---- The table ----

// Entries at start-up, and the step the table grows by.
constexpr int FRINGE_TABLE_INITIAL = 45;
constexpr int FRINGE_TABLE_GROWTH = 20;

// A bitmap defined from Lisp: the record and its rows in one allocation.
static fringe_bitmap *
make_dynamic_bitmap (int height)
{
  void *mem = xmalloc (sizeof (fringe_bitmap) + std::max (height, 1) * sizeof (unsigned short));
  fringe_bitmap *fb = static_cast<fringe_bitmap *> (mem);
  fb->bits = reinterpret_cast<unsigned short *> (fb + 1);
  fb->height = height;
  fb->dynamic = 1;
  return fb;
}

// Indexed by number: the Lisp definitions (null where none), and the
// faces (nil where none).  Both have max_fringe_bitmaps entries.
static std::vector<fringe_bitmap *> fringe_bitmaps;
static std::vector<lisp_value> fringe_faces;
// One more than the highest number in use; never below the built-ins.
static int max_used_fringe_bitmap = MAX_STANDARD_FRINGE_BITMAPS;

static void
mark_fringe_data (void)
{
  mark_objects (fringe_faces.data (), fringe_faces.size ());
}

// Every run: empty tables (a dump keeps no native records).
static void
init_fringe (void)
{
  for (fringe_bitmap *fb : fringe_bitmaps)
    if (fb && fb->dynamic)
      xfree (fb);
  fringe_bitmaps.assign (FRINGE_TABLE_INITIAL, nullptr);
  fringe_faces.assign (FRINGE_TABLE_INITIAL, Qnil);
  max_used_fringe_bitmap = MAX_STANDARD_FRINGE_BITMAPS;
  register_gc_mark_function (mark_fringe_data);
}

int
lookup_fringe_bitmap (lisp_value symbol)
{
  lisp_value prop = Fget (symbol, Qfringe);
  if (!FIXNUMP (prop))
    return 0;
  intmax_t n = XFIXNUM (prop);
  if (n <= 0 || n >= max_used_fringe_bitmap)
    return 0;
  if (n >= MAX_STANDARD_FRINGE_BITMAPS && !fringe_bitmaps[n])
    return 0;
  return int (n);
}

const fringe_bitmap *
fringe_bitmap_data (int n)
{
  if (0 < n && size_t (n) < fringe_bitmaps.size () && fringe_bitmaps[n])
    return fringe_bitmaps[n];
  if (0 <= n && n < MAX_STANDARD_FRINGE_BITMAPS)
    return &standard_bitmaps[n];
  return &standard_bitmaps[1];
}

lisp_value
fringe_bitmap_face (int n)
{
  return 0 <= n && size_t (n) < fringe_faces.size () ? fringe_faces[n] : Qnil;
}

void
destroy_fringe_bitmap (int n)
{
  eassert (0 <= n && size_t (n) < fringe_bitmaps.size ());
  fringe_faces[n] = Qnil;
  fringe_bitmap *fb = fringe_bitmaps[n];
  if (fb && fb->dynamic)
    {
      // Every graphical back end forgets its copy, not only the selected
      // frame's: a frame of another terminal would draw the old bitmap.
      for (terminal *t = terminal_list; t; t = t->next)
        if (t->rif && t->rif->destroy_fringe_bitmap)
          t->rif->destroy_fringe_bitmap (n);
      xfree (fb);
      fringe_bitmaps[n] = nullptr;
    }
  while (max_used_fringe_bitmap > MAX_STANDARD_FRINGE_BITMAPS
         && !fringe_bitmaps[max_used_fringe_bitmap - 1])
    max_used_fringe_bitmap--;
}

void
gui_define_fringe_bitmap (struct frame *f, int n)
{
  redisplay_interface *rif = FRAME_RIF (f);
  if (!rif || !rif->define_fringe_bitmap || n <= 0 || n >= max_used_fringe_bitmap)
    return;
  const fringe_bitmap *fb = size_t (n) < fringe_bitmaps.size () ? fringe_bitmaps[n] : nullptr;
  if (!fb && n < MAX_STANDARD_FRINGE_BITMAPS)
    fb = &standard_bitmaps[n];
  if (fb)
    rif->define_fringe_bitmap (n, fb->bits, fb->height, fb->width);
}

void
gui_init_fringe (redisplay_interface *rif)
{
  if (!rif || !rif->define_fringe_bitmap)
    return;
  for (int n = 1; n < MAX_STANDARD_FRINGE_BITMAPS; n++)
    if (!fringe_bitmaps[n])
      {
        const fringe_bitmap &fb = standard_bitmaps[n];
        rif->define_fringe_bitmap (n, fb.bits, fb.height, fb.width);
      }
  for (int n = 1; n < max_used_fringe_bitmap; n++)
    if (fringe_bitmap *fb = fringe_bitmaps[n])
      rif->define_fringe_bitmap (n, fb->bits, fb->height, fb->width);
}

// A free number for a new bitmap; the table grows when it is full.
static int
allocate_fringe_bitmap_number (void)
{
  int size = int (fringe_bitmaps.size ());
  if (max_used_fringe_bitmap < size)
    return max_used_fringe_bitmap++;
  for (int n = MAX_STANDARD_FRINGE_BITMAPS; n < size; n++)
    if (!fringe_bitmaps[n])
      return n;
  if (size + FRINGE_TABLE_GROWTH > MAX_FRINGE_BITMAPS)
    error ("No free fringe bitmap slots");
  fringe_bitmaps.resize (size + FRINGE_TABLE_GROWTH, nullptr);
  fringe_faces.resize (size + FRINGE_TABLE_GROWTH, Qnil);
  return size;
}

// ---- Lisp ----

DEFUN ("destroy-fringe-bitmap", Fdestroy_fringe_bitmap, Sdestroy_fringe_bitmap, 1, 1, 0,
       doc: /* Destroy fringe bitmap BITMAP.
If BITMAP overrides a standard fringe bitmap, the original bitmap is restored.  */)
  (lisp_value bitmap)
{
  CHECK_SYMBOL (bitmap);
  int n = lookup_fringe_bitmap (bitmap);
  if (n == 0)
    return Qnil;
  destroy_fringe_bitmap (n);
  if (n >= MAX_STANDARD_FRINGE_BITMAPS)
    {
      Vfringe_bitmaps = Fdelq (bitmap, Vfringe_bitmaps);
      Fput (bitmap, Qfringe, Qnil);
    }
  return Qnil;
}

// The row BITS gives at INDEX: a fixnum's low 16 bits, else 0.
static unsigned short
fringe_row (lisp_value bits, ptrdiff_t index)
{
  lisp_value row = Faref (bits, make_fixnum (index));
  return FIXNUMP (row) ? static_cast<unsigned short> (XFIXNUM (row)) : 0;
}

DEFUN ("define-fringe-bitmap", Fdefine_fringe_bitmap, Sdefine_fringe_bitmap, 2, 5, 0,
       doc: /* Define fringe bitmap BITMAP from BITS of size HEIGHT x WIDTH.
BITMAP is a symbol identifying the new fringe bitmap.
BITS is either a string or a vector of integers.
HEIGHT is height of bitmap.  If HEIGHT is nil, use length of BITS.
WIDTH must be an integer from 1 to 16, or nil which defaults to 8.  An
error is signaled if WIDTH is outside this range.
Optional fifth arg ALIGN may be one of `top', `center', or `bottom',
indicating the positioning of the bitmap relative to the rows where it
is used; the default is to center the bitmap.  Fifth arg may also be a
list (ALIGN PERIODIC) where PERIODIC non-nil specifies that the bitmap
should be repeated.
If BITMAP already exists, the existing definition is replaced.  */)
  (lisp_value bitmap, lisp_value bits, lisp_value height, lisp_value width, lisp_value align)
{
  CHECK_SYMBOL (bitmap);
  ptrdiff_t length;
  if (VECTORP (bits))
    length = ASIZE (bits);
  else if (STRINGP (bits))
    length = SCHARS (bits);
  else
    wrong_type_argument (Qarrayp, bits);

  // The height is 8 bits: a longer BITS keeps its first 255 rows.
  constexpr int MAX_HEIGHT = 255;
  int h;
  int fill_top = 0, fill_bottom = 0;
  if (NILP (height))
    h = int (std::min<ptrdiff_t> (length, MAX_HEIGHT));
  else
    {
      CHECK_FIXNUM (height);
      h = int (std::clamp<intmax_t> (XFIXNUM (height), 0, MAX_HEIGHT));
      if (h > length)
        {
          fill_top = int ((h - length) / 2);
          fill_bottom = int (h - length - fill_top);
        }
    }

  int w = 8;
  if (!NILP (width))
    {
      CHECK_FIXNUM (width);
      intmax_t given = XFIXNUM (width);
      w = int (std::clamp<intmax_t> (given, 1, 16));
      if (w != given)
        xsignal2 (Qargs_out_of_range, width, build_string ("Width must be from 1 to 16"));
    }

  int period = 0;
  if (CONSP (align))
    {
      lisp_value rest = XCDR (align);
      if (CONSP (rest) && !NILP (XCAR (rest)))
        {
          period = h;
          h = MAX_HEIGHT;
        }
      align = XCAR (align);
    }
  fringe_bitmap_align where;
  if (EQ (align, Qtop))
    where = ALIGN_BITMAP_TOP;
  else if (EQ (align, Qbottom))
    where = ALIGN_BITMAP_BOTTOM;
  else if (NILP (align) || EQ (align, Qcenter))
    where = ALIGN_BITMAP_CENTER;
  else
    error ("Bad align argument");

  int n = lookup_fringe_bitmap (bitmap);
  if (n == 0)
    {
      n = allocate_fringe_bitmap_number ();
      Vfringe_bitmaps = Fcons (bitmap, Vfringe_bitmaps);
      Fput (bitmap, Qfringe, make_fixnum (n));
    }

  // The rows: the pattern (top fill, BITS, bottom fill) repeated until H
  // rows are written; an empty pattern gives zero rows.
  fringe_bitmap *fb = make_dynamic_bitmap (h);
  fb->width = w;
  fb->period = period;
  fb->align = where;
  ptrdiff_t pattern = fill_top + length + fill_bottom;
  for (int row = 0; row < h; row++)
    {
      ptrdiff_t i = pattern > 0 ? row % pattern : 0;
      bool from_bits = pattern > 0 && fill_top <= i && i < fill_top + length;
      fb->bits[row] = from_bits ? fringe_row (bits, i - fill_top) : 0;
    }

  destroy_fringe_bitmap (n);
  // Every graphical back end takes the new rows, as every one dropped
  // the old ones.
  for (terminal *t = terminal_list; t; t = t->next)
    if (t->rif && t->rif->define_fringe_bitmap)
      t->rif->define_fringe_bitmap (n, fb->bits, fb->height, fb->width);
  fringe_bitmaps[n] = fb;
  if (n >= max_used_fringe_bitmap)
    max_used_fringe_bitmap = n + 1;
  return bitmap;
}

DEFUN ("set-fringe-bitmap-face", Fset_fringe_bitmap_face, Sset_fringe_bitmap_face, 1, 2, 0,
       doc: /* Set face for fringe bitmap BITMAP to FACE.
FACE is merged with the `fringe' face, so normally FACE should specify
only the foreground color.
If FACE is nil, reset face to default fringe face.  */)
  (lisp_value bitmap, lisp_value face)
{
  CHECK_SYMBOL (bitmap);
  int n = lookup_fringe_bitmap (bitmap);
  if (n == 0)
    error ("Undefined fringe bitmap");
  fringe_faces[n] = face;
  return Qnil;
}

// The symbol naming bitmap N: the first on `fringe-bitmaps' whose
// `fringe' property is N; N itself when none is; nil for 0.
static lisp_value
fringe_bitmap_name (int n)
{
  if (n == 0)
    return Qnil;
  for (lisp_value tail = Vfringe_bitmaps; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value sym = XCAR (tail);
      if (SYMBOLP (sym))
        if (lisp_value prop = Fget (sym, Qfringe); FIXNUMP (prop) && XFIXNUM (prop) == n)
          return sym;
    }
  return make_fixnum (n);
}

DEFUN ("fringe-bitmaps-at-pos", Ffringe_bitmaps_at_pos, Sfringe_bitmaps_at_pos, 0, 2, 0,
       doc: /* Return fringe bitmaps of row containing position POS in window WINDOW.
If WINDOW is nil, use selected window.  If POS is nil, use value of point
in that window.  Return value is a list (LEFT RIGHT OV), where LEFT
is the symbol for the bitmap in the left fringe (or nil if no bitmap),
RIGHT is similar for the right fringe, and OV is non-nil if there is an
overlay arrow in the left fringe.
Return nil if POS is not visible in WINDOW.  */)
  (lisp_value pos, lisp_value window)
{
  struct window *w = decode_live_window (window);
  ptrdiff_t p;
  if (!NILP (pos))
    {
      p = fix_position (pos);
      if (!(BEGV () <= p && p <= ZV ()))
        xsignal2 (Qargs_out_of_range, NILP (window) ? selected_window : window, pos);
    }
  else
    p = window_point (w);
  glyph_matrix *m = w->current_matrix;
  if (!m)
    return Qnil;
  int first = (m->has_tab_line ? 1 : 0) + (m->has_header_line ? 1 : 0);
  glyph_row *row = first < m->nrows ? row_containing_pos (w, p, MATRIX_ROW (m, first), nullptr, 0)
                                    : nullptr;
  if (!row)
    return Qnil;
  lisp_value arrow = row->overlay_arrow_bitmap == 0  ? Qnil
                     : row->overlay_arrow_bitmap < 0 ? Qt
                                                     : fringe_bitmap_name (row->overlay_arrow_bitmap);
  return list3 (fringe_bitmap_name (int (row->left_fringe_bitmap)),
                fringe_bitmap_name (int (row->right_fringe_bitmap)), arrow);
}

// ---- Registration ----

void
syms_of_fringe (void)
{
  DEFSYM (Qfringe, "fringe");
  DEFSYM (Qtop, "top");
  DEFSYM (Qbottom, "bottom");
  DEFSYM (Qcenter, "center");
  DEFSYM (Qarrayp, "arrayp");
  DEFSYM (Qleft, "left");
  DEFSYM (Qright, "right");
  DEFSYM (Qup, "up");
  DEFSYM (Qdown, "down");
  DEFSYM (Qtruncation, "truncation");
  DEFSYM (Qcontinuation, "continuation");
  DEFSYM (Qoverlay_arrow, "overlay-arrow");
  DEFSYM (Qtop_bottom, "top-bottom");
  DEFSYM (Qempty_line, "empty-line");
  DEFSYM (Qbox, "box");
  DEFSYM (Qhollow, "hollow");
  DEFSYM (Qhollow_small, "hollow-small");
  DEFSYM (Qbar, "bar");
  DEFSYM (Qhbar, "hbar");

  defsubr (&Sdestroy_fringe_bitmap);
  defsubr (&Sdefine_fringe_bitmap);
  defsubr (&Sset_fringe_bitmap_face);
  defsubr (&Sfringe_bitmaps_at_pos);

  DEFVAR_LISP ("overflow-newline-into-fringe", Voverflow_newline_into_fringe,
               doc: /* Non-nil means that newline may flow into the right fringe.
This means that display lines that are exactly as wide as the window
(not counting the final newline) occupy only one screen line, by
showing (or hiding) the final newline in the right fringe; when point
is at the final newline, the cursor is shown in the right fringe.
If nil, also continue lines which are exactly as wide as the window.  */);
  Voverflow_newline_into_fringe = Qt;
  DEFVAR_LISP ("fringe-bitmaps", Vfringe_bitmaps,
               doc: /* List of fringe bitmap symbols.  */);
  Vfringe_bitmaps = Qnil;

  pdumper_do_now_and_after_load_impl (init_fringe);
}
