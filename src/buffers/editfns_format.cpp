// The Lisp string formatter: `format', `format-message', `message' and
// their relatives, `propertize' and `ngettext'.
//
// A format string's directives follow the printf family.  The result is
// built in one pass; it starts unibyte or multibyte as the format string
// and the arguments suggest and turns multibyte in place when a printed
// argument, a %c character or a curved quote needs it.  Numbers are printed
// here for integers and by the C library, under the C locale, for floats.

#include "buffers/editfns_format.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "lisp_objects/bignum.h"
#include "lisp_objects/held_bytes.h"
#include "characters/character.h"
#include "characters/character_width.h"
#include "buffers/textprop.h"
#include "faces_fonts/composite.h"
#include "redisplay_output/messages.h"

namespace {

// ---- Limits ----

// The largest precision worth giving the C library's number printer: one
// minus the smallest base-2 exponent of the x86-64 long double.  A longer
// precision only adds zeros, which are added here.
constexpr intmax_t USEFUL_PRECISION_MAX = 16382;

// ---- Scratch text ----

// A text buffer on the stack that moves to the heap when it must grow.
template <ptrdiff_t N>
class scratch
{
public:
  scratch () = default;
  scratch (const scratch &) = delete;
  scratch &operator= (const scratch &) = delete;
  ~scratch ()
  {
    if (p_ != local_)
      xfree (p_);
  }
  char *data () { return p_; }
  ptrdiff_t capacity () const { return cap_; }
  // Room for N bytes; the old contents are not kept.
  char *reserve (ptrdiff_t n)
  {
    if (n > cap_)
      {
        char *q = static_cast<char *> (xmalloc (size_t (n)));
        if (p_ != local_)
          xfree (p_);
        p_ = q;
        cap_ = n;
      }
    return p_;
  }

private:
  char local_[N];
  char *p_ = local_;
  ptrdiff_t cap_ = N;
};

// ---- The result's bytes ----

class format_output
{
public:
  format_output () = default;
  format_output (const format_output &) = delete;
  format_output &operator= (const format_output &) = delete;
  ~format_output ()
  {
    if (buf_ != local_)
      xfree (buf_);
  }

  // The address where N more bytes can be written.
  char *room (ptrdiff_t n)
  {
    if (size_ - used_ < n)
      grow (n);
    return buf_ + used_;
  }
  void commit (ptrdiff_t n) { used_ += n; }
  void put (char c) { *room (1) = c; used_++; }
  void put (const char *p, ptrdiff_t n)
  {
    memcpy (room (n), p, size_t (n));
    used_ += n;
  }
  void fill (char c, ptrdiff_t n)
  {
    memset (room (n), c, size_t (n));
    used_ += n;
  }
  const char *data () const { return buf_; }
  ptrdiff_t used () const { return used_; }
  unsigned char last_byte () const { return used_ ? buf_[used_ - 1] : 0; }

  // Rewrite the unibyte text so far as multibyte: each byte 0x80..0xFF
  // becomes its raw-byte character.
  void to_multibyte ()
  {
    auto *p = reinterpret_cast<const unsigned char *> (buf_);
    ptrdiff_t newlen = count_size_as_multibyte (p, used_);
    room (newlen - used_);
    auto *q = reinterpret_cast<unsigned char *> (buf_);
    for (ptrdiff_t src = used_, dst = newlen; src > 0;)
      {
        unsigned char c = q[--src];
        if (c < 0x80)
          q[--dst] = c;
        else
          {
            q[--dst] = 0x80 | (c & 0x3F);
            q[--dst] = 0xC0 | ((c >> 6) & 1);
          }
      }
    used_ = newlen;
  }

private:
  void grow (ptrdiff_t n)
  {
    ptrdiff_t need;
    if (__builtin_add_overflow (used_, n, &need) || need > STRING_BYTES_BOUND)
      string_overflow ();
    ptrdiff_t newsize = size_ > STRING_BYTES_BOUND / 2 ? STRING_BYTES_BOUND : size_ * 2;
    if (newsize < need)
      newsize = need;
    if (buf_ == local_)
      {
        char *p = static_cast<char *> (xmalloc (size_t (newsize)));
        memcpy (p, buf_, size_t (used_));
        buf_ = p;
      }
    else
      buf_ = static_cast<char *> (xrealloc (buf_, size_t (newsize)));
    size_ = newsize;
  }

