// The menu layer: menus given as keymaps or as lists of panes are
// flattened into the one vector `menu_items', which a terminal's menu hook
// shows; a window-system back end turns it into a widget_value tree.  A
// pick comes back as a value (popup menus) or as a series of menu-bar
// events.  The primitives `x-popup-menu', `x-popup-dialog' and
// `menu-bar-menu-at-x-y' live here.

#include "command_loop/menu.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "buffers/buffer.h"
#include "buffers/textprop.h"
#include "characters/character.h"
#include "characters/character_width.h"
#include "coding_systems/coding.h"
#include "command_loop/keyboard.h"
#include "command_loop/keyboard_keyseq.h"
#include "command_loop/keyboard_menu.h"
#include "command_loop/keyboard_ring.h"
#include "command_loop/keymap.h"
#include "command_loop/keymap_internal.h"
#include "redisplay_output/redisplay.h"
#include "frames_windows/window.h"
#include "lisp_library/fns.h"
#include "lisp_library/hash_table.h"
#include "lisp_objects/lisp.h"
#include "terminals/terminal.h"

// ---- The menu items vector ----

lisp_value menu_items;
ptrdiff_t menu_items_allocated;
ptrdiff_t menu_items_used;
ptrdiff_t menu_items_n_panes;
// Nesting of submenus while filling.
static int menu_items_submenu_depth;
// Set from init_menu_items until the menu is shown and done with.
static bool menu_items_inuse;

// The vector never grows past this many slots.
constexpr ptrdiff_t MENU_ITEMS_MAX = 2147483647;

void
init_menu_items (void)
{
  if (menu_items_inuse)
    error ("Trying to use a menu from within a menu-entry");
  if (NILP (menu_items))
    {
      menu_items_allocated = MENU_ITEMS_INITIAL;
      menu_items = make_vector (menu_items_allocated, Qnil);
    }
  menu_items_inuse = true;
  menu_items_used = 0;
  menu_items_n_panes = 0;
  menu_items_submenu_depth = 0;
}

void
finish_menu_items (void)
{
}

void
unuse_menu_items (void)
{
  menu_items_inuse = false;
}

void
discard_menu_items (void)
{
  if (menu_items_allocated > MENU_ITEMS_KEEP)
    {
      menu_items = Qnil;
      menu_items_allocated = 0;
    }
  eassert (!menu_items_inuse || NILP (menu_items) || VECTORP (menu_items));
}

bool
menu_items_inuse_p (void)
{
  return menu_items_inuse;
}

// The unwind action of save_menu_items: SAVED is (VECTOR USED PANES DEPTH).
static void
restore_menu_items (lisp_value saved)
{
  menu_items = XCAR (saved);
  menu_items_inuse = !NILP (menu_items);
  menu_items_allocated = VECTORP (menu_items) ? ASIZE (menu_items) : 0;
  saved = XCDR (saved);
  menu_items_used = XFIXNUM (XCAR (saved));
  saved = XCDR (saved);
  menu_items_n_panes = XFIXNUM (XCAR (saved));
  saved = XCDR (saved);
  menu_items_submenu_depth = int (XFIXNUM (XCAR (saved)));
}

void
save_menu_items (void)
{
  lisp_value saved = list4 (menu_items_inuse ? menu_items : Qnil, make_fixnum (menu_items_used),
                            make_fixnum (menu_items_n_panes),
                            make_fixnum (menu_items_submenu_depth));
  record_unwind_protect (restore_menu_items, saved);
  menu_items_inuse = false;
  menu_items = Qnil;
  menu_items_allocated = 0;
}

// Make room for N more slots.
static void
ensure_menu_items (ptrdiff_t n)
{
  eassert (menu_items_inuse);
  ptrdiff_t shortfall = menu_items_used + n - menu_items_allocated;
  if (shortfall > 0)
    {
      menu_items = larger_vector (menu_items, shortfall, MENU_ITEMS_MAX);
      menu_items_allocated = ASIZE (menu_items);
    }
}

static void
push_slot (lisp_value v)
{
  ASET (menu_items, menu_items_used, v);
  menu_items_used++;
}

void
push_submenu_start (void)
{
  ensure_menu_items (1);
  push_slot (Qnil);
  menu_items_submenu_depth++;
}

void
push_submenu_end (void)
{
  ensure_menu_items (1);
  push_slot (Qlambda);
  menu_items_submenu_depth--;
}

void
push_left_right_boundary (void)
{
  ensure_menu_items (1);
  push_slot (Qquote);
}

