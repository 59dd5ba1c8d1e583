// Lisp time values, their arithmetic, calendar conversion, zones and
// formatting, driven through the primitives.

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "lisp_objects/bignum.h"
#include "lisp_test.h"
#include "portability/time_rz.h"
#include "lisp_library/timefns.h"
#include "portability/timespec.h"

namespace {

// ---- Building and showing values ----

lisp_value I (intmax_t n) { return make_int (n); }
lisp_value D (double d) { return make_float (d); }
lisp_value S (char const *s) { return build_string (s); }

// Conses from the last item to the first, so the list keeps the order written; no items gives nil.
lisp_value
L (std::initializer_list<lisp_value> items)
{
  lisp_value r = Qnil;
  for (auto it = std::rbegin (items); it != std::rend (items); ++it)
    r = Fcons (*it, r);
  return r;
}

// The integer written in DIGITS.
lisp_value
N (char const *digits)
{
  // mpz[0] is a scratch number shared with the library, so the Lisp integer is made from it at
  // once, before another call can overwrite it. The result may be a fixnum or a bignum, depending
  // on size.
  mpz_set_str (mpz[0], digits, 10);
  return make_integer_mpz ();
}

// Integers, floats, strings (quoted), symbols and conses as text.
std::string
show (lisp_value v)
{
  if (FIXNUMP (v))
    return std::to_string (XFIXNUM (v));
  if (BIGNUMP (v))
    {
      // Given a null buffer, GMP allocates the text itself; it is copied and then freed here.
      char *s = mpz_get_str (nullptr, 10, xbignum_val (v));
      std::string r (s);
      free (s);
      return r;
    }
  if (FLOATP (v))
    {
      char buf[64];
      // 17 significant digits tell any two different doubles apart, so comparing text is as strict
      // as comparing values.
      snprintf (buf, sizeof buf, "%.17g", XFLOAT_DATA (v));
      std::string r (buf);
      // A whole number prints without a point, so 1.0 would look like the integer 1. The suffix is
      // added unless the text already has a point, an exponent, or the letters of "inf" or "nan".
      if (r.find_first_of (".ein") == std::string::npos)
        r += ".0";
      return r;
    }
  if (STRINGP (v))
    return "\"" + std::string (SSDATA (v), size_t (SBYTES (v))) + "\"";
  if (SYMBOLP (v))
    {
      lisp_value name = SYMBOL_NAME (v);
      return std::string (SSDATA (name), size_t (SBYTES (name)));
    }
  if (CONSP (v))
    {
      std::string out = "(";
      // The loop consumes V, leaving the last cdr. For a proper list that is nil and nothing more
      // is printed; otherwise it follows a dot, so (1 2 . 3) shows as "(1 2 . 3)". A circular list
      // would never end.
      for (; CONSP (v); v = XCDR (v))
        out += (out.size () > 1 ? " " : "") + show (XCAR (v));
      if (!NILP (v))
        out += " . " + show (v);
      return out + ")";
    }
  return "#<object>";
}

// What BODY signals, (ERROR-SYMBOL . DATA) as text, or "" when it returns.
std::string
signal_text (std::function<void ()> const &body)
{
  lisp_value err = catch_signal (body);
  return NILP (err) ? "" : show (err);
}

// Sets current-time-list for the life of the object.
struct time_list_setting
{
  explicit time_list_setting (bool v) : saved (current_time_list) { current_time_list = v; }
  // Runs on every way out of the scope, including the early return of a failed ASSERT. Nested
  // objects unwind in reverse order, so each restores what the one outside it had set.
  ~time_list_setting () { current_time_list = saved; }
  bool saved;
};

// Expected results of signal_text, compared whole, so the error symbol, the quotes that show adds
// and the message must all match.
constexpr char not_representable[] = "(error \"Specified time is not representable\")";
constexpr char invalid_spec[] = "(error \"Invalid time specification\")";

} // namespace

// ---- Time values and arithmetic ----

