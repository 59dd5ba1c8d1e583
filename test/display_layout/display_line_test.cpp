// Screen lines laid out into the desired rows of the initial frame's root
// window (80 columns, one column one pixel): continuation, truncation,
// word wrap against fold, bidi rows against fribidi, line numbers, the
// fill-column indicator, prefixes, resolved levels, and the row lookups.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "buffers/buffer.h"
#include "characters/character.h"
#include "display_layout/display_line.h"
#include "display_layout/glyph_matrix.h"
#include "redisplay_output/redisplay.h"
#include "frames_windows/window.h"
#include "command_output.h"
#include "lisp_test.h"

namespace
{

// The buffer "lay" shown in the root window, holding TEXT read from a file
// as utf-8-unix after the set-up SETUP, laid out from the start of line
// FIRST_LINE with point at the start of line POINT_LINE, AFTER evaluated
// once the text is in.
struct laid_window
{
  // Borrowed from the selected frame. Each laid_window lays out into this same root window, so
  // building a second one overwrites the rows the first one reads: finish checking one layout
  // before making the next.
  struct window *w;
  // What try_window returned; the tests that look at it expect 1 for a finished layout.
  int result = 0;

  explicit laid_window (const std::string &text, const char *setup = "nil", int first_line = 1,
                        int point_line = 1, const char *after = "nil")
  {
    // The Lisp state outlives a test, so the defaults a set-up may have changed are put back
    // first. Variables missing from this list, such as redisplay--inhibit-bidi and
    // display-line-numbers-current-absolute, must be restored by the test that changes them.
    eval_string ("(progn (mapc #'(lambda (v) (set-default v nil))"
                 " '(truncate-lines word-wrap display-line-numbers"
                 " display-line-numbers-width display-fill-column-indicator"
                 " display-fill-column-indicator-character wrap-prefix line-prefix))"
                 " (set-default 'fill-column 70)"
                 " (set-buffer (get-buffer-create \"lay\"))"
                 " (set-window-buffer (frame-root-window) (current-buffer))"
                 " (kill-all-local-variables) (erase-buffer) (delete-all-overlays))");
    // Runs with "lay" current and still empty, so buffer-local settings land in that buffer;
    // anything that needs the text has to go into AFTER instead.
    eval_string (setup);
    // mkstemp overwrites the X's in place, so the template has to be a writable array.
    char path[] = "/tmp/lay-rows-XXXXXX";
    int fd = mkstemp (path);
    EXPECT_GE (fd, 0);
    // The stream takes over the descriptor: fclose both flushes the text, which must happen before
    // Lisp reads the file, and closes fd.
    FILE *fp = fdopen (fd, "w");
    fwrite (text.data (), 1, text.size (), fp);
    fclose (fp);
    // Binding the coding system keeps the text from being decoded by a guess at its encoding or
    // line ends. Point goes to 1, where it stays if both line arguments are 1 and AFTER does not
    // move it.
    eval_string ((std::string ("(let ((coding-system-for-read 'utf-8-unix))"
                               " (insert-file-contents \"")
                  + path + "\") (goto-char 1))")
                   .c_str ());
    unlink (path);
    eval_string (after);
    lisp_value root = XFRAME (selected_frame)->root_window;
    w = XWINDOW (root);
    // The set-up may have resized the frame: the matrices follow.
    adjust_frame_glyphs (XFRAME (selected_frame));
    ptrdiff_t start = 1;
    if (first_line != 1 || point_line != 1)
      {
        std::string at = "(progn (goto-char 1) (forward-line " + std::to_string (first_line - 1)
                         + ") (prog1 (point) (goto-char 1) (forward-line "
                         + std::to_string (point_line - 1) + ")))";
        start = XFIXNUM (eval_string (at.c_str ()));
      }
    // The matrix still holds the previous layout, and rows () goes by the enabled flag, so it is
    // cleared before the new rows are made.
    clear_glyph_matrix (w->desired_matrix);
    // The start needs both its character and its byte position; the two differ once multibyte text
    // comes before it.
    result = try_window (root, text_pos{ start, CHAR_TO_BYTE (start) }, 0);
  }

  // Points into the window's own matrix, so the row changes with the next layout and must not be
  // kept across a frame resize.
  glyph_row *row (int k) { return MATRIX_ROW (w->desired_matrix, k); }

