// Strings: conversion between character and byte indices with a one-entry
// cache, comparison in several orders, edit distance, substrings, search,
// and conversion between the unibyte and multibyte representations.

#include "lisp_library/fns_string.h"

#include <algorithm>
#include <utility>

#include "portability/byte_string.h"
#include "characters/character.h"
#include "portability/filevercmp.h"
#include "lisp_objects/pdumper.h"
#include "buffers/textprop.h"

// ---- Small helpers ----

static inline lisp_value
bool_value (bool b)
{
  return b ? Qt : Qnil;
}

// STRING, or the name of a symbol.
static lisp_value
string_or_symbol_name (lisp_value x)
{
  if (SYMBOLP (x))
    return SYMBOL_NAME (x);
  CHECK_STRING (x);
  return x;
}

// A block from xnmalloc that is freed when its holder goes out of scope,
// also when a signal unwinds through it.
template <typename T>
struct heap_array
{
  T *p = nullptr;
  explicit heap_array (ptrdiff_t n)
    : p (n > 0 ? static_cast<T *> (xnmalloc (n, sizeof (T))) : nullptr) {}
  ~heap_array () { xfree (p); }
  heap_array (const heap_array &) = delete;
  heap_array &operator= (const heap_array &) = delete;
};

// ---- Character and byte indices ----

// The last conversion: the string (a root, so it cannot be freed while it
// is here) and one character index of it with its byte index.
static lisp_value string_char_byte_cache_string;
static ptrdiff_t string_char_byte_cache_charpos;
static ptrdiff_t string_char_byte_cache_bytepos;

int64_t string_index_bytes_walked;

void
clear_string_char_byte_cache (void)
{
  string_char_byte_cache_string = Qnil;
}

// Walk multibyte STRING from the nearest known position (its start, its
// end or the cached pair) to TARGET, a character index when BY_CHAR and a
// byte index otherwise.  Cache and return the (character, byte) pair reached.
static std::pair<ptrdiff_t, ptrdiff_t>
string_walk_to (lisp_value string, ptrdiff_t target, bool by_char)
{
  ptrdiff_t below = 0, below_byte = 0;
  ptrdiff_t above = SCHARS (string), above_byte = SBYTES (string);
  if (BASE_EQ (string, string_char_byte_cache_string))
    {
      ptrdiff_t cached = (by_char ? string_char_byte_cache_charpos
                          : string_char_byte_cache_bytepos);
      if (cached < target)
        {
          below = string_char_byte_cache_charpos;
          below_byte = string_char_byte_cache_bytepos;
        }
      else
        {
          above = string_char_byte_cache_charpos;
          above_byte = string_char_byte_cache_bytepos;
        }
    }

  const unsigned char *data = SDATA (string);
  ptrdiff_t i, i_byte, start_byte;
  auto pos = [&] { return by_char ? i : i_byte; };
  if (target - (by_char ? below : below_byte) < (by_char ? above : above_byte) - target)
    {
      i = below;
      i_byte = start_byte = below_byte;
      while (pos () < target)
        {
          i_byte += BYTES_BY_CHAR_HEAD (data[i_byte]);
          i++;
        }
    }
  else
    {
      i = above;
      i_byte = start_byte = above_byte;
      while (pos () > target)
        {
          do
            i_byte--;
          while (TRAILING_CODE_P (data[i_byte]));
          i--;
        }
    }
  string_index_bytes_walked += i_byte > start_byte ? i_byte - start_byte : start_byte - i_byte;

  string_char_byte_cache_string = string;
  string_char_byte_cache_charpos = i;
  string_char_byte_cache_bytepos = i_byte;
  return { i, i_byte };
}

ptrdiff_t
string_char_to_byte (lisp_value string, ptrdiff_t char_index)
{
  if (SCHARS (string) == SBYTES (string))
    return char_index;
  return string_walk_to (string, char_index, true).second;
}

ptrdiff_t
string_byte_to_char (lisp_value string, ptrdiff_t byte_index)
{
  if (SCHARS (string) == SBYTES (string))
    return byte_index;
  return string_walk_to (string, byte_index, false).first;
}

// ---- Equality and order ----

