// Glyph production on text-terminal frames, which have no redisplay
// interface: layout calls these for every display element.
#pragma once

#include <cstdint>
#include <cstring>

#include "characters/chartab.h"
#include "display_layout/glyph.h"
#include "lisp_objects/lisp.h"

struct display_iterator;
struct glyph;

// The one-column glyph IT makes of character C in FACE_ID (a padding
// column of a wider character with PADDING): the glyph every character
// production on a text terminal appends.
glyph tty_char_glyph (const display_iterator *it, int c, int face_id, bool padding);

// Whether characters show as themselves, one column each: printable
// ASCII that `glyphless-char-display' leaves alone.  The table is found
// once for a run of characters, and asked once about each character.
struct tty_plain_chars
{
  lisp_value glyphless;
  // The table may show some ASCII character otherwise: it is asked.
  bool table_p;
  // The table's answer for each printable character once asked: 1 shown
  // as itself, 2 not, 0 not asked yet.  Cleared only when a table is
  // asked: a run is set up at every stop of every line.
  mutable unsigned char verdict['~' - ' ' + 1];

  tty_plain_chars ();
  bool
  shown_as_itself_p (int c) const
  {
    if (c < ' ' || c > '~')
      return false;
    if (!table_p)
      return true;
    unsigned char &v = verdict[c - ' '];
    if (v == 0)
      v = NILP (CHAR_TABLE_REF (glyphless, c)) ? 1 : 2;
    return v == 1;
  }

  // How many of the N bytes at P, from the first, are characters shown as
  // themselves.
  ptrdiff_t
  shown_span (const unsigned char *p, ptrdiff_t n) const
  {
    ptrdiff_t k = 0;
    // Without a table, eight bytes at a time while all are printable
    // ASCII: a byte below ' ' or of 0x80 and above sets its top bit in
    // X - 0x20 or in X, 0x7f in X + 1.  Only a byte that is itself out of
    // range can carry or borrow into its neighbour.
    if (!table_p)
      for (; k + 8 <= n; k += 8)
        {
          uint64_t x;
          memcpy (&x, p + k, 8);
          constexpr uint64_t ones = 0x0101010101010101, tops = 0x8080808080808080;
          if (((x - ones * ' ') | (x + ones) | x) & tops)
            break;
        }
    while (k < n && shown_as_itself_p (p[k]))
      k++;
    return k;
  }

  // A TAB shows as spaces to the next tab stop.
  bool
  tab_as_spaces_p () const
  {
    return !table_p || NILP (CHAR_TABLE_REF (glyphless, '\t'));
  }
};

// The columns a TAB at IT's position takes on a text terminal: to the
// next tab stop of the line, counted after its line number.
int tty_tab_columns (const display_iterator *it);
// The same for a TAB that would start at column X of IT's row.
int tty_tab_columns_at (const display_iterator *it, int x);

// Columns character C takes on a text terminal: also the width, in
// average character widths, of the empty box a GUI frame shows for it.
int tty_char_width (int c);
// Give G what every glyph IT produces carries: where it comes from, and
// its bidi level and type.
void set_glyph_origin (const display_iterator *it, glyph *g);

// Leave IT's ascent and descent as producing any glyph on a text
// terminal does: every line is one row high.
void tty_set_element_metrics (display_iterator *it);

// Turn IT's current element into glyphs: set its glyph count and width,
// append to its row when it has one, and advance its x.
void produce_glyphs (display_iterator *it);
// Append IT's character to display as pixel-width glyphs, all but the
// first of them padding.
void append_glyph (display_iterator *it);
// The same, for stretch production on a text terminal.
void tty_append_glyph (display_iterator *it);
// Produce the glyphless form of IT's character; ACRONYM a string or nil.
void produce_glyphless_glyph (display_iterator *it, lisp_value acronym);
