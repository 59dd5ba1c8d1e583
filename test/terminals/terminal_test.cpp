// Terminals made as a back end makes them: ids, the chain, deletion with
// their frames and keyboards, the bell, and the codings they start with.

#include <gtest/gtest.h>

#include "command_loop/keyboard_kboard.h"
#include "frames_windows/frame_select.h"
#include "lisp_test.h"
#include "terminal_test.h"
#include "terminals/terminal.h"

namespace {

// The hooks below receive nothing but a frame, so they report through these file-wide counters; a
// test sets the counter it reads to 0 before the step it measures.
int bells_rung;
int frames_freed;

void count_bell (frame *) { bells_rung++; }
void count_freed_frame (frame *) { frames_freed++; }

// A named graphical terminal with a keyboard of its own.
terminal *
make_test_terminal (const char *name)
{
  // The type matters later: output_ns is what makes `terminal-live-p' answer `ns' for these
  // terminals, where the helper's default would make a text terminal.
  terminal *t = new_test_terminal (name, output_ns);
  t->free_frame_resources_hook = count_freed_frame;
  return t;
}

// A visible frame on T, listed and counted there.
lisp_value
make_frame_on (terminal *t)
{
  lisp_value frame = make_frame (true);
  struct frame *f = XFRAME (frame);
  f->terminal = make_lisp_terminal (t);
  // The count has to match the frames really placed on T, because the terminal is deleted when its
  // last frame goes: with two frames it goes from 2 to 1 and T stays live, and the next deletion
  // ends T.
  t->frame_count++;
  f->output_method = t->type;
  f->visible = 1;
  Vframe_list = Fcons (frame, Vframe_list);
  return frame;
}

// T is only compared with the chain's members, not dereferenced, so a terminal that was already
// deleted can be asked about.
bool
on_chain (terminal *t)
{
  for (terminal *p = terminal_list; p; p = p->next)
    if (p == t)
      return true;
  return false;
}

// As with on_chain, KB is only compared, so a pointer kept from before the keyboard's deletion
// will do.
bool
kboard_exists (kboard *kb)
{
  for (kboard *p = all_kboards; p; p = p->next)
    if (p == kb)
      return true;
  return false;
}

// The id of a new terminal holding a parameter whose value is a fresh
// string; nothing but the chain keeps the terminal once this returns.
[[gnu::noinline]] int
make_unreferenced_terminal (void)
{
  // This pointer stays in a stack frame of its own, which noinline keeps apart from the caller's;
  // the caller gets just an integer and so holds no reference that could keep the terminal alive
  // by accident.
  terminal *t = make_test_terminal ("kept");
  Fset_terminal_parameter (make_lisp_terminal (t), intern ("terminals-kept"),
                           build_string ("a value made for this terminal"));
  return t->id;
}

}  // namespace

TEST (Terminals, TheChainKeepsTerminalsThroughACollection)
{
  int id = make_unreferenced_terminal ();
  Fgarbage_collect ();
  // Allocating between the two collections gives storage freed by mistake a chance to be reused,
  // so that a lost parameter value would show up as changed text.
  make_string ("filler", 6);
  Fgarbage_collect ();
  terminal *found = nullptr;
  for (terminal *t = terminal_list; t; t = t->next)
    if (t->id == id)
      found = t;
  ASSERT_NE (found, nullptr);
  EXPECT_EQ (bytes_of (Fterminal_parameter (make_lisp_terminal (found), intern ("terminals-kept"))),
             "a value made for this terminal");
  // Later tests expect the initial terminal to be the only one left, so each test deletes what it
  // made.
  delete_terminal (found);
}

