// The display iterator: its set-up for a window, its save stack, the
// redisplay work counter, and moving it to buffer positions, strings and
// line starts.  Stops and handlers are in display_iter_stop.cpp, element
// production in display_iter_elements.cpp.

#include "display_layout/display_iter.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "buffers/buffer.h"
#include "buffers/indent.h"
#include "buffers/overlay.h"
#include "buffers/textprop.h"
#include "characters/character.h"
#include "characters/character_width.h"
#include "characters/chartab.h"
#include "display_layout/display_iter_props.h"
#include "display_layout/glyph_matrix.h"
#include "display_layout/gui_glyphs.h"
#include "display_layout/tty_glyphs.h"
#include "display_layout/window_box.h"
#include "faces_fonts/face.h"
#include "faces_fonts/font.h"
#include "frames_windows/window.h"
#include "lisp_library/fns_string.h"
#include "redisplay_output/redisplay.h"
#include "redisplay_output/xdisp.h"
#include "searching/search_newline.h"

// ---- Glyph codes ----

bool
glyph_code_valid_p (lisp_value gc)
{
  // A glyph code is either a cons (CHAR . FACE) or a fixnum with the character in the low
  // CHARACTERBITS bits and the face id above them. Both forms are range-checked here because
  // glyph_code_char and glyph_code_face decode without any checks of their own.
  if (CONSP (gc))
    return CHARACTERP (XCAR (gc)) && FIXNUMP (XCDR (gc)) && XFIXNUM (XCDR (gc)) >= 0
           && XFIXNUM (XCDR (gc)) <= MAX_FACE_ID;
  return FIXNUMP (gc) && XFIXNUM (gc) >= 0
         && XFIXNUM (gc) < (int64_t (1) << (CHARACTERBITS + 20));
}

// GC must have passed glyph_code_valid_p. In the packed form the mask drops the face bits: a code
// built as (3 << CHARACTERBITS) + 65 gives character 65 here and face 3 from glyph_code_face.
int
glyph_code_char (lisp_value gc)
{
  return CONSP (gc) ? int (XFIXNUM (XCAR (gc))) : int (XFIXNUM (gc) & MAX_CHAR);
}

int
glyph_code_face (lisp_value gc)
{
  return CONSP (gc) ? int (XFIXNUM (XCDR (gc))) : int (XFIXNUM (gc) >> CHARACTERBITS);
}

// ---- The redisplay work counter ----

static int64_t redisplay_ticks;
// The window the running total belongs to. It is only compared by address, to notice that another
// window is being laid out.
static struct window *ticks_window;

// Adds TICKS to the running total for W and signals an error once the total passes
// max_redisplay_ticks. A limit of zero or less disables the check, though positive ticks are still
// added up.
void
update_redisplay_ticks (int ticks, struct window *w)
{
  // Zero ticks is how init_iterator announces a window. The total restarts only when the window
  // differs from the last one announced, so several iterators set up in a row for one window share
  // a single budget.
  if (ticks == 0 && w != ticks_window)
    {
      ticks_window = w;
      redisplay_ticks = 0;
    }
  // Work done for no window (searching, syntax scanning) counts only
  // while redisplay runs, for the window it is laying out.
  if ((!w && !redisplaying_p) || (w && w->mini))
    return;
  if (ticks > 0)
    redisplay_ticks += ticks;
  if (max_redisplay_ticks > 0 && redisplay_ticks > max_redisplay_ticks)
    {
      lisp_value name = !w                  ? BVAR (current_buffer, name)
                        : BUFFERP (w->buffer) ? BVAR (XBUFFER (w->buffer), name)
                                              : build_string ("<unknown>");
      // All of this has to be recorded before the call to `error', which leaves by a non-local
      // exit and does not return here.
      windows_or_buffers_changed = 177;
      if (w && w->desired_matrix)
        w->desired_matrix->no_scrolling = true;
      error ("Window showing buffer %s takes too long to redisplay", SSDATA (name));
    }
}

bool
hscrolling_current_line_p (struct window *w)
{
  if (w->suspend_auto_hscroll || !BUFFERP (w->buffer))
    return false;
  // The value is looked up in the window's own buffer, which need not be the current one.
  lisp_value v = buffer_local_value (Qauto_hscroll_mode, w->buffer);
  return EQ (v, Qcurrent_line);
}

// ---- Set-up ----

// The `tab-width' of the current buffer as the iterator uses it.
static int
sanitize_tab_width (lisp_value width)
{
  // Widths outside 1 to 1000 and values that are not fixnums fall back to 8: 4 stays 4, while 0,
  // 1001 and nil all give 8. The iterator can therefore count on a positive width.
  return FIXNUMP (width) && XFIXNUM (width) > 0 && XFIXNUM (width) <= 1000 ? int (XFIXNUM (width))
                                                                            : 8;
}

// Sets IT up to lay out W in BASE_FACE_ID, producing into ROW. With CHARPOS at 1 or more it ends
// by reseating IT there in the current buffer; with a smaller CHARPOS it stops after the geometry
// and faces, and the caller still has to give IT a source, for example through reseat_to_string.
void
init_iterator (display_iterator *it, struct window *w, ptrdiff_t charpos, ptrdiff_t bytepos,
               struct glyph_row *row, int base_face_id)
{
  struct frame *f = WINDOW_XFRAME (w);
  // Face definitions changed since faces were realized: realize them
  // again, on every frame or on this one.
  if (!inhibit_free_realized_faces)
    free_changed_realized_faces (f);
  // The lookup comes after changed faces have been freed, so the id stored in IT refers to the
  // face cache as it now stands.
  base_face_id = lookup_basic_face (w, f, base_face_id);

  // Everything starts as zero, and the fields for which zero would be a real index, position or id
  // are then set to -1. A new field whose idle value is not zero needs its own line below.
  memset (static_cast<void *> (it), 0, sizeof *it);
  it->current.overlay_string_index = -1;
  it->current.dpvec_index = -1;
  it->current.string_pos = { -1, -1 };
  it->overlay_strings_charpos = -1;
  it->base_face_id = base_face_id;
  // This default serves strings. It lets reseat_to_string leave out the bidi engine for plain
  // ASCII; buffer text replaces it further down with the buffer's own paragraph direction.
  it->paragraph_embedding = L2R;
  it->bidi_it.window = w;
  it->window = make_lisp_vectorlike (w);
  it->w = w;
  it->f = f;
  it->cmp_it.id = -1;
  // A pointer back to the iterator that holds this cmp_it. Copying an iterator copies the pointer
  // too, so whoever makes a copy must aim it at the copy, as replaced_newline_start does.
  it->cmp_it.display_it = it;
  it->dpvec_face_id = -1;
  it->min_width_property = Qnil;

  if (max_redisplay_ticks > 0)
    update_redisplay_ticks (0, w);

  it->override_ascent = -1;

