// Faces and colours on a text terminal: the sequences that switch a
// realized face's attributes and colours on and off, the colour modes a
// frame may ask for, and the primitives about a terminal's colours.

#include <algorithm>
#include <termcap.h>

#include "faces_fonts/face.h"
#include "lisp_library/fns.h"
#include "terminals/terminal.h"
#include "terminals/term.h"

// No-colour-video bits: attributes that may not be combined with colours.
enum no_color_bit : int
{
  NC_UNDERLINE = 2,
  NC_REVERSE = 4,
  NC_ITALIC = 8,
  NC_DIM = 16,
  NC_BOLD = 32,
  NC_STRIKE_THROUGH = 64,
};

// Whether the attribute of BIT may be used with the terminal's colours.
static bool
may_use (tty_display *tty, int bit)
{
  return tty->colors <= 0 || !(tty->no_color_video & bit);
}

static void
send_cap (tty_display *tty, const char *str, bool one_line)
{
  if (!str)
    return;
  int lines = 1;
  if (!one_line)
    {
      struct frame *f = FRAMEP (tty->top_frame) ? XFRAME (tty->top_frame) : nullptr;
      lines = std::max ((f ? f->total_lines : tty->Wcm->rows) - std::max (tty->Wcm->row, 0), 1);
    }
  cm_send (tty, str, lines);
}

static void
send_expanded (tty_display *tty, const char *str, long value, bool one_line)
{
  const char *expanded = cm_expand (tty, str, false, int (value));
  if (expanded)
    send_cap (tty, expanded, one_line);
}

// A colour number that names a colour, not one of the markers.
static bool
real_color_p (long c)
{
  return c != FACE_TTY_DEFAULT_COLOR && c != FACE_TTY_DEFAULT_FG_COLOR
         && c != FACE_TTY_DEFAULT_BG_COLOR;
}

static bool
inverse_face_p (const face *fc)
{
  long fg = long (fc->foreground), bg = long (fc->background);
  return inverse_video ? fg == FACE_TTY_DEFAULT_FG_COLOR || bg == FACE_TTY_DEFAULT_BG_COLOR
                       : fg == FACE_TTY_DEFAULT_BG_COLOR || bg == FACE_TTY_DEFAULT_FG_COLOR;
}

static face *
tty_face (struct frame *f, int face_id, tty_display **ttyp)
{
  if (!FRAME_TERMCAP_P (f))
    tolva_abort ();
  *ttyp = FRAME_TTY (f);
  return FACE_FROM_ID_OR_NULL (f, face_id);
}

void
tty_highlight_if_desired (tty_display *tty)
{
  tty_background_highlight (tty);
}

void
turn_on_face (struct frame *f, int face_id)
{
  tty_display *tty;
  face *fc = tty_face (f, face_id, &tty);
  if (!fc)
    return;
  if (inverse_face_p (fc) && may_use (tty, NC_REVERSE))
      {
        if (tty->standout_on)
          {
            send_cap (tty, tty->TS_end_standout_mode, false);
            tty->standout_on = false;
          }
        else
          {
            send_cap (tty, tty->TS_standout_mode, false);
            tty->standout_on = true;
          }
      }
  if (fc->tty_bold_p && may_use (tty, NC_BOLD))
    send_cap (tty, tty->TS_enter_bold_mode, true);
  if (fc->tty_italic_p && may_use (tty, NC_ITALIC))
    send_cap (tty, tty->TS_enter_italic_mode ? tty->TS_enter_italic_mode
                                             : tty->TS_enter_dim_mode, true);
  if (fc->underline != FACE_NO_UNDERLINE && may_use (tty, NC_UNDERLINE))
    {
      if (fc->underline != FACE_UNDER_LINE && tty->TS_enter_styled_underline)
        send_expanded (tty, tty->TS_enter_styled_underline, fc->underline, true);
      else
        send_cap (tty, tty->TS_enter_underline_mode, true);
    }
  if (fc->tty_strike_through_p && may_use (tty, NC_STRIKE_THROUGH))
    send_cap (tty, tty->TS_enter_strike_through_mode, true);

  if (tty->colors > 0)
    {
      long fg = long (fc->foreground), bg = long (fc->background);
      if (real_color_p (fg))
        {
          const char *s = tty->standout_on ? tty->TS_set_background : tty->TS_set_foreground;
          if (s)
            send_expanded (tty, s, fg, false);
        }
      if (real_color_p (bg))
        {
          const char *s = tty->standout_on ? tty->TS_set_foreground : tty->TS_set_background;
          if (s)
            send_expanded (tty, s, bg, false);
        }
      if (tty->TS_set_underline_color && fc->underline_color != 0)
        send_expanded (tty, tty->TS_set_underline_color, long (fc->underline_color), false);
    }
}

void
turn_off_face (struct frame *f, int face_id)
{
  tty_display *tty;
  face *fc = tty_face (f, face_id, &tty);
  if (!fc)
    return;
  if (tty->TS_exit_attribute_mode)
    {
      if (fc->underline != FACE_NO_UNDERLINE || fc->tty_bold_p || fc->tty_italic_p
          || fc->tty_reverse_p || fc->tty_strike_through_p)
        {
          send_cap (tty, tty->TS_exit_attribute_mode, true);
          // Resetting every attribute ended standout as well: no need to
          // end it again.
          tty->standout_on = false;
        }
    }
  else if (fc->underline != FACE_NO_UNDERLINE)
    send_cap (tty, tty->TS_exit_underline_mode, false);

  // The default pair comes back only where turn_on_face set a colour; an
  // inverse face without colours of its own set none.
  if (tty->colors > 0
      && (real_color_p (long (fc->foreground)) || real_color_p (long (fc->background))))
    send_cap (tty, tty->TS_orig_pair, true);
}

