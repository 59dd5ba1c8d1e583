// Buffer lifecycle: creating plain and indirect buffers, naming, finding,
// the buffer list, choosing another buffer, killing, and the modification
// state.  Registered by syms_of_buffer.

#include <algorithm>
#include <alloca.h>
#include <cstdio>
#include <cstring>

#include "buffers/buffer.h"
#include "buffers/region_cache.h"
#include "buffers/buffer_internal.h"
#include "buffers/textprop.h"
#include "redisplay_output/redisplay.h"
#include "frames_windows/window.h"
#include "lisp_eval/thread.h"
#include "lisp_objects/intervals.h"
#include "buffers/overlay.h"
#include "lisp_objects/pdumper.h"
#include "os_services/sysdep_random.h"
#include "os_services/filelock.h"
#include "os_services/process.h"

void note_live_base_buffer (struct buffer *b);
void forget_live_base_buffer (struct buffer *b);

// ---- Helpers ----

// The buffer a primitive's optional BUFFER argument names (killed buffers
// allowed).
static struct buffer *
decode_any_buffer (lisp_value buffer)
{
  if (NILP (buffer))
    return current_buffer;
  CHECK_BUFFER (buffer);
  return XBUFFER (buffer);
}

// `string-equal' for buffer names and file names: same characters and bytes.
static bool
names_equal (lisp_value a, lisp_value b)
{
  return (SCHARS (a) == SCHARS (b) && SBYTES (a) == SBYTES (b)
          && !memcmp (SDATA (a), SDATA (b), SBYTES (a)));
}

// A copy of STRING without text properties.
static lisp_value
copy_name (lisp_value string)
{
  return make_specified_string (SSDATA (string), SCHARS (string), SBYTES (string),
                                STRING_MULTIBYTE (string));
}

// The cell (NAME . BUFFER) of Vbuffer_alist, or nil.
static lisp_value
buffer_alist_cell (lisp_value buffer)
{
  for (lisp_value tail = Vbuffer_alist; CONSP (tail); tail = XCDR (tail))
    if (EQ (XCDR (XCAR (tail)), buffer))
      return XCAR (tail);
  return Qnil;
}

// Unlink CELL from Vbuffer_alist; return whether it was there.
static bool
unlink_alist_cell (lisp_value cell)
{
  lisp_value prev = Qnil;
  for (lisp_value tail = Vbuffer_alist; CONSP (tail); prev = tail, tail = XCDR (tail))
    if (EQ (XCAR (tail), cell))
      {
        if (NILP (prev))
          Vbuffer_alist = XCDR (tail);
        else
          XSETCDR (prev, XCDR (tail));
        return true;
      }
  return false;
}

// Append CELL to the end of Vbuffer_alist.
static void
append_alist_cell (lisp_value cell)
{
  lisp_value link = Fcons (cell, Qnil);
  if (NILP (Vbuffer_alist))
    {
      Vbuffer_alist = link;
      return;
    }
  lisp_value tail = Vbuffer_alist;
  while (CONSP (XCDR (tail)))
    tail = XCDR (tail);
  XSETCDR (tail, link);
}

static bool
hidden_name_p (lisp_value name)
{
  return STRINGP (name) && SCHARS (name) > 0 && SREF (name, 0) == ' ';
}

// Unwind action: make the buffer of MARKER current again, with point at
// the marker, when that buffer is still live.
static void
restore_buffer_and_point (lisp_value marker)
{
  lisp_marker *m = XMARKER (marker);
  struct buffer *b = m->buffer;
  if (b && BUFFER_LIVE_P (b))
    {
      set_buffer_internal_1 (b);
      ptrdiff_t pos = std::clamp (m->charpos, BEGV (), ZV ());
      temp_set_point_both (b, pos, pos == m->charpos ? m->bytepos : CHAR_TO_BYTE (pos));
    }
  unchain_marker (m);
}

lisp_value
call_if_defined (lisp_value fn, ptrdiff_t nargs, lisp_value *args)
{
  if (NILP (indirect_function (fn)))
    return Qnil;
  lisp_value *all = static_cast<lisp_value *> (alloca ((nargs + 1) * sizeof *all));
  all[0] = fn;
  for (ptrdiff_t i = 0; i < nargs; i++)
    all[i + 1] = args[i];
  return Ffuncall (nargs + 1, all);
}

// ---- Positions and errors used everywhere ----

ptrdiff_t
fix_position_slow (lisp_value pos)
{
  if (MARKERP (pos))
    return marker_position (pos);
  CHECK_TYPE (BIGNUMP (pos), Qinteger_or_marker_p, pos);
  return mpz_sgn (XBIGNUM (pos)->value) < 0 ? MOST_NEGATIVE_FIXNUM : MOST_POSITIVE_FIXNUM;
}

void
nsberror (lisp_value spec)
{
  if (STRINGP (spec))
    error ("No buffer named %s", SSDATA (spec));
  error ("Invalid buffer argument");
}

// ---- Finding buffers ----

DEFUN ("buffer-live-p", Fbuffer_live_p, Sbuffer_live_p, 1, 1, 0,
       doc: /* Return t if OBJECT is a buffer which has not been killed.
Value is nil if OBJECT is not a buffer or if it has been killed.  */)
  (lisp_value object)
{
  return BUFFERP (object) && BUFFER_LIVE_P (XBUFFER (object)) ? Qt : Qnil;
}

