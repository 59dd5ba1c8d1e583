// The state cache: shelving, nesting, and its bound on long runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "buffers/buffer.h"

#include "bidi_walk.h"
#include "lisp_test.h"

namespace {

TEST (BidiCache, ShelvingAnEmptyCache)
{
  bidi_walk ({ 'a' }, L2R);   // a walk at the base level leaves no slot
  bidi_unshelve_cache (nullptr, false);
  EXPECT_EQ (bidi_shelve_cache (), nullptr);
  EXPECT_EQ (bidi_cache_used_slots (), 0);
  EXPECT_EQ (bidi_cache_nesting_depth (), 0);
}

TEST (BidiCache, ShelvedStatesComeBack)
{
  // Stop a walk inside a right-to-left run, so that the cache holds it.
  std::vector<int> cps = { 'a', ' ', 0x5D0, 0x5D1, 0x5D2, ' ', 'b' };
  lisp_value s = bidi_test_string (cps);
  bidi_iterator it;
  memset (static_cast<void *> (&it), 0, sizeof it);
  it.text_source.lisp_string = s;
  it.text_source.char_length = ptrdiff_t (cps.size ());
  bidi_init_it (0, 0, false, &it);
  bidi_paragraph_init (L2R, &it, false);
  for (int i = 0; i < 3; i++)
    bidi_move_to_visually_next (&it);
  ASSERT_EQ (it.charpos, 4);   // the walk reached the run's far end first
  ptrdiff_t used = bidi_cache_used_slots ();
  ASSERT_GT (used, 0);
  void *shelf = bidi_shelve_cache ();
  bidi_unshelve_cache (nullptr, false);
  EXPECT_EQ (bidi_cache_used_slots (), 0);
  bidi_unshelve_cache (shelf, false);
  EXPECT_EQ (bidi_cache_used_slots (), used);
  std::vector<int> rest;
  for (int i = 0; i < 4; i++)
    {
      bidi_move_to_visually_next (&it);
      rest.push_back (int (it.charpos));
    }
  EXPECT_EQ (rest, (std::vector<int>{ 3, 2, 5, 6 }));
}

TEST (BidiCache, PushAndPopNestALevel)
{
  bidi_unshelve_cache (nullptr, false);
  bidi_iterator it;
  memset (static_cast<void *> (&it), 0, sizeof it);
  it.text_source.lisp_string = Qnil;
  it.charpos = 17;
  bidi_push_it (&it);
  EXPECT_EQ (bidi_cache_nesting_depth (), 1);
  EXPECT_EQ (bidi_cache_used_slots (), 0);
  it.charpos = 3;
  bidi_pop_it (&it);
  EXPECT_EQ (it.charpos, 17);
  EXPECT_EQ (bidi_cache_nesting_depth (), 0);
}

// A right-to-left run longer than the cache is reversed in pieces: the
// cache stays within its limit and every position comes once.
TEST (BidiCache, LongRunStaysWithinTheLimit)
{
  std::vector<int> cps (10, 'x');
  cps.insert (cps.end (), 60000, 0x5D0);
  cps.insert (cps.end (), 10, 'y');
  lisp_value s = bidi_test_string (cps);
  static bidi_iterator it;
  memset (static_cast<void *> (&it), 0, sizeof it);
  it.text_source.lisp_string = s;
  it.text_source.char_length = ptrdiff_t (cps.size ());
  bidi_init_it (0, 0, false, &it);
  bidi_paragraph_init (L2R, &it, false);
  std::vector<int> seen (cps.size (), 0);
  ptrdiff_t most = 0;
  for (size_t guard = 0; guard < 2 * cps.size (); guard++)
    {
      bidi_move_to_visually_next (&it);
      most = std::max (most, bidi_cache_allocated_slots ());
      if (it.current_char == BIDI_EOB)
        break;
      seen[size_t (it.charpos)]++;
    }
  EXPECT_LE (most, 50000);
  EXPECT_EQ (std::count (seen.begin (), seen.end (), 1), ptrdiff_t (cps.size ()));
}

// Walk the current buffer, one paragraph of N characters, as bidi_walk
// walks a string.
bidi_walk_result
walk_current_buffer (ptrdiff_t n, int dir)
{
  bidi_walk_result r;
  static bidi_iterator it;
  memset (static_cast<void *> (&it), 0, sizeof it);
  it.text_source.lisp_string = Qnil;
  it.paragraph_direction = NEUTRAL_DIR;
  bidi_init_it (BEG, BEG_BYTE, false, &it);
  r.levels.assign (size_t (n), -1);
  bidi_paragraph_init (dir, &it, false);
  r.paragraph_level = it.paragraph_direction == R2L ? 1 : 0;
  for (ptrdiff_t guard = 0; guard < 4 * n + 8; guard++)
    {
      bidi_move_to_visually_next (&it);
      if (it.current_char == BIDI_EOB)
        break;
      r.deliveries++;
      r.levels[size_t (it.charpos - BEG)] = it.level;
      r.order.push_back (int (it.charpos - BEG));
    }
  if (r.paragraph_level == 1)
    std::reverse (r.order.begin (), r.order.end ());
  return r;
}

std::string
lisp_string_form (const std::vector<int> &cps, size_t from, size_t to)
{
  std::string s = "(string";
  for (size_t i = from; i < to; i++)
    s += " " + std::to_string (cps[i]);
  return s + ")";
}

// Buffer text, read with the buffer's gap inside it, is reordered as the
// same text in a string is.
TEST (BidiBuffer, WalkMatchesTheSameString)
{
  const std::vector<int> alphabet = {
    'a', 'b', 0x5D0, 0x5D1, 0x627, 0x628, '1', '2', 0x660, '+', '-', '$', ',', '.', ' ',
    '(', ')', '[', ']', '!', 0x2066, 0x2067, 0x2069, 0x202A, 0x202B, 0x202C, 0x202E, 0x10FFFF};
  std::mt19937 rng (94);
  int mismatches = 0;
  for (int round = 0; round < 300; round++)
    {
      std::vector<int> cps (size_t (1 + rng () % 120));
      for (int &c : cps)
        c = alphabet[rng () % alphabet.size ()];
      size_t split = rng () % (cps.size () + 1);
      // The second part goes in first, so that the gap follows the first.
      std::string code = "(progn (set-buffer (get-buffer-create \"bidi-walk\")) (erase-buffer) (insert "
                         + lisp_string_form (cps, split, cps.size ()) + ") (goto-char 1) (insert "
                         + lisp_string_form (cps, 0, split) + "))";
      eval_string (code.c_str ());
      int dir = round % 3 == 0 ? NEUTRAL_DIR : round % 3 == 1 ? L2R : R2L;
      bidi_walk_result from_buffer = walk_current_buffer (ptrdiff_t (cps.size ()), dir);
      bidi_walk_result from_string = bidi_walk (cps, dir);
      if (from_buffer.paragraph_level != from_string.paragraph_level
          || from_buffer.levels != from_string.levels || from_buffer.order != from_string.order)
        {
          if (mismatches++ < 3)
            ADD_FAILURE () << "round " << round << ": " << lisp_string_form (cps, 0, cps.size ());
        }
    }
  EXPECT_EQ (mismatches, 0);
}

} // namespace

