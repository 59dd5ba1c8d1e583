// Minibuffer reads and completion.  Every prompt goes through
// `read-from-minibuffer', which edits the answer in a buffer of its own
// shown in a mini-window, under a recursive command loop; in batch mode
// (outside keyboard macros) the prompt goes to standard output and a line
// of standard input is the answer.  The completion primitives, which the
// minibuffer's completion commands (Lisp code) build on, match a string
// against lists, obarrays, hash tables and functions.

#include "command_loop/minibuf.h"

#include <algorithm>
#include <vector>
#include <cstdio>
#include <cstring>
#include <string>
#include <termios.h>
#include <unistd.h>

#include "buffers/buffer.h"
#include "buffers/casetab.h"
#include "buffers/indent.h"
#include "buffers/overlay.h"
#include "command_loop/keyboard.h"
#include "command_loop/keyboard_kboard.h"
#include "command_loop/keyboard_record.h"
#include "command_loop/keymap.h"
#include "frames_windows/frame_select.h"
#include "frames_windows/window.h"
#include "redisplay_output/messages.h"
#include "redisplay_output/redisplay.h"
#include "lisp_eval/lread.h"
#include "lisp_eval/obarray.h"
#include "lisp_library/fns.h"
#include "lisp_library/fns_string.h"
#include "lisp_library/hash_table.h"
#include "lisp_objects/lisp.h"
#include "searching/search.h"

int minibuf_level;
lisp_value last_minibuf_string;

// ---- The minibuffer buffers ----

lisp_value Vminibuffer_list;
// Parallel to the minibuffer list: the command loop level each depth was
// entered at.
static lisp_value Vcommand_loop_level_list;

// The cell of element N of *LIST, which grows by nil elements to reach it.
static lisp_value
nth_cell (lisp_value *list, intmax_t n)
{
  if (NILP (*list))
    *list = list1 (Qnil);
  lisp_value tail = *list;
  for (intmax_t i = 0; i < n; i++)
    {
      if (NILP (XCDR (tail)))
        XSETCDR (tail, list1 (Qnil));
      tail = XCDR (tail);
    }
  return tail;
}

lisp_value
get_minibuffer (intmax_t depth)
{
  lisp_value cell = nth_cell (&Vminibuffer_list, depth);
  XSETCAR (nth_cell (&Vcommand_loop_level_list, depth),
           make_fixnum (depth == 0 ? 0 : command_loop_level));
  lisp_value buf = XCAR (cell);
  if (NILP (buf) || !BUFFER_LIVE_P (XBUFFER (buf)))
    {
      char name[32];
      snprintf (name, sizeof name, " *Minibuf-%jd*", depth);
      buf = Fget_buffer_create (build_string (name), Qnil);
      XSETCAR (cell, buf);
      // Undo is off in buffers whose names start with a space; a
      // minibuffer wants it.
      Fbuffer_enable_undo (buf);
    }
  else
    {
      delete_all_overlays (XBUFFER (buf));
      reset_buffer (XBUFFER (buf));
    }
  return buf;
}

bool
is_minibuffer (intmax_t depth, lisp_value buffer)
{
  lisp_value tail = Vminibuffer_list;
  for (intmax_t i = 0; i < depth && CONSP (tail); i++)
    tail = XCDR (tail);
  return CONSP (tail) && EQ (XCAR (tail), buffer);
}

intmax_t
this_minibuffer_depth (lisp_value buffer)
{
  if (NILP (buffer))
    buffer = Fcurrent_buffer ();
  lisp_value tail = CONSP (Vminibuffer_list) ? XCDR (Vminibuffer_list) : Qnil;
  for (intmax_t depth = 1; depth <= minibuf_level && CONSP (tail); depth++, tail = XCDR (tail))
    if (EQ (XCAR (tail), buffer))
      return depth;
  return 0;
}

// Whether BUFFER is one of the minibuffers of any depth.
static bool
minibuffer_p (lisp_value buffer)
{
  return BUFFERP (buffer) && !NILP (Fmemq (buffer, Vminibuffer_list));
}

// The state of the innermost read.
static lisp_value minibuf_prompt;
static ptrdiff_t minibuf_prompt_width;
// What each active read saved of the level outside it, eleven elements a
// read, innermost first (see read_minibuf).
static lisp_value minibuf_save_list;
// The frame whose mini-window holds the most recently opened minibuffer,
// and the one holding the minibuffer being closed.
static lisp_value MB_frame, exp_MB_frame;

// A loaded dump starts with no minibuffers: the frame code asks for
// depth 0 again.
static void
reset_minibuf_state (void)
{
  Vminibuffer_list = Qnil;
  Vcommand_loop_level_list = Qnil;
  minibuf_level = 0;
  minibuf_prompt = Qnil;
  minibuf_prompt_width = 0;
  minibuf_save_list = Qnil;
  MB_frame = exp_MB_frame = Qnil;
}

void
init_minibuf_once (void)
{
  staticpro (&Vminibuffer_list);
  staticpro (&Vcommand_loop_level_list);
  staticpro (&minibuf_prompt);
  staticpro (&minibuf_save_list);
  staticpro (&MB_frame);
  staticpro (&exp_MB_frame);
  pdumper_do_now_and_after_load_impl (reset_minibuf_state);
}

// The minibuffer of DEPTH as it stands (nil when never made).
static lisp_value
nth_minibuffer (intmax_t depth)
{
  lisp_value tail = Vminibuffer_list;
  for (intmax_t i = 0; i < depth && CONSP (tail); i++)
    tail = XCDR (tail);
  return CONSP (tail) ? XCAR (tail) : Qnil;
}

// Whether BUFFER is the minibuffer of an active read; the depth-0
// minibuffer never is.
static bool
live_minibuffer_p (lisp_value buffer)
{
  return BUFFERP (buffer) && this_minibuffer_depth (buffer) > 0;
}

// ---- Minibuffers in windows ----

// Give BUFFER the mode of a minibuffer of DEPTH: active above 0.
static void
set_minibuffer_mode (lisp_value buffer, intmax_t depth)
{
  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_current_buffer ();
  Fset_buffer (buffer);
  if (depth > 0)
    {
      if (!NILP (Ffboundp (Qminibuffer_mode)))
        call0 (Qminibuffer_mode);
    }
  else if (!NILP (Ffboundp (Qminibuffer_inactive_mode)))
    call0 (Qminibuffer_inactive_mode);
  else
    Fkill_all_local_variables (Qnil);
  unbind_to (count, Qnil);
}

void
set_initial_minibuffer_mode (void)
{
  set_minibuffer_mode (get_minibuffer (0), 0);
}

// The selected frame's mini-window becomes the one in use when it shows
// a buffer.
static void
choose_minibuf_frame (void)
{
  if (!FRAMEP (selected_frame))
    return;
  struct frame *sf = XFRAME (selected_frame);
  if (FRAME_LIVE_P (sf) && WINDOWP (sf->minibuffer_window)
      && BUFFERP (XWINDOW (sf->minibuffer_window)->buffer)
      && !EQ (minibuf_window, sf->minibuffer_window))
    minibuf_window = sf->minibuffer_window;
}

// Show BUFFER in WINDOW from START with point at POINT (markers or
// positions; nil keeps what showing it gives).
static void
show_in_mini_window (lisp_value window, lisp_value buffer, lisp_value start, lisp_value point)
{
  set_window_buffer (window, buffer, false, false);
  if (MARKERP (start) ? XMARKER (start)->buffer != nullptr : FIXNUMP (start))
    Fset_window_start (window, start, Qnil);
  if (MARKERP (point) ? XMARKER (point)->buffer != nullptr : FIXNUMP (point))
    Fset_window_point (window, point);
}

// The depth-0 minibuffer, shown when no active one is.
static lisp_value
inactive_minibuffer (void)
{
  lisp_value b = nth_minibuffer (0);
  return BUFFERP (b) && BUFFER_LIVE_P (XBUFFER (b)) ? b : get_minibuffer (0);
}

// Move the stack of active minibuffers shown in SOURCE (its buffer and
// its previous buffers) into DEST, merging it with DEST's own.
static void
zip_minibuffer_stacks (lisp_value dest, lisp_value source)
{
  struct window *dw = XWINDOW (dest), *sw = XWINDOW (source);
  if (!live_minibuffer_p (dw->buffer) && NILP (dw->prev_buffers))
    {
      lisp_value start = Fwindow_start (source), point = Fwindow_point (source);
      show_in_mini_window (dest, sw->buffer, start, point);
      dw->prev_buffers = sw->prev_buffers;
      show_in_mini_window (source, inactive_minibuffer (), Qnil, Qnil);
      sw->prev_buffers = Qnil;
      return;
    }
  call1 (Qrecord_window_buffer, dest);
  call1 (Qrecord_window_buffer, source);
  // Deeper minibuffers first; a stable merge keeps each window's order.
  std::vector<lisp_value> entries;
  for (lisp_value t : { dw->prev_buffers, sw->prev_buffers })
    for (; CONSP (t); t = XCDR (t))
      entries.push_back (XCAR (t));
  auto depth = [] (lisp_value entry) {
    return CONSP (entry) ? this_minibuffer_depth (XCAR (entry)) : 0;
  };
  std::stable_sort (entries.begin (), entries.end (),
                    [&] (lisp_value a, lisp_value b) { return depth (a) > depth (b); });
  lisp_value merged = Qnil;
  for (auto it = entries.rbegin (); it != entries.rend (); ++it)
    merged = Fcons (*it, merged);
  if (CONSP (merged))
    {
      lisp_value first = XCAR (merged);
      dw->prev_buffers = XCDR (merged);
      show_in_mini_window (dest, Fcar (first), Fcar (Fcdr (first)), Fcar (Fcdr (Fcdr (first))));
      dw->prev_buffers = XCDR (merged);
    }
  sw->prev_buffers = Qnil;
  show_in_mini_window (source, inactive_minibuffer (), Qnil, Qnil);
}

