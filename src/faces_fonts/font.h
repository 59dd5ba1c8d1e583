// Fonts as Lisp objects: font-specs (what is wanted), font-entities (what a
// driver can open) and font-objects (opened fonts), with their properties,
// style values and names.
#pragma once

#include "lisp_objects/lisp.h"

struct frame;

// The slots of a font vector.  Slots 0 to 11 are the properties a name can
// carry; the property index of `:lang', `:script' and `:otf' goes on past
// them into the extra alist.
enum font_property_index : int
{
  FONT_TYPE_INDEX = 0,
  FONT_FOUNDRY_INDEX,
  FONT_FAMILY_INDEX,
  FONT_ADSTYLE_INDEX,
  FONT_REGISTRY_INDEX,
  FONT_WEIGHT_INDEX,
  FONT_SLANT_INDEX,
  FONT_WIDTH_INDEX,
  FONT_SIZE_INDEX,
  FONT_DPI_INDEX,
  FONT_SPACING_INDEX,
  FONT_AVGWIDTH_INDEX,
  FONT_EXTRA_INDEX,     // alist of the other properties
  FONT_SPEC_MAX,        // 13 slots: a font-spec
  FONT_OBJLIST_INDEX = FONT_SPEC_MAX,
  FONT_ENTITY_MAX,      // 14 slots: a font-entity
  FONT_NAME_INDEX = FONT_ENTITY_MAX,
  FONT_FULLNAME_INDEX,
  FONT_FILE_INDEX,
  FONT_OBJECT_MAX,      // 17 slots: a font-object
};

// Spacing values.
constexpr int FONT_SPACING_PROPORTIONAL = 0;
constexpr int FONT_SPACING_DUAL = 90;
constexpr int FONT_SPACING_MONO = 100;
constexpr int FONT_SPACING_CHARCELL = 110;

struct font_driver;

// The native metrics that follow the 17 Lisp slots of a font-object.
struct font_object_data
{
  int min_width, max_width;
  int pixel_size;
  int height;
  int space_width;
  int average_width;
  int ascent, descent;
  int underline_thickness;
  int underline_position;   // negative when the font gives none
  bool vertical_centering;
  int baseline_offset;
  int relative_compose;
  int default_ascent;
  void *unused;             // a field the font layer never reads
  const font_driver *driver;   // null until the driver opens the font
};

struct font_object
{
  vectorlike_header header;
  lisp_value props[FONT_OBJECT_MAX];
  font_object_data data;
};

inline bool FONTP (lisp_value x) { return PSEUDOVECTORP (x, PVEC_FONT); }
inline bool FONT_SPEC_P (lisp_value x) { return FONTP (x) && ASIZE (x) == FONT_SPEC_MAX; }
inline bool FONT_ENTITY_P (lisp_value x) { return FONTP (x) && ASIZE (x) == FONT_ENTITY_MAX; }
inline bool FONT_OBJECT_P (lisp_value x) { return FONTP (x) && ASIZE (x) == FONT_OBJECT_MAX; }
inline font_object *XFONT_OBJECT (lisp_value x)
{
  return XPSEUDO<font_object, PVEC_FONT> (x);
}
inline void CHECK_FONT (lisp_value x) { CHECK_TYPE (FONTP (x), Qfont, x); }
inline void CHECK_FONT_SPEC (lisp_value x) { CHECK_TYPE (FONT_SPEC_P (x), Qfont_spec, x); }

// ---- Style values ----
//
// Weight, slant and width are one fixnum: (numeric << 8) | (row << 4) |
// name, the row of the property's style table and the synonym in that row
// that was used.  Two values are the same style when their numeric parts
// are equal.

inline int font_style_numeric (lisp_value style) { return int (XFIXNUM (style) >> 8); }
inline int font_style_row (lisp_value style) { return int ((XFIXNUM (style) >> 4) & 0xF); }
inline int font_style_name_index (lisp_value style) { return int (XFIXNUM (style) & 0xF); }

// The style tables in use: a vector of the weight, slant and width tables,
// each a vector of rows [NUMERIC NAME...].  Tables only grow.
extern lisp_value font_style_table;

// The style value of VALUE (a name or a number) for property PROP (5, 6 or
// 7), or -1.  With EXTEND, an unknown name gets a row of its own and a
// number the nearest row.
int font_style_to_value (int prop, lisp_value value, bool extend);
// The name of FONT's style PROP (5, 6 or 7), or nil: the row's canonical
// name with FOR_FACE, else the synonym the value was given with.
lisp_value font_style_symbolic (lisp_value font, int prop, bool for_face);

