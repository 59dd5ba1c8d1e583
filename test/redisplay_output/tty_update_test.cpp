// The screen update of a text frame, through a fake terminal whose hooks
// log what they are asked and apply it to a screen of their own: after
// every update that screen must show the desired rows, and the output
// must be what the least-output rules call for.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <random>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "command_loop/keyboard_kboard.h"
#include "redisplay_output/display.h"
#include "display_layout/glyph_matrix.h"
#include "faces_fonts/face.h"
#include "faces_fonts/xfaces.h"
#include "frames_windows/window.h"
#include "lisp_test.h"
#include "terminal_test.h"
#include "os_services/process.h"
#include "os_services/sysdep.h"
#include "redisplay_output/redisplay.h"
#include "terminals/terminal.h"
#include "terminals/term.h"

namespace {

// The fake terminal's screen and log.
struct tu_screen
{
  // Both are zero until reset gives the screen a size, so reset has to run before a hook touches a
  // row.
  int cols = 0, lines = 0;
  // The cursor, counted from zero. It may rest at hpos == cols after a full line has been written.
  int vpos = 0, hpos = 0;
  int window = 0;  // lines that line moves act on; 0: all
  bool opens_blank = true;  // what line moves report of the lines they open
  std::vector<std::string> rows;
  std::string log;
  size_t written = 0;  // characters written or inserted

  // Besides blanking the rows, this puts opens_blank back to true, so a test that wants it false
  // must set it after the reset.
  void reset (int c, int l)
  {
    cols = c, lines = l, vpos = hpos = 0, window = 0;
    opens_blank = true;
    rows.assign (l, std::string (c, ' '));
    log.clear ();
    written = 0;
  }
};

// The hooks are plain function pointers that get a frame and no other context, so the screen they
// share has to be a global.
tu_screen tu;

void tu_cursor_to (frame *, int v, int h)
{
  tu.vpos = v, tu.hpos = h;
  tu.log += "cm(" + std::to_string (v) + "," + std::to_string (h) + ")";
}

std::string tu_text (glyph *g, int n)
{
  std::string s;
  for (int i = 0; i < n; i++)
    s += char (g[i].u.ch);
  return s;
}

// Characters past the right edge are logged and counted but not stored, and there is no wrapping:
// the cursor still advances by n. The row is fetched with at, so a vpos outside the screen throws
// instead of corrupting memory.
void tu_write (frame *, glyph *g, int n)
{
  std::string s = tu_text (g, n);
  tu.log += "w(" + s + ")";
  tu.written += n;
  std::string &row = tu.rows.at (tu.vpos);
  for (int i = 0; i < n && tu.hpos + i < tu.cols; i++)
    row[tu.hpos + i] = s[i];
  tu.hpos += n;
}

// A null g asks for n blanks to be opened at the cursor: they shift the rest of the line right but
// neither move the cursor nor count as written. With glyphs, the cursor ends after the inserted
// text. Whatever is pushed past the last column is dropped by the resize.
void tu_insert (frame *, glyph *g, int n)
{
  std::string s = g ? tu_text (g, n) : std::string (n, ' ');
  tu.log += "ic(" + s + ")";
  if (g)
    tu.written += n;
  std::string &row = tu.rows.at (tu.vpos);
  row.insert (tu.hpos, s);
  row.resize (tu.cols);
  if (g)
    tu.hpos += n;
}

// The erase stops at the end of the row when n is too large, and the resize then brings in blanks
// at the right edge, as a terminal does.
void tu_delete (frame *, int n)
{
  tu.log += "dc(" + std::to_string (n) + ")";
  std::string &row = tu.rows.at (tu.vpos);
  row.erase (tu.hpos, n);
  row.resize (tu.cols, ' ');
}

// The end column is exclusive and is cut to the screen width. The cursor stays where it is.
void tu_clear_eol (frame *, int end)
{
  tu.log += "ce";
  std::string &row = tu.rows.at (tu.vpos);
  for (int i = tu.hpos; i < std::min (end, tu.cols); i++)
    row[i] = ' ';
}

// A positive n opens n lines at vpos, a negative one removes -n lines there. Lines at or below the
// bottom of the window set by tu_set_window must not move.
bool tu_ins_del_lines (frame *, int vpos, int n)
{
  tu.log += "il(" + std::to_string (vpos) + "," + std::to_string (n) + ")";
  int bottom = tu.window ? tu.window : tu.lines;
  auto first = tu.rows.begin () + vpos, end = tu.rows.begin () + bottom;
  if (n > 0)
    {
      // The insertion makes the screen n rows too tall for a moment; erasing n rows at bottom
      // removes those pushed out of the window and puts the rows below it back in place. With 10
      // lines, a window of 8, vpos 2 and n 3, old rows 5 to 7 stand at 8 to 10 and are erased, and
      // old row 8 returns to index 8. The insertion invalidates iterators, so begin is asked for
      // again.
      tu.rows.insert (first, n, std::string (tu.cols, ' '));
      tu.rows.erase (tu.rows.begin () + bottom, tu.rows.begin () + bottom + n);
    }
  else
    {
      tu.rows.erase (first, first + -n);
      tu.rows.insert (end + n, -n, std::string (tu.cols, ' '));
    }
  return tu.opens_blank;
}

void tu_set_window (frame *, int size)
{
  tu.window = size;
  tu.log += "sw(" + std::to_string (size) + ")";
}

void tu_clear_frame (frame *)
{
  tu.log += "cl";
  for (auto &r : tu.rows)
    r.assign (tu.cols, ' ');
}

// Each test gets a new terminal and a 20 by 10 frame. Three globals are borrowed meanwhile,
// char_ins_del_vector, frame_matrix_frame and baud_rate, and TearDown has to give each of them
// back.
struct TtyUpdate : ::testing::Test
{
  static constexpr int cols = 20, lines = 10;
  terminal *t = nullptr;
  lisp_value frame = Qnil;
  struct frame *f = nullptr;
  // The terminal's display points at this member, so a test can change a capability after SetUp
  // and the next update sees it.
  tty_display caps {};
  int *saved_char_costs = nullptr;
  // Owns the table that char_ins_del_vector points into, so it must not be resized once SetUp has
  // published the pointer.
  std::vector<int> char_costs;

