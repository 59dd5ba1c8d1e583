/* The C peer of the gui-draw benchmark: 500 full redraws of a window the
   size of the Tolva side's frame showing its 50 seeded lines in the same
   three faces, font and places, drawn with cairo and Pango
   (pango_cairo_show_layout) into an Xlib surface, XSync after each.
   Saves the final screen as $D/screen.ppm and prints the seconds the
   redraws took.  */
#include <X11/Xlib.h>
#include <cairo-xlib.h>
#include <pango/pangocairo.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../c_peer.h"

enum { COLUMNS = 100, ROWS = 51, LINES = 50, REDRAWS = 500, MAX_COLUMN = 99 };

/* The Tolva frame's internal border around it all, and its fringes
   left and right of the text.  */
enum { BORDER = 2, FRINGE = 8 };

static uint64_t seed = 1;

/* The next number below N of the generator both sides share.  */
static int
next_random (int n)
{
  seed = (seed * 1103515245 + 12345) % 2147483648u;
  return (int) ((seed >> 16) % n);
}

struct line
{
  char text[MAX_COLUMN + 1];
  PangoAttrList *attrs;
};

/* Words of 1 to 8 letters, each in the default face, dark red, or dark
   blue on pale yellow; at most 99 columns to a line.  */
static void
make_line (struct line *line)
{
  int column = 0;
  line->attrs = pango_attr_list_new ();
  for (;;)
    {
      int len = 1 + next_random (8);
      if (column + len + (column > 0) > MAX_COLUMN)
        break;
      if (column > 0)
        line->text[column++] = ' ';
      for (int j = 0; j < len; j++)
        line->text[column + j] = (char) ('a' + next_random (26));
      int face = next_random (3);
      if (face > 0)
        {
          PangoAttribute *fg = face == 1 ? pango_attr_foreground_new (0xa0a0, 0x2020, 0x2020)
                                         : pango_attr_foreground_new (0x2020, 0x2020, 0xa0a0);
          fg->start_index = column;
          fg->end_index = column + len;
          pango_attr_list_insert (line->attrs, fg);
          if (face == 2)
            {
              PangoAttribute *bg = pango_attr_background_new (0xf0f0, 0xf0f0, 0xc0c0);
              bg->start_index = column;
              bg->end_index = column + len;
              pango_attr_list_insert (line->attrs, bg);
            }
        }
      column += len;
    }
  line->text[column] = 0;
}

int
main (void)
{
  Display *dpy = XOpenDisplay (NULL);
  if (!dpy)
    {
      fprintf (stderr, "cannot open the display\n");
      return 1;
    }
  static struct line lines[LINES];
  for (int i = 0; i < LINES; i++)
    make_line (&lines[i]);

  // Tolva opens "DejaVu Sans Mono-10" at a pixel size of 10.  Its cell is
  // the font's character width and, as a line's height, the ascent and
  // the descent each rounded up; the baseline lies the ascent below a
  // line's top.
  PangoFontMap *map = pango_cairo_font_map_get_default ();
  PangoContext *measure = pango_font_map_create_context (map);
  PangoFontDescription *font = pango_font_description_from_string ("DejaVu Sans Mono 10px");
  PangoFontMetrics *metrics = pango_context_get_metrics (measure, font, NULL);
  int cell_width = PANGO_PIXELS (pango_font_metrics_get_approximate_char_width (metrics));
  int ascent = PANGO_PIXELS_CEIL (pango_font_metrics_get_ascent (metrics));
  int line_height = ascent + PANGO_PIXELS_CEIL (pango_font_metrics_get_descent (metrics));
  pango_font_metrics_unref (metrics);
  g_object_unref (measure);
  // The frame: the text between its two fringes, the echo area's line
  // under the 50 lines, all inside the internal border.
  int width = COLUMNS * cell_width + 2 * (FRINGE + BORDER);
  int height = ROWS * line_height + 2 * BORDER;

  int screen = DefaultScreen (dpy);
  Window window = XCreateSimpleWindow (dpy, RootWindow (dpy, screen), 0, 0, width, height, 0,
                                       BlackPixel (dpy, screen), WhitePixel (dpy, screen));
  XSelectInput (dpy, window, ExposureMask);
  XMapWindow (dpy, window);
  XEvent event;
  do
    XNextEvent (dpy, &event);
  while (event.type != Expose);

  cairo_surface_t *surface
    = cairo_xlib_surface_create (dpy, window, DefaultVisual (dpy, screen), width, height);
  cairo_t *cr = cairo_create (surface);
  PangoLayout *layout = pango_cairo_create_layout (cr);
  pango_layout_set_font_description (layout, font);

  double t0 = peer_now ();
  for (int frame = 0; frame < REDRAWS; frame++)
    {
      cairo_set_source_rgb (cr, 1, 1, 1);
      cairo_paint (cr);
      cairo_set_source_rgb (cr, 0, 0, 0);
      for (int i = 0; i < LINES; i++)
        {
          pango_layout_set_text (layout, lines[i].text, -1);
          pango_layout_set_attributes (layout, lines[i].attrs);
          double baseline = pango_layout_get_baseline (layout) / (double) PANGO_SCALE;
          cairo_move_to (cr, BORDER + FRINGE, BORDER + i * line_height + ascent - baseline);
          pango_cairo_show_layout (cr, layout);
        }
      cairo_surface_flush (surface);
      XSync (dpy, False);
    }
  double seconds = peer_now () - t0;

  if (system ("import -window root -depth 8 \"ppm:$D/screen.ppm\"") != 0)
    return 1;
  printf ("%f\n", seconds);

  g_object_unref (layout);
  cairo_destroy (cr);
  cairo_surface_destroy (surface);
  pango_font_description_free (font);
  for (int i = 0; i < LINES; i++)
    pango_attr_list_unref (lines[i].attrs);
  XCloseDisplay (dpy);
  return 0;
}
