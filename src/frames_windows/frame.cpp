// Frames: the initial frame F1 on the initial terminal, the selected
// frame, and frame parameters.

#include "frames_windows/window.h"
#include "command_loop/keyboard_kboard.h"
#include "command_loop/minibuf.h"
#include "frames_windows/frame_select.h"
#include "frames_windows/frame_parms.h"
#include "faces_fonts/face.h"

#include "lisp_library/fns.h"
#include "lisp_library/hash_table.h"
#include "lisp_objects/pdumper.h"
#include "os_services/sysdep.h"
#include "redisplay_output/display.h"
#include "display_layout/glyph_matrix.h"
#include "redisplay_output/redisplay.h"
#include "terminals/terminal.h"
#include "terminals/term.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <iterator>

lisp_value selected_frame;
lisp_value Vframe_list;
// The counter behind the default names of text-terminal frames, "F<n>".
static intmax_t tty_frame_count;
void make_frame_windows (lisp_value frame, bool with_mini_window, lisp_value buffer,
                         lisp_value minibuf);

struct frame *
decode_any_frame (lisp_value frame)
{
  if (NILP (frame))
    frame = selected_frame;
  CHECK_TYPE (FRAMEP (frame), Qframep, frame);
  return XFRAME (frame);
}

struct frame *
decode_live_frame (lisp_value frame)
{
  if (NILP (frame))
    frame = selected_frame;
  CHECK_TYPE (FRAMEP (frame) && FRAME_LIVE_P (XFRAME (frame)), Qframe_live_p, frame);
  return XFRAME (frame);
}

lisp_value
make_frame (bool with_mini_window)
{
  struct frame *f = ALLOCATE_PSEUDOVECTOR (struct frame, text_cols, PVEC_FRAME);
  lisp_value *slot = &f->name;
  for (lisp_value *end = &f->tab_bar_window; slot <= end; slot++)
    *slot = Qnil;
  // Every native field starts at zero but these.
  memset (&f->text_cols, 0, sizeof *f - offsetof (struct frame, text_cols));
  f->tool_bar_position = Qtop;
  f->face_hash_table = make_hash_table (&hashtest_eq, 0, Weak_None, false);
  f->column_width = f->line_height = 1;
  f->new_width = f->new_height = -1;
  f->change_stamp = 1;
  f->child_frame_border_width = -1;
  f->fontset = -1;
  f->last_tab_bar_item = -1;
  f->cursor_width = 1;
  f->blink_off_cursor = f->blink_off_cursor_width = -2;
  f->win_gravity = 1;
  f->alpha[0] = f->alpha[1] = -1.0;
  f->alpha_background = 1.0;
  f->garbaged = f->wants_modeline = f->redisplay = true;
  f->total_cols = f->text_cols = 80;
  f->pixel_width = f->text_width = 80 * f->column_width;
  f->total_lines = f->text_lines = 25;
  f->pixel_height = f->text_height = 25 * f->line_height;
  lisp_value frame = make_lisp_ptr (f, Lisp_Vectorlike);
  lisp_value minibuf = CONSP (Vminibuffer_list) && BUFFERP (XCAR (Vminibuffer_list))
                       && BUFFER_LIVE_P (XBUFFER (XCAR (Vminibuffer_list)))
                       ? XCAR (Vminibuffer_list) : get_minibuffer (0);
  make_frame_windows (frame, with_mini_window, Fcurrent_buffer (), minibuf);
  f->buffer_list = list1 (XWINDOW (f->root_window)->buffer);
  if (with_mini_window)
    f->param_alist = list1 (Fcons (Qminibuffer, Qt));
  return frame;
}

