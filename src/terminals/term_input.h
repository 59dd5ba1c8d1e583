// The keyboard side of text terminals: reading typed bytes as input
// events, and the input modes that decide what a byte means.  Defined in
// term_input.cpp.
#pragma once

struct input_event;
struct terminal;
struct tty_display;

// Queue the bytes waiting on text terminal T as key events: their
// number, 0 when none waited, negative on a read error (-2: the device
// is gone).  The terminal's read_socket_hook.
int tty_read_avail_input (terminal *t, input_event *hold_quit);
// Whether T is a text terminal with typed bytes waiting to be read.
bool tty_input_waiting_p (terminal *t);
// How text terminal T reads the eighth bit of a typed byte: 0 not at all,
// 1 as meta, 2 as part of the character, 3 as meta once decoded.  0 for
// other terminals.
int tty_meta_mode (const terminal *t);
// Text terminal T's keyboard coding changed: one that decodes 8-bit bytes
// needs all 8 bits of each (meta mode 2), whatever the device's meta key
// would make of the top bit.  Other terminals are left alone.
void tty_follow_keyboard_coding (terminal *t);
// Change one input mode of TTY.  A terminal in the editor's modes has them
// reset around the change, so that the device takes the new settings.
void tty_set_meta_mode (tty_display *tty, int mode);
void tty_set_flow_control (tty_display *tty, bool flow);
// Make QUIT the quit character, with TTY (on the controlling terminal)
// sending it as an interrupt.
void tty_set_quit_char (tty_display *tty, int quit);
