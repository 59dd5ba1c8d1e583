// Glyph production on a text terminal: every glyph is one character cell,
// a wide character is a glyph and padding glyphs, a TAB spaces to the next
// stop, and a character the terminal cannot show its glyphless form.

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "buffers/buffer.h"
#include "characters/character.h"
#include "characters/character_width.h"
#include "characters/charset.h"
#include "characters/chartab.h"
#include "display_layout/display_iter.h"
#include "display_layout/display_iter_props.h"
#include "display_layout/glyph_matrix.h"
#include "display_layout/tty_glyphs.h"
#include "faces_fonts/composite.h"
#include "redisplay_output/redisplay_interface.h"
#include "frames_windows/window.h"
#include "terminals/terminal.h"

// Glyphless methods, as the iterator keeps them.
enum tty_glyphless_method : int
{
  GLYPHLESS_THIN_SPACE = 0,
  GLYPHLESS_EMPTY_BOX = 1,
  GLYPHLESS_ACRONYM = 2,
  GLYPHLESS_HEX_CODE = 3,
};

int
tty_char_width (int c)
{
  if (c >= 32 && c <= 126)
    return 1;
  if (c == '\n')
    return 0;
  if (c == '\t')
    {
      lisp_value tw = BVAR (current_buffer, tab_width);
      return FIXNUMP (tw) && XFIXNUM (tw) >= 1 && XFIXNUM (tw) <= 1000 ? int (XFIXNUM (tw)) : 8;
    }
  if (c < 128)
    return NILP (BVAR (current_buffer, ctl_arrow)) ? 4 : 2;
  int w = char_width (c, Qnil);
  return w >= 0 && w <= 999 ? w : 1000;
}

// The glyph slot for one more glyph in IT's row, or null when the area is
// full.  Right-to-left text rows fill from the area's start.
static glyph *
next_slot (display_iterator *it)
{
  glyph_row *row = it->glyph_row;
  int area = it->area;
  glyph *start = row->area_start[area];
  int used = row->area_used[area];
  if (start + used >= row->area_start[area + 1])
    return nullptr;
  if (row->reversed && area == TEXT_AREA)
    {
      memmove (start + 1, start, used * sizeof *start);
      row->area_used[area]++;
      return start;
    }
  row->area_used[area]++;
  return start + used;
}

void
set_glyph_origin (const display_iterator *it, glyph *g)
{
  g->multibyte_p = it->multibyte_p;
  g->avoid_cursor_p = it->avoid_cursor_p;
  g->charpos = it->position.charpos;
  g->object = it->object;
  if (it->bidi_p)
    {
      g->resolved_level = unsigned (it->bidi_it.level) & 0x7f;
      g->bidi_type = unsigned (it->bidi_it.resolved_type) & 7;
    }
  else
    g->resolved_level = g->bidi_type = 0;
}

glyph
tty_char_glyph (const display_iterator *it, int c, int face_id, bool padding)
{
  glyph g{};
  g.type = CHAR_GLYPH;
  g.pixel_width = 1;
  g.u.ch = unsigned (c);
  g.face_id = unsigned (face_id);
  g.padding_p = padding;
  set_glyph_origin (it, &g);
  return g;
}

// Append one character glyph showing C in FACE_ID.
static void
append_one (display_iterator *it, int c, int face_id, bool padding)
{
  glyph *g = next_slot (it);
  if (!g)
    return;
  *g = tty_char_glyph (it, c, face_id, padding);
}

void
append_glyph (display_iterator *it)
{
  for (int i = 0; i < it->pixel_width; i++)
    append_one (it, it->char_to_display, it->face_id, i > 0);
}

void
tty_append_glyph (display_iterator *it)
{
  append_glyph (it);
}

