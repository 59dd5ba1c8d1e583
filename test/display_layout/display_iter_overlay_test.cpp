// Overlay strings walked by the display iterator: their order by kind and
// priority, window-specific overlays, more strings than one chunk, strings
// around hidden text; and what a `display' value means to code without an
// iterator (point adjustment, the bidi engine's scans).

#include <gtest/gtest.h>

#include <string>

#include "buffers/buffer.h"
#include "characters/character.h"
#include "display_layout/bidi.h"
#include "display_layout/display_iter.h"
#include "display_layout/display_iter_props.h"
#include "display_layout/tty_glyphs.h"
#include "frames_windows/window.h"
#include "lisp_test.h"
#include "redisplay_output/xdisp.h"

namespace
{

// What the iterator delivers over buffer "t" in the selected window, as
// UTF-8; a stretch shows as "_" once per column.
std::string
overlay_walk ()
{
  update_redisplay_ticks (0, nullptr);
  Fset_buffer (Fget_buffer (build_string ("t")));
  display_iterator it;
  init_iterator (&it, XWINDOW (selected_window), BEGV (), BEGV_BYTE (), nullptr,
                 DEFAULT_FACE_ID);
  std::string out;
  for (int guard = 0; get_next_display_element (&it); guard++)
    {
      if (guard > 10000)
        {
          ADD_FAILURE () << "the walk does not end";
          break;
        }
      if (it.what == IT_STRETCH)
        {
          produce_glyphs (&it);
          out += std::string (size_t (it.pixel_width), '_');
        }
      else
        {
          unsigned char buf[MAX_MULTIBYTE_LENGTH];
          int len = CHAR_STRING (it.char_to_display, buf);
          out.append (reinterpret_cast<char *> (buf), size_t (len));
        }
      set_iterator_to_next (&it, true);
    }
  return out;
}

// A fresh buffer "t" in the selected window after SETUP (Lisp).
std::string
overlay_walk_after (const char *setup)
{
  lisp_value old = Fget_buffer (build_string ("t"));
  if (BUFFERP (old))
    Fkill_buffer (old);
  eval_string ("(progn (set-buffer (get-buffer-create \"t\"))"
               " (set-window-buffer (selected-window) (current-buffer))"
               " (setq fontification-functions nil max-redisplay-ticks 0"
               " redisplay--inhibit-bidi nil))");
  init_xdisp ();
  eval_string (setup);
  return overlay_walk ();
}

struct overlay_walk_case
{
  const char *setup;
  const char *expected;
};

TEST (DisplayIterOverlay, StringsComeInTheirOrder)
{
  const overlay_walk_case cases[] = {
    // After-strings of overlays ending here by falling priority, then
    // before-strings of those starting here by rising priority.
    { "(progn (insert \"xy\")"
      " (overlay-put (make-overlay 1 2) 'after-string \"A\")"
      " (let ((o (make-overlay 1 2))) (overlay-put o 'after-string \"c1\") (overlay-put o 'priority 1))"
      " (let ((o (make-overlay 1 2))) (overlay-put o 'after-string \"c5\") (overlay-put o 'priority 5))"
      " (let ((o (make-overlay 2 3))) (overlay-put o 'before-string \"1\") (overlay-put o 'priority 1))"
      " (let ((o (make-overlay 2 3))) (overlay-put o 'before-string \"5\") (overlay-put o 'priority 5)))",
      "xc5c1A15y" },
    // One empty overlay: its before-string, then its after-string.
    { "(progn (insert \"xy\") (let ((o (make-overlay 2 2))) (overlay-put o 'before-string \"[\")"
      " (overlay-put o 'after-string \"]\")))",
      "x[]y" },
    // Another window's overlay shows nothing here; empty strings are none.
    { "(progn (insert \"xy\") (let ((o (make-overlay 2 2))) (overlay-put o 'before-string \"[\")"
      " (overlay-put o 'after-string \"]\") (overlay-put o 'window (minibuffer-window)))"
      " (overlay-put (make-overlay 2 3) 'before-string \"\"))",
      "xy" },
    // Twenty strings: the second chunk is collected when the first ends.
    { "(progn (insert \"xy\") (let ((i 0)) (while (< i 20) (let ((o (make-overlay 2 3)))"
      " (overlay-put o 'before-string (string (+ ?A i))) (overlay-put o 'priority (1+ i)))"
      " (setq i (1+ i)))))",
      "xABCDEFGHIJKLMNOPQRSTy" },
    // Strings at the end of the text come once.
    { "(progn (insert \"xy\") (overlay-put (make-overlay 3 3) 'after-string \"END\"))", "xyEND" },
    // A display string over the overlay's text and the overlay's strings.
    { "(progn (insert \"xaby\") (let ((o (make-overlay 2 4))) (overlay-put o 'before-string \"<\")"
      " (overlay-put o 'after-string \">\") (overlay-put o 'display \"D\")))",
      "x<D>y" },
  };
  for (const overlay_walk_case &c : cases)
    EXPECT_EQ (overlay_walk_after (c.setup), c.expected) << c.setup;
}

TEST (DisplayIterOverlay, StringsAroundHiddenText)
{
  const overlay_walk_case cases[] = {
    // An overlay that hides its text shows both strings at its end.
    { "(progn (insert \"xabz\") (setq buffer-invisibility-spec t)"
      " (let ((o (make-overlay 2 4))) (overlay-put o 'invisible t)"
      " (overlay-put o 'before-string \"<\") (overlay-put o 'after-string \">\")))",
      "x<>z" },
    // Text hidden by a property keeps the before-string at its start.
    { "(progn (insert \"xabz\") (setq buffer-invisibility-spec t)"
      " (put-text-property 2 4 'invisible t)"
      " (overlay-put (make-overlay 2 3) 'before-string \"<\"))",
      "x<z" },
    // ... and the ellipsis after it.
    { "(progn (insert \"xabz\") (setq buffer-invisibility-spec '((h . t)))"
      " (put-text-property 2 4 'invisible 'h)"
      " (overlay-put (make-overlay 2 3) 'before-string \"<\"))",
      "x<...z" },
    { "(progn (insert \"abcdef\") (setq buffer-invisibility-spec '((x . t)))"
      " (put-text-property 3 5 'invisible 'x))",
      "ab...ef" },
  };
  for (const overlay_walk_case &c : cases)
    EXPECT_EQ (overlay_walk_after (c.setup), c.expected) << c.setup;
}

TEST (DisplayIterOverlay, ReplacementsWalkedInBothDirections)
{
  const overlay_walk_case cases[] = {
    // A stretch, a margin string (not in the text) and a display string
    // whose own display property is left alone.
    { "(insert \"a\" (propertize \" \" 'display '(space :width 3)) \"b\")", "a___b" },
    { "(insert \"a\" (propertize \"xx\" 'display (propertize \"YZ\" 'display \"Q\")) \"b\")",
      "aYZb" },
    // Right-to-left text around a display string: the string is shown
    // once, in the text's visual order, and the text it covers not at all.
    { "(insert \"a\" (string #x5d0) (propertize \"bc\" 'display \"X\") (string #x5d1) \"d\n\")",
      "a\xd7\x91X\xd7\x90" "d\n" },
  };
  for (const overlay_walk_case &c : cases)
    EXPECT_EQ (overlay_walk_after (c.setup), c.expected) << c.setup;
}

TEST (DisplayIterOverlay, WhetherAValueReplacesTextWithoutAnIterator)
{
  overlay_walk_after ("(insert \"abc\")");
  struct
  {
    const char *value;
    bool replaces;
  } cases[] = {
    { "\"x\"", true },
    { "'(when nil . \"x\")", false },
    { "'(raise 1)", false },
    { "'(space :width 2)", true },
    { "'(left-fringe x)", true },
    { "'((margin left-margin) \"x\")", true },
    { "'((height 2) (space))", true },
    { "'(disable-eval (when (progn 1) . \"x\"))", false },
    { "'(min-width (4))", false },
    { "[(raise 1) \"x\"]", true },
  };
  for (const auto &c : cases)
    EXPECT_EQ (display_prop_intangible_p (eval_string (c.value), Qnil, 1, 1), c.replaces)
      << c.value;
}

TEST (DisplayIterOverlay, TheBidiScansFindReplacedStretches)
{
  overlay_walk_after ("(progn (insert (make-string 300 ?a))"
                      " (put-text-property 20 22 'display '(space :width 1))"
                      " (put-text-property 40 42 'display \"S\")"
                      " (put-text-property 295 296 'display \"T\"))");
  bidi_text_source buffer_text = { Qnil, nullptr, 0, 0, false, false };
  struct window *w = XWINDOW (selected_window);
  int kind = -1;
  EXPECT_EQ (compute_display_string_pos (1, &buffer_text, w, false, &kind), 20);
  EXPECT_EQ (kind, 2);
  EXPECT_EQ (compute_display_string_end (20, &buffer_text), 22);
  EXPECT_EQ (compute_display_string_pos (22, &buffer_text, w, false, &kind), 40);
  EXPECT_EQ (kind, 1);
  // The scan gives up 250 characters on.
  EXPECT_EQ (compute_display_string_pos (42, &buffer_text, w, false, &kind), 292);
  EXPECT_EQ (kind, 0);
  EXPECT_EQ (compute_display_string_pos (100, &buffer_text, w, false, &kind), 295);
  EXPECT_EQ (kind, 1);
  // A property removed since it was found.
  eval_string ("(remove-text-properties 40 42 '(display nil))");
  EXPECT_EQ (compute_display_string_end (40, &buffer_text), -1);
  // Strings: their own display properties count, a display string's not.
  lisp_value s = eval_string ("(concat \"ab\" (propertize \"c\" 'display \"Z\") \"d\")");
  bidi_text_source in_string = { s, nullptr, 4, 1, false, false };
  EXPECT_EQ (compute_display_string_pos (0, &in_string, w, false, &kind), 2);
  EXPECT_EQ (compute_display_string_end (2, &in_string), 3);
  in_string.from_display_prop = true;
  EXPECT_EQ (compute_display_string_pos (0, &in_string, w, false, &kind), 4);
  EXPECT_EQ (kind, 0);
}

} // namespace