DEFUN ("buffer-list", Fbuffer_list, Sbuffer_list, 0, 1, 0,
       doc: /* Return a list of all live buffers.
If the optional arg FRAME is a frame, return the buffer list in the
proper order for that frame: the buffers shown in FRAME come first,
followed by the rest of the buffers.  */)
  (lisp_value frame)
{
  lisp_value result = Qnil;
  for (lisp_value tail = Vbuffer_alist; CONSP (tail); tail = XCDR (tail))
    result = Fcons (XCDR (XCAR (tail)), result);
  result = Fnreverse (result);
  if (!FRAMEP (frame))
    return result;
  // The frame's own order first, then the rest, then its buried buffers
  // last buried first; no buffer twice.
  struct frame *f = XFRAME (frame);
  lisp_value own = Fcopy_sequence (f->buffer_list);
  lisp_value buried = Freverse (f->buried_buffer_list);
  lisp_value middle = Qnil;
  for (lisp_value tail = result; CONSP (tail); tail = XCDR (tail))
    if (NILP (Fmemq (XCAR (tail), own)) && NILP (Fmemq (XCAR (tail), buried)))
      middle = Fcons (XCAR (tail), middle);
  lisp_value rest = Qnil;
  for (lisp_value tail = buried; CONSP (tail); tail = XCDR (tail))
    if (NILP (Fmemq (XCAR (tail), own)))
      rest = Fcons (XCAR (tail), rest);
  lisp_value parts[] = { own, Fnreverse (middle), Fnreverse (rest) };
  return Fnconc (3, parts);
}

DEFUN ("get-buffer", Fget_buffer, Sget_buffer, 1, 1, 0,
       doc: /* Return the buffer named BUFFER-OR-NAME.
BUFFER-OR-NAME must be either a string or a buffer.  If BUFFER-OR-NAME
is a string and there is no buffer with that name, return nil.  If
BUFFER-OR-NAME is a buffer, return it as given.  */)
  (lisp_value buffer_or_name)
{
  if (BUFFERP (buffer_or_name))
    return buffer_or_name;
  CHECK_STRING (buffer_or_name);
  for (lisp_value tail = Vbuffer_alist; CONSP (tail); tail = XCDR (tail))
    if (names_equal (XCAR (XCAR (tail)), buffer_or_name))
      return XCDR (XCAR (tail));
  return Qnil;
}

// The first live buffer whose file-name slot SLOT names NAME, or nil.
static lisp_value
buffer_with_name_in (lisp_value buffer::*slot, lisp_value name)
{
  for (lisp_value tail = Vbuffer_alist; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value buf = XCDR (XCAR (tail));
      lisp_value slot_name = XBUFFER (buf)->*slot;
      if (STRINGP (slot_name) && names_equal (slot_name, name))
        return buf;
    }
  return Qnil;
}

DEFUN ("get-file-buffer", Fget_file_buffer, Sget_file_buffer, 1, 1, 0,
       doc: /* Return the buffer visiting file FILENAME (a string).
The buffer's `buffer-file-name' must match exactly the expansion of FILENAME.
If there is no such live buffer, return nil.  */)
  (lisp_value filename)
{
  CHECK_STRING (filename);
  filename = Fexpand_file_name (filename, Qnil);
  return buffer_with_name_in (&buffer::filename, filename);
}

DEFUN ("get-truename-buffer", Fget_truename_buffer, Sget_truename_buffer, 1, 1, 0,
       doc: /* Return the buffer whose `buffer-file-truename' is FILENAME, or nil.  */)
  (lisp_value filename)
{
  CHECK_STRING (filename);
  return buffer_with_name_in (&buffer::file_truename, filename);
}

DEFUN ("find-buffer", Ffind_buffer, Sfind_buffer, 2, 2, 0,
       doc: /* Return the buffer with buffer-local VARIABLE `equal' to VALUE.
If there is no such live buffer, return nil.  */)
  (lisp_value variable, lisp_value value)
{
  for (lisp_value tail = Vbuffer_alist; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value buf = XCDR (XCAR (tail));
      lisp_value local = buffer_local_value (variable, buf);
      if (BASE_EQ (local, Qunbound))
        xsignal1 (Qvoid_variable, variable);
      if (!NILP (Fequal (local, value)))
        return buf;
    }
  return Qnil;
}

// ---- Creating buffers ----

