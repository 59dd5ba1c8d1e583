// Error messages: the one-line text of an error object, and the debugging
// output of the process (standard error redirection, debugger helpers).

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "lisp_objects/lisp.h"
#include "lisp_eval/thread.h"

// Read by no output path; set from a native debugger.
bool print_output_debug_flag = true;

namespace {

// Where the pieces of a message go.
enum class piece
{
  fixed,     // context, "peculiar error" and separators
  message,   // the error's message, as by princ
  princ,     // an item without quoting
  prin1,     // an item with quoting
};

using piece_sink = void (*) (void *closure, piece kind, lisp_value obj);

// Produce the message of the error object DATA as pieces through SINK.
void
error_message_pieces (lisp_value data, piece_sink sink, void *closure)
{
  lisp_value errname = Fcar (data);
  lisp_value errmsg;
  bool file_error;
  if (EQ (errname, Qerror))
    {
      data = Fcdr (data);
      if (!CONSP (data))
        data = Qnil;
      errmsg = Fcar (data);
      file_error = false;
    }
  else
    {
      lisp_value error_conditions = Fget (errname, Qerror_conditions);
      errmsg = Fget (errname, Qerror_message);
      if (!NILP (Ffboundp (Qsubstitute_command_keys)))
        {
          lisp_value args[] = { Qsubstitute_command_keys, errmsg };
          lisp_value tem = safe_funcall (2, args);
          if (!NILP (tem))
            errmsg = tem;
        }
      file_error = memq_p (Qfile_error, error_conditions);
    }

  lisp_value tail = Fcdr_safe (data);
  // A file error's first datum is its message.
  if (file_error && CONSP (tail))
    {
      errmsg = XCAR (tail);
      tail = XCDR (tail);
    }

  const char *sep = ": ";
  if (!STRINGP (errmsg))
    sink (closure, piece::fixed, build_string ("peculiar error"));
  else if (SCHARS (errmsg) > 0)
    sink (closure, piece::message, errmsg);
  else
    sep = nullptr;

  bool unquoted = file_error || EQ (errname, Qend_of_file) || EQ (errname, Quser_error);
  lisp_value list = tail, tortoise = tail;
  ptrdiff_t power = 2, lambda = 0;
  for (; CONSP (tail); tail = XCDR (tail))
    {
      if (sep)
        sink (closure, piece::fixed, build_string (sep));
      sep = ", ";
      sink (closure, unquoted ? piece::princ : piece::prin1, XCAR (tail));
      if (++lambda == power)
        {
          tortoise = tail;
          power <<= 1;
          lambda = 0;
          maybe_quit ();
        }
      else if (BASE_EQ (XCDR (tail), tortoise))
        circular_list (list);
    }
}

// Print each piece to the destination STREAM.
void
stream_sink (void *closure, piece kind, lisp_value obj)
{
  lisp_value stream = *static_cast<lisp_value *> (closure);
  switch (kind)
    {
    case piece::fixed:
      // With no destination the fixed texts go to t, the rest to
      // standard-output.
      Fprinc (obj, NILP (stream) ? Qt : stream);
      break;
    case piece::message:
    case piece::princ:
      Fprinc (obj, stream);
      break;
    case piece::prin1:
      Fprin1 (obj, stream, Qnil);
      break;
    }
}

// Collect each piece as a string onto the list *CLOSURE, newest first.
void
string_sink (void *closure, piece kind, lisp_value obj)
{
  lisp_value *list = static_cast<lisp_value *> (closure);
  lisp_value text = (kind == piece::prin1 ? Fprin1_to_string (obj, Qnil, Qnil)
                     : STRINGP (obj) ? obj
                     : Fprin1_to_string (obj, Qt, Qnil));
  *list = Fcons (text, *list);
}

}  // namespace

// Write the message of the error object DATA to STREAM, after CONTEXT when
// given.  CALLER is the function that signalled, or nil.
void
print_error_message (lisp_value data, lisp_value stream, const char *context,
                     lisp_value caller)
{
  if (context && *context)
    Fprinc (build_string (context), NILP (stream) ? Qt : stream);
  // The caller's name belongs in the message log, which does not exist
  // yet, and never in STREAM.
  (void) caller;
  error_message_pieces (data, stream_sink, &stream);
}

