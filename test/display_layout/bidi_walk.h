// Driving the bidi engine over a Lisp string from C++: no Lisp function
// returns a string's levels.
#pragma once

#include <string>
#include <vector>

#include "characters/character.h"
#include "display_layout/bidi.h"
#include "lisp_objects/lisp.h"

// What one walk of a one-paragraph string delivered.
struct bidi_walk_result
{
  int paragraph_level = -1;
  std::vector<int> levels;   // per logical position; -1 never delivered
  std::vector<int> order;    // positions in left-to-right order
  int deliveries = 0;        // characters delivered, repeats included
};

// A multibyte Lisp string of the code points CPS.
inline lisp_value
bidi_test_string (const std::vector<int> &cps)
{
  std::string bytes;
  for (int c : cps)
    {
      unsigned char buf[MAX_MULTIBYTE_LENGTH];
      int len = CHAR_STRING (c, buf);
      bytes.append (reinterpret_cast<char *> (buf), size_t (len));
    }
  return make_multibyte_string (bytes.data (), ptrdiff_t (cps.size ()), ptrdiff_t (bytes.size ()));
}

// Walk CPS in visual order in a paragraph of direction DIR (0: found
// from the text).
inline bidi_walk_result
bidi_walk (const std::vector<int> &cps, int dir)
{
  bidi_walk_result r;
  ptrdiff_t n = ptrdiff_t (cps.size ());
  lisp_value s = bidi_test_string (cps);
  static bidi_iterator it;
  memset (static_cast<void *> (&it), 0, sizeof it);
  it.text_source.lisp_string = s;
  it.text_source.c_string = nullptr;
  it.text_source.char_length = n;
  it.window = nullptr;
  it.paragraph_direction = NEUTRAL_DIR;
  bidi_init_it (0, 0, false, &it);
  r.levels.assign (size_t (n), -1);
  if (n == 0)
    return r;
  bidi_paragraph_init (dir, &it, false);
  r.paragraph_level = it.paragraph_direction == R2L ? 1 : 0;
  for (ptrdiff_t guard = 0; guard < 4 * n + 8; guard++)
    {
      bidi_move_to_visually_next (&it);
      if (it.current_char == BIDI_EOB || it.charpos >= n)
        break;
      r.deliveries++;
      r.levels[size_t (it.charpos)] = it.level;
      r.order.push_back (int (it.charpos));
    }
  if (r.paragraph_level == 1)
    std::reverse (r.order.begin (), r.order.end ());
  return r;
}
