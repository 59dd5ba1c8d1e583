// Integer, bignum and floating-point primitives.

#include <cmath>

#include "lisp_objects/arith.h"
#include "numbers_helpers.h"
#include "lisp_eval/thread.h"

namespace {

// The largest fixnum, 2^61 - 1 = 2305843009213693951; adding one to it gives the smallest positive
// bignum.
lisp_value mpf () { return I (MOST_POSITIVE_FIXNUM); }
// The fixnum range is lopsided: this is -2^61, and its negation 2^61 is one more than mpf, so
// negating, multiplying by -1 or taking the absolute value of it must yield a bignum.
lisp_value mnf () { return I (MOST_NEGATIVE_FIXNUM); }

// One table row. The expression is held as a callable, not a value, so that a signal is raised
// while check_rows is catching signals and not while the table is being built.
struct case_row
{
  const char *what;
  // Lambdas that capture by reference are fine here, because check_rows calls them before the test
  // function that owns the locals goes on.
  std::function<lisp_value ()> expr;
  // Compared with the printed form, so the type of the result counts as well as its value: "2" and
  // "2.0" differ, and so do "0.0" and "-0.0".
  const char *expected;
};

// Reduces each row to text, either the printed result or "signal " followed by the printed error,
// and compares that text. A failed row is reported by its label and the later rows still run.
void
check_rows (std::initializer_list<case_row> rows)
{
  for (const case_row &row : rows)
    {
      std::string got;
      // A nil result means nothing was signalled. Printing happens inside the catch too, so a
      // signal raised by show is reported as the outcome of the row.
      lisp_value err = catch_signal ([&] { got = show (row.expr ()); });
      // The prefix keeps an error apart from an ordinary list that prints alike: dividing 1 by 0
      // yields "signal (arith-error)", while a returned list would lack the word.
      if (!NILP (err))
        got = "signal " + show (err);
      EXPECT_EQ (got, row.expected) << row.what;
    }
}

// An integer that fits a fixnum must be a fixnum, whatever operation produced it. Otherwise two
// equal integers could have different representations, and eq as well as FIXNUMP tests would give
// wrong answers.
TEST (Integers, AlwaysNormalised)
{
  lisp_value big = call ("1+", { mpf () });
  lisp_value back = call ("-", { big, I (1) });
  // Printing shows only that the values are right; a bignum holding 2^61 - 1 would print the same,
  // hence the representation checks that follow.
  EXPECT_EQ (show (L ({ big, back })),
             "(2305843009213693952 2305843009213693951)");
  EXPECT_TRUE (BIGNUMP (big));
  EXPECT_TRUE (FIXNUMP (back));
  EXPECT_EQ (back, mpf ());   // eq
  // Every path back into the fixnum range normalises.
  EXPECT_TRUE (FIXNUMP (call ("1-", { big })));
  // 2^61 - 1 is exactly mpf, the edge of the range.
  EXPECT_TRUE (FIXNUMP (call ("+", { big, I (-1) })));
  // 2^61 has none of its low eight bits set, so the result is 0, far down in the fixnum range.
  EXPECT_TRUE (FIXNUMP (call ("logand", { big, I (255) })));
  EXPECT_TRUE (FIXNUMP (call ("/", { big, I (2) })));
  EXPECT_TRUE (FIXNUMP (call ("-", { mnf () , I (0) })));
  // -(-2^61) = 2^61 is one past mpf, whereas subtracting 0 just above leaves mnf unchanged and a
  // fixnum.
  EXPECT_TRUE (BIGNUMP (call ("-", { mnf () })));
  // Negating the bignum 2^61 lands on mnf, which fits only because the range has one more negative
  // value than positive ones.
  EXPECT_TRUE (FIXNUMP (call ("-", { call ("-", { mnf () }) })));
  // The inner lognot gives -2^61 - 1, one below mnf, and the outer one returns to 2^61, so both
  // steps stay outside the fixnum range.
  EXPECT_TRUE (BIGNUMP (call ("lognot", { call ("lognot", { big }) })));
  EXPECT_TRUE (FIXNUMP (call ("ash", { big, I (-1) })));
}

// Covers how integers and floats mix, which errors bad operands raise, what empty argument lists
// return, and results that cross the fixnum limits.
TEST (Integers, ArithmeticTable)
{
  // A float anywhere makes the whole division floating: (/ 5 2 2.0) is 1.25, not 2 / 2.0 = 1.0.
  // The result of % follows the sign of the dividend and that of mod the divisor, so -7 by 2 gives
  // -1 and 1. With one argument, / takes the reciprocal, hence 0 for 2. In the row with (* mnf 4),
  // -2^63 divided by -1 is 2^63, too big for a signed 64-bit word, before halving gives 2^62.
  // Negating 0.0 must give -0.0, which computing 0 - x would not.
  check_rows ({
    { "(/ 5 2)", [] { return call ("/", { I (5), I (2) }); }, "2" },
    { "(/ -5 2)", [] { return call ("/", { I (-5), I (2) }); }, "-2" },
    { "(/ 5 2.0)", [] { return call ("/", { I (5), D (2.0) }); }, "2.5" },
    { "(/ 5 2 2.0)", [] { return call ("/", { I (5), I (2), D (2.0) }); }, "1.25" },
    { "(/ 5 2.0 2)", [] { return call ("/", { I (5), D (2.0), I (2) }); }, "1.25" },
    { "(% -7 2)", [] { return call ("%", { I (-7), I (2) }); }, "-1" },
    { "(mod -7 2)", [] { return call ("mod", { I (-7), I (2) }); }, "1" },
    { "(mod 7 -2)", [] { return call ("mod", { I (7), I (-2) }); }, "-1" },
    { "(mod -7.0 2)", [] { return call ("mod", { D (-7.0), I (2) }); }, "1.0" },
    { "(/ 0)", [] { return call ("/", { I (0) }); }, "signal (arith-error)" },
    { "(/ 2)", [] { return call ("/", { I (2) }); }, "0" },
    { "(/ -1)", [] { return call ("/", { I (-1) }); }, "-1" },
    { "(/ 0.0)", [] { return call ("/", { D (0.0) }); }, "1.0e+INF" },
    { "(/ 1 0)", [] { return call ("/", { I (1), I (0) }); }, "signal (arith-error)" },
    { "(/ 1.0 0)", [] { return call ("/", { D (1.0), I (0) }); }, "1.0e+INF" },
    { "(% 1 0)", [] { return call ("%", { I (1), I (0) }); }, "signal (arith-error)" },
    { "(% 1.0 2)", [] { return call ("%", { D (1.0), I (2) }); },
      "signal (wrong-type-argument integer-or-marker-p 1.0)" },
    { "(logand 1 2.0)", [] { return call ("logand", { I (1), D (2.0) }); },
      "signal (wrong-type-argument integer-or-marker-p 2.0)" },
    { "(+ 1 2 'a)", [] { return call ("+", { I (1), I (2), Q ("a") }); },
      "signal (wrong-type-argument number-or-marker-p a)" },
    { "(+ 'a)", [] { return call ("+", { Q ("a") }); },
      "signal (wrong-type-argument number-or-marker-p a)" },
    { "(+)", [] { return call ("+", {}); }, "0" },
    { "(*)", [] { return call ("*", {}); }, "1" },
    { "(logand)", [] { return call ("logand", {}); }, "-1" },
    { "(* mpf mpf)", [] { return call ("*", { mpf (), mpf () }); },
      "5316911983139663487003542222693990401" },
    { "(* mnf -1)", [] { return call ("*", { mnf (), I (-1) }); }, "2305843009213693952" },
    { "(/ (* mnf 4) -1 2)", [] { return call ("/", { call ("*", { mnf (), I (4) }), I (-1), I (2) }); },
      "4611686018427387904" },
    { "(+ 1 mpf 0.5)", [] { return call ("+", { I (1), mpf (), D (0.5) }); },
      "2.305843009213694e+18" },
    { "(- mnf)", [] { return call ("-", { mnf () }); }, "2305843009213693952" },
    { "(- -0.0)", [] { return call ("-", { D (-0.0) }); }, "0.0" },
    { "(- 0.0)", [] { return call ("-", { D (0.0) }); }, "-0.0" },
    { "(1+ 1.5)", [] { return call ("1+", { D (1.5) }); }, "2.5" },
    { "(1- mnf)", [] { return call ("1-", { mnf () }); }, "-2305843009213693953" },
  });
}

TEST (Integers, Comparison)
{
  // From 2^53 on, doubles can no longer represent every integer, yet these values are still
  // fixnums, so the rows test mixed comparison without bignums.
  lisp_value p53 = call ("expt", { I (2), I (53) });
  // Converted to double, 2^53 + 1 rounds back to 2^53. A comparison that converted the integer
  // first would call it equal to fp53, so the expected answers require an exact comparison.
  lisp_value p53_1 = call ("1+", { p53 });
  lisp_value fp53 = call ("float", { p53 });
  // A chain stops at the first pair that fails: (< 2 1 'a) is nil without looking at the symbol,
  // while (< 1 2 'a) gets that far and signals. A lone argument to < is not checked at all, but
  // max does check it. NaN makes the ordered comparisons false and /= true, and max returns it
  // even when a larger number follows. In (max 1 2.0 2) the later, equal 2 does not displace 2.0.
  check_rows ({
    { "(= 2^53+1 2^53.0)", [&] { return call ("=", { p53_1, fp53 }); }, "nil" },
    { "(> 2^53+1 2^53.0)", [&] { return call (">", { p53_1, fp53 }); }, "t" },
    { "(< 2^53.0 2^53+1)", [&] { return call ("<", { fp53, p53_1 }); }, "t" },
    { "(= 2^53 2^53.0)", [&] { return call ("=", { p53, fp53 }); }, "t" },
    { "(< 1 2 'a)", [] { return call ("<", { I (1), I (2), Q ("a") }); },
      "signal (wrong-type-argument number-or-marker-p a)" },
    { "(< 2 1 'a)", [] { return call ("<", { I (2), I (1), Q ("a") }); }, "nil" },
    { "(< 'a)", [] { return call ("<", { Q ("a") }); }, "t" },
    { "(<= 1 1 2)", [] { return call ("<=", { I (1), I (1), I (2) }); }, "t" },
    { "(>= 2 2 3)", [] { return call (">=", { I (2), I (2), I (3) }); }, "nil" },
    { "(/= 1 1.0)", [] { return call ("/=", { I (1), D (1.0) }); }, "nil" },
    { "(= NaN NaN)", [] { return call ("=", { D (NAN), D (NAN) }); }, "nil" },
    { "(/= NaN NaN)", [] { return call ("/=", { D (NAN), D (NAN) }); }, "t" },
    { "(< 1 NaN)", [] { return call ("<", { I (1), D (NAN) }); }, "nil" },
    { "(> big NaN)", [] { return call (">", { call ("1+", { mpf () }), D (NAN) }); }, "nil" },
    { "(< bignum inf)", [] { return call ("<", { call ("1+", { mpf () }), D (INFINITY) }); }, "t" },
    { "(< -bignum mnf)", [] { return call ("<", { call ("1-", { mnf () }), mnf () }); }, "t" },
    { "(max 1 NaN 3)", [] { return call ("max", { I (1), D (NAN), I (3) }); }, "0.0e+NaN" },
    { "(max 1 2.0 2)", [] { return call ("max", { I (1), D (2.0), I (2) }); }, "2.0" },
    { "(min 3 1 2)", [] { return call ("min", { I (3), I (1), I (2) }); }, "1" },
    { "(max 'a)", [] { return call ("max", { Q ("a") }); },
      "signal (wrong-type-argument number-or-marker-p a)" },
  });
}

TEST (Integers, BitsAndShifts)
{
  // 2^200 serves both as a bignum to be shifted and as a shift count too large for a fixnum.
  lisp_value huge = call ("ash", { I (1), I (200) });
  // Negative numbers act as endless two's complement: logcount counts their zero bits, so -2^200
  // gives 200, and right shifts round toward minus infinity, so -5 shifted by one is -3. Bits
  // shifted out of a bignum matter: (-2^200 - 1) / 2^200 lies just below -1 and must give -2,
  // while (-2^200 + 1) / 2^199 lies just above -2 and also gives -2. A huge left shift overflows
  // unless the number is 0, and a huge right shift leaves 0 or -1.
  check_rows ({
    { "(logcount -1)", [] { return call ("logcount", { I (-1) }); }, "0" },
    { "(logcount 7)", [] { return call ("logcount", { I (7) }); }, "3" },
    { "(logcount -2^200)", [&] { return call ("logcount", { call ("-", { huge }) }); }, "200" },
    { "(lognot 0)", [] { return call ("lognot", { I (0) }); }, "-1" },
    { "(ash -1 -100)", [] { return call ("ash", { I (-1), I (-100) }); }, "-1" },
    { "(ash 1 -100)", [] { return call ("ash", { I (1), I (-100) }); }, "0" },
    { "(ash -5 -1)", [] { return call ("ash", { I (-5), I (-1) }); }, "-3" },
    { "(ash 1 61)", [] { return call ("ash", { I (1), I (61) }); }, "2305843009213693952" },
    { "(ash -1 61)", [] { return call ("ash", { I (-1), I (61) }); }, "-2305843009213693952" },
    { "(ash -2^200 -199)", [&] { return call ("ash", { call ("-", { huge }), I (-199) }); }, "-2" },
    { "(ash (1+ -2^200) -199)", [&] { return call ("ash", { call ("1+", { call ("-", { huge }) }), I (-199) }); }, "-2" },
    { "(ash (1- -2^200) -200)", [&] { return call ("ash", { call ("1-", { call ("-", { huge }) }), I (-200) }); }, "-2" },
    { "(ash 1 bignum)", [&] { return call ("ash", { I (1), huge }); }, "signal (overflow-error)" },
    { "(ash 0 bignum)", [&] { return call ("ash", { I (0), huge }); }, "0" },
    { "(ash 0 100000)", [] { return call ("ash", { I (0), I (100000) }); }, "0" },
    { "(ash -3 -bignum)", [&] { return call ("ash", { I (-3), call ("-", { huge }) }); }, "-1" },
    { "(ash 1.0 1)", [] { return call ("ash", { D (1.0), I (1) }); },
      "signal (wrong-type-argument integerp 1.0)" },
    { "(logxor -1 2^200)", [&] { return call ("logxor", { I (-1), huge }); },
      "-1606938044258990275541962092341162602522202993782792835301377" },
  });
}

// Tests the bit limit on integers, first with integer-width bound to 0, which leaves the built-in
// floor of 128 bits, then with the width in force outside the binding.
TEST (Integers, IntegerWidth)
{
  lisp_value width = Q ("integer-width");
  // Must be taken before specbind, since unbind_to undoes the bindings made after this point.
  specpdl_ref count = SPECPDL_INDEX ();
  specbind (width, I (0));
  // 128 bits are always allowed; 129 are not.
  lisp_value p64 = call ("expt", { I (2), I (64) });
  // (2^64 - 1)(2^64 + 1) = 2^128 - 1, the largest value of 128 bits. The three overflow checks
  // below each aim at 2^128, which needs one bit more, through a different operation.
  EXPECT_EQ (show (call ("*", { call ("1-", { p64 }), call ("1+", { p64 }) })),
             "340282366920938463463374607431768211455");
  EXPECT_EQ (signal_name ([] { call ("expt", { I (2), I (128) }); }), "overflow-error");
  EXPECT_EQ (signal_name ([&] { call ("*", { p64, p64 }); }), "overflow-error");
  EXPECT_EQ (signal_name ([] { call ("ash", { I (1), I (128) }); }), "overflow-error");
  // Restores the previous width. The checks below need it, as 2^65535 could not be built under the
  // binding.
  unbind_to (count, Qnil);

  // 2^65535 has 65536 bits and is still allowed; the next shift count needs 65537 bits and
  // signals.
  EXPECT_EQ (show (call ("logb", { call ("ash", { I (1), I (65535) }) })), "65535");
  EXPECT_EQ (signal_name ([] { call ("ash", { I (1), I (65536) }); }), "overflow-error");
  // The result would have about 1.6 billion bits, so the limit has to stop the computation rather
  // than let it run.
  EXPECT_EQ (signal_name ([] { call ("expt", { I (3), I (1000000000) }); }), "overflow-error");
  // Here the exponent is itself a bignum. Such exponents work for a base of -1, where only their
  // parity counts, but for 3 the result cannot be represented.
  EXPECT_EQ (signal_name ([] { call ("expt", { I (3), N ("100000000000000000000") }); }),
             "overflow-error");
}

// Covers the four integer roundings with one and two arguments, and the variants that return
// floats.
TEST (Floats, Rounding)
{
  // Ties go to the even quotient: 5/2 = 2.5 gives 2, 7/2 = 3.5 gives 4, and -3/2 = -1.5 gives -2.
  // For -7/2, floor gives -4 while ceiling and truncate give -3. A zero divisor is an arith-error
  // here even as a float, unlike in /, and an infinite or NaN quotient is an overflow-error; 5 by
  // infinity is simply 0. The tiny operands are 1, 2 and 3 times the smallest positive double, so
  // their quotients are 0.5 and 1.5, ties again.
  check_rows ({
    { "(round 2.5)", [] { return call ("round", { D (2.5) }); }, "2" },
    { "(round 3.5)", [] { return call ("round", { D (3.5) }); }, "4" },
    { "(round -0.5)", [] { return call ("round", { D (-0.5) }); }, "0" },
    { "(round -7 2)", [] { return call ("round", { I (-7), I (2) }); }, "-4" },
    { "(round -3 2)", [] { return call ("round", { I (-3), I (2) }); }, "-2" },
    { "(round 5 2)", [] { return call ("round", { I (5), I (2) }); }, "2" },
    { "(round 7 2)", [] { return call ("round", { I (7), I (2) }); }, "4" },
    { "(round -5 2)", [] { return call ("round", { I (-5), I (2) }); }, "-2" },
    { "(round 7 -2)", [] { return call ("round", { I (7), I (-2) }); }, "-4" },
    { "(round -7.0 2)", [] { return call ("round", { D (-7.0), I (2) }); }, "-4" },
    { "(round -3.0 2.0)", [] { return call ("round", { D (-3.0), D (2.0) }); }, "-2" },
    { "(floor -7 2)", [] { return call ("floor", { I (-7), I (2) }); }, "-4" },
    { "(ceiling -7 2)", [] { return call ("ceiling", { I (-7), I (2) }); }, "-3" },
    { "(truncate -7 2)", [] { return call ("truncate", { I (-7), I (2) }); }, "-3" },
    { "(floor 1.5 0.5)", [] { return call ("floor", { D (1.5), D (0.5) }); }, "3" },
    { "(floor 7 0.5)", [] { return call ("floor", { I (7), D (0.5) }); }, "14" },
    { "(truncate mnf -1)", [] { return call ("truncate", { mnf (), I (-1) }); },
      "2305843009213693952" },
    { "(floor 1e300) exact", [] { return call ("floor", { D (1e300) }); },
      "1000000000000000052504760255204420248704468581108159154915854115511802457988908195786371"
      "375080447864043704443832883878176942523235360430575644792184786706982848387200926575803"
      "737830233794788090059368953234970799945081119038967640880074652742780142494579258788820"
      "056842838115669472196386865459400540160" },
    { "(floor inf)", [] { return call ("floor", { D (INFINITY) }); }, "signal (overflow-error)" },
    { "(floor NaN 2)", [] { return call ("floor", { D (NAN), I (2) }); }, "signal (overflow-error)" },
    { "(floor 5 inf)", [] { return call ("floor", { I (5), D (INFINITY) }); }, "0" },
    { "(floor inf inf)", [] { return call ("floor", { D (INFINITY), D (INFINITY) }); },
      "signal (overflow-error)" },
    { "(floor 5 NaN)", [] { return call ("floor", { I (5), D (NAN) }); }, "signal (overflow-error)" },
    { "(floor 7 0)", [] { return call ("floor", { I (7), I (0) }); }, "signal (arith-error)" },
    { "(floor 7 0.0)", [] { return call ("floor", { I (7), D (0.0) }); }, "signal (arith-error)" },
    { "(floor 7 -0.0)", [] { return call ("floor", { I (7), D (-0.0) }); }, "signal (arith-error)" },
    { "(floor 'a)", [] { return call ("floor", { Q ("a") }); },
      "signal (wrong-type-argument numberp a)" },
    { "(round 5e-324 1e-323)", [] { return call ("round", { D (5e-324), D (1e-323) }); }, "0" },
    { "(round 1.5e-323 1e-323)", [] { return call ("round", { D (1.5e-323), D (1e-323) }); }, "2" },
    { "(fround 2.5)", [] { return call ("fround", { D (2.5) }); }, "2.0" },
    { "(ftruncate -2.5)", [] { return call ("ftruncate", { D (-2.5) }); }, "-2.0" },
    { "(ffloor 2)", [] { return call ("ffloor", { I (2) }); },
      "signal (wrong-type-argument floatp 2)" },
  });
}

TEST (Floats, Functions)
{
  // An exponent beyond the fixnum range, and also an operand for the abs and logb rows.
  lisp_value p100 = call ("expt", { I (2), I (100) });
  // A negative integer exponent yields a float, so 2 to the -1 is 0.5, not 0. The logarithms must
  // come out as exactly 3.0; dividing natural logarithms would give slightly less for 1000 in base
  // 10. NaN results go through isnan, so the rows do not depend on how the NaN prints, and
  // copysign exposes the sign of a zero. For integers logb is the position of the highest bit of
  // the magnitude, 3 for both 8 and -8. An exponent as large as mpf must make ldexp give infinity,
  // not be cut down to a narrower integer.
  check_rows ({
    { "(expt 2 10)", [] { return call ("expt", { I (2), I (10) }); }, "1024" },
    { "(expt 2 -1)", [] { return call ("expt", { I (2), I (-1) }); }, "0.5" },
    { "(expt 2.0 10)", [] { return call ("expt", { D (2.0), I (10) }); }, "1024.0" },
    { "(expt -1 2^100)", [&] { return call ("expt", { I (-1), p100 }); }, "1" },
    { "(expt -1 (1+ 2^100))", [&] { return call ("expt", { I (-1), call ("1+", { p100 }) }); }, "-1" },
    { "(expt 0 0)", [] { return call ("expt", { I (0), I (0) }); }, "1" },
    { "(expt -3 3)", [] { return call ("expt", { I (-3), I (3) }); }, "-27" },
    { "(log 8 2)", [] { return call ("log", { I (8), I (2) }); }, "3.0" },
    { "(log 1000 10)", [] { return call ("log", { I (1000), I (10) }); }, "3.0" },
    { "(sqrt -1)", [] { return call ("isnan", { call ("sqrt", { I (-1) }) }); }, "t" },
    { "(log -1)", [] { return call ("isnan", { call ("log", { I (-1) }) }); }, "t" },
    { "(abs -0.0)", [] { return call ("copysign", { D (1.0), call ("abs", { D (-0.0) }) }); }, "1.0" },
    { "(abs mnf)", [] { return call ("abs", { mnf () }); }, "2305843009213693952" },
    { "(abs -2^100)", [&] { return call ("abs", { call ("-", { p100 }) }); },
      "1267650600228229401496703205376" },
    { "(logb 0)", [] { return call ("logb", { I (0) }); }, "-1.0e+INF" },
    { "(logb 0.0)", [] { return call ("logb", { D (0.0) }); }, "-1.0e+INF" },
    { "(logb 8)", [] { return call ("logb", { I (8) }); }, "3" },
    { "(logb -8)", [] { return call ("logb", { I (-8) }); }, "3" },
    { "(logb 0.5)", [] { return call ("logb", { D (0.5) }); }, "-1" },
    { "(logb 2^100)", [&] { return call ("logb", { p100 }); }, "100" },
    { "(logb -inf)", [] { return call ("logb", { D (-INFINITY) }); }, "1.0e+INF" },
    { "(ldexp 1.0 mpf)", [] { return call ("ldexp", { D (1.0), mpf () }); }, "1.0e+INF" },
    { "(ldexp 1.0 1.0)", [] { return call ("ldexp", { D (1.0), D (1.0) }); },
      "signal (wrong-type-argument fixnump 1.0)" },
    { "(frexp 8)", [] { return call ("frexp", { I (8) }); }, "(0.5 . 4)" },
    { "(copysign 1.0 -0.0)", [] { return call ("copysign", { D (1.0), D (-0.0) }); }, "-1.0" },
    { "(isnan 1)", [] { return call ("isnan", { I (1) }); },
      "signal (wrong-type-argument floatp 1)" },
    { "(float 2^53+1)", [] { return call ("float", { call ("1+", { call ("expt", { I (2), I (53) }) }) }); },
      "9007199254740992.0" },
    { "(atan 1 0)", [] { return call ("=", { call ("atan", { I (1), I (0) }), D (M_PI / 2) }); }, "t" },
    { "(sin 'a)", [] { return call ("sin", { Q ("a") }); },
      "signal (wrong-type-argument numberp a)" },
  });
}

TEST (Numbers, Text)
{
  // Results that are strings print with their quotes, hence the escaped quotes in those rows.
  // Parsing skips leading blanks and stops at the first character that does not fit: " \t12abc"
  // gives 12, "xyz" gives 0, and in base 16 the point ends the number, so "1.5" gives 1.
  check_rows ({
    { "(number-to-string mnf)", [] { return Fnumber_to_string (mnf ()); }, "\"-2305843009213693952\"" },
    { "(number-to-string 0.1)", [] { return Fnumber_to_string (D (0.1)); }, "\"0.1\"" },
    { "(number-to-string 1e100)", [] { return Fnumber_to_string (D (1e100)); }, "\"1e+100\"" },
    { "(number-to-string 100.0)", [] { return Fnumber_to_string (D (100.0)); }, "\"100.0\"" },
    { "(number-to-string (/ 1 3.0))", [] { return Fnumber_to_string (D (1 / 3.0)); },
      "\"0.3333333333333333\"" },
    { "(number-to-string -inf)", [] { return Fnumber_to_string (D (-INFINITY)); }, "\"-1.0e+INF\"" },
    { "(number-to-string 'a)", [] { return Fnumber_to_string (Q ("a")); },
      "signal (wrong-type-argument numberp a)" },
    { "(string-to-number \"ff\" 16)", [] { return call ("string-to-number", { S ("ff"), I (16) }); }, "255" },
    { "(string-to-number \"1e3\")", [] { return call ("string-to-number", { S ("1e3") }); }, "1000.0" },
    { "(string-to-number \"xyz\")", [] { return call ("string-to-number", { S ("xyz") }); }, "0" },
    { "(string-to-number \"  12abc\")", [] { return call ("string-to-number", { S (" \t12abc") }); }, "12" },
    { "(string-to-number \"-1.5\")", [] { return call ("string-to-number", { S ("-1.5") }); }, "-1.5" },
    { "(string-to-number \"1.5\" 16)", [] { return call ("string-to-number", { S ("1.5"), I (16) }); }, "1" },
    { "(string-to-number big)", [] { return call ("string-to-number", { S ("-123456789012345678901234567890") }); },
      "-123456789012345678901234567890" },
    { "(string-to-number \"1\" 17)", [] { return call ("string-to-number", { S ("1"), I (17) }); },
      "signal (args-out-of-range 17)" },
    { "(string-to-number \"1\" 1.0)", [] { return call ("string-to-number", { S ("1"), D (1.0) }); },
      "signal (wrong-type-argument fixnump 1.0)" },
    { "(string-to-number 1)", [] { return call ("string-to-number", { I (1) }); },
      "signal (wrong-type-argument stringp 1)" },
    { "(byteorder)", [] { return call ("byteorder", {}); }, "108" },
  });
  // A bignum's digits, round trip.
  lisp_value p = call ("expt", { I (7), I (5000) });
  // Compared with = because the two bignums are separate objects, so eq would not hold. The number
  // has over 4000 digits.
  EXPECT_EQ (call ("=", { call ("string-to-number", { Fnumber_to_string (p) }), p }), Qt);
}

TEST (Numbers, NativeConversions)
{
  // The car counts units of 2^16: 1 * 65536 + 2 = 65538.
  EXPECT_EQ (cons_to_unsigned (Fcons (I (1), I (2)), UINTMAX_MAX), 65538u);
  // With three parts the middle one holds 24 bits and the last 16, so the first is scaled by 2^40
  // and the second by 2^16.
  EXPECT_EQ (cons_to_unsigned (Fcons (I (1), Fcons (I (2), I (3))), UINTMAX_MAX),
             (uintmax_t (1) << 40) + 2 * 65536 + 3);
  // A proper list of two integers means the same as the dotted pair.
  EXPECT_EQ (cons_to_unsigned (L ({ I (1), I (2) }), UINTMAX_MAX), 65538u);
  // An integral float is accepted. 1e19 lies above INTMAX_MAX but below 2^64, so converting it by
  // way of a signed integer would go wrong.
  EXPECT_EQ (cons_to_unsigned (D (1e19), UINTMAX_MAX), 10000000000000000000u);
  EXPECT_EQ (cons_to_signed (Fcons (I (-1), I (0)), INTMAX_MIN, INTMAX_MAX), -65536);
  // The lowest value of the native type is far below mnf, so it arrives as a bignum.
  EXPECT_EQ (cons_to_signed (N ("-9223372036854775808"), INTMAX_MIN, INTMAX_MAX), INTMAX_MIN);
  // The failures below share this one message: a fraction, a negative for an unsigned target, a
  // value over the given maximum, 2^63 for a signed target, and a low part of 65536 that does not
  // fit in 16 bits.
  const char *msg = "(error \"Not an in-range integer, integral float, or cons of integers\")";
  EXPECT_EQ (signal_text ([] { cons_to_unsigned (D (1.5), UINTMAX_MAX); }), msg);
  EXPECT_EQ (signal_text ([] { cons_to_unsigned (I (-1), UINTMAX_MAX); }), msg);
  EXPECT_EQ (signal_text ([] { cons_to_unsigned (I (11), 10); }), msg);
  EXPECT_EQ (signal_text ([] { cons_to_signed (N ("9223372036854775808"), INTMAX_MIN, INTMAX_MAX); }), msg);
  EXPECT_EQ (signal_text ([] { cons_to_signed (Fcons (I (1), I (65536)), INTMAX_MIN, INTMAX_MAX); }), msg);

  // A negative value is clamped to 0, not rejected; only a value above INT_MAX, such as 2^31
  // below, signals.
  EXPECT_EQ (check_int_nonnegative (I (-5)), 0);
  EXPECT_EQ (signal_text ([] { check_int_nonnegative (I (2147483648)); }),
             "(args-out-of-range 2147483648 0 2147483647)");
  EXPECT_EQ (check_integer_range (I (7), 0, 10), 7);
  EXPECT_EQ (signal_text ([] { check_integer_range (I (11), 0, 10); }), "(args-out-of-range 11 0 10)");
  EXPECT_EQ (signal_text ([] { check_uinteger_max (I (-1), 10); }), "(args-out-of-range -1 0 10)");
  // Unlike the cons conversions, this check refuses a float even when it is integral.
  EXPECT_EQ (signal_text ([] { check_integer_range (D (1.0), 0, 10); }),
             "(wrong-type-argument integerp 1.0)");

  char buf[INT_BUFSIZE_BOUND_INTMAX];
  char *end = buf + sizeof buf;
  // The digits end right at the given end and the returned pointer marks their start, so the text
  // is the range from p to end. INTMAX_MIN is the hard case, since its magnitude does not fit in
  // intmax_t.
  char *p = fixnum_to_string (INTMAX_MIN, buf, end);
  EXPECT_EQ (std::string (p, end), "-9223372036854775808");
}

TEST (Bignums, Conversions)
{
  // Ties round to even; a sticky bit far below breaks the tie.  The spacing
  // of doubles near 2^73 is 2^21.
  lisp_value p73 = call ("expt", { I (2), I (73) });
  // Converts 2^73 + k, a bignum, so that k alone decides the rounding.
  auto near = [&] (intmax_t k) { return bignum_to_double (call ("+", { p73, I (k) })); };
  // Half a step above 2^73: a tie, and 2^73 has the even significand.
  EXPECT_EQ (near (1 << 20), 0x1p73);
  EXPECT_EQ (near ((1 << 20) + 1), 0x1p73 + 0x1p21);
  // One and a half steps up is a tie between 2^73 + 2^21, which is odd, and 2^73 + 2^22, which is
  // even. One less, as in the next check, falls to the lower neighbour.
  EXPECT_EQ (near (3 << 20), 0x1p73 + 0x1p22);
  EXPECT_EQ (near ((3 << 20) - 1), 0x1p73 + 0x1p21);
  // The tie from above moved up by 200 bits, plus 1. Without that lowest bit the result would be
  // 2^273; a conversion that looked only at the top words would miss it.
  lisp_value far_sticky = call ("+", { call ("ash", { call ("+", { p73, I (1 << 20) }), I (200) }), I (1) });
  EXPECT_EQ (bignum_to_double (far_sticky), std::ldexp (0x1p73 + 0x1p21, 200));
  // Rounding works on the magnitude, so the negated number gives exactly the negated double.
  EXPECT_EQ (bignum_to_double (call ("-", { far_sticky })), -std::ldexp (0x1p73 + 0x1p21, 200));
  // A number of more than 16384 decimal digits.
  lisp_value big = call ("expt", { I (10), I (19000) });
  // 10^19000 has about 63000 bits, within the default integer width but far past the largest
  // double. The conversion gives an infinity and does not signal.
  EXPECT_EQ (bignum_to_double (big), INFINITY);
  EXPECT_EQ (bignum_to_double (call ("-", { big })), -INFINITY);
  EXPECT_EQ (SCHARS (Fnumber_to_string (big)), 19001);

  EXPECT_EQ (show (double_to_integer (1e20)), "100000000000000000000");
  // Converts by dropping the fraction, toward zero; floor would give -3.
  EXPECT_EQ (show (double_to_integer (-2.9)), "-2");
  EXPECT_EQ (signal_name ([] { double_to_integer (INFINITY); }), "overflow-error");

  // Uniform draws below 2^64 never reach it.
  lisp_value limit = call ("expt", { I (2), I (64) });
  for (int i = 0; i < 200; i++)
    {
      lisp_value r = get_random_bignum (limit);
      // An assertion that ends the test, so one bad draw is not reported up to 200 times.
      ASSERT_EQ (call ("<", { r, limit }), Qt);
      ASSERT_EQ (call ("<=", { I (0), r }), Qt);
    }
  // 2^64 + 3 needs 65 bits, and nearly half of the 65-bit patterns are at or above it. Trimming
  // random bits to the length of the limit is therefore not enough to keep a draw below it.
  lisp_value odd_limit = call ("+", { call ("expt", { I (2), I (64) }), I (3) });
  bool seen_top = false;
  for (int i = 0; i < 400; i++)
    {
      lisp_value r = get_random_bignum (odd_limit);
      ASSERT_EQ (call ("<", { r, odd_limit }), Qt);
      seen_top |= call (">=", { r, limit }) == Qt;
    }
  (void) seen_top;   // values 2^64 .. 2^64+2 are possible but rare
}

}   // namespace
