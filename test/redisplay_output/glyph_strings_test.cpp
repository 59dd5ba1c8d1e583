// Rows cut into glyph strings for a graphical back end, seen through a
// recording table: face runs and backgrounds reaching the area's end,
// the codes handed over (raw bytes, codes past 16 bits, glyphs a font
// lacks), the neighbours that overhanging ink draws again, clearing to
// the end of a line, insertion, the cursor that output covers, and the
// clipping rectangles of a string.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "display_layout/display_line.h"
#include "display_layout/glyph_matrix.h"
#include "display_layout/window_box.h"
#include "faces_fonts/composite.h"
#include "faces_fonts/face.h"
#include "faces_fonts/font.h"
#include "faces_fonts/font_driver.h"
#include "frames_windows/window.h"
#include "lisp_test.h"
#include "made_up_font.h"
#include "redisplay_output/redisplay_interface.h"
#include "redisplay_output/xdisp_posn.h"
#include "terminals/terminal.h"

namespace
{

// ---- A made-up font: glyph code = character, 7 pixels wide ----

// 'W' inks one pixel past both its edges; everything else stays inside.
font_metrics
made_up_metrics (unsigned c)
{
  return c == 'W' ? font_metrics { -1, 12, 11, 10, 3 } : font_metrics { 0, 7, 7, 10, 3 };
}

font_driver made_up_driver = made_up_font_driver<made_up_metrics> ();

// ---- The recording table ----

// What the back end was handed for one string.
struct drawn
{
  int x, width, fill_width;
  std::vector<uint32_t> codes;
  draw_mode mode;
  face *fc;
  bool fills_to_area_end, background_done, font_missing;
  unsigned overlap;
  int first;                    // index of the first glyph in its area
  int clip_first_x = -1, clip_last_end = -1;
};

struct cleared
{
  int x, y, width, height;
};

std::vector<drawn> strings_drawn;
std::vector<cleared> areas_cleared;
std::vector<std::vector<int>> shifts;
// The right overhang the fake overhang slot gives strings starting with
// 'I' (an italic capital).
int italic_overhang = 0;

void
record_string (glyph_string *s)
{
  drawn d { s->x, s->width, s->fill_width, {}, s->mode, s->face, s->fills_to_area_end,
            s->background_done, s->font_missing, s->overlap,
            int (s->first_glyph - s->row->area_start[s->area]) };
  bool composition = s->first_glyph->type == COMPOSITE_GLYPH;
  int from = composition ? s->piece_from : 0;
  int to = composition ? s->piece_to : s->ncodes;
  if (s->codes)
    d.codes.assign (s->codes + from, s->codes + to);
  if (s->clip_first)
    d.clip_first_x = s->clip_first->x;
  if (s->clip_last)
    d.clip_last_end = s->clip_last->x + s->clip_last->fill_width;
  strings_drawn.push_back (d);
}

void
fake_overhangs (glyph_string *s)
{
  if (s->first_glyph->type == CHAR_GLYPH && s->first_glyph->u.ch == 'I')
    s->right_overhang = italic_overhang;
}

void
record_clear (struct frame *, int x, int y, int width, int height)
{
  areas_cleared.push_back ({ x, y, width, height });
}

void
record_shift (struct frame *, int x, int y, int width, int height, int by)
{
  shifts.push_back ({ x, y, width, height, by });
}

redisplay_interface recording_table = [] {
  redisplay_interface r {};
  r.draw_glyph_string = record_string;
  r.compute_glyph_string_overhangs = fake_overhangs;
  r.clear_frame_area = record_clear;
  r.shift_glyphs_for_insert = record_shift;
  return r;
}();

// ---- The fixture ----

// The selected frame made graphical for the test: its terminal has the
// recording table, its default and mode-line faces the made-up font, and
// its selected window 280 by 143 pixels with a current matrix of three
// rows of 40 glyphs each (row r at y 13 r), 13 pixels high with ascent 10.
struct GlyphStrings : ::testing::Test
{
  struct frame *f = nullptr;
  struct window *w = nullptr;
  terminal *term = nullptr;
  redisplay_interface *saved_rif = nullptr;
  int saved_method = 0, saved_column_width = 0, saved_line_height = 0;
  face *dflt = nullptr, *other = nullptr;
  face saved_dflt {}, saved_other {};
  lisp_value saved_font = Qnil;
  struct window saved_window {};
  lisp_value font_obj = Qnil;
  std::vector<glyph> cells;
  std::vector<glyph_row> rows;
  glyph_matrix matrix {};

