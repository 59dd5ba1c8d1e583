// Key sequences in keymaps: `define-key' binds a whole sequence, making
// prefix keymaps on the way; `lookup-key' follows one through prefix
// keymaps.  Meta characters travel as the meta prefix (ESC) followed by
// the plain character.

#include <string>

#include "buffers/buffer.h"
#include "characters/character.h"
#include "characters/chartab.h"
#include "command_loop/keyboard_modifiers.h"
#include "command_loop/keymap.h"
#include "command_loop/keymap_internal.h"
#include "lisp_library/fns.h"
#include "redisplay_output/messages.h"
#include "lisp_objects/held_bytes.h"
#include "lisp_objects/lisp.h"

// ---- Key sequences ----

// The number of events of KEY, a vector or string.
static ptrdiff_t
key_length (lisp_value key)
{
  if (VECTORP (key))
    return ASIZE (key);
  if (STRINGP (key))
    return SCHARS (key);
  wrong_type_argument (Qarrayp, key);
}

// The first N events of KEY, of KEY's type.
static lisp_value
key_prefix (lisp_value key, ptrdiff_t n)
{
  if (STRINGP (key))
    return Fsubstring (key, make_fixnum (0), make_fixnum (n));
  lisp_value prefix = make_vector (n, Qnil);
  for (ptrdiff_t i = 0; i < n; i++)
    ASET (prefix, i, AREF (key, i));
  return prefix;
}

// KEY, or when it is a vector holding one string, the events that the
// library's key syntax reads in that string (*LENGTH updated).
static lisp_value
possibly_translate_key_sequence (lisp_value key, ptrdiff_t *length)
{
  if (!(VECTORP (key) && ASIZE (key) == 1 && STRINGP (AREF (key, 0))))
    return key;
  if (NILP (Ffboundp (Qkey_valid_p)))
    xsignal2 (Qerror,
              build_string ("`key-valid-p' is not defined, so this syntax can't be used: %s"),
              key);
  if (NILP (call1 (Qkey_valid_p, AREF (key, 0))))
    return key;
  key = call1 (Qkey_parse, AREF (key, 0));
  *length = key_length (key);
  if (*length == 0)
    xsignal2 (Qerror, build_string ("Invalid `key-parse' syntax: %S"), key);
  return key;
}

// Refuse a symbol event such as RET or C-SPC, which no input produces
// (the keys are characters), naming the character syntax that binds it.
static void
silly_event_symbol_error (lisp_value c)
{
  lisp_value parsed = parse_modifiers (c);
  int modifiers = int (XFIXNUM (XCAR (XCDR (parsed))));
  lisp_value assoc = Fassoc (SYMBOL_NAME (XCAR (parsed)), exclude_keys, Qnil);
  if (NILP (assoc))
    return;

  static constexpr struct
  {
    int bit;
    const char *text;
  } escapes[] = {
    { alt_modifier, "\\A-" },  { ctrl_modifier, "\\C-" },  { hyper_modifier, "\\H-" },
    { meta_modifier, "\\M-" }, { shift_modifier, "\\S-" }, { super_modifier, "\\s-" },
  };
  std::string syntax;
  for (const auto &e : escapes)
    if (modifiers & e.bit)
      syntax += e.text;
  syntax.append (SSDATA (XCDR (assoc)), size_t (SBYTES (XCDR (assoc))));
  held_bytes name (SYMBOL_NAME (reorder_modifiers (c)));
  error ("To bind the key %s, use [?%s], not [%s]", name.c_str (), syntax.c_str (),
         name.c_str ());
}

// Store an empty prefix keymap for C in KEYMAP; return it.
static lisp_value
define_as_prefix (lisp_value keymap, lisp_value c)
{
  lisp_value cmd = Fmake_sparse_keymap (Qnil);
  store_in_keymap (keymap, c, cmd, false);
  return cmd;
}

