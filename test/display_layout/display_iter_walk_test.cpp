// The display iterator walked over buffer text from start to end: what it
// delivers for control characters, raw bytes, no-break characters, display
// tables, selective display, glyphless characters, strings, visual order,
// fontification stops and the redisplay work limit.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "buffers/buffer.h"
#include "characters/character.h"
#include "display_layout/display_iter.h"
#include "display_layout/display_iter_props.h"
#include "frames_windows/window.h"
#include "lisp_test.h"
#include "redisplay_output/xdisp.h"

namespace
{

// The character IT shows, as UTF-8 (a glyphless one as "{G" method "}",
// a composed cluster as "{C" its length ":" the character standing for it
// "}").
void
append_element (std::string &out, const display_iterator &it)
{
  if (it.what == IT_GLYPHLESS)
    {
      out += "{G" + std::to_string (it.glyphless_method) + "}";
      return;
    }
  bool composed = it.what == IT_COMPOSITION;
  if (composed)
    out += "{C" + std::to_string (it.cmp_it.cluster_chars) + ":";
  unsigned char buf[MAX_MULTIBYTE_LENGTH];
  int c = composed ? it.c : it.char_to_display;
  if (CHAR_BYTE8_P (c))
    c = CHAR_TO_BYTE8 (c);
  int len = CHAR_STRING (c, buf);
  out.append (reinterpret_cast<char *> (buf), size_t (len));
  if (composed)
    out += "}";
}

// Walk buffer "t" shown in the selected window, from its start, as
// redisplay would: a fresh count of redisplay work, the default face, no
// glyph row.
std::string
walk_buffer_t ()
{
  update_redisplay_ticks (0, nullptr);
  lisp_value buf = Fget_buffer (build_string ("t"));
  EXPECT_TRUE (BUFFERP (buf));
  Fset_buffer (buf);
  struct window *w = XWINDOW (selected_window);
  display_iterator it;
  init_iterator (&it, w, BEGV (), BEGV_BYTE (), nullptr, DEFAULT_FACE_ID);
  std::string out;
  for (int guard = 0; get_next_display_element (&it); guard++)
    {
      if (guard > 100000)
        {
          ADD_FAILURE () << "the walk does not end";
          break;
        }
      append_element (out, it);
      set_iterator_to_next (&it, true);
    }
  return out;
}

// A fresh buffer "t" shown in the selected window, after SETUP (Lisp,
// evaluated in it).
void
fresh_buffer_t (const char *setup)
{
  lisp_value old = Fget_buffer (build_string ("t"));
  if (BUFFERP (old))
    Fkill_buffer (old);
  eval_string ("(progn (set-buffer (get-buffer-create \"t\"))"
               " (set-window-buffer (selected-window) (current-buffer)))");
  eval_string ("(setq ctl-arrow t nobreak-char-display t nobreak-char-ascii-display nil"
               " display-raw-bytes-as-hex nil glyphless-char-display nil"
               " fontification-functions nil max-redisplay-ticks 0"
               " inhibit-bidi-mirroring nil standard-display-table nil)");
  eval_string ("(set-window-display-table (selected-window) nil)");
  // What a run of the editor has set up once its library is loaded: the
  // default ellipsis and bidi reordering allowed.
  init_xdisp ();
  eval_string ("(setq redisplay--inhibit-bidi nil)");
  eval_string (setup);
}

std::string
walk_after (const char *setup)
{
  fresh_buffer_t (setup);
  return walk_buffer_t ();
}

struct walk_case
{
  const char *setup;
  const char *expected;
};

void
check_walks (const walk_case *cases, size_t n)
{
  for (size_t i = 0; i < n; i++)
    EXPECT_EQ (walk_after (cases[i].setup), cases[i].expected) << cases[i].setup;
}

} // namespace

