// Start-up of the program, fatal exits, the bare world and the batch mode.

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "alloc_gc.h"
#include "bignum.h"
#include "lisp.h"
#include "thread.h"
#include "tolva.h"

// Set once the Lisp world is complete; before that, exhaustion is fatal.
bool initialized;

// True in batch mode: no terminal, messages to standard error.
bool noninteractive_flag;

// The keyboard's pending-signal flag; no asynchronous signal is handled
// yet, so it stays false.
bool pending_signals;

void
process_pending_signals (void)
{
  pending_signals = false;
}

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
  init_bignum ();
  init_eval ();
  initialized = true;
}

// ---- Leaving ----

static lisp_value
run_kill_hook (lisp_value hook)
{
  run_hook (hook);
  return Qnil;
}

static lisp_value
ignore_error (lisp_value)
{
  return Qnil;
}

DEFUN ("kill-tolva", Fkill_tolva, Skill_tolva, 0, 2, "P",
       doc: /* Exit the Tolva job and kill it.
If ARG is an integer, return ARG as the exit program code.  */)
  (lisp_value arg, lisp_value restart)
{
  if (!NILP (restart))
    error ("Unknown Tolva executable");
  current_thread->m_waiting_for_input = false;
  lisp_value hook = find_symbol_value (Qkill_tolva_hook);
  if (!BASE_EQ (hook, Qunbound) && !NILP (hook))
    // In batch mode an error in a hook function does not stop the exit.
    internal_condition_case_1 (run_kill_hook, Qkill_tolva_hook, Qt, ignore_error);
  int status = 0;
  if (FIXNUMP (arg))
    {
      intmax_t n = XFIXNUM (arg);
      status = n < 0 ? int (n | INT_MIN) : int (n & INT_MAX);
    }
  fflush (stdout);
  exit (status);
}

// ---- The batch mode ----

// What a --eval or -l argument asks for.
enum class batch_kind
{
  eval_string,
  load_file,
};

// The byte offset in STRING of character index CHARPOS.
static ptrdiff_t
string_char_to_byte_offset (lisp_value string, ptrdiff_t charpos)
{
  if (!STRING_MULTIBYTE (string))
    return charpos;
  const unsigned char *s = SDATA (string);
  ptrdiff_t b = 0, n = SBYTES (string);
  for (ptrdiff_t c = 0; c < charpos && b < n; c++)
    {
      b++;
      while (b < n && (s[b] & 0xC0) == 0x80)
        b++;
    }
  return b;
}

// The character index of the first byte after FROM (a character index)
// that is not white space or inside a comment; -1 at the end.
static ptrdiff_t
skip_blanks (lisp_value string, ptrdiff_t from)
{
  const unsigned char *s = SDATA (string);
  ptrdiff_t n = SBYTES (string);
  ptrdiff_t b = string_char_to_byte_offset (string, from);
  ptrdiff_t c = from;
  while (b < n)
    {
      if (s[b] == ';')
        {
          while (b < n && s[b] != '\n')
            {
              if ((s[b] & 0xC0) != 0x80)
                c++;
              b++;
            }
        }
      else if (s[b] == ' ' || s[b] == '\t' || s[b] == '\n' || s[b] == '\r' || s[b] == '\f')
        {
          b++;
          c++;
        }
      else
        return c;
    }
  return -1;
}

static lisp_value
read_file_contents (const char *name)
{
  FILE *f = fopen (name, "rb");
  if (!f)
    error ("Cannot open load file: %s, %s", strerror (errno), name);
  ptrdiff_t size = 0, alloc = 8192;
  char *buf = static_cast<char *> (xmalloc (alloc));
  for (;;)
    {
      size_t n = fread (buf + size, 1, alloc - size, f);
      size += n;
      if (size < alloc)
        break;
      buf = static_cast<char *> (xpalloc (buf, &alloc, 8192, -1, 1));
    }
  fclose (f);
  lisp_value contents = make_string (buf, size);
  xfree (buf);
  return contents;
}