  char local_[4096];
  char *buf_ = local_;
  ptrdiff_t size_ = sizeof local_;
  ptrdiff_t used_ = 0;
};

// ---- Directives ----

struct directive_spec
{
  bool minus = false, plus = false, space = false, sharp = false, zero = false;
  intmax_t width = 0;
  intmax_t precision = -1;   // -1 when none was given
  int conversion = 0;        // a byte, or a character of a multibyte format
};

// Decimal digits at *P (before END) as a number that saturates at the
// largest intmax_t instead of overflowing; *P moves past them.
intmax_t
read_digits (const unsigned char **p, const unsigned char *end)
{
  intmax_t n = 0;
  const unsigned char *q = *p;
  for (; q < end && '0' <= *q && *q <= '9'; q++)
    {
      int d = *q - '0';
      n = n > (INTMAX_MAX - d) / 10 ? INTMAX_MAX : n * 10 + d;
    }
  *p = q;
  return n;
}

// ---- Numbers ----

// Runs the C library's number printer under the C locale, so that the
// decimal point never follows the user's locale.
class c_numeric_locale
{
public:
  c_numeric_locale () : old_ (uselocale (c_locale ())) {}
  ~c_numeric_locale () { uselocale (old_); }

private:
  static locale_t c_locale ()
  {
    static locale_t loc = newlocale (LC_ALL_MASK, "C", locale_t (0));
    if (!loc)
      memory_full (0);
    return loc;
  }
  locale_t old_;
};

using number_text = scratch<512>;

// The largest precision that the exact fixed-point path below handles:
// 10^9 and the scaled value stay exact in a double's 53 bits.
constexpr int EXACT_FIXED_PRECISION_MAX = 9;

// Print X as "%.*f" with precision PREC into OUT (room for 40 bytes) when
// X scaled by 10^PREC is exactly a double below 2^53: the digits are then
// those of an integer, and the rounding of the exact value, half to even
// as the C library rounds, is decided by an exact fraction.  Returns the
// length, or -1 when the case is not one of these.
ptrdiff_t
print_fixed_exact (char *out, double x, int prec)
{
  static constexpr double scales[EXACT_FIXED_PRECISION_MAX + 1]
    = { 1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9 };
  if (prec < 0 || prec > EXACT_FIXED_PRECISION_MAX)
    return -1;
  double scale = scales[prec];
  double y = std::fabs (x) * scale;
  // The product is exact when the fused multiply-add sees no remainder.
  if (!(y < 0x1p53) || std::fma (std::fabs (x), scale, -y) != 0)
    return -1;
  double whole = std::floor (y);
  double frac = y - whole;   // exact: both are below 2^53
  uint64_t n = uint64_t (whole);
  if (frac > 0.5 || (frac == 0.5 && (n & 1)))
    n++;
  char digits[24];
  char *end = digits + sizeof digits, *d = end;
  do
    *--d = char ('0' + n % 10);
  while ((n /= 10) != 0);
  // At least one digit before the point.
  while (end - d <= prec)
    *--d = '0';
  char *o = out;
  if (std::signbit (x))
    *o++ = '-';
  ptrdiff_t int_digits = (end - d) - prec;
  memcpy (o, d, size_t (int_digits));
  o += int_digits;
  if (prec > 0)
    {
      *o++ = '.';
      memcpy (o, d + int_digits, size_t (prec));
      o += prec;
    }
  *o = '\0';
  return o - out;
}

// Print X by the printf conversion SPEC with precision PREC into TEXT;
// return the length.
template <typename T>
ptrdiff_t
print_float (number_text &text, const char *spec, int prec, T x)
{
  if constexpr (std::is_same_v<T, double>)
    {
      // A finite double with no flags: std::to_chars with a precision
      // prints exactly what printf does in the C locale, without its
      // locale switch and its general machinery.
      if (std::isfinite (x) && spec[0] == '%' && spec[1] == '.' && spec[2] == '*'
          && spec[4] == '\0')
        {
          std::chars_format fmt = (spec[3] == 'f' ? std::chars_format::fixed
                                   : spec[3] == 'e' ? std::chars_format::scientific
                                   : spec[3] == 'g' ? std::chars_format::general
                                   : std::chars_format {});
          if (fmt != std::chars_format {})
            {
              int p = prec < 0 ? 6 : prec;
              char *first = text.data ();
              if (fmt == std::chars_format::fixed)
                if (ptrdiff_t n = print_fixed_exact (first, x, p); n >= 0)
                  return n;
              auto r = std::to_chars (first, first + text.capacity () - 1, x, fmt, p);
              if (r.ec == std::errc ())
                {
                  *r.ptr = '\0';
                  return r.ptr - first;
                }
            }
        }
    }
  c_numeric_locale in_c_locale;
  int n = snprintf (text.data (), size_t (text.capacity ()), spec, prec, x);
  if (n >= text.capacity ())
    snprintf (text.reserve (ptrdiff_t (n) + 1), size_t (n) + 1, spec, prec, x);
  return n;
}

// Write the digits of V in BASE before END; return where they start.  The
// base is a constant so that the divisions become multiplications.
template <unsigned BASE>
char *
put_digits (uintmax_t v, char *end, const char *digit_chars)
{
  do
    *--end = digit_chars[v % BASE];
  while ((v /= BASE) != 0);
  return end;
}

// Print the magnitude U in BASE with printf's rules for integer
// conversions: SIGN (or 0 for none) first, then at least PREC digits (none
// for a zero with PREC 0); SHARP adds a leading 0 in octal and 0x or 0X
// before nonzero hexadecimal.
ptrdiff_t
print_integer (number_text &text, char sign, uintmax_t u, int base, bool upper, bool sharp,
               intmax_t prec)
{
  const char *digit_chars = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char digits[24];
  char *end = digits + sizeof digits, *d = end;
  if (!(u == 0 && prec == 0))
    d = (base == 10 ? put_digits<10> (u, end, digit_chars)
         : base == 16 ? put_digits<16> (u, end, digit_chars)
         : put_digits<8> (u, end, digit_chars));
  ptrdiff_t ndigits = end - d;
  ptrdiff_t zeros = prec > ndigits ? ptrdiff_t (prec) - ndigits : 0;
  if (sharp && base == 8 && zeros == 0 && (ndigits == 0 || *d != '0'))
    zeros = 1;
  bool hex_prefix = sharp && base == 16 && u != 0;
  ptrdiff_t len = (sign != 0) + 2 * hex_prefix + zeros + ndigits;
  char *p = text.reserve (len + 1);
  if (sign)
    *p++ = sign;
  if (hex_prefix)
    {
      *p++ = '0';
      *p++ = upper ? 'X' : 'x';
    }
  memset (p, '0', size_t (zeros));
  memcpy (p + zeros, d, size_t (ndigits));
  p[zeros + ndigits] = '\0';
  return len;
}

// The sign byte of a nonnegative number under the flags, or 0.
char
flag_sign (const directive_spec &spec)
{
  return spec.plus ? '+' : spec.space ? ' ' : 0;
}

// The printf conversion specification for a float conversion.
void
float_spec (char *spec, const directive_spec &ds, bool long_double, int conversion)
{
  char *f = spec;
  *f++ = '%';
  if (ds.plus)
    *f++ = '+';
  if (ds.space)
    *f++ = ' ';
  if (ds.sharp)
    *f++ = '#';
  *f++ = '.';
  *f++ = '*';
  if (long_double)
    *f++ = 'L';
  *f++ = char (conversion);
  *f = '\0';
}

// Print the integer ARG (fixnum or bignum) for %e, %f or %g: exactly through
// long double when it fits a native integer, else through its nearest double.
ptrdiff_t
print_integer_as_float (number_text &text, const directive_spec &ds, int prec, lisp_value arg)
{
  long double ld;
  if (FIXNUMP (arg))
    ld = XFIXNUM (arg);
  else
    {
      const mpz_srcptr z = XBIGNUM (arg)->value;
      if (mpz_fits_slong_p (z))
        ld = mpz_get_si (z);
      else if (mpz_sgn (z) > 0 && mpz_sizeinbase (z, 2) <= 64)
        ld = mpz_get_ui (z);
      else
        {
          char spec[16];
          float_spec (spec, ds, false, ds.conversion);
          return print_float (text, spec, prec, bignum_to_double (arg));
        }
    }
  double d = double (ld);
  char spec[16];
  if (static_cast<long double> (d) == ld)
    {
      float_spec (spec, ds, false, ds.conversion);
      return print_float (text, spec, prec, d);
    }
  float_spec (spec, ds, true, ds.conversion);
  return print_float (text, spec, prec, ld);
}

// Write the output of the numeric directive SPEC for ARG (already checked:
// a fixnum, or for conversions other than c a bignum or float).
void
format_number (format_output &out, directive_spec spec, lisp_value arg)
{
  int conv = spec.conversion == 'i' ? 'd' : spec.conversion;
  spec.conversion = conv;
  bool float_conv = conv == 'e' || conv == 'f' || conv == 'g';
  if (conv == 'd')
    spec.sharp = false;
  if (!float_conv && conv != 'c' && spec.precision >= 0)
    spec.zero = false;
  intmax_t precision = spec.precision;
  int prec = precision < 0 ? -1 : int (std::min (precision, USEFUL_PRECISION_MAX));
  // The part of the precision that the printed text already honours; the
  // rest becomes zeros here.
  intmax_t prec_used = prec;
  char prefix[3];
  int prefixlen = 0;

  number_text text;
  ptrdiff_t len = 0;
  int base = conv == 'o' ? 8 : conv == 'd' || float_conv ? 10 : 16;

  if (float_conv)
    {
      if (FLOATP (arg))
        {
          char fspec[16];
          float_spec (fspec, spec, false, conv);
          len = print_float (text, fspec, prec, XFLOAT_DATA (arg));
        }
      else
        len = print_integer_as_float (text, spec, prec, arg);
    }
  else if (conv == 'c')
    {
      // Only ASCII arrives here; %c of other characters became %s.
      char *p = text.reserve (2);
      len = precision == 0 ? 0 : 1;
      p[0] = char (XFIXNUM (arg) & 0xFF);
      p[len] = '\0';
      prec_used = precision;
    }
  else
    {
      if (FLOATP (arg))
        {
          double x = XFLOAT_DATA (arg);
          if (conv == 'd')
            {
              // Truncate toward zero, and print a negative zero as 0.
              x = std::trunc (x);
              if (x == 0)
                x = 0;
              char fspec[16];
              directive_spec fs = spec;
              fs.sharp = false;
              float_spec (fspec, fs, false, 'f');
              len = print_float (text, fspec, 0, x);
              const char *t = text.data ();
              intmax_t digits = len - (t[0] == '-' || t[0] == '+' || t[0] == ' ');
              prec_used = precision < 0 ? -1 : std::min (precision, digits);
              arg = Qnil;
            }
          else if (std::fabs (x) < 0x1p64)
            {
              bool negative = x <= -1;
              uintmax_t u = uintmax_t (std::fabs (x));
              len = print_integer (text, negative ? '-' : flag_sign (spec), u, base,
                                   conv == 'X', spec.sharp, prec);
              arg = Qnil;
            }
          else
            arg = double_to_integer (x);
        }
      if (FIXNUMP (arg))
        {
          intmax_t v = XFIXNUM (arg);
          bool negative = v < 0;
          uintmax_t u = negative ? -uintmax_t (v) : uintmax_t (v);
          if (negative && conv != 'd' && binary_as_unsigned)
            {
              // The value's two's complement in the fixnum width.
              u = uintmax_t (v) & ((UINTMAX_C (1) << FIXNUM_BITS) - 1);
              negative = false;
            }
          len = print_integer (text, negative ? '-' : flag_sign (spec), u, base, conv == 'X',
                               spec.sharp, prec);
        }
      else if (BIGNUMP (arg))
        {
          ptrdiff_t size = bignum_bufsize (arg, base);
          len = bignum_to_c_string (text.reserve (size), size, arg, conv == 'X' ? -base : base);
          bool negative = text.data ()[0] == '-';
          if (!negative && flag_sign (spec))
            prefix[prefixlen++] = flag_sign (spec);
          if (spec.sharp && base == 16)
            {
              prefix[prefixlen++] = '0';
              prefix[prefixlen++] = char (conv);
            }
          // At least PRECISION digits, as for a fixnum; the sign is no digit.
          intmax_t digits = len - negative;
          prec_used = precision < 0 ? -1 : std::min (precision, digits);
        }
    }

  // Precision beyond what the printed text honours: leading zeros for
  // integers, trailing zeros for floats when the text ends in a digit (and,
  // for %g, only with # and a decimal point, as %g drops trailing zeros).
  const char *t = text.data ();
  intmax_t excess = precision >= 0 && prec_used >= 0 ? precision - prec_used : 0;
  intmax_t leading = 0, trailing = 0;
  if (float_conv)
    {
      if (excess > 0 && len > 0 && '0' <= t[len - 1] && t[len - 1] <= '9'
          && (conv != 'g' || (spec.sharp && memchr (t, '.', size_t (len)))))
        trailing = excess;
    }
  else
    leading = excess;

  // The sign and a following 0x stay in front of any zeros added.
  ptrdiff_t beglen = len > 0 && (t[0] == '-' || t[0] == '+' || t[0] == ' ');
  if (len - beglen >= 2 && t[beglen] == '0' && (t[beglen + 1] == 'x' || t[beglen + 1] == 'X'))
    beglen += 2;

  intmax_t numwidth;
  if (__builtin_add_overflow (prefixlen + len, leading + trailing, &numwidth))
    string_overflow ();
  intmax_t padding = spec.width > numwidth ? spec.width - numwidth : 0;
  auto is_hex = [] (char c) {
    return ('0' <= c && c <= '9') || ('a' <= c && c <= 'f') || ('A' <= c && c <= 'F');
  };
  if (spec.zero && beglen < len && is_hex (t[beglen]))
    {
      leading += padding;
      padding = 0;
    }
  if (spec.sharp && conv == 'o' && leading == 0 && !(beglen < len && t[beglen] == '0'))
    {
      leading = 1;
      if (padding > 0)
        padding--;
    }

  // With trailing zeros, an exponent stays after them.
  ptrdiff_t mid_end = len;
  if (trailing > 0 && conv != 'f')
    if (const void *e = memchr (t + beglen, 'e', size_t (len - beglen)))
      mid_end = static_cast<const char *> (e) - t;

  intmax_t total;
  if (__builtin_add_overflow (prefixlen + len, leading + trailing, &total)
      || __builtin_add_overflow (total, padding, &total) || total > STRING_BYTES_BOUND)
    string_overflow ();
  char *o = out.room (ptrdiff_t (total));
  // The usual directive adds nothing around the printed number.
  if (padding == 0 && prefixlen == 0 && leading == 0 && trailing == 0)
    {
      memcpy (o, t, size_t (len));
      out.commit (ptrdiff_t (total));
      return;
    }
  if (!spec.minus)
    o = static_cast<char *> (memset (o, ' ', size_t (padding))) + padding;
  o = static_cast<char *> (memcpy (o, t, size_t (beglen))) + beglen;
  o = static_cast<char *> (memcpy (o, prefix, size_t (prefixlen))) + prefixlen;
  o = static_cast<char *> (memset (o, '0', size_t (leading))) + leading;
  o = static_cast<char *> (memcpy (o, t + beglen, size_t (mid_end - beglen))) + (mid_end - beglen);
  o = static_cast<char *> (memset (o, '0', size_t (trailing))) + trailing;
  o = static_cast<char *> (memcpy (o, t + mid_end, size_t (len - mid_end))) + (len - mid_end);
  if (spec.minus)
    memset (o, ' ', size_t (padding));
  out.commit (ptrdiff_t (total));
}

// ---- Characters of multibyte text ----

// Bytes of the character at P (before END) of multibyte text: a stray
// byte, which only broken text has, counts as a character of its own, so
// that no byte of the text is skipped or read twice.
int
char_length (const unsigned char *p, const unsigned char *end)
{
  int len = multibyte_length (p, end);
  return len ? len : 1;
}

// Characters in the NBYTES bytes at P, stray bytes counting one each.
ptrdiff_t
count_chars (const unsigned char *p, ptrdiff_t nbytes)
{
  ptrdiff_t n = 0;
  for (const unsigned char *end = p + nbytes; p < end; n++)
    p += char_length (p, end);
  return n;
}

// ---- The formatter ----

class formatter
{
public:
  formatter (ptrdiff_t nargs, lisp_value *args, bool message);
  lisp_value run ();

private:
  void directive (const unsigned char *&p);
  void format_string_arg (const directive_spec &spec, lisp_value arg, ptrdiff_t dir_start);
  void plain_char (const unsigned char *&p);
  void need_multibyte ();
  void mark_discard (ptrdiff_t from, ptrdiff_t to, format_discard what);
  void carry_properties (lisp_value result);

