// The buffer record, per-buffer variables, local-variable resetting, and
// the start-up of buffers.  Lifecycle is in buffer_life.cpp, switching,
// text swapping and multibyte conversion in buffer_switch.cpp, overlays in
// buffer_overlay.cpp; this file's syms_of_buffer registers the primitives
// of all four.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "buffers/buffer.h"
#include "buffers/casetab.h"
#include "characters/category.h"
#include "searching/syntax.h"
#include "lisp_objects/data_locals.h"
#include "buffers/buffer_internal.h"
#include "buffers/textprop.h"
#include "redisplay_output/redisplay.h"
#include "frames_windows/window.h"
#include "buffers/overlay.h"
#include "characters/character.h"
#include "lisp_library/fns.h"

// ---- State ----

buffer buffer_defaults;
buffer buffer_local_flags;
buffer buffer_local_symbols;
uint8_t buffer_permanent_local_flags[MAX_PER_BUFFER_VARS];
int last_per_buffer_idx;

lisp_value Vbuffer_alist;
lisp_value Vprin1_to_string_buffer;
lisp_value QSFundamental;
lisp_value last_overlay_modification_hooks;

static std::vector<struct buffer *> base_buffers;

const std::vector<struct buffer *> &
live_base_buffers (void)
{
  return base_buffers;
}

void
note_live_base_buffer (struct buffer *b)
{
  base_buffers.push_back (b);
}

void
forget_live_base_buffer (struct buffer *b)
{
  auto at = std::find (base_buffers.begin (), base_buffers.end (), b);
  if (at != base_buffers.end ())
    base_buffers.erase (at);
}

// The buffers of a dump come back without their places in the list of
// live base buffers, whose marker chains the collector cleans of dead
// markers: left out, a dead marker would stay linked after it is freed.
static void
note_dumped_base_buffers (void)
{
  for (lisp_value tail = Vbuffer_alist; CONSP (tail); tail = XCDR (tail))
    {
      struct buffer *b = XBUFFER (XCDR (XCAR (tail)));
      if (BUFFER_LIVE_P (b) && !b->base_buffer
          && std::find (base_buffers.begin (), base_buffers.end (), b) == base_buffers.end ())
        base_buffers.push_back (b);
    }
}

void
temp_set_point_both (struct buffer *b, ptrdiff_t charpos, ptrdiff_t bytepos)
{
  b->pt = charpos;
  b->pt_byte = bytepos;
}

void
temp_set_point (struct buffer *b, ptrdiff_t charpos)
{
  temp_set_point_both (b, charpos, buf_charpos_to_bytepos (b, charpos));
}

// ---- The record ----

lisp_value
allocate_buffer (void)
{
  constexpr int words = BUFFER_LISP_SLOTS + BUFFER_REST_WORDS;
  auto *b = reinterpret_cast<struct buffer *> (
    allocate_pseudovector (words, BUFFER_LISP_SLOTS, words, PVEC_BUFFER));
  // Zero words are nil, so every Lisp slot starts nil.
  b->undo_list = Qnil;
  return make_lisp_buffer (b);
}

// Forget B's visited file and display state.
void
reset_buffer (struct buffer *b)
{
  b->filename = Qnil;
  b->file_truename = Qnil;
  b->directory = current_buffer ? current_buffer->directory : Qnil;
  b->modtime.tv_sec = 0;
  b->modtime.tv_nsec = -2;   // unknown
  b->modtime_size = -1;
  b->save_length = make_fixnum (0);
  b->last_window_start = 1;
  b->clip_changed = false;
  b->prevent_redisplay_optimizations_p = true;
  b->long_line_optimizations_p = false;
  b->backed_up = Qnil;
  b->local_minor_modes = Qnil;
  b->auto_save_modified = 0;
  b->auto_save_failure_time = 0;
  b->auto_save_file_name = Qnil;
  b->read_only = Qnil;
  b->overlays = nullptr;
  b->mark_active = Qnil;
  b->point_before_scroll = Qnil;
  b->file_format = Qnil;
  b->auto_save_file_format = Qt;
  b->last_selected_window = Qnil;
  b->display_count = make_fixnum (0);
  b->display_time = Qnil;
  b->enable_multibyte_characters = buffer_defaults.enable_multibyte_characters;
  b->cursor_type = buffer_defaults.cursor_type;
  b->extra_line_spacing = buffer_defaults.extra_line_spacing;
  b->treesit_parser_list = Qnil;
  b->display_error_modiff = 0;
}

// ---- Resetting local variables ----

// Of a permanent-local hook's list VALUE, the elements that survive
// kill-all-local-variables: t and functions marked permanent-local-hook.
static lisp_value
filter_permanent_hook (lisp_value value)
{
  if (!CONSP (value))
    return value;
  list_builder kept;
  for (lisp_value tail = value; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value elt = XCAR (tail);
      lisp_value fn = (SYMBOL_WITH_POS_P (elt) && symbols_with_pos_enabled
                       ? XSYMBOL_WITH_POS (elt)->sym : elt);
      bool keep = EQ (elt, Qt)
                  || (BARE_SYMBOL_P (fn) && !NILP (Fget (fn, Qpermanent_local_hook)));
      if (keep)
        kept.append (elt);
    }
  return kept.head;
}

void
reset_buffer_local_variables (struct buffer *b, int mode)
{
  b->major_mode = Qfundamental_mode;
  b->keymap = Qnil;
  b->mode_name = QSFundamental;
  set_buffer_standard_case_tables (b);
  b->invisibility_spec = Qt;

  lisp_value buffer = make_lisp_buffer (b);
  if (mode == 1)
    {
      // No binding may stay loaded from an alist that is dropped.
      for (lisp_value tail = b->local_var_alist; CONSP (tail); tail = XCDR (tail))
        {
          lisp_symbol *s = indirect_variable (XSYMBOL (XCAR (XCAR (tail))));
          if (s->redirect == SYMBOL_LOCALIZED && EQ (s->val.blv->loaded_buffer, buffer))
            swap_in_global_binding (s);
        }
      b->local_var_alist = Qnil;
    }
  else
    {
      list_builder kept;
      for (lisp_value tail = b->local_var_alist; CONSP (tail); tail = XCDR (tail))
        {
          lisp_value elt = XCAR (tail);
          lisp_value sym = XCAR (elt);
          lisp_value prop = Fget (sym, Qpermanent_local);
          lisp_symbol *s = indirect_variable (XSYMBOL (sym));
          // Watchers hear of every local binding being reset, kept or not.
          if (s->trapped_write == SYMBOL_TRAPPED_WRITE)
            notify_variable_watchers (sym, Qnil, Qmakunbound, Fcurrent_buffer ());
          if (s->redirect == SYMBOL_LOCALIZED && EQ (s->val.blv->loaded_buffer, buffer))
            swap_in_global_binding (s);
          if (mode != 0 || NILP (prop))
            continue;
          if (EQ (prop, Qpermanent_local_hook))
            {
              lisp_value filtered = filter_permanent_hook (XCDR (elt));
              if (indirect_variable (XSYMBOL (sym))->trapped_write == SYMBOL_TRAPPED_WRITE)
                notify_variable_watchers (sym, filtered, Qmakunbound, Fcurrent_buffer ());
              XSETCDR (elt, filtered);
            }
          kept.append (elt);
        }
      lisp_value old = b->local_var_alist;
      b->local_var_alist = kept.head;
      // A watcher may have loaded a binding again from the old alist.
      for (lisp_value tail = old; CONSP (tail); tail = XCDR (tail))
        {
          lisp_symbol *s = indirect_variable (XSYMBOL (XCAR (XCAR (tail))));
          if (s->redirect == SYMBOL_LOCALIZED && EQ (s->val.blv->loaded_buffer, buffer))
            swap_in_global_binding (s);
        }
    }

  for (int i = 0; i < last_per_buffer_idx; i++)
    if (mode != 0 || !buffer_permanent_local_flags[i])
      set_per_buffer_value_p (b, i, false);

  for (int offset = PER_BUFFER_FIRST_OFFSET; offset <= PER_BUFFER_LAST_OFFSET;
       offset += sizeof (lisp_value))
    {
      int idx = per_buffer_idx (offset);
      if (idx > 0 && (mode != 0 || !buffer_permanent_local_flags[idx]))
        *per_buffer_slot (b, offset) = per_buffer_default (offset);
    }
}

