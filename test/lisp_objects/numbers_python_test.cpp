// Arithmetic on random fixnums, bignums and floats, judged by python3.
//
// The cases are drawn with a fixed seed; python3 computes every expected
// result in one run (exact integers, exact rationals for the rounding
// operations, the C library's fmod and pow), and each result is compared
// with what the primitives return.

#include <unistd.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "command_output.h"
#include "numbers_helpers.h"

namespace {

// Runs randomly drawn arithmetic calls through the Lisp primitives and compares the results with
// those python3 computes for the same operands. The cases are drawn first and their operands kept
// reachable from a static root; each call then becomes one line of text, an operator followed by
// typed operands, while its own result is recorded in the same notation. The judge script reads
// all the lines in a single run and answers with one line per case, in order, so results are
// matched by position alone. A prefix gives the kind of value: i for integers, f for floats in
// hexadecimal, b for booleans, e for an error. Where python itself overflows or rejects the
// operation it answers skip, and that case is left out.
const char *const PYTHON_JUDGE = R"PY(
import math, sys
from fractions import Fraction
if hasattr(sys, 'set_int_max_str_digits'):
    sys.set_int_max_str_digits(0)

class ArithError(Exception):
    pass

def parse(tok):
    kind, text = tok.split(':', 1)
    return int(text) if kind == 'i' else float.fromhex(text)

def enc(x):
    if isinstance(x, bool):
        return 'b:' + ('t' if x else 'nil')
    if isinstance(x, int):
        return 'i:%d' % x
    return 'f:' + x.hex()

def fdiv(x, y):
    if y == 0:
        if x == 0 or math.isnan(x):
            return math.nan
        return math.copysign(math.inf, x) * math.copysign(1.0, y)
    return x / y

def tdiv(a, b):
    if b == 0:
        raise ArithError
    q = abs(a) // abs(b)
    return q if (a < 0) == (b < 0) else -q

def chain(op, args):
    if op == '/' and any(isinstance(a, float) for a in args[2:]):
        acc = float(args[0])
        for a in args[1:]:
            acc = fdiv(acc, float(a))
        return acc
    acc = args[0]
    for a in args[1:]:
        if isinstance(acc, float) or isinstance(a, float):
            x, y = float(acc), float(a)
            acc = {'+': lambda: x + y, '-': lambda: x - y, '*': lambda: x * y,
                   '/': lambda: fdiv(x, y)}[op]()
        elif op == '/':
            acc = tdiv(acc, a)
        else:
            acc = {'+': acc + a, '-': acc - a, '*': acc * a,
                   'logand': acc & a, 'logior': acc | a, 'logxor': acc ^ a}[op]
    return acc

def lisp_mod(x, y):
    if isinstance(x, float) or isinstance(y, float):
        x, y = float(x), float(y)
        r = math.fmod(x, y)
        if (r > 0) if y < 0 else (r < 0):
            r += y
        return r
    if y == 0:
        raise ArithError
    return x % y

def rounding(op, args):
    if len(args) == 1:
        x = args[0]
        if isinstance(x, int):
            return x
        return {'floor': math.floor, 'ceiling': math.ceil, 'round': round,
                'truncate': math.trunc}[op](x)
    n, d = args
    if d == 0:
        raise ArithError
    q = Fraction(n) / Fraction(d)
    return {'floor': math.floor, 'ceiling': math.ceil, 'round': round,
            'truncate': math.trunc}[op](q)

def judge(op, args):
    if op in ('+', '-', '*', '/', 'logand', 'logior', 'logxor'):
        return chain(op, args)
    if op == '%':
        a, b = args
        return a - b * tdiv(a, b)
    if op == 'mod':
        return lisp_mod(*args)
    if op == 'ash':
        a, n = args
        return a << n if n >= 0 else a >> -n
    if op == 'expt':
        x, y = args
        if isinstance(x, int) and isinstance(y, int) and y >= 0:
            return x ** y
        return math.pow(float(x), float(y))
    if op == 'float':
        return float(args[0])
    if op in ('max', 'min'):
        acc = args[0]
        for v in args[1:]:
            if (v > acc) if op == 'max' else (v < acc):
                acc = v
        return acc
    if op == '<':
        return args[0] < args[1]
    if op == '=':
        return args[0] == args[1]
    if op in ('floor', 'ceiling', 'round', 'truncate'):
        return rounding(op, args)
    raise ValueError(op)

for line in sys.stdin:
    op, *toks = line.split()
    try:
        print(enc(judge(op, [parse(t) for t in toks])))
    except ArithError:
        print('e:arith-error')
    except (OverflowError, ValueError):
        print('skip')
)PY";

