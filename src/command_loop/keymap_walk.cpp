// Whole keymaps: visiting every binding (with embedded keymaps and
// parents), copying a keymap so that edits of the copy stay there, and
// listing the prefix keymaps reachable from a keymap with the keys that
// reach them.

#include "characters/chartab.h"
#include "command_loop/keyboard_modifiers.h"
#include "command_loop/keymap.h"
#include "command_loop/keymap_internal.h"
#include "lisp_library/fns.h"
#include "lisp_objects/lisp.h"

// ---- Char-table runs ----

// Push (KEY . VALUE) on the list in the car of ACC; a range key is copied,
// as the walker reuses its cons.
static void
collect_char_table_run (lisp_value acc, lisp_value key, lisp_value value)
{
  if (CONSP (key))
    key = Fcons (XCAR (key), XCDR (key));
  XSETCAR (acc, Fcons (Fcons (key, value), XCAR (acc)));
}

// The runs of TABLE with a non-nil value, in order of characters: a list
// of (KEY . VALUE), KEY a character or a fresh (FROM . TO).  Taken before
// any caller's code runs, so that the caller may change TABLE.
static lisp_value
char_table_runs (lisp_value table)
{
  lisp_value acc = list1 (Qnil);
  map_char_table (collect_char_table_run, Qnil, table, acc);
  return Fnreverse (XCAR (acc));
}

// ---- Visiting bindings ----

// A stored definition as the walk reports it: t stands for an explicit nil.
static lisp_value
stored_definition (lisp_value def)
{
  return EQ (def, Qt) ? Qnil : def;
}

lisp_value
map_keymap_internal (lisp_value map, map_keymap_function_t fun, lisp_value args, void *data)
{
  lisp_value tail = CONSP (map) && EQ (XCAR (map), Qkeymap) ? XCDR (map) : map;
  for (; CONSP (tail) && !EQ (XCAR (tail), Qkeymap); tail = XCDR (tail))
    {
      lisp_value binding = XCAR (tail);
      if (KEYMAPP (binding))
        break;   // an embedded keymap: the caller goes into it
      if (CONSP (binding))
        fun (XCAR (binding), stored_definition (XCDR (binding)), args, data);
      else if (VECTORP (binding))
        for (ptrdiff_t c = 0; c < ASIZE (binding); c++)
          fun (make_fixnum (c), stored_definition (AREF (binding, c)), args, data);
      else if (CHAR_TABLE_P (binding))
        for (lisp_value runs = char_table_runs (binding); CONSP (runs); runs = XCDR (runs))
          fun (XCAR (XCAR (runs)), stored_definition (XCDR (XCAR (runs))), args, data);
      // Anything else (the prompt string) binds nothing.
    }
  return tail;
}

void
map_keymap (lisp_value map, map_keymap_function_t fun, lisp_value args, void *data,
            bool autoload)
{
  map = get_keymap (map, true, autoload);
  while (CONSP (map))
    {
      if (KEYMAPP (XCAR (map)))
        {
          map_keymap (XCAR (map), fun, args, data, autoload);
          map = XCDR (map);
        }
      else
        map = map_keymap_internal (map, fun, args, data);
      // A parent named by a symbol is followed to its keymap.
      if (!CONSP (map))
        map = get_keymap (map, false, autoload);
      maybe_quit ();
    }
}

// The handler of keymap-canonicalize's errors: the walk sees no bindings,
// but a quit goes on.
static lisp_value
canonicalize_failed (lisp_value error_data, ptrdiff_t, lisp_value *)
{
  if (signal_quit_p (error_data))
    xsignal (XCAR (error_data), XCDR (error_data));
  lisp_value args[] = { build_string ("Error in keymap-canonicalize: %S"), error_data };
  Fmessage (2, args);
  return Qnil;
}