TEST (Terminals, IdsGrowByOneAndDeletingTwiceDoesNothing)
{
  terminal *a = make_test_terminal ("a");
  terminal *b = make_test_terminal ("b");
  EXPECT_EQ (b->id, a->id + 1);
  // A new terminal goes on the front of the chain, while `terminal-list' answers in the opposite
  // order: with the initial terminal, a and b, the last element is at index 3 - 1 = 2 and is b.
  EXPECT_EQ (terminal_list, b);
  EXPECT_EQ (b->next, a);
  // Oldest first, the initial terminal leading.
  lisp_value list = Fterminal_list ();
  EXPECT_TRUE (EQ (XCAR (list), XFRAME (selected_frame)->terminal));
  EXPECT_TRUE (EQ (Fnth (make_fixnum (XFIXNUM (Flength (list)) - 1), list), make_lisp_terminal (b)));

  // Taken before the deletion, since the check that the keyboard is gone needs its address
  // afterwards.
  kboard *kb = b->kboard;
  delete_terminal (b);
  EXPECT_FALSE (TERMINAL_LIVE_P (b));
  EXPECT_FALSE (on_chain (b));
  EXPECT_EQ (b->terminal_coding, nullptr);
  EXPECT_FALSE (kboard_exists (kb));
  // Deletion leaves the terminal object readable but dead, so repeating it is tried both from C++
  // and through the Lisp function, which returns nil.
  delete_terminal (b);
  EXPECT_TRUE (NILP (Fdelete_terminal (make_lisp_terminal (b), Qt)));
  EXPECT_TRUE (NILP (Fterminal_live_p (make_lisp_terminal (b))));
  lisp_value err = catch_signal ([&] { Fterminal_name (make_lisp_terminal (b)); });
  EXPECT_TRUE (!NILP (Fequal (err, list3 (intern ("wrong-type-argument"), intern ("terminal-live-p"),
                                          make_lisp_terminal (b)))));

  // A deleted terminal's id is not given again.
  terminal *c = make_test_terminal ("c");
  EXPECT_EQ (c->id, b->id + 1);
  EXPECT_TRUE (EQ (Fterminal_live_p (make_lisp_terminal (c)), intern ("ns")));
  delete_terminal (a);
  delete_terminal (c);
  EXPECT_TRUE (!NILP (Fequal (Fterminal_list (), list1 (XFRAME (selected_frame)->terminal))));
}

TEST (Terminals, TheLastFrameTakesItsTerminalAlong)
{
  terminal *t = make_test_terminal ("frames");
  kboard *kb = t->kboard;
  lisp_value f1 = make_frame_on (t), f2 = make_frame_on (t);
  frames_freed = 0;
  // Only the frame's own resources go here, because f2 still counts on the terminal.
  Fdelete_frame (f1, Qnil);
  EXPECT_EQ (frames_freed, 1);
  EXPECT_EQ (t->frame_count, 1);
  EXPECT_TRUE (TERMINAL_LIVE_P (t));
  Fdelete_frame (f2, Qnil);
  EXPECT_EQ (frames_freed, 2);
  EXPECT_FALSE (TERMINAL_LIVE_P (t));
  EXPECT_FALSE (on_chain (t));
  EXPECT_FALSE (kboard_exists (kb));
  EXPECT_TRUE (FRAME_LIVE_P (XFRAME (selected_frame)));
}

TEST (Terminals, DeletingATerminalDeletesItsFramesWithoutLisp)
{
  terminal *t = make_test_terminal ("two frames");
  lisp_value f1 = make_frame_on (t), f2 = make_frame_on (t);
  frames_freed = 0;
  // Emptied first, so that a call found here later was queued by this deletion.
  pending_funcalls = Qnil;
  // The hook function conses each terminal it is given onto terminals-heard, so comparing with a
  // one-element list proves that it ran exactly once and with which terminal.
  eval_string ("(setq terminals-heard nil delete-terminal-functions"
               " (list (function (lambda (term) (setq terminals-heard (cons term terminals-heard))))))");
  lisp_value term = make_lisp_terminal (t);
  EXPECT_TRUE (NILP (Fdelete_terminal (term, Qnil)));
  EXPECT_EQ (frames_freed, 2);
  EXPECT_TRUE (NILP (Fframe_live_p (f1)) && NILP (Fframe_live_p (f2)));
  EXPECT_TRUE (!NILP (Fequal (eval_string ("terminals-heard"), list1 (term))));
  // The frames' hooks wait for a safe point.
  EXPECT_TRUE (CONSP (pending_funcalls));

  // With FORCE `notlisp' the terminal's hook waits too.
  terminal *quiet = make_test_terminal ("quiet");
  lisp_value quiet_term = make_lisp_terminal (quiet);
  pending_funcalls = Qnil;
  Fdelete_terminal (quiet_term, intern ("notlisp"));
  EXPECT_FALSE (TERMINAL_LIVE_P (quiet));
  // The list still holds just the first terminal: the hook has not run for `quiet', and its call
  // sits in pending_funcalls instead.
  EXPECT_TRUE (!NILP (Fequal (eval_string ("terminals-heard"), list1 (term))));
  EXPECT_TRUE (!NILP (Fequal (pending_funcalls,
                              list1 (list3 (intern ("run-hook-with-args"),
                                            intern ("delete-terminal-functions"), quiet_term)))));
  // Dropping the queued call and the hook keeps the lambda from running during a later test.
  pending_funcalls = Qnil;
  eval_string ("(setq delete-terminal-functions nil)");
}

