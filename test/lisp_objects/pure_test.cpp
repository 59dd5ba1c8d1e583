// Pure storage: copying, sharing of string bytes, pinning, and the range test.

#include <string>

#include "lisp_objects/alloc.h"
#include "lisp_library/hash_table.h"
#include "lisp_test.h"

namespace {

// Run BODY with "purify-flag" set to FLAG.
template <typename F>
void
with_purify_flag (lisp_value flag, F body)
{
  lisp_value saved = Vpurify_flag;
  Vpurify_flag = flag;
  body ();
  Vpurify_flag = saved;
}

}  // namespace

TEST (Pure, RangeEndsAtTheLastByte)
{
  EXPECT_TRUE (PURE_P (pure));
  EXPECT_TRUE (PURE_P (pure + PURESIZE - 1));
  EXPECT_FALSE (PURE_P (pure + PURESIZE));
  EXPECT_FALSE (PURE_P (reinterpret_cast<void *> (reinterpret_cast<uintptr_t> (pure) - 1)));
  EXPECT_FALSE (PURE_P (XCONS (Fcons (Qnil, Qnil))));
}

TEST (Pure, PurecopyOnlyWhilePurifying)
{
  lisp_value list = list3 (make_fixnum (1), build_string ("two"), make_float (3.0));
  with_purify_flag (Qnil, [&] { EXPECT_EQ (Fpurecopy (list), list); });

  with_purify_flag (Qt, [&] {
    lisp_value copy = Fpurecopy (list);
    ASSERT_TRUE (CONSP (copy));
    EXPECT_NE (copy, list);
    EXPECT_TRUE (PURE_P (XCONS (copy)));
    EXPECT_EQ (XCAR (copy), make_fixnum (1));
    lisp_value s = XCAR (XCDR (copy));
    EXPECT_TRUE (PURE_P (XSTRING (s)));
    EXPECT_TRUE (PURE_P (SDATA (s)));
    EXPECT_EQ (bytes_of (s), "two");
    lisp_value f = XCAR (XCDR (XCDR (copy)));
    EXPECT_TRUE (PURE_P (XFLOAT (f)));
    EXPECT_EQ (XFLOAT_DATA (f), 3.0);
    // Copying what is pure already gives it back.
    EXPECT_EQ (Fpurecopy (copy), copy);
  });
}

TEST (Pure, StringBytesAreShared)
{
  lisp_value long_string = make_pure_string ("qzx9ab", 6, 6, false);
  ptrdiff_t used = pure_bytes_used_non_lisp;
  lisp_value tail = make_pure_string ("9ab", 3, 3, false);
  EXPECT_EQ (pure_bytes_used_non_lisp, used);
  EXPECT_EQ (SDATA (tail), SDATA (long_string) + 3);
  EXPECT_EQ (bytes_of (tail), "9ab");

  // A prefix cannot share: its NUL is missing.
  make_pure_string ("qzx", 3, 3, false);
  EXPECT_EQ (pure_bytes_used_non_lisp, used + 4);

  lisp_value mb = make_pure_string ("\xc3\xa9", 1, 2, true);
  EXPECT_TRUE (STRING_MULTIBYTE (mb));
  EXPECT_EQ (SCHARS (mb), 1);
}

TEST (Pure, LiteralStrings)
{
  static const char text[] = "a literal";
  lisp_value s = make_pure_c_string (text, 9);
  EXPECT_EQ (XSTRING (s)->nbytes, -2);
  EXPECT_EQ (SSDATA (s), text);
  EXPECT_EQ (SBYTES (s), 9);
  EXPECT_TRUE (PURE_P (XSTRING (s)));
  EXPECT_EQ (valid_lisp_object_p (s), 1);
}

TEST (Pure, SymbolsAreNeverCopied)
{
  lisp_value sym = Fmake_symbol (build_string ("pinned-one"));
  with_purify_flag (Qt, [&] {
    EXPECT_EQ (purecopy (sym), sym);
    EXPECT_TRUE (XBARE_SYMBOL (sym)->pinned);
    EXPECT_EQ (symbol_block_pinned, symbol_block);
    EXPECT_EQ (purecopy (Qt), Qt);
    EXPECT_FALSE (XBARE_SYMBOL (Qt)->pinned);
    EXPECT_EQ (Fpurecopy (sym), sym);
  });
}