TEST (TimeValues, ConvertAndAdd)
{
  // A float converted with t becomes an exact fraction over a power of two: 0.5 is 2^52 over 2^53.
  // With a given frequency the ticks are rescaled: 5/10 at 4 Hz is 5 * 4 / 10 = 2 ticks.
  EXPECT_EQ (show (L ({ Ftime_convert (D (0.5), Qt), Ftime_convert (D (0.0), Qt),
                        Ftime_convert (Fcons (I (5), I (10)), I (4)) })),
             "((4503599627370496 . 9007199254740992) (0 . 1) (2 . 4))");
  // Comparing text pins the pair that is chosen, not just its value. 1/4 + 1/12 is 4/12, expected
  // as (2 . 6), which is neither over 12 nor in lowest terms. Two integers add up to a plain
  // integer.
  EXPECT_EQ (show (L ({ Ftime_add (Fcons (I (1), I (4)), Fcons (I (1), I (12))),
                        Ftime_add (D (1.5), Fcons (I (0), I (1))), Ftime_add (I (1), I (2)) })),
             "((2 . 6) (3 . 2) 3)");
  EXPECT_EQ (signal_text ([] { Ftime_convert (I (1), I (0)); }),
             "(error \"Invalid time frequency\" 0)");

  // The elements are high seconds, low seconds, microseconds and picoseconds, the high part
  // counting 65536 each. This one is 65536 + 2 = 65538 s, 3 us and 4 ps, hence 65538000003000004
  // ticks at 10^12 Hz. Negative or oversized parts carry: -1 us gives 65537999999 at 10^6 Hz, and
  // 1000000 ps counts as 1 us.
  lisp_value list4_time = L ({ I (1), I (2), I (3), I (4) });
  lisp_value pair = Fcons (I (5), I (10));
  struct
  {
    lisp_value value;
    std::string expected;
  } const cases[] = {
    { Ftime_convert (D (1.0), Qt), "(4503599627370496 . 4503599627370496)" },
    { Ftime_convert (D (1e300), Qinteger),
      "1000000000000000052504760255204420248704468581108159154915854115511802457988908195786371375080447864043704443832883878176942523235360430575644792184786706982848387200926575803737830233794788090059368953234970799945081119038967640880074652742780142494579258788820056842838115669472196386865459400540160" },
    { Ftime_convert (D (-1.5), Qt), "(-6755399441055744 . 4503599627370496)" },
    { Ftime_convert (D (std::ldexp (1.0, -1074)), I (1)), "(0 . 1)" },
    { Ftime_convert (list4_time, Qt), "(65538000003000004 . 1000000000000)" },
    { Ftime_convert (list4_time, Qinteger), "65538" },
    { Ftime_convert (L ({ I (1), I (2), I (-1) }), Qt), "(65537999999 . 1000000)" },
    { Ftime_convert (L ({ I (1), I (2), I (0), I (1000000) }), Qt),
      "(65538000001000000 . 1000000000000)" },
    { Ftime_convert (Fcons (I (1), Fcons (I (2), I (3))), Qt), "(65538000003 . 1000000)" },
    { Ftime_convert (Fcons (I (-7), I (2)), Qinteger), "-4" },
    { Ftime_convert (Fcons (I (-7), I (2)), Qlist), "(-1 65532 500000 0)" },
    { Ftime_convert (Fcons (N ("100000000000000000000000"), I (3)), I (7)),
      "(233333333333333333333333 . 7)" },
    { Ftime_add (pair, pair), "(10 . 10)" },
    { Ftime_subtract (Fcons (I (1), I (4)), Fcons (I (1), I (6))), "(1 . 12)" },
    { Ftime_add (N ("9223372036854775807"), I (1)), "9223372036854775808" },
  };
  // Inexact conversions round toward minus infinity, not toward zero. -7/2 becomes -4 as an
  // integer; as a list it is -4 s plus 500000 us, and -4 is written -1 * 65536 + 65532. The
  // tiniest positive double gives 0 ticks at 1 Hz.
  for (auto const &c : cases)
    EXPECT_EQ (show (c.value), c.expected);

  // Converting to the frequency a pair already has returns the pair.
  EXPECT_EQ (Ftime_convert (pair, I (10)), pair);
  EXPECT_EQ (Ftime_convert (pair, Qt), pair);
}

