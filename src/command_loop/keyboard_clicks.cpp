// Lisp forms of the events that happen at a place in a frame: button
// presses and releases (with double and triple clicks and drags), wheel
// turns, drops, the end of a touch and the pinch gesture.  Each carries
// the position list of its pixel; an event for a frame deleted since it
// was queued reads as no event.

#include "command_loop/keyboard_clicks.h"

#include <cstdlib>
#include <iterator>

#include "command_loop/keyboard.h"
#include "command_loop/keyboard_events.h"
#include "command_loop/keyboard_modifiers.h"
#include "command_loop/keyboard_posn.h"
#include "frames_windows/window.h"
#include "lisp_library/fns.h"
#include "lisp_objects/lisp.h"

// The last button press or release: wheel turns record -1 - wheel index.
static int last_mouse_button;
// Frame pixel of the last button press, button release or wheel turn that got past the frame
// check. The next press or turn must land near it to count as a repeat.
static int last_mouse_x, last_mouse_y;
// Length of the current run of presses or wheel turns, shared by both. A release reads it without
// changing it, so the release gets the same double or triple bit as its press.
static int double_click_count;
// Per button, the position list of its last press; nil once released.
static lisp_value button_down_location;
// The frame pixel (X . Y) of the last press.
static lisp_value frame_relative_event_pos;
// Symbol tables handed by address to modify_event_symbol and indexed by the same code as the
// names. mouse_syms must stay as long as button_down_location.
static lisp_value mouse_syms, wheel_syms, drag_n_drop_syms, pinch_syms;
// Button N is named mouse-(N + 1).
static lisp_value lispy_mouse_stem;

// The order is fixed by the index that make_lispy_wheel computes: 0 or 1 for the direction, plus 2
// for a horizontal wheel.
static const char *const lispy_wheel_names[] = { "wheel-up", "wheel-down", "wheel-left",
                                                 "wheel-right" };
static const char *const lispy_drag_n_drop_names[] = { "drag-n-drop" };
static const char *const lispy_pinch_names[] = { "pinch" };

// The live frame of EVENT, or null.
static struct frame *
event_frame (const input_event *event)
{
  lisp_value f = event->frame_or_window;
  if (WINDOWP (f))
    f = XWINDOW (f)->frame;
  return FRAMEP (f) && FRAME_LIVE_P (XFRAME (f)) ? XFRAME (f) : nullptr;
}

static lisp_value
event_position (struct frame *f, const input_event *event)
{
  return make_lispy_position (f, event->x, event->y, event->timestamp);
}

// Whether a press of BUTTON at X, Y at TIMESTAMP repeats the last one.
static bool
repeats_last_press (int button, int x, int y, uint64_t timestamp)
{
  // Every frame that makes these is a window-system one: the full fuzz.
  intmax_t fuzz = double_click_fuzz;
  // A distance equal to the fuzz still repeats here, while the drag test in make_lispy_click is
  // strict. A zero button_down_time means no run is open: a drag, a keystroke or a function key
  // leaves it so.
  if (button != last_mouse_button || std::abs (x - last_mouse_x) > fuzz
      || std::abs (y - last_mouse_y) > fuzz || button_down_time == 0)
    return false;
  // A value of t removes the time limit, so place and button alone decide.
  if (EQ (Vdouble_click_time, Qt))
    return true;
  // The limit is exclusive: with a value of 500, a gap of 499 repeats and a gap of 500 does not.
  // Anything but t or a non-negative fixnum turns repeats off.
  return FIXNATP (Vdouble_click_time)
         && uint64_t (XFIXNUM (Vdouble_click_time)) > timestamp - button_down_time;
}