DEFUN ("get-buffer-create", Fget_buffer_create, Sget_buffer_create, 1, 2, 0,
       doc: /* Return the buffer specified by BUFFER-OR-NAME, creating a new one if needed.
If BUFFER-OR-NAME is a string and a live buffer with that name exists,
return that buffer.  If no such buffer exists, create a new buffer with
that name and return it.  If BUFFER-OR-NAME starts with a space, the new
buffer does not keep undo information.  If optional argument
INHIBIT-BUFFER-HOOKS is non-nil, the new buffer does not run the hooks
`kill-buffer-hook', `kill-buffer-query-functions', and
`buffer-list-update-hook'.  */)
  (lisp_value buffer_or_name, lisp_value inhibit_buffer_hooks)
{
  lisp_value found = Fget_buffer (buffer_or_name);
  if (!NILP (found))
    return found;
  if (SCHARS (buffer_or_name) == 0)
    error ("Empty string for buffer name is not allowed");

  lisp_value buffer = allocate_buffer ();
  struct buffer *b = XBUFFER (buffer);
  b->text = &b->own_text;
  b->base_buffer = nullptr;
  b->indirections = 0;
  b->window_count = 0;
  memset (b->local_flags, 0, sizeof b->local_flags);

  buffer_text *t = &b->own_text;
  constexpr ptrdiff_t initial_gap = 20;
  t->beg = static_cast<unsigned char *> (xmalloc (initial_gap + 1));
  t->gap_size = initial_gap;
  b->pt = b->pt_byte = b->begv = b->begv_byte = b->zv = b->zv_byte = 1;
  t->gpt = t->z = t->gpt_byte = t->z_byte = 1;
  t->modiff = t->chars_modiff = t->save_modiff = t->overlay_modiff = t->compact = 1;
  t->unchanged_modified = t->overlay_unchanged_modified = 1;
  t->beg_unchanged = t->end_unchanged = 0;
  t->intervals = nullptr;
  t->markers = nullptr;
  t->beg[0] = 0;                // the gap's first byte
  t->beg[initial_gap] = 0;      // after the (empty) text
  t->inhibit_shrinking = false;
  t->redisplay = false;

  b->width_table = Qnil;
  b->newline_cache = b->width_run_cache = b->bidi_paragraph_cache = nullptr;
  b->prevent_redisplay_optimizations_p = true;
  b->pt_marker = b->begv_marker = b->zv_marker = Qnil;

  lisp_value name = copy_name (buffer_or_name);
  b->name = name;
  b->last_name = name;
  b->inhibit_buffer_hooks = !NILP (inhibit_buffer_hooks);
  b->undo_list = hidden_name_p (name) ? Qt : Qnil;

  reset_buffer (b);
  reset_buffer_local_variables (b, 1);
  b->mark = Fmake_marker ();

  append_alist_cell (Fcons (name, buffer));
  note_live_base_buffer (b);
  run_buffer_list_update_hook (b);
  return buffer;
}

// Copy into TO the Lisp slots of FROM (all but the name), replacing each
// marker into FROM by a new marker into TO at the same place.
static void
clone_per_buffer_values (struct buffer *from, struct buffer *to)
{
  for (int offset = PER_BUFFER_FIRST_OFFSET; offset <= PER_BUFFER_LAST_OFFSET;
       offset += sizeof (lisp_value))
    {
      if (offset == PER_BUFFER_VAR_OFFSET (name))
        continue;
      lisp_value value = per_buffer_value (from, offset);
      if (MARKERP (value) && XMARKER (value)->buffer == from)
        {
          lisp_marker *m = XMARKER (value);
          lisp_value copy = build_marker (to, m->charpos, m->bytepos);
          XMARKER (copy)->insertion_type = m->insertion_type;
          value = copy;
        }
      *per_buffer_slot (to, offset) = value;
    }
  memcpy (to->local_flags, from->local_flags, sizeof to->local_flags);
  copy_overlays (from, to);

  lisp_value alist = Qnil;
  for (lisp_value tail = from->local_var_alist; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value sym = XCAR (XCAR (tail));
      lisp_value value = from == current_buffer ? find_symbol_value (sym) : XCDR (XCAR (tail));
      alist = Fcons (Fcons (sym, value), alist);
    }
  to->local_var_alist = alist;
}

// Give B its three position markers, at its point and narrowing.
static void
make_position_markers (struct buffer *b)
{
  b->pt_marker = build_marker (b, b->pt, b->pt_byte);
  b->begv_marker = build_marker (b, b->begv, b->begv_byte);
  b->zv_marker = build_marker (b, b->zv, b->zv_byte);
  XMARKER (b->zv_marker)->insertion_type = true;
}

