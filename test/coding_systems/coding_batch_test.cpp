// Coding systems end to end: each expression runs in a fresh batch
// process; UTF-8 conversion is compared with iconv and python3.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "coding_test_util.h"

using run_tolva::result;
using run_tolva::run;
using run_tolva::temp_file;

using namespace coding_test;

namespace {

// Definitions change the registry of the process they run in. The second case writes :b through
// the alias u8a and reads it back through u8-unix, so aliases and line-end variants share one
// plist. For lz only a define form is stored, yet check-coding-system accepts it.
TEST (CodingSystems, RegistryAndDefinitions)
{
  // The lengths of the memq tails give positions counted from the end of coding-system-list:
  // undecided is fifth from last and no-conversion is last.
  const check_case cases[] = {
    { "(list (coding-system-eol-type 'undecided) (coding-system-eol-type 'undecided-dos)"
      " (coding-system-eol-type nil) (coding-system-aliases 'no-conversion)"
      " (plist-get (coding-system-plist 'no-conversion) :category)"
      " (length (memq 'undecided coding-system-list))"
      " (length (memq 'no-conversion coding-system-list)) (coding-system-priority-list t))",
      "([undecided-unix undecided-dos undecided-mac] 1 0 (no-conversion binary)"
      " coding-category-raw-text 5 1 utf-8)" },
    { "(progn (define-coding-system-internal 'u8 ?u 'utf-8 '(unicode) t nil nil nil nil nil nil"
      "  nil nil nil)"
      " (define-coding-system-alias 'u8a 'u8) (coding-system-put 'u8a :b 2)"
      " (put 'lz 'coding-system-define-form '(define-coding-system-internal 'lz ?l 'raw-text"
      "  nil t nil nil nil nil nil nil nil 'unix))"
      " (list (coding-system-eol-type 'u8) (coding-system-aliases 'u8a-mac)"
      "  (plist-get (coding-system-plist 'u8-unix) :b) (coding-system-priority-list t)"
      "  (check-coding-system 'lz) (condition-case e (check-coding-system 'no) (error e))"
      "  (condition-case e (define-coding-system-internal 'x ?x 'bogus nil t nil nil nil nil"
      "   nil nil nil nil) (error (cdr e)))))",
      "([u8-unix u8-dos u8-mac] (u8-mac u8a-mac) 2 utf-8 lz (coding-system-error no)"
      " (\"Invalid coding system type: bogus\"))" },
  };
  // The expression goes into the failure message because all cases fail at the same source
  // location.
  for (const check_case &c : cases)
    EXPECT_EQ (eval_printed (c.expr), c.printed) << c.expr;
}

TEST (CodingSystems, DecodingUtf8)
{
  // A byte that fits no sequence becomes character 0x3FFF00 plus the byte, so octal 300 (192)
  // gives 4194240. Overlong forms and surrogates break up this way, while values past Unicode such
  // as 0x110000 decode whole. The list is evaluated left to right, so each
  // last-code-conversion-error belongs to the decoding just before it: invalid bytes leave it nil,
  // a sequence cut off at the end sets insufficient-source.
  EXPECT_EQ (
    eval_printed ("(list (append (decode-coding-string \"\\300\\200A\\355\\240\\200\" 'utf-8) nil)"
                  " (append (decode-coding-string \"\\364\\220\\200\\200\\370\\210\\200\\200\\200\""
                  "  'utf-8) nil)"
                  " last-code-conversion-error"
                  " (append (decode-coding-string \"a\\342\\202\" 'utf-8) nil)"
                  " last-code-conversion-error"
                  " (append (decode-coding-string \"\\357\\273\\277A\" 'utf-8) nil)"
                  " (append (decode-coding-string \"\\357\\273\\277A\" 'utf-8-auto) nil))"),
    "((4194240 4194176 65 4194285 4194208 4194176) (1114112 2097152) nil (97 4194274 4194178)"
    " insufficient-source (65279 65) (65))");
}

TEST (CodingSystems, EncodingAndLineEnds)
{
  // Raw-byte characters encode to their single byte under both systems: 0x3FFFFF gives 255 and
  // 0x3FFF80 gives 128. In the last case only the call with a third argument of t may return the
  // very string it was given.
  const check_case cases[] = {
    { "(list (append (encode-coding-string (string #xe9 #x3fffff #x1f600 #x110000) 'utf-8) nil)"
      " (append (encode-coding-string \"a\\nb\" 'utf-8-dos) nil)"
      " (append (encode-coding-string \"a\\nb\" 'utf-8-mac) nil)"
      " (let ((inhibit-eol-conversion t)) (append (encode-coding-string \"a\\nb\" 'utf-8-dos) nil))"
      " (append (encode-coding-string \"A\" 'utf-8-with-signature) nil)"
      " (append (encode-coding-string (string #x3fff80 #xe9) 'raw-text) nil))",
      "((195 169 255 240 159 152 128 244 144 128 128) (97 13 10 98) (97 13 98) (97 10 98)"
      " (239 187 191 65) (128 195 169))" },
    // CR and CR LF without LF count as dos; LF with CR LF as unix.
    { "(list (append (decode-coding-string \"a\\r\\nb\\rc\" 'undecided) nil) last-coding-system-used"
      " (append (decode-coding-string \"a\\nb\\r\\n\" 'undecided) nil) last-coding-system-used"
      " (append (decode-coding-string \"a\\rb\" 'utf-8) nil) last-coding-system-used"
      " (decode-coding-string \"abc\" nil) last-coding-system-used)",
      "((97 10 98 13 99) undecided-dos (97 10 98 13 10) undecided-unix (97 10 98) utf-8-mac"
      " \"abc\" no-conversion)" },
    { "(let ((s \"abc\")) (list (eq (encode-coding-string s 'utf-8 t) s)"
      " (eq (encode-coding-string s 'utf-8) s)"
      " (multibyte-string-p (decode-coding-string \"\\351\" 'raw-text))"
      " (condition-case e (decode-coding-string \"a\" 'utf-8 nil 5) (error e))))",
      "(t nil nil (wrong-type-argument bufferp 5))" },
  };
  for (const check_case &c : cases)
    EXPECT_EQ (eval_printed (c.expr), c.printed) << c.expr;
}

// The buffer starts as x, two raw bytes and y, with point at 5. Decoding 2 to 4 turns two
// characters into one, so point drops to 4; encoding 1 to 3 then yields three bytes and point
// returns to 5. Both calls return the length of the new text, here 1 and 3.
TEST (CodingSystems, RegionsInPlace)
{
  // Markers at the region's end move to the end of the decoded text, one
  // at its start that advances stays there; point after it keeps its
  // distance from the end.
  EXPECT_EQ (eval_printed ("(progn (set-buffer (get-buffer-create \"t\")) (insert \"x\\303\\251y\")"
                           " (let ((m (copy-marker 4)) (m2 (copy-marker 2 t))) (goto-char 5)"
                           "  (list (decode-coding-region 2 4 'utf-8) (append (buffer-string) nil)"
                           "   (marker-position m) (marker-position m2) (point)"
                           "   (encode-coding-region 1 3 'utf-8) (append (buffer-string) nil)"
                           "   (point))))"),
             "(1 (120 233 121) 3 2 4 3 (120 4194243 4194217 121) 5)");
}

TEST (CodingSystems, Utf8AgainstIconv)
{
  // CR LF line ends, which utf-8-unix keeps as they are.
  std::string fixture = mixed_script_text (24, true);
  ASSERT_GE (fixture.size (), 4096u);
  temp_file bytes (fixture, ".txt");
  // UTF-32BE named with its byte order has no signature, so every four bytes are exactly one code
  // point.
  std::string utf32 = command_output ("iconv -f UTF-8 -t UTF-32BE " + bytes.name);
  ASSERT_EQ (utf32.size () % 4, 0u);
  std::string expected_codes = lisp_list (utf32be_codes (utf32));
  EXPECT_EQ (eval_printed ("(append (decode-coding-string " + octal_literal (fixture)
                           + " 'utf-8-unix) nil)"),
             expected_codes);
  // The encoder starts from iconv's code points rather than from the decoder's result, so matching
  // mistakes in the two directions cannot cancel out.
  EXPECT_EQ (eval_printed ("(append (encode-coding-string (apply #'string '" + expected_codes
                           + ") 'utf-8-unix) nil)"),
             lisp_list (byte_values (fixture)));
}

// 300 random byte strings over 00-F3 and their code points as python3
// decodes them, an escaped byte B shown as the raw-byte character.
const char *const RANDOM_PY = R"(
import random
random.seed(26)
for _ in range(300):
    b = bytes(random.randint(0, 0xf3) for _ in range(random.randint(0, 24)))
    codes = [o if not 0xdc80 <= o <= 0xdcff else 0x3fff00 + o - 0xdc00
             for o in map(ord, b.decode('utf-8', 'surrogateescape'))]
    print(b.hex(), ' '.join(map(str, codes)))
)";

