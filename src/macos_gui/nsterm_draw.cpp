// The back buffer of GUI frames and the focusing every drawing operation
// goes through.

#include "macos_gui/nsterm_draw.h"
#include "macos_gui/nsterm_draw_glyphs.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "command_loop/keyboard.h"
#include "display_layout/gui_glyphs.h"
#include "faces_fonts/face.h"
#include "macos_gui/nsterm.h"
#include "macos_gui/nsterm_scroll_bar.h"
#include "redisplay_output/fringe.h"
#include "redisplay_output/redisplay.h"
#include "redisplay_output/xdisp_mouse.h"
#include "redisplay_output/xdisp_phys_cursor.h"

struct frame *ns_updating_frame;

// ---- The back buffer ----

cairo_surface_t *
ns_back_buffer (struct frame *f)
{
  ns_output *o = FRAME_NS_OUTPUT (f);
  if (!o || !o->view)
    return nullptr;
  int width = std::max (f->pixel_width, 1), height = std::max (f->pixel_height, 1);
  if (o->back_buffer && o->back_width == width && o->back_height == height)
    return o->back_buffer;

  // Similar to the view's window when it has one, so that copying to the
  // screen and drawing text stay on the X server.
  GdkWindow *window = gtk_widget_get_window (o->view);
  cairo_surface_t *s
    = window ? gdk_window_create_similar_surface (window, CAIRO_CONTENT_COLOR_ALPHA, width, height)
             : cairo_image_surface_create (CAIRO_FORMAT_ARGB32, width, height);
  cairo_t *cr = cairo_create (s);
  cairo_set_operator (cr, CAIRO_OPERATOR_SOURCE);
  ns_set_source_pixel (cr, ns_color_to_pixel (o->background_color));
  cairo_paint (cr);
  if (o->back_buffer)
    {
      // A resize keeps what was drawn; redisplay redraws what changed.
      cairo_set_source_surface (cr, o->back_buffer, 0, 0);
      cairo_paint (cr);
      cairo_surface_destroy (o->back_buffer);
    }
  cairo_destroy (cr);
  o->back_buffer = s;
  o->back_width = width;
  o->back_height = height;
  o->drawn = { 0, 0, width, height };
  return s;
}

