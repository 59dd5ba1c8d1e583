// Window records: defaults, numbering, the buffers' window counts, and
// windows following swapped text.  Every test ends by checking that no
// live window shows a dead buffer or keeps markers into another buffer.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "buffers/buffer.h"
#include "frames_windows/window.h"
#include "lisp_test.h"

namespace {

lisp_value
str (const std::string &s)
{
  return make_string (s.data (), s.size ());
}

class WindowTest : public testing::Test
{
protected:
  lisp_value make (const std::string &name)
  {
    lisp_value b = Fget_buffer_create (Fgenerate_new_buffer_name (str (name), Qnil), Qnil);
    made.push_back (b);
    return b;
  }

  void SetUp () override
  {
    // The test world starts without the initial frame.
    if (!FRAMEP (selected_frame))
      make_initial_frame ();
    root = Fframe_root_window (Qnil);
    mini = Fminibuffer_window (Qnil);
    root_buffer = Fwindow_buffer (root);
    mini_buffer = Fwindow_buffer (mini);
  }

  void TearDown () override
  {
    Fset_window_buffer (root, root_buffer, Qnil);
    Fset_window_buffer (mini, mini_buffer, Qnil);
    Fselect_window (root, Qt);
    for (auto it = made.rbegin (); it != made.rend (); ++it)
      if (BUFFER_LIVE_P (XBUFFER (*it)))
        Fkill_buffer (*it);
    check_all_windows ();
  }

  lisp_value root = Qnil, mini = Qnil, root_buffer = Qnil, mini_buffer = Qnil;
  std::vector<lisp_value> made;
};

TEST_F (WindowTest, NewWindowsHaveTheDefaultsAndConsecutiveNumbers)
{
  lisp_value a = make_window (), b = make_window ();
  struct window *w = XWINDOW (a);
  EXPECT_EQ (XWINDOW (b)->sequence_number, w->sequence_number + 1);
  EXPECT_TRUE (NILP (w->buffer));
  EXPECT_TRUE (NILP (Fwindow_live_p (a)));
  EXPECT_TRUE (NILP (Fwindow_valid_p (a)));
  EXPECT_TRUE (EQ (Fwindowp (a), Qt));
  EXPECT_TRUE (FLOATP (w->normal_lines) && XFLOAT_DATA (w->normal_lines) == 1.0);
  EXPECT_TRUE (FLOATP (w->normal_cols) && XFLOAT_DATA (w->normal_cols) == 1.0);
  EXPECT_TRUE (EQ (w->new_total, make_fixnum (0)));
  EXPECT_TRUE (EQ (w->vertical_scroll_bar_type, Qt));
  EXPECT_TRUE (EQ (w->horizontal_scroll_bar_type, Qt));
  EXPECT_TRUE (EQ (w->cursor_type, Qt));
  EXPECT_EQ (w->left_fringe_width, -1);
  EXPECT_EQ (w->right_fringe_width, -1);
  EXPECT_EQ (w->scroll_bar_width, -1);
  EXPECT_EQ (w->scroll_bar_height, -1);
  EXPECT_EQ (w->use_time, 0);
  for (lisp_value m : { w->start, w->pointm, w->old_pointm })
    {
      EXPECT_TRUE (MARKERP (m));
      EXPECT_TRUE (NILP (Fmarker_buffer (m)));
    }
  // A window outside every frame's tree is not in the window list.
  EXPECT_TRUE (NILP (Fmemq (a, window_list ())));
}

TEST_F (WindowTest, WindowCountsFollowShowingAndIndirectBuffersCountOnTheBase)
{
  lisp_value base = make ("base");
  lisp_value ind = Fmake_indirect_buffer (base, str ("base-indirect"), Qnil, Qnil);
  made.push_back (ind);
  EXPECT_EQ (XBUFFER (base)->window_count, 0);
  Fset_window_buffer (root, base, Qnil);
  EXPECT_EQ (XBUFFER (base)->window_count, 1);
  Fset_window_buffer (mini, ind, Qnil);
  EXPECT_EQ (XBUFFER (base)->window_count, 2);
  EXPECT_EQ (XBUFFER (ind)->window_count, -1);
  check_all_windows ();
  Fset_window_buffer (mini, mini_buffer, Qnil);
  EXPECT_EQ (XBUFFER (base)->window_count, 1);
  // Killing the base kills the indirect buffer first; no window is left
  // on either and the counts come back to zero.
  Fkill_buffer (base);
  EXPECT_FALSE (BUFFER_LIVE_P (XBUFFER (ind)));
  EXPECT_TRUE (BUFFER_LIVE_P (XBUFFER (Fwindow_buffer (root))));
  check_all_windows ();
}

TEST_F (WindowTest, SwappingTextReseatsTheWindowsOnEitherBuffer)
{
  lisp_value a = make ("swap-a"), b = make ("swap-b");
  lisp_value digits = str ("0123456789"), letters = str ("abc");
  Fset_buffer (b);
  Finsert (1, &digits);
  Fset_buffer (a);
  Finsert (1, &letters);
  Fset_window_buffer (mini, a, Qnil);
  Fset_window_point (mini, make_fixnum (3));
  Fset_window_buffer (root, b, Qnil);
  Fset_window_point (root, make_fixnum (9));
  Fset_buffer (a);
  Fbuffer_swap_text (b);
  // Each window keeps its buffer, now with the other text, and starts
  // over at its beginning.
  EXPECT_TRUE (EQ (Fwindow_buffer (mini), a));
  EXPECT_TRUE (EQ (Fmarker_buffer (XWINDOW (mini)->pointm), a));
  EXPECT_TRUE (EQ (Fwindow_point (mini), make_fixnum (1)));
  EXPECT_TRUE (EQ (Fmarker_buffer (XWINDOW (root)->pointm), b));
  EXPECT_TRUE (EQ (Fmarker_position (XWINDOW (root)->pointm), make_fixnum (1)));
  check_all_windows ();
}

TEST_F (WindowTest, KillingAShownBufferMovesItsWindows)
{
  lisp_value k = make ("shown-then-killed");
  Fset_window_buffer (root, k, Qnil);
  Fset_window_dedicated_p (root, Qt);
  Fkill_buffer (k);
  EXPECT_FALSE (EQ (Fwindow_buffer (root), k));
  EXPECT_TRUE (NILP (Fwindow_dedicated_p (root)));
  check_all_windows ();
}

} // namespace