void
push_menu_pane (lisp_value name, lisp_value prefix)
{
  ensure_menu_items (MENU_ITEMS_PANE_LENGTH);
  if (menu_items_submenu_depth == 0)
    menu_items_n_panes++;
  push_slot (Qt);
  push_slot (name);
  push_slot (prefix);
}

void
push_menu_item (lisp_value name, lisp_value enable, lisp_value key, lisp_value def,
                lisp_value equiv, lisp_value type, lisp_value selected, lisp_value help)
{
  ensure_menu_items (MENU_ITEMS_ITEM_LENGTH);
  push_slot (name);
  push_slot (enable);
  push_slot (key);
  push_slot (equiv);
  push_slot (def);
  push_slot (type);
  push_slot (selected);
  push_slot (help);
}

// ---- Filling from lists and keymaps ----

// The frame a menu is being made for: `menu-updating-frame' when it is a
// live frame, else the selected one.
static struct frame *
menu_frame (void)
{
  lisp_value f = Vmenu_updating_frame;
  if (FRAMEP (f) && FRAME_LIVE_P (XFRAME (f)))
    return XFRAME (f);
  return XFRAME (selected_frame);
}

// NAME as the menu of a frame that is not a text terminal's shows it:
// such back ends take UTF-8 bytes; a text terminal encodes on output.
static lisp_value
encode_menu_string (lisp_value name)
{
  if (!STRINGP (name) || FRAME_TERMCAP_P (menu_frame ()) || !STRING_MULTIBYTE (name)
      || string_ascii_p (name))
    return name;
  return code_convert_string_norecord (name, Qutf_8, true);
}

void
list_of_panes (lisp_value menu)
{
  init_menu_items ();
  for (lisp_value tail = menu; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value elt = XCAR (tail);
      lisp_value pane_name = Fcar (elt);
      CHECK_STRING (pane_name);
      push_menu_pane (encode_menu_string (pane_name), Qnil);
      lisp_value pane_data = Fcdr (elt);
      CHECK_CONS (pane_data);
      lisp_value items = pane_data;
      FOR_EACH_TAIL (items)
        {
          lisp_value item = XCAR (items);
          if (STRINGP (item))
            push_menu_item (encode_menu_string (item), Qnil, Qnil, Qt, Qnil, Qnil, Qnil, Qnil);
          else if (CONSP (item))
            {
              lisp_value item_name = XCAR (item);
              CHECK_STRING (item_name);
              push_menu_item (encode_menu_string (item_name), Qt, XCDR (item), Qt, Qnil, Qnil,
                              Qnil, Qnil);
            }
          else
            push_left_right_boundary ();
        }
    }
  finish_menu_items ();
}

// What single_menu_item needs of the pane being filled.
struct pane_state
{
  lisp_value pending_maps;      // (MAP NAME . KEY) of "@" submenus, newest first
  int maxdepth;
  // Where this pane's items start while no button was seen (non-GUI
  // frames only); 0 once buttons are simulated by prefixes.
  ptrdiff_t notbuttons;
};

static bool
labelled_p (lisp_value name)
{
  return STRINGP (name) && SCHARS (name) > 0 && SREF (name, 0) != '-';
}

// Prepend four spaces to the names of the items of this pane from
// START, so that they line up with button items.
static void
indent_plain_items (ptrdiff_t start)
{
  lisp_value blanks = build_string ("    ");
  int depth = 0;
  for (ptrdiff_t i = start; i < menu_items_used;)
    {
      lisp_value first = AREF (menu_items, i);
      if (NILP (first))
        {
          depth++;
          i++;
        }
      else if (EQ (first, Qlambda))
        {
          depth--;
          i++;
        }
      else if (EQ (first, Qt))
        i += MENU_ITEMS_PANE_LENGTH;
      else if (EQ (first, Qquote))
        i++;
      else
        {
          if (depth == 0 && labelled_p (first))
            ASET (menu_items, i, concat2 (blanks, first));
          i += MENU_ITEMS_ITEM_LENGTH;
        }
    }
}

