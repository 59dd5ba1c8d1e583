/* The peer of the row layout benchmark: the lines of FILE cut into rows
   of 79 columns, each row of a longer line ending in a backslash, TABs
   spaced to the next multiple of 8 of the line's columns; the first
   WINDOWS x ROWS rows printed without trailing blanks, then the seconds
   taken.  A window that starts inside a TAB lays the whole TAB out again,
   from the column where it began, as a window started at its position
   does.

   Usage: peer FILE WINDOWS ROWS  */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../c_peer.h"

enum { WIDTH = 79, TAB = 8 };

/* The expanded column where the character of LINE (N bytes) covering
   COL begins.  */
static size_t
char_start (const char *line, size_t n, size_t col)
{
  size_t c = 0;
  for (size_t i = 0; i < n; i++)
    {
      size_t w = line[i] == '\t' ? TAB - c % TAB : 1;
      if (c + w > col)
        return c;
      c += w;
    }
  return col;
}

/* Append the N bytes at P to OUT without trailing blanks, then END (a
   backslash or nothing) and a newline.  */
static char *
put_row (char *out, const char *p, size_t n, const char *end)
{
  while (n > 0 && p[n - 1] == ' ' && !*end)
    n--;
  memcpy (out, p, n);
  out += n;
  if (*end)
    *out++ = *end;
  *out++ = '\n';
  return out;
}

int
main (int argc, char **argv)
{
  if (argc != 4)
    {
      fprintf (stderr, "usage: %s FILE WINDOWS ROWS\n", argv[0]);
      return 2;
    }
  size_t size;
  char *text = peer_read_file (argv[1], &size);
  text[size] = '\n';
  long want = atol (argv[2]) * atol (argv[3]), rows = atol (argv[3]);

  double start = peer_now ();
  /* Rows are written into one block of 1 MiB, flushed when it could not
     take the next row (at most 81 bytes with its backslash and newline),
     as the editor's side writes its rows: both touch the same few pages
     of memory, not fresh ones for all the output.  */
  enum { BLOCK = 1 << 20, ROW_MOST = WIDTH + 2 };
  char *out = malloc (BLOCK), *o = out;
  char *expanded = malloc (TAB * 4096);
  size_t room = TAB * 4096;
  long n = 0;
  for (const char *line = text; n < want && line < text + size;)
    {
      const char *eol = memchr (line, '\n', (size_t) (text + size + 1 - line));
      size_t len = (size_t) (eol - line), e = 0;
      int has_tab = 0;
      if (len * TAB > room)
        expanded = realloc (expanded, room = len * TAB);
      for (size_t i = 0; i < len; i++)
        if (line[i] == '\t')
          {
            has_tab = 1;
            do
              expanded[e++] = ' ';
            while (e % TAB);
          }
        else
          expanded[e++] = line[i];
      for (size_t col = 0; n < want;)
        {
          if ((size_t) (out + BLOCK - o) < ROW_MOST)
            {
              fwrite (out, 1, (size_t) (o - out), stdout);
              o = out;
            }
          if (e - col <= WIDTH)
            {
              o = put_row (o, expanded + col, e - col, "");
              n++;
              break;
            }
          o = put_row (o, expanded + col, WIDTH, "\\");
          n++;
          col += WIDTH;
          if (n % rows == 0 && has_tab)
            col = char_start (line, len, col);
        }
      line = eol + 1;
    }
  fwrite (out, 1, (size_t) (o - out), stdout);
  fflush (stdout);
  printf ("%.6f\n", peer_now () - start);
  free (expanded);
  free (out);
  free (text);
  return 0;
}
