// The symbol table that interns names.
#pragma once

#include "lisp_objects/lisp.h"

// A chained hash table of symbols: a bucket holds the first symbol and the others follow through
// their next fields, so a symbol can sit in only one chain at a time. A failed oblookup gives the
// bucket index that intern_sym and intern_driver need.
struct lisp_obarray
{
  vectorlike_header header;
  lisp_value *buckets;     // 2^size_bits entries; fixnum 0 marks an empty one
  uint32_t size_bits;
  // Symbols held now; intern_sym doubles the table once this exceeds the bucket count.
  uint32_t count;
};

inline lisp_obarray *XOBARRAY (lisp_value v)
{
  return XPSEUDO<lisp_obarray, PVEC_OBARRAY> (v);
}

inline ptrdiff_t obarray_size (const lisp_obarray *o) { return ptrdiff_t (1) << o->size_bits; }

lisp_value check_obarray (lisp_value obarray);
lisp_value oblookup (lisp_value obarray, const char *ptr, ptrdiff_t size, ptrdiff_t size_byte);
lisp_value oblookup_considering_shorthand (lisp_value obarray, const char *in, ptrdiff_t size,
                                          ptrdiff_t size_byte, char **out, ptrdiff_t *size_out,
                                          ptrdiff_t *size_byte_out);
lisp_value intern_sym (lisp_value sym, lisp_value obarray, lisp_value index);
lisp_value intern_driver (lisp_value string, lisp_value obarray, lisp_value index);
void map_obarray (lisp_value obarray, void (*fn) (lisp_value, lisp_value), lisp_value arg);
uint64_t hash_string (const char *ptr, ptrdiff_t len);
