// Menu items in keymaps: the safe evaluation of item properties, the
// parse of one item into `item_properties', separator names, and the
// item lists of the menu bar, tab bar and tool bar, gathered from the
// bindings under the pseudo events `menu-bar', `tab-bar' and `tool-bar'
// of the active keymaps.

#include "command_loop/keyboard_menu.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "buffers/buffer.h"
#include "buffers/textprop.h"
#include "characters/character.h"
#include "command_loop/keymap.h"
#include "command_loop/keymap_internal.h"
#include "lisp_library/fns.h"
#include "lisp_objects/lisp.h"

// ---- Evaluating item properties ----

static lisp_value
eval_dynamically (lisp_value form)
{
  return Feval (form, Qnil);
}

// A property that fails is as good as absent, but a quit is the user's
// and goes on.
static lisp_value
menu_item_eval_property_1 (lisp_value error_data)
{
  if (signal_quit_p (error_data))
    xsignal (XCAR (error_data), XCDR (error_data));
  return Qnil;
}

lisp_value
menu_item_eval_property (lisp_value form)
{
  specpdl_ref count = SPECPDL_INDEX ();
  specbind (Qinhibit_redisplay, Qt);
  lisp_value val = internal_condition_case_1 (eval_dynamically, form, Qerror,
                                              menu_item_eval_property_1);
  return unbind_to (count, val);
}

// ---- Parsing one item ----

lisp_value item_properties;

// A help text as the menu shows it: command-key references substituted,
// unless its first character asks for it to stay as written.
static lisp_value
substituted_help (lisp_value help)
{
  if (SCHARS (help) > 0
      && !NILP (Fget_text_property (make_fixnum (0), Qhelp_echo_inhibit_substitution, help)))
    return help;
  return call1 (Qsubstitute_command_keys, help);
}

// Whether a :button's TYPE makes a button at all.
static bool
button_type_p (lisp_value type)
{
  return EQ (type, QCtoggle) || EQ (type, QCradio);
}

// A fresh copy of VECTOR with N more nil slots.
static lisp_value
grow_vector (lisp_value vector, ptrdiff_t n)
{
  lisp_value bigger = make_vector (ASIZE (vector) + n, Qnil);
  for (ptrdiff_t i = 0; i < ASIZE (vector); i++)
    ASET (bigger, i, AREF (vector, i));
  return bigger;
}

// The text to show after an item's name for the key that runs it.
// KEYEQ is the :keys value, KEYHINT the :key-sequence value when
// HAVE_KEYHINT; DEF is the item's definition.
static lisp_value
key_equivalent_text (lisp_value keyeq, bool have_keyhint, lisp_value keyhint, lisp_value def)
{
  lisp_value two_spaces = build_string ("  ");
  if (STRINGP (keyeq) && !have_keyhint)
    return concat2 (two_spaces, call1 (Qsubstitute_command_keys, keyeq));

  // (COMMAND BEFORE . AFTER) shows the key of COMMAND between two texts.
  lisp_value command = def, before = Qnil, after = Qnil;
  if (CONSP (keyeq))
    {
      command = XCAR (keyeq);
      if (CONSP (XCDR (keyeq)))
        {
          before = XCAR (XCDR (keyeq));
          after = XCDR (XCDR (keyeq));
        }
    }

  // A suggested key counts only while it still runs the command.  A
  // symbol is accepted as a suggestion but names no key to look up.
  lisp_value keys = Qnil;
  if (have_keyhint && (STRINGP (keyhint) || VECTORP (keyhint)))
    {
      lisp_value binding = Fkey_binding (keyhint, Qnil, Qnil, Qnil);
      if (EQ (binding, command)
          || (SYMBOLP (command) && !NILP (command) && EQ (Fsymbol_function (command), binding)))
        keys = keyhint;
    }
  if (NILP (keys))
    keys = Fwhere_is_internal (command, Qnil, Qt, Qnil, Qnil);
  if (NILP (keys))
    return Qnil;

  lisp_value text = Fkey_description (keys, Qnil);
  if (STRINGP (before))
    text = concat2 (before, text);
  if (STRINGP (after))
    text = concat2 (text, after);
  return concat2 (two_spaces, text);
}

