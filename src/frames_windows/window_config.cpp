// Windows: configurations.  A configuration is a snapshot of one frame's
// window tree; restoring it revives the very window objects saved, so
// that Lisp references to windows stay valid across a restore.

#include "frames_windows/window.h"
#include "frames_windows/frame_select.h"
#include "command_loop/minibuf.h"

#include <cstring>
#include <initializer_list>
#include <vector>

// A configuration: the Lisp slots first, so that the collector marks
// them; the frame's sizes after.
struct save_window_data
{
  vectorlike_header header;
  lisp_value selected_frame;
  lisp_value current_window;
  lisp_value f_current_buffer;
  lisp_value minibuf_scroll_window;
  lisp_value minibuf_selected_window;
  lisp_value root_window;
  lisp_value focus_frame;
  lisp_value saved_windows;     // a vector of saved window records
  // Not Lisp.  Only the first three are ever compared.
  int frame_cols, frame_lines, frame_menu_bar_lines;
  int frame_tab_bar_lines, frame_tool_bar_lines;
  int frame_text_width, frame_text_height;
  int frame_menu_bar_height, frame_tab_bar_height, frame_tool_bar_height;
};

// The slots of a saved window record, a plain vector, in preorder of the
// tree.  Internal windows keep nil in the marker slots and SW_LINE_BEG.
enum saved_window_slot : int
{
  SW_WINDOW, SW_BUFFER, SW_START, SW_POINT, SW_OLD_POINT,
  SW_PIXEL_LEFT, SW_PIXEL_TOP, SW_PIXEL_HEIGHT, SW_PIXEL_WIDTH,
  SW_LEFT_COL, SW_TOP_LINE, SW_TOTAL_COLS, SW_TOTAL_LINES,
  SW_NORMAL_COLS, SW_NORMAL_LINES,
  SW_HSCROLL, SW_MIN_HSCROLL, SW_HSCROLL_EXTENT, SW_SUSPEND_AUTO_HSCROLL, SW_VSCROLL,
  SW_PARENT, SW_PREV, SW_LINE_BEG, SW_DISPLAY_TABLE,
  SW_LEFT_MARGIN, SW_RIGHT_MARGIN, SW_LEFT_FRINGE, SW_RIGHT_FRINGE,
  SW_FRINGES_OUTSIDE_MARGINS, SW_FRINGES_PERSISTENT,
  SW_SCROLL_BAR_WIDTH, SW_VERTICAL_SCROLL_BAR_TYPE,
  SW_SCROLL_BAR_HEIGHT, SW_HORIZONTAL_SCROLL_BAR_TYPE, SW_SCROLL_BARS_PERSISTENT,
  SW_DEDICATED, SW_COMBINATION_LIMIT, SW_PARAMETERS,
  SAVED_WINDOW_SLOTS
};

static bool
window_configuration_p (lisp_value x)
{
  return PSEUDOVECTORP (x, PVEC_WINDOW_CONFIGURATION);
}

static struct save_window_data *
XSAVE_WINDOW_DATA (lisp_value x)
{
  return XPSEUDO<struct save_window_data, PVEC_WINDOW_CONFIGURATION> (x);
}

static struct save_window_data *
check_window_configuration (lisp_value x)
{
  CHECK_TYPE (window_configuration_p (x), Qwindow_configuration_p, x);
  return XSAVE_WINDOW_DATA (x);
}

// Whether `window-restore-killed-buffer-windows' names a function to
// report to.  `delete' and `dedicated' are its two keywords even though
// `delete' is also a function.
static bool
killed_buffer_function_p (void)
{
  lisp_value how = Vwindow_restore_killed_buffer_windows;
  return FUNCTIONP (how) && !EQ (how, Qdelete) && !EQ (how, Qdedicated);
}

static lisp_value
flag (bool b)
{
  return b ? Qt : Qnil;
}

// ---- Saving ----

// The number of windows of the tree of W and its following siblings.
static ptrdiff_t
count_windows (lisp_value window)
{
  ptrdiff_t count = 0;
  for (; WINDOWP (window); window = XWINDOW (window)->next)
    {
      count++;
      if (WINDOWP (XWINDOW (window)->buffer))
        count += count_windows (XWINDOW (window)->buffer);
    }
  return count;
}

// The leaves of the tree of W and its following siblings, pushed on LIST.
static lisp_value
leaf_windows (lisp_value window, lisp_value list)
{
  for (; WINDOWP (window); window = XWINDOW (window)->next)
    if (WINDOWP (XWINDOW (window)->buffer))
      list = leaf_windows (XWINDOW (window)->buffer, list);
    else
      list = Fcons (window, list);
  return list;
}

