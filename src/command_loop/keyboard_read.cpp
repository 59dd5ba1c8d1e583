// Reading one input event: read_char, which decides where the next event
// comes from and waits for it, and the Lisp readers `read-event',
// `read-char' and `read-char-exclusive', which share read_filtered_event.

#include "command_loop/keyboard_read.h"

#include <algorithm>
#include <csignal>

#include "buffers/buffer.h"
#include "command_loop/keyboard.h"
#include "command_loop/keyboard_events.h"
#include "command_loop/keyboard_kboard.h"
#include "command_loop/keyboard_pending.h"
#include "command_loop/keyboard_echo.h"
#include "command_loop/keyboard_menu_prompt.h"
#include "command_loop/keyboard_record.h"
#include "command_loop/keyboard_ring.h"
#include "command_loop/keyboard_timer.h"
#include "command_loop/keymap.h"
#include "command_loop/minibuf.h"
#include "command_loop/tolva.h"
#include "coding_systems/coding.h"
#include "frames_windows/frame_select.h"
#include "frames_windows/window.h"
#include "terminals/terminal.h"
#include "terminals/term_input.h"
#include "lisp_eval/eval_internal.h"
#include "lisp_eval/thread.h"

#include "characters/character.h"
#include "command_loop/keyboard_modifiers.h"
#include "lisp_library/fns.h"
#include "redisplay_output/xdisp.h"
#include "redisplay_output/messages.h"
#include "redisplay_output/redisplay.h"
#include "lisp_objects/arith.h"
#include "lisp_objects/lisp.h"
#include "portability/timespec.h"

intmax_t num_input_events;
// The value of `num-nonmacro-input-events' at the last auto-save.
static intmax_t last_auto_save;
// The size of the current buffer's text when the selected window last was
// not a minibuffer window; idle auto-saving waits longer for big buffers.
static ptrdiff_t last_non_minibuf_size;

// The tag of read_char's quit target: no Lisp throw can name it.
static lisp_value read_char_quit_tag;
// The target of quit_throw_to_read_char while read_char waits, else null.
static thread_local handler_record *quit_target;

void
record_auto_save (void)
{
  last_auto_save = num_nonmacro_input_events;
}

bool
help_char_p (lisp_value ev)
{
  if (EQ (ev, Vhelp_char))
    return true;
  for (lisp_value tail = Vhelp_event_list; CONSP (tail); tail = XCDR (tail))
    if (EQ (ev, XCAR (tail)))
      return true;
  return false;
}

bool
at_end_of_macro_p (void)
{
  lisp_value macro = Vexecuting_kbd_macro;
  if (NILP (macro))
    return false;
  // t asks the macro to stop; a command may also have stored something
  // that holds no events at all.
  if (!STRINGP (macro) && !VECTORP (macro))
    return true;
  return executing_kbd_macro_index >= XFIXNAT (Flength (macro));
}

// ---- The quit exit ----

bool
read_char_quit_target_p (void)
{
  return quit_target != nullptr;
}

static void
restore_quit_target (void *target)
{
  quit_target = static_cast<handler_record *> (target);
}

void
quit_throw_to_read_char (void)
{
  if (EQ (Vquit_flag, Qkill_tolva))
    Fkill_tolva (Qnil, Qnil);
  clear_waiting_for_input ();
  input_pending = false;
  Vunread_command_events = Qnil;
  // The quit was typed at the frame of the last event: go there.
  lisp_value frame = internal_last_event_frame;
  if (FRAMEP (frame) && FRAME_LIVE_P (XFRAME (frame)) && !EQ (frame, selected_frame))
    do_switch_frame (list2 (Qswitch_frame, frame), false, false, Qnil);
  handler_record *target = quit_target;
  if (!target)
    {
      // Not inside read_char's wait: an ordinary quit.
      Vquit_flag = Qnil;
      quit ();
    }
  unwind_to_catch (target, NONLOCAL_EXIT_THROW, Qnil);
}

// ---- Reading one event ----

namespace {

// Polling is suspended at most once per call of read_char, and resumed on
// every way out.
struct polling_suspension
{
  bool suspended = false;
  void suspend ()
  {
    if (!suspended)
      {
        stop_polling ();
        suspended = true;
      }
  }
  void resume ()
  {
    if (suspended)
      {
        start_polling ();
        suspended = false;
      }
  }
  ~polling_suspension () { resume (); }
};

// The arguments of one read_char call and the state it keeps across
// retries.
struct read_char_call
{
  int read_mode;
  lisp_value map;
  lisp_value earlier_event;
  bool *used_mouse_menu;
  const struct timespec *deadline;
  kboard *orig_kboard;
  handler_record *target;
  polling_suspension polling;
  // Raw text-terminal events gathered until they decode to a character.
  lisp_value raw_events[16];
  int n_raw_events = 0;
};

} // namespace

// Whether events read for CALL are bytes of a text terminal whose keyboard
// coding system decodes them.
static bool
keyboard_decoding_p (const read_char_call &call)
{
  if (EQ (call.earlier_event, Qt) || !FRAMEP (selected_frame))
    return false;
  struct frame *f = XFRAME (selected_frame);
  if (!FRAME_TERMCAP_P (f) || !FRAME_LIVE_P (f))
    return false;
  terminal *t = frame_terminal (f);
  if (!t || !TERMINAL_LIVE_P (t) || !t->keyboard_coding)
    return false;
  const coding_system *coding = t->keyboard_coding;
  return coding->dst_multibyte || (coding->common_flags & CODING_REQUIRE_DECODING_MASK);
}