void
move_minibuffers_onto_frame (lisp_value old, lisp_value new_frame, bool deleting)
{
  if (!FRAMEP (new_frame) || !WINDOWP (XFRAME (new_frame)->minibuffer_window))
    return;
  minibuf_window = XFRAME (new_frame)->minibuffer_window;
  if (minibuf_level == 0)
    return;
  lisp_value follows = Fdefault_toplevel_value (Qminibuffer_follows_selected_frame);
  bool old_initial = FRAMEP (old) && XFRAME (old)->output_method == 0;
  if (!deleting && !EQ (follows, Qt) && !old_initial)
    return;
  if (!FRAMEP (old) || !FRAME_LIVE_P (XFRAME (new_frame)))
    return;
  lisp_value new_mini = XFRAME (new_frame)->minibuffer_window;
  lisp_value old_mini = XFRAME (old)->minibuffer_window;
  if (WINDOWP (old_mini) && !EQ (new_mini, old_mini) && BUFFERP (XWINDOW (new_mini)->buffer)
      && BUFFERP (XWINDOW (old_mini)->buffer))
    {
      zip_minibuffer_stacks (new_mini, old_mini);
      if (deleting && !EQ (MB_frame, old))
        MB_frame = new_frame;
    }
}

// Unwind action of a read, run last: the expiring minibuffer's window
// shows again what it showed before the read.
static void
minibuffer_unwind (void)
{
  if (!FRAMEP (exp_MB_frame) || !FRAME_LIVE_P (XFRAME (exp_MB_frame)))
    return;
  lisp_value window = XFRAME (exp_MB_frame)->minibuffer_window;
  if (!WINDOW_LIVE_P (window))
    return;
  struct window *w = XWINDOW (window);
  lisp_value entry = Fcar_safe (w->prev_buffers);
  if (CONSP (entry) && BUFFERP (XCAR (entry)) && BUFFER_LIVE_P (XBUFFER (XCAR (entry))))
    {
      w->prev_buffers = XCDR (w->prev_buffers);
      lisp_value rest = XCDR (entry);
      show_in_mini_window (window, XCAR (entry), Fcar_safe (rest), Fcar_safe (Fcdr_safe (rest)));
    }
  else
    show_in_mini_window (window, inactive_minibuffer (), Qnil, Qnil);
}

// The next saved element of the read being closed.
static lisp_value
pop_saved (void)
{
  lisp_value v = XCAR (minibuf_save_list);
  minibuf_save_list = XCDR (minibuf_save_list);
  return v;
}

// Unwind action of a read, however it ends: the level outside it comes
// back.
static void
read_minibuf_unwind (void)
{
  lisp_value old_selected = selected_frame;
  lisp_value expired = nth_minibuffer (minibuf_level);
  exp_MB_frame = Qnil;
  for (lisp_value tail = Vframe_list; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value mw = XFRAME (XCAR (tail))->minibuffer_window;
      if (WINDOWP (mw) && EQ (XWINDOW (mw)->frame, XCAR (tail)) && EQ (XWINDOW (mw)->buffer, expired))
        {
          exp_MB_frame = XCAR (tail);
          break;
        }
    }
  if (!NILP (exp_MB_frame) && !EQ (exp_MB_frame, selected_frame))
    do_switch_frame (exp_MB_frame, false, false, Qt);

  if (BUFFERP (expired) && BUFFER_LIVE_P (XBUFFER (expired)))
    Fset_buffer (expired);
  minibuf_level--;

  eassert (list_length (minibuf_save_list) >= 11);
  lisp_value keys = pop_saved ();
  this_command_keys = keys;
  this_command_key_count = ASIZE (keys);
  minibuf_prompt = pop_saved ();
  minibuf_prompt_width = XFIXNUM (pop_saved ());
  Vhelp_form = pop_saved ();
  Vcurrent_prefix_arg = pop_saved ();
  Vminibuffer_history_position = pop_saved ();
  Vminibuffer_history_variable = pop_saved ();
  Voverriding_local_map = pop_saved ();
  lisp_value saved_mini_window = pop_saved ();
  lisp_value calling_frame = pop_saved ();
  lisp_value calling_window = pop_saved ();

  {
    specpdl_ref count = SPECPDL_INDEX ();
    lisp_value deactivate = Vdeactivate_mark;
    specbind (Qinhibit_read_only, Qt);
    specbind (Qinhibit_modification_hooks, Qt);
    if (BUFFERP (expired) && BUFFER_LIVE_P (XBUFFER (expired)))
      Ferase_buffer ();
    Vdeactivate_mark = deactivate;
    unbind_to (count, Qnil);
  }
  (void) saved_mini_window;     // shrinking it waits for redisplay

  // Child frames that asked to go when a read ends.
  for (lisp_value tail = Vframe_list; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value frame = XCAR (tail);
      struct frame *f = XFRAME (frame);
      lisp_value exit = get_frame_param (f, Qminibuffer_exit);
      if (NILP (exit)
          || (NILP (get_frame_param (f, Qparent_frame))
              && NILP (get_frame_param (f, Qdelete_before))))
        continue;
      if (EQ (exit, Qiconify_frame))
        Ficonify_frame (frame);
      else if (EQ (exit, Qdelete_frame))
        Fdelete_frame (frame, Qnil);
      else
        Fmake_frame_invisible (frame, Qnil);
    }

  call0 (Qminibuffer_inactive_mode);

  choose_minibuf_frame ();
  if (WINDOWP (minibuf_window) && NILP (XWINDOW (minibuf_window)->prev_buffers))
    {
      lisp_value mini_frame = XWINDOW (minibuf_window)->frame;
      if (EQ (mini_frame, calling_frame))
        {
          if (WINDOW_LIVE_P (calling_window))
            Fset_frame_selected_window (calling_frame, calling_window, Qnil);
        }
      else
        {
          lisp_value prev = Fprevious_window (minibuf_window, Qnil, Qnil);
          if (!EQ (prev, minibuf_window) && EQ (XWINDOW (prev)->frame, mini_frame))
            Fset_frame_selected_window (selected_frame, prev, Qnil);
        }
    }

  if (!NILP (exp_MB_frame) && !EQ (exp_MB_frame, old_selected) && FRAMEP (old_selected)
      && FRAME_LIVE_P (XFRAME (old_selected)))
    do_switch_frame (old_selected, false, false, Qt);
}

// Unwind action of a read, run first: `minibuffer-exit-hook' in the
// expiring minibuffer, while this read's state still holds.
static void
run_exit_minibuf_hook (lisp_value minibuffer)
{
  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_current_buffer ();
  if (BUFFERP (minibuffer) && BUFFER_LIVE_P (XBUFFER (minibuffer)))
    Fset_buffer (minibuffer);
  safe_run_hooks (Qminibuffer_exit_hook);
  unbind_to (count, Qnil);
}

// ---- Reading a line of standard input ----

// The terminal modes of standard input while a hidden read has echo off.
// Kept outside the binding stack too, so that a run ended by a signal,
// which unwinds nothing, can still give the echo back.
static struct termios hidden_read_saved;
static bool hidden_read_active;

void
restore_hidden_read_tty (void)
{
  if (hidden_read_active)
    {
      hidden_read_active = false;
      tcsetattr (STDIN_FILENO, TCSAFLUSH, &hidden_read_saved);
    }
}

// Turn echo of standard input off for a hidden read; the caller's unwind
// record (restore_hidden_read_tty) turns it back on.
static void
suppress_echo (void)
{
  if (hidden_read_active || tcgetattr (STDIN_FILENO, &hidden_read_saved) != 0)
    return;
  struct termios t = hidden_read_saved;
  t.c_lflag &= ~ECHO;
  hidden_read_active = true;
  tcsetattr (STDIN_FILENO, TCSAFLUSH, &t);
}

lisp_value
string_to_object (lisp_value string, lisp_value defalt)
{
  if (SCHARS (string) == 0)
    {
      if (STRINGP (defalt))
        string = defalt;
      else if (CONSP (defalt) && STRINGP (XCAR (defalt)))
        string = XCAR (defalt);
    }
  lisp_value expr_and_pos = Fread_from_string (string, Qnil, Qnil);
  ptrdiff_t pos = XFIXNUM (XCDR (expr_and_pos));
  ptrdiff_t pos_byte = string_char_to_byte (string, pos);
  for (ptrdiff_t i = pos_byte; i < SBYTES (string); i++)
    {
      unsigned char c = SREF (string, i);
      if (c != ' ' && c != '\t' && c != '\n')
        xsignal1 (Qinvalid_read_syntax, build_string ("Trailing garbage following expression"));
    }
  return XCAR (expr_and_pos);
}

// Show PROMPT on standard output and read a line of standard input (its
// end, a newline or carriage return, not kept).  With READ, the object the
// line holds (DEFALT when empty).  No hook runs and no history grows.
static lisp_value
read_minibuf_noninteractive (lisp_value prompt, bool read, lisp_value defalt)
{
  specpdl_ref count = SPECPDL_INDEX ();
  int hide = CHARACTERP (Vread_hide_char) ? XFIXNUM (Vread_hide_char) & 0xff : 0;
  if (hide)
    {
      record_unwind_protect_void (restore_hidden_read_tty);
      suppress_echo ();
    }

  fwrite (SDATA (prompt), 1, SBYTES (prompt), stdout);
  fflush (stdout);

  std::string line;
  bool ended = false;
  for (;;)
    {
      int c = read_input_byte (nullptr);
      if (c < 0)
        break;
      if (c == '\n' || c == '\r')
        {
          ended = true;
          break;
        }
      line.push_back (static_cast<char> (c));
      if (hide)
        {
          fputc (hide, stdout);
          fflush (stdout);
        }
    }
  if (hide)
    {
      fputc ('\n', stdout);
      fflush (stdout);
    }
  unbind_to (count, Qnil);
  if (!ended && line.empty ())
    xsignal1 (Qend_of_file, build_string ("Error reading from stdin"));

  lisp_value val = make_string (line.data (), line.size ());
  last_minibuf_string = val;
  if (read)
    val = string_to_object (val, CONSP (defalt) ? XCAR (defalt) : defalt);
  return val;
}

