// Drawing rows of graphical frames: a run of glyphs of one row area is cut
// into glyph strings (runs of one face and font the back end draws in one
// go), widened by the neighbours that overhanging ink touches, and handed
// to the back end's draw_glyph_string slot.  The row-update fillers of the
// redisplay interface are thin layers over that which also keep the
// window's output cursor; the clipping rectangles of a string are worked
// out here for the back end.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "command_loop/keyboard.h"
#include "display_layout/display_line.h"
#include "display_layout/glyph_matrix.h"
#include "display_layout/gui_glyphs.h"
#include "display_layout/window_box.h"
#include "faces_fonts/composite.h"
#include "faces_fonts/face.h"
#include "faces_fonts/font.h"
#include "faces_fonts/font_driver.h"
#include "faces_fonts/fontset.h"
#include "frames_windows/frame.h"
#include "frames_windows/window.h"
#include "images/image.h"
#include "images/image_loaders.h"
#include "redisplay_output/fringe.h"
#include "redisplay_output/redisplay_interface.h"
#include "redisplay_output/xdisp_mouse.h"
#include "redisplay_output/xdisp_phys_cursor.h"
#include "redisplay_output/xdisp_posn.h"

// ---- Window coordinates ----

namespace
{

// The frame x of W's left edge.
int
window_left_edge_x (struct window *w)
{
  return frame_internal_border (WINDOW_XFRAME (w)) + w->pixel_left;
}

// The frame x of the left edge of W's box: its left edge plus a scroll
// bar on the left.  Full-width rows count x from there.
int
window_box_left_edge_x (struct window *w)
{
  return window_left_edge_x (w)
         + (vertical_scroll_bar_side (w) == 1 ? window_scroll_bar_area_width (w) : 0);
}

// The frame y of window-relative Y of W.
int
window_to_frame_y (struct window *w, int y)
{
  return window_top_edge_y (w) + y;
}

// The right end of a full-width row of W: a mode line stops short of the
// right divider.
int
full_width_row_width (struct window *w, const glyph_row *row)
{
  return w->pixel_width - (row->mode_line ? window_right_divider_width (w) : 0);
}

// Input blocked for the life of the guard, also when a signal unwinds.
struct input_blocked
{
  input_blocked () { block_input (); }
  ~input_blocked () { unblock_input (); }
  input_blocked (const input_blocked &) = delete;
  input_blocked &operator= (const input_blocked &) = delete;
};

// ---- Storage of one draw_glyphs call ----

// Glyph codes taken from the machine stack per call: the usual stack
// allowance of 16384 bytes.  Longer rows take their codes from the heap.
constexpr size_t STACK_CODES = 16384 / sizeof (uint32_t);
// Glyph-string records on the stack; a row with more strings than that
// takes further blocks of HEAP_STRINGS from the heap.
constexpr int STACK_STRINGS = 32;
constexpr int HEAP_STRINGS = 64;

// What the strings of one draw_glyphs call point at, valid until the call
// returns.  Heap blocks are freed by the binding stack, so that a drawing
// call that exits non-locally leaks nothing.
struct draw_storage
{
  specpdl_ref count = SPECPDL_INDEX ();
  uint32_t stack_codes[STACK_CODES];
  size_t codes_used = 0;
  glyph_string stack_strings[STACK_STRINGS];
  glyph_string *block = stack_strings;
  int block_left = STACK_STRINGS;

  draw_storage () = default;
  draw_storage (const draw_storage &) = delete;
  draw_storage &operator= (const draw_storage &) = delete;

  // An array of N codes.
  uint32_t *
  take_codes (size_t n)
  {
    if (n <= STACK_CODES - codes_used)
      {
        uint32_t *p = stack_codes + codes_used;
        codes_used += n;
        return p;
      }
    return static_cast<uint32_t *> (record_xmalloc (std::max<size_t> (n, 1) * sizeof (uint32_t)));
  }

  // A zeroed glyph string.
  glyph_string *
  new_string ()
  {
    if (block_left == 0)
      {
        block = static_cast<glyph_string *> (record_xmalloc (HEAP_STRINGS * sizeof (glyph_string)));
        block_left = HEAP_STRINGS;
      }
    block_left--;
    glyph_string *s = block++;
    *s = glyph_string {};
    return s;
  }

