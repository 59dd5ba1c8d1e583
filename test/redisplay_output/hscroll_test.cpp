// Horizontal scrolling on the initial frame (80 columns): how far a
// window scrolls for each `hscroll-step' and `hscroll-margin', what its
// rows then show, the line of point scrolled on its own, continued
// lines, display margins and the mini-window.

#include <gtest/gtest.h>

#include <string>

#include "display_layout/glyph_matrix.h"
#include "frames_windows/window.h"
#include "lisp_test.h"

namespace {

// Line 1: the digits over and over; line 2: the letters a-j.  Each 300
// characters, so that column C of a line shows character C mod 10.
std::string
hs_line (char first)
{
  std::string s;
  for (int i = 0; i < 300; i++)
    s += char (first + i % 10);
  return s;
}

struct Hscroll : ::testing::Test
{
  struct window *w = nullptr;

  void SetUp () override
  {
    eval_string ("(progn (setq redisplay-skip-initial-frame nil)"
                 " (set-window-buffer nil (get-buffer-create \"*hscroll*\"))"
                 " (set-buffer \"*hscroll*\") (erase-buffer)"
                 " (setq truncate-lines t hscroll-margin 5 hscroll-step 0"
                 "       auto-hscroll-mode t display-line-numbers nil)"
                 " (set-window-margins nil 0 0) (set-window-hscroll nil 0) (redisplay))");
    w = XWINDOW (selected_window);
    w->min_hscroll = 0;
    w->suspend_auto_hscroll = false;
  }

  // Tests run after these in the same process find the window and the
  // current buffer as the start left them.
  void TearDown () override
  {
    eval_string ("(progn (set-window-buffer nil (get-buffer-create \"*scratch*\"))"
                 " (set-buffer \"*scratch*\") (set-window-hscroll nil 0))");
  }

  void insert_lines ()
  {
    std::string form = "(progn (insert \"" + hs_line ('0') + "\\n" + hs_line ('a')
                       + "\\n\") (goto-char 1) (redisplay))";
    eval_string (form.c_str ());
  }

  // Put point on column COLUMN of line LINE (1 or 2), redisplay, and
  // return the window's hscroll.
  int64_t go (int line, int column)
  {
    std::string form = "(progn (goto-char (+ 1 (* 301 " + std::to_string (line - 1) + ") "
                       + std::to_string (column) + ")) (redisplay) (window-hscroll))";
    return XFIXNUM (eval_string (form.c_str ()));
  }