// Decode CALL's gathered raw events in place.  False when they are an
// incomplete sequence and one more byte should be read.
static bool
decode_raw_events (read_char_call &call)
{
  struct frame *f = XFRAME (selected_frame);
  terminal *t = frame_terminal (f);
  int meta = tty_meta_mode (t);
  lisp_value newest = call.raw_events[call.n_raw_events - 1];
  if (!FIXNATP (newest) || XFIXNAT (newest) >= (meta == 1 ? 128 : 256))
    return true;
  coding_system *coding = t->keyboard_coding;
  if (raw_text_coding_system_p (coding))
    {
      if (meta != 2)
        for (int i = 0; i < call.n_raw_events; i++)
          if (FIXNATP (call.raw_events[i]))
            {
              intmax_t e = XFIXNAT (call.raw_events[i]);
              if (meta == 3 && e >= 128 && e < 256)
                e = (e & 0x7F) | meta_modifier;
              else
                e &= ~intmax_t (0x80);
              call.raw_events[i] = make_fixnum (e);
            }
      return true;
    }
  unsigned char src[16];
  for (int i = 0; i < call.n_raw_events; i++)
    {
      intmax_t e = FIXNUMP (call.raw_events[i]) ? XFIXNUM (call.raw_events[i]) : 0;
      src[i] = (unsigned char) (meta <= 1 ? e & 0x7F : e & 0xFF);
    }
  // Decoding runs no Lisp for a keyboard coding; the areas are ours.
  unsigned char *dst = static_cast<unsigned char *> (xmalloc (80));
  coding->source = src;
  coding->src_multibyte = false;
  coding->destination = dst;
  coding->dst_bytes = 80;
  coding->dst_multibyte = true;
  coding->mode |= CODING_MODE_MORE_INPUT;
  coding->carryover_bytes = 0;
  decode_coding_object (coding, Qnil, 0, 0, call.n_raw_events, call.n_raw_events, Qnil);
  coding->mode &= ~CODING_MODE_MORE_INPUT;
  coding->carryover_bytes = 0;
  dst = coding->destination;
  ptrdiff_t produced = coding->produced_char, nbytes = coding->produced;
  if (produced == 0)
    {
      xfree (dst);
      return call.n_raw_events >= 16;
    }
  int n = 0;
  for (ptrdiff_t i = 0; i < nbytes && n < 16;)
    {
      int len;
      int ch = string_char (dst + i, &len);
      i += len;
      if (meta == 3 && ch >= 128 && ch < 256)
        ch = (ch & 0x7F) | meta_modifier;
      call.raw_events[n++] = make_fixnum (ch);
    }
  xfree (dst);
  call.n_raw_events = n;
  return true;
}

// Take the first element of `unread-command-events': (t . E) is E, read
// as new; (no-record . E) is E, not recorded again; any other element is
// reread.
static lisp_value
pop_unread_command_event (bool *reread, bool *recorded)
{
  lisp_value ev = XCAR (Vunread_command_events);
  Vunread_command_events = XCDR (Vunread_command_events);
  *reread = true;
  if (CONSP (ev) && EQ (XCAR (ev), Qt))
    {
      ev = XCDR (ev);
      *reread = false;
    }
  else if (CONSP (ev) && EQ (XCAR (ev), Qno_record))
    {
      ev = XCDR (ev);
      *recorded = true;
    }
  return ev;
}

// The first element of the unread list *LIST, a one-element list of a
// symbol or integer being that element.
static lisp_value
pop_input_method_event (lisp_value *list)
{
  lisp_value ev = XCAR (*list);
  *list = XCDR (*list);
  if (CONSP (ev) && (SYMBOLP (XCAR (ev)) || FIXNUMP (XCAR (ev))) && NILP (XCDR (ev)))
    ev = XCAR (ev);
  return ev;
}

static bool
deadline_passed_p (const struct timespec *deadline)
{
  return deadline && timespec_cmp (*deadline, current_timespec ()) <= 0;
}

// Whether EV is a list headed by the symbol HEAD.
static bool
event_head_p (lisp_value ev, lisp_value head)
{
  return CONSP (ev) && EQ (XCAR (ev), head);
}

// Whether EV is a character that an input method may see.
static bool
input_method_char_p (lisp_value ev)
{
  return FIXNUMP (ev) && XFIXNUM (ev) >= ' ' && XFIXNUM (ev) < 256 && XFIXNUM (ev) != 127;
}

// Wipe the echo area before a new event is handled.
static void
clear_echo_area_for_event (void)
{
  if (!NILP (current_message ()))
    {
      safe_run_hooks (Qecho_area_clear_hook);
      clear_message (true, false);
    }
  else if (FUNCTIONP (Vclear_message_function))
    clear_message (true, false);
}

// Whether `input-method-function' is `list' as built in, which hands each
// event back alone and runs nothing that could see a binding made around
// it: the call, when nothing a call checks on entry is due, is left out.
static bool
plain_list_input_method_p (void)
{
  if (!EQ (Vinput_method_function, Qlist) || call_checks_due () || fast_paths_off)
    return false;
  lisp_value fn = XBARE_SYMBOL (Qlist)->function;
  return SUBRP (fn) && XSUBR (fn)->function.aMANY == Flist;
}

