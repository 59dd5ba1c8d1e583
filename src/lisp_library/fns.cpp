// List, sequence and property-list primitives, and the byte hash.

#include "lisp.h"

// ---- Hashing ----

static inline uint64_t
rotl4 (uint64_t h)
{
  return (h << 4) | (h >> 60);
}

static inline uint64_t
sxhash_combine (uint64_t h, uint64_t x)
{
  return rotl4 (h) + x;
}

// Hash of N bytes at PTR, sampling long strings at about eight places.
uint64_t
hash_string (const char *ptr, ptrdiff_t len)
{
  const unsigned char *p = reinterpret_cast<const unsigned char *> (ptr);
  uint64_t n = len;
  if (len < 8)
    {
      uint64_t packed = 0;
      ptrdiff_t i = 0;
      if (len >= 4)
        {
          uint32_t w;
          memcpy (&w, p, 4);
          packed = w;
          i = 4;
        }
      if (len - i >= 2)
        {
          uint16_t w;
          memcpy (&w, p + i, 2);
          packed = (packed << 16) + w;
          i += 2;
        }
      if (len - i >= 1)
        packed = (packed << 8) + p[i];
      return rotl4 (n) + packed;
    }
  uint64_t h = n;
  ptrdiff_t step = len / 8 > 8 ? len / 8 : 8;
  for (ptrdiff_t off = 0; off + 8 <= len; off += step)
    {
      uint64_t w;
      memcpy (&w, p + off, 8);
      h = sxhash_combine (h, w);
    }
  uint64_t last;
  memcpy (&last, p + len - 8, 8);
  return sxhash_combine (h, last);
}

// ---- Property lists ----

lisp_value
plist_get (lisp_value plist, lisp_value prop)
{
  lisp_value tail = plist;
  while (CONSP (tail) && CONSP (XCDR (tail)))
    {
      if (EQ (XCAR (tail), prop))
        return XCAR (XCDR (tail));
      tail = XCDR (XCDR (tail));
    }
  return Qnil;
}

DEFUN ("get", Fget, Sget, 2, 2, 0,
       doc: /* Return the value of SYMBOL's PROPNAME property.  */)
  (lisp_value symbol, lisp_value propname)
{
  CHECK_SYMBOL (symbol);
  return plist_get (XSYMBOL (symbol)->plist, propname);
}

DEFUN ("put", Fput, Sput, 3, 3, 0,
       doc: /* Store SYMBOL's PROPNAME property with value VALUE.  */)
  (lisp_value symbol, lisp_value propname, lisp_value value)
{
  CHECK_SYMBOL (symbol);
  lisp_value plist = XSYMBOL (symbol)->plist;
  lisp_value prev = Qnil;
  for (lisp_value tail = plist; CONSP (tail) && CONSP (XCDR (tail));
       tail = XCDR (XCDR (tail)))
    {
      if (EQ (XCAR (tail), propname))
        {
          Fsetcar (XCDR (tail), value);
          return value;
        }
      prev = tail;
    }
  lisp_value cell = list2 (propname, value);
  if (NILP (prev))
    XSYMBOL (symbol)->plist = cell;
  else
    Fsetcdr (XCDR (prev), cell);
  return value;
}

// ---- Sequences ----

DEFUN ("concat", Fconcat, Sconcat, 0, MANY, 0,
       doc: /* Concatenate all the arguments and make the result a string.  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  int64_t nbytes = 0, nchars = 0;
  bool multibyte = false;
  for (ptrdiff_t i = 0; i < nargs; i++)
    {
      CHECK_STRING (args[i]);
      nbytes += SBYTES (args[i]);
      nchars += SCHARS (args[i]);
      multibyte |= STRING_MULTIBYTE (args[i]);
    }
  lisp_value result = (multibyte ? make_uninit_multibyte_string (nchars, nbytes)
                       : make_uninit_string (nbytes));
  unsigned char *p = SDATA (result);
  for (ptrdiff_t i = 0; i < nargs; i++)
    {
      memcpy (p, SDATA (args[i]), SBYTES (args[i]));
      p += SBYTES (args[i]);
    }
  return result;
}

void
syms_of_fns (void)
{
  defsubr (&Sget);
  defsubr (&Sput);
  defsubr (&Sconcat);
}
