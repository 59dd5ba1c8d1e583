// The hand-off of events that GTK handlers make.  During a read they go
// into the keyboard queue at once; at any other time they are held, in
// order, until the next wait or read moves them there.  The read itself
// runs the loop until everything already queued is dispatched.

#include "macos_gui/nsterm.h"
#include "macos_gui/nsterm_scroll_bar.h"

#include <csignal>

#include "command_loop/keyboard.h"
#include "command_loop/keyboard_ring.h"
#include "lisp_eval/thread.h"

// The hold-quit record of the read in progress, or null.
static input_event *q_event_ptr;
// Events the read in progress stored.
static int n_tolva_events_pending;

// Events made outside a read, oldest first.
static struct
{
  input_event *q;
  int nr, cap;
} hold_event_q;

int
ns_held_event_count (void)
{
  return hold_event_q.nr;
}

int
ns_held_event_capacity (void)
{
  return hold_event_q.cap;
}

const input_event *
ns_held_events (void)
{
  return hold_event_q.q;
}

void
hold_event (input_event *event)
{
  if (hold_event_q.nr == hold_event_q.cap)
    {
      int cap = hold_event_q.cap == 0 ? 10 : hold_event_q.cap * 2;
      hold_event_q.q = static_cast<input_event *> (
        xrealloc (hold_event_q.q, size_t (cap) * sizeof *hold_event_q.q));
      hold_event_q.cap = cap;
    }
  hold_event_q.q[hold_event_q.nr++] = *event;
  // Tell the keyboard layer that input waits.  A batch run has no handler
  // for the signal, whose default action would end the process; its next
  // wait or read takes the events all the same.
  struct sigaction action;
  if (sigaction (SIGIO, nullptr, &action) == 0 && action.sa_handler != SIG_DFL
      && action.sa_handler != SIG_IGN)
    raise (SIGIO);
  // The wake-up that follows must get through even if one is pending.
  send_appdefined = false;
}

int
ns_flush_held_events (input_event *hold_quit)
{
  int n = hold_event_q.nr;
  // Emptied first: storing may run into a quit that leaves from here.
  hold_event_q.nr = 0;
  for (int i = 0; i < n; i++)
    kbd_buffer_store_buffered_event (&hold_event_q.q[i], hold_quit);
  return n;
}

void
ns_hand_off_event (void)
{
  eassert (tolva_event && tolva_event->kind != IEV_NONE);
  if (q_event_ptr)
    {
      lisp_value saved = Vinhibit_quit;
      Vinhibit_quit = Qt;
      n_tolva_events_pending++;
      kbd_buffer_store_buffered_event (tolva_event, q_event_ptr);
      Vinhibit_quit = saved;
    }
  else
    hold_event (tolva_event);
  init_input_event (tolva_event);
  ns_send_appdefined (WAKEUP_INTERRUPTED);
}

int
ns_read_socket (terminal *, input_event *hold_quit)
{
  return ns_read_socket_1 (hold_quit, false);
}

int
ns_read_socket_1 (input_event *hold_quit, bool no_release)
{
  ns_last_use_native_fullscreen = ns_use_native_fullscreen;
  // A modal dialog reads its own events.
  if (ns_modal_level > 0)
    return -1;
  if (hold_event_q.nr > 0)
    return ns_flush_held_events (hold_quit);
  if (!main_thread_p (current_thread) || !ns_loop_ready ())
    return -1;

  block_input ();
  n_tolva_events_pending = 0;
  input_event event;
  init_input_event (&event);
  tolva_event = &event;
  q_event_ptr = hold_quit;
  // The wake-up goes behind every queued event: the run dispatches them
  // all, each handler storing its event, and then stops.
  send_appdefined = false;
  ns_send_appdefined (WAKEUP_INTERRUPTED);
  ns_run_loop ();
  int n = n_tolva_events_pending;
  n_tolva_events_pending = 0;
  tolva_event = nullptr;
  q_event_ptr = nullptr;
  unblock_input ();
  return n;
}

void
mark_nsterm (void)
{
  for (ns_display *d = x_display_list; d; d = d->next)
    {
      mark_object (d->name_cell);
      mark_object (d->mouse_hl.window);
      mark_object (d->mouse_hl.overlay);
    }
  for (int i = 0; i < hold_event_q.nr; i++)
    {
      input_event &e = hold_event_q.q[i];
      mark_object (e.frame_or_window);
      mark_object (e.x);
      mark_object (e.y);
      mark_object (e.arg);
      mark_object (e.device);
    }
  ns_mark_scroll_bars ();
}