void
map_keymap_canonical (lisp_value map, map_keymap_function_t fun, lisp_value args, void *data)
{
  specpdl_ref count = SPECPDL_INDEX ();
  specbind (Qinhibit_redisplay, Qt);
  lisp_value call[] = { Qkeymap_canonicalize, map };
  map = internal_condition_case_n (Ffuncall, 2, call, Qt, canonicalize_failed);
  unbind_to (count, Qnil);
  map_keymap_internal (map, fun, args, data);
}

// Call the Lisp function ARGS with the binding.
static void
map_keymap_call (lisp_value key, lisp_value def, lisp_value args, void *)
{
  call2 (args, key, def);
}

DEFUN ("map-keymap-internal", Fmap_keymap_internal, Smap_keymap_internal, 2, 2, 0,
       doc: /* Call FUNCTION once for each event binding in KEYMAP.
FUNCTION is called with two arguments: the event that is bound, and
the definition it is bound to.  The event may be a character range.
If KEYMAP has a parent, this function returns it without processing it.  */)
  (lisp_value function, lisp_value keymap)
{
  keymap = get_keymap (keymap, true, true);
  return map_keymap_internal (keymap, map_keymap_call, function, nullptr);
}

DEFUN ("map-keymap", Fmap_keymap, Smap_keymap, 2, 3, 0,
       doc: /* Call FUNCTION once for each event binding in KEYMAP.
FUNCTION is called with two arguments: the event that is bound, and
the definition it is bound to.  The event may be a character range.

If KEYMAP has a parent, the parent's bindings are included as well.
This works recursively: if the parent has itself a parent, then the
grandparent's bindings are also included and so on.

For compatibility with earlier versions, the optional third argument
SORT-FIRST, when non-nil, makes `map-keymap-sorted' do the walk, in an
order of its own.  */)
  (lisp_value function, lisp_value keymap, lisp_value sort_first)
{
  if (!NILP (sort_first))
    return call2 (Qmap_keymap_sorted, function, keymap);
  map_keymap (keymap, map_keymap_call, function, nullptr, true);
  return Qnil;
}

// ---- Copying ----

// How deep inline keymaps may nest in a copy: deeper is taken for a
// keymap that contains itself.
constexpr int COPY_KEYMAP_MAX_DEPTH = 100;

static lisp_value copy_keymap_1 (lisp_value keymap, int depth);

// A definition as a copied keymap holds it: a keymap written inline is
// copied, also inside a menu item; the cells of a menu item leading to
// it are fresh; anything else is shared.
static lisp_value
copy_keymap_item (lisp_value elt, int depth)
{
  if (!CONSP (elt))
    return elt;

  if (EQ (XCAR (elt), Qmenu_item))
    {
      // (menu-item NAME BINDING . PROPS): three fresh cells, the
      // properties shared.
      lisp_value res = Fcons (XCAR (elt), XCDR (elt));
      lisp_value tem = res;
      elt = XCDR (elt);
      if (CONSP (elt))
        {
          XSETCDR (tem, Fcons (XCAR (elt), XCDR (elt)));
          tem = XCDR (tem);
          elt = XCDR (elt);
        }
      if (CONSP (elt))
        {
          lisp_value binding = XCAR (elt);
          if (CONSP (binding) && EQ (XCAR (binding), Qkeymap))
            binding = copy_keymap_1 (binding, depth);
          XSETCDR (tem, Fcons (binding, XCDR (elt)));
        }
      return res;
    }

  if (STRINGP (XCAR (elt)))
    {
      // (STRING . DEF), or (STRING HELP . DEF).
      lisp_value res = Fcons (XCAR (elt), XCDR (elt));
      lisp_value tem = res;
      elt = XCDR (elt);
      if (CONSP (elt) && STRINGP (XCAR (elt)))
        {
          XSETCDR (tem, Fcons (XCAR (elt), XCDR (elt)));
          tem = XCDR (tem);
          elt = XCDR (elt);
        }
      if (CONSP (elt) && EQ (XCAR (elt), Qkeymap))
        XSETCDR (tem, copy_keymap_1 (elt, depth));
      return res;
    }

  if (EQ (XCAR (elt), Qkeymap))
    return copy_keymap_1 (elt, depth);
  return elt;
}

