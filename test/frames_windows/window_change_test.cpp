// The window change functions: which hooks a run calls, in which order
// and with which argument, compared with the snapshot of the last run.

#include <gtest/gtest.h>

#include <string>

#include "frames_windows/window.h"
#include "lisp_test.h"

namespace {

// Every hook logs (NAME . WINDOW-P), buffer-locally in buffer "hb" as
// NAME-local, globally as NAME-global, into `wc-log'.
const char *const hook_names[] = {
  "window-buffer-change-functions", "window-size-change-functions",
  "window-selection-change-functions", "window-state-change-functions",
};

// Returns Lisp source text rather than a function: evaluated, it gives a list of one logging
// lambda and t. A call with a window logs (NAME . t); a call with a frame conses NAME onto nil,
// which prints as (NAME). That is how the expected strings tell the two kinds of call apart.
std::string
logger (const std::string &name)
{
  return "(list (function (lambda (arg) (setq wc-log (cons (cons '" + name
         + " (windowp arg)) wc-log)))) t)";
}

// Creates "hb" if needed, so the tests can fetch it with get-buffer once SetUp has run. Only
// windows showing "hb" find the local values.
void
install_hooks (void)
{
  eval_string ("(setq wc-log nil)");
  for (const char *h : hook_names)
    {
      std::string name = h;
      eval_string (("(set-default '" + name + " " + logger (name + "-global") + ")").c_str ());
      // make-local-variable returns the symbol, which the outer set then assigns while "hb" is
      // current; save-current-buffer puts the previous buffer back.
      eval_string (("(save-current-buffer (set-buffer (get-buffer-create \"hb\"))"
                    " (set (make-local-variable '" + name + ") " + logger (name + "-local") + "))")
                     .c_str ());
    }
  // These two hooks are called without an argument, so they log bare symbols instead of conses.
  eval_string ("(setq window-configuration-change-hook"
               " (list (function (lambda () (setq wc-log (cons 'configuration wc-log))))))");
  eval_string ("(setq window-state-change-hook"
               " (list (function (lambda () (setq wc-log (cons 'state-hook wc-log))))))");
}

// Only the default values need resetting by hand, as the buffer-local ones go away with "hb".
void
remove_hooks (void)
{
  for (const char *h : hook_names)
    Fset_default (intern (h), Qnil);
  eval_string ("(setq window-configuration-change-hook nil window-state-change-hook nil)");
  eval_string ("(kill-buffer \"hb\")");
}

class WindowChangeTest : public testing::Test
{
protected:
  void SetUp () override
  {
    if (!FRAMEP (selected_frame))
      make_initial_frame ();
    root = Fframe_root_window (Qnil);
    root_buffer = Fwindow_buffer (root);
    install_hooks ();
    // The first run records the present state as the snapshot.
    run_window_change_functions ();
    eval_string ("(setq wc-log nil)");
  }

  void TearDown () override
  {
    // The hooks go first, so that restoring the buffer and the closing run below call no logger.
    // That run leaves a current snapshot for the next test.
    remove_hooks ();
    if (WINDOW_LIVE_P (root))
      Fset_window_buffer (root, root_buffer, Qnil);
    run_window_change_functions ();
    check_all_windows ();
  }

  // The log of the last run, oldest call first.
  std::string run ()
  {
    eval_string ("(setq wc-log nil)");
    run_window_change_functions ();
    // Each hook conses onto the front, so the list is newest first. Reversing it destructively is
    // fine because the next run starts from nil.
    lisp_value log = Fnreverse (eval_string ("wc-log"));
    return bytes_of (Fprin1_to_string (log, Qnil, Qnil));
  }

