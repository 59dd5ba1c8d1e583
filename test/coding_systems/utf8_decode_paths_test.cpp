// Decoding UTF-8 files and strings into multibyte text: stretches of valid
// text are copied as they are and the units between them read one by one,
// and detection must not take a file for UTF-8 text that it then inserts
// unread.  python3's decoder is the judge: each byte it cannot decode
// stands for itself, as a raw-byte character.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "coding_test_util.h"

namespace {

using coding_test::mixed_script_text;
using run_tolva::result;
using run_tolva::run;
using run_tolva::temp_file;

struct utf8_case
{
  std::string name;
  std::string bytes;
};

std::vector<utf8_case>
cases ()
{
  std::vector<utf8_case> v;
  // ASCII runs around the scan's steps of 16 and 64 bytes.
  std::string blocks;
  for (int n : { 15, 16, 17, 63, 64, 65, 130 })
    blocks += std::string (n, 'x') + "\n";
  v.push_back ({ "ascii-blocks", blocks });
  // CRs at the last byte of a step, their LF the first of the next.
  v.push_back ({ "cr-at-step-ends", std::string (15, 'a') + "\r\n" + std::string (62, 'b') + "\r\n"
                                      + std::string (63, 'c') + "\r" + std::string (64, 'd')
                                      + "\r\n" + std::string (16, 'e') + "\r" });
  // Line ends of every kind at every place of a step: the kind a read
  // finds must be the kind the string decoder finds.
  std::string crlf_lines;
  for (int n = 0; n < 40; n++)
    crlf_lines += std::string (n, 'k') + "\r\n";
  v.push_back ({ "crlf-then-lf", crlf_lines + "late\n" });
  v.push_back ({ "crlf-then-cr", crlf_lines + "late\rx" });
  v.push_back ({ "crlf-only", crlf_lines });
  v.push_back ({ "cr-before-high-byte", std::string (30, 'q') + "\r\xc3\xa9" + crlf_lines });
  std::string valid;
  for (int i = 0; i < 12; i++)
    valid += "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80 \xef\xbf\xbd\xed\x9f\xbf"
             "\xf4\x8f\xbf\xbf\n";
  v.push_back ({ "valid-mixed", valid });
  v.push_back ({ "ends-in-multibyte", std::string (40, 'x') + "\xc3\xa9" });
  // Overlong forms, a surrogate, lone continuation and lead bytes: no
  // byte of them may be read as a character.
  v.push_back ({ "invalid-units", "a\xc0\x80" "b\xed\xa0\x80" "c\xe0\x80\x80"
                                  "d\xf0\x80\x80\x80" "e\xff\xfe\x80\xc1\xbf\n" });
  // The same shapes that a loose reading of UTF-8 passes (lead, then
  // continuation bytes): detection takes the file for UTF-8, and the
  // decoding must still keep them as raw bytes.
  v.push_back ({ "loose-units", "a\xc0\x80" "b\xed\xa0\x80" "c\xe0\x80\x80" "d\xf0\x80\x80\x80"
                                "e\xc3\xa9\n" });
  v.push_back ({ "cut-at-end", std::string (20, 'x') + "\xe3\x81" });
  v.push_back ({ "cut-before-ascii", "\xe3\x81" "A\xf0\x9f\x98" "B\xc3" });
  v.push_back ({ "signature", "\xef\xbb\xbf" "abc\xc3\xa9\n" });
  v.push_back ({ "line-ends-and-raw", "a\r\n\xff\r\n\r\xc3\xa9\r\n\x80\r" });
  // Long valid text with an invalid byte in its middle and one near its
  // end: the copy must stop and start again at the right characters.
  std::string lf = mixed_script_text (67, false);
  size_t mid = lf.size () / 2;
  while ((static_cast<unsigned char> (lf[mid]) & 0xC0) == 0x80)
    mid++;
  v.push_back ({ "invalid-in-long-text", lf.substr (0, mid) + "\xff" + lf.substr (mid) + "\xc0\xaf" });
  v.push_back ({ "crlf-text-then-raw", mixed_script_text (68, true) + "\x80\r\n" });
  return v;
}

// The code points python3 decodes BYTES to, a byte it cannot decode being
// the raw-byte character of that byte; with DOS each CR LF becomes LF.
// One line per case of FILES: "NAME unix: C..." and "NAME dos: C...".
std::string
oracle (const std::vector<std::pair<std::string, std::string>> &files)
{
  std::string args;
  for (auto &f : files)
    args += " " + f.first + " " + f.second;
  temp_file py (R"(
import sys
a = sys.argv[1:]
for name, path in zip(a[0::2], a[1::2]):
    data = open(path, 'rb').read()
    codes = [0x3FFF00 + (ord(ch) - 0xDC00) if 0xDC80 <= ord(ch) <= 0xDCFF else ord(ch)
             for ch in data.decode('utf-8', 'surrogateescape')]
    dos = []
    for c in codes:
        if c == 10 and dos and dos[-1] == 13:
            dos[-1] = 10
        else:
            dos.append(c)
    for check, cs in (('unix', codes), ('dos', dos)):
        print('%s %s:%s' % (name, check, ''.join(' %d' % c for c in cs)))
)", ".py");
  return command_output ("/usr/bin/python3 " + py.name + args);
}

std::map<std::string, std::string>
lines_by_key (const std::string &out)
{
  std::map<std::string, std::string> m;
  std::istringstream in (out);
  std::string line;
  while (std::getline (in, line))
    {
      size_t colon = line.find (':');
      if (colon != std::string::npos)
        m[line.substr (0, colon)] = line.substr (colon + 1);
    }
  return m;
}

TEST (Utf8DecodePaths, FilesAndStringsAgainstPython)
{
  std::vector<std::unique_ptr<temp_file>> held;
  std::vector<std::pair<std::string, std::string>> files;
  for (const utf8_case &c : cases ())
    {
      held.push_back (std::make_unique<temp_file> (c.bytes, ".txt"));
      files.push_back ({ c.name, held.back ()->name });
    }
  std::string table;
  for (auto &f : files)
    table += "(\"" + f.first + "\" \"" + f.second + "\")\n";
  temp_file program (R"(
(defun t67-bytes (file)
  (set-buffer (get-buffer-create " t67 raw"))
  (set-buffer-multibyte nil)
  (erase-buffer)
  (let ((coding-system-for-read 'no-conversion))
    (insert-file-contents file))
  (buffer-string))
(defun t67-file (file coding)
  (set-buffer (get-buffer-create " t67"))
  (erase-buffer)
  (let ((coding-system-for-read coding))
    (insert-file-contents file))
  (cons last-coding-system-used (buffer-string)))
(defun t67-show (name check text)
  (princ (format "%s %s:%s\n" name check (mapconcat (lambda (c) (format " %d" c)) text ""))))
(dolist (entry '()" + table + R"())
  (let* ((name (car entry)) (file (car (cdr entry))) (bytes (t67-bytes file)))
    (dolist (eol '(unix dos))
      (let ((coding (intern (format "utf-8-%s" eol))))
        (t67-show name (format "file-%s" eol) (cdr (t67-file file coding)))
        (t67-show name (format "string-%s" eol) (decode-coding-string bytes coding))))
    ;; The line ends a read finds are those the string decoder finds
    ;; (which leaves them undecided in ASCII text without a CR).
    (t67-file file 'utf-8)
    (let ((read-as last-coding-system-used))
      (decode-coding-string bytes 'utf-8)
      (princ (format "%s eol: %s\n" name
                     (if (or (eq read-as last-coding-system-used)
                             (and (eq last-coding-system-used 'utf-8) (eq read-as 'utf-8-unix)))
                         "same" (format "read as %s, decoded as %s" read-as last-coding-system-used)))))
    ;; Whatever a detecting read chooses, its text is what the chosen
    ;; coding system makes of the bytes.
    (dolist (coding '(utf-8 utf-8-auto undecided))
      (let ((r (t67-file file coding)))
        (princ (format "%s agree-%s: %s\n" name coding
                       (if (equal (cdr r) (decode-coding-string bytes (car r)))
                           "yes" (format "no, %s gave %S" (car r) (append (cdr r) nil)))))))))
)");
  result r = run ({ "--batch", "-l", program.name });
  ASSERT_EQ (r.status, 0) << r.err;
  std::map<std::string, std::string> got = lines_by_key (r.out);
  std::map<std::string, std::string> want = lines_by_key (oracle (files));
  for (auto &f : files)
    {
      const std::string &name = f.first;
      for (const char *eol : { "unix", "dos" })
        {
          std::string expected = want[name + " " + eol];
          ASSERT_FALSE (expected.empty ()) << name;
          EXPECT_EQ (got[name + " file-" + eol], expected) << name << " read as utf-8-" << eol;
          EXPECT_EQ (got[name + " string-" + eol], expected) << name << " decoded as utf-8-" << eol;
        }
      EXPECT_EQ (got[name + " eol"], " same") << name;
      for (const char *coding : { "utf-8", "utf-8-auto", "undecided" })
        EXPECT_EQ (got[name + " agree-" + coding], " yes") << name << " read with " << coding;
    }
}

}  // namespace