void
produce_glyphless_glyph (display_iterator *it, lisp_value acronym)
{
  int face_id = merge_glyphless_glyph_face (it);
  char buf[16];
  const char *text = buf;
  int c = it->c;
  switch (it->glyphless_method)
    {
    case GLYPHLESS_THIN_SPACE:
      text = " ";
      break;
    case GLYPHLESS_EMPTY_BOX:
      {
        int w = std::clamp (tty_char_width (c), 1, 4);
        snprintf (buf, sizeof buf, "[%.*s]", w, "    ");
        break;
      }
    case GLYPHLESS_ACRONYM:
      {
        if (!STRINGP (acronym) && CHAR_TABLE_P (Vglyphless_char_display))
          {
            acronym = CHAR_TABLE_REF (Vglyphless_char_display, c);
            if (CONSP (acronym))
              acronym = XCDR (acronym);
          }
        if (STRINGP (acronym) && SCHARS (acronym) == 1)
          {
            // Only ASCII goes into glyphless text: a character beyond it
            // would be one byte of its encoding.
            int ch = SBYTES (acronym) == 1 ? SREF (acronym, 0) : '?';
            buf[0] = char (ch < 128 ? ch : '?');
            buf[1] = 0;
          }
        else
          {
            int n = 0;
            buf[n++] = '[';
            if (STRINGP (acronym))
              for (ptrdiff_t i = 0; i < SBYTES (acronym) && n < 7; i++)
                {
                  unsigned char b = SREF (acronym, i);
                  if (b == 0 || b > 127)
                    break;
                  buf[n++] = char (b);
                }
            buf[n++] = ']';
            buf[n] = 0;
          }
        break;
      }
    default:
      snprintf (buf, sizeof buf, c < 0x10000 ? "\\u%04X" : c < 0x110000 ? "\\U%06X" : "\\x%06X",
                unsigned (c));
      break;
    }
  int len = int (strlen (text));
  it->nglyphs = it->pixel_width = len;
  if (it->glyph_row)
    for (int i = 0; i < len; i++)
      append_one (it, (unsigned char) text[i], face_id, false);
}

// Produce the composition IT stands on: one glyph per column it takes,
// as for a wide character, so that a row's glyphs and the terminal's
// columns stay in step.  The first glyph writes all the composition's
// characters, the others are padding; a composition of no width still
// takes its one glyph.
static void
produce_composition_glyph (display_iterator *it)
{
  const composition_iterator &cmp_it = it->cmp_it;
  bool automatic = cmp_it.trigger_char >= 0;
  int width;
  if (automatic)
    {
      lisp_value gstring = composition_gstring_from_id (cmp_it.id);
      width = VECTORP (gstring)
              ? composition_gstring_width (gstring, cmp_it.first_glyph, cmp_it.end_glyph, nullptr)
              : 0;
    }
  else
    width = composition_table[cmp_it.id]->width;
  int cells = std::max (width, 1);
  it->nglyphs = cells;
  it->pixel_width = width;
  if (!it->glyph_row)
    return;
  for (int i = 0; i < cells; i++)
    {
      glyph *g = next_slot (it);
      if (!g)
        return;
      g->type = COMPOSITE_GLYPH;
      g->pixel_width = int16_t (std::min (width, 1));
      g->u.val = 0;
      g->u.cmp.automatic = automatic;
      g->u.cmp.id = unsigned (cmp_it.id);
      g->slice.zero = 0;
      if (automatic)
        {
          g->slice.cmp.from = uint32_t (cmp_it.first_glyph);
          g->slice.cmp.to = uint32_t (cmp_it.end_glyph - 1);
        }
      g->face_id = unsigned (it->face_id);
      g->padding_p = i > 0;
      set_glyph_origin (it, g);
    }
}

// Whether the terminal of IT's frame can show C.
static bool
terminal_shows_p (display_iterator *it, int c)
{
  terminal *t = frame_terminal (it->f);
  if (!char_charset (c, t->charset_list, nullptr))
    return false;
  lisp_value code = terminal_glyph_code (t, c);
  return NILP (code) || (FIXNUMP (code) && XFIXNUM (code) >= 0);
}

int
tty_tab_columns (const display_iterator *it)
{
  return tty_tab_columns_at (it, it->current_x);
}

