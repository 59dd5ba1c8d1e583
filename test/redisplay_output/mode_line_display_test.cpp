// Mode lines laid out into a window's glyph row, and frame titles, on a
// text frame of a fake terminal.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_loop/keyboard_kboard.h"
#include "display_layout/display_iter.h"
#include "display_layout/glyph_matrix.h"
#include "frames_windows/window.h"
#include "lisp_test.h"
#include "terminal_test.h"
#include "characters/character.h"
#include "redisplay_output/xdisp_mode.h"
#include "terminals/terminal.h"

namespace {

std::string ml_titles;

void ml_set_name (frame *, lisp_value name, lisp_value)
{
  ml_titles += bytes_of (name) + "|";
}

struct ModeLineRow : ::testing::Test
{
  static constexpr int cols = 20, lines = 6;
  terminal *t = nullptr;
  lisp_value frame = Qnil;
  struct frame *f = nullptr;
  bool saved_noninteractive = true;

  void SetUp () override
  {
    saved_noninteractive = noninteractive_flag;
    noninteractive_flag = false;
    t = new_test_terminal ("mode-line-test");
    t->implicit_set_name_hook = ml_set_name;
    t->defined_color_hook = no_color_hook;
    frame = make_frame_on_terminal (t, "mode-line-test--frame");
    f = XFRAME (frame);
    adjust_frame_size (f, cols, lines, 5, false, Qnil);
    adjust_frame_glyphs (f);
    ml_titles.clear ();
  }

  void TearDown () override
  {
    eval_string ("(setq mode-line-compact nil)");
    delete_frame_and_terminal (t, frame, "mode-line-test--frame");
    noninteractive_flag = saved_noninteractive;
  }

  struct window *w () { return XWINDOW (f->root_window); }