// ---- Per-buffer slot forwarding ----

lisp_value
buffer_slot_fwd_value (const lisp_fwd *fwd)
{
  struct buffer *b = current_buffer ? current_buffer : &buffer_defaults;
  return per_buffer_value (b, fwd->u.buf.offset);
}

// Whether A <= B for two numbers.
static bool
number_le (lisp_value a, lisp_value b)
{
  if (FIXNUMP (a) && FIXNUMP (b))
    return XFIXNUM (a) <= XFIXNUM (b);
  auto as_double = [] (lisp_value x)
  {
    return (FIXNUMP (x) ? double (XFIXNUM (x))
            : FLOATP (x) ? XFLOAT_DATA (x) : mpz_get_d (XBIGNUM (x)->value));
  };
  return as_double (a) <= as_double (b);
}

// Signal unless NEWVAL suits the slot that FWD describes; nil always does.
static void
check_buffer_slot_value (const lisp_fwd *fwd, lisp_value newval)
{
  lisp_value predicate = fwd->u.buf.predicate;
  if (NILP (newval) || NILP (predicate))
    return;
  lisp_value choice = Fget (predicate, Qchoice);
  if (CONSP (choice))
    {
      for (lisp_value tail = choice; CONSP (tail); tail = XCDR (tail))
        if (EQ (XCAR (tail), newval))
          return;
      wrong_choice (choice, newval);
    }
  lisp_value range = Fget (predicate, Qrange);
  if (CONSP (range))
    {
      lisp_value min = XCAR (range), max = XCDR (range);
      if (!NUMBERP (newval) || !number_le (min, newval) || !number_le (newval, max))
        wrong_range (min, max, newval);
      return;
    }
  if (!NILP (indirect_function (predicate)) && NILP (call1 (predicate, newval)))
    wrong_type_argument (predicate, newval);
}

void
store_buffer_slot_fwd (const lisp_fwd *fwd, lisp_value newval, struct buffer *buf)
{
  check_buffer_slot_value (fwd, newval);
  if (!buf)
    buf = current_buffer;
  *per_buffer_slot (buf, fwd->u.buf.offset) = newval;
}

lisp_value
buffer_slot_default (const lisp_fwd *fwd)
{
  int offset = fwd->u.buf.offset;
  return per_buffer_idx (offset) != 0 ? per_buffer_default (offset) : buffer_slot_fwd_value (fwd);
}

void
set_buffer_slot_default (const lisp_fwd *fwd, lisp_value value)
{
  // A default reaches every buffer without a value of its own: it must
  // pass the same check as a value set in one buffer.
  check_buffer_slot_value (fwd, value);
  int offset = fwd->u.buf.offset;
  *per_buffer_slot (&buffer_defaults, offset) = value;
  int idx = per_buffer_idx (offset);
  if (idx <= 0)
    return;
  for (lisp_value tail = Vbuffer_alist; CONSP (tail); tail = XCDR (tail))
    {
      struct buffer *b = XBUFFER (XCDR (XCAR (tail)));
      if (BUFFER_LIVE_P (b) && !per_buffer_value_p (b, idx))
        *per_buffer_slot (b, offset) = value;
    }
}

// Assign NEWVAL to the per-buffer variable SYMBOL in WHERE (a buffer, or
// nil for the current one).  A plain assignment makes the variable local
// there, unless a `let' of it is active for that buffer: then it sets the
// default.
void
set_buffer_slot_internal (lisp_value symbol, const lisp_fwd *fwd, lisp_value newval,
                          lisp_value where, set_internal_bind bindflag)
{
  if (BASE_EQ (newval, Qunbound))
    error ("Built-in variables may not be unbound");
  struct buffer *b = BUFFERP (where) ? XBUFFER (where) : current_buffer;
  int idx = per_buffer_idx (fwd->u.buf.offset);
  if (bindflag == SET_INTERNAL_SET && idx > 0 && !per_buffer_value_p (b, idx))
    {
      if (let_shadows_buffer_binding_p (XSYMBOL (symbol)))
        set_buffer_slot_default (fwd, newval);
      else
        set_per_buffer_value_p (b, idx, true);
    }
  store_buffer_slot_fwd (fwd, newval, b);
}

bool
per_buffer_let_binds_local_p (const lisp_fwd *fwd)
{
  int idx = per_buffer_idx (fwd->u.buf.offset);
  return idx == -1 || (idx > 0 && per_buffer_value_p (current_buffer, idx));
}

bool
buffer_local_binding_alive_p (lisp_value symbol, lisp_value where)
{
  if (!BUFFERP (where) || !BUFFER_LIVE_P (XBUFFER (where)))
    return false;
  lisp_symbol *s = indirect_variable (XSYMBOL (symbol));
  if (s->redirect == SYMBOL_FORWARDED && s->val.fwd->type == fwd_buffer_slot)
    {
      int idx = per_buffer_idx (s->val.fwd->u.buf.offset);
      return idx == -1 || (idx > 0 && per_buffer_value_p (XBUFFER (where), idx));
    }
  for (lisp_value tail = XBUFFER (where)->local_var_alist; CONSP (tail); tail = XCDR (tail))
    if (EQ (XCAR (XCAR (tail)), symbol))
      return true;
  return false;
}

// ---- Looking variables up in a buffer ----