  // Row K's characters, trailing blanks removed.
  std::string
  text (int k)
  {
    // Leading blanks stay, so expected strings can check the padding before a line number or
    // before right-aligned text.
    std::string s = cells (k);
    while (!s.empty () && s.back () == ' ')
      s.pop_back ();
    return s;
  }

  // Row K's characters with the blanks at either end kept.
  std::string
  cells (int k)
  {
    glyph_row *r = row (k);
    std::string s;
    for (int i = 0; i < r->area_used[TEXT_AREA]; i++)
      {
        // A wide character takes one glyph plus padding, and is added once here. An index into the
        // returned string is therefore not a screen column when the row has wide characters or
        // glyphs of another type.
        const glyph &g = r->area_start[TEXT_AREA][i];
        if (g.padding_p || g.type != CHAR_GLYPH)
          continue;
        unsigned char buf[MAX_MULTIBYTE_LENGTH];
        // For Unicode characters the internal multibyte form is the same as UTF-8, so the result
        // compares directly with the literals in the tests.
        int n = CHAR_STRING (int (g.u.ch), buf);
        s.append (reinterpret_cast<char *> (buf), size_t (n));
      }
    return s;
  }

  // The text rows that show text, up to the window's last.
  std::vector<std::string>
  rows ()
  {
    std::vector<std::string> out;
    for (int k = 0; k < w->desired_matrix->nrows - 1; k++)
      if (row (k)->enabled && row (k)->displays_text)
        out.push_back (text (k));
    return out;
  }
};

std::string
repeat (char c, int n)
{
  return std::string (size_t (n), c);
}

} // namespace

TEST (DisplayLineTest, ContinuedAndTruncatedLines)
{
  // The a's are positions 1 to 100, the newline is 101 and "end" starts at 102. A continued row
  // gives its 80th column to the mark, so the first row takes 79 characters and the second starts
  // at 80 with the remaining 21.
  std::string f = repeat ('a', 100) + "\nend";
  laid_window cont (f);
  EXPECT_EQ (cont.result, 1);
  EXPECT_EQ (cont.text (0), repeat ('a', 79) + "\\");
  EXPECT_EQ (cont.text (1), repeat ('a', 21));
  EXPECT_EQ (cont.text (2), "end");
  EXPECT_TRUE (cont.row (0)->continued);
  EXPECT_FALSE (cont.row (1)->continued);
  EXPECT_TRUE (cont.row (2)->ends_at_zv);
  // Rows hold positions: the second starts where the first ends.
  EXPECT_EQ (cont.row (1)->start.pos.charpos, 80);
  EXPECT_EQ (cont.row (0)->end.pos.charpos, 80);
  EXPECT_EQ (cont.row (2)->start.pos.charpos, 102);

  // This lays out the same window again, so nothing may be read through cont from here on.
  laid_window trunc (f, "(set-default 'truncate-lines t)");
  EXPECT_EQ (trunc.text (0), repeat ('a', 79) + "$");
  EXPECT_EQ (trunc.text (1), "end");
  EXPECT_TRUE (trunc.row (0)->truncated_right);
  // Truncation drops the rest of the line instead of continuing it: row 1 starts at 102, past the
  // hidden a's and the newline.
  EXPECT_EQ (trunc.row (1)->start.pos.charpos, 102);
}

TEST (DisplayLineTest, WideCharacterThatDoesNotFitMovesWhole)
{
  // Its first column would be the last one: marks fill the row's rest and
  // the character starts the next row.
  laid_window w (repeat ('a', 78) + "中b");
  // The a's fill columns 0 to 77. The character needs columns 78 and 79, but 79 is kept for the
  // mark, so two marks fill the row and position 79 opens the next one.
  EXPECT_EQ (w.text (0), repeat ('a', 78) + "\\\\");
  EXPECT_EQ (w.text (1), "中b");
  EXPECT_TRUE (w.row (0)->continued);
  EXPECT_EQ (w.row (1)->start.pos.charpos, 79);
}

