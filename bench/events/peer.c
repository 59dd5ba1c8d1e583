/* The peer of bench_events.cpp: the same records in a ring of structs,
   the control rule as a function and the function-key names made once
   per key and looked up after.  Prints the same sum and count, then the
   seconds that took.  */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../c_peer.h"

enum { BATCH = 1000, RING = 4096 };
enum { CTRL = 0x4000000, SHIFT = 0x2000000, META = 0x8000000, QUIT_CHAR = 7 };
enum { KEYSTROKE = 1, FUNCTION_KEY = 3 };

struct record
{
  int kind;
  unsigned code;
  unsigned mods;
};

static struct record ring[RING];
static unsigned head, tail;

static void
store (int kind, unsigned code, unsigned mods)
{
  ring[tail++ % RING] = (struct record){ kind, code, mods };
}

static int
queued (void)
{
  return head != tail;
}

static struct record
take (void)
{
  return ring[head++ % RING];
}

static unsigned
ctrl_char (unsigned c)
{
  if (c >= 0x80)
    return c | CTRL;
  if (c >= 0x40 && c <= 0x5f)
    return (c & 0x1f) | (c >= 'A' && c <= 'Z' ? SHIFT : 0);
  if (c >= 'a' && c <= 'z')
    return c & 0x1f;
  if (c >= 32)
    return c | CTRL;
  return c;
}

static unsigned
keystroke (unsigned code, unsigned mods)
{
  unsigned c = code;
  if (mods & CTRL)
    {
      if (c >= 'A' && c <= 'Z') /* a chord lowers an unshifted capital */
        c += 32;
      c = ctrl_char (c);
    }
  return c;
}

static const char *const names[] = { "home", "left",  "up",   "right", "down",
                                     "prior", "next", "end", "begin" };

/* The name of function key CODE with MODS, made on first use.  */
static const char *
function_key (unsigned code, unsigned mods)
{
  static char *made[sizeof names / sizeof *names][2];
  unsigned i = code - 0xff50;
  char **slot = &made[i][(mods & META) != 0];
  if (!*slot)
    {
      *slot = malloc (strlen (names[i]) + 3);
      sprintf (*slot, "%s%s", mods & META ? "M-" : "", names[i]);
    }
  return *slot;
}

int
main (int argc, char **argv)
{
  long keys = argc > 1 ? atol (argv[1]) : 10000000;
  long fkeys = argc > 2 ? atol (argv[2]) : 1000000;
  long long sum = 0;
  long symbols = 0;
  double start = peer_now ();
  for (long done = 0; done < keys; done += BATCH)
    {
      long end = keys - done < BATCH ? keys : done + BATCH;
      for (long i = done; i < end; i++)
        {
          unsigned code = 32 + i % 95, mods = i % 8 == 0 ? CTRL : 0;
          /* The quit keystroke is not queued.  */
          if (mods && ctrl_char (code) == QUIT_CHAR)
            continue;
          store (KEYSTROKE, code, mods);
        }
      while (queued ())
        {
          struct record r = take ();
          sum += keystroke (r.code, r.mods);
        }
    }
  for (long done = 0; done < fkeys; done += BATCH)
    {
      long end = fkeys - done < BATCH ? fkeys : done + BATCH;
      for (long i = done; i < end; i++)
        store (FUNCTION_KEY, 0xff50 + i % 9, META);
      while (queued ())
        {
          struct record r = take ();
          if (function_key (r.code, r.mods))
            symbols++;
        }
    }
  printf ("sum %lld\nsymbols %ld\n%.6f\n", sum, symbols, peer_now () - start);
  return 0;
}