// Hand the character *EV to `input-method-function' with the echo and the
// command keys saved around it.  False when it gives no event; else *EV is
// the first event it gave, and the others are read next.
static bool
run_input_method (read_char_call &call, lisp_value *ev)
{
  kboard *kb = current_kboard;
  bool saved_immediate_echo = kb->immediate_echo;
  lisp_value saved_echo_string = kb->echo_string;
  lisp_value saved_echo_prompt = kb->echo_prompt;
  kboard *saved_ok_to_echo = ok_to_echo_at_next_pause;
  ptrdiff_t key_count = this_command_key_count;
  ptrdiff_t key_start = this_single_command_key_start;
  lisp_value keys = key_count > 0 ? Fcopy_sequence (this_command_keys) : Qnil;
  this_command_key_count = 0;
  this_single_command_key_start = 0;

  if (!NILP (current_message ()))
    safe_run_hooks (Qecho_area_clear_hook);
  clear_message (true, false);
  echo_truncate (0);
  truncate_echo_area (0);

  // The plain method gives back the one event: no list is made for it.
  lisp_value result = Qunbound;
  if (!plain_list_input_method_p ())
    {
      specpdl_ref count = SPECPDL_INDEX ();
      if (NILP (get_keymap (call.map, false, false)))
        specbind (Qinput_method_use_echo_area, Qt);
      result = call1 (Vinput_method_function, *ev);
      unbind_to (count, Qnil);
    }

  if (!NILP (keys))
    this_command_keys = keys;
  this_command_key_count = key_count;
  this_single_command_key_start = key_start;
  cancel_echoing ();
  ok_to_echo_at_next_pause = saved_ok_to_echo;
  kb->echo_string = saved_echo_string;
  kb->echo_prompt = saved_echo_prompt;
  if (saved_immediate_echo)
    echo_now ();
  if (BASE_EQ (result, Qunbound))
    return true;
  if (!CONSP (result))
    return false;
  *ev = XCAR (result);
  Vunread_post_input_method_events = nconc2 (XCDR (result), Vunread_post_input_method_events);
  return true;
}

// Look EV up in `special-event-map' with `quit-flag' out of the way; its
// binding, or nil.
static lisp_value
special_event_binding (lisp_value ev)
{
  lisp_value map = get_keymap (Vspecial_event_map, false, true);
  if (NILP (map))
    return Qnil;
  lisp_value saved_quit_flag = Vquit_flag;
  Vquit_flag = Qnil;
  lisp_value binding = access_keymap (map, ev, false, false, true);
  Vquit_flag = saved_quit_flag;
  return binding;
}

// Apply `extra-keyboard-modifiers' to the character event C.
static lisp_value
apply_extra_keyboard_modifiers (lisp_value c)
{
  intmax_t extra = extra_keyboard_modifiers;
  intmax_t ch = XFIXNUM (c);
  if ((extra & CHAR_CTL) || ((extra & 0177) > 0 && (extra & 0177) < ' '))
    ch = make_ctrl_char (ch);
  ch |= extra & ~(CHAR_CTL | 0177 | 0xff00);
  return make_fixnum (ch);
}

// Wait as sit_for does, reading, with CALL's quit target in force: a
// quit while waiting leaves through read_char's quit exit.  Whether the
// wait ran out without input.
static bool
sit_for_reading (read_char_call &call, lisp_value seconds)
{
  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_protect_ptr (restore_quit_target, quit_target);
  quit_target = call.target;
  bool ran_out = !NILP (sit_for (seconds, true, 1));
  unbind_to (count, Qnil);
  return ran_out;
}

// Whether the keys of the pending key sequence should be echoed once
// `echo-keystrokes' seconds pass without input.
static bool
delayed_echo_due_p (const read_char_call &call)
{
  if (minibuf_level > 0 || call.deadline || current_kboard->immediate_echo
      || noninteractive_flag)
    return false;
  lisp_value delay = Vecho_keystrokes;
  if (!(FIXNUMP (delay) ? XFIXNUM (delay) > 0 : FLOATP (delay) && XFLOAT_DATA (delay) > 0))
    return false;
  lisp_value echo_buffer = echo_area_current_buffer ();
  bool echo_area_empty = NILP (echo_buffer) || BUF_Z (XBUFFER (echo_buffer)) == BEG;
  if (!(echo_area_empty || (echo_kboard && echo_kboard == ok_to_echo_at_next_pause)
        || (!echo_kboard && ok_to_echo_at_next_pause)))
    return false;
  return this_command_key_count > 0
         || (!NILP (Ffboundp (Qinternal_echo_keystrokes_prefix))
             && !NILP (call0 (Qinternal_echo_keystrokes_prefix)));
}

// The idle delay level for auto-saving a buffer of SIZE characters: big
// buffers are saved less eagerly.
static int
auto_save_delay_level (ptrdiff_t size)
{
  if (size < 16384)
    return 4;
  int level = 0;
  for (ptrdiff_t s = size / 256 + 1; s > 64; s -= s / 4)
    level++;
  return std::max (level, 4);
}

// ---- The help form ----

// Window configurations saved while help-form text is shown, newest
// first; an entry is nil when a click made the windows stay as they are.
static lisp_value help_form_saved_window_configs;

void
read_char_help_form_unwind (void)
{
  lisp_value config = XCAR (help_form_saved_window_configs);
  help_form_saved_window_configs = XCDR (help_form_saved_window_configs);
  if (!NILP (config))
    Fset_window_configuration (config, Qnil, Qnil);
}