  void SetUp () override
  {
    t = new_test_terminal ("tty-update-test");
    t->cursor_to_hook = tu_cursor_to;
    t->write_glyphs_hook = tu_write;
    t->insert_glyphs_hook = tu_insert;
    t->delete_glyphs_hook = tu_delete;
    t->clear_end_of_line_hook = tu_clear_eol;
    t->ins_del_lines_hook = tu_ins_del_lines;
    t->set_terminal_window_hook = tu_set_window;
    t->clear_frame_hook = tu_clear_frame;
    t->display = &caps;
    caps.line_ins_del_ok = caps.char_ins_del_ok = true;
    // Changing a line's length by n characters costs 4 + |n|.
    char_costs.resize (2 * cols + 1);
    // The index is shifted by cols so that negative changes fit: the 41 entries run from index 0
    // for -20, through 20 for no change, to 40 for +20. Inserting or deleting three characters
    // thus costs 7.
    for (int n = -cols; n <= cols; n++)
      char_costs[cols + n] = n ? 4 + std::abs (n) : 0;
    saved_char_costs = char_ins_del_vector;
    char_ins_del_vector = char_costs.data ();

    frame = make_frame_on_terminal (t, "tty-update-test--frame");
    f = XFRAME (frame);
    adjust_frame_size (f, cols, lines, 5, false, Qnil);
    adjust_frame_glyphs (f);
    ASSERT_EQ (f->current_matrix->nrows, lines);
    ASSERT_EQ (f->current_matrix->matrix_w, cols);
    // These strings are here to be costed; the lines themselves are moved by the hook. Without
    // them line moves are priced out of reach, as CostVectorsWithoutLineStringsForbidMoves checks.
    // The frame must already have its final height, since the cost vectors hold an entry for each
    // line.
    do_line_insertion_deletion_costs (f, "\033[L", "\033[%dL", "\033[M", "\033[%dM", nullptr,
                                      nullptr, 1);
    frame_matrix_frame = f;
    tu.reset (cols, lines);
    // Several tests change baud_rate to make line moves cheap or dear, so the value is kept for
    // TearDown.
    saved_baud = baud_rate;
  }

  int64_t saved_baud = 0;

  void TearDown () override
  {
    baud_rate = saved_baud;
    char_ins_del_vector = saved_char_costs;
    // caps belongs to the fixture, so it is detached before the terminal is deleted.
    t->display = nullptr;
    frame_matrix_frame = nullptr;
    delete_frame_and_terminal (t, frame, "tty-update-test--frame");
  }