DEFUN ("string-equal", Fstring_equal, Sstring_equal, 2, 2, 0,
       doc: /* Return t if two strings have identical contents.
Case is significant, but text properties are ignored.
Symbols are also allowed; their print names are used instead.  */)
  (lisp_value s1, lisp_value s2)
{
  s1 = string_or_symbol_name (s1);
  s2 = string_or_symbol_name (s2);
  return bool_value (SCHARS (s1) == SCHARS (s2) && SBYTES (s1) == SBYTES (s2)
                     && memcmp (SDATA (s1), SDATA (s2), SBYTES (s1)) == 0);
}

// The offset of the first byte where the N bytes at A and B differ, or N.
static ptrdiff_t
first_difference (const unsigned char *a, const unsigned char *b, ptrdiff_t n)
{
  ptrdiff_t i = 0;
  for (; i + 8 <= n; i += 8)
    {
      uint64_t wa, wb;
      memcpy (&wa, a + i, 8);
      memcpy (&wb, b + i, 8);
      if (wa != wb)
        return i + __builtin_ctzll (wa ^ wb) / 8;   // little-endian words
    }
  while (i < n && a[i] == b[i])
    i++;
  return i;
}

// The order of string-lessp: character codes, the bytes of a unibyte
// string counting as 0-255.  Negative, zero or positive.
static int
string_order (lisp_value string1, lisp_value string2)
{
  ptrdiff_t n1 = SCHARS (string1), n2 = SCHARS (string2);
  const unsigned char *p1 = SDATA (string1), *p2 = SDATA (string2);
  // Whether each holds characters beyond ASCII in multibyte form.
  bool wide1 = STRING_MULTIBYTE (string1) && n1 != SBYTES (string1);
  bool wide2 = STRING_MULTIBYTE (string2) && n2 != SBYTES (string2);

  if (!wide1 && !wide2)
    {
      // Bytes are character codes on both sides.
      int r = memcmp (p1, p2, std::min (n1, n2));
      if (r != 0)
        return r < 0 ? -1 : 1;
    }
  else if (STRING_MULTIBYTE (string1) && STRING_MULTIBYTE (string2))
    {
      ptrdiff_t b1 = SBYTES (string1), b2 = SBYTES (string2);
      ptrdiff_t common = std::min (b1, b2);
      ptrdiff_t i = first_difference (p1, p2, common);
      if (i == common)
        return b1 < b2 ? -1 : b1 > b2 ? 1 : 0;
      // Equal bytes before I put a character boundary at the same place in
      // both strings; the differing characters start there.
      while (i > 0 && TRAILING_CODE_P (p1[i]))
        i--;
      int len;
      int c1 = string_char (p1 + i, &len);
      int c2 = string_char (p2 + i, &len);
      return c1 < c2 ? -1 : 1;
    }
  else
    {
      // One unibyte, one multibyte with characters beyond ASCII.
      const unsigned char *end1 = p1 + SBYTES (string1), *end2 = p2 + SBYTES (string2);
      bool m1 = STRING_MULTIBYTE (string1);
      while (p1 < end1 && p2 < end2)
        {
          int c1, c2, len;
          if (m1)
            {
              c1 = string_char (p1, &len);
              p1 += len;
              c2 = *p2++;
            }
          else
            {
              c1 = *p1++;
              c2 = string_char (p2, &len);
              p2 += len;
            }
          if (c1 != c2)
            return c1 < c2 ? -1 : 1;
        }
    }
  return n1 < n2 ? -1 : n1 > n2 ? 1 : 0;
}

DEFUN ("string-lessp", Fstring_lessp, Sstring_lessp, 2, 2, 0,
       doc: /* Return non-nil if STRING1 is less than STRING2 in lexicographic order.
Case is significant.  Symbols are also allowed; their print names are
used instead.  */)
  (lisp_value string1, lisp_value string2)
{
  string1 = string_or_symbol_name (string1);
  string2 = string_or_symbol_name (string2);
  return bool_value (string_order (string1, string2) < 0);
}

