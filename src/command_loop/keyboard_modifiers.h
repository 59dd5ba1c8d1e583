// Event modifiers: the bits an input event carries, and the prefixed
// symbols (C-M-f5, down-mouse-1, double-wheel-up) that spell them.
#pragma once

#include "characters/character.h"
#include "lisp_objects/lisp.h"

// One bit per modifier.  A character event keeps its modifiers in bits 22
// to 27; the mouse bits 0 to 5 occur only in event symbols.
enum event_modifier : int
{
  up_modifier = 0x1,
  down_modifier = 0x2,
  drag_modifier = 0x4,
  click_modifier = 0x8,      // no prefix: a click is neither up, down nor drag
  double_modifier = 0x10,
  triple_modifier = 0x20,
  alt_modifier = int (CHAR_ALT),
  super_modifier = int (CHAR_SUPER),
  hyper_modifier = int (CHAR_HYPER),
  shift_modifier = int (CHAR_SHIFT),
  ctrl_modifier = int (CHAR_CTL),
  meta_modifier = int (CHAR_META),
};

// The code part of a character event.
constexpr intmax_t CHAR_CODE_MASK = 0x3FFFFF;

// Bit I of the modifiers is named by element I of this 28-slot vector of
// symbols (nil for the unused bits 6 to 21).
extern lisp_value modifier_symbols;

// (BASE BITS) for an event symbol (cached on its property list) or for a
// character event; nil for anything else.
lisp_value parse_modifiers (lisp_value symbol);

// BASE with the modifier bits MODIFIERS: an integer or-ed with them, or the
// symbol whose name spells them in the canonical order.
lisp_value apply_modifiers (int modifiers, lisp_value base);

// The canonical symbol with the same base and modifiers as SYMBOL, so that
// M-C-x and C-M-x name one event.
lisp_value reorder_modifiers (lisp_value symbol);

// The symbol for event number SYMBOL_NUM of a table of TABLE_SIZE events,
// with MODIFIERS applied, or nil when the number is outside the table.
// The base symbol's name comes from NAME_ALIST_OR_STEM (an alist
// (NUMBER . SYMBOL) or a string stem giving "STEM-N"), else from
// NAME_TABLE (may be null), else "key-N".  *SYMBOL_TABLE caches the base
// symbols (an alist, or a vector of TABLE_SIZE slots made on first use);
// a new base symbol gets the `event-kind' SYMBOL_KIND.
lisp_value modify_event_symbol (ptrdiff_t symbol_num, int modifiers, lisp_value symbol_kind,
                                lisp_value name_alist_or_stem, const char *const *name_table,
                                lisp_value *symbol_table, ptrdiff_t table_size);

// The modifier bit that SYMBOL names on its own (`control', `C', `meta',
// `down', ...), or 0.
int parse_solitary_modifier (lisp_value symbol);

// C as a control character: the ASCII control code where there is one,
// else C with the control bit.  Inline: the quit check asks it of every
// chord typed.
inline intmax_t
make_ctrl_char (intmax_t c)
{
  // Characters with modifier bits, and non-ASCII ones, just get the bit.
  if (c >= 0x80)
    return c | ctrl_modifier;
  // @, A-Z, [, \, ], ^ and _ have control codes; upper-case letters keep
  // their case as the shift bit.
  if (c >= 0x40 && c <= 0x5f)
    return (c & 0x1f) | (c >= 'A' && c <= 'Z' ? shift_modifier : 0);
  if (c >= 'a' && c <= 'z')
    return c & 0x1f;
  if (c >= ' ')
    return c | ctrl_modifier;
  return c;
}

// Whether OBJECT is an event list such as (control meta ?a): a proper list
// of integers and symbols not headed by a mode-line area symbol.
bool event_type_list_p (lisp_value object);