// Whether LIST is circular.
static bool
circular_list_p (lisp_value list)
{
  lisp_value slow = list;
  for (lisp_value fast = list; CONSP (fast) && CONSP (XCDR (fast));)
    {
      fast = XCDR (XCDR (fast));
      slow = XCDR (slow);
      if (EQ (fast, slow))
        return true;
    }
  return false;
}

// A saved record never changes once made, so a window whose state is the
// same as at the last save shares its record with the configuration saved
// then.  A restore only reads the saved markers, and two markers at the
// same place of the same buffer with the same insertion type move alike
// under any edit; so one save makes one marker per such place.

// Where a saved marker sits: no buffer for a marker pointing nowhere.
struct marker_place
{
  struct buffer *buffer;
  ptrdiff_t charpos, bytepos;
  bool insertion_type;
};

// The place of a copy of MARKER with INSERTION_TYPE.
static marker_place
copy_place (lisp_value marker, bool insertion_type)
{
  lisp_marker *m = XMARKER (marker);
  // A copy of a marker pointing nowhere is a fresh marker.
  if (!m->buffer)
    return { nullptr, 0, 0, insertion_type };
  return { m->buffer, m->charpos, m->bytepos, insertion_type };
}

static bool
marker_at_place_p (lisp_value marker, const marker_place &place)
{
  if (!MARKERP (marker))
    return false;
  lisp_marker *m = XMARKER (marker);
  return m->buffer == place.buffer && m->charpos == place.charpos
         && bool (m->insertion_type) == place.insertion_type;
}

// A marker at PLACE: one of MADE (the markers of this save so far), or a
// new one that joins MADE.
static lisp_value
saved_marker (const marker_place &place, std::vector<lisp_value> &made)
{
  for (lisp_value m : made)
    if (marker_at_place_p (m, place))
      return m;
  lisp_value m = place.buffer ? build_marker (place.buffer, place.charpos, place.bytepos)
                              : Fmake_marker ();
  XMARKER (m)->insertion_type = place.insertion_type;
  made.push_back (m);
  return m;
}

// Whether ENTRY of `window-persistent-parameters' has W's parameter saved;
// if so, set *KEY and *VALUE to what is saved.
static bool
persistent_parameter (struct window *w, lisp_value entry, lisp_value *key, lisp_value *value)
{
  if (!CONSP (entry) || NILP (XCDR (entry)))
    return false;
  *key = XCAR (entry);
  lisp_value par = Fassq (*key, w->parameters);
  *value = CONSP (par) ? XCDR (par) : Qnil;
  return true;
}

// The persistent parameters of W as a record saves them.
static lisp_value
saved_parameters (struct window *w)
{
  lisp_value saved = Qnil, key, value;
  for (lisp_value tail = Vwindow_persistent_parameters; CONSP (tail); tail = XCDR (tail))
    if (persistent_parameter (w, XCAR (tail), &key, &value))
      saved = Fcons (Fcons (key, value), saved);
  return saved;
}

// Whether SAVED is what saved_parameters (W) would build now, without
// building it.
static bool
saved_parameters_match (struct window *w, lisp_value saved)
{
  ptrdiff_t count = 0;
  lisp_value key, value;
  for (lisp_value tail = Vwindow_persistent_parameters; CONSP (tail); tail = XCDR (tail))
    if (persistent_parameter (w, XCAR (tail), &key, &value))
      count++;
  // SAVED was built by pushing: the Nth entry saved is COUNT-1-N from
  // its head.
  ptrdiff_t n = 0;
  for (lisp_value tail = Vwindow_persistent_parameters; CONSP (tail); tail = XCDR (tail))
    if (persistent_parameter (w, XCAR (tail), &key, &value))
      {
        lisp_value cell = saved;
        for (ptrdiff_t k = count - 1 - n; k > 0 && CONSP (cell); k--)
          cell = XCDR (cell);
        if (!CONSP (cell) || !CONSP (XCAR (cell)) || !EQ (XCAR (XCAR (cell)), key)
            || !EQ (XCDR (XCAR (cell)), value))
          return false;
        n++;
      }
  for (; CONSP (saved); saved = XCDR (saved))
    count--;
  return count == 0;
}

