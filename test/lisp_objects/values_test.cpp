// The value word, built-in symbols, obarrays and the type predicates.

#include "lisp_test.h"
#include "lisp_eval/obarray.h"

#include <vector>

namespace {

lisp_value
str (const char *s)
{
  return build_string (s);
}

// The first value given lands in slot 0, which the type tests below fill with a class record.
lisp_value
rec (std::initializer_list<lisp_value> slots)
{
  std::vector<lisp_value> v (slots);
  return Frecord (v.size (), v.data ());
}

TEST (ValueWord, EncodingOfImmediatesAndTags)
{
  // A fixnum n is stored as n * 4 + 2: -1 gives -4 + 2 = -2, which is this word. That leaves 62
  // bits for n, so the largest is 2^61 - 1.
  EXPECT_EQ (uintptr_t (XLI (make_fixnum (-1))), UINT64_C (0xFFFFFFFFFFFFFFFE));
  EXPECT_EQ (XLI (Qnil), 0);
  EXPECT_EQ (XLI (Qt), 48);
  EXPECT_EQ (XLI (Qunbound), 96);
  EXPECT_EQ (XFIXNUM (make_fixnum (MOST_POSITIVE_FIXNUM)), INTMAX_C (2305843009213693951));
  EXPECT_EQ (XFIXNUM (make_fixnum (MOST_NEGATIVE_FIXNUM)), MOST_NEGATIVE_FIXNUM);

  // Fixnums take two of the eight tags: 4 * 4 + 2 = 18 is 2 modulo 8, and -5 * 4 + 2 = -18 is 6.
  struct { lisp_value v; int tag; } cases[] = {
    { Fcons (Qnil, Qnil), 3 },
    { str ("x"), 4 },
    { make_vector (2, Qnil), 5 },
    { make_float (1.5), 7 },
    { make_fixnum (4), 2 },   // bit 2 is the lowest bit of n
    { make_fixnum (-5), 6 },
  };
  for (auto &c : cases)
    EXPECT_EQ (XLI (c.v) & 7, c.tag);
}

TEST (ValueWord, TagOneIsNeverProduced)
{
  // The repeats try many heap addresses. The fixnums run from -500 to 499, even and odd, and the
  // vector lengths from 0 to 4, so the empty vector is covered too.
  for (int i = 0; i < 1000; i++)
    {
      lisp_value objs[] = { Fcons (make_fixnum (i), Qnil), make_float (i), make_string ("ab", 2),
                            Fmake_symbol (str ("s")), make_fixnum (i - 500), make_vector (i % 5, Qt) };
      for (lisp_value v : objs)
        EXPECT_NE (XLI (v) & 7, 1);
    }
}

TEST (Interning, BuiltinAndKeywords)
{
  EXPECT_EQ (XLI (Fintern (str ("t"), Qnil)), 48);
  EXPECT_EQ (Fintern (str ("nil"), Qnil), Qnil);

  // A name with a leading colon, interned in the standard obarray, becomes a constant whose value
  // is itself, so Fset signals instead of storing 1.
  lisp_value kw = Fintern (str (":foo"), Qnil);
  EXPECT_EQ (Fsymbol_value (kw), kw);
  EXPECT_EQ (Fkeywordp (kw), Qt);
  lisp_value err = catch_signal ([&] { Fset (kw, make_fixnum (1)); });
  EXPECT_EQ (Fcar (err), Qsetting_constant);

  // The colon alone does nothing: the same name in a private obarray gives another symbol, unbound
  // and no keyword.
  lisp_value ob = Fobarray_make (Qnil);
  lisp_value plain = Fintern (str (":foo"), ob);
  EXPECT_NE (plain, kw);
  EXPECT_EQ (Fboundp (plain), Qnil);
  EXPECT_EQ (Fkeywordp (plain), Qnil);

  // The unbound marker is never interned: reading its name gives a fresh symbol.
  EXPECT_NE (Fintern (str ("unbound"), Qnil), Qunbound);
}

TEST (Obarray, GrowsWhenCountPassesBuckets)
{
  lisp_value ob = Fobarray_make (Qnil);
  EXPECT_EQ (XOBARRAY (ob)->size_bits, 3u);
  EXPECT_EQ (XFIXNUM (Flength (Finternal__obarray_buckets (ob))), 8);
  char name[8];
  // Eight symbols in 2^3 = 8 buckets leave the size alone; the ninth makes the count pass it, and
  // the table doubles to 16.
  for (int i = 0; i < 8; i++)
    {
      snprintf (name, sizeof name, "s%d", i);
      Fintern (str (name), ob);
    }
  EXPECT_EQ (obarray_size (XOBARRAY (ob)), 8);
  Fintern (str ("ninth"), ob);
  EXPECT_EQ (obarray_size (XOBARRAY (ob)), 16);
  EXPECT_EQ (XOBARRAY (ob)->count, 9u);
  EXPECT_EQ (obarray_size (XOBARRAY (Fobarray_make (make_fixnum (0)))), 1);
}

TEST (Obarray, UninternAndClear)
{
  lisp_value ob = Fobarray_make (Qnil);
  lisp_value a = Fintern (str ("a"), ob);
  // Funintern goes by the symbol's identity, not its name, so this uninterned namesake must not
  // remove the interned one.
  lisp_value other = Fmake_symbol (str ("a"));
  EXPECT_EQ (Funintern (other, ob), Qnil);   // a different symbol of that name
  EXPECT_EQ (Fintern_soft (str ("a"), ob), a);
  EXPECT_EQ (Funintern (a, ob), Qt);
  EXPECT_EQ (Fintern_soft (str ("a"), ob), Qnil);

  lisp_value b = Fintern (str ("b"), ob);
  EXPECT_EQ (Fobarray_clear (ob), Qnil);
  EXPECT_EQ (Fintern_soft (str ("b"), ob), Qnil);
  EXPECT_EQ (XSYMBOL (b)->interned, SYMBOL_INTERNED);   // left as it was

  lisp_value e = catch_signal ([&] { Fintern (str ("x"), make_fixnum (3)); });
  EXPECT_EQ (Fcar (e), Qwrong_type_argument);
}

TEST (Obarray, Shorthands)
{
  specpdl_ref count = SPECPDL_INDEX ();
  // The prefix is replaced before the lookup, so s-x is interned as long-x. The binding is
  // dynamic: without unbind_to, later tests would read names through it.
  specbind (intern ("read-symbol-shorthands"), list1 (Fcons (str ("s-"), str ("long-"))));
  lisp_value sym = Fintern (str ("s-x"), Qnil);
  EXPECT_STREQ (SSDATA (SYMBOL_NAME (sym)), "long-x");
  unbind_to (count, Qnil);
}

TEST (TypeOf, Table)
{
  // The type comes from slot 0. Where that is a record with a slot 1, slot 1 names the type, here
  // cons. A class record of one slot has no name to give, and the result is then a record.
  lisp_value rec_with_class = rec ({ rec ({ Qnil, Qcons }), Qnil });
  lisp_value rec_one_slot_class = rec ({ rec ({ Qt }), Qnil });
  lisp_value big = make_int (MOST_POSITIVE_FIXNUM + 1);
  struct { lisp_value obj; lisp_value type_of; lisp_value cl_type_of; } cases[] = {
    { Qnil, Qsymbol, Qnull },
    { Qt, Qsymbol, Qboolean },
    { make_fixnum (MOST_POSITIVE_FIXNUM), Qinteger, Qfixnum },
    { big, Qinteger, Qbignum },
    { XSYMBOL (intern ("car"))->function, Qsubr, Qprimitive_function },
    { XSYMBOL (intern ("if"))->function, Qsubr, Qspecial_form },
    { rec_with_class, Qcons, Qcons },
  };
  for (auto &c : cases)
    {
      EXPECT_EQ (Ftype_of (c.obj), c.type_of);
      EXPECT_EQ (Fcl_type_of (c.obj), c.cl_type_of);
    }
  EXPECT_TRUE (RECORDP (Fcl_type_of (rec_one_slot_class)));
}

TEST (Predicates, EdgeCases)
{
  EXPECT_EQ (Farrayp (rec ({ Qt })), Qnil);
  EXPECT_EQ (Farrayp (str ("")), Qt);
  EXPECT_EQ (Fsequencep (Qnil), Qt);
  // Characters end at 0x3FFFFF = 4194303, so the next integer and negative ones are rejected.
  EXPECT_EQ (Fchar_or_string_p (make_fixnum (4194303)), Qt);
  EXPECT_EQ (Fchar_or_string_p (make_fixnum (4194304)), Qnil);
  EXPECT_EQ (Fchar_or_string_p (make_fixnum (-1)), Qnil);
  EXPECT_EQ (Fkeywordp (Fmake_symbol (str (":x"))), Qnil);
  EXPECT_EQ (Fcar (Qnil), Qnil);
  lisp_value e = catch_signal ([] { Fcar (make_fixnum (1)); });
  EXPECT_EQ (Fequal (e, list3 (Qwrong_type_argument, Qlistp, make_fixnum (1))), Qt);

  // A symbol with position is eq to its bare symbol only while symbols-with-pos-enabled is on;
  // Fnull answers nil in both states.
  lisp_value swp = build_symbol_with_pos (Qnil, make_fixnum (3));
  EXPECT_EQ (Fnull (swp), Qnil);
  EXPECT_EQ (Feq (swp, Qnil), Qnil);
  specpdl_ref count = SPECPDL_INDEX ();
  specbind (intern ("symbols-with-pos-enabled"), Qt);
  EXPECT_EQ (Feq (swp, Qnil), Qt);
  EXPECT_EQ (Fnull (swp), Qnil);
  unbind_to (count, Qnil);
}

TEST (StandardErrors, ConditionChains)
{
  // The chain starts with the error itself and goes up through its parents. A handler for error
  // catches only signals whose chain holds error, so quit and minibuffer-quit pass it by.
  lisp_value arith = Fget (Qoverflow_error, Qerror_conditions);
  EXPECT_EQ (Fequal (arith, list4 (Qoverflow_error, Qrange_error, Qarith_error, Qerror)), Qt);
  EXPECT_EQ (Fequal (Fget (Qquit, Qerror_conditions), list1 (Qquit)), Qt);
  EXPECT_EQ (Fmemq (Qerror, Fget (Qminibuffer_quit, Qerror_conditions)), Qnil);
  EXPECT_NE (Fmemq (Qbuffer_read_only, Fget (Qtext_read_only, Qerror_conditions)), Qnil);
  EXPECT_EQ (SCHARS (Fget (Quser_error, Qerror_message)), 0);
  lisp_value e = catch_signal ([] { Fset (intern ("most-positive-fixnum"), make_fixnum (1)); });
  EXPECT_EQ (Fcar (e), Qsetting_constant);
  e = catch_signal ([] { wrong_choice (list2 (intern ("a"), intern ("b")), Qt); });
  EXPECT_STREQ (SSDATA (Fcar (Fcdr (e))), "One of a or b should be specified");
  e = catch_signal ([] { wrong_choice (list3 (intern ("a"), intern ("b"), intern ("c")), Qt); });
  EXPECT_STREQ (SSDATA (Fcar (Fcdr (e))), "One of a, b or c should be specified");
}

} // namespace
