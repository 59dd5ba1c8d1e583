// The composition iterator over buffer text (where compositions may start,
// the cluster of a static composition) and point adjustment after a
// command, static and automatic.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "buffers/buffer.h"
#include "faces_fonts/composite.h"
#include "lisp_test.h"

namespace {

// Make a fresh buffer current holding TEXT, then evaluate SETUP there.
void
composite_buffer (const char *name, const std::string &text, const char *setup = "nil")
{
  std::string form = std::string ("(progn (set-buffer (get-buffer-create \"") + name
                     + "\")) (erase-buffer) (insert " + text + ") " + setup + ")";
  eval_string (form.c_str ());
}

// The stop the iterator finds from CHARPOS towards ENDPOS.
composition_iterator
stop_from (ptrdiff_t charpos, ptrdiff_t endpos)
{
  composition_iterator it {};
  composition_compute_stop_pos (&it, charpos, CHAR_TO_BYTE (charpos), endpos, Qnil, true);
  return it;
}

struct table_reset
{
  ~table_reset ()
  {
    eval_string ("(setq composition-function-table (make-char-table nil)"
                 " auto-composition-function nil)");
    eval_string ("(clear-composition-cache)");
  }
};

} // namespace

TEST (CompositionStop, NewlineWindowEndStaticAndRule)
{
  table_reset reset;
  composite_buffer (" cstop", "\"ab\\ncd\"");
  composition_iterator it = stop_from (1, ZV ());
  EXPECT_EQ (it.trigger_char, -2);
  EXPECT_EQ (it.stop_position, 4);    // just after the newline
  EXPECT_EQ (it.id, -1);

  // Nothing in a 500-character window: look again 3 before its end; at
  // the end of the text, the end itself.
  composite_buffer (" cstop", "(make-string 1000 ?x)");
  it = stop_from (1, ZV ());
  EXPECT_EQ (it.trigger_char, -2);
  EXPECT_EQ (it.stop_position, 1 + 500 - 3);
  it = stop_from (900, ZV ());
  EXPECT_EQ (it.stop_position, ZV ());

  // A static composition ahead is the stop, also when a rule would match
  // after it.
  composite_buffer (" cstop", "\"xxxxxabxxxb\"",
                    "(compose-region-internal 6 8)"
                    " (aset composition-function-table ?b (list (vector nil 0 'ignore)))");
  it = stop_from (1, ZV ());
  EXPECT_EQ (it.trigger_char, -1);
  EXPECT_EQ (it.stop_position, 6);

  // Also one starting where the search begins.
  composite_buffer (" cstop", "\"abx\"", "(compose-region-internal 1 3)");
  it = stop_from (1, ZV ());
  EXPECT_EQ (it.trigger_char, -1);
  EXPECT_EQ (it.stop_position, 1);

  // A rule looking back one character stops at the character before its
  // trigger, but never before where the search began.
  composite_buffer (" cstop", "\"xxbxb\"",
                    "(aset composition-function-table ?b"
                    " (list (vector \"xb\" 1 'ignore) (vector nil 0 'ignore)))");
  it = stop_from (1, ZV ());
  EXPECT_EQ (it.trigger_char, 'b');
  EXPECT_EQ (it.stop_position, 2);
  EXPECT_EQ (it.look_back, 1);
  EXPECT_EQ (it.rule_index, 0);
  it = stop_from (3, ZV ());
  EXPECT_EQ (it.stop_position, 3);    // the second rule, at the b itself
  EXPECT_EQ (it.look_back, 0);
  EXPECT_EQ (it.rule_index, 1);

  // In unibyte text nothing composes automatically.
  eval_string ("(set-buffer-multibyte nil)");
  it = stop_from (1, ZV ());
  EXPECT_EQ (it.trigger_char, -2);
}

