// Realized faces: a fully specified attribute vector turned, for one frame,
// into the colours, font and decorations the display engine and the back
// ends read directly, kept in the frame's face cache and found by id (the
// number every glyph stores) or by attribute vector.
#pragma once

#include <cstddef>
#include <cstdint>

#include "faces_fonts/xfaces.h"
#include "frames_windows/window.h"

struct font_object;
struct image_cache;

// The basic faces: realized first, in this order, in every cache, each from
// the face of the same name; the display engine looks them up by fixed id.
enum basic_face_id : int
{
  DEFAULT_FACE_ID = 0,
  MODE_LINE_ACTIVE_FACE_ID,
  MODE_LINE_INACTIVE_FACE_ID,
  TOOL_BAR_FACE_ID,
  FRINGE_FACE_ID,
  HEADER_LINE_ACTIVE_FACE_ID,
  HEADER_LINE_INACTIVE_FACE_ID,
  SCROLL_BAR_FACE_ID,
  BORDER_FACE_ID,
  CURSOR_FACE_ID,
  MOUSE_FACE_ID,
  MENU_FACE_ID,
  VERTICAL_BORDER_FACE_ID,
  WINDOW_DIVIDER_FACE_ID,
  WINDOW_DIVIDER_FIRST_PIXEL_FACE_ID,
  WINDOW_DIVIDER_LAST_PIXEL_FACE_ID,
  INTERNAL_BORDER_FACE_ID,
  CHILD_FRAME_BORDER_FACE_ID,
  TAB_BAR_FACE_ID,
  TAB_LINE_FACE_ID,
  BASIC_FACE_ID_SENTINEL
};

// Box kinds and underline styles as the flag fields hold them.
enum face_box_type : unsigned
{
  FACE_NO_BOX = 0,
  FACE_SIMPLE_BOX = 1,
  FACE_RAISED_BOX = 2,
  FACE_SUNKEN_BOX = 3,
};

enum face_underline_type : unsigned
{
  FACE_NO_UNDERLINE = 0,
  FACE_UNDER_LINE = 1,
  FACE_DOUBLE_UNDER_LINE = 2,
  FACE_UNDER_WAVE = 3,
  FACE_DOTTED_UNDER_LINE = 4,
  FACE_DASHED_UNDER_LINE = 5,
};

// What a GUI face draws with: created on first drawing, dropped by the
// periodic cache clearing without freeing the face.
struct face_drawing_context
{
  unsigned long foreground;
  unsigned long background;
};

// One realized face, owned by its frame's face cache.  On a text terminal
// the colour fields hold colour indices, with FACE_TTY_DEFAULT_FG_COLOR (-2)
// and FACE_TTY_DEFAULT_BG_COLOR (-3) for the terminal's own colours.
struct face
{
  // A copy of the fully specified vector this face realizes, slot 0 `face'.
  lisp_value attributes[LFACE_VECTOR_SIZE];
  // This face's index in the cache's faces_by_id.
  int id;
  face_drawing_context *drawing_context;
  // Bitmap id of the background stipple; 0 none.
  intptr_t stipple;
  unsigned long foreground;
  unsigned long background;
  // 0 when the underline follows the foreground.
  unsigned long underline_color;
  unsigned long overline_color;
  unsigned long strike_through_color;
  unsigned long box_color;
  // The opened font's record; null on text terminals and when none opened.
  struct font_object *font;
  // The realized fontset; -1 none.
  int fontset;
  int box_vertical_line_width;
  int box_horizontal_line_width;
  int underline_pixels_above_descent_line;

  face_box_type box : 2;
  face_underline_type underline : 3;
  bool use_box_color_for_shadows_p : 1;
  bool overline_p : 1;
  bool strike_through_p : 1;
  // The colour was not given or did not load: the frame's was used.
  bool foreground_defaulted_p : 1;
  bool background_defaulted_p : 1;
  bool underline_defaulted_p : 1;
  bool overline_color_defaulted_p : 1;
  bool strike_through_color_defaulted_p : 1;
  bool box_color_defaulted_p : 1;
  bool underline_at_descent_line_p : 1;
  bool tty_bold_p : 1;
  bool tty_italic_p : 1;
  bool tty_reverse_p : 1;
  bool tty_strike_through_p : 1;
  // A non-ASCII face whose colour fields are a copy of its ASCII face's.
  bool colors_copied_bitwise_p : 1;
  // Bold asked for, the font is not bold: the back end draws it twice.
  bool overstrike : 1;