// Set VALUES to the slots of W's record, the markers and parameters aside.
static void
saved_values (lisp_value window, struct window *w, lisp_value values[SAVED_WINDOW_SLOTS])
{
  auto set = [&] (saved_window_slot slot, lisp_value v) { values[slot] = v; };
  set (SW_WINDOW, window);
  set (SW_BUFFER, BUFFERP (w->buffer) ? w->buffer : Qnil);
  set (SW_START, Qnil);
  set (SW_POINT, Qnil);
  set (SW_OLD_POINT, Qnil);
  set (SW_PIXEL_LEFT, make_fixnum (w->pixel_left));
  set (SW_PIXEL_TOP, make_fixnum (w->pixel_top));
  set (SW_PIXEL_HEIGHT, make_fixnum (w->pixel_height));
  set (SW_PIXEL_WIDTH, make_fixnum (w->pixel_width));
  set (SW_LEFT_COL, make_fixnum (w->left_col));
  set (SW_TOP_LINE, make_fixnum (w->top_line));
  set (SW_TOTAL_COLS, make_fixnum (w->total_cols));
  set (SW_TOTAL_LINES, make_fixnum (w->total_lines));
  set (SW_NORMAL_COLS, w->normal_cols);
  set (SW_NORMAL_LINES, w->normal_lines);
  set (SW_HSCROLL, make_fixnum (w->hscroll));
  set (SW_MIN_HSCROLL, make_fixnum (w->min_hscroll));
  // No extent is measured without text layout.
  set (SW_HSCROLL_EXTENT, make_fixnum (0));
  set (SW_SUSPEND_AUTO_HSCROLL, flag (w->suspend_auto_hscroll));
  set (SW_VSCROLL, make_fixnum (-w->vscroll));
  set (SW_PARENT, WINDOWP (w->parent) ? make_fixnum (XWINDOW (w->parent)->scratch_slot) : Qnil);
  set (SW_PREV, WINDOWP (w->prev) ? make_fixnum (XWINDOW (w->prev)->scratch_slot) : Qnil);
  set (SW_LINE_BEG, BUFFERP (w->buffer) ? flag (w->start_at_line_beg) : Qnil);
  set (SW_DISPLAY_TABLE, w->display_table);
  set (SW_LEFT_MARGIN, make_fixnum (w->left_margin_cols));
  set (SW_RIGHT_MARGIN, make_fixnum (w->right_margin_cols));
  set (SW_LEFT_FRINGE, make_fixnum (w->left_fringe_width));
  set (SW_RIGHT_FRINGE, make_fixnum (w->right_fringe_width));
  set (SW_FRINGES_OUTSIDE_MARGINS, flag (w->fringes_outside_margins));
  set (SW_FRINGES_PERSISTENT, flag (w->fringes_persistent));
  set (SW_SCROLL_BAR_WIDTH, make_fixnum (w->scroll_bar_width));
  set (SW_VERTICAL_SCROLL_BAR_TYPE, w->vertical_scroll_bar_type);
  set (SW_SCROLL_BAR_HEIGHT, make_fixnum (w->scroll_bar_height));
  set (SW_HORIZONTAL_SCROLL_BAR_TYPE, w->horizontal_scroll_bar_type);
  set (SW_SCROLL_BARS_PERSISTENT, flag (w->scroll_bars_persistent));
  set (SW_DEDICATED, w->dedicated);
  set (SW_COMBINATION_LIMIT, w->combination_limit);
  set (SW_PARAMETERS, Qnil);
}

// Fill records I, I+1, ... of VECTOR from W, its subtree and its
// following siblings; return the next free index.  MADE collects the
// markers made.
static ptrdiff_t
save_window_save (lisp_value window, lisp_value vector, ptrdiff_t i,
                  std::vector<lisp_value> &made)
{
  for (; WINDOWP (window); window = XWINDOW (window)->next)
    {
      struct window *w = XWINDOW (window);
      w->scratch_slot = i;
      lisp_value values[SAVED_WINDOW_SLOTS];
      saved_values (window, w, values);

      bool leaf = BUFFERP (w->buffer);
      marker_place places[3] = {};
      static constexpr saved_window_slot marker_slots[] = { SW_START, SW_POINT, SW_OLD_POINT };
      if (leaf)
        {
          bool ins = !NILP (buffer_local_value (Qwindow_point_insertion_type, w->buffer));
          places[0] = copy_place (w->start, false);
          if (EQ (window, selected_window))
            {
              struct buffer *b = XBUFFER (w->buffer);
              places[1] = { b, BUF_PT (b), BUF_PT_BYTE (b), ins };
            }
          else
            places[1] = copy_place (w->pointm, ins);
          places[2] = copy_place (w->old_pointm, ins);
        }

      // The last record serves again when every slot would be the same:
      // its markers where new ones would go, its parameters as saved now.
      lisp_value old = w->saved_record;
      bool have_old = VECTORP (old) && ASIZE (old) == SAVED_WINDOW_SLOTS;
      bool same = have_old;
      for (int k = 0; have_old && leaf && k < 3; k++)
        {
          lisp_value m = AREF (old, marker_slots[k]);
          if (marker_at_place_p (m, places[k]))
            values[marker_slots[k]] = m;
          else
            same = false;
        }
      if (same)
        {
          values[SW_PARAMETERS] = AREF (old, SW_PARAMETERS);
          same = (memcmp (values, aref_addr (old, 0), sizeof values) == 0
                  && saved_parameters_match (w, values[SW_PARAMETERS]));
        }

      if (same)
        ASET (vector, i, old);
      else
        {
          lisp_value p = make_vector (SAVED_WINDOW_SLOTS, Qnil);
          for (int s = 0; s < SAVED_WINDOW_SLOTS; s++)
            ASET (p, s, values[s]);
          ASET (p, SW_PARAMETERS, saved_parameters (w));
          for (int k = 0; leaf && k < 3; k++)
            {
              // A marker of the last record serves when it still sits right.
              lisp_value m = MARKERP (values[marker_slots[k]])
                             ? values[marker_slots[k]] : saved_marker (places[k], made);
              ASET (p, marker_slots[k], m);
            }
          ASET (vector, i, p);
          w->saved_record = p;
        }
      i++;
      if (WINDOWP (w->buffer))
        i = save_window_save (w->buffer, vector, i, made);
    }
  return i;
}