  // What the current buffer says about its display.
  it->ctl_arrow_p = !NILP (BVAR (current_buffer, ctl_arrow));
  lisp_value sel = BVAR (current_buffer, selective_display);
  // A fixnum is kept but raised to at least -1, nil gives 0 and any other value gives -1: 4 stays
  // 4, -7 becomes -1 and t becomes -1. Only positive values are later compared with a line's
  // indentation.
  it->selective = FIXNUMP (sel) ? std::max<ptrdiff_t> (XFIXNUM (sel), -1) : NILP (sel) ? 0 : -1;
  it->selective_display_ellipsis_p = !NILP (BVAR (current_buffer, selective_display_ellipses));
  it->dp = window_display_table (w);
  it->multibyte_p = !NILP (BVAR (current_buffer, enable_multibyte_characters));
  it->tab_width = sanitize_tab_width (BVAR (current_buffer, tab_width));

  // Room between the lines of the text, on frames that measure in pixels.
  if (base_face_id == DEFAULT_FACE_ID && FRAME_WINDOW_P (f))
    {
      // An integer is a number of pixels and a float is a multiple of the frame's line height, so
      // 0.5 on a 20-pixel line adds 10. A negative float gives 0, but a negative integer fails the
      // first test and falls through to the frame's own setting.
      lisp_value spacing = BVAR (current_buffer, extra_line_spacing);
      if (FIXNUMP (spacing) && XFIXNUM (spacing) >= 0)
        it->extra_line_spacing = int (std::min (XFIXNUM (spacing), int64_t (INT_MAX)));
      else if (FLOATP (spacing))
        {
          double px = XFLOAT_DATA (spacing) * f->line_height;
          it->extra_line_spacing = px > 0 ? int (std::min (px, double (INT_MAX))) : 0;
        }
      else if (f->extra_line_spacing > 0)
        it->extra_line_spacing = f->extra_line_spacing;
    }

  // Line wrap.
  lisp_value tpww = Vtruncate_partial_width_windows;
  struct window *root = NILP (f->root_window) ? nullptr : XWINDOW (f->root_window);
  // Lines wrap only in the default base face, without horizontal scrolling, and when the window is
  // wide enough. With a truncate-partial-width-windows value of 50, a side window of 40 columns
  // truncates and one of 60 columns may wrap; a window as wide as the root is not held to that
  // limit.
  if (base_face_id == DEFAULT_FACE_ID && w->hscroll == 0
      && (!root || w->total_cols == root->total_cols || NILP (tpww)
          || (FIXNUMP (tpww) && XFIXNUM (tpww) <= w->total_cols))
      && NILP (BVAR (current_buffer, truncate_lines)))
    it->line_wrap = NILP (BVAR (current_buffer, word_wrap)) ? WINDOW_WRAP : WORD_WRAP;
  else
    it->line_wrap = TRUNCATE;

  // The width of the mark at the line's edge, measured once.
  produce_special_glyphs (it, it->line_wrap == TRUNCATE ? SPECIAL_GLYPH_TRUNCATION
                                                        : SPECIAL_GLYPH_CONTINUATION);
  // produce_special_glyphs puts back most of what it changes but leaves pixel_width alone, which
  // is why the width of the mark can be read from it here. It is cleared just below so that it
  // does not pass for the width of a text element.
  if (it->line_wrap == TRUNCATE)
    it->truncation_pixel_width = it->pixel_width;
  else
    it->continuation_pixel_width = it->pixel_width;
  it->pixel_width = it->ascent = it->descent = 0;
  it->phys_ascent = it->phys_descent = 0;

  // The row is attached only after the mark has been measured. During that call glyph_row is still
  // null from the memset, so no stretch glyph is appended to ROW.
  it->glyph_row = row;
  it->area = TEXT_AREA;

  // The horizontal extent of the text area.
  int column_width = std::max (f->column_width, 1);
  // Rows in another base face span the whole window less its divider and ignore horizontal
  // scrolling, fringes and vscroll.
  if (base_face_id != DEFAULT_FACE_ID)
    {
      it->first_visible_x = 0;
      it->last_visible_x = w->pixel_width - window_right_divider_width (w);
    }
  else
    {
      int text_width = window_box_width (w, TEXT_AREA);
      // The cap keeps first_visible_x + text_width within an int. With 10-pixel columns and 800
      // pixels of text it is 214748283 columns, so the right edge comes to at most 2147482830 +
      // 800 = 2147483630, just under INT_MAX.
      int64_t hscroll_cap = (INT_MAX - int64_t (text_width)) / column_width - 1;
      // When only the current line scrolls, the other lines must not follow w->hscroll, so the
      // iterator starts from the window's minimum scroll instead.
      int64_t hscroll = hscrolling_current_line_p (w) ? std::max<int64_t> (w->min_hscroll, 0)
                                                      : w->hscroll;
      it->first_visible_x = int (std::min (hscroll, hscroll_cap) * column_width);
      it->last_visible_x = it->first_visible_x + text_width;
      // With no right fringe to hold it, the truncation or continuation mark is drawn inside the
      // text area, so its width is taken off the room for text.
      if (window_right_fringe_width (w) == 0)
        it->last_visible_x -= it->line_wrap == TRUNCATE ? it->truncation_pixel_width
                                                        : it->continuation_pixel_width;
      it->tab_line_p = window_wants_tab_line (w);
      it->header_line_p = window_wants_header_line (w);
      it->current_y = (it->tab_line_p ? current_tab_line_height (w) : 0)
                      + (it->header_line_p ? current_header_line_height (w) : 0) + w->vscroll;
    }
  // A text terminal draws a border glyph right of every window but the
  // rightmost.
  if (!FRAME_WINDOW_P (f) && !window_rightmost_p (w))
    it->last_visible_x--;
  it->last_visible_y = window_text_bottom_y (w);

  if (base_face_id != DEFAULT_FACE_ID)
    {
      it->face_id = base_face_id;
      if (face_has_box_p (f, base_face_id))
        it->face_box_p = it->start_of_box_run_p = true;
    }

  // Buffer positions start at 1, so a CHARPOS of 0 or less means that no buffer text was asked
  // for.
  if (charpos >= 1)
    {
      it->stop_charpos = charpos;
      it->end_charpos = ZV ();
      it->current.pos = { charpos, bytepos };
      it->face_id = it->base_face_id;
      it->start = it->current;
      // Unibyte buffers are not reordered, whatever bidi-display-reordering says.
      it->bidi_p = !redisplay__inhibit_bidi
                   && !NILP (BVAR (current_buffer, bidi_display_reordering)) && it->multibyte_p;
      if (it->bidi_p)
        {
          // A right-to-left line has its mark at the left edge, so a missing left fringe costs
          // room as well. The width is taken off only when the right fringe exists, because
          // otherwise it was already subtracted above and would count twice.
          if (base_face_id == DEFAULT_FACE_ID && window_left_fringe_width (w) == 0
              && window_right_fringe_width (w) != 0)
            it->last_visible_x -= it->line_wrap == TRUNCATE ? it->truncation_pixel_width
                                                            : it->continuation_pixel_width;
          lisp_value dir = BVAR (current_buffer, bidi_paragraph_direction);
          it->paragraph_embedding = EQ (dir, Qleft_to_right)   ? L2R
                                    : EQ (dir, Qright_to_left) ? R2L
                                                               : NEUTRAL_DIR;
          // The state cache is shared by all bidi iterators, and this call empties it. Code that
          // sets up a second iterator while another is still in use has to shelve the cache first
          // and restore it afterwards.
          bidi_unshelve_cache (nullptr, false);
          bidi_init_it (charpos, bytepos, FRAME_WINDOW_P (f), &it->bidi_it);
        }
      // Zero means that the long-line bounds are not computed yet; reseat tests for it. Computed
      // bounds cannot be mistaken for it, since they are at least BEGV.
      it->medium_narrowing_begv = 0;
      // The reseat has to be forced: current.pos already holds the target, so reseat would see no
      // movement and could skip handle_stop.
      reseat (it, it->current.pos, true);
    }
}