DEFUN ("define-key", Fdefine_key, Sdefine_key, 3, 4, 0,
       doc: /* In KEYMAP, define key sequence KEY as DEF.
KEYMAP is a keymap.

KEY is a string or a vector of symbols and characters, representing a
sequence of keystrokes and events.  Non-ASCII characters with codes
above 127 (such as ISO Latin-1) can be represented by vectors.
Two types of vector have special meanings:
 [remap COMMAND] remaps any key binding for COMMAND.
 [t] creates a default definition, which applies to any event with no
    other definition in KEYMAP.

DEF is anything that can be a key's definition:
 nil (means key is undefined in this keymap),
 a command (a Lisp function suitable for interactive calling),
 a string (treated as a keyboard macro),
 a keymap (to define a prefix key),
 a symbol (when the key is looked up, the symbol will stand for its
    function definition, which should at that time be one of the above,
    or another symbol whose function definition is used, etc.),
 a cons (STRING . DEFN), meaning that DEFN is the definition
    (DEFN should be a valid definition in its own right) and
    STRING is the menu item name (which is used only if the containing
    keymap has been created with a menu name, see `make-keymap'),
 or a cons (MAP . CHAR), meaning use definition of CHAR in keymap MAP,
 or an extended menu item (menu-item NAME DEFN . PROPERTIES).

If REMOVE is non-nil, the definition will be removed.  This is almost
the same as setting the definition to nil, but makes a difference if
the KEYMAP has a parent, and KEY is shadowing the same binding in the
parent.  With REMOVE, subsequent lookups will return the binding in
the parent, and with a nil DEF, the lookups will return nil.

If KEYMAP is a sparse keymap with a binding for KEY, the existing
binding is altered.  If there is no binding for KEY, the new pair
binding KEY to DEF is added at the front of KEYMAP.  */)
  (lisp_value keymap, lisp_value key, lisp_value def, lisp_value remove)
{
  keymap = get_keymap (keymap, true, true);
  ptrdiff_t length = key_length (key);
  if (length == 0)
    return Qnil;

  int meta_bit = (VECTORP (key) || STRING_MULTIBYTE (key)) ? meta_modifier : 0x80;

  // A keyboard macro written as event lists gets its events converted.
  if (VECTORP (def) && ASIZE (def) > 0 && CONSP (AREF (def, 0)))
    {
      lisp_value tmp = make_vector (ASIZE (def), Qnil);
      for (ptrdiff_t i = 0; i < ASIZE (def); i++)
        {
          lisp_value defi = AREF (def, i);
          ASET (tmp, i, event_type_list_p (defi) ? Fevent_convert_list (defi) : defi);
        }
      def = tmp;
    }

  key = possibly_translate_key_sequence (key, &length);

  ptrdiff_t idx = 0;
  bool metized = false;
  for (;;)
    {
      lisp_value c = Faref (key, make_fixnum (idx));
      if (CONSP (c))
        {
          if (event_type_list_p (c))
            c = Fevent_convert_list (c);
          else if (CHARACTERP (XCAR (c)))
            CHECK_CHARACTER (XCDR (c));
        }
      if (SYMBOLP (c))
        silly_event_symbol_error (c);

      if (FIXNUMP (c) && (XFIXNUM (c) & meta_bit) && !metized)
        {
          // The meta prefix first; the same event again without meta.
          c = meta_prefix_char;
          metized = true;
        }
      else
        {
          if (FIXNUMP (c))
            c = make_fixnum (XFIXNUM (c) & ~meta_bit);
          metized = false;
          idx++;
        }

      // A character range is allowed only as the last event.
      if (!FIXNUMP (c) && !SYMBOLP (c)
          && (!CONSP (c) || (FIXNUMP (XCAR (c)) && idx != length)))
        {
          if (!STRINGP (c))
            wrong_type_argument (Qstringp, c);
          message_with_string ("Key sequence contains invalid event %s", c, true);
        }

      if (idx == length)
        return store_in_keymap (keymap, c, def, !NILP (remove));

      lisp_value cmd = access_keymap_1 (keymap, c, false, true, true);
      // A prefix only in the parent gets a prefix map of its own here;
      // lookups combine the two.
      if (NILP (cmd) || BASE_EQ (cmd, Qunbound))
        cmd = define_as_prefix (keymap, c);

      keymap = get_keymap (cmd, false, true);
      if (!CONSP (keymap))
        {
          const char *trailing_esc = (metized && EQ (c, meta_prefix_char)
                                      ? (idx == 0 ? "ESC" : " ESC")
                                      : "");
          held_bytes description (Fkey_description (key, Qnil));
          held_bytes prefix (Fkey_description (key_prefix (key, idx), Qnil));
          error ("Key sequence %s starts with non-prefix key %s%s", description.c_str (),
                 prefix.c_str (), trailing_esc);
        }
    }
}

// ---- Looking up a sequence ----

// The definition of KEY in KEYMAP (a keymap, or a list of keymaps searched
// in order); the number of events used when a prefix of KEY is already
// bound to a command.
static lisp_value
lookup_key_1 (lisp_value keymap, lisp_value key, lisp_value accept_default)
{
  bool t_ok = !NILP (accept_default);
  if (!CONSP (keymap) && !NILP (keymap))
    keymap = get_keymap (keymap, true, true);

  ptrdiff_t length = key_length (key);
  if (length == 0)
    return keymap;
  key = possibly_translate_key_sequence (key, &length);

  bool unibyte_string = STRINGP (key) && !STRING_MULTIBYTE (key);
  for (ptrdiff_t idx = 0;;)
    {
      lisp_value c = Faref (key, make_fixnum (idx++));
      if (CONSP (c) && event_type_list_p (c))
        c = Fevent_convert_list (c);
      // A byte of a unibyte string with its top bit set is a meta
      // character.
      if (unibyte_string && (XFIXNUM (c) & 0x80))
        c = make_fixnum ((XFIXNUM (c) & ~0x80) | meta_modifier);

      // Strings are allowed: menus of buffers put names in their keys.
      if (!FIXNUMP (c) && !SYMBOLP (c) && !CONSP (c) && !STRINGP (c))
        wrong_type_argument (Qstringp, c);

      lisp_value cmd = access_keymap (keymap, c, t_ok, false, true);
      if (idx == length)
        return cmd;

      keymap = get_keymap (cmd, false, true);
      if (!CONSP (keymap))
        return make_fixnum (idx);
      maybe_quit ();
    }
}