DEFUN ("make-indirect-buffer", Fmake_indirect_buffer, Smake_indirect_buffer, 2, 4,
       "bMake indirect buffer (to buffer): \nBName of indirect buffer: ",
       doc: /* Create and return an indirect buffer for buffer BASE-BUFFER, named NAME.
BASE-BUFFER should be a live buffer, or the name of an existing buffer.
NAME should be a string which is not the name of an existing buffer.
Optional argument CLONE non-nil means preserve BASE-BUFFER's state,
such as major and minor modes, in the indirect buffer.  Optional
argument INHIBIT-BUFFER-HOOKS non-nil means the new buffer does not run
the buffer hooks.  */)
  (lisp_value base_buffer, lisp_value name, lisp_value clone,
   lisp_value inhibit_buffer_hooks)
{
  CHECK_STRING (name);
  if (!NILP (Fget_buffer (name)))
    error ("Buffer name `%s' is in use", SSDATA (name));
  lisp_value spec = base_buffer;
  base_buffer = Fget_buffer (base_buffer);
  if (NILP (base_buffer))
    error ("No such buffer: `%s'", SSDATA (spec));
  if (!BUFFER_LIVE_P (XBUFFER (base_buffer)))
    error ("Base buffer has been killed");
  if (SCHARS (name) == 0)
    error ("Empty string for buffer name is not allowed");

  struct buffer *base = XBUFFER (base_buffer);
  if (base->base_buffer)
    base = base->base_buffer;

  lisp_value buffer = allocate_buffer ();
  struct buffer *b = XBUFFER (buffer);
  b->base_buffer = base;
  b->text = base->text;
  b->indirections = -1;
  base->indirections++;
  b->window_count = -1;
  memset (b->local_flags, 0, sizeof b->local_flags);
  b->pt = BUF_PT (base);
  b->pt_byte = BUF_PT_BYTE (base);
  b->begv = BUF_BEGV (base);
  b->begv_byte = BUF_BEGV_BYTE (base);
  b->zv = BUF_ZV (base);
  b->zv_byte = BUF_ZV_BYTE (base);
  b->inhibit_buffer_hooks = !NILP (inhibit_buffer_hooks);
  b->width_table = Qnil;
  b->newline_cache = b->width_run_cache = b->bidi_paragraph_cache = nullptr;
  b->pt_marker = b->begv_marker = b->zv_marker = Qnil;

  name = copy_name (name);
  b->name = name;
  b->last_name = name;
  b->undo_list = base->undo_list;
  reset_buffer (b);
  reset_buffer_local_variables (b, 1);
  append_alist_cell (Fcons (name, buffer));
  b->mark = Fmake_marker ();
  b->enable_multibyte_characters = base->enable_multibyte_characters;

  // A base with indirect relatives keeps its point and narrowing in
  // markers while it is not current.
  if (NILP (base->pt_marker))
    {
      eassert (NILP (base->begv_marker) && NILP (base->zv_marker));
      base->pt_marker = build_marker (base, BUF_PT (base), BUF_PT_BYTE (base));
      base->begv_marker = build_marker (base, BUF_BEGV (base), BUF_BEGV_BYTE (base));
      base->zv_marker = build_marker (base, BUF_ZV (base), BUF_ZV_BYTE (base));
      XMARKER (base->zv_marker)->insertion_type = true;
    }

  if (NILP (clone))
    make_position_markers (b);
  else
    {
      clone_per_buffer_values (base, b);
      b->filename = Qnil;
      b->file_truename = Qnil;
      b->backed_up = Qnil;
      b->local_minor_modes = Qnil;
      b->auto_save_file_name = Qnil;
      b->display_count = make_fixnum (0);
      b->name = name;

      specpdl_ref count = SPECPDL_INDEX ();
      record_unwind_current_buffer ();
      set_buffer_internal_1 (b);
      // Variables of the file code that are buffer-local once it exists.
      for (lisp_value var : { Qbuffer_save_without_query, Qbuffer_file_number })
        if (XSYMBOL (var)->redirect == SYMBOL_LOCALIZED)
          Fset (var, Qnil);
      for (lisp_value tail = XBUFFER (base_buffer)->local_var_alist; CONSP (tail);
           tail = XCDR (tail))
        if (EQ (XCAR (XCAR (tail)), Qbuffer_stale_function))
          {
            lisp_value arg = Qbuffer_stale_function;
            call_if_defined (Qkill_local_variable, 1, &arg);
            break;
          }
      run_hook (Qclone_indirect_buffer_hook);
      unbind_to (count, Qnil);
    }

  run_buffer_list_update_hook (b);
  return buffer;
}

// ---- Names ----

DEFUN ("generate-new-buffer-name", Fgenerate_new_buffer_name, Sgenerate_new_buffer_name,
       1, 2, 0,
       doc: /* Return a string that is the name of no existing buffer based on NAME.
If there is no live buffer named NAME, then return NAME.  Otherwise
modify name by appending `<NUMBER>', incrementing NUMBER (starting at 2)
until an unused name is found, and then return that name.  Optional
second argument IGNORE specifies a name that is okay to use (if it is
in the sequence to be tried) even if a buffer with that name exists.
If NAME begins with a space, a random number is tried first.  */)
  (lisp_value name, lisp_value ignore)
{
  CHECK_STRING (name);
  auto acceptable = [&ignore] (lisp_value candidate)
  {
    return ((STRINGP (ignore) && names_equal (ignore, candidate))
            || NILP (Fget_buffer (candidate)));
  };
  if (acceptable (name))
    return name;

  lisp_value base = name;
  char number[64];
  if (SREF (name, 0) == ' ')
    {
      snprintf (number, sizeof number, "-%ld", long (get_random () % 1000000));
      lisp_value parts[] = { name, build_string (number) };
      lisp_value candidate = Fconcat (2, parts);
      if (NILP (Fget_buffer (candidate)))
        return candidate;
      base = candidate;
    }
  for (ptrdiff_t n = 2;; n++)
    {
      snprintf (number, sizeof number, "<%td>", n);
      lisp_value parts[] = { base, build_string (number) };
      lisp_value candidate = Fconcat (2, parts);
      if (acceptable (candidate))
        return candidate;
    }
}

DEFUN ("buffer-name", Fbuffer_name, Sbuffer_name, 0, 1, 0,
       doc: /* Return the name of BUFFER, as a string.
BUFFER defaults to the current buffer.  Return nil if BUFFER has been
killed.  */)
  (lisp_value buffer)
{
  return decode_any_buffer (buffer)->name;
}

DEFUN ("buffer-last-name", Fbuffer_last_name, Sbuffer_last_name, 0, 1, 0,
       doc: /* Return last name of BUFFER, before it was renamed or killed.  */)
  (lisp_value buffer)
{
  return decode_any_buffer (buffer)->last_name;
}

DEFUN ("buffer-file-name", Fbuffer_file_name, Sbuffer_file_name, 0, 1, 0,
       doc: /* Return name of file BUFFER is visiting, or nil if none.
No argument or nil as argument means use the current buffer.  */)
  (lisp_value buffer)
{
  return decode_any_buffer (buffer)->filename;
}

DEFUN ("buffer-base-buffer", Fbuffer_base_buffer, Sbuffer_base_buffer, 0, 1, 0,
       doc: /* Return the base buffer of indirect buffer BUFFER.
If BUFFER is not indirect, return nil.  */)
  (lisp_value buffer)
{
  struct buffer *base = decode_any_buffer (buffer)->base_buffer;
  return base ? make_lisp_buffer (base) : Qnil;
}