  // Free what came from the heap.
  void release () { unbind_to (count, Qnil); }
};

// A doubly linked list of strings.
struct string_list
{
  glyph_string *head = nullptr, *tail = nullptr;
};

void
append_strings (string_list *to, string_list from)
{
  if (!from.head)
    return;
  if (to->tail)
    {
      to->tail->next = from.head;
      from.head->prev = to->tail;
    }
  else
    to->head = from.head;
  to->tail = from.tail;
}

void
prepend_strings (string_list *to, string_list from)
{
  if (!from.head)
    return;
  if (to->head)
    {
      to->head->prev = from.tail;
      from.tail->next = to->head;
    }
  else
    to->tail = from.tail;
  to->head = from.head;
}

// What every string of one draw_glyphs call shares.
struct row_drawing
{
  struct window *w;
  struct frame *f;
  redisplay_interface *rif;
  glyph_row *row;
  row_area area;
  overlap_kind overlaps;
  int last_x;                   // the frame x of the area's right end
  draw_storage *storage;
};

// ---- Faces and fonts of strings ----

// The face ID of F, or its default face when ID names none (a row drawn
// again after its faces were freed).
face *
glyph_face (struct frame *f, int id)
{
  face *fc = FACE_FROM_ID_OR_NULL (f, id);
  return fc ? fc : FACE_FROM_ID (f, DEFAULT_FACE_ID);
}

font_object *
frame_font (struct frame *f)
{
  return FONT_OBJECT_P (f->font) ? XFONT_OBJECT (f->font) : nullptr;
}

// The code the back end draws for character C in FONT: 0 when FONT lacks
// it or there is no font.  Codes keep all 32 bits: fonts have more than
// 65,535 glyphs.
uint32_t
code_to_draw (font_object *font, int c)
{
  if (!font)
    return 0;
  unsigned code = glyph_code (font, c);
  return code == FONT_INVALID_CODE ? 0 : code;
}

// Whether W's cursor is drawn in the mouse face: its row is within the
// current matrix, shows the highlight and holds the cursor inside it.
bool
cursor_in_highlight_p (struct window *w)
{
  glyph_matrix *m = w->current_matrix;
  int vpos = w->phys_cursor.vpos;
  return m && vpos >= 0 && vpos < m->nrows && MATRIX_ROW (m, vpos)->mouse_face
         && cursor_in_mouse_face_p (w);
}

// The face strings of MODE are drawn in instead of their glyphs' own:
// the highlight's face in mouse-face mode and for a cursor inside the
// highlight (the basic mouse face when the recorded one is gone); null
// for every other string.
face *
mouse_face_for (const row_drawing &d, draw_mode mode)
{
  if (mode != DRAW_MOUSE_FACE && !(mode == DRAW_CURSOR && cursor_in_highlight_p (d.w)))
    return nullptr;
  mouse_highlight *hl = frame_mouse_highlight (d.f);
  face *fc = hl ? FACE_FROM_ID_OR_NULL (d.f, hl->face_id) : nullptr;
  return fc ? fc : FACE_FROM_ID_OR_NULL (d.f, MOUSE_FACE_ID);
}

// The mouse face MF made fit for character C.
face *
mouse_face_for_char (struct frame *f, face *mf, int c)
{
  face *fc = glyph_face (f, face_for_char (f, mf, c, -1, Qnil));
  prepare_face_for_display (f, fc);
  return fc;
}

// ---- Filling strings ----

// A string of glyph FIRST of the row area at frame X, in MODE.
glyph_string *
new_glyph_string (const row_drawing &d, int first, draw_mode mode, int x)
{
  glyph_string *s = d.storage->new_string ();
  s->f = d.f;
  s->w = d.w;
  s->row = d.row;
  s->area = d.area;
  s->mode = mode;
  s->first_glyph = d.row->area_start[d.area] + first;
  s->height = d.row->height;
  s->y = window_to_frame_y (d.w, d.row->y);
  s->baseline = s->y + d.row->ascent;
  s->x = x;
  return s;
}

// The end of the run of character glyphs from START (before END) that
// one string draws: glyphs of one face, vertical offset and font
// availability; a change of the padding flag ends the run after the glyph
// that changed it.
int
char_run_end (const glyph *glyphs, int start, int end)
{
  const glyph &first = glyphs[start];
  int i = start;
  while (i < end && glyphs[i].type == CHAR_GLYPH && glyphs[i].voffset == first.voffset
         && glyphs[i].face_id == first.face_id
         && glyphs[i].glyph_not_available_p == first.glyph_not_available_p)
    if (glyphs[i++].padding_p != first.padding_p)
      break;
  return i;
}

// The character glyphs from START to RUN_END (char_run_end's).
void
fill_glyph_string (const row_drawing &d, glyph_string *s, int start, int run_end)
{
  glyph *glyphs = d.row->area_start[d.area];
  const glyph &first = glyphs[start];
  face *fc = glyph_face (d.f, int (first.face_id));
  prepare_face_for_display (d.f, fc);
  s->overlap = d.overlaps;
  s->padding = first.padding_p;
  for (int i = start; i < run_end; i++)
    {
      s->codes[s->ncodes++] = code_to_draw (fc->font, int (glyphs[i].u.ch));
      s->width += glyphs[i].pixel_width;
    }
  s->face = fc;
  s->font = fc->font;
  if (face *mf = mouse_face_for (d, s->mode))
    s->face = mouse_face_for_char (d.f, mf, int (first.u.ch));
  if (!s->font || first.glyph_not_available_p)
    {
      s->font_missing = true;
      s->font = frame_font (d.f);
    }
  s->baseline += first.voffset;
}

// The glyph code of entry I of the shaped GSTRING; FONT_INVALID_CODE for
// an entry without one.
uint32_t
gstring_code (lisp_value gstring, ptrdiff_t i)
{
  if (!VECTORP (gstring) || i < 0 || i >= ASIZE (gstring) - LGSTRING_GLYPH_BASE)
    return FONT_INVALID_CODE;
  lisp_value g = AREF (gstring, LGSTRING_GLYPH_BASE + i);
  if (!VECTORP (g) || ASIZE (g) < LGLYPH_SIZE)
    return FONT_INVALID_CODE;
  lisp_value code = AREF (g, LGLYPH_CODE);
  return FIXNATP (code) && XFIXNAT (code) <= UINT32_MAX ? uint32_t (XFIXNAT (code))
                                                        : FONT_INVALID_CODE;
}

// Glyphs of one automatic composition from START (before END) whose
// pieces follow each other.  The codes of the shaped glyphs drawn sit at
// their own indices.  The index after the last glyph taken.
int
fill_gstring_glyph_string (const row_drawing &d, glyph_string *s, int start, int end)
{
  glyph *glyphs = d.row->area_start[d.area];
  const glyph &first = glyphs[start];
  s->overlap = d.overlaps;
  s->gstring_id = first.u.cmp.id;
  s->piece_from = int (first.slice.cmp.from);
  s->piece_to = int (first.slice.cmp.to) + 1;
  s->width = first.pixel_width;
  int i = start + 1;
  for (; i < end; i++)
    {
      const glyph &g = glyphs[i];
      if (g.type != COMPOSITE_GLYPH || !g.u.cmp.automatic || g.u.cmp.id != first.u.cmp.id
          || g.face_id != first.face_id || int (g.slice.cmp.from) != s->piece_to
          || g.glyph_not_available_p != first.glyph_not_available_p)
        break;
      s->width += g.pixel_width;
      s->piece_to = int (g.slice.cmp.to) + 1;
    }

  lisp_value gstring = composition_gstring_from_id (s->gstring_id);
  ptrdiff_t nglyphs = VECTORP (gstring) ? ASIZE (gstring) - LGSTRING_GLYPH_BASE : 0;
  s->codes = d.storage->take_codes (size_t (std::max<ptrdiff_t> (nglyphs, s->piece_to)));
  for (int k = s->piece_from; k < s->piece_to; k++)
    s->codes[k] = gstring_code (gstring, k);

  face *mf = mouse_face_for (d, s->mode);
  s->face = mf ? mf : glyph_face (d.f, int (first.face_id));
  prepare_face_for_display (d.f, s->face);
  lisp_value header = VECTORP (gstring) ? AREF (gstring, LGSTRING_HEADER) : Qnil;
  lisp_value font = VECTORP (header) && ASIZE (header) > 0 ? AREF (header, 0) : Qnil;
  s->font = FONT_OBJECT_P (font) ? XFONT_OBJECT (font) : nullptr;
  if (!s->font || first.glyph_not_available_p)
    {
      s->font_missing = true;
      if (!s->font)
        s->font = frame_font (d.f);
    }
  s->baseline += first.voffset;
  return i;
}

// One piece of static composition CMP from S->piece_from: its components
// up to the first whose face differs from the piece's, BASE_FACE being
// the composition glyph's.  TAB components take no code and no face.
// Where the next piece starts.
int
fill_composite_glyph_string (const row_drawing &d, glyph_string *s, const composition *cmp,
                             face *base_face)
{
  face *ascii = base_face->ascii_face ? base_face->ascii_face : base_face;
  s->overlap = d.overlaps;
  int i = s->piece_from;
  for (; i < cmp->glyph_len; i++)
    {
      int c = composition_glyph (cmp, i);
      if (c == '\t')
        s->codes[i] = 0;
      else
        {
          face *fc = glyph_face (d.f, face_for_char (d.f, ascii, c, -1, Qnil));
          s->codes[i] = code_to_draw (fc->font, c);
          prepare_face_for_display (d.f, fc);
          if (!s->face)
            {
              s->face = fc;
              s->font = fc->font;
            }
          else if (fc != s->face)
            break;
        }
      s->ncodes++;
    }
  s->piece_to = i;
  if (!s->face)
    {
      s->face = ascii;
      s->font = ascii->font;
    }
  if (face *mf = mouse_face_for (d, s->mode))
    s->face = mouse_face_for_char (d.f, mf, composition_glyph (cmp, 0));
  s->width = cmp->pixel_width;
  if (!s->font)
    {
      s->font_missing = true;
      s->font = frame_font (d.f);
    }
  s->baseline += s->first_glyph->voffset;
  return i;
}

// The face and font of a stretch, image or glyphless string: its first
// glyph's, or the mouse face.
void
set_plain_face (const row_drawing &d, glyph_string *s)
{
  face *fc = glyph_face (d.f, int (s->first_glyph->face_id));
  s->font = fc->font;
  face *mf = mouse_face_for (d, s->mode);
  s->face = mf ? mf : fc;
}

// Stretch glyphs from START (before END) of one face and vertical offset.
int
fill_stretch_glyph_string (const row_drawing &d, glyph_string *s, int start, int end)
{
  glyph *glyphs = d.row->area_start[d.area];
  const glyph &first = glyphs[start];
  s->overlap = d.overlaps;
  set_plain_face (d, s);
  s->ncodes = 1;
  s->width = first.pixel_width;
  int i = start + 1;
  for (; i < end && glyphs[i].type == STRETCH_GLYPH && glyphs[i].voffset == first.voffset
         && glyphs[i].face_id == first.face_id;
       i++)
    s->width += glyphs[i].pixel_width;
  s->baseline += first.voffset;
  return i;
}

// The image glyph at S's start; false when its image has left the cache.
bool
fill_image_glyph_string (const row_drawing &d, glyph_string *s)
{
  const glyph &g = *s->first_glyph;
  s->img = image_from_id (d.f, ptrdiff_t (g.u.img_id));
  if (!s->img)
    return false;
  s->slice.x = int16_t (g.slice.img.x);
  s->slice.y = int16_t (g.slice.img.y);
  s->slice.width = int16_t (g.slice.img.width);
  s->slice.height = int16_t (g.slice.img.height);
  set_plain_face (d, s);
  s->width = g.pixel_width;
  s->baseline += g.voffset;
  return true;
}

// Glyphless glyphs from START (before END) of one face and vertical
// offset.
int
fill_glyphless_glyph_string (const row_drawing &d, glyph_string *s, int start, int end)
{
  glyph *glyphs = d.row->area_start[d.area];
  const glyph &first = glyphs[start];
  s->overlap = d.overlaps;
  set_plain_face (d, s);
  if (!s->font)
    s->font = frame_font (d.f);
  int i = start;
  for (; i < end && glyphs[i].type == GLYPHLESS_GLYPH && glyphs[i].voffset == first.voffset
         && glyphs[i].face_id == first.face_id;
       i++)
    {
      s->ncodes++;
      s->width += glyphs[i].pixel_width;
    }
  s->baseline += first.voffset;
  return i;
}

} // namespace