  // The desired frame row I shows TEXT in face 0.
  void want (int i, const std::string &text)
  {
    // Writes straight into the frame's desired matrix, bypassing windows and layout. Trailing
    // blanks in the text become real glyphs, so "hello" and "hello   " make different rows that
    // look the same on screen.
    glyph_row *r = f->desired_matrix->rows + i;
    for (size_t k = 0; k < text.size (); k++)
      {
        glyph g = space_glyph;
        g.type = CHAR_GLYPH;
        // Going through uint8_t keeps a char above 127 from being sign-extended into a huge code.
        g.u.ch = uint8_t (text[k]);
        g.face_id = 0;
        g.charpos = 1;
        r->area_start[TEXT_AREA][k] = g;
      }
    r->area_used[TEXT_AREA] = int16_t (text.size ());
    // Enabling the row is what offers it to the update; a disabled row leaves its line alone. The
    // glyphs were replaced behind the matrix code's back, so the hash of the former text is
    // dropped too.
    r->enabled = true;
    r->contents_hash = 0;
  }

  void want_screen (const std::vector<std::string> &screen)
  {
    // Needs at least ten strings. An empty one is still an enabled row, which asks for a blank
    // line rather than for the old line to stay.
    for (int i = 0; i < lines; i++)
      want (i, screen[i]);
  }

  void update ()
  {
    // The log covers one update, but tu.written keeps growing across updates; a test that counts
    // characters zeroes it first.
    tu.log.clear ();
    // The fake terminal has no capability strings to cost.
    f->cost_calculation_baud_rate = int (baud_rate);
    update_frame_1 (f, true, false, false, false);
  }

