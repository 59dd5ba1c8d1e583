// Menu prompting while reading a key: the popup menu after a mouse event,
// and the echo-area menu line, paged with `menu-prompt-more-char'.

#include "command_loop/keyboard_menu_prompt.h"

#include <algorithm>

#include "command_loop/keyboard_echo.h"
#include "command_loop/keyboard_kboard.h"
#include "command_loop/keyboard_menu.h"
#include "command_loop/menu.h"
#include "command_loop/keyboard_read.h"
#include "command_loop/keyboard_record.h"
#include "command_loop/keymap.h"
#include "command_loop/macros.h"
#include "frames_windows/window.h"
#include "lisp_library/fns.h"
#include "redisplay_output/messages.h"

// ---- The popup menu ----

// EV, chosen from a menu, counts as a key read for the current command.
static void
record_menu_key (lisp_value ev)
{
  clear_message (true, false);
  record_char (ev);
  ok_to_echo_at_next_pause = nullptr;
  add_command_key (ev);
  echo_update ();
  num_input_events++;
}

lisp_value
read_char_x_menu_prompt (lisp_value map, lisp_value earlier_event, bool *used_mouse_menu)
{
  if (used_mouse_menu)
    *used_mouse_menu = false;
  if (!menu_prompting || !CONSP (earlier_event))
    return Qnil;
  lisp_value head = XCAR (earlier_event);
  if (EQ (head, Qmenu_bar) || EQ (head, Qtab_bar) || EQ (head, Qtool_bar))
    return Qnil;

  lisp_value value = x_popup_menu_1 (earlier_event, get_keymap (map, false, true));
  if (CONSP (value))
    {
      for (lisp_value tail = value; CONSP (tail); tail = XCDR (tail))
        record_menu_key (XCAR (tail));
      // The events after the first are read next, marked as coming from
      // a menu.
      for (lisp_value tail = XCDR (value); CONSP (tail); tail = XCDR (tail))
        {
          lisp_value ev = XCAR (tail);
          if (SYMBOLP (ev) || FIXNUMP (ev))
            XSETCAR (tail, Fcons (ev, Qdisabled));
        }
      Vunread_command_events = nconc2 (XCDR (value), Vunread_command_events);
      value = XCAR (value);
    }
  else if (NILP (value))
    value = Qt;
  if (used_mouse_menu)
    *used_mouse_menu = true;
  return value;
}

// ---- The echo-area menu ----

namespace {

// Where the walk over a keymap's bindings stands: REST is the list tail,
// and inside a dense table VECTOR is that table and IDX the slot.
struct menu_walk
{
  lisp_value map;
  lisp_value rest;
  lisp_value vector = Qnil;
  ptrdiff_t idx = -1;
  // No item has been shown on any line yet.
  bool nobindings = true;
};

} // namespace

// The text of ITEM's name as shown: with its button prefix, and whether
// EVENT's character is the name's first letter (then the key goes
// without its description).
static lisp_value
menu_item_text (lisp_value event, bool *char_matches)
{
  lisp_value s = AREF (item_properties, ITEM_PROPERTY_NAME);
  int first = SBYTES (s) > 0 ? SREF (s, 0) : -1;
  *char_matches = (XFIXNUM (Fupcase (event)) == first || XFIXNUM (Fdowncase (event)) == first);
  lisp_value type = AREF (item_properties, ITEM_PROPERTY_TYPE);
  if (!NILP (type))
    {
      bool selected = !NILP (AREF (item_properties, ITEM_PROPERTY_SELECTED));
      const char *prefix = EQ (type, QCradio) ? (selected ? "(*) " : "( ) ")
                                              : (selected ? "[X] " : "[ ] ");
      s = concat2 (build_string (prefix), s);
    }
  return s;
}

// The first N characters of S.
static lisp_value
menu_prefix (lisp_value s, ptrdiff_t n)
{
  return Fsubstring (s, make_fixnum (0), make_fixnum (std::clamp<ptrdiff_t> (n, 0, SCHARS (s))));
}

