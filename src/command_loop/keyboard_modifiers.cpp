// Event modifiers and event symbols: parsing a prefixed symbol into its
// base and modifier bits, building the canonical prefixed symbol back,
// naming new event symbols, and converting event lists such as
// (control meta ?a).  The parses and the prefixed symbols are cached on
// the symbols' property lists, so each conversion costs a lookup after the
// first.

#include "command_loop/keyboard_modifiers.h"

#include <string>
#include <string_view>

#include "characters/character.h"
#include "lisp_library/fns.h"
#include "lisp_objects/held_bytes.h"
#include "lisp_objects/lisp.h"

lisp_value modifier_symbols;

// The name of each modifier bit; bits 6 to 21 are not modifiers.
static constexpr const char *modifier_names[] = {
  "up", "down", "drag", "click", "double", "triple", "", "",
  "", "", "", "", "", "", "", "",
  "", "", "", "", "", "", "alt", "super",
  "hyper", "shift", "control", "meta",
};
static constexpr int NUM_MOD_NAMES = sizeof modifier_names / sizeof modifier_names[0];
static_assert (NUM_MOD_NAMES == 28);

// The prefixes of a symbol name in their canonical order.
struct modifier_prefix
{
  const char *text;
  int bit;
};
static constexpr modifier_prefix canonical_prefixes[] = {
  { "A-", alt_modifier },       { "C-", ctrl_modifier },        { "H-", hyper_modifier },
  { "M-", meta_modifier },      { "S-", shift_modifier },       { "s-", super_modifier },
  { "double-", double_modifier }, { "triple-", triple_modifier }, { "up-", up_modifier },
  { "down-", down_modifier },   { "drag-", drag_modifier },
};

// ---- Parsing prefixed names ----

// Whether the LEN bytes at P start with the text WORD.
static bool
starts_with (const unsigned char *p, ptrdiff_t len, std::string_view word)
{
  return len >= ptrdiff_t (word.size ()) && memcmp (p, word.data (), word.size ()) == 0;
}

// The modifier bits spelled by the prefixes of the N-byte name P; *END
// receives the index where the base name starts.  A word counts only when
// a hyphen follows it, so "S" and "Stop" are base names.
static int
parse_modifiers_uncached (const unsigned char *p, ptrdiff_t n, ptrdiff_t *end)
{
  int modifiers = 0;
  ptrdiff_t i = 0;
  while (i < n - 1)
    {
      ptrdiff_t word_end = 0;
      int bit = 0;
      ptrdiff_t left = n - i;
      switch (p[i])
        {
        case 'A': word_end = i + 1, bit = alt_modifier; break;
        case 'C': word_end = i + 1, bit = ctrl_modifier; break;
        case 'H': word_end = i + 1, bit = hyper_modifier; break;
        case 'M': word_end = i + 1, bit = meta_modifier; break;
        case 'S': word_end = i + 1, bit = shift_modifier; break;
        case 's': word_end = i + 1, bit = super_modifier; break;
        case 'd':
          // The last of the words that match wins.
          if (left >= 5 && starts_with (p + i, left, "drag"))
            word_end = i + 4, bit = drag_modifier;
          if (left >= 5 && starts_with (p + i, left, "down"))
            word_end = i + 4, bit = down_modifier;
          if (left >= 7 && starts_with (p + i, left, "double"))
            word_end = i + 6, bit = double_modifier;
          break;
        case 't':
          if (left >= 7 && starts_with (p + i, left, "triple"))
            word_end = i + 6, bit = triple_modifier;
          break;
        case 'u':
          if (left >= 3 && starts_with (p + i, left, "up"))
            word_end = i + 2, bit = up_modifier;
          break;
        default:
          break;
        }
      if (word_end == 0 || word_end >= n || p[word_end] != '-')
        break;
      modifiers |= bit;
      i = word_end + 1;
    }

  // A click is a mouse button or wheel event that is none of the others.
  const unsigned char *rest = p + i;
  ptrdiff_t rest_len = n - i;
  if (!(modifiers & (down_modifier | drag_modifier | double_modifier | triple_modifier))
      && rest_len == 7 && starts_with (rest, rest_len, "mouse-") && '0' <= rest[6]
      && rest[6] <= '9')
    modifiers |= click_modifier;
  if (!(modifiers & (double_modifier | triple_modifier)) && rest_len > 6
      && starts_with (rest, rest_len, "wheel-"))
    modifiers |= click_modifier;

  *end = i;
  return modifiers;
}

