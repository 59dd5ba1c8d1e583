// STOPGAP: see buffer_stopgap.h.  Everything here stands in for another
// subsystem's service and goes away when that subsystem provides it.

#include "buffer_stopgap.h"

#include <alloca.h>

#include "thread.h"

// ---- Evaluator ----

bool
stopgap_hooks_allowed (void)
{
  // Hooks run once the world is built; the evaluator's Vrun_hooks says so
  // once it exists.
  return initialized;
}

static bool
function_list_p (lisp_value val)
{
  return CONSP (val) && !EQ (XCAR (val), Qlambda);
}

// Run HOOK's functions with the arguments ARGS[1..]; FN returns true to
// stop.  The value t in a list stands for the functions of the default.
static bool
run_hook_functions (ptrdiff_t nargs, lisp_value *args, bool (*stop) (lisp_value))
{
  lisp_value sym = args[0];
  lisp_value val = find_symbol_value (sym);
  if (BASE_EQ (val, Qunbound) || NILP (val))
    return false;
  auto call = [&] (lisp_value fn)
  {
    args[0] = fn;
    lisp_value result = Ffuncall (nargs, args);
    args[0] = sym;
    return stop (result);
  };
  if (!function_list_p (val))
    return call (val);
  for (; CONSP (val); val = XCDR (val))
    {
      lisp_value fn = XCAR (val);
      if (EQ (fn, Qt))
        {
          lisp_value global = default_value (sym);
          if (!function_list_p (global))
            {
              if (!NILP (global) && !BASE_EQ (global, Qunbound) && call (global))
                return true;
              continue;
            }
          for (; CONSP (global); global = XCDR (global))
            if (!EQ (XCAR (global), Qt) && call (XCAR (global)))
              return true;
        }
      else if (call (fn))
        return true;
    }
  return false;
}

void
stopgap_run_hook (lisp_value hook)
{
  if (!stopgap_hooks_allowed ())
    return;
  run_hook_functions (1, &hook, [] (lisp_value) { return false; });
}

lisp_value
stopgap_run_hook_until_failure (ptrdiff_t nargs, lisp_value *args)
{
  if (!stopgap_hooks_allowed ())
    return Qt;
  return run_hook_functions (nargs, args, [] (lisp_value v) { return NILP (v); }) ? Qnil : Qt;
}

lisp_value
stopgap_call_if_defined (lisp_value fn, ptrdiff_t nargs, lisp_value *args)
{
  if (NILP (indirect_function (fn)))
    return Qnil;
  lisp_value *all = static_cast<lisp_value *> (alloca ((nargs + 1) * sizeof *all));
  all[0] = fn;
  for (ptrdiff_t i = 0; i < nargs; i++)
    all[i + 1] = args[i];
  return Ffuncall (nargs + 1, all);
}

intmax_t
stopgap_inhibit_quit (void)
{
  // Nothing can quit before the evaluator's quit flag exists.
  return 0;
}

void
stopgap_restore_quit (intmax_t)
{
}

bool
stopgap_other_thread_uses (const struct buffer *)
{
  return false;   // one thread until Lisp threads exist
}

bool
stopgap_noninteractive (void)
{
  return true;    // no interactive session exists yet
}

bool
stopgap_let_shadows_buffer_binding (lisp_value symbol)
{
  lisp_value buf = make_lisp_buffer (current_buffer);
  for (specpdl_entry *p = specpdl_ptr; p > specpdl;)
    {
      --p;
      if ((p->hdr.kind == SPECPDL_LET_LOCAL || p->hdr.kind == SPECPDL_LET_DEFAULT)
          && EQ (p->let.symbol, symbol) && EQ (p->let.where, buf))
        return true;
    }
  return false;
}

lisp_value
stopgap_expand_file_name (lisp_value name, lisp_value dir)
{
  if (SBYTES (name) > 0 && SREF (name, 0) == '/')
    return name;
  if (!STRINGP (dir))
    return name;
  lisp_value parts[] = { dir, name };
  if (SBYTES (dir) == 0 || SREF (dir, SBYTES (dir) - 1) != '/')
    {
      lisp_value with_slash[] = { dir, build_string ("/"), name };
      return Fconcat (3, with_slash);
    }
  return Fconcat (2, parts);
}

// ---- Windows, frames and display: no windows exist yet ----

void window_note_change_at_point (ptrdiff_t, ptrdiff_t) {}
bool buffer_shown_in_window_p (const struct buffer *) { return false; }
bool buffer_visible_in_window_p (lisp_value) { return false; }
struct buffer *minibuf_window_buffer (void) { return nullptr; }
void replace_buffer_in_windows (lisp_value) {}
void replace_buffer_in_windows_safely (lisp_value) {}
void window_discard_buffer_from_dead_windows (lisp_value) {}
void frames_discard_buffer (lisp_value) {}
void windows_follow_swapped_text (struct buffer *, struct buffer *) {}
void bset_update_mode_line (struct buffer *b) { b->text->redisplay = true; }
void bset_redisplay (struct buffer *b) { b->text->redisplay = true; }
void update_all_mode_lines (void) {}
void note_windows_or_buffers_changed (void) {}
void invalidate_column_cache (void) {}

// ---- Overlays and text properties: none exist yet ----

void adjust_overlays_for_insert (ptrdiff_t, ptrdiff_t, bool) {}
void adjust_overlays_for_delete (ptrdiff_t, ptrdiff_t) {}
void delete_all_overlays (struct buffer *) {}
void set_intervals_multibyte (bool) {}
void offset_intervals (struct buffer *, ptrdiff_t, ptrdiff_t) {}
lisp_value text_property_inhibit_read_only (ptrdiff_t) { return Qnil; }

// ---- Files, processes, tree-sitter ----

void unlock_buffer (struct buffer *) {}
void kill_buffer_processes (lisp_value) {}
void setup_buffer_process_coding (lisp_value) {}
void treesit_record_change (ptrdiff_t, ptrdiff_t, ptrdiff_t) {}
void treesit_invalidate_parsers (struct buffer *) {}