TEST (TimeValues, ResultFormsFollowCurrentTimeList)
{
  time_list_setting on (true);
  // One second and one microsecond, used below under both settings.
  lisp_value x = L ({ I (0), I (1), I (1), I (0) });
  EXPECT_EQ (show (Ftime_add (x, I (1))), "(0 2 1 0)");
  // With no fraction left the sum is a plain integer, even while lists are asked for.
  EXPECT_EQ (show (Ftime_add (L ({ I (0), I (1), I (0), I (0) }), I (1))), "2");
  // 1/1000 + 1 is 1001/1000, and a pair argument keeps the result a pair despite the setting.
  EXPECT_EQ (show (Ftime_add (Fcons (I (1), I (1000)), I (1))), "(1001 . 1000)");
  EXPECT_EQ (show (Ftime_subtract (x, x)), "(0 0 0 0)");
  // 70000 is 1 * 65536 + 4464.
  EXPECT_EQ (show (Ftime_convert (I (70000), Qnil)), "(1 4464 0 0)");
  // The nanoseconds count forward from second -1, so only the seconds are negative: -1 * 65536 +
  // 65535 is -1.
  EXPECT_EQ (show (make_lisp_time (make_timespec (-1, 999999999))), "(-1 65535 999999 999000)");
  lisp_value now = Fcurrent_time ();
  EXPECT_EQ (show (Ftime_convert (now, Qlist)), show (now));
  EXPECT_TRUE (CONSP (now) && CONSP (XCDR (now)) && CONSP (XCDR (XCDR (now))));

  // Declared while the first setting is still alive; it saves true and puts that back before the
  // outer object restores the original value.
  time_list_setting off (false);
  // A time minus itself is zero at 10^9 Hz, although the sum on the next line keeps the
  // microsecond frequency of x.
  EXPECT_EQ (show (Ftime_subtract (x, x)), "(0 . 1000000000)");
  EXPECT_EQ (show (Ftime_add (x, I (1))), "(2000001 . 1000000)");
  now = Fcurrent_time ();
  ASSERT_TRUE (CONSP (now));
  // The ticks change from run to run, so only the frequency can be checked.
  EXPECT_EQ (show (XCDR (now)), "1000000000");
  EXPECT_EQ (show (XCDR (Fcurrent_cpu_time ())), "1000000");
}

TEST (TimeValues, Comparison)
{
  // nil stands for the current time. Two nils must be equal even though the clock moves, while nil
  // and a time already taken must differ.
  EXPECT_EQ (Ftime_equal_p (Qnil, Qnil), Qt);
  EXPECT_EQ (Ftime_equal_p (Qnil, Fcurrent_time ()), Qnil);
  EXPECT_EQ (Ftime_equal_p (D (1.5), Fcons (I (3), I (2))), Qt);
  EXPECT_EQ (Ftime_equal_p (L ({ I (0), I (1), I (500000) }), D (1.5)), Qt);
  // The double nearest to 1/3 lies slightly below it. Comparison must therefore be exact;
  // converting the pair to a float first would make the two equal and the next check fail.
  EXPECT_EQ (Ftime_less_p (Fcons (I (1), I (3)), D (1.0 / 3)), Qnil);
  EXPECT_EQ (Ftime_less_p (D (1.0 / 3), Fcons (I (1), I (3))), Qt);
  EXPECT_EQ (Ftime_less_p (I (-1), Qnil), Qt);
  // Near 10^20 neighbouring doubles are 16384 apart, so this difference of one survives only in
  // integer arithmetic.
  EXPECT_EQ (Ftime_less_p (N ("100000000000000000000"), N ("100000000000000000001")), Qt);
  EXPECT_EQ (Ftime_less_p (Fcons (I (2), I (5)), Fcons (I (1), I (5))), Qnil);
}

