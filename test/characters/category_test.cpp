// The word-boundary rule: scripts, category pairs in either order, and
// characters without a category set.

#include "../buffers/buffer_test_util.h"
#include "characters/category.h"
#include "characters/chartab.h"

namespace {

class WordBoundary : public testing::Test
{
protected:
  lisp_value saved_scripts, saved_table, table;

  void SetUp () override
  {
    saved_scripts = Vchar_script_table;
    saved_table = Fcategory_table ();
    // Latin letters and Han ideographs in two scripts.
    lisp_value scripts = Fmake_char_table (intern ("char-script-table"), Qnil);
    Fset_char_table_range (scripts, Fcons (make_fixnum ('a'), make_fixnum ('z')),
                           intern ("latin"));
    Fset_char_table_range (scripts, Fcons (make_fixnum (0x4E00), make_fixnum (0x9FFF)),
                           intern ("han"));
    Vchar_script_table = scripts;
    table = Fmake_category_table ();
    Fdefine_category (make_fixnum ('C'), build_string ("Han"), table);
    Fdefine_category (make_fixnum ('L'), build_string ("Latin"), table);
    Fdefine_category (make_fixnum ('s'), build_string ("separate"), table);
    Fmodify_category_entry (Fcons (make_fixnum (0x4E00), make_fixnum (0x9FFF)),
                            make_fixnum ('C'), table, Qnil);
    Fmodify_category_entry (Fcons (make_fixnum ('a'), make_fixnum ('z')),
                            make_fixnum ('L'), table, Qnil);
    Fmodify_category_entry (make_fixnum ('q'), make_fixnum ('s'), table, Qnil);
    Fset_category_table (table);
    Vword_combining_categories = Qnil;
    Vword_separating_categories = Qnil;
  }
  void TearDown () override
  {
    Vchar_script_table = saved_scripts;
    Fset_category_table (saved_table);
    Vword_combining_categories = Qnil;
    Vword_separating_categories = Qnil;
  }
};

TEST_F (WordBoundary, ScriptsAndCategoryPairs)
{
  lisp_value nil_to_han = list1 (Fcons (Qnil, make_fixnum ('C')));
  lisp_value latin_to_nil = list1 (Fcons (make_fixnum ('L'), Qnil));
  lisp_value sep = list1 (Fcons (Qnil, make_fixnum ('s')));
  struct
  {
    int c1, c2;
    lisp_value combining, separating;
    bool boundary;
  } cases[] = {
    { 'a', 'b', Qnil, Qnil, false },              // same script, no pairs
    { 'a', 0x4E00, Qnil, Qnil, true },            // different scripts
    { 'a', 0x4E00, nil_to_han, Qnil, false },     // (nil . C): c2 has C, c1 not
    { 0x4E00, 'a', nil_to_han, Qnil, true },      // the same pair swapped
    { 'a', 0x4E00, latin_to_nil, Qnil, false },   // (L . nil): c1 has L, c2 not
    { 0x4E00, 'a', latin_to_nil, Qnil, true },
    { 'a', 'q', Qnil, sep, true },                // same script, separating pair
    { 'q', 'a', Qnil, sep, false },
    { 'a', 'b', Qnil, sep, false },
    // Elements that are not conses are skipped.
    { 'a', 0x4E00, list2 (intern ("junk"), XCAR (nil_to_han)), Qnil, false },
  };
  for (auto &c : cases)
    {
      Vword_combining_categories = c.combining;
      Vword_separating_categories = c.separating;
      EXPECT_EQ (word_boundary_p (c.c1, c.c2), c.boundary)
        << std::hex << c.c1 << " " << c.c2;
    }
}

TEST_F (WordBoundary, NilCategorySetGivesTheDefault)
{
  // A table whose default is nil: characters it does not list have no set,
  // and the pair lists are not consulted.
  lisp_value bare = Fmake_char_table (intern ("category-table"), Qnil);
  Fset_char_table_extra_slot (bare, make_fixnum (0), Fmake_vector (make_fixnum (95), Qnil));
  Fset_category_table (bare);
  EXPECT_TRUE (NILP (char_category_set ('a')));
  Vword_combining_categories = list1 (Fcons (Qnil, Qnil));
  Vword_separating_categories = list1 (Fcons (Qnil, Qnil));
  EXPECT_TRUE (word_boundary_p ('a', 0x4E00));
  EXPECT_FALSE (word_boundary_p ('a', 'b'));
  // With sets, the catch-all pair flips both answers.
  Fset_category_table (table);
  EXPECT_FALSE (word_boundary_p ('a', 0x4E00));
  EXPECT_TRUE (word_boundary_p ('a', 'b'));
}

TEST_F (WordBoundary, CircularPairListEndsQuietly)
{
  lisp_value cell = Fcons (Fcons (make_fixnum ('s'), make_fixnum ('s')), Qnil);
  XSETCDR (cell, cell);
  Vword_separating_categories = cell;
  EXPECT_FALSE (word_boundary_p ('a', 'b'));
}

}   // namespace
