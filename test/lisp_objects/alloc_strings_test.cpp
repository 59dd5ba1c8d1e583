// String constructors, where string data lives, pinning, resizing, and the
// string sweep with its compaction.

#include <string>
#include <vector>

#include "lisp_objects/alloc.h"
#include "lisp_test.h"

namespace {

bool
wrong_type_error_p (lisp_value err, lisp_value predicate)
{
  return CONSP (err) && EQ (XCAR (err), Qwrong_type_argument) && CONSP (XCDR (err))
         && EQ (XCAR (XCDR (err)), predicate);
}

// Mark every string that exists now, as a collection that finds them all
// reachable would.
void
mark_existing_strings (void)
{
  for (string_block *b = string_blocks; b; b = b->next)
    for (lisp_string &s : b->strings)
      if (s.data)
        set_string_marked (&s);
}

int
count_string_blocks (void)
{
  int n = 0;
  for (string_block *b = string_blocks; b; b = b->next)
    n++;
  return n;
}

}  // namespace

TEST (MakeString, MultibyteWhenTheBytesParseAsCharacters)
{
  struct
  {
    std::string bytes;
    bool multibyte;
    int64_t nchars;
  } cases[] = {
    { "\xc3\xa9", true, 1 },               // é
    { "\xe9", false, 1 },                  // a lone Latin-1 byte
    { "abc", false, 3 },                   // ASCII alone stays unibyte
    { "a\xc3\xa9z", true, 3 },
    { "\xc0\x80", false, 2 },              // C0 leads no new text: two raw bytes
    { "\xf8\x88\x80\x80\x80", true, 1 },   // 0x200000, five bytes
    { "\xe0\x80\x80", false, 3 },          // overlong
    { "\xc3\xa9\xff", false, 3 },          // one invalid byte spoils it
    { "\xf0\x9f\x98\x80", true, 1 },       // U+1F600
    // Long ASCII runs are passed over many bytes at a time: what follows
    // them, or its absence, still decides.
    { std::string (100, 'x'), false, 100 },
    { std::string (70, 'a') + "\xc3\xa9", true, 71 },
    { std::string (17, 'a') + "\xe0\x80\x80" + std::string (9, 'b'), false, 29 },
    { std::string (40, 'a') + "\xc3\xa9" + std::string (30, 'b') + "\xff", false, 73 },
  };
  for (auto &c : cases)
    {
      lisp_value s = make_string (c.bytes.data (), c.bytes.size ());
      EXPECT_EQ (STRING_MULTIBYTE (s), c.multibyte) << c.bytes;
      EXPECT_EQ (SCHARS (s), c.nchars) << c.bytes;
      EXPECT_EQ (bytes_of (s), c.bytes);
      EXPECT_EQ (SDATA (s)[SBYTES (s)], 0);
    }
  EXPECT_EQ (make_string ("", 0), empty_unibyte_string);
  EXPECT_EQ (make_multibyte_string ("", 0, 0), empty_multibyte_string);
  EXPECT_FALSE (STRING_MULTIBYTE (make_string_from_bytes ("ab", 2, 2)));
  EXPECT_EQ (make_string_from_bytes ("", 0, 0), empty_unibyte_string);
  EXPECT_TRUE (STRING_MULTIBYTE (make_string_from_bytes ("\xc3\xa9", 1, 2)));
  lisp_value spec = make_specified_string ("\xc3\xa9\xc3\xa9", -1, 4, true);
  EXPECT_EQ (SCHARS (spec), 2);
  EXPECT_FALSE (STRING_MULTIBYTE (make_specified_string ("\xc3\xa9", -1, 2, false)));

  char buf[64];
  lisp_value f = make_formatted_string (buf, "%d-%s", 42, "\xc3\xa9");
  EXPECT_EQ (bytes_of (f), "42-\xc3\xa9");
  EXPECT_TRUE (STRING_MULTIBYTE (f));
}

