// Base64 and base64url coding of strings (RFC 4648).

#include "base64.h"

#include <array>
#include <cstdlib>

#include "character.h"
#include "lisp.h"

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

ptrdiff_t
base64_encode_1 (const char *from, char *to, ptrdiff_t length, bool line_break,
                 bool pad, bool base64url, bool multibyte)
{
  const char *b64 = base64_value_to_char[base64url];
  const unsigned char *f = reinterpret_cast<const unsigned char *> (from);
  char *e = to;
  ptrdiff_t i = 0;
  int counter = 0;

  // The next input byte into C, or false at the end; -1 from the caller's
  // point of view when a multibyte character is not a byte.
  bool bad = false;
  auto next = [&] (int *c) {
    if (i >= length)
      return false;
    if (multibyte)
      {
        int len;
        int ch = string_char (f + i, &len);
        i += len;
        if (CHAR_BYTE8_P (ch))
          ch = CHAR_TO_BYTE8 (ch);
        else if (ch >= 0x80)
          {
            bad = true;
            return false;
          }
        *c = ch;
      }
    else
      *c = f[i++];
    return true;
  };

  int c;
  while (next (&c))
    {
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

      // Three bytes make four digits; a short final group makes two or
      // three, padded to four when asked.
      *e++ = b64[c >> 2];
      unsigned value = (c & 0x03) << 4;
      if (!next (&c))
        {
          if (bad)
            return -1;
          *e++ = b64[value];
          if (pad)
            {
              *e++ = '=';
              *e++ = '=';
            }
          break;
        }
      *e++ = b64[value | (c >> 4)];
      value = (c & 0x0f) << 2;
      if (!next (&c))
        {
          if (bad)
            return -1;
          *e++ = b64[value];
          if (pad)
            *e++ = '=';
          break;
        }
      *e++ = b64[value | (c >> 6)];
      *e++ = b64[c & 0x3f];
    }
  if (bad)
    return -1;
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

// The encoding of STRING as a new unibyte string.
static lisp_value
base64_encode_string_1 (lisp_value string, bool line_break, bool pad, bool base64url)
{
  CHECK_STRING (string);
  ptrdiff_t length = SBYTES (string);
  ptrdiff_t allength = length + length / 3 + 1;
  allength += allength / MIME_LINE_LENGTH + 1 + 6;
  output_buffer encoded (allength);
  ptrdiff_t encoded_length
    = base64_encode_1 (SSDATA (string), encoded.data, length, line_break, pad, base64url,
                       STRING_MULTIBYTE (string));
  if (encoded_length < 0)
    error ("Multibyte character in data for base64 encoding");
  eassert (encoded_length <= allength);
  return make_unibyte_string (encoded.data, encoded_length);
}

DEFUN ("base64-encode-string", Fbase64_encode_string, Sbase64_encode_string, 1, 2, 0,
       doc: /* Base64-encode STRING and return the result.
Optional second argument NO-LINE-BREAK means do not break long lines
into shorter lines.  */)
  (lisp_value string, lisp_value no_line_break)
{
  return base64_encode_string_1 (string, NILP (no_line_break), true, false);
}

DEFUN ("base64url-encode-string", Fbase64url_encode_string, Sbase64url_encode_string,
       1, 2, 0,
       doc: /* Base64url-encode STRING and return the result.
Optional second argument NO-PAD means do not add padding char =.

This produces the URL variant of base64 encoding defined in RFC 4648.  */)
  (lisp_value string, lisp_value no_pad)
{
  return base64_encode_string_1 (string, false, NILP (no_pad), true);
}

DEFUN ("base64-decode-string", Fbase64_decode_string, Sbase64_decode_string, 1, 3, 0,
       doc: /* Base64-decode STRING and return the result as a unibyte string.
Optional argument BASE64URL determines whether to use the URL variant of
the base 64 encoding, as defined in RFC 4648.
If optional third argument IGNORE-INVALID is non-nil invalid characters
are ignored instead of signaling an error.  */)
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

void
syms_of_base64 (void)
{
  defsubr (&Sbase64_encode_string);
  defsubr (&Sbase64url_encode_string);
  defsubr (&Sbase64_decode_string);
}
