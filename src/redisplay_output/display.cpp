// Display primitives that Lisp calls directly (the bell, the change
// detector of frames and buffers, a window's cursor), the display
// variables, and display start-up.

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "redisplay_output/display.h"
#include "display_layout/glyph_matrix.h"
#include "buffers/buffer.h"
#include "frames_windows/window.h"
#include "lisp_objects/startup_state.h"
#include "portability/file_ops.h"
#include "command_loop/keyboard.h"
#include "command_loop/tolva_options.h"
#include "os_services/fileio.h"
#include "os_services/sysdep.h"
#include "lisp_objects/pdumper.h"
#include "terminals/terminal.h"
#include "terminals/term.h"

// The state of `frame-or-buffer-changed-p' called without a variable.
static lisp_value frame_and_buffer_state;

// The initial length of that state, before any frame or buffer is seen.
constexpr ptrdiff_t FRAME_AND_BUFFER_STATE_INITIAL = 20;
// Room kept beyond what the state needs, so that it is not remade at
// every new buffer.
constexpr ptrdiff_t FRAME_AND_BUFFER_STATE_SLACK = 20;

// ---- The bell ----

// Ring the bell; unless CONTINUE_MACRO, an executing keyboard macro stops.
static void
ding_1 (bool continue_macro)
{
  if (noninteractive_flag)
    {
      fputc ('\a', stdout);
      flush_stream (stdout);
      return;
    }
  if (!continue_macro && !NILP (value_or_nil (Qexecuting_kbd_macro)))
    xsignal1 (Quser_error,
              build_string ("Keyboard macro terminated by a command ringing the bell"));
  ring_bell (XFRAME (selected_frame));
}

void
bitch_at_user (void)
{
  ding_1 (false);
}

DEFUN ("ding", Fding, Sding, 0, 1, 0,
       doc: /* Beep, or flash the screen.
Also, unless an argument is given,
terminate any keyboard macro currently executing.  */)
  (lisp_value arg)
{
  ding_1 (!NILP (arg));
  return Qnil;
}

// ---- Frames and buffers changed ----

// Whether STATE records the present frames (each with its name) and the
// listed buffers (each with its read-only flag and modified state).
static bool
frame_and_buffer_state_matches (lisp_value state)
{
  if (!VECTORP (state))
    return false;
  ptrdiff_t size = ASIZE (state), idx = 0;
  auto next_is = [&] (lisp_value v) {
    return idx < size && EQ (AREF (state, idx++), v);
  };
  for (lisp_value tail = Vframe_list; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value frame = XCAR (tail);
      if (!next_is (frame) || !next_is (XFRAME (frame)->name))
        return false;
    }
  for (lisp_value tail = Vbuffer_alist; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value buf = XCDR (XCAR (tail));
      buffer *b = XBUFFER (buf);
      if (!BUFFER_LIVE_P (b) || SREF (b->name, 0) == ' ')
        continue;
      if (!next_is (buf) || !next_is (b->read_only) || !next_is (Fbuffer_modified_p (buf)))
        return false;
    }
  // A lambda marks the end: a buffer deleted at the end of the list shows
  // as a recorded entry in its place.
  return idx < size && EQ (AREF (state, idx), Qlambda);
}

