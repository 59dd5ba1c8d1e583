// Glyph rows and matrices: rotation, position shifts, making rows current
// and the line dance that follows the terminal's line moves.

#include <gtest/gtest.h>

#include <malloc.h>
#include <random>
#include <stdexcept>
#include <vector>

#include "display_layout/glyph_matrix.h"
#include "lisp_test.h"

// Builds small matrices over plain vectors, fills their rows with known text, runs one matrix
// operation and compares the rows with a result worked out separately, such as a stepwise rotation
// or a permutation list. Rows reach their glyphs through area pointers, so reading a row back
// follows its content wherever it went, and comparing the pointers shows which row holds which
// storage. The hook is a global through which one test raises an error inside the line dance.
extern void (*mirrored_line_dance_hook) (void);

namespace {

// A frame-based matrix of NROWS x NCOLS over a pool of its own.
struct gm_matrix
{
  // The matrix and its rows point into this object's own pool and vectors, so a copy would still
  // refer to the original.
  glyph_pool pool {};
  glyph_matrix m {};
  std::vector<glyph> glyphs;
  std::vector<glyph_row> rows;

  gm_matrix (int nrows, int ncols) : glyphs (size_t (nrows) * ncols), rows (nrows)
  {
    pool.glyphs = glyphs.data ();
    pool.allocated = int64_t (glyphs.size ());
    pool.nrows = nrows;
    pool.ncolumns = ncols;
    m.pool = &pool;
    m.rows = rows.data ();
    m.rows_allocated = m.nrows = nrows;
    m.matrix_w = ncols, m.matrix_h = nrows;
    for (int i = 0; i < nrows; i++)
      {
        glyph *start = glyphs.data () + size_t (i) * ncols;
        glyph_row &r = rows[i];
        // Both margins are empty and the text area takes the whole row: with 8 columns, row 2 owns
        // glyphs 16 to 23.
        r.area_start[LEFT_MARGIN_AREA] = r.area_start[TEXT_AREA] = start;
        r.area_start[RIGHT_MARGIN_AREA] = r.area_start[LAST_AREA] = start + ncols;
      }
  }

  // Row I shows TEXT in FACE.
  void set (int i, const std::string &text, unsigned face = 0)
  {
    // TEXT must fit the columns; the length is not checked, and a longer text would run into the
    // next row's glyphs or past the vector.
    glyph_row &r = rows[i];
    for (size_t k = 0; k < text.size (); k++)
      {
        glyph g {};
        g.type = CHAR_GLYPH;
        g.u.ch = uint8_t (text[k]);
        g.face_id = face;
        g.object = Qnil;
        g.charpos = int64_t (k) + 1;
        g.pixel_width = 1;
        r.area_start[TEXT_AREA][k] = g;
      }
    r.area_used[TEXT_AREA] = int16_t (text.size ());
    r.enabled = true;
    // Hashed last, from the finished glyphs and used count.
    r.contents_hash = row_hash (&r);
  }

