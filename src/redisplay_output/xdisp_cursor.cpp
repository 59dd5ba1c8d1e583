// Cursor placement: which glyph of a laid-out row shows point, taking
// display and overlay strings, their `cursor' property, glyphs the cursor
// must avoid, truncated and continued rows into account; and whether the
// cursor row may stay partly visible.

#include <algorithm>
#include <cstdlib>

#include "display_layout/window_box.h"
#include "redisplay_output/xdisp_redisplay.h"
#include "redisplay_output/xdisp.h"
#include "display_layout/display_line.h"
#include "display_layout/glyph_matrix.h"
#include "buffers/buffer.h"
#include "buffers/textprop.h"
#include "frames_windows/window.h"

// ---- Display strings and their buffer positions ----

// Whether SPEC, one element of a `display' property, yields STRING.
static bool
single_display_spec_string_p (lisp_value spec, lisp_value string)
{
  if (EQ (string, spec))
    return true;
  // Unwraps (when COND SPEC ...) to its third element; a list too short for that yields no string.
  if (CONSP (spec) && EQ (XCAR (spec), Qwhen))
    {
      // The condition is not evaluated: the string was displayed.
      spec = XCDR (spec);
      if (!CONSP (spec))
        return false;
      spec = XCDR (spec);
      if (!CONSP (spec))
        return false;
      spec = XCAR (spec);
    }
  // For ((margin LOCATION) STRING), what counts is the element after the margin part. This comes
  // after the `when' step, so a margin spec found inside a `when' form is unwrapped as well.
  if (CONSP (spec) && CONSP (XCAR (spec)) && EQ (XCAR (XCAR (spec)), Qmargin))
    {
      spec = XCDR (spec);
      if (!CONSP (spec))
        return false;
      spec = XCAR (spec);
    }
  return EQ (spec, string) || (CONSP (spec) && EQ (XCAR (spec), string));
}

bool
display_prop_string_p (lisp_value prop, lisp_value string)
{
  // A list is tried element by element, unless its head shows that it is itself one spec: a `when'
  // form or one starting with (margin ...). Splitting those would test their parts as if they were
  // separate specs.
  if (CONSP (prop) && !EQ (XCAR (prop), Qwhen)
      && !(CONSP (XCAR (prop)) && EQ (XCAR (XCAR (prop)), Qmargin)))
    {
      for (; CONSP (prop); prop = XCDR (prop))
        if (single_display_spec_string_p (XCAR (prop), string))
          return true;
      return false;
    }
  if (VECTORP (prop))
    {
      for (ptrdiff_t i = 0; i < ASIZE (prop); i++)
        if (single_display_spec_string_p (AREF (prop, i), string))
          return true;
      return false;
    }
  return single_display_spec_string_p (prop, string);
}

// Searches the current buffer for the character whose `display' property yields STRING, hopping
// from one property change to the next. The result is 0 when there is none, which cannot be
// mistaken for a position since those start at 1. Forward from 5 to 10 it can look at 5 to 9;
// backward from 10 to 5, at 9 down to 5.
ptrdiff_t
string_buffer_position_lim (lisp_value string, ptrdiff_t from, ptrdiff_t to, bool backward)
{
  from = std::max (from, BEGV ());
  lisp_value limit = make_fixnum (backward ? std::max (to, BEGV ()) : std::min (to, ZV ()));
  lisp_value pos = make_fixnum (from);
  while (true)
    {
      if (EQ (pos, limit))
        return 0;
      // Backward, the character of interest is the one before POS, so the limit itself can still
      // be examined from the position after it.
      lisp_value at = backward ? make_fixnum (XFIXNUM (pos) - 1) : pos;
      if (XFIXNUM (at) >= BEGV () && XFIXNUM (at) < ZV ())
        {
          lisp_value prop = Fget_char_property (at, Qdisplay, Qnil);
          if (!NILP (prop) && display_prop_string_p (prop, string))
            return XFIXNUM (at);
        }
      lisp_value next = backward
                          ? Fprevious_single_char_property_change (pos, Qdisplay, Qnil, limit)
                          : Fnext_single_char_property_change (pos, Qdisplay, Qnil, limit);
      // No progress means there are no further changes; without this test the loop would not end.
      if (EQ (next, pos))
        return 0;
      pos = next;
    }
}

