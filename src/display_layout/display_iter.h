// The display iterator: the one cursor with which the display engine walks
// buffer text, Lisp strings and native strings for display.  It knows
// where it is, where the property handlers must run next, what the next
// display element is and which face it has.
#pragma once

#include <cstddef>
#include <cstdint>

#include "display_layout/bidi.h"
#include "display_layout/glyph.h"
#include "faces_fonts/composite.h"
#include "faces_fonts/face.h"
#include "lisp_objects/lisp.h"
#include "redisplay_output/redisplay.h"

struct window;
struct frame;
struct glyph_row;

// ---- Where elements come from, and what they are ----

// Indexes the table of element fetchers.
enum it_method : int
{
  GET_FROM_BUFFER = 0,
  GET_FROM_DISPLAY_VECTOR = 1,
  GET_FROM_STRING = 2,
  GET_FROM_C_STRING = 3,
  GET_FROM_IMAGE = 4,
  GET_FROM_STRETCH = 5,
  GET_FROM_XWIDGET = 6,
  NUM_IT_METHODS = 7,
};

enum display_element_type : int
{
  IT_CHARACTER = 0,
  IT_COMPOSITION = 1,
  IT_GLYPHLESS = 2,
  IT_IMAGE = 3,
  IT_STRETCH = 4,
  IT_EOB = 5,
  IT_TRUNCATION = 6,
  IT_CONTINUATION = 7,
  IT_XWIDGET = 8,
};

// How a glyphless character is shown.
enum glyphless_display_method : int
{
  GLYPHLESS_DISPLAY_THIN_SPACE = 0,
  GLYPHLESS_DISPLAY_EMPTY_BOX = 1,
  GLYPHLESS_DISPLAY_ACRONYM = 2,
  GLYPHLESS_DISPLAY_HEX_CODE = 3,
};

// What a property handler tells handle_stop.
enum prop_handled : int
{
  HANDLED_NORMALLY = 0,
  HANDLED_RECOMPUTE_PROPS = 1,
  HANDLED_OVERLAY_STRING_CONSUMED = 2,
  HANDLED_RETURN = 3,
};

enum line_wrap_method : int
{
  TRUNCATE = 0,
  WORD_WRAP = 1,
  WINDOW_WRAP = 2,
};

// Glyph codes of display vectors: a character in the low 22 bits and a
// Lisp face id in the next 20 (MAX_FACE_ID).
constexpr int CHARACTERBITS = 22;
constexpr int DISPLAY_TABLE_EXTRA_SLOTS = 6;
// Display-table extra slots.
enum : int
{
  DISP_TRUNC_SLOT = 0,
  DISP_CONTINUE_SLOT = 1,
  DISP_ESCAPE_SLOT = 2,
  DISP_CTRL_SLOT = 3,
  DISP_INVIS_SLOT = 4,
};

// Property changes are looked for at most this far ahead in buffer text.
constexpr ptrdiff_t TEXT_PROP_DISTANCE_LIMIT = 100;
// The save stack's depth.
constexpr int IT_STACK_SIZE = 5;


// A display vector: glyph codes from a Lisp vector, or from the
// iterator's own control glyphs (VECTOR nil).  An index, not a pointer,
// so that a copy of the iterator reads its own control glyphs.
struct display_vector
{
  lisp_value vector;    // nil: the control glyphs
  int len;              // 0: no display vector
};

struct iterator_stack_entry
{
  lisp_value string;
  ptrdiff_t string_nchars;
  ptrdiff_t end_charpos;
  ptrdiff_t stop_charpos;
  ptrdiff_t prev_stop;
  ptrdiff_t base_level_stop;
  composition_iterator cmp_it;
  int face_id;
  lisp_value object;                 // methods 4, 5, 6 only
  lisp_value slice[4];               // method 4 only
  ptrdiff_t image_id;
  text_pos position;
  display_pos current;
  lisp_value from_overlay;
  int area;
  int method;
  int paragraph_embedding;
  bool multibyte_p : 1;
  bool string_from_display_prop_p : 1;
  bool string_from_prefix_prop_p : 1;
  bool ellipsis_p : 1;               // pending ellipsis
  bool avoid_cursor_p : 1;
  bool bidi_p : 1;
  bool from_disp_prop_p : 1;
  int line_wrap;
  int voffset;
  lisp_value space_width;
  lisp_value font_height;
};

