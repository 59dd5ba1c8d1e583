// Base64 and base64url coding of bytes (RFC 4648).
#pragma once

#include <cstddef>

// Encode LENGTH bytes at FROM into TO, which has room for the result
// (length + length/3 + (length + length/3 + 1)/76 + 8 bytes suffice).  With
// LINE_BREAK, a line feed separates lines of 76 characters; with PAD, a
// final short group is padded with "="; BASE64URL picks "-" and "_" for
// the last two digits.  When MULTIBYTE, FROM is text in the internal form
// and each character must be ASCII or a raw byte.  Returns the length of
// the encoding, or -1 for a character that is not a byte.
ptrdiff_t base64_encode_1 (const char *from, char *to, ptrdiff_t length, bool line_break,
                           bool pad, bool base64url, bool multibyte);

// Decode LENGTH bytes at FROM into TO (room for LENGTH bytes, twice that
// when MULTIBYTE), skipping white space and, when IGNORE_INVALID, every byte
// outside the alphabet.  When MULTIBYTE, bytes of 0x80 and above are stored
// as raw-byte characters.  Returns the number of bytes written and stores
// the number of characters in *NCHARS_RETURN (when not null), or returns -1
// for invalid data.
ptrdiff_t base64_decode_1 (const char *from, char *to, ptrdiff_t length, bool base64url,
                           bool multibyte, bool ignore_invalid, ptrdiff_t *nchars_return);
