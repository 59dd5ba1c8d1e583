// Reading a key sequence: events from read_char until the active keymaps
// give a binding that is not a prefix, with the three translation maps,
// the upper-case, shift and mouse fallbacks and the click prefixes.

#include "command_loop/keyboard_keyseq.h"

#include <algorithm>

#include "buffers/buffer.h"
#include "characters/character.h"
#include "command_loop/keyboard.h"
#include "command_loop/keyboard_events.h"
#include "command_loop/keyboard_kboard.h"
#include "command_loop/keyboard_modifiers.h"
#include "command_loop/keyboard_read.h"
#include "command_loop/keyboard_record.h"
#include "command_loop/keyboard_ring.h"
#include "command_loop/keyboard_timer.h"
#include "command_loop/keymap.h"
#include "command_loop/keymap_internal.h"
#include "frames_windows/window.h"
#include "lisp_library/fns.h"
#include "lisp_library/hash_table.h"
#include "lisp_objects/lisp.h"
#include "redisplay_output/redisplay.h"

lisp_value read_key_sequence_cmd;
lisp_value read_key_sequence_remapped;
// (keymap): what a key sequence is looked up in until its first event.
static lisp_value maps_before_first_event;

void
init_raw_keybuf_count (void)
{
  raw_keybuf_count = 0;
}

namespace
{

// One translation keymap being followed over the key buffer.
struct remap_scan
{
  lisp_value parent;
  lisp_value map;
  ptrdiff_t start;
  ptrdiff_t end;
};

void
add_raw_key (lisp_value ev)
{
  eassert (0 <= raw_keybuf_count && raw_keybuf_count <= ASIZE (raw_keybuf));
  if (raw_keybuf_count == ASIZE (raw_keybuf))
    raw_keybuf = larger_vector (raw_keybuf, 1, -1);
  // A copy, so that a translation function changing the event leaves the
  // raw record alone.
  ASET (raw_keybuf, raw_keybuf_count, CONSP (ev) ? Fcopy_sequence (ev) : ev);
  raw_keybuf_count++;
}

bool
switch_frame_event_p (lisp_value ev)
{
  return CONSP (ev) && EQ (Fget (XCAR (ev), Qevent_kind), Qswitch_frame);
}

// A character's case through the current buffer's tables.
intmax_t
downcase_char (intmax_t c)
{
  return XFIXNUM (Fdowncase (make_fixnum (c)));
}

bool
upper_case_char_p (intmax_t c)
{
  return downcase_char (c) != c;
}

// The start position of a mouse or touch event.
lisp_value
event_start_position (lisp_value ev)
{
  lisp_value head = XCAR (ev);
  lisp_value pos = Fcar_safe (XCDR (ev));
  if ((EQ (head, Qtouchscreen_begin) || EQ (head, Qtouchscreen_end)) && CONSP (pos))
    pos = XCDR (pos);
  return pos;
}

int
parsed_modifiers (lisp_value parsed)
{
  return int (XFIXNUM (Fcar (XCDR (parsed))));
}

// Whether MAP binds nothing: (keymap), or (keymap keymap) and so on, a map
// whose parents are as empty, as the translation maps usually are.  A
// longer chain (which may be circular) is left to the lookup.
bool
empty_keymap_p (lisp_value map)
{
  for (int i = 0; i < 4 && CONSP (map) && EQ (XCAR (map), Qkeymap); i++)
    {
      map = XCDR (map);
      if (NILP (map))
        return true;
    }
  return false;
}

void
set_scan_to_parent (remap_scan &s, ptrdiff_t at)
{
  eassert (0 <= at && at <= READ_KEY_ELTS);
  s.start = s.end = at;
  s.map = s.parent;
}

}  // namespace

bool
test_undefined (lisp_value binding)
{
  return (NILP (binding) || EQ (binding, Qundefined)
          || (SYMBOLP (binding)
              && EQ (Fcommand_remapping (binding, Qnil, Qnil), Qundefined)));
}