lisp_value
buffer_local_value (lisp_value variable, lisp_value buffer)
{
  CHECK_SYMBOL (variable);
  CHECK_BUFFER (buffer);
  struct buffer *b = XBUFFER (buffer);
  lisp_symbol *sym = indirect_variable (XSYMBOL (variable));
  switch (sym->redirect)
    {
    case SYMBOL_PLAINVAL:
      return sym->val.value;
    case SYMBOL_LOCALIZED:
      {
        lisp_value var = make_lisp_symbol (sym);
        for (lisp_value tail = b->local_var_alist; CONSP (tail); tail = XCDR (tail))
          if (EQ (XCAR (XCAR (tail)), var))
            {
              buffer_local_binding *blv = sym->val.blv;
              if (blv->forward)
                XSETCDR (blv->loaded_cell, do_symval_forwarding (blv->forward));
              return XCDR (XCAR (tail));
            }
        lisp_value value = default_value (var);
        if (BASE_EQ (value, Qunbound))
          xsignal1 (Qvoid_variable, var);
        return value;
      }
    case SYMBOL_FORWARDED:
      if (sym->val.fwd->type == fwd_buffer_slot)
        return per_buffer_value (b, sym->val.fwd->u.buf.offset);
      return default_value (make_lisp_symbol (sym));
    default:
      tolva_abort ();
    }
}

DEFUN ("buffer-local-value", Fbuffer_local_value, Sbuffer_local_value, 2, 2, 0,
       doc: /* Return the value of VARIABLE in BUFFER.
If VARIABLE does not have a buffer-local binding in BUFFER, the value
is the default binding of the variable.  */)
  (lisp_value variable, lisp_value buffer)
{
  lisp_value value = buffer_local_value (variable, buffer);
  if (BASE_EQ (value, Qunbound))
    xsignal1 (Qvoid_variable, variable);
  return value;
}

// The buffer a primitive's optional BUFFER argument names.
static struct buffer *
decode_buffer (lisp_value buffer)
{
  if (NILP (buffer))
    return current_buffer;
  CHECK_BUFFER (buffer);
  return XBUFFER (buffer);
}

DEFUN ("buffer-local-variables", Fbuffer_local_variables, Sbuffer_local_variables, 0, 1, 0,
       doc: /* Return an alist of variables that are buffer-local in BUFFER.
Most elements look like (SYMBOL . VALUE), describing one variable.
For a symbol that is locally unbound, just the symbol appears in the value.
No argument or nil as argument means use current buffer as BUFFER.  */)
  (lisp_value buffer)
{
  struct buffer *b = decode_buffer (buffer);
  lisp_value result = Qnil;
  auto push = [&result] (lisp_value sym, lisp_value value)
  {
    result = Fcons (BASE_EQ (value, Qunbound) ? sym : Fcons (sym, value), result);
  };

  for (lisp_value tail = b->local_var_alist; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value elt = XCAR (tail);
      lisp_value sym = XCAR (elt);
      push (sym, b == current_buffer ? find_symbol_value (sym) : XCDR (elt));
    }

  for (int offset = PER_BUFFER_FIRST_OFFSET; offset <= PER_BUFFER_LAST_OFFSET;
       offset += sizeof (lisp_value))
    {
      int idx = per_buffer_idx (offset);
      lisp_value sym = per_buffer_symbol (offset);
      if ((idx == -1 || (idx > 0 && per_buffer_value_p (b, idx))) && SYMBOLP (sym)
          && !NILP (sym))
        push (sym, per_buffer_value (b, offset));
    }

  push (Qbuffer_undo_list, b->undo_list);
  return result;
}

DEFUN ("kill-all-local-variables", Fkill_all_local_variables,
       Skill_all_local_variables, 0, 1, 0,
       doc: /* Switch to Fundamental mode by killing current buffer's local variables.
Most local variable bindings are eliminated so that the default values
become effective once more.  Variables whose `permanent-local' property
is non-nil survive, unless KILL-PERMANENT is non-nil.  The hook
`change-major-mode-hook' runs first.  */)
  (lisp_value kill_permanent)
{
  run_hook (Qchange_major_mode_hook);
  reset_buffer_local_variables (current_buffer, NILP (kill_permanent) ? 0 : 2);
  bset_update_mode_line (current_buffer);
  return Qnil;
}

void
run_buffer_list_update_hook (struct buffer *b)
{
  if (!NILP (Vrun_hooks) && !b->inhibit_buffer_hooks)
    run_hook (Qbuffer_list_update_hook);
}

// ---- Text storage ----

// Bytes of B's storage: text, gap and the trailing NUL.
static ptrdiff_t
text_storage_bytes (const struct buffer *b)
{
  return b->text->z_byte - BEG_BYTE + b->text->gap_size + 1;
}

// Storage of TEXT_MAPPING_MIN bytes or more is a mapping of its own, grown
// by the kernel: in place when the addresses after it are free, otherwise
// by moving its pages, never by copying its bytes.  A block of the heap
// would be copied whenever something sits behind it, which makes a buffer
// grown by many insertions cost time quadratic in its size.  Which kind a
// storage is follows from its size alone (text, gap and the NUL byte).
constexpr ptrdiff_t TEXT_MAPPING_MIN = ptrdiff_t (1) << 20;

static unsigned char *
map_text_storage (ptrdiff_t size)
{
  void *p = mmap (nullptr, size_t (size), PROT_READ | PROT_WRITE,
                  MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED)
    buffer_memory_full (size);
#ifdef MADV_HUGEPAGE
  // The whole mapping, so that it stays one mapping that mremap can grow.
  madvise (p, size_t (size), MADV_HUGEPAGE);
#endif
  return static_cast<unsigned char *> (p);
}

static void
free_text_storage (unsigned char *p, ptrdiff_t size)
{
  if (size >= TEXT_MAPPING_MIN)
    munmap (p, size_t (size));
  else
    xfree (p);
}

void
enlarge_buffer_text (struct buffer *b, ptrdiff_t delta)
{
  ptrdiff_t old_size = text_storage_bytes (b);
  ptrdiff_t new_size = old_size + delta;
  unsigned char *old = b->text->beg;
  unsigned char *p;
  bool old_mapped = old_size >= TEXT_MAPPING_MIN;
  bool new_mapped = new_size >= TEXT_MAPPING_MIN;
  if (pdumper_object_p (old) || old_mapped != new_mapped)
    {
      // Storage in the dump image is never resized in place; a change of
      // kind copies once.
      p = (new_mapped ? map_text_storage (new_size)
           : static_cast<unsigned char *> (xmalloc (new_size)));
      memcpy (p, old, std::min (old_size, new_size));
      if (!pdumper_object_p (old))
        free_text_storage (old, old_size);
    }
  else if (new_mapped)
    {
      void *q = mremap (old, size_t (old_size), size_t (new_size), MREMAP_MAYMOVE);
      if (q == MAP_FAILED)
        buffer_memory_full (new_size);
      p = static_cast<unsigned char *> (q);
    }
  else
    p = static_cast<unsigned char *> (xrealloc (old, new_size));
  b->text->beg = p;
}

void
free_buffer_text (struct buffer *b)
{
  if (!pdumper_object_p (b->own_text.beg))
    free_text_storage (b->own_text.beg,
                       b->own_text.z_byte - BEG_BYTE + b->own_text.gap_size + 1);
  b->own_text.beg = nullptr;
}

// ---- For the collector ----

