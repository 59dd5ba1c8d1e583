// Text terminals on a pseudo-terminal: what opening, suspending, moving
// the cursor, writing glyphs and switching faces send to the device, and
// the keys read from it.  The expected bytes come from tput.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <stdio_ext.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

#include "command_loop/keyboard_modifiers.h"
#include "command_loop/keyboard_ring.h"
#include "display_layout/glyph_matrix.h"
#include "faces_fonts/composite.h"
#include "faces_fonts/composite_internal.h"
#include "faces_fonts/face.h"
#include "frames_windows/window.h"
#include "lisp_test.h"
#include "pty_frame.h"
#include "terminals/terminal.h"
#include "terminals/term.h"
#include "terminals/term_input.h"

namespace {

// What `tput -T TYPE ARGS' prints.
std::string
tty_tput (const char *type, const std::string &args)
{
  std::string command = std::string ("tput -T ") + type + " " + args;
  FILE *p = popen (command.c_str (), "r");
  std::string out;
  char buf[256];
  size_t n;
  while ((n = fread (buf, 1, sizeof buf, p)) > 0)
    out.append (buf, n);
  pclose (p);
  return out;
}

// A text terminal of TYPE opened on the slave of a fresh 80x24 pty, with
// a frame on it; the test reads what it sends from the master.
class TtyOnPty : public ::testing::Test
{
protected:
  int master = -1;
  terminal *term = nullptr;
  tty_display *tty = nullptr;
  lisp_value frame = Qnil;
  struct frame *f = nullptr;
  bool saved_noninteractive = false;
  bool library_faces = false;   // the frame's faces are its own, not a test's
  std::string opened;           // what opening sent

  void
  open (const char *type, int rows = 24)
  {
    saved_noninteractive = noninteractive_flag;
    noninteractive_flag = false;
    int slave;
    struct winsize size = {};
    size.ws_row = rows;
    size.ws_col = 80;
    ASSERT_EQ (openpty (&master, &slave, nullptr, nullptr, &size), 0);
    fcntl (master, F_SETFL, fcntl (master, F_GETFL) | O_NONBLOCK);
    std::string name = ttyname (slave);
    close (slave);
    term = init_tty (name.c_str (), type, false);
    tty = static_cast<tty_display *> (term->display);
    frame = make_frame (true);
    f = XFRAME (frame);
    f->terminal = make_lisp_terminal (term);
    term->frame_count++;
    f->output_method = output_termcap;
    f->visible = 1;
    f->total_cols = 80;
    f->total_lines = rows;
    Vframe_list = Fcons (frame, Vframe_list);
    tty_set_top_frame (term, frame);
    calculate_costs (f);
    opened = output ();
  }

  void
  TearDown () override
  {
    if (library_faces)
      free_frame_faces (f);
    f->face_cache = nullptr;
    if (term && TERMINAL_LIVE_P (term))
      Fdelete_terminal (make_lisp_terminal (term), Qt);
    if (master >= 0)
      close (master);
    noninteractive_flag = saved_noninteractive;
  }

  // Everything sent since the last call.
  std::string
  output ()
  {
    if (tty->output)
      fflush (tty->output);
    std::string out;
    char buf[4096];
    for (;;)
      {
        struct pollfd p = { master, POLLIN, 0 };
        if (poll (&p, 1, 100) <= 0)
          break;
        ssize_t n = read (master, buf, sizeof buf);
        if (n <= 0)
          break;
        out.append (buf, n);
      }
    return out;
  }

  std::string
  tput (const std::string &args)
  {
    return tty_tput (tty->type, args);
  }

  // The termcap form of "all attributes off", as the entries read through
  // the termcap calls give it: without the character-set switch.
  static std::string sgr0 () { return "\033[0m"; }

  // Give the frame the faces a text terminal's first frame gets: the
  // library's face definitions, set up by its own Lisp for this frame.
  void
  set_up_library_faces ()
  {
    static bool loaded = false;
    if (!loaded)
      {
        for (const char *file : { "lisp/subr.tl", "lisp/faces.tl", "lisp/tty-colors.tl" })
          Fload (build_string (file), Qnil, Qt, Qt, Qt);
        loaded = true;
      }
    lisp_value saved = selected_frame;
    selected_frame = frame;
    init_frame_faces (f);
    library_faces = true;
    lisp_value err = catch_signal ([] { call0 (intern ("tty-set-up-initial-frame-faces")); });
    selected_frame = saved;
    ASSERT_TRUE (NILP (err));
  }

