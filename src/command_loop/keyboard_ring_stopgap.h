// STOPGAP: services the event ring calls whose owners are not built yet:
// signal-driven input (the OS layer).
#pragma once

// Block and allow again SIGIO delivery for the keyboard; no descriptor is
// signal-driven yet, so nothing to do.
void unrequest_sigio (void);
void request_sigio (void);
