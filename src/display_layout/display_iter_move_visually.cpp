// Moving point in the order the screen shows the text: one element to
// the left or right, across reordered runs and onto the neighbouring
// screen line.  Each move lays out point's line with the display
// iterator and steps to the element beside point's.

#include "display_layout/display_iter_move.h"

#include <algorithm>

#include "buffers/buffer.h"
#include "buffers/textprop.h"
#include "display_layout/glyph_matrix.h"
#include "display_layout/tty_glyphs.h"
#include "frames_windows/window.h"

namespace
{

// An iterator to come back to, with the bidi cache as it was.
struct saved_iterator
{
  display_iterator it;
  void *cache = nullptr;

  explicit saved_iterator (const display_iterator *from) : it (*from), cache (bidi_shelve_cache ()) {}
  void
  restore (display_iterator *to)
  {
    *to = it;
    bidi_unshelve_cache (cache, false);
    cache = nullptr;
  }
  ~saved_iterator ()
  {
    if (cache)
      bidi_unshelve_cache (cache, true);
  }
  saved_iterator (const saved_iterator &) = delete;
  saved_iterator &operator= (const saved_iterator &) = delete;
};

// The selected frame draws its own glyphs in pixels.
bool
gui_frame_p (struct window *w)
{
  return FRAME_WINDOW_P (WINDOW_XFRAME (w));
}

} // namespace

