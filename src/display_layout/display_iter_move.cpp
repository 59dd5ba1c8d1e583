// Moving the display iterator without drawing.  The moves drive the
// iterator exactly as line layout does, with no glyph row, so that the
// producer measures every element and stores none.

#include "display_layout/display_iter_move.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>

#include "buffers/buffer.h"
#include "characters/chartab.h"
#include "display_layout/glyph_matrix.h"
#include "display_layout/tty_glyphs.h"
#include "display_layout/window_box.h"
#include "frames_windows/window.h"
#include "searching/search_newline.h"

// Walks a display iterator through text to a target position, x, y or line while only measuring.
// One function handles a single display line and returns why it stopped; a loop around it turns
// that reason into the step to the next line, adding the line's height to y. Backward moves can't
// be laid out directly, so they jump back to a visible line start, measure forward to the old
// place on a copy, and correct y and the line number by what the copy found. The globals carry the
// lowest position met and the last finished line's height between calls.
text_pos this_line_min_pos;
// Set by move_it_to as it finishes a line and read by line_bottom_y when the iterator has no
// metrics yet. Zero means unknown: move_it_by_lines with 0 stores that, which forces a fresh
// measurement.
int last_height;
// When false, each element goes through the producer one by one and plain_run_length is not used.
bool plain_runs_enabled = true;

bool
overflow_into_fringe_p (const display_iterator *it)
{
  // The x must equal the last visible x exactly: only a line filled to the edge can have its
  // newline shown in the fringe. Callers must therefore have current_x up to date before asking.
  if (NILP (Voverflow_newline_into_fringe) || !FRAME_WINDOW_P (it->f)
      || it->current_x != it->last_visible_x)
    return false;
  bool r2l = it->bidi_p && it->bidi_it.paragraph_direction == R2L;
  return (r2l ? window_left_fringe_width (it->w) : window_right_fringe_width (it->w)) > 0;
}

