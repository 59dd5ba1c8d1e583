// Several frames on the initial terminal: cycling through them, their
// visibility, and deleting them with their hooks, children and surrogate
// minibuffer frames.  The initial frame is taken out of the frame list
// while a test runs, so each test sees only the frames it made.

#include <gtest/gtest.h>

#include <string>

#include "command_loop/keyboard_kboard.h"
#include "frames_windows/frame_select.h"
#include "lisp_test.h"
#include "terminal_test.h"

namespace {

class FramesTest : public testing::Test
{
protected:
  // A frame made on the initial terminal as the initial frame is, newest
  // first in the frame list.
  lisp_value add_frame (bool with_mini_window = true)
  {
    lisp_value frame = make_frame (with_mini_window);
    struct frame *f = XFRAME (frame);
    attach_to_selected_terminal (frame);
    f->output_method = 0;
    f->visible = 1;
    f->can_set_window_size = f->after_make_frame = true;
    Vframe_list = Fcons (frame, Vframe_list);
    keep (frame);
    return frame;
  }

  // FRAME goes at the end of the test.
  void keep (lisp_value frame) { made = Fcons (frame, made); }

  // The fixture lives on the heap, which the collector does not scan: the
  // frames it made and the frame list it put aside must be roots, or a
  // collection frees them while they are out of every list.
  static void SetUpTestSuite ()
  {
    [[maybe_unused]] static bool rooted = (staticpro (&saved_list), staticpro (&made), true);
  }

  void SetUp () override
  {
    if (!FRAMEP (selected_frame))
      make_initial_frame ();
    initial = selected_frame;
    saved_list = Vframe_list;
    Vframe_list = Qnil;
    f1 = add_frame ();
    ASSERT_TRUE (EQ (do_switch_frame (f1, false, false, Qnil), f1));
    f2 = add_frame ();
    f3 = add_frame ();
    // The bare world has no `lambda' macro and no `push'.
    eval_string ("(setq fr81-log nil"
                 "      delete-frame-functions"
                 "      (list (function (lambda (f) (setq fr81-log"
                 "                                        (cons (list 'before f (frame-live-p f))"
                 "                                              fr81-log)))))"
                 "      after-delete-frame-functions"
                 "      (list (function (lambda (f) (setq fr81-log"
                 "                                        (cons (list 'after f (frame-live-p f))"
                 "                                              fr81-log))))))");
  }

  void TearDown () override
  {
    eval_string ("(setq delete-frame-functions nil after-delete-frame-functions nil)");
    pending_funcalls = Qnil;
    lisp_value lists[] = { Vframe_list, saved_list };
    Vframe_list = Fappend (2, lists);
    do_switch_frame (initial, false, false, Qnil);
    for (lisp_value tail = Freverse (made); CONSP (tail); tail = XCDR (tail))
      delete_frame (XCAR (tail), Qnotlisp);
    pending_funcalls = Qnil;
    Vframe_list = saved_list;
    saved_list = made = Qnil;
    EXPECT_TRUE (EQ (selected_frame, initial));
    check_all_windows ();
  }

  lisp_value log () { return eval_string ("(reverse fr81-log)"); }

