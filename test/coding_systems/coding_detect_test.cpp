// Choosing coding systems: detection of encodings and line ends, the
// auto-signature systems, category priorities.

#include <gtest/gtest.h>

#include "coding_test_util.h"

using namespace coding_test;

namespace {

TEST (CodingDetect, CandidatesAndLineEnds)
{
  const check_case cases[] = {
    { "(detect-coding-string \"abc\")", "(undecided)" },
    { "(detect-coding-string \"abc\\n\")", "(undecided-unix)" },
    { "(detect-coding-string \"\" t)", "undecided" },
    { "(detect-coding-string \"\\303\\251\" t)", "utf-8" },
    { "(detect-coding-string \"\\303\\251\\r\\n\" t)", "utf-8-dos" },
    { "(detect-coding-string \"a\\0b\")", "(no-conversion)" },
    { "(progn (set-buffer (get-buffer-create \"t\")) (insert \"a\\r\\n\")"
      " (detect-coding-region 1 (point-max) t))",
      "undecided-dos" },
    // A stray CR after CR LF keeps CR LF; LF before CR LF makes LF.
    { "(detect-coding-string \"a\\r\\nb\\rc\" t)", "undecided-dos" },
    { "(detect-coding-string \"a\\nb\\r\\n\" t)", "undecided-unix" },
    { "(detect-coding-string \"\\303\\251\\rx\" t)", "utf-8-mac" },
    // Without HIGHEST: the found categories in priority order (utf-8
    // first; the legacy encodings that can read the two bytes and the
    // signature-detecting utf-8-auto in the default order), then the best
    // undecided one.
    { "(detect-coding-string \"\\303\\251\\n\")",
      "(utf-8-unix iso-8859-1-unix euc-jp-unix utf-8-auto-unix shift_jis-unix big5-unix"
      " tolva-kesh-unix no-conversion)" },
    // A NUL marks binary data in the candidate list, even where UTF-16
    // would fit (decoding still picks UTF-16 from a signature).
    { "(list (detect-coding-string \"\\377\\376a\\0\\r\\0\\n\\0\" t)"
      " (detect-coding-string \"\\376\\377\\0a\\0\\n\"))",
      "(no-conversion (no-conversion))" },
    // Invalid UTF-8 of odd length rules out UTF-8 and UTF-16, though
    // legacy encodings may read it, Latin-1 first; where none does (a C1
    // byte is no Latin-1), no conversion (decoding takes raw text).  Of
    // even length, UTF-16 without signature cannot be ruled out.
    { "(list (detect-coding-string \"a\\377\\376\")"
      " (detect-coding-string \"a\\200\\377\")"
      " (detect-coding-string \"a\\377\\376\\375\"))",
      "((iso-8859-1 euc-jp big5 tolva-kesh no-conversion) (no-conversion)"
      " (iso-8859-1 euc-jp tolva-kesh utf-16be))" },
    { "(condition-case e (detect-coding-string 5) (error e))", "(wrong-type-argument stringp 5)" },
  };
  for (const check_case &c : cases)
    EXPECT_EQ (eval_printed (c.expr), c.printed) << c.expr;
}

TEST (CodingDetect, DecodingChoosesTheCodingSystem)
{
  const check_case cases[] = {
    { "(list (append (decode-coding-string \"caf\\303\\251\\r\\n\" 'undecided) nil)"
      " last-coding-system-used (decode-coding-string \"\\377\\376A\\0\" 'undecided)"
      " last-coding-system-used"
      " (progn (decode-coding-string \"\\357\\273\\277A\" 'utf-8-auto) last-coding-system-used)"
      " (progn (decode-coding-string \"A\" 'utf-8-auto) last-coding-system-used)"
      " (let ((inhibit-null-byte-detection t)) (detect-coding-string \"a\\0\\303\\251\" t)))",
      "((99 97 102 233 10) utf-8-dos \"A\" utf-16le-with-signature utf-8-with-signature utf-8"
      " utf-8)" },
    // utf-16 takes the byte order from the signature; without one nothing
    // is chosen and the text decodes big-endian.
    { "(list (decode-coding-string \"\\376\\377\\0A\" 'utf-16) last-coding-system-used"
      " (decode-coding-string \"\\0A\" 'utf-16) last-coding-system-used)",
      "(\"A\" utf-16be-with-signature \"A\" utf-16)" },
    // A fixed line-end type survives detection.
    { "(list (decode-coding-string \"\\357\\273\\277a\\r\\n\" 'utf-8-auto-unix)"
      " last-coding-system-used)",
      "(\"a\r\n\" utf-8-with-signature-unix)" },
    // Pure ASCII stays undecided but for its line ends; a NUL without
    // UTF-16 evidence means no conversion at all; bytes that no encoding
    // reads are raw text, bytes that Latin-1 reads are Latin-1.
    { "(list (progn (decode-coding-string \"ab\" 'undecided) last-coding-system-used)"
      " (progn (decode-coding-string \"a\\0\\351\" 'undecided) last-coding-system-used)"
      " (progn (decode-coding-string \"a\\200\\377\" 'undecided) last-coding-system-used)"
      " (progn (decode-coding-string \"a\\377\\376\" 'undecided) last-coding-system-used)"
      " (multibyte-string-p (decode-coding-string \"a\\0\\351\" 'undecided)))",
      "(undecided no-conversion raw-text iso-8859-1 nil)" },
    // A composition in 7-bit text fits every ISO-2022 category, also
    // those that no coding system holds: the first held one is taken.
    { "(progn (set-buffer (get-buffer-create \"c\")) (insert \"\\e0aaaa\\e1xx\")"
      " (decode-coding-region 1 (point-max) 'undecided)"
      " (list last-coding-system-used (buffer-string)))",
      "(iso-2022-jp \"aaaaxx\")" },
  };
  for (const check_case &c : cases)
    EXPECT_EQ (eval_printed (c.expr), c.printed) << c.expr;
}

TEST (CodingDetect, Priorities)
{
  EXPECT_EQ (eval_printed ("(list (progn (set-coding-system-priority 'utf-16be 'utf-16le 'utf-8"
                           "  'utf-8-unix) (let ((l (coding-system-priority-list)))"
                           "  (list (nth 0 l) (nth 1 l) (nth 2 l))))"
                           " (car coding-category-list) coding-category-utf-8"
                           " (progn (set-coding-system-priority 'utf-8-tolva)"
                           "  (list (coding-system-priority-list t) coding-category-utf-8"
                           "   (nth 1 coding-category-list))))"),
             "((utf-16be utf-16le utf-8) coding-category-utf-16-be-nosig utf-8"
             " (utf-8-tolva utf-8-tolva coding-category-utf-16-be-nosig))");
  // Priority decides between the candidates: with UTF-16 first, text of
  // two bytes without signature reads as UTF-16.
  EXPECT_EQ (eval_printed ("(progn (set-coding-system-priority 'utf-16le)"
                           " (list (detect-coding-string \"\\303\\251\" t)"
                           "  (condition-case e (set-coding-system-priority 'utf-8 'nosuch)"
                           "   (error e)) coding-category-utf-8 (car coding-category-list)))"),
             "(utf-8 (coding-system-error nosuch) utf-8 coding-category-utf-16-le-nosig)");
}

}  // namespace