namespace
{

// Whether IT stands inside the text it iterates: the accessible part of
// the buffer (a byte position never below its character position), or a
// string up to its end with padding.
[[maybe_unused]] bool
position_in_text_p (const display_iterator *it)
{
  switch (it->method)
    {
    case GET_FROM_BUFFER:
      return BEGV () <= IT_CHARPOS (*it) && IT_CHARPOS (*it) <= ZV ()
             && IT_CHARPOS (*it) <= IT_BYTEPOS (*it);
    case GET_FROM_STRING:
      return 0 <= IT_STRING_CHARPOS (*it) && IT_STRING_CHARPOS (*it) <= it->end_charpos;
    case GET_FROM_C_STRING:
      return 0 <= IT_CHARPOS (*it) && IT_CHARPOS (*it) <= it->end_charpos;
    // The other methods have no range checked here, so the assertions built on this function let
    // them through.
    default:
      return true;
    }
}

void
lower_min_pos (const display_iterator *it)
{
  // The value is only lowered here, so it is the minimum of one line only if it was set afresh at
  // that line's start.
  if (IT_CHARPOS (*it) < this_line_min_pos.charpos)
    this_line_min_pos = it->current.pos;
}

bool
at_base_level (const display_iterator *it)
{
  // Inside an embedded run of the other direction positions can come in descending order, so
  // passing a larger position says nothing about the target there. Comparisons with "greater than"
  // are trusted only at the base level.
  return !it->bidi_p || it->bidi_it.level == it->bidi_it.level_stack[0].level;
}

// The position counts as reached when it is met exactly, passed at the base level, or covered by
// the current composition. Positions of strings don't count, since the target is a buffer
// position.
bool
target_pos_reached (const display_iterator *it, ptrdiff_t to_charpos, int op)
{
  if (!(op & MOVE_TARGET_POS) || !BUFFERP (it->object))
    return false;
  // Several glyphs of a display vector share one buffer position, so the target is met only on the
  // last: with a length of 3, index 2 qualifies and index 1 does not.
  if (!(it->method == GET_FROM_BUFFER
        || (it->method == GET_FROM_DISPLAY_VECTOR && it->current.dpvec_index + 1 >= it->dpvec.len)))
    return false;
  ptrdiff_t pos = IT_CHARPOS (*it);
  if (pos == to_charpos)
    return true;
  if (pos > to_charpos && at_base_level (it))
    return true;
  if (it->what == IT_COMPOSITION)
    {
      // A composition covers several characters but stands at one position. With the cluster at 10
      // and the iterator at 13, a target of 11 is inside it; the second half covers descending
      // order, such as the cluster at 13, the iterator at 10 and a target of 12.
      ptrdiff_t start = it->cmp_it.cluster_pos;
      return (pos > to_charpos && to_charpos >= start) || (pos < to_charpos && to_charpos <= start);
    }
  return false;
}

// The width of the fringe at the end of IT's paragraph: the left one for
// right-to-left text; 0 on a text terminal.
int
paragraph_end_fringe_width (const display_iterator *it)
{
  if (!FRAME_WINDOW_P (it->f))
    return 0;
  return it->bidi_p && it->bidi_it.paragraph_direction == R2L ? window_left_fringe_width (it->w)
                                                              : window_right_fringe_width (it->w);
}

// Whether a glyph ending exactly at the last visible x leaves the line:
// on a graphical frame with a fringe at the line's end, which then shows
// the continuation, the cursor after the glyph needs the next line.
bool
edge_fit_p (const display_iterator *it)
{
  return paragraph_end_fringe_width (it) != 0;
}

// Breaks for word wrap: after whitespace, and before anything else.
bool
char_can_wrap_after (int c)
{
  return c == ' ' || c == '\t';
}
bool
char_can_wrap_before (int c)
{
  return !char_can_wrap_after (c);
}

// Where a run of plain characters ends: the characters, the glyphs and
// the x after them, and the columns of the last one (a TAB's spaces).
struct plain_run
{
  ptrdiff_t chars = 0;
  int glyphs = 0, x = 0, last_columns = 0;
};

// The run of characters from IT's position on that need no layout of
// their own, at most MOST of them: printable ASCII characters of the
// buffer shown as themselves, each WIDTH wide like the one just laid out,
// and with WIDTH 1 TABs shown as spaces to their tab stops, before its
// next stop, the next possible composition and TO_CHARPOS (with
// MOVE_TARGET_POS in OP), all ending before the last visible x and at
// TO_X at most (with MOVE_TARGET_X).
plain_run
plain_run_length (const display_iterator *it, ptrdiff_t to_charpos, int to_x, int op, int width,
                  ptrdiff_t most)
{
  plain_run run;
  run.x = it->current_x;
  ptrdiff_t pos = IT_CHARPOS (*it);
  ptrdiff_t end = std::min ({ it->stop_charpos, it->end_charpos, ZV () });
  if (it->cmp_it.stop_position > pos)
    end = std::min (end, it->cmp_it.stop_position);
  if (op & MOVE_TARGET_POS)
    end = std::min (end, to_charpos);
  // Compared as a difference because MOST may be PTRDIFF_MAX, and adding that to the position
  // first would overflow.
  if (most < end - pos)
    end = pos + most;
  // The run stops one short of the edge, so the element that touches it goes through the full
  // layout, which decides between continuation and truncation. With the last visible x at 80, a
  // run of width 1 from x 70 takes 9 characters at most and ends at 79.
  long long right = (long long) it->last_visible_x - 1;
  if (op & MOVE_TARGET_X)
    right = std::min<long long> (right, to_x);
  const tty_plain_chars plain;
  bool tabs = width == 1 && plain.tab_as_spaces_p ();
  ptrdiff_t bytepos = IT_BYTEPOS (*it);
  for (;;)
    {
      // Bytes up to the gap lie in one piece.
      ptrdiff_t piece = (bytepos < GPT_BYTE () ? GPT_BYTE () : ZV_BYTE ()) - bytepos;
      // WIDTH must be positive; the caller checks that. If x is already at or past the limit the
      // quotient is zero or negative and the loop ends below.
      long long by_x = (right - run.x) / width;
      ptrdiff_t n = ptrdiff_t (std::min<long long> ({ end - pos - run.chars, piece, by_x }));
      if (n <= 0)
        break;
      const unsigned char *p = BYTE_POS_ADDR (bytepos);
      ptrdiff_t k = plain.shown_span (p, n);
      run.chars += k;
      run.glyphs += int (k);
      run.x += int (k) * width;
      bytepos += k;
      if (k > 0)
        run.last_columns = 1;
      // The whole piece was plain, so the limits are worked out again: the next turn may go on
      // beyond the gap or find that nothing is left.
      if (k == n)
        continue;
      // Here K is less than N, so the byte at K still lies inside the piece and inside the run's
      // bounds.
      if (!tabs || p[k] != '\t')
        break;
      // The width of a TAB depends on the x where it starts, so it has to be worked out at this
      // point of the run. One that would cross the limit is left to the full layout.
      int columns = tty_tab_columns_at (it, run.x);
      if (run.x + columns > right)
        break;
      run.chars++;
      run.glyphs += columns;
      run.x += columns;
      run.last_columns = columns;
      bytepos++;
    }
  return run;
}

// Measures the current element and then clears the box flags it has used up, so that the next
// element doesn't count the box edges again.
void
produce (display_iterator *it)
{
  produce_glyphs (it);
  reset_box_start_end_flags (it);
}

} // namespace

void
reset_box_start_end_flags (display_iterator *it)
{
  // Outside the text area, or for an image with a negative id, the flags stay set and pass on to
  // the next element.
  if (it->area != TEXT_AREA || (it->what == IT_IMAGE && it->image_id < 0))
    return;
  if (it->face_box_p)
    it->start_of_box_run_p = false;
  it->end_of_box_run_p = false;
}