// ---- The save stack ----

void
push_it (display_iterator *it, const text_pos *position)
{
  // Saves the state of the current source in the next stack entry, so that IT can be reseated to a
  // string, image or stretch and pop_it can return. The stack has a fixed size and overflow is
  // checked only by this assertion.
  eassert (it->sp < IT_STACK_SIZE);
  iterator_stack_entry *p = &it->stack[it->sp];
  p->stop_charpos = it->stop_charpos;
  p->prev_stop = it->prev_stop;
  p->base_level_stop = it->base_level_stop;
  p->cmp_it = it->cmp_it;
  p->face_id = it->face_id;
  p->string = it->string;
  p->method = it->method;
  p->from_overlay = it->from_overlay;
  p->object = Qnil;
  // The object is saved only for sources that cannot rebuild it. For buffers and strings, pop_it
  // derives it again from the window or from the saved string.
  switch (it->method)
    {
    case GET_FROM_IMAGE:
      p->object = it->object;
      p->image_id = it->image_id;
      std::copy (it->slice, it->slice + 4, p->slice);
      break;
    case GET_FROM_STRETCH:
    case GET_FROM_XWIDGET:
      p->object = it->object;
      break;
    case GET_FROM_BUFFER:
    case GET_FROM_DISPLAY_VECTOR:
    case GET_FROM_STRING:
    case GET_FROM_C_STRING:
      break;
    default:
      tolva_abort ();
    }
  // A caller that wants to resume somewhere other than the present position passes it in POSITION,
  // and pop_it then puts that value into it->position.
  p->position = position ? *position : it->position;
  p->current = it->current;
  p->end_charpos = it->end_charpos;
  p->string_nchars = it->string_nchars;
  p->area = it->area;
  p->multibyte_p = it->multibyte_p;
  p->avoid_cursor_p = it->avoid_cursor_p;
  p->space_width = it->space_width;
  p->font_height = it->font_height;
  p->voffset = it->voffset;
  p->string_from_display_prop_p = it->string_from_display_prop_p;
  p->string_from_prefix_prop_p = it->string_from_prefix_prop_p;
  p->ellipsis_p = false;
  p->line_wrap = it->line_wrap;
  p->bidi_p = it->bidi_p;
  p->paragraph_embedding = it->paragraph_embedding;
  p->from_disp_prop_p = it->from_disp_prop_p;
  // The cache level is opened only if the source being left is reordered. That same bidi_p was
  // stored in the entry above, and pop_it consults the restored value, so pushes and pops stay
  // paired even when the new source switches reordering on or off.
  ++it->sp;
  if (it->bidi_p)
    bidi_push_it (&it->bidi_it);
}

// The box flags after returning to face FACE_ID from PREV_FACE_ID.
static void
box_flags_after_pop (display_iterator *it, int prev_face_id)
{
  // When the face returned to is no longer realized there is nothing to ask about its box, and
  // both flags stay as they are.
  if (!FACE_FROM_ID_OR_NULL (it->f, it->face_id))
    return;
  bool has_box = face_has_box_p (it->f, it->face_id);
  bool prev_exists = FACE_FROM_ID_OR_NULL (it->f, prev_face_id);
  bool prev_box = prev_exists && face_has_box_p (it->f, prev_face_id);
  // A box run starts where a boxed face follows one without a box. If the flag is still set and
  // the source just left was boxed, it is kept, since the start of that run is still pending. With
  // both faces boxed and the flag clear, the run simply continues and the flag stays false.
  if (!(it->start_of_box_run_p && prev_box))
    it->start_of_box_run_p = has_box && !prev_box;
  it->face_box_p = has_box;
}

// Goes back to the source under a finished display vector or string:
// the C string, the Lisp string or the window's buffer.
void
resume_underlying_source (display_iterator *it)
{
  // The order matters: a C string leaves it->string nil, so testing only for a Lisp string would
  // take it for buffer text.
  if (it->s)
    it->method = GET_FROM_C_STRING;
  else if (STRINGP (it->string))
    it->method = GET_FROM_STRING;
  else
    {
      it->method = GET_FROM_BUFFER;
      it->object = it->w->buffer;
    }
}

// Returns IT to the source saved by the matching push_it. Fields are copied back first, then the
// object and box flags are rebuilt for the restored method, and last the bidi iterator is popped
// and, after a display property, moved past the text that the property replaced.
void
pop_it (display_iterator *it)
{
  eassert (it->sp > 0);
  // These three describe the source being left and have to be read before the entry overwrites
  // them.
  bool from_display_prop = it->from_disp_prop_p;
  ptrdiff_t prev_pos = it->current.pos.charpos;
  int prev_face_id = it->face_id;
  --it->sp;
  iterator_stack_entry *p = &it->stack[it->sp];
  it->stop_charpos = p->stop_charpos;
  it->prev_stop = p->prev_stop;
  it->base_level_stop = p->base_level_stop;
  it->cmp_it = p->cmp_it;
  // The saved cmp_it carries the pointer of the iterator that pushed it. If IT was copied from
  // that one, the pointer would name the wrong iterator, so it is set afresh.
  it->cmp_it.display_it = it;
  it->face_id = p->face_id;
  it->current = p->current;
  it->position = p->position;
  it->string = p->string;
  it->from_overlay = p->from_overlay;
  if (NILP (it->string))
    it->current.string_pos = { -1, -1 };
  it->method = p->method;
  switch (it->method)
    {
    case GET_FROM_IMAGE:
      it->image_id = p->image_id;
      it->object = p->object;
      std::copy (p->slice, p->slice + 4, it->slice);
      break;
    case GET_FROM_STRETCH:
    case GET_FROM_XWIDGET:
      it->object = p->object;
      break;
    case GET_FROM_BUFFER:
      it->object = it->w->buffer;
      box_flags_after_pop (it, prev_face_id);
      break;
    case GET_FROM_STRING:
      it->object = it->string;
      box_flags_after_pop (it, prev_face_id);
      break;
    // A display vector is not taken up again after a pop; iteration goes on with the text under
    // it. The string and s fields decide which text that is, so it->string must already be
    // restored.
    case GET_FROM_DISPLAY_VECTOR:
      resume_underlying_source (it);
      break;
    case GET_FROM_C_STRING:
      break;
    default:
      tolva_abort ();
    }
  it->end_charpos = p->end_charpos;
  it->string_nchars = p->string_nchars;
  it->area = p->area;
  it->multibyte_p = p->multibyte_p;
  it->avoid_cursor_p = p->avoid_cursor_p;
  it->space_width = p->space_width;
  it->font_height = p->font_height;
  it->voffset = p->voffset;
  it->string_from_display_prop_p = p->string_from_display_prop_p;
  it->string_from_prefix_prop_p = p->string_from_prefix_prop_p;
  it->line_wrap = p->line_wrap;
  it->bidi_p = p->bidi_p;
  it->paragraph_embedding = p->paragraph_embedding;
  it->from_disp_prop_p = p->from_disp_prop_p;
  it->align_visually_p = false;
  // This tests the bidi_p just restored, not that of the finished source: it tells whether push_it
  // opened a cache level. A plain ASCII string may have run with reordering off on top of a
  // reordered buffer.
  if (it->bidi_p)
    {
      bidi_pop_it (&it->bidi_it);
      // The bidi iterator cannot jump: it walks past the text the
      // replacement covered.
      if (from_display_prop && (it->method == GET_FROM_BUFFER || it->method == GET_FROM_STRING))
        iterate_out_of_display_property (it);
    }
  // The flag concerns the overlay strings at one position. Once a display property at the bottom
  // of the stack has been left and the position has changed, the overlay strings at the new
  // position must be considered again.
  if (from_display_prop && it->sp == 0 && it->current.pos.charpos != prev_pos)
    it->ignore_overlay_strings_at_pos_p = false;
}