// The names of the modifier bits of MODIFIERS, highest bit first.
static lisp_value
lispy_modifier_list (int modifiers)
{
  lisp_value list = Qnil;
  for (int i = 0; i < NUM_MOD_NAMES; i++)
    if ((modifiers & (1 << i)) && !NILP (AREF (modifier_symbols, i)))
      list = Fcons (AREF (modifier_symbols, i), list);
  return list;
}

lisp_value
parse_modifiers (lisp_value symbol)
{
  if (FIXNUMP (symbol))
    {
      intmax_t c = XFIXNUM (symbol);
      return list2 (make_fixnum (c & CHAR_CODE_MASK), make_fixnum (c & CHAR_MODIFIER_MASK));
    }
  if (!SYMBOLP (symbol))
    return Qnil;

  lisp_value elements = Fget (symbol, Qevent_symbol_element_mask);
  if (CONSP (elements))
    return elements;

  held_bytes name (SYMBOL_NAME (symbol));
  ptrdiff_t end;
  int modifiers = parse_modifiers_uncached (name.data (), name.size (), &end);
  // The prefixes are ASCII, so the base keeps the rest of the bytes and
  // one character less per byte dropped.
  lisp_value base_name = make_specified_string (name.c_str () + end, name.chars () - end,
                                                name.size () - end, name.multibyte ());
  lisp_value base = Fintern (base_name, Qnil);
  lisp_value mask = list2 (base, make_fixnum (modifiers));
  Fput (symbol, Qevent_symbol_element_mask, mask);
  Fput (symbol, Qevent_symbol_elements, Fcons (base, lispy_modifier_list (modifiers)));
  return mask;
}

// ---- Building prefixed symbols ----

// The symbol named by the prefixes of MODIFIERS followed by the name of
// BASE.
static lisp_value
apply_modifiers_uncached (int modifiers, lisp_value base)
{
  std::string name;
  for (const modifier_prefix &m : canonical_prefixes)
    if (modifiers & m.bit)
      name += m.text;
  ptrdiff_t prefix_len = ptrdiff_t (name.size ());
  lisp_value base_name = SYMBOL_NAME (base);
  name.append (SSDATA (base_name), size_t (SBYTES (base_name)));
  lisp_value full = make_specified_string (name.data (), prefix_len + SCHARS (base_name),
                                           ptrdiff_t (name.size ()),
                                           STRING_MULTIBYTE (base_name));
  return Fintern (full, Qnil);
}

lisp_value
apply_modifiers (int modifiers, lisp_value base)
{
  if (FIXNUMP (base))
    return make_fixnum (XFIXNUM (base) | modifiers);
  // The click bit never shows in a name.
  int named = modifiers & ~click_modifier;
  lisp_value cache = Fget (base, Qmodifier_cache);
  lisp_value key = make_fixnum (named);
  lisp_value entry = assq_no_quit (key, cache);
  lisp_value result;
  if (CONSP (entry))
    result = XCDR (entry);
  else
    {
      // No prefix leaves the base itself, interned or not.
      result = named == 0 ? base : apply_modifiers_uncached (named, base);
      Fput (base, Qmodifier_cache, Fcons (Fcons (key, result), cache));
    }

  // A modified function key is still a function key.
  if (NILP (Fget (result, Qevent_kind)))
    {
      lisp_value kind = Fget (base, Qevent_kind);
      if (!NILP (kind))
        Fput (result, Qevent_kind, kind);
    }
  return result;
}

lisp_value
reorder_modifiers (lisp_value symbol)
{
  lisp_value parsed = parse_modifiers (symbol);
  return apply_modifiers (int (XFIXNUM (XCAR (XCDR (parsed)))), XCAR (parsed));
}

// ---- Naming event symbols ----

