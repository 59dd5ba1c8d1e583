// Faces: Lisp face definitions (the 20-slot attribute vector, the global
// and per-frame registries, face ids and aliases) and colours (the numeric
// colour syntaxes, text-terminal colour lookup, distances).
#pragma once

#include <cstdint>

#include "lisp_objects/lisp.h"

struct frame;

// ---- Face definitions (xfaces.cpp) ----

// The slots of a face definition vector; slot 0 holds the symbol `face'.
// The same index names an attribute everywhere faces are handled.
enum lface_attr_index : int
{
  LFACE_FAMILY_INDEX = 1,
  LFACE_FOUNDRY_INDEX,
  LFACE_SWIDTH_INDEX,
  LFACE_HEIGHT_INDEX,
  LFACE_WEIGHT_INDEX,
  LFACE_SLANT_INDEX,
  LFACE_UNDERLINE_INDEX,
  LFACE_INVERSE_INDEX,
  LFACE_FOREGROUND_INDEX,
  LFACE_BACKGROUND_INDEX,
  LFACE_STIPPLE_INDEX,
  LFACE_OVERLINE_INDEX,
  LFACE_STRIKE_THROUGH_INDEX,
  LFACE_BOX_INDEX,
  LFACE_FONT_INDEX,
  LFACE_INHERIT_INDEX,
  LFACE_FONTSET_INDEX,
  LFACE_DISTANT_FOREGROUND_INDEX,
  LFACE_EXTEND_INDEX,
  LFACE_VECTOR_SIZE
};

// The keyword of each slot (entry 0: `face').
extern lisp_value face_attr_sym[LFACE_VECTOR_SIZE];
// Set when a global face definition changed: the next redisplay realizes
// faces again.
extern bool face_change;
// Whether text terminals show a bold inverse face in the default colours
// without bold.
extern bool tty_suppress_bold_inverse_default_colors_p;

// The face NAME (a symbol, or a string naming one) stands for, following
// `face-alias' properties.  A circular chain signals `circular-list' when
// SIGNAL_P, else gives `default'.
lisp_value resolve_face_name (lisp_value name, bool signal_p);
// The definition vector of the resolved face SYMBOL on F (null: the
// global one), or nil.
lisp_value lookup_lface (struct frame *f, lisp_value symbol);
// lookup_lface of the face NAME stands for, which goes to *SYMBOL: what
// merging asks of every face it meets, in one call where NAME is a symbol
// with no alias.  A circular alias chain stands for `default'.
lisp_value lookup_lface_by_name (struct frame *f, lisp_value name, lisp_value *symbol);
// The definition vector of the face NAME on F (null: the global one), or
// nil when there is none and not SIGNAL_P ("Invalid face" otherwise).
lisp_value lface_from_face_name (struct frame *f, lisp_value name, bool signal_p);
// Copy the slots of the definition of the resolved face SYMBOL on F (null:
// global) to ATTRS; false when it has none (and not SIGNAL_P).
bool get_lface_attributes_no_remap (struct frame *f, lisp_value symbol,
                                    lisp_value attrs[LFACE_VECTOR_SIZE], bool signal_p);
// Whether every attribute but :font, :inherit and :distant-foreground
// has a value.
bool lface_fully_specified_p (const lisp_value attrs[LFACE_VECTOR_SIZE]);
// Whether V1 and V2 are equal as attribute values: strings by their bytes
// only, numbers of different kinds never.
bool face_attr_equal_p (lisp_value v1, lisp_value v2);

// The face symbol of Lisp face id ID, or nil when ID names none.
lisp_value lface_id_to_name_at (ptrdiff_t id);

// ---- Merging (xfaces_merge.cpp) ----

struct window;

// One link of the chain of named faces being merged, newest first: a
// face seen again of kind NORMAL is a cycle; REMAP marks a face whose
// `face-remapping-alist' entry is being merged.
struct named_merge_point
{
  enum kind_t { NORMAL, REMAP };
  lisp_value face_name;
  kind_t kind;
  const named_merge_point *prev;
};

