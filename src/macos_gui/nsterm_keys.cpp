// Keys in a GUI frame's view.  Function and keypad keys become function-key
// events through a fixed table; a key held with a modifier that the
// `ns-' modifier variables make a Lisp modifier becomes a character event
// with that modifier; every other key goes through the view's input-method
// context, whose committed text becomes character events and whose
// composing (preedit) text becomes working-text events.

#include "macos_gui/nsterm_input.h"

#include <cstdio>
#include <optional>
#include <string>

#include "command_loop/keyboard_modifiers.h"
#include "display_layout/window_box.h"
#include "frames_windows/window.h"
#include "redisplay_output/xdisp.h"
#include "macos_gui/nsterm.h"
#include "redisplay_output/xdisp_mouse.h"

#include <gtk/gtk.h>

// The key codes of the working-text events.
constexpr unsigned PUT_WORKING_TEXT = 0x10000009;
constexpr unsigned UNPUT_WORKING_TEXT = 0x1000000A;

// What the view of each frame keeps for its input method.
struct ns_view_input
{
  GtkIMContext *im;
  // The text being composed, while there is some.
  std::optional<std::string> working_text;
  // A key went to the input method and its outcome is pending, or text
  // is being composed: the next keys go there too.
  bool processing_compose;
};

// The right-hand modifier keys held down, and the left-hand ones, as the
// view saw them pressed (NS_RIGHT_... and NS_LEFT_... bits).
static unsigned held_sides;

static struct frame *
frame_of (gpointer data)
{
  return static_cast<struct frame *> (data);
}

static lisp_value
frame_object (struct frame *f)
{
  return make_lisp_ptr (f, Lisp_Vectorlike);
}

static ns_view_input *
view_input (struct frame *f)
{
  return ns_frame_p (f) ? FRAME_NS_OUTPUT (f)->input : nullptr;
}

// ---- The key table ----

unsigned
ns_function_key_code (unsigned keyval)
{
  switch (keyval)
    {
    case GDK_KEY_Delete:
      // The forward-delete key.
      return 0xFF9F;
    case GDK_KEY_ISO_Left_Tab:
      return GDK_KEY_Tab;
    case GDK_KEY_Linefeed:
      return GDK_KEY_Return;
    case GDK_KEY_BackSpace:
    case GDK_KEY_Tab:
    case GDK_KEY_Clear:
    case GDK_KEY_Return:
    case GDK_KEY_Escape:
    case GDK_KEY_Select:
    case GDK_KEY_Print:
    case GDK_KEY_Execute:
    case GDK_KEY_Insert:
    case GDK_KEY_Undo:
    case GDK_KEY_Redo:
    case GDK_KEY_Menu:
    case GDK_KEY_Find:
    case GDK_KEY_Help:
    case GDK_KEY_Break:
      return keyval;
    }
  // Home, the arrows, page up and down, End, Begin; the keypad; F1 to F24.
  if ((keyval >= GDK_KEY_Home && keyval <= GDK_KEY_Begin)
      || (keyval >= GDK_KEY_KP_Space && keyval <= GDK_KEY_KP_Equal)
      || (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F24))
    return keyval;
  return 0;
}

// ---- Modifiers ----

lisp_value
ns_mod_of_kind (lisp_value value, lisp_value kind)
{
  if (SYMBOLP (value))
    return value;
  if (!CONSP (value))
    return Qnil;
  lisp_value v = Fplist_get (value, kind, Qnil);
  return SYMBOLP (v) ? v : Qnil;
}

static int
modifier_bit (lisp_value symbol)
{
  return SYMBOLP (symbol) && !NILP (symbol) ? parse_solitary_modifier (symbol) : 0;
}