// Loads, measures and passes one element per turn until a target, the end of the text or the end
// of the line stops it. On MOVE_RESULT_NEWLINE the iterator still stands on the newline, and the
// caller must step over it. On MOVE_RESULT_CONTINUED it stands on what begins the next display
// line.
move_result
move_it_in_display_line_to (display_iterator *it, ptrdiff_t to_charpos, int to_x, int op)
{
  eassert (it->method >= 0 && it->method < NUM_IT_METHODS);
  eassert (position_in_text_p (it));
  eassert (0 <= it->sp && it->sp <= IT_STACK_SIZE);
  move_result result = MOVE_RESULT_NONE;
  // Each way out must put this back. The iterator copies below are taken while the row is null, so
  // restoring one of them also brings the null back.
  glyph_row *saved_row = it->glyph_row;
  // The method of the last element passed and the last buffer position passed. Together they show
  // when a string, image or stretch has jumped over the target.
  int prev_method = it->method;
  ptrdiff_t prev_pos = IT_CHARPOS (*it);
  it->glyph_row = nullptr;
  // With word wrap a target found after a break point is provisional, as the word may still move
  // to the next line. Take a last visible x of 80 on a text terminal, a word from x 76 to 84 and
  // the target at 78: wrap_it holds 76 and pos_it 78. The glyph at 80 doesn't fit, so the line
  // ends at 76 and the target belongs to the next line.
  iterator_copy wrap_it, pos_it, x_it;
  bool may_wrap = false;
  bool word_wrap = it->line_wrap == WORD_WRAP;
  // Runs of plain characters are passed in one step where each takes one
  // glyph of the same width: on a text terminal, in logical order (with
  // reordering, as far as short bidi steps go), with no display table,
  // word wrap or horizontal scroll.
  bool plain_runs = plain_runs_enabled && !word_wrap && NILP (it->dp) && !FRAME_WINDOW_P (it->f)
                    && it->first_visible_x == 0;
  // 0 is ordinary text, 1 is inside a line prefix string, and 2 is the first element after it.
  // Both nonzero states relax the overflow test below.
  int prefix_state = 0;
  if (it->hpos == 0 && it->string_from_prefix_prop_p)
    prefix_state = 1;
  lower_min_pos (it);

  // Stop at the position with x before ELEMENT_X and the line metrics
  // from before the element.
  auto pos_reached = [&] (int element_x, int ascent, int descent) {
    it->current_x = element_x;
    it->max_ascent = ascent;
    it->max_descent = descent;
    result = MOVE_RESULT_POS_OR_END;
  };

  // The target position is in the glyph at X0: stop there, or, while a
  // word-wrap point is pending, remember the glyph as the place to stop.
  auto target_in_glyph = [&] (int x0, int ascent, int descent) {
    if (!word_wrap || !wrap_it.full)
      {
        pos_reached (x0, ascent, descent);
        return true;
      }
    if (!pos_it.full)
      {
        // The element is already measured at this point, so the copy's x and metrics are set back
        // to what they were before it. Only the first meeting with the target is kept.
        pos_it.save (it);
        pos_it.it.current_x = x0;
        pos_it.it.max_ascent = ascent;
        pos_it.it.max_descent = descent;
      }
    return false;
  };

  while (result == MOVE_RESULT_NONE)
    {
      // Catches a target that was skipped rather than met. Say a display string covers 10 to 19
      // and the target is 15: the last buffer position passed is 9 and the text resumes at 20, so
      // the target lies between the two. The reverse comparison serves runs read in descending
      // order.
      if ((op & MOVE_TARGET_POS) && BUFFERP (it->object) && it->method == GET_FROM_BUFFER
          && ((at_base_level (it) && IT_CHARPOS (*it) > to_charpos)
              || (it->bidi_p
                  && (prev_method == GET_FROM_STRING || prev_method == GET_FROM_IMAGE
                      || prev_method == GET_FROM_STRETCH)
                  && ((prev_pos < to_charpos && IT_CHARPOS (*it) >= to_charpos)
                      || (prev_pos > to_charpos && IT_CHARPOS (*it) <= to_charpos)))))
        {
          if (!word_wrap || !wrap_it.full)
            {
              result = MOVE_RESULT_POS_OR_END;
              break;
            }
          if (!pos_it.full)
            pos_it.save (it);
        }

      if (!get_next_display_element (it))
        {
          result = MOVE_RESULT_POS_OR_END;
          break;
        }

      if (word_wrap && it->area == TEXT_AREA)
        {
          bool can_after = it->what == IT_CHARACTER && char_can_wrap_after (it->c);
          bool can_before = it->what != IT_CHARACTER || char_can_wrap_before (it->c);
          if (may_wrap && can_before)
            {
              // A break before this element: a target met since the last
              // one is final now that the word fitted.
              if (pos_it.full)
                {
                  pos_it.restore (it);
                  it->glyph_row = saved_row;
                  return MOVE_RESULT_POS_OR_END;
                }
              if (x_it.full)
                {
                  x_it.restore (it);
                  it->glyph_row = saved_row;
                  return MOVE_RESULT_X_REACHED;
                }
              // Saved before the element is measured, so restoring it puts the iterator on the
              // word's first character with the x and metrics of the line without that word.
              wrap_it.save (it);
            }
          // Remembered for the next turn, so a break falls after the last of several blanks, and
          // the blanks stay on the line they end.
          may_wrap = can_after;
        }

      // Under truncation the target is tested before the element is measured, so x and the metrics
      // need no setting back.
      if (it->line_wrap == TRUNCATE && target_pos_reached (it, to_charpos, op)
          && !(it->pixel_width <= 0 && IT_CHARPOS (*it) <= to_charpos && it->area == TEXT_AREA))
        {
          result = MOVE_RESULT_POS_OR_END;
          break;
        }

      // Measuring moves x on and can raise the line metrics. These earlier values are needed
      // wherever the move must stop in front of the element.
      int ascent = it->max_ascent, descent = it->max_descent;
      int element_x = it->current_x;
      int element_hpos = it->hpos;
      produce (it);

      // Elements for the margins take no room in the text area, so the x, wrap and line end tests
      // below are skipped for them.
      if (it->area != TEXT_AREA)
        {
          prev_method = it->method;
          if (it->method == GET_FROM_BUFFER)
            prev_pos = IT_CHARPOS (*it);
          set_iterator_to_next (it, true);
          lower_min_pos (it);
          continue;
        }

      int nglyphs = it->nglyphs;
      // Without glyphs the loop below would not run, so both targets are tested here. There is no
      // right edge to compare, so x itself is taken.
      if (nglyphs == 0)
        {
          if (target_pos_reached (it, to_charpos, op))
            {
              pos_reached (element_x, ascent, descent);
              break;
            }
          if ((op & MOVE_TARGET_X) && it->current_x >= to_x)
            {
              result = MOVE_RESULT_X_REACHED;
              break;
            }
        }
      else
        {
          // The width is shared evenly among the glyphs: 24 pixels over 3 glyphs gives 8 each. A
          // TAB shown as spaces can thus be stopped in or broken between its columns.
          int single = it->pixel_width / nglyphs;
          int x = element_x;
          bool fits = true;
          int i;
          for (i = 0; i < nglyphs; i++)
            {
              int x0 = x, x1 = x + single;
              // A glyph contains the target x if its right edge lies beyond it: one from 10 to 18
              // stops a move to 17, while a move to 18 goes on to the next glyph. The position is
              // tested first, so it decides the result when both targets fall in the same glyph.
              if ((op & MOVE_TARGET_X) && x1 > to_x)
                {
                  if (target_pos_reached (it, to_charpos, op))
                    {
                      if (target_in_glyph (x0, ascent, descent))
                        break;
                    }
                  else if (!word_wrap || !wrap_it.full)
                    {
                      it->current_x = x0;
                      result = MOVE_RESULT_X_REACHED;
                      break;
                    }
                  else if (!x_it.full)
                    {
                      x_it.save (it);
                      x_it.it.current_x = x0;
                      x_it.it.max_ascent = ascent;
                      x_it.it.max_descent = descent;
                    }
                }
              if (it->line_wrap != TRUNCATE)
                {
                  // During a prefix and for the first element after it, only a later glyph of the
                  // same element can overflow. A prefix that fills the line would otherwise leave
                  // no room for text, and the moves would stay at the same place.
                  bool over = prefix_state != 0
                                ? i > 0 && (x0 > it->last_visible_x
                                            || (x0 == it->last_visible_x && edge_fit_p (it)))
                                : x1 > it->last_visible_x
                                    || (x1 == it->last_visible_x && edge_fit_p (it));
                  if (over)
                    {
                      fits = false;
                      // The glyph that does not fit.
                      bool at_edge = x1 == it->last_visible_x && edge_fit_p (it);
                      if (it->hpos == 0 || at_edge)
                        {
                          // The first glyph of the line is wider than the
                          // line: it stays, or the line would never end.
                          // One ending at the edge stays too: the fringe
                          // shows the line goes on.
                          it->hpos++;
                          it->current_x = x1;
                          if (i == nglyphs - 1)
                            {
                              // The target is this very element, so x and hpos return to its start
                              // and the iterator is not stepped.
                              if (target_pos_reached (it, to_charpos, op)
                                  && (!word_wrap || !wrap_it.full))
                                {
                                  it->hpos = element_hpos;
                                  it->current_x = element_x;
                                  result = MOVE_RESULT_POS_OR_END;
                                  break;
                                }
                              prev_method = it->method;
                              if (it->method == GET_FROM_BUFFER)
                                prev_pos = IT_CHARPOS (*it);
                              set_iterator_to_next (it, true);
                              lower_min_pos (it);
                              // The test reads current_x, which was set to the glyph's right edge
                              // above. If the fringe can take a newline, the next element must be
                              // loaded to see whether the line ends there or continues.
                              if (FRAME_WINDOW_P (it->f) && !overflow_into_fringe_p (it))
                                {
                                  result = MOVE_RESULT_CONTINUED;
                                  break;
                                }
                              if (!get_next_display_element (it))
                                {
                                  result = MOVE_RESULT_POS_OR_END;
                                  break;
                                }
                              if (target_pos_reached (it, to_charpos, op))
                                result = ends_line_p (it) ? MOVE_RESULT_POS_OR_END
                                                          : MOVE_RESULT_CONTINUED;
                              else if (ends_line_p (it) && (!word_wrap || !wrap_it.full))
                                result = MOVE_RESULT_NEWLINE;
                              else
                                result = MOVE_RESULT_CONTINUED;
                              break;
                            }
                          // An element of several glyphs is kept whole here: the remaining glyphs
                          // are added too, and the line is closed only after the last.
                          x = x1;
                          continue;
                        }
                      // The iterator stays on this element, which the next line lays out again.
                      // Setting back the metrics keeps a tall element from adding to the height of
                      // a line it isn't on.
                      it->current_x = x0;
                      it->max_ascent = ascent;
                      it->max_descent = descent;
                      if (wrap_it.full)
                        {
                          // The break moves back to the saved point. Targets remembered since then
                          // lie on the next line, so they are dropped.
                          wrap_it.restore (it);
                          pos_it.drop ();
                          x_it.drop ();
                        }
                      result = MOVE_RESULT_CONTINUED;
                      break;
                    }
                }
              // Tested only after the overflow test, so a target in a glyph that doesn't fit is
              // left for the next line.
              if (target_pos_reached (it, to_charpos, op))
                {
                  if (target_in_glyph (x0, ascent, descent))
                    break;
                }
              // Only glyphs reaching past the left edge of the view count as columns. With a first
              // visible x of 16, a glyph from 8 to 16 is not counted, and one from 16 to 24 is.
              if (x1 > it->first_visible_x)
                it->hpos++;
              x = x1;
            }
          (void) fits;
          if (result != MOVE_RESULT_NONE)
            break;
        }

      if (ends_line_p (it))
        {
          result = MOVE_RESULT_NEWLINE;
          // When nothing of a truncated line reaches into view, its height comes from the newline
          // alone and not from text scrolled off to the left.
          if (it->line_wrap == TRUNCATE && it->current_x <= it->first_visible_x
              && it->char_to_display == '\n')
            {
              it->max_ascent = it->ascent;
              it->max_descent = it->descent;
            }
          it->constrain_row_ascent_descent_p = false;
          break;
        }

      // Judged before the iterator steps on, since this describes the element just measured. Its
      // width then serves for the whole run.
      bool plain = plain_runs && it->method == GET_FROM_BUFFER && it->what == IT_CHARACTER
                   && it->c >= ' ' && it->c < 127 && it->nglyphs == 1 && it->cmp_it.id < 0
                   && it->pixel_width > 0;
      int plain_width = it->pixel_width;
      prev_method = it->method;
      if (it->method == GET_FROM_BUFFER)
        prev_pos = IT_CHARPOS (*it);
      set_iterator_to_next (it, true);
      // State 2 lasts for one element after the prefix, so the relaxed overflow test applies to
      // that one and then ends.
      if (prefix_state == 1)
        prefix_state = it->string_from_prefix_prop_p ? 1 : 2;
      else if (prefix_state == 2)
        prefix_state = it->string_from_prefix_prop_p ? 2 : 0;
      lower_min_pos (it);

      if (it->line_wrap == TRUNCATE && it->current_x >= it->last_visible_x)
        {
          // A text terminal keeps no fringe for the newline: look at what
          // comes next to tell a truncated line from one that just fills.
          if (!get_next_display_element (it) || target_pos_reached (it, to_charpos, op))
            result = MOVE_RESULT_POS_OR_END;
          else if (ends_line_p (it))
            result = MOVE_RESULT_NEWLINE;
          else
            result = MOVE_RESULT_TRUNCATED;
          break;
        }

      plain_run run;
      // The step may have led into a string, a boxed face or a margin, so the conditions are
      // checked again for the new place.
      if (plain && prefix_state == 0 && it->method == GET_FROM_BUFFER && !it->face_box_p
          && it->area == TEXT_AREA)
        run = plain_run_length (it, to_charpos, to_x, op, plain_width, PTRDIFF_MAX);
      // With reordering, the characters the short steps reach (at level 0,
      // where logical order is visual order).
      if (run.chars > 0 && it->bidi_p)
        {
          ptrdiff_t stepped = it->bidi_it.paragraph_pending
                                ? 0
                                : bidi_step_plain_run (&it->bidi_it, run.chars);
          if (stepped == 0)
            run = plain_run ();
          else if (stepped < run.chars)
            {
              // The bidi iterator has already advanced by this many characters, so the run must be
              // cut to the same count. It is measured afresh because x and the glyph count can't
              // be scaled when TABs are included.
              run = plain_run_length (it, to_charpos, to_x, op, plain_width, stepped);
              eassert (run.chars == stepped);
            }
        }
      if (run.chars > 0)
        {
          ptrdiff_t k = run.chars;
          if (max_redisplay_ticks > 0)
            update_redisplay_ticks (int (std::min<ptrdiff_t> (k, INT_MAX)), it->w);
          // The run is ASCII, one byte to a character, so both positions advance by the same
          // amount. From 100 a run of 5 makes 104 the last position and 105 the current one.
          ptrdiff_t last = IT_CHARPOS (*it) + k - 1, last_byte = IT_BYTEPOS (*it) + k - 1;
          // What the last character's element leaves: a TAB is its spaces.
          it->c = FETCH_BYTE (last_byte);
          it->char_to_display = it->c == '\t' ? ' ' : it->c;
          if (it->c == '\t')
            it->pixel_width = it->nglyphs = run.last_columns;
          it->len = 1;
          it->position = text_pos { last, last_byte };
          prev_pos = last;
          it->current.pos = text_pos { last + 1, last_byte + 1 };
          it->current_x = run.x;
          it->hpos += run.glyphs;
        }
    }

  // A line filled to the edge can end as continued without returning to the wrap point. A target
  // remembered beyond that point belongs to the next line, so the wrap point wins; otherwise the
  // remembered target does.
  if (result == MOVE_RESULT_CONTINUED && word_wrap && wrap_it.full
      && ((pos_it.full && pos_it.it.current_x > wrap_it.it.current_x)
          || (x_it.full && x_it.it.current_x > wrap_it.it.current_x)))
    wrap_it.restore (it);
  else if (pos_it.full)
    pos_it.restore (it);
  else if (x_it.full)
    x_it.restore (it);
  it->glyph_row = saved_row;
  eassert (position_in_text_p (it));
  return result;
}