  static constexpr int COLS = 40;

  void
  SetUp () override
  {
    f = XFRAME (selected_frame);
    if (!FACE_FROM_ID_OR_NULL (f, DEFAULT_FACE_ID))
      init_frame_faces (f);
    w = XWINDOW (f->selected_window);
    saved_window = *w;
    term = frame_terminal (f);
    saved_rif = term->rif;
    term->rif = &recording_table;
    saved_method = f->output_method;
    f->output_method = 2;
    font_obj = made_up_font_object (&made_up_driver);
    font_object *font = XFONT_OBJECT (font_obj);
    saved_font = f->font;
    f->font = font_obj;
    dflt = FACE_FROM_ID (f, DEFAULT_FACE_ID);
    other = FACE_FROM_ID (f, MODE_LINE_ACTIVE_FACE_ID);
    saved_dflt = *dflt;
    saved_other = *other;
    dflt->font = other->font = font;

    cells.assign (3 * COLS, glyph {});
    rows.assign (3, glyph_row {});
    for (int r = 0; r < 3; r++)
      {
        glyph_row &row = rows[r];
        glyph *base = cells.data () + r * COLS;
        row.area_start[LEFT_MARGIN_AREA] = row.area_start[TEXT_AREA] = base;
        row.area_start[RIGHT_MARGIN_AREA] = row.area_start[LAST_AREA] = base + COLS;
        row.y = 13 * r;
        row.height = row.visible_height = 13;
        row.ascent = 10;
        row.enabled = row.displays_text = true;
      }
    matrix.rows = rows.data ();
    matrix.nrows = 3;
    w->current_matrix = &matrix;
    // Room for ten rows above a mode line, whatever the frame was.
    saved_column_width = f->column_width;
    saved_line_height = f->line_height;
    f->column_width = 7;
    f->line_height = 13;
    w->pixel_width = 280;
    w->pixel_height = 143;
    w->mode_line_height = 13;
    w->phys_cursor_on_p = false;
    w->output_cursor = { 0, 0, 0, 0 };
    strings_drawn.clear ();
    areas_cleared.clear ();
    shifts.clear ();
    italic_overhang = 0;
  }

  void
  TearDown () override
  {
    for (face *fc : { dflt, other })
      if (fc->drawing_context)
        xfree (fc->drawing_context);
    *dflt = saved_dflt;
    *other = saved_other;
    f->font = saved_font;
    f->output_method = saved_method;
    f->column_width = saved_column_width;
    f->line_height = saved_line_height;
    term->rif = saved_rif;
    *w = saved_window;
  }

  // Fill the text area of ROW with TEXT, one character glyph each, in the
  // faces FACES gives per character ('0' default, '1' the other face).
  glyph_row *
  text_row (int r, const std::vector<uint32_t> &text, const char *faces = nullptr)
  {
    glyph_row *row = &rows[r];
    for (size_t k = 0; k < text.size (); k++)
      {
        glyph &g = row->area_start[TEXT_AREA][k];
        g = glyph {};
        g.type = CHAR_GLYPH;
        g.u.ch = text[k];
        g.pixel_width = text[k] == 'W' ? 11 : 7;
        g.ascent = 10;
        g.descent = 3;
        g.face_id = faces && faces[k] == '1' ? MODE_LINE_ACTIVE_FACE_ID : DEFAULT_FACE_ID;
        g.object = Qnil;
      }
    row->area_used[TEXT_AREA] = int16_t (text.size ());
    return row;
  }

  std::vector<uint32_t>
  chars (const char *s)
  {
    return std::vector<uint32_t> (s, s + strlen (s));
  }

  int text_left () { return window_box_left (w, TEXT_AREA); }
  int text_width () { return window_box_width (w, TEXT_AREA); }
};

} // namespace

// An empty or inverted range draws nothing and returns the x it was given.
TEST_F (GlyphStrings, EmptyRangeDrawsNothing)
{
  glyph_row *row = text_row (0, chars ("abc"));
  EXPECT_EQ (draw_glyphs (w, 5, row, TEXT_AREA, 2, 2, DRAW_NORMAL_TEXT, OVERLAP_NONE), 5);
  EXPECT_EQ (draw_glyphs (w, 5, row, TEXT_AREA, 3, 1, DRAW_NORMAL_TEXT, OVERLAP_NONE), 5);
  EXPECT_EQ (draw_glyphs (w, 5, row, TEXT_AREA, 7, 9, DRAW_NORMAL_TEXT, OVERLAP_NONE), 5);
  EXPECT_TRUE (strings_drawn.empty ());
}

