// The data block of a long string that a collection frees is kept for the
// next long string of about its size, and nothing else shares it.

#include <cstring>

#include "lisp_objects/alloc.h"
#include "lisp_test.h"

TEST (LargeStringSpareDeathTest, FreedBlockServesTheNextLongString)
{
  // In a child: the sweeps below free every string that is not marked.
  EXPECT_EXIT (
    {
      constexpr int64_t MB = 1 << 20;
      lisp_value a = make_uninit_string (3 * MB);
      unsigned char *a_data = SDATA (a);
      sweep_strings ();

      // A string that fits the freed block well gets it.
      lisp_value b = make_uninit_string (3 * MB - 100);
      if (SDATA (b) != a_data)
        exit (2);
      memset (SDATA (b), 'b', SBYTES (b));

      // Once taken, the block is the live string's alone: it survives a
      // sweep and the next long string gets memory of its own.
      set_string_marked (XSTRING (b));
      sweep_strings ();
      lisp_value c = make_uninit_string (3 * MB);
      if (SDATA (c) == SDATA (b))
        exit (3);
      memset (SDATA (c), 'c', SBYTES (c));
      if (SDATA (b)[0] != 'b' || SDATA (b)[SBYTES (b) - 1] != 'b' || SDATA (b)[SBYTES (b)] != 0)
        exit (4);

      // A string much smaller than the spare block does not take it, nor
      // one that must start zeroed.
      unsigned char *c_data = SDATA (c);
      set_string_marked (XSTRING (b));
      sweep_strings ();
      if (SDATA (make_uninit_string (MB)) == c_data)
        exit (5);
      lisp_value z = make_clear_multibyte_string (3 * MB, 3 * MB, true);
      if (SDATA (z) == c_data)
        exit (6);
      for (int64_t i = 0; i < SBYTES (z); i += 4096)
        if (SDATA (z)[i] != 0)
          exit (7);
      exit (0);
    },
    testing::ExitedWithCode (0), "");
}