static void
single_menu_item (lisp_value key, lisp_value item, lisp_value, void *data)
{
  pane_state *state = static_cast<pane_state *> (data);
  if (!parse_menu_item (item, 0))
    return;
  lisp_value name = AREF (item_properties, ITEM_PROPERTY_NAME);
  lisp_value enabled = AREF (item_properties, ITEM_PROPERTY_ENABLE);
  lisp_value map = AREF (item_properties, ITEM_PROPERTY_MAP);
  lisp_value def = AREF (item_properties, ITEM_PROPERTY_DEF);
  lisp_value type = AREF (item_properties, ITEM_PROPERTY_TYPE);
  lisp_value selected = AREF (item_properties, ITEM_PROPERTY_SELECTED);
  lisp_value keyeq = AREF (item_properties, ITEM_PROPERTY_KEYEQ);
  lisp_value help = AREF (item_properties, ITEM_PROPERTY_HELP);

  if (!NILP (map) && STRINGP (name) && SCHARS (name) > 0 && SREF (name, 0) == '@')
    {
      if (!NILP (enabled))
        state->pending_maps = Fcons (Fcons (map, Fcons (name, key)), state->pending_maps);
      return;
    }

  struct frame *f = menu_frame ();
  if (!FRAME_WINDOW_P (f))
    {
      // Without native buttons a button is drawn as a prefix, and the
      // other items of its pane are indented to match.
      const char *prefix = nullptr;
      if (!NILP (type))
        {
          if (state->notbuttons)
            {
              indent_plain_items (state->notbuttons);
              state->notbuttons = 0;
            }
          if (EQ (type, QCtoggle))
            prefix = NILP (selected) ? "[ ] " : "[X] ";
          else if (EQ (type, QCradio))
            prefix = NILP (selected) ? "( ) " : "(*) ";
        }
      else if (!state->notbuttons && labelled_p (name))
        prefix = "    ";
      if (prefix && STRINGP (name))
        name = concat2 (build_string (prefix), name);
      if (FRAME_TERMCAP_P (f) && !NILP (map) && STRINGP (name))
        name = concat2 (name, build_string (" >"));
    }

  push_menu_item (name, enabled, key, def, keyeq, type, selected, help);

  if (FRAME_WINDOW_P (f) && !NILP (map) && !NILP (enabled))
    {
      push_submenu_start ();
      single_keymap_panes (map, Qnil, key, state->maxdepth - 1);
      push_submenu_end ();
    }
}

void
single_keymap_panes (lisp_value keymap, lisp_value pane_name, lisp_value prefix, int maxdepth)
{
  if (maxdepth <= 0)
    return;
  push_menu_pane (pane_name, prefix);
  pane_state state{ Qnil, maxdepth, 0 };
  if (!FRAME_WINDOW_P (menu_frame ()))
    state.notbuttons = menu_items_used;
  map_keymap_canonical (keymap, single_menu_item, Qnil, &state);

  for (lisp_value tail = state.pending_maps; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value elt = XCAR (tail);
      lisp_value rest = XCDR (elt);
      single_keymap_panes (XCAR (elt), XCAR (rest), XCDR (rest), maxdepth - 1);
    }
}

// How deep keymaps nested in a menu are followed.
constexpr int MENU_KEYMAP_DEPTH = 10;

bool
parse_single_submenu (lisp_value item_key, lisp_value item_name, lisp_value maps)
{
  bool top_level_items = false;
  for (lisp_value tail = maps; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value elt = XCAR (tail);
      lisp_value map = get_keymap (elt, false, false);
      if (CONSP (map))
        {
          lisp_value prompt = Fkeymap_prompt (map);
          single_keymap_panes (map, NILP (prompt) ? item_name : prompt, item_key,
                               MENU_KEYMAP_DEPTH);
        }
      else
        {
          push_menu_pane (Qnil, Qnil);
          push_menu_item (item_name, Qt, item_key, elt, Qnil, Qnil, Qnil, Qnil);
          top_level_items = true;
        }
    }
  return top_level_items;
}

// ---- Widget trees ----

const char *const WIDGET_VALUE_STRIP_AT = reinterpret_cast<const char *> (1);
widget_value *const WIDGET_CONTENTS_UNFILLED = reinterpret_cast<widget_value *> (1);

// Written over the fields of a freed node, so that a stale use stands out.
static const char *const widget_poison = reinterpret_cast<const char *> (0xDEADBEEF);

widget_value *
make_widget_value (const char *name, const char *value, bool enabled, lisp_value help)
{
  block_input ();
  widget_value *wv = static_cast<widget_value *> (xzalloc (sizeof (widget_value)));
  unblock_input ();
  wv->lname = wv->lkey = Qnil;
  wv->name = name;
  wv->value = value;
  wv->enabled = enabled;
  wv->help = help;
  return wv;
}