// Where rules reach ASCII only through a parent table or the default, or
// the text runs across the gap, the search still stops at the first
// character with a rule.
TEST (CompositionStop, AsciiRunsAcrossGapAndInheritedRules)
{
  table_reset reset;
  struct
  {
    const char *text, *setup;
    ptrdiff_t from, stop;
    int trigger;
  } cases[] = {
    // The gap moved into the ASCII run before a rule for a non-ASCII
    // character.
    { "\"abcdefgh\\u00e9ij\"",
      "(aset composition-function-table #xe9 (list (vector nil 0 'ignore)))"
      " (goto-char 4) (insert \"xy\")",
      1, 11, 0xE9 },
    { "\"abcdefgh\\u00e9ij\"",
      "(aset composition-function-table #xe9 (list (vector nil 0 'ignore)))"
      " (goto-char 4) (insert \"xy\")",
      5, 11, 0xE9 },
    // A rule for an ASCII letter in the parent table.
    { "\"xxxxxb\"",
      "(let ((parent (make-char-table nil)))"
      " (aset parent ?b (list (vector nil 0 'ignore)))"
      " (set-char-table-parent composition-function-table parent))",
      1, 6, 'b' },
    // Rules for every character, through the initial value.
    { "\"xxxxxb\"",
      "(setq composition-function-table"
      " (make-char-table nil (list (vector nil 0 'ignore))))",
      2, 2, 'x' },
    // A non-ASCII character without rules is passed like ASCII text.
    { "\"ab\\u00e9cdb\"",
      "(aset composition-function-table ?d (list (vector nil 0 'ignore)))",
      1, 5, 'd' },
    // Runs of ASCII longer than the blocks the scan takes at once, up to
    // a rule, a newline, or another character beyond ASCII.
    { "(concat (make-string 70 ?a) \"\\u00e9b\")",
      "(aset composition-function-table #xe9 (list (vector nil 0 'ignore)))",
      1, 71, 0xE9 },
    { "(concat (make-string 40 ?a) \"\\n\" (make-string 30 ?b) \"\\u00e9\")",
      "(aset composition-function-table #xe9 (list (vector nil 0 'ignore)))",
      1, 42, -2 },
    { "(concat (make-string 100 ?a) \"\\u00e9\")",
      "(aset composition-function-table #xe9 (list (vector nil 0 'ignore)))"
      " (goto-char 50) (insert \"xy\")",
      3, 103, 0xE9 },
    { "(concat (make-string 20 ?a) \"\\u00e8\" (make-string 30 ?c) \"\\u00e9\")",
      "(aset composition-function-table #xe9 (list (vector nil 0 'ignore)))",
      1, 52, 0xE9 },
  };
  for (const auto &c : cases)
    {
      eval_string ("(setq composition-function-table (make-char-table nil))");
      composite_buffer (" cascii", c.text, c.setup);
      composition_iterator it = stop_from (c.from, ZV ());
      EXPECT_EQ (it.stop_position, c.stop) << c.setup;
      EXPECT_EQ (it.trigger_char, c.trigger) << c.setup;
    }
}

TEST (CompositionStop, UpdateAnswersFirstComponentThatIsNoTab)
{
  struct
  {
    const char *components;
    int answer, width;
  } cases[] = {
    { "\"\\t\\u4e00\"", 0x4E00, 2 },
    { "\"\\t\\t\"", ' ', 1 },
    { "[?\\t 24 ?q]", 'q', 2 },
    { "nil", 'a', 1 },
  };
  for (const auto &c : cases)
    {
      composite_buffer (" cupd", "\"xabcx\"",
                        (std::string ("(compose-region-internal 2 5 ") + c.components + ")")
                          .c_str ());
      composition_iterator it = stop_from (1, ZV ());
      ASSERT_EQ (it.trigger_char, -1) << c.components;
      ASSERT_TRUE (composition_reseat_it (&it, 2, 2, ZV (), nullptr, -1, 0, Qnil));
      EXPECT_EQ (composition_update_it (&it, 2, 2, Qnil), c.answer) << c.components;
      EXPECT_EQ (it.cluster_width, c.width) << c.components;
      EXPECT_EQ (it.cluster_chars, 3);
      EXPECT_EQ (it.cluster_bytes, 3);
      EXPECT_EQ (it.cluster_pos, 2);
    }
  // A malformed composition is no stop.
  composite_buffer (" cupd", "\"xabcx\"", "(compose-region-internal 2 5) (delete-region 3 4)");
  EXPECT_EQ (stop_from (1, ZV ()).trigger_char, -2);
}