  // The fake screen shows SCREEN (each line padded with blanks).
  void expect_screen (const std::vector<std::string> &screen)
  {
    // A failed ASSERT returns from this helper and not from the test that called it, so the test's
    // later cleanup still runs.
    for (int i = 0; i < lines; i++)
      {
        std::string padded = screen[i];
        padded.resize (cols, ' ');
        ASSERT_EQ (tu.rows[i], padded) << "line " << i << "; output " << tu.log;
      }
  }
};

// Line k has the same text whichever screen it appears on, so numbered_screen (1, 10) is
// numbered_screen (0, 10) scrolled up by one with a new line at the bottom. That is what gives the
// planner lines to move.
std::vector<std::string>
numbered_screen (int from, int lines)
{
  std::vector<std::string> s;
  for (int i = 0; i < lines; i++)
    {
      // Lines that share nothing with their neighbours.
      int k = from + i;
      std::string l = std::to_string (k) + " ";
      // The alphabet starts seven letters later on each line: k = 2 starts at 14, giving "2
      // opqrstuvwxyzabc". Lines are 17 characters long below number 10 and 18 from 10 to 99, short
      // enough to need clearing at the end.
      for (int c = 0; c < 15; c++)
        l += char ('a' + (7 * k + c) % 26);
      s.push_back (l);
    }
  return s;
}

TEST_F (TtyUpdate, AnInvalidLineIsWrittenWholeAndClearedOnlyWhenShort)
{
  std::vector<std::string> s (lines, "");
  s[0] = std::string (cols, 'x');
  s[1] = "abc";
  want_screen (s);
  update ();
  expect_screen (s);
  // A full line leaves nothing to clear, so the expected output ends with a move back to column 0
  // of the same line in place of a clear.
  EXPECT_NE (tu.log.find ("cm(0,0)w(" + std::string (cols, 'x') + ")cm(0,0)"), std::string::npos)
    << tu.log;
  EXPECT_NE (tu.log.find ("cm(1,0)w(abc)cm(1,3)ce"), std::string::npos) << tu.log;
}

TEST_F (TtyUpdate, OnlyTrailingBlanksDifferingGivesOneClear)
{
  std::vector<std::string> s (lines, "");
  s[2] = "hello world";
  want_screen (s);
  update ();
  s[2] = "hello";
  // Six blanks follow the word, so the new row has 11 glyphs just like "hello world". The update
  // has to see that the text really ends at column 5.
  want (2, "hello      ");
  update ();
  expect_screen (s);
  EXPECT_EQ (tu.log, "cm(2,5)ce");
}

// The cost table prices the insertion of four characters at 8, while rewriting from column 4 to
// the right edge would send 16 characters.
TEST_F (TtyUpdate, AWordInsertedMidLineIsInsertedNotRewritten)
{
  std::vector<std::string> s (lines, "");
  s[4] = "the quick fox jumps";
  want_screen (s);
  update ();
  tu.written = 0;
  want (4, "the big quick fox jumps");
  update ();
  s[4] = "the big quick fox jumps";
  // The 19 old characters and the four new ones make 23, so the last three fall off the 20-column
  // screen.
  s[4].resize (cols);
  expect_screen (s);
  // Only the four new characters go out.
  EXPECT_EQ (tu.written, 4u) << tu.log;
  EXPECT_NE (tu.log.find ("ic("), std::string::npos) << tu.log;
}

TEST_F (TtyUpdate, WithoutCharacterInsertOnlyTheDifferingRunsAreWritten)
{
  caps.char_ins_del_ok = false;
  std::vector<std::string> s (lines, "");
  s[3] = "abcdefghij";
  want_screen (s);
  update ();
  // Columns 2 and 8 differ. The five equal columns between them are skipped with a cursor move.
  want (3, "abXdefghYj");
  update ();
  EXPECT_EQ (tu.log, "cm(3,2)w(X)cm(3,8)w(Y)");
}

// At 9600 baud moving lines pays: at 38400 a line moved costs more than
// these short lines written again.
TEST_F (TtyUpdate, ScrollingByOneLineDeletesOneLineAndWritesOne)
{
  baud_rate = 9600;
  auto s = numbered_screen (0, lines);
  want_screen (s);
  update ();
  auto next = numbered_screen (1, lines);
  want_screen (next);
  tu.written = 0;
  update ();
  expect_screen (next);
  EXPECT_NE (tu.log.find ("il(0,-1)"), std::string::npos) << tu.log;
  // The moved lines are not written again: only the new bottom line.
  EXPECT_EQ (tu.written, next[lines - 1].size ()) << tu.log;
}

// A line the terminal opened blank gets only its text; one it cannot
// vouch for is written and cleared to its end.
TEST_F (TtyUpdate, LinesOpenedBlankAreNotClearedAgain)
{
  baud_rate = 9600;
  for (bool blank : { true, false })
    {
      // The current matrix and the fake screen must be emptied together. If only one were, the
      // second pass would plan its output against lines the screen does not show.
      clear_current_matrices (f);
      tu.reset (cols, lines);
      auto s = numbered_screen (0, lines);
      want_screen (s);
      update ();
      tu.opens_blank = blank;
      auto next = numbered_screen (1, lines);
      want_screen (next);
      update ();
      expect_screen (next);
      std::string written = "w(" + next[lines - 1] + ")";
      ASSERT_NE (tu.log.find ("il(0,-1)"), std::string::npos) << tu.log;
      EXPECT_NE (tu.log.find (written), std::string::npos) << tu.log;
      // The letters in these lines run in alphabetical order, so "ce" cannot come from written
      // text and has to be the clear itself.
      EXPECT_EQ (tu.log.find ("ce") != std::string::npos, !blank) << tu.log;
    }
}

TEST_F (TtyUpdate, ScrollRegionTerminalsScrollByWindows)
{
  baud_rate = 9600;
  caps.scroll_region_ok = true;
  caps.scroll_region_cost = 6;
  auto s = numbered_screen (0, lines);
  want_screen (s);
  update ();
  auto next = numbered_screen (3, lines);
  want_screen (next);
  tu.written = 0;
  update ();
  expect_screen (next);
  EXPECT_NE (tu.log.find ("sw("), std::string::npos) << tu.log;
  size_t fresh = 0;
  for (int i = lines - 3; i < lines; i++)
    fresh += next[i].size ();
  EXPECT_EQ (tu.written, fresh) << tu.log;
  EXPECT_EQ (tu.window, 0);  // reset to the whole screen
}

TEST_F (TtyUpdate, CostVectorsWithoutLineStringsForbidMoves)
{
  do_line_insertion_deletion_costs (f, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1);
  for (int i = 0; i < lines; i++)
    {
      EXPECT_EQ (f->insert_line_cost[i], 19998);
      EXPECT_EQ (f->insert_n_lines_cost[i], 9999);
      EXPECT_EQ (f->delete_line_cost[i], 19998);
      EXPECT_EQ (f->delete_n_lines_cost[i], 9999);
    }
}

TEST_F (TtyUpdate, LineHashOfAbMatchesAnOutsideComputation)
{
  want (0, "ab");
  // The rotation works in 28 bits. Worked by hand, 'a' gives 97, the step adding zero 1552, 'b'
  // 1552 * 16 + 98 = 24930, and the last step 398880. The closing "or 1" keeps zero from being a
  // hash value.
  uint32_t ours = line_hash_code (f, f->desired_matrix->rows);
  FILE *p = popen ("python3 -c '"
                   "h=0\n"
                   "for c in b\"ab\":\n"
                   "    h=(((h<<4)+(h>>24))&0x0fffffff)+c\n"
                   "    h=(((h<<4)+(h>>24))&0x0fffffff)+0\n"
                   "print(h or 1)'",
                   "r");
  ASSERT_NE (p, nullptr);
  unsigned long theirs = 0;
  // popen succeeds as soon as the shell starts, so a machine without python3 fails here, with
  // nothing to read.
  ASSERT_EQ (fscanf (p, "%lu", &theirs), 1);
  pclose (p);
  EXPECT_EQ (ours, theirs);
}

TEST_F (TtyUpdate, DisabledDesiredRowsKeepTheirLines)
{
  auto s = numbered_screen (0, lines);
  want_screen (s);
  update ();
  // All rows are switched off, then want enables row 5 again. The other nine must survive on the
  // strength of being disabled.
  for (int i = 0; i < lines; i++)
    f->desired_matrix->rows[i].enabled = false;
  want (5, "changed");
  update ();
  s[5] = "changed";
  expect_screen (s);
}

// Random edits of every kind on every kind of terminal: the screen must
// always end up as desired, and the current matrix must agree with it.
TEST_F (TtyUpdate, RandomEditsAlwaysLeaveTheDesiredScreen)
{
  // The fixed seed makes a build repeat the same edits on each run, so the kind and round in a
  // failure message can be reproduced.
  std::mt19937 rng (1997);
  auto word = [&] {
    std::string w;
    int n = 1 + int (rng () % 6);
    for (int i = 0; i < n; i++)
      w += char ('a' + rng () % 26);
    return w;
  };
  // A quarter of the lines are indented by three blanks. Words are added until there are at least
  // 14 characters, and the cut leaves 14 to 20. Each word brings a blank after it, so many lines
  // end in one, which exercises the trailing-blank handling.
  auto line = [&] {
    std::string l;
    if (rng () % 4 == 0)
      l += "   ";
    while (l.size () < 14)
      l += word () + " ";
    l.resize (std::min<size_t> (l.size (), cols - rng () % 4));
    return l;
  };
  // Kind 0 can move neither lines nor characters; 1 to 5 move lines, and the odd kinds also insert
  // and delete characters. Kind 3 is the fast line, 4 and 5 have scroll regions, and 5 alone sets
  // has_in.
  for (int kind = 0; kind < 6; kind++)
    {
      caps.line_ins_del_ok = kind != 0;
      caps.char_ins_del_ok = kind % 2 == 1;
      caps.scroll_region_ok = kind >= 4;
      caps.has_in = kind == 5;
      caps.scroll_region_cost = 5;
      baud_rate = kind == 3 ? 38400 : 2400;
      clear_current_matrices (f);
      tu.reset (cols, lines);
      std::vector<std::string> s;
      for (int i = 0; i < lines; i++)
        s.push_back (line ());
      // Counts the rounds whose output moved lines, not the moves themselves.
      int moves = 0;
      for (int round = 0; round < 300; round++)
        {
          int at = int (rng () % lines);
          switch (rng () % 6)
            {
            case 0:  // a line opened
              // Each edit that adds or removes a line makes up for it at the other end, since
              // want_screen and expect_screen rely on exactly ten.
              s.insert (s.begin () + at, line ());
              s.pop_back ();
              break;
            case 1:  // a line killed
              s.erase (s.begin () + at);
              s.push_back (line ());
              break;
            case 2:  // a scroll by 1-5 lines
              {
                int k = 1 + int (rng () % 5);
                if (rng () & 1)
                  for (int i = 0; i < k; i++)
                    s.erase (s.begin ()), s.push_back (line ());
                else
                  for (int i = 0; i < k; i++)
                    s.insert (s.begin (), line ()), s.pop_back ();
              }
              break;
            case 3:  // characters typed
              {
                std::string &l = s[at];
                // The + 1 lets text be typed at the very end, and keeps the remainder defined when
                // earlier deletions have emptied the line.
                size_t pos = rng () % (l.size () + 1);
                l.insert (pos, word ());
                l.resize (std::min<size_t> (l.size (), cols));
              }
              break;
            case 4:  // characters deleted
              // Taking a remainder by the size of an empty line would divide by zero. A count
              // running past the end is cut short by erase.
              if (!s[at].empty ())
                s[at].erase (rng () % s[at].size (), 1 + rng () % 3);
              break;
            default:  // a page
              for (auto &l : s)
                l = line ();
            }
          want_screen (s);
          update ();
          // The random words hold only lower-case letters and blanks, so "il(" can come from the
          // line hook alone.
          moves += tu.log.find ("il(") != std::string::npos;
          expect_screen (s);
          for (int i = 0; i < lines; i++)
            {
              // This comparison is stricter than expect_screen: nothing is padded, so the current
              // row must record trailing blanks at exactly the desired length.
              glyph_row *r = f->current_matrix->rows + i;
              std::string cur = tu_text (r->area_start[TEXT_AREA], r->area_used[TEXT_AREA]);
              ASSERT_EQ (cur, s[i]) << "kind " << kind << " round " << round;
            }
        }
      // The planner was at work where the terminal moves lines and the
      // line is slow enough for it to pay.
      if (caps.line_ins_del_ok && baud_rate <= 2400)
        {
          EXPECT_GT (moves, 0) << "kind " << kind;
        }
    }
}

} // namespace

