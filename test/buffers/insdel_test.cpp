// Insertion, deletion and replacement against a plain string model;
// modification ticks; undo truncation; region caches.

#include <random>

#include "buffer_test_util.h"
#include "buffers/region_cache.h"
#include "mappings.h"

namespace {

using InsdelTest = BufferTest;

lisp_value
eval_text (const char *text)
{
  return Feval (Fcar (Fread_from_string (str (text), Qnil, Qnil)), Qt);
}

TEST_F (InsdelTest, ModiffGrowsByTheBitLengthOfTheChange)
{
  struct { const char *text; modiff_count added; } cases[] = {
    { "a", 1 }, { "abc", 2 }, { "12345678", 4 }, { "1234567", 3 },
  };
  for (auto &c : cases)
    {
      modiff_count before = MODIFF ();
      insert_string (c.text);
      EXPECT_EQ (MODIFF () - before, c.added) << c.text;
      EXPECT_EQ (current_buffer->text->chars_modiff, MODIFF ());
    }
  modiff_count before = MODIFF ();
  del_range_2 (3, 3, 3, 3, false);
  EXPECT_EQ (MODIFF () - before, 1);
}

// Edits at random places, in both forms of text, with markers of both
// insertion types, must agree with a string model of characters.
TEST_F (InsdelTest, RandomEditsFollowTheModel)
{
  const int chars[] = { 'a', 'z', '\n', 0xE9, 0x20AC, 0x1F600, 0x3FFFE9 };
  for (bool multibyte : { true, false })
    {
      Fset_buffer (make ("random"));
      if (!multibyte)
        Fset_buffer_multibyte (Qnil);
      std::mt19937 rng (multibyte ? 7 : 11);
      std::vector<int> model;
      std::vector<lisp_value> markers;
      std::vector<ptrdiff_t> marker_model;
      std::vector<bool> marker_type;
      auto pick = [&] (ptrdiff_t n) { return ptrdiff_t (rng () % (n + 1)); };
      auto encode = [&] (const std::vector<int> &cs) {
        std::string s;
        for (int c : cs)
          s += multibyte ? form (c) : std::string (1, char (c & 0xFF));
        return s;
      };
      for (int step = 0; step < 3000; step++)
        {
          ptrdiff_t z = model.size ();
          int op = rng () % 4;
          if (op == 0 || z == 0)
            {
              ptrdiff_t at = pick (z), n = 1 + rng () % 5;
              std::vector<int> cs;
              for (ptrdiff_t i = 0; i < n; i++)
                {
                  int c = chars[rng () % std::size (chars)];
                  cs.push_back (multibyte ? c : c & 0xFF);
                }
              goto_char (at + 1);
              std::string s = encode (cs);
              insert (s.data (), s.size ());
              model.insert (model.begin () + at, cs.begin (), cs.end ());
              for (size_t m = 0; m < markers.size (); m++)
                if (marker_model[m] > at + 1 || (marker_model[m] == at + 1 && marker_type[m]))
                  marker_model[m] += n;
            }
          else if (op == 1)
            {
              ptrdiff_t a = pick (z), b = pick (z);
              if (a > b)
                std::swap (a, b);
              del_range (a + 1, b + 1);
              model.erase (model.begin () + a, model.begin () + b);
              for (auto &mp : marker_model)
                mp = mp > b + 1 ? mp - (b - a) : mp > a + 1 ? a + 1 : mp;
            }
          else if (op == 2)
            {
              ptrdiff_t a = pick (z), b = pick (z);
              if (a > b)
                std::swap (a, b);
              std::vector<int> cs (rng () % 4, multibyte ? 0x20AC : 'q');
              std::string s = encode (cs);
              lisp_value news = multibyte ? make_multibyte_string (s.data (), cs.size (), s.size ())
                                          : make_unibyte_string (s.data (), s.size ());
              replace_range (a + 1, b + 1, news, true, false, true, false, false);
              model.erase (model.begin () + a, model.begin () + b);
              model.insert (model.begin () + a, cs.begin (), cs.end ());
              ptrdiff_t d = ptrdiff_t (cs.size ()) - (b - a);
              for (auto &mp : marker_model)
                mp = mp >= b + 1 ? mp + d : mp > a + 1 ? a + 1 : mp;
            }
          else if (markers.size () < 20)
            {
              ptrdiff_t at = 1 + pick (z);
              bool type = rng () % 2;
              markers.push_back (Fcopy_marker (make_fixnum (at), type ? Qt : Qnil));
              marker_model.push_back (at);
              marker_type.push_back (type);
            }
          ASSERT_EQ (text_of (current_buffer), encode (model)) << "step " << step;
          for (size_t m = 0; m < markers.size (); m++)
            {
              ASSERT_EQ (XMARKER (markers[m])->charpos, marker_model[m]) << "step " << step;
              ASSERT_EQ (XMARKER (markers[m])->bytepos,
                         CHAR_TO_BYTE (marker_model[m])) << "step " << step;
            }
        }
    }
}

// Sizes: boundary 16, insertion 32, deletion of 10 characters 73.
TEST_F (InsdelTest, TruncationKeepsGroupsWithinTheLimits)
{
  eval_text ("(progn (setq undo-limit 100 undo-strong-limit 150)"
             " (setq buffer-undo-list (list nil '(1 . 2) nil (cons \"0123456789\" 3)"
             " nil '(5 . 6))))");
  truncate_undo_list (current_buffer);
  EXPECT_TRUE (!NILP (Fequal (current_buffer->undo_list,
                              eval_text ("'(nil (1 . 2) nil (\"0123456789\" . 3))"))));
  eval_text ("(setq undo-limit 160000 undo-strong-limit 240000)");
}

// Inside a collection the outer-limit function only waits; it runs, and
// its errors surface, after the collection.
TEST_F (InsdelTest, OuterLimitFunctionWaitsForTheCollection)
{
  eval_text ("(progn (defvar outer-seen nil) (setq undo-outer-limit 10)"
             " (setq undo-outer-limit-function"
             "   (function (lambda (size) (setq outer-seen size) (signal (quote error) (list \"stop\")))))"
             " (setq buffer-undo-list (list '(1 . 2) '(3 . 4))))");
  truncate_undo_list (current_buffer, true);
  EXPECT_TRUE (NILP (eval_text ("outer-seen")));
  lisp_value err = catch_signal ([] { run_pending_undo_outer_limit_calls (); });
  EXPECT_TRUE (signalled (err, Qerror)) << SSDATA (Fprin1_to_string (err, Qnil, Qnil));
  EXPECT_TRUE (EQ (eval_text ("outer-seen"), make_fixnum (64)));
  eval_text ("(setq undo-outer-limit 24000000 undo-outer-limit-function nil)");
}

TEST_F (InsdelTest, RegionCacheKnowsAndRebases)
{
  insert_text (std::string (100, 'x'));
  region_cache *c = new_region_cache ();
  know_region_cache (current_buffer, c, 10, 20);
  ptrdiff_t next = 0;
  EXPECT_EQ (region_cache_forward (current_buffer, c, 15, &next), 1);
  EXPECT_EQ (next, 20);
  EXPECT_EQ (region_cache_forward (current_buffer, c, 5, &next), 0);
  EXPECT_EQ (next, 10);
  EXPECT_EQ (region_cache_backward (current_buffer, c, 20, &next), 1);
  EXPECT_EQ (next, 10);
  current_buffer->newline_cache = c;
  goto_char (50);
  insert_string ("12345");
  EXPECT_EQ (region_cache_forward (current_buffer, c, 15, &next), 1);
  EXPECT_EQ (next, 20);
  EXPECT_EQ (region_cache_buffer_end (c), 106);
  // A pure deletion inside the known stretch leaves nothing unscanned:
  // the stretch closes up around it.
  del_range (12, 14);
  EXPECT_EQ (region_cache_forward (current_buffer, c, 10, &next), 1);
  EXPECT_EQ (next, 18);
  // An insertion makes its new text unscanned.
  goto_char (15);
  insert_string ("ab");
  EXPECT_EQ (region_cache_forward (current_buffer, c, 10, &next), 1);
  EXPECT_EQ (next, 15);
  EXPECT_EQ (region_cache_forward (current_buffer, c, 15, &next), 0);
  EXPECT_EQ (next, 17);
  EXPECT_EQ (region_cache_forward (current_buffer, c, 17, &next), 1);
  EXPECT_EQ (next, 20);
}

// Unibyte text copied into the multibyte form: ASCII as it is, each byte
// of 0x80 or more as its raw-byte character, wherever it falls among the
// words that ASCII is copied in.
TEST_F (InsdelTest, CopyTextToMultibyteConvertsEveryHighByte)
{
  for (size_t len = 0; len <= 19; len++)
    for (size_t high = 0; high <= len; high++)
      {
        std::string in (len, 'q');
        if (high < len)
          in[high] = char (0x80 + high);
        if (len > 2)
          in[len - 1] = char (0xFF);
        std::string want;
        for (unsigned char c : in)
          want += c < 0x80 ? std::string (1, char (c)) : form (BYTE8_TO_CHAR (c));
        std::string out (2 * len + 1, '\0');
        auto *from = reinterpret_cast<const unsigned char *> (in.data ());
        ptrdiff_t n = copy_text (from, reinterpret_cast<unsigned char *> (out.data ()),
                                 len, false, true);
        EXPECT_EQ (out.substr (0, n), want) << "length " << len << ", high byte at " << high;
        EXPECT_EQ (count_size_as_multibyte (from, len), ptrdiff_t (want.size ()))
          << "length " << len << ", high byte at " << high;
      }
}

// Text that grows past a few megabytes, by insertions at its end and in
// its middle, keeps every byte; its storage stays one mapping, so that
// growing it never copies it; and each growth of the gap is a fair share
// of the text, so that many small insertions copy it a bounded number of
// times.  Swapping it with a small buffer's text and killing both gives
// each storage back the way it was taken.
TEST_F (InsdelTest, LargeTextGrowsInOneMappingAndKeepsItsBytes)
{
  std::string model;
  std::string chunk (64 * 1024, ' ');
  for (int i = 0; model.size () < (size_t (5) << 20); i++)
    {
      for (size_t j = 0; j < chunk.size (); j++)
        chunk[j] = char ('a' + (i + j) % 26);
      ptrdiff_t at = i % 3 == 0 ? ptrdiff_t (model.size ()) / 2 : ptrdiff_t (model.size ());
      goto_char (at + 1);
      insert_text (chunk);
      model.insert (size_t (at), chunk);
    }
  ASSERT_EQ (text_of (current_buffer), model);
  buffer_text *t = current_buffer->text;
  uintptr_t from = reinterpret_cast<uintptr_t> (t->beg);
  EXPECT_EQ (mappings_overlapping (from, from + (t->z_byte - 1) + t->gap_size + 1), 1);

  ptrdiff_t gap = t->gap_size;
  make_gap (gap + 1);
  EXPECT_GE (t->gap_size - gap, (t->z - 1) / 8);
  EXPECT_EQ (text_of (current_buffer), model);

  lisp_value big = Fcurrent_buffer ();
  lisp_value small = make ("small");
  Fset_buffer (small);
  insert_text ("tiny");
  Fbuffer_swap_text (big);
  EXPECT_EQ (text_of (XBUFFER (small)), model);
  EXPECT_EQ (text_of (XBUFFER (big)), "tiny");
  Fkill_buffer (small);
  Fkill_buffer (big);
}

}  // namespace
