// Keyboard records: making and deleting them, the current keyboard, the
// stack of saved ones and the single-keyboard lock, and the registration
// of the per-keyboard variables.

#include "command_loop/keyboard_kboard.h"

#include <cstring>

#include "command_loop/keymap.h"
#include "frames_windows/window.h"
#include "lisp_objects/lisp.h"
#include "lisp_objects/pdumper.h"
#include "terminals/terminal.h"

kboard *all_kboards;
kboard *initial_kboard;
kboard *current_kboard;
bool single_kboard;

// A node of the stack of keyboards saved by push_kboard.
struct kboard_stack_node
{
  kboard *saved;
  kboard_stack_node *next;
};
static kboard_stack_node *kboard_stack;
// A node popped and kept for the next push: mode lines push and pop once
// for every line they format.
static kboard_stack_node *spare_kboard_node;

// ---- Records ----

// Give KB the state of a new record with `window-system' TYPE; its link
// and reference count stay.
static void
init_kboard (kboard *kb, lisp_value type)
{
  KVAR (kb, Voverriding_terminal_local_map) = Qnil;
  KVAR (kb, Vlast_command) = Qnil;
  KVAR (kb, Vreal_last_command) = Qnil;
  KVAR (kb, Vkeyboard_translate_table) = Qnil;
  KVAR (kb, Vlast_repeatable_command) = Qnil;
  KVAR (kb, Vprefix_arg) = Qnil;
  KVAR (kb, Vlast_prefix_arg) = Qnil;
  kb->kbd_queue = Qnil;
  kb->kbd_queue_has_data = false;
  kb->immediate_echo = false;
  KVAR (kb, Vdefining_kbd_macro) = Qnil;
  KVAR (kb, Vlast_kbd_macro) = Qnil;
  kb->kbd_macro_buffer = kb->kbd_macro_ptr = kb->kbd_macro_end = nullptr;
  kb->kbd_macro_bufsize = 0;
  KVAR (kb, Vsystem_key_alist) = Qnil;
  kb->system_key_syms = Qnil;
  KVAR (kb, Vwindow_system) = type;
  KVAR (kb, Vdefault_minibuffer_frame) = Qnil;
  kb->echo_string = Qnil;
  kb->echo_prompt = Qnil;
  // Set the keymaps last: making them may collect, and the collector
  // marks every field of every record on all_kboards.
  KVAR (kb, Vinput_decode_map) = Qnil;
  KVAR (kb, Vlocal_function_key_map) = Qnil;
  KVAR (kb, Vinput_decode_map) = Fmake_sparse_keymap (Qnil);
  lisp_value map = Fmake_sparse_keymap (Qnil);
  KVAR (kb, Vlocal_function_key_map) = map;
  Fset_keymap_parent (map, Vfunction_key_map);
}

kboard *
allocate_kboard (lisp_value type)
{
  // Zeroed fields are nil: the record can be linked, and so marked,
  // before its keymaps are made.
  static_assert (iQnil == 0);
  kboard *kb = static_cast<kboard *> (xzalloc (sizeof *kb));
  kb->next = all_kboards;
  all_kboards = kb;
  init_kboard (kb, type);
  return kb;
}

// Reset the initial keyboard for a new run: current, macro buffer freed,
// fields as in a new record with `window-system' nil.
void
reset_initial_kboard (void)
{
  current_kboard = initial_kboard;
  xfree (initial_kboard->kbd_macro_buffer);
  initial_kboard->kbd_macro_buffer = nullptr;
  init_kboard (initial_kboard, Qnil);
}

// Whether some live terminal still uses KB.  Terminals count their
// keyboard's references; the initial terminal holds one on
// initial_kboard.
static bool
kboard_in_use_p (kboard *kb)
{
  return kb->reference_count > 0;
}

kboard *
frame_kboard (struct frame *f)
{
  return frame_terminal (f)->kboard;
}

// The selected frame's keyboard, or null before any frame is selected.
static kboard *
selected_frame_kboard (void)
{
  if (!FRAMEP (selected_frame) || !FRAME_LIVE_P (XFRAME (selected_frame)))
    return nullptr;
  return frame_kboard (XFRAME (selected_frame));
}