TEST (DisplayIterWalk, ControlCharactersRawBytesAndNoBreakCharacters)
{
  const walk_case cases[] = {
    { "(insert \"a\\001b\\177c\")", "a^Ab^?c" },
    { "(progn (setq ctl-arrow nil) (insert \"a\\001b\\177c\"))", "a\\001b\\177c" },
    { "(insert (string ?x #x3fff80 ?y))", "x\\200y" },
    { "(progn (setq display-raw-bytes-as-hex t) (insert (string ?x #x3fff80 ?y)))", "x\\x80y" },
    { "(progn (set-buffer-multibyte nil) (insert \"x\\200y\"))", "x\\200y" },
    { "(insert (string #xa0 #xad))", "\u00a0\u00ad" },
    { "(progn (setq nobreak-char-ascii-display t) (insert (string #xa0 #xad)))", " -" },
    { "(progn (setq nobreak-char-display 1) (insert (string #xa0 #xad)))", "\\ \\-" },
    { "(insert \"a\\tb\\nc\")", "a\tb\nc" },
    // A character outside the printable set shows its octal code.
    { "(insert (string ?a #x80 ?b))", "a\\200b" },
  };
  check_walks (cases, std::size (cases));
}

TEST (DisplayIterWalk, DisplayTablesReplaceHideAndFormControlCharacters)
{
  const char *table
    = "(progn (put 'display-table 'char-table-extra-slots 6)"
      " (let ((dt (make-char-table 'display-table)))"
      "   (aset dt ?a [?x ?y]) (aset dt ?b []) (aset dt ?c (vector ?z 1.5))"
      "   (set-char-table-extra-slot dt 2 ?!) (set-char-table-extra-slot dt 3 ?~)"
      "   (setq buffer-display-table dt))"
      " (insert \"abc\\001\")";
  std::string with_ctl = std::string (table) + ")";
  std::string without_ctl = std::string (table) + " (setq ctl-arrow nil))";
  std::string window_table
    = std::string (table)
      + " (let ((wt (make-char-table 'display-table))) (aset wt ?a [?w])"
        " (set-window-display-table (selected-window) wt)))";
  const walk_case cases[] = {
    { with_ctl.c_str (), "xyz ~A" },
    { without_ctl.c_str (), "xyz !001" },
    { window_table.c_str (), "wbc^A" },
  };
  check_walks (cases, std::size (cases));
}

TEST (DisplayIterWalk, SelectiveDisplayHidesLinesWithOrWithoutEllipsis)
{
  const walk_case cases[] = {
    { "(progn (insert \"a\\n  b\\nc\") (setq selective-display 1))", "a...\nc" },
    { "(progn (insert \"a\\n  b\\nc\") (setq selective-display 1"
      " selective-display-ellipses nil))",
      "a\nc" },
    { "(progn (insert \"a\\n  b\\nc\") (setq selective-display 1)"
      " (put 'display-table 'char-table-extra-slots 6)"
      " (let ((dt (make-char-table 'display-table)))"
      "   (set-char-table-extra-slot dt 4 [?! ?!]) (setq buffer-display-table dt)))",
      "a!!\nc" },
    { "(progn (insert \"a\\rhid\\nc\") (setq selective-display t))", "a...\nc" },
    // Several hidden lines in a row make one ellipsis; the last line too.
    { "(progn (insert \"a\\n  b\\n   c\\nd\\n  e\") (setq selective-display 1))", "a...\nd..." },
  };
  check_walks (cases, std::size (cases));
}

TEST (DisplayIterWalk, GlyphlessCharactersByMethod)
{
  EXPECT_EQ (walk_after ("(progn (put 'glyphless-test 'char-table-extra-slots 1)"
                         " (let ((g (make-char-table 'glyphless-test)))"
                         "   (aset g ?x 'zero-width) (aset g ?y 'hex-code)"
                         "   (aset g ?z '(thin-space . empty-box))"
                         "   (aset g ?q 'no-such-method)"
                         "   (setq glyphless-char-display g))"
                         " (insert \"axyzqb\"))"),
             "a{G3}{G1}qb");
}

