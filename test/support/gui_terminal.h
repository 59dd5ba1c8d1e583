// A window-system terminal for tests, with no display behind it: a fake
// terminal of type 5 whose hooks record their calls, a display record for
// the font layer (72.27 dots per inch, its font cache), and a frame F on it
// with the redisplay interface's parameter handlers and the fontconfig
// font driver.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_loop/keyboard_kboard.h"
#include "faces_fonts/font.h"
#include "faces_fonts/font_driver.h"
#include "frames_windows/frame_parms.h"
#include "lisp_test.h"
#include "terminals/terminal.h"

// What the fake terminal's hooks were called with, one line a call.
inline std::vector<std::string> gf_calls;
// What its resource hook answers, and the keys it was asked with.
inline std::string gf_resource_value, gf_resource_name, gf_resource_class;


inline void
gf_log (const std::string &line)
{
  gf_calls.push_back (line);
}

inline void gf_set_window_size (struct frame *, bool, int w, int h)
{
  gf_log ("size " + std::to_string (w) + " " + std::to_string (h));
}
inline void gf_set_offset (struct frame *, int x, int y, int gravity)
{
  gf_log ("offset " + std::to_string (x) + " " + std::to_string (y) + " "
          + std::to_string (gravity));
}
inline void gf_fullscreen (struct frame *f) { gf_log ("fullscreen " + std::to_string (f->want_fullscreen)); }
inline void gf_set_alpha (struct frame *) { gf_log ("alpha"); }
inline void gf_visibility (struct frame *, bool visible) { gf_log (visible ? "show" : "hide"); }
inline void gf_iconify (struct frame *) { gf_log ("iconify"); }
inline void gf_default_scroll_bar_width (struct frame *f)
{
  f->config_scroll_bar_width = 14;
  gf_log ("default width");
}
inline void gf_default_scroll_bar_height (struct frame *) { gf_log ("default height"); }
inline const char *
gf_string_resource (void *, const char *name, const char *cls)
{
  gf_resource_name = name;
  gf_resource_class = cls;
  return gf_resource_value.c_str ();
}
inline lisp_value gf_new_font (struct frame *, lisp_value font, int)
{
  gf_log ("new font");
  return font;
}
inline void gf_pointer (struct frame *, bool invisible) { gf_log (invisible ? "hide pointer" : "show pointer"); }
inline int
gf_draw (void *, int from, int to, int x, int y, bool)
{
  gf_log ("draw " + std::to_string (from) + " " + std::to_string (to) + " " + std::to_string (x)
          + " " + std::to_string (y));
  return to - from;
}
// The fontconfig driver as a window-system back end registers it on a
// frame: with its drawing, here recorded.
inline font_driver gf_font_driver;