lisp_value
make_frame_without_minibuffer (lisp_value mini_window, struct kboard *kb, lisp_value display)
{
  if (!NILP (mini_window))
    {
      CHECK_TYPE (WINDOW_LIVE_P (mini_window) && XWINDOW (mini_window)->mini, Qwindow_live_p,
                  mini_window);
      if (frame_kboard (XFRAME (XWINDOW (mini_window)->frame)) != kb)
        error ("Frame and minibuffer must be on the same terminal");
    }
  lisp_value frame = make_frame (false);
  if (NILP (mini_window))
    {
      lisp_value mb_frame = KVAR (kb, Vdefault_minibuffer_frame);
      if (!FRAMEP (mb_frame) || !FRAME_LIVE_P (XFRAME (mb_frame)))
        {
          mb_frame = call1 (Qmake_initial_minibuffer_frame, display);
          KVAR (kb, Vdefault_minibuffer_frame) = mb_frame;
        }
      mini_window = decode_live_frame (mb_frame)->minibuffer_window;
    }
  struct frame *f = XFRAME (frame);
  f->minibuffer_window = mini_window;
  store_frame_param (frame, Qminibuffer, mini_window);
  lisp_value shown = XWINDOW (mini_window)->buffer;
  if (NILP (Fmemq (shown, Vminibuffer_list)))
    set_window_buffer (mini_window, CONSP (Vminibuffer_list) ? XCAR (Vminibuffer_list)
                                                              : get_minibuffer (0),
                       false, false);
  return frame;
}

// A run from a dump finds no frame: the dump nils them.
static void
init_frame_once_for_pdumper (void)
{
  if (pdumper_loaded_p ())
    {
      selected_frame = Qnil;
      Vframe_list = Qnil;
      last_nonminibuf_frame = Qnil;
    }
}

void
init_frame_once (void)
{
  pdumper_do_now_and_after_load_impl (init_frame_once_for_pdumper);
}

lisp_value
make_initial_frame (void)
{
  terminal *t = init_initial_terminal ();
  lisp_value frame = make_frame (true);
  struct frame *f = XFRAME (frame);
  tty_frame_count = 1;
  f->name = build_string ("F1");
  f->terminal = make_lisp_terminal (t);
  t->frame_count++;
  f->output_method = t->type;
  f->visible = 1;
  Vframe_list = list1 (frame);
  selected_frame = frame;
  Vterminal_frame = frame;
  selected_window = f->root_window;
  minibuf_window = f->minibuffer_window;
  // The menu bar's line is taken from the windows by a delayed resize.
  if (f->menu_bar_lines != 1)
    {
      f->menu_bar_lines = f->menu_bar_height = 1;
      change_frame_size (f, f->pixel_width, f->pixel_height, false, true, false);
    }
  last_nonminibuf_frame = frame;
  f->can_set_window_size = f->after_make_frame = true;
  return frame;
}

// The value of PROP in PARMS, else DEFAULT.
static lisp_value
get_future_frame_param (lisp_value prop, lisp_value parms, lisp_value default_value)
{
  lisp_value entry = Fassq (prop, parms);
  return CONSP (entry) ? XCDR (entry) : default_value;
}

// Replace PROP's entry in *PARMS, or push one.
static void
set_param (lisp_value *parms, lisp_value prop, lisp_value value)
{
  lisp_value entry = Fassq (prop, *parms);
  if (CONSP (entry))
    XSETCDR (entry, value);
  else
    *parms = Fcons (Fcons (prop, value), *parms);
}