namespace
{

// Counts the points where Lisp may have run while a key sequence is read
// (taking an event and looking it up, calling a translation function or
// loading one), so that what was found in the keymaps before can tell
// whether it still holds.
intmax_t keyseq_lisp_points;

// The keymaps a key sequence is looked up in, kept to answer remapping
// questions cheaply: asking the keymaps at point means composing them
// again, twice per key, while most keymaps remap nothing.
struct sequence_maps
{
  lisp_value maps = Qnil;
  // MAPS are the keymaps at point, not those of a click's position.
  bool at_point = false;
  // The value of keyseq_lisp_points when MAPS were last seen to bind
  // nothing at `remap', or -1: the answer holds until Lisp may have run.
  mutable intmax_t remap_unbound_at = -1;

  void
  set (lisp_value composed, lisp_value first_event)
  {
    maps = composed;
    at_point = !CONSP (first_event);
    remap_unbound_at = -1;
  }

  bool
  binds_remap () const
  {
    if (remap_unbound_at == keyseq_lisp_points)
      return false;
    // `remap' has no modifiers to put in order: it is its own index.
    lisp_value binding = access_keymap_indexed (maps, Qremap, true, false, false);
    if (!NILP (binding) && !BASE_EQ (binding, Qunbound))
      return true;
    remap_unbound_at = keyseq_lisp_points;
    return false;
  }

  // What the command CMD is remapped to in the keymaps at point.
  lisp_value
  remapping (lisp_value cmd) const
  {
    if (!SYMBOLP (cmd))
      return Qnil;
    // Nothing binds `remap' (not even a default binding): no command is
    // remapped.
    if (at_point && !binds_remap ())
      return Qnil;
    return Fcommand_remapping (cmd, Qnil, Qnil);
  }

  bool
  undefined_p (lisp_value binding) const
  {
    return (NILP (binding) || EQ (binding, Qundefined)
            || (SYMBOLP (binding) && EQ (remapping (binding), Qundefined)));
  }
};

}  // namespace

namespace
{

// Feed the next event to SCAN's keymap; true when a translation replaced
// part of KEYBUF, with *DIFF the change of its length.  INPUT is the
// number of events in KEYBUF.
bool
keyremap_step (lisp_value *keybuf, remap_scan *scan_p, ptrdiff_t input, bool apply_now,
               ptrdiff_t *diff, lisp_value prompt)
{
  remap_scan &scan = *scan_p;
  // The scan covers events read so far: the one it takes next is in the
  // buffer.
  eassert (0 <= input && input <= READ_KEY_ELTS);
  eassert (0 <= scan.start && scan.start <= scan.end);
  eassert (scan.end < input);
  lisp_value key = keybuf[scan.end++];
  // An empty map, as translation maps usually are, binds nothing: the
  // scan starts again at the next event.
  if (empty_keymap_p (scan.map))
    {
      scan.start++;
      scan.end = scan.start;
      scan.map = scan.parent;
      return false;
    }
  lisp_value next = Qnil;
  if (KEYMAPP (scan.parent))
    {
      next = access_keymap (scan.map, key, true, false, true);
      if (SYMBOLP (next) && !NILP (Ffboundp (next)))
        {
          lisp_value fn = XSYMBOL (next)->function;
          if (VECTORP (fn) || STRINGP (fn) || CHAR_TABLE_P (fn) || BOOL_VECTOR_P (fn)
              || KEYMAPP (fn))
            {
              keyseq_lisp_points++;
              next = Fautoload_do_load (fn, next, Qnil);
            }
        }
    }

  if (apply_now && FUNCTIONP (next))
    {
      keyseq_lisp_points++;
      specpdl_ref count = SPECPDL_INDEX ();
      lisp_value fn = next;
      specbind (Qcurrent_key_remap_sequence,
                Fvector (scan.end - scan.start, keybuf + scan.start));
      next = unbind_to (count, call1 (next, prompt));
      if (!NILP (next) && !VECTORP (next) && !STRINGP (next))
        signal_error ("Function returns invalid key sequence", fn);
    }

  if ((VECTORP (next) || STRINGP (next)) && apply_now)
    {
      ptrdiff_t len = XFIXNAT (Flength (next));
      *diff = len - (scan.end - scan.start);
      if (READ_KEY_ELTS - input <= *diff)
        error ("Key sequence too long");
      if (*diff < 0)
        for (ptrdiff_t i = scan.end; i < input; i++)
          keybuf[i + *diff] = keybuf[i];
      else if (*diff > 0)
        for (ptrdiff_t i = input - 1; i >= scan.end; i--)
          keybuf[i + *diff] = keybuf[i];
      eassert (scan.start + len <= READ_KEY_ELTS);
      for (ptrdiff_t i = 0; i < len; i++)
        keybuf[scan.start + i] = Faref (next, make_fixnum (i));
      scan.start = scan.end = scan.end + *diff;
      scan.map = scan.parent;
      return true;
    }

  scan.map = get_keymap (next, false, true);
  if (!CONSP (scan.map))
    {
      scan.start++;
      scan.end = scan.start;
      scan.map = scan.parent;
    }
  return false;
}

}  // namespace