// ---- Placing the cursor in a row ----

// The `cursor' property of string glyph G.
static lisp_value
glyph_cursor_prop (const glyph *g)
{
  return Fget_text_property (make_fixnum (g->charpos), Qcursor, g->object);
}

// Scans the row's glyphs in logical order for point's own glyph while remembering the nearest ones
// on either side, then falls back on strings, truncation and row ends. On success it stores the
// place in W's cursor and returns true. On false W's cursor is left as it was, so a caller can
// offer several rows in turn and keep the best.
bool
set_cursor_from_row (struct window *w, glyph_row *row, glyph_matrix *matrix, ptrdiff_t delta,
                     ptrdiff_t delta_bytes, int dy, int dvpos)
{
  if (row->mode_line)
    return false;

  glyph *const area = row->area_start[TEXT_AREA];
  // The glyphs scanned lie in [first, limit) in scan order: index steps
  // by DIR from FIRST until LIMIT.
  int used = row->area_used[TEXT_AREA];
  int lo = 0, hi = used;   // [lo, hi) after trimming, in storage order
  int x = row->x;
  bool x_known = false;
  if (row->displays_text)
    {
      if (!row->reversed)
        {
          // Glyphs with a nil object stand for no buffer or string text. At the logical start they
          // are dropped when their position is negative, at the end also when it is 0, so a nil
          // glyph with a positive position survives there and marks an empty line further down. X
          // moves along with the ones dropped on the left.
          while (lo < hi && NILP (area[lo].object) && area[lo].charpos < 0)
            x += area[lo++].pixel_width;
          while (hi > lo && NILP (area[hi - 1].object) && area[hi - 1].charpos <= 0)
            hi--;
        }
      else
        {
          while (hi > lo && NILP (area[hi - 1].object) && area[hi - 1].charpos < 0)
            hi--;
          while (lo < hi && NILP (area[lo].object) && area[lo].charpos <= 0)
            lo++;
        }
    }
  // A reversed row holds its logical start at the right. With 10 glyphs and nothing trimmed the
  // scan runs from 9 down to 0 and LIMIT is -1, so LIMIT must not be used as an index.
  const int dir = row->reversed ? -1 : 1;
  const int first = row->reversed ? hi - 1 : lo;
  const int limit = row->reversed ? lo - 1 : hi;

  // Point in the numbering the glyphs carry. With point at 120 and DELTA 5, the glyph with
  // position 115 is point's.
  const ptrdiff_t pt_old = PT () - delta;
  ptrdiff_t pos_before = row->min_pos.charpos + delta;
  ptrdiff_t pos_after = row->max_pos.charpos + delta;
  const ptrdiff_t last_pos = pos_before;
  // Until a glyph is found on either side, these lie just outside the scanned range, so that
  // stepping once from GLYPH_BEFORE gives the first glyph.
  int glyph_before = first - dir, glyph_after = limit;
  ptrdiff_t bpos_max = pos_before, bpos_min = pos_after, bpos_covered = 0;
  bool match_with_avoid_cursor = false, string_seen = false, string_from_text_prop = false;
  int cursor = -1;

  int g = first;
  if (!row->displays_text && row->reversed)
    {
      // An empty right-to-left line: the cursor sits at its right end,
      // short of a text terminal's vertical border.
      g = used - 1;
      if (g > 0 && FRAME_TERMCAP_P (WINDOW_XFRAME (w)) && !window_rightmost_p (w))
        g--;
      // Without glyphs G is -1 here, hence the clamp. A cursor set at this point also bypasses the
      // fallback search below.
      cursor = std::max (g, 0);
    }
  else
    for (; g != limit; g += dir)
      {
        glyph *gl = area + g;
        if (NILP (gl->object))
          break;
        if (BUFFERP (gl->object))
          {
            ptrdiff_t dpos = gl->charpos - pt_old;
            bpos_max = std::max<ptrdiff_t> (bpos_max, gl->charpos);
            bpos_min = std::min<ptrdiff_t> (bpos_min, gl->charpos);
            if (!gl->avoid_cursor_p)
              {
                // Clearing the flag matters: an earlier glyph at the same position may have been
                // one to avoid, and a set flag would make the test for an exact match fail.
                if (dpos == 0)
                  {
                    match_with_avoid_cursor = false;
                    break;
                  }
                // Keeps the closest glyph on each side, since positions need not rise steadily in
                // a reordered row. With point 50 and POS_BEFORE 40, a glyph at 45 gives -5 > -10
                // and becomes the new nearest one before point.
                if (dpos < 0 && dpos > pos_before - pt_old)
                  {
                    pos_before = gl->charpos;
                    glyph_before = g;
                  }
                else if (dpos > 0 && dpos < pos_after - pt_old)
                  {
                    pos_after = gl->charpos;
                    glyph_after = g;
                  }
              }
            else if (dpos == 0)
              match_with_avoid_cursor = true;
          }
        else if (STRINGP (gl->object) && (row->reversed || !gl->avoid_cursor_p))
          {
            lisp_value chprop = glyph_cursor_prop (gl);
            if (!NILP (chprop))
              {
                // This gives 0 for a string that comes from no `display' property in the range,
                // such as an overlay's; BPOS_MAX then stays at the highest position reached.
                ptrdiff_t prop_pos
                  = string_buffer_position_lim (gl->object, pos_before, pos_after, false);
                if (prop_pos >= pos_before)
                  bpos_max = prop_pos;
                // An integer `cursor' property N claims point for the string from its position up
                // to N further on, both ends included. A string at 40 with the value 5 takes the
                // cursor for point 43, as 40 <= 43 <= 45, but not for 46.
                if (FIXNUMP (chprop))
                  {
                    bpos_covered = bpos_max + XFIXNUM (chprop);
                    if (bpos_max <= pt_old && bpos_covered >= pt_old)
                      {
                        cursor = g;
                        break;
                      }
                  }
              }
            string_seen = true;
          }
        if (!row->reversed)
          x += gl->pixel_width;
      }
  const int stop = g;

  auto within = [&] (int i) { return row->reversed ? i > limit : i < limit; };
  // STOP is compared with LIMIT before the glyph is read, because LIMIT can lie outside the row's
  // glyphs.
  bool exact = stop != limit && cursor < 0 && !NILP (area[stop].object) && BUFFERP (area[stop].object)
               && area[stop].charpos == pt_old && !match_with_avoid_cursor;
  if (cursor < 0 && !exact && !(bpos_max <= pt_old && pt_old <= bpos_covered))
    {
      bool empty_line_p = (stop != limit && NILP (area[stop].object) && area[stop].charpos > 0
                           && !row->continued && !row->truncated_right);
      if (row->ends_in_ellipsis && pos_after == last_pos && stop != first)
        {
          // Back over the ellipsis to its first glyph.
          int e = stop - dir;
          // Glyphs of the ellipsis share one position, so stepping back while the neighbour has
          // the same one ends at its first glyph.
          int64_t epos = area[e].charpos;
          while (e != first && area[e - dir].charpos == epos)
            e -= dir;
          cursor = e;
        }
      else if (match_with_avoid_cursor)
        cursor = glyph_after;
      else if (string_seen)
        {
          // Point has no glyph of its own, so a string between the two nearest buffer glyphs may
          // stand in its place. When the row's newline comes from a string, no buffer glyph bounds
          // that stretch and it extends to where the scan stopped.
          int end = glyph_after;
          ptrdiff_t after = pos_after;
          if (row->ends_in_newline_from_string)
            {
              end = stop;
              after = row->max_pos.charpos + delta;
            }
          ptrdiff_t pos = pos_before;
          bool final = false;
          for (int s = glyph_before + dir; s != end && within (s) && !final;)
            {
              glyph *gl = area + s;
              if (!STRINGP (gl->object))
                {
                  s += dir;
                  continue;
                }
              lisp_value str = gl->object;
              // The search leaves out its limit; one more lets it find a string whose property
              // sits on the row's end position.
              ptrdiff_t lim = after + (after == row->max_pos.charpos + delta ? 1 : 0);
              ptrdiff_t str_pos = string_buffer_position_lim (str, pos, lim, false);
              if (str_pos == 0 || str_pos >= pos)
                {
                  // A string with position 0 is a provisional choice and the walk goes on. One
                  // whose property starts at point, or between point and the next glyph, settles
                  // the matter through FINAL. One lying before point is passed over.
                  if (str_pos == 0 || str_pos == pt_old || (str_pos > pt_old && str_pos < after))
                    {
                      if (str_pos != 0)
                        {
                          string_from_text_prop = true;
                          cursor = s;
                        }
                      // The glyph with the `cursor' property, else the one
                      // with the smallest string position.
                      int best = s;
                      int e = s;
                      for (; e != end && within (e) && EQ (area[e].object, str); e += dir)
                        {
                          if (!NILP (glyph_cursor_prop (area + e)))
                            {
                              best = e;
                              break;
                            }
                          // The string's glyphs may themselves be reordered, so its first
                          // character is found by position rather than by place in the row.
                          if (area[e].charpos < area[best].charpos)
                            best = e;
                        }
                      cursor = best;
                      if (str_pos != 0 && (str_pos == pt_old || (str_pos > pt_old && str_pos < after)))
                        final = true;
                    }
                  // The next string is looked for beyond this one's position.
                  if (str_pos != 0)
                    pos = str_pos + 1;
                }
              while (s != end && within (s) && EQ (area[s].object, str))
                s += dir;
            }
          // The row ends inside a string and goes on below, so the place for point may be in a
          // following row; declining here lets that row be tried.
          if (cursor < 0 && stop == limit && stop != first && STRINGP (area[stop - dir].object)
              && row->continued)
            return false;
        }
      else if (row->truncated_left && pt_old < bpos_min)
        cursor = glyph_before;
      else if ((row->truncated_right && pt_old > bpos_max)
               || (!empty_line_p && within (glyph_after)))
        cursor = glyph_after;
    }
  (void) string_from_text_prop;

  if (cursor < 0)
    {
      // Covers the exact match too, since STOP is then point's glyph. A row that holds strings and
      // spans no buffer positions shows the cursor on its first glyph instead.
      cursor = stop;
      if (stop == limit && pos_before == pos_after && first != limit
          && STRINGP (area[first].object))
        cursor = first;
    }
  // USED itself is allowed: the cursor may stand just past the last glyph.
  if (cursor < 0 || cursor > used)
    tolva_abort ();
  // X is the cursor glyph's left edge, summed from the left whatever the scan direction: from row
  // x 0 with glyphs 8 pixels wide, index 3 gives 24.
  if (!x_known)
    {
      x = row->x;
      for (int i = 0; i < cursor; i++)
        x += area[i].pixel_width;
    }

  // Another row of this matrix may already hold a better place.
  int row_vpos = MATRIX_ROW_VPOS (row, matrix);
  // A vpos of -1 means no place yet. Otherwise the earlier row is weighed against this one,
  // provided it really covers point, and each false below keeps the earlier place.
  if (w->cursor.vpos >= 0 && w->cursor.vpos - dvpos != row_vpos
      && w->cursor.vpos - dvpos < matrix->nrows)
    {
      glyph_row *old_row = MATRIX_ROW (matrix, w->cursor.vpos - dvpos);
      if (old_row->min_pos.charpos + delta <= pt_old && pt_old <= old_row->max_pos.charpos + delta
          && row_for_charpos_p (old_row, PT ()))
        {
          if (cursor >= used)
            return false;
          glyph *neu = area + cursor;
          int oh = w->cursor.hpos;
          if (oh >= 0 && oh < old_row->area_used[TEXT_AREA])
            {
              glyph *old = old_row->area_start[TEXT_AREA] + oh;
              if (BUFFERP (old->object) && old->charpos == pt_old)
                return false;
              // The nearer buffer glyph wins: with point 50, an old place at 49 beats a new one at
              // 47.
              if (BUFFERP (old->object) && BUFFERP (neu->object)
                  && std::abs (old->charpos - pt_old) < std::abs (neu->charpos - pt_old))
                return false;
              if (STRINGP (old->object) && !NILP (glyph_cursor_prop (old)))
                return false;
              if (NILP (neu->object) && neu->charpos != pt_old)
                return false;
            }
          // The second form is the line end with point on the newline: the row's end position is
          // one past it.
          bool exact_new = (BUFFERP (neu->object) && neu->charpos == pt_old)
                           || (!row->continued && NILP (neu->object) && neu->charpos == 0
                               && pt_old == row->max_pos.charpos - 1);
          // With no exact hit, the row spanning fewer positions is preferred: an old row from 40
          // to 60 is kept over a new one from 30 to 90.
          if (!exact_new
              && old_row->max_pos.charpos - old_row->min_pos.charpos
                   < row->max_pos.charpos - row->min_pos.charpos)
            return false;
        }
    }

  w->cursor.hpos = cursor;
  w->cursor.x = x;
  w->cursor.vpos = row_vpos + dvpos;
  w->cursor.y = row->y + dy;

  if (EQ (make_lisp_ptr (w, Lisp_Vectorlike), selected_window))
    {
      // The cursor line is remembered when one row shows all of it from its first column.
      // Otherwise the start position becomes 0, which is no valid position and so marks the record
      // as unusable.
      if (!row->continued && row->continuation_width == 0 && row->x == 0)
        {
          this_line_buffer = XBUFFER (w->buffer);
          this_line_start_pos = row->min_pos.charpos + delta;
          this_line_start_bytepos = row->min_pos.bytepos + delta_bytes;
          // The end is kept as a distance from the end of the buffer, so edits within the line
          // leave it valid. With Z 1000 and the row ending at 200 it is 800; after 3 characters
          // are inserted in the line, 1003 - 800 gives 203.
          this_line_end_pos = Z () - (row->max_pos.charpos + delta);
          this_line_end_bytepos = Z_BYTE () - (row->max_pos.bytepos + delta_bytes);
          this_line_y = w->cursor.y;
          this_line_pixel_height = row->height;
          this_line_vpos = w->cursor.vpos;
          this_line_start_x = 0;
        }
      else
        this_line_start_pos = 0;
    }
  return true;
}