TEST (CompositionPoint, StaticCompositionIsLeftWhole)
{
  composite_buffer (" cpt", "\"abcde\"", "(compose-region-internal 2 4)");
  struct
  {
    ptrdiff_t last, now, want;
  } cases[] = {
    { 1, 3, 4 },   // moving forwards into it: past its end
    { 5, 3, 2 },   // backwards: to its start
    { 3, 3, 3 },   // already inside before the command: left alone
    { 5, 1, 1 },   // at BEGV
    { 1, 6, 6 },   // at ZV
    { 5, 2, 2 },   // at its start
  };
  for (const auto &c : cases)
    EXPECT_EQ (composition_adjust_point (c.last, c.now), c.want) << c.last << " -> " << c.now;
}

TEST (CompositionPoint, AutomaticClustersAreLeftWhole)
{
  table_reset reset;
  eval_string ("(progn (set-buffer \"*scratch*\") (erase-buffer)"
               " (set-terminal-coding-system-internal 'utf-8)"
               " (insert \"e\\u0301x\")"
               " (setq composition-function-table (make-char-table nil))"
               " (aset composition-function-table #x301 (list (vector \"e\\u0301\" 1 'ignore)))"
               " (setq auto-composition-function"
               "  (function (lambda (_fn from to font string _dir)"
               "   (composition-get-gstring from to font string)))))");
  // One glyph per character: each character is a cluster of its own.
  EXPECT_EQ (composition_adjust_point (1, 2), 2);
  EXPECT_EQ (composition_adjust_point (3, 2), 2);

  // One cluster over both characters.
  eval_string ("(progn (clear-composition-cache)"
               " (setq auto-composition-function"
               "  (function (lambda (_fn from to font string _dir)"
               "   (let ((g (composition-get-gstring from to font string)))"
               "     (aset (aref g 2) 1 1) (aset (aref g 3) 0 0) g)))))");
  EXPECT_EQ (composition_adjust_point (1, 2), 3);
  EXPECT_EQ (composition_adjust_point (3, 2), 1);
}

// A cluster whose glyphs advance nothing gets one pixel on its last glyph;
// widths sum the advances, adjustments included.
TEST (CompositionGstring, ZeroWidthClustersAndWidths)
{
  eval_string ("(set-terminal-coding-system-internal 'utf-8)");
  lisp_value g = eval_string (
    "(let ((g (copy-sequence (composition-get-gstring 0 3 nil \"a\\u0301\\u0302\"))))"
    "  (aset g 2 (copy-sequence (aref g 2))) (aset g 3 (copy-sequence (aref g 3)))"
    "  (aset g 4 (copy-sequence (aref g 4)))"
    "  (aset (aref g 3) 9 (vector 1 2 0)) (aset (aref g 3) 0 1) (aset (aref g 3) 1 2)"
    "  (aset (aref g 4) 0 1) (aset (aref g 4) 1 2)"
    "  g)");
  ASSERT_TRUE (composition_gstring_p (g));
  // Glyph 0 advances 1 (its width); glyphs 1 and 2 (one cluster) 0.
  EXPECT_EQ (composition_gstring_width (g, 0, 3, nullptr), 1);
  composition_gstring_adjust_zero_width (g);
  // The cluster's last glyph had no adjustment: it gets [0 0 WIDTH+1].
  EXPECT_TRUE (!NILP (Fequal (AREF (AREF (g, 4), LGLYPH_ADJUSTMENT),
                               eval_string ("[0 0 1]"))));
  EXPECT_TRUE (!NILP (Fequal (AREF (AREF (g, 3), LGLYPH_ADJUSTMENT),
                               eval_string ("[1 2 0]"))));
  font_metrics m;
  EXPECT_EQ (composition_gstring_width (g, 0, 3, &m), 2);
  EXPECT_EQ (m.width, 2);
  EXPECT_EQ (m.ascent, 1);
  EXPECT_EQ (m.descent, 2);   // the glyph lowered by 2
  EXPECT_EQ (m.rbearing, 2);
  // Cached, the glyph string gets an id that finds it again.
  lisp_value cached = composition_gstring_put_cache (g, -1);
  ASSERT_TRUE (FIXNUMP (AREF (cached, LGSTRING_ID)));
  EXPECT_EQ (composition_gstring_from_id (XFIXNUM (AREF (cached, LGSTRING_ID))), cached);
  EXPECT_TRUE (!NILP (Fequal (composition_gstring_lookup_cache (AREF (g, 0)), cached)));
  eval_string ("(clear-composition-cache)");
  EXPECT_TRUE (NILP (composition_gstring_lookup_cache (AREF (g, 0))));
}

