// Active keymaps: which keymaps count now and in which order (overriding
// maps, the map of the text at point or at a click, minor-mode maps, the
// buffer's local map, the global map), and the lookups made in them:
// `key-binding', command remapping, minor-mode bindings.

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "buffers/buffer.h"
#include "buffers/textprop.h"
#include "command_loop/keymap.h"
#include "command_loop/keyboard_kboard.h"
#include "command_loop/keymap_internal.h"
#include "frames_windows/window.h"
#include "lisp_library/fns.h"
#include "lisp_objects/lisp.h"

lisp_value current_global_map;

// ---- Minor-mode maps ----

// The arrays that current_minor_maps fills: they live outside the Lisp
// heap, only grow, and hold values that the mode alists also hold.
static lisp_value *cmm_modes, *cmm_maps;
static ptrdiff_t cmm_size;

// The first capacity of the arrays; they double from there.
constexpr ptrdiff_t CMM_INITIAL_SIZE = 30;
// The most entries the arrays may have: twice that many values must stay
// addressable in bytes.
constexpr ptrdiff_t CMM_MAX_SIZE = PTRDIFF_MAX / (2 * ptrdiff_t (sizeof (lisp_value))) - 3;

// Make room for one more entry; false when the arrays cannot grow.  A
// failed allocation is no error: the maps beyond the room are left out.
static bool
grow_cmm_arrays (void)
{
  if (cmm_size >= CMM_MAX_SIZE)
    return false;
  ptrdiff_t size = cmm_size == 0 ? CMM_INITIAL_SIZE : std::min (cmm_size * 2, CMM_MAX_SIZE);
  size_t bytes = size_t (size) * sizeof (lisp_value);
  auto *modes = static_cast<lisp_value *> (std::malloc (bytes));
  auto *maps = static_cast<lisp_value *> (std::malloc (bytes));
  if (!modes || !maps)
    {
      std::free (modes);
      std::free (maps);
      return false;
    }
  if (cmm_size > 0)
    {
      memcpy (modes, cmm_modes, size_t (cmm_size) * sizeof (lisp_value));
      memcpy (maps, cmm_maps, size_t (cmm_size) * sizeof (lisp_value));
    }
  std::free (cmm_modes);
  std::free (cmm_maps);
  cmm_modes = modes;
  cmm_maps = maps;
  cmm_size = size;
  return true;
}

// Append the active entries of ALIST, an alist (VARIABLE . KEYMAP), after
// the first *COUNT entries of the arrays.  For `minor-mode-map-alist'
// (SKIP_OVERRIDDEN), a mode with an overriding entry is left out.  False
// when the arrays are full.
static bool
add_minor_maps (lisp_value alist, bool skip_overridden, ptrdiff_t *count)
{
  for (; CONSP (alist); alist = XCDR (alist))
    {
      lisp_value elt = XCAR (alist);
      if (!CONSP (elt) || !SYMBOLP (XCAR (elt)))
        continue;
      lisp_value var = XCAR (elt);
      lisp_value val = find_symbol_value (var);
      if (NILP (val) || BASE_EQ (val, Qunbound))
        continue;
      if (skip_overridden && !NILP (assq_no_quit (var, Vminor_mode_overriding_map_alist)))
        continue;
      if (*count >= cmm_size && !grow_cmm_arrays ())
        return false;
      // A map named by a symbol is the symbol's function; a void one is
      // no map at all.
      lisp_value map = indirect_function (XCDR (elt));
      if (NILP (map))
        continue;
      cmm_modes[*count] = var;
      cmm_maps[*count] = map;
      ++*count;
    }
  return true;
}

ptrdiff_t
current_minor_maps (lisp_value **modes, lisp_value **maps)
{
  ptrdiff_t count = 0;
  // The emulation alists come first, then the overriding alist, then
  // `minor-mode-map-alist'.
  bool room = true;
  for (lisp_value emul = Vemulation_mode_map_alists; room && CONSP (emul); emul = XCDR (emul))
    {
      lisp_value alist = XCAR (emul);
      if (SYMBOLP (alist))
        {
          alist = find_symbol_value (alist);
          if (BASE_EQ (alist, Qunbound))
            continue;
        }
      room = add_minor_maps (alist, false, &count);
    }
  if (room)
    room = add_minor_maps (Vminor_mode_overriding_map_alist, false, &count);
  if (room)
    add_minor_maps (Vminor_mode_map_alist, true, &count);

  if (modes)
    *modes = cmm_modes;
  if (maps)
    *maps = cmm_maps;
  return count;
}