int
adjust_glyph_width_for_mouse_face (const glyph *g, const glyph_row *row, struct window *w,
                                   const face *own, const face *mouse)
{
  bool left = g->left_box_line_p, right = g->right_box_line_p;
  // An image's box lines are on the sides its slice reaches.
  if (g->type == IMAGE_GLYPH)
    if (image *img = image_from_id (WINDOW_XFRAME (w), ptrdiff_t (g->u.img_id)))
      {
        bool at_left = g->slice.img.x == 0;
        bool at_right = g->slice.img.x + g->slice.img.width >= img->width;
        left = row->reversed ? at_right : at_left;
        right = row->reversed ? at_left : at_right;
      }
  // Box lines of negative width are drawn inside the glyph: no width.
  int own_width = std::max (0, own->box_vertical_line_width);
  int mouse_width = std::max (0, mouse->box_vertical_line_width);
  return -own_width * (int (left) + int (right))
         + mouse_width * (int (g->left_box_line_p) + int (g->right_box_line_p));
}

namespace
{

// The width of S's background: to the area's end (LAST_X) when S ends
// the area and its face reaches there, else its own width, corrected for
// a cursor drawn in the mouse face.  NEXT is the index after S's glyphs.
void
set_glyph_string_background_width (const row_drawing &d, glyph_string *s, int next)
{
  draw_mode mode = s->mode;
  if (next == d.row->area_used[d.area]
      && ((d.row->extends_face
           && (mode == DRAW_NORMAL_TEXT || mode == DRAW_IMAGE_RAISED || mode == DRAW_IMAGE_SUNKEN))
          || mode == DRAW_MOUSE_FACE))
    {
      s->fills_to_area_end = true;
      s->fill_width = d.last_x - s->x + 1;
      return;
    }
  s->fill_width = s->width;
  if (FRAME_WINDOW_P (d.f) && mode == DRAW_CURSOR && cursor_in_highlight_p (d.w))
    {
      const glyph *g = s->first_glyph;
      s->fill_width += adjust_glyph_width_for_mouse_face (
        g, d.row, d.w, glyph_face (d.f, int (g->face_id)), s->face);
      s->width = s->fill_width;
    }
}

// The first piece of S's static composition (S itself for any other
// string): the one whose x and background the whole composition has.
glyph_string *
composition_head (glyph_string *s)
{
  while (s->cmp && s->piece_from > 0 && s->prev)
    s = s->prev;
  return s;
}

// Strings for glyphs [I, STOP) of the row area in MODE from frame *X,
// which moves past them.
string_list
build_glyph_strings (const row_drawing &d, int i, int stop, draw_mode mode, int *x)
{
  string_list list;
  glyph *glyphs = d.row->area_start[d.area];
  while (i < stop)
    {
      const glyph &g = glyphs[i];
      glyph_string *s = nullptr;
      switch (g.type)
        {
        case CHAR_GLYPH:
          {
            int run_end = char_run_end (glyphs, i, stop);
            s = new_glyph_string (d, i, mode, *x);
            s->codes = d.storage->take_codes (size_t (run_end - i));
            fill_glyph_string (d, s, i, run_end);
            i = run_end;
            append_strings (&list, { s, s });
            break;
          }
        case COMPOSITE_GLYPH:
          if (g.u.cmp.automatic)
            {
              s = new_glyph_string (d, i, mode, *x);
              i = fill_gstring_glyph_string (d, s, i, stop);
              append_strings (&list, { s, s });
            }
          else
            {
              eassert (g.u.cmp.id < n_compositions);
              if (g.u.cmp.id >= n_compositions)
                {
                  *x += g.pixel_width;
                  i++;
                  continue;
                }
              const composition *cmp = composition_table[g.u.cmp.id];
              face *base_face = glyph_face (d.f, int (g.face_id));
              uint32_t *codes = d.storage->take_codes (size_t (std::max (cmp->glyph_len, 0)));
              // The pieces share x, width and the codes array.
              for (int from = 0; from < cmp->glyph_len;)
                {
                  glyph_string *piece = new_glyph_string (d, i, mode, *x);
                  piece->cmp = const_cast<composition *> (cmp);
                  piece->codes = codes;
                  piece->piece_from = from;
                  from = fill_composite_glyph_string (d, piece, cmp, base_face);
                  append_strings (&list, { piece, piece });
                  if (!s)
                    s = piece;
                }
              i++;
              if (!s)
                {
                  *x += g.pixel_width;
                  continue;
                }
            }
          break;
        case STRETCH_GLYPH:
          s = new_glyph_string (d, i, mode, *x);
          i = fill_stretch_glyph_string (d, s, i, stop);
          append_strings (&list, { s, s });
          break;
        case IMAGE_GLYPH:
          s = new_glyph_string (d, i, mode, *x);
          i++;
          if (!fill_image_glyph_string (d, s))
            {
              // Its image was freed since the row was laid out: the
              // place stays as it is, the glyphs after it in theirs.
              *x += g.pixel_width;
              continue;
            }
          append_strings (&list, { s, s });
          break;
        case GLYPHLESS_GLYPH:
          s = new_glyph_string (d, i, mode, *x);
          i = fill_glyphless_glyph_string (d, s, i, stop);
          append_strings (&list, { s, s });
          break;
        default:
          // Producers make no other kind: the row is corrupt.
          tolva_abort ();
        }
      set_glyph_string_background_width (d, s, i);
      *x += s->width;
    }
  return list;
}

// Place the strings of LIST right to left ending at X (BACKWARD) or left
// to right from X, computing their overhangs.  The pieces of a static
// composition share one x; only its last piece moves x on.
void
place_strings (const row_drawing &d, string_list list, int x, bool backward)
{
  auto last_piece = [] (const glyph_string *s) {
    return !s->cmp || s->piece_to == s->cmp->glyph_len;
  };
  for (glyph_string *s = backward ? list.tail : list.head; s; s = backward ? s->prev : s->next)
    {
      if (d.rif->compute_glyph_string_overhangs)
        d.rif->compute_glyph_string_overhangs (s);
      if (backward)
        {
          if (last_piece (s))
            x -= s->width;
          s->x = x;
        }
      else
        {
          s->x = x;
          if (last_piece (s))
            x += s->width;
        }
      if (s == (backward ? list.head : list.tail))
        break;
    }
}

// ---- Overhanging neighbours ----

// The index after the glyphs of S in its row area, as the neighbour
// scans count it: a composition takes one glyph.
int
glyph_after (const glyph_string *s)
{
  int first = int (s->first_glyph - s->row->area_start[s->area]);
  return first + (s->first_glyph->type == COMPOSITE_GLYPH ? 1 : s->ncodes);
}

// The leftmost glyph before S that S's left overhang reaches; -1 when S
// has none.
int
left_overwritten (const glyph_string *s)
{
  if (!s->left_overhang)
    return -1;
  glyph *glyphs = s->row->area_start[s->area];
  int i = int (s->first_glyph - glyphs) - 1;
  for (int x = 0; i >= 0 && x > -s->left_overhang; i--)
    x -= glyphs[i].pixel_width;
  return i + 1;
}

// The leftmost glyph before S whose right overhang reaches into S; -1
// when none does.
int
left_overwriting (const glyph_string *s)
{
  glyph *glyphs = s->row->area_start[s->area];
  int k = -1;
  for (int i = int (s->first_glyph - glyphs) - 1, x = 0; i >= 0; i--)
    {
      int left, right;
      gui_get_glyph_overhangs (glyphs + i, s->f, &left, &right);
      if (x + right > 0)
        k = i;
      x -= glyphs[i].pixel_width;
    }
  return k;
}

// One past the rightmost glyph after S that S's right overhang reaches;
// -1 when S has none.
int
right_overwritten (const glyph_string *s)
{
  if (!s->right_overhang)
    return -1;
  glyph *glyphs = s->row->area_start[s->area];
  int end = s->row->area_used[s->area];
  int i = glyph_after (s);
  for (int x = 0; i < end && s->right_overhang > x; i++)
    x += glyphs[i].pixel_width;
  return i;
}

// The rightmost glyph after S whose left overhang reaches into S; -1 when
// none does.
int
right_overwriting (const glyph_string *s)
{
  glyph *glyphs = s->row->area_start[s->area];
  int end = s->row->area_used[s->area];
  int k = -1;
  for (int i = glyph_after (s), x = 0; i < end; i++)
    {
      int left, right;
      gui_get_glyph_overhangs (glyphs + i, s->f, &left, &right);
      if (x - left < 0)
        k = i;
      x += glyphs[i].pixel_width;
    }
  return k;
}

// The columns of the row drawn that the mouse highlight covers, when it
// covers any of a text-area row.
struct highlight_columns
{
  bool any = false;
  int from = 0, to = 0;