// The modified symbols that modify_event_symbol answered last, by the
// table of base symbols, the number and the modifiers: a function key
// held down or typed again costs a few comparisons instead of two
// property-list walks and an alist search.  An entry holds while its
// table keeps the same base symbol at the number, since the modified
// symbol is the base's (its `modifier-cache' only ever gains entries).
struct modified_symbol
{
  const lisp_value *table;      // null: an empty entry
  ptrdiff_t number;
  int modifiers;
  lisp_value base;
  lisp_value symbol;
};
constexpr int MODIFIED_SYMBOL_SLOTS = 256;
static modified_symbol modified_symbols[MODIFIED_SYMBOL_SLOTS];

// The slot of NUMBER with MODIFIERS: the key bits (22 to 27) fold down
// next to the mouse bits (0 to 5).
static modified_symbol &
modified_symbol_slot (ptrdiff_t number, int modifiers)
{
  unsigned bits = unsigned (modifiers & 0x3f) | (unsigned (modifiers) >> 16 & 0xfc0);
  return modified_symbols[(size_t (number) * 31 + bits) % MODIFIED_SYMBOL_SLOTS];
}

// The collector keeps what the entries name: a symbol taken out of the
// obarray and its base's cache would otherwise be freed under them.
static void
mark_modified_symbols (void)
{
  for (const modified_symbol &m : modified_symbols)
    if (m.table)
      {
        mark_object (m.base);
        mark_object (m.symbol);
      }
}

// Function pointers do not survive in a dump: installed on every start.
static void
install_modified_symbols_marker (void)
{
  register_gc_mark_function (mark_modified_symbols);
}

// modify_event_symbol when the entry SLOT does not answer.
[[gnu::noinline]] static lisp_value
make_modified_event_symbol (ptrdiff_t symbol_num, int modifiers, lisp_value symbol_kind,
                            lisp_value name_alist_or_stem, const char *const *name_table,
                            lisp_value *symbol_table, ptrdiff_t table_size,
                            modified_symbol &slot)
{
  constexpr ptrdiff_t NUMBER_MASK = 0xFFFFFF;
  lisp_value value;
  // The alist is keyed by the whole number, as it is stored below: a key
  // masked here would never find a code of 2^24 or more, and every
  // keystroke of one would add an entry.
  if (CONSP (*symbol_table))
    value = Fcdr (assq_no_quit (make_fixnum (symbol_num), *symbol_table));
  else
    {
      if (!VECTORP (*symbol_table) || ASIZE (*symbol_table) != table_size)
        *symbol_table = make_vector (table_size, Qnil);
      value = AREF (*symbol_table, symbol_num);
    }

  if (NILP (value))
    {
      if (CONSP (name_alist_or_stem))
        value = Fcdr_safe (Fassq (make_fixnum (symbol_num), name_alist_or_stem));
      else if (STRINGP (name_alist_or_stem))
        {
          char suffix[32];
          snprintf (suffix, sizeof suffix, "-%td", (symbol_num & NUMBER_MASK) + 1);
          lisp_value parts[] = { name_alist_or_stem, build_string (suffix) };
          value = Fintern (Fconcat (2, parts), Qnil);
        }
      else if (name_table && name_table[symbol_num])
        value = intern (name_table[symbol_num]);

      // No display back end names key codes here: an unnamed one is
      // key-N.
      if (NILP (value))
        {
          char buf[32];
          snprintf (buf, sizeof buf, "key-%td", symbol_num);
          value = intern (buf);
        }

      if (CONSP (*symbol_table))
        *symbol_table = Fcons (Fcons (make_fixnum (symbol_num), value), *symbol_table);
      else
        ASET (*symbol_table, symbol_num, value);

      // Seed the symbol's own cache with its click form, and say what kind
      // of event it names.
      apply_modifiers (modifiers & click_modifier, value);
      Fput (value, Qevent_kind, symbol_kind);
    }

  lisp_value symbol = apply_modifiers (modifiers, value);
  if (VECTORP (*symbol_table))
    slot = { symbol_table, symbol_num, modifiers, value, symbol };
  return symbol;
}

