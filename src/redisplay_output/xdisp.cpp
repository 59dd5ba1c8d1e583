// The display engine's variables and start-up, and the busy cursor.

#include <cmath>

#include "redisplay_output/xdisp.h"
#include "redisplay_output/redisplay.h"
#include "frames_windows/window.h"
#include "lisp_library/hash_table.h"
#include "os_services/atimer.h"
#include "redisplay_output/redisplay_interface.h"
#include "terminals/terminal.h"
#include "command_loop/keyboard.h"

// Defined in xdisp_message.cpp.
void xdisp_register_messages (void);
// Defined in xdisp_mode.cpp.
void xdisp_register_mode_lines (void);
// Defined in xdisp_redisplay.cpp.
void xdisp_register_redisplay (void);
void xdisp_register_bars (void);
// Defined in xdisp_mouse.cpp.
void xdisp_register_mouse (void);

// ---- Start-up ----

int default_invis_vector[3];
bool redisplaying_p;

void
init_xdisp (void)
{
  if (FRAMEP (selected_frame))
    echo_area_window = XFRAME (selected_frame)->minibuffer_window;
  // The default ellipsis for invisible text: three periods.
  for (int &c : default_invis_vector)
    c = '.';
  help_echo_showing_p = false;
}

// ---- The busy cursor ----

static atimer *hourglass_atimer;
bool hourglass_shown_p;

// The delay before the busy cursor shows: `hourglass-delay' when it is a
// positive number, else one second.
static struct timespec
hourglass_delay_time (void)
{
  lisp_value delay = Vhourglass_delay;
  if (FIXNUMP (delay) && XFIXNUM (delay) > 0)
    return { time_t (XFIXNUM (delay)), 0 };
  if (FLOATP (delay) && XFLOAT_DATA (delay) > 0)
    {
      double d = XFLOAT_DATA (delay);
      if (d >= 1e15)
        return { time_t (1e15), 0 };
      double whole = std::floor (d);
      return { time_t (whole), long (std::ceil ((d - whole) * 1e9)) % 1000000000 };
    }
  return { 1, 0 };
}

// Call SLOT of the redisplay interface of every live window-system frame
// that has one, with input blocked.
static void
for_each_window_system_frame (void (*redisplay_interface::*slot) (struct frame *))
{
  block_input ();
  for (lisp_value tail = Vframe_list; CONSP (tail); tail = XCDR (tail))
    {
      struct frame *f = XFRAME (XCAR (tail));
      terminal *t = frame_terminal (f);
      if (t && FRAME_WINDOW_P (f) && t->rif && t->rif->*slot)
        (t->rif->*slot) (f);
    }
  unblock_input ();
}

// Timer callback: show the busy cursor on every window-system frame.
static void
show_hourglass (atimer *)
{
  hourglass_atimer = nullptr;
  if (hourglass_shown_p)
    return;
  for_each_window_system_frame (&redisplay_interface::show_hourglass);
  hourglass_shown_p = true;
}

void
cancel_hourglass (void)
{
  if (hourglass_atimer)
    {
      cancel_atimer (hourglass_atimer);
      hourglass_atimer = nullptr;
    }
  if (!hourglass_shown_p)
    return;
  for_each_window_system_frame (&redisplay_interface::hide_hourglass);
  hourglass_shown_p = false;
}

// Whether some live frame could show the busy cursor.
static bool
any_window_system_frame_p (void)
{
  for (lisp_value tail = Vframe_list; CONSP (tail); tail = XCDR (tail))
    if (FRAME_WINDOW_P (XFRAME (XCAR (tail))))
      return true;
  return false;
}

void
start_hourglass (void)
{
  cancel_hourglass ();
  // Text terminals have no busy cursor, and arming the timer takes system
  // calls at every command: on them alone, the timer would only cost.
  if (!any_window_system_frame_p ())
    return;
  hourglass_atimer = start_atimer (atimer_kind::relative, hourglass_delay_time (), show_hourglass,
                                   nullptr);
}

