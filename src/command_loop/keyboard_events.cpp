// Lisp event forms: the conversion of input_event records into the
// integers, symbols and lists that Lisp code and keymaps see, with the
// tables that name function keys.
//
// Events at a place in a frame (clicks, scroll-bar clicks, wheels, drops,
// touch ends and pinches) are made in keyboard_clicks.cpp.

#include "command_loop/keyboard_events.h"

#include <array>
#include <cstdint>

#include "buffers/buffer.h"
#include "characters/chartab.h"
#include "command_loop/keyboard_clicks.h"
#include "command_loop/keyboard_kboard.h"
#include "command_loop/keyboard_modifiers.h"
#include "command_loop/keyboard_ring.h"
#include "command_loop/keyboard.h"
#include "lisp_objects/lisp.h"

lisp_value unread_switch_frame;
uint64_t button_down_time;

// The symbols made for each table's codes: func_key_syms serves both
// function-key tables and is replaced when the other one is used.
static lisp_value func_key_syms;
static lisp_value accent_key_syms;
// The symbols made for codes that `system-key-alist' names: an alist
// whose first element is a placeholder.
static lisp_value system_key_syms;

// ---- Names of function keys ----

constexpr unsigned FUNCTION_KEY_BASE = 0xff00;
constexpr unsigned ISO_FUNCTION_KEY_BASE = 0xfe00;
constexpr int NUM_ISO_FUNCTION_KEYS = 53;

// Names of the key codes 0xff00 to 0xffff; null where a code has none.
static constexpr std::array<const char *, 256>
make_function_key_names (void)
{
  std::array<const char *, 256> t {};
  auto run = [&t] (unsigned from, std::initializer_list<const char *> names) {
    for (const char *name : names)
      t[from++ - FUNCTION_KEY_BASE] = name;
  };
  run (0xff08, { "backspace", "tab", "linefeed", "clear" });
  run (0xff0d, { "return" });
  run (0xff13, { "pause" });
  run (0xff1b, { "escape" });
  run (0xff21, { "kanji", "muhenkan", "henkan", "romaji", "hiragana", "katakana",
                 "hiragana-katakana", "zenkaku", "hankaku", "zenkaku-hankaku", "touroku",
                 "massyo", "kana-lock", "kana-shift", "eisu-shift", "eisu-toggle" });
  run (0xff50, { "home", "left", "up", "right", "down", "prior", "next", "end", "begin" });
  run (0xff60, { "select", "print", "execute", "insert" });
  run (0xff65, { "undo", "redo", "menu", "find", "cancel", "help", "break" });
  run (0xff74, { "backtab" });
  run (0xff7f, { "kp-numlock", "kp-space" });
  run (0xff89, { "kp-tab" });
  run (0xff8d, { "kp-enter" });
  run (0xff91, { "kp-f1", "kp-f2", "kp-f3", "kp-f4", "kp-home", "kp-left", "kp-up",
                 "kp-right", "kp-down", "kp-prior", "kp-next", "kp-end", "kp-begin",
                 "kp-insert", "kp-delete" });
  run (0xffaa, { "kp-multiply", "kp-add", "kp-separator", "kp-subtract", "kp-decimal",
                 "kp-divide", "kp-0", "kp-1", "kp-2", "kp-3", "kp-4", "kp-5", "kp-6",
                 "kp-7", "kp-8", "kp-9" });
  run (0xffbd, { "kp-equal", "f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9", "f10",
                 "f11", "f12", "f13", "f14", "f15", "f16", "f17", "f18", "f19", "f20",
                 "f21", "f22", "f23", "f24", "f25", "f26", "f27", "f28", "f29", "f30",
                 "f31", "f32", "f33", "f34", "f35" });
  run (0xffff, { "delete" });
  return t;
}
static constexpr std::array<const char *, 256> lispy_function_keys = make_function_key_names ();
static_assert (lispy_function_keys[0xffe0 - FUNCTION_KEY_BASE] != nullptr, "f35 is 0xffe0");
static_assert (lispy_function_keys[0xffe1 - FUNCTION_KEY_BASE] == nullptr);

