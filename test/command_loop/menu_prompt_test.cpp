// Menu prompting while reading a key: the menu line in the echo area,
// paged with the more-character, and the popup menu's answers.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "command_loop/keyboard_kboard.h"
#include "command_loop/keyboard_menu_prompt.h"
#include "command_loop/keyboard_record.h"
#include "command_loop/macros.h"
#include "event_test_util.h"
#include "frames_windows/window.h"
#include "lisp_test.h"

namespace {

constexpr const char *fruit_map
  = "(quote (keymap \"Prompt\" (97 \"Apple\" . ignore) (98 \"Banana\" . ignore)"
    " (49 \"Zap\" . ignore) (100 menu-item \"Dark\" ignore :button (:toggle . t))))";

class menu_prompt : public ::testing::Test
{
protected:
  int saved_cols = 0;

  void SetUp () override
  {
    event_test::ensure_frame ();
    saved_cols = XFRAME (selected_frame)->text_cols;
    menu_prompting = true;
    Vmenu_prompt_more_char = make_fixnum (' ');
    Vunread_command_events = Qnil;
  }
  void TearDown () override
  {
    XFRAME (selected_frame)->text_cols = saved_cols;
    menu_prompting = true;
    Vmenu_prompt_more_char = make_fixnum (' ');
    Vunread_command_events = Qnil;
    KVAR (current_kboard, Vdefining_kbd_macro) = Qnil;
  }

  // Answer the menu of MAP at COLS columns with the events ANSWERS (a
  // Lisp list form); the lines shown and the result, printed.
  static std::pair<std::vector<std::string>, std::string>
  answer (const char *map, int cols, const char *answers)
  {
    XFRAME (selected_frame)->text_cols = cols;
    Vunread_command_events = eval_string (answers);
    testing::internal::CaptureStderr ();
    lisp_value result = read_char_minibuf_menu_prompt (0, eval_string (map));
    std::string out = testing::internal::GetCapturedStderr ();
    std::vector<std::string> lines;
    std::istringstream in (out);
    for (std::string line; std::getline (in, line);)
      lines.push_back (line);
    return { lines, event_test::printed (result) };
  }
};

TEST_F (menu_prompt, AWideLineShowsEveryItem)
{
  auto [lines, result] = answer (fruit_map, 80, "(quote (98))");
  EXPECT_EQ (lines, std::vector<std::string> { "Prompt: Apple, Banana, 1 = Zap, [X] Dark" });
  EXPECT_EQ (result, "98");
}

TEST_F (menu_prompt, TheMoreCharacterPagesAndWrapsAround)
{
  // Its control character pages too.
  auto [lines, result] = answer (fruit_map, 28, "(quote (32 0 32 32 113))");
  EXPECT_EQ (lines, (std::vector<std::string> { "Prompt: Apple, Banana...", "Prompt: 1 = Zap...",
                                                "Prompt: [X] Dark", "Prompt: Apple, Banana...",
                                                "Prompt: 1 = Zap..." }));
  EXPECT_EQ (result, "113");
}

TEST_F (menu_prompt, ButtonsDenseTablesAndCutNames)
{
  // A radio item off and a toggle off; a binding in a dense table; an
  // item whose name does not fit the line is cut.
  auto [lines, result]
    = answer ("(quote (keymap \"P\" [nil nil nil nil nil nil nil nil nil nil (menu-item \"Tab\" ignore)]"
              " (114 menu-item \"Radio\" ignore :button (:radio . nil))"
              " (116 menu-item \"tog\" ignore :button (:toggle . nil))))",
              40, "(quote (mouse-1))");
  EXPECT_EQ (lines, std::vector<std::string> { "P: C-j = Tab, ( ) Radio, [ ] tog" });
  EXPECT_EQ (result, "mouse-1");

  auto cut = answer ("(quote (keymap \"P\" (97 \"Averyveryveryverylongname\" . ignore)))", 20,
                     "(quote (120))");
  EXPECT_EQ (cut.first, std::vector<std::string> { "P: Averyveryvery" });
}

TEST_F (menu_prompt, NoMenuWithoutAPromptOrWhenSwitchedOff)
{
  XFRAME (selected_frame)->text_cols = 80;
  EXPECT_TRUE (NILP (read_char_minibuf_menu_prompt (0, eval_string ("(quote (keymap (97 \"A\" . ignore)))"))));
  menu_prompting = false;
  EXPECT_TRUE (NILP (read_char_minibuf_menu_prompt (0, eval_string (fruit_map))));
}

TEST_F (menu_prompt, OnlyTheAnswerIsRecordedInAMacroBeingDefined)
{
  Fstart_kbd_macro (Qnil, Qnil);
  kboard *kb = current_kboard;
  ptrdiff_t before = kb->kbd_macro_ptr - kb->kbd_macro_buffer;
  auto [lines, result] = answer (fruit_map, 28, "(quote (32 120))");
  EXPECT_EQ (result, "120");
  ASSERT_EQ (kb->kbd_macro_ptr - kb->kbd_macro_buffer, before + 1);
  EXPECT_EQ (event_test::printed (kb->kbd_macro_ptr[-1]), "120");
  // The definition is still going on after the read.
  EXPECT_FALSE (NILP (KVAR (kb, Vdefining_kbd_macro)));
}

TEST_F (menu_prompt, APopupOnlyFollowsAMouseEvent)
{
  lisp_value map = eval_string (fruit_map);
  bool seen = true;
  // No popup after a key, or a click on a bar; the flag is cleared.
  EXPECT_TRUE (NILP (read_char_x_menu_prompt (map, make_fixnum (97), &seen)));
  EXPECT_FALSE (seen);
  EXPECT_TRUE (NILP (read_char_x_menu_prompt (map, eval_string ("(quote (menu-bar))"), &seen)));
  // After a click the menu shows; no choice there is t, and the menu was
  // used.
  EXPECT_TRUE (EQ (read_char_x_menu_prompt (map, eval_string ("(quote (mouse-1 (nil)))"), &seen), Qt));
  EXPECT_TRUE (seen);
  menu_prompting = false;
  EXPECT_TRUE (NILP (read_char_x_menu_prompt (map, eval_string ("(quote (mouse-1 (nil)))"), &seen)));
}

} // namespace