  // The id of the face the text property value PROP (Lisp text) gives.
  int
  face_of (const char *prop)
  {
    return compute_char_face (f, 'a', XCAR (Fread_from_string (build_string (prop), Qnil, Qnil)));
  }

  // Put the cursor at (0, 0), hidden, as a glyph write leaves it.
  void
  home_hidden ()
  {
    cursor_to (f, 0, 0);
    tty_hide_cursor (tty);
    output ();
  }
};

// Glyphs showing TEXT (one per byte) in FACE.
std::vector<glyph>
tty_glyphs (const std::string &text, int face = 0)
{
  std::vector<glyph> g (text.size ());
  for (size_t i = 0; i < text.size (); i++)
    {
      g[i].type = CHAR_GLYPH;
      g[i].u.ch = (unsigned char) text[i];
      g[i].face_id = face;
    }
  return g;
}

TEST_F (TtyOnPty, OpeningTakesOverAndSuspendingGivesBack)
{
  open ("xterm-256color");
  EXPECT_EQ (opened, tput ("smcup") + tput ("cvvis") + tput ("smkx"));
  EXPECT_EQ (tty->colors, 256);
  EXPECT_EQ (tty->meta_key, 1);

  Fsuspend_tty (make_lisp_terminal (term));
  std::string expected = tput ("cup 23 0") + tput ("el") + tput ("rmkx") + tput ("cnorm")
                         + tput ("rmcup") + tput ("op") + "\r";
  EXPECT_EQ (output (), expected);
  EXPECT_EQ (tty->input, nullptr);
  EXPECT_EQ (term->write_glyphs_hook, nullptr);
  EXPECT_EQ (f->visible, 0);
  // Suspended twice: nothing more is sent.
  Fsuspend_tty (make_lisp_terminal (term));
  EXPECT_EQ (output (), "");

  Fresume_tty (make_lisp_terminal (term));
  EXPECT_EQ (output (), opened);
  EXPECT_NE (term->write_glyphs_hook, nullptr);
  EXPECT_EQ (f->visible, 1);
}

TEST_F (TtyOnPty, TypedBytesBecomeKeysWithMeta)
{
  open ("xterm-256color");
  kbd_buffer_consume_all ([] (const input_event *) {});
  ASSERT_EQ (write (master, "a\xe1", 2), 2);
  struct pollfd p = { fileno (tty->input), POLLIN, 0 };
  ASSERT_EQ (poll (&p, 1, 2000), 1);
  input_event hold;
  init_input_event (&hold);
  EXPECT_EQ (tty_read_avail_input (term, &hold), 2);
  static std::vector<std::pair<unsigned, unsigned>> seen;
  seen.clear ();
  kbd_buffer_consume_all ([] (const input_event *e) { seen.push_back ({ e->code, e->modifiers }); });
  std::vector<std::pair<unsigned, unsigned>> want = { { 97, 0 }, { 97, unsigned (meta_modifier) } };
  EXPECT_EQ (seen, want);
}

TEST_F (TtyOnPty, CursorTakesTheCheapestWay)
{
  open ("xterm-256color");
  struct step
  {
    int row, col;
    std::string bytes;
  };
  const step steps[] = {
    { 5, 10, tput ("cup 5 10") }, { 5, 2, tput ("cup 5 2") }, { 5, 0, "\r" },
    { 5, 17, "\t\t" + tput ("cuf1") }, { 6, 17, "\n" }, { 2, 17, tput ("vpa 2") },
    { 2, 15, "\b\b" },
  };
  for (const step &s : steps)
    {
      cursor_to (f, s.row, s.col);
      EXPECT_EQ (output (), s.bytes) << "to " << s.row << "," << s.col;
    }
  // The insertion and deletion cost vector: 2 x 80 + 1 elements around a
  // zero middle, multi-character capabilities costing the same for any
  // count.
  EXPECT_EQ (max_frame_cols, 80);
  EXPECT_EQ (char_ins_del_vector[80], 0);
  EXPECT_GT (char_ins_del_vector[81], 0);
  EXPECT_EQ (char_ins_del_vector[81], char_ins_del_vector[160]);
  EXPECT_EQ (char_ins_del_vector[79], char_ins_del_vector[0]);
}

TEST_F (TtyOnPty, LinesAndCharacters)
{
  open ("xterm-256color");
  cursor_to (f, 23, 0);
  output ();
  std::vector<glyph> row = tty_glyphs (std::string (80, 'x'));
  write_glyphs (f, row.data (), 80);
  std::string written = output ();
  // The last cell of the last line is left alone: it would scroll.
  EXPECT_EQ (std::count (written.begin (), written.end (), 'x'), 79);

  cursor_to (f, 3, 5);
  output ();
  clear_end_of_line (f, 80);
  EXPECT_EQ (output (), tput ("el"));
  cursor_to (f, 2, 0);
  output ();
  ins_del_lines (f, 2, -3);
  EXPECT_EQ (output (), tput ("dl 3"));
  insert_glyphs (f, nullptr, 2);
  EXPECT_EQ (output (), tput ("ich 2"));
  delete_glyphs (f, 3);
  EXPECT_EQ (output (), tput ("dch 3"));
}

// A terminal type with cursor addressing and a scroll region but no line
// insertion or deletion, compiled into a private terminfo directory.
std::string
tty_private_entries ()
{
  static std::string dir;
  if (!dir.empty ())
    return dir;
  char tmpl[] = "/tmp/tty_test_XXXXXX";
  dir = mkdtemp (tmpl);
  std::string src = dir + "/entries.src";
  FILE *out = fopen (src.c_str (), "w");
  fputs ("t-noil|no line insertion,\n"
         "\tam, cols#80, lines#24,\n"
         "\tcup=\\E[%i%p1%d;%p2%dH, csr=\\E[%i%p1%d;%p2%dr, ind=^J, ri=\\EM,\n"
         "\tcr=\\r, cud1=^J,\n"
         "t-8col|eight colours without bold,\n"
         "\tcolors#8, ncv#32, cols#80, lines#24,\n"
         "\tcup=\\E[%i%p1%d;%p2%dH, bold=\\E[1m, sgr0=\\E[0m, op=\\E[39;49m,\n"
         "\tsetaf=\\E[3%p1%dm, setab=\\E[4%p1%dm,\n",
         out);
  fclose (out);
  std::string command = "tic -o " + dir + " " + src + " 2>/dev/null";
  EXPECT_EQ (system (command.c_str ()), 0);
  setenv ("TERMINFO", dir.c_str (), 1);
  return dir;
}

TEST_F (TtyOnPty, ScrollRegionStandsInForLineDeletion)
{
  tty_private_entries ();
  open ("t-noil");
  output ();
  ins_del_lines (f, 2, -3);
  EXPECT_EQ (output (), "\033[3;24r\033[24;1H\n\n\n\033[1;24r");
}

// The region in force is not sent again (sending it would also lose the
// cursor's place); a changed one, or the whole screen back, is.
TEST_F (TtyOnPty, OnlyAChangedScrollRegionIsSent)
{
  open ("xterm-256color");
  output ();
  set_terminal_window (f, 10);
  EXPECT_EQ (output (), tput ("csr 0 9"));
  set_terminal_window (f, 10);
  EXPECT_EQ (output (), "");
  set_terminal_window (f, 0);
  EXPECT_EQ (output (), tput ("csr 0 23"));
  cursor_to (f, 5, 0);
  output ();
  set_terminal_window (f, 0);
  ins_del_lines (f, 5, -2);
  EXPECT_EQ (output (), tput ("dl 2"));
  // One line too goes out with the counted string when there is one.
  ins_del_lines (f, 5, 1);
  EXPECT_EQ (output (), tput ("il 1"));
  ins_del_lines (f, 5, -1);
  EXPECT_EQ (output (), tput ("dl 1"));
}

TEST_F (TtyOnPty, GlyphsInTheTerminalCoding)
{
  open ("xterm-256color");
  Fset_terminal_coding_system_internal (intern ("us-ascii"), make_lisp_terminal (term));
  home_hidden ();

  // Unencodable: one question mark per column.
  std::vector<glyph> g = tty_glyphs ("a");
  g[0].u.ch = 0xE9;
  write_glyphs (f, g.data (), 1);
  EXPECT_EQ (output (), "?");
  std::vector<glyph> wide = tty_glyphs ("..");
  wide[0].u.ch = 0x4E00;
  wide[1].u.ch = 0x4E00;
  wide[1].padding_p = true;
  write_glyphs (f, wide.data (), 2);
  EXPECT_EQ (output (), "??");

  // A glyph-table string stands for its character in face 0 only, and
  // goes out whole however long it is.
  lisp_value table = make_vector (256, Qnil);
  ASET (table, 65, build_string ("xyz"));
  ASET (table, 66, build_string (std::string (100, 'L').c_str ()));
  Vglyph_table = table;
  g = tty_glyphs ("A");
  write_glyphs (f, g.data (), 1);
  EXPECT_EQ (output (), "xyz");
  g = tty_glyphs ("A", 1);
  write_glyphs (f, g.data (), 1);
  EXPECT_EQ (output (), "A");
  g = tty_glyphs ("BB");
  write_glyphs (f, g.data (), 2);
  EXPECT_EQ (output (), std::string (200, 'L'));
  Vglyph_table = Qnil;
}

// Runs of plain ASCII, alone or mixed with other characters, come out the
// same whichever way the coding takes them.
TEST_F (TtyOnPty, AsciiRunsThroughEachKindOfCoding)
{
  open ("xterm-256color");
  struct coding_case
  {
    const char *coding;
    std::vector<int> chars;
    std::string bytes;
  };
  const coding_case cases[] = {
    { "utf-8", { 'a', ' ', '~' }, "a ~" },
    { "utf-8", { 'a', 0xE9, 'b' }, "a\xC3\xA9" "b" },
    { "us-ascii", { 'q', 0x4E00 }, "q?" },
    { "utf-8-with-signature", { 'o', 'k' }, "\xEF\xBB\xBFok" },
    { "utf-16be", { 'h' }, std::string ("\0h", 2) },
  };
  for (const coding_case &c : cases)
    {
      Fset_terminal_coding_system_internal (intern (c.coding), make_lisp_terminal (term));
      home_hidden ();
      std::vector<glyph> g = tty_glyphs (std::string (c.chars.size (), ' '));
      for (size_t i = 0; i < c.chars.size (); i++)
        g[i].u.ch = c.chars[i];
      write_glyphs (f, g.data (), int (g.size ()));
      EXPECT_EQ (output (), c.bytes) << c.coding;
    }
  // A translation table for encoding reaches ASCII too.
  eval_string ("(progn (put 'translation-table 'char-table-extra-slots 2)"
               " (setq standard-translation-table-for-encode"
               " (make-char-table 'translation-table))"
               " (aset standard-translation-table-for-encode ?a ?z))");
  Fset_terminal_coding_system_internal (intern ("utf-8"), make_lisp_terminal (term));
  home_hidden ();
  std::vector<glyph> g = tty_glyphs ("aa");
  write_glyphs (f, g.data (), 2);
  eval_string ("(setq standard-translation-table-for-encode nil)");
  EXPECT_EQ (output (), "zz");
}

// Remembered expansions: the same for the same parameters, their own for
// others, and a string whose expansion carries state is expanded anew.
TEST_F (TtyOnPty, ExpansionsRememberedOnlyWhenStateless)
{
  open ("xterm-256color");
  const char *cup = tty->Wcm->abs;
  ASSERT_NE (cup, nullptr);
  struct expand_case
  {
    int col, row;
    std::string bytes;
  };
  const expand_case cases[] = {
    { 10, 5, tput ("cup 5 10") }, { 2, 5, tput ("cup 5 2") }, { 10, 5, tput ("cup 5 10") },
    { 0, 0, tput ("cup 0 0") },
  };
  for (const expand_case &c : cases)
    EXPECT_EQ (cm_expand (tty, cup, true, c.col, c.row), c.bytes);
  EXPECT_EQ (cm_expand (tty, tty->TS_del_multi_lines, false, 3), tput ("dl 3"));
  EXPECT_EQ (cm_expand (tty, tty->TS_del_multi_lines, false, 1), tput ("dl 1"));
  // Each expansion shows the value the one before stored.
  static const char stateful[] = "<%gA%d%p1%PA>";
  cm_expand (tty, stateful, false, 2);
  EXPECT_STREQ (cm_expand (tty, stateful, false, 7), "<2>");
  EXPECT_STREQ (cm_expand (tty, stateful, false, 7), "<7>");
}

// Inside an update the cursor is hidden only when part of the update
// reaches the device before the end: otherwise the device sees the
// cursor nowhere but at its final place.
TEST_F (TtyOnPty, AnUpdateHidesTheCursorOnlyWhenItsOutputSplits)
{
  open ("xterm-256color");
  const std::string hide = tput ("civis"), show = tput ("cnorm") + tput ("cvvis");
  cursor_to (f, 0, 0);
  output ();
  std::vector<glyph> g = tty_glyphs ("abc");
  update_begin (f);
  cursor_to (f, 5, 10);
  write_glyphs (f, g.data (), 3);
  cursor_to (f, 0, 0);
  update_end (f);
  EXPECT_EQ (output (), tput ("cup 5 10") + "abc" + tput ("home"));
  EXPECT_FALSE (tty->cursor_hidden);

  // More than the stream holds: the cursor is hidden before the first
  // part goes out, and shown at the end.
  size_t room = __fbufsize (tty->output);
  ASSERT_GT (room, 0u);
  std::vector<glyph> line = tty_glyphs (std::string (79, 'x'));
  update_begin (f);
  for (int row = 0; row * 79 < int (room) + 200; row++)
    {
      cursor_to (f, row, 0);
      write_glyphs (f, line.data (), 79);
    }
  cursor_to (f, 0, 0);
  update_end (f);
  std::string out = output ();
  size_t at = out.find (hide);
  ASSERT_NE (at, std::string::npos) << out;
  EXPECT_LE (at + hide.size (), room);
  EXPECT_EQ (out.substr (out.size () - show.size ()), show);

  // A switched-off cursor stays hidden after glyphs were written.
  XWINDOW (f->selected_window)->cursor_off_p = true;
  update_begin (f);
  cursor_to (f, 5, 10);
  write_glyphs (f, g.data (), 3);
  update_end (f);
  XWINDOW (f->selected_window)->cursor_off_p = false;
  EXPECT_EQ (output (), tput ("cup 5 10") + "abc" + hide);
}

// A stream about to fill while a cursor motion goes out: the hiding
// sequence goes before the motion, never inside it.
TEST_F (TtyOnPty, CursorHiddenBeforeAMotionNotInsideIt)
{
  open ("xterm-256color");
  const std::string hide = tput ("civis");
  cursor_to (f, 0, 0);
  output ();
  size_t room = __fbufsize (tty->output);
  update_begin (f);
  std::vector<glyph> line = tty_glyphs (std::string (40, 'x'));
  int row = 0;
  // Rows of glyphs until a motion would reach past the stream's room.
  while (__fpending (tty->output) + 40 + 10 + hide.size () < room)
    {
      cursor_to (f, row, 0);
      write_glyphs (f, line.data (), 40);
      row = (row + 1) % 20;
    }
  size_t left = room - __fpending (tty->output) - hide.size ();
  std::vector<glyph> pad = tty_glyphs (std::string (left > 2 ? left - 2 : 0, 'x'));
  if (!pad.empty ())
    write_glyphs (f, pad.data (), int (pad.size ()));
  cursor_to (f, 22, 70);
  update_end (f);
  std::string out = output ();
  size_t at = out.find (hide);
  ASSERT_NE (at, std::string::npos);
  ASSERT_GT (at, 0u);
  EXPECT_EQ (out[at - 1], 'x') << out.substr (at - 10, 30);
}

// Every way bytes reach the device runs the hiding check: blanks clearing
// a line on a terminal without "el", the strings of `tty-mode-set-strings',
// a padded capability.  Each time the stream is nearly full when the
// bytes come, and the cursor must be hidden before the part that goes out.
TEST_F (TtyOnPty, EveryOutputPathHidesTheCursorBeforeASplit)
{
  open ("xterm-256color");
  const std::string hide = tput ("civis");
  const char *clr_line = tty->TS_clr_line;
  struct output_path
  {
    const char *name;
    std::function<void ()> write;
    std::string bytes;          // what the path sends
  };
  const std::string mode_string (30, 'm');
  call3 (intern ("set-terminal-parameter"), make_lisp_terminal (term),
         intern ("tty-mode-reset-strings"), list1 (build_string (mode_string.c_str ())));
  // The terminal's modes are reset last: they leave it for good.
  const output_path paths[] = {
    { "blanks", [&] { tty->TS_clr_line = nullptr; clear_end_of_line (f, 80); },
      std::string (70, ' ') },
    { "padded capability", [&] { cm_send (tty, "$<5>ab", 1); }, "ab" },
    { "mode strings", [&] { term->reset_terminal_modes_hook (term); }, mode_string },
  };
  for (const output_path &path : paths)
    {
      SCOPED_TRACE (path.name);
      cursor_to (f, 3, 0);
      tty_show_cursor (tty);
      output ();
      size_t room = __fbufsize (tty->output);
      update_begin (f);
      cursor_to (f, 3, 10);
      // Fill the stream to a few bytes short of the room the hiding
      // sequence needs.
      std::string fill (room - __fpending (tty->output) - hide.size () - 1, 'x');
      fwrite (fill.data (), 1, fill.size (), tty->output);
      path.write ();
      std::string out = output ();
      tty->TS_clr_line = clr_line;
      size_t at = out.find (hide);
      ASSERT_NE (at, std::string::npos);
      EXPECT_LE (at + hide.size (), room);
      EXPECT_NE (out.find (path.bytes, at), std::string::npos);
      update_end (f);
      output ();
    }
}

// A static composition over "ab" of string text, shown by COMPONENTS
// (Lisp text): its id.
ptrdiff_t
tty_composition_id (const char *components)
{
  lisp_value text = build_string ("ab");
  eval_string ("(defvar tty-test-string nil)");
  Fset (intern ("tty-test-string"), text);
  eval_string ((std::string ("(compose-string-internal tty-test-string 0 2 ") + components + ")")
                 .c_str ());
  lisp_value prop = eval_string ("(get-text-property 0 'composition tty-test-string)");
  return get_composition_id (0, 0, 2, prop, text);
}

TEST_F (TtyOnPty, CompositionsWriteTheirComponents)
{
  open ("xterm-256color");
  const struct
  {
    const char *coding, *components;
    std::string expected;
  } cases[] = {
    { "utf-8", "\"xy\"", "xy" },
    // TABs are left out; a zero-width component after one gets a space.
    { "utf-8", "\"\\t\\u0301q\"", " \u0301q" },
    { "us-ascii", "\"\\u00e9z\"", "?z" },
  };
  for (const auto &c : cases)
    {
      Fset_terminal_coding_system_internal (intern (c.coding), make_lisp_terminal (term));
      home_hidden ();
      ptrdiff_t id = tty_composition_id (c.components);
      ASSERT_GE (id, 0) << c.components;
      glyph g {};
      g.type = COMPOSITE_GLYPH;
      g.pixel_width = 1;
      g.u.cmp.id = unsigned (id);
      write_glyphs (f, &g, 1);
      EXPECT_EQ (output (), c.expected) << c.components;
    }
}

// A string in auto-composition-mode names the terminal type on which
// automatic composition stays off.
TEST_F (TtyOnPty, AutomaticCompositionOffByTerminalType)
{
  open ("xterm-256color");
  lisp_value saved_frame = selected_frame, saved_mode = Vauto_composition_mode;
  selected_frame = frame;
  const struct
  {
    lisp_value mode;
    bool active;
  } cases[] = {
    { build_string ("xterm-256color"), false },
    { build_string ("xterm"), true },
    { build_string ("xterm-256colors"), true },
    { Qt, true },
    { Qnil, false },
  };
  for (const auto &c : cases)
    {
      Vauto_composition_mode = c.mode;
      EXPECT_EQ (auto_composition_active_p (), c.active)
        << bytes_of (Fprin1_to_string (c.mode, Qnil, Qnil));
    }
  Vauto_composition_mode = saved_mode;
  selected_frame = saved_frame;
}

// The faces are realized from Lisp face properties on a frame set up by
// the library, as text with those properties would show.
TEST_F (TtyOnPty, FacesSwitchAttributesAndColours)
{
  open ("xterm-256color");
  set_up_library_faces ();
  const struct
  {
    const char *prop;
    std::string expected;
  } cases[] = {
    { "(:weight bold :foreground \"red\")",
      tput ("bold") + tput ("setaf 1") + "ab" + sgr0 () + tput ("op") },
    // "sgr0" ends standout too, and no colour was set: nothing follows it.
    { "(:inverse-video t)", tput ("smso") + "ab" + sgr0 () },
    { "(:foreground \"orange\")", tput ("setaf 214") + "ab" + tput ("op") },
    { "(:background \"blue\")", tput ("setab 4") + "ab" + tput ("op") },
    { "(:underline t)", tput ("smul") + "ab" + sgr0 () },
  };
  home_hidden ();
  for (const auto &c : cases)
    {
      std::vector<glyph> g = tty_glyphs ("ab", face_of (c.prop));
      write_glyphs (f, g.data (), 2);
      EXPECT_EQ (output (), c.expected) << c.prop;
    }
  // Standout is known to be off after "sgr0": the next inverse run turns
  // it on again rather than off.
  std::vector<glyph> inverse = tty_glyphs ("cd", face_of ("(:inverse-video t)"));
  write_glyphs (f, inverse.data (), 2);
  EXPECT_EQ (output (), tput ("smso") + "cd" + sgr0 ());

  // Colours switched off by the frame's colour mode: bold alone.
  f->param_alist = Fcons (Fcons (intern ("tty-color-mode"), make_fixnum (-1)), f->param_alist);
  lisp_value saved = selected_frame;
  selected_frame = frame;
  set_tty_color_mode (tty, f);
  selected_frame = saved;
  std::vector<glyph> g = tty_glyphs ("ab", face_of ("(:weight bold :foreground \"red\")"));
  write_glyphs (f, g.data (), 2);
  EXPECT_EQ (output (), tput ("bold") + "ab" + sgr0 ());
}

TEST_F (TtyOnPty, DirectColourFromTheEnvironment)
{
  setenv ("COLORTERM", "TrueColor", 1);
  open ("xterm-256color");
  unsetenv ("COLORTERM");
  EXPECT_EQ (tty->colors, 16777216);
  set_up_library_faces ();
  // Orange as 24-bit red, green and blue; the eight basic colours keep
  // their short form.
  home_hidden ();
  std::vector<glyph> g = tty_glyphs ("a", face_of ("(:foreground \"orange\")"));
  write_glyphs (f, g.data (), 1);
  EXPECT_EQ (output (), "\033[38;2;255;165;0ma" + tput ("op"));
  g = tty_glyphs ("a", face_of ("(:foreground \"red\")"));
  write_glyphs (f, g.data (), 1);
  EXPECT_EQ (output (), "\033[31ma" + tput ("op"));
}

TEST_F (TtyOnPty, ParametersExpandOnlyAsNumbers)
{
  open ("xterm-256color");
  char *ok = tparam ("\033[%p1%dm%%s", nullptr, 0, 5, 0, 0, 0);
  ASSERT_NE (ok, nullptr);
  EXPECT_STREQ (ok, "\033[5m%s");
  xfree (ok);
  // A string parameter would be read at the number's address: such a
  // capability counts as absent.
  EXPECT_EQ (tparam ("\033[%p1%sm", nullptr, 0, 5, 0, 0, 0), nullptr);
  EXPECT_EQ (tparam ("%p1%l", nullptr, 0, 5, 0, 0, 0), nullptr);
  EXPECT_EQ (tparam (nullptr, nullptr, 0, 5, 0, 0, 0), nullptr);
}

TEST_F (TtyOnPty, NoColourVideoDropsBold)
{
  tty_private_entries ();
  open ("t-8col");
  set_up_library_faces ();
  home_hidden ();
  std::vector<glyph> g = tty_glyphs ("ab", face_of ("(:weight bold :foreground \"red\")"));
  write_glyphs (f, g.data (), 2);
  // Bold may not go with colours here (bit 32); "me" still ends the face.
  EXPECT_EQ (output (), "\033[31mab\033[0m\033[39;49m");
}

TEST_F (TtyOnPty, StyledUnderline)
{
  open ("tmux-256color");
  set_up_library_faces ();
  home_hidden ();
  std::vector<glyph> g = tty_glyphs ("ab", face_of ("(:underline (:style wave))"));
  write_glyphs (f, g.data (), 2);
  EXPECT_EQ (output (), "\033[4:3mab" + sgr0 ());
}

TEST_F (TtyOnPty, RowRedrawnInTheMouseFace)
{
  open ("xterm-256color");
  set_up_library_faces ();
  tty->mouse_hl.face_id = face_of ("(:weight bold)");
  struct window *w = XWINDOW (f->root_window);
  w->top_line = w->left_col = w->left_margin_cols = 0;
  std::vector<glyph> glyphs = tty_glyphs ("abcdefgh");
  glyph_row row {};
  row.area_start[LEFT_MARGIN_AREA] = row.area_start[TEXT_AREA] = glyphs.data ();
  row.area_start[RIGHT_MARGIN_AREA] = row.area_start[LAST_AREA] = glyphs.data () + 8;
  row.area_used[TEXT_AREA] = 8;
  row.y = 3;
  const struct
  {
    int mode;
    std::string between;
  } cases[] = {
    { 3, tput ("bold") + "cdef" + sgr0 () },
    { 0, "cdef" },
    { 1, "" },
  };
  for (const auto &c : cases)
    {
      cursor_to (f, 0, 0);
      tty_hide_cursor (tty);
      output ();
      tty_draw_row_with_mouse_face (w, &row, 2, 6, c.mode);
      EXPECT_EQ (output (), tput ("cup 3 2") + c.between + tput ("home")) << "mode " << c.mode;
    }
}

} // namespace

