// What display properties do to the display iterator, and the questions
// about them that code without an iterator asks: whether a `display' value
// replaces its text, where the next replaced stretch starts and ends for
// the bidi engine, the stretches of blank space that `space' values ask
// for, and the before- and after-strings of overlays.
#pragma once

#include <cstddef>

#include "lisp_objects/lisp.h"

struct buffer;
struct display_iterator;
struct bidi_text_source;
struct text_pos;
struct window;

// ---- The `display' handler (display_iter_display.cpp) ----

int handle_display_prop (display_iterator *it);
// Interpret the `display' value VALUE found at *POSITION of OBJECT (from
// OVERLAY, or nil).  With IT, set IT up to show what replaces the text and
// move *POSITION to the end of the replaced text.  Returns 0 when the text
// stays, 1 when it is replaced, 2 when it is replaced by a stretch of
// space in the text area.
int handle_display_spec (display_iterator *it, lisp_value value, lisp_value object,
                         lisp_value overlay, text_pos *position, ptrdiff_t bufpos,
                         bool frame_window_p);
// With bidi, move IT's bidi iterator past the text a display property
// covered, after the replacement was shown.
void iterate_out_of_display_property (display_iterator *it);
// End a `min-width' run open in IT at BUFPOS of OBJECT, and/or start the
// run of WIDTH_SPEC (nil: none).
void display_min_width (display_iterator *it, ptrdiff_t bufpos, lisp_value object,
                        lisp_value width_spec);
// Whether the `display' value PROP (from OVERLAY, or nil for a text
// property) at CHARPOS replaces its text, so that point may not stay in it.
bool display_prop_intangible_p (lisp_value prop, lisp_value overlay, ptrdiff_t charpos,
                                ptrdiff_t bytepos);
// The first string in the `display' value VALUE, or VALUE's tail (a list)
// or VALUE itself (a vector) when it holds none.
lisp_value string_from_display_spec (lisp_value value);
// Whether every character property of buffer B's text is nil: no text
// properties, no overlays, and no default or alias that would give bare
// text one.  Layout asks it before lookups that could only find nothing.
bool buffer_text_bare_p (const buffer *b);
// Where the next stretch replaced by a display property starts at or
// after CHARPOS of STRING (the current buffer when it holds no text), and
// its kind in *DISP_PROP: 0 none (the returned position is where the scan
// stopped), 1 replaced, 2 replaced by space in the text area.
ptrdiff_t compute_display_string_pos (ptrdiff_t charpos, const bidi_text_source *string,
                                      struct window *w, bool frame_window_p, int *disp_prop);
// Where the display property at CHARPOS ends; -1 when there is none.
ptrdiff_t compute_display_string_end (ptrdiff_t charpos, const bidi_text_source *string);

// ---- Stretches (display_iter_stretch.cpp) ----

// Evaluate the size PROP of the pixel-size language for IT, horizontal
// when WIDTH_P, into *RES.  ALIGN_TO, for `:align-to' only, starts at -1
// and receives the position of the first window element named.  False
// when PROP is not a valid size.
bool calc_pixel_width_or_height (double *res, display_iterator *it, lisp_value prop,
                                 bool width_p, int *align_to);
// Measure (and append to IT's row, when it has one) the stretch whose
// (space . PROPS) form is IT's object.
void produce_stretch_glyph (display_iterator *it);

// ---- Overlay strings (display_iter_overlay.cpp) ----

// Collect the overlay strings at CHARPOS (0 or less: IT's position) and
// start delivering the first; false when there is none.
bool get_overlay_strings_1 (display_iterator *it, ptrdiff_t charpos, bool compute_stop_p);
// The same from buffer text: true when a string became current.
bool get_overlay_strings (display_iterator *it, ptrdiff_t charpos);
// Go on to the next overlay string, or back to the text under them.
void next_overlay_string (display_iterator *it);
