// Stand-ins for the keyboard record that interactive calling uses: the
// command variables of the one keyboard.

#include "command_loop/callint_stopgap.h"

#include "lisp_objects/lisp.h"

lisp_value this_command_keys;
ptrdiff_t this_command_key_count;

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

void
syms_of_callint_stopgap (void)
{
  this_command_keys = make_vector (0, Qnil);
  staticpro (&this_command_keys);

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

}