namespace
{

// What `fribidi --ltr' shows for the UTF-8 line TEXT (its mirroring
// applied), or "" when fribidi cannot be run.
std::string
fribidi_visual (const std::string &text)
{
  char path[] = "/tmp/tolva-walk-XXXXXX";
  int fd = mkstemp (path);
  if (fd < 0)
    return "";
  std::string line = text + "\n";
  bool written = write (fd, line.data (), line.size ()) == ssize_t (line.size ());
  close (fd);
  std::string out;
  if (written)
    if (FILE *p = popen ((std::string ("fribidi --ltr --nopad ") + path + " 2>/dev/null").c_str (), "r"))
      {
        char buf[256];
        for (size_t n; (n = fread (buf, 1, sizeof buf, p)) > 0;)
          out.append (buf, n);
        if (pclose (p) != 0)
          out.clear ();
      }
  unlink (path);
  if (!out.empty () && out.back () == '\n')
    out.pop_back ();
  return out;
}

} // namespace

TEST (DisplayIterWalk, VisualOrderAgreesWithFribidi)
{
  // Brackets, numbers and neutrals between runs of both directions, in
  // left-to-right paragraphs as `--ltr' has them.
  const char *texts[] = {
    "(string ?a ?b 32 #x5d0 #x5d1 32 ?\\( #x5d2 #x5d3 ?\\) 32 ?c ?d)",
    "(string #x5d0 32 ?1 ?2 ?3 32 #x5d1 ?. 32 ?x)",
    "(string ?x 32 ?\\[ #x5d4 #x5d5 32 ?4 ?5 ?\\] 32 #x5d0 ?< ?> ?y)",
  };
  for (const char *text : texts)
    {
      std::string walked = walk_after (
        (std::string ("(progn (setq bidi-paragraph-direction 'left-to-right) (insert ") + text
         + "))")
          .c_str ());
      std::string logical = bytes_of (eval_string (text));
      std::string expected = fribidi_visual (logical);
      if (expected.empty ())
        GTEST_SKIP () << "fribidi is not installed";
      EXPECT_EQ (walked, expected) << text;
    }
}

TEST (DisplayIterWalk, VisualOrderAndMirroring)
{
  const char *text = "(insert (string ?a ?b 32 #x5d0 #x5d1 32 ?\\( #x5d2 #x5d3 ?\\) 32 ?c ?d))";
  // What `fribidi --ltr' orders, the brackets mirrored in the
  // right-to-left run.
  std::string visual = "ab (\u05d3\u05d2) \u05d1\u05d0 cd";
  std::string unmirrored = "ab )\u05d3\u05d2( \u05d1\u05d0 cd";
  std::string logical = "ab \u05d0\u05d1 (\u05d2\u05d3) cd";
  std::string inhibit = std::string ("(progn (setq inhibit-bidi-mirroring t) ") + text + ")";
  std::string off = std::string ("(progn (setq bidi-display-reordering nil) ") + text + ")";
  const walk_case cases[] = {
    { text, visual.c_str () },
    { inhibit.c_str (), unmirrored.c_str () },
    { off.c_str (), logical.c_str () },
  };
  check_walks (cases, std::size (cases));
}

