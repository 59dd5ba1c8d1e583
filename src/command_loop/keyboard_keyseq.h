// Reading a key sequence through the translation keymaps and the active
// keymaps.
#pragma once

#include <cstddef>

#include "lisp_objects/lisp.h"

// The most events a key sequence holds.
constexpr ptrdiff_t READ_KEY_ELTS = 30;

// The binding of the last key sequence read, and the command it is
// remapped to (or nil).
extern lisp_value read_key_sequence_cmd;
extern lisp_value read_key_sequence_remapped;

// Read events into KEYBUF (READ_KEY_ELTS slots) until they form a
// complete key sequence; its length, or -1 when a menu was dismissed.
// PROMPT is nil or a string.  KEEP_LAST_CASE keeps the last event as typed
// when only its lower-case form was bound; SWITCH_FRAME_OK lets a
// switch-frame event be returned by itself; RESELECT_BUFFER makes the
// selected window's buffer current before lookups; NO_REDISPLAY keeps
// read_char from redisplaying.
int read_key_sequence (lisp_value *keybuf, lisp_value prompt, bool keep_last_case,
                       bool switch_frame_ok, bool reselect_buffer, bool no_redisplay);

// BINDING is nil, `undefined', or a command remapped to `undefined'.
bool test_undefined (lisp_value binding);

// Forget the raw events of the last key sequence.
void init_raw_keybuf_count (void);

// Read one key sequence for a text-terminal menu, without redisplay or
// echoing; its command, or t when no key sequence was read.
lisp_value read_menu_command (void);
