// Text terminals: opening one on a tty from its terminfo entry, its
// function keys, suspending, resuming and deleting it, and the small Lisp
// primitives about text terminals.

#include "terminals/terminal.h"
#include "terminals/term.h"
#include "terminals/term_input.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

#include <termcap.h>

#include "coding_systems/coding.h"
#include "command_loop/keyboard.h"
#include "command_loop/keyboard_kboard.h"
#include "command_loop/keymap.h"
#include "command_loop/tolva_options.h"
#include "frames_windows/window.h"
#include "redisplay_output/display.h"
#include "lisp_library/fns.h"
#include "os_services/process.h"
#include "os_services/fileio.h"
#include "os_services/sysdep.h"
#include "os_services/sysdep_io.h"
#include "faces_fonts/face.h"

tty_display *tty_list;
const char *default_orig_pair, *default_set_foreground, *default_set_background;
int default_max_colors, default_no_color_video;

// The controlling terminal's device name.
static const char *
dev_tty_name (void)
{
  return dev_tty ? dev_tty : "/dev/tty";
}

// Direct colour: values below 8 are the eight standard colours, others
// 24-bit red, green and blue.
static const char direct_fg[]
  = "\033[%?%p1%{8}%<%t3%p1%d%e38;2;%p1%{65536}%/%d;%p1%{256}%/%{255}%&%d;%p1%{255}%&%d%;m";
static const char direct_bg[]
  = "\033[%?%p1%{8}%<%t4%p1%d%e48;2;%p1%{65536}%/%d;%p1%{256}%/%{255}%&%d;%p1%{255}%&%d%;m";
static const char styled_underline[] = "\033[4:%p1%dm";
static const char underline_color[]
  = "\033[58:2::%p1%{65536}%/%d:%p1%{256}%/%{255}%&%d:%p1%{255}%&%dm";

tty_display *
FRAME_TTY (struct frame *f)
{
  terminal *t = frame_terminal (f);
  eassert (t->type == output_termcap);
  return static_cast<tty_display *> (t->display);
}

// ---- Capabilities ----

// Keep a copy of S, owned by TTY; null stays null.
static const char *
own (tty_display *tty, const char *s)
{
  if (!s)
    return nullptr;
  if (tty->n_owned == tty->owned_size)
    {
      tty->owned_size = tty->owned_size ? 2 * tty->owned_size : 64;
      tty->owned = static_cast<char **> (xrealloc (tty->owned,
                                                   tty->owned_size * sizeof *tty->owned));
    }
  char *copy = xstrdup (s);
  tty->owned[tty->n_owned++] = copy;
  return copy;
}

// The string capability ID of the current entry, owned by TTY.  No area
// is passed: the library's own storage is read, and copied at once.
static const char *
get_str (tty_display *tty, const char *id)
{
  char *s = tgetstr (id, nullptr);
  return s && s != reinterpret_cast<char *> (-1) ? own (tty, s) : nullptr;
}

// The terminfo string capability NAME, or null (absent, cancelled, or not
// a string).
static const char *
get_tistr (tty_display *tty, const char *name)
{
  return own (tty, terminfo_string (name));
}

static bool
get_flag (const char *id)
{
  return tgetflag (id) > 0;
}

static bool
get_tiflag (const char *name)
{
  return terminfo_flag (name);
}

static int
get_num (const char *id)
{
  return tgetnum (id);
}

char *
tparam (const char *string, char *outstring, int len, int arg1, int arg2, int arg3, int arg4)
{
  if (outstring || len)
    tolva_abort ();
  if (!string || !terminfo_int_params_p (string))
    return nullptr;
  // An unexpandable string gives null: the caller treats it as absent.
  const char *result = terminfo_expand (string, arg1, arg2, arg3, arg4);
  return result ? xstrdup (result) : nullptr;
}

// ---- Lookup ----

terminal *
get_named_terminal (const char *name)
{
  if (!name)
    return nullptr;
  for (terminal *t = terminal_list; t; t = t->next)
    if (TERMINAL_TTY_P (t) && t->display)
      {
        auto *tty = static_cast<tty_display *> (t->display);
        if (tty->name && strcmp (tty->name, name) == 0 && (t->type != output_termcap || tty->input))
          return t;
      }
  return nullptr;
}

terminal *
controlling_tty_terminal (void)
{
  return get_named_terminal (dev_tty_name ());
}