TEST (DisplayLineTest, WordWrapMatchesFold)
{
  // The fixed seed gives the same text on every run, so a failing row can be reproduced.
  std::mt19937 rng (101);
  std::string f;
  for (int line = 0; line < 200; line++)
    {
      // Targets run from 0 to 300, so empty lines, lines that fit and lines of several rows can
      // all turn up.
      int target = int (rng () % 301);
      std::string l;
      while (int (l.size ()) < target)
        {
          if (!l.empty ())
            l += ' ';
          // Words have 1 to 12 letters, far below the row width, so each break can fall at a blank
          // and no word has to be split.
          int n = 1 + int (rng () % 12);
          for (int i = 0; i < n; i++)
            l += char ('a' + rng () % 26);
        }
      f += l + "\n";
    }
  char path[] = "/tmp/lay-fold-XXXXXX";
  int fd = mkstemp (path);
  ASSERT_GE (fd, 0);
  ASSERT_EQ (write (fd, f.data (), f.size ()), ssize_t (f.size ()));
  close (fd);
  // fold breaks after blanks at width 79, not 80, because the window keeps its last column free
  // for the continuation mark.
  std::string folded = command_output (std::string ("fold -s -w 79 ") + path);
  unlink (path);
  std::vector<std::string> expected;
  for (size_t at = 0, nl; (nl = folded.find ('\n', at)) != std::string::npos; at = nl + 1)
    {
      std::string line = folded.substr (at, nl - at);
      // fold leaves the blank it broke at on the end of the line. text () strips trailing blanks
      // from the rows, so the expected lines are stripped too.
      while (!line.empty () && line.back () == ' ')
        line.pop_back ();
      expected.push_back (line);
    }
  // The 200 lines give at least one row each; more than 200 proves that some of them really were
  // wrapped.
  ASSERT_GT (expected.size (), 200u);

  // A frame tall enough for every row, under the menu bar and above the
  // mode line and echo area, with rows to spare.
  int height = XFIXNUM (eval_string ("(frame-text-lines)"));
  // This goes in as the set-up because the frame must have its new height before laid_window
  // adjusts the matrices and lays out the text.
  std::string tall = "(progn (set-default 'word-wrap t) (set-frame-size nil 80 "
                     + std::to_string (expected.size () + 10) + "))";
  laid_window w (f, tall.c_str ());
  // Copied out as strings before the frame shrinks back, since the resize changes the matrices the
  // rows live in.
  std::vector<std::string> rows = w.rows ();
  eval_string (("(set-frame-size nil 80 " + std::to_string (height) + ")").c_str ());
  adjust_frame_glyphs (XFRAME (selected_frame));
  EXPECT_EQ (rows.size (), expected.size ());
  // Stopping at the shorter list keeps the indexing in range and still reports the first differing
  // row when the counts disagree.
  for (size_t k = 0; k < std::min (rows.size (), expected.size ()); k++)
    EXPECT_EQ (rows[k], expected[k]) << "row " << k;
}

TEST (DisplayLineTest, BidiRowsMatchFribidi)
{
  if (system ("command -v fribidi >/dev/null 2>&1") != 0)
    GTEST_SKIP () << "libfribidi-bin is not installed";
  // The empty lines make each text line a paragraph of its own, so its direction comes from its
  // own first strong character: left to right in rows 0 and 6, right to left in rows 2 and 4.
  std::string f = "abc אבג def\n\nאבג abc דהו\n\nאבג (abc) דה, 123 ו.\n\nxy (אב) 45 z\n";
  char path[] = "/tmp/lay-bidi-XXXXXX";
  int fd = mkstemp (path);
  ASSERT_GE (fd, 0);
  ASSERT_EQ (write (fd, f.data (), f.size ()), ssize_t (f.size ()));
  close (fd);
  // With a width given, fribidi pads right-to-left lines to the right edge. text () keeps leading
  // blanks, so the alignment is compared along with the order.
  std::string expected_all = command_output (std::string ("fribidi --width 80 ") + path);
  unlink (path);

  laid_window w (f, "(setq redisplay--inhibit-bidi nil)");
  size_t at = 0;
  // The text has seven newlines, hence seven rows, the empty ones between paragraphs included.
  for (int k = 0; k < 7; k++)
    {
      size_t nl = expected_all.find ('\n', at);
      std::string expected = expected_all.substr (at, nl - at);
      while (!expected.empty () && expected.back () == ' ')
        expected.pop_back ();
      EXPECT_EQ (w.text (k), expected) << "row " << k;
      at = nl + 1;
    }
  EXPECT_TRUE (w.row (2)->reversed);
  EXPECT_FALSE (w.row (0)->reversed);
  // laid_window does not reset this variable, so it is set back here for the tests that follow.
  eval_string ("(setq redisplay--inhibit-bidi t)");
}

