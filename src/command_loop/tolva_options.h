// What the command line settled for the whole run, read by the terminal
// and display code.
#pragma once

// 0 not a daemon, 1 a foreground daemon, 2 a background one; negated
// once the daemon is initialised.
extern int daemon_type;

// The controlling terminal's device name: "/dev/tty" unless "-t" named
// another.
extern char *dev_tty;