const char *
tty_type_name (lisp_value terminal_or_frame)
{
  terminal *t = decode_live_terminal (terminal_or_frame);
  return t->type == output_termcap ? static_cast<tty_display *> (t->display)->type : nullptr;
}

void
tty_set_top_frame (terminal *t, lisp_value frame)
{
  static_cast<tty_display *> (t->display)->top_frame = frame;
}

// ---- Deleting ----

static void
free_tty_display (tty_display *tty)
{
  xfree (tty->name);
  xfree (tty->type);
  for (int i = 0; i < tty->n_owned; i++)
    xfree (tty->owned[i]);
  xfree (tty->owned);
  xfree (tty->old_tty);
  xfree (tty->Wcm);
  xfree (tty);
}

static void
unlink_tty (tty_display *tty)
{
  tty_display **link = &tty_list;
  while (*link != tty)
    {
      if (!*link)
        tolva_abort ();
      link = &(*link)->next;
    }
  *link = tty->next;
}

void
delete_tty (terminal *t)
{
  if (!t->name)
    return;
  auto *tty = static_cast<tty_display *> (t->display);
  unlink_tty (tty);
  reset_sys_modes (tty);
  delete_terminal (t);
  if (tty->input)
    {
      delete_keyboard_wait_descriptor (fileno (tty->input));
      if (tty->input != stdin)
        fclose (tty->input);
    }
  if (tty->output && tty->output != stdout && tty->output != tty->input)
    fclose (tty->output);
  if (tty->termscript)
    fclose (tty->termscript);
  t->display = nullptr;
  free_tty_display (tty);
}

void
tty_free_frame_resources (struct frame *f)
{
  // The highlight record must not keep pointing at a frame that goes.
  if (tty_display *tty = FRAME_TTY (f))
    {
      mouse_highlight *hl = &tty->mouse_hl;
      if (hl->mouse_frame == f
          || (WINDOWP (hl->window) && XFRAME (XWINDOW (hl->window)->frame) == f))
        reset_mouse_highlight (hl);
    }
  free_frame_faces (f);
}

// The highlighted window and overlay of every text terminal live as long
// as the record names them.
static void
mark_ttys (void)
{
  for (tty_display *tty = tty_list; tty; tty = tty->next)
    {
      mark_object (tty->mouse_hl.window);
      mark_object (tty->mouse_hl.overlay);
    }
}

static void
term_for_pdumper (void)
{
  register_gc_mark_function (mark_ttys);
}

// Give up opening: delete the half-opened terminal T (when given), then
// end the run with the long message, or signal the short one.
[[noreturn]] static void
maybe_fatal (bool must_succeed, terminal *t, const char *str1, const char *str2, ...)
{
  if (t)
    delete_tty (t);
  va_list ap;
  va_start (ap, str2);
  char buf[2048];
  vsnprintf (buf, sizeof buf, must_succeed ? str2 : str1, ap);
  va_end (ap);
  if (must_succeed)
    fatal ("%s", buf);
  error ("%s", buf);
}

// ---- Function keys ----

struct fkey
{
  const char *cap;
  const char *name;
};

// Capability -> key symbol, bound in this order.
static constexpr fkey keys[] = {
  { "kh", "home" }, { "kl", "left" }, { "ku", "up" }, { "kr", "right" }, { "kd", "down" },
  { "%8", "prior" }, { "%5", "next" }, { "@7", "end" }, { "@1", "begin" }, { "*6", "select" },
  { "%9", "print" }, { "@4", "execute" }, { "&8", "undo" }, { "%0", "redo" }, { "%7", "menu" },
  { "@0", "find" }, { "@2", "cancel" }, { "%1", "help" }, { "&4", "reset" },
  { "kE", "clearline" }, { "kA", "insertline" }, { "kL", "deleteline" },
  { "kI", "insertchar" }, { "kD", "deletechar" }, { "kB", "backtab" }, { "@8", "kp-enter" },
  { "K4", "kp-1" }, { "K5", "kp-3" }, { "K2", "kp-5" }, { "K1", "kp-7" }, { "K3", "kp-9" },
  { "k1", "f1" }, { "k2", "f2" }, { "k3", "f3" }, { "k4", "f4" }, { "k5", "f5" },
  { "k6", "f6" }, { "k7", "f7" }, { "k8", "f8" }, { "k9", "f9" },
  { "&0", "S-cancel" }, { "&9", "S-begin" }, { "*0", "S-find" }, { "*1", "S-execute" },
  { "*4", "S-delete" }, { "*7", "S-end" }, { "*8", "S-clearline" }, { "#1", "S-help" },
  { "#2", "S-home" }, { "#3", "S-insert" }, { "#4", "S-left" }, { "%d", "S-menu" },
  { "%c", "S-next" }, { "%e", "S-prior" }, { "%f", "S-print" }, { "%g", "S-redo" },
  { "%i", "S-right" }, { "!3", "S-undo" },
};