// The active minor-mode maps as a Lisp list, highest precedence first.
static lisp_value
minor_maps_list (void)
{
  lisp_value *maps;
  ptrdiff_t n = current_minor_maps (nullptr, &maps);
  // Consing can collect, but every map is also held by a mode alist or a
  // symbol's function.
  return Flist (n, maps);
}

// ---- Positions of clicks ----

// The Nth element of LIST, nil where LIST is shorter or improper.
static lisp_value
nth_or_nil (ptrdiff_t n, lisp_value list)
{
  for (; n > 0 && CONSP (list); n--)
    list = XCDR (list);
  return CONSP (list) ? XCAR (list) : Qnil;
}

// The position list where the mouse event EVENT starts: its second
// element, or for a touch event (HEAD (ID . POSITION) ...) the POSITION.
static lisp_value
event_start (lisp_value event)
{
  lisp_value start = nth_or_nil (1, event);
  if (EQ (XCAR (event), Qtouchscreen_begin) || EQ (XCAR (event), Qtouchscreen_end))
    return CONSP (start) ? XCDR (start) : Qnil;
  return start;
}

// ---- The active maps ----

DEFUN ("current-active-maps", Fcurrent_active_maps, Scurrent_active_maps, 0, 2, 0,
       doc: /* Return a list of the currently active keymaps.
OLP if non-nil indicates that we should obey `overriding-local-map' and
`overriding-terminal-local-map'.  POSITION can specify a click position
like in the respective argument of `key-binding'.  */)
  (lisp_value olp, lisp_value position)
{
  specpdl_ref count = SPECPDL_INDEX ();

  // Without a global map the list simply has none.
  lisp_value keymaps = NILP (current_global_map) ? Qnil : list1 (current_global_map);

  // A click in another window's buffer uses that buffer's maps.
  if (CONSP (position))
    {
      lisp_value window = XCAR (position);
      if (WINDOW_LIVE_P (window) && XBUFFER (XWINDOW (window)->buffer) != current_buffer)
        {
          record_unwind_current_buffer ();
          set_buffer_internal (XBUFFER (XWINDOW (window)->buffer));
        }
    }

  if (!NILP (olp) && NILP (KVAR (current_kboard, Voverriding_terminal_local_map)) && !NILP (Voverriding_local_map))
    return unbind_to (count, Fcons (Voverriding_local_map, keymaps));

  ptrdiff_t pt;
  if (FIXNUMP (position))
    pt = XFIXNUM (position);
  else if (MARKERP (position))
    pt = marker_position (position);
  else
    pt = PT ();
  if (pt < BEGV () || pt > ZV ())
    args_out_of_range (Fcurrent_buffer (), position);

  lisp_value local_map = get_local_map (pt, current_buffer, Qlocal_map);
  lisp_value keymap = get_local_map (pt, current_buffer, Qkeymap);

  if (CONSP (position))
    {
      // A click on buffer text uses the maps at the clicked position; a
      // click on a string (a display or overlay string, the mode line)
      // the maps its text properties name.
      lisp_value string = nth_or_nil (4, position);
      if (NILP (string))
        {
          lisp_value pos = nth_or_nil (5, position);
          if (FIXNUMP (pos) && XFIXNUM (pos) >= 1 && XFIXNUM (pos) <= Z ())
            {
              local_map = get_local_map (XFIXNUM (pos), current_buffer, Qlocal_map);
              keymap = get_local_map (XFIXNUM (pos), current_buffer, Qkeymap);
            }
        }
      if (CONSP (string) && STRINGP (XCAR (string)))
        {
          lisp_value index = XCDR (string);
          string = XCAR (string);
          if (FIXNUMP (index) && XFIXNUM (index) >= 0 && XFIXNUM (index) < SCHARS (string))
            {
              lisp_value map = Fget_text_property (index, Qlocal_map, string);
              if (!NILP (map))
                local_map = map;
              map = Fget_text_property (index, Qkeymap, string);
              if (!NILP (map))
                keymap = map;
            }
        }
    }

  if (!NILP (local_map))
    keymaps = Fcons (local_map, keymaps);
  keymaps = nconc2 (minor_maps_list (), keymaps);
  if (!NILP (keymap))
    keymaps = Fcons (keymap, keymaps);
  if (!NILP (olp) && !NILP (KVAR (current_kboard, Voverriding_terminal_local_map)))
    keymaps = Fcons (KVAR (current_kboard, Voverriding_terminal_local_map), keymaps);

  return unbind_to (count, keymaps);
}