DEFUN ("string-collate-lessp", Fstring_collate_lessp, Sstring_collate_lessp, 2, 4, 0,
       doc: /* Return t if first arg string is less than second in collation order.
This system collates by character codes: LOCALE and IGNORE-CASE are
accepted and ignored, and the result is that of `string-lessp'.  */)
  (lisp_value s1, lisp_value s2, lisp_value locale, lisp_value ignore_case)
{
  return Fstring_lessp (s1, s2);
}

DEFUN ("string-collate-equalp", Fstring_collate_equalp, Sstring_collate_equalp, 2, 4, 0,
       doc: /* Return t if two strings have identical contents in collation order.
This system collates by character codes: LOCALE and IGNORE-CASE are
accepted and ignored, and the result is that of `string-equal'.  */)
  (lisp_value s1, lisp_value s2, lisp_value locale, lisp_value ignore_case)
{
  return Fstring_equal (s1, s2);
}

DEFUN ("string-version-lessp", Fstring_version_lessp, Sstring_version_lessp, 2, 2, 0,
       doc: /* Return non-nil if S1 is less than S2, as version strings.
Sequences of digits are compared as numbers, so "foo2.png" comes before
"foo12.png".  Case is significant.  Symbols are also allowed; their
print names are used instead.  */)
  (lisp_value string1, lisp_value string2)
{
  string1 = string_or_symbol_name (string1);
  string2 = string_or_symbol_name (string2);
  return bool_value (filenvercmp (SSDATA (string1), SBYTES (string1),
                                  SSDATA (string2), SBYTES (string2)) < 0);
}

// ---- Ranges ----

void
validate_subarray (lisp_value array, lisp_value from, lisp_value to, ptrdiff_t size,
                   ptrdiff_t *ifrom, ptrdiff_t *ito)
{
  intmax_t f, t;
  if (FIXNUMP (from))
    {
      f = XFIXNUM (from);
      if (f < 0)
        f += size;
    }
  else if (NILP (from))
    f = 0;
  else
    wrong_type_argument (Qintegerp, from);

  if (FIXNUMP (to))
    {
      t = XFIXNUM (to);
      if (t < 0)
        t += size;
    }
  else if (NILP (to))
    t = size;
  else
    wrong_type_argument (Qintegerp, to);

  if (!(0 <= f && f <= t && t <= size))
    args_out_of_range_3 (array, from, to);
  *ifrom = f;
  *ito = t;
}

DEFUN ("compare-strings", Fcompare_strings, Scompare_strings, 6, 7, 0,
       doc: /* Compare the contents of two strings, converting to multibyte if needed.
The arguments START1, END1, START2, and END2, if non-nil, are
positions specifying which parts of STR1 or STR2 to compare.  In
string STR1, compare the part between START1 (inclusive) and END1
\(exclusive).  If START1 is nil, it defaults to 0, the beginning of
the string; if END1 is nil, it defaults to the length of the string.
Likewise, in string STR2, compare the part between START2 and END2.
Like in `substring', negative values are counted from the end.

The strings are compared by the numeric values of their characters.
For instance, STR1 is "less than" STR2 if its first differing
character has a smaller numeric value.  If IGNORE-CASE is non-nil,
characters are converted to upper-case before comparing them.  Unibyte
strings are converted to multibyte for comparison.

The value is t if the strings (or specified portions) match.
If string STR1 is less, the value is a negative number N;
  - 1 - N is the number of characters that match at the beginning.
If string STR1 is greater, the value is a positive number N;
  N - 1 is the number of characters that match at the beginning.  */)
  (lisp_value str1, lisp_value start1, lisp_value end1, lisp_value str2,
   lisp_value start2, lisp_value end2, lisp_value ignore_case)
{
  CHECK_STRING (str1);
  CHECK_STRING (str2);
  // Too large an end is quietly brought into range.
  if (FIXNUMP (end1) && SCHARS (str1) < XFIXNUM (end1))
    end1 = make_fixnum (SCHARS (str1));
  if (FIXNUMP (end2) && SCHARS (str2) < XFIXNUM (end2))
    end2 = make_fixnum (SCHARS (str2));
  ptrdiff_t from1, to1, from2, to2;
  validate_subarray (str1, start1, end1, SCHARS (str1), &from1, &to1);
  validate_subarray (str2, start2, end2, SCHARS (str2), &from2, &to2);

  bool m1 = STRING_MULTIBYTE (str1), m2 = STRING_MULTIBYTE (str2);
  const unsigned char *p1 = SDATA (str1) + (m1 ? string_char_to_byte (str1, from1) : from1);
  const unsigned char *p2 = SDATA (str2) + (m2 ? string_char_to_byte (str2, from2) : from2);
  ptrdiff_t i1 = from1, i2 = from2;
  while (i1 < to1 && i2 < to2)
    {
      int len, c1, c2;
      if (m1)
        {
          c1 = string_char (p1, &len);
          p1 += len;
        }
      else
        c1 = UNIBYTE_TO_CHAR (*p1++);
      if (m2)
        {
          c2 = string_char (p2, &len);
          p2 += len;
        }
      else
        c2 = UNIBYTE_TO_CHAR (*p2++);
      i1++;
      i2++;
      if (c1 == c2)
        continue;
      if (!NILP (ignore_case))
        {
          lisp_value u1 = Fupcase (make_fixnum (c1));
          lisp_value u2 = Fupcase (make_fixnum (c2));
          if (BASE_EQ (u1, u2))
            continue;
          c1 = int (XFIXNUM (u1));
          c2 = int (XFIXNUM (u2));
        }
      // I1 - FROM1 characters are now consumed, the last of them unequal.
      return make_fixnum (c1 < c2 ? -(i1 - from1) : i1 - from1);
    }
  if (i1 < to1)
    return make_fixnum (i1 - from1 + 1);
  if (i2 < to2)
    return make_fixnum (-(i1 - from1) - 1);
  return Qt;
}

