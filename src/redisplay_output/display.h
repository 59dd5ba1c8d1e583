// Display primitives and display start-up: the bell, and what every run
// sets up before the first frame is shown.
#pragma once

#include <cstdint>
#include <cstdio>

#include "lisp_objects/lisp.h"

// Ring the bell for an error of the user's; stops a keyboard macro.
void bitch_at_user (void);
// Every run, after the Lisp world is ready: the display variables' per-run
// values; in batch mode the initial frame's faces.
void init_display (void);

struct frame;
struct window;
struct glyph;
struct glyph_row;
struct glyph_matrix;
struct terminal;

// ---- Glyph matrices (display_matrix.cpp) ----

// A glyph holding a space in the default face at no position: padding.
extern glyph space_glyph;
// The frame whose frame matrix the screen update is writing; making its
// rows current is mirrored into its windows' matrices.  Null otherwise.
extern struct frame *frame_matrix_frame;
// The last update finished without pausing.
extern bool display_completed;

// (Re)allocate the matrices of F after a change of its size or windows.
void adjust_frame_glyphs (struct frame *f);
// Free every matrix and pool of F; nothing when it has none.
void free_glyphs (struct frame *f);
// Free both matrices of every leaf window of the tree at W.
void free_window_matrices (struct window *w);
// Free the two matrices of leaf window W alone.
void free_leaf_window_matrices (struct window *w);
// At shutdown: free the glyphs of every frame.
void check_glyph_memory (void);

// Disable every row in use; null is ignored.
void clear_glyph_matrix (glyph_matrix *m);
void clear_glyph_matrix_rows (glyph_matrix *m, int start, int end);
void clear_current_matrices (struct frame *f);
void clear_desired_matrices (struct frame *f);
// Zero every field of ROW but its storage.
void clear_glyph_row (glyph_row *row);
// Make ROW of W an enabled empty row at Y.
void blank_row (struct window *w, glyph_row *row, int y);
// Ready a desired row for layout, its margins in place.
void prepare_desired_row (struct window *w, glyph_row *row, bool mode_line_p);
// Pad ROW's text area with spaces up to UPTO glyphs.
void fill_up_frame_row_with_spaces (glyph_row *row, int upto);

// Rotate rows FIRST .. LAST - 1 of M by BY: negative moves rows up.
void rotate_matrix (glyph_matrix *m, int first, int last, int by);
// Shift the buffer positions of rows START .. END - 1 after a change.
void increment_matrix_positions (glyph_matrix *m, int start, int end, ptrdiff_t delta,
                                 ptrdiff_t delta_bytes);
// Move rows START .. END - 1 of W's matrix M down by DY pixels.
void shift_glyph_matrix (struct window *w, glyph_matrix *m, int start, int end, int dy);
// Make desired row ROW current: the two rows exchange storage.
void make_current (glyph_matrix *desired, glyph_matrix *current, int row);
// Two glyphs look the same on screen.
bool glyph_equal_p (const glyph &a, const glyph &b);
// Two rows would look the same on screen.
bool row_equal_p (glyph_row *a, glyph_row *b, bool mouse_face_p);
// Assign row FROM to TO: storage exchanged, everything else copied.
void assign_row (glyph_row *to, glyph_row *from);
// The leaf window of the tree at W whose lines hold frame row ROW.
struct window *frame_row_to_window (struct window *w, int row);
// Permute NLINES frame rows from UNCHANGED_AT_TOP on after the terminal
// moved them: new row i is old row COPY_FROM[i], kept when RETAINED;
// the windows' current matrices follow.
void mirrored_line_dance (glyph_matrix *m, int unchanged_at_top, int nlines, int *copy_from,
                          char *retained);
// Some leaf window of the tree at W shows a margin.
bool showing_window_margins_p (struct window *w);
// Lay out the sub-matrices of the tree at W from (X, Y) (only measure
// with DIM_ONLY); bit 0 of *CHANGE: matrices made, bit 1: one moved.
struct matrix_dim { int width, height; };
matrix_dim allocate_matrices_for_frame_redisplay (lisp_value window, int x, int y, bool dim_only,
                                                  int *change);

// ---- The screen update (display_update.cpp) ----

struct tty_display;
// The display record of text frame F when it has one, else null.
tty_display *frame_tty_display (struct frame *f);

// Whether F's blanks show a colour of their own (the default face's
// background is not the terminal's): then no cleared cell passes for one.
bool spaces_coloured_p (struct frame *f);
// Bring F's screen up to date; true when it paused for input.
bool update_frame (struct frame *f, bool force_p, bool inhibit_hairy_id_p);
bool update_frame_1 (struct frame *f, bool force_p, bool inhibit_id_p, bool set_cursor_p,
                     bool updating_menu_p);
void update_frame_with_menu (struct frame *f, int row, int col);
void build_frame_matrix_from_window_tree (glyph_matrix *m, struct window *w);
void set_window_update_flags (struct window *w, bool on);
// Clear F's screen and redraw it at the next redisplay.
void redraw_frame (struct frame *f);

// ---- The line insert/delete planner (scroll.cpp) ----

// Move unchanged lines of F with the terminal's line operations when it
// pays; true forces the rest of the update.
bool scrolling (struct frame *f);
// The line hash of frame row ROW of F (0 for a disabled row).
uint32_t line_hash_code (struct frame *f, glyph_row *row);
int line_draw_cost (struct frame *f, glyph_matrix *m, int vpos);
int scrolling_max_lines_saved (int start, int end, const uint32_t *old_hash,
                               const uint32_t *new_hash, const int *cost);
// The four line cost vectors of F from the terminal's capability strings
// (null when missing), with the terminal's own costing of strings.
void do_line_insertion_deletion_costs (struct frame *f, const char *ins_line_string,
                                       const char *multi_ins_string, const char *del_line_string,
                                       const char *multi_del_string, const char *setup_string,
                                       const char *cleanup_string, int coefficient);

// ---- Delayed size changes (display_size.cpp) ----

extern bool delayed_size_change;
void change_frame_size (struct frame *f, int width, int height, bool pretend, bool delay,
                        bool safe);
void do_pending_window_change (bool safe);
bool frame_size_change_delayed (struct frame *f);
void deliver_window_change_signal (int sig);
void handle_window_change_signal (void);
