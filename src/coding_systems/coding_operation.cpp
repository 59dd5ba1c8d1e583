// Choosing coding systems without converting: the coding systems of a
// file, process or network operation from the user's alists, reading a
// coding-system name, and the coding of a terminal's output and keyboard.

#include <iterator>

#include "coding_systems/coding.h"
#include "coding_systems/coding_internal.h"
#include "characters/charset.h"
#include "searching/search.h"
#include "terminals/terminal.h"
#include "terminals/term_input.h"

// ---- Operation lookup ----

DEFUN ("find-operation-coding-system", Ffind_operation_coding_system,
       Sfind_operation_coding_system, 1, MANY, 0,
       doc: /* Choose a coding system for an operation based on the target name.
The value names a pair of coding systems: (DECODING-SYSTEM . ENCODING-SYSTEM).
DECODING-SYSTEM is the coding system to use for decoding
\(in case OPERATION does decoding), and ENCODING-SYSTEM is the coding system
for encoding (in case OPERATION does encoding).

The first argument OPERATION specifies an I/O primitive:
  For file I/O, `insert-file-contents' or `write-region'.
  For process I/O, `call-process', `call-process-region', or `start-process'.
  For network I/O, `open-network-stream'.

The remaining arguments should be the same arguments that were passed
to the primitive.  Depending on which primitive, one of those arguments
is selected as the TARGET.  For example, if OPERATION does file I/O,
whichever argument specifies the file name is TARGET.

TARGET has a meaning which depends on OPERATION:
  For file I/O, TARGET is a file name (except for the special case below).
  For process I/O, TARGET is a process name.
  For network I/O, TARGET is a service name or a port number.

This function looks up what is specified for TARGET in
`file-coding-system-alist', `process-coding-system-alist',
or `network-coding-system-alist' depending on OPERATION.
They may specify a coding system, a cons of coding systems,
or a function symbol to call.
In the last case, we call the function with one argument,
which is a list of all the arguments given to this function.
If the function can't decide a coding system, it can return
`undecided' so that the normal code-detection is performed.

If OPERATION is `insert-file-contents', the argument corresponding to
TARGET may be a cons (FILENAME . BUFFER).  In that case, FILENAME is a
file name to look up, and BUFFER is a buffer that contains the file's
contents (not yet decoded).  If `file-coding-system-alist' specifies a
function to call for FILENAME, that function should examine the
contents of BUFFER instead of reading the file.

usage: (find-operation-coding-system OPERATION ARGUMENTS...)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  if (nargs < 2)
    error ("Too few arguments");
  lisp_value operation = args[0];
  lisp_value target_idx = SYMBOLP (operation) ? Fget (operation, Qtarget_idx) : Qnil;
  if (!FIXNATP (target_idx))
    error ("Invalid first argument");
  intmax_t idx = XFIXNAT (target_idx);
  const char *name = SSDATA (SYMBOL_NAME (operation));
  if (nargs - 1 < idx + 1)
    error ("Too few arguments for operation `%s'", name);
  lisp_value target = args[idx + 1];
  if (!(STRINGP (target)
        || (EQ (operation, Qinsert_file_contents) && CONSP (target)
            && STRINGP (XCAR (target)) && BUFFERP (XCDR (target)))
        || (EQ (operation, Qopen_network_stream) && (FIXNUMP (target) || EQ (target, Qt)))))
    error ("Invalid argument %jd of operation `%s'", idx + 1, name);
  if (CONSP (target))
    target = XCAR (target);

  lisp_value alist = ((EQ (operation, Qinsert_file_contents) || EQ (operation, Qwrite_region))
                      ? Vfile_coding_system_alist
                      : EQ (operation, Qopen_network_stream) ? Vnetwork_coding_system_alist
                      : Vprocess_coding_system_alist);
  for (; CONSP (alist); alist = XCDR (alist))
    {
      lisp_value elt = XCAR (alist);
      if (!CONSP (elt))
        continue;
      lisp_value key = XCAR (elt);
      bool match = (STRINGP (target) ? STRINGP (key)
                                       && fast_string_match_internal (key, target, Qnil) >= 0
                    : FIXNUMP (target) && EQ (target, key));
      if (!match)
        continue;
      // The first match decides, whatever it says.
      lisp_value val = XCDR (elt);
      if (CONSP (val))
        return val;
      if (!SYMBOLP (val))
        return Qnil;
      if (!NILP (Fcoding_system_p (val)))
        return Fcons (val, val);
      if (!NILP (Ffboundp (val)))
        {
          val = call1 (val, Flist (nargs, args));
          if (CONSP (val))
            return val;
          // A function that returns nil has chosen nothing.
          if (SYMBOLP (val) && !NILP (val) && !NILP (Fcoding_system_p (val)))
            return Fcons (val, val);
        }
      return Qnil;
    }
  return Qnil;
}

// ---- Reading a coding-system name ----

DEFUN ("read-coding-system", Fread_coding_system, Sread_coding_system, 1, 2, 0,
       doc: /* Read a coding system from the minibuffer, prompting with string PROMPT.
If the user enters null input, return second argument DEFAULT-CODING-SYSTEM.
Ignores case when completing coding systems (all Tolva coding systems
are lower-case).  */)
  (lisp_value prompt, lisp_value default_coding_system)
{
  if (SYMBOLP (default_coding_system) && !NILP (default_coding_system))
    default_coding_system = SYMBOL_NAME (default_coding_system);
  specpdl_ref count = SPECPDL_INDEX ();
  specbind (Qcompletion_ignore_case, Qt);
  lisp_value args[] = { Qcompleting_read, prompt, Vcoding_system_alist, Qnil, Qt, Qnil,
                        Qcoding_system_history, default_coding_system };
  lisp_value val = Ffuncall (std::size (args), args);
  unbind_to (count, Qnil);
  CHECK_STRING (val);
  return SCHARS (val) > 0 ? Fintern (val, Qnil) : Qnil;
}