// A copy of KEYMAP, at DEPTH inline keymaps below the one being copied.
// The parent is shared.
static lisp_value
copy_keymap_1 (lisp_value keymap, int depth)
{
  if (depth > COPY_KEYMAP_MAX_DEPTH)
    error ("Possible infinite recursion when copying keymap");
  keymap = get_keymap (keymap, true, false);

  lisp_value copy = list1 (Qkeymap);
  lisp_value last = copy;
  lisp_value tail = XCDR (keymap);
  for (; CONSP (tail) && !EQ (XCAR (tail), Qkeymap); tail = XCDR (tail))
    {
      lisp_value elt = XCAR (tail);
      if (CHAR_TABLE_P (elt))
        {
          elt = Fcopy_sequence (elt);
          for (lisp_value runs = char_table_runs (elt); CONSP (runs); runs = XCDR (runs))
            {
              lisp_value run = XCAR (runs);
              lisp_value value = copy_keymap_item (XCDR (run), depth + 1);
              if (CONSP (XCAR (run)))
                Fset_char_table_range (elt, XCAR (run), value);
              else
                Faset (elt, XCAR (run), value);
            }
        }
      else if (VECTORP (elt))
        {
          elt = Fcopy_sequence (elt);
          for (ptrdiff_t i = 0; i < ASIZE (elt); i++)
            ASET (elt, i, copy_keymap_item (AREF (elt, i), depth + 1));
        }
      else if (CONSP (elt))
        {
          if (EQ (XCAR (elt), Qkeymap))
            elt = copy_keymap_1 (elt, depth + 1);
          else
            elt = Fcons (XCAR (elt), copy_keymap_item (XCDR (elt), depth + 1));
        }
      XSETCDR (last, list1 (elt));
      last = XCDR (last);
    }
  XSETCDR (last, tail);
  return copy;
}

DEFUN ("copy-keymap", Fcopy_keymap, Scopy_keymap, 1, 1, 0,
       doc: /* Return a copy of the keymap KEYMAP.

Note that this is almost never needed.  If you want a keymap that's like
another yet with a few changes, you should use keymap inheritance rather
than copying.  That is, something like:

    (let ((map (make-sparse-keymap)))
      (set-keymap-parent map <theirmap>)
      (define-key map ...)
      ...)

After performing `copy-keymap', the copy starts out with the same definitions
of KEYMAP, but changing either the copy or KEYMAP does not affect the other.
Any key definitions that are subkeymaps are recursively copied.
However, a key definition which is a symbol whose definition is a keymap
is not copied.  */)
  (lisp_value keymap)
{
  return copy_keymap_1 (keymap, 0);
}

// ---- Prefix keymaps ----

// The state of one step of the breadth-first walk: the pair being
// expanded (a cell of the result list), the whole list and its last
// cell, and whether the pair's key ends in the meta prefix.
struct accessible_keymaps_state
{
  lisp_value tail;
  lisp_value maps;
  lisp_value last_cell;
  bool ends_in_esc;
};

lisp_value
append_key (lisp_value seq, lisp_value key)
{
  // The walk's range conses are not to be shared.
  if (CONSP (key))
    key = Fcons (XCAR (key), XCDR (key));
  ptrdiff_t n = ASIZE (seq);
  lisp_value longer = make_vector (n + 1, key);
  for (ptrdiff_t i = 0; i < n; i++)
    ASET (longer, i, AREF (seq, i));
  return longer;
}

// Whether the vector P is a prefix of the vector SEQ (or equal to it),
// event by event.
static bool
key_prefix_p (lisp_value p, lisp_value seq)
{
  ptrdiff_t n = ASIZE (p);
  if (n > ASIZE (seq))
    return false;
  for (ptrdiff_t i = 0; i < n; i++)
    if (!EQ (AREF (p, i), AREF (seq, i)))
      return false;
  return true;
}

