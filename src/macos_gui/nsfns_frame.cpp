// Frames of the GUI display: `x-create-frame', which makes a frame with
// every default parameter in a window of its own, the table through which
// frame parameters reach this back end, and the setters of that table that
// concern colours, names, borders and the bars.

#include "macos_gui/nsterm.h"
#include "macos_gui/nsmenu.h"

#include <climits>
#include <string>

#include "command_loop/keyboard_kboard.h"
#include "display_layout/glyph_matrix.h"
#include "display_layout/gui_glyphs.h"
#include "faces_fonts/face.h"
#include "faces_fonts/font.h"
#include "faces_fonts/font_driver.h"
#include "frames_windows/frame_parms.h"
#include "frames_windows/window.h"
#include "lisp_eval/thread.h"
#include "lisp_objects/bignum.h"
#include "macos_gui/nsmenu_toolbar.h"
#include "macos_gui/nsterm_draw_glyphs.h"
#include "redisplay_output/redisplay.h"
#include "redisplay_output/xdisp_phys_cursor.h"
#include "terminals/terminal.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

// ---- Colours ----

// Set the colour parameter PARAM of F from ARG into *SLOT; on a name that
// is no colour the old value OLD stays the parameter.
static void
set_color (struct frame *f, lisp_value arg, lisp_value old, lisp_value param, ns_color *slot)
{
  // The name is parsed before *SLOT is written, so a bad one leaves the colour in use untouched.
  std::optional<ns_color> c = ns_lisp_to_color (arg);
  if (!c)
    {
      // The parameter is put back before signalling, because `error' does not return. The setters
      // below rely on that too: their face updates run only after a colour that could be read.
      store_frame_param (make_lisp_ptr (f, Lisp_Vectorlike), param, old);
      error ("Unknown color");
    }
  *slot = *c;
}

// The colour is recorded whether or not there is a view, but faces and redrawing wait for one.
// `x-create-frame' applies this parameter before init_frame_faces, so the first faces already find
// the colour in the output structure.
static void
ns_set_foreground_color (struct frame *f, lisp_value arg, lisp_value old)
{
  ns_output *o = FRAME_NS_OUTPUT (f);
  set_color (f, arg, old, Qforeground_color, &o->foreground_color);
  if (o->view)
    {
      update_face_from_frame_parameter (f, Qforeground_color, arg);
      // A frame that is not visible is not marked for redrawing.
      if (f->visible)
        f->garbaged = f->redisplay = true;
    }
}

// Works like the foreground setter, but two more places hold the old background: the window's own
// background and the pixels already drawn on the frame.
static void
ns_set_background_color (struct frame *f, lisp_value arg, lisp_value old)
{
  ns_output *o = FRAME_NS_OUTPUT (f);
  set_color (f, arg, old, Qbackground_color, &o->background_color);
  if (o->view)
    {
      ns_update_window_background (f);
      update_face_from_frame_parameter (f, Qbackground_color, arg);
      if (f->visible)
        {
          // The clear wipes the old background at once; the garbaged mark makes redisplay draw the
          // text again on the emptied frame.
          f->garbaged = f->redisplay = true;
          ns_clear_frame (f);
        }
    }
}

// The new colour must be in the output structure before the cursor is drawn again. Unlike the two
// setters above, the face is updated even when there is no view.
static void
ns_set_cursor_color (struct frame *f, lisp_value arg, lisp_value old)
{
  ns_output *o = FRAME_NS_OUTPUT (f);
  set_color (f, arg, old, Qcursor_color, &o->cursor_color);
  if (f->visible)
    {
      f->redisplay = true;
      // Turned off and on again: the first call takes away the cursor drawn in the old colour, the
      // second draws it in the new one.
      gui_update_cursor (f, false);
      gui_update_cursor (f, true);
    }
  update_face_from_frame_parameter (f, Qcursor_color, arg);
}

static void
ns_set_cursor_type (struct frame *f, lisp_value arg, lisp_value)
{
  set_frame_cursor_types (f, arg);
  f->redisplay = true;
}

// ---- Names and titles ----

// Give F the name ARG (nil: "Tolva"), shown as the window's title unless
// the frame has a title of its own.
static void
ns_store_name (struct frame *f, lisp_value arg)
{
  if (NILP (arg))
    arg = build_string ("Tolva");
  else
    CHECK_STRING (arg);
  // Comparison is by contents, so a fresh string with the same text ends here and the window's
  // title is not set again.
  if (!NILP (Fstring_equal (arg, f->name)))
    return;
  f->name = arg;
  // The frame keeps its new name in f->name even while a title hides it; ns_set_title goes back to
  // that name when the title becomes nil.
  lisp_value title = get_frame_param (f, Qtitle);
  ns_set_name_internal (f, NILP (title) ? arg : title);
}

// Setter for the `name' parameter. A string pins the name, and ns_implicitly_set_name then leaves
// it alone; nil removes the pin and puts the default name back until an implicit one arrives.
static void
ns_explicitly_set_name (struct frame *f, lisp_value arg, lisp_value)
{
  // Tested before the flag is overwritten: only a frame that gives up an explicit name needs the
  // mode lines looked at again, and the old flag is the only sign of that.
  if (NILP (arg) && f->explicit_name)
    update_mode_lines = 21;
  f->explicit_name = !NILP (arg);
  ns_store_name (f, arg);
}

static void
ns_set_title (struct frame *f, lisp_value arg, lisp_value old)
{
  // This is an identity test, so an equal but distinct string still goes on and sets the title
  // again.
  if (EQ (arg, old))
    return;
  if (!NILP (arg))
    CHECK_STRING (arg);
  update_mode_lines = 22;
  // f->name itself is not changed by a title, so a nil title can fall back to it.
  ns_set_name_internal (f, NILP (arg) ? f->name : arg);
}

void
ns_implicitly_set_name (struct frame *f, lisp_value arg, lisp_value)
{
  // A name given by the user outranks a computed one, so nothing is stored until
  // ns_explicitly_set_name is called with nil.
  if (f->explicit_name)
    return;
  ns_store_name (f, arg);
}

