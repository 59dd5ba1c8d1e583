/* The seeded screens both sides of the tty-update benchmark show: an
   80x24 view of a document of letter lines, each screen made from the last
   by one edit (a letter typed, a line opened or killed, a scroll by 1-5
   lines, a page).  C, so that the peer shares it.  */
#ifndef TTY_UPDATE_SCREENS_H
#define TTY_UPDATE_SCREENS_H

#include <string.h>

enum { UPD_ROWS = 24, UPD_COLS = 80, UPD_SCREENS = 10000,
       /* Lines stay short of the last column, so that no write reaches
          the screen's last cell (a terminal with automatic margins would
          scroll).  */
       UPD_WIDTH = UPD_COLS - 2,
       UPD_DOC_MAX = 4000, UPD_DOC_START = 2000 };

static unsigned long upd_seed = 97531;
static char upd_doc[UPD_DOC_MAX][UPD_COLS + 1];
static int upd_lines, upd_top;

static unsigned
upd_next (void)
{
  upd_seed = upd_seed * 6364136223846793005UL + 1442695040888963407UL;
  return (unsigned) (upd_seed >> 33);
}

/* A line of 0-UPD_WIDTH letters and spaces into LINE.  */
static void
upd_make_line (char *line)
{
  int n = (int) (upd_next () % (UPD_WIDTH + 1));
  for (int i = 0; i < n; i++)
    line[i] = upd_next () % 6 == 0 ? ' ' : (char) ('a' + upd_next () % 26);
  line[n] = 0;
}

static void
upd_init (void)
{
  upd_lines = UPD_DOC_START;
  upd_top = 0;
  for (int i = 0; i < upd_lines; i++)
    upd_make_line (upd_doc[i]);
}

/* Row R of the current screen, padded with spaces, into ROW.  */
static void
upd_row (int r, char *row)
{
  memset (row, ' ', UPD_COLS);
  row[UPD_COLS] = 0;
  int k = upd_top + r;
  if (k < upd_lines)
    memcpy (row, upd_doc[k], strlen (upd_doc[k]));
}

static int
upd_clamp_top (int top)
{
  int last = upd_lines - UPD_ROWS;
  if (top > last)
    top = last;
  return top < 0 ? 0 : top;
}

/* One edit of the document or the view.  */
static void
upd_edit (void)
{
  unsigned kind = upd_next () % 10;
  int r = (int) (upd_next () % UPD_ROWS), k = upd_top + r;
  if (kind < 4)
    {
      /* A letter typed into a visible line.  */
      char *line = upd_doc[k];
      int len = (int) strlen (line);
      int at = (int) (upd_next () % (unsigned) (len + 1));
      char c = (char) ('a' + upd_next () % 26);
      if (len == UPD_WIDTH)
        len--;
      memmove (line + at + 1, line + at, (size_t) (len - at));
      line[at] = c;
      line[len + 1] = 0;
    }
  else if (kind < 5 && upd_lines < UPD_DOC_MAX)
    {
      /* A line opened.  */
      memmove (upd_doc[k + 1], upd_doc[k], (size_t) (upd_lines - k) * sizeof upd_doc[0]);
      upd_doc[k][0] = 0;
      upd_lines++;
    }
  else if (kind < 6 && upd_lines > UPD_ROWS * 2)
    {
      /* A line killed.  */
      memmove (upd_doc[k], upd_doc[k + 1], (size_t) (upd_lines - k - 1) * sizeof upd_doc[0]);
      upd_lines--;
    }
  else if (kind < 9)
    {
      int by = 1 + (int) (upd_next () % 5);
      upd_top = upd_clamp_top (upd_top + (upd_next () % 2 ? by : -by));
    }
  else
    upd_top = upd_clamp_top (upd_top + (upd_next () % 2 ? UPD_ROWS - 2 : -(UPD_ROWS - 2)));
}

#endif
