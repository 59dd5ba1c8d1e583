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
#include <time.h>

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
  FILE *f = fopen (argv[1], "rb");
  if (!f)
    {
      perror (argv[1]);
      return 1;
    }
  fseek (f, 0, SEEK_END);
  size_t size = (size_t) ftell (f);
  rewind (f);
  char *text = malloc (size + 1);
  if (fread (text, 1, size, f) != size)
    return 1;
  fclose (f);
  text[size] = '\n';
  long want = atol (argv[2]) * atol (argv[3]), rows = atol (argv[3]);

  struct timespec t0, t1;
  clock_gettime (CLOCK_MONOTONIC, &t0);
  /* A row is at most 81 bytes with its backslash and newline.  */
  char *out = malloc ((size_t) want * (WIDTH + 2)), *o = out;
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
  clock_gettime (CLOCK_MONOTONIC, &t1);
  printf ("%.6f\n", (double) (t1.tv_sec - t0.tv_sec) + (double) (t1.tv_nsec - t0.tv_nsec) / 1e9);
  free (expanded);
  free (out);
  free (text);
  return 0;
}
