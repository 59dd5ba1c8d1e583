// The Lisp value, the object records, and the helpers every subsystem uses.
//
// A value is one 64-bit word whose low three bits are its tag.  The record
// layouts below are read and written field by field by the dump, so they are
// standard-layout structs with fixed field order and widths: no virtual
// functions, no standard containers.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <climits>
#include <gmp.h>

// ---- Assertions ----

[[noreturn]] void tolva_abort (void);

#ifdef ENABLE_CHECKING
[[noreturn]] void die (const char *msg, const char *file, int line);
# define eassert(cond) ((cond) ? (void) 0 : die (#cond, __FILE__, __LINE__))
#else
# define eassert(cond) ((void) 0)
#endif

// ---- The value word ----

typedef struct Lisp_X *lisp_value;

enum lisp_tag : int
{
  Lisp_Symbol = 0,
  Lisp_Int0 = 2,
  Lisp_Cons = 3,
  Lisp_String = 4,
  Lisp_Vectorlike = 5,
  Lisp_Int1 = 6,
  Lisp_Float = 7,
};

constexpr int GCTYPEBITS = 3;
constexpr int FIXNUM_BITS = 62;
constexpr intmax_t MOST_POSITIVE_FIXNUM = (INTMAX_C (1) << (FIXNUM_BITS - 1)) - 1;
constexpr intmax_t MOST_NEGATIVE_FIXNUM = -MOST_POSITIVE_FIXNUM - 1;

inline intptr_t XLI (lisp_value v) { return reinterpret_cast<intptr_t> (v); }
inline lisp_value XIL (intptr_t i) { return reinterpret_cast<lisp_value> (i); }
inline lisp_tag XTYPE (lisp_value v) { return lisp_tag (XLI (v) & 7); }
inline bool TAGGEDP (lisp_value v, lisp_tag tag) { return XTYPE (v) == tag; }

// The address of the record a value designates.
inline void *XUNTAG (lisp_value v, int tag)
{
  return reinterpret_cast<char *> (XLI (v) - tag);
}

inline lisp_value make_lisp_ptr (const void *ptr, lisp_tag tag)
{
  return XIL (reinterpret_cast<intptr_t> (ptr) + tag);
}

// ---- Symbols ----

enum symbol_redirect : unsigned
{
  SYMBOL_PLAINVAL = 0,
  SYMBOL_VARALIAS = 1,
  SYMBOL_LOCALIZED = 2,
  SYMBOL_FORWARDED = 3,
};

enum symbol_trapped_write : unsigned
{
  SYMBOL_UNTRAPPED_WRITE = 0,
  SYMBOL_NOWRITE = 1,
  SYMBOL_TRAPPED_WRITE = 2,
};

enum symbol_interned : unsigned
{
  SYMBOL_UNINTERNED = 0,
  SYMBOL_INTERNED = 1,
  SYMBOL_INTERNED_IN_INITIAL_OBARRAY = 2,
};

struct lisp_fwd;
struct buffer_local_binding;

struct lisp_symbol
{
  // Flags in a word of their own; bit positions are fixed by the dump.
  uint64_t gcmarkbit : 1;
  uint64_t redirect : 2;
  uint64_t trapped_write : 2;
  uint64_t interned : 2;
  uint64_t declared_special : 1;
  uint64_t pinned : 1;
  // Some variable was made an alias of this one.  The last link of every
  // chain of aliases was made so, so only such a symbol can have aliases
  // to keep in step with it.
  uint64_t alias_target : 1;
  uint64_t : 54;
  lisp_value name;
  union
  {
    lisp_value value;
    struct lisp_symbol *alias;
    struct buffer_local_binding *blv;
    const struct lisp_fwd *fwd;
  } val;
  lisp_value function;
  lisp_value plist;
  struct lisp_symbol *next;
};
static_assert (sizeof (lisp_symbol) == 48);

extern struct lisp_symbol lispsym[];
// The names of the built-in symbols one after another, each ended by a
// NUL; the name of symbol I starts at defsym_name_start[I] and ends one
// byte before defsym_name_start[I + 1].
extern const char defsym_names[];
extern const uint32_t defsym_name_start[];

inline lisp_value builtin_lisp_symbol (int index)
{
  return XIL (index * intptr_t (sizeof (lisp_symbol)));
}

// ---- Generated tables: Q symbols, the globals record, primitives ----

#include "globals.h"

// nil is built-in symbol 0, so its word is 0: static data that starts out
// nil (a primitive's record) needs no start-up constructor.
constexpr lisp_value LISP_INITIALLY_NIL = nullptr;
static_assert (iQnil == 0);

// The primitives this file's group (its subsystem, test folder or the
// benchmarks) uses; a file built outside the groups sees them all.
#ifdef TOLVA_PRIMITIVES
# include TOLVA_PRIMITIVES
#else
# include "primitives/all.h"
#endif

// ---- Vector-like objects ----

constexpr int64_t ARRAY_MARK_FLAG = INT64_MIN;            // bit 63
constexpr int64_t PSEUDOVECTOR_FLAG = INT64_C (1) << 62;   // bit 62
constexpr int PSEUDOVECTOR_SIZE_BITS = 12;
constexpr int64_t PSEUDOVECTOR_SIZE_MASK = (1 << PSEUDOVECTOR_SIZE_BITS) - 1;
constexpr int PSEUDOVECTOR_REST_BITS = 12;
constexpr int64_t PSEUDOVECTOR_REST_MASK
  = ((INT64_C (1) << PSEUDOVECTOR_REST_BITS) - 1) << PSEUDOVECTOR_SIZE_BITS;
constexpr int PSEUDOVECTOR_AREA_BITS = PSEUDOVECTOR_SIZE_BITS + PSEUDOVECTOR_REST_BITS;
constexpr int64_t PVEC_TYPE_MASK = INT64_C (0x3f) << PSEUDOVECTOR_AREA_BITS;