  lisp_value *args_;
  ptrdiff_t nargs_;
  lisp_value format_;
  // The format string's bytes: converting an argument may run Lisp, which
  // may move or even change the string's data.
  held_bytes fmt_copy_;
  const unsigned char *fmt_;
  const unsigned char *fmt_end_;
  bool fmt_multibyte_;
  bool fmt_props_;

  // The quoting style for format-message: curve, straight or neither.
  bool curve_ = false;
  bool straight_ = false;

  format_output out_;
  ptrdiff_t nchars_ = 0;      // characters in the result so far
  bool multibyte_;            // the result is multibyte
  bool changed_ = false;      // the result differs from the format string
  bool maybe_combined_ = false;  // bytes of adjacent pieces may form one character
  ptrdiff_t argn_ = 0;        // index of the last argument consumed
  lisp_value whole_ = Qnil;   // the result, when "%s" alone gives it at once

  // Property bookkeeping, kept only when some text carries properties.
  // The three arrays are freed by the binding stack, which also shows the
  // converted arguments to the collector.
  bool carry_props_ = false;
  format_directive *dirs_ = nullptr;
  lisp_value *dir_args_ = nullptr;
  ptrdiff_t ndirs_ = 0;
  unsigned char *discard_ = nullptr;
};

// FORMAT, which must be a string.
static lisp_value
checked_format (lisp_value format)
{
  CHECK_STRING (format);
  return format;
}

formatter::formatter (ptrdiff_t nargs, lisp_value *args, bool message)
  : args_ (args), nargs_ (nargs), format_ (checked_format (args[0])), fmt_copy_ (format_)
{
  ptrdiff_t nbytes = fmt_copy_.size ();
  fmt_ = fmt_copy_.data ();
  fmt_end_ = fmt_ + nbytes;
  fmt_multibyte_ = STRING_MULTIBYTE (format_);
  fmt_props_ = XSTRING (format_)->props != nullptr;
  multibyte_ = fmt_multibyte_;
  carry_props_ = fmt_props_;
  for (ptrdiff_t i = 1; i < nargs; i++)
    {
      lisp_value a = args[i];
      if (STRINGP (a))
        multibyte_ |= STRING_MULTIBYTE (a);
      else if (SYMBOLP (a))
        a = SYMBOL_NAME (a);
      if (STRINGP (a))
        carry_props_ |= XSTRING (a)->props != nullptr;
    }
  if (message)
    {
      lisp_value style = Ftext_quoting_style ();
      curve_ = EQ (style, Qcurve);
      straight_ = EQ (style, Qstraight);
    }
  if (carry_props_)
    {
      // Every directive takes at least two bytes.
      ptrdiff_t ndirs = nbytes / 2 + 1;
      dir_args_ = static_cast<lisp_value *> (xnmalloc (ndirs, sizeof *dir_args_));
      for (ptrdiff_t i = 0; i < ndirs; i++)
        dir_args_[i] = Qnil;
      record_unwind_protect_array (dir_args_, ndirs);
      dirs_ = static_cast<format_directive *> (xnmalloc (ndirs, sizeof *dirs_));
      record_unwind_protect_ptr (xfree, dirs_);
      discard_ = static_cast<unsigned char *> (xzalloc (size_t (nbytes) + 1));
      record_unwind_protect_ptr (xfree, discard_);
    }
}

void
formatter::need_multibyte ()
{
  if (!multibyte_)
    {
      out_.to_multibyte ();
      multibyte_ = true;
    }
}

void
formatter::mark_discard (ptrdiff_t from, ptrdiff_t to, format_discard what)
{
  if (carry_props_)
    memset (discard_ + from, what, size_t (to - from));
}

lisp_value
formatter::run ()
{
  for (const unsigned char *p = fmt_; p < fmt_end_;)
    {
      if (*p == '%')
        {
          directive (p);
          if (!NILP (whole_))
            return whole_;
        }
      else
        plain_char (p);
    }

  if (!changed_)
    return format_;
  ptrdiff_t nbytes = out_.used ();
  ptrdiff_t nchars = nchars_;
  if (maybe_combined_)
    nchars = count_chars (reinterpret_cast<const unsigned char *> (out_.data ()), nbytes);
  lisp_value result = make_specified_string (out_.data (), nchars, nbytes, multibyte_);
  if (carry_props_)
    carry_properties (result);
  return result;
}

// A character of the format string outside directives.
void
formatter::plain_char (const unsigned char *&p)
{
  unsigned char c = *p;
  ptrdiff_t at = p - fmt_;
  if ((curve_ || straight_) && (c == '`' || c == '\''))
    {
      if (curve_)
        {
          need_multibyte ();
          // U+2018 and U+2019, the curved single quotation marks.
          char q[3] = { char (0xE2), char (0x80), char (c == '`' ? 0x98 : 0x99) };
          out_.put (q, 3);
          changed_ = true;
        }
      else
        {
          out_.put ('\'');
          changed_ |= c == '`';
        }
      p++;
    }
  else if (fmt_multibyte_)
    {
      ptrdiff_t len = char_length (p, fmt_end_);
      if (!CHAR_HEAD_P (c) && out_.last_byte () >= 0x80)
        maybe_combined_ = true;
      out_.put (reinterpret_cast<const char *> (p), len);
      mark_discard (at + 1, at + len, FORMAT_CONTINUATION);
      p += len;
    }
  else if (multibyte_ && c >= 0x80)
    {
      char *q = out_.room (2);
      q[0] = char (0xC0 | ((c >> 6) & 1));
      q[1] = char (0x80 | (c & 0x3F));
      out_.commit (2);
      changed_ = true;
      p++;
    }
  else
    {
      out_.put (char (c));
      p++;
    }
  nchars_++;
}

// A directive starting at the '%' at P; P moves past it.
void
formatter::directive (const unsigned char *&p)
{
  ptrdiff_t dir_start = p - fmt_;
  directive_spec spec;
  p++;

  // A field number: digits followed by '$'.  Digits without '$' are read
  // again below, as flags and width.
  if (p < fmt_end_ && '0' <= *p && *p <= '9')
    {
      const unsigned char *q = p;
      intmax_t num = read_digits (&q, fmt_end_);
      if (q < fmt_end_ && *q == '$')
        {
          argn_ = num - 1;
          p = q + 1;
        }
    }
  for (; p < fmt_end_; p++)
    {
      if (*p == '-')
        spec.minus = true;
      else if (*p == '+')
        spec.plus = true;
      else if (*p == ' ')
        spec.space = true;
      else if (*p == '#')
        spec.sharp = true;
      else if (*p == '0')
        spec.zero = true;
      else
        break;
    }
  spec.space &= !spec.plus;
  spec.zero &= !spec.minus;
  spec.width = read_digits (&p, fmt_end_);
  if (spec.width > STRING_BYTES_BOUND)
    string_overflow ();
  if (p < fmt_end_ && *p == '.')
    {
      p++;
      spec.precision = read_digits (&p, fmt_end_);
    }
  if (p >= fmt_end_)
    error ("Format string ends in middle of format specifier");
  int conv_len = fmt_multibyte_ ? char_length (p, fmt_end_) : 1;
  spec.conversion = conv_len > 1 ? STRING_CHAR (p) : *p;
  p += conv_len;
  changed_ = true;

  if (spec.conversion == '%')
    {
      // Everything but the final '%' is dropped.
      mark_discard (dir_start, p - fmt_ - 1, FORMAT_DIRECTIVE);
      out_.put ('%');
      nchars_++;
      return;
    }
  mark_discard (dir_start, p - fmt_, FORMAT_DIRECTIVE);

  if (argn_ >= nargs_ - 1)
    error ("Not enough arguments for format string");
  lisp_value arg = args_[++argn_];

  // Conversions that turn the argument into text to copy.
  if (spec.conversion == 'S'
      || (spec.conversion == 's' && !STRINGP (arg) && !SYMBOLP (arg)))
    {
      arg = Fprin1_to_string (arg, spec.conversion == 's' ? Qt : Qnil, Qnil);
      spec.conversion = 's';
    }
  else if (spec.conversion == 'c' && FIXNUMP (arg) && !ASCII_CHAR_P (XFIXNUM (arg)))
    {
      CHECK_CHARACTER (arg);
      unsigned char str[MAX_MULTIBYTE_LENGTH];
      int len = CHAR_STRING (int (XFIXNUM (arg)), str);
      arg = make_multibyte_string (reinterpret_cast<char *> (str), 1, len);
      spec.conversion = 's';
    }
  if (spec.conversion == 'c')
    spec.zero = false;
  if (SYMBOLP (arg))
    arg = SYMBOL_NAME (arg);

  if (spec.conversion == 's')
    {
      format_string_arg (spec, arg, dir_start);
      return;
    }

  if (!strchr ("cdefgioxX", spec.conversion) || spec.conversion == 0)
    {
      if (!fmt_multibyte_ && spec.conversion >= 0x80)
        error ("Invalid format operation char #o%03o", unsigned (spec.conversion));
      error ("Invalid format operation %%%c", spec.conversion);
    }
  if (!(FIXNUMP (arg) || ((BIGNUMP (arg) || FLOATP (arg)) && spec.conversion != 'c')))
    error ("Format specifier doesn't match argument type");

  ptrdiff_t before = out_.used ();
  format_number (out_, spec, arg);
  ptrdiff_t nbytes = out_.used () - before;
  if (carry_props_)
    {
      dir_args_[ndirs_] = arg;
      dirs_[ndirs_++] = { nchars_, nchars_ + nbytes, dir_start, false };
    }
  nchars_ += nbytes;
}

// Copy the text ARG of a %s directive, padded to the width in columns and
// cut to the precision in columns.
void
formatter::format_string_arg (const directive_spec &spec, lisp_value arg, ptrdiff_t dir_start)
{
  // "%s" alone gives the argument itself.
  if (fmt_end_ - fmt_ == 2 && !fmt_props_)
    {
      whole_ = arg;
      return;
    }

  ptrdiff_t nch = SCHARS (arg), nby = SBYTES (arg), columns = 0;
  if (spec.precision == 0)
    nch = nby = 0;
  else if (spec.precision > 0 || spec.width > 0)
    {
      ptrdiff_t pch = nch, pby = nby;
      columns = lisp_string_width (arg, 0, nch, spec.precision > 0 ? spec.precision : -1,
                                   &pch, &pby, false);
      if (spec.precision > 0)
        nch = pch, nby = pby;
    }
  bool arg_multibyte = STRING_MULTIBYTE (arg);
  if (arg_multibyte)
    need_multibyte ();
  ptrdiff_t padding = spec.width > columns ? ptrdiff_t (spec.width - columns) : 0;

  // Properties of the format string over this directive start before its
  // left padding; otherwise the argument's own begin after it.
  ptrdiff_t start = nchars_;
  if (!spec.minus)
    {
      out_.fill (' ', padding);
      nchars_ += padding;
    }
  if (!fmt_props_)
    start = nchars_;
  const unsigned char *src = SDATA (arg);
  if (multibyte_ && !arg_multibyte)
    {
      ptrdiff_t size = count_size_as_multibyte (src, nby);
      char *q = out_.room (size);
      str_to_multibyte (reinterpret_cast<unsigned char *> (q), src, nby);
      out_.commit (size);
    }
  else
    {
      if (multibyte_ && nby > 0 && !CHAR_HEAD_P (src[0]) && out_.last_byte () >= 0x80)
        maybe_combined_ = true;
      out_.put (reinterpret_cast<const char *> (src), nby);
    }
  nchars_ += nch;
  if (spec.minus)
    {
      out_.fill (' ', padding);
      nchars_ += padding;
    }
  if (carry_props_)
    {
      dir_args_[ndirs_] = arg;
      dirs_[ndirs_++] = { start, nchars_, dir_start, XSTRING (arg)->props != nullptr };
    }
}

// ---- Carrying text properties ----

// Give RESULT the properties of the format string, moved to where its text
// landed, and those of each argument over that argument's output.
void
formatter::carry_properties (lisp_value result)
{
  if (fmt_props_)
    {
      lisp_value props = text_property_list (format_, make_fixnum (0),
                                             make_fixnum (SCHARS (format_)), Qnil);
      if (!NILP (props))
        {
          // The runs come last first; the walk needs them in order.
          props = Fnreverse (props);
          format_position_map map (discard_, fmt_end_ - fmt_, dirs_, ndirs_);
          for (lisp_value tail = props; CONSP (tail); tail = XCDR (tail))
            {
              lisp_value item = XCAR (tail);
              XSETCAR (item, make_fixnum (map.translate (XFIXNUM (XCAR (item)))));
              lisp_value end = XCDR (item);
              XSETCAR (end, make_fixnum (map.translate (XFIXNUM (XCAR (end)))));
            }
          add_text_properties_from_list (result, props, make_fixnum (0));
        }
    }

  for (ptrdiff_t i = 0; i < ndirs_; i++)
    {
      const format_directive &d = dirs_[i];
      if (!d.intervals)
        continue;
      lisp_value arg = dir_args_[i];
      lisp_value len = make_fixnum (SCHARS (arg));
      lisp_value props = text_property_list (arg, make_fixnum (0), len, Qnil);
      props = extend_property_ranges (props, len, make_fixnum (d.end - d.start));
      // Adjacent pieces must not share one composition object.
      if (i > 0)
        make_composition_value_copy (props);
      add_text_properties_from_list (result, props, make_fixnum (d.start));
    }
}

} // namespace

