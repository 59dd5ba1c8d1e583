// Base64 and base64url coding of strings and buffer regions (RFC 4648).

#include "lisp_library/base64.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdlib>

#include "buffers/buffer.h"
#include "characters/character.h"
#include "faces_fonts/composite.h"
#include "lisp_objects/lisp.h"

// ---- Alphabets ----

// Characters per line of encoded text with line breaks: 19 groups of four.
constexpr int MIME_LINE_LENGTH = 76;

static constexpr char base64_value_to_char[2][65] = {
  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/",
  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_",
};

// Byte classes of each alphabet: -1 white space to skip, 1..64 a digit
// (its value plus one), 0 anything else ("=" included).
static constexpr std::array<signed char, 256>
char_classes (int alphabet)
{
  std::array<signed char, 256> t {};
  for (unsigned char ws : { '\t', '\n', '\f', '\r', ' ' })
    t[ws] = -1;
  for (int v = 0; v < 64; v++)
    t[static_cast<unsigned char> (base64_value_to_char[alphabet][v])] = v + 1;
  return t;
}

static constexpr std::array<signed char, 256> base64_char_to_value[2] = {
  char_classes (0), char_classes (1),
};

// ---- Encoding ----

// Each 12-bit value as its two digits, per alphabet, so that a group of
// three bytes takes two look-ups.
struct digit_pairs
{
  char pair[4096][2];
};

static constexpr digit_pairs
make_digit_pairs (int alphabet)
{
  digit_pairs t {};
  for (int v = 0; v < 4096; v++)
    {
      t.pair[v][0] = base64_value_to_char[alphabet][v >> 6];
      t.pair[v][1] = base64_value_to_char[alphabet][v & 0x3f];
    }
  return t;
}

static constexpr digit_pairs base64_digit_pairs[2] = {
  make_digit_pairs (0), make_digit_pairs (1),
};

// Write the four digits of the three bytes B1 B2 B3 at E.
static inline char *
encode_group (char *e, const char *b64, unsigned b1, unsigned b2, unsigned b3)
{
  const digit_pairs &t = base64_digit_pairs[b64 != base64_value_to_char[0]];
  unsigned v = (b1 << 16) | (b2 << 8) | b3;
  memcpy (e, t.pair[v >> 12], 2);
  memcpy (e + 2, t.pair[v & 0xfff], 2);
  return e + 4;
}

// Unibyte input: whole groups straight from the bytes.
static ptrdiff_t
encode_bytes (const unsigned char *f, char *to, ptrdiff_t length, bool line_break,
              bool pad, const char *b64)
{
  char *e = to;
  ptrdiff_t whole = length - length % 3;
  ptrdiff_t i = 0;
  constexpr int GROUPS_PER_LINE = MIME_LINE_LENGTH / 4;
  if (line_break)
    {
      // Full lines of 19 groups, each but the first after a line feed.
      constexpr ptrdiff_t LINE_BYTES = 3 * GROUPS_PER_LINE;
      for (; i + LINE_BYTES <= whole; i += LINE_BYTES)
        {
          if (i > 0)
            *e++ = '\n';
          for (int g = 0; g < GROUPS_PER_LINE; g++)
            e = encode_group (e, b64, f[i + 3 * g], f[i + 3 * g + 1], f[i + 3 * g + 2]);
        }
      if (i > 0 && i < length)
        *e++ = '\n';
    }
  for (; i < whole; i += 3)
    e = encode_group (e, b64, f[i], f[i + 1], f[i + 2]);

  // A short final group of one or two bytes.
  ptrdiff_t rest = length - whole;
  if (rest > 0)
    {
      unsigned b1 = f[i], b2 = rest == 2 ? f[i + 1] : 0;
      *e++ = b64[b1 >> 2];
      *e++ = b64[((b1 << 4) & 0x30) | (b2 >> 4)];
      if (rest == 2)
        *e++ = b64[(b2 << 2) & 0x3c];
      if (pad)
        {
          *e++ = '=';
          if (rest == 1)
            *e++ = '=';
        }
    }
  return e - to;
}

