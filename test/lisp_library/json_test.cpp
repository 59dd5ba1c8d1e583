// JSON writing and reading judged by Python's json module over random trees.

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "buffers/buffer.h"
#include "lisp_library/hash_table.h"
#include "lisp_strings.h"
#include "lisp_test.h"
#include "shell_filter.h"

namespace {

// One random JSON-able tree in three forms: the Lisp value to write, the
// same value as a Python literal, and the Lisp value that reading its
// JSON text back with alists must give (every object an alist of plain
// symbols in key order).
struct tree_forms
{
  // Passed to Fjson_serialize; its objects may be hash tables, alists or plists.
  lisp_value value;
  // Evaluated by the Python script, so it has to fit on one line.
  std::string python;
  // Same as value for scalars. It differs where a hash table or plist occurs at some level, since
  // reading back gives alists there.
  lisp_value alist_form;
};

class tree_source
{
public:
  // The seed fixes the generator's sequence, so a failing tree can be produced again. Adding or
  // removing a draw changes the trees that follow.
  explicit tree_source (uint64_t seed) : rng (seed) {}

  tree_forms
  tree (int depth)
  {
    // Kinds 0 to 8 are leaves and 9 to 13 are containers. From depth 4 on just the leaves can be
    // drawn, which bounds the recursion. Kinds listed twice are twice as likely.
    int kind = pick (depth >= 4 ? 9 : 14);
    switch (kind)
      {
      case 0: return { Qt, "True", Qt };
      case 1: return { QCnull, "None", QCnull };
      case 2: return { QCfalse, "False", QCfalse };
      case 3: case 4: return fixnum ();
      case 5: return bignum ();
      case 6: return flonum ();
      case 7: case 8: return string_node ();
      case 9: case 10: return vector (depth);
      case 11: return hash_object (depth);
      case 12: return alist_object (depth);
      default: return plist_object (depth);
      }
  }

private:
  std::mt19937_64 rng;

  // Gives 0 to n - 1; n must be positive because it is the divisor.
  int pick (int n) { return int (rng () % uint64_t (n)); }

  tree_forms
  fixnum ()
  {
    // Shifting by 3 leaves large values, up to about 2^60 in magnitude, and shifting by 50 leaves
    // small ones from -8192 to 8191.
    int64_t v = int64_t (rng ()) >> (pick (2) ? 3 : 50);
    // make_fixnum needs a value in range, so one that does not fit is replaced by 0.
    if (v > MOST_POSITIVE_FIXNUM || v < MOST_NEGATIVE_FIXNUM)
      v = 0;
    lisp_value l = make_fixnum (v);
    return { l, std::to_string (v), l };
  }

  tree_forms
  bignum ()
  {
    // Magnitudes from just past the fixnums to about 2^126.
    unsigned __int128 m = ((unsigned __int128) (rng () >> 1) << pick (64)) + (uint64_t (1) << 62);
    // The digits are taken from the low end and put in front one by one, because std::to_string
    // has no 128-bit overload. The value is at least 2^62, so the text is not empty.
    std::string digits;
    for (unsigned __int128 x = m; x; x /= 10)
      digits.insert (digits.begin (), char ('0' + int (x % 10)));
    if (pick (2))
      digits.insert (0, "-");
    ptrdiff_t len;
    // The Lisp number is made from the same digits that Python gets, so both sides start from one
    // decimal text.
    lisp_value l = string_to_number (digits.c_str (), 10, &len);
    return { l, digits, l };
  }

  tree_forms
  flonum ()
  {
    double d;
    // Infinities and NaNs have no JSON form, so the draw is repeated until the value is finite.
    do
      {
        uint64_t bits = rng ();
        if (pick (2))
          bits &= ~(uint64_t (0x3ff) << 53);   // nearer 1.0 as often
        memcpy (&d, &bits, sizeof d);
      }
    while (!std::isfinite (d));
    char buf[64];
    // Hexadecimal notation is exact, so Python rebuilds the same bits, which the judge's
    // comparison of floats relies on.
    snprintf (buf, sizeof buf, "float.fromhex('%a')", d);
    lisp_value l = make_float (d);
    return { l, buf, l };
  }