// The help character was read with `help-form' set: show the help with
// `help-form-show' and return the event read next, which replaces the
// help character.  The windows come back afterwards, unless that event
// was a click.
static lisp_value
read_char_after_help_form (void)
{
  specpdl_ref count = SPECPDL_INDEX ();
  help_form_saved_window_configs
    = Fcons (Fcurrent_window_configuration (Qnil), help_form_saved_window_configs);
  record_unwind_protect_void (read_char_help_form_unwind);
  call0 (Qhelp_form_show);
  cancel_echoing ();
  lisp_value c;
  do
    {
      c = read_char (0, Qnil, Qnil, nullptr, nullptr);
      if (CONSP (c) && EQ (Fget (XCAR (c), Qevent_kind), Qmouse_click))
        XSETCAR (help_form_saved_window_configs, Qnil);
    }
  while (BUFFERP (c));
  unbind_to (count, Qnil);
  // A space only dismisses the help.
  if (EQ (c, make_fixnum (' ')))
    {
      cancel_echoing ();
      do
        c = read_char (0, Qnil, Qnil, nullptr, nullptr);
      while (BUFFERP (c));
    }
  return c;
}

// Steps of read_char after its quit target is in place.  With RESUMING,
// the wait was left by a quit and C is the event it gave.
static lisp_value
read_char_1 (read_char_call &call, bool resuming, lisp_value c)
{
  bool reread = false, recorded = false;
  lisp_value also_record = Qnil;
  if (resuming)
    goto non_reread;

 retry:
  recorded = false;
  also_record = Qnil;
  c = Qnil;
  if (CONSP (Vunread_post_input_method_events))
    {
      c = pop_input_method_event (&Vunread_post_input_method_events);
      reread = true;
      goto reread_first;
    }

  reread = false;
  Vlast_event_device = Qnil;

  if (CONSP (Vunread_command_events))
    {
      c = pop_unread_command_event (&reread, &recorded);
      bool disabled = false;
      if (CONSP (c) && EQ (XCDR (c), Qdisabled) && (SYMBOLP (XCAR (c)) || FIXNUMP (XCAR (c))))
        {
          c = XCAR (c);
          disabled = true;
        }
      if (call.used_mouse_menu
          && (EQ (c, Qtool_bar) || EQ (c, Qtab_bar) || EQ (c, Qmenu_bar) || disabled))
        *call.used_mouse_menu = true;
      goto reread_for_input_method;
    }

  if (CONSP (Vunread_input_method_events))
    {
      c = pop_input_method_event (&Vunread_input_method_events);
      reread = true;
      goto reread_for_input_method;
    }

  if (!NILP (Vexecuting_kbd_macro) && !at_end_of_macro_p ())
    {
      internal_last_event_frame = Qmacro;
      Vlast_event_frame = Qmacro;
      c = Faref (Vexecuting_kbd_macro, make_int (executing_kbd_macro_index));
      // A string holds meta characters as bytes with the top bit set.
      if (STRINGP (Vexecuting_kbd_macro) && FIXNUMP (c) && XFIXNUM (c) >= 128
          && XFIXNUM (c) <= 255)
        c = make_fixnum ((XFIXNUM (c) - 128) | meta_modifier);
      executing_kbd_macro_index++;
      goto reread_for_input_method;
    }

  if (!NILP (unread_switch_frame))
    {
      c = unread_switch_frame;
      unread_switch_frame = Qnil;
      goto reread_first;
    }

  // Redisplay before waiting, until no input arrives meanwhile.
  if (call.read_mode >= 0)
    {
      if (input_pending || detect_input_pending_run_timers (false))
        swallow_events (false);
      while (!(input_pending && (input_was_pending || !redisplay_dont_pause)))
        {
          input_was_pending = input_pending;
          if (help_echo_showing_p && !EQ (selected_window, minibuf_window))
            redisplay_preserve_echo_area (5);
          else
            redisplay ();
          if (!input_pending)
            break;
          swallow_events (false);
        }
    }

  // An echo of this keyboard's keys goes on with a dash; anything else in
  // the echo area ends the echo.
  if (!NILP (current_message ())
      && (echo_kboard != current_kboard || !ok_to_echo_at_next_pause))
    cancel_echoing ();
  else
    echo_dash ();

  if (!noninteractive_flag && !NILP (get_keymap (call.map, false, false))
      && NILP (Vexecuting_kbd_macro) && !NILP (call.earlier_event)
      && !CONSP (call.earlier_event) && !CONSP (Vunread_command_events)
      && !detect_input_pending_run_timers (false))
    {
      c = read_char_minibuf_menu_prompt (call.read_mode, call.map);
      if (FIXNUMP (c) && XFIXNUM (c) == -2)
        return c;
      if (!NILP (c))
        return c;
    }

  if (!call.deadline)
    timer_start_idle ();

  if (delayed_echo_due_p (call))
    {
      // An event with parameters (a click) is echoed at once.
      if (CONSP (call.earlier_event))
        echo_now ();
      else if (sit_for_reading (call, Vecho_keystrokes) && !CONSP (Vunread_command_events))
        echo_now ();
    }

  if (call.read_mode != 0 && call.read_mode != -2 && auto_save_interval > 0
      && num_nonmacro_input_events - last_auto_save > std::max<intmax_t> (auto_save_interval, 20)
      && !detect_input_pending_run_timers (false))
    {
      call1 (Qdo_auto_save, auto_save_no_message ? Qt : Qnil);
      redisplay ();
    }

  if (!noninteractive_flag && !NILP (get_keymap (call.map, false, false))
      && CONSP (call.earlier_event) && !EQ (XCAR (call.earlier_event), Qmenu_bar)
      && !EQ (XCAR (call.earlier_event), Qtab_bar) && !EQ (XCAR (call.earlier_event), Qtool_bar)
      && !CONSP (Vunread_command_events))
    {
      c = read_char_x_menu_prompt (call.map, call.earlier_event, call.used_mouse_menu);
      if (!call.deadline)
        timer_stop_idle ();
      return c;
    }

  if (!noninteractive_flag && NILP (Vexecuting_kbd_macro))
    {
      if (!XWINDOW (selected_window)->mini)
        last_non_minibuf_size = Z () - BEG;
      if (call.read_mode != 0 && call.read_mode != -2
          && num_nonmacro_input_events > last_auto_save
          && FIXNUMP (Vauto_save_timeout) && XFIXNUM (Vauto_save_timeout) >= 1)
        {
          // Big buffers wait longer: LEVEL quarters of the timeout.
          intmax_t level = auto_save_delay_level (last_non_minibuf_size);
          intmax_t timeout = std::min<intmax_t> (XFIXNUM (Vauto_save_timeout),
                                                 MOST_POSITIVE_FIXNUM / level * 4);
          timeout = level * timeout / 4;
          specpdl_ref count = SPECPDL_INDEX ();
          record_unwind_protect_ptr (restore_quit_target, quit_target);
          quit_target = call.target;
          lisp_value idle = sit_for (make_fixnum (timeout), true, 1);
          unbind_to (count, Qnil);
          if (!NILP (idle) && !CONSP (Vunread_command_events))
            {
              call1 (Qdo_auto_save, auto_save_no_message ? Qt : Qnil);
              redisplay ();
            }
        }
      if (!detect_input_pending_run_timers (false) && consing_until_gc < 0)
        maybe_garbage_collect ();
    }

  if (current_kboard != call.orig_kboard)
    return make_fixnum (-2);

  if (CONSP (Vunread_command_events))
    {
      c = pop_unread_command_event (&reread, &recorded);
      goto non_reread;
    }

  if (current_kboard->kbd_queue_has_data)
    {
      if (!CONSP (current_kboard->kbd_queue))
        tolva_abort ();
      c = XCAR (current_kboard->kbd_queue);
      current_kboard->kbd_queue = XCDR (current_kboard->kbd_queue);
      if (NILP (current_kboard->kbd_queue))
        current_kboard->kbd_queue_has_data = false;
      input_pending = readable_events (0);
      if (CONSP (c) && EQ (Fget (XCAR (c), Qevent_kind), Qswitch_frame))
        internal_last_event_frame = Fcar_safe (XCDR (c));
      Vlast_event_frame = internal_last_event_frame;
      goto non_reread;
    }

  if (!single_kboard)
    for (kboard *kb = all_kboards; kb; kb = kb->next)
      if (kb->kbd_queue_has_data)
        {
          current_kboard = kb;
          return make_fixnum (-2);
        }

 read_ring:
  call.polling.suspend ();
  if (deadline_passed_p (call.deadline))
    c = Qnil;
  else
    {
      specpdl_ref count = SPECPDL_INDEX ();
      record_unwind_protect_ptr (restore_quit_target, quit_target);
      quit_target = call.target;
      if (!call.deadline)
        timer_start_idle ();
      c = kbd_buffer_get_event (call.used_mouse_menu, call.deadline);
      unbind_to (count, Qnil);
    }
  // The ring's events all belong to the one keyboard there is so far.

  // The end of input ends a batch run; so it does any run whose keyboard
  // is still standard input, which nothing else will ever feed.
  if (FIXNUMP (c) && XFIXNUM (c) < 0 && (noninteractive_flag || keyboard_at_eof_p ()))
    Fkill_tolva (make_fixnum (1), Qnil);
  if (FIXNUMP (c) && XFIXNUM (c) >= 0)
    c = apply_extra_keyboard_modifiers (c);
  if (!NILP (c) && keyboard_decoding_p (call))
    {
      call.raw_events[call.n_raw_events++] = c;
      if (!decode_raw_events (call))
        goto read_ring;
      if (call.n_raw_events > 1)
        Vunread_command_events = nconc2 (Flist (call.n_raw_events - 1, call.raw_events + 1),
                                         Vunread_command_events);
      c = call.raw_events[0];
      call.n_raw_events = 0;
    }
  else if (call.n_raw_events > 0)
    {
      // Input ended inside a sequence: what was gathered goes undecoded.
      if (call.n_raw_events > 1)
        Vunread_command_events = nconc2 (Flist (call.n_raw_events - 1, call.raw_events + 1),
                                         Vunread_command_events);
      c = call.raw_events[0];
      call.n_raw_events = 0;
    }

  if (NILP (c) && deadline_passed_p (call.deadline))
    return Qnil;
  if (FIXNUMP (c) && XFIXNUM (c) == -2)
    return c;
  if (CONSP (c) && EQ (XCAR (c), Qt))
    c = XCDR (c);
  else if (CONSP (c) && EQ (XCAR (c), Qno_record))
    {
      c = XCDR (c);
      recorded = true;
    }

 non_reread:
  if (!call.deadline)
    timer_stop_idle ();
  call.polling.resume ();
  if (NILP (c))
    {
      if (call.read_mode >= 0 && !input_pending && !detect_input_pending_run_timers (false))
        redisplay ();
      goto read_ring;
    }

  if (BUFFERP (c))
    return c;

  {
    lisp_value binding = special_event_binding (c);
    if (!NILP (binding))
      {
        struct buffer *prev_buffer = current_buffer;
        Vlast_input_event = c;
        call4 (Qcommand_execute, binding, Qnil, Fvector (1, &c), Qt);
        if (CONSP (c) && !NILP (Fmemq (XCAR (c), Vwhile_no_input_ignore_events))
            && !call.deadline)
          timer_resume_idle ();
        if (event_head_p (c, Qns_unput_working_text))
          input_was_pending = input_pending;
        if (current_buffer != prev_buffer)
          return make_fixnum (-2);
        goto retry;
      }
  }

  if (FIXNUMP (c))
    {
      if (XFIXNUM (c) == -1)
        return c;
      lisp_value table = KVAR (current_kboard, Vkeyboard_translate_table);
      intmax_t n = XFIXNUM (c);
      if ((STRINGP (table) && n >= 0 && n < SCHARS (table))
          || (VECTORP (table) && n >= 0 && n < ASIZE (table))
          || (CHAR_TABLE_P (table) && CHARACTERP (c)))
        {
          lisp_value d = Faref (table, c);
          if (!NILP (d))
            c = d;
        }
    }

  // A click on a bar reads as the bar's symbol first and the click next.
  if (CONSP (c) && CONSP (XCDR (c)) && CONSP (XCAR (XCDR (c)))
      && CONSP (XCDR (XCAR (XCDR (c)))))
    {
      lisp_value start = XCAR (XCDR (c));
      lisp_value posn = XCAR (XCDR (start));
      if (EQ (posn, Qmenu_bar) || EQ (posn, Qtab_bar) || EQ (posn, Qtool_bar))
        {
          XSETCAR (XCDR (start), list1 (posn));
          if (call.deadline)
            Vunread_command_events = Fcons (Fcons (Qt, c), Vunread_command_events);
          else
            {
              Vunread_command_events = Fcons (c, Vunread_command_events);
              also_record = c;
            }
          c = posn;
        }
    }

  record_char (c);
  recorded = true;
  if (!NILP (also_record))
    record_char (also_record);

  if (input_method_char_p (c) && !NILP (Vinput_method_function))
    Vinput_method_previous_message = current_message ();

  if (!(event_head_p (c, Qhelp_echo) || event_head_p (c, Qswitch_frame)
        || event_head_p (c, Qselect_window)))
    clear_echo_area_for_event ();

 reread_for_input_method:
  if (input_method_char_p (c) && !NILP (Vinput_method_function) && NILP (call.earlier_event))
    {
      lisp_value previous = Vinput_method_previous_message;
      if (!run_input_method (call, &c))
        {
          if (!NILP (previous))
            message_with_string ("%s", previous, false);
          goto retry;
        }
    }

  if (!recorded)
    record_char (c);

 reread_first:
  if (event_head_p (c, Qhelp_echo))
    {
      // (help-echo FRAME HELP WINDOW OBJECT POS)
      lisp_value rest = XCDR (c);
      lisp_value help = Fnth (make_fixnum (1), rest);
      lisp_value window = Fnth (make_fixnum (2), rest);
      lisp_value object = Fnth (make_fixnum (3), rest);
      lisp_value position = Fnth (make_fixnum (4), rest);
      show_help_echo (help, window, object, position);
      if (!call.deadline)
        timer_resume_idle ();
      goto retry;
    }

  if ((!reread || this_command_key_count == 0) && !call.deadline)
    {
      if (!(CONSP (c) && EQ (Fget (XCAR (c), Qevent_kind), Qmouse_movement)))
        ok_to_echo_at_next_pause = current_kboard;
      add_command_key (c);
      if (!NILP (also_record))
        add_command_key (also_record);
      echo_update ();
    }

  Vlast_input_event = c;
  num_input_events++;

  if (!NILP (Vhelp_form) && help_char_p (c))
    c = read_char_after_help_form ();
  return c;
}

