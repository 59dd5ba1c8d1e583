// Helpers shared by the reader and printer tests.
#pragma once

#include <string>

#include "lisp_test.h"

inline std::string
to_std (lisp_value string)
{
  return std::string (SSDATA (string), SBYTES (string));
}

inline lisp_value
lisp_string (const std::string &s)
{
  return make_string (s.data (), s.size ());
}

// The object that the text S reads as.
inline lisp_value
read_text (const std::string &s)
{
  return XCAR (Fread_from_string (lisp_string (s), Qnil, Qnil));
}

// What prin1 (or princ, with ESCAPE false) writes for OBJ.
inline std::string
printed (lisp_value obj, bool escape = true)
{
  return to_std (Fprin1_to_string (obj, escape ? Qnil : Qt, Qnil));
}

// The text S read and printed again.
inline std::string
reprinted (const std::string &s)
{
  return printed (read_text (s));
}

// The error that BODY signals, printed ("(SYMBOL . DATA)"), or "" if none.
inline std::string
signal_text (const std::function<void ()> &body)
{
  lisp_value err = catch_signal (body);
  return NILP (err) ? std::string () : printed (err);
}

// The error that reading S signals, printed.
inline std::string
read_error (const std::string &s)
{
  return signal_text ([&] { read_text (s); });
}

// Bind the variable SYM to VALUE for the life of the object.
struct scoped_binding
{
  specpdl_ref count;
  scoped_binding (const char *sym, lisp_value value) : count (SPECPDL_INDEX ())
  {
    specbind (intern (sym), value);
  }
  ~scoped_binding () { unbind_to (count, Qnil); }
};
