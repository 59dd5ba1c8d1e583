// 10^6 one-character insertions at point, then 10^5 insertions at random
// places of a 10 MB buffer; prints the final sizes.
#include <cstdio>
#include <random>

#include "buffers/buffer.h"
#include "command_loop/tolva.h"

int
main ()
{
  init_bare_world ();
  Fset_buffer (Fget_buffer_create (build_string ("bench"), Qnil));
  current_buffer->undo_list = Qt;
  for (int i = 0; i < 1000000; i++)
    insert ("x", 1);
  long first = Z () - 1;
  Fset_buffer (Fget_buffer_create (build_string ("big"), Qnil));
  current_buffer->undo_list = Qt;
  std::string chunk (1 << 20, 'y');
  for (int i = 0; i < 10; i++)
    insert (chunk.data (), chunk.size ());
  std::mt19937 rng (1);
  for (int i = 0; i < 100000; i++)
    {
      ptrdiff_t at = 1 + rng () % Z ();
      temp_set_point_both (current_buffer, at, at);
      insert ("z", 1);
    }
  printf ("%ld %ld\n", first, long (Z () - 1));
  return 0;
}