// ---- Registration ----

void
syms_of_xdisp (void)
{
  xdisp_register_mode_lines ();
  DEFSYM (Qarrow, "arrow");
  DEFSYM (Qoverlay_arrow_position, "overlay-arrow-position");
  DEFSYM (Qinternal_border_width, "internal-border-width");
  DEFSYM (Qignore, "ignore");
  DEFSYM (Qmultiple_frames, "multiple-frames");
  DEFSYM (Qsystem_name, "system-name");
  DEFSYM (Qglyphless_char_display, "glyphless-char-display");
  DEFSYM (Qchar_table_extra_slots, "char-table-extra-slots");
  DEFSYM (Qempty_box, "empty-box");

  xdisp_register_messages ();
  xdisp_register_redisplay ();
  xdisp_register_bars ();
  xdisp_register_mouse ();

  lisp_value title_format
    = list3 (Qmultiple_frames, build_string ("%b"),
             list3 (empty_unibyte_string, build_string ("%b - WYX Tolva at "), Qsystem_name));
  Fput (Qglyphless_char_display, Qchar_table_extra_slots, make_fixnum (1));
  lisp_value glyphless = Fmake_char_table (Qglyphless_char_display, Qnil);
  Fset_char_table_extra_slot (glyphless, make_fixnum (0), Qempty_box);

  DEFVAR_BOOL ("scroll-minibuffer-conservatively", scroll_minibuffer_conservatively,
             doc: /* Non-nil means scroll conservatively in minibuffer windows.  */);
  scroll_minibuffer_conservatively = true;
  DEFVAR_BOOL ("inhibit-message", inhibit_message,
             doc: /* Non-nil means calls to `message' are not displayed.
They are still logged to the *Messages* buffer.  */);
  inhibit_message = false;
  DEFVAR_LISP ("messages-buffer-name", Vmessages_buffer_name,
             doc: /* The name of the buffer where messages are logged.  */);
  Vmessages_buffer_name = build_string ("*Messages*");
  DEFVAR_BOOL ("x-stretch-cursor", x_stretch_cursor,
             doc: /* Non-nil means draw a block cursor as wide as the glyph under it.  */);
  x_stretch_cursor = false;
  DEFVAR_LISP ("show-trailing-whitespace", Vshow_trailing_whitespace,
             doc: /* Non-nil means highlight trailing whitespace.  */);
  Vshow_trailing_whitespace = Qnil;
  DEFVAR_LISP ("mode-line-compact", Vmode_line_compact,
             doc: /* Non-nil means that mode lines should be compact.
The value `long' compacts only lines that do not fit.  */);
  Vmode_line_compact = Qnil;
  DEFVAR_LISP ("nobreak-char-display", Vnobreak_char_display,
             doc: /* Control highlighting of non-ASCII space and hyphen chars.  */);
  Vnobreak_char_display = Qt;
  DEFVAR_BOOL ("nobreak-char-ascii-display", nobreak_char_ascii_display,
             doc: /* Non-nil means display non-ASCII space and hyphen chars as ASCII.  */);
  nobreak_char_ascii_display = false;
  DEFVAR_LISP ("void-text-area-pointer", Vvoid_text_area_pointer,
             doc: /* The pointer shape to show in void text areas.  */);
  Vvoid_text_area_pointer = Qarrow;
  DEFVAR_LISP ("inhibit-redisplay", Vinhibit_redisplay,
             doc: /* Non-nil means don't actually do any redisplay.  */);
  Vinhibit_redisplay = Qnil;
  DEFVAR_LISP ("global-mode-string", Vglobal_mode_string,
             doc: /* String (or mode line construct) included (normally) in the mode line.  */);
  Vglobal_mode_string = Qnil;
  DEFVAR_LISP ("overlay-arrow-position", Voverlay_arrow_position,
             doc: /* Marker for where to display an arrow on top of the buffer text.  */);
  Voverlay_arrow_position = Qnil;
  DEFVAR_LISP ("overlay-arrow-string", Voverlay_arrow_string,
             doc: /* String to display as an arrow in non-graphical frames.  */);
  Voverlay_arrow_string = build_string ("=>");
  DEFVAR_LISP ("overlay-arrow-variable-list", Voverlay_arrow_variable_list,
             doc: /* List of variables (symbols) which hold markers for overlay arrows.  */);
  Voverlay_arrow_variable_list = list1 (Qoverlay_arrow_position);
  DEFVAR_INT ("scroll-step", scroll_step,
            doc: /* The number of lines to try scrolling a window by when point moves out.  */);
  scroll_step = 0;
  DEFVAR_INT ("scroll-conservatively", scroll_conservatively,
            doc: /* Scroll up to this many lines, to bring point back on screen.  */);
  scroll_conservatively = 0;
  DEFVAR_INT ("scroll-margin", scroll_margin,
            doc: /* Number of lines of margin at the top and bottom of a window.  */);
  scroll_margin = 0;
  DEFVAR_LISP ("maximum-scroll-margin", Vmaximum_scroll_margin,
             doc: /* Maximum effective value of `scroll-margin', as a fraction of the window height.  */);
  Vmaximum_scroll_margin = make_float (0.25);
  DEFVAR_LISP ("display-pixels-per-inch", Vdisplay_pixels_per_inch,
             doc: /* Pixels per inch value for non-window system displays.  */);
  Vdisplay_pixels_per_inch = make_float (72.0);
  DEFVAR_LISP ("truncate-partial-width-windows", Vtruncate_partial_width_windows,
             doc: /* Non-nil means truncate lines in windows narrower than the frame.
An integer N truncates in windows narrower than N columns.  */);
  Vtruncate_partial_width_windows = make_fixnum (50);
  DEFVAR_BOOL ("word-wrap-by-category", word_wrap_by_category,
             doc: /* Non-nil means also wrap after characters of a certain category.  */);
  word_wrap_by_category = false;
  DEFVAR_LISP ("line-number-display-limit", Vline_number_display_limit,
             doc: /* Maximum buffer size for which line number should be displayed.  */);
  Vline_number_display_limit = Qnil;
  DEFVAR_INT ("line-number-display-limit-width", line_number_display_limit_width,
            doc: /* Maximum line width (in characters) for line number display.  */);
  line_number_display_limit_width = 200;
  DEFVAR_BOOL ("highlight-nonselected-windows", highlight_nonselected_windows,
             doc: /* Non-nil means highlight active region even in nonselected windows.  */);
  highlight_nonselected_windows = false;
  DEFVAR_BOOL ("multiple-frames", multiple_frames,
             doc: /* Non-nil if more than one frame is visible on this display.  */);
  multiple_frames = false;
  DEFVAR_LISP ("frame-title-format", Vframe_title_format,
             doc: /* Template for displaying the title bar of visible frames.  */);
  Vframe_title_format = title_format;
  DEFVAR_LISP ("icon-title-format", Vicon_title_format,
             doc: /* Template for displaying the title bar of an iconified frame.  */);
  Vicon_title_format = title_format;
  DEFVAR_LISP ("message-log-max", Vmessage_log_max,
             doc: /* Maximum number of lines to keep in the message log buffer.
If nil, disable message logging.  If t, log messages but don't truncate
the buffer when it becomes large.  */);
  Vmessage_log_max = make_fixnum (1000);
  DEFVAR_LISP ("window-scroll-functions", Vwindow_scroll_functions,
             doc: /* List of functions to call before redisplaying a window with scrolling.  */);
  Vwindow_scroll_functions = Qnil;
  DEFVAR_LISP ("mouse-autoselect-window", Vmouse_autoselect_window,
             doc: /* Non-nil means autoselect window with mouse pointer.  */);
  Vmouse_autoselect_window = Qnil;
  DEFVAR_LISP ("auto-resize-tab-bars", Vauto_resize_tab_bars,
             doc: /* Non-nil means automatically resize tab-bars.  */);
  Vauto_resize_tab_bars = Qt;
  DEFVAR_BOOL ("auto-raise-tab-bar-buttons", auto_raise_tab_bar_buttons,
             doc: /* Non-nil means raise tab-bar buttons when the mouse moves over them.  */);
  auto_raise_tab_bar_buttons = true;
  DEFVAR_LISP ("auto-resize-tool-bars", Vauto_resize_tool_bars,
             doc: /* Non-nil means automatically resize tool-bars.  */);
  Vauto_resize_tool_bars = Qt;
  DEFVAR_BOOL ("auto-raise-tool-bar-buttons", auto_raise_tool_bar_buttons,
             doc: /* Non-nil means raise tool-bar buttons when the mouse moves over them.  */);
  auto_raise_tool_bar_buttons = true;
  DEFVAR_LISP ("make-cursor-line-fully-visible", Vmake_cursor_line_fully_visible,
             doc: /* Whether to scroll the window if the cursor line is not fully visible.  */);
  Vmake_cursor_line_fully_visible = Qt;
  DEFVAR_BOOL ("make-window-start-visible", make_window_start_visible,
             doc: /* Whether to ensure the window start is visible.  */);
  make_window_start_visible = false;
  DEFSYM (Qmake_window_start_visible, "make-window-start-visible");
  Fmake_variable_buffer_local (Qmake_window_start_visible);
  DEFVAR_LISP ("tab-bar-border", Vtab_bar_border,
             doc: /* Border below tab-bar in pixels.  */);
  Vtab_bar_border = Qinternal_border_width;
  DEFVAR_LISP ("tab-bar-button-margin", Vtab_bar_button_margin,
             doc: /* Margin around tab-bar buttons in pixels.  */);
  Vtab_bar_button_margin = make_fixnum (1);
  DEFVAR_INT ("tab-bar-button-relief", tab_bar_button_relief,
            doc: /* Relief thickness of tab-bar buttons.  */);
  tab_bar_button_relief = 1;
  DEFVAR_LISP ("tool-bar-border", Vtool_bar_border,
             doc: /* Border below tool-bar in pixels.  */);
  Vtool_bar_border = Qinternal_border_width;
  DEFVAR_LISP ("tool-bar-button-margin", Vtool_bar_button_margin,
             doc: /* Margin around tool-bar buttons in pixels.  */);
  Vtool_bar_button_margin = make_fixnum (4);
  DEFVAR_INT ("tool-bar-button-relief", tool_bar_button_relief,
            doc: /* Relief thickness of tool-bar buttons.  */);
  tool_bar_button_relief = 1;
  DEFVAR_LISP ("tool-bar-style", Vtool_bar_style,
             doc: /* Tool bar style to use: `image', `text', `both', `both-horiz' or `text-image-horiz'.  */);
  Vtool_bar_style = Qnil;
  DEFVAR_INT ("tool-bar-max-label-size", tool_bar_max_label_size,
            doc: /* Maximum number of characters a label can have to be shown.
The tool bar style must also show labels for this to have any effect, see
`tool-bar-style'.  */);
  tool_bar_max_label_size = 14;
  DEFVAR_LISP ("fontification-functions", Vfontification_functions,
             doc: /* List of functions to call to fontify regions of text.  */);
  Vfontification_functions = Qnil;
  DEFSYM (Qfontification_functions, "fontification-functions");
  Fmake_variable_buffer_local (Qfontification_functions);
  DEFVAR_BOOL ("unibyte-display-via-language-environment", unibyte_display_via_language_environment,
             doc: /* Non-nil means display unibyte text according to language environment.  */);
  unibyte_display_via_language_environment = false;
  DEFVAR_LISP ("max-mini-window-height", Vmax_mini_window_height,
             doc: /* Maximum height for resizing mini-windows (the minibuffer and the echo area).
A float is a fraction of the frame height, an integer a number of lines.  */);
  Vmax_mini_window_height = make_float (0.25);
  DEFVAR_LISP ("resize-mini-windows", Vresize_mini_windows,
             doc: /* How to resize mini-windows (the minibuffer and the echo area).
nil: never; `grow-only': only grow; other non-nil: fit exactly.  */);
  Vresize_mini_windows = Qnil;
  DEFVAR_LISP ("blink-cursor-alist", Vblink_cursor_alist,
             doc: /* Alist specifying how to blink the cursor off.  */);
  Vblink_cursor_alist = Qnil;
  DEFVAR_LISP ("auto-hscroll-mode", Vauto_hscroll_mode,
             doc: /* Allow or disallow automatic horizontal scrolling of windows.  */);
  Vauto_hscroll_mode = Qt;
  DEFVAR_INT ("hscroll-margin", hscroll_margin,
            doc: /* How many columns away from the window edge point is allowed to get
before automatic hscrolling will horizontally scroll the window.  */);
  hscroll_margin = 5;
  DEFVAR_LISP ("hscroll-step", Vhscroll_step,
             doc: /* How many columns to scroll the window when point gets too close to the edge.  */);
  Vhscroll_step = make_fixnum (0);
  DEFVAR_BOOL ("message-truncate-lines", message_truncate_lines,
             doc: /* If non-nil, messages are truncated when displaying the echo area.  */);
  message_truncate_lines = false;
  DEFVAR_LISP ("menu-bar-update-hook", Vmenu_bar_update_hook,
             doc: /* Normal hook run to update the menu bar definitions.  */);
  Vmenu_bar_update_hook = Qnil;
  DEFVAR_LISP ("menu-updating-frame", Vmenu_updating_frame,
             doc: /* Frame for which we are updating a menu.  */);
  Vmenu_updating_frame = Qnil;
  DEFVAR_BOOL ("inhibit-menubar-update", inhibit_menubar_update,
             doc: /* Non-nil means don't update menu bars.  Internal use only.  */);
  inhibit_menubar_update = false;
  DEFVAR_LISP ("wrap-prefix", Vwrap_prefix,
             doc: /* Prefix prepended to all continuation lines at display time.  */);
  Vwrap_prefix = Qnil;
  DEFSYM (Qwrap_prefix, "wrap-prefix");
  Fmake_variable_buffer_local (Qwrap_prefix);
  DEFVAR_LISP ("line-prefix", Vline_prefix,
             doc: /* Prefix prepended to all non-continuation lines at display time.  */);
  Vline_prefix = Qnil;
  DEFSYM (Qline_prefix, "line-prefix");
  Fmake_variable_buffer_local (Qline_prefix);
  DEFVAR_LISP ("display-line-numbers", Vdisplay_line_numbers,
             doc: /* Non-nil means display line numbers.
`relative' and `visual' number the lines relative to point's line.  */);
  Vdisplay_line_numbers = Qnil;
  DEFSYM (Qdisplay_line_numbers, "display-line-numbers");
  Fmake_variable_buffer_local (Qdisplay_line_numbers);
  DEFVAR_LISP ("display-line-numbers-width", Vdisplay_line_numbers_width,
             doc: /* Minimum width of space reserved for line number display.  */);
  Vdisplay_line_numbers_width = Qnil;
  DEFSYM (Qdisplay_line_numbers_width, "display-line-numbers-width");
  Fmake_variable_buffer_local (Qdisplay_line_numbers_width);
  DEFVAR_LISP ("display-line-numbers-current-absolute", Vdisplay_line_numbers_current_absolute,
             doc: /* Non-nil means display absolute number of current line.  */);
  Vdisplay_line_numbers_current_absolute = Qt;
  DEFVAR_BOOL ("display-line-numbers-widen", display_line_numbers_widen,
             doc: /* Non-nil means display line numbers disregarding any narrowing.  */);
  display_line_numbers_widen = false;
  DEFSYM (Qdisplay_line_numbers_widen, "display-line-numbers-widen");
  Fmake_variable_buffer_local (Qdisplay_line_numbers_widen);
  DEFVAR_INT ("display-line-numbers-offset", display_line_numbers_offset,
            doc: /* A signed integer added to each absolute line number.  */);
  display_line_numbers_offset = 0;
  DEFSYM (Qdisplay_line_numbers_offset, "display-line-numbers-offset");
  Fmake_variable_buffer_local (Qdisplay_line_numbers_offset);
  DEFVAR_BOOL ("display-fill-column-indicator", display_fill_column_indicator,
             doc: /* Non-nil means display the fill column indicator.  */);
  display_fill_column_indicator = false;
  DEFSYM (Qdisplay_fill_column_indicator, "display-fill-column-indicator");
  Fmake_variable_buffer_local (Qdisplay_fill_column_indicator);
  DEFVAR_LISP ("display-fill-column-indicator-column", Vdisplay_fill_column_indicator_column,
             doc: /* Column for the fill column indicator; t means `fill-column'.  */);
  Vdisplay_fill_column_indicator_column = Qt;
  DEFSYM (Qdisplay_fill_column_indicator_column, "display-fill-column-indicator-column");
  Fmake_variable_buffer_local (Qdisplay_fill_column_indicator_column);
  DEFVAR_LISP ("display-fill-column-indicator-character", Vdisplay_fill_column_indicator_character,
             doc: /* Character to draw the fill column indicator with.  */);
  Vdisplay_fill_column_indicator_character = Qnil;
  DEFSYM (Qdisplay_fill_column_indicator_character, "display-fill-column-indicator-character");
  Fmake_variable_buffer_local (Qdisplay_fill_column_indicator_character);
  DEFVAR_INT ("display-line-numbers-major-tick", display_line_numbers_major_tick,
            doc: /* If an integer N > 0, highlight line number of every Nth line.  */);
  display_line_numbers_major_tick = 0;
  DEFVAR_INT ("display-line-numbers-minor-tick", display_line_numbers_minor_tick,
            doc: /* If an integer N > 0, highlight line number of every Nth line.  */);
  display_line_numbers_minor_tick = 0;
  DEFVAR_BOOL ("inhibit-eval-during-redisplay", inhibit_eval_during_redisplay,
             doc: /* Non-nil means don't eval Lisp during redisplay.  */);
  inhibit_eval_during_redisplay = false;
  DEFVAR_BOOL ("inhibit-free-realized-faces", inhibit_free_realized_faces,
             doc: /* Non-nil means don't free realized faces.  Internal use only.  */);
  inhibit_free_realized_faces = false;
  DEFVAR_BOOL ("inhibit-bidi-mirroring", inhibit_bidi_mirroring,
             doc: /* Non-nil means don't mirror characters even when bidi context requires that.  */);
  inhibit_bidi_mirroring = false;
  DEFVAR_BOOL ("bidi-inhibit-bpa", bidi_inhibit_bpa,
             doc: /* Non-nil means inhibit the Bidirectional Parentheses Algorithm.  */);
  bidi_inhibit_bpa = false;
  DEFVAR_INT ("overline-margin", overline_margin,
            doc: /* Space between overline and text, in pixels.  */);
  overline_margin = 2;
  DEFVAR_INT ("underline-minimum-offset", underline_minimum_offset,
            doc: /* Minimum distance between baseline and underline.  */);
  underline_minimum_offset = 1;
  DEFVAR_BOOL ("display-hourglass", display_hourglass,
             doc: /* Non-nil means show an hourglass pointer, when Tolva is busy.  */);
  display_hourglass = true;
  DEFVAR_LISP ("hourglass-delay", Vhourglass_delay,
             doc: /* Seconds to wait before displaying an hourglass pointer when Tolva is busy.  */);
  Vhourglass_delay = make_fixnum (1);
  DEFVAR_LISP ("pre-redisplay-function", Vpre_redisplay_function,
             doc: /* Function run just before redisplay.
It is called with one argument, which is the set of windows that are to
be redisplayed.  */);
  Vpre_redisplay_function = Qignore;
  DEFVAR_LISP ("glyphless-char-display", Vglyphless_char_display,
             doc: /* Char-table defining glyphless characters.
Each element, if non-nil, should be one of `thin-space', `empty-box',
`hex-code', `acronym', `zero-width' or a string.  */);
  Vglyphless_char_display = glyphless;
  DEFVAR_LISP ("debug-on-message", Vdebug_on_message,
             doc: /* If non-nil, debug if a message matching this regexp is displayed.  */);
  Vdebug_on_message = Qnil;
  DEFVAR_LISP ("set-message-function", Vset_message_function,
             doc: /* If non-nil, function to handle display of echo-area messages.
It is called with one argument, the message.  A string result is shown
instead; nil shows the message; any other value means it was handled.  */);
  Vset_message_function = Qnil;
  DEFVAR_LISP ("clear-message-function", Vclear_message_function,
             doc: /* If non-nil, function to clear echo-area messages.
If it returns `dont-clear-message', the message is not cleared.  */);
  Vclear_message_function = Qnil;
  DEFVAR_LISP ("redisplay--all-windows-cause", Vredisplay__all_windows_cause,
             doc: /* Code of the cause for redisplaying all windows.
Internal use only.  */);
  Vredisplay__all_windows_cause = make_hash_table (&hashtest_eql, 0, Weak_None, false);
  DEFVAR_LISP ("redisplay--mode-lines-cause", Vredisplay__mode_lines_cause,
             doc: /* Code of the cause for redisplaying mode lines.
Internal use only.  */);
  Vredisplay__mode_lines_cause = make_hash_table (&hashtest_eql, 0, Weak_None, false);
  DEFVAR_BOOL ("redisplay--inhibit-bidi", redisplay__inhibit_bidi,
             doc: /* Non-nil means it is not safe to attempt bidi reordering for display.  */);
  redisplay__inhibit_bidi = true;
  DEFVAR_BOOL ("display-raw-bytes-as-hex", display_raw_bytes_as_hex,
             doc: /* Non-nil means display raw bytes in hexadecimal format.  */);
  display_raw_bytes_as_hex = false;
  DEFVAR_BOOL ("mouse-fine-grained-tracking", mouse_fine_grained_tracking,
             doc: /* Non-nil for pixel-wise mouse-movement.  */);
  mouse_fine_grained_tracking = false;
  DEFVAR_BOOL ("tab-bar--dragging-in-progress", tab_bar__dragging_in_progress,
             doc: /* Non-nil when maybe dragging tab bar item.
Internal use only.  */);
  tab_bar__dragging_in_progress = false;
  DEFVAR_BOOL ("redisplay-skip-initial-frame", redisplay_skip_initial_frame,
             doc: /* Non-nil means skip redisplay of the initial frame.  */);
  redisplay_skip_initial_frame = true;
  DEFVAR_BOOL ("redisplay-skip-fontification-on-input", redisplay_skip_fontification_on_input,
             doc: /* Skip `fontification_functions` when there is input pending.  */);
  redisplay_skip_fontification_on_input = false;
  DEFVAR_BOOL ("redisplay-adhoc-scroll-in-resize-mini-windows", redisplay_adhoc_scroll_in_resize_mini_windows,
             doc: /* If nil always use normal scrolling in minibuffer windows.  */);
  redisplay_adhoc_scroll_in_resize_mini_windows = true;
  DEFVAR_BOOL ("composition-break-at-point", composition_break_at_point,
             doc: /* If non-nil, prevent auto-composition of characters around point.  */);
  composition_break_at_point = false;
  DEFVAR_INT ("max-redisplay-ticks", max_redisplay_ticks,
            doc: /* Maximum number of redisplay ticks before aborting redisplay of a window.
Zero means no limit.  */);
  max_redisplay_ticks = 0;
  DEFVAR_LISP ("mode-line-in-non-selected-windows", Vmode_line_in_non_selected_windows,
               doc: /* Non-nil means the mode lines of other windows use the inactive face.  */);
  Vmode_line_in_non_selected_windows = Qt;
}