ptrdiff_t
base64_encode_1 (const char *from, char *to, ptrdiff_t length, bool line_break,
                 bool pad, bool base64url, bool multibyte)
{
  const char *b64 = base64_value_to_char[base64url];
  const unsigned char *f = reinterpret_cast<const unsigned char *> (from);
  if (!multibyte)
    return encode_bytes (f, to, length, line_break, pad, b64);

  // Multibyte text: each character must stand for a byte.  Gather the
  // bytes a group at a time.
  char *e = to;
  ptrdiff_t i = 0;
  int counter = 0;
  while (i < length)
    {
      unsigned b[3];
      int n = 0;
      for (; n < 3 && i < length; n++)
        {
          int len;
          int c = string_char (f + i, &len);
          i += len;
          if (CHAR_BYTE8_P (c))
            c = CHAR_TO_BYTE8 (c);
          else if (c >= 0x80)
            return -1;
          b[n] = c;
        }
      if (line_break)
        {
          if (counter < MIME_LINE_LENGTH / 4)
            counter++;
          else
            {
              *e++ = '\n';
              counter = 1;
            }
        }
      if (n == 3)
        e = encode_group (e, b64, b[0], b[1], b[2]);
      else
        {
          unsigned b2 = n == 2 ? b[1] : 0;
          *e++ = b64[b[0] >> 2];
          *e++ = b64[((b[0] << 4) & 0x30) | (b2 >> 4)];
          if (n == 2)
            *e++ = b64[(b2 << 2) & 0x3c];
          if (pad)
            {
              *e++ = '=';
              if (n == 1)
                *e++ = '=';
            }
        }
    }
  return e - to;
}

// ---- Decoding ----

ptrdiff_t
base64_decode_1 (const char *from, char *to, ptrdiff_t length, bool base64url,
                 bool multibyte, bool ignore_invalid, ptrdiff_t *nchars_return)
{
  const signed char *classes = base64_char_to_value[base64url].data ();
  const unsigned char *f = reinterpret_cast<const unsigned char *> (from);
  const unsigned char *flim = f + length;
  unsigned char *e = reinterpret_cast<unsigned char *> (to);
  ptrdiff_t nchars = 0;

  auto store = [&] (unsigned char b) {
    if (multibyte && b >= 0x80)
      {
        *e++ = 0xC0 | ((b >> 6) & 1);
        *e++ = 0x80 | (b & 0x3F);
      }
    else
      *e++ = b;
    nchars++;
  };
  auto finish = [&] () {
    if (nchars_return)
      *nchars_return = nchars;
    return ptrdiff_t (e - reinterpret_cast<unsigned char *> (to));
  };
  // Fetch the next byte worth looking at into C and its class into V;
  // false at the end of the input.
  unsigned char c;
  int v;
  auto fetch = [&] () {
    do
      {
        if (f == flim)
          return false;
        c = *f++;
        v = classes[c];
      }
    while (v < 0 || (v == 0 && ignore_invalid));
    return true;
  };

  for (;;)
    {
      // First digit: the end here is the end of good data.
      if (!fetch ())
        return finish ();
      if (v == 0)
        return -1;
      unsigned value = (v - 1) << 18;

      // Second digit: required.
      if (!fetch () || v == 0)
        return -1;
      value += (v - 1) << 12;
      store ((value >> 16) & 0xff);

      // Third digit: the end is allowed without padding only for the URL
      // alphabet or when lenient; "=" must be followed by a second one.
      if (!fetch ())
        return base64url || ignore_invalid ? finish () : -1;
      if (c == '=')
        {
          do
            {
              if (f == flim)
                return -1;
              c = *f++;
            }
          while (classes[c] < 0);
          if (c != '=')
            return -1;
          continue;
        }
      if (v == 0)
        return -1;
      value += (v - 1) << 6;
      store ((value >> 8) & 0xff);

      // Fourth digit.
      if (!fetch ())
        return base64url || ignore_invalid ? finish () : -1;
      if (c == '=')
        continue;
      if (v == 0)
        return -1;
      value += v - 1;
      store (value & 0xff);
    }
}

// ---- Primitives ----

namespace {

// Scratch output of a primitive: on the stack up to 16384 bytes, beyond
// that on the heap, released on every exit (a signal included).
class output_buffer
{
  static constexpr size_t STACK_LIMIT = 16384;
  char stack_bytes[STACK_LIMIT];
  char *heap = nullptr;

public:
  char *data;

  explicit output_buffer (size_t size)
  {
    data = size <= STACK_LIMIT ? stack_bytes : (heap = static_cast<char *> (xmalloc (size)));
  }
  ~output_buffer () { xfree (heap); }
  output_buffer (const output_buffer &) = delete;
  output_buffer &operator= (const output_buffer &) = delete;
};

} // namespace