TEST (Pure, WhatCannotBePurified)
{
  lisp_value marker = Fmake_marker ();
  with_purify_flag (Qt, [&] {
    EXPECT_EQ (Fpurecopy (marker), marker);
    lisp_value err = catch_signal ([&] { purecopy (marker); });
    ASSERT_TRUE (CONSP (err));
    EXPECT_EQ (XCAR (err), Qerror);
    // The object is printed into the message, which is the only datum.
    EXPECT_EQ (error_message (err), "Don't know how to purify: #<marker in no buffer>");
    EXPECT_TRUE (NILP (XCDR (XCDR (err))));
  });
}

namespace {

lisp_value
hash_table_with (lisp_value test, bool purecopy, lisp_value weakness = Qnil)
{
  lisp_value args[] = { QCtest, test, QCpurecopy, purecopy ? Qt : Qnil, QCweakness, weakness };
  return Fmake_hash_table (6, args);
}

}  // namespace

TEST (Pure, HashConsingSharesEqualParts)
{
  lisp_value table = hash_table_with (Qequal, false);
  with_purify_flag (table, [&] {
    lisp_value a = purecopy (list2 (build_string ("x"), list2 (make_fixnum (1), make_float (2.5))));
    lisp_value b = purecopy (list2 (list2 (make_fixnum (1), make_float (2.5)), build_string ("x")));
    EXPECT_NE (a, b);
    // The inner list and the string were copied once.
    EXPECT_EQ (XCAR (b), XCAR (XCDR (a)));
    EXPECT_EQ (XCAR (XCDR (b)), XCAR (a));
    // Every copy is its own key and value; symbols are never entered.
    lisp_value inner = XCAR (b);
    EXPECT_EQ (Fgethash (inner, table, Qnil), inner);
    EXPECT_EQ (Fgethash (XCAR (XCDR (inner)), table, Qnil), XCAR (XCDR (inner)));
    lisp_value sym = Fmake_symbol (build_string ("consed"));
    EXPECT_EQ (purecopy (sym), sym);
    EXPECT_TRUE (NILP (Fgethash (sym, table, Qnil)));
  });

  // The table holds copies, not originals: under `eq' nothing copied
  // again is found, and each copy is entered anew.
  lisp_value eq_table = hash_table_with (Qeq, false);
  with_purify_flag (eq_table, [&] {
    lisp_value v = Fmake_vector (make_fixnum (1), make_fixnum (3));
    lisp_value first = purecopy (v);
    EXPECT_NE (purecopy (v), first);
    EXPECT_EQ (Fhash_table_count (eq_table), make_fixnum (2));
  });
}

TEST (Pure, HashTablesCopiedOrPinned)
{
  with_purify_flag (Qt, [&] {
    lisp_value h = hash_table_with (Qequal, true);
    for (int i = 0; i < 40; i++)
      Fputhash (Fnumber_to_string (make_fixnum (i)), list1 (make_fixnum (i)), h);
    // A vacant entry in the middle must stay vacant in the copy.
    Fremhash (build_string ("7"), h);
    lisp_value c = purecopy (h);
    ASSERT_TRUE (HASH_TABLE_P (c));
    hash_table *pc = XHASH_TABLE (c);
    EXPECT_TRUE (PURE_P (pc));
    EXPECT_TRUE (PURE_P (pc->entry_pairs));
    EXPECT_TRUE (PURE_P (pc->bucket_heads));
    EXPECT_FALSE (pc->mutable_);
    EXPECT_EQ (Fhash_table_count (c), make_fixnum (39));
    for (int i = 0; i < 40; i++)
      {
        lisp_value v = Fgethash (Fnumber_to_string (make_fixnum (i)), c, Qt);
        if (i == 7)
          EXPECT_EQ (v, Qt);
        else
          {
            ASSERT_TRUE (CONSP (v));
            EXPECT_TRUE (PURE_P (XCONS (v)));
            EXPECT_EQ (XCAR (v), make_fixnum (i));
          }
      }
    // The original is untouched and a copy of the pure table is writable.
    EXPECT_EQ (Fhash_table_count (h), make_fixnum (39));
    lisp_value w = Fcopy_hash_table (c);
    Fputhash (make_fixnum (100), Qt, w);
    EXPECT_EQ (Fhash_table_count (w), make_fixnum (40));

    lisp_value empty = purecopy (hash_table_with (Qeql, true));
    EXPECT_TRUE (PURE_P (XHASH_TABLE (empty)));
    EXPECT_EQ (Fhash_table_count (empty), make_fixnum (0));
    EXPECT_TRUE (NILP (Fgethash (make_fixnum (1), empty, Qnil)));

    // Weak tables and tables not made for pure copying stay on the heap,
    // pinned.
    for (lisp_value t : { hash_table_with (Qeq, true, Qkey), hash_table_with (Qeq, false) })
      {
        EXPECT_EQ (purecopy (t), t);
        ASSERT_NE (pinned_objects, nullptr);
        EXPECT_EQ (pinned_objects->object, t);
      }
  });
}