namespace {

// ---- Delayed size changes ----

TEST_F (TtyUpdate, DelayedRequestsWaitForASafePointAndTheLastOneWins)
{
  change_frame_size (f, 30, 12, false, true, false);
  change_frame_size (f, 25, 11, false, true, false);
  // Both requests have merely been recorded: the frame keeps its 20 columns until
  // do_pending_window_change is called at a safe time.
  EXPECT_EQ (f->total_cols, cols);
  EXPECT_TRUE (frame_size_change_delayed (f));
  // Not while redisplay runs, unless the caller is safe.
  redisplaying_p = true;
  do_pending_window_change (false);
  EXPECT_EQ (f->total_cols, cols);
  // No delay is asked for here, yet the size is still just noted, because redisplay is marked as
  // running.
  change_frame_size (f, 40, 12, false, false, false);
  EXPECT_EQ (f->new_width, 40);
  redisplaying_p = false;
  // Replaces the 40 by 12 still waiting, so the checks below must find 25 by 11.
  change_frame_size (f, 25, 11, false, true, false);
  do_pending_window_change (false);
  EXPECT_EQ (f->total_cols, 25);
  EXPECT_EQ (f->total_lines, 11);
  EXPECT_FALSE (f->new_size_pending);
  // A new_width of -1 says that no size is waiting.
  EXPECT_EQ (f->new_width, -1);
  // The matrices cover the new size.
  EXPECT_EQ (f->current_matrix->matrix_w, 25);
  EXPECT_EQ (f->current_matrix->nrows, 11);
  EXPECT_EQ (f->desired_matrix->nrows, 11);
}

TEST_F (TtyUpdate, ADelayedRequestIsLoggedOnceInTheSizeHistory)
{
  lisp_value saved = Vframe_size_history;
  Vframe_size_history = list1 (make_fixnum (100));
  change_frame_size (f, 30, 12, false, true, false);
  change_frame_size (f, 30, 12, false, true, false);
  // The head of the list is the number 100, so the entries start at the cdr. They are taken and
  // the variable restored before the first ASSERT, so a failure cannot leave the test's list
  // behind.
  lisp_value entries = XCDR (Vframe_size_history);
  Vframe_size_history = saved;
  ASSERT_EQ (XFIXNUM (Flength (entries)), 1);
  std::string printed = bytes_of (Fprin1_to_string (XCAR (entries), Qnil, Qnil));
  EXPECT_NE (printed.find ("change_frame_size_1, delayed"), std::string::npos) << printed;
  // Applies the size still waiting, before TearDown deletes the frame.
  do_pending_window_change (false);
}


TEST_F (TtyUpdate, TheWindowChangeSignalRecordsTheTerminalSize)
{
  int master, slave;
  ASSERT_EQ (openpty (&master, &slave, nullptr, nullptr, nullptr), 0);
  // The stream takes over the slave descriptor, so the fclose at the end closes it and only master
  // is closed by hand.
  caps.input = fdopen (slave, "r");
  caps.term_initted = true;
  struct sigaction action, old;
  tolva_sigaction_init (&action, deliver_window_change_signal);
  sigaction (SIGWINCH, &action, &old);

  struct winsize tiny = { 10, 4, 0, 0 };  // rows, columns
  // A size set on the master is what the slave side reports. The pty is not this process's
  // controlling terminal, so the signal has to be raised by hand.
  ioctl (master, TIOCSWINSZ, &tiny);
  // raise returns after the handler has run, so its effect can be checked on the next line.
  raise (SIGWINCH);
  EXPECT_FALSE (f->new_size_pending);  // 4 columns is noise

  struct winsize size = { 15, 50, 0, 0 };
  ioctl (master, TIOCSWINSZ, &size);
  raise (SIGWINCH);
  EXPECT_TRUE (f->new_size_pending);
  EXPECT_EQ (f->total_cols, cols);  // nothing applied in the handler
  do_pending_window_change (false);
  EXPECT_EQ (f->total_cols, 50);
  EXPECT_EQ (f->total_lines, 15);

  // The old action is restored before the stream is closed, so that a late signal does not find
  // the handler using a closed stream.
  sigaction (SIGWINCH, &old, nullptr);
  fclose (caps.input);
  caps.input = nullptr;
  close (master);
}

// The size the signal records reaches the frame when the program next
// waits, with no redisplay in between; not while redisplay runs.
TEST_F (TtyUpdate, TheWaitLoopAppliesASignalledSize)
{
  int master, slave;
  ASSERT_EQ (openpty (&master, &slave, nullptr, nullptr, nullptr), 0);
  caps.input = fdopen (slave, "r");
  caps.term_initted = true;
  struct sigaction action, old;
  tolva_sigaction_init (&action, deliver_window_change_signal);
  sigaction (SIGWINCH, &action, &old);

  struct winsize size = { 14, 44, 0, 0 };  // rows, columns
  ioctl (master, TIOCSWINSZ, &size);
  raise (SIGWINCH);
  ASSERT_TRUE (f->new_size_pending);
  bool saved_noninteractive = noninteractive_flag;
  noninteractive_flag = false;
  // The two waits below are the same call; this flag alone differs. The first must leave the size
  // pending and the second must apply it.
  redisplaying_p = true;
  wait_reading_process_output (0, 1000000, 0, false, Qnil, Qnil, 0);
  redisplaying_p = false;
  EXPECT_EQ (f->total_cols, cols);
  wait_reading_process_output (0, 1000000, 0, false, Qnil, Qnil, 0);
  noninteractive_flag = saved_noninteractive;
  EXPECT_FALSE (f->new_size_pending);
  EXPECT_EQ (f->total_cols, 44);
  EXPECT_EQ (f->total_lines, 14);
  EXPECT_EQ (f->current_matrix->matrix_w, 44);

  sigaction (SIGWINCH, &old, nullptr);
  fclose (caps.input);
  caps.input = nullptr;
  close (master);
}

// ---- Coloured spaces ----

// A line that loses its trailing word: with the terminal's own background
// one clear to the end of the line does; with a coloured default
// background the clear would paint the wrong colour, so blanks go out.
TEST_F (TtyUpdate, BlanksAreWrittenOnlyWhenTheDefaultBackgroundIsColoured)
{
  struct tu_colour_case
  {
    long background;
    int colours;
    bool written;
  };
  const tu_colour_case cases[] = {
    { FACE_TTY_DEFAULT_BG_COLOR, 8, false },
    { FACE_TTY_DEFAULT_COLOR, 8, false },
    { 4, 8, true },
    { 4, 0, false },  // a terminal without colours shows no index
    { FACE_TTY_DEFAULT_FG_COLOR, 0, true },  // inverse default face
  };
  // A cache made of locals, with this face at index 0, the face id that want gives its glyphs. It
  // lets each case set the default background directly.
  face default_face {};
  default_face.foreground = (unsigned long) FACE_TTY_DEFAULT_FG_COLOR;
  face *by_id[] = { &default_face };
  face_cache cache {};
  cache.faces_by_id = by_id;
  cache.used = 1;
  cache.f = f;
  face_cache *saved_cache = f->face_cache;
  f->face_cache = &cache;
  for (const tu_colour_case &c : cases)
    {
      default_face.background = (unsigned long) c.background;
      caps.colors = c.colours;
      clear_current_matrices (f);
      tu.reset (cols, lines);
      std::vector<std::string> s (lines, "");
      s[2] = "hello world";
      want_screen (s);
      update ();
      want (2, "hello      ");
      update ();
      s[2] = "hello";
      expect_screen (s);
      if (c.written)
        {
          EXPECT_EQ (tu.log.find ("ce"), std::string::npos) << c.background << ": " << tu.log;
          // Column 5 was blank already, so just the five letters of "world" in columns 6 to 10 are
          // overwritten. The clear in the other cases starts at column 5, where the text ends.
          EXPECT_NE (tu.log.find ("w(     )"), std::string::npos) << c.background << ": " << tu.log;
        }
      else
        EXPECT_EQ (tu.log, "cm(2,5)ce") << c.background << "/" << c.colours;
    }
  f->face_cache = saved_cache;
  caps.colors = 0;
}

} // namespace