// The key sequence of capability CAP, or null.
static const char *
key_string (const char *cap)
{
  char *s = tgetstr (cap, nullptr);
  return s && s != reinterpret_cast<char *> (-1) && *s ? s : nullptr;
}

static void
bind_key (lisp_value map, const char *seq, const char *name)
{
  if (!seq)
    return;
  Fdefine_key (map, build_unibyte_string (seq), make_vector (1, intern (name)), Qnil);
}

// The keyboard whose keys term_get_fkeys_1 binds.
static kboard *fkeys_kboard;

static lisp_value
term_get_fkeys_1 (lisp_value)
{
  kboard *kb = fkeys_kboard;
  if (NILP (Fkeymapp (KVAR (kb, Vinput_decode_map))))
    KVAR (kb, Vinput_decode_map) = Fmake_sparse_keymap (Qnil);
  lisp_value map = KVAR (kb, Vinput_decode_map);
  for (const fkey &k : keys)
    bind_key (map, key_string (k.cap), k.name);

  const char *k_semi = key_string ("k;"), *k0 = key_string ("k0");
  if (k_semi)
    {
      bind_key (map, k_semi, "f10");
      bind_key (map, k0, "f0");
    }
  else
    bind_key (map, k0, "f10");

  // F11 and up: "F1".."F9", "FA".."FZ", "Fa".."Fr".
  static const char suffixes[] = "123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqr";
  for (int i = 0; suffixes[i]; i++)
    {
      char cap[3] = { 'F', suffixes[i], 0 };
      char name[8];
      snprintf (name, sizeof name, "f%d", i + 11);
      bind_key (map, key_string (cap), name);
    }

  if (!key_string ("%5"))
    bind_key (map, key_string ("kN"), "next");
  if (!key_string ("%8"))
    bind_key (map, key_string ("kP"), "prior");
  if (!key_string ("kD"))
    bind_key (map, key_string ("kI"), "insert");
  if (!key_string ("@7"))
    bind_key (map, key_string ("kH"), "end");
  return Qnil;
}

static lisp_value
ignore_error (lisp_value)
{
  return Qnil;
}

// Bind KB's function keys from the current entry; errors are ignored.
static void
term_get_fkeys (kboard *kb)
{
  fkeys_kboard = kb;
  internal_condition_case_1 (term_get_fkeys_1, Qnil, Qerror, ignore_error);
  fkeys_kboard = nullptr;
}

// ---- Opening ----

// Open NAME for both directions, not as the controlling terminal.  The
// stream, or null with errno set; NOT_TTY says the file opened but is not
// a terminal.
static FILE *
open_tty_stream (const char *name, bool *not_tty)
{
  *not_tty = false;
  unique_fd fd (tolva_open (name, O_RDWR | O_NOCTTY, 0));
  if (!fd)
    return nullptr;
  if (!isatty (fd.get ()))
    {
      *not_tty = true;
      return nullptr;
    }
  return tolva_fdopen (std::move (fd), "w+");
}

static void
new_session_if_needed (tty_display *tty, bool ctty)
{
  if (!ctty && tcgetpgrp (fileno (tty->input)) >= 0)
    setsid ();
}

static bool
interactive_session (void)
{
  return !noninteractive_flag;
}

