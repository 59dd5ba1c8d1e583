// What the evaluator's trees of closure bodies (eval_tree_*.cpp) need to hear of
// from the rest of the system.
#pragma once

#include <cstdint>

// Bumped whenever the trees' view of function cells may be out of date:
// a call node found its function at the value it had then.
extern uintmax_t closure_body_epoch;

// Note that some symbol's function cell has changed.
inline void
note_function_cell_change (void)
{
  closure_body_epoch++;
}