// Each run of one face is one string; the last string's background
// reaches the area's right end exactly when the row extends its face or
// the mode is the mouse face.  The x returned is where the glyphs'
// backgrounds end, relative to the area.
TEST_F (GlyphStrings, FaceRunsAndBackgroundToTheAreaEnd)
{
  glyph_row *row = text_row (0, chars ("abcd"), "0011");
  EXPECT_EQ (draw_glyphs (w, 0, row, TEXT_AREA, 0, 4, DRAW_NORMAL_TEXT, OVERLAP_NONE), 28);
  ASSERT_EQ (strings_drawn.size (), 2u);
  EXPECT_EQ (strings_drawn[0].x, text_left ());
  EXPECT_EQ (strings_drawn[0].codes, chars ("ab"));
  EXPECT_EQ (strings_drawn[0].fc, dflt);
  EXPECT_EQ (strings_drawn[1].x, text_left () + 14);
  EXPECT_EQ (strings_drawn[1].codes, chars ("cd"));
  EXPECT_EQ (strings_drawn[1].fc, other);
  EXPECT_FALSE (strings_drawn[1].fills_to_area_end);
  EXPECT_EQ (strings_drawn[1].fill_width, 14);

  struct { bool extends; draw_mode mode; bool fills; } cases[] = {
    { true, DRAW_NORMAL_TEXT, true },
    { true, DRAW_IMAGE_SUNKEN, true },
    { true, DRAW_INVERSE_VIDEO, false },
    { false, DRAW_MOUSE_FACE, true },
  };
  for (auto &c : cases)
    {
      strings_drawn.clear ();
      row->extends_face = c.extends;
      int reached = draw_glyphs (w, 14, row, TEXT_AREA, 2, 4, c.mode, OVERLAP_NONE);
      ASSERT_EQ (strings_drawn.size (), 1u);
      const drawn &s = strings_drawn[0];
      EXPECT_EQ (s.fills_to_area_end, c.fills) << c.mode;
      int fill = c.fills ? text_left () + text_width () - s.x + 1 : 14;
      EXPECT_EQ (s.fill_width, fill) << c.mode;
      EXPECT_EQ (reached, 14 + fill) << c.mode;
    }
  // A string that does not end the area never fills past its glyphs.
  strings_drawn.clear ();
  draw_glyphs (w, 0, row, TEXT_AREA, 0, 2, DRAW_NORMAL_TEXT, OVERLAP_NONE);
  EXPECT_EQ (strings_drawn[0].fill_width, 14);
}

// The codes handed over: the font's, all 32 bits of them; a raw byte's
// own value; 0 for a character the font lacks.  A glyph flagged as
// having no font draws in the frame's font, marked so.
TEST_F (GlyphStrings, CodesReachTheBackEndWhole)
{
  glyph_row *row = text_row (0, { 'a', 70000, 0x3FFF85, 0xE000, 0x10FFFF });
  draw_glyphs (w, 0, row, TEXT_AREA, 0, 5, DRAW_NORMAL_TEXT, OVERLAP_NONE);
  ASSERT_EQ (strings_drawn.size (), 1u);
  EXPECT_EQ (strings_drawn[0].codes,
             (std::vector<uint32_t> { 'a', 70000, 0x85, 0, 0x10FFFF }));
  EXPECT_FALSE (strings_drawn[0].font_missing);

  strings_drawn.clear ();
  row->area_start[TEXT_AREA][1].glyph_not_available_p = true;
  draw_glyphs (w, 0, row, TEXT_AREA, 0, 3, DRAW_NORMAL_TEXT, OVERLAP_NONE);
  ASSERT_EQ (strings_drawn.size (), 3u);
  EXPECT_FALSE (strings_drawn[0].font_missing);
  EXPECT_TRUE (strings_drawn[1].font_missing);
  EXPECT_EQ (strings_drawn[1].codes, (std::vector<uint32_t> { 70000 }));
  EXPECT_EQ (strings_drawn[2].x, text_left () + 14);
}