TEST (DisplayLineTest, LineNumbers)
{
  std::string f;
  for (int i = 1; i <= 30; i++)
    f += "l" + std::to_string (i) + "\n";
  laid_window w (f, "(set-default 'display-line-numbers t)");
  // The number is right-aligned in two digits with a blank on either side, four cells in all: "  1
  // " here and " 10 " in row 9.
  for (int k = 0; k < 9; k++)
    EXPECT_EQ (w.text (k), "  " + std::to_string (k + 1) + " l" + std::to_string (k + 1));
  EXPECT_EQ (w.text (9), " 10 l10");

  laid_window wide (repeat ('a', 100) + "\n" + f, "(set-default 'display-line-numbers t)");
  // Of 80 columns the number takes 4 and the mark 1, which leaves 75 for text. The other 25 a's go
  // to a continuation row that has four blanks in place of a number.
  EXPECT_EQ (wide.text (0), "  1 " + repeat ('a', 75) + "\\");
  EXPECT_EQ (wide.text (1), "    " + repeat ('a', 25));
  EXPECT_EQ (wide.text (2), "  2 l1");
  // The plain call counts the digits, 2; with 'columns the blanks on both sides are included,
  // giving 4, returned as a float.
  EXPECT_EQ (bytes_of (eval_string ("(prin1-to-string (list (line-number-display-width)"
                                    " (line-number-display-width 'columns)))")),
             "(2 4.0)");
  eval_string ("(set-default 'display-line-numbers nil)");
  EXPECT_EQ (bytes_of (eval_string ("(prin1-to-string (list (line-number-display-width)"
                                    " (line-number-display-width 'columns)))")),
             "(0 0.0)");
}

// A line scrolled off to the left shows its truncation mark after the line
// number, in rows of both directions; the number is left whole.
TEST (DisplayLineTest, LeftTruncationMarkFollowsTheLineNumber)
{
  // With five columns scrolled off, 0 to 4 are hidden and the mark covers the 5, so text resumes
  // at 6. "short" is exactly five characters long and leaves just the mark.
  std::string f = "0123456789abcdefghij\nshort\n" + repeat ('x', 100) + "\n";
  const char *setup = "(progn (set-default 'display-line-numbers t) (setq truncate-lines t)"
                      " (set-window-hscroll (frame-root-window) 5))";
  laid_window w (f, setup);
  EXPECT_EQ (w.text (0), "  1 $6789abcdefghij");
  EXPECT_EQ (w.text (1), "  2 $");
  // The third line is cut at both ends: 4 number cells, a mark, 74 x's and a mark make 80.
  EXPECT_EQ (w.text (2), "  3 $" + repeat ('x', 75 - 1) + "$");
  EXPECT_TRUE (w.row (0)->truncated_left);
  // The row's first glyphs are the number's, standing for no position.
  EXPECT_EQ (w.row (0)->area_start[TEXT_AREA][0].charpos, -1);
  EXPECT_EQ (w.row (0)->area_start[TEXT_AREA][4].u.ch, unsigned ('$'));

  laid_window r2l (f, "(progn (set-default 'display-line-numbers t) (setq truncate-lines t)"
                      " (setq bidi-paragraph-direction 'right-to-left redisplay--inhibit-bidi nil)"
                      " (set-window-hscroll (frame-root-window) 5))");
  glyph_row *row = r2l.row (0);
  int used = row->area_used[TEXT_AREA];
  ASSERT_GE (used, 5);
  // The number's four cells at the right end, the mark just before them.
  std::string tail;
  // The cells are read straight from the glyphs because text () would drop the blank that ends the
  // number.
  for (int i = used - 5; i < used; i++)
    tail += char (row->area_start[TEXT_AREA][i].u.ch);
  EXPECT_EQ (tail[0], '$') << tail;
  // A second mark in these cells would mean that truncation had overwritten part of the number.
  EXPECT_EQ (tail.find ('$', 1), std::string::npos) << tail;
  EXPECT_NE (tail.find ('1'), std::string::npos) << tail;
  EXPECT_EQ (row->area_start[TEXT_AREA][used - 1].charpos, -1);
  // truncate-lines outlives kill-all-local-variables.
  eval_string ("(progn (set-default 'display-line-numbers nil) (setq redisplay--inhibit-bidi t)"
               " (setq truncate-lines nil) (set-window-hscroll (frame-root-window) 0))");
}

