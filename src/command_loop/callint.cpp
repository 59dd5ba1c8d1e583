// Calling commands interactively: `call-interactively' obtains a command's
// interactive spec and computes its arguments from it, either by
// evaluating a Lisp form or by reading each argument as the letters of a
// spec string direct; it records the call in `command-history' and calls
// the command through `funcall-interactively'.

#include <string>

#include "buffers/buffer.h"
#include "characters/character.h"
#include "command_loop/keyboard_kboard.h"
#include "command_loop/keyboard_record.h"
#include "command_loop/keyboard_read.h"
#include "command_loop/minibuf.h"
#include "lisp_library/fns.h"
#include "lisp_objects/held_bytes.h"
#include "lisp_objects/lisp.h"

// The marker that the letters "d" and "r" pass for point until the
// arguments are turned into positions.
static lisp_value point_marker;

// The formatted prompt of the argument being read.
static lisp_value callint_message;

// Where an argument came from; it decides its entry in `command-history'.
enum arg_source : uint8_t
{
  ARG_FROM_USER = 0,
  ARG_POINT = 1,
  ARG_MARK = 2,
  ARG_REGION_BEGINNING = 3,
  ARG_REGION_END = 4,
  ARG_NO_INPUT = 255,           // prefix argument, event, ignored argument
};

// The functions that stand in the history for arguments taken from the
// buffer, indexed by arg_source (0 names nothing).
static lisp_value
callint_argfun (uint8_t source)
{
  switch (source)
    {
    case ARG_POINT:
      return Qpoint;
    case ARG_MARK:
      return Qmark;
    case ARG_REGION_BEGINNING:
      return Qregion_beginning;
    case ARG_REGION_END:
      return Qregion_end;
    default:
      return Qnil;
    }
}

DEFUN ("interactive", Finteractive, Sinteractive, 0, UNEVALLED, 0,
       doc: /* Specify a way of parsing arguments for interactive use of a function.
For example, write
 (defun foo (arg buf) "Doc string" (interactive "P\\nbbuffer: ") .... )
 to make ARG be the raw prefix argument, and set BUF to an existing buffer,
 when `foo' is called as a command.

The "call" to `interactive' is actually a declaration rather than a
 function; it tells `call-interactively' how to read arguments to pass
 to the function.  When actually called, `interactive' just returns
 nil.

Usually the argument of `interactive' is a string containing a code
 letter followed optionally by a prompt.  (Some code letters do not
 use I/O to get the argument and do not use prompts.)  To pass several
 arguments to the command, concatenate the individual strings,
 separating them by newline characters.
Prompts are passed to `format', and may use %s escapes to print the
 arguments that have already been read.
If the argument is not a string, it is evaluated to get a list of
 arguments to pass to the command.
Just `(interactive)' means pass no arguments to the command when
 calling interactively.

Code letters available are:
a -- Function name: symbol with a function definition.
b -- Name of existing buffer.
B -- Name of buffer, possibly nonexistent.
c -- Character (no input method is used).
C -- Command name: symbol with interactive function definition.
d -- Value of point as number.  Does not do I/O.
D -- Directory name.
e -- Parameterized event (i.e., one that's a list) that invoked this command.
     If used more than once, the Nth `e' returns the Nth parameterized event.
     This skips events that are integers or symbols.
f -- Existing file name.
F -- Possibly nonexistent file name.
G -- Possibly nonexistent file name, defaulting to just directory name.
i -- Ignored, i.e. always nil.  Does not do I/O.
k -- Key sequence (downcase the last event if needed to get a definition).
K -- Key sequence to be redefined (do not downcase the last event).
m -- Value of mark as number.  Does not do I/O.
M -- Any string.  Inherits the current input method.
n -- Number read using minibuffer.
N -- Numeric prefix arg, or if none, do like code `n'.
p -- Prefix arg converted to number.  Does not do I/O.
P -- Prefix arg in raw form.  Does not do I/O.
r -- Region: point and mark as 2 numeric args, smallest first.  Does no I/O.
s -- Any string.  Does not inherit the current input method.
S -- Any symbol.
U -- Mouse up event discarded by a previous k or K argument.
v -- Variable name: symbol that is `custom-variable-p'.
x -- Lisp expression read but not evaluated.
X -- Lisp expression read and evaluated.
z -- Coding system.
Z -- Coding system, nil if no prefix arg.

In addition, if the string begins with `*', an error is signaled if
  the buffer is read-only.
If `@' appears at the beginning of the string, and if the key sequence
 used to invoke the command includes any mouse events, then the window
 associated with the first of those events is selected before the
 command is run.
If the string begins with `^' and `shift-select-mode' is non-nil,
 Tolva first calls the function `handle-shift-selection'.
You may use `@', `*', and `^' together.  They are processed in the
 order that they appear, before reading any arguments.

usage: (interactive &optional ARG-DESCRIPTOR &rest MODES)  */)
  (lisp_value args)
{
  (void) args;
  return Qnil;
}

