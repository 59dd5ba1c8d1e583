// Keymaps: lists headed by the symbol `keymap' that map input events to
// definitions.  The routines here decide what is a keymap, find the
// definition of one event (with parents, embedded maps, defaults and meta
// characters) and store or remove one binding; key sequences, lookups and
// descriptions are built on them.
#pragma once

#include "lisp_objects/lisp.h"

// A character event indexes a keymap by its code and its six modifier
// bits; anything above is dropped.
constexpr intmax_t KEYMAP_EVENT_MASK = 0x0FFFFFFF;

// OBJECT as a keymap list: OBJECT itself when it is one, else the keymap
// in its function cell.  A symbol whose function is an autoload of a
// keymap is loaded with AUTOLOAD, else answered as itself (when a keymap
// is not required).  Otherwise nil, or `wrong-type-argument' keymapp
// with MUST_BE_KEYMAP.
lisp_value get_keymap (lisp_value object, bool must_be_keymap, bool autoload);

// The definition of the event EV in MAP: its parents searched unless
// NOINHERIT, a default binding (t . DEF) accepted with T_OK.  When several
// of the maps searched bind EV to keymaps, the answer is a keymap holding
// all of them in order of precedence.  Qunbound when nothing binds EV, as
// opposed to nil for an explicit nil binding.
lisp_value access_keymap_1 (lisp_value map, lisp_value ev, bool t_ok, bool noinherit,
                            bool autoload);
// The same, nil when nothing binds EV.
lisp_value access_keymap (lisp_value map, lisp_value ev, bool t_ok, bool noinherit,
                          bool autoload);

// Bind EV to DEF in KEYMAP, or remove EV's binding when REMOVE; DEF.  EV
// may be a character range (FROM . TO).
lisp_value store_in_keymap (lisp_value keymap, lisp_value ev, lisp_value def, bool remove);

// OBJECT without its menu wrappers: the binding inside (STRING . DEF) and
// (menu-item NAME DEF . PROPS), a :filter applied when AUTOLOAD.
lisp_value get_keyelt (lisp_value object, bool autoload);

// ---- Active keymaps ----

// The global keymap: nil until Lisp installs one with `use-global-map'.
extern lisp_value current_global_map;

// The minor-mode keymaps active now, in order of precedence (emulation
// alists, then the overriding alist, then `minor-mode-map-alist'); the
// count.  *MODES and *MAPS, where not null, get arrays of the mode
// variables and their keymaps, good until the next call.
ptrdiff_t current_minor_maps (lisp_value **modes, lisp_value **maps);

// (keymap . ACTIVE): a keymap made of the keymaps active for a key
// sequence that starts with FIRST_EVENT, then SECOND_EVENT, at the
// position of a click where the events carry one.
lisp_value active_maps (lisp_value first_event, lisp_value second_event);

// ---- Walking keymaps ----

// Called with each binding: the event (a character, a symbol, t, or a
// range (FROM . TO)), the definition (t as nil, menu wrappers kept), and
// the ARGS and DATA the walk was given.
using map_keymap_function_t = void (*) (lisp_value key, lisp_value def, lisp_value args,
                                        void *data);

// Call FUN with every binding of MAP, its embedded keymaps and its
// parents, in that order.  MAP must be a keymap.
void map_keymap (lisp_value map, map_keymap_function_t fun, lisp_value args, void *data,
                 bool autoload);
// Call FUN with MAP's own bindings up to its parent or its first embedded
// keymap; the tail where the walk stopped.
lisp_value map_keymap_internal (lisp_value map, map_keymap_function_t fun, lisp_value args,
                                void *data);
// Call FUN with the bindings of MAP as `keymap-canonicalize' merges them
// (no parent left); nothing when that function fails.
void map_keymap_canonical (lisp_value map, map_keymap_function_t fun, lisp_value args,
                           void *data);

// Bind the event named KEYNAME to the command named DEFNAME in KEYMAP.
void initial_define_lispy_key (lisp_value keymap, const char *keyname, const char *defname);

// The longest description of one character event: six modifier prefixes
// of two bytes and a character of at most five.
constexpr int KEY_DESCRIPTION_SIZE = 6 * 2 + 5;

// Write the description of the character event CH (C-x, M-RET, ...) at P,
// which has room for KEY_DESCRIPTION_SIZE bytes; return the end of what
// was written (no terminator).
char *push_key_description (intmax_t ch, char *p);
