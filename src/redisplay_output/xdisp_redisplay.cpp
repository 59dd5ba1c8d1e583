// The redisplay cycle: the change flags through which everything asks for
// redisplay, the driver that decides how much to lay out and hands frames
// to the screen update, overlay-arrow bookkeeping, the mode-line pass and
// garbaged frames, and the primitives that run a cycle.

#include <algorithm>

#include "redisplay_output/xdisp_redisplay.h"
#include "redisplay_output/redisplay_interface.h"
#include "display_layout/window_box.h"
#include "redisplay_output/xdisp.h"
#include "redisplay_output/redisplay.h"
#include "redisplay_output/xdisp_bars.h"
#include "redisplay_output/xdisp_mode.h"
#include "redisplay_output/display.h"
#include "display_layout/glyph_matrix.h"
#include "display_layout/display_iter.h"
#include "display_layout/display_iter_move.h"
#include "display_layout/display_line.h"
#include "buffers/buffer.h"
#include "buffers/indent.h"
#include "buffers/overlay.h"
#include "command_loop/keyboard.h"
#include "command_loop/keyboard_pending.h"
#include "faces_fonts/composite.h"
#include "faces_fonts/face.h"
#include "faces_fonts/xfaces.h"
#include "command_loop/minibuf.h"
#include "frames_windows/window.h"
#include "images/image.h"
#include "os_services/process.h"
#include "terminals/terminal.h"
#include "terminals/term.h"

// ---- Change flags ----

int windows_or_buffers_changed;
// Zero means no mode line asks for attention, REDISPLAY_SOME limits the work to flagged windows,
// and other values widen it to every window. A cycle that completes resets it to 0 together with
// windows_or_buffers_changed.
int update_mode_lines;
// Raised beside a frame's own garbaged flag, but not everywhere, so a false value proves nothing
// about the frames. clear_garbaged_frames lowers it after visiting them all.
bool frame_garbaged;

// The generic cause: only what carries its own flag needs redisplay.
constexpr int REDISPLAY_SOME = 2;
// Cause codes this file stores (the rest belong to their setters).
constexpr int CHANGED_BY_FACE_CHANGE = 47;
// Stored when the selected frame turns out to be flagged just before its update. As it differs
// from REDISPLAY_SOME, the restarted pass considers all windows.
constexpr int CHANGED_BY_SELECTED_FRAME = 50;
constexpr int CHANGED_BY_VISIBLE_FRAMES = 52;
constexpr int MODE_LINES_BY_WINDOWS = 32;
constexpr int MODE_LINES_BY_NARROW_PAUSE = 36;
constexpr int MODE_LINES_BY_ALL = 10;
constexpr int CHANGED_BY_BUFFER_SHOWN = 29;

// Raises the cause only from 0, so that a stronger one survives. If the flag already holds
// CHANGED_BY_FACE_CHANGE, a call leaves it at 47 and the cycle still covers every window.
void
redisplay_other_windows (void)
{
  if (!windows_or_buffers_changed)
    windows_or_buffers_changed = REDISPLAY_SOME;
}

// The selected window is looked at by a cycle even with no global flag. For another window the
// global flag is needed too, or the cycle would take the path for the selected window alone and
// not reach W's own flag.
void
wset_redisplay (struct window *w)
{
  if (!EQ (make_lisp_ptr (w, Lisp_Vectorlike), selected_window))
    redisplay_other_windows ();
  w->redisplay = true;
}

void
wset_update_mode_line (struct window *w)
{
  w->update_mode_line = true;
  wset_redisplay (w);
}

// The global flag is raised even for the selected frame, since its other windows are reached only
// when the cycle considers all windows.
void
fset_redisplay (struct frame *f)
{
  redisplay_other_windows ();
  f->redisplay = true;
}

// The windows that show B or its base buffer.
static int
buffer_window_count (const buffer *b)
{
  // An indirect buffer has its windows counted on its base, so a base and its indirect buffer
  // shown in one window each give 2 for either of them.
  const buffer *base = b->base_buffer ? b->base_buffer : b;
  return base->window_count;
}

void
bset_redisplay (struct buffer *b)
{
  // A buffer shown nowhere gets no flag at all: it has no screen contents that could be out of
  // date.
  int count = buffer_window_count (b);
  if (count > 0)
    {
      // A buffer shown only in the selected window is redisplayed with it.
      if (count > 1 || !WINDOW_LIVE_P (selected_window)
          || XBUFFER (XWINDOW (selected_window)->buffer) != b)
        redisplay_other_windows ();
      // The flag sits on the text, not on the buffer, so windows showing any buffer with this text
      // see it. propagate_buffer_redisplay later turns it into flags of the windows themselves.
      b->text->redisplay = true;
    }
}

void
bset_update_mode_line (struct buffer *b)
{
  // Like redisplay_other_windows, this keeps a stronger cause already stored. No window count is
  // checked here, unlike in bset_redisplay.
  if (!update_mode_lines)
    update_mode_lines = REDISPLAY_SOME;
  b->text->redisplay = true;
}

void
update_all_mode_lines (void)
{
  update_mode_lines = MODE_LINES_BY_ALL;
}

void
note_windows_or_buffers_changed (void)
{
  windows_or_buffers_changed = CHANGED_BY_BUFFER_SHOWN;
}

// Both causes must be 0 or REDISPLAY_SOME. With windows_or_buffers_changed at 2 and
// update_mode_lines at 10 the answer is false, as one specific cause is enough to demand every
// window. Two zeros also give true, so callers that care test for that first.
bool
redisplay_some_windows_p (void)
{
  return ((windows_or_buffers_changed == 0 || windows_or_buffers_changed == REDISPLAY_SOME)
          && (update_mode_lines == 0 || update_mode_lines == REDISPLAY_SOME));
}

// ---- The cursor-line record ----

ptrdiff_t this_line_start_pos, this_line_start_bytepos;
// The ends are distances back from Z, not positions, so an insertion inside the line leaves them
// valid. With Z at 101 and the line ending at 41 the record holds 60; after five characters are
// typed, Z is 106 and 106 - 60 gives the new end, 46.
ptrdiff_t this_line_end_pos, this_line_end_bytepos;
// Where the row lies on the screen, so that an iterator can be set down on it without walking from
// the window's start.
int this_line_vpos, this_line_y, this_line_pixel_height, this_line_start_x;
// The record counts only while this_line_start_pos is above 0 and this buffer is the current one.
// Storing 0 in the start position is how the cycle discards it.
struct buffer *this_line_buffer;

// ---- Driver state ----

// The buffer of the window being redisplayed under error protection.
static struct buffer *displayed_buffer;
// Nesting of blocks on buffer flips; a window-system back end must not
// show its back buffer while it is above 0.
static int buffer_flip_blocked_depth;
// Cycles since the face and the image caches were last cleared.
static int clear_face_cache_count, clear_image_cache_count;
// Clearing periods, in cycles.
constexpr int CLEAR_FACE_CACHE_COUNT = 500;
// The comparison at the end of the cycle is a strict one, so the image caches go when the count
// reaches 102. Passes that end through the cursor-line shortcut do not advance the count.
constexpr int CLEAR_IMAGE_CACHE_COUNT = 101;
// Restarts for horizontal scrolling in one cycle: enough for every
// window a change of scroll moves into another, and a bound should the
// decisions not settle.
constexpr int MAX_HSCROLL_RETRIES = 17;
// A frame found garbaged before its update restarts the cycle so often.
constexpr int MAX_GARBAGED_FRAME_RETRIES = 2;

// A depth rather than a flag, because the blocks nest: redisplay_preserve_echo_area takes one and
// the redisplay_internal it calls takes another, giving 2. Each needs its own unwind entry to
// bring the depth back to 0.
static void
block_buffer_flips (void)
{
  buffer_flip_blocked_depth++;
}

static void
unblock_buffer_flips (void)
{
  eassert (buffer_flip_blocked_depth > 0);
  buffer_flip_blocked_depth--;
  // No back end installs a buffer-flipping hook yet: text terminals and
  // the initial terminal write straight to their output.
}