// Bytes typed on the terminal, read back through read-event with the
// frame selected: the keyboard coding system turns byte sequences into
// characters, and the meta mode decides what the eighth bit means.
TEST_F (TtyOnPty, TypedBytesDecodeThroughTheKeyboardCoding)
{
  struct typed_case
  {
    const char *coding;
    int meta;
    std::string bytes;
    std::vector<intmax_t> events;
    bool inherit_input_method = true;
  };
  const typed_case cases[] = {
    // Two bytes, one character; what follows stays a key of its own.
    { "utf-8-unix", 2, "\xc3\xa9x", { 0xE9, 'x' } },
    { "utf-8-unix", 2, "\xe2\x82\xac", { 0x20AC } },
    // Meta mode `encoded': a decoded character of 128..255 is its low
    // seven bits with meta.
    { "utf-8-unix", 3, "\xc3\xa9", { 0x69 | intmax_t (meta_modifier) } },
    // With meta on, the terminal already made the eighth bit meta: no
    // decoding of such a key.
    { "utf-8-unix", 1, "a\xe1", { 'a', 'a' | intmax_t (meta_modifier) } },
    // A read that inherits no input method takes the bytes as they come.
    { "utf-8-unix", 2, "\xc3\xa9", { 0xC3, 0xA9 }, false },
  };
  open ("xterm-256color");
  lisp_value saved_frame = selected_frame;
  selected_frame = frame;
  define_library_coding_systems ();
  for (const typed_case &c : cases)
    {
      SCOPED_TRACE (std::string (c.coding) + " meta " + std::to_string (c.meta));
      tty->meta_key = c.meta;
      std::string set = std::string ("(set-keyboard-coding-system-internal '") + c.coding + ")";
      ASSERT_TRUE (NILP (catch_signal ([&] { eval_string (set.c_str ()); })));
      ASSERT_EQ (write (master, c.bytes.data (), c.bytes.size ()), ssize_t (c.bytes.size ()));
      std::vector<intmax_t> got;
      for (size_t i = 0; i < c.events.size (); i++)
        {
          // The wait notices the terminal's descriptor and reads it.
          lisp_value ev = eval_string (c.inherit_input_method ? "(read-event nil t 2)"
                                                              : "(read-event nil nil 2)");
          got.push_back (FIXNUMP (ev) ? XFIXNUM (ev) : -1);
        }
      EXPECT_EQ (got, c.events);
      EXPECT_TRUE (NILP (Vunread_command_events));
    }
  selected_frame = saved_frame;
}