  // INITIAL is in SAVED_LIST and F1, F2 and F3 in MADE.
  lisp_value initial = Qnil;
  lisp_value f1 = Qnil, f2 = Qnil, f3 = Qnil;
  static inline lisp_value saved_list = Qnil, made = Qnil;
};

TEST_F (FramesTest, CyclingSkipsAFrameThatAsksToBeLeftOut)
{
  ASSERT_TRUE (!NILP (Fequal (Vframe_list, list3 (f3, f2, f1))));
  store_frame_param (f2, intern ("no-other-frame"), Qt);
  struct { lisp_value got, want; const char *what; } rows[] = {
    { Fnext_frame (f3, Qnil), f1, "next of F3" },
    { Fprevious_frame (f3, Qnil), f1, "previous of F3" },
    { Fprevious_frame (f1, Qnil), f3, "previous of F1" },
    { Fnext_frame (Qnil, Qnil), f3, "next of the selected F1" },
    { Fnext_frame (f1, Qt), f3, "next of F1, any frame" },
  };
  for (auto &r : rows)
    EXPECT_TRUE (EQ (r.got, r.want)) << r.what;
  EXPECT_TRUE (!NILP (Fequal (Fvisible_frame_list (), list3 (f1, f2, f3))));

  // An iconified frame counts for FRAME-FILTER 0, not for `visible'.
  XFRAME (f3)->visible = 0;
  XFRAME (f3)->iconified = true;
  EXPECT_TRUE (EQ (Fnext_frame (f1, intern ("visible")), f1));
  EXPECT_TRUE (EQ (Fnext_frame (f1, make_fixnum (0)), f3));
  EXPECT_TRUE (EQ (Fframe_visible_p (f3), intern ("icon")));
  EXPECT_TRUE (!NILP (Fequal (Fvisible_frame_list (), list2 (f1, f2))));

  // A window filter takes the frames that use it as their mini-window.
  lisp_value mini = XFRAME (f1)->minibuffer_window;
  EXPECT_TRUE (EQ (Fnext_frame (f2, mini), f1));
}

TEST_F (FramesTest, HidingNeedsAnotherVisibleOrIconifiedFrame)
{
  XFRAME (f3)->visible = 0;
  XFRAME (f2)->visible = 0;
  XFRAME (f2)->iconified = true;
  EXPECT_TRUE (NILP (catch_signal ([&] { Fmake_frame_invisible (f1, Qnil); })));
  XFRAME (f2)->iconified = false;
  lisp_value err = catch_signal ([&] { Fmake_frame_invisible (f1, Qnil); });
  EXPECT_EQ (error_message (err), "Attempt to make invisible the sole visible or iconified frame");
  EXPECT_TRUE (NILP (catch_signal ([&] { Fmake_frame_invisible (f1, Qt); })));
  // Deleting follows the same rule, FORCE lifting it.
  err = catch_signal ([&] { Fdelete_frame (f1, Qnil); });
  EXPECT_EQ (error_message (err), "Attempt to delete the sole visible or iconified frame");
  EXPECT_TRUE (FRAME_LIVE_P (XFRAME (f1)));
  EXPECT_TRUE (NILP (Fdelete_frame (f1, Qt)));
  EXPECT_TRUE (NILP (Fframe_live_p (f1)));
  EXPECT_FALSE (EQ (selected_frame, f1));
}

TEST_F (FramesTest, ADeletedFrameStaysAFrameAndItsHooksRunOnce)
{
  lisp_value root = XFRAME (f2)->root_window;
  EXPECT_TRUE (NILP (Fdelete_frame (f2, Qnil)));
  EXPECT_TRUE (EQ (Fframep (f2), Qt));
  EXPECT_TRUE (NILP (Fframe_live_p (f2)));
  EXPECT_TRUE (NILP (Fframe_parameters (f2)));
  EXPECT_TRUE (NILP (Fframe_parameter (f2, intern ("name"))));
  EXPECT_TRUE (NILP (Fwindow_live_p (root)));
  EXPECT_TRUE (NILP (Fmemq (f2, Vframe_list)));
  EXPECT_TRUE (NILP (Fdelete_frame (f2, Qnil)));
  lisp_value want = list2 (list3 (intern ("before"), f2, Qt), list3 (intern ("after"), f2, Qnil));
  EXPECT_TRUE (!NILP (Fequal (log (), want)));
  // A deleted frame can be neither selected nor asked for its visibility.
  EXPECT_TRUE (NILP (do_switch_frame (f2, false, false, Qnil)));
  EXPECT_TRUE (CONSP (catch_signal ([&] { Fselect_frame (f2, Qnil); })));
  EXPECT_TRUE (CONSP (catch_signal ([&] { Fframe_visible_p (f2); })));
}

TEST_F (FramesTest, AnErrorInAHookDoesNotStopTheDeletion)
{
  eval_string ("(setq delete-frame-functions"
               "      (list (function (lambda (_f) (signal 'error (list \"boom\"))))))");
  EXPECT_TRUE (NILP (Fdelete_frame (f3, Qnil)));
  EXPECT_TRUE (NILP (Fframe_live_p (f3)));
  EXPECT_TRUE (!NILP (Fequal (log (), list1 (list3 (intern ("after"), f3, Qnil)))));
}

TEST_F (FramesTest, ASurrogateMinibufferFrameGoesOnlyWithoutLisp)
{
  lisp_value mini = XFRAME (f1)->minibuffer_window;
  lisp_value s = make_frame_without_minibuffer (mini, frame_kboard (XFRAME (f1)), Qnil);
  struct frame *sf = XFRAME (s);
  attach_to_selected_terminal (s);
  sf->visible = 1;
  Vframe_list = Fcons (s, Vframe_list);
  keep (s);
  EXPECT_TRUE (EQ (sf->minibuffer_window, mini));
  EXPECT_TRUE (EQ (Fframe_parameter (s, intern ("minibuffer")), mini));

  lisp_value err = catch_signal ([&] { Fdelete_frame (f1, Qnil); });
  EXPECT_EQ (error_message (err), "Attempt to delete a surrogate minibuffer frame");
  EXPECT_TRUE (FRAME_LIVE_P (XFRAME (f1)) && FRAME_LIVE_P (sf));

  delete_frame (f1, Qnotlisp);
  EXPECT_TRUE (NILP (Fframe_live_p (f1)));
  EXPECT_TRUE (NILP (Fframe_live_p (s)));
  EXPECT_TRUE (EQ (selected_frame, f3));
  EXPECT_TRUE (EQ (minibuf_window, XFRAME (f3)->minibuffer_window));
  EXPECT_TRUE (EQ (last_nonminibuf_frame, f3));
  // No hook ran; each frame's two calls wait, in the order they arose.
  EXPECT_TRUE (NILP (log ()));
  lisp_value before = intern ("delete-frame-functions");
  lisp_value after = intern ("after-delete-frame-functions");
  lisp_value run = intern ("run-hook-with-args");
  lisp_value want = list4 (list3 (run, before, s), list3 (run, after, s), list3 (run, before, f1),
                           list3 (run, after, f1));
  EXPECT_TRUE (!NILP (Fequal (pending_funcalls, want)));
}

TEST_F (FramesTest, ChildFramesAndDeleteBeforeFramesGoFirst)
{
  lisp_value child = add_frame ();
  lisp_value partner = add_frame ();
  store_frame_param (child, intern ("parent-frame"), f2);
  store_frame_param (partner, intern ("delete-before"), f2);
  EXPECT_TRUE (EQ (Fframe_parent (child), f2));
  EXPECT_TRUE (!NILP (Fframe_ancestor_p (f2, child)));
  EXPECT_TRUE (NILP (Fframe_ancestor_p (child, f2)));
  Fdelete_frame (f2, Qnil);
  EXPECT_TRUE (NILP (Fframe_live_p (child)));
  EXPECT_TRUE (NILP (Fframe_live_p (partner)));
  EXPECT_TRUE (!NILP (Fequal (Vframe_list, list2 (f3, f1))));
  // The dependent frames went before F2, whose hooks ran last.
  lisp_value tail = Fnthcdr (make_fixnum (4), log ());
  EXPECT_TRUE (!NILP (Fequal (tail, list2 (list3 (intern ("before"), f2, Qt),
                                           list3 (intern ("after"), f2, Qnil)))));
}

// A child whose mini-window its parent uses outlives the parent's
// deletion as a top-level frame, then goes itself since no frame uses its
// minibuffer any more, its hooks queued.
TEST_F (FramesTest, AMinibufferChildIsDeletedLast)
{
  lisp_value child = add_frame ();
  lisp_value mini = XFRAME (child)->minibuffer_window;
  lisp_value parent = make_frame_without_minibuffer (mini, frame_kboard (XFRAME (f1)), Qnil);
  attach_to_selected_terminal (parent);
  XFRAME (parent)->visible = 1;
  Vframe_list = Fcons (parent, Vframe_list);
  keep (parent);
  store_frame_param (child, intern ("parent-frame"), parent);

  Fdelete_frame (parent, Qnil);
  EXPECT_TRUE (NILP (Fframe_live_p (parent)));
  EXPECT_TRUE (NILP (Fframe_live_p (child)));
  EXPECT_TRUE (!NILP (Fequal (log (), list2 (list3 (intern ("before"), parent, Qt),
                                             list3 (intern ("after"), parent, Qnil)))));
  lisp_value run = intern ("run-hook-with-args");
  lisp_value want = list2 (list3 (run, intern ("delete-frame-functions"), child),
                           list3 (run, intern ("after-delete-frame-functions"), child));
  EXPECT_TRUE (!NILP (Fequal (pending_funcalls, want)));
}

TEST_F (FramesTest, IconifyingAChildFollowsTheVariable)
{
  lisp_value child = add_frame ();
  store_frame_param (child, intern ("parent-frame"), f1);
  XFRAME (f2)->visible = XFRAME (f3)->visible = 0;
  // Hiding the child as `make-frame-invisible' would needs another
  // visible top-level frame: F1 is the only one.
  XFRAME (f1)->visible = 0;
  lisp_value saved = eval_string ("iconify-child-frame");
  eval_string ("(setq iconify-child-frame 'make-invisible)");
  lisp_value err = catch_signal ([&] { Ficonify_frame (child); });
  EXPECT_EQ (error_message (err), "Attempt to make invisible the sole visible or iconified frame");
  for (const char *value : { "nil", "iconify-top-level", "t" })
    {
      eval_string ((std::string ("(setq iconify-child-frame '") + value + ")").c_str ());
      EXPECT_TRUE (NILP (catch_signal ([&] { Ficonify_frame (child); }))) << value;
    }
  Fset (intern ("iconify-child-frame"), saved);
  XFRAME (f1)->visible = 1;
}

TEST_F (FramesTest, SelectingAFrameSelectsItsWindowAndSkipsTooltips)
{
  lisp_value event = list2 (intern ("switch-frame"), f2);
  EXPECT_TRUE (EQ (do_switch_frame (event, false, false, Qnil), f2));
  EXPECT_TRUE (EQ (selected_window, XFRAME (f2)->selected_window));
  EXPECT_TRUE (EQ (Flast_nonminibuf_frame (), f2));
  EXPECT_TRUE (EQ (minibuf_window, XFRAME (f2)->minibuffer_window));
  XFRAME (f3)->tooltip = true;
  EXPECT_TRUE (NILP (do_switch_frame (f3, false, false, Qnil)));
  lisp_value err = catch_signal ([&] { Fselect_frame (f3, Qnil); });
  EXPECT_EQ (error_message (err), "Cannot select a tooltip frame");
  EXPECT_TRUE (NILP (Fmemq (f3, Fframe_list ())));
  EXPECT_TRUE (EQ (Fselect_frame (f1, Qnil), f1));
  EXPECT_TRUE (EQ (selected_window, XFRAME (f1)->selected_window));
  XFRAME (f3)->tooltip = false;
}

}  // namespace
