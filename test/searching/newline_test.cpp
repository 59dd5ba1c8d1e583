// The newline scanner against a plain reference walk over the characters:
// both directions, every count sign, the gap anywhere, narrowing,
// multibyte text, the cache warm and cold, and edits after caching.

#include <random>
#include <string>
#include <vector>

#include "../buffers/buffer_test_util.h"
#include "buffers/region_cache.h"
#include "searching/search_newline.h"

namespace {

struct scan_result
{
  ptrdiff_t pos, counted;
  bool operator== (const scan_result &o) const { return pos == o.pos && counted == o.counted; }
};

std::ostream &
operator<< (std::ostream &os, const scan_result &r)
{
  return os << "(pos " << r.pos << " counted " << r.counted << ")";
}

// The reference: CHARS[i] is the character at position i + 1.
scan_result
reference (const std::vector<int> &chars, ptrdiff_t start, ptrdiff_t end, ptrdiff_t count)
{
  ptrdiff_t n = 0;
  if (count > 0)
    {
      for (ptrdiff_t p = start; p < end; p++)
        if (chars[p - 1] == '\n' && ++n == count)
          return { p + 1, count };
      return { end, n };
    }
  for (ptrdiff_t p = start - 1; p >= end; p--)
    if (chars[p - 1] == '\n' && ++n == -count)
      return { p + 1, count };
  return { end, -n };
}

class NewlineTest : public BufferTest
{
protected:
  // Fill the current buffer with LEN random characters: mostly letters,
  // newlines, some two- and three-byte characters, and now and then a
  // long line.
  std::vector<int> fill (std::mt19937 &rng, int len)
  {
    std::vector<int> chars;
    std::string text;
    const int alphabet[] = { 'a', 'b', '\n', ' ', 0xe9, 0x3b1, 0x20ac };
    while (int (chars.size ()) < len)
      {
        int run = rng () % 40 == 0 ? 300 + int (rng () % 2000) : 1;
        int c = alphabet[rng () % 7];
        if (run > 1 && c == '\n')
          c = 'a';
        for (int i = 0; i < run; i++)
          {
            chars.push_back (c);
            text += form (c);
          }
      }
    insert_text (text);
    return chars;
  }