class GuiTerminalTest : public testing::Test
{
protected:
  void SetUp () override
  {
    if (!FRAMEP (selected_frame))
      make_initial_frame ();
    gf_calls.clear ();
    gf_resource_value.clear ();
    handlers.assign (FRAME_PARMS_COUNT, nullptr);
    struct
    {
      const char *name;
      frame_parm_handler handler;
    } rows[] = {
      { "auto-raise", gui_set_autoraise }, { "auto-lower", gui_set_autolower },
      { "font", gui_set_font }, { "right-divider-width", gui_set_right_divider_width },
      { "bottom-divider-width", gui_set_bottom_divider_width },
      { "scroll-bar-width", gui_set_scroll_bar_width },
      { "scroll-bar-height", gui_set_scroll_bar_height },
      { "unsplittable", gui_set_unsplittable },
      { "vertical-scroll-bars", gui_set_vertical_scroll_bars },
      { "horizontal-scroll-bars", gui_set_horizontal_scroll_bars },
      { "visibility", gui_set_visibility }, { "screen-gamma", gui_set_screen_gamma },
      { "line-spacing", gui_set_line_spacing }, { "left-fringe", gui_set_left_fringe },
      { "right-fringe", gui_set_right_fringe }, { "font-backend", gui_set_font_backend },
      { "alpha", gui_set_alpha }, { "no-special-glyphs", gui_set_no_special_glyphs },
      { "alpha-background", gui_set_alpha_background },
    };
    for (auto &row : rows)
      handlers[XFIXNUM (Fget (intern (row.name), intern ("x-frame-parameter")))] = row.handler;
    rif.frame_parm_handlers = handlers.data ();
    rif.default_font_parameter = nullptr;

    // A window-system terminal as a back end makes one: named (live), with
    // a keyboard of its own.
    t = create_terminal (output_ns, &rif);
    t->name = xstrdup ("gui-frame-test");
    t->kboard = allocate_kboard (Qnil);
    t->kboard->reference_count = 1;
    t->set_window_size_hook = gf_set_window_size;
    t->set_offset_hook = gf_set_offset;
    t->fullscreen_hook = gf_fullscreen;
    t->set_frame_alpha_hook = gf_set_alpha;
    t->frame_visible_invisible_hook = gf_visibility;
    t->iconify_frame_hook = gf_iconify;
    t->set_scroll_bar_default_width_hook = gf_default_scroll_bar_width;
    t->set_scroll_bar_default_height_hook = gf_default_scroll_bar_height;
    t->get_string_resource_hook = gf_string_resource;
    t->new_font_hook = gf_new_font;
    t->pointer_visibility_hook = gf_pointer;
    font_display_start (&display);
    t->display = &display;

    frame = make_frame (true);
    // The fixture lives on the heap, where the collector does not look:
    // a variable keeps the frame; the terminal list keeps the terminal.
    Fset (intern ("gui-frame-test--frame"), frame);
    f = XFRAME (frame);
    f->terminal = make_lisp_terminal (t);
    t->frame_count++;
    f->output_method = output_ns;
    f->visible = 1;
    f->column_width = 10;
    f->line_height = 20;
    f->native_window = true;
    f->can_set_window_size = f->after_make_frame = true;
    adjust_frame_size (f, 800, 500, 5, false, Qnil);
    gf_font_driver = *ftfont_driver ();
    gf_font_driver.draw = gf_draw;
    register_font_driver (&gf_font_driver, f);
    font_update_drivers (f, Qt);
    gf_calls.clear ();
    saved_history = Vframe_size_history;
    saved_resource_name = Vx_resource_name;
  }

  void TearDown () override
  {
    Vframe_size_history = saved_history;
    Vx_resource_name = saved_resource_name;
    // The frame is on no frame list: it leaves its terminal by hand, and
    // the terminal, with its keyboard, goes.
    if (FRAME_LIVE_P (f))
      {
        font_update_drivers (f, Qnil);
        t->frame_count--;
        f->terminal = Qnil;
      }
    free_font_driver_list (f);
    delete_terminal (t);
    font_display_end (&display);
    Vframe_list = Fdelq (frame, Vframe_list);
    Fset (intern ("gui-frame-test--frame"), Qnil);
  }

  // Log adjust_frame_size's calls from now on.
  void log_sizes () { Vframe_size_history = list1 (make_fixnum (100)); }
  // The text width and height, inhibit level and parameter of the calls
  // logged since log_sizes, oldest first.
  std::string sizes ()
  {
    std::string out;
    lisp_value entries = Fnreverse (Fcopy_sequence (XCDR (Vframe_size_history)));
    for (; CONSP (entries); entries = XCDR (entries))
      {
        lisp_value head = Fcar (XCAR (entries));
        if (!EQ (Fnth (make_fixnum (1), head), make_fixnum (5)))
          continue;
        lisp_value texts = Fnth (make_fixnum (1), XCAR (entries));
        out += bytes_of (Fprin1_to_string (
                 list4 (Fnth (make_fixnum (2), texts), Fnth (make_fixnum (3), texts),
                        Fnth (make_fixnum (2), head), Fnth (make_fixnum (3), head)),
                 Qnil, Qnil))
               + ";";
      }
    return out;
  }

  lisp_value modify (const char *alist)
  {
    return catch_signal ([&] { Fmodify_frame_parameters (frame, eval_string (alist)); });
  }
  // Call HANDLER as the application step does: the new value stored first.
  lisp_value handle (frame_parm_handler handler, const char *param, lisp_value value)
  {
    lisp_value old = get_frame_param (f, intern (param));
    store_frame_param (frame, intern (param), value);
    return catch_signal ([&] { handler (f, value, old); });
  }
  std::string str (lisp_value v) { return bytes_of (Fprin1_to_string (v, Qnil, Qnil)); }

  std::vector<frame_parm_handler> handlers;
  redisplay_interface rif;
  struct terminal *t = nullptr;
  font_display_info display;
  lisp_value frame = Qnil;
  struct frame *f = nullptr;
  lisp_value saved_history = Qnil, saved_resource_name = Qnil;
};