// Random operands of every kind, drawn from a fixed seed.
class operand_source
{
public:
  explicit operand_source (uint64_t seed) : rng (seed) {}

  // From -50 to 50. The cast comes before the subtraction because the generator's values are
  // unsigned.
  lisp_value small_int () { return I (intmax_t (rng () % 101) - 50); }

  lisp_value fixnum ()
  {
    // Drawing the width first spreads the magnitudes: a uniform 62-bit draw would almost never
    // give a small number.
    int bits = int (rng () % 62);
    // Keeps BITS + 1 random bits and drops one more, leaving a value below 2^BITS. Shifting in two
    // steps avoids a shift by 64, which is undefined, when BITS is 0: 63 and then 1 give 0.
    intmax_t v = intmax_t (rng () >> (64 - bits - 1)) >> 1;
    return I (rng () & 1 ? -v : v);
  }

  // An integer of 62 to 250 bits (a bignum unless it happens to fit).
  lisp_value bignum ()
  {
    int bits = 62 + int (rng () % 189);
    // mpz[0] is the shared scratch number that make_integer_mpz reads, so no other use of it may
    // come between here and the return.
    mpz_set_ui (mpz[0], 0);
    // Adds 64 random bits per round, so 250 bits take four rounds and yield 256.
    for (int i = 0; i < bits; i += 64)
      {
        mpz_mul_2exp (mpz[0], mpz[0], 64);
        mpz_add_ui (mpz[0], mpz[0], rng ());
      }
    // Cuts the surplus off, then sets the top bit so that the number has exactly BITS bits.
    mpz_fdiv_r_2exp (mpz[0], mpz[0], bits);
    mpz_setbit (mpz[0], bits - 1);
    if (rng () & 1)
      mpz_neg (mpz[0], mpz[0]);
    return make_integer_mpz ();
  }

  lisp_value flonum ()
  {
    double d;
    switch (rng () % 4)
      {
      case 0:   // integral
        d = double (intmax_t (rng () % 2001) - 1000);
        break;
      case 1:   // a half, for ties
        // Gives -99.5 to 100.5, with ties such as 2.5 that separate rounding to even from rounding
        // away from zero.
        d = double (intmax_t (rng () % 201) - 100) + 0.5;
        break;
      default:   // any magnitude from 2^-40 to 2^120
        // The shift leaves 53 bits, as many as a double holds, so the fraction in [0, 1) is exact
        // before it is scaled.
        d = std::ldexp (double (rng () >> 11) / 0x1p53, int (rng () % 161) - 40);
        if (rng () & 1)
          d = -d;
        break;
      }
    return D (d);
  }

  lisp_value integer ()
  {
    switch (rng () % 3)
      {
      case 0: return small_int ();
      case 1: return fixnum ();
      default: return bignum ();
      }
  }

  lisp_value number () { return rng () % 4 == 0 ? flonum () : integer (); }

  // A number that may divide: no float zero (whose IEEE result python
  // would refuse), but integer zero now and then.
  lisp_value divisor ()
  {
    for (;;)
      {
        // Integer zero is drawn on purpose once in 40 times, to reach the arith-error path. A
        // float zero of either sign is drawn again.
        lisp_value d = rng () % 40 == 0 ? I (0) : number ();
        if (!(FLOATP (d) && XFLOAT_DATA (d) == 0))
          return d;
      }
  }

  // A number from 0 to N - 1; N must not be 0.
  uint64_t pick (uint64_t n) { return rng () % n; }

private:
  std::mt19937_64 rng;
};