  // The characters of text row VPOS of the window as the screen shows
  // it, without the blanks after the text.
  std::string row_text (int vpos)
  {
    glyph_row *row = MATRIX_ROW (w->current_matrix, vpos);
    std::string s;
    if (!row->enabled)
      return "<disabled>";
    for (int i = 0; i < row->area_used[TEXT_AREA]; i++)
      s += char (row->area_start[TEXT_AREA][i].u.ch);
    return s.substr (0, s.find_last_not_of (' ') + 1);
  }
};

// What a row of line L (first character FIRST) shows when scrolled by H
// columns: a truncation mark over column H, then the columns after it up
// to the mark at the right edge.
std::string
hs_scrolled_row (char first, int64_t h)
{
  std::string line = hs_line (first);
  if (h == 0)
    return line.substr (0, 79) + "$";
  std::string shown = "$" + line.substr (size_t (h) + 1, 78);
  return h + 79 < 300 ? shown + "$" : shown;
}

TEST_F (Hscroll, EachStepAndMarginScrollsToItsColumn)
{
  struct hs_case
  {
    const char *step;
    int margin;
    int column;
    int64_t hscroll;
  } cases[] = {
    // Outside the margin nothing moves; inside it point is centred.
    { "0", 5, 74, 0 },
    { "0", 5, 75, 35 },
    // At the end of a line 4 columns stay free before the edge.
    { "0", 5, 300, 224 },
    // A step in columns leaves point STEP + MARGIN columns from the edge.
    { "10", 5, 78, 13 },
    // A fraction of the 80 columns: three quarters less the margin.
    { "0.25", 5, 78, 23 },
    // A step that makes no sense centres point.
    { "-3", 5, 78, 38 },
    { "-0.5", 5, 78, 38 },
    { "'many", 5, 78, 38 },
    { "(1+ most-positive-fixnum)", 5, 78, 38 },
    // A margin beyond the window scrolls at once.
    { "0", 1000, 10, 0 },
    { "0", 1000, 50, 10 },
  };
  insert_lines ();
  for (const hs_case &c : cases)
    {
      SCOPED_TRACE (std::string ("hscroll-step ") + c.step + ", margin "
                    + std::to_string (c.margin) + ", column " + std::to_string (c.column));
      std::string set = std::string ("(progn (set-window-hscroll nil 0) (goto-char 1)"
                                     " (setq hscroll-step ")
                        + c.step + " hscroll-margin " + std::to_string (c.margin)
                        + ") (redisplay))";
      eval_string (set.c_str ());
      EXPECT_EQ (go (1, c.column), c.hscroll);
      EXPECT_EQ (row_text (0), hs_scrolled_row ('0', c.hscroll));
      // The whole window scrolls, the other line too.
      EXPECT_EQ (row_text (1), hs_scrolled_row ('a', c.hscroll));
    }
}

TEST_F (Hscroll, AHugeFractionScrollsAsFarAsAnIntAllowsAndShowsNothing)
{
  insert_lines ();
  eval_string ("(setq hscroll-step 1.0e300)");
  EXPECT_EQ (go (1, 78), int64_t (INT32_MAX));
  EXPECT_EQ (row_text (0).substr (0, 1), "$");
}

TEST_F (Hscroll, PointMovingLeftScrollsBackAndNilModeNeverScrolls)
{
  insert_lines ();
  EXPECT_EQ (go (1, 300), 224);
  // Into the left margin: point is centred again.
  EXPECT_EQ (go (1, 150), 110);
  EXPECT_EQ (go (1, 0), 0);
  EXPECT_EQ (row_text (0), hs_scrolled_row ('0', 0));

  eval_string ("(setq auto-hscroll-mode nil)");
  EXPECT_EQ (go (1, 300), 0);
  EXPECT_EQ (row_text (0), hs_scrolled_row ('0', 0));
}

TEST_F (Hscroll, LineNumbersCountAsPartOfTheLeftMargin)
{
  // Scrolled by 110 (point centred on column 150), point moves left to
  // COLUMN: the cursor enters the margin at column 114 whether or not
  // line numbers stand before the text, even when another buffer is
  // current while redisplay runs.
  insert_lines ();
  for (const char *numbers : { "nil", "t" })
    for (int column : { 115, 114, 112 })
      {
        SCOPED_TRACE (std::string ("display-line-numbers ") + numbers + ", column "
                      + std::to_string (column));
        std::string form = std::string ("(progn (setq display-line-numbers ") + numbers
                           + ") (goto-char 151) (redisplay) (goto-char "
                           + std::to_string (column + 1)
                           + ") (save-current-buffer (set-buffer (get-buffer-create \" hs-other\"))"
                           + " (redisplay)) (window-hscroll))";
        EXPECT_EQ (XFIXNUM (eval_string (form.c_str ())), column == 115 ? 110 : column - 40);
      }
}

TEST_F (Hscroll, CurrentLineModeScrollsOnlyTheLineOfPoint)
{
  insert_lines ();
  eval_string ("(setq auto-hscroll-mode 'current-line)");
  EXPECT_EQ (go (2, 200), 160);
  EXPECT_EQ (row_text (0), hs_scrolled_row ('0', 0));
  EXPECT_EQ (row_text (1), hs_scrolled_row ('a', 160));
  // Back on the first line, nothing is scrolled any more.
  EXPECT_EQ (go (1, 5), 0);
  EXPECT_EQ (row_text (0), hs_scrolled_row ('0', 0));
  EXPECT_EQ (row_text (1), hs_scrolled_row ('a', 0));
}

TEST_F (Hscroll, ScrollingByHandSuspendsUntilPointMoves)
{
  insert_lines ();
  eval_string ("(progn (goto-char 11) (redisplay) (set-window-hscroll nil 50) (redisplay))");
  EXPECT_EQ (w->hscroll, 50);
  EXPECT_EQ (row_text (0), hs_scrolled_row ('0', 50));
  // Point moves: automatic scrolling brings it back into view.
  EXPECT_EQ (go (1, 11), 0);
  EXPECT_FALSE (w->suspend_auto_hscroll);
}

// The floor that automatic scrolling keeps is the one the scrolling
// commands set; set-window-hscroll moves the window but leaves the floor,
// whether above or below it.
TEST_F (Hscroll, OnlyTheScrollingCommandsSetTheFloor)
{
  insert_lines ();
  eval_string ("(progn (goto-char 41) (redisplay) (set-window-hscroll nil 30) (redisplay))");
  EXPECT_EQ (w->min_hscroll, 0);
  EXPECT_EQ (go (1, 11), 0);
  eval_string ("(progn (goto-char 41) (redisplay) (scroll-left 20 t) (redisplay))");
  EXPECT_EQ (w->min_hscroll, 20);
  eval_string ("(progn (set-window-hscroll nil 0) (redisplay))");
  EXPECT_EQ (w->min_hscroll, 20);
  EXPECT_EQ (row_text (0), hs_scrolled_row ('0', 0));
}

TEST_F (Hscroll, ContinuedLinesNeverScroll)
{
  eval_string ("(setq truncate-lines nil)");
  insert_lines ();
  EXPECT_EQ (go (1, 250), 0);
  EXPECT_EQ (row_text (3).substr (0, 10), hs_line ('0').substr (237, 10));
}

TEST_F (Hscroll, DisplayMarginsNarrowTheTextArea)
{
  insert_lines ();
  eval_string ("(set-window-margins nil 3 0)");
  // 77 text columns: 4 free at the end leave point at column 73.
  EXPECT_EQ (go (1, 300), 227);
}

// Narrower margins give the rows room for the wider text area at once:
// rows laid out in the old areas lost the glyphs past their end (and a
// right-to-left row then had no glyph left for its cursor).
TEST_F (Hscroll, ChangedMarginsResizeTheRows)
{
  insert_lines ();
  eval_string ("(progn (set-window-margins nil 3 2) (redisplay))");
  EXPECT_EQ (row_text (0), hs_line ('0').substr (0, 74) + "$");
  eval_string ("(progn (set-window-margins nil 2 1) (redisplay))");
  EXPECT_EQ (row_text (0), hs_line ('0').substr (0, 76) + "$");
  eval_string ("(progn (set-window-margins nil 0 0) (redisplay))");
  EXPECT_EQ (row_text (0), hs_scrolled_row ('0', 0));
}

TEST_F (Hscroll, TheMiniWindowScrollsItsOwnLine)
{
  eval_string ("(let ((b (get-buffer-create \" *hscroll-mini*\")))"
               "  (save-current-buffer (set-buffer b) (erase-buffer)"
               "    (insert (make-string 300 ?m)) (setq truncate-lines t))"
               "  (set-window-buffer (minibuffer-window) b)"
               "  (set-window-point (minibuffer-window) 301)"
               "  (force-mode-line-update t) (redisplay))");
  struct window *mini = XWINDOW (eval_string ("(minibuffer-window)"));
  // No newline ends the line: point is centred, not kept near the edge.
  EXPECT_EQ (mini->hscroll, 260);
  EXPECT_EQ (w->hscroll, 0);
  eval_string ("(progn (set-window-point (minibuffer-window) 100)"
               " (force-mode-line-update t) (redisplay))");
  EXPECT_EQ (mini->hscroll, 59);
  eval_string ("(set-window-buffer (minibuffer-window) (get-buffer-create \" *Minibuf-0*\"))");
}

} // namespace