// The number of a row reads as usual in paragraphs of either direction: at
// the left edge before left-to-right text, at the right edge before
// right-to-left text, its digits in their order and one blank on either
// side.  Each case is laid out over rows left by the other direction and
// then again over its own, and the text beside the number is what fribidi
// makes of the line.
TEST (DisplayLineTest, LineNumbersInRowsOfEitherDirection)
{
  if (system ("command -v fribidi >/dev/null 2>&1") != 0)
    GTEST_SKIP () << "libfribidi-bin is not installed";
  const std::string r2l_line = "אבג abc", ltr_line = "abc אבג";
  std::string lines = r2l_line + "\n" + ltr_line + "\n";
  char path[] = "/tmp/lay-lnum-XXXXXX";
  int fd = mkstemp (path);
  ASSERT_GE (fd, 0);
  ASSERT_EQ (write (fd, lines.data (), lines.size ()), ssize_t (lines.size ()));
  close (fd);
  // Without padding or line breaking the output is just the reordered text, which can be set
  // directly beside a number field.
  std::string shown = command_output (std::string ("fribidi --nopad --nobreak ") + path);
  unlink (path);
  size_t nl = shown.find ('\n');
  const std::string r2l_shown = shown.substr (0, nl);
  const std::string ltr_shown = shown.substr (nl + 1, shown.find ('\n', nl + 1) - nl - 1);
  // Both lines look the same on screen although their characters are stored in different orders.
  // What tells the directions apart is the side the number is on and the row's reversed flag.
  ASSERT_EQ (r2l_shown, "abc גבא");
  ASSERT_EQ (ltr_shown, "abc גבא");

  struct row_number
  {
    int row;
    // The whole number field as shown, blanks included. Its length is also taken as the field's
    // width in cells.
    const char *field;
  };
  struct number_case
  {
    const char *name;
    // The direction expected of the rows; it also picks which of the two lines fills the buffer.
    bool r2l;
    bool blank_between; // every text line a paragraph of its own
    const char *setup;
    const char *with_string; // each line's first character shown as a string: the rows
    // Line numbers counted from 1: the line at the top of the window and the line point is on,
    // from which relative numbers are counted.
    int first_line, point_line;
    std::vector<row_number> rows;
  };
  const char *forced = "(setq bidi-paragraph-direction 'right-to-left)";
  const number_case cases[] = {
    { "one right-to-left paragraph", true, false, forced, nullptr, 1, 3,
      { { 0, "  1 " }, { 2, "  3 " }, { 8, "  9 " }, { 9, " 10 " }, { 11, " 12 " } } },
    { "right-to-left paragraphs found from their text", true, true, "nil", nullptr, 95, 97,
      { { 0, "  95 " }, { 2, "  97 " }, { 4, "  99 " }, { 6, " 101 " }, { 8, " 103 " } } },
    { "relative, current line 0", true, false,
      "(setq bidi-paragraph-direction 'right-to-left display-line-numbers-current-absolute nil)",
      nullptr, 1, 5, { { 0, "  4 " }, { 4, "  0 " }, { 5, "  1 " }, { 16, " 12 " } } },
    { "relative, current line absolute", true, false,
      "(setq bidi-paragraph-direction 'right-to-left display-line-numbers-current-absolute t)",
      nullptr, 1, 5, { { 0, "  4 " }, { 4, "  5 " }, { 15, " 11 " } } },
    { "left to right", false, false, "nil", nullptr, 1, 12,
      { { 0, "  1 " }, { 11, " 12 " }, { 12, " 13 " } } },
    { "left to right, relative, three digits", false, false,
      "(setq display-line-numbers-current-absolute t)", nullptr, 95, 100,
      { { 0, "   5 " }, { 5, " 100 " }, { 6, "   1 " } } },
    { "right-to-left rows that start with a string", true, false, forced, "abc גבד", 1, 3,
      { { 0, "  1 " }, { 9, " 10 " } } },
    { "left-to-right rows that start with a string", false, false, "nil", "דbc גבא", 1, 3,
      { { 0, "  1 " }, { 9, " 10 " } } },
  };
  // Covers the first character of each line with a display string, so it has to be evaluated once
  // the text is in the buffer.
  const char *string_for_every_line_start
    = "(save-excursion (goto-char 1) (while (< (point) (point-max))"
      " (put-text-property (point) (1+ (point)) 'display \"ד\") (forward-line 1)))";
  for (const number_case &c : cases)
    {
      // The case's name selects the numbering mode: a name that contains "relative" turns on
      // relative numbers, so renaming a case can change what it tests.
      bool relative = strstr (c.name, "relative") != nullptr;
      std::string mode = relative ? "(set-default 'display-line-numbers 'relative)"
                                  : "(set-default 'display-line-numbers t)";
      std::string setup = "(progn " + mode + " (setq redisplay--inhibit-bidi nil) " + c.setup + ")";
      std::string text, other;
      for (int i = 1; i <= 130; i++)
        {
          text += (c.r2l ? r2l_line : ltr_line) + "\n" + (c.blank_between ? "\n" : "");
          other += (c.r2l ? ltr_line : r2l_line) + "\n";
        }
      std::string other_setup
        = "(progn " + mode + " (setq redisplay--inhibit-bidi nil bidi-paragraph-direction "
          + (c.r2l ? "'left-to-right" : "'right-to-left") + "))";
      // Built for its effect on the shared window, not to be read: it leaves rows of the opposite
      // direction for the first pass to be laid out over.
      laid_window before (other, other_setup.c_str (), c.first_line, c.point_line);
      for (int pass = 0; pass < 2; pass++)
        {
          laid_window w (text, setup.c_str (), c.first_line, c.point_line,
                         c.with_string ? string_for_every_line_start : "nil");
          ASSERT_EQ (w.result, 1) << c.name;
          for (const row_number &r : c.rows)
            {
              // cells () is used instead of text () because in a right-to-left row the number's
              // closing blank is the row's last cell and has to be checked.
              std::string cells = w.cells (r.row);
              std::string field = r.field;
              EXPECT_EQ (w.row (r.row)->reversed, c.r2l) << c.name << " row " << r.row;
              if (c.r2l)
                {
                  // A right-to-left row is filled with blanks on its left, which are skipped. An
                  // all-blank row yields an empty string, so it fails the comparison instead of
                  // making substr throw.
                  size_t from = cells.find_first_not_of (' ');
                  EXPECT_EQ (from == std::string::npos ? "" : cells.substr (from),
                             (c.with_string ? c.with_string : r2l_shown) + field)
                    << c.name << " pass " << pass << " row " << r.row;
                }
              else
                EXPECT_EQ (cells.substr (0, cells.find_last_not_of (' ') + 1),
                           field + (c.with_string ? c.with_string : ltr_shown))
                  << c.name << " pass " << pass << " row " << r.row;
            }
          // The first character is covered by a string in these cases, so the checks below for its
          // own glyph and position do not apply.
          if (c.with_string)
            continue;
          // The cursor sits on the line's first character, next to the number.
          int vpos = c.point_line - c.first_line;
          glyph_row *row = w.row (vpos);
          int used = row->area_used[TEXT_AREA];
          size_t field_cells = strlen (c.rows[0].field);
          // The number takes the cells at the paragraph's starting edge. With 80 cells used and a
          // field of 4, the first character is at 75 in a right-to-left row, and at 4 in a
          // left-to-right one.
          int hpos = c.r2l ? used - int (field_cells) - 1 : int (field_cells);
          EXPECT_EQ (w.w->cursor.vpos, vpos) << c.name;
          EXPECT_EQ (w.w->cursor.hpos, hpos) << c.name;
          // Asserted, not just expected, because the value indexes the glyph array right after.
          ASSERT_GE (w.w->cursor.hpos, 0) << c.name;
          ASSERT_LT (w.w->cursor.hpos, used) << c.name;
          const glyph &g = row->area_start[TEXT_AREA][w.w->cursor.hpos];
          // 0x5d0 is א, the first character of the right-to-left line in reading order.
          EXPECT_EQ (g.u.ch, c.r2l ? 0x5d0u : unsigned ('a')) << c.name;
          EXPECT_EQ (g.charpos, PT ()) << c.name;
        }
    }
  eval_string ("(progn (set-default 'display-line-numbers nil) (setq redisplay--inhibit-bidi t"
               " display-line-numbers-current-absolute t))");
}

