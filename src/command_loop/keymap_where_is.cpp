// Where-is: the key sequences that run a given definition, found by
// walking every prefix keymap of the active maps and keeping the keys
// that no map of higher precedence shadows.  Asking for one key while
// ignoring menus (what menu key hints do for every item) goes through a
// cache of every binding of the maps by definition.

#include "command_loop/keyboard_modifiers.h"
#include "command_loop/keymap.h"
#include "command_loop/keymap_internal.h"
#include "lisp_library/fns.h"
#include "lisp_objects/lisp.h"

// ---- The cache ----

// Bindings by definition (a hash table), good for the keymap list in
// where_is_cache_keymaps; t there, which no list equals, while no cache
// is valid.
lisp_value where_is_cache;
lisp_value where_is_cache_keymaps;

void
flush_where_is_cache (void)
{
  where_is_cache = Qnil;
  where_is_cache_keymaps = Qt;
}

// The modifier bit named by `where-is-preferred-modifier', read at each
// call of `where-is-internal'.
static int where_is_preferred_modifier;

// ---- Collecting sequences ----

struct where_is_state
{
  lisp_value definition;
  lisp_value this_seq;     // the prefix of the map being walked
  lisp_value sequences;    // what matched, most recent first
  bool ends_in_esc;        // this_seq ends in the meta prefix
  bool noindirect;         // keep menu wrappers
  bool filling_cache;      // every binding goes into the cache
};

static void
where_is_internal_1 (lisp_value key, lisp_value binding, lisp_value, void *data)
{
  auto *state = static_cast<where_is_state *> (data);
  if (!state->noindirect)
    binding = get_keyelt (binding, false);
  if (!(state->filling_cache || EQ (binding, state->definition)
        || (CONSP (state->definition) && !NILP (Fequal (binding, state->definition)))))
    return;

  lisp_value sequence;
  if (FIXNUMP (key) && state->ends_in_esc)
    {
      // ESC then KEY reads as meta-KEY.
      sequence = Fcopy_sequence (state->this_seq);
      ASET (sequence, ASIZE (sequence) - 1, make_fixnum (XFIXNUM (key) | meta_modifier));
    }
  else
    sequence = append_key (state->this_seq, key);

  if (state->filling_cache)
    Fputhash (binding, Fcons (sequence, Fgethash (binding, where_is_cache, Qnil)),
              where_is_cache);
  else
    state->sequences = Fcons (sequence, state->sequences);
}

// The sequences that bind DEFINITION in the keymaps of KEYMAPS (no
// shadowing considered), most recently found first; from the cache when
// NOMENUS and not NOINDIRECT.  The list may be the cache's own: callers
// copy it before changing it.
static lisp_value
where_is_internal (lisp_value definition, lisp_value keymaps, bool noindirect, bool nomenus)
{
  where_is_state state{ definition, Qnil, Qnil, false, noindirect, false };
  if (nomenus && !noindirect)
    {
      if (NILP (Fequal (keymaps, where_is_cache_keymaps)))
        where_is_cache = Qnil;
      if (!NILP (where_is_cache))
        return Fgethash (definition, where_is_cache, Qnil);
      // Until it is complete, the cache is good for no list: an error
      // while filling it leaves no half-filled cache behind.
      where_is_cache = Fmake_hash_table (0, nullptr);
      where_is_cache_keymaps = Qt;
      state.filling_cache = true;
    }
  else
    where_is_cache = Qnil;

  lisp_value maps = Qnil;
  for (lisp_value tail = keymaps; CONSP (tail); tail = XCDR (tail))
    maps = nconc2 (maps, Faccessible_keymaps (get_keymap (XCAR (tail), true, false), Qnil));

  for (; CONSP (maps); maps = XCDR (maps))
    {
      state.this_seq = XCAR (XCAR (maps));
      lisp_value map = XCDR (XCAR (maps));
      ptrdiff_t last = ASIZE (state.this_seq) - 1;
      state.ends_in_esc = last >= 0 && EQ (AREF (state.this_seq, last), meta_prefix_char);
      // Menus, the bars and mouse clicks give no key to show.
      if (nomenus && last >= 0 && SYMBOLP (AREF (state.this_seq, 0))
          && !NILP (Fmemq (XCAR (parse_modifiers (AREF (state.this_seq, 0))), mouse_events)))
        continue;
      maybe_quit ();
      if (CONSP (map))
        map_keymap (map, where_is_internal_1, Qnil, &state, false);
    }

  if (state.filling_cache)
    {
      where_is_cache_keymaps = keymaps;
      return Fgethash (definition, where_is_cache, Qnil);
    }
  return state.sequences;
}

