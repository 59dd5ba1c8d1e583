// STOPGAP: services the event ring calls whose owners are not built yet:
// signal-driven input (the OS layer), quit requests and the user-signal
// registry (reading one event, pending input).
#pragma once

// Block SIGIO delivery for the keyboard; no descriptor is signal-driven
// yet, so nothing to do.
void unrequest_sigio (void);

// Raise a quit request: `quit-flag' becomes t.
void handle_interrupt (bool in_signal_handler);

// The registered name of the user signal SIG ("sigusr1" for SIGUSR1,
// "sigusr2" for SIGUSR2, which the OS layer handles), or null.
const char *find_user_signal_name (int sig);
