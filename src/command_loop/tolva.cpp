// Start-up of the program, fatal exits and the bare world.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "alloc_gc.h"
#include "lisp.h"
#include "thread.h"
#include "tolva.h"

// Set once the Lisp world is complete; before that, exhaustion is fatal.
bool initialized;

void
tolva_abort (void)
{
  fflush (stdout);
  fputs ("tolva: internal error, aborting\n", stderr);
  abort ();
}

#ifdef ENABLE_CHECKING
void
die (const char *msg, const char *file, int line)
{
  fprintf (stderr, "\r\ntolva: assertion failed: %s:%d: %s\r\n", file, line, msg);
  tolva_abort ();
}
#endif

// Print "tolva: MESSAGE" and exit with status 1.
void
fatal (const char *fmt, ...)
{
  fflush (stdout);
  va_list ap;
  va_start (ap, fmt);
  fputs ("tolva: ", stderr);
  vfprintf (stderr, fmt, ap);
  fputc ('\n', stderr);
  va_end (ap);
  exit (1);
}

void
init_bare_world (void)
{
  // The collector scans the stack from here up for Lisp values.
  record_stack_bottom (__builtin_frame_address (0));
  init_alloc_once ();
  init_obarray_once ();
  init_eval_once ();
  // Registration may already signal (a type check), so the handler
  // sentinel must exist first.
  init_eval ();
  init_all_syms ();
  init_alloc ();
  init_eval ();
  initialized = true;
}

int
tolva_main (int argc, char **argv)
{
  init_bare_world ();
  return 0;
}
