// Shared driver of the fuzz targets that run Lisp on the input: the
// world is started once, the bytes are handed to the target's body
// through INPUT and INPUT_SIZE, and Lisp errors are swallowed, since bad
// input is expected to signal.  Each target is a single translation
// unit, so the state here is file-local.

#ifndef TOLVA_FUZZ_LISP_FUZZ_H
#define TOLVA_FUZZ_LISP_FUZZ_H

#include <cstddef>
#include <cstdint>

#include "lisp_objects/lisp.h"
#include "command_loop/tolva.h"

[[maybe_unused]] static const uint8_t *input;
[[maybe_unused]] static size_t input_size;

// Start the bare Lisp world on the first call only, then run SETUP; on
// every call, collect when enough has been allocated.
static inline void
fuzz_init_once (void (*setup) (void) = nullptr)
{
  static bool initialised;
  if (!initialised)
    {
      init_bare_world ();
      if (setup)
        setup ();
      initialised = true;
    }
  // Each input starts at a safe point: nothing of the last one is held,
  // and without a collection the heap would grow with every run.
  maybe_gc ();
}

static inline lisp_value
fuzz_ignore_error (lisp_value)
{
  return Qnil;
}

// Run BODY on DATA with Lisp errors caught; SETUP runs once, after the
// world starts.
static inline int
run_lisp_fuzz (const uint8_t *data, size_t size, lisp_value (*body) (void),
               void (*setup) (void) = nullptr)
{
  fuzz_init_once (setup);
  input = data;
  input_size = size;
  internal_condition_case (body, Qt, fuzz_ignore_error);
  return 0;
}

#endif
