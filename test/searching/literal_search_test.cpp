// Literal searches against a plain reference that compares the buffer's
// characters with the pattern's through the case-canonicalizing table:
// characters whose case equivalents share a group (Boyer-Moore folds
// them) and ones that mix ASCII and non-ASCII (character comparison),
// both directions, the gap anywhere, bounds, regexps of quoted characters.

#include <random>
#include <string>
#include <vector>

#include "../buffers/buffer_test_util.h"
#include "characters/chartab.h"

namespace {

int
canon (int c)
{
  lisp_value v = CHAR_TABLE_REF (current_buffer->case_canon_table, c);
  return FIXNUMP (v) ? int (XFIXNUM (v)) : c;
}

// Every non-overlapping match of PAT in CHARS (position I is CHARS[I - 1])
// scanning forward from FROM to LIM, or backward when BACKWARD: match
// ends forward, match starts backward.
std::vector<ptrdiff_t>
reference (const std::vector<int> &chars, const std::vector<int> &pat, ptrdiff_t from,
           ptrdiff_t lim, bool backward, bool fold)
{
  auto eq = [fold] (int a, int b) { return fold ? canon (a) == canon (b) : a == b; };
  auto match_at = [&] (ptrdiff_t start) {
    for (size_t k = 0; k < pat.size (); k++)
      if (!eq (chars[size_t (start - 1) + k], pat[k]))
        return false;
    return true;
  };
  ptrdiff_t len = ptrdiff_t (pat.size ());
  std::vector<ptrdiff_t> out;
  if (!backward)
    for (ptrdiff_t p = from; p + len <= lim;)
      if (match_at (p))
        {
          p += len;
          out.push_back (p);
        }
      else
        p++;
  else
    for (ptrdiff_t p = from - len; p >= lim;)
      if (match_at (p))
        {
          out.push_back (p);
          p -= len;
        }
      else
        p--;
  return out;
}

std::string
forms (const std::vector<int> &chars)
{
  std::string s;
  for (int c : chars)
    s += form (c);
  return s;
}

// Characters with their case partners: e-acute and E-acute share a
// group; k, K and the Kelvin sign mix ASCII and non-ASCII; the euro sign
// and x have no partners.
constexpr int ALPHABET[] = { 'a', 'A', 'k', 'K', 0x212a, 0xe9, 0xc9, 0xea, 0xca, 0x20ac, 'x',
                             '\n' };

class LiteralSearchTest : public BufferTest
{
protected:
  // Fold the accented letters and the Kelvin sign in this buffer, whatever
  // the standard table holds.
  void SetUp () override
  {
    BufferTest::SetUp ();
    lisp_value down = Fmake_char_table (intern ("case-table"), Qnil);
    for (int c = 0; c < 128; c++)
      Faset (down, make_fixnum (c), make_fixnum (c >= 'A' && c <= 'Z' ? c + 32 : c));
    for (auto [upper, lower] : { std::pair { 0xc9, 0xe9 }, { 0xca, 0xea }, { 0x212a, 'k' } })
      {
        Faset (down, make_fixnum (upper), make_fixnum (lower));
        Faset (down, make_fixnum (lower), make_fixnum (lower));
      }
    Fset_case_table (down);
    ASSERT_EQ (canon (0x212a), 'k');
    ASSERT_EQ (canon ('K'), 'k');
    ASSERT_EQ (canon (0xc9), 0xe9);
  }
};

TEST_F (LiteralSearchTest, AgreesWithTheCanonicalComparison)
{
  std::mt19937 rng (20261214);
  auto pick = [&] { return ALPHABET[rng () % std::size (ALPHABET)]; };
  lisp_value qfold = intern ("case-fold-search");
  for (int round = 0; round < 60; round++)
    {
      Ferase_buffer ();
      std::vector<int> chars;
      int n = 50 + int (rng () % 400);
      for (int i = 0; i < n; i++)
        chars.push_back (pick ());
      insert_text (forms (chars));
      ptrdiff_t gap = 1 + ptrdiff_t (rng () % (n + 1));
      move_gap_both (gap, CHAR_TO_BYTE (gap));

      for (int q = 0; q < 8; q++)
        {
          std::vector<int> pat;
          // Short patterns, partly from the text, match often; longer ones
          // are copied whole from it, so that windows of many bytes meet
          // the gap and the ends of the wide scan without folding.
          bool copied = q >= 6;
          int plen = 1 + int (rng () % (copied ? 24 : 4));
          ptrdiff_t at = ptrdiff_t (rng () % size_t (n - plen));
          for (int i = 0; i < plen; i++)
            pat.push_back (copied || rng () % 2 ? chars[size_t (at + i)] : pick ());
          lisp_value string = str (forms (pat));
          bool fold = rng () % 2;
          bool backward = rng () % 2;
          bool re = rng () % 4 == 0;
          ptrdiff_t from = 1 + ptrdiff_t (rng () % (n + 1));
          ptrdiff_t lim = backward ? 1 + ptrdiff_t (rng () % from)
                                   : from + ptrdiff_t (rng () % (n + 2 - from));
          std::vector<ptrdiff_t> want = reference (chars, pat, from, lim, backward, fold);

          specpdl_ref count = SPECPDL_INDEX ();
          specbind (qfold, fold ? Qt : Qnil);
          goto_char (from);
          std::vector<ptrdiff_t> got;
          for (;;)
            {
              lisp_value r = backward
                ? (re ? Fre_search_backward (Fregexp_quote (string), make_fixnum (lim), Qt, Qnil)
                      : Fsearch_backward (string, make_fixnum (lim), Qt, Qnil))
                : (re ? Fre_search_forward (Fregexp_quote (string), make_fixnum (lim), Qt, Qnil)
                      : Fsearch_forward (string, make_fixnum (lim), Qt, Qnil));
              if (NILP (r))
                break;
              got.push_back (XFIXNUM (r));
              // The match data span the match.
              ptrdiff_t mb = XFIXNUM (Fmatch_beginning (make_fixnum (0)));
              ptrdiff_t me = XFIXNUM (Fmatch_end (make_fixnum (0)));
              EXPECT_EQ (me - mb, plen);
              EXPECT_EQ (backward ? mb : me, XFIXNUM (r));
            }
          unbind_to (count, Qnil);
          ASSERT_EQ (got, want) << "round " << round << " pattern " << bytes_of (string)
                                << " fold " << fold << " backward " << backward << " from "
                                << from << " lim " << lim;
        }
    }
}

// COUNT finds the COUNT-th match at once, as repeated single searches do.
TEST_F (LiteralSearchTest, CountSkipsTheSameMatches)
{
  insert_text (forms ({ 'a', 0xe9, 'a', 0xc9, 'a', 0xe9, 'x', 'A', 0xc9 }));
  specpdl_ref count = SPECPDL_INDEX ();
  specbind (intern ("case-fold-search"), Qt);
  lisp_value pat = str (forms ({ 'a', 0xe9 }));
  goto_char (1);
  EXPECT_EQ (XFIXNUM (Fsearch_forward (pat, Qnil, Qnil, make_fixnum (3))), 7);
  EXPECT_EQ (XFIXNUM (Fsearch_forward (pat, Qnil, Qt, make_fixnum (1))), 10);
  EXPECT_EQ (XFIXNUM (Fsearch_backward (pat, Qnil, Qnil, make_fixnum (4))), 1);
  EXPECT_TRUE (NILP (Fsearch_backward (pat, Qnil, Qt, Qnil)));
  unbind_to (count, Qnil);
}

}  // namespace