void
barf_if_interaction_inhibited (void)
{
  if (inhibit_interaction)
    xsignal0 (Qinhibited_interaction);
}

// ---- The read ----

static void
restore_minibuf_level (int level)
{
  minibuf_level = level;
}

// The message of a read refused because another is active.
static const char recursion_message[]
  = "Command attempted to use minibuffer while in minibuffer";

// Read a line in a minibuffer of its own under a recursive command loop,
// prompting with PROMPT, starting from INITIAL (a string or (STRING .
// POSITION)), with local map MAP; the text (with its properties when
// ALLOW_PROPS), or with EXPFLAG the object it holds.  The answer joins
// the history HISTVAR, whose position the read starts at HISTPOS.
static lisp_value
read_minibuf (lisp_value map, lisp_value initial, lisp_value prompt, bool expflag,
              lisp_value histvar, lisp_value histpos, lisp_value defalt, bool allow_props,
              bool inherit_input_method)
{
  specpdl_ref count = SPECPDL_INDEX ();
  lisp_value calling_frame = selected_frame, calling_window = selected_window;
  specbind (Qminibuffer_default, defalt);
  specbind (Qinhibit_read_only, Qnil);
  specbind (Qminibuffer_completing_file_name, Vminibuffer_completing_file_name);
  if (EQ (Vminibuffer_completing_file_name, Qlambda))
    Vminibuffer_completing_file_name = Qnil;
  cancel_hourglass ();

  ptrdiff_t offset = 0;
  if (CONSP (initial))
    {
      lisp_value position = XCDR (initial);
      initial = XCAR (initial);
      CHECK_STRING (initial);
      if (!NILP (position))
        {
          CHECK_FIXNUM (position);
          intmax_t p = XFIXNUM (position);
          offset = p >= 1 ? p - 1 - SCHARS (initial) : -SCHARS (initial);
        }
    }
  else if (!NILP (initial))
    CHECK_STRING (initial);

  lisp_value ambient_dir = BVAR (current_buffer, directory);
  lisp_value calling_buffer = Fcurrent_buffer ();

  if (!enable_recursive_minibuffers && minibuf_level > 0)
    {
      lisp_value msg = build_string (recursion_message);
      if (EQ (selected_window, minibuf_window))
        xsignal1 (Quser_error, msg);
      // From another window the new read ends the active one.
      Fthrow (Qexit, msg);
    }

  if (noninteractive_flag && NILP (Vexecuting_kbd_macro))
    {
      lisp_value val = read_minibuf_noninteractive (prompt, expflag, defalt);
      return unbind_to (count, val);
    }

  if (!SYMBOLP (histvar))
    wrong_type_argument (Qsymbolp, histvar);

  // The new level: its buffer, the frame showing it.
  lisp_value minibuffer = get_minibuffer (minibuf_level + 1);
  minibuf_level++;
  // Until read_minibuf_unwind is recorded below, a failure (a Lisp
  // function called by name, a locked terminal) must still give the level
  // back; afterwards this finds it given back already.
  record_unwind_protect_int (restore_minibuf_level, minibuf_level - 1);
  record_unwind_current_buffer ();
  choose_minibuf_frame ();
  lisp_value mini_frame = XWINDOW (minibuf_window)->frame;

  lisp_value sf_mini = XFRAME (selected_frame)->minibuffer_window;
  if (minibuf_level > 1 && FRAMEP (MB_frame) && FRAME_LIVE_P (XFRAME (MB_frame)))
    {
      lisp_value mb_mini = XFRAME (MB_frame)->minibuffer_window;
      lisp_value follows = Fdefault_toplevel_value (Qminibuffer_follows_selected_frame);
      if (WINDOWP (mb_mini) && BUFFERP (XWINDOW (mb_mini)->buffer)
          && !EQ (XWINDOW (sf_mini)->frame, MB_frame) && !NILP (follows) && !EQ (follows, Qt))
        {
          zip_minibuffer_stacks (minibuf_window, mb_mini);
          lisp_value sel = XFRAME (MB_frame)->selected_window;
          if (WINDOWP (sel) && XWINDOW (sel)->mini)
            Fset_frame_selected_window (MB_frame, Fframe_first_window (MB_frame), Qnil);
        }
    }
  MB_frame = XWINDOW (sf_mini)->frame;
  call1 (Qrecord_window_buffer, minibuf_window);

  // Unwound last to first: the mini-window's earlier buffer comes back
  // after the window configurations.
  record_unwind_protect_void (minibuffer_unwind);
  if (read_minibuffer_restore_windows)
    {
      record_unwind_protect (restore_window_configuration,
                             list3 (Fcurrent_window_configuration (Qnil), Qt, Qt));
      if (!EQ (mini_frame, selected_frame))
        record_unwind_protect (restore_window_configuration,
                               list3 (Fcurrent_window_configuration (mini_frame), Qnil, Qt));
    }

  Fmake_frame_visible (mini_frame);
  if (minibuffer_auto_raise)
    Fraise_frame (mini_frame);
  temporarily_switch_to_single_kboard (XFRAME (mini_frame));

  // Save the outer level: read_minibuf_unwind pops these eleven.
  lisp_value keys = Fvector (this_command_key_count, XVECTOR (this_command_keys)->contents);
  lisp_value saved[] = { keys, minibuf_prompt, make_fixnum (minibuf_prompt_width), Vhelp_form,
                         Vcurrent_prefix_arg, Vminibuffer_history_position,
                         Vminibuffer_history_variable, Voverriding_local_map, minibuf_window,
                         calling_frame, calling_window };
  for (ptrdiff_t i = std::size (saved) - 1; i >= 0; i--)
    minibuf_save_list = Fcons (saved[i], minibuf_save_list);
  // The exit hook runs first, with this read's state, and an error in it
  // cannot skip the restore.
  record_unwind_protect_void (read_minibuf_unwind);
  record_unwind_protect (run_exit_minibuf_hook, minibuffer);

  minibuf_prompt_width = 0;
  minibuf_prompt = Fcopy_sequence (prompt);
  Vminibuffer_history_position = histpos;
  Vminibuffer_history_variable = histvar;
  Vhelp_form = Vminibuffer_help_form;
  if (!NILP (Vminibuffer_completing_file_name))
    Vminibuffer_completing_file_name = Qlambda;
  if (NILP (Fboundp (histvar)))
    Fset (histvar, Qnil);

  lisp_value multibyte = inherit_input_method
                           ? BVAR (XBUFFER (calling_buffer), enable_multibyte_characters) : Qt;

  set_minibuffer_mode (minibuffer, minibuf_level);
  Fset_buffer (minibuffer);
  Fset (Qtruncate_lines, Qnil);
  if (!STRINGP (ambient_dir))
    for (lisp_value tail = Vbuffer_alist; CONSP (tail); tail = XCDR (tail))
      {
        lisp_value dir = BVAR (XBUFFER (XCDR (XCAR (tail))), directory);
        if (STRINGP (dir))
          {
            ambient_dir = dir;
            break;
          }
      }
  Fset (Qdefault_directory, ambient_dir);

  if (!EQ (mini_frame, selected_frame))
    Fredirect_frame_focus (selected_frame, mini_frame);
  Vminibuf_scroll_window = selected_window;
  if (minibuf_level == 1 || !EQ (minibuf_window, selected_window))
    minibuf_selected_window = selected_window;

  set_minibuffer_mode (inactive_minibuffer (), 0);
  set_window_buffer (minibuf_window, minibuffer, false, false);
  Fselect_window (minibuf_window, Qnil);
  XWINDOW (minibuf_window)->hscroll = 0;
  XWINDOW (minibuf_window)->suspend_auto_hscroll = false;

  // The prompt, as a read-only field the input cannot stick to.
  {
    specpdl_ref count1 = SPECPDL_INDEX ();
    specbind (Qinhibit_read_only, Qt);
    specbind (Qinhibit_modification_hooks, Qt);
    Ferase_buffer ();
    if (NILP (multibyte) != NILP (BVAR (current_buffer, enable_multibyte_characters)))
      Fset_buffer_multibyte (multibyte);
    Finsert (1, &minibuf_prompt);
    if (PT () > BEG)
      {
        lisp_value beg = make_fixnum (BEG), end = make_fixnum (PT ());
        Fput_text_property (beg, end, Qfront_sticky, Qt, Qnil);
        Fput_text_property (beg, end, Qrear_nonsticky, Qt, Qnil);
        Fput_text_property (beg, end, Qfield, Qt, Qnil);
        for (lisp_value p = Vminibuffer_prompt_properties; CONSP (p) && CONSP (XCDR (p));
             p = XCDR (XCDR (p)))
          {
            lisp_value prop = XCAR (p), val = XCAR (XCDR (p));
            if (EQ (prop, Qface))
              Fadd_face_text_property (beg, end, val, Qt, Qnil);
            else
              Fput_text_property (beg, end, prop, val, Qnil);
          }
      }
    unbind_to (count1, Qnil);
  }

  minibuf_prompt_width = current_column ();
  if (!NILP (initial))
    {
      Finsert (1, &initial);
      Fforward_char (make_fixnum (offset));
    }
  clear_message (true, true);
  Fuse_local_map (map);
  run_hook (Qminibuffer_setup_hook);
  Fset (Qbuffer_undo_list, Qnil);

  recursive_edit_1 ();

  Fset_buffer (minibuffer);
  lisp_value val = allow_props || minibuffer_allow_text_properties
                     ? Fminibuffer_contents () : Fminibuffer_contents_no_properties ();
  last_minibuf_string = val;

  lisp_value histstring = Qnil;
  if (SCHARS (val) > 0)
    histstring = val;
  else if (STRINGP (defalt))
    histstring = defalt;
  else if (CONSP (defalt) && STRINGP (XCAR (defalt)))
    histstring = XCAR (defalt);

  unbind_to (count, Qnil);

  if (FRAMEP (calling_frame) && FRAME_LIVE_P (XFRAME (calling_frame)))
    {
      lisp_value cmw = XFRAME (calling_frame)->minibuffer_window;
      if (!EQ (calling_frame, selected_frame)
          || (WINDOW_LIVE_P (cmw) && !EQ (XWINDOW (cmw)->frame, calling_frame)))
        call2 (Qselect_frame_set_input_focus, calling_frame, Qnil);
    }

  if (!NILP (Vhistory_add_new_input) && !NILP (histstring))
    call2 (Qadd_to_history, histvar, histstring);

  if (expflag)
    val = string_to_object (val, defalt);
  return val;
}