// ---- Properties ----

// The interned form of LEN bytes at STR: nil for "*", a fixnum for digits
// unless FORCE_SYMBOL, else a symbol.  Signals `overflow-error' for digits
// beyond the fixnum range.
lisp_value font_intern_prop (const char *str, ptrdiff_t len, bool force_symbol);
// The property index of KEY (0 to 14), or -1.
int get_font_prop_index (lisp_value key);
// VALUE checked for property IDX (or KEY when non-nil); signals "invalid
// font property" when it is not a valid value.
lisp_value font_prop_validate (int idx, lisp_value key, lisp_value value);
// Set, add or (VALUE unbound) remove FONT's extra property KEY.
lisp_value font_put_extra (lisp_value font, lisp_value key, lisp_value value);

// ---- Making fonts ----

lisp_value font_make_spec (void);
lisp_value font_make_entity (void);
// A font-object of SIZE words after the header; with ENTITY, slots 1 to 12
// are copied from it.
lisp_value font_make_object (int size, lisp_value entity, int pixel_size);
// The same, named from ENTITY and typed TYPE, as a driver opens a font.
lisp_value font_build_object (int size, lisp_value type, lisp_value entity, double pixel_size);
lisp_value copy_font_spec (lisp_value font);
lisp_value merge_font_spec (lisp_value from, lisp_value to);

// The face attribute vector's slot of its `:font' attribute.
constexpr int lface_font_slot = 15;
// Clear property PROP of the font in face attributes ATTRS, with the
// properties that depend on it; the old font vector is never changed.
void font_clear_prop (lisp_value *attrs, int prop);

// The vertical resolution, dots per inch, of frame F for font sizes.
double font_frame_resolution (lisp_value frame);

// ---- A GUI display's share ----
//
// What the font layer keeps per GUI display.  A GUI back end's display
// record derives from it, and its terminal's `display' points at this
// base.
struct font_display_info
{
  double resx = 72.27, resy = 72.27;   // dots per inch
  int n_fonts = 0;                      // font-objects open on the display
  // Over the fonts opened on the display; 0 before the first.
  int smallest_char_width = 0, smallest_font_height = 0;
  // (nil . ENTRIES), the drivers' cache of what they listed and matched.
  // Made and kept from the collector by font_display_start.
  lisp_value font_cache = Qnil;
};

// Give DISPLAY an empty font cache, which the collector keeps while the
// display lives; font_display_end lets it go.
void font_display_start (font_display_info *display);
void font_display_end (font_display_info *display);

// ---- Services of the drivers for frames ----

// Turn F's font drivers on and off and reorder them: NEW_DRIVERS is a
// list of types, t (the defaults) or nil (all off).  The types now on, in
// order.
lisp_value font_update_drivers (struct frame *f, lisp_value new_drivers);
// Forget F's drivers, once they are all off.
void free_font_driver_list (struct frame *f);
// NAME opened on F, or nil.
lisp_value font_open_by_name (struct frame *f, lisp_value name);
// Whether FONT has every property that the font pattern WANTED names.
bool font_match_p (lisp_value wanted, lisp_value font);

// Begin the font log afresh from the environment; at every start.
void init_font (void);

// ---- Names ----

int font_parse_xlfd (const char *name, ptrdiff_t len, lisp_value font);
// Write FONT's XLFD name into BUF of SIZE bytes; its length, or -1 when it
// does not fit.
ptrdiff_t font_unparse_xlfd (lisp_value font, int pixel_size, char *buf, ptrdiff_t size);
// The same without a length limit; xmalloc'd, the caller frees it.
char *font_dynamic_unparse_xlfd (lisp_value font, int pixel_size);
int font_parse_name (const char *name, ptrdiff_t len, lisp_value font);
// A new font-spec parsed from NAME with `:name' and `:user-spec' set, or nil.
lisp_value font_spec_from_name (lisp_value name);
lisp_value font_get_name (lisp_value font_object);
int font_parse_family_registry (lisp_value family, lisp_value registry, lisp_value spec);
lisp_value find_font_encoding (lisp_value name);
struct charset;
int font_registry_charsets (lisp_value registry, struct charset **encoding,
                            struct charset **repertory);
// Register font-xlfd-name and the names' state (from syms_of_font).
void register_font_name_primitives (void);
// Signal an error whose message is FORMAT (one %s) formatted with ARG.
[[noreturn]] void signal_formatted_error (const char *format, lisp_value arg);
// The family-size-properties name of ENTITY at PIXEL_SIZE into BUF.
int font_unparse_fcname (lisp_value entity, int pixel_size, char *buf, int size);