enum pvec_type : int
{
  PVEC_NORMAL_VECTOR = 0,
  PVEC_FREE = 1,
  PVEC_BIGNUM = 2,
  PVEC_MARKER = 3,
  PVEC_OVERLAY = 4,
  PVEC_FINALIZER = 5,
  PVEC_SYMBOL_WITH_POS = 6,
  PVEC_MISC_PTR = 7,
  PVEC_USER_PTR = 8,
  PVEC_PROCESS = 9,
  PVEC_FRAME = 10,
  PVEC_WINDOW = 11,
  PVEC_BOOL_VECTOR = 12,
  PVEC_BUFFER = 13,
  PVEC_HASH_TABLE = 14,
  PVEC_OBARRAY = 15,
  PVEC_TERMINAL = 16,
  PVEC_WINDOW_CONFIGURATION = 17,
  PVEC_SUBR = 18,
  PVEC_MODULE_GLOBAL_REF = 19,
  PVEC_XWIDGET = 20,
  PVEC_XWIDGET_VIEW = 21,
  PVEC_THREAD = 22,
  PVEC_MUTEX = 23,
  PVEC_CONDVAR = 24,
  PVEC_MODULE_FUNCTION = 25,
  PVEC_NATIVE_COMP_UNIT = 26,
  PVEC_TS_PARSER = 27,
  PVEC_TS_NODE = 28,
  PVEC_TS_COMPILED_QUERY = 29,
  PVEC_SQLITE = 30,
  PVEC_CLOSURE = 31,
  PVEC_CHAR_TABLE = 32,
  PVEC_SUB_CHAR_TABLE = 33,
  PVEC_RECORD = 34,
  PVEC_FONT = 35,
};

struct vectorlike_header
{
  // Plain vector: bit 63 mark, bits 0-61 slot count.  Pseudovector: bit 63
  // mark, bit 62 set, bits 24-29 type, 12-23 non-Lisp words, 0-11 Lisp slots.
  int64_t size;
};

struct lisp_vector
{
  vectorlike_header header;
  lisp_value contents[];
};

constexpr int64_t MOST_POSITIVE_VECTOR_SLOTS = (INT64_C (1) << 60) - 3;
constexpr int MAX_RECORD_SLOTS = PSEUDOVECTOR_SIZE_MASK;   // 4095

inline bool VECTORLIKEP (lisp_value v) { return TAGGEDP (v, Lisp_Vectorlike); }
inline vectorlike_header *XVECTORLIKE (lisp_value v)
{
  return static_cast<vectorlike_header *> (XUNTAG (v, Lisp_Vectorlike));
}
inline lisp_vector *XVECTOR (lisp_value v)
{
  return static_cast<lisp_vector *> (XUNTAG (v, Lisp_Vectorlike));
}
inline lisp_value make_lisp_vectorlike (const void *p)
{
  return make_lisp_ptr (p, Lisp_Vectorlike);
}

inline bool PSEUDOVECTOR_TYPEP (const vectorlike_header *h, int code)
{
  return ((h->size & (PSEUDOVECTOR_FLAG | PVEC_TYPE_MASK))
          == (PSEUDOVECTOR_FLAG | (int64_t (code) << PSEUDOVECTOR_AREA_BITS)));
}
inline bool PSEUDOVECTORP (lisp_value v, int code)
{
  return VECTORLIKEP (v) && PSEUDOVECTOR_TYPEP (XVECTORLIKE (v), code);
}

// The record of V, a pseudovector of kind KIND, as a T: the one way from
// a value to a pseudovector's record, so that the checking build catches
// a value of another kind before its slots are misread.
template <typename T, int KIND>
inline T *XPSEUDO (lisp_value v)
{
  eassert (PSEUDOVECTORP (v, KIND));
  return static_cast<T *> (XUNTAG (v, Lisp_Vectorlike));
}

// The pvec_type of a vector-like object; PVEC_NORMAL_VECTOR for a plain one.
inline pvec_type PSEUDOVECTOR_TYPE (const vectorlike_header *h)
{
  int64_t size = h->size;
  return (size & PSEUDOVECTOR_FLAG
          ? pvec_type ((size & PVEC_TYPE_MASK) >> PSEUDOVECTOR_AREA_BITS)
          : PVEC_NORMAL_VECTOR);
}

inline int64_t pseudovector_header (pvec_type type, int lisp_slots, int rest_words)
{
  return (PSEUDOVECTOR_FLAG | (int64_t (type) << PSEUDOVECTOR_AREA_BITS)
          | (int64_t (rest_words) << PSEUDOVECTOR_SIZE_BITS) | lisp_slots);
}

inline bool VECTORP (lisp_value v)
{
  return VECTORLIKEP (v) && !(XVECTOR (v)->header.size & PSEUDOVECTOR_FLAG);
}

// Number of slots of a plain vector, or Lisp slots of a pseudovector.
inline int64_t ASIZE (lisp_value v)
{
  int64_t size = XVECTOR (v)->header.size & ~ARRAY_MARK_FLAG;
  return size & PSEUDOVECTOR_FLAG ? size & PSEUDOVECTOR_SIZE_MASK : size;
}
inline lisp_value AREF (lisp_value v, int64_t i) { return XVECTOR (v)->contents[i]; }
inline void ASET (lisp_value v, int64_t i, lisp_value x) { XVECTOR (v)->contents[i] = x; }
inline lisp_value *aref_addr (lisp_value v, int64_t i) { return &XVECTOR (v)->contents[i]; }

// ---- Fixnums ----

inline bool FIXNUMP (lisp_value v) { return (XLI (v) & 3) == 2; }
inline intmax_t XFIXNUM (lisp_value v) { return XLI (v) >> 2; }
inline lisp_value make_fixnum (intmax_t n)
{
  return XIL (intptr_t (uintptr_t (n) << 2) | 2);
}
inline bool FIXNUM_OVERFLOW_P (intmax_t n)
{
  return !(MOST_NEGATIVE_FIXNUM <= n && n <= MOST_POSITIVE_FIXNUM);
}
inline bool FIXNATP (lisp_value v) { return FIXNUMP (v) && XFIXNUM (v) >= 0; }
inline intmax_t XFIXNAT (lisp_value v) { return XFIXNUM (v); }

constexpr int MAX_CHAR = 0x3FFFFF;
constexpr int MAX_UNICODE_CHAR = 0x10FFFF;
inline bool CHARACTERP (lisp_value v)
{
  return FIXNUMP (v) && uintmax_t (XFIXNUM (v)) <= unsigned (MAX_CHAR);
}