// Make room for BUTTON in the per-button tables.
static void
grow_button_tables (int button)
{
  // This one size bounds the copying from both vectors, so they must have equal lengths.
  ptrdiff_t size = ASIZE (button_down_location);
  if (button < size)
    return;
  // The new vectors end exactly at BUTTON: from 5 slots, button 7 gives 8, with slots 5 to 7 nil.
  lisp_value grown = make_vector (button + 1, Qnil);
  lisp_value syms = make_vector (button + 1, Qnil);
  for (ptrdiff_t i = 0; i < size; i++)
    {
      ASET (grown, i, AREF (button_down_location, i));
      ASET (syms, i, AREF (mouse_syms, i));
    }
  button_down_location = grown;
  mouse_syms = syms;
}

// The scroll-bar part symbols by the event's part index.
static const char *const scroll_bar_parts[]
  = { nullptr,  "above-handle", "handle",   "below-handle",      "up",
      "down",   "top",          "bottom",   "end-scroll",        "ratio",
      "before-handle", "horizontal-handle", "after-handle", "left", "right",
      "leftmost", "rightmost",  "end-scroll", "ratio" };

lisp_value
scroll_bar_part_symbol (unsigned part)
{
  // Index 0 and any index past the table give nil.
  return part < std::size (scroll_bar_parts) && scroll_bar_parts[part]
           ? intern (scroll_bar_parts[part])
           : Qnil;
}

// (HEAD (WINDOW vertical-scroll-bar (PORTION . WHOLE) TIMESTAMP PART)).
static lisp_value
make_lispy_scroll_bar_click (input_event *event)
{
  int button = int (event->code);
  grow_button_tables (button);
  // A release becomes a click here, and a down bit is kept beside the click bit. The multi-click
  // state is neither read nor changed.
  int modifiers = (int (event->modifiers) & ~up_modifier) | click_modifier;
  event->modifiers = uint32_t (modifiers);
  lisp_value part = scroll_bar_part_symbol (event->part);
  lisp_value area = event->kind == IEV_VSCROLL_BAR_CLICK ? Qvertical_scroll_bar
                                                          : Qhorizontal_scroll_bar;
  lisp_value position = list5 (event->frame_or_window, area, Fcons (event->x, event->y),
                               make_int (intmax_t (event->timestamp)), part);
  lisp_value head = modify_event_symbol (button, modifiers, Qmouse_click, lispy_mouse_stem,
                                         nullptr, &mouse_syms, ASIZE (mouse_syms));
  return list2 (head, position);
}

