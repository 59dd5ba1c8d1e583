// Terminals: the record with its hooks, the chain of all terminals, the
// initial terminal, the generic delete protocol, the dispatch functions
// the display calls, and terminals as Lisp objects.

#include "terminals/terminal.h"
#include "terminals/term.h"

#include <cstring>

#include "coding_systems/coding.h"
#include "command_loop/keyboard_kboard.h"
#include "faces_fonts/face.h"
#include "faces_fonts/xfaces.h"
#include "frames_windows/frame_select.h"
#include "lisp_library/fns.h"
#include "lisp_objects/alloc_gc.h"

terminal *terminal_list;
terminal *initial_terminal;
// The id the next terminal gets; ids are never reused.
static int next_terminal_id;

// ---- The record ----

terminal *
frame_terminal (const frame *f)
{
  eassert (TERMINALP (f->terminal));
  return XTERMINAL (f->terminal);
}

// The coding system VAR names when it is bound to a coding system other
// than nil, else FALLBACK.
static lisp_value
default_coding (lisp_value var, lisp_value fallback)
{
  lisp_value val = find_symbol_value (var);
  if (BASE_EQ (val, Qunbound) || NILP (val) || NILP (Fcoding_system_p (val)))
    return fallback;
  return val;
}

terminal *
create_terminal (int type, redisplay_interface *rif)
{
  // Every word starts zeroed: the Lisp slots are nil and every hook null.
  terminal *t = ALLOCATE_PSEUDOVECTOR (terminal, next, PVEC_TERMINAL);
  t->type = type;
  t->rif = rif;
  t->keyboard_coding = static_cast<coding_system *> (xzalloc (sizeof (coding_system)));
  t->terminal_coding = static_cast<coding_system *> (xzalloc (sizeof (coding_system)));
  setup_coding_system (default_coding (Qdefault_keyboard_coding_system, Qno_conversion),
                       t->keyboard_coding);
  setup_coding_system (default_coding (Qdefault_terminal_coding_system, Qundecided),
                       t->terminal_coding);
  // Linked last: a terminal on the chain always has its coding records.
  t->id = next_terminal_id++;
  t->next = terminal_list;
  terminal_list = t;
  return t;
}

void
delete_terminal_internal (terminal *t)
{
  terminal **link = &terminal_list;
  while (*link != t)
    {
      if (!*link)
        tolva_abort ();
      link = &(*link)->next;
    }
  *link = t->next;
  t->next = nullptr;

  xfree (t->keyboard_coding);
  t->keyboard_coding = nullptr;
  xfree (t->terminal_coding);
  t->terminal_coding = nullptr;

  if (struct kboard *kb = t->kboard)
    {
      t->kboard = nullptr;
      // The last keyboard record stays: the current keyboard must always
      // be one, and the per-keyboard variables read through it.
      if (--kb->reference_count == 0 && (all_kboards != kb || kb->next))
        {
          delete_kboard (kb);
          if (kb == initial_kboard)
            initial_kboard = all_kboards;
        }
    }
}

void
delete_terminal (terminal *t)
{
  if (!t->name)
    return;
  xfree (t->name);
  t->name = nullptr;

  lisp_value term = make_lisp_terminal (t);
  for (lisp_value tail = Fcopy_sequence (Vframe_list); CONSP (tail); tail = XCDR (tail))
    {
      lisp_value frame = XCAR (tail);
      if (EQ (XFRAME (frame)->terminal, term) && FRAME_LIVE_P (XFRAME (frame)))
        delete_frame (frame, Qnotlisp);
    }
  delete_terminal_internal (t);
}

// ---- Decoding ----

// The live terminal OBJECT names (nil: the selected frame's), or null.
static terminal *
live_terminal_or_null (lisp_value object)
{
  if (NILP (object))
    object = selected_frame;
  terminal *t = nullptr;
  if (TERMINALP (object))
    t = XTERMINAL (object);
  else if (FRAMEP (object) && FRAME_LIVE_P (XFRAME (object)))
    t = frame_terminal (XFRAME (object));
  return t && TERMINAL_LIVE_P (t) ? t : nullptr;
}

