// How much room text takes in a window, laid out without drawing: the
// size of a stretch of buffer text, and where the layout of a window
// starts.

#include "display_layout/display_iter_move.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "buffers/buffer.h"
#include "buffers/textprop.h"
#include "display_layout/display_iter_props.h"
#include "display_layout/tty_glyphs.h"
#include "frames_windows/window.h"

void
start_display (display_iterator *it, struct window *w, text_pos pos)
{
  int first_vpos = (window_wants_tab_line (w) ? 1 : 0) + (window_wants_header_line (w) ? 1 : 0);
  init_iterator (it, w, pos.charpos, pos.bytepos, nullptr, DEFAULT_FACE_ID);
  it->first_vpos = first_vpos;
  if (it->line_wrap == TRUNCATE || pos.charpos <= BEGV () || FETCH_BYTE (pos.bytepos - 1) == '\n')
    return;
  // The first screen line continues an earlier one: its x counts from
  // the widths of the screen lines before it.
  int y = it->current_y;
  back_to_previous_visible_line_start (it);
  reseat (it, it->current.pos, true);
  move_it_to (it, pos.charpos, -1, -1, -1, MOVE_TARGET_POS);
  if (it->current_x > 0 && get_next_display_element (it))
    {
      display_iterator probe = *it;
      probe.glyph_row = nullptr;
      produce_glyphs (&probe);
      if (it->current_x + probe.pixel_width > it->last_visible_x)
        it->continuation_lines_width += it->current_x;
    }
  it->max_ascent = it->max_descent = it->max_phys_ascent = it->max_phys_descent = 0;
  it->current_x = it->wrap_prefix_width = it->vpos = it->hpos = 0;
  it->current_y = y;
}

namespace
{

bool
blank_p (int c, bool newlines)
{
  return c == ' ' || c == '\t' || (newlines && (c == '\n' || c == '\r'));
}

// The height of the window's tab line and header line.
int
top_lines_height (struct window *w)
{
  return (window_wants_tab_line (w) ? current_tab_line_height (w) : 0)
         + (window_wants_header_line (w) ? current_header_line_height (w) : 0);
}

} // namespace