DEFUN ("frame-or-buffer-changed-p", Fframe_or_buffer_changed_p,
       Sframe_or_buffer_changed_p, 0, 1, 0,
       doc: /* Return non-nil if the frame and buffer state appears to have changed.
VARIABLE is a variable name whose value is either nil or a state vector
that will be updated to contain all frames and buffers,
aside from buffers whose names start with space,
along with the buffers' read-only and modified flags.  This allows a fast
check to see whether buffer menus might need to be recomputed.
If this function returns non-nil, it updates the internal vector to reflect
the current state.

If VARIABLE is nil, an internal variable is used.  Users should not
pass nil for VARIABLE.  */)
  (lisp_value variable)
{
  lisp_value state;
  if (!NILP (variable))
    {
      CHECK_SYMBOL (variable);
      state = Fsymbol_value (variable);
    }
  else
    state = frame_and_buffer_state;
  if (frame_and_buffer_state_matches (state))
    return Qnil;

  ptrdiff_t n = 1;
  for (lisp_value tail = Vframe_list; CONSP (tail); tail = XCDR (tail))
    n += 2;
  for (lisp_value tail = Vbuffer_alist; CONSP (tail); tail = XCDR (tail))
    if (BUFFER_LIVE_P (XBUFFER (XCDR (XCAR (tail)))))
      n += 3;
  if (!VECTORP (state) || n > ASIZE (state) || n + FRAME_AND_BUFFER_STATE_SLACK < ASIZE (state) / 2)
    {
      state = make_vector (n + FRAME_AND_BUFFER_STATE_SLACK, Qlambda);
      if (!NILP (variable))
        Fset (variable, state);
      else
        frame_and_buffer_state = state;
    }
  ptrdiff_t idx = 0;
  for (lisp_value tail = Vframe_list; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value frame = XCAR (tail);
      ASET (state, idx++, frame);
      ASET (state, idx++, XFRAME (frame)->name);
    }
  for (lisp_value tail = Vbuffer_alist; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value buf = XCDR (XCAR (tail));
      buffer *b = XBUFFER (buf);
      if (!BUFFER_LIVE_P (b) || SREF (b->name, 0) == ' ')
        continue;
      ASET (state, idx++, buf);
      ASET (state, idx++, b->read_only);
      ASET (state, idx++, Fbuffer_modified_p (buf));
    }
  eassert (idx < ASIZE (state));
  for (; idx < ASIZE (state); idx++)
    ASET (state, idx, Qlambda);
  return Qt;
}

// ---- A window's cursor ----

DEFUN ("internal-show-cursor", Finternal_show_cursor, Sinternal_show_cursor, 2, 2, 0,
       doc: /* Set the cursor-visibility flag of WINDOW to SHOW.
WINDOW nil means use the selected window.  SHOW non-nil means
show a cursor in WINDOW in the next redisplay.  SHOW nil means
don't show a cursor.  */)
  (lisp_value window, lisp_value show)
{
  decode_live_window (window)->cursor_off_p = NILP (show);
  return Qnil;
}

DEFUN ("internal-show-cursor-p", Finternal_show_cursor_p, Sinternal_show_cursor_p, 0, 1, 0,
       doc: /* Value is non-nil if next redisplay will display a cursor in WINDOW.
WINDOW nil or omitted means report on the selected window.  */)
  (lisp_value window)
{
  return decode_live_window (window)->cursor_off_p ? Qnil : Qt;
}

// ---- Redrawing and raw output ----

DEFUN ("redraw-frame", Fredraw_frame, Sredraw_frame, 0, 1, 0,
       doc: /* Clear frame FRAME and output again what is supposed to appear on it.
If FRAME is omitted or nil, the selected frame is used.  */)
  (lisp_value frame)
{
  redraw_frame (decode_live_frame (frame));
  return Qnil;
}

DEFUN ("redraw-display", Fredraw_display, Sredraw_display, 0, 0, "",
       doc: /* Clear and redisplay all visible frames.  */)
  (void)
{
  for (lisp_value tail = Vframe_list; CONSP (tail); tail = XCDR (tail))
    if (XFRAME (XCAR (tail))->visible)
      redraw_frame (XFRAME (XCAR (tail)));
  return Qnil;
}

DEFUN ("open-termscript", Fopen_termscript, Sopen_termscript, 1, 1, "FOpen termscript file: ",
       doc: /* Start writing all terminal output to FILE as well as the terminal.
FILE = nil means just close any termscript file currently open.  */)
  (lisp_value file)
{
  struct frame *f = decode_live_frame (Qnil);
  tty_display *caps = frame_tty_display (f);
  if (!caps)
    error ("Current frame is not on a tty device");
  if (caps->termscript)
    {
      block_input ();
      fclose (caps->termscript);
      caps->termscript = nullptr;
      unblock_input ();
    }
  if (!NILP (file))
    {
      file = Fexpand_file_name (file, Qnil);
      lisp_value encoded = encode_file_name (file);
      FILE *script = tolva_fopen (SSDATA (encoded), "w");
      if (!script)
        report_file_error ("Opening termscript", file);
      caps->termscript = script;
    }
  return Qnil;
}

// Write the bytes of STRING to OUT and flush, SIGIO off around it.
static void
write_raw_string (FILE *out, lisp_value string)
{
  unrequest_sigio ();
  fwrite (SDATA (string), 1, SBYTES (string), out);
  fflush (out);
  request_sigio ();
}