// ---- Long-line bounds ----

// The length of the medium region for W: a window's worth of text,
// times 3 on a GUI frame and 2 on a text terminal.
static ptrdiff_t
medium_region_width (struct window *w)
{
  // A side without a fringe gives up one column to the line-edge mark. The result is at least 2,
  // which matters because the callers divide by it. A GUI text area of 640 pixels with both
  // fringes and 8-pixel columns gives 80 * 3 = 240.
  struct frame *f = WINDOW_XFRAME (w);
  int column_width = std::max (f->column_width, 1);
  ptrdiff_t width = window_box_width (w, TEXT_AREA) / column_width;
  if (window_left_fringe_width (w) == 0 || window_right_fringe_width (w) == 0)
    width--;
  return std::max<ptrdiff_t> (width, 1) * (FRAME_WINDOW_P (f) ? 3 : 2);
}

// Sets the medium region around POS. The bounds lie on multiples of the region length unless
// clipped to the accessible text, so nearby positions usually share a region. With a length of
// 7200, position 20000 falls in block 2 and the region runs from 7200 to 21600; in block 0 the
// start would be negative and is raised to BEGV.
static void
compute_medium_bounds (display_iterator *it, ptrdiff_t pos)
{
  struct frame *f = it->f;
  int line_height = std::max (f->line_height, 1);
  ptrdiff_t height = std::max<ptrdiff_t> (window_box_height (it->w) / line_height, 1);
  ptrdiff_t len = medium_region_width (it->w) * height;
  it->medium_narrowing_begv = std::max ((pos / len - 1) * len, BEGV ());
  it->medium_narrowing_zv = std::min ((pos / len + 1) * len, ZV ());
}

// Returns the start of the line holding POS, or BEGV - 1 when no newline turns up close enough. It
// looks at stretches of 500, 5000, 50000 and 500000 characters going backwards, scans each one
// forwards and keeps the last newline, so the cost stays bounded in a huge line.
ptrdiff_t
get_nearby_bol_pos (ptrdiff_t pos)
{
  ptrdiff_t found = BEGV () - 1;
  for (ptrdiff_t dist = 500; dist <= 500000; dist *= 10)
    {
      ptrdiff_t start = std::max (pos - dist, BEGV ());
      ptrdiff_t p = start, pbyte = CHAR_TO_BYTE (start);
      while (p < pos)
        {
          ptrdiff_t counted = 0, bytepos;
          ptrdiff_t next = find_newline (p, pbyte, pos, -1, 1, &counted, &bytepos, false);
          // No newline is left between P and POS, so FOUND already holds the last line start in
          // this stretch, if there was one.
          if (counted == 0)
            break;
          found = next;
          p = next;
          pbyte = bytepos;
        }
      if (found >= BEGV ())
        return found;
      if (start == BEGV ())
        return BEGV () - 1;
      // The stretch just scanned held no newline, so the next and longer one ends where it began.
      // For POS 10000 with the nearest newline at 7000, the scan of 9500 to 10000 fails and that
      // of 4500 to 9500 returns 7001.
      pos = start;
    }
  return found;
}

// Picks a start for backward searches from POS, in steps of one region width counted from the line
// start. With width 240, line start 1001 and POS 2000, 999 / 240 is 4, so the result is 1001 + 3 *
// 240 = 1721. Within the first 240 characters of a line the step is -1 and the result falls before
// the line start, which keeps the preceding newline in reach.
ptrdiff_t
get_small_narrowing_begv (struct window *w, ptrdiff_t pos)
{
  ptrdiff_t width = medium_region_width (w);
  ptrdiff_t bol = std::max (get_nearby_bol_pos (pos), BEGV ());
  return std::max (bol + ((pos - bol) / width - 1) * width, BEGV ());
}

// The large bounds follow the window's point, even when reseat has just computed the medium ones
// around another position.
static void
compute_large_bounds (display_iterator *it)
{
  ptrdiff_t pt = window_point (it->w);
  it->large_narrowing_begv = get_large_narrowing_begv (pt);
  it->large_narrowing_zv = get_large_narrowing_zv (pt);
}

// Restore the accessible start saved as a fixnum.
static void
unwind_narrowed_begv (lisp_value begv)
{
  ptrdiff_t pos = XFIXNUM (begv);
  current_buffer->begv = pos;
  current_buffer->begv_byte = CHAR_TO_BYTE (pos);
}

// Narrow the accessible start to POS until the binding stack unwinds.
static void
narrow_begv_temporarily (ptrdiff_t pos)
{
  // The old start is recorded before anything changes, and also when POS is not beyond BEGV and
  // nothing will change. Callers bracket this with SPECPDL_INDEX and unbind_to. The accessible
  // text is only ever made smaller here.
  record_unwind_protect (unwind_narrowed_begv, make_fixnum (BEGV ()));
  if (pos > BEGV ())
    {
      current_buffer->begv = pos;
      current_buffer->begv_byte = CHAR_TO_BYTE (pos);
    }
}

// ---- Reseating ----

// Step both positions back over one character of the current buffer.
static void
dec_both (ptrdiff_t *charpos, ptrdiff_t *bytepos)
{
  // In multibyte text the byte position moves back to the head of the previous character: from
  // just after a two-byte character at byte 12, 11 is a trailing byte and 10 is the head. The
  // caller makes sure that there is a character before the position.
  --*charpos;
  --*bytepos;
  if (!NILP (BVAR (current_buffer, enable_multibyte_characters)))
    while (*bytepos > BEG_BYTE && !CHAR_HEAD_P (FETCH_BYTE (*bytepos)))
      --*bytepos;
}