terminal *
init_tty (const char *name, const char *terminal_type, bool must_succeed)
{
  if (!terminal_type)
    maybe_fatal (must_succeed, nullptr, "Unknown terminal type", "Unknown terminal type");

  if (!name)
    name = dev_tty_name ();
  bool ctty = strcmp (name, dev_tty_name ()) == 0;
  if (terminal *t = get_named_terminal (name))
    return t;

  terminal *t = create_terminal (output_termcap, nullptr);
  auto *tty = static_cast<tty_display *> (xzalloc (sizeof (tty_display)));
  tty->top_frame = Qnil;
  reset_mouse_highlight (&tty->mouse_hl);
  tty->next = tty_list;
  tty_list = tty;
  t->display = tty;
  tty->term = t;
  tty->Wcm = static_cast<cm_state *> (xmalloc (sizeof (cm_state)));
  Wcm_clear (tty);
  reset_encode_buffers ();
  tty_set_hooks (t);

  bool not_tty;
  FILE *stream = open_tty_stream (name, &not_tty);
  if (!stream)
    {
      unlink_tty (tty);
      t->display = nullptr;
      free_tty_display (tty);
      delete_terminal_internal (t);
      if (not_tty)
        maybe_fatal (must_succeed, nullptr, "Not a tty device: %s", "Not a tty device: %s", name);
      maybe_fatal (must_succeed, nullptr, "Could not open file: %s", "Could not open file: %s",
                   name);
    }
  tty->input = tty->output = stream;
  tty->name = xstrdup (name);
  t->name = xstrdup (name);
  new_session_if_needed (tty, ctty);
  tty->type = xstrdup (terminal_type);
  add_keyboard_wait_descriptor (fileno (tty->input));
  Wcm_clear (tty);

  // The library may write to the terminal while it reads the entry.
  sigset_t ttou, old;
  sigemptyset (&ttou);
  sigaddset (&ttou, SIGTTOU);
  pthread_sigmask (SIG_BLOCK, &ttou, &old);
  int status = tgetent (nullptr, terminal_type);
  pthread_sigmask (SIG_SETMASK, &old, nullptr);
  if (status < 0)
    maybe_fatal (must_succeed, t, "Cannot open terminfo database file",
                 "Cannot open terminfo database file");
  if (status == 0)
    maybe_fatal (must_succeed, t, "Terminal type %s is not defined",
                 "Terminal type %s is not defined.\n\
If that is not the actual type of terminal you have,\n\
use the Bourne shell command 'TERM=...; export TERM' (C-shell:\n\
'setenv TERM ...') to specify the correct type.  It may be necessary\n\
to do 'unset TERMINFO' (C-shell: 'unsetenv TERMINFO') as well.",
                 terminal_type);

  cm_state *cm = tty->Wcm;
  tty->TS_ins_line = get_str (tty, "al");
  tty->TS_ins_multi_lines = get_str (tty, "AL");
  tty->TS_bell = get_str (tty, "bl");
  tty->TS_clr_to_bottom = get_str (tty, "cd");
  tty->TS_clr_line = get_str (tty, "ce");
  tty->TS_clr_frame = get_str (tty, "cl");
  tty->TS_set_scroll_region = get_str (tty, "cs");
  tty->TS_set_scroll_region_1 = get_str (tty, "cS");
  tty->TS_del_char = get_str (tty, "dc");
  tty->TS_del_multi_chars = get_str (tty, "DC");
  tty->TS_del_line = get_str (tty, "dl");
  tty->TS_del_multi_lines = get_str (tty, "DL");
  tty->TS_delete_mode = get_str (tty, "dm");
  tty->TS_end_delete_mode = get_str (tty, "ed");
  tty->TS_end_insert_mode = get_str (tty, "ei");
  tty->TS_insert_mode = get_str (tty, "im");
  tty->TS_ins_char = get_str (tty, "ic");
  tty->TS_ins_multi_chars = get_str (tty, "IC");
  tty->TS_pad_inserted_char = get_str (tty, "ip");
  tty->TS_end_keypad_mode = get_str (tty, "ke");
  tty->TS_keypad_mode = get_str (tty, "ks");
  const char *pad = get_str (tty, "pc");
  tty->TS_repeat = get_str (tty, "rp");
  tty->TS_end_standout_mode = get_str (tty, "se");
  tty->TS_standout_mode = get_str (tty, "so");
  tty->TS_fwd_scroll = get_str (tty, "sf");
  tty->TS_rev_scroll = get_str (tty, "sr");
  tty->TS_end_termcap_modes = get_str (tty, "te");
  tty->TS_termcap_modes = get_str (tty, "ti");
  tty->TS_visible_bell = get_str (tty, "vb");
  tty->TS_cursor_normal = get_str (tty, "ve");
  tty->TS_cursor_visible = get_str (tty, "vs");
  tty->TS_cursor_invisible = get_str (tty, "vi");
  tty->TS_set_window = get_str (tty, "wi");
  tty->TS_enter_bold_mode = get_str (tty, "md");
  tty->TS_enter_italic_mode = get_str (tty, "ZH");
  tty->TS_enter_dim_mode = get_str (tty, "mh");
  tty->TS_enter_underline_mode = get_str (tty, "us");
  tty->TS_exit_underline_mode = get_str (tty, "ue");
  tty->TS_enter_strike_through_mode = get_tistr (tty, "smxx");
  tty->TS_exit_attribute_mode = get_str (tty, "me");

  cm->abs = get_str (tty, "cm");
  if (cm->abs && !terminfo_int_params_p (cm->abs))
    cm->abs = nullptr;
  cm->cr = get_str (tty, "cr");
  cm->vabs = get_str (tty, "cv");
  if (cm->vabs && !terminfo_int_params_p (cm->vabs))
    cm->vabs = nullptr;
  cm->home = get_str (tty, "ho");
  cm->last_line = get_str (tty, "ll");
  cm->right = get_str (tty, "nd");
  cm->down = get_str (tty, "do");
  if (!cm->down)
    cm->down = get_str (tty, "nl");
  if (get_flag ("bs"))
    cm->left = "\b";
  else
    {
      cm->left = get_str (tty, "le");
      if (!cm->left)
        cm->left = get_str (tty, "bc");
    }
  cm->up = get_str (tty, "up");
  cm->tab = get_str (tty, "ta");
  cm->tab_width = get_num ("tw");

  // Colours.
  tty->TS_orig_pair = get_str (tty, "op");
  if (tty->TS_orig_pair)
    {
      tty->TS_set_foreground = get_str (tty, "AF");
      tty->TS_set_background = get_str (tty, "AB");
      if (!tty->TS_set_foreground)
        {
          tty->TS_set_foreground = get_str (tty, "Sf");
          tty->TS_set_background = get_str (tty, "Sb");
        }
      tty->colors = get_num ("Co");
      const char *fg24 = get_tistr (tty, "setf24"), *bg24 = get_tistr (tty, "setb24");
      const char *colorterm = getenv ("COLORTERM");
      if (fg24 && bg24)
        {
          tty->TS_set_foreground = fg24;
          tty->TS_set_background = bg24;
          tty->colors = 16777216;
        }
      else if (get_tiflag ("RGB"))
        tty->colors = 16777216;
      else if (get_tiflag ("Tc") || (colorterm && strcasecmp (colorterm, "truecolor") == 0))
        {
          tty->TS_set_foreground = direct_fg;
          tty->TS_set_background = direct_bg;
          tty->colors = 16777216;
        }
      tty->no_color_video = get_num ("NC");
      if (tty->no_color_video < 0)
        tty->no_color_video = 0;
    }
  if (tty->colors < 0)
    tty->colors = 0;
  default_orig_pair = tty->TS_orig_pair;
  default_set_foreground = tty->TS_set_foreground;
  default_set_background = tty->TS_set_background;
  default_max_colors = tty->colors;
  default_no_color_video = tty->no_color_video;

  cm->magic_wrap = get_flag ("xn");
  cm->auto_wrap = get_flag ("am") || cm->magic_wrap;
  tty->memory_below_frame = get_flag ("db");
  tty->has_in = get_flag ("in");
  tty->meta_key = get_flag ("km") || get_flag ("MT");
  tty->meta_key_before_coding = -1;
  tty->move_in_insert_mode = get_flag ("mi");
  tty->move_in_standout_mode = get_flag ("ms");
  tty->teleray_glitch = get_flag ("xt");
  tty->TS_enter_styled_underline = get_tistr (tty, "Smulx");
  if (!tty->TS_enter_styled_underline && get_tiflag ("Su"))
    tty->TS_enter_styled_underline = styled_underline;
  if (tty->TS_enter_styled_underline)
    tty->TS_set_underline_color = underline_color;

  // The keyboard.
  kboard *kb = allocate_kboard (Qnil);
  t->kboard = kb;
  kb->reference_count++;
  if (current_kboard == initial_kboard)
    current_kboard = kb;
  term_get_fkeys (kb);

  int width = 0, height = 0;
  get_tty_size (fileno (tty->input), &width, &height);
  if (width <= 0)
    width = get_num ("co");
  if (height <= 0)
    height = get_num ("li");
  if (height < 3 || width < 3)
    maybe_fatal (must_succeed, t, "Screen size %dx%d is too small",
                 "Screen size %dx%d is too small", width, height);
  cm->cols = width;
  cm->rows = height;

  if (cm->tab_width < 0)
    cm->tab_width = 8;
  if (!tty->TS_bell)
    tty->TS_bell = "\07";
  if (!tty->TS_fwd_scroll)
    tty->TS_fwd_scroll = cm->down;
  set_termcap_pad_char (pad ? *pad : 0);

  if (tty->TS_standout_mode && get_num ("sg") >= 0)
    tty->TS_standout_mode = tty->TS_end_standout_mode = nullptr;
  if (tty->TS_enter_underline_mode && get_num ("ug") >= 0)
    tty->TS_enter_underline_mode = tty->TS_exit_underline_mode = nullptr;
  if (!tty->TS_standout_mode)
    {
      tty->TS_standout_mode = tty->TS_enter_underline_mode;
      tty->TS_end_standout_mode = tty->TS_exit_underline_mode;
    }
  if (!tty->TS_end_standout_mode)
    tty->TS_end_standout_mode = tty->TS_exit_attribute_mode;
  if (!tty->TS_end_standout_mode)
    tty->TS_standout_mode = nullptr;
  if (tty->teleray_glitch)
    {
      cm->tab = nullptr;
      tty->TS_standout_mode = nullptr;
      cm->cr = nullptr;
      cm->down = nullptr;
    }

  tty->specified_window = height;
  int cm_status = Wcm_init (tty);
  if (cm_status == -1)
    maybe_fatal (must_succeed, t, "Terminal type \"%s\" is not powerful enough to run Tolva",
                 "Terminal type \"%s\" is not powerful enough to run Tolva.\n\
It lacks the ability to position the cursor.\n\
If that is not the actual type of terminal you have,\n\
use the Bourne shell command 'TERM=...; export TERM' (C-shell:\n\
'setenv TERM ...') to specify the correct type.  It may be necessary\n\
to do 'unset TERMINFO' (C-shell: 'unsetenv TERMINFO') as well.",
                 terminal_type);
  if (height <= 0 || width <= 0)
    maybe_fatal (must_succeed, t, "Could not determine the frame size",
                 "Could not determine the frame size");

  tty->delete_in_insert_mode = tty->TS_delete_mode && tty->TS_insert_mode
                               && strcmp (tty->TS_delete_mode, tty->TS_insert_mode) == 0;
  cm->tabs_ok = tabs_safe_p (fileno (tty->input)) && cm->tab_width == 8;
  tty->scroll_region_ok = cm->abs
                          && (tty->TS_set_window || tty->TS_set_scroll_region
                              || tty->TS_set_scroll_region_1);
  tty->line_ins_del_ok = ((tty->TS_ins_line || tty->TS_ins_multi_lines)
                          && (tty->TS_del_line || tty->TS_del_multi_lines))
                         || (tty->scroll_region_ok && tty->TS_fwd_scroll && tty->TS_rev_scroll);
  tty->char_ins_del_ok = (tty->TS_ins_char || tty->TS_insert_mode || tty->TS_pad_inserted_char
                          || tty->TS_ins_multi_chars)
                         && (tty->TS_del_char || tty->TS_del_multi_chars);

  init_baud_rate (fileno (tty->input));
  // Before the modes are set: a keyboard coding from the defaults may
  // want all 8 bits.
  tty_follow_keyboard_coding (t);
  if (interactive_session ())
    init_sys_modes (tty);
  return t;
}