DEFUN ("read-non-nil-coding-system", Fread_non_nil_coding_system,
       Sread_non_nil_coding_system, 1, 1, 0,
       doc: /* Read a coding system from the minibuffer, prompting with string PROMPT.  */)
  (lisp_value prompt)
{
  lisp_value val;
  do
    {
      lisp_value args[] = { Qcompleting_read, prompt, Vcoding_system_alist, Qnil, Qt, Qnil,
                            Qcoding_system_history };
      val = Ffuncall (std::size (args), args);
      CHECK_STRING (val);
    }
  while (SCHARS (val) == 0);
  return Fintern (val, Qnil);
}

// ---- Terminal and keyboard ----

DEFUN ("set-terminal-coding-system-internal", Fset_terminal_coding_system_internal,
       Sset_terminal_coding_system_internal, 1, 2, 0,
       doc: /* Internal use only.  */)
  (lisp_value coding_system, lisp_value terminal)
{
  CHECK_SYMBOL (coding_system);
  Fcheck_coding_system (coding_system);
  struct terminal *t = decode_live_terminal (terminal);
  struct coding_system *c = t->terminal_coding;
  setup_coding_system (coding_system, c);
  // What goes to a terminal is never annotated, and characters it cannot
  // show are replaced.
  c->common_flags &= ~CODING_ANNOTATE_COMPOSITION_MASK;
  c->mode |= CODING_MODE_SAFE_ENCODING;
  c->src_multibyte = true;
  c->dst_multibyte = false;
  t->charset_list = (c->common_flags & CODING_REQUIRE_ENCODING_MASK
                     ? coding_charset_list (c) : list1 (make_fixnum (charset_ascii)));
  return Qnil;
}

DEFUN ("set-safe-terminal-coding-system-internal", Fset_safe_terminal_coding_system_internal,
       Sset_safe_terminal_coding_system_internal, 1, 1, 0,
       doc: /* Internal use only.  */)
  (lisp_value coding_system)
{
  CHECK_SYMBOL (coding_system);
  Fcheck_coding_system (coding_system);
  setup_coding_system (coding_system, &safe_terminal_coding);
  safe_terminal_coding.common_flags &= ~CODING_ANNOTATE_COMPOSITION_MASK;
  safe_terminal_coding.src_multibyte = true;
  safe_terminal_coding.dst_multibyte = false;
  return Qnil;
}

DEFUN ("terminal-coding-system", Fterminal_coding_system, Sterminal_coding_system, 0, 1, 0,
       doc: /* Return coding system specified for terminal output on the given terminal.
TERMINAL may be a terminal object, a frame, or nil for the selected
frame's terminal device.  */)
  (lisp_value terminal)
{
  lisp_value name = coding_id_name (decode_live_terminal (terminal)->terminal_coding->id);
  return EQ (name, Qundecided) ? Qnil : name;
}

DEFUN ("set-keyboard-coding-system-internal", Fset_keyboard_coding_system_internal,
       Sset_keyboard_coding_system_internal, 1, 2, 0,
       doc: /* Internal use only.  */)
  (lisp_value coding_system, lisp_value terminal)
{
  CHECK_SYMBOL (coding_system);
  if (NILP (coding_system))
    coding_system = Qno_conversion;
  else
    Fcheck_coding_system (coding_system);
  struct terminal *t = decode_live_terminal (terminal);
  setup_coding_system (coding_system, t->keyboard_coding);
  t->keyboard_coding->common_flags &= ~CODING_ANNOTATE_COMPOSITION_MASK;
  tty_follow_keyboard_coding (t);
  return Qnil;
}

DEFUN ("keyboard-coding-system", Fkeyboard_coding_system, Skeyboard_coding_system, 0, 1, 0,
       doc: /* Return coding system specified for decoding keyboard input.  */)
  (lisp_value terminal)
{
  return coding_id_name (decode_live_terminal (terminal)->keyboard_coding->id);
}

void
defsubr_coding_operation (void)
{
  DEFSYM (Qcompletion_ignore_case, "completion-ignore-case");
  DEFSYM (Qcompleting_read, "completing-read");
  DEFSYM (Qcoding_system_history, "coding-system-history");
  Fset (Qcoding_system_history, Qnil);
  defsubr (&Sfind_operation_coding_system);
  defsubr (&Sread_coding_system);
  defsubr (&Sread_non_nil_coding_system);
  defsubr (&Sset_terminal_coding_system_internal);
  defsubr (&Sset_safe_terminal_coding_system_internal);
  defsubr (&Sterminal_coding_system);
  defsubr (&Sset_keyboard_coding_system_internal);
  defsubr (&Skeyboard_coding_system);
}