  lisp_value root = Qnil, root_buffer = Qnil;
};

TEST_F (WindowChangeTest, NothingChangedRunsNothing)
{
  EXPECT_EQ (run (), "nil");
}

// The selected window stays the same, so no selection function is expected, while the size
// functions are, although no size was changed.
TEST_F (WindowChangeTest, ShowingABufferRunsItsFunctionsThenTheFrames)
{
  Fset_window_buffer (root, eval_string ("(get-buffer \"hb\")"), Qnil);
  EXPECT_EQ (run (),
             "((window-buffer-change-functions-local . t)"
             " (window-size-change-functions-local . t)"
             " (window-state-change-functions-local . t)"
             " (window-buffer-change-functions-global)"
             " (window-size-change-functions-global)"
             " (window-state-change-functions-global)"
             " configuration state-hook)");
  // The snapshot now holds the new buffer.
  EXPECT_EQ (run (), "nil");
}

TEST_F (WindowChangeTest, ADeletedWindowRunsOnlyFrameLevelFunctions)
{
  lisp_value w = root;
  int h = XWINDOW (w)->pixel_height;
  // The old window's share is proposed before the split: h - 10 here and 10 for the new window add
  // up to the h being divided.
  Fset_window_new_pixel (w, make_fixnum (h - 10), Qnil);
  lisp_value n = Fsplit_window_internal (w, make_fixnum (10), intern ("below"), Qnil);
  Fset_window_buffer (n, eval_string ("(get-buffer \"hb\")"), Qnil);
  // Takes the split and the new buffer into the snapshot, so that the next run compares against
  // the two-window state and reports the deletion alone.
  run ();
  Fset_window_new_pixel (w, make_fixnum (h), Qnil);
  Fdelete_window_internal (n);
  // The survivor grew: the frame hears of a size change too, but no
  // function local to the deleted window's buffer runs.
  EXPECT_EQ (run (),
             "((window-buffer-change-functions-global)"
             " (window-size-change-functions-global)"
             " (window-state-change-functions-global)"
             " configuration state-hook)");
}

TEST_F (WindowChangeTest, SelectionChangesRunForBothWindowsAndTheFrame)
{
  lisp_value w = root;
  int h = XWINDOW (w)->pixel_height;
  Fset_window_new_pixel (w, make_fixnum (h - 10), Qnil);
  lisp_value n = Fsplit_window_internal (w, make_fixnum (10), intern ("below"), Qnil);
  Fset_window_buffer (n, eval_string ("(get-buffer \"hb\")"), Qnil);
  // With "hb" in both windows, the one losing the selection and the one gaining it each log a
  // local pair, hence two identical pairs below.
  Fset_window_buffer (w, eval_string ("(get-buffer \"hb\")"), Qnil);
  run ();
  Fselect_window (n, Qnil);
  // Until the run, the old selection is the one the last run recorded.
  EXPECT_TRUE (EQ (eval_string ("(old-selected-window)"), w));
  EXPECT_TRUE (EQ (eval_string ("(frame-old-selected-window)"), w));
  EXPECT_EQ (run (),
             "((window-selection-change-functions-local . t)"
             " (window-state-change-functions-local . t)"
             " (window-selection-change-functions-local . t)"
             " (window-state-change-functions-local . t)"
             " (window-selection-change-functions-global)"
             " (window-state-change-functions-global)"
             " state-hook)");
  EXPECT_TRUE (EQ (eval_string ("(old-selected-window)"), n));
  EXPECT_TRUE (EQ (Fframe_old_selected_window (selected_frame), n));
  // Puts the selection and the full height back on the root window before the other one goes,
  // leaving TearDown a single window.
  Fselect_window (w, Qnil);
  Fset_window_new_pixel (w, make_fixnum (h), Qnil);
  Fdelete_window_internal (n);
}

// The flag must outlive the skipped run: the second run makes no new change, yet still has the
// buffer change to report.
TEST_F (WindowChangeTest, AFrameNotFullyMadeRunsNothingAndStaysChanged)
{
  struct frame *f = XFRAME (selected_frame);
  Fset_window_buffer (root, eval_string ("(get-buffer \"hb\")"), Qnil);
  f->after_make_frame = false;
  EXPECT_EQ (run (), "nil");
  EXPECT_TRUE (f->window_change);
  f->after_make_frame = true;
  EXPECT_NE (run (), "nil");
  EXPECT_FALSE (f->window_change);
}

TEST_F (WindowChangeTest, AnErrorInAFunctionDoesNotStopTheRun)
{
  // The failing function is put ahead of the logger, so the global entry can appear only if the
  // rest of the same list still runs after the error, and "configuration" only if the later hooks
  // do too.
  eval_string ("(set-default 'window-state-change-functions"
               " (cons (function (lambda (_) (error \"boom\")))"
               " (default-value 'window-state-change-functions)))");
  Fset_window_buffer (root, eval_string ("(get-buffer \"hb\")"), Qnil);
  std::string log = run ();
  EXPECT_NE (log.find ("window-state-change-functions-global"), std::string::npos) << log;
  EXPECT_NE (log.find ("configuration"), std::string::npos) << log;
}

} // namespace