DEFUN ("current-window-configuration", Fcurrent_window_configuration,
       Scurrent_window_configuration, 0, 1, 0,
       doc: /* Return an object representing the current window configuration of FRAME.
FRAME nil means the selected frame.  It holds every window of FRAME with
its size, buffer, start and point, scroll state and persistent
parameters, and the selected frame, window and buffer.  Point in the
current buffer is not restored from it.  */)
  (lisp_value frame)
{
  struct frame *f = decode_live_frame (frame);
  ptrdiff_t n = count_windows (f->root_window);
  lisp_value windows = make_vector (n, Qnil);
  struct save_window_data *data
    = ALLOCATE_PSEUDOVECTOR (struct save_window_data, frame_cols, PVEC_WINDOW_CONFIGURATION);
  data->frame_cols = f->text_cols;
  data->frame_lines = f->text_lines;
  data->frame_menu_bar_lines = f->menu_bar_lines;
  data->frame_tab_bar_lines = f->tab_bar_lines;
  data->frame_tool_bar_lines = f->tool_bar_lines;
  data->frame_text_width = f->text_width;
  data->frame_text_height = f->text_height;
  data->frame_menu_bar_height = f->menu_bar_height;
  data->frame_tab_bar_height = f->tab_bar_height;
  data->frame_tool_bar_height = f->tool_bar_height;
  data->selected_frame = selected_frame;
  data->current_window = f->selected_window;
  data->f_current_buffer = Fcurrent_buffer ();
  data->minibuf_scroll_window = minibuf_level > 0 ? Vminibuf_scroll_window : Qnil;
  data->minibuf_selected_window = minibuf_level > 0 ? minibuf_selected_window : Qnil;
  data->root_window = f->root_window;
  data->focus_frame = f->focus_frame;
  data->saved_windows = windows;
  lisp_value config = make_lisp_ptr (data, Lisp_Vectorlike);
  // A circular list would never end the walks over it.
  if (circular_list_p (Vwindow_persistent_parameters))
    Vwindow_persistent_parameters = Qnil;
  std::vector<lisp_value> made;
  save_window_save (f->root_window, windows, 0, made);
  return config;
}

// ---- Restoring ----

// Take down the tree of W and its following siblings as a restore starts:
// every window goes dead, a leaf keeping its buffer in its combination
// limit.  A leaf's markers stay where they are, so that a leaf restored
// on the same buffer moves them without leaving and rejoining the
// buffer's marker chain; release_dead_leaves detaches the rest.
static void
take_down_windows (lisp_value window)
{
  for (; WINDOWP (window); window = XWINDOW (window)->next)
    {
      struct window *w = XWINDOW (window);
      if (WINDOWP (w->buffer))
        {
          take_down_windows (w->buffer);
          w->buffer = Qnil;
        }
      else if (BUFFERP (w->buffer))
        {
          unshow_buffer (w);
          w->combination_limit = w->buffer;
          wset_buffer (w, Qnil);
          if (HASH_TABLE_P (Vwindow_dead_windows_table))
            Fputhash (make_fixnum (w->sequence_number), window, Vwindow_dead_windows_table);
        }
    }
  clear_window_list_cache ();
}

// The leaves in LEAVES that the restore left dead let go of their buffer.
static void
release_dead_leaves (lisp_value leaves)
{
  for (; CONSP (leaves); leaves = XCDR (leaves))
    {
      struct window *w = XWINDOW (XCAR (leaves));
      if (!NILP (w->buffer))
        continue;
      for (lisp_value m : { w->start, w->pointm, w->old_pointm })
        if (MARKERP (m))
          Fset_marker (m, Qnil, Qnil);
    }
}

