// The legacy codecs through the driver and their detectors, called
// directly on conversion records: streams cut between calls, and the
// categories each detector finds or excludes.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lisp_test.h"
#include "characters/character.h"
#include "coding_systems/coding.h"
#include "coding_systems/coding_internal.h"
#include "coding_priority_guard.h"

namespace {

// A record set up for NAME whose source is BYTES (unibyte).
struct record
{
  coding_system c {};
  std::string bytes;

  record (const char *name, const std::string &src, bool last_block)
    : bytes (src)
  {
    setup_coding_system (intern (name), &c);
    point_at (src, last_block);
  }

  void point_at (const std::string &src, bool last_block)
  {
    bytes = src;
    c.source = reinterpret_cast<const unsigned char *> (bytes.data ());
    c.src_bytes = c.src_chars = ptrdiff_t (bytes.size ());
    c.src_multibyte = false;
    c.src_object = Qnil;
    c.head_ascii = -1;
    c.charset_runs = nullptr;
    c.mode = (c.mode & ~CODING_MODE_LAST_BLOCK) | (last_block ? CODING_MODE_LAST_BLOCK : 0);
  }

  // Decode the source into a multibyte native area; the characters.
  std::vector<int> decode ()
  {
    c.dst_multibyte = true;
    c.dst_bytes = 16;
    c.destination = static_cast<unsigned char *> (xmalloc (c.dst_bytes));
    decode_coding (&c);
    std::vector<int> chars;
    for (const unsigned char *p = c.destination, *end = p + c.produced; p < end;)
      {
        int len;
        chars.push_back (string_char (p, &len));
        p += len;
      }
    xfree (c.destination);
    c.destination = nullptr;
    return chars;
  }