DEFUN ("rename-buffer", Frename_buffer, Srename_buffer, 1, 2, 0,
       doc: /* Change current buffer's name to NEWNAME (a string).
If second arg UNIQUE is nil or omitted, it is an error if a buffer
named NEWNAME already exists.  If UNIQUE is non-nil, come up with a new
name using `generate-new-buffer-name'.  Return the name we actually
gave the buffer.  */)
  (lisp_value newname, lisp_value unique)
{
  CHECK_STRING (newname);
  if (SCHARS (newname) == 0)
    error ("Empty string is invalid as a buffer name");
  struct buffer *b = current_buffer;
  lisp_value buffer = make_lisp_buffer (b);
  lisp_value requested = newname;
  lisp_value existing = Fget_buffer (newname);
  if (!NILP (existing))
    {
      if (!NILP (unique))
        newname = Fgenerate_new_buffer_name (newname, b->name);
      else if (XBUFFER (existing) == b)
        return b->name;
      else
        error ("Buffer name `%s' is in use", SSDATA (newname));
    }

  b->last_name = b->name;
  b->name = newname;
  bset_update_mode_line (b);
  lisp_value cell = buffer_alist_cell (buffer);
  if (CONSP (cell))
    XSETCAR (cell, newname);

  if (NILP (b->filename) && !NILP (b->auto_save_file_name))
    call_if_defined (Qrename_auto_save_file, 0, nullptr);

  run_buffer_list_update_hook (b);
  lisp_value args[] = { requested, unique };
  call_if_defined (Quniquify__rename_buffer_advice, 2, args);
  return b->name;
}

// ---- Choosing another buffer ----

// Whether BUF may stand in for BUFFER.
static bool
candidate_buffer (lisp_value buf, lisp_value buffer)
{
  return (BUFFERP (buf) && !EQ (buf, buffer) && BUFFER_LIVE_P (XBUFFER (buf))
          && !hidden_name_p (XBUFFER (buf)->name));
}

static lisp_value
call_scratch_creator (void)
{
  return call_if_defined (Qget_scratch_buffer_create, 0, nullptr);
}

static lisp_value
ignore_error (lisp_value)
{
  return Qnil;
}

// The scratch buffer, made when missing, with errors caught; nil when it
// cannot be had.
static lisp_value
scratch_buffer (void)
{
  if (!NILP (indirect_function (Qget_scratch_buffer_create)))
    return internal_condition_case (call_scratch_creator, Qerror, ignore_error);
  // Without the Lisp library: the buffer itself, in its initial mode.
  lisp_value buf = Fget_buffer (build_string ("*scratch*"));
  if (NILP (buf))
    {
      buf = Fget_buffer_create (build_string ("*scratch*"), Qnil);
      Fset_buffer_major_mode (buf);
    }
  return buf;
}

DEFUN ("other-buffer", Fother_buffer, Sother_buffer, 0, 3, 0,
       doc: /* Return most recently selected buffer other than BUFFER.
Buffers not visible in windows are preferred to visible buffers, unless
optional second argument VISIBLE-OK is non-nil.  Ignore the argument
BUFFER unless it denotes a live buffer.  If the optional third argument
FRAME specifies a live frame, then use that frame's buffer list instead
of the selected frame's buffer list.  Buffers whose names start with a
space are never returned.  */)
  (lisp_value buffer, lisp_value visible_ok, lisp_value frame)
{
  // A world without frames (native tests) has only the global order.
  if (NILP (frame))
    frame = selected_frame;
  if (!NILP (frame) || FRAMEP (selected_frame))
    CHECK_TYPE (FRAMEP (frame) && FRAME_LIVE_P (XFRAME (frame)), Qframe_live_p, frame);
  lisp_value pred = FRAMEP (frame) ? XFRAME (frame)->buffer_predicate : Qnil;
  lisp_value notsogood = Qnil;
  // The frame's own list first, then the global one.
  lisp_value lists[] = { FRAMEP (frame) ? XFRAME (frame)->buffer_list : Qnil, Vbuffer_alist };
  for (int i = 0; i < 2; i++)
    for (lisp_value tail = lists[i]; CONSP (tail); tail = XCDR (tail))
      {
        lisp_value buf = i == 0 ? XCAR (tail) : XCDR (XCAR (tail));
        if (!candidate_buffer (buf, buffer))
          continue;
        if (!NILP (pred) && NILP (call1 (pred, buf)))
          continue;
        if (!NILP (visible_ok) || NILP (Fget_buffer_window (buf, Qvisible)))
          return buf;
        if (NILP (notsogood))
          notsogood = buf;
      }
  if (!NILP (notsogood))
    return notsogood;
  return scratch_buffer ();
}

lisp_value
other_buffer_natively (lisp_value buffer)
{
  for (lisp_value tail = Vbuffer_alist; CONSP (tail); tail = XCDR (tail))
    if (candidate_buffer (XCDR (XCAR (tail)), buffer))
      return XCDR (XCAR (tail));
  return Qnil;
}

lisp_value
other_buffer_safely (lisp_value buffer)
{
  lisp_value buf = other_buffer_natively (buffer);
  if (!NILP (buf))
    return buf;
  buf = NILP (indirect_function (Qget_scratch_buffer_create))
          ? Qnil : internal_condition_case (call_scratch_creator, Qerror, ignore_error);
  if (NILP (buf))
    {
      buf = Fget_buffer_create (build_string ("*scratch*"), Qnil);
      Fset_buffer_major_mode (buf);
    }
  return buf;
}