void
delete_kboard (kboard *kb)
{
  kboard **link = &all_kboards;
  while (*link != kb)
    {
      if (!*link)
        tolva_abort ();
      link = &(*link)->next;
    }
  *link = kb->next;

  if (kb == current_kboard)
    {
      kboard *other = selected_frame_kboard ();
      if (other == kb)
        tolva_abort ();
      // Without a selected frame the initial keyboard takes over: the
      // current keyboard never points at a freed record.
      current_kboard = other ? other : initial_kboard != kb ? initial_kboard : all_kboards;
      single_kboard = false;
    }
  // Saved entries of the stack no longer lead to KB.
  for (kboard_stack_node *p = kboard_stack; p; p = p->next)
    if (p->saved == kb)
      p->saved = nullptr;
  forget_kboard_bindings (kb);
  xfree (kb->kbd_macro_buffer);
  xfree (kb);
}

// ---- The current keyboard ----

void
push_kboard (kboard *k)
{
  kboard_stack_node *p = spare_kboard_node;
  if (p)
    spare_kboard_node = nullptr;
  else
    p = static_cast<kboard_stack_node *> (xmalloc (sizeof *p));
  p->next = kboard_stack;
  p->saved = current_kboard;
  kboard_stack = p;
  current_kboard = k;
}

void
pop_kboard (void)
{
  kboard_stack_node *p = kboard_stack;
  eassert (p);
  kboard *saved = p->saved;
  bool found = false;
  for (kboard *t = all_kboards; t; t = t->next)
    if (t == saved && kboard_in_use_p (t))
      {
        current_kboard = saved;
        found = true;
        break;
      }
  if (!found)
    {
      // The keyboard's terminal went away meanwhile.
      kboard *other = selected_frame_kboard ();
      current_kboard = other ? other : initial_kboard;
      single_kboard = false;
    }
  kboard_stack = p->next;
  if (spare_kboard_node)
    xfree (p);
  else
    spare_kboard_node = p;
}

static void
restore_kboard_configuration (int was_locked)
{
  single_kboard = was_locked;
  if (was_locked)
    {
      kboard *prev = current_kboard;
      pop_kboard ();
      // The lock is still on: the keyboard it holds must not change.
      if (single_kboard && current_kboard != prev)
        tolva_abort ();
    }
}

void
temporarily_switch_to_single_kboard (struct frame *f)
{
  bool was_locked = single_kboard;
  if (was_locked)
    {
      if (f && frame_kboard (f) != current_kboard)
        error ("Terminal %d is locked, cannot read from it", 0);
      push_kboard (current_kboard);
    }
  else if (f)
    current_kboard = frame_kboard (f);
  single_kboard = true;
  record_unwind_protect_int (restore_kboard_configuration, was_locked);
}

void
not_single_kboard_state (kboard *kb)
{
  if (kb == current_kboard)
    single_kboard = false;
}

// ---- The collector ----

// Mark every Lisp value the keyboard records hold.
static void
mark_kboards (void)
{
  for (kboard *kb = all_kboards; kb; kb = kb->next)
    {
      if (kb->kbd_macro_buffer)
        for (lisp_value *p = kb->kbd_macro_buffer; p < kb->kbd_macro_ptr; p++)
          mark_object (*p);
      mark_object (KVAR (kb, Voverriding_terminal_local_map));
      mark_object (KVAR (kb, Vlast_command));
      mark_object (KVAR (kb, Vreal_last_command));
      mark_object (KVAR (kb, Vkeyboard_translate_table));
      mark_object (KVAR (kb, Vlast_repeatable_command));
      mark_object (KVAR (kb, Vprefix_arg));
      mark_object (KVAR (kb, Vlast_prefix_arg));
      mark_object (kb->kbd_queue);
      mark_object (KVAR (kb, Vdefining_kbd_macro));
      mark_object (KVAR (kb, Vlast_kbd_macro));
      mark_object (KVAR (kb, Vsystem_key_alist));
      mark_object (kb->system_key_syms);
      mark_object (KVAR (kb, Vwindow_system));
      mark_object (KVAR (kb, Vlocal_function_key_map));
      mark_object (KVAR (kb, Vinput_decode_map));
      mark_object (KVAR (kb, Vdefault_minibuffer_frame));
      mark_object (kb->echo_string);
      mark_object (kb->echo_prompt);
    }
}

// ---- Registration ----