int
read_key_sequence (lisp_value *keybuf, lisp_value prompt, bool keep_last_case,
                   bool switch_frame_ok, bool reselect_buffer, bool no_redisplay)
{
  specpdl_ref count = SPECPDL_INDEX ();
  int read_mode = no_redisplay ? -2 : NILP (prompt) ? 1 : 0;

  ptrdiff_t t = 0;                  // the length
  ptrdiff_t mock_input = 0;         // entries below it are re-read
  lisp_value current_binding = Qnil;
  ptrdiff_t first_unbound = READ_KEY_ELTS + 1;
  lisp_value delayed_switch_frame = Qnil;
  lisp_value fake_prefixed_keys = Qnil;
  lisp_value original_uppercase = Qnil;
  ptrdiff_t original_uppercase_position = -1;
  bool shift_translated = false;
  bool used_mouse_menu_history[READ_KEY_ELTS] = {};
  lisp_value starting_buffer = Qnil;
  lisp_value first_event = Qnil;
  bool ended_early = false;
  remap_scan indec{}, fkey{}, keytran{};
  ptrdiff_t keys_start = this_command_key_count;
  this_single_command_key_start = keys_start;

  enum class step { scratch, replay, reread, loop };
  step next_step = step::scratch;
  ptrdiff_t last_real_key_start = 0;
  sequence_maps seq_maps;

  for (;;)
    {
      if (next_step == step::scratch)
        {
          indec.parent = indec.map = KVAR (current_kboard, Vinput_decode_map);
          fkey.parent = fkey.map = KVAR (current_kboard, Vlocal_function_key_map);
          keytran.parent = keytran.map = Vkey_translation_map;
          indec.start = indec.end = fkey.start = fkey.end = keytran.start = keytran.end = 0;
          next_step = step::replay;
        }
      if (next_step == step::replay)
        {
          starting_buffer = Fcurrent_buffer ();
          first_unbound = READ_KEY_ELTS + 1;
          lisp_value first = mock_input > 0 ? keybuf[0] : Qnil;
          lisp_value second = mock_input > 1 ? keybuf[1] : Qnil;
          // With nothing to re-read and the first event still to come,
          // the maps are composed once that event is in (a click brings
          // its own), so composing them here too would be wasted: until
          // then a keymap binding nothing stands in.  Reading the first event only asks
          // the maps for a menu to prompt with after an earlier event.
          current_binding = mock_input == 0 && NILP (first_event)
                              ? maps_before_first_event
                              : active_maps (first, second);
          seq_maps.set (current_binding, first);
          t = 0;
          Vlast_nonmenu_event = Qnil;
          this_command_key_count = keys_start;
          next_step = step::loop;
        }
      eassert (0 <= t && t <= READ_KEY_ELTS);
      eassert (0 <= mock_input && mock_input <= READ_KEY_ELTS);
      if (!((!NILP (current_binding) && KEYMAPP (get_keymap (current_binding, false, false)))
            || (NILP (current_binding) && keytran.start < t)))
        break;

      // Nothing before the first unbound event can still bind or translate.
      if (first_unbound < keytran.start)
        {
          ptrdiff_t drop = first_unbound + 1;
          std::copy (keybuf + drop, keybuf + t, keybuf);
          mock_input = t - drop;
          for (remap_scan *s : { &indec, &fkey, &keytran })
            set_scan_to_parent (*s, s->start - drop);
          next_step = step::replay;
          continue;
        }

      if (t >= READ_KEY_ELTS)
        error ("Key sequence too long");

      // Reading or looking up this event may run Lisp.
      keyseq_lisp_points++;
      ptrdiff_t key_count_here = this_command_key_count;
      last_real_key_start = t;
      lisp_value key;
      bool used_mouse_menu = false;

      if (t < mock_input)
        {
          key = keybuf[t];
          add_command_key (key);
          used_mouse_menu = used_mouse_menu_history[t];
        }
      else
        {
          if (!NILP (Vexecuting_kbd_macro) && at_end_of_macro_p ()
              && !CONSP (Vunread_command_events) && NILP (Vunread_post_input_method_events)
              && NILP (Vunread_input_method_events))
            {
              t = 0;
              ended_early = true;
              break;
            }

          kboard *interrupted_kboard = current_kboard;
          lisp_value interrupted_frame = selected_frame;
          key = read_char (read_mode, current_binding, Vlast_nonmenu_event, &used_mouse_menu,
                           nullptr);
          used_mouse_menu_history[t] = used_mouse_menu;

          if ((FIXNUMP (key) && XFIXNUM (key) == -2) || interrupted_kboard != current_kboard)
            {
              bool found = false;
              for (kboard *k = all_kboards; k; k = k->next)
                found |= k == interrupted_kboard;
              if (!found)
                delayed_switch_frame = Qnil;
              else
                {
                  // Hand the events read so far back to their keyboard, in order.
                  if (!NILP (delayed_switch_frame))
                    {
                      interrupted_kboard->kbd_queue
                        = Fcons (delayed_switch_frame, interrupted_kboard->kbd_queue);
                      delayed_switch_frame = Qnil;
                    }
                  while (t > 0)
                    interrupted_kboard->kbd_queue
                      = Fcons (keybuf[--t], interrupted_kboard->kbd_queue);
                  if (CONSP (interrupted_kboard->kbd_queue))
                    interrupted_kboard->kbd_queue_has_data = true;
                  if (CONSP (interrupted_kboard->kbd_queue)
                      && !switch_frame_event_p (XCAR (interrupted_kboard->kbd_queue)))
                    {
                      interrupted_kboard->kbd_queue
                        = Fcons (make_lispy_switch_frame (interrupted_frame),
                                 interrupted_kboard->kbd_queue);
                      mock_input = 0;
                    }
                  else if (FIXNUMP (key) && XFIXNUM (key) != -2)
                    {
                      keybuf[0] = key;
                      mock_input = 1;
                    }
                  else
                    mock_input = 0;
                }
              next_step = step::scratch;
              continue;
            }

          if (EQ (key, Qt))
            {
              unbind_to (count, Qnil);
              return -1;
            }

          // The current buffer changed under read_char.
          if (BUFFERP (key))
            {
              timer_resume_idle ();
              mock_input = t;
              if (reselect_buffer)
                {
                  if (!FRAME_LIVE_P (XFRAME (selected_frame)))
                    Fkill_tolva (Qnil, Qnil);
                  lisp_value b = XWINDOW (selected_window)->buffer;
                  if (!EQ (b, Fcurrent_buffer ()))
                    Fset_buffer (b);
                }
              next_step = step::replay;
              continue;
            }

          if (FIXNUMP (key) && XFIXNUM (key) == quit_char
              && !EQ (Fcurrent_buffer (), starting_buffer))
            {
              add_raw_key (key);
              eassert (t < READ_KEY_ELTS);
              keybuf[t++] = key;
              mock_input = t;
              Vquit_flag = Qnil;
              next_step = step::replay;
              continue;
            }

          Vquit_flag = Qnil;

          if (switch_frame_event_p (key) && (t > 0 || !switch_frame_ok))
            {
              delayed_switch_frame = key;
              this_command_key_count = key_count_here;
              continue;
            }

          if (NILP (first_event))
            {
              first_event = key;
              if (reselect_buffer)
                {
                  lisp_value b = XWINDOW (selected_window)->buffer;
                  if (!EQ (b, Fcurrent_buffer ()))
                    Fset_buffer (b);
                }
              current_binding = active_maps (first_event, Qnil);
              seq_maps.set (current_binding, first_event);
            }

          add_raw_key (key);
        }

      // Clicks get their area as a prefix key, and look up in the keymaps
      // of the buffer they landed in.
      if (CONSP (key))
        {
          lisp_value kind = Fget (XCAR (key), Qevent_kind);
          if (EQ (kind, Qmouse_click) || EQ (kind, Qtouchscreen))
            {
              lisp_value pos = event_start_position (key);
              lisp_value window = Fcar_safe (pos);
              lisp_value area = Fcar_safe (Fcdr_safe (pos));
              bool fake_prefixed = !NILP (Fmemq (key, fake_prefixed_keys));
              if ((CONSP (area) || fake_prefixed) && t > 0)
                last_real_key_start = t - 1;
              if (last_real_key_start == 0 && WINDOWP (window)
                  && BUFFERP (XWINDOW (window)->buffer)
                  && !EQ (XWINDOW (window)->buffer, Fcurrent_buffer ()))
                {
                  keybuf[t] = key;
                  mock_input = t + 1;
                  record_unwind_current_buffer ();
                  if (!FRAME_LIVE_P (XFRAME (selected_frame)))
                    Fkill_tolva (Qnil, Qnil);
                  Fset_buffer (XWINDOW (window)->buffer);
                  next_step = step::replay;
                  continue;
                }
              if (SYMBOLP (area) && !NILP (area) && !fake_prefixed)
                {
                  if (t >= READ_KEY_ELTS - 1)
                    error ("Key sequence too long");
                  keybuf[t] = area;
                  keybuf[t + 1] = key;
                  mock_input = t + 2;
                  fake_prefixed_keys = Fcons (key, fake_prefixed_keys);
                  this_command_key_count = key_count_here;
                  continue;
                }
            }
          else if (CONSP (XCDR (key)) && CONSP (XCAR (XCDR (key)))
                   && CONSP (XCDR (XCAR (XCDR (key)))))
            {
              lisp_value pos = XCAR (XCDR (key));
              lisp_value area = XCAR (XCDR (pos));
              if ((EQ (area, Qmenu_bar) || EQ (area, Qtab_bar) || EQ (area, Qtool_bar))
                  && mock_input <= t)
                {
                  if (t >= READ_KEY_ELTS - 1)
                    error ("Key sequence too long");
                  keybuf[t] = area;
                  keybuf[t + 1] = key;
                  // Never expanded twice.
                  XSETCAR (XCDR (pos), list1 (area));
                  mock_input = t + 2;
                  next_step = step::replay;
                  continue;
                }
              if (CONSP (area) && last_real_key_start == t && t > 0)
                last_real_key_start = t - 1;
            }
        }

      lisp_value binding
        = access_keymap (get_keymap (current_binding, false, true), key, true, false, true);
      if (!NILP (binding))
        first_unbound = std::max (t + 1, first_unbound);
      else
        {
          first_unbound = std::min (t, first_unbound);
          lisp_value head = CONSP (key) ? XCAR (key) : key;
          if (SYMBOLP (head))
            {
              lisp_value parsed = parse_modifiers (head);
              int modifiers = parsed_modifiers (parsed);
              lisp_value base = XCAR (parsed);
              bool dropped = false;
              while (modifiers
                     & (up_modifier | down_modifier | drag_modifier | double_modifier
                        | triple_modifier))
                {
                  if (modifiers & triple_modifier)
                    modifiers ^= (double_modifier | triple_modifier);
                  else if (modifiers & double_modifier)
                    modifiers &= ~double_modifier;
                  else if (modifiers & drag_modifier)
                    modifiers &= ~drag_modifier;
                  else
                    {
                      // A plain up or down event nothing binds: forget it.
                      if (indec.end > last_real_key_start)
                        {
                          set_scan_to_parent (indec, std::min (last_real_key_start, indec.start));
                          if (fkey.end > last_real_key_start)
                            {
                              set_scan_to_parent (fkey,
                                                  std::min (last_real_key_start, fkey.start));
                              if (keytran.end > last_real_key_start)
                                set_scan_to_parent (keytran, std::min (last_real_key_start,
                                                                       keytran.start));
                            }
                        }
                      if (t == last_real_key_start)
                        {
                          mock_input = 0;
                          this_command_key_count = key_count_here;
                          next_step = step::loop;
                        }
                      else
                        {
                          mock_input = last_real_key_start;
                          next_step = step::replay;
                        }
                      dropped = true;
                      break;
                    }
                  lisp_value reduced
                    = list2 (apply_modifiers (modifiers, base),
                             CONSP (key) ? event_start_position (key) : Qnil);
                  lisp_value b = access_keymap (get_keymap (current_binding, false, true),
                                                reduced, true, false, true);
                  if (!NILP (b))
                    {
                      key = reduced;
                      binding = b;
                      break;
                    }
                }
              if (dropped)
                continue;
            }
        }

      current_binding = binding;
      eassert (t < READ_KEY_ELTS);
      keybuf[t++] = key;
      if (!used_mouse_menu)
        Vlast_nonmenu_event = key;
      this_single_command_key_start = std::max<ptrdiff_t> (this_command_key_count - t, 0);

      ptrdiff_t diff = 0;
      bool replaced = false;
      while (indec.end < t)
        {
          ptrdiff_t input = std::max (t, mock_input);
          if (keyremap_step (keybuf, &indec, input, true, &diff, prompt))
            {
              mock_input = input + diff;
              replaced = true;
              break;
            }
        }
      if (replaced)
        {
          next_step = step::replay;
          continue;
        }

      if (!KEYMAPP (get_keymap (current_binding, false, false))
          && !seq_maps.undefined_p (current_binding) && indec.start >= t)
        {
          if (fkey.start < t)
            set_scan_to_parent (fkey, t);
        }
      else
        while (fkey.end < indec.start)
          {
            ptrdiff_t input = std::max (t, mock_input);
            bool apply = fkey.end + 1 == t && seq_maps.undefined_p (current_binding);
            if (keyremap_step (keybuf, &fkey, input, apply, &diff, prompt))
              {
                mock_input = input + diff;
                indec.start += diff;
                indec.end += diff;
                replaced = true;
                break;
              }
          }
      if (replaced)
        {
          next_step = step::replay;
          continue;
        }

      while (keytran.end < fkey.start)
        {
          ptrdiff_t input = std::max (t, mock_input);
          if (keyremap_step (keybuf, &keytran, input, true, &diff, prompt))
            {
              mock_input = input + diff;
              indec.start += diff;
              indec.end += diff;
              fkey.start += diff;
              fkey.end += diff;
              replaced = true;
              break;
            }
        }
      if (replaced)
        {
          next_step = step::replay;
          continue;
        }

      if (NILP (current_binding) && keytran.start >= t && FIXNUMP (key)
          && translate_upper_case_key_bindings)
        {
          intmax_t c = XFIXNUM (key);
          lisp_value new_key = Qnil;
          if (c & CHAR_SHIFT)
            new_key = make_fixnum (c & ~CHAR_SHIFT);
          else
            {
              intmax_t base = c & ~CHAR_MODIFIER_MASK;
              if (CHARACTERP (make_fixnum (base)) && downcase_char (base) != base)
                new_key = make_fixnum (downcase_char (base) | (c & CHAR_MODIFIER_MASK));
            }
          if (!NILP (new_key))
            {
              original_uppercase = key;
              original_uppercase_position = t - 1;
              keybuf[t - 1] = new_key;
              mock_input = std::max (t, mock_input);
              shift_translated = true;
              next_step = step::replay;
              continue;
            }
        }

      if (NILP (current_binding) && help_char_p (CONSP (key) ? XCAR (key) : key) && t >= 2)
        {
          read_key_sequence_cmd = Vprefix_help_command;
          ended_early = true;
          break;
        }

      if (NILP (current_binding) && keytran.start >= t)
        {
          lisp_value head = CONSP (key) ? XCAR (key) : key;
          int modifiers = 0;
          if (FIXNUMP (head))
            modifiers = int (XFIXNUM (head) & CHAR_MODIFIER_MASK);
          else if (SYMBOLP (head))
            modifiers = parsed_modifiers (parse_modifiers (head));
          lisp_value new_key = Qnil;
          if (translate_upper_case_key_bindings
              && ((modifiers & shift_modifier)
                  || (FIXNUMP (key) && upper_case_char_p (XFIXNUM (key) & 0x3fffff))))
            {
              if (FIXNUMP (key))
                {
                  intmax_t c = XFIXNUM (key);
                  new_key = make_fixnum ((downcase_char (c & 0x3fffff)
                                          | (c & ~intmax_t (0x3fffff)))
                                         & ~CHAR_SHIFT);
                }
              else
                {
                  lisp_value bare
                    = apply_modifiers (modifiers & ~shift_modifier, XCAR (parse_modifiers (head)));
                  new_key = CONSP (key) ? Fcons (bare, XCDR (key)) : bare;
                }
            }
          if (!NILP (new_key))
            {
              original_uppercase = key;
              original_uppercase_position = t - 1;
              keybuf[t - 1] = new_key;
              mock_input = std::max (t, mock_input);
              fkey.start = fkey.end = keytran.start = keytran.end = 0;
              fkey.map = fkey.parent;
              keytran.map = keytran.parent;
              shift_translated = true;
              next_step = step::replay;
              continue;
            }
        }
    }

  if (!ended_early)
    read_key_sequence_cmd = current_binding;
  read_key_sequence_remapped = seq_maps.remapping (read_key_sequence_cmd);
  unread_switch_frame = delayed_switch_frame;
  unbind_to (count, Qnil);

  if ((keep_last_case || NILP (current_binding)) && t > 0
      && t - 1 == original_uppercase_position)
    {
      keybuf[t - 1] = original_uppercase;
      shift_translated = false;
    }
  if (shift_translated)
    Vthis_command_keys_shift_translated = Qt;

  // Events a translation or a prefix produced but the loop did not reach.
  for (; t < mock_input; t++)
    add_command_key (keybuf[t]);

  eassert (t <= READ_KEY_ELTS);
  return int (t);
}