  coding_detect_masks detect (bool (*detector) (coding_system *, coding_detect_masks *),
                              bool *result = nullptr)
  {
    coding_detect_masks m {};
    bool r = detector (&c, &m);
    if (result)
      *result = r;
    return m;
  }
};

std::vector<int>
chars_of (const std::string &s)
{
  return std::vector<int> (s.begin (), s.end ());
}

constexpr int bit (int category) { return 1 << category; }

// A composition of fifteen characters is still open when the first block
// ends; it comes back in front of the second, whose charbuf is small.
TEST (LegacyCodecs, OpenCompositionCarriedToTheNextCall)
{
  std::string letters = "abcdefghijklmno";
  record r ("iso-2022-jp-unix", "\x1b" "0" + letters, false);
  EXPECT_TRUE (r.decode ().empty ());
  EXPECT_EQ (r.c.spec.iso_2022.cmp.state, 1);
  EXPECT_EQ (r.c.spec.iso_2022.cmp.length, 20);
  r.point_at ("\x1b" "1z", false);
  EXPECT_EQ (r.decode (), chars_of (letters + "z"));
  EXPECT_EQ (r.c.spec.iso_2022.cmp.state, 0);

  // The same cut in the old internal form's new-form composition.
  record k ("tolva-kesh-unix", "\x80\xf2\xa4\xa3" "A", false);
  EXPECT_TRUE (k.decode ().empty ());
  k.point_at ("BC", true);
  EXPECT_EQ (k.decode (), chars_of ("ABC"));

  // Given back as its sequence when the text ends inside it.
  record g ("iso-2022-jp-unix", "\x1b" "0xy", true);
  EXPECT_EQ (g.decode (), chars_of ("\x1b" "0xy"));

  // An embedded UTF-8 segment or an extended segment ends an open
  // composition, which comes back as text before it.
  record u ("iso-2022-jp-unix", "\x1b" "0xy\x1b%GA\x1b%@B", true);
  EXPECT_EQ (u.decode (), chars_of ("\x1b" "0xy\x1b%GA\x1b%@B"));
  record e ("iso-2022-jp-unix", std::string ("\x1b" "0xy\x1b%/1\x80\x81" "A" "B"), true);
  std::vector<int> want = chars_of ("\x1b" "0xy\x1b%/1");
  want.insert (want.end (), { BYTE8_TO_CHAR (0x80), BYTE8_TO_CHAR (0x81), 'A', 'B' });
  EXPECT_EQ (e.decode (), want);
}

// A two-byte character cut after its first byte waits for the next call.
TEST (LegacyCodecs, CutCharacterStaysUnconsumed)
{
  struct { const char *name; const char *bytes; } cases[] = {
    { "big5-unix", "a\xa4" }, { "shift_jis-unix", "a\x88" }, { "euc-kr-unix", "a\xb0" },
  };
  for (const auto &[name, bytes] : cases)
    {
      int lead = static_cast<unsigned char> (bytes[1]);
      record r (name, bytes, false);
      EXPECT_EQ (r.decode (), chars_of ("a")) << name;
      EXPECT_EQ (r.c.result, coding_result_code::insufficient_source) << name;
      EXPECT_EQ (r.c.carryover_bytes, 1) << name;
      record last (name, bytes, true);
      EXPECT_EQ (last.decode (), (std::vector<int> { 'a', BYTE8_TO_CHAR (lead) })) << name;
    }
}

TEST (LegacyCodecs, Iso2022Detection)
{
  constexpr int iso7 = bit (coding_category_iso_7), tight = bit (coding_category_iso_7_tight);
  constexpr int iso81 = bit (coding_category_iso_8_1), iso82 = bit (coding_category_iso_8_2);
  constexpr int all = iso7 | tight | iso81 | iso82 | bit (coding_category_iso_7_else)
                      | bit (coding_category_iso_8_else);
  bool result;

  // iso-2022-jp holds the tight 7-bit category and may use JIS X 0208.
  record r ("iso-2022-jp", "\x1b$B0!\x1b(BA\n", true);
  coding_detect_masks m = r.detect (detect_coding_iso_2022, &result);
  EXPECT_TRUE (result);
  EXPECT_EQ (m.examined, all);
  EXPECT_TRUE (m.found & tight);
  EXPECT_TRUE (m.excluded & (iso81 | iso82));

  // EUC: an even run of graphic bytes fits both 8-bit categories; an odd
  // run followed by more text excludes the two-byte one.
  record e ("iso-2022-jp", "a\xb0\xa1", true);
  m = e.detect (detect_coding_iso_2022);
  EXPECT_EQ (m.found & (iso81 | iso82), iso81 | iso82);
  EXPECT_TRUE (m.excluded & (iso7 | tight));
  record odd ("iso-2022-jp", "\xa1\xa1\xa1" "a", true);
  m = odd.detect (detect_coding_iso_2022);
  EXPECT_TRUE (m.excluded & iso82);
  EXPECT_TRUE (m.found & iso81);

  // A C1 byte that latin-extra-code-table does not list excludes them all.
  record c1 ("iso-2022-jp", "a\x85", true);
  m = c1.detect (detect_coding_iso_2022, &result);
  EXPECT_FALSE (result);
  EXPECT_EQ (m.excluded, all);
}

TEST (LegacyCodecs, TwoByteDetection)
{
  bool result;
  record s ("shift_jis", "\x88\x9f\xb1", true);
  coding_detect_masks m = s.detect (detect_coding_sjis, &result);
  EXPECT_TRUE (result);
  EXPECT_EQ (m.found, bit (coding_category_sjis));
  record bad ("shift_jis", "a\x80", true);
  m = bad.detect (detect_coding_sjis, &result);
  EXPECT_FALSE (result);
  EXPECT_EQ (m.excluded, bit (coding_category_sjis));
  record cut ("shift_jis", "\x88", true);
  EXPECT_EQ (cut.detect (detect_coding_sjis).excluded, bit (coding_category_sjis));

  record b ("big5", "\xa4\x40", true);
  EXPECT_EQ (b.detect (detect_coding_big5).found, bit (coding_category_big5));
  // A bad trail byte gives up without a verdict; a bad lead byte excludes.
  record trail ("big5", "\xa4\x30", true);
  m = trail.detect (detect_coding_big5, &result);
  EXPECT_FALSE (result);
  EXPECT_EQ (m.found | m.excluded, 0);
  record lead ("big5", "\x90", true);
  EXPECT_EQ (lead.detect (detect_coding_big5).excluded, bit (coding_category_big5));
}

TEST (LegacyCodecs, CharsetAndOldFormDetection)
{
  coding_priority_guard priorities;
  lisp_value args[] = { intern ("iso-8859-2") };
  Fset_coding_system_priority (1, args);
  constexpr int cs = bit (coding_category_charset);
  record latin ("iso-8859-2", "a\xe9", true);
  EXPECT_EQ (latin.detect (detect_coding_charset).found, cs);
  record c1 ("iso-8859-2", "a\x85", true);
  EXPECT_EQ (c1.detect (detect_coding_charset).excluded, cs);
  specpdl_ref count = SPECPDL_INDEX ();
  specbind (intern ("latin-extra-code-table"), make_vector (256, Qt));
  record listed ("iso-8859-2", "a\x85", true);
  EXPECT_EQ (listed.detect (detect_coding_charset).found, cs);
  unbind_to (count, Qnil);

  constexpr int kesh = bit (coding_category_tolva_kesh);
  struct { const char *bytes; bool excluded; } cases[] = {
    { "\x80\xa0\xa0\xa0" "A", true },      // a composition needs four bytes after 0x80
    { "\x80\xa0\xa0\xa0\xa0" "A", false },
    { "a\x1b(B", true },
    { "\x9a\xa0\xc1", false },         // a private charset: its id, then its byte
    { "\x9a\xa0" "A", true },
  };
  for (const auto &k : cases)
    {
      record r ("tolva-kesh", k.bytes, true);
      coding_detect_masks m = r.detect (detect_coding_tolva_kesh);
      EXPECT_EQ ((m.excluded & kesh) != 0, k.excluded) << k.bytes;
    }
}

// A charset given a leading code after the old-form coding system was
// defined is safe for it once a record is set up again.
TEST (LegacyCodecs, OldFormSafeCharsetsFollowTheRegistry)
{
  lisp_value space = make_vector (8, make_fixnum (0));
  ASET (space, 1, make_fixnum (127));
  lisp_value args[] = { intern ("late-kesh"), make_fixnum (1), space, Qnil, Qnil, Qnil, Qnil,
                        make_fixnum (0x83), Qnil, Qnil, Qnil, make_fixnum (0x300400), Qnil,
                        Qnil, Qnil, Qnil, Qnil };
  Fdefine_charset_internal (std::size (args), args);
  int id = int (XFIXNUM (Fcharset_id_internal (intern ("late-kesh"))));
  record r ("tolva-kesh", "", true);
  lisp_value safe = AREF (coding_id_attrs (r.c.id), coding_attr_safe_charsets);
  ASSERT_TRUE (STRINGP (safe));
  ASSERT_GT (SBYTES (safe), id);
  EXPECT_EQ (SREF (safe, id), 0);
  record e ("tolva-kesh-unix", "\x83\xc1", true);
  EXPECT_EQ (e.decode (), (std::vector<int> { 0x300441 }));
}

}  // namespace