int
ns_event_modifiers (unsigned flags, lisp_value kind)
{
  int modifiers = 0;
  if (flags & NS_FUNCTION)
    modifiers |= modifier_bit (ns_mod_of_kind (Vns_function_modifier, kind));
  struct
  {
    unsigned flag, right, left;
    lisp_value right_var, left_var;
  } groups[] = {
    { NS_CONTROL, NS_RIGHT_CONTROL, NS_LEFT_CONTROL, Vns_right_control_modifier,
      Vns_control_modifier },
    { NS_COMMAND, NS_RIGHT_COMMAND, NS_LEFT_COMMAND, Vns_right_command_modifier,
      Vns_command_modifier },
    { NS_OPTION, NS_RIGHT_OPTION, NS_LEFT_OPTION, Vns_right_alternate_modifier,
      Vns_alternate_modifier },
  };
  for (const auto &g : groups)
    {
      if (!(flags & g.flag))
        continue;
      lisp_value right = ns_mod_of_kind (g.right_var, kind);
      lisp_value left = ns_mod_of_kind (g.left_var, kind);
      bool right_counts = (flags & g.right) && !EQ (right, Qleft);
      if (right_counts)
        modifiers |= modifier_bit (right);
      if (!right_counts || (flags & g.left))
        modifiers |= modifier_bit (left);
    }
  if (flags & NS_SHIFT)
    modifiers |= shift_modifier;
  if (flags & NS_HELP)
    modifiers |= hyper_modifier;
  return modifiers;
}

// The side bits of a modifier key, pressed or released.
static unsigned
modifier_key_side (unsigned keyval)
{
  switch (keyval)
    {
    case GDK_KEY_Control_L: return NS_LEFT_CONTROL;
    case GDK_KEY_Control_R: return NS_RIGHT_CONTROL;
    case GDK_KEY_Super_L: return NS_LEFT_COMMAND;
    case GDK_KEY_Super_R: return NS_RIGHT_COMMAND;
    case GDK_KEY_Alt_L: case GDK_KEY_Meta_L: return NS_LEFT_OPTION;
    case GDK_KEY_Alt_R: case GDK_KEY_Meta_R: return NS_RIGHT_OPTION;
    }
  return 0;
}

unsigned
ns_flags_of_state (unsigned state)
{
  unsigned flags = 0;
  auto group = [&] (bool down, unsigned flag, unsigned left, unsigned right) {
    if (!down)
      return;
    unsigned sides = held_sides & (left | right);
    flags |= flag | (sides ? sides : left);
  };
  group (state & GDK_CONTROL_MASK, NS_CONTROL, NS_LEFT_CONTROL, NS_RIGHT_CONTROL);
  group (state & (GDK_SUPER_MASK | GDK_MOD4_MASK), NS_COMMAND, NS_LEFT_COMMAND, NS_RIGHT_COMMAND);
  group (state & GDK_MOD1_MASK, NS_OPTION, NS_LEFT_OPTION, NS_RIGHT_OPTION);
  if (state & GDK_SHIFT_MASK)
    flags |= NS_SHIFT;
  return flags;
}

// ---- Events ----

static void
send_key (struct frame *f, event_kind kind, unsigned code)
{
  tolva_event->kind = kind;
  tolva_event->code = code;
  tolva_event->frame_or_window = frame_object (f);
  ns_hand_off_event ();
}

static void
delete_working_text (struct frame *f, ns_view_input *in)
{
  if (!in->working_text)
    return;
  in->working_text.reset ();
  in->processing_compose = false;
  if (tolva_event)
    {
      tolva_event->modifiers = 0;
      send_key (f, IEV_NS_WORKING_TEXT, UNPUT_WORKING_TEXT);
    }
}

// The code points of the UTF-8 text S, which GTK guarantees valid.
template <typename F>
static void
for_each_code_point (const char *s, F &&body)
{
  auto *p = reinterpret_cast<const unsigned char *> (s);
  while (*p)
    {
      unsigned c = *p, extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
      c &= extra == 0 ? 0x7F : 0x3F >> extra;
      for (p++; extra > 0 && (*p & 0xC0) == 0x80; extra--, p++)
        c = (c << 6) | (*p & 0x3F);
      body (c);
    }
}

