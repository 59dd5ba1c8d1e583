// Stopgap: services of neighbouring subsystems that the number and array
// primitives call.  Their owners provide the real definitions; the weak
// stand-ins in numbers_stopgap.cpp give way to them at link time.  Delete
// both files once every owner's version is in place.
#pragma once

#include "lisp.h"

// Character and string services.
ptrdiff_t string_char_to_byte (lisp_value string, ptrdiff_t char_index);
void clear_string_char_byte_cache (void);

// The printer's float text: BUF holds at least 350 bytes; returns the length.
int float_to_string (char *buf, double data);

// The reader's number syntax: the number at the start of STRING in BASE, or
// nil; *PLEN (when PLEN is non-null) gets the number of bytes used.
lisp_value string_to_number (char const *string, int base, ptrdiff_t *plen);

// 64 random bits.
unsigned long get_random_ulong (void);
