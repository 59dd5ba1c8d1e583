// Start-up shared by the benchmark programs that load part of the Lisp
// library: the files are read from the source tree (TOLVA_SOURCE_DIR, set
// for every benchmark in bench/CMakeLists.txt), as a bare world has no
// load-path of its own.

#ifndef TOLVA_BENCH_BENCH_LISP_H
#define TOLVA_BENCH_BENCH_LISP_H

#include <string>

#include "lisp_objects/lisp.h"

// Load the library file NAME (relative to lisp/) into the running world.
inline void
bench_load_library (const char *name)
{
  Fload (build_string ((std::string (TOLVA_SOURCE_DIR "/lisp/") + name).c_str ()),
         Qnil, Qt, Qt, Qt);
}

// Define the legacy charsets, whose maps are read from etc/charsets on
// first use.
inline void
bench_load_charsets (void)
{
  Fset (intern ("charset-map-path"), list1 (build_string (TOLVA_SOURCE_DIR "/etc/charsets")));
  bench_load_library ("legacy-charsets.tl");
}

// Define the library's coding systems (utf-8 and the rest; the legacy
// ones need the legacy charsets): a bare world knows only the built-in ones.
inline void
bench_load_coding_systems (void)
{
  bench_load_charsets ();
  bench_load_library ("coding-systems.tl");
}

#endif
