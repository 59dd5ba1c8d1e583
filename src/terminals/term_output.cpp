// Text-terminal output: the hooks through which the screen update moves
// the cursor, clears, inserts and deletes lines and characters and writes
// runs of glyphs, encoded in the terminal's coding system.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdio_ext.h>

#include <termcap.h>

#include "characters/character.h"
#include "characters/charset.h"
#include "coding_systems/coding.h"
#include "command_loop/keyboard.h"
#include "display_layout/glyph.h"
#include "display_layout/glyph_matrix.h"
#include "frames_windows/window.h"
#include "faces_fonts/composite.h"
#include "faces_fonts/xfaces.h"
#include "lisp_library/fns.h"
#include "lisp_library/fns_string.h"
#include "terminals/terminal.h"
#include "terminals/term.h"
#include "terminals/term_input.h"
#include "terminals/term_menu.h"

// ---- Sending capabilities ----

// The display of text-terminal frame F; any other frame is an internal
// error.
static tty_display *
frame_tty (struct frame *f)
{
  if (!FRAME_TERMCAP_P (f))
    tolva_abort ();
  return FRAME_TTY (f);
}

// Send STR with the padding of the lines from the cursor to the bottom.
static void
send (tty_display *tty, const char *str)
{
  struct frame *f = FRAMEP (tty->top_frame) ? XFRAME (tty->top_frame) : nullptr;
  int lines = (f ? f->total_lines : tty->Wcm->rows) - std::max (tty->Wcm->row, 0);
  cm_send (tty, str, std::max (lines, 1));
}

static void
send_once (tty_display *tty, const char *str)
{
  cm_send (tty, str, 1);
}

static void
send_if (tty_display *tty, const char *str)
{
  if (str)
    send (tty, str);
}

static void
send_once_if (tty_display *tty, const char *str)
{
  if (str)
    send_once (tty, str);
}

// Expand STR with the parameters and send it; an unexpandable string
// counts as absent.
static void
send_param (tty_display *tty, const char *str, int lines_one, int a1, int a2 = 0, int a3 = 0,
            int a4 = 0)
{
  const char *expanded = cm_expand (tty, str, false, a1, a2, a3, a4);
  if (!expanded)
    return;
  if (lines_one)
    send_once (tty, expanded);
  else
    send (tty, expanded);
}

// ---- Modes ----

void
tty_turn_off_insert (tty_display *tty)
{
  if (tty->insert_mode_on)
    send_if (tty, tty->TS_end_insert_mode);
  tty->insert_mode_on = false;
}

static void
tty_turn_on_insert (tty_display *tty)
{
  if (!tty->insert_mode_on)
    send_if (tty, tty->TS_insert_mode);
  tty->insert_mode_on = true;
}

void
tty_background_highlight (tty_display *tty)
{
  if (inverse_video)
    {
      if (!tty->standout_on && tty->TS_standout_mode)
        {
          send (tty, tty->TS_standout_mode);
          tty->standout_on = true;
        }
    }
  else if (tty->standout_on)
    {
      send_if (tty, tty->TS_end_standout_mode);
      tty->standout_on = false;
    }
}

static void
tty_turn_off_highlight (tty_display *tty)
{
  if (tty->standout_on)
    send_if (tty, tty->TS_end_standout_mode);
  tty->standout_on = false;
}

void
tty_hide_cursor (tty_display *tty)
{
  if (!tty->cursor_hidden)
    {
      tty->cursor_hidden = true;
      send_if (tty, tty->TS_cursor_invisible);
    }
}

void
tty_before_output (tty_display *tty, size_t n)
{
  if (!tty->hide_cursor_late || tty->cursor_hidden || !tty->output)
    return;
  // A stream with no room left for N bytes and the hiding sequence
  // flushes what it holds: then the sequence goes first, or the device
  // would show the cursor wherever the update had got to.
  size_t hide = tty->TS_cursor_invisible ? strlen (tty->TS_cursor_invisible) : 0;
  if (__fpending (tty->output) + n + hide > __fbufsize (tty->output))
    tty_hide_cursor (tty);
}

void
tty_show_cursor (tty_display *tty)
{
  if (tty->cursor_hidden)
    {
      tty->cursor_hidden = false;
      send_if (tty, tty->TS_cursor_normal);
      if (visible_cursor)
        send_if (tty, tty->TS_cursor_visible);
    }
}