// With word wrap a continued line leaves the iterator on the first character of the next line,
// past the x asked for. The second pass starts again and aims one short of where the line broke:
// after a break at x 76 it aims for 75, in the blank before the word.
void
move_it_in_display_line (display_iterator *it, ptrdiff_t to_charpos, int to_x, int op)
{
  if (!(op & MOVE_TARGET_X) || it->line_wrap != WORD_WRAP)
    {
      move_it_in_display_line_to (it, to_charpos, to_x, op);
      return;
    }
  iterator_copy save;
  save.save (it);
  if (move_it_in_display_line_to (it, to_charpos, to_x, op) == MOVE_RESULT_CONTINUED)
    {
      int x = std::max (it->current_x - 1, 0);
      save.restore (it);
      move_it_in_display_line_to (it, -1, x, MOVE_TARGET_X);
    }
}

// Aims at the end of the whole buffer so that the line's own end stops the move. Only a real
// newline is stepped over; after a continued line the iterator is already at the next line's
// start.
void
move_it_past_eol (display_iterator *it)
{
  if (move_it_in_display_line_to (it, Z (), 0, MOVE_TARGET_POS) == MOVE_RESULT_NEWLINE)
    set_iterator_to_next (it, false);
}

// Moves N characters, or to the newline if that is nearer, without any layout, so x is not
// updated. With the iterator at 10 and a newline at 14 the search gives 15: N of 4 lands on 14 as
// X_REACHED, and N of 5 lands there as NEWLINE.
move_result
fast_move_it_horizontally (display_iterator *it, ptrdiff_t n)
{
  ptrdiff_t bytepos;
  ptrdiff_t nl = find_newline_no_quit (IT_CHARPOS (*it), IT_BYTEPOS (*it), 1, &bytepos);
  if (n < nl - IT_CHARPOS (*it))
    {
      ptrdiff_t pos = IT_CHARPOS (*it) + n;
      reseat (it, text_pos { pos, buf_charpos_to_bytepos (current_buffer, pos) }, false);
      return MOVE_RESULT_X_REACHED;
    }
  move_result result = MOVE_RESULT_POS_OR_END;
  // Distinguishes a newline found from the end of the text. Without one the iterator stays at the
  // end.
  if (bytepos < ZV_BYTE () || (bytepos > BEGV_BYTE () && FETCH_BYTE (bytepos - 1) == '\n'))
    {
      nl--;
      bytepos--;
      result = MOVE_RESULT_NEWLINE;
    }
  reseat (it, text_pos { nl, bytepos }, false);
  return result;
}