  // The mode of the neighbours FROM_COL .. TO_COL: the mouse face when the
  // highlight starts before FROM_COL and ends after TO_COL.
  draw_mode
  mode (int from_col, int to_col) const
  {
    return any && from < from_col && to > to_col ? DRAW_MOUSE_FACE : DRAW_NORMAL_TEXT;
  }
};

highlight_columns
row_highlight_columns (const row_drawing &d)
{
  highlight_columns c;
  mouse_highlight *hl = frame_mouse_highlight (d.f);
  glyph_matrix *m = d.w->current_matrix;
  if (d.area != TEXT_AREA || !d.row->mouse_face || !hl || hl->start_row < 0 || hl->end_row < 0
      || !m || !EQ (hl->window, make_lisp_ptr (d.w, Lisp_Vectorlike)))
    return c;
  int vpos = MATRIX_ROW_VPOS (d.row, m);
  if (vpos < hl->start_row || vpos > hl->end_row)
    return c;
  c.any = true;
  c.from = vpos == hl->start_row ? hl->start_col : 0;
  c.to = vpos == hl->end_row ? hl->end_col : d.row->area_used[TEXT_AREA];
  return c;
}

// Widen LIST, the strings of [START, END), by the neighbours that their
// overhangs touch or whose overhangs reach into them, and set the span
// drawing is clipped to.  X is the running x after the main strings.
void
add_overhanging_neighbours (const row_drawing &d, string_list *list, int start, int end,
                            draw_mode mode, int x)
{
  highlight_columns mouse = row_highlight_columns (d);
  if (d.rif->compute_glyph_string_overhangs)
    for (glyph_string *s = list->head; s; s = s->next)
      d.rif->compute_glyph_string_overhangs (s);
  glyph_string *clip_head = nullptr, *clip_tail = nullptr;
  int unplaced_x = 0;

  // Glyphs before the head that its left overhang paints over: they are
  // drawn again, background first, under it.
  int k = left_overwritten (list->head);
  if (k >= 0)
    {
      draw_mode m = mouse.mode (start, k);
      if (m != mode)
        clip_head = list->head;
      string_list more = build_glyph_strings (d, k, start, m, &unplaced_x);
      start = k;
      place_strings (d, more, list->head->x, true);
      prepend_strings (list, more);
      if (!clip_head)
        clip_head = list->head;
    }

  // Glyphs before the head whose right overhang paints into it: only
  // their foreground is drawn again, over it.
  k = left_overwriting (list->head);
  if (k >= 0)
    {
      draw_mode m = mouse.mode (start, k);
      if (m == mode || !clip_head)
        clip_head = list->head;
      string_list more = build_glyph_strings (d, k, start, m, &unplaced_x);
      for (glyph_string *s = more.head; s; s = s->next)
        s->background_done = true;
      place_strings (d, more, list->head->x, true);
      prepend_strings (list, more);
    }

  // Glyphs after the tail that its right overhang paints over.
  k = right_overwritten (list->tail);
  if (k >= 0)
    {
      draw_mode m = mouse.mode (k, end);
      if (m != mode)
        clip_tail = list->tail;
      string_list more = build_glyph_strings (d, end, k, m, &x);
      end = k;
      place_strings (d, more, list->tail->x + list->tail->width, false);
      append_strings (list, more);
      if (!clip_tail)
        clip_tail = list->tail;
    }

  // Glyphs after the tail whose left overhang paints into it.
  k = right_overwriting (list->tail);
  if (k >= 0)
    {
      draw_mode m = mouse.mode (k, end);
      if (m == mode || !clip_tail)
        clip_tail = list->tail;
      string_list more = build_glyph_strings (d, end, k + 1, m, &x);
      for (glyph_string *s = more.head; s; s = s->next)
        s->background_done = true;
      place_strings (d, more, list->tail->x + list->tail->width, false);
      append_strings (list, more);
    }

  list->tail = composition_head (list->tail);
  if (clip_tail)
    clip_tail = composition_head (clip_tail);
  if (clip_head || clip_tail)
    for (glyph_string *s = list->head; s; s = s->next)
      {
        s->clip_first = clip_head;
        s->clip_last = clip_tail;
      }
}

// In mouse-face mode SVG images are rendered again in the mouse face's
// colours.
void
images_in_mouse_face (const row_drawing &d, string_list list)
{
  mouse_highlight *hl = frame_mouse_highlight (d.f);
  int face_id = hl ? hl->face_id : MOUSE_FACE_ID;
  for (glyph_string *s = list.head; s; s = s->next)
    if (s->img && CONSP (s->img->spec) && EQ (image_spec_value (s->img->spec, QCtype), Qsvg))
      {
        image *img = image_from_id (d.f, lookup_image (d.f, s->img->spec, face_id));
        if (img)
          {
            s->img = img;
            prepare_image_for_display (d.f, img);
          }
      }
}

} // namespace