// ---- Cursor and clearing ----

static void
tty_raw_cursor_to (struct frame *f, int row, int col)
{
  tty_display *tty = frame_tty (f);
  if (tty->Wcm->row == row && tty->Wcm->column == col)
    return;
  if (!tty->move_in_standout_mode)
    tty_background_highlight (tty);
  if (!tty->move_in_insert_mode)
    tty_turn_off_insert (tty);
  cmgoto (tty, row, col);
}

static void
tty_cursor_to (struct frame *f, int vpos, int hpos)
{
  if (frame_tty (f)->costs_set)
    tty_raw_cursor_to (f, vpos, hpos);
}

static void
tty_clear_end_of_line (struct frame *f, int end)
{
  tty_display *tty = frame_tty (f);
  cm_state *cm = tty->Wcm;
  if (!tty->costs_set || cm->column >= end)
    return;
  tty_background_highlight (tty);
  if (tty->TS_clr_line)
    {
      send_once (tty, tty->TS_clr_line);
      return;
    }
  tty_turn_off_insert (tty);
  // The last cell of the last row is never written on an auto-wrapping
  // terminal: that would scroll the screen.
  if (cm->auto_wrap && cm->row == cm->rows - 1 && end == cm->cols)
    end--;
  int n = end - cm->column;
  tty_write_repeated (tty, ' ', n);
  cmplus (tty, n);
}

static void
tty_clear_to_end (struct frame *f)
{
  tty_display *tty = frame_tty (f);
  if (tty->TS_clr_to_bottom)
    {
      tty_background_highlight (tty);
      send (tty, tty->TS_clr_to_bottom);
      return;
    }
  for (int row = std::max (tty->Wcm->row, 0); row < f->total_lines; row++)
    {
      cursor_to (f, row, 0);
      clear_end_of_line (f, f->total_cols);
    }
}

static void
tty_clear_frame (struct frame *f)
{
  tty_display *tty = frame_tty (f);
  if (tty->TS_clr_frame)
    {
      tty_background_highlight (tty);
      send (tty, tty->TS_clr_frame);
      tty->Wcm->row = tty->Wcm->column = 0;
      return;
    }
  cursor_to (f, 0, 0);
  clear_to_end (f);
}

// ---- Lines ----

static void
tty_set_scroll_region (struct frame *f, int start, int stop)
{
  tty_display *tty = frame_tty (f);
  // The region already in force needs no string, and the cursor, which
  // setting a region sends home, stays where it is known to be.
  if (tty->region_stop > 0 && tty->region_start == start && tty->region_stop == stop)
    return;
  tty->region_start = start;
  tty->region_stop = stop;
  int total = f->total_lines;
  if (tty->TS_set_scroll_region)
    send_param (tty, tty->TS_set_scroll_region, 0, start, stop - 1);
  else if (tty->TS_set_scroll_region_1)
    send_param (tty, tty->TS_set_scroll_region_1, 0, total, start, total - stop, total);
  else if (tty->TS_set_window)
    send_param (tty, tty->TS_set_window, 0, start, 0, stop, f->total_cols);
  tty->Wcm->row = tty->Wcm->column = -1;
}

static void
tty_set_terminal_window (struct frame *f, int size)
{
  tty_display *tty = frame_tty (f);
  tty->specified_window = size ? size : f->total_lines;
  if (tty->scroll_region_ok)
    tty_set_scroll_region (f, 0, tty->specified_window);
}