// The point of B as a window that is not selected would see it.
static ptrdiff_t
stored_point (struct buffer *b)
{
  return NILP (b->pt_marker) ? BUF_PT (b) : marker_position (b->pt_marker);
}

static void
allow_window_sizes (lisp_value frame)
{
  XFRAME (frame)->can_set_window_size = true;
}

// Restore record P into its window W, revived; KEPT and DEAD collect the
// windows whose saved buffer was killed.
static void
restore_saved_window (lisp_value saved, lisp_value p, lisp_value new_current_buffer,
                      lisp_value keep_mini_window, lisp_value *kept, lisp_value *dead)
{
  lisp_value window = AREF (p, SW_WINDOW);
  struct window *w = XWINDOW (window);
  auto slot = [&] (saved_window_slot s) { return AREF (p, s); };
  auto number = [&] (saved_window_slot s) { return XFIXNUM (AREF (p, s)); };

  w->next = Qnil;
  lisp_value parent = slot (SW_PARENT);
  w->parent = NILP (parent) ? Qnil : AREF (AREF (saved, XFIXNUM (parent)), SW_WINDOW);
  lisp_value prev = slot (SW_PREV);
  if (!NILP (prev))
    {
      w->prev = AREF (AREF (saved, XFIXNUM (prev)), SW_WINDOW);
      XWINDOW (w->prev)->next = window;
    }
  else
    {
      w->prev = Qnil;
      if (!NILP (w->parent))
        {
          struct window *pw = XWINDOW (w->parent);
          pw->buffer = window;
          pw->horizontal = number (SW_TOTAL_COLS) != pw->total_cols;
        }
    }

  // A leaf taken down by this restore shows its buffer again.
  if (BUFFERP (w->combination_limit) && BUFFER_LIVE_P (XBUFFER (w->combination_limit))
      && NILP (w->buffer))
    wset_buffer (w, w->combination_limit);

  w->pixel_left = int (number (SW_PIXEL_LEFT));
  w->pixel_top = int (number (SW_PIXEL_TOP));
  w->pixel_height = int (number (SW_PIXEL_HEIGHT));
  w->pixel_width = int (number (SW_PIXEL_WIDTH));
  w->left_col = int (number (SW_LEFT_COL));
  w->top_line = int (number (SW_TOP_LINE));
  w->total_cols = int (number (SW_TOTAL_COLS));
  w->total_lines = int (number (SW_TOTAL_LINES));
  w->normal_cols = slot (SW_NORMAL_COLS);
  w->normal_lines = slot (SW_NORMAL_LINES);
  w->hscroll = number (SW_HSCROLL);
  w->min_hscroll = number (SW_MIN_HSCROLL);
  w->suspend_auto_hscroll = !NILP (slot (SW_SUSPEND_AUTO_HSCROLL));
  w->vscroll = int (-number (SW_VSCROLL));
  w->display_table = slot (SW_DISPLAY_TABLE);
  w->left_margin_cols = int (number (SW_LEFT_MARGIN));
  w->right_margin_cols = int (number (SW_RIGHT_MARGIN));
  w->left_fringe_width = int (number (SW_LEFT_FRINGE));
  w->right_fringe_width = int (number (SW_RIGHT_FRINGE));
  w->fringes_outside_margins = !NILP (slot (SW_FRINGES_OUTSIDE_MARGINS));
  w->fringes_persistent = !NILP (slot (SW_FRINGES_PERSISTENT));
  w->scroll_bar_width = int (number (SW_SCROLL_BAR_WIDTH));
  w->vertical_scroll_bar_type = slot (SW_VERTICAL_SCROLL_BAR_TYPE);
  w->scroll_bar_height = int (number (SW_SCROLL_BAR_HEIGHT));
  w->horizontal_scroll_bar_type = slot (SW_HORIZONTAL_SCROLL_BAR_TYPE);
  w->scroll_bars_persistent = !NILP (slot (SW_SCROLL_BARS_PERSISTENT));
  w->dedicated = slot (SW_DEDICATED);
  w->combination_limit = slot (SW_COMBINATION_LIMIT);

  for (lisp_value tail = slot (SW_PARAMETERS); CONSP (tail); tail = XCDR (tail))
    {
      lisp_value entry = XCAR (tail);
      if (!CONSP (entry))
        continue;
      if (!NILP (XCDR (entry)))
        Fset_window_parameter (window, XCAR (entry), XCDR (entry));
      else
        {
          // A parameter saved as nil is cleared, never added.
          lisp_value par = Fassq (XCAR (entry), w->parameters);
          if (CONSP (par) && !NILP (XCDR (par)))
            Fsetcdr (par, Qnil);
        }
    }

  if (HASH_TABLE_P (Vwindow_dead_windows_table))
    Fremhash (make_fixnum (w->sequence_number), Vwindow_dead_windows_table);

  lisp_value buffer = slot (SW_BUFFER);
  if (NILP (slot (SW_START)))
    return;   // an internal window
  if ((NILP (keep_mini_window) || !w->mini) && BUFFERP (buffer)
      && BUFFER_LIVE_P (XBUFFER (buffer)))
    {
      if (!EQ (w->buffer, buffer))
        {
          wset_buffer (w, buffer);
          window_discard_buffer_from_window (buffer, window, false);
        }
      w->start_at_line_beg = !NILP (slot (SW_LINE_BEG));
      set_marker_restricted (w->start, slot (SW_START), buffer);
      set_marker_restricted (w->pointm, slot (SW_POINT), buffer);
      set_marker_restricted (w->old_pointm, slot (SW_OLD_POINT), buffer);
      // Point in the buffer current at snapshot time is not restored.
      if (!EQ (buffer, new_current_buffer) && XBUFFER (buffer) == current_buffer)
        Fgoto_char (w->pointm);
      return;
    }

  bool restore_report = killed_buffer_function_p () && !w->mini;
  auto report = [&] (bool live) {
    *kept = Fcons (listn (6, window, buffer, Fmarker_last_position (slot (SW_START)),
                          Fmarker_last_position (slot (SW_POINT)), slot (SW_DEDICATED),
                          flag (live)),
                   *kept);
  };
  if (BUFFERP (w->buffer) && BUFFER_LIVE_P (XBUFFER (w->buffer)))
    {
      // The window keeps the buffer it showed; markers that point
      // nowhere find a place in it.
      struct buffer *b = XBUFFER (w->buffer);
      if (NILP (Fmarker_buffer (w->start)))
        set_marker_restricted_both (w->start, w->buffer, BUF_BEGV (b), BUF_BEGV_BYTE (b));
      if (NILP (Fmarker_buffer (w->pointm)))
        set_marker_restricted_both (w->pointm, w->buffer, BUF_PT (b), BUF_PT_BYTE (b));
      if (NILP (Fmarker_buffer (w->old_pointm)))
        set_marker_restricted_both (w->old_pointm, w->buffer, BUF_PT (b), BUF_PT_BYTE (b));
      w->start_at_line_beg = true;
      if (restore_report)
        report (true);
      return;
    }

  lisp_value other = other_buffer_safely (Fcurrent_buffer ());
  wset_buffer (w, other);
  window_discard_buffer_from_window (other, window, false);
  struct buffer *b = XBUFFER (other);
  set_marker_restricted_both (w->start, other, BUF_BEGV (b), BUF_BEGV_BYTE (b));
  set_marker_restricted_both (w->pointm, other, BUF_BEGV (b), BUF_BEGV_BYTE (b));
  set_marker_restricted_both (w->old_pointm, other, BUF_BEGV (b), BUF_BEGV_BYTE (b));
  w->start_at_line_beg = true;
  if (w->mini)
    return;
  lisp_value how = Vwindow_restore_killed_buffer_windows;
  if (restore_report)
    report (false);
  else if (EQ (how, Qdelete)
           || (!NILP (slot (SW_DEDICATED)) && (NILP (how) || EQ (how, Qdedicated))))
    *dead = Fcons (window, *dead);
  w->dedicated = Qnil;
}

