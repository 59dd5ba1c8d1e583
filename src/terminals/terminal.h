// Terminals: one output device with its keyboard.  The record carries the
// table of hooks through which the rest of the system reaches a back end;
// every terminal is on terminal_list until it is deleted.
#pragma once

#include "lisp_objects/lisp.h"

struct coding_system;
struct frame;
struct glyph;
struct kboard;
struct mouse_highlight;
struct redisplay_interface;
struct window;
struct color_value;
struct input_event;

// Output type codes: only the initial, text and GUI kinds are ever made;
// the others exist as names that `terminal-live-p' may give.
enum output_method : int
{
  output_initial = 0,
  output_termcap = 1,
  output_x_window = 2,
  output_msdos_raw = 3,
  output_w32 = 4,
  output_ns = 5,
  output_pgtk = 6,
  output_haiku = 7,
  output_android = 8,
};

struct terminal
{
  vectorlike_header header;
  // Lisp slots; the collector marks these four.
  lisp_value param_alist;       // (PARAMETER . VALUE) pairs, newest first
  lisp_value charset_list;      // charset ids the terminal coding can encode
  lisp_value reserved_1, reserved_2;

  // Not Lisp.
  terminal *next;               // on terminal_list
  int id;                       // never reused
  int frame_count;              // frames whose terminal this is
  int type;                     // an output_method
  char *name;                   // owned; null once deleted: the terminal is dead
  struct kboard *kboard;        // holds one of its references
  void *display;                // the back end's display record
  coding_system *terminal_coding;   // owned; encodes output
  coding_system *keyboard_coding;   // owned; decodes keyboard input
  redisplay_interface *rif;     // drawing of a graphical back end
  // The stretch in `mouse-face' of a graphical display, which the display
  // record holds; null on other terminals.
  struct mouse_highlight *mouse_hl;

  // The hooks; null means "not supported".
  void (*cursor_to_hook) (frame *f, int vpos, int hpos);
  void (*raw_cursor_to_hook) (frame *f, int row, int col);
  void (*clear_to_end_hook) (frame *f);
  void (*clear_frame_hook) (frame *f);
  void (*clear_end_of_line_hook) (frame *f, int end);
  // Insert N lines at VPOS (N < 0: delete -N); true when the lines it
  // opened are blank in the terminal's default colours.
  bool (*ins_del_lines_hook) (frame *f, int vpos, int n);
  void (*insert_glyphs_hook) (frame *f, glyph *start, int len);
  void (*write_glyphs_hook) (frame *f, glyph *start, int len);
  void (*delete_glyphs_hook) (frame *f, int n);
  void (*ring_bell_hook) (frame *f);
  void (*pointer_visibility_hook) (frame *f, bool invisible);
  void (*reset_terminal_modes_hook) (terminal *t);
  void (*set_terminal_modes_hook) (terminal *t);
  void (*update_begin_hook) (frame *f);
  void (*update_end_hook) (frame *f);
  void (*set_terminal_window_hook) (frame *f, int size);
  bool (*defined_color_hook) (frame *f, const char *name, color_value *out, bool alloc,
                              bool make_index);
  void (*query_frame_background_color_hook) (frame *f, color_value *out);
  void (*mouse_position_hook) (frame **fp, int insist, lisp_value *bar_window,
                               int *part, lisp_value *x, lisp_value *y, uint64_t *timestamp);
  lisp_value (*get_focus_frame_hook) (frame *f);
  void (*focus_frame_hook) (frame *f, bool no_activate);
  void (*frame_rehighlight_hook) (frame *f);
  void (*frame_raise_lower_hook) (frame *f, bool raise);
  void (*frame_visible_invisible_hook) (frame *f, bool visible);
  void (*fullscreen_hook) (frame *f);
  void (*iconify_frame_hook) (frame *f);
  void (*set_window_size_hook) (frame *f, bool change_gravity, int width, int height);
  void (*set_offset_hook) (frame *f, int xoff, int yoff, int change_gravity);
  void (*set_frame_alpha_hook) (frame *f);
  lisp_value (*new_font_hook) (frame *f, lisp_value font_object, int fontset);
  void (*implicit_set_name_hook) (frame *f, lisp_value arg, lisp_value oldval);
  lisp_value (*menu_show_hook) (frame *f, int x, int y, int menuflags, lisp_value title,
                                const char **error_name);
  void (*activation_event_hook) (frame *f, input_event *event);
  lisp_value (*popup_dialog_hook) (frame *f, lisp_value header, lisp_value contents);
  void (*change_tab_bar_height_hook) (frame *f, int height);
  void (*set_vertical_scroll_bar_hook) (window *w, int portion, int whole, int position);
  void (*set_horizontal_scroll_bar_hook) (window *w, int portion, int whole, int position);
  void (*set_scroll_bar_default_width_hook) (frame *f);
  void (*set_scroll_bar_default_height_hook) (frame *f);
  void (*condemn_scroll_bars_hook) (frame *f);
  void (*redeem_scroll_bar_hook) (window *w);
  void (*judge_scroll_bars_hook) (frame *f);
  int (*read_socket_hook) (terminal *t, input_event *hold_quit);
  void (*frame_up_to_date_hook) (frame *f);
  void (*redisplay_unwind_hook) (frame *f);
  const char *(*get_string_resource_hook) (void *rdb, const char *name, const char *class_name);
  void (*free_pixmap_hook) (frame *f, intptr_t pixmap);
  void (*free_frame_resources_hook) (frame *f);
  void (*delete_terminal_hook) (terminal *t);
  void (*bar_position_hook) (frame *f, int x, int y, bool *menu_bar_p, bool *tool_bar_p);
  bool (*mouse_grab_query_hook) (void *display);
  // Show the frame's tool-bar items in the tool bar of its window.
  void (*update_frame_tool_bar_hook) (frame *f);
  // Rebuild a frame's native menu bar from its items: DEEP fills the
  // submenus too.
  void (*set_frame_menubar_hook) (frame *f, bool deep);
};