std::string
encode (lisp_value v)
{
  if (INTEGERP (v))
    return "i:" + show (v);
  if (FLOATP (v))
    {
      char buf[64];
      // Hexadecimal notation carries the double exactly, and python's float.fromhex reads it back
      // without rounding.
      snprintf (buf, sizeof buf, "f:%a", XFLOAT_DATA (v));
      return buf;
    }
  if (NILP (v) || EQ (v, Qt))
    return std::string ("b:") + (NILP (v) ? "nil" : "t");
  // The judge never writes this prefix, so a result of an unexpected type shows up as a mismatch.
  return "?:" + show (v);
}

struct table_case
{
  // The operands sit in the vector's own heap storage; case_operands is what keeps them reachable
  // for the collector.
  std::string op;
  std::vector<lisp_value> args;
};

// Every operand, so that a collection during the run keeps them.
lisp_value case_operands;

std::vector<table_case>
make_cases (int count)
{
  // The root must be registered once, however often this function is called.
  static bool protected_once;
  if (!protected_once)
    {
      staticpro (&case_operands);
      protected_once = true;
    }
  // The fixed seed makes a failing case come back on the next run. Adding or reordering draws
  // changes all the cases after that point.
  operand_source src (0x746f6c7661);
  std::vector<table_case> cases;
  // Links the operands into the protected list before moving the vector, which is empty
  // afterwards.
  auto add = [&] (const char *op, std::vector<lisp_value> args) {
    for (lisp_value a : args)
      case_operands = Fcons (a, case_operands);
    cases.push_back ({ op, std::move (args) });
  };
  for (int i = 0; i < count; i++)
    switch (src.pick (16))
      {
      case 0: add ("+", { src.number (), src.number () }); break;
      case 1: add ("-", { src.number (), src.number (), src.number () }); break;
      case 2: add ("*", { src.number (), src.number () }); break;
      case 3: add ("*", { src.integer (), src.integer (), src.number () }); break;
      case 4: add ("/", { src.number (), src.divisor () }); break;
      case 5: add ("/", { src.number (), src.divisor (), src.divisor () }); break;
      // One divisor in 40 is forced to zero, on top of the zeros that integer () happens to draw.
      case 6: add ("%", { src.integer (), src.pick (40) ? src.integer () : I (0) }); break;
      case 7: add ("mod", { src.number (), src.divisor () }); break;
      // Shift counts run from -130 to 130. The judge shifts right for negative ones, rounding
      // toward minus infinity.
      case 8: add ("ash", { src.integer (), I (intmax_t (src.pick (261)) - 130) }); break;
      case 9:
        // Each of the three operators comes up a third of the time: one in three is logand, and
        // the rest is split evenly.
        add (src.pick (3) == 0 ? "logand" : src.pick (2) ? "logior" : "logxor",
             { src.integer (), src.integer (), src.integer () });
        break;
      case 10:
        // Two in three are exact integer powers with exponents 0 to 24. The others mix in floats
        // and negative exponents, which the judge computes with the C library's pow unless both
        // operands are integers and the exponent is not negative.
        if (src.pick (3))
          add ("expt", { src.integer (), I (intmax_t (src.pick (25))) });
        else
          add ("expt", { src.number (), src.pick (2) ? src.flonum () : I (intmax_t (src.pick (21)) - 10) });
        break;
      case 11: case 12:
        {
          static const char *const ops[] = { "floor", "ceiling", "round", "truncate" };
          add (ops[src.pick (4)], { src.number (), src.divisor () });
        }
        break;
      case 13:
        {
          static const char *const ops[] = { "floor", "ceiling", "round", "truncate" };
          // A single operand is drawn as a float because rounding an integer alone just returns
          // it.
          add (ops[src.pick (4)], { src.flonum () });
        }
        break;
      case 14: add (src.pick (2) ? "<" : "=", { src.number (), src.number () }); break;
      case 15:
        if (src.pick (2))
          add ("float", { src.bignum () });
        else
          add (src.pick (2) ? "max" : "min", { src.number (), src.number (), src.number () });
        break;
      }
  return cases;
}