lisp_value
read_char (int read_mode, lisp_value map, lisp_value earlier_event, bool *used_mouse_menu,
           const struct timespec *deadline)
{
  read_char_call call;
  call.read_mode = read_mode;
  call.map = map;
  call.earlier_event = earlier_event;
  call.used_mouse_menu = used_mouse_menu;
  call.deadline = deadline;
  call.orig_kboard = current_kboard;
  if (used_mouse_menu)
    *used_mouse_menu = false;

  // The quit target: a quit while waiting unwinds to here and reads as
  // the quit character.  Its bindings go with the unwinding.
  handler_record *target = push_handler (read_char_quit_tag, CATCHER);
  call.target = target;
  bool resuming = false;
  lisp_value c = Qnil;
  for (;;)
    {
      try
        {
          c = read_char_1 (call, resuming, c);
          break;
        }
      catch (const lisp_nonlocal_exit &e)
        {
          if (e.target != target)
            throw;
        }
      sigset_t empty;
      sigemptyset (&empty);
      pthread_sigmask (SIG_SETMASK, &empty, nullptr);
      if (!NILP (Vquit_flag) && EQ (Vquit_flag, Vthrow_on_input) && NILP (Vinhibit_quit))
        {
          // A throw-on-input request throws to its tag.
          handlerlist = target->next;
          probably_quit ();
          target = push_handler (read_char_quit_tag, CATCHER);
          call.target = target;
        }
      c = EQ (Vquit_flag, Vthrow_on_input) ? Qnil : make_fixnum (quit_char);
      internal_last_event_frame = selected_frame;
      Vlast_event_frame = internal_last_event_frame;
      // The quit is reported once, as this event, not signalled too.
      if (!NILP (Vinhibit_quit))
        Vquit_flag = Qnil;
      if (PSEUDOVECTORP (selected_frame, PVEC_FRAME)
          && frame_kboard (XFRAME (selected_frame)) != current_kboard)
        {
          if (single_kboard)
            tolva_abort ();
          kboard *kb = frame_kboard (XFRAME (selected_frame));
          kb->kbd_queue = nconc2 (kb->kbd_queue, list1 (c));
          kb->kbd_queue_has_data = true;
          current_kboard = kb;
          c = make_fixnum (-2);
          break;
        }
      resuming = true;
    }
  handlerlist = target->next;
  call.polling.resume ();
  input_was_pending = input_pending;
  return c;
}