// ---- Continued lines reordered for display ----

bool
buffer_reorders_p (struct buffer *b)
{
  // A unibyte buffer counts as not reordered whatever its own setting says.
  return !redisplay__inhibit_bidi && !NILP (BVAR (b, bidi_display_reordering))
         && !NILP (BVAR (b, enable_multibyte_characters));
}

// Whether W's cursor, just placed, is certainly where point shows: on
// point's own glyph, on the line end at point, at the end of the text, or
// anywhere when point is invisible.
static bool
cursor_exact_p (struct window *w, glyph_matrix *m, bool pt_invisible)
{
  if (pt_invisible)
    return true;
  glyph_row *row = MATRIX_ROW (m, w->cursor.vpos);
  if (row->ends_at_zv)
    return true;
  // The cursor may stand past the last glyph, where there is nothing to read.
  if (w->cursor.hpos < 0 || w->cursor.hpos >= row->area_used[TEXT_AREA])
    return false;
  const glyph *g = row->area_start[TEXT_AREA] + w->cursor.hpos;
  const ptrdiff_t pt = PT ();
  if (BUFFERP (g->object))
    return g->charpos == pt;
  // A nil glyph with position 0 counts when point is on the newline: point 79 in a row ending at
  // 80. A string glyph is not taken as exact, so further rows still get their chance.
  return NILP (g->object)
         && (g->charpos == pt || (g->charpos == 0 && row->max_pos.charpos == pt + 1));
}