namespace {

TEST (BidiTables, MirrorsAndClasses)
{
  bidi_walk ({ 'a' }, L2R);   // loads the tables
  EXPECT_EQ (bidi_mirror_char ('('), ')');
  EXPECT_EQ (bidi_mirror_char (0x2329), 0x232A);
  EXPECT_EQ (bidi_mirror_char ('a'), 'a');
  EXPECT_EQ (bidi_mirror_char (BIDI_EOB), BIDI_EOB);
  // Unassigned characters take their block's default; raw bytes are L.
  EXPECT_EQ (bidi_get_type (0x5FF, NEUTRAL_DIR), STRONG_R);
  EXPECT_EQ (bidi_get_type (0x86B, NEUTRAL_DIR), STRONG_AL);
  EXPECT_EQ (bidi_get_type (0x20C1, NEUTRAL_DIR), WEAK_ET);
  EXPECT_EQ (bidi_get_type (0xFFFF, NEUTRAL_DIR), WEAK_BN);
  EXPECT_EQ (bidi_get_type (0x3FFF80, NEUTRAL_DIR), STRONG_L);
  // An override turns strong and weak classes, not controls or B.
  EXPECT_EQ (bidi_get_type ('1', R2L), STRONG_R);
  EXPECT_EQ (bidi_get_type (0x202C, R2L), PDF);
  EXPECT_EQ (bidi_get_type ('\n', L2R), NEUTRAL_B);
}

} // namespace