// The icon's name and picture have no place without a dock of icons.
static void
ns_set_icon_name (struct frame *f, lisp_value arg, lisp_value)
{
  if (!NILP (arg))
    CHECK_STRING (arg);
  f->redisplay = true;
}

static void
ns_set_icon_type (struct frame *f, lisp_value arg, lisp_value)
{
  // A symbol is replaced in the parameter by its name, so `foo' is read back as the string "foo".
  // Other values except nil must already be strings.
  if (!NILP (arg) && SYMBOLP (arg))
    store_frame_param (make_lisp_ptr (f, Lisp_Vectorlike), Qicon_type, SYMBOL_NAME (arg));
  else if (!NILP (arg))
    CHECK_STRING (arg);
}

// ---- Borders ----

static void
ns_set_child_frame_border_width (struct frame *f, lisp_value arg, lisp_value)
{
  // nil is kept as -1, which differs from an explicit width of 0; going from one to the other
  // therefore counts as a change.
  int width = -1;
  if (!NILP (arg))
    {
      // Both ends are checked before the cast, so the conversion to int cannot cut off a large
      // fixnum.
      if (!FIXNUMP (arg) || XFIXNUM (arg) < 0 || XFIXNUM (arg) > INT_MAX)
        xsignal2 (Qerror, build_string ("Invalid child frame border width"), arg);
      width = int (XFIXNUM (arg));
    }
  if (width == f->child_frame_border_width)
    return;
  f->child_frame_border_width = width;
  // A window number of 0 means that none has been given out for this frame yet. `x-create-frame'
  // assigns the number before it applies the border parameters, so the size is adjusted during
  // creation as well.
  if (FRAME_NS_OUTPUT (f)->window_number)
    adjust_frame_size (f, -1, -1, 3, false, Qchild_frame_border_width);
  f->garbaged = f->redisplay = true;
}

static void
ns_set_internal_border_width (struct frame *f, lisp_value arg, lisp_value)
{
  int old = frame_internal_border (f);
  // nil is refused here, unlike for the child frame border, since it is not an integer.
  CHECK_INTEGER (arg);
  // A negative width becomes 0, while one above INT_MAX signals an error: -3 gives 0, 5 gives 5.
  int width = NILP (Fnatnump (arg)) ? 0 : int (check_integer_range (arg, 0, INT_MAX));
  if (width == old)
    return;
  // The field is written before the size is adjusted, so that the adjustment works with the new
  // border and not with the old one.
  f->internal_border_width = width;
  if (FRAME_NS_OUTPUT (f)->window_number)
    adjust_frame_size (f, -1, -1, 3, false, Qinternal_border_width);
  f->garbaged = f->redisplay = true;
}

// ---- Bars ----

// A frame whose root window is its mini-window has no bars.
static bool
minibuffer_only_p (struct frame *f)
{
  return EQ (f->root_window, f->minibuffer_window);
}

static int
line_count (lisp_value arg)
{
  // Whatever is not a fixnum from 0 to INT_MAX counts as no lines: nil, -1 and a string all give
  // 0, and none of them signals.
  return FIXNUMP (arg) && XFIXNUM (arg) >= 0 && XFIXNUM (arg) <= INT_MAX ? int (XFIXNUM (arg))
                                                                       : 0;
}

// The menu bar is the window's own widget: no lines of the frame.
static void
ns_set_menu_bar_lines (struct frame *f, lisp_value arg, lisp_value)
{
  if (minibuffer_only_p (f))
    return;
  // Both stay 0 even when the bar is shown, so the frame's own layout reserves no room for it.
  f->menu_bar_lines = 0;
  f->menu_bar_height = 0;
  // Only the difference between none and some matters: 1 and 5 both mean shown. An unchanged state
  // returns before anything is freed or resized.
  bool shown = line_count (arg) > 0;
  if (shown == f->external_menu_bar)
    return;
  f->external_menu_bar = shown;
  if (!shown)
    {
      // The bar is removed first and the window size brought into line afterwards, once the widget
      // no longer takes up height. Without a window there is nothing to resize.
      free_frame_menubar (f);
      if (FRAME_NS_OUTPUT (f) && FRAME_NS_OUTPUT (f)->window)
        ns_sync_window_size (f);
    }
  else
    // The next redisplay makes the bar, if it looks at the items at all.
    note_windows_or_buffers_changed ();
}

// Gives the tab bar HEIGHT pixels and makes all that depends on it follow: the line count, the
// `tab-bar-lines' parameter, the frame's size and its glyph matrices. The old height is saved
// first because the test for a shrinking bar needs it after the field has changed.
void
ns_change_tab_bar_height (struct frame *f, int height)
{
  // Whole lines only, but a bar with any height counts as at least one. With lines of 16 pixels, a
  // height of 40 gives 2 and a height of 10 gives 0, raised to 1. The test also avoids dividing by
  // a line height of 0 before a font is set.
  int lines = f->line_height > 0 ? height / f->line_height : 0;
  if (lines == 0 && height != 0)
    lines = 1;
  int old_height = f->tab_bar_height;
  f->redisplay = true;
  f->tab_bar_height = height;
  f->tab_bar_lines = lines;
  lisp_value frame = make_lisp_ptr (f, Lisp_Vectorlike);
  // The parameter is stored directly, not through its setter, so it reports the count worked out
  // here without calling ns_set_tab_bar_lines again.
  store_frame_param (frame, Qtab_bar_lines, make_fixnum (lines));
  // A bar that goes leaves its pixels behind unless the frame is cleared.
  if (f->native_window && height == 0)
    {
      clear_frame (f);
      clear_current_matrices (f);
    }
  // A lower bar has fewer rows, so what the matrix remembers of the old ones must not be taken for
  // what is on the screen.
  if (height < old_height && WINDOWP (f->tab_bar_window))
    clear_glyph_matrix (XWINDOW (f->tab_bar_window)->current_matrix);
  // The first change keeps the text area's size (the frame grows or
  // shrinks); once the tab bar has been laid out, the frame keeps its size.
  if (!f->tab_bar_resized)
    {
      // Keeping the text size means changing the frame's height, which is possible only where the
      // height is free: with no fullscreen state, or with `fullwidth', which fixes the width
      // alone. Other states take the second call.
      lisp_value fullscreen = get_frame_param (f, Qfullscreen);
      if (NILP (fullscreen) || EQ (fullscreen, Qfullwidth))
        adjust_frame_size (f, f->text_width, f->text_height, 1, false, Qtab_bar_lines);
      else
        adjust_frame_size (f, -1, -1, 4, false, Qtab_bar_lines);
      // Becomes true only if the bar has already been displayed. Until then later changes still
      // count as the first and go through this branch again.
      f->tab_bar_resized = f->tab_bar_redisplayed;
    }
  else
    adjust_frame_size (f, -1, -1, 3, false, Qtab_bar_lines);
  // The matrices follow the size, so they are adjusted after adjust_frame_size has run.
  adjust_frame_glyphs (f);
  f->garbaged = true;
}