DEFUN ("set-buffer-major-mode", Fset_buffer_major_mode, Sset_buffer_major_mode, 1, 1, 0,
       doc: /* Set an appropriate major mode for BUFFER.
For the *scratch* buffer, use `initial-major-mode', otherwise choose a
mode according to the default value of `major-mode'.  Use this function
before selecting the buffer, since it may need to inspect the current
buffer's major mode.  */)
  (lisp_value buffer)
{
  CHECK_BUFFER (buffer);
  struct buffer *b = XBUFFER (buffer);
  if (!BUFFER_LIVE_P (b))
    error ("Attempt to set major mode for a dead buffer");

  lisp_value function;
  if (names_equal (b->name, build_string ("*scratch*")))
    {
      function = find_symbol_value (Qinitial_major_mode);
      if (BASE_EQ (function, Qunbound))
        function = Qnil;
    }
  else
    {
      function = buffer_defaults.major_mode;
      if (NILP (function))
        {
          lisp_value mode = current_buffer->major_mode;
          if (NILP (Fget (mode, Qmode_class)))
            function = mode;
        }
    }
  if (NILP (function))
    return Qnil;

  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_current_buffer ();
  Fset_buffer (buffer);
  call0 (function);
  return unbind_to (count, Qnil);
}

// ---- Ordering the buffer list ----

void
record_buffer (lisp_value buffer)
{
  CHECK_BUFFER (buffer);
  lisp_value quit = Vinhibit_quit;
  Vinhibit_quit = Qt;
  lisp_value cell = buffer_alist_cell (buffer);
  if (CONSP (cell) && unlink_alist_cell (cell))
    Vbuffer_alist = Fcons (cell, Vbuffer_alist);
  if (FRAMEP (selected_frame))
    {
      struct frame *f = XFRAME (selected_frame);
      f->buffer_list = Fcons (buffer, Fdelq (buffer, f->buffer_list));
      f->buried_buffer_list = Fdelq (buffer, f->buried_buffer_list);
    }
  Vinhibit_quit = quit;
  run_buffer_list_update_hook (XBUFFER (buffer));
}

DEFUN ("bury-buffer-internal", Fbury_buffer_internal, Sbury_buffer_internal, 1, 1, 0,
       doc: /* Move BUFFER to the end of the buffer list.  */)
  (lisp_value buffer)
{
  CHECK_BUFFER (buffer);
  lisp_value quit = Vinhibit_quit;
  Vinhibit_quit = Qt;
  lisp_value cell = buffer_alist_cell (buffer);
  if (CONSP (cell) && unlink_alist_cell (cell))
    append_alist_cell (cell);
  if (FRAMEP (selected_frame))
    {
      struct frame *f = XFRAME (selected_frame);
      f->buffer_list = Fdelq (buffer, f->buffer_list);
      f->buried_buffer_list = Fcons (buffer, Fdelq (buffer, f->buried_buffer_list));
    }
  Vinhibit_quit = quit;
  run_buffer_list_update_hook (XBUFFER (buffer));
  return Qnil;
}

// ---- Modification state ----

DEFUN ("buffer-modified-p", Fbuffer_modified_p, Sbuffer_modified_p, 0, 1, 0,
       doc: /* Return non-nil if BUFFER was modified since its file was last read or saved.
No argument or nil as argument means use current buffer as BUFFER.  If
BUFFER was autosaved since it was last modified, this function returns
the symbol `autosaved'.  */)
  (lisp_value buffer)
{
  struct buffer *b = decode_any_buffer (buffer);
  if (BUF_SAVE_MODIFF (b) >= BUF_MODIFF (b))
    return Qnil;
  return b->auto_save_modified == BUF_MODIFF (b) ? Qautosaved : Qt;
}

DEFUN ("force-mode-line-update", Fforce_mode_line_update, Sforce_mode_line_update, 0, 1, 0,
       doc: /* Force redisplay of the current buffer's mode line and header line.
With optional non-nil ALL, force redisplay of all mode lines, tab lines
and header lines.  */)
  (lisp_value all)
{
  struct buffer *b = current_buffer;
  if (!NILP (all))
    {
      update_all_mode_lines ();
      b->prevent_redisplay_optimizations_p = true;
    }
  else
    {
      struct buffer *shown = b->base_buffer ? b->base_buffer : b;
      if (!buffer_shown_in_window_p (shown))
        return all;
      b->prevent_redisplay_optimizations_p = true;
      bset_update_mode_line (b);
    }
  return all;
}

static bool
inhibit_modification_hooks_p (void)
{
  lisp_value v = find_symbol_value (Qinhibit_modification_hooks);
  return !BASE_EQ (v, Qunbound) && !NILP (v);
}