// Read an event with read_char, applying the timeout SECONDS (a number,
// or anything else for none).  NO_SWITCH_FRAME holds frame-switch events
// back until the read is over; ASCII_REQUIRED wants a character, mapping
// function-key symbols that have an ASCII equivalent; with ERROR_NONASCII
// another event is an error (and is put back), else it is dropped.
// INPUT_METHOD lets the input method see the event.  Nil when the time
// passed.
static lisp_value
read_filtered_event (bool no_switch_frame, bool ascii_required, bool error_nonascii,
                     bool input_method, lisp_value seconds)
{
  struct timespec end_time;
  const struct timespec *deadline = nullptr;
  if (NUMBERP (seconds))
    {
      end_time = timespec_add (current_timespec (), dtotimespec (extract_float (seconds)));
      deadline = &end_time;
    }

  lisp_value delayed_switch_frame = Qnil;
  lisp_value val;
  for (;;)
    {
      // A non-nil previous event keeps the input method out.
      val = read_char (0, Qnil, input_method ? Qnil : Qt, nullptr, deadline);
      // -2 (the keyboard changed) and buffers (internal wake-ups) are no
      // events of the reader's.
      if (BUFFERP (val) || (FIXNUMP (val) && XFIXNUM (val) == -2))
        continue;
      if (no_switch_frame && CONSP (val) && SYMBOLP (XCAR (val))
          && EQ (Fget (XCAR (val), Qevent_kind), Qswitch_frame))
        {
          delayed_switch_frame = val;
          continue;
        }
      if (ascii_required && !(NILP (val) && deadline))
        {
          // A function key with an ASCII equivalent reads as that
          // character, with the key's modifiers.
          if (SYMBOLP (val))
            {
              lisp_value mask = parse_modifiers (val);
              if (CONSP (mask))
                {
                  lisp_value ascii = Fget (XCAR (mask), Qascii_character);
                  lisp_value mods = Fcar_safe (XCDR (mask));
                  if (FIXNUMP (ascii) && FIXNUMP (mods))
                    val = make_fixnum (XFIXNUM (ascii) | XFIXNUM (mods));
                }
            }
          if (!FIXNUMP (val))
            {
              if (error_nonascii)
                {
                  Vunread_command_events = list1 (val);
                  error ("Non-character input-event");
                }
              continue;
            }
        }
      break;
    }

  // The frame switch is not lost: read_char delivers it before the next
  // event it waits for.
  if (!NILP (delayed_switch_frame))
    unread_switch_frame = delayed_switch_frame;
  return val;
}