// Runs from unbind_to at the normal end and also when an error or throw leaves the cycle. Were
// redisplaying_p left true, redisplay_internal would return at once from then on.
static void
unwind_redisplay (void)
{
  redisplaying_p = false;
  unblock_buffer_flips ();
}

// Leaves redisplaying_p alone. The inner cycle resets that flag itself, and if the inner call
// returned because a cycle was already running, the flag still belongs to that outer cycle.
static void
unwind_redisplay_preserve_echo_area (void)
{
  unblock_buffer_flips ();
}

// ---- Window state ----

// SYMBOL's value, nil when it has none.
static lisp_value
value_if_bound (lisp_value symbol)
{
  lisp_value v = find_symbol_value (symbol);
  return BASE_EQ (v, Qunbound) ? Qnil : v;
}

// Compares the buffer's change counters with those that mark_window_display_accurate_1 stored.
// Marking a window inaccurate stores 0, which makes it outdated for any buffer whose counter is
// above 0.
bool
window_outdated (struct window *w)
{
  const buffer *b = XBUFFER (w->buffer);
  return w->last_modified < b->text->modiff || w->last_overlay_modified < b->text->overlay_modiff;
}

// W's point: the buffer's for the selected window, else its marker's.
static ptrdiff_t
window_redisplay_point (struct window *w)
{
  if (EQ (make_lisp_ptr (w, Lisp_Vectorlike), selected_window))
    return BUF_PT (XBUFFER (w->buffer));
  return marker_position (w->pointm);
}

// Records what the screen shows, for the next cycle to compare with. W must be a leaf window,
// whose buffer field holds a buffer. With ACCURATE false only the counters, the star state and the
// redisplay flag change; the recorded point, cursor and matrix stamps stay as they were.
void
mark_window_display_accurate_1 (struct window *w, bool accurate)
{
  buffer *b = XBUFFER (w->buffer);
  w->last_modified = accurate ? b->text->modiff : 0;
  w->last_overlay_modified = accurate ? b->text->overlay_modiff : 0;
  // Whether the buffer counted as modified at this moment. The next cycle makes the same
  // comparison and asks for a new mode line when the answer differs.
  w->last_had_star = b->text->modiff > b->text->save_modiff;

  if (accurate)
    {
      b->clip_changed = false;
      b->prevent_redisplay_optimizations_p = false;
      b->text->redisplay = false;
      b->text->unchanged_modified = b->text->modiff;
      b->text->overlay_unchanged_modified = b->text->overlay_modiff;
      // The unchanged stretches are restarted to meet at the gap, which says that nothing has
      // changed. With the gap at 41 and Z at 101 they are 40 and 60, which together cover all 100
      // characters.
      b->text->beg_unchanged = b->text->gpt - BEG;
      b->text->end_unchanged = b->text->z - b->text->gpt;
      if (glyph_matrix *m = w->current_matrix)
        {
          // The matrix is stamped with the buffer and narrowing it shows. reconsider_clip_changes
          // uses the stamps to see that a narrowing was undone before it reached the screen.
          m->buffer = b;
          m->begv = BUF_BEGV (b);
          m->zv = BUF_ZV (b);
          m->has_header_line = window_wants_header_line (w);
          m->has_tab_line = window_wants_tab_line (w);
        }
      w->last_cursor_vpos = w->cursor.vpos;
      w->last_cursor_off_p = w->cursor_off_p;
      w->last_point = window_redisplay_point (w);
      lisp_value mark = b->mark;
      // A mark counts only when it is active and points into this buffer; -1 stands for no region,
      // as no buffer position is negative.
      w->last_mark = (MARKERP (mark) && XMARKER (mark)->buffer == b && !NILP (b->mark_active))
                       ? marker_position (mark)
                       : -1;
      glyph_matrix *m = w->current_matrix;
      // Row 0 is accepted as the window's end without a look. Any other row must lie inside the
      // matrix and must not be an enabled row without text, since such a row cannot be the last
      // one showing text.
      w->window_end_valid
        = w->window_end_vpos == 0
          || (m && w->window_end_vpos > 0 && w->window_end_vpos < m->nrows
              && !(MATRIX_ROW (m, w->window_end_vpos)->enabled
                   && !MATRIX_ROW (m, w->window_end_vpos)->displays_text));
      w->update_mode_line = false;
      w->preserve_vscroll_p = false;
    }
  w->redisplay = !accurate;
}

// Siblings are followed by the loop and children by recursion: an internal window keeps its first
// child in the buffer field, where a leaf keeps its buffer.
void
mark_window_display_accurate (lisp_value window, bool accurate)
{
  for (; !NILP (window); window = XWINDOW (window)->next)
    {
      struct window *w = XWINDOW (window);
      if (WINDOWP (w->buffer))
        mark_window_display_accurate (w->buffer, accurate);
      else if (BUFFERP (w->buffer))
        mark_window_display_accurate_1 (w, accurate);
    }
  if (accurate)
    update_overlay_arrows (1);
  else
    // t equals no real position or string: the next comparison sees a
    // change.
    for (lisp_value tail = Voverlay_arrow_variable_list; CONSP (tail); tail = XCDR (tail))
      if (SYMBOLP (XCAR (tail)))
        {
          Fput (XCAR (tail), Qlast_arrow_position, Qt);
          Fput (XCAR (tail), Qlast_arrow_string, Qt);
        }
}

// Settles whether the narrowing really differs from what the screen shows. If the text was
// narrowed to 10..20 and widened again between cycles, begv and zv match the matrix stamps and the
// flag is dropped, which keeps the shortcuts usable. The second half may raise the flag again
// because of compositions.
void
reconsider_clip_changes (struct window *w)
{
  buffer *b = XBUFFER (w->buffer);
  glyph_matrix *m = w->current_matrix;
  if (b->clip_changed && w->window_end_valid && m && m->buffer == b && m->begv == BUF_BEGV (b)
      && m->zv == BUF_ZV (b))
    b->clip_changed = false;
  // With the flag still up, or no valid window end, there is nothing for the composition test to
  // add.
  if (b->clip_changed || !w->window_end_valid)
    return;

  // Moving point into or out of a composition changes what is composed
  // on the screen, as a change of the narrowing would.
  const ptrdiff_t pt = EQ (make_lisp_ptr (w, Lisp_Vectorlike), selected_window)
                         ? BUF_PT (b)
                         : marker_position (w->pointm);
  const bool same_buffer = m && m->buffer == b;
  if (same_buffer && pt == w->last_point)
    return;
  // The valid composition that has POS strictly inside it, if any.
  auto inside_composition = [&] (ptrdiff_t pos, ptrdiff_t *start, ptrdiff_t *end) {
    lisp_value prop;
    // Both ends are excluded: for a composition from 10 to 14, positions 11 to 13 are inside,
    // while point at 10 or 14 does not break it. The cheap range test comes first, so
    // find_composition is asked only about positions within the accessible text.
    return BUF_BEGV (b) < pos && pos < BUF_ZV (b)
           && find_composition (pos, -1, start, end, &prop, w->buffer)
           && composition_valid_p (*start, *end, prop) && *start < pos && pos < *end;
  };
  ptrdiff_t start, end;
  bool moved;
  // If the old point was inside a composition, leaving it is what counts: from 12 in 10..14,
  // moving to 13 changes nothing, moving to 14 does. Otherwise entering one counts. The old point
  // means something only if the matrix shows the same buffer.
  if (same_buffer && inside_composition (w->last_point, &start, &end))
    moved = pt <= start || pt >= end;
  else
    moved = inside_composition (pt, &start, &end);
  if (moved)
    b->clip_changed = true;
}

// WINDOWS comes from pre_redisplay_windows: nil, t or a list. A value that is not a function is
// ignored, and the call goes through dsafe_funcall with quitting inhibited, as it happens in the
// middle of a cycle.
void
run_pre_redisplay_function (lisp_value windows)
{
  if (NILP (Vpre_redisplay_function) || NILP (Ffunctionp (Vpre_redisplay_function)))
    return;
  lisp_value args[] = { Vpre_redisplay_function, windows };
  dsafe_funcall (2, args, dsafe_quit::inhibited);
}

// ---- Overlay arrows ----

