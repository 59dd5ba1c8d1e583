// Markers, their adjustment, and the conversion between character and
// byte positions.

#include <random>

#include "buffer_test_util.h"
#include "buffers/buffer_internal.h"

namespace {

using MarkerTest = BufferTest;

// Wraps a plain number as the fixnum that the Lisp-level marker functions take, so it can also
// stand in for "an object that is not a marker" in the error checks.
lisp_value
pos (ptrdiff_t n)
{
  return make_fixnum (n);
}

// Reads the stored field directly, so the argument has to be a marker already.
ptrdiff_t
charpos_of (lisp_value marker)
{
  return XMARKER (marker)->charpos;
}

TEST_F (MarkerTest, SetMarkerClipsAndCanPointNowhere)
{
  // Ten characters occupy positions 1 to 10, so the end of the text is position 11, the upper
  // limit of the clipping below.
  insert_text ("0123456789");
  lisp_value m = Fmake_marker ();
  EXPECT_EQ (XFIXNUM (Fmarker_last_position (m)), 0);
  Fset_marker (m, pos (1000), Qnil);
  EXPECT_EQ (XFIXNUM (Fmarker_position (m)), 11);
  Fset_marker (m, pos (-5), Qnil);
  EXPECT_EQ (XFIXNUM (Fmarker_position (m)), 1);
  // An integer too large for a fixnum is still a valid position and clips to the end like 1000
  // does.
  Fset_marker (m, make_bigint (INTMAX_MAX), Qnil);
  EXPECT_EQ (XFIXNUM (Fmarker_position (m)), 11);
  Fset_marker (m, Qnil, Qnil);
  EXPECT_TRUE (NILP (Fmarker_position (m)));
  EXPECT_TRUE (NILP (Fmarker_buffer (m)));
  // Detaching clears the buffer but keeps the last character position, here the 11 set just
  // before.
  EXPECT_EQ (XFIXNUM (Fmarker_last_position (m)), 11);

  // Restricted to the accessible part.
  current_buffer->begv = current_buffer->begv_byte = 3;
  // The text is ASCII, so character and byte limits can share one number; the accessible part is
  // now 3 to 6.
  current_buffer->zv = current_buffer->zv_byte = 6;
  set_marker_restricted (m, pos (1000), Qnil);
  EXPECT_EQ (XFIXNUM (Fmarker_position (m)), 6);
  set_marker_restricted (m, pos (1), Qnil);
  EXPECT_EQ (XFIXNUM (Fmarker_position (m)), 3);
  // A marker of the same buffer is copied as it is, even when restricted.
  lisp_value outside = build_marker (current_buffer, 9, 9);
  set_marker_restricted (m, outside, Qnil);
  EXPECT_EQ (XFIXNUM (Fmarker_position (m)), 9);

  // A killed buffer as target leaves the marker pointing nowhere. The requested 4 is not stored:
  // the last position stays the 9 copied from the marker above.
  lisp_value dead = make ("dead");
  Fkill_buffer (dead);
  Fset_marker (m, pos (4), dead);
  EXPECT_TRUE (NILP (Fmarker_buffer (m)));
  EXPECT_EQ (XFIXNUM (Fmarker_last_position (m)), 9);

  // Each argument is checked in turn: a string is no position, and a fixnum is neither a marker
  // nor a buffer.
  EXPECT_TRUE (signalled (catch_signal ([&] { Fset_marker (m, str ("1"), Qnil); }),
                          Qwrong_type_argument));
  EXPECT_TRUE (signalled (catch_signal ([&] { Fset_marker (pos (1), pos (1), Qnil); }),
                          Qwrong_type_argument));
  EXPECT_TRUE (signalled (catch_signal ([&] { Fset_marker (m, pos (1), pos (1)); }),
                          Qwrong_type_argument));
  EXPECT_TRUE (signalled (catch_signal ([&] { Fmarker_position (pos (1)); }),
                          Qwrong_type_argument));
}

TEST_F (MarkerTest, MarkersMoveBetweenBuffersAndChains)
{
  insert_text ("abc");
  lisp_value here = Fcurrent_buffer ();
  lisp_value there = make ("there");
  Fset_buffer (there);
  // The two-byte character is the fourth, so bytes and characters part after it: "w" is character
  // 5 at byte 6, and the end is character 6 at byte 7.
  insert_text ("xyz" + form (0xE9) + "w");
  lisp_value m = Fset_marker (Fmake_marker (), pos (2), here);
  EXPECT_EQ (buffer_marker_count (XBUFFER (here)), 1);
  // A marker of another buffer says nothing about bytes here.
  Fset_marker (m, pos (6), there);
  // A marker sits on the chain of one text at a time, so setting it in another buffer has to
  // unlink it from the first.
  EXPECT_EQ (buffer_marker_count (XBUFFER (here)), 0);
  EXPECT_EQ (buffer_marker_count (XBUFFER (there)), 1);
  EXPECT_EQ (XMARKER (m)->bytepos, 7);
  // The source marker stands at character 6, byte 7 of the other buffer. Here "abc" ends at 4, so
  // the character position is clipped to 4 and the byte position is worked out anew from this
  // text.
  lisp_value n = Fset_marker (Fmake_marker (), m, here);
  EXPECT_EQ (charpos_of (n), 4);
  EXPECT_EQ (XMARKER (n)->bytepos, 4);
  detach_marker (m);
  EXPECT_EQ (buffer_marker_count (XBUFFER (there)), 0);
  EXPECT_TRUE (signalled (catch_signal ([] { detach_marker (pos (1)); }), Qwrong_type_argument));
}

TEST_F (MarkerTest, CopyMarker)
{
  insert_text ("0123456789");
  lisp_value m = build_marker (current_buffer, 4, 4);
  // The source marker advances, yet its copy made with a nil type must not: the copy's type comes
  // from the second argument alone.
  XMARKER (m)->insertion_type = true;
  struct
  {
    lisp_value arg, type;
    ptrdiff_t where;   // 0: points nowhere
    bool advances;
  } cases[] = {
    { pos (1000), Qnil, 11, false },
    { pos (5), Qt, 5, true },
    { m, Qnil, 4, false },
    { Qnil, Qt, 0, true },
    { Fmake_marker (), Qnil, 0, false },
  };
  for (auto &c : cases)
    {
      lisp_value copy = Fcopy_marker (c.arg, c.type);
      // Zero can serve as "nowhere" in the table because buffer positions start at 1.
      if (c.where)
        EXPECT_EQ (XFIXNUM (Fmarker_position (copy)), c.where);
      else
        EXPECT_TRUE (NILP (Fmarker_buffer (copy)));
      EXPECT_EQ (!NILP (Fmarker_insertion_type (copy)), c.advances);
    }
  EXPECT_TRUE (signalled (catch_signal ([] { Fcopy_marker (str ("x"), Qnil); }),
                          Qwrong_type_argument));
  // The setter returns the new type it was given, not the marker.
  EXPECT_TRUE (EQ (Fset_marker_insertion_type (m, Qnil), Qnil));
  EXPECT_TRUE (NILP (Fmarker_insertion_type (m)));
}

TEST_F (MarkerTest, InsertionMovesMarkersByTheirType)
{
  insert_text ("0123456789");
  lisp_value stays = build_marker (current_buffer, 4, 4);
  lisp_value advances = build_marker (current_buffer, 4, 4);
  XMARKER (advances)->insertion_type = true;
  lisp_value after = build_marker (current_buffer, 7, 7);
  lisp_value before = build_marker (current_buffer, 2, 2);

  // Both markers at 4 sit exactly at the insertion point, where only the insertion type decides.
  // Two characters go in: one marker stays at 4, the other goes to 6, the marker at 7 goes to 9,
  // and the one at 2 is not reached.
  goto_char (4);
  insert_text ("ab");
  EXPECT_EQ (charpos_of (stays), 4);
  EXPECT_EQ (charpos_of (advances), 6);
  EXPECT_EQ (charpos_of (after), 9);
  EXPECT_EQ (charpos_of (before), 2);

  goto_char (4);
  std::string e = form (0xE9);
  // Inserting before markers overrides the insertion type, so even the staying marker moves. One
  // character of two bytes takes it from 4/4 to 5/6, and the later marker from 9/9 to 10/11.
  insert_1_both (e.data (), 1, e.size (), false, false, true);   // before markers
  EXPECT_EQ (charpos_of (stays), 5);
  EXPECT_EQ (XMARKER (stays)->bytepos, 6);
  EXPECT_EQ (charpos_of (after), 10);
  EXPECT_EQ (XMARKER (after)->bytepos, 11);
}

TEST_F (MarkerTest, DeletionMovesMarkersToItsStart)
{
  insert_text ("0123456789");
  lisp_value ms[] = { build_marker (current_buffer, 2, 2), build_marker (current_buffer, 4, 4),
                      build_marker (current_buffer, 6, 6), build_marker (current_buffer, 8, 8) };
  // Four characters go, positions 2 to 5. Markers at the start, inside and at the end of the range
  // all land on 2, while the one at 8 moves back by four to 4.
  del_range (2, 6);
  ptrdiff_t expected[] = { 2, 2, 2, 4 };
  for (int i = 0; i < 4; i++)
    {
      EXPECT_EQ (charpos_of (ms[i]), expected[i]) << i;
      EXPECT_EQ (XMARKER (ms[i])->bytepos, expected[i]) << i;
    }
  EXPECT_EQ (text_of (current_buffer), "056789");
}

TEST_F (MarkerTest, ReplacementAdjustment)
{
  insert_text ("abcdefgh");
  lisp_value ms[] = { build_marker (current_buffer, 3, 3), build_marker (current_buffer, 4, 4),
                      build_marker (current_buffer, 6, 6), build_marker (current_buffer, 7, 7) };
  // Three characters at 3 replaced by five.
  adjust_markers_for_replace (3, 3, 3, 3, 5, 5);
  // The old text spans 3 up to 6. The marker at its start stays, the one inside falls back to the
  // start, and those at or after its end shift by the growth of two: 6 to 8 and 7 to 9. Only the
  // markers are adjusted in this test; the text itself is not replaced.
  ptrdiff_t expected[] = { 3, 3, 8, 9 };
  for (int i = 0; i < 4; i++)
    EXPECT_EQ (charpos_of (ms[i]), expected[i]) << i;
}

TEST_F (MarkerTest, ByteAdjustmentRecomputesBytesOnly)
{
  std::string e = form (0xE9);
  // Character c of this text starts at byte 2c - 1, so the true bytes for characters 2, 3 and 5
  // are 3, 5 and 9.
  insert_text (e + e + e + e);
  // Markers whose byte positions are stale, as after an in-place change.
  lisp_value ms[] = { build_marker (current_buffer, 2, 2), build_marker (current_buffer, 3, 3),
                      build_marker (current_buffer, 5, 7) };
  adjust_markers_bytepos (1, 1, 3, 5, false);
  EXPECT_EQ (XMARKER (ms[0])->bytepos, 3);
  // This marker stands exactly at the end of the range, character 3, which shows that the end is
  // included.
  EXPECT_EQ (XMARKER (ms[1])->bytepos, 5);
  EXPECT_EQ (XMARKER (ms[2])->bytepos, 7);   // beyond the range: untouched
  // With the last argument true, markers past the range are brought up to date too: character 5
  // gets byte 9. Those already right keep their values.
  adjust_markers_bytepos (1, 1, 3, 5, true);
  EXPECT_EQ (XMARKER (ms[2])->bytepos, 9);
  EXPECT_EQ (charpos_of (ms[2]), 5);
  EXPECT_EQ (XMARKER (ms[0])->bytepos, 3);
}

TEST_F (MarkerTest, SingleByteTextsConvertWithoutScanning)
{
  // Position 20000 is more than 10000 characters from either end, far enough that a scan could
  // leave a landmark. The zero marker count at the end of the test shows that none was left in the
  // unibyte buffer.
  insert_text (std::string (30000, 'a'));
  goto_char (1);
  EXPECT_EQ (buf_charpos_to_bytepos (current_buffer, 20000), 20000);
  EXPECT_EQ (buf_bytepos_to_charpos (current_buffer, 20000), 20000);
  Fset_buffer (make ("unibyte"));
  Fset_buffer_multibyte (Qnil);
  // In a unibyte buffer each byte is one character whatever its value, so positions agree although
  // these bytes are not ASCII.
  insert_text (std::string (30000, '\xE9'));
  goto_char (1);
  EXPECT_EQ (buf_charpos_to_bytepos (current_buffer, 20000), 20000);
  EXPECT_EQ (buffer_marker_count (current_buffer), 0);
}

// A fresh buffer of N two-byte characters, point at 1, gap at the end, no
// markers and nothing cached.
void
two_byte_buffer (BufferTest *t, int n)
{
  // The text goes into the current buffer, which has to be empty for the arithmetic in the callers
  // to hold: character c is at byte 2c - 1.
  std::string text;
  for (int i = 0; i < n; i++)
    text += form (0xE9);
  insert_text (text);
  goto_char (1);
  // Point and the cache are both known pairs that a conversion may start from. Resetting them
  // makes the distance scanned predictable.
  clear_charpos_cache (current_buffer);
  (void) t;
}

TEST_F (MarkerTest, LongScansLeaveOneLandmark)
{
  two_byte_buffer (this, 20000);
  // The scan starts at character 1, so 5001 is exactly 5000 characters away, the longest scan that
  // leaves no landmark. One more, in the next buffer, leaves one.
  EXPECT_EQ (buf_charpos_to_bytepos (current_buffer, 5001), 10001);   // 5000 scanned
  EXPECT_EQ (buffer_marker_count (current_buffer), 0);

  Fset_buffer (make ("long scan"));
  two_byte_buffer (this, 20000);
  EXPECT_EQ (buf_charpos_to_bytepos (current_buffer, 5002), 10003);   // 5001 scanned
  EXPECT_EQ (buffer_marker_count (current_buffer), 1);
  EXPECT_EQ (landmark_count (current_buffer->text), 1);
  // Near it, no new one.
  EXPECT_EQ (buf_charpos_to_bytepos (current_buffer, 9000), 17999);
  // The landmark from the previous scan is at 5002, only 3998 characters from 9000, so this scan
  // is too short to add another.
  EXPECT_EQ (buffer_marker_count (current_buffer), 1);

  // Byte to character: nothing is left on a text without markers.
  Fset_buffer (make ("byte scan"));
  two_byte_buffer (this, 20000);
  EXPECT_EQ (buf_bytepos_to_charpos (current_buffer, 30001), 15001);
  EXPECT_EQ (buffer_marker_count (current_buffer), 0);
  // With one marker on the chain, a long scan from bytes may leave a landmark as well. Character
  // 10001 is 10000 characters from both ends, so the count becomes two: this marker and the new
  // landmark.
  build_marker (current_buffer, 1, 1);
  // The conversion above may have left a cached pair close to the next target, which would shorten
  // the scan.
  clear_charpos_cache (current_buffer);
  EXPECT_EQ (buf_bytepos_to_charpos (current_buffer, 20001), 10001);
  EXPECT_EQ (buffer_marker_count (current_buffer), 2);
}

TEST_F (MarkerTest, DeletedTextTakesItsLandmarksAlong)
{
  two_byte_buffer (this, 60000);
  buffer *b = current_buffer;
  // The nine targets, 6000 to 54000, lie 6000 apart, so each is more than 5000 characters from the
  // landmark before it and from the end of the text.
  for (ptrdiff_t c = 6000; c < 60000; c += 6000)
    buf_charpos_to_bytepos (b, c);
  ptrdiff_t before = landmark_count (b->text);
  ASSERT_GE (before, 8);
  lisp_value user = build_marker (b, 30000, 59999);
  // Landmarks inside the deleted range are dropped, but a marker made by a caller has to survive
  // and collapses to the start, 10000. That is the one extra marker counted below.
  del_range (10000, 50000);
  EXPECT_LT (landmark_count (b->text), before);
  EXPECT_EQ (buffer_marker_count (b), landmark_count (b->text) + 1);
  EXPECT_TRUE (landmarks_consistent_p (b->text));
  EXPECT_EQ (charpos_of (user), 10000);
  // The remaining text is still all two-byte characters, so the 2c - 1 rule gives 29999 after the
  // deletion.
  EXPECT_EQ (buf_charpos_to_bytepos (b, 15000), 29999);
}

TEST_F (MarkerTest, KnownPairsAnswerAtOnce)
{
  two_byte_buffer (this, 20000);
  lisp_value m = build_marker (current_buffer, 12000, 23999);
  // A deliberately wrong byte position shows that the marker was used.
  XMARKER (m)->bytepos = 24001;
  EXPECT_EQ (buf_charpos_to_bytepos (current_buffer, 12000), 24001);
  // The true value goes back before any other conversion, since a later one could start from this
  // marker and inherit the error.
  XMARKER (m)->bytepos = 23999;
  // Point is now a known pair: character 7000 at byte 13999. Together with the end of the buffer
  // it is answered without a new landmark, so the explicit marker stays the only one on the chain.
  goto_char (7000);
  EXPECT_EQ (buf_charpos_to_bytepos (current_buffer, 7000), 13999);
  EXPECT_EQ (buf_bytepos_to_charpos (current_buffer, 13999), 7000);
  EXPECT_EQ (buf_bytepos_to_charpos (current_buffer, BUF_Z_BYTE (current_buffer)),
             BUF_Z (current_buffer));
  EXPECT_EQ (buffer_marker_count (current_buffer), 1);
}

// Random multibyte text of about NBYTES bytes: ASCII and two- to
// four-byte characters.
std::string
random_text (std::mt19937_64 &rng, size_t nbytes)
{
  static const int samples[] = { 0xE9, 0x3B1, 0x4E2D, 0x20AC, 0x1F600, 0x10348, 0x3FFF80 };
  std::string s;
  // The loop tests the size before appending, so the last character can run a few bytes past the
  // limit; the spare room covers that.
  s.reserve (nbytes + 8);
  while (s.size () < nbytes)
    {
      // One draw serves twice: the remainder by three picks ASCII about a third of the time, and
      // the bits above the low eight pick the character.
      uint64_t r = rng ();
      if (r % 3 == 0)
        s += char ('a' + (r >> 8) % 26);
      else
        s += form (samples[(r >> 8) % std::size (samples)]);
    }
  return s;
}

TEST_F (MarkerTest, ConversionsAgreeWithAWalkOfTenMegabytes)
{
  // A fixed seed keeps the generated text the same from run to run, so a failure can be repeated.
  std::mt19937_64 rng (42);
  insert_text (random_text (rng, 10 * 1024 * 1024));
  goto_char (BUF_Z (current_buffer) / 3);
  // Entry c - 1 holds the byte position of character c, including the end position. It is the
  // independent answer that the conversions are held against, and is valid only while the text is
  // not edited.
  std::vector<ptrdiff_t> bytes = walk_byte_positions (current_buffer);
  buffer *b = current_buffer;
  ptrdiff_t z = BUF_Z (b);
  std::uniform_int_distribution<ptrdiff_t> any (1, z);
  for (int i = 0; i < 100000; i++)
    {
      ptrdiff_t c = any (rng);
      ptrdiff_t byte = buf_charpos_to_bytepos (b, c);
      ASSERT_EQ (byte, bytes[c - 1]) << "character " << c;
      ptrdiff_t c2 = any (rng);
      ASSERT_EQ (buf_bytepos_to_charpos (b, bytes[c2 - 1]), c2) << "byte " << bytes[c2 - 1];
      ASSERT_EQ (buf_bytepos_to_charpos (b, byte), c);
    }
  // Landmarks stay bounded: one per 5000 characters at most on either side.
  EXPECT_LE (landmark_count (b->text), 2 * z / 5000 + 2);
  // The test makes no markers of its own, so whatever is on the chain must be a landmark.
  EXPECT_EQ (buffer_marker_count (b), landmark_count (b->text));
  EXPECT_TRUE (landmarks_consistent_p (b->text));
}

TEST_F (MarkerTest, EditsKeepMarkersAndLandmarksTrue)
{
  std::mt19937_64 rng (7);
  insert_text (random_text (rng, 300000));
  buffer *b = current_buffer;
  std::vector<lisp_value> user_markers;
  for (int i = 0; i < 20; i++)
    user_markers.push_back (build_marker (b, 1, 1));
  for (int round = 0; round < 100; round++)
    {
      for (int op = 0; op < 20; op++)
        {
          // Earlier operations change the length, so the range of valid positions is taken afresh
          // each time.
          ptrdiff_t z = BUF_Z (b);
          std::uniform_int_distribution<ptrdiff_t> any (1, z);
          switch (rng () % 4)
            {
            case 0:
              goto_char (any (rng));
              insert_text (random_text (rng, rng () % 3000));
              break;
            case 1:
              {
                ptrdiff_t from = any (rng);
                // The end is clamped to the end of the text. A start drawn at the very end gives
                // an empty deletion, which must do no harm either.
                del_range (from, std::min (z, from + ptrdiff_t (rng () % 4000)));
              }
              break;
            case 2:
              {
                lisp_value m = user_markers[rng () % user_markers.size ()];
                Fset_marker (m, make_fixnum (any (rng)), Qnil);
              }
              break;
            default:
              // These conversions are there for their side effect: they leave landmarks for later
              // insertions and deletions to adjust.
              for (int k = 0; k < 20; k++)
                buf_charpos_to_bytepos (b, any (rng));
              break;
            }
        }
      std::vector<ptrdiff_t> bytes = walk_byte_positions (b);
      ASSERT_EQ (ptrdiff_t (bytes.size ()), BUF_Z (b));
      ASSERT_TRUE (landmarks_consistent_p (b->text));
      // The chain holds the twenty user markers and the landmarks alike, so both kinds are
      // compared with the fresh walk.
      for (lisp_marker *m = b->text->markers; m; m = m->next)
        ASSERT_EQ (m->bytepos, bytes[m->charpos - 1]) << "round " << round;
      std::uniform_int_distribution<ptrdiff_t> any (1, BUF_Z (b));
      for (int k = 0; k < 200; k++)
        {
          ptrdiff_t c = any (rng);
          ASSERT_EQ (buf_charpos_to_bytepos (b, c), bytes[c - 1]) << "round " << round;
          ASSERT_EQ (buf_bytepos_to_charpos (b, bytes[c - 1]), c) << "round " << round;
        }
    }
}

TEST_F (MarkerTest, MultibyteConversionKeepsLandmarksTrue)
{
  std::mt19937_64 rng (3);
  insert_text (random_text (rng, 200000));
  buffer *b = current_buffer;
  std::uniform_int_distribution<ptrdiff_t> any (1, BUF_Z (b));
  for (int k = 0; k < 200; k++)
    buf_charpos_to_bytepos (b, any (rng));
  ASSERT_GT (landmark_count (b->text), 0);
  // In a unibyte buffer character and byte positions coincide, so each switch changes the pairs
  // that landmarks record. A landmark left with its old pair would mislead the conversions below.
  Fset_buffer_multibyte (Qnil);
  Fset_buffer_multibyte (Qt);
  std::vector<ptrdiff_t> bytes = walk_byte_positions (b);
  EXPECT_TRUE (landmarks_consistent_p (b->text));
  // Positions are drawn from the length after both switches rather than from the range set up
  // before them.
  std::uniform_int_distribution<ptrdiff_t> again (1, BUF_Z (b));
  for (int k = 0; k < 2000; k++)
    {
      ptrdiff_t c = again (rng);
      ASSERT_EQ (buf_charpos_to_bytepos (b, c), bytes[c - 1]);
    }
}

TEST_F (MarkerTest, CollectionUnchainsUnreferencedMarkers)
{
  two_byte_buffer (this, 20000);
  lisp_value kept = build_marker (current_buffer, 3, 5);
  lisp_value dropped = build_marker (current_buffer, 4, 7);
  // Character 15000 is 5001 characters from the end at 20001 and farther still from the markers
  // near the start, just enough to leave a landmark.
  buf_charpos_to_bytepos (current_buffer, 15000);   // leaves a landmark
  ASSERT_EQ (landmark_count (current_buffer->text), 1);

  // Mark every marker of every text but the two to be freed, as a
  // collection would, then sweep and clear the marks.
  lisp_marker *landmark = current_buffer->text->markers;
  // The code takes the head of the chain to be the landmark just made; this check stops the test
  // if the order is ever different.
  ASSERT_TRUE (landmark->landmark);
  // Markers of other live buffers need the mark too, or the sweep would treat them as
  // unreferenced.
  for (buffer *b : live_base_buffers ())
    for (lisp_marker *m = b->text->markers; m; m = m->next)
      if (m != XMARKER (dropped) && m != landmark)
        m->header.size |= ARRAY_MARK_FLAG;
  unchain_dead_markers ();
  // The mark is a bit in the header's size field, so it has to be removed again before the markers
  // go on being used.
  for (buffer *b : live_base_buffers ())
    for (lisp_marker *m = b->text->markers; m; m = m->next)
      m->header.size &= ~ARRAY_MARK_FLAG;

  EXPECT_EQ (buffer_marker_count (current_buffer), 1);
  EXPECT_EQ (XMARKER (kept)->buffer, current_buffer);
  EXPECT_EQ (landmark_count (current_buffer->text), 0);
  // Losing a landmark costs only time: the same position is found again by scanning, 2 * 15000 - 1
  // = 29999.
  EXPECT_EQ (buf_charpos_to_bytepos (current_buffer, 15000), 29999);
}

} // namespace
