// Encodability queries: which coding systems can encode a text, and where
// a coding system fails, in strings and buffers.

#include <gtest/gtest.h>

#include "coding_test_util.h"

using namespace coding_test;

namespace {

TEST (CodingEncodable, StringsAndCodingSystems)
{
  const check_case cases[] = {
    { "(let ((s (string ?a #xe9 #x4e00 ?b))) (list (find-coding-systems-region-internal \"abc\" nil)"
      " (let ((l (find-coding-systems-region-internal s nil)))"
      "  (list (nthcdr (- (length l) 2) l) (and (memq 'utf-8 l) t) (memq 'undecided l)))"
      " (memq 'utf-8 (find-coding-systems-region-internal s nil '(utf-8)))"
      " (unencodable-char-position 0 4 'undecided nil s)"
      " (unencodable-char-position 0 4 'undecided 0 s)"
      " (unencodable-char-position 0 4 'raw-text 0 s)"
      " (unencodable-char-position 0 2 'utf-8 1 (string ?a #x3fff80))"
      " (check-coding-systems-region s nil '(utf-8 undecided))"
      " (check-coding-systems-region \"abc\" nil '(nosuch))"
      " (condition-case e (check-coding-systems-region s nil '(nosuch)) (error e))))",
      "(t ((raw-text no-conversion) t nil) nil 1 (1 2) nil (1) ((undecided 1 2)) nil"
      " (coding-system-error nosuch))" },
    // Only base names are candidates, in the order of the list; a
    // character beyond Unicode leaves utf-8-tolva alone; unibyte text
    // needs no test.
    { "(list (find-coding-systems-region-internal (string #x110000) nil)"
      " (let ((l (find-coding-systems-region-internal (string #xe9) nil)))"
      "  (list (and (memq 'utf-16 l) t) (memq 'utf-8-dos l) (memq 'binary l)))"
      " (find-coding-systems-region-internal \"\\351\" nil))",
      "((utf-8-tolva raw-text no-conversion) (t nil nil) t)" },
    // COUNT bounds the positions; substring indexes count from the end;
    // arguments are checked.
    { "(let ((s (string #xe9 ?a #xe9 #xe9 #xe9))) (list (unencodable-char-position 0 5 'undecided 2 s)"
      " (unencodable-char-position -3 nil 'undecided 0 s)"
      " (unencodable-char-position 0 1 'undecided nil \"\\351\")"
      " (condition-case e (unencodable-char-position 0 1 'undecided -1 s) (error e))"
      " (condition-case e (unencodable-char-position 0 1 'undecided nil 5) (error e))"
      " (condition-case e (unencodable-char-position 0 1 'nosuch nil s) (error e))))",
      "((0 2) (2 3 4) nil (wrong-type-argument wholenump -1) (wrong-type-argument stringp 5)"
      " (coding-system-error nosuch))" },
    // The encode translation table counts: what it maps to ASCII is
    // encodable by an ASCII coding system.
    { "(let* ((tb (make-char-table 'translation-table)) (s (string #xe9 #x4e00)))"
      " (aset tb #xe9 ?e)"
      " (list (check-coding-systems-region s nil '(undecided))"
      "  (let ((standard-translation-table-for-encode tb))"
      "   (list (check-coding-systems-region s nil '(undecided))"
      "    (unencodable-char-position 0 2 'undecided nil s)))))",
      "(((undecided 0 1)) (((undecided 1)) 1))" },
  };
  for (const check_case &c : cases)
    EXPECT_EQ (eval_printed (c.expr), c.printed) << c.expr;
}

TEST (CodingEncodable, BufferRegions)
{
  // Buffer positions across the gap, narrowing ignored by two of the
  // three, markers as positions, bounds checked.
  EXPECT_EQ (eval_printed ("(progn (set-buffer (get-buffer-create \"e\"))"
                           " (insert \"ab\" (string #xe9) \"cd\" (string #x4e00) \"e\")"
                           " (goto-char 4) (insert \"x\") (narrow-to-region 1 3)"
                           " (list (check-coding-systems-region 1 9 '(undecided utf-8))"
                           "  (let ((l (find-coding-systems-region-internal (copy-marker 1) 9)))"
                           "   (and (memq 'utf-8 l) (not (memq 'undecided l))))"
                           "  (find-coding-systems-region-internal 1 3)"
                           "  (condition-case e (check-coding-systems-region 0 3 nil) (error e))"
                           "  (condition-case e (unencodable-char-position 1 9 'undecided)"
                           "   (error (car e)))"
                           "  (progn (widen) (unencodable-char-position 1 9 'undecided 0))"
                           "  (progn (set-buffer-multibyte nil)"
                           "   (list (unencodable-char-position 1 5 'undecided)"
                           "    (find-coding-systems-region-internal 1 5)))))"),
             "(((undecided 3 7)) t t (args-out-of-range 0 3) args-out-of-range (3 7) (nil t))");
}

}  // namespace