DEFUN ("set-window-configuration", Fset_window_configuration, Sset_window_configuration, 1, 3, 0,
       doc: /* Set the configuration of windows and buffers as specified by CONFIGURATION.
CONFIGURATION must be a value previously returned by
`current-window-configuration'.  With KEEP-SELECTED-FRAME non-nil the
selected frame stays selected; with KEEP-MINI-WINDOW non-nil the
minibuffer window keeps its buffer.  Return t if CONFIGURATION's frame
is live, else nil.  */)
  (lisp_value configuration, lisp_value keep_selected_frame, lisp_value keep_mini_window)
{
  struct save_window_data *data = check_window_configuration (configuration);
  lisp_value saved = data->saved_windows;
  lisp_value old_frame = selected_frame;
  lisp_value new_current_buffer = data->f_current_buffer;
  lisp_value current_window = data->current_window;
  ptrdiff_t old_point = -1;
  lisp_value kept = Qnil, dead = Qnil;

  if (!BUFFERP (new_current_buffer) || !BUFFER_LIVE_P (XBUFFER (new_current_buffer)))
    new_current_buffer = Qnil;
  else
    {
      struct window *cw = XWINDOW (current_window);
      bool cw_shows_it = EQ (cw->buffer, new_current_buffer);
      if (XBUFFER (new_current_buffer) == current_buffer)
        old_point = cw_shows_it && WINDOW_LIVE_P (selected_window)
                    && EQ (XWINDOW (selected_window)->buffer, new_current_buffer)
                    && !EQ (selected_window, current_window)
                    ? marker_position (cw->pointm) : PT ();
      else
        old_point = cw_shows_it && !EQ (selected_window, current_window)
                    ? marker_position (cw->pointm)
                    : stored_point (XBUFFER (new_current_buffer));
    }

  lisp_value frame = XWINDOW (AREF (AREF (saved, 0), SW_WINDOW))->frame;
  struct frame *f = XFRAME (frame);
  specpdl_ref count = SPECPDL_INDEX ();
  if (FRAME_LIVE_P (f))
    {
      ptrdiff_t n = ASIZE (saved);
      for (ptrdiff_t k = 0; k < n; k++)
        {
          lisp_value p = AREF (saved, k);
          lisp_value window = AREF (p, SW_WINDOW), buffer = AREF (p, SW_BUFFER);
          lisp_value shown = XWINDOW (window)->buffer;
          if (BUFFERP (shown) && BUFFERP (buffer) && BUFFER_LIVE_P (XBUFFER (buffer))
              && !EQ (shown, buffer) && NILP (Fminibufferp (buffer, Qnil)))
            call1 (Qrecord_window_buffer, window);
        }

      // No window may be resized from the outside while the tree is
      // half restored.
      record_unwind_protect (allow_window_sizes, frame);
      f->can_set_window_size = false;
      if (WINDOW_LIVE_P (selected_window))
        {
          struct window *sw = XWINDOW (selected_window);
          struct buffer *sb = XBUFFER (sw->buffer);
          set_marker_both (sw->pointm, sw->buffer, BUF_PT (sb), BUF_PT_BYTE (sb));
        }
      f->redisplay = true;
      lisp_value leaves = leaf_windows (f->root_window, Qnil);
      take_down_windows (f->root_window);

      for (ptrdiff_t k = 0; k < n; k++)
        restore_saved_window (saved, AREF (saved, k), new_current_buffer, keep_mini_window,
                              &kept, &dead);

      f->root_window = data->root_window;
      struct window *cw = XWINDOW (current_window);
      if (!NILP (new_current_buffer) && EQ (cw->buffer, new_current_buffer))
        set_marker_restricted (cw->pointm, make_fixnum (old_point), new_current_buffer);
      if (WINDOW_LIVE_P (current_window))
        select_window (current_window, Qt, true);
      clear_window_list_cache ();
      lisp_value focus = data->focus_frame;
      if (NILP (focus) || (FRAMEP (focus) && FRAME_LIVE_P (XFRAME (focus))))
        f->focus_frame = focus;
      release_dead_leaves (leaves);

      f->can_set_window_size = true;
      adjust_frame_size (f, -1, -1, 4, false, Qset_window_configuration);

      for (; CONSP (dead); dead = XCDR (dead))
        {
          lisp_value window = XCAR (dead);
          if (WINDOW_LIVE_P (window) && !EQ (window, f->root_window)
              && !NILP (call1 (Qwindow_deletable_p, window)))
            call1 (Qdelete_window, window);
        }
      if (WINDOW_LIVE_P (current_window))
        select_window (current_window, Qnil, false);
      if (FRAME_LIVE_P (XFRAME (data->selected_frame)))
        {
          lisp_value to = NILP (keep_selected_frame) ? data->selected_frame : old_frame;
          if (!EQ (to, selected_frame))
            select_frame_norecord (to);
        }
    }
  f->window_change = true;
  if (!NILP (new_current_buffer))
    {
      Fset_buffer (new_current_buffer);
      if (!EQ (XWINDOW (selected_window)->buffer, new_current_buffer))
        Fgoto_char (make_fixnum (old_point));
    }
  Vminibuf_scroll_window = data->minibuf_scroll_window;
  minibuf_selected_window = data->minibuf_selected_window;
  unbind_to (count, Qnil);

  if (!NILP (Vrun_hooks) && killed_buffer_function_p ())
    {
      lisp_value args[] = { Vwindow_restore_killed_buffer_windows, frame, kept, Qconfiguration };
      safe_funcall (4, args);
    }
  return FRAME_LIVE_P (f) ? Qt : Qnil;
}