static bool
tty_ins_del_lines (struct frame *f, int vpos, int n)
{
  tty_display *tty = frame_tty (f);
  int i = n > 0 ? n : -n;
  if (tty->scroll_region_ok && vpos + i >= tty->specified_window)
    return false;
  if (!tty->memory_below_frame && vpos + i >= f->total_lines)
    return false;

  const char *multi = n > 0 ? tty->TS_ins_multi_lines : tty->TS_del_multi_lines;
  const char *single = n > 0 ? tty->TS_ins_line : tty->TS_del_line;
  const char *scroll = n > 0 ? tty->TS_rev_scroll : tty->TS_fwd_scroll;
  if (multi)
    {
      raw_cursor_to (f, vpos, 0);
      tty_background_highlight (tty);
      send_param (tty, multi, 0, i);
    }
  else if (single)
    {
      raw_cursor_to (f, vpos, 0);
      tty_background_highlight (tty);
      for (int k = 0; k < i; k++)
        send (tty, single);
      if (tty->teleray_glitch)
        tty->Wcm->column = 0;
    }
  else
    {
      tty_set_scroll_region (f, vpos, tty->specified_window);
      if (n < 0)
        raw_cursor_to (f, tty->specified_window - 1, 0);
      else
        raw_cursor_to (f, vpos, 0);
      tty_background_highlight (tty);
      for (int k = 0; k < i; k++)
        cm_send (tty, scroll, tty->specified_window - vpos);
      tty_set_scroll_region (f, 0, tty->specified_window);
    }
  if (!tty->scroll_region_ok && tty->memory_below_frame && n < 0)
    {
      cursor_to (f, f->total_lines + n, 0);
      clear_to_end (f);
    }
  // Opened lines take the colours in force: plain ones only out of
  // standout, and on a terminal that leaves no nulls to write over.
  return !tty->standout_on && !tty->has_in;
}

// ---- Glyphs ----

// The coding record that output of T goes through.
static coding_system *
output_coding (terminal *t)
{
  coding_system *c = t->terminal_coding->common_flags & CODING_REQUIRE_ENCODING_MASK
                     ? t->terminal_coding : &safe_terminal_coding;
  c->mode &= ~CODING_MODE_LAST_BLOCK;
  return c;
}

// Write the encoded bytes of LEN glyphs of one face.
static void
write_glyph_run (tty_display *tty, glyph *g, int len, coding_system *coding, bool last)
{
  if (last)
    coding->mode |= CODING_MODE_LAST_BLOCK;
  unsigned char *bytes = encode_terminal_code (g, len, coding);
  if (bytes && coding->produced > 0)
    tty_write (tty, reinterpret_cast<const char *> (bytes), size_t (coding->produced));
}

// The glyphs of LEN that fit: on an auto-wrapping terminal the last cell
// of the last line is left alone.
static int
writable_length (tty_display *tty, struct frame *f, int len)
{
  cm_state *cm = tty->Wcm;
  if (cm->auto_wrap && cm->row + 1 >= f->total_lines && cm->column + len >= f->total_cols)
    len = f->total_cols - cm->column - 1;
  return len;
}

static void
tty_write_glyphs (struct frame *f, glyph *string, int len)
{
  tty_display *tty = frame_tty (f);
  tty_turn_off_insert (tty);
  if (tty->hide_cursor_late)
    tty->hide_owed = true;
  else
    tty_hide_cursor (tty);
  len = writable_length (tty, f, len);
  if (len <= 0)
    return;
  cmplus (tty, len);
  coding_system *coding = output_coding (tty->term);
  while (len > 0)
    {
      int face_id = string->face_id;
      int n = 1;
      while (n < len && int (string[n].face_id) == face_id)
        n++;
      tty_highlight_if_desired (tty);
      turn_on_face (f, face_id);
      write_glyph_run (tty, string, n, coding, n == len);
      turn_off_face (f, face_id);
      tty_turn_off_highlight (tty);
      len -= n;
      string += n;
    }
  cmcheckmagic (tty);
}

static void
tty_insert_glyphs (struct frame *f, glyph *start, int len)
{
  tty_display *tty = frame_tty (f);
  if (tty->TS_ins_multi_chars)
    {
      send_param (tty, tty->TS_ins_multi_chars, 1, len);
      if (start)
        write_glyphs (f, start, len);
      return;
    }
  tty_turn_on_insert (tty);
  cmplus (tty, len);
  coding_system *coding = output_coding (tty->term);
  while (len-- > 0)
    {
      send_once_if (tty, tty->TS_ins_char);
      if (!start)
        tty_write (tty, " ", 1);
      else
        {
          tty_highlight_if_desired (tty);
          int face_id = start->face_id;
          turn_on_face (f, face_id);
          glyph *g = start++;
          // The continuation cells of a wide character open their own room.
          while (len > 0 && start->padding_p)
            {
              send_once_if (tty, tty->TS_ins_char);
              start++;
              len--;
            }
          write_glyph_run (tty, g, 1, coding, len <= 0);
        }
      send_once_if (tty, tty->TS_pad_inserted_char);
      if (start)
        {
          turn_off_face (f, start[-1].face_id);
          tty_turn_off_highlight (tty);
        }
    }
  cmcheckmagic (tty);
}