  // A random character: control, ASCII, or any scalar value up to U+10FFFF.
  int
  character ()
  {
    switch (pick (5))
      {
      // Control characters, which JSON text must carry as escapes.
      case 0: return pick (0x20);
      case 1: case 2: return 0x20 + pick (0x60);
      // Covers 0x80 to 0x87F and so crosses from two-byte to three-byte UTF-8 at 0x800.
      case 3: return 0x80 + pick (0x800);
      default:
        // Draws again when a surrogate comes up, because those code points are not characters and
        // have no valid UTF-8 form.
        for (;;)
          if (int c = 0x800 + pick (0x110000 - 0x800); c < 0xD800 || c > 0xDFFF)
            return c;
      }
  }

  // Appends C to OUT without checking it, so the caller must pass a valid scalar value. U+00E9
  // becomes 0xC0 | 3 and 0x80 | 0x29, that is C3 A9.
  static void
  utf8 (std::string &out, int c)
  {
    if (c < 0x80)
      out += char (c);
    else if (c < 0x800)
      out += char (0xC0 | (c >> 6)), out += char (0x80 | (c & 0x3F));
    else if (c < 0x10000)
      out += char (0xE0 | (c >> 12)), out += char (0x80 | ((c >> 6) & 0x3F)),
        out += char (0x80 | (c & 0x3F));
    else
      out += char (0xF0 | (c >> 18)), out += char (0x80 | ((c >> 12) & 0x3F)),
        out += char (0x80 | ((c >> 6) & 0x3F)), out += char (0x80 | (c & 0x3F));
  }

  // Text of up to MAXLEN characters as UTF-8, its character count, and
  // its Python literal.
  void
  text (int maxlen, std::string &bytes, ptrdiff_t &nchars, std::string &py, bool plain)
  {
    bytes.clear ();
    py = "'";
    nchars = pick (maxlen + 1);
    for (ptrdiff_t i = 0; i < nchars; i++)
      {
        // Plain text uses the letters a to f alone, which suits symbol names and makes repeated
        // keys likely.
        int c = plain ? 'a' + pick (6) : character ();
        utf8 (bytes, c);
        // Printable ASCII goes in as it is, except the quote and the backslash, which would end or
        // alter the literal. The rest is escaped, so a newline cannot split the line protocol.
        if (c >= 0x20 && c < 0x7F && c != '\'' && c != '\\')
          py += char (c);
        else
          {
            char esc[16];
            // The \U form has a fixed width of eight digits, so letters that follow cannot be
            // taken as part of it. A newline becomes \U0000000a.
            snprintf (esc, sizeof esc, "\\U%08x", c);
            py += esc;
          }
      }
    py += "'";
  }

  static lisp_value
  lisp_text (const std::string &bytes, ptrdiff_t nchars)
  {
    // Characters and bytes are counted separately: a lone U+00E9 is one character in two bytes.
    return make_multibyte_string (bytes.data (), nchars, bytes.size ());
  }

  tree_forms
  string_node ()
  {
    std::string bytes, py;
    ptrdiff_t n;
    text (12, bytes, n, py, false);
    lisp_value s = lisp_text (bytes, n);
    return { s, py, s };
  }

  tree_forms
  vector (int depth)
  {
    int n = pick (5);
    // Filled side by side: v gets the values to write and a their read-back forms, since an
    // element may itself contain an object.
    lisp_value v = make_vector (n, Qnil), a = make_vector (n, Qnil);
    std::string py = "[";
    for (int i = 0; i < n; i++)
      {
        tree_forms e = tree (depth + 1);
        ASET (v, i, e.value);
        ASET (a, i, e.alist_form);
        py += (i ? "," : "") + e.python;
      }
    return { v, py + "]", a };
  }

