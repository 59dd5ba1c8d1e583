// Minibuffers: one buffer per recursion depth, made on demand.

#include "command_loop/minibuf.h"
#include "buffers/overlay.h"
#include "os_services/autosave_stopgap.h"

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
  // No command loop runs recursive edits yet: every depth is entered at
  // level 0.
  XSETCAR (nth_cell (&Vcommand_loop_level_list, depth), make_fixnum (0));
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

// A loaded dump starts with no minibuffers: the frame code asks for
// depth 0 again.
static void
reset_minibuf_state (void)
{
  Vminibuffer_list = Qnil;
  Vcommand_loop_level_list = Qnil;
  minibuf_level = 0;
}

void
init_minibuf_once (void)
{
  staticpro (&Vminibuffer_list);
  staticpro (&Vcommand_loop_level_list);
  pdumper_do_now_and_after_load_impl (reset_minibuf_state);
}

void
syms_of_minibuf (void)
{
  init_minibuf_once ();
}