// Each turn of the loop handles one display line. A line number target takes precedence over a y
// target, and that over a plain position. Returns the largest x reached; a continued or truncated
// line counts as the last visible x.
int
move_it_to (display_iterator *it, ptrdiff_t to_charpos, int to_x, int to_y, int to_vpos, int op)
{
  eassert (position_in_text_p (it));
  int max_x = 0;
  iterator_copy backup;
  for (;;)
    {
      move_result r;
      int line_start_x = 0;
      if (op & MOVE_TARGET_VPOS)
        {
          // Tested at the start of a line, before any move, so arriving at the target line leaves
          // the iterator at its beginning.
          if (it->vpos == to_vpos)
            break;
          if (!(op & (MOVE_TARGET_X | MOVE_TARGET_POS)))
            r = move_it_in_display_line_to (it, -1, -1, 0);
          else
            {
              r = move_it_in_display_line_to (it, to_charpos, to_x, op);
              if (r == MOVE_RESULT_POS_OR_END || it->vpos == to_vpos)
                break;
              if (r == MOVE_RESULT_X_REACHED)
                {
                  // The x was met on a line above the target line, so the rest of that line is
                  // passed with only the position still able to stop it.
                  r = move_it_in_display_line_to (it, to_charpos, -1, MOVE_TARGET_POS);
                  if (r == MOVE_RESULT_POS_OR_END)
                    break;
                }
            }
        }
      else if (op & MOVE_TARGET_Y)
        {
          if (it->line_wrap == WORD_WRAP)
            backup.save (it);
          // Moves to the x first, or to 0 if none was asked for, because whether to_y is in this
          // line is known only once its height is. With y 30, ascent 12 and descent 4, the line
          // covers 30 to 45.
          r = move_it_in_display_line_to (it, to_charpos, (op & MOVE_TARGET_X) ? to_x : 0,
                                          MOVE_TARGET_X | (op & MOVE_TARGET_POS));
          auto in_line = [&] {
            return to_y >= it->current_y && to_y < it->current_y + it->max_ascent + it->max_descent;
          };
          if (r == MOVE_RESULT_POS_OR_END)
            {
              max_x = std::max (max_x, it->current_x);
              break;
            }
          if (r == MOVE_RESULT_X_REACHED)
            {
              if (in_line ())
                {
                  max_x = std::max (max_x, it->current_x);
                  break;
                }
              backup.save (it);
              // Passes the rest of the line, which may hold taller elements. If to_y then falls
              // inside, the iterator goes back to the x but keeps the height of the longer scan.
              r = move_it_in_display_line_to (it, to_charpos, -1, op & MOVE_TARGET_POS);
              if (in_line ())
                {
                  int a = it->max_ascent, d = it->max_descent;
                  backup.restore (it);
                  it->max_ascent = a;
                  it->max_descent = d;
                  max_x = std::max (max_x, it->current_x);
                  break;
                }
              if (r == MOVE_RESULT_POS_OR_END)
                {
                  // If both places are on the same side of the target, the rest of the line never
                  // crossed it, and the scan stopped for the end of the text. The iterator then
                  // returns to the x.
                  if (to_charpos > 0 && IT_CHARPOS (*it) != to_charpos
                      && (IT_CHARPOS (backup.it) > to_charpos) == (IT_CHARPOS (*it) > to_charpos))
                    {
                      int a = it->max_ascent, d = it->max_descent;
                      backup.restore (it);
                      it->max_ascent = a;
                      it->max_descent = d;
                    }
                  max_x = std::max (max_x, it->current_x);
                  break;
                }
            }
          else if (in_line ())
            {
              // The iterator stands at the wrap point, which is on the next line. It goes back to
              // the line's start and forward to just before the break.
              if (r == MOVE_RESULT_CONTINUED && it->line_wrap == WORD_WRAP && backup.full)
                {
                  int x = std::max (it->current_x - 1, 0);
                  backup.restore (it);
                  move_it_in_display_line_to (it, -1, x, MOVE_TARGET_X);
                }
              max_x = std::max (max_x, it->current_x);
              break;
            }
        }
      else
        {
          // Already at or past the target, so no move is needed. While reordering reads backward a
          // larger position may still come before the target, so that case goes through the
          // layout.
          if (BUFFERP (it->object)
              && (it->method == GET_FROM_BUFFER || it->method == GET_FROM_STRETCH)
              && IT_CHARPOS (*it) >= to_charpos
              && (!it->bidi_p || it->bidi_it.scan_direction != -1))
            r = MOVE_RESULT_POS_OR_END;
          else
            r = move_it_in_display_line_to (it, to_charpos, -1, MOVE_TARGET_POS);
        }

      bool stop = false;
      switch (r)
        {
        case MOVE_RESULT_POS_OR_END:
          max_x = std::max (max_x, it->current_x);
          stop = true;
          break;
        case MOVE_RESULT_NEWLINE:
          max_x = std::max (max_x, it->current_x);
          it->override_ascent = -1;
          set_iterator_to_next (it, true);
          it->continuation_lines_width = 0;
          break;
        case MOVE_RESULT_TRUNCATED:
          max_x = it->last_visible_x;
          it->continuation_lines_width = 0;
          reseat_at_next_visible_line_start (it, false);
          // The target may lie in the part of the line just skipped. The second case is the end of
          // a text without a final newline, where the next line start is that end itself.
          if ((op & MOVE_TARGET_POS)
              && (IT_CHARPOS (*it) > to_charpos
                  || (IT_CHARPOS (*it) == to_charpos && to_charpos == ZV ()
                      && (ZV_BYTE () <= 1 || FETCH_BYTE (ZV_BYTE () - 1) != '\n')
                      && it->sp == 0)))
            stop = true;
          break;
        case MOVE_RESULT_CONTINUED:
          max_x = it->last_visible_x;
          if (it->c == '\t')
            {
              it->continuation_lines_width += it->last_visible_x;
              // A move by lines alone passes a TAB that straddles the edge and starts the next
              // line after its remainder. A TAB 64 wide at x 600 with the edge at 640 leaves 600 +
              // 64 - 640 = 24 as the starting x.
              if ((op & (MOVE_TARGET_VPOS | MOVE_TARGET_X | MOVE_TARGET_POS)) == MOVE_TARGET_VPOS
                  && it->current_x != it->last_visible_x)
                {
                  line_start_x = it->current_x + it->pixel_width - it->last_visible_x;
                  set_iterator_to_next (it, false);
                }
            }
          else
            it->continuation_lines_width += it->current_x;
          break;
        default:
          tolva_abort ();
        }
      if (stop)
        break;

      it->current_x = line_start_x;
      it->wrap_prefix_width = 0;
      it->hpos = 0;
      it->line_number_produced_p = false;
      int height = it->max_ascent + it->max_descent;
      it->current_y += height;
      it->vpos++;
      // Kept before the metrics are cleared, as line_bottom_y may be asked for the height at the
      // start of the new line.
      last_height = height;
      it->max_ascent = it->max_descent = 0;
    }
  return max_x;
}