// ---- Edit distance ----

DEFUN ("string-distance", Fstring_distance, Sstring_distance, 2, 3, 0,
       doc: /* Return Levenshtein distance between STRING1 and STRING2.
The distance is the number of deletions, insertions, and substitutions
required to transform STRING1 into STRING2.
If BYTECOMPARE is nil or omitted, compute distance in terms of characters.
If BYTECOMPARE is non-nil, compute distance in terms of bytes.
Letter-case is significant, but text properties are ignored.  */)
  (lisp_value string1, lisp_value string2, lisp_value bytecompare)
{
  CHECK_STRING (string1);
  CHECK_STRING (string2);
  bool use_bytes = (!NILP (bytecompare)
                    || (!STRING_MULTIBYTE (string1) && !STRING_MULTIBYTE (string2)));
  ptrdiff_t len1 = use_bytes ? SBYTES (string1) : SCHARS (string1);
  ptrdiff_t len2 = use_bytes ? SBYTES (string2) : SCHARS (string2);

  // The units of STRING1, decoded once, and the column of counters beside
  // them: on the stack for short strings.
  constexpr ptrdiff_t stack_units = 2047;
  int units_on_stack[stack_units];
  ptrdiff_t column_on_stack[stack_units + 1];
  bool big = len1 > stack_units;
  heap_array<int> heap_units (big ? len1 : 0);
  heap_array<ptrdiff_t> heap_column (big ? len1 + 1 : 0);
  int *units = big ? heap_units.p : units_on_stack;
  ptrdiff_t *column = big ? heap_column.p : column_on_stack;

  // Unit I of a string: a byte, or a character's code (bytes of a unibyte
  // string count as 0-255 here).
  auto fill_units = [use_bytes] (lisp_value s, int *out) {
    const unsigned char *p = SDATA (s), *end = p + SBYTES (s);
    if (use_bytes || !STRING_MULTIBYTE (s))
      for (ptrdiff_t i = 0; p < end; i++)
        out[i] = *p++;
    else
      for (ptrdiff_t i = 0; p < end; i++)
        {
          int len;
          out[i] = string_char (p, &len);
          p += len;
        }
  };
  fill_units (string1, units);

  for (ptrdiff_t y = 0; y <= len1; y++)
    column[y] = y;

  const unsigned char *p2 = SDATA (string2);
  bool chars2 = !use_bytes && STRING_MULTIBYTE (string2);
  for (ptrdiff_t x = 1; x <= len2; x++)
    {
      if ((x & 0xFF) == 0)
        probably_quit ();
      int c2, len;
      if (chars2)
        {
          c2 = string_char (p2, &len);
          p2 += len;
        }
      else
        c2 = *p2++;
      ptrdiff_t lastdiag = column[0];
      column[0] = x;
      for (ptrdiff_t y = 1; y <= len1; y++)
        {
          ptrdiff_t olddiag = column[y];
          ptrdiff_t best = std::min (column[y] + 1, column[y - 1] + 1);
          column[y] = std::min (best, lastdiag + (units[y - 1] == c2 ? 0 : 1));
          lastdiag = olddiag;
        }
    }
  return make_fixnum (column[len1]);
}

