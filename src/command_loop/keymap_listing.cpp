// Binding listings: the native half of the help listing of key bindings.
// `describe-buffer-bindings' chooses the keymaps a buffer's listing shows,
// their order, titles and shadowing maps, and hands each to the Lisp
// lister `help--describe-map-tree'; the vector and char-table parts of a
// keymap come back here through `help--describe-vector', one line per run
// of equal bindings.

#include <cstring>
#include <iterator>

#include "buffers/buffer.h"
#include "buffers/textprop.h"
#include "characters/chartab.h"
#include "command_loop/keymap.h"
#include "command_loop/keymap_internal.h"
#include "lisp_objects/lisp.h"

// ---- One vector or char-table ----

// Characters of a char-table are listed below this code first, so that no
// run reaches from ordinary characters into the raw bytes above it.
constexpr ptrdiff_t CHAR_TABLE_RAW_BYTES_START = 0x3FFF80;
constexpr ptrdiff_t CHAR_TABLE_END = 0x400000;

// Print one definition the way `describe-vector' lays it out: in a column
// of its own, then a newline.
static void
describe_vector_princ (lisp_value definition, lisp_value printer)
{
  Findent_to (make_fixnum (16), make_fixnum (1));
  call1 (printer, definition);
  Fterpri (Qnil, Qnil);
}

// Print one definition through the Lisp lister's own function, which
// lays out the rest of the line.
static void
describe_vector_basic (lisp_value definition, lisp_value printer)
{
  call1 (printer, definition);
}

using describe_entry_function = void (*) (lisp_value definition, lisp_value printer);

// What the maps of SHADOWING_MAPS bind KEY to, defaults accepted; a
// number (KEY runs past a complete key) counts as no binding.
static lisp_value
shadowing_definition (lisp_value shadowing_maps, lisp_value key)
{
  lisp_value def = Flookup_key (shadowing_maps, key, Qt);
  return FIXNATP (def) ? Qnil : def;
}

// Insert LINE_PREFIX and the description of the one-event key PROBE after
// PREFIX, highlighted as a key in keymap listings.
static void
insert_key_description (lisp_value line_prefix, lisp_value probe, lisp_value prefix,
                        bool keymap_mode)
{
  if (!NILP (line_prefix))
    Finsert (1, &line_prefix);
  lisp_value desc = Fkey_description (probe, prefix);
  if (keymap_mode)
    Fadd_text_properties (make_fixnum (0), make_fixnum (SCHARS (desc)), fontify_key_properties,
                          desc);
  Finsert (1, &desc);
}

