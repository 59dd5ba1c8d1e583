// Keymaps as Lisp lists: what is a keymap, the definition of one event in
// one keymap, storing one binding, menu wrappers, parents and prompts.
//
// A keymap is (keymap ELEMENT... . PARENT).  An element binds events: a
// cons (EVENT . DEF), a vector indexed by character, a char-table for all
// plain characters, an embedded keymap searched in place.  A string is the
// prompt; the symbol `keymap' starts the parent, which is itself a keymap.

#include "command_loop/keymap.h"

#include <algorithm>
#include <iterator>

#include "characters/character.h"
#include "characters/chartab.h"
#include "command_loop/keyboard_menu.h"
#include "command_loop/keyboard_modifiers.h"
#include "command_loop/keymap_internal.h"
#include "lisp_library/fns.h"
#include "lisp_objects/lisp.h"

lisp_value exclude_keys;
lisp_value unicode_case_table;
lisp_value mouse_events;
lisp_value command_remapping_vector;
lisp_value fontify_key_properties;

// Signal the pure-storage error when the cons or vector OBJ is read-only.
static void
check_impure (lisp_value obj)
{
  if (CONSP (obj) ? PURE_P (XCONS (obj)) : PURE_P (XVECTOR (obj)))
    pure_write_error (obj);
}

// ---- What is a keymap ----

// get_keymap of OBJECT, neither a list nor nil: the end of its function
// chain, perhaps a keymap still to be loaded.
[[gnu::noinline]] static lisp_value
get_keymap_indirect (lisp_value object, bool must_be_keymap, bool autoload)
{
  for (;;)
    {
      lisp_value tem = indirect_function (object);
      if (!CONSP (tem))
        break;
      if (EQ (XCAR (tem), Qkeymap))
        return tem;
      // A keymap still to be loaded: load it when allowed, else the
      // symbol answers for it where no real keymap is required.
      if ((autoload || !must_be_keymap) && EQ (XCAR (tem), Qautoload) && SYMBOLP (object)
          && EQ (Fnth (make_fixnum (4), tem), Qkeymap))
        {
          if (!autoload)
            return object;
          Fautoload_do_load (tem, object, Qnil);
          continue;
        }
      break;
    }
  if (must_be_keymap)
    wrong_type_argument (Qkeymapp, object);
  return Qnil;
}

lisp_value
get_keymap (lisp_value object, bool must_be_keymap, bool autoload)
{
  if (CONSP (object))
    {
      // A list is a keymap by its head alone: only a symbol has a
      // function cell to follow.
      if (EQ (XCAR (object), Qkeymap))
        return object;
    }
  else if (!NILP (object))
    return get_keymap_indirect (object, must_be_keymap, autoload);
  if (must_be_keymap)
    wrong_type_argument (Qkeymapp, object);
  return Qnil;
}

// The parent of KEYMAP: the first tail of its spine that is a keymap, or
// the keymap its spine ends in.
static lisp_value
keymap_parent (lisp_value keymap, bool autoload)
{
  keymap = get_keymap (keymap, true, autoload);
  lisp_value list = XCDR (keymap);
  for (; CONSP (list); list = XCDR (list))
    if (KEYMAPP (list))
      return list;
  return get_keymap (list, false, autoload);
}

// ---- Menu wrappers ----

lisp_value
get_keyelt (lisp_value object, bool autoload)
{
  for (;;)
    {
      if (!CONSP (object))
        return object;
      if (EQ (XCAR (object), Qmenu_item))
        {
          // (menu-item NAME DEF . PROPS)
          if (!CONSP (XCDR (object)))
            return object;
          lisp_value tem = XCDR (XCDR (object));
          object = CONSP (tem) ? XCAR (tem) : tem;
          if (autoload)
            for (; CONSP (tem) && CONSP (XCDR (tem)); tem = XCDR (tem))
              if (EQ (XCAR (tem), QCfilter))
                {
                  lisp_value filter = XCAR (XCDR (tem));
                  object = menu_item_eval_property (list2 (filter, list2 (Qquote, object)));
                  break;
                }
        }
      else if (STRINGP (XCAR (object)))
        // (STRING . DEF), possibly (STRING HELP . DEF).
        object = XCDR (object);
      else
        return object;
    }
}