bool
ns_paint_back_buffer (struct frame *f, cairo_t *cr)
{
  ns_output *o = FRAME_NS_OUTPUT (f);
  if (!o || !o->back_buffer)
    return false;
  cairo_save (cr);
  cairo_set_operator (cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface (cr, o->back_buffer, 0, 0);
  cairo_paint (cr);
  cairo_restore (cr);
  return true;
}

void
ns_free_back_buffer (struct frame *f)
{
  ns_output *o = FRAME_NS_OUTPUT (f);
  if (!o)
    return;
  // The frame's context holds the buffer too.
  if (o->context)
    {
      cairo_destroy (o->context);
      o->context = nullptr;
    }
  if (o->back_buffer)
    {
      cairo_surface_destroy (o->back_buffer);
      o->back_buffer = nullptr;
    }
}

// ---- Focusing ----

// Add to the area of F drawn since it was last shown what a focus
// clipped to the N rectangles CLIPS (none: the whole buffer) may draw on.
static void
note_drawn (ns_output *o, const native_rectangle *clips, int n)
{
  int x0 = 0, y0 = 0, x1 = o->back_width, y1 = o->back_height;
  if (n > 0)
    {
      double ux0 = clips[0].x, uy0 = clips[0].y;
      double ux1 = clips[0].x + clips[0].width, uy1 = clips[0].y + clips[0].height;
      for (int i = 1; i < n; i++)
        {
          ux0 = std::min (ux0, clips[i].x);
          uy0 = std::min (uy0, clips[i].y);
          ux1 = std::max (ux1, clips[i].x + clips[i].width);
          uy1 = std::max (uy1, clips[i].y + clips[i].height);
        }
      x0 = std::max (x0, int (std::floor (ux0)));
      y0 = std::max (y0, int (std::floor (uy0)));
      x1 = std::min (x1, int (std::ceil (ux1)));
      y1 = std::min (y1, int (std::ceil (uy1)));
    }
  if (x0 >= x1 || y0 >= y1)
    return;
  auto &d = o->drawn;
  if (d.x0 >= d.x1)
    d = { x0, y0, x1, y1 };
  else
    d = { std::min (d.x0, x0), std::min (d.y0, y0), std::max (d.x1, x1), std::max (d.y1, y1) };
}

cairo_t *
ns_focus (struct frame *f, const native_rectangle *clips, int n)
{
  cairo_surface_t *s = ns_back_buffer (f);
  if (!s)
    {
      // A frame without a view draws nowhere; a context on a 1x1 image
      // keeps callers free of tests.
      static cairo_surface_t *nowhere = cairo_image_surface_create (CAIRO_FORMAT_ARGB32, 1, 1);
      return cairo_create (nowhere);
    }
  ns_output *o = FRAME_NS_OUTPUT (f);
  note_drawn (o, clips, n);
  // The frame's own context serves the outermost focus: a context made
  // per focus costs more than the drawing of a short string.  A focus
  // inside another gets a fresh one, so that each starts from cairo's
  // defaults whatever the outer one set.
  cairo_t *cr;
  if (o->focused)
    cr = cairo_create (s);
  else
    {
      if (o->context && cairo_get_target (o->context) != s)
        {
          cairo_destroy (o->context);
          o->context = nullptr;
        }
      if (!o->context)
        o->context = cairo_create (s);
      cr = o->context;
      // The path is no part of the state saved.
      cairo_new_path (cr);
      cairo_save (cr);
      o->focused = true;
    }
  for (int i = 0; i < n; i++)
    cairo_rectangle (cr, clips[i].x, clips[i].y, clips[i].width, clips[i].height);
  if (n > 0)
    cairo_clip (cr);
  return cr;
}

void
ns_unfocus (struct frame *f, cairo_t *cr)
{
  ns_output *o = FRAME_NS_OUTPUT (f);
  if (o && cr == o->context)
    {
      // Back to cairo's defaults, unclipped, for the next focus.
      cairo_restore (cr);
      o->focused = false;
    }
  else
    cairo_destroy (cr);
  if (f != ns_updating_frame)
    ns_show_drawn_area (f);
}

void
ns_show_drawn_area (struct frame *f)
{
  ns_output *o = FRAME_NS_OUTPUT (f);
  if (!o || !o->view)
    return;
  auto &d = o->drawn;
  if (d.x0 < d.x1 && d.y0 < d.y1)
    gtk_widget_queue_draw_area (o->view, d.x0, d.y0, d.x1 - d.x0, d.y1 - d.y0);
  d = { 0, 0, 0, 0 };
}

// Copy the area of F drawn since it was last shown straight from the
// back buffer to its view's window, but for the scroll bars over it:
// the toolkit's repaint would first copy it into a buffer of its own and
// clear that.  False when the toolkit must draw: the view is not
// showing, or the bell is drawn over it.
static bool
copy_drawn_area (struct frame *f, GdkWindow *window)
{
  ns_output *o = FRAME_NS_OUTPUT (f);
  auto &d = o->drawn;
  if (d.x0 >= d.x1 || d.y0 >= d.y1)
    return true;
  if (!o->back_buffer || !gdk_window_is_viewable (window) || ns_bell_frame () == f)
    return false;
  cairo_rectangle_int_t drawn = { d.x0, d.y0, d.x1 - d.x0, d.y1 - d.y0 };
  cairo_region_t *region = cairo_region_create_rectangle (&drawn);
  ns_subtract_scroll_bars (f, region);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  cairo_t *cr = gdk_cairo_create (window);
  G_GNUC_END_IGNORE_DEPRECATIONS
  for (int i = 0, n = cairo_region_num_rectangles (region); i < n; i++)
    {
      cairo_rectangle_int_t r;
      cairo_region_get_rectangle (region, i, &r);
      cairo_rectangle (cr, r.x, r.y, r.width, r.height);
    }
  cairo_clip (cr);
  ns_paint_back_buffer (f, cr);
  cairo_destroy (cr);
  cairo_region_destroy (region);
  d = { 0, 0, 0, 0 };
  return true;
}

void
ns_flush_drawn_area (struct frame *f)
{
  ns_output *o = FRAME_NS_OUTPUT (f);
  GdkWindow *window = o && o->view ? gtk_widget_get_window (o->view) : nullptr;
  if (!window)
    {
      ns_show_drawn_area (f);
      return;
    }
  if (!copy_drawn_area (f, window))
    {
      ns_show_drawn_area (f);
      // The view's draw handler runs now rather than at the loop's next
      // turn: what an update drew is on the screen when the update ends.
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      gdk_window_process_updates (window, false);
      G_GNUC_END_IGNORE_DEPRECATIONS
    }
  gdk_display_sync (gdk_window_get_display (window));
}

// ---- Colours and clearing ----

void
ns_set_source_pixel (cairo_t *cr, unsigned long pixel)
{
  auto part = [pixel] (int shift) { return double ((pixel >> shift) & 0xFF) / 255.0; };
  double alpha = pixel < 0x1000000 ? 1.0 : part (24);
  cairo_set_source_rgba (cr, part (16), part (8), part (0), alpha);
}

void
ns_clear_frame_area (struct frame *f, int x, int y, int width, int height)
{
  if (width <= 0 || height <= 0)
    return;
  native_rectangle r = { double (x), double (y), double (width), double (height) };
  cairo_t *cr = ns_focus (f, &r, 1);
  cairo_set_operator (cr, CAIRO_OPERATOR_SOURCE);
  ns_set_source_pixel (cr, ns_color_to_pixel (FRAME_NS_OUTPUT (f)->background_color));
  cairo_paint (cr);
  ns_unfocus (f, cr);
}

// ---- Copying within the back buffer ----

// Copy the WIDTH x HEIGHT pixels at (X, Y) of F's back buffer to (TO_X,
// TO_Y).  Source and destination may overlap: the pixels go through a
// snapshot, since cairo reads and writes one surface in one paint in an
// undefined order.
static void
ns_copy_rect (struct frame *f, int x, int y, int width, int height, int to_x, int to_y)
{
  cairo_surface_t *buffer = ns_back_buffer (f);
  if (!buffer || width <= 0 || height <= 0)
    return;
  cairo_surface_t *snapshot
    = cairo_surface_create_similar (buffer, CAIRO_CONTENT_COLOR_ALPHA, width, height);
  cairo_t *cr = cairo_create (snapshot);
  cairo_set_operator (cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface (cr, buffer, -x, -y);
  cairo_paint (cr);
  cairo_destroy (cr);

  native_rectangle to = { double (to_x), double (to_y), double (width), double (height) };
  cr = ns_focus (f, &to, 1);
  cairo_set_operator (cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface (cr, snapshot, to_x, to_y);
  cairo_paint (cr);
  ns_unfocus (f, cr);
  cairo_surface_destroy (snapshot);
}

// ---- Rows ----

native_rectangle
ns_row_rect (struct window *w, glyph_row *row, row_area area)
{
  int box_x, box_y, box_width;
  window_box (w, area, &box_x, &box_y, &box_width, nullptr);
  int y = std::max (window_top_edge_y (w) + std::max (row->y, 0), box_y);
  return { double (box_x), double (y), double (box_width), double (row->visible_height) };
}

void
ns_scroll_run (struct window *w, row_run *run)
{
  struct frame *f = WINDOW_XFRAME (w);
  int x, y, width, height;
  window_box (w, ANY_AREA, &x, &y, &width, &height);
  int from_y = window_top_edge_y (w) + run->from_y;
  int to_y = window_top_edge_y (w) + run->to_y;

  // The rows copied end at the window's bottom, whichever way they move.
  int bottom = y + height;
  int copied = std::min (run->height, bottom - std::max (from_y, to_y));
  if (copied <= 0)
    return;
  block_input ();
  // The cursor is not moved with the rows: it is drawn where it belongs
  // after the update.
  gui_clear_cursor (w);
  ns_copy_rect (f, x, from_y, width, copied, x, to_y);
  unblock_input ();
}

// The face of F's internal border: FACE_ID after face remapping, or null
// when F has none realized.
static face *
internal_border_face (struct frame *f, int face_id)
{
  return FACE_FROM_ID_OR_NULL (f, lookup_basic_face (nullptr, f, face_id));
}

void
ns_after_update_window_line (struct window *w, glyph_row *desired_row)
{
  if (!desired_row->mode_line && !w->pseudo_window_p)
    desired_row->redraw_fringes = true;

  // A full-width row draws under the internal border beside it: paint
  // the border over it again.
  struct frame *f = WINDOW_XFRAME (w);
  int border = frame_internal_border (f);
  if (!windows_or_buffers_changed || !desired_row->full_width || border == 0
      || desired_row->visible_height <= 0)
    return;
  int y = window_top_edge_y (w) + std::max (desired_row->y, 0);
  int height = desired_row->visible_height, width = f->pixel_width;
  block_input ();
  if (face *fc = internal_border_face (f, INTERNAL_BORDER_FACE_ID))
    {
      native_rectangle clip = { 0, double (y), double (width), double (height) };
      cairo_t *cr = ns_focus (f, &clip, 1);
      ns_set_source_pixel (cr, fc->background);
      cairo_rectangle (cr, 0, y, border, height);
      cairo_rectangle (cr, width - border, y, border, height);
      cairo_fill (cr);
      ns_unfocus (f, cr);
    }
  else
    {
      ns_clear_frame_area (f, 0, y, border, height);
      ns_clear_frame_area (f, width - border, y, border, height);
    }
  unblock_input ();
}

void
ns_flush_display (struct frame *f)
{
  // One run of the loop, in which the view draws what is queued.
  ns_show_drawn_area (f);
  input_event event;
  init_input_event (&event);
  event.device = Qt;
  ns_read_socket_1 (&event, false);
}

// ---- Fringe bitmaps ----

namespace {

// A run of set pixels of one bitmap row.
struct fringe_run
{
  int16_t row, column, length;
};

}  // namespace

// The defined bitmaps by number, as runs of set pixels; an empty slot is
// a number not (or no longer) defined.
static std::vector<std::optional<std::vector<fringe_run>>> fringe_runs;

void
ns_define_fringe_bitmap (int which, unsigned short *bits, int height, int width)
{
  if (which < 0)
    return;
  std::vector<fringe_run> runs;
  for (int i = 0; i < height; i++)
    for (int c = 0; c < width;)
      {
        // Column C is bit WIDTH - 1 - C: the highest bit is leftmost.
        auto set = [&] (int column) { return (bits[i] >> (width - 1 - column)) & 1; };
        if (!set (c))
          {
            c++;
            continue;
          }
        int start = c;
        while (c < width && set (c))
          c++;
        runs.push_back ({ int16_t (i), int16_t (start), int16_t (c - start) });
      }
  if (size_t (which) >= fringe_runs.size ())
    fringe_runs.resize (which + 1);
  fringe_runs[which] = std::move (runs);
}

void
ns_destroy_fringe_bitmap (int which)
{
  if (which >= 0 && size_t (which) < fringe_runs.size ())
    fringe_runs[which].reset ();
}

// The runs of bitmap WHICH, defined for F when the back end does not know
// it yet; null when it is not defined.
static const std::vector<fringe_run> *
fringe_bitmap_runs (struct frame *f, int which)
{
  auto known = [which] () -> const std::vector<fringe_run> * {
    return which >= 0 && size_t (which) < fringe_runs.size () && fringe_runs[which]
             ? &*fringe_runs[which]
             : nullptr;
  };
  if (const std::vector<fringe_run> *runs = known ())
    return runs;
  gui_define_fringe_bitmap (f, which);
  return known ();
}

// The intersection of A and B; empty (width or height 0) when they do
// not meet.
static native_rectangle
intersect_rects (const native_rectangle &a, const native_rectangle &b)
{
  double x0 = std::max (a.x, b.x), y0 = std::max (a.y, b.y);
  double x1 = std::min (a.x + a.width, b.x + b.width), y1 = std::min (a.y + a.height, b.y + b.height);
  return { x0, y0, std::max (x1 - x0, 0.0), std::max (y1 - y0, 0.0) };
}

void
ns_draw_fringe_bitmap (struct window *w, glyph_row *row, fringe_bitmap_params *p)
{
  struct frame *f = WINDOW_XFRAME (w);
  face *fc = p->face ? p->face : FACE_FROM_ID_OR_NULL (f, FRINGE_FACE_ID);
  native_rectangle row_rect = ns_row_rect (w, row, ANY_AREA);
  native_rectangle bitmap_rect
    = { double (p->x), double (p->y), double (p->width), double (p->height) };

  cairo_t *cr = ns_focus (f, &row_rect, 1);
  if (!p->is_overlay)
    {
      native_rectangle clear = bitmap_rect;
      if (p->clear_x >= 0)
        {
          double x0 = std::min (clear.x, double (p->clear_x));
          double y0 = std::min (clear.y, double (p->clear_y));
          double x1 = std::max (clear.x + clear.width, double (p->clear_x + p->clear_width));
          double y1 = std::max (clear.y + clear.height, double (p->clear_y + p->clear_height));
          clear = { x0, y0, x1 - x0, y1 - y0 };
        }
      clear = intersect_rects (clear, row_rect);
      if (fc && clear.width > 0 && clear.height > 0)
        {
          ns_set_source_pixel (cr, fc->background);
          cairo_rectangle (cr, clear.x, clear.y, clear.width, clear.height);
          cairo_fill (cr);
        }
    }

  // Only the rows of the bitmap the row shows are drawn.
  if (const std::vector<fringe_run> *runs = fringe_bitmap_runs (f, p->bitmap); runs && fc)
    {
      unsigned long color = !p->is_cursor  ? fc->foreground
                            : p->is_overlay ? fc->background
                                            : ns_color_to_pixel (FRAME_NS_OUTPUT (f)->cursor_color);
      cairo_rectangle (cr, bitmap_rect.x, bitmap_rect.y, bitmap_rect.width, bitmap_rect.height);
      cairo_clip (cr);
      ns_set_source_pixel (cr, color);
      int top = p->y - p->skip_rows;
      for (const fringe_run &r : *runs)
        cairo_rectangle (cr, p->x + r.column, top + r.row, r.length, 1);
      cairo_fill (cr);
    }
  ns_unfocus (f, cr);
}

// ---- The text cursor ----

void
ns_draw_window_cursor (struct window *w, glyph_row *row, int, int, cursor_kind kind,
                       int cursor_width, bool on, bool)
{
  if (!on)
    return;
  struct frame *f = WINDOW_XFRAME (w);
  w->phys_cursor_type = kind;
  w->phys_cursor_on_p = true;
  if (kind == NO_CURSOR)
    {
      w->phys_cursor_width = 0;
      return;
    }

  glyph *g = get_phys_cursor_glyph (w);
  if (!g)
    {
      // Past the end of a row as wide as the window the cursor shows in
      // the right fringe.
      if (row->exact_window_width && w->phys_cursor.hpos >= row->area_used[TEXT_AREA])
        {
          row->cursor_in_fringe = true;
          draw_fringe_bitmap (w, row, false);
        }
      return;
    }

  int cx, cy, height;
  get_phys_cursor_geometry (w, row, g, &cx, &cy, &height);
  if (kind == HBAR_CURSOR)
    {
      int thickness = cursor_width >= 1 ? cursor_width : int (std::lround (height / 4.0));
      thickness = std::min (thickness, int (row->height));
      if (thickness < height)
        {
          cy += height - thickness;
          height = thickness;
        }
    }
  else if (kind == BAR_CURSOR)
    {
      int width = std::max (cursor_width, 1);
      int glyph_right = cx + w->phys_cursor_width;
      w->phys_cursor_width = std::min (w->phys_cursor_width, width);
      // A right-to-left glyph is entered from its right edge.
      if (g->resolved_level & 1)
        cx = glyph_right - width;
    }

  // A filled box is the glyph under it drawn in cursor mode.
  if (kind == FILLED_BOX_CURSOR)
    {
      draw_phys_cursor_glyph (w, row, DRAW_CURSOR);
      return;
    }
  native_rectangle r = intersect_rects (
    { double (cx), double (cy), double (w->phys_cursor_width), double (height) },
    ns_row_rect (w, row, TEXT_AREA));
  cairo_t *cr = ns_focus (f, &r, 1);
  ns_set_source_pixel (cr, ns_color_to_pixel (FRAME_NS_OUTPUT (f)->cursor_color));
  if (kind == HOLLOW_BOX_CURSOR)
    {
      cairo_set_line_width (cr, 1);
      cairo_rectangle (cr, r.x + 0.5, r.y + 0.5, r.width - 1, r.height - 1);
      cairo_stroke (cr);
    }
  else
    cairo_paint (cr);
  ns_unfocus (f, cr);
}

// ---- Borders and dividers ----

void
ns_draw_vertical_window_border (struct window *w, int x, int y0, int y1)
{
  struct frame *f = WINDOW_XFRAME (w);
  native_rectangle r = { double (x), double (y0), 1, double (y1 - y0) };
  if (r.height <= 0)
    return;
  face *fc = FACE_FROM_ID_OR_NULL (f, VERTICAL_BORDER_FACE_ID);
  cairo_t *cr = ns_focus (f, &r, 1);
  ns_set_source_pixel (cr, fc ? fc->foreground
                              : ns_color_to_pixel (FRAME_NS_OUTPUT (f)->foreground_color));
  cairo_paint (cr);
  ns_unfocus (f, cr);
}

void
ns_draw_window_divider (struct window *w, int x0, int x1, int y0, int y1)
{
  struct frame *f = WINDOW_XFRAME (w);
  int width = x1 - x0, height = y1 - y0;
  if (width <= 0 || height <= 0)
    return;
  unsigned long frame_fg = ns_color_to_pixel (FRAME_NS_OUTPUT (f)->foreground_color);
  auto color = [&] (int face_id) {
    face *fc = FACE_FROM_ID_OR_NULL (f, face_id);
    return fc ? fc->foreground : frame_fg;
  };
  unsigned long middle = color (WINDOW_DIVIDER_FACE_ID);
  unsigned long first = color (WINDOW_DIVIDER_FIRST_PIXEL_FACE_ID);
  unsigned long last = color (WINDOW_DIVIDER_LAST_PIXEL_FACE_ID);

  native_rectangle r = { double (x0), double (y0), double (width), double (height) };
  cairo_t *cr = ns_focus (f, &r, 1);
  auto fill = [cr] (unsigned long pixel, int x, int y, int w, int h) {
    ns_set_source_pixel (cr, pixel);
    cairo_rectangle (cr, x, y, w, h);
    cairo_fill (cr);
  };
  // A divider wider than 2 pixels gets its first and last pixel lines
  // across its length in their own colours.
  if (width > 2 && width < height)
    {
      fill (first, x0, y0, 1, height);
      fill (middle, x0 + 1, y0, width - 2, height);
      fill (last, x1 - 1, y0, 1, height);
    }
  else if (height > 2 && height < width)
    {
      fill (first, x0, y0, width, 1);
      fill (middle, x0, y0 + 1, width, height - 2);
      fill (last, x0, y1 - 1, width, 1);
    }
  else
    fill (middle, x0, y0, width, height);
  ns_unfocus (f, cr);
}

void
ns_clear_under_internal_border (struct frame *f)
{
  int border = frame_internal_border (f);
  if (!FRAME_LIVE_P (f) || border <= 0)
    return;
  bool child = f->child_frame_border_width >= 0 && !NILP (get_frame_param (f, Qparent_frame));
  face *fc = internal_border_face (f, child ? CHILD_FRAME_BORDER_FACE_ID : INTERNAL_BORDER_FACE_ID);
  if (!fc)
    fc = FACE_FROM_ID_OR_NULL (f, DEFAULT_FACE_ID);
  if (!fc)
    return;
  bool tool_bar_on_top = EQ (f->tool_bar_position, Qtop);
  int top_margin = f->menu_bar_height + f->tab_bar_height + (tool_bar_on_top ? f->tool_bar_height : 0);
  int bottom_margin = tool_bar_on_top ? 0 : f->tool_bar_height;
  int width = f->pixel_width, height = f->pixel_height;

  cairo_t *cr = ns_focus (f, nullptr, 0);
  ns_set_source_pixel (cr, fc->background);
  cairo_rectangle (cr, 0, top_margin, width, border);
  cairo_rectangle (cr, 0, 0, border, height);
  cairo_rectangle (cr, width - border, 0, border, height);
  cairo_rectangle (cr, 0, height - bottom_margin - border, width, border);
  cairo_fill (cr);
  ns_unfocus (f, cr);
}

// ---- Other slots ----

void
ns_shift_glyphs_for_insert (struct frame *f, int x, int y, int width, int height, int shift_by)
{
  ns_copy_rect (f, x, y, width, height, x + shift_by, y);
}

void
ns_define_frame_cursor (struct frame *f, void *cursor)
{
  ns_output *o = FRAME_NS_OUTPUT (f);
  if (!o || cursor == o->current_cursor)
    return;
  o->current_cursor = cursor;
  // A hidden pointer takes this shape when the mouse moves.
  if (f->pointer_invisible)
    return;
  if (GdkWindow *window = o->view ? gtk_widget_get_window (o->view) : nullptr)
    gdk_window_set_cursor (window, static_cast<GdkCursor *> (cursor));
}

// The busy pointer is not shown: the pointer keeps its shape.
static void
ns_show_hourglass (struct frame *)
{
}

static void
ns_hide_hourglass (struct frame *)
{
}

// ---- The table ----

redisplay_interface ns_redisplay_interface = {
  .frame_parm_handlers = ns_frame_parm_handlers,
  .produce_glyphs = gui_produce_glyphs,
  .write_glyphs = gui_write_glyphs,
  .insert_glyphs = gui_insert_glyphs,
  .clear_end_of_line = gui_clear_end_of_line,
  .scroll_run = ns_scroll_run,
  .after_update_window_line = ns_after_update_window_line,
  .update_window_begin = nullptr,
  .update_window_end = nullptr,
  .flush_display = ns_flush_display,
  .clear_window_mouse_face = gui_clear_window_mouse_face,
  .get_glyph_overhangs = gui_get_glyph_overhangs,
  .fix_overlapping_area = gui_fix_overlapping_area,
  .draw_fringe_bitmap = ns_draw_fringe_bitmap,
  .define_fringe_bitmap = ns_define_fringe_bitmap,
  .destroy_fringe_bitmap = ns_destroy_fringe_bitmap,
  .compute_glyph_string_overhangs = ns_compute_glyph_string_overhangs,
  .draw_glyph_string = ns_draw_glyph_string,
  .define_frame_cursor = ns_define_frame_cursor,
  .clear_frame_area = ns_clear_frame_area,
  .clear_under_internal_border = ns_clear_under_internal_border,
  .draw_window_cursor = ns_draw_window_cursor,
  .draw_vertical_window_border = ns_draw_vertical_window_border,
  .draw_window_divider = ns_draw_window_divider,
  .shift_glyphs_for_insert = ns_shift_glyphs_for_insert,
  .show_hourglass = ns_show_hourglass,
  .hide_hourglass = ns_hide_hourglass,
  .default_font_parameter = ns_default_font_parameter,
};