namespace
{

lisp_value
read_key_sequence_primitive (lisp_value prompt, lisp_value keep_echo, lisp_value keep_last_case,
                             lisp_value switch_frame_ok, lisp_value for_command, bool as_vector)
{
  specpdl_ref count = SPECPDL_INDEX ();
  if (!NILP (prompt))
    CHECK_STRING (prompt);
  maybe_quit ();
  specbind (Qinput_method_exit_on_first_char, NILP (for_command) ? Qt : Qnil);
  specbind (Qinput_method_use_echo_area, NILP (for_command) ? Qt : Qnil);
  if (NILP (keep_echo))
    {
      this_command_key_count = 0;
      this_single_command_key_start = 0;
    }
  if (display_hourglass)
    cancel_hourglass ();

  lisp_value keybuf[READ_KEY_ELTS];
  std::fill (keybuf, keybuf + READ_KEY_ELTS, Qnil);
  raw_keybuf_count = 0;
  int i = read_key_sequence (keybuf, prompt, !NILP (keep_last_case), !NILP (switch_frame_ok),
                             false, false);
  if (i == -1)
    {
      Vquit_flag = Qt;
      maybe_quit ();
      // Quitting is inhibited: an empty sequence.
      i = 0;
    }
  return unbind_to (count, as_vector ? Fvector (i, keybuf) : make_event_array (i, keybuf));
}

}  // namespace