// The text of the arrow that SYMBOL positions.
static lisp_value
overlay_arrow_string_of (lisp_value symbol)
{
  // A string on the symbol's own property comes before the global default, so several arrows may
  // look different.
  lisp_value s = Fget (symbol, Qoverlay_arrow_string);
  return STRINGP (s) ? s : Voverlay_arrow_string;
}

// Only a marker counts as an arrow position here; a variable that is unbound or holds something
// else is passed over.
bool
overlay_arrow_in_current_buffer_p (void)
{
  for (lisp_value tail = Voverlay_arrow_variable_list; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value var = XCAR (tail);
      if (!SYMBOLP (var))
        continue;
      lisp_value val = find_symbol_value (var);
      if (MARKERP (val) && XMARKER (val)->buffer == current_buffer)
        return true;
    }
  return false;
}

// A positive UP_TO_DATE records what each arrow shows now, after a completed update. Zero marks
// stale only the arrows that have a recorded position, as after a paused update. A negative value
// marks all of them stale, recorded or not.
void
update_overlay_arrows (int up_to_date)
{
  for (lisp_value tail = Voverlay_arrow_variable_list; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value var = XCAR (tail);
      if (!SYMBOLP (var))
        continue;
      if (up_to_date > 0)
        {
          lisp_value val = find_symbol_value (var);
          if (!MARKERP (val))
            continue;
          // A marker that points nowhere has position nil, which is recorded like any other value,
          // so an arrow that stays detached does not count as changed in each cycle.
          Fput (var, Qlast_arrow_position, Fmarker_position (val));
          Fput (var, Qlast_arrow_string, overlay_arrow_string_of (var));
        }
      else if (up_to_date < 0 || !NILP (Fget (var, Qlast_arrow_position)))
        {
          Fput (var, Qlast_arrow_position, Qt);
          Fput (var, Qlast_arrow_string, Qt);
        }
    }
}

// Without SET_REDISPLAY this is a plain query that stops at the first difference. With it the
// whole list is walked, because each changed arrow's buffer must get its flag. The recorded values
// stay untouched; update_overlay_arrows renews them after the screen update.
bool
overlay_arrows_changed_p (bool set_redisplay)
{
  bool changed = false;
  for (lisp_value tail = Voverlay_arrow_variable_list; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value var = XCAR (tail);
      if (!SYMBOLP (var))
        continue;
      lisp_value val = find_symbol_value (var);
      if (!MARKERP (val))
        continue;
      // Strings are compared by identity, so a new string with the same characters counts as a
      // change.
      if (EQ (Fmarker_position (val), Fget (var, Qlast_arrow_position))
          && EQ (overlay_arrow_string_of (var), Fget (var, Qlast_arrow_string)))
        continue;
      if (!set_redisplay)
        return true;
      changed = true;
      buffer *b = XMARKER (val)->buffer;
      // No buffer means a detached marker, and no windows means nothing on the screen to renew. In
      // both cases the change is reported but nothing is flagged.
      if (b && buffer_window_count (b) > 0)
        {
          // As in bset_redisplay, the global flag can stay down when the selected window alone
          // shows the buffer.
          bool only_selected = buffer_window_count (b) == 1 && WINDOW_LIVE_P (selected_window)
                               && XBUFFER (XWINDOW (selected_window)->buffer) == b;
          if (!only_selected)
            redisplay_other_windows ();
          b->text->redisplay = true;
        }
    }
  return changed;
}

// ---- Mode lines and garbaged frames ----

static void
restore_selected_window (lisp_value window)
{
  // The window saved may have been deleted by Lisp run from a mode-line format. The fallbacks are
  // the selected frame's own window, then the first live frame that is not a tooltip; with no such
  // frame there is nothing left to select.
  if (WINDOW_LIVE_P (window))
    {
      selected_window = window;
      selected_frame = XWINDOW (window)->frame;
      XFRAME (selected_frame)->selected_window = window;
      return;
    }
  if (FRAMEP (selected_frame) && FRAME_LIVE_P (XFRAME (selected_frame)))
    {
      selected_window = XFRAME (selected_frame)->selected_window;
      return;
    }
  for (lisp_value tail = Vframe_list; CONSP (tail); tail = XCDR (tail))
    {
      struct frame *f = XFRAME (XCAR (tail));
      if (!f->tooltip && FRAME_LIVE_P (f))
        {
          selected_frame = XCAR (tail);
          selected_window = f->selected_window;
          return;
        }
    }
  tolva_abort ();
}

// Undoes the change of selection inside W's frame. Unwind entries run last in, first out, so this
// one, recorded second, runs before restore_selected_window, which therefore has the last word on
// the selected window and frame.
static void
restore_frame_selected_window (lisp_value window)
{
  if (!WINDOW_LIVE_P (window))
    return;
  struct window *w = XWINDOW (window);
  XFRAME (w->frame)->selected_window = window;
  // selected_window must agree with the selected frame's window, so it changes only when this
  // window's frame is the selected one.
  if (EQ (w->frame, selected_frame))
    selected_window = window;
}

// Lays out the lines W wants and returns how many there were, from 0 to 3. W is made the selected
// window meanwhile, so that formats evaluated on the way see it as such. The caller must have made
// W's buffer current and set its point, as redisplay_mode_lines does.
int
display_mode_lines (struct window *w)
{
  lisp_value window = make_lisp_ptr (w, Lisp_Vectorlike);
  lisp_value old_selected = selected_window;
  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_protect (restore_selected_window, selected_window);
  record_unwind_protect (restore_frame_selected_window, XFRAME (w->frame)->selected_window);

  // This happens before W is selected, so a help function still sees the real selection.
  if (window_wants_mode_line (w))
    {
      // The help text comes with mouse highlighting; a function is still
      // called, as it may have effects its author counts on.
      lisp_value help = buffer_local_value (Qmode_line_default_help_echo, w->buffer);
      if (!NILP (Ffunctionp (help)))
        dsafe_call1 (help, window);
    }

  selected_frame = w->frame;
  XFRAME (w->frame)->selected_window = window;
  selected_window = window;
  line_number_displayed = false;
  // Forgets the column shown last time. While it stays at -1, redisplay_internal skips its
  // comparison with the current column, so a mode line without a column is not redrawn for
  // sideways motion.
  w->column_number_displayed = -1;

  // OLD_SELECTED is compared because selected_window is already W here. While the minibuffer is in
  // use, the window it was entered from also counts as active, so its mode line does not fade
  // during a prompt.
  bool active = NILP (Vmode_line_in_non_selected_windows) || EQ (window, old_selected)
                || (minibuf_level > 0 && !NILP (minibuf_selected_window)
                    && EQ (old_selected, minibuf_window) && EQ (minibuf_selected_window, window));
  int n = 0;
  auto format_of = [&] (lisp_value symbol) {
    // A window parameter overrides the buffer's format for this window alone; nil there means no
    // override.
    lisp_value param = Fwindow_parameter (window, symbol);
    return NILP (param) ? buffer_local_value (symbol, w->buffer) : param;
  };
  if (window_wants_mode_line (w))
    {
      display_mode_line (w, active ? MODE_LINE_ACTIVE_FACE_ID : MODE_LINE_INACTIVE_FACE_ID,
                         format_of (Qmode_line_format));
      n++;
    }
  if (window_wants_tab_line (w))
    {
      display_mode_line (w, TAB_LINE_FACE_ID, format_of (Qtab_line_format));
      n++;
    }
  if (window_wants_header_line (w))
    {
      display_mode_line (w, active ? HEADER_LINE_ACTIVE_FACE_ID : HEADER_LINE_INACTIVE_FACE_ID,
                         format_of (Qheader_line_format));
      n++;
    }
  // The selection goes back before the count is reported, so callers find the windows as they left
  // them.
  unbind_to (count, Qnil);
  if (n > 0)
    w->must_be_updated_p = true;
  return n;
}

