// The undo list: recording insertions, deletions, property changes and
// boundaries, and keeping the list's size within the undo limits.

#include "buffers/buffer.h"
#include "lisp_library/timefns.h"

static void
bset_undo_list (struct buffer *b, lisp_value list)
{
  b->undo_list = list;
}

// A spare cons for the next boundary, made by the recorders, so that
// `undo-boundary' itself never allocates.
static lisp_value pending_boundary;

// Where point was before the last command or undo, and its buffer.
static ptrdiff_t point_before_last_command_or_undo;
static struct buffer *buffer_before_last_command_or_undo;

// Calls of `undo-outer-limit-function' asked for during a collection:
// (BUFFER . SIZE) pairs, run once the collection is over.
static lisp_value pending_outer_limit_calls;

void
set_point_before_last_command (struct buffer *b, ptrdiff_t pos)
{
  buffer_before_last_command_or_undo = b;
  point_before_last_command_or_undo = pos;
}

static void
prepare_record (void)
{
  if (NILP (pending_boundary))
    pending_boundary = Fcons (Qnil, Qnil);
}

// The visited file's modification time as an undo entry's TIME.
static lisp_value
visited_file_modtime (struct buffer *b)
{
  if (b->base_buffer)
    b = b->base_buffer;
  // A negative nanosecond field says the time is unknown (0) or the file
  // did not exist (-1).
  if (b->modtime.tv_nsec < 0)
    return make_fixnum (b->modtime.tv_nsec == -1 ? -1 : 0);
  return make_lisp_time (b->modtime);
}

static void
push_first_change (struct buffer *b)
{
  bset_undo_list (b, Fcons (Fcons (Qt, visited_file_modtime (b)), BVAR (b, undo_list)));
}

static void
record_point (ptrdiff_t beg)
{
  struct buffer *b = current_buffer;
  if (undo_inhibit_record_point)
    return;
  lisp_value list = BVAR (b, undo_list);
  bool at_boundary = !CONSP (list) || NILP (XCAR (list));
  if (MODIFF () <= BUF_SAVE_MODIFF (b) && !EQ (list, Qt))
    push_first_change (b);
  if (at_boundary && point_before_last_command_or_undo != beg
      && buffer_before_last_command_or_undo == b)
    bset_undo_list (b, Fcons (make_fixnum (point_before_last_command_or_undo),
                              BVAR (b, undo_list)));
}

void
record_insert (ptrdiff_t beg, ptrdiff_t length)
{
  struct buffer *b = current_buffer;
  if (EQ (BVAR (b, undo_list), Qt))
    return;
  prepare_record ();
  record_point (beg);
  // Typing extends the newest insertion entry instead of adding one.
  lisp_value list = BVAR (b, undo_list);
  if (CONSP (list))
    {
      lisp_value elt = XCAR (list);
      if (CONSP (elt) && FIXNUMP (XCAR (elt)) && FIXNUMP (XCDR (elt))
          && XFIXNUM (XCDR (elt)) == beg)
        {
          XSETCDR (elt, make_fixnum (beg + length));
          return;
        }
    }
  bset_undo_list (b, Fcons (Fcons (make_fixnum (beg), make_fixnum (beg + length)), list));
}

// Push (MARKER . ADJUSTMENT) for every marker inside the text of STRING
// about to be deleted at FROM, so that undo can put it back.
static void
record_marker_adjustments (ptrdiff_t from, ptrdiff_t to)
{
  struct buffer *b = current_buffer;
  for (lisp_marker *m = b->text->markers; m; m = m->next)
    {
      ptrdiff_t charpos = m->charpos;
      if (from <= charpos && charpos <= to)
        {
          ptrdiff_t adjustment = (m->insertion_type ? to - charpos : from - charpos);
          if (adjustment)
            {
              lisp_value marker = make_lisp_vectorlike (m);
              bset_undo_list (b, Fcons (Fcons (marker, make_fixnum (adjustment)),
                                        BVAR (b, undo_list)));
            }
        }
    }
}

