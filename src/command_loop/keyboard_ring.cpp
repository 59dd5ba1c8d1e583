// The event ring: a fixed array of input_event records used as a queue.
// Producers store copies at kbd_store_ptr; the reader takes them at
// kbd_fetch_ptr and converts them to Lisp events.  Storing never
// allocates, so a large paste costs one 64-byte copy per key.

#include "command_loop/keyboard_ring.h"

#include "coding_systems/coding.h"
#include "command_loop/keyboard_events.h"
#include "command_loop/keyboard_modifiers.h"
#include "command_loop/keyboard_pending.h"
#include "command_loop/keyboard_posn.h"
#include "command_loop/keyboard.h"
#include "frames_windows/window.h"
#include "terminals/terminal.h"
#include "os_services/sysdep.h"
#include "command_loop/keyboard_timer.h"
#include "lisp_library/fns.h"
#include "lisp_objects/lisp.h"
#include "os_services/process.h"
#include "portability/timespec.h"

bool input_pending;
bool input_was_pending;
int quit_char = 7;
lisp_value internal_last_event_frame;
lisp_value virtual_core_keyboard_name;
lisp_value virtual_core_pointer_name;

static input_event kbd_buffer[KBD_BUFFER_SIZE];
// The next record to read, and the next free slot.  The ring is empty when
// they are equal.
static input_event *kbd_fetch_ptr = kbd_buffer;
static input_event *kbd_store_ptr = kbd_buffer;

// ---- Ring pointers ----

// Whether PTR is one of the ring's slots.
[[maybe_unused]] static bool
ring_slot_p (const input_event *ptr)
{
  return kbd_buffer <= ptr && ptr < kbd_buffer + KBD_BUFFER_SIZE;
}

static input_event *
next_slot (input_event *ptr)
{
  eassert (ring_slot_p (ptr));
  return ptr == kbd_buffer + KBD_BUFFER_SIZE - 1 ? kbd_buffer : ptr + 1;
}

int
kbd_buffer_queued (void)
{
  eassert (ring_slot_p (kbd_fetch_ptr));
  eassert (ring_slot_p (kbd_store_ptr));
  ptrdiff_t n = kbd_store_ptr - kbd_fetch_ptr;
  // One slot always stays free, so that a full ring differs from an
  // empty one.
  eassert (-KBD_BUFFER_SIZE < n && n < KBD_BUFFER_SIZE);
  return int (n < 0 ? n + KBD_BUFFER_SIZE : n);
}

// Make the slot EVENT an empty one, dropping its Lisp values; its
// scroll-bar part stays.
static void
clear_event (input_event *event)
{
  event->kind = IEV_NONE;
  event->frame_or_window = Qnil;
  event->arg = Qnil;
}

// The collector marks the Lisp fields of every queued record (selection
// kinds hold none).
static void
mark_kbd_buffer (void)
{
  for (input_event *e = kbd_fetch_ptr; e != kbd_store_ptr; e = next_slot (e))
    if (e->kind != IEV_SELECTION_REQUEST && e->kind != IEV_SELECTION_CLEAR)
      {
        mark_object (e->x);
        mark_object (e->y);
        mark_object (e->frame_or_window);
        mark_object (e->arg);
        mark_object (e->device);
      }
}

// Function pointers do not survive in a dump: installed on every start.
static void
install_kbd_buffer_marker (void)
{
  register_gc_mark_function (mark_kbd_buffer);
}

const input_event *
kbd_buffer_find_event (bool (*counts) (const input_event *, int), int flags)
{
  for (input_event *e = kbd_fetch_ptr; e != kbd_store_ptr; e = next_slot (e))
    if (counts (e, flags))
      return e;
  return nullptr;
}

const input_event *
kbd_buffer_last_event (void)
{
  if (kbd_fetch_ptr == kbd_store_ptr)
    return nullptr;
  return kbd_store_ptr == kbd_buffer ? &kbd_buffer[KBD_BUFFER_SIZE - 1] : kbd_store_ptr - 1;
}