DEFUN ("make-terminal-frame", Fmake_terminal_frame, Smake_terminal_frame, 1, 1, 0,
       doc: /* Make a frame on a text terminal and return it.
PARMS is an alist of frame parameters: `terminal' names a terminal to
put it on; otherwise `tty' (a device file) and `tty-type' (a terminal
type) open a new one, by default the selected frame's.  */)
  (lisp_value parms)
{
  struct frame *sf = XFRAME (selected_frame);
  if (!FRAME_LIVE_P (sf))
    fatal ("The selected frame is not live");
  terminal *t;
  lisp_value terminal_entry = Fassq (Qterminal, parms);
  if (CONSP (terminal_entry))
    t = decode_live_terminal (XCDR (terminal_entry));
  else
    {
      bool on_tty = FRAME_TERMCAP_P (sf);
      lisp_value tty = get_future_frame_param (
        Qtty, parms, on_tty ? build_string (frame_terminal (sf)->name) : Qnil);
      lisp_value type = get_future_frame_param (
        Qtty_type, parms, on_tty ? Ftty_type (selected_frame) : Qnil);
      // Copies: opening may run Lisp, which may move string data.
      std::string name = STRINGP (tty) ? std::string (SSDATA (tty), SBYTES (tty)) : "";
      std::string type_name = STRINGP (type) ? std::string (SSDATA (type), SBYTES (type)) : "";
      t = init_tty (STRINGP (tty) ? name.c_str () : nullptr,
                    STRINGP (type) ? type_name.c_str () : nullptr, false);
    }
  if (!t->name)
    error ("Terminal is not live, can't create new frames on it");

  lisp_value frame = make_frame (true);
  struct frame *f = XFRAME (frame);
  Vframe_list = Fcons (frame, Vframe_list);
  tty_frame_count++;
  char name[32];
  f->name = make_formatted_string (name, "F%jd", tty_frame_count);
  f->visible = 1;
  f->terminal = make_lisp_terminal (t);
  t->frame_count++;
  f->output_method = output_termcap;
  f->menu_bar_lines = NILP (Vmenu_bar_mode) ? 0 : 1;
  f->tab_bar_lines = NILP (Vtab_bar_mode) ? 0 : 1;
  f->menu_bar_height = f->menu_bar_lines * f->line_height;
  f->tab_bar_height = f->tab_bar_lines * f->line_height;
  f->text_lines -= f->menu_bar_lines + f->tab_bar_lines;
  f->text_height -= f->menu_bar_height + f->tab_bar_height;

  tty_display *display = static_cast<tty_display *> (t->display);
  if (FRAMEP (display->top_frame) && FRAME_LIVE_P (XFRAME (display->top_frame)))
    XFRAME (display->top_frame)->visible = 2;
  tty_set_top_frame (t, frame);
  if (!noninteractive_flag)
    init_frame_faces (f);

  int width = 0, height = 0;
  if (display->input)
    get_tty_size (fileno (display->input), &width, &height);
  // A device that does not know its size has the entry's.
  if (width <= 0 || height <= 0)
    {
      width = display->Wcm->cols;
      height = display->Wcm->rows;
    }
  adjust_frame_size (f, width, height - f->menu_bar_lines - f->tab_bar_lines, 5, false,
                     Qterminal_frame);
  adjust_frame_glyphs (f);
  calculate_costs (f);

  set_param (&parms, Qtty_type, build_string (display->type));
  set_param (&parms, Qtty, display->name ? build_string (display->name) : Qnil);

  // Its own copy of every face definition of the selected frame.
  f->face_hash_table = Fcopy_hash_table (sf->face_hash_table);
  hash_table *h = XHASH_TABLE (f->face_hash_table);
  for (ptrdiff_t i = 0; i < h->capacity; i++)
    if (!hash_unused_entry_key_p (HASH_KEY (h, i)))
      set_hash_value_slot (h, i, Fcopy_sequence (HASH_VALUE (h, i)));

  set_param (&parms, Qminibuffer, Qt);
  Fmodify_frame_parameters (frame, parms);
  f->can_set_window_size = f->after_make_frame = true;
  return frame;
}

// The window system a frame of output method METHOD shows on: nil for a
// text terminal, else its name.
static lisp_value
window_system_of (int method)
{
  return method == output_ns ? Qns : Qnil;
}

DEFUN ("framep", Fframep, Sframep, 1, 1, 0,
       doc: /* Return non-nil if OBJECT is a frame.
The value is t for a text terminal's frame, else the window system's
name, `ns'.  */)
  (lisp_value object)
{
  if (!FRAMEP (object))
    return Qnil;
  lisp_value system = window_system_of (XFRAME (object)->output_method);
  return NILP (system) ? Qt : system;
}

DEFUN ("frame-live-p", Fframe_live_p, Sframe_live_p, 1, 1, 0,
       doc: /* Return non-nil if OBJECT is a frame which has not been deleted.  */)
  (lisp_value object)
{
  return FRAMEP (object) && FRAME_LIVE_P (XFRAME (object)) ? Fframep (object) : Qnil;
}