TEST (TimeValues, Errors)
{
  struct
  {
    // The calls are wrapped in functions so that each signal is raised and caught in the loop
    // below, not while the table is being built. An expected "" means that the call must return
    // normally. The last two rows hold 2^63 seconds, one past a 64-bit time_t: directly, and as
    // 2^47 * 65536.
    std::function<void ()> body;
    std::string expected;
  } const cases[] = {
    { [] { Ftime_add (D (INFINITY), I (0)); }, not_representable },
    { [] { Ftime_add (D (NAN), I (0)); }, invalid_spec },
    { [] { Ftime_add (S ("1"), I (0)); }, invalid_spec },
    { [] { Ftime_add (Fcons (I (1), I (0)), I (0)); }, invalid_spec },
    { [] { Ftime_add (Fcons (D (1.0), I (2)), I (0)); }, invalid_spec },
    { [] { Ftime_add (L ({ I (1), I (2), D (3.0) }), I (0)); }, invalid_spec },
    { [] { Ftime_convert (I (1), Qnil); }, "" },
    { [] { Ftime_convert (I (1), intern ("seconds")); },
      "(error \"Invalid time frequency\" seconds)" },
    { [] { Fformat_time_string (S ("%s"), N ("9223372036854775808"), Qt); },
      not_representable },
    { [] { Fdecode_time (L ({ N ("140737488355328"), I (0) }), Qt, Qnil); },
      not_representable },
  };
  for (auto const &c : cases)
    EXPECT_EQ (signal_text (c.body), c.expected);

  // Infinity, refused by the arithmetic above, passes through float-time unchanged.
  EXPECT_TRUE (std::isinf (XFLOAT_DATA (Ffloat_time (D (INFINITY)))));
  EXPECT_EQ (XFLOAT_DATA (Ffloat_time (Fcons (I (1), I (3)))), 1.0 / 3);
}