// The checks and the prompt that every reader starts with.
static void
start_reading_event (lisp_value prompt)
{
  barf_if_interaction_inhibited ();
  if (!NILP (prompt))
    {
      CHECK_STRING (prompt);
      cancel_echoing ();
      message_with_string ("%s", prompt, false);
    }
}

// A character event for read-char (ERROR_NONASCII: another event is an
// error) or read-char-exclusive (it is dropped), its modifiers folded into
// the code where they can be; nil when SECONDS passed.
static lisp_value
read_character_event (lisp_value prompt, bool error_nonascii, lisp_value inherit_input_method,
                      lisp_value seconds)
{
  start_reading_event (prompt);
  lisp_value val = read_filtered_event (true, true, error_nonascii, !NILP (inherit_input_method),
                                        seconds);
  return NILP (val) ? Qnil : make_fixnum (char_resolve_modifier_mask (XFIXNUM (val)));
}

DEFUN ("read-char", Fread_char, Sread_char, 0, 3, 0,
       doc: /* Read a character event from the command input (keyboard or macro).
It is returned as a number.
If the event has modifiers, they are resolved and reflected in the
returned character code if possible (e.g. C-SPC yields 0 and C-a yields 1).
If some of the modifiers cannot be reflected in the character code, the
returned value will include those modifiers, and will not be a valid
character code: it will fail the `characterp' test.  Use `event-basic-type'
to recover the character code with the modifiers removed.

If the user generates an event which is not a character (i.e. a mouse
click or function key event), `read-char' signals an error.  As an
exception, switch-frame events are put off until non-character events
can be read.

If the optional argument PROMPT is non-nil, display that as a prompt.
If the optional argument INHERIT-INPUT-METHOD is non-nil and some
input method is turned on in the current buffer, that input method
is used for reading a character.
If the optional argument SECONDS is non-nil, it should be a number
specifying the maximum number of seconds to wait for input.  If no
input arrives in that time, return nil.  SECONDS may be a
floating-point value.

If `inhibit-interaction' is non-nil, this function will signal an
`inhibited-interaction' error.  */)
  (lisp_value prompt, lisp_value inherit_input_method, lisp_value seconds)
{
  return read_character_event (prompt, true, inherit_input_method, seconds);
}

