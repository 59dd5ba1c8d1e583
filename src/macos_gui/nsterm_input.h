// Input in a GUI frame's view: keys and their modifiers, the input
// method's committed and working text (nsterm_keys.cpp), buttons, the
// wheel and motion (nsterm_mouse.cpp), drops (nsterm_drag.cpp).
#pragma once

#include <cstdint>

#include "lisp_objects/lisp.h"

struct frame;
struct ns_rect;
typedef struct _GtkIMContext GtkIMContext;
typedef struct _GtkWidget GtkWidget;

// ---- Keys (nsterm_keys.cpp) ----

// The modifier state of an event, one bit per key group and per hand, as
// the modifier variables are applied to it.
enum ns_modifier_flag : unsigned
{
  NS_LEFT_CONTROL = 0x1,
  NS_LEFT_COMMAND = 0x8,
  NS_RIGHT_COMMAND = 0x10,
  NS_LEFT_OPTION = 0x20,
  NS_RIGHT_OPTION = 0x40,
  NS_RIGHT_CONTROL = 0x2000,
  NS_SHIFT = 0x20000,
  NS_CONTROL = 0x40000,
  NS_OPTION = 0x80000,   // Alt
  NS_COMMAND = 0x100000, // Super
  NS_NUMERIC_PAD = 0x200000,
  NS_HELP = 0x400000,
  NS_FUNCTION = 0x800000,
};

// The event modifier bits FLAGS stand for, each modifier variable resolved
// for KIND (`:ordinary', `:function' or `:mouse').
int ns_event_modifiers (unsigned flags, lisp_value kind);
// The variable VALUE resolved for KIND: a symbol as it is, a property
// list's entry for KIND when that is a symbol, else nil.
lisp_value ns_mod_of_kind (lisp_value value, lisp_value kind);
// The flags of the GDK modifier state STATE.  The hand of a key comes from
// the modifier keys the views saw pressed; a group held on no hand seen (it
// went down before the window had the focus) counts as the left-hand key.
unsigned ns_flags_of_state (unsigned state);
// The function-key code X key symbol KEYVAL is sent as; 0 for other keys.
unsigned ns_function_key_code (unsigned keyval);

// Give F's view its input handling: key signals and an input-method
// context; and take it away again when the frame goes.
void ns_setup_view_input (struct frame *f);
void ns_free_view_input (struct frame *f);
// Make IM F's input-method context in place of the one it has; the
// caller's reference to IM passes to the view.
void ns_set_view_im_context (struct frame *f, GtkIMContext *im);
// Where, in F's view, LENGTH characters of an input method's working text
// go: one line below the physical cursor of the window it works in.
ns_rect ns_first_rect_for_character_range (struct frame *f, int length);

// ---- Mouse (nsterm_mouse.cpp) ----

// A wheel or touchpad step as the view's scroll handler reads it.
struct ns_wheel_step
{
  bool precise;        // pixel deltas from a touchpad, not wheel clicks
  double dx, dy;       // clicks, or pixels; positive is left and up
  bool began;          // the first step of a touchpad gesture
  bool momentum;       // the fingers have left: the scrolling coasts
};
// Send the event (or nothing) that STEP at view pixel X, Y of F makes;
// MODIFIERS as `ns_event_modifiers' gives them, TIME in milliseconds.
void ns_wheel_event (struct frame *f, const ns_wheel_step &step, double x, double y,
                     int modifiers, uint64_t time);
// A button press (DOWN) or release of X button BUTTON at X, Y of F.
void ns_button_event (struct frame *f, unsigned button, bool down, double x, double y,
                      int modifiers, uint64_t time);
// A step of a pinch at X, Y of F: the gesture BEGAN with it, and the
// scale grew by MAGNIFICATION since the step before.
void ns_pinch_event (struct frame *f, bool began, double magnification, double x, double y,
                     int modifiers, uint64_t time);
// The mouse moved to X, Y of F.
void ns_mouse_moved (struct frame *f, double x, double y, uint64_t time);
// The terminal's mouse-position hook: the frame under the mouse and the
// mouse's position in its view.
void ns_mouse_position (struct frame **fp, int insist, lisp_value *bar_window, int *part,
                        lisp_value *x, lisp_value *y, uint64_t *time);
// Give F's view its mouse signals.
void ns_setup_view_mouse (struct frame *f);
// Forget the state the mouse code keeps about F.
void ns_forget_mouse_frame (struct frame *f);
// The frame hook run once F is up to date: the highlight deferred by the
// update is drawn at the pointer's last place.
void ns_frame_up_to_date (struct frame *f);
// Give F's record a GdkCursor for each pointer shape, showing the text
// pointer; let them go.
void ns_make_frame_pointers (struct frame *f);
void ns_free_frame_pointers (struct frame *f);
// The pointer-visibility hook: a blank pointer over F's view while the
// user types, then the pointer it had.
void ns_toggle_invisible_pointer (struct frame *f, bool invisible);

// ---- Drops (nsterm_drag.cpp) ----

// The Lisp value (KIND OPERATIONS . DATA) a drop of TEXT (of target
// TARGET: "text/uri-list" or a text target) makes; ACTIONS are the GDK
// drag actions offered.  Nil when nothing can be dropped.
lisp_value ns_drop_argument (const char *target, const char *text, unsigned actions);
// Make F's view a drop target.
void ns_setup_view_drag (struct frame *f);
// Whether a drag from SOURCE (a widget of this process, or null) is
// refused by F: it started in F's own window.
bool ns_drag_refused (struct frame *f, GtkWidget *source);
// Forget a drop on F whose data has not arrived.
void ns_forget_drag_frame (struct frame *f);