// An automatic composition draws the codes of its shaped glyphs at their
// own indices, past 16 bits too, in the font its glyph string was shaped
// with.
TEST_F (GlyphStrings, AutomaticCompositionCodes)
{
  lisp_value gstring
    = eval_string ("(vector (vector nil ?a ?b) nil"
                   " (vector 0 0 ?a 70000 7 0 7 10 3 nil)"
                   " (vector 1 1 ?b 65536 7 0 7 10 3 nil))");
  ASET (AREF (gstring, LGSTRING_HEADER), 0, font_obj);
  lisp_value cached = composition_gstring_put_cache (gstring, -1);
  glyph_row *row = text_row (0, chars ("xy"));
  for (int k = 0; k < 2; k++)
    {
      glyph &g = row->area_start[TEXT_AREA][k];
      g.type = COMPOSITE_GLYPH;
      g.u.val = 0;
      g.u.cmp.automatic = true;
      g.u.cmp.id = unsigned (XFIXNUM (AREF (cached, LGSTRING_ID)));
      g.slice.cmp.from = g.slice.cmp.to = uint32_t (k);
    }
  draw_glyphs (w, 0, row, TEXT_AREA, 0, 2, DRAW_NORMAL_TEXT, OVERLAP_NONE);
  ASSERT_EQ (strings_drawn.size (), 1u);
  EXPECT_EQ (strings_drawn[0].codes, (std::vector<uint32_t> { 70000, 65536 }));
  EXPECT_EQ (strings_drawn[0].width, 14);
  EXPECT_FALSE (strings_drawn[0].font_missing);
}

// A right overhang over the next glyphs draws them again with their
// backgrounds (one string per face), and a glyph whose left overhang
// reaches back draws its foreground only; drawing is clipped to the
// span that ends at the last of them.
TEST_F (GlyphStrings, RightOverhangsRedrawTheNeighbours)
{
  glyph_row *row = text_row (0, chars ("aIbcW"), "00100");
  row->has_overlapping_glyphs = true;
  italic_overhang = 10;
  int reached = draw_glyphs (w, 7, row, TEXT_AREA, 1, 2, DRAW_NORMAL_TEXT, OVERLAP_NONE);
  EXPECT_EQ (reached, 14);
  // 'I' overhangs 10 pixels: 'b' (other face) and 'c' are drawn again
  // with backgrounds; 'W' inks 1 pixel back into 'c', so it is drawn
  // again over them, foreground only.
  ASSERT_EQ (strings_drawn.size (), 4u);
  int left = text_left ();
  EXPECT_EQ (strings_drawn[0].codes, chars ("I"));
  EXPECT_EQ (strings_drawn[1].codes, chars ("b"));
  EXPECT_EQ (strings_drawn[1].x, left + 14);
  EXPECT_FALSE (strings_drawn[1].background_done);
  EXPECT_EQ (strings_drawn[2].codes, chars ("c"));
  EXPECT_EQ (strings_drawn[2].x, left + 21);
  EXPECT_FALSE (strings_drawn[2].background_done);
  EXPECT_EQ (strings_drawn[3].codes, chars ("W"));
  EXPECT_EQ (strings_drawn[3].x, left + 28);
  EXPECT_TRUE (strings_drawn[3].background_done);
  for (const drawn &s : strings_drawn)
    {
      EXPECT_EQ (s.clip_first_x, -1);
      EXPECT_EQ (s.clip_last_end, left + 28);
    }
}

// A glyph before the run whose ink reaches into it is drawn again,
// foreground only, and drawing is clipped from the run's start.
TEST_F (GlyphStrings, LeftNeighbourInkIsDrawnAgainClipped)
{
  glyph_row *row = text_row (0, chars ("Wab"));
  row->has_overlapping_glyphs = true;
  draw_glyphs (w, 11, row, TEXT_AREA, 1, 3, DRAW_NORMAL_TEXT, OVERLAP_NONE);
  ASSERT_EQ (strings_drawn.size (), 2u);
  int left = text_left ();
  EXPECT_EQ (strings_drawn[0].codes, chars ("W"));
  EXPECT_EQ (strings_drawn[0].x, left);
  EXPECT_TRUE (strings_drawn[0].background_done);
  EXPECT_EQ (strings_drawn[1].codes, chars ("ab"));
  for (const drawn &s : strings_drawn)
    {
      EXPECT_EQ (s.clip_first_x, left + 11);
      EXPECT_EQ (s.clip_last_end, -1);
    }
  // Without the row's flag nothing is measured and nothing added.
  strings_drawn.clear ();
  row->has_overlapping_glyphs = false;
  draw_glyphs (w, 11, row, TEXT_AREA, 1, 3, DRAW_NORMAL_TEXT, OVERLAP_NONE);
  EXPECT_EQ (strings_drawn.size (), 1u);
}