void
mark_buffer (struct buffer *b, void (*visit) (lisp_value),
             void (*visit_intervals) (struct interval *))
{
  visit (b->undo_list);
  // Overlays are reached only through their buffer's tree.
  mark_overlays (b->overlays, visit);
  if (b->base_buffer)
    visit (make_lisp_buffer (b->base_buffer));
  else if (b->own_text.intervals)
    visit_intervals (b->own_text.intervals);
}

void
mark_buffer_roots (void (*visit) (lisp_value))
{
  for (struct buffer *b : { &buffer_defaults, &buffer_local_symbols })
    {
      for (int offset = PER_BUFFER_FIRST_OFFSET; offset <= PER_BUFFER_LAST_OFFSET;
           offset += sizeof (lisp_value))
        visit (per_buffer_value (b, offset));
      visit (b->undo_list);
    }
}

// ---- Start-up ----

// The local-flag indices of the slots that hold per-buffer variables: -1
// always local, 1 and up may be local.  Slots not listed hold no variable.
struct slot_index
{
  int offset;
  int idx;
};

#define SLOT(field, idx) { PER_BUFFER_VAR_OFFSET (field), idx }
static const slot_index slot_indices[] = {
  SLOT (filename, -1), SLOT (directory, -1), SLOT (backed_up, -1),
  SLOT (save_length, -1), SLOT (auto_save_file_name, -1), SLOT (read_only, -1),
  SLOT (major_mode, -1), SLOT (local_minor_modes, -1), SLOT (mode_name, -1),
  SLOT (mark_active, -1), SLOT (enable_multibyte_characters, -1),
  SLOT (file_format, -1), SLOT (auto_save_file_format, -1),
  SLOT (point_before_scroll, -1), SLOT (file_truename, -1),
  SLOT (invisibility_spec, -1), SLOT (display_count, -1), SLOT (display_time, -1),
  SLOT (undo_list, -1),

  SLOT (mode_line_format, 1), SLOT (abbrev_mode, 2), SLOT (overwrite_mode, 3),
  SLOT (auto_fill_function, 4), SLOT (selective_display, 5),
  SLOT (selective_display_ellipses, 6), SLOT (tab_width, 7), SLOT (truncate_lines, 8),
  SLOT (word_wrap, 9), SLOT (ctl_arrow, 10), SLOT (fill_column, 11),
  SLOT (left_margin, 12), SLOT (abbrev_table, 13), SLOT (display_table, 14),
  SLOT (syntax_table, 15), SLOT (cache_long_scans, 16), SLOT (category_table, 17),
  SLOT (bidi_display_reordering, 18), SLOT (bidi_paragraph_direction, 19),
  SLOT (bidi_paragraph_separate_re, 20), SLOT (bidi_paragraph_start_re, 21),
  SLOT (buffer_file_coding_system, 22), SLOT (left_margin_cols, 23),
  SLOT (right_margin_cols, 24), SLOT (left_fringe_width, 25),
  SLOT (right_fringe_width, 26), SLOT (fringes_outside_margins, 27),
  SLOT (scroll_bar_width, 28), SLOT (scroll_bar_height, 29),
  SLOT (vertical_scroll_bar_type, 30), SLOT (horizontal_scroll_bar_type, 31),
  SLOT (indicate_empty_lines, 32), SLOT (indicate_buffer_boundaries, 33),
  SLOT (fringe_indicator_alist, 34), SLOT (fringe_cursor_alist, 35),
  SLOT (scroll_up_aggressively, 36), SLOT (scroll_down_aggressively, 37),
  SLOT (header_line_format, 38), SLOT (tab_line_format, 39), SLOT (cursor_type, 40),
  SLOT (extra_line_spacing, 41), SLOT (treesit_parser_list, 42),
  SLOT (text_conversion_style, 43), SLOT (cursor_in_non_selected_windows, 44),
};
#undef SLOT

// Indices whose local values survive kill-all-local-variables.
constexpr int TRUNCATE_LINES_IDX = 8;
constexpr int BUFFER_FILE_CODING_SYSTEM_IDX = 22;
constexpr int PER_BUFFER_INDICES = 45;

// Give the pseudo buffer B its own empty text and a buffer's header.
static void
init_pseudo_buffer_record (struct buffer *b)
{
  b->header.size = pseudovector_header (PVEC_BUFFER, BUFFER_LISP_SLOTS, BUFFER_REST_WORDS);
  b->text = &b->own_text;
  b->indirections = 0;
  b->window_count = 0;
  b->own_text.intervals = nullptr;
}

static lisp_value get_byte_from_buffer (lisp_value position);

// The native parts of the two static buffer records, which a dump does
// not carry (their Lisp slots it restores as roots).
static void
init_pseudo_buffer_records (void)
{
  init_pseudo_buffer_record (&buffer_defaults);
  init_pseudo_buffer_record (&buffer_local_symbols);
  get_byte_from_buffer_hook = get_byte_from_buffer;
}

static void
init_pseudo_buffer (struct buffer *b, const char *name)
{
  init_pseudo_buffer_record (b);
  b->name = name ? build_pure_c_string (name) : Qnil;
}

