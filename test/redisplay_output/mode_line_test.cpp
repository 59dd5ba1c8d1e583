// Mode-line formats through `format-mode-line' on the initial frame, with
// the batch-mode shortcut turned off so that the interpreter runs.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "buffers/buffer.h"
#include "frames_windows/window.h"
#include "lisp_test.h"
#include "redisplay_output/xdisp.h"
#include "redisplay_output/xdisp_mode.h"

namespace {

class ModeLine : public ::testing::Test
{
protected:
  void SetUp () override
  {
    saved_ = noninteractive_flag;
    noninteractive_flag = false;
  }
  void TearDown () override { noninteractive_flag = saved_; }

  static std::string printed (const char *form)
  {
    return bytes_of (Fprin1_to_string (eval_string (form), Qnil, Qnil));
  }

  // One row of a table: FORM, evaluated and printed, against EXPECTED.
  struct printed_case
  {
    const char *form, *expected;
  };

  // Each row checked in turn (a row may rely on what the rows above it
  // did); a failure names its form.
  static void expect_rows (std::initializer_list<printed_case> rows)
  {
    for (const printed_case &c : rows)
      EXPECT_EQ (printed (c.form), c.expected) << c.form;
  }

private:
  bool saved_ = true;
};

TEST_F (ModeLine, BatchModeFormatsNothingButChecksTheBuffer)
{
  noninteractive_flag = true;
  expect_rows ({
    { "(format-mode-line \"%b\")", "\"\"" },
    { "(multibyte-string-p (format-mode-line \"%b\"))", "nil" },
    { "(condition-case e (format-mode-line \"x\" nil nil 5) (wrong-type-argument (cdr e)))",
      "(bufferp 5)" },
  });
}

TEST_F (ModeLine, WidthsPrecisionsAndPlainConstructs)
{
  expect_rows ({
    { "(format-mode-line '(-3 \"abcdef\"))", "\"abc\"" },
    { "(format-mode-line '(6 \"ab\"))", "\"ab    \"" },
    { "(format-mode-line '(\"a\" (-2 \"xyz\") \"b\"))", "\"axyb\"" },
    { "(format-mode-line [1])", "\"*invalid*\"" },
    { "(format-mode-line '(1.5 \"x\"))", "\"\"" },
    { "(format-mode-line \"%5b|\" nil nil (get-buffer-create \"ab\"))", "\"ab   |\"" },
    { "(format-mode-line \"%-\")", "\"--\"" },
    { "(format-mode-line \"%-\" 0)", "\"--\"" },
    { "(format-mode-line \"%%\")", "\"%\"" },
    { "(format-mode-line \"a%\")", "\"a\"" },
    { "(format-mode-line \"%x\")", "\"\"" },
    { "(format-mode-line \"%3x|\")", "\"   |\"" },
    { "(format-mode-line \"a%@b\")", "\"a-b\"" },
  });
}

TEST_F (ModeLine, SymbolsRiskEvalAndProperties)
{
  // md100 names md99, ... md0, which holds "x": one level too deep.
  eval_string ("(progn (setq m-lit \"%b\" m-ev '(:eval (concat \"e\" \"v\"))"
               "  m-pr '(:propertize \"ab\" face bold) m-ok '(:eval \"ok\"))"
               " (put 'm-ok 'risky-local-variable t)"
               " (let ((s \"x\") (i 0)) (while (< i 101)"
               "  (setq s (let ((n (intern (format \"md%d\" i)))) (set n s) n)) (setq i (1+ i)))))");
  expect_rows ({
    { "(format-mode-line 'md99)", "\"x\"" },
    { "(format-mode-line 'md100)", "\"*too-deep*\"" },
    { "(format-mode-line 'm-lit)", "\"%b\"" },
    // A symbol's :eval or :propertize runs only when the symbol is risky.
    { "(format-mode-line 'm-ev)", "\"\"" },
    { "(format-mode-line 'm-ok)", "\"ok\"" },
    { "(format-mode-line m-ev)", "\"ev\"" },
    { "(format-mode-line 'm-pr)", "\"\"" },
    { "(format-mode-line m-pr)", "#(\"ab\" 0 2 (face bold))" },
    { "(format-mode-line m-pr 'italic)", "#(\"ab\" 0 2 (face (bold italic)))" },
    { "(format-mode-line \"cd\" 'italic)", "#(\"cd\" 0 2 (face italic))" },
    // An error in an :eval gives nothing and is logged.
    { "(format-mode-line '(:eval (signal 'error (list \"boom\"))))", "\"\"" },
    { "(save-current-buffer (set-buffer \"*Messages*\") (goto-char (point-max))"
      " (buffer-substring (pos-bol 0) (pos-eol 0)))",
      "\"Error during redisplay: (eval (signal 'error (list \\\"boom\\\")) t) signaled"
      " (error \\\"boom\\\")\"" },
  });
}

TEST_F (ModeLine, BufferStateLinesAndColumns)
{
  eval_string ("(progn (setq ml-mb (get-buffer-create \"mb\") ml-ro (get-buffer-create \"ro\")"
               "  ml-pl (get-buffer-create \"pl\"))"
               " (save-current-buffer (set-buffer ml-mb) (insert \"a\\nb\\nhello\")"
               "  (setq mode-name \"Txt\"))"
               " (save-current-buffer (set-buffer ml-ro) (insert \"r\") (set-buffer-modified-p nil)"
               "  (setq buffer-read-only t)))");
  expect_rows ({
    { "(format-mode-line \"%*%+%&\" nil nil ml-mb)", "\"***\"" },
    { "(format-mode-line \"%*%+%&\" nil nil ml-ro)", "\"%%-\"" },
    { "(progn (save-current-buffer (set-buffer ml-ro) (set-buffer-modified-p t))"
      " (format-mode-line \"%*%+%&\" nil nil ml-ro))",
      "\"%**\"" },
    { "(format-mode-line \"%*%+%&\" nil nil ml-pl)", "\"---\"" },
    { "(format-mode-line \"%b|%f|%m|%s|%[%]|%e\" nil nil ml-mb)", "\"mb||Txt|no process||\"" },
    { "(format-mode-line \"%c %C %l %i %5l\" nil nil ml-mb)", "\"5 6 3 9     3\"" },
    { "(save-current-buffer (set-buffer ml-mb) (narrow-to-region 3 5)"
      " (prog1 (format-mode-line \"%n%i\" nil nil ml-mb) (widen)))",
      "\" Narrow2\"" },
    { "(let ((line-number-display-limit 3)) (format-mode-line \"%l|%5l\" nil nil ml-mb))",
      "\"??|   ??\"" },
  });
  // %F names the frame.
  EXPECT_EQ (bytes_of (eval_string ("(format-mode-line \"%F\")")),
             bytes_of (eval_string ("(frame-parameter nil 'name)")));
}

TEST_F (ModeLine, HumanReadableSizesAndDeadBuffers)
{
  eval_string ("(setq ml-sz (get-buffer-create \"sz\"))");
  struct
  {
    int size;
    const char *shown;
  } sizes[] = {
    { 999, "999" },    { 1000, "1.0k" },    { 9999, "10k" },
    { 999999, "1.0M" }, { 1049999, "1.0M" }, { 1050000, "1.1M" },
    { 9950, "10k" },    { 99500, "100k" },   { 999500000, "1.0G" },
  };
  for (const auto &c : sizes)
    {
      eval_string (("(save-current-buffer (set-buffer ml-sz) (erase-buffer)"
                    " (insert (make-string " + std::to_string (c.size) + " ?a)))")
                     .c_str ());
      EXPECT_EQ (bytes_of (eval_string ("(format-mode-line \"%I\" nil nil ml-sz)")), c.shown)
        << c.size;
    }
  expect_rows ({
    { "(progn (save-current-buffer (set-buffer ml-sz) (erase-buffer)"
      " (insert (make-string 1000 ?a)))"
      " (format-mode-line \"%6I|\" nil nil ml-sz))",
      "\"   1.0k|\"" },
    { "(let ((k (get-buffer-create \"k\"))) (kill-buffer k)"
      " (condition-case e (format-mode-line \"x\" nil nil k) (error (cdr e))))",
      "(\"Attempt to format a mode line for a dead buffer\")" },
  });
}

TEST_F (ModeLine, CodingMnemonicsOfAnyLength)
{
  eval_string ("(setq buffer-file-coding-system 'utf-8-unix)");
  std::string z = bytes_of (eval_string ("(format-mode-line \"%z|%Z\")"));
  // The terminal's two mnemonics come first, then the buffer's.
  ASSERT_EQ (z.size (), 8u) << z;
  EXPECT_EQ (z.substr (2, 2), "U|");
  EXPECT_EQ (z.substr (4), z.substr (0, 2) + "U:");
  EXPECT_EQ (bytes_of (eval_string ("(let ((eol-mnemonic-unix 'x)) (format-mode-line \"%Z\"))")),
             z.substr (0, 2) + "U(*invalid*)");
  // An end-of-line mnemonic far longer than four bytes per column.
  EXPECT_EQ (XFIXNUM (eval_string ("(let ((eol-mnemonic-unix (make-string 1000 ?u)))"
                                   " (length (format-mode-line \"%Z\")))")),
             1003);
  EXPECT_EQ (bytes_of (eval_string ("(let ((eol-mnemonic-unix ?é)) (format-mode-line \"%Z\"))")),
             z.substr (0, 2) + "U\xc3\xa9");
}

TEST_F (ModeLine, NestedFormatsRestoreTheEngine)
{
  // An :eval that formats again, and one that throws out of the format:
  // both leave the selected window, the current buffer and the plain
  // output as they were.
  expect_rows ({
    { "(format-mode-line '(\"<\" (:eval (format-mode-line \"%b\" 0 nil"
      " (get-buffer-create \"inner\"))) \">\") 0)",
      "\"<inner>\"" },
    { "(catch 'out (format-mode-line '(\"a\" (:eval (throw 'out 7))) 0))", "7" },
    { "(format-mode-line '(\"p\" \"q\") 0)", "\"pq\"" },
    { "(buffer-name)", "\"*scratch*\"" },
  });
}

TEST_F (ModeLine, LispRunByAConstructChangesTheFormatOnlyForTheNextUse)
{
  // %M runs Lisp that rewrites the format string being walked, before
  // and after the construct, and makes it multibyte: this use goes on
  // with the bytes it started from; the next sees the change.
  eval_string ("(setq ml-fmt (copy-sequence \"cd%Mab\") ml-gms"
               " '(:eval (progn (aset ml-fmt 0 ?Z) (aset ml-fmt 4 ?\u03b1) \"g\")))");
  expect_rows ({
    { "(let ((global-mode-string ml-gms)) (format-mode-line ml-fmt))", "\"cdgab\"" },
    { "(let ((global-mode-string ml-gms)) (format-mode-line ml-fmt 0))", "\"Zdg\u03b1b\"" },
    { "(let ((global-mode-string \"h\")) (format-mode-line ml-fmt 0))", "\"Zdh\u03b1b\"" },
  });
}

TEST_F (ModeLine, EvalThatMovesPointOrSelectsIsUndone)
{
  // Point moved by an :eval in the window's buffer goes back, a window
  // selected by one is deselected, and a format that moves nothing
  // leaves point, window and buffer alone.
  eval_string ("(progn (setq ml-w (selected-window)) (set-buffer (window-buffer ml-w))"
               " (erase-buffer) (insert \"abcdef\") (goto-char 3))");
  expect_rows ({
    { "(format-mode-line '(:eval (progn (goto-char 6) \"m\")) 0)", "\"m\"" },
    { "(point)", "3" },
    { "(format-mode-line '(:eval (progn (select-window (minibuffer-window))"
      " (buffer-name))) 0 ml-w)",
      "\" *Minibuf-0*\"" },
    { "(eq (selected-window) ml-w)", "t" },
    { "(eq (current-buffer) (window-buffer ml-w))", "t" },
    { "(format-mode-line \"%c\" 0)", "\"2\"" },
    { "(point)", "3" },
  });
}

TEST_F (ModeLine, FormattingAnotherWindowOfTheBufferLeavesPointAlone)
{
  // Formatting a window selects it for the while, which takes point to
  // that window's point: the selected window's comes back, in plain and
  // propertized output alike, and a nested use that selects nothing
  // leaves the outer one's restoring intact.
  if (NILP (Ffboundp (intern ("split-window"))))
    for (const char *file : { "subr", "backquote", "simple", "window" })
      Fload (build_string ((std::string ("lisp/") + file + ".tl").c_str ()), Qnil, Qt, Qt, Qt);
  eval_string ("(progn (setq ml-w (selected-window)) (set-buffer (window-buffer ml-w))"
               " (erase-buffer) (insert \"abc\\ndefgh\") (goto-char 2)"
               " (setq ml-w2 (split-window)) (set-window-point ml-w2 8))");
  expect_rows ({
    { "(format-mode-line \"%c %l\" 0 ml-w2)", "\"3 2\"" },
    { "(list (point) (window-point ml-w2) (eq (selected-window) ml-w))", "(2 8 t)" },
    { "(format-mode-line '(\"%c\" (:eval (format-mode-line \"%l\"))) nil ml-w2)", "\"32\"" },
    { "(list (point) (window-point ml-w2) (eq (selected-window) ml-w))", "(2 8 t)" },
  });
  eval_string ("(delete-window ml-w2)");
}

TEST_F (ModeLine, TheSavedPointLeavesNoMarkerOutsideAnyText)
{
  // The record that puts point back keeps a marker; once the format is
  // done, no buffer may hold it at a position outside its text, where
  // position conversions that consult markers would trust it.
  eval_string ("(progn (set-buffer (get-buffer-create \"other\")) (erase-buffer)"
               " (insert \"\u00e9t\u00e9\nxyz\"))");
  lisp_value other = Fcurrent_buffer ();
  for (lisp_value window : { selected_window, Qnil })
    {
      Fformat_mode_line (build_string ("%b %l"), Qnil, window, Qnil);
      Fformat_mode_line (build_string ("%c"), make_fixnum (0), window, Qnil);
      for (lisp_value b : { other, Fwindow_buffer (selected_window) })
        for (lisp_marker *m = XBUFFER (b)->text->markers; m; m = m->next)
          EXPECT_TRUE (m->charpos >= BEG && m->charpos <= BUF_Z (XBUFFER (b))
                       && m->bytepos >= BEG_BYTE)
            << bytes_of (BVAR (XBUFFER (b), name)) << " has a marker at " << m->charpos;
    }
  eval_string ("(set-buffer \"*scratch*\")");
}

TEST_F (ModeLine, PiecesKeepTheirPropertiesAndBytesInTheResult)
{
  // Each result is made at once from the pieces: a string's own
  // properties reach the text it gives, padding and %-constructs take the
  // properties at their place, raw bytes stay bytes unless a multibyte
  // piece makes the whole multibyte, and an inner propertized result is
  // an element like any other.  Properties are compared by position.
  struct
  {
    const char *form, *expected;
  } cases[] = {
    { "(format-mode-line (propertize \"a%%z\" 'face 'bold 'k 1))",
      "#(\"a%z\" 0 3 (face bold k 1))" },
    { "(format-mode-line (concat \"x\" (propertize \"%5b\" 'k 2) \"y\") nil nil"
      " (get-buffer-create \"ab\"))",
      "#(\"xab   y\" 1 6 (k 2))" },
    { "(format-mode-line '(5 \"ab\") 'italic)", "#(\"ab   \" 0 5 (face italic))" },
    { "(format-mode-line '(-1 (:propertize \"xy\" face bold)))", "#(\"x\" 0 1 (face bold))" },
    { "(format-mode-line '(\"<\" (:eval (format-mode-line (propertize \"in\" 'face 'bold))) \">\"))",
      "#(\"<in>\" 1 3 (face bold))" },
    { "(format-mode-line '(\"a\" (:propertize (\"b\" (:propertize \"c\" face italic)) face bold)))",
      "#(\"abc\" 1 2 (face bold) 2 3 (face italic))" },
    { "(format-mode-line '(:propertize \"%b\" face bold) 'italic nil (get-buffer-create \"ab\"))",
      "#(\"ab\" 0 2 (face (bold italic)))" },
    { "(let ((s (format-mode-line (list (string-to-unibyte \"\\377\") \"a\"))))"
      " (list (multibyte-string-p s) (append s nil)))",
      "(nil (255 97))" },
    { "(let ((s (format-mode-line (list (string-to-unibyte \"\\377\") \"\\u00e9\"))))"
      " (list (multibyte-string-p s) (append s nil)))",
      "(t (4194303 233))" },
    { "(let ((s (format-mode-line (list (string-to-unibyte \"x\\377%%\") \"\\u00e9\"))))"
      " (list (multibyte-string-p s) (append s nil)))",
      "(t (120 4194303 37 233))" },
    { "(let ((s (format-mode-line (list \"x%%\" (string-to-unibyte \"\\377y\")))))"
      " (list (multibyte-string-p s) (append s nil)))",
      "(nil (120 37 255 121))" },
  };
  for (const auto &c : cases)
    {
      std::string form = std::string ("(let ((got ") + c.form + ")) (if (equal-including-properties got '"
                         + c.expected + ") 'same got))";
      EXPECT_EQ (printed (form.c_str ()), "same") << c.form;
    }
}

TEST_F (ModeLine, ConstructsShowingLispStringsAgreeWithThePlainTarget)
{
  // %b and %m give their string's text: the propertized result takes it
  // from the string itself, the plain one from a copy of its bytes; both
  // cut and pad by characters alike, and only the first takes faces.
  eval_string ("(progn (setq ml-nb (get-buffer-create \"\u00e9\u00e0\u00fc-x\"))"
               " (save-current-buffer (set-buffer ml-nb) (setq mode-name \"Fundamental-Text\"))"
               " (setq ml-raw (get-buffer-create \"raw\"))"
               " (save-current-buffer (set-buffer ml-raw)"
               "  (setq mode-name (string-to-unibyte \"a\\377\"))))");
  struct
  {
    const char *format, *buffer, *expected;
  } cases[] = {
    { "\"%b\"", "ml-nb", "\"\u00e9\u00e0\u00fc-x\"" },
    { "'(-2 \"%b\")", "ml-nb", "\"\u00e9\u00e0\"" },
    { "\"%7b|\"", "ml-nb", "\"\u00e9\u00e0\u00fc-x  |\"" },
    { "'(-12 \"%m\")", "ml-nb", "\"Fundamental-\"" },
    { "'(\"<\" (-3 \"%m%b\"))", "ml-nb", "\"<Fun\"" },
    { "\"%m\"", "ml-raw", "(string-to-unibyte \"a\\377\")" },
  };
  for (const auto &c : cases)
    {
      std::string args = std::string (c.format) + " nil nil " + c.buffer;
      std::string form = "(let ((s (format-mode-line " + args + ")) (want " + c.expected
                         + ")) (list (equal s want) (eq (multibyte-string-p s)"
                           " (multibyte-string-p want)) (text-properties-at 0 s)))";
      EXPECT_EQ (printed (form.c_str ()), "(t t nil)") << c.format;
    }
  // The plain target shows the same characters.
  expect_rows ({
    { "(format-mode-line '(-2 \"%b\") 0 nil ml-nb)", "\"\u00e9\u00e0\"" },
    { "(format-mode-line \"%7b|\" 0 nil ml-nb)", "\"\u00e9\u00e0\u00fc-x  |\"" },
    { "(format-mode-line '(-12 \"%m\") 0 nil ml-nb)", "\"Fundamental-\"" },
    { "(format-mode-line '(-3 \"%m\") 'italic nil ml-nb)", "#(\"Fun\" 0 3 (face italic))" },
  });
}

TEST_F (ModeLine, CircularListsAndConditionals)
{
  eval_string ("(progn (setq ml-circle (list \"a\" \"b\")) (setcdr (cdr ml-circle) ml-circle)"
               " (setq ml-flag nil))");
  expect_rows ({
    { "(format-mode-line ml-circle 0)", "\"ab\"" },
    { "(format-mode-line '(ml-flag \"yes\" \"no\") 0)", "\"no\"" },
    { "(progn (setq ml-flag t) (format-mode-line '(ml-flag \"yes\" \"no\") 0))", "\"yes\"" },
    { "(progn (setq ml-flag nil) (format-mode-line '(ml-flag \"yes\") 0))", "\"\"" },
    { "(format-mode-line '(ml-flag . 3) 0)", "\"*invalid*\"" },
    { "(format-mode-line '(\"%\" (:propertize \"z\" face bold)) 0)", "\"z\"" },
  });
  // A string in a list nested N deep: shown up to the depth limit, as
  // the last element and after another, padded or not.
  auto nest = [] (int n, lisp_value tail) {
    for (; n > 0; n--)
      tail = list2 (build_string ("a"), tail);
    return tail;
  };
  std::string as (100, 'a');
  EXPECT_EQ (bytes_of (Fformat_mode_line (nest (100, build_string ("x")), make_fixnum (0), Qnil,
                                          Qnil)),
             as + "x");
  EXPECT_EQ (bytes_of (Fformat_mode_line (nest (101, build_string ("x")), make_fixnum (0), Qnil,
                                          Qnil)),
             as + "*too-deep**too-deep*");
  Fset (intern ("ml-nest"), nest (2, build_string ("x")));
  expect_rows ({
    { "(format-mode-line (list ml-nest) 0)", "\"aax\"" },
    { "(format-mode-line (list 5 (cdr ml-nest)) 0)", "\"ax   \"" },
    { "(format-mode-line '(5 \"a\" \"x\") 0)", "\"ax   \"" },
    { "(format-mode-line '(5 \"a\" \"x\"))", "\"ax   \"" },
  });
}

// A buffer of N lines of text "l\n"; point at the start of line AT.
void
fill_lines (int n, int at)
{
  eval_string ("(set-buffer (get-buffer-create \"lines\"))");
  eval_string ("(erase-buffer)");
  for (int i = 0; i < n; i++)
    eval_string ("(insert \"l\\n\")");
  Fgoto_char (make_fixnum (1 + 2 * (at - 1)));
}

TEST_F (ModeLine, LineNumbersFollowPointThroughTheCache)
{
  lisp_value window = selected_window;
  eval_string ("(set-window-buffer nil (get-buffer-create \"lines\"))");
  fill_lines (500, 1);
  struct window *w = XWINDOW (window);
  // Walk forward and back and across an edit; each answer must match
  // a count from the start.
  for (int line : { 1, 2, 40, 300, 299, 500, 3, 501 })
    {
      Fgoto_char (make_fixnum (1 + 2 * (line - 1)));
      lisp_value s = Fformat_mode_line (build_string ("%l"), make_fixnum (0), Qnil, Qnil);
      EXPECT_EQ (bytes_of (s), std::to_string (line));
      EXPECT_EQ (XFIXNUM (eval_string ("(line-number-at-pos)")), line);
    }
  eval_string ("(save-excursion (goto-char 1) (insert \"x\\n\"))");
  Fgoto_char (make_fixnum (1 + 2 * 10 + 2));
  EXPECT_EQ (bytes_of (Fformat_mode_line (build_string ("%l"), make_fixnum (0), Qnil, Qnil)), "12");
  // A window start deep in the buffer seeks a base line near it.
  eval_string ("(set-window-start nil 801)");
  Fgoto_char (make_fixnum (901));
  EXPECT_EQ (bytes_of (Fformat_mode_line (build_string ("%l"), make_fixnum (0), Qnil, Qnil)),
             "451");
  EXPECT_GT (w->base_line_pos, 0);
  // Gives up when no newline is found near enough.
  eval_string ("(erase-buffer)");
  eval_string ("(insert (make-string 5000 ?a) \"\\nb\")");
  eval_string ("(set-window-start nil 5002)");
  Fgoto_char (make_fixnum (5003));
  ptrdiff_t saved = line_number_display_limit_width;
  line_number_display_limit_width = 10;
  EXPECT_EQ (bytes_of (Fformat_mode_line (build_string ("%4l"), make_fixnum (0), Qnil, Qnil)),
             "  ??");
  EXPECT_EQ (w->base_line_pos, -1);
  line_number_display_limit_width = saved;
  eval_string ("(set-window-buffer nil (get-buffer-create \"*scratch*\"))");
  eval_string ("(set-buffer \"*scratch*\")");
}

TEST_F (ModeLine, CountingLinesEitherWayAcrossTheGap)
{
  eval_string ("(set-buffer (get-buffer-create \"count\"))");
  eval_string ("(erase-buffer)");
  eval_string ("(insert \"a\\nb\\nd\")");
  // Put the gap between the second and third newline.
  eval_string ("(goto-char 5)");
  eval_string ("(insert \"c\\n\")");
  ASSERT_EQ (bytes_of (eval_string ("(buffer-string)")), "a\nb\nc\nd");
  ptrdiff_t pos;
  EXPECT_EQ (display_count_lines (1, Z_BYTE (), 3, &pos), 3);
  EXPECT_EQ (pos, 7);
  EXPECT_EQ (display_count_lines (Z_BYTE (), 1, -3, &pos), 2);
  EXPECT_EQ (pos, 3);
  EXPECT_EQ (display_count_lines (1, 6, 3, &pos), 2);
  EXPECT_EQ (pos, 6);
  EXPECT_EQ (display_count_lines (Z_BYTE (), 1, -10, &pos), 3);
  EXPECT_EQ (pos, 1);
  EXPECT_EQ (count_lines (1, Z_BYTE ()), 3);
  eval_string ("(setq selective-display t)");
  eval_string ("(goto-char 2)");
  eval_string ("(delete-region 2 3)");
  eval_string ("(insert \"\\r\")");
  EXPECT_EQ (count_lines (1, Z_BYTE ()), 3);
  eval_string ("(setq selective-display nil)");
  EXPECT_EQ (count_lines (1, Z_BYTE ()), 2);
  eval_string ("(set-buffer \"*scratch*\")");
}

} // namespace