namespace {

// ---- Windows into the frame ----

// Lay out TEXT into desired row I of W, as layout does.
void
tu_put_window_row (struct window *w, int i, const std::string &text)
{
  glyph_row *row = w->desired_matrix->rows + i;
  // Must come before the glyphs are stored, as it readies the row for new contents. Unlike want,
  // this fills the window's matrix, so the text has to pass through update_frame to reach the
  // screen.
  prepare_desired_row (w, row, false);
  for (size_t k = 0; k < text.size (); k++)
    {
      glyph g = space_glyph;
      g.u.ch = uint8_t (text[k]);
      // Buffer positions count from 1, so the character at index 0 gets position 1.
      g.charpos = int64_t (k) + 1;
      row->area_start[TEXT_AREA][k] = g;
    }
  row->area_used[TEXT_AREA] = int16_t (text.size ());
}

TEST_F (TtyUpdate, WindowRowsReachTheScreenAndRowsNotLaidOutKeepTheirContents)
{
  struct window *w = XWINDOW (f->root_window);
  ASSERT_NE (w->desired_matrix, nullptr);
  tu_put_window_row (w, 0, "hello");
  tu_put_window_row (w, 1, "world");
  // The update clears this mark, as the check on must_be_updated_p shows, so it has to be set
  // again before the second update.
  set_window_update_flags (w, true);
  // These tests call update_frame directly, so what the fixture's update does about the baud rate
  // and the log is done by hand.
  f->cost_calculation_baud_rate = int (baud_rate);
  update_frame (f, true, true);
  EXPECT_EQ (tu.rows[0], "hello" + std::string (cols - 5, ' '));
  EXPECT_EQ (tu.rows[1], "world" + std::string (cols - 5, ' '));
  EXPECT_FALSE (w->must_be_updated_p);
  // The window's current rows follow the frame's.
  EXPECT_EQ (tu_text (w->current_matrix->rows[1].area_start[TEXT_AREA], 5), "world");

  tu.log.clear ();
  // Row 0 is deliberately not laid out this time. Its line must stay, and "hello" must not be sent
  // again.
  tu_put_window_row (w, 1, "there");
  set_window_update_flags (w, true);
  f->cost_calculation_baud_rate = int (baud_rate);
  update_frame (f, true, true);
  EXPECT_EQ (tu.rows[0], "hello" + std::string (cols - 5, ' ')) << tu.log;
  EXPECT_EQ (tu.rows[1], "there" + std::string (cols - 5, ' ')) << tu.log;
  EXPECT_EQ (tu.log.find ("hello"), std::string::npos) << tu.log;
}

TEST_F (TtyUpdate, GlyphsAreFreedOnceAndRemadeOnDemand)
{
  free_glyphs (f);
  EXPECT_EQ (f->current_matrix, nullptr);
  EXPECT_EQ (XWINDOW (f->root_window)->current_matrix, nullptr);
  // With the matrices already gone, a second call has to do no harm.
  free_glyphs (f);
  // The frame kept its size, so the matrices come back with the same ten rows, for the frame and
  // its root window alike.
  adjust_frame_glyphs (f);
  EXPECT_EQ (f->current_matrix->nrows, lines);
  EXPECT_NE (XWINDOW (f->root_window)->desired_matrix, nullptr);
}

} // namespace
