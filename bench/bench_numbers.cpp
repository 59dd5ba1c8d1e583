// Benchmark driver for the number primitives, for use until a batch mode
// can run the same work as Lisp.
//
//   bench_numbers expt-print   (expt 3 200000) in decimal: prints its length
//                              and its last 20 digits
//   bench_numbers sum N        the sum of 1..N through funcall of <=, + and 1+:
//                              prints it; fails if the loop allocated anything

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bignum.h"
#include "lisp.h"
#include "tolva.h"

static int
expt_print (void)
{
  // 3^200000 has 316993 bits, beyond the default integer-width.
  integer_width = 1 << 20;
  lisp_value text = Fnumber_to_string (Fexpt (make_fixnum (3), make_fixnum (200000)));
  ptrdiff_t n = SBYTES (text);
  printf ("%td %s\n", n, SSDATA (text) + n - 20);
  return 0;
}

static int
sum (intmax_t limit)
{
  lisp_value plus = intern ("+"), add1 = intern ("1+"), leq = intern ("<=");
  lisp_value lim = make_fixnum (limit);
  int64_t consing_before = consing_until_gc;
  lisp_value total = make_fixnum (0);
  for (lisp_value i = make_fixnum (1);;)
    {
      lisp_value test[] = { leq, i, lim };
      if (NILP (Ffuncall (3, test)))
        break;
      lisp_value add[] = { plus, total, i };
      total = Ffuncall (3, add);
      lisp_value next[] = { add1, i };
      i = Ffuncall (2, next);
    }
  if (consing_until_gc != consing_before)
    {
      fprintf (stderr, "the fixnum loop allocated %jd bytes\n",
               intmax_t (consing_before - consing_until_gc));
      return 1;
    }
  printf ("%jd\n", intmax_t (XFIXNUM (total)));
  return 0;
}

int
main (int argc, char **argv)
{
  init_bare_world ();
  if (argc == 2 && !strcmp (argv[1], "expt-print"))
    return expt_print ();
  if (argc == 3 && !strcmp (argv[1], "sum"))
    return sum (strtoimax (argv[2], nullptr, 10));
  fprintf (stderr, "usage: %s expt-print | sum N\n", argv[0]);
  return 2;
}
