#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

#include "command_loop/tolva.h"

// The first lines of the executable's code, to its end (from the linker).
extern "C" char __executable_start[], etext[];

// Map the whole of the executable's code into the page tables with one
// call before any of it runs past this point.  Run by run, the start-up
// code touches most of it anyway, one trap per page-fault window (dozens
// of them, dear on a virtual machine); the pages are in the page cache
// and are only mapped, so nothing more is read or kept.  Only advice: a
// kernel without it faults the code in as it runs.
__attribute__ ((constructor (101))) static void
map_code_at_once (void)
{
#ifdef MADV_POPULATE_READ
  const uintptr_t page = uintptr_t (sysconf (_SC_PAGESIZE));
  const uintptr_t from = reinterpret_cast<uintptr_t> (__executable_start) & ~(page - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t> (etext) + page - 1) & ~(page - 1);
  madvise (reinterpret_cast<void *> (from), to - from, MADV_POPULATE_READ);
#endif
}

int
main (int argc, char **argv)
{
  return tolva_main (argc, argv);
}