terminal *
decode_live_terminal (lisp_value object)
{
  terminal *t = live_terminal_or_null (object);
  if (!t)
    wrong_type_argument (Qterminal_live_p, object);
  return t;
}

terminal *
decode_tty_terminal (lisp_value object)
{
  terminal *t = decode_live_terminal (object);
  return TERMINAL_TTY_P (t) ? t : nullptr;
}

lisp_value
terminal_glyph_code (terminal *t, int c)
{
  (void) t;
  (void) c;
  return Qnil;
}

// ---- The initial terminal ----

static void
delete_initial_terminal (terminal *t)
{
  if (t != initial_terminal)
    tolva_abort ();
  delete_terminal (t);
  initial_terminal = nullptr;
}

static void
initial_free_frame_resources (frame *f)
{
  free_frame_faces (f);
}

terminal *
init_initial_terminal (void)
{
  // Made once, during start-up, before any other terminal.
  if (initialized || terminal_list)
    tolva_abort ();
  terminal *t = create_terminal (output_initial, nullptr);
  initial_terminal = t;
  t->name = xstrdup ("initial_terminal");
  // The keyboard code counts the initial terminal's reference already.
  t->kboard = initial_kboard;
  t->delete_terminal_hook = delete_initial_terminal;
  t->free_frame_resources_hook = initial_free_frame_resources;
  t->defined_color_hook = tty_defined_color;
  return t;
}

// ---- Dispatch ----

void
ring_bell (frame *f)
{
  lisp_value function = Vring_bell_function;
  if (!NILP (function))
    {
      // Switched off while it runs: a function that signals stays off, so
      // that it is not called again for every error.
      Vring_bell_function = Qnil;
      call0 (function);
      Vring_bell_function = function;
      return;
    }
  if (FRAME_LIVE_P (f))
    if (auto hook = frame_terminal (f)->ring_bell_hook)
      hook (f);
}

// Call F's terminal's hook MEMBER with F and ARGS when the hook is set.
template <typename Hook, typename... Args>
static void
dispatch (Hook terminal::*member, frame *f, Args... args)
{
  if (Hook hook = frame_terminal (f)->*member)
    hook (f, args...);
}

void update_begin (frame *f) { dispatch (&terminal::update_begin_hook, f); }
void update_end (frame *f) { dispatch (&terminal::update_end_hook, f); }
void set_terminal_window (frame *f, int size) { dispatch (&terminal::set_terminal_window_hook, f, size); }
void cursor_to (frame *f, int vpos, int hpos) { dispatch (&terminal::cursor_to_hook, f, vpos, hpos); }
void raw_cursor_to (frame *f, int row, int col) { dispatch (&terminal::raw_cursor_to_hook, f, row, col); }
void clear_to_end (frame *f) { dispatch (&terminal::clear_to_end_hook, f); }
void clear_frame (frame *f) { dispatch (&terminal::clear_frame_hook, f); }
void clear_end_of_line (frame *f, int end) { dispatch (&terminal::clear_end_of_line_hook, f, end); }
void write_glyphs (frame *f, glyph *start, int len) { dispatch (&terminal::write_glyphs_hook, f, start, len); }
void delete_glyphs (frame *f, int n) { dispatch (&terminal::delete_glyphs_hook, f, n); }
bool
ins_del_lines (frame *f, int vpos, int n)
{
  auto hook = frame_terminal (f)->ins_del_lines_hook;
  return hook && hook (f, vpos, n);
}

void
insert_glyphs (frame *f, glyph *start, int len)
{
  if (len > 0)
    dispatch (&terminal::insert_glyphs_hook, f, start, len);
}

// ---- Lisp primitives ----