void
record_delete (ptrdiff_t beg, lisp_value string, bool record_markers)
{
  struct buffer *b = current_buffer;
  if (EQ (BVAR (b, undo_list), Qt))
    return;
  prepare_record ();
  record_point (beg);
  ptrdiff_t nchars = SCHARS (string);
  lisp_value sbeg = make_fixnum (PT () == beg + nchars ? -beg : beg);
  if (record_markers)
    record_marker_adjustments (beg, beg + nchars);
  bset_undo_list (b, Fcons (Fcons (string, sbeg), BVAR (b, undo_list)));
}

void
record_change (ptrdiff_t beg, ptrdiff_t length)
{
  if (EQ (BVAR (current_buffer, undo_list), Qt))
    return;
  ptrdiff_t beg_byte = CHAR_TO_BYTE (beg), end_byte = CHAR_TO_BYTE (beg + length);
  lisp_value s = buffer_substring_both (beg, beg_byte, beg + length, end_byte);
  record_delete (beg, s, false);
  record_insert (beg, length);
}

void
record_first_change (void)
{
  struct buffer *b = current_buffer;
  if (EQ (BVAR (b, undo_list), Qt))
    return;
  push_first_change (b);
}

void
record_property_change (ptrdiff_t beg, ptrdiff_t length, lisp_value prop, lisp_value value,
                        lisp_value buffer)
{
  struct buffer *b = XBUFFER (buffer);
  if (EQ (BVAR (b, undo_list), Qt))
    return;
  prepare_record ();
  if (BUF_MODIFF (b) <= BUF_SAVE_MODIFF (b))
    push_first_change (b);
  lisp_value entry = Fcons (Qnil, Fcons (prop, Fcons (value, Fcons (make_fixnum (beg),
                                                                     make_fixnum (beg + length)))));
  bset_undo_list (b, Fcons (entry, BVAR (b, undo_list)));
}

DEFUN ("undo-boundary", Fundo_boundary, Sundo_boundary, 0, 0, 0,
       doc: /* Declare a boundary for undo, before the next change.
All the changes between two boundaries are undone as one unit.  */)
  (void)
{
  struct buffer *b = current_buffer;
  lisp_value list = BVAR (b, undo_list);
  if (EQ (list, Qt))
    return Qnil;
  if (!NILP (Fcar (list)))
    {
      if (!NILP (pending_boundary))
        {
          XSETCDR (pending_boundary, list);
          bset_undo_list (b, pending_boundary);
          pending_boundary = Qnil;
        }
      else
        bset_undo_list (b, Fcons (Qnil, list));
    }
  Fset (Qundo_auto__last_boundary_cause, Qexplicit);
  set_point_before_last_command (b, PT ());
  return Qnil;
}

// ---- Truncation ----

// An element's share of the list's size.
static intmax_t
undo_elt_size (lisp_value elt)
{
  intmax_t size = 16;
  if (CONSP (elt))
    {
      size += 16;
      if (STRINGP (XCAR (elt)))
        size += 31 + SCHARS (XCAR (elt));
    }
  return size;
}

// Whether the limit LIMIT (an integer, or anything else for none) is
// below SIZE.
static bool
limit_below (lisp_value limit, intmax_t size)
{
  if (FIXNUMP (limit))
    return XFIXNUM (limit) < size;
  if (BIGNUMP (limit))
    return NILP (Fnatnump (limit));
  return false;
}

static intmax_t
limit_value (lisp_value limit)
{
  return FIXNUMP (limit) ? XFIXNUM (limit) : INTMAX_MAX;
}

