// STOPGAP: the syntax services that case conversion needs until syntax
// tables and word motion exist: a fixed class for every character, as the
// standard syntax table will give it, and word scanning over those classes.
#pragma once

#include "lisp.h"

enum class syntax_class : unsigned char
{
  whitespace, punct, word, symbol, open, close, quote, string, math, escape,
  charquote, comment, endcomment, inherit, comment_fence, string_fence
};

// The syntax class of C: letters, digits, `$', `%' and every character
// from 128 up are word constituents; `_-+*/&|<>=' symbol constituents;
// space, tab, newline, return and form feed whitespace; the rest
// punctuation, parentheses, quotes and escapes as the standard table has
// them.
syntax_class SYNTAX (int c);

// Whether C carries the expression-prefix flag (no character does yet).
bool syntax_prefix_flag_p (int c);

// The position COUNT words away from FROM in the current buffer (forward
// for COUNT > 0), or 0 when ZV (or BEGV) comes first.
ptrdiff_t scan_words (ptrdiff_t from, intmax_t count);