bool
parse_menu_item (lisp_value item, int for_menu_bar)
{
  if (!CONSP (item))
    return false;

  lisp_value props = item_properties;
  for (ptrdiff_t i = ITEM_PROPERTY_DEF; i < ITEM_PROPERTY_ENABLE; i++)
    ASET (props, i, Qnil);
  ASET (props, ITEM_PROPERTY_ENABLE, Qt);
  ASET (props, ITEM_PROPERTY_ITEM, item);

  lisp_value filter = Qnil;
  lisp_value keyhint = Qnil;
  bool have_keyhint = false;

  if (STRINGP (XCAR (item)))
    {
      // (NAME [HELP] [CACHE] . DEF)
      ASET (props, ITEM_PROPERTY_NAME, XCAR (item));
      lisp_value tail = XCDR (item);
      if (CONSP (tail) && STRINGP (XCAR (tail)))
        {
          ASET (props, ITEM_PROPERTY_HELP, substituted_help (XCAR (tail)));
          tail = XCDR (tail);
        }
      // An obsolete key-binding cache: (nil . TEXT) or ([KEYS] . TEXT).
      if (CONSP (tail) && CONSP (XCAR (tail))
          && (NILP (XCAR (XCAR (tail))) || VECTORP (XCAR (XCAR (tail)))))
        tail = XCDR (tail);
      ASET (props, ITEM_PROPERTY_DEF, tail);
      if (SYMBOLP (tail) && NILP (Venable_disabled_menus_and_buttons))
        {
          lisp_value enable = Fget (tail, Qmenu_enable);
          if (!NILP (enable))
            ASET (props, ITEM_PROPERTY_ENABLE, enable);
        }
    }
  else if (EQ (XCAR (item), Qmenu_item) && CONSP (XCDR (item)))
    {
      // (menu-item NAME DEF [CACHE] . PROPS)
      lisp_value tail = XCDR (item);
      ASET (props, ITEM_PROPERTY_NAME, XCAR (tail));
      tail = XCDR (tail);
      if (!CONSP (tail))
        {
          // A label alone: no entry of the menu bar itself.
          if (for_menu_bar != 0 || !NILP (tail))
            return false;
        }
      else
        {
          ASET (props, ITEM_PROPERTY_DEF, XCAR (tail));
          tail = XCDR (tail);
          if (CONSP (tail) && CONSP (XCAR (tail)))
            tail = XCDR (tail);

          lisp_value plist = tail;
          list_guard guard (plist, true);
          for (; CONSP (tail) && CONSP (XCDR (tail)); )
            {
              lisp_value key = XCAR (tail), value = XCAR (XCDR (tail));
              if (EQ (key, QCenable))
                ASET (props, ITEM_PROPERTY_ENABLE,
                      NILP (Venable_disabled_menus_and_buttons) ? value : Qt);
              else if (EQ (key, QCvisible))
                {
                  if (NILP (menu_item_eval_property (value)))
                    return false;
                }
              else if (EQ (key, QChelp))
                ASET (props, ITEM_PROPERTY_HELP, STRINGP (value) ? substituted_help (value) : value);
              else if (EQ (key, QCfilter))
                filter = value;
              else if (EQ (key, QCkey_sequence))
                {
                  if (SYMBOLP (value) || STRINGP (value) || VECTORP (value))
                    {
                      keyhint = value;
                      have_keyhint = true;
                    }
                }
              else if (EQ (key, QCkeys))
                {
                  if (FUNCTIONP (value))
                    ASET (props, ITEM_PROPERTY_KEYEQ, call0 (value));
                  else if (STRINGP (value) || CONSP (value))
                    ASET (props, ITEM_PROPERTY_KEYEQ, value);
                }
              else if (EQ (key, QCbutton))
                {
                  if (CONSP (value) && button_type_p (XCAR (value)))
                    {
                      ASET (props, ITEM_PROPERTY_SELECTED, XCDR (value));
                      ASET (props, ITEM_PROPERTY_TYPE, XCAR (value));
                    }
                }
              tail = XCDR (XCDR (tail));
              if (guard.step (tail))
                circular_list (plist);
            }
        }
    }
  else
    return false;

  lisp_value name = AREF (props, ITEM_PROPERTY_NAME);
  if (!STRINGP (name))
    {
      name = menu_item_eval_property (name);
      if (!STRINGP (name))
        return false;
      ASET (props, ITEM_PROPERTY_NAME, name);
    }

  if (!NILP (filter))
    ASET (props, ITEM_PROPERTY_DEF,
          menu_item_eval_property (list2 (filter, list2 (Qquote, AREF (props, ITEM_PROPERTY_DEF)))));

  lisp_value enable = AREF (props, ITEM_PROPERTY_ENABLE);
  if (!EQ (enable, Qt))
    {
      enable = menu_item_eval_property (enable);
      // A disabled entry of the menu bar itself is not shown at all.
      if (for_menu_bar != 0 && NILP (enable))
        return false;
      ASET (props, ITEM_PROPERTY_ENABLE, enable);
    }

  lisp_value def = AREF (props, ITEM_PROPERTY_DEF);
  if (NILP (def))
    return for_menu_bar == 0;

  lisp_value map = get_keymap (def, false, true);
  if (CONSP (map))
    {
      ASET (props, ITEM_PROPERTY_MAP, map);
      ASET (props, ITEM_PROPERTY_DEF, map);
      return true;
    }

  // The menu bar shows no keys beside its own entries.
  if (for_menu_bar == 1)
    return true;

  ASET (props, ITEM_PROPERTY_KEYEQ,
        key_equivalent_text (AREF (props, ITEM_PROPERTY_KEYEQ), have_keyhint, keyhint, def));

  lisp_value selected = AREF (props, ITEM_PROPERTY_SELECTED);
  if (!NILP (selected))
    ASET (props, ITEM_PROPERTY_SELECTED, menu_item_eval_property (selected));
  return true;
}