static void
ns_set_tab_bar_lines (struct frame *f, lisp_value arg, lisp_value)
{
  if (minibuffer_only_p (f))
    return;
  int lines = line_count (arg);
  // Acts only when the bar appears or goes away. Going from 0 to 3 lines of 16 pixels asks for 48
  // pixels, but going from 1 to 2 does nothing here, so a height that the bar already has is not
  // overridden.
  if ((lines == 0) != (f->tab_bar_height == 0))
    ns_change_tab_bar_height (f, lines * f->line_height);
}

// The tool bar is the window's own widget too, above the frame's lines:
// the window grows or shrinks by it and the frame keeps its size.
static void
ns_set_tool_bar_lines (struct frame *f, lisp_value arg, lisp_value)
{
  if (minibuffer_only_p (f))
    return;
  ns_output *o = FRAME_NS_OUTPUT (f);
  if (line_count (arg) > 0)
    {
      // The flag goes up before the update and, in the other branch, comes down after the widget
      // is freed. Calling with a positive count again just refreshes the bar.
      f->external_tool_bar = true;
      update_frame_tool_bar (f);
    }
  else if (f->external_tool_bar)
    {
      free_frame_tool_bar (f);
      f->external_tool_bar = false;
      // A maximised window keeps its width only; one of full height, nothing.
      if (o->fs_state == 4)
        o->fs_state = 1;
      else if (o->fs_state == 2)
        o->fs_state = 0;
      // The window loses the bar's height.  (A new bar grows the window
      // itself; an unchanged one leaves it alone, or a size given in the
      // same call would be undone.)
      if (o->window)
        ns_sync_window_size (f);
    }
  // As with the menu bar, the count and height are kept at 0 because the widget lies outside the
  // frame's own lines.
  f->tool_bar_lines = 0;
  f->tool_bar_height = 0;
  adjust_frame_size (f, -1, -1, 2, false, Qtool_bar_lines);
}

static void
ns_set_tool_bar_position (struct frame *, lisp_value arg, lisp_value)
{
  if (!EQ (arg, Qtop))
    xsignal2 (Qerror, build_string ("Tool bar position must be `top'"), arg);
}

// Nothing to do: the pointer keeps its colours, the view its buffering.
static void
ns_set_nothing (struct frame *, lisp_value, lisp_value)
{
}

// ---- The window-manager wishes ----

void
ns_set_undecorated (struct frame *f, lisp_value arg, lisp_value old)
{
  // `x-create-frame' does not come through here: it sets f->undecorated itself before the window
  // is made. Later changes reach the live window through the GTK call.
  if (EQ (arg, old))
    return;
  f->undecorated = !NILP (arg);
  if (GtkWidget *w = FRAME_NS_OUTPUT (f)->window)
    gtk_window_set_decorated (GTK_WINDOW (w), !f->undecorated);
}

void
ns_set_parent_frame (struct frame *f, lisp_value arg, lisp_value old)
{
  // Only nil or a frame of this back end is accepted. The old parameter is restored before the
  // error, since nothing after it runs.
  if (!NILP (arg) && (!FRAMEP (arg) || !ns_frame_p (XFRAME (arg))))
    {
      store_frame_param (make_lisp_ptr (f, Lisp_Vectorlike), Qparent_frame, old);
      error ("Invalid specification of `parent-frame'");
    }
  ns_output *o = FRAME_NS_OUTPUT (f);
  if (!o->window)
    return;
  // A null parent makes GTK drop the existing transient relation, which is how nil detaches the
  // frame.
  GtkWindow *parent = NILP (arg) ? nullptr : GTK_WINDOW (FRAME_NS_OUTPUT (XFRAME (arg))->window);
  gtk_window_set_transient_for (GTK_WINDOW (o->window), parent);
  // The stored offsets are applied again once the parent has changed.
  ns_set_offset (f, f->left_pos, f->top_pos, 1);
}

void
ns_set_no_focus_on_map (struct frame *f, lisp_value arg, lisp_value)
{
  // Kept in the output structure even when no window exists. The GTK property has the opposite
  // sense, hence the bare NILP: nil lets the window take focus when it is mapped.
  FRAME_NS_OUTPUT (f)->no_focus_on_map = !NILP (arg);
  if (GtkWidget *w = FRAME_NS_OUTPUT (f)->window)
    gtk_window_set_focus_on_map (GTK_WINDOW (w), NILP (arg));
}

void
ns_set_no_accept_focus (struct frame *f, lisp_value arg, lisp_value)
{
  // Same pattern as above: the wish is recorded first, then passed on inverted if there is a
  // window.
  FRAME_NS_OUTPUT (f)->no_accept_focus = !NILP (arg);
  if (GtkWidget *w = FRAME_NS_OUTPUT (f)->window)
    gtk_window_set_accept_focus (GTK_WINDOW (w), NILP (arg));
}

