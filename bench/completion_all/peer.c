/* The peer of the all-completions benchmark: for each prefix of the file
   named on the command line, a fresh array of the words that start with
   it.  The file holds the prefixes, a blank line and the words, one a
   line; the clock runs from the first prefix.  Prints the number of
   matches, then the seconds taken.  */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../c_peer.h"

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
  size_t size;
  char *text = peer_read_file (argv[1], &size);
  char *p = text;
  size_t nprefixes, nwords;
  struct word *prefixes = read_lines (&p, &nprefixes);
  struct word *words = read_lines (&p, &nwords);

  double start = peer_now ();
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
  printf ("%ld\n%.6f\n", matches, peer_now () - start);
  free (prefixes);
  free (words);
  free (text);
  return 0;
}
