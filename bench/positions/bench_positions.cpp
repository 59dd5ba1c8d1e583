// 10^5 random character-to-byte position conversions (what position-bytes
// does) in a 10 MB buffer of mixed ASCII and two- to four-byte characters.
// Prints the sum of the byte positions found, then the seconds that the
// conversions took; on standard error, the rate of conversions and the
// number of markers they left behind.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "buffers/buffer.h"
#include "buffers/buffer_internal.h"
#include "characters/character.h"
#include "command_loop/tolva.h"

static uint64_t state = 88172645463325252u;

static uint64_t
next_random (void)
{
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

int
main (int argc, char **argv)
{
  long calls = argc > 1 ? atol (argv[1]) : 100000;
  size_t size = argc > 2 ? atol (argv[2]) : 10 * 1024 * 1024;
  init_bare_world ();

  std::string text;
  text.reserve (size + 8);
  ptrdiff_t nchars = 0;
  while (text.size () < size)
    {
      uint64_t r = next_random ();
      int c;
      switch (r % 4)
        {
        case 0: c = 'a' + (r >> 8) % 26; break;
        case 1: c = 0xE9 + (r >> 8) % 64; break;
        case 2: c = 0x4E00 + (r >> 8) % 1000; break;
        default: c = 0x1F600 + (r >> 8) % 64; break;
        }
      unsigned char buf[MAX_MULTIBYTE_LENGTH];
      text.append (reinterpret_cast<char *> (buf), char_string (c, buf));
      nchars++;
    }
  Fset_buffer (Fget_buffer_create (build_string ("positions"), Qnil));
  insert_1_both (text.data (), nchars, text.size (), false, false, false);
  temp_set_point_both (current_buffer, 1, 1);

  buffer *b = current_buffer;
  ptrdiff_t z = BUF_Z (b);
  long long sum = 0;
  auto start = std::chrono::steady_clock::now ();
  for (long i = 0; i < calls; i++)
    sum += buf_charpos_to_bytepos (b, 1 + ptrdiff_t (next_random () % uint64_t (z)));
  double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now () - start).count ();

  printf ("%lld\n%.6f\n", sum, seconds);
  fprintf (stderr, "%ld conversions in %.3f s: %.0f per second; %td markers left (%td characters)\n",
           calls, seconds, calls / seconds, buffer_marker_count (b), z - 1);
  return 0;
}
