// A GoogleTest main that builds the bare Lisp world first.

#include "lisp_test.h"
#include "lisp_eval/thread.h"
#include "command_loop/tolva.h"

static const std::function<void ()> *pending_body;

static lisp_value
run_body (void)
{
  (*pending_body) ();
  return Qnil;
}

static lisp_value
return_error (lisp_value err)
{
  return err;
}

lisp_value
catch_signal (const std::function<void ()> &body)
{
  const std::function<void ()> *saved = pending_body;
  pending_body = &body;
  lisp_value result = internal_condition_case (run_body, Qt, return_error);
  pending_body = saved;
  return result;
}

void
define_library_coding_systems (void)
{
  // The tests run from the top of the source tree, where the build
  // generated the charset maps.
  Fset (intern ("charset-map-path"), list1 (Fexpand_file_name (build_string ("etc/charsets"), Qnil)));
  Fload (build_string ("lisp/legacy-charsets.tl"), Qnil, Qt, Qt, Qt);
  Fload (build_string ("lisp/coding-systems.tl"), Qnil, Qt, Qt, Qt);
}

int
main (int argc, char **argv)
{
  testing::InitGoogleTest (&argc, argv);
  // The dump tests run this binary again on the world it dumped.
  if (const char *dump = getenv ("TOLVA_TEST_DUMP_FILE"))
    {
      int result = init_loaded_world (dump);
      if (result != 0)
        {
          fprintf (stderr, "cannot load %s: %s\n", dump, dump_error_to_string (result));
          return 2;
        }
    }
  else
    {
      init_bare_world ();
      define_library_coding_systems ();
    }
  return RUN_ALL_TESTS ();
}
