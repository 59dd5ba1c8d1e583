// Text terminals: the display record of a terminal opened on a tty, its
// cursor-motion state, and the operations that open, suspend, resume and
// delete it and write to it.
#pragma once

#include <cstdio>

#include "redisplay_output/mouse_highlight.h"
#include "terminals/terminal.h"

struct termios;

// Cost of a move that the terminal has no capability for.
constexpr int CM_IMPOSSIBLE = 9999;
// Cost assumed for a relative move from an unknown position: absolute
// addressing always wins then.
constexpr int CM_UNKNOWN_POSITION = 100000;

// Where the terminal's cursor is believed to be, the strings that move it
// and what each costs.
struct cm_state
{
  int row, column;              // -1 when unknown
  const char *up, *down, *left, *right;
  const char *home, *cr, *last_line, *tab;
  const char *abs, *vabs;       // "cm" and "cv"
  int cols, rows;
  int tab_width;
  bool auto_wrap, magic_wrap, tabs_ok;
  int cost_up, cost_down, cost_left, cost_right;
  int cost_home, cost_cr, cost_last_line, cost_tab, cost_abs, cost_vabs;
  // Expansions of parameterized capabilities remembered: the same few
  // recur on every screen update.
  struct expansion
  {
    const char *cap;            // null: an empty slot
    bool goto_p;
    int args[4];
    char text[32];
  } expansions[8];
};

// One open text terminal.  Capability strings are owned copies (null when
// the entry lacks them), so a later terminfo load cannot pull them away.
struct tty_display
{
  tty_display *next;            // on tty_list
  char *name;                   // device file
  char *type;                   // terminal type
  FILE *input, *output;         // the same stream; null while suspended
  ptrdiff_t output_buffer_size; // 0: the default
  FILE *termscript;             // a copy of all output, or null
  struct termios *old_tty;      // the device's modes before ours
  bool term_initted;            // the editor's modes were set once
  terminal *term;
  cm_state *Wcm;
  lisp_value top_frame;         // the frame shown, nil at first
  int previous_color_mode;
  mouse_highlight mouse_hl;     // the display's mouse-face stretch

  // Capabilities, by their termcap names.
  const char *TS_ins_line, *TS_ins_multi_lines;          // al AL
  const char *TS_bell;                                // bl
  const char *TS_clr_to_bottom, *TS_clr_line, *TS_clr_frame;  // cd ce cl
  const char *TS_set_scroll_region, *TS_set_scroll_region_1;  // cs cS
  const char *TS_del_char, *TS_del_multi_chars;          // dc DC
  const char *TS_del_line, *TS_del_multi_lines;          // dl DL
  const char *TS_delete_mode, *TS_end_delete_mode;       // dm ed
  const char *TS_end_insert_mode, *TS_insert_mode;       // ei im
  const char *TS_ins_char, *TS_ins_multi_chars, *TS_pad_inserted_char;  // ic IC ip
  const char *TS_end_keypad_mode, *TS_keypad_mode;       // ke ks
  const char *TS_repeat;                              // rp
  const char *TS_end_standout_mode, *TS_standout_mode;   // se so
  const char *TS_fwd_scroll, *TS_rev_scroll;             // sf sr
  const char *TS_end_termcap_modes, *TS_termcap_modes;   // te ti
  const char *TS_visible_bell;                        // vb
  const char *TS_cursor_normal, *TS_cursor_visible, *TS_cursor_invisible;  // ve vs vi
  const char *TS_set_window;                          // wi
  const char *TS_enter_bold_mode, *TS_enter_italic_mode, *TS_enter_dim_mode;  // md ZH mh
  const char *TS_enter_underline_mode, *TS_exit_underline_mode;  // us ue
  const char *TS_enter_strike_through_mode;           // smxx
  const char *TS_exit_attribute_mode;                 // me
  const char *TS_orig_pair, *TS_set_foreground, *TS_set_background;  // op, AF/Sf, AB/Sb
  const char *TS_enter_styled_underline;              // Smulx, or built in for Su
  const char *TS_set_underline_color;
  int no_color_video;           // NC
  int colors;                   // Co, or 16777216 for direct colour
  bool move_in_insert_mode, move_in_standout_mode;  // mi ms
  bool teleray_glitch;          // xt
  int scroll_region_cost;
  bool delete_in_insert_mode, costs_set, insert_mode_on, standout_on;
  // The meta mode (see tty_meta_mode): 1 with km or MT, else 0, until
  // set otherwise.
  int meta_key;
  // The mode a keyboard coding that decodes 8-bit bytes replaced, given
  // back when the coding no longer does; -1 when none was replaced.
  int meta_key_before_coding;
  int specified_window;         // lines line insertion and deletion may touch
  // The scroll region last sent, lines [start, stop); stop 0 when the
  // terminal's region is not known (before the modes are set, after a
  // reset).
  int region_start, region_stop;
  bool cursor_hidden, flow_control, menu_showing, se_is_so_pending;
  // Inside a screen update the cursor is hidden only once output is about
  // to reach the device before the update ends: until then the device
  // sees no cursor but the final one.  HIDE_OWED: glyphs were written
  // meanwhile, which outside an update would have hidden it.
  bool hide_cursor_late, hide_owed;
  bool has_in, line_ins_del_ok, char_ins_del_ok, scroll_region_ok, memory_below_frame;
  // Every owned capability copy, freed with the record.
  char **owned;
  int n_owned, owned_size;
};