static void
on_commit (GtkIMContext *, const char *text, gpointer data)
{
  struct frame *f = frame_of (data);
  ns_view_input *in = view_input (f);
  if (!in)
    return;
  in->processing_compose = false;
  if (!tolva_event)
    return;
  delete_working_text (f, in);
  for_each_code_point (text, [&] (unsigned c) {
    if (c == 0x2DC)             // a small tilde
      c = '~';
    // The modifiers of the key stay only on a space (S-SPC); the
    // hand-off clears them for later characters.
    if (c != ' ')
      tolva_event->modifiers = 0;
    send_key (f, c < 256 ? IEV_ASCII_KEY : IEV_MULTIBYTE_KEY, c);
  });
}

// ---- Where the input method shows its candidates ----

// Whether the input method belongs in the echo area, as `ns-in-echo-area'
// says; nil when that call fails in any way.
static bool
ns_in_echo_area (void)
{
  auto ask = [] (void *) -> lisp_value {
    specpdl_ref count = SPECPDL_INDEX ();
    specbind (Qinhibit_quit, Qt);
    lisp_value fn = Qns_in_echo_area;
    return unbind_to (count, safe_funcall (1, &fn));
  };
  return !NILP (internal_catch_all (ask, nullptr, [] (nonlocal_exit, lisp_value) { return Qnil; }));
}

// The rectangle, in view pixels, of LENGTH characters starting one line
// below the physical cursor of the window the input method works in:
// the echo area's window when the echo area takes the input, else F's
// selected window.
ns_rect
ns_first_rect_for_character_range (struct frame *f, int length)
{
  lisp_value window = WINDOWP (echo_area_window) && ns_in_echo_area () ? echo_area_window
                                                                       : f->selected_window;
  struct window *w = XWINDOW (window);
  int top = w->pixel_top;
  if (!EQ (window, f->tab_bar_window))
    top += frame_internal_border (f);
  return ns_rect { window_box_left (w, TEXT_AREA) + w->phys_cursor.x,
                        top + w->phys_cursor.y + f->line_height,
                        length * f->column_width, f->line_height };
}

// Tell F's input method where to put its candidate window, for LENGTH
// characters of working text.
static void
place_candidates (struct frame *f, ns_view_input *in, int length)
{
  ns_rect r = ns_first_rect_for_character_range (f, length);
  GdkRectangle area { r.x, r.y, r.width, r.height };
  gtk_im_context_set_cursor_location (in->im, &area);
}

static void
on_preedit_changed (GtkIMContext *im, gpointer data)
{
  struct frame *f = frame_of (data);
  ns_view_input *in = view_input (f);
  // A frame deleted meanwhile has no view to compose in.
  if (!in)
    return;
  gchar *text = nullptr;
  gtk_im_context_get_preedit_string (im, &text, nullptr, nullptr);
  std::string s = text ? text : "";
  g_free (text);
  if (s.empty ())
    {
      delete_working_text (f, in);
      return;
    }
  if (!tolva_event)
    return;
  in->processing_compose = true;
  in->working_text = s;
  int length = 0;
  for_each_code_point (s.c_str (), [&] (unsigned) { length++; });
  place_candidates (f, in, length);
  Vns_working_text = ns_string_to_lisp (s);
  send_key (f, IEV_NS_WORKING_TEXT, PUT_WORKING_TEXT);
}