// ---- Symbols (continued) ----

inline bool BARE_SYMBOL_P (lisp_value v) { return TAGGEDP (v, Lisp_Symbol); }
// A symbol made at run time lives outside `lispsym', so its address is
// computed as an integer: pointer arithmetic from `lispsym' would let the
// compiler assume that every symbol lies inside that array.
inline lisp_symbol *XBARE_SYMBOL (lisp_value v)
{
  return reinterpret_cast<lisp_symbol *> (reinterpret_cast<uintptr_t> (lispsym) + XLI (v));
}
inline lisp_value make_lisp_symbol (const lisp_symbol *sym)
{
  return XIL (intptr_t (reinterpret_cast<uintptr_t> (sym)
                       - reinterpret_cast<uintptr_t> (lispsym)));
}

struct lisp_symbol_with_pos
{
  vectorlike_header header;
  lisp_value sym;
  lisp_value pos;
};

inline bool SYMBOL_WITH_POS_P (lisp_value v) { return PSEUDOVECTORP (v, PVEC_SYMBOL_WITH_POS); }
inline lisp_symbol_with_pos *XSYMBOL_WITH_POS (lisp_value v)
{
  return XPSEUDO<lisp_symbol_with_pos, PVEC_SYMBOL_WITH_POS> (v);
}

// A symbol, or a symbol with position while symbols-with-pos-enabled.
inline bool SYMBOLP (lisp_value v)
{
  return BARE_SYMBOL_P (v) || (symbols_with_pos_enabled && SYMBOL_WITH_POS_P (v));
}
inline lisp_symbol *XSYMBOL (lisp_value v)
{
  return XBARE_SYMBOL (BARE_SYMBOL_P (v) ? v : XSYMBOL_WITH_POS (v)->sym);
}
inline lisp_value SYMBOL_NAME (lisp_value v) { return XSYMBOL (v)->name; }
inline bool SYMBOL_CONSTANT_P (lisp_value v)
{
  return XSYMBOL (v)->trapped_write == SYMBOL_NOWRITE;
}

inline bool NILP (lisp_value v) { return v == Qnil; }
inline bool BASE_EQ (lisp_value a, lisp_value b) { return a == b; }
bool slow_eq (lisp_value a, lisp_value b);
// `eq': identity, seeing through symbols with position while enabled.
inline bool EQ (lisp_value a, lisp_value b)
{
  return a == b || (symbols_with_pos_enabled && slow_eq (a, b));
}

// ---- Conses ----

struct lisp_cons
{
  lisp_value car;
  lisp_value cdr;
};

inline bool CONSP (lisp_value v) { return TAGGEDP (v, Lisp_Cons); }
inline lisp_cons *XCONS (lisp_value v) { return static_cast<lisp_cons *> (XUNTAG (v, Lisp_Cons)); }
inline lisp_value XCAR (lisp_value v) { return XCONS (v)->car; }
inline lisp_value XCDR (lisp_value v) { return XCONS (v)->cdr; }
inline void XSETCAR (lisp_value c, lisp_value x) { XCONS (c)->car = x; }
inline void XSETCDR (lisp_value c, lisp_value x) { XCONS (c)->cdr = x; }
inline bool LISTP (lisp_value v) { return CONSP (v) || NILP (v); }

// Whether ELT is `eq' to an element of LIST, as `memq' without a result
// to cons.
inline bool
memq_p (lisp_value elt, lisp_value list)
{
  // Without symbols with position, `eq' is identity: one test an element.
  if (!symbols_with_pos_enabled)
    {
      for (; CONSP (list); list = XCDR (list))
        if (XCAR (list) == elt)
          return true;
      return false;
    }
  for (; CONSP (list); list = XCDR (list))
    if (EQ (XCAR (list), elt))
      return true;
  return false;
}

// ---- Strings ----

struct interval;

struct lisp_string
{
  int64_t nchars;     // bit 63 is the collector's mark during a collection
  int64_t nbytes;     // < 0 for unibyte: -1 plain, -2 literal, -3 pinned
  struct interval *props;
  unsigned char *data;
};
static_assert (sizeof (lisp_string) == 32);

constexpr int64_t STRING_BYTES_BOUND = (INT64_C (1) << 61) - 1;

inline bool STRINGP (lisp_value v) { return TAGGEDP (v, Lisp_String); }
inline lisp_string *XSTRING (lisp_value v)
{
  return static_cast<lisp_string *> (XUNTAG (v, Lisp_String));
}
inline bool STRING_MULTIBYTE (lisp_value v) { return XSTRING (v)->nbytes >= 0; }
inline int64_t SCHARS (lisp_value v) { return XSTRING (v)->nchars & ~ARRAY_MARK_FLAG; }
inline int64_t STRING_BYTES (const lisp_string *s)
{
  return s->nbytes < 0 ? (s->nchars & ~ARRAY_MARK_FLAG) : s->nbytes;
}
inline int64_t SBYTES (lisp_value v) { return STRING_BYTES (XSTRING (v)); }
inline unsigned char *SDATA (lisp_value v) { return XSTRING (v)->data; }
inline char *SSDATA (lisp_value v) { return reinterpret_cast<char *> (SDATA (v)); }
inline unsigned char SREF (lisp_value v, int64_t i) { return SDATA (v)[i]; }
inline void SSET (lisp_value v, int64_t i, unsigned char c) { SDATA (v)[i] = c; }
inline lisp_value make_lisp_string (const lisp_string *s) { return make_lisp_ptr (s, Lisp_String); }

// ---- Floats ----

struct lisp_float
{
  union
  {
    double data;
    struct lisp_float *chain;
  } u;
};

inline bool FLOATP (lisp_value v) { return TAGGEDP (v, Lisp_Float); }
inline lisp_float *XFLOAT (lisp_value v) { return static_cast<lisp_float *> (XUNTAG (v, Lisp_Float)); }
inline double XFLOAT_DATA (lisp_value v) { return XFLOAT (v)->u.data; }

// ---- Bignums ----

struct lisp_bignum
{
  vectorlike_header header;
  mpz_t value;
};