lisp_value
active_maps (lisp_value first_event, lisp_value second_event)
{
  lisp_value position = CONSP (first_event) ? event_start (first_event) : Qnil;
  // An area symbol (mode-line, header-line...) before a click: the click
  // says where.
  if (SYMBOLP (first_event) && CONSP (second_event))
    {
      lisp_value start = event_start (second_event);
      if (EQ (nth_or_nil (1, start), first_event))
        position = start;
    }
  return Fcons (Qkeymap, Fcurrent_active_maps (Qt, position));
}

// ---- Bindings in the active maps ----

DEFUN ("key-binding", Fkey_binding, Skey_binding, 1, 4, 0,
       doc: /* Return the binding for command KEY in current keymaps.
KEY is a string or vector, a sequence of keystrokes.
The binding is probably a symbol with a function definition.

Normally, `key-binding' ignores bindings for t, which act as default
bindings, used when nothing else in the keymap applies; this makes it
usable as a general function for probing keymaps.  However, if the
optional second argument ACCEPT-DEFAULT is non-nil, `key-binding' does
recognize the default bindings, just as `read-key-sequence' does.

Like the normal command loop, `key-binding' will remap the command
resulting from looking up KEY by looking up the command in the
current keymaps.  However, if the optional third argument NO-REMAP
is non-nil, `key-binding' returns the unmapped command.

If KEY is a key sequence initiated with the mouse, the used keymaps
will depend on the clicked mouse position with regard to the buffer
and possible local keymaps on strings.

If the optional argument POSITION is non-nil, it specifies a mouse
position as returned by `event-start' and `event-end', and the lookup
occurs in the keymaps associated with it instead of KEY.  It can also
be a number or marker, in which case the keymap properties at the
specified buffer position instead of point are used.  */)
  (lisp_value key, lisp_value accept_default, lisp_value no_remap, lisp_value position)
{
  if (NILP (position) && VECTORP (key))
    {
      if (ASIZE (key) == 0)
        return Qnil;
      // A click, possibly after the symbol of the area clicked, brings
      // its own position.
      lisp_value event = AREF (key, SYMBOLP (AREF (key, 0)) && ASIZE (key) > 1 ? 1 : 0);
      if (CONSP (event) && SYMBOLP (XCAR (event)) && CONSP (XCDR (event))
          && EQ (Fget (XCAR (event), Qevent_kind), Qmouse_click))
        position = event_start (event);
    }

  lisp_value value = Flookup_key (Fcurrent_active_maps (Qt, position), key, accept_default);
  if (NILP (value) || FIXNUMP (value))
    return Qnil;

  if (NILP (no_remap) && SYMBOLP (value))
    {
      lisp_value remap = Fcommand_remapping (value, position, Qnil);
      if (!NILP (remap))
        value = remap;
    }
  return value;
}

// The vector [remap COMMAND] for one remapping lookup: the shared one,
// or a fresh one when a lookup in progress (which can run a menu filter
// that remaps again) already holds it.
class remapping_key
{
public:
  explicit remapping_key (lisp_value command)
    : shared_ (!busy_)
  {
    key_ = shared_ ? command_remapping_vector : make_vector (2, Qremap);
    ASET (key_, 1, command);
    if (shared_)
      busy_ = true;
  }
  ~remapping_key ()
  {
    if (shared_)
      busy_ = false;
  }
  remapping_key (const remapping_key &) = delete;
  remapping_key &operator= (const remapping_key &) = delete;

  lisp_value get (void) const { return key_; }

private:
  static inline bool busy_ = false;
  bool shared_;
  lisp_value key_;
};