#define DEFVAR_KBOARD(lname, vname, doc)                                      \
  do {                                                                        \
    static const lisp_fwd o_fwd                                               \
      = { fwd_kboard_slot, { .kbdoffset = int32_t (offsetof (kboard, vname##_)) } }; \
    defvar_kboard (&o_fwd, lname);                                            \
  } while (false)

// Run now and after every dump load: a dumped run forgets the command
// state of the run that made the dump, and every run makes its initial
// keyboard (records are not dumped).
static void
keyboard_for_pdumper (void)
{
  if (pdumper_loaded_p ())
    {
      Vreal_this_command = Qnil;
      Vlast_event_frame = Qnil;
      Vdelayed_warnings_list = Qnil;
      Vthis_command = Qnil;
      Vthis_command_keys_shift_translated = Qnil;
      Vthis_original_command = Qnil;
      Vunread_command_events = Qnil;
      Vunread_input_method_events = Qnil;
      Vunread_post_input_method_events = Qnil;
      Vlast_command_event = Qnil;
      Vlast_input_event = Qnil;
      Vlast_nonmenu_event = Qnil;
      num_input_keys = 0;
      num_nonmacro_input_events = 0;
    }
  register_gc_mark_function (mark_kboards);
  all_kboards = nullptr;
  kboard_stack = nullptr;
  single_kboard = false;
  initial_kboard = allocate_kboard (Qt);
  // The initial terminal uses it for the whole run.
  initial_kboard->reference_count = 1;
  current_kboard = initial_kboard;
}

void
syms_of_keyboard_kboard (void)
{
  DEFVAR_KBOARD ("last-command", Vlast_command,
                 doc: /* The last command executed.
Normally a symbol with a function definition, but can be whatever was found
in the keymap, or whatever the variable `this-command' was set to by that
command.  Each terminal has its own value.  */);
  DEFVAR_KBOARD ("real-last-command", Vreal_last_command,
                 doc: /* Same as `last-command', but never altered by Lisp code.  */);
  DEFVAR_KBOARD ("last-repeatable-command", Vlast_repeatable_command,
                 doc: /* Last command that may be repeated.
The last command executed that was not bound to an input event.  */);
  DEFVAR_KBOARD ("keyboard-translate-table", Vkeyboard_translate_table,
                 doc: /* Translate table for local keyboard input, or nil.
If non-nil, the value should be a char-table.  Each character read from
the keyboard is looked up in it and replaced by the result, when that is
non-nil.  Each terminal has its own value.  */);
  DEFVAR_KBOARD ("prefix-arg", Vprefix_arg,
                 doc: /* The value of the prefix argument for the next editing command.  */);
  DEFVAR_KBOARD ("last-prefix-arg", Vlast_prefix_arg,
                 doc: /* The value of the prefix argument for the previous editing command.  */);
  DEFVAR_KBOARD ("defining-kbd-macro", Vdefining_kbd_macro,
                 doc: /* Non-nil while a keyboard macro is being defined.  Don't set this!
The value is the symbol `append' while appending to the definition of
an existing macro.  */);
  DEFVAR_KBOARD ("last-kbd-macro", Vlast_kbd_macro,
                 doc: /* Last keyboard macro defined, as a vector of events; nil if none.  */);
  DEFVAR_KBOARD ("system-key-alist", Vsystem_key_alist,
                 doc: /* Alist of system-specific X windows key symbols.
Each element should have the form (N . SYMBOL) where N is the
numeric keysym code (sans the \"system-specific\" bit 1<<28)
and SYMBOL is its name.  */);
  DEFVAR_KBOARD ("window-system", Vwindow_system,
                 doc: /* Name of window system through which the selected frame is displayed.
Nil for a text terminal.  Each terminal has its own value.  */);
  DEFVAR_KBOARD ("local-function-key-map", Vlocal_function_key_map,
                 doc: /* Keymap that translates key sequences to key sequences during input.
This is used mainly for mapping ASCII function key sequences into
real Tolva function key events (symbols).  Each terminal has its own
value, whose parent is `function-key-map'.  */);
  DEFVAR_KBOARD ("input-decode-map", Vinput_decode_map,
                 doc: /* Keymap that decodes input escape sequences.
This is used mainly for mapping ASCII function key sequences into
real Tolva function key events (symbols).  Each terminal has its own
value.  */);
  DEFVAR_KBOARD ("overriding-terminal-local-map", Voverriding_terminal_local_map,
                 doc: /* Per-terminal keymap that takes precedence over all other keymaps.
This variable is intended to let commands such as `universal-argument'
set up a different keymap for reading the next command.  Each terminal
has its own value.  */);
  DEFVAR_KBOARD ("default-minibuffer-frame", Vdefault_minibuffer_frame,
                 doc: /* Minibuffer-less frames by default use this frame's minibuffer.
Each terminal has its own value.  */);

  pdumper_do_now_and_after_load_impl (keyboard_for_pdumper);
}
