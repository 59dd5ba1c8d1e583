// Stand-ins for the keyboard record and the minibuffer that interactive
// calling uses: the command variables of the one keyboard, and reading a
// line of standard input for `read-from-minibuffer' and `read-string'.

#include "command_loop/callint_stopgap.h"

#include <cstdio>
#include <optional>
#include <string>
#include <termios.h>
#include <unistd.h>

#include "coding_systems/coding.h"
#include "command_loop/keyboard_read_stopgap.h"
#include "command_loop/tolva.h"
#include "lisp_eval/lread.h"
#include "lisp_library/fns_string.h"
#include "lisp_objects/lisp.h"

lisp_value this_command_keys;
ptrdiff_t this_command_key_count;
lisp_value last_minibuf_string;

// Whether input is locked to the current keyboard.
static bool single_kboard;

static void
restore_kboard_configuration (int was_locked)
{
  single_kboard = was_locked;
}

void
temporarily_switch_to_single_kboard (struct frame *f)
{
  (void) f;
  record_unwind_protect_int (restore_kboard_configuration, single_kboard);
  single_kboard = true;
}

// ---- Reading a line of standard input ----

// Echo of standard input turned off while a hidden answer is typed, and
// turned back on however the read ends.
class echo_suppressed
{
public:
  echo_suppressed ()
  {
    if (tcgetattr (STDIN_FILENO, &saved_) == 0)
      {
        have_ = true;
        struct termios t = saved_;
        t.c_lflag &= ~ECHO;
        tcsetattr (STDIN_FILENO, TCSAFLUSH, &t);
      }
  }
  ~echo_suppressed ()
  {
    if (have_)
      tcsetattr (STDIN_FILENO, TCSAFLUSH, &saved_);
  }
  echo_suppressed (const echo_suppressed &) = delete;
  echo_suppressed &operator= (const echo_suppressed &) = delete;

private:
  struct termios saved_;
  bool have_ = false;
};

// The object read from STRING, or from DEFALT (a string, or a list whose
// first element is one) when STRING is empty.  Only blanks may follow it.
static lisp_value
string_to_object (lisp_value string, lisp_value defalt)
{
  if (SCHARS (string) == 0)
    {
      if (STRINGP (defalt))
        string = defalt;
      else if (CONSP (defalt) && STRINGP (XCAR (defalt)))
        string = XCAR (defalt);
    }
  lisp_value expr_and_pos = Fread_from_string (string, Qnil, Qnil);
  ptrdiff_t pos = XFIXNUM (XCDR (expr_and_pos));
  ptrdiff_t pos_byte = string_char_to_byte (string, pos);
  for (ptrdiff_t i = pos_byte; i < SBYTES (string); i++)
    {
      unsigned char c = SREF (string, i);
      if (c != ' ' && c != '\t' && c != '\n')
        xsignal1 (Qinvalid_read_syntax, build_string ("Trailing garbage following expression"));
    }
  return XCAR (expr_and_pos);
}

// Read a line of standard input into LINE, without its end (a newline or
// carriage return); echo HIDE for each byte when it is not 0.  False at
// the end of input with nothing read.
static bool
read_stdin_line (std::string &line, int hide)
{
  bool ended = false;
  for (;;)
    {
      int c = read_input_byte (nullptr);
      if (c < 0)
        break;
      if (c == '\n' || c == '\r')
        {
          ended = true;
          break;
        }
      line.push_back (static_cast<char> (c));
      if (hide)
        {
          fputc (hide, stdout);
          fflush (stdout);
        }
    }
  return ended || !line.empty ();
}

// Show PROMPT on standard output and read a line of standard input.
// With READ, the object the line holds (DEFALT when empty).
static lisp_value
read_minibuf_noninteractive (lisp_value prompt, bool read, lisp_value defalt)
{
  int hide = CHARACTERP (Vread_hide_char) ? XFIXNUM (Vread_hide_char) & 0xff : 0;
  std::optional<echo_suppressed> quiet;
  if (hide)
    quiet.emplace ();

  fwrite (SDATA (prompt), 1, SBYTES (prompt), stdout);
  fflush (stdout);

  std::string line;
  bool got = read_stdin_line (line, hide);
  if (hide)
    {
      fputc ('\n', stdout);
      fflush (stdout);
    }
  quiet.reset ();
  if (!got)
    xsignal1 (Qend_of_file, build_string ("Error reading from stdin"));

  lisp_value val = make_string (line.data (), line.size ());
  last_minibuf_string = val;
  if (read)
    val = string_to_object (val, CONSP (defalt) ? XCAR (defalt) : defalt);
  return val;
}