// The nearest double of a fraction, judged by python3's exact rationals.
TEST (TimeValues, FloatTimeRoundsCorrectly)
{
  // The fixed seed gives the same fractions on every run, so a failure can be repeated.
  std::mt19937_64 rng (42);
  std::vector<std::pair<std::string, std::string>> fractions = {
    { "1", "3" }, { "-1", "3" }, { "1", "1" },
    { "1", "202402253307310618352495346718917307049556649764142118356901358027430339567995346891960383701437124495187077864316811911389808737385793476867013399940738509921517424276566361364466907742093216341239767678472745068562007483424692698618103355649159556340810056512358769552333414615230502532186327508646006263307707741093494784" },
    { "3", "202402253307310618352495346718917307049556649764142118356901358027430339567995346891960383701437124495187077864316811911389808737385793476867013399940738509921517424276566361364466907742093216341239767678472745068562007483424692698618103355649159556340810056512358769552333414615230502532186327508646006263307707741093494784" },
    { "1", "404804506614621236704990693437834614099113299528284236713802716054860679135990693783920767402874248990374155728633623822779617474771586953734026799881477019843034848553132722728933815484186432682479535356945490137124014966849385397236206711298319112681620113024717539104666829230461005064372655017292012526615415482186989568" },
  };
  // Makes 1 to MAXLEN digits. The first is never 0, so there are no leading zeros and no zero
  // denominator; MAXLEN must be positive, being a divisor.
  auto digits = [&] (int maxlen) {
    std::string s = std::to_string (1 + rng () % 9);
    int len = int (rng () % maxlen);
    for (int i = 0; i < len; i++)
      s += char ('0' + rng () % 10);
    return s;
  };
  for (int k = 0; k < 3000; k++)
    {
      // Every third numerator and every fifth denominator may reach 400 digits, far beyond the
      // range of a double, so quotients can overflow to infinity or underflow to zero.
      std::string t = digits (k % 3 == 0 ? 400 : 30);
      std::string h = digits (k % 5 == 0 ? 400 : 25);
      if (k % 4 == 1)
        {
          // Near and below the smallest normal double.
          t = digits (8);
          // One or two digits and then 300 to 329 zeros: under a numerator of up to 8 digits the
          // quotient falls between about 1e-331 and 1e-292, on both sides of the smallest normal
          // double, about 2.2e-308.
          h = digits (2) + std::string (300 + rng () % 30, '0');
        }
      // The sign goes on the numerator, since a frequency has to be positive.
      if (rng () % 2)
        t = "-" + t;
      fractions.push_back ({ t, h });
    }

  char path[] = "/tmp/tolva-frac-XXXXXX";
  int fd = mkstemp (path);
  ASSERT_GE (fd, 0);
  // mkstemp is used just to reserve a unique name; the stream below opens the file again by that
  // name.
  close (fd);
  {
    // The enclosing block closes the stream, which flushes it, before Python reads the file.
    std::ofstream out (path);
    for (auto const &f : fractions)
      out << f.first << ' ' << f.second << '\n';
  }
  // The script stands in single quotes for the shell, so it uses double quotes inside. It prints
  // one line per fraction, in hexadecimal so that no digit is lost on the way to strtod. Python
  // raises OverflowError where float_time should give infinity, so the script prints a signed
  // "inf" there.
  std::string cmd = std::string ("/usr/bin/python3 -c 'import sys\nfrom fractions import Fraction\n"
                                 "for l in open(sys.argv[1]):\n a,b=l.split()\n"
                                 " try: print(float(Fraction(int(a),int(b))).hex())\n"
                                 " except OverflowError: print(a[0]==\"-\" and \"-inf\" or \"inf\")' ")
                    + path;
  FILE *p = popen (cmd.c_str (), "r");
  ASSERT_TRUE (p);
  char line[128];
  size_t k = 0;
  int failures = 0;
  while (fgets (line, sizeof line, p) && k < fractions.size ())
    {
      double expected = strtod (line, nullptr);
      lisp_value time = Fcons (N (fractions[k].first.c_str ()), N (fractions[k].second.c_str ()));
      double got = float_time (time);
      // Comparing bytes also tells -0.0 from 0.0, which matters when a tiny negative fraction
      // underflows. Only the first ten mismatches are reported, to keep the output readable.
      if (memcmp (&got, &expected, sizeof got) != 0 && failures++ < 10)
        ADD_FAILURE () << fractions[k].first << "/" << fractions[k].second << ": got "
                       << got << " expected " << expected;
      k++;
    }
  pclose (p);
  unlink (path);
  // If Python fails to start or stops early, fewer lines arrive and this check fails, so the test
  // cannot pass without comparing.
  EXPECT_EQ (k, fractions.size ());
}

TEST (TimeValues, NativeConversions)
{
  // -1/3 s is rounded down to -333333334 ns, that is, second -1 plus 666666666 ns.
  struct timespec t = lisp_time_argument (Fcons (I (-1), I (3)));
  EXPECT_EQ (t.tv_sec, -1);
  EXPECT_EQ (t.tv_nsec, 666666666);
  // A float among the parts is reported by an invalid timespec rather than by a signal.
  EXPECT_FALSE (timespec_valid_p (list4_to_timespec (I (1), I (2), D (3.0), I (0))));
  // 2 us and 3500 ps make 2003.5 ns, and the half is dropped.
  t = list4_to_timespec (I (0), I (1), I (2), I (3500));
  EXPECT_EQ (t.tv_sec, 1);
  EXPECT_EQ (t.tv_nsec, 2003);
  EXPECT_EQ (show (timespec_to_lisp (make_timespec (5, 7))), "(5000000007 . 1000000000)");

  // Here rounding goes up: 999999001 ns is just over 999999 us, so it becomes a full second and
  // carries.
  struct timeval tv = make_timeval (make_timespec (1, 999999001));
  EXPECT_EQ (tv.tv_sec, 2);
  EXPECT_EQ (tv.tv_usec, 0);
  // The largest time_t has no room for that carry, so the result stays at the last microsecond.
  tv = make_timeval (make_timespec (TYPE_MAXIMUM_TIME_T, 999999999));
  EXPECT_EQ (tv.tv_sec, TYPE_MAXIMUM_TIME_T);
  EXPECT_EQ (tv.tv_usec, 999999);
}