// Redrawing rows that overlap their neighbours draws each run of
// overlapping glyphs, marked with the overlap kind, at its own x.
TEST_F (GlyphStrings, OverlappingRunsAreDrawnForTheirNeighbours)
{
  glyph_row *row = text_row (0, chars ("abcde"), "00011");
  for (int k : { 1, 2, 4 })
    row->area_start[TEXT_AREA][k].overlaps_vertically_p = true;
  gui_fix_overlapping_area (w, row, TEXT_AREA, OVERLAPS_PRED);
  ASSERT_EQ (strings_drawn.size (), 2u);
  EXPECT_EQ (strings_drawn[0].codes, chars ("bc"));
  EXPECT_EQ (strings_drawn[0].x, text_left () + 7);
  EXPECT_EQ (strings_drawn[0].overlap, unsigned (OVERLAPS_PRED));
  EXPECT_EQ (strings_drawn[1].codes, chars ("e"));
  EXPECT_EQ (strings_drawn[1].x, text_left () + 28);
}

// Clearing to the end of a line: nothing for an end x of 0; else from the
// output cursor to the area's end (or the x asked for), never below the
// text area.
TEST_F (GlyphStrings, ClearEndOfLineStaysInTheTextArea)
{
  glyph_row *row = text_row (1, chars ("ab"));
  w->output_cursor = { 2, 1, 14, 13 };
  gui_clear_end_of_line (w, row, TEXT_AREA, 0);
  EXPECT_TRUE (areas_cleared.empty ());

  int top = frame_internal_border (f) + w->pixel_top;
  gui_clear_end_of_line (w, row, TEXT_AREA, -1);
  gui_clear_end_of_line (w, row, TEXT_AREA, 30);
  gui_clear_end_of_line (w, row, TEXT_AREA, 100000);
  ASSERT_EQ (areas_cleared.size (), 3u);
  EXPECT_EQ (areas_cleared[0].x, text_left () + 14);
  EXPECT_EQ (areas_cleared[0].y, top + 13);
  EXPECT_EQ (areas_cleared[0].width, text_width () - 14);
  EXPECT_EQ (areas_cleared[0].height, 13);
  EXPECT_EQ (areas_cleared[1].width, 16);
  EXPECT_EQ (areas_cleared[2].width, text_width () - 14);

  // A row reaching below the text area is cleared only down to its end;
  // one wholly below it not at all.
  areas_cleared.clear ();
  int bottom = window_text_bottom_y (w);
  w->output_cursor.y = bottom - 5;
  gui_clear_end_of_line (w, row, TEXT_AREA, -1);
  w->output_cursor.y = bottom;
  gui_clear_end_of_line (w, row, TEXT_AREA, -1);
  ASSERT_EQ (areas_cleared.size (), 1u);
  EXPECT_EQ (areas_cleared[0].y + areas_cleared[0].height, top + bottom);

  // Under a header line of 13 pixels a row at the window's top is not
  // cleared, and one reaching into the header only below it.
  areas_cleared.clear ();
  w->parameters = Fcons (Fcons (Qheader_line_format, build_string ("h")), w->parameters);
  w->header_line_height = 13;
  ASSERT_EQ (lines_above_text (w), 13);
  w->output_cursor.y = 0;
  gui_clear_end_of_line (w, row, TEXT_AREA, -1);
  EXPECT_TRUE (areas_cleared.empty ());
  w->output_cursor.y = 6;
  gui_clear_end_of_line (w, row, TEXT_AREA, -1);
  ASSERT_EQ (areas_cleared.size (), 1u);
  EXPECT_EQ (areas_cleared[0].y, top + 13);
  EXPECT_EQ (areas_cleared[0].height, 6);
}

