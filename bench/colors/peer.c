/* The peer of the colors benchmark: the colour file named on the command
   line read 20 times into a list of (name, value) entries, last line
   first, each name in storage of its own; lines that do not start with
   three numbers are skipped.  Prints the number of entries and the sum of
   their values, then the seconds the 20 reads took.  */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../c_peer.h"

struct entry
{
  struct entry *next;
  char *name;
  long value;
};

/* A decimal number at *P (leading blanks skipped) into *OUT, *P moved
   past it; false when there is none.  */
static int
scan_number (char **p, long *out)
{
  char *end;
  *out = strtol (*p, &end, 10);
  if (end == *p)
    return 0;
  *p = end;
  return 1;
}

static struct entry *
load (const char *file)
{
  FILE *f = fopen (file, "r");
  if (!f)
    return NULL;
  struct entry *list = NULL;
  char line[512];
  while (fgets (line, sizeof line, f))
    {
      char *p = line;
      long r, g, b;
      if (!scan_number (&p, &r) || !scan_number (&p, &g) || !scan_number (&p, &b))
        continue;
      p += strspn (p, " \t\n\v\f\r");
      size_t len = strcspn (p, "\n");
      struct entry *e = malloc (sizeof *e);
      e->name = malloc (len + 1);
      memcpy (e->name, p, len);
      e->name[len] = 0;
      e->value = r << 16 | g << 8 | b;
      e->next = list;
      list = e;
    }
  fclose (f);
  return list;
}

static void
release (struct entry *list)
{
  while (list)
    {
      struct entry *next = list->next;
      free (list->name);
      free (list);
      list = next;
    }
}

int
main (int argc, char **argv)
{
  if (argc != 2)
    {
      fprintf (stderr, "usage: %s FILE\n", argv[0]);
      return 2;
    }
  double start = peer_now ();
  struct entry *entries = NULL;
  for (int i = 0; i < 20; i++)
    {
      release (entries);
      entries = load (argv[1]);
    }
  double seconds = peer_now () - start;
  long count = 0, sum = 0;
  for (struct entry *e = entries; e; e = e->next)
    count++, sum += e->value;
  printf ("%ld %ld\n%.6f\n", count, sum, seconds);
  return 0;
}