// Insert the listing of the bindings in VECTOR (a vector or char-table)
// into the current buffer: one line per run of equal definitions, each
// printed by ENTRY_PRINTER with PRINTER_ARG.  Definitions that the maps of
// SHADOWING_MAPS bind otherwise are left out, or marked when
// NOTE_SHADOWED; with WHOLE_MAP, only definitions that WHOLE_MAP itself
// still gives are listed.  KEYMAP_MODE describes keys after PREFIX and
// highlights them; otherwise PREFIX starts every line.
static void
describe_vector (lisp_value vector, lisp_value prefix, lisp_value printer_arg,
                 describe_entry_function entry_printer, bool skip_suppressed,
                 lisp_value shadowing_maps, lisp_value whole_map, bool keymap_mode,
                 bool note_shadowed)
{
  eassert (VECTORP (vector) || CHAR_TABLE_P (vector));
  lisp_value line_prefix = Qnil;
  if (!keymap_mode && !NILP (prefix) && XFIXNUM (Flength (prefix)) > 0)
    {
      lisp_value parts[] = { Fkey_description (prefix, Qnil), build_string (" ") };
      line_prefix = Fconcat (2, parts);
      prefix = Qnil;
    }

  // One probe key for every lookup of the walk.
  lisp_value probe = make_vector (1, Qnil);
  bool char_table = CHAR_TABLE_P (vector);
  ptrdiff_t to = char_table ? CHAR_TABLE_END : ASIZE (vector);
  ptrdiff_t stop = char_table ? CHAR_TABLE_RAW_BYTES_START : to;
  bool first = true;

  for (ptrdiff_t i = 0;; i++)
    {
      maybe_quit ();
      if (i == stop)
        {
          if (i == to)
            break;
          stop = to;
        }
      ptrdiff_t run_first = i;
      lisp_value value;
      if (char_table)
        {
          // I moves to the end of the run of characters sharing a value.
          int from = int (i), end = int (stop - 1);
          value = char_table_ref_and_range (vector, int (i), &from, &end);
          i = end;
        }
      else
        value = AREF (vector, i);

      lisp_value definition = get_keyelt (value, false);
      if (NILP (definition))
        continue;
      if (skip_suppressed && SYMBOLP (definition)
          && !NILP (Fget (definition, Qsuppress_keymap)))
        continue;

      ASET (probe, 0, make_fixnum (run_first));
      lisp_value shadowing_def = Qnil;
      bool shadowed = false;
      if (!NILP (shadowing_maps))
        {
          shadowing_def = shadowing_definition (shadowing_maps, probe);
          // A run of a char-table ends before the first key that the
          // shadowing maps bind otherwise.  This is done before the
          // shadowed test below, so that the keys after a shadowed first
          // key are looked at on their own instead of being dropped with
          // it.
          if (char_table && i != run_first
              && !NILP (Vdescribe_bindings_check_shadowing_in_ranges)
              && !(EQ (Vdescribe_bindings_check_shadowing_in_ranges, Qignore_self_insert)
                   && EQ (definition, Qself_insert_command)))
            for (ptrdiff_t j = run_first + 1; j <= i; j++)
              {
                ASET (probe, 0, make_fixnum (j));
                if (NILP (Fequal (shadowing_definition (shadowing_maps, probe), shadowing_def)))
                  {
                    i = j - 1;
                    break;
                  }
              }
          ASET (probe, 0, make_fixnum (run_first));
          if (!NILP (shadowing_def) && !EQ (shadowing_def, definition))
            {
              if (!note_shadowed)
                continue;
              shadowed = true;
            }
        }
      // An earlier binding of the same key in the keymap wins.
      if (!NILP (whole_map) && !EQ (Flookup_key (whole_map, probe, Qt), definition))
        continue;

      if (first)
        {
          insert ("\n", 1);
          first = false;
        }
      insert_key_description (line_prefix, probe, prefix, keymap_mode);

      if (!char_table)
        while (i + 1 < stop && !NILP (Fequal (get_keyelt (AREF (vector, i + 1), false),
                                              definition)))
          i++;

      if (i != run_first)
        {
          insert (" .. ", 4);
          ASET (probe, 0, make_fixnum (i));
          insert_key_description (line_prefix, probe, prefix, keymap_mode);
        }

      entry_printer (definition, printer_arg);

      if (shadowed)
        {
          // The note goes before the newline that ends the entry.
          set_point (PT () - 1);
          lisp_value args[] = { build_string (SYMBOLP (shadowing_def)
                                              ? "  (currently shadowed by `%s')"
                                              : "  (currently shadowed)"),
                                shadowing_def };
          lisp_value note = Fformat_message (SYMBOLP (shadowing_def) ? 2 : 1, args);
          Finsert (1, &note);
          set_point (PT () + 1);
        }
    }

  if (char_table && !NILP (XCHAR_TABLE (vector)->defalt))
    {
      if (!NILP (line_prefix))
        Finsert (1, &line_prefix);
      insert_string ("default");
      entry_printer (XCHAR_TABLE (vector)->defalt, printer_arg);
    }
}

static void
check_vector_or_char_table (lisp_value vector)
{
  if (!VECTORP (vector) && !CHAR_TABLE_P (vector))
    wrong_type_argument (Qvector_or_char_table_p, vector);
}

