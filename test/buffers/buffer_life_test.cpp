// Creating, naming, listing and killing buffers, and their modification
// state.

#include "buffer_test_util.h"

namespace {

using LifeTest = BufferTest;

// Gives nil when no live buffer has the name, so the tests use it to check that a name is free as
// well as to fetch a buffer.
lisp_value
named (const char *name)
{
  return Fget_buffer (str (name));
}

// The length is tested first so that an empty name is not indexed. Pass a live buffer: after a
// kill Fbuffer_name gives nil, and this needs a string.
bool
hidden_name (const buffer *b)
{
  return SCHARS (b->name) > 0 && SREF (b->name, 0) == ' ';
}

TEST_F (LifeTest, GenerateNewBufferName)
{
  make ("N");
  make ("N<2>");
  // The expectations below rest on the buffers having exactly these names, so a different name
  // ends the test here.
  ASSERT_EQ (bytes_of (XBUFFER (named ("N<2>"))->name), "N<2>");
  // "N" and "N<2>" are both in use, so the count goes on to the first free number, 3.
  EXPECT_EQ (bytes_of (Fgenerate_new_buffer_name (str ("N"), Qnil)), "N<3>");
  // The second argument is a name that is acceptable even if taken. "N<2>" is tried before "N<3>",
  // so it comes back although a buffer has it.
  EXPECT_EQ (bytes_of (Fgenerate_new_buffer_name (str ("N"), str ("N<2>"))), "N<2>");
  // Here the acceptable name is the starting name itself, so no suffix is tried.
  EXPECT_EQ (bytes_of (Fgenerate_new_buffer_name (str ("N"), str ("N"))), "N");
  EXPECT_EQ (bytes_of (Fgenerate_new_buffer_name (str ("Fresh name"), Qnil)), "Fresh name");
  EXPECT_TRUE (signalled (catch_signal ([] { Fgenerate_new_buffer_name (make_fixnum (1), Qnil); }),
                          Qwrong_type_argument));
}

TEST_F (LifeTest, HiddenNamesGetARandomSuffix)
{
  // Takes the plain name. If it were free, it would come back unchanged, with no suffix to
  // examine.
  make (" H");
  // The suffix is random, so one draw would prove little about its form or range.
  for (int i = 0; i < 20; i++)
    {
      std::string name = bytes_of (Fgenerate_new_buffer_name (str (" H"), Qnil));
      // With a start position of 0, rfind can match at index 0 alone, which makes this a prefix
      // test.
      ASSERT_EQ (name.rfind (" H-", 0), 0u) << name;
      // The prefix " H-" is three characters long, so " H-4821" leaves "4821".
      std::string digits = name.substr (3);
      ASSERT_FALSE (digits.empty ());
      ASSERT_EQ (digits.find_first_not_of ("0123456789"), std::string::npos) << name;
      // std::stol throws if it finds no number, so the two asserts above must come first.
      EXPECT_LT (std::stol (digits), 1000000);
    }
}

TEST_F (LifeTest, UndoIsOffInHiddenBuffers)
{
  // An undo list of t means that undo is off; nil means that it is on with nothing recorded yet.
  EXPECT_TRUE (EQ (XBUFFER (make (" hidden"))->undo_list, Qt));
  EXPECT_TRUE (NILP (XBUFFER (make ("shown"))->undo_list));
  lisp_value b = make (" hidden too");
  // Enabling undo replaces the t with nil, even in a buffer whose name begins with a space.
  Fbuffer_enable_undo (b);
  EXPECT_TRUE (NILP (XBUFFER (b)->undo_list));
}

TEST_F (LifeTest, GetBufferCreate)
{
  lisp_value b = make ("created");
  // Asking to create a name that is in use returns the existing buffer, not a second one.
  EXPECT_TRUE (EQ (Fget_buffer_create (XBUFFER (b)->name, Qnil), b));
  EXPECT_TRUE (EQ (Fget_buffer (b), b));
  EXPECT_EQ (error_message (catch_signal ([] { Fget_buffer_create (str (""), Qnil); })),
             "Empty string for buffer name is not allowed");
  EXPECT_TRUE (signalled (catch_signal ([] { Fget_buffer_create (make_fixnum (1), Qnil); }),
                          Qwrong_type_argument));
  EXPECT_TRUE (signalled (catch_signal ([] { Fget_buffer (make_fixnum (1)); }),
                          Qwrong_type_argument));
  // The new buffer is last in the list.
  lisp_value list = Fbuffer_list (Qnil);
  // If the list were empty this would stay nil and the comparison after the loop would fail.
  lisp_value last = Qnil;
  for (; CONSP (list); list = XCDR (list))
    last = XCAR (list);
  EXPECT_TRUE (EQ (last, b));
}

TEST_F (LifeTest, AKilledBufferIsDeadButStillAnObject)
{
  lisp_value b = make ("victim");
  // The name must be read before the kill, because the buffer has none afterwards.
  std::string name = bytes_of (XBUFFER (b)->name);
  EXPECT_TRUE (EQ (Fkill_buffer (b), Qt));
  EXPECT_TRUE (NILP (Fbuffer_live_p (b)));
  EXPECT_TRUE (NILP (Fbuffer_name (b)));
  // The last name outlives the kill, while a lookup by that name finds nothing.
  EXPECT_EQ (bytes_of (Fbuffer_last_name (b)), name);
  EXPECT_TRUE (NILP (Fget_buffer (str (name))));
  // A buffer object is passed straight through, dead or not, so a result from Fget_buffer need not
  // be live.
  EXPECT_TRUE (EQ (Fget_buffer (b), b));
  // Killing a dead buffer is not an error: it returns nil where the first kill returned t.
  EXPECT_TRUE (NILP (Fkill_buffer (b)));
  EXPECT_EQ (error_message (catch_signal ([&] { Fset_buffer (b); })),
             "Selecting deleted buffer");
  EXPECT_EQ (error_message (catch_signal ([] { Fset_buffer (str ("tolva no such buffer")); })),
             "No buffer named tolva no such buffer");
  EXPECT_EQ (error_message (catch_signal ([] { Fkill_buffer (str ("tolva no such buffer")); })),
             "No buffer named tolva no such buffer");
}

TEST_F (LifeTest, KillingDetachesMarkers)
{
  insert_text ("hello");
  // The text is ASCII, so character position 3 is also byte position 3.
  lisp_value m = build_marker (current_buffer, 3, 3);
  lisp_value b = Fcurrent_buffer ();
  // Leaves the buffer first, so the kill need not choose a new current buffer.
  Fset_buffer (saved);
  Fkill_buffer (b);
  EXPECT_TRUE (NILP (Fmarker_buffer (m)));
  // A detached marker has no buffer but still remembers where it was.
  EXPECT_EQ (XFIXNUM (Fmarker_last_position (m)), 3);
}

TEST_F (LifeTest, RenameBuffer)
{
  lisp_value b = Fcurrent_buffer ();
  std::string old = bytes_of (XBUFFER (b)->name);
  lisp_value other = make ("taken");
  std::string taken = bytes_of (XBUFFER (other)->name);

  // A buffer may be renamed to the name it already has; the check for a name in use does not count
  // the buffer itself.
  EXPECT_EQ (bytes_of (Frename_buffer (str (old), Qnil)), old);
  EXPECT_EQ (error_message (catch_signal ([&] { Frename_buffer (str (taken), Qnil); })),
             "Buffer name `" + taken + "' is in use");
  EXPECT_EQ (error_message (catch_signal ([] { Frename_buffer (str (""), Qnil); })),
             "Empty string is invalid as a buffer name");

  // Renaming acts on the current buffer, which is still b. The next lines check that the old name
  // becomes the last name and no longer finds a buffer.
  EXPECT_EQ (bytes_of (Frename_buffer (str ("renamed one"), Qnil)), "renamed one");
  EXPECT_EQ (bytes_of (Fbuffer_last_name (Qnil)), old);
  EXPECT_TRUE (EQ (named ("renamed one"), b));
  EXPECT_TRUE (NILP (named (old.c_str ())));

  // A non-nil second argument turns the clash that signalled above into a generated name, here the
  // taken name with "<2>" added.
  std::string unique = bytes_of (Frename_buffer (str (taken), Qt));
  EXPECT_EQ (unique, taken + "<2>");
  EXPECT_TRUE (EQ (named (unique.c_str ()), b));
}

// Hook functions that count their calls.
int query_calls, kill_hook_calls, list_update_calls;
// The buffer that was current when the hook last ran, or null if it has not run since SetUp.
buffer *kill_hook_buffer;
// What the query function returns. Nil refuses the kill, and SetUp sets it to t so that kills go
// ahead by default.
lisp_value query_answer = Qnil;

// DEFUN defines both this function and the Stest_query object whose address test_function takes
// when SetUp installs the hook.
lisp_value Ftest_query (void);
DEFUN ("test-query", Ftest_query, Stest_query, 0, 0, 0, doc: /* */) (void)
{
  query_calls++;
  return query_answer;
}

// Saves the current buffer as well as counting, because which buffer is current during the hook is
// part of what is tested.
lisp_value Ftest_kill_hook (void);
DEFUN ("test-kill-hook", Ftest_kill_hook, Stest_kill_hook, 0, 0, 0, doc: /* */) (void)
{
  kill_hook_calls++;
  kill_hook_buffer = current_buffer;
  return Qnil;
}

lisp_value Ftest_list_update (void);
DEFUN ("test-list-update", Ftest_list_update, Stest_list_update, 0, 0, 0, doc: /* */) (void)
{
  list_update_calls++;
  return Qnil;
}

// Puts one counting function on each of three hooks. The functions take no arguments, so they
// share their counts and the query's answer with the tests through the variables above.
class KillHooksTest : public BufferTest
{
protected:
  // The counters are cleared after the base SetUp and the hooks installed last, so nothing done
  // during set-up is counted.
  void SetUp () override
  {
    BufferTest::SetUp ();
    query_calls = kill_hook_calls = list_update_calls = 0;
    kill_hook_buffer = nullptr;
    query_answer = Qt;
    Vkill_buffer_query_functions = list1 (test_function (&Stest_query));
    Fset (intern ("kill-buffer-hook"), list1 (test_function (&Stest_kill_hook)));
    Vbuffer_list_update_hook = list1 (test_function (&Stest_list_update));
  }
  // The hooks are emptied before the base TearDown, so a buffer killed there would not run the
  // counting functions.
  void TearDown () override
  {
    Vkill_buffer_query_functions = Qnil;
    Fset (intern ("kill-buffer-hook"), Qnil);
    Vbuffer_list_update_hook = Qnil;
    // Covers a test that leaves between setting this flag and clearing it. If it stayed true,
    // later kills would skip their hooks.
    gc_in_progress = false;
    BufferTest::TearDown ();
  }
};

TEST_F (KillHooksTest, AQueryFunctionCanVetoTheKill)
{
  lisp_value b = make ("vetoed");
  // The query runs before the kill hook, so a nil answer leaves one query call, no hook call and a
  // live buffer.
  query_answer = Qnil;
  EXPECT_TRUE (NILP (Fkill_buffer (b)));
  EXPECT_EQ (query_calls, 1);
  EXPECT_EQ (kill_hook_calls, 0);
  EXPECT_TRUE (EQ (Fbuffer_live_p (b), Qt));
}

TEST_F (KillHooksTest, HooksRunWithTheVictimCurrent)
{
  lisp_value b = make ("victim");
  buffer *victim = XBUFFER (b);
  buffer *before = current_buffer;
  // Creating a buffer can run the list update hook too, so the count restarts here and the kill
  // alone accounts for the 1 expected below.
  list_update_calls = 0;
  EXPECT_TRUE (EQ (Fkill_buffer (b), Qt));
  EXPECT_EQ (query_calls, 1);
  EXPECT_EQ (kill_hook_calls, 1);
  // The victim was not current when the kill began. It is made current for the hook, and the
  // earlier buffer is current again on return.
  EXPECT_EQ (kill_hook_buffer, victim);
  EXPECT_EQ (list_update_calls, 1);
  EXPECT_EQ (current_buffer, before);
}

TEST_F (KillHooksTest, BuffersMadeWithoutHooksRunNone)
{
  // The t asks for no hooks. The buffer remembers this, so the later kill runs none either,
  // although it is given no such argument.
  lisp_value b = Fget_buffer_create (str ("tolva quiet buffer"), Qt);
  made.push_back (b);
  EXPECT_EQ (list_update_calls, 0);
  EXPECT_TRUE (EQ (Fkill_buffer (b), Qt));
  // The counters do not go below zero, so a sum of 0 means that each of them is 0.
  EXPECT_EQ (query_calls + kill_hook_calls + list_update_calls, 0);
}

TEST_F (KillHooksTest, KillingInsideACollectionRunsNoLisp)
{
  lisp_value b = make ("finalized");
  // The victim is made current so that the kill must also find a replacement, at a time when it
  // may not run Lisp.
  Fset_buffer (b);
  insert_text ("text");
  lisp_value m = build_marker (current_buffer, 2, 2);
  list_update_calls = 0;
  // Simulates a running collection. The flag covers the kill alone and is cleared before the
  // checks.
  gc_in_progress = true;
  lisp_value result = Fkill_buffer (b);
  gc_in_progress = false;
  EXPECT_TRUE (EQ (result, Qt));
  EXPECT_EQ (query_calls + kill_hook_calls + list_update_calls, 0);
  EXPECT_TRUE (NILP (Fbuffer_live_p (b)));
  EXPECT_TRUE (NILP (Fmarker_buffer (m)));
  // Another buffer became current without asking Lisp.
  EXPECT_NE (current_buffer, XBUFFER (b));
  EXPECT_TRUE (BUFFER_LIVE_P (current_buffer));
}

TEST_F (LifeTest, KillingTheCurrentBufferSelectsAnother)
{
  lisp_value b = Fcurrent_buffer ();
  // Nil stands for the current buffer, so the kill has to select a replacement, which must be live
  // and not hidden.
  EXPECT_TRUE (EQ (Fkill_buffer (Qnil), Qt));
  EXPECT_NE (current_buffer, XBUFFER (b));
  EXPECT_TRUE (BUFFER_LIVE_P (current_buffer));
  EXPECT_FALSE (hidden_name (current_buffer));
}

TEST_F (LifeTest, IndirectBuffers)
{
  lisp_value base = Fcurrent_buffer ();
  insert_text ("base text");
  // Makes and kills a buffer just to obtain a name that is free, since an indirect buffer cannot
  // take a name in use.
  std::string name = bytes_of (XBUFFER (make ("indirect name"))->name);
  Fkill_buffer (named (name.c_str ()));

  EXPECT_EQ (error_message (catch_signal ([&] {
               Fmake_indirect_buffer (base, XBUFFER (base)->name, Qnil, Qnil);
             })),
             "Buffer name `" + bytes_of (XBUFFER (base)->name) + "' is in use");
  // The base may be given by name as well as by object, and an unknown name signals an error.
  EXPECT_EQ (error_message (catch_signal ([&] {
               Fmake_indirect_buffer (str ("tolva no such base"), str (name), Qnil, Qnil);
             })),
             "No such buffer: `tolva no such base'");
  EXPECT_EQ (error_message (catch_signal ([&] {
               Fmake_indirect_buffer (base, str (""), Qnil, Qnil);
             })),
             "Empty string for buffer name is not allowed");

  lisp_value ind = Fmake_indirect_buffer (base, str (name), Qnil, Qnil);
  made.push_back (ind);
  buffer *i = XBUFFER (ind), *b = XBUFFER (base);
  // The two buffers point to one text object, so the text is shared and not copied.
  EXPECT_EQ (i->text, b->text);
  EXPECT_EQ (i->base_buffer, b);
  // In a base this counts its indirect buffers; in an indirect buffer it is -1. Making ind2 from
  // ind therefore raises the count of b to 2.
  EXPECT_EQ (b->indirections, 1);
  EXPECT_EQ (i->indirections, -1);
  EXPECT_TRUE (EQ (Fbuffer_base_buffer (ind), base));
  EXPECT_TRUE (NILP (Fbuffer_base_buffer (base)));

  // An indirect buffer of an indirect buffer has the ultimate base.
  lisp_value ind2 = Fmake_indirect_buffer (ind, str (name + " 2"), Qnil, Qnil);
  made.push_back (ind2);
  EXPECT_EQ (XBUFFER (ind2)->base_buffer, b);
  EXPECT_EQ (b->indirections, 2);

  lisp_value m = build_marker (i, 3, 3);
  Fset_buffer (saved);
  // Killing the base kills both indirect buffers with it, and a marker that belonged to one of
  // them is detached too.
  EXPECT_TRUE (EQ (Fkill_buffer (base), Qt));
  EXPECT_TRUE (NILP (Fbuffer_live_p (ind)));
  EXPECT_TRUE (NILP (Fbuffer_live_p (ind2)));
  EXPECT_TRUE (NILP (Fmarker_buffer (m)));

  EXPECT_EQ (error_message (catch_signal ([&] {
               Fmake_indirect_buffer (base, str (name), Qnil, Qnil);
             })),
             "Base buffer has been killed");
}

TEST_F (LifeTest, CloningCopiesLocalStateButNotTheFile)
{
  lisp_value base = Fcurrent_buffer ();
  insert_text ("0123456789");
  Fset (intern ("fill-column"), make_fixnum (21));
  Fset (intern ("buffer-file-name"), str ("/tmp/cloned"));
  // Gives the base a mark that points somewhere, so that the clone's mark has a position to copy.
  set_marker_both (XBUFFER (base)->mark, base, 4, 4);
  // The third argument asks for a clone, which takes over local values such as the fill-column of
  // 21.
  lisp_value clone = Fmake_indirect_buffer (base, str ("tolva clone"), Qt, Qnil);
  made.push_back (clone);
  buffer *c = XBUFFER (clone);
  EXPECT_EQ (XFIXNUM (Fbuffer_local_value (intern ("fill-column"), clone)), 21);
  // The file name is left out, so the clone does not visit /tmp/cloned along with its base.
  EXPECT_TRUE (NILP (c->filename));
  EXPECT_EQ (current_buffer, XBUFFER (base));
  // The mark is a marker of its own, into the clone, at the same place.
  EXPECT_FALSE (EQ (c->mark, XBUFFER (base)->mark));
  EXPECT_EQ (XMARKER (c->mark)->buffer, c);
  EXPECT_EQ (XMARKER (c->mark)->charpos, 4);
  // With shared text, each buffer needs a point marker of its own, so this one must belong to the
  // clone.
  EXPECT_EQ (XMARKER (c->pt_marker)->buffer, c);
}

TEST_F (LifeTest, ModificationState)
{
  lisp_value b = Fcurrent_buffer ();
  EXPECT_TRUE (NILP (Fbuffer_modified_p (b)));
  intmax_t tick = XFIXNUM (Fbuffer_modified_tick (Qnil));
  // Marking an unmodified buffer as modified moves the tick on by exactly one, with no change of
  // text.
  Fset_buffer_modified_p (Qt);
  EXPECT_EQ (XFIXNUM (Fbuffer_modified_tick (Qnil)), tick + 1);
  EXPECT_TRUE (EQ (Fbuffer_modified_p (Qnil), Qt));
  // The symbol is kept and reported as it is, so a caller that tests for t would miss this state.
  Frestore_buffer_modified_p (intern ("autosaved"));
  EXPECT_TRUE (EQ (Fbuffer_modified_p (Qnil), intern ("autosaved")));
  Fset_buffer_modified_p (Qnil);
  EXPECT_TRUE (NILP (Fbuffer_modified_p (Qnil)));

  intmax_t chars = XFIXNUM (Fbuffer_chars_modified_tick (Qnil));
  insert_text ("abc");
  // Inserting characters brings the two ticks to the same value; a change of the flag alone moved
  // just the first.
  EXPECT_EQ (XFIXNUM (Fbuffer_modified_tick (Qnil)), XFIXNUM (Fbuffer_chars_modified_tick (Qnil)));
  EXPECT_GT (XFIXNUM (Fbuffer_chars_modified_tick (Qnil)), chars);
  EXPECT_TRUE (EQ (Fbuffer_modified_p (Qnil), Qt));

  Finternal__set_buffer_modified_tick (make_fixnum (1000), Qnil);
  EXPECT_EQ (XFIXNUM (Fbuffer_modified_tick (Qnil)), 1000);
  EXPECT_TRUE (signalled (catch_signal ([] {
                 Finternal__set_buffer_modified_tick (str ("x"), Qnil);
               }),
                          Qwrong_type_argument));
}

TEST_F (LifeTest, BufferListOrder)
{
  lisp_value a = make ("order a");
  lisp_value b = make ("order b");
  // Recording moves b to the front, and burying it moves it to the end. Buffer a is there so that
  // b has something to move past.
  record_buffer (b);
  EXPECT_TRUE (EQ (XCAR (Fbuffer_list (Qnil)), b));
  Fbury_buffer_internal (b);
  lisp_value last = Qnil;
  for (lisp_value l = Fbuffer_list (Qnil); CONSP (l); l = XCDR (l))
    last = XCAR (l);
  EXPECT_TRUE (EQ (last, b));
  (void) a;
}

TEST_F (LifeTest, OtherBufferSkipsHiddenBuffers)
{
  lisp_value me = Fcurrent_buffer ();
  // Offers a hidden candidate that the search has to pass over.
  make (" hidden");
  lisp_value other = Fother_buffer (me, Qnil, Qnil);
  ASSERT_TRUE (BUFFERP (other));
  EXPECT_FALSE (EQ (other, me));
  EXPECT_FALSE (hidden_name (XBUFFER (other)));
  EXPECT_TRUE (BUFFERP (other_buffer_safely (me)));
}

TEST_F (LifeTest, FindBufferByVariable)
{
  lisp_value b = Fcurrent_buffer ();
  // The default is 70, so 4321 singles out this buffer, and the search for 4322 finds none.
  Fset (intern ("fill-column"), make_fixnum (4321));
  EXPECT_TRUE (EQ (Ffind_buffer (intern ("fill-column"), make_fixnum (4321)), b));
  EXPECT_TRUE (NILP (Ffind_buffer (intern ("fill-column"), make_fixnum (4322))));
  EXPECT_TRUE (signalled (catch_signal ([] {
                 Ffind_buffer (intern ("tolva-test-never-bound"), Qnil);
               }),
                          Qvoid_variable));
}

TEST_F (LifeTest, FixPosition)
{
  EXPECT_EQ (fix_position (make_fixnum (7)), 7);
  // Integers beyond the fixnum range are clamped to its nearest end and do not signal.
  EXPECT_EQ (fix_position (make_bigint (INTMAX_MIN)), MOST_NEGATIVE_FIXNUM);
  EXPECT_EQ (fix_position (make_bigint (INTMAX_MAX)), MOST_POSITIVE_FIXNUM);
  insert_text ("abc");
  EXPECT_EQ (fix_position (build_marker (current_buffer, 2, 2)), 2);
  EXPECT_TRUE (signalled (catch_signal ([] { fix_position (str ("1")); }), Qwrong_type_argument));
  // A new marker has the right type but no position, so it gets an error of its own, not a
  // wrong-type one.
  EXPECT_EQ (error_message (catch_signal ([] { fix_position (Fmake_marker ()); })),
             "Marker does not point anywhere");
}

} // namespace