// ---- Separators ----

// The styles of separator line that a label "--NAME" may ask for.
static constexpr const char *separator_names[] = {
  "space",
  "no-line",
  "single-line",
  "double-line",
  "single-dashed-line",
  "double-dashed-line",
  "shadow-etched-in",
  "shadow-etched-out",
  "shadow-etched-in-dash",
  "shadow-etched-out-dash",
  "shadow-double-etched-in",
  "shadow-double-etched-out",
  "shadow-double-etched-in-dash",
  "shadow-double-etched-out-dash",
};

bool
menu_separator_name_p (const char *label)
{
  if (!label)
    return false;
  std::string_view text (label);
  if (text.size () >= 4 && text.starts_with ("--") && text[2] != '-')
    {
      std::string_view style = text.substr (2);
      for (const char *name : separator_names)
        if (style == name)
          return true;
      return false;
    }
  return text.find_first_not_of ('-') == std::string_view::npos;
}

// ---- The keymaps of the bars ----

// The keymaps whose bar items count, least specific (the global map)
// first, so that later maps override or add to earlier ones.
static lisp_value
bar_keymaps (void)
{
  // Consed in order of precedence, which leaves the global map first.
  lisp_value maps = Qnil;
  auto push = [&maps] (lisp_value map) {
    if (!NILP (map))
      maps = Fcons (map, maps);
  };
  lisp_value terminal_map = keyboard_value (Qoverriding_terminal_local_map);
  if (!NILP (Voverriding_local_map_menu_flag) && !NILP (Voverriding_local_map))
    {
      push (terminal_map);
      push (Voverriding_local_map);
    }
  else
    {
      if (!NILP (Voverriding_local_map_menu_flag))
        push (terminal_map);
      push (get_local_map (PT (), current_buffer, Qkeymap));
      lisp_value *minor_maps;
      ptrdiff_t n = current_minor_maps (nullptr, &minor_maps);
      // Copied at once: the array is good only until the next call.
      lisp_value minors = Fvector (n, minor_maps);
      for (ptrdiff_t i = 0; i < n; i++)
        push (AREF (minors, i));
      push (get_local_map (PT (), current_buffer, Qlocal_map));
    }
  push (current_global_map);
  return maps;
}

// The keymap bound to the pseudo event BAR in MAP, or nil.
static lisp_value
bar_keymap (lisp_value map, lisp_value bar)
{
  map = get_keymap (map, false, true);
  if (!CONSP (map))
    return Qnil;
  return get_keymap (access_keymap (map, bar, true, false, true), false, true);
}

