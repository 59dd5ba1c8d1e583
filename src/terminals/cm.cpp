// Cursor motion on a text terminal: where the cursor is believed to be,
// the cheapest way to move it, and the cost tables of the screen update's
// line-scrolling planner.  Costs count the characters tputs emits.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include <termcap.h>

#include "command_loop/keyboard.h"
#include "frames_windows/window.h"
#include "redisplay_output/display.h"
#include "terminals/term.h"

int max_frame_cols;
int *char_ins_del_vector;
// Characters counted by evalcost.
static int cost;

// ---- Output ----

// Every byte for a text terminal goes out here.  A write error is dropped
// and the stream's error flag cleared, so that the next update writes
// afresh: a terminal that has hung up is found by the read side (a read
// of it fails with EIO, and the terminal is deleted), and a failing
// termscript costs only the copy.
void
tty_write (tty_display *tty, const char *bytes, size_t n)
{
  if (!tty->output || n == 0)
    return;
  // Held over the hiding check too: a sequence the check sends itself
  // must not let signal work run before these bytes are out.
  block_input ();
  // Checked once for the whole sequence: a hiding sequence sent from its
  // middle would split it.
  if (tty->hide_cursor_late && !tty->cursor_hidden)
    tty_before_output (tty, n);
  fwrite (bytes, 1, n, tty->output);
  clearerr (tty->output);
  if (tty->termscript)
    {
      fwrite (bytes, 1, n, tty->termscript);
      clearerr (tty->termscript);
    }
  unblock_input ();
}

void
tty_write_repeated (tty_display *tty, char c, int n)
{
  if (n > 0)
    {
      std::string run (size_t (n), c);
      tty_write (tty, run.data (), run.size ());
    }
}

// Whether tputs would send STR byte for byte: no padding to expand (a
// leading count, or a "$<" anywhere).
static bool
plain_p (const char *str)
{
  return !(*str >= '0' && *str <= '9') && !strchr (str, '$');
}

// Where tputs_collect puts what tputs gives it: tputs's output function
// takes no argument of ours.
static std::string *tputs_sink;

static int
tputs_collect (int c)
{
  // The whole byte goes out: entries for 8-bit terminals use C1 controls.
  tputs_sink->push_back (char (c & 0xff));
  return c;
}

void
cm_send (tty_display *tty, const char *str, int affcnt)
{
  if (!str)
    return;
  if (plain_p (str))
    {
      tty_write (tty, str, strlen (str));
      return;
    }
  // Padding expanded in full first, then written as one sequence.
  std::string padded;
  tputs_sink = &padded;
  tputs (str, affcnt, tputs_collect);
  tputs_sink = nullptr;
  tty_write (tty, padded.data (), padded.size ());
}

const char *
cm_expand (tty_display *tty, const char *cap, bool goto_p, int a1, int a2, int a3, int a4)
{
  if (!cap)
    return nullptr;
  const int args[4] = { a1, a2, a3, a4 };
  cm_state::expansion &slot
    = tty->Wcm->expansions[(reinterpret_cast<uintptr_t> (cap) / 8 + unsigned (a1) * 31
                            + unsigned (a2) * 7 + goto_p) % std::size (tty->Wcm->expansions)];
  if (slot.cap == cap && slot.goto_p == goto_p && std::equal (args, args + 4, slot.args))
    return slot.text;
  const char *result;
  if (goto_p)
    result = tgoto (cap, a1, a2);
  else
    result = terminfo_int_params_p (cap) ? terminfo_expand (cap, a1, a2, a3, a4) : nullptr;
  // The library's static variables may make the next expansion differ.
  if (result && !strstr (cap, "%P") && !strstr (cap, "%g")
      && strlen (result) < sizeof slot.text)
    {
      slot.cap = cap;
      slot.goto_p = goto_p;
      std::copy (args, args + 4, slot.args);
      strcpy (slot.text, result);
      return slot.text;
    }
  return result;
}

int
evalcost (int c)
{
  cost++;
  return c;
}

int
string_cost (const char *str)
{
  if (str && plain_p (str))
    return int (strlen (str));
  cost = 0;
  if (str)
    tputs (str, 0, evalcost);
  return cost;
}

// The cost of STR sent for ONE line; the padding of a multi-line
// capability counts.
static int
string_cost_one_line (const char *str)
{
  cost = 0;
  if (str)
    tputs (str, 1, evalcost);
  return cost;
}

int
per_line_cost (const char *str)
{
  if (!str)
    return 0;
  cost = 0;
  tputs (str, 0, evalcost);
  int zero = cost;
  cost = 0;
  tputs (str, 10, evalcost);
  return cost - zero;
}

// ---- Set-up ----

void
Wcm_clear (tty_display *tty)
{
  *tty->Wcm = cm_state {};
  clear_termcap_motion_strings ();
}

int
Wcm_init (tty_display *tty)
{
  cm_state *cm = tty->Wcm;
  if (cm->abs)
    return 0;
  if (cm->up && cm->down && cm->left && cm->right)
    return cm->rows > 0 && cm->cols > 0 ? 0 : -2;
  return -1;
}

