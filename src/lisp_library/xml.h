// XML and HTML regions parsed into Lisp trees with libxml2.
#pragma once

#include <cstddef>

// Release libxml2's global parser state; the shut-down sequence calls it
// once.
void xml_cleanup_parser (void);

// The byte count NBYTES as the library's 32-bit length; a region of 2^31
// bytes or more signals `error'.
int xml_region_length (ptrdiff_t nbytes);

// Whether libxml2 can be loaded.  The library is opened on first use, not
// at start-up (xml_library.cpp).
bool xml_library_available_p (void);