inline bool BIGNUMP (lisp_value v) { return PSEUDOVECTORP (v, PVEC_BIGNUM); }
inline lisp_bignum *XBIGNUM (lisp_value v)
{
  return XPSEUDO<lisp_bignum, PVEC_BIGNUM> (v);
}
inline bool INTEGERP (lisp_value v) { return FIXNUMP (v) || BIGNUMP (v); }
inline bool NUMBERP (lisp_value v) { return INTEGERP (v) || FLOATP (v); }

// ---- Integers of any size (bignum.cpp) ----

lisp_value make_bigint (intmax_t n);
lisp_value make_biguint (uintmax_t n);
inline lisp_value make_int (intmax_t n)
{
  return FIXNUM_OVERFLOW_P (n) ? make_bigint (n) : make_fixnum (n);
}
inline lisp_value make_uint (uintmax_t n)
{
  return n <= uintmax_t (MOST_POSITIVE_FIXNUM) ? make_fixnum (intmax_t (n)) : make_biguint (n);
}

// ---- Other records ----

struct lisp_subr
{
  vectorlike_header header;
  union subr_function
  {
    lisp_value (*a0) (void);
    lisp_value (*a1) (lisp_value);
    lisp_value (*a2) (lisp_value, lisp_value);
    lisp_value (*a3) (lisp_value, lisp_value, lisp_value);
    lisp_value (*a4) (lisp_value, lisp_value, lisp_value, lisp_value);
    lisp_value (*a5) (lisp_value, lisp_value, lisp_value, lisp_value, lisp_value);
    lisp_value (*a6) (lisp_value, lisp_value, lisp_value, lisp_value, lisp_value,
                      lisp_value);
    lisp_value (*a7) (lisp_value, lisp_value, lisp_value, lisp_value, lisp_value,
                      lisp_value, lisp_value);
    lisp_value (*a8) (lisp_value, lisp_value, lisp_value, lisp_value, lisp_value,
                      lisp_value, lisp_value, lisp_value);
    lisp_value (*aMANY) (ptrdiff_t, lisp_value *);

    // One converting constructor per calling form, so that DEFUN can name
    // the function whatever its arity.  An unevalled special form has the
    // one-argument form and is called through a1.
    constexpr subr_function (decltype (a0) f) : a0 (f) {}
    constexpr subr_function (decltype (a1) f) : a1 (f) {}
    constexpr subr_function (decltype (a2) f) : a2 (f) {}
    constexpr subr_function (decltype (a3) f) : a3 (f) {}
    constexpr subr_function (decltype (a4) f) : a4 (f) {}
    constexpr subr_function (decltype (a5) f) : a5 (f) {}
    constexpr subr_function (decltype (a6) f) : a6 (f) {}
    constexpr subr_function (decltype (a7) f) : a7 (f) {}
    constexpr subr_function (decltype (a8) f) : a8 (f) {}
    constexpr subr_function (decltype (aMANY) f) : aMANY (f) {}
  } function;
  int16_t min_args;
  int16_t max_args;
  const char *symbol_name;
  const char *intspec;
  lisp_value command_modes;
  int32_t doc;
  // Nonzero for the few primitives that the evaluator computes inline on
  // simple arguments (its own code for each, set at start-up); last, so
  // that initializers which stop at `doc' leave it zero.
  uint8_t inline_op = 0;
};
static_assert (sizeof (lisp_subr) == 56);

constexpr int MANY = -2;
constexpr int UNEVALLED = -1;
constexpr int SUBR_MAX_ARGS = 8;

inline bool SUBRP (lisp_value v) { return PSEUDOVECTORP (v, PVEC_SUBR); }
inline lisp_subr *XSUBR (lisp_value v) { return XPSEUDO<lisp_subr, PVEC_SUBR> (v); }
inline bool SUBR_UNEVALLED_P (lisp_value v) { return XSUBR (v)->max_args == UNEVALLED; }

// A primitive: its record SNAME and its function FNAME.  The last argument
// swallows the `doc: /* ... */' that follows the primitive's documentation.
#define DEFUN(lname, fnname, sname, minargs, maxargs, intspec, doc)           \
  struct lisp_subr sname                                                      \
    = { { PSEUDOVECTOR_FLAG | int64_t (PVEC_SUBR) << PSEUDOVECTOR_AREA_BITS }, \
        fnname, minargs, maxargs, lname, intspec, LISP_INITIALLY_NIL, 0 };     \
  lisp_value fnname

// Closure slots.
enum closure_slot : int
{
  CLOSURE_ARGLIST = 0,
  CLOSURE_CODE = 1,
  CLOSURE_CONSTANTS = 2,
  CLOSURE_STACK_DEPTH = 3,
  CLOSURE_DOC_STRING = 4,
  CLOSURE_INTERACTIVE = 5,
};

inline bool CLOSUREP (lisp_value v) { return PSEUDOVECTORP (v, PVEC_CLOSURE); }
inline bool RECORDP (lisp_value v) { return PSEUDOVECTORP (v, PVEC_RECORD); }
inline bool CHAR_TABLE_P (lisp_value v) { return PSEUDOVECTORP (v, PVEC_CHAR_TABLE); }
inline bool SUB_CHAR_TABLE_P (lisp_value v) { return PSEUDOVECTORP (v, PVEC_SUB_CHAR_TABLE); }
inline bool HASH_TABLE_P (lisp_value v) { return PSEUDOVECTORP (v, PVEC_HASH_TABLE); }
inline bool OBARRAYP (lisp_value v) { return PSEUDOVECTORP (v, PVEC_OBARRAY); }
inline bool BUFFERP (lisp_value v) { return PSEUDOVECTORP (v, PVEC_BUFFER); }
inline bool MARKERP (lisp_value v) { return PSEUDOVECTORP (v, PVEC_MARKER); }
inline bool OVERLAYP (lisp_value v) { return PSEUDOVECTORP (v, PVEC_OVERLAY); }
inline bool FINALIZERP (lisp_value v) { return PSEUDOVECTORP (v, PVEC_FINALIZER); }
inline bool USER_PTRP (lisp_value v) { return PSEUDOVECTORP (v, PVEC_USER_PTR); }