// ---- Choosing among them ----

// The definition of KEY in the keymaps of KEYMAPS, nil for a key running
// past a command; with REMAP, the command a symbol is remapped to.
static lisp_value
shadow_lookup (lisp_value keymaps, lisp_value key, lisp_value accept_default, bool remap)
{
  lisp_value value = Flookup_key (keymaps, key, accept_default);
  if (FIXNATP (value))
    return Qnil;
  if (remap && SYMBOLP (value) && !NILP (value))
    {
      lisp_value remapping = Fcommand_remapping (value, Qnil, keymaps);
      if (!NILP (remapping))
        return remapping;
    }
  return value;
}

// The modifiers of a character event that `where-is' weighs: all but meta.
constexpr intmax_t WHERE_IS_MODIFIER_MASK = CHAR_MODIFIER_MASK & ~intmax_t (meta_modifier);

// How much SEQ suits a single answer: 0 when an event is not a character
// or carries a modifier other than meta and the preferred one, 2 when an
// event carries exactly the preferred modifiers, else 1.
static int
preferred_sequence_p (lisp_value seq)
{
  int result = 1;
  ptrdiff_t n = XFIXNUM (Flength (seq));
  for (ptrdiff_t i = 0; i < n; i++)
    {
      lisp_value elt = Faref (seq, make_fixnum (i));
      if (!FIXNUMP (elt))
        return 0;
      intmax_t modifiers = XFIXNUM (elt) & WHERE_IS_MODIFIER_MASK;
      if (modifiers == where_is_preferred_modifier)
        result = 2;
      else if (modifiers)
        return 0;
    }
  return result;
}