// Points IT at POS in its window's buffer and drops every other source: strings, display vector
// and all that was pushed. It does not run the stop handlers, so faces and properties still belong
// to the old position until handle_stop runs; reseat decides when that is needed.
void
reseat_1 (display_iterator *it, text_pos pos, bool set_stop_p)
{
  eassert (pos.charpos >= BEGV () && pos.charpos <= ZV ());
  it->current.pos = pos;
  it->position = pos;
  it->end_charpos = ZV ();
  it->dpvec = { Qnil, 0 };
  it->current.overlay_string_index = -1;
  it->current.string_pos = { -1, -1 };
  it->current.dpvec_index = -1;
  it->string = Qnil;
  it->s = nullptr;
  it->method = GET_FROM_BUFFER;
  it->object = it->w->buffer;
  it->area = TEXT_AREA;
  it->multibyte_p = !NILP (BVAR (current_buffer, enable_multibyte_characters));
  it->sp = 0;
  it->string_from_display_prop_p = false;
  it->string_from_prefix_prop_p = false;
  it->from_disp_prop_p = false;
  it->face_before_selective_p = false;
  if (it->bidi_p)
    {
      // The save stack is empty again, and so is the cache's nesting.
      bidi_unshelve_cache (nullptr, false);
      // bidi_init_it leaves the text source, window and direction to its caller, so they are set
      // after it. A nil string with a null C string stands for the current buffer.
      bidi_init_it (pos.charpos, pos.bytepos, FRAME_WINDOW_P (it->f), &it->bidi_it);
      it->bidi_it.paragraph_direction = NEUTRAL_DIR;
      it->bidi_it.text_source = { Qnil, nullptr, 0, 0, false, false };
      it->bidi_it.window = it->w;
    }
  if (set_stop_p)
    {
      it->stop_charpos = pos.charpos;
      it->base_level_stop = pos.charpos;
    }
  it->cmp_it.id = -1;
  it->min_width_property = Qnil;
}

// Moves IT to POS and brings its properties up to date where needed. With FORCE_P the stop
// handlers run in any case.
void
reseat (display_iterator *it, text_pos pos, bool force_p)
{
  // reseat_1 overwrites the position, and the test below needs the old one to recognise a move
  // backwards.
  ptrdiff_t original_pos = it->current.pos.charpos;
  reseat_1 (it, pos, false);
  if (current_buffer->long_line_optimizations_p)
    {
      // The first bounds are centred on the window's point. Later they change only when a
      // truncated line leads outside the medium region; with wrapped lines they stay as first
      // computed.
      if (it->medium_narrowing_begv == 0)
        {
          compute_medium_bounds (it, window_point (it->w));
          compute_large_bounds (it);
        }
      else if ((pos.charpos < it->medium_narrowing_begv || pos.charpos > it->medium_narrowing_zv)
               && it->line_wrap == TRUNCATE)
        {
          compute_medium_bounds (it, pos.charpos);
          compute_large_bounds (it);
        }
    }
  // Moving forward without passing stop_charpos leaves the known properties valid, so the handlers
  // can be skipped. With a stop at 500 and IT at 100, a move to 300 skips them, while moves to 600
  // or to 50 run them.
  if (force_p || pos.charpos > it->stop_charpos || pos.charpos < original_pos)
    {
      if (it->bidi_p)
        {
          if (pos.charpos != it->prev_stop)
            it->prev_stop = pos.charpos;
          // A base-level stop after the new position no longer lies behind it, so it is dropped
          // before handle_stop runs.
          if (pos.charpos < it->base_level_stop)
            it->base_level_stop = 0;
          handle_stop (it);
        }
      else
        {
          handle_stop (it);
          it->prev_stop = it->base_level_stop = 0;
        }
    }
}

// The byte offset of the CHARPOS-th character of the multibyte native
// string S, counting characters by their lead bytes.
static ptrdiff_t
c_string_char_to_byte (const unsigned char *s, ptrdiff_t charpos)
{
  // Stops at the terminating null, so a CHARPOS beyond the end gives the offset of the end. S must
  // hold complete characters, since each step takes its length from the lead byte.
  ptrdiff_t byte = 0;
  for (ptrdiff_t i = 0; i < charpos && s[byte]; i++)
    byte += BYTES_BY_CHAR_HEAD (s[byte]);
  return byte;
}

static ptrdiff_t
c_string_nchars (const unsigned char *s)
{
  ptrdiff_t n = 0;
  for (ptrdiff_t byte = 0; s[byte]; n++)
    byte += BYTES_BY_CHAR_HEAD (s[byte]);
  return n;
}

// When false, plain ASCII strings also go through the bidi engine whenever reordering is on.
bool plain_strings_enabled = true;

// Whether the text of S, or else of STRING, is ASCII with no `display'
// property to bring in other text.  Such text resolves left to right in
// a paragraph that is not right to left: its visual order is its own.
static bool
plain_ascii_text_p (const char *s, lisp_value string)
{
  // A native string carries no text properties, so looking at its bytes is enough.
  if (s)
    {
      for (const unsigned char *p = reinterpret_cast<const unsigned char *> (s); *p; p++)
        if (*p >= 0x80)
          return false;
      return true;
    }
  const unsigned char *data = SDATA (string);
  for (ptrdiff_t i = 0, n = SBYTES (string); i < n; i++)
    if (data[i] >= 0x80)
      return false;
  // The walk visits the whole interval tree without stopping early. The flag is only ever set, so
  // the order of the visits does not matter.
  bool display = false;
  if (interval *tree = string_intervals (string))
    traverse_intervals_noorder (
      tree,
      [] (interval *i, void *found) {
        if (!NILP (textget (i->plist, Qdisplay)))
          *static_cast<bool *> (found) = true;
      },
      &display);
  return !display;
}