// ---- Looking up one event ----

// EV as a keymap index: an event with parameters by its head, a symbol in
// the canonical order of its modifiers, a character without the bits
// above its modifiers.
static lisp_value
keymap_index (lisp_value ev)
{
  if (CONSP (ev))
    ev = XCAR (ev);
  if (SYMBOLP (ev))
    return reorder_modifiers (ev);
  if (FIXNUMP (ev))
    return make_fixnum (XFIXNUM (ev) & KEYMAP_EVENT_MASK);
  return ev;
}

// access_keymap_1 of IDX, already a keymap index: the submaps and parents
// searched in turn need not make it again.
lisp_value
access_keymap_indexed (lisp_value map, lisp_value idx, bool t_ok, bool noinherit,
                       bool autoload)
{
  // A meta character is the plain character in the map of the meta
  // prefix (ESC).
  if (FIXNUMP (idx) && (XFIXNUM (idx) & meta_modifier))
    {
      if (FIXNUMP (meta_prefix_char) && (XFIXNUM (meta_prefix_char) & meta_modifier))
        meta_prefix_char = make_fixnum (27);
      lisp_value meta_binding = access_keymap_1 (map, meta_prefix_char, t_ok, noinherit, autoload);
      lisp_value meta_map = get_keymap (meta_binding, false, autoload);
      if (CONSP (meta_map))
        {
          map = meta_map;
          idx = make_fixnum (XFIXNUM (idx) & ~meta_modifier);
        }
      else if (t_ok)
        // Only a default binding can match now.
        idx = Qt;
      else
        return NILP (meta_binding) ? Qnil : Qunbound;
    }

  lisp_value t_binding = Qunbound;
  lisp_value retval = Qunbound;
  // When several keymaps bind IDX, RETVAL is (keymap MAP...) and
  // RETVAL_TAIL its last cell.
  lisp_value retval_tail = Qnil;

  lisp_value tail = CONSP (map) && EQ (XCAR (map), Qkeymap) ? XCDR (map) : map;
  // The pairs that bind other events, most of a keymap's elements, are
  // passed over in a loop of their own, checking for a quit now and then.
  lisp_value default_key = t_ok ? Qt : Qkeymap;
  bool plain_eq = !symbols_with_pos_enabled;
  unsigned passed = 0;
  for (; CONSP (tail) || (tail = get_keymap (tail, false, autoload), CONSP (tail));
       tail = XCDR (tail))
    {
      if (plain_eq)
        {
          for (; CONSP (tail); tail = XCDR (tail))
            {
              lisp_value pair = XCAR (tail);
              if (!CONSP (pair))
                break;
              lisp_value key = XCAR (pair);
              if (BASE_EQ (key, idx) || BASE_EQ (key, Qkeymap) || BASE_EQ (key, default_key))
                break;
              if (__builtin_expect (++passed % 64 == 0, false))
                maybe_quit ();
            }
          if (!CONSP (tail) && (tail = get_keymap (tail, false, autoload), !CONSP (tail)))
            break;
        }
      lisp_value val = Qunbound;
      lisp_value binding = XCAR (tail);

      if (EQ (binding, Qkeymap))
        {
          // The parent starts.  A nil binding found so far hides it.
          if (noinherit || NILP (retval))
            break;
          if (!BASE_EQ (retval, Qunbound))
            {
              // RETVAL is a prefix map: combine it with the parent's.
              eassert (KEYMAPP (retval));
              lisp_value parent_entry
                = get_keymap (access_keymap_indexed (tail, idx, t_ok, false, autoload), false,
                              autoload);
              if (KEYMAPP (parent_entry))
                {
                  if (CONSP (retval_tail))
                    XSETCDR (retval_tail, parent_entry);
                  else
                    {
                      retval_tail = Fcons (retval, parent_entry);
                      retval = Fcons (Qkeymap, retval_tail);
                    }
                }
              break;
            }
        }
      // A pair (EVENT . DEF), the usual element, is told from an embedded
      // keymap by its head, without asking get_keymap.
      else if (lisp_value submap = CONSP (binding) && !EQ (XCAR (binding), Qkeymap)
                                     ? Qnil
                                     : get_keymap (binding, false, autoload);
               CONSP (submap))
        val = access_keymap_indexed (submap, idx, t_ok, noinherit, autoload);
      else if (CONSP (binding))
        {
          lisp_value key = XCAR (binding);
          if (EQ (key, idx))
            val = XCDR (binding);
          else if (t_ok && EQ (key, Qt))
            {
              // Only the first default counts.
              t_binding = XCDR (binding);
              t_ok = false;
            }
        }
      else if (VECTORP (binding))
        {
          if (FIXNATP (idx) && XFIXNAT (idx) < ASIZE (binding))
            val = AREF (binding, XFIXNAT (idx));
        }
      else if (CHAR_TABLE_P (binding))
        {
          if (FIXNATP (idx) && !(XFIXNAT (idx) & CHAR_MODIFIER_MASK))
            {
              val = Faref (binding, idx);
              // nil there means no binding; an explicit nil is stored as t.
              if (NILP (val))
                val = Qunbound;
            }
        }

      if (!BASE_EQ (val, Qunbound))
        {
          if (EQ (val, Qt))
            val = Qnil;
          val = get_keyelt (val, autoload);
          if (!KEYMAPP (val))
            {
              if (NILP (retval) || BASE_EQ (retval, Qunbound))
                retval = val;
              if (!NILP (val))
                break;   // a command shadows everything after it
            }
          else if (NILP (retval) || BASE_EQ (retval, Qunbound))
            retval = val;
          else if (CONSP (retval_tail))
            {
              XSETCDR (retval_tail, list1 (val));
              retval_tail = XCDR (retval_tail);
            }
          else
            {
              retval_tail = list1 (val);
              retval = Fcons (Qkeymap, Fcons (retval, retval_tail));
            }
        }
      maybe_quit ();
    }

  return BASE_EQ (retval, Qunbound) ? get_keyelt (t_binding, autoload) : retval;
}

