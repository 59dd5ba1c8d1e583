// Overlay strings: the before-strings of overlays starting at a position
// and the after-strings of those ending there, collected in their order
// and delivered one after the other, sixteen at a time, before the text
// that follows.

#include <algorithm>
#include <vector>

#include "buffers/buffer.h"
#include "buffers/indent.h"
#include "buffers/overlay.h"
#include "buffers/textprop.h"
#include "display_layout/display_iter.h"
#include "display_layout/display_iter_props.h"
#include "frames_windows/window.h"

namespace
{

struct overlay_entry
{
  lisp_value overlay;
  lisp_value string;
  intmax_t priority;
  bool after_string_p;
};

// After-strings of overlays ending here come before the before-strings of
// overlays starting here; one overlay's before-string before its own
// after-string; then after-strings by falling priority, before-strings by
// rising priority.
bool
entry_less (const overlay_entry &a, const overlay_entry &b)
{
  if (a.after_string_p != b.after_string_p)
    {
      if (EQ (a.overlay, b.overlay))
        return !a.after_string_p;
      return a.after_string_p;
    }
  if (a.priority == b.priority)
    return false;
  return a.after_string_p ? a.priority > b.priority : a.priority < b.priority;
}

int
overlay_invisibility (lisp_value overlay)
{
  lisp_value value = Foverlay_get (overlay, Qinvisible);
  lisp_value spec = BVAR (current_buffer, invisibility_spec);
  return EQ (spec, Qt) ? !NILP (value) : invisible_prop (value, spec);
}

} // namespace

// Collect the strings at CHARPOS (0 or less: IT's position) and copy the
// chunk of sixteen that holds the current overlay-string index.
static void
load_overlay_strings (display_iterator *it, ptrdiff_t charpos)
{
  if (charpos <= 0)
    charpos = IT_CHARPOS (*it);
  std::vector<lisp_value> overlays;
  buffer *b = current_buffer;
  if (buffer_has_overlays (b))
    {
      itree_iterator iter;
      itree_iterator_start (&iter, b->overlays, charpos - 1, charpos + 1,
                            itree_order::descending);
      while (itree_node *node = itree_iterator_next (&iter))
        if (node->begin == charpos || node->end == charpos)
          overlays.push_back (node->data);
    }

  std::vector<overlay_entry> entries;
  for (lisp_value overlay : overlays)
    {
      ptrdiff_t start = overlay_start (XOVERLAY (overlay));
      ptrdiff_t end = overlay_end (XOVERLAY (overlay));
      lisp_value window = Foverlay_get (overlay, Qwindow);
      if (WINDOWP (window) && XWINDOW (window) != it->w)
        continue;
      bool invisible = overlay_invisibility (overlay) != 0;
      lisp_value priority = Foverlay_get (overlay, Qpriority);
      intmax_t prio = FIXNUMP (priority) ? XFIXNUM (priority) : 0;
      lisp_value str;
      if ((start == charpos || (end == charpos && invisible))
          && (str = Foverlay_get (overlay, Qbefore_string), STRINGP (str)) && SCHARS (str) > 0)
        entries.push_back ({ overlay, str, prio, false });
      if ((end == charpos || (start == charpos && invisible))
          && (str = Foverlay_get (overlay, Qafter_string), STRINGP (str)) && SCHARS (str) > 0)
        entries.push_back ({ overlay, str, prio, true });
    }
  std::stable_sort (entries.begin (), entries.end (), entry_less);

  it->n_overlay_strings = ptrdiff_t (entries.size ());
  it->overlay_strings_charpos = charpos;
  std::fill (it->overlay_strings, it->overlay_strings + 16, Qnil);
  std::fill (it->string_overlays, it->string_overlays + 16, Qnil);
  ptrdiff_t first = std::max<ptrdiff_t> (it->current.overlay_string_index, 0) / 16 * 16;
  for (ptrdiff_t i = first, j = 0; i < it->n_overlay_strings && j < 16; i++, j++)
    {
      it->overlay_strings[j] = entries[size_t (i)].string;
      it->string_overlays[j] = entries[size_t (i)].overlay;
    }
}