  // Check find_newline from every start in the accessible portion, and
  // the line start found back by bytes alone.
  void check_all (const std::vector<int> &chars, const char *what)
  {
    for (ptrdiff_t start = BEGV (); start <= ZV (); start++)
      {
        ASSERT_EQ (line_start_byte_before (CHAR_TO_BYTE (start)),
                   CHAR_TO_BYTE (reference (chars, start, BEGV (), -1).pos))
          << what << " start " << start;
        for (ptrdiff_t count : { -3, -2, -1, 1, 2, 3 })
          {
            ptrdiff_t end = count > 0 ? ZV () : BEGV ();
            ptrdiff_t counted = 99, bytepos = -99;
            ptrdiff_t pos = find_newline (start, CHAR_TO_BYTE (start), 0, -1, count, &counted,
                                          &bytepos, false);
            scan_result want = reference (chars, start, end, count);
            ASSERT_EQ ((scan_result { pos, counted }), want)
              << what << " start " << start << " count " << count;
            ASSERT_EQ (bytepos, CHAR_TO_BYTE (pos)) << what;
          }
      }
  }
};

TEST_F (NewlineTest, AgreesWithAPlainWalkAroundTheGapAndNarrowing)
{
  std::mt19937 rng (20261214);
  for (int round = 0; round < 12; round++)
    {
      Ferase_buffer ();
      Fwiden ();
      std::vector<int> chars = fill (rng, 200 + int (rng () % 2000));
      ptrdiff_t z = ZV ();
      ptrdiff_t gap = 1 + ptrdiff_t (rng () % z);
      move_gap_both (gap, CHAR_TO_BYTE (gap));
      bool cache = round % 3 != 0;
      current_buffer->cache_long_scans = cache ? Qt : Qnil;
      if (round % 4 == 3)
        {
          ptrdiff_t a = 1 + ptrdiff_t (rng () % z), b = 1 + ptrdiff_t (rng () % z);
          Fnarrow_to_region (make_fixnum (std::min (a, b)), make_fixnum (std::max (a, b)));
        }
      // A cold cache, then a warm one: the same answers.
      check_all (chars, "cold");
      check_all (chars, "warm");
      EXPECT_EQ (current_buffer->newline_cache != nullptr, cache);
    }
}

TEST_F (NewlineTest, EditsAfterCachingAreSeen)
{
  std::mt19937 rng (7);
  current_buffer->cache_long_scans = Qt;
  std::vector<int> chars = fill (rng, 3000);
  check_all (chars, "before");
  // Newlines put into and taken out of stretches the cache knows.
  for (int i = 0; i < 20; i++)
    {
      ptrdiff_t at = 1 + ptrdiff_t (rng () % ZV ());
      if (i % 2 == 0)
        {
          goto_char (at);
          insert ("\n", 1);
          chars.insert (chars.begin () + (at - 1), '\n');
        }
      else if (at < ZV ())
        {
          del_range (at, at + 1);
          chars.erase (chars.begin () + (at - 1));
        }
      check_all (chars, "after edit");
    }
}

TEST_F (NewlineTest, EndsCountsAndWrappers)
{
  insert_text ("ab\ncd\n\nef");
  // Explicit ends: the scan stops at END with the number found.
  ptrdiff_t counted, bytepos;
  EXPECT_EQ (find_newline (1, 1, 5, 5, 3, &counted, &bytepos, false), 5);
  EXPECT_EQ (counted, 1);
  EXPECT_EQ (find_newline (9, 9, 4, 4, -2, &counted, nullptr, false), 7);
  EXPECT_EQ (counted, -2);
  EXPECT_EQ (find_newline (9, -1, 5, -1, -5, &counted, nullptr, false), 5);
  EXPECT_EQ (counted, -2);
  // The cache-free twin scans nothing for a count that is not positive.
  EXPECT_EQ (find_newline1 (4, 4, 0, -1, 0, &counted, &bytepos, false), 4);
  EXPECT_EQ (counted, 0);
  EXPECT_EQ (bytepos, 4);
  EXPECT_EQ (find_newline1 (4, 4, 0, -1, 2, &counted, nullptr, false), 8);
  EXPECT_EQ (find_newline_no_quit (5, 5, -1, &bytepos), 4);
  EXPECT_EQ (find_newline_no_quit (4, 4, -1, &bytepos), 4);
  EXPECT_EQ (find_newline_no_quit (4, 4, 1, &bytepos), 7);

  // From point: 0 is the start of point's line, -1 the line before.
  goto_char (5);
  ptrdiff_t pos, pos_byte;
  EXPECT_EQ (scan_newline_from_point (0, &pos, &pos_byte), -1);
  EXPECT_EQ (pos, 4);
  EXPECT_EQ (scan_newline_from_point (-1, &pos, &pos_byte), -1);
  EXPECT_EQ (pos, 1);
  goto_char (8);
  EXPECT_EQ (scan_newline_from_point (-1, &pos, &pos_byte), -2);
  EXPECT_EQ (pos, 7);
  goto_char (5);
  EXPECT_EQ (scan_newline_from_point (-5, &pos, &pos_byte), -1);
  EXPECT_EQ (pos, 1);
  EXPECT_EQ (scan_newline_from_point (5, &pos, &pos_byte), 2);
  EXPECT_EQ (pos, 10);
  EXPECT_EQ (scan_newline_from_point (2), 8);

  // The newline itself, forward and backward; the limit when missing.
  EXPECT_EQ (find_before_next_newline (1), 6);
  EXPECT_EQ (find_before_next_newline (2), 7);
  EXPECT_EQ (find_before_next_newline (5), 10);
  EXPECT_EQ (find_before_next_newline (-1), 3);
  EXPECT_EQ (find_before_next_newline (-2), 1);
  EXPECT_EQ (find_before_next_newline (1, 6, 1, &bytepos), 3);
  EXPECT_EQ (find_before_next_newline (4, 6, 1, &bytepos), 6);
  EXPECT_EQ (find_before_next_newline (1, 0, 2, &bytepos), 6);
  EXPECT_EQ (bytepos, 6);
  // A count of 0 finds nothing and stays.
  EXPECT_EQ (find_newline (5, -1, 0, -1, 0, &counted, &bytepos, false), 5);
  EXPECT_EQ (counted, 0);
  EXPECT_EQ (find_before_next_newline (5, 0, 0, &bytepos), 5);

  // scan_newline moves point after the newline, or to the limit.
  scan_newline (1, 1, 10, 10, 2, false);
  EXPECT_EQ (PT (), 7);
  scan_newline (1, 1, 6, 6, 3, false);
  EXPECT_EQ (PT (), 6);
  scan_newline (10, 10, 1, 1, -2, false);
  EXPECT_EQ (PT (), 7);
}

// The cache records long lines only: scans over many short lines leave
// it empty, so that it costs neither time nor memory there, while a long
// line is recorded whole, in both directions.
TEST_F (NewlineTest, CacheRecordsLongLinesOnly)
{
  current_buffer->cache_long_scans = Qt;
  std::string shorts;
  for (int i = 0; i < 2000; i++)
    shorts += "short line\n";
  std::string long_line (5000, 'x');
  insert_text (shorts + long_line + "\n" + shorts);
  ptrdiff_t long_start = 1 + ptrdiff_t (shorts.size ());
  ptrdiff_t long_end = long_start + ptrdiff_t (long_line.size ());
  region_cache *c = nullptr;
  for (ptrdiff_t count : { ptrdiff_t (PTRDIFF_MAX), -ptrdiff_t (PTRDIFF_MAX) })
    {
      // Drop what the other direction recorded.
      current_buffer->cache_long_scans = Qnil;
      find_newline (1, 1, 0, -1, 1, nullptr, nullptr, false);
      current_buffer->cache_long_scans = Qt;
      ptrdiff_t counted;
      find_newline (count > 0 ? BEGV () : ZV (), -1, 0, -1, count, &counted, nullptr, false);
      EXPECT_EQ (counted, count > 0 ? 4001 : -4001);
      c = current_buffer->newline_cache;
      ASSERT_NE (c, nullptr);
      ptrdiff_t next;
      EXPECT_EQ (region_cache_forward (current_buffer, c, 1, &next), 0) << count;
      EXPECT_EQ (next, long_start) << count;
      EXPECT_EQ (region_cache_forward (current_buffer, c, long_start, &next), 1) << count;
      EXPECT_EQ (next, long_end) << count;
      EXPECT_EQ (region_cache_forward (current_buffer, c, long_end, &next), 0) << count;
      EXPECT_EQ (next, ZV ()) << count;
    }
  // The warm cache gives the same answers as a plain scan.
  lisp_value check = Fnewline_cache_check (Qnil);
  ASSERT_TRUE (VECTORP (check));
  EXPECT_TRUE (!NILP (Fequal (AREF (check, 0), AREF (check, 1))));
  EXPECT_EQ (ASIZE (AREF (check, 0)), 4001);
}

TEST_F (NewlineTest, IndirectBufferFollowsItsBasesSetting)
{
  lisp_value base = Fcurrent_buffer ();
  insert_text ("one\ntwo\nthree\n");
  XBUFFER (base)->cache_long_scans = Qnil;
  lisp_value ind = Fmake_indirect_buffer (base, str ("newline-indirect"), Qnil, Qnil);
  made.push_back (ind);
  Fset_buffer (ind);
  current_buffer->cache_long_scans = Qt;
  EXPECT_EQ (find_newline (1, 1, 0, -1, 2, nullptr, nullptr, false), 9);
  EXPECT_EQ (XBUFFER (base)->newline_cache, nullptr);
  EXPECT_EQ (current_buffer->newline_cache, nullptr);

  // With the base's cache on, the indirect buffer uses the base's cache,
  // and turning its own setting off does not free it.
  XBUFFER (base)->cache_long_scans = Qt;
  EXPECT_EQ (find_newline (1, 1, 0, -1, 3, nullptr, nullptr, false), 15);
  EXPECT_NE (XBUFFER (base)->newline_cache, nullptr);
  current_buffer->cache_long_scans = Qnil;
  EXPECT_EQ (find_newline (15, 15, 0, -1, -2, nullptr, nullptr, false), 9);
  EXPECT_NE (XBUFFER (base)->newline_cache, nullptr);
  Fset_buffer (base);
  XBUFFER (base)->cache_long_scans = Qnil;
  find_newline (1, 1, 0, -1, 1, nullptr, nullptr, false);
  EXPECT_EQ (XBUFFER (base)->newline_cache, nullptr);
}

}  // namespace