void
truncate_undo_list (struct buffer *b, bool in_collection)
{
  specpdl_ref count = inhibit_garbage_collection ();
  record_unwind_current_buffer ();
  set_buffer_internal (b);

  intmax_t size;
  lisp_value prev, next;
  // Walk past the newest group, which always stays, counting its size.
  auto walk_newest_group = [&] {
    size = 0;
    prev = Qnil;
    next = BVAR (b, undo_list);
    if (CONSP (next) && NILP (XCAR (next)))
      {
        size = 16;
        prev = next;
        next = XCDR (next);
      }
    while (CONSP (next) && !NILP (XCAR (next)))
      {
        size += undo_elt_size (XCAR (next));
        prev = next;
        next = XCDR (next);
      }
  };
  walk_newest_group ();

  if (limit_below (Vundo_outer_limit, size) && !NILP (Vundo_outer_limit_function))
    {
      lisp_value buffer = make_lisp_buffer (b);
      if (in_collection)
        {
          // No Lisp may run inside the collector, and its errors must not
          // escape it: the call waits until the collection is over.
          pending_outer_limit_calls = Fcons (Fcons (buffer, make_int (size)),
                                             pending_outer_limit_calls);
          unbind_to (count, Qnil);
          return;
        }
      unbind_to (count, Qnil);
      count = SPECPDL_INDEX ();
      record_unwind_current_buffer ();
      set_buffer_internal (b);
      if (!NILP (call1 (Vundo_outer_limit_function, make_int (size))))
        {
          unbind_to (count, Qnil);
          return;
        }
      // The function may have changed the list: walk it again.
      unbind_to (count, Qnil);
      count = inhibit_garbage_collection ();
      record_unwind_current_buffer ();
      set_buffer_internal (b);
      walk_newest_group ();
    }

  lisp_value last_boundary = CONSP (next) ? prev : Qnil;
  intmax_t limit = limit_value (Vundo_limit), strong = limit_value (Vundo_strong_limit);
  while (CONSP (next))
    {
      lisp_value elt = XCAR (next);
      if (NILP (elt))
        {
          if (size > strong)
            break;
          last_boundary = prev;
          if (size > limit)
            break;
        }
      size += undo_elt_size (elt);
      prev = next;
      next = XCDR (next);
    }
  if (!NILP (next))
    {
      if (CONSP (last_boundary))
        XSETCDR (last_boundary, Qnil);
      else
        bset_undo_list (b, Qnil);
    }
  unbind_to (count, Qnil);
}

void
run_pending_undo_outer_limit_calls (void)
{
  while (CONSP (pending_outer_limit_calls))
    {
      lisp_value call = XCAR (pending_outer_limit_calls);
      pending_outer_limit_calls = XCDR (pending_outer_limit_calls);
      lisp_value buffer = XCAR (call);
      if (!BUFFER_LIVE_P (XBUFFER (buffer)) || NILP (Vundo_outer_limit_function))
        continue;
      // The group is judged again as it is now; the function is called
      // only when it is still too large.
      truncate_undo_list (XBUFFER (buffer), false);
    }
}

void
syms_of_undo (void)
{
  pending_boundary = Qnil;
  pending_outer_limit_calls = Qnil;
  staticpro (&pending_boundary);
  staticpro (&pending_outer_limit_calls);

  DEFSYM (Qundo_auto__last_boundary_cause, "undo-auto--last-boundary-cause");
  DEFSYM (Qexplicit, "explicit");

  DEFVAR_LISP ("undo-limit", Vundo_limit,
               doc: /* Keep no more undo information once it exceeds this size.
This limit is applied when garbage collection happens.  */);
  Vundo_limit = make_fixnum (160000);
  DEFVAR_LISP ("undo-strong-limit", Vundo_strong_limit,
               doc: /* Don't keep more than this much size of undo information.  */);
  Vundo_strong_limit = make_fixnum (240000);
  DEFVAR_LISP ("undo-outer-limit", Vundo_outer_limit,
               doc: /* Outer limit on size of undo information for one command.  */);
  Vundo_outer_limit = make_fixnum (24000000);
  DEFVAR_LISP ("undo-outer-limit-function", Vundo_outer_limit_function,
               doc: /* Function to call when an undo list exceeds `undo-outer-limit'.  */);
  Vundo_outer_limit_function = Qnil;
  DEFVAR_BOOL ("undo-inhibit-record-point", undo_inhibit_record_point,
               doc: /* Non-nil means do not record `point' in `buffer-undo-list'.  */);
  undo_inhibit_record_point = false;

  defsubr (&Sundo_boundary);
}