// Call FUN with each binding under BAR in the active maps, the global map
// first; with CANONICAL, each map's bindings as `keymap-canonicalize'
// merges them.  Quitting waits until the walk is done.
static void
map_bar_bindings (lisp_value bar, map_keymap_function_t fun, void *data, bool canonical,
                  void (*before_map) (void *data))
{
  specpdl_ref count = SPECPDL_INDEX ();
  specbind (Qinhibit_quit, Qt);
  for (lisp_value maps = bar_keymaps (); CONSP (maps); maps = XCDR (maps))
    {
      lisp_value map = bar_keymap (XCAR (maps), bar);
      if (!CONSP (map))
        continue;
      if (before_map)
        before_map (data);
      if (canonical)
        map_keymap_canonical (map, fun, Qnil, data);
      else
        map_keymap (map, fun, Qnil, data, true);
    }
  unbind_to (count, Qnil);
}

// Remove the group of NSLOTS slots at I from the first *USED slots of
// VECTOR, the groups behind it moving up.
static void
remove_group (lisp_value vector, ptrdiff_t *used, ptrdiff_t i, ptrdiff_t nslots)
{
  for (ptrdiff_t j = i; j + nslots < *used; j++)
    ASET (vector, j, AREF (vector, j + nslots));
  *used -= nslots;
  for (ptrdiff_t j = *used; j < *used + nslots; j++)
    ASET (vector, j, Qnil);
}

// ---- Menu-bar items ----

constexpr ptrdiff_t MENU_BAR_ITEM_NSLOTS = 4;
// The size of a fresh menu-bar vector: five items and the closing nils.
constexpr ptrdiff_t MENU_BAR_ITEMS_INITIAL_SIZE = 24;

struct menu_bar_state
{
  lisp_value items;          // the vector being filled
  ptrdiff_t used;            // slots in use
  lisp_value changed_keys;   // keys the map being walked has contributed
};

static void
menu_bar_new_map (void *data)
{
  static_cast<menu_bar_state *> (data)->changed_keys = Qnil;
}

static void
menu_bar_item (lisp_value key, lisp_value def, lisp_value, void *data)
{
  auto *state = static_cast<menu_bar_state *> (data);
  lisp_value items = state->items;

  // An explicit `undefined' takes away what a map before it put there.
  if (EQ (def, Qundefined))
    for (ptrdiff_t i = 0; i < state->used; i += MENU_BAR_ITEM_NSLOTS)
      if (EQ (AREF (items, i), key))
        {
          remove_group (items, &state->used, i, MENU_BAR_ITEM_NSLOTS);
          break;
        }

  // One map contributes to a key once, even when its first binding of
  // the key turns out to be no item.
  if (!NILP (Fmemq (key, state->changed_keys)) || NILP (def))
    return;
  state->changed_keys = Fcons (key, state->changed_keys);

  if (!parse_menu_item (def, 1))
    return;
  lisp_value name = AREF (item_properties, ITEM_PROPERTY_NAME);
  lisp_value definition = AREF (item_properties, ITEM_PROPERTY_DEF);

  for (ptrdiff_t i = 0; i < state->used; i += MENU_BAR_ITEM_NSLOTS)
    if (EQ (AREF (items, i), key))
      {
        // Submenus of the same key are merged; a command replaces.
        lisp_value old = AREF (items, i + 2);
        bool merge = CONSP (old) && KEYMAPP (definition) && KEYMAPP (XCAR (old));
        ASET (items, i + 2, Fcons (definition, merge ? old : Qnil));
        return;
      }

  if (state->used + MENU_BAR_ITEM_NSLOTS > ASIZE (items))
    state->items = items = grow_vector (items, MENU_BAR_ITEM_NSLOTS);
  ASET (items, state->used, key);
  ASET (items, state->used + 1, name);
  ASET (items, state->used + 2, list1 (definition));
  ASET (items, state->used + 3, make_fixnum (0));
  state->used += MENU_BAR_ITEM_NSLOTS;
}