// ---- Drawing glyphs ----

int
draw_glyphs (struct window *w, int x, glyph_row *row, row_area area, int start, int end,
             draw_mode mode, overlap_kind overlaps)
{
  eassert (area >= LEFT_MARGIN_AREA && area < LAST_AREA);
  struct frame *f = WINDOW_XFRAME (w);
  redisplay_interface *rif = FRAME_RIF (f);
  end = std::min<int> (end, row->area_used[area]);
  start = std::clamp (start, 0, std::max (end, 0));
  if (!rif || !FACE_FROM_ID_OR_NULL (f, DEFAULT_FACE_ID))
    return x;

  int area_left, last_x;
  if (row->full_width)
    {
      area_left = window_left_edge_x (w);
      last_x = area_left + full_width_row_width (w, row);
    }
  else
    {
      area_left = window_box_left (w, row_area (area));
      last_x = area_left + window_box_width (w, row_area (area));
    }
  x += area_left;

  draw_storage storage;
  row_drawing d { w, f, rif, row, area, overlaps, last_x, &storage };
  int running_x = x;
  string_list list = build_glyph_strings (d, start, end, mode, &running_x);
  int x_reached = x;
  if (list.tail)
    {
      glyph_string *t = composition_head (list.tail);
      x_reached = t->x + t->fill_width;
    }

  // Overhangs are measured only where layout saw ink past a glyph.
  if (list.head && overlaps == OVERLAP_NONE && row->has_overlapping_glyphs)
    add_overhanging_neighbours (d, &list, start, end, mode, running_x);

  if (mode == DRAW_MOUSE_FACE)
    images_in_mouse_face (d, list);

  for (glyph_string *s = list.head; s; s = s->next)
    rif->draw_glyph_string (s);

  if (area == TEXT_AREA && !row->full_width && overlaps == OVERLAP_NONE)
    {
      glyph_string *first = list.head ? list.head->clip_first : nullptr;
      glyph_string *last = list.head ? list.head->clip_last : nullptr;
      if (!last && list.tail)
        last = composition_head (list.tail);
      int x0 = first ? first->x : list.head ? list.head->x : x;
      int x1 = last ? last->x + last->fill_width : x;
      notice_overwritten_cursor (w, TEXT_AREA, x0 - area_left, x1 - area_left, row->y,
                                 MATRIX_ROW_BOTTOM_Y (row));
    }
  storage.release ();

  // A full-width row's x counts from the window's box, past a scroll bar
  // on its left, as clearing to its end expects.
  return row->full_width ? x_reached - window_box_left_edge_x (w) : x_reached - area_left;
}