// ---- Recording the call ----

// VALUE as it is entered in the history: quoted unless it evaluates to
// itself.
static lisp_value
quotify_arg (lisp_value value)
{
  if (CONSP (value) || (SYMBOLP (value) && !NILP (value) && !EQ (value, Qt)))
    return list2 (Qquote, value);
  return value;
}

// A fresh list of the elements of ARGS, each quoted as needed.
static lisp_value
quotify_args (lisp_value args)
{
  lisp_value head = Qnil, tail = Qnil;
  for (; CONSP (args); args = XCDR (args))
    {
      lisp_value cell = list1 (quotify_arg (XCAR (args)));
      if (NILP (tail))
        head = cell;
      else
        XSETCDR (tail, cell);
      tail = cell;
    }
  return head;
}

// Add (FUNCTION . ENTRIES) to `command-history'.
static void
add_to_command_history (lisp_value function, lisp_value entries)
{
  call4 (Qadd_to_history, Qcommand_history, Fcons (function, entries), Qnil, Qt);
}

// Record a call of FUNCTION with the argument list ARGS made by a Lisp
// form: a symbol's `interactive-args' property replaces arguments by
// position, and trailing nil arguments that are optional are left out.
static void
record_form_call (lisp_value function, lisp_value args)
{
  lisp_value entries = quotify_args (args);
  if (CONSP (entries) && SYMBOLP (function))
    {
      lisp_value replacements = Fget (function, Qinteractive_args);
      intmax_t k = 0;
      for (lisp_value tail = entries; CONSP (tail); tail = XCDR (tail), k++)
        {
          lisp_value entry = Fassq (make_fixnum (k), replacements);
          if (!NILP (entry))
            XSETCAR (tail, Fcdr (entry));
        }
      lisp_value arity = Ffunc_arity (function);
      if (FIXNUMP (XCAR (arity)) && FIXNUMP (XCDR (arity)))
        {
          intmax_t min = XFIXNUM (XCAR (arity));
          intmax_t last = -1;
          lisp_value last_cell = Qnil;
          k = 0;
          for (lisp_value tail = entries; CONSP (tail); tail = XCDR (tail), k++)
            if (!NILP (XCAR (tail)))
              {
                last = k;
                last_cell = tail;
              }
          if (last > 0 && last >= min - 1)
            XSETCDR (last_cell, Qnil);
        }
    }
  add_to_command_history (function, entries);
}

// ---- The spec string ----

// The name of a symbol that satisfies PREDICATE, read with completion.
static lisp_value
read_symbol_name (lisp_value predicate)
{
  lisp_value args[] = { Qcompleting_read, callint_message, Vobarray, predicate, Qt,
                        Qnil, Qnil, Qnil, Qnil };
  return Ffuncall (9, args);
}

// A file name read with `read-file-name' in no particular directory, with
// the default DEFLT, MUSTMATCH, INITIAL and PREDICATE.
static lisp_value
read_file_name (lisp_value deflt, lisp_value mustmatch, lisp_value initial,
                lisp_value predicate)
{
  lisp_value args[] = { Qread_file_name, callint_message, Qnil, deflt, mustmatch, initial,
                        predicate };
  return Ffuncall (7, args);
}

// The letter at P (before END): a multibyte character when the bytes are
// all there, else the byte itself.
static int
spec_letter (const unsigned char *p, const unsigned char *end)
{
  int len = BYTES_BY_CHAR_HEAD (*p);
  if (len > 1 && len <= end - p)
    return string_char (p, &len);
  return *p;
}

