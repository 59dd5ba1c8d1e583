// libFuzzer target: arbitrary bytes read as Lisp text, as a multibyte and
// as a unibyte string; what reads is printed (with labels, so cycles end)
// and must read back.  Lisp errors are expected; crashes are not.

#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "lisp_objects/lisp.h"
#include "lisp_eval/thread.h"
#include "command_loop/tolva.h"
#include "lisp_fuzz.h"


static lisp_value
read_and_print (void)
{
  for (bool multibyte : { true, false })
    {
      const char *text = reinterpret_cast<const char *> (input);
      lisp_value string = (multibyte ? make_string (text, input_size)
                           : make_unibyte_string (text, input_size));
      lisp_value obj = XCAR (Fread_from_string (string, Qnil, Qnil));
      lisp_value circle = intern ("circle");
      lisp_value printed = Fprin1_to_string (obj, Qnil, list1 (Fcons (circle, Qt)));
      Fread_from_string (printed, Qnil, Qnil);
      // Without labels cycles are cut or refused, never endless.
      Fprin1_to_string (obj, Qnil, list1 (Fcons (circle, Qnil)));
    }
  return Qnil;
}

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  return run_lisp_fuzz (data, size, read_and_print);
}