// Whether a lookup found a definition, rather than nothing or a number
// of events.
static bool
found_definition_p (lisp_value found)
{
  return !NILP (found) && !NUMBERP (found);
}

// NAME, a multibyte symbol name, with each character replaced by its
// entry in the case table TABLE where it has one.
static lisp_value
downcase_multibyte_name (lisp_value name, lisp_value table)
{
  ptrdiff_t nchars = SCHARS (name);
  lisp_value chars = make_vector (nchars, Qnil);
  for (ptrdiff_t i = 0; i < nchars; i++)
    {
      lisp_value c = Faref (name, make_fixnum (i));
      lisp_value lower = Faref (table, c);
      ASET (chars, i, CHARACTERP (lower) ? lower : c);
    }
  return Fconcat (1, &chars);
}

// NAME with each space turned into a hyphen, or nil when it has none.
static lisp_value
hyphenate_name (lisp_value name)
{
  if (!memchr (SDATA (name), ' ', size_t (SBYTES (name))))
    return Qnil;
  lisp_value copy = Fcopy_sequence (name);
  for (ptrdiff_t i = 0; i < SBYTES (copy); i++)
    if (SREF (copy, i) == ' ')
      SSET (copy, i, '-');
  return copy;
}

DEFUN ("lookup-key", Flookup_key, Slookup_key, 2, 3, 0,
       doc: /* Look up key sequence KEY in KEYMAP.  Return the definition.
A value of nil means undefined.  See doc of `define-key'
for kinds of definitions.

A number as value means KEY is "too long";
that is, characters or symbols in it except for the last one
fail to be a valid sequence of prefix characters in KEYMAP.
The number is how many characters at the front of KEY
it takes to reach a non-prefix key.
KEYMAP can also be a list of keymaps.

Normally, `lookup-key' ignores bindings for t, which act as default
bindings, used when nothing else in the keymap applies; this makes it
usable as a general function for probing keymaps.  However, if the
third optional argument ACCEPT-DEFAULT is non-nil, `lookup-key' will
recognize the default bindings, just as `read-key-sequence' does.  */)
  (lisp_value keymap, lisp_value key, lisp_value accept_default)
{
  lisp_value found = lookup_key_1 (keymap, key, accept_default);
  if (found_definition_p (found))
    return found;

  // Menu-bar items are found whatever the case of their names, and
  // with spaces for hyphens.
  if (!VECTORP (key) || ASIZE (key) == 0 || !EQ (AREF (key, 0), Qmenu_bar))
    return found;

  if (NILP (unicode_case_table))
    {
      unicode_case_table = uniprop_table (Qlowercase);
      if (NILP (unicode_case_table))
        return found;
    }

  ptrdiff_t key_len = ASIZE (key);
  lisp_value new_key = make_vector (key_len, Qnil);
  lisp_value tables[] = { unicode_case_table, BVAR (current_buffer, downcase_table) };
  for (lisp_value table : tables)
    {
      for (ptrdiff_t i = 0; i < key_len; i++)
        {
          lisp_value item = AREF (key, i);
          if (!SYMBOLP (item))
            {
              ASET (new_key, i, item);
              continue;
            }
          lisp_value name = SYMBOL_NAME (item);
          lisp_value lower = (STRING_MULTIBYTE (name) ? downcase_multibyte_name (name, table)
                              : Fdowncase (name));
          ASET (new_key, i, Fintern (lower, Qnil));
        }
      found = lookup_key_1 (keymap, new_key, accept_default);
      if (found_definition_p (found))
        break;

      for (ptrdiff_t i = 0; i < key_len; i++)
        {
          lisp_value item = AREF (new_key, i);
          if (!SYMBOLP (item))
            continue;
          lisp_value hyphenated = hyphenate_name (SYMBOL_NAME (item));
          if (!NILP (hyphenated))
            ASET (new_key, i, Fintern (hyphenated, Qnil));
        }
      found = lookup_key_1 (keymap, new_key, accept_default);
      if (found_definition_p (found))
        break;
    }
  return found;
}
