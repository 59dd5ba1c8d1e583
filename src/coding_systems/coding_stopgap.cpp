// Stand-ins for services the coding-system code calls before their owners
// land (see src/stopgaps.txt): the initial terminal, which every frame is on.

#include "coding_systems/coding.h"
#include "coding_systems/coding_internal.h"
#include "coding_systems/coding_stopgap.h"

// ---- The initial terminal ----

static stopgap_terminal initial_terminal;
static bool initial_terminal_ready;

stopgap_terminal *
stopgap_decode_live_terminal (lisp_value terminal)
{
  // Every live frame is on the initial terminal.
  if (!NILP (terminal) && !(PSEUDOVECTORP (terminal, PVEC_FRAME) && !NILP (Fframe_live_p (terminal))))
    wrong_type_argument (Qterminal_live_p, terminal);
  if (!initial_terminal_ready)
    {
      setup_coding_system (Qno_conversion, &initial_terminal.terminal_coding);
      setup_coding_system (Qno_conversion, &initial_terminal.keyboard_coding);
      initial_terminal.charset_list = Qnil;
      initial_terminal_ready = true;
    }
  return &initial_terminal;
}

void
syms_of_coding_stopgap (void)
{
  DEFSYM (Qterminal_live_p, "terminal-live-p");
  staticpro (&initial_terminal.charset_list);
}
