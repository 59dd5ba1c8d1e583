// Case conversion against python3's Unicode case mappings, and the order
// in which a region change reaches the tree-sitter record and the
// after-change hooks.

#include <map>
#include <sstream>

#include "buffers/textprop.h"
#include "lisp_library/treesit.h"
#include "buffer_test_util.h"
#include "run_tolva.h"
#include "unicode_oracle.h"

namespace {

// "CP UPPER LOWER" lines (hex, code points of a mapping joined by '-') for
// every code point whose one-character string upcases or downcases to
// something else, as tolva with its standard case table computes them.
const char casing_script[] = R"(
(let ((c 0) (hex (lambda (s) (mapconcat (lambda (x) (format "%X" x)) s "-"))))
  (while (<= c #x10FFFF)
    (let* ((s (string c)) (u (upcase s)) (l (downcase s)))
      (unless (and (equal u s) (equal l s))
        (princ (format "%X %s %s\n" c (funcall hex u) (funcall hex l)))))
    (setq c (1+ c))))
)";

struct mapping
{
  std::string upper, lower;
};

TEST (CaseConversion, StringsAgreeWithPythonForEveryCodePoint)
{
  // python3's own database: str.upper and str.lower of each code point,
  // and the ranges assigned after its Unicode version.
  unicode_oracle o = read_unicode_oracle ();
  ASSERT_TRUE (o.ran);
  std::map<int, mapping> python;
  char self[16];
  for (auto &[cp, row] : o.rows)
    {
      snprintf (self, sizeof self, "%X", cp);
      if (row.upper != self || row.lower != self)
        python[cp] = { row.upper, row.lower };
    }
  ASSERT_GT (python.size (), 2000u);
  auto is_newer = [&] (int c) { return o.is_newer (c); };

  run_tolva::temp_file script (casing_script);
  run_tolva::result r = run_tolva::run ({ "--batch", "-l", script.name });
  ASSERT_EQ (0, r.status) << r.err;
  std::map<int, mapping> tolva;
  std::istringstream out (r.out);
  std::string cp, up, lo;
  while (out >> cp >> up >> lo)
    tolva[std::stoi (cp, nullptr, 16)] = { up, lo };

  int mismatches = 0;
  auto report = [&] (int c, const mapping &want, const mapping &got) {
    if (++mismatches <= 10)
      ADD_FAILURE () << std::hex << "U+" << c << ": python " << want.upper << " "
                     << want.lower << ", tolva " << got.upper << " " << got.lower;
  };
  for (auto &[c, want] : python)
    {
      snprintf (self, sizeof self, "%X", c);
      auto it = tolva.find (c);
      mapping got = it != tolva.end () ? it->second : mapping { self, self };
      if (got.upper != want.upper || got.lower != want.lower)
        report (c, want, got);
    }
  for (auto &[c, got] : tolva)
    if (!python.count (c) && !is_newer (c))
      {
        snprintf (self, sizeof self, "%X", c);
        report (c, { self, self }, got);
      }
  EXPECT_EQ (0, mismatches);
}

// ---- Change order ----

// The test grammar's parser, and whether its tree was already marked
// stale (the record had heard of the change) when the hook ran: 1 or 0,
// -1 while no hook ran.
lisp_value order_parser;
int stale_seen_by_hook = -1;

lisp_value Ftest_case_after_change (lisp_value, lisp_value, lisp_value);
DEFUN ("test-case-after-change", Ftest_case_after_change, Stest_case_after_change, 3, 3, 0,
       doc: /* */)
  (lisp_value, lisp_value, lisp_value)
{
  stale_seen_by_hook = XTS_PARSER (order_parser)->needs_reparse;
  return Qnil;
}

using CaseRegion = BufferTest;

TEST_F (CaseRegion, TreeRecordHearsOfTheChangeBeforeTheHooks)
{
  insert_text ("[true]");
  Fset (intern ("treesit-extra-load-path"), list1 (build_string (TOLVA_GRAMMAR_DIR)));
  Fset (intern ("user-tolva-directory"), build_string ("/nonexistent/"));
  order_parser = Ftreesit_parser_create (intern ("json"), Qnil, Qnil, Qnil);
  staticpro (&order_parser);
  Ftreesit_parser_root_node (order_parser);
  ASSERT_FALSE (XTS_PARSER (order_parser)->needs_reparse);
  lisp_value hook = test_function (&Stest_case_after_change);
  specpdl_ref count = SPECPDL_INDEX ();
  specbind (intern ("after-change-functions"), list1 (hook));
  Fupcase_region (make_fixnum (2), make_fixnum (6), Qnil);
  EXPECT_EQ (stale_seen_by_hook, 1);
  // An unchanged range still reaches the record, but runs no hook.
  Ftreesit_parser_root_node (order_parser);
  stale_seen_by_hook = -1;
  Fupcase_region (make_fixnum (2), make_fixnum (6), Qnil);
  EXPECT_TRUE (XTS_PARSER (order_parser)->needs_reparse);
  EXPECT_EQ (stale_seen_by_hook, -1);
  unbind_to (count, Qnil);
}

}   // namespace