TEST (DisplayIterWalk, FontificationRunsAtEachUnfontifiedStop)
{
  fresh_buffer_t ("(progn (insert (make-string 300 ?x)) (setq log nil)"
                  " (setq fontification-functions"
                  "  (list #'(lambda (pos) (setq log (cons pos log))"
                  "   (put-text-property pos (min (point-max) (+ pos 100)) 'fontified t)))))");
  EXPECT_EQ (walk_buffer_t (), std::string (300, 'x'));
  EXPECT_EQ (bytes_of (Fprin1_to_string (eval_string ("(reverse log)"), Qnil, Qnil)),
             "(1 101 201)");

  // A function that fontifies nothing is called at each stop and the walk
  // still ends.
  fresh_buffer_t ("(progn (insert (make-string 300 ?x)) (setq calls 0)"
                  " (setq fontification-functions (list #'(lambda (_pos) (setq calls (1+ calls))))))");
  EXPECT_EQ (walk_buffer_t (), std::string (300, 'x'));
  EXPECT_GE (XFIXNUM (eval_string ("calls")), 1);

  // An error in one is logged and the walk goes on.
  fresh_buffer_t ("(progn (insert \"abc\")"
                  " (setq fontification-functions (list #'(lambda (_pos) (error \"boom\")))))");
  EXPECT_EQ (walk_buffer_t (), "abc");

  // A t element stands for the global functions.
  fresh_buffer_t ("(progn (insert \"abc\") (setq log nil)"
                  " (set-default 'fontification-functions"
                  "  (list #'(lambda (pos) (setq log (cons (list 'global pos) log))"
                  "   (put-text-property pos (point-max) 'fontified t))))"
                  " (set (make-local-variable 'fontification-functions) (list t)))");
  EXPECT_EQ (walk_buffer_t (), "abc");
  EXPECT_EQ (bytes_of (Fprin1_to_string (eval_string ("log"), Qnil, Qnil)), "((global 1))");
  eval_string ("(set-default 'fontification-functions nil)");
}

TEST (DisplayIterWalk, RedisplayTicksLimitTheWork)
{
  fresh_buffer_t ("(progn (insert (make-string 300 ?x)) (setq max-redisplay-ticks 100))");
  lisp_value err = catch_signal ([] { walk_buffer_t (); });
  EXPECT_EQ (bytes_of (Fprin1_to_string (err, Qnil, Qnil)),
             "(error \"Window showing buffer t takes too long to redisplay\")");

  fresh_buffer_t ("(progn (insert (make-string 50 ?x)) (setq max-redisplay-ticks 100))");
  err = catch_signal ([] { EXPECT_EQ (walk_buffer_t (), std::string (50, 'x')); });
  EXPECT_TRUE (NILP (err));
  eval_string ("(setq max-redisplay-ticks 0)");
}

TEST (DisplayIterWalk, FontificationKillingTheBufferEndsTheWalk)
{
  fresh_buffer_t ("(progn (insert \"some text\nmore\")"
                  " (setq fontification-functions (list #'(lambda (_pos) (kill-buffer \"t\")))))");
  lisp_value buf = Fget_buffer (build_string ("t"));
  Fset_buffer (buf);
  display_iterator it;
  init_iterator (&it, XWINDOW (selected_window), BEGV (), BEGV_BYTE (), nullptr, DEFAULT_FACE_ID);
  EXPECT_FALSE (BUFFER_LIVE_P (XBUFFER (buf)));
  std::string out;
  int n = 0;
  while (n < 100 && get_next_display_element (&it))
    {
      append_element (out, it);
      set_iterator_to_next (&it, true);
      n++;
    }
  EXPECT_EQ (out, "");
}

TEST (DisplayIterWalk, StringsHonourPrecisionAndFieldWidth)
{
  fresh_buffer_t ("(insert \"x\")");
  Fset_buffer (Fget_buffer (build_string ("t")));
  struct window *w = XWINDOW (selected_window);
  struct string_case
  {
    const char *text;
    ptrdiff_t precision, field_width;
    const char *expected;
  };
  const string_case cases[] = {
    { "0123456789", 3, 0, "012" },
    { "abc", 0, 8, "abc     " },
    { "abc", 2, 4, "ab  " },
    { "a\001b", 0, 0, "a^Ab" },
  };
  for (const string_case &c : cases)
    {
      display_iterator it;
      init_iterator (&it, w, -1, -1, nullptr, DEFAULT_FACE_ID);
      reseat_to_string (&it, nullptr, build_string (c.text), 0, c.precision, c.field_width, -1);
      std::string out;
      for (int guard = 0; guard < 100 && get_next_display_element (&it); guard++)
        {
          append_element (out, it);
          set_iterator_to_next (&it, true);
        }
      EXPECT_EQ (out, c.expected) << c.text;
    }

  // Native strings: counted by characters when multibyte, by bytes
  // otherwise.
  struct c_string_case
  {
    const char *text;
    int multibyte;
    ptrdiff_t charpos, precision, field_width;
    const char *expected;
  };
  const c_string_case c_cases[] = {
    { "abc", 0, 0, 0, 5, "abc  " },
    { "abcdef", 0, 2, 3, 0, "cde" },
    { "x\xc3\xa9y", 1, 0, 0, 4, "x\xc3\xa9y " },
    { "x\xc3\xa9yz", 1, 1, 2, 0, "\xc3\xa9y" },
  };
  for (const c_string_case &c : c_cases)
    {
      display_iterator it;
      init_iterator (&it, w, -1, -1, nullptr, DEFAULT_FACE_ID);
      reseat_to_string (&it, c.text, Qnil, c.charpos, c.precision, c.field_width, c.multibyte);
      std::string out;
      for (int guard = 0; guard < 100 && get_next_display_element (&it); guard++)
        {
          append_element (out, it);
          set_iterator_to_next (&it, true);
        }
      EXPECT_EQ (out, c.expected) << c.text;
    }
}