lisp_value
modify_event_symbol (ptrdiff_t symbol_num, int modifiers, lisp_value symbol_kind,
                     lisp_value name_alist_or_stem, const char *const *name_table,
                     lisp_value *symbol_table, ptrdiff_t table_size)
{
  if (symbol_num < 0 || symbol_num >= table_size)
    return Qnil;
  // Only a vector of base symbols answers by index; an alist is searched.
  modified_symbol &slot = modified_symbol_slot (symbol_num, modifiers);
  if (slot.table == symbol_table && slot.number == symbol_num && slot.modifiers == modifiers
      && VECTORP (*symbol_table) && ASIZE (*symbol_table) == table_size
      && BASE_EQ (slot.base, AREF (*symbol_table, symbol_num)))
    return slot.symbol;
  return make_modified_event_symbol (symbol_num, modifiers, symbol_kind, name_alist_or_stem,
                                     name_table, symbol_table, table_size, slot);
}

// ---- Modifier names on their own ----

int
parse_solitary_modifier (lisp_value symbol)
{
  if (!SYMBOLP (symbol))
    return 0;
  static constexpr modifier_prefix solitary[] = {
    { "A", alt_modifier },       { "alt", alt_modifier },        { "C", ctrl_modifier },
    { "ctrl", ctrl_modifier },   { "control", ctrl_modifier },   { "click", click_modifier },
    { "H", hyper_modifier },     { "hyper", hyper_modifier },    { "M", meta_modifier },
    { "meta", meta_modifier },   { "S", shift_modifier },        { "shift", shift_modifier },
    { "s", super_modifier },     { "super", super_modifier },    { "drag", drag_modifier },
    { "down", down_modifier },   { "double", double_modifier },  { "triple", triple_modifier },
    { "up", up_modifier },
  };
  lisp_value name = SYMBOL_NAME (symbol);
  std::string_view text (SSDATA (name), size_t (SBYTES (name)));
  for (const modifier_prefix &m : solitary)
    if (text == m.text)
      return m.bit;
  return 0;
}

bool
event_type_list_p (lisp_value object)
{
  if (!CONSP (object))
    return false;
  lisp_value head = XCAR (object);
  if (EQ (head, Qhelp_echo) || EQ (head, Qvertical_line) || EQ (head, Qmode_line)
      || EQ (head, Qtab_line) || EQ (head, Qheader_line))
    return false;
  // The slow pointer moves every second step, so a circular list meets it.
  lisp_value slow = object;
  bool advance = false;
  for (lisp_value tail = object; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value elt = XCAR (tail);
      if (!(INTEGERP (elt) || SYMBOLP (elt)))
        return false;
      if (advance)
        {
          slow = XCDR (slow);
          if (EQ (slow, XCDR (tail)))
            return false;
        }
      advance = !advance;
      if (!CONSP (XCDR (tail)))
        return NILP (XCDR (tail));
    }
  return false;
}

// ---- Primitives ----

DEFUN ("internal-event-symbol-parse-modifiers", Finternal_event_symbol_parse_modifiers,
       Sinternal_event_symbol_parse_modifiers, 1, 1, 0,
       doc: /* Parse the event symbol.  For internal use.
Return (BASE MODIFIER...): the symbol without its modifier prefixes,
followed by the names of its modifiers, highest bit first.  */)
  (lisp_value symbol)
{
  parse_modifiers (symbol);
  return Fget (symbol, Qevent_symbol_elements);
}