// ---- Calendar time and zones ----

TEST (CalendarTime, DecodeEncode)
{
  // With t as the form, seconds keep their fraction as (TICKS . HZ): half a second before the
  // epoch is 119/2 = 59.5 s on the previous day.
  EXPECT_EQ (show (Fdecode_time (Fcons (I (-1), I (2)), Qt, Qt)),
             "((119 . 2) 59 23 31 12 1969 3 nil 0)");
  EXPECT_EQ (show (Fdecode_time (Fcons (I (3), I (2)), Qt, Qt)),
             "((3 . 2) 0 0 1 1 1970 4 nil 0)");
  // A nil form gives whole seconds, so 1.5 becomes 1.
  EXPECT_EQ (show (Fdecode_time (Fcons (I (3), I (2)), Qt, Qnil)), "(1 0 0 1 1 1970 4 nil 0)");
  EXPECT_EQ (show (Fdecode_time (I (1700000000), S ("America/New_York"), Qnil)),
             "(20 13 17 14 11 2023 2 nil -18000)");
  EXPECT_EQ (show (Fdecode_time (I (1690000000), S ("America/New_York"), Qnil)),
             "(40 26 0 22 7 2023 6 t -14400)");

  time_list_setting on (true);
  lisp_value args[] = { I (0), I (0), I (0), I (1), I (1), I (1970), Qt };
  EXPECT_EQ (show (Fencode_time (7, args)), "(0 0)");
  // A fractional second yields a pair even though lists are asked for: 6755399441055744 is 1.5 *
  // 2^52.
  args[0] = D (1.5);
  EXPECT_EQ (show (Fencode_time (7, args)), "(6755399441055744 . 4503599627370496)");
  {
    time_list_setting off (false);
    args[0] = I (0);
    args[5] = I (2000);
    EXPECT_EQ (show (Fencode_time (7, args)), "946684800");
    // Month 13 of 1999 runs over into January 2000, so the answer must not change.
    args[4] = I (13);
    args[5] = I (1999);
    EXPECT_EQ (show (Fencode_time (7, args)), "946684800");
  }

  // A decoded list round-trips, its DST element honoured only with a
  // zone that is not an offset.
  time_list_setting off (false);
  auto with_tail = [&] (lisp_value dst, lisp_value zone) {
    // Noon on 15 January 2021, a date outside daylight time in New York. Noon EST is 17:00 UTC,
    // 1610730000. Claiming daylight time with a named zone reads it as 16:00 UTC, 3600 less; with
    // a fixed offset the claim has no effect.
    lisp_value l = L ({ I (0), I (0), I (12), I (15), I (1), I (2021), Qnil, dst, zone });
    return show (Fencode_time (1, &l));
  };
  EXPECT_EQ (with_tail (Qnil, S ("America/New_York")), "1610730000");
  EXPECT_EQ (with_tail (Qt, S ("America/New_York")), "1610726400");
  EXPECT_EQ (with_tail (I (-1), S ("America/New_York")), "1610730000");
  EXPECT_EQ (with_tail (Qt, I (-18000)), "1610730000");
  EXPECT_EQ (with_tail (Qt, L ({ I (-18000), S ("EST") })), "1610730000");

  // This is 01:30 on the night in 2021 when New York clocks go back, a wall time that occurs
  // twice. Only the DST element in the decoded list selects the first occurrence; the second would
  // be 3600 s later.
  lisp_value decoded = Fdecode_time (I (1636263000), S ("America/New_York"), Qnil);
  EXPECT_EQ (show (Fencode_time (1, &decoded)), "1636263000");
}