  // The attribute hash this face is cached under.
  uintptr_t hash;
  // Neighbours in the hash bucket's chain.
  face *next, *prev;
  // Itself for an ASCII face; for a face made for another font, the
  // ASCII face it was derived from.
  face *ascii_face;
};

// Another name for the record, as the display code calls it.
using realized_face = face;

inline bool FACE_UNDERLINE_P (const face *f) { return f->underline != FACE_NO_UNDERLINE; }
inline bool ASCII_FACE_P (const face *f) { return f == f->ascii_face; }

// Hash chains of the face cache.
constexpr int FACE_CACHE_BUCKETS_SIZE = 1009;
// Faces by id never grows past this many slots; glyph codes of display
// vectors keep a Lisp face id in 20 bits, so that is its limit too.
constexpr int64_t MAX_FACE_ID = 0xFFFFF;

// A frame's realized faces.  Invariants: faces_by_id[face->id] == face and
// face->id < used for every cached face; in each bucket chain all ASCII
// faces precede all non-ASCII ones.
struct face_cache
{
  face **buckets;               // FACE_CACHE_BUCKETS_SIZE chains
  struct frame *f;
  face **faces_by_id;           // null marks a free id
  ptrdiff_t size;               // allocated length of faces_by_id
  int used;                     // ids from here up are free
  bool menu_face_changed_p : 1;
  // The frame's images, shared with other frames; null until it shows one.
  struct image_cache *image_cache;
};

// The frame's face cache, null before its faces are first initialised.
inline face_cache *FRAME_FACE_CACHE (struct frame *f) { return f->face_cache; }

// The face with ID on F, or null when there is none.
inline face *
FACE_FROM_ID_OR_NULL (struct frame *f, int id)
{
  face_cache *c = FRAME_FACE_CACHE (f);
  return c && id >= 0 && id < c->used ? c->faces_by_id[id] : nullptr;
}

// The face with ID on F, which must exist.
inline face *
FACE_FROM_ID (struct frame *f, int id)
{
  face *fc = FACE_FROM_ID_OR_NULL (f, id);
  eassert (fc);
  return fc;
}

// Whether the face with ID on F exists and draws a box.
inline bool
face_has_box_p (struct frame *f, int id)
{
  face *fc = FACE_FROM_ID_OR_NULL (f, id);
  return fc && fc->box != FACE_NO_BOX;
}

// Same as above, but the face's ASCII face.
inline face *
FACE_FROM_ID_OR_NULL_ASCII (struct frame *f, int id)
{
  face *fc = FACE_FROM_ID_OR_NULL (f, id);
  return fc ? fc->ascii_face : nullptr;
}

// ---- The face cache (xfaces_realize.cpp) ----

// Count of clear_face_cache calls since fonts were last dropped.
extern int clear_font_table_count;
// Copied into each new cache's menu_face_changed_p.
extern bool menu_face_changed_default;

// Give F a face cache if it has none and realize its basic faces.
void init_frame_faces (struct frame *f);
struct face_cache *make_face_cache (struct frame *f);
// Realize the 20 basic faces of F; false when the default face cannot be.
bool realize_basic_faces (struct frame *f);
// F's realized default face, after giving F its cache and basic faces
// when it has none; null when the default face cannot be realized.
face *frame_default_face (struct frame *f);
// Realize the fully specified ATTRS as F's default face (id 0).
void realize_default_face (struct frame *f, lisp_value attrs[LFACE_VECTOR_SIZE]);
// The id of the face with fully specified ATTRS on F, realized if needed.
int lookup_face (struct frame *f, lisp_value attrs[LFACE_VECTOR_SIZE]);
// Face SYMBOL merged over the default face; -1 when SYMBOL names no face
// (signalled instead when SIGNAL_P).
int lookup_named_face (struct window *w, struct frame *f, lisp_value symbol, bool signal_p);
// Basic face FACE_ID after `face-remapping-alist'.
int lookup_basic_face (struct window *w, struct frame *f, int face_id);
// Face SYMBOL merged over the face BASE_FACE_ID.
int lookup_derived_face (struct window *w, struct frame *f, lisp_value symbol, int base_face_id,
                         bool signal_p);