void
kbd_buffer_consume_all (void (*take) (const input_event *))
{
  for (; kbd_fetch_ptr != kbd_store_ptr; kbd_fetch_ptr = next_slot (kbd_fetch_ptr))
    {
      take (kbd_fetch_ptr);
      clear_event (kbd_fetch_ptr);
    }
}

// ---- Storing ----

// The symbol that names the kind KIND in `while-no-input-ignore-events',
// or nil when the kind has none.
lisp_value
ignore_event_symbol (event_kind kind)
{
  switch (kind)
    {
    case IEV_SELECTION_REQUEST: return Qselection_request;
    case IEV_ICONIFY_FRAME: return Qiconify_frame;
    case IEV_MAKE_FRAME_VISIBLE: return Qmake_frame_visible;
    case IEV_HELP: return Qhelp_echo;
    case IEV_FOCUS_IN: return Qfocus_in;
    case IEV_FOCUS_OUT: return Qfocus_out;
    case IEV_FILE_NOTIFY: return Qfile_notify;
    default: return Qnil;
    }
}

// Whether the keystroke EVENT (of kind IEV_ASCII_KEY) is the quit
// character: its control form with its other modifiers.
static bool
quit_keystroke_p (const input_event *event)
{
  intmax_t c = event->code & 0xff;
  if (event->modifiers & ctrl_modifier)
    c = make_ctrl_char (c);
  c |= event->modifiers & (alt_modifier | super_modifier | hyper_modifier | meta_modifier);
  return c == quit_char;
}

// The store path, made twice: without a hold slot for a single event (a
// key typed or pasted), and with one for a batch of terminal input.
static inline void
store_event (input_event *event, input_event *hold_quit)
{
  if (event->kind == IEV_NONE)
    tolva_abort ();
  // After a quit keystroke the rest of its batch is dropped.
  if (hold_quit && hold_quit->kind != IEV_NONE)
    return;

  if (event->kind == IEV_ASCII_KEY && quit_keystroke_p (event))
    {
      // There is one keyboard, so the keystroke always belongs to the
      // current one and never waits on another keyboard's queue.
      if (hold_quit)
        {
          *hold_quit = *event;
          return;
        }
      // Frames have no focus redirection: the event's frame is the focus.
      internal_last_event_frame = event->frame_or_window;
      Vlast_event_frame = internal_last_event_frame;
      handle_interrupt (false);
      return;
    }

  input_event *next = next_slot (kbd_store_ptr);
  // A full ring drops the event without a word; throw-on-input still acts.
  if (next != kbd_fetch_ptr)
    {
      *kbd_store_ptr = *event;
      kbd_store_ptr = next;
      eassert (kbd_store_ptr != kbd_fetch_ptr);
      if (kbd_buffer_queued () > KBD_BUFFER_HOLD && !kbd_on_hold_p ())
        {
          // Polling is not suspended here: input is never polled, only
          // read when a descriptor is ready.
          hold_keyboard_input ();
          unrequest_sigio ();
        }
    }

  if (!NILP (Vthrow_on_input)
      && NILP (Fmemq (ignore_event_symbol (event->kind), Vwhile_no_input_ignore_events)))
    Vquit_flag = Vthrow_on_input;
}

void
kbd_buffer_store_event (input_event *event)
{
  store_event (event, nullptr);
}

void
kbd_buffer_store_buffered_event (input_event *event, input_event *hold_quit)
{
  store_event (event, hold_quit);
}

void
gen_help_event (lisp_value help, lisp_value frame, lisp_value window, lisp_value object,
                ptrdiff_t pos)
{
  input_event event;
  init_input_event (&event);
  event.kind = IEV_HELP;
  event.frame_or_window = frame;
  event.arg = object;
  event.x = PSEUDOVECTORP (window, PVEC_WINDOW) ? window : frame;
  event.y = help;
  event.timestamp = uint64_t (pos);
  kbd_buffer_store_event (&event);
}

void
kbd_buffer_store_help_event (lisp_value frame, lisp_value help)
{
  input_event event;
  init_input_event (&event);
  event.kind = IEV_HELP;
  event.frame_or_window = frame;
  event.y = help;
  kbd_buffer_store_event (&event);
}

