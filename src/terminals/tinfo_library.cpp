// The terminfo library, opened with the first text terminal rather than
// at start-up (see portability/lazy_library.h): a batch run never maps it.
// One forwarder per library function that the terminal code calls; each
// defines the library's own name, hidden inside the executable, and
// fetches the real function once.  The termcap globals and the variadic
// tiparm are reached through the functions at the end.

// Ours first: the library's macros must not rewrite its declarations.
#include "terminals/term.h"

#include <curses.h>
#include <term.h>
#include <termcap.h>

#include "lisp_library/library_forwarders.h"

// The name that linking against the library used to record.
static lazy_library libtinfo { "libtinfo.so.6" };

// The library's function NAME, of type F; `error' when the library
// cannot be loaded.
template <typename F>
static F
tinfo_function (const char *name)
{
  return forwarded_function<F> (libtinfo, "terminfo", name);
}

// ---- Forwarders ----

TOLVA_FORWARDER int
tgetent (char *bp, const char *name)
{
  static const auto fn = tinfo_function<decltype (&tgetent)> ("tgetent");
  return fn (bp, name);
}

TOLVA_FORWARDER int
tgetflag (const char *id)
{
  static const auto fn = tinfo_function<decltype (&tgetflag)> ("tgetflag");
  return fn (id);
}

TOLVA_FORWARDER int
tgetnum (const char *id)
{
  static const auto fn = tinfo_function<decltype (&tgetnum)> ("tgetnum");
  return fn (id);
}

TOLVA_FORWARDER char *
tgetstr (const char *id, char **area)
{
  static const auto fn = tinfo_function<decltype (&tgetstr)> ("tgetstr");
  return fn (id, area);
}

TOLVA_FORWARDER char *
tgoto (const char *cap, int col, int row)
{
  static const auto fn = tinfo_function<decltype (&tgoto)> ("tgoto");
  return fn (cap, col, row);
}

TOLVA_FORWARDER int
tputs (const char *str, int affcnt, int (*putc) (int))
{
  static const auto fn = tinfo_function<decltype (&tputs)> ("tputs");
  return fn (str, affcnt, putc);
}

TOLVA_FORWARDER char *
tigetstr (const char *capname)
{
  static const auto fn = tinfo_function<decltype (&tigetstr)> ("tigetstr");
  return fn (capname);
}

TOLVA_FORWARDER int
tigetflag (const char *capname)
{
  static const auto fn = tinfo_function<decltype (&tigetflag)> ("tigetflag");
  return fn (capname);
}

// ---- What a forwarder cannot carry ----

const char *
terminfo_expand (const char *string, int arg1, int arg2, int arg3, int arg4)
{
  // tiparm takes its parameters as variadic arguments: called here with
  // the four that every expansion passes.
  static const auto fn = tinfo_function<char *(*) (const char *, ...)> ("tiparm");
  return fn (string, arg1, arg2, arg3, arg4);
}

// The library's termcap variable NAME, of type T.
template <typename T>
static T &
tinfo_variable (const char *name)
{
  return *tinfo_function<T *> (name);
}

void
set_termcap_pad_char (char pad)
{
  tinfo_variable<char> ("PC") = pad;
}

void
clear_termcap_motion_strings (void)
{
  tinfo_variable<char *> ("UP") = nullptr;
  tinfo_variable<char *> ("BC") = nullptr;
}