// ---- Substrings ----

// Give NEW_STRING the text properties of FROM..TO of STRING.
static void
copy_string_properties (lisp_value string, ptrdiff_t from, ptrdiff_t to, lisp_value new_string)
{
  if (XSTRING (string)->props)
    copy_text_properties (make_fixnum (from), make_fixnum (to), string, make_fixnum (0),
                          new_string, Qnil);
}

// The length of STRING, a string or a vector, for the substring functions.
static ptrdiff_t
substring_source_length (lisp_value string)
{
  if (STRINGP (string))
    return SCHARS (string);
  if (VECTORP (string))
    return ASIZE (string);
  wrong_type_argument (Qarrayp, string);
}

lisp_value
substring_both (lisp_value string, ptrdiff_t from, ptrdiff_t from_byte, ptrdiff_t to,
                ptrdiff_t to_byte)
{
  ptrdiff_t size = substring_source_length (string);
  if (!(0 <= from && from <= to && to <= size))
    args_out_of_range_3 (string, make_fixnum (from), make_fixnum (to));

  if (VECTORP (string))
    {
      lisp_value v = make_uninit_vector (to - from);
      for (ptrdiff_t i = from; i < to; i++)
        ASET (v, i - from, AREF (string, i));
      return v;
    }
  lisp_value res = make_specified_string (SSDATA (string) + from_byte, to - from,
                                          to_byte - from_byte, STRING_MULTIBYTE (string));
  copy_string_properties (string, from, to, res);
  return res;
}

DEFUN ("substring", Fsubstring, Ssubstring, 1, 3, 0,
       doc: /* Return a new string whose contents are a substring of STRING.
The returned string consists of the characters between index FROM
\(inclusive) and index TO (exclusive) of STRING.  FROM and TO are
zero-indexed: 0 means the first character of STRING.  Negative values
are counted from the end of STRING.  If TO is nil, the substring runs
to the end of STRING.

The STRING argument may also be a vector.  In that case, the return
value is a new vector that contains the elements between index FROM
\(inclusive) and index TO (exclusive) of that vector argument.

With one argument, just copy STRING (with properties, if any).  */)
  (lisp_value string, lisp_value from, lisp_value to)
{
  ptrdiff_t size = substring_source_length (string);
  // An end beyond the array is refused whatever FROM is.
  if (FIXNUMP (to) && XFIXNUM (to) > size)
    args_out_of_range_3 (string, from, to);
  ptrdiff_t ifrom, ito;
  validate_subarray (string, from, to, size, &ifrom, &ito);

  if (VECTORP (string))
    return substring_both (string, ifrom, ifrom, ito, ito);
  ptrdiff_t from_byte = string_char_to_byte (string, ifrom);
  ptrdiff_t to_byte = ito == size ? SBYTES (string) : string_char_to_byte (string, ito);
  return substring_both (string, ifrom, from_byte, ito, to_byte);
}

DEFUN ("substring-no-properties", Fsubstring_no_properties, Ssubstring_no_properties,
       1, 3, 0,
       doc: /* Return a substring of STRING, without text properties.
It starts at index FROM and ends before TO.
TO may be nil or omitted; then the substring runs to the end of STRING.
If FROM is nil or omitted, the substring starts at the beginning of STRING.
If FROM or TO is negative, it counts from the end.

With one argument, just copy STRING without its properties.  */)
  (lisp_value string, lisp_value from, lisp_value to)
{
  CHECK_STRING (string);
  ptrdiff_t size = SCHARS (string);
  ptrdiff_t ifrom, ito;
  validate_subarray (string, from, to, size, &ifrom, &ito);
  ptrdiff_t from_byte = string_char_to_byte (string, ifrom);
  ptrdiff_t to_byte = ito == size ? SBYTES (string) : string_char_to_byte (string, ito);
  return make_specified_string (SSDATA (string) + from_byte, ito - ifrom,
                                to_byte - from_byte, STRING_MULTIBYTE (string));
}