void
discard_mouse_events (void)
{
  for (input_event *e = kbd_fetch_ptr; e != kbd_store_ptr; e = next_slot (e))
    if (e->kind >= IEV_MOUSE_CLICK && e->kind <= IEV_HSCROLL_BAR_CLICK)
      clear_event (e);
}

bool
kbd_buffer_events_waiting (void)
{
  while (kbd_fetch_ptr != kbd_store_ptr && kbd_fetch_ptr->kind == IEV_NONE)
    kbd_fetch_ptr = next_slot (kbd_fetch_ptr);
  return kbd_fetch_ptr != kbd_store_ptr;
}

// ---- Reading ----

// The frame an event's FRAME_OR_WINDOW stands for: a cons stands for its
// car, a window for its frame; nil when there is none.
static lisp_value
event_frame (lisp_value frame_or_window)
{
  if (CONSP (frame_or_window))
    frame_or_window = XCAR (frame_or_window);
  if (PSEUDOVECTORP (frame_or_window, PVEC_WINDOW))
    frame_or_window = Fwindow_frame (frame_or_window);
  return PSEUDOVECTORP (frame_or_window, PVEC_FRAME) ? frame_or_window : Qnil;
}

// STRING decoded from the coding system its `coding' property names
// (`locale-coding-system' when none); t means already decoded.
static lisp_value
decode_keyboard_text (lisp_value string)
{
  lisp_value coding = Fget_text_property (make_fixnum (0), Qcoding, string);
  if (EQ (coding, Qt))
    return string;
  if (NILP (coding))
    coding = Vlocale_coding_system;
  if (NILP (coding))
    return string;
  return code_convert_string (string, coding, Qt, false, false, true);
}

// A text that cannot be decoded is kept as it came.
static lisp_value
decode_keyboard_text_error (lisp_value)
{
  return Qnil;
}

// Advance the fetch pointer past the record at it.
static void
advance_fetch_ptr (void)
{
  eassert (kbd_fetch_ptr != kbd_store_ptr);
  kbd_fetch_ptr = next_slot (kbd_fetch_ptr);
}