// ---- What a terminal can show ----

bool
tty_capable_p (tty_display *tty, unsigned mask)
{
  struct request
  {
    unsigned bit;
    bool present;
    int nc_bit;
  };
  // Underline needs the styled-underline capability too: a face can ask
  // for any style, and plain "us" shows only one.
  const request table[] = {
    { TTY_CAP_INVERSE, tty->TS_standout_mode != nullptr, NC_REVERSE },
    { TTY_CAP_UNDERLINE,
      tty->TS_enter_underline_mode != nullptr && tty->TS_enter_styled_underline != nullptr,
      NC_UNDERLINE },
    { TTY_CAP_BOLD, tty->TS_enter_bold_mode != nullptr, NC_BOLD },
    { TTY_CAP_DIM, tty->TS_enter_dim_mode != nullptr, NC_DIM },
    { TTY_CAP_ITALIC, tty->TS_enter_italic_mode != nullptr, NC_ITALIC },
    { TTY_CAP_STRIKE_THROUGH, tty->TS_enter_strike_through_mode != nullptr, NC_STRIKE_THROUGH },
  };
  for (const request &r : table)
    if ((mask & r.bit) && (!r.present || !may_use (tty, r.nc_bit)))
      return false;
  return true;
}

// ---- Colour modes ----

void
set_tty_color_mode (tty_display *tty, struct frame *f)
{
  lisp_value val = Fcdr (assq_no_quit (Qtty_color_mode, f->param_alist));
  if (!FIXNUMP (val))
    {
      lisp_value alist_sym = Fintern_soft (build_string ("tty-color-mode-alist"), Qnil);
      lisp_value alist = SYMBOLP (alist_sym) && !NILP (alist_sym)
                         && !NILP (Fboundp (alist_sym)) ? Fsymbol_value (alist_sym) : Qnil;
      val = Fcdr (assq_no_quit (val, alist));
    }
  int mode = 0;
  if (FIXNUMP (val) && XFIXNUM (val) >= INT32_MIN && XFIXNUM (val) <= INT32_MAX)
    mode = int (XFIXNUM (val));
  if (mode == tty->previous_color_mode)
    return;
  tty->previous_color_mode = mode;
  if (mode == 8)
    {
      tty->TS_orig_pair = "\033[0m";
      tty->TS_set_foreground = "\033[3%p1%dm";
      tty->TS_set_background = "\033[4%p1%dm";
      tty->colors = 8;
      tty->no_color_video = 0;
    }
  else if (mode < 0)
    {
      tty->TS_orig_pair = tty->TS_set_foreground = tty->TS_set_background = nullptr;
      tty->colors = 0;
      tty->no_color_video = 0;
    }
  else
    {
      tty->TS_orig_pair = default_orig_pair;
      tty->TS_set_foreground = default_set_foreground;
      tty->TS_set_background = default_set_background;
      tty->colors = default_max_colors;
      tty->no_color_video = default_no_color_video;
    }
  lisp_value args[] = { Qtty_set_up_initial_frame_faces };
  safe_funcall (1, args);
}

// ---- Lisp primitives ----

// The display of a live text terminal (type 1) OBJECT names, or null.
static tty_display *
termcap_display (lisp_value object)
{
  terminal *t = decode_tty_terminal (object);
  return t && t->type == output_termcap ? static_cast<tty_display *> (t->display) : nullptr;
}

DEFUN ("tty-display-color-p", Ftty_display_color_p, Stty_display_color_p, 0, 1, 0,
       doc: /* Whether TERMINAL is a text terminal that shows colours.
TERMINAL is a terminal, a frame, or nil for the selected frame's.  */)
  (lisp_value terminal_arg)
{
  tty_display *tty = termcap_display (terminal_arg);
  return tty && tty->colors > 0 ? Qt : Qnil;
}

DEFUN ("tty-display-color-cells", Ftty_display_color_cells, Stty_display_color_cells, 0, 1, 0,
       doc: /* The number of colours TERMINAL's text terminal shows; 0 for other terminals.
A terminal with 24-bit colour has 16777216.  */)
  (lisp_value terminal_arg)
{
  tty_display *tty = termcap_display (terminal_arg);
  return make_fixnum (tty ? tty->colors : 0);
}

DEFUN ("tty-no-underline", Ftty_no_underline, Stty_no_underline, 0, 1, 0,
       doc: /* Never underline faces on TERMINAL's text terminal.  */)
  (lisp_value terminal_arg)
{
  terminal *t = decode_live_terminal (terminal_arg);
  if (t->type == output_termcap)
    static_cast<tty_display *> (t->display)->TS_enter_underline_mode = nullptr;
  return Qnil;
}

void
defsubr_term_faces (void)
{
  DEFSYM (Qtty_color_mode, "tty-color-mode");
  DEFSYM (Qtty_set_up_initial_frame_faces, "tty-set-up-initial-frame-faces");
  defsubr (&Stty_display_color_p);
  defsubr (&Stty_display_color_cells);
  defsubr (&Stty_no_underline);
}
