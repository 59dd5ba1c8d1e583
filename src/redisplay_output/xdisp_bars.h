// The frame's bars: the menu-bar, tab-bar and tool-bar items kept in step
// with the keymaps, the tab bar's rows on a text terminal and clicks on
// them, and the scroll-bar values handed to the terminal.
#pragma once

#include "lisp_objects/lisp.h"

struct frame;
struct window;

// ---- Menu bar, tool bar and scroll bars (xdisp_menu_bar.cpp) ----

// Recompute F's menu-bar items when something they depend on changed.
// HOOKS_RUN says whether the menu hooks ran already in this cycle; the
// result says whether they have run now, so a cycle runs them once.
// SAVE_MATCH_DATA keeps the match data across the hooks.
bool update_menu_bar (struct frame *f, bool save_match_data, bool hooks_run);
// Recompute F's tool-bar items; only frames with a native tool bar of
// the back end's own have any, and a change reaches that tool bar.
void update_tool_bar (struct frame *f, bool save_match_data);
// Hand W's scroll-bar thumb to its terminal: the portion shown, the
// whole and the start, in characters (vertical) or pixels (horizontal).
void set_vertical_scroll_bar (struct window *w);
void set_horizontal_scroll_bar (struct window *w);
// The end of every redisplay of W, even one that found its matrices too
// small: hand over the values of the scroll bars W wants and keep those
// bars from the judgement that ends the frame's cycle.
void update_window_scroll_bars (struct window *w);

// Shared by the bars' item refreshes: whether the items of the frame
// whose selected window is W may have changed (WITH_MODE_LINE: W's mode
// line being due counts too); make W's buffer current with the match data
// kept and the overriding maps set aside; select frame F meanwhile.  The
// last two leave entries for the caller's unbind_to.
bool bar_items_may_have_changed (struct window *w, bool with_mode_line);
void enter_bar_items_context (struct window *w, bool save_match_data);
void select_frame_for_bar_items (struct frame *f);
// Recollect the items of F's selected window with COLLECT into
// *ITEMS_SLOT and their count into *COUNT_SLOT when they may have
// changed; a change marks the window's mode line for update.  Whether
// the items changed.
bool refresh_bar_items (struct frame *f, bool save_match_data,
                        lisp_value (*collect) (lisp_value reuse, int *nitems),
                        lisp_value *items_slot, int *count_slot);

// ---- Tab bar (xdisp_tab_bar.cpp) ----

// Recompute F's tab-bar items when something they depend on changed.
void update_tab_bar (struct frame *f, bool save_match_data);
// Join the item captions into F's desired tab-bar string, each caption
// carrying its slot base as the `menu-item' property.
void build_desired_tab_bar_string (struct frame *f);
// F's desired tab-bar string laid out in its tab-bar window without
// keeping the layout: its height in pixels (PIXELWISE) or in frame lines
// (a partial line counting as one), the rows it takes in *N_ROWS (-1 for
// none) when N_ROWS is not null.
int tab_bar_height (struct frame *f, int *n_rows, bool pixelwise);
// Lay the tab bar of graphical frame F out into its tab-bar window's
// desired matrix; true when the bar must change its size first (the
// frame's redisplay is then to be done again).
bool redisplay_tab_bar (struct frame *f);
// Frame pixel *X, *Y made relative to W.  The tab-bar window lies above
// the frame's internal border, a pseudo window left of nothing.
void frame_to_window_pixel_xy (struct window *w, int *x, int *y);
// The tab-bar item of graphical frame F under frame pixel X, Y: -1 when
// none; else its slot base in *SLOT, whether X, Y is on its close button
// in *CLOSE_P (when not null), and 0 when it is the item pressed last, 1
// otherwise.
int get_tab_bar_item_kbd (struct frame *f, int x, int y, int *slot, bool *close_p);
// The event data of a press (DOWN_P) or release at frame pixel X, Y of
// F's graphical tab bar: (tab-bar CAPTION . 0) on an enabled item, nil on
// a disabled one, (tab-bar) elsewhere.  MODIFIERS are the button's.
lisp_value handle_tab_bar_click (struct frame *f, int x, int y, bool down_p, int modifiers);
// The pointer is at X, Y of F's tab-bar window (window pixels): highlight
// the item there and make its help the help echo.
void note_tab_bar_highlight (struct frame *f, int x, int y);
// Lay a text terminal's tab bar out into the frame's desired matrix, on
// the rows below the menu bar.  W is any window of the frame.
void display_tab_bar (struct window *w);
// Lay a text terminal's menu bar out into the frame's first rows, noting
// each label's column in the frame's menu-bar items.
void display_menu_bar (struct window *w);
// The caption under column X of F's text-terminal tab bar, or nil; its
// item number goes to *ITEM and whether X is on its close button to
// *CLOSE_P.
lisp_value tty_get_tab_bar_item (struct frame *f, int x, int *item, bool *close_p);
// The event data of a press (DOWN_P) or release at column X, row Y of
// F's text-terminal tab bar: (tab-bar CAPTION . 0), or nil when no
// enabled item is there.
lisp_value tty_handle_tab_bar_click (struct frame *f, int x, int y, bool down_p);

// ---- The echo area on screen (xdisp_echo.cpp) ----

// Show the echo area in the selected frame's mini-window; with
// UPDATE_FRAME_P also bring the screen up to date at once.
void echo_area_display (bool update_frame_p);
// After a command: fit the mini-window exactly to the echo-area message,
// and redisplay when that changed its height.
void resize_echo_area_exactly (void);
