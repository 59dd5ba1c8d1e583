// The font chooser: GTK's font chooser dialog, run modally over a frame,
// its choice described as a font spec.

#include <cmath>
#include <string>

#include "faces_fonts/font.h"
#include "frames_windows/frame.h"
#include "macos_gui/nsterm.h"

#include <gtk/gtk.h>

// The family and size (in points) of F's font, as Pango names fonts.
static std::string
pango_name_of_frame_font (struct frame *f)
{
  lisp_value font = f->font;
  if (NILP (font))
    return "";
  lisp_value family = Ffont_get (font, QCfamily);
  if (SYMBOLP (family) && !NILP (family))
    family = SYMBOL_NAME (family);
  if (!STRINGP (family))
    return "";
  std::string name = ns_string_from_lisp (family).value_or ("");
  lisp_value size = Ffont_get (font, QCsize);
  double resy = FRAME_NS_OUTPUT (f)->display->resy;
  if (FIXNUMP (size) && resy > 0)
    name += " " + std::to_string (int (std::lround (XFIXNUM (size) * 72.0 / resy)));
  return name;
}

static gboolean
monospaced_only (const PangoFontFamily *family, const PangoFontFace *, gpointer)
{
  return pango_font_family_is_monospace (const_cast<PangoFontFamily *> (family));
}

// DESC as a font spec: (:width :slant :weight :size :family).
static lisp_value
font_spec_of (const PangoFontDescription *desc)
{
  PangoWeight weight = pango_font_description_get_weight (desc);
  PangoStyle style = pango_font_description_get_style (desc);
  PangoStretch stretch = pango_font_description_get_stretch (desc);
  const char *family = pango_font_description_get_family (desc);
  lisp_value args[] = {
    QCwidth,
    intern (stretch < PANGO_STRETCH_NORMAL   ? "condensed"
            : stretch > PANGO_STRETCH_NORMAL ? "expanded"
                                             : "normal"),
    QCslant,
    intern (style == PANGO_STYLE_NORMAL ? "normal" : "italic"),
    QCweight,
    intern (weight >= PANGO_WEIGHT_SEMIBOLD ? "bold"
            : weight >= PANGO_WEIGHT_MEDIUM ? "medium"
            : weight >= PANGO_WEIGHT_NORMAL ? "normal"
            : weight >= PANGO_WEIGHT_LIGHT  ? "semi-light"
                                            : "light"),
    QCsize,
    make_float (double (pango_font_description_get_size (desc)) / PANGO_SCALE),
    QCfamily,
    family ? ns_string_to_lisp (family) : Qnil,
  };
  return Ffont_spec (sizeof args / sizeof args[0], args);
}

DEFUN ("x-select-font", Fx_select_font, Sx_select_font, 0, 2, 0,
       doc: /* Choose a font with the font chooser over FRAME, and return it as a font spec.
FRAME nil means the selected frame.  Non-nil EXCLUDE-PROPORTIONAL offers
only fixed-pitch fonts.  Signal `quit' when the chooser is cancelled or
closed.  */)
  (lisp_value frame, lisp_value exclude_proportional)
{
  struct frame *f = decode_live_frame (frame);
  if (!ns_frame_p (f))
    error ("Frame is not on a window system");
  // The chooser's description names Pango's types, which GTK looks up
  // among the program's own symbols, where a library opened on first use
  // is not: they are registered first.
  g_type_ensure (pango_font_family_get_type ());
  g_type_ensure (pango_font_face_get_type ());
  g_type_ensure (pango_font_description_get_type ());
  GtkWidget *dialog
    = gtk_font_chooser_dialog_new ("Font", GTK_WINDOW (FRAME_NS_OUTPUT (f)->window));
  GtkFontChooser *chooser = GTK_FONT_CHOOSER (dialog);
  if (!NILP (exclude_proportional))
    gtk_font_chooser_set_filter_func (chooser, monospaced_only, nullptr, nullptr);
  std::string current = pango_name_of_frame_font (f);
  if (!current.empty ())
    gtk_font_chooser_set_font (chooser, current.c_str ());

  // The chooser runs in the editor's own loop: nothing is read meanwhile,
  // and the frames' handlers, with no wait in progress, make no events.
  int response = GTK_RESPONSE_NONE;
  g_signal_connect (dialog, "response",
                    G_CALLBACK (+[] (GtkDialog *, gint id, gpointer data) {
                      *static_cast<int *> (data) = id;
                    }),
                    &response);
  gtk_widget_show (dialog);
  ns_modal_level++;
  while (response == GTK_RESPONSE_NONE)
    g_main_context_iteration (nullptr, TRUE);
  ns_modal_level--;

  lisp_value result = Qnil;
  if (response == GTK_RESPONSE_OK)
    if (PangoFontDescription *desc = gtk_font_chooser_get_font_desc (chooser))
      {
        result = font_spec_of (desc);
        pango_font_description_free (desc);
      }
  gtk_widget_destroy (dialog);
  if (NILP (result))
    xsignal0 (Qquit);
  return result;
}

void
syms_of_nsterm_font_panel (void)
{
  defsubr (&Sx_select_font);
}
