// The registry of state to restore after a dump load.

#include "lisp_objects/alloc.h"
#include "lisp_test.h"

namespace {

// Grows for the life of the process, so a test compares it with a value read beforehand, not with
// zero.
int hook_runs;

void
count_hook (void)
{
  hook_runs++;
}

}  // namespace

TEST (DumpRegistry, HooksRunAtOnce)
{
  int before = hook_runs;
  // Registering calls the hook before returning, and the late variant adds one more run without
  // repeating the first.
  pdumper_do_now_and_after_load_impl (count_hook);
  EXPECT_EQ (hook_runs, before + 1);
  pdumper_do_now_and_after_late_load_impl (count_hook);
  EXPECT_EQ (hook_runs, before + 2);
}

TEST (DumpRegistryDeathTest, TablesAreBounded)
{
  // The registrations happen in a child process, so this one's tables stay as they were. Reaching
  // exit (0) means no limit was hit and fails the test.
  EXPECT_EXIT (
    {
      for (int i = 0; i < 25; i++)
        pdumper_do_now_and_after_load_impl (count_hook);
      exit (0);
    },
    testing::ExitedWithCode (1), "tolva: out of dump hooks: make dump_hooks\\[\\] bigger");
  EXPECT_EXIT (
    {
      for (int i = 0; i < 25; i++)
        pdumper_do_now_and_after_late_load_impl (count_hook);
      exit (0);
    },
    testing::ExitedWithCode (1),
    "tolva: out of dump hooks: make dump_late_hooks\\[\\] bigger");

  static int scalar;
  static lisp_cons *pointer;
  // Scalars and raw pointers fill the same table, which must overflow within 20 + 13 = 33
  // registrations.
  EXPECT_EXIT (
    {
      for (int i = 0; i < 20; i++)
        pdumper_remember_scalar_impl (&scalar, sizeof scalar);
      for (int i = 0; i < 13; i++)
        pdumper_remember_lv_ptr_raw_impl (&pointer, Lisp_Cons);
      exit (0);
    },
    testing::ExitedWithCode (1),
    "tolva: out of remembered data slots: make remembered_data\\[\\] bigger");
  // Empty scalars take no slot.
  EXPECT_EXIT (
    {
      for (int i = 0; i < 1000; i++)
        pdumper_remember_scalar_impl (&scalar, 0);
      exit (0);
    },
    testing::ExitedWithCode (0), "");
}
