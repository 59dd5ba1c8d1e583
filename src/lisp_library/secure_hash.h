// Message digests of Lisp data.
#pragma once

#include "lisp_objects/lisp.h"

// Write the 2N lower-case hexadecimal digits of the N bytes at DIGEST to
// HEXBUF, high nibble first, no NUL.  Works from the last byte backwards,
// so HEXBUF may be DIGEST's own storage.
void hexbuf_digest (char *hexbuf, const void *digest, int n);

// The bytes that the object specification SPEC, a list (OBJECT START END
// CODING-SYSTEM NOERROR), designates: a pointer to a Lisp string's data,
// with the range [*START_BYTE, *END_BYTE) within it.  Signals on a bad
// specification.
const char *extract_data_from_object (lisp_value spec, ptrdiff_t *start_byte,
                                      ptrdiff_t *end_byte);

// The Lisp string holding the data the specification SPEC designates (as
// for extract_data_from_object, but SPEC is not checked to be a list),
// with the byte range [*START_BYTE, *END_BYTE) in it.  The string may be
// SPEC's own object.
lisp_value extract_string_from_object (lisp_value spec, ptrdiff_t *start_byte,
                                       ptrdiff_t *end_byte);

// Hand the bytes that SPEC designates (as for extract_data_from_object) to
// FEED with DATA, in one piece or more: a buffer's text that needs no
// encoding goes straight from the buffer, without a copy.  FEED must not
// run Lisp.
void feed_data_from_object (lisp_value spec,
                            void (*feed) (const unsigned char *, ptrdiff_t, void *),
                            void *data);

// The digest by ALGORITHM (md5, sha1, sha224, sha256, sha384, sha512) of
// the data OBJECT, START, END, CODING_SYSTEM, NOERROR designate: lower-case
// hexadecimal, or the raw bytes when BINARY is non-nil.
lisp_value secure_hash (lisp_value algorithm, lisp_value object, lisp_value start,
                        lisp_value end, lisp_value coding_system, lisp_value noerror,
                        lisp_value binary);