void
ns_set_z_group (struct frame *f, lisp_value arg, lisp_value)
{
  // Every branch sets GROUP or signals, and a bad value signals before anything is stored, so the
  // old group stays in force.
  int group;
  if (NILP (arg))
    group = 0;
  else if (EQ (arg, Qabove))
    group = 1;
  else if (EQ (arg, Qbelow))
    group = 2;
  else if (EQ (arg, Qabove_suspended))
    group = 3;
  else
    error ("Invalid z-group specification");
  ns_output *o = FRAME_NS_OUTPUT (f);
  o->z_group = group;
  if (o->window)
    {
      // Both hints are set each time, so moving between groups clears the one that no longer
      // applies; nil clears both. `above-suspended' is treated like `above' here and differs only
      // in the stored number.
      gtk_window_set_keep_above (GTK_WINDOW (o->window), group == 1 || group == 3);
      gtk_window_set_keep_below (GTK_WINDOW (o->window), group == 2);
    }
}

void
ns_set_appearance (struct frame *f, lisp_value arg, lisp_value)
{
  ns_output *o = FRAME_NS_OUTPUT (f);
  // 2 is dark, 1 is light and 0 is anything else, nil included. With 0 the toolkit's theme setting
  // is left as it stands. `x-create-frame' uses the same coding.
  o->appearance = EQ (arg, Qdark) ? 2 : EQ (arg, Qlight) ? 1 : 0;
  // A dark appearance asks the toolkit for its dark theme.
  if (o->window && o->appearance)
    {
      GValue dark = G_VALUE_INIT;
      g_value_init (&dark, G_TYPE_BOOLEAN);
      g_value_set_boolean (&dark, o->appearance == 2);
      // The property belongs to the GtkSettings object, which windows on the same screen share, so
      // this choice reaches beyond the one frame.
      g_object_set_property (G_OBJECT (gtk_widget_get_settings (o->window)),
                             "gtk-application-prefer-dark-theme", &dark);
      g_value_unset (&dark);
    }
}

void
ns_set_transparent_titlebar (struct frame *f, lisp_value arg, lisp_value)
{
  // Only recorded here; no call is made on the window.
  FRAME_NS_OUTPUT (f)->transparent_titlebar = !NILP (arg);
}

// ---- The table ----

frame_parm_handler ns_frame_parm_handlers[FRAME_PARMS_COUNT] = {
  gui_set_autoraise,
  gui_set_autolower,
  ns_set_background_color,
  nullptr,                      // border-color
  nullptr,                      // border-width
  ns_set_cursor_color,
  ns_set_cursor_type,
  gui_set_font,
  ns_set_foreground_color,
  ns_set_icon_name,
  ns_set_icon_type,
  ns_set_child_frame_border_width,
  ns_set_internal_border_width,
  gui_set_right_divider_width,
  gui_set_bottom_divider_width,
  ns_set_menu_bar_lines,
  ns_set_nothing,               // mouse-color
  ns_explicitly_set_name,
  gui_set_scroll_bar_width,
  gui_set_scroll_bar_height,
  ns_set_title,
  gui_set_unsplittable,
  gui_set_vertical_scroll_bars,
  gui_set_horizontal_scroll_bars,
  gui_set_visibility,
  ns_set_tab_bar_lines,
  ns_set_tool_bar_lines,
  nullptr,                      // scroll-bar-foreground
  nullptr,                      // scroll-bar-background
  gui_set_screen_gamma,
  gui_set_line_spacing,
  gui_set_left_fringe,
  gui_set_right_fringe,
  nullptr,                      // wait-for-wm
  gui_set_fullscreen,
  gui_set_font_backend,
  gui_set_alpha,
  nullptr,                      // sticky
  ns_set_tool_bar_position,
  ns_set_nothing,               // inhibit-double-buffering
  ns_set_undecorated,
  ns_set_parent_frame,
  nullptr,                      // skip-taskbar
  ns_set_no_focus_on_map,
  ns_set_no_accept_focus,
  ns_set_z_group,
  nullptr,                      // override-redirect
  gui_set_no_special_glyphs,
  gui_set_alpha_background,
  nullptr,                      // use-frame-synchronization
  ns_set_appearance,
  ns_set_transparent_titlebar,
};

// ---- The default font ----

// The user's fixed-pitch font as a font name: the desktop's setting
// ("Family Size") when its schema is installed, else Monospace 10.
static std::string
user_fixed_pitch_font (void)
{
  std::string pango = "Monospace 10";
  // The default source can be null, in which case the lookup is skipped and the fallback name is
  // used.
  GSettingsSchemaSource *source = g_settings_schema_source_get_default ();
  const char *schema_id = "org.gnome.desktop.interface";
  if (GSettingsSchema *schema
      = source ? g_settings_schema_source_lookup (source, schema_id, TRUE) : nullptr)
    {
      // The schema and the key are both checked first because GSettings aborts the program, with
      // no error to catch, when asked for one that is not installed.
      if (g_settings_schema_has_key (schema, "monospace-font-name"))
        {
          GSettings *settings = g_settings_new (schema_id);
          gchar *name = g_settings_get_string (settings, "monospace-font-name");
          // An empty setting keeps the fallback. The text is copied into the std::string, so the
          // GLib buffer can be freed right after.
          if (name && *name)
            pango = name;
          g_free (name);
          g_object_unref (settings);
        }
      g_settings_schema_unref (schema);
    }
  // "Family Size" names the same font as "Family-Size".
  size_t space = pango.rfind (' ');
  // Only a last word made of digits and dots is a size: "DejaVu Sans Mono 11" becomes "DejaVu Sans
  // Mono-11", while "Monospace Bold" and a name ending in a space stay as they are. Spaces inside
  // the family name are kept.
  if (space != std::string::npos && space + 1 < pango.size ()
      && pango.find_first_not_of ("0123456789.", space + 1) == std::string::npos)
    pango[space] = '-';
  return pango;
}