// The character KEY's hardware key makes with Shift and those modifier
// keys that are not Lisp modifiers, as the keyboard layout gives it; 0
// when the layout gives none.
static unsigned
layout_character (GdkEventKey *key, unsigned flags)
{
  unsigned state = key->state & (GDK_LOCK_MASK | GDK_MOD5_MASK | GDK_MOD2_MASK);
  if (flags & NS_SHIFT)
    state |= GDK_SHIFT_MASK;
  auto plain = [] (lisp_value var) {
    lisp_value v = ns_mod_of_kind (var, QCordinary);
    return NILP (v) || EQ (v, Qnone);
  };
  lisp_value right_alt = EQ (ns_mod_of_kind (Vns_right_alternate_modifier, QCordinary), Qleft)
                           ? Vns_alternate_modifier : Vns_right_alternate_modifier;
  lisp_value right_command = EQ (ns_mod_of_kind (Vns_right_command_modifier, QCordinary), Qleft)
                               ? Vns_command_modifier : Vns_right_command_modifier;
  if (((flags & NS_RIGHT_OPTION) && plain (right_alt))
      || ((flags & NS_LEFT_OPTION) && plain (Vns_alternate_modifier)))
    state |= GDK_MOD1_MASK;
  if (((flags & NS_RIGHT_COMMAND) && plain (right_command))
      || ((flags & NS_LEFT_COMMAND) && plain (Vns_command_modifier)))
    state |= GDK_MOD4_MASK;
  guint keyval;
  GdkKeymap *keymap = gdk_keymap_get_for_display (gdk_window_get_display (key->window));
  if (!gdk_keymap_translate_keyboard_state (keymap, key->hardware_keycode,
                                            GdkModifierType (state), key->group, &keyval,
                                            nullptr, nullptr, nullptr))
    {
      fprintf (stderr, "Failed to translate key %u with modifiers %x\n", key->hardware_keycode,
               state);
      return 0;
    }
  return gdk_keyval_to_unicode (keyval);
}

// The event of KEY, without the input method: a function key, or a
// character with Lisp modifiers.  False when KEY makes no such event.
static bool
send_direct_key (struct frame *f, GdkEventKey *key)
{
  unsigned flags = ns_flags_of_state (key->state);
  unsigned code = ns_function_key_code (key->keyval);
  bool function = code != 0;
  if (!function)
    code = gdk_keyval_to_unicode (key->keyval);
  int modifiers = ns_event_modifiers (flags, function ? QCfunction : QCordinary);
  if (!function && (!(modifiers & ~shift_modifier) || code == 0))
    return false;
  tolva_event->modifiers = uint32_t (modifiers);
  tolva_event->timestamp = key->time;
  event_kind kind = IEV_NON_ASCII_KEY;
  if (!function)
    {
      if (code < 32)
        code += 0x10030000;
      else if (code == 127)
        code = 0x1003007F;
      else
        {
          code = layout_character (key, flags);
          kind = code < 256 ? IEV_ASCII_KEY : IEV_MULTIBYTE_KEY;
        }
    }
  send_key (f, kind, code);
  return true;
}

static gboolean
on_key_press (GtkWidget *, GdkEventKey *key, gpointer data)
{
  struct frame *f = frame_of (data);
  ns_view_input *in = view_input (f);
  if (!in)
    return FALSE;
  if (unsigned side = modifier_key_side (key->keyval))
    {
      held_sides |= side;
      return TRUE;
    }
  if (!tolva_event)
    return TRUE;
  // Typing hides the pointer until the mouse moves, and the highlight
  // too when `mouse-highlight' is a number.
  frame_make_pointer_invisible (f);
  mouse_highlight *hl = frame_mouse_highlight (f);
  if (hl && !hl->hidden && FIXNUMP (Vmouse_highlight))
    {
      clear_mouse_face (hl);
      hl->hidden = true;
    }
  if (!in->processing_compose && send_direct_key (f, key))
    {
      in->processing_compose = false;
      return TRUE;
    }
  // Committed text keeps the modifiers only for a space (S-SPC).
  tolva_event->modifiers = uint32_t (ns_event_modifiers (ns_flags_of_state (key->state), QCordinary));
  tolva_event->timestamp = key->time;
  in->processing_compose = true;
  place_candidates (f, in, 1);
  if (gtk_im_context_filter_keypress (in->im, key))
    return TRUE;
  // The input method had no use for it: a key typed while composing
  // that ended the composition (a backspace in empty working text), or a
  // character typed with a modifier key that is no Lisp modifier (Alt
  // with `ns-alternate-modifier' none), which the layout translates.
  in->processing_compose = false;
  if (tolva_event && !send_direct_key (f, key))
    {
      unsigned c = layout_character (key, ns_flags_of_state (key->state));
      tolva_event->modifiers = 0;
      if (c >= 32 && c != 127)
        send_key (f, c < 256 ? IEV_ASCII_KEY : IEV_MULTIBYTE_KEY, c);
    }
  return TRUE;
}

