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
// a name), in id order, each a fresh copy; nil unless F is a frame of a
// window system, the only frames that use fontsets.
lisp_value list_fontsets (struct frame *f, lisp_value pattern);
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

struct face;
struct frame;

// ---- Realized fontsets: the font per character ----

// A new realized fontset of F for an ASCII face, realizing the base
// fontset BASE_FONTSET_ID (or the base of that realized one; -1: the
// default fontset): its id.
int make_fontset_for_ascii_face (struct frame *f, int base_fontset_id);
// Release the realized fontset of ASCII face FC and its default-fontset
// companion; FC's fontset becomes -1.
void free_face_fontset (struct frame *f, face *fc);
// The id of the face of F that shows character C in the place of FC: FC's
// ASCII face for ASCII, else the face of the font FC's fontset picks for C
// (the no-font face when none).  POS >= 0 in OBJECT (a buffer or string, or
// nil) lets a `charset' property there hint at the font.
int face_for_char (struct frame *f, face *fc, int c, ptrdiff_t pos, lisp_value object);
// The font object FC's fontset picks for C, or nil.
lisp_value font_for_char (face *fc, int c, ptrdiff_t pos, lisp_value object);
// The id of a base fontset made for FONT_OBJECT (the same one for an equal
// font): its font for the font's registry and as fallback.
int fontset_from_font (lisp_value font_object);