// The end of the spec line that starts at P: its newline, or END.  Spec
// lines are a few bytes long, shorter than a call to memchr is worth.
static const unsigned char *
spec_line_end (const unsigned char *p, const unsigned char *end)
{
  while (p < end && *p != '\n')
    p++;
  return p;
}

// Whether LETTER takes its argument without reading anything, so that its
// prompt is never shown; PREFIX_ARG is the raw prefix argument.
static bool
letter_reads_nothing (int letter, lisp_value prefix_arg)
{
  switch (letter)
    {
    case 'd':
    case 'e':
    case 'i':
    case 'm':
    case 'p':
    case 'P':
    case 'r':
    case 'U':
      return true;
    case 'N':
      return !NILP (prefix_arg);
    case 'Z':
      return NILP (prefix_arg);
    default:
      return false;
    }
}

[[noreturn]] static void
invalid_control_letter (int letter)
{
  error ("Invalid control letter `%c' (#o%03o, #x%04x) in interactive calling string",
         letter, static_cast<unsigned> (letter), static_cast<unsigned> (letter));
}

// The mark marker of the current buffer, after checking that the mark can
// be used; MISSING is the error for a mark that is not set.
static lisp_value
usable_mark (const char *missing)
{
  lisp_value mark = BVAR (current_buffer, mark);
  if (XMARKER (mark)->buffer != current_buffer)
    error ("%s", missing);
  if (!NILP (Vtransient_mark_mode) && NILP (Vmark_even_if_inactive)
      && NILP (BVAR (current_buffer, mark_active)))
    xsignal0 (Qmark_inactive);
  return mark;
}

static void
point_marker_to_point (void)
{
  set_marker_both (point_marker, make_lisp_buffer (current_buffer), PT (), PT_BYTE ());
}

// The variables of the command loop that a command's argument reading may
// change and that the command itself must see unchanged.
struct saved_command_state
{
  lisp_value this_command, this_original_command, real_this_command, last_command;

  saved_command_state ()
    : this_command (Vthis_command), this_original_command (Vthis_original_command),
      real_this_command (Vreal_this_command), last_command (KVAR (current_kboard, Vlast_command))
  {
  }

  void
  restore (void) const
  {
    Vthis_command = this_command;
    Vthis_original_command = this_original_command;
    Vreal_this_command = real_this_command;
    KVAR (current_kboard, Vlast_command) = last_command;
  }
};