// ---- Representations ----

lisp_value
string_to_multibyte (lisp_value string)
{
  if (STRING_MULTIBYTE (string))
    return string;
  ptrdiff_t nchars = SCHARS (string);
  ptrdiff_t nbytes = count_size_as_multibyte (SDATA (string), nchars);
  lisp_value ret = make_uninit_multibyte_string (nchars, nbytes);
  str_to_multibyte (SDATA (ret), SDATA (string), nchars);
  return ret;
}

lisp_value
string_make_unibyte (lisp_value string)
{
  if (!STRING_MULTIBYTE (string))
    return string;
  ptrdiff_t nchars = SCHARS (string);
  lisp_value ret = make_uninit_string (nchars);
  const unsigned char *p = SDATA (string);
  unsigned char *d = SDATA (ret);
  if (nchars == SBYTES (string))
    memcpy (d, p, nchars);
  else
    for (ptrdiff_t i = 0; i < nchars; i++)
      {
        int len;
        d[i] = string_char (p, &len) & 0xFF;
        p += len;
      }
  return ret;
}

DEFUN ("string-make-multibyte", Fstring_make_multibyte, Sstring_make_multibyte, 1, 1, 0,
       doc: /* Return the multibyte equivalent of STRING.
If STRING is unibyte and contains non-ASCII characters, each byte
0x80..0xFF becomes the raw-byte character that stands for it.
If STRING is already multibyte, or holds only ASCII, it is returned
unchanged.  */)
  (lisp_value string)
{
  CHECK_STRING (string);
  if (STRING_MULTIBYTE (string) || bytes_ascii_p (SDATA (string), SBYTES (string)))
    return string;
  return string_to_multibyte (string);
}

DEFUN ("string-make-unibyte", Fstring_make_unibyte, Sstring_make_unibyte, 1, 1, 0,
       doc: /* Return the unibyte equivalent of STRING.
Multibyte character codes above 255 are converted to unibyte
by taking just the low 8 bits of each character's code; a raw-byte
character becomes the byte it stands for.  */)
  (lisp_value string)
{
  CHECK_STRING (string);
  return string_make_unibyte (string);
}

DEFUN ("string-as-unibyte", Fstring_as_unibyte, Sstring_as_unibyte, 1, 1, 0,
       doc: /* Return a unibyte string with the same individual bytes as STRING.
If STRING is unibyte, the result is STRING itself.
Otherwise it is a newly created string, with no text properties.
If STRING is multibyte and contains a raw-byte character, that character
becomes the single byte it stands for.  */)
  (lisp_value string)
{
  CHECK_STRING (string);
  if (!STRING_MULTIBYTE (string))
    return string;
  ptrdiff_t nbytes = SBYTES (string);
  const unsigned char *p = SDATA (string), *end = p + nbytes;
  // Each raw-byte pair shrinks to one byte.
  ptrdiff_t size = 0;
  for (const unsigned char *q = p; q < end; size++)
    q += (*q == 0xC0 || *q == 0xC1) ? 2 : 1;
  lisp_value ret = make_uninit_string (size);
  unsigned char *d = SDATA (ret);
  while (p < end)
    {
      if (*p == 0xC0 || *p == 0xC1)
        {
          *d++ = ((p[0] & 1) << 6) | 0x80 | (p[1] & 0x3F);
          p += 2;
        }
      else
        *d++ = *p++;
    }
  return ret;
}