DEFUN ("completing-read", Fcompleting_read, Scompleting_read, 2, 8, 0,
       doc: /* Read a string with PROMPT; here, a line from standard input.
An empty line gives DEF (its first element when it is a list), or "".  */)
  (lisp_value prompt, lisp_value collection, lisp_value predicate, lisp_value require_match,
   lisp_value initial_input, lisp_value hist, lisp_value def, lisp_value inherit_input_method)
{
  (void) collection, (void) predicate, (void) require_match, (void) initial_input;
  (void) hist, (void) inherit_input_method;
  CHECK_STRING (prompt);
  fwrite (SDATA (prompt), 1, SBYTES (prompt), stderr);
  fflush (stderr);
  std::string line;
  if (!read_stdin_line (line, 0))
    xsignal1 (Qend_of_file, build_string ("Error reading from stdin"));
  if (line.empty ())
    {
      if (CONSP (def))
        def = XCAR (def);
      return STRINGP (def) ? def : empty_unibyte_string;
    }
  return decode_string_utf_8 (Qnil, line.data (), line.size (), Qnil, false, Qt, Qt);
}

DEFUN ("read-from-minibuffer", Fread_from_minibuffer, Sread_from_minibuffer, 1, 7, 0,
       doc: /* Read a string from the minibuffer, prompting with string PROMPT.
The optional second arg INITIAL-CONTENTS is an obsolete alternative to
  DEFAULT-VALUE.  It normally should be nil in new code, except when
  HIST is a cons.
Third arg KEYMAP is a keymap to use whilst reading;
  if omitted or nil, the default is `minibuffer-local-map'.
If fourth arg READ is non-nil, interpret the result as a Lisp object
  and return that object.
Fifth arg HIST, if non-nil, specifies a history list and optionally
  the initial position in the list.
Sixth arg DEFAULT-VALUE, if non-nil, should be a string, which is used
  as the default to `read' if READ is non-nil and the user enters
  empty input.
Seventh arg INHERIT-INPUT-METHOD, if non-nil, means the minibuffer inherits
  the current input method and the setting of `enable-multibyte-characters'.

In batch mode the prompt goes to standard output and a line is read
from standard input.  */)
  (lisp_value prompt, lisp_value initial_contents, lisp_value keymap, lisp_value read,
   lisp_value hist, lisp_value default_value, lisp_value inherit_input_method)
{
  (void) keymap;
  (void) hist;
  (void) inherit_input_method;
  barf_if_interaction_inhibited ();
  CHECK_STRING (prompt);
  if (CONSP (initial_contents))
    {
      CHECK_STRING (XCAR (initial_contents));
      if (!NILP (XCDR (initial_contents)))
        CHECK_FIXNUM (XCDR (initial_contents));
    }
  else if (!NILP (initial_contents))
    CHECK_STRING (initial_contents);
  return read_minibuf_noninteractive (prompt, !NILP (read), default_value);
}

DEFUN ("read-string", Fread_string, Sread_string, 1, 5, 0,
       doc: /* Read and return a string from the minibuffer, prompting with PROMPT.
Prompt with PROMPT, which should be a string.
If non-nil, second arg INITIAL-INPUT is a string to insert before reading.
The third arg HISTORY, if non-nil, specifies a history list and
  optionally the initial position in the list.
Fourth arg DEFAULT-VALUE is the default value or the list of default values.
 If non-nil, it is used for history commands, and as the value (or the first
 element of the list of default values) to return if the user enters the
 empty string.
Fifth arg INHERIT-INPUT-METHOD, if non-nil, means the minibuffer inherits
 the current input method and the setting of `enable-multibyte-characters'.  */)
  (lisp_value prompt, lisp_value initial_input, lisp_value history,
   lisp_value default_value, lisp_value inherit_input_method)
{
  specpdl_ref count = SPECPDL_INDEX ();
  specbind (Qminibuffer_completion_table, Qnil);
  lisp_value val = Fread_from_minibuffer (prompt, initial_input, Qnil, Qnil, history,
                                          default_value, inherit_input_method);
  if (STRINGP (val) && SCHARS (val) == 0 && !NILP (default_value))
    val = CONSP (default_value) ? XCAR (default_value) : default_value;
  return unbind_to (count, val);
}