// NAME encoded for the tree's back end, stored back into menu_items at I.
static lisp_value
encoded_slot (ptrdiff_t i)
{
  lisp_value s = AREF (menu_items, i);
  if (STRINGP (s) && STRING_MULTIBYTE (s) && !string_ascii_p (s))
    {
      s = code_convert_string_norecord (s, Qutf_8, true);
      ASET (menu_items, i, s);
    }
  return s;
}

widget_value *
digest_single_submenu (ptrdiff_t start, ptrdiff_t end, bool root_items)
{
  widget_value *root = make_widget_value ("menu", nullptr, true, Qnil);
  // Items go under PARENT after PREV; ROOT_PREV is the root's last child.
  widget_value *parent = root, *prev = nullptr, *root_prev = nullptr, *last_item = nullptr;
  struct saved_level
  {
    widget_value *parent, *prev;
  };
  std::vector<saved_level> stack;
  bool one_pane = menu_items_n_panes == 1;

  auto append = [&] (widget_value *wv) {
    if (prev)
      prev->next = wv;
    else
      parent->contents = wv;
    prev = wv;
    if (parent == root)
      root_prev = wv;
  };

  for (ptrdiff_t i = start; i < end;)
    {
      lisp_value first = AREF (menu_items, i);
      if (NILP (first))
        {
          stack.push_back ({ parent, prev });
          eassert (last_item);
          parent = last_item;
          prev = nullptr;
          i++;
        }
      else if (EQ (first, Qlambda))
        {
          eassert (!stack.empty ());
          parent = stack.back ().parent;
          prev = stack.back ().prev;
          stack.pop_back ();
          i++;
        }
      else if (EQ (first, Qquote))
        i++;
      else if (EQ (first, Qt))
        {
          if (stack.empty ())
            {
              lisp_value name = encoded_slot (i + MENU_ITEMS_PANE_NAME);
              parent = root;
              prev = root_prev;
              if (STRINGP (name) && SCHARS (name) > 0 && !one_pane)
                {
                  widget_value *pane = make_widget_value (nullptr, WIDGET_VALUE_STRIP_AT, true,
                                                          Qnil);
                  pane->lname = name;
                  append (pane);
                  parent = pane;
                  prev = nullptr;
                }
            }
          i += MENU_ITEMS_PANE_LENGTH;
        }
      else
        {
          lisp_value name = encoded_slot (i + MENU_ITEMS_ITEM_NAME);
          lisp_value key = encoded_slot (i + MENU_ITEMS_ITEM_EQUIV_KEY);
          lisp_value help = AREF (menu_items, i + MENU_ITEMS_ITEM_HELP);
          lisp_value type = AREF (menu_items, i + MENU_ITEMS_ITEM_TYPE);
          widget_value *wv = make_widget_value (nullptr, nullptr,
                                                !NILP (AREF (menu_items, i + MENU_ITEMS_ITEM_ENABLE)),
                                                STRINGP (help) ? help : Qnil);
          wv->lname = name;
          if (!NILP (key))
            wv->lkey = key;
          wv->call_data = NILP (AREF (menu_items, i + MENU_ITEMS_ITEM_DEFINITION)) ? 0 : i;
          wv->button_type = EQ (type, QCtoggle) ? 1 : EQ (type, QCradio) ? 2 : 0;
          wv->selected = !NILP (AREF (menu_items, i + MENU_ITEMS_ITEM_SELECTED));
          append (wv);
          last_item = wv;
          i += MENU_ITEMS_ITEM_LENGTH;
        }
    }

  if (root_items && root->contents && !root->contents->next)
    {
      widget_value *only = root->contents;
      block_input ();
      xfree (root);
      unblock_input ();
      return only;
    }
  return root;
}

void
update_submenu_strings (widget_value *first)
{
  for (widget_value *wv = first; wv; wv = wv->next)
    {
      if (STRINGP (wv->lname))
        {
          wv->name = SSDATA (wv->lname);
          if (wv->value == WIDGET_VALUE_STRIP_AT)
            {
              if (wv->name[0] == '@')
                wv->name++;
              wv->value = nullptr;
            }
        }
      if (STRINGP (wv->lkey))
        wv->key = SSDATA (wv->lkey);
      if (wv->contents && wv->contents != WIDGET_CONTENTS_UNFILLED)
        update_submenu_strings (wv->contents);
    }
}