// ---- Lisp primitives ----

DEFUN ("tty-type", Ftty_type, Stty_type, 0, 1, 0,
       doc: /* The type of TERMINAL's text terminal, a string; nil for another terminal.
TERMINAL is a terminal, a frame, or nil for the selected frame's.  */)
  (lisp_value terminal_arg)
{
  terminal *t = decode_tty_terminal (terminal_arg);
  if (!t || t->type != output_termcap)
    return Qnil;
  const char *type = static_cast<tty_display *> (t->display)->type;
  return type ? build_string (type) : Qnil;
}

DEFUN ("controlling-tty-p", Fcontrolling_tty_p, Scontrolling_tty_p, 0, 1, 0,
       doc: /* Whether TERMINAL is a text terminal on the controlling tty.  */)
  (lisp_value terminal_arg)
{
  terminal *t = decode_tty_terminal (terminal_arg);
  if (!t || t->type != output_termcap)
    return Qnil;
  const char *name = static_cast<tty_display *> (t->display)->name;
  return name && strcmp (name, dev_tty_name ()) == 0 ? Qt : Qnil;
}

DEFUN ("tty-top-frame", Ftty_top_frame, Stty_top_frame, 0, 1, 0,
       doc: /* The frame TERMINAL's text terminal shows; nil for another terminal.  */)
  (lisp_value terminal_arg)
{
  terminal *t = decode_live_terminal (terminal_arg);
  return t->type == output_termcap ? static_cast<tty_display *> (t->display)->top_frame : Qnil;
}

