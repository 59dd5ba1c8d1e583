// Cursor motion on a terminal made up for each case: a cursor-motion
// record with one-character step strings and a few absolute-addressing
// strings of known lengths, and the bytes each move sends.  The expected
// absolute moves come from the terminal library's own tgoto.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <termcap.h>

#include "terminals/term.h"

namespace {

// Absolute addressing whose expansions are 6 and 9 characters long for
// the rows and columns below 9.
const char cm_short_abs[] = "\033[%i%d;%dH";
const char cm_long_abs[] = "\033[%i%d;%dHxxx";

// What a case's terminal has; null for what it lacks.
struct cm_terminal
{
  const char *up = "U", *down = "D", *left = "L", *right = "R";
  const char *home = nullptr, *cr = nullptr, *last_line = nullptr, *tab = nullptr;
  const char *abs = nullptr;
};

struct cm_case
{
  const char *what;
  cm_terminal term;
  int from_row, from_col, to_row, to_col;
  // The bytes sent: "@" stands for the absolute move's expansion.
  const char *sent;
  // Where the cursor is believed to be afterwards; the target by default.
  int end_row = -2, end_col = -2;
};

cm_terminal
cm_steps_only ()
{
  return {};
}

cm_terminal
cm_with (const char *abs)
{
  cm_terminal t;
  t.abs = abs;
  return t;
}

cm_terminal
cm_without_up (const char *abs)
{
  cm_terminal t = cm_with (abs);
  t.up = nullptr;
  return t;
}

cm_terminal
cm_full ()
{
  cm_terminal t = cm_with (cm_short_abs);
  t.home = "H";
  t.cr = "\r";
  t.last_line = "E";
  t.tab = "\t";
  return t;
}

cm_terminal
cm_steps_and_home ()
{
  cm_terminal t;
  t.home = "H";
  return t;
}

const cm_case cm_cases[] = {
  { "steps only: up and right", cm_steps_only (), 5, 10, 3, 12, "UURR" },
  { "steps only: down and left", cm_steps_only (), 5, 10, 7, 8, "DDLL" },
  { "steps only: eight left", cm_steps_only (), 5, 10, 5, 2, "LLLLLLLL" },
  { "6-character absolute beats 8 steps", cm_with (cm_short_abs), 5, 10, 5, 2, "@" },
  { "9-character absolute loses to 8 steps", cm_with (cm_long_abs), 5, 10, 5, 2, "LLLLLLLL" },
  { "equal costs: absolute", cm_with (cm_short_abs), 5, 10, 5, 4, "@" },
  { "one step less: relative", cm_with (cm_short_abs), 5, 10, 5, 5, "LLLLL" },
  { "no up: absolute however long", cm_without_up (cm_long_abs), 5, 10, 4, 10, "@" },
  { "no up: down still steps", cm_without_up (cm_long_abs), 5, 10, 6, 10, "D" },
  { "no up, no absolute: nothing sent, position lost", cm_without_up (nullptr), 5, 10, 4, 10,
    "", -1, -1 },
  { "unknown position: absolute though one step would do", cm_with (cm_long_abs), -1, -1, 0, 1,
    "@" },
  { "unknown position, no absolute: home first", cm_steps_and_home (), -1, -1, 1, 2, "HDRR" },
  { "unknown position, no absolute, no home: nothing sent", cm_steps_only (), -1, -1, 1, 2, "",
    -1, -1 },
  { "two tabs and a step right", cm_full (), 0, 0, 0, 17, "\t\tR" },
  { "a step right beats a tab and a step back", cm_full (), 0, 14, 0, 15, "R" },
  { "home", cm_full (), 5, 7, 0, 0, "H" },
  { "carriage return", cm_full (), 5, 70, 5, 1, "\rR" },
  { "last line", cm_full (), 3, 70, 23, 0, "E" },
  { "already there", cm_full (), 5, 5, 5, 5, "" },
};

class CursorMotion : public testing::TestWithParam<cm_case>
{
};

TEST_P (CursorMotion, TakesTheCheapestWay)
{
  const cm_case &c = GetParam ();
  char *bytes = nullptr;
  size_t size = 0;
  FILE *out = open_memstream (&bytes, &size);
  ASSERT_NE (out, nullptr);

  cm_state cm {};
  tty_display tty {};
  tty.Wcm = &cm;
  tty.output = out;
  cm.up = c.term.up;
  cm.down = c.term.down;
  cm.left = c.term.left;
  cm.right = c.term.right;
  cm.home = c.term.home;
  cm.cr = c.term.cr;
  cm.last_line = c.term.last_line;
  cm.tab = c.term.tab;
  cm.abs = c.term.abs;
  cm.cols = 80;
  cm.rows = 24;
  cm.tab_width = 8;
  cm.tabs_ok = c.term.tab != nullptr;
  cmcostinit (&tty);
  cm.row = c.from_row;
  cm.column = c.from_col;

  cmgoto (&tty, c.to_row, c.to_col);
  fclose (out);
  std::string sent (bytes, size);
  free (bytes);

  std::string want = c.sent;
  if (want == "@")
    want = tgoto (c.term.abs, c.to_col, c.to_row);
  EXPECT_EQ (sent, want);
  EXPECT_EQ (cm.row, c.end_row == -2 ? c.to_row : c.end_row);
  EXPECT_EQ (cm.column, c.end_col == -2 ? c.to_col : c.end_col);
}

INSTANTIATE_TEST_SUITE_P (Cases, CursorMotion, testing::ValuesIn (cm_cases),
                          [] (const testing::TestParamInfo<cm_case> &info) {
                            std::string name;
                            for (const char *p = info.param.what; *p; p++)
                              name += isalnum ((unsigned char) *p) ? *p : '_';
                            return name;
                          });

// The relative cost of the moves the cases rely on, as the planner's
// comparison sees them.
TEST (CursorMotionCost, RelativeCosts)
{
  cm_state cm {};
  tty_display tty {};
  tty.Wcm = &cm;
  cm_terminal t = cm_full ();
  cm.up = t.up, cm.down = t.down, cm.left = t.left, cm.right = t.right, cm.tab = t.tab;
  cm.cols = 80;
  cm.rows = 24;
  cm.tab_width = 8;
  cm.tabs_ok = true;
  cmcostinit (&tty);
  EXPECT_EQ (calccost (&tty, 0, 0, 0, 17, false), 3);
  EXPECT_EQ (calccost (&tty, 0, 14, 0, 15, false), 1);
  // Just wrapped on a magic-wrap terminal: no relative move.
  EXPECT_EQ (calccost (&tty, 0, 80, 1, 0, false), CM_IMPOSSIBLE);
  cm.up = nullptr;
  cmcostinit (&tty);
  EXPECT_EQ (calccost (&tty, 5, 0, 4, 0, false), CM_IMPOSSIBLE);
}

} // namespace
