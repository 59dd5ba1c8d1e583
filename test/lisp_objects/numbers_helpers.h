// Helpers shared by the number and array tests: calling primitives by
// name, building numbers, and rendering results as text.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "lisp_objects/bignum.h"
#include "lisp_test.h"

// Call the primitive named NAME with ARGS.
inline lisp_value
call (const char *name, std::initializer_list<lisp_value> args)
{
  std::vector<lisp_value> v;
  v.push_back (intern (name));
  v.insert (v.end (), args.begin (), args.end ());
  return Ffuncall (ptrdiff_t (v.size ()), v.data ());
}

// A list of ITEMS.
inline lisp_value
L (std::initializer_list<lisp_value> items)
{
  std::vector<lisp_value> v (items);
  return Flist (ptrdiff_t (v.size ()), v.data ());
}

inline lisp_value I (intmax_t n) { return make_int (n); }
inline lisp_value D (double d) { return make_float (d); }
inline lisp_value S (const char *s) { return build_string (s); }
inline lisp_value Q (const char *name) { return intern (name); }

// The integer written in DIGITS (base 10), normalised.
inline lisp_value
N (const char *digits)
{
  mpz_set_str (mpz[0], digits, 10);
  return make_integer_mpz ();
}

// Numbers, t, nil, strings (quoted) and lists of them, as text.
inline std::string
show (lisp_value v)
{
  if (NILP (v))
    return "nil";
  if (NUMBERP (v))
    {
      lisp_value s = Fnumber_to_string (v);
      return std::string (SSDATA (s), SBYTES (s));
    }
  if (STRINGP (v))
    return "\"" + std::string (SSDATA (v), SBYTES (v)) + "\"";
  if (SYMBOLP (v))
    {
      lisp_value s = SYMBOL_NAME (v);
      return std::string (SSDATA (s), SBYTES (s));
    }
  if (CONSP (v))
    {
      std::string out = "(";
      for (; CONSP (v); v = XCDR (v))
        out += (out.size () > 1 ? " " : "") + show (XCAR (v));
      if (!NILP (v))
        out += " . " + show (v);
      return out + ")";
    }
  return "#<object>";
}

// The error symbol's name of what BODY signals, or "" when it returns.
inline std::string
signal_name (const std::function<void ()> &body)
{
  lisp_value err = catch_signal (body);
  return NILP (err) ? "" : show (XCAR (err));
}

// The whole signal (ERROR-SYMBOL . DATA) as text, or "" when BODY returns.
inline std::string
signal_text (const std::function<void ()> &body)
{
  lisp_value err = catch_signal (body);
  return NILP (err) ? "" : show (err);
}