static int
cost_or_impossible (const char *str)
{
  return str ? string_cost (str) : CM_IMPOSSIBLE;
}

void
cmcostinit (tty_display *tty)
{
  cm_state *cm = tty->Wcm;
  cm->cost_up = cost_or_impossible (cm->up);
  cm->cost_down = cost_or_impossible (cm->down);
  cm->cost_left = cost_or_impossible (cm->left);
  cm->cost_right = cost_or_impossible (cm->right);
  cm->cost_home = cost_or_impossible (cm->home);
  cm->cost_cr = cost_or_impossible (cm->cr);
  cm->cost_last_line = cost_or_impossible (cm->last_line);
  cm->cost_tab = cm->tab_width && cm->tab ? string_cost (cm->tab) : CM_IMPOSSIBLE;
  auto goto_cost = [] (const char *str) {
    if (!str)
      return CM_IMPOSSIBLE;
    char *expanded = tgoto (str, 0, 0);
    return expanded && strcmp (expanded, "OOPS") != 0 ? string_cost (expanded) : CM_IMPOSSIBLE;
  };
  cm->cost_abs = goto_cost (cm->abs);
  cm->cost_vabs = goto_cost (cm->vabs);
}

// ---- Moving ----

void
cmplus (tty_display *tty, int n)
{
  cm_state *cm = tty->Wcm;
  cm->column += n;
  if (cm->column >= cm->cols && !cm->magic_wrap)
    {
      if (cm->auto_wrap)
        {
          cm->column = 0;
          cm->row++;
        }
      else
        cm->column = cm->cols - 1;
    }
}

// Send STR N times.
static void
send_n (tty_display *tty, const char *str, int n)
{
  while (n-- > 0)
    cm_send (tty, str, 1);
}

int
calccost (tty_display *tty, int srcy, int srcx, int dsty, int dstx, bool doit)
{
  cm_state *cm = tty->Wcm;
  // Just wrapped on a magic-wrap terminal: the column cannot be trusted.
  if (srcx == cm->cols)
    return CM_IMPOSSIBLE;
  int total = 0;

  if (dsty != srcy)
    {
      int n = std::abs (dsty - srcy);
      const char *step = dsty < srcy ? cm->up : cm->down;
      int step_cost = dsty < srcy ? cm->cost_up : cm->cost_down;
      if (step_cost >= CM_IMPOSSIBLE)
        return CM_IMPOSSIBLE;
      total += n * step_cost;
      if (doit)
        send_n (tty, step, n);
    }

  if (dstx == srcx)
    return total;
  if (dstx > srcx && cm->cost_tab < CM_IMPOSSIBLE && cm->tabs_ok)
    {
      int w = cm->tab_width;
      int ntabs = (dstx - srcx + srcx % w) / w;
      int tabx = (srcx / w + ntabs) * w;
      int n2tabs = ntabs + 1;
      int tab2x = tabx + w;
      if (tab2x >= cm->cols)
        n2tabs = 0;
      int cost1 = ntabs ? ntabs * cm->cost_tab + (dstx - tabx) * cm->cost_right : CM_IMPOSSIBLE;
      int cost2 = n2tabs ? n2tabs * cm->cost_tab + (tab2x - dstx) * cm->cost_left
                         : CM_IMPOSSIBLE;
      int tabcost = cost1;
      if (cost2 < cost1)
        {
          tabcost = cost2;
          ntabs = n2tabs;
          tabx = tab2x;
        }
      if (tabcost < CM_IMPOSSIBLE && tabcost < (dstx - srcx) * cm->cost_right)
        {
          total += ntabs * cm->cost_tab;
          if (doit)
            send_n (tty, cm->tab, ntabs);
          srcx = tabx;
        }
    }
  if (dstx != srcx)
    {
      int n = std::abs (dstx - srcx);
      const char *step = dstx < srcx ? cm->left : cm->right;
      int step_cost = dstx < srcx ? cm->cost_left : cm->cost_right;
      if (step_cost >= CM_IMPOSSIBLE)
        return CM_IMPOSSIBLE;
      total += n * step_cost;
      if (doit)
        send_n (tty, step, n);
    }
  return total;
}

