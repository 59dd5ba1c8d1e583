// Font drivers (the back ends that find, measure and draw fonts), the
// per-display caches of what they found, and font selection: listing,
// scoring, matching and opening.
#pragma once

#include "faces_fonts/composite.h"
#include "faces_fonts/font.h"

struct frame;
struct face;
struct window;

// The glyph code of no glyph.
constexpr unsigned FONT_INVALID_CODE = 0xFFFFFFFF;

// One back end's table of operations; a null slot is an operation the
// back end lacks.  Static, never freed.
struct font_driver
{
  lisp_value type;        // the symbol stored in slot 0 of its fonts
  bool case_sensitive;    // whether its family and foundry names keep case
  // The display font cache of F: (nil . ENTRIES).
  lisp_value (*get_cache) (struct frame *f);
  lisp_value (*list) (struct frame *f, lisp_value spec);
  lisp_value (*match) (struct frame *f, lisp_value spec);
  lisp_value (*list_family) (struct frame *f);
  void (*free_entity) (lisp_value entity);
  lisp_value (*open_font) (struct frame *f, lisp_value entity, int pixel_size);
  void (*close_font) (font_object *font);
  // 1 FONT (entity or object) has C, 0 it lacks it, -1 cannot tell.
  int (*has_char) (lisp_value font, int c);
  unsigned (*encode_char) (font_object *font, int c);
  void (*text_extents) (font_object *font, const unsigned *codes, int n, font_metrics *metrics);
  // Draw glyphs FROM to TO of a glyph string; a driver used on a frame
  // must have it.
  int (*draw) (void *glyph_string, int from, int to, int x, int y, bool with_background);
  int (*start_for_frame) (struct frame *f);
  void (*end_for_frame) (struct frame *f);
  void (*filter_properties) (lisp_value spec, lisp_value alist);
  bool (*cached_font_ok) (struct frame *f, lisp_value object, lisp_value entity);
  // The OpenType layout FONT offers: (GSUB . GPOS), each
  // ((SCRIPT (LANGSYS FEATURE...)...)...) with nil for the default
  // language system; nil when it has no such tables.
  lisp_value (*otf_capability) (font_object *font);
  // Lay out the characters of GSTRING's leading glyphs in its header's
  // font: the number of glyphs written, 0 when the font cannot shape them
  // all (another font should), nil when GSTRING has too few glyph slots.
  lisp_value (*shape) (lisp_value gstring, lisp_value direction);
  // Fill VARIATIONS[I] with C's glyph under selector I (0-15: U+FE00 up,
  // 16-255: U+E0100 up), 0 for none; answer how many there are.
  int (*get_variation_glyphs) (font_object *font, int c, unsigned variations[256]);
};

// One entry of a list of drivers, in order of preference.
struct font_driver_list
{
  bool on;                // enabled for the frame (never in the global list)
  const font_driver *driver;
  font_driver_list *next;
};

extern font_driver_list *global_font_drivers;
extern int num_font_drivers;

// Register DRIVER on F, or globally with F null.
void register_font_driver (const font_driver *driver, struct frame *f);
// F's driver list (null when none is registered on it).
font_driver_list *frame_font_drivers (struct frame *f);
// Copy the properties of ALIST named in BOOLEAN_NAMES (as t or nil) and
// OTHER_NAMES (as they are) into SPEC; both lists end with a null.
void font_filter_properties (lisp_value spec, lisp_value alist, const char *const boolean_names[],
                             const char *const other_names[]);
void clear_font_cache (struct frame *f);
// What DRIVER's entry in F's display cache holds for KEY, a font-spec
// whose type is DRIVER's, or nil; and adding to it (KEY is copied).
lisp_value font_driver_cache_lookup (struct frame *f, const font_driver *driver, lisp_value key);
void font_driver_cache_push (struct frame *f, const font_driver *driver, lisp_value key,
                             lisp_value value);
// F's display record, or null on a frame that is not a window-system one.
font_display_info *frame_font_display (struct frame *f);
// F's vertical resolution in dots per inch.
double frame_font_resolution_of (struct frame *f);

// ---- Selection ----

int font_pixel_size (struct frame *f, lisp_value spec);
lisp_value font_list_entities (struct frame *f, lisp_value spec);
lisp_value font_matching_entity (struct frame *f, const lisp_value *attrs, lisp_value spec);
unsigned font_score (lisp_value entity, const lisp_value *wanted);
lisp_value font_sort_entities (lisp_value list, lisp_value prefer, struct frame *f, int best_only);
lisp_value font_vconcat_entity_vectors (lisp_value list);
lisp_value font_find_for_lface (struct frame *f, const lisp_value *attrs, lisp_value spec, int c);
lisp_value font_open_for_lface (struct frame *f, lisp_value entity, const lisp_value *attrs,
                                lisp_value spec);
lisp_value font_open_entity (struct frame *f, lisp_value entity, int pixel_size);
lisp_value font_load_for_lface (struct frame *f, lisp_value *attrs, lisp_value spec);
lisp_value font_open_by_spec (struct frame *f, lisp_value spec);
int font_has_char (struct frame *f, lisp_value font, int c);
// The font that shows the text from POS (BYTEPOS, or -1) of STRING (nil:
// the current buffer) in window W with face FC (null: the face there),
// C being the run's first character (-1: unknown).  *LIMIT is cut back to
// the first character that font lacks.  Nil when no font fits.
lisp_value font_range (ptrdiff_t pos, ptrdiff_t bytepos, ptrdiff_t *limit, struct window *w,
                       struct face *fc, lisp_value string, int c);
void font_close_object (struct frame *f, lisp_value object);
// FONT's OpenType layout as its driver describes it; nil when it cannot.
lisp_value font_otf_capability (font_object *font);
// What font queries report as FONT's capability: (opentype . LAYOUT), or
// nil when its driver does not describe OpenType layout.
lisp_value font_capability_entry (font_object *font);
// Reassign the score's field shifts from ORDER, four selection-order
// codes most important first (4 width, 3 slant, 2 weight, other size).
void font_update_sort_order (const int order[4]);

// The fontconfig and FreeType driver, registered globally at start-up.
const font_driver *ftfont_driver (void);
void ftfont_register (void);

// ---- The log ----

void font_add_log (const char *action, lisp_value arg, lisp_value result);
void font_deferred_log (const char *action, lisp_value arg, lisp_value result);

// The alternative names tried for a family or registry: lists whose first
// element is a name and the rest its alternatives.
extern lisp_value Vface_alternative_font_family_alist;
extern lisp_value Vface_alternative_font_registry_alist;