lisp_value
window_text_pixel_size (lisp_value window, lisp_value from, lisp_value to, lisp_value x_limit,
                        lisp_value y_limit, lisp_value mode_lines, lisp_value ignore_line_at_end)
{
  struct window *w = decode_live_window (window);
  ptrdiff_t start, end, bpos;
  bool offset_p = false;
  int offset = 0;

  if (NILP (from))
    start = BEGV ();
  else if (EQ (from, Qt))
    {
      start = BEGV ();
      bpos = BEGV_BYTE ();
      while (bpos < ZV_BYTE () && blank_p (FETCH_BYTE (bpos), true))
        bpos++;
      while (bpos > BEGV_BYTE () && blank_p (FETCH_BYTE (bpos - 1), false))
        bpos--;
      start = BYTE_TO_CHAR (bpos);
    }
  else if (CONSP (from))
    {
      start = std::clamp (fix_position (XCAR (from)), BEGV (), ZV ());
      CHECK_FIXNUM (XCDR (from));
      // A huge offset must not wrap around when narrowed to an int.
      offset = int (std::clamp<intmax_t> (XFIXNUM (XCDR (from)), INT_MIN, INT_MAX));
      offset_p = true;
    }
  else
    start = std::clamp (fix_position (from), BEGV (), ZV ());

  if (NILP (to))
    end = ZV ();
  else if (EQ (to, Qt))
    {
      bpos = ZV_BYTE ();
      while (bpos > BEGV_BYTE () && blank_p (FETCH_BYTE (bpos - 1), true))
        bpos--;
      while (bpos < ZV_BYTE () && blank_p (FETCH_BYTE (bpos), false))
        bpos++;
      if (bpos < ZV_BYTE ())
        bpos++;
      end = BYTE_TO_CHAR (bpos);
    }
  else
    end = std::clamp (fix_position (to), start, ZV ());

  int max_x = 0;
  if (FIXNUMP (x_limit) && XFIXNUM (x_limit) >= 0 && XFIXNUM (x_limit) <= INT_MAX)
    max_x = int (XFIXNUM (x_limit));
  else if (!NILP (x_limit))
    max_x = INT_MAX;
  int max_y = NILP (y_limit) ? INT_MAX
              : FIXNUMP (y_limit) && XFIXNUM (y_limit) >= 0 && XFIXNUM (y_limit) <= INT_MAX
                ? int (XFIXNUM (y_limit))
                : 0;

  void *cache = bidi_shelve_cache ();
  display_iterator it;
  start_display (&it, w, text_pos { start, CHAR_TO_BYTE (start) });
  it.bidi_p = false;
  int start_y = it.current_y, start_x = 0;

  if (offset_p)
    {
      it.current_y = 0;
      move_it_vertically_backward (&it, 0);
      last_height = 0;
      if (offset < 0)
        while (it.current_y > offset)
          {
            int y = it.current_y;
            move_it_vertically_backward (&it, it.current_y - offset);
            if (it.current_y == y)
              break;
          }
      else if (offset > 0)
        move_it_vertically (&it, offset);
      start_y = top_lines_height (w);
      start = std::clamp (IT_CHARPOS (it), BEGV (), ZV ());
      start_x = it.current_x;
    }
  else
    {
      move_it_vertically_backward (&it, 0);
      last_height = 0;
      it.hpos = it.current_x = it.wrap_prefix_width = 0;
      if (IT_CHARPOS (it) != start)
        move_it_to (&it, start, -1, -1, -1, MOVE_TARGET_POS);
      start_x = it.current_x;
    }

  it.current_y = start_y;
  if (start < ZV () && FETCH_BYTE (CHAR_TO_BYTE (start)) == '\n')
    it.current_x = it.wrap_prefix_width = 0;
  int op = MOVE_TARGET_POS | MOVE_TARGET_Y;
  int target_x = -1;
  if (!NILP (x_limit))
    {
      it.last_visible_x = max_x;
      op |= MOVE_TARGET_X;
      target_x = INT_MAX;
    }
  int x = move_it_to (&it, end, target_x, max_y, -1, op);
  int doff = 0;
  if (!NILP (x_limit))
    x = std::min (x, max_x);
  if (it.current_y > start_y)
    start_x = 0;
  int height = NILP (ignore_line_at_end) ? it.current_y + it.max_ascent + it.max_descent + doff
                                         : it.current_y + doff;
  height = std::min (height - top_lines_height (w), max_y);
  if ((EQ (mode_lines, Qt) || EQ (mode_lines, intern ("tab-line"))) && window_wants_tab_line (w))
    height += current_tab_line_height (w);
  if ((EQ (mode_lines, Qt) || EQ (mode_lines, intern ("header-line")))
      && window_wants_header_line (w))
    height += current_header_line_height (w);
  if ((EQ (mode_lines, Qt) || EQ (mode_lines, intern ("mode-line"))) && window_wants_mode_line (w))
    height += current_mode_line_height (w);
  bidi_unshelve_cache (cache, false);

  if (offset_p)
    return list3 (make_int (x - start_x), make_int (height), make_int (start));
  return Fcons (make_int (x - start_x), make_int (height));
}

// Whether IT stands on a fringe bitmap of a row with taller glyphs: an
// element of no size whose y is the row's top, not a baseline's.
static bool
fringe_bitmap_element_p (const display_iterator &it)
{
  return it.ascent == 0 && it.what == IT_IMAGE && it.image_id < 0
         && it.method != GET_FROM_IMAGE && it.max_ascent > 0;
}