static void
tty_delete_glyphs (struct frame *f, int n)
{
  tty_display *tty = frame_tty (f);
  if (tty->delete_in_insert_mode)
    tty_turn_on_insert (tty);
  else
    {
      tty_turn_off_insert (tty);
      send_if (tty, tty->TS_delete_mode);
    }
  if (tty->TS_del_multi_chars)
    send_param (tty, tty->TS_del_multi_chars, 1, n);
  else
    for (int i = 0; i < n; i++)
      send_once (tty, tty->TS_del_char);
  if (!tty->delete_in_insert_mode)
    send_if (tty, tty->TS_end_delete_mode);
}

// ---- Bell, updates and modes ----

static void
tty_ring_bell (struct frame *f)
{
  tty_display *tty = frame_tty (f);
  if (!tty->output)
    return;
  send (tty, tty->TS_visible_bell && visible_bell ? tty->TS_visible_bell : tty->TS_bell);
  fflush (tty->output);
}

static void
tty_update_begin (struct frame *f)
{
  tty_display *tty = frame_tty (f);
  tty->hide_cursor_late = true;
  tty->hide_owed = false;
}

static void
tty_update_end (struct frame *f)
{
  tty_display *tty = frame_tty (f);
  tty->hide_cursor_late = false;
  lisp_value w = f->selected_window;
  if (!WINDOWP (w) || !XWINDOW (w)->cursor_off_p)
    tty_show_cursor (tty);
  else if (tty->hide_owed)
    // A switched-off cursor stays hidden, as the glyphs written would
    // have left it.
    tty_hide_cursor (tty);
  tty->hide_owed = false;
  tty_turn_off_insert (tty);
  tty_background_highlight (tty);
  fflush (tty->output);
}

// Write the strings of T's terminal parameter SYM unchanged.
static void
tty_send_additional_strings (terminal *t, lisp_value sym)
{
  if (!TERMINAL_LIVE_P (t))
    return;
  auto *tty = static_cast<tty_display *> (t->display);
  for (lisp_value tail = Fcdr (assq_no_quit (sym, t->param_alist)); CONSP (tail);
       tail = XCDR (tail))
    if (STRINGP (XCAR (tail)))
      {
        lisp_value s = XCAR (tail);
        tty_write (tty, SSDATA (s), size_t (SBYTES (s)));
      }
}

static void
tty_set_terminal_modes (terminal *t)
{
  auto *tty = static_cast<tty_display *> (t->display);
  if (!tty->output)
    return;
  if (tty->TS_termcap_modes)
    send (tty, tty->TS_termcap_modes);
  else
    {
      // Without a screen of its own, push the old contents up out of sight.
      struct frame *f = FRAMEP (selected_frame) ? XFRAME (selected_frame) : nullptr;
      tty_write_repeated (tty, '\n', f ? f->total_lines : tty->Wcm->rows);
    }
  send_if (tty, visible_cursor ? tty->TS_cursor_visible : tty->TS_cursor_normal);
  send_if (tty, tty->TS_keypad_mode);
  tty->Wcm->row = tty->Wcm->column = -1;
  tty_send_additional_strings (t, Qtty_mode_set_strings);
  fflush (tty->output);
}

static void
tty_reset_terminal_modes (terminal *t)
{
  auto *tty = static_cast<tty_display *> (t->display);
  if (!tty->output)
    return;
  tty_send_additional_strings (t, Qtty_mode_reset_strings);
  tty_turn_off_highlight (tty);
  tty_turn_off_insert (tty);
  send_if (tty, tty->TS_end_keypad_mode);
  send_if (tty, tty->TS_cursor_normal);
  send_if (tty, tty->TS_end_termcap_modes);
  send_if (tty, tty->TS_orig_pair);
  tty_write (tty, "\r", 1);
  fflush (tty->output);
}

