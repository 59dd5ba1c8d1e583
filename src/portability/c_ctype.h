// ASCII-only character classification and case mapping.
//
// Unlike <ctype.h> these ignore the process locale: only the 128 ASCII
// values can be true, and any other int (bytes of 128 and up, EOF and other
// negative values) is false or mapped to itself.  They are safe to call on
// a plain char whatever its signedness.
#pragma once

constexpr bool c_isascii (int c) { return 0 <= c && c <= 127; }
constexpr bool c_isdigit (int c) { return '0' <= c && c <= '9'; }
constexpr bool c_islower (int c) { return 'a' <= c && c <= 'z'; }
constexpr bool c_isupper (int c) { return 'A' <= c && c <= 'Z'; }
constexpr bool c_isalpha (int c) { return c_islower (c) || c_isupper (c); }
constexpr bool c_isalnum (int c) { return c_isalpha (c) || c_isdigit (c); }
constexpr bool c_isblank (int c) { return c == ' ' || c == '\t'; }
constexpr bool c_iscntrl (int c) { return (0 <= c && c <= 31) || c == 127; }
constexpr bool c_isgraph (int c) { return 33 <= c && c <= 126; }
constexpr bool c_isprint (int c) { return 32 <= c && c <= 126; }

// Graphic characters that are neither letters nor digits.
constexpr bool c_ispunct (int c) { return c_isgraph (c) && !c_isalnum (c); }

// Space, tab, newline, vertical tab, form feed, carriage return.
constexpr bool c_isspace (int c) { return c == ' ' || ('\t' <= c && c <= '\r'); }

constexpr bool c_isxdigit (int c)
{
  return c_isdigit (c) || ('A' <= c && c <= 'F') || ('a' <= c && c <= 'f');
}

// The value of the hexadecimal digit C (either case), or -1.
constexpr int c_hex_digit_value (int c)
{
  return c_isdigit (c) ? c - '0'
         : 'a' <= c && c <= 'f' ? c - 'a' + 10
         : 'A' <= c && c <= 'F' ? c - 'A' + 10
                                : -1;
}

// Case mapping touches only the 26 ASCII letters.
constexpr int c_tolower (int c) { return c_isupper (c) ? c - 'A' + 'a' : c; }
constexpr int c_toupper (int c) { return c_islower (c) ? c - 'a' + 'A' : c; }