static gboolean
on_key_release (GtkWidget *, GdkEventKey *key, gpointer data)
{
  held_sides &= ~modifier_key_side (key->keyval);
  ns_view_input *in = view_input (frame_of (data));
  if (in)
    gtk_im_context_filter_keypress (in->im, key);
  return TRUE;
}

static gboolean
on_view_focus (GtkWidget *, GdkEventFocus *event, gpointer data)
{
  ns_view_input *in = view_input (frame_of (data));
  if (in)
    {
      if (event->in)
        gtk_im_context_focus_in (in->im);
      else
        gtk_im_context_focus_out (in->im);
    }
  // Keys held when the focus moved are not seen released.
  held_sides = 0;
  return FALSE;
}

// ---- Set-up ----

static void
disconnect_im (struct frame *f, ns_view_input *in)
{
  if (!in->im)
    return;
  g_signal_handlers_disconnect_matched (in->im, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, f);
  gtk_im_context_set_client_window (in->im, nullptr);
  g_object_unref (in->im);
  in->im = nullptr;
}

void
ns_set_view_im_context (struct frame *f, GtkIMContext *im)
{
  ns_output *o = FRAME_NS_OUTPUT (f);
  disconnect_im (f, o->input);
  o->input->im = im;
  gtk_im_context_set_client_window (im, gtk_widget_get_window (o->view));
  g_signal_connect (im, "commit", G_CALLBACK (on_commit), f);
  g_signal_connect (im, "preedit-changed", G_CALLBACK (on_preedit_changed), f);
}

void
ns_setup_view_input (struct frame *f)
{
  ns_output *o = FRAME_NS_OUTPUT (f);
  o->input = new ns_view_input {};
  GtkWidget *view = o->view;
  gtk_widget_add_events (view, GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK | GDK_FOCUS_CHANGE_MASK);
  gtk_widget_grab_focus (view);
  g_signal_connect (view, "key-press-event", G_CALLBACK (on_key_press), f);
  g_signal_connect (view, "key-release-event", G_CALLBACK (on_key_release), f);
  g_signal_connect (view, "focus-in-event", G_CALLBACK (on_view_focus), f);
  g_signal_connect (view, "focus-out-event", G_CALLBACK (on_view_focus), f);
  gtk_widget_realize (view);
  ns_setup_view_mouse (f);
  ns_setup_view_drag (f);
  ns_set_view_im_context (f, gtk_im_multicontext_new ());
}

void
ns_free_view_input (struct frame *f)
{
  ns_output *o = FRAME_NS_OUTPUT (f);
  if (!o->input)
    return;
  // The context can outlive the frame (a fake one, or one an input method
  // holds): it must not reach the frame again.
  disconnect_im (f, o->input);
  ns_forget_drag_frame (f);
  delete o->input;
  o->input = nullptr;
}

void
syms_of_nsterm_keys (void)
{
  DEFSYM (QCordinary, ":ordinary");
  DEFSYM (Qns_in_echo_area, "ns-in-echo-area");
  DEFSYM (QCfunction, ":function");
  DEFSYM (QCmouse, ":mouse");
  DEFSYM (Qnone, "none");
  DEFSYM (Qleft, "left");
}