DEFUN ("restore-buffer-modified-p", Frestore_buffer_modified_p,
       Srestore_buffer_modified_p, 1, 1, 0,
       doc: /* Like `set-buffer-modified-p' but doesn't redisplay buffer's mode line.
A nil FLAG means to mark the buffer as unmodified.  A non-nil FLAG
means mark the buffer as modified.  A special value of `autosaved' will
mark the buffer as modified and also as autosaved since it was last
modified.  */)
  (lisp_value flag)
{
  struct buffer *b = current_buffer->base_buffer ? current_buffer->base_buffer : current_buffer;
  if (!inhibit_modification_hooks_p () && !NILP (b->filename) && !NILP (b->file_truename))
    {
      bool modified = BUF_SAVE_MODIFF (b) < BUF_MODIFF (b);
      lisp_value truename = b->file_truename;
      if (modified && NILP (flag))
        call_if_defined (Qunlock_file, 1, &truename);
      else if (!modified && !NILP (flag))
        call_if_defined (Qlock_file, 1, &truename);
    }

  buffer_text *t = b->text;
  if (NILP (flag))
    t->save_modiff = t->modiff;
  else
    {
      if (t->save_modiff >= t->modiff)
        {
          t->save_modiff = t->modiff;
          t->modiff++;
        }
      if (EQ (flag, Qautosaved))
        b->auto_save_modified = t->modiff;
    }
  return flag;
}

DEFUN ("set-buffer-modified-p", Fset_buffer_modified_p, Sset_buffer_modified_p, 1, 1, 0,
       doc: /* Mark current buffer as modified or unmodified according to FLAG.
A non-nil FLAG means mark the buffer modified.  In addition, this
function unconditionally forces redisplay of the mode-line of the
current buffer.  */)
  (lisp_value flag)
{
  Frestore_buffer_modified_p (flag);
  Fforce_mode_line_update (Qnil);
  return Qnil;
}

DEFUN ("buffer-modified-tick", Fbuffer_modified_tick, Sbuffer_modified_tick, 0, 1, 0,
       doc: /* Return BUFFER's tick counter, incremented for each change in text.
Each buffer has a tick counter which is incremented each time the text
in that buffer is changed.  No argument or nil as argument means use
current buffer as BUFFER.  */)
  (lisp_value buffer)
{
  return make_int (BUF_MODIFF (decode_any_buffer (buffer)));
}

DEFUN ("internal--set-buffer-modified-tick", Finternal__set_buffer_modified_tick,
       Sinternal__set_buffer_modified_tick, 1, 2, 0,
       doc: /* Set BUFFER's tick counter to TICK.
No argument or nil as argument means use current buffer as BUFFER.  */)
  (lisp_value tick, lisp_value buffer)
{
  CHECK_FIXNUM (tick);
  decode_any_buffer (buffer)->text->modiff = XFIXNUM (tick);
  return Qnil;
}

DEFUN ("buffer-chars-modified-tick", Fbuffer_chars_modified_tick,
       Sbuffer_chars_modified_tick, 0, 1, 0,
       doc: /* Return BUFFER's character-change tick counter.
Each buffer has a character-change tick counter, which is set to the
value of the buffer's tick counter, each time text in that buffer is
inserted or deleted.  By comparing the values returned by two individual
calls of `buffer-chars-modified-tick', you can tell whether a character
change occurred in that buffer in between these calls.  */)
  (lisp_value buffer)
{
  return make_int (BUF_CHARS_MODIFF (decode_any_buffer (buffer)));
}

DEFUN ("buffer-enable-undo", Fbuffer_enable_undo, Sbuffer_enable_undo, 0, 1, "",
       doc: /* Start keeping undo information for buffer BUFFER.
No argument or nil as argument means do this for the current buffer.  */)
  (lisp_value buffer)
{
  lisp_value real = NILP (buffer) ? make_lisp_buffer (current_buffer) : Fget_buffer (buffer);
  if (NILP (real))
    nsberror (buffer);
  struct buffer *b = XBUFFER (real);
  if (EQ (b->undo_list, Qt))
    b->undo_list = Qnil;
  return Qnil;
}

// ---- Killing ----

// The last steps of killing B, which need no Lisp: B leaves the buffer
// list, its markers and overlays are detached, its variables reset and its
// text freed.  B is live and not current.
static void
finish_killing (struct buffer *b, lisp_value buffer)
{
  frames_discard_buffer (buffer);
  clear_charpos_cache (b);

  lisp_value quit = Vinhibit_quit;
  Vinhibit_quit = Qt;
  b->undo_list = Qnil;
  lisp_value cell = buffer_alist_cell (buffer);
  if (CONSP (cell))
    unlink_alist_cell (cell);
  replace_buffer_in_windows_safely (buffer);
  Vinhibit_quit = quit;

  buffer_text *t = b->text;
  if (b->base_buffer)
    {
      // Only the markers into this buffer leave the shared chain.
      for (lisp_marker *m = t->markers, *next; m; m = next)
        {
          next = m->next;
          if (m->buffer == b)
            unchain_marker (m);
        }
      if (t->intervals)
        {
          set_interval_owner (t->intervals, make_lisp_buffer (b->base_buffer));
        }
    }
  else
    {
      forget_landmarks (t);
      for (lisp_marker *m = t->markers, *next; m; m = next)
        {
          next = m->next;
          m->buffer = nullptr;
          m->next = nullptr;
        }
      t->markers = nullptr;
      t->intervals = nullptr;
    }

  if (b->overlays)
    {
      delete_all_overlays (b);
      itree_destroy (b->overlays);
    }
  b->overlays = nullptr;

  reset_buffer_local_variables (b, 1);
  b->last_name = b->name;
  b->name = Qnil;

  if (b->base_buffer)
    b->base_buffer->indirections--;
  else
    {
      forget_live_base_buffer (b);
      free_buffer_text (b);
    }
  for (region_cache **c : { &b->newline_cache, &b->width_run_cache, &b->bidi_paragraph_cache })
    if (*c)
      {
        free_region_cache (*c);
        *c = nullptr;
      }
  b->width_table = Qnil;
}