DEFUN ("event-convert-list", Fevent_convert_list, Sevent_convert_list, 1, 1, 0,
       doc: /* Convert the event description list EVENT-DESC to an event type.
EVENT-DESC should contain one base event type (a character or symbol)
and zero or more modifier names (control, meta, hyper, super, shift, alt,
drag, down, double or triple).  The base must be last.

The return value is an event type (a character or symbol) which has
essentially the same base event type and all the specified modifiers.
\(If the base is a symbol whose name is one character, that character
is the base.)  */)
  (lisp_value event_desc)
{
  lisp_value base = Qnil;
  int modifiers = 0;

  // A circular list ends where it first comes back.
  lisp_value slow = event_desc;
  bool advance = false;
  for (lisp_value tail = event_desc; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value elt = XCAR (tail);
      int bit = CONSP (XCDR (tail)) ? parse_solitary_modifier (elt) : 0;
      if (bit)
        modifiers |= bit;
      else if (!NILP (base))
        error ("Two bases given in one event");
      else
        base = elt;
      if (advance)
        {
          slow = XCDR (slow);
          if (EQ (slow, XCDR (tail)))
            break;
        }
      advance = !advance;
    }

  // A one-character symbol stands for its character.
  if (SYMBOLP (base) && SCHARS (SYMBOL_NAME (base)) == 1)
    base = Faref (SYMBOL_NAME (base), make_fixnum (0));

  if (FIXNUMP (base))
    {
      intmax_t c = XFIXNUM (base);
      if ((modifiers & shift_modifier) && c >= 'a' && c <= 'z')
        {
          c -= 'a' - 'A';
          modifiers &= ~shift_modifier;
        }
      if (modifiers & ctrl_modifier)
        return make_fixnum ((modifiers & ~ctrl_modifier) | make_ctrl_char (c));
      return make_fixnum (modifiers | c);
    }
  if (SYMBOLP (base))
    return apply_modifiers (modifiers, base);
  error ("Invalid base event");
}

void
syms_of_keyboard_modifiers (void)
{
  DEFSYM (Qevent_symbol_element_mask, "event-symbol-element-mask");
  DEFSYM (Qevent_symbol_elements, "event-symbol-elements");
  DEFSYM (Qmodifier_cache, "modifier-cache");
  DEFSYM (Qevent_kind, "event-kind");
  DEFSYM (Qhelp_echo, "help-echo");
  DEFSYM (Qvertical_line, "vertical-line");
  DEFSYM (Qmode_line, "mode-line");
  DEFSYM (Qtab_line, "tab-line");
  DEFSYM (Qheader_line, "header-line");

  DEFSYM (Qmouse_movement, "mouse-movement");
  DEFSYM (Qscroll_bar_movement, "scroll-bar-movement");
  DEFSYM (Qswitch_frame, "switch-frame");
  DEFSYM (Qfocus_in, "focus-in");
  DEFSYM (Qfocus_out, "focus-out");
  DEFSYM (Qmove_frame, "move-frame");
  DEFSYM (Qdelete_frame, "delete-frame");
  DEFSYM (Qiconify_frame, "iconify-frame");
  DEFSYM (Qmake_frame_visible, "make-frame-visible");
  DEFSYM (Qselect_window, "select-window");
  DEFSYM (Qtouchscreen_begin, "touchscreen-begin");
  DEFSYM (Qtouchscreen_end, "touchscreen-end");
  DEFSYM (Qtouchscreen, "touchscreen");

  modifier_symbols = make_vector (NUM_MOD_NAMES, Qnil);
  for (int i = 0; i < NUM_MOD_NAMES; i++)
    if (*modifier_names[i])
      ASET (modifier_symbols, i, intern_c_string (modifier_names[i]));
  staticpro (&modifier_symbols);

  // The heads of the events that carry no modifiers, and their kinds.
  const lisp_value heads[][2] = {
    { Qmouse_movement, Qmouse_movement }, { Qscroll_bar_movement, Qmouse_movement },
    { Qswitch_frame, Qswitch_frame },     { Qfocus_in, Qfocus_in },
    { Qfocus_out, Qfocus_out },           { Qmove_frame, Qmove_frame },
    { Qdelete_frame, Qdelete_frame },     { Qiconify_frame, Qiconify_frame },
    { Qmake_frame_visible, Qmake_frame_visible }, { Qselect_window, Qswitch_frame },
    { Qtouchscreen_begin, Qtouchscreen }, { Qtouchscreen_end, Qtouchscreen },
  };
  for (const auto &h : heads)
    {
      Fput (h[0], Qevent_kind, h[1]);
      Fput (h[0], Qevent_symbol_elements, list1 (h[0]));
    }

  defsubr (&Sinternal_event_symbol_parse_modifiers);
  defsubr (&Sevent_convert_list);

  pdumper_do_now_and_after_load_impl (install_modified_symbols_marker);
}
