// libFuzzer target: arbitrary bytes given to json-parse-string, as a
// unibyte and as a multibyte string, with the options the first byte
// picks.  Lisp errors are expected; crashes are not, and neither is a
// parsed value whose text, parsed again, writes differently.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "lisp_objects/lisp.h"
#include "command_loop/tolva.h"
#include "lisp_fuzz.h"


static lisp_value
parse_and_rewrite (void)
{
  const char *text = reinterpret_cast<const char *> (input);
  for (bool multibyte : { false, true })
    {
      lisp_value args[5] = { multibyte ? make_string (text, input_size)
                                       : make_unibyte_string (text, input_size),
                             intern (":array-type"),
                             intern (input_size && (input[0] & 1) ? "list" : "array"),
                             intern (":null-object"), Qnil };
      lisp_value value = Fjson_parse_string (5, args);
      lisp_value written = Fjson_serialize (1, &value);
      lisp_value again = Fjson_parse_string (1, &written);
      lisp_value rewritten = Fjson_serialize (1, &again);
      // Lists read from arrays write as objects: compare only arrays.
      if (!(input_size && (input[0] & 1)) && NILP (Fstring_equal (written, rewritten)))
        abort ();
    }
  return Qnil;
}

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  return run_lisp_fuzz (data, size, parse_and_rewrite);
}
