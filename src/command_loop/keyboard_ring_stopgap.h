// STOPGAP: services the event ring calls whose owners are not built yet:
// holding keyboard input (the wait loop of asynchronous subprocesses),
// signal-driven input (the OS layer), quit requests and the user-signal
// registry (reading one event, pending input).
#pragma once

// Stop reading keyboard descriptors until unhold_keyboard_input; whether
// that is in force.  Only a flag: no wait loop reads the keyboard yet.
void hold_keyboard_input (void);
void unhold_keyboard_input (void);
bool kbd_on_hold_p (void);

// Block SIGIO delivery for the keyboard; no descriptor is signal-driven
// yet, so nothing to do.
void unrequest_sigio (void);

// Raise a quit request: `quit-flag' becomes t.
void handle_interrupt (bool in_signal_handler);

// The registered name of the user signal SIG ("sigusr1" for SIGUSR1,
// "sigusr2" for SIGUSR2, which the OS layer handles), or null.
const char *find_user_signal_name (int sig);