TEST (CalendarTime, EncodeErrors)
{
  // Six elements get past the length check, as big_year and float_minute show by failing for other
  // reasons. A seventh starts the tail of nine, so lists of seven or eight run out just as five
  // does.
  lisp_value seven = L ({ I (0), I (0), I (0), I (1), I (1), I (1970), Qnil });
  lisp_value eight = L ({ I (0), I (0), I (0), I (1), I (1), I (1970), Qnil, Qnil });
  lisp_value five = L ({ I (0), I (0), I (0), I (1), I (1) });
  lisp_value big_year = L ({ I (0), I (0), I (0), I (1), I (1), I (INT64_C (5000000000)) });
  lisp_value float_minute = L ({ I (0), D (1.0), I (0), I (1), I (1), I (1970) });
  EXPECT_EQ (signal_text ([&] { Fencode_time (1, &seven); }),
             "(wrong-type-argument consp nil)");
  EXPECT_EQ (signal_text ([&] { Fencode_time (1, &eight); }),
             "(wrong-type-argument consp nil)");
  EXPECT_EQ (signal_text ([&] { Fencode_time (1, &five); }),
             "(wrong-type-argument consp nil)");
  EXPECT_EQ (signal_text ([&] { Fencode_time (1, &big_year); }), not_representable);
  // Seconds may be a float, as DecodeEncode shows, but minutes must be an integer.
  EXPECT_EQ (signal_text ([&] { Fencode_time (1, &float_minute); }),
             "(wrong-type-argument fixnump 1.0)");
  lisp_value three[] = { I (0), I (0), I (0) };
  EXPECT_EQ (signal_text ([&] { Fencode_time (3, three); }),
             "(wrong-number-of-arguments encode-time 3)");
}

TEST (CalendarTime, ZoneForms)
{
  struct
  {
    // Integer offsets count seconds east of UTC and also supply the name: 19800 is 5 h 30 min,
    // "+0530". -3661 keeps its odd second in the name but not in %z. In a TZ string the sign is
    // reversed, so "XYZ+5:30" lies west, at -0530.
    lisp_value zone;
    char const *expected;
  } const cases[] = {
    { Qt, "UTC +0000" },
    { I (0), "UTC +0000" },
    { I (3600), "+01 +0100" },
    { I (-18000), "-05 -0500" },
    { I (19800), "+0530 +0530" },
    { I (-3661), "-010101 -0101" },
    { L ({ I (-18000), S ("ABC") }), "ABC -0500" },
    { S ("XYZ+5:30"), "XYZ -0530" },
    { S ("Asia/Kolkata"), "IST +0530" },
  };
  for (auto const &c : cases)
    EXPECT_EQ (show (Fformat_time_string (S ("%Z %z"), I (0), c.zone)),
               std::string ("\"") + c.expected + "\"")
      << show (c.zone);

  for (lisp_value bad : { L ({ I (3600) }), D (1.5), L ({ I (3600), I (1) }), Qnil })
    {
      // nil is a valid zone, meaning local time, and signals nothing.
      if (NILP (bad))
        continue;
      EXPECT_EQ (signal_text ([&] { Fformat_time_string (S ("%Z"), I (0), bad); }),
                 "(error \"Invalid time zone specification\" " + show (bad) + ")");
    }

  EXPECT_EQ (show (L ({ Fcurrent_time_zone (Qnil, I (-18000)),
                        Fcurrent_time_zone (Qnil, I (19800)) })),
             "((-18000 \"-05\") (19800 \"+0530\"))");
  EXPECT_EQ (show (Fcurrent_time_zone (I (0), S ("America/New_York"))), "(-18000 \"EST\")");
}