// ---- The readers ----

DEFUN ("read-from-minibuffer", Fread_from_minibuffer, Sread_from_minibuffer, 1, 7, 0,
       doc: /* Read a string from the minibuffer, prompting with string PROMPT.
The optional second arg INITIAL-CONTENTS is an obsolete alternative to
  DEFAULT-VALUE.  It normally should be nil in new code, except when
  HIST is a cons.  It may be a string, or (STRING . POSITION), POSITION
  counting characters of STRING from 1.
Third arg KEYMAP is a keymap to use whilst reading;
  if omitted or nil, the default is `minibuffer-local-map'.
If fourth arg READ is non-nil, interpret the result as a Lisp object
  and return that object.
Fifth arg HIST, if non-nil, specifies a history list and optionally
  the initial position in the list: a symbol, or (SYMBOL . POSITION).
Sixth arg DEFAULT-VALUE, if non-nil, should be a string, which is used
  as the default to `read' if READ is non-nil and the user enters
  empty input.
Seventh arg INHERIT-INPUT-METHOD, if non-nil, means the minibuffer inherits
  the current input method and the setting of `enable-multibyte-characters'.

In batch mode the prompt goes to standard output and a line is read
from standard input.  */)
  (lisp_value prompt, lisp_value initial_contents, lisp_value keymap, lisp_value read,
   lisp_value hist, lisp_value default_value, lisp_value inherit_input_method)
{
  barf_if_interaction_inhibited ();
  CHECK_STRING (prompt);
  keymap = NILP (keymap) ? Vminibuffer_local_map : get_keymap (keymap, true, false);

  lisp_value histvar, histpos;
  if (SYMBOLP (hist))
    {
      histvar = hist;
      histpos = Qnil;
    }
  else
    {
      histvar = Fcar_safe (hist);
      histpos = Fcdr_safe (hist);
    }
  if (NILP (histvar))
    histvar = Qminibuffer_history;
  if (NILP (histpos))
    histpos = make_fixnum (0);

  return read_minibuf (keymap, initial_contents, prompt, !NILP (read), histvar, histpos,
                       default_value, minibuffer_allow_text_properties,
                       !NILP (inherit_input_method));
}

DEFUN ("read-string", Fread_string, Sread_string, 1, 5, 0,
       doc: /* Read and return a string from the minibuffer, prompting with PROMPT.
Prompt with PROMPT, which should be a string.
If non-nil, second arg INITIAL-INPUT is a string to insert before reading.
The third arg HISTORY, if non-nil, specifies a history list and
  optionally the initial position in the list.
Fourth arg DEFAULT-VALUE is the default value or the list of default values.
 If non-nil, it is used for history commands, and as the value (or the first
 element of the list of default values) to return if the user enters the
 empty string.
Fifth arg INHERIT-INPUT-METHOD, if non-nil, means the minibuffer inherits
 the current input method and the setting of `enable-multibyte-characters'.  */)
  (lisp_value prompt, lisp_value initial_input, lisp_value history,
   lisp_value default_value, lisp_value inherit_input_method)
{
  specpdl_ref count = SPECPDL_INDEX ();
  specbind (Qminibuffer_completion_table, Qnil);
  lisp_value val = Fread_from_minibuffer (prompt, initial_input, Qnil, Qnil, history,
                                          default_value, inherit_input_method);
  if (STRINGP (val) && SCHARS (val) == 0 && !NILP (default_value))
    val = CONSP (default_value) ? XCAR (default_value) : default_value;
  return unbind_to (count, val);
}

DEFUN ("completing-read", Fcompleting_read, Scompleting_read, 2, 8, 0,
       doc: /* Read a string in the minibuffer, with completion.
PROMPT is a string to prompt with.  COLLECTION is the completion table
(see `try-completion'), PREDICATE limits it, MATCH-POLICY says whether
the answer must be a completion, INITIAL-INPUT is inserted first, HIST is
the history, DEF the default and INHERIT-INPUT-METHOD as for
`read-from-minibuffer'.  All eight are passed unchanged to the value of
`completing-read-function', which does the work.  */)
  (lisp_value prompt, lisp_value collection, lisp_value predicate, lisp_value require_match,
   lisp_value initial_input, lisp_value hist, lisp_value def, lisp_value inherit_input_method)
{
  lisp_value args[] = { Fsymbol_value (Qcompleting_read_function), prompt, collection,
                        predicate, require_match, initial_input, hist, def, inherit_input_method };
  return Ffuncall (std::size (args), args);
}

// Read a symbol name with completion over `obarray' limited by PREDICATE,
// with history HIST: nil, or the interned answer.
static lisp_value
read_symbol_name (lisp_value prompt, lisp_value default_value, lisp_value predicate,
                  lisp_value hist)
{
  lisp_value def = SYMBOLP (default_value) && !NILP (default_value)
                     ? SYMBOL_NAME (default_value) : default_value;
  lisp_value args[] = { Fsymbol_value (Qcompleting_read_function), prompt, Vobarray,
                        predicate, Qt, Qnil, hist, def, Qnil };
  lisp_value name = Ffuncall (std::size (args), args);
  if (NILP (name))
    return Qnil;
  return Fintern (name, Qnil);
}

DEFUN ("read-command", Fread_command, Sread_command, 1, 2, 0,
       doc: /* Read the name of a command and return as a symbol.
Prompt with PROMPT.  By default, return DEFAULT-VALUE or its first element
if it is a list of strings.  */)
  (lisp_value prompt, lisp_value default_value)
{
  return read_symbol_name (prompt, default_value, Qcommandp, Qnil);
}

DEFUN ("read-variable", Fread_variable, Sread_variable, 1, 2, 0,
       doc: /* Read the name of a user option and return it as a symbol.
Prompt with PROMPT.  By default, return DEFAULT-VALUE or its first element
if it is a list of strings.  A user option, or customizable variable, is
one for which `custom-variable-p' returns non-nil.  */)
  (lisp_value prompt, lisp_value default_value)
{
  return read_symbol_name (prompt, default_value, Qcustom_variable_p, Qcustom_variable_history);
}

DEFUN ("read-buffer", Fread_buffer, Sread_buffer, 1, 4, 0,
       doc: /* Read the name of a buffer and return it as a string.
Prompt with PROMPT, which should be a string ending with a colon and a space.
Provides completion on buffer names the user types.
Optional second arg DEF is value to return if user enters an empty line,
 instead of that empty string.  If DEF is a list of default values, return
 its first element.
Optional third arg MATCH-POLICY says whether the answer must name an
 existing buffer, as for `completing-read'.
Optional arg PREDICATE, if non-nil, is a function limiting the buffers that
 can be considered; it receives elements (NAME . BUFFER).
If `read-buffer-function' is non-nil, this works by calling it as a
 function, instead of the usual behavior.  */)
  (lisp_value prompt, lisp_value def, lisp_value require_match, lisp_value predicate)
{
  if (BUFFERP (def))
    def = BVAR (XBUFFER (def), name);

  specpdl_ref count = SPECPDL_INDEX ();
  specbind (Qcompletion_ignore_case, read_buffer_completion_ignore_case ? Qt : Qnil);

  lisp_value result;
  if (!NILP (Vread_buffer_function))
    {
      lisp_value args[] = { Vread_buffer_function, prompt, def, require_match, predicate };
      result = Ffuncall (NILP (predicate) ? 4 : 5, args);
    }
  else
    {
      if (!NILP (def) && STRINGP (prompt))
        {
          ptrdiff_t len = SBYTES (prompt);
          if (len >= 2 && SREF (prompt, len - 2) == ':' && SREF (prompt, len - 1) == ' ')
            len -= 2;
          else if (len >= 1 && (SREF (prompt, len - 1) == ':' || SREF (prompt, len - 1) == ' '))
            len -= 1;
          lisp_value stem = Fsubstring (prompt, make_fixnum (0),
                                        make_fixnum (string_byte_to_char (prompt, len)));
          prompt = call2 (Qformat_prompt, stem, CONSP (def) ? XCAR (def) : def);
        }
      lisp_value args[] = { Fsymbol_value (Qcompleting_read_function), prompt,
                            Qinternal_complete_buffer, predicate, require_match, Qnil,
                            Qbuffer_name_history, def, Qnil };
      result = Ffuncall (std::size (args), args);
    }
  return unbind_to (count, result);
}

// ---- Queries ----

DEFUN ("minibuffer-depth", Fminibuffer_depth, Sminibuffer_depth, 0, 0, 0,
       doc: /* Return current depth of activations of minibuffer, a nonnegative integer.  */)
  (void)
{
  return make_fixnum (minibuf_level);
}