// Names of the key codes 0xfe00 to 0xfe34.
static constexpr std::array<const char *, NUM_ISO_FUNCTION_KEYS>
make_iso_function_key_names (void)
{
  std::array<const char *, NUM_ISO_FUNCTION_KEYS> t {};
  const char *names[] = {
    "iso-lefttab", "iso-move-line-up", "iso-move-line-down", "iso-partial-line-up",
    "iso-partial-line-down", "iso-partial-space-left", "iso-partial-space-right",
    "iso-set-margin-left", "iso-set-margin-right", "iso-release-margin-left",
    "iso-release-margin-right", "iso-release-both-margins", "iso-fast-cursor-left",
    "iso-fast-cursor-right", "iso-fast-cursor-up", "iso-fast-cursor-down",
    "iso-continuous-underline", "iso-discontinuous-underline", "iso-emphasize",
    "iso-center-object", "iso-enter",
  };
  int i = 0x20;
  for (const char *name : names)
    t[i++] = name;
  return t;
}
static constexpr std::array<const char *, NUM_ISO_FUNCTION_KEYS> iso_lispy_function_keys
  = make_iso_function_key_names ();
static_assert (iso_lispy_function_keys[0x34] != nullptr, "iso-enter is 0xfe34");

// Dead keys, found by their key code before any table.  No window system
// here assigns codes to them, so every code is 0 and a function key of
// code 0 is the first, dead-circumflex; no other code is a dead key.
static constexpr const char *lispy_accent_keys[] = {
  "dead-circumflex", "dead-grave", "dead-tilde", "dead-diaeresis", "dead-macron",
  "dead-degree", "dead-acute", "dead-cedilla", "dead-breve", "dead-ogonek",
  "dead-caron", "dead-doubleacute", "dead-abovedot", "dead-abovering", "dead-iota",
  "dead-belowdot", "dead-voiced-sound", "dead-semivoiced-sound", "dead-hook", "dead-horn",
};
constexpr int NUM_ACCENT_KEYS = sizeof lispy_accent_keys / sizeof lispy_accent_keys[0];
static_assert (NUM_ACCENT_KEYS == 20);
constexpr uint32_t DEAD_KEY_CODE = 0;

// ---- Keystrokes ----

// C in the current buffer's case table TABLE (its downcase or upcase
// table), or C itself when the table does not map it.
static inline intmax_t
case_table_char (lisp_value table, intmax_t c)
{
  if (c < 0 || c > MAX_CHAR || !CHAR_TABLE_P (table))
    return c;
  lisp_value mapped = CHAR_TABLE_REF (table, int (c));
  return FIXNATP (mapped) ? XFIXNUM (mapped) : c;
}

static intmax_t
downcase (intmax_t c)
{
  return case_table_char (current_buffer->downcase_table, c);
}

static intmax_t
upcase (intmax_t c)
{
  return case_table_char (current_buffer->upcase_table, c);
}

// Caps Lock never changes a chord: with modifiers besides shift, the
// letter's case follows the shift bit.
lisp_value
make_lispy_chord (input_event *event)
{
  button_down_time = 0;
  intmax_t c = event->code;
  if (event->kind == IEV_ASCII_KEY)
    c &= 0xff;
  if (event->modifiers & ~uint32_t (shift_modifier))
    {
      // An upper-case letter is one that the downcase table maps; a
      // lower-case one is any other that the upcase table maps.
      bool shifted = event->modifiers & shift_modifier;
      intmax_t down = downcase (c);
      if (down != c)
        {
          if (!shifted)
            c = down;
        }
      else if (shifted)
        c = upcase (c);
    }
  if (event->kind == IEV_ASCII_KEY && (event->modifiers & ctrl_modifier))
    {
      c = make_ctrl_char (c);
      event->modifiers &= ~uint32_t (ctrl_modifier);
    }
  // The shift bit survives only on SPC, so that S-SPC differs from SPC.
  c |= event->modifiers & (meta_modifier | alt_modifier | hyper_modifier | super_modifier
                           | ctrl_modifier);
  if (event->code == ' ' && (event->modifiers & shift_modifier))
    c |= shift_modifier;
  return make_fixnum (c);
}

// ---- Function keys ----

