// Protecting the match data: the unwind record that puts them back, and
// the copy moved aside while a filter or sentinel runs.

#include "../buffers/buffer_test_util.h"
#include "command_loop/tolva.h"
#include "searching/search.h"

namespace {

// Checks that match data survive code that runs its own searches. Each protection test takes a
// snapshot of the match data, lets other matches overwrite them, then restores them through the
// specpdl unwind or restore_search_regs and compares. The last test covers the error conditions of
// a failed search instead.
class MatchDataTest : public BufferTest
{
protected:
  static lisp_value match (const char *regexp, const char *string)
  {
    return Fstring_match (build_string (regexp), build_string (string), Qnil, Qnil);
  }
  // Asks for integers, not markers, so a snapshot keeps its numbers when the buffer's text later
  // moves.
  static lisp_value data () { return Fmatch_data (Qt, Qnil, Qnil); }
};

TEST_F (MatchDataTest, UnwindPutsBackGroupsAfterAnUnmatchedOne)
{
  // Group 2 matches nothing while group 3 spans 1 to 2, so a restore that stopped at the first
  // unset group would lose group 3.
  match ("\\(a\\)\\(x\\)?\\(c\\)", "ac");
  lisp_value before = data ();
  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_save_match_data ();
  match ("z", "xyz");
  unbind_to (count, Qnil);
  EXPECT_FALSE (NILP (Fequal (data (), before)));
  EXPECT_EQ (XFIXNUM (Fmatch_beginning (make_fixnum (3))), 1);
}

TEST_F (MatchDataTest, UnwindAfterABufferSearchKeepsTheBufferAndPositions)
{
  insert_text ("one two three");
  goto_char (1);
  Fre_search_forward (build_string ("\\(t\\)wo"), Qnil, Qnil, Qnil);
  lisp_value before = data ();
  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_save_match_data ();
  // A string match replaces the buffer match, so the unwind must bring back the buffer as well as
  // the positions.
  match ("o", "o");
  // An edit before the match moves the saved markers with the text.
  goto_char (1);
  insert_text ("12");
  unbind_to (count, Qnil);
  lisp_value after = data ();
  // "two" started at 5 and its group ended at 6; the two inserted characters make them 7 and 8.
  EXPECT_EQ (XFIXNUM (Fnth (make_fixnum (0), after)), XFIXNUM (Fnth (make_fixnum (0), before)) + 2);
  EXPECT_EQ (XFIXNUM (Fnth (make_fixnum (3), after)), XFIXNUM (Fnth (make_fixnum (3), before)) + 2);
  EXPECT_TRUE (EQ (Fnth (make_fixnum (4), after), Fcurrent_buffer ()));
}

TEST_F (MatchDataTest, AsynchronousCodeChangesAreUndone)
{
  match ("b\\(c\\)", "abc");
  lisp_value before = data ();
  // Nothing changed: nothing to put back.
  restore_search_regs ();
  EXPECT_FALSE (NILP (Fequal (data (), before)));

  running_asynch_code = true;
  match ("x", "yyx");
  EXPECT_EQ (XFIXNUM (Fmatch_beginning (make_fixnum (0))), 2);
  // A second overwrite under the flag must not replace the copy saved before the first.
  Fset_match_data (Fcons (make_fixnum (7), Fcons (make_fixnum (9), Qnil)), Qnil);
  running_asynch_code = false;
  restore_search_regs ();
  EXPECT_FALSE (NILP (Fequal (data (), before)));
  // A second restore has nothing saved and changes nothing.
  restore_search_regs ();
  EXPECT_FALSE (NILP (Fequal (data (), before)));
}

TEST_F (MatchDataTest, SearchFailureConditions)
{
  lisp_value err = catch_signal ([] {
    Fsearch_forward (build_string ("absent"), Qnil, Qnil, Qnil);
  });
  ASSERT_TRUE (CONSP (err));
  EXPECT_TRUE (EQ (XCAR (err), intern ("search-failed")));
  // Listing both parents lets a handler for either user-error or search-failed catch this signal.
  lisp_value conds = Fget (intern ("user-search-failed"), intern ("error-conditions"));
  for (const char *c : { "user-search-failed", "user-error", "search-failed", "error" })
    EXPECT_FALSE (NILP (Fmemq (intern (c), conds))) << c;
  EXPECT_EQ (bytes_of (Fget (intern ("user-search-failed"), intern ("error-message"))),
             "Search failed");
  EXPECT_EQ (bytes_of (Fget (intern ("search-failed"), intern ("error-message"))),
             "Search failed");
}

}  // namespace
