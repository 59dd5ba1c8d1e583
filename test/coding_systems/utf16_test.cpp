// The UTF-16 codec: surrogate pairs, unpaired units, signatures, odd
// bytes, blocks of a stream, and agreement with iconv.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "coding_test_util.h"

using namespace coding_test;

namespace {

TEST (Utf16, UnitsSurrogatesAndSignatures)
{
  const check_case cases[] = {
    { "(list (append (decode-coding-string \"\\330=\\336\\0\" 'utf-16be) nil)"
      " (append (decode-coding-string \"=\\330\\0\\336\" 'utf-16le) nil)"
      " (append (decode-coding-string \"\\330=\\0A\" 'utf-16be) nil)"
      " (append (decode-coding-string \"\\0A\\0\" 'utf-16be) nil)"
      " (append (decode-coding-string \"\\376\\377A\\0\" 'utf-16le-with-signature) nil)"
      " (append (decode-coding-string \"\\0A\\330=\" 'utf-16be) nil)"
      " (append (encode-coding-string (string #x3fff80 #x1f600 ?A) 'utf-16be) nil)"
      " (append (encode-coding-string \"A\" 'utf-16le-with-signature) nil))",
      "((128512) (128512) (216 61 65) (65 0) (65534 65) (65 216 61) (0 32 216 61 222 0 0 65)"
      " (255 254 65 0))" },
    // A lone low surrogate is a character; two high surrogates: the first
    // as its bytes, the second paired; a signature is optional for
    // with-signature systems; little-endian unpaired bytes keep their order.
    { "(list (append (decode-coding-string \"\\334\\0\" 'utf-16be) nil)"
      " (append (decode-coding-string \"\\330=\\330=\\336\\0\" 'utf-16be) nil)"
      " (append (decode-coding-string \"\\376\\377\\0A\" 'utf-16be-with-signature) nil)"
      " (append (decode-coding-string \"\\0A\" 'utf-16be-with-signature) nil)"
      " (append (decode-coding-string \"=\\330A\\0\" 'utf-16le) nil)"
      " (append (encode-coding-string \"A\" 'utf-16) nil)"
      " (append (encode-coding-string (string #x10ffff) 'utf-16le) nil))",
      "((56320) (216 61 128512) (65) (65) (61 216 65) (254 255 0 65) (255 219 255 223))" },
    // Line ends are units; a final CR under dos line ends stays a CR.
    { "(list (append (decode-coding-string \"\\0a\\0\\r\\0\\n\\0\\r\" 'utf-16be) nil)"
      " last-coding-system-used"
      " (append (decode-coding-string \"a\\0\\r\\0\" 'utf-16le-dos) nil)"
      " (append (encode-coding-string \"a\\n\" 'utf-16le-dos) nil))",
      "((97 10 13) utf-16be-dos (97 13) (97 0 13 0 10 0))" },
  };
  for (const check_case &c : cases)
    EXPECT_EQ (eval_printed (c.expr), c.printed) << c.expr;
}

TEST (Utf16, AgainstIconv)
{
  std::string fixture = mixed_script_text (27, false);
  ASSERT_GE (fixture.size (), 4096u);
  temp_file f (fixture, ".txt");
  std::string codes = lisp_list (utf32be_codes (command_output ("iconv -f UTF-8 -t UTF-32BE "
                                                                + f.name)));
  struct form
  {
    const char *iconv_name, *decoder, *encoder;
  };
  const form forms[] = {
    { "UTF-16LE", "utf-16le-unix", "utf-16le-unix" },
    { "UTF-16BE", "utf-16be-unix", "utf-16be-unix" },
    // iconv's UTF-16 is little-endian here, led by FF FE.
    { "UTF-16", "utf-16-unix", "utf-16le-with-signature-unix" },
  };
  for (const form &fm : forms)
    {
      std::string bytes = command_output (std::string ("iconv -f UTF-8 -t ") + fm.iconv_name
                                          + " " + f.name);
      ASSERT_FALSE (bytes.empty ());
      if (!strcmp (fm.iconv_name, "UTF-16"))
        {
          ASSERT_EQ (bytes.substr (0, 2), "\xff\xfe");
        }
      EXPECT_EQ (eval_printed ("(append (decode-coding-string " + octal_literal (bytes) + " '"
                               + fm.decoder + ") nil)"),
                 codes)
        << fm.decoder;
      EXPECT_EQ (eval_printed ("(append (encode-coding-string (apply #'string '" + codes + ") '"
                               + fm.encoder + ") nil)"),
                 lisp_list (byte_values (bytes)))
        << fm.encoder;
    }
}

}  // namespace

namespace {

// ASCII runs of every length up to 40 between other characters, so that
// the bulk passes over ASCII start and stop at every place of their
// sixteen-unit steps; line ends converted both ways.
TEST (Utf16, AsciiRunsAndLineEndsAgainstIconv)
{
  std::string lf;
  for (int k = 0; k <= 40; k++)
    lf += (std::string (size_t (k), char ('a' + k % 26)) + "\xc3\xa9" + std::string (size_t (k), 'x')
           + "\n" + "\xe6\xbc\xa2" + std::string (size_t (k % 17), '-') + "\n\n");
  std::string crlf;
  for (char c : lf)
    crlf += c == '\n' ? std::string ("\r\n") : std::string (1, c);
  temp_file lf_file (lf, ".txt"), crlf_file (crlf, ".txt");
  std::string codes = lisp_list (utf32be_codes (command_output ("iconv -f UTF-8 -t UTF-32BE "
                                                                + lf_file.name)));
  for (const char *form : { "UTF-16LE", "UTF-16BE" })
    {
      std::string dos = command_output (std::string ("iconv -f UTF-8 -t ") + form + " "
                                        + crlf_file.name);
      ASSERT_FALSE (dos.empty ());
      std::string name = std::string (form[6] == 'L' ? "utf-16le" : "utf-16be") + "-dos";
      EXPECT_EQ (eval_printed ("(append (decode-coding-string " + octal_literal (dos) + " '" + name
                               + ") nil)"),
                 codes)
        << name;
      EXPECT_EQ (eval_printed ("(append (encode-coding-string (apply #'string '" + codes + ") '"
                               + name + ") nil)"),
                 lisp_list (byte_values (dos)))
        << name;
    }
}

}  // namespace