// True means the place in W's cursor is final. On false the cursor may still hold a provisional
// place, or vpos -1 when no row accepted point.
bool
set_cursor_in_reordered_rows (struct window *w, glyph_matrix *m, glyph_row *row,
                              glyph_row *end, int last_y, bool pt_invisible)
{
  // Reordering scatters a continued line's characters over its rows, so
  // every row of the line that covers point is a candidate: the first
  // exact place wins, else the best one set_cursor_from_row kept.
  const ptrdiff_t pt = PT ();
  bool placed = false;
  // Forgets the old place, which set_cursor_from_row would otherwise weigh against the new
  // candidates.
  w->cursor.vpos = -1;
  while (true)
    {
      if ((row->min_pos.charpos <= pt || pt_invisible) && pt <= row->max_pos.charpos
          && row_for_charpos_p (row, pt))
        {
          // Accumulated with |=, because a later row that declines leaves the earlier place
          // standing.
          placed |= set_cursor_from_row (w, row, m, 0, 0, 0, 0);
          if (placed && cursor_exact_p (w, m, pt_invisible))
            return true;
        }
      if (MATRIX_ROW_BOTTOM_Y (row) == last_y || row + 1 >= end)
        break;
      ++row;
      bool same_line = (row->continuation_width > 0 || row->continued)
                       && MATRIX_ROW_BOTTOM_Y (row) <= last_y;
      // A row that begins exactly at point is tried even when it belongs to the next line.
      bool starts_at_point = row->min_pos.charpos == pt && MATRIX_ROW_BOTTOM_Y (row) < last_y;
      if (!same_line && !starts_at_point)
        break;
    }
  // A line that goes on below the rows looked at may hold a better place.
  return placed && row->continuation_width == 0 && !row->continued;
}