DEFUN ("minibufferp", Fminibufferp, Sminibufferp, 0, 2, 0,
       doc: /* Return t if BUFFER is a minibuffer.
No argument or nil as argument means use current buffer as BUFFER.
BUFFER can be a buffer or a buffer name.  If LIVE is non-nil, then
return t only if BUFFER is an active minibuffer.  */)
  (lisp_value buffer, lisp_value live)
{
  if (NILP (buffer))
    buffer = Fcurrent_buffer ();
  else if (STRINGP (buffer))
    buffer = Fget_buffer (buffer);
  else
    CHECK_BUFFER (buffer);
  if (!NILP (live))
    return live_minibuffer_p (buffer) ? Qt : Qnil;
  return minibuffer_p (buffer) ? Qt : Qnil;
}

DEFUN ("minibuffer-prompt", Fminibuffer_prompt, Sminibuffer_prompt, 0, 0, 0,
       doc: /* Return the prompt string of the currently active minibuffer.
If no minibuffer is active, return nil.  */)
  (void)
{
  return Fcopy_sequence (minibuf_prompt);
}

DEFUN ("innermost-minibuffer-p", Finnermost_minibuffer_p, Sinnermost_minibuffer_p, 0, 1, 0,
       doc: /* Return t if BUFFER is the most nested active minibuffer.
No argument or nil as argument means use the current buffer as BUFFER.  */)
  (lisp_value buffer)
{
  if (NILP (buffer))
    buffer = Fcurrent_buffer ();
  return minibuf_level > 0 && EQ (nth_minibuffer (minibuf_level), buffer) ? Qt : Qnil;
}

DEFUN ("minibuffer-innermost-command-loop-p", Fminibuffer_innermost_command_loop_p,
       Sminibuffer_innermost_command_loop_p, 0, 1, 0,
       doc: /* Return t if BUFFER is a minibuffer at the current command loop level.
No argument or nil as argument means use the current buffer as BUFFER.  */)
  (lisp_value buffer)
{
  intmax_t depth = this_minibuffer_depth (buffer);
  if (depth == 0)
    return Qnil;
  lisp_value level = Fnth (make_fixnum (depth), Vcommand_loop_level_list);
  return FIXNUMP (level) && XFIXNUM (level) == command_loop_level ? Qt : Qnil;
}

DEFUN ("active-minibuffer-window", Factive_minibuffer_window, Sactive_minibuffer_window, 0, 0, 0,
       doc: /* Return the currently active minibuffer window, or nil if none.  */)
  (void)
{
  if (minibuf_level == 0)
    return Qnil;
  lisp_value innermost = nth_minibuffer (minibuf_level);
  for (lisp_value tail = Vframe_list; CONSP (tail); tail = XCDR (tail))
    {
      struct frame *f = XFRAME (XCAR (tail));
      if (FRAME_LIVE_P (f) && WINDOW_LIVE_P (f->minibuffer_window)
          && EQ (XWINDOW (f->minibuffer_window)->buffer, innermost))
        return f->minibuffer_window;
    }
  return minibuf_window;
}

DEFUN ("set-minibuffer-window", Fset_minibuffer_window, Sset_minibuffer_window, 1, 1, 0,
       doc: /* Specify which minibuffer window to use for the minibuffer.
This affects where the minibuffer is displayed if you put text in it
without invoking the usual minibuffer commands.  */)
  (lisp_value window)
{
  CHECK_TYPE (WINDOWP (window), Qwindowp, window);
  if (!XWINDOW (window)->mini)
    error ("Window is not a minibuffer window");
  minibuf_window = window;
  return window;
}

DEFUN ("abort-minibuffers", Fabort_minibuffers, Sabort_minibuffers, 0, 0, "",
       doc: /* Abort the current minibuffer.
If we are not currently in the innermost minibuffer, prompt the user to
confirm the aborting of the current minibuffer and all contained ones.  */)
  (void)
{
  intmax_t depth = this_minibuffer_depth (Qnil);
  if (depth == 0)
    error ("Not in a minibuffer");
  if (NILP (Fminibuffer_innermost_command_loop_p (Qnil)))
    error ("Not in most nested command loop");
  if (depth < minibuf_level)
    {
      intmax_t levels = minibuf_level - depth + 1;
      lisp_value args[] = { build_string ("Abort %s minibuffer levels? "), make_fixnum (levels) };
      lisp_value question = Fformat (std::size (args), args);
      if (!NILP (call1 (Qyes_or_no_p, question)))
        call1 (Qminibuffer_quit_recursive_edit, make_fixnum (levels));
    }
  else
    call0 (Qminibuffer_quit_recursive_edit);
  return Qnil;
}

DEFUN ("minibuffer-prompt-end", Fminibuffer_prompt_end, Sminibuffer_prompt_end, 0, 0, 0,
       doc: /* Return the buffer position of the end of the minibuffer prompt.
Return (point-min) if current buffer is not a minibuffer.  */)
  (void)
{
  ptrdiff_t beg = BEGV ();
  lisp_value begv = make_fixnum (beg);
  if (!minibuffer_p (Fcurrent_buffer ()))
    return begv;
  lisp_value end = Ffield_end (begv, Qnil, Qnil);
  if (XFIXNUM (end) == ZV () && NILP (Fget_char_property (begv, Qfield, Qnil)))
    return begv;
  return end;
}

DEFUN ("minibuffer-contents", Fminibuffer_contents, Sminibuffer_contents, 0, 0, 0,
       doc: /* Return the user input in a minibuffer as a string.
If the current buffer is not a minibuffer, return its entire contents.  */)
  (void)
{
  return Fbuffer_substring (Fminibuffer_prompt_end (), make_fixnum (ZV ()));
}

DEFUN ("minibuffer-contents-no-properties", Fminibuffer_contents_no_properties,
       Sminibuffer_contents_no_properties, 0, 0, 0,
       doc: /* Return the user input in a minibuffer as a string, without text-properties.
If the current buffer is not a minibuffer, return its entire contents.  */)
  (void)
{
  return Fbuffer_substring_no_properties (Fminibuffer_prompt_end (), make_fixnum (ZV ()));
}

// ---- Completion ----

// ---- Comparing names ----

// Whether S holds one byte per character (unibyte, or multibyte ASCII).
static bool
one_byte_chars (lisp_value s)
{
  return !STRING_MULTIBYTE (s) || SCHARS (s) == SBYTES (s);
}

// Whether A and B can be compared byte by byte instead of character by
// character: a unibyte byte above 127 never equals an ASCII character, and
// in multibyte text no character's bytes begin another character's.
static bool
same_representation (lisp_value a, lisp_value b)
{
  return STRING_MULTIBYTE (a) == STRING_MULTIBYTE (b) || (one_byte_chars (a) && one_byte_chars (b));
}

ptrdiff_t
completion_common_prefix (lisp_value a, lisp_value b, ptrdiff_t n, bool fold)
{
  if (!fold && one_byte_chars (a) && one_byte_chars (b))
    {
      const unsigned char *pa = SDATA (a), *pb = SDATA (b);
      ptrdiff_t i = 0;
      while (i < n && pa[i] == pb[i])
        i++;
      return i;
    }
  lisp_value zero = make_fixnum (0), end = make_fixnum (n);
  lisp_value r = Fcompare_strings (a, zero, end, b, zero, end, fold ? Qt : Qnil);
  if (EQ (r, Qt))
    return n;
  intmax_t k = XFIXNUM (r);
  return (k < 0 ? -k : k) - 1;
}

bool
completion_begins_with (lisp_value name, lisp_value string, bool fold)
{
  ptrdiff_t n = SCHARS (string);
  if (SCHARS (name) < n)
    return false;
  if (!fold && same_representation (name, string))
    {
      // Most names differ at their first byte: that saves comparing the rest.
      ptrdiff_t nbytes = SBYTES (string);
      return SBYTES (name) >= nbytes
             && (nbytes == 0
                 || (SREF (name, 0) == SREF (string, 0)
                     && memcmp (SDATA (name), SDATA (string), size_t (nbytes)) == 0));
    }
  return completion_common_prefix (name, string, n, fold) == n;
}

// completion_begins_with without case folding, made to be asked of many
// names in a row: the common case, names and STRING of one
// representation, takes no call.  STRING is read afresh each time, since
// a predicate run between two tests may change it.
static inline bool
begins_with_exactly (lisp_value name, lisp_value string)
{
  const lisp_string *s = XSTRING (name), *p = XSTRING (string);
  int64_t chars = s->nchars & ~ARRAY_MARK_FLAG, pchars = p->nchars & ~ARRAY_MARK_FLAG;
  if (chars < pchars)
    return false;
  // Both unibyte or both multibyte; anything else goes the long way.
  if ((s->nbytes < 0) != (p->nbytes < 0))
    return completion_begins_with (name, string, false);
  int64_t bytes = s->nbytes < 0 ? chars : s->nbytes, pbytes = p->nbytes < 0 ? pchars : p->nbytes;
  if (bytes < pbytes)
    return false;
  // What is typed is short, and most names differ at its first byte: a
  // loop here beats a call to memcmp.
  for (int64_t i = 0; i < pbytes; i++)
    if (s->data[i] != p->data[i])
      return false;
  return true;
}

// Whether S holds only ASCII characters.
static bool
ascii_only (lisp_value s)
{
  if (STRING_MULTIBYTE (s))
    return SCHARS (s) == SBYTES (s);
  const unsigned char *p = SDATA (s);
  return std::all_of (p, p + SBYTES (s), [] (unsigned char b) { return b < 0x80; });
}

// The exact prefix test of a scan in which no Lisp runs, for a non-empty
// ASCII STRING: a name begins with it exactly when the name's bytes begin
// with its bytes, whatever the name's representation (a byte below 128 is
// an ASCII character in both, and no byte of another character is below
// 128).  So the test reads neither representation nor character count.
// STRING's length and first bytes are taken once; the rest of its data is
// read at each test, since a collection between two tests may move it.
class ascii_prefix
{
public:
  explicit ascii_prefix (lisp_value string)
    : string_ (string), nbytes_ (SBYTES (string)), head_ (std::min (nbytes_, HEAD_BYTES))
  {
    eassert (nbytes_ > 0 && ascii_only (string));
    for (int64_t i = 0; i < head_; i++)
      head_word_ |= uint64_t (SREF (string, i)) << (8 * i);
  }