  // The text of W's mode-line row after laying out FORMAT.
  std::string mode_line (const char *format)
  {
    display_mode_line (w (), MODE_LINE_ACTIVE_FACE_ID, eval_string (format));
    glyph_row *row = MATRIX_MODE_LINE_ROW (w ()->desired_matrix);
    std::string s;
    for (int i = 0; i < row->area_used[TEXT_AREA]; i++)
      if (!row->area_start[TEXT_AREA][i].padding_p)
        {
          unsigned char buf[8];
          int len = CHAR_STRING (int (row->area_start[TEXT_AREA][i].u.ch), buf);
          s.append (reinterpret_cast<char *> (buf), size_t (len));
        }
    return s;
  }
  glyph_row *row () { return MATRIX_MODE_LINE_ROW (w ()->desired_matrix); }
};

TEST_F (ModeLineRow, PaddedToTheEdgeAndCutThere)
{
  EXPECT_EQ (mode_line ("\"a%3b|\""), "a" + std::string ("*scratch*") + "|" + std::string (9, ' '));
  EXPECT_TRUE (row ()->mode_line);
  EXPECT_TRUE (row ()->full_width);
  EXPECT_FALSE (row ()->truncated_right);
  // Too long: cut at the window's edge.  The truncation mark would go
  // past the last column, where the row has no room, so a mode line
  // filled to the edge (as "%-" fills it) shows no mark.
  std::string cut = mode_line ("\"abcdefghijklmnopqrstuvwxyz\"");
  EXPECT_EQ (cut, "abcdefghijklmnopqrst");
  // A mode line is never marked truncated: nothing continues it.
  EXPECT_FALSE (row ()->truncated_right);
  EXPECT_EQ (mode_line ("'(-3 \"abcdef\" \"zz\")"), "abc" + std::string (17, ' '));
}

TEST_F (ModeLineRow, CompactionCutsRunsOfSpaces)
{
  eval_string ("(setq mode-line-compact t)");
  EXPECT_EQ (mode_line ("\"a   b  c\""), "a b c" + std::string (15, ' '));
  eval_string ("(setq mode-line-compact 'long)");
  EXPECT_EQ (mode_line ("\"a   b\""), "a   b" + std::string (15, ' '));
  EXPECT_EQ (mode_line ("\"a        b        c        d\""), "a b c d" + std::string (13, ' '));
  // Header lines are never compacted.
  eval_string ("(setq mode-line-compact t)");
  display_mode_line (w (), HEADER_LINE_ACTIVE_FACE_ID, build_string ("x   y"));
  EXPECT_TRUE (w ()->desired_matrix->has_header_line);
  glyph_row *header = MATRIX_ROW (w ()->desired_matrix, 0);
  EXPECT_EQ (char (header->area_start[TEXT_AREA][4].u.ch), 'y');
}

TEST_F (ModeLineRow, TitlesOfNamedFramesReachTheTerminalOnlyWhenChanged)
{
  f->explicit_name = true;
  eval_string ("(setq frame-title-format \"T:%b\")");
  gui_consider_frame_title (frame);
  EXPECT_EQ (ml_titles, "T:*scratch*|");
  // The terminal names the frame; the same title again calls nothing.
  f->name = build_string ("T:*scratch*");
  gui_consider_frame_title (frame);
  EXPECT_EQ (ml_titles, "T:*scratch*|");
  // Raw bytes in a long title become two bytes each.
  eval_string ("(setq frame-title-format (concat (make-string 300 ?x) (string-to-unibyte \"\\377\\377\")))");
  ml_titles.clear ();
  gui_consider_frame_title (frame);
  ASSERT_EQ (ml_titles.size (), 300u + 4 + 1);
  EXPECT_EQ (ml_titles.substr (300, 4), "\xc1\xbf\xc1\xbf");
  // Frames without an explicit name keep theirs.
  f->explicit_name = false;
  ml_titles.clear ();
  gui_consider_frame_title (frame);
  EXPECT_EQ (ml_titles, "");
  eval_string ("(setq frame-title-format nil)");
}

// Plain ASCII strings skip the reordering engine and are laid out a run
// at a time: the glyphs must be those of the element loop with the
// reordering engine, character for character.  Strings that are not
// plain ASCII, or that bring in other text by a display property, keep
// the full way and are still reordered.
TEST_F (ModeLineRow, PlainStringsLayOutAsTheElementLoopDoes)
{
  struct glyph_fields
  {
    unsigned ch, face_id;
    ptrdiff_t charpos;
    bool object_is_string, padding;
    bool operator== (const glyph_fields &) const = default;
  };
  auto fields = [&] (const char *format) {
    mode_line (format);
    std::vector<glyph_fields> v;
    for (int i = 0; i < row ()->area_used[TEXT_AREA]; i++)
      {
        const glyph &g = row ()->area_start[TEXT_AREA][i];
        v.push_back ({ g.u.ch, g.face_id, g.charpos, STRINGP (g.object), bool (g.padding_p) });
      }
    return v;
  };
  // The test world starts with reordering off, as a dumped editor does
  // until its start-up turns it on.
  eval_string ("(setq redisplay--inhibit-bidi nil)");
  const char *formats[] = {
    "\"-%b-%-\"",
    "'(\"ab\" (:propertize \"cd ef\" face bold) \"%5l|%3c\")",
    "'(\"x\" (:eval (propertize \"yz\" 'help-echo \"h\")) \"  tail\")",
    "\"a\\tb\\x7fc\"",
  };
  for (const char *format : formats)
    {
      SCOPED_TRACE (format);
      plain_strings_enabled = false;
      auto slow = fields (format);
      plain_strings_enabled = true;
      EXPECT_EQ (fields (format), slow);
    }

  // Right-to-left text, directly or from a display property, is reordered.
  EXPECT_EQ (mode_line ("\"ab \u05d0\u05d1\""), "ab \u05d1\u05d0" + std::string (cols - 5, ' '));
  EXPECT_EQ (mode_line ("'(:propertize \"ab\" display \"\u05d0\u05d1\")"),
             "\u05d1\u05d0" + std::string (cols - 2, ' '));
  eval_string ("(setq redisplay--inhibit-bidi t)");
}

} // namespace
