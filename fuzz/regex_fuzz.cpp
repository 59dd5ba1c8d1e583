// libFuzzer target: arbitrary bytes compiled as a regexp, multibyte and
// unibyte, with and without a whitespace regexp.  A compiled program must
// fit its size limit, decode instruction by instruction to its end, and
// keep every jump inside it; the analysis of each self-optimising loop
// must finish.  Compile errors are expected; crashes are not.

#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "lisp_objects/lisp.h"
#include "searching/regex_tolva.h"
#include "command_loop/tolva.h"
#include "lisp_fuzz.h"

static int
jump_target (const unsigned char *prog, ptrdiff_t at)
{
  return int (at + 3 + int16_t (uint16_t (prog[at + 1] | (prog[at + 2] << 8))));
}

// Check the layout of BUF's program; abort on a broken one.
static void
check_program (const tolva::re_pattern_buffer &buf)
{
  const unsigned char *q = buf.program;
  ptrdiff_t used = ptrdiff_t (buf.used);
  if (buf.used > RE_MAX_PROGRAM)
    abort ();
  for (ptrdiff_t i = 0; i < used;)
    {
      unsigned char op = q[i];
      ptrdiff_t len;
      switch (op)
        {
        case op_exact:
          len = 2 + q[i + 1];
          break;
        case op_charset:
        case op_charset_not:
          {
            int l = q[i + 1] & 0x7F;
            len = 2 + l;
            if (q[i + 1] & 0x80)
              len += 4 + 6 * (q[i + len + 2] | (q[i + len + 3] << 8));
            break;
          }
        case op_group_start: case op_group_end: case op_back_ref: case op_syntax:
        case op_not_syntax: case op_category: case op_not_category:
          len = 2;
          break;
        case op_jump: case op_fork: case op_fork_keep_pos: case op_fork_loop:
        case op_fork_lazy_loop: case op_fork_auto:
        case op_min_count: case op_count_jump: case op_set_count:
          {
            len = op >= op_min_count ? 5 : 3;
            int t = jump_target (q, i);
            if (t < 0 || t > used)
              abort ();
            if (op == op_fork_auto)
              re_loop_exclusive_p (&buf, i + 3, t);
            break;
          }
        default:
          if (op > op_not_category)
            abort ();
          len = 1;
          break;
        }
      i += len;
      if (i > used)
        abort ();
    }
}

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  fuzz_init_once ();
  for (bool multibyte : { true, false })
    for (const char *ws : { static_cast<const char *> (nullptr), "[ \t]+\\|x*" })
      {
        tolva::re_pattern_buffer buf {};
        buf.translate = Qnil;
        buf.multibyte = multibyte;
        const char *err = rpl_re_compile_pattern (reinterpret_cast<const char *> (data), size,
                                                  size % 2, ws, &buf);
        if (!err)
          check_program (buf);
        xfree (buf.program);
      }
  return 0;
}