struct lisp_bool_vector
{
  vectorlike_header header;
  int64_t size;          // number of bits
  uint64_t data[];       // bit i in byte i/8 at bit i%8; spare bits are 0
};

constexpr int BITS_PER_BITS_WORD = 64;
inline bool BOOL_VECTOR_P (lisp_value v) { return PSEUDOVECTORP (v, PVEC_BOOL_VECTOR); }
inline lisp_bool_vector *XBOOL_VECTOR (lisp_value v)
{
  return XPSEUDO<lisp_bool_vector, PVEC_BOOL_VECTOR> (v);
}
inline int64_t bool_vector_size (lisp_value v) { return XBOOL_VECTOR (v)->size; }
inline unsigned char *bool_vector_uchar_data (lisp_value v)
{
  return reinterpret_cast<unsigned char *> (XBOOL_VECTOR (v)->data);
}
inline int64_t bool_vector_words (int64_t nbits) { return (nbits + 63) / 64; }
inline bool bool_vector_bitref (lisp_value v, int64_t i)
{
  return (bool_vector_uchar_data (v)[i / 8] >> (i % 8)) & 1;
}
inline void bool_vector_set (lisp_value v, int64_t i, bool b)
{
  unsigned char *p = &bool_vector_uchar_data (v)[i / 8];
  *p = b ? (*p | (1 << (i % 8))) : (*p & ~(1 << (i % 8)));
}

struct lisp_misc_ptr
{
  vectorlike_header header;
  void *pointer;
};

struct lisp_user_ptr
{
  vectorlike_header header;
  void (*finalizer) (void *);
  void *p;
};

struct lisp_finalizer
{
  vectorlike_header header;
  lisp_value function;
  struct lisp_finalizer *prev;
  struct lisp_finalizer *next;
};

struct buffer;
struct itree_node;

// A position in a buffer's text that moves with edits.  All markers of a
// text hang on one chain (the buffers code owns the semantics).
struct lisp_marker
{
  vectorlike_header header;
  struct buffer *buffer;          // null when the marker points nowhere
  uint8_t need_adjustment : 1;    // bit 0
  uint8_t insertion_type : 1;     // bit 1: advances over text inserted at it
  uint8_t landmark : 1;           // bit 2: left by a position conversion
  struct lisp_marker *next;       // next marker of the same text
  ptrdiff_t charpos;
  ptrdiff_t bytepos;
};
static_assert (sizeof (lisp_marker) == 6 * 8);

struct lisp_overlay
{
  vectorlike_header header;
  lisp_value plist;
  struct buffer *buffer;
  struct itree_node *node;
};

// ---- Variable forwarding ----

enum lisp_fwd_type : int32_t
{
  fwd_int = 0,
  fwd_bool = 1,
  fwd_lisp = 2,
  fwd_buffer_slot = 3,
  fwd_kboard_slot = 4,
};

struct lisp_fwd
{
  int32_t type;
  union
  {
    intmax_t *intvar;
    bool *boolvar;
    lisp_value *objvar;
    struct
    {
      int32_t offset;
      lisp_value predicate;
    } buf;
    int32_t kbdoffset;
  } u;
};

struct buffer_local_binding
{
  uint8_t local_if_set : 1;
  uint8_t loaded_is_local : 1;
  const struct lisp_fwd *forward;
  lisp_value loaded_buffer;
  lisp_value default_cell;
  lisp_value loaded_cell;
};
static_assert (sizeof (buffer_local_binding) == 40);

void defvar_int (const lisp_fwd *, const char *);
void defvar_bool (const lisp_fwd *, const char *);
void defvar_lisp (const lisp_fwd *, const char *);
void defvar_lisp_nopro (const lisp_fwd *, const char *);
void defvar_kboard (const lisp_fwd *, const char *);

// Per-keyboard variables (fwd_kboard_slot) live in the record of the
// current keyboard (command_loop/keyboard_kboard.h).
struct kboard;
extern struct kboard *current_kboard;
inline lisp_value *
kboard_slot (struct kboard *kb, const lisp_fwd *fwd)
{
  return reinterpret_cast<lisp_value *> (reinterpret_cast<char *> (kb) + fwd->u.kbdoffset);
}
// A `let' of a per-keyboard variable records its keyboard in the entry's
// `where' (never marked for SPECPDL_LET); nil once the keyboard is gone.
inline lisp_value kboard_to_let_where (struct kboard *kb) { return reinterpret_cast<lisp_value> (kb); }
inline struct kboard *let_where_to_kboard (lisp_value where)
{
  return reinterpret_cast<struct kboard *> (where);
}
// Make every thread's bindings recorded with KB forget it (KB is being
// deleted): unwinding them then restores nothing.
void forget_kboard_bindings (struct kboard *kb);

