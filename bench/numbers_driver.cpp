// Benchmark driver for the number primitives, for use until a batch mode
// can run the same work as Lisp.  Prints the seconds the work took.
//
//   numbers_driver expt   (expt 3 200000) and its decimal text
//   numbers_driver sum    a fixnum sum over 1..10^7 through funcall

#include <chrono>
#include <cstdio>
#include <cstring>

#include "bignum.h"
#include "lisp.h"
#include "tolva.h"

static double
seconds_since (std::chrono::steady_clock::time_point start)
{
  return std::chrono::duration<double> (std::chrono::steady_clock::now () - start).count ();
}

int
main (int argc, char **argv)
{
  if (argc != 2)
    {
      fprintf (stderr, "usage: %s expt|sum\n", argv[0]);
      return 2;
    }
  init_bare_world ();
  if (!strcmp (argv[1], "expt"))
    {
      // 3^200000 has 316993 bits, beyond the default integer-width.
      integer_width = 1 << 20;
      auto start = std::chrono::steady_clock::now ();
      lisp_value n = Fexpt (make_fixnum (3), make_fixnum (200000));
      lisp_value text = Fnumber_to_string (n);
      double t = seconds_since (start);
      if (SCHARS (text) != 95425)
        return 1;
      printf ("%.6f\n", t);
      return 0;
    }
  if (!strcmp (argv[1], "sum"))
    {
      lisp_value plus = intern ("+"), add1 = intern ("1+"), leq = intern ("<=");
      lisp_value limit = make_fixnum (10000000);
      int64_t consing_before = consing_until_gc;
      auto start = std::chrono::steady_clock::now ();
      lisp_value sum = make_fixnum (0);
      for (lisp_value i = make_fixnum (1);;)
        {
          lisp_value test[] = { leq, i, limit };
          if (NILP (Ffuncall (3, test)))
            break;
          lisp_value add[] = { plus, sum, i };
          sum = Ffuncall (3, add);
          lisp_value next[] = { add1, i };
          i = Ffuncall (2, next);
        }
      double t = seconds_since (start);
      if (XFIXNUM (sum) != INT64_C (50000005000000))
        return 1;
      if (consing_until_gc != consing_before)
        {
          fprintf (stderr, "the fixnum loop allocated %jd bytes\n",
                   intmax_t (consing_before - consing_until_gc));
          return 1;
        }
      printf ("%.6f\n", t);
      return 0;
    }
  return 2;
}