// Where the glyphs of the display vector showing CHARPOS start, in W laid
// out from START: after the text before CHARPOS, all of it, when that is
// shown by a display vector too.  The moves that find CHARPOS stop on the
// vector's last glyph.
static void
display_vector_start (struct window *w, ptrdiff_t start, ptrdiff_t charpos, int *top_x,
                      int *top_y)
{
  if (charpos < 2 || start >= charpos)
    {
      *top_x = 0;
      return;
    }
  shelved_bidi_cache guard;
  display_iterator it;
  start_display (&it, w, text_pos { start, CHAR_TO_BYTE (start) });
  move_it_to (&it, charpos - 1, -1, -1, -1, MOVE_TARGET_POS);
  // Short of CHARPOS - 1, a display property there replaced it and the
  // move stopped after it: just where the vector starts.
  display_iterator before = it;
  if (IT_CHARPOS (it) == charpos - 1)
    do
      {
        if (!get_next_display_element (&it))
          break;
        produce_glyphs (&it);
        before = it;
        set_iterator_to_next (&it, true);
      }
    while (it.method == GET_FROM_DISPLAY_VECTOR && IT_CHARPOS (it) < charpos);
  if (ends_line_p (&before) || before.current_x > before.last_visible_x)
    *top_x = 0;
  else
    {
      *top_x = before.current_x;
      *top_y = before.current_y;
    }
}

// Where the glyphs that replace the text at CHARPOS start, CHARPOS being
// covered by a `display' property (MAIN's move went past it): the start
// of the display string, image or space, in W laid out from START.
static void
replaced_text_start (struct window *w, ptrdiff_t start, ptrdiff_t charpos,
                     const display_iterator &main, int *top_x, int *top_y)
{
  lisp_value window = make_lisp_ptr (w, Lisp_Vectorlike);
  lisp_value spec = Fget_char_property (make_fixnum (charpos), Qdisplay, window);
  if (NILP (spec))
    return;
  lisp_value string = string_from_display_spec (spec);
  bool newline_in_string
    = STRINGP (string) && memchr (SDATA (string), '\n', size_t (SBYTES (string))) != nullptr;
  text_pos position = { charpos, CHAR_TO_BYTE (charpos) };
  if (handle_display_spec (nullptr, spec, Qnil, Qnil, &position, charpos,
                           FRAME_WINDOW_P (WINDOW_XFRAME (w)))
      == 0)
    return;
  ptrdiff_t end
    = XFIXNUM (Fnext_single_char_property_change (make_fixnum (charpos), Qdisplay, Qnil, Qnil));
  ptrdiff_t beg
    = XFIXNUM (Fprevious_single_char_property_change (make_fixnum (end), Qdisplay, Qnil, Qnil));
  shelved_bidi_cache guard;
  text_pos window_start = { start, CHAR_TO_BYTE (start) };

  // The screen line the replacement starts on: the one after the text
  // just before it.
  display_iterator it;
  start_display (&it, w, window_start);
  if (beg > start)
    move_it_to (&it, beg - 1, -1, -1, -1, MOVE_TARGET_POS);
  if ((it.method == GET_FROM_BUFFER && it.c == '\n')
      || (IT_CHARPOS (it) < ZV () && FETCH_BYTE (IT_BYTEPOS (it)) == '\n'))
    move_it_by_lines (&it, 1);
  else if (move_it_in_display_line_to (&it, -1, it.current_x + it.pixel_width, MOVE_TARGET_X)
           == MOVE_RESULT_CONTINUED)
    {
      move_it_by_lines (&it, 1);
      if (it.line_wrap == WORD_WRAP)
        move_it_by_lines (&it, -1);
    }
  int line_y = it.current_y;
  if (main.bidi_p)
    {
      // Reordered, the replacement may start on a line above.
      start_display (&it, w, window_start);
      move_it_to (&it, end + 1, -1, -1, -1, MOVE_TARGET_POS);
      line_y = std::min (line_y, it.current_y);
    }

  // Along that line to CHARPOS, noting where the display string starts.
  start_display (&it, w, window_start);
  move_it_to (&it, -1, 0, line_y, -1, MOVE_TARGET_X | MOVE_TARGET_Y);
  int before_string_x = it.current_x;
  bool moved = false;
  bool backward = it.bidi_p && it.bidi_it.scan_direction < 0;
  while (get_next_display_element (&it))
    {
      bool from_string = EQ (it.object, string);
      produce_glyphs (&it);
      if (!from_string)
        before_string_x = it.current_x;
      if ((backward ? IT_CHARPOS (it) <= charpos : IT_CHARPOS (it) >= charpos) || ends_line_p (&it))
        break;
      set_iterator_to_next (&it, false);
      moved = true;
    }
  int x = it.current_x - it.pixel_width;
  if (!it.line_number_produced_p)
    {
      int numbers = it.lnum_pixel_width > 0 ? it.lnum_pixel_width
                    : main.line_number_produced_p ? main.lnum_pixel_width
                                                  : 0;
      x += numbers;
      before_string_x += numbers;
    }
  // A display string broken over lines: CHARPOS inside it shows where
  // the string starts.
  if (newline_in_string && moved && IT_CHARPOS (it) != charpos && EQ (it.object, string))
    x = before_string_x;
  *top_x = x;
  *top_y = line_y;
}

