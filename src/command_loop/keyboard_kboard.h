// Keyboards: each terminal's keyboard keeps its own command state in a
// kboard record, and one of them is current.  The per-keyboard Lisp
// variables (`last-command', `prefix-arg', ...) forward to a slot of the
// current keyboard's record.
#pragma once

#include <cstddef>

#include "lisp_objects/lisp.h"

struct frame;

struct kboard
{
  kboard *next;                         // on all_kboards

  // The per-keyboard variables, named as their Lisp variables.
  lisp_value Voverriding_terminal_local_map_;
  lisp_value Vlast_command_;
  lisp_value Vreal_last_command_;
  lisp_value Vkeyboard_translate_table_;
  lisp_value Vlast_repeatable_command_;
  lisp_value Vprefix_arg_;
  lisp_value Vlast_prefix_arg_;

  // Events read for this keyboard while another one was served.
  lisp_value kbd_queue;

  lisp_value Vdefining_kbd_macro_;
  // The events of the macro being recorded: commands done end at
  // kbd_macro_end, the events read so far at kbd_macro_ptr.  Null until
  // the first definition.
  lisp_value *kbd_macro_buffer;
  lisp_value *kbd_macro_ptr;
  lisp_value *kbd_macro_end;
  ptrdiff_t kbd_macro_bufsize;
  lisp_value Vlast_kbd_macro_;

  lisp_value Vsystem_key_alist_;
  lisp_value system_key_syms;           // symbols made for system key codes
  lisp_value Vwindow_system_;
  lisp_value Vlocal_function_key_map_;
  lisp_value Vinput_decode_map_;
  lisp_value Vdefault_minibuffer_frame_;

  int reference_count;                  // the terminals that use this keyboard
  lisp_value echo_string;               // prompt and keys being echoed
  bool kbd_queue_has_data;
  bool immediate_echo;
  lisp_value echo_prompt;
};

// A per-keyboard variable of the keyboard KB: KVAR (kb, Vlast_command).
#define KVAR(kb, name) ((kb)->name##_)

// Every keyboard, newest first; the initial terminal's; the current one.
extern kboard *all_kboards;
extern kboard *initial_kboard;
// (current_kboard is declared with the variable forwarding, lisp.h.)
// Input is locked to current_kboard.
extern bool single_kboard;

// A new keyboard whose `window-system' is TYPE, put first on all_kboards.
kboard *allocate_kboard (lisp_value type);
// Unlink and free KB.  Bindings of per-keyboard variables made while KB
// was current forget it, so unwinding them later touches nothing.
void delete_kboard (kboard *kb);
// Make K current until the matching pop_kboard.
void push_kboard (kboard *k);
// Make the keyboard saved by the last push_kboard current again, or the
// selected frame's keyboard (dropping the lock) when no terminal uses it
// any more.
void pop_kboard (void);
// Lock input to one keyboard (F's, when F is given and input is not
// locked yet) until the binding stack is unwound past this point.
void temporarily_switch_to_single_kboard (struct frame *f);
// Drop the lock when KB holds it (a frame of KB is being deleted).
void not_single_kboard_state (kboard *kb);
// The keyboard of frame F.
kboard *frame_kboard (struct frame *f);
// Reset the initial keyboard for a new run and make it current.
void reset_initial_kboard (void);