// FACE_ID with :height HEIGHT (text terminals: FACE_ID itself).
int face_with_height (struct frame *f, int face_id, int height);
// A face STEPS font sizes smaller than FACE_ID (negative: larger).
int smaller_face (struct frame *f, int face_id, int steps);
// The non-ASCII face like BASE_FACE's ASCII face but with FONT_OBJECT
// (nil: no font).
int face_for_font (struct frame *f, lisp_value font_object, face *base_face);
// FACE_NAME (a face symbol, or t with LFACE_ID a Lisp face id) merged
// over BASE_FACE_ID.
int merge_faces (struct window *w, lisp_value face_name, int lface_id, int base_face_id);
// The attribute hash of a fully specified vector.
uintptr_t lface_hash (const lisp_value attrs[LFACE_VECTOR_SIZE]);
// Set the font attributes of LFACE from FONT (a font object opened on F):
// all of them when FORCE_P, else only those unspecified; `:font' always.
bool set_lface_from_font (struct frame *f, lisp_value lface, lisp_value font, bool force_p);
// The bitmap id of the stipple SPEC (nil: 0), loaded on F's display; a
// bitmap that cannot be loaded is logged and gives 0.
intptr_t load_pixmap (struct frame *f, lisp_value spec);
// Create the drawing context of FACE (GUI frames).
void prepare_face_for_display (struct frame *f, face *fc);

void free_realized_faces (struct face_cache *c);
// Free the realized faces of FRAME, or of every frame when nil.
void free_all_realized_faces (lisp_value frame);
// After a face definition changed, free what was realized from the old
// one: on every frame, or on F alone when only F's changed.
void free_changed_realized_faces (struct frame *f);
// Free F's cache itself; the frame-deletion hooks call this.
void free_frame_faces (struct frame *f);
void recompute_basic_faces (struct frame *f);
void clear_face_cache (bool clear_fonts_p);
// Bring F's default face in step with the frame parameter PARAM (a
// colour, the font, or a cursor/border/mouse colour) just set.
void update_face_from_frame_parameter (struct frame *f, lisp_value param, lisp_value new_value);

// ---- Colours of realized faces (xfaces_color.cpp) ----

// Load COLOR (a string) for slot IDX of FC (underline, foreground,
// background, overline, strike-through or box) into OUT; a colour that
// fails is logged and replaced by the frame's, with FC's defaulted flag
// for the slot set.  The pixel.
unsigned long load_color2 (struct frame *f, face *fc, lisp_value color, int idx,
                           color_value *out);
// Store the text-terminal colour index of COLOR into FC's underline (7),
// foreground (9) or background (10) field.
void map_tty_color (struct frame *f, face *fc, lisp_value color, int idx);

// ---- Faces at positions (xfaces_at.cpp) ----

// The face of the buffer text at POS in W (the current buffer), merged
// over BASE_FACE_ID (-1: the window's default face); *ENDPTR receives where
// it may change next (not beyond LIMIT).
int face_at_buffer_position (struct window *w, ptrdiff_t pos, ptrdiff_t *endptr, ptrdiff_t limit,
                             bool mouse, int base_face_id, int attr_filter);
// The face of the `face' property at POS for overlay-string text.
int face_for_overlay_string (struct window *w, ptrdiff_t pos, ptrdiff_t *endptr, ptrdiff_t limit,
                             bool mouse, lisp_value overlay, int attr_filter);
// The face of STRING at POS; *ENDPTR the next change, -1 when none.
int face_at_string_position (struct window *w, lisp_value string, ptrdiff_t pos, ptrdiff_t bufpos,
                             ptrdiff_t *endptr, int base_face_id, bool mouse, int attr_filter);
// The face of character C with the face property PROP on F.
int compute_char_face (struct frame *f, int c, lisp_value prop);