// The Lisp event of the record at the fetch end, which is not empty.
static lisp_value
read_queued_event (bool *used_mouse_menu)
{
  eassert (kbd_fetch_ptr != kbd_store_ptr);
  input_event *event = kbd_fetch_ptr;
  switch (event->kind)
    {
    case IEV_SELECTION_REQUEST:
    case IEV_SELECTION_CLEAR:
      // Never produced.
      tolva_abort ();

    case IEV_MENU_BAR_ACTIVATE:
      // No terminal has a menu bar to activate.
      advance_fetch_ptr ();
      input_pending = readable_events (0);
      return Qnil;

    case IEV_MONITORS_CHANGED:
      {
        lisp_value arg = event->arg;
        advance_fetch_ptr ();
        input_pending = readable_events (0);
        lisp_value args[] = { Qdisplay_monitors_changed_functions, arg };
        Frun_hook_with_args (2, args);
        return Qnil;
      }

    case IEV_NS_WORKING_TEXT:
      if (used_mouse_menu)
        *used_mouse_menu = true;
      [[fallthrough]];
    case IEV_NONE:
    case IEV_DELETE_FRAME:
    case IEV_ICONIFY_FRAME:
    case IEV_MAKE_FRAME_VISIBLE:
    case IEV_HELP:
    case IEV_FOCUS_IN:
    case IEV_FOCUS_OUT:
    case IEV_MOVE_FRAME:
    case IEV_SELECT_WINDOW:
    case IEV_SAVE_SESSION:
    case IEV_THREAD:
    case IEV_CONFIG_CHANGED:
    case IEV_FILE_NOTIFY:
    case IEV_PREEDIT_TEXT:
      {
        // These bring no frame switch with them.
        lisp_value obj = make_lispy_event (event);
        advance_fetch_ptr ();
        return obj;
      }

    default:
      break;
    }

  // An event on another frame than the last one is preceded by a
  // switch-frame event; the record stays to be read next time.
  lisp_value frame = event_frame (event->frame_or_window);
  lisp_value obj = Qnil;
  if (!NILP (frame) && !EQ (frame, internal_last_event_frame)
      && !EQ (frame, Fselected_frame ()))
    obj = make_lispy_switch_frame (frame);
  internal_last_event_frame = frame;

  if (EQ (event->device, Qt))
    Vlast_event_device = (event->kind >= IEV_ASCII_KEY && event->kind <= IEV_NON_ASCII_KEY
                          ? virtual_core_keyboard_name : virtual_core_pointer_name);
  else
    Vlast_event_device = event->device;

  if (!NILP (obj))
    return obj;

  if (event->kind == IEV_MULTIBYTE_KEY && STRINGP (event->arg))
    {
      lisp_value text = internal_condition_case_1 (decode_keyboard_text, event->arg, Qt,
                                                   decode_keyboard_text_error);
      if (NILP (text))
        text = event->arg;
      // The decoding may have run Lisp, but nothing else reads the ring
      // meanwhile: EVENT is still the record at the fetch end.
      eassert (event == kbd_fetch_ptr);
      if (SCHARS (text) == 0)
        {
          clear_event (event);
          advance_fetch_ptr ();
          input_pending = readable_events (0);
          Vlast_event_frame = internal_last_event_frame;
          return Qnil;
        }
      event->arg = Fcons (make_fixnum (0), text);
    }
  if (event->kind == IEV_MULTIBYTE_KEY && CONSP (event->arg))
    {
      // One character of the text per read: the index moves on in place.
      lisp_value index = XCAR (event->arg);
      event->code = uint32_t (XFIXNUM (Faref (XCDR (event->arg), index)));
      XSETCAR (event->arg, make_fixnum (XFIXNUM (index) + 1));
    }

  obj = make_lispy_event (event);

  if (used_mouse_menu
      && (((event->kind == IEV_MENU_BAR || event->kind == IEV_TAB_BAR
            || event->kind == IEV_TOOL_BAR)
           && !EQ (event->frame_or_window, event->arg))
          || event->kind == IEV_NS_NONKEY))
    *used_mouse_menu = true;

  bool text_left = (event->kind == IEV_MULTIBYTE_KEY && CONSP (event->arg)
                    && XFIXNUM (XCAR (event->arg)) < SCHARS (XCDR (event->arg)));
  if (!text_left)
    {
      clear_event (event);
      advance_fetch_ptr ();
    }
  return obj;
}

bool
keyboard_input_waiting_p (void)
{
  return (CONSP (Vunread_command_events) || !NILP (Vquit_flag) || readable_events (0)
          || file_notify_backlog_p () || keyboard_at_eof_p ());
}

int
kbd_buffer_take_keyboard_byte (void)
{
  for (input_event *e = kbd_fetch_ptr; e != kbd_store_ptr; e = next_slot (e))
    if (e->kind == IEV_MULTIBYTE_KEY && NILP (e->arg) && e->modifiers == 0 && e->code < 256)
      {
        int c = int (e->code);
        clear_event (e);
        while (kbd_fetch_ptr != kbd_store_ptr && kbd_fetch_ptr->kind == IEV_NONE)
          advance_fetch_ptr ();
        input_pending = readable_events (0);
        return c;
      }
  return -1;
}

// Whether motion of the mouse is to be read as an event: `track-mouse'
// is on and some frame says the mouse moved over it.
static bool
tracked_mouse_motion_p (void)
{
  return !NILP (Vtrack_mouse) && mouse_moved_frame ();
}

