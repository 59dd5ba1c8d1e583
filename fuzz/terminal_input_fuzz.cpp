// libFuzzer target: bytes typed on a text terminal.  They are written to a
// pseudo-terminal whose other side is the terminal of a frame, come in
// through the terminal's read hook (tty_read_avail_input) as events, and
// are read as key sequences by `read-key-sequence-vector': the meta modes,
// the keyboard coding system's decoding, the quit character and the
// terminal's input-decode-map (its escape sequences) all see them.  The
// first byte picks the meta mode (all four) and the keyboard coding
// system; the rest is typed.  An event queued after the bytes ends the
// reading, so that a key sequence cut short never waits for more input.

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

#include "command_loop/input_event.h"
#include "command_loop/keyboard.h"
#include "command_loop/keyboard_ring.h"
#include "coding_systems/coding.h"
#include "frames_windows/window.h"
#include "lisp_objects/lisp.h"
#include "terminals/terminal.h"
#include "terminals/term.h"
#include "coding_fuzz.h"

// The keyboard coding systems tried: each kind of decoder the library
// defines, stateful ones (ISO-2022, UTF-16) among them.
static const char *const keyboard_codings[] = {
  "utf-8-unix", "raw-text", "iso-2022-jp", "euc-jp",
  "shift_jis", "big5", "utf-16be", "tolva-kesh",
};
constexpr unsigned n_keyboard_codings = sizeof keyboard_codings / sizeof keyboard_codings[0];

// The master side of the pseudo-terminal, the frame on its slave side and
// that frame's terminal.
static int master = -1;
static lisp_value frame;
static terminal *term;
static tty_display *tty;

// The symbol in the event that ends the reading of one input.
static lisp_value end_marker;

// Evaluate the Lisp form in TEXT.
static lisp_value
eval_text (const char *text)
{
  return Feval (XCAR (Fread_from_string (build_string (text), Qnil, Qnil)), Qt);
}

// The library the key maps and the special events need, a frame on a
// fresh pseudo-terminal (typed on as an xterm), and the binding of the
// event that ends each input.
static void
open_terminal_frame (void)
{
  for (const char *file : { "subr", "backquote", "simple", "keymap", "bindings" })
    Fload (build_string ((std::string ("lisp/") + file + ".tl").c_str ()), Qnil, Qt, Qt, Qt);
  fuzz_load_coding_systems ();
  if (!FRAMEP (selected_frame))
    make_initial_frame ();

  int slave;
  struct winsize size = {};
  size.ws_row = 24;
  size.ws_col = 80;
  if (openpty (&master, &slave, nullptr, nullptr, &size) != 0)
    abort ();
  fcntl (master, F_SETFL, fcntl (master, F_GETFL) | O_NONBLOCK);
  std::string name = ttyname (slave);
  close (slave);
  // The terminal takes the editor's modes (raw input) only in an
  // interactive run.
  noninteractive_flag = false;
  frame = Fmake_terminal_frame (list2 (Fcons (intern ("tty"), build_string (name.c_str ())),
                                       Fcons (intern ("tty-type"), build_string ("xterm"))));
  staticpro (&frame);
  Fselect_frame (frame, Qnil);
  term = XTERMINAL (XFRAME (frame)->terminal);
  tty = static_cast<tty_display *> (term->display);
  // The reads run as in batch: nothing is shown, echoed or auto-saved,
  // and nothing waits but for input.
  noninteractive_flag = true;
  Fset (intern ("inhibit-redisplay"), Qt);
  Fset (intern ("echo-keystrokes"), make_fixnum (0));

  end_marker = intern ("terminal-input-fuzz-end");
  eval_text ("(define-key special-event-map [config-changed-event]"
             " (function (lambda () (interactive) (throw 'terminal-input-fuzz-end t))))");
}

// Write the N bytes at BYTES to the terminal and read them in through its
// read hook, as the wait for input does when the terminal is readable.
static void
type_bytes (const uint8_t *bytes, size_t n)
{
  size_t written = 0, read_in = 0;
  int slave_fd = fileno (tty->input);
  while (read_in < n)
    {
      while (written < n)
        {
          ssize_t w = write (master, bytes + written, n - written);
          if (w <= 0)
            break;
          written += size_t (w);
        }
      input_event hold_quit;
      init_input_event (&hold_quit);
      int got = term->read_socket_hook (term, &hold_quit);
      // A quit keystroke acts once its batch is stored, as in gobble_input.
      if (hold_quit.kind != IEV_NONE)
        kbd_buffer_store_event (&hold_quit);
      if (got > 0)
        read_in += size_t (got);
      else
        {
          // The pseudo-terminal passes the bytes on a moment later.
          struct pollfd p = { slave_fd, POLLIN, 0 };
          if (poll (&p, 1, 1000) <= 0)
            return;
        }
    }
}

// Whether the event that ends the input is still to be read: queued, or
// put back among the unread events.
static bool
end_event_p (lisp_value ev)
{
  if (CONSP (ev) && (EQ (XCAR (ev), Qt) || EQ (XCAR (ev), intern ("no-record"))))
    ev = XCDR (ev);
  return CONSP (ev) && CONSP (XCDR (ev)) && EQ (XCAR (XCDR (ev)), end_marker);
}

static bool
queued_end_event_p (const input_event *e, int)
{
  return e->kind == IEV_CONFIG_CHANGED && EQ (e->arg, end_marker);
}

static bool
end_pending_p (void)
{
  for (lisp_value tail = Vunread_command_events; CONSP (tail); tail = XCDR (tail))
    if (end_event_p (XCAR (tail)))
      return true;
  return kbd_buffer_find_event (queued_end_event_p, 0) != nullptr;
}

static lisp_value
read_one_key_sequence (lisp_value)
{
  return Fread_key_sequence_vector (Qnil, Qnil, Qnil, Qnil, Qnil, Qnil);
}

static lisp_value
read_inside_catch (void)
{
  return internal_catch (end_marker, read_one_key_sequence, Qnil);
}

// Quits and errors end one key sequence, not the reading.
static lisp_value
key_sequence_failed (lisp_value)
{
  return Qnil;
}

static lisp_value
type_and_read (void)
{
  unsigned mode = input[0];
  tty->meta_key = int (mode & 3);
  Fset_keyboard_coding_system_internal (intern (keyboard_codings[(mode >> 2)
                                                                 % n_keyboard_codings]),
                                        Qnil);
  type_bytes (input + 1, input_size - 1);

  input_event end;
  init_input_event (&end);
  end.kind = IEV_CONFIG_CHANGED;
  end.arg = end_marker;
  end.frame_or_window = frame;
  kbd_buffer_store_event (&end);

  // Every key sequence takes one event at least.
  for (size_t i = 0; i < input_size + 2 && end_pending_p (); i++)
    {
      lisp_value keys = internal_condition_case (read_inside_catch, Qt, key_sequence_failed);
      if (EQ (keys, Qt))
        break;
      if (VECTORP (keys))
        for (ptrdiff_t k = 0; k < ASIZE (keys); k++)
          if (end_event_p (AREF (keys, k)))
            return Qnil;
    }
  return Qnil;
}

// Leave nothing of one input for the next: no queued or unread events,
// no quit request, no output waiting on the pseudo-terminal.
static void
clear_input (void)
{
  Fdiscard_input ();
  Vquit_flag = Qnil;
  char buf[4096];
  while (read (master, buf, sizeof buf) > 0)
    ;
}

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  if (size == 0)
    return 0;
  run_lisp_fuzz (data, size, type_and_read, open_terminal_frame);
  clear_input ();
  return 0;
}