// ---- The row-update fillers of the interface ----

void
gui_write_glyphs (struct window *w, glyph_row *row, glyph *start, row_area area, int len)
{
  eassert (row);
  int hpos = int (start - row->area_start[area]);
  // A cursor of a scrolled row may lie outside it; it is drawn at the
  // window's edge then.
  int chpos = w->phys_cursor.hpos;
  if (!row->reversed && chpos < 0)
    chpos = 0;
  if (row->reversed && chpos >= row->area_used[TEXT_AREA])
    chpos = row->area_used[TEXT_AREA] - 1;
  int x;
  {
    input_blocked guard;
    x = draw_glyphs (w, w->output_cursor.x, row, area, hpos, hpos + len, DRAW_NORMAL_TEXT,
                     OVERLAP_NONE);
    if (area == TEXT_AREA && w->phys_cursor_on_p && w->phys_cursor.vpos == w->output_cursor.vpos
        && chpos >= hpos && chpos < hpos + len)
      w->phys_cursor_on_p = false;
  }
  w->output_cursor.hpos += len;
  w->output_cursor.x = x;
}

void
gui_insert_glyphs (struct window *w, glyph_row *row, glyph *start, row_area area, int len)
{
  eassert (row);
  struct frame *f = WINDOW_XFRAME (w);
  redisplay_interface *rif = FRAME_RIF (f);
  if (!rif)
    return;
  input_blocked guard;
  int shift = 0;
  for (int k = 0; k < len; k++)
    shift += start[k].pixel_width;
  int width = window_box_width (w, row_area (area)) - w->output_cursor.x - shift;
  // Nothing right of the insertion survives a shift past the area's end.
  if (width > 0 && shift > 0)
    rif->shift_glyphs_for_insert (f, window_box_left (w, row_area (area)) + w->output_cursor.x,
                                  window_to_frame_y (w, w->output_cursor.y), width, row->height,
                                  shift);
  int hpos = int (start - row->area_start[area]);
  draw_glyphs (w, w->output_cursor.x, row, area, hpos, hpos + len, DRAW_NORMAL_TEXT,
               OVERLAP_NONE);
  w->output_cursor.hpos += len;
  w->output_cursor.x += shift;
}