// Goes back by an estimated number of lines, measures the true distance forward, then either comes
// down again or repeats with what remains. With a DY of 0 it ends at the start of the display line
// the iterator is in.
void
move_it_vertically_backward (display_iterator *it, int dy)
{
  eassert (position_in_text_p (it));
  for (;;)
    {
      int cols = it->f->column_width > 0 ? it->f->column_width : 1;
      ptrdiff_t per_row = (it->last_visible_x - it->first_visible_x) / cols;
      ptrdiff_t start = IT_CHARPOS (*it);
      int lh = std::max (default_line_pixel_height (it->w), 1);
      ptrdiff_t lines = std::max (1, dy / lh);
      // Bounds the way back through long continued lines by characters: 3 lines of 80 columns stop
      // it 240 characters back. If no column fits, the estimate is useless and the start of the
      // text is the bound.
      ptrdiff_t limit = it->line_wrap == TRUNCATE || per_row == 0
                          ? BEGV ()
                          : std::max (start - lines * per_row, BEGV ());
      for (ptrdiff_t n = 0; n < lines && IT_CHARPOS (*it) > limit; n++)
        back_to_previous_visible_line_start (it);
      reseat_1 (it, it->current.pos, true);
      it->current_x = it->hpos = it->wrap_prefix_width = it->continuation_lines_width = 0;

      // Measure forward to where we started, to know how far back we are,
      // and the height of the first line, on a copy: the moves of IT
      // below find the bidi cache as IT left it.
      int h, l, line_height = 0;
      {
        shelved_bidi_cache shelved;
        auto a = std::make_unique<display_iterator> (*it);
        a->max_ascent = a->max_descent = 0;
        move_it_to (a.get (), start, -1, -1, a->vpos + 1, MOVE_TARGET_POS | MOVE_TARGET_VPOS);
        auto second_line = std::make_unique<iterator_copy> ();
        // The distance needs the copy to move on to the old place, so the point after the first
        // line is kept to take that line's height from.
        if (dy != 0)
          second_line->save (a.get ());
        move_it_to (a.get (), start, -1, -1, -1, MOVE_TARGET_POS);
        h = a->current_y - it->current_y;
        l = a->vpos - it->vpos;
        if (dy != 0)
          {
            second_line->restore (a.get ());
            line_height = line_bottom_y (a.get ()) - a->current_y;
          }
      }
      it->vpos -= l;
      it->current_y -= h;

      if (dy == 0)
        {
          // The visible line may begin several display lines above the old place, so the iterator
          // comes down by as many as the copy counted.
          if (l > 0)
            move_it_by_lines (it, l);
          return;
        }
      // The y wanted, in the iterator's own coordinates. Starting at 100 with DY 50 and finding 70
      // pixels, current_y is now 30 and the target is 50.
      int target_y = it->current_y + h - dy;
      // Repeats only if the shortfall exceeds the smaller of the window height and two thirds of a
      // line. With 18 pixel lines that is 12, so 20 missing pixels cause another turn and 10 are
      // accepted.
      if (target_y < it->current_y - std::min (window_box_height (it->w), 2 * line_height / 3)
          && IT_CHARPOS (*it) > BEGV ())
        {
          dy = it->current_y - target_y;
          continue;
        }
      if (target_y >= it->current_y + line_height && IT_CHARPOS (*it) < ZV ())
        move_it_vertically (it, target_y - it->current_y);
      return;
    }
}