// Clear every output and input hook of a suspended terminal; deleting it
// and its frames still goes through the text-terminal functions.
static void
clear_tty_hooks (terminal *t)
{
  t->rif = nullptr;
  t->cursor_to_hook = nullptr;
  t->raw_cursor_to_hook = nullptr;
  t->clear_to_end_hook = nullptr;
  t->clear_frame_hook = nullptr;
  t->clear_end_of_line_hook = nullptr;
  t->ins_del_lines_hook = nullptr;
  t->insert_glyphs_hook = nullptr;
  t->write_glyphs_hook = nullptr;
  t->delete_glyphs_hook = nullptr;
  t->ring_bell_hook = nullptr;
  t->reset_terminal_modes_hook = nullptr;
  t->set_terminal_modes_hook = nullptr;
  t->update_begin_hook = nullptr;
  t->update_end_hook = nullptr;
  t->set_terminal_window_hook = nullptr;
  t->mouse_position_hook = nullptr;
  t->frame_rehighlight_hook = nullptr;
  t->frame_raise_lower_hook = nullptr;
  t->fullscreen_hook = nullptr;
  t->menu_show_hook = nullptr;
  t->set_vertical_scroll_bar_hook = nullptr;
  t->set_horizontal_scroll_bar_hook = nullptr;
  t->condemn_scroll_bars_hook = nullptr;
  t->redeem_scroll_bar_hook = nullptr;
  t->judge_scroll_bars_hook = nullptr;
  t->read_socket_hook = nullptr;
  t->frame_up_to_date_hook = nullptr;
  t->free_frame_resources_hook = tty_free_frame_resources;
  t->delete_terminal_hook = delete_tty;
}