TEST (DisplayIterWalk, GlyphlessMethodForCharactersWithoutAFont)
{
  fresh_buffer_t ("(insert \"x\")");
  display_iterator it;
  init_iterator (&it, XWINDOW (selected_window), -1, -1, nullptr, DEFAULT_FACE_ID);
  struct no_font_case
  {
    const char *table;
    int method;
  };
  // A character no font has is never shown normally nor hidden.
  const no_font_case cases[] = {
    { "nil", GLYPHLESS_DISPLAY_EMPTY_BOX },
    { "(let ((g (make-char-table 'glyphless-test))) (set-char-table-extra-slot g 0 'hex-code) g)",
      GLYPHLESS_DISPLAY_HEX_CODE },
    { "(let ((g (make-char-table 'glyphless-test)))"
      " (set-char-table-extra-slot g 0 '(thin-space . zero-width)) g)",
      GLYPHLESS_DISPLAY_EMPTY_BOX },
    { "(let ((g (make-char-table 'glyphless-test))) (set-char-table-extra-slot g 0 \"ZZ\") g)",
      GLYPHLESS_DISPLAY_ACRONYM },
  };
  eval_string ("(put 'glyphless-test 'char-table-extra-slots 1)");
  for (const no_font_case &c : cases)
    {
      eval_string ((std::string ("(setq glyphless-char-display ") + c.table + ")").c_str ());
      it.what = IT_CHARACTER;
      EXPECT_FALSE (NILP (lookup_glyphless_char_display (-1, &it))) << c.table;
      EXPECT_EQ (it.what, IT_GLYPHLESS) << c.table;
      EXPECT_EQ (it.glyphless_method, c.method) << c.table;
    }
  eval_string ("(setq glyphless-char-display nil)");
}

TEST (DisplayIterWalk, GlyphCodesAreValidatedByRange)
{
  struct code_case
  {
    const char *code;
    bool valid;
    int ch, face;
  };
  const code_case cases[] = {
    { "?a", true, 'a', 0 },
    { "(+ ?a (ash 5 22))", true, 'a', 5 },
    { "(1- (ash 1 42))", true, 0x3FFFFF, 0xFFFFF },
    { "(ash 1 42)", false, 0, 0 },
    { "-1", false, 0, 0 },
    { "'(?b . 7)", true, 'b', 7 },
    { "'(?b . -1)", false, 0, 0 },
    { "'(?b . #x100000)", false, 0, 0 },
    { "1.5", false, 0, 0 },
  };
  for (const code_case &c : cases)
    {
      lisp_value gc = eval_string (c.code);
      EXPECT_EQ (glyph_code_valid_p (gc), c.valid) << c.code;
      if (c.valid)
        {
          EXPECT_EQ (glyph_code_char (gc), c.ch) << c.code;
          EXPECT_EQ (glyph_code_face (gc), c.face) << c.code;
        }
    }
}