void
free_menubar_widget_value_tree (widget_value *node)
{
  if (!node)
    return;
  node->name = node->value = node->key = widget_poison;
  if (node->contents && node->contents != WIDGET_CONTENTS_UNFILLED)
    free_menubar_widget_value_tree (node->contents);
  node->contents = reinterpret_cast<widget_value *> (const_cast<char *> (widget_poison));
  if (node->next)
    free_menubar_widget_value_tree (node->next);
  node->next = reinterpret_cast<widget_value *> (const_cast<char *> (widget_poison));
  block_input ();
  xfree (node);
  unblock_input ();
}

// ---- Picks ----

// Walks VECTOR's USED slots keeping the stack of prefixes, calling
// AT_ITEM (INDEX, PREFIXES, PREFIX) at each item until it returns true.
template <typename F>
static void
walk_menu_prefixes (lisp_value vector, ptrdiff_t used, F at_item)
{
  std::vector<lisp_value> saved;
  lisp_value prefix = Qnil, last_value = Qnil;
  for (ptrdiff_t i = 0; i < used;)
    {
      lisp_value first = AREF (vector, i);
      if (NILP (first))
        {
          saved.push_back (prefix);
          prefix = last_value;
          i++;
        }
      else if (EQ (first, Qlambda))
        {
          if (!saved.empty ())
            {
              prefix = saved.back ();
              saved.pop_back ();
            }
          i++;
        }
      else if (EQ (first, Qt))
        {
          prefix = AREF (vector, i + MENU_ITEMS_PANE_PREFIX);
          i += MENU_ITEMS_PANE_LENGTH;
        }
      else if (EQ (first, Qquote))
        i++;
      else
        {
          last_value = AREF (vector, i + MENU_ITEMS_ITEM_VALUE);
          if (at_item (i, saved, prefix))
            return;
          i += MENU_ITEMS_ITEM_LENGTH;
        }
    }
}

void
find_and_call_menu_selection (struct frame *f, ptrdiff_t used, lisp_value vector,
                              ptrdiff_t chosen)
{
  lisp_value frame = make_lisp_ptr (f, Lisp_Vectorlike);
  walk_menu_prefixes (vector, used, [&] (ptrdiff_t i, const std::vector<lisp_value> &saved,
                                         lisp_value prefix) {
    if (i != chosen)
      return false;
    auto queue = [&] (lisp_value arg) {
      input_event ev;
      init_input_event (&ev);
      ev.kind = IEV_MENU_BAR;
      ev.frame_or_window = frame;
      ev.arg = arg;
      kbd_buffer_store_event (&ev);
    };
    queue (frame);
    for (lisp_value p : saved)
      if (!NILP (p))
        queue (p);
    if (!NILP (prefix))
      queue (prefix);
    queue (AREF (vector, i + MENU_ITEMS_ITEM_VALUE));
    return true;
  });
}

lisp_value
find_and_return_menu_selection (struct frame *, bool keymaps, const void *chosen)
{
  lisp_value result = Qnil;
  if (!VECTORP (menu_items))
    return Qnil;
  walk_menu_prefixes (menu_items, menu_items_used, [&] (ptrdiff_t i,
                                                         const std::vector<lisp_value> &saved,
                                                         lisp_value prefix) {
    if (chosen != &XVECTOR (menu_items)->contents[i])
      return false;
    lisp_value value = AREF (menu_items, i + MENU_ITEMS_ITEM_VALUE);
    if (!keymaps)
      {
        result = value;
        return true;
      }
    lisp_value keys = Qnil;
    for (lisp_value p : saved)
      if (!NILP (p))
        keys = Fcons (p, keys);
    if (!NILP (prefix))
      keys = Fcons (prefix, keys);
    result = Fnreverse (Fcons (value, keys));
    return true;
  });
  return result;
}

int
menu_item_width (const unsigned char *str)
{
  int width = 0;
  const unsigned char *p = str;
  while (*p)
    {
      int len;
      int c = string_char (p, &len);
      width += char_width (c, Qnil);
      p += len;
    }
  return width;
}

// ---- Popups ----

// The pixel origin of WINDOW's part in which a menu's offsets count: its
// text area when AREA (from the event) is a buffer position.
static void
window_menu_origin (lisp_value window, lisp_value area, int *x, int *y)
{
  if (!WINDOW_LIVE_P (window))
    wrong_type_argument (Qwindow_live_p, window);
  struct window *w = XWINDOW (window);
  struct frame *f = WINDOW_XFRAME (w);
  int ib = frame_internal_border (f);
  *x = ib + w->pixel_left;
  *y = ib + w->pixel_top;
  if (FIXNUMP (area))
    {
      *x += (w->left_margin_cols * f->column_width) + window_left_fringe_width (w)
            + (vertical_scroll_bar_side (w) == 1 ? window_scroll_bar_area_width (w) : 0);
      *y += current_tab_line_height (w) + current_header_line_height (w);
    }
}