lisp_value
access_keymap_1 (lisp_value map, lisp_value idx, bool t_ok, bool noinherit, bool autoload)
{
  return access_keymap_indexed (map, keymap_index (idx), t_ok, noinherit, autoload);
}

lisp_value
access_keymap (lisp_value map, lisp_value idx, bool t_ok, bool noinherit, bool autoload)
{
  lisp_value val = access_keymap_1 (map, idx, t_ok, noinherit, autoload);
  return BASE_EQ (val, Qunbound) ? Qnil : val;
}

// ---- Storing one binding ----

// Whether EV is a character range (FROM . TO).
static bool
range_event_p (lisp_value ev)
{
  return CONSP (ev) && CHARACTERP (XCAR (ev));
}

lisp_value
store_in_keymap (lisp_value keymap, lisp_value idx, lisp_value def, bool remove)
{
  flush_where_is_cache ();

  if (EQ (idx, Qkeymap))
    error ("`keymap' is reserved for embedded parent maps");

  // A menu item from pure storage is copied, so that later edits of the
  // item (which menus make) do not write into read-only storage.
  if (CONSP (def) && PURE_P (XCONS (def))
      && (EQ (XCAR (def), Qmenu_item) || STRINGP (XCAR (def))))
    def = Fcons (XCAR (def), XCDR (def));

  if (!CONSP (keymap) || !EQ (XCAR (keymap), Qkeymap))
    error ("Attempt to define a key in a non-keymap");

  if (range_event_p (idx))
    CHECK_CHARACTER (XCDR (idx));
  else
    idx = keymap_index (idx);

  // What a char-table holds for DEF: nil there would mean no binding.
  lisp_value table_def = remove ? Qnil : NILP (def) ? Qt : def;

  // The new binding goes after the head, or after the last vector or
  // char-table that could not hold it, or into an embedded keymap.
  lisp_value insertion_point = keymap;
  // Give the binding ELT (an element of the list after INSERTION_POINT)
  // the new definition, or take it out.
  auto rebind = [&] (lisp_value elt) {
    if (remove)
      {
        check_impure (insertion_point);
        XSETCDR (insertion_point, Fdelq (elt, XCDR (insertion_point)));
      }
    else
      {
        check_impure (elt);
        XSETCDR (elt, def);
      }
  };
  for (lisp_value tail = XCDR (keymap); CONSP (tail); tail = XCDR (tail))
    {
      lisp_value elt = XCAR (tail);
      if (VECTORP (elt))
        {
          if (FIXNATP (idx) && XFIXNAT (idx) < ASIZE (elt))
            {
              check_impure (elt);
              ASET (elt, XFIXNAT (idx), def);
              return def;
            }
          if (range_event_p (idx))
            {
              intmax_t from = XFIXNAT (XCAR (idx)), to = XFIXNAT (XCDR (idx));
              intmax_t last = std::min<intmax_t> (to, ASIZE (elt) - 1);
              if (from <= last)
                check_impure (elt);
              for (intmax_t c = from; c <= last; c++)
                ASET (elt, c, def);
              if (to < ASIZE (elt))
                return def;
            }
          insertion_point = tail;
        }
      else if (CHAR_TABLE_P (elt))
        {
          if (FIXNATP (idx) && !(XFIXNAT (idx) & CHAR_MODIFIER_MASK))
            {
              Faset (elt, idx, table_def);
              return def;
            }
          if (range_event_p (idx))
            {
              Fset_char_table_range (elt, idx, table_def);
              return def;
            }
          insertion_point = tail;
        }
      else if (CONSP (elt))
        {
          if (EQ (XCAR (elt), Qkeymap))
            {
              // An embedded keymap: the binding goes in there, so that a
              // map combined from it sees the change.
              tail = insertion_point = elt;
            }
          else if (EQ (idx, XCAR (elt)))
            {
              rebind (elt);
              return def;
            }
          else if (range_event_p (idx) && CHARACTERP (XCAR (elt)))
            {
              intmax_t from = XFIXNAT (XCAR (idx)), to = XFIXNAT (XCDR (idx));
              intmax_t c = XFIXNAT (XCAR (elt));
              if (from <= c && c <= to)
                {
                  rebind (elt);
                  if (from == to)
                    return def;
                }
            }
        }
      else if (EQ (elt, Qkeymap))
        // The parent starts: its bindings are not ours to change.
        break;

      maybe_quit ();
    }

  if (!remove)
    {
      lisp_value elt;
      if (range_event_p (idx))
        {
          elt = Fmake_char_table (Qkeymap, Qnil);
          Fset_char_table_range (elt, idx, NILP (def) ? Qt : def);
        }
      else
        elt = Fcons (idx, def);
      check_impure (insertion_point);
      XSETCDR (insertion_point, Fcons (elt, XCDR (insertion_point)));
    }
  return def;
}