  std::string text (int i)
  {
    // Ignores the enabled flag, so disabled rows can be read back too.
    std::string s;
    for (int k = 0; k < rows[i].area_used[TEXT_AREA]; k++)
      s += char (rows[i].area_start[TEXT_AREA][k].u.ch);
    return s;
  }
};

TEST (GlyphMatrix, RotationByZeroKeepsRowsAndByKMatchesAStepwiseRotation)
{
  constexpr int n = 50;
  std::mt19937 rng (97);
  gm_matrix g (n, 8);
  for (int i = 0; i < n; i++)
    g.set (i, std::to_string (rng () % 100000));
  std::vector<std::string> before;
  for (int i = 0; i < n; i++)
    before.push_back (g.text (i));

  rotate_matrix (&g.m, 0, n, 0);
  for (int i = 0; i < n; i++)
    ASSERT_EQ (g.text (i), before[i]);

  for (int trial = 0; trial < 40; trial++)
    {
      // LAST is exclusive and the range may be empty; BY lies between -span and span. With first
      // 10, last 14 and by 1, row 13 goes to 10 and rows 10 to 12 move down one.
      int first = int (rng () % n), last = first + int (rng () % (n - first + 1));
      int span = last - first;
      int by = span ? int (rng () % (span + 1)) * ((rng () & 1) ? 1 : -1) : 0;
      std::vector<std::string> expect;
      for (int i = 0; i < n; i++)
        expect.push_back (g.text (i));
      // One step at a time: down moves the last row to the front.
      for (int step = 0; step < (by < 0 ? -by : by); step++)
        if (by > 0)
          std::rotate (expect.begin () + first, expect.begin () + last - 1, expect.begin () + last);
        else
          std::rotate (expect.begin () + first, expect.begin () + first + 1, expect.begin () + last);
      rotate_matrix (&g.m, first, last, by);
      for (int i = 0; i < n; i++)
        ASSERT_EQ (g.text (i), expect[i]) << "rows " << first << ".." << last << " by " << by;
    }
}

TEST (GlyphMatrix, PositionsOfADisabledRowMoveButNotItsGlyphs)
{
  gm_matrix g (3, 6);
  lisp_value buf = Fcurrent_buffer ();
  for (int i = 0; i < 3; i++)
    {
      g.set (i, "abc");
      // A buffer as object, instead of the nil that set leaves, makes these glyphs show buffer
      // text, so their positions have to shift.
      for (int k = 0; k < 3; k++)
        g.rows[i].area_start[TEXT_AREA][k].object = buf;
      g.rows[i].start.pos = { 10, 10 };
      g.rows[i].end.pos = { 14, 14 };
      g.rows[i].min_pos = { 10, 10 };
      g.rows[i].max_pos = { 13, 13 };
    }
  g.rows[1].enabled = false;
  // Different character and byte amounts expose a mix-up: 10 becomes charpos 15 but bytepos 17.
  increment_matrix_positions (&g.m, 0, 3, 5, 7);
  for (int i = 0; i < 3; i++)
    {
      const glyph_row &r = g.rows[i];
      EXPECT_EQ (r.start.pos.charpos, 15);
      EXPECT_EQ (r.start.pos.bytepos, 17);
      EXPECT_EQ (r.end.pos.charpos, 19);
      EXPECT_EQ (r.min_pos.bytepos, 17);
      EXPECT_EQ (r.max_pos.charpos, 18);
      // Glyph positions were 1, 2, 3.
      EXPECT_EQ (r.area_start[TEXT_AREA][0].charpos, i == 1 ? 1 : 6) << "row " << i;
    }
}

TEST (GlyphMatrix, MadeCurrentRowEqualsItsCopyAndOwnsTheOldStorage)
{
  gm_matrix desired (2, 10), current (2, 10), copy (1, 10);
  desired.set (0, "hello", 3);
  desired.rows[0].contents_hash = 0;  // as layout may leave it
  copy.set (0, "hello", 3);
  current.set (0, "old");
  glyph *old_storage = current.rows[0].area_start[TEXT_AREA];
  current.rows[0].mouse_face = true;
  // A row not hashed yet is hashed when compared.
  copy.rows[0].contents_hash = row_hash (&copy.rows[0]);
  EXPECT_TRUE (row_equal_p (&desired.rows[0], &copy.rows[0], false));
  // Cleared again in case the comparison stored a hash, so that the row is made current unhashed.
  desired.rows[0].contents_hash = 0;

  make_current (&desired.m, &current.m, 0);
  glyph_row *made = &current.rows[0];
  EXPECT_TRUE (made->enabled);
  EXPECT_TRUE (made->mouse_face);  // the current row's own flag stays
  // The rows trade storage, so refilling the desired row cannot overwrite the glyphs now current.
  EXPECT_EQ (desired.rows[0].area_start[TEXT_AREA], old_storage);
  EXPECT_EQ (made->contents_hash, row_hash (made));
  EXPECT_TRUE (row_equal_p (made, &copy.rows[0], false));
  copy.rows[0].area_start[TEXT_AREA][4].face_id = 4;
  copy.rows[0].contents_hash = row_hash (&copy.rows[0]);
  EXPECT_FALSE (row_equal_p (made, &copy.rows[0], false));
}

TEST (GlyphMatrix, RowHashCountsValueFacePaddingAndKindButNotWidth)
{
  gm_matrix g (2, 4);
  g.set (0, "ab", 0);
  g.set (1, "ab", 0);
  g.rows[1].area_start[TEXT_AREA][1].pixel_width = 9;
  EXPECT_EQ (row_hash (&g.rows[0]), row_hash (&g.rows[1]));
  // ((0 + 'a') << 4) + 'b', each step masked to 28 bits.
  EXPECT_EQ (row_hash (&g.rows[0]), uint32_t (('a' << 4) + 'b'));
  g.set (1, "ab", 1);
  EXPECT_NE (row_hash (&g.rows[0]), row_hash (&g.rows[1]));
}

// Frame rows after a dance: new row i is old row copy_from[i].
TEST (GlyphMatrix, LineDancePermutesRowsAndDisablesThoseNotRetained)
{
  constexpr int n = 100;
  // Rows 0 and 101 lie outside the moved range and must stay as they are.
  gm_matrix g (n + 2, 6);
  for (int i = 0; i < n + 2; i++)
    g.set (i, std::to_string (i));
  std::vector<int> copy_from (n);
  std::vector<char> retained (n, 1);
  for (int i = 0; i < n; i++)
    copy_from[i] = (i + 3) % n;
  // The retained flags are indexed by old row: new row 7 comes from old row 10, so clearing entry
  // 10 disables new row 7.
  retained[copy_from[7]] = 0;
  std::vector<glyph *> storage;
  // Noted before the dance rearranges the row pointers; glyph memory must travel with its row.
  for (int i = 0; i < n; i++)
    storage.push_back (g.rows[1 + copy_from[i]].area_start[TEXT_AREA]);
  mirrored_line_dance (&g.m, 1, n, copy_from.data (), retained.data ());
  EXPECT_EQ (g.text (0), "0");
  EXPECT_EQ (g.text (n + 1), std::to_string (n + 1));
  for (int i = 0; i < n; i++)
    {
      EXPECT_EQ (g.text (1 + i), std::to_string (1 + copy_from[i]));
      EXPECT_EQ (g.rows[1 + i].area_start[TEXT_AREA], storage[i]);
      EXPECT_EQ (g.rows[1 + i].enabled, i != 7) << i;
    }
}

TEST (GlyphMatrix, LineDanceFreesItsHeapCopyWhenUnwound)
{
  constexpr int n = 100;  // more rows than live on the stack
  gm_matrix g (n, 4);
  for (int i = 0; i < n; i++)
    g.set (i, "x");
  std::vector<int> copy_from (n);
  std::vector<char> retained (n, 1);
  for (int i = 0; i < n; i++)
    copy_from[i] = n - 1 - i;
  // The error leaves the dance by unwinding, not by a normal return, so the copy has to be freed
  // on that path.
  mirrored_line_dance_hook = [] { xsignal1 (Qerror, build_string ("unwound")); };
  size_t before = mallinfo2 ().uordblks;
  for (int round = 0; round < 200; round++)
    {
      lisp_value err = catch_signal (
        [&] { mirrored_line_dance (&g.m, 0, n, copy_from.data (), retained.data ()); });
      ASSERT_EQ (error_message (err), "unwound");
    }
  size_t after = mallinfo2 ().uordblks;
  // Left set, the global hook would make later dances raise too.
  mirrored_line_dance_hook = nullptr;
  // 200 lost copies would be 200 x 100 rows, some 5 MB.
  EXPECT_LT (after, before + (1 << 20));
}

} // namespace
