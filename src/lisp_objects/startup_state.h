// The state start-up sets once for the whole run, and the set-up services
// the core calls: what the dump, the loader, the matcher and the file-name
// primitives read.  Start-up (command_loop/tolva.cpp) defines all of it;
// it is declared here, below the core, so that no lower layer reaches up
// into the command loop for it.
#pragma once

#include <cstddef>

#include "lisp_objects/lisp.h"

// ---- Start-up state ----

// Bits of gflags.
enum : unsigned char
{
  GFLAG_WILL_DUMP = 1,        // this run will write a dump
  GFLAG_WILL_BOOTSTRAP = 2,   // this run bootstraps
  GFLAG_PORTABLE_DUMP = 4,    // the dump is written by the portable writer
  GFLAG_DUMPED = 8,           // this process started from a dump
};
extern unsigned char gflags;

// Site-lisp directories stay off the load path.
extern bool no_site_lisp;
extern bool build_details;
// True while asynchronous code (a timer, a process filter) runs: it must
// leave the match data alone.
extern bool running_asynch_code;
extern bool inhibit_window_system;
// The regular-expression matcher's stack allowance.
extern ptrdiff_t tolva_re_safe_alloca;
// The directory start-up began in, or null when it is unknown; relative
// names expand against it before default-directory is set.
const char *tolva_startup_directory (void);

// The argument vector after sorting, and the count of its elements; what a
// restart re-executes.
extern char **initial_argv;
extern int initial_argc;

// The build's fingerprint, which a dump file must carry.
extern unsigned char fingerprint[32];

// ---- Set-up services ----

// The directories of the environment variable VARIABLE (or of DEFAULT when
// VARIABLE is null or unset), split at colons; an empty element becomes
// nil when EMPTY, else ".".
lisp_value decode_env_path (const char *variable, const char *defalt, bool empty);

// Numbers are read and printed with a full stop whatever the locale.
void fixup_locale (void);
// Follow system-time-locale and system-messages-locale after a change.
void synchronize_system_time_locale (void);
void synchronize_system_messages_locale (void);