DEFUN ("string-as-multibyte", Fstring_as_multibyte, Sstring_as_multibyte, 1, 1, 0,
       doc: /* Return a multibyte string with the same individual bytes as STRING.
If STRING is multibyte, the result is STRING itself.
Otherwise it is a newly created string, with no text properties.

If STRING is unibyte and contains an individual 8-bit byte (i.e. not
part of a correct internal character sequence), it is converted to
the corresponding raw-byte character.  */)
  (lisp_value string)
{
  CHECK_STRING (string);
  if (STRING_MULTIBYTE (string))
    return string;
  // Valid sequences become characters and every other byte a raw byte;
  // the raw-byte leads C0 and C1 start no sequence in fresh bytes, so
  // that the bytes come back unchanged from string-as-unibyte.
  const unsigned char *p = SDATA (string), *end = p + SBYTES (string);
  ptrdiff_t nchars, nbytes;
  parse_str_as_multibyte (p, end - p, &nchars, &nbytes);
  lisp_value ret = make_uninit_multibyte_string (nchars, nbytes);
  unsigned char *d = SDATA (ret);
  while (p < end)
    {
      int n = valid_form_length (p, end, false);
      if (n > 0)
        {
          memcpy (d, p, n);
          d += n;
          p += n;
        }
      else
        d += str_to_multibyte (d, p++, 1);
    }
  return ret;
}

DEFUN ("string-to-multibyte", Fstring_to_multibyte, Sstring_to_multibyte, 1, 1, 0,
       doc: /* Return a multibyte string with the same individual chars as STRING.
If STRING is multibyte, the result is STRING itself.
Otherwise it is a newly created string, with no text properties.

If STRING is unibyte and contains an 8-bit byte, it is converted to
the corresponding raw-byte character.  */)
  (lisp_value string)
{
  CHECK_STRING (string);
  if (STRING_MULTIBYTE (string))
    return string;
  // A new string also when every byte is ASCII: callers may change it.
  return string_to_multibyte (string);
}

DEFUN ("string-to-unibyte", Fstring_to_unibyte, Sstring_to_unibyte, 1, 1, 0,
       doc: /* Return a unibyte string with the same individual chars as STRING.
If STRING is unibyte, the result is STRING itself.
Otherwise it is a newly created string, with no text properties,
where each raw-byte character is converted back to the byte it stands
for.  If STRING contains a non-ASCII, non-raw-byte character, an error
is signaled.  */)
  (lisp_value string)
{
  CHECK_STRING (string);
  if (!STRING_MULTIBYTE (string))
    return string;
  ptrdiff_t nchars = SCHARS (string);
  lisp_value ret = make_uninit_string (nchars);
  const unsigned char *p = SDATA (string);
  unsigned char *d = SDATA (ret);
  for (ptrdiff_t i = 0; i < nchars; i++)
    {
      int len;
      int c = string_char (p, &len);
      p += len;
      if (ASCII_CHAR_P (c))
        d[i] = c;
      else if (CHAR_BYTE8_P (c))
        d[i] = CHAR_TO_BYTE8 (c);
      else
        error ("Cannot convert character at index %td to unibyte", i);
    }
  return ret;
}

DEFUN ("clear-string", Fclear_string, Sclear_string, 1, 1, 0,
       doc: /* Clear the contents of STRING.
This makes STRING unibyte and may change its length.  */)
  (lisp_value string)
{
  CHECK_STRING (string);
  lisp_string *s = XSTRING (string);
  ptrdiff_t len = SBYTES (string);
  // Nothing to wipe in an empty string; the shared empty strings must keep
  // their representation.
  if (len == 0)
    return Qnil;
  // Pure strings and program literals live in storage that is not written;
  // the pinned code of a compiled function must not change under it.
  if (PURE_P (s) || PURE_P (s->data) || s->nbytes < -1)
    pure_write_error (string);
  memset (s->data, 0, len);
  if (STRING_MULTIBYTE (string))
    {
      // The character count changes, so the text properties, which are
      // laid out by characters, no longer fit: drop them.
      if (SCHARS (string) != len)
        s->props = nullptr;
      s->nchars = len | (s->nchars & ARRAY_MARK_FLAG);
      s->nbytes = -1;
      clear_string_char_byte_cache ();
    }
  return Qnil;
}

// ---- Search ----