DEFUN ("window-system", Fwindow_system, Swindow_system, 0, 1, 0,
       doc: /* The name of the window system that FRAME is displaying through.
The value is nil for a text terminal's frame.  */)
  (lisp_value frame)
{
  return window_system_of (decode_any_frame (frame)->output_method);
}

DEFUN ("selected-frame", Fselected_frame, Sselected_frame, 0, 0, 0,
       doc: /* Return the frame that is now selected.  */)
  (void)
{
  return selected_frame;
}

// The live frame FRAME_OR_WINDOW names: a window stands for its frame,
// nil for the selected one.
static struct frame *
frame_of (lisp_value frame_or_window)
{
  if (WINDOWP (frame_or_window))
    frame_or_window = XWINDOW (frame_or_window)->frame;
  return decode_live_frame (frame_or_window);
}

DEFUN ("frame-root-window", Fframe_root_window, Sframe_root_window, 0, 1, 0,
       doc: /* Return the root window of FRAME-OR-WINDOW (default the selected frame).  */)
  (lisp_value frame_or_window)
{
  return frame_of (frame_or_window)->root_window;
}

DEFUN ("frame-selected-window", Fframe_selected_window, Sframe_selected_window, 0, 1, 0,
       doc: /* Return the selected window of FRAME-OR-WINDOW (default the selected frame).  */)
  (lisp_value frame_or_window)
{
  return frame_of (frame_or_window)->selected_window;
}

int
frame_internal_border (struct frame *f)
{
  if (f->child_frame_border_width >= 0 && !NILP (get_frame_param (f, Qparent_frame)))
    return f->child_frame_border_width;
  return f->internal_border_width;
}

// The text size a pending native size gives, in columns and lines.  (The
// native size itself counts the bars and borders too.)
static int
pending_text_cols (struct frame *f)
{
  int64_t w = int64_t (f->new_width) - f->left_fringe_width - f->right_fringe_width
              - frame_scroll_bar_area_width (f)
              - 2 * int64_t (frame_internal_border (f));
  return int (std::max (w, int64_t (0)) / f->column_width);
}

static int
pending_text_lines (struct frame *f)
{
  int64_t h = int64_t (f->new_height) - f->menu_bar_height - f->tab_bar_height
              - f->tool_bar_height - frame_scroll_bar_area_height (f)
              - 2 * int64_t (frame_internal_border (f));
  return int (std::max (h, int64_t (0)) / f->line_height);
}

static lisp_value
frame_parameter (struct frame *f, lisp_value parameter)
{
  if (EQ (parameter, Qname))
    return f->name;
  if (EQ (parameter, Qwidth))
    return make_fixnum (f->new_size_pending && f->new_width >= 0 ? pending_text_cols (f)
                                                                 : f->text_cols);
  if (EQ (parameter, Qheight))
    return make_fixnum (f->new_size_pending && f->new_height >= 0 ? pending_text_lines (f)
                                                                  : f->text_lines);
  if (EQ (parameter, Qmodeline))
    return f->wants_modeline ? Qt : Qnil;
  if (EQ (parameter, Qunsplittable))
    return f->no_split ? Qt : Qnil;
  if (EQ (parameter, Qtab_bar_lines))
    return make_fixnum (f->tab_bar_lines);
  // A window-system frame's font is the one its handler stored.
  if (EQ (parameter, Qfont) && !FRAME_WINDOW_P (f))
    return build_string ("tty");
  if (EQ (parameter, Qmenu_bar_lines))
    return make_fixnum (f->menu_bar_lines);
  if (EQ (parameter, Qbuffer_list))
    return f->buffer_list;
  if (EQ (parameter, Qburied_buffer_list))
    return f->buried_buffer_list;
  return Fcdr (Fassq (parameter, f->param_alist));
}