DEFUN ("read-key-sequence", Fread_key_sequence, Sread_key_sequence, 1, 6, 0,
       doc: /* Read a sequence of keystrokes and return as a string or vector.
The sequence is sufficient to specify a non-prefix command in the
current local and global maps.

First arg PROMPT is a prompt string.  If nil, do not prompt specially.
Second (optional) arg CONTINUE-ECHO, if non-nil, means this key echos
as a continuation of the previous key.

The third (optional) arg DONT-DOWNCASE-LAST, if non-nil, means do not
convert the last event to lower case.  (Normally any upper case event
is converted to lower case if the original event is undefined and the lower
case equivalent is defined.)  A non-nil value is appropriate for reading
a key sequence to be defined.

A C-g typed while in this function is treated like any other character,
and `quit-flag' is not set.

If the key sequence starts with a mouse click, then the sequence is read
using the keymaps of the buffer of the window clicked in, not the buffer
of the selected window as normal.

The returned value is a string when every event of the sequence is an
ASCII character (possibly with the meta bit), else a vector.

The fourth optional arg CAN-RETURN-SWITCH-FRAME, if non-nil, means that
a switch-frame event may be returned alone when it comes first.

The fifth optional arg CMD-LOOP, if non-nil, means that this key
sequence is being read by something that will read commands one after
another: input methods then keep running after the first character.
The sixth argument is accepted and ignored.  */)
  (lisp_value prompt, lisp_value continue_echo, lisp_value dont_downcase_last,
   lisp_value can_return_switch_frame, lisp_value cmd_loop, lisp_value /* ignored */)
{
  return read_key_sequence_primitive (prompt, continue_echo, dont_downcase_last,
                                      can_return_switch_frame, cmd_loop, false);
}