// Coordinate C of a menu as an int offset from ORIGIN.
static int
menu_coordinate (lisp_value c, int origin)
{
  CHECK_INTEGER (c);
  intmax_t lo = intmax_t (INT_MIN) - origin, hi = intmax_t (INT_MAX) - origin;
  if (!FIXNUMP (c) || XFIXNUM (c) < lo || XFIXNUM (c) > hi)
    args_out_of_range (c, list2 (make_int (lo), make_int (hi)));
  return int (XFIXNUM (c) + origin);
}

lisp_value
x_popup_menu_1 (lisp_value position, lisp_value menu)
{
  if (NILP (position))
    return Qnil;

  // Where: the window or frame, the coordinates within it, the flags.
  lisp_value window = Qnil, x = Qnil, y = Qnil, area = Qnil;
  int menuflags = 0;
  bool at_mouse = false;
  if (EQ (position, Qt)
      || (CONSP (position)
          && (EQ (XCAR (position), Qmenu_bar) || EQ (XCAR (position), Qtab_bar)
              || EQ (XCAR (position), Qtool_bar)
              || EQ (Fcar_safe (Fcdr_safe (position)), Qtab_bar))))
    at_mouse = true;
  else if (CONSP (position) && CONSP (XCAR (position)))
    {
      lisp_value xy = XCAR (position);
      x = Fcar (xy);
      y = Fcar (Fcdr (xy));
      window = Fcar (Fcdr (position));
    }
  else
    {
      menuflags |= MENU_FOR_CLICK;
      lisp_value head = Fcar (position);
      lisp_value posn = Fcar (Fcdr (position));
      if (EQ (head, Qtouchscreen_begin) || EQ (head, Qtouchscreen_end))
        posn = Fcdr (posn);
      window = Fcar (posn);
      area = Fcar (Fcdr (posn));
      lisp_value xy = Fcar (Fcdr (Fcdr (posn)));
      x = Fcar (xy);
      y = Fcdr (xy);
      if (CONSP (area) && EQ (XCAR (area), Qmenu_bar))
        {
          lisp_value last = find_symbol_value (Qlast_nonmenu_event);
          if (!EQ (Fcar_safe (Fcdr_safe (last)), area))
            menuflags |= MENU_KBD_NAVIGATION;
        }
      if (NILP (x) && NILP (y))
        at_mouse = true;
    }

  if (at_mouse)
    {
      struct frame *sf = XFRAME (selected_frame);
      terminal *t = frame_terminal (sf);
      struct frame *mf = nullptr;
      x = y = make_fixnum (0);
      if (t && t->mouse_position_hook)
        {
          lisp_value bar_window = Qnil;
          int part;
          uint64_t time;
          lisp_value mx = Qnil, my = Qnil;
          t->mouse_position_hook (&mf, 1, &bar_window, &part, &mx, &my, &time);
          if (mf)
            {
              x = FIXNUMP (mx) ? mx : make_fixnum (0);
              y = FIXNUMP (my) ? my : make_fixnum (0);
            }
        }
      window = mf ? make_lisp_ptr (mf, Lisp_Vectorlike) : selected_window;
      if (!mf)
        x = y = make_fixnum (0);
    }

  // The origin the coordinates count from.
  int xorigin = 0, yorigin = 0;
  struct frame *f;
  if (FRAMEP (window))
    f = XFRAME (window);
  else if (WINDOWP (window))
    {
      window_menu_origin (window, area, &xorigin, &yorigin);
      f = WINDOW_XFRAME (XWINDOW (window));
    }
  else
    wrong_type_argument (Qwindowp, window);
  int xpos = menu_coordinate (x, xorigin);
  int ypos = menu_coordinate (y, yorigin);

  specpdl_ref count = SPECPDL_INDEX ();
  specbind (Qmenu_updating_frame, make_lisp_ptr (f, Lisp_Vectorlike));
  record_unwind_protect_void (unuse_menu_items);

  // The contents.
  lisp_value title = Qnil;
  lisp_value keymap = get_keymap (menu, false, false);
  if (CONSP (keymap))
    {
      init_menu_items ();
      lisp_value prompt = Fkeymap_prompt (keymap);
      single_keymap_panes (keymap, prompt, Qnil, MENU_KEYMAP_DEPTH);
      finish_menu_items ();
      title = prompt;
      if (STRINGP (prompt) && SCHARS (prompt) > 0
          && !NILP (Fget_text_property (make_fixnum (0), Qhide, prompt)))
        title = Qnil;
      menuflags |= MENU_KEYMAPS;
    }
  else if (CONSP (menu) && KEYMAPP (XCAR (menu)))
    {
      init_menu_items ();
      for (lisp_value tail = menu; CONSP (tail); tail = XCDR (tail))
        {
          lisp_value map = get_keymap (XCAR (tail), true, false);
          lisp_value prompt = Fkeymap_prompt (map);
          if (NILP (title) && !NILP (prompt))
            title = prompt;
          single_keymap_panes (map, prompt, Qnil, MENU_KEYMAP_DEPTH);
        }
      finish_menu_items ();
      // The title names the first pane.
      if (!NILP (title) && menu_items_used > MENU_ITEMS_PANE_NAME)
        ASET (menu_items, MENU_ITEMS_PANE_NAME, title);
      menuflags |= MENU_KEYMAPS;
    }
  else
    {
      title = Fcar (menu);
      CHECK_STRING (title);
      list_of_panes (Fcdr (menu));
      menuflags &= ~MENU_KEYMAPS;
    }

  // The vector stays in use until the menu hook is done with it: Lisp
  // that runs meanwhile (the hook below, timers while the menu waits)
  // must not build another menu over the one shown.
  record_unwind_protect_void (discard_menu_items);
  run_hook (Qx_pre_popup_menu_hook);
  cancel_hourglass ();

  const char *error_name = nullptr;
  lisp_value selection = Qnil;
  terminal *t = frame_terminal (f);
  if (t && t->type != output_initial && t->menu_show_hook)
    selection = t->menu_show_hook (f, xpos, ypos, menuflags, title, &error_name);

  unbind_to (count, Qnil);
  if (error_name)
    error ("%s", error_name);
  return selection;
}