// Renews mode lines in WINDOW, its later siblings and all their children, and returns the number
// of windows renewed, not of lines. A window whose current mode-line row is still enabled is left
// out unless its frame is garbaged.
int
redisplay_mode_lines (lisp_value window)
{
  int n = 0;
  for (; !NILP (window); window = XWINDOW (window)->next)
    {
      struct window *w = XWINDOW (window);
      if (WINDOWP (w->buffer))
        {
          n += redisplay_mode_lines (w->buffer);
          continue;
        }
      if (!BUFFERP (w->buffer))
        continue;
      struct frame *f = WINDOW_XFRAME (w);
      if (!f->garbaged && w->current_matrix && w->current_matrix->nrows > 0
          && MATRIX_MODE_LINE_ROW (w->current_matrix)->enabled)
        continue;
      specpdl_ref count = SPECPDL_INDEX ();
      record_unwind_current_buffer ();
      set_buffer_internal_1 (XBUFFER (w->buffer));
      ptrdiff_t opoint = PT (), opoint_byte = PT_BYTE ();
      bool moved = false;
      // The buffer's point belongs to the selected window. For another window its own point is put
      // in place for a moment, so that positions in the mode line are its own. It is clamped
      // first, since the marker may lie outside the present narrowing.
      if (!EQ (window, selected_window))
        {
          ptrdiff_t pos = std::clamp (marker_position (w->pointm), BEGV (), ZV ());
          temp_set_point_both (current_buffer, pos, buf_charpos_to_bytepos (current_buffer, pos));
          moved = true;
        }
      // Rows left from an earlier layout must not reach the screen along with the new mode lines.
      clear_glyph_matrix (w->desired_matrix);
      if (display_mode_lines (w))
        n++;
      // Lisp in a format may have deleted text: an old point of 90 with Z now at 60 becomes 60.
      // The byte position is computed again, since the saved one may no longer fit. This must come
      // before unbind_to, while the buffer is still current.
      if (moved)
        temp_set_point_both (current_buffer, std::min (opoint, Z ()),
                             buf_charpos_to_bytepos (current_buffer, std::min (opoint, Z ())));
      (void) opoint_byte;
      unbind_to (count, Qnil);
    }
  return n;
}

bool
visible_frame_garbaged_p (void)
{
  // Frames are marked garbaged without the global flag too.
  if (frame_garbaged)
    return true;
  for (lisp_value tail = Vframe_list; CONSP (tail); tail = XCDR (tail))
    if (struct frame *f = XFRAME (XCAR (tail)); f->visible && f->garbaged)
      return true;
  return false;
}

// Brings garbaged frames back to a known state: after this their current matrices no longer claim
// anything about the screen. An invisible frame keeps its flag until it is visible in a later
// cycle.
void
clear_garbaged_frames (void)
{
  // Frames are marked garbaged in many places that do not raise the
  // global flag, so each frame is looked at.
  for (lisp_value tail = Vframe_list; CONSP (tail); tail = XCDR (tail))
    {
      struct frame *f = XFRAME (XCAR (tail));
      if (!f->visible || !f->garbaged)
        continue;
      // Redrawing a non-selected text frame would clear the selected
      // frame's terminal.
      if (f->resized && !(FRAME_TERMCAP_P (f) && !EQ (XCAR (tail), selected_frame)))
        redraw_frame (f);
      else
        clear_current_matrices (f);
      // The old rows are gone, so every window must be laid out in full. fset_redisplay also
      // raises the global flag, which is why the cycle calls this function before it reads that
      // flag.
      fset_redisplay (f);
      f->garbaged = f->resized = false;
    }
  frame_garbaged = false;
}

// ---- Per-window error isolation ----

static lisp_value
redisplay_window_error (lisp_value error_data)
{
  // Remembers the text version that failed. After a failure at count 12 the test 12 < 12 keeps the
  // buffer's windows out of the following cycles; an edit that makes it 13 lets them be tried
  // again.
  displayed_buffer->display_error_modiff = displayed_buffer->text->modiff;
  // With a tick limit set, an error of the plain form (error "text") is also queued as a delayed
  // warning. Other shapes are passed over, because the code takes the second element as a string.
  if (max_redisplay_ticks > 0 && CONSP (error_data) && EQ (XCAR (error_data), Qerror)
      && CONSP (XCDR (error_data)) && STRINGP (XCAR (XCDR (error_data))))
    Vdelayed_warnings_list
      = Fcons (list2 (Qerror, XCAR (XCDR (error_data))), Vdelayed_warnings_list);
  return Qnil;
}

// Redisplay WINDOW unless its buffer failed to redisplay and has not
// changed since.
static lisp_value
redisplay_window_0 (lisp_value window)
{
  if (displayed_buffer->display_error_modiff < displayed_buffer->text->modiff)
    redisplay_window (window, false);
  return Qnil;
}

// The version for the selected window on its own. It differs from redisplay_window_0 in the second
// argument only; two functions are needed because the condition-case call passes a single
// argument.
static lisp_value
redisplay_window_1 (lisp_value window)
{
  if (displayed_buffer->display_error_modiff < displayed_buffer->text->modiff)
    redisplay_window (window, true);
  return Qnil;
}

// displayed_buffer must be set before the protected call, as both the body and the handler read
// it. An error ends the layout of this window alone, so the caller's loop goes on to the next.
static void
redisplay_window_protected (lisp_value window, bool just_this_one)
{
  displayed_buffer = XBUFFER (XWINDOW (window)->buffer);
  internal_condition_case_1 (just_this_one ? redisplay_window_1 : redisplay_window_0, window,
                             list1 (Qerror), redisplay_window_error);
}

static void
redisplay_windows (lisp_value window)
{
  for (; !NILP (window); window = XWINDOW (window)->next)
    {
      struct window *w = XWINDOW (window);
      if (WINDOWP (w->buffer))
        redisplay_windows (w->buffer);
      else if (BUFFERP (w->buffer))
        redisplay_window_protected (window, false);
    }
}

// ---- The cycle ----

static bool
frame_visible_unobscured_p (struct frame *f)
{
  // visible can also be 2, an obscured frame. Such a frame may still get a title on a window
  // system, but its windows are not laid out.
  return f->visible == 1;
}

// Every window whose buffer text is flagged gets its own flag.
static void
propagate_buffer_redisplay (void)
{
  for (lisp_value tail = window_list (); CONSP (tail); tail = XCDR (tail))
    {
      struct window *w = XWINDOW (XCAR (tail));
      if (XBUFFER (w->buffer)->text->redisplay)
        w->redisplay = true;
    }
}

// Whether W needs redisplay in some-windows mode.
static bool
window_needs_redisplay_p (struct window *w)
{
  // Besides the flags, a point that moved since the last accurate display is enough, as the cursor
  // or the scrolling may then differ.
  struct frame *f = WINDOW_XFRAME (w);
  return (w->redisplay || w->update_mode_line || f->face_change || f->redisplay
          || XBUFFER (w->buffer)->text->redisplay || window_redisplay_point (w) != w->last_point);
}

// The argument of `pre-redisplay-function'.
static lisp_value
pre_redisplay_windows (bool all_windows)
{
  // nil says that just the selected window is at stake, t that all windows are, and a list names
  // those that window_needs_redisplay_p picks.
  if (!all_windows)
    return Qnil;
  if (!redisplay_some_windows_p ())
    return Qt;
  lisp_value windows = Qnil;
  for (lisp_value tail = window_list (); CONSP (tail); tail = XCDR (tail))
    if (window_needs_redisplay_p (XWINDOW (XCAR (tail))))
      windows = Fcons (XCAR (tail), windows);
  return windows;
}

// Add one to the count of CODE in TABLE, when TABLE counts it.
static void
count_cause (lisp_value table, int code)
{
  // An entry whose value is not a fixnum is left as it is, while a missing one starts from 0. The
  // cycle also passes code 0, so passes without a cause are counted too.
  lisp_value key = make_fixnum (code);
  lisp_value n = Fgethash (key, table, make_fixnum (0));
  if (FIXNUMP (n))
    Fputhash (key, make_fixnum (XFIXNUM (n) + 1), table);
}

static int
count_visible_frames (void)
{
  // Obscured frames, with visible at 2, count as well. The cycle compares the number before and
  // after its work to notice frames that appeared or vanished.
  int n = 0;
  for (lisp_value tail = Vframe_list; CONSP (tail); tail = XCDR (tail))
    n += XFRAME (XCAR (tail))->visible != 0;
  return n;
}