TEST (MakeString, ChargesAndCounts)
{
  int64_t budget = consing_until_gc;
  intmax_t strings = strings_consed, chars = string_chars_consed;
  lisp_value s = make_unibyte_string ("0123456789", 10);
  EXPECT_EQ (budget - consing_until_gc, 32 + 24);   // header and sdata
  EXPECT_EQ (strings_consed - strings, 1);
  EXPECT_EQ (string_chars_consed - chars, 10);
  EXPECT_EQ (XSTRING (s)->nbytes, -1);
  EXPECT_EQ (live_object_at (XSTRING (s), false), s);
}

TEST (MakeString, DataPlacementBySize)
{
  struct
  {
    int64_t nbytes;
    string_data_place where;
  } cases[] = {
    { 1, string_data_place::sblock },
    { 1024, string_data_place::sblock },
    { 1025, string_data_place::large_sblock },
    { 100000, string_data_place::large_sblock },
  };
  for (auto &c : cases)
    {
      lisp_value s = make_uninit_string (c.nbytes);
      EXPECT_EQ (string_data_place_of (s), c.where) << c.nbytes;
      EXPECT_EQ (sdata_of (SDATA (s))->string, XSTRING (s));
    }
  EXPECT_EQ (string_data_place_of (build_pure_c_string ("lit")), string_data_place::none);
}

TEST (MakeStringPrimitive, Table)
{
  struct
  {
    intmax_t length, init;
    bool multibyte_arg;
    std::string bytes;
    bool multibyte;
  } cases[] = {
    { 3, 'a', false, "aaa", false },
    { 3, 'a', true, "aaa", true },
    { 3, 233, false, "\xc3\xa9\xc3\xa9\xc3\xa9", true },
    { 2, 0x3FFF00 + 0xC1, false, "\xc1\x81\xc1\x81", true },   // raw byte 0xC1
    { 3, 0, false, std::string (3, '\0'), false },
    { 2, 0, true, std::string (2, '\0'), true },
    { 5, 0x1F600, false, std::string ("\xf0\x9f\x98\x80").append ("\xf0\x9f\x98\x80")
                                .append ("\xf0\x9f\x98\x80\xf0\x9f\x98\x80")
                                .append ("\xf0\x9f\x98\x80"), true },
  };
  for (auto &c : cases)
    {
      lisp_value s = Fmake_string (make_fixnum (c.length), make_fixnum (c.init),
                                   c.multibyte_arg ? Qt : Qnil);
      EXPECT_EQ (bytes_of (s), c.bytes) << c.init;
      EXPECT_EQ (STRING_MULTIBYTE (s), c.multibyte) << c.init;
      EXPECT_EQ (SCHARS (s), c.length);
    }
  EXPECT_EQ (Fmake_string (make_fixnum (0), make_fixnum ('a'), Qnil), empty_unibyte_string);
  EXPECT_EQ (Fmake_string (make_fixnum (0), make_fixnum ('a'), Qt), empty_multibyte_string);

  // The doubling fill over a length that is not a power of two.
  lisp_value big = Fmake_string (make_fixnum (1001), make_fixnum (0x3042), Qnil);
  ASSERT_EQ (SBYTES (big), 3003);
  for (int64_t i = 0; i < 3003; i += 3)
    ASSERT_EQ (std::string (SSDATA (big) + i, 3), "\xe3\x81\x82") << i;

  EXPECT_TRUE (wrong_type_error_p (catch_signal ([] {
    Fmake_string (make_fixnum (-1), make_fixnum ('a'), Qnil);
  }), Qwholenump));
  EXPECT_TRUE (wrong_type_error_p (catch_signal ([] {
    Fmake_string (make_fixnum (1), make_fixnum (MAX_CHAR + 1), Qnil);
  }), Qcharacterp));
  EXPECT_TRUE (wrong_type_error_p (catch_signal ([] {
    Fmake_string (make_fixnum (1), make_fixnum (-1), Qnil);
  }), Qcharacterp));
}

