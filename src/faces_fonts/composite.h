// Character composition: static compositions (the `composition' text
// property, registered under integer ids) and automatic compositions
// (runs shaped by Lisp into glyph strings, cached under integer ids), and
// the composition iterator that the display iterator drives.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lisp_objects/lisp.h"

struct display_iterator;
struct window;

// ---- Static compositions ----

// How the components of a static composition are placed.  Layout and
// drawing tell only the rule-based kind apart from the others.
enum composition_method : int
{
  COMPOSITION_RELATIVE = 0,             // COMPONENTS nil: the text itself
  COMPOSITION_WITH_ALTCHARS = 2,        // a character or a string
  COMPOSITION_WITH_RULE_ALTCHARS = 3,   // characters alternating with rules
};

// One registered static composition; never freed.
struct composition
{
  int32_t glyph_len;
  // The pixel layout, filled by glyph production for FONT.
  int16_t pixel_width, ascent, descent, lbearing, rbearing;
  int32_t width;                        // in columns
  composition_method method;
  lisp_value key;                       // the components vector
  void *font;                           // null until laid out
  int16_t *offsets;                     // x, y of each glyph
};

extern composition **composition_table;
extern ptrdiff_t n_compositions;

// Where update_compositions looks for compositions a change may have cut.
constexpr int CHECK_HEAD_BORDER = 1;
constexpr int CHECK_TAIL_BORDER = 2;
constexpr int CHECK_BOTH_BORDERS = 3;
constexpr int CHECK_INSIDE = 4;
constexpr int CHECK_ALL = 7;

// Register the composition PROP over NCHARS characters from CHARPOS of
// STRING (nil: the current buffer): its id, or -1 when PROP is no valid
// composition.  Rewrites PROP into its registered form.
ptrdiff_t get_composition_id (ptrdiff_t charpos, ptrdiff_t bytepos, ptrdiff_t nchars,
                              lisp_value prop, lisp_value string);
// The composition property covering POS of OBJECT or, with a LIMIT that
// is not negative and not POS, the nearest one between POS and LIMIT.
bool find_composition (ptrdiff_t pos, ptrdiff_t limit, ptrdiff_t *start, ptrdiff_t *end,
                       lisp_value *prop, lisp_value object);
// Whether PROP is a valid composition of the stretch [START, END).
bool composition_valid_p (ptrdiff_t start, ptrdiff_t end, lisp_value prop);
// After a change of [FROM, TO) of the current buffer: split compositions
// the change cut, run their modification functions, and let automatic
// composition be redone around them.
void update_compositions (ptrdiff_t from, ptrdiff_t to, int check_mask);
// Give every `composition' value of the (START END PLIST) items a cons of
// its own, so that the copy's compositions are distinct from the source's.
void make_composition_value_copy (lisp_value list);
// Put the unregistered composition of COMPONENTS on [START, END) of OBJECT.
void compose_text (ptrdiff_t start, ptrdiff_t end, lisp_value components,
                   lisp_value modification_func, lisp_value object);

// The length and modification function of a composition value.
ptrdiff_t composition_length (lisp_value prop);
// Column width of one component character.
int composition_char_width (int c);

// ---- Glyph strings ----

// The glyph string cached under ID, or nil.
lisp_value composition_gstring_from_id (ptrdiff_t id);
// The cached copy of GSTRING's first LEN glyphs (LEN < 0: all of them).
lisp_value composition_gstring_put_cache (lisp_value gstring, ptrdiff_t len);
lisp_value composition_gstring_lookup_cache (lisp_value header);
bool composition_gstring_p (lisp_value gstring);
// Drop every cached glyph string shaped with FONT_OBJECT (a font cache is
// releasing it).
void composition_gstring_cache_clear_font (lisp_value font_object);
void composition_gstring_adjust_zero_width (lisp_value gstring);

struct font_metrics
{
  int16_t lbearing, rbearing, width, ascent, descent;
};
// Total advance of glyphs [FROM, TO) of GSTRING; fills METRICS when given.
int composition_gstring_width (lisp_value gstring, ptrdiff_t from, ptrdiff_t to,
                               font_metrics *metrics);

// Glyph-string slots: [HEADER ID GLYPH...], HEADER [FONT CHAR...], and a
// glyph [FROM TO CHAR CODE WIDTH LBEARING RBEARING ASCENT DESCENT ADJUSTMENT].
enum : int
{
  LGSTRING_HEADER = 0,
  LGSTRING_ID = 1,
  LGSTRING_GLYPH_BASE = 2,
  LGLYPH_FROM = 0,
  LGLYPH_TO = 1,
  LGLYPH_CHAR = 2,
  LGLYPH_CODE = 3,
  LGLYPH_WIDTH = 4,
  LGLYPH_LBEARING = 5,
  LGLYPH_RBEARING = 6,
  LGLYPH_ASCENT = 7,
  LGLYPH_DESCENT = 8,
  LGLYPH_ADJUSTMENT = 9,
  LGLYPH_SIZE = 10,
};

// Whether C may take part in an automatic composition.
bool char_composable_p (int c);

// ---- The composition iterator ----

struct composition_iterator
{
  ptrdiff_t stop_position;   // where the next composition may start
  ptrdiff_t id;              // static: record id; automatic: gstring id; -1 none
  int trigger_char;          // -1 static, -2 none known, else the rule's character
  ptrdiff_t rule_index;
  ptrdiff_t look_back;
  int glyph_count;
  bool backwards;            // traversed from its end (right-to-left)
  struct display_iterator *display_it;
  ptrdiff_t cluster_pos;
  int cluster_chars, cluster_bytes;
  int first_glyph, end_glyph;
  int cluster_width;
};

// Where the next composition may start from CHARPOS towards ENDPOS.
void composition_compute_stop_pos (composition_iterator *cmp_it, ptrdiff_t charpos,
                                   ptrdiff_t bytepos, ptrdiff_t endpos, lisp_value string,
                                   bool include_static);
// Set up the composition starting at CHARPOS; false when none starts there.
bool composition_reseat_it (composition_iterator *cmp_it, ptrdiff_t charpos, ptrdiff_t bytepos,
                            ptrdiff_t endpos, struct window *w, int level, int face_id,
                            lisp_value string);
// Step to the current grapheme cluster: the character that stands for it.
int composition_update_it (composition_iterator *cmp_it, ptrdiff_t charpos, ptrdiff_t bytepos,
                           lisp_value string);

// An automatic composition covering POS (or, searching backwards, before
// it) of STRING (nil: the current buffer).
bool find_automatic_composition (ptrdiff_t pos, ptrdiff_t limit, ptrdiff_t backlim,
                                 ptrdiff_t *start, ptrdiff_t *end, lisp_value *gstring,
                                 lisp_value string);

// Point NEW_PT after a command that started at LAST_PT, moved out of any
// composed cluster.
ptrdiff_t composition_adjust_point (ptrdiff_t last_pt, ptrdiff_t new_pt);