void
cmgoto (tty_display *tty, int row, int col)
{
  cm_state *cm = tty->Wcm;
  if (row == cm->row && col == cm->column)
    return;

  enum { USE_REL, USE_HOME, USE_LL, USE_CR } how = USE_REL;
  int relcost, directcost;
  const char *dcm;
  if (cm->row >= 0 && cm->column >= 0)
    {
      relcost = calccost (tty, cm->row, cm->column, row, col, false);
      if (cm->cost_home < CM_IMPOSSIBLE)
        {
          int c = cm->cost_home + calccost (tty, 0, 0, row, col, false);
          if (c < relcost)
            relcost = c, how = USE_HOME;
        }
      if (cm->cost_last_line < CM_IMPOSSIBLE)
        {
          int c = cm->cost_last_line + calccost (tty, cm->rows - 1, 0, row, col, false);
          if (c < relcost)
            relcost = c, how = USE_LL;
        }
      if (cm->cost_cr < CM_IMPOSSIBLE)
        {
          int c = cm->cost_cr + calccost (tty, cm->row, 0, row, col, false);
          if (c < relcost)
            relcost = c, how = USE_CR;
        }
      directcost = cm->cost_abs;
      dcm = cm->abs;
      if (col == cm->column && cm->cost_vabs < CM_IMPOSSIBLE)
        {
          directcost = cm->cost_vabs;
          dcm = cm->vabs;
        }
    }
  else
    {
      // Relative steps from an unknown place would land anywhere: without
      // absolute addressing, start from home.
      relcost = CM_UNKNOWN_POSITION;
      directcost = 0;
      dcm = cm->abs;
      how = USE_HOME;
    }

  if (directcost <= relcost && dcm)
    {
      // Measured on the real expansion: parameters change its length.
      const char *expanded = cm_expand (tty, dcm, true, col, row);
      if (expanded && strcmp (expanded, "OOPS") != 0)
        {
          int real = string_cost (expanded);
          if (real <= relcost)
            {
              cm_send (tty, expanded, 1);
              cm->row = row;
              cm->column = col;
              return;
            }
        }
    }

  int srcy = cm->row, srcx = cm->column;
  switch (how)
    {
    case USE_HOME:
      // No way to a known place: the position stays unknown.
      if (!cm->home)
        return;
      cm_send (tty, cm->home, 1);
      srcy = srcx = 0;
      break;
    case USE_LL:
      cm_send (tty, cm->last_line, 1);
      srcy = cm->rows - 1;
      srcx = 0;
      break;
    case USE_CR:
      cm_send (tty, cm->cr, 1);
      srcx = 0;
      break;
    case USE_REL:
      break;
    }
  // A failing path writes nothing: the position is then unknown.
  if (calccost (tty, srcy, srcx, row, col, true) >= CM_IMPOSSIBLE)
    {
      cm->row = cm->column = -1;
      return;
    }
  cm->row = row;
  cm->column = col;
}

void
cmcheckmagic (tty_display *tty)
{
  cm_state *cm = tty->Wcm;
  if (cm->column == cm->cols)
    {
      tty_write (tty, "\r\n", 2);
      cm->column = 0;
      cm->row++;
    }
}

// ---- Costs of the scrolling planner ----

void
calculate_costs (struct frame *f)
{
  if (!FRAME_TERMCAP_P (f))
    return;
  tty_display *tty = FRAME_TTY (f);
  const char *region = tty->TS_set_scroll_region ? tty->TS_set_scroll_region
                                              : tty->TS_set_scroll_region_1;
  tty->scroll_region_cost = string_cost (region);
  tty->costs_set = true;

  int width = f->total_cols;
  max_frame_cols = std::max (max_frame_cols, width);
  char_ins_del_vector = static_cast<int *> (
    xrealloc (char_ins_del_vector, sizeof (int) * (2 * max_frame_cols + 1)));
  std::fill_n (char_ins_del_vector, 2 * max_frame_cols + 1, 0);

  int ins_startup, ins_per, del_startup, del_per;
  if (tty->TS_ins_multi_chars)
    ins_startup = string_cost_one_line (tty->TS_ins_multi_chars), ins_per = 0;
  else if (tty->TS_ins_char || tty->TS_pad_inserted_char || (tty->TS_insert_mode && tty->TS_end_insert_mode))
    {
      ins_startup = (string_cost (tty->TS_insert_mode) + string_cost (tty->TS_end_insert_mode)) * 30 / 100;
      ins_per = string_cost_one_line (tty->TS_ins_char) + string_cost_one_line (tty->TS_pad_inserted_char);
    }
  else
    ins_startup = CM_IMPOSSIBLE, ins_per = 0;
  if (tty->TS_del_multi_chars)
    del_startup = string_cost_one_line (tty->TS_del_multi_chars), del_per = 0;
  else if (tty->TS_del_char)
    {
      del_startup = string_cost (tty->TS_delete_mode) + string_cost (tty->TS_end_delete_mode);
      if (tty->delete_in_insert_mode)
        del_startup /= 2;
      del_per = string_cost_one_line (tty->TS_del_char);
    }
  else
    del_startup = CM_IMPOSSIBLE, del_per = 0;

  int *middle = char_ins_del_vector + width;
  for (int k = 1; k <= width; k++)
    {
      middle[k] = ins_startup + k * ins_per;
      middle[-k] = del_startup + k * del_per;
    }
  middle[0] = 0;

  // The line insert/delete planner's costs: a terminal with a scroll
  // region moves lines by scrolling it.
  if (tty->scroll_region_ok)
    do_line_insertion_deletion_costs (f, tty->TS_rev_scroll, tty->TS_ins_multi_lines,
                                      tty->TS_fwd_scroll, tty->TS_del_multi_lines, region,
                                      region, 1);
  else
    do_line_insertion_deletion_costs (f, tty->TS_ins_line, tty->TS_ins_multi_lines,
                                      tty->TS_del_line, tty->TS_del_multi_lines, nullptr,
                                      nullptr, 1);
  f->cost_calculation_baud_rate = int (baud_rate);
  cmcostinit (tty);
}