struct display_iterator
{
  lisp_value window;
  struct window *w;
  struct frame *f;
  int method;
  ptrdiff_t stop_charpos;
  ptrdiff_t prev_stop;          // 0: none
  ptrdiff_t base_level_stop;    // 0: not known
  ptrdiff_t end_charpos;
  ptrdiff_t medium_narrowing_begv, medium_narrowing_zv;
  ptrdiff_t large_narrowing_begv, large_narrowing_zv;
  const unsigned char *s;       // the plain string, or null
  ptrdiff_t string_nchars;

  // Flags A.
  bool multibyte_p : 1;
  bool tab_line_p : 1;
  bool header_line_p : 1;
  bool string_from_display_prop_p : 1;
  bool string_from_prefix_prop_p : 1;
  bool from_disp_prop_p : 1;
  bool ellipsis_p : 1;
  bool avoid_cursor_p : 1;

  lisp_value dp;                // the display table, or nil
  display_vector dpvec;
  int dpvec_char_len;           // bytes replaced; < 0: the rest of the line is hidden
  int dpvec_face_id;            // -1: each glyph's own face
  int saved_face_id;
  lisp_value ctl_chars[16];

  display_pos start;
  display_pos current;
  ptrdiff_t n_overlay_strings;
  ptrdiff_t overlay_strings_charpos;   // -1: none
  lisp_value overlay_strings[16];
  lisp_value string_overlays[16];
  lisp_value string;            // a string when one is iterated
  lisp_value from_overlay;

  iterator_stack_entry stack[IT_STACK_SIZE];
  int sp;

  ptrdiff_t selective;          // -1 CR hides, n > 0 indentation hides, 0 off
  int what;                     // a display_element_type
  int face_id;

  // Flags B.
  bool selective_display_ellipsis_p : 1;
  bool ctl_arrow_p : 1;
  bool face_box_p : 1;
  bool start_of_box_run_p : 1;
  bool end_of_box_run_p : 1;
  bool overlay_strings_at_end_processed_p : 1;
  bool ignore_overlay_strings_at_pos_p : 1;
  bool glyph_not_available_p : 1;
  bool starts_in_middle_of_char_p : 1;
  bool face_before_selective_p : 1;
  bool constrain_row_ascent_descent_p : 1;
  bool line_number_produced_p : 1;
  bool align_visually_p : 1;

  int line_wrap;
  int base_face_id;
  int c, len;
  composition_iterator cmp_it;
  int char_to_display;
  int glyphless_method;
  ptrdiff_t image_id;
  void *xwidget;
  lisp_value slice[4];
  lisp_value space_width;
  int voffset;
  int tab_width;
  lisp_value font_height;
  lisp_value object;
  text_pos position;
  int truncation_pixel_width, continuation_pixel_width;
  int first_visible_x, last_visible_x;
  int last_visible_y;
  int extra_line_spacing, max_extra_line_spacing;
  int override_ascent, override_descent, override_boff;
  struct glyph_row *glyph_row;
  int area;
  int nglyphs, pixel_width, ascent, descent, max_ascent, max_descent;
  int phys_ascent, phys_descent, max_phys_ascent, max_phys_descent;
  int current_x;
  int wrap_prefix_width;
  int continuation_lines_width;
  text_pos eol_pos;
  int current_y, first_vpos, vpos, hpos;
  ptrdiff_t lnum, lnum_bytepos;
  int lnum_width, lnum_pixel_width, pt_lnum, tab_offset;
  int left_user_fringe_bitmap, right_user_fringe_bitmap;
  int left_user_fringe_face_id, right_user_fringe_face_id;
  bool bidi_p;
  bidi_iterator bidi_it;
  int paragraph_embedding;      // 0 from the text, 1 left to right, 2 right to left
  lisp_value min_width_property;
  int min_width_start;
};

// Where IT is in the buffer, and in the current string.
inline ptrdiff_t IT_CHARPOS (const display_iterator &it) { return it.current.pos.charpos; }
inline ptrdiff_t IT_BYTEPOS (const display_iterator &it) { return it.current.pos.bytepos; }
inline ptrdiff_t IT_STRING_CHARPOS (const display_iterator &it) { return it.current.string_pos.charpos; }
inline ptrdiff_t IT_STRING_BYTEPOS (const display_iterator &it) { return it.current.string_pos.bytepos; }

// ---- Set-up and the save stack (display_iter.cpp) ----