// ---- Partly visible cursor rows ----

bool
cursor_row_fully_visible_p (struct window *w, bool force_scroll, bool use_current_matrix,
                            bool just_test)
{
  // The setting is read from W's buffer, which need not be the current one. It may be a function,
  // called with the window, or a plain flag.
  lisp_value mclfv = buffer_local_value (Qmake_cursor_line_fully_visible, w->buffer);
  if (!NILP (Ffunctionp (mclfv)))
    {
      if (inhibit_eval_during_redisplay)
        return true;
      // An error in the function also gives nil, and so counts as no demand for a fully visible
      // line.
      lisp_value result = dsafe_call1 (mclfv, make_lisp_ptr (w, Lisp_Vectorlike));
      if (NILP (result))
        return true;
      // With JUST_TEST, false reports that full visibility is asked for; the row itself is not
      // measured.
      if (just_test)
        return false;
    }
  else if (NILP (mclfv))
    return true;
  else if (just_test)
    return false;

  // Without a placed cursor or a row to measure there is nothing to object to.
  if (w->cursor.vpos < 0)
    return true;
  glyph_matrix *m = use_current_matrix ? w->current_matrix : w->desired_matrix;
  if (!m || w->cursor.vpos >= m->nrows)
    return true;
  glyph_row *row = MATRIX_ROW (m, w->cursor.vpos);
  if (row->height == row->visible_height)
    return true;
  int top = (window_wants_tab_line (w) ? current_tab_line_height (w) : 0)
            + (window_wants_header_line (w) ? current_header_line_height (w) : 0);
  int bottom = w->pixel_height - window_bottom_divider_width (w)
               - window_scroll_bar_area_height (w)
               - (window_wants_mode_line (w) ? current_mode_line_height (w) : 0);
  // Extra spacing below the text may be cut off: a row at y 380, 20 high with 4 of spacing, still
  // fits a bottom of 396.
  if (row->y >= top && MATRIX_ROW_BOTTOM_Y (row) - row->extra_spacing <= bottom)
    return true;
  // A row as tall as the window or taller cannot be made to fit, so it is accepted. The exception
  // is a forced scroll in an ordinary window without vscroll whose cursor is below the first row,
  // where scrolling can still show more of it.
  if (row->height >= window_box_height (w))
    return !(force_scroll && !w->mini && w->vscroll == 0 && w->cursor.vpos != 0);
  return false;
}