// Read the arguments of FUNCTION as the spec string SPECS directs and call
// it.  KEYS and KEY_COUNT are the keys that invoked it; COUNT is the
// binding-stack position to unwind to.
static lisp_value
call_with_spec_string (lisp_value function, lisp_value record_flag, lisp_value keys,
                       ptrdiff_t key_count, lisp_value specs, lisp_value enable,
                       const saved_command_state &saved, specpdl_ref count)
{
  lisp_value prefix_arg = Vcurrent_prefix_arg;
  // A copy: reading arguments runs Lisp, which may move or change SPECS.
  const held_bytes spec (specs);
  const unsigned char *string = spec.data ();
  const unsigned char *string_end = string + spec.size ();

  // The index in KEYS of the next event with parameters, for "e" and "@".
  ptrdiff_t next_event = 0;
  if (!inhibit_mouse_event_check)
    while (next_event < key_count && !CONSP (AREF (keys, next_event)))
      next_event++;

  // Prefix characters, in any order.
  bool check_read_only_after_recording = false;
  for (;; string++)
    {
      if (string == string_end)
        break;
      if (*string == '*')
        {
          if (!NILP (BVAR (current_buffer, read_only)))
            {
              if (NILP (record_flag))
                Fbarf_if_buffer_read_only (Qnil);
              else
                {
                  // Only letters that read nothing may be taken before
                  // the refusal: it then comes after the recording.
                  for (const unsigned char *p = string + 1; p < string_end; p++)
                    if (!(*p == 'r' || *p == 'p' || *p == 'P' || *p == '\n'))
                      Fbarf_if_buffer_read_only (Qnil);
                  check_read_only_after_recording = true;
                }
            }
        }
      else if (*string == '-')
        ;
      else if (*string == '@')
        {
          lisp_value event = next_event < key_count ? AREF (keys, next_event) : Qnil;
          if (CONSP (event) && CONSP (XCDR (event)) && CONSP (XCAR (XCDR (event)))
              && PSEUDOVECTORP (XCAR (XCAR (XCDR (event))), PVEC_WINDOW))
            {
              lisp_value w = XCAR (XCAR (XCDR (event)));
              if (!NILP (call1 (Qwindow_minibuffer_p, w))
                  && (XFIXNUM (call0 (Qminibuffer_depth)) == 0
                      || !EQ (w, call0 (Qactive_minibuffer_window))))
                error ("Attempt to select inactive minibuffer window");
              run_hook (Qmouse_leave_buffer_hook);
              call2 (Qselect_window, w, Qnil);
            }
        }
      else if (*string == '^')
        call0 (Qhandle_shift_selection);
      else if (*string == '+')
        error ("`+' is not used in `interactive' for ordinary commands");
      else
        break;
    }

  // Two slots for `funcall-interactively' and FUNCTION, then one per
  // line, two for a region.
  ptrdiff_t nargs = 2;
  for (const unsigned char *tem = string; tem < string_end; nargs++)
    {
      if (*tem == 'r')
        nargs++;
      tem = spec_line_end (tem, string_end);
      tem = tem < string_end ? tem + 1 : string_end;
    }

  // ARGS and VISARGS in one array that the collector sees: on the stack
  // when small, else the contents of a Lisp vector (which never moves;
  // the stack scan finds it through the pointer into it).  Not memory
  // owned by the binding stack: that is unwound before the call.
  constexpr ptrdiff_t STACK_ARGS = 32;
  lisp_value stack_vals[2 * STACK_ARGS];
  lisp_value *vals = stack_vals;
  if (nargs > STACK_ARGS)
    vals = XVECTOR (make_vector (2 * nargs, Qnil))->contents;
  for (ptrdiff_t j = 0; j < 2 * nargs; j++)
    vals[j] = Qnil;
  lisp_value *args = vals, *visargs = vals + nargs;
  std::string sources (nargs, static_cast<char> (ARG_FROM_USER));
  auto source = [&] (ptrdiff_t j) { return static_cast<uint8_t> (sources[j]); };

  if (!NILP (enable))
    specbind (Qenable_recursive_minibuffers, Qt);

  lisp_value up_event = Qnil;
  bool arg_from_user = false;
  ptrdiff_t i = 2;
  for (const unsigned char *tem = string; tem < string_end; i++)
    {
      const unsigned char *line_end = spec_line_end (tem, string_end);
      int letter = spec_letter (tem, string_end);
      // Letters that read nothing show no prompt, so theirs is not made.
      if (!letter_reads_nothing (letter, prefix_arg))
        {
          // An empty line has no prompt; its letter, the newline, is
          // invalid.
          const unsigned char *prompt_start = tem < line_end ? tem + 1 : line_end;
          visargs[1] = make_string (reinterpret_cast<const char *> (prompt_start),
                                    line_end - prompt_start);
          callint_message = Fformat_message (i - 1, visargs + 1);
        }

      switch (letter)
        {
        case 'a':
          visargs[i] = read_symbol_name (Qfboundp);
          args[i] = Fintern (visargs[i], Qnil);
          break;

        case 'b':
          {
            lisp_value deflt = Fcurrent_buffer ();
            if (!NILP (call1 (Qwindow_minibuffer_p, Qnil)))
              deflt = call1 (Qother_buffer, deflt);
            args[i] = call3 (Qread_buffer, callint_message, deflt, Qt);
            break;
          }

        case 'B':
          args[i] = call3 (Qread_buffer, callint_message,
                           call1 (Qother_buffer, Fcurrent_buffer ()), Qnil);
          break;

        case 'c':
          {
            Fput_text_property (make_fixnum (0), Flength (callint_message), Qface,
                                Qminibuffer_prompt, callint_message);
            args[i] = Fread_char (callint_message, Qnil, Qnil);
            // The prompt stays: a batch run has no echo area to clear.
            if (!(FIXNUMP (args[i]) && XFIXNUM (args[i]) >= 0
                  && XFIXNUM (args[i]) <= MAX_CHAR))
              error ("Non-character input-event");
            visargs[i] = Fchar_to_string (args[i]);
            break;
          }

        case 'C':
          visargs[i] = read_symbol_name (Qcommandp);
          args[i] = Fintern (visargs[i], Qnil);
          break;

        case 'd':
          point_marker_to_point ();
          args[i] = point_marker;
          sources[i] = ARG_POINT;
          break;

        case 'D':
          args[i] = read_file_name (BVAR (current_buffer, directory), Qlambda, Qnil,
                                    Qfile_directory_p);
          break;

        case 'e':
          {
            if (next_event >= key_count)
              error ("%s must be bound to an event with parameters",
                     SYMBOLP (function) ? SSDATA (SYMBOL_NAME (function)) : "command");
            args[i] = AREF (keys, next_event);
            next_event++;
            if (!inhibit_mouse_event_check)
              while (next_event < key_count && !CONSP (AREF (keys, next_event)))
                next_event++;
            sources[i] = ARG_NO_INPUT;
            break;
          }

        case 'f':
          args[i] = read_file_name (Qnil, Qlambda, Qnil, Qnil);
          break;

        case 'F':
          args[i] = read_file_name (Qnil, Qnil, Qnil, Qnil);
          break;

        case 'G':
          args[i] = read_file_name (Qnil, Qnil, empty_unibyte_string, Qnil);
          break;

        case 'i':
          sources[i] = ARG_NO_INPUT;
          break;

        case 'k':
        case 'K':
          {
            specpdl_ref speccount = SPECPDL_INDEX ();
            specbind (Qcursor_in_echo_area, Qt);
            Fput_text_property (make_fixnum (0), Flength (callint_message), Qface,
                                Qminibuffer_prompt, callint_message);
            if (letter == 'k')
              args[i] = call5 (Qread_key_sequence, callint_message, Qnil, Qnil, Qnil, Qnil);
            else
              args[i] = call5 (Qread_key_sequence_vector, callint_message, Qnil, Qt, Qnil,
                               Qnil);
            unbind_to (speccount, Qnil);
            visargs[i] = call1 (Qkey_description, args[i]);
            // A key ending in a down event leaves its up event pending,
            // for a later "U".
            lisp_value length = Flength (args[i]);
            if (XFIXNUM (length) > 0)
              {
                lisp_value last = Faref (args[i], make_fixnum (XFIXNUM (length) - 1));
                if (CONSP (last))
                  last = XCAR (last);
                if (SYMBOLP (last))
                  {
                    lisp_value elements = Finternal_event_symbol_parse_modifiers (last);
                    if (!NILP (Fmemq (Qdown, Fcdr_safe (elements))))
                      up_event = Fread_event (Qnil, Qnil, Qnil);
                  }
              }
            break;
          }

        case 'U':
          if (!NILP (up_event))
            {
              args[i] = make_vector (1, up_event);
              up_event = Qnil;
              visargs[i] = call1 (Qkey_description, args[i]);
            }
          break;

        case 'm':
          args[i] = usable_mark ("The mark is not set now");
          sources[i] = ARG_MARK;
          break;

        case 'M':
          args[i] = Fread_string (callint_message, Qnil, Qnil, Qnil, Qt);
          break;

        case 'N':
        case 'n':
          if (letter == 'N' && !NILP (prefix_arg))
            {
              args[i] = Fprefix_numeric_value (prefix_arg);
              sources[i] = ARG_NO_INPUT;
              break;
            }
          args[i] = call1 (Qread_number, callint_message);
          visargs[i] = Fnumber_to_string (args[i]);
          break;

        case 'P':
          args[i] = prefix_arg;
          sources[i] = ARG_NO_INPUT;
          break;

        case 'p':
          args[i] = Fprefix_numeric_value (prefix_arg);
          sources[i] = ARG_NO_INPUT;
          break;

        case 'r':
          {
            lisp_value mark = usable_mark ("The mark is not set now, so there is no region");
            point_marker_to_point ();
            ptrdiff_t mark_pos = marker_position (mark);
            args[i] = PT () < mark_pos ? point_marker : mark;
            sources[i] = ARG_REGION_BEGINNING;
            i++;
            args[i] = PT () > mark_pos ? point_marker : mark;
            sources[i] = ARG_REGION_END;
            break;
          }

        case 's':
          args[i] = Fread_string (callint_message, Qnil, Qnil, Qnil, Qnil);
          break;

        case 'S':
          visargs[i] = Fread_string (callint_message, Qnil, Qnil, Qnil, Qnil);
          args[i] = Fintern (visargs[i], Qnil);
          break;

        case 'v':
          args[i] = call2 (Qread_variable, callint_message, Qnil);
          visargs[i] = last_minibuf_string;
          break;

        case 'x':
          args[i] = call1 (Qread_minibuffer, callint_message);
          visargs[i] = last_minibuf_string;
          break;

        case 'X':
          args[i] = call1 (Qeval_minibuffer, callint_message);
          visargs[i] = last_minibuf_string;
          break;

        case 'Z':
          if (NILP (prefix_arg))
            {
              sources[i] = ARG_NO_INPUT;
              break;
            }
          args[i] = call1 (Qread_non_nil_coding_system, callint_message);
          visargs[i] = last_minibuf_string;
          break;

        case 'z':
          args[i] = call2 (Qread_coding_system, callint_message, Qnil);
          visargs[i] = last_minibuf_string;
          break;

        default:
          invalid_control_letter (letter);
        }

      if (source (i) == ARG_FROM_USER)
        arg_from_user = true;
      if (NILP (visargs[i]) && STRINGP (args[i]))
        visargs[i] = args[i];

      tem = line_end < string_end ? line_end + 1 : string_end;
    }
  eassert (i == nargs);

  unbind_to (count, Qnil);
  maybe_quit ();

  args[0] = Qfuncall_interactively;
  args[1] = function;

  if (!NILP (record_flag) || arg_from_user)
    {
      lisp_value entries = Qnil;
      for (ptrdiff_t j = nargs - 1; j >= 2; j--)
        {
          uint8_t s = source (j);
          lisp_value entry = (s >= ARG_POINT && s <= ARG_REGION_END
                              ? list1 (callint_argfun (s)) : quotify_arg (args[j]));
          entries = Fcons (entry, entries);
        }
      add_to_command_history (function, entries);
    }

  // Markers become positions only now, after the arguments read later
  // may have moved point.
  for (ptrdiff_t j = 2; j < nargs; j++)
    if (source (j) >= ARG_POINT && source (j) <= ARG_REGION_END)
      args[j] = make_fixnum (marker_position (args[j]));
  if (check_read_only_after_recording)
    Fbarf_if_buffer_read_only (Qnil);

  saved.restore ();
  specbind (Qcommand_debug_status, Qnil);
  lisp_value val = Ffuncall (nargs, args);
  return unbind_to (count, val);
}