DEFUN ("read-key-sequence-vector", Fread_key_sequence_vector, Sread_key_sequence_vector, 1, 6, 0,
       doc: /* Like `read-key-sequence' but always return a vector.  */)
  (lisp_value prompt, lisp_value continue_echo, lisp_value dont_downcase_last,
   lisp_value can_return_switch_frame, lisp_value cmd_loop, lisp_value /* ignored */)
{
  return read_key_sequence_primitive (prompt, continue_echo, dont_downcase_last,
                                      can_return_switch_frame, cmd_loop, true);
}

lisp_value
read_menu_command (void)
{
  specpdl_ref count = SPECPDL_INDEX ();
  // The menu is on the screen: no echo of the keys over it.
  specbind (intern ("echo-keystrokes"), make_fixnum (0));
  lisp_value keybuf[READ_KEY_ELTS];
  int i = read_key_sequence (keybuf, Qnil, false, true, true, true);
  unbind_to (count, Qnil);
  if (!FRAME_LIVE_P (XFRAME (selected_frame)))
    Fkill_tolva (Qnil, Qnil);
  if (i == 0 || i == -1)
    return Qt;
  return read_key_sequence_cmd;
}

void
syms_of_keyboard_keyseq (void)
{
  DEFSYM (Qinput_method_exit_on_first_char, "input-method-exit-on-first-char");
  DEFSYM (Qcurrent_key_remap_sequence, "current-key-remap-sequence");
  DEFSYM (Qtouchscreen_begin, "touchscreen-begin");
  DEFSYM (Qtouchscreen_end, "touchscreen-end");
  DEFSYM (Qtouchscreen, "touchscreen");
  DEFSYM (Qmouse_click, "mouse-click");
  DEFSYM (Qundefined, "undefined");

  read_key_sequence_cmd = Qnil;
  staticpro (&read_key_sequence_cmd);
  read_key_sequence_remapped = Qnil;
  staticpro (&read_key_sequence_remapped);
  maps_before_first_event = list1 (Qkeymap);
  staticpro (&maps_before_first_event);

  defsubr (&Sread_key_sequence);
  defsubr (&Sread_key_sequence_vector);
}