// The registration family.  The generator turns every DEFVAR_* into a field
// of `globals` and a macro naming it.  The forwarding record is filled in
// as the variable is defined, not by a static initialiser: a start from a
// dump uses the dump's copy of it, and an address in initialised data is a
// word that the dynamic loader patches at every start, at the price of a
// copy-on-write fault per page of them.
#define DEFVAR_LISP(lname, vname, doc)                                        \
  do {                                                                        \
    static lisp_fwd o_fwd;                                                    \
    o_fwd = { fwd_lisp, { .objvar = &globals.f_##vname } };                   \
    defvar_lisp (&o_fwd, lname);                                              \
  } while (false)
#define DEFVAR_LISP_NOPRO(lname, vname, doc)                                  \
  do {                                                                        \
    static lisp_fwd o_fwd;                                                    \
    o_fwd = { fwd_lisp, { .objvar = &globals.f_##vname } };                   \
    defvar_lisp_nopro (&o_fwd, lname);                                        \
  } while (false)
#define DEFVAR_INT(lname, vname, doc)                                         \
  do {                                                                        \
    static lisp_fwd o_fwd;                                                    \
    o_fwd = { fwd_int, { .intvar = &globals.f_##vname } };                    \
    defvar_int (&o_fwd, lname);                                               \
  } while (false)
#define DEFVAR_BOOL(lname, vname, doc)                                        \
  do {                                                                        \
    static lisp_fwd o_fwd;                                                    \
    o_fwd = { fwd_bool, { .boolvar = &globals.f_##vname } };                  \
    defvar_bool (&o_fwd, lname);                                              \
  } while (false)

// Built-in symbols are made by the generator; DEFSYM only declares them.
#define DEFSYM(sym, name) ((void) 0)

void defsubr (lisp_subr *);

// ---- Memory (alloc.cpp) ----

[[noreturn]] void memory_full (size_t nbytes);
[[noreturn]] void buffer_memory_full (ptrdiff_t nbytes);
[[noreturn]] void string_overflow (void);
void *xmalloc (size_t size);
void *xzalloc (size_t size);
void *xrealloc (void *block, size_t size);
void xfree (void *block);
void *xnmalloc (ptrdiff_t nitems, ptrdiff_t item_size);
void *xnrealloc (void *pa, ptrdiff_t nitems, ptrdiff_t item_size);
void *xpalloc (void *pa, ptrdiff_t *nitems, ptrdiff_t nitems_incr_min,
               ptrdiff_t nitems_max, ptrdiff_t item_size);
char *xstrdup (const char *s);
char *xlispstrdup (lisp_value string);
void dupstring (char **ptr, const char *string);
void xputenv (const char *string);
void *record_xmalloc (size_t size);
void *hash_table_alloc_bytes (ptrdiff_t nbytes);
void hash_table_free_bytes (void *p, ptrdiff_t nbytes);
extern int64_t hash_table_allocated_bytes;
extern int64_t consing_until_gc;
extern bool gc_in_progress;
extern bool initialized;
extern const char *pending_malloc_warning;
void display_malloc_warning (void);

// The address range of the loaded dump image; both 0 without one.
struct dump_public_range
{
  uintptr_t start;
  uintptr_t end;
};
extern dump_public_range dump_public;
inline bool pdumper_object_p (const void *p)
{
  uintptr_t a = reinterpret_cast<uintptr_t> (p);
  return dump_public.start <= a && a < dump_public.end;
}

void staticpro (lisp_value const *varaddress);

lisp_value list1 (lisp_value);
lisp_value list2 (lisp_value, lisp_value);
lisp_value list3 (lisp_value, lisp_value, lisp_value);
lisp_value list4 (lisp_value, lisp_value, lisp_value, lisp_value);
lisp_value list5 (lisp_value, lisp_value, lisp_value, lisp_value, lisp_value);
lisp_value listn (ptrdiff_t count, lisp_value arg, ...);
void free_cons (lisp_cons *);
lisp_value make_float (double);
struct interval *make_interval (void);
void init_symbol (lisp_value sym, lisp_value name);

lisp_vector *allocate_vector (ptrdiff_t len);
lisp_vector *allocate_nil_vector (ptrdiff_t len);
lisp_value make_vector (ptrdiff_t len, lisp_value init);
lisp_value make_uninit_vector (ptrdiff_t len);
vectorlike_header *allocate_pseudovector (int memlen, int lisplen, int zerolen,
                                          pvec_type tag);
// Allocate a pseudovector of record TYPE whose Lisp slots run from the header
// up to (excluding) field FIELD; everything after the header is zeroed.
#define ALLOCATE_PSEUDOVECTOR(type, field, tag)                               \
  reinterpret_cast<type *> (allocate_pseudovector (                           \
    (sizeof (type) - sizeof (vectorlike_header) + 7) / 8,                     \
    (offsetof (type, field) - sizeof (vectorlike_header)) / 8,                \
    (sizeof (type) - sizeof (vectorlike_header) + 7) / 8, tag))
lisp_value make_clear_bool_vector (int64_t nbits, bool clear);
lisp_value make_uninit_bool_vector (int64_t nbits);
lisp_value bool_vector_fill (lisp_value a, lisp_value init);
lisp_value make_misc_ptr (void *);
lisp_value build_symbol_with_pos (lisp_value symbol, lisp_value position);
lisp_value make_user_ptr (void (*finalizer) (void *), void *p);
lisp_value make_event_array (ptrdiff_t nargs, lisp_value *args);
extern lisp_value zero_vector;

lisp_value make_string (const char *, ptrdiff_t);
lisp_value make_unibyte_string (const char *, ptrdiff_t);
lisp_value make_multibyte_string (const char *, ptrdiff_t nchars, ptrdiff_t nbytes);
lisp_value make_string_from_bytes (const char *, ptrdiff_t nchars, ptrdiff_t nbytes);
lisp_value make_specified_string (const char *, ptrdiff_t nchars, ptrdiff_t nbytes,
                                  bool multibyte);
lisp_value make_uninit_string (int64_t length);
lisp_value make_uninit_multibyte_string (int64_t nchars, int64_t nbytes);
lisp_value make_clear_multibyte_string (int64_t nchars, int64_t nbytes, bool clear);
lisp_value make_formatted_string (char *buf, const char *format, ...)
  __attribute__ ((format (printf, 2, 3)));
lisp_value make_pure_c_string (const char *data, ptrdiff_t nchars);
void pin_string (lisp_value string);
unsigned char *resize_string_data (lisp_value string, ptrdiff_t cidx_byte,
                                   int clen, int new_clen);
extern lisp_value empty_unibyte_string, empty_multibyte_string;

inline lisp_value build_string (const char *s) { return make_string (s, strlen (s)); }
inline lisp_value build_unibyte_string (const char *s)
{
  return make_unibyte_string (s, strlen (s));
}
inline lisp_value build_pure_c_string (const char *s)
{
  return make_pure_c_string (s, strlen (s));
}

// Pure storage: read-only constants made while purify-flag is set.
lisp_value pure_cons (lisp_value car, lisp_value cdr);
lisp_value pure_list (ptrdiff_t count, ...);
bool PURE_P (const void *ptr);

// ---- Memory-block tree (alloc.cpp) ----

enum mem_type : int
{
  MEM_TYPE_NON_LISP = 0,
  MEM_TYPE_CONS = 1,
  MEM_TYPE_STRING = 2,
  MEM_TYPE_SYMBOL = 3,
  MEM_TYPE_FLOAT = 4,
  MEM_TYPE_VECTORLIKE = 5,
  MEM_TYPE_VECTOR_BLOCK = 6,
};

struct mem_node
{
  mem_node *left, *right, *parent;
  void *start, *end;
  int color;
  mem_type type;
};
static_assert (sizeof (mem_node) == 48);

mem_node *mem_find (void *p);
// The live object that the word P designates, or nil when it designates none.
lisp_value live_object_at (void *p, bool symbol_only);
int valid_lisp_object_p (lisp_value);
int valid_pointer_p (void *);

// ---- Dump registry (pdumper.cpp) ----

void pdumper_do_now_and_after_load_impl (void (*hook) (void));
void pdumper_do_now_and_after_late_load_impl (void (*hook) (void));
void pdumper_remember_scalar_impl (void *data, ptrdiff_t nbytes);
void pdumper_remember_lv_ptr_raw_impl (void *ptr, lisp_tag type);

// ---- Signalling and non-local exits (eval.cpp, data.cpp) ----

[[noreturn]] void xsignal (lisp_value error_symbol, lisp_value data);
[[noreturn]] void xsignal0 (lisp_value error_symbol);
[[noreturn]] void xsignal1 (lisp_value error_symbol, lisp_value);
[[noreturn]] void xsignal2 (lisp_value error_symbol, lisp_value, lisp_value);
[[noreturn]] void xsignal3 (lisp_value error_symbol, lisp_value, lisp_value, lisp_value);
[[noreturn]] void signal_error (const char *message, lisp_value arg);
[[noreturn]] void error (const char *fmt, ...) __attribute__ ((format (printf, 1, 2)));
[[noreturn]] void verror (const char *fmt, va_list ap) __attribute__ ((format (printf, 1, 0)));
[[noreturn]] void fatal (const char *fmt, ...) __attribute__ ((format (printf, 1, 2)));

[[noreturn]] void wrong_type_argument (lisp_value predicate, lisp_value value);
[[noreturn]] void args_out_of_range (lisp_value a1, lisp_value a2);
[[noreturn]] void args_out_of_range_3 (lisp_value a1, lisp_value a2, lisp_value a3);
[[noreturn]] void circular_list (lisp_value list);
[[noreturn]] void wrong_length_argument (lisp_value a1, lisp_value a2, lisp_value a3);
[[noreturn]] void not_number_or_marker (lisp_value);
[[noreturn]] void pure_write_error (lisp_value obj);
[[noreturn]] void wrong_choice (lisp_value choice, lisp_value wrong);
[[noreturn]] void wrong_range (lisp_value min, lisp_value max, lisp_value wrong);

// ---- The binding stack (eval.cpp) ----

// A position in the current thread's binding stack: a byte distance from its
// base, so that it survives reallocation of the stack.
struct specpdl_ref
{
  ptrdiff_t bytes;
};

specpdl_ref SPECPDL_INDEX (void);
lisp_value unbind_to (specpdl_ref count, lisp_value value);
void specbind (lisp_value symbol, lisp_value value);
void record_unwind_protect (void (*function) (lisp_value), lisp_value arg);
void record_unwind_protect_ptr (void (*function) (void *), void *arg);
void record_unwind_protect_int (void (*function) (int), int arg);
void record_unwind_protect_intmax (void (*function) (intmax_t), intmax_t arg);
void record_unwind_protect_void (void (*function) (void));
void record_unwind_protect_array (lisp_value *array, ptrdiff_t nelts);
void record_unwind_protect_nothing (void);

lisp_value internal_catch (lisp_value tag, lisp_value (*func) (lisp_value), lisp_value arg);
lisp_value internal_condition_case (lisp_value (*bfun) (void), lisp_value handlers,
                                    lisp_value (*hfun) (lisp_value));
lisp_value internal_condition_case_1 (lisp_value (*bfun) (lisp_value), lisp_value arg,
                                      lisp_value handlers, lisp_value (*hfun) (lisp_value));
lisp_value internal_condition_case_n (lisp_value (*bfun) (ptrdiff_t, lisp_value *),
                                      ptrdiff_t nargs, lisp_value *args, lisp_value handlers,
                                      lisp_value (*hfun) (lisp_value, ptrdiff_t, lisp_value *));
void define_error (lisp_value name, const char *message, lisp_value parent);
void maybe_quit (void);
void probably_quit (void);
lisp_value call0 (lisp_value fn);
lisp_value call1 (lisp_value fn, lisp_value);
lisp_value call2 (lisp_value fn, lisp_value, lisp_value);
lisp_value call3 (lisp_value fn, lisp_value, lisp_value, lisp_value);
lisp_value call4 (lisp_value fn, lisp_value, lisp_value, lisp_value, lisp_value);

// ---- The garbage collector (alloc_gc.cpp) ----

// Recompute the threshold and collect when allocation has used it up.
void maybe_garbage_collect (void);
// The safe point of the evaluator, the byte-code machine and the keyboard
// reader: collect once enough has been allocated.
inline void maybe_gc (void)
{
  if (consing_until_gc < 0)
    maybe_garbage_collect ();
}
void garbage_collect (void);
// Hold off collection until unbind_to of the returned position.
specpdl_ref inhibit_garbage_collection (void);
void mark_object (lisp_value);
void mark_objects (lisp_value *, ptrdiff_t);
// Whether VALUE will survive the collection in progress (after marking).
bool survives_gc_p (lisp_value);
// Have FN called during every collection's marking, to mark the Lisp values
// that a subsystem keeps in native records.
void register_gc_mark_function (void (*fn) (void));

// ---- Symbol values (data.cpp) ----

lisp_value find_symbol_value (lisp_value symbol);

// The value of the variable SYMBOL, nil when it is void.
inline lisp_value
value_or_nil (lisp_value symbol)
{
  lisp_value v = find_symbol_value (symbol);
  return BASE_EQ (v, Qunbound) ? Qnil : v;
}
enum set_internal_bind : int { SET_INTERNAL_SET, SET_INTERNAL_BIND, SET_INTERNAL_UNBIND,
                               SET_INTERNAL_THREAD_SWITCH };
void set_internal (lisp_value symbol, lisp_value newval, lisp_value where,
                   set_internal_bind bindflag);
lisp_value default_value (lisp_value symbol);
lisp_value indirect_function (lisp_value object);

// ---- Obarrays (lread.cpp) ----

lisp_value intern_1 (const char *str, ptrdiff_t len);
lisp_value intern_c_string_1 (const char *str, ptrdiff_t len);
inline lisp_value intern (const char *str) { return intern_1 (str, strlen (str)); }
inline lisp_value intern_c_string (const char *str) { return intern_c_string_1 (str, strlen (str)); }
extern lisp_value initial_obarray;

inline void CHECK_TYPE (bool ok, lisp_value predicate, lisp_value x)
{
  if (!ok)
    wrong_type_argument (predicate, x);
}
inline void CHECK_LIST (lisp_value x) { CHECK_TYPE (LISTP (x), Qlistp, x); }
inline void CHECK_CONS (lisp_value x) { CHECK_TYPE (CONSP (x), Qconsp, x); }
inline void CHECK_STRING (lisp_value x) { CHECK_TYPE (STRINGP (x), Qstringp, x); }
inline void CHECK_SYMBOL (lisp_value x) { CHECK_TYPE (SYMBOLP (x), Qsymbolp, x); }
inline void CHECK_VECTOR (lisp_value x) { CHECK_TYPE (VECTORP (x), Qvectorp, x); }
inline void CHECK_FIXNUM (lisp_value x) { CHECK_TYPE (FIXNUMP (x), Qfixnump, x); }
inline void CHECK_FIXNAT (lisp_value x) { CHECK_TYPE (FIXNATP (x), Qwholenump, x); }
inline void CHECK_INTEGER (lisp_value x) { CHECK_TYPE (INTEGERP (x), Qintegerp, x); }
inline void CHECK_NUMBER (lisp_value x) { CHECK_TYPE (NUMBERP (x), Qnumberp, x); }
inline void CHECK_FLOAT (lisp_value x) { CHECK_TYPE (FLOATP (x), Qfloatp, x); }
inline void CHECK_CHARACTER (lisp_value x) { CHECK_TYPE (CHARACTERP (x), Qcharacterp, x); }
inline void CHECK_STRING_CAR (lisp_value x) { CHECK_TYPE (STRINGP (XCAR (x)), Qstringp, XCAR (x)); }
inline void CHECK_LIST_END (lisp_value x, lisp_value y) { CHECK_TYPE (NILP (x), Qlistp, y); }

// Walk the conses of LIST with TAIL; stops at the first non-cons.
#define FOR_EACH_TAIL_SAFE(tail) \
  for (; CONSP (tail); tail = XCDR (tail))

// ---- Start-up ----

void init_alloc_once (void);
void init_alloc (void);
void init_obarray_once (void);
extern bool noninteractive_flag;

// ---- The evaluator, hooks and messages (eval*.cpp, doprnt.cpp) ----

lisp_value eval_sub (lisp_value form);
lisp_value funcall_lambda (lisp_value fun, ptrdiff_t nargs, lisp_value *args);
lisp_value apply1 (lisp_value fn, lisp_value arg);
lisp_value call5 (lisp_value fn, lisp_value, lisp_value, lisp_value, lisp_value, lisp_value);
lisp_value internal_condition_case_2 (lisp_value (*bfun) (lisp_value, lisp_value),
                                      lisp_value arg1, lisp_value arg2, lisp_value handlers,
                                      lisp_value (*hfun) (lisp_value));
[[noreturn]] void overflow_error (void);
void quit (void);
bool signal_quit_p (lisp_value error);
lisp_value vformat_string (const char *fmt, va_list ap) __attribute__ ((format (printf, 1, 0)));
bool FUNCTIONP (lisp_value object);
void run_hook (lisp_value hook);
void run_hook_with_args_2 (lisp_value hook, lisp_value arg1, lisp_value arg2);
lisp_value run_hook_with_args (ptrdiff_t nargs, lisp_value *args,
                               lisp_value (*funcall) (ptrdiff_t, lisp_value *));
lisp_value safe_funcall (ptrdiff_t nargs, lisp_value *args);
lisp_value safe_eval (lisp_value form);
lisp_value load_with_autoload_queue (lisp_value file, lisp_value noerror, lisp_value nomessage,
                                     lisp_value nosuffix, lisp_value must_suffix);
extern lisp_value Vautoload_queue;
extern lisp_value Vrun_hooks;
// Calls queued by code that cannot run Lisp, ((FUNCTION . ARGS) ...),
// oldest first, for the next safe point to make.
extern lisp_value pending_funcalls;
extern lisp_value Vsignaling_function;
extern lisp_value Qcatch_all_memory_full;

// The collector's entry points the evaluator uses (alloc.cpp).
void mark_object (lisp_value obj);
void maybe_garbage_collect (void);
specpdl_ref inhibit_garbage_collection (void);

// Variables and function cells (data.cpp).
struct kboard;
void set_default_internal (lisp_value symbol, lisp_value value, set_internal_bind bindflag,
                           struct kboard *where);
lisp_symbol *indirect_variable (lisp_symbol *symbol);
void defalias (lisp_value symbol, lisp_value definition);
bool VALID_DOCSTRING_P (lisp_value doc);

// The message formatter (doprnt.cpp).
ptrdiff_t doprnt (char *buffer, ptrdiff_t bufsize, const char *format, const char *format_end,
                  va_list ap);
ptrdiff_t esprintf (char *buf, const char *format, ...);
ptrdiff_t evxprintf (char **buf, ptrdiff_t *bufsize, char *nonheapbuf, ptrdiff_t bufsize_max,
                     const char *format, va_list ap);

// Error messages (print_errors.cpp).
void print_error_message (lisp_value data, lisp_value stream, const char *context,
                          lisp_value caller);

// ---- Reader and printer (lread.cpp, print.cpp) ----

// The number that the text STRING (NUL-terminated) denotes in BASE (2..36),
// or nil; *PLEN, when PLEN is non-null, receives the bytes consumed.
lisp_value string_to_number (const char *string, int base, ptrdiff_t *plen);
// Room for any text that float_to_string writes.
constexpr int FLOAT_TO_STRING_BUFSIZE = 350;
// Write the printed form of X to BUF; return its length.
int float_to_string (char *buf, double x);
void print_c_string (const char *string, lisp_value printcharfun);