DEFUN ("funcall-interactively", Ffuncall_interactively, Sfuncall_interactively, 1, MANY, 0,
       doc: /* Call FUNCTION, providing ARGUMENTS as its arguments.
This works the same as `funcall' except that the call is recorded as
an interactive call, for the benefit of `called-interactively-p'.
usage: (funcall-interactively FUNCTION &rest ARGUMENTS)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  specpdl_ref speccount = SPECPDL_INDEX ();
  temporarily_switch_to_single_kboard (nullptr);
  return unbind_to (speccount, Ffuncall (nargs, args));
}

// Set *SPEC to the argument spec of FUNCTION when FUNCTION names a closure
// with an interactive slot and `interactive-form' is the primitive, which
// would answer the same without its reply being consed for every command;
// else false, and the caller asks `interactive-form'.
static bool
closure_spec (lisp_value function, lisp_value *spec)
{
  lisp_value answerer = XSYMBOL (Qinteractive_form)->function;
  if (!SUBRP (answerer) || XSUBR (answerer)->function.a1 != Finteractive_form)
    return false;
  // Signals on a cyclic chain of aliases, as the primitive does.
  if (NILP (indirect_function (function)))
    return false;
  lisp_value fun = function;
  while (SYMBOLP (fun) && !NILP (fun))
    {
      if (!NILP (Fget (fun, Qinteractive_form)))
        return false;
      fun = XSYMBOL (fun)->function;
    }
  if (!CLOSUREP (fun) || ASIZE (fun) <= CLOSURE_INTERACTIVE)
    return false;
  lisp_value form = AREF (fun, CLOSURE_INTERACTIVE);
  *spec = VECTORP (form) ? AREF (form, 0) : form;
  return true;
}

DEFUN ("call-interactively", Fcall_interactively, Scall_interactively, 1, 3, 0,
       doc: /* Call FUNCTION, providing args according to its interactive calling specs.
Return the value FUNCTION returns.
The function contains a specification of how to do the argument reading.
In the case of user-defined functions, this is specified by placing a call
to the function `interactive' at the top level of the function body.
See `interactive'.

Optional second arg RECORD-FLAG non-nil
means unconditionally put this command in the variable `command-history'.
Otherwise, this is done only if an arg is read using the minibuffer.

Optional third arg KEYS, if given, specifies the sequence of events to
supply, as a vector, if FUNCTION inquires which events were used to
invoke it (via an `interactive' spec that contains, for instance, an
\"e\" code letter).  If KEYS is omitted or nil, the return value of
`this-command-keys-vector' is used.  */)
  (lisp_value function, lisp_value record_flag, lisp_value keys)
{
  specpdl_ref count = SPECPDL_INDEX ();
  const saved_command_state saved;
  specbind (Qcurrent_minibuffer_command, Vthis_command);

  ptrdiff_t key_count;
  if (NILP (keys))
    {
      keys = this_command_keys;
      key_count = this_command_key_count;
    }
  else
    {
      CHECK_VECTOR (keys);
      key_count = ASIZE (keys);
    }

  lisp_value enable = SYMBOLP (function) ? Fget (function, Qenable_recursive_minibuffers) : Qnil;

  lisp_value specs;
  if (!closure_spec (function, &specs))
    {
      lisp_value form = call1 (Qinteractive_form, function);
      if (!CONSP (form))
        wrong_type_argument (Qcommandp, function);
      specs = Fcar (XCDR (form));
    }

  if (!STRINGP (specs))
    {
      // The spec is a form: its value is the argument list.  An
      // interpreted closure evaluates it in its own environment.
      lisp_value fun = Findirect_function (function, Qnil);
      lisp_value env = Qnil;
      if (CLOSUREP (fun) && CONSP (AREF (fun, CLOSURE_CODE)))
        env = AREF (fun, CLOSURE_CONSTANTS);
      intmax_t events = num_input_events;
      lisp_value input = Feval (specs, env);
      if (!NILP (record_flag) || events != num_input_events)
        record_form_call (function, input);
      saved.restore ();
      lisp_value aargs[] = { Qfuncall_interactively, function, input };
      return unbind_to (count, Fapply (3, aargs));
    }

  return call_with_spec_string (function, record_flag, keys, key_count, specs, enable, saved,
                                count);
}