static lisp_value
make_lispy_click (input_event *event)
{
  struct frame *f = event_frame (event);
  if (!f)
    return Qnil;
  lisp_value position = event_position (f, event);
  // For a tab-bar click the rest of the argument becomes one extra last element of the position
  // list.
  if (CONSP (event->arg) && EQ (XCAR (event->arg), Qtab_bar))
    position = nconc2 (position, list1 (XCDR (event->arg)));

  int button = int (event->code);
  grow_button_tables (button);
  // Take the press and empty its slot before any later return, so that one press can pair with
  // only one release.
  lisp_value start = AREF (button_down_location, button);
  ASET (button_down_location, button, Qnil);

  int x = int (XFIXNUM (event->x)), y = int (XFIXNUM (event->y));
  // This must run before the last_mouse variables are overwritten just below. Releases overwrite
  // them too, so a second press is measured from where the button came up.
  bool repeated = repeats_last_press (button, x, y, event->timestamp);
  last_mouse_button = button;
  last_mouse_x = x;
  last_mouse_y = y;

  int modifiers = int (event->modifiers);
  bool drag = false;
  if (modifiers & down_modifier)
    {
      if (repeated)
        {
          double_click_count++;
          // The second press in a run is double; the third and all later ones are triple, though
          // the count keeps growing.
          modifiers |= double_click_count == 2 ? double_modifier : triple_modifier;
        }
      else
        double_click_count = 1;
      button_down_time = event->timestamp;
      // Keep a copy, so that Lisp code changing the press event's own list does not alter the
      // start of a later drag.
      ASET (button_down_location, button, Fcopy_alist (position));
      frame_relative_event_pos = Fcons (event->x, event->y);
    }
  else if (modifiers & up_modifier)
    {
      // A release with no recorded press makes no event, and event->modifiers stays as it was.
      if (!CONSP (start))
        return Qnil;
      intmax_t fuzz = double_click_fuzz;
      intmax_t dx = x - XFIXNUM (XCAR (frame_relative_event_pos));
      intmax_t dy = y - XFIXNUM (XCDR (frame_relative_event_pos));
      lisp_value start_rest = XCDR (start), end_rest = XCDR (position);
      bool same_place = CONSP (start_rest) && CONSP (end_rest)
                        && EQ (XCAR (start_rest), XCAR (end_rest));
      bool other_window = !EQ (XCAR (start), XCAR (position));
      // A click needs both distances strictly inside the fuzz: with a fuzz of 3, moving 2 is a
      // click and moving 3 a drag. Within it, a changed second element of the position still makes
      // a drag, unless the window changed too. A fuzz of zero or less makes every release a drag.
      drag = !(fuzz > 0 && -fuzz < dx && dx < fuzz && -fuzz < dy && dy < fuzz
               && (same_place || other_window));
      // This keeps the next press from counting as a repeat. double_click_count stays, so the drag
      // itself can still be a double or triple one.
      if (drag)
        button_down_time = 0;
      modifiers &= ~up_modifier;
      modifiers |= drag ? drag_modifier : click_modifier;
      if (double_click_count == 2)
        modifiers |= double_modifier;
      else if (double_click_count >= 3)
        modifiers |= triple_modifier;
    }
  else
    tolva_abort ();
  event->modifiers = uint32_t (modifiers);

  lisp_value head = modify_event_symbol (button, modifiers, Qmouse_click, lispy_mouse_stem,
                                         nullptr, &mouse_syms, ASIZE (mouse_syms));
  // This comes before the count test: a double or triple drag shows that in its head only and
  // carries no count.
  if (drag)
    return list3 (head, start, position);
  if (modifiers & (double_modifier | triple_modifier))
    return list3 (head, position, make_fixnum (double_click_count));
  return list2 (head, position);
}

static lisp_value
make_lispy_wheel (input_event *event)
{
  struct frame *f = event_frame (event);
  if (!f)
    return Qnil;
  lisp_value position = event_position (f, event);
  int modifiers = int (event->modifiers);
  int index;
  // The up and down bits give the wheel's direction here, not a release or press, so they are
  // removed before the head symbol is made.
  if (modifiers & up_modifier)
    {
      index = 0;
      modifiers &= ~up_modifier;
    }
  else if (modifiers & down_modifier)
    {
      index = 1;
      modifiers &= ~down_modifier;
    }
  else
    tolva_abort ();
  // For example, a horizontal turn with the down bit gets index 3, wheel-right.
  if (event->kind == IEV_HORIZ_WHEEL)
    index += 2;

  int x = int (XFIXNUM (event->x)), y = int (XFIXNUM (event->y));
  // The negative number cannot equal a button's, so a wheel turn between two presses breaks their
  // run, as does a turn in another direction.
  if (repeats_last_press (-1 - index, x, y, event->timestamp))
    {
      double_click_count++;
      // Only the first turn of a run gets the click bit; later turns get the double or triple bit
      // instead.
      modifiers |= double_click_count >= 3 ? triple_modifier : double_modifier;
    }
  else
    {
      double_click_count = 1;
      modifiers |= click_modifier;
    }
  // Each turn restarts the clock, so a run lasts as long as every gap between neighbouring turns
  // is short enough.
  button_down_time = event->timestamp;
  last_mouse_button = -1 - index;
  last_mouse_x = x;
  last_mouse_y = y;
  event->modifiers = uint32_t (modifiers);

  lisp_value head = modify_event_symbol (index, modifiers, Qmouse_click, Qnil, lispy_wheel_names,
                                         &wheel_syms, 4);
  lisp_value count = make_fixnum (double_click_count);
  lisp_value arg = event->arg;
  // An argument (A B C) adds A and then (B . C) to the event; a shorter list adds nil as the last
  // element. The count is present even when it is 1, which keeps the later elements at fixed
  // places.
  if (CONSP (arg))
    {
      lisp_value deltas = Qnil;
      if (CONSP (XCDR (arg)) && CONSP (XCDR (XCDR (arg))))
        deltas = Fcons (XCAR (XCDR (arg)), XCAR (XCDR (XCDR (arg))));
      return list5 (head, position, count, XCAR (arg), deltas);
    }
  if (NUMBERP (arg))
    return list4 (head, position, count, arg);
  if (modifiers & (double_modifier | triple_modifier))
    return list3 (head, position, count);
  return list2 (head, position);
}