DEFUN ("kill-buffer", Fkill_buffer, Skill_buffer, 0, 1, "bKill buffer: ",
       doc: /* Kill the buffer specified by BUFFER-OR-NAME.
The argument may be a buffer or the name of an existing buffer.
Argument nil or omitted means kill the current buffer.  Return t if the
buffer is actually killed, nil otherwise.

The functions in `kill-buffer-query-functions' are called with the
buffer to be killed as the current buffer.  If any of them returns nil,
the buffer is not killed.  The hook `kill-buffer-hook' is run before the
buffer is actually killed.  Inside a garbage collection no Lisp runs:
the buffer is killed as if its hooks were inhibited.  */)
  (lisp_value buffer_or_name)
{
  lisp_value buffer = (NILP (buffer_or_name) ? make_lisp_buffer (current_buffer)
                       : Fget_buffer (buffer_or_name));
  if (NILP (buffer))
    nsberror (buffer_or_name);
  struct buffer *b = XBUFFER (buffer);
  if (!BUFFER_LIVE_P (b))
    return Qnil;
  if (thread_check_current_buffer (b))
    return Qnil;

  // A collection may kill a buffer (a finalizer's); Lisp never runs then.
  bool run_lisp = !gc_in_progress;
  bool hooks = run_lisp && !b->inhibit_buffer_hooks;

  if (run_lisp)
    {
      specpdl_ref count = SPECPDL_INDEX ();
      record_unwind_protect (restore_buffer_and_point,
                             build_marker (current_buffer, PT (), PT_BYTE ()));
      set_buffer_internal_1 (b);

      if (hooks)
        {
          lisp_value args[] = { Qkill_buffer_query_functions };
          if (NILP (Frun_hook_with_args_until_failure (1, args)))
            return unbind_to (count, Qnil);
        }

      auto modified = [b] ()
      {
        return !NILP (b->filename) && BUF_SAVE_MODIFF (b) < BUF_MODIFF (b);
      };
      if (modified () && !noninteractive_flag
          && !NILP (indirect_function (Qkill_buffer__possibly_save)))
        {
          if (NILP (call1 (Qkill_buffer__possibly_save, buffer)))
            return unbind_to (count, Qnil);
        }

      if (modified () && kill_buffer_delete_auto_save_files && delete_auto_save_files
          && STRINGP (b->auto_save_file_name)
          && !NILP (call_if_defined (Qrecent_auto_save_p, 0, nullptr))
          && !NILP (call_if_defined (Qfile_exists_p, 1, &b->auto_save_file_name))
          && !(STRINGP (b->filename) && names_equal (b->filename, b->auto_save_file_name)))
        {
          lisp_value prompt = build_string ("Delete auto-save file? ");
          if (!NILP (call_if_defined (Qyes_or_no_p, 1, &prompt)))
            call_if_defined (Qdelete_auto_save_file_if_necessary, 0, nullptr);
        }

      if (BUFFER_LIVE_P (b) && hooks)
        run_hook (Qkill_buffer_hook);
      unbind_to (count, Qnil);
    }

  if (!BUFFER_LIVE_P (b))
    return Qt;
  // The mini-window in use always shows a live buffer.
  if (WINDOW_LIVE_P (minibuf_window) && EQ (XWINDOW (minibuf_window)->buffer, buffer))
    return Qnil;

  // A base buffer dies after its indirect buffers.
  if (!b->base_buffer && b->indirections > 0)
    {
      for (lisp_value tail = Vbuffer_alist; CONSP (tail);)
        {
          lisp_value other = XCDR (XCAR (tail));
          tail = XCDR (tail);
          if (XBUFFER (other)->base_buffer != b)
            continue;
          Fkill_buffer (other);
          if (BUFFER_LIVE_P (XBUFFER (other)))
            error ("Unable to kill buffer whose indirect buffer `%s' cannot be killed",
                   SSDATA (XBUFFER (other)->name));
        }
      if (!BUFFER_LIVE_P (b))
        return Qt;
    }

  replace_buffer_in_windows (buffer);
  if (FIXNUMP (b->display_count) && XFIXNUM (b->display_count) > 0)
    window_discard_buffer_from_dead_windows (buffer);
  if (!BUFFER_LIVE_P (b))
    return Qt;

  if (b == current_buffer)
    {
      lisp_value other = run_lisp ? Fother_buffer (buffer, Qnil, Qnil)
                                  : other_buffer_natively (buffer);
      if (BUFFERP (other) && BUFFER_LIVE_P (XBUFFER (other)))
        set_buffer_internal_1 (XBUFFER (other));
      if (b == current_buffer)
        return Qnil;
    }

  unlock_buffer (b);
  kill_buffer_processes (buffer);
  if (!BUFFER_LIVE_P (b))
    return Qt;

  finish_killing (b, buffer);
  if (hooks)
    run_buffer_list_update_hook (b);
  return Qt;
}

// ---- For the collector ----

void
compact_buffer (struct buffer *b)
{
  // Called from the collector: truncation queues any Lisp call it needs
  // (see run_pending_undo_outer_limit_calls).
  if (BUFFER_LIVE_P (b) && !b->base_buffer && b->text->compact != b->text->modiff)
    {
      if (!EQ (b->undo_list, Qt))
        truncate_undo_list (b, true);
      b->text->compact = b->text->modiff;
    }
}