TEST (PinString, MovesSmallHeapDataOnce)
{
  lisp_value s = make_unibyte_string ("byte code", 9);
  unsigned char *old = SDATA (s);
  pin_string (s);
  EXPECT_EQ (XSTRING (s)->nbytes, -3);
  EXPECT_EQ (SBYTES (s), 9);
  EXPECT_EQ (bytes_of (s), "byte code");
  EXPECT_NE (SDATA (s), old);
  EXPECT_EQ (sdata_of (old)->string, nullptr);   // the old data is free
  EXPECT_EQ (string_data_place_of (s), string_data_place::large_sblock);

  unsigned char *pinned = SDATA (s);
  pin_string (s);
  EXPECT_EQ (SDATA (s), pinned);

  // A literal is never moved: only its kind changes.
  lisp_value lit = make_pure_c_string ("literal", 7);
  const unsigned char *lit_data = SDATA (lit);
  pin_string (lit);
  EXPECT_EQ (SDATA (lit), lit_data);
  EXPECT_EQ (XSTRING (lit)->nbytes, -3);

  // Large data already has a block of its own.
  lisp_value big = make_uninit_string (2000);
  unsigned char *big_data = SDATA (big);
  pin_string (big);
  EXPECT_EQ (SDATA (big), big_data);
}

TEST (ResizeStringData, InPlaceWhenTheSdataSizeIsKept)
{
  // 6 bytes and 7 bytes both take a 16-byte sdata; 8 bytes take 24.
  lisp_value s6 = make_multibyte_string ("abcdef", 6, 6);
  unsigned char *data = SDATA (s6);
  unsigned char *at = resize_string_data (s6, 2, 1, 2);
  EXPECT_EQ (SDATA (s6), data);
  EXPECT_EQ (at, data + 2);
  at[0] = 0xc3;
  at[1] = 0xa9;
  EXPECT_EQ (bytes_of (s6), "ab\xc3\xa9" "def");
  EXPECT_EQ (SDATA (s6)[7], 0);

  lisp_value s7 = make_multibyte_string ("abcdefg", 7, 7);
  unsigned char *old = SDATA (s7);
  at = resize_string_data (s7, 6, 1, 2);
  EXPECT_NE (SDATA (s7), old);
  EXPECT_EQ (sdata_of (old)->string, nullptr);
  at[0] = 0xc3;
  at[1] = 0xa9;
  EXPECT_EQ (bytes_of (s7), "abcdef\xc3\xa9");
  EXPECT_EQ (SDATA (s7)[8], 0);

  // Shrinking a character back.
  at = resize_string_data (s7, 6, 2, 1);
  *at = 'z';
  EXPECT_EQ (bytes_of (s7), "abcdefz");
}

TEST (ResizeStringData, DataOutsideTheHeapIsCopiedNotFreed)
{
  // Pure bytes have no sdata before them: they must neither be marked free
  // nor grown in place.
  lisp_value s = make_pure_string ("abcdef", 6, 6, true);
  unsigned char *pure_data = SDATA (s);
  unsigned char before[16];
  memcpy (before, pure_data - 8, 16);
  // 6 and 7 bytes would fit one sdata, were there one.
  unsigned char *at = resize_string_data (s, 0, 1, 2);
  memcpy (at, "\xc3\xa9", 2);
  EXPECT_EQ (bytes_of (s), "\xc3\xa9" "bcdef");
  EXPECT_FALSE (PURE_P (SDATA (s)));
  EXPECT_EQ (memcmp (before, pure_data - 8, 16), 0);
}

