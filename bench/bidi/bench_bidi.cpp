// Levels of every character of a text file in a buffer whose paragraphs
// are right-to-left, found by walking each line in visual order; printed
// one line per line of text as fribidi prints them ("1 1 2 2 ... ").

#include <algorithm>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <string_view>
#include <string>
#include <vector>

#include "buffers/buffer.h"
#include "buffers/buffer_internal.h"
#include "command_loop/tolva.h"
#include "display_layout/bidi.h"

int
main (int argc, char **argv)
{
  if (argc != 2)
    {
      fprintf (stderr, "usage: %s FILE\n", argv[0]);
      return 2;
    }
  init_bare_world ();
  // The text is mapped, not read: the buffer's copy is the only one made.
  int fd = open (argv[1], O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat (fd, &st) != 0)
    {
      perror (argv[1]);
      return 1;
    }
  size_t size = size_t (st.st_size);
  void *mapped = size ? mmap (nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr;
  if (mapped == MAP_FAILED)
    {
      perror (argv[1]);
      return 1;
    }
  close (fd);
  std::string_view text (static_cast<const char *> (mapped), size);
  // The file is UTF-8, which is the buffer's own form for these characters.
  ptrdiff_t nchars = 0;
  for (unsigned char c : text)
    nchars += (c & 0xC0) != 0x80;
  Fset_buffer (Fget_buffer_create (build_string ("bidi"), Qnil));
  insert_1_both (text.data (), nchars, ptrdiff_t (text.size ()), false, false, false);
  Fset (intern ("bidi-paragraph-direction"), intern ("right-to-left"));

  static bidi_iterator it;
  memset (static_cast<void *> (&it), 0, sizeof it);
  it.text_source.lisp_string = Qnil;
  it.paragraph_direction = R2L;
  bidi_init_it (BEG, BEG_BYTE, false, &it);
  bidi_paragraph_init (R2L, &it, false);

  std::vector<int> levels (4096);
  size_t len = 0;   // characters of the line delivered so far
  // Written out a piece at a time, as the lines come.
  std::string out;
  out.reserve (1 << 16);
  ptrdiff_t line_start = BEG;
  for (;;)
    {
      bidi_move_to_visually_next (&it);
      if (it.current_char == BIDI_EOB)
        break;
      if (it.current_char == '\n')
        {
          for (size_t k = 0; k < len; k++)
            {
              int l = levels[k];
              if (l < 10)
                out += char ('0' + l);
              else
                out += std::to_string (l);
              out += ' ';
            }
          out += '\n';
          if (out.size () >= (1 << 16) - 4096)
            {
              fwrite (out.data (), 1, out.size (), stdout);
              out.clear ();
            }
          line_start = it.charpos + 1;
          len = 0;
          continue;
        }
      size_t i = size_t (it.charpos - line_start);
      if (levels.size () <= i)
        levels.resize (2 * i + 1);
      levels[i] = it.level;
      len = std::max (len, i + 1);
    }
  fwrite (out.data (), 1, out.size (), stdout);
  return 0;
}
