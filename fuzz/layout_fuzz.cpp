// libFuzzer target: random layouts of bidirectional text with display
// properties, invisible text, compositions, overlay strings and margins,
// redisplayed and moved over in windows of random size (see
// layout_harness.h).  Lisp errors are expected; aborts are not.

#include <cstddef>
#include <cstdint>

#include "layout_harness.h"

// Rounds run on one case at most: enough for the motions to meet the
// states that earlier ones left behind.
constexpr int MAX_ROUNDS = 50;

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  layout_choices in (data, size);
  layout_harness::run_case (in, MAX_ROUNDS);
  return 0;
}