void
init_buffer_once (void)
{
  staticpro (&Vbuffer_alist);
  staticpro (&Vprin1_to_string_buffer);
  staticpro (&QSFundamental);
  staticpro (&last_overlay_modification_hooks);

  memset (buffer_permanent_local_flags, 0, sizeof buffer_permanent_local_flags);
  for (int offset = PER_BUFFER_FIRST_OFFSET; offset <= PER_BUFFER_LAST_OFFSET;
       offset += sizeof (lisp_value))
    *per_buffer_slot (&buffer_local_flags, offset) = Qnil;
  buffer_local_flags.undo_list = Qnil;
  for (const slot_index &s : slot_indices)
    *per_buffer_slot (&buffer_local_flags, s.offset) = make_fixnum (s.idx);
  buffer_permanent_local_flags[TRUNCATE_LINES_IDX] = 1;
  buffer_permanent_local_flags[BUFFER_FILE_CODING_SYSTEM_IDX] = 1;
  last_per_buffer_idx = PER_BUFFER_INDICES;
  pdumper_remember_scalar_impl (&buffer_local_flags, sizeof buffer_local_flags);
  pdumper_remember_scalar_impl (buffer_permanent_local_flags,
                                sizeof buffer_permanent_local_flags);
  pdumper_remember_scalar_impl (&last_per_buffer_idx, sizeof last_per_buffer_idx);
  pdumper_do_now_and_after_load_impl (init_pseudo_buffer_records);
  pdumper_do_now_and_after_late_load_impl (note_dumped_base_buffers);

  // The defaults of the variables that may be local.
  struct buffer *d = &buffer_defaults;
  init_pseudo_buffer (d, " *buffer-defaults*");
  init_pseudo_buffer (&buffer_local_symbols, " *buffer-local-symbols*");
  reset_buffer (d);
  reset_buffer_local_variables (d, 1);
  reset_buffer (&buffer_local_symbols);
  reset_buffer_local_variables (&buffer_local_symbols, 1);
  for (int offset = PER_BUFFER_FIRST_OFFSET; offset <= PER_BUFFER_LAST_OFFSET;
       offset += sizeof (lisp_value))
    *per_buffer_slot (&buffer_local_symbols, offset) = Qnil;
  buffer_local_symbols.undo_list = Qnil;
  buffer_local_symbols.name = build_pure_c_string (" *buffer-local-symbols*");

  d->mode_line_format = build_pure_c_string ("%-");
  d->header_line_format = Qnil;
  d->tab_line_format = Qnil;
  d->abbrev_mode = Qnil;
  d->overwrite_mode = Qnil;
  d->auto_fill_function = Qnil;
  d->selective_display = Qnil;
  d->selective_display_ellipses = Qt;
  d->abbrev_table = Qnil;
  d->display_table = Qnil;
  d->undo_list = Qnil;
  d->mark_active = Qnil;
  d->file_format = Qnil;
  d->auto_save_file_format = Qt;
  d->overlays = nullptr;
  d->tab_width = make_fixnum (8);
  d->truncate_lines = Qnil;
  d->word_wrap = Qnil;
  d->ctl_arrow = Qt;
  d->bidi_display_reordering = Qt;
  d->bidi_paragraph_direction = Qnil;
  d->bidi_paragraph_start_re = Qnil;
  d->bidi_paragraph_separate_re = Qnil;
  d->cursor_type = Qt;
  d->extra_line_spacing = Qnil;
  d->cursor_in_non_selected_windows = Qt;
  d->fill_column = make_fixnum (70);
  d->left_margin = make_fixnum (0);
  d->cache_long_scans = Qt;
  d->buffer_file_coding_system = Qnil;
  d->left_margin_cols = make_fixnum (0);
  d->right_margin_cols = make_fixnum (0);
  d->left_fringe_width = Qnil;
  d->right_fringe_width = Qnil;
  d->fringes_outside_margins = Qnil;
  d->scroll_bar_width = Qnil;
  d->scroll_bar_height = Qnil;
  d->vertical_scroll_bar_type = Qt;
  d->horizontal_scroll_bar_type = Qt;
  d->indicate_empty_lines = Qnil;
  d->indicate_buffer_boundaries = Qnil;
  d->fringe_indicator_alist = Qnil;
  d->fringe_cursor_alist = Qnil;
  d->scroll_up_aggressively = Qnil;
  d->scroll_down_aggressively = Qnil;
  d->treesit_parser_list = Qnil;
  d->text_conversion_style = Qnil;
  d->enable_multibyte_characters = Qt;
  buffer_local_symbols.enable_multibyte_characters = d->enable_multibyte_characters;
  buffer_local_symbols.cursor_type = d->cursor_type;
  buffer_local_symbols.extra_line_spacing = d->extra_line_spacing;

  // The standard category and syntax tables are defaults that new
  // buffers copy.
  init_category_once ();
  init_syntax_once ();

  Vbuffer_alist = Qnil;
  current_buffer = nullptr;
  pdumper_remember_lv_ptr_raw_impl (&current_buffer, Lisp_Vectorlike);

  QSFundamental = build_pure_c_string ("Fundamental");
  d->major_mode = Qfundamental_mode;
  d->mode_name = QSFundamental;
  Fput (Qkill_buffer_hook, Qpermanent_local, Qt);

  last_overlay_modification_hooks = make_vector (10, Qnil);

  // The printer's hidden work buffer is never listed.
  Vprin1_to_string_buffer = Fget_buffer_create (build_pure_c_string (" prin1"), Qt);
  Vbuffer_alist = Qnil;

  Fset_buffer (Fget_buffer_create (build_pure_c_string ("*scratch*"), Qnil));
}

void
init_buffer (void)
{
  Fset_buffer (Fget_buffer_create (build_string ("*scratch*"), Qnil));
  if (NILP (buffer_defaults.enable_multibyte_characters))
    Fset_buffer_multibyte (Qnil);

  char *cwd = getcwd (nullptr, 0);
  if (!cwd)
    {
      fprintf (stderr, "Error getting directory: %s\n", strerror (errno));
      current_buffer->directory = Qnil;
      return;
    }
  size_t len = strlen (cwd);
  bool slash = len > 0 && cwd[len - 1] == '/';
  lisp_value dir = make_unibyte_string (cwd, len);
  if (!slash)
    {
      lisp_value parts[] = { dir, build_unibyte_string ("/") };
      dir = Fconcat (2, parts);
    }
  free (cwd);
  current_buffer->directory = dir;
}

// ---- Bytes of the current buffer for get-byte ----

// The byte at POSITION (nil: point) of the current buffer: in multibyte
// text the character there must be ASCII or a raw byte.
static lisp_value
get_byte_from_buffer (lisp_value position)
{
  ptrdiff_t pos = NILP (position) ? PT () : fix_position (position);
  if (pos < BEGV () || pos >= ZV ())
    args_out_of_range_3 (position, make_fixnum (BEGV ()), make_fixnum (ZV ()));
  unsigned char *p = BYTE_POS_ADDR (CHAR_TO_BYTE (pos));
  if (NILP (current_buffer->enable_multibyte_characters))
    return make_fixnum (*p);
  int c = STRING_CHAR (p);
  return char_byte_value (c);
}

// ---- Registration ----

static void
defvar_per_buffer (lisp_fwd *fwd, const char *name, int offset, lisp_value predicate)
{
  fwd->type = fwd_buffer_slot;
  fwd->u.buf.offset = offset;
  fwd->u.buf.predicate = predicate;
  lisp_value sym = intern_c_string (name);
  lisp_symbol *s = XBARE_SYMBOL (sym);
  s->declared_special = true;
  s->redirect = SYMBOL_FORWARDED;
  s->val.fwd = fwd;
  *per_buffer_slot (&buffer_local_symbols, offset) = sym;
  if (per_buffer_idx (offset) == 0)
    {
      // A per-buffer variable in a slot that has no index is a build error.
      fprintf (stderr, "tolva: per-buffer variable %s has no local-flag index\n", name);
      tolva_abort ();
    }
}

#define DEFVAR_PER_BUFFER(lname, field, predicate, doc)                       \
  do {                                                                        \
    static lisp_fwd o_fwd;                                                    \
    defvar_per_buffer (&o_fwd, lname, PER_BUFFER_VAR_OFFSET (field), predicate); \
  } while (false)

