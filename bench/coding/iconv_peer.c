/* The peer of the conversion benchmarks: the C library's iconv, the engine
   behind iconv(1), converting in memory so that it is charged as the Tolva
   side is: every input file is read, and every step run once, before the
   clock (which loads the library's conversion modules and brings in the
   output pages, as the Tolva side fills its output areas before its
   clock); the outputs are written after it.

   Usage: bench_iconv STEP...   STEP is FROM:TO:IN:OUT.  IN is a file, or @K
   for the output of step K (counting from 1); OUT is a file, or - to drop
   the output.  Prints the seconds that the conversions took; exits with 1
   when an input does not convert.  */

#include <errno.h>
#include <stdbool.h>
#include <iconv.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

struct step
{
  char *from, *to, *in, *out;
  char *src;
  size_t src_len;
  char *dst;
  size_t dst_cap, dst_len;
};

static char *
read_file (const char *name, size_t *len)
{
  FILE *f = fopen (name, "rb");
  if (!f)
    {
      perror (name);
      exit (2);
    }
  fseek (f, 0, SEEK_END);
  long size = ftell (f);
  rewind (f);
  char *p = malloc (size ? size : 1);
  if (!p || fread (p, 1, size, f) != (size_t) size)
    {
      perror (name);
      exit (2);
    }
  fclose (f);
  *len = size;
  return p;
}

static double
now (void)
{
  struct timespec t;
  clock_gettime (CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

/* Run the N STEPS in order, each from its input into its output area.
   False when an input does not convert.  */
static bool
convert (struct step *steps, int n)
{
  for (int i = 0; i < n; i++)
    {
      struct step *s = &steps[i];
      if (s->in[0] == '@')
        {
          struct step *k = &steps[atoi (s->in + 1) - 1];
          s->src = k->dst;
          s->src_len = k->dst_len;
        }
      iconv_t cd = iconv_open (s->to, s->from);
      if (cd == (iconv_t) -1)
        {
          perror ("iconv_open");
          exit (2);
        }
      char *in = s->src, *out = s->dst;
      size_t in_left = s->src_len, out_left = s->dst_cap;
      if (iconv (cd, &in, &in_left, &out, &out_left) == (size_t) -1
          || iconv (cd, NULL, NULL, &out, &out_left) == (size_t) -1)
        {
          fprintf (stderr, "bench_iconv: %s to %s of %s: %s\n", s->from, s->to, s->in,
                   strerror (errno));
          return false;
        }
      iconv_close (cd);
      s->dst_len = s->dst_cap - out_left;
    }
  return true;
}

int
main (int argc, char **argv)
{
  int n = argc - 1;
  struct step *steps = calloc (n > 0 ? n : 1, sizeof *steps);
  for (int i = 0; i < n; i++)
    {
      struct step *s = &steps[i];
      s->from = strtok (argv[i + 1], ":");
      s->to = strtok (NULL, ":");
      s->in = strtok (NULL, ":");
      s->out = strtok (NULL, ":");
      if (!s->out)
        {
          fprintf (stderr, "bench_iconv: a step is FROM:TO:IN:OUT\n");
          return 2;
        }
      size_t bound;
      if (s->in[0] == '@')
        {
          int k = atoi (s->in + 1);
          if (k < 1 || k > i)
            {
              fprintf (stderr, "bench_iconv: no earlier step %s\n", s->in);
              return 2;
            }
          bound = steps[k - 1].dst_cap;
        }
      else
        {
          s->src = read_file (s->in, &s->src_len);
          bound = s->src_len;
        }
      /* No conversion here more than quadruples its input.  */
      s->dst_cap = 4 * bound + 16;
      s->dst = malloc (s->dst_cap);
      if (!s->dst)
        return 2;
    }

  if (!convert (steps, n))
    return 1;
  double start = now ();
  if (!convert (steps, n))
    return 1;
  double elapsed = now () - start;

  for (int i = 0; i < n; i++)
    {
      struct step *s = &steps[i];
      if (strcmp (s->out, "-") == 0)
        continue;
      FILE *f = fopen (s->out, "wb");
      if (!f || fwrite (s->dst, 1, s->dst_len, f) != s->dst_len || fclose (f) != 0)
        {
          perror (s->out);
          return 2;
        }
    }
  printf ("%.4f\n", elapsed);
  return 0;
}