void
syms_of_callint_stopgap (void)
{
  DEFSYM (Qminibuffer_completion_table, "minibuffer-completion-table");

  this_command_keys = make_vector (0, Qnil);
  staticpro (&this_command_keys);
  last_minibuf_string = Qnil;
  staticpro (&last_minibuf_string);

  DEFVAR_LISP ("last-command", Vlast_command,
               doc: /* The last command executed.
Normally a symbol with a function definition, but can be whatever was found
in the keymap, or whatever the variable `this-command' was set to by that
command.  */);
  Vlast_command = Qnil;
  DEFVAR_LISP ("real-last-command", Vreal_last_command,
               doc: /* Same as `last-command', but never altered by Lisp code.  */);
  Vreal_last_command = Qnil;
  DEFVAR_LISP ("prefix-arg", Vprefix_arg,
               doc: /* The value of the prefix argument for the next editing command.  */);
  Vprefix_arg = Qnil;
  DEFVAR_LISP ("last-prefix-arg", Vlast_prefix_arg,
               doc: /* The value of the prefix argument for the previous editing command.  */);
  Vlast_prefix_arg = Qnil;
  DEFVAR_LISP ("this-command", Vthis_command,
               doc: /* The command now being executed.
The command can set this variable; whatever is put here
will be in `last-command' during the following command.  */);
  Vthis_command = Qnil;
  DEFVAR_LISP ("real-this-command", Vreal_this_command,
               doc: /* This is like `this-command', except that commands should never modify it.  */);
  Vreal_this_command = Qnil;
  DEFVAR_LISP ("this-original-command", Vthis_original_command,
               doc: /* The command bound to the current key sequence before remapping.  */);
  Vthis_original_command = Qnil;
  DEFVAR_LISP ("current-minibuffer-command", Vcurrent_minibuffer_command,
               doc: /* The command bound to the current key sequence before remapping.
This is like `this-command', but bound recursively by minibuffer reads.  */);
  Vcurrent_minibuffer_command = Qnil;

  DEFVAR_BOOL ("enable-recursive-minibuffers", enable_recursive_minibuffers,
               doc: /* Non-nil means to allow minibuffer commands while in the minibuffer.  */);
  enable_recursive_minibuffers = false;
  DEFVAR_LISP ("history-length", Vhistory_length,
               doc: /* Maximum length of history lists before truncation takes place.
A number means truncate to that length; truncation deletes old
elements, and is done just after inserting a new element.
A value of t means no truncation.  */);
  Vhistory_length = make_fixnum (100);
  DEFVAR_BOOL ("history-delete-duplicates", history_delete_duplicates,
               doc: /* Non-nil means to delete duplicates in history.
If set to t when adding a new history element, all previous identical
elements are deleted from the history list.  */);
  history_delete_duplicates = false;
  DEFVAR_LISP ("history-add-new-input", Vhistory_add_new_input,
               doc: /* Non-nil means to add new elements in history.  */);
  Vhistory_add_new_input = Qt;
  DEFVAR_LISP ("read-expression-history", Vread_expression_history,
               doc: /* A history list for arguments that are Lisp expressions to evaluate.  */);
  Vread_expression_history = Qnil;
  DEFVAR_LISP ("read-hide-char", Vread_hide_char,
               doc: /* Whether to hide input characters in noninteractive mode.
If non-nil, it must be a character, which will be used to mask the
input characters.  */);
  Vread_hide_char = Qnil;

  defsubr (&Scompleting_read);
  defsubr (&Sread_from_minibuffer);
  defsubr (&Sread_string);
}