void
ns_default_font_parameter (struct frame *f, lisp_value params)
{
  // A font that was asked for is looked up first, so the desktop's settings are read only when
  // there is none.
  lisp_value font = gui_frame_get_and_record_arg (f, params, Qfont, nullptr, nullptr,
                                                  RES_TYPE_STRING);
  if (BASE_EQ (font, Qunbound) || NILP (font))
    font = build_string (user_fixed_pitch_font ().c_str ());
  gui_default_parameter (f, params, Qfont, font, "font", "Font", RES_TYPE_STRING);
}

// ---- Creation ----

// The window numbers handed out so far.
static int window_number_counter;

// The font driver of GUI frames: the fontconfig one, drawing as the GUI does.
static font_driver ns_font_driver;

// Fonts opened for GUI frames carry `:antialias' nil while
// `ns-antialias-text' is nil, so that their glyphs are drawn without
// antialiasing; they draw and close through this driver.
static lisp_value
ns_open_font (struct frame *f, lisp_value entity, int pixel_size)
{
  // The fontconfig driver does the opening; what follows only adjusts the font object it returns.
  // A result that is no font object is passed on unchanged.
  lisp_value font = ftfont_driver ()->open_font (f, entity, pixel_size);
  if (FONT_OBJECT_P (font))
    {
      if (NILP (Vns_antialias_text))
        font_put_extra (font, intern (":antialias"), Qnil);
      // Without this the object would keep the driver that opened it, and drawing and closing
      // would bypass ns_font_draw and ns_font_close.
      XFONT_OBJECT (font)->data.driver = &ns_font_driver;
    }
  return font;
}

static void
ns_register_font_driver (struct frame *f)
{
  // The static driver starts zeroed, so an empty draw member means it has not been filled in yet.
  // That happens once, while the registration below is done for each frame.
  if (!ns_font_driver.draw)
    {
      // The whole table is copied before three members are replaced; in the other order the copy
      // would overwrite them. The fontconfig driver itself is not modified.
      ns_font_driver = *ftfont_driver ();
      ns_font_driver.draw = ns_font_draw;
      ns_font_driver.open_font = ns_open_font;
      ns_font_driver.close_font = ns_font_close;
    }
  register_font_driver (&ns_font_driver, f);
}

// Undo a creation that failed before the frame was listed.
static void
do_unwind_create_frame (lisp_value frame)
{
  struct frame *f = XFRAME (frame);
  // The handler runs on success too, when `x-create-frame' unwinds its bindings. A frame that is
  // in Vframe_list by then is complete enough to keep, and nothing is undone.
  if (!FRAME_LIVE_P (f) || !NILP (Fmemq (frame, Vframe_list)))
    return;
  font_update_drivers (f, Qnil);
  free_font_driver_list (f);
  ns_free_frame_resources (f);
  free_glyphs (f);
  f->terminal = Qnil;
}

// Read the icon position from PARMS: both corners or neither.
static void
ns_icon (struct frame *f, lisp_value parms)
{
  terminal *t = frame_terminal (f);
  lisp_value left = gui_display_get_arg (t, parms, Qicon_left, nullptr, nullptr,
                                         RES_TYPE_NUMBER);
  lisp_value top = gui_display_get_arg (t, parms, Qicon_top, nullptr, nullptr, RES_TYPE_NUMBER);
  // Qunbound marks a parameter that was not given and is distinct from nil, so an explicit nil
  // counts as given and then fails the fixnum check. The corners are only checked; no position is
  // stored.
  bool has_left = !BASE_EQ (left, Qunbound), has_top = !BASE_EQ (top, Qunbound);
  if (has_left && has_top)
    {
      CHECK_TYPE (FIXNUMP (left), Qfixnump, left);
      CHECK_TYPE (FIXNUMP (top), Qfixnump, top);
    }
  else if (has_left || has_top)
    error ("Both left and top icon corners of icon must be specified");
}

// Default PARAM of F from PARMS, else DEFLT.
static void
default_parameter (struct frame *f, lisp_value parms, lisp_value param, lisp_value deflt,
                   const char *attribute, const char *cls, resource_types type)
{
  gui_default_parameter (f, parms, param, deflt, attribute, cls, type);
}

// The order matters: the driver must be registered before a font can be opened through it, and the
// backend and size parameters are applied before the font itself. Signals an error if no font
// results, since the frame's measurements depend on one.
void
ns_frame_font_parameters (struct frame *f, lisp_value parms)
{
  ns_register_font_driver (f);
  default_parameter (f, parms, Qfont_backend, Qnil, "fontBackend", "FontBackend",
                     RES_TYPE_STRING);
  default_parameter (f, parms, Qfontsize, make_fixnum (0), "fontSize", "FontSize",
                     RES_TYPE_NUMBER);
  ns_default_font_parameter (f, parms);
  if (NILP (f->font))
    error ("No usable font: set the `font' frame parameter");
}

static lisp_value
bar_lines (lisp_value mode)
{
  return make_fixnum (NILP (mode) ? 0 : 1);
}

