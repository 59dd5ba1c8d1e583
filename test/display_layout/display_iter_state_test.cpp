// The display iterator's state: what set-up copies from the buffer, the
// save stack, stop positions, reseating and line starts, long-line
// bounds, and the glyph record's width clipping.

#include <gtest/gtest.h>

#include <string>

#include "buffers/buffer.h"
#include "display_layout/display_iter.h"
#include "display_layout/display_iter_props.h"
#include "display_layout/glyph.h"
#include "frames_windows/window.h"
#include "lisp_test.h"
#include "redisplay_output/xdisp.h"

namespace
{

// A fresh current buffer "s" shown in the selected window, after SETUP.
struct window *
state_buffer (const char *setup)
{
  lisp_value old = Fget_buffer (build_string ("s"));
  if (BUFFERP (old))
    Fkill_buffer (old);
  init_xdisp ();
  eval_string ("(progn (set-buffer (get-buffer-create \"s\"))"
               " (set-window-buffer (selected-window) (current-buffer))"
               " (setq redisplay--inhibit-bidi nil fontification-functions nil"
               "  max-redisplay-ticks 0))");
  eval_string (setup);
  return XWINDOW (selected_window);
}

// IT set up at POS of the current buffer.
void
iterator_at (display_iterator *it, struct window *w, ptrdiff_t pos)
{
  init_iterator (it, w, pos, CHAR_TO_BYTE (pos), nullptr, DEFAULT_FACE_ID);
}

} // namespace

TEST (DisplayIterState, SetUpSanitizesTabWidthAndSelectiveDisplay)
{
  struct setup_case
  {
    const char *setup;
    int tab_width;
    ptrdiff_t selective;
  };
  const setup_case cases[] = {
    { "(setq tab-width 0 selective-display nil)", 8, 0 },
    { "(setq tab-width 1001 selective-display -5)", 8, -1 },
    { "(setq tab-width -3 selective-display t)", 8, -1 },
    { "(setq tab-width 1000 selective-display 3)", 1000, 3 },
    { "(setq tab-width 4 selective-display 0)", 4, 0 },
  };
  for (const setup_case &c : cases)
    {
      struct window *w = state_buffer ("(insert \"abc\")");
      eval_string (c.setup);
      display_iterator it;
      iterator_at (&it, w, 1);
      EXPECT_EQ (it.tab_width, c.tab_width) << c.setup;
      EXPECT_EQ (it.selective, c.selective) << c.setup;
    }
}

TEST (DisplayIterState, SetUpChoosesLineWrapFromTheBuffer)
{
  struct window *w = state_buffer ("(insert \"abc\")");
  display_iterator it;
  iterator_at (&it, w, 1);
  EXPECT_EQ (it.line_wrap, WINDOW_WRAP);
  EXPECT_GT (it.continuation_pixel_width, 0);
  eval_string ("(setq word-wrap t)");
  iterator_at (&it, w, 1);
  EXPECT_EQ (it.line_wrap, WORD_WRAP);
  eval_string ("(setq truncate-lines t)");
  iterator_at (&it, w, 1);
  EXPECT_EQ (it.line_wrap, TRUNCATE);
  EXPECT_GT (it.truncation_pixel_width, 0);
}

TEST (DisplayIterState, StopPositionLooksAtMostAHundredCharactersAhead)
{
  struct window *w
    = state_buffer ("(progn (insert (make-string 300 ?x))"
                    " (put-text-property 151 200 'face 'bold)"
                    " (put-text-property 20 30 'help-echo \"ignored\"))");
  display_iterator it;
  iterator_at (&it, w, 1);
  // The face change at 151 is beyond the look-ahead; a property no
  // handler cares about makes no stop.
  EXPECT_EQ (it.stop_charpos, 101);
  iterator_at (&it, w, 120);
  EXPECT_EQ (it.stop_charpos, 151);
  iterator_at (&it, w, 160);
  EXPECT_EQ (it.stop_charpos, 200);
}

TEST (DisplayIterState, ReseatingBackwardsRunsTheHandlersAgain)
{
  struct window *w = state_buffer ("(progn (insert (make-string 50 ?x)) (setq calls 0)"
                                   " (setq fontification-functions"
                                   "  (list #'(lambda (_pos) (setq calls (1+ calls))))))");
  display_iterator it;
  iterator_at (&it, w, 30);
  EXPECT_EQ (XFIXNUM (eval_string ("calls")), 1);
  // Forward within the stretch before the stop: nothing runs.
  reseat (&it, { 31, 31 }, false);
  EXPECT_EQ (XFIXNUM (eval_string ("calls")), 1);
  reseat (&it, { 10, 10 }, false);
  EXPECT_EQ (XFIXNUM (eval_string ("calls")), 2);
  reseat (&it, { 10, 10 }, true);
  EXPECT_EQ (XFIXNUM (eval_string ("calls")), 3);
}