// The event for the mouse's motion over F, as F's terminal reports where
// the mouse is now: a switch-frame event when the motion is over another
// frame than the last event's, else a `mouse-movement' (or, over a scroll
// bar, `scroll-bar-movement') event.  Nil when the terminal reports no
// position.
static lisp_value
read_mouse_motion (struct frame *f)
{
  terminal *t = frame_terminal (f);
  if (!t || !t->mouse_position_hook)
    {
      // Nothing can say where it went.
      f->mouse_moved = false;
      return Qnil;
    }
  lisp_value bar_window = Qnil, x = Qnil, y = Qnil;
  int part = 0;
  uint64_t time = 0;
  t->mouse_position_hook (&f, 0, &bar_window, &part, &x, &y, &time);
  // A hook that could not find the mouse leaves the flag: clear it, or
  // the wait would end at once ever after.
  for (lisp_value tail = Vframe_list; CONSP (tail); tail = XCDR (tail))
    XFRAME (XCAR (tail))->mouse_moved = false;
  if (!f || NILP (x))
    return Qnil;
  lisp_value frame = make_lisp_ptr (f, Lisp_Vectorlike);
  if (FRAMEP (f->focus_frame))
    frame = f->focus_frame;
  lisp_value obj = Qnil;
  if (!EQ (frame, internal_last_event_frame) && !EQ (frame, Fselected_frame ()))
    obj = make_lispy_switch_frame (frame);
  internal_last_event_frame = frame;
  if (NILP (obj))
    {
      if (!NILP (bar_window))
        obj = list2 (Qscroll_bar_movement,
                     list5 (bar_window, Qvertical_scroll_bar, Fcons (x, y),
                            make_fixnum (int64_t (time)), scroll_bar_part_symbol (unsigned (part))));
      else
        obj = list2 (Qmouse_movement, make_lispy_position (f, x, y, time));
    }
  Vlast_event_device = virtual_core_pointer_name;
  return obj;
}

// Wait until there is something to read: an unread event, a queued
// record, or the keyboard's end (-1).  With END_TIME, nil once it passes.
// A quit request leaves through read_char's quit exit.
static lisp_value
wait_for_kbd_input (const struct timespec *end_time)
{
  // A held keyboard is read again once the reader has caught up.
  if (kbd_on_hold_p () && kbd_buffer_queued () < KBD_BUFFER_RELEASE)
    {
      unhold_keyboard_input ();
      request_sigio ();
      start_polling ();
    }
  for (;;)
    {
      if (CONSP (Vunread_command_events) || kbd_fetch_ptr != kbd_store_ptr
          || tracked_mouse_motion_p ())
        return Qt;
      if (!NILP (Vquit_flag))
        quit_throw_to_read_char ();
      gobble_input ();
      if (kbd_fetch_ptr != kbd_store_ptr || tracked_mouse_motion_p ())
        return Qt;
      if (keyboard_at_eof_p ())
        return make_fixnum (-1);
      if (end_time)
        {
          struct timespec now = current_timespec ();
          if (timespec_cmp (*end_time, now) <= 0)
            return Qnil;
          struct timespec left = timespec_sub (*end_time, now);
          wait_reading_process_output (left.tv_sec, int (left.tv_nsec), -1, true, Qnil, Qnil, 0);
        }
      else
        wait_reading_process_output (0, 0, -1, true, Qnil, Qnil, 0);
      if (!interrupt_input && kbd_fetch_ptr == kbd_store_ptr)
        gobble_input ();
    }
}

// Whether EVENT is a keystroke or a function key that read_queued_event
// would turn into its character or symbol and nothing else: no text to
// step through, and no frame switch before it (its frame is the last
// event's, or it has none).
static bool
plain_key_p (const input_event *event)
{
  if (!(event->kind == IEV_ASCII_KEY || event->kind == IEV_NON_ASCII_KEY
        || (event->kind == IEV_MULTIBYTE_KEY && NILP (event->arg))))
    return false;
  lisp_value frame = event->frame_or_window;
  return BASE_EQ (frame, internal_last_event_frame) && (NILP (frame) || FRAMEP (frame));
}

// The whole of reading an event, for every case but the common one.
[[gnu::noinline]] static lisp_value
get_event_the_long_way (bool *used_mouse_menu, const struct timespec *end_time)
{
  lisp_value waited = wait_for_kbd_input (end_time);
  if (!EQ (waited, Qt))
    return waited;
  lisp_value obj;
  if (CONSP (Vunread_command_events))
    {
      obj = XCAR (Vunread_command_events);
      Vunread_command_events = XCDR (Vunread_command_events);
      return obj;
    }
  if (kbd_fetch_ptr != kbd_store_ptr)
    obj = read_queued_event (used_mouse_menu);
  else
    obj = read_mouse_motion (mouse_moved_frame ());
  // A record still queued settles it without asking every other source.
  input_pending = kbd_fetch_ptr != kbd_store_ptr || readable_events (0);
  Vlast_event_frame = internal_last_event_frame;
  return obj;
}