DEFUN ("suspend-tty", Fsuspend_tty, Ssuspend_tty, 0, 1, 0,
       doc: /* Suspend the text terminal TTY: give the device back and stop using it.
`suspend-tty-functions' run first, with the terminal.  `resume-tty'
takes it up again.  TTY is a terminal, a frame, or nil for the selected
frame's.  */)
  (lisp_value tty_arg)
{
  terminal *t = decode_tty_terminal (tty_arg);
  if (!t)
    error ("Attempt to suspend a non-text terminal device");
  auto *tty = static_cast<tty_display *> (t->display);
  if (tty->input)
    {
      lisp_value args[] = { Qsuspend_tty_functions, make_lisp_terminal (t) };
      Frun_hook_with_args (2, args);
      reset_sys_modes (tty);
      delete_keyboard_wait_descriptor (fileno (tty->input));
      if (tty->output != tty->input)
        fclose (tty->output);
      fclose (tty->input);
      tty->input = tty->output = nullptr;
      if (FRAMEP (tty->top_frame))
        XFRAME (tty->top_frame)->visible = 0;
    }
  clear_tty_hooks (t);
  return Qnil;
}

DEFUN ("resume-tty", Fresume_tty, Sresume_tty, 0, 1, 0,
       doc: /* Resume the suspended text terminal TTY: open its device again.
`resume-tty-functions' run afterwards, with the terminal.  TTY is a
terminal, a frame, or nil for the selected frame's.  */)
  (lisp_value tty_arg)
{
  terminal *t = decode_tty_terminal (tty_arg);
  if (!t)
    error ("Attempt to resume a non-text terminal device");
  auto *tty = static_cast<tty_display *> (t->display);
  if (!tty->input)
    {
      if (get_named_terminal (tty->name))
        error ("Cannot resume display while another display is active on the same device");
      bool not_tty;
      FILE *stream = open_tty_stream (tty->name, &not_tty);
      if (!stream)
        report_file_errno ("Cannot reopen tty device", build_string (tty->name),
                           not_tty ? ENOTTY : errno);
      tty->input = tty->output = stream;
      new_session_if_needed (tty, strcmp (tty->name, dev_tty_name ()) == 0);
      add_keyboard_wait_descriptor (fileno (tty->input));
      if (FRAMEP (tty->top_frame))
        {
          struct frame *f = XFRAME (tty->top_frame);
          int width = 0, height = 0;
          get_tty_size (fileno (tty->input), &width, &height);
          if (width > 0 && height > 0 && (width != f->total_cols || height != f->total_lines))
            change_frame_size (f, width, height - f->menu_bar_lines - f->tab_bar_lines, false,
                               false, false);
          f->visible = 1;
          f->redisplay = true;
          f->garbaged = true;
        }
      tty_set_hooks (t);
      init_sys_modes (tty);
      lisp_value args[] = { Qresume_tty_functions, make_lisp_terminal (t) };
      Frun_hook_with_args (2, args);
    }
  tty_set_hooks (t);
  return Qnil;
}

