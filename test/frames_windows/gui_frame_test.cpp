// Parameters of a window-system frame, on a fake terminal of type 5 whose
// hooks record their calls: the application of a parameter alist (sizes,
// positions and full-screen state in one step), the shared handlers, a new
// frame's geometry, resource keys, pointer hiding and monitor lists.

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "faces_fonts/fontset.h"
#include "gui_terminal.h"

using GuiFrameTest = GuiTerminalTest;

namespace {

// A `font' handler that only records what it was given.
void
gf_record_font (struct frame *, lisp_value value, lisp_value)
{
  // The value is logged in printed form, so a string keeps its quotes and cannot be mistaken for a
  // symbol: the string a gives `font "a"'.
  gf_log ("font " + bytes_of (Fprin1_to_string (value, Qnil, Qnil)));
}

// ---- Application ----

TEST_F (GuiFrameTest, SizesAreGatheredAndTheFirstEntryOfAKeyWins)
{
  // The log is started afresh before each change, so the expected text is the one call that change
  // made: text width and height in pixels, then the dimension concerned. A column is 10 pixels
  // wide here, which makes the winning 100 columns 1000 pixels, while the height of 500 is passed
  // along unchanged.
  log_sizes ();
  EXPECT_TRUE (NILP (modify ("'((width . 100) (width . 80))")));
  EXPECT_EQ (sizes (), "(1000 500 1 width);");
  log_sizes ();
  // With `text-pixels' the number is already in pixels and is not multiplied by the column width:
  // 640 stays 640.
  EXPECT_TRUE (NILP (modify ("'((width text-pixels . 640))")));
  EXPECT_EQ (sizes (), "(640 500 1 width);");
  // Both dimensions in one call; a bad value cancels the change before it.
  log_sizes ();
  // 30 columns of 10 pixels and 10 lines of 20 pixels make 300 by 200. Gathering them into one
  // `size' call spares the frame a step with only one of the two changed.
  EXPECT_TRUE (NILP (modify ("'((height . 10) (width . 30))")));
  EXPECT_EQ (sizes (), "(300 200 1 size);");
  log_sizes ();
  // The list is worked through from its end, so 50 is gathered first and the bad string, standing
  // earlier, then overrides it. No size is left to ask for, and no error is signaled either.
  EXPECT_TRUE (NILP (modify ("'((width . \"x\") (width . 50))")));
  EXPECT_EQ (sizes (), "");
  // A huge column count asks for the most there is, not a wrapped width.
  log_sizes ();
  // 2147483647 columns of 10 pixels do not fit an int, so the product is held at the largest int.
  // The height is still the 200 set by the two-dimension change above.
  EXPECT_TRUE (NILP (modify ("'((width . 2147483647))")));
  EXPECT_EQ (sizes (), "(2147483647 200 1 width);");
}

TEST_F (GuiFrameTest, FontsComeFirstInTheirOrderAndBothAreApplied)
{
  // The recorder takes the slot of the `font' handler, so made-up font names can be passed without
  // a font being opened.
  handlers[7] = gf_record_font;
  // Other keys let their first entry decide, but fonts are handled in list order. Both reach the
  // handler and the later one, "b", is what the frame keeps, under `font' as well as under
  // `font-parameter'.
  EXPECT_TRUE (NILP (modify ("'((auto-raise . t) (font . \"a\") (name . \"n\") (font . \"b\"))")));
  EXPECT_EQ (gf_calls, (std::vector<std::string>{ "font \"a\"", "font \"b\"" }));
  EXPECT_EQ (str (Fframe_parameter (frame, intern ("font-parameter"))), "\"b\"");
  EXPECT_EQ (str (Fframe_parameter (frame, Qfont)), "\"b\"");
  EXPECT_EQ (str (Fcdr (Fassq (Qfont, Fframe_parameters (frame)))), "\"b\"");
  EXPECT_TRUE (f->auto_raise);
  // Defaults chosen at creation are not the user's font.
  store_frame_param (frame, intern ("font-parameter"), Qnil);
  // The last argument marks the values as defaults. `font-parameter' was cleared just before, so
  // finding it still nil shows that this call did not record "c" as a choice of the user.
  gui_set_frame_parameters_1 (f, eval_string ("'((font . \"c\"))"), true);
  EXPECT_TRUE (NILP (Fframe_parameter (frame, intern ("font-parameter"))));
}

// A position has two parts, an offset and the edge it counts from, and XNegative holds the second.
// That is why (left . -10) and (left + -10) both store -10 yet differ in the flag, and why a bare
// `-' is offset 0 with the flag set.
TEST_F (GuiFrameTest, PositionsTakeTheirSignAndCallTheOffsetHookOnce)
{
  struct
  {
    const char *alist;
    int left;
    bool x_negative;
  } cases[] = {
    { "'((left . -10))", -10, true },
    { "'((left + -10))", -10, false },
    { "'((left . -))", 0, true },
    { "'((left - 7))", -7, true },
    { "'((left . \"bad\"))", 0, false },
  };
  for (auto &c : cases)
    {
      gf_calls.clear ();
      // The top position is put back to 3 for each row, so the logged call shows that the
      // dimension not named in the alist is passed on as it stands.
      f->top_pos = 3;
      EXPECT_TRUE (NILP (modify (c.alist))) << c.alist;
      EXPECT_EQ (f->left_pos, c.left) << c.alist;
      EXPECT_EQ (bool (f->size_hint_flags & XNegative), c.x_negative) << c.alist;
      EXPECT_FALSE (f->size_hint_flags & YNegative) << c.alist;
      EXPECT_EQ (f->win_gravity, 1);
      EXPECT_EQ (gf_calls, std::vector<std::string>{ "offset " + std::to_string (c.left)
                                                      + " 3 -1" })
        << c.alist;
    }
  // Only `top': the left position stays as it was.
  gf_calls.clear ();
  // A negative offset written straight into the frame must come through a change of `top'
  // untouched, not be read again as a distance from the right edge.
  f->left_pos = -4;
  EXPECT_TRUE (NILP (modify ("'((top . 8))")));
  EXPECT_EQ (gf_calls, std::vector<std::string>{ "offset -4 8 -1" });
  // The present position again: no call at all.
  gf_calls.clear ();
  // The top position is still 8 from the change before, so with the left one set to 5 the alist
  // asks for exactly what the frame has.
  f->left_pos = 5;
  EXPECT_TRUE (NILP (modify ("'((left . 5) (top . 8))")));
  EXPECT_TRUE (gf_calls.empty ());
}

TEST_F (GuiFrameTest, FractionsAreOfTheWorkAreaAskedForOnce)
{
  // The stub counts its calls. Three fractions follow in one alist, and the count of 1 at the end
  // shows that they share a single answer. The work area starts at x 100 and is smaller than the
  // monitor, so using the wrong rectangle would give other numbers.
  eval_string ("(progn (setq gf-asked 0)"
               "  (fset 'frame-monitor-attributes"
               "        (function (lambda (f) (setq gf-asked (1+ gf-asked))"
               "                              '((geometry 0 0 2400 1200) (workarea 100 0 2000 1000))))))");
  f->undecorated = true;
  // The position is figured from the whole frame's width, the size request from the text's. The
  // numbers below hold for both only while nothing lies between the two, so this is checked first.
  ASSERT_EQ (f->pixel_width - f->text_width, 0);
  log_sizes ();
  // The width becomes a quarter of the 2000 pixel area, 500. A top fraction of 1.0 puts the frame
  // at the bottom of the area, 1000 - 500 = 500.
  EXPECT_TRUE (NILP (modify ("'((width . 0.25) (left . 0.5) (top . 1.0))")));
  EXPECT_EQ (sizes (), "(500 500 1 width);");
  // The position is figured after the new width: (2000 - 500) / 2 past
  // the area's left edge; the bottom row leaves the text's height free.
  EXPECT_EQ (f->left_pos, 100 + 750);
  EXPECT_EQ (f->top_pos, 500);
  EXPECT_EQ (str (eval_string ("gf-asked")), "1");
  // Beyond the area: the size stays, the position is 0.
  log_sizes ();
  // A fraction above 1.0 is out of range. The height request is still sent, but with the present
  // 500, whereas the left position falls to 0 and not to the area's edge at 100.
  EXPECT_TRUE (NILP (modify ("'((height . 1.5) (left . 1.5))")));
  EXPECT_EQ (sizes (), "(500 500 1 height);");
  EXPECT_EQ (f->left_pos, 0);
  eval_string ("(fmakunbound 'frame-monitor-attributes)");
}

// The work area and the decorations come from Lisp, which may delete the
// frame: the application stops there with an error, and no hook of the
// gone terminal sees the dead frame.
TEST_F (GuiFrameTest, AFrameDeletedWhileAFractionIsFiguredStopsTheApplication)
{
  // The two arrays are read in pairs: in round 0 the monitor function deletes the frame, in round
  // 1 the monitor function answers normally and the edges function deletes it. Each of the two
  // calls into Lisp thus needs its own check that the frame is still live.
  const char *monitors[] = {
    "#'(lambda (f) (delete-frame f t) '((workarea 0 0 1000 1000)))",
    "#'(lambda (f) '((workarea 0 0 1000 1000)))",
  };
  const char *edges[] = {
    "#'(lambda (f kind) '(0 0 800 500))",
    "#'(lambda (f kind) (delete-frame f t) '(0 0 800 500))",
  };
  for (int i = 0; i < 2; i++)
    {
      SCOPED_TRACE (i);
      // The round before leaves a dead frame behind, so the fixture is torn down and set up again
      // by hand to give this round a live one. `frame' and `f' must be read after this point.
      TearDown ();
      SetUp ();
      Vframe_list = Fcons (frame, Vframe_list);
      Ffset (intern ("frame-monitor-attributes"), eval_string (monitors[i]));
      Ffset (intern ("frame-edges"), eval_string (edges[i]));
      lisp_value err = modify ("'((left . 0.5) (top . 7))");
      // The valid `top' entry does not survive the error: the empty log below shows that no offset
      // call was made for it.
      EXPECT_EQ (str (err), "(wrong-type-argument frame-live-p " + str (frame) + ")");
      EXPECT_FALSE (FRAME_LIVE_P (f));
      EXPECT_TRUE (gf_calls.empty ());
    }
  // The stubs are global Lisp functions and would stay in force for later tests.
  eval_string ("(fmakunbound 'frame-monitor-attributes)");
  eval_string ("(fmakunbound 'frame-edges)");
}

TEST_F (GuiFrameTest, IconPositionsAreDroppedAndAnUnchangedFullscreenCallsNothing)
{
  EXPECT_TRUE (NILP (modify ("'((icon-left . 10) (icon-top . 3))")));
  EXPECT_TRUE (NILP (Fassq (intern ("icon-left"), Fframe_parameters (frame))));
  EXPECT_TRUE (NILP (Fassq (intern ("icon-top"), Fframe_parameters (frame))));
  EXPECT_TRUE (NILP (modify ("'((fullscreen . fullwidth))")));
  EXPECT_EQ (gf_calls, std::vector<std::string>{ "fullscreen 1" });
  gf_calls.clear ();
  // The same value a second time is recognized as no change, so the hook is not called again.
  EXPECT_TRUE (NILP (modify ("'((fullscreen . fullwidth))")));
  EXPECT_TRUE (gf_calls.empty ());
  // Any other symbol keeps the state but still asks the terminal.
  EXPECT_TRUE (NILP (modify ("'((fullscreen . sideways))")));
  // The number logged is the frame's full-screen state, still 1 from `fullwidth', although the
  // parameter itself now reads `sideways'.
  EXPECT_EQ (gf_calls, std::vector<std::string>{ "fullscreen 1" });
  EXPECT_EQ (str (Fframe_parameter (frame, intern ("fullscreen"))), "sideways");
}

TEST_F (GuiFrameTest, AnAlistThatIsNoListSignals)
{
  // The two errors name different objects: a list with a dotted end is reported whole, while an
  // element that is no cons is reported by itself.
  EXPECT_EQ (str (modify ("'((width . 10) . 5)")), "(wrong-type-argument listp ((width . 10) . 5))");
  EXPECT_EQ (str (modify ("'(5)")), "(wrong-type-argument listp 5)");
}

// ---- Handlers ----

TEST_F (GuiFrameTest, LineSpacingAndAlphaTakeTheirForms)
{
  // A float is a fraction of the line height: 0.5 of 20 pixels is 10. The rejected values after it
  // must leave that 10 in place.
  EXPECT_TRUE (NILP (handle (gui_set_line_spacing, "line-spacing", make_float (0.5))));
  EXPECT_EQ (f->extra_line_spacing, 10);
  EXPECT_EQ (str (handle (gui_set_line_spacing, "line-spacing", make_fixnum (-1))),
             "(error \"Invalid line-spacing\" -1)");
  EXPECT_EQ (str (handle (gui_set_line_spacing, "line-spacing", make_float (-2.0))),
             "(error \"Invalid line-spacing\" -2.0)");
  EXPECT_EQ (f->extra_line_spacing, 10);

  // The rows depend on their order. An integer is a percentage and a float a fraction, so 50 and
  // 0.5 mean the same; a one-element list leaves the inactive value at -1.0. The three failing
  // rows expect the 0.25 of the last good row, since an error must change neither value.
  struct
  {
    const char *value;
    double active, inactive;
    const char *error;
  } cases[] = {
    { "50", 0.5, 0.5, "nil" },
    { "'(90 . 50)", 0.9, 0.5, "nil" },
    { "'(90 50)", 0.9, 0.5, "nil" },
    { "'(90)", 0.9, -1.0, "nil" },
    { "0.25", 0.25, 0.25, "nil" },
    { "101", 0.25, 0.25, "(args-out-of-range 0 100)" },
    { "1.5", 0.25, 0.25, "(args-out-of-range 0.0 1.0)" },
    { "'x", 0.25, 0.25, "(wrong-type-argument numberp x)" },
  };
  for (auto &c : cases)
    {
      gf_calls.clear ();
      std::string error = str (handle (gui_set_alpha, "alpha", eval_string (c.value)));
      EXPECT_EQ (error, c.error) << c.value;
      EXPECT_DOUBLE_EQ (f->alpha[0], c.active) << c.value;
      EXPECT_DOUBLE_EQ (f->alpha[1], c.inactive) << c.value;
      // An accepted value makes one call to the terminal, a rejected one makes none.
      EXPECT_EQ (gf_calls.size (), error == "nil" ? 1u : 0u) << c.value;
    }
}

TEST_F (GuiFrameTest, FringesBackendsAndScrollBarSides)
{
  // The sign of a fringe width is dropped, so -5 gives 5, and nil brings back the default of 8.
  EXPECT_TRUE (NILP (handle (gui_set_left_fringe, "left-fringe", make_fixnum (-5))));
  EXPECT_EQ (f->left_fringe_width, 5);
  EXPECT_TRUE (NILP (handle (gui_set_left_fringe, "left-fringe", Qnil)));
  EXPECT_EQ (f->left_fringe_width, 8);

  // The names split at commas and blanks; those no driver has drop out.
  EXPECT_TRUE (NILP (handle (gui_set_font_backend, "font-backend", build_string ("a, b fontconfig"))));
  EXPECT_EQ (str (get_frame_param (f, intern ("font-backend"))), "(fontconfig)");
  EXPECT_EQ (str (handle (gui_set_font_backend, "font-backend", make_fixnum (3))),
             "(wrong-type-argument stringp 3)");

  // The results 2 for t and 1 for `left' show that t does not choose the left side.
  EXPECT_TRUE (NILP (handle (gui_set_vertical_scroll_bars, "vertical-scroll-bars", Qt)));
  EXPECT_EQ (f->vertical_scroll_bar_type, 2);
  EXPECT_TRUE (NILP (handle (gui_set_vertical_scroll_bars, "vertical-scroll-bars", intern ("left"))));
  EXPECT_EQ (f->vertical_scroll_bar_type, 1);
  EXPECT_TRUE (NILP (handle (gui_set_vertical_scroll_bars, "vertical-scroll-bars", Qnil)));
  EXPECT_EQ (f->vertical_scroll_bar_type, 0);
}

TEST_F (GuiFrameTest, DividerAndBorderWidthsCheckTheirValues)
{
  // Negative values are raised to 0, even one too large for a fixnum, but a value above the
  // largest int signals: 2147483648 is one past it. A float is refused even when it is whole.
  struct
  {
    const char *value;
    int width;
    const char *error;
  } cases[] = {
    { "4", 4, "nil" },
    { "-3", 0, "nil" },
    { "(- (expt 2 70))", 0, "nil" },
    { "2147483648", 0, "(args-out-of-range 2147483648 0 2147483647)" },
    { "1.0", 0, "(wrong-type-argument integerp 1.0)" },
  };
  for (auto &c : cases)
    {
      // Starting from 0 makes a failing row show that no width was stored before the error.
      f->right_divider_width = 0;
      EXPECT_EQ (str (handle (gui_set_right_divider_width, "right-divider-width",
                              eval_string (c.value))),
                 c.error)
        << c.value;
      EXPECT_EQ (f->right_divider_width, c.width) << c.value;
    }
  // A frame whose window exists keeps its border.
  EXPECT_EQ (error_message (handle (gui_set_border_width, "border-width", make_fixnum (2))),
             "Cannot change the border width of a frame");
  // Without a native window the same request is accepted.
  f->native_window = false;
  EXPECT_TRUE (NILP (handle (gui_set_border_width, "border-width", make_fixnum (2))));
  EXPECT_EQ (f->border_width, 2);
}

TEST_F (GuiFrameTest, AFontNamingTheDefaultFontsetSignalsAndKeepsTheOldFont)
{
  // The name is taken from fontset 0 itself, and must be a string, or the handler would signal for
  // its type and not for the fontset.
  lisp_value name = fontset_name (0);
  ASSERT_TRUE (STRINGP (name));
  store_frame_param (frame, Qfont, build_string ("old"));
  lisp_value err = handle (gui_set_font, "font", name);
  EXPECT_EQ (error_message (err), "The default fontset can't be used for a frame font");
  // Both failures happen before anything is stored or sent to the terminal, so the frame keeps a
  // font parameter that matches what it shows.
  EXPECT_EQ (str (get_frame_param (f, Qfont)), "\"old\"");
  EXPECT_EQ (str (handle (gui_set_font, "font", make_fixnum (4))), "(error \"Invalid font\" 4)");
  EXPECT_EQ (str (get_frame_param (f, Qfont)), "\"old\"");
  EXPECT_TRUE (gf_calls.empty ());
}

TEST_F (GuiFrameTest, ScrollBarSizesAndFringeSumsDoNotWrap)
{
  EXPECT_TRUE (NILP (handle (gui_set_scroll_bar_width, "scroll-bar-width",
                             make_fixnum (INT_MAX))));
  EXPECT_EQ (f->config_scroll_bar_width, INT_MAX);
  // The pixels are divided by the 10 pixel column and rounded up: 214748364.7 becomes 214748365.
  // Adding 9 to the width in an int before dividing would overflow.
  EXPECT_EQ (f->config_scroll_bar_cols, 214748365);
  EXPECT_TRUE (gf_calls.empty ());
  EXPECT_TRUE (NILP (handle (gui_set_scroll_bar_width, "scroll-bar-width", Qnil)));
  // Only nil asks the terminal for its default width, here 14 pixels; the explicit width above
  // made no call.
  EXPECT_EQ (gf_calls, std::vector<std::string>{ "default width" });
  EXPECT_EQ (f->config_scroll_bar_width, 14);

  EXPECT_TRUE (NILP (handle (gui_set_left_fringe, "left-fringe", make_fixnum (INT_MAX))));
  EXPECT_TRUE (NILP (handle (gui_set_right_fringe, "right-fringe", make_fixnum (INT_MAX))));
  // The two fringes add up to 4294967294 pixels, more than an int holds, while the columns,
  // 429496729.4 rounded up, fit again. The sum therefore needs a wider type.
  EXPECT_EQ (f->fringe_cols, 429496730);
}

TEST_F (GuiFrameTest, VisibilityAndGammaReachTheTerminal)
{
  EXPECT_TRUE (NILP (handle (gui_set_visibility, "visibility", Qnil)));
  EXPECT_TRUE (NILP (handle (gui_set_visibility, "visibility", Qt)));
  EXPECT_EQ (gf_calls, (std::vector<std::string>{ "hide", "show" }));
  EXPECT_TRUE (NILP (handle (gui_set_screen_gamma, "screen-gamma", make_float (2.2))));
  // The stored factor is derived from the given gamma and is near 1 for 2.2 but not exactly, hence
  // the tolerance.
  EXPECT_NEAR (f->gamma, 1.0, 0.001);
  EXPECT_EQ (str (handle (gui_set_screen_gamma, "screen-gamma", make_fixnum (0))),
             "(error \"Invalid screen-gamma\" 0)");
}

// ---- A new frame's geometry ----

TEST_F (GuiFrameTest, NewFrameGeometry)
{
  // The return value is a set of flags telling which parts of the geometry were given. With no
  // parameters it is 0 and the size falls back to 80 by 36.
  EXPECT_EQ (gui_figure_window_size (f, Qnil, false, false), 0);
  EXPECT_EQ (f->text_cols, 80);
  EXPECT_EQ (f->text_lines, 36);

  // The alists are built with `list' and `cons', not quoted, because a lookup overwrites the key
  // of an entry it finds.
  EXPECT_EQ (gui_figure_window_size (f, eval_string ("(list (cons 'width 100))"), false, false), 8);
  EXPECT_EQ (f->text_cols, 100);

  int flags = gui_figure_window_size (f, eval_string ("(list (cons 'left '-) (cons 'top '-))"),
                                      false, false);
  // A bare `-' gives offset 0 from the far edge, so both positions read 0 just as at the top left
  // corner. The flags and the gravity are what tell the two apart.
  EXPECT_EQ (flags, 52);
  EXPECT_EQ (f->win_gravity, 9);
  EXPECT_EQ (f->left_pos, 0);
  EXPECT_EQ (f->top_pos, 0);

  // A number that cannot be a size is out of range, anything else is a wrong type. The last row
  // shows that positions are checked as integers, not as fixnums.
  struct
  {
    const char *parms;
    const char *error;
  } bad[] = {
    { "(list (cons 'width 1.5))", "(args-out-of-range 1.5)" },
    { "(list (cons 'width -1))", "(args-out-of-range -1)" },
    { "(list (cons 'width \"80\"))", "(wrong-type-argument fixnump \"80\")" },
    { "(list (cons 'left \"80\"))", "(wrong-type-argument integerp \"80\")" },
  };
  for (auto &c : bad)
    EXPECT_EQ (str (catch_signal ([&] {
                 gui_figure_window_size (f, eval_string (c.parms), false, false);
               })),
               c.error)
      << c.parms;
}

TEST_F (GuiFrameTest, AParameterFoundInTheAlistIsUsedUp)
{
  lisp_value alist = eval_string ("(list (cons 'a 1) (cons 'b 2) (cons 'a 3))");
  EXPECT_EQ (str (gui_display_get_arg (t, alist, intern ("a"), nullptr, nullptr,
                                       RES_TYPE_NUMBER)),
             "1");
  // Finding a key blanks it in every entry that has it, the duplicate (a . 3) too. Otherwise the
  // second lookup would return the shadowed 3 instead of Qunbound.
  EXPECT_EQ (str (alist), "((nil . 1) (b . 2) (nil . 3))");
  EXPECT_TRUE (BASE_EQ (gui_display_get_arg (t, alist, intern ("a"), nullptr, nullptr,
                                             RES_TYPE_NUMBER),
                        Qunbound));
}

TEST_F (GuiFrameTest, DefaultParametersComeFromTheAlistTheDefaultsOrTheResources)
{
  lisp_value alist = eval_string ("(list (cons 'auto-raise t))");
  EXPECT_EQ (str (gui_default_parameter (f, alist, intern ("auto-raise"), Qnil, "autoRaise",
                                         "AutoRaiseLower", RES_TYPE_BOOLEAN)),
             "t");
  EXPECT_TRUE (f->auto_raise);
  // Used up: the second lookup finds the resource, and then the default.
  gf_resource_value = "off";
  // The default passed here is t, so the nil can come only from the resource "off", which is
  // ranked before the default.
  EXPECT_EQ (str (gui_default_parameter (f, alist, intern ("auto-raise"), Qt, "autoRaise",
                                         "AutoRaiseLower", RES_TYPE_BOOLEAN)),
             "nil");
  EXPECT_FALSE (f->auto_raise);
  gf_resource_value = "";
  EXPECT_EQ (str (gui_default_parameter (f, alist, intern ("auto-raise"), Qt, "autoRaise",
                                         "AutoRaiseLower", RES_TYPE_BOOLEAN)),
             "t");
  EXPECT_TRUE (f->auto_raise);
  // Only a found non-nil value is recorded.
  gf_resource_value = "12";
  // The resource text arrives as a number and is stored on the frame under a parameter name that
  // has no handler.
  EXPECT_EQ (str (gui_frame_get_and_record_arg (f, Qnil, intern ("gf-count"), "count", "Count",
                                                RES_TYPE_NUMBER)),
             "12");
  EXPECT_EQ (str (get_frame_param (f, intern ("gf-count"))), "12");
}

// ---- Resources ----

TEST_F (GuiFrameTest, ResourceNamesAreMadeUsable)
{
  // An unusable character is replaced by an underscore when enough of the name is left, as in "two
  // words". In "a." a single usable character remains, which is too little, and the whole name
  // gives way to "tolva".
  struct
  {
    lisp_value name;
    const char *result;
  } cases[] = {
    { build_string ("two words"), "\"two_words\"" },
    { build_string ("\xc3\xa9"), "\"tolva\"" },
    { Qnil, "\"tolva\"" },
    { build_string ("ok-name_1"), "\"ok-name_1\"" },
    { build_string ("a."), "\"tolva\"" },
  };
  for (auto &c : cases)
    {
      Vx_resource_name = c.name;
      validate_x_resource_name ();
      EXPECT_EQ (str (Vx_resource_name), c.result);
    }
}

TEST_F (GuiFrameTest, ResourceKeysAndConversions)
{
  Vx_resource_name = build_string ("tolva");
  gf_resource_value = "grey";
  EXPECT_EQ (str (gui_display_get_resource (t, build_string ("background"),
                                            build_string ("Background"), build_string ("menu"),
                                            build_string ("Menu"))),
             "\"grey\"");
  EXPECT_EQ (gf_resource_name, "tolva.menu.background");
  // The two keys differ in order: the name puts the component before the attribute, the class puts
  // the attribute's class before the subclass.
  EXPECT_EQ (gf_resource_class, "Tolva.Background.Menu");
  EXPECT_EQ (error_message (catch_signal ([&] {
               gui_display_get_resource (t, build_string ("a"), build_string ("A"),
                                         build_string ("c"), Qnil);
             })),
             "x-get-resource: must specify both COMPONENT and SUBCLASS or neither");
  gf_resource_value = "";
  EXPECT_TRUE (NILP (gui_display_get_resource (t, build_string ("a"), build_string ("A"), Qnil,
                                               Qnil)));

  // Case matters for some types only. "Yes" and "NO" are understood in any case, but as a boolean
  // number "True" is 0 and "true" is 1. A number is read up to the first character that does not
  // fit, so "12px" is 12, and a symbol keeps its spelling.
  struct
  {
    const char *value;
    resource_types type;
    const char *result;
  } cases[] = {
    { "Yes", RES_TYPE_BOOLEAN, "t" },
    { "off", RES_TYPE_BOOLEAN, "nil" },
    { "True", RES_TYPE_BOOLEAN_NUMBER, "0" },
    { "true", RES_TYPE_BOOLEAN_NUMBER, "1" },
    { "12px", RES_TYPE_NUMBER, "12" },
    { "2.5", RES_TYPE_FLOAT, "2.5" },
    { "NO", RES_TYPE_SYMBOL, "nil" },
    { "Right", RES_TYPE_SYMBOL, "Right" },
    { "x y", RES_TYPE_STRING, "\"x y\"" },
  };
  for (auto &c : cases)
    {
      gf_resource_value = c.value;
      // The alist is nil, so the lookup has to go on to the resource and convert its text to the
      // type asked for.
      EXPECT_EQ (str (gui_display_get_arg (t, Qnil, intern ("gf-param"), "attr", "Attr",
                                           c.type)),
                 c.result)
        << c.value;
    }
}

// ---- Pointer ----

TEST_F (GuiFrameTest, ThePointerHidesWhileTypingAndShowsAfterTheMouseMoved)
{
  Vmake_pointer_invisible = Qnil;
  frame_make_pointer_invisible (f);
  EXPECT_FALSE (f->pointer_invisible);
  Vmake_pointer_invisible = Qt;
  frame_make_pointer_invisible (f);
  frame_make_pointer_invisible (f);
  EXPECT_TRUE (f->pointer_invisible);
  EXPECT_TRUE (NILP (Fframe_pointer_visible_p (frame)));
  // Input without a mouse motion leaves it hidden.
  frame_make_pointer_visible (f);
  EXPECT_TRUE (f->pointer_invisible);
  f->mouse_moved = true;
  // Showing the pointer again must not depend on the option: switched off while the pointer is
  // hidden, it would otherwise leave it hidden for good.
  Vmake_pointer_invisible = Qnil;
  frame_make_pointer_visible (f);
  EXPECT_FALSE (f->pointer_invisible);
  Vmake_pointer_invisible = Qt;
  // Two requests to hide and two to show gave one call each, as the terminal is told only when the
  // state really changes.
  EXPECT_EQ (gf_calls, (std::vector<std::string>{ "hide pointer", "show pointer" }));
}

// ---- Monitors ----

TEST_F (GuiFrameTest, MonitorListsPutThePrimaryFirst)
{
  // The zeroed memory stands for monitors without a name or physical size until those are filled
  // in. It is allocated with calloc, and the name with strdup, because free_monitors releases them
  // at the end.
  auto *m = static_cast<MonitorInfo *> (calloc (4, sizeof (MonitorInfo)));
  // The x offsets 0, 100, 200 and 300 identify the monitors in the result. The fourth has width 0
  // and is left out, so the list has three entries.
  for (int i = 0; i < 4; i++)
    m[i].geom = m[i].work = { i * 100, 0, i == 3 ? 0 : 100, 50 };
  m[0].name = strdup ("left");
  m[1].mm_width = 300;
  m[1].mm_height = 200;
  // The vector runs parallel to the monitor array: slot 1 holds the frames of monitor 1, which is
  // also passed as the primary.
  lisp_value frames = make_vector (4, Qnil);
  ASET (frames, 1, list1 (frame));
  lisp_value list = make_monitor_attribute_list (m, 4, 1, frames, "fake");
  EXPECT_EQ (XFIXNUM (Flength (list)), 3);
  std::string xs;
  for (lisp_value tail = list; CONSP (tail); tail = XCDR (tail))
    xs += str (Fcar (Fcdr (Fassq (intern ("geometry"), XCAR (tail))))) + " ";
  // The primary at 100 leads and the others follow in reverse order of the array, 200 before 0.
  EXPECT_EQ (xs, "100 200 0 ");
  lisp_value primary = XCAR (list);
  EXPECT_TRUE (NILP (Fassq (Qname, primary)));
  EXPECT_EQ (str (Fcdr (Fassq (intern ("mm-size"), primary))), "(300 200)");
  EXPECT_TRUE (EQ (Fcar (Fcdr (Fassq (intern ("frames"), primary))), frame));
  EXPECT_EQ (str (Fcdr (Fassq (intern ("source"), primary))), "\"fake\"");
  // The third entry is monitor 0, and a name, when there is one, comes first in its entry. The
  // primary had none, so its entry has no `name' at all.
  EXPECT_EQ (str (Fcar (Fnth (make_fixnum (2), list))), "(name . \"left\")");
  EXPECT_TRUE (NILP (Fassq (intern ("source"),
                            XCAR (make_monitor_attribute_list (m, 4, 1, frames, nullptr)))));
  free_monitors (m, 4);
}

} // namespace