DEFUN ("send-string-to-terminal", Fsend_string_to_terminal, Ssend_string_to_terminal, 1, 2, 0,
       doc: /* Send STRING to the terminal without alteration.
Control characters in STRING will have terminal-dependent effects.

Optional parameter TERMINAL specifies the tty terminal device to use.
It may be a terminal object, a frame, or nil for the terminal used by
the currently selected frame.  In batch mode, STRING is sent to stdout
when TERMINAL is nil.  */)
  (lisp_value string, lisp_value terminal)
{
  CHECK_STRING (string);
  struct terminal *t = decode_live_terminal (terminal);
  FILE *out;
  tty_display *caps = nullptr;
  if (t->type == output_initial)
    out = stdout;
  else if (t->type == output_termcap)
    {
      caps = static_cast<tty_display *> (t->display);
      out = caps ? caps->output : nullptr;
      if (!out)
        error ("Terminal is currently suspended");
    }
  else
    error ("Device %d is not a termcap terminal device", t->id);
  block_input ();
  if (caps && caps->termscript)
    {
      fwrite (SDATA (string), 1, SBYTES (string), caps->termscript);
      fflush (caps->termscript);
    }
  write_raw_string (out, string);
  unblock_input ();
  return Qnil;
}

// ---- Start-up ----

// Move the initial frame onto the controlling terminal, of type TERM.
static void
open_initial_tty (void)
{
  terminal *t = init_tty (nullptr, getenv ("TERM"), true);
  struct frame *f = XFRAME (selected_frame);
  if (f->output_method != output_initial)
    tolva_abort ();
  terminal *old = frame_terminal (f);
  f->output_method = t->type;
  f->terminal = make_lisp_terminal (t);
  t->frame_count++;
  tty_display *tty = static_cast<tty_display *> (t->display);
  tty_set_top_frame (t, selected_frame);

  // The size is tested before anything is allocated for it: a device may
  // claim any size, and a frame's glyphs grow with columns times lines.
  int width = tty->Wcm->cols, height = tty->Wcm->rows;
  int cells;
  if (__builtin_mul_overflow (width + 2, height, &cells))
    fatal ("screen size %dx%d too big", width, height);
  change_frame_size (f, width, height, false, false, true);
  adjust_frame_glyphs (f);

  if (--old->frame_count == 0 && old->delete_terminal_hook)
    delete_terminal (old);

  Fmodify_frame_parameters (
    selected_frame,
    list2 (Fcons (Qtty_type, build_string (tty->type)),
           Fcons (Qtty, tty->name ? build_string (tty->name) : Qnil)));
  calculate_costs (f);
  if ((gflags & GFLAG_DUMPED) && NILP (Vinitial_window_system)
      && !NILP (Ffboundp (Qtty_set_up_initial_frame_faces)))
    call0 (Qtty_set_up_initial_frame_faces);
}

void
init_display (void)
{
  // Faces of the initial frame: a dump holds none of the run's.
  auto set_up_dumped_faces = [] {
    if ((gflags & GFLAG_DUMPED) && !NILP (Ffboundp (Qtty_set_up_initial_frame_faces)))
      call0 (Qtty_set_up_initial_frame_faces);
  };
  if (noninteractive_flag)
    {
      set_up_dumped_faces ();
      return;
    }
  inverse_video = false;
  cursor_in_echo_area = false;
  Vinitial_window_system = Qnil;
  if (!will_dump_p ())
    {
      struct sigaction action;
      tolva_sigaction_init (&action, deliver_window_change_signal);
      sigaction (SIGWINCH, &action, nullptr);
    }
  // A daemon opens its terminals later, for its clients.
  if (daemon_type != 0)
    {
      set_up_dumped_faces ();
      return;
    }
  // A run started on an X display goes there; the first frame is made
  // later, once the display is open.
  const char *display = getenv ("DISPLAY");
  if (!inhibit_window_system && !will_dump_p () && display && *display)
    {
      Vinitial_window_system = Qns;
      return;
    }
  if (!isatty (STDIN_FILENO))
    fatal ("standard input is not a tty");
  if (!getenv ("TERM"))
    {
      fputs (inhibit_window_system ? "Please set the environment variable TERM; see 'tset'.\n"
                                   : "Please set the environment variable DISPLAY or TERM; "
                                     "see 'tset'.\n",
             stderr);
      exit (1);
    }
  open_initial_tty ();
}

