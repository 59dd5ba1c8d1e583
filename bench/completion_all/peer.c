/* The peer of the all-completions benchmark: for each prefix of the file
   named on the command line, a fresh array of the words that start with
   it.  The file holds the prefixes, a blank line and the words, one a
   line; the clock runs from the first prefix.  Prints the number of
   matches, then the seconds taken.  */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

struct word
{
  const char *text;
  size_t len;
};

/* The lines of TEXT from *P up to a blank line or the end, as words into
   a fresh array; their number into *N.  */
static struct word *
read_lines (char **p, size_t *n)
{
  size_t room = 1024;
  struct word *words = malloc (room * sizeof *words);
  *n = 0;
  while (**p && **p != '\n')
    {
      char *nl = strchr (*p, '\n');
      if (!nl)
        nl = *p + strlen (*p);
      if (*n == room)
        words = realloc (words, (room *= 2) * sizeof *words);
      words[(*n)++] = (struct word){ *p, (size_t) (nl - *p) };
      *p = *nl ? nl + 1 : nl;
      nl[0] = 0;
    }
  if (**p == '\n')
    ++*p;
  return words;
}

int
main (int argc, char **argv)
{
  if (argc != 2)
    {
      fprintf (stderr, "usage: %s FILE\n", argv[0]);
      return 2;
    }
  FILE *f = fopen (argv[1], "rb");
  if (!f)
    {
      perror (argv[1]);
      return 1;
    }
  fseek (f, 0, SEEK_END);
  long size = ftell (f);
  rewind (f);
  char *text = malloc ((size_t) size + 1);
  if (fread (text, 1, (size_t) size, f) != (size_t) size)
    return 1;
  fclose (f);
  text[size] = 0;
  char *p = text;
  size_t nprefixes, nwords;
  struct word *prefixes = read_lines (&p, &nprefixes);
  struct word *words = read_lines (&p, &nwords);

  struct timespec t0, t1;
  clock_gettime (CLOCK_MONOTONIC, &t0);
  long matches = 0;
  for (size_t i = 0; i < nprefixes; i++)
    {
      const struct word *prefix = &prefixes[i];
      size_t room = 64, n = 0;
      const struct word **found = malloc (room * sizeof *found);
      for (size_t k = 0; k < nwords; k++)
        if (words[k].len >= prefix->len && !memcmp (words[k].text, prefix->text, prefix->len))
          {
            if (n == room)
              found = realloc (found, (room *= 2) * sizeof *found);
            found[n++] = &words[k];
          }
      matches += (long) n;
      free (found);
    }
  clock_gettime (CLOCK_MONOTONIC, &t1);
  printf ("%ld\n%.6f\n", matches,
          (double) (t1.tv_sec - t0.tv_sec) + (double) (t1.tv_nsec - t0.tv_nsec) / 1e9);
  free (prefixes);
  free (words);
  free (text);
  return 0;
}