void
move_it_vertically (display_iterator *it, int dy)
{
  if (dy <= 0)
    {
      move_it_vertically_backward (it, -dy);
      return;
    }
  move_it_to (it, ZV (), -1, it->current_y + dy, -1, MOVE_TARGET_POS | MOVE_TARGET_Y);
  // The text ends without a newline, so the iterator is brought to the start of that last display
  // line. Checking that the text isn't empty ensures there is a byte before the position to read.
  if (IT_CHARPOS (*it) == ZV () && ZV () > BEGV () && FETCH_BYTE (IT_BYTEPOS (*it) - 1) != '\n')
    move_it_by_lines (it, 0);
}

void
move_it_by_lines (display_iterator *it, ptrdiff_t n)
{
  eassert (position_in_text_p (it));
  if (n == 0)
    {
      move_it_vertically_backward (it, 0);
      last_height = 0;
      return;
    }
  if (n > 0)
    {
      // The sum is formed in the wider type and then capped, so a huge N doesn't overflow the line
      // number.
      move_it_to (it, -1, -1, -1, int (std::min<ptrdiff_t> (it->vpos + n, INT_MAX)), MOVE_TARGET_VPOS);
      // The line begins inside a string, so the move goes on to buffer text; for a display string
      // the target is one position further, past the place the string stands at.
      if (it->method == GET_FROM_STRING)
        move_it_to (it, IT_CHARPOS (*it) + (it->string_from_display_prop_p ? 1 : 0), -1, -1, -1,
                    MOVE_TARGET_POS);
      return;
    }
  int cols = it->f->column_width > 0 ? it->f->column_width : 1;
  ptrdiff_t per_row = (it->last_visible_x - it->first_visible_x) / cols;
  ptrdiff_t start_charpos = IT_CHARPOS (*it);
  int start_vpos = it->vpos;
  move_it_vertically_backward (it, 0);
  // The lines still to go, counted from where the move to the line's start left the iterator; it
  // is negative when going up.
  ptrdiff_t d = n + start_vpos - it->vpos;
  ptrdiff_t limit = it->line_wrap == TRUNCATE || per_row == 0
                      ? BEGV ()
                      : std::max (IT_CHARPOS (*it) + d * per_row, BEGV ());
  ptrdiff_t left = -d;
  while (left > 0 && IT_CHARPOS (*it) > limit)
    {
      back_to_previous_visible_line_start (it);
      left--;
    }
  reseat (it, it->current.pos, true);
  it->current_x = it->hpos = 0;
  int copy_vpos, copy_y;
  {
    // The lines down to where IT started, counted on a copy.
    shelved_bidi_cache shelved;
    auto copy = std::make_unique<display_iterator> (*it);
    copy->current_y = copy->vpos = 0;
    move_it_to (copy.get (), start_charpos, -1, -1, -1, MOVE_TARGET_POS);
    copy_vpos = copy->vpos;
    copy_y = copy->current_y;
  }
  // The iterator still carries the y and line number of its old place, so what the copy measured
  // is subtracted.
  it->vpos -= copy_vpos;
  it->current_y -= copy_y;
  it->current_x = it->hpos = 0;
  if (copy_vpos > -d)
    {
      // Continuation lines took us too far back: come down again.
      int delta = int (copy_vpos + d);
      // With 2 lines wanted and 4 display lines found, the iterator comes down 2. If that
      // overshoots or ends at the starting position again, the higher place is kept so that the
      // move does go up.
      auto save = std::make_unique<iterator_copy> ();
      save->save (it);
      move_it_to (it, -1, -1, -1, it->vpos + delta, MOVE_TARGET_VPOS);
      if (it->vpos - save->it.vpos > delta || IT_CHARPOS (*it) == start_charpos)
        save->restore (it);
    }
}