DEFUN ("delete-terminal", Fdelete_terminal, Sdelete_terminal, 0, 2, 0,
       doc: /* Delete TERMINAL with every frame on it.
TERMINAL is a terminal, a frame standing for its terminal, or nil for
the selected frame's.  A terminal already deleted, or anything else,
gives nil.  Unless FORCE is non-nil, the last active display refuses.
`delete-terminal-functions' hears of the deletion first.  */)
  (lisp_value terminal_arg, lisp_value force)
{
  terminal *t = live_terminal_or_null (terminal_arg);
  if (!t)
    return Qnil;

  if (NILP (force))
    {
      // A suspended text terminal is no active display.
      bool other_active = false;
      for (terminal *p = terminal_list; p; p = p->next)
        other_active |= p != t && (p->type != output_termcap
                                   || static_cast<tty_display *> (p->display)->input);
      if (!other_active)
        error ("Attempt to delete the sole active display terminal");
    }

  if (!NILP (Vrun_hooks))
    {
      lisp_value bare = SYMBOL_WITH_POS_P (force) ? XSYMBOL_WITH_POS (force)->sym : force;
      if (EQ (bare, Qnotlisp))
        {
          lisp_value call = list3 (Qrun_hook_with_args, Qdelete_terminal_functions, terminal_arg);
          pending_funcalls = nconc2 (pending_funcalls, list1 (call));
        }
      else
        {
          lisp_value args[] = { Qrun_hook_with_args, Qdelete_terminal_functions, terminal_arg };
          safe_funcall (3, args);
        }
    }

  // The hooks may have deleted it already.
  if (!TERMINAL_LIVE_P (t))
    return Qnil;
  if (t->delete_terminal_hook)
    t->delete_terminal_hook (t);
  else
    delete_terminal (t);
  return Qnil;
}

DEFUN ("frame-terminal", Fframe_terminal, Sframe_terminal, 0, 1, 0,
       doc: /* The terminal FRAME (nil: the selected frame) is shown on.  */)
  (lisp_value frame)
{
  return make_lisp_terminal (frame_terminal (decode_live_frame (frame)));
}

DEFUN ("terminal-live-p", Fterminal_live_p, Sterminal_live_p, 1, 1, 0,
       doc: /* Whether OBJECT is a terminal not yet deleted.
OBJECT may also be a frame (its terminal) or nil (the selected frame's).
The value is nil, or the kind of display: t for a text terminal or the
initial one, else the window system's symbol.  */)
  (lisp_value object)
{
  terminal *t = live_terminal_or_null (object);
  if (!t)
    return Qnil;
  switch (t->type)
    {
    case output_initial:
    case output_termcap:
      return Qt;
    case output_x_window:
      return Qx;
    case output_msdos_raw:
      return Qpc;
    case output_w32:
      return Qw32;
    case output_ns:
      return Qns;
    case output_pgtk:
      return Qpgtk;
    case output_haiku:
      return Qhaiku;
    case output_android:
      return Qandroid;
    default:
      tolva_abort ();
    }
}

DEFUN ("terminal-list", Fterminal_list, Sterminal_list, 0, 0, 0,
       doc: /* Every terminal, the oldest first.  */)
  (void)
{
  // The chain is newest first; the list is oldest first.
  lisp_value list = Qnil;
  for (terminal *t = terminal_list; t; t = t->next)
    list = Fcons (make_lisp_terminal (t), list);
  return list;
}

DEFUN ("terminal-name", Fterminal_name, Sterminal_name, 0, 1, 0,
       doc: /* The name of TERMINAL's device, a new string.
TERMINAL is a terminal, a frame, or nil for the selected frame's.
Two terminals may have the same name.  */)
  (lisp_value terminal_arg)
{
  return build_string (decode_live_terminal (terminal_arg)->name);
}

DEFUN ("terminal-parameters", Fterminal_parameters, Sterminal_parameters, 0, 1, 0,
       doc: /* A copy of TERMINAL's parameters, as (PARAMETER . VALUE) pairs.
TERMINAL is a terminal, a frame, or nil for the selected frame's.  */)
  (lisp_value terminal_arg)
{
  return Fcopy_alist (decode_live_terminal (terminal_arg)->param_alist);
}