// One menu line: PROMPT, ": ", and as many of the items from where W
// stands as fit in WIDTH columns, ending in "..." when some do not.
static lisp_value
menu_line (lisp_value prompt, menu_walk &w, ptrdiff_t width)
{
  // Built backwards.
  lisp_value pieces = list2 (build_string (": "), prompt);
  auto add = [&] (lisp_value s) { pieces = Fcons (s, pieces); };
  bool notfirst = false;
  ptrdiff_t i = SCHARS (prompt) + 2;

  while (i < width)
    {
      if (w.idx < 0 && NILP (w.rest))
        {
          // At the end of the keymap: a line with items ends here, an
          // empty one starts again from the top, unless nothing fits.
          if (notfirst || w.nobindings)
            break;
          w.rest = w.map;
        }

      lisp_value elt = w.idx >= 0 ? AREF (w.vector, w.idx) : Fcar_safe (w.rest);
      if (w.idx < 0 && VECTORP (elt))
        {
          // A dense table: step past it and walk its slots.
          w.rest = Fcdr_safe (w.rest);
          w.vector = elt;
          w.idx = 0;
          if (ASIZE (elt) == 0)
            w.idx = -1;
          continue;
        }

      lisp_value event, def;
      if (w.idx < 0)
        {
          event = Fcar_safe (elt);
          def = Fcdr_safe (elt);
        }
      else
        {
          event = make_fixnum (w.idx);
          def = elt;
        }

      if (FIXNUMP (event) && parse_menu_item (def, -1))
        {
          bool char_matches;
          lisp_value s = menu_item_text (event, &char_matches);
          lisp_value desc = char_matches ? Qnil : Fsingle_key_description (event, Qnil);
          ptrdiff_t need = SCHARS (s) + i + 2 + (char_matches ? 0 : SCHARS (desc) + 3);
          if (need < width || !notfirst)
            {
              if (notfirst)
                {
                  add (build_string (", "));
                  i += 2;
                }
              notfirst = true;
              w.nobindings = false;
              if (!char_matches)
                {
                  lisp_value shown = menu_prefix (desc, width - i);
                  add (shown);
                  i += SCHARS (shown);
                  add (build_string (" = "));
                  i += 3;
                }
              lisp_value shown = menu_prefix (s, width - i);
              add (shown);
              i += SCHARS (shown);
            }
          else
            {
              // This item starts the next line.
              add (build_string ("..."));
              break;
            }
        }

      if (w.idx >= 0)
        {
          if (++w.idx >= ASIZE (w.vector))
            w.idx = -1;
        }
      else
        w.rest = Fcdr_safe (w.rest);
    }
  return call2 (Qapply, Qconcat, Fnreverse (pieces));
}

// Whether EV asks for the next menu line.
static bool
more_char_p (lisp_value ev)
{
  if (EQ (ev, Vmenu_prompt_more_char))
    return true;
  return FIXNUMP (Vmenu_prompt_more_char) && FIXNUMP (ev)
         && XFIXNUM (ev) == (XFIXNUM (Vmenu_prompt_more_char) & 31);
}

lisp_value
read_char_minibuf_menu_prompt (int read_mode, lisp_value map)
{
  if (!menu_prompting)
    return Qnil;
  map = get_keymap (map, false, true);
  lisp_value prompt = Fkeymap_prompt (map);
  if (!STRINGP (prompt))
    return Qnil;

  ptrdiff_t width = XFRAME (selected_frame)->text_cols - 4;
  menu_walk w;
  w.map = map;
  w.rest = map;

  for (;;)
    {
      message3_nolog (menu_line (prompt, w, width));

      // The answer goes into a keyboard macro being defined only once it
      // is known not to page the menu.
      specpdl_ref count = SPECPDL_INDEX ();
      specbind (Qdefining_kbd_macro, Qnil);
      lisp_value obj;
      do
        obj = read_char (read_mode, Qnil, Qt, nullptr, nullptr);
      while (BUFFERP (obj));
      unbind_to (count, Qnil);

      if (!FIXNUMP (obj) || XFIXNUM (obj) == -2 || !more_char_p (obj))
        {
          if (!NILP (KVAR (current_kboard, Vdefining_kbd_macro)))
            store_kbd_macro_char (obj);
          return obj;
        }
    }
}

void
syms_of_keyboard_menu_prompt (void)
{
  DEFSYM (Qdefining_kbd_macro, "defining-kbd-macro");
  DEFSYM (Qconcat, "concat");
}