// Set IT up for W with base face BASE_FACE_ID; with CHARPOS >= 1 also move
// it there, running the property handlers.
void init_iterator (display_iterator *it, struct window *w, ptrdiff_t charpos, ptrdiff_t bytepos,
                    struct glyph_row *row, int base_face_id);
void push_it (display_iterator *it, const text_pos *position);
void pop_it (display_iterator *it);
void resume_underlying_source (display_iterator *it);
bool hscrolling_current_line_p (struct window *w);

// ---- Reseating (display_iter.cpp) ----

void reseat (display_iterator *it, text_pos pos, bool force_p);
void reseat_1 (display_iterator *it, text_pos pos, bool set_stop_p);
// Whether strings of plain ASCII take the short ways: no reordering, and
// runs of characters laid out at once.  Off only in tests, which compare
// the two ways.
extern bool plain_strings_enabled;
// Iterate S (a plain string) or STRING from CHARPOS; PRECISION > 0 limits
// the characters shown, FIELD_WIDTH pads with spaces; MULTIBYTE -1 keeps
// the iterator's, else 0 or 1.
void reseat_to_string (display_iterator *it, const char *s, lisp_value string, ptrdiff_t charpos,
                       ptrdiff_t precision, ptrdiff_t field_width, int multibyte);
void reseat_at_next_visible_line_start (display_iterator *it, bool on_newline_p);
void reseat_at_previous_visible_line_start (display_iterator *it);
void back_to_previous_visible_line_start (display_iterator *it);
bool forward_to_next_line_start (display_iterator *it, bool *skipped_p, bidi_iterator *bidi_it_prev);
ptrdiff_t get_nearby_bol_pos (ptrdiff_t pos);
ptrdiff_t get_small_narrowing_begv (struct window *w, ptrdiff_t pos);

// ---- Stops and property handlers (display_iter_stop.cpp) ----

void handle_stop (display_iterator *it);
void compute_stop_pos (display_iterator *it);
void handle_stop_backwards (display_iterator *it, ptrdiff_t charpos);
int handle_fontified_prop (display_iterator *it);
int handle_face_prop (display_iterator *it);
int handle_composition_prop (display_iterator *it);
int face_at_pos (const display_iterator *it, int attr_filter);
int face_before_or_after_it_pos (display_iterator *it, bool before_p);
// The byte length of the buffer character whose lead byte is at BYTEPOS.
int next_char_len (ptrdiff_t bytepos);
// The `invisible' handler and display-value lookups (display_iter_props.cpp).
int handle_invisible_prop (display_iterator *it);
lisp_value find_display_property (lisp_value value, lisp_value prop);
// Show the ellipsis in place of LEN bytes of hidden text.
void setup_for_ellipsis (display_iterator *it, int len);

// ---- Elements (display_iter_elements.cpp) ----

bool get_next_display_element (display_iterator *it);
void set_iterator_to_next (display_iterator *it, bool reseat_p);
// At IT's composition stop in buffer text, whether a composition starts
// there; when none does, the composition iterator moves on to its next
// stop.
bool composition_starts_at_stop_p (display_iterator *it);
// Whether IT's element ends its line: a newline, or a carriage return
// under selective display.
inline bool
ends_line_p (const display_iterator *it)
{
  return it->what == IT_CHARACTER && (it->c == '\n' || (it->c == '\r' && it->selective));
}
void get_visually_first_element (display_iterator *it);
bool in_display_vector_p (const display_iterator *it);
lisp_value lookup_glyphless_char_display (int c, display_iterator *it);
int merge_glyphless_glyph_face (display_iterator *it);
// Forget the cached escape-glyph and glyphless faces (realized faces were
// freed).
void forget_escape_and_glyphless_faces (void);
// The glyph code at index I of IT's display vector.
lisp_value dpvec_glyph (const display_iterator *it, int i);

// ---- Special glyphs ----

enum special_glyph_kind : int
{
  SPECIAL_GLYPH_TRUNCATION,
  SPECIAL_GLYPH_CONTINUATION,
};
// Measure one truncation or continuation mark at IT's x: its pixel width
// and glyph count go into IT.
void produce_special_glyphs (display_iterator *it, special_glyph_kind what);

// Glyph codes.
bool glyph_code_valid_p (lisp_value gc);
int glyph_code_char (lisp_value gc);
int glyph_code_face (lisp_value gc);