DEFUN ("command-remapping", Fcommand_remapping, Scommand_remapping, 1, 3, 0,
       doc: /* Return the remapping for command COMMAND.
Returns nil if COMMAND is not remapped (or not a symbol).

If the optional argument POSITION is non-nil, it specifies a mouse
position as returned by `event-start' and `event-end', and the
remapping occurs in the keymaps associated with it.  It can also be a
number or marker, in which case the keymap properties at the specified
buffer position instead of point are used.  The KEYMAPS argument is
ignored if POSITION is non-nil.

If the optional argument KEYMAPS is non-nil, it should be a keymap or list of
keymaps to search for command remapping.  Otherwise, search for the
remapping in all currently active keymaps.  */)
  (lisp_value command, lisp_value position, lisp_value keymaps)
{
  if (!SYMBOLP (command))
    return Qnil;
  remapping_key key (command);
  lisp_value value = (NILP (keymaps) ? Fkey_binding (key.get (), Qnil, Qt, position)
                      : Flookup_key (keymaps, key.get (), Qnil));
  return FIXNUMP (value) ? Qnil : value;
}

DEFUN ("minor-mode-key-binding", Fminor_mode_key_binding, Sminor_mode_key_binding, 1, 2, 0,
       doc: /* Find the visible minor mode bindings of KEY.
Return an alist of pairs (MODENAME . BINDING), where MODENAME is
the symbol which names the minor mode binding KEY, and BINDING is
KEY's definition in that mode.  In particular, if KEY has no
minor-mode bindings, return nil.  If the first binding is a
non-prefix, all subsequent bindings will be omitted, since they would
be ignored.  Similarly, the list doesn't include non-prefix bindings
that come after prefix bindings.

If optional argument ACCEPT-DEFAULT is non-nil, recognize default
bindings; see the description of `lookup-key' for more details about this.  */)
  (lisp_value key, lisp_value accept_default)
{
  lisp_value *modes, *maps;
  ptrdiff_t nmaps = current_minor_maps (&modes, &maps);
  // A lookup can run Lisp (an autoload, a menu filter) that computes the
  // minor maps again over the shared arrays: work on copies.
  lisp_value mode_vector = Fvector (nmaps, modes);
  lisp_value map_vector = Fvector (nmaps, maps);

  lisp_value found = Qnil;
  for (ptrdiff_t i = 0; i < nmaps; i++)
    {
      lisp_value map = AREF (map_vector, i);
      if (NILP (map))
        continue;
      lisp_value binding = Flookup_key (map, key, accept_default);
      if (NILP (binding) || FIXNUMP (binding))
        continue;
      if (KEYMAPP (binding))
        found = Fcons (Fcons (AREF (mode_vector, i), binding), found);
      else if (NILP (found))
        // A command hides every later mode.
        return list1 (Fcons (AREF (mode_vector, i), binding));
    }
  return Fnreverse (found);
}

DEFUN ("current-minor-mode-maps", Fcurrent_minor_mode_maps, Scurrent_minor_mode_maps, 0, 0, 0,
       doc: /* Return a list of keymaps for the minor modes of the current buffer.  */)
  (void)
{
  return minor_maps_list ();
}

// ---- The global and local maps ----

DEFUN ("use-global-map", Fuse_global_map, Suse_global_map, 1, 1, 0,
       doc: /* Select KEYMAP as the global keymap.  */)
  (lisp_value keymap)
{
  current_global_map = get_keymap (keymap, true, true);
  return Qnil;
}

DEFUN ("use-local-map", Fuse_local_map, Suse_local_map, 1, 1, 0,
       doc: /* Select KEYMAP as the local keymap.
If KEYMAP is nil, that means no local keymap.  */)
  (lisp_value keymap)
{
  if (!NILP (keymap))
    keymap = get_keymap (keymap, true, true);
  current_buffer->keymap = keymap;
  return Qnil;
}

DEFUN ("current-local-map", Fcurrent_local_map, Scurrent_local_map, 0, 0, 0,
       doc: /* Return current buffer's local keymap, or nil if it has none.
Normally the local keymap is set by the major mode with `use-local-map'.  */)
  (void)
{
  return BVAR (current_buffer, keymap);
}

DEFUN ("current-global-map", Fcurrent_global_map, Scurrent_global_map, 0, 0, 0,
       doc: /* Return the current global keymap.  */)
  (void)
{
  return current_global_map;
}
