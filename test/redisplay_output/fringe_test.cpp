// Fringe bitmap rows as `define-fringe-bitmap' builds them, and what a
// number resolves to.

#include <gtest/gtest.h>

#include <vector>

#include "lisp_test.h"
#include "redisplay_output/fringe.h"

namespace {

// The rows of the bitmap that SYMBOL names.
std::vector<unsigned>
fringe_rows_of (const char *symbol)
{
  const fringe_bitmap *fb = fringe_bitmap_data (lookup_fringe_bitmap (intern (symbol)));
  return std::vector<unsigned> (fb->bits, fb->bits + fb->height);
}

const fringe_bitmap *
fringe_named (const char *symbol)
{
  return fringe_bitmap_data (lookup_fringe_bitmap (intern (symbol)));
}

TEST (FringeRows, ShorterBitsAreCentredInZeroRows)
{
  eval_string ("(define-fringe-bitmap 'ft-five [1 2] 5 4 'top)");
  EXPECT_EQ (fringe_rows_of ("ft-five"), (std::vector<unsigned>{ 0, 1, 2, 0, 0 }));
  const fringe_bitmap *fb = fringe_named ("ft-five");
  EXPECT_EQ (fb->width, 4u);
  EXPECT_EQ (fb->align, unsigned (ALIGN_BITMAP_TOP));
  EXPECT_EQ (fb->period, 0u);

  // A HEIGHT below the length keeps the first rows; string characters
  // and the low 16 bits of a fixnum are rows, anything else a zero row.
  eval_string ("(define-fringe-bitmap 'ft-cut [3 x 65537 4] 3)");
  EXPECT_EQ (fringe_rows_of ("ft-cut"), (std::vector<unsigned>{ 3, 0, 1 }));
  eval_string ("(define-fringe-bitmap 'ft-string \"AB\")");
  EXPECT_EQ (fringe_rows_of ("ft-string"), (std::vector<unsigned>{ 'A', 'B' }));
}

TEST (FringeRows, LongBitsKeepTheirFirst255Rows)
{
  eval_string ("(let ((v (make-vector 300 0)) (i 0))"
               "  (while (< i 300) (aset v i (1+ i)) (setq i (1+ i)))"
               "  (define-fringe-bitmap 'ft-long v))");
  std::vector<unsigned> rows = fringe_rows_of ("ft-long");
  ASSERT_EQ (rows.size (), 255u);
  EXPECT_EQ (rows.front (), 1u);
  EXPECT_EQ (rows.back (), 255u);
}

TEST (FringeRows, PeriodicBitmapsRepeatTheirPattern)
{
  eval_string ("(define-fringe-bitmap 'ft-dash [7 0 9] nil nil '(bottom t))");
  const fringe_bitmap *fb = fringe_named ("ft-dash");
  EXPECT_EQ (fb->period, 3u);
  EXPECT_EQ (fb->align, unsigned (ALIGN_BITMAP_BOTTOM));
  std::vector<unsigned> rows = fringe_rows_of ("ft-dash");
  ASSERT_EQ (rows.size (), 255u);
  for (size_t i = 0; i < rows.size (); i++)
    ASSERT_EQ (rows[i], (std::vector<unsigned>{ 7, 0, 9 })[i % 3]) << "row " << i;

  // With the fill of HEIGHT inside the pattern.
  eval_string ("(define-fringe-bitmap 'ft-padded [5] 3 nil '(nil t))");
  rows = fringe_rows_of ("ft-padded");
  EXPECT_EQ (fringe_named ("ft-padded")->period, 3u);
  EXPECT_EQ ((std::vector<unsigned> (rows.begin (), rows.begin () + 6)),
             (std::vector<unsigned>{ 0, 5, 0, 0, 5, 0 }));

  // An empty pattern gives zero rows.
  eval_string ("(define-fringe-bitmap 'ft-empty [] nil nil '(top t))");
  rows = fringe_rows_of ("ft-empty");
  ASSERT_EQ (rows.size (), 255u);
  for (unsigned row : rows)
    ASSERT_EQ (row, 0u);
}

TEST (FringeNumbers, BuiltInsHaveTheirSizesAndAlignment)
{
  // Heights and alignments (c centre, t top, b bottom) of numbers 1..24.
  const unsigned heights[] = { 10, 10, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
                               8, 8, 8, 10, 10, 13, 13, 6, 6, 13, 2, 72 };
  const char expected_aligns[] = "cccctbcccccttbbcccccccbt";
  for (int n = 1; n <= 24; n++)
    {
      const fringe_bitmap *fb = fringe_bitmap_data (n);
      EXPECT_EQ (fb->height, heights[n - 1]) << "bitmap " << n;
      EXPECT_EQ (fb->width, 8u) << "bitmap " << n;
      char a = fb->align == ALIGN_BITMAP_TOP ? 't' : fb->align == ALIGN_BITMAP_BOTTOM ? 'b' : 'c';
      EXPECT_EQ (a, expected_aligns[n - 1]) << "bitmap " << n;
      EXPECT_EQ (fb->period, n == 24 ? 3u : 0u) << "bitmap " << n;
    }
}

TEST (FringeNumbers, BuiltInsResolveAndComeBackWhenDestroyed)
{
  const fringe_bitmap *question = fringe_bitmap_data (1);
  EXPECT_EQ (question->height, 10u);
  EXPECT_EQ (question->bits[0], 0x3cu);
  const fringe_bitmap *empty_line = fringe_bitmap_data (24);
  EXPECT_EQ (empty_line->height, 72u);
  EXPECT_EQ (empty_line->period, 3u);
  EXPECT_EQ (empty_line->align, unsigned (ALIGN_BITMAP_TOP));
  EXPECT_EQ (empty_line->bits[70], 0x3cu);
  EXPECT_EQ (fringe_bitmap_data (23)->height, 2u);

  // Redefining built-in number 3 takes precedence until it is destroyed.
  eval_string ("(put 'ft-left-arrow 'fringe 3)");
  eval_string ("(define-fringe-bitmap 'ft-left-arrow [255])");
  EXPECT_EQ (fringe_bitmap_data (3)->height, 1u);
  eval_string ("(destroy-fringe-bitmap 'ft-left-arrow)");
  EXPECT_EQ (fringe_bitmap_data (3)->height, 8u);
  EXPECT_EQ (lookup_fringe_bitmap (intern ("ft-left-arrow")), 3);

  // A number without a definition draws as the question mark.
  EXPECT_EQ (fringe_bitmap_data (60000), question);
}

} // namespace