void
tty_set_hooks (terminal *t)
{
  t->cursor_to_hook = tty_cursor_to;
  t->raw_cursor_to_hook = tty_raw_cursor_to;
  t->clear_to_end_hook = tty_clear_to_end;
  t->clear_frame_hook = tty_clear_frame;
  t->clear_end_of_line_hook = tty_clear_end_of_line;
  t->ins_del_lines_hook = tty_ins_del_lines;
  t->insert_glyphs_hook = tty_insert_glyphs;
  t->write_glyphs_hook = tty_write_glyphs;
  t->delete_glyphs_hook = tty_delete_glyphs;
  t->ring_bell_hook = tty_ring_bell;
  t->reset_terminal_modes_hook = tty_reset_terminal_modes;
  t->set_terminal_modes_hook = tty_set_terminal_modes;
  t->update_begin_hook = tty_update_begin;
  t->update_end_hook = tty_update_end;
  t->set_terminal_window_hook = tty_set_terminal_window;
  t->defined_color_hook = tty_defined_color;
  t->read_socket_hook = tty_read_avail_input;
  t->free_frame_resources_hook = tty_free_frame_resources;
  t->delete_terminal_hook = delete_tty;
  t->menu_show_hook = tty_menu_show;
}

// ---- Encoding ----

// The two buffers glyphs are encoded through; they only grow.
static unsigned char *encode_source;
static ptrdiff_t encode_source_size;
static unsigned char *encode_dest;
static ptrdiff_t encode_dest_size;

void
reset_encode_buffers (void)
{
  encode_source_size = encode_dest_size = 0;
}

// Make room for NEEDED more bytes after USED in the source buffer.
static unsigned char *
source_room (ptrdiff_t used, ptrdiff_t needed)
{
  if (encode_source_size - used < needed)
    {
      ptrdiff_t size = std::max (encode_source_size * 2, used + needed);
      encode_source = static_cast<unsigned char *> (xrealloc (encode_source, size));
      encode_source_size = size;
    }
  return encode_source + used;
}

// Whether some charset of LIST holds C.
static bool
encodable_p (int c, lisp_value list)
{
  return char_charset (c, list, nullptr) != nullptr;
}

// Store the characters composition glyph G shows after USED bytes of
// the source buffer, "?" for each one LIST cannot encode; the new count
// of bytes, NCHARS counting the characters.
static ptrdiff_t
encode_composition (const glyph &g, lisp_value list, ptrdiff_t used, ptrdiff_t *nchars)
{
  auto store = [&] (int c) {
    unsigned char *p = source_room (used, MAX_MULTIBYTE_LENGTH);
    used += encodable_p (c, list) ? CHAR_STRING (c, p) : (*p = '?', 1);
    ++*nchars;
  };
  if (g.u.cmp.automatic)
    {
      lisp_value gstring = composition_gstring_from_id (g.u.cmp.id);
      if (!VECTORP (gstring))
        return used;
      for (ptrdiff_t i = g.slice.cmp.from; i <= ptrdiff_t (g.slice.cmp.to); i++)
        {
          ptrdiff_t slot = LGSTRING_GLYPH_BASE + i;
          lisp_value lglyph = slot < ASIZE (gstring) ? AREF (gstring, slot) : Qnil;
          if (!VECTORP (lglyph))
            break;
          lisp_value c = AREF (lglyph, LGLYPH_CHAR);
          store (CHARACTERP (c) ? int (XFIXNUM (c)) : '?');
        }
      return used;
    }
  if (ptrdiff_t (g.u.cmp.id) >= n_compositions)
    return used;
  const composition *cmp = composition_table[g.u.cmp.id];
  // Characters alternate with placement rules in a composition with rules.
  ptrdiff_t step = cmp->method == COMPOSITION_WITH_RULE_ALTCHARS ? 2 : 1;
  bool after_tab = false;
  for (ptrdiff_t i = 0; i < ASIZE (cmp->key); i += step)
    {
      lisp_value elt = AREF (cmp->key, i);
      if (!CHARACTERP (elt))
        continue;
      int c = int (XFIXNUM (elt));
      if (c == '\t')
        {
          after_tab = true;
          continue;
        }
      // A zero-width character composed after a TAB needs a cell to sit on.
      if (after_tab && encodable_p (c, list) && composition_char_width (c) == 0)
        store (' ');
      after_tab = false;
      store (c);
    }
  return used;
}