DEFUN ("describe-vector", Fdescribe_vector, Sdescribe_vector, 1, 2, 0,
       doc: /* Insert a description of contents of VECTOR.
This is text showing the elements of vector matched against indices.
DESCRIBER is the output function used; nil means use `princ'.  */)
  (lisp_value vector, lisp_value describer)
{
  check_vector_or_char_table (vector);
  if (NILP (describer))
    describer = Qprinc;
  specpdl_ref count = SPECPDL_INDEX ();
  specbind (Qstandard_output, Fcurrent_buffer ());
  describe_vector (vector, Qnil, describer, describe_vector_princ, false, Qnil, Qnil, false,
                   false);
  return unbind_to (count, Qnil);
}

DEFUN ("help--describe-vector", Fhelp__describe_vector, Shelp__describe_vector, 7, 7, 0,
       doc: /* Insert in the current buffer a description of the contents of VECTOR.
Call DESCRIBER to insert the description of one value found in VECTOR.

PREFIX is a string describing the key which leads to the keymap that
this vector is in.

If PARTIAL, it means do not mention suppressed commands.

SHADOW is a list of keymaps that shadow this map.
If it is non-nil, look up the key in those maps and don't mention it
if it is defined by any of them.

ENTIRE-MAP is the keymap in which this vector appears.
If the definition in effect in the whole map does not match
the one in this keymap, we ignore this one.  */)
  (lisp_value vector, lisp_value prefix, lisp_value describer, lisp_value partial,
   lisp_value shadow, lisp_value entire_map, lisp_value mention_shadow)
{
  check_vector_or_char_table (vector);
  specpdl_ref count = SPECPDL_INDEX ();
  specbind (Qstandard_output, Fcurrent_buffer ());
  describe_vector (vector, prefix, describer, describe_vector_basic, !NILP (partial), shadow,
                   entire_map, true, !NILP (mention_shadow));
  return unbind_to (count, Qnil);
}

// ---- The keymaps of a buffer ----


// What every listed keymap shares.
struct map_listing
{
  lisp_value prefix;
  lisp_value menus_off;
  lisp_value buffer;
};

// Have the Lisp lister insert MAP under TITLE.  COMMAND_MAP is false for
// the translation maps, which are not shadowed by anything; GLOBAL marks
// the global map.
static void
describe_map_tree (const map_listing &listing, lisp_value map, bool command_map,
                   lisp_value shadow, lisp_value title, bool global)
{
  lisp_value args[] = { Qhelp__describe_map_tree,
                        map,
                        command_map ? Qt : Qnil,
                        shadow,
                        listing.prefix,
                        title,
                        listing.menus_off,
                        command_map ? Qnil : Qt,
                        global ? Qt : Qnil,
                        Qnil,
                        listing.buffer };
  Ffuncall (std::ssize (args), args);
}

// The title TEXT with its quotes in the user's quoting style, and NAME
// in place of a %s.
static lisp_value
quoted_title (const char *text, lisp_value name = Qnil)
{
  lisp_value args[] = { build_string (text), name };
  return Fformat_message (strchr (text, '%') ? 2 : 1, args);
}

// The listing of the translations of `keyboard-translate-table', a string
// mapping each byte to its translation: the key typed, then what it
// becomes.
static void
describe_keyboard_translations (lisp_value table)
{
  bool heading = false;
  // No pointer into TABLE is kept: the insertions can run Lisp.
  for (ptrdiff_t ix = 0; STRINGP (table) && ix < SBYTES (table); ix++)
    {
      int t = SREF (table, ix);
      if (t == ix)
        continue;
      if (!heading)
        {
          insert_string ("Keyboard translations:\n\n"
                         "You type        Translation\n"
                         "--------        -----------\n");
          heading = true;
        }
      char buf[KEY_DESCRIPTION_SIZE];
      char *end = push_key_description (ix, buf);
      insert (buf, end - buf);
      Findent_to (make_fixnum (16), make_fixnum (1));
      end = push_key_description (t, buf);
      insert (buf, end - buf);
      insert ("\n", 1);
    }
  insert ("\n", 1);
}

