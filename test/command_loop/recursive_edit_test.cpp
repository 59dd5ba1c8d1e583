// Recursive edits and the top level: entering a level with input
// blocked, and the top level unblocking input.

#include <gtest/gtest.h>

#include "command_loop/keyboard.h"
#include "lisp_test.h"

namespace {

class recursive_edit : public ::testing::Test
{
protected:
};

// With input blocked a level could never read; it is not entered.
TEST_F (recursive_edit, NotEnteredWhileInputIsBlocked)
{
  intmax_t level = command_loop_level;
  block_input ();
  EXPECT_TRUE (NILP (Frecursive_edit ()));
  EXPECT_EQ (command_loop_level, level);
  totally_unblock_input ();
  EXPECT_EQ (interrupt_input_blocked, 0);
}

// `top-level' leaves with input unblocked, whoever blocked it.
TEST_F (recursive_edit, TopLevelUnblocksInput)
{
  block_input ();
  block_input ();
  lisp_value caught = internal_catch (Qtop_level, [] (lisp_value) { return Ftop_level (); }, Qnil);
  EXPECT_TRUE (NILP (caught));
  EXPECT_EQ (interrupt_input_blocked, 0);
}

}   // namespace
