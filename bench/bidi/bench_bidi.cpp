// Levels of every character of a text file in a buffer whose paragraphs
// are right-to-left, found by walking each line in visual order; printed
// one line per line of text as fribidi prints them ("1 1 2 2 ... ").

#include <algorithm>
#include <cstdio>
#include <memory>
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
  // Read without zeroing the room first: the text is the bulk of the
  // memory this program touches.
  FILE *f = fopen (argv[1], "rb");
  if (!f)
    {
      perror (argv[1]);
      return 1;
    }
  fseek (f, 0, SEEK_END);
  size_t size = size_t (ftell (f));
  rewind (f);
  std::unique_ptr<char[]> bytes (new char[size + 1]);
  if (fread (bytes.get (), 1, size, f) != size)
    {
      perror (argv[1]);
      return 1;
    }
  fclose (f);
  std::string_view text (bytes.get (), size);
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
  std::string out;
  out.reserve (2 * size_t (nchars) + 16);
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