void
initial_define_lispy_key (lisp_value keymap, const char *keyname, const char *defname)
{
  store_in_keymap (keymap, intern_c_string (keyname), intern_c_string (defname), false);
}

// ---- Primitives ----

DEFUN ("make-keymap", Fmake_keymap, Smake_keymap, 0, 1, 0,
       doc: /* Construct and return a new keymap, of the form (keymap CHARTABLE . ALIST).
CHARTABLE is a char-table that holds the bindings for all characters
without modifiers.  All entries in it are initially nil, meaning
"command undefined".  ALIST is an assoc-list which holds bindings for
function keys, mouse events, and any other things that appear in the
input stream.  Initially, ALIST is nil.

The optional arg STRING supplies a menu name for the keymap,
used when the keymap serves as a menu.  */)
  (lisp_value string)
{
  lisp_value tail = NILP (string) ? Qnil : list1 (string);
  return Fcons (Qkeymap, Fcons (Fmake_char_table (Qkeymap, Qnil), tail));
}

DEFUN ("make-sparse-keymap", Fmake_sparse_keymap, Smake_sparse_keymap, 0, 1, 0,
       doc: /* Construct and return a new sparse keymap.
Its car is `keymap' and its cdr is an alist of (CHAR . DEFINITION),
which binds the character CHAR to DEFINITION, or (SYMBOL . DEFINITION),
which binds the function key or mouse event SYMBOL to DEFINITION.
Initially the alist is nil.

The optional arg STRING supplies a menu name for the keymap,
used when the keymap serves as a menu.  */)
  (lisp_value string)
{
  if (!NILP (string))
    {
      if (!NILP (Vpurify_flag))
        string = Fpurecopy (string);
      return list2 (Qkeymap, string);
    }
  return list1 (Qkeymap);
}