ptrdiff_t
format_position_map::translate (ptrdiff_t position)
{
  for (; position_ < position && byte_ < nbytes_; byte_++)
    {
      switch (discard_[byte_])
        {
        case FORMAT_COPIED:
          position_++;
          translated_++;
          break;
        case FORMAT_DIRECTIVE:
          position_++;
          // The directive's first byte stands for its whole output.
          if (dir_ < ndirs_ && byte_ >= dirs_[dir_].fbeg
              && translated_ == dirs_[dir_].start)
            {
              translated_ = dirs_[dir_].end;
              dir_++;
            }
          break;
        default:
          break;
        }
    }
  return translated_;
}

lisp_value
styled_format (ptrdiff_t nargs, lisp_value *args, bool message)
{
  specpdl_ref count = SPECPDL_INDEX ();
  formatter f (nargs, args, message);
  return unbind_to (count, f.run ());
}

// ---- Primitives ----

DEFUN ("format", Fformat, Sformat, 1, MANY, 0,
       doc: /* Format a string out of a format-string and arguments.
The first argument is a format control string.
The other arguments are substituted into it to make the result, a string.

The format control string may contain %-sequences meaning to substitute
the next available argument, or the argument explicitly specified:

%s means produce a string argument.  Actually, produces any object with `princ'.
%d means produce as signed number in decimal.
%o means produce a number in octal.
%x means produce a number in hex.
%X is like %x, but uses upper case.
%e means produce a number in exponential notation.
%f means produce a number in decimal-point notation.
%g means produce a number in exponential notation if the exponent would be
   less than -4 or greater than or equal to the precision (default: 6);
   otherwise it produces in decimal-point notation.
%c means produce a number as a single character.
%S means produce any object as an s-expression (using `prin1').

The argument used for %d, %o, %x, %e, %f, %g or %c must be a number.
%o, %x, and %X print a negative fixnum as unsigned when
`binary-as-unsigned' is non-nil.
Use %% to put a single % into the output.

A %-sequence other than %% may contain optional field number, flag,
width, and precision specifiers, as follows:

  %<field><flags><width><precision>character

where field is [0-9]+ followed by a literal dollar "$", flags is
[+ #0-]+, width is [0-9]+, and precision is a literal period "."
followed by [0-9]+.

If a %-sequence is numbered with a field with positive value N, the
Nth argument is substituted instead of the next one.  A format can
contain either numbered or unnumbered %-sequences but not both, except
that %% can be mixed with numbered %-sequences.

The + flag character inserts a + before any nonnegative number, while a
space inserts a space before any nonnegative number; these flags
affect only numeric %-sequences, and the + flag takes precedence.
The - and 0 flags affect the width specifier, as described below.

The # flag means to use an alternate display form for %o, %x, %X, %e,
%f, and %g sequences: for %o, it ensures that the result begins with
"0"; for %x and %X, it prefixes nonzero results with "0x" or "0X";
for %e and %f, it causes a decimal point to be included even if the
precision is zero; for %g, it causes a decimal point to be
included even if the precision is zero, and also forces trailing
zeros after the decimal point to be left in place.

The width specifier supplies a lower limit for the length of the
printed representation.  The padding, if any, normally goes on the
left, but it goes on the right if the - flag is present.  The padding
character is normally a space, but it is 0 if the 0 flag is present.
The 0 flag is ignored if the - flag is present, or the format sequence
is something other than %d, %o, %x, %e, %f, and %g.

For %e and %f sequences, the number after the "." in the precision
specifier says how many decimal places to show; if zero, the decimal
point itself is omitted.  For %g, the precision specifies how many
significant digits to print; zero or omitted are treated as 1.
For %s and %S, the precision specifier truncates the string to the
given width.

Text properties, if any, are copied from the format-string to the
produced text.

usage: (format STRING &rest OBJECTS)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  return styled_format (nargs, args, false);
}

DEFUN ("format-message", Fformat_message, Sformat_message, 1, MANY, 0,
       doc: /* Format a string out of a format-string and arguments.
The first argument is a format control string.
The other arguments are substituted into it to make the result, a string.

This acts like `format', except it also replaces each grave accent (\\=`)
by a left quote, and each apostrophe (\\=') by a right quote.  The left
and right quote replacement characters are specified by
`text-quoting-style'.

usage: (format-message STRING &rest OBJECTS)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  return styled_format (nargs, args, true);
}

DEFUN ("message", Fmessage, Smessage, 1, MANY, 0,
       doc: /* Display a message at the bottom of the screen.
The message also goes into the `*Messages*' buffer, if `message-log-max'
is non-nil.  (In keyboard macros, that's all it does.)
Return the message.

In batch mode, the message is printed to the standard error stream,
followed by a newline.

The first argument is a format control string, and the rest are data
to be formatted under control of the string.  Percent sign (%), grave
accent (\\=`) and apostrophe (\\=') are special in the format; see
`format-message' for details.

If the first argument is nil or the empty string, the function clears
any existing message; this lets the minibuffer contents show.

usage: (message FORMAT-STRING &rest ARGS)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  if (NILP (args[0]) || (STRINGP (args[0]) && SBYTES (args[0]) == 0))
    {
      message1 (nullptr);
      return args[0];
    }
  lisp_value val = Fformat_message (nargs, args);
  message3 (val);
  return val;
}

DEFUN ("message-box", Fmessage_box, Smessage_box, 1, MANY, 0,
       doc: /* Display a message, in a dialog box if possible.
If a dialog box is not available, use the echo area.
The first argument is a format control string, and the rest are data
to be formatted under control of the string.  See `format-message' for
details.

If the first argument is nil or the empty string, clear any existing
message; let the minibuffer contents show.

usage: (message-box FORMAT-STRING &rest ARGS)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  if (NILP (args[0]))
    {
      message1 (nullptr);
      return Qnil;
    }
  lisp_value val = Fformat_message (nargs, args);
  // Without a dialog the message goes to the echo area.
  if (NILP (Ffboundp (Qx_popup_dialog)))
    {
      message3 (val);
      return val;
    }
  lisp_value contents = list2 (val, Fcons (build_string ("OK"), Qt));
  call3 (Qx_popup_dialog, Qt, contents, Qt);
  return val;
}

DEFUN ("message-or-box", Fmessage_or_box, Smessage_or_box, 1, MANY, 0,
       doc: /* Display a message in a dialog box or in the echo area.
If this command was invoked with the mouse, use a dialog box if
`use-dialog-box' is non-nil.
Otherwise, use the echo area.
The first argument is a format control string, and the rest are data
to be formatted under control of the string.  See `format-message' for
details.

If the first argument is nil or the empty string, clear any existing
message; let the minibuffer contents show.

usage: (message-or-box FORMAT-STRING &rest ARGS)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  lisp_value event = value_or_nil (Qlast_nonmenu_event);
  if ((NILP (event) || CONSP (event)) && !NILP (value_or_nil (Quse_dialog_box)))
    return Fmessage_box (nargs, args);
  return Fmessage (nargs, args);
}

DEFUN ("current-message", Fcurrent_message, Scurrent_message, 0, 0, 0,
       doc: /* Return the string currently displayed in the echo area, or nil if none.  */)
  (void)
{
  return current_message ();
}

