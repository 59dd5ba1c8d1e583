// Start-up shared by the benchmark programs that load part of the Lisp
// library: the files are read from the source tree (TOLVA_SOURCE_DIR, set
// for every benchmark in bench/CMakeLists.txt), as a bare world has no
// load-path of its own.

#ifndef TOLVA_BENCH_BENCH_LISP_H
#define TOLVA_BENCH_BENCH_LISP_H

#include <cstdlib>
#include <string>

#include "buffers/buffer.h"
#include "command_loop/tolva.h"
#include "lisp_objects/lisp.h"
#include "redisplay_output/xdisp.h"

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

// A world ready to lay text out, with FILE (UTF-8) read into the current
// buffer "t"; reordering is on, as a run of the editor has it once its
// library is loaded, unless NOBIDI is set in the environment (to see what
// share of the work the reordering takes).
inline void
bench_layout_world_with_file (const char *file)
{
  init_bare_world ();
  bench_load_coding_systems ();
  init_xdisp ();
  Fset (intern ("redisplay--inhibit-bidi"), getenv ("NOBIDI") ? Qt : Qnil);
  Fset_buffer (Fget_buffer_create (build_string ("t"), Qnil));
  specpdl_ref count = SPECPDL_INDEX ();
  specbind (intern ("coding-system-for-read"), intern ("utf-8-unix"));
  Finsert_file_contents (build_string (file), Qnil, Qnil, Qnil, Qnil);
  unbind_to (count, Qnil);
}

#endif
