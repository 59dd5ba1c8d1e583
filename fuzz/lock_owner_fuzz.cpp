// libFuzzer target: arbitrary bytes as the text of a lock file written
// as a regular file, read back by `file-locked-p'.  The answer must be
// nil, t or a user name, or a `file-error'; a crash, a hang or any other
// error is a fault.  A text judged stale is removed, which is allowed.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "lisp_objects/lisp.h"
#include "lisp_fuzz.h"

static lisp_value locked_name;
static std::string lock_path;

static lisp_value
check_answer (void)
{
  FILE *f = fopen (lock_path.c_str (), "wb");
  if (!f)
    abort ();
  fwrite (input, 1, input_size, f);
  fclose (f);
  lisp_value r = Ffile_locked_p (locked_name);
  if (!NILP (r) && !EQ (r, Qt) && !STRINGP (r))
    abort ();
  unlink (lock_path.c_str ());
  return Qnil;
}

static lisp_value
only_file_errors (lisp_value err)
{
  if (NILP (Fmemq (Qfile_error, Fget (XCAR (err), Qerror_conditions))))
    abort ();
  unlink (lock_path.c_str ());
  return Qnil;
}

static lisp_value
run_one (void)
{
  return internal_condition_case (check_answer, Qerror, only_file_errors);
}

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  return run_lisp_fuzz (data, size, run_one, [] {
    char dir[] = "/tmp/tolva-lock-fuzzXXXXXX";
    if (!mkdtemp (dir))
      abort ();
    lock_path = std::string (dir) + "/.#f";
    staticpro (&locked_name);
    locked_name = build_string ((std::string (dir) + "/f").c_str ());
    // The library's lock-file name: ".#NAME" beside NAME.
    Feval (Fcar (Fread_from_string (build_string (
             "(fset 'make-lock-file-name (function (lambda (f) (concat (file-name-directory f)"
             " \".#\" (file-name-nondirectory f)))))"), Qnil, Qnil)), Qt);
  });
}
