/* The peer of bench_modeline.cpp: the same mode-line strings built by
   hand from the same text.  Each time point moves to the next line's
   start, the line number is counted on from the last position counted and
   the column counted back to the line's start; the size, shown with three
   significant figures, the modified flag and the mode name cut to twelve
   characters are worked out for every string too, as a mode line shown
   again must.  Every string carries its one property run, the column's
   face, as the editor's does.
   Prints the last string in the editor's read syntax and the sum of the
   lengths, then the seconds the loop took.  */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../c_peer.h"

/* Q in the mode line's human-readable form ("9.9k", "123M") into BUF,
   which holds 32 bytes.  */
static void
human (long q, char *buf)
{
  static const char *const letters[] = { "", "k", "M", "G", "T", "P", "E", "Z", "Y", "R", "Q" };
  int e = 0, dec = -1;
  long r = 0;
  while (q >= 1000)
    r = q % 1000, q /= 1000, e++;
  if (e > 0)
    {
      if (q <= 9)
        {
          dec = (int) (r / 100);
          if (r % 100 >= 50)
            {
              if (dec < 9)
                dec++;
              else
                {
                  q++;
                  dec = q == 10 ? -1 : 0;
                }
            }
        }
      else if (r >= 500)
        {
          if (q < 999)
            q++;
          else
            q = 1, e++, dec = 0;
        }
    }
  if (dec < 0)
    snprintf (buf, 32, "%ld%s", q, letters[e]);
  else
    snprintf (buf, 32, "%ld.%d%s", q, dec, letters[e]);
}

int
main (int argc, char **argv)
{
  long calls = argc > 1 ? atol (argv[1]) : 100000;
  long nlines = argc > 2 ? atol (argv[2]) : 100000;
  long start_line = argc > 3 ? atol (argv[3]) : 90000;
  const char *name = "modeline";
  const char *mode_name = "Fundamental-Text";

  size_t size = 0;
  for (long i = 0; i < nlines; i++)
    size += (i > 0) + (size_t) (5 + (i * 7919) % 66);
  char *text = malloc (size + 1);
  char *p = text;
  for (long i = 0; i < nlines; i++)
    {
      if (i)
        *p++ = '\n';
      size_t n = (size_t) (5 + (i * 7919) % 66);
      memset (p, 'a' + i % 26, n);
      p += n;
    }
  *p = 0;

  /* Point at the start of line START_LINE, counted that far.  */
  size_t pos = 0;
  for (long i = 1; i < start_line; i++)
    pos = (size_t) (strchr (text + pos, '\n') - text) + 1;
  long line = start_line;
  size_t counted = pos;
  long long total = 0;
  int modified = 1;
  char last[256] = "", hr[32];
  /* The characters of the last string that take the face.  */
  int face_start = 0, face_end = 0;

  double start = peer_now ();
  for (long i = 0; i < calls; i++)
    {
      const char *nl = memchr (text + pos, '\n', size - pos);
      pos = nl ? (size_t) (nl - text) + 1 : size;
      for (size_t k = counted; k < pos; k++)
        line += text[k] == '\n';
      counted = pos;
      size_t bol = pos;
      while (bol > 0 && text[bol - 1] != '\n')
        bol--;
      human ((long) size, hr);
      total += snprintf (last, sizeof last, "%s  L%ld  %n%zu%n  %s  %c  %.12s", name, line,
                         &face_start, pos - bol, &face_end, hr, modified ? '*' : '-', mode_name);
    }
  printf ("#(\"%s\" %d %d (face bold))\n%lld\n%.6f\n", last, face_start, face_end, total,
          peer_now () - start);
  free (text);
  return 0;
}