DEFUN ("prefix-numeric-value", Fprefix_numeric_value, Sprefix_numeric_value, 1, 1, 0,
       doc: /* Return numeric meaning of raw prefix argument RAW.
A raw prefix argument is what you get from `(interactive "P")'.
Its numeric meaning is what you would get from `(interactive "p")'.  */)
  (lisp_value raw)
{
  if (NILP (raw))
    return make_fixnum (1);
  if (EQ (raw, Qminus))
    return make_fixnum (-1);
  if (CONSP (raw) && FIXNUMP (XCAR (raw)))
    return XCAR (raw);
  if (FIXNUMP (raw))
    return raw;
  return make_fixnum (1);
}

void
syms_of_callint (void)
{
  point_marker = Fmake_marker ();
  staticpro (&point_marker);
  callint_message = Qnil;
  staticpro (&callint_message);

  DEFSYM (Qminus, "-");
  DEFSYM (Qcall_interactively, "call-interactively");
  DEFSYM (Qfuncall_interactively, "funcall-interactively");
  DEFSYM (Qcommand_debug_status, "command-debug-status");
  DEFSYM (Qenable_recursive_minibuffers, "enable-recursive-minibuffers");
  DEFSYM (Qcurrent_minibuffer_command, "current-minibuffer-command");
  DEFSYM (Qinteractive_form, "interactive-form");
  DEFSYM (Qinteractive_args, "interactive-args");
  DEFSYM (Qcommand_history, "command-history");
  DEFSYM (Qadd_to_history, "add-to-history");
  DEFSYM (Qmouse_leave_buffer_hook, "mouse-leave-buffer-hook");
  DEFSYM (Qhandle_shift_selection, "handle-shift-selection");
  DEFSYM (Qread_number, "read-number");
  DEFSYM (Qread_minibuffer, "read-minibuffer");
  DEFSYM (Qeval_minibuffer, "eval-minibuffer");
  DEFSYM (Qread_file_name, "read-file-name");
  DEFSYM (Qcompleting_read, "completing-read");
  DEFSYM (Qfile_directory_p, "file-directory-p");
  DEFSYM (Qread_buffer, "read-buffer");
  DEFSYM (Qother_buffer, "other-buffer");
  DEFSYM (Qread_variable, "read-variable");
  DEFSYM (Qread_coding_system, "read-coding-system");
  DEFSYM (Qread_non_nil_coding_system, "read-non-nil-coding-system");
  DEFSYM (Qread_key_sequence, "read-key-sequence");
  DEFSYM (Qread_key_sequence_vector, "read-key-sequence-vector");
  DEFSYM (Qkey_description, "key-description");
  DEFSYM (Qcursor_in_echo_area, "cursor-in-echo-area");
  DEFSYM (Qminibuffer_prompt, "minibuffer-prompt");
  DEFSYM (Qevent_symbol_elements, "event-symbol-elements");
  DEFSYM (Qdown, "down");
  DEFSYM (Qwindow_minibuffer_p, "window-minibuffer-p");
  DEFSYM (Qminibuffer_depth, "minibuffer-depth");
  DEFSYM (Qactive_minibuffer_window, "active-minibuffer-window");
  DEFSYM (Qselect_window, "select-window");
  DEFSYM (Qpoint, "point");
  DEFSYM (Qmark, "mark");
  DEFSYM (Qregion_beginning, "region-beginning");
  DEFSYM (Qregion_end, "region-end");
  DEFSYM (Qface, "face");
  DEFSYM (Qcommandp, "commandp");
  DEFSYM (Qfboundp, "fboundp");
  DEFSYM (Qlambda, "lambda");
  DEFSYM (Qquote, "quote");

  DEFVAR_LISP ("current-prefix-arg", Vcurrent_prefix_arg,
               doc: /* The value of the prefix argument for this editing command.
It may be a number, or the symbol `-' for just a minus sign as arg,
or a list whose car is a number for just one or more C-u's
or nil if no argument has been specified.
This is what `(interactive \"P\")' returns.  */);
  Vcurrent_prefix_arg = Qnil;

  DEFVAR_LISP ("command-history", Vcommand_history,
               doc: /* List of recent commands that read arguments from terminal.
Each command is represented as a form to evaluate.

Maximum length of the history list is determined by the value
of `history-length', which see.  */);
  Vcommand_history = Qnil;

  DEFVAR_LISP ("command-debug-status", Vcommand_debug_status,
               doc: /* Debugging status of current interactive command.
Bound each time `call-interactively' is called;
may be set by the debugger as a reminder for itself.  */);
  Vcommand_debug_status = Qnil;

  DEFVAR_LISP ("mouse-leave-buffer-hook", Vmouse_leave_buffer_hook,
               doc: /* Hook run when the user mouse-clicks in a window.
It can be run by other commands as well, and by `@' in an interactive
spec of a command whose invoking event selects another window.  */);
  Vmouse_leave_buffer_hook = Qnil;

  DEFVAR_BOOL ("inhibit-mouse-event-check", inhibit_mouse_event_check,
               doc: /* Whether the interactive spec "e" requires a mouse gesture event.
If non-nil, `call-interactively' accepts events without parameters
for "e" (the commands that use it then see any event).  */);
  inhibit_mouse_event_check = false;

  defsubr (&Sinteractive);
  defsubr (&Sfuncall_interactively);
  defsubr (&Scall_interactively);
  defsubr (&Sprefix_numeric_value);
}