// Start delivering overlay string STRING collected at BUFPOS.
static void
enter_overlay_string (display_iterator *it, lisp_value string, ptrdiff_t bufpos)
{
  it->string = string;
  it->multibyte_p = STRING_MULTIBYTE (string);
  it->current.string_pos = { 0, 0 };
  it->method = GET_FROM_STRING;
  it->stop_charpos = 0;
  it->prev_stop = 0;
  it->base_level_stop = 0;
  it->end_charpos = it->string_nchars = SCHARS (string);
  if (it->bidi_p)
    {
      it->bidi_it.text_source = { string, nullptr, SCHARS (string), bufpos,
                                  it->string_from_display_prop_p, !it->multibyte_p };
      it->bidi_it.window = it->w;
      bidi_init_it (0, 0, FRAME_WINDOW_P (it->f), &it->bidi_it);
    }
}

bool
get_overlay_strings_1 (display_iterator *it, ptrdiff_t charpos, bool compute_stop_p)
{
  it->current.overlay_string_index = 0;
  load_overlay_strings (it, charpos);
  if (it->n_overlay_strings == 0)
    {
      it->current.overlay_string_index = -1;
      return false;
    }
  if (compute_stop_p)
    compute_stop_pos (it);
  if (it->bidi_p && it->bidi_it.at_first_element && it->bidi_it.charpos < ZV ())
    bidi_paragraph_init (it->paragraph_embedding, &it->bidi_it, true);
  // An empty display string being replaced needs no way back.
  if (it->bidi_p || !(STRINGP (it->string) && SCHARS (it->string) == 0))
    push_it (it, nullptr);
  it->from_overlay = Qnil;
  it->from_disp_prop_p = false;
  it->cmp_it.id = -1;
  it->paragraph_embedding = it->bidi_p && it->bidi_it.paragraph_direction == R2L ? R2L : L2R;
  enter_overlay_string (it, it->overlay_strings[0], charpos <= 0 ? IT_CHARPOS (*it) : charpos);
  return true;
}

bool
get_overlay_strings (display_iterator *it, ptrdiff_t charpos)
{
  it->string = Qnil;
  it->method = GET_FROM_BUFFER;
  get_overlay_strings_1 (it, charpos, true);
  return STRINGP (it->string);
}

void
next_overlay_string (display_iterator *it)
{
  ++it->current.overlay_string_index;
  if (it->current.overlay_string_index >= it->n_overlay_strings)
    {
      // The strings are done: back to the text, with the ellipsis that
      // was pending when they were loaded.
      it->ellipsis_p = it->sp > 0 && it->stack[it->sp - 1].ellipsis_p;
      if (it->sp > 0)
        pop_it (it);
      it->current.overlay_string_index = -1;
      it->n_overlay_strings = 0;
      if (it->sp > 0 && STRINGP (it->string) && SCHARS (it->string) == 0)
        pop_it (it);
      if (it->overlay_strings_charpos == IT_CHARPOS (*it))
        it->ignore_overlay_strings_at_pos_p = true;
      if (NILP (it->string) && IT_CHARPOS (*it) >= it->end_charpos
          && it->overlay_strings_charpos >= it->end_charpos)
        it->overlay_strings_at_end_processed_p = true;
      it->overlay_strings_charpos = -1;
      return;
    }
  int i = int (it->current.overlay_string_index % 16);
  // A later chunk is collected again; the iterator may have moved past
  // hidden text since the strings were collected.
  if (it->current.overlay_string_index != 0 && i == 0)
    load_overlay_strings (it, it->overlay_strings_charpos);
  if (it->cmp_it.stop_position >= 0)
    it->cmp_it.stop_position = 0;
  enter_overlay_string (it, it->overlay_strings[i], it->overlay_strings_charpos);
}
