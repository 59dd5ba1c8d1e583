// List-library workloads, driven from C++ until batch mode runs Lisp:
//   sort-fixnums N   sort a vector of N pseudo-random fixnums with `sort'
//   sort-pairs N     sort N (KEY . I) pairs with `sort' :key #'car
//   equal N [R]      `equal' on two distinct N-element lists, R times
//   mapcar N [R]     `mapcar' of #'car over an N-element list of pairs, R times
// Each prints a checksum that the python3 peer prints too, then the
// seconds that the calls took (the input is made before the clock).

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench_util.h"
#include "lisp_objects/lisp.h"
#include "command_loop/tolva.h"

// The same generator as the peer: x = (x * 1103515245 + 12345) mod 2^31.
static long seed = 42;
static long
next_random (void)
{
  seed = (seed * 1103515245 + 12345) % 2147483648L;
  return seed;
}

int
main (int argc, char **argv)
{
  const char *mode = argc > 1 ? argv[1] : "sort-fixnums";
  long n = argc > 2 ? atol (argv[2]) : 1000000;
  init_bare_world ();
  long checksum = 0;
  double seconds = 0;
  if (!strcmp (mode, "sort-fixnums") || !strcmp (mode, "sort-pairs"))
    {
      bool pairs = !strcmp (mode, "sort-pairs");
      lisp_value v = make_vector (n, Qnil);
      for (long i = 0; i < n; i++)
        {
          lisp_value k = make_fixnum (next_random ());
          ASET (v, i, pairs ? Fcons (k, make_fixnum (i)) : k);
        }
      lisp_value args[] = { v, intern (":key"), intern ("car") };
      double start = now ();
      lisp_value sorted = Fsort (pairs ? 3 : 1, args);
      seconds = now () - start;
      for (long i = 0; i < n; i += n / 100 + 1)
        {
          lisp_value e = AREF (sorted, i);
          checksum += XFIXNUM (pairs ? XCDR (e) : e) % 1000;
        }
    }
  else if (!strcmp (mode, "equal"))
    {
      lisp_value a = Qnil, b = Qnil;
      for (long i = 0; i < n; i++)
        {
          a = Fcons (make_fixnum (i), a);
          b = Fcons (make_fixnum (i), b);
        }
      long repeats = argc > 3 ? atol (argv[3]) : 1;
      double start = now ();
      for (long r = 0; r < repeats; r++)
        checksum += !NILP (Fequal (a, b));
      seconds = now () - start;
    }
  else if (!strcmp (mode, "mapcar"))
    {
      lisp_value l = Qnil;
      for (long i = 0; i < n; i++)
        l = Fcons (Fcons (make_fixnum (i), Qnil), l);
      long repeats = argc > 3 ? atol (argv[3]) : 1;
      lisp_value r = Qnil;
      double start = now ();
      for (long k = 0; k < repeats; k++)
        r = Fmapcar (intern ("car"), l);
      seconds = now () - start;
      checksum = XFIXNUM (Flength (r)) + XFIXNUM (XCAR (r));
    }
  printf ("%ld\n%.6f\n", checksum, seconds);
  return 0;
}