TEST (DisplayLineTest, HugeLineNumberWidthShowsNoNumber)
{
  // A width that cannot fit in the window must neither overflow nor fail the layout: the number is
  // left out and the text starts in the first column.
  laid_window w ("l1", "(progn (set-default 'display-line-numbers t)"
                       " (set-default 'display-line-numbers-width most-positive-fixnum))");
  EXPECT_EQ (w.result, 1);
  EXPECT_EQ (w.text (0), "l1");
}

TEST (DisplayLineTest, FillColumnIndicator)
{
  // The set-up in laid_window puts the fill column at 70, counted from 0. "abc" needs 67 blanks to
  // reach it, and 70 b's end right before it.
  std::string f = "abc\n" + repeat ('b', 70) + "\n" + repeat ('c', 75) + "\n" + repeat ('d', 100)
                  + "\n";
  laid_window w (f, "(progn (set-default 'display-fill-column-indicator t)"
                    " (set-default 'display-fill-column-indicator-character ?|))");
  EXPECT_EQ (w.text (0), "abc" + repeat (' ', 67) + "|");
  EXPECT_EQ (w.text (1), repeat ('b', 70) + "|");
  // Text that already covers column 70 hides the indicator, and the last row of the continued
  // line, which stops short of that column, shows none either.
  EXPECT_EQ (w.text (2), repeat ('c', 75));
  EXPECT_EQ (w.text (3), repeat ('d', 79) + "\\");
  EXPECT_EQ (w.text (4), repeat ('d', 21));
}