  // Distinct keys for one object, as (bytes, chars, python) triples.
  struct key { std::string bytes; ptrdiff_t nchars; std::string py; };

  std::vector<key>
  keys (bool plain)
  {
    std::vector<key> ks;
    std::set<std::string> seen;
    // Aims for up to four keys but gives up after 20 tries, so short plain keys that keep
    // colliding give a smaller object and not an endless loop.
    for (int n = pick (5), tries = 0; int (ks.size ()) < n && tries < 20; tries++)
      {
        key k;
        text (plain ? 3 : 6, k.bytes, k.nchars, k.py, plain);
        // Empty keys are skipped. Duplicates must be too: a Python dict would merge them while the
        // expected alist kept both.
        if (k.nchars == 0 || !seen.insert (k.bytes).second)
          continue;
        ks.push_back (k);
      }
    return ks;
  }

  // Members in order, with their alist form.
  template <typename F>
  tree_forms
  object (int depth, bool plain, F member)
  {
    // Keys come first, then one value per key. The Python text and the expected alist are built
    // here, and MEMBER builds the Lisp object from the same two vectors, so the three forms agree.
    std::vector<key> ks = keys (plain);
    std::string py = "{";
    lisp_value alist = Qnil;
    std::vector<tree_forms> values;
    for (size_t i = 0; i < ks.size (); i++)
      {
        tree_forms v = tree (depth + 1);
        py += (i ? "," : "") + ks[i].py + ":" + v.python;
        lisp_value sym = Fintern (lisp_text (ks[i].bytes, ks[i].nchars), Qnil);
        // Consing at the front reverses the order; Fnreverse at the end restores it.
        alist = Fcons (Fcons (sym, v.alist_form), alist);
        values.push_back (v);
      }
    lisp_value value = member (ks, values);
    return { value, py + "}", Fnreverse (alist) };
  }

  tree_forms
  hash_object (int depth)
  {
    return object (depth, false, [&] (std::vector<key> &ks, std::vector<tree_forms> &vs) {
      // The equal test makes string keys compare by content. The entries go in by key order, the
      // order the expected alist has.
      lisp_value h = make_hash_table (&hashtest_equal, ks.size (), Weak_None, false);
      for (size_t i = 0; i < ks.size (); i++)
        Fputhash (lisp_text (ks[i].bytes, ks[i].nchars), vs[i].value, h);
      return h;
    });
  }

  tree_forms
  alist_object (int depth)
  {
    return object (depth, true, [&] (std::vector<key> &ks, std::vector<tree_forms> &vs) {
      lisp_value l = Qnil;
      // Walks backwards so that consing yields key order. Testing before the decrement lets an
      // unsigned index stop after 0. Without keys the result is nil, which must be written as an
      // empty object.
      for (size_t i = ks.size (); i-- > 0;)
        l = Fcons (Fcons (intern_1 (ks[i].bytes.data (), ks[i].bytes.size ()), vs[i].value), l);
      return l;
    });
  }

  tree_forms
  plist_object (int depth)
  {
    return object (depth, true, [&] (std::vector<key> &ks, std::vector<tree_forms> &vs) {
      lisp_value l = Qnil;
      for (size_t i = ks.size (); i-- > 0;)
        {
          // Plist keys carry a leading colon that neither the Python literal nor the expected
          // alist has, so the writer must drop it.
          std::string name = ":" + ks[i].bytes;
          l = Fcons (intern_1 (name.data (), name.size ()), Fcons (vs[i].value, l));
        }
      return l;
    });
  }
};

// Reads pairs of lines (Python literal, JSON text from Tolva) and prints,
// for each, "ok" or "bad" after a strict comparison (types and float bits),
// then json.dumps of the literal with and without ensure_ascii.
const char *const PYTHON_JUDGE = R"PY(
import json, struct, sys
def same(a, b):
    if type(a) is not type(b):
        return False
    if isinstance(a, dict):
        return set(a) == set(b) and all(same(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, float):
        return struct.pack('<d', a) == struct.pack('<d', b)
    return a == b
out = open(1, 'w', encoding='utf-8')
lines = sys.stdin.buffer.read().decode('utf-8').split('\n')
for i in range(0, len(lines) - 1, 2):
    v = eval(lines[i])
    out.write(('ok' if same(json.loads(lines[i + 1]), v) else 'bad') + '\n')
    out.write(json.dumps(v) + '\n')
    out.write(json.dumps(v, ensure_ascii=False) + '\n')
)PY";

} // namespace

