// Input events: KEYS keystroke records (codes 32 to 126 in turn, control
// on every 8th) stored in the event ring and read back as Lisp events 1000
// at a time, then FKEYS function-key records (0xff50 to 0xff58 in turn,
// with meta) the same way.  Prints the sum of the character events, the
// count of symbol events, then the seconds that took.  A control keystroke
// that is the quit character is not queued, as the store path wants.

#include <cstdio>
#include <cstdlib>

#include "../bench_util.h"
#include "command_loop/input_event.h"
#include "command_loop/keyboard_modifiers.h"
#include "command_loop/keyboard_ring.h"
#include "command_loop/tolva.h"
#include "lisp_objects/lisp.h"

constexpr long BATCH = 1000;

int
main (int argc, char **argv)
{
  long keys = argc > 1 ? atol (argv[1]) : 10000000;
  long fkeys = argc > 2 ? atol (argv[2]) : 1000000;
  init_bare_world ();
  // The quit keystrokes set `quit-flag': keep it from quitting, and clear
  // it after each batch.
  Vinhibit_quit = Qt;

  long long sum = 0;
  long symbols = 0;
  input_event event;
  init_input_event (&event);
  double start = now ();

  for (long done = 0; done < keys; done += BATCH)
    {
      long n = keys - done < BATCH ? keys - done : BATCH;
      for (long i = done; i < done + n; i++)
        {
          event.kind = IEV_ASCII_KEY;
          event.code = uint32_t (32 + i % 95);
          event.modifiers = i % 8 == 0 ? ctrl_modifier : 0;
          kbd_buffer_store_event (&event);
        }
      for (int left = kbd_buffer_queued (); left > 0; left--)
        {
          lisp_value ev = kbd_buffer_get_event (nullptr, nullptr);
          if (FIXNUMP (ev))
            sum += XFIXNUM (ev);
        }
      Vquit_flag = Qnil;
    }

  for (long done = 0; done < fkeys; done += BATCH)
    {
      long n = fkeys - done < BATCH ? fkeys - done : BATCH;
      for (long i = done; i < done + n; i++)
        {
          event.kind = IEV_NON_ASCII_KEY;
          event.code = uint32_t (0xff50 + i % 9);
          event.modifiers = meta_modifier;
          kbd_buffer_store_event (&event);
        }
      for (int left = kbd_buffer_queued (); left > 0; left--)
        if (SYMBOLP (kbd_buffer_get_event (nullptr, nullptr)))
          symbols++;
    }

  double seconds = now () - start;
  printf ("sum %lld\nsymbols %ld\n%.6f\n", sum, symbols, seconds);
  return 0;
}