TEST (DisplayLineTest, LineAndWrapPrefixes)
{
  // The wrap prefix goes on the continuation row alone, so the first row still holds 79 characters
  // and 21 follow the prefix.
  laid_window wrap (repeat ('a', 100), "(set-default 'wrap-prefix \"> \")");
  EXPECT_EQ (wrap.text (0), repeat ('a', 79) + "\\");
  EXPECT_EQ (wrap.text (1), "> " + repeat ('a', 21));
  laid_window line (repeat ('a', 100), "(set-default 'line-prefix \"# \")");
  // The line prefix goes on the line's first row alone: 2 cells of prefix, 77 a's and the mark
  // make 80, and the other 23 follow without a prefix.
  EXPECT_EQ (line.text (0), "# " + repeat ('a', 77) + "\\");
  EXPECT_EQ (line.text (1), repeat ('a', 23));
}

TEST (DisplayLineTest, ResolvedLevelsOfCurrentRows)
{
  laid_window w ("abc אבג\n\nאבג abc\n", "(setq redisplay--inhibit-bidi nil)");
  glyph_matrix *desired = w.w->desired_matrix, *current = w.w->current_matrix;
  // bidi-resolved-levels works from the current matrix, while laid_window fills just the desired
  // one, so the enabled rows are moved over first.
  for (int k = 0; k < desired->nrows - 1; k++)
    if (MATRIX_ROW (desired, k)->enabled)
      make_current (desired, current, k);
  // What the end of a redisplay cycle leaves.
  w.w->window_end_valid = true;
  current_buffer->prevent_redisplay_optimizations_p = false;
  current_buffer->clip_changed = false;
  // A global shared by all windows, so its value is saved and put back once the levels have been
  // read.
  int saved_changed = windows_or_buffers_changed;
  windows_or_buffers_changed = 0;
  lisp_value got = eval_string (
    "(prin1-to-string (list (progn (goto-char 1) (bidi-resolved-levels))"
    " (progn (goto-char 10) (bidi-resolved-levels))"
    " (condition-case e (bidi-resolved-levels 'x) (wrong-type-argument (cdr e)))))");
  // Position 10 is the first character of the third line. Its vector runs in reading order: Hebrew
  // and the blank at level 1, then abc at level 2, although abc stands leftmost on screen. The
  // last element shows that a non-integer argument is refused.
  EXPECT_EQ (bytes_of (got), "([0 0 0 0 1 1 1] [1 1 1 1 2 2 2] (fixnump x))");
  windows_or_buffers_changed = saved_changed;
  w.w->window_end_valid = false;
  // With the window's end no longer marked valid the answer is nil, even though the rows are still
  // in the current matrix.
  EXPECT_TRUE (NILP (eval_string ("(bidi-resolved-levels 0)")));
  eval_string ("(setq redisplay--inhibit-bidi t)");
}