static void
accessible_keymaps_1 (lisp_value key, lisp_value cmd, lisp_value, void *data)
{
  auto *state = static_cast<accessible_keymaps_state *> (data);
  cmd = get_keymap (get_keyelt (cmd, false), false, false);
  if (NILP (cmd))
    return;

  // A keymap already listed under a prefix of this key leads back up:
  // following it would not end.
  lisp_value this_seq = XCAR (XCAR (state->tail));
  for (lisp_value tail = state->maps; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value pair = XCAR (tail);
      if (EQ (XCDR (pair), cmd) && key_prefix_p (XCAR (pair), this_seq))
        return;
    }

  if (state->ends_in_esc && FIXNUMP (key))
    {
      // ESC then KEY is listed as meta-KEY, next in the walk.
      lisp_value seq = Fcopy_sequence (this_seq);
      ASET (seq, ASIZE (seq) - 1, make_fixnum (XFIXNUM (key) | meta_modifier));
      XSETCDR (state->tail, Fcons (Fcons (seq, cmd), XCDR (state->tail)));
      if (EQ (state->last_cell, state->tail))
        state->last_cell = XCDR (state->tail);
    }
  else
    {
      lisp_value cell = list1 (Fcons (append_key (this_seq, key), cmd));
      XSETCDR (state->last_cell, cell);
      state->last_cell = cell;
    }
}

// PREFIX, a key sequence, as a vector; a character from 128 to 255 of a
// string is a meta character.
static lisp_value
prefix_vector (lisp_value prefix)
{
  if (VECTORP (prefix))
    return prefix;
  ptrdiff_t n = XFIXNUM (Flength (prefix));
  lisp_value v = make_vector (n, Qnil);
  for (ptrdiff_t i = 0; i < n; i++)
    {
      lisp_value c = Felt (prefix, make_fixnum (i));
      if (STRINGP (prefix) && FIXNUMP (c) && XFIXNUM (c) >= 128 && XFIXNUM (c) < 256)
        c = make_fixnum ((XFIXNUM (c) - 128) | meta_modifier);
      ASET (v, i, c);
    }
  return v;
}

DEFUN ("accessible-keymaps", Faccessible_keymaps, Saccessible_keymaps, 1, 2, 0,
       doc: /* Find all keymaps accessible via prefix characters from KEYMAP.
Returns a list of elements of the form (KEYS . MAP), where the sequence
KEYS starting from KEYMAP gets you to MAP.  These elements are ordered
so that the KEYS increase in length.  The first element is ([] . KEYMAP).
An optional argument PREFIX, if non-nil, should be a key sequence;
then the value includes only maps for prefixes that start with PREFIX.  */)
  (lisp_value keymap, lisp_value prefix)
{
  ptrdiff_t prefix_length = 0;
  lisp_value maps;
  if (!NILP (prefix))
    {
      // Only the part of the tree under PREFIX.
      lisp_value start = get_keymap (Flookup_key (keymap, prefix, Qt), false, false);
      if (NILP (start))
        return Qnil;
      prefix = prefix_vector (prefix);
      prefix_length = ASIZE (prefix);
      maps = list1 (Fcons (prefix, start));
    }
  else
    maps = list1 (Fcons (make_vector (0, Qnil), get_keymap (keymap, true, false)));

  accessible_keymaps_state state{ Qnil, maps, maps, false };
  for (lisp_value tail = maps; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value seq = XCAR (XCAR (tail));
      lisp_value map = XCDR (XCAR (tail));
      ptrdiff_t last = ASIZE (seq) - 1;
      state.tail = tail;
      state.ends_in_esc = (last >= 0 && last >= prefix_length
                           && EQ (AREF (seq, last), meta_prefix_char));
      // A keymap still to be loaded is not looked into.
      if (CONSP (map))
        map_keymap (map, accessible_keymaps_1, Qnil, &state, false);
    }
  return maps;
}