DEFUN ("keymapp", Fkeymapp, Skeymapp, 1, 1, 0,
       doc: /* Return t if OBJECT is a keymap.

A keymap is a list (keymap . ALIST),
or a symbol whose function definition is itself a keymap.
ALIST elements look like (CHAR . DEFN) or (SYMBOL . DEFN);
a vector of densely packed bindings for small character codes
is also allowed as an element.  */)
  (lisp_value object)
{
  return KEYMAPP (object) ? Qt : Qnil;
}

DEFUN ("keymap-prompt", Fkeymap_prompt, Skeymap_prompt, 1, 1, 0,
       doc: /* Return the prompt-string of a keymap MAP.
If non-nil, the prompt is shown in the echo-area
when reading a key-sequence to be looked-up in this keymap.  */)
  (lisp_value map)
{
  map = get_keymap (map, false, false);
  for (; CONSP (map); map = XCDR (map))
    {
      lisp_value tem = XCAR (map);
      if (STRINGP (tem))
        return tem;
      if (KEYMAPP (tem))
        {
          tem = Fkeymap_prompt (tem);
          if (!NILP (tem))
            return tem;
        }
    }
  return Qnil;
}

DEFUN ("keymap-parent", Fkeymap_parent, Skeymap_parent, 1, 1, 0,
       doc: /* Return the parent keymap of KEYMAP.
If KEYMAP has no parent, return nil.  */)
  (lisp_value keymap)
{
  return keymap_parent (keymap, true);
}

DEFUN ("set-keymap-parent", Fset_keymap_parent, Sset_keymap_parent, 2, 2, 0,
       doc: /* Modify KEYMAP to set its parent map to PARENT.
Return PARENT.  PARENT should be nil or another keymap.  */)
  (lisp_value keymap, lisp_value parent)
{
  flush_where_is_cache ();
  keymap = get_keymap (keymap, true, true);

  if (!NILP (parent))
    {
      parent = get_keymap (parent, true, false);
      // KEYMAP must not be among PARENT's ancestors.  A keymap not loaded
      // yet cannot hold it.
      for (lisp_value p = parent; CONSP (p); p = keymap_parent (p, false))
        if (EQ (p, keymap))
          error ("Cyclic keymap inheritance");
    }

  // The parent hangs off the last spine cell before the old parent.
  lisp_value prev = keymap;
  for (;;)
    {
      lisp_value list = XCDR (prev);
      if (!CONSP (list) || KEYMAPP (list))
        break;
      prev = list;
    }
  check_impure (prev);
  XSETCDR (prev, parent);
  return parent;
}

DEFUN ("keymap--get-keyelt", Fkeymap__get_keyelt, Skeymap__get_keyelt, 2, 2, 0,
       doc: /* Return OBJECT without its menu wrappers.
A menu item (STRING . DEFN) or (menu-item NAME DEFN . PROPS) gives DEFN.
With MAY-AUTOLOAD non-nil, a :filter property is applied to DEFN.  */)
  (lisp_value object, lisp_value may_autoload)
{
  return get_keyelt (object, !NILP (may_autoload));
}