lisp_value
kbd_buffer_get_event (bool *used_mouse_menu, const struct timespec *end_time)
{
  // Typing and pasting queue plain keys: one of those at the fetch end,
  // with nothing unread before it and no hold to release, is read with
  // the same result as the long way but without its waiting and dispatch.
  input_event *event = kbd_fetch_ptr;
  if (event == kbd_store_ptr || CONSP (Vunread_command_events) || kbd_on_hold_p ()
      || !plain_key_p (event))
    return get_event_the_long_way (used_mouse_menu, end_time);
  Vlast_event_device = EQ (event->device, Qt) ? virtual_core_keyboard_name : event->device;
  lisp_value obj = (event->kind == IEV_NON_ASCII_KEY ? make_lispy_function_key (event)
                    : make_lispy_keystroke (event));
  // The slot is left as it is: once passed, nothing reads it (the
  // collector marks only queued records) before a store overwrites it.
  advance_fetch_ptr ();
  input_pending = kbd_fetch_ptr != kbd_store_ptr || readable_events (0);
  Vlast_event_frame = internal_last_event_frame;
  return obj;
}

void
syms_of_keyboard_ring (void)
{
  DEFSYM (Qselection_request, "selection-request");
  DEFSYM (Qiconify_frame, "iconify-frame");
  DEFSYM (Qmake_frame_visible, "make-frame-visible");
  DEFSYM (Qhelp_echo, "help-echo");
  DEFSYM (Qfocus_in, "focus-in");
  DEFSYM (Qfocus_out, "focus-out");
  DEFSYM (Qfile_notify, "file-notify");
  DEFSYM (Qcoding, "coding");
  DEFSYM (Qdisplay_monitors_changed_functions, "display-monitors-changed-functions");

  internal_last_event_frame = Qnil;
  staticpro (&internal_last_event_frame);
  virtual_core_keyboard_name = build_pure_c_string ("Virtual core keyboard");
  staticpro (&virtual_core_keyboard_name);
  virtual_core_pointer_name = build_pure_c_string ("Virtual core pointer");
  staticpro (&virtual_core_pointer_name);

  DEFVAR_LISP ("last-event-frame", Vlast_event_frame,
               doc: /* The frame of the last input event read, or nil.
While a keyboard macro runs its events, the value is `macro'.  */);
  Vlast_event_frame = Qnil;

  DEFVAR_LISP ("last-event-device", Vlast_event_device,
               doc: /* The name of the input device of the most recently read event.
For events of the default devices this is "Virtual core keyboard" for
keyboard input and "Virtual core pointer" for other events.  */);
  Vlast_event_device = Qnil;

  DEFVAR_LISP ("throw-on-input", Vthrow_on_input,
               doc: /* When non-nil, a tag that arriving input throws to.
Queuing an input event then sets `quit-flag' to this value, and the next
quit check throws to it instead of quitting (unless the event's kind is
listed in `while-no-input-ignore-events').  */);
  Vthrow_on_input = Qnil;

  DEFVAR_LISP ("while-no-input-ignore-events", Vwhile_no_input_ignore_events,
               doc: /* Kinds of events that do not interrupt `while-no-input'.
An arriving event of a kind named here (`focus-in', `help-echo', ...)
does not throw to `throw-on-input'.  */);
  Vwhile_no_input_ignore_events
    = listn (11, intern_c_string ("thread-event"), Qfile_notify,
             intern_c_string ("select-window"), Qhelp_echo, intern_c_string ("move-frame"),
             Qiconify_frame, Qmake_frame_visible, Qfocus_in, Qfocus_out,
             intern_c_string ("config-changed-event"), Qselection_request);

  DEFVAR_LISP ("display-monitors-changed-functions", Vdisplay_monitors_changed_functions,
               doc: /* Functions to call when the set of monitors changes.
Each is called with one argument, the terminal whose monitors changed.  */);
  Vdisplay_monitors_changed_functions = Qnil;

  pdumper_do_now_and_after_load_impl (install_kbd_buffer_marker);
}