// Creation runs in stages. The display and names are settled, then the frame object is made and
// its output attached. Fonts, borders, colours and bars follow, then the size is worked out and
// the window made. Only then is the frame listed, after which the remaining parameters are applied
// and it is shown. Many setters reached through the table test for a window or view, so moving a
// parameter across the window's creation changes what its setter does.
DEFUN ("x-create-frame", Fx_create_frame, Sx_create_frame, 1, 1, 0,
       doc: /* Make a new frame on the GUI display and return it.
PARMS is an alist of frame parameters.  A parameter that PARMS does not
give comes from `default-frame-alist', the resources or its default;
parameters no step uses are kept as they are.  */)
  (lisp_value parms)
{
  specpdl_ref count = SPECPDL_INDEX ();
  // Later steps work on this copy and also add entries to it, so the caller's list is left alone.
  parms = Fcopy_alist (parms);
  // Bound rather than set, so unbind_to restores the old value on every way out, errors included.
  // The assignment from NAME below changes only this binding.
  specbind (Qx_resource_name, Vinvocation_name);

  // No terminal is known yet, as this parameter is what selects it; hence the null first argument.
  lisp_value tem = gui_display_get_arg (nullptr, parms, Qterminal, nullptr, nullptr,
                                        RES_TYPE_STRING);
  if (BASE_EQ (tem, Qunbound))
    tem = Qnil;
  ns_display *dpyinfo = check_ns_display_info (tem);
  terminal *t = dpyinfo->terminal;
  if (!t->name)
    error ("Terminal is not live, can't create new frames on it");
  kboard *kb = t->kboard;

  lisp_value name = gui_display_get_arg (t, parms, Qname, nullptr, nullptr, RES_TYPE_STRING);
  if (!STRINGP (name) && !BASE_EQ (name, Qunbound) && !NILP (name))
    error ("Invalid frame name--not a string or nil");
  if (STRINGP (name))
    Vx_resource_name = name;

  lisp_value parent_id = gui_display_get_arg (t, parms, Qparent_id, nullptr, nullptr,
                                              RES_TYPE_NUMBER);
  if (BASE_EQ (parent_id, Qunbound))
    parent_id = Qnil;
  if (!NILP (parent_id))
    CHECK_TYPE (FIXNUMP (parent_id), Qfixnump, parent_id);

  lisp_value mini = gui_display_get_arg (t, parms, Qminibuffer, "minibuffer", "Minibuffer",
                                         RES_TYPE_SYMBOL);
  lisp_value display_name = XCAR (dpyinfo->name_cell);
  lisp_value frame;
  // `none' or nil gives a frame without a minibuffer of its own, and a window is used as its
  // minibuffer. Anything else, including a parameter not given, makes an ordinary frame with one.
  if (EQ (mini, Qnone) || NILP (mini))
    frame = make_frame_without_minibuffer (Qnil, kb, display_name);
  else if (WINDOWP (mini))
    frame = make_frame_without_minibuffer (mini, kb, display_name);
  else
    frame = make_frame (true);
  struct frame *f = XFRAME (frame);

  // Must come before any parameter is applied: the setters reach their state through
  // FRAME_NS_OUTPUT without checking it.
  ns_output *o = ns_attach_output (f, t, dpyinfo);
  o->fs_is_native = ns_use_native_fullscreen;
  lisp_value icon_name = gui_display_get_arg (t, parms, Qicon_name, "iconName", "Title",
                                              RES_TYPE_STRING);
  store_frame_param (frame, Qicon_name, STRINGP (icon_name) ? icon_name : Qnil);

  // Recorded once the output is attached, because the handler frees it, and before the fonts, the
  // first large step that can signal an error.
  record_unwind_protect (do_unwind_create_frame, frame);

  // Counting starts at 1, so 0 stays free to mean "no number yet", which is how the border setters
  // read it.
  o->window_number = ++window_number_counter;
  o->parent_given = FIXNUMP (parent_id);
  o->parent_window_number = o->parent_given ? int (XFIXNUM (parent_id)) : dpyinfo->root_window;

  if (STRINGP (name))
    {
      // The fields are set directly because there is no window yet to carry a title.
      f->name = name;
      f->explicit_name = true;
      specbind (Qx_resource_name, name);
    }
  else
    {
      f->name = build_string ("Tolva");
      f->explicit_name = false;
    }

  // Comes before every size below: the column width and line height come from the font.
  ns_frame_font_parameters (f, parms);

  default_parameter (f, parms, Qborder_width, make_fixnum (0), "borderwidth", "BorderWidth",
                     RES_TYPE_NUMBER);
  default_parameter (f, parms, Qinternal_border_width, make_fixnum (2), "internalBorderWidth",
                     "InternalBorderWidth", RES_TYPE_NUMBER);
  default_parameter (f, parms, Qchild_frame_border_width, Qnil, "childFrameBorderWidth",
                     "childFrameBorderWidth", RES_TYPE_NUMBER);
  default_parameter (f, parms, Qright_divider_width, make_fixnum (0), nullptr, nullptr,
                     RES_TYPE_NUMBER);
  default_parameter (f, parms, Qbottom_divider_width, make_fixnum (0), nullptr, nullptr,
                     RES_TYPE_NUMBER);
  default_parameter (f, parms, Qvertical_scroll_bars, Qright, "verticalScrollBars",
                     "VerticalScrollBars", RES_TYPE_SYMBOL);
  default_parameter (f, parms, Qhorizontal_scroll_bars, Qnil, "horizontalScrollBars",
                     "HorizontalScrollBars", RES_TYPE_SYMBOL);
  default_parameter (f, parms, Qforeground_color, build_string ("Black"), "foreground",
                     "Foreground", RES_TYPE_STRING);
  default_parameter (f, parms, Qbackground_color, build_string ("White"), "background",
                     "Background", RES_TYPE_STRING);
  default_parameter (f, parms, Qline_spacing, Qnil, "lineSpacing", "LineSpacing",
                     RES_TYPE_NUMBER);
  default_parameter (f, parms, Qleft_fringe, Qnil, "leftFringe", "LeftFringe", RES_TYPE_NUMBER);
  default_parameter (f, parms, Qright_fringe, Qnil, "rightFringe", "RightFringe",
                     RES_TYPE_NUMBER);
  default_parameter (f, parms, Qno_special_glyphs, Qnil, nullptr, nullptr, RES_TYPE_BOOLEAN);

  // The font and colours are in place by now, and the first faces are built from them.
  init_frame_faces (f);

  // The limits are stored before the first size adjustment. A value that is not a fixnum is
  // dropped without an error.
  for (lisp_value p : { Qmin_width, Qmin_height })
    {
      lisp_value v = gui_display_get_arg (t, parms, p, nullptr, nullptr, RES_TYPE_NUMBER);
      if (FIXNUMP (v))
        store_frame_param (frame, p, v);
    }

  // The size is in pixels: 80 columns of 8 pixels make 640. The frame may not resize a window yet,
  // as can_set_window_size is raised only near the end.
  adjust_frame_size (f, f->text_cols * f->column_width, f->text_lines * f->line_height, 5, true,
                     Qx_create_frame_1);

  lisp_value undecorated = gui_display_get_arg (t, parms, Qundecorated, nullptr, nullptr,
                                                RES_TYPE_BOOLEAN);
  // Both tests are needed because Qunbound is not nil: without the second, a frame that says
  // nothing about decorations would lose them.
  f->undecorated = !NILP (undecorated) && !BASE_EQ (undecorated, Qunbound);
  store_frame_param (frame, Qundecorated, f->undecorated ? Qt : Qnil);

  lisp_value appearance = gui_display_get_arg (t, parms, Qns_appearance, nullptr, nullptr,
                                               RES_TYPE_SYMBOL);
  o->appearance = EQ (appearance, Qdark) ? 2 : EQ (appearance, Qlight) ? 1 : 0;
  store_frame_param (frame, Qns_appearance, BASE_EQ (appearance, Qunbound) ? Qnil : appearance);

  lisp_value transparent = gui_display_get_arg (t, parms, Qns_transparent_titlebar, nullptr,
                                                nullptr, RES_TYPE_BOOLEAN);
  o->transparent_titlebar = !NILP (transparent) && !BASE_EQ (transparent, Qunbound);
  store_frame_param (frame, Qns_transparent_titlebar, o->transparent_titlebar ? Qt : Qnil);

  lisp_value parent = gui_display_get_arg (t, parms, Qparent_frame, nullptr, nullptr,
                                           RES_TYPE_SYMBOL);
  // An explicit parent-id takes precedence over a parent frame, and a value that is not a live
  // frame is treated as nil without an error.
  if (o->parent_given || BASE_EQ (parent, Qunbound) || !FRAMEP (parent)
      || !FRAME_LIVE_P (XFRAME (parent)))
    parent = Qnil;
  store_frame_param (frame, Qparent_frame, parent);

  // These go through their setters before the window exists, and the wishes are kept in the output
  // structure.
  default_parameter (f, parms, Qz_group, Qnil, nullptr, nullptr, RES_TYPE_SYMBOL);
  default_parameter (f, parms, Qno_focus_on_map, Qnil, nullptr, nullptr, RES_TYPE_BOOLEAN);
  default_parameter (f, parms, Qno_accept_focus, Qnil, nullptr, nullptr, RES_TYPE_BOOLEAN);

  // Each mode supplies just a default of one line or none, which PARMS can override. The bars are
  // set before the window size is figured out below.
  default_parameter (f, parms, Qmenu_bar_lines, bar_lines (Vmenu_bar_mode), nullptr, nullptr,
                     RES_TYPE_NUMBER);
  default_parameter (f, parms, Qtab_bar_lines, bar_lines (Vtab_bar_mode), nullptr, nullptr,
                     RES_TYPE_NUMBER);
  default_parameter (f, parms, Qtool_bar_lines, bar_lines (Vtool_bar_mode), nullptr, nullptr,
                     RES_TYPE_NUMBER);
  default_parameter (f, parms, Qbuffer_predicate, Qnil, "bufferPredicate", "BufferPredicate",
                     RES_TYPE_SYMBOL);
  default_parameter (f, parms, Qtitle, Qnil, "title", "Title", RES_TYPE_STRING);

  struct
  {
    lisp_value param;
    const char *attribute, *cls;
  } geometry[] = { { Qwidth, "width", "Width" }, { Qheight, "height", "Height" },
                   { Qleft, "left", "Left" }, { Qtop, "top", "Top" } };
  // Only what PARMS lacks is looked up, with nil in place of the alist so that other sources are
  // asked. Each value found is put at the front of the local list, where gui_figure_window_size
  // can see it.
  for (auto &g : geometry)
    if (NILP (Fassq (g.param, parms)))
      {
        lisp_value v = gui_display_get_arg (t, Qnil, g.param, g.attribute, g.cls,
                                            RES_TYPE_NUMBER);
        if (!BASE_EQ (v, Qunbound))
          parms = Fcons (Fcons (g.param, v), parms);
      }
  int geometry_flags = gui_figure_window_size (f, parms, false, true);

  lisp_value unsplittable = gui_display_get_arg (t, parms, Qunsplittable, nullptr, nullptr,
                                                 RES_TYPE_BOOLEAN);
  // A frame that is nothing but a minibuffer is never split, whatever the parameter says.
  f->no_split = minibuffer_only_p (f)
                || (!NILP (unsplittable) && !BASE_EQ (unsplittable, Qunbound));

  // The window; from here on a failure must take it away again.
  ns_make_frame_window (f);
  store_frame_param (frame, Qwindow_id, build_string (std::to_string (o->window_number).c_str ()));
  f->native_window = true;

  // Can signal an error, so it runs before the frame is counted and listed. The unwind handler
  // would then still free the frame, and it does not lower frame_count.
  ns_icon (f, parms);
  t->frame_count++;
  // From here the unwind handler leaves the frame alone: an error in the steps below still leaves
  // a listed frame behind.
  Vframe_list = Fcons (frame, Vframe_list);

  default_parameter (f, parms, Qicon_type, Qnil, "bitmapIcon", "BitmapIcon", RES_TYPE_SYMBOL);
  default_parameter (f, parms, Qauto_raise, Qnil, "autoRaise", "AutoRaiseLower",
                     RES_TYPE_BOOLEAN);
  default_parameter (f, parms, Qauto_lower, Qnil, "autoLower", "AutoLower", RES_TYPE_BOOLEAN);
  default_parameter (f, parms, Qcursor_type, Qbox, "cursorType", "CursorType",
                     RES_TYPE_SYMBOL);
  default_parameter (f, parms, Qscroll_bar_width, Qnil, "scrollBarWidth", "ScrollBarWidth",
                     RES_TYPE_NUMBER);
  default_parameter (f, parms, Qscroll_bar_height, Qnil, "scrollBarHeight", "ScrollBarHeight",
                     RES_TYPE_NUMBER);
  default_parameter (f, parms, Qalpha, Qnil, "alpha", "Alpha", RES_TYPE_NUMBER);
  default_parameter (f, parms, Qalpha_background, Qnil, "alphaBackground", "AlphaBackground",
                     RES_TYPE_NUMBER);
  default_parameter (f, parms, Qfullscreen, Qnil, "fullscreen", "Fullscreen", RES_TYPE_SYMBOL);

  // Raised only now that the parameters affecting the size have been applied. The final size is
  // settled first, then the glyph matrices, and the window is matched to the result last.
  f->can_set_window_size = true;
  adjust_frame_size (f, f->text_width, f->text_height, 0, true, Qx_create_frame_2);
  adjust_frame_glyphs (f);
  ns_sync_window_size (f);

  // With a parent-id the visibility parameter is not acted on here. Otherwise a missing value
  // means visible, `icon' iconifies, and an explicit nil leaves the frame hidden.
  if (!o->parent_given)
    {
      lisp_value visibility = gui_display_get_arg (t, parms, Qvisibility, nullptr, nullptr,
                                                   RES_TYPE_SYMBOL);
      if (BASE_EQ (visibility, Qunbound))
        visibility = Qt;
      if (EQ (visibility, Qicon))
        ns_iconify_frame (f);
      else if (!NILP (visibility))
        ns_make_frame_visible (f);
    }

  // Applies only to a frame that owns its minibuffer window. It becomes the keyboard's default if
  // there is none or the present one is dead; a live default is not replaced.
  if (EQ (XWINDOW (f->minibuffer_window)->frame, frame)
      && !(FRAMEP (KVAR (kb, Vdefault_minibuffer_frame))
           && FRAME_LIVE_P (XFRAME (KVAR (kb, Vdefault_minibuffer_frame)))))
    KVAR (kb, Vdefault_minibuffer_frame) = frame;

  // Keeps the leftover parameters. Elements that are not conses and entries whose key is nil are
  // passed over.
  for (lisp_value tail = parms; CONSP (tail); tail = XCDR (tail))
    if (CONSP (XCAR (tail)) && !NILP (XCAR (XCAR (tail))))
      f->param_alist = Fcons (XCAR (tail), f->param_alist);

  // The position is applied only when the geometry flags call for it or there is a parent frame;
  // otherwise the window is not moved.
  if ((geometry_flags & (XValue | YValue | 1 | 4)) || FRAMEP (parent))
    ns_set_offset (f, f->left_pos, f->top_pos, 1);
  f->after_make_frame = true;

  // Undoes the resource name bindings and runs the unwind handler, which finds the frame listed
  // and does nothing.
  return unbind_to (count, frame);
}

