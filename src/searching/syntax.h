// Syntax tables: the sixteen classes, the descriptor format and the one
// lookup through which every reader takes a character's syntax.
#pragma once

#include <array>

#include "lisp_objects/lisp.h"

// The classes; a descriptor's code holds one in bits 0-7.
enum class syntax_class : unsigned char
{
  whitespace, punct, word, symbol, open, close, quote, string, math, escape,
  charquote, comment, endcomment, inherit, comment_fence, string_fence
};
constexpr int SYNTAX_CLASS_COUNT = 16;

// Flag bits of a descriptor's code.
constexpr int SYNTAX_FLAG_COMSTART_FIRST = 1 << 16;
constexpr int SYNTAX_FLAG_COMSTART_SECOND = 1 << 17;
constexpr int SYNTAX_FLAG_COMEND_FIRST = 1 << 18;
constexpr int SYNTAX_FLAG_COMEND_SECOND = 1 << 19;
constexpr int SYNTAX_FLAG_PREFIX = 1 << 20;
constexpr int SYNTAX_FLAG_STYLE_B = 1 << 21;
constexpr int SYNTAX_FLAG_NESTED = 1 << 22;
constexpr int SYNTAX_FLAG_STYLE_C = 1 << 23;

// Designator of each class, in code order (no terminating NUL).
extern const char syntax_code_spec[SYNTAX_CLASS_COUNT];
// Class of each designator byte; 0xFF for bytes that designate nothing.
extern const std::array<unsigned char, 256> syntax_spec_code;

// The code of descriptor ENTRY: its car for a well-formed cons; 0
// (whitespace, no flags) for anything else, including a car that is no
// fixnum or a class of 16 or more.
int syntax_entry_code (lisp_value entry);

// The entry of C in the current buffer's syntax table (with inheritance).
lisp_value syntax_entry (int c);

// The class and the whole code of C in the current buffer's table.
syntax_class SYNTAX (int c);
int syntax_property_with_flags (int c);

// Whether C carries the expression-prefix flag.
bool syntax_prefix_flag_p (int c);

// The position COUNT words away from FROM in the current buffer (forward
// for COUNT > 0), or 0 when the accessible edge comes first.
ptrdiff_t scan_words (ptrdiff_t from, intmax_t count);

// The standard syntax table.
lisp_value standard_syntax_table (void);

// Build the standard table; idempotent, and called before the first
// buffer is made.
void init_syntax_once (void);