DEFUN ("x-popup-menu", Fx_popup_menu, Sx_popup_menu, 2, 2, 0,
       doc: /* Pop up a deck-of-cards menu and return user's selection.
POSITION is a position specification.  This is either a mouse button event
or a list ((XOFFSET YOFFSET) WINDOW) where XOFFSET and YOFFSET are positions
in pixels from the top left corner of WINDOW.  (WINDOW may be a window or a
frame object.)  POSITION t means use the current position of the mouse, and
nil means return nil at once without showing a menu.

MENU is a keymap, a list of keymaps, or a list (TITLE PANE...) where each
PANE is (PANE-TITLE ITEM...) and each ITEM is (STRING . VALUE), a string
for an inactive item, or anything else for a separator.

The value is the VALUE of the item chosen, or nil.  For a keymap menu it is
the list of events that leads to the item chosen.  */)
  (lisp_value position, lisp_value menu)
{
  init_raw_keybuf_count ();
  return x_popup_menu_1 (position, menu);
}

DEFUN ("x-popup-dialog", Fx_popup_dialog, Sx_popup_dialog, 2, 3, 0,
       doc: /* Pop up a dialog box and return user's selection.
POSITION specifies which frame to use: a window, a frame, t (the selected
window), a mouse event, or a list ((XOFFSET YOFFSET) WINDOW).
CONTENTS is (TITLE ITEM...) where each ITEM is (STRING . VALUE), a string
for an inactive button, or nil to separate the left and right buttons.
HEADER non-nil asks the window system for a header.
Without a dialog of its own, the terminal shows a popup menu centred on
the frame.  */)
  (lisp_value position, lisp_value contents, lisp_value header)
{
  lisp_value window = Qnil;
  if (EQ (position, Qt)
      || (CONSP (position)
          && (EQ (XCAR (position), Qmenu_bar) || EQ (XCAR (position), Qtab_bar)
              || EQ (XCAR (position), Qtool_bar))))
    window = selected_window;
  else if (CONSP (position))
    {
      if (CONSP (XCAR (position)))
        window = Fcar (Fcdr (position));
      else
        window = Fcar (Fcar (Fcdr (position)));
    }
  else if (WINDOWP (position) || FRAMEP (position))
    window = position;

  struct frame *f;
  if (FRAMEP (window))
    f = XFRAME (window);
  else if (WINDOWP (window))
    {
      if (!WINDOW_LIVE_P (window))
        wrong_type_argument (Qwindow_live_p, window);
      f = WINDOW_XFRAME (XWINDOW (window));
    }
  else
    wrong_type_argument (Qwindowp, window);
  lisp_value frame = make_lisp_ptr (f, Lisp_Vectorlike);

  Vmenu_updating_frame = frame;
  // The hooks below point into Lisp strings: what redisplay would still
  // move must have moved first.
  redisplay ();

  terminal *t = frame_terminal (f);
  if (t && t->popup_dialog_hook)
    return t->popup_dialog_hook (f, header, contents);

  lisp_value prompt = Fcar (contents);
  int x, y;
  if (FRAME_WINDOW_P (f))
    {
      x = f->pixel_width / 2;
      y = f->pixel_height / 2;
    }
  else
    {
      x = (f->total_cols - (STRINGP (prompt) ? int (SCHARS (prompt)) : 0)) / 2;
      y = f->total_lines / 2;
    }
  return Fx_popup_menu (list2 (list2 (make_fixnum (x), make_fixnum (y)), frame),
                        list2 (prompt, contents));
}