// Whether the text outside the cursor line (from START to END before Z)
// is as W showed it, so that laying out that line alone suffices.
static bool
text_outside_line_unchanged_p (struct window *w, ptrdiff_t start, ptrdiff_t end)
{
  // START is a position and END a distance back from Z, as in the cursor-line record. A window
  // that is not outdated needs none of the tests below.
  if (!window_outdated (w))
    return true;
  const buffer_text *t = current_buffer->text;
  // The gap sits where text was last edited, so it must lie within the line. With START 21, END 60
  // and Z 106, it must be from 21 to 46.
  if (GPT () < start || Z () - GPT () < end)
    return false;
  // The recorded unchanged stretches must cover everything around the line: for START 21 at least
  // 20 characters before it, and at least END characters after it.
  if (t->beg_unchanged < start - 1 || t->end_unchanged < end)
    return false;
  lisp_value selective = BVAR (current_buffer, selective_display);
  // Selective display hides lines by their indentation, so a change to the line's very first
  // character could hide or reveal it. One more unchanged character is therefore demanded: for
  // START 21, 21 of them instead of 20.
  if (FIXNUMP (selective) && XFIXNUM (selective) > 0
      && (t->beg_unchanged < start || GPT () <= start))
    return false;
  // The change begins exactly at the line's start. An overlay touching that spot may affect the
  // display across the line's edge, so the line cannot be treated on its own; the next test does
  // the same for its end.
  if (1 + t->beg_unchanged == start && overlay_touches_p (start))
    return false;
  if (t->end_unchanged == end && overlay_touches_p (Z () - end))
    return false;
  // A change may flip the direction of the whole paragraph.
  if (!NILP (BVAR (current_buffer, bidi_display_reordering))
      && NILP (BVAR (current_buffer, bidi_paragraph_direction)))
    return false;
  return true;
}

// Lay the cursor line out again into the desired matrix after a change
// inside it; whether that sufficed.
static bool
redisplay_cursor_line (struct window *w)
{
  // Copies are taken because the record is read again after display_line, to compare the new line
  // with the old one.
  const ptrdiff_t start = this_line_start_pos, start_byte = this_line_start_bytepos;
  const ptrdiff_t old_end = this_line_end_pos, old_end_byte = this_line_end_bytepos;
  const int vpos = this_line_vpos, y = this_line_y, height = this_line_pixel_height;
  glyph_matrix *desired = w->desired_matrix, *current = w->current_matrix;
  if (!desired || !current || vpos < 0 || vpos >= desired->nrows)
    return false;

  display_iterator it;
  start_display (&it, w, text_pos { start, start_byte });
  // The line no longer begins at the column recorded, so the old row's geometry cannot be reused.
  if (it.current_x != this_line_start_x)
    return false;
  // start_display sets the iterator up for the top of the window. Row, height and glyph row are
  // put in by hand, so that the line lands in its own place in the desired matrix.
  it.vpos = vpos;
  it.current_y = y;
  it.glyph_row = MATRIX_ROW (desired, vpos);
  // A negative row is the sign for "cursor not found yet": if it is still there after
  // display_line, point is not on this line and the attempt fails.
  w->cursor.vpos = -1;
  overlay_arrow_seen = false;
  display_line (&it, -1);
  glyph_row *row = MATRIX_ROW (desired, vpos);
  // The new row must hold the cursor, end at the same distance from Z and have the same height;
  // else rows below would have to change. If typing makes the line wrap, the row ends earlier, its
  // distance from Z grows beyond the recorded one, and the general path takes over.
  if (w->cursor.vpos < 0 || this_line_start_pos <= 0 || this_line_end_pos != old_end
      || row->height != height || hscrolling_current_line_p (w))
    return false;

  // The rows below keep their glyphs; their positions move by what the
  // line gained or lost.
  int text_end = current->nrows - (window_wants_mode_line (w) ? 1 : 0);
  if (MATRIX_ROW_BOTTOM_Y (row) < window_text_bottom_y (w) && vpos + 1 < text_end)
    {
      glyph_row *next = MATRIX_ROW (current, vpos + 1);
      // The next row should start at Z - old_end. After five characters are typed, 106 - 60 gives
      // 46 while the row still says 41, so 5 is added to the positions of all text rows below.
      // Bytes are shifted separately, as characters may take several.
      ptrdiff_t delta = Z () - old_end - next->min_pos.charpos;
      ptrdiff_t delta_bytes = Z_BYTE () - old_end_byte - next->min_pos.bytepos;
      if (delta || delta_bytes)
        increment_matrix_positions (current, vpos + 1, text_end, delta, delta_bytes);
    }
  // Keeps the window's last text row in step with this line: it moves down to the row if the row
  // now shows text, and up by one if the last row has become empty.
  if (row->displays_text)
    w->window_end_vpos = std::max (w->window_end_vpos, vpos);
  else if (w->window_end_vpos == vpos && vpos > 0)
    w->window_end_vpos--;
  // Not settled until the screen update is through; mark_window_display_accurate_1 then decides it
  // again.
  w->window_end_valid = false;
  desired->no_scrolling = true;
  return true;
}

// Steps 13 of the cycle: whether the cursor line alone can be redisplayed
// or point merely moved.  Returns 1 to go to the update, 2 to end the
// cycle at once, 0 to go on with a general redisplay.
static int
try_cursor_line_fast_path (struct window *w, bool must_finish)
{
  struct frame *f = WINDOW_XFRAME (w);
  // The record must exist and belong to the buffer shown, point must lie within the line, and
  // nothing may ask for a wider layout, such as a new window start, a changed narrowing, or a new
  // face or cursor type. Point at the line's very end still counts as inside it.
  if (this_line_start_pos <= 0 || w->update_mode_line || current_buffer->clip_changed
      || current_buffer->prevent_redisplay_optimizations_p || !frame_visible_unobscured_p (f)
      || f->cursor_type_changed || f->face_change || XBUFFER (w->buffer) != current_buffer
      || this_line_buffer != current_buffer || w->force_start || w->optional_new_start
      || PT () < this_line_start_pos || PT () > Z () - this_line_end_pos
      || !(NILP (Vdisplay_line_numbers) || EQ (Vdisplay_line_numbers, Qvisual))
      || !text_outside_line_unchanged_p (w, this_line_start_pos, this_line_end_pos))
    return 0;

  // A continuation line that became empty: its start is gone.
  if (this_line_start_pos > BEGV () && FETCH_BYTE (this_line_start_bytepos - 1) != '\n'
      && (this_line_start_pos == ZV () || FETCH_BYTE (this_line_start_bytepos) == '\n'))
    return 0;
  if (window_outdated (w) || w->mini)
    {
      // Saved because laying out the line may renew the record, while the cleanup below must find
      // the row that was used.
      int vpos = this_line_vpos;
      if (redisplay_cursor_line (w))
        return 1;
      // The failed attempt may have left glyphs in this row. Disabling it keeps them from passing
      // for finished output in the general redisplay that follows.
      if (w->desired_matrix && vpos >= 0 && vpos < w->desired_matrix->nrows)
        MATRIX_ROW (w->desired_matrix, vpos)->enabled = false;
      return 0;
    }

  // Nothing moved: the screen is right as it is, unless the echo area
  // was just laid out (an error's message, say), which must reach it.
  if (PT () == w->last_point && w->cursor.vpos >= 0 && w->cursor.vpos < w->total_lines)
    return !must_finish && w->cursor_off_p == w->last_cursor_off_p ? 2 : 1;

  // Point moved within an unchanged window: place the cursor from the
  // current matrix.

  if (!NILP (Vshow_trailing_whitespace) || !NILP (value_if_bound (Qcursor_in_echo_area))
      || composition_break_at_point)
    return 0;
  // The row must still be enabled, because its glyphs are what the cursor is placed from; nothing
  // is laid out on this path.
  glyph_matrix *m = w->current_matrix;
  if (!m || this_line_vpos < 0 || this_line_vpos >= m->nrows
      || !MATRIX_ROW (m, this_line_vpos)->enabled)
    return 0;
  display_iterator it;
  // Starts at the recorded line, not at the window's start, so the walk to point covers one line
  // at most before the row is checked.
  init_iterator (&it, w, this_line_start_pos, this_line_start_bytepos, nullptr, DEFAULT_FACE_ID);
  it.current_x = this_line_start_x;
  it.current_y = this_line_y;
  it.vpos = this_line_vpos;
  move_it_to (&it, PT (), -1, -1, -1, MOVE_TARGET_POS);
  // Point has moved onto another row, as it may at the end of a continued line. This row cannot
  // hold the cursor then.
  if (it.vpos != this_line_vpos)
    return 0;
  glyph_row *row = MATRIX_ROW (m, this_line_vpos);
  w->cursor.vpos = -1;
  if (!set_cursor_from_row (w, row, m, 0, 0, 0, 0))
    return 0;
  // A cursor on a row that is cut off may need scrolling, which only the general path does.
  if (!cursor_row_fully_visible_p (w, false, true, false))
    return 0;
  return 1;
}