lisp_value
menu_bar_items (lisp_value old)
{
  menu_bar_state state{ VECTORP (old) ? old : make_vector (MENU_BAR_ITEMS_INITIAL_SIZE, Qnil), 0,
                        Qnil };
  map_bar_bindings (Qmenu_bar, menu_bar_item, &state, true, menu_bar_new_map);

  // The items named by `menu-bar-final-items' go last, in that order.
  lisp_value items = state.items;
  lisp_value finals = Vmenu_bar_final_items;
  list_guard guard (finals, true);
  for (lisp_value tail = finals; CONSP (tail);)
    {
      for (ptrdiff_t i = 0; i < state.used; i += MENU_BAR_ITEM_NSLOTS)
        if (EQ (AREF (items, i), XCAR (tail)))
          {
            lisp_value group[MENU_BAR_ITEM_NSLOTS];
            for (ptrdiff_t j = 0; j < MENU_BAR_ITEM_NSLOTS; j++)
              group[j] = AREF (items, i + j);
            remove_group (items, &state.used, i, MENU_BAR_ITEM_NSLOTS);
            for (ptrdiff_t j = 0; j < MENU_BAR_ITEM_NSLOTS; j++)
              ASET (items, state.used + j, group[j]);
            state.used += MENU_BAR_ITEM_NSLOTS;
            break;
          }
      tail = XCDR (tail);
      if (guard.step (tail))
        circular_list (finals);
    }

  // Four nils end the items; a refilled vector keeps nothing stale.
  if (state.used + MENU_BAR_ITEM_NSLOTS > ASIZE (items))
    items = grow_vector (items, MENU_BAR_ITEM_NSLOTS);
  for (ptrdiff_t i = state.used; i < ASIZE (items); i++)
    ASET (items, i, Qnil);
  return items;
}

// ---- Tab-bar and tool-bar items ----

// A fresh vector of tab-bar or tool-bar items.
constexpr ptrdiff_t BAR_ITEMS_INITIAL_SIZE = 64;

// The scratch records of one tab-bar and one tool-bar item.
static lisp_value tab_bar_item_properties;
static lisp_value tool_bar_item_properties;

struct bar_state
{
  lisp_value items;   // the vector being filled
  ptrdiff_t used;     // slots in use
};

// Append the NSLOTS slots of SCRATCH to the items of STATE.
static void
append_bar_item (bar_state *state, lisp_value scratch, ptrdiff_t nslots)
{
  ptrdiff_t missing = state->used + nslots - ASIZE (state->items);
  if (missing > 0)
    state->items = grow_vector (state->items, missing);
  for (ptrdiff_t i = 0; i < nslots; i++)
    ASET (state->items, state->used + i, AREF (scratch, i));
  state->used += nslots;
}

// An `undefined' binding removes the first item of KEY; true if DEF was
// `undefined'.
static bool
undefine_bar_item (bar_state *state, lisp_value key, lisp_value def, ptrdiff_t nslots)
{
  if (!EQ (def, Qundefined))
    return false;
  for (ptrdiff_t i = 0; i < state->used; i += nslots)
    if (EQ (AREF (state->items, i), key))
      {
        remove_group (state->items, &state->used, i, nslots);
        break;
      }
  return true;
}

// The parts of a bar binding: its caption (a string), and the tail after
// it, nil when nothing follows.  False when DEF is no item.
static bool
bar_item_caption (lisp_value def, lisp_value *caption, lisp_value *rest)
{
  if (!CONSP (def))
    return false;
  if (STRINGP (XCAR (def)))
    {
      // (CAPTION . _) can only be a separator.
      *caption = XCAR (def);
      *rest = Qnil;
      return true;
    }
  if (!EQ (XCAR (def), Qmenu_item) || !CONSP (XCDR (def)))
    return false;
  *caption = XCAR (XCDR (def));
  *rest = XCDR (XCDR (def));
  if (!STRINGP (*caption))
    *caption = menu_item_eval_property (*caption);
  return STRINGP (*caption);
}

// Walk the properties in PLIST, calling FUN with each keyword and value
// until it returns false; false if it did.
template <typename F>
static bool
walk_item_properties (lisp_value plist, F fun)
{
  list_guard guard (plist, true);
  for (lisp_value tail = plist; CONSP (tail) && CONSP (XCDR (tail));)
    {
      if (!fun (XCAR (tail), XCAR (XCDR (tail))))
        return false;
      tail = XCDR (XCDR (tail));
      if (guard.step (tail))
        circular_list (plist);
    }
  return true;
}