// Merge the face reference FACE_REF into the attribute array TO on F
// (W, when given, for filters).  ATTR_FILTER, when non-zero, keeps out
// references that give that slot no value.  False when some part of the
// reference was bad; the good parts are merged all the same, and bad ones
// are logged (references only when ERR_MSGS).
bool merge_face_ref (struct window *w, struct frame *f, lisp_value face_ref, lisp_value *to,
                     bool err_msgs, const named_merge_point *chain, int attr_filter);
// Merge the face SYMBOL's attributes into TO; false when it is undefined
// or already on CHAIN.
bool merge_named_face (struct window *w, struct frame *f, lisp_value symbol, lisp_value *to,
                       const named_merge_point *chain, int attr_filter);
// Merge the array FROM (its parents first) into TO.
void merge_face_vectors (struct window *w, struct frame *f, const lisp_value *from,
                         lisp_value *to, const named_merge_point *chain);
// The height FROM (absolute, a scale or a function) over TO, or INVALID.
lisp_value merge_face_heights (lisp_value from, lisp_value to, lisp_value invalid);
// Slot IDX of ATTRS, looked up through `:inherit' when unspecified.
lisp_value face_inherited_attr (struct window *w, struct frame *f,
                                const lisp_value attrs[LFACE_VECTOR_SIZE], int idx,
                                const named_merge_point *chain);
// The attributes of face NAME on F after `face-remapping-alist'.
bool get_lface_attributes (struct window *w, struct frame *f, lisp_value name,
                           lisp_value attrs[LFACE_VECTOR_SIZE], bool signal_p,
                           const named_merge_point *chain);

// Called from syms_of_xfaces.
void defsubr_xfaces_merge (void);
// Called from syms_of_xfaces.
void defsubr_xfaces_attrs (void);
// Called from syms_of_xfaces and, every run, from its initialisation.
void defsubr_xfaces_realize (void);
void init_xfaces_realize (void);

// ---- Colours (xfaces_color.cpp) ----

// What a colour lookup fills: a GUI pixel or a text terminal's colour
// index, and 16-bit components.
struct color_value
{
  unsigned long pixel;
  unsigned short red, green, blue;
};

// Text-terminal colour indices with a meaning of their own.
constexpr long FACE_TTY_DEFAULT_COLOR = -1;
constexpr long FACE_TTY_DEFAULT_FG_COLOR = -2;
constexpr long FACE_TTY_DEFAULT_BG_COLOR = -3;

// Parse "#RGB" (1 to 4 hex digits a component), "rgb:R/G/B" (1 to 4 hex
// digits each) or "rgbi:R/G/B" (numbers in [0, 1]) to 16-bit components.
bool parse_color_spec (const char *spec, unsigned short *r, unsigned short *g,
                       unsigned short *b);
// The first three elements of LIST, which must be fixnums, as components.
bool parse_rgb_list (lisp_value list, color_value *color);
// The weighted distance between two colours: 0 for equal ones, 589805
// between black and white.
int color_distance (const color_value &x, const color_value &y);

// A text terminal's `defined_color_hook': COLOR_NAME looked up in the
// terminal's colour tables (kept by Lisp).
bool tty_defined_color (struct frame *f, const char *color_name, color_value *color, bool alloc,
                        bool make_index);
// COLOR (a Lisp string) looked up through `tty-color-desc'; STD, when
// given, receives the colour's standard components.
bool tty_lookup_color (struct frame *f, lisp_value color, color_value *tty_color,
                       color_value *std_color);
// The name of the text terminal's colour IDX, or `unspecified'.
lisp_value tty_color_name (struct frame *f, int idx);
// Whether the display of F can show the colour NAME.
bool face_color_supported_p (struct frame *f, const char *name, bool background_p);

// Called from syms_of_xfaces.
void defsubr_xfaces_color (void);
