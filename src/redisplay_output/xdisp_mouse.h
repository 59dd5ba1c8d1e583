// The pointer over a frame: the stretch shown in its `mouse-face', the
// help text under the pointer, and the hot spots of image maps.
#pragma once

#include "frames_windows/window_coords.h"
#include "redisplay_output/mouse_highlight.h"
#include "redisplay_output/pointer_shape.h"
#include "redisplay_output/redisplay_interface.h"

struct glyph_row;


// The help under the pointer as the last pointer report found it: the
// text (a string, function or form; nil for none), the window, the
// overlay, string or buffer that supplied it and the position in it (-1).
extern lisp_value help_echo_string, help_echo_window, help_echo_object;
extern ptrdiff_t help_echo_pos;

// F's display's highlight record; null for a frame whose display has none.
mouse_highlight *frame_mouse_highlight (struct frame *f);

// Draw HL's stretch in MODE: the mouse face to show it, normal text to
// take it away.
void show_mouse_face (mouse_highlight *hl, draw_mode mode);
// Take a shown stretch away and forget it; whether one was shown.
bool clear_mouse_face (mouse_highlight *hl);
// The same when the stretch lies in W: W's rows are about to move.
void gui_clear_window_mouse_face (struct window *w);
// Forget, without drawing, a stretch in a window of F.
void cancel_mouse_face (struct frame *f);
// Whether glyph HPOS of row VPOS of W lies in the stretch.
bool coords_in_mouse_face_p (struct window *w, int hpos, int vpos);
// Whether W's cursor lies in the stretch.
bool cursor_in_mouse_face_p (struct window *w);

// Set HL's stretch to the glyphs of W showing buffer positions
// [START_CHARPOS, END_CHARPOS) (with the overlay strings BEFORE and AFTER
// and the string COVER that shows buffer text), its face from MOUSE_CHARPOS,
// and draw it.
void mouse_face_from_buffer_pos (lisp_value window, mouse_highlight *hl, ptrdiff_t mouse_charpos,
                                 ptrdiff_t start_charpos, ptrdiff_t end_charpos,
                                 lisp_value before_string, lisp_value after_string,
                                 lisp_value cover_string);
// Set HL's stretch to the glyphs of W showing [STARTPOS, ENDPOS) of OBJECT.
void mouse_face_from_string_pos (struct window *w, mouse_highlight *hl, lisp_value object,
                                 ptrdiff_t startpos, ptrdiff_t endpos);

// The pointer is at frame pixel X, Y of F: update the highlight and the
// help globals.
void note_mouse_highlight (struct frame *f, int x, int y);
// The part of that work for W's mode, header or tab line or margins; X
// and Y are relative to W.
void note_mode_line_or_margin_highlight (lisp_value window, int x, int y,
                                         window_part_code part);
// Show over F the pointer that POINTER names (a `pointer' property's
// value), or SHAPE when it is nil; nothing on a text frame, during a
// drag, or for the empty shape.
void define_frame_cursor1 (struct frame *f, pointer_shape shape, lisp_value pointer);
// The same as note_mouse_highlight, then a help event when there is help
// under the mouse or was before (with UNCHANGED_HELP_TOO false, only when
// it changed); whether one was made.
bool update_mouse_position (struct frame *f, int x, int y, bool unchanged_help_too = true);

// The buffer position within 1000 of AROUND whose display property or
// overlay shows STRING; 0 when none does.
ptrdiff_t string_buffer_position (lisp_value string, ptrdiff_t around);

// The first hot spot (AREA ID PLIST) of image map MAP containing X, Y;
// nil when none does.
lisp_value find_hot_spot (lisp_value map, int x, int y);
