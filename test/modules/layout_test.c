/* The module records as modules see them: every field at its fixed
   offset, compiled as C against the public header.  */

#include <stddef.h>
#include <stdio.h>

#include "tolva-module.h"

/* Checks the binary interface that the public header gives to C modules. A table pairs each listed
   member's real offset with the number it must have, and main compares the two, then does the same
   for a few sizes and the exit codes. Each mismatch prints a line and adds to one count, which
   decides the exit status. */
struct field
{
  const char *name;
  size_t offset;
  size_t expected;
};

/* FIELD (tolva_env, eq, 112) becomes { "tolva_env.eq", offsetof (struct tolva_env, eq), 112 }, so
   the printed name cannot drift from the member measured. */
#define FIELD(type, member, expected) { #type "." #member, offsetof (struct type, member), expected }

/* The expected offsets are written out as numbers, not computed, so that a member inserted,
   removed or moved in the header shows up here. They go up in steps of 8, which presumes 64-bit
   pointers. */
static const struct field fields[] = {
  FIELD (tolva_runtime, size, 0),
  FIELD (tolva_runtime, private_members, 8),
  FIELD (tolva_runtime, get_environment, 16),
  FIELD (tolva_env, size, 0),
  FIELD (tolva_env, private_members, 8),
  FIELD (tolva_env, make_global_ref, 16),
  FIELD (tolva_env, free_global_ref, 24),
  FIELD (tolva_env, non_local_exit_check, 32),
  FIELD (tolva_env, non_local_exit_clear, 40),
  FIELD (tolva_env, non_local_exit_get, 48),
  FIELD (tolva_env, non_local_exit_signal, 56),
  FIELD (tolva_env, non_local_exit_throw, 64),
  FIELD (tolva_env, make_function, 72),
  FIELD (tolva_env, funcall, 80),
  FIELD (tolva_env, intern, 88),
  FIELD (tolva_env, type_of, 96),
  FIELD (tolva_env, is_not_nil, 104),
  FIELD (tolva_env, eq, 112),
  FIELD (tolva_env, extract_integer, 120),
  FIELD (tolva_env, make_integer, 128),
  FIELD (tolva_env, extract_float, 136),
  FIELD (tolva_env, make_float, 144),
  FIELD (tolva_env, copy_string_contents, 152),
  FIELD (tolva_env, make_string, 160),
  FIELD (tolva_env, make_user_ptr, 168),
  FIELD (tolva_env, get_user_ptr, 176),
  FIELD (tolva_env, set_user_ptr, 184),
  FIELD (tolva_env, get_user_finalizer, 192),
  FIELD (tolva_env, set_user_finalizer, 200),
  FIELD (tolva_env, vec_get, 208),
  FIELD (tolva_env, vec_set, 216),
  FIELD (tolva_env, vec_size, 224),
  FIELD (tolva_env, should_quit, 232),
  FIELD (tolva_env, process_input, 240),
  FIELD (tolva_env, extract_time, 248),
  FIELD (tolva_env, make_time, 256),
  FIELD (tolva_env, extract_big_integer, 264),
  FIELD (tolva_env, make_big_integer, 272),
  FIELD (tolva_env, get_function_finalizer, 280),
  FIELD (tolva_env, set_function_finalizer, 288),
  FIELD (tolva_env, open_channel, 296),
  FIELD (tolva_env, make_interactive, 304),
  FIELD (tolva_env, make_unibyte_string, 312),
};

int
main (void)
{
  /* Faults are counted instead of ending the run, so one run lists every mismatch. */
  int faults = 0;
  for (size_t i = 0; i < sizeof fields / sizeof fields[0]; i++)
    if (fields[i].offset != fields[i].expected)
      {
        printf ("%s at %zu, not %zu\n", fields[i].name, fields[i].offset, fields[i].expected);
        faults++;
      }
  /* Sizes catch what offsets cannot: a member added after the last one. make_unibyte_string at 312
     plus its 8 bytes gives 320, and get_environment at 16 plus 8 gives 24. */
  struct { const char *name; size_t got, expected; } sizes[] = {
    { "sizeof (struct tolva_runtime)", sizeof (struct tolva_runtime), 24 },
    { "sizeof (struct tolva_env)", sizeof (struct tolva_env), 320 },
    { "sizeof (tolva_value)", sizeof (tolva_value), 8 },
    { "sizeof (enum tolva_funcall_exit)", sizeof (enum tolva_funcall_exit), 4 },
    { "sizeof (bool)", sizeof (bool), 1 },
  };
  for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; i++)
    if (sizes[i].got != sizes[i].expected)
      {
        printf ("%s is %zu, not %zu\n", sizes[i].name, sizes[i].got, sizes[i].expected);
        faults++;
      }
  /* Modules compare against these constants as compiled in, so their numbers are as fixed as the
     offsets. */
  if (tolva_funcall_exit_return != 0 || tolva_funcall_exit_signal != 1
      || tolva_funcall_exit_throw != 2)
    {
      puts ("exit codes are not 0, 1, 2");
      faults++;
    }
  printf ("%d faults\n", faults);
  /* Reduced to 0 or 1, since an exit status keeps only the low bits of a larger count. */
  return faults != 0;
}