// Points IT at character CHARPOS of the C string S or, when S is null, of the Lisp string STRING.
// PRECISION above 0 limits the characters shown, FIELD_WIDTH pads with spaces and a negative one
// pads practically without end. MULTIBYTE below 0 keeps the iterator's present setting. Faces,
// window and geometry must already be set by init_iterator.
void
reseat_to_string (display_iterator *it, const char *s, lisp_value string, ptrdiff_t charpos,
                  ptrdiff_t precision, ptrdiff_t field_width, int multibyte)
{
  it->stop_charpos = -1;
  memset (&it->current, 0, sizeof it->current);
  it->current.overlay_string_index = -1;
  it->current.dpvec_index = -1;
  eassert (charpos >= 0);
  if (multibyte >= 0)
    it->multibyte_p = multibyte > 0;
  // Strings follow the default value of the variable, not the current buffer's. A right-to-left
  // paragraph goes through the engine even for ASCII, because there the visual order may differ
  // from the order in the string.
  it->bidi_p = !redisplay__inhibit_bidi && !NILP (Fdefault_value (Qbidi_display_reordering))
               && (!plain_strings_enabled || it->paragraph_embedding == R2L
                   || !plain_ascii_text_p (s, string));

  if (s == nullptr)
    {
      eassert (STRINGP (string));
      it->string = string;
      it->s = nullptr;
      it->end_charpos = it->string_nchars = SCHARS (string);
      it->method = GET_FROM_STRING;
      it->current.string_pos = { charpos, string_char_to_byte (string, charpos) };
      if (it->bidi_p)
        {
          it->bidi_it.text_source = { string, nullptr, it->end_charpos, 0, false,
                                      !it->multibyte_p };
          it->bidi_it.window = it->w;
          bidi_init_it (charpos, it->current.string_pos.bytepos, FRAME_WINDOW_P (it->f),
                        &it->bidi_it);
        }
    }
  else
    {
      const unsigned char *us = reinterpret_cast<const unsigned char *> (s);
      it->s = us;
      it->string = Qnil;
      // A Lisp string is tracked in current.string_pos and a C string in current.pos; the -1 pair
      // marks the one not in use.
      it->current.string_pos = { -1, -1 };
      if (it->multibyte_p)
        {
          it->current.pos = { charpos, c_string_char_to_byte (us, charpos) };
          it->end_charpos = it->string_nchars = c_string_nchars (us);
        }
      else
        {
          it->current.pos = { charpos, charpos };
          it->end_charpos = it->string_nchars = ptrdiff_t (strlen (s));
        }
      if (it->bidi_p)
        {
          it->bidi_it.text_source = { Qnil, us, it->end_charpos, 0, false, !it->multibyte_p };
          it->bidi_it.window = it->w;
          bidi_init_it (charpos, it->current.pos.bytepos, FRAME_WINDOW_P (it->f), &it->bidi_it);
        }
      it->method = GET_FROM_C_STRING;
    }

  // PRECISION counts from CHARPOS: starting at 2 in a string of 10 characters with precision 5,
  // the end becomes 7. The bidi engine gets the same limit so that it does not reorder text beyond
  // the cut.
  if (precision > 0 && it->end_charpos - charpos > precision)
    {
      it->end_charpos = it->string_nchars = charpos + precision;
      if (it->bidi_p)
        it->bidi_it.text_source.char_length = it->end_charpos;
    }
  // Padding spaces bypass the bidi engine: its length stays.
  if (field_width < 0)
    field_width = 10000000;
  // end_charpos may now lie beyond string_nchars, and the difference is the padding. "abc" with a
  // field width of 8 has string_nchars 3 and end_charpos 8.
  if (field_width > it->end_charpos - charpos)
    it->end_charpos = charpos + field_width;

  lisp_value sdt = Vstandard_display_table;
  // Without a usable standard display table, the table that init_iterator took from the window
  // stays in force.
  if (CHAR_TABLE_P (sdt) && EQ (XCHAR_TABLE (sdt)->purpose, Qdisplay_table)
      && CHAR_TABLE_EXTRA_SLOTS (XCHAR_TABLE (sdt)) == DISPLAY_TABLE_EXTRA_SLOTS)
    it->dp = sdt;

  // Putting the stop at the first character makes the handlers run before anything is produced.
  it->stop_charpos = it->prev_stop = charpos;
  it->base_level_stop = 0;
  if (it->bidi_p)
    {
      it->bidi_it.at_first_element = true;
      it->bidi_it.paragraph_direction = NEUTRAL_DIR;
      it->bidi_it.display_prop_pos = -1;
    }
  // Padding can push end_charpos beyond the string and PRECISION can pull it inside, so the search
  // for compositions ends at whichever comes first.
  if (s == nullptr && it->multibyte_p)
    composition_compute_stop_pos (&it->cmp_it, charpos, it->current.string_pos.bytepos,
                                  std::min<ptrdiff_t> (SCHARS (string), it->end_charpos), string, true);
}

// ---- Line starts ----

// Whether the newline before IT's position is hidden: by selective
// display or by the `invisible' property.
static bool
newline_before_hidden_p (display_iterator *it)
{
  // The position must be after BEGV, because the newline examined is the character before it.
  ptrdiff_t pos = IT_CHARPOS (*it), bytepos = IT_BYTEPOS (*it);
  if (it->selective > 0 && indented_beyond_p (pos, bytepos, it->selective))
    return true;
  lisp_value prop = Fget_char_property (make_fixnum (pos - 1), Qinvisible, it->window);
  lisp_value spec = BVAR (current_buffer, invisibility_spec);
  // When the invisibility spec is t, any non-nil property hides the text; otherwise the property
  // is looked up in the spec. Whatever kind of hiding that yields, a nonzero result counts as
  // hidden.
  int inv = EQ (spec, Qt) ? !NILP (prop) : invisible_prop (prop, spec);
  return inv != 0;
}

// Where the text replacing the newline before IT's position starts, or
// -1 when the newline is shown as itself.
static ptrdiff_t
replaced_newline_start (display_iterator *it)
{
  ptrdiff_t beg, end;
  lisp_value prop;
  ptrdiff_t pos = IT_CHARPOS (*it);
  // A composition that includes the newline shows it as part of something else, so the line really
  // begins no later than the composition does.
  if (find_composition (pos - 1, -1, &beg, &end, &prop, Qnil) && beg < pos)
    return beg;
  // The real display handler is run on a copy of IT. That can disturb the shared bidi cache, so
  // the cache is put aside first and brought back on the single way out below.
  void *cache = bidi_shelve_cache ();
  display_iterator copy = *it;
  copy.cmp_it.display_it = &copy;
  ptrdiff_t cpos = copy.current.pos.charpos, cbyte = copy.current.pos.bytepos;
  dec_both (&cpos, &cbyte);
  copy.current.pos = { cpos, cbyte };
  copy.position = copy.current.pos;
  // The copy stands directly on the newline as buffer text with an empty stack, so the handler
  // judges the newline itself and has room to push.
  copy.sp = 0;
  copy.string_from_display_prop_p = copy.from_disp_prop_p = false;
  ptrdiff_t start = -1;
  if (handle_display_prop (&copy) == HANDLED_RETURN)
    {
      // HANDLED_RETURN means that the property replaces the text. The start of that text depends
      // on where the property lives. For an overlay it is the overlay's start. For a text property
      // the search goes back from one past the newline, so with `display' on 20 to 30 and the
      // newline at 25, looking back from 26 finds 20.
      lisp_value overlay = Qnil;
      lisp_value val = get_char_property_and_overlay (make_fixnum (cpos), Qdisplay, Qnil, &overlay);
      if (!NILP (val))
        {
          if (OVERLAYP (overlay))
            start = overlay_start (XOVERLAY (overlay));
          else
            {
              lisp_value p = Fprevious_single_char_property_change (make_fixnum (cpos + 1),
                                                                    Qdisplay, Qnil, Qnil);
              start = XFIXNUM (p);
            }
        }
    }
  // The display property may have pushed the copy's source, and with it
  // a level of the cache: IT's cache comes back whole.
  bidi_unshelve_cache (cache, false);
  return start;
}