TEST (Json, PythonAgreesOverRandomTrees)
{
  // The trees are kept in std::vector storage, so collection stays off until unbind_to at the end
  // and the Lisp values in them remain valid.
  specpdl_ref count = inhibit_garbage_collection ();
  constexpr int TREES = 10000;
  tree_source src (0x6a736f6e);
  std::vector<tree_forms> trees;
  std::string input;
  // Slot 0 is filled with each text to parse; the other two ask for objects as alists.
  lisp_value alist_args[3] = { Qnil, QCobject_type, Qalist };
  for (int i = 0; i < TREES; i++)
    {
      trees.push_back (src.tree (0));
      lisp_value v = trees.back ().value;
      // Two lines per tree, literal then JSON. This works because newlines within strings are
      // escaped in both.
      input += trees.back ().python + "\n" + bytes_of (Fjson_serialize (1, &v)) + "\n";
    }
  // The script goes to a file because standard input carries the trees. It is closed before Python
  // starts, so its text is flushed.
  std::string script = "/tmp/tolva-json-judge.py";
  FILE *f = fopen (script.c_str (), "w");
  ASSERT_TRUE (f);
  fputs (PYTHON_JUDGE, f);
  fclose (f);
  std::istringstream verdicts (shell_filter ("/usr/bin/python3 " + script, input));
  remove (script.c_str ());

  for (int i = 0; i < TREES; i++)
    {
      std::string verdict, ascii, utf8;
      // Three lines come back per tree. A missing line ends the test, since nothing after it could
      // be matched to its tree.
      ASSERT_TRUE (std::getline (verdicts, verdict) && std::getline (verdicts, ascii)
                   && std::getline (verdicts, utf8))
        << "python stopped at tree " << i;
      EXPECT_EQ (verdict, "ok") << trees[i].python;
      for (const std::string &text : { ascii, utf8 })
        {
          alist_args[0] = unibyte (text);
          lisp_value back = Fjson_parse_string (3, alist_args);
          EXPECT_FALSE (NILP (Fequal (back, trees[i].alist_form))) << trees[i].python << "\n"
                                                                    << text;
        }
    }
  unbind_to (count, Qnil);
}

TEST (Json, InsertLeavesBufferAloneOnError)
{
  lisp_value buf = Fget_buffer_create (build_string ("json-insert"), Qnil);
  Fset_buffer (buf);
  // A buffer of that name may already exist with text in it, so it is emptied first.
  Ferase_buffer ();
  lisp_value text = build_string ("abc");
  Finsert (1, &text);
  // Taken after "abc" went in, so an insertion that was later undone would still show as a changed
  // count.
  modiff_count before = MODIFF ();
  // The failure comes after most of the text was written.
  lisp_value bad = list3 (make_fixnum (1), build_string ("long enough to matter"), Qnil);
  // Replaces the tail of the third cell, giving (1 "long enough to matter" nil not-json). Fvconcat
  // turns that into a vector whose last element cannot be written.
  XSETCDR (XCDR (XCDR (bad)), list1 (intern ("not-json")));
  lisp_value arg = Fvconcat (1, &bad);
  lisp_value err = catch_signal ([&] { Fjson_insert (1, &arg); });
  ASSERT_TRUE (CONSP (err));
  EXPECT_TRUE (EQ (XCAR (err), Qwrong_type_argument));
  EXPECT_EQ (bytes_of (Fbuffer_string ()), "abc");
  EXPECT_EQ (MODIFF (), before);
}