static void
register_per_buffer_variables (void)
{
  DEFVAR_PER_BUFFER ("tab-line-format", tab_line_format, Qnil,
                     doc: /* Analogous to `mode-line-format', but controls the tab line.  */);
  DEFVAR_PER_BUFFER ("header-line-format", header_line_format, Qnil,
                     doc: /* Analogous to `mode-line-format', but controls the header line.  */);
  DEFVAR_PER_BUFFER ("mode-line-format", mode_line_format, Qnil,
                     doc: /* Template for displaying mode line for a window's buffer.  */);
  DEFVAR_PER_BUFFER ("major-mode", major_mode, Qsymbolp,
                     doc: /* Symbol for current buffer's major mode.  */);
  DEFVAR_PER_BUFFER ("local-minor-modes", local_minor_modes, Qnil,
                     doc: /* Minor modes currently active in the current buffer.  */);
  DEFVAR_PER_BUFFER ("mode-name", mode_name, Qnil,
                     doc: /* Pretty name of current buffer's major mode.  */);
  DEFVAR_PER_BUFFER ("local-abbrev-table", abbrev_table, Qnil,
                     doc: /* Local (mode-specific) abbrev table of current buffer.  */);
  DEFVAR_PER_BUFFER ("abbrev-mode", abbrev_mode, Qnil,
                     doc: /* Non-nil if Abbrev mode is enabled.  */);
  DEFVAR_PER_BUFFER ("fill-column", fill_column, Qintegerp,
                     doc: /* Column beyond which automatic line-wrapping should happen.  */);
  DEFVAR_PER_BUFFER ("left-margin", left_margin, Qintegerp,
                     doc: /* Column for the default `indent-line-function' to indent to.  */);
  DEFVAR_PER_BUFFER ("tab-width", tab_width, Qintegerp,
                     doc: /* Distance between tab stops (for display of tab characters), in columns.  */);
  DEFVAR_PER_BUFFER ("ctl-arrow", ctl_arrow, Qnil,
                     doc: /* Non-nil means display control chars with uparrow `^'.  */);
  DEFVAR_PER_BUFFER ("enable-multibyte-characters", enable_multibyte_characters, Qnil,
                     doc: /* Non-nil means the buffer contents are regarded as multi-byte characters.
Changing its value directly is not allowed; use `set-buffer-multibyte'.  */);
  DEFVAR_PER_BUFFER ("buffer-file-coding-system", buffer_file_coding_system, Qnil,
                     doc: /* Coding system to be used for encoding the buffer contents on saving.  */);
  DEFVAR_PER_BUFFER ("bidi-display-reordering", bidi_display_reordering, Qnil,
                     doc: /* Non-nil means reorder bidirectional text for display.  */);
  DEFVAR_PER_BUFFER ("bidi-paragraph-start-re", bidi_paragraph_start_re, Qnil,
                     doc: /* If non-nil, a regexp matching a line that starts OR separates paragraphs.  */);
  DEFVAR_PER_BUFFER ("bidi-paragraph-separate-re", bidi_paragraph_separate_re, Qnil,
                     doc: /* If non-nil, a regexp matching a line that separates paragraphs.  */);
  DEFVAR_PER_BUFFER ("bidi-paragraph-direction", bidi_paragraph_direction, Qnil,
                     doc: /* If non-nil, forces directionality of text paragraphs in the buffer.  */);
  DEFVAR_PER_BUFFER ("truncate-lines", truncate_lines, Qnil,
                     doc: /* Non-nil means do not display continuation lines.  */);
  DEFVAR_PER_BUFFER ("word-wrap", word_wrap, Qnil,
                     doc: /* Non-nil means to use word-wrapping for continuation lines.  */);
  DEFVAR_PER_BUFFER ("default-directory", directory, Qstringp,
                     doc: /* Name of default directory of current buffer.  */);
  DEFVAR_PER_BUFFER ("auto-fill-function", auto_fill_function, Qnil,
                     doc: /* Function called (if non-nil) to perform auto-fill.  */);
  DEFVAR_PER_BUFFER ("buffer-file-name", filename, Qstringp,
                     doc: /* Name of file visited in current buffer, or nil if not visiting a file.  */);
  DEFVAR_PER_BUFFER ("buffer-file-truename", file_truename, Qstringp,
                     doc: /* Abbreviated truename of file visited in current buffer, or nil if none.  */);
  DEFVAR_PER_BUFFER ("buffer-auto-save-file-name", auto_save_file_name, Qstringp,
                     doc: /* Name of file for auto-saving current buffer.  */);
  DEFVAR_PER_BUFFER ("buffer-read-only", read_only, Qnil,
                     doc: /* Non-nil if this buffer is read-only.  */);
  DEFVAR_PER_BUFFER ("buffer-backed-up", backed_up, Qnil,
                     doc: /* Non-nil if this buffer's file has been backed up.  */);
  DEFVAR_PER_BUFFER ("buffer-saved-size", save_length, Qintegerp,
                     doc: /* Length of current buffer when last read in, saved or auto-saved.  */);
  DEFVAR_PER_BUFFER ("selective-display", selective_display, Qnil,
                     doc: /* Non-nil enables selective display.  */);
  DEFVAR_PER_BUFFER ("selective-display-ellipses", selective_display_ellipses, Qnil,
                     doc: /* Non-nil means display ... on previous line when a line is invisible.  */);
  DEFVAR_PER_BUFFER ("overwrite-mode", overwrite_mode, Qoverwrite_mode,
                     doc: /* Non-nil if self-insertion should replace existing text.  */);
  DEFVAR_PER_BUFFER ("buffer-display-table", display_table, Qnil,
                     doc: /* Display table that controls display of the contents of current buffer.  */);
  DEFVAR_PER_BUFFER ("left-margin-width", left_margin_cols, Qintegerp,
                     doc: /* Width in columns of left marginal area for display of a buffer.  */);
  DEFVAR_PER_BUFFER ("right-margin-width", right_margin_cols, Qintegerp,
                     doc: /* Width in columns of right marginal area for display of a buffer.  */);
  DEFVAR_PER_BUFFER ("left-fringe-width", left_fringe_width, Qintegerp,
                     doc: /* Width of this buffer's left fringe (in pixels).  */);
  DEFVAR_PER_BUFFER ("right-fringe-width", right_fringe_width, Qintegerp,
                     doc: /* Width of this buffer's right fringe (in pixels).  */);
  DEFVAR_PER_BUFFER ("fringes-outside-margins", fringes_outside_margins, Qnil,
                     doc: /* Non-nil means to display fringes outside display margins.  */);
  DEFVAR_PER_BUFFER ("scroll-bar-width", scroll_bar_width, Qintegerp,
                     doc: /* Width of this buffer's vertical scroll bars in pixels.  */);
  DEFVAR_PER_BUFFER ("scroll-bar-height", scroll_bar_height, Qintegerp,
                     doc: /* Height of this buffer's horizontal scroll bars in pixels.  */);
  DEFVAR_PER_BUFFER ("vertical-scroll-bar", vertical_scroll_bar_type, Qvertical_scroll_bar,
                     doc: /* Position of this buffer's vertical scroll bar.  */);
  DEFVAR_PER_BUFFER ("horizontal-scroll-bar", horizontal_scroll_bar_type, Qnil,
                     doc: /* Position of this buffer's horizontal scroll bar.  */);
  DEFVAR_PER_BUFFER ("indicate-empty-lines", indicate_empty_lines, Qnil,
                     doc: /* Visually indicate unused ("empty") screen lines after the buffer end.  */);
  DEFVAR_PER_BUFFER ("indicate-buffer-boundaries", indicate_buffer_boundaries, Qnil,
                     doc: /* Visually indicate buffer boundaries and scrolling.  */);
  DEFVAR_PER_BUFFER ("fringe-indicator-alist", fringe_indicator_alist, Qnil,
                     doc: /* Mapping from logical to physical fringe indicator bitmaps.  */);
  DEFVAR_PER_BUFFER ("fringe-cursor-alist", fringe_cursor_alist, Qnil,
                     doc: /* Mapping from logical to physical fringe cursor bitmaps.  */);
  DEFVAR_PER_BUFFER ("scroll-up-aggressively", scroll_up_aggressively, Qfraction,
                     doc: /* How far to scroll windows upward.  */);
  DEFVAR_PER_BUFFER ("scroll-down-aggressively", scroll_down_aggressively, Qfraction,
                     doc: /* How far to scroll windows downward.  */);
  DEFVAR_PER_BUFFER ("buffer-undo-list", undo_list, Qnil,
                     doc: /* List of undo entries in current buffer; t disables undo.  */);
  DEFVAR_PER_BUFFER ("mark-active", mark_active, Qnil,
                     doc: /* Non-nil means the mark and region are currently active in this buffer.  */);
  DEFVAR_PER_BUFFER ("cache-long-scans", cache_long_scans, Qnil,
                     doc: /* Non-nil means that Tolva should use caches in attempt to speedup buffer scans.  */);
  DEFVAR_PER_BUFFER ("point-before-scroll", point_before_scroll, Qnil,
                     doc: /* Value of point before the last series of scroll operations, or nil.  */);
  DEFVAR_PER_BUFFER ("buffer-file-format", file_format, Qnil,
                     doc: /* List of formats to use when saving this buffer.  */);
  DEFVAR_PER_BUFFER ("buffer-auto-save-file-format", auto_save_file_format, Qnil,
                     doc: /* Format in which to write auto-save files.  */);
  DEFVAR_PER_BUFFER ("buffer-invisibility-spec", invisibility_spec, Qnil,
                     doc: /* Invisibility spec of this buffer.  */);
  DEFVAR_PER_BUFFER ("buffer-display-count", display_count, Qintegerp,
                     doc: /* A number incremented each time this buffer is displayed in a window.  */);
  DEFVAR_PER_BUFFER ("buffer-display-time", display_time, Qnil,
                     doc: /* Time stamp updated each time this buffer is displayed in a window.  */);
  DEFVAR_PER_BUFFER ("cursor-type", cursor_type, Qnil,
                     doc: /* Cursor to use when this buffer is in the selected window.  */);
  DEFVAR_PER_BUFFER ("line-spacing", extra_line_spacing, Qnumberp,
                     doc: /* Additional space to put between lines when displaying a buffer.  */);
  DEFVAR_PER_BUFFER ("cursor-in-non-selected-windows", cursor_in_non_selected_windows, Qnil,
                     doc: /* Non-nil means show a cursor in non-selected windows.  */);
  DEFVAR_PER_BUFFER ("text-conversion-style", text_conversion_style, Qnil,
                     doc: /* How the on-screen keyboard's input method should insert in this buffer.  */);
}