// Writing over the glyph the cursor was drawn on forgets the cursor;
// writing beside it does not.  A cursor in the fringe goes with any output
// in the text area, its fringe to be drawn again.
TEST_F (GlyphStrings, OutputOverTheCursorForgetsIt)
{
  glyph_row *row = text_row (1, chars ("abcd"));
  w->phys_cursor = { 1, 1, 7, 13 };
  w->phys_cursor_width = 7;
  w->phys_cursor_height = 13;
  struct { int from, count; bool stays; } cases[] = {
    { 0, 1, true },    // ends where the cursor starts
    { 2, 2, true },    // starts past it
    { 1, 1, false },
    { 0, 4, false },
  };
  for (auto &c : cases)
    {
      w->phys_cursor_on_p = true;
      w->output_cursor = { c.from, 1, 7 * c.from, 13 };
      gui_write_glyphs (w, row, row->area_start[TEXT_AREA] + c.from, TEXT_AREA, c.count);
      EXPECT_EQ (w->phys_cursor_on_p, c.stays) << c.from << "+" << c.count;
      EXPECT_EQ (w->output_cursor.hpos, c.from + c.count);
      EXPECT_EQ (w->output_cursor.x, 7 * (c.from + c.count));
    }

  // Clearing from before the cursor to the end of its row covers it.
  w->phys_cursor_on_p = true;
  w->output_cursor = { 0, 1, 0, 13 };
  gui_clear_end_of_line (w, row, TEXT_AREA, -1);
  EXPECT_FALSE (w->phys_cursor_on_p);

  w->phys_cursor_on_p = true;
  row->cursor_in_fringe = true;
  notice_overwritten_cursor (w, TEXT_AREA, 100, 120, 0, 13);
  EXPECT_FALSE (w->phys_cursor_on_p);
  EXPECT_FALSE (row->cursor_in_fringe);

  // Output in a margin never touches the text cursor.
  w->phys_cursor_on_p = true;
  notice_overwritten_cursor (w, LEFT_MARGIN_AREA, 0, -1, 13, 26);
  EXPECT_TRUE (w->phys_cursor_on_p);
}

// Inserting shifts the rest of the line right by the inserted width and
// draws the new glyphs; a shift past the area's end moves nothing.
TEST_F (GlyphStrings, InsertShiftsTheRestOfTheLine)
{
  glyph_row *row = text_row (1, chars ("abcd"));
  w->output_cursor = { 1, 1, 7, 13 };
  gui_insert_glyphs (w, row, row->area_start[TEXT_AREA] + 1, TEXT_AREA, 2);
  ASSERT_EQ (shifts.size (), 1u);
  int top = frame_internal_border (f) + w->pixel_top;
  EXPECT_EQ (shifts[0], (std::vector<int> { text_left () + 7, top + 13, text_width () - 7 - 14,
                                            13, 14 }));
  ASSERT_EQ (strings_drawn.size (), 1u);
  EXPECT_EQ (strings_drawn[0].codes, chars ("bc"));
  EXPECT_EQ (strings_drawn[0].x, text_left () + 7);
  EXPECT_EQ (w->output_cursor.x, 21);
  EXPECT_EQ (w->output_cursor.hpos, 3);

  shifts.clear ();
  w->output_cursor = { 1, 1, text_width () - 3, 13 };
  gui_insert_glyphs (w, row, row->area_start[TEXT_AREA] + 1, TEXT_AREA, 2);
  EXPECT_TRUE (shifts.empty ());
}

// The clipping rectangles of a string: the area's box narrowed to the
// span of its clip strings; for a string drawn over both neighbouring
// rows, the parts above and below the row when there is room for two.
TEST_F (GlyphStrings, ClipRectangles)
{
  glyph_row *row = text_row (1, chars ("abcd"));
  glyph_string head {}, tail {}, s {};
  s.f = f;
  s.w = w;
  s.row = row;
  s.area = TEXT_AREA;
  s.first_glyph = row->area_start[TEXT_AREA];
  s.height = 13;
  int left = text_left (), top = frame_internal_border (f) + w->pixel_top;
  native_rectangle r[2];
  ASSERT_EQ (get_glyph_string_clip_rects (&s, r, 2), 1);
  EXPECT_EQ (r[0].x, left);
  EXPECT_EQ (r[0].y, top + 13);
  EXPECT_EQ (r[0].width, text_width ());
  EXPECT_EQ (r[0].height, 13);
  EXPECT_EQ (get_glyph_string_clip_rects (&s, r, 0), 0);

  head.x = left + 7;
  tail.x = left + 14;
  tail.fill_width = 7;
  s.clip_first = &head;
  s.clip_last = &tail;
  ASSERT_EQ (get_glyph_string_clip_rects (&s, r, 2), 1);
  EXPECT_EQ (r[0].x, left + 7);
  EXPECT_EQ (r[0].width, 14);

  // Over both neighbours: the text area less the row itself.
  s.clip_first = s.clip_last = nullptr;
  s.overlap = OVERLAPS_BOTH;
  int above = lines_above_text (w);
  ASSERT_EQ (get_glyph_string_clip_rects (&s, r, 2), 2);
  EXPECT_EQ (r[0].y, top + above);
  EXPECT_EQ (r[0].y + r[0].height, top + 13);
  EXPECT_EQ (r[1].y, top + 26);
  EXPECT_EQ (r[1].y + r[1].height, top + window_text_bottom_y (w));
  ASSERT_EQ (get_glyph_string_clip_rects (&s, r, 1), 1);
  EXPECT_EQ (r[0].y, top + above);
  EXPECT_EQ (r[0].height, window_text_bottom_y (w) - above);
}