inline bool TERMINALP (lisp_value x) { return PSEUDOVECTORP (x, PVEC_TERMINAL); }
inline terminal *XTERMINAL (lisp_value x) { return XPSEUDO<terminal, PVEC_TERMINAL> (x); }
inline lisp_value make_lisp_terminal (terminal *t) { return make_lisp_ptr (t, Lisp_Vectorlike); }
inline bool TERMINAL_LIVE_P (const terminal *t) { return t->name != nullptr; }
// A text terminal: ours, or another console display.
inline bool TERMINAL_TTY_P (const terminal *t)
{
  return t->type == output_termcap || t->type == output_msdos_raw;
}

// Every terminal, newest first; the initial terminal until a real one
// takes over (null afterwards).
extern terminal *terminal_list;
extern terminal *initial_terminal;

// The terminal of the live frame F.
terminal *frame_terminal (const frame *f);

// A new terminal of TYPE at the front of terminal_list with its two coding
// records set up from the default coding variables; name, keyboard,
// display and hooks are the caller's to fill.
terminal *create_terminal (int type, redisplay_interface *rif);
// Kill T: delete its frames, unlink it, free its codings and drop its
// keyboard.  A second call does nothing.
void delete_terminal (terminal *t);
// The unlinking half alone, for a terminal whose opening failed before it
// had a name or frames.
void delete_terminal_internal (terminal *t);
// OBJECT as a live terminal: nil is the selected frame's, a frame stands
// for its own.  Signals `wrong-type-argument' with `terminal-live-p'.
terminal *decode_live_terminal (lisp_value object);
// The same, but null when the live terminal is not a text terminal.
terminal *decode_tty_terminal (lisp_value object);
// The glyph code the terminal shows C with: no terminal reports one.
lisp_value terminal_glyph_code (terminal *t, int c);

// The initial terminal, made once by the initial frame's construction.
terminal *init_initial_terminal (void);

// Ring the bell of frame F: `ring-bell-function' when set, else the
// terminal's own.
void ring_bell (frame *f);

// Each calls the like-named hook of F's terminal when it has one.
void update_begin (frame *f);
void update_end (frame *f);
void set_terminal_window (frame *f, int size);
void cursor_to (frame *f, int vpos, int hpos);
void raw_cursor_to (frame *f, int row, int col);
void clear_to_end (frame *f);
void clear_frame (frame *f);
void clear_end_of_line (frame *f, int end);
void write_glyphs (frame *f, glyph *start, int len);
void insert_glyphs (frame *f, glyph *start, int len);
void delete_glyphs (frame *f, int n);
// Insert N lines at VPOS of F's screen, or delete -N when N < 0, within
// the terminal window.  True when the lines opened (at VPOS on insertion,
// at the window's bottom on deletion) are known to be blank.
bool ins_del_lines (frame *f, int vpos, int n);