// The binding of an item after its :filter, if any.
static lisp_value
filtered_binding (lisp_value filter, lisp_value binding)
{
  if (NILP (filter))
    return binding;
  return menu_item_eval_property (list2 (filter, list2 (Qquote, binding)));
}

static void
process_tab_bar_item (lisp_value key, lisp_value def, lisp_value, void *data)
{
  auto *state = static_cast<bar_state *> (data);
  if (undefine_bar_item (state, key, def, TAB_BAR_ITEM_NSLOTS))
    return;

  lisp_value caption, rest;
  if (!bar_item_caption (def, &caption, &rest))
    return;
  lisp_value props = tab_bar_item_properties;
  for (ptrdiff_t i = 0; i < TAB_BAR_ITEM_NSLOTS; i++)
    ASET (props, i, Qnil);
  ASET (props, TAB_BAR_ITEM_KEY, key);
  ASET (props, TAB_BAR_ITEM_ENABLED_P, Qt);
  ASET (props, TAB_BAR_ITEM_CAPTION, caption);

  if (!CONSP (rest))
    {
      if (menu_separator_name_p (SSDATA (caption)))
        {
          ASET (props, TAB_BAR_ITEM_ENABLED_P, Qnil);
          ASET (props, TAB_BAR_ITEM_CAPTION, Qnil);
          append_bar_item (state, props, TAB_BAR_ITEM_NSLOTS);
        }
      return;
    }

  ASET (props, TAB_BAR_ITEM_BINDING, XCAR (rest));
  rest = XCDR (rest);
  if (CONSP (rest) && CONSP (XCAR (rest)))
    rest = XCDR (rest);
  lisp_value filter = Qnil;
  bool visible = walk_item_properties (rest, [&] (lisp_value keyword, lisp_value value) {
    if (EQ (keyword, QCenable))
      ASET (props, TAB_BAR_ITEM_ENABLED_P,
            NILP (Venable_disabled_menus_and_buttons) ? value : Qt);
    else if (EQ (keyword, QCvisible))
      return !NILP (menu_item_eval_property (value));
    else if (EQ (keyword, QChelp))
      ASET (props, TAB_BAR_ITEM_HELP, value);
    else if (EQ (keyword, QCfilter))
      filter = value;
    else if (EQ (keyword, QCbutton) && CONSP (value) && button_type_p (XCAR (value)))
      ASET (props, TAB_BAR_ITEM_SELECTED_P, XCDR (value));
    return true;
  });
  if (!visible)
    return;

  ASET (props, TAB_BAR_ITEM_BINDING, filtered_binding (filter, AREF (props, TAB_BAR_ITEM_BINDING)));
  if (KEYMAPP (AREF (props, TAB_BAR_ITEM_BINDING)))
    return;

  if (!EQ (AREF (props, TAB_BAR_ITEM_ENABLED_P), Qt))
    ASET (props, TAB_BAR_ITEM_ENABLED_P,
          menu_item_eval_property (AREF (props, TAB_BAR_ITEM_ENABLED_P)));
  if (!NILP (AREF (props, TAB_BAR_ITEM_SELECTED_P)))
    ASET (props, TAB_BAR_ITEM_SELECTED_P,
          menu_item_eval_property (AREF (props, TAB_BAR_ITEM_SELECTED_P)));
  append_bar_item (state, props, TAB_BAR_ITEM_NSLOTS);
}

lisp_value
tab_bar_items (lisp_value reuse, int *nitems)
{
  bar_state state{ VECTORP (reuse) ? reuse : make_vector (BAR_ITEMS_INITIAL_SIZE, Qnil), 0 };
  map_bar_bindings (Qtab_bar, process_tab_bar_item, &state, false, nullptr);
  *nitems = int (state.used / TAB_BAR_ITEM_NSLOTS);
  return state.items;
}