// Run python3 with SCRIPT on INPUT; return its standard output.
std::string
run_python (const std::string &script, const std::string &input)
{
  // mkstemp overwrites the X's with the name it chose, so these have to be writable arrays.
  char script_path[] = "/tmp/tolva-judge-XXXXXX";
  char input_path[] = "/tmp/tolva-cases-XXXXXX";
  int sfd = mkstemp (script_path), ifd = mkstemp (input_path);
  // These are EXPECT checks because an ASSERT returns without a value, which a function returning
  // a string cannot do.
  EXPECT_GE (sfd, 0);
  EXPECT_GE (ifd, 0);
  EXPECT_EQ (write (sfd, script.data (), script.size ()), ssize_t (script.size ()));
  EXPECT_EQ (write (ifd, input.data (), input.size ()), ssize_t (input.size ()));
  close (sfd);
  close (ifd);
  // The script is passed as a file so that standard input stays free for the cases.
  std::string command = std::string ("/usr/bin/python3 ") + script_path + " < " + input_path;
  int status;
  std::string output = command_output (command, &status);
  EXPECT_EQ (status, 0) << "python3 failed";
  // The files can go now that python has finished with them.
  unlink (script_path);
  unlink (input_path);
  return output;
}

// Whether the encoded results GOT and WANT agree: integers and booleans
// textually, floats by value (any NaN matches any NaN).
bool
same_result (const std::string &got, const std::string &want)
{
  if (got.rfind ("f:", 0) == 0 && want.rfind ("f:", 0) == 0)
    {
      // Both sides skip the two-character prefix. The text itself may differ for equal values: C
      // may print 1.5 as 0x1.8p+0 where python writes 0x1.8000000000000p+0.
      double g = strtod (got.c_str () + 2, nullptr), w = strtod (want.c_str () + 2, nullptr);
      // Comparing the bytes tells 0.0 from -0.0, which == would treat as equal.
      return (std::isnan (g) && std::isnan (w)) || std::memcmp (&g, &w, sizeof g) == 0;
    }
  return got == want;
}

TEST (NumbersAgainstPython, RandomTable)
{
  std::vector<table_case> cases = make_cases (6000);
  std::ostringstream input;
  std::vector<std::string> got;
  for (const table_case &c : cases)
    {
      input << c.op;
      for (lisp_value a : c.args)
        input << ' ' << encode (a);
      input << '\n';
      // Stays nil when the call signals; the error's name is recorded instead, in the form the
      // judge prints, such as e:arith-error.
      lisp_value result = Qnil;
      lisp_value err = catch_signal ([&] {
        std::vector<lisp_value> v { intern (c.op.c_str ()) };
        v.insert (v.end (), c.args.begin (), c.args.end ());
        result = Ffuncall (ptrdiff_t (v.size ()), v.data ());
      });
      got.push_back (NILP (err) ? encode (result) : "e:" + show (XCAR (err)));
      // Integers are always normalised.
      if (BIGNUMP (result))
        {
          // An integer of 61 bits or fewer should have come back as a fixnum; 2^61, with 62 bits,
          // is the smallest positive bignum this accepts.
          EXPECT_TRUE (mpz_sizeinbase (xbignum_val (result), 2) > 61) << show (result);
        }
    }

  std::istringstream expected (run_python (PYTHON_JUDGE, input.str ()));
  // The input is read a second time so that a failure can show the case as python saw it.
  std::istringstream lines (input.str ());
  int failures = 0, judged = 0;
  for (size_t i = 0; i < cases.size (); i++)
    {
      std::string want, line;
      ASSERT_TRUE (std::getline (expected, want)) << "python3 gave too few results";
      // Read before the skip test, so that both streams stay on the same case.
      std::getline (lines, line);
      if (want == "skip")
        continue;
      judged++;
      // All mismatches are counted, but just the first 20 are printed.
      if (!same_result (got[i], want) && ++failures <= 20)
        ADD_FAILURE () << "(" << line << "): got " << got[i] << ", python3 says " << want;
    }
  EXPECT_EQ (failures, 0);
  // Keeps the test from passing on a judge that skips nearly everything: of 6000 cases, at most
  // 499 may be skipped.
  EXPECT_GT (judged, 5500);
}

}   // namespace