TEST (DisplayIterState, PushAndPopRestoreTheBufferAfterAString)
{
  struct window *w = state_buffer ("(insert \"abcdef\")");
  display_iterator it;
  iterator_at (&it, w, 3);
  ASSERT_TRUE (get_next_display_element (&it));
  EXPECT_EQ (it.c, 'c');
  push_it (&it, nullptr);
  EXPECT_EQ (it.sp, 1);
  reseat_to_string (&it, nullptr, build_string ("XY"), 0, 0, 0, -1);
  std::string out;
  // The string is shown, then what the stack holds: the buffer from 'c'.
  for (int guard = 0; guard < 20 && get_next_display_element (&it); guard++)
    {
      out += char (it.char_to_display);
      set_iterator_to_next (&it, true);
    }
  EXPECT_EQ (out, "XYcdef");
  EXPECT_EQ (it.sp, 0);
  EXPECT_EQ (it.method, GET_FROM_BUFFER);
  EXPECT_TRUE (EQ (it.object, w->buffer));
}

TEST (DisplayIterState, NextVisibleLineStartSkipsHiddenLines)
{
  struct window *w = state_buffer ("(progn (insert \"a\\n   b\\n c\\nd\\n e\") (setq selective-display 2))");
  display_iterator it;
  iterator_at (&it, w, 1);
  // The line indented by 3 columns is hidden, those indented by 1 are not.
  const ptrdiff_t starts[] = { 8, 11, 13 };
  for (ptrdiff_t start : starts)
    {
      reseat_at_next_visible_line_start (&it, false);
      EXPECT_EQ (IT_CHARPOS (it), start);
    }
  // From the last line the scan reaches the end of the text, and
  // selective display is in force again.
  reseat_at_next_visible_line_start (&it, false);
  EXPECT_EQ (IT_CHARPOS (it), ZV ());
  EXPECT_EQ (it.selective, 2);
}

TEST (DisplayIterState, PreviousVisibleLineStartSkipsInvisibleNewlines)
{
  struct window *w = state_buffer ("(insert \"ab\\ncd\\nef\")");
  display_iterator it;
  iterator_at (&it, w, 7);
  back_to_previous_visible_line_start (&it);
  EXPECT_EQ (IT_CHARPOS (it), 4);
  back_to_previous_visible_line_start (&it);
  EXPECT_EQ (IT_CHARPOS (it), 1);
  // The newline ending "ab" hidden: "ab" and "cd" are one line.
  eval_string ("(put-text-property 3 4 'invisible t)");
  iterator_at (&it, w, 7);
  back_to_previous_visible_line_start (&it);
  EXPECT_EQ (IT_CHARPOS (it), 1);
}

TEST (DisplayIterState, LongLineBounds)
{
  state_buffer ("(insert (make-string 3000 ?x) \"\\n\" (make-string 3000 ?y))");
  intmax_t saved = long_line_optimizations_region_size;
  long_line_optimizations_region_size = 1000;
  EXPECT_EQ (get_large_narrowing_begv (300), 1);
  EXPECT_EQ (get_large_narrowing_zv (300), 800);
  // Half the region before 3500 is 3000, inside a line whose start is
  // beyond the 128 characters searched; before 3600 it is 3100, 98
  // characters after the start of its line.
  EXPECT_EQ (get_large_narrowing_begv (3500), 3000 - 128);
  EXPECT_EQ (get_large_narrowing_begv (3600), 3002);
  long_line_optimizations_region_size = 0;
  EXPECT_EQ (get_large_narrowing_begv (3500), BEGV ());
  EXPECT_EQ (get_large_narrowing_zv (3500), ZV ());
  long_line_optimizations_region_size = saved;
  EXPECT_EQ (get_nearby_bol_pos (3500), 3002);
  EXPECT_EQ (get_nearby_bol_pos (2000), 0);
}

TEST (DisplayIterState, GlyphWidthsAreClipped)
{
  const int64_t in[] = { -1000, -2, -1, 0, 1, 32767, 32768, 100000 };
  const int16_t out[] = { -1, -1, -1, 0, 1, 32767, 32767, 32767 };
  for (size_t i = 0; i < std::size (in); i++)
    EXPECT_EQ (clip_glyph_width (in[i]), out[i]) << in[i];
  glyph g{};
  g.u.glyphless.method = GLYPHLESS_DISPLAY_HEX_CODE;
  g.u.glyphless.len = 6;
  g.u.glyphless.ch = 0x10FFFF;
  EXPECT_EQ (g.u.val, 3u | (6u << 3) | (0x10FFFFu << 7));
}
