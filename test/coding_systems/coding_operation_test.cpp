// Choosing coding systems for operations, reading their names, and the
// coding of the terminal and the keyboard.

#include <gtest/gtest.h>

#include "coding_test_util.h"

using namespace coding_test;

namespace {

TEST (CodingOperation, FindOperationCodingSystem)
{
  const check_case cases[] = {
    { "(let ((text-quoting-style 'grave) (file-coding-system-alist '((\"txt\" . utf-8)"
      "  (\"\" . undecided))) (network-coding-system-alist '((80 . utf-8) (81 utf-8 . raw-text))))"
      " (list (find-operation-coding-system 'insert-file-contents \"a.txt\")"
      "  (find-operation-coding-system 'insert-file-contents (cons \"b\" (current-buffer)))"
      "  (find-operation-coding-system 'open-network-stream \"n\" nil \"h\" 80)"
      "  (find-operation-coding-system 'open-network-stream \"n\" nil \"h\" 81)"
      "  (condition-case e (find-operation-coding-system 'foo \"x\") (error (cdr e)))"
      "  (condition-case e (find-operation-coding-system 'write-region \"a\") (error (cdr e)))"
      "  (condition-case e (find-operation-coding-system 'write-region 1 2 3) (error (cdr e)))))",
      "((utf-8 . utf-8) (undecided . undecided) (utf-8 . utf-8) (utf-8 . raw-text)"
      " (\"Invalid first argument\") (\"Too few arguments for operation `write-region'\")"
      " (\"Invalid argument 3 of operation `write-region'\"))" },
    // Keys are regexps matched anywhere; the first match decides, even
    // when its function gives nothing; the function sees all arguments;
    // a port matches only a number key; the match data stays.
    { "(progn (defalias 'pick (lambda (args) (if (member \"x.py\" args) 'utf-16 'nosuch)))"
      " (let ((text-quoting-style 'grave) (process-coding-system-alist '((\"^gr.p$\" . raw-text) (\"\\\\.py\\\\'\" . pick)"
      "        (\"\" . utf-8)))"
      "       (network-coding-system-alist '((\"80\" . utf-8) (t . raw-text))))"
      "  (string-match \"b\" \"abc\")"
      "  (list (find-operation-coding-system 'call-process \"grep\")"
      "   (find-operation-coding-system 'call-process \"x.py\")"
      "   (find-operation-coding-system 'call-process \"y.py\")"
      "   (find-operation-coding-system 'start-process \"n\" nil \"x.py\")"
      "   (find-operation-coding-system 'open-network-stream \"n\" nil \"h\" 80)"
      "   (find-operation-coding-system 'open-network-stream \"n\" nil \"h\" \"80\")"
      "   (find-operation-coding-system 'call-process \"ok\")"
      "   (match-beginning 0)"
      "   (condition-case e (find-operation-coding-system 'call-process) (error (cdr e)))"
      "   (condition-case e (find-operation-coding-system 'open-network-stream \"n\" nil \"h\" 1.5)"
      "    (error (cdr e))))))",
      "((raw-text . raw-text) (utf-16 . utf-16) nil (utf-16 . utf-16) nil (utf-8 . utf-8)"
      " (utf-8 . utf-8) 1 (\"Too few arguments\")"
      " (\"Invalid argument 4 of operation `open-network-stream'\"))" },
    // A function that returns nil chooses nothing, and no later element
    // is asked.
    { "(progn (defalias 'fop-nil (function (lambda (args) nil)))"
      " (let ((process-coding-system-alist '((\"a\" . fop-nil) (\"\" . undecided))))"
      "  (list (find-operation-coding-system 'call-process \"ab\")"
      "        (find-operation-coding-system 'call-process \"x\"))))",
      "(nil (undecided . undecided))" },
  };
  for (const check_case &c : cases)
    EXPECT_EQ (eval_printed (c.expr), c.printed) << c.expr;
}

TEST (CodingOperation, TerminalAndKeyboard)
{
  EXPECT_EQ (eval_printed ("(progn (set-terminal-coding-system-internal 'utf-8)"
                           " (set-keyboard-coding-system-internal nil)"
                           " (list (terminal-coding-system) (keyboard-coding-system)"
                           "  (progn (set-terminal-coding-system-internal 'undecided)"
                           "   (terminal-coding-system))"
                           "  (condition-case e (set-terminal-coding-system-internal \"x\")"
                           "   (error e))))"),
             "(utf-8 no-conversion nil (wrong-type-argument symbolp \"x\"))");
  EXPECT_EQ (eval_printed ("(list (progn (set-keyboard-coding-system-internal 'utf-16le-dos)"
                           "  (keyboard-coding-system))"
                           " (condition-case e (set-keyboard-coding-system-internal 'nosuch)"
                           "  (error e))"
                           " (condition-case e (terminal-coding-system 'other) (error e))"
                           " (progn (set-safe-terminal-coding-system-internal 'utf-8) t))"),
             "(utf-16le-dos (coding-system-error nosuch)"
             " (wrong-type-argument terminal-live-p other) t)");
}

TEST (CodingOperation, ReadingNames)
{
  // Answers come from standard input: a name, an empty answer that takes
  // the default, and for the non-nil reader an empty answer that is asked
  // again.  Each prompt goes to standard output, the last one twice.
  temp_file f ("(prin1 (list (read-coding-system \"? \") (read-coding-system \"? \" 'utf-8)"
               " (read-coding-system \"? \") (read-non-nil-coding-system \"? \")))");
  run_tolva::options opts;
  opts.input = "utf-16le\n\n\n\nraw-text\n";
  result r = run ({ "--batch", "-l", f.name }, opts);
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.out, "? ? ? ? ? (utf-16le utf-8 nil raw-text)");
}

}  // namespace