TEST (Terminals, ABellFunctionThatSignalsStaysOff)
{
  struct frame *f = XFRAME (selected_frame);
  terminal *t = frame_terminal (f);
  // This is the initial frame's terminal, shared with the other tests, so its own hook is put back
  // at the end.
  auto saved_hook = t->ring_bell_hook;
  t->ring_bell_hook = count_bell;
  bells_rung = 0;
  ring_bell (f);
  EXPECT_EQ (bells_rung, 1);

  // A function that returns rings instead of the terminal, and stays.
  eval_string ("(setq terminals-rung 0 ring-bell-function"
               " (function (lambda () (setq terminals-rung (1+ terminals-rung)))))");
  // The function object itself is kept, so that EQ can show the variable was left untouched after
  // two rings.
  lisp_value function = eval_string ("ring-bell-function");
  ring_bell (f);
  ring_bell (f);
  EXPECT_TRUE (EQ (eval_string ("terminals-rung"), make_fixnum (2)));
  EXPECT_TRUE (EQ (eval_string ("ring-bell-function"), function));
  EXPECT_EQ (bells_rung, 1);

  // One that signals is left nil, and the terminal's bell does not ring.
  eval_string ("(setq ring-bell-function (function (lambda () (signal 'error '(\"No bell\")))))");
  // The signal reaches ring_bell's caller, and the variable is already nil by then; the next ring
  // therefore goes to the terminal's hook and takes bells_rung from 1 to 2.
  EXPECT_EQ (error_message (catch_signal ([&] { ring_bell (f); })), "No bell");
  EXPECT_TRUE (NILP (eval_string ("ring-bell-function")));
  EXPECT_EQ (bells_rung, 1);
  ring_bell (f);
  EXPECT_EQ (bells_rung, 2);
  t->ring_bell_hook = saved_hook;
}

TEST (Terminals, CodingsStartFromTheDefaultVariables)
{
  lisp_value term_var = intern ("default-terminal-coding-system");
  lisp_value kbd_var = intern ("default-keyboard-coding-system");
  // Each text is read as one Lisp object, so "5" gives an integer and "\"s\"" a string. A value
  // that names no coding system leaves nil for the terminal but `no-conversion' for the keyboard.
  struct { const char *terminal, *keyboard, *want_terminal, *want_keyboard; } rows[] = {
    { "utf-8", "utf-8", "utf-8", "utf-8" },
    { "no-such-coding", "no-such-coding", "nil", "no-conversion" },
    { "nil", "nil", "nil", "no-conversion" },
    { "5", "\"s\"", "nil", "no-conversion" },
  };
  for (const auto &row : rows)
    {
      // Quoted: the rows are Lisp objects, not forms.
      Fset (term_var, XCAR (Fread_from_string (build_string (row.terminal), Qnil, Qnil)));
      Fset (kbd_var, XCAR (Fread_from_string (build_string (row.keyboard), Qnil, Qnil)));
      // Made after both variables are set, because a terminal picks up its codings when it is
      // created; each row needs a new one.
      terminal *t = make_test_terminal ("codings");
      lisp_value term = make_lisp_terminal (t);
      // Interning "nil" yields nil itself, so the same EQ test covers a named coding system and
      // none.
      EXPECT_TRUE (EQ (Fterminal_coding_system (term), intern_c_string (row.want_terminal)))
        << row.terminal;
      EXPECT_TRUE (EQ (Fkeyboard_coding_system (term), intern_c_string (row.want_keyboard)))
        << row.keyboard;
      delete_terminal (t);
    }
  Fmakunbound (term_var);
  Fmakunbound (kbd_var);
}