bool
pos_visible_p (struct window *w, ptrdiff_t charpos, int *x, int *y, int *rtop, int *rbot,
               int *rowh, int *vpos)
{
  // The initial frame has shown nothing, so nothing on it is visible.
  struct frame *f = WINDOW_XFRAME (w);
  if (f->output_method == 0)
    return false;
  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_current_buffer ();
  set_buffer_internal_1 (XBUFFER (w->buffer));
  ptrdiff_t start = marker_position (w->start);
  if (start < BEGV () || start > ZV ())
    start = BEGV ();
  if (charpos >= 0 && start > charpos)
    {
      unbind_to (count, Qnil);
      return false;
    }
  void *cache = bidi_shelve_cache ();
  display_iterator it;
  start_display (&it, w, text_pos { start, CHAR_TO_BYTE (start) });
  int top = top_lines_height (w);
  int op = MOVE_TARGET_Y | (charpos >= 0 ? MOVE_TARGET_POS : 0);
  move_it_to (&it, charpos, -1, it.last_visible_y - 1, -1, op);
  bool visible = false;
  if (charpos >= 0 && IT_CHARPOS (it) >= charpos)
    {
      int top_x = it.current_x, top_y = it.current_y;
      int bottom_y;
      if (!FRAME_WINDOW_P (f))
        // Every line of a text terminal is one row high: no need to lay
        // out the rest of it.
        bottom_y = top_y + 1;
      else
        {
          display_iterator *copy = new display_iterator (it);
          last_height = 0;
          bottom_y = line_bottom_y (copy);
          delete copy;
        }
      visible = (top_y < top && bottom_y > top) || (top_y >= top && top_y < it.last_visible_y);
      if (visible && it.method == GET_FROM_DISPLAY_VECTOR)
        display_vector_start (w, start, charpos, &top_x, &top_y);
      else if (visible && IT_CHARPOS (it) != charpos)
        replaced_text_start (w, start, charpos, it, &top_x, &top_y);
      if (visible)
        {
          *x = top_x;
          *y = fringe_bitmap_element_p (it)
                 ? std::max (top_y, top)
                 : std::max (top_y + std::max (0, it.max_ascent - it.ascent), top);
          *rtop = std::max (0, top - top_y);
          *rbot = std::max (0, bottom_y - it.last_visible_y);
          *rowh = std::max (0, std::min (bottom_y, it.last_visible_y) - std::max (top_y, top));
          *vpos = it.vpos;
        }
    }
  else
    {
      // The line after the last one laid out tells whether CHARPOS is on
      // that last line; the copy, with the bidi cache of its own place,
      // then goes to CHARPOS.
      auto copy = std::make_unique<iterator_copy> ();
      copy->save (&it);
      if (IT_CHARPOS (it) < ZV () && FETCH_BYTE (IT_BYTEPOS (it)) != '\n')
        move_it_by_lines (&it, 1);
      if (charpos < IT_CHARPOS (it) || (it.what == IT_EOB && charpos == IT_CHARPOS (it)))
        {
          visible = true;
          copy->restore (&it);
          move_it_to (&it, charpos, -1, -1, -1, MOVE_TARGET_POS);
          int h = it.max_ascent + it.max_descent;
          *x = it.current_x;
          *y = fringe_bitmap_element_p (it) ? it.current_y
                                             : it.current_y + it.max_ascent - it.ascent;
          *rtop = std::max (0, -it.current_y);
          *rbot = std::max (0, it.current_y + h - it.last_visible_y);
          *rowh = std::max (0, std::min (it.current_y + h, it.last_visible_y)
                                 - std::max (it.current_y, top));
          *vpos = it.vpos;
        }
    }
  bidi_unshelve_cache (cache, false);
  unbind_to (count, Qnil);
  if (visible && w->hscroll > 0)
    *x -= int (std::min<ptrdiff_t> (w->hscroll, INT_MAX / 2)) * std::max (f->column_width, 1);
  return visible;
}