unsigned char *
encode_terminal_code (glyph *src, int src_len, coding_system *coding)
{
  lisp_value table = VECTORP (Vglyph_table) ? Vglyph_table : Qnil;
  ptrdiff_t table_len = VECTORP (table) ? ASIZE (table) : 0;
  ptrdiff_t used = 0;
  source_room (0, ptrdiff_t (src_len) * MAX_MULTIBYTE_LENGTH);
  glyph *end = src + src_len;

  // Printable ASCII goes out as it stands when the coding writes it so:
  // most runs are nothing else, and then the encoder is not needed.
  if (coding_ascii_as_itself_p (coding))
    {
      for (; src < end; src++)
        {
          int c = src->u.ch;
          if (src->type != CHAR_GLYPH || src->padding_p || c < ' ' || c > '~'
              || (src->face_id == 0 && c < table_len && !NILP (AREF (table, c))))
            break;
          encode_source[used++] = (unsigned char) c;
        }
      if (src == end)
        {
          coding->produced = used;
          return encode_source;
        }
    }

  lisp_value charset_list = coding_charset_list (coding);
  ptrdiff_t nchars = used;

  for (; src < end; src++)
    {
      if (src->padding_p)
        // Padding cells produce no text.
        continue;
      if (src->type == COMPOSITE_GLYPH)
        {
          used = encode_composition (*src, charset_list, used, &nchars);
          continue;
        }
      int c = src->u.ch;
      lisp_value entry = (c >= 0 && c <= 255 && src->face_id == 0 && c < table_len
                          ? AREF (table, c) : Qnil);
      if (STRINGP (entry))
        {
          if (!STRING_MULTIBYTE (entry))
            entry = string_to_multibyte (entry);
          // The entry's text may be any length: room is made for all of it.
          unsigned char *p = source_room (used, SBYTES (entry));
          memcpy (p, SDATA (entry), SBYTES (entry));
          used += SBYTES (entry);
          nchars += SCHARS (entry);
          continue;
        }
      unsigned char *p = source_room (used, MAX_MULTIBYTE_LENGTH);
      if (CHAR_BYTE8_P (c) || encodable_p (c, charset_list))
        {
          used += CHAR_STRING (c, p);
          nchars++;
        }
      else
        {
          *p = '?';
          used++;
          nchars++;
          // One more for every column the character took.
          while (src + 1 < end && src[1].padding_p)
            {
              src++;
              *source_room (used, 1) = '?';
              used++;
              nchars++;
            }
        }
    }

  if (nchars == 0)
    {
      coding->produced = 0;
      return nullptr;
    }
  if (encode_dest_size == 0)
    {
      encode_dest_size = encode_source_size;
      encode_dest = static_cast<unsigned char *> (xrealloc (encode_dest, encode_dest_size));
    }
  coding->source = encode_source;
  coding->destination = encode_dest;
  coding->dst_bytes = encode_dest_size;
  coding->raw_destination = true;
  encode_coding_object (coding, Qnil, 0, 0, nchars, used, Qnil);
  encode_dest = coding->destination;
  encode_dest_size = coding->dst_bytes;
  return encode_dest;
}

// ---- The mouse face ----

void
tty_draw_row_with_mouse_face (struct window *w, glyph_row *row, int start_hpos, int end_hpos,
                              int draw)
{
  struct frame *f = XFRAME (w->frame);
  tty_display *tty = frame_tty (f);
  cm_state *cm = tty->Wcm;
  int save_row = cm->row, save_col = cm->column;
  int pos_y = row->y + w->top_line;
  int pos_x = start_hpos + w->left_margin_cols + w->left_col;
  int nglyphs = std::min<int> (row->area_used[TEXT_AREA], end_hpos) - start_hpos;
  glyph *start = row->area_start[TEXT_AREA] + start_hpos;

  cursor_to (f, pos_y, pos_x);
  if (draw == 0)
    write_glyphs (f, start, nglyphs);
  else if (draw == 3)
    {
      tty_turn_off_insert (tty);
      tty_hide_cursor (tty);
      int len = writable_length (tty, f, nglyphs);
      if (len > 0)
        {
          cmplus (tty, len);
          coding_system *coding = output_coding (tty->term);
          tty_highlight_if_desired (tty);
          turn_on_face (f, tty->mouse_hl.face_id);
          write_glyph_run (tty, start, len, coding, true);
          turn_off_face (f, tty->mouse_hl.face_id);
          tty_turn_off_highlight (tty);
          cmcheckmagic (tty);
        }
    }
  cursor_to (f, save_row, save_col);
}
