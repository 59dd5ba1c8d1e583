// Buffer-local bindings and the life of buffers: a binding loaded from a
// buffer never outlives the buffer.

#include "buffer_test_util.h"

namespace {

using LocalsTest = BufferTest;

buffer_local_binding *
binding_of (lisp_value symbol)
{
  lisp_symbol *s = XSYMBOL (symbol);
  EXPECT_EQ (s->redirect, SYMBOL_LOCALIZED);
  return s->val.blv;
}

TEST_F (LocalsTest, KillingTheLoadedBufferUnloadsItsBinding)
{
  lisp_value var = intern ("locals-test-kill");
  Fset (var, make_fixnum (1));
  lisp_value doomed = make ("doomed");
  lisp_value other = make ("other");
  Fset_buffer (doomed);
  Fmake_local_variable (var);
  Fset (var, make_fixnum (2));
  // Switching does not load anything: the doomed buffer's binding stays
  // loaded until the variable is used elsewhere.
  Fset_buffer (other);
  buffer_local_binding *blv = binding_of (var);
  ASSERT_TRUE (EQ (blv->loaded_buffer, doomed));
  Fkill_buffer (doomed);
  EXPECT_TRUE (NILP (blv->loaded_buffer));
  EXPECT_TRUE (EQ (blv->loaded_cell, blv->default_cell));
  EXPECT_TRUE (EQ (find_symbol_value (var), make_fixnum (1)));
}

TEST_F (LocalsTest, CollectorForgetsABindingOfADeadBuffer)
{
  lisp_value var = intern ("locals-test-gc");
  Fset (var, make_fixnum (1));
  lisp_value doomed = make ("doomed");
  Fset_buffer (doomed);
  Fmake_local_variable (var);
  Fset (var, make_fixnum (2));
  buffer_local_binding *blv = binding_of (var);
  lisp_value local_cell = blv->loaded_cell;
  Fset_buffer (make ("other"));
  Fkill_buffer (doomed);
  // Load the dead buffer's binding behind the buffer code's back, as a
  // stale cache would be.
  blv->loaded_buffer = doomed;
  blv->loaded_cell = local_cell;
  blv->loaded_is_local = true;
  Fgarbage_collect ();
  EXPECT_TRUE (NILP (blv->loaded_buffer));
  EXPECT_TRUE (EQ (blv->loaded_cell, blv->default_cell));
  EXPECT_FALSE (blv->loaded_is_local);
  EXPECT_TRUE (EQ (find_symbol_value (var), make_fixnum (1)));
}

TEST_F (LocalsTest, LocalValuesSurviveCollection)
{
  lisp_value var = intern ("locals-test-marked");
  Fset (var, Qnil);
  lisp_value a = make ("a");
  lisp_value b = make ("b");
  Fset_buffer (a);
  Fmake_local_variable (var);
  Fset (var, Fmake_string (make_fixnum (50), make_fixnum ('a'), Qnil));
  Fset_buffer (b);
  Fmake_local_variable (var);
  Fset (var, Fmake_string (make_fixnum (50), make_fixnum ('b'), Qnil));
  Fset_default (var, Fmake_string (make_fixnum (50), make_fixnum ('d'), Qnil));
  // Nothing but the bindings holds the three strings.
  Fgarbage_collect ();
  Fgarbage_collect ();
  EXPECT_EQ (bytes_of (find_symbol_value (var)), std::string (50, 'b'));
  EXPECT_EQ (bytes_of (default_value (var)), std::string (50, 'd'));
  Fset_buffer (a);
  EXPECT_EQ (bytes_of (find_symbol_value (var)), std::string (50, 'a'));
}

}  // namespace
