// libFuzzer target: arbitrary bytes as a format string, multibyte and
// unibyte, given to format and format-message with arguments of every
// kind.  Lisp errors are expected; crashes, and results whose character
// count disagrees with their bytes, are not.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "characters/character.h"
#include "lisp_objects/lisp.h"
#include "command_loop/tolva.h"
#include "lisp_fuzz.h"

static lisp_value args[12];

static void
check_result (lisp_value r)
{
  if (!STRINGP (r))
    abort ();
  if (STRING_MULTIBYTE (r))
    {
      ptrdiff_t n = 0;
      for (const unsigned char *p = SDATA (r), *end = p + SBYTES (r); p < end; n++)
        {
          int len = multibyte_length (p, end);
          p += len ? len : 1;
        }
      if (n != SCHARS (r))
        abort ();
    }
}

static lisp_value
format_all (void)
{
  const char *text = reinterpret_cast<const char *> (input);
  for (bool multibyte : { true, false })
    {
      args[0] = (multibyte ? make_string (text, input_size)
                 : make_unibyte_string (text, input_size));
      // The first byte chooses how many arguments follow.
      ptrdiff_t nargs = 1 + (input_size ? input[0] % 12 : 0);
      check_result (Fformat (nargs, args));
      check_result (Fformat_message (nargs, args));
    }
  return Qnil;
}

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  fuzz_init_once ([] {
    Fset (intern ("text-quoting-style"), intern ("curve"));
    lisp_bignum *b = ALLOCATE_PSEUDOVECTOR (lisp_bignum, value, PVEC_BIGNUM);
    mpz_init_set_str (b->value, "-123456789012345678901234567890", 10);
    lisp_value vals[] = {
      make_fixnum (-42), make_float (1.5), make_lisp_vectorlike (b),
      build_string ("\xC3\xA9t\xC3\xA9"), make_unibyte_string ("\xFF\x80", 2),
      intern ("sym"), list2 (make_fixnum (1), build_string ("x")),
      make_fixnum (0x20AC), make_float (NAN), make_float (-HUGE_VAL), make_fixnum (65),
    };
    for (size_t i = 0; i < sizeof vals / sizeof *vals; i++)
      args[i + 1] = vals[i];
    for (lisp_value &v : args)
      staticpro (&v);
  });
  // Widths and precisions of six digits or more only measure the allocator.
  for (size_t i = 0, run = 0; i < size; i++)
    if ((run = ('0' <= data[i] && data[i] <= '9') ? run + 1 : 0) >= 6)
      return 0;
  return run_lisp_fuzz (data, size, format_all);
}