// Bytes stop at F3 because from F4 on the two decoders differ: F4 90 80 80 is one character here,
// but Python rejects it. An escaped byte 80 arrives as 0xDC80 and is printed as 0x3FFF80, or
// 4194176.
TEST (CodingSystems, InvalidBytesAgainstPython)
{
  temp_file py (RANDOM_PY, ".py");
  std::istringstream lines (command_output ("/usr/bin/python3 " + py.name));
  std::string line, program = "(progn", expected;
  // Each line holds the hex digits, a space and the codes. For an empty byte string only the space
  // is left, which gives an empty literal and an empty expected line.
  while (std::getline (lines, line))
    {
      std::string hex = line.substr (0, line.find (' '));
      std::string bytes;
      // Two hex digits make one byte, so c3a9 becomes the bytes C3 and A9.
      for (size_t i = 0; i + 1 < hex.size (); i += 2)
        bytes += char (std::stoi (hex.substr (i, 2), nullptr, 16));
      // All strings go into one program, which saves a process start for each. The -unix variant
      // matters since the random bytes include CR, which Python leaves alone.
      program += " (princ (mapconcat #'number-to-string (decode-coding-string "
                 + octal_literal (bytes) + " 'utf-8-unix) \" \")) (terpri)";
      // The newline that getline removed is put back to match the terpri after each string.
      expected += line.substr (line.find (' ') + 1) + "\n";
    }
  temp_file f (program + ")");
  result r = run ({ "--batch", "-l", f.name });
  // The exit status is checked with the error output attached, since a Lisp error midway would
  // otherwise show only as truncated text.
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.out, expected);
}

}  // namespace
