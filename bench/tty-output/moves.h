/* The seeded moves both sides of the tty-output benchmark make: a row, a
   column, 1-8 letters and one of four faces each.  C, so that the peer
   shares it.  */
#ifndef TTY_OUTPUT_MOVES_H
#define TTY_OUTPUT_MOVES_H

enum { TTY_ROWS = 24, TTY_COLS = 80, TTY_MOVES = 100000 };

struct tty_move
{
  int row, col, len, face;
  char text[9];
};

static unsigned long tty_seed = 12345;

static unsigned
tty_next (void)
{
  tty_seed = tty_seed * 6364136223846793005UL + 1442695040888963407UL;
  return (unsigned) (tty_seed >> 33);
}

/* The next move; the last cell of the screen is never written, since a
   terminal with automatic margins would scroll.  */
static void
tty_next_move (struct tty_move *m)
{
  m->row = tty_next () % TTY_ROWS;
  m->col = tty_next () % TTY_COLS;
  m->len = 1 + tty_next () % 8;
  if (m->col + m->len > TTY_COLS)
    m->len = TTY_COLS - m->col;
  if (m->row == TTY_ROWS - 1 && m->col + m->len == TTY_COLS)
    m->len--;
  m->face = tty_next () % 4;
  for (int i = 0; i < m->len; i++)
    m->text[i] = (char) ('a' + tty_next () % 26);
  m->text[m->len > 0 ? m->len : 0] = 0;
}

#endif