// A temporary output buffer is shown from its start, unmodified and
// widened: through `temp-buffer-show-function' alone when it is set, else
// in the window `display-buffer' picks, where `temp-buffer-show-hook'
// runs with that window selected and the buffer current.
TEST_F (WindowTest, TemporaryOutputBufferIsShownFromItsStart)
{
  lisp_value b = make ("tob");
  lisp_value old = Fcurrent_buffer ();
  auto fill = [&] {
    Fset_buffer (b);
    Ferase_buffer ();
    lisp_value text = str ("one\ntwo\nthree\n");
    Finsert (1, &text);
    Fnarrow_to_region (make_fixnum (3), make_fixnum (9));
    Fgoto_char (make_fixnum (5));
    Fset_buffer (old);
  };
  auto accessible = [&] {
    Fset_buffer (b);
    ptrdiff_t modified = BUF_MODIFF (current_buffer) > BUF_SAVE_MODIFF (current_buffer);
    std::vector<ptrdiff_t> v = { XFIXNUM (Fpoint ()), XFIXNUM (Fpoint_min ()), XFIXNUM (Fpoint_max ()), modified };
    Fset_buffer (old);
    return v;
  };
  const std::vector<ptrdiff_t> shown = { 1, 1, 15, 0 };

  // With the function: it gets B and no window changes.
  fill ();
  eval_string ("(setq tob-seen nil temp-buffer-show-function #'(lambda (b) (setq tob-seen (cons b tob-seen))))");
  temp_output_buffer_show (b);
  EXPECT_TRUE (!NILP (Fequal (eval_string ("tob-seen"), list1 (b))));
  EXPECT_TRUE (EQ (Fwindow_buffer (root), root_buffer));
  EXPECT_EQ (accessible (), shown);

  // Without it: shown in the root window.
  fill ();
  eval_string ("(setq temp-buffer-show-function nil minibuffer-scroll-window nil)");
  eval_string ("(fset 'display-buffer #'(lambda (b &rest _) (set-window-buffer (frame-root-window) b)"
               " (frame-root-window)))");
  eval_string ("(setq temp-buffer-show-hook"
               " (list #'(lambda () (setq tob-seen (cons (list (selected-window) (current-buffer)) tob-seen)))))");
  Fselect_window (mini, Qt);
  eval_string ("(setq tob-seen nil)");
  temp_output_buffer_show (b);
  EXPECT_TRUE (EQ (Fwindow_buffer (root), b));
  EXPECT_TRUE (!NILP (Fequal (eval_string ("tob-seen"), list1 (list2 (root, b)))));
  EXPECT_TRUE (EQ (Vminibuf_scroll_window, root));
  EXPECT_EQ (XFIXNUM (Fwindow_start (root)), 1);
  EXPECT_EQ (XFIXNUM (Fwindow_point (root)), 1);
  EXPECT_EQ (accessible (), shown);
  EXPECT_TRUE (EQ (Fcurrent_buffer (), old));
  EXPECT_TRUE (EQ (selected_window, mini));

  eval_string ("(setq temp-buffer-show-hook nil minibuffer-scroll-window nil)");
  eval_string ("(fmakunbound 'display-buffer)");
}
