// The binding stack, handler records and non-local exits, from native code.

#include "lisp_test.h"
#include "lisp_eval/thread.h"

#include <string>
#include <vector>

namespace {

// Exercises the binding stack and the handler chain directly through their native entry points.
// The stack tests take a position with SPECPDL_INDEX, push bindings or unwind actions, and undo
// them with unbind_to. The note functions append to this shared vector, so its contents give the
// order in which the actions ran; a test that checks it clears it first, because entries from
// earlier tests stay in it. The later tests leave code by a throw or a signal and check where
// control lands and what has been restored.
std::vector<int> order;

void
note_int (int n)
{
  order.push_back (n);
}

// set_unwind_protect installs a function that takes a Lisp value, so the fixnum is unpacked here
// to record in the same list as note_int.
void
note_lisp (lisp_value n)
{
  order.push_back (int (XFIXNUM (n)));
}

TEST (BindingStack, UnbindToCurrentPositionDoesNothing)
{
  specpdl_ref count = SPECPDL_INDEX ();
  lisp_value v = make_fixnum (7);
  // unbind_to hands back its second argument, so a caller can unwind and return a value in one
  // expression.
  EXPECT_EQ (unbind_to (count, v), v);
  EXPECT_EQ (SPECPDL_INDEX ().bytes, count.bytes);
}

TEST (BindingStack, BindingsComeBackNewestFirst)
{
  lisp_value sym = intern ("binding-stack-test-var");
  specpdl_ref count = SPECPDL_INDEX ();
  specbind (sym, make_fixnum (1));
  specbind (sym, make_fixnum (2));
  EXPECT_EQ (find_symbol_value (sym), make_fixnum (2));
  // Fset changes the innermost binding only: 3 replaces 2, while the 1 below is untouched.
  // Unwinding must drop both levels, not stop at 1.
  Fset (sym, make_fixnum (3));
  unbind_to (count, Qnil);
  // The symbol was void before: it is void again.
  EXPECT_EQ (find_symbol_value (sym), Qunbound);
}

TEST (BindingStack, PlaceholderRunsAtItsPlace)
{
  order.clear ();
  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_protect_int (note_int, 1);
  // The position must be read before the push: it then names the slot that the next entry fills,
  // which is how that entry is found again later.
  specpdl_ref placeholder = SPECPDL_INDEX ();
  record_unwind_protect_nothing ();
  record_unwind_protect_int (note_int, 3);
  // The filled slot keeps its depth between 1 and 3, although it gets its action last.
  set_unwind_protect (placeholder, note_lisp, make_fixnum (2));
  unbind_to (count, Qnil);
  EXPECT_EQ (order, (std::vector<int>{ 3, 2, 1 }));

  order.clear ();
  record_unwind_protect_int (note_int, 1);
  placeholder = SPECPDL_INDEX ();
  record_unwind_protect_int (note_int, 2);
  // Clearing disarms the entry but leaves it on the stack, so unwinding passes over it and records
  // only 1.
  clear_unwind_protect (placeholder);
  unbind_to (count, Qnil);
  EXPECT_EQ (order, (std::vector<int>{ 1 }));
}

TEST (BindingStack, GrowingKeepsPositions)
{
  order.clear ();
  specpdl_ref count = SPECPDL_INDEX ();
  std::vector<specpdl_ref> positions;
  for (int i = 0; i < 500; i++)
    {
      // positions[i] is the position just before entry i. Unwinding to positions[250] therefore
      // runs 499 down to 250, which is 250 entries, and leaves 0 to 249 for the second unbind_to.
      positions.push_back (SPECPDL_INDEX ());
      record_unwind_protect_int (note_int, i);
    }
  EXPECT_GT (specpdl_end - specpdl, 500);
  unbind_to (positions[250], Qnil);
  ASSERT_EQ (order.size (), 250u);
  EXPECT_EQ (order.front (), 499);
  EXPECT_EQ (order.back (), 250);
  unbind_to (count, Qnil);
  EXPECT_EQ (order.size (), 500u);
  EXPECT_EQ (order.back (), 0);
}

void
set_quit_flag (int)
{
  Vquit_flag = intern ("set-by-unwinding");
}

TEST (BindingStack, QuitFlagSurvivesUnwinding)
{
  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_protect_int (note_int, 0);
  Vquit_flag = intern ("before");
  unbind_to (count, Qnil);
  EXPECT_EQ (Vquit_flag, intern ("before"));

  record_unwind_protect_int (set_quit_flag, 0);
  // This time the action sets the flag while `before' is still pending. The newer value must win,
  // so unbind_to may not simply put the old one back.
  unbind_to (count, Qnil);
  EXPECT_EQ (Vquit_flag, intern ("set-by-unwinding"));
  // The flag is global, so it is reset for whatever runs next.
  Vquit_flag = Qnil;
}

void
throw_out (int)
{
  Fthrow (intern ("out"), make_fixnum (9));
}

// The unbind_to here never returns: after recording 3 it runs throw_out, which jumps to the catch
// for `out' with the entry for 1 still pending.
lisp_value
push_and_unwind (lisp_value)
{
  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_protect_int (note_int, 1);
  record_unwind_protect_int (throw_out, 0);
  record_unwind_protect_int (note_int, 3);
  unbind_to (count, Qnil);
  return Qnil;
}

// An unwind action that throws is not run again; the entries below it are
// undone by the throw.
TEST (BindingStack, ThrowingUnwindAction)
{
  order.clear ();
  specpdl_ref count = SPECPDL_INDEX ();
  lisp_value v = internal_catch (intern ("out"), push_and_unwind, Qnil);
  EXPECT_EQ (v, make_fixnum (9));
  EXPECT_EQ (order, (std::vector<int>{ 3, 1 }));
  EXPECT_EQ (SPECPDL_INDEX ().bytes, count.bytes);
}

TEST (Handlers, RecordsAreReusedPerDepth)
{
  handler_record *outer = handlerlist;
  handler_record *a = push_handler (Qt, CATCHER);
  pop_handler ();
  handler_record *b = push_handler (Qnil, CONDITION_CASE);
  // Popping a handler keeps its record for the next push at that depth, even one of another type,
  // so a pointer to a popped record must not be relied on.
  EXPECT_EQ (a, b);
  handler_record *c = push_handler (Qt, CATCHER);
  EXPECT_NE (b, c);
  pop_handler ();
  pop_handler ();
  EXPECT_EQ (handlerlist, outer);
}

lisp_value
catch_all_body (void *arg)
{
  return eval_string (static_cast<const char *> (arg));
}

// For a throw the value is (TAG . VALUE), for a signal (ERROR-SYMBOL . DATA). Consing the kind in
// front lets one comparison check both, as in (throw anything . 5).
lisp_value
catch_all_handler (enum nonlocal_exit kind, lisp_value value)
{
  return Fcons (kind == NONLOCAL_EXIT_THROW ? intern ("throw") : intern ("signal"), value);
}

TEST (Handlers, CatchAllStopsThrowsAndSignals)
{
  const char *thrown = "(throw 'anything 5)";
  EXPECT_TRUE (!NILP (Fequal (internal_catch_all (catch_all_body, const_cast<char *> (thrown),
                                                  catch_all_handler),
                              eval_string ("'(throw anything . 5)"))));
  const char *signalled = "(car 1)";
  EXPECT_TRUE (!NILP (Fequal (internal_catch_all (catch_all_body, const_cast<char *> (signalled),
                                                  catch_all_handler),
                              eval_string ("'(signal wrong-type-argument listp 1)"))));
  // A catch inside the catch-all still takes its own tag.
  EXPECT_EQ (eval_string ("(catch 'inner (throw 'inner 3))"), make_fixnum (3));
}

TEST (Handlers, ConditionCaseRestoresDepthAndStack)
{
  intmax_t depth = lisp_eval_depth;
  specpdl_ref count = SPECPDL_INDEX ();
  handler_record *handlers = handlerlist;
  lisp_value err = catch_signal ([] {
    // The error is raised inside two bindings and a function call, so the depth and the stack have
    // both moved by the time it is caught.
    eval_string ("(let ((x 1)) (let ((y 2)) (funcall (function (lambda () (car 1))))))");
  });
  EXPECT_TRUE (CONSP (err));
  EXPECT_EQ (lisp_eval_depth, depth);
  EXPECT_EQ (SPECPDL_INDEX ().bytes, count.bytes);
  EXPECT_EQ (handlerlist, handlers);
}

lisp_value
signal_inside (lisp_value)
{
  xsignal2 (Qwrong_type_argument, Qlistp, make_fixnum (1));
}

// With no handler and no catch for `top-level', the run ends instead of
// throwing to a catch that does not exist (which would signal again).
TEST (SignalsDeathTest, NoHandlerAndNoTopLevelIsFatal)
{
  // EXPECT_EXIT runs the statement in a child process, so the exit does not end the test run, and
  // matches the message against its standard error.
  EXPECT_EXIT (signal_inside (Qnil), ::testing::ExitedWithCode (1),
               "tolva: Wrong type argument: listp, 1");
  EXPECT_EXIT (internal_catch (intern ("other-tag"), signal_inside, Qnil),
               ::testing::ExitedWithCode (1), "tolva: Wrong type argument: listp, 1");
}

// The inner catch has a different tag, so the jump must pass over it to reach the outer one.
lisp_value
signal_under_top_level (lisp_value)
{
  internal_catch (intern ("other-tag"), signal_inside, Qnil);
  return Qnil;
}

// The sentinel's catch for the unbound marker is never a throw's target.
TEST (Signals, ThrowToTheSentinelsTagIsNoCatch)
{
  lisp_value err = catch_signal ([] { Fthrow (Qunbound, Qt); });
  ASSERT_TRUE (CONSP (err));
  EXPECT_EQ (XCAR (err), Qno_catch);
}

TEST (Signals, NoHandlerGoesToTopLevel)
{
  // A normal return would give nil, so t shows that the value came from the jump to `top-level'.
  EXPECT_EQ (internal_catch (Qtop_level, signal_under_top_level, Qnil), Qt);
}

}  // namespace
