// libFuzzer target: arbitrary bytes as a file name and a default
// directory (split at the first byte's count), multibyte and unibyte,
// given to the file-name operations.  Lisp errors (a NUL in a name) are
// expected; crashes are not, nor an expansion that is relative, keeps a
// "." or ".." it could remove, or changes when expanded again.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "lisp_objects/lisp.h"
#include "lisp_library/fns.h"
#include "command_loop/tolva.h"
#include "lisp_fuzz.h"

static lisp_value names[2];

static void
check_expansion (lisp_value r)
{
  if (!STRINGP (r) || SBYTES (r) == 0 || SREF (r, 0) != '/')
    abort ();
  std::string_view s (SSDATA (r), SBYTES (r));
  for (size_t i = 1; i < s.size (); i++)
    if (s[i] == '/' && s[i - 1] == '/' && i != 1)
      abort ();
  if (s.find ("/./") != std::string_view::npos || s.ends_with ("/."))
    abort ();
  // A ".." may stay only at the very start.
  size_t dots = s.find ("/../");
  if (dots != std::string_view::npos && dots != 0 && !(dots == 1 && s.starts_with ("//")))
    abort ();
  lisp_value again = Fexpand_file_name (r, Qnil);
  if (SBYTES (again) != SBYTES (r) || memcmp (SDATA (again), SDATA (r), SBYTES (r)) != 0)
    abort ();
}

static lisp_value
run_all (void)
{
  const char *text = reinterpret_cast<const char *> (input);
  size_t split = input_size ? input[0] % (input_size + 1) : 0;
  for (bool multibyte : { true, false })
    {
      auto make = [multibyte] (const char *p, size_t n) {
        return multibyte ? make_string (p, n) : make_unibyte_string (p, n);
      };
      names[0] = make (text, split);
      names[1] = make (text + split, input_size - split);
      Fdirectory_file_name (names[0]);
      Ffile_name_directory (names[0]);
      Ffile_name_nondirectory (names[0]);
      Ffile_name_as_directory (names[0]);
      Fsubstitute_in_file_name (names[0]);
      Ffile_name_absolute_p (names[0]);
      // The default made absolute, so that the result does not depend on
      // the working directory.
      lisp_value dir = concat2 (build_string ("/"), names[1]);
      check_expansion (Fexpand_file_name (names[0], dir));
    }
  return Qnil;
}

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  return run_lisp_fuzz (data, size, run_all, [] {
    for (lisp_value &v : names)
      staticpro (&v);
  });
}