DEFUN ("where-is-internal", Fwhere_is_internal, Swhere_is_internal, 1, 5, 0,
       doc: /* Return list of keys that invoke DEFINITION.
If KEYMAP is a keymap, search only KEYMAP and the global keymap.
If KEYMAP is a list of keymaps, search only those keymaps.
If KEYMAP is nil, search all the currently active keymaps, except
 for `overriding-local-map' (which is ignored).

If optional 3rd arg FIRSTONLY is non-nil, return the first key sequence found,
rather than a list of all possible key sequences.
If FIRSTONLY is the symbol `non-ascii', return the first binding found,
no matter what it is.
If FIRSTONLY has another non-nil value, prefer bindings
that use the modifier key specified in `where-is-preferred-modifier'
\(or their meta variants) and entirely reject menu bindings.

If optional 4th arg NOINDIRECT is non-nil, don't extract the commands inside
menu-items.  This makes it possible to search for a menu-item itself.

The optional 5th arg NO-REMAP alters how command remapping is handled:

- If another command OTHER-COMMAND is remapped to DEFINITION, normally
  search for the bindings of OTHER-COMMAND and include them in the
  returned list.  But if NO-REMAP is non-nil, include the vector
  [remap OTHER-COMMAND] in the returned list instead, without
  searching for those other bindings.

- If DEFINITION is remapped to OTHER-COMMAND, normally return the
  bindings for OTHER-COMMAND.  But if NO-REMAP is non-nil, return the
  bindings for DEFINITION instead, ignoring its remapping.

Keys that are represented as events that have a `non-key-event' non-nil
symbol property are ignored.  */)
  (lisp_value definition, lisp_value keymap, lisp_value firstonly, lisp_value noindirect,
   lisp_value no_remap)
{
  // Asking for one key to show ignores menus, and may use the cache.
  bool nomenus = !NILP (firstonly) && !EQ (firstonly, Qnon_ascii);
  where_is_preferred_modifier = parse_solitary_modifier (Vwhere_is_preferred_modifier);

  lisp_value keymaps;
  if (CONSP (keymap) && KEYMAPP (XCAR (keymap)))
    keymaps = keymap;
  else if (!NILP (keymap))
    // Without a global map there is only KEYMAP to search.
    keymaps = NILP (current_global_map) ? list1 (keymap) : list2 (keymap, current_global_map);
  else
    keymaps = Fcurrent_active_maps (Qnil, Qnil);

  if (SYMBOLP (definition) && NILP (no_remap))
    {
      lisp_value remapped = Fcommand_remapping (definition, Qnil, keymaps);
      if (!NILP (remapped))
        definition = remapped;
    }

  // An advertised binding wins while it still runs DEFINITION.
  lisp_value advertised;
  if (SYMBOLP (definition) && !NILP (firstonly)
      && !NILP (advertised = Fget (definition, QCadvertised_binding)))
    {
      for (; CONSP (advertised); advertised = XCDR (advertised))
        if (EQ (shadow_lookup (keymaps, XCAR (advertised), Qnil, false), definition))
          return XCAR (advertised);
      if (!NILP (advertised)
          && EQ (shadow_lookup (keymaps, advertised, Qnil, false), definition))
        return advertised;
    }

  // In the order found: keymaps in order, shorter prefixes first.
  lisp_value sequences = Freverse (where_is_internal (definition, keymaps, !NILP (noindirect),
                                                      nomenus));
  // The keys of commands remapped to DEFINITION, considered after its own.
  lisp_value remapped_sequences = Qnil;
  bool remap_phase = false;
  lisp_value found = Qnil;

  for (;; sequences = XCDR (sequences))
    {
      if (!CONSP (sequences))
        {
          if (remap_phase || !CONSP (remapped_sequences))
            break;
          sequences = remapped_sequences;
          remap_phase = true;
        }
      lisp_value sequence = XCAR (sequences);

      // A map of higher precedence may bind the key otherwise.
      if (NILP (Fequal (shadow_lookup (keymaps, sequence, Qnil, remap_phase), definition)))
        continue;

      // [remap OTHER] binds DEFINITION: OTHER's keys run it too.
      if (NILP (no_remap) && !remap_phase && VECTORP (sequence) && ASIZE (sequence) == 2
          && EQ (AREF (sequence, 0), Qremap) && SYMBOLP (AREF (sequence, 1)))
        {
          lisp_value others = where_is_internal (AREF (sequence, 1), keymaps,
                                                 !NILP (noindirect), nomenus);
          remapped_sequences = nconc2 (Freverse (others), remapped_sequences);
          continue;
        }

      // A menu of names (buffers, say) is shown once, for any of them.
      // The copy keeps the cache's sequence intact.
      if (VECTORP (sequence) && ASIZE (sequence) > 0
          && STRINGP (AREF (sequence, ASIZE (sequence) - 1)))
        {
          sequence = Fcopy_sequence (sequence);
          ASET (sequence, ASIZE (sequence) - 1, build_string ("(any string)"));
        }

      // An event that is no key is never an answer, not even the first
      // one of any kind.
      if (VECTORP (sequence) && ASIZE (sequence) == 1 && SYMBOLP (AREF (sequence, 0))
          && !NILP (Fget (AREF (sequence, 0), Qnon_key_event)))
        continue;
      if (NILP (Fmember (sequence, found)))
        found = Fcons (sequence, found);

      if (EQ (firstonly, Qnon_ascii))
        return sequence;
      if (!NILP (firstonly) && preferred_sequence_p (sequence) == 2)
        return sequence;
    }

  found = Fnreverse (found);
  if (NILP (firstonly))
    return found;
  if (where_is_preferred_modifier == 0)
    return Fcar (found);
  for (lisp_value tail = found; CONSP (tail); tail = XCDR (tail))
    if (preferred_sequence_p (XCAR (tail)) != 0)
      return XCAR (tail);
  return Fcar (found);
}