DEFUN ("frame-parameter", Fframe_parameter, Sframe_parameter, 2, 2, 0,
       doc: /* Return FRAME's value for parameter PARAMETER.  */)
  (lisp_value frame, lisp_value parameter)
{
  struct frame *f = decode_any_frame (frame);
  CHECK_SYMBOL (parameter);
  // A deleted frame has no parameters left to tell.
  if (!FRAME_LIVE_P (f))
    return Qnil;
  // No extra spacing reads as 0, whatever the alist holds.
  if (EQ (parameter, Qline_spacing) && f->extra_line_spacing == 0)
    return make_fixnum (0);
  return frame_parameter (f, parameter);
}

DEFUN ("frame-parameters", Fframe_parameters, Sframe_parameters, 0, 1, 0,
       doc: /* Return the parameters-alist of frame FRAME.  */)
  (lisp_value frame)
{
  struct frame *f = decode_any_frame (frame);
  if (!FRAME_LIVE_P (f))
    return Qnil;
  lisp_value own[] = { Qtab_bar_lines, Qfont, Qburied_buffer_list, Qbuffer_list, Qunsplittable,
                       Qmodeline, Qmenu_bar_lines, Qheight, Qwidth, Qname };
  // A window-system frame keeps its font among the stored parameters.
  auto computed = [&] (lisp_value p) { return !(EQ (p, Qfont) && FRAME_WINDOW_P (f)); };
  lisp_value alist = Qnil;
  for (lisp_value tail = f->param_alist; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value key = Fcar_safe (XCAR (tail));
      if (std::none_of (own, own + std::size (own),
                        [&] (lisp_value p) { return EQ (p, key) && computed (p); }))
        alist = Fcons (Fcons (key, Fcdr_safe (XCAR (tail))), alist);
    }
  alist = Fnreverse (alist);
  for (lisp_value p : own)
    if (computed (p))
      alist = Fcons (Fcons (p, frame_parameter (f, p)), alist);
  return alist;
}

// ---- Storing parameters ----

lisp_value
get_frame_param (struct frame *f, lisp_value prop)
{
  return Fcdr (Fassq (prop, f->param_alist));
}

// Replace the value of PROP's entry in *ALIST, or push (PROP . VAL).
static void
store_in_alist (lisp_value *alist, lisp_value prop, lisp_value val)
{
  lisp_value cell = Fassq (prop, *alist);
  if (NILP (cell))
    *alist = Fcons (Fcons (prop, val), *alist);
  else
    Fsetcdr (cell, val);
}

// The live buffers of LIST, in order.
static lisp_value
live_buffers (lisp_value list)
{
  lisp_value result = Qnil;
  for (lisp_value tail = list; CONSP (tail); tail = XCDR (tail))
    if (BUFFERP (XCAR (tail)) && BUFFER_LIVE_P (XBUFFER (XCAR (tail))))
      result = Fcons (XCAR (tail), result);
  return Fnreverse (result);
}

// Whether NAME is "F" followed by one or more decimal digits only.
static bool
default_frame_name_p (lisp_value name)
{
  ptrdiff_t n = SBYTES (name);
  const unsigned char *p = SDATA (name);
  if (n < 2 || p[0] != 'F')
    return false;
  return std::all_of (p + 1, p + n, [] (unsigned char c) { return c >= '0' && c <= '9'; });
}

// Name a frame that has no window system: nil gives it the next default
// name unless its present one is of that form.
static void
set_term_frame_name (struct frame *f, lisp_value name)
{
  f->explicit_name = !NILP (name);
  if (NILP (name))
    {
      if (default_frame_name_p (f->name))
        return;
      char buf[32];
      snprintf (buf, sizeof buf, "F%jd", ++tty_frame_count);
      name = build_string (buf);
    }
  else
    {
      CHECK_STRING (name);
      if (!NILP (Fstring_equal (name, f->name)))
        return;
      if (default_frame_name_p (name))
        error ("Frame names of the form F<num> are usurped by Tolva");
    }
  f->name = name;
  // The title follows the name at the next cycle.
  update_mode_lines = 16;
}