lisp_value
make_lispy_function_key (input_event *event)
{
  button_down_time = 0;
  int modifiers = int (event->modifiers);
  uint32_t code = event->code;

  if (code == DEAD_KEY_CODE)
    return modify_event_symbol (0, modifiers, Qfunction_key, Qnil, lispy_accent_keys,
                                &accent_key_syms, NUM_ACCENT_KEYS);

  if (code >= ISO_FUNCTION_KEY_BASE && code < FUNCTION_KEY_BASE)
    return modify_event_symbol (code - ISO_FUNCTION_KEY_BASE, modifiers, Qfunction_key, Qnil,
                                iso_lispy_function_keys.data (), &func_key_syms,
                                NUM_ISO_FUNCTION_KEYS);

  if (code >= FUNCTION_KEY_BASE && code < FUNCTION_KEY_BASE + 256
      && lispy_function_keys[code - FUNCTION_KEY_BASE])
    return modify_event_symbol (code - FUNCTION_KEY_BASE, modifiers, Qfunction_key, Qnil,
                                lispy_function_keys.data (), &func_key_syms, 256);

  // Any other code is named by `system-key-alist', else key-N.
  if (!CONSP (system_key_syms))
    system_key_syms = list1 (Fcons (Qnil, Qnil));
  return modify_event_symbol (code, modifiers, Qfunction_key,
                              KVAR (current_kboard, Vsystem_key_alist), nullptr, &system_key_syms,
                              PTRDIFF_MAX);
}

// ---- Events ----

lisp_value
make_lispy_switch_frame (lisp_value frame)
{
  return list2 (Qswitch_frame, frame);
}

// (KEY (FRAME AREA)) for a tab-bar or tool-bar item: a symbol KEY carries
// the event's modifiers.
static lisp_value
make_lispy_bar_event (input_event *event, lisp_value area)
{
  lisp_value key = event->arg;
  if (SYMBOLP (key))
    key = apply_modifiers (int (event->modifiers), key);
  return list2 (key, list2 (event->frame_or_window, area));
}

lisp_value
make_lispy_event (input_event *event)
{
  // The working-text event that puts an input method's text in place.
  constexpr uint32_t PUT_WORKING_TEXT = 0x10000009;

  switch (event->kind)
    {
    case IEV_NONE:
      return Qnil;

    case IEV_ASCII_KEY:
    case IEV_MULTIBYTE_KEY:
      return make_lispy_keystroke (event);

    case IEV_NON_ASCII_KEY:
    case IEV_NS_NONKEY:
      return make_lispy_function_key (event);

    case IEV_MOUSE_CLICK:
    case IEV_WHEEL:
    case IEV_HORIZ_WHEEL:
    case IEV_DRAG_N_DROP:
    case IEV_TOUCH_END:
    case IEV_PINCH:
    case IEV_VSCROLL_BAR_CLICK:
    case IEV_HSCROLL_BAR_CLICK:
      return make_lispy_place_event (event);

    case IEV_TOUCHSCREEN_UPDATE:
    case IEV_TOUCHSCREEN_BEGIN:
    case IEV_TOUCHSCREEN_END:
      // No frame here can say where such an event happened.
      return Qnil;

    case IEV_DELETE_FRAME:
      return list2 (Qdelete_frame, list1 (event->frame_or_window));
    case IEV_ICONIFY_FRAME:
      return list2 (Qiconify_frame, list1 (event->frame_or_window));
    case IEV_MAKE_FRAME_VISIBLE:
      return list2 (Qmake_frame_visible, list1 (event->frame_or_window));
    case IEV_MOVE_FRAME:
      return list2 (Qmove_frame, list1 (event->frame_or_window));
    case IEV_SELECT_WINDOW:
      return list2 (Qselect_window, list1 (event->frame_or_window));

    case IEV_MENU_BAR:
      // The frame itself is the prefix piece of a menu selection.
      if (EQ (event->arg, event->frame_or_window))
        return list1 (Qmenu_bar);
      return event->arg;

    case IEV_USER_SIGNAL:
      {
        const char *name = find_user_signal_name (int (event->code));
        if (!name)
          tolva_abort ();
        return intern (name);
      }

    case IEV_HELP:
      {
        lisp_value window = event->x;
        if (!PSEUDOVECTORP (window, PVEC_WINDOW))
          window = Qnil;
        lisp_value obj = Fcons (Qhelp_echo,
                                Fcons (event->frame_or_window,
                                       list4 (event->y, window, event->arg,
                                              make_int (intmax_t (event->timestamp)))));
        event->kind = IEV_NONE;
        return obj;
      }

    case IEV_TAB_BAR:
      return make_lispy_bar_event (event, Qtab_bar);
    case IEV_TOOL_BAR:
      return make_lispy_bar_event (event, Qtool_bar);

    case IEV_FOCUS_IN:
      return list2 (Qfocus_in, event->frame_or_window);
    case IEV_FOCUS_OUT:
      return list2 (Qfocus_out, event->frame_or_window);
    case IEV_SAVE_SESSION:
      return list2 (Qsave_session, event->arg);
    case IEV_THREAD:
      return Fcons (Qthread_event, event->arg);
    case IEV_CONFIG_CHANGED:
      return list3 (Qconfig_changed_event, event->arg, event->frame_or_window);
    case IEV_NS_WORKING_TEXT:
      return list1 (event->code == PUT_WORKING_TEXT ? Qns_put_working_text
                    : Qns_unput_working_text);
    case IEV_FILE_NOTIFY:
      return Fcons (Qfile_notify, event->arg);
    case IEV_PREEDIT_TEXT:
      return list2 (Qpreedit_text, event->arg);

    default:
      // The reader handles the others itself, and kind 4 is not used.
      tolva_abort ();
    }
}