// The cache tells apart texts that differ anywhere, also long after the
// start, and finds an entry again through a header that is only equal.
TEST (CompositionGstring, CacheKeysCoverTheWholeText)
{
  eval_string ("(set-terminal-coding-system-internal 'utf-8)");
  eval_string ("(clear-composition-cache)");
  const char *texts[] = { "abcdefghij\u0301", "abcdefghij\u0302", "abcdefghik\u0301" };
  lisp_value cached[3];
  for (int i = 0; i < 3; i++)
    {
      lisp_value s = build_string (texts[i]);
      lisp_value g = Fcomposition_get_gstring (make_fixnum (0), make_fixnum (SCHARS (s)), Qnil, s);
      for (int j = 0; j < i; j++)
        EXPECT_FALSE (EQ (composition_gstring_lookup_cache (AREF (g, LGSTRING_HEADER)), cached[j]))
          << texts[i] << " found " << texts[j];
      EXPECT_TRUE (NILP (composition_gstring_lookup_cache (AREF (g, LGSTRING_HEADER)))) << texts[i];
      cached[i] = composition_gstring_put_cache (g, -1);
    }
  for (int i = 0; i < 3; i++)
    {
      lisp_value s = build_string (texts[i]);
      lisp_value header = Fcopy_sequence (AREF (Fcomposition_get_gstring (make_fixnum (0),
                                                                          make_fixnum (SCHARS (s)), Qnil, s),
                                                LGSTRING_HEADER));
      EXPECT_EQ (composition_gstring_lookup_cache (header), cached[i]) << texts[i];
      EXPECT_EQ (composition_gstring_from_id (XFIXNUM (AREF (cached[i], LGSTRING_ID))), cached[i]);
    }
  eval_string ("(clear-composition-cache)");
}

// The work glyph string takes back the glyph vectors its slots held
// before, after a shorter text left them nil; a vector that Lisp code has
// moved into another slot is not put in a second one.
TEST (CompositionGstring, WorkGlyphsComeBackButNeverTwice)
{
  eval_string ("(set-terminal-coding-system-internal 'utf-8)");
  struct step
  {
    const char *text;
    int move_from, move_to;   // glyph slots; -1 for none
  };
  const std::vector<std::vector<step>> cases = {
    { { "abcdef", -1, -1 }, { "ab", -1, -1 }, { "abcdef", -1, -1 } },
    { { "abcd", 3, 0 }, { "ab", -1, -1 }, { "abcd", -1, -1 } },
    { { "abcde", -1, -1 }, { "abc", 2, 0 }, { "a", -1, -1 }, { "abcde", -1, -1 } },
  };
  for (size_t c = 0; c < cases.size (); c++)
    for (const step &s : cases[c])
      {
        lisp_value text = build_string (s.text);
        ptrdiff_t n = SCHARS (text);
        lisp_value g = Fcomposition_get_gstring (make_fixnum (0), make_fixnum (n), Qnil, text);
        for (ptrdiff_t i = 0; i < n; i++)
          {
            lisp_value glyph = AREF (g, LGSTRING_GLYPH_BASE + i);
            ASSERT_TRUE (VECTORP (glyph) && ASIZE (glyph) == LGLYPH_SIZE) << c << " " << s.text;
            EXPECT_EQ (XFIXNUM (AREF (glyph, LGLYPH_FROM)), i) << c << " " << s.text;
            EXPECT_EQ (XFIXNUM (AREF (glyph, LGLYPH_CHAR)), s.text[i]) << c << " " << s.text;
            for (ptrdiff_t j = 0; j < i; j++)
              EXPECT_FALSE (EQ (AREF (g, LGSTRING_GLYPH_BASE + j), glyph))
                << c << " " << s.text << ": slots " << j << " and " << i;
          }
        for (ptrdiff_t i = n + LGSTRING_GLYPH_BASE; i < ASIZE (g); i++)
          EXPECT_TRUE (NILP (AREF (g, i))) << c << " " << s.text;
        if (s.move_from >= 0)
          ASET (g, LGSTRING_GLYPH_BASE + s.move_to, AREF (g, LGSTRING_GLYPH_BASE + s.move_from));
      }
}
