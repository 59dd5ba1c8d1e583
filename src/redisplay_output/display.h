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
struct glyph_row;
struct glyph_matrix;
struct terminal;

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
// How many rows an update writes between checks for input (`baud-rate').
int preempt_count (void);

// ---- The screen update of graphical frames (display_update_gui.cpp) ----

// Update the windows of graphical frame F that must be updated through
// its redisplay interface; true when it paused for input.
bool update_gui_frame (struct frame *f, bool force_p);
// Update W's rows that changed and make them current; true when it paused.
bool update_window (struct window *w, bool force_p);
// Update W alone (the echo area, a tooltip) when it must be updated.
void update_single_window (struct window *w);
// Bracket the drawing of W's rows.
void gui_update_window_begin (struct window *w);
void gui_update_window_end (struct window *w, bool cursor_on_p, bool mouse_face_overwritten_p);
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