// Adds the line's height to y, taking the metrics so far, then last_height, then a measurement. In
// the measuring case with text ahead the iterator itself moves to the next line, so callers that
// need its place must work on a copy or save it.
int
line_bottom_y (display_iterator *it)
{
  int y = it->current_y;
  int height = it->max_ascent + it->max_descent;
  if (height == 0)
    {
      if (last_height != 0)
        height = last_height;
      else if (IT_CHARPOS (*it) < ZV ())
        {
          move_it_by_lines (it, 1);
          height = it->max_ascent + it->max_descent;
          // Finishing a line clears the metrics, so the height of the line just passed is normally
          // found in last_height.
          if (height == 0)
            height = last_height;
        }
      else
        {
          // At the end of the text there is nothing to pass, so a space is measured in the current
          // face to give the line a height. The element's fields, x and glyph row are put back
          // afterwards.
          glyph_row *row = it->glyph_row;
          int what = it->what, c = it->c, cd = it->char_to_display, len = it->len;
          it->glyph_row = nullptr;
          it->what = IT_CHARACTER;
          it->c = it->char_to_display = ' ';
          it->len = 1;
          int x = it->current_x;
          produce (it);
          it->current_x = x;
          height = it->ascent + it->descent;
          it->glyph_row = row;
          it->what = what;
          it->c = c;
          it->char_to_display = cd;
          it->len = len;
        }
    }
  return y + height;
}