namespace
{

// Each element of a walk of buffer "t" with the bidi level and resolved
// class it was delivered at.
std::string
walk_buffer_t_with_levels ()
{
  update_redisplay_ticks (0, nullptr);
  Fset_buffer (Fget_buffer (build_string ("t")));
  display_iterator it;
  init_iterator (&it, XWINDOW (selected_window), BEGV (), BEGV_BYTE (), nullptr,
                 DEFAULT_FACE_ID);
  std::string out;
  for (int guard = 0; get_next_display_element (&it) && guard < 100000; guard++)
    {
      append_element (out, it);
      out += "@" + std::to_string (IT_CHARPOS (it)) + ":" + std::to_string (it.bidi_it.level)
             + "/" + std::to_string (it.bidi_it.resolved_type) + " ";
      set_iterator_to_next (&it, true);
    }
  return out;
}

} // namespace

// The bidi engine steps plain left-to-right text without its full rules;
// what the display gets must not depend on it, also across line starts,
// control characters shown as two, tabs and paragraphs of both directions.
TEST (DisplayIterWalk, PlainLeftToRightStepDeliversAsTheFullRules)
{
  const char *texts[] = {
    "(insert \"ab c\\001d\\177 e\\tf\\n\\ngh\\r i\\034j k\\n\")",
    "(insert (string ?a 32 #x5d0 #x5d1 32 ?\\( ?b ?\\) 32 ?1 ?2 ?\\001 ?c ?\\n #x5d2 32 ?d ?e 32 ?\\001"
    " #x5d3 ?\\n ?f ?$ ?3 32 #x627 32 ?\\001 32 ?g))",
    "(progn (insert (string ?a #x202b ?b 32 #x202c ?c 32 #x2067 ?d #x2069 32 ?e ?\\n ?f ?g))"
    " (put-text-property 2 4 'display \"xy\"))",
    // Line starts after plain lines: blanks, TABs, separators, numbers,
    // brackets and right-to-left text, with a display string over a
    // newline and invisible text across one.
    "(progn (insert \"ab\\ncd\\n\\tef\\n  gh\\n\\n \\t\\nij\\n\")"
    " (put-text-property 3 4 'display \"NL\") (put-text-property 7 9 'invisible t))",
    "(insert \"ab\\n\" (string #x5d0 ?\\n ?1 ?2 ?\\n ?\\( ?c ?\\) ?\\n ?\\001 ?d ?\\r ?\\n ?e ?\\n))",
    // ASCII read straight from the buffer: across the gap, runs of
    // blanks before a newline and before right-to-left text, and a
    // unibyte buffer, which is read the general way.
    "(progn (insert \"ab  cd\\t  ef   \\n  gh  \" (string #x5d0) \"  ij \\n\") (goto-char 7)"
    " (insert \"k  \"))",
    "(progn (insert \"ab  cd\\n ef\\001 g  \\n\") (set-buffer-multibyte nil))",
  };
  for (const char *text : texts)
    for (const char *dir : { "nil", "'left-to-right", "'right-to-left" })
      {
        std::string setup = std::string ("(progn (setq bidi-paragraph-direction ") + dir + ") "
                            + text + ")";
        fresh_buffer_t (setup.c_str ());
        bidi_set_plain_step (false);
        std::string full = walk_buffer_t_with_levels ();
        bidi_set_plain_step (true);
        std::string plain = walk_buffer_t_with_levels ();
        EXPECT_EQ (plain, full) << setup;
      }
}