void
syms_of_buffer (void)
{
  DEFSYM (Qbufferp, "bufferp");
  DEFSYM (Qfundamental_mode, "fundamental-mode");
  DEFSYM (Qpermanent_local, "permanent-local");
  DEFSYM (Qpermanent_local_hook, "permanent-local-hook");
  DEFSYM (Qkill_buffer_hook, "kill-buffer-hook");
  DEFSYM (Qchange_major_mode_hook, "change-major-mode-hook");
  DEFSYM (Qbuffer_list_update_hook, "buffer-list-update-hook");
  DEFSYM (Qbuffer_undo_list, "buffer-undo-list");
  DEFSYM (Qchoice, "choice");
  DEFSYM (Qrange, "range");
  DEFSYM (Qoverwrite_mode, "overwrite-mode");
  DEFSYM (Qoverwrite_mode_textual, "overwrite-mode-textual");
  DEFSYM (Qoverwrite_mode_binary, "overwrite-mode-binary");
  DEFSYM (Qvertical_scroll_bar, "vertical-scroll-bar");
  DEFSYM (Qleft, "left");
  DEFSYM (Qright, "right");
  DEFSYM (Qfraction, "fraction");
  DEFSYM (Qenable_multibyte_characters, "enable-multibyte-characters");
  DEFSYM (Qprotected_field, "protected-field");
  DEFSYM (Qdisabled, "disabled");
  DEFSYM (Qerase_buffer, "erase-buffer");
  DEFSYM (Qstringp, "stringp");
  DEFSYM (Qintegerp, "integerp");
  DEFSYM (Qsymbolp, "symbolp");
  DEFSYM (Qnumberp, "numberp");
  DEFSYM (Qapply, "apply");
  DEFSYM (Qset_buffer_multibyte, "set-buffer-multibyte");
  DEFSYM (Qautosaved, "autosaved");
  DEFSYM (Qinhibit_modification_hooks, "inhibit-modification-hooks");
  DEFSYM (Qframe_live_p, "frame-live-p");
  DEFSYM (Qinitial_major_mode, "initial-major-mode");
  DEFSYM (Qmode_class, "mode-class");
  DEFSYM (Qkill_buffer_query_functions, "kill-buffer-query-functions");
  DEFSYM (Qclone_indirect_buffer_hook, "clone-indirect-buffer-hook");

  // Functions and variables of the Lisp library and of other subsystems
  // that the buffer code calls or sets by name when they exist.
  DEFSYM (Qbuffer_save_without_query, "buffer-save-without-query");
  DEFSYM (Qbuffer_file_number, "buffer-file-number");
  DEFSYM (Qbuffer_stale_function, "buffer-stale-function");
  DEFSYM (Qkill_local_variable, "kill-local-variable");
  DEFSYM (Qrename_auto_save_file, "rename-auto-save-file");
  DEFSYM (Quniquify__rename_buffer_advice, "uniquify--rename-buffer-advice");
  DEFSYM (Qget_scratch_buffer_create, "get-scratch-buffer-create");
  DEFSYM (Qkill_buffer__possibly_save, "kill-buffer--possibly-save");
  DEFSYM (Qrecent_auto_save_p, "recent-auto-save-p");
  DEFSYM (Qfile_exists_p, "file-exists-p");
  DEFSYM (Qyes_or_no_p, "yes-or-no-p");
  DEFSYM (Qdelete_auto_save_file_if_necessary, "delete-auto-save-file-if-necessary");
  DEFSYM (Qlock_file, "lock-file");
  DEFSYM (Qunlock_file, "unlock-file");

  init_buffer_once ();
  register_per_buffer_variables ();

  Fput (Qoverwrite_mode, Qchoice,
        list3 (Qnil, Qoverwrite_mode_textual, Qoverwrite_mode_binary));
  Fput (Qvertical_scroll_bar, Qchoice, list4 (Qnil, Qt, Qleft, Qright));
  Fput (Qfraction, Qrange, Fcons (make_float (0.0), make_float (1.0)));
  // Only set-buffer-multibyte changes the representation of the text.
  XSYMBOL (Qenable_multibyte_characters)->trapped_write = SYMBOL_NOWRITE;

  DEFVAR_LISP ("before-change-functions", Vbefore_change_functions,
               doc: /* List of functions to call before each text change.  */);
  Vbefore_change_functions = Qnil;
  DEFVAR_LISP ("after-change-functions", Vafter_change_functions,
               doc: /* List of functions to call after each text change.  */);
  Vafter_change_functions = Qnil;
  DEFVAR_LISP ("first-change-hook", Vfirst_change_hook,
               doc: /* A list of functions to call before changing a buffer which is unmodified.  */);
  Vfirst_change_hook = Qnil;
  DEFVAR_LISP ("transient-mark-mode", Vtransient_mark_mode,
               doc: /* Non-nil if Transient Mark mode is enabled.  */);
  Vtransient_mark_mode = Qnil;
  DEFVAR_LISP ("inhibit-read-only", Vinhibit_read_only,
               doc: /* Non-nil means disregard read-only status of buffers or characters.  */);
  Vinhibit_read_only = Qnil;
  DEFVAR_LISP ("kill-buffer-query-functions", Vkill_buffer_query_functions,
               doc: /* List of functions called with no args to query before killing a buffer.  */);
  Vkill_buffer_query_functions = Qnil;
  DEFVAR_LISP ("change-major-mode-hook", Vchange_major_mode_hook,
               doc: /* Normal hook run before changing the major mode of a buffer.  */);
  Vchange_major_mode_hook = Qnil;
  DEFVAR_LISP ("buffer-list-update-hook", Vbuffer_list_update_hook,
               doc: /* Hook run when the buffer list changes.  */);
  Vbuffer_list_update_hook = Qnil;
  DEFVAR_BOOL ("kill-buffer-delete-auto-save-files", kill_buffer_delete_auto_save_files,
               doc: /* If non-nil, offer to delete any autosave file when killing a buffer.  */);
  kill_buffer_delete_auto_save_files = false;
  DEFVAR_BOOL ("delete-auto-save-files", delete_auto_save_files,
               doc: /* Non-nil means delete auto-save file when a buffer is saved.  */);
  delete_auto_save_files = true;
  DEFVAR_LISP ("case-fold-search", Vcase_fold_search,
               doc: /* Non-nil if searches and matches should ignore case.  */);
  Vcase_fold_search = Qt;
  DEFVAR_LISP ("clone-indirect-buffer-hook", Vclone_indirect_buffer_hook,
               doc: /* Normal hook to run in the new buffer at the end of `make-indirect-buffer'.  */);
  Vclone_indirect_buffer_hook = Qnil;
  DEFVAR_LISP ("long-line-threshold", Vlong_line_threshold,
               doc: /* Line length above which to use redisplay shortcuts.  */);
  Vlong_line_threshold = make_fixnum (50000);
  DEFVAR_INT ("long-line-optimizations-region-size", long_line_optimizations_region_size,
              doc: /* Region size for narrowing in buffers with long lines.  */);
  long_line_optimizations_region_size = 500000;
  DEFVAR_INT ("long-line-optimizations-bol-search-limit",
              long_line_optimizations_bol_search_limit,
              doc: /* Limit for beginning of line search in buffers with long lines.  */);
  long_line_optimizations_bol_search_limit = 128;
  DEFVAR_INT ("large-hscroll-threshold", large_hscroll_threshold,
              doc: /* Horizontal scroll of truncated lines above which to use redisplay shortcuts.  */);
  large_hscroll_threshold = 10000;

  Fput (Qerase_buffer, Qdisabled, Qt);
  Fput (Qprotected_field, Qerror_conditions, list2 (Qprotected_field, Qerror));
  Fput (Qprotected_field, Qerror_message, build_pure_c_string ("Attempt to modify a protected field"));

  defsubr (&Sbuffer_local_value);
  defsubr (&Sbuffer_local_variables);
  defsubr (&Skill_all_local_variables);

  defsubr (&Sbuffer_live_p);
  defsubr (&Sbuffer_list);
  defsubr (&Sget_buffer);
  defsubr (&Sget_file_buffer);
  defsubr (&Sget_truename_buffer);
  defsubr (&Sfind_buffer);
  defsubr (&Sget_buffer_create);
  defsubr (&Smake_indirect_buffer);
  defsubr (&Sgenerate_new_buffer_name);
  defsubr (&Sbuffer_name);
  defsubr (&Sbuffer_last_name);
  defsubr (&Sbuffer_file_name);
  defsubr (&Sbuffer_base_buffer);
  defsubr (&Sbuffer_modified_p);
  defsubr (&Sforce_mode_line_update);
  defsubr (&Sset_buffer_modified_p);
  defsubr (&Srestore_buffer_modified_p);
  defsubr (&Sbuffer_modified_tick);
  defsubr (&Sinternal__set_buffer_modified_tick);
  defsubr (&Sbuffer_chars_modified_tick);
  defsubr (&Srename_buffer);
  defsubr (&Sother_buffer);
  defsubr (&Sbuffer_enable_undo);
  defsubr (&Skill_buffer);
  defsubr (&Sbury_buffer_internal);
  defsubr (&Sset_buffer_major_mode);

  defsubr (&Scurrent_buffer);
  defsubr (&Sset_buffer);
  defsubr (&Sbarf_if_buffer_read_only);
  defsubr (&Serase_buffer);
  defsubr (&Sbuffer_swap_text);
  defsubr (&Sset_buffer_multibyte);

  // Overlays (buffer_overlay.cpp).

  DEFSYM (Qoverlayp, "overlayp");
  DEFSYM (Qpriority, "priority");
  DEFSYM (Qwindow, "window");
  DEFSYM (Qevaporate, "evaporate");
  DEFSYM (Qbefore_string, "before-string");
  DEFSYM (Qafter_string, "after-string");
  DEFSYM (Qmodification_hooks, "modification-hooks");
  DEFSYM (Qinsert_in_front_hooks, "insert-in-front-hooks");
  DEFSYM (Qinsert_behind_hooks, "insert-behind-hooks");
  DEFSYM (Qmouse_face, "mouse-face");
  DEFSYM (Qdisplay_line_numbers_disable, "display-line-numbers-disable");
  DEFSYM (Qinhibit_quit, "inhibit-quit");

  defsubr (&Soverlayp);
  defsubr (&Smake_overlay);
  defsubr (&Smove_overlay);
  defsubr (&Sdelete_overlay);
  defsubr (&Sdelete_all_overlays);
  defsubr (&Soverlay_start);
  defsubr (&Soverlay_end);
  defsubr (&Soverlay_buffer);
  defsubr (&Soverlay_properties);
  defsubr (&Soverlays_at);
  defsubr (&Soverlays_in);
  defsubr (&Snext_overlay_change);
  defsubr (&Sprevious_overlay_change);
  defsubr (&Soverlay_lists);
  defsubr (&Soverlay_recenter);
  defsubr (&Soverlay_get);
  defsubr (&Soverlay_put);

  init_buffer ();
}