DEFUN ("propertize", Fpropertize, Spropertize, 1, MANY, 0,
       doc: /* Return a copy of STRING with text properties added.
First argument is the string to copy.
Remaining arguments form a sequence of PROPERTY VALUE pairs for text
properties to add to the result.
usage: (propertize STRING &rest PROPERTIES)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  // Properties must come in pairs.
  if ((nargs & 1) == 0)
    xsignal2 (Qwrong_number_of_arguments, Qpropertize, make_fixnum (nargs));
  CHECK_STRING (args[0]);
  lisp_value string = Fcopy_sequence (args[0]);
  lisp_value properties = Qnil;
  for (ptrdiff_t i = 1; i < nargs; i += 2)
    properties = Fcons (args[i], Fcons (args[i + 1], properties));
  Fadd_text_properties (make_fixnum (0), make_fixnum (SCHARS (string)), properties, string);
  return string;
}

DEFUN ("ngettext", Fngettext, Sngettext, 3, 3, 0,
       doc: /* Return the translation of MSGID (plural MSGID-PLURAL) depending on N.
MSGID is the singular form of the string to be converted;
use it as the key for the search in the translation catalog.
MSGID-PLURAL is the plural form.  Use N to select the proper translation.
If no message catalog is found, MSGID is returned if N is equal to 1,
otherwise MSGID-PLURAL.  */)
  (lisp_value msgid, lisp_value msgid_plural, lisp_value n)
{
  CHECK_STRING (msgid);
  CHECK_STRING (msgid_plural);
  CHECK_INTEGER (n);
  return BASE_EQ (n, make_fixnum (1)) ? msgid : msgid_plural;
}

// ---- Registration ----

void
syms_of_editfns_format (void)
{
  DEFSYM (Qpropertize, "propertize");
  DEFSYM (Qx_popup_dialog, "x-popup-dialog");
  DEFSYM (Qlast_nonmenu_event, "last-nonmenu-event");
  DEFSYM (Quse_dialog_box, "use-dialog-box");
  DEFSYM (Qcurve, "curve");

  defsubr (&Sformat);
  defsubr (&Sformat_message);
  defsubr (&Smessage);
  defsubr (&Smessage_box);
  defsubr (&Smessage_or_box);
  defsubr (&Scurrent_message);
  defsubr (&Spropertize);
  defsubr (&Sngettext);

  DEFVAR_BOOL ("binary-as-unsigned", binary_as_unsigned,
               doc: /* Non-nil means `format' %x, %X and %o treat fixnums as unsigned.
A negative fixnum is then printed as its two's complement in the fixnum
width.  Nil, the default, prints the sign and the absolute value, so
that (format "%x" -255) gives "-ff".  */);
  binary_as_unsigned = false;
}