// The label of a tool-bar button that has no :label: its caption without
// trailing periods, or else its key's name, with hyphens as spaces and
// capital initials; empty when too long to show.
static lisp_value
tool_bar_label (lisp_value key, lisp_value caption)
{
  intmax_t max_chars = tool_bar_max_label_size < 0 ? 0 : tool_bar_max_label_size;
  // Room for the bytes of that many characters, most of them wide.
  intmax_t max_bytes = 2 * max_chars + 1;
  std::string candidate = SYMBOLP (key) ? std::string (SSDATA (SYMBOL_NAME (key)),
                                                       size_t (SBYTES (SYMBOL_NAME (key))))
                                        : std::string ();
  bool multibyte = SYMBOLP (key) && STRING_MULTIBYTE (SYMBOL_NAME (key));
  if (STRINGP (caption) && SBYTES (caption) > 0 && SBYTES (caption) < max_bytes)
    {
      candidate.assign (SSDATA (caption), size_t (SBYTES (caption)));
      multibyte = STRING_MULTIBYTE (caption);
      while (!candidate.empty () && candidate.back () == '.')
        candidate.pop_back ();
    }
  if (!candidate.empty () && intmax_t (candidate.size ()) < max_bytes)
    std::replace (candidate.begin (), candidate.end (), '-', ' ');
  else
    candidate.clear ();
  auto nbytes = ptrdiff_t (candidate.size ());
  lisp_value text
    = (multibyte
       ? make_multibyte_string (candidate.data (),
                                multibyte_chars_in_text (
                                  reinterpret_cast<const unsigned char *> (candidate.data ()), nbytes),
                                nbytes)
       : make_unibyte_string (candidate.data (), nbytes));
  lisp_value label = Fupcase_initials (text);
  return SCHARS (label) > max_chars ? empty_unibyte_string : label;
}

static void
process_tool_bar_item (lisp_value key, lisp_value def, lisp_value, void *data)
{
  auto *state = static_cast<bar_state *> (data);
  if (undefine_bar_item (state, key, def, TOOL_BAR_ITEM_NSLOTS))
    return;

  lisp_value caption, rest;
  if (!bar_item_caption (def, &caption, &rest))
    return;
  lisp_value props = tool_bar_item_properties;
  for (ptrdiff_t i = 0; i < TOOL_BAR_ITEM_NSLOTS; i++)
    ASET (props, i, Qnil);
  ASET (props, TOOL_BAR_ITEM_KEY, key);
  ASET (props, TOOL_BAR_ITEM_ENABLED_P, Qt);
  ASET (props, TOOL_BAR_ITEM_CAPTION, caption);

  if (!CONSP (rest))
    {
      if (menu_separator_name_p (SSDATA (caption)))
        {
          ASET (props, TOOL_BAR_ITEM_TYPE, Qt);
          append_bar_item (state, props, TOOL_BAR_ITEM_NSLOTS);
        }
      return;
    }

  ASET (props, TOOL_BAR_ITEM_BINDING, XCAR (rest));
  rest = XCDR (rest);
  if (CONSP (rest) && CONSP (XCAR (rest)))
    rest = XCDR (rest);
  lisp_value filter = Qnil;
  bool have_label = false;
  bool keep = walk_item_properties (rest, [&] (lisp_value keyword, lisp_value value) {
    if (EQ (keyword, QCenable))
      ASET (props, TOOL_BAR_ITEM_ENABLED_P,
            NILP (Venable_disabled_menus_and_buttons) ? value : Qt);
    else if (EQ (keyword, QCvisible))
      return !NILP (menu_item_eval_property (value));
    else if (EQ (keyword, QChelp))
      ASET (props, TOOL_BAR_ITEM_HELP, value);
    else if (EQ (keyword, QCvert_only))
      ASET (props, TOOL_BAR_ITEM_VERT_ONLY, value);
    else if (EQ (keyword, QClabel))
      {
        ASET (props, TOOL_BAR_ITEM_LABEL,
              STRINGP (value) ? value : build_string ("!!?GARBLED ITEM?!!"));
        have_label = true;
      }
    else if (EQ (keyword, QCfilter))
      filter = value;
    else if (EQ (keyword, QCbutton) && CONSP (value) && button_type_p (XCAR (value)))
      {
        ASET (props, TOOL_BAR_ITEM_SELECTED_P, XCDR (value));
        ASET (props, TOOL_BAR_ITEM_TYPE, XCAR (value));
      }
    else if (EQ (keyword, QCimage)
             && (CONSP (value) || (VECTORP (value) && ASIZE (value) == 4)))
      ASET (props, TOOL_BAR_ITEM_IMAGES, value);
    else if (EQ (keyword, QCrtl))
      ASET (props, TOOL_BAR_ITEM_RTL_IMAGE, value);
    else if (EQ (keyword, QCwrap))
      // No wrapping buttons are shown.
      return false;
    return true;
  });
  if (!keep)
    return;

  if (!have_label)
    ASET (props, TOOL_BAR_ITEM_LABEL, tool_bar_label (key, caption));

  lisp_value binding = filtered_binding (filter, AREF (props, TOOL_BAR_ITEM_BINDING));
  ASET (props, TOOL_BAR_ITEM_BINDING, binding);
  if (KEYMAPP (binding))
    return;

  // The help names the key that does the same, where one does.
  if (!NILP (binding))
    {
      lisp_value keys = Fwhere_is_internal (binding, Qnil, Qt, Qnil, Qnil);
      if (!NILP (keys))
        {
          lisp_value help = AREF (props, TOOL_BAR_ITEM_HELP);
          lisp_value parts[] = { NILP (help) ? caption : help, build_string ("  ("),
                                 Fkey_description (keys, Qnil), build_string (")") };
          ASET (props, TOOL_BAR_ITEM_HELP, Fconcat (4, parts));
        }
    }

  if (!EQ (AREF (props, TOOL_BAR_ITEM_ENABLED_P), Qt))
    ASET (props, TOOL_BAR_ITEM_ENABLED_P,
          menu_item_eval_property (AREF (props, TOOL_BAR_ITEM_ENABLED_P)));
  if (!NILP (AREF (props, TOOL_BAR_ITEM_SELECTED_P)))
    ASET (props, TOOL_BAR_ITEM_SELECTED_P,
          menu_item_eval_property (AREF (props, TOOL_BAR_ITEM_SELECTED_P)));
  append_bar_item (state, props, TOOL_BAR_ITEM_NSLOTS);
}