lisp_value
make_lispy_place_event (input_event *event)
{
  switch (event->kind)
    {
    case IEV_MOUSE_CLICK:
      return make_lispy_click (event);
    case IEV_WHEEL:
    case IEV_HORIZ_WHEEL:
      return make_lispy_wheel (event);
    case IEV_VSCROLL_BAR_CLICK:
    case IEV_HSCROLL_BAR_CLICK:
      return make_lispy_scroll_bar_click (event);
    case IEV_DRAG_N_DROP:
      {
        struct frame *f = event_frame (event);
        if (!f)
          return Qnil;
        lisp_value head
          = modify_event_symbol (0, int (event->modifiers), Qdrag_n_drop, Qnil,
                                 lispy_drag_n_drop_names, &drag_n_drop_syms, 1);
        // The drop's argument is a single third element, whatever its shape.
        return list3 (head, event_position (f, event), event->arg);
      }
    case IEV_TOUCH_END:
      {
        struct frame *f = event_frame (event);
        return f ? list2 (Qtouch_end, event_position (f, event)) : Qnil;
      }
    case IEV_PINCH:
      {
        struct frame *f = event_frame (event);
        if (!f)
          return Qnil;
        lisp_value head = modify_event_symbol (0, int (event->modifiers), Qpinch, Qnil,
                                               lispy_pinch_names, &pinch_syms, 1);
        // The argument becomes the tail of the event, so (A B) gives (HEAD POSITION A B).
        return Fcons (head, Fcons (event_position (f, event), event->arg));
      }
    default:
      return Qnil;
    }
}

void
syms_of_keyboard_clicks (void)
{
  DEFSYM (Qdrag_n_drop, "drag-n-drop");
  DEFSYM (Qtouch_end, "touch-end");
  DEFSYM (Qpinch, "pinch");
  DEFSYM (Qmouse_click, "mouse-click");
  DEFSYM (Qtab_bar, "tab-bar");

  // Both per-button vectors start with 5 slots, for buttons 0 to 4, as grow_button_tables relies
  // on equal lengths.
  button_down_location = make_vector (5, Qnil);
  // Registering the variable's address, not its value, also protects the larger vector that may
  // replace this one later.
  staticpro (&button_down_location);
  mouse_syms = make_vector (5, Qnil);
  staticpro (&mouse_syms);
  frame_relative_event_pos = Fcons (make_fixnum (0), make_fixnum (0));
  staticpro (&frame_relative_event_pos);
  // The length matches the four wheel names and the table size that make_lispy_wheel passes.
  wheel_syms = make_vector (4, Qnil);
  staticpro (&wheel_syms);
  drag_n_drop_syms = make_vector (1, Qnil);
  staticpro (&drag_n_drop_syms);
  pinch_syms = make_vector (1, Qnil);
  staticpro (&pinch_syms);
  lispy_mouse_stem = build_pure_c_string ("mouse");
  staticpro (&lispy_mouse_stem);
}