// Every run from a dump starts on no window system until one opens.
static void
syms_of_display_for_pdumper (void)
{
  Vinitial_window_system = Qnil;
}

void
syms_of_display (void)
{
  DEFSYM (Qexecuting_kbd_macro, "executing-kbd-macro");
  DEFSYM (Quser_error, "user-error");
  DEFSYM (Qlambda, "lambda");
  DEFSYM (Qtty_set_up_initial_frame_faces, "tty-set-up-initial-frame-faces");

  defsubr (&Sding);
  defsubr (&Sredraw_frame);
  defsubr (&Sredraw_display);
  defsubr (&Sopen_termscript);
  defsubr (&Ssend_string_to_terminal);
  defsubr (&Sframe_or_buffer_changed_p);
  defsubr (&Sinternal_show_cursor);
  defsubr (&Sinternal_show_cursor_p);

  frame_and_buffer_state = make_vector (FRAME_AND_BUFFER_STATE_INITIAL, Qlambda);
  staticpro (&frame_and_buffer_state);

  DEFVAR_INT ("baud-rate", baud_rate,
              doc: /* The output baud rate of the terminal.
On most systems, changing this value will affect the amount of padding
and the other strategic decisions made during redisplay.  */);
  baud_rate = 38400;
  DEFVAR_BOOL ("inverse-video", inverse_video,
               doc: /* Non-nil means invert the entire frame display.
This means everything is in inverse video which otherwise would not be.  */);
  inverse_video = false;
  DEFVAR_BOOL ("visible-bell", visible_bell,
               doc: /* Non-nil means try to flash the frame to represent a bell.  */);
  visible_bell = false;
  DEFVAR_BOOL ("no-redraw-on-reenter", no_redraw_on_reenter,
               doc: /* Non-nil means no need to redraw entire frame after suspending.
A non-nil value is useful if the terminal can automatically preserve
Tolva's frame display when you reenter Tolva.
It is up to you to set this variable if your terminal can do that.  */);
  no_redraw_on_reenter = false;
  DEFVAR_LISP ("initial-window-system", Vinitial_window_system,
               doc: /* Name of the window system that Tolva uses for the first frame.
The value is a symbol, or nil for a text terminal.  */);
  Vinitial_window_system = Qnil;
  DEFVAR_BOOL ("cursor-in-echo-area", cursor_in_echo_area,
               doc: /* Non-nil means put cursor in minibuffer, at end of any message there.  */);
  cursor_in_echo_area = false;
  DEFVAR_BOOL ("mouse-prefer-closest-glyph", mouse_prefer_closest_glyph,
               doc: /* Non-nil means mouse click position is taken from glyph closest to click.  */);
  mouse_prefer_closest_glyph = false;
  DEFVAR_LISP ("glyph-table", Vglyph_table,
               doc: /* Table defining how to output a glyph code to the frame.
If not nil, this is a vector indexed by glyph code to define the glyph.
Each element can be a string, which says how to output that glyph,
or nil, which says to output it as a single character.  */);
  Vglyph_table = Qnil;
  DEFVAR_LISP ("standard-display-table", Vstandard_display_table,
               doc: /* Display table to use for buffers that specify none.
It is also used for standard output and error streams.  */);
  Vstandard_display_table = Qnil;
  DEFVAR_BOOL ("redisplay-dont-pause", redisplay_dont_pause,
               doc: /* Nil means display update is paused when input is detected.  */);
  redisplay_dont_pause = true;
  DEFVAR_LISP ("x-show-tooltip-timeout", Vx_show_tooltip_timeout,
               doc: /* The default timeout (in seconds) for `x-show-tip'.  */);
  Vx_show_tooltip_timeout = make_fixnum (5);
  DEFVAR_LISP ("tab-bar-position", Vtab_bar_position,
               doc: /* Specify on which side from the tool bar the tab bar shall be.
Possible values are `t' (below the tool bar), `nil' (above the tool bar).  */);
  Vtab_bar_position = Qnil;

  pdumper_do_now_and_after_load_impl (syms_of_display_for_pdumper);
}