lisp_value
tool_bar_items (lisp_value reuse, int *nitems)
{
  bar_state state{ VECTORP (reuse) ? reuse : make_vector (BAR_ITEMS_INITIAL_SIZE, Qnil), 0 };
  map_bar_bindings (Qtool_bar, process_tool_bar_item, &state, false, nullptr);
  *nitems = int (state.used / TOOL_BAR_ITEM_NSLOTS);
  return state.items;
}

// ---- Registration ----

void
syms_of_keyboard_menu (void)
{
  DEFSYM (QCenable, ":enable");
  DEFSYM (QCvisible, ":visible");
  DEFSYM (QChelp, ":help");
  DEFSYM (QCkeys, ":keys");
  DEFSYM (QCkey_sequence, ":key-sequence");
  DEFSYM (QCbutton, ":button");
  DEFSYM (QCtoggle, ":toggle");
  DEFSYM (QCradio, ":radio");
  DEFSYM (QClabel, ":label");
  DEFSYM (QCimage, ":image");
  DEFSYM (QCrtl, ":rtl");
  DEFSYM (QCwrap, ":wrap");
  DEFSYM (QCvert_only, ":vert-only");
  DEFSYM (Qmenu_enable, "menu-enable");
  DEFSYM (Qhelp_echo_inhibit_substitution, "help-echo-inhibit-substitution");
  DEFSYM (Qundefined, "undefined");
  DEFSYM (Qtab_bar, "tab-bar");
  DEFSYM (Qtool_bar, "tool-bar");
  DEFSYM (Qoverriding_terminal_local_map, "overriding-terminal-local-map");

  item_properties = make_vector (ITEM_PROPERTY_MAX, Qnil);
  staticpro (&item_properties);
  tab_bar_item_properties = make_vector (TAB_BAR_ITEM_NSLOTS, Qnil);
  staticpro (&tab_bar_item_properties);
  tool_bar_item_properties = make_vector (TOOL_BAR_ITEM_NSLOTS, Qnil);
  staticpro (&tool_bar_item_properties);
}