DEFUN ("error-message-string", Ferror_message_string, Serror_message_string, 1, 1, 0,
       doc: /* Convert an error value (ERROR-SYMBOL . DATA) to an error message.
See Info anchor `(elisp)Definition of signal' for some details on how this
error message is constructed.  */)
  (lisp_value obj)
{
  // (error "STRING") is its own message.
  if (CONSP (obj) && EQ (XCAR (obj), Qerror) && CONSP (XCDR (obj))
      && STRINGP (XCAR (XCDR (obj))) && NILP (XCDR (XCDR (obj))))
    return XCAR (XCDR (obj));

  lisp_value pieces = Qnil;
  error_message_pieces (obj, string_sink, &pieces);
  ptrdiff_t n = 0;
  for (lisp_value tail = pieces; CONSP (tail); tail = XCDR (tail))
    n++;
  if (n == 0)
    return empty_unibyte_string;
  lisp_value *texts = static_cast<lisp_value *> (xnmalloc (n, sizeof *texts));
  ptrdiff_t i = n;
  for (lisp_value tail = pieces; CONSP (tail); tail = XCDR (tail))
    texts[--i] = XCAR (tail);
  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_protect_array (texts, n);
  return unbind_to (count, Fconcat (n, texts));
}

// ---- Debugging output ----

// The descriptor of the process's original standard error.
static int stderr_dup = STDERR_FILENO;

[[noreturn]] static void
debugging_output_error (const char *string, lisp_value name, int errnum)
{
  // File errors have their own conditions, defined with the file
  // primitives; make sure a handler for `error' sees this one.
  if (NILP (Fget (Qfile_error, Qerror_conditions)))
    define_error (Qfile_error, "File error", Qerror);
  xsignal (Qfile_error, list3 (build_string (string), build_string (strerror (errnum)), name));
}

DEFUN ("redirect-debugging-output", Fredirect_debugging_output, Sredirect_debugging_output,
       1, 2, "FDebug output file: \nP",
       doc: /* Redirect debugging output (stderr stream) to file FILE.
If FILE is nil, reset target to the initial stderr stream.
Optional arg APPEND non-nil (interactively, with prefix arg) means
append to existing target file.  */)
  (lisp_value file, lisp_value append)
{
  int fd = stderr_dup;
  bool opened = false;
  if (!NILP (file))
    {
      if (!NILP (Ffboundp (Qexpand_file_name)))
        file = call1 (Qexpand_file_name, file);
      CHECK_STRING (file);
      if (stderr_dup == STDERR_FILENO)
        {
          int n = fcntl (STDERR_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
          if (n < 0)
            debugging_output_error ("dup", file, errno);
          stderr_dup = n;
        }
      int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (NILP (append) ? O_TRUNC : O_APPEND);
      do
        fd = open (SSDATA (file), flags, 0666);
      while (fd < 0 && errno == EINTR);
      if (fd < 0)
        debugging_output_error ("Cannot open debugging output stream", file, errno);
      opened = true;
    }
  fflush (stderr);
  if (dup2 (fd, STDERR_FILENO) < 0)
    {
      int err = errno;
      if (opened)
        close (fd);
      debugging_output_error ("dup2", file, err);
    }
  if (opened)
    close (fd);
  return Qnil;
}

// Print OBJ with quoting on standard error; for use from a native debugger.
void
debug_print (lisp_value obj)
{
  specpdl_ref count = SPECPDL_INDEX ();
  lisp_value text = Fprin1_to_string (obj, Qnil, Qnil);
  fwrite (SDATA (text), 1, SBYTES (text), stderr);
  fputs ("\r\n", stderr);
  unbind_to (count, Qnil);
}

// Like debug_print, but first check that OBJ is a live object.
void
safe_debug_print (lisp_value obj)
{
  int valid = valid_lisp_object_p (obj);
  if (valid > 0)
    debug_print (obj);
  else
    fprintf (stderr, "#<%s_LISP_OBJECT 0x%08lx>\r\n", valid == 0 ? "INVALID" : "SOME",
             static_cast<unsigned long> (XLI (obj)));
}

// The bytes of (format FMT OBJ); for use from a native debugger.
const char *
debug_format (const char *fmt, lisp_value obj)
{
  return SSDATA (call2 (Qformat, build_string (fmt), obj));
}

void
debug_output_compilation_hack (bool x)
{
  print_output_debug_flag = x;
}

void
syms_of_print_errors (void)
{
  DEFSYM (Qsubstitute_command_keys, "substitute-command-keys");
  DEFSYM (Qfile_error, "file-error");
  DEFSYM (Qend_of_file, "end-of-file");
  DEFSYM (Quser_error, "user-error");
  DEFSYM (Qexpand_file_name, "expand-file-name");
  DEFSYM (Qformat, "format");

  defsubr (&Serror_message_string);
  defsubr (&Sredirect_debugging_output);
}