// The length of the encoding of N bytes.
static ptrdiff_t
encoded_length (ptrdiff_t n, bool line_break, bool pad)
{
  ptrdiff_t groups = n / 3 + (n % 3 != 0);
  ptrdiff_t len = pad || n % 3 == 0 ? 4 * groups : 4 * (n / 3) + n % 3 + 1;
  if (line_break && groups > 0)
    len += (groups - 1) / (MIME_LINE_LENGTH / 4);
  return len;
}

// The encoding of STRING as a new unibyte string, written straight into it.
static lisp_value
base64_encode_string_1 (lisp_value string, bool line_break, bool pad, bool base64url)
{
  CHECK_STRING (string);
  // Each character stands for one byte, or the encoder refuses it.
  ptrdiff_t length = SCHARS (string);
  lisp_value encoded = make_uninit_string (encoded_length (length, line_break, pad));
  ptrdiff_t n = base64_encode_1 (SSDATA (string), SSDATA (encoded), SBYTES (string),
                                 line_break, pad, base64url, STRING_MULTIBYTE (string));
  if (n < 0)
    error ("Multibyte character in data for base64 encoding");
  eassert (n == SBYTES (encoded));
  return encoded;
}

DEFUN ("base64-encode-string", Fbase64_encode_string, Sbase64_encode_string, 1, 2, 0,
       doc: /* Return the base64 encoding of STRING, a unibyte string.
STRING's characters must be ASCII or raw bytes.  The encoding is padded
with = and broken into lines of 76 characters, unless NO-LINE-BREAK is
non-nil.  */)
  (lisp_value string, lisp_value no_line_break)
{
  return base64_encode_string_1 (string, NILP (no_line_break), true, false);
}

DEFUN ("base64url-encode-string", Fbase64url_encode_string, Sbase64url_encode_string,
       1, 2, 0,
       doc: /* Return the base64url encoding of STRING, a unibyte string.
This is the URL-safe alphabet of RFC 4648, with - and _ for the last two
digits, on one line.  It is padded with = unless NO-PAD is non-nil.  */)
  (lisp_value string, lisp_value no_pad)
{
  return base64_encode_string_1 (string, false, NILP (no_pad), true);
}

DEFUN ("base64-decode-string", Fbase64_decode_string, Sbase64_decode_string, 1, 3, 0,
       doc: /* Return the bytes that STRING encodes in base64, as a unibyte string.
White space between digits is skipped.  Non-nil BASE64URL selects the
URL-safe alphabet of RFC 4648, where the final padding may be left out.
Non-nil IGNORE-INVALID skips every character outside the alphabet
instead of signaling an error.  */)
  (lisp_value string, lisp_value base64url, lisp_value ignore_invalid)
{
  CHECK_STRING (string);
  ptrdiff_t length = SBYTES (string);
  output_buffer decoded (length);
  ptrdiff_t decoded_length
    = base64_decode_1 (SSDATA (string), decoded.data, length, !NILP (base64url), false,
                       !NILP (ignore_invalid), nullptr);
  if (decoded_length < 0)
    error ("Invalid base64 data");
  return make_unibyte_string (decoded.data, decoded_length);
}

// ---- Regions ----

// Where point goes once the region BEG..END (characters) has been replaced
// by NEW_LENGTH characters: before the region it stays, inside it goes to
// the start, at or after the end it moves by the change in length.
static void
restore_point_after_replace (ptrdiff_t old_pt, ptrdiff_t beg, ptrdiff_t end,
                             ptrdiff_t new_length)
{
  ptrdiff_t pt = old_pt;
  if (old_pt >= end)
    pt = old_pt + new_length - (end - beg);
  else if (old_pt > beg)
    pt = beg;
  temp_set_point (current_buffer, std::clamp (pt, BEGV (), ZV ()));
}

// Replace the region BEG..END of the current buffer by its encoding and
// return the encoding's length.
static lisp_value
base64_encode_region_1 (lisp_value beg, lisp_value end, bool line_break, bool pad,
                        bool base64url)
{
  validate_region (&beg, &end);
  ptrdiff_t ibeg = XFIXNUM (beg), iend = XFIXNUM (end);
  ptrdiff_t ibeg_byte = CHAR_TO_BYTE (ibeg), iend_byte = CHAR_TO_BYTE (iend);
  // One input byte per character, or the encoder refuses the text.
  output_buffer encoded (encoded_length (iend - ibeg, line_break, pad));

  // With the gap before the region, its bytes are contiguous.
  move_gap_both (ibeg, ibeg_byte);
  ptrdiff_t length = base64_encode_1 (reinterpret_cast<const char *> (BYTE_POS_ADDR (ibeg_byte)),
                                      encoded.data, iend_byte - ibeg_byte, line_break, pad,
                                      base64url, BUF_MULTIBYTE_P (current_buffer));
  if (length < 0)
    error ("Multibyte character in data for base64 encoding");

  // The encoding is ASCII: as many characters as bytes.
  ptrdiff_t old_pt = PT ();
  temp_set_point_both (current_buffer, ibeg, ibeg_byte);
  insert (encoded.data, length);
  del_range_byte (ibeg_byte + length, iend_byte + length);
  restore_point_after_replace (old_pt, ibeg, iend, length);
  return make_fixnum (length);
}