// ---- Focus ----

DEFUN ("internal-handle-focus-in", Finternal_handle_focus_in, Sinternal_handle_focus_in, 1, 1,
       0,
       doc: /* Handle the focus-in event EVENT, a list (focus-in FRAME).
When FRAME is neither the frame of the last event nor the selected frame,
arrange for a switch-frame event to FRAME to be read next.  Return nil.  */)
  (lisp_value event)
{
  if (!CONSP (event) || !EQ (XCAR (event), Qfocus_in) || !CONSP (XCDR (event))
      || !PSEUDOVECTORP (XCAR (XCDR (event)), PVEC_FRAME))
    error ("Invalid focus-in event");
  lisp_value frame = XCAR (XCDR (event));
  // The focus selects the frame through an ordinary switch-frame event;
  // a pending one is brought up to date.
  bool switching = !EQ (frame, internal_last_event_frame) && !EQ (frame, Fselected_frame ());
  internal_last_event_frame = frame;
  if (switching || !NILP (unread_switch_frame))
    unread_switch_frame = make_lispy_switch_frame (frame);
  return Qnil;
}

// A new process starts with no frame of an earlier one in mind, whatever
// the dump held.
static void
forget_event_frames (void)
{
  unread_switch_frame = Qnil;
  internal_last_event_frame = Qnil;
  Vlast_event_frame = Qnil;
}

void
syms_of_keyboard_events (void)
{
  DEFSYM (Qfunction_key, "function-key");
  DEFSYM (Qswitch_frame, "switch-frame");
  DEFSYM (Qdelete_frame, "delete-frame");
  DEFSYM (Qiconify_frame, "iconify-frame");
  DEFSYM (Qmake_frame_visible, "make-frame-visible");
  DEFSYM (Qmove_frame, "move-frame");
  DEFSYM (Qselect_window, "select-window");
  DEFSYM (Qmenu_bar, "menu-bar");
  DEFSYM (Qhelp_echo, "help-echo");
  DEFSYM (Qtab_bar, "tab-bar");
  DEFSYM (Qtool_bar, "tool-bar");
  DEFSYM (Qfocus_in, "focus-in");
  DEFSYM (Qfocus_out, "focus-out");
  DEFSYM (Qsave_session, "save-session");
  DEFSYM (Qthread_event, "thread-event");
  DEFSYM (Qconfig_changed_event, "config-changed-event");
  DEFSYM (Qns_put_working_text, "ns-put-working-text");
  DEFSYM (Qns_unput_working_text, "ns-unput-working-text");
  DEFSYM (Qfile_notify, "file-notify");
  DEFSYM (Qpreedit_text, "preedit-text");

  unread_switch_frame = Qnil;
  staticpro (&unread_switch_frame);
  func_key_syms = Qnil;
  staticpro (&func_key_syms);
  accent_key_syms = Qnil;
  staticpro (&accent_key_syms);
  system_key_syms = Qnil;
  staticpro (&system_key_syms);


  defsubr (&Sinternal_handle_focus_in);
  pdumper_do_now_and_after_load_impl (forget_event_frames);
}
