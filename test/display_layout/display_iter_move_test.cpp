// The iterator moved along and across screen lines of the selected window
// (80 columns, the last visible x 79, every line one high): where moves
// stop and why, continued, truncated and word-wrapped lines, and moves by
// lines in both directions.

#include <gtest/gtest.h>

#include <string>

#include "buffers/buffer.h"
#include "display_layout/display_iter.h"
#include "display_layout/display_iter_move.h"
#include "frames_windows/window.h"
#include "lisp_test.h"

namespace
{

// Buffer "t" in the selected window holding TEXT, with EXTRA Lisp run
// there first; an iterator at its start.
struct mv_window
{
  display_iterator it;

  explicit mv_window (const std::string &text, const char *extra = "nil")
  {
    update_redisplay_ticks (0, nullptr);
    eval_string ("(progn (set-buffer (get-buffer-create \"t\")) (set-window-buffer nil (current-buffer))"
                 " (kill-all-local-variables) (erase-buffer)"
                 " (setq truncate-lines nil word-wrap nil))");
    eval_string (extra);
    lisp_value arg = make_string (text.data (), ptrdiff_t (text.size ()));
    Finsert (1, &arg);
    restart (BEGV ());
  }

  void
  restart (ptrdiff_t charpos)
  {
    init_iterator (&it, XWINDOW (selected_window), charpos, CHAR_TO_BYTE (charpos), nullptr,
                   DEFAULT_FACE_ID);
  }
};

TEST (DisplayIterMoveTest, AlongOneLine)
{
  struct
  {
    std::string text;
    const char *extra;
    ptrdiff_t to_pos;
    int to_x, op;
    move_result result;
    ptrdiff_t stop_pos;
    int x;
  } cases[] = {
    // The target position, at its x.
    { "abc\tx\n", "nil", 5, -1, MOVE_TARGET_POS, MOVE_RESULT_POS_OR_END, 5, 8 },
    // A target x inside a TAB stops on the TAB, at the glyph there.
    { "abc\tx\n", "nil", -1, 5, MOVE_TARGET_X, MOVE_RESULT_X_REACHED, 4, 5 },
    // No target: the newline ends the move.
    { "abc\ndef", "nil", -1, -1, 0, MOVE_RESULT_NEWLINE, 4, 3 },
    { "abc", "nil", -1, -1, 0, MOVE_RESULT_POS_OR_END, 4, 3 },
    // Control characters as ^A: two columns.
    { "a\001b\n", "nil", 3, -1, MOVE_TARGET_POS, MOVE_RESULT_POS_OR_END, 3, 3 },
    // A line of 100: the 80th character goes to the next screen line.
    { std::string (100, 'a'), "nil", -1, -1, 0, MOVE_RESULT_CONTINUED, 80, 79 },
    { std::string (100, 'a'), "(setq truncate-lines t)", -1, -1, 0, MOVE_RESULT_TRUNCATED,
      80, 79 },
  };
  for (auto &c : cases)
    {
      mv_window w (c.text, c.extra);
      move_result r = move_it_in_display_line_to (&w.it, c.to_pos, c.to_x, c.op);
      EXPECT_EQ (r, c.result) << c.text;
      EXPECT_EQ (IT_CHARPOS (w.it), c.stop_pos) << c.text;
      EXPECT_EQ (w.it.current_x, c.x) << c.text;
    }
}

TEST (DisplayIterMoveTest, ExactlyFullLineEndsOnItsNewline)
{
  // 79 columns fit before the continuation column: the newline stays on
  // the line in truncation and in window wrap alike.
  for (const char *extra : { "nil", "(setq truncate-lines t)" })
    {
      mv_window w (std::string (79, 'a') + "\nb", extra);
      EXPECT_EQ (move_it_in_display_line_to (&w.it, -1, -1, 0), MOVE_RESULT_NEWLINE) << extra;
      EXPECT_EQ (IT_CHARPOS (w.it), 80);
    }
}

TEST (DisplayIterMoveTest, WordWrapMovesTheLastWord)
{
  // "aaa... bbbbb": the word that crosses the edge starts the next line,
  // and a target inside it is not on this line.
  std::string text = std::string (75, 'a') + " bbbbbbbb end";
  mv_window w (text, "(setq word-wrap t)");
  EXPECT_EQ (move_it_in_display_line_to (&w.it, 80, -1, MOVE_TARGET_POS), MOVE_RESULT_CONTINUED);
  EXPECT_EQ (IT_CHARPOS (w.it), 77);
  EXPECT_EQ (w.it.current_x, 76);
  // A target before the wrap point is reached on the line.
  w.restart (1);
  EXPECT_EQ (move_it_in_display_line_to (&w.it, 40, -1, MOVE_TARGET_POS), MOVE_RESULT_POS_OR_END);
  EXPECT_EQ (w.it.current_x, 39);
}

TEST (DisplayIterMoveTest, AcrossLines)
{
  // Lines of 10, 100 (two screen lines) and 5 characters.
  std::string text = std::string (10, 'a') + "\n" + std::string (100, 'b') + "\n" + "ccccc";
  mv_window w (text);
  // To a position on the second screen line of the long line.
  int max_x = move_it_to (&w.it, 12 + 85, -1, -1, -1, MOVE_TARGET_POS);
  EXPECT_EQ (IT_CHARPOS (w.it), 97);
  EXPECT_EQ (w.it.vpos, 2);
  EXPECT_EQ (w.it.current_y, 2);
  EXPECT_EQ (w.it.current_x, 6);
  EXPECT_EQ (max_x, 79);

  // By lines: down three screen lines from the start, then back two.
  w.restart (1);
  move_it_by_lines (&w.it, 3);
  EXPECT_EQ (IT_CHARPOS (w.it), 113);
  EXPECT_EQ (w.it.vpos, 3);
  move_it_by_lines (&w.it, -2);
  EXPECT_EQ (IT_CHARPOS (w.it), 12);
  EXPECT_EQ (w.it.vpos, 1);

  // To a y: the screen line holding it, at x 0.
  w.restart (1);
  move_it_to (&w.it, -1, -1, 2, -1, MOVE_TARGET_Y);
  EXPECT_EQ (IT_CHARPOS (w.it), 91);
  EXPECT_EQ (w.it.current_x, 0);

  // Back to the start of a continuation line.
  w.restart (95);
  move_it_by_lines (&w.it, 0);
  EXPECT_EQ (IT_CHARPOS (w.it), 91);
}

TEST (DisplayIterMoveTest, VerticallyToTheEnd)
{
  // Down past the end of text whose last line has no newline: the start
  // of that last screen line.
  mv_window w ("one\ntwo\nthree");
  move_it_vertically (&w.it, 50);
  EXPECT_EQ (IT_CHARPOS (w.it), 9);
  EXPECT_EQ (w.it.vpos, 2);
}

TEST (DisplayIterMoveTest, FastHorizontalMove)
{
  mv_window w ("abcdef\nxyz");
  EXPECT_EQ (fast_move_it_horizontally (&w.it, 3), MOVE_RESULT_X_REACHED);
  EXPECT_EQ (IT_CHARPOS (w.it), 4);
  EXPECT_EQ (fast_move_it_horizontally (&w.it, 30), MOVE_RESULT_NEWLINE);
  EXPECT_EQ (IT_CHARPOS (w.it), 7);
  w.restart (9);
  EXPECT_EQ (fast_move_it_horizontally (&w.it, 30), MOVE_RESULT_POS_OR_END);
  EXPECT_EQ (IT_CHARPOS (w.it), 11);
}


// Visibility as a frame that has shown its windows sees it: lines from the
// window start down to the last text line, with their x and screen line.
TEST (DisplayIterMoveTest, PositionVisibility)
{
  std::string text;
  for (int i = 0; i < 60; i++)
    text += "x\n";
  mv_window w (text);
  struct window *win = XWINDOW (selected_window);
  struct frame *f = WINDOW_XFRAME (win);
  int x, y, rtop, rbot, rowh, vpos;
  EXPECT_FALSE (pos_visible_p (win, 1, &x, &y, &rtop, &rbot, &rowh, &vpos));
  // A text terminal's output method, put back even when a check fails.
  struct tty_method
  {
    struct frame *f;
    int saved;
    ~tty_method () { f->output_method = saved; }
  } guard { f, f->output_method };
  f->output_method = 1;
  eval_string ("(set-window-start nil 3)");
  int h = int (XFIXNUM (eval_string ("(window-body-height)")));
  EXPECT_FALSE (pos_visible_p (win, 1, &x, &y, &rtop, &rbot, &rowh, &vpos));
  EXPECT_TRUE (pos_visible_p (win, 4, &x, &y, &rtop, &rbot, &rowh, &vpos));
  EXPECT_EQ (x, 1);
  EXPECT_EQ (vpos, 0);
  EXPECT_EQ (rowh, 1);
  ptrdiff_t last = 3 + 2 * (h - 1);
  EXPECT_TRUE (pos_visible_p (win, last, &x, &y, &rtop, &rbot, &rowh, &vpos));
  EXPECT_EQ (vpos, h - 1);
  EXPECT_EQ (y, h - 1);
  EXPECT_FALSE (pos_visible_p (win, last + 2, &x, &y, &rtop, &rbot, &rowh, &vpos));
}

} // namespace