// An xterm frame of 24 lines on a pseudo-terminal of its own, made as an
// interactive session makes it (faces realized, matrices sized); ERR is
// what making it signalled, nil on success.
static lisp_value
make_interactive_pty_frame (int *master, lisp_value *err)
{
  bool saved = noninteractive_flag;
  noninteractive_flag = false;
  lisp_value frame = make_pty_frame ("xterm", 24, master, err);
  noninteractive_flag = saved;
  return frame;
}

// A frame made on a terminal of its own has its faces realized and its
// glyph matrices sized, ready for the first screen update.
TEST (TtyFrames, NewFrameHasFacesAndMatrices)
{
  int master;
  lisp_value err;
  lisp_value frame = make_interactive_pty_frame (&master, &err);
  ASSERT_TRUE (NILP (err));
  struct frame *f = XFRAME (frame);
  EXPECT_NE (f->face_cache, nullptr);
  EXPECT_NE (f->current_matrix, nullptr);
  EXPECT_NE (f->desired_matrix, nullptr);
  Fdelete_terminal (f->terminal, Qt);
  close (master);
}

// A text frame's new size becomes its terminal's idea of the screen,
// unless the change is to the frame alone (INTERNAL-ONLY).
TEST (TtyFrames, FrameSizeReachesTheTerminalUnlessInternalOnly)
{
  int master;
  lisp_value err;
  lisp_value frame = make_interactive_pty_frame (&master, &err);
  ASSERT_TRUE (NILP (err));
  struct frame *f = XFRAME (frame);
  cm_state *screen = FRAME_TTY (f)->Wcm;
  ASSERT_EQ (screen->cols, 80);
  ASSERT_EQ (screen->rows, 24);
  int extra_rows = 24 - f->text_lines;

  Fset_frame_size (frame, make_fixnum (60), make_fixnum (20), Qnil);
  EXPECT_EQ (screen->cols, 60);
  EXPECT_EQ (screen->rows, 20 + extra_rows);

  Fset_frame_width (frame, make_fixnum (50), Qt, Qnil);
  Fset_frame_height (frame, make_fixnum (15), Qt, Qnil);
  EXPECT_EQ (f->text_cols, 50);
  EXPECT_EQ (f->text_lines, 15);
  EXPECT_EQ (screen->cols, 60);
  EXPECT_EQ (screen->rows, 20 + extra_rows);

  Fdelete_terminal (f->terminal, Qt);
  close (master);
}