// A static composition of one face is one string as wide as the
// composition, with a code per component at the component's index; a
// TAB component is counted but drawn as nothing.
TEST_F (GlyphStrings, StaticCompositionComponents)
{
  lisp_value str = eval_string ("(let ((s (copy-sequence \"abc\")))"
                                " (compose-string-internal s 0 3 (string ?x ?\\t ?y)) s)");
  lisp_value prop = Fget_text_property (make_fixnum (0), Qcomposition, str);
  ptrdiff_t id = get_composition_id (0, 0, 3, prop, str);
  ASSERT_GE (id, 0);
  composition *cmp = composition_table[id];
  ASSERT_EQ (cmp->glyph_len, 3);
  cmp->pixel_width = 21;
  glyph_row *row = text_row (0, chars ("zq"));
  glyph &g = row->area_start[TEXT_AREA][0];
  g.type = COMPOSITE_GLYPH;
  g.u.val = 0;
  g.u.cmp.id = unsigned (id);
  g.pixel_width = 21;
  EXPECT_EQ (draw_glyphs (w, 0, row, TEXT_AREA, 0, 2, DRAW_NORMAL_TEXT, OVERLAP_NONE), 28);
  ASSERT_EQ (strings_drawn.size (), 2u);
  EXPECT_EQ (strings_drawn[0].codes, (std::vector<uint32_t> { 'x', 0, 'y' }));
  EXPECT_EQ (strings_drawn[0].width, 21);
  EXPECT_EQ (strings_drawn[1].x, text_left () + 21);
}

// A string drawn as the cursor is clipped to its first glyph, from its
// own x.
TEST_F (GlyphStrings, CursorStringsAreClippedToTheirGlyph)
{
  glyph_row *row = text_row (1, chars ("abcd"));
  glyph_string s {};
  s.f = f;
  s.w = w;
  s.row = row;
  s.area = TEXT_AREA;
  s.mode = DRAW_CURSOR;
  s.first_glyph = row->area_start[TEXT_AREA] + 2;
  s.height = 13;
  s.x = text_left () + 14;
  s.y = frame_internal_border (f) + w->pixel_top + 13;
  s.baseline = s.y + 10;
  native_rectangle r;
  get_glyph_string_clip_rect (&s, &r);
  EXPECT_EQ (r.x, text_left () + 14);
  EXPECT_EQ (r.width, 7);
  EXPECT_EQ (r.y, s.y);
  EXPECT_EQ (r.height, 13);
}

// An image glyph whose image has left the cache since the row was laid
// out draws nothing, and the glyphs after it stay in their places.
TEST_F (GlyphStrings, ImageGoneFromTheCacheKeepsItsPlace)
{
  glyph_row *row = text_row (0, chars ("xa"));
  glyph &g = row->area_start[TEXT_AREA][0];
  g.type = IMAGE_GLYPH;
  g.u.val = 0;
  g.u.img_id = 123456;
  g.pixel_width = 20;
  EXPECT_EQ (draw_glyphs (w, 0, row, TEXT_AREA, 0, 2, DRAW_NORMAL_TEXT, OVERLAP_NONE), 27);
  ASSERT_EQ (strings_drawn.size (), 1u);
  EXPECT_EQ (strings_drawn[0].codes, chars ("a"));
  EXPECT_EQ (strings_drawn[0].x, text_left () + 20);
}