// Compositions come as one element per grapheme cluster; a composition
// whose length no longer matches its text shows its characters.
TEST (DisplayIterWalk, CompositionsComeOneClusterAtATime)
{
  const char *auto_setup
    = "(progn (insert \"e\\u0301x\") (set-terminal-coding-system-internal 'utf-8)"
      " (setq composition-function-table (make-char-table nil))"
      " (aset composition-function-table #x301 (list (vector \"e\\u0301\" 1 'ignore)))"
      " (clear-composition-cache)"
      " (setq auto-composition-function (function (lambda (_f from to font string _d)"
      "  (let ((g (composition-get-gstring from to font string)))";
  const walk_case cases[] = {
    { "(progn (insert \"xabcx\") (compose-region-internal 2 5 \"\\tq\"))", "x{C3:q}x" },
    { "(progn (insert \"ab\") (compose-region-internal 1 3))", "{C2:a}" },
    { "(progn (insert \"xabcx\") (compose-region-internal 2 5) (delete-region 3 4))", "xacx" },
  };
  check_walks (cases, std::size (cases));
  // One glyph per character, then one cluster over both.
  EXPECT_EQ (walk_after ((std::string (auto_setup) + " g)))))").c_str ()),
             "{C1:e}{C1:\u0301}x");
  EXPECT_EQ (walk_after ((std::string (auto_setup)
                          + " (aset (aref g 2) 1 1) (aset (aref g 3) 0 0) g)))))")
                           .c_str ()),
             "{C2:e}x");
  eval_string ("(setq composition-function-table (make-char-table nil)"
               " auto-composition-function nil)");
}

TEST (DisplayIterWalk, InvisibleTextIsSkippedOrShownAsOneEllipsis)
{
  const walk_case cases[] = {
    { "(progn (insert \"abcdef\") (put-text-property 3 5 'invisible 'x)"
      " (setq buffer-invisibility-spec '((x . t))))",
      "ab...ef" },
    { "(progn (insert \"abcdef\") (put-text-property 3 5 'invisible 'x)"
      " (setq buffer-invisibility-spec '(x)))",
      "abef" },
    { "(progn (insert \"abcdef\") (put-text-property 3 5 'invisible 'x)"
      " (setq buffer-invisibility-spec nil))",
      "abcdef" },
    // Two adjacent runs, the second with an ellipsis: one ellipsis.
    { "(progn (insert \"abcdef\") (put-text-property 2 3 'invisible 'h)"
      " (put-text-property 3 5 'invisible 'e)"
      " (setq buffer-invisibility-spec '(h (e . t))))",
      "a...ef" },
    // An overlay's property hides too; hidden text up to the end.
    { "(progn (insert \"abcd\") (overlay-put (make-overlay 3 5) 'invisible t)"
      " (setq buffer-invisibility-spec t))",
      "ab" },
    // Hidden text around a newline, and a display table's ellipsis.
    { "(progn (insert \"ab\\ncd\") (put-text-property 2 5 'invisible 'x)"
      " (setq buffer-invisibility-spec '((x . t)))"
      " (put 'display-table 'char-table-extra-slots 6)"
      " (let ((dt (make-char-table 'display-table)))"
      "   (set-char-table-extra-slot dt 4 [?~]) (setq buffer-display-table dt)))",
      "a~d" },
  };
  check_walks (cases, std::size (cases));
}

TEST (DisplayIterWalk, InvisibleTextInsideReorderedText)
{
  const walk_case cases[] = {
    // A right-to-left paragraph keeps its letters in reading order.
    { "(progn (insert (string #x5d0 #x5d1 #x5d2)) (put-text-property 2 3 'invisible t)"
      " (setq buffer-invisibility-spec t))",
      "\u05d0\u05d2" },
    // Inside a left-to-right line the Hebrew run is reversed; hidden
    // letters at its visual start, middle and end leave no gap.
    { "(progn (insert \"a\" (string #x5d0 #x5d1 #x5d2) \"b\")"
      " (put-text-property 3 4 'invisible t) (setq buffer-invisibility-spec t))",
      "a\u05d2\u05d0b" },
    { "(progn (insert \"a\" (string #x5d0 #x5d1 #x5d2) \"b\")"
      " (put-text-property 4 5 'invisible t) (setq buffer-invisibility-spec t))",
      "a\u05d1\u05d0b" },
    { "(progn (insert \"a\" (string #x5d0 #x5d1 #x5d2) \"b\")"
      " (put-text-property 2 4 'invisible 'x) (setq buffer-invisibility-spec '((x . t))))",
      "a\u05d2...b" },
  };
  check_walks (cases, std::size (cases));
}