TEST (SweepStrings, KeepsMarkedStringsAndCompactsTheRest)
{
  const int64_t sizes[] = { 1, 7, 8, 15, 100, 1024, 1025, 3000, 40 };
  struct test_string
  {
    lisp_value s;
    std::string bytes;
    bool keep, pinned;
  };
  std::vector<test_string> strings;
  for (int i = 0; i < 400; i++)
    {
      int64_t n = sizes[i % 9];
      std::string bytes;
      for (int64_t j = 0; j < n; j++)
        bytes.push_back (char ('A' + (i * 7 + j) % 26));
      lisp_value s = make_unibyte_string (bytes.data (), n);
      bool pinned = i % 17 == 0;
      if (pinned)
        pin_string (s);
      strings.push_back ({ s, bytes, i % 3 == 0, pinned });
    }

  mark_existing_strings ();
  std::vector<unsigned char *> old_data;
  for (auto &t : strings)
    {
      if (!t.keep)
        XSTRING (t.s)->nchars &= ~ARRAY_MARK_FLAG;
      old_data.push_back (SDATA (t.s));
    }

  sweep_strings ();

  int moved = 0;
  for (size_t i = 0; i < strings.size (); i++)
    {
      auto &t = strings[i];
      lisp_string *s = XSTRING (t.s);
      if (!t.keep)
        {
          EXPECT_EQ (s->data, nullptr);
          continue;
        }
      ASSERT_NE (s->data, nullptr);
      EXPECT_FALSE (string_marked_p (s));
      ASSERT_EQ (bytes_of (t.s), t.bytes) << i;
      EXPECT_EQ (SDATA (t.s)[SBYTES (t.s)], 0);
      bool large = t.pinned || t.bytes.size () > 1024;
      EXPECT_EQ (string_data_place_of (t.s),
                 large ? string_data_place::large_sblock : string_data_place::sblock);
      // Large and pinned data never moves.
      if (large)
        {
          EXPECT_EQ (SDATA (t.s), old_data[i]);
        }
      moved += SDATA (t.s) != old_data[i];
    }
  EXPECT_GT (moved, 0);

  // After compaction every sdata in the chain is live and owned, back to
  // back up to the free pointer of the last sblock, which is current.
  int64_t live_small = 0;
  sblock *last = nullptr;
  for (sblock *b = oldest_sblock; b; b = b->next)
    {
      last = b;
      for (unsigned char *p = sblock_data (b); p < b->next_free;)
        {
          auto *d = reinterpret_cast<sdata *> (p);
          ASSERT_NE (d->string, nullptr);
          ASSERT_EQ (d->string->data, sdata_data (d));
          p += sdata_size (STRING_BYTES (d->string));
          live_small++;
        }
    }
  EXPECT_EQ (last, current_sblock);
  for (sblock *b = large_sblocks; b; b = b->next)
    EXPECT_NE (reinterpret_cast<sdata *> (sblock_data (b))->string, nullptr);

  // The statistics agree with the headers.
  int64_t live = 0, free_headers = 0;
  for (string_block *b = string_blocks; b; b = b->next)
    for (lisp_string &s : b->strings)
      (s.data ? live : free_headers)++;
  EXPECT_EQ (gcstat.total_strings, live);
  EXPECT_EQ (gcstat.total_free_strings, free_headers);
  int64_t listed = 0;
  for (lisp_string *s = string_free_list; s;
       s = *reinterpret_cast<lisp_string **> (&s->nchars))
    listed++;
  EXPECT_EQ (listed, free_headers);
  EXPECT_LE (live_small, live);

  // Freed headers are reused by the next strings.
  lisp_value again = make_unibyte_string ("again", 5);
  EXPECT_EQ (bytes_of (again), "again");
}

TEST (SweepStringsDeathTest, EverythingDeadKeepsWhatTheCycleUsedThenTwoHeaderBlocks)
{
  // A child in which no string survives: the headers that the cycle made
  // are kept for the next one; after a cycle that made none, only the two
  // newest header blocks and the oldest sblock, empty, remain.
  EXPECT_EXIT (
    {
      for (int i = 0; i < 200; i++)
        make_unibyte_string ("dead string", 11);
      make_uninit_string (5000);
      if (count_string_blocks () < 4)
        exit (2);
      sweep_strings ();
      if (gcstat.total_strings != 0 || gcstat.total_free_strings < 201)
        exit (3);
      sweep_strings ();
      if (count_string_blocks () != 2)
        exit (3);
      if (gcstat.total_strings != 0 || gcstat.total_free_strings != 62)
        exit (4);
      if (!oldest_sblock || oldest_sblock != current_sblock || oldest_sblock->next
          || oldest_sblock->next_free != sblock_data (oldest_sblock))
        exit (5);
      if (large_sblocks)
        exit (6);
      exit (0);
    },
    testing::ExitedWithCode (0), "");
}
