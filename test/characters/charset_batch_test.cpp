// Charsets end to end: each expression runs in a fresh batch process, so
// that priority changes and definitions of one case do not leak into the
// next.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "run_tolva.h"

using run_tolva::options;
using run_tolva::result;
using run_tolva::run;
using run_tolva::temp_file;

namespace {

// A directory of map files, removed with the object.
struct map_dir
{
  // The path without a trailing slash; add puts the slash in, and the tests hand the path to Lisp
  // as a load directory.
  std::string name;
  map_dir ()
  {
    // mkdtemp overwrites the X's in place, so the template has to be a writable array and not a
    // string literal.
    char templ[] = "/tmp/tolva-maps-XXXXXX";
    name = mkdtemp (templ);
  }
  void add (const std::string &file, const std::string &text)
  {
    // The stream is a temporary, so the file is flushed and closed by the end of the statement,
    // before a child process looks for it.
    std::ofstream (name + "/" + file) << text;
  }
  ~map_dir () { std::system (("rm -rf '" + name + "'").c_str ()); }
};

// Print EXPR, evaluated in a fresh run (of OPTS) with buffer "t" current;
// the map directory name replaces every D in EXPR.
std::string
eval_printed (std::string expr, const std::string &dir = "", const options &opts = {})
{
  // Each replacement turns the token @D@ into a quoted Lisp string. The search restarts at the
  // front every time, so the loop ends only because the directory name does not contain the token.
  for (size_t i; (i = expr.find ("@D@")) != std::string::npos;)
    expr.replace (i, 3, "\"" + dir + "\"");
  // prin1 keeps the quotes around strings, which is why the expected texts below contain them.
  temp_file f ("(progn (set-buffer (get-buffer-create \"t\")) (prin1 " + expr + "))");
  result r = run ({ "--batch", "-l", f.name }, opts);
  // A failed run is reported with its error output, but the function still returns what was
  // printed, so the caller's comparison fails too.
  EXPECT_EQ (r.status, 0) << r.err;
  return r.out;
}

TEST (Charsets, BuiltInCharsets)
{
  // U+4E00 splits into 0, 78 and 0 because 0x4E is 78, and make-char puts the same codes together
  // again as 19968. Given no code, make-char takes the lowest of eight-bit, 128, whose character
  // is 0x3FFF80 = 4194176. Code 127 lies below that charset's range, hence nil.
  EXPECT_EQ (eval_printed ("(list (charsetp 'ascii) (charsetp 'nosuch) (charset-id-internal 'ascii)"
                           " (charset-id-internal 'eight-bit) (iso-charset 1 94 ?B)"
                           " (split-char #x3FFF80) (split-char #x4E00) (split-char ?A)"
                           " (encode-char #x100 'iso-8859-1) (decode-char 'unicode #x41)"
                           " (decode-char 'eight-bit 127) (char-charset #x41) (char-charset #xE9)"
                           " (char-charset #x3FFF80) (make-char 'eight-bit)"
                           " (make-char 'unicode 0 78 0))"),
             "(t nil 0 4 ascii (eight-bit 128) (unicode 0 78 0) (ascii 65) nil 65 nil ascii"
             " iso-8859-1 eight-bit 4194176 19968)");
}

TEST (Charsets, DefinitionErrorsSubsetsAndSupersets)
{
  // The quoting style is fixed so that the apostrophe in "Can't" does not depend on the
  // environment. Charset f spans all four-byte codes, leaving none to mark an invalid one, so it
  // must name one itself. The subset takes codes 160 to 255 of iso-8859-1, so 233 decodes and 65
  // does not; the superset, defined after it because it refers to it, finds 65 through ascii and
  // 233 through the subset.
  EXPECT_EQ (
    eval_printed (
      "(let ((text-quoting-style 'grave)) (list"
      " (condition-case e (iso-charset 4 94 ?B) (error (car (cdr e))))"
      " (condition-case e (iso-charset 1 95 ?B) (error (car (cdr e))))"
      " (get-unused-iso-final-char 3 96)"
      " (condition-case e (define-charset-internal 'k 1 [0 127 0 0 0 0 0 0] nil nil nil nil 128"
      "  nil nil nil 0 nil nil nil nil nil) (error (car (cdr e))))"
      " (condition-case e (define-charset-internal 'f 4 [0 255 0 255 0 255 0 255] nil nil nil"
      "  nil nil nil nil nil 0 nil nil nil nil nil) (error (car (cdr e))))"
      " (condition-case e (define-charset-internal 'n 1 [0 127 0 0 0 0 0 0] nil nil nil nil nil"
      "  nil nil nil nil nil nil nil nil nil) (error (car (cdr e))))"
      " (condition-case e (charset-plist 'nosuch) (wrong-type-argument (cdr e)))"
      " (condition-case e (unify-charset 'iso-8859-1) (error (car (cdr e))))"
      " (progn (define-charset-internal 'sub 1 [160 255 0 0 0 0 0 0] nil nil nil nil nil nil nil"
      "  nil nil nil (list 'iso-8859-1 160 255 0) nil nil nil)"
      "  (define-charset-internal 'sup 1 [0 255 0 0 0 0 0 0] nil nil nil nil nil nil nil nil nil"
      "  nil nil (list 'ascii 'sub) nil nil)"
      "  (list (decode-char 'sub 233) (encode-char 233 'sub) (encode-char ?A 'sub)"
      "   (decode-char 'sub 65) (decode-char 'sup 65) (decode-char 'sup 233)))))"),
    "(\"Invalid DIMENSION 4, it should be 1, 2, or 3\" \"Invalid CHARS 95, it should be 94 or 96\""
    " 48 \"Invalid tolva-kesh-id: 128\" \"Attribute :invalid-code must be specified\""
    " \"None of :code-offset, :map, :parents are specified\" (charsetp nosuch)"
    " \"Can't unify charset: iso-8859-1\" (233 233 nil nil 65 233))");
}

TEST (Charsets, MapFiles)
{
  map_dir d;
  // One line maps a whole run: 0x7E is 93 codes past 0x21, so it decodes to 0xFF01 + 93 = 0xFF5E,
  // or 65374.
  d.add ("tst.map", "0x21-0x7E 0xFF01 # fullwidth\n");
  // An out-of-range character, a nine-digit number, two codes for one
  // character and an upper-case X, which does not start a number.
  d.add ("tst2.map", "0x21 0x3000\n0x22-0x23 0xFF01 # two\n0x24 0x400000\n0x25 0x123456789\n"
                     "0x27 0x41\n0x28 0x41\n0X26 0x3042\n");
  // Codes 36, 37 and 38 decode to nil because their lines give no entry, without stopping the
  // lines after them from being read. Codes 39 and 40 both decode to 65, but encoding 65 gives 39,
  // the first of the two. Code 0x20 is below the code space, which starts at 33.
  EXPECT_EQ (
    eval_printed (
      "(progn (setq charset-map-path (list @D@))"
      " (define-charset-internal 'tst 1 [33 126 0 0 0 0 0 0] nil nil nil nil nil nil nil nil nil"
      "  \"tst\" nil nil nil nil)"
      " (define-charset-internal 'tst2 1 [33 126 0 0 0 0 0 0] nil nil nil nil nil nil nil nil nil"
      "  \"tst2\" nil nil nil nil)"
      " (list (decode-char 'tst #x21) (decode-char 'tst #x7E) (encode-char #xFF5E 'tst)"
      "  (encode-char ?A 'tst) (decode-char 'tst #x20)"
      "  (mapcar (lambda (c) (decode-char 'tst2 c)) '(33 34 35 36 37 38 39 40))"
      "  (encode-char ?A 'tst2) (encode-char #x3042 'tst2)))",
      d.name),
    "(65281 65374 126 nil nil (12288 65281 65282 nil nil nil 65 65) 39 nil)");
  // A map that no directory holds is a file error at definition, and the
  // charset is not registered.
  EXPECT_EQ (eval_printed ("(progn (setq charset-map-path (list @D@))"
                           " (list (condition-case e (define-charset-internal 'm 1"
                           "  [33 126 0 0 0 0 0 0] nil nil nil nil nil nil nil nil nil \"nosuch\""
                           "  nil nil nil nil) (file-error (list (car e) (nth 1 e) (nth 3 e))))"
                           "  (charsetp 'm)))",
                           d.name),
             "((file-missing \"Loading charset map\" \"nosuch\") t)");
}

// A map file's bounds are read at their first use, whichever question
// comes first: each case asks its question of charsets nothing has used.
TEST (Charsets, MapBoundsAtFirstUse)
{
  map_dir d;
  // The characters run from 0x3041 to 0x4E00 with a wide gap between, so a character inside the
  // bounds may still have no code.
  d.add ("lz.map", "0x21-0x22 0x3041\n0x30 0x4E00\n");
  d.add ("empty.map", "# no entries\n");
  // The definitions are repeated in front of each question, since every evaluation starts a new
  // process. The subset sees only codes 33 to 40 of lz, which leaves out 0x4E00 at code 48; the
  // superset takes in all of lz.
  const std::string define
    = "(setq charset-map-path (list @D@))"
      " (define-charset-internal 'lz 1 [33 126 0 0 0 0 0 0] nil nil nil nil nil nil nil nil nil"
      "  \"lz\" nil nil nil nil)"
      " (define-charset-internal 'em 1 [33 126 0 0 0 0 0 0] nil nil nil nil nil nil nil nil nil"
      "  \"empty\" nil nil nil nil)"
      " (define-charset-internal 'sub 1 [33 126 0 0 0 0 0 0] nil nil nil nil nil nil nil nil nil"
      "  nil (list 'lz 33 40 0) nil nil nil)"
      " (define-charset-internal 'sup 1 [33 126 0 0 0 0 0 0] nil nil nil nil nil nil nil nil nil"
      "  nil nil '(lz) nil nil)";
  struct
  {
    // Questions that look for a character in the empty map must find nothing, even for character
    // 0, and must pass on to the next charset in a list. The runs come out as pairs of first and
    // last character: 12353 is 0x3041 and 19968 is 0x4E00.
    const char *question, *answer;
  } cases[] = {
    { "(list (encode-char #x3042 'lz) (encode-char #x4E00 'lz) (encode-char #x4E01 'lz)"
      " (encode-char ?A 'lz) (decode-char 'lz #x30))",
      "(34 48 nil nil 19968)" },
    { "(let (runs) (map-charset-chars (lambda (r _) (push r runs)) 'lz) (nreverse runs))",
      "((12353 . 12354) (19968 . 19968))" },
    { "(list (encode-char #x3042 'sub) (encode-char #x4E00 'sub) (encode-char #x4E00 'sup)"
      " (encode-char #x4E01 'sup))",
      "(34 nil 48 nil)" },
    { "(list (encode-char ?! 'em) (encode-char 0 'em) (decode-char 'em 33)"
      " (let (runs) (map-charset-chars (lambda (r _) (push r runs)) 'em) runs))",
      "(nil nil nil nil)" },
    { "(list (char-charset #x4E00 '(em lz)) (char-charset #x3041 '(em sub)))", "(lz sub)" },
  };
  for (const auto &c : cases)
    EXPECT_EQ (eval_printed ("(progn " + define + " " + c.question + ")", d.name), c.answer)
      << c.question;
  // The legacy charsets of the library: the bare copy reads their bounds
  // at first use, the dump has them from its build; the encodability
  // test must read them before it consults them.
  const char *legacy = "(check-coding-systems-region (string ?a #x105 ?b #x20AC #x4E00) nil"
                       " '(iso-8859-2 windows-1250 euc-kr))";
  // The numbers are indexes into the string, counted from 0, of characters the coding system
  // cannot encode. The euro sign at 3 stops iso-8859-2 but not windows-1250, and euc-kr fails only
  // on U+0105 at 1. Both ways of starting must agree.
  for (const options &opts : { options {}, run_tolva::bare_options () })
    EXPECT_EQ (eval_printed (legacy, "", opts), "((iso-8859-2 3 4) (windows-1250 4) (euc-kr 1))")
      << opts.program;
}

// A map file is read in blocks: a comment longer than a block, lines that
// cross from one block to the next, and a number whose leading zeros take
// it past eight digits (not an overflow) read as any other.
TEST (Charsets, MapFileAcrossReadBlocks)
{
  map_dir d;
  std::string text = "#" + std::string (20000, 'c') + "\n";
  // Code 0x21 + n maps to 0x4E00 + n, so the last one, 0x7E, goes with 0x4E5D.
  for (int code = 0x21; code <= 0x7E; code++)
    {
      char line[64];
      // The last code is written with ten digits, eight of them zeros. The # at the end of either
      // format turns the filler appended below into a comment, so it lengthens the lines without
      // adding entries.
      snprintf (line, sizeof line, code == 0x7E ? "0x00000000%02X 0x%04X #" : "0x%02X 0x%04X #",
                code, 0x4E00 + code - 0x21);
      text += line + std::string (300, 'n') + "\n";
    }
  d.add ("blk.map", text);
  // The loop collects the codes that decode wrongly, so the expected nil means that all 94 entries
  // from 33 to 126 were read.
  EXPECT_EQ (eval_printed ("(progn (setq charset-map-path (list @D@))"
                           " (define-charset-internal 'blk 1 [33 126 0 0 0 0 0 0] nil nil nil nil"
                           "  nil nil nil nil nil \"blk\" nil nil nil nil)"
                           " (let (wrong) (dotimes (i 94)"
                           "  (unless (eq (decode-char 'blk (+ 33 i)) (+ #x4E00 i))"
                           "   (push (+ 33 i) wrong)))"
                           "  (list wrong (encode-char #x4E5D 'blk))))",
                           d.name),
             "(nil 126)");
}

TEST (Charsets, PrioritiesAndSplitChar)
{
  // The repeated unicode is harmless: it keeps its first place. sort-charsets reorders the list it
  // is given and returns that same list, as the eq shows. Raising ascii does not affect U+4E00,
  // which ascii lacks, and char-charset gives nil when no charset in its list has the character.
  EXPECT_EQ (eval_printed ("(progn (set-charset-priority 'eight-bit 'unicode 'ascii 'unicode)"
                           " (list (charset-priority-list t)"
                           "  (let ((l (list 'ascii 'unicode 'eight-bit)))"
                           "   (list (sort-charsets l) (eq (sort-charsets l) l)))"
                           "  (progn (set-charset-priority 'ascii) (split-char #x4E00))"
                           "  (char-charset #x4E00 (list 'ascii 'iso-8859-1))))"),
             "(eight-bit ((eight-bit unicode ascii) t) (unicode 0 78 0) nil)");
}

TEST (Charsets, CharsetsOfText)
{
  // An empty unibyte string has no charsets, but an empty multibyte one reports ascii. The answer
  // does not follow the order of the text: iso-8859-1 precedes eight-bit although its character
  // comes last. The buffer holds three characters, so position 9 gives nil.
  EXPECT_EQ (eval_printed ("(progn (insert \"a\" (string #xe9 #x4E00))"
                           " (list (find-charset-string \"\")"
                           "  (find-charset-string (substring (string #x100) 0 0))"
                           "  (find-charset-string (string ?a #x3FFF80 #xe9))"
                           "  (find-charset-region 1 (point-max)) (charset-after 1)"
                           "  (charset-after 3) (charset-after 9)))"),
             "(nil (ascii) (ascii iso-8859-1 eight-bit) (ascii iso-8859-1 unicode) ascii unicode"
             " nil)");
}

TEST (Charsets, ScratchTableAndIsoTableBounds)
{
  map_dir d;
  // The second entry's character lies past the scratch encoder's area.
  d.add ("tst4.map", "0x21 0x41\n0x22 0x30000\n");
  // With map loading inhibited, lookups go through the scratch table. The result of encoding
  // 0x30000 is not compared, only that the process lives on. The four-dimensional definition may
  // succeed or fail; either way its final character, 48 or ?0, must not show up among the
  // three-dimensional charsets, nor disturb ascii.
  EXPECT_EQ (
    eval_printed (
      "(progn (setq charset-map-path (list @D@))"
      " (define-charset-internal 'tst4 1 [33 126 0 0 0 0 0 0] nil nil nil nil nil nil nil nil"
      "  nil \"tst4\" nil nil nil nil)"
      " (list (let ((inhibit-load-charset-map t))"
      "   (list (decode-char 'tst4 #x22) (encode-char #x41 'tst4)"
      "    (progn (encode-char #x30000 'tst4) 'survived)))"
      "  (progn (condition-case nil (define-charset-internal 'd4 4 [0 1 0 1 0 1 0 1] nil nil 48"
      "    nil nil nil nil nil #x100000 nil nil nil nil nil) (error nil))"
      "   (list (iso-charset 1 94 ?B) (iso-charset 3 94 ?0) (iso-charset 3 96 ?0)))))",
      d.name),
    "((196608 33 survived) (ascii nil nil))");
}

TEST (Charsets, MissingMapDirectoryIsFatal)
{
  char templ[] = "/tmp/tolva-data-XXXXXX";
  std::string d = mkdtemp (templ);
  options o;
  // The directory exists but stays empty, so the lookup fails on its charsets subdirectory.
  o.env.push_back ("TOLVADATA=" + d);
  result r = run ({ "--batch", "--eval", "(princ 1)" }, o);
  // Removal comes before the checks and needs the directory to be empty still.
  rmdir (d.c_str ());
  EXPECT_EQ (r.status, 1);
  // Empty output shows that the process stopped before it evaluated the expression.
  EXPECT_EQ (r.out, "");
  EXPECT_EQ (r.err, "Error: " + d + "/charsets: No such file or directory\n"
                    "Tolva will not function correctly without the character map files.\n"
                    "The TOLVADATA environment variable is set.  Maybe it has the wrong value?\n"
                    "Please check your installation!\n");
}

}  // namespace