void
restore_window_configuration (lisp_value data)
{
  if (CONSP (data))
    Fset_window_configuration (XCAR (data), Fcar_safe (XCDR (data)),
                               Fcar_safe (Fcdr_safe (XCDR (data))));
  else
    Fset_window_configuration (data, Qnil, Qnil);
}

// ---- Queries ----

DEFUN ("window-configuration-p", Fwindow_configuration_p, Swindow_configuration_p, 1, 1, 0,
       doc: /* Return t if OBJECT is a window-configuration object.  */)
  (lisp_value object)
{
  return flag (window_configuration_p (object));
}

DEFUN ("window-configuration-frame", Fwindow_configuration_frame, Swindow_configuration_frame,
       1, 1, 0,
       doc: /* Return the frame that CONFIG, a window-configuration object, is about.  */)
  (lisp_value config)
{
  struct save_window_data *data = check_window_configuration (config);
  return XWINDOW (AREF (AREF (data->saved_windows, 0), SW_WINDOW))->frame;
}

DEFUN ("window-configuration-equal-p", Fwindow_configuration_equal_p,
       Swindow_configuration_equal_p, 2, 2, 0,
       doc: /* Return t if configurations X and Y are equal.
Points, starts, scroll state, normal sizes, dedication and window
parameters are not compared.  */)
  (lisp_value x, lisp_value y)
{
  struct save_window_data *d1 = check_window_configuration (x);
  struct save_window_data *d2 = check_window_configuration (y);
  if (d1->frame_cols != d2->frame_cols || d1->frame_lines != d2->frame_lines
      || d1->frame_menu_bar_lines != d2->frame_menu_bar_lines
      || !EQ (d1->selected_frame, d2->selected_frame)
      || !EQ (d1->f_current_buffer, d2->f_current_buffer)
      || !EQ (d1->focus_frame, d2->focus_frame))
    return Qnil;
  lisp_value s1 = d1->saved_windows, s2 = d2->saved_windows;
  if (ASIZE (s1) != ASIZE (s2))
    return Qnil;
  static constexpr saved_window_slot compared[] = {
    SW_BUFFER, SW_PIXEL_LEFT, SW_PIXEL_TOP, SW_PIXEL_HEIGHT, SW_PIXEL_WIDTH,
    SW_LEFT_COL, SW_TOP_LINE, SW_TOTAL_COLS, SW_TOTAL_LINES, SW_DISPLAY_TABLE,
    SW_PARENT, SW_PREV, SW_LEFT_MARGIN, SW_RIGHT_MARGIN, SW_LEFT_FRINGE, SW_RIGHT_FRINGE,
    SW_FRINGES_OUTSIDE_MARGINS, SW_FRINGES_PERSISTENT, SW_SCROLL_BAR_WIDTH,
    SW_VERTICAL_SCROLL_BAR_TYPE, SW_SCROLL_BAR_HEIGHT, SW_HORIZONTAL_SCROLL_BAR_TYPE,
    SW_SCROLL_BARS_PERSISTENT,
  };
  for (ptrdiff_t i = 0; i < ASIZE (s1); i++)
    {
      lisp_value p1 = AREF (s1, i), p2 = AREF (s2, i);
      if (EQ (AREF (p1, SW_WINDOW), d1->current_window)
          != EQ (AREF (p2, SW_WINDOW), d2->current_window))
        return Qnil;
      for (saved_window_slot s : compared)
        if (!EQ (AREF (p1, s), AREF (p2, s)))
          return Qnil;
    }
  return Qt;
}