DEFUN ("move-point-visually", Fmove_point_visually, Smove_point_visually, 1, 1, 0,
       doc: /* Move point in the visual order in the given DIRECTION.
DIRECTION can be 1, meaning move to the right, or -1, which moves to the
left.

Value is the new character position of point.  */)
  (lisp_value direction)
{
  CHECK_FIXNUM (direction);
  struct window *w = XWINDOW (selected_window);
  int screen_dir = XFIXNUM (direction) > 0 ? 1 : -1;

  // The screen shows a right-to-left paragraph from its right end, so a
  // move to the right goes back in the text there.
  lisp_value paragraph = BUFFERP (w->buffer) ? Fcurrent_bidi_paragraph_direction (w->buffer)
                                             : Qleft_to_right;
  bool forward = (EQ (paragraph, Qright_to_left) ? -screen_dir : screen_dir) > 0;
  if (!forward && PT () <= BEGV ())
    xsignal0 (Qbeginning_of_buffer);
  if (forward && PT () >= ZV ())
    xsignal0 (Qend_of_buffer);

  bool gui = gui_frame_p (w);
  ptrdiff_t pt = PT ();
  void *cache = bidi_shelve_cache ();
  display_iterator it;
  // IT at the start of the visible line holding point, counters cleared.
  auto restart = [&] {
    start_display (&it, w, text_pos { pt, PT_BYTE () });
    // A truncated line is laid out whole, so that no element of it is cut.
    if (it.line_wrap == TRUNCATE)
      it.last_visible_x = 10000000;
  };
  ptrdiff_t line_start = pt;
  auto to_line_start = [&] {
    back_to_previous_visible_line_start (&it);
    reseat (&it, it.current.pos, true);
    line_start = IT_CHARPOS (it);
    it.current_x = it.hpos = it.vpos = it.current_y = 0;
    it.continuation_lines_width = it.wrap_prefix_width = 0;
  };
  restart ();

  // A display string over point stands for the text it covers; the move
  // starts before it.
  bool disp_string = it.method == GET_FROM_STRING && it.area == TEXT_AREA && it.cmp_it.id < 0
                     && it.string_from_display_prop_p && it.sp > 0
                     && it.stack[it.sp - 1].method == GET_FROM_BUFFER;
  for (int pass = 0;; pass++)
    {
      to_line_start ();
      if (IT_CHARPOS (it) == pt)
        {
          // Reordering may show the line's first character elsewhere.
          if (it.bidi_p)
            move_it_in_display_line_to (&it, pt, -1, MOVE_TARGET_POS);
          break;
        }
      move_it_to (&it, disp_string ? pt - 1 : pt, -1, -1, -1, MOVE_TARGET_POS);
      if (pass == 0 && it.method == GET_FROM_DISPLAY_VECTOR && it.current.dpvec_index > 0)
        {
          disp_string = true;
          restart ();
          continue;
        }
      // On a display string or an escape, the move stopped on the
      // character before point, which is measured below: stay there.
      if (!disp_string && IT_CHARPOS (it) != pt)
        move_it_in_display_line_to (&it, pt, -1, MOVE_TARGET_POS);
      break;
    }

  int x = it.current_x;
  int vpos = it.vpos;
  // The step.  Backwards it is the width of the element left of point;
  // a target of one column less stops the move on that element whatever
  // its width (a TAB, a wide or an escaped character), whereas the
  // element the move last produced is the one at point.
  int width = 1;
  bool at_eol = false;
  if (disp_string || forward)
    {
      if (it.current_x == 0)
        get_next_display_element (&it);
      display_iterator probe = it;
      probe.glyph_row = nullptr;
      produce_glyphs (&probe);
      at_eol = it.what == IT_CHARACTER
               && (it.c == '\n' || (it.c == '\r' && it.selective != 0));
      width = disp_string && at_eol ? 0 : std::max (probe.pixel_width, 1);
      if (disp_string)
        x += width * (it.bidi_p && it.bidi_it.scan_direction < 0 ? -1 : 1);
    }

  int target_x = forward ? x + width : gui ? x : x - width;
  bool moved_up = false;
  if (!forward && x < 1)
    {
      // Reordering can show a later character first on the first line;
      // there is no line above to go to.
      if (vpos == 0 && line_start <= BEGV ())
        {
          bidi_unshelve_cache (cache, false);
          xsignal0 (Qbeginning_of_buffer);
        }
      move_it_by_lines (&it, -1);
      moved_up = true;
      target_x = it.last_visible_x - (gui ? 0 : 1);
      if (!gui && it.line_wrap == WORD_WRAP)
        {
          // A word-wrapped line ends before the last column; aim at its end.
          saved_iterator trial (&it);
          move_it_in_display_line_to (&it, ZV (), target_x, MOVE_TARGET_POS | MOVE_TARGET_X);
          int reached = it.current_x;
          trial.restore (&it);
          if (reached != target_x)
            target_x = reached - 1;
        }
    }
  else if (!forward)
    {
      restart ();
      to_line_start ();
      if (vpos > 0)
        move_it_by_lines (&it, vpos);
    }
  else if (at_eol || (target_x >= it.last_visible_x && it.line_wrap != TRUNCATE))
    {
      if (x > 0)
        {
          restart ();
          to_line_start ();
          last_height = 0;
        }
      move_it_to (&it, -1, -1, -1, vpos + 1, MOVE_TARGET_VPOS);
      if (it.method == GET_FROM_STRING && IT_STRING_CHARPOS (it) > 0)
        move_it_to (&it, IT_CHARPOS (it) + (it.string_from_display_prop_p ? 1 : 0), -1, -1, -1,
                     MOVE_TARGET_POS);
      target_x = 0;
    }

  if (!forward && gui)
    {
      if (it.current_x == 0)
        get_next_display_element (&it);
      ptrdiff_t found = it.what == IT_COMPOSITION ? it.cmp_it.cluster_pos : IT_CHARPOS (it);
      move_result r = MOVE_RESULT_X_REACHED;
      for (bool first = true;; first = false)
        {
          display_iterator probe = it;
          probe.glyph_row = nullptr;
          produce_glyphs (&probe);
          if (it.current_x + probe.pixel_width > target_x)
            break;
          if (!first && r != MOVE_RESULT_X_REACHED
              && !(it.line_wrap == WORD_WRAP && r == MOVE_RESULT_POS_OR_END))
            break;
          found = it.what == IT_COMPOSITION ? it.cmp_it.cluster_pos : IT_CHARPOS (it);
          int step = probe.pixel_width == 0 ? 1 : probe.pixel_width;
          int before = it.current_x;
          r = move_it_in_display_line_to (&it, ZV (), it.current_x + step,
                                          MOVE_TARGET_POS | MOVE_TARGET_X);
          if (!moved_up && it.what == IT_CHARACTER
              && (it.c == '\n' || (it.c == '\r' && it.selective != 0)))
            break;
          if (it.current_x == before && r != MOVE_RESULT_X_REACHED)
            break;
        }
      reseat (&it, text_pos { found, CHAR_TO_BYTE (found) }, true);
    }
  else if (target_x != it.current_x)
    move_it_in_display_line_to (&it, ZV (), target_x, MOVE_TARGET_POS | MOVE_TARGET_X);
  else if (it.current_x == 0)
    // The element shown first, which reordering may take from anywhere
    // in the line.
    get_next_display_element (&it);

  // Pass what stands at point without a place of its own on the screen.
  if (forward)
    while (IT_CHARPOS (it) == pt)
      {
        set_iterator_to_next (&it, false);
        if (!get_next_display_element (&it))
          break;
      }

  set_point_both (IT_CHARPOS (it), IT_BYTEPOS (it));
  bidi_unshelve_cache (cache, false);
  return make_fixnum (PT ());
}

void
syms_of_display_iter_move_visually (void)
{
  defsubr (&Smove_point_visually);
}
