#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

#include "command_loop/tolva.h"
#include "lisp_objects/alloc.h"

// The first lines of the executable's code, to its end; the start and the
// end of its zero-filled data (from the linker).
extern "C" char __executable_start[], etext[], __bss_start[], _end[];

// Map the whole of the executable's code into the page tables with one
// call before any of it runs past this point.  Run by run, the start-up
// code touches most of it anyway, one trap per page-fault window (dozens
// of them, dear on a virtual machine); the pages are in the page cache
// and are only mapped, so nothing more is read or kept.  Only advice: a
// kernel without it faults the code in as it runs.
__attribute__ ((constructor (101))) static void
map_code_at_once (void)
{
  const uintptr_t page = uintptr_t (sysconf (_SC_PAGESIZE));
#ifdef MADV_POPULATE_READ
  const uintptr_t from = reinterpret_cast<uintptr_t> (__executable_start) & ~(page - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t> (etext) + page - 1) & ~(page - 1);
  madvise (reinterpret_cast<void *> (from), to - from, MADV_POPULATE_READ);
#endif
#ifdef MADV_HUGEPAGE
  // The zero-filled data holds the built-in symbols and the other records
  // that a run from a dump fills in first thing, some thirty pages apart
  // from each other: one huge page in their place costs one fault instead
  // of one per page.  Only advice, and only whole aligned huge pages of
  // the range get one; the pages up to here are left as they are.
  const uintptr_t bss_from = (reinterpret_cast<uintptr_t> (__bss_start) + page - 1) & ~(page - 1);
  const uintptr_t bss_to = reinterpret_cast<uintptr_t> (_end) & ~(page - 1);
  if (bss_to > bss_from)
    madvise (reinterpret_cast<void *> (bss_from), bss_to - bss_from, MADV_HUGEPAGE);
#endif
  // The heap too, before anything allocates.
  prepare_heap ();
}

int
main (int argc, char **argv)
{
  return tolva_main (argc, argv);
}
