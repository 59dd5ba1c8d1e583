// Stopgap: services of neighbouring subsystems that the number and array
// primitives call.  Their owners provide the real definitions; the weak
// stand-ins in numbers_stopgap.cpp give way to them at link time.  Delete
// both files once every owner's version is in place.
#pragma once

#include "lisp.h"

// Character and string services.
ptrdiff_t string_char_to_byte (lisp_value string, ptrdiff_t char_index);
void clear_string_char_byte_cache (void);

// 64 random bits.
unsigned long get_random_ulong (void);
