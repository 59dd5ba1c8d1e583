// Fonts opened by name on a window-system frame with no display behind
// it: 2,000 rounds of 16 requests (DejaVu Sans, Sans Mono and Serif,
// regular and bold, roman and slanted, 12 pixels), each opened anew,
// measured and closed.  Prints each request's file and pixel size, then
// the seconds the rounds took.

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "../font_frame.h"
#include "command_loop/tolva.h"
#include "faces_fonts/font_driver.h"
#include "frames_windows/window.h"

int
main ()
{
  init_bare_world ();

  struct frame *f = bench_font_frame ();
  lisp_value frame = Fsymbol_value (intern ("bench--frame"));

  // Each family's slanted faces by the slant they have: DejaVu Serif's
  // are italic, the others' oblique.
  std::vector<std::string> names;
  for (std::string family : { "DejaVu Sans", "DejaVu Sans Mono", "DejaVu Serif" })
    for (const char *weight : { "regular", "bold" })
      for (const char *slant : { "normal", family == "DejaVu Serif" ? "italic" : "oblique" })
        names.push_back (family + "-12:weight=" + weight + ":slant=" + slant);
  // Sixteen requests a round: the twelve and the first four again.
  for (int i = 0; i < 4; i++)
    names.push_back (names[size_t (i)]);
  lisp_value name_strings = Qnil;
  for (auto it = names.rbegin (); it != names.rend (); ++it)
    name_strings = Fcons (build_string (it->c_str ()), name_strings);
  Fset (intern ("bench--names"), name_strings);

  std::vector<std::string> lines (names.size ());
  long sum = 0;
  auto start = std::chrono::steady_clock::now ();
  for (int round = 0; round < 2000; round++)
    {
      size_t i = 0;
      for (lisp_value tail = name_strings; CONSP (tail); tail = XCDR (tail), i++)
        {
          lisp_value font = font_open_by_name (f, XCAR (tail));
          if (NILP (font))
            {
              lines[i] = "none";
              continue;
            }
          font_object *o = XFONT_OBJECT (font);
          sum += o->data.ascent + o->data.descent + o->data.average_width;
          if (round == 0)
            lines[i] = std::string (SSDATA (AREF (font, FONT_FILE_INDEX))) + " "
                       + std::to_string (o->data.pixel_size);
          Fclose_font (font, frame);
        }
    }
  double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now () - start).count ();
  for (const std::string &line : lines)
    printf ("%s\n", line.c_str ());
  printf ("%.3f\n", seconds);
  return sum > 0 ? 0 : 1;
}