DEFUN ("base64-encode-region", Fbase64_encode_region, Sbase64_encode_region, 2, 3, "r",
       doc: /* Replace the region between BEG and END by its base64 encoding.
The region's characters are taken as bytes: each must be ASCII or a raw
byte, so text is first encoded into bytes with `encode-coding-region'.
The encoding is padded with = and broken into lines of 76 characters,
unless NO-LINE-BREAK is non-nil.  Return the length of the encoding.  */)
  (lisp_value beg, lisp_value end, lisp_value no_line_break)
{
  return base64_encode_region_1 (beg, end, NILP (no_line_break), true, false);
}

DEFUN ("base64url-encode-region", Fbase64url_encode_region, Sbase64url_encode_region,
       2, 3, "r",
       doc: /* Replace the region between BEG and END by its base64url encoding.
This is the URL-safe alphabet of RFC 4648, with - and _ for the last two
digits, on one line.  It is padded with = unless NO-PAD is non-nil.
Return the length of the encoding.  */)
  (lisp_value beg, lisp_value end, lisp_value no_pad)
{
  return base64_encode_region_1 (beg, end, false, NILP (no_pad), true);
}

DEFUN ("base64-decode-region", Fbase64_decode_region, Sbase64_decode_region, 2, 4, "r",
       doc: /* Replace the region between BEG and END by the bytes it encodes in base64.
White space between digits is skipped.  Non-nil BASE64URL selects the
URL-safe alphabet of RFC 4648, where the final padding may be left out.
Non-nil IGNORE-INVALID skips every character outside the alphabet
instead of signaling an error.  Invalid data leaves the buffer alone.
In a multibyte buffer, decoded bytes of 128 and more become raw-byte
characters; `decode-coding-region' turns them into text.  Return the
number of characters inserted.  */)
  (lisp_value beg, lisp_value end, lisp_value base64url, lisp_value ignore_invalid)
{
  validate_region (&beg, &end);
  ptrdiff_t ibeg = XFIXNUM (beg), iend = XFIXNUM (end);
  ptrdiff_t ibeg_byte = CHAR_TO_BYTE (ibeg), iend_byte = CHAR_TO_BYTE (iend);
  ptrdiff_t length = iend_byte - ibeg_byte;
  bool multibyte = BUF_MULTIBYTE_P (current_buffer);
  // A byte of 0x80 or more becomes a two-byte raw-byte character in
  // multibyte text.
  output_buffer decoded (multibyte ? 2 * length : length);

  move_gap_both (ibeg, ibeg_byte);
  ptrdiff_t inserted_chars;
  ptrdiff_t decoded_length
    = base64_decode_1 (reinterpret_cast<const char *> (BYTE_POS_ADDR (ibeg_byte)),
                       decoded.data, length, !NILP (base64url), multibyte,
                       !NILP (ignore_invalid), &inserted_chars);
  if (decoded_length < 0)
    error ("Invalid base64 data");

  // Insert the decoded text before the old, then delete the old.
  ptrdiff_t old_pt = PT ();
  temp_set_point_both (current_buffer, ibeg, ibeg_byte);
  insert_1_both (decoded.data, inserted_chars, decoded_length, false, true, false);
  signal_after_change (ibeg, 0, inserted_chars);
  update_compositions (ibeg, PT (), CHECK_BOTH_BORDERS);
  del_range_both (PT (), PT_BYTE (), iend + inserted_chars, iend_byte + decoded_length, true);
  restore_point_after_replace (old_pt, ibeg, iend, inserted_chars);
  return make_fixnum (inserted_chars);
}

void
syms_of_base64 (void)
{
  defsubr (&Sbase64_encode_region);
  defsubr (&Sbase64url_encode_region);
  defsubr (&Sbase64_decode_region);
  defsubr (&Sbase64_encode_string);
  defsubr (&Sbase64url_encode_string);
  defsubr (&Sbase64_decode_string);
}
