// Which face attributes a text terminal can show apart from its default
// face, judged from the terminal's capabilities and colours.

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "frames_windows/window.h"
#include "lisp_test.h"
#include "pty_frame.h"

namespace {

// A frame of its own on a fresh 80x24 pty that terminfo calls TYPE.
class FaceSupportOnTty : public ::testing::Test
{
protected:
  int master = -1;
  lisp_value frame = Qnil;
  bool saved_noninteractive = false;

  // Colours are looked up in the tables the library keeps.
  static void
  SetUpTestSuite ()
  {
    for (const char *file : { "lisp/subr.tl", "lisp/tty-colors.tl" })
      Fload (build_string (file), Qnil, Qt, Qt, Qt);
  }

  void
  open (const char *type)
  {
    saved_noninteractive = noninteractive_flag;
    noninteractive_flag = false;
    lisp_value err;
    frame = make_pty_frame (type, 24, &master, &err);
    ASSERT_TRUE (NILP (err)) << type;
  }

  void
  TearDown () override
  {
    if (FRAMEP (frame))
      Fdelete_terminal (XFRAME (frame)->terminal, Qt);
    if (master >= 0)
      close (master);
    noninteractive_flag = saved_noninteractive;
  }

  // Whether the frame supports the face attributes written as ATTRS.
  bool
  supports (const char *attrs)
  {
    lisp_value v = Qnil;
    lisp_value err = catch_signal ([&] {
      v = Fdisplay_supports_face_attributes_p (Fcar (Fread_from_string (build_string (attrs), Qnil,
                                                                        Qnil)),
                                               frame);
    });
    EXPECT_TRUE (NILP (err)) << attrs;
    return !NILP (v);
  }
};

struct support_case
{
  const char *type;
  const char *attrs;
  bool expected;
};

TEST_F (FaceSupportOnTty, AttributesAgainstTheTerminal)
{
  const support_case cases[] = {
    { "xterm-256color", "(:weight bold)", true },
    { "xterm-256color", "(:slant italic)", true },
    { "xterm-256color", "(:strike-through t)", true },
    { "xterm-256color", "(:foreground \"red\")", true },
    { "xterm-256color", "(:inverse-video t)", true },
    // No styled-underline capability: an underline could not show its style.
    { "xterm-256color", "(:underline t)", false },
    { "xterm-256color", "(:underline (:style dots))", false },
    { "xterm-256color", "(:underline (:style zigzag))", false },
    { "xterm-256color", "(:height 120)", false },
    { "xterm-256color", "(:family \"x\")", false },
    { "xterm-256color", "(:box t)", false },
    // The default face is already normal, and not inverse.
    { "xterm-256color", "(:weight normal)", false },
    { "xterm-256color", "(:slant normal)", false },
    { "xterm-256color", "(:inverse-video nil)", false },
    { "xterm-256color", "(:weight bold :height 120)", false },
    { "tmux-256color", "(:underline t)", true },
    { "tmux-256color", "(:underline (:style dots))", true },
    { "tmux-256color", "(:underline \"red\")", true },
    { "vt100", "(:slant italic)", false },
    { "vt100", "(:foreground \"red\")", false },
    { "vt100", "(:weight bold)", true },
  };
  const char *opened = nullptr;
  for (const support_case &c : cases)
    {
      if (!opened || std::string (opened) != c.type)
        {
          if (opened)
            TearDown ();
          open (c.type);
          opened = c.type;
        }
      EXPECT_EQ (supports (c.attrs), c.expected) << c.type << " " << c.attrs;
    }
}

// A display that no frame shows is an error; batch runs support nothing.
TEST (FaceSupport, BatchAndUnknownDisplays)
{
  EXPECT_TRUE (NILP (eval_string ("(display-supports-face-attributes-p '(:weight bold))")));
  bool saved = noninteractive_flag;
  noninteractive_flag = false;
  lisp_value err = catch_signal ([&] {
    Fdisplay_supports_face_attributes_p (Qnil, build_string ("no-such-display:0"));
  });
  noninteractive_flag = saved;
  EXPECT_EQ (bytes_of (Fprin1_to_string (err, Qnil, Qnil)), "(wrong-type-argument frame-live-p nil)");
}

} // namespace