DEFUN ("menu-bar-menu-at-x-y", Fmenu_bar_menu_at_x_y, Smenu_bar_menu_at_x_y, 2, 3, 0,
       doc: /* Return the menu-bar menu on FRAME at pixel coordinates X, Y.
X and Y are frame-relative pixel coordinates, assumed to define a
location within the menu bar.  The value is the key of the menu-bar
item there, or nil when there is none.  FRAME defaults to the selected
frame.  */)
  (lisp_value x, lisp_value y, lisp_value frame)
{
  if (NILP (frame))
    frame = selected_frame;
  CHECK_TYPE (FRAMEP (frame), Qframep, frame);
  struct frame *f = XFRAME (frame);
  if (!FRAME_LIVE_P (f))
    return Qnil;
  CHECK_FIXNUM (x);
  CHECK_FIXNUM (y);
  int unit_x = f->column_width > 0 ? f->column_width : 1;
  int unit_y = f->line_height > 0 ? f->line_height : 1;
  intmax_t col = XFIXNUM (x) / unit_x, row = XFIXNUM (y) / unit_y;
  if (row < 0 || row >= f->menu_bar_lines || col < 0)
    return Qnil;

  lisp_value items = menu_bar_items (Qnil);
  for (ptrdiff_t i = 0; i + 3 < ASIZE (items); i += 4)
    {
      lisp_value name = AREF (items, i + 1);
      if (NILP (name))
        break;
      lisp_value start = AREF (items, i + 3);
      if (!FIXNUMP (start) || !STRINGP (name))
        continue;
      if (XFIXNUM (start) <= col && col <= XFIXNUM (start) + SCHARS (name))
        return AREF (items, i);
    }
  return Qnil;
}

void
syms_of_menu (void)
{
  menu_items = Qnil;
  staticpro (&menu_items);
  menu_items_allocated = 0;
  menu_items_inuse = false;

  DEFSYM (Qx_pre_popup_menu_hook, "x-pre-popup-menu-hook");
  DEFSYM (Qmenu_updating_frame, "menu-updating-frame");
  DEFSYM (Qhide, "hide");
  DEFSYM (Qlambda, "lambda");
  DEFSYM (Qquote, "quote");
  DEFSYM (QCtoggle, ":toggle");
  DEFSYM (QCradio, ":radio");
  DEFSYM (Qmenu_bar, "menu-bar");
  DEFSYM (Qtab_bar, "tab-bar");
  DEFSYM (Qtool_bar, "tool-bar");
  DEFSYM (Qtouchscreen_begin, "touchscreen-begin");
  DEFSYM (Qtouchscreen_end, "touchscreen-end");
  DEFSYM (Qlast_nonmenu_event, "last-nonmenu-event");
  DEFSYM (Qwindow_live_p, "window-live-p");
  DEFSYM (Qwindowp, "windowp");
  DEFSYM (Qframep, "framep");
  DEFSYM (Qutf_8, "utf-8");

  DEFVAR_LISP ("x-pre-popup-menu-hook", Vx_pre_popup_menu_hook,
               doc: /* Hook run before `x-popup-menu' shows a popup menu.
It is only run when the menu is really going to be shown: not for a
POSITION of nil.  */);
  Vx_pre_popup_menu_hook = Qnil;

  defsubr (&Sx_popup_menu);
  defsubr (&Sx_popup_dialog);
  defsubr (&Smenu_bar_menu_at_x_y);
}