DEFUN ("tty--set-output-buffer-size", Ftty__set_output_buffer_size,
       Stty__set_output_buffer_size, 1, 2, 0,
       doc: /* Set the size of TTY's output buffer to SIZE bytes (0: the default).
The terminal is suspended and resumed so that the size holds at once.  */)
  (lisp_value size, lisp_value tty_arg)
{
  if (!FIXNATP (size))
    error ("Invalid output buffer size");
  Fsuspend_tty (tty_arg);
  terminal *t = decode_tty_terminal (tty_arg);
  static_cast<tty_display *> (t->display)->output_buffer_size = XFIXNUM (size);
  return Fresume_tty (tty_arg);
}

DEFUN ("tty--output-buffer-size", Ftty__output_buffer_size, Stty__output_buffer_size, 0, 1, 0,
       doc: /* The size of TTY's output buffer in bytes; 0 stands for the default.  */)
  (lisp_value tty_arg)
{
  terminal *t = decode_tty_terminal (tty_arg);
  if (!t || t->type != output_termcap)
    error ("Not a tty terminal");
  return make_fixnum (static_cast<tty_display *> (t->display)->output_buffer_size);
}

void
syms_of_term (void)
{
  DEFSYM (Qsuspend_tty_functions, "suspend-tty-functions");
  DEFSYM (Qresume_tty_functions, "resume-tty-functions");
  DEFSYM (Qtty_mode_set_strings, "tty-mode-set-strings");
  DEFSYM (Qtty_mode_reset_strings, "tty-mode-reset-strings");

  DEFVAR_BOOL ("system-uses-terminfo", system_uses_terminfo,
               doc: /* Non-nil: text terminals are described by terminfo.  */);
  system_uses_terminfo = true;
  DEFVAR_LISP ("suspend-tty-functions", Vsuspend_tty_functions,
               doc: /* Functions called with a text terminal about to be suspended.  */);
  Vsuspend_tty_functions = Qnil;
  DEFVAR_LISP ("resume-tty-functions", Vresume_tty_functions,
               doc: /* Functions called with a text terminal just resumed.  */);
  Vresume_tty_functions = Qnil;
  DEFVAR_BOOL ("visible-cursor", visible_cursor,
               doc: /* Non-nil: make the cursor very visible on text terminals that can.  */);
  visible_cursor = true;
  DEFVAR_LISP ("tty-menu-calls-mouse-position-function",
               Vtty_menu_calls_mouse_position_function,
               doc: /* Non-nil: text-terminal menus call `mouse-position-function'.  */);
  Vtty_menu_calls_mouse_position_function = Qnil;

  defsubr_term_faces ();
  defsubr (&Stty_type);
  defsubr (&Scontrolling_tty_p);
  defsubr (&Stty_top_frame);
  defsubr (&Ssuspend_tty);
  defsubr (&Sresume_tty);
  defsubr (&Stty__set_output_buffer_size);
  defsubr (&Stty__output_buffer_size);
  pdumper_do_now_and_after_load_impl (term_for_pdumper);

  default_orig_pair = default_set_foreground = default_set_background = nullptr;
  default_max_colors = default_no_color_video = 0;
  reset_encode_buffers ();
}
