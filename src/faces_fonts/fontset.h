// Fontsets: for each character range, script or charset, the fonts to try.
// Base fontsets are the ones users define; the table below holds them by
// id, with the default fontset at id 0.
#pragma once

#include "lisp_objects/lisp.h"

// Fontsets by id; nil marks a free id.
extern lisp_value Vfontset_table;
extern lisp_value Vdefault_fontset;

// The id of the base fontset NAME names, or -1.  MODE 0: NAME is an alias,
// a name or a wildcard pattern; 1: a regular expression; 2: an alias or a
// name.
int fs_query_fontset (lisp_value name, int mode);
// The names of the base fontsets matching PATTERN (a wildcard pattern or
// a name), in id order, each a fresh copy.
lisp_value list_fontsets (lisp_value pattern);
// The regular expression of wildcard PATTERN, or nil when it has no "*"
// or "?".
lisp_value fontset_pattern_regexp (lisp_value pattern);
// The name of fontset ID, and the name of its ASCII font.
lisp_value fontset_name (int id);
lisp_value fontset_ascii (int id);
// FONTSET's element for C; a base fontset without one of its own answers
// the default fontset's.
lisp_value fontset_ref (lisp_value fontset, int c);
// Add FONT_DEF to FONTSET for RANGE ((FROM . TO), or nil for the fallback
// group): after the fonts there for ADD `append', else before them.
void fontset_add (lisp_value fontset, lisp_value range, lisp_value font_def, lisp_value add);
// After BASE changed: clear the faces when a realized fontset derives from it.
void free_realized_fontsets (lisp_value base);
