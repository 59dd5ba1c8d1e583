// Helpers shared by the tests of the event ring and of Lisp event forms.
#pragma once

#include <string>

#include "command_loop/input_event.h"
#include "frames_windows/window.h"
#include "lisp_test.h"

namespace event_test {

// The tests' world starts without a frame; these events belong to one.
inline void
ensure_frame (void)
{
  if (!FRAMEP (selected_frame))
    make_initial_frame ();
}

inline std::string
printed (lisp_value obj)
{
  return bytes_of (Fprin1_to_string (obj, Qnil, Qnil));
}

inline input_event
make_event (event_kind kind, uint32_t code = 0, uint32_t modifiers = 0)
{
  input_event e;
  init_input_event (&e);
  e.kind = kind;
  e.code = code;
  e.modifiers = modifiers;
  return e;
}

} // namespace event_test