void
gui_clear_end_of_line (struct window *w, glyph_row *row, row_area area, int to_x)
{
  eassert (row);
  struct frame *f = WINDOW_XFRAME (w);
  redisplay_interface *rif = FRAME_RIF (f);
  if (to_x == 0 || !rif)
    return;
  int max_x = row->full_width ? full_width_row_width (w, row)
                              : window_box_width (w, row_area (area));
  to_x = to_x < 0 ? max_x : std::min (to_x, max_x);
  if (!row->full_width)
    notice_overwritten_cursor (w, area, w->output_cursor.x, -1, row->y, MATRIX_ROW_BOTTOM_Y (row));

  int from_x = w->output_cursor.x;
  int left = row->full_width ? window_box_left_edge_x (w)
                             : window_box_left (w, row_area (area));
  from_x += left;
  to_x += left;
  // Never into the tab and header lines above the text, nor below it.
  int from_y = window_to_frame_y (w, std::max (lines_above_text (w), w->output_cursor.y));
  int to_y = window_to_frame_y (w, std::min (window_text_bottom_y (w),
                                             w->output_cursor.y + row->height));
  if (to_x > from_x && to_y > from_y)
    {
      input_blocked guard;
      rif->clear_frame_area (f, from_x, from_y, to_x - from_x, to_y - from_y);
      face *dflt = FACE_FROM_ID_OR_NULL (f, DEFAULT_FACE_ID);
      if (dflt && !row->stipple)
        row->stipple = dflt->stipple != 0;
    }
}

void
gui_fix_overlapping_area (struct window *w, glyph_row *row, row_area area,
                          overlap_kind overlaps)
{
  input_blocked guard;
  glyph *glyphs = row->area_start[area];
  int used = row->area_used[area];
  // Text-area glyphs start at the row's x (left of the area when the row
  // is scrolled); margins at their left edge.
  int x = area == TEXT_AREA ? row->x : 0;
  for (int i = 0; i < used;)
    {
      if (!glyphs[i].overlaps_vertically_p)
        {
          x += glyphs[i++].pixel_width;
          continue;
        }
      int run_start = i, run_x = x;
      for (; i < used && glyphs[i].overlaps_vertically_p; i++)
        x += glyphs[i].pixel_width;
      draw_glyphs (w, run_x, row, area, run_start, i, DRAW_NORMAL_TEXT, overlaps);
    }
}

// ---- The cursor under new output ----

void
notice_overwritten_cursor (struct window *w, row_area area, int x0, int x1, int y0, int y1)
{
  if (area != TEXT_AREA || !w->phys_cursor_on_p)
    return;
  glyph_matrix *m = w->current_matrix;
  int vpos = w->phys_cursor.vpos;
  if (!m || vpos < 0 || vpos >= m->nrows)
    return;
  glyph_row *cursor_row = MATRIX_ROW (m, vpos);
  if (!cursor_row->enabled || !cursor_row->displays_text)
    return;
  // A cursor in the fringe goes with the fringe drawn again.
  if (cursor_row->cursor_in_fringe)
    {
      cursor_row->cursor_in_fringe = false;
      draw_fringe_bitmap (w, cursor_row, cursor_row->reversed);
      w->phys_cursor_on_p = false;
      return;
    }
  int cx0 = w->phys_cursor.x, cx1 = cx0 + w->phys_cursor_width;
  if (x0 > cx0 || (x1 >= 0 && x1 < cx1))
    return;
  int cy0 = w->phys_cursor.y, cy1 = cy0 + w->phys_cursor_height;
  if ((y0 >= cy0 && y0 < cy1) || (y1 > cy0 && y1 < cy1))
    w->phys_cursor_on_p = false;
}