DEFUN ("describe-buffer-bindings", Fdescribe_buffer_bindings, Sdescribe_buffer_bindings, 1, 3, 0,
       doc: /* Insert the list of all defined keys and their definitions.
The list is inserted in the current buffer, while the bindings are
looked up in BUFFER.
The optional argument PREFIX, if non-nil, should be a key sequence;
then we display only bindings that start with that prefix.
The optional argument MENUS, if non-nil, says to mention menu bindings.
\(Ordinarily these are omitted from the output.)  */)
  (lisp_value buffer, lisp_value prefix, lisp_value menus)
{
  CHECK_BUFFER (buffer);
  map_listing listing{ prefix, NILP (menus) ? Qt : Qnil, buffer };
  lisp_value shadow = Qnil;

  lisp_value translate = keyboard_value (Qkeyboard_translate_table);
  if (!NILP (prefix) && STRINGP (translate))
    describe_keyboard_translations (translate);

  if (!NILP (Vkey_translation_map))
    describe_map_tree (listing, Vkey_translation_map, false, Qnil,
                       build_string ("Key translations"), false);

  // Each map listed is shadowed by those listed before it.
  auto list_command_map = [&] (lisp_value map, lisp_value title) {
    describe_map_tree (listing, map, true, shadow, title, false);
    shadow = Fcons (map, shadow);
  };

  lisp_value terminal_map = keyboard_value (Qoverriding_terminal_local_map);
  lisp_value overriding_title = build_string ("\f\nOverriding Bindings");
  bool buffer_maps = true;
  if (!NILP (terminal_map))
    list_command_map (terminal_map, overriding_title);
  else if (!NILP (Voverriding_local_map))
    {
      list_command_map (Voverriding_local_map, overriding_title);
      buffer_maps = false;
    }

  if (buffer_maps)
    {
      // Every map of BUFFER is found before any listing runs Lisp.
      struct buffer *b = XBUFFER (buffer);
      lisp_value modes, maps;
      {
        specpdl_ref count = SPECPDL_INDEX ();
        record_unwind_current_buffer ();
        set_buffer_internal (b);
        lisp_value *mode_array, *map_array;
        ptrdiff_t n = current_minor_maps (&mode_array, &map_array);
        modes = Fvector (n, mode_array);
        maps = Fvector (n, map_array);
        unbind_to (count, Qnil);
      }
      lisp_value property_map = get_local_map (BUF_PT (b), b, Qkeymap);
      lisp_value local_map = get_local_map (BUF_PT (b), b, Qlocal_map);
      lisp_value major_title
        = (EQ (local_map, BVAR (b, keymap))
           ? quoted_title ("\f\n`%s' Major Mode Bindings", BVAR (b, major_mode))
           : quoted_title ("\f\n`local-map' Property Bindings"));

      if (!NILP (property_map))
        list_command_map (property_map, quoted_title ("\f\n`keymap' Property Bindings"));
      for (ptrdiff_t i = 0; i < ASIZE (maps); i++)
        if (!NILP (AREF (maps, i)))
          list_command_map (AREF (maps, i),
                            quoted_title ("\f\n`%s' Minor Mode Bindings", AREF (modes, i)));
      if (!NILP (local_map))
        list_command_map (local_map, major_title);
    }

  // A run that installed no global map has none to list.
  if (!NILP (current_global_map))
    describe_map_tree (listing, current_global_map, true, shadow,
                       build_string ("\f\nGlobal Bindings"), true);

  lisp_value function_key_map = keyboard_value (Qlocal_function_key_map);
  if (!NILP (function_key_map))
    describe_map_tree (listing, function_key_map, false, Qnil,
                       build_string ("\f\nFunction key map translations"), false);
  lisp_value decode_map = keyboard_value (Qinput_decode_map);
  if (!NILP (decode_map))
    describe_map_tree (listing, decode_map, false, Qnil,
                       build_string ("\f\nInput decoding map translations"), false);
  return Qnil;
}