void
syms_of_keymap (void)
{
  DEFSYM (Qkeymap, "keymap");
  DEFSYM (Qkeymapp, "keymapp");
  DEFSYM (Qmenu_item, "menu-item");
  DEFSYM (QCfilter, ":filter");
  DEFSYM (Qmenu_bar, "menu-bar");
  DEFSYM (Qlowercase, "lowercase");
  DEFSYM (Qkey_valid_p, "key-valid-p");
  DEFSYM (Qkey_parse, "key-parse");
  DEFSYM (Qchar_table_extra_slots, "char-table-extra-slots");
  DEFSYM (Qremap, "remap");
  DEFSYM (Qmouse_click, "mouse-click");
  DEFSYM (Qnon_ascii, "non-ascii");
  DEFSYM (Qnon_key_event, "non-key-event");
  DEFSYM (QCadvertised_binding, ":advertised-binding");
  DEFSYM (Qkeymap_canonicalize, "keymap-canonicalize");
  DEFSYM (Qmap_keymap_sorted, "map-keymap-sorted");
  DEFSYM (Qfont_lock_face, "font-lock-face");
  DEFSYM (Qhelp_key_binding, "help-key-binding");
  DEFSYM (Qhelp__describe_map_tree, "help--describe-map-tree");
  DEFSYM (Qvector_or_char_table_p, "vector-or-char-table-p");
  DEFSYM (Qsuppress_keymap, "suppress-keymap");
  DEFSYM (Qignore_self_insert, "ignore-self-insert");
  DEFSYM (Qself_insert_command, "self-insert-command");
  DEFSYM (Qprinc, "princ");
  DEFSYM (Qkeyboard_translate_table, "keyboard-translate-table");
  DEFSYM (Qoverriding_terminal_local_map, "overriding-terminal-local-map");
  DEFSYM (Qlocal_function_key_map, "local-function-key-map");
  DEFSYM (Qinput_decode_map, "input-decode-map");

  // Keymap char-tables have no extra slots.
  Fput (Qkeymap, Qchar_table_extra_slots, make_fixnum (0));

  current_global_map = Qnil;
  staticpro (&current_global_map);

  flush_where_is_cache ();
  staticpro (&where_is_cache);
  staticpro (&where_is_cache_keymaps);

  unicode_case_table = Qnil;
  staticpro (&unicode_case_table);

  exclude_keys = pure_list (5, pure_cons (build_pure_c_string ("DEL"), build_pure_c_string ("\\d")),
                            pure_cons (build_pure_c_string ("TAB"), build_pure_c_string ("\\t")),
                            pure_cons (build_pure_c_string ("RET"), build_pure_c_string ("\\r")),
                            pure_cons (build_pure_c_string ("ESC"), build_pure_c_string ("\\e")),
                            pure_cons (build_pure_c_string ("SPC"), build_pure_c_string (" ")));
  staticpro (&exclude_keys);

  // The heads that menus, the bars and mouse clicks give key sequences.
  static const char *const mouse_heads[] = {
    "menu-bar", "tab-bar", "tool-bar", "tab-line", "header-line", "mode-line",
    "mouse-1",  "mouse-2", "mouse-3",  "mouse-4",  "mouse-5",
  };
  mouse_events = Qnil;
  for (ptrdiff_t i = std::ssize (mouse_heads) - 1; i >= 0; i--)
    mouse_events = pure_cons (intern_c_string (mouse_heads[i]), mouse_events);
  staticpro (&mouse_events);

  command_remapping_vector = make_vector (2, Qremap);
  staticpro (&command_remapping_vector);

  fontify_key_properties = list2 (Qfont_lock_face, Qhelp_key_binding);
  staticpro (&fontify_key_properties);

  DEFVAR_LISP ("minibuffer-local-map", Vminibuffer_local_map,
               doc: /* Default keymap to use when reading from the minibuffer.  */);
  Vminibuffer_local_map = Fmake_sparse_keymap (Qnil);

  DEFVAR_LISP ("minor-mode-map-alist", Vminor_mode_map_alist,
               doc: /* Alist of keymaps to use for minor modes.
Each element looks like (VARIABLE . KEYMAP); KEYMAP is used to read
key sequences and look up bindings if VARIABLE's value is non-nil.
If two active keymaps bind the same key, the keymap appearing earlier
in the list takes precedence.  */);
  Vminor_mode_map_alist = Qnil;

  DEFVAR_LISP ("minor-mode-overriding-map-alist", Vminor_mode_overriding_map_alist,
               doc: /* Alist of keymaps to use for minor modes, in current major mode.
This variable is an alist just like `minor-mode-map-alist', and it is
used the same way (and before `minor-mode-map-alist'); however,
it is provided for major modes to bind locally.  */);
  Vminor_mode_overriding_map_alist = Qnil;

  DEFVAR_LISP ("emulation-mode-map-alists", Vemulation_mode_map_alists,
               doc: /* List of keymap alists to use for emulation modes.
It is intended for modes or packages using multiple minor-mode keymaps.
Each element is a keymap alist just like `minor-mode-map-alist', or a
symbol with a variable binding which is a keymap alist, and it is used
the same way.  The "active" keymaps in each alist are used before
`minor-mode-map-alist' and `minor-mode-overriding-map-alist'.  */);
  Vemulation_mode_map_alists = Qnil;

  DEFVAR_LISP ("where-is-preferred-modifier", Vwhere_is_preferred_modifier,
               doc: /* Preferred modifier key to use for `where-is'.
When a single binding is requested, `where-is' will return one that
uses this modifier key if possible.  If nil, or if no such binding
exists, bindings using keys without modifiers (or only with meta) will
be preferred.  */);
  Vwhere_is_preferred_modifier = Qnil;

  DEFVAR_LISP ("describe-bindings-check-shadowing-in-ranges",
               Vdescribe_bindings_check_shadowing_in_ranges,
               doc: /* If non-nil, consider command shadowing when describing ranges of keys.
If the value is t, describing bindings of consecutive keys will not
report them as a single range if they are shadowed by different
minor-mode commands.
If the value is `ignore-self-insert', assume that consecutive keys
bound to `self-insert-command' are not all shadowed; this speeds up
commands such as \\[describe-bindings] and \\[describe-mode], but could miss
some shadowing.
Any other non-nil value is treated as t.  */);
  Vdescribe_bindings_check_shadowing_in_ranges = Qnil;

  defsubr (&Skeymapp);
  defsubr (&Skeymap_parent);
  defsubr (&Skeymap_prompt);
  defsubr (&Sset_keymap_parent);
  defsubr (&Smake_keymap);
  defsubr (&Smake_sparse_keymap);
  defsubr (&Smap_keymap_internal);
  defsubr (&Smap_keymap);
  defsubr (&Scopy_keymap);
  defsubr (&Scommand_remapping);
  defsubr (&Skey_binding);
  defsubr (&Sminor_mode_key_binding);
  defsubr (&Sdefine_key);
  defsubr (&Slookup_key);
  defsubr (&Suse_global_map);
  defsubr (&Suse_local_map);
  defsubr (&Scurrent_local_map);
  defsubr (&Scurrent_global_map);
  defsubr (&Scurrent_minor_mode_maps);
  defsubr (&Scurrent_active_maps);
  defsubr (&Saccessible_keymaps);
  defsubr (&Skey_description);
  defsubr (&Skeymap__get_keyelt);
  defsubr (&Ssingle_key_description);
  defsubr (&Stext_char_description);
  defsubr (&Swhere_is_internal);
  defsubr (&Sdescribe_buffer_bindings);
  defsubr (&Shelp__describe_vector);
  defsubr (&Sdescribe_vector);
}