// ---- Clipping ----

namespace
{

display_rectangle
to_display_rectangle (const native_rectangle &r)
{
  int x = int (std::floor (r.x)), y = int (std::floor (r.y));
  return { x, y, int (std::ceil (r.x + r.width)) - x, int (std::ceil (r.y + r.height)) - y };
}

native_rectangle
to_native_rectangle (const display_rectangle &r)
{
  return { double (r.x), double (r.y), double (r.width), double (r.height) };
}

// Narrow R to what the cursor glyph of S may paint: the glyph's own width
// and not taller than it, and still visible at the window's bottom.
void
clip_to_cursor_glyph (const glyph_string *s, display_rectangle *r)
{
  const glyph *g = s->first_glyph;
  if (s->x > r->x)
    {
      // A right-to-left scrolled row may have its cursor outside the area.
      r->width = r->width >= s->x - r->x ? r->width - (s->x - r->x) : 0;
      r->x = s->x;
    }
  r->width = std::min<int> (r->width, g->pixel_width);
  int glyph_height = g->ascent + g->descent;
  int height = std::min ({ glyph_height, s->f->line_height, s->row->visible_height });
  int max_y = window_to_frame_y (s->w, window_text_bottom_y (s->w) - height);
  if (s->baseline - g->ascent > max_y)
    {
      r->y = max_y;
      r->height = height;
      return;
    }
  height = std::max (s->f->line_height, glyph_height);
  if (height < r->height)
    {
      int bottom = r->y + r->height;
      r->y = std::min (bottom, std::max (r->y, s->baseline + g->descent - height));
      r->height = std::min (bottom - r->y, height);
    }
}

} // namespace

int
get_glyph_string_clip_rects (glyph_string *s, native_rectangle *rects, int n)
{
  if (n <= 0)
    return 0;
  struct window *w = s->w;
  glyph_row *row = s->row;
  display_rectangle r;
  if (row->full_width)
    {
      r.x = window_left_edge_x (w);
      r.width = full_width_row_width (w, row);
      r.height = w->pseudo_window_p ? row->visible_height : s->height;
    }
  else
    {
      r.x = window_box_left (w, row_area (s->area));
      r.width = window_box_width (w, row_area (s->area));
      r.height = row->visible_height;
    }
  if (s->clip_first && r.x < s->clip_first->x)
    {
      int cut = s->clip_first->x - r.x;
      r.width = r.width >= cut ? r.width - cut : 0;
      r.x = s->clip_first->x;
    }
  if (s->clip_last)
    {
      int right = s->clip_last->x + s->clip_last->fill_width;
      if (r.x + r.width > right)
        r.width = right >= r.x ? right - r.x : 0;
    }

  int top = lines_above_text (w);
  if (s->overlap != OVERLAP_NONE)
    {
      // Drawing into the neighbouring rows on purpose: the text area is
      // the limit, or for an erased cursor only its box, since ink drawn
      // twice at one place grows thicker.
      r.y = top;
      r.height = window_text_bottom_y (w) - r.y;
      if (s->overlap & OVERLAPS_ERASED_CURSOR)
        {
          display_rectangle whole = r;
          display_rectangle cursor { window_box_left (w, TEXT_AREA) + w->phys_cursor.x,
                                     w->phys_cursor.y, w->phys_cursor_width,
                                     w->phys_cursor_height };
          gui_intersect_rectangles (&whole, &cursor, &r);
        }
    }
  else if (!row->full_width && row->height != row->visible_height && row->y < top)
    r.y = top;
  else
    r.y = std::max (0, row->y);
  r.y = window_to_frame_y (w, r.y);

  if (s->mode == DRAW_CURSOR)
    clip_to_cursor_glyph (s, &r);

  if (row->clip)
    {
      display_rectangle whole = r, clip = to_display_rectangle (*row->clip);
      if (!gui_intersect_rectangles (&whole, &clip, &r))
        r.width = 0;
    }

  int both = s->overlap & OVERLAPS_BOTH;
  if (both == 0 || (both == OVERLAPS_BOTH && n == 1))
    {
      rects[0] = to_native_rectangle (r);
      return 1;
    }
  // Room for two: the row itself is left out, so that its text is not
  // drawn twice.
  int count = 0, row_y = window_to_frame_y (w, row->y);
  if (s->overlap & OVERLAPS_PRED)
    {
      display_rectangle above = r;
      if (r.y + r.height > row_y)
        above.height = r.y < row_y ? row_y - r.y : 0;
      rects[count++] = to_native_rectangle (above);
    }
  if ((s->overlap & OVERLAPS_SUCC) && count < n)
    {
      display_rectangle below = r;
      int row_bottom = row_y + row->visible_height;
      if (r.y < row_bottom)
        {
          if (r.y + r.height > row_bottom)
            {
              below.y = row_bottom;
              below.height = r.y + r.height - row_bottom;
            }
          else
            below.height = 0;
        }
      rects[count++] = to_native_rectangle (below);
    }
  return count;
}

void
get_glyph_string_clip_rect (glyph_string *s, native_rectangle *r)
{
  get_glyph_string_clip_rects (s, r, 1);
}