DEFUN ("window-text-pixel-size", Fwindow_text_pixel_size, Swindow_text_pixel_size, 0, 7, 0,
       doc: /* The size of the text of WINDOW from FROM to TO, as (WIDTH . HEIGHT) in pixels.  */)
  (lisp_value window, lisp_value from, lisp_value to, lisp_value x_limit, lisp_value y_limit,
   lisp_value mode_lines, lisp_value ignore_line_at_end)
{
  struct window *w = decode_live_window (window);
  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_current_buffer ();
  set_buffer_internal_1 (XBUFFER (w->buffer));
  lisp_value value = window_text_pixel_size (make_lisp_ptr (w, Lisp_Vectorlike), from, to, x_limit,
                                             y_limit, mode_lines, ignore_line_at_end);
  return unbind_to (count, value);
}

DEFUN ("long-line-optimizations-p", Flong_line_optimizations_p, Slong_line_optimizations_p, 0, 0, 0,
       doc: /* Whether the current buffer has its optimizations for long lines on.  */)
  (void)
{
  return current_buffer->long_line_optimizations_p ? Qt : Qnil;
}

DEFUN ("buffer-text-pixel-size", Fbuffer_text_pixel_size, Sbuffer_text_pixel_size, 0, 4, 0,
       doc: /* The size of the text of BUFFER-OR-NAME laid out in WINDOW, as (WIDTH . HEIGHT).  */)
  (lisp_value buffer_or_name, lisp_value window, lisp_value x_limit, lisp_value y_limit)
{
  // A name of no buffer is refused before anything changes.
  buffer *b = NILP (buffer_or_name) ? current_buffer : live_buffer_arg (buffer_or_name);
  struct window *w = decode_live_window (window);
  lisp_value win = make_lisp_ptr (w, Lisp_Vectorlike);
  lisp_value buf = make_lisp_ptr (b, Lisp_Vectorlike);
  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_current_buffer ();
  // The window shows the buffer only while it is measured.
  struct shown
  {
    struct window *w;
    lisp_value buffer;
    bool end_valid;
  } saved { w, w->buffer, w->window_end_valid };
  record_unwind_protect_ptr (
    [] (void *p) {
      auto *s = static_cast<shown *> (p);
      s->w->buffer = s->buffer;
      s->w->window_end_valid = s->end_valid;
    },
    &saved);
  set_buffer_internal_1 (b);
  w->buffer = buf;
  lisp_value value = window_text_pixel_size (win, Qnil, Qnil, x_limit, y_limit, Qnil, Qnil);
  return unbind_to (count, value);
}

DEFUN ("line-pixel-height", Fline_pixel_height, Sline_pixel_height, 0, 0, 0,
       doc: /* The height in pixels of the screen line holding point in the selected window.  */)
  (void)
{
  struct window *w = XWINDOW (selected_window);
  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_current_buffer ();
  set_buffer_internal_1 (XBUFFER (w->buffer));
  void *cache = bidi_shelve_cache ();
  display_iterator it;
  start_display (&it, w, text_pos { PT (), PT_BYTE () });
  move_it_vertically_backward (&it, 0);
  last_height = 0;
  it.current_y = it.vpos = 0;
  last_height = 0;
  int height = line_bottom_y (&it);
  bidi_unshelve_cache (cache, false);
  return unbind_to (count, make_int (height));
}

void
syms_of_display_iter_size (void)
{
  defsubr (&Sbuffer_text_pixel_size);
  defsubr (&Sline_pixel_height);
  defsubr (&Swindow_text_pixel_size);
  defsubr (&Slong_line_optimizations_p);
}