// One redisplay cycle; see the file's head.
static void
redisplay_internal (void)
{
  // Lisp run from within a cycle can ask for redisplay again. That request is dropped here, since
  // the matrices are in the middle of being changed.
  if (redisplaying_p || !FRAMEP (selected_frame))
    return;
  struct frame *sf = XFRAME (selected_frame);
  if (!FRAME_LIVE_P (sf))
    tolva_abort ();
  if ((sf->output_method == output_initial && redisplay_skip_initial_frame)
      || !NILP (Vinhibit_redisplay) || !WINDOW_LIVE_P (selected_window))
    return;
  // The initial frame has no screen; its matrices are made the first
  // time it is asked to redisplay at all.
  if (sf->output_method == output_initial && !sf->glyphs_initialized_p)
    adjust_frame_glyphs (sf);
  if (!WINDOW_LIVE_P (selected_window)
      || !WINDOW_XFRAME (XWINDOW (selected_window))->glyphs_initialized_p)
    return;

  specpdl_ref count = SPECPDL_INDEX ();
  // Recorded before the flag and the block are set. Nothing that can signal may come in between,
  // because the unwind function lowers the flip depth and asserts that it is above 0.
  record_unwind_protect_void (unwind_redisplay);
  redisplaying_p = true;
  block_buffer_flips ();
  specbind (Qinhibit_free_realized_faces, Qnil);
  // Cleared once per cycle, before the retry label, so that a restart does not scroll the same
  // frame sideways a second time on the path over all frames.
  for (lisp_value tail = Vframe_list; CONSP (tail); tail = XCDR (tail))
    XFRAME (XCAR (tail))->already_hscrolled_p = false;

  // These live outside the retry loop, as they bound how often one cycle may restart; reset at the
  // label, they would bound nothing.
  int garbaged_retries = 0, hscroll_retries = 0;
  bool must_finish = false;
  bool consider_all = false;
  bool pending = false;
  struct window *w;
  int visible_frames;

 retry:
  // Read again on each restart, because Lisp or a window change may have selected another window
  // or frame since.
  w = XWINDOW (selected_window);
  sf = XFRAME (selected_frame);
  forget_escape_and_glyphless_faces ();
  inhibit_free_realized_faces = false;
  if (face_change)
    windows_or_buffers_changed = CHANGED_BY_FACE_CHANGE;

  visible_frames = count_visible_frames ();
  for (lisp_value tail = Vframe_list; CONSP (tail); tail = XCDR (tail))
    {
      struct frame *f = XFRAME (XCAR (tail));
      if (f->visible && f->fonts_changed)
        {
          adjust_frame_glyphs (f);
          f->garbaged = true;
          frame_garbaged = true;
          f->fonts_changed = false;
        }
      // The path for the selected window alone looks at the selected frame's cursor type only, so
      // another frame's change needs the flags.
      if (f->visible && f != sf && f->cursor_type_changed)
        fset_redisplay (f);
      clear_desired_matrices (f);
    }

  // Size changes go first, then garbaged frames, and the flags are read only after both:
  // clear_garbaged_frames can raise them, and a value read earlier would miss that.
  do_pending_window_change (true);
  clear_garbaged_frames ();

  {
    bool all_windows = windows_or_buffers_changed || update_mode_lines;
    if (!inhibit_eval_during_redisplay)
      run_pre_redisplay_function (pre_redisplay_windows (all_windows));
    // Titles: a text terminal shows none while obscured.
    if (all_windows)
      for (lisp_value tail = Vframe_list; CONSP (tail); tail = XCDR (tail))
        {
          struct frame *f = XFRAME (XCAR (tail));
          if (!FRAME_LIVE_P (f) || f->tooltip
              || !(f->iconified || f->visible == 1 || (f->visible == 2 && FRAME_WINDOW_P (f))))
            continue;
          if (!redisplay_some_windows_p () || f->redisplay
              || window_needs_redisplay_p (XWINDOW (f->selected_window)))
            gui_consider_frame_title (XCAR (tail));
        }
  }
  // Lisp may have selected another window.
  w = XWINDOW (selected_window);
  sf = XFRAME (selected_frame);

  // Must run before clip_changed is read below, or an undone narrowing would cost a new mode line
  // and the shortcut.
  reconsider_clip_changes (w);
  if (XBUFFER (w->buffer) == current_buffer)
    {
      buffer_text *t = current_buffer->text;
      if ((t->save_modiff < t->modiff) != w->last_had_star)
        w->update_mode_line = true;
      // A shown column goes stale when point or text changes. The cheap tests come first, so
      // current_column is computed only when the answer could differ.
      if (w->column_number_displayed != -1
          && (PT () != w->last_point || window_outdated (w))
          && current_column () != w->column_number_displayed)
        w->update_mode_line = true;
      if (current_buffer->clip_changed)
        bset_update_mode_line (current_buffer);
    }

  if (!NILP (Vrun_hooks))
    run_window_change_functions ();

  // A change in windows affects their mode lines too. REDISPLAY_SOME is passed on as itself, so
  // that redisplay_some_windows_p keeps its answer and unflagged windows are still spared.
  if (windows_or_buffers_changed && !update_mode_lines)
    update_mode_lines
      = windows_or_buffers_changed == REDISPLAY_SOME ? REDISPLAY_SOME : MODE_LINES_BY_WINDOWS;
  overlay_arrows_changed_p (true);

  // The echo area shows the message it holds, or that it was cleared.
  if ((echo_area_holds_message_p (0) && !display_last_displayed_message_p)
      || (echo_area_holds_message_p (1) && display_last_displayed_message_p)
      || (message_cleared_p && minibuf_level == 0 && !w->mini))
    {
      echo_area_display (false);
      // Makes the shortcut answer 1 instead of 2 when nothing moved, so that the echo area just
      // laid out does reach the screen.
      must_finish = true;
      if (!display_last_displayed_message_p)
        message_cleared_p = false;
    }

  // Decided after the hooks, the arrows and the echo area have had their chance to raise the
  // flags.
  consider_all = windows_or_buffers_changed || update_mode_lines;

  count_cause (Vredisplay__all_windows_cause, windows_or_buffers_changed);
  count_cause (Vredisplay__mode_lines_cause, update_mode_lines);

  if (!consider_all)
    {
      int fast = try_cursor_line_fast_path (w, must_finish);
      if (fast == 2)
        goto end_of_redisplay;
      if (fast == 1)
        goto update;
    }

  // The bars' items follow the keymaps; the menu hooks run once a cycle.
  {
    // The flag goes through update_menu_bar from frame to frame: each call is told whether the
    // hooks have run and returns the new state.
    bool hooks_run = false;
    for (lisp_value tail = Vframe_list; CONSP (tail); tail = XCDR (tail))
      {
        struct frame *f = XFRAME (XCAR (tail));
        if (FRAME_LIVE_P (f) && f->visible && !f->tooltip)
          {
            hooks_run = update_menu_bar (f, false, hooks_run);
            update_tab_bar (f, false);
            update_tool_bar (f, false);
          }
      }
  }

  // Discards the record before a general layout. If that layout does not renew it, the next cycle
  // sees 0 and stays off the shortcut.
  this_line_start_pos = 0;
  clear_face_cache_count++;
  clear_image_cache_count++;

  if (consider_all)
    {
      // Frames skipped below keep this false, and so are not marked accurate after the loop.
      for (lisp_value tail = Vframe_list; CONSP (tail); tail = XCDR (tail))
        XFRAME (XCAR (tail))->updated_p = false;
      propagate_buffer_redisplay ();

      for (lisp_value tail = Vframe_list; CONSP (tail); tail = XCDR (tail))
        {
          lisp_value frame = XCAR (tail);
          struct frame *f = XFRAME (frame);
          // A text terminal shows its top frame alone. The others are passed over and keep their
          // flags for the time they come to the top.
          if (FRAME_TERMCAP_P (f) && FRAME_LIVE_P (f)
              && !EQ (FRAME_TTY (f)->top_frame, frame) && !NILP (FRAME_TTY (f)->top_frame))
            continue;
        retry_frame:
          if (!FRAME_WINDOW_P (f) && !FRAME_TERMCAP_P (f) && f != sf)
            continue;
          // Taken before the layout, to notice a flag raised during it. A frame flagged meanwhile
          // is laid out once more; on that second pass the value is already true, so the same flag
          // does not cause a third.
          bool frame_was_flagged = f->redisplay;
          if (!FRAME_LIVE_P (f))
            continue;
          // The bars of windows that no redisplay below keeps go.
          terminal *bars_terminal = frame_terminal (f);
          // Condemned bars stay only if a window's redisplay claims them again. When just some
          // windows are redisplayed, the bars of those skipped would be lost, so the collection is
          // left out.
          bool collect_scroll_bars = frame_was_flagged || !redisplay_some_windows_p ();
          if (collect_scroll_bars && bars_terminal && bars_terminal->condemn_scroll_bars_hook)
            bars_terminal->condemn_scroll_bars_hook (f);
          // The frame's image cache is held from the layout until update_frame has drawn it. A
          // frame that is not plainly visible is flagged in a full cycle instead, so the work is
          // remembered for when it appears.
          if (frame_visible_unobscured_p (f))
            {
              f->inhibit_clear_image_cache = true;
              redisplay_windows (f->root_window);
            }
          else if (!redisplay_some_windows_p ())
            f->redisplay = true;
          // Lisp called during the layout may have deleted the frame.
          if (!FRAME_LIVE_P (f))
            continue;
          if (collect_scroll_bars && bars_terminal && bars_terminal->judge_scroll_bars_hook)
            bars_terminal->judge_scroll_bars_hook (f);
          if (!frame_visible_unobscured_p (f))
            continue;
          // The matrices were made for the old fonts; they are adjusted to the new ones and the
          // frame is laid out again.
          if (f->fonts_changed)
            {
              adjust_frame_glyphs (f);
              f->garbaged = true;
              f->fonts_changed = false;
              goto retry_frame;
            }
          if (!f->already_hscrolled_p)
            {
              // Set before the call, so that the retry, which comes through here again, goes on to
              // the update instead of scrolling anew.
              f->already_hscrolled_p = true;
              if (hscroll_retries < MAX_HSCROLL_RETRIES && hscroll_windows (f->root_window))
                {
                  hscroll_retries++;
                  goto retry_frame;
                }
            }
          if (!frame_was_flagged && f->redisplay)
            goto retry_frame;
          // Its screen contents are unknown, so the whole cycle restarts and clears them first.
          // After two such restarts the frame is updated as it stands, which keeps the cycle from
          // going on forever.
          if (f->garbaged && garbaged_retries < MAX_GARBAGED_FRAME_RETRIES)
            {
              garbaged_retries++;
              goto retry;
            }
          // A true result means that the update was paused. One paused frame is enough to keep all
          // the frames from being marked accurate below.
          pending |= update_frame (f, false, false);
          if (f->garbaged)
            {
              fset_redisplay (f);
              f->garbaged = false;
              goto retry_frame;
            }
          f->cursor_type_changed = false;
          f->updated_p = true;
          f->inhibit_clear_image_cache = false;
        }

      if (!pending)
        for (lisp_value tail = Vframe_list; CONSP (tail); tail = XCDR (tail))
          {
            struct frame *f = XFRAME (XCAR (tail));
            if (!f->updated_p)
              continue;
            f->redisplay = f->garbaged = false;
            mark_window_display_accurate (f->root_window, true);
            terminal *t = FRAMEP (XCAR (tail)) && TERMINALP (f->terminal)
                            ? XTERMINAL (f->terminal) : nullptr;
            if (t && t->frame_up_to_date_hook)
              t->frame_up_to_date_hook (f);
          }
    }
  else if (frame_visible_unobscured_p (sf))
    {
      sf->inhibit_clear_image_cache = true;
      redisplay_window_protected (selected_window, true);
    }

  if (!consider_all)
    {
    update:
      // The layout itself may have changed fonts or flagged the frame. For a flag the cause is set
      // first, so that the restarted pass takes the path over all windows, not this one again.
      if (sf->fonts_changed || sf->redisplay)
        {
          if (sf->redisplay)
            windows_or_buffers_changed = CHANGED_BY_SELECTED_FRAME;
          goto retry;
        }
      // The desired matrix refers to realized faces, which must not be freed before the update has
      // drawn it.
      inhibit_free_realized_faces = true;
      if (frame_visible_unobscured_p (sf))
        {
          if (hscroll_retries < MAX_HSCROLL_RETRIES && hscroll_windows (selected_window))
            {
              hscroll_retries++;
              goto retry;
            }
          w->must_be_updated_p = true;
          pending = update_frame (sf, false, false);
          sf->cursor_type_changed = false;
          sf->inhibit_clear_image_cache = false;
        }
    }

  if (!pending)
    {
      if (!consider_all)
        {
          // The next call clears the flag on the text. Other windows showing that text need it
          // copied to them first, or the change would not reach them.
          if (XBUFFER (w->buffer)->text->redisplay && buffer_window_count (XBUFFER (w->buffer)) > 1)
            propagate_buffer_redisplay ();
          mark_window_display_accurate_1 (w, true);
          update_overlay_arrows (1);
          terminal *t = TERMINALP (sf->terminal) ? XTERMINAL (sf->terminal) : nullptr;
          if (t && t->frame_up_to_date_hook)
            t->frame_up_to_date_hook (sf);
        }
      // The causes are dropped only after a completed update; after a pause they stay, and the
      // next cycle takes up the same work.
      update_mode_lines = 0;
      windows_or_buffers_changed = 0;
    }
  else
    {
      // The screen may be half drawn, so neither the cursor-line record nor the recorded arrows
      // can be relied on. The window is not marked accurate either, so it stays due.
      this_line_start_pos = 0;
      update_overlay_arrows (0);
      if (w->pixel_width < XWINDOW (sf->root_window)->pixel_width && !FRAME_WINDOW_P (sf))
        update_mode_lines = MODE_LINES_BY_NARROW_PAUSE;
    }

  if (!pending && count_visible_frames () != visible_frames)
    windows_or_buffers_changed = CHANGED_BY_VISIBLE_FRAMES;
  do_pending_window_change (true);
  // A cause raised after the reset above, or a new selected window, starts the cycle over. After a
  // paused update a raised cause alone does not, since the input that stopped it should be handled
  // first.
  if ((windows_or_buffers_changed && !pending) || !EQ (selected_window, make_lisp_ptr (w, Lisp_Vectorlike)))
    goto retry;

  if (clear_face_cache_count > CLEAR_FACE_CACHE_COUNT)
    {
      clear_face_cache (false);
      clear_face_cache_count = 0;
    }
  if (clear_image_cache_count > CLEAR_IMAGE_CACHE_COUNT)
    {
      clear_image_caches (Qnil);
      clear_image_cache_count = 0;
    }

 end_of_redisplay:
  if (max_redisplay_ticks > 0)
    update_redisplay_ticks (0, nullptr);
  unbind_to (count, Qnil);
}