// Follow PROP (parent-frame or delete-before) from VALUE through live
// frames; reaching FRAME would make the chain a circle.
static void
check_frame_chain (lisp_value frame, lisp_value prop, lisp_value value)
{
  if (NILP (value) || EQ (value, get_frame_param (XFRAME (frame), prop)))
    return;
  if (!FRAMEP (value) || !FRAME_LIVE_P (XFRAME (value)))
    error ("Invalid `%s' frame parameter", SDATA (SYMBOL_NAME (prop)));
  // Bounded by the number of frames, so a circle among other frames
  // cannot loop for ever.
  ptrdiff_t limit = list_length (Vframe_list) + 1;
  for (lisp_value f = value; FRAMEP (f) && FRAME_LIVE_P (XFRAME (f)) && limit-- > 0;
       f = get_frame_param (XFRAME (f), prop))
    if (EQ (f, frame))
      error ("Circular specification of `%s' frame parameter", SDATA (SYMBOL_NAME (prop)));
}

void
store_frame_param (lisp_value frame, lisp_value prop, lisp_value val)
{
  struct frame *f = XFRAME (frame);
  if (EQ (prop, Qminibuffer))
    {
      lisp_value old = get_frame_param (f, Qminibuffer);
      if (!WINDOWP (val))
        {
          if (!NILP (old))
            {
              if (WINDOWP (old) && NILP (val))
                val = old;
              else if (!EQ (val, old))
                error ("Can't change the `minibuffer' parameter of this frame");
            }
        }
      else if (!XWINDOW (val)->mini)
        error ("The `minibuffer' parameter does not specify a valid minibuffer window");
      else if (EQ (f->root_window, f->minibuffer_window))
        {
          if (!EQ (val, f->minibuffer_window))
            error ("Can't change the minibuffer window of a minibuffer-only frame");
          val = Qonly;
        }
      else if (WINDOWP (f->minibuffer_window) && EQ (XWINDOW (f->minibuffer_window)->frame, frame))
        {
          if (!EQ (val, f->minibuffer_window))
            error ("Can't change the minibuffer window of a frame with its own minibuffer");
          val = Qt;
        }
      else
        f->minibuffer_window = val;
    }
  else if (EQ (prop, Qparent_frame) || EQ (prop, Qdelete_before))
    check_frame_chain (frame, prop, val);
  else if (EQ (prop, Qbuffer_list))
    {
      f->buffer_list = live_buffers (val);
      return;
    }
  else if (EQ (prop, Qburied_buffer_list))
    {
      f->buried_buffer_list = live_buffers (val);
      return;
    }
  else if (EQ (prop, Qscroll_bar_width) || EQ (prop, Qscroll_bar_height))
    {
      if (!NILP (val) && !(FIXNUMP (val) && XFIXNUM (val) >= 1 && XFIXNUM (val) <= INT_MAX))
        val = get_frame_param (f, prop);
    }

  // A window-system frame's name is its handler's to set.
  if (EQ (prop, Qname) && !FRAME_WINDOW_P (f))
    {
      // The name lives in its own slot; the check may refuse it.
      set_term_frame_name (f, val);
      return;
    }
  store_in_alist (&f->param_alist, prop, val);
  if (EQ (prop, Qbuffer_predicate))
    f->buffer_predicate = val;
  // A window-system frame's bars are its handlers' to size, in pixels.
  else if ((EQ (prop, Qmenu_bar_lines) || EQ (prop, Qtab_bar_lines)) && !FRAME_WINDOW_P (f))
    {
      int n = FIXNUMP (val) && XFIXNUM (val) >= INT_MIN && XFIXNUM (val) <= INT_MAX
              ? int (XFIXNUM (val)) : 0;
      bool menu = EQ (prop, Qmenu_bar_lines);
      int *slot = menu ? &f->menu_bar_lines : &f->tab_bar_lines;
      if (!EQ (f->root_window, f->minibuffer_window) && n != *slot)
        {
          *slot = n;
          *(menu ? &f->menu_bar_height : &f->tab_bar_height) = n;
          change_frame_size (f, f->pixel_width, f->pixel_height, false, true, false);
        }
    }
}