DEFUN ("terminal-parameter", Fterminal_parameter, Sterminal_parameter, 2, 2, 0,
       doc: /* The value of TERMINAL's parameter PARAMETER, a symbol; nil when unset.
TERMINAL is a terminal, a frame, or nil for the selected frame's.  */)
  (lisp_value terminal_arg, lisp_value parameter)
{
  CHECK_SYMBOL (parameter);
  return Fcdr (Fassq (parameter, decode_live_terminal (terminal_arg)->param_alist));
}

DEFUN ("set-terminal-parameter", Fset_terminal_parameter, Sset_terminal_parameter, 3, 3, 0,
       doc: /* Give TERMINAL's parameter PARAMETER the value VALUE.
The value is the parameter's old value, nil when it was not set.
TERMINAL is a terminal, a frame, or nil for the selected frame's.  */)
  (lisp_value terminal_arg, lisp_value parameter, lisp_value value)
{
  terminal *t = decode_live_terminal (terminal_arg);
  lisp_value entry = Fassq (parameter, t->param_alist);
  if (CONSP (entry))
    {
      lisp_value old = XCDR (entry);
      XSETCDR (entry, value);
      return old;
    }
  t->param_alist = Fcons (Fcons (parameter, value), t->param_alist);
  return Qnil;
}

// ---- The collector and registration ----

// Every terminal on the chain is alive: nothing but the chain may hold it.
static void
mark_terminals (void)
{
  for (terminal *t = terminal_list; t; t = t->next)
    mark_object (make_lisp_terminal (t));
}

// A terminal that the collector frees was deleted first, and so holds
// nothing outside the heap.
static void
check_collected_terminal (vectorlike_header *h)
{
  (void) h;
  eassert (!reinterpret_cast<terminal *> (h)->name
           && !reinterpret_cast<terminal *> (h)->terminal_coding);
}

static void
terminal_for_pdumper (void)
{
  register_gc_mark_function (mark_terminals);
  gc_set_pvec_hooks (PVEC_TERMINAL, nullptr, check_collected_terminal);
}

void
syms_of_terminal (void)
{
  DEFSYM (Qterminal_live_p, "terminal-live-p");
  DEFSYM (Qdelete_terminal_functions, "delete-terminal-functions");
  DEFSYM (Qrun_hook_with_args, "run-hook-with-args");
  DEFSYM (Qnotlisp, "notlisp");
  DEFSYM (Qdefault_keyboard_coding_system, "default-keyboard-coding-system");
  DEFSYM (Qdefault_terminal_coding_system, "default-terminal-coding-system");
  DEFSYM (Qundecided, "undecided");
  DEFSYM (Qno_conversion, "no-conversion");
  DEFSYM (Qx, "x");
  DEFSYM (Qpc, "pc");
  DEFSYM (Qw32, "w32");
  DEFSYM (Qns, "ns");
  DEFSYM (Qpgtk, "pgtk");
  DEFSYM (Qhaiku, "haiku");
  DEFSYM (Qandroid, "android");
  DEFSYM (Qmulti_tty, "multi-tty");

  defsubr (&Sdelete_terminal);
  defsubr (&Sframe_terminal);
  defsubr (&Sterminal_live_p);
  defsubr (&Sterminal_list);
  defsubr (&Sterminal_name);
  defsubr (&Sterminal_parameters);
  defsubr (&Sterminal_parameter);
  defsubr (&Sset_terminal_parameter);

  DEFVAR_LISP ("ring-bell-function", Vring_bell_function,
               doc: /* A function of no arguments called to ring the bell, or nil.
While it runs the variable is nil; when it signals, it stays nil.  */);
  Vring_bell_function = Qnil;
  DEFVAR_LISP ("delete-terminal-functions", Vdelete_terminal_functions,
               doc: /* Functions called with a terminal about to be deleted.
They may run later than the deletion when it happens where Lisp cannot
run.  */);
  Vdelete_terminal_functions = Qnil;

  Fprovide (Qmulti_tty, Qnil);
  pdumper_do_now_and_after_load_impl (terminal_for_pdumper);
}