void
redisplay (void)
{
  redisplay_internal ();
}

// Runs a cycle that keeps the last displayed message on the screen. REASON has no effect.
void
redisplay_preserve_echo_area (int reason)
{
  (void) reason;
  specpdl_ref count = SPECPDL_INDEX ();
  // Input is blocked while the unwind entry and the flip block are set up, so that nothing comes
  // between the two.
  block_input ();
  record_unwind_protect_void (unwind_redisplay_preserve_echo_area);
  block_buffer_flips ();
  unblock_input ();
  if (echo_area_holds_message_p (1))
    {
      // Tells the cycle to show the message displayed last, where it would otherwise treat the
      // echo area as cleared and lay it out empty.
      display_last_displayed_message_p = true;
      redisplay_internal ();
      display_last_displayed_message_p = false;
    }
  else
    redisplay_internal ();
  // Text terminals write through their streams at each update; a
  // window-system back end shows what it drew when flushed.
  if (redisplay_interface *rif = FRAME_RIF (XFRAME (selected_frame)); rif && rif->flush_display)
    rif->flush_display (XFRAME (selected_frame));
  unbind_to (count, Qnil);
}

// ---- Waiting with redisplay ----

lisp_value
sit_for (lisp_value timeout, bool reading, int display_option)
{
  // A DISPLAY_OPTION of 0 waits without redisplay, 1 allows it during the wait, and a larger value
  // also runs a cycle before waiting. The result is nil when input cut the wait short, else t.
  bool do_display = display_option > 0;
  swallow_events (do_display);
  if ((detect_input_pending_run_timers (do_display)) || !NILP (Vexecuting_kbd_macro))
    return Qnil;
  if (display_option > 1)
    redisplay_preserve_echo_area (2);

  intmax_t sec;
  int nsec;
  if (FIXNUMP (timeout))
    {
      // The display has already been brought up to date, so a zero or negative time still gives
      // the redisplay, without a wait.
      if (XFIXNUM (timeout) <= 0)
        return Qt;
      sec = XFIXNUM (timeout);
      nsec = 0;
    }
  else if (FLOATP (timeout))
    {
      double seconds = XFLOAT_DATA (timeout);
      // Written as a negation so that a NaN, which fails every comparison, also returns here and
      // does not reach the conversion to an integer.
      if (!(seconds > 0))
        return Qt;
      // A larger value does not fit intmax_t, and converting it would be undefined, so the wait is
      // capped.
      if (seconds >= double (INTMAX_MAX))
        sec = INTMAX_MAX, nsec = 0;
      else
        {
          // The whole part is cut off and the rest becomes nanoseconds: 2.25 gives 2 seconds and
          // 250000000.
          sec = intmax_t (seconds);
          nsec = int ((seconds - double (sec)) * 1e9);
        }
    }
  else if (BIGNUMP (timeout))
    {
      if (NILP (Fnatnump (timeout)))
        return Qt;
      sec = INTMAX_MAX;
      nsec = 0;
    }
  else if (EQ (timeout, Qt))
    sec = 0, nsec = 0;
  else
    wrong_type_argument (Qnumberp, timeout);

  // Notes whether the current buffer was the selected window's. Process output and timers may
  // select another window during the wait, and a reader must then go on in that window's buffer.
  lisp_value buffer_before = current_buffer == XBUFFER (XWINDOW (selected_window)->buffer)
                               ? Qt : Qnil;
  gobble_input ();
  int waited = wait_reading_process_output (sec, nsec, reading ? -1 : 1, do_display, Qnil,
                                            Qnil, 0);
  if (reading && !NILP (buffer_before) && WINDOW_LIVE_P (selected_window))
    set_buffer_internal_1 (XBUFFER (XWINDOW (selected_window)->buffer));
  if (waited > 0)
    return Qnil;
  // A wait that ended on ready keyboard input leaves the bytes for the
  // reader: that is input, not idleness.
  if (reading && keyboard_bytes_waiting ())
    return Qnil;
  return detect_input_pending () ? Qnil : Qt;
}