static lisp_value
batch_eval_string (lisp_value expr)
{
  lisp_value read = Fread_from_string (expr, Qnil, Qnil);
  ptrdiff_t rest = skip_blanks (expr, XFIXNUM (XCDR (read)));
  if (rest >= 0)
    error ("Trailing garbage following expression: %s",
           SSDATA (expr) + string_char_to_byte_offset (expr, rest));
  return Feval (XCAR (read), Qt);
}

static lisp_value
batch_load_file (lisp_value file)
{
  lisp_value contents = read_file_contents (SSDATA (file));
  ptrdiff_t pos = 0;
  while ((pos = skip_blanks (contents, pos)) >= 0)
    {
      lisp_value read = Fread_from_string (contents, make_fixnum (pos), Qnil);
      pos = XFIXNUM (XCDR (read));
      Feval (XCAR (read), Qt);
    }
  return Qt;
}

static lisp_value
batch_action (lisp_value action)
{
  if (EQ (XCAR (action), Qeval))
    return batch_eval_string (XCDR (action));
  return batch_load_file (XCDR (action));
}

// An error reached the top: print its message and leave with status 255.
static lisp_value
batch_error (lisp_value err)
{
  fflush (stdout);
  lisp_value message = internal_condition_case_1 (Ferror_message_string, err, Qt, ignore_error);
  if (STRINGP (message))
    fwrite (SDATA (message), 1, SBYTES (message), stderr);
  else
    fputs ("peculiar error", stderr);
  fputc ('\n', stderr);
  return Fkill_tolva (make_fixnum (-1), Qnil);
}

static lisp_value
batch_top_level_1 (lisp_value action)
{
  return internal_condition_case_1 (batch_action, action, Qerror, batch_error);
}

static void
batch_run (batch_kind kind, const char *text)
{
  lisp_value action = Fcons (kind == batch_kind::eval_string ? Qeval : Qload,
                             build_string (text));
  internal_catch (Qtop_level, batch_top_level_1, action);
}

// The value of option NAME at ARGV[*I] ("NAME VALUE" or "NAME=VALUE"),
// advancing *I past it; null when ARGV[*I] is not that option.
static const char *
option_value (int argc, char **argv, int *i, const char *name)
{
  size_t len = strlen (name);
  const char *arg = argv[*i];
  if (strncmp (arg, name, len) != 0)
    return nullptr;
  if (arg[len] == '=')
    return arg + len + 1;
  if (arg[len] != '\0')
    return nullptr;
  if (*i + 1 >= argc)
    fatal ("option `%s' requires an argument", name);
  return argv[++*i];
}

int
tolva_main (int argc, char **argv)
{
  init_bare_world ();

  bool batch = false;
  for (int i = 1; i < argc; i++)
    if (!strcmp (argv[i], "--batch") || !strcmp (argv[i], "-batch"))
      batch = true;
  if (!batch)
    return 0;
  noninteractive_flag = true;
  // Nothing is preloaded in a bare batch run: definitions made now are
  // ordinary objects, not constants for a dump.
  Fset (Qpurify_flag, Qnil);

  for (int i = 1; i < argc; i++)
    {
      const char *value;
      if (!strcmp (argv[i], "--batch") || !strcmp (argv[i], "-batch"))
        continue;
      if ((value = option_value (argc, argv, &i, "--eval"))
          || (value = option_value (argc, argv, &i, "-eval")))
        batch_run (batch_kind::eval_string, value);
      else if ((value = option_value (argc, argv, &i, "-l"))
               || (value = option_value (argc, argv, &i, "--load"))
               || (value = option_value (argc, argv, &i, "-load")))
        batch_run (batch_kind::load_file, value);
      else
        fatal ("unknown option `%s'", argv[i]);
    }
  Fkill_tolva (Qt, Qnil);
  return 0;
}

void
syms_of_tolva (void)
{
  DEFSYM (Qkill_tolva_hook, "kill-tolva-hook");
  DEFSYM (Qpurify_flag, "purify-flag");
  DEFSYM (Qeval, "eval");
  DEFSYM (Qload, "load");

  DEFVAR_LISP ("kill-tolva-hook", Vkill_tolva_hook,
               doc: /* Hook run when `kill-tolva' is called.  */);
  Vkill_tolva_hook = Qnil;

  defsubr (&Skill_tolva);
}
