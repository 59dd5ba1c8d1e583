// Native entry points of the string layer: character/byte index
// conversion with its one-entry cache, string order, substrings and the
// conversions between unibyte and multibyte strings.
#pragma once

#include "lisp_objects/lisp.h"

// ---- Character and byte indices ----

// The byte index of character index CHAR_INDEX (0 to the length) of
// STRING, and the reverse.  Unibyte and pure-ASCII strings answer at once;
// otherwise the walk starts from the nearest of the string's start, its
// end and the last conversion made, which is then remembered.
ptrdiff_t string_char_to_byte (lisp_value string, ptrdiff_t char_index);
ptrdiff_t string_byte_to_char (lisp_value string, ptrdiff_t byte_index);

// Forget the remembered conversion.  Code that changes the byte length of
// a string's data in place must call this.
void clear_string_char_byte_cache (void);

// Bytes stepped over by all index walks so far; lets tests see that
// sequential conversions stay linear.
extern int64_t string_index_bytes_walked;

// ---- Substrings ----

// Check FROM and TO (fixnums or nil, negative counting from the end) as
// bounds within an array of SIZE elements and store them as native indices.
void validate_subarray (lisp_value array, lisp_value from, lisp_value to,
                        ptrdiff_t size, ptrdiff_t *ifrom, ptrdiff_t *ito);

// The part FROM..TO of a string (both kinds of index known) or a vector.
lisp_value substring_both (lisp_value string, ptrdiff_t from, ptrdiff_t from_byte,
                           ptrdiff_t to, ptrdiff_t to_byte);

// ---- Representations ----

// STRING as multibyte text: itself when multibyte, else a new string with
// each byte 0x80-0xFF as a raw-byte character.
lisp_value string_to_multibyte (lisp_value string);

// STRING as unibyte text: itself when unibyte, else a new string of the
// low eight bits of each character.
lisp_value string_make_unibyte (lisp_value string);