int
tty_tab_columns_at (const display_iterator *it, int x0)
{
  if (it->continuation_lines_width != 0 && !it->string_from_prefix_prop_p)
    x0 += it->continuation_lines_width - it->wrap_prefix_width;
  bool lnum = !NILP (Vdisplay_line_numbers) && it->line_number_produced_p;
  int x = x0 - (lnum ? it->lnum_pixel_width : 0);
  int tw = std::max (it->tab_width, 1);
  int stop = (x + tw) / tw * tw + (lnum ? it->lnum_pixel_width : 0);
  return stop - x0;
}

void
produce_glyphs (display_iterator *it)
{
  if (terminal *t = frame_terminal (it->f); t && t->rif && t->rif->produce_glyphs)
    {
      t->rif->produce_glyphs (it);
      return;
    }
  int nglyphs = 0;
  if (it->what == IT_COMPOSITION)
    produce_composition_glyph (it);
  else if (it->what == IT_GLYPHLESS)
    produce_glyphless_glyph (it, Qnil);
  else if (it->what == IT_STRETCH)
    produce_stretch_glyph (it);
  else
    {
      int c = it->char_to_display;
      if (c >= 32 && c <= 126)
        {
          it->pixel_width = it->nglyphs = 1;
          if (it->glyph_row)
            append_glyph (it);
        }
      else if (c == '\t')
        {
          nglyphs = tty_tab_columns (it);
          if (it->glyph_row)
            {
              it->char_to_display = ' ';
              it->len = 1;
              for (int i = 0; i < nglyphs; i++)
                append_one (it, ' ', it->face_id, false);
            }
          it->pixel_width = it->nglyphs = nglyphs;
        }
      else if (c == '\n')
        it->pixel_width = it->nglyphs = 0;
      else if (CHAR_BYTE8_P (c))
        {
          it->pixel_width = it->nglyphs = 1;
          if (it->glyph_row)
            append_glyph (it);
        }
      else if (terminal_shows_p (it, c))
        {
          it->pixel_width = it->nglyphs = tty_char_width (c);
          if (it->glyph_row)
            append_glyph (it);
        }
      else
        {
          // The character's own entry, else the one for characters no
          // font has.
          int what = it->what;
          lisp_value acronym = lookup_glyphless_char_display (c, it);
          if (it->what != IT_GLYPHLESS)
            acronym = lookup_glyphless_char_display (-1, it);
          it->what = what;
          produce_glyphless_glyph (it, STRINGP (acronym) ? acronym : Qnil);
        }
    }
  if (it->area == TEXT_AREA)
    {
      it->current_x += it->pixel_width;
      if (it->continuation_lines_width != 0 && it->string_from_prefix_prop_p)
        it->wrap_prefix_width = it->current_x;
    }
  tty_set_element_metrics (it);
}

void
tty_set_element_metrics (display_iterator *it)
{
  it->ascent = it->max_ascent = it->phys_ascent = it->max_phys_ascent = 0;
  it->descent = it->max_descent = it->phys_descent = it->max_phys_descent = 1;
}

// TABLE (a char-table) holds nil for every ASCII character, as a single
// value for the whole block.
static bool
ascii_all_nil_p (lisp_value table)
{
  for (; CHAR_TABLE_P (table); table = XCHAR_TABLE (table)->parent)
    {
      const lisp_char_table *t = XCHAR_TABLE (table);
      if (SUB_CHAR_TABLE_P (t->ascii) || !NILP (t->ascii) || !NILP (t->defalt))
        return false;
    }
  return true;
}

tty_plain_chars::tty_plain_chars ()
  : glyphless (Vglyphless_char_display),
    table_p (CHAR_TABLE_P (glyphless) && CHAR_TABLE_EXTRA_SLOTS (XCHAR_TABLE (glyphless)) > 0
             && !ascii_all_nil_p (glyphless))
{
  if (table_p)
    memset (verdict, 0, sizeof verdict);
}
