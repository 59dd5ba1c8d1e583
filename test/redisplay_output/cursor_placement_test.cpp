// Cursor placement in hand-made glyph rows of the selected window: buffer
// glyphs, display strings with and without a `cursor' property, glyphs the
// cursor avoids, empty and mode-line rows, and the cursor-line record.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "buffers/buffer.h"
#include "display_layout/display_line.h"
#include "display_layout/glyph_matrix.h"
#include "frames_windows/window.h"
#include "lisp_test.h"
#include "redisplay_output/xdisp_redisplay.h"

namespace {

// One glyph: from the buffer at POS, or from STRING at index POS, or
// (object nil) one redisplay made itself.
struct cp_glyph
{
  lisp_value object;
  int64_t charpos;
  bool avoid = false;
};

// A one-row matrix holding GLYPHS, each one pixel wide.
struct cp_row
{
  std::vector<glyph> glyphs;
  glyph_row rows[2] {};
  glyph_matrix m {};

  explicit cp_row (const std::vector<cp_glyph> &spec, ptrdiff_t min_pos, ptrdiff_t max_pos)
    : glyphs (spec.size () + 1)
  {
    for (size_t k = 0; k < spec.size (); k++)
      {
        glyph g {};
        g.type = CHAR_GLYPH;
        g.u.ch = 'x';
        g.object = spec[k].object;
        g.charpos = spec[k].charpos;
        g.pixel_width = 1;
        g.avoid_cursor_p = spec[k].avoid;
        glyphs[k] = g;
      }
    glyph_row &r = rows[0];
    r.area_start[LEFT_MARGIN_AREA] = r.area_start[TEXT_AREA] = glyphs.data ();
    r.area_start[RIGHT_MARGIN_AREA] = r.area_start[LAST_AREA] = glyphs.data () + spec.size ();
    r.area_used[TEXT_AREA] = int16_t (spec.size ());
    r.enabled = r.displays_text = true;
    r.height = r.visible_height = 1;
    r.min_pos = { min_pos, min_pos };
    r.max_pos = { max_pos, max_pos };
    m.rows = rows;
    m.rows_allocated = 2;
    m.nrows = 1;
  }
};

struct CursorPlacement : ::testing::Test
{
  struct window *w = nullptr;
  lisp_value buf = Qnil;

  void SetUp () override
  {
    w = XWINDOW (selected_window);
    buf = eval_string ("(progn (set-buffer (get-buffer-create \"*cursor-test*\"))"
                       " (erase-buffer) (insert \"abcdef\") (current-buffer))");
    set_buffer_internal_1 (XBUFFER (buf));
    this_line_start_pos = 0;
  }