  // Whether NAME begins with STRING.  Whether a name matches is as good
  // as random, so the usual test of typed text, HEAD_BYTES bytes or
  // fewer, takes no branch on what it reads: a mispredicted branch at
  // each name cost more than the reads.  Past its end, NAME is read at
  // its terminating null byte, which string data always has.
  bool
  begins (lisp_value name) const
  {
    return begins_head<0> (name);
  }

  // Call FN with a test like `begins' whose head has its length fixed at
  // compile time, so that the reads of the head are unrolled in FN's loop
  // over the names: typed text is mostly a few characters, and the loop
  // over the head cost a third of each test.  Longer heads keep the loop.
  template <typename F>
  void
  with_fixed_head (F fn) const
  {
    switch (head_)
      {
      case 1: return fn ([this] (lisp_value name) { return begins_head<1> (name); });
      case 2: return fn ([this] (lisp_value name) { return begins_head<2> (name); });
      case 3: return fn ([this] (lisp_value name) { return begins_head<3> (name); });
      case 4: return fn ([this] (lisp_value name) { return begins_head<4> (name); });
      default: return fn ([this] (lisp_value name) { return begins_head<0> (name); });
      }
  }

private:
  // `begins' for a head of HEAD bytes, or of head_ when HEAD is 0.
  template <int64_t HEAD>
  [[gnu::always_inline]] bool
  begins_head (lisp_value name) const
  {
    eassert (HEAD == 0 || HEAD == head_);
    const int64_t head = HEAD ? HEAD : head_;
    const lisp_string *s = XSTRING (name);
    const unsigned char *data = s->data;
    int64_t len = STRING_BYTES (s);
    uint64_t diff = data[0] ^ (head_word_ & 0xff);
    for (int64_t i = 1; i < head; i++)
      diff |= data[std::min (i, len)] ^ ((head_word_ >> (8 * i)) & 0xff);
    bool match = (diff == 0) & (len >= nbytes_);
    if (nbytes_ <= HEAD_BYTES || !match)
      return match;
    const unsigned char *p = SDATA (string_);
    return memcmp (data + HEAD_BYTES, p + HEAD_BYTES, size_t (nbytes_ - HEAD_BYTES)) == 0;
  }


  // What is typed is short: its first bytes are kept in one word.
  static constexpr int64_t HEAD_BYTES = 8;
  lisp_value string_;
  int64_t nbytes_, head_;
  uint64_t head_word_ = 0;
};

// completion_begins_with for the scans that test every name of a table.
static inline bool
candidate_begins_with (lisp_value name, lisp_value string, bool fold)
{
  return fold ? completion_begins_with (name, string, true) : begins_with_exactly (name, string);
}

// Whether A and B are the same string as a whole (ignoring case when FOLD).
static bool
whole_equal (lisp_value a, lisp_value b, bool fold)
{
  return SCHARS (a) == SCHARS (b) && completion_begins_with (a, b, fold);
}

// The regexps of `completion-regexp-list', each checked to be a string.
static bool
matches_regexps (lisp_value name)
{
  lisp_value canon = completion_ignore_case ? BVAR (current_buffer, case_canon_table) : Qnil;
  for (lisp_value tail = Vcompletion_regexp_list; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value re = XCAR (tail);
      CHECK_STRING (re);
      if (fast_string_match_internal (re, name, canon) < 0)
        return false;
    }
  return true;
}

// ---- Completion tables ----

enum class table_kind
{
  list,
  obarray,
  hash,
  function,
};

// The kind of COLLECTION; an old-style obarray vector is replaced by its
// obarray in *COLLECTION.
static table_kind
classify (lisp_value *collection)
{
  lisp_value c = *collection;
  if (HASH_TABLE_P (c))
    return table_kind::hash;
  if (OBARRAYP (c) || VECTORP (c))
    {
      *collection = check_obarray (c);
      return table_kind::obarray;
    }
  if (NILP (c) || (CONSP (c) && !FUNCTIONP (c)))
    return table_kind::list;
  return table_kind::function;
}

// The name a candidate stands for: the string itself or a symbol's name;
// nil for anything else.
static inline lisp_value
candidate_name (lisp_value elt)
{
  if (STRINGP (elt))
    return elt;
  if (SYMBOLP (elt))
    return SYMBOL_NAME (elt);
  return Qnil;
}

// Calls FN (NAME, ELT, VALUE) for each candidate of the non-function table
// COLLECTION in table order, until FN returns false.  ELT is what a
// one-argument predicate receives (the list element, the symbol, the key);
// VALUE is a hash-table entry's value.  The table may change under FN:
// each step rereads it.
template <typename F>
static void
for_each_candidate (lisp_value collection, table_kind kind, F fn)
{
  switch (kind)
    {
    case table_kind::list:
      for (lisp_value tail = collection; CONSP (tail); tail = XCDR (tail))
        {
          lisp_value elt = XCAR (tail);
          // Most tables are lists of strings: that case first.
          lisp_value name = STRINGP (elt) ? elt : candidate_name (CONSP (elt) ? XCAR (elt) : elt);
          if (!NILP (name) && !fn (name, elt, Qnil))
            return;
        }
      return;
    case table_kind::obarray:
      {
        lisp_obarray *o = XOBARRAY (collection);
        for (ptrdiff_t i = 0; i < obarray_size (o); i++)
          {
            lisp_value bucket = o->buckets[i];
            if (BASE_EQ (bucket, make_fixnum (0)))
              continue;
            for (lisp_symbol *s = XBARE_SYMBOL (bucket); s;)
              {
                lisp_value sym = make_lisp_symbol (s);
                if (!fn (SYMBOL_NAME (sym), sym, Qnil))
                  return;
                s = s->next;   // read after FN, which may intern
              }
          }
        return;
      }
    case table_kind::hash:
      {
        hash_table *h = XHASH_TABLE (collection);
        for (ptrdiff_t i = 0; i < HASH_TABLE_SIZE (h); i++)
          {
            lisp_value key = HASH_KEY (h, i);
            if (hash_unused_entry_key_p (key))
              continue;
            lisp_value name = candidate_name (key);
            if (!NILP (name) && !fn (name, key, HASH_VALUE (h, i)))
              return;
          }
        return;
      }
    case table_kind::function:
      break;
    }
  eassert (false);
}

// Whether the candidate ELT (VALUE for a hash table) passes PREDICATE in a
// completion scan: `commandp' is asked directly about ELT alone.
static bool
scan_predicate_ok (lisp_value predicate, table_kind kind, lisp_value elt, lisp_value value)
{
  if (NILP (predicate))
    return true;
  if (EQ (predicate, Qcommandp))
    return !NILP (Fcommandp (elt, Qnil));
  if (kind == table_kind::hash)
    return !NILP (call2 (predicate, elt, value));
  return !NILP (call1 (predicate, elt));
}

// ---- The primitives ----

DEFUN ("try-completion", Ftry_completion, Stry_completion, 2, 3, 0,
       doc: /* Return the longest common substring of all completions of STRING in COLLECTION.
COLLECTION may be a list of strings, symbols or conses whose car is one, an
obarray, a hash table with string or symbol keys, or a function, which is
called with three arguments: STRING, PREDICATE and nil.  Return nil when
there is no completion, t when STRING is the only one and exact.
PREDICATE, if non-nil, limits the candidates; it receives the element (a
hash table's key and value).  `completion-ignore-case' and
`completion-regexp-list' apply.  */)
  (lisp_value string, lisp_value collection, lisp_value predicate)
{
  table_kind kind = classify (&collection);
  CHECK_STRING (string);
  if (kind == table_kind::function)
    return call3 (collection, string, predicate, Qnil);

  bool fold = completion_ignore_case;
  ptrdiff_t slen = SCHARS (string);
  lisp_value best = Qnil;
  ptrdiff_t best_size = 0;
  int count = 0;

  for_each_candidate (collection, kind, [&] (lisp_value name, lisp_value elt, lisp_value value) {
    if (!candidate_begins_with (name, string, fold) || !matches_regexps (name)
        || !scan_predicate_ok (predicate, kind, elt, value))
      return true;
    ptrdiff_t nlen = SCHARS (name);
    if (NILP (best))
      {
        best = name;
        best_size = nlen;
        count = 1;
        return true;
      }
    ptrdiff_t compare = std::min (best_size, nlen);
    ptrdiff_t match_size = completion_common_prefix (best, name, compare, fold);
    // Whether the previous best and NAME agree exactly on COMPARE
    // characters, before BEST may change below.
    bool exact_agree = !fold || completion_common_prefix (best, name, compare, false) == compare;
    if (fold)
      {
        bool covers_name = match_size == nlen;
        bool covers_best = match_size == SCHARS (best);
        if (covers_name && SCHARS (best) > nlen)
          // An exact match apart from case beats a longer one.
          best = name;
        else if (covers_name == covers_best && completion_begins_with (name, string, false)
                 && !completion_begins_with (best, string, false))
          // Keep the case the user typed.
          best = name;
      }
    bool same = best_size == nlen && match_size == best_size && exact_agree;
    if (!same && count < 2)
      count++;
    best_size = match_size;
    return !(match_size <= slen && !fold && count >= 2);
  });

  if (NILP (best))
    return Qnil;
  if (fold && best_size == slen && SCHARS (best) > slen)
    return string;
  if (count == 1 && !NILP (Fequal (best, string)))
    return Qt;
  return Fsubstring (best, make_fixnum (0), make_fixnum (best_size));
}