// Moves IT back to the start of a line whose preceding newline is actually shown, or to BEGV. Only
// the position changes; the sources, the properties and the bidi state are left stale, so a reseat
// has to follow, as in reseat_at_previous_visible_line_start.
void
back_to_previous_visible_line_start (display_iterator *it)
{
  while (IT_CHARPOS (*it) > BEGV ())
    {
      ptrdiff_t pos = IT_CHARPOS (*it), bytepos = IT_BYTEPOS (*it);
      // Stepping back first makes a position at a line start go to the line before it. In
      // "ab\ncd\n" with BEGV at 1, position 4 steps to the newline at 3 and the search ends at 1,
      // while position 6 steps to 5 and the search ends at 4.
      dec_both (&pos, &bytepos);
      {
        specpdl_ref count = SPECPDL_INDEX ();
        // In very long lines the search is limited to a region near the position, so POS may be
        // the start of that region instead of a true line start.
        if (it->medium_narrowing_begv)
          narrow_begv_temporarily (get_small_narrowing_begv (it->w, IT_CHARPOS (*it)));
        pos = find_newline_no_quit (pos, bytepos, -1, &bytepos);
        // The narrowing has to be undone before the loop looks at BEGV again; otherwise the edge
        // of the small region would be taken for the start of the text.
        unbind_to (count, Qnil);
      }
      it->current.pos = { pos, bytepos };
      if (pos <= BEGV ())
        break;
      if (newline_before_hidden_p (it))
        continue;
      ptrdiff_t start = replaced_newline_start (it);
      if (start < 0)
        break;
      // The newline is covered by other text. Going on from the start of that text leads to the
      // line on which the replacement is displayed.
      start = std::max (start, BEGV ());
      it->current.pos = { start, CHAR_TO_BYTE (start) };
    }
  it->continuation_lines_width = 0;
}

void
reseat_at_previous_visible_line_start (display_iterator *it)
{
  back_to_previous_visible_line_start (it);
  reseat (it, it->current.pos, true);
}

// Whether text from POS up to LIMIT can be jumped over without looking at
// each element: nothing there replaces text or adds strings.
static bool
newline_jump_allowed_p (display_iterator *it, ptrdiff_t pos, ptrdiff_t limit)
{
  // No property handled at stops changes before LIMIT if the next stop lies at or beyond it.
  // Otherwise `display' must stay the same up to LIMIT and there must be no overlay edge anywhere
  // after POS, even one beyond LIMIT; in doubt the caller walks element by element.
  if (it->stop_charpos >= limit)
    return true;
  lisp_value change
    = Fnext_single_property_change (make_fixnum (pos), Qdisplay, Qnil, make_fixnum (limit));
  return XFIXNUM (change) >= limit && next_overlay_change (pos) == ZV ();
}

// Moves IT just past the next newline of the buffer and returns whether it got there. It first
// walks up to 500 elements, then jumps if nothing in between matters to display, and otherwise
// walks on. *SKIPPED_P tells the caller that IT jumped and needs a reseat. BIDI_IT_PREV, when
// given, receives the bidi state on the newline, since a bidi iterator cannot step back.
bool
forward_to_next_line_start (display_iterator *it, bool *skipped_p, bidi_iterator *bidi_it_prev)
{
  *skipped_p = false;
  if (it->what == IT_CHARACTER && it->c == '\n'
      && IT_CHARPOS (*it) == it->position.charpos)
    {
      if (it->bidi_p && bidi_it_prev)
        *bidi_it_prev = it->bidi_it;
      set_iterator_to_next (it, false);
      // IT still describes the newline it has just left. Clearing the character keeps a second
      // call from taking that newline for the current element again.
      it->c = 0;
      return true;
    }

  // Selective display would hide the very newlines looked for.
  ptrdiff_t old_selective = it->selective;
  it->selective = 0;
  bool found = false;
  // Elements that come from a string do not count towards the 500, so long overlay or display
  // strings do not use up the budget meant for buffer text.
  for (int n = 0; !found && n < 500; n += !STRINGP (it->string))
    {
      if (!get_next_display_element (it))
        {
          it->selective = old_selective;
          return false;
        }
      // Only a newline delivered from the buffer ends the line; one inside an overlay or display
      // string is passed over.
      found = it->what == IT_CHARACTER && it->c == '\n' && !STRINGP (it->string)
              && it->method == GET_FROM_BUFFER;
      if (found && it->bidi_p && bidi_it_prev)
        *bidi_it_prev = it->bidi_it;
      set_iterator_to_next (it, false);
    }

  if (!found)
    {
      ptrdiff_t bytepos;
      ptrdiff_t limit = find_newline_no_quit (IT_CHARPOS (*it), IT_BYTEPOS (*it), 1, &bytepos);
      if (newline_jump_allowed_p (it, IT_CHARPOS (*it), limit))
        {
          if (!it->bidi_p || !bidi_it_prev)
            {
              // Only the position moves here. The bidi iterator, if there is one, stays behind,
              // which is why *SKIPPED_P makes the caller reseat.
              it->current.pos = { limit, bytepos };
            }
          else
            {
              // The check above found no change of `display' before LIMIT, so the engine is told
              // that the next such place is no earlier and need not search for one on the way.
              if (it->bidi_it.display_prop_pos < limit)
                {
                  it->bidi_it.display_prop_pos = limit;
                  it->bidi_it.display_prop_kind = 0;
                }
              // The bidi iterator walks alone, without producing elements. The state is copied
              // before each step, so the copy that remains is the one from just before LIMIT was
              // reached.
              do
                {
                  *bidi_it_prev = it->bidi_it;
                  bidi_move_to_visually_next (&it->bidi_it);
                }
              while (it->bidi_it.charpos != limit && it->bidi_it.charpos < ZV ());
              it->current.pos = { it->bidi_it.charpos, it->bidi_it.bytepos };
            }
          *skipped_p = found = true;
        }
      else
        {
          while (!found && get_next_display_element (it))
            {
              found = it->what == IT_CHARACTER && it->c == '\n' && !STRINGP (it->string)
                      && it->method == GET_FROM_BUFFER;
              if (found && it->bidi_p && bidi_it_prev)
                *bidi_it_prev = it->bidi_it;
              set_iterator_to_next (it, false);
            }
        }
    }
  it->selective = old_selective;
  return found;
}

// Moves IT to the start of the next visible line or, with ON_NEWLINE_P, back onto the newline that
// ends the line before it.
void
reseat_at_next_visible_line_start (display_iterator *it, bool on_newline_p)
{
  bool skipped_p = false;
  // Left unset here. forward_to_next_line_start fills it when it passes a newline in reordered
  // text, and it is read below only after a newline was found and with bidi_p set.
  bidi_iterator bidi_it_prev;
  bool newline_found_p = forward_to_next_line_start (it, &skipped_p, on_newline_p ? &bidi_it_prev
                                                                                  : nullptr);
  // Lines indented beyond the selective-display column are hidden.
  if (it->selective > 0)
    while (IT_CHARPOS (*it) < ZV ()
           && indented_beyond_p (IT_CHARPOS (*it), IT_BYTEPOS (*it), it->selective))
      newline_found_p = forward_to_next_line_start (it, &skipped_p, on_newline_p ? &bidi_it_prev
                                                                                 : nullptr);

  if (on_newline_p && newline_found_p)
    {
      if (STRINGP (it->string) && IT_STRING_CHARPOS (*it) > 0)
        {
          if (it->bidi_p)
            {
              // Reordered text goes back by restoring the saved state, since the previous
              // character in visual order cannot be found by arithmetic. Text in plain order just
              // steps back one character.
              it->bidi_it = bidi_it_prev;
              it->current.string_pos = { it->bidi_it.charpos, it->bidi_it.bytepos };
            }
          else
            {
              --it->current.string_pos.charpos;
              it->current.string_pos.bytepos
                = string_char_to_byte (it->string, it->current.string_pos.charpos);
            }
        }
      else if (IT_CHARPOS (*it) > BEGV ())
        {
          if (it->bidi_p)
            {
              it->bidi_it = bidi_it_prev;
              it->current.pos = { it->bidi_it.charpos, it->bidi_it.bytepos };
            }
          else
            dec_both (&it->current.pos.charpos, &it->current.pos.bytepos);
          // current.pos already equals the target, so reseat sees no move backwards and runs the
          // stop handlers only if the position is beyond stop_charpos.
          reseat (it, it->current.pos, false);
        }
    }
  else if (skipped_p)
    reseat (it, it->current.pos, false);
}

