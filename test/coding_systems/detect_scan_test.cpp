// Detection passes over ASCII runs and a multibyte source's characters in
// bulk: every detector, the candidate list and the choice before decoding
// must come out as the byte-by-byte scans make them, on texts whose
// deciding bytes lie after long runs, at the very end, or around the
// sixteen-byte steps of the bulk scan.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lisp_test.h"
#include "characters/character.h"
#include "coding_systems/coding.h"
#include "coding_systems/coding_internal.h"
#include "coding_priority_guard.h"

namespace {

// A source: its bytes, and whether they are the multibyte form.
struct source
{
  std::string label;
  std::string bytes;
  bool multibyte;

  ptrdiff_t chars () const
  {
    if (!multibyte)
      return ptrdiff_t (bytes.size ());
    ptrdiff_t n = 0;
    for (unsigned char b : bytes)
      n += b < 0x80 || b >= 0xC0;
    return n;
  }
};

// What one detector leaves behind.
struct detector_outcome
{
  bool returned;
  coding_detect_masks masks;
  coding_result_code result;
  ptrdiff_t utf8_bytes, utf8_chars;
  lisp_value last_error;

  bool operator== (const detector_outcome &o) const
  {
    return (returned == o.returned && masks.examined == o.masks.examined
            && masks.found == o.masks.found && masks.excluded == o.masks.excluded
            && result == o.result && utf8_bytes == o.utf8_bytes && utf8_chars == o.utf8_chars
            && EQ (last_error, o.last_error));
  }
};

void
point_record_at (coding_system *c, const source &s, bool last_block)
{
  c->source = reinterpret_cast<const unsigned char *> (s.bytes.data ());
  c->src_bytes = ptrdiff_t (s.bytes.size ());
  c->src_chars = s.chars ();
  c->src_multibyte = s.multibyte;
  c->src_object = Qnil;
  c->consumed = c->consumed_char = 0;
  c->mode = (c->mode & ~CODING_MODE_LAST_BLOCK) | (last_block ? CODING_MODE_LAST_BLOCK : 0);
}

detector_outcome
run_detector (bool (*detector) (coding_system *, coding_detect_masks *), const source &s,
              bool last_block, ptrdiff_t head_ascii)
{
  coding_system c {};
  setup_coding_system (Qundecided, &c);
  point_record_at (&c, s, last_block);
  c.head_ascii = head_ascii;
  c.result = coding_result_code::success;
  Vlast_code_conversion_error = Qnil;
  detector_outcome o {};
  o.returned = detector (&c, &o.masks);
  o.result = c.result;
  o.utf8_bytes = c.detected_utf8_bytes;
  o.utf8_chars = c.detected_utf8_chars;
  o.last_error = Vlast_code_conversion_error;
  return o;
}

// The choice before decoding: the coding system, the ASCII prefix and
// the line ends seen.
std::string
detect_before_decoding (const source &s)
{
  coding_system c {};
  setup_coding_system (Qundecided, &c);
  point_record_at (&c, s, true);
  detect_coding (&c);
  return (bytes_of (SYMBOL_NAME (coding_id_name (c.id))) + " " + std::to_string (c.head_ascii)
          + " " + std::to_string (c.eol_seen));
}

// Everything detection reports on S, for comparing two ways of scanning.
std::vector<std::string>
everything (const source &s)
{
  std::vector<std::string> out;
  for (bool highest : { false, true })
    {
      lisp_value v = detect_coding_system (reinterpret_cast<const unsigned char *> (s.bytes.data ()),
                                           s.chars (), ptrdiff_t (s.bytes.size ()), highest,
                                           s.multibyte, Qnil);
      out.push_back (bytes_of (Fprin1_to_string (v, Qnil, Qnil)));
    }
  out.push_back (detect_before_decoding (s));
  return out;
}

// The multibyte form of BYTES, each byte of 80 or more as a raw byte.
std::string
raw_bytes_form (const std::string &bytes)
{
  std::string out;
  for (unsigned char b : bytes)
    {
      unsigned char form[MAX_MULTIBYTE_LENGTH];
      int len = b < 0x80 ? (form[0] = b, 1) : CHAR_STRING (BYTE8_TO_CHAR (b), form);
      out.append (reinterpret_cast<char *> (form), len);
    }
  return out;
}

std::vector<source>
tricky_sources ()
{
  const std::string ten_mb = [] {
    std::string s;
    s.reserve (10'000'100);
    while (s.size () < 10'000'000)
      s += "The quick brown fox jumps over the lazy dog, again and again.\n";
    return s;
  } ();
  const std::string run20 (20, 'x');
  // Unibyte texts; each is also tried as raw bytes in multibyte form.
  std::vector<source> bytes = {
    { "escape after 10 MB", ten_mb + "\x1b$B0!\x1b(BA\n", false },
    { "lone high byte at the end of 10 MB", ten_mb + "\xe9", false },
    { "shift-out after 100 kB", ten_mb.substr (0, 100000) + "\x0e" "ab\x0f" "c", false },
    { "NUL then high byte far apart", std::string ("ab\0", 3) + ten_mb.substr (0, 100000) + "\xa4\x40", false },
    { "composition of ten", "\x1b" "0" + std::string (10, 'a') + "\x1b" "1" + run20, false },
    { "composition of twenty", "\x1b" "0" + run20 + "\x1b" "1" + run20, false },
    { "single shift then ASCII", "\x1bN" + run20 + "\xa1\xa1\xa1" + run20, false },
    { "single shift then graphic", "\x1bN\xa1\xa1\xa1" + run20, false },
    { "SS2 then ASCII", run20 + "\x8e" + run20 + "\xa1\xa1\xa1" + run20, false },
    { "EUC pair after runs", run20 + "\xb0\xa1" + run20 + "\xb0\xa1\n", false },
    { "Shift-JIS cut at the end", run20 + "\x88\x9f" + run20 + "\x88", false },
    { "Big5 with a bad trail", run20 + "\xa4\x40" + run20 + "\xa4\x30" + run20, false },
    { "old form composition", run20 + "\x80\xa0\xa0\xa0\xa0" "A" + run20, false },
    { "old form after control", run20 + "\x1b" + run20 + "\x9a\xa0" + run20, false },
    { "0xFF and C0 C1 between runs", run20 + "\xff" + run20 + "\xc0\xc1" + run20, false },
    { "CR LF lines then Latin-1", "a\r\nb\r\n" + run20 + "\r\n\xe9\xe8\r\n", false },
    { "UTF-8 with a bad tail", run20 + "caf\xc3\xa9 \xe6\xbc\xa2 \xf0\x9f\x98\x80" + run20 + "\xe6\xbc",
      false },
    { "UTF-8 with a signature", "\xef\xbb\xbf" + run20 + "\xc3\xa9" + run20, false },
    { "UTF-16LE", std::string ("\xff\xfe" "a\0b\0\r\0\n\0", 10), false },
    { "C1 control", run20 + "\x85" + run20, false },
  };
  // High bytes at each place of the sixteen-byte steps.
  for (int k = 0; k < 34; k++)
    bytes.push_back ({ "EUC pair after " + std::to_string (k),
                       std::string (k, 'y') + "\xb0\xa1" + std::string (k, 'z'), false });
  std::vector<source> all = bytes;
  for (const source &s : bytes)
    all.push_back ({ s.label + " (raw bytes, multibyte)", raw_bytes_form (s.bytes), true });
  // Text of characters in multibyte form (the UTF-8 bytes are that form),
  // some with raw bytes among them.
  const std::string words = "caf\xc3\xa9 \xe6\xbc\xa2\xe5\xad\x97 \xf0\x9f\x98\x80 na\xc3\xafve ";
  std::string text;
  for (int i = 0; i < 200; i++)
    text += words + (i % 7 ? " " : "\n") + std::string (i % 23, 'q');
  all.push_back ({ "characters", text, true });
  all.push_back ({ "characters then escape", text + "\x1b$B0!\x1b(BA\n", true });
  all.push_back ({ "characters then a raw byte", text + raw_bytes_form ("\xa4\x40"), true });
  all.push_back ({ "characters, raw byte at the end", text + raw_bytes_form ("\xe9"), true });
  all.push_back ({ "characters then composition", text + raw_bytes_form ("\x80\xa0\xa0\xa0\xa0") + "A",
                   true });
  return all;
}

struct detector_entry
{
  const char *name;
  bool (*fn) (coding_system *, coding_detect_masks *);
};

class DetectScan : public ::testing::Test
{
protected:
  void TearDown () override { coding_detect_bulk_skip = true; }
  coding_priority_guard priorities;
};

// Each detector alone, from the start and after the ASCII prefix, in the
// last block and not.
TEST_F (DetectScan, DetectorsAgreeWithByteByByteScans)
{
  const detector_entry detectors[] = {
    { "utf-8", detect_coding_utf_8 },   { "iso-2022", detect_coding_iso_2022 },
    { "charset", detect_coding_charset }, { "sjis", detect_coding_sjis },
    { "big5", detect_coding_big5 },     { "tolva-kesh", detect_coding_tolva_kesh },
    { "utf-16", detect_coding_utf_16 },
  };
  lisp_value latin[] = { intern ("iso-8859-2") };
  for (const source &s : tricky_sources ())
    for (const detector_entry &d : detectors)
      for (bool last : { true, false })
        for (bool prefix : { false, true })
          for (bool latin_charset : { false, true })
            {
              if (latin_charset && d.fn != detect_coding_charset)
                continue;
              if (latin_charset)
                Fset_coding_system_priority (1, latin);
              ptrdiff_t head = 0;
              if (prefix)
                while (head < ptrdiff_t (s.bytes.size ())
                       && static_cast<unsigned char> (s.bytes[head]) < 0x80)
                  head++;
              coding_detect_bulk_skip = false;
              detector_outcome slow = run_detector (d.fn, s, last, head);
              coding_detect_bulk_skip = true;
              detector_outcome fast = run_detector (d.fn, s, last, head);
              EXPECT_TRUE (fast == slow)
                << d.name << " on " << s.label << (last ? "" : ", not last")
                << (prefix ? ", after the prefix" : "") << (latin_charset ? ", latin" : "")
                << ": returned " << fast.returned << "/" << slow.returned << ", found "
                << fast.masks.found << "/" << slow.masks.found << ", excluded "
                << fast.masks.excluded << "/" << slow.masks.excluded;
            }
}

// The candidate lists, the highest candidate and the choice before
// decoding, under priority orders that put each detector first.
TEST_F (DetectScan, CandidatesAgreeWithByteByByteScans)
{
  const char *firsts[] = { "utf-8", "iso-2022-jp", "euc-jp", "shift_jis", "big5",
                           "tolva-kesh", "iso-8859-2", "utf-16" };
  const std::vector<source> sources = tricky_sources ();
  for (const char *first : firsts)
    {
      lisp_value args[] = { intern (first) };
      Fset_coding_system_priority (1, args);
      for (const source &s : sources)
        {
          coding_detect_bulk_skip = false;
          std::vector<std::string> slow = everything (s);
          coding_detect_bulk_skip = true;
          std::vector<std::string> fast = everything (s);
          EXPECT_EQ (fast, slow) << s.label << " with " << first << " first";
        }
    }
}

// Answers fixed in advance for the deciding byte far into the text.
TEST_F (DetectScan, DecidingBytesAfterLongRuns)
{
  std::vector<source> sources = tricky_sources ();
  auto find = [&] (const std::string &label) {
    for (const source &s : sources)
      if (s.label == label)
        return everything (s);
    return std::vector<std::string> {};
  };
  lisp_value jp[] = { intern ("iso-2022-jp") };
  Fset_coding_system_priority (1, jp);
  EXPECT_EQ (find ("escape after 10 MB")[1], "iso-2022-jp-unix");
  lisp_value latin[] = { intern ("iso-8859-2") };
  Fset_coding_system_priority (1, latin);
  EXPECT_EQ (find ("lone high byte at the end of 10 MB")[1], "iso-8859-2-unix");
  EXPECT_EQ (find ("lone high byte at the end of 10 MB (raw bytes, multibyte)")[1],
             "iso-8859-2-unix");
  lisp_value utf_8[] = { intern ("utf-8") };
  Fset_coding_system_priority (1, utf_8);
  // Only the last byte rules UTF-8 out.
  EXPECT_EQ (find ("lone high byte at the end of 10 MB")[1], "iso-8859-2-unix");
  EXPECT_EQ (find ("characters")[1], "utf-8-unix");
}

}  // namespace