// The leading bytes of the word of OBJ, up to its first NUL: a string
// whose bytes followed by a NUL occur wherever the word is stored.
static std::string
word_prefix (lisp_value obj)
{
  uint64_t w = uint64_t (XLI (obj));
  std::string bytes (reinterpret_cast<const char *> (&w), sizeof w);
  return bytes.substr (0, bytes.find ('\0'));
}

// A table's arrays are still being filled while its keys are copied, and
// rehashed after.  A key whose bytes equal a word in them must get bytes of
// its own, not a share of those that are about to change.
TEST (Pure, KeyBytesNeverShareATablesArrays)
{
  with_purify_flag (Qt, [&] {
    // Entry 0 is copied first; its key spells the word of a value or a key
    // of an entry copied later, as it stands in the table before the copy.
    for (bool spell_a_key : { false, true })
      {
        lisp_value later;
        std::string spelled;
        do
          {
            later = spell_a_key ? build_string ("later key") : list1 (make_fixnum (5));
            spelled = word_prefix (later);
          }
        while (spelled.size () < 3);
        lisp_value h = hash_table_with (Qequal, true);
        lisp_value first = make_unibyte_string (spelled.data (), spelled.size ());
        Fputhash (first, make_fixnum (0), h);
        for (int i = 1; i < 10; i++)
          Fputhash (Fnumber_to_string (make_fixnum (i)), make_fixnum (i), h);
        if (spell_a_key)
          Fputhash (later, make_fixnum (10), h);
        else
          Fputhash (build_string ("later value"), later, h);
        lisp_value c = purecopy (h);
        SCOPED_TRACE (spell_a_key ? "key" : "value");
        EXPECT_EQ (bytes_of (HASH_KEY (XHASH_TABLE (c), 0)), spelled);
        EXPECT_EQ (Fgethash (first, c, Qt), make_fixnum (0));
        EXPECT_EQ (Fhash_table_count (c), make_fixnum (11));
      }
  });
}

TEST (Pure, VectorsRecordsClosuresAndBignums)
{
  with_purify_flag (Qt, [] {
    lisp_value v = Fmake_vector (make_fixnum (3), build_string ("x"));
    lisp_value pv = purecopy (v);
    ASSERT_TRUE (VECTORP (pv));
    EXPECT_TRUE (PURE_P (XVECTOR (pv)));
    EXPECT_EQ (ASIZE (pv), 3);
    EXPECT_TRUE (PURE_P (XSTRING (AREF (pv, 2))));
    // The three slots held one string: it is copied once.
    EXPECT_EQ (AREF (pv, 0), AREF (pv, 2));

    lisp_value rec = Fmake_record (Qt, make_fixnum (2), make_fixnum (5));
    lisp_value prec = purecopy (rec);
    EXPECT_TRUE (RECORDP (prec));
    EXPECT_EQ (AREF (prec, 2), make_fixnum (5));

    lisp_value args[] = { Qnil, make_unibyte_string ("\x01\x02", 2),
                          Fmake_vector (make_fixnum (1), Qt), make_fixnum (1) };
    lisp_value fun = Fmake_byte_code (4, args);
    lisp_value pfun = purecopy (fun);
    ASSERT_TRUE (CLOSUREP (pfun));
    lisp_value code = AREF (pfun, CLOSURE_CODE);
    EXPECT_TRUE (PURE_P (XSTRING (code)));
    EXPECT_EQ (XSTRING (code)->nbytes, -3);
    EXPECT_EQ (bytes_of (code), "\x01\x02");
    EXPECT_TRUE (PURE_P (XVECTOR (AREF (pfun, CLOSURE_CONSTANTS))));

    lisp_value big = make_bigint (-(INTMAX_C (1) << 62) - 12345);
    lisp_value pbig = purecopy (big);
    ASSERT_TRUE (BIGNUMP (pbig));
    EXPECT_TRUE (PURE_P (XBIGNUM (pbig)));
    EXPECT_EQ (mpz_cmp (XBIGNUM (big)->value, XBIGNUM (pbig)->value), 0);
  });
}