DEFUN ("string-search", Fstring_search, Sstring_search, 2, 3, 0,
       doc: /* Search for the string NEEDLE in the string HAYSTACK.
The return value is the position of the first occurrence of NEEDLE in
HAYSTACK, or nil if no match was found.

The optional START-POS argument says where to start searching in
HAYSTACK and defaults to zero (start at the beginning).
It must be between zero and the length of HAYSTACK, inclusive.

Case is always significant and text properties are ignored.  */)
  (lisp_value needle, lisp_value haystack, lisp_value start_pos)
{
  CHECK_STRING (needle);
  CHECK_STRING (haystack);
  ptrdiff_t start = 0, start_byte = 0;
  ptrdiff_t hchars = SCHARS (haystack);
  if (!NILP (start_pos))
    {
      CHECK_FIXNUM (start_pos);
      intmax_t s = XFIXNUM (start_pos);
      if (s < 0 || s > hchars)
        xsignal1 (Qargs_out_of_range, start_pos);
      start = s;
      start_byte = string_char_to_byte (haystack, start);
    }

  // Too few characters left for the needle.
  if (hchars - start < SCHARS (needle))
    return Qnil;

  const char *hay = SSDATA (haystack) + start_byte;
  ptrdiff_t hay_len = SBYTES (haystack) - start_byte;
  bool hay_multi = STRING_MULTIBYTE (haystack), needle_multi = STRING_MULTIBYTE (needle);
  bool hay_ascii = hay_multi && SCHARS (haystack) == SBYTES (haystack);
  bool needle_ascii = needle_multi && SCHARS (needle) == SBYTES (needle);

  const void *found;
  if (hay_multi == needle_multi)
    {
      // Pure ASCII text cannot hold a character beyond ASCII.
      if (hay_ascii && !needle_ascii)
        return Qnil;
      found = rpl_memmem (hay, hay_len, SDATA (needle), SBYTES (needle));
    }
  else if ((!hay_multi && needle_ascii)
           || (hay_multi && (hay_ascii || bytes_ascii_p (SDATA (needle), SBYTES (needle)))))
    found = rpl_memmem (hay, hay_len, SDATA (needle), SBYTES (needle));
  else if (hay_multi)
    {
      // A unibyte needle with bytes beyond ASCII: search for its raw bytes.
      lisp_value multi = string_to_multibyte (needle);
      found = rpl_memmem (hay, hay_len, SDATA (multi), SBYTES (multi));
    }
  else
    {
      // A multibyte needle in unibyte text can match only when it is made
      // of ASCII characters and raw bytes.
      const unsigned char *p = SDATA (needle), *end = p + SBYTES (needle);
      while (p < end)
        {
          int len;
          int c = string_char (p, &len);
          p += len;
          if (!ASCII_CHAR_P (c) && !CHAR_BYTE8_P (c))
            return Qnil;
        }
      lisp_value uni = Fstring_to_unibyte (needle);
      found = rpl_memmem (hay, hay_len, SDATA (uni), SBYTES (uni));
    }

  if (!found)
    return Qnil;
  ptrdiff_t byte = static_cast<const char *> (found) - SSDATA (haystack);
  return make_int (string_byte_to_char (haystack, byte));
}

// ---- Registration ----

void
syms_of_fns_string (void)
{
  DEFSYM (Qarrayp, "arrayp");
  DEFSYM (Qintegerp, "integerp");
  DEFSYM (Qstringp, "stringp");
  DEFSYM (Qfixnump, "fixnump");
  DEFSYM (Qargs_out_of_range, "args-out-of-range");

  staticpro (&string_char_byte_cache_string);
  string_char_byte_cache_string = Qnil;

  defsubr (&Sstring_equal);
  defsubr (&Sstring_lessp);
  defsubr (&Sstring_collate_lessp);
  defsubr (&Sstring_collate_equalp);
  defsubr (&Sstring_version_lessp);
  defsubr (&Scompare_strings);
  defsubr (&Sstring_distance);
  defsubr (&Ssubstring);
  defsubr (&Ssubstring_no_properties);
  defsubr (&Sstring_search);
  defsubr (&Sstring_make_multibyte);
  defsubr (&Sstring_make_unibyte);
  defsubr (&Sstring_as_unibyte);
  defsubr (&Sstring_as_multibyte);
  defsubr (&Sstring_to_multibyte);
  defsubr (&Sstring_to_unibyte);
  defsubr (&Sclear_string);
}
