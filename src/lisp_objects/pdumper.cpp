// The registry through which native code declares the state that a process
// started from a dump must get back: set-up functions to run again after
// loading, and native data to save.  Every registration happens during a bare
// run; a hook also runs at once.

#include "lisp_objects/alloc.h"
#include "lisp_objects/pdumper.h"
#include "lisp_objects/startup_state.h"

dump_public_range dump_public;

void (*dump_hooks[DUMP_HOOKS]) (void);
int32_t nr_dump_hooks;
void (*dump_late_hooks[DUMP_LATE_HOOKS]) (void);
int32_t nr_dump_late_hooks;
remembered_data_entry remembered_data[REMEMBERED_DATA];
int32_t nr_remembered_data;

// Add HOOK to HOOKS, which holds *N of MAX, and run it now.  A full table
// is a fault of the build, named by ARRAY.
static void
add_dump_hook (void (**hooks) (void), int32_t *n, int32_t max, void (*hook) (void),
               const char *array)
{
  if (*n == max)
    fatal ("out of dump hooks: make %s[] bigger", array);
  hooks[(*n)++] = hook;
  hook ();
}

void
pdumper_do_now_and_after_load_impl (void (*hook) (void))
{
  add_dump_hook (dump_hooks, &nr_dump_hooks, DUMP_HOOKS, hook, "dump_hooks");
}

void
pdumper_do_now_and_after_late_load_impl (void (*hook) (void))
{
  add_dump_hook (dump_late_hooks, &nr_dump_late_hooks, DUMP_LATE_HOOKS, hook,
                 "dump_late_hooks");
}

static void
remember (void *mem, int32_t sz)
{
  if (nr_remembered_data == REMEMBERED_DATA)
    fatal ("out of remembered data slots: make remembered_data[] bigger");
  remembered_data[nr_remembered_data++] = { mem, sz };
}

void
pdumper_remember_scalar_impl (void *data, ptrdiff_t nbytes)
{
  eassert (nbytes <= INT32_MAX);
  if (nbytes > 0)
    remember (data, int32_t (nbytes));
}

void
pdumper_remember_lv_ptr_raw_impl (void *ptr, lisp_tag type)
{
  remember (ptr, -int32_t (type));
}

// ---- What start-up asked this run to do ----

bool
will_dump_p (void)
{
  return gflags & GFLAG_WILL_DUMP;
}

bool
will_bootstrap_p (void)
{
  return gflags & GFLAG_WILL_BOOTSTRAP;
}

void
clear_will_dump (void)
{
  gflags &= ~GFLAG_WILL_DUMP;
}