TEST (Pure, DeepAndCircularStructures)
{
  with_purify_flag (Qt, [] {
    // Nested through the car 50000 deep: copied without native recursion.
    lisp_value deep = Qnil;
    for (int i = 0; i < 50000; i++)
      deep = Fcons (deep, Qnil);
    lisp_value copy = purecopy (deep);
    int depth = 0;
    for (lisp_value p = copy; CONSP (p); p = XCAR (p))
      {
        ASSERT_TRUE (PURE_P (XCONS (p)));
        depth++;
      }
    EXPECT_EQ (depth, 50000);

    // A circular list ends, and its copy is circular in the same way.
    lisp_value ring = list3 (make_fixnum (1), make_fixnum (2), make_fixnum (3));
    XSETCDR (XCDR (XCDR (ring)), ring);
    lisp_value pring = purecopy (ring);
    EXPECT_EQ (XCDR (XCDR (XCDR (pring))), pring);
    EXPECT_EQ (XCAR (XCDR (pring)), make_fixnum (2));
  });
}

TEST (Pure, PureListAndCons)
{
  lisp_value l = pure_list (3, make_fixnum (1), build_string ("b"), Qt);
  ASSERT_TRUE (CONSP (l));
  EXPECT_TRUE (PURE_P (XCONS (l)));
  EXPECT_TRUE (PURE_P (XSTRING (XCAR (XCDR (l)))));
  EXPECT_EQ (XCAR (XCDR (XCDR (l))), Qt);
  EXPECT_TRUE (NILP (XCDR (XCDR (XCDR (l)))));

  lisp_value c = pure_cons (build_string ("car"), make_fixnum (9));
  EXPECT_TRUE (PURE_P (XSTRING (XCAR (c))));
  EXPECT_EQ (XCDR (c), make_fixnum (9));
}

TEST (Pure, RawBytesHonourTheirAlignment)
{
  pure_alloc (3, -1);
  auto *p = static_cast<unsigned char *> (pure_alloc (24, -8));
  EXPECT_EQ (reinterpret_cast<uintptr_t> (p) % 8, 0u);
  auto *q = static_cast<unsigned char *> (pure_alloc (16, Lisp_Cons));
  EXPECT_EQ (reinterpret_cast<uintptr_t> (q) % 8, 0u);
  EXPECT_LT (q, p);
  EXPECT_EQ (pure_bytes_used, pure_bytes_used_lisp + pure_bytes_used_non_lisp);
}

// The bytes that a new string shares, checked against a plain search of
// the raw part for the first run of its bytes and a NUL: strings of a
// small alphabet (with NULs among the letters, so that a run may span two
// strings) and of every length up to well past the short-string cut-off,
// so that most of them find a run to share, some only in part.
TEST (Pure, StringBytesSharedAsAPlainSearchFindsThem)
{
  uint32_t seed = 12345;
  auto next = [&seed] { return (seed = seed * 1103515245 + 12345) >> 16; };
  const char alphabet[] = { 'a', 'b', 'c', '\0' };
  for (int round = 0; round < 600; round++)
    {
      std::string s;
      int len = int (next () % 40);
      for (int i = 0; i < len; i++)
        s += alphabet[next () % (next () % 8 == 0 ? 4 : 3)];
      unsigned char *top = pure + PURESIZE;
      unsigned char *low = top - pure_bytes_used_non_lisp;
      unsigned char *expected = nullptr;
      for (unsigned char *p = low; !expected && p + len < top; p++)
        if (memcmp (p, s.data (), len) == 0 && p[len] == 0)
          expected = p;
      ptrdiff_t used = pure_bytes_used_non_lisp;
      lisp_value str = make_pure_string (s.data (), len, len, false);
      if (expected)
        {
          EXPECT_EQ (SDATA (str), expected) << "round " << round;
          EXPECT_EQ (pure_bytes_used_non_lisp, used);
        }
      else
        EXPECT_EQ (pure_bytes_used_non_lisp, used + len + 1) << "round " << round;
      ASSERT_EQ (bytes_of (str), s);
    }
}