TEST (CalendarTime, Formatting)
{
  EXPECT_EQ (show (Fformat_time_string (S ("%Y-%m-%d %H:%M:%S"), I (0), Qt)),
             "\"1970-01-01 00:00:00\"");
  // The first second of the year 10000, where the year needs a fifth digit.
  EXPECT_EQ (show (Fcurrent_time_string (I (253402300800), Qt)),
             "\"Sat Jan  1 00:00:00 10000\"");
  EXPECT_EQ (show (Fcurrent_time_string (I (0), Qt)), "\"Thu Jan  1 00:00:00 1970\"");
  // -1/4 s is second -1 plus 750 ms, so the fraction prints as positive while %s gives -1.
  EXPECT_EQ (show (Fformat_time_string (S ("%N|%3N|%s"), Fcons (I (-1), I (4)), Qt)),
             "\"750000000|750|-1\"");
  EXPECT_EQ (show (Fformat_time_string (S ("%F %T %z"), L ({ I (0), I (1), I (2), I (3) }),
                                        S ("America/New_York"))),
             "\"1969-12-31 19:00:01 -0500\"");

  // NUL bytes in the format come through.
  lisp_value with_nul = make_unibyte_string ("%Y\0%m", 5);
  lisp_value out = Fformat_time_string (with_nul, I (0), Qt);
  // The literal is split because "\001" would be read as a single octal escape instead of a NUL
  // followed by "01".
  EXPECT_EQ (std::string (SSDATA (out), size_t (SBYTES (out))), std::string ("1970\0" "01", 7));

  // Longer than the first buffer.
  out = Fformat_time_string (S ("%5000Y|%4999d"), I (0), Qt);
  // 5000 digits, the bar and 4999 digits. The year is padded with zeros, so bytes 4995 to 5000
  // hold "01970|".
  ASSERT_EQ (SBYTES (out), 10000);
  EXPECT_EQ (std::string (SSDATA (out) + 4995, 6), "01970|");

  EXPECT_EQ (signal_text ([] { Fformat_time_string (I (1), I (0), Qt); }),
             "(wrong-type-argument stringp 1)");
}

TEST (CalendarTime, SetTimeZoneRule)
{
  // TZ belongs to the whole process, so its value is saved and put back at the end. It is copied
  // into a Lisp string because the calls below change the variable. The checks are EXPECTs, not
  // ASSERTs, so a failed one still reaches the restoring call.
  char const *before = tolva_getenv_TZ ();
  lisp_value restore = before ? build_string (before) : Qwall;

  Fset_time_zone_rule (S ("XYZ+5:30"));
  EXPECT_STREQ (getenv ("TZ"), "XYZ+5:30");
  EXPECT_EQ (show (Fformat_time_string (S ("%Z %z"), I (0), Qnil)), "\"XYZ -0530\"");
  EXPECT_EQ (show (Fcurrent_time_zone (I (0), Qnil)), "(-19800 \"XYZ\")");
  // A switch for one call leaves the local rules alone.
  EXPECT_EQ (show (Fformat_time_string (S ("%c %Z"), I (0), S ("America/New_York"))),
             "\"Wed Dec 31 19:00:00 1969 EST\"");
  EXPECT_STREQ (getenv ("TZ"), "XYZ+5:30");

  Fset_time_zone_rule (Qt);
  // t selects UTC by setting TZ, whereas nil, further down, removes the variable.
  EXPECT_STREQ (getenv ("TZ"), "UTC0");
  EXPECT_EQ (show (Fdecode_time (I (0), Qnil, Qnil)), "(0 0 0 1 1 1970 4 nil 0)");

  Fset_time_zone_rule (I (3600));
  // An offset east of UTC is positive in Lisp but negative in TZ. The angle brackets let the name
  // hold a sign and digits.
  EXPECT_STREQ (getenv ("TZ"), "<+01>-1:00:00");
  Fset_time_zone_rule (L ({ I (-18000), S ("ABC") }));
  EXPECT_STREQ (getenv ("TZ"), "<ABC>5:00:00");

  Fset_time_zone_rule (Qnil);
  EXPECT_EQ (getenv ("TZ"), nullptr);
  Fset_time_zone_rule (restore);
}