DEFUN ("read-event", Fread_event, Sread_event, 0, 3, 0,
       doc: /* Read an event object from the input stream.

If you want to read non-character events, or ignore them, call
`read-event' or `read-char-exclusive' instead, as appropriate.

If the optional argument PROMPT is non-nil, display that as a prompt.
If the optional argument INHERIT-INPUT-METHOD is non-nil and some
input method is turned on in the current buffer, that input method
is used for reading a character.
If the optional argument SECONDS is non-nil, it should be a number
specifying the maximum number of seconds to wait for input.  If no
input arrives in that time, return nil.  SECONDS may be a
floating-point value.

If `inhibit-interaction' is non-nil, this function will signal an
`inhibited-interaction' error.  */)
  (lisp_value prompt, lisp_value inherit_input_method, lisp_value seconds)
{
  start_reading_event (prompt);
  return read_filtered_event (false, false, false, !NILP (inherit_input_method), seconds);
}

DEFUN ("read-char-exclusive", Fread_char_exclusive, Sread_char_exclusive, 0, 3, 0,
       doc: /* Read a character event from the command input (keyboard or macro).
It is returned as a number.  Non-character events are ignored.
If the event has modifiers, they are resolved and reflected in the
returned character code if possible (e.g. C-SPC yields 0 and C-a yields 1).
If some of the modifiers cannot be reflected in the character code, the
returned value will include those modifiers, and will not be a valid
character code: it will fail the `characterp' test.  Use `event-basic-type'
to recover the character code with the modifiers removed.

If the optional argument PROMPT is non-nil, display that as a prompt.
If the optional argument INHERIT-INPUT-METHOD is non-nil and some
input method is turned on in the current buffer, that input method
is used for reading a character.
If the optional argument SECONDS is non-nil, it should be a number
specifying the maximum number of seconds to wait for input.  If no
input arrives in that time, return nil.  SECONDS may be a
floating-point value.

If `inhibit-interaction' is non-nil, this function will signal an
`inhibited-interaction' error.  */)
  (lisp_value prompt, lisp_value inherit_input_method, lisp_value seconds)
{
  return read_character_event (prompt, false, inherit_input_method, seconds);
}

void
syms_of_keyboard_read (void)
{
  DEFSYM (Qevent_kind, "event-kind");
  DEFSYM (Qswitch_frame, "switch-frame");
  DEFSYM (Qevent_symbol_element_mask, "event-symbol-element-mask");
  DEFSYM (Qascii_character, "ascii-character");
  DEFSYM (Qdisabled, "disabled");
  DEFSYM (Qmenu_bar, "menu-bar");
  DEFSYM (Qtab_bar, "tab-bar");
  DEFSYM (Qtool_bar, "tool-bar");
  DEFSYM (Qmacro, "macro");
  DEFSYM (Qecho_area_clear_hook, "echo-area-clear-hook");
  DEFSYM (Qhelp_form_show, "help-form-show");
  staticpro (&help_form_saved_window_configs);
  help_form_saved_window_configs = Qnil;
  DEFSYM (Qinput_method_use_echo_area, "input-method-use-echo-area");
  DEFSYM (Qdo_auto_save, "do-auto-save");
  DEFSYM (Qcommand_execute, "command-execute");
  DEFSYM (Qselect_window, "select-window");
  DEFSYM (Qns_unput_working_text, "ns-unput-working-text");
  DEFSYM (Qkill_tolva, "kill-tolva");

  read_char_quit_tag = Fmake_symbol (build_pure_c_string ("read-char-quit"));
  staticpro (&read_char_quit_tag);

  DEFVAR_LISP ("executing-kbd-macro", Vexecuting_kbd_macro,
               doc: /* Currently executing keyboard macro (string or vector).
This is nil when not executing a keyboard macro.  */);
  Vexecuting_kbd_macro = Qnil;

  DEFVAR_INT ("executing-kbd-macro-index", executing_kbd_macro_index,
              doc: /* Index in currently executing keyboard macro; undefined if none executing.  */);
  executing_kbd_macro_index = 0;

  DEFVAR_LISP ("echo-area-clear-hook", Vecho_area_clear_hook,
               doc: /* Normal hook run when clearing the echo area.  */);
  Vecho_area_clear_hook = Qnil;

  DEFVAR_LISP ("input-method-use-echo-area", Vinput_method_use_echo_area,
               doc: /* This flag indicates that `input-method-function' may use the echo area.
The input method reads its next input events while this is non-nil.  */);
  Vinput_method_use_echo_area = Qnil;

  defsubr (&Sread_char);
  defsubr (&Sread_event);
  defsubr (&Sread_char_exclusive);
}