// Every open text terminal, newest first.
extern tty_display *tty_list;
// The widest text-terminal frame seen so far.
extern int max_frame_cols;
// Per-count costs of inserting (above the middle) and deleting characters.
extern int *char_ins_del_vector;
// The process-wide defaults of the last terminal opened, for the colour
// modes that return to them.
extern const char *default_orig_pair, *default_set_foreground, *default_set_background;
extern int default_max_colors, default_no_color_video;

// Attributes a face may ask a text terminal for.
enum tty_capability : unsigned
{
  TTY_CAP_INVERSE = 1,
  TTY_CAP_UNDERLINE = 2,
  TTY_CAP_BOLD = 4,
  TTY_CAP_DIM = 8,
  TTY_CAP_ITALIC = 16,
  TTY_CAP_STRIKE_THROUGH = 32,
};

// Whether TTY has every attribute of MASK and may use it with its colours.
bool tty_capable_p (tty_display *tty, unsigned mask);

// The display record of text-terminal frame F.
tty_display *FRAME_TTY (struct frame *f);

// Open a text terminal on device NAME (null: the controlling terminal)
// for TYPE.  A failure signals an error, or with MUST_SUCCEED ends the run.
terminal *init_tty (const char *name, const char *type, bool must_succeed);
void delete_tty (terminal *t);
void tty_free_frame_resources (struct frame *f);
// The type of T's text terminal, null for other terminals.
const char *tty_type_name (lisp_value terminal_or_frame);
// STRING expanded with up to four parameters, newly allocated; null when
// the string cannot be expanded (as if the capability were absent).
char *tparam (const char *string, char *outstring, int len, int arg1, int arg2, int arg3,
              int arg4);
// Record that F's terminal shows F.
void tty_set_top_frame (terminal *t, lisp_value frame);
// The open text terminal on device NAME, or null.
terminal *get_named_terminal (const char *name);
// The open text terminal on the controlling terminal, or null.
terminal *controlling_tty_terminal (void);

// ---- Terminfo (terminfo.cpp) ----
// The string capability NAME of the current entry, or null.
const char *terminfo_string (const char *name);
bool terminfo_flag (const char *name);
// Whether STRING takes only numbers as parameters, as every expansion of
// ours passes.
bool terminfo_int_params_p (const char *string);

// ---- The terminfo library (tinfo_library.cpp) ----
// STRING expanded with four parameters, in the library's storage; null
// when it cannot be expanded.
const char *terminfo_expand (const char *string, int arg1, int arg2, int arg3, int arg4);
// The termcap interface's padding character, and its cursor-up and
// backspace strings cleared (tgoto then moves by absolute addressing).
void set_termcap_pad_char (char pad);
void clear_termcap_motion_strings (void);

// ---- Output and cursor motion (cm.cpp) ----
// Write N BYTES to TTY's output and its termscript: the one way bytes
// reach a text terminal.  Inside an update, hides the cursor first when
// the bytes would make the stream flush part of the update.
void tty_write (tty_display *tty, const char *bytes, size_t n);
// Write C N times, as one sequence.
void tty_write_repeated (tty_display *tty, char c, int n);
// Send capability STR to TTY as tputs would for AFFCNT lines.
void cm_send (tty_display *tty, const char *str, int affcnt);
// CAP expanded with its parameters (through tgoto with GOTO_P, else with
// integer parameters only), or null; good until the next call.
const char *cm_expand (tty_display *tty, const char *cap, bool goto_p, int a1, int a2 = 0,
                       int a3 = 0, int a4 = 0);
int evalcost (int c);
int string_cost (const char *str);
int per_line_cost (const char *str);
void Wcm_clear (tty_display *tty);
int Wcm_init (tty_display *tty);
void cmcostinit (tty_display *tty);
int calccost (tty_display *tty, int srcy, int srcx, int dsty, int dstx, bool doit);
void cmgoto (tty_display *tty, int row, int col);
void cmcheckmagic (tty_display *tty);
// After writing N characters.
void cmplus (tty_display *tty, int n);
void calculate_costs (struct frame *f);

// ---- Output (term_output.cpp) ----
void tty_set_hooks (terminal *t);
void tty_turn_off_insert (tty_display *tty);
void tty_background_highlight (tty_display *tty);
void tty_show_cursor (tty_display *tty);
void tty_hide_cursor (tty_display *tty);
// Before N more bytes go to TTY's output: inside an update, hide the
// cursor when they would make the stream flush part of the update.
void tty_before_output (tty_display *tty, size_t n);
// Encode COUNT glyphs for output in CODING; the bytes' number is left in
// its produced count.  Null when nothing is produced.
unsigned char *encode_terminal_code (glyph *src, int src_len, coding_system *coding);
// Forget the sizes of the encoding buffers (a terminal was opened).
void reset_encode_buffers (void);
void tty_draw_row_with_mouse_face (struct window *w, struct glyph_row *row, int start_hpos,
                                   int end_hpos, int draw);

// ---- Faces (term_faces.cpp) ----
void turn_on_face (struct frame *f, int face_id);
void turn_off_face (struct frame *f, int face_id);
void tty_highlight_if_desired (tty_display *tty);
void set_tty_color_mode (tty_display *tty, struct frame *f);
// Register the colour primitives; syms_of_term calls it first.
void defsubr_term_faces (void);

// ---- Terminal modes (term_modes.cpp) ----
// Put TTY into the editor's modes, or give it its own back.  The input
// half of the driver is declared in term_input.h.
void init_sys_modes (tty_display *tty);
void reset_sys_modes (tty_display *tty);
void init_all_sys_modes (void);
void reset_all_sys_modes (void);