// Has to run before the code above is used, since the setters compare against these symbols and
// `x-create-frame' looks parameters up by them.
void
syms_of_nsfns_frame (void)
{
  DEFSYM (Qparent_id, "parent-id");
  DEFSYM (Qx_resource_name, "x-resource-name");
  DEFSYM (Qicon_name, "icon-name");
  DEFSYM (Qicon_type, "icon-type");
  DEFSYM (Qfontsize, "fontsize");
  DEFSYM (Qwindow_id, "window-id");
  DEFSYM (Qns_appearance, "ns-appearance");
  DEFSYM (Qns_transparent_titlebar, "ns-transparent-titlebar");
  DEFSYM (Qdark, "dark");
  DEFSYM (Qlight, "light");
  DEFSYM (Qabove, "above");
  DEFSYM (Qbelow, "below");
  DEFSYM (Qabove_suspended, "above-suspended");
  DEFSYM (Qz_group, "z-group");
  DEFSYM (Qno_focus_on_map, "no-focus-on-map");
  DEFSYM (Qno_accept_focus, "no-accept-focus");
  DEFSYM (Qundecorated, "undecorated");
  // These two are passed to adjust_frame_size as its last argument, where the setters pass the
  // parameter that changed; they tell the two size adjustments of a creation apart.
  DEFSYM (Qx_create_frame_1, "x_create_frame_1");
  DEFSYM (Qx_create_frame_2, "x_create_frame_2");
  DEFSYM (Qcursor_color, "cursor-color");
  DEFSYM (Qcursor_type, "cursor-type");
  DEFSYM (Qchild_frame_border_width, "child-frame-border-width");
  DEFSYM (Qinternal_border_width, "internal-border-width");
  DEFSYM (Qmin_width, "min-width");
  DEFSYM (Qmin_height, "min-height");
  DEFSYM (Qbox, "box");
  DEFSYM (Qvisibility, "visibility");
  DEFSYM (Qalpha, "alpha");
  DEFSYM (Qalpha_background, "alpha-background");
  DEFSYM (Qauto_raise, "auto-raise");
  DEFSYM (Qauto_lower, "auto-lower");
  DEFSYM (Qscroll_bar_width, "scroll-bar-width");
  DEFSYM (Qscroll_bar_height, "scroll-bar-height");
  DEFSYM (Qborder_width, "border-width");
  DEFSYM (Qline_spacing, "line-spacing");
  DEFSYM (Qno_special_glyphs, "no-special-glyphs");
  DEFSYM (Qbuffer_predicate, "buffer-predicate");
  DEFSYM (Qunsplittable, "unsplittable");
  DEFSYM (Qtool_bar_lines, "tool-bar-lines");
  DEFSYM (Qtab_bar_lines, "tab-bar-lines");
  DEFSYM (Qmenu_bar_lines, "menu-bar-lines");
  DEFSYM (Qtitle, "title");
  DEFSYM (Qtop, "top");
  DEFSYM (Qicon, "icon");
  DEFSYM (Qfixnump, "fixnump");
  defsubr (&Sx_create_frame);
}