void
syms_of_window_config (void)
{
  DEFSYM (Qwindow_configuration_p, "window-configuration-p");
  DEFSYM (Qwindow_deletable_p, "window-deletable-p");
  DEFSYM (Qdelete_window, "delete-window");
  DEFSYM (Qdelete, "delete");
  DEFSYM (Qdedicated, "dedicated");
  DEFSYM (Qconfiguration, "configuration");
  DEFSYM (Qset_window_configuration, "set-window-configuration");

  DEFVAR_LISP ("window-persistent-parameters", Vwindow_persistent_parameters,
               doc: /* Alist of persistent window parameters.
An entry (PARAMETER . t) or (PARAMETER . writable) makes PARAMETER
survive in saved window configurations; nil leaves it out.  */);
  Vwindow_persistent_parameters = list1 (Fcons (intern_c_string ("clone-of"), Qt));
  DEFVAR_LISP ("window-restore-killed-buffer-windows", Vwindow_restore_killed_buffer_windows,
               doc: /* Control restoring windows whose buffer was killed.
nil deletes such a window when it was dedicated, `delete' always,
`dedicated' like nil; a function is called with the frame, a list of
(WINDOW BUFFER START POINT DEDICATED LIVE) and `configuration'.  */);
  Vwindow_restore_killed_buffer_windows = Qnil;

  defsubr (&Scurrent_window_configuration);
  defsubr (&Sset_window_configuration);
  defsubr (&Swindow_configuration_p);
  defsubr (&Swindow_configuration_frame);
  defsubr (&Swindow_configuration_equal_p);
}