DEFUN ("redisplay", Fredisplay, Sredisplay, 0, 1, 0,
       doc: /* Perform redisplay.
Optional arg FORCE, if non-nil, prevents redisplay from being
preempted by arriving input, even if `redisplay-dont-pause' is nil.
Return t if redisplay was performed, nil if redisplay was preempted
immediately by pending input.  */)
  (lisp_value force)
{
  swallow_events (true);
  // The pending test stands first so that due timers run even with FORCE. During a keyboard macro
  // nothing is displayed, whatever FORCE says.
  if ((detect_input_pending_run_timers (true) && NILP (force) && !redisplay_dont_pause)
      || !NILP (Vexecuting_kbd_macro))
    return Qnil;
  specpdl_ref count = SPECPDL_INDEX ();
  // Bound only for this call and only when needed, so that the user's setting returns at
  // unbind_to, even after an error.
  if (!NILP (force) && !redisplay_dont_pause)
    specbind (Qredisplay_dont_pause, Qt);
  redisplay_preserve_echo_area (2);
  return unbind_to (count, Qt);
}

DEFUN ("display--line-is-continued-p", Fdisplay__line_is_continued_p,
       Sdisplay__line_is_continued_p, 0, 0, 0,
       doc: /* Return non-nil if the current screen line continues on the next one.  */)
  (void)
{
  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_current_buffer ();
  struct window *w = XWINDOW (selected_window);
  set_buffer_internal_1 (XBUFFER (w->buffer));
  bool continued = false;
  // At the end of the accessible text there is nothing further to continue onto, so the answer is
  // nil without any layout.
  if (PT () < ZV ())
    {
      // Point is moved to the start of the screen line, from where the layout must begin, so the
      // old place is kept in a marker.
      lisp_value opoint = Fpoint_marker ();
      Fvertical_motion (make_fixnum (0), selected_window, Qnil);
      display_iterator it;
      start_display (&it, w, text_pos { PT (), PT_BYTE () });
      // Truncated lines do not continue, so only wrapped ones are laid out, with the end of the
      // text as limit: the result is CONTINUED if the row fills up before the line ends.
      if (it.line_wrap != TRUNCATE)
        continued = move_it_in_display_line_to (&it, ZV (), -1, MOVE_TARGET_POS)
                    == MOVE_RESULT_CONTINUED;
      // Must come before unbind_to, which may switch to another buffer. The marker is then
      // detached, so that later edits need not keep it up to date.
      Fgoto_char (opoint);
      unchain_marker (XMARKER (opoint));
    }
  unbind_to (count, Qnil);
  return continued ? Qt : Qnil;
}

DEFUN ("set-buffer-redisplay", Fset_buffer_redisplay, Sset_buffer_redisplay, 4, 4, 0,
       doc: /* Mark the current buffer for redisplay.
This function may be passed to `add-variable-watcher'.  */)
  (lisp_value, lisp_value, lisp_value, lisp_value)
{
  // A variable that changes how the text looks invalidates every row
  // laid out from it, so the windows' shortcuts must not apply.
  bset_update_mode_line (current_buffer);
  // Cleared again by mark_window_display_accurate_1 once a window showing the buffer is up to
  // date; until then the cursor-line shortcut declines.
  current_buffer->prevent_redisplay_optimizations_p = true;
  return Qnil;
}

// The symbols must be defined before a cycle runs, as the arrow functions use them as property
// names and the primitives bind them.
void
xdisp_register_redisplay (void)
{
  DEFSYM (Qlast_arrow_position, "last-arrow-position");
  DEFSYM (Qlast_arrow_string, "last-arrow-string");
  DEFSYM (Qoverlay_arrow_string, "overlay-arrow-string");
  DEFSYM (Qmode_line_default_help_echo, "mode-line-default-help-echo");
  DEFSYM (Qredisplay_dont_pause, "redisplay-dont-pause");
  DEFSYM (Qinhibit_free_realized_faces, "inhibit-free-realized-faces");
  DEFSYM (Qvisual, "visual");
  DEFSYM (Qrelative, "relative");
  DEFSYM (Qline_spacing, "line-spacing");
  DEFSYM (Qwhen, "when");
  DEFSYM (Qmargin, "margin");
  DEFSYM (Qmake_cursor_line_fully_visible, "make-cursor-line-fully-visible");
  defsubr (&Sredisplay);
  defsubr (&Sdisplay__line_is_continued_p);
  defsubr (&Sset_buffer_redisplay);
}