  // Place the cursor in ROW with point at PT; the glyph index, or -1.
  int place (cp_row &row, ptrdiff_t pt)
  {
    temp_set_point_both (current_buffer, pt, pt);
    w->cursor = { -1, -1, -1, -1 };
    w->cursor.vpos = -1;
    if (!set_cursor_from_row (w, &row.rows[0], &row.m, 0, 0, 0, 0))
      return -1;
    EXPECT_EQ (w->cursor.vpos, 0);
    EXPECT_EQ (w->cursor.x, w->cursor.hpos);
    return w->cursor.hpos;
  }
};

TEST_F (CursorPlacement, BufferGlyphsAndDisplayStrings)
{
  // "cd" (positions 3 and 4) is covered by a display string "XYZ".
  lisp_value with_cursor
    = eval_string ("(let ((s (concat \"X\" (propertize \"Y\" 'cursor t) \"Z\")))"
                   " (put-text-property 3 5 'display s) s)");
  lisp_value counted = eval_string ("(propertize \"XYZ\" 'cursor 2)");
  lisp_value plain = eval_string ("\"XYZ\"");
  struct
  {
    const char *what;
    lisp_value string;
    bool on_buffer;   // put STRING as the display property first
    ptrdiff_t pt;
    int hpos;
  } cases[] = {
    { "point on a buffer glyph before the string", with_cursor, false, 2, 1 },
    { "point under the string: its `cursor' glyph", with_cursor, false, 3, 3 },
    { "point after the string", with_cursor, false, 5, 5 },
    { "point under a string without `cursor': its first glyph", plain, true, 3, 2 },
    { "a `cursor' count covering point takes it", counted, true, 4, 2 },
  };
  for (const auto &c : cases)
    {
      lisp_value s = c.string;
      if (c.on_buffer)
        Fput_text_property (make_fixnum (3), make_fixnum (5), intern ("display"), s, Qnil);
      cp_row row ({ { buf, 1 }, { buf, 2 }, { s, 0 }, { s, 1 }, { s, 2 }, { buf, 5 }, { buf, 6 },
                    { Qnil, 7 } },
                  1, 7);
      EXPECT_EQ (place (row, c.pt), c.hpos) << c.what;
    }
}

TEST_F (CursorPlacement, AvoidedGlyphsEmptyAndModeLineRows)
{
  cp_row avoided ({ { buf, 1 }, { buf, 2 }, { buf, 3, true }, { buf, 4 }, { Qnil, 5 } }, 1, 5);
  EXPECT_EQ (place (avoided, 3), 3) << "the glyph after an avoided one";

  cp_row empty ({ { Qnil, 7 } }, 7, 7);
  EXPECT_EQ (place (empty, 7), 0) << "an empty line's only glyph";

  cp_row mode ({ { buf, 1 } }, 1, 2);
  mode.rows[0].mode_line = true;
  EXPECT_EQ (place (mode, 1), -1) << "a mode line never holds the cursor";
}

TEST_F (CursorPlacement, TheCursorLineIsRecordedOnlyForWholeLines)
{
  cp_row line ({ { buf, 1 }, { buf, 2 }, { buf, 3 }, { Qnil, 4 } }, 1, 4);
  place (line, 2);
  EXPECT_EQ (this_line_start_pos, 1);
  EXPECT_EQ (this_line_end_pos, Z () - 4);
  EXPECT_EQ (this_line_buffer, XBUFFER (w->buffer));

  // A row that continues a line gives no record.
  line.rows[0].continuation_width = 10;
  place (line, 2);
  EXPECT_EQ (this_line_start_pos, 0);
}

}  // namespace

namespace {

// Point moving into or out of a composition marks the window's buffer as
// if its narrowing changed, so that the window is laid out again; moving
// elsewhere, or within the composition, does not.
TEST (ClipChanges, PointCrossingACompositionCountsAsAClipChange)
{
  eval_string ("(progn (setq redisplay-skip-initial-frame nil)"
               " (set-window-buffer nil (get-buffer-create \"*clip*\"))"
               " (set-buffer \"*clip*\") (erase-buffer) (insert \"ab cdef gh\")"
               " (put-text-property 4 8 'composition '((4 . \"x\")))"
               " (goto-char 2) (redisplay))");
  struct window *w = XWINDOW (selected_window);
  struct buffer *b = XBUFFER (w->buffer);
  struct step
  {
    int64_t from, to;
    bool changed;
  } steps[] = {
    { 2, 3, false }, // outside to outside
    { 3, 5, true },  // into it
    { 5, 6, false }, // within it
    { 6, 8, true },  // out of it at its end
    { 8, 4, false }, // onto its start, which is not inside
  };
  for (const step &s : steps)
    {
      w->last_point = s.from;
      std::string form = "(goto-char " + std::to_string (s.to) + ")";
      eval_string (form.c_str ());
      b->clip_changed = false;
      reconsider_clip_changes (w);
      EXPECT_EQ (b->clip_changed, s.changed) << s.from << " -> " << s.to;
    }
  b->clip_changed = false;
  eval_string ("(progn (set-window-buffer nil (get-buffer-create \"*scratch*\")) (redisplay))");
}

} // namespace