TEST (DisplayLineTest, RowHashesAndLookups)
{
  laid_window w (repeat ('a', 100));
  glyph_row *r0 = w.row (0), *r1 = w.row (1);
  EXPECT_TRUE (r0->continued);
  EXPECT_EQ (w.text (0), repeat ('a', 79) + "\\");
  EXPECT_EQ (w.text (1), repeat ('a', 21));
  // The two ways of hashing a row must agree.
  EXPECT_EQ (row_contents_hash (r0), row_hash (r0));

  // Equal glyphs in another face hash differently.
  glyph_row copy = *r1;
  std::vector<glyph> glyphs (r1->area_start[TEXT_AREA],
                             r1->area_start[TEXT_AREA] + r1->area_used[TEXT_AREA]);
  uint32_t before = row_hash (r1);
  glyphs[0].face_id = glyphs[0].face_id + 1;
  // Both margins are made empty: the left one starts where the text starts, and the right one and
  // the end marker sit at the text's end. The text's length is kept from the copied row.
  copy.area_start[LEFT_MARGIN_AREA] = copy.area_start[TEXT_AREA] = glyphs.data ();
  copy.area_start[RIGHT_MARGIN_AREA] = copy.area_start[LAST_AREA] = glyphs.data () + glyphs.size ();
  copy.area_used[LEFT_MARGIN_AREA] = copy.area_used[RIGHT_MARGIN_AREA] = 0;
  EXPECT_NE (row_hash (&copy), before);

  // The current matrix: rows made current, then one disabled.
  glyph_matrix *desired = w.w->desired_matrix, *current = w.w->current_matrix;
  for (int k = 0; k < desired->nrows - 1; k++)
    if (MATRIX_ROW (desired, k)->enabled)
      make_current (desired, current, k);
  EXPECT_EQ (row_containing_pos (w.w, 50, current->rows, nullptr, 0), MATRIX_ROW (current, 0));
  EXPECT_EQ (row_containing_pos (w.w, 90, current->rows, nullptr, 0), MATRIX_ROW (current, 1));
  // The end of a continued row belongs to the next row; the buffer's end
  // to the last.
  EXPECT_EQ (row_containing_pos (w.w, 80, current->rows, nullptr, 0), MATRIX_ROW (current, 1));
  EXPECT_EQ (row_containing_pos (w.w, 101, current->rows, nullptr, 0), MATRIX_ROW (current, 1));

  // The -7 stands for "not written", so the lookup of a disabled row below can show that it left
  // the output alone.
  int hpos = -7, vpos = -7, dx = 0, dy = 0, area = 0;
  // One column is one pixel here, so x 3 and y 1 mean column 3 of row 1.
  glyph *g = x_y_to_hpos_vpos (w.w, 3, 1, &hpos, &vpos, &dx, &dy, &area);
  ASSERT_NE (g, nullptr);
  EXPECT_EQ (hpos, 3);
  EXPECT_EQ (vpos, 1);
  EXPECT_EQ (area, TEXT_AREA);
  MATRIX_ROW (current, 1)->enabled = false;
  hpos = vpos = -7;
  EXPECT_EQ (x_y_to_hpos_vpos (w.w, 3, 1, &hpos, &vpos, &dx, &dy, &area), nullptr);
  EXPECT_EQ (vpos, -7);

  int col = 0, line = 0;
  pixel_to_glyph_coords (XFRAME (selected_frame), 17, 5, &col, &line, nullptr, false);
  EXPECT_EQ (col, 17);
  EXPECT_EQ (line, 5);
  // With the last argument true, coordinates outside the frame come back as they are instead of
  // being pulled inside it.
  pixel_to_glyph_coords (XFRAME (selected_frame), -1, 300, &col, &line, nullptr, true);
  EXPECT_EQ (col, -1);
  EXPECT_EQ (line, 300);
}

TEST (DisplayLineTest, RectanglesIntersect)
{
  struct
  {
    display_rectangle a, b;
    bool meet;
    // Compared only when the two rectangles meet.
    display_rectangle r;
  } cases[] = {
    { { 0, 0, 10, 10 }, { 5, 5, 10, 10 }, true, { 5, 5, 5, 5 } },
    { { 5, 5, 10, 10 }, { 0, 0, 10, 10 }, true, { 5, 5, 5, 5 } },
    // Touching rectangles meet with an empty result.
    { { 0, 0, 10, 10 }, { 10, 0, 5, 5 }, true, { 10, 0, 0, 5 } },
    { { 0, 0, 10, 10 }, { 20, 0, 5, 5 }, false, { 0, 0, 0, 0 } },
  };
  for (auto &c : cases)
    {
      display_rectangle r{ 0, 0, 0, 0 };
      EXPECT_EQ (gui_intersect_rectangles (&c.a, &c.b, &r), c.meet);
      if (c.meet)
        {
          EXPECT_EQ (r.x, c.r.x);
          EXPECT_EQ (r.y, c.r.y);
          EXPECT_EQ (r.width, c.r.width);
          EXPECT_EQ (r.height, c.r.height);
        }
    }
}