DEFUN ("all-completions", Fall_completions, Sall_completions, 2, 4, 0,
       doc: /* Return the list of completions of STRING in COLLECTION.
COLLECTION and PREDICATE are as for `try-completion'; a function table is
called with STRING, PREDICATE and t.  With HIDE-SPACES non-nil, names
beginning with a space are left out unless STRING begins with one.  */)
  (lisp_value string, lisp_value collection, lisp_value predicate, lisp_value hide_spaces)
{
  table_kind kind = classify (&collection);
  CHECK_STRING (string);
  if (kind == table_kind::function)
    return call3 (collection, string, predicate, Qt);

  bool fold = completion_ignore_case;
  bool skip_space = !NILP (hide_spaces) && (SCHARS (string) == 0 || SREF (string, 0) != ' ');
  lisp_value head = Fcons (Qnil, Qnil), tail = head;
  auto collect = [&] (lisp_value name) __attribute__ ((always_inline)) {
    lisp_value cell = Fcons (name, Qnil);
    XSETCDR (tail, cell);
    tail = cell;
  };
  if (!fold && NILP (predicate) && SCHARS (string) > 0 && ascii_only (string))
    {
      // The usual completion of typed text: without a predicate no Lisp
      // runs in the scan, so STRING stays as it is.  No name that begins
      // with STRING is hidden: either STRING begins with a space, and
      // nothing is, or none of those names does.
      ascii_prefix prefix (string);
      if (!NILP (Vcompletion_regexp_list))
        {
          for_each_candidate (collection, kind, [&] (lisp_value name, lisp_value, lisp_value) {
            if (prefix.begins (name) && matches_regexps (name))
              collect (name);
            return true;
          });
          return XCDR (head);
        }
      // Each name is stored and the count moved on by whether it matched,
      // so that the walk takes no branch on it; the names found are
      // collected a batch at a time.  Nothing here collects garbage.
      constexpr int BATCH = 256;
      lisp_value found[BATCH];
      int nfound = 0;
      prefix.with_fixed_head ([&] (auto begins) {
        for_each_candidate (collection, kind, [&] (lisp_value name, lisp_value, lisp_value)
                                                __attribute__ ((always_inline)) {
          found[nfound] = name;
          nfound += begins (name);
          if (nfound == BATCH) [[unlikely]]
            {
              std::for_each (found, found + nfound, collect);
              nfound = 0;
            }
          return true;
        });
      });
      std::for_each (found, found + nfound, collect);
      return XCDR (head);
    }

  // The test is made inline in the walk: a call per name would cost as
  // much as the test itself.
  for_each_candidate (collection, kind, [&] (lisp_value name, lisp_value elt, lisp_value value)
                                          __attribute__ ((always_inline)) {
    if (skip_space && SCHARS (name) > 0 && SREF (name, 0) == ' ')
      return true;
    if (candidate_begins_with (name, string, fold) && matches_regexps (name)
        && scan_predicate_ok (predicate, kind, elt, value))
      collect (name);
    return true;
  });
  return XCDR (head);
}

DEFUN ("assoc-string", Fassoc_string, Sassoc_string, 2, 3, 0,
       doc: /* Return the first element of LIST whose string equals KEY.
An element's string is the element itself or its car, when that is a string
or a symbol (which stands for its name); other elements are skipped.  KEY
may be a symbol too.  With CASE-FOLD non-nil, case is ignored.  */)
  (lisp_value key, lisp_value list, lisp_value case_fold)
{
  if (SYMBOLP (key))
    key = SYMBOL_NAME (key);
  for (lisp_value tail = list; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value elt = XCAR (tail);
      lisp_value name = candidate_name (CONSP (elt) ? XCAR (elt) : elt);
      if (NILP (name))
        continue;
      // `compare-strings' rejects a KEY that is not a string.
      lisp_value r = Fcompare_strings (name, make_fixnum (0), Qnil, key, make_fixnum (0), Qnil,
                                       case_fold);
      if (EQ (r, Qt))
        return elt;
      maybe_quit ();
    }
  return Qnil;
}

// The symbol of OBARRAY named STRING exactly, or nil with *FOUND false.
static lisp_value
obarray_find (lisp_value obarray, lisp_value string, bool *found)
{
  lisp_value s = STRING_MULTIBYTE (string) || SCHARS (string) == SBYTES (string)
                   ? string : string_to_multibyte (string);
  lisp_value sym = oblookup (obarray, SSDATA (s), SCHARS (s), SBYTES (s));
  *found = SYMBOLP (sym);
  return *found ? sym : Qnil;
}

DEFUN ("test-completion", Ftest_completion, Stest_completion, 2, 3, 0,
       doc: /* Return non-nil if STRING is a valid completion in COLLECTION.
COLLECTION and PREDICATE are as for `try-completion'; a function table is
called with STRING, PREDICATE and `lambda'.  Every regexp of
`completion-regexp-list' must match STRING.  */)
  (lisp_value string, lisp_value collection, lisp_value predicate)
{
  table_kind kind = classify (&collection);
  CHECK_STRING (string);
  bool fold = completion_ignore_case;
  lisp_value found = Qnil, value = Qnil;

  switch (kind)
    {
    case table_kind::function:
      return call3 (collection, string, predicate, Qlambda);
    case table_kind::list:
      found = Fassoc_string (string, collection, fold ? Qt : Qnil);
      if (NILP (found))
        return Qnil;
      break;
    case table_kind::obarray:
      {
        bool exact;
        found = obarray_find (collection, string, &exact);
        if (!exact)
          {
            if (!fold)
              return Qnil;
            bool any = false;
            for_each_candidate (collection, kind, [&] (lisp_value name, lisp_value elt, lisp_value) {
              if (!whole_equal (name, string, true))
                return true;
              found = elt;
              any = true;
              return false;
            });
            if (!any)
              return Qnil;
          }
        break;
      }
    case table_kind::hash:
      {
        hash_table *h = XHASH_TABLE (collection);
        ptrdiff_t i = hash_lookup (h, string);
        if (i >= 0)
          {
            found = HASH_KEY (h, i);
            value = HASH_VALUE (h, i);
          }
        else
          {
            bool any = false;
            for_each_candidate (collection, kind, [&] (lisp_value name, lisp_value elt, lisp_value v) {
              if (!whole_equal (name, string, fold))
                return true;
              found = elt;
              value = v;
              any = true;
              return false;
            });
            if (!any)
              return Qnil;
          }
        break;
      }
    }

  if (!matches_regexps (string))
    return Qnil;
  if (NILP (predicate))
    return Qt;
  return kind == table_kind::hash ? call2 (predicate, found, value) : call1 (predicate, found);
}

DEFUN ("internal-complete-buffer", Finternal_complete_buffer, Sinternal_complete_buffer, 3, 3, 0,
       doc: /* Perform completion on buffer names.
STRING and PREDICATE are as for `try-completion'; PREDICATE receives
elements (NAME . BUFFER).  FLAG nil means `try-completion', t means
`all-completions' (leaving out buffers whose names begin with a space
when STRING is empty, unless every match does), `lambda' means
`test-completion', and `metadata' returns the table's metadata.  */)
  (lisp_value string, lisp_value predicate, lisp_value flag)
{
  if (NILP (flag))
    return Ftry_completion (string, Vbuffer_alist, predicate);
  if (EQ (flag, Qt))
    {
      lisp_value res = Fall_completions (string, Vbuffer_alist, predicate, Qnil);
      if (SCHARS (string) > 0)
        return res;
      // Leave out internal buffers unless nothing else matched.
      lisp_value bufs = res;
      while (CONSP (bufs) && SREF (XCAR (bufs), 0) == ' ')
        bufs = XCDR (bufs);
      if (NILP (bufs))
        return list_length (res) == list_length (Vbuffer_alist) ? res : Qnil;
      res = bufs;
      lisp_value prev = bufs;
      for (lisp_value tail = XCDR (bufs); CONSP (tail); tail = XCDR (tail))
        {
          if (SCHARS (XCAR (tail)) > 0 && SREF (XCAR (tail), 0) == ' ')
            XSETCDR (prev, XCDR (tail));
          else
            prev = tail;
        }
      return res;
    }
  if (EQ (flag, Qlambda))
    return Ftest_completion (string, Vbuffer_alist, predicate);
  if (EQ (flag, Qmetadata))
    return list3 (Qmetadata, Fcons (Qcategory, Qbuffer), Fcons (Qcycle_sort_function, Qidentity));
  return Qnil;
}