DEFUN ("modify-frame-parameters", Fmodify_frame_parameters, Smodify_frame_parameters, 2, 2, 0,
       doc: /* Modify FRAME according to new values of its parameters in ALIST.
If FRAME is nil, it defaults to the selected frame.
ALIST is an alist of parameters to change and their new values.
Each element of ALIST has the form (PARM . VALUE), where PARM is a symbol.
When one parameter appears twice, the first entry wins.  */)
  (lisp_value frame, lisp_value alist)
{
  if (NILP (frame))
    frame = selected_frame;
  struct frame *f = decode_live_frame (frame);
  if (FRAME_WINDOW_P (f))
    {
      gui_set_frame_parameters_1 (f, alist, false);
      return Qnil;
    }
  lisp_value tail = alist;
  for (; CONSP (tail); tail = XCDR (tail))
    ;
  CHECK_LIST_END (tail, alist);
  // Pairs are stored last to first, so the earlier entry of a key wins.
  for (lisp_value pairs = Freverse (alist); CONSP (pairs); pairs = XCDR (pairs))
    {
      lisp_value prop = Fcar (XCAR (pairs)), val = Fcdr (XCAR (pairs));
      store_frame_param (frame, prop, val);
      // The default face carries the frame's colours.
      if (EQ (prop, Qforeground_color) || EQ (prop, Qbackground_color))
        update_face_from_frame_parameter (f, prop, val);
    }
  return Qnil;
}

void
frames_discard_buffer (lisp_value buffer)
{
  for (lisp_value tail = Vframe_list; CONSP (tail); tail = XCDR (tail))
    {
      struct frame *f = XFRAME (XCAR (tail));
      f->buffer_list = Fdelq (buffer, f->buffer_list);
      f->buried_buffer_list = Fdelq (buffer, f->buried_buffer_list);
    }
}

void
syms_of_frame (void)
{
  DEFSYM (Qframep, "framep");
  DEFSYM (Qframe_live_p, "frame-live-p");
  DEFSYM (Qtty_type, "tty-type");
  DEFSYM (Qterminal_frame, "terminal-frame");
  DEFSYM (Qname, "name");
  DEFSYM (Qwidth, "width");
  DEFSYM (Qheight, "height");
  DEFSYM (Qmenu_bar_lines, "menu-bar-lines");
  DEFSYM (Qminibuffer, "minibuffer");
  DEFSYM (Qbuffer_list, "buffer-list");
  DEFSYM (Qburied_buffer_list, "buried-buffer-list");
  DEFSYM (Qonly, "only");
  DEFSYM (Qparent_frame, "parent-frame");
  DEFSYM (Qdelete_before, "delete-before");
  DEFSYM (Qscroll_bar_width, "scroll-bar-width");
  DEFSYM (Qscroll_bar_height, "scroll-bar-height");
  DEFSYM (Qbuffer_predicate, "buffer-predicate");
  DEFSYM (Qtab_bar_lines, "tab-bar-lines");
  DEFSYM (Qtop, "top");
  DEFSYM (Qfont, "font");
  DEFSYM (Qmodeline, "modeline");
  DEFSYM (Qunsplittable, "unsplittable");
  DEFSYM (Qmake_initial_minibuffer_frame, "make-initial-minibuffer-frame");
  staticpro (&selected_frame);
  selected_frame = Qnil;
  staticpro (&Vframe_list);
  Vframe_list = Qnil;

  DEFVAR_LISP ("terminal-frame", Vterminal_frame,
               doc: /* The initial frame-object, which represents the terminal's screen.  */);
  Vterminal_frame = Qnil;

  defsubr (&Sframep);
  defsubr (&Sframe_live_p);
  defsubr (&Smake_terminal_frame);
  defsubr (&Swindow_system);
  defsubr (&Sselected_frame);
  defsubr (&Sframe_root_window);
  defsubr (&Sframe_selected_window);
  defsubr (&Sframe_parameter);
  defsubr (&Sframe_parameters);
  defsubr (&Smodify_frame_parameters);
}