// ---- Special glyphs ----

void
produce_special_glyphs (display_iterator *it, special_glyph_kind what)
{
  // The default marks are `$' for truncation and a backslash for continuation, which becomes a
  // slash in right-to-left paragraphs. A valid glyph code in the display table's slot replaces the
  // character and also decides the face.
  int c = what == SPECIAL_GLYPH_TRUNCATION                ? '$'
          : it->bidi_it.paragraph_direction == R2L          ? '/'
                                                            : '\\';
  int slot = what == SPECIAL_GLYPH_TRUNCATION ? DISP_TRUNC_SLOT : DISP_CONTINUE_SLOT;
  if (CHAR_TABLE_P (it->dp) && CHAR_TABLE_EXTRA_SLOTS (XCHAR_TABLE (it->dp)) > slot)
    {
      lisp_value gc = XCHAR_TABLE (it->dp)->extras[slot];
      if (glyph_code_valid_p (gc))
        c = glyph_code_char (gc);
    }
  int face_id = lookup_basic_face (it->w, it->f, DEFAULT_FACE_ID);
  if (CHAR_TABLE_P (it->dp) && CHAR_TABLE_EXTRA_SLOTS (XCHAR_TABLE (it->dp)) > slot)
    {
      lisp_value gc = XCHAR_TABLE (it->dp)->extras[slot];
      // A code with a face is merged over the default face. A valid code without one selects face
      // 0 instead of the face that lookup_basic_face returned.
      if (glyph_code_valid_p (gc) && glyph_code_face (gc) > 0)
        face_id = merge_faces (it->w, Qt, glyph_code_face (gc), DEFAULT_FACE_ID);
      else if (glyph_code_valid_p (gc))
        face_id = 0;
    }
  // The mark is produced with the element's state put aside, so that the
  // caller stays on its element; the mark stands for no text.  (A whole
  // copy of the iterator would cost more than the mark.)
  struct
  {
    // Every field that producing the mark may change and the caller still needs has to be listed
    // here, in the initializer and in the restoring lines below, in the same order for the first
    // two. pixel_width is left out on purpose for init_iterator, which reads the mark's width from
    // it.
    int what, c, char_to_display, len, face_id, dpvec_len, current_x, wrap_prefix_width;
    int glyphless_method;
    int ascent, descent, phys_ascent, phys_descent;
    int max_ascent, max_descent, max_phys_ascent, max_phys_descent;
    lisp_value object;
    text_pos pos, position;
  } saved = { it->what, it->c, it->char_to_display, it->len, it->face_id, it->dpvec.len,
              it->current_x, it->wrap_prefix_width, it->glyphless_method, it->ascent, it->descent, it->phys_ascent,
              it->phys_descent, it->max_ascent, it->max_descent, it->max_phys_ascent,
              it->max_phys_descent, it->object, it->current.pos, it->position };
  it->object = Qnil;
  it->current.pos = { 0, 0 };
  // A left-edge mark comes with position -1, which cursor placement skips
  // as it skips line numbers; it keeps it.
  if (it->position.charpos >= 0)
    it->position = { 0, 0 };
  // Without a fringe to show it, the mark goes to the window's edge
  // whatever the fonts of the row before it: a stretch fills the gap.
  glyph_row *row = it->glyph_row;
  // The fringe tested is the one on the side where the line ends: the left one for a reversed row,
  // the right one otherwise. The stretch is added only when the row already has glyphs and there
  // is a gap left to fill.
  if (FRAME_WINDOW_P (it->f) && row && it->area == TEXT_AREA && row->area_used[TEXT_AREA] > 0
      && (row->reversed ? window_left_fringe_width (it->w) : window_right_fringe_width (it->w)) == 0
      && it->last_visible_x > it->current_x)
    {
      face *fc = FACE_FROM_ID_OR_NULL (it->f, it->face_id);
      font_object *font = fc && fc->font ? fc->font
                          : FONT_OBJECT_P (it->f->font) ? XFONT_OBJECT (it->f->font) : nullptr;
      int height = it->ascent + it->descent;
      // The height is split in the proportions of the font so that the stretch sits on the
      // baseline: a height of 20 with a font of ascent 12 and height 16 gives an ascent of 15.
      // Without a usable font all of it goes above the baseline.
      int ascent = font && font->data.height > 0
                     ? int (int64_t (height) * font->data.ascent / font->data.height)
                     : height;
      append_stretch_glyph (it, Qnil, it->last_visible_x - it->current_x, height, ascent);
    }
  it->what = IT_CHARACTER;
  it->c = it->char_to_display = c;
  it->face_id = face_id;
  it->dpvec.len = 0;
  it->len = CHAR_BYTES (c);
  produce_glyphs (it);
  it->what = saved.what;
  it->c = saved.c;
  it->char_to_display = saved.char_to_display;
  it->len = saved.len;
  it->face_id = saved.face_id;
  it->dpvec.len = saved.dpvec_len;
  it->current_x = saved.current_x;
  it->wrap_prefix_width = saved.wrap_prefix_width;
  it->glyphless_method = saved.glyphless_method;
  it->ascent = saved.ascent;
  it->descent = saved.descent;
  it->phys_ascent = saved.phys_ascent;
  it->phys_descent = saved.phys_descent;
  it->max_ascent = saved.max_ascent;
  it->max_descent = saved.max_descent;
  it->max_phys_ascent = saved.max_phys_ascent;
  it->max_phys_descent = saved.max_phys_descent;
  it->object = saved.object;
  it->current.pos = saved.pos;
  it->position = saved.position;
}

// ---- Registration ----

void
syms_of_display_iter (void)
{
  // These symbols must exist before an iterator is used: hscrolling_current_line_p compares
  // against Qcurrent_line and looks up Qauto_hscroll_mode, and reseat_to_string asks for the
  // default value of Qbidi_display_reordering.
  DEFSYM (Qfontified, "fontified");
  DEFSYM (Qescape_glyph, "escape-glyph");
  DEFSYM (Qnobreak_space, "nobreak-space");
  DEFSYM (Qnobreak_hyphen, "nobreak-hyphen");
  DEFSYM (Qglyphless_char, "glyphless-char");
  DEFSYM (Qzero_width, "zero-width");
  DEFSYM (Qthin_space, "thin-space");
  DEFSYM (Qhex_code, "hex-code");
  DEFSYM (Qempty_box, "empty-box");
  DEFSYM (Qcurrent_line, "current-line");
  DEFSYM (Qauto_hscroll_mode, "auto-hscroll-mode");
  DEFSYM (Qbidi_display_reordering, "bidi-display-reordering");
  DEFSYM (Qlong_line_optimizations_in_fontification_functions,
          "long-line-optimizations-in-fontification-functions");
}