void
syms_of_minibuf (void)
{
  init_minibuf_once ();
  last_minibuf_string = Qnil;
  staticpro (&last_minibuf_string);

  DEFSYM (Qminibuffer_default, "minibuffer-default");
  DEFSYM (Qminibuffer_completion_table, "minibuffer-completion-table");
  DEFSYM (Qminibuffer_completing_file_name, "minibuffer-completing-file-name");
  DEFSYM (Qinhibited_interaction, "inhibited-interaction");
  DEFSYM (Qcompleting_read_function, "completing-read-function");
  DEFSYM (Qcustom_variable_p, "custom-variable-p");
  DEFSYM (Qcustom_variable_history, "custom-variable-history");
  DEFSYM (Qbuffer_name_history, "buffer-name-history");
  DEFSYM (Qinternal_complete_buffer, "internal-complete-buffer");
  DEFSYM (Qformat_prompt, "format-prompt");
  DEFSYM (Quser_error, "user-error");
  DEFSYM (Qlambda, "lambda");
  DEFSYM (Qfield, "field");
  DEFSYM (Qinhibit_read_only, "inhibit-read-only");
  DEFSYM (Qinhibit_modification_hooks, "inhibit-modification-hooks");
  DEFSYM (Qminibuffer_history, "minibuffer-history");
  DEFSYM (Qminibuffer_mode, "minibuffer-mode");
  DEFSYM (Qminibuffer_inactive_mode, "minibuffer-inactive-mode");
  DEFSYM (Qminibuffer_quit_recursive_edit, "minibuffer-quit-recursive-edit");
  DEFSYM (Qminibuffer_setup_hook, "minibuffer-setup-hook");
  DEFSYM (Qminibuffer_exit_hook, "minibuffer-exit-hook");
  DEFSYM (Qminibuffer_follows_selected_frame, "minibuffer-follows-selected-frame");
  DEFSYM (Qrecord_window_buffer, "record-window-buffer");
  DEFSYM (Qselect_frame_set_input_focus, "select-frame-set-input-focus");
  DEFSYM (Qadd_to_history, "add-to-history");
  DEFSYM (Qyes_or_no_p, "yes-or-no-p");
  DEFSYM (Qtruncate_lines, "truncate-lines");
  DEFSYM (Qdefault_directory, "default-directory");
  DEFSYM (Qbuffer_undo_list, "buffer-undo-list");
  DEFSYM (Qfront_sticky, "front-sticky");
  DEFSYM (Qrear_nonsticky, "rear-nonsticky");
  DEFSYM (Qface, "face");
  DEFSYM (Qminibuffer_exit, "minibuffer-exit");
  DEFSYM (Qparent_frame, "parent-frame");
  DEFSYM (Qdelete_before, "delete-before");
  DEFSYM (Qiconify_frame, "iconify-frame");
  DEFSYM (Qdelete_frame, "delete-frame");
  DEFSYM (Qwindowp, "windowp");
  DEFSYM (Qsymbolp, "symbolp");
  DEFSYM (Qexit, "exit");

  DEFVAR_BOOL ("minibuffer-auto-raise", minibuffer_auto_raise,
               doc: /* Non-nil means entering the minibuffer raises the minibuffer's frame.
Some uses of the echo area also raise that frame (since they use it too).  */);
  minibuffer_auto_raise = false;

  DEFVAR_BOOL ("inhibit-interaction", inhibit_interaction,
               doc: /* Non-nil means any user interaction will signal an error.
This variable can be bound when user interaction can't be performed,
for instance when running a headless Tolva server.  Functions like
`read-from-minibuffer' (and the like) will signal `inhibited-interaction'
instead.  */);
  inhibit_interaction = false;

  DEFVAR_BOOL ("enable-recursive-minibuffers", enable_recursive_minibuffers,
               doc: /* Non-nil means to allow minibuffer commands while in the minibuffer.  */);
  enable_recursive_minibuffers = false;
  DEFVAR_LISP ("history-length", Vhistory_length,
               doc: /* Maximum length of history lists before truncation takes place.
A number means truncate to that length; truncation deletes old
elements, and is done just after inserting a new element.
A value of t means no truncation.  */);
  Vhistory_length = make_fixnum (100);
  DEFVAR_BOOL ("history-delete-duplicates", history_delete_duplicates,
               doc: /* Non-nil means to delete duplicates in history.
If set to t when adding a new history element, all previous identical
elements are deleted from the history list.  */);
  history_delete_duplicates = false;
  DEFVAR_LISP ("history-add-new-input", Vhistory_add_new_input,
               doc: /* Non-nil means to add new elements in history.  */);
  Vhistory_add_new_input = Qt;
  DEFVAR_LISP ("read-expression-history", Vread_expression_history,
               doc: /* A history list for arguments that are Lisp expressions to evaluate.  */);
  Vread_expression_history = Qnil;
  DEFVAR_LISP ("read-hide-char", Vread_hide_char,
               doc: /* Whether to hide input characters in noninteractive mode.
If non-nil, it must be a character, which will be used to mask the
input characters.  */);
  Vread_hide_char = Qnil;

  DEFVAR_LISP ("read-buffer-function", Vread_buffer_function,
               doc: /* If this is non-nil, `read-buffer' does its work by calling this function.
The function is called with the arguments passed to `read-buffer'.  */);
  Vread_buffer_function = Qnil;
  DEFVAR_BOOL ("read-buffer-completion-ignore-case", read_buffer_completion_ignore_case,
               doc: /* Non-nil means completion ignores case when reading a buffer name.  */);
  read_buffer_completion_ignore_case = false;
  DEFVAR_LISP ("minibuffer-setup-hook", Vminibuffer_setup_hook,
               doc: /* Normal hook run just after entry to minibuffer.  */);
  Vminibuffer_setup_hook = Qnil;
  DEFVAR_LISP ("minibuffer-exit-hook", Vminibuffer_exit_hook,
               doc: /* Normal hook run whenever a minibuffer is exited.  */);
  Vminibuffer_exit_hook = Qnil;
  DEFVAR_LISP ("minibuffer-completion-table", Vminibuffer_completion_table,
               doc: /* Alist or obarray used for completion in the minibuffer.  */);
  Vminibuffer_completion_table = Qnil;
  DEFVAR_LISP ("minibuffer-completion-predicate", Vminibuffer_completion_predicate,
               doc: /* Within call to `completing-read', this holds the PREDICATE argument.  */);
  Vminibuffer_completion_predicate = Qnil;
  DEFVAR_LISP ("minibuffer-completion-confirm", Vminibuffer_completion_confirm,
               doc: /* Whether to demand confirmation of completion before exiting minibuffer.  */);
  Vminibuffer_completion_confirm = Qnil;
  DEFVAR_LISP ("minibuffer-completing-file-name", Vminibuffer_completing_file_name,
               doc: /* Non-nil means completing file names.  */);
  Vminibuffer_completing_file_name = Qnil;
  DEFVAR_LISP ("minibuffer-help-form", Vminibuffer_help_form,
               doc: /* Value that `help-form' takes on inside the minibuffer.  */);
  Vminibuffer_help_form = Qnil;
  DEFVAR_LISP ("minibuffer-history-variable", Vminibuffer_history_variable,
               doc: /* History list symbol to add minibuffer values to.  */);
  Vminibuffer_history_variable = make_fixnum (0);
  DEFVAR_LISP ("minibuffer-history-position", Vminibuffer_history_position,
               doc: /* Current position of redoing in the history list.  */);
  Vminibuffer_history_position = Qnil;
  DEFVAR_BOOL ("minibuffer-allow-text-properties", minibuffer_allow_text_properties,
               doc: /* Non-nil means `read-from-minibuffer' should not discard text properties.  */);
  minibuffer_allow_text_properties = false;
  DEFVAR_LISP ("minibuffer-prompt-properties", Vminibuffer_prompt_properties,
               doc: /* Text properties that are added to minibuffer prompts.  */);
  Vminibuffer_prompt_properties = list2 (Qread_only, Qt);
  DEFVAR_LISP ("minibuffer-follows-selected-frame", Vminibuffer_follows_selected_frame,
               doc: /* t means the active minibuffer always displays on the selected frame.
Nil means that a minibuffer will appear only in the frame which created it.
Any other value means the minibuffer will move onto another frame, but
only when the user starts using a minibuffer there.  */);
  Vminibuffer_follows_selected_frame = Qt;
  DEFVAR_BOOL ("read-minibuffer-restore-windows", read_minibuffer_restore_windows,
               doc: /* Non-nil means restore window configurations on exit from minibuffer.  */);
  read_minibuffer_restore_windows = true;
  DEFVAR_LISP ("minibuffer-default", Vminibuffer_default,
               doc: /* The default value or list of default values for the current minibuffer read.  */);
  Vminibuffer_default = Qnil;
  DEFVAR_LISP ("buffer-name-history", Vbuffer_name_history,
               doc: /* History list of buffer names read by `read-buffer'.  */);
  Vbuffer_name_history = Qnil;
  DEFVAR_LISP ("custom-variable-history", Vcustom_variable_history,
               doc: /* History list of variable names read by `read-variable'.  */);
  Vcustom_variable_history = Qnil;

  DEFSYM (Qmetadata, "metadata");
  DEFSYM (Qcategory, "category");
  DEFSYM (Qcycle_sort_function, "cycle-sort-function");
  DEFSYM (Qcommandp, "commandp");
  DEFSYM (Qbuffer, "buffer");

  DEFVAR_BOOL ("completion-ignore-case", completion_ignore_case,
               doc: /* Non-nil means don't consider case significant in completion.
For file-name completion, `read-file-name-completion-ignore-case' controls
the behavior, rather than this variable.
For buffer name completion, `read-buffer-completion-ignore-case' controls
the behavior, rather than this variable.  */);
  completion_ignore_case = false;

  DEFVAR_LISP ("completion-regexp-list", Vcompletion_regexp_list,
               doc: /* List of regexps that should restrict possible completions.
The basic completion functions only consider a completion acceptable if it
matches all regular expressions in this list, with `case-fold-search'
bound to the value of `completion-ignore-case'.  */);
  Vcompletion_regexp_list = Qnil;

  defsubr (&Sread_from_minibuffer);
  defsubr (&Sread_string);
  defsubr (&Scompleting_read);
  defsubr (&Sread_command);
  defsubr (&Sread_variable);
  defsubr (&Sread_buffer);
  defsubr (&Sminibuffer_depth);
  defsubr (&Sminibufferp);
  defsubr (&Sminibuffer_prompt);
  defsubr (&Sinnermost_minibuffer_p);
  defsubr (&Sminibuffer_innermost_command_loop_p);
  defsubr (&Sactive_minibuffer_window);
  defsubr (&Sset_minibuffer_window);
  defsubr (&Sabort_minibuffers);
  defsubr (&Sminibuffer_prompt_end);
  defsubr (&Sminibuffer_contents);
  defsubr (&Sminibuffer_contents_no_properties);
  defsubr (&Stry_completion);
  defsubr (&Sall_completions);
  defsubr (&Stest_completion);
  defsubr (&Sassoc_string);
  defsubr (&Sinternal_complete_buffer);
}
